// What a real survey cloud brings that a clean one does not: a stray point
// far away, coordinates in feet, a machine with another number of cores, a
// caller's DEM with cells that are not numbers.
#include "terrain/analysis.h"
#include "terrain/classify.h"
#include "terrain/cloud_frame.h"
#include "terrain/dem.h"
#include "terrain/tin.h"
#include "pointcloud/pc_io.h"
#include "tests/support/las_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/terrain_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

using namespace lq;
using lqtest::TerrainScene;

namespace {

// Sloping ground with two flat roofs, a patch of bushes and a low outlier,
// at projected coordinates.
TerrainScene survey_scene() {
    TerrainScene s;
    lqtest::add_ground(s, 500000, 3500000, 80, 80, 0.4, 40, 0.02, 0.01, 31);
    lqtest::add_box(s, 500020, 3500020, 15, 12, 0.3, 52, 32);
    lqtest::add_box(s, 500055, 3500050, 10, 10, 0.3, 48, 33);
    lqtest::SceneRandom rnd(34);
    for (int i = 0; i < 300; ++i)
        lqtest::add_point(s, 500060 + rnd.uniform() * 6, 3500010 + rnd.uniform() * 6, 41.5 + rnd.uniform() * 4, 1);
    lqtest::add_point(s, 500030.1, 3500070.1, 25, lqtest::TRUTH_NOISE);
    return s;
}

// Every classifier in turn, each on its own copy, and the DEM and contours
// of the ground found: what a run over the cloud produces.
struct Products {
    std::vector<std::vector<uint8_t>> classes;
    DemGrid dem;
    std::vector<TerrainPolyline> contours;
};

// `n`: how many leading points to compare (0: all).
Products run_all(const PointCloud& input, size_t n = 0) {
    Products r;
    std::string err, text;
    uint64_t u = 0;
    int64_t k = 0;
    AtinResult ar;
    if (n == 0) n = static_cast<size_t>(input.size());
    auto keep = [&](const PointCloud& pc) {
        r.classes.emplace_back(pc.classification.begin(), pc.classification.begin() + static_cast<std::ptrdiff_t>(n));
    };
    PointCloud pc;
    pc_copy_assign(pc, input);
    EXPECT_TRUE(classify_noise(pc, u, err, nullptr, nullptr)) << err;
    keep(pc);
    PointCloud atin;
    pc_copy_assign(atin, pc);
    EXPECT_TRUE(classify_ground_atin_default(atin, 1, ar, err, nullptr, nullptr)) << err;
    keep(atin);
    EXPECT_TRUE(classify_ground_grid(pc, 1, u, err, nullptr, nullptr)) << err;
    keep(pc);
    EXPECT_TRUE(classify_buildings(pc, 2, k, text, nullptr, nullptr)) << text;
    keep(pc);
    PointCloud hag;
    pc_copy_assign(hag, pc);
    EXPECT_TRUE(classify_height_above_ground(hag, 0.5, 3, 4, k, text, nullptr, nullptr)) << text;
    keep(hag);
    DemBuildParams p;
    p.class_mask = 4;
    EXPECT_TRUE(dem_build(pc, p, r.dem, err, nullptr, nullptr, false)) << err;
    EXPECT_TRUE(contours_from_points(pc, 0.5, r.contours, err, nullptr, nullptr)) << err;
    return r;
}

PointCloud in_unit(const PointCloud& metres, double metres_per_unit, const char* wkt) {
    PointCloud pc;
    pc_copy_assign(pc, metres);
    for (double& v : pc.xyz) v /= metres_per_unit;
    pc.header.wkt = wkt;
    pc.bounds_valid = false;
    return pc;
}

const char* kWktUsFeet =
    "PROJCS[\"NAD83 / Texas Central (ftUS)\",GEOGCS[\"NAD83\",DATUM[\"North_American_Datum_1983\","
    "SPHEROID[\"GRS 1980\",6378137,298.257222101]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],"
    "PROJECTION[\"Lambert_Conformal_Conic_2SP\"],PARAMETER[\"latitude_of_origin\",29.6666666666667],"
    "UNIT[\"US survey foot\",0.304800609601219,AUTHORITY[\"EPSG\",\"9003\"]],AXIS[\"Easting\",EAST],"
    "AXIS[\"Northing\",NORTH],AUTHORITY[\"EPSG\",\"2277\"]]";

}  // namespace

TEST(TerrainStrayPoint, FarIsolatedPointChangesNoClassAndNoGrid) {
    TerrainScene s = survey_scene();
    PointCloud far;
    pc_copy_assign(far, s.cloud);
    far.xyz.insert(far.xyz.end(), {600000, 3500040, 45});
    Products a = run_all(s.cloud), b = run_all(far, s.truth.size());
    ASSERT_EQ(a.classes.size(), b.classes.size());
    for (size_t k = 0; k < a.classes.size(); ++k) EXPECT_EQ(a.classes[k], b.classes[k]) << "classifier " << k;
    EXPECT_EQ(a.dem.nx, b.dem.nx);
    EXPECT_EQ(a.dem.ny, b.dem.ny);
    EXPECT_EQ(a.dem.origin_x, b.dem.origin_x);
    EXPECT_EQ(a.dem.z, b.dem.z);
    ASSERT_EQ(a.contours.size(), b.contours.size());
    for (size_t k = 0; k < a.contours.size(); ++k) EXPECT_EQ(a.contours[k].points, b.contours[k].points);

    uint64_t n = 0;
    std::string err;
    ASSERT_TRUE(classify_noise(far, n, err, nullptr, nullptr)) << err;
    EXPECT_EQ(far.classification.back(), 7);
}

TEST(TerrainStrayPoint, FarGroupIsDataAndTheRefusalNamesTheExtent) {
    // Two real blocks of points 100 km apart: neither is noise, so the grid
    // stays too large, and the message says why.
    TerrainScene s;
    lqtest::add_ground(s, 0, 0, 20, 20, 0.5, 10, 0, 0, 41);
    lqtest::add_ground(s, 100000, 100000, 20, 20, 0.5, 10, 0, 0, 42);
    uint64_t n = 0;
    std::string err;
    EXPECT_FALSE(classify_ground_grid(s.cloud, 1, n, err, nullptr, nullptr));
    EXPECT_NE(err.find("点云范围 100020.0 × 100020.0 m"), std::string::npos) << err;
    EXPECT_EQ(err.find("抽稀"), std::string::npos) << err;
    // The two-stage classifier says so before its first stage has run (which
    // would have given the cloud its classes).
    AtinResult ar;
    EXPECT_FALSE(classify_ground_atin_default(s.cloud, 1, ar, err, nullptr, nullptr));
    EXPECT_NE(err.find("点云范围 100020.0 × 100020.0 m"), std::string::npos) << err;
    EXPECT_TRUE(s.cloud.classification.empty());
}

TEST(TerrainStrayPoint, CellsFollowTheDensityOfTheAreaCovered) {
    // Ground points at 4 per m²: one site; the same with a second site 5 km
    // away; a corridor 2 km long and 20 m wide along x, and turned by 35°.
    // Each DEM takes the cell of its density, not of its bounding box (which
    // would make it several times coarser), and the TIN's thinning keeps
    // about its 50,000 points over the two sites.
    auto site = [](TerrainScene& s, double x0, double y0, double w, double h, uint64_t seed) {
        lqtest::add_ground(s, x0, y0, w, h, 0.5, 40, 0.01, 0.02, seed);
    };
    TerrainScene one, two, along, turned;
    site(one, 500000, 3500000, 100, 100, 51);
    site(two, 500000, 3500000, 100, 100, 51);
    site(two, 505000, 3500020, 60, 60, 52);
    site(along, 500000, 3500000, 2000, 20, 53);
    site(turned, 0, 0, 2000, 20, 53);
    const double c = std::cos(0.61), sn = std::sin(0.61);
    for (size_t i = 0; i < turned.truth.size(); ++i) {
        double* p = &turned.cloud.xyz[3 * i];
        const double x = p[0], y = p[1];
        p[0] = 500000 + c * x - sn * y;
        p[1] = 3500000 + sn * x + c * y;
    }
    auto dem_cell = [](TerrainScene& s) {
        lqtest::set_all_classes(s.cloud, 2);
        DemGrid dem;
        DemBuildParams p;
        p.class_mask = 4;
        std::string err;
        EXPECT_TRUE(dem_build(s.cloud, p, dem, err, nullptr, nullptr, false)) << err;
        return dem.cell;
    };
    const double single = dem_cell(one), corridor = dem_cell(along);
    EXPECT_NEAR(single, 1.0, 0.01);
    EXPECT_NEAR(dem_cell(two), single, 0.1 * single);
    EXPECT_NEAR(corridor, 1.0, 0.02);
    EXPECT_NEAR(dem_cell(turned), corridor, 0.2 * corridor);

    TinMesh mesh;
    std::string err;
    two.cloud.classification.clear();
    ASSERT_TRUE(tin_build(two.cloud, TinBuildParams{}, 0, mesh, err, nullptr, nullptr)) << err;
    EXPECT_GT(mesh.x.size(), 35000u);
    EXPECT_LE(mesh.x.size(), 50000u + 2000u);
}

TEST(TerrainStrayPoint, TinThinningGridFitsInTheCap) {
    // Clouds that cover a sliver of their box take the finest thinning grid
    // the cell cap holds, not one row and column past it: a site with three
    // points together 100 km away (real data, so the TIN spans both), and
    // 200,000 points on three spots of a 10 m box.
    TerrainScene group;
    lqtest::add_ground(group, 500000, 3500000, 100, 100, 0.3, 40, 0.01, 0.02, 61);
    for (int k = 0; k < 3; ++k) lqtest::add_point(group, 600000 + 0.5 * k, 3600000 + 0.3 * k, 41, lqtest::TRUTH_GROUND);
    TerrainScene spots;
    for (int k = 0; k < 200000; ++k) lqtest::add_point(spots, 500000 + 10 * (k % 3 == 1), 3500000 + 10 * (k % 3 == 2), k % 3, 2);
    struct Case {
        const char* what;
        TerrainScene* scene;
        double far_x;
        size_t vertices;
    } cases[] = {{"far group", &group, 599999, 0}, {"three spots", &spots, 500009, 3}};
    for (const Case& c : cases) {
        TinMesh mesh;
        std::string err;
        ASSERT_TRUE(tin_build(c.scene->cloud, TinBuildParams{}, 0, mesh, err, nullptr, nullptr)) << c.what << ": " << err;
        EXPECT_GT(*std::max_element(mesh.x.begin(), mesh.x.end()), c.far_x) << c.what;
        if (c.vertices) {
            EXPECT_EQ(mesh.x.size(), c.vertices) << c.what;
        }
    }
}

TEST(TerrainUnits, CloudInFeetClassifiesLikeTheCloudInMetres) {
    TerrainScene s = survey_scene();
    s.cloud.header.wkt = "PROJCS[\"WGS 84 / UTM zone 50N\",UNIT[\"metre\",1]]";
    Products m = run_all(s.cloud);
    struct Case {
        double metres_per_unit;
        const char* wkt;
    } cases[] = {
        {0.3048006096012192, kWktUsFeet},
        {0.3048,
         "PROJCRS[\"x\",BASEGEOGCRS[\"y\",ANGLEUNIT[\"degree\",0.0174532925199433]],CS[Cartesian,2],"
         "AXIS[\"easting\",east,LENGTHUNIT[\"foot\",0.3048]],AXIS[\"northing\",north,LENGTHUNIT[\"foot\",0.3048]]]"},
    };
    for (const Case& c : cases) {
        Products f = run_all(in_unit(s.cloud, c.metres_per_unit, c.wkt));
        ASSERT_EQ(f.classes.size(), m.classes.size());
        for (size_t k = 0; k < m.classes.size(); ++k) EXPECT_EQ(f.classes[k], m.classes[k]) << "classifier " << k;
        // The DEM lies in the cloud's own unit: the same cells, in feet.
        EXPECT_EQ(f.dem.nx, m.dem.nx);
        EXPECT_EQ(f.dem.ny, m.dem.ny);
        EXPECT_NEAR(f.dem.cell * c.metres_per_unit, m.dem.cell, 1e-9);
        ASSERT_EQ(f.dem.z.size(), m.dem.z.size());
        for (size_t k = 0; k < m.dem.z.size(); k += 97)
            if (m.dem.z[k] != DEM_NODATA) {
                EXPECT_NEAR(f.dem.z[k] * c.metres_per_unit, m.dem.z[k], 1e-3) << k;
            }
        EXPECT_EQ(f.contours.size(), m.contours.size());
    }
}

// Grids and meshes carry the unit of the cloud they were made from, and say
// it: contours of a cloud in feet print feet.
TEST(TerrainUnits, ContoursOfACloudInFeetPrintFeet) {
    TerrainScene s;
    lqtest::add_ground(s, 500000, 3500000, 60, 60, 0.5, 40, 0.03, 0.02, 71);
    lqtest::set_all_classes(s.cloud, 2);
    const char* kWktFeet =
        "PROJCRS[\"x\",BASEGEOGCRS[\"y\",ANGLEUNIT[\"degree\",0.0174532925199433]],CS[Cartesian,2],"
        "AXIS[\"easting\",east,LENGTHUNIT[\"foot\",0.3048]],AXIS[\"northing\",north,LENGTHUNIT[\"foot\",0.3048]]]";
    struct Case {
        const char* what;
        double metres_per_unit;
        const char* wkt;
        const char* unit;
    } cases[] = {
        {"metres", 1.0, "", "m"},
        {"feet", 0.3048, kWktFeet, "ft"},
        {"US survey feet", 0.3048006096012192, kWktUsFeet, "ftUS"},
    };
    for (const Case& c : cases) {
        PointCloud pc = in_unit(s.cloud, c.metres_per_unit, c.wkt);
        std::vector<TerrainPolyline> lines;
        std::string msg;
        // one unit of the cloud apart: lengths handed to the toolkit are metres
        ASSERT_TRUE(contours_from_points(pc, c.metres_per_unit, lines, msg, nullptr, nullptr)) << c.what << ": " << msg;
        const std::string unit = c.unit;
        EXPECT_NE(msg.find("等高距 1.00 " + unit + "，"), std::string::npos) << c.what << ": " << msg;
        EXPECT_NE(msg.find(" " + unit + "；"), std::string::npos) << c.what << ": " << msg;  // the DEM's cell
        if (unit != "m") {
            EXPECT_EQ(msg.find(" m"), std::string::npos) << c.what << ": " << msg;
        }
        DemGrid dem;
        DemBuildParams p;
        p.class_mask = 4;
        ASSERT_TRUE(dem_build(pc, p, dem, msg, nullptr, nullptr, false)) << msg;
        EXPECT_DOUBLE_EQ(dem.unit_across, c.metres_per_unit) << c.what;
        EXPECT_DOUBLE_EQ(dem.unit_up, c.metres_per_unit) << c.what;
        // a grid traced on its own: the interval in its unit, and said so
        ASSERT_TRUE(contours_from_dem(dem, 2, 0, 0, -1, 0, 0, lines, msg, nullptr, nullptr)) << msg;
        EXPECT_NE(msg.find("等高距 2.00 " + unit + "，"), std::string::npos) << c.what << ": " << msg;
    }
    EXPECT_EQ(length_unit_name(1.0), "m");
    EXPECT_EQ(length_unit_name(0.3048), "ft");
    EXPECT_EQ(length_unit_name(0.3048006096012192), "ftUS");
    EXPECT_EQ(length_unit_name(0.25), "单位（0.25 m）");
}

// tin_to_dem reads its cell size as dem_build does, in metres, and its grid
// lies in the mesh's unit.
TEST(TerrainUnits, TinToDemReadsItsCellAsDemBuildDoes) {
    TerrainScene s;
    lqtest::add_ground(s, 500000, 3500000, 40, 30, 0.5, 40, 0.03, 0.02, 72);
    lqtest::set_all_classes(s.cloud, 2);
    PointCloud feet = in_unit(s.cloud, 0.3048,
                              "PROJCS[\"x\",GEOGCS[\"y\",UNIT[\"degree\",0.0174532925199433]],UNIT[\"foot\",0.3048]]");
    std::string msg;
    TinMesh mesh, mesh_m;
    ASSERT_TRUE(tin_build(feet, TinBuildParams{}, 0, mesh, msg, nullptr, nullptr)) << msg;
    ASSERT_TRUE(tin_build(s.cloud, TinBuildParams{}, 0, mesh_m, msg, nullptr, nullptr)) << msg;
    EXPECT_DOUBLE_EQ(mesh.unit_across, 0.3048);
    EXPECT_DOUBLE_EQ(mesh_m.unit_across, 1.0);
    DemGrid from_tin, from_tin_m, built;
    ASSERT_TRUE(tin_to_dem(mesh, 2.0, from_tin, msg, nullptr, nullptr)) << msg;
    ASSERT_TRUE(tin_to_dem(mesh_m, 2.0, from_tin_m, msg, nullptr, nullptr)) << msg;
    DemBuildParams p;
    p.class_mask = 4;
    p.cell_size = 2.0;
    ASSERT_TRUE(dem_build(feet, p, built, msg, nullptr, nullptr, false)) << msg;
    EXPECT_NEAR(from_tin.cell, built.cell, 1e-9);
    EXPECT_NEAR(from_tin.cell * 0.3048, 2.0, 1e-9);
    EXPECT_DOUBLE_EQ(from_tin.unit_across, 0.3048);
    EXPECT_DOUBLE_EQ(from_tin.unit_up, 0.3048);
    EXPECT_NEAR(static_cast<double>(from_tin.nx), static_cast<double>(from_tin_m.nx), 1.0);
    EXPECT_NEAR(static_cast<double>(from_tin.ny), static_cast<double>(from_tin_m.ny), 1.0);
}

TEST(TerrainUnits, LengthUnitsOfCoordinateSystems) {
    struct Case {
        const char* wkt;
        bool found;
        double h, v;
    } cases[] = {
        {kWktUsFeet, true, 0.304800609601219, 0.304800609601219},
        {"COMPD_CS[\"a\",PROJCS[\"b\",GEOGCS[\"c\",UNIT[\"degree\",0.0174532925199433]],UNIT[\"foot\",0.3048]],"
         "VERT_CS[\"d\",VERT_DATUM[\"e\",2005],UNIT[\"metre\",1]]]",
         true, 0.3048, 1.0},
        {"COMPOUNDCRS[\"a\",PROJCRS[\"b\",CS[Cartesian,2],AXIS[\"x\",east],AXIS[\"y\",north],"
         "LENGTHUNIT[\"US survey foot\",0.304800609601219]],VERTCRS[\"c\",CS[vertical,1],"
         "AXIS[\"up\",up],LENGTHUNIT[\"US survey foot\",0.304800609601219]]]",
         true, 0.304800609601219, 0.304800609601219},
        {"PROJCS[\"UTM\",GEOGCS[\"WGS 84\",UNIT[\"degree\",0.0174532925199433]],UNIT[\"metre\",1]]", true, 1, 1},
        // The compound form of ESRI texts: the vertical system follows the
        // projected one at the top level, with no node around the two.
        {"PROJCS[\"NAD_1983_UTM_Zone_11N\",GEOGCS[\"GCS_North_American_1983\",UNIT[\"Degree\",0.0174532925199433]],"
         "UNIT[\"Meter\",1.0]],VERTCS[\"NAVD88_height_(ftUS)\",VDATUM[\"North_American_Vertical_Datum_1988\"],"
         "PARAMETER[\"Vertical_Shift\",0.0],UNIT[\"US survey foot\",0.304800609601219]]",
         true, 1, 0.304800609601219},
        {"PROJCS[\"NAD_1983_StatePlane_Texas_Central_FIPS_4203_Feet\",UNIT[\"Foot_US\",0.3048006096012192]],"
         "VERTCS[\"NAVD_1988\",VDATUM[\"North_American_Vertical_Datum_1988\"],UNIT[\"Meter\",1.0]]",
         true, 0.3048006096012192, 1},
        {"VERTCS[\"NAVD88_height_(ftUS)\",VDATUM[\"North_American_Vertical_Datum_1988\"],"
         "UNIT[\"US survey foot\",0.304800609601219]]",
         true, 1, 0.304800609601219},
        {"GEOGCS[\"WGS 84\",DATUM[\"x\",SPHEROID[\"y\",6378137,298.257223563]],UNIT[\"degree\",0.0174532925199433]]",
         false, 1, 1},
        {"", false, 1, 1},
        {"PROJCS[\"broken\",UNIT[\"foot\",", false, 1, 1},
    };
    for (const Case& c : cases) {
        TerrainUnits u;
        EXPECT_EQ(crs_wkt_linear_units(c.wkt, u), c.found) << c.wkt;
        EXPECT_DOUBLE_EQ(u.horizontal, c.h) << c.wkt;
        EXPECT_DOUBLE_EQ(u.vertical, c.v) << c.wkt;
    }
}

namespace {

// A GeoKeyDirectory record of the given (key, value) pairs, each stored in
// the directory itself, plus (key, index) pairs whose value is the double at
// that index of the parameter record.
std::string geokeys(std::initializer_list<std::pair<uint16_t, uint16_t>> keys,
                    std::initializer_list<std::pair<uint16_t, uint16_t>> in_doubles = {}) {
    std::vector<uint16_t> d = {1, 1, 0, static_cast<uint16_t>(keys.size() + in_doubles.size())};
    for (auto [k, v] : keys) d.insert(d.end(), {k, 0, 1, v});
    for (auto [k, i] : in_doubles) d.insert(d.end(), {k, 34736, 1, i});
    return std::string(reinterpret_cast<const char*>(d.data()), 2 * d.size());
}

std::string doubles(std::initializer_list<double> v) {
    std::string s(8 * v.size(), '\0');
    std::memcpy(s.data(), std::data(v), s.size());
    return s;
}

constexpr double kUsFoot = 0.304800609601219;  // EPSG 9003

}  // namespace

TEST(TerrainUnits, LengthUnitsOfGeoTiffKeys) {
    // Files that state their system only by GeoTIFF keys: the unit keys
    // where given (they override the system's own unit), else the unit of
    // the EPSG system named; a WKT record rules over the keys.
    struct Case {
        const char* what;
        std::string directory, params, wkt;
        double h, v;
    } cases[] = {
        {"EPSG:2229 (US feet)", geokeys({{1024, 1}, {3072, 2229}}), "", "", kUsFoot, kUsFoot},
        {"user system, unit 9002", geokeys({{1024, 1}, {3072, 32767}, {3076, 9002}}), "", "", 0.3048, 0.3048},
        {"user system, unit 9003", geokeys({{3072, 32767}, {3076, 9003}}), "", "", kUsFoot, kUsFoot},
        {"unit key over the system", geokeys({{3072, 26911}, {3076, 9002}}), "", "", 0.3048, 0.3048},
        {"user unit of 2 m", geokeys({{3072, 32767}, {3076, 32767}}, {{3077, 1}}), doubles({7.0, 2.0}), "", 2.0, 2.0},
        {"feet across, metres up", geokeys({{3072, 2229}, {4099, 9001}}), "", "", kUsFoot, 1.0},
        {"metres across, NAVD88 height in US feet", geokeys({{3072, 26911}, {4096, 6360}}), "", "", 1.0, kUsFoot},
        {"EPSG:32650 (metres)", geokeys({{1024, 1}, {3072, 32650}}), "", "", 1.0, 1.0},
        {"geographic", geokeys({{1024, 2}, {2048, 4326}}), "", "", 1.0, 1.0},
        {"a code that is no system", geokeys({{3072, 3}}), "", "", 1.0, 1.0},
        {"WKT record in metres", geokeys({{3072, 2229}}), "", "PROJCS[\"m\",UNIT[\"metre\",1]]", 1.0, 1.0},
        {"no records", "", "", "", 1.0, 1.0},
    };
    for (const Case& c : cases) {
        PointCloud pc;
        if (!c.directory.empty()) pc.header.crs_records.push_back({"LASF_Projection", 34735, "", c.directory});
        if (!c.params.empty()) pc.header.crs_records.push_back({"LASF_Projection", 34736, "", c.params});
        pc.header.wkt = c.wkt;
        const TerrainUnits u = terrain_units(pc);
        EXPECT_DOUBLE_EQ(u.horizontal, c.h) << c.what;
        EXPECT_DOUBLE_EQ(u.vertical, c.v) << c.what;
    }
}

TEST(TerrainUnits, LasInFeetByGeoTiffKeysClassifiesLikeMetres) {
    // The survey scene in feet, written as LAS files whose only statement of
    // the system is a GeoTIFF key record, read back by the toolbox's reader.
    // The same points multiplied out into metres, without any system, are
    // the reference.
    TerrainScene s = survey_scene();
    lqtest::TempFolder tmp;
    struct Case {
        const char* what;
        std::string directory;
        double metres_per_unit;
    } cases[] = {
        {"EPSG:2229", geokeys({{1024, 1}, {3072, 2229}}), kUsFoot},
        {"unit 9002", geokeys({{1024, 1}, {3072, 32767}, {3076, 9002}}), 0.3048},
    };
    for (const Case& c : cases) {
        lqtest::LasTestFile f;
        f.scale[0] = f.scale[1] = f.scale[2] = 0.001;
        f.offset[0] = 1600000;
        f.offset[1] = 11400000;
        for (size_t i = 0; i < s.truth.size(); ++i) {
            lqtest::LasTestPoint p;
            p.X = static_cast<int32_t>(std::llround((s.cloud.xyz[3 * i] / c.metres_per_unit - f.offset[0]) / 0.001));
            p.Y = static_cast<int32_t>(std::llround((s.cloud.xyz[3 * i + 1] / c.metres_per_unit - f.offset[1]) / 0.001));
            p.Z = static_cast<int32_t>(std::llround(s.cloud.xyz[3 * i + 2] / c.metres_per_unit / 0.001));
            p.classification = 1;
            f.points.push_back(p);
        }
        f.vlrs.push_back({"LASF_Projection", 34735, c.directory});
        const std::string path = tmp.file("feet.las");
        ASSERT_TRUE(f.write(path));
        PointCloud feet;
        std::string msg;
        ASSERT_TRUE(pc_load_file(path, feet, msg, nullptr, nullptr)) << msg;
        ASSERT_TRUE(feet.header.wkt.empty()) << c.what;
        PointCloud metres;
        metres.xyz = feet.xyz;
        for (double& v : metres.xyz) v *= c.metres_per_unit;
        metres.classification = feet.classification;
        Products fp = run_all(feet), mp = run_all(metres);
        ASSERT_EQ(fp.classes.size(), mp.classes.size());
        for (size_t k = 0; k < mp.classes.size(); ++k) EXPECT_EQ(fp.classes[k], mp.classes[k]) << c.what << " classifier " << k;
        EXPECT_EQ(fp.dem.nx, mp.dem.nx) << c.what;
        EXPECT_NEAR(fp.dem.cell * c.metres_per_unit, mp.dem.cell, 1e-9) << c.what;
        EXPECT_EQ(fp.contours.size(), mp.contours.size()) << c.what;
    }
}

TEST(TerrainWorkers, ClassesAreTheSameForAnyWorkerCount) {
    TerrainScene s = survey_scene();
    std::vector<std::vector<uint8_t>> results;
    for (int workers : {1, 2, 8}) {
        set_terrain_worker_count_for_tests(workers);
        EXPECT_EQ(terrain_worker_count(), workers);
        PointCloud noise, ptd;
        pc_copy_assign(noise, s.cloud);
        pc_copy_assign(ptd, s.cloud);
        uint64_t n = 0;
        std::string err;
        AtinResult ar;
        ASSERT_TRUE(classify_noise(noise, n, err, nullptr, nullptr)) << err;
        ASSERT_TRUE(classify_ground_atin_default(ptd, 1, ar, err, nullptr, nullptr)) << err;
        std::vector<uint8_t> both(noise.classification.begin(), noise.classification.end());
        both.insert(both.end(), ptd.classification.begin(), ptd.classification.end());
        results.push_back(both);
    }
    set_terrain_worker_count_for_tests(0);
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(results[0], results[2]);
}

TEST(TerrainNonFinite, CellsThatAreNotNumbersAreNoData) {
    // A plane rising 1 m per metre to the east, 20 x 20 cells of 1 m, with a
    // NaN and an infinity in it.
    DemGrid dem;
    dem.nx = dem.ny = 20;
    dem.cell = 1;
    for (int r = 0; r < 20; ++r)
        for (int c = 0; c < 20; ++c) dem.z.push_back(static_cast<float>(c));
    dem.mask.assign(dem.z.size(), 0);
    const size_t nan_cell = 5 * 20 + 5, inf_cell = 14 * 20 + 14;
    dem.z[nan_cell] = std::numeric_limits<float>::quiet_NaN();
    dem.z[inf_cell] = std::numeric_limits<float>::infinity();
    std::vector<float> slope, aspect, shade;
    dem_derivatives(dem, &slope, &aspect, &shade);
    for (size_t k = 0; k < slope.size(); ++k) {
        const int64_t r = static_cast<int64_t>(k) / 20, c = static_cast<int64_t>(k) % 20;
        auto near = [&](size_t bad) { return std::abs(r - static_cast<int64_t>(bad) / 20) <= 1 && std::abs(c - static_cast<int64_t>(bad) % 20) <= 1; };
        ASSERT_FALSE(std::isnan(slope[k]) || std::isnan(aspect[k]) || std::isnan(shade[k])) << k;
        const bool inner = r > 0 && r < 19 && c > 0 && c < 19;
        if (near(nan_cell) || near(inf_cell) || !inner)
            EXPECT_EQ(slope[k], DERIVATIVE_NODATA) << k;
        else
            EXPECT_NEAR(slope[k], 45.0, 1e-4) << k;
    }

    std::vector<TerrainPolyline> lines;
    std::string msg;
    ASSERT_TRUE(contours_from_dem(dem, 5, 0, 0, -1, 0, 0, lines, msg, nullptr, nullptr)) << msg;
    ASSERT_FALSE(lines.empty());
    for (const TerrainPolyline& l : lines)
        for (double v : l.points) ASSERT_TRUE(std::isfinite(v));

    // The residual statistics and the profile see no height there either.
    ResidualStats st;
    std::vector<double> pts = {5.5, 5.5, 3, 2.5, 2.5, 2, 3.5, 7.5, 3, 8.5, 3.5, 8};
    ASSERT_TRUE(residual_stats(pts, dem, st, nullptr, nullptr, msg)) << msg;
    EXPECT_EQ(st.nodata_count, 1);
    EXPECT_TRUE(std::isfinite(st.rmse));
    double h = 0;
    EXPECT_FALSE(dem_sample_bilinear(DemGrid{{std::numeric_limits<float>::quiet_NaN()}, {0}, 1, 1, 1, 0, 0, 0, 0, {}},
                                     0.5, 0.5, h));
}
