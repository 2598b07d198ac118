// Every raster tool over the kinds of raster a survey produces: Byte RGB,
// UInt16, a Float32 DEM with nodata, a paletted image and a rotated one.
#include "core/gdal/raster_dataset.h"
#include "tests/support/gdal_fixture.h"
#include "tests/support/geo_run.h"
#include "tests/support/raster_check.h"
#include "tests/support/temp_dir.h"
#include "tools/runner/run_tool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace lqtest;
namespace fs = std::filesystem;

namespace {
// One row of the table of rasters. The type is a GDAL code: 1 is Byte, 2 UInt16 and 6 Float32.
struct Kind {
    const char* name;
    int bands, type;
    bool nodata, paletted, rotated;
};

// The order matters: the DEM mosaic test takes its kind by position, as kKinds[2].
const Kind kKinds[] = {
    {"rgb", 3, 1, false, false, false},  {"u16", 1, 2, false, false, false},
    {"dem", 1, 6, true, false, false},   {"pal", 1, 1, false, true, false},
    {"rot", 3, 1, false, false, true},
};

// Writes a 120 x 80 raster of the given kind to path. A paletted one takes a detour: plain indices
// go to idx.tif, a VRT puts a colour table over them, and gdal_translate turns both into one file.
// The names idx.tif and pal.vrt in the folder are therefore taken, and path has to be another.
bool make_kind(const Kind& k, const std::string& path, const TempFolder& t) {
    RasterSpec s;
    s.width = 120;
    s.height = 80;
    s.bands = k.bands;
    s.type = k.type;
    s.has_nodata = k.nodata;
    s.nodata = -9999;
    // Both shear terms are set, so code that reads only the origin and the pixel size gives wrong
    // positions for this kind.
    if (k.rotated) s.gt[2] = 0.2, s.gt[4] = 0.1;
    s.value = [k](int b, int c, int r) {
        // The first five columns of every row are nodata in the DEM.
        if (k.nodata && c < 5) return -9999.0;
        if (k.type == 6) return 100.5 + c * 0.25 + r;
        if (k.type == 2) return 1000.0 + c * 20 + r;
        // Stripes of ten columns run through the four entries: columns 0 to 9 are index 0 (red),
        // 10 to 19 index 1 (green), then blue and light grey, then red again.
        if (k.paletted) return double((c / 10) % 4);
        return double((c * 2 + r + b * 60) % 250);
    };
    if (!k.paletted) return make_raster(path, s);
    std::string idx = t.file("idx.tif");
    if (!make_raster(idx, s)) return false;
    std::ofstream(t.file("pal.vrt"))
        << "<VRTDataset rasterXSize=\"120\" rasterYSize=\"80\"><SRS>EPSG:4547</SRS>"
           "<GeoTransform>500000,1,0,3000000,0,-1</GeoTransform>"
           "<VRTRasterBand dataType=\"Byte\" band=\"1\"><ColorInterp>Palette</ColorInterp><ColorTable>"
           "<Entry c1=\"255\" c2=\"0\" c3=\"0\" c4=\"255\"/><Entry c1=\"0\" c2=\"255\" c3=\"0\" c4=\"255\"/>"
           "<Entry c1=\"0\" c2=\"0\" c3=\"255\" c4=\"255\"/><Entry c1=\"250\" c2=\"250\" c3=\"250\" c4=\"255\"/>"
           "</ColorTable><SimpleSource><SourceFilename relativeToVRT=\"0\">"
        << idx << "</SourceFilename><SourceBand>1</SourceBand></SimpleSource></VRTRasterBand></VRTDataset>";
    return run_gdal_utility({"/usr/bin/gdal_translate", "-q", t.file("pal.vrt"), path});
}

// Calls a tool as the application's runner does, with numbers in a fixed array and text in aux.
// Values not given are 0, and v may hold at most six.
bool run(int id, const std::string& in, const std::string& out, std::vector<double> v,
         const std::string& aux, std::string& msg) {
    double vals[6] = {0, 0, 0, 0, 0, 0};
    for (size_t i = 0; i < v.size(); ++i) vals[i] = v[i];
    // Cleared so that the text of an earlier tool cannot satisfy a check on this one.
    msg.clear();
    return lq::run_tool(id, in.c_str(), out.c_str(), vals, &aux, &msg);
}
}  // namespace

TEST(RasterKinds, EveryToolKeepsWhatTheRasterIs) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        // A folder per kind lets every round use the same file names.
        TempFolder t;
        std::string src = t.file("src.tif"), msg;
        ASSERT_TRUE(make_kind(k, src, t));
        RasterFacts in;
        ASSERT_TRUE(raster_facts(src, in));
        // The source itself is checked first; if its colour table were lost on the way, the later
        // palette checks would mean nothing.
        bool has_palette = gdalinfo_text(src).find("Color Table") != std::string::npos;
        ASSERT_EQ(has_palette, k.paletted);

        // Tool 1: half resolution, same bands, type and system.
        ASSERT_TRUE(run(1, src, t.file("res.tif"), {2}, "", msg)) << msg;
        RasterFacts f;
        ASSERT_TRUE(raster_facts(t.file("res.tif"), f));
        // A rotated pixel is longer on the ground than its gt[1] and gt[5]
        // (1.005 m and 1.020 m here): it takes more 2 m pixels.
        EXPECT_EQ(f.width, 60);
        // For the rotated kind a row step is sqrt(0.2 * 0.2 + 1) = 1.020 m, so 80 rows are 81.6 m
        // and give 40.8, rounded to 41. Across, 120 * 1.005 / 2 = 60.3 stays at 60.
        EXPECT_EQ(f.height, k.rotated ? 41 : 40);
        EXPECT_EQ(f.bands, in.bands);
        EXPECT_EQ(f.type, in.type);
        EXPECT_TRUE(raster_crs_is(t.file("res.tif"), 4547));
        std::string info = gdalinfo_text(t.file("res.tif"));
        EXPECT_EQ(info.find("Color Table") != std::string::npos, k.paletted);
        EXPECT_EQ(info.find("NoData Value=-9999") != std::string::npos, k.nodata);

        // Tool 2: band 1 alone.
        ASSERT_TRUE(run(2, src, t.file("b1.tif"), {}, "1", msg)) << msg;
        ASSERT_TRUE(raster_facts(t.file("b1.tif"), f));
        EXPECT_EQ(f.bands, 1);
        EXPECT_EQ(f.type, in.type);

        // Tool 4 with itself as the only input is refused.
        EXPECT_FALSE(run(4, src, t.file("m.tif"), {}, "", msg));
        EXPECT_EQ(msg, "请至少选择两个影像");

        // Tool 5: five levels inside the file.
        fs::copy_file(src, t.file("pyr.tif"));
        ASSERT_TRUE(run(5, t.file("pyr.tif"), "", {}, "", msg)) << msg;
        EXPECT_EQ(msg, "金字塔构建完成（共 5 级，已写入影像，无需外部文件）");

        // Tool 13: ERDAS IMG with the same content.
        ASSERT_TRUE(run(13, src, t.file("conv.tif"), {1}, "", msg)) << msg;
        ASSERT_TRUE(raster_facts(t.file("conv.img"), f));
        EXPECT_EQ(f.bands, in.bands);
        EXPECT_EQ(f.type, in.type);
        EXPECT_EQ(band_mismatch(src, t.file("conv.img"), 1), 0.0);

        // Tool 23: an 8-bit GeoTIFF; a palette comes out as its colours.
        fs::create_directories(t.file("cad"));
        // The output here is a folder, and the file in it takes the source's name.
        ASSERT_TRUE(run(23, src, t.file("cad"), {0, 0}, "", msg)) << msg;
        ASSERT_TRUE(raster_facts(t.file("cad/src.tif"), f));
        EXPECT_EQ(f.type, 1);
        EXPECT_EQ(f.bands, k.paletted ? 3 : std::min(in.bands, 3));
        // The row shear has to survive the export; it is 0 for all kinds but the rotated one.
        EXPECT_EQ(f.gt[2], in.gt[2]);
        if (k.paletted) {
            auto red = read_band(t.file("cad/src.tif"), 1);
            // Row 0, column 5 lies in the first stripe and column 15 in the second. Entry 1 is
            // pure green, so its red is 0; the tolerance of 8 allows the export to shift colours
            // slightly.
            EXPECT_NEAR(red[5], 255, 8);    // index 0: red
            EXPECT_NEAR(red[15], 0, 8);     // index 1: green
        }

        // Tool 22: 8-bit sources only.
        bool ok22 = run(22, src, t.file("w.tif"), {0, 4546}, "", msg);
        EXPECT_EQ(ok22, in.type == 1) << msg;
        if (ok22 && k.paletted) {
            ASSERT_TRUE(raster_facts(t.file("w.tif"), f));
            EXPECT_EQ(f.bands, 3);
        }
    }
}

TEST(RasterKinds, MosaicOfADemKeepsItsNodata) {
    TempFolder t;
    const Kind& k = kKinds[2];
    ASSERT_TRUE(make_kind(k, t.file("a.tif"), t));
    RasterSpec s;
    s.width = 120;
    s.height = 80;
    s.type = 6;
    s.has_nodata = true;
    s.nodata = -9999;
    s.gt[0] = 500000 - 60;   // overlaps a's left part, which is nodata in a
    // b holds 7 in its left half and nodata from column 60 on, which is exactly the part lying
    // over a.
    s.value = [](int, int c, int) { return c >= 60 ? -9999.0 : 7.0; };
    ASSERT_TRUE(make_raster(t.file("b.tif"), s));
    std::string msg;
    ASSERT_TRUE(run(4, t.file("a.tif"), t.file("m.tif"), {}, t.file("b.tif"), msg)) << msg;
    int w = 0, h = 0;
    auto v = read_band(t.file("m.tif"), 1, &w, &h);
    // b spans x from 499940 to 500060 and a from 500000 to 500120: 180 m together at 1 m a pixel.
    ASSERT_EQ(w, 180);
    double nd = 0;
    ASSERT_TRUE(band_nodata(t.file("m.tif"), 1, nd));
    EXPECT_EQ(nd, -9999);
    EXPECT_EQ(v[0], 7.0);           // b alone
    // Column 70 of the mosaic is column 10 of a, with 100.5 + 2.5 = 103. The same place is column
    // 70 of b, where b has nodata.
    EXPECT_EQ(v[60 + 10], 100.5 + 10 * 0.25);  // b's nodata does not cover a
}

// The tools that cut or outline by pixel windows, over every kind with a
// dark frame around columns 10..89 and rows 5..74: the window's corner goes
// through the whole affine and the raster stays what it was.
TEST(RasterKinds, SplitBorderAndExtentFollowTheAffineAndKeepTheKind) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        TempFolder t;
        RasterSpec s;
        s.width = 100;
        s.height = 80;
        s.bands = k.bands;
        s.type = k.type;
        s.has_nodata = k.nodata;
        s.nodata = -9999;
        if (k.rotated) s.gt[2] = 0.2, s.gt[4] = 0.1;
        s.value = [k](int b, int c, int r) {
            bool inside = c >= 10 && c <= 89 && r >= 5 && r <= 74;
            // The frame is nodata where the kind has it and 0 elsewhere; for the paletted kind 0
            // is the black entry.
            if (!inside) return k.nodata ? -9999.0 : 0.0;
            // Entry 0 is kept out of the imaged area. The colour table below starts with black for
            // this reason, unlike the one in make_kind.
            if (k.paletted) return 1.0 + (c / 10) % 3;   // red, green, blue entries
            return k.type == 1 ? 100.0 + b : 1000.0 + c;
        };
        std::string src = t.file("src.tif"), msg;
        if (k.paletted) {
            std::string idx = t.file("idx.tif");
            ASSERT_TRUE(make_raster(idx, s));
            std::ofstream(t.file("pal.vrt"))
                << "<VRTDataset rasterXSize=\"100\" rasterYSize=\"80\"><SRS>EPSG:4547</SRS>"
                   "<GeoTransform>500000,1,0,3000000,0,-1</GeoTransform>"
                   "<VRTRasterBand dataType=\"Byte\" band=\"1\"><ColorInterp>Palette</ColorInterp><ColorTable>"
                   "<Entry c1=\"0\" c2=\"0\" c3=\"0\" c4=\"255\"/><Entry c1=\"255\" c2=\"0\" c3=\"0\" c4=\"255\"/>"
                   "<Entry c1=\"0\" c2=\"255\" c3=\"0\" c4=\"255\"/><Entry c1=\"0\" c2=\"0\" c3=\"255\" c4=\"255\"/>"
                   "</ColorTable><SimpleSource><SourceFilename relativeToVRT=\"0\">"
                << idx << "</SourceFilename><SourceBand>1</SourceBand></SimpleSource></VRTRasterBand></VRTDataset>";
            ASSERT_TRUE(run_gdal_utility({"/usr/bin/gdal_translate", "-q", t.file("pal.vrt"), src}));
        } else {
            ASSERT_TRUE(make_raster(src, s));
        }
        RasterFacts in;
        ASSERT_TRUE(raster_facts(src, in));
        // Map position of a pixel corner through all six terms. In the rotated kind (10, 5) gives
        // x = 500000 + 10 + 1 = 500011 and y = 3000000 + 1 - 5 = 2999996.
        auto at = [&](double c, double r) {
            return std::make_pair(in.gt[0] + c * in.gt[1] + r * in.gt[2], in.gt[3] + c * in.gt[4] + r * in.gt[5]);
        };
        // Checks that a cut raster of w x h pixels starts at source pixel (c0, r0) and is
        // otherwise of the source's kind. A failed ASSERT leaves only this lambda, and the test
        // carries on with the next tool.
        auto same_kind = [&](const std::string& p, int w, int h, double c0, double r0) {
            RasterFacts f;
            ASSERT_TRUE(raster_facts(p, f)) << p;
            EXPECT_EQ(f.width, w);
            EXPECT_EQ(f.height, h);
            EXPECT_EQ(f.bands, in.bands);
            EXPECT_EQ(f.type, in.type);
            EXPECT_NEAR(f.gt[0], at(c0, r0).first, 1e-6);
            EXPECT_NEAR(f.gt[3], at(c0, r0).second, 1e-6);
            // Cutting moves the origin alone; pixel size and shear are copied as they are.
            for (int i : {1, 2, 4, 5}) EXPECT_DOUBLE_EQ(f.gt[i], in.gt[i]);
            EXPECT_TRUE(raster_crs_is(p, 4547));
            std::string info = gdalinfo_text(p);
            EXPECT_EQ(info.find("Color Table") != std::string::npos, k.paletted);
            EXPECT_EQ(info.find("NoData Value=-9999") != std::string::npos, k.nodata);
        };

        // Tool 20: cropped to the imaged area.
        ASSERT_TRUE(run(20, src, t.file("crop.tif"), {0, 0}, "", msg)) << msg;
        EXPECT_EQ(msg, "去边完成：裁剪至有效范围");
        // Columns 10 to 89 are 80 pixels and rows 5 to 74 are 70.
        same_kind(t.file("crop.tif"), 80, 70, 10, 5);

        // Tool 3: a 2 x 2 grid; the last tile starts at pixel (50, 40).
        ASSERT_TRUE(run(3, src, t.file("tiles"), {1, 0, 2, 2}, "", msg)) << msg;
        EXPECT_EQ(msg, "影像分割完成: 共生成 4 块（输出目录 " + t.file("tiles") + "）");
        same_kind(t.file("tiles/src_04.tif"), 50, 40, 50, 40);

        // Tool 21: the imaged area's outline in map coordinates.
        ASSERT_TRUE(run(21, src, t.file("ext.shp"), {1, 0}, "", msg)) << msg;
        EXPECT_EQ(msg, "边界提取完成：有效范围外接矩形");
        std::string ogr = geo_run_capture({"/usr/bin/ogrinfo", "-al", "-q", t.file("ext.shp")});
        char ring[256];
        // The outline runs along the outer edges of the pixels, so the far corner is column 90 and
        // row 75, one past the last imaged pixel.
        auto p0 = at(10, 5), p1 = at(90, 5), p2 = at(90, 75), p3 = at(10, 75);
        // The whole ring is compared as text: 15 significant digits, starting at the top-left
        // corner, going over the top-right one and closing on the first point.
        std::snprintf(ring, sizeof ring, "POLYGON ((%.15g %.15g,%.15g %.15g,%.15g %.15g,%.15g %.15g,%.15g %.15g))",
                      p0.first, p0.second, p1.first, p1.second, p2.first, p2.second, p3.first, p3.second,
                      p0.first, p0.second);
        EXPECT_NE(ogr.find(ring), std::string::npos) << ogr << "\nwanted " << ring;
    }
}
