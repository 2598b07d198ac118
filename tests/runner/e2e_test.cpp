// Tools run through the test driver, as the panel would run them.
#include "core/platform/platform.h"
#include "tools/raster/raster_clip.h"
#include "tests/support/gdal_fixture.h"
#include "tests/support/shp_bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"
#include "tests/support/file_bytes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace lqtest;

namespace {

// Holds the exit status and the first two lines the driver prints, OK or FAIL and then the
// message; a line that was not printed stays empty.
struct Result {
    int status;
    std::string first, second;
};

// The shell takes `out` as $0 and the driver with its arguments as "$@", so paths with spaces,
// Chinese names and empty strings reach the driver as separate, unchanged arguments. The driver is
// the shell's last command, so its exit status is the one returned. A NAME=VALUE in `env` is set
// for the child alone, through /usr/bin/env.
Result run_driver(const std::vector<std::string>& args, const std::string& env = "") {
    TempFolder t;
    std::string out = t.file("stdout.txt");
    std::vector<std::string> argv = {"/bin/sh", "-c", "\"$@\" >\"$0\" 2>/dev/null", out};
    if (!env.empty()) argv = {"/usr/bin/env", env, "/bin/sh", "-c", "\"$@\" >\"$0\" 2>/dev/null", out};
    argv.push_back(bin_dir() + "/lq-run-tool");
    for (auto& a : args) argv.push_back(a);
    Result r;
    r.status = lq::run_process(argv);
    std::ifstream in(out);
    std::getline(in, r.first);
    std::getline(in, r.second);
    return r;
}

// Makes a 64 x 64 image of one-unit pixels with its upper left corner at (500000, 3000064), each
// band constant, and a 30 x 30 square well inside it. The ASSERT needs a function returning void
// and ends only this helper when it fails.
void make_inputs(const TempFolder& d, const std::string& dir) {
    std::filesystem::create_directories(dir);
    RasterSpec s;
    s.width = 64; s.height = 64; s.bands = 3;
    s.gt[0] = 500000; s.gt[3] = 3000064;
    s.value = [](int b, int c, int r) { return 50 + b; };
    ASSERT_TRUE(make_raster(dir + "/正射影像.tif", s));
    ShpRecord sq;
    sq.parts = {rect_ring(500010, 3000010, 500040, 3000040)};
    write_shapefile(dir + "/裁剪面", {sq});
}

}  // namespace

TEST(Driver, ClipsThroughTheRunnerWithChinesePaths) {
    TempFolder d;
    std::string dir = d.file("测试 数据");
    make_inputs(d, dir);
    Result r = run_driver({"0", dir + "/正射影像.tif", dir + "/结果.tif", "--aux", dir + "/裁剪面.shp"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.first, "OK");
    EXPECT_EQ(r.second, "正射裁剪完成（面外已置无效值）");
    int w, h;
    read_band(dir + "/结果.tif", 1, &w, &h);
    EXPECT_EQ(w, 31);  // the window reaches the column the polygon's edge touches
    // The same holds for rows: the square's edges lie 24 and 54 rows below the top, and rows 24 to
    // 54 are 31.
    EXPECT_EQ(h, 31);

    // The message is matched by its beginning, since further detail may follow the path. A failed
    // run must leave no output file.
    r = run_driver({"0", dir + "/缺失.tif", dir + "/x.tif", "--aux", dir + "/裁剪面.shp"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.first, "FAIL");
    EXPECT_EQ(r.second.rfind("无法打开影像：" + dir + "/缺失.tif", 0), 0u) << r.second;
    EXPECT_FALSE(lq::path_exists(dir + "/x.tif"));

    // Two empty paths still count as arguments, so the driver gets as far as the tool number.
    r = run_driver({"27", "", ""});
    EXPECT_EQ(r.second, "未知工具 27");
}

TEST(Driver, WithoutGdalTheToolFailsWithItsMessage) {
    TempFolder d;
    std::string dir = d.file("data");
    make_inputs(d, dir);
    // The variable reaches the driver alone; this process has already used GDAL to write valid
    // inputs, so the library is the one thing that can fail.
    Result r = run_driver({"0", dir + "/正射影像.tif", dir + "/out.tif", "--aux", dir + "/裁剪面.shp"},
                          "LQ_GDAL_LIBRARY=/nonexistent/libgdal.so.32");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.first, "FAIL");
    EXPECT_EQ(r.second, "GDAL 不可用");
}

TEST(Driver, WorkFileIsConvertedAndRemoved) {
    TempFolder d;
    std::string dir = d.file("data");
    make_inputs(d, dir);
    Result r = run_driver({"0", dir + "/正射影像.tif", dir + "/out.png", "--aux", dir + "/裁剪面.shp"});
    EXPECT_EQ(r.first, "OK") << r.second;
    EXPECT_EQ(r.second, "正射裁剪完成（面外已置无效值）");
    EXPECT_TRUE(lq::path_is_file(dir + "/out.png"));
    // The work file's name is the output's with .tmp.tif added; it must be gone once the PNG is
    // there.
    EXPECT_FALSE(lq::path_exists(dir + "/out.png.tmp.tif"));
}

namespace {
// Starts the program with no DISPLAY and with `dir` as its working folder, which is where the
// tests then look for _e2e_result.txt. env wants its own options first, then the assignment, then
// the program.
int run_program(const std::string& dir, const std::vector<std::string>& args, const std::string& env = "") {
    std::vector<std::string> argv = {"/usr/bin/env", "-u", "DISPLAY", "-C", dir};
    if (!env.empty()) argv.push_back(env);
    argv.push_back(bin_dir() + "/lqtoolbox");
    argv.insert(argv.end(), args.begin(), args.end());
    return lq::run_process(argv);
}
}  // namespace

TEST(Program, EndToEndResultHoldsThePolygonWindowWithNodataOutside) {
    TempFolder d;
    std::string dir = d.file("正射 数据");
    std::filesystem::create_directories(dir);
    RasterSpec s;
    s.width = 80; s.height = 60; s.bands = 3;
    s.gt[0] = 500000; s.gt[3] = 3000060;
    s.value = [](int b, int c, int r) { return 20 + b; };
    ASSERT_TRUE(make_raster(dir + "/影像.tif", s));
    // The ring is closed, its last point repeating the first. Its bounds fix the window checked
    // below: columns 5 (5.3) to 70 (70.9) give a width of 66, rows 4 (60 - 55.7) to 54 (60 - 5.1)
    // a height of 51, and the top edge is 3000060 - 4 = 3000056.
    lq::Ring tri = {{500005.3, 3000005.1}, {500040.2, 3000055.7}, {500070.9, 3000010.4}, {500005.3, 3000005.1}};
    ShpRecord rec;
    for (auto& p : tri) rec.parts.resize(1), rec.parts[0].push_back({p.x, p.y});
    write_shapefile(dir + "/范围", {rec});
    int rc = run_program(d.path(), {"--e2e", dir + "/影像.tif", dir + "/范围.shp", dir + "/结果.tif"});
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(slurp(d.file("_e2e_result.txt")), "OK\n正射裁剪完成（面外已置无效值）\nselfcheck=OK\n");
    int w, h;
    auto band = read_band(dir + "/结果.tif", 3, &w, &h);
    ASSERT_FALSE(band.empty());
    double gt[6];
    ASSERT_TRUE(raster_geotransform(dir + "/结果.tif", gt));
    EXPECT_DOUBLE_EQ(gt[0], 500005);
    EXPECT_DOUBLE_EQ(gt[3], 3000056);
    EXPECT_EQ(w, 66);
    EXPECT_EQ(h, 51);
    // Starts at a value other than the expected 0, so a nodata value that was not filled in shows.
    double nodata = -1;
    EXPECT_TRUE(band_nodata(dir + "/结果.tif", 3, nodata));  // outside reads as nodata, not as black
    EXPECT_EQ(nodata, 0);
    size_t inside = 0;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            // A pixel belongs to the polygon when its centre does, hence the half-pixel steps.
            // Band 3 has index 2 in the generator, so inside pixels hold 20 + 2 = 22, distinct
            // from the nodata 0.
            bool in = lq::point_in_any_ring({tri}, gt[0] + c + 0.5, gt[3] - r - 0.5);
            inside += in;
            ASSERT_EQ(band[size_t(r) * w + c], in ? 22 : 0) << c << "," << r;
        }
    // Guards against a loop that met only outside pixels; the triangle's area is about 1567
    // pixels.
    EXPECT_GT(inside, 1000u);
}

TEST(Program, WithoutGdalTheProgramStartsAndToolZeroSaysSo) {
    TempFolder d;
    ShpRecord sq;
    sq.parts = {rect_ring(500010, 3000010, 500040, 3000040)};
    write_shapefile(d.file("b"), {sq});
    // The image a.tif does not exist either, yet the message is GDAL's: the library is checked
    // before the input is opened. The self-check still reports OK.
    int rc = run_program(d.path(), {"--e2e", d.file("a.tif"), d.file("b.shp"), d.file("c.tif")},
                         "LQ_GDAL_LIBRARY=/nonexistent/libgdal.so.32");
    EXPECT_EQ(rc, 2);
    EXPECT_EQ(slurp(d.file("_e2e_result.txt")), "FAIL\nGDAL 不可用\nselfcheck=OK\n");
}

TEST(Program, AMissingInputExitsTwoWithTheToolsOwnMessage) {
    TempFolder d;
    ShpRecord sq;
    sq.parts = {rect_ring(500010, 3000010, 500040, 3000040)};
    write_shapefile(d.file("面"), {sq});
    int rc = run_program(d.path(), {"--e2e", d.file("无此影像.tif"), d.file("面.shp"), d.file("出.tif")});
    // The program ends with 2 when the tool fails, where the driver ends with 1.
    EXPECT_EQ(rc, 2);
    std::string result = slurp(d.file("_e2e_result.txt"));
    EXPECT_EQ(result.rfind("FAIL\n无法打开影像：" + d.file("无此影像.tif"), 0), 0u) << result;
    EXPECT_NE(result.find("\nselfcheck=OK\n"), std::string::npos) << result;
    EXPECT_FALSE(lq::path_exists(d.file("出.tif")));
}

// An OSGB input passes the model normalisation unchanged, and the runner says
// so on the debugger line; a refused one never reaches the tool.
TEST(Driver, ModelInputNormalisationIsLoggedOrStopsTheTool) {
    TempFolder d;
    std::ofstream(d.file("t.osgb")) << "not really a tile";
    std::ofstream(d.file("t.xyz3d")) << "unknown";
    // Here $0 is a prefix: stdout goes to run.out and stderr to run.err, so the log line can be
    // told from the result. Both are overwritten by each call.
    auto run_logged = [&](const std::string& in, std::string& log) {
        std::vector<std::string> argv = {"/bin/sh", "-c", "\"$@\" >\"$0.out\" 2>\"$0.err\"", d.file("run"),
                                         bin_dir() + "/lq-run-tool", "7", in, d.file("out"), "--values", "1"};
        int rc = lq::run_process(argv);
        log = slurp(d.file("run.err"));
        return std::make_pair(rc, slurp(d.file("run.out")));
    };
    std::string log;
    auto r = run_logged(d.file("t.osgb"), log);
    EXPECT_NE(log.find("[岚栖GIS] 模型输入归一: OSGB 原链路"), std::string::npos) << log;
    // The file is no real tile, so the tool itself may fail; only a failure of the normalisation
    // is ruled out, and the exit status is left unchecked.
    EXPECT_EQ(r.second.find("模型输入归一失败"), std::string::npos) << r.second;

    r = run_logged(d.file("t.xyz3d"), log);
    EXPECT_EQ(r.first, 1);
    EXPECT_EQ(r.second.rfind("FAIL\n模型输入归一失败：", 0), 0u) << r.second;
    // The colon matters: the log line has it right after the name, while the failure text has 失败
    // in between.
    EXPECT_EQ(log.find("模型输入归一:"), std::string::npos) << log;
}

// Status 2 means the values were refused before the tool ran; the nonexistent input would
// otherwise end in 1. 1e400 overflows a double, 0x10 is hexadecimal, and "1,nan" puts the bad
// value second.
TEST(Driver, ValuesThatAreNoNumbersAreRefused) {
    for (const char* v : {"nan", "inf", "-inf", "1e400", "0x10", "1,nan"}) {
        Result r = run_driver({"1", "/nonexistent/a.tif", "/nonexistent/b.tif", "--values", v});
        EXPECT_EQ(r.status, 2) << v;
    }
    // 1e59 is a finite double, so it passes the driver's parsing and is refused later as an
    // invalid parameter, with status 1.
    Result r = run_driver({"7", "/nonexistent/model", "/nonexistent/out", "--values", "1e59"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.second, "参数无效");
}
