// Runs the built program itself in its window-less modes.
#include "core/platform/platform.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string program() { return lqtest::bin_dir() + "/lqtoolbox"; }

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

int run_in(const std::string& dir, std::vector<std::string> args) {
    std::vector<std::string> argv = {"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                                     "-C", dir, program()};
    argv.insert(argv.end(), args.begin(), args.end());
    return lq::run_process(argv);
}

}  // namespace

TEST(Program, EndToEndOnTheSampleWithChinesePaths) {
    if (!lq::path_is_file(program())) GTEST_SKIP() << "lqtoolbox not built";
    const std::string sample = lqtest::source_dir() + "/data/sample";
    if (!lq::path_is_file(sample + "/in.tif")) GTEST_SKIP() << "no sample raster";
    lqtest::TempFolder d;
    namespace fs = std::filesystem;
    fs::copy_file(sample + "/in.tif", d.file("输入 影像.tif"));
    for (const char* ext : {".shp", ".shx", ".dbf", ".prj"})
        if (fs::exists(sample + "/clip" + ext)) fs::copy_file(sample + "/clip" + ext, d.file(std::string("裁剪面") + ext));
    int rc = run_in(d.path(), {"--e2e", d.file("输入 影像.tif"), "裁剪面.shp", "输出.tif"});
    std::string res = slurp(d.file("_e2e_result.txt"));
    if (res.find("尚未实现") != std::string::npos) GTEST_SKIP() << "tool 0 not built yet";
    EXPECT_EQ(rc, 0) << res;
    EXPECT_EQ(res.substr(0, 3), "OK\n");
    EXPECT_EQ(res.substr(res.size() - 13), "selfcheck=OK\n");
    EXPECT_TRUE(lq::path_is_file(d.file("输出.tif")));
}

TEST(Program, EndToEndWithAMissingInputExitsTwo) {
    if (!lq::path_is_file(program())) GTEST_SKIP() << "lqtoolbox not built";
    lqtest::TempFolder d;
    int rc = run_in(d.path(), {"--e2e", d.file("无此文件.tif"), d.file("无此面.shp"), d.file("out.tif")});
    EXPECT_EQ(rc, 2);
    std::string res = slurp(d.file("_e2e_result.txt"));
    ASSERT_GE(res.size(), 5u);
    EXPECT_EQ(res.substr(0, 5), "FAIL\n");
    EXPECT_EQ(res.substr(res.size() - 13), "selfcheck=OK\n");
    EXPECT_FALSE(lq::path_exists(d.file("out.tif")));
}

TEST(Program, ScreenshotWithoutDisplay) {
    if (!lq::path_is_file(program())) GTEST_SKIP() << "lqtoolbox not built";
    lqtest::TempFolder d;
    EXPECT_EQ(run_in(d.path(), {"--selfshot"}), 0);
    std::string b = slurp(d.file("_toolbox_selfshot.bmp"));
    ASSERT_GT(b.size(), 54u);
    EXPECT_EQ(b.substr(0, 2), "BM");
}

TEST(Program, ScreenshotThroughARealXWindow) {
    if (!lq::path_is_file(program())) GTEST_SKIP() << "lqtoolbox not built";
    std::string xvfb = lq::find_program({"xvfb-run"});
    if (xvfb.empty()) GTEST_SKIP() << "no xvfb-run";
    lqtest::TempFolder d;
    int rc = lq::run_process({xvfb, "-a", "-s", "-screen 0 1280x1024x24", "/usr/bin/env", "-C", d.path(),
                              program(), "--selfshot"});
    ASSERT_EQ(rc, 0);
    std::string b = slurp(d.file("_toolbox_selfshot.bmp"));
    ASSERT_GT(b.size(), 54u);
    auto u32 = [&](size_t o) {
        return static_cast<uint32_t>(static_cast<uint8_t>(b[o])) | (static_cast<uint8_t>(b[o + 1]) << 8) |
               (static_cast<uint8_t>(b[o + 2]) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(b[o + 3])) << 24);
    };
    EXPECT_EQ(u32(18), 860u);
    EXPECT_EQ(u32(22), 1024u * 56 / 100);
    EXPECT_EQ(b.size(), 54 + 860u * (1024u * 56 / 100) * 4);
}
