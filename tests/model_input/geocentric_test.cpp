// Geocentric 3D Tiles sets become UTM projects whose z is the ellipsoidal
// height; PROJ's cs2cs is the oracle for every number.
#include "model/input/map_frame.h"
#include "model/input/mi_files.h"
#include "model/input/model_input.h"
#include "tools/runner/run_tool.h"

#include "tests/model_input/mi_fixtures.h"
#include "tests/support/file_bytes.h"
#include "tests/support/geo_run.h"
#include "tests/support/raster_check.h"
#include "tests/support/test_paths.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace lq;
using namespace mitest;

namespace {

constexpr double kLat = 39.9075, kLon = 116.3972, kH = 45.0;

// A photogrammetry-like set in ECEF: tile A is a 300 m grid in east-north-up
// under a root-level ENU -> ECEF transform; tile B sits 400 m away, given
// as ECEF offsets from its b3dm RTC_CENTER with normals pointing up.
struct EcefSet {
    std::vector<Vec3> a, b;  // expected ECEF of every vertex
    std::vector<Vec3> b_up;  // ECEF up at B
};

Vec3 apply(const std::array<double, 16>& m, const Vec3& q, bool translate = true) {
    Vec3 r;
    for (int k = 0; k < 3; ++k) r[k] = m[k] * q[0] + m[4 + k] * q[1] + m[8 + k] * q[2] + (translate ? m[12 + k] : 0);
    return r;
}

EcefSet write_ecef_set(const std::string& folder) {
    EcefSet s;
    const std::vector<float> pos = grid_positions(12, 300, 25);
    const std::vector<uint32_t> idx = grid_indices(12);
    const std::array<double, 16> ta = enu_to_ecef(kLat, kLon, kH);
    for (size_t i = 0; i < pos.size(); i += 3) s.a.push_back(apply(ta, {pos[i], -pos[i + 2], pos[i + 1]}));
    lqtest::write_bytes(folder + "/a.b3dm", lqtest::mi_b3dm(grid_glb(pos, idx), "{\"BATCH_LENGTH\":0}"));

    const std::array<double, 16> tb = enu_to_ecef(kLat + 0.0035, kLon + 0.0021, 60.0);
    const Vec3 rtc = {tb[12], tb[13], tb[14]};
    lqtest::MiGltfBuilder g;
    std::vector<float> p, n;
    for (size_t i = 0; i < pos.size(); i += 3) {
        Vec3 d = apply(tb, {pos[i], -pos[i + 2], pos[i + 1]}, false);
        s.b.push_back({rtc[0] + d[0], rtc[1] + d[1], rtc[2] + d[2]});
        // ECEF offset d as glTF Y-up content: z-up (x, -z, y) = d.
        p.insert(p.end(), {static_cast<float>(d[0]), static_cast<float>(d[2]), static_cast<float>(-d[1])});
        Vec3 up = {tb[8], tb[9], tb[10]};
        n.insert(n.end(), {static_cast<float>(up[0]), static_cast<float>(up[2]), static_cast<float>(-up[1])});
        s.b_up.push_back(up);
    }
    int pa = g.add_floats(p, "VEC3");
    int na = g.add_floats(n, "VEC3");
    int ia = g.add_u32(idx);
    std::vector<uint8_t> glb = g.glb("\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"mesh\":0}],\"meshes\":[{\"primitives\":[{"
                                     "\"attributes\":{\"POSITION\":" + std::to_string(pa) + ",\"NORMAL\":" +
                                     std::to_string(na) + "},\"indices\":" + std::to_string(ia) + "}]}]");
    std::ostringstream ft;
    ft.precision(17);
    ft << "{\"BATCH_LENGTH\":0,\"RTC_CENTER\":[" << rtc[0] << "," << rtc[1] << "," << rtc[2] << "]}";
    lqtest::write_bytes(folder + "/b.b3dm", lqtest::mi_b3dm(glb, ft.str()));
    write_text(folder + "/tileset.json",
               "{\"asset\":{\"version\":\"1.0\"},\"geometricError\":100,\"root\":{\"geometricError\":50,\"refine\":\"ADD\","
               "\"boundingVolume\":{\"sphere\":[" + std::to_string(rtc[0]) + "," + std::to_string(rtc[1]) + "," +
               std::to_string(rtc[2]) + ",2000]},\"children\":["
               "{\"geometricError\":0,\"boundingVolume\":{\"box\":[0,0,0,200,0,0,0,200,0,0,0,50]},\"transform\":" +
               matrix_json(ta) + ",\"content\":{\"uri\":\"a.b3dm\"}},"
               "{\"geometricError\":0,\"boundingVolume\":{\"region\":[2.031,0.696,2.032,0.697,0,200]},\"content\":{\"uri\":\"b.b3dm\"}}]}}");
    return s;
}

std::array<double, 3> origin_of(const std::string& project) {
    std::string o = xml_value(project + "/metadata.xml", "SRSOrigin");
    std::array<double, 3> r{};
    std::sscanf(o.c_str(), "%lf,%lf,%lf", &r[0], &r[1], &r[2]);
    return r;
}

std::vector<Vec3> absolute(const std::vector<Vec3>& local, const std::array<double, 3>& o) {
    std::vector<Vec3> r;
    for (const Vec3& p : local) r.push_back({p[0] + o[0], p[1] + o[1], p[2] + o[2]});
    return r;
}

// The largest distance from a point of `from` to the nearest point of `to`.
double farthest_nearest(const std::vector<Vec3>& from, const std::vector<Vec3>& to) {
    double worst = 0;
    for (const Vec3& p : from) {
        double best = 1e300;
        for (const Vec3& q : to) best = std::min(best, std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]));
        worst = std::max(worst, best);
    }
    return worst;
}

// The UTM positions a correct reader gives a sample set (beside it).
std::vector<Vec3> expected_utm(const std::string& name) {
    std::vector<Vec3> ref;
    std::ifstream f(lqtest::test_data() + "/tiles/" + name + ".utm.txt");
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        Vec3 p{};
        in >> p[0] >> p[1] >> p[2];
        ref.push_back(p);
    }
    return ref;
}

// Every vertex of a written project, in its coordinate system.
std::vector<Vec3> project_vertices(const std::string& project) {
    std::vector<Vec3> got;
    std::vector<std::string> files;
    list_folder_files(project, files);
    for (const auto& t : files)
        if (file_extension_lower_2(t) == ".osgb") {
            std::vector<Vec3> v = absolute(tile_vertices(t), origin_of(project));
            got.insert(got.end(), v.begin(), v.end());
        }
    return got;
}

class Geocentric : public CacheTest {};

}  // namespace

// The exact formulas of the map frame against PROJ over the globe: both
// hemispheres, zone edges, high latitudes, heights from the sea floor to a
// mountain top.
TEST(MapFrame, utm_of_geocentric_points_matches_proj) {
    ASSERT_TRUE(lqtest::geo_have_program("cs2cs")) << "cs2cs (proj-bin) is missing";
    struct P {
        double lat, lon, h;
    } points[] = {{39.9075, 116.3972, 45}, {-33.8688, 151.2093, 12}, {0.001, 3.0, -30}, {64.1, -21.9, 1200},
                  {-54.8, -68.3, 5}, {27.98, 86.92, 8848}, {31.2, 120.0 - 3.5, 3}, {79.9, 18.0, 300}};
    for (const P& p : points) {
        Vec3 ecef = cs2cs_geodetic_to_ecef(p.lat, p.lon, p.h);
        double lat = 0, lon = 0, h = 0, e = 0, n = 0;
        ecef_to_geodetic(ecef.data(), lat, lon, h);
        int zone = utm_zone_of(p.lon);
        geodetic_to_utm(lat, lon, zone, lat < 0, e, n);
        const std::string code = "EPSG:" + std::to_string((lat < 0 ? 32700 : 32600) + zone);
        std::vector<Vec3> ref = cs2cs("EPSG:4978", code, {ecef});
        ASSERT_EQ(ref.size(), 1u) << code;
        EXPECT_NEAR(e, ref[0][0], 1e-4) << p.lat << "," << p.lon;
        EXPECT_NEAR(n, ref[0][1], 1e-4) << p.lat << "," << p.lon;
        EXPECT_NEAR(h, ref[0][2], 1e-4) << p.lat << "," << p.lon;
    }
}

TEST_F(Geocentric, set_in_ecef_becomes_a_utm_project_of_ellipsoidal_heights) {
    ASSERT_TRUE(lqtest::geo_have_program("cs2cs")) << "cs2cs (proj-bin) is missing";
    EcefSet s = write_ecef_set(data_.path());
    std::string out, msg;
    ASSERT_TRUE(adapt_model_input(data_.path(), ModelAdaptOptions{}, out, msg)) << msg;
    EXPECT_NE(msg.find("，坐标系 EPSG:32650。地心坐标（EPSG:4978）已逐点换算为 WGS 84 / UTM 第 50 带"), std::string::npos) << msg;
    EXPECT_EQ(xml_value(out + "/metadata.xml", "SRS"), "EPSG:32650");
    const auto origin = origin_of(out);
    for (double v : origin) EXPECT_EQ(v, std::round(v));

    const std::vector<Vec3> ref_a = cs2cs("EPSG:4978", "EPSG:32650", s.a);
    const std::vector<Vec3> ref_b = cs2cs("EPSG:4978", "EPSG:32650", s.b);
    const std::vector<Vec3> got_a = absolute(tile_vertices(out + "/tile_000.osgb"), origin);
    const std::vector<Vec3> got_b = absolute(tile_vertices(out + "/tile_001.osgb"), origin);
    ASSERT_EQ(got_a.size(), ref_a.size());
    ASSERT_EQ(got_b.size(), ref_b.size());
    for (size_t i = 0; i < got_a.size(); ++i)
        for (int k = 0; k < 3; ++k) {
            ASSERT_NEAR(got_a[i][k], ref_a[i][k], 1e-3) << "A " << i << " " << k;
            ASSERT_NEAR(got_b[i][k], ref_b[i][k], 1e-3) << "B " << i << " " << k;
        }
    // B's normals pointed up in ECEF: up in the map frame.
    for (const Vec3& n : tile_normals(out + "/tile_001.osgb")) {
        EXPECT_NEAR(n[0], 0, 1e-3);
        EXPECT_NEAR(n[1], 0, 1e-3);
        EXPECT_NEAR(n[2], 1, 1e-4);
    }
}

TEST_F(Geocentric, height_shift_lifts_every_vertex_ten_metres_and_keeps_it_in_place) {
    ASSERT_TRUE(lqtest::geo_have_program("cs2cs")) << "cs2cs (proj-bin) is missing";
    EcefSet s = write_ecef_set(data_.path());
    lqtest::TempFolder out;
    double v[6] = {10, 0, 0, 0, 0, 0};
    std::string aux, msg;
    ASSERT_TRUE(run_tool(7, data_.path().c_str(), out.path().c_str(), v, &aux, &msg)) << msg;
    ASSERT_EQ(xml_value(out.file("metadata.xml"), "SRS"), "EPSG:32650");
    const auto origin = origin_of(out.path());
    std::vector<Vec3> shifted = absolute(tile_vertices(out.file("tile_000.osgb")), origin);
    std::vector<Vec3> more = absolute(tile_vertices(out.file("tile_001.osgb")), origin);
    shifted.insert(shifted.end(), more.begin(), more.end());
    std::vector<Vec3> ecef = s.a;
    ecef.insert(ecef.end(), s.b.begin(), s.b.end());
    ASSERT_EQ(shifted.size(), ecef.size());
    // Where PROJ puts the shifted vertices on the ellipsoid, and where the
    // original ones were.
    const std::vector<Vec3> after = cs2cs("EPSG:32650", "EPSG:4979", shifted);
    const std::vector<Vec3> before = cs2cs("EPSG:4978", "EPSG:4979", ecef);
    ASSERT_EQ(after.size(), before.size());
    const double metres_per_degree = 111000;
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_NEAR(after[i][2] - before[i][2], 10.0, 0.01) << i;
        EXPECT_NEAR((after[i][0] - before[i][0]) * metres_per_degree, 0, 0.01) << i;
        EXPECT_NEAR((after[i][1] - before[i][1]) * metres_per_degree * std::cos(kLat * 3.14159265 / 180), 0, 0.01) << i;
    }
}

TEST_F(Geocentric, orthophoto_of_the_set_lies_where_the_set_is) {
    ASSERT_TRUE(lqtest::geo_have_program("cs2cs")) << "cs2cs (proj-bin) is missing";
    EcefSet s = write_ecef_set(data_.path());
    lqtest::TempFolder out;
    const std::string tif = out.file("ortho.tif");
    double v[6] = {0, 1.0, 0, 0, 0, 0};
    std::string aux, msg;
    ASSERT_TRUE(run_tool(11, data_.path().c_str(), tif.c_str(), v, &aux, &msg)) << msg;
    EXPECT_TRUE(lqtest::raster_crs_is(tif, 32650)) << lqtest::gdalinfo_text(tif);
    lqtest::RasterFacts f;
    ASSERT_TRUE(lqtest::raster_facts(tif, f));
    ASSERT_TRUE(f.has_gt);
    // Every corner of tile A in UTM, from PROJ, lies inside the raster.
    const std::vector<Vec3> a = cs2cs("EPSG:4978", "EPSG:32650", {s.a.front(), s.a.back()});
    ASSERT_EQ(a.size(), 2u);
    const double x0 = f.gt[0], x1 = f.gt[0] + f.gt[1] * f.width, y1 = f.gt[3], y0 = f.gt[3] + f.gt[5] * f.height;
    for (const Vec3& p : a) {
        EXPECT_GE(p[0], x0 - 1);
        EXPECT_LE(p[0], x1 + 1);
        EXPECT_GE(p[1], y0 - 1);
        EXPECT_LE(p[1], y1 + 1);
    }
    // About 700 m across, not the Earth's width.
    EXPECT_LT(x1 - x0, 2000);
}

// A tile set nowhere near the Earth's surface was never placed: it is local.
TEST_F(Geocentric, unplaced_tile_set_is_local_and_a_geocentric_gltf_too_becomes_utm) {
    const std::vector<float> pos = grid_positions(2, 10, 1);
    lqtest::write_bytes(data_.file("a.b3dm"), lqtest::mi_b3dm(grid_glb(pos, grid_indices(2)), ""));
    write_text(data_.file("tileset.json"), "{\"root\":{\"content\":{\"uri\":\"a.b3dm\"}}}");
    std::string out, msg;
    ASSERT_TRUE(adapt_model_input(data_.path(), ModelAdaptOptions{}, out, msg)) << msg;
    EXPECT_NE(msg.find("，无地理参考（局部坐标）。"), std::string::npos) << msg;
    EXPECT_EQ(xml_value(out + "/metadata.xml", "SRS"), "");

    // A glTF placed in ECEF by its node translation, declared 4978 by the user.
    lqtest::TempFolder g;
    Vec3 o = cs2cs_geodetic_to_ecef(-33.8688, 151.2093, 12);
    std::ostringstream t;
    t.precision(17);
    t << "\"translation\":[" << o[0] << "," << o[2] << "," << -o[1] << "]";
    lqtest::write_bytes(g.file("m.glb"), grid_glb(pos, grid_indices(2), t.str()));
    write_text(g.file("lq_crs.txt"), "4978");
    ASSERT_TRUE(adapt_model_input(g.file("m.glb"), ModelAdaptOptions{}, out, msg)) << msg;
    EXPECT_EQ(xml_value(out + "/metadata.xml", "SRS"), "EPSG:32756");
    EXPECT_NE(msg.find("UTM 第 56 带（南半球）"), std::string::npos) << msg;
    // Every vertex where PROJ puts its ECEF point: the node's place plus the
    // glTF position turned to Z-up.
    std::vector<Vec3> ecef;
    for (size_t i = 0; i < pos.size(); i += 3) ecef.push_back({o[0] + pos[i], o[1] - pos[i + 2], o[2] + pos[i + 1]});
    std::vector<Vec3> ref = cs2cs("EPSG:4978", "EPSG:32756", ecef);
    std::vector<Vec3> got = absolute(tile_vertices(out + "/tile_000.osgb"), origin_of(out));
    ASSERT_EQ(got.size(), ref.size());
    for (size_t i = 0; i < got.size(); ++i)
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[i][k], ref[i][k], 1e-3) << i << " " << k;
}

// The toolbox's own 3D Tiles export of a geocentric set carries a root
// transform into ECEF; read back, it lands where the set was.
TEST_F(Geocentric, own_3d_tiles_export_reads_back_in_place) {
    ASSERT_TRUE(lqtest::geo_have_program("cs2cs")) << "cs2cs (proj-bin) is missing";
    EcefSet s = write_ecef_set(data_.path());
    lqtest::TempFolder out;
    double tiles_format[6] = {1, 0, 0, 0, 0, 0};
    std::string aux, msg;
    ASSERT_TRUE(run_tool(12, data_.path().c_str(), out.file("tiles").c_str(), tiles_format, &aux, &msg)) << msg;
    std::string back;
    ASSERT_TRUE(adapt_model_input(out.file("tiles"), ModelAdaptOptions{}, back, msg)) << msg;
    EXPECT_EQ(xml_value(back + "/metadata.xml", "SRS"), "EPSG:32650");
    // Every vertex of the read-back project lies within a centimetre of a
    // vertex of the set as PROJ places it, and every vertex of the set has
    // one there: the export carries each vertex through PROJ, the reading is
    // exact (the tests above).
    std::vector<Vec3> ref = cs2cs("EPSG:4978", "EPSG:32650", s.a);
    std::vector<Vec3> more = cs2cs("EPSG:4978", "EPSG:32650", s.b);
    ref.insert(ref.end(), more.begin(), more.end());
    std::vector<std::string> files;
    list_folder_files(back, files);
    std::vector<Vec3> got;
    const auto origin = origin_of(back);
    for (const auto& f : files)
        if (file_extension_lower_2(f) == ".osgb") {
            std::vector<Vec3> v = absolute(tile_vertices(f), origin);
            got.insert(got.end(), v.begin(), v.end());
        }
    ASSERT_FALSE(got.empty());
    EXPECT_LT(farthest_nearest(got, ref), 0.01);
    EXPECT_LT(farthest_nearest(ref, got), 0.01);
}

// Small sets laid out as photogrammetry exports and converters write them
// (tests/data/README.md): a root ENU -> ECEF transform with region volumes,
// levels of detail, batch tables, an external tile set, quantised, strip,
// sparse and interleaved attributes, JPEG textures, one content packed by
// gltfpack; the same set upgraded to 3D Tiles 1.1 by 3d-tiles-tools; and a
// set placed by RTC_CENTER and CESIUM_RTC in ECEF. Every vertex of the
// project lies within a millimetre of where PROJ puts the set's own decoding.
TEST_F(Geocentric, sample_sets_land_where_proj_puts_their_decoding) {
    struct Case {
        const char* set;
        const char* expected;
        const char* srs;
        const char* counts;
    } cases[] = {
        {"enu_lods", "enu_lods", "EPSG:32650", "三角面数: 493\n纹理数: 4\n"},
        {"enu_lods_v11", "enu_lods", "EPSG:32650", "三角面数: 493\n纹理数: 4\n"},
        {"ecef_rtc", "ecef_rtc", "EPSG:32756", "三角面数: 144\n纹理数: 0\n"},
    };
    for (const Case& c : cases) {
        const std::vector<Vec3> ref = expected_utm(c.expected);
        ASSERT_GT(ref.size(), 90u) << c.expected;
        std::string project, msg;
        ASSERT_TRUE(adapt_model_input(lqtest::test_data() + "/tiles/" + c.set, ModelAdaptOptions{}, project, msg)) << msg;
        EXPECT_EQ(xml_value(project + "/metadata.xml", "SRS"), c.srs) << c.set;
        std::string info;
        read_file_text(project + "/lq_adapt_info.txt", info);
        EXPECT_NE(info.find(c.counts), std::string::npos) << c.set << ": " << info;
        const std::vector<Vec3> got = project_vertices(project);
        EXPECT_LT(std::max(farthest_nearest(got, ref), farthest_nearest(ref, got)), 1e-3) << c.set;
    }
}

// CESIUM_RTC places a glTF in ECEF by what it is: one content of a set,
// handed over alone, lands where it lands in its set, without a lq_crs.txt.
TEST_F(Geocentric, a_gltf_centred_by_cesium_rtc_alone_is_geocentric) {
    std::filesystem::copy_file(lqtest::test_data() + "/tiles/ecef_rtc/tiles/1.glb", data_.file("1.glb"));
    std::string project, msg;
    ASSERT_TRUE(adapt_model_input(data_.file("1.glb"), ModelAdaptOptions{}, project, msg)) << msg;
    EXPECT_EQ(xml_value(project + "/metadata.xml", "SRS"), "EPSG:32756") << msg;
    const std::vector<Vec3> got = project_vertices(project);
    ASSERT_EQ(got.size(), 49u);
    EXPECT_LT(farthest_nearest(got, expected_utm("ecef_rtc")), 1e-3);
}
