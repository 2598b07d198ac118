// Runs the built program itself in its window-less modes.
#include "core/platform/platform.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"
#include "tests/support/file_bytes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using lqtest::slurp;

namespace {

// The path comes from the support code's binary folder plus a fixed name, so these tests need the
// program to have been built there.
std::string program() { return lqtest::bin_dir() + "/lqtoolbox"; }

// Starts the program through env, which drops both display variables and changes folder for the
// child alone; the test process stays where it was. Relative operands and result files therefore
// belong to dir. The value returned is what the tests compare with the program's exit code.
int run_in(const std::string& dir, std::vector<std::string> args) {
    std::vector<std::string> argv = {"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                                     "-C", dir, program()};
    // The arguments go after the program's path; placed earlier, env would take them as its own
    // options.
    argv.insert(argv.end(), args.begin(), args.end());
    return lq::run_process(argv);
}

}  // namespace

TEST(Program, EndToEndOnTheSampleWithChinesePaths) {
    const std::string sample = lqtest::source_dir() + "/data/sample";
    lqtest::TempFolder d;
    namespace fs = std::filesystem;
    // The new name holds a space as well as Chinese characters, and it must reach the program as
    // one argument.
    fs::copy_file(sample + "/in.tif", d.file("输入 影像.tif"));
    // Sidecar files absent from the sample are skipped, so a missing .prj, for instance, does not
    // stop the test here.
    for (const char* ext : {".shp", ".shx", ".dbf", ".prj"})
        if (fs::exists(sample + "/clip" + ext)) fs::copy_file(sample + "/clip" + ext, d.file(std::string("裁剪面") + ext));
    // The input is an absolute path while the other two are bare names, so both forms are covered
    // in one run.
    int rc = run_in(d.path(), {"--e2e", d.file("输入 影像.tif"), "裁剪面.shp", "输出.tif"});
    std::string res = slurp(d.file("_e2e_result.txt"));
    EXPECT_EQ(rc, 0) << res;
    EXPECT_EQ(res.substr(0, 3), "OK\n");
    // "selfcheck=OK" and its newline make 13 characters, and this must be the last line of the
    // file.
    EXPECT_EQ(res.substr(res.size() - 13), "selfcheck=OK\n");
    EXPECT_TRUE(lq::path_is_file(d.file("输出.tif")));
}

TEST(Program, EndToEndWithAMissingInputExitsTwo) {
    lqtest::TempFolder d;
    int rc = run_in(d.path(), {"--e2e", d.file("无此文件.tif"), d.file("无此面.shp"), d.file("out.tif")});
    EXPECT_EQ(rc, 2);
    std::string res = slurp(d.file("_e2e_result.txt"));
    ASSERT_GE(res.size(), 5u);
    EXPECT_EQ(res.substr(0, 5), "FAIL\n");
    EXPECT_EQ(res.substr(res.size() - 13), "selfcheck=OK\n");
    // A failed run must leave no output file behind.
    EXPECT_FALSE(lq::path_exists(d.file("out.tif")));
}

TEST(Program, ScreenshotWithoutDisplay) {
    lqtest::TempFolder d;
    EXPECT_EQ(run_in(d.path(), {"--selfshot"}), 0);
    std::string b = slurp(d.file("_toolbox_selfshot.bmp"));
    // The lambdas below index the header without bounds checks, so at least the 14-byte file
    // header and the 40-byte info header must be there.
    ASSERT_GT(b.size(), 54u);
    EXPECT_EQ(b.substr(0, 2), "BM");
    // The cast to uint8_t has to come first: where char is signed, a byte such as 0xF3 would widen
    // to 0xFFFFFFF3 and spoil the combined value.
    auto u8 = [&](size_t o) { return static_cast<uint32_t>(static_cast<uint8_t>(b[o])); };
    auto u16 = [&](size_t o) { return u8(o) | (u8(o + 1) << 8); };
    auto u32 = [&](size_t o) { return u16(o) | (u16(o + 2) << 16); };
    const uint32_t W = u32(18), H = u32(22);
    EXPECT_EQ(W, 860u);
    EXPECT_GT(H, 0u);
    // Pixels take 4 bytes each, so rows need no padding and the size is exactly 54 + W * H * 4.
    EXPECT_EQ(u32(2), 54 + W * H * 4);
    ASSERT_EQ(b.size(), 54 + size_t(W) * H * 4);
    EXPECT_EQ(u32(6), 0u);
    EXPECT_EQ(u32(10), 54u);
    EXPECT_EQ(u32(14), 40u);
    EXPECT_EQ(u16(26), 1u);
    EXPECT_EQ(u16(28), 32u);
    for (size_t o = 30; o < 54; ++o) EXPECT_EQ(u8(o), 0u) << o;
    // rows bottom-up, blue, green, red and a zero byte per pixel
    auto bgrx = [&](uint32_t x, uint32_t y) {
        // Row 0 of the picture is stored last. Pixel (5, H - 1) is in the first stored row, at 54
        // + 5 * 4 = 74.
        size_t o = 54 + (size_t(H - 1 - y) * W + x) * 4;
        return u32(o);
    };
    EXPECT_EQ(bgrx(5, 5), 0x00f3f2f1u);        // grey column
    EXPECT_EQ(bgrx(9, 60), 0x000078d4u);       // bar of the selected category
    EXPECT_EQ(bgrx(700, 300), 0x00ffffffu);    // blank panel column
    EXPECT_EQ(bgrx(5, H - 1), 0x00f3f2f1u);    // the last row of the client area
    // the heading "工具分类" is inked in its muted colour
    int dark = 0;
    // The box holds 74 * 20 = 1480 pixels; counting those that differ from the background avoids
    // depending on exact glyph shapes.
    for (uint32_t y = 14; y < 34; ++y)
        for (uint32_t x = 16; x < 90; ++x) dark += bgrx(x, y) != 0x00f3f2f1u;
    EXPECT_GT(dark, 30);
}

TEST(Program, ScreenshotThroughARealXWindow) {
    std::string xvfb = lq::find_program({"xvfb-run"});
    ASSERT_FALSE(xvfb.empty());
    lqtest::TempFolder d;
    // Here env keeps DISPLAY, because xvfb-run sets it to the server it has just started; -a picks
    // a free server number.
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
    // Integer division makes this 57344 / 100 = 573 rows, so the file is 54 + 860 * 573 * 4 =
    // 1971174 bytes.
    EXPECT_EQ(u32(22), 1024u * 56 / 100);
    EXPECT_EQ(b.size(), 54 + 860u * (1024u * 56 / 100) * 4);
    // the X window is painted like the display-less one
    const uint32_t W = 860, H = 1024 * 56 / 100;
    auto bgrx = [&](uint32_t x, uint32_t y) { return u32(54 + (size_t(H - 1 - y) * W + x) * 4); };
    EXPECT_EQ(bgrx(5, 5), 0x00f3f2f1u);
    EXPECT_EQ(bgrx(9, 60), 0x000078d4u);
    EXPECT_EQ(bgrx(700, 300), 0x00ffffffu);
}

TEST(Program, ScreenshotFollowsTheDpiOverride) {
    lqtest::TempFolder d;
    // The assignment stands before the program's path, so env puts it in the child's environment
    // only.
    ASSERT_EQ(lq::run_process({"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-C", d.path(),
                               "LQTOOLBOX_DPI=144", program(), "--selfshot"}),
              0);
    std::string b = slurp(d.file("_toolbox_selfshot.bmp"));
    ASSERT_GT(b.size(), 54u);
    auto u32 = [&](size_t o) {
        return static_cast<uint32_t>(static_cast<uint8_t>(b[o])) | (static_cast<uint8_t>(b[o + 1]) << 8) |
               (static_cast<uint8_t>(b[o + 2]) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(b[o + 3])) << 24);
    };
    const uint32_t W = u32(18), H = u32(22);
    EXPECT_EQ(W, 1290u);  // 860 at 144 DPI
    ASSERT_EQ(b.size(), 54 + size_t(W) * H * 4);
    auto bgrx = [&](uint32_t x, uint32_t y) { return u32(54 + (size_t(H - 1 - y) * W + x) * 4); };
    // the selected category's bar starts at S(8) = 12 and its row at S(44) = 66
    EXPECT_EQ(bgrx(13, 80), 0x000078d4u);
    EXPECT_EQ(bgrx(11, 80), 0x00f3f2f1u);
    EXPECT_EQ(bgrx(20, 80), 0x00e6f1fbu);  // the row's light fill
    // Columns 299 and 300 are neighbours, so an edge that is off by one pixel fails one of these
    // two checks.
    EXPECT_EQ(bgrx(299, 300), 0x00f3f2f1u);  // the category column ends at S(200) = 300 ...
    EXPECT_EQ(bgrx(300, 300), 0x00e1dfdbu);  // ... with the divider
}

TEST(Program, InteractiveModeWithoutADisplayExitsOneInsteadOfWaitingForever) {
    lqtest::TempFolder d;
    // a hang would end by the timeout with 124
    EXPECT_EQ(lq::run_process({"/usr/bin/timeout", "20", "/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                               "-u", "SDL_VIDEODRIVER", "-C", d.path(), program()}),
              1);
}
