/*
 * Runs the DXF, KML, GeoPackage and shapefile exporters on small feature lists and reads the files
 * back as text or bytes. Features are built by eg from a kind and a point list; the tests follow
 * what becomes of unclosed rings, empty features, mixed kinds and lists with nothing to write.
 * Where ogrinfo is installed, GDAL's reading of the file is checked too, and the projected KML
 * test needs GDAL in any case. For KML, GeoPackage and shapefile the message is set on success as
 * well as on failure.
 */
#include "core/crs/osr_ops.h"
#include "core/vector/vector_export.h"
#include "tests/support/geo_run.h"
#include "tests/support/shp_builder.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace lq;
using lqtest::shp_ring;

namespace {
std::string text_of(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}
size_t count_of(const std::string& s, const std::string& part) {
    size_t n = 0;
    for (size_t p = s.find(part); p != std::string::npos; p = s.find(part, p + 1)) ++n;
    return n;
}
// Of the kinds used below, 0 is a line, 1 a point and 2 a polygon.
ExportGeometry eg(int kind, Ring pts) { return ExportGeometry{kind, std::move(pts)}; }

std::string ogrinfo(const std::string& path) {
    return lqtest::geo_run_capture({"ogrinfo", "-ro", "-al", "-so", path});
}
bool have_ogrinfo() { return lqtest::geo_have_program("ogrinfo"); }
}  // namespace

TEST(VectorExport, DxfEntitiesAndHandles) {
    lqtest::TempFolder dir;
    std::string err;
    const Ring square = shp_ring({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}});
    ASSERT_TRUE(export_dxf(dir.file("a.dxf"), {eg(2, square)}, err)) << err;
    std::string dxf = text_of(dir.file("a.dxf"));
    EXPECT_EQ(count_of(dxf, "POLYLINE"), 1u);
    // Five vertices for four corners: the closing point is written too, and group 70 with value 1
    // marks the polyline as closed. The open ring must give the same bytes.
    EXPECT_EQ(count_of(dxf, "VERTEX"), 5u);
    EXPECT_NE(dxf.find("\n70\n1\n"), std::string::npos);
    Ring open = square;
    open.pop_back();
    ASSERT_TRUE(export_dxf(dir.file("b.dxf"), {eg(2, open)}, err));
    EXPECT_EQ(text_of(dir.file("b.dxf")), dxf);

    // Group 5 is the entity handle. The empty point uses none up, so the point at 3,4 gets handle
    // 2 and the line gets 3.
    ASSERT_TRUE(export_dxf(dir.file("c.dxf"),
                           {eg(1, shp_ring({{1, 2}})), eg(1, {}), eg(1, shp_ring({{3, 4}})),
                            eg(0, shp_ring({{0, 0}, {1.5, 2.25}}))},
                           err));
    dxf = text_of(dir.file("c.dxf"));
    EXPECT_NE(dxf.find("POINT\n5\n1\n"), std::string::npos);
    EXPECT_NE(dxf.find("POINT\n5\n2\n"), std::string::npos);
    EXPECT_NE(dxf.find("POLYLINE\n5\n3\n"), std::string::npos);
    EXPECT_NE(dxf.find("10\n1.500000\n20\n2.250000\n"), std::string::npos);
    if (have_ogrinfo()) {
        const std::string info = ogrinfo(dir.file("c.dxf"));
        EXPECT_NE(info.find("Feature Count: 3"), std::string::npos) << info;
        EXPECT_NE(info.find("Extent: (0.000000, 0.000000) - (3.000000, 4.000000)"), std::string::npos) << info;
    }
}

TEST(VectorExport, KmlPlacemarks) {
    lqtest::TempFolder dir;
    std::string msg;
    EXPECT_FALSE(export_kml(dir.file("e.kml"), {}, msg));
    EXPECT_EQ(msg, "无要素可写");
    ASSERT_TRUE(export_kml(dir.file("a.kml"),
                           {eg(1, shp_ring({{116.4, 39.9}})), eg(0, {}),
                            eg(2, shp_ring({{116, 39}, {117, 39}, {117, 40}}))},
                           msg));
    EXPECT_EQ(msg, "KML 写出完成");
    const std::string kml = text_of(dir.file("a.kml"));
    // Names count places in the input, so the empty second feature leaves a gap and the polygon
    // stays 3, unlike the handles in DXF.
    EXPECT_NE(kml.find("<name>1</name>"), std::string::npos);
    EXPECT_EQ(kml.find("<name>2</name>"), std::string::npos);
    EXPECT_NE(kml.find("<name>3</name>"), std::string::npos);
    EXPECT_NE(kml.find("116.400000000,39.900000000,0"), std::string::npos);
    if (have_ogrinfo()) {
        const std::string info = ogrinfo(dir.file("a.kml"));
        EXPECT_NE(info.find("Feature Count: 2"), std::string::npos) << info;
        EXPECT_NE(info.find("Extent: (116.000000, 39.000000) - (117.000000, 40.000000)"), std::string::npos)
            << info;
    }
}

// KML is longitude and latitude: Gauss-Kruger metres are transformed, and
// land where GDAL's own transformation puts them.
TEST(VectorExport, KmlOfAProjectedPolygonIsLongitudeAndLatitude) {
    lqtest::TempFolder dir;
    std::string wkt, msg;
    ASSERT_TRUE(epsg_to_wkt_osr(4547, wkt, msg)) << msg;
    // 500000 is the false easting of this system, so the left side of this 1 km square lies on the
    // central meridian, 114 E.
    const Ring ring = shp_ring({{500000, 3000000}, {501000, 3000000}, {501000, 3001000}, {500000, 3001000}});
    ASSERT_TRUE(export_kml(dir.file("gk.kml"), {eg(2, ring)}, msg, wkt)) << msg;
    std::string input;
    // gdaltransform reads one point a line and answers in the same order, so the results can be
    // compared by index.
    for (const Point2d& p : ring) input += std::to_string(p.x) + " " + std::to_string(p.y) + "\n";
    std::istringstream want(lqtest::geo_run_capture(
        {"gdaltransform", "-s_srs", "EPSG:4547", "-t_srs", "EPSG:4326", "-output_xy"}, input));
    // ogrinfo writes the geometry as it reads it from the file.
    std::string info = lqtest::geo_run_capture({"ogrinfo", "-ro", "-al", dir.file("gk.kml")});
    // If there is no POLYGON, the outer search starts at npos and fails too, so one check covers
    // both. The + 2 below steps over the brackets to the first number.
    size_t at = info.find("((", info.find("POLYGON"));
    ASSERT_NE(at, std::string::npos) << info;
    std::istringstream got(info.substr(at + 2));
    for (size_t i = 0; i < ring.size(); ++i) {
        double ex = 0, ey = 0, gx = 0, gy = 0, gz = 0;
        char sep = 0;
        ASSERT_TRUE(want >> ex >> ey);
        ASSERT_TRUE(got >> gx >> gy >> gz);
        // 1e-7 degrees is about 1 cm on the ground. The two bounds after this pair do not depend
        // on GDAL and would catch swapped axes.
        EXPECT_NEAR(gx, ex, 1e-7) << i;
        EXPECT_NEAR(gy, ey, 1e-7) << i;
        EXPECT_GT(gx, 113.9);  // CM 114 E, about 27 N
        EXPECT_LT(gy, 27.2);
        // The comma between points must be taken out, or the next number would not parse.
        if (i + 1 < ring.size()) got >> sep;
    }
    // A ".prj" as Windows editors save it, with a byte order mark and a line
    // end, names the same system.
    ASSERT_TRUE(export_kml(dir.file("bom.kml"), {eg(2, ring)}, msg, "\xEF\xBB\xBF" + wkt + "\r\n")) << msg;
    auto bytes = [](const std::string& p) {
        std::ifstream f(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    };
    EXPECT_EQ(bytes(dir.file("bom.kml")), bytes(dir.file("gk.kml")));
    // Without a definition only degrees can be written.
    EXPECT_FALSE(export_kml(dir.file("bad.kml"), {eg(2, ring)}, msg));
    EXPECT_EQ(msg, "KML 须为 WGS 84 经纬度：数据没有坐标系定义（.prj），无法换算");
    EXPECT_FALSE(std::ifstream(dir.file("bad.kml")).good());
}

TEST(VectorExport, GeoPackage) {
    lqtest::TempFolder dir;
    std::string msg;
    const Ring a = shp_ring({{0, 0}, {10, 0}, {10, 10}});
    const Ring b = shp_ring({{20, 5}, {30, 5}, {30, 15}, {20, 5}});
    const std::vector<uint8_t> blob = gpkg_geometry_blob(eg(2, a), 4326);
    // 0x47 0x50 is the GeoPackage mark GP, and the last four bytes are 4326 = 0x10E6, low byte
    // first.
    EXPECT_EQ(std::vector<uint8_t>(blob.begin(), blob.begin() + 8),
              (std::vector<uint8_t>{0x47, 0x50, 0x00, 0x01, 0xE6, 0x10, 0x00, 0x00}));
    // After the 8-byte header comes WKB: byte order, type, ring count and point count, then 16
    // bytes a point. Three points went in and four come out.
    EXPECT_EQ(blob.size(), 8u + 1 + 4 + 4 + 4 + 4 * 16);  // ring closed on the way out
    ASSERT_TRUE(load_gpkg_sqlite());
    ASSERT_TRUE(export_gpkg(dir.file("p.gpkg"), {eg(2, a), eg(2, {}), eg(2, b)}, msg, 4547)) << msg;
    EXPECT_EQ(msg, "GPKG 写出完成");
    if (have_ogrinfo()) {
        const std::string info = ogrinfo(dir.file("p.gpkg"));
        EXPECT_NE(info.find("Geometry: Polygon"), std::string::npos) << info;
        // Three features went in; the empty one makes no row. The name CGCS2000 below shows that
        // the file describes system 4547 and does not just hold its number.
        EXPECT_NE(info.find("Feature Count: 2"), std::string::npos) << info;
        EXPECT_NE(info.find("Extent: (0.000000, 0.000000) - (30.000000, 15.000000)"), std::string::npos) << info;
        EXPECT_NE(info.find("CGCS2000"), std::string::npos) << info;
        EXPECT_EQ(info.find("ERROR"), std::string::npos) << info;
    }
    // Mixed kinds are declared as GEOMETRY; an existing file is replaced whole.
    ASSERT_TRUE(export_gpkg(dir.file("p.gpkg"), {eg(1, shp_ring({{1, 1}})), eg(0, shp_ring({{0, 0}, {2, 3}}))},
                            msg));
    if (have_ogrinfo()) {
        const std::string info = ogrinfo(dir.file("p.gpkg"));
        // ogrinfo prints GEOMETRY as Unknown (any). A count of two, not four, shows that the
        // earlier rows are gone.
        EXPECT_NE(info.find("Geometry: Unknown (any)"), std::string::npos) << info;
        EXPECT_NE(info.find("Feature Count: 2"), std::string::npos) << info;
    }
    // A failed export leaves the old file as it was and nothing beside it.
    const std::string before = text_of(dir.file("p.gpkg"));
    // A list of nothing but empty features counts as no features.
    EXPECT_FALSE(export_gpkg(dir.file("p.gpkg"), {eg(1, {})}, msg));
    EXPECT_EQ(msg, "无要素可写");
    EXPECT_EQ(text_of(dir.file("p.gpkg")), before);
    EXPECT_FALSE(export_gpkg(dir.file("nofolder/x.gpkg"), {eg(1, shp_ring({{1, 1}}))}, msg));
    EXPECT_EQ(lqtest::shp_list_folder(dir.path()), (std::vector<std::string>{"p.gpkg"}));
}

TEST(VectorExport, Shapefile) {
    lqtest::TempFolder dir;
    std::string msg;
    ASSERT_TRUE(export_shp(dir.file("l.shp"),
                           {eg(0, shp_ring({{0, 0}, {1, 1}})), eg(0, shp_ring({{2, 2}, {3, 5}})),
                            eg(1, shp_ring({{9, 9}}))},
                           msg));
    EXPECT_EQ(msg, "SHP 写出完成（另有 1 个其他类型的要素未写出）");
    auto shp = lqtest::shp_read_file(dir.file("l.shp"));
    // Byte 32 holds the shape type, 3 for lines. A shapefile takes one type, so the point is left
    // out and counted in the message.
    EXPECT_EQ(lqtest::shp_le32(shp, 32), 3);
    auto dbf = lqtest::shp_read_file(dir.file("l.dbf"));
    EXPECT_EQ(lqtest::shp_le32(dbf, 4), 2);
    // A hole in the list is a polygon of its own, clockwise like the other.
    const Ring outer = shp_ring({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    const Ring hole = shp_ring({{2, 2}, {2, 4}, {4, 4}, {4, 2}});
    ASSERT_TRUE(export_shp(dir.file("p.shp"), {eg(2, outer), eg(2, hole)}, msg));
    EXPECT_EQ(msg, "SHP 写出完成");
    if (have_ogrinfo()) {
        const std::string info = lqtest::geo_run_capture(
            {"ogrinfo", "-ro", "-q", dir.file("p.shp"), "-sql", "SELECT OGR_GEOM_AREA FROM p"});
        // Areas 100 and 4, not 96: separate features are not cut out of each other, as parts of a
        // single geometry would be.
        EXPECT_NE(info.find("OGR_GEOM_AREA (Real) = 100"), std::string::npos) << info;
        EXPECT_NE(info.find("OGR_GEOM_AREA (Real) = 4"), std::string::npos) << info;
    }
    EXPECT_FALSE(export_shp(dir.file("x.shp"), {}, msg));
    EXPECT_EQ(msg, "无要素可写");
}

TEST(VectorExport, EmptyZShapefile) {
    lqtest::TempFolder dir;
    std::string err;
    EXPECT_FALSE(create_empty_shapefile(dir.file("a.shp"), 5, err));
    EXPECT_EQ(err, "bad shpType");
    ASSERT_TRUE(create_empty_shapefile(dir.file("a.shp"), 15, err));
    EXPECT_EQ(lqtest::shp_read_file(dir.file("a.shp")).size(), 100u);
    // 66 bytes are 32 of header, 32 for the CODE field, the byte that ends the field list and the
    // end-of-file byte, with no records.
    EXPECT_EQ(lqtest::shp_read_file(dir.file("a.dbf")).size(), 66u);
    if (have_ogrinfo()) {
        const std::string info = ogrinfo(dir.file("a.shp"));
        EXPECT_NE(info.find("Feature Count: 0"), std::string::npos) << info;
        EXPECT_NE(info.find("CODE: String (16.0)"), std::string::npos) << info;
    }
}
