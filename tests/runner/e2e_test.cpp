// Tools run through the test driver, as the panel would run them.
#include "core/platform/platform.h"
#include "tests/support/gdal_fixture.h"
#include "tests/support/shp_bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

using namespace lqtest;

namespace {

struct Result {
    int status;
    std::string first, second;
};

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
    EXPECT_EQ(h, 31);

    r = run_driver({"0", dir + "/缺失.tif", dir + "/x.tif", "--aux", dir + "/裁剪面.shp"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.first, "FAIL");
    EXPECT_EQ(r.second, "open source failed");
    EXPECT_FALSE(lq::path_exists(dir + "/x.tif"));

    r = run_driver({"27", "", ""});
    EXPECT_EQ(r.second, "未知工具 27");
}

TEST(Driver, WithoutGdalTheToolFailsWithItsMessage) {
    TempFolder d;
    std::string dir = d.file("data");
    make_inputs(d, dir);
    Result r = run_driver({"0", dir + "/正射影像.tif", dir + "/out.tif", "--aux", dir + "/裁剪面.shp"},
                          "LQ_GDAL_LIBRARY=/nonexistent/libgdal.so.32");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.first, "FAIL");
    EXPECT_EQ(r.second, "GDAL not loaded");
}

TEST(Driver, WorkFileIsConvertedAndRemoved) {
    TempFolder d;
    std::string dir = d.file("data");
    make_inputs(d, dir);
    Result r = run_driver({"0", dir + "/正射影像.tif", dir + "/out.png", "--aux", dir + "/裁剪面.shp"});
    if (r.second.find("尚未实现") != std::string::npos) GTEST_SKIP() << "format conversion not built";
    EXPECT_EQ(r.first, "OK") << r.second;
    EXPECT_EQ(r.second, "正射裁剪完成（面外已置无效值）");
    EXPECT_TRUE(lq::path_is_file(dir + "/out.png"));
    EXPECT_FALSE(lq::path_exists(dir + "/out.png.tmp.tif"));
}
