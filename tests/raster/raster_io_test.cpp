// Writers of whole images and the window, level and palette readers.
#include "core/gdal/gdal_output.h"
#include "core/gdal/raster_dataset.h"
#include "core/platform/platform.h"
#include "tests/support/gdal_fixture.h"
#include "tests/support/raster_check.h"
#include "tests/support/temp_dir.h"
#include "tools/raster/raster_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

using namespace lqtest;
namespace fs = std::filesystem;

namespace {
// The result of open_raster is not looked at here, so a file that did not open shows up in the
// caller's next read or check.
lq::GdalDataset open_ds(const std::string& p) {
    lq::GdalDataset ds;
    lq::open_raster(ds, p);
    return ds;
}
// GDAL order: left edge, pixel width, row shear, top edge, column shear, pixel height. Pixel (c,
// r) has its top-left corner at x = 500000 + c, y = 3000000 - r.
const double kGt[6] = {500000, 1, 0, 3000000, 0, -1};
}  // namespace

TEST(RgbWriter, WritesPixelsAndAnInternalMask) {
    TempFolder t;
    int w = 300, h = 260;
    std::vector<uint8_t> rgb(size_t(w) * h * 3), mask(size_t(w) * h);
    for (size_t i = 0; i < mask.size(); ++i) {
        // Each band has its own pattern, so swapped bands show. The period of 251 does not divide
        // the width of 300, so neighbouring rows differ and a row slip shows too.
        rgb[i * 3] = uint8_t(i % 251), rgb[i * 3 + 1] = uint8_t(i % 7), rgb[i * 3 + 2] = 9;
        // The mask marks valid pixels with 1, not 255; the alpha check further down expects 255
        // for them, so any scaling is the library's job.
        mask[i] = (i % w) < 100 ? 0 : 1;
    }
    std::string msg;
    ASSERT_TRUE(lq::write_rgba_geotiff(t.file("a.tif"), w, h, rgb, kGt, "", msg, &mask)) << msg;
    // GDAL keeps an external mask in a ".msk" beside the image, so its absence means the mask went
    // into the TIFF.
    EXPECT_FALSE(fs::exists(t.file("a.tif.msk")));
    RasterFacts f;
    ASSERT_TRUE(raster_facts(t.file("a.tif"), f));
    EXPECT_EQ(f.bands, 3);
    EXPECT_TRUE(f.has_gt);
    EXPECT_TRUE(f.wkt.empty());
    auto b1 = read_band(t.file("a.tif"), 1);
    // Pixel 1234 is row 4, column 34 (4 * 300 + 34), with the value 230. Exact equality holds only
    // if band 1 is stored without loss.
    EXPECT_EQ(b1[1234], double(1234 % 251));
    lq::GdalDataset ds = open_ds(t.file("a.tif"));
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(lq::read_rgba_window(ds, 0, 0, w, h, rgba, 0, 0, 1, 2, 3));
    EXPECT_EQ(rgba[3], 0);                     // column 0 masked
    EXPECT_EQ(rgba[size_t(150) * 4 + 3], 255);  // column 150 valid
    // One byte short of w * h * 3 = 234000: the size check has to come before the file is created.
    rgb.pop_back();
    EXPECT_FALSE(lq::write_rgba_geotiff(t.file("b.tif"), w, h, rgb, kGt, "", msg));
    EXPECT_EQ(msg, "RGB 像素数据尺寸不匹配");
    EXPECT_FALSE(fs::exists(t.file("b.tif")));
    // The RGB buffer is made whole again, which leaves the mask as the only buffer of the wrong
    // size.
    rgb.push_back(0);
    mask.pop_back();
    EXPECT_FALSE(lq::write_rgba_geotiff(t.file("c.tif"), w, h, rgb, kGt, "", msg, &mask));
    EXPECT_EQ(msg, "mask 尺寸不匹配");
    EXPECT_FALSE(fs::exists(t.file("c.tif")));
}

TEST(DemWriter, KeepsNodataAndRefusesWrongSizes) {
    TempFolder t;
    std::vector<float> z = {1, 2, 3, -9999, 5, 6};
    std::string msg;
    ASSERT_TRUE(lq::write_dem_geotiff(t.file("d.tif"), 3, 2, z, kGt, "", -9999.f, msg)) << msg;
    double nd = 0;
    EXPECT_TRUE(band_nodata(t.file("d.tif"), 1, nd));
    EXPECT_EQ(nd, -9999);
    // Index 4 is row 1, column 1 of the 3 x 2 grid, just after the nodata cell and its neighbour's
    // row start.
    EXPECT_EQ(read_band(t.file("d.tif"), 1)[4], 5);
    // A 4 x 2 grid needs 8 values and z holds 6.
    EXPECT_FALSE(lq::write_dem_geotiff(t.file("e.tif"), 4, 2, z, kGt, "", 0, msg));
    EXPECT_EQ(msg, "DEM 数据尺寸不匹配");
}

TEST(DefineProjection, InPlaceAndRefusedForReadOnlyFormats) {
    TempFolder t;
    RasterSpec s;
    s.epsg = 0;
    ASSERT_TRUE(make_raster(t.file("a.tif"), s));
    std::string msg;
    // The text carries no AUTHORITY code, so the match with 4326 has to come from the names and
    // numbers of the definition.
    std::string wkt = "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
                      "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]]";
    ASSERT_TRUE(lq::define_projection(t.file("a.tif"), wkt, msg)) << msg;
    EXPECT_TRUE(raster_crs_is(t.file("a.tif"), 4326));
    // GDAL's PNG driver opens files for reading only, which makes the copy a case where the update
    // open itself fails.
    ASSERT_TRUE(run_gdal_utility({"/usr/bin/gdal_translate", "-q", "-of", "PNG", t.file("a.tif"), t.file("a.png")}));
    EXPECT_FALSE(lq::define_projection(t.file("a.png"), wkt, msg));
    // The path and GDAL's reason tell the user what to do.
    EXPECT_EQ(msg, "打开影像失败（以更新模式）：" + t.file("a.png") +
                       "（GDAL：The PNG driver does not support update access to existing datasets.）");
}

TEST(WindowReaders, GreyAndClippedWindows) {
    TempFolder t;
    RasterSpec s;
    s.width = 100;
    s.height = 80;
    s.value = [](int, int c, int r) { return double((c + 2 * r) % 256); };
    ASSERT_TRUE(make_raster(t.file("g.tif"), s));
    lq::GdalDataset ds = open_ds(t.file("g.tif"));
    std::vector<uint8_t> rgb;
    // A negative start moves to 0 and the size is kept, so the result is 50 x 50 from the raster's
    // own corner, not 40 x 40 and not padded.
    ASSERT_TRUE(lq::read_rgb_window(ds, -10, -10, 50, 50, rgb));
    ASSERT_EQ(rgb.size(), 50u * 50 * 3);
    // Row 3, column 7 holds 7 + 2 * 3 = 13. The first and third components are both checked
    // because the one grey band is repeated into the colours.
    EXPECT_EQ(rgb[(size_t(3) * 50 + 7) * 3 + 0], 7 + 6);
    EXPECT_EQ(rgb[(size_t(3) * 50 + 7) * 3 + 2], 7 + 6);
    EXPECT_FALSE(lq::read_rgb_window(ds, 200, 0, 10, 10, rgb));
    std::vector<float> fl;
    double nd = 1;
    // Past the far edge the size does shrink: from column 90 and row 70 only 10 x 10 pixels of the
    // 100 x 80 raster are left.
    ASSERT_TRUE(lq::read_float_window(ds, 90, 70, 50, 50, fl, 0, 0, 0, &nd));
    EXPECT_EQ(fl.size(), 100u);
    std::vector<double> dv;
    // A window of zero width and height is accepted, and the output size of 50 x 40 decides the
    // count of 2000.
    ASSERT_TRUE(lq::read_band_window(ds, 1, 0, 0, 0, 0, dv, 50, 40, &nd));
    EXPECT_EQ(dv.size(), 2000u);
    // A band without nodata is reported as NaN, since any ordinary number could be a real nodata
    // value.
    EXPECT_TRUE(std::isnan(nd));
    // The answers are GDAL type codes: 1 is GDT_Byte, and 0 (GDT_Unknown) stands for a band the
    // raster does not have.
    EXPECT_EQ(lq::band_data_type(ds, 0), 1);
    EXPECT_EQ(lq::band_data_type(ds, 5), 0);
}

TEST(WindowReaders, AlphaFromNodataOrFourthBand) {
    TempFolder t;
    RasterSpec s;
    s.width = 4;
    s.height = 1;
    s.bands = 3;
    // Column 0 is black, column 1 white and the rest grey, alike in all three bands, so one row
    // tries each rule for transparency.
    s.value = [](int, int c, int) { return c == 0 ? 0.0 : (c == 1 ? 255.0 : 60.0); };
    ASSERT_TRUE(make_raster(t.file("plain.tif"), s));
    s.has_nodata = true;
    s.nodata = 255;
    ASSERT_TRUE(make_raster(t.file("white.tif"), s));
    RasterSpec a = s;
    // The copy inherits nodata 255 from the white case; it is cleared so that the fourth band
    // alone decides the alpha.
    a.has_nodata = false;
    a.bands = 4;
    // The colour bands are all black, which without a fourth band would mean transparent. Only
    // column 2 has alpha 0, so the band has to win over the black rule.
    a.value = [](int b, int c, int) { return b == 3 ? (c == 2 ? 0.0 : 255.0) : 0.0; };
    ASSERT_TRUE(make_raster(t.file("rgba.tif"), a));
    struct Case { std::string path; std::vector<int> alpha; };
    // Without nodata black is transparent; with nodata 255 white is, and black becomes opaque.
    for (const Case& c : {Case{t.file("plain.tif"), {0, 255, 255, 255}},
                          Case{t.file("white.tif"), {255, 0, 255, 255}},
                          Case{t.file("rgba.tif"), {255, 255, 0, 255}}}) {
        lq::GdalDataset ds = open_ds(c.path);
        std::vector<uint8_t> rgba;
        ASSERT_TRUE(lq::read_rgba_window(ds, 0, 0, 4, 1, rgba, 0, 0, 1, 2, 3));
        for (int i = 0; i < 4; ++i) EXPECT_EQ(rgba[i * 4 + 3], c.alpha[i]) << c.path << " pixel " << i;
    }
}

TEST(LevelReaders, OverviewChoiceAndPalette) {
    TempFolder t;
    RasterSpec s;
    s.width = 4000;
    s.height = 40;
    s.bands = 3;
    ASSERT_TRUE(make_raster(t.file("wide.tif"), s));
    // The levels are 2000, 1000 and 500 pixels wide.
    ASSERT_TRUE(run_gdal_utility({"/usr/bin/gdaladdo", "-q", t.file("wide.tif"), "2", "4", "8"}));
    lq::GdalDataset ds = open_ds(t.file("wide.tif"));
    std::vector<uint8_t> rgb;
    int w = 0, h = 0, lv = -1;
    // Levels count from 1 at the first reduction, so the 500-pixel one is level 3. The requested
    // width acts as a ceiling: for 1500 below, the 2000-pixel level is too wide and level 2, with
    // 1000, is taken.
    ASSERT_TRUE(lq::read_overview_rgb(ds, 1, 500, rgb, &w, &h, &lv));
    EXPECT_EQ(lv, 3);
    EXPECT_EQ(w, 500);
    EXPECT_EQ(rgb.size(), size_t(w) * h * 3);
    ASSERT_TRUE(lq::read_overview_rgb(ds, 1, 1500, rgb, &w, &h, &lv));
    EXPECT_EQ(lv, 2);
    std::vector<uint8_t> pal;
    int n = 0;
    EXPECT_FALSE(lq::read_palette(ds, pal, &n));
    EXPECT_TRUE(pal.empty());
    RasterSpec u;
    // UInt16 indices, because a Byte band could not address more than 256 colours.
    u.type = 2;
    ASSERT_TRUE(make_raster(t.file("u.tif"), u));
    // The temporary stream closes at the end of the statement, so the VRT is complete on disk
    // before it is opened.
    std::ofstream(t.file("pal.vrt")) << paletted_vrt(t.file("u.tif"), u.width, u.height, 300);
    lq::GdalDataset pds = open_ds(t.file("pal.vrt"));
    ASSERT_TRUE(lq::read_palette(pds, pal, &n));
    // The reader hands out at most 256 entries of four bytes each, hence 1024 bytes; byte 4 * 10 +
    // 1 is the green of entry 10.
    EXPECT_EQ(n, 256);
    EXPECT_EQ(pal.size(), 1024u);
    EXPECT_EQ(pal[4 * 10 + 1], 70);
    EXPECT_EQ(pal[4 * 10 + 3], 255);
}

// An ERDAS IMG above 2 GB keeps its pixels in a spill file whose name the
// .img records: written under a name of the run, that name would be the
// spill's for ever, and the next run would sweep it away as a leftover.
TEST(OutputFiles, AnImgSpillFileGetsTheTargetsName) {
    TempFolder t;
    auto& g = lq::gdal();
    ASSERT_TRUE(lq::load_gdal());
    const std::string target = t.file("big.img");
    {
        lq::RasterOutputFile out(target, true);
        // The option forces the spill file on a raster of 2048 bytes, so the case needs no 2 GB of
        // pixels.
        const char* spill[] = {"USE_SPILL=YES", nullptr};
        GDALDatasetH h = g.GDALCreate(g.GDALGetDriverByName("HFA"), out.path().c_str(), 64, 32, 1, GDT_Byte,
                                      const_cast<char**>(spill));
        ASSERT_NE(h, nullptr);
        std::vector<uint8_t> px(64 * 32, 77);
        ASSERT_EQ(g.GDALDatasetRasterIO(h, GF_Write, 0, 0, 64, 32, px.data(), 64, 32, GDT_Byte, 1, nullptr, 0,
                                        0, 0),
                  CE_None);
        // Closing comes before commit: GDAL may still hold pixels in its cache until the dataset
        // is closed.
        ASSERT_TRUE(lq::close_written_dataset(h));
        std::string msg;
        ASSERT_TRUE(out.commit(msg)) << msg;
    }
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(t.path())) names.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"big.ige", "big.img"}));
    // The sweep a later run would do. Reading the pixels afterwards proves that the .img names a
    // spill file that is still there.
    lq::remove_stale_temps_beside(target);
    std::vector<double> band = read_band(target, 1);
    ASSERT_EQ(band.size(), 64u * 32u);
    EXPECT_EQ(band[0], 77.0);
    // A run that fails leaves nothing of its own.
    {
        lq::RasterOutputFile out(t.file("gone.img"), true);
        GDALDatasetH h = g.GDALCreate(g.GDALGetDriverByName("HFA"), out.path().c_str(), 8, 8, 1, GDT_Byte, nullptr);
        ASSERT_NE(h, nullptr);
        // The dataset is closed but never committed, so the cleaning up is left to the end of the
        // block, where out is destroyed.
        lq::close_written_dataset(h, false);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(t.path()), fs::directory_iterator()), 2);
}

// A geodatabase that cannot be made says so in Chinese, naming the folder
// asked for and GDAL's reason.
TEST(OutputFiles, FileGeodatabaseFailureNamesThePath) {
    TempFolder t;
    std::string msg;
    ASSERT_TRUE(lq::create_file_gdb(t.file("new.gdb"), msg)) << msg;
    EXPECT_TRUE(fs::is_directory(t.file("new.gdb")));
    // The parent folder does not exist, which makes the creation fail.
    const std::string bad = t.file("gone") + "/x.gdb";
    EXPECT_FALSE(lq::create_file_gdb(bad, msg));
    // rfind with position 0 tests for a prefix; GDAL's own wording after it is left open.
    EXPECT_EQ(msg.rfind("无法创建文件地理数据库：" + bad + "（GDAL：", 0), 0u) << msg;
}
