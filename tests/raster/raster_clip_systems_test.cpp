// A clip or split polygon whose ".prj" names another system than the
// raster's is taken where it really lies: gdalwarp's cutline on the same
// files is the oracle, gdaltransform places the polygons, gdalsrsinfo writes
// their definitions.
#include "tests/raster/tool_run.h"
#include "tests/support/gdal_fixture.h"
#include "tests/support/geo_run.h"
#include "tests/support/raster_check.h"
#include "tests/support/shp_bytes.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace lqtest;
namespace fs = std::filesystem;

namespace {

// A concave pentagon 200 km by 330 km around the central meridian of
// EPSG:4547, in longitude and latitude: its edges are long enough that a
// straight edge of one system is visibly a curve in another.
const std::vector<ShpPt> kLonLat = {{113.0, 25.0}, {113.3, 27.6}, {114.0, 26.6}, {114.8, 28.0}, {115.0, 25.2}, {113.0, 25.0}};

// A polygon set with the ".prj" another program writes for the system.
void write_polygon(const std::string& base, const std::vector<ShpPt>& ring, int epsg, const char* form = "wkt1") {
    ShpRecord rec;
    rec.parts = {ring};
    write_shapefile(base, {rec});
    std::ofstream(base + ".prj", std::ios::binary)
        << geo_run_capture({"/usr/bin/gdalsrsinfo", "--single-line", "-o", form, "EPSG:" + std::to_string(epsg)});
}

// A Byte GeoTIFF of 800 x 1200 pixels of 300 m in EPSG:4547 around the
// pentagon, made by gdal_translate, and warped by gdalwarp into `epsg`.
std::string source_in(const TempFolder& t, int epsg) {
    RasterSpec s;
    s.width = 800;
    s.height = 1200;
    s.gt[0] = 380000; s.gt[1] = 300; s.gt[3] = 3110000; s.gt[5] = -300;
    s.epsg = 0;
    s.value = [](int, int c, int r) { return double((c * 7 + r * 3) % 250 + 1); };
    const std::string plain = t.file("plain.tif"), src = t.file("src4547.tif");
    if (!fs::exists(src)) {
        EXPECT_TRUE(make_raster(plain, s));
        EXPECT_TRUE(run_gdal_utility({"/usr/bin/gdal_translate", "-q", "-a_srs", "EPSG:4547", plain, src}));
    }
    if (epsg == 4547) return src;
    const std::string warped = t.file("src" + std::to_string(epsg) + ".tif");
    EXPECT_TRUE(run_gdal_utility({"/usr/bin/gdalwarp", "-q", "-overwrite", "-t_srs", "EPSG:" + std::to_string(epsg),
                                  src, warped}));
    return warped;
}

struct Grid {
    std::vector<double> v;
    int w = 0, h = 0;
    double gt[6];
};

Grid load(const std::string& path) {
    Grid g;
    g.v = read_band(path, 1, &g.w, &g.h);
    EXPECT_TRUE(raster_geotransform(path, g.gt)) << path;
    return g;
}

// Compares a clip with gdalwarp's: the same grid, the same samples where
// both keep a pixel, and pixels kept by only one of them lie on the edge of
// the other's (a pixel centre on the boundary may fall either way), and are
// few.
void expect_like_gdalwarp(const std::string& ours_path, const std::string& ref_path, const char* what) {
    Grid a = load(ours_path), b = load(ref_path);
    ASSERT_FALSE(a.v.empty());
    ASSERT_FALSE(b.v.empty());
    ASSERT_NEAR(a.gt[1], b.gt[1], std::fabs(a.gt[1]) * 1e-9) << what;
    ASSERT_NEAR(a.gt[5], b.gt[5], std::fabs(a.gt[5]) * 1e-9) << what;
    const double fc = (b.gt[0] - a.gt[0]) / a.gt[1], fr = (b.gt[3] - a.gt[3]) / a.gt[5];
    const int dc = int(std::lround(fc)), dr = int(std::lround(fr));
    ASSERT_NEAR(fc, dc, 1e-6) << what << ": the grids are not aligned";
    ASSERT_NEAR(fr, dr, 1e-6) << what;
    // Kept pixels of either, in a's pixel indices.
    auto ref_at = [&](int c, int r) -> double {
        int bc = c - dc, br = r - dr;
        return bc < 0 || br < 0 || bc >= b.w || br >= b.h ? 0.0 : b.v[size_t(br) * b.w + bc];
    };
    auto ours_at = [&](int c, int r) -> double {
        return c < 0 || r < 0 || c >= a.w || r >= a.h ? 0.0 : a.v[size_t(r) * a.w + c];
    };
    const int c0 = std::min(0, dc), r0 = std::min(0, dr);
    const int c1 = std::max(a.w, dc + b.w), r1 = std::max(a.h, dr + b.h);
    long kept = 0, only = 0, off_edge = 0, differ = 0;
    for (int r = r0; r < r1; ++r)
        for (int c = c0; c < c1; ++c) {
            const double x = ours_at(c, r), y = ref_at(c, r);
            kept += y != 0;
            if (x != 0 && y != 0) {
                differ += x != y;
                continue;
            }
            if ((x != 0) == (y != 0)) continue;
            ++only;
            // The other side keeps a neighbour (or leaves one out).
            auto other = [&](int cc, int rr) { return x != 0 ? ref_at(cc, rr) : ours_at(cc, rr); };
            bool edge = false;
            for (int k = 0; k < 8 && !edge; ++k) {
                static const int d[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
                edge = (other(c + d[k][0], r + d[k][1]) != 0) != (other(c, r) != 0);
            }
            off_edge += !edge;
        }
    EXPECT_GT(kept, 100000) << what;
    EXPECT_EQ(differ, 0) << what;
    EXPECT_EQ(off_edge, 0) << what;
    // The pentagon's edge is about 4,000 pixels long.
    EXPECT_LT(only, 60) << what << ": " << only << " of " << kept << " pixels differ";
}

}  // namespace

// Tool 0 over rasters and polygons in other systems, also across datums and
// from and to longitude and latitude: gdalwarp's cutline keeps the same
// pixels. The first row is the one a straight chord between reprojected
// vertices gets wrong by about 1,600 pixels.
TEST(ClipInAnotherSystem, KeepsThePixelsGdalwarpsCutlineKeeps) {
    TempFolder t;
    struct Case {
        int raster, polygon;
        const char* form;
    } cases[] = {{4547, 4490, "wkt1"}, {4547, 4548, "wkt_esri"}, {4547, 32650, "wkt1"},
                 {4490, 4547, "wkt_esri"}, {32650, 4548, "wkt1"}};
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.polygon) + " over " + std::to_string(c.raster);
        const std::string src = source_in(t, c.raster), base = t.file("p" + std::to_string(c.polygon));
        write_polygon(base, gdaltransform_points(kLonLat, 4490, c.polygon), c.polygon, c.form);
        const std::string ours = t.file("ours_" + std::to_string(c.raster) + "_" + std::to_string(c.polygon) + ".tif");
        const std::string ref = t.file("ref_" + std::to_string(c.raster) + "_" + std::to_string(c.polygon) + ".tif");
        ToolRun r = run(0, src, ours, {}, base + ".shp");
        ASSERT_TRUE(r.ok) << what << ": " << r.msg;
        EXPECT_EQ(r.msg, "正射裁剪完成（面外已置无效值）");
        ASSERT_TRUE(run_gdal_utility({"/usr/bin/gdalwarp", "-q", "-overwrite", "-cutline", base + ".shp",
                                      "-crop_to_cutline", "-dstnodata", "0", src, ref}));
        expect_like_gdalwarp(ours, ref, what.c_str());
        EXPECT_TRUE(raster_crs_is(ours, c.raster)) << what;
    }
}

// The fault that went out as success: a polygon in CM 117 whose numbers
// overlap a CM 114 raster's lies 300 km east of it. So does one whose
// ".prj" cannot be read or whose numbers its system cannot hold; each run
// names both systems and writes nothing. Where only one side names a system,
// or both name the same one in other words, the numbers are taken as they
// are, a zone prefix included.
TEST(ClipInAnotherSystem, SaysWhereItCannotClipAndNamesBothSystems) {
    TempFolder t;
    RasterSpec s = rgb(600, 400);
    s.gt[1] = 10, s.gt[5] = -10;  // 500,000 .. 506,000, 2,996,000 .. 3,000,000
    ASSERT_TRUE(make_raster(t.file("ortho.tif"), s));
    s.epsg = 0;
    ASSERT_TRUE(make_raster(t.file("bare.tif"), s));
    // Off the pixel grid, so that a conversion's last digits move no pixel.
    const std::vector<ShpPt> here = {
        {500503.3, 2996507.7}, {501003.3, 2999007.7}, {504003.3, 2999507.7}, {505503.3, 2997007.7}, {500503.3, 2996507.7}};
    std::vector<ShpPt> prefixed = here;
    for (ShpPt& p : prefixed) p.x += 38000000;
    const std::string r47 = "CGCS2000 / 3-degree Gauss-Kruger CM 114E（EPSG:4547）";
    struct Case {
        const char* name;
        std::vector<ShpPt> ring;
        int epsg;           // the polygon's system, written by gdalsrsinfo in `form`
        const char* form;   // or, when it starts with '=', the ".prj" text itself
        const char* raster;
        std::string start;  // the message starts so; "" for success
    } cases[] = {
        {"cm117", here, 4548, "wkt1", "ortho.tif",
         "裁剪面的坐标系与影像的坐标系不同：裁剪面为 CGCS2000 / 3-degree Gauss-Kruger CM 117E（EPSG:4548），影像为 " +
             r47 + "，已把裁剪面转换到影像的坐标系。\n裁剪面不在影像范围内。\n影像范围：X 500000.0 ~ 506000.0  Y "
                   "2996000.0 ~ 3000000.0\n裁剪面范围：X 798"},
        {"metres_as_degrees", here, 4490, "wkt1", "ortho.tif",
         "裁剪面的坐标系与影像的坐标系不同：裁剪面为 China Geodetic Coordinate System 2000（EPSG:4490），影像为 " + r47 +
             "，无法把裁剪面转换到影像的坐标系（"},
        {"unreadable", here, 0, "=PROJCS[\"Beijing local\",GEOGCS[", "ortho.tif",
         "无法识别裁剪面 .prj 中的坐标系：裁剪面为「Beijing local」，影像为 " + r47 + "。请检查裁剪面的 .prj 文件。"},
        {"bare_raster", here, 4548, "wkt1", "bare.tif", ""},
        {"local", here, 0, "=LOCAL_CS[\"site grid\",UNIT[\"metre\",1]]", "ortho.tif", ""},
        {"same_in_esri_words_prefixed", prefixed, 4547, "wkt_esri", "ortho.tif", ""},
        {"zone_38_prefixed", prefixed, 4526, "wkt1", "ortho.tif", ""},
    };
    write_polygon(t.file("plain"), here, 4547);
    fs::remove(t.file("plain.prj"));
    ASSERT_TRUE(run(0, t.file("ortho.tif"), t.file("plain.tif"), {}, t.file("plain.shp")).ok);
    for (const Case& c : cases) {
        const std::string base = t.file(c.name);
        if (c.form[0] == '=') {
            write_polygon(base, c.ring, 4547);
            std::ofstream(base + ".prj", std::ios::binary) << c.form + 1;
        } else {
            write_polygon(base, c.ring, c.epsg, c.form);
        }
        const std::string out = t.file(std::string(c.name) + ".tif");
        ToolRun r = run(0, t.file(c.raster), out, {}, base + ".shp");
        if (c.start.empty()) {
            ASSERT_TRUE(r.ok) << c.name << ": " << r.msg;
            // The numbers as they stand, without the prefix: the plain clip.
            EXPECT_EQ(band_mismatch(out, t.file("plain.tif"), 1), 0.0) << c.name;
            continue;
        }
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.msg.rfind(c.start, 0), 0u) << c.name << ": " << r.msg;
        EXPECT_EQ(r.msg.find("提示："), std::string::npos) << c.name;
        EXPECT_FALSE(fs::exists(out)) << c.name;
    }
}

// Tool 3 cuts a polygon in another system by where it lies in the raster's:
// the tile covers the pixels gdalwarp's cutline crops to, and the polygon
// whose numbers only overlap gives no tile.
TEST(ClipInAnotherSystem, SplitByPolygonsTakesThemWhereTheyLie) {
    TempFolder t;
    const std::string src = source_in(t, 4547), base = t.file("p4548");
    write_polygon(base, gdaltransform_points(kLonLat, 4490, 4548), 4548, "wkt_esri");
    ToolRun r = run(3, src, t.file("tiles"), {0}, base + ".shp");
    ASSERT_TRUE(r.ok) << r.msg;
    ASSERT_TRUE(run_gdal_utility({"/usr/bin/gdalwarp", "-q", "-cutline", base + ".shp", "-crop_to_cutline", "-dstnodata",
                                  "0", src, t.file("ref.tif")}));
    RasterFacts tile, ref;
    ASSERT_TRUE(raster_facts(t.file("tiles/src4547_01.tif"), tile));
    ASSERT_TRUE(raster_facts(t.file("ref.tif"), ref));
    // The tile holds whole pixels around every vertex; the cutline's crop
    // may leave out a pixel that a vertex only touches.
    EXPECT_LE(tile.gt[0], ref.gt[0]);
    EXPECT_GE(tile.gt[3], ref.gt[3]);
    EXPECT_LE(std::fabs(tile.gt[0] - ref.gt[0]), 300.0);
    EXPECT_LE(std::fabs(tile.gt[3] - ref.gt[3]), 300.0);
    EXPECT_LE(std::abs(tile.width - ref.width), 2);
    EXPECT_LE(std::abs(tile.height - ref.height), 2);

    // Numbers that overlap the raster only as numbers.
    std::vector<ShpPt> ring = {{380000 + 3000, 2750000 + 3000}, {380000 + 3000, 3110000 - 3000},
                               {620000 - 3000, 3110000 - 3000}, {380000 + 3000, 2750000 + 3000}};
    write_polygon(t.file("east"), ring, 4548);
    r = run(3, src, t.file("east_tiles"), {0}, t.file("east.shp"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.msg.rfind("分割面的坐标系与影像的坐标系不同：分割面为 CGCS2000 / 3-degree Gauss-Kruger CM 117E（EPSG:4548），"
                          "影像为 CGCS2000 / 3-degree Gauss-Kruger CM 114E（EPSG:4547），已把分割面转换到影像的坐标系。\n"
                          "无有效分割范围",
                          0),
              0u)
        << r.msg;
}
