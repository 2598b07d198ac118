// A split into a folder replaces the tiles of the previous split of that
// image as a set, takes away nothing it did not make, and holds the folder
// against a second split while it runs.
#include "core/platform/platform.h"
#include "tests/raster/tool_run.h"
#include "tests/support/geo_run.h"
#include "tests/support/raster_check.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace lqtest;

namespace {

std::set<std::string> visible(const std::string& dir) {
    std::set<std::string> s;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (n[0] != '.') s.insert(n);
    }
    return s;
}

std::set<std::string> hidden(const std::string& dir) {
    std::set<std::string> s;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (n[0] == '.') s.insert(n);
    }
    return s;
}

std::set<std::string> tiles(const std::string& stem, int n) {
    std::set<std::string> s;
    for (int k = 1; k <= n; ++k) {
        char name[64];
        std::snprintf(name, sizeof name, "%s_%02d.tif", stem.c_str(), k);
        s.insert(name);
    }
    return s;
}

}  // namespace

TEST(SplitSets, ASecondSplitReplacesTheFirstOnesTilesAsASet) {
    TempFolder t;
    ASSERT_TRUE(make_raster(t.file("img.tif"), rgb(256, 192)));
    const std::string dir = t.file("tiles");
    ToolRun r = run(3, t.file("img.tif"), dir, {1, 0, 8, 8});
    ASSERT_TRUE(r.ok) << r.msg;
    EXPECT_EQ(visible(dir), tiles("img", 64));
    r = run(3, t.file("img.tif"), dir, {1, 0, 4, 4});
    ASSERT_TRUE(r.ok) << r.msg;
    EXPECT_EQ(r.msg, "影像分割完成: 共生成 16 块（输出目录 " + dir + "）");
    EXPECT_EQ(visible(dir), tiles("img", 16));
    // Nothing of the run is left but the set's list.
    EXPECT_EQ(hidden(dir), std::set<std::string>{".img.tiles"});
    // The last tile, as another program reads it: a quarter of the image
    // each way, at the lower right corner.
    const std::string info = geo_run_capture({"/usr/bin/gdalinfo", dir + "/img_16.tif"});
    EXPECT_NE(info.find("Size is 64, 48"), std::string::npos) << info;
    EXPECT_NE(info.find("Origin = (500192.000000000000000,2999856.000000000000000)"), std::string::npos) << info;
}

// Only files the tool made, and as it made them, are taken away: a user's
// file named like a tile, an old tile the user changed, another image's
// tiles and anything else stay, and the message counts those named like
// tiles.
TEST(SplitSets, FilesTheToolDidNotMakeOrThatWereChangedStay) {
    TempFolder t;
    ASSERT_TRUE(make_raster(t.file("img.tif"), rgb(128, 96)));
    ASSERT_TRUE(make_raster(t.file("other.tif"), rgb(64, 48)));
    const std::string dir = t.file("tiles");
    ASSERT_TRUE(run(3, t.file("img.tif"), dir, {1, 0, 3, 3}).ok);
    ASSERT_TRUE(run(3, t.file("other.tif"), dir, {1, 0, 1, 2}).ok);
    std::ofstream(dir + "/img_40.tif") << "a tile of the user's own";
    std::ofstream(dir + "/notes.txt") << "notes";
    std::ofstream(dir + "/img_07.tif", std::ios::app) << "changed by the user";
    ToolRun r = run(3, t.file("img.tif"), dir, {1, 0, 2, 2});
    ASSERT_TRUE(r.ok) << r.msg;
    EXPECT_EQ(r.msg, "影像分割完成: 共生成 4 块（输出目录 " + dir +
                         "）；目录中另有 2 个同名分块不是本工具上次分割所写或已被改动，已保留");
    std::set<std::string> want = tiles("img", 4);
    for (const char* n : {"img_07.tif", "img_40.tif", "notes.txt", "other_01.tif", "other_02.tif"}) want.insert(n);
    EXPECT_EQ(visible(dir), want);
    // The other image's set is its own: a split of it replaces only it.
    ASSERT_TRUE(run(3, t.file("other.tif"), dir, {1, 0, 1, 1}).ok);
    want.erase("other_02.tif");
    EXPECT_EQ(visible(dir), want);
}

TEST(SplitSets, ASecondSplitIntoTheFolderAtOnceIsRefused) {
    TempFolder t;
    ASSERT_TRUE(make_raster(t.file("img.tif"), rgb(64, 48)));
    const std::string dir = t.file("tiles");
    ASSERT_TRUE(run(3, t.file("img.tif"), dir, {1, 0, 2, 2}).ok);
    const std::string before = slurp(dir + "/img_01.tif");
    lq::FolderLock other;
    ASSERT_TRUE(other.acquire(dir));
    ToolRun r = run(3, t.file("img.tif"), dir, {1, 0, 1, 1});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.msg, "输出目录正被另一次运行使用，请等其结束或另选输出位置：" + dir);
    EXPECT_EQ(visible(dir), tiles("img", 4));
    EXPECT_TRUE(slurp(dir + "/img_01.tif") == before);
}

// A split killed at any moment of its run leaves the earlier set whole, and
// what it had written goes with the next run.
TEST(SplitSets, AKilledSplitLeavesTheEarlierSetWhole) {
    TempFolder t;
    ASSERT_TRUE(make_raster(t.file("img.tif"), rgb(2000, 1500)));
    const std::string dir = t.file("tiles");
    ASSERT_TRUE(run(3, t.file("img.tif"), dir, {1, 0, 2, 2}).ok);
    std::map<std::string, std::string> before;
    for (const auto& n : visible(dir)) before[n] = slurp(dir + "/" + n);
    // Killed once its own folder holds some tiles, well before the end.
    const std::string tool = bin_dir() + "/lq-run-tool";
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::execl(tool.c_str(), tool.c_str(), "3", t.file("img.tif").c_str(), dir.c_str(), "--values",
                "1,0,40,40,0,0", (char*)nullptr);
        _exit(121);
    }
    bool seen = false;
    for (int i = 0; i < 2000 && !seen; ++i) {
        for (const auto& h : hidden(dir))
            if (h.find(".lq") != std::string::npos && fs::is_directory(dir + "/" + h) &&
                std::distance(fs::directory_iterator(dir + "/" + h), {}) >= 20)
                seen = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ASSERT_TRUE(seen) << "the split ended before it could be killed";
    EXPECT_EQ(visible(dir), tiles("img", 4));
    for (const auto& [n, bytes] : before) EXPECT_TRUE(slurp(dir + "/" + n) == bytes) << n;
    ASSERT_TRUE(run(3, t.file("img.tif"), dir, {1, 0, 1, 2}).ok);
    EXPECT_EQ(visible(dir), tiles("img", 2));
    EXPECT_EQ(hidden(dir), std::set<std::string>{".img.tiles"});
}

// On a disk that fills during the run the split fails with the disk's text,
// and the earlier set stays as it was, with nothing of the run beside it.
TEST(SplitSets, AFullDiskFailsTheSplitAndKeepsTheEarlierSet) {
    TempFolder t;
    const std::string disk = t.file("disk");
    fs::create_directories(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=4m") != 0) {
        if (std::getenv("CI")) FAIL() << "cannot mount a tmpfs: " << std::strerror(errno);
        GTEST_SKIP() << "cannot mount a tmpfs (needs root): " << std::strerror(errno);
    }
    struct Unmount {
        std::string d;
        ~Unmount() { ::umount2(d.c_str(), MNT_DETACH); }
    } unmount{disk};
    const std::string dir = disk + "/tiles";
    ASSERT_TRUE(make_raster(t.file("img.tif"), rgb(64, 48)));
    ASSERT_TRUE(run(3, t.file("img.tif"), dir, {1, 0, 2, 2}).ok);
    std::map<std::string, std::string> before;
    for (const auto& n : visible(dir)) before[n] = slurp(dir + "/" + n);
    // 512 x 256 x 3 bytes of tiles are 96 pages of 4 KB: with that much
    // free the size check before the run passes, the tiles' headers do not
    // fit.
    fs::remove(t.file("img.tif"));
    ASSERT_TRUE(make_raster(t.file("img.tif"), rgb(512, 256)));
    {
        struct statvfs v;
        ::statvfs(disk.c_str(), &v);
        const long long free_now = (long long)v.f_bavail * v.f_frsize;
        std::ofstream f(disk + "/filler", std::ios::binary);
        std::string block(4096, '\0');
        for (long long left = free_now - 96LL * 4096; left > 0; left -= 4096) f.write(block.data(), 4096);
    }
    ToolRun r = run(3, t.file("img.tif"), dir, {1, 0, 2, 2});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.msg.rfind("写入输出文件失败（磁盘已满或无写权限）：" + dir + "/img_0", 0), 0u) << r.msg;
    for (const auto& [n, bytes] : before) EXPECT_TRUE(slurp(dir + "/" + n) == bytes) << n;
    EXPECT_EQ(visible(dir), tiles("img", 4));
    EXPECT_EQ(hidden(dir), std::set<std::string>{".img.tiles"});
}
