// A clip polygon whose coordinate system differs from the cloud's is taken
// where it really lies. gdaltransform moves the cloud's points into the
// polygon's system and the test counts what falls inside there, so the
// count does not depend on how the tool moved the polygon; gdalsrsinfo and
// ogr2ogr write the polygon files as other programs do.
#include "pointcloud/pc_io.h"
#include "tests/support/raster_check.h"
#include "tests/support/geo_run.h"
#include "tests/support/las_builder.h"
#include "tests/support/shp_bytes.h"
#include "tests/support/temp_dir.h"
#include "tools/runner/run_tool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <utility>

using namespace lqtest;
namespace fs = std::filesystem;

namespace {

const char kCloud[] = "CGCS2000 / 3-degree Gauss-Kruger CM 114E（EPSG:4547）";

// A quadrilateral over the cloud below, in the cloud's own numbers
// (clockwise, as a Shapefile's outer ring).
const std::vector<ShpPt> kQuad = {{640130.3, 3400110.7}, {640210.5, 3400720.8}, {640760.2, 3400890.4},
                                  {640870.9, 3400260.1}, {640130.3, 3400110.7}};

// 41 x 41 points 25 m apart from (640000, 3400000) in EPSG:4547, the system
// named by GeoTIFF keys only.
LasTestFile cloud() {
    LasTestFile f;
    f.offset[0] = 640000;
    f.offset[1] = 3400000;
    f.vlrs.push_back({"LASF_Projection", 34735, geo_key_directory(4547, false)});
    for (int j = 0; j <= 40; ++j)
        for (int i = 0; i <= 40; ++i) {
            LasTestPoint p;
            p.X = i * 2500;
            p.Y = j * 2500;
            p.Z = ((i * 7 + j * 3) % 100) * 100;
            f.points.push_back(p);
        }
    return f;
}

std::vector<ShpPt> cloud_points() {
    std::vector<ShpPt> pts;
    for (const auto& p : cloud().points) pts.push_back({640000 + p.X * 0.01, 3400000 + p.Y * 0.01});
    return pts;
}

bool inside(const std::vector<ShpPt>& ring, double x, double y) {
    bool in = false;
    for (size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++)
        if ((ring[i].y > y) != (ring[j].y > y) &&
            x < ring[j].x + (ring[i].x - ring[j].x) * (y - ring[j].y) / (ring[i].y - ring[j].y))
            in = !in;
    return in;
}

int64_t count_inside(const std::vector<ShpPt>& ring, const std::vector<ShpPt>& pts) {
    int64_t n = 0;
    for (const ShpPt& p : pts) n += inside(ring, p.x, p.y);
    return n;
}

void write_polygon(const std::string& base, const std::vector<ShpPt>& ring, const std::string& prj) {
    ShpRecord rec;
    rec.parts = {ring};
    write_shapefile(base, {rec});
    if (!prj.empty()) std::ofstream(base + ".prj", std::ios::binary) << prj;
}

std::string prj_of(int epsg) {
    return geo_run_capture({"/usr/bin/gdalsrsinfo", "--single-line", "-o", "wkt1", "EPSG:" + std::to_string(epsg)});
}

struct Result {
    bool ok;
    std::string msg;
};

Result clip(const std::string& in, const std::string& out, const std::string& polygon) {
    double v[6] = {0, 0, 0, 0, 0, 0};
    std::string msg;
    bool ok = lq::run_tool(18, in.c_str(), out.c_str(), v, &polygon, &msg);
    return {ok, msg};
}

std::string ok_text(int64_t kept) {
    return "裁剪完成：1681 → " + std::to_string(kept) + " 点（按面裁剪，1 个面环）";
}

// Every kept point is a point of the input, each at most once.
void expect_points_of_the_cloud(const std::string& path, int64_t count) {
    lq::PointCloud c;
    std::string msg;
    ASSERT_TRUE(lq::pc_load_file(path, c, msg, nullptr, nullptr)) << msg;
    ASSERT_EQ(c.size(), count);
    std::set<std::pair<long, long>> in;
    for (const ShpPt& p : cloud_points()) in.insert({std::lround(p.x * 100), std::lround(p.y * 100)});
    for (int64_t i = 0; i < c.size(); ++i)
        EXPECT_EQ(in.erase({std::lround(c.xyz[3 * i] * 100), std::lround(c.xyz[3 * i + 1] * 100)}), 1u);
}

}  // namespace

TEST(ClipSystems, APolygonInAnotherSystemClipsWhereItLies) {
    TempFolder t;
    ASSERT_TRUE(cloud().write(t.file("cloud.las")));
    const std::vector<ShpPt> pts = cloud_points();
    for (int epsg : {32650, 4490}) {
        SCOPED_TRACE(epsg);
        const std::string base = t.file("quad" + std::to_string(epsg));
        const std::vector<ShpPt> ring = gdaltransform_points(kQuad, 4547, epsg);
        ASSERT_EQ(ring.size(), kQuad.size());
        write_polygon(base, ring, prj_of(epsg));
        const int64_t want = count_inside(ring, gdaltransform_points(pts, 4547, epsg));
        ASSERT_GT(want, 300);
        ASSERT_LT(want, 1000);
        const std::string out = t.file("out" + std::to_string(epsg) + ".las");
        Result r = clip(t.file("cloud.las"), out, base + ".shp");
        ASSERT_TRUE(r.ok) << r.msg;
        EXPECT_EQ(r.msg, ok_text(want));
        expect_points_of_the_cloud(out, want);
    }
    // The same polygon as a GeoPackage, whose layer holds the system, and as
    // a KML, which is longitude and latitude by definition.
    struct Layer {
        const char* driver;
        const char* name;
        int epsg;
    };
    for (const Layer& l : {Layer{"GPKG", "quad.gpkg", 32650}, Layer{"KML", "quad.kml", 4326}}) {
        SCOPED_TRACE(l.driver);
        const std::string file = t.file(l.name);
        ASSERT_EQ(geo_run_capture({"/usr/bin/ogr2ogr", "-q", "-f", l.driver, file, t.file("quad32650.shp")}), "");
        ASSERT_TRUE(fs::exists(file));
        const std::string out = t.file(std::string(l.driver) + ".las");
        Result r = clip(t.file("cloud.las"), out, file);
        ASSERT_TRUE(r.ok) << r.msg;
        const int64_t want = count_inside(gdaltransform_points(kQuad, 4547, l.epsg), gdaltransform_points(pts, 4547, l.epsg));
        EXPECT_EQ(r.msg, ok_text(want));
        expect_points_of_the_cloud(out, want);
    }
}

// Numbers that overlap the cloud's but name another place are no success.
TEST(ClipSystems, NumbersOverTheCloudInAnotherSystemAreNotTakenAsTheCloudsOwn) {
    TempFolder t;
    ASSERT_TRUE(cloud().write(t.file("cloud.las")));
    write_polygon(t.file("far"), kQuad, prj_of(32650));
    Result r = clip(t.file("cloud.las"), t.file("far.las"), t.file("far.shp"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.msg.rfind(std::string("裁剪面的坐标系与点云的坐标系不同：裁剪面为 WGS 84 / UTM zone 50N（EPSG:32650），点云为 ") +
                              kCloud + "，已把裁剪面转换到点云的坐标系。\n裁剪面与点云不重叠（",
                          0),
              0u)
        << r.msg;
    EXPECT_FALSE(fs::exists(t.file("far.las")));
}

TEST(ClipSystems, APolygonSystemThatCannotBeUsedIsRefusedWithBothNamed) {
    TempFolder t;
    ASSERT_TRUE(cloud().write(t.file("cloud.las")));
    struct Case {
        std::string prj;
        std::string want;
    };
    const Case cases[] = {
        {"GEOGCS[nonsense", std::string("无法识别裁剪面 .prj 中的坐标系：裁剪面为无名称的定义，点云为 ") + kCloud +
                                "。请检查裁剪面的 .prj 文件。"},
        {prj_of(4978), std::string("裁剪面的坐标系与点云的坐标系不同：裁剪面为 WGS 84（EPSG:4978），点云为 ") + kCloud +
                           "，无法把裁剪面转换到点云的坐标系（地心坐标系不是平面或经纬度坐标系）。"},
        // metres taken for degrees lie beyond the poles
        {prj_of(4490), std::string("裁剪面的坐标系与点云的坐标系不同：裁剪面为 China Geodetic Coordinate System 2000"
                                   "（EPSG:4490），点云为 ") + kCloud + "，无法把裁剪面转换到点云的坐标系（"},
    };
    for (const Case& c : cases) {
        write_polygon(t.file("bad"), kQuad, c.prj);
        Result r = clip(t.file("cloud.las"), t.file("bad.las"), t.file("bad.shp"));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.msg.rfind(c.want, 0), 0u) << r.msg;
        EXPECT_FALSE(fs::exists(t.file("bad.las")));
    }
}

// Where only one side names a system, the numbers are taken as they are.
TEST(ClipSystems, OneSideWithoutASystemKeepsTheNumbers) {
    TempFolder t;
    ASSERT_TRUE(cloud().write(t.file("cloud.las")));
    std::ofstream xyz(t.file("cloud.xyz"));
    for (const ShpPt& p : cloud_points()) xyz << std::to_string(p.x) << ' ' << std::to_string(p.y) << " 0\n";
    xyz.close();
    const int64_t want = count_inside(kQuad, cloud_points());
    write_polygon(t.file("plain"), kQuad, "");
    write_polygon(t.file("utm"), kQuad, prj_of(32650));
    struct Case {
        const char* cloud;
        const char* polygon;
    };
    for (const Case& c : {Case{"cloud.las", "plain.shp"}, Case{"cloud.xyz", "utm.shp"}}) {
        SCOPED_TRACE(c.cloud);
        Result r = clip(t.file(c.cloud), t.file("kept.las"), t.file(c.polygon));
        ASSERT_TRUE(r.ok) << r.msg;
        EXPECT_EQ(r.msg, ok_text(want));
        expect_points_of_the_cloud(t.file("kept.las"), want);
        fs::remove(t.file("kept.las"));
    }
}

// GeoTIFF keys that name a system in metres and a unit key that overrides
// its unit, as state-plane exports in US survey feet carry them (EPSG:32104
// with ProjLinearUnitsGeoKey 9003: EPSG:26852 in all but name): that system
// everywhere, the orthophoto, the mesh's .prj and the clip by a polygon in
// metres alike.
TEST(ClipSystems, AUnitKeyOverridingTheSystemsUnitIsTheCloudsSystemEverywhere) {
    TempFolder t;
    LasTestFile f;
    f.offset[0] = 1640000;
    f.offset[1] = 400000;
    const uint16_t keys[] = {1, 1, 0, 4, 1024, 0, 1, 1, 1025, 0, 1, 1, 3072, 0, 1, 32104, 3076, 0, 1, 9003};
    f.vlrs.push_back({"LASF_Projection", 34735, std::string(reinterpret_cast<const char*>(keys), sizeof keys)});
    std::vector<ShpPt> pts;
    for (int j = 0; j <= 40; ++j)
        for (int i = 0; i <= 40; ++i) {
            LasTestPoint p;
            p.X = i * 8000;  // 80 ft
            p.Y = j * 8000;
            p.Z = ((i * 7 + j * 3) % 100) * 100;
            f.points.push_back(p);
            pts.push_back({1640000 + i * 80.0, 400000 + j * 80.0});
        }
    ASSERT_TRUE(f.write(t.file("ft.las")));
    double v[6] = {1, 0, 0, 0, 0, 0};
    std::string msg, none;
    ASSERT_TRUE(lq::run_tool(26, t.file("ft.las").c_str(), t.file("ft.tif").c_str(), v, &none, &msg)) << msg;
    EXPECT_NE(msg.find("ft/px"), std::string::npos) << msg;
    EXPECT_NE(gdalinfo_text(t.file("ft.tif")).find("US survey foot"), std::string::npos);
    v[0] = 100;
    ASSERT_TRUE(lq::run_tool(25, t.file("ft.las").c_str(), t.file("ft.ply").c_str(), v, &none, &msg)) << msg;
    EXPECT_NE(geo_run_capture({"/usr/bin/gdalsrsinfo", "-o", "wkt1", t.file("ft.prj")}).find("US survey foot"),
              std::string::npos);
    // a polygon in the metres of EPSG:32104 over a part of the cloud
    const std::vector<ShpPt> quad_ft = {{1640390, 400350}, {1640650, 402980}, {1642700, 403100}, {1643050, 400600},
                                        {1640390, 400350}};
    const std::vector<ShpPt> ring = gdaltransform_points(quad_ft, 26852, 32104);
    write_polygon(t.file("m"), ring, prj_of(32104));
    const int64_t want = count_inside(ring, gdaltransform_points(pts, 26852, 32104));
    ASSERT_GT(want, 300);
    ASSERT_LT(want, 1200);
    Result r = clip(t.file("ft.las"), t.file("kept.las"), t.file("m.shp"));
    ASSERT_TRUE(r.ok) << r.msg;
    EXPECT_NE(r.msg.find("裁剪完成：1681 → " + std::to_string(want) + " 点"), std::string::npos) << r.msg;
}
