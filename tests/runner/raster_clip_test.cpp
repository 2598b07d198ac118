/*
 * Runs the raster clip and split tools on small rasters built in a temporary folder and reads the
 * results back through GDAL. Many tests go through clip(), which writes polygon records to a
 * shapefile and hands its path to the tool; others call the window or ring functions directly. The
 * pixel values of ortho() differ from the fill values, so a pixel that was wrongly cut or wrongly
 * kept shows up. Pixel centres on a polygon edge are skipped with the help of edge_distance().
 */
#include "tools/raster/raster_clip.h"
#include "tools/raster/raster_tools.h"

#include "core/platform/platform.h"
#include "tests/support/gdal_fixture.h"
#include "tests/support/shp_bytes.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sstream>

using namespace lqtest;

namespace {

// 200 x 100 pixels of 0.5 m from (500000, 3000050).
RasterSpec ortho(int bands = 3) {
    // The extent is x 500000 to 500100 and y 3000000 to 3000050, because 200 * 0.5 = 100 m and 100
    // * 0.5 = 50 m. gt[2] and gt[4] keep their default of 0, so the raster is north-up unless a
    // test sets them.
    RasterSpec s;
    s.width = 200;
    s.height = 100;
    s.bands = bands;
    s.gt[0] = 500000; s.gt[1] = 0.5; s.gt[3] = 3000050; s.gt[5] = -0.5;
    // Constant within a band, 10 in band 1 and 11 in band 2: a result shows which band it came
    // from and cannot be mistaken for a fill of 0.
    s.value = [](int b, int c, int r) { return 10 + b; };
    return s;
}

struct Clip {
    bool ok;
    std::string msg;
};

// Rewrites the shapefile on every call, so one shp_base can serve several runs. The outcome is
// returned rather than asserted, which lets the failure tests look at the message.
Clip clip(const std::string& in, const std::string& out, const std::vector<ShpRecord>& recs,
          const std::string& shp_base) {
    write_shapefile(shp_base, recs);
    std::string msg;
    bool ok = lq::tool_ortho_clip(in, out, shp_base + ".shp", msg, nullptr, nullptr);
    return {ok, msg};
}

// Distance from a point to the nearest edge of the ring: pixel centres that
// lie on an edge may fall either way.
double edge_distance(const lq::Ring& r, double x, double y) {
    double best = 1e300;
    for (size_t i = 0; i < r.size(); ++i) {
        const auto& a = r[i];
        // The modulo joins the last point to the first, so a ring that does not repeat its first
        // point is still closed.
        const auto& b = r[(i + 1) % r.size()];
        double dx = b.x - a.x, dy = b.y - a.y;
        double t = ((x - a.x) * dx + (y - a.y) * dy) / (dx * dx + dy * dy);
        // In a ring that repeats its first point the last edge has no length and t is 0/0.
        // std::min(1.0, t) then returns its first argument, so t becomes 1 and the distance to
        // that point is used; with the arguments swapped, NaN would get through.
        t = std::max(0.0, std::min(1.0, t));
        best = std::min(best, std::hypot(a.x + t * dx - x, a.y + t * dy - y));
    }
    return best;
}

// Recognises a leftover by ".lq" anywhere in its name, and looks in the folder itself but not in
// subfolders.
bool no_temp_files(const std::string& dir) {
    for (auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().find(".lq") != std::string::npos) return false;
    return true;
}

}  // namespace

TEST(RasterClip, KeepsInsideAndSetsOutsideToNodata) {
    TempFolder d;
    ASSERT_TRUE(make_raster(d.file("in.tif"), ortho()));
    // a triangle from x 10..30 m, y 10..40 m above the raster's bottom
    ShpRecord tri;
    tri.parts = {{{500010, 3000010}, {500020, 3000040}, {500030, 3000010}, {500010, 3000010}}};
    Clip c = clip(d.file("in.tif"), d.file("out.tif"), {tri}, d.file("tri"));
    ASSERT_TRUE(c.ok) << c.msg;
    EXPECT_EQ(c.msg, "正射裁剪完成（面外已置无效值）");
    int w = 0, h = 0;
    auto band = read_band(d.file("out.tif"), 2, &w, &h);
    // The triangle is 20 m / 0.5 = 40 pixels wide, but the pixel that begins at its right edge x =
    // 500030 is taken too: source columns 20 to 60 make 41. Rows 20 to 80 make 61 in the same way.
    EXPECT_EQ(w, 41);
    EXPECT_EQ(h, 61);
    double gt[6];
    ASSERT_TRUE(raster_geotransform(d.file("out.tif"), gt));
    // The window starts on a source pixel border, column 20 and row 20, so the pixels are copied
    // without resampling and the origin can be compared exactly.
    EXPECT_DOUBLE_EQ(gt[0], 500010);
    EXPECT_DOUBLE_EQ(gt[3], 3000040);
    lq::Ring ring = {{500010, 3000010}, {500020, 3000040}, {500030, 3000010}};
    for (int r = 0; r < h; ++r)
        for (int col = 0; col < w; ++col) {
            // The centre of the pixel decides whether it is inside, hence the half pixel.
            double x = gt[0] + (col + 0.5) * 0.5, y = gt[3] - (r + 0.5) * 0.5;
            bool inside = lq::point_in_any_ring({ring}, x, y);
            if (edge_distance(ring, x, y) < 1e-6) continue;
            // Band 2 was read, so a kept pixel holds 11 and a cleared one 0.
            ASSERT_EQ(band[size_t(r) * w + col], inside ? 11 : 0) << col << "," << r;
        }
    double nd;
    EXPECT_TRUE(band_nodata(d.file("out.tif"), 1, nd));
    EXPECT_EQ(nd, 0);
    EXPECT_TRUE(no_temp_files(d.path()));
}

TEST(RasterClip, HolesAreOutsideAndOverlappingFeaturesAreUnited) {
    TempFolder d;
    ASSERT_TRUE(make_raster(d.file("in.tif"), ortho(1)));
    ShpRecord holed;
    auto hole = rect_ring(500004, 3000004, 500006, 3000006);
    // The hole is the same kind of rectangle with its points reversed, so it winds against the
    // outer ring.
    holed.parts = {rect_ring(500000, 3000000, 500010, 3000010), {hole.rbegin(), hole.rend()}};
    ShpRecord a, b;
    a.parts = {rect_ring(500020, 3000000, 500030, 3000010)};
    // Overlaps the polygon before it from x 500025 to 500030. Treating the rings as even-odd over
    // both features would wrongly clear that strip.
    b.parts = {rect_ring(500025, 3000000, 500035, 3000010)};
    Clip c = clip(d.file("in.tif"), d.file("out.tif"), {holed, a, b}, d.file("p"));
    ASSERT_TRUE(c.ok) << c.msg;
    int w, h;
    auto v = read_band(d.file("out.tif"), 1, &w, &h);
    double gt[6];
    raster_geotransform(d.file("out.tif"), gt);
    auto at = [&](double x, double y) {
        // Positions are counted from the output's own origin, since the output may start elsewhere
        // than the raster. For x 2.2 m from the origin, 2.2 / 0.5 = 4.4 gives column 4; the odd
        // 0.2 keeps the points off pixel borders.
        int col = int((x - gt[0]) / 0.5), row = int((gt[3] - y) / 0.5);
        return v[size_t(row) * w + col];
    };
    EXPECT_EQ(at(500002.2, 3000002.2), 10);  // in the outer ring
    EXPECT_EQ(at(500005.2, 3000005.2), 0);   // in its hole
    EXPECT_EQ(at(500027.2, 3000005.2), 10);  // where two features overlap
    EXPECT_EQ(at(500015.2, 3000005.2), 0);   // between features
}

TEST(RasterClip, ZonePrefixedPolygonsMatchThePlainOnes) {
    TempFolder d;
    ASSERT_TRUE(make_raster(d.file("in.tif"), ortho(1)));
    ShpRecord plain, prefixed;
    plain.parts = {rect_ring(500010, 3000010, 500020, 3000030)};
    // The same rectangle with 38 * 1000000 added to its eastings. Unless the prefix is taken off,
    // it lies far outside the raster.
    prefixed.parts = {rect_ring(38500010, 3000010, 38500020, 3000030)};
    ASSERT_TRUE(clip(d.file("in.tif"), d.file("a.tif"), {plain}, d.file("a")).ok);
    ASSERT_TRUE(clip(d.file("in.tif"), d.file("b.tif"), {prefixed}, d.file("b")).ok);
    EXPECT_EQ(read_band(d.file("a.tif"), 1), read_band(d.file("b.tif"), 1));
}

TEST(RasterClip, KeepsSourceNodata) {
    TempFolder d;
    RasterSpec dem = ortho(1);
    dem.type = 6;  // Float32
    dem.has_nodata = true;
    dem.nodata = -9999;
    // Filling the outside with 0 would turn real heights into nodata, so the source's own -9999
    // has to be used.
    dem.value = [](int, int c, int) { return c < 30 ? -9999.0 : 0.0; };  // a real height of 0 too
    ASSERT_TRUE(make_raster(d.file("dem.tif"), dem));
    ShpRecord tri;
    tri.parts = {{{500010, 3000010}, {500020, 3000040}, {500030, 3000010}, {500010, 3000010}}};
    ASSERT_TRUE(clip(d.file("dem.tif"), d.file("out.tif"), {tri}, d.file("t")).ok);
    double nd = 0;
    ASSERT_TRUE(band_nodata(d.file("out.tif"), 1, nd));
    EXPECT_EQ(nd, -9999);
    int w, h;
    auto v = read_band(d.file("out.tif"), 1, &w, &h);
    EXPECT_EQ(v[0], -9999);                            // outside the triangle
    // Row 59 and column 20 of the 41 x 61 window are source row 79 and column 40. The centre lies
    // 0.25 m above the base of the triangle, and column 40 is past the 30 columns of -9999.
    EXPECT_EQ(v[size_t(h - 2) * w + w / 2], 0);        // inside: the real 0 stays valid
}

// The output can declare only one nodata value: a source whose bands differ
// must not leave a band filled with a value the file does not call nodata.
TEST(RasterClip, BandsWithDifferentNodataShareTheDeclaredOne) {
    TempFolder d;
    ASSERT_TRUE(make_raster(d.file("two.tif"), ortho(2)));
    // A VRT is plain XML, so the nodata of a single band can be edited in as text.
    ASSERT_EQ(lq::run_process({"/usr/bin/gdal_translate", "-q", "-of", "VRT", d.file("two.tif"), d.file("two.vrt")}), 0);
    std::stringstream ss;
    ss << std::ifstream(d.file("two.vrt")).rdbuf();
    std::string vrt = ss.str();
    // Finds the end of band 2's opening tag, so that the new element becomes the first child of
    // that band.
    auto at = vrt.find('>', vrt.find("band=\"2\"")) + 1;
    vrt.insert(at, "<NoDataValue>5</NoDataValue>");  // band 1 declares none
    // The temporary stream is closed at the end of this statement, so the edited text is on disk
    // before the tool opens it.
    std::ofstream(d.file("two.vrt")) << vrt;
    ShpRecord tri;
    tri.parts = {{{500010, 3000010}, {500020, 3000040}, {500030, 3000010}, {500010, 3000010}}};
    ASSERT_TRUE(clip(d.file("two.vrt"), d.file("out.tif"), {tri}, d.file("t")).ok);
    for (int b = 1; b <= 2; ++b) {
        double nd = -1;
        ASSERT_TRUE(band_nodata(d.file("out.tif"), b, nd)) << b;
        EXPECT_EQ(nd, 5) << b;
        auto v = read_band(d.file("out.tif"), b);
        ASSERT_FALSE(v.empty());
        // The first pixel is the top left corner of the window. The apex of the triangle is in the
        // middle of the top edge, so this corner is outside.
        EXPECT_EQ(v[0], nd) << "band " << b << ": outside pixel";
    }
}

// A nodata value the output type cannot hold is not written as some other
// number: the outside pixels and the declared nodata must still agree.
TEST(RasterClip, ANodataBeyondTheTypeStillMatchesTheFilledPixels) {
    TempFolder d;
    // The raster has the same extent and pixel size as ortho(). Its pixels are all 7, so none of
    // them equals the nodata value before the clip.
    ASSERT_EQ(lq::run_process({"/usr/bin/gdal_create", "-q", "-of", "GTiff", "-outsize", "200", "100", "-ot", "UInt64",
                               "-burn", "7", "-a_nodata", "18446744073709551615", "-a_srs", "EPSG:4547",
                               "-a_ullr", "500000", "3000050", "500100", "3000000", d.file("u64.tif")}),
              0);
    ShpRecord tri;
    tri.parts = {{{500010, 3000010}, {500020, 3000040}, {500030, 3000010}, {500010, 3000010}}};
    ASSERT_TRUE(clip(d.file("u64.tif"), d.file("out.tif"), {tri}, d.file("t")).ok);
    double nd = -1;
    ASSERT_TRUE(band_nodata(d.file("out.tif"), 1, nd));
    auto v = read_band(d.file("out.tif"), 1);
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(v[0], nd);  // outside the triangle

    // the window clip copies the pixels and so must copy the value exactly
    std::string msg;
    ASSERT_TRUE(lq::clip_raster_window(d.file("u64.tif"), d.file("win.tif"), 10, 10, 50, 40, msg, nullptr, nullptr)) << msg;
    ASSERT_TRUE(band_nodata(d.file("win.tif"), 1, nd));
    // 2^64 - 1 does not fit the 53-bit mantissa of a double. The literal rounds to 2^64, and so
    // does the stored value when it is read as a double, which makes an exact comparison possible.
    EXPECT_EQ(nd, 18446744073709551615.0);
}

TEST(RasterClip, RotatedRasterKeepsThePolygonWhole) {
    TempFolder d;
    RasterSpec s = ortho(1);
    // With both off-diagonal terms set, a column depends on y as well as x, so two opposite
    // corners of the polygon's bounding box no longer give its pixel window.
    s.gt[2] = 0.1;  // row rotation
    s.gt[4] = 0.05;
    ASSERT_TRUE(make_raster(d.file("rot.tif"), s));
    std::vector<lq::Ring> rings = {{{500020, 3000020}, {500060, 3000025}, {500040, 3000045}, {500020, 3000020}}};
    std::string msg;
    ASSERT_TRUE(lq::clip_raster_polygon(d.file("rot.tif"), d.file("out.tif"), rings, msg, nullptr, nullptr)) << msg;
    int w, h;
    auto v = read_band(d.file("out.tif"), 1, &w, &h);
    double gt[6];
    raster_geotransform(d.file("out.tif"), gt);
    size_t inside = 0;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            // The full affine formula is needed here; the shorter one in the north-up test would
            // place the centres wrongly.
            double px = gt[0] + (c + 0.5) * gt[1] + (r + 0.5) * gt[2];
            double py = gt[3] + (c + 0.5) * gt[4] + (r + 0.5) * gt[5];
            bool in = lq::point_in_any_ring(rings, px, py);
            inside += in;
            if (edge_distance(rings[0], px, py) < 1e-6) continue;
            if (v[size_t(r) * w + c] != (in ? 10 : 0)) {
                // Stops at the first wrong pixel, since a shifted result would otherwise report
                // thousands.
                ADD_FAILURE() << "pixel " << c << "," << r;
                return;
            }
        }
    // The loop sees just the pixels that were written, so a window that cut off part of the
    // polygon could pass it. The triangle covers 450 m2 and a pixel 0.255 m2, which makes about
    // 1765 pixels for the whole polygon.
    EXPECT_GT(inside, 1000u);
}

TEST(RasterClip, FailuresLeaveNoOutputAndKeepAnExistingOne) {
    TempFolder d;
    ASSERT_TRUE(make_raster(d.file("in.tif"), ortho(1)));
    // This file stands in the output path of the failing runs below, and its text shows at the end
    // whether one of them touched it.
    std::ofstream(d.file("old.tif")) << "precious";
    std::ofstream(d.file("text.tif")) << "not a raster";
    RasterSpec nogt = ortho(1);
    nogt.with_gt = false;
    ASSERT_TRUE(make_raster(d.file("nogt.tif"), nogt));

    ShpRecord far, lonlat, inside;
    far.parts = {rect_ring(600000, 3100000, 600010, 3100010)};
    lonlat.parts = {rect_ring(116.1, 39.1, 116.2, 39.2)};
    inside.parts = {rect_ring(500010, 3000010, 500020, 3000020)};
    // Shape type 3 is a polyline. The file is readable but holds no polygon to clip with.
    ShpRecord line{3, {{{500010, 3000010}, {500020, 3000020}}}};

    Clip c = clip(d.file("in.tif"), d.file("old.tif"), {far}, d.file("far"));
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.msg,
              "裁剪面不在影像范围内。\n影像范围：X 500000.0 ~ 500100.0  Y 3000000.0 ~ 3000050.0\n"
              "裁剪面范围：X 600000.0 ~ 600010.0  Y 3100000.0 ~ 3100010.0");
    c = clip(d.file("in.tif"), d.file("old.tif"), {lonlat}, d.file("ll"));
    EXPECT_NE(c.msg.find("\n提示：裁剪面像是经纬度坐标"), std::string::npos);
    c = clip(d.file("in.tif"), d.file("old.tif"), {line}, d.file("line"));
    EXPECT_EQ(c.msg, "读取裁剪面 SHP 失败");
    c = clip(d.file("text.tif"), d.file("old.tif"), {inside}, d.file("i"));
    // rfind with position 0 tests for a prefix: what follows the path in the message is left open.
    EXPECT_EQ(c.msg.rfind("无法打开影像：" + d.file("text.tif"), 0), 0u) << c.msg;
    c = clip(d.file("nogt.tif"), d.file("old.tif"), {inside}, d.file("i"));
    EXPECT_EQ(c.msg, "影像缺少地理信息：" + d.file("nogt.tif"));
    // The folder of the output is missing on purpose. It must be reported and not created, as the
    // last check of this test confirms.
    c = clip(d.file("in.tif"), d.file("nodir/out.tif"), {inside}, d.file("i"));
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.msg, "输出文件夹不存在：" + d.file("nodir"));

    // truncated .shp: no ring survives
    write_shapefile(d.file("cut"), {inside});
    // The file header takes 100 bytes and the record header 8, so 22 bytes of the record remain.
    // They end within its bounding box, before the first point.
    std::filesystem::resize_file(d.file("cut.shp"), 130);
    std::string msg;
    EXPECT_FALSE(lq::tool_ortho_clip(d.file("in.tif"), d.file("old.tif"), d.file("cut.shp"), msg, nullptr, nullptr));
    EXPECT_EQ(msg, "读取裁剪面 SHP 失败");

    std::ifstream old(d.file("old.tif"));
    std::string s;
    old >> s;
    EXPECT_EQ(s, "precious");
    EXPECT_TRUE(no_temp_files(d.path()));
    EXPECT_FALSE(lq::path_exists(d.file("nodir")));
}

TEST(RasterClip, WindowClipClampsAndCopiesNodata) {
    TempFolder d;
    RasterSpec s = ortho(2);
    s.has_nodata = true;
    s.nodata = 7;
    ASSERT_TRUE(make_raster(d.file("in.tif"), s));
    std::string msg;
    // The four numbers are the left, top, right and bottom pixel borders. Clamped to the 200 x 100
    // raster, -5..10 becomes 0..10 and -5..300 becomes 0..100.
    ASSERT_TRUE(lq::clip_raster_window(d.file("in.tif"), d.file("w.tif"), -5, -5, 10, 300, msg, nullptr, nullptr));
    int w, h;
    read_band(d.file("w.tif"), 2, &w, &h);
    EXPECT_EQ(w, 10);
    EXPECT_EQ(h, 100);
    double nd;
    EXPECT_TRUE(band_nodata(d.file("w.tif"), 2, nd));
    EXPECT_EQ(nd, 7);
    // The window starts at column 300 of a raster 200 wide, so nothing is left after clamping.
    EXPECT_FALSE(lq::clip_raster_window(d.file("in.tif"), d.file("e.tif"), 300, 0, 400, 10, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "裁剪窗口为空");
    EXPECT_FALSE(lq::path_exists(d.file("e.tif")));
}

TEST(RasterClip, KeepsTheColourTable) {
    TempFolder d;
    ASSERT_TRUE(make_raster(d.file("in.tif"), ortho(1)));
    // The colour table is added by a VRT over in.tif. The source name is relative to the VRT, so
    // both files have to stay in the same folder.
    std::ofstream(d.file("pal.vrt"))
        << "<VRTDataset rasterXSize=\"200\" rasterYSize=\"100\"><SRS>EPSG:4547</SRS>"
           "<GeoTransform>500000,0.5,0,3000050,0,-0.5</GeoTransform>"
           "<VRTRasterBand dataType=\"Byte\" band=\"1\"><ColorInterp>Palette</ColorInterp><ColorTable>"
           "<Entry c1=\"0\" c2=\"0\" c3=\"0\" c4=\"255\"/><Entry c1=\"250\" c2=\"10\" c3=\"20\" c4=\"255\"/>"
           "</ColorTable><SimpleSource><SourceFilename relativeToVRT=\"1\">in.tif</SourceFilename>"
           "<SourceBand>1</SourceBand></SimpleSource></VRTRasterBand></VRTDataset>";
    ShpRecord sq;
    sq.parts = {rect_ring(500010, 3000010, 500020, 3000020)};
    ASSERT_TRUE(clip(d.file("pal.vrt"), d.file("out.tif"), {sq}, d.file("sq")).ok);
    std::string info = d.file("info.txt");
    // A shell is needed for the redirection. The paths are passed as $0 and $1 and quoted there,
    // so spaces in the folder name do no harm.
    lq::run_process({"/bin/sh", "-c", "gdalinfo \"$0\" > \"$1\"", d.file("out.tif"), info});
    std::stringstream ss;
    ss << std::ifstream(info).rdbuf();
    EXPECT_NE(ss.str().find("Color Table"), std::string::npos);
    // Entry 1 is looked up with its exact colours, because a table of default entries would also
    // satisfy the check above.
    EXPECT_NE(ss.str().find("1: 250,10,20,255"), std::string::npos);
}

TEST(RasterSplit, OnePolygonRecordGivesOneTile) {
    TempFolder d;
    ASSERT_TRUE(make_raster(d.file("in.tif"), ortho(1)));
    ShpRecord two_parts, holed;
    // Two separate parts in one record, followed by a record with a hole: four rings in total,
    // which have to give two tiles.
    two_parts.parts = {rect_ring(500002, 3000002, 500008, 3000008), rect_ring(500012, 3000002, 500018, 3000008)};
    auto hole = rect_ring(500034, 3000004, 500036, 3000006);
    holed.parts = {rect_ring(500030, 3000000, 500040, 3000010), {hole.rbegin(), hole.rend()}};
    write_shapefile(d.file("cut"), {two_parts, holed});
    std::string msg;
    ASSERT_TRUE(lq::tool_image_split(d.file("in.tif"), d.file("tiles"), 0, d.file("cut.shp").c_str(), 0, 0,
                                     msg, nullptr, nullptr)) << msg;
    size_t tiles = 0;
    // Counts the .tif files alone, so files of other kinds beside the tiles do not matter.
    for (auto& e : std::filesystem::directory_iterator(d.file("tiles"))) tiles += e.path().extension() == ".tif";
    EXPECT_EQ(tiles, 2u) << msg;
    int w, h;
    read_band(d.file("tiles/in_01.tif"), 1, &w, &h);
    // 16 m / 0.5 = 32 pixels, plus the one at the right edge. A tile made from the first part
    // alone would be 6 / 0.5 + 1 = 13 wide.
    EXPECT_EQ(w, 33);  // both parts of the first record: x 2..18 m
}
