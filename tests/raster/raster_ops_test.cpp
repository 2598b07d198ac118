// The GDAL-level raster operations against GDAL's own utilities.
#include "core/crs/osr_ops.h"
#include "core/gdal/raster_dataset.h"
#include "core/platform/platform.h"
#include "tests/support/gdal_fixture.h"
#include "tests/support/raster_check.h"
#include "tests/raster/tool_run.h"
#include "tests/support/temp_dir.h"
#include "tools/raster/raster_convert.h"
#include "tools/raster/raster_export8.h"
#include "tools/raster/raster_io.h"
#include "tools/raster/raster_mosaic.h"
#include "tools/raster/raster_pyramids.h"
#include "tools/raster/raster_resample.h"
#include "tools/raster/raster_transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

using namespace lqtest;
namespace fs = std::filesystem;

namespace {
// A three-band Byte raster whose values change along columns, rows and bands, so a shift or a band
// swap alters them. The modulus keeps them from 0 to 250.
RasterSpec rgb_spec(int w, int h) {
    RasterSpec s;
    s.width = w;
    s.height = h;
    s.bands = 3;
    s.value = [](int b, int c, int r) { return double((c * 7 + r * 13 + b * 50) % 251); };
    return s;
}
}  // namespace

TEST(Resample, MatchesGdalTranslateNearest) {
    TempFolder t;
    RasterSpec s = rgb_spec(301, 203);
    s.gt[1] = 0.5;
    s.gt[5] = -0.5;
    ASSERT_TRUE(make_raster(t.file("src.tif"), s));
    struct Case { double size; int w, h; };
    // The source covers 150.5 x 101.5 m. At 1 m that rounds up to 151 x 102, at 0.25 m it is
    // exactly 602 x 406, and at 0.7 m exactly 215 x 145.
    for (Case c : {Case{1.0, 151, 102}, Case{0.25, 602, 406}, Case{0.7, 215, 145}}) {
        std::string msg, out = t.file("out.tif"), ref = t.file("ref.tif");
        ASSERT_TRUE(lq::resample_raster(t.file("src.tif"), out, c.size, msg, nullptr, nullptr)) << msg;
        // Success leaves the message empty.
        EXPECT_TRUE(msg.empty());
        RasterFacts f;
        ASSERT_TRUE(raster_facts(out, f));
        EXPECT_EQ(f.width, c.w);
        EXPECT_EQ(f.height, c.h);
        EXPECT_DOUBLE_EQ(f.gt[1], c.size);
        EXPECT_DOUBLE_EQ(f.gt[5], -c.size);
        EXPECT_EQ(raster_epsg(out), 4547);
        // GDAL's own nearest-neighbour resampling at the same pixel size is the reference.
        ASSERT_TRUE(run_gdal_utility({"/usr/bin/gdal_translate", "-q", "-r", "near", "-tr",
                                      std::to_string(c.size), std::to_string(c.size),
                                      t.file("src.tif"), ref}));
        // Exact equality is not asked for: going from 0.5 m to 1 m, the centre of an output pixel
        // falls on the border between two source pixels, where either one is nearest.
        for (int b = 1; b <= 3; ++b) EXPECT_LT(band_mismatch(out, ref, b), 0.002) << c.size;
    }
}

TEST(Resample, NonSquarePixelsKeepTheirGroundShape) {
    TempFolder t;
    RasterSpec s = rgb_spec(100, 100);
    s.gt[1] = 1.0;
    s.gt[5] = -2.0;
    ASSERT_TRUE(make_raster(t.file("src.tif"), s));
    std::string msg;
    // The one size given applies to both axes. The ground is 100 m wide and 200 m high, so 0.5 m
    // gives 200 x 400 and the pixels become square.
    ASSERT_TRUE(lq::resample_raster(t.file("src.tif"), t.file("o.tif"), 0.5, msg, nullptr, nullptr));
    RasterFacts f;
    ASSERT_TRUE(raster_facts(t.file("o.tif"), f));
    EXPECT_EQ(f.width, 200);
    EXPECT_EQ(f.height, 400);
}

TEST(Resample, RefusalsLeaveNoFile) {
    TempFolder t;
    RasterSpec s = rgb_spec(20, 10);
    ASSERT_TRUE(make_raster(t.file("src.tif"), s));
    // A pixel size of 0 would mean a division by zero when the output size is worked out, so it
    // needs a refusal of its own.
    s.gt[1] = 0;
    s.gt[5] = 0;
    ASSERT_TRUE(make_raster(t.file("flat.tif"), s));
    struct Case { std::string in; double size; std::string msg; };
    for (const Case& c : {Case{t.file("src.tif"), 0, "目标像元大小无效（须为大于 0 的数）"},
                          Case{t.file("missing.tif"), 1, "无法打开影像：" + t.file("missing.tif") + "（GDAL：No such file or directory）"},
                          Case{t.file("flat.tif"), 1, "影像缺少可用的地理变换（像元大小为 0）：" + t.file("flat.tif")},
                          Case{t.file("src.tif"), 1, "输出路径与输入相同，请另选输出位置"}}) {
        // The expected message picks the output: the case whose text begins with the word for
        // output writes onto its own source, the others write to o.tif.
        std::string msg, out = c.msg.find("输出") == 0 ? t.file("src.tif") : t.file("o.tif");
        EXPECT_FALSE(lq::resample_raster(c.in, out, c.size, msg, nullptr, nullptr));
        EXPECT_EQ(msg, c.msg);
        EXPECT_FALSE(fs::exists(t.file("o.tif")));
    }
    std::string msg;
    // 20 x 10 m at 1000 m a pixel rounds to 0 x 0; the size is held at one pixel at least, so this
    // succeeds.
    ASSERT_TRUE(lq::resample_raster(t.file("src.tif"), t.file("one.tif"), 1000, msg, nullptr, nullptr));
    RasterFacts f;
    ASSERT_TRUE(raster_facts(t.file("one.tif"), f));
    EXPECT_EQ(f.width, 1);
    EXPECT_EQ(f.height, 1);
}

TEST(ComposeBands, ReordersRepeatsAndRefusesMissingBands) {
    TempFolder t;
    RasterSpec s;
    s.bands = 4;
    // The value tells the band: b counts from 0 here, so band 1 holds 10 and band 4 holds 40.
    s.value = [](int b, int, int) { return double(10 * (b + 1)); };
    ASSERT_TRUE(make_raster(t.file("src.tif"), s));
    std::string msg;
    // Band numbers count from 1, may come in any order and may repeat. The output bands hold 30,
    // 20, 10 and 30.
    std::vector<int32_t> list = {3, 2, 1, 3};
    ASSERT_TRUE(lq::compose_bands(t.file("src.tif"), t.file("o.tif"), list.data(), 4, msg, nullptr, nullptr));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(read_band(t.file("o.tif"), i + 1)[0], 10.0 * list[i]);
    // One past the last of the four bands; it is refused and no file is left.
    int32_t bad[] = {5};
    EXPECT_FALSE(lq::compose_bands(t.file("src.tif"), t.file("p.tif"), bad, 1, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "所选波段 5 超出范围（影像共 4 个波段）");
    EXPECT_FALSE(fs::exists(t.file("p.tif")));
    // Unlike compose_bands, compose_rgb does not refuse numbers out of range: 0 and 9 both fall
    // back to band 1, and only the 2 is taken as given.
    ASSERT_TRUE(lq::compose_rgb(t.file("src.tif"), t.file("q.tif"), 0, 9, 2, msg, nullptr, nullptr));
    EXPECT_EQ(read_band(t.file("q.tif"), 1)[0], 10.0);
    EXPECT_EQ(read_band(t.file("q.tif"), 2)[0], 10.0);
    EXPECT_EQ(read_band(t.file("q.tif"), 3)[0], 20.0);
}

TEST(ComposeBands, FirstListedBandGivesTheNodata) {
    TempFolder t;
    RasterSpec s;
    s.bands = 2;
    s.has_nodata = true;
    s.nodata = 7;
    ASSERT_TRUE(make_raster(t.file("src.tif"), s));
    std::string msg;
    int32_t list[] = {2, 1};
    ASSERT_TRUE(lq::compose_bands(t.file("src.tif"), t.file("o.tif"), list, 2, msg, nullptr, nullptr));
    double nd = 0;
    // A GeoTIFF keeps one nodata value for the whole file, so it is seen on the second output band
    // as well.
    EXPECT_TRUE(band_nodata(t.file("o.tif"), 2, nd));
    EXPECT_EQ(nd, 7);
}

TEST(Mosaic, AdjacentTilesMatchGdalMerge) {
    TempFolder t;
    RasterSpec a = rgb_spec(50, 40), b = rgb_spec(30, 40), c = rgb_spec(80, 20);
    // b continues a to the right and c lies under both: 50 + 30 columns and 40 + 20 rows, with no
    // gap and no overlap.
    b.gt[0] = a.gt[0] + 50;
    c.gt[3] = a.gt[3] - 40;
    b.value = [](int bd, int cc, int r) { return double((cc * 3 + r + bd * 20) % 200 + 1); };
    ASSERT_TRUE(make_raster(t.file("a.tif"), a));
    ASSERT_TRUE(make_raster(t.file("b.tif"), b));
    ASSERT_TRUE(make_raster(t.file("c.tif"), c));
    std::string msg;
    std::vector<std::string> in = {t.file("a.tif"), t.file("b.tif"), t.file("c.tif")};
    ASSERT_TRUE(lq::merge_rasters(in, t.file("m.tif"), msg, nullptr, nullptr)) << msg;
    EXPECT_TRUE(msg.empty());
    // A VRT of the same three files, copied into a TIFF, serves as the reference. All tiles share
    // one grid, so nothing is resampled and the result has to match exactly.
    ASSERT_TRUE(run_gdal_utility({"/usr/bin/gdalbuildvrt", "-q", t.file("m.vrt"), in[0], in[1], in[2]}));
    ASSERT_TRUE(run_gdal_utility({"/usr/bin/gdal_translate", "-q", t.file("m.vrt"), t.file("ref.tif")}));
    RasterFacts f;
    ASSERT_TRUE(raster_facts(t.file("m.tif"), f));
    EXPECT_EQ(f.width, 80);
    EXPECT_EQ(f.height, 60);
    for (int bd = 1; bd <= 3; ++bd) EXPECT_EQ(band_mismatch(t.file("m.tif"), t.file("ref.tif"), bd), 0.0);
}

TEST(Mosaic, CoarserTileIsEnlargedOverItsExtent) {
    TempFolder t;
    RasterSpec a = rgb_spec(40, 40), b = rgb_spec(10, 10);
    // b is 10 x 10 pixels of 2 m: 20 x 20 m on the ground, to the right of a. In the 1 m grid of a
    // it takes 20 columns, which makes 60 in all.
    b.gt[0] = a.gt[0] + 40;
    b.gt[1] = 2;
    b.gt[5] = -2;
    ASSERT_TRUE(make_raster(t.file("a.tif"), a));
    ASSERT_TRUE(make_raster(t.file("b.tif"), b));
    std::string msg;
    ASSERT_TRUE(lq::merge_rasters({t.file("a.tif"), t.file("b.tif")}, t.file("m.tif"), msg, nullptr, nullptr));
    // The pixel size is fixed at 1 so that the reference uses the finer grid. Below b nothing is
    // covered, and those pixels are compared too.
    ASSERT_TRUE(run_gdal_utility({"/usr/bin/gdal_merge.py", "-q", "-o", t.file("ref.tif"), "-ps", "1", "1",
                                  t.file("a.tif"), t.file("b.tif")}));
    RasterFacts f;
    ASSERT_TRUE(raster_facts(t.file("m.tif"), f));
    EXPECT_EQ(f.width, 60);
    EXPECT_EQ(f.height, 40);
    EXPECT_EQ(band_mismatch(t.file("m.tif"), t.file("ref.tif"), 1), 0.0);
}

TEST(Mosaic, MismatchedInputsAreRefusedBeforeAnyOutput) {
    TempFolder t;
    // Each raster differs from a in a single respect, so each refusal has one possible cause.
    RasterSpec a = rgb_spec(10, 10), one = rgb_spec(10, 10), other = rgb_spec(10, 10), nogt = rgb_spec(10, 10);
    one.bands = 1;
    other.epsg = 4546;
    nogt.with_gt = false;
    ASSERT_TRUE(make_raster(t.file("a.tif"), a));
    ASSERT_TRUE(make_raster(t.file("one.tif"), one));
    ASSERT_TRUE(make_raster(t.file("other.tif"), other));
    ASSERT_TRUE(make_raster(t.file("nogt.tif"), nogt));
    struct Case { std::string second; std::string msg; };
    for (const Case& c : {Case{t.file("one.tif"), "影像波段数与第一幅不一致: " + t.file("one.tif")},
                          Case{t.file("other.tif"), "影像坐标系与第一幅不一致: " + t.file("other.tif")},
                          Case{t.file("nogt.tif"), "影像缺少地理信息: " + t.file("nogt.tif")},
                          Case{t.file("none.tif"), "无法打开影像：" + t.file("none.tif") + "（GDAL：No such file or directory）"}}) {
        std::string msg;
        EXPECT_FALSE(lq::merge_rasters({t.file("a.tif"), c.second}, t.file("m.tif"), msg, nullptr, nullptr));
        EXPECT_EQ(msg, c.msg);
        // Nothing may exist at the target, since the inputs are compared before the output is
        // created.
        EXPECT_FALSE(fs::exists(t.file("m.tif")));
    }
}

TEST(Mosaic, ExtentRoundingDoesNotAddAColumn) {
    TempFolder t;
    RasterSpec a = rgb_spec(1000, 10), b = rgb_spec(1000, 10);
    a.gt[0] = 0.3;
    // A step of 0.1 has no exact binary form, so the joint width of 200 divided by it can come out
    // slightly above 2000. Plain rounding up would then add an empty column.
    a.gt[1] = 0.1;
    b.gt[0] = 100.3;
    b.gt[1] = 0.1;
    ASSERT_TRUE(make_raster(t.file("a.tif"), a));
    ASSERT_TRUE(make_raster(t.file("b.tif"), b));
    std::string msg;
    ASSERT_TRUE(lq::merge_rasters({t.file("a.tif"), t.file("b.tif")}, t.file("m.tif"), msg, nullptr, nullptr));
    RasterFacts f;
    ASSERT_TRUE(raster_facts(t.file("m.tif"), f));
    EXPECT_EQ(f.width, 2000);
}

TEST(Pyramids, FactorsFollowTheImageSize) {
    EXPECT_EQ(lq::pyramid_factors(5000, 3000, 5), (std::vector<int>{2, 4, 8, 16, 32}));
    // Asked for 12, the factors stop at the longer side: 256 still fits into 300, although not
    // into 200, which makes 8 levels. For 200 x 200 the last is 128, the seventh.
    EXPECT_EQ(lq::pyramid_factors(300, 200, 12).size(), 8u);
    EXPECT_EQ(lq::pyramid_factors(200, 200, 12).size(), 7u);
    // By size alone 5000 would allow all 12, up to 4096; the list ends at 10 whatever is asked
    // for.
    EXPECT_EQ(lq::pyramid_factors(5000, 5000, 12).size(), 10u);
    EXPECT_TRUE(lq::pyramid_factors(5000, 5000, 0).empty());
}

TEST(Pyramids, InternalForGeoTiffExternalForPng) {
    TempFolder t;
    RasterSpec s = rgb_spec(600, 300);
    ASSERT_TRUE(make_raster(t.file("a.tif"), s));
    std::string msg;
    ASSERT_TRUE(lq::build_pyramids(t.file("a.tif"), 5, "AVERAGE", &msg, false)) << msg;
    EXPECT_EQ(msg, "金字塔构建完成（共 5 级，已写入影像，无需外部文件）");
    EXPECT_FALSE(fs::exists(t.file("a.tif.ovr")));
    // Each level is half the one before, rounded up: 75 rows give 38, 38 give 19 and 19 give 10.
    EXPECT_NE(gdalinfo_text(t.file("a.tif")).find("Overviews: 300x150, 150x75, 75x38, 38x19, 19x10"),
              std::string::npos);
    // A second call finds the levels, does no work and still counts as a success.
    ASSERT_TRUE(lq::build_pyramids(t.file("a.tif"), 5, "AVERAGE", &msg, false));
    EXPECT_EQ(msg, "影像已包含 5 级金字塔，无需重复构建");
    ASSERT_TRUE(run_gdal_utility({"/usr/bin/gdal_translate", "-q", "-of", "PNG", "-b", "1", t.file("a.tif"), t.file("b.png")}));
    // PNG cannot be changed in place, so the levels go into an ".ovr" beside it. A null resampling
    // name is accepted.
    ASSERT_TRUE(lq::build_pyramids(t.file("b.png"), 3, nullptr, &msg, false)) << msg;
    EXPECT_NE(msg.find("共 3 级"), std::string::npos);
    EXPECT_NE(msg.find(".ovr"), std::string::npos);
    EXPECT_TRUE(fs::exists(t.file("b.png.ovr")));
    // A JPEG's reduced decodings are no pyramids: it gets an ".ovr" as
    // gdaladdo gives it one, and only then counts as having them.
    ASSERT_TRUE(make_raster(t.file("big.tif"), rgb_spec(1200, 800)));
    ASSERT_TRUE(run_gdal_utility({"/usr/bin/gdal_translate", "-q", "-of", "JPEG", t.file("big.tif"), t.file("c.jpg")}));
    ASSERT_TRUE(lq::build_pyramids(t.file("c.jpg"), 3, nullptr, &msg, false)) << msg;
    EXPECT_NE(msg.find("共 3 级"), std::string::npos) << msg;
    EXPECT_TRUE(fs::exists(t.file("c.jpg.ovr")));
    ASSERT_TRUE(lq::build_pyramids(t.file("c.jpg"), 3, nullptr, &msg, false));
    EXPECT_EQ(msg, "影像已包含 3 级金字塔，无需重复构建");
    EXPECT_FALSE(lq::build_pyramids(t.file("none.tif"), 3, nullptr, &msg, false));
    EXPECT_EQ(msg, "无法打开影像：" + t.file("none.tif") + "（GDAL：No such file or directory）");
}

// A raster reached through a link is changed where it lies: the link stays
// a link, for pyramids and for a new definition alike.
TEST(Pyramids, ThroughALinkTheLinkedFileGetsThem) {
    TempFolder t;
    RasterSpec s = rgb_spec(600, 300);
    s.epsg = 0;
    fs::create_directories(t.file("data"));
    fs::create_directories(t.file("links"));
    ASSERT_TRUE(make_raster(t.file("data/a.tif"), s));
    // The target of a relative link is resolved from the link's own folder, hence the step up to
    // reach data.
    fs::create_symlink("../data/a.tif", t.file("links/a.tif"));
    std::string msg;
    ASSERT_TRUE(lq::build_pyramids(t.file("links/a.tif"), 5, "AVERAGE", &msg, false)) << msg;
    // Replacing the file under the link's path, for instance by renaming a finished copy onto it,
    // would turn the link into a plain file and leave data/a.tif without levels.
    EXPECT_TRUE(fs::is_symlink(t.file("links/a.tif")));
    EXPECT_NE(gdalinfo_text(t.file("data/a.tif")).find("Overviews: 300x150"), std::string::npos);
    // The raster was made with epsg 0 so that 4547 can only come from this call, which takes the
    // same path through the link.
    ASSERT_TRUE(lq::define_projection(t.file("links/a.tif"), lq::epsg_wkt_or_empty(4547), msg)) << msg;
    EXPECT_TRUE(fs::is_symlink(t.file("links/a.tif")));
    EXPECT_TRUE(raster_crs_is(t.file("data/a.tif"), 4547));
    EXPECT_EQ(fs::directory_iterator(t.file("links"))->path().filename(), "a.tif");
}

// An IMG whose pixels lie in its spill file (as above 2 GB) gets its levels
// with the spill it names: both keep their names, and the pixels read.
TEST(Pyramids, AnImgWithItsSpillFileKeepsBoth) {
    TempFolder t;
    ASSERT_TRUE(make_raster(t.file("a.tif"), rgb_spec(600, 300)));
    // The spill is forced by option, so a small image stands in for one above 2 GB.
    ASSERT_TRUE(run_gdal_utility({"/usr/bin/gdal_translate", "-q", "-of", "HFA", "-co", "USE_SPILL=YES",
                                  t.file("a.tif"), t.file("s.img")}));
    std::string msg;
    ASSERT_TRUE(lq::build_pyramids(t.file("s.img"), 5, "AVERAGE", &msg, false)) << msg;
    // The sweep runs before the listing: a spill still under a temporary name would be gone by
    // then and the pixel comparison at the end would fail.
    lq::remove_stale_temps_beside(t.file("s.img"));
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(t.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    // The full list is compared, so a leftover working copy would show as well.
    EXPECT_EQ(names, (std::vector<std::string>{"a.tif", "s.ige", "s.img", "s.img.aux.xml"}));
    EXPECT_NE(gdalinfo_text(t.file("s.img")).find("Overviews: 300x150"), std::string::npos);
    for (int b = 1; b <= 3; ++b) EXPECT_EQ(band_mismatch(t.file("a.tif"), t.file("s.img"), b), 0.0) << b;
}

TEST(Convert, DriverFollowsTheFileNamesExtension) {
    struct Case { const char* path; const char* driver; };
    // The last extension counts, in upper or lower case. A name ending in ".bak" has no driver in
    // spite of the ".tif" before it, and a dot in a folder name is not an extension.
    for (Case c : {Case{"a/x.TIF", "GTiff"}, Case{"x.img", "HFA"}, Case{"x.j2k", "JP2OpenJPEG"},
                   Case{"x.JPEG", "JPEG"}, Case{"x.png", "PNG"}, Case{"x.bmp", "BMP"},
                   Case{"x.tif.bak", ""}, Case{"data.old/out", ""}})
        EXPECT_EQ(lq::driver_for_output(c.path), c.driver) << c.path;
}

TEST(Convert, WritesFormatsWithCrsAndSideFile) {
    TempFolder t;
    RasterSpec s = rgb_spec(30, 20);
    ASSERT_TRUE(make_raster(t.file("a.tif"), s));
    // A conversion that succeeds leaves the caller's message untouched; the text put in here has
    // to come back.
    std::string msg = "keep";
    ASSERT_TRUE(lq::convert_raster_format(t.file("a.tif"), t.file("b.img"), msg, nullptr, nullptr)) << msg;
    EXPECT_EQ(msg, "keep");
    RasterFacts f;
    ASSERT_TRUE(raster_facts(t.file("b.img"), f));
    EXPECT_EQ(f.driver, "HFA");
    // HFA stores the system with a datum shift, so its name is compared.
    EXPECT_NE(f.wkt.find("CGCS2000 / 3-degree Gauss-Kruger CM 114E"), std::string::npos) << f.wkt;
    // The system is also written to a ".prj" next to the image.
    EXPECT_TRUE(fs::exists(t.file("b.prj")));
    EXPECT_EQ(band_mismatch(t.file("a.tif"), t.file("b.img"), 2), 0.0);
    ASSERT_TRUE(lq::convert_raster_format(t.file("a.tif"), t.file("c.png"), msg, nullptr, nullptr)) << msg;
    // PNG keeps pixels without loss, so the third band has to be identical.
    EXPECT_EQ(band_mismatch(t.file("a.tif"), t.file("c.png"), 3), 0.0);
    // Working files carry ".lq" in their names; after two conversions none may be left in the
    // folder.
    for (auto& e : fs::directory_iterator(t.path()))
        EXPECT_EQ(e.path().filename().string().find(".lq"), std::string::npos) << e.path();
}

// The panel's bar follows the copy: a long conversion that reports only its
// end leaves the bar at 0 for the whole run.
TEST(Convert, ProgressFollowsTheCopy) {
    TempFolder t;
    // JPEG 2000 reports per tile of 1024 x 1024: six tiles here.
    ASSERT_TRUE(make_raster(t.file("a.tif"), rgb_spec(2100, 1100)));
    for (const char* out : {"b.tif", "b.img", "b.png", "b.jp2", "b.jpg", "b.bmp"}) {
        std::vector<int> seen;
        // The lambda captures nothing so that it converts to a plain function pointer; the vector
        // reaches it through the user argument.
        auto record = [](int p, void* user) { static_cast<std::vector<int>*>(user)->push_back(p); };
        std::string msg;
        ASSERT_TRUE(lq::convert_raster_format(t.file("a.tif"), t.file(out), msg, record, &seen)) << out << msg;
        // An ASSERT, because back() and front() below are undefined on an empty vector.
        ASSERT_FALSE(seen.empty()) << out;
        EXPECT_EQ(seen.back(), 100) << out;
        // Percentages from 0 to 100 are 101 values, so more calls than that would mean that some
        // are reported twice.
        EXPECT_LE(seen.size(), 101u) << out;
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << out;
        EXPECT_GE(seen.front(), 0) << out;
        // Steps of the copy itself, not only its end.
        EXPECT_GE(std::count_if(seen.begin(), seen.end(), [](int p) { return p > 0 && p < 100; }), 5) << out;
    }
}

// ".j2k" is a bare codestream and ".jp2" the box file, whatever name the
// copy is written under before it takes the target's.
TEST(Convert, Jpeg2000CodecFollowsTheTargetsExtension) {
    TempFolder t;
    ASSERT_TRUE(make_raster(t.file("a.tif"), rgb_spec(40, 30)));
    // The first bytes of each kind of file: the opening markers of a codestream, and the signature
    // box of a JP2. The lengths are given because the box begins with zero bytes, at which a plain
    // string literal would end.
    const std::string codestream("\xFF\x4F\xFF\x51", 4), box("\0\0\0\x0CjP  \r\n\x87\n", 12);
    // head is a reference; codestream and box are declared outside the loop and outlive the cases.
    struct Case { const char* out; const std::string& head; };
    for (Case c : {Case{"b.j2k", codestream}, Case{"c.J2K", codestream}, Case{"d.jp2", box}}) {
        std::string msg;
        ASSERT_TRUE(lq::convert_raster_format(t.file("a.tif"), t.file(c.out), msg, nullptr, nullptr)) << msg;
        EXPECT_EQ(slurp(t.file(c.out)).substr(0, c.head.size()), c.head) << c.out;
        // The pixels have to be identical too, so both forms are written without loss.
        for (int b = 1; b <= 3; ++b) EXPECT_EQ(band_mismatch(t.file("a.tif"), t.file(c.out), b), 0.0) << c.out;
    }
}

TEST(Convert, RefusesWhatTheFormatCannotHold) {
    TempFolder t;
    RasterSpec u16 = rgb_spec(10, 10), four = rgb_spec(10, 10), i32 = rgb_spec(10, 10), f32 = rgb_spec(10, 10);
    // Type codes as in GDAL: 2 is UInt16, 5 Int32 and 6 Float32. The other specs keep the Byte
    // bands of rgb_spec.
    u16.type = 2;
    u16.bands = 1;
    four.bands = 4;
    i32.type = 5;  // JPEG 2000 as written here holds 16 bits at most, and no floats
    f32.type = 6;
    ASSERT_TRUE(make_raster(t.file("u16.tif"), u16));
    ASSERT_TRUE(make_raster(t.file("four.tif"), four));
    ASSERT_TRUE(make_raster(t.file("i32.tif"), i32));
    ASSERT_TRUE(make_raster(t.file("f32.tif"), f32));
    struct Case { std::string in, out, msg; };
    // The first five cases name a known format that cannot hold the pixels: 16 bits in JPEG and
    // BMP, four bands in JPEG, 32-bit integers and floats in JPEG 2000. The last three fail on the
    // extension, on a source that is not there and on equal paths.
    for (const Case& c : {Case{t.file("u16.tif"), t.file("o.jpg"), "目标格式不支持该影像的数据类型或波段数"},
                          Case{t.file("four.tif"), t.file("o.jpg"), "目标格式不支持该影像的数据类型或波段数"},
                          Case{t.file("i32.tif"), t.file("o.jp2"), "目标格式不支持该影像的数据类型或波段数"},
                          Case{t.file("f32.tif"), t.file("o.jp2"), "目标格式不支持该影像的数据类型或波段数"},
                          Case{t.file("u16.tif"), t.file("o.bmp"), "目标格式不支持该影像的数据类型或波段数"},
                          Case{t.file("u16.tif"), t.file("o.tif.bak"), "不支持的目标影像格式: .bak"},
                          Case{t.file("none.tif"), t.file("o.png"), "无法打开源影像: " + t.file("none.tif") + "（GDAL：No such file or directory）"},
                          Case{t.file("u16.tif"), t.file("u16.tif"), "输出路径与输入相同，请另选输出位置"}}) {
        std::string msg;
        EXPECT_FALSE(lq::convert_raster_format(c.in, c.out, msg, nullptr, nullptr)) << c.out;
        EXPECT_EQ(msg, c.msg);
    }
    // The refusal comes before the target is created, so not even an empty file remains.
    EXPECT_FALSE(fs::exists(t.file("o.jpg")));
    EXPECT_FALSE(fs::exists(t.file("o.jp2")));
    EXPECT_FALSE(fs::exists(t.file("o.bmp")));
    std::string msg;
    // The UInt16 raster refused for JPEG and BMP goes into PNG, which has 16-bit samples: the
    // limit belongs to the format, not to the source.
    EXPECT_TRUE(lq::convert_raster_format(t.file("u16.tif"), t.file("u16.png"), msg, nullptr, nullptr)) << msg;
}

TEST(Convert, LocalZoneDefinitionIsRepaired) {
    TempFolder t;
    RasterSpec s = rgb_spec(10, 10);
    s.epsg = 0;
    // The easting carries the zone number in front: 39 followed by the usual 500000.
    s.gt[0] = 39500000;
    ASSERT_TRUE(make_raster(t.file("a.tif"), s));
    {
        // The inner block closes the stream, so the side file is complete before the conversion
        // reads it.
        std::ofstream prj(t.file("a.prj"));
        // This form has a name and a unit but no projection, so the parameters have to be worked
        // out from the zone number in the name.
        prj << "LOCAL_CS[\"CGCS2000 / 3-degree Gauss-Kruger zone 39\",UNIT[\"metre\",1]]";
    }
    std::string msg;
    ASSERT_TRUE(lq::convert_raster_format(t.file("a.tif"), t.file("b.tif"), msg, nullptr, nullptr)) << msg;
    RasterFacts f;
    ASSERT_TRUE(raster_facts(t.file("b.tif"), f));
    // Zone 39 of the 3-degree system has its central meridian at 39 * 3 = 117, and its false
    // easting repeats the zone number.
    EXPECT_NE(f.wkt.find("117"), std::string::npos) << f.wkt;
    EXPECT_NE(f.wkt.find("39500000"), std::string::npos) << f.wkt;
}

TEST(Convert, OnlyTheRootAuthorityNamesTheSystem) {
    TempFolder t;
    RasterSpec s = rgb_spec(10, 10);
    s.epsg = 0;
    ASSERT_TRUE(make_raster(t.file("a.tif"), s));
    // A projected definition without a root code: the first code in the text
    // is the metre's (9001), which must not become the system.
    {
        // The raster has no definition of its own, so this side file is the only source of one.
        std::ofstream prj(t.file("a.prj"));
        prj << "PROJCS[\"local tm\",GEOGCS[\"GCS\",DATUM[\"D\",SPHEROID[\"S\",6378137,298.257222101]],"
               "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],PROJECTION[\"Gauss_Kruger\"],"
               "PARAMETER[\"central_meridian\",117],PARAMETER[\"scale_factor\",1],PARAMETER[\"false_easting\",500000],"
               "PARAMETER[\"false_northing\",0],PARAMETER[\"latitude_of_origin\",0],"
               "UNIT[\"metre\",1,AUTHORITY[\"EPSG\",\"9001\"]]]";
    }
    std::string msg;
    ASSERT_TRUE(lq::convert_raster_format(t.file("a.tif"), t.file("b.tif"), msg, nullptr, nullptr)) << msg;
    RasterFacts f;
    ASSERT_TRUE(raster_facts(t.file("b.tif"), f));
    // Gauss_Kruger comes back under the name Transverse_Mercator, which shows that the projection
    // itself was carried over.
    EXPECT_NE(f.wkt.find("Transverse_Mercator"), std::string::npos) << f.wkt;
    // As the code of a reference system, EPSG:9001 is IGS97; that name in the output would mean
    // that the unit's code had been taken for the system's.
    EXPECT_EQ(f.wkt.find("IGS97"), std::string::npos) << f.wkt;
}

TEST(Export8, StretchSkipsNodataAndReducesByFactor) {
    TempFolder t;
    RasterSpec s;
    s.width = 300;
    s.height = 30;
    s.type = 2;  // UInt16
    s.has_nodata = true;
    s.nodata = 0;
    // Only the top-left pixel is nodata; the others run from 100 to 4195. If its 0 entered a
    // minimum-to-maximum stretch, 100 would become about 6 and the darkest pixel would miss the
    // bound of 3 below.
    s.value = [](int, int c, int r) { return r == 0 && c == 0 ? 0.0 : 100.0 + (c * 30 + r) % 4096; };
    ASSERT_TRUE(make_raster(t.file("u16.tif"), s));
    std::string msg, note;
    ASSERT_TRUE(lq::export_8bit_jpeg_geotiff(t.file("u16.tif"), t.file("o.tif"), 1, nullptr, msg, nullptr,
                                             nullptr, &note)) << msg;
    RasterFacts f;
    ASSERT_TRUE(raster_facts(t.file("o.tif"), f));
    EXPECT_EQ(f.type, 1);
    EXPECT_EQ(f.bands, 1);
    auto v = read_band(t.file("o.tif"), 1);
    double lo = 255, hi = 0;
    // Starts at 1 to leave out the nodata pixel.
    for (size_t i = 1; i < v.size(); ++i) lo = std::min(lo, v[i]), hi = std::max(hi, v[i]);
    EXPECT_LE(lo, 3);   // JPEG may move a sample a little
    EXPECT_GE(hi, 252);
    EXPECT_NE(gdalinfo_text(t.file("o.tif")).find("COMPRESSION=JPEG"), std::string::npos);
    // The window holds first column, first row, and the column and row one past the last. This one
    // is the whole raster, and the factor 3 turns 300 x 30 into 100 x 10 with pixels three times
    // as large.
    lq::PixelWindow w{0, 0, 300, 30};
    ASSERT_TRUE(lq::export_8bit_jpeg_geotiff(t.file("u16.tif"), t.file("r.tif"), 3, &w, msg, nullptr,
                                             nullptr, nullptr)) << msg;
    ASSERT_TRUE(raster_facts(t.file("r.tif"), f));
    EXPECT_EQ(f.width, 100);
    EXPECT_EQ(f.height, 10);
    EXPECT_DOUBLE_EQ(f.gt[1], 3.0);
}

TEST(Export8, ByteBandsCopyAndFourthBandIsDropped) {
    TempFolder t;
    RasterSpec s = rgb_spec(64, 32);
    s.bands = 4;
    ASSERT_TRUE(make_raster(t.file("a.tif"), s));
    std::string msg;
    lq::PixelWindow w{10, 5, 40, 25};
    // A factor below 1 does not enlarge: the window of 40 - 10 by 25 - 5 pixels comes out as 30 x
    // 20, not 60 x 40.
    ASSERT_TRUE(lq::export_8bit_jpeg_geotiff(t.file("a.tif"), t.file("o.tif"), 0.5, &w, msg, nullptr,
                                             nullptr, nullptr)) << msg;
    RasterFacts f;
    ASSERT_TRUE(raster_facts(t.file("o.tif"), f));
    EXPECT_EQ(f.bands, 3);
    EXPECT_EQ(f.width, 30);
    EXPECT_EQ(f.height, 20);
    // The origin moves to the window's corner: 10 pixels to the right and 5 down, at 1 m each.
    EXPECT_DOUBLE_EQ(f.gt[0], s.gt[0] + 10);
    EXPECT_DOUBLE_EQ(f.gt[3], s.gt[3] - 5);
    // First and end column are both 5, so the window has no width.
    lq::PixelWindow empty{5, 5, 5, 9};
    EXPECT_FALSE(lq::export_8bit_jpeg_geotiff(t.file("a.tif"), t.file("e.tif"), 1, &empty, msg, nullptr,
                                              nullptr, nullptr));
    EXPECT_EQ(msg, "源窗口无效");
}

TEST(Transform, ShiftRotationAndScale) {
    TempFolder t;
    RasterSpec s = rgb_spec(40, 20);
    s.bands = 1;
    s.gt[0] = 1000;
    s.gt[3] = 2000;
    // The row term is (40 * r) % 200, as * and % bind equally and from the left. Values run from 1
    // to 200: they fit a Byte and 0 never occurs as a real pixel.
    s.value = [](int, int c, int r) { return double(1 + c + 40 * r % 200); };
    ASSERT_TRUE(make_raster(t.file("a.tif"), s));
    auto src = read_band(t.file("a.tif"), 1);
    std::string msg;
    // The numbers are shift in x, shift in y, rotation in degrees and scale. A pure shift changes
    // the origin only, so the pixels have to be identical.
    ASSERT_TRUE(lq::transform_raster_4param(t.file("a.tif"), t.file("s.tif"), 100, -50, 0, 1, msg, nullptr, nullptr)) << msg;
    RasterFacts f;
    ASSERT_TRUE(raster_facts(t.file("s.tif"), f));
    EXPECT_EQ(f.width, 40);
    EXPECT_EQ(f.height, 20);
    EXPECT_DOUBLE_EQ(f.gt[0], 1100);
    EXPECT_DOUBLE_EQ(f.gt[3], 1950);
    EXPECT_EQ(read_band(t.file("s.tif"), 1), src);
    // A quarter turn swaps width and height.
    ASSERT_TRUE(lq::transform_raster_4param(t.file("a.tif"), t.file("r.tif"), 0, 0, 90, 1, msg, nullptr, nullptr));
    ASSERT_TRUE(raster_facts(t.file("r.tif"), f));
    EXPECT_EQ(f.width, 20);
    EXPECT_EQ(f.height, 40);
    // After a quarter turn counter-clockwise the source's top-left pixel is
    // at the output's bottom-left.
    auto rot = read_band(t.file("r.tif"), 1);
    // Row 39 is the last of the 40, and its first pixel is the bottom-left one.
    EXPECT_EQ(rot[size_t(39) * 20 + 0], src[0]);
    // Scaling enlarges the ground size of a pixel from 1 to 2; the number of pixels stays.
    ASSERT_TRUE(lq::transform_raster_4param(t.file("a.tif"), t.file("k.tif"), 0, 0, 0, 2, msg, nullptr, nullptr));
    ASSERT_TRUE(raster_facts(t.file("k.tif"), f));
    EXPECT_EQ(f.width, 40);
    EXPECT_EQ(f.height, 20);
    EXPECT_DOUBLE_EQ(f.gt[1], 2);
    s.with_gt = false;
    ASSERT_TRUE(make_raster(t.file("n.tif"), s));
    EXPECT_FALSE(lq::transform_raster_4param(t.file("n.tif"), t.file("x.tif"), 0, 0, 0, 1, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "影像缺少地理信息：" + t.file("n.tif"));
    // The plain shift accepts a raster without georeference, which the transform has just refused,
    // and does not invent one for the copy.
    ASSERT_TRUE(lq::shift_raster_copy(t.file("n.tif"), t.file("c.tif"), 5, 5, msg, nullptr, nullptr)) << msg;
    ASSERT_TRUE(raster_facts(t.file("c.tif"), f));
    EXPECT_FALSE(f.has_gt);
    ASSERT_TRUE(lq::shift_raster_copy(t.file("a.tif"), t.file("d.tif"), 100, -50, msg, nullptr, nullptr));
    ASSERT_TRUE(raster_facts(t.file("d.tif"), f));
    EXPECT_DOUBLE_EQ(f.gt[0], 1100);
    EXPECT_EQ(read_band(t.file("d.tif"), 1), src);
}

TEST(Rotated, GeoreferenceFollowsTheWholeAffine) {
    TempFolder t;
    RasterSpec s = rgb_spec(200, 100);
    // Each axis has length sqrt(0.8 * 0.8 + 0.6 * 0.6) = 1, so code that took gt[1] for the pixel
    // size would work with 0.8.
    s.gt[1] = 0.8;
    s.gt[2] = 0.6;
    s.gt[4] = 0.6;
    s.gt[5] = -0.8;
    ASSERT_TRUE(make_raster(t.file("rot.tif"), s));
    // Map position of a pixel corner through all six terms. Comparing the far corner of source and
    // output tests pixel size and both shear terms at once.
    auto corner = [](const double* gt, double c, double r) {
        return std::make_pair(gt[0] + c * gt[1] + r * gt[2], gt[3] + c * gt[4] + r * gt[5]);
    };
    std::string msg;
    // The pixels are 1 m on the ground (0.8 and 0.6 along the axes): 2 m halves them.
    ASSERT_TRUE(lq::resample_raster(t.file("rot.tif"), t.file("half.tif"), 2.0, msg, nullptr, nullptr)) << msg;
    RasterFacts f;
    ASSERT_TRUE(raster_facts(t.file("half.tif"), f));
    ASSERT_EQ(f.width, 100);
    ASSERT_EQ(f.height, 50);
    auto a = corner(s.gt, 200, 100), b = corner(f.gt, 100, 50);
    EXPECT_NEAR(a.first, b.first, 1e-6);
    EXPECT_NEAR(a.second, b.second, 1e-6);
    lq::PixelWindow w{10, 5, 60, 45};
    ASSERT_TRUE(lq::export_8bit_jpeg_geotiff(t.file("rot.tif"), t.file("e.tif"), 2, &w, msg, nullptr, nullptr, nullptr));
    ASSERT_TRUE(raster_facts(t.file("e.tif"), f));
    // The window is 50 x 40 pixels, which at a factor of 2 gives 25 x 20. Its far corner is source
    // corner (60, 45) and output corner (25, 20), and both have to be the same point on the
    // ground.
    a = corner(s.gt, 60, 45);
    b = corner(f.gt, 25, 20);
    EXPECT_NEAR(a.first, b.first, 1e-6);
    EXPECT_NEAR(a.second, b.second, 1e-6);
    RasterSpec n = rgb_spec(10, 10);
    ASSERT_TRUE(make_raster(t.file("n.tif"), n));
    // The first raster is north up, so the refusal has to name the second one.
    EXPECT_FALSE(lq::merge_rasters({t.file("n.tif"), t.file("rot.tif")}, t.file("m.tif"), msg, nullptr, nullptr));
    EXPECT_EQ(msg, "仅支持正北方向（无旋转）的影像: " + t.file("rot.tif"));
}

TEST(Transform, PixelsOutsideTheSourceAreNodata) {
    TempFolder t;
    RasterSpec s;
    s.width = 40;
    s.height = 40;
    s.type = 6;
    s.has_nodata = true;
    s.nodata = -9999;
    s.value = [](int, int, int) { return 12.5; };
    ASSERT_TRUE(make_raster(t.file("dem.tif"), s));
    std::string msg;
    ASSERT_TRUE(lq::transform_raster_4param(t.file("dem.tif"), t.file("r.tif"), 0, 0, 45, 1, msg, nullptr, nullptr)) << msg;
    int w = 0, h = 0;
    auto v = read_band(t.file("r.tif"), 1, &w, &h);
    // The box around a 40 m square turned by 45 degrees is 40 * 1.414 = 56.6 m wide. Its corners
    // lie outside the square, so they have no source pixel.
    ASSERT_GT(w, 50);
    EXPECT_EQ(v[0], -9999);                               // a corner of the rotated square's box
    EXPECT_EQ(v[size_t(h / 2) * w + w / 2], 12.5);        // its centre
    double nd = 0;
    EXPECT_TRUE(band_nodata(t.file("r.tif"), 1, nd));
}

TEST(Pyramids, InMemoryDatasetsAreTurnedAway) {
    ASSERT_TRUE(lq::load_gdal());
    auto& g = lq::gdal();
    GDALDriverH mem = g.GDALGetDriverByName("MEM");
    ASSERT_NE(mem, nullptr);
    // A MEM dataset has no file that could hold the levels, so build_overviews answers false for
    // it.
    lq::GdalDataset ds(g.GDALCreate(mem, "", 600, 600, 1, GDT_Byte, nullptr));
    ASSERT_TRUE(ds);
    EXPECT_FALSE(lq::build_overviews(ds, 3, nullptr));
    TempFolder t;
    ASSERT_TRUE(make_raster(t.file("a.tif"), rgb_spec(600, 600)));
    lq::GdalDataset file;
    // The same size and level count on a file opened for update succeeds, so the refusal above is
    // due to the driver and not to the image.
    ASSERT_TRUE(lq::open_raster_update(file, t.file("a.tif")));
    EXPECT_TRUE(lq::build_overviews(file, 3, nullptr));
    // The dataset is closed first, so that the levels are on disk when the file is opened again to
    // count them.
    file.reset();
    RasterFacts f;
    ASSERT_TRUE(raster_facts(t.file("a.tif"), f));
    EXPECT_EQ(f.overviews, 3);
}
