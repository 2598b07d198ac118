#include "core/platform/platform.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <unistd.h>

TEST(Platform, RunProcessReportsExitStatusWithoutShell) {
    EXPECT_EQ(lq::run_process({"/bin/sh", "-c", "exit 3"}), 3);
    // an argument with shell syntax reaches the program untouched
    EXPECT_EQ(lq::run_process({"/bin/test", "a;b", "=", "a;b"}), 0);
    EXPECT_EQ(lq::run_process({"/nonexistent/program"}), -1);
}

TEST(Platform, TempDirIsPrivateAndRemoved) {
    std::string p;
    {
        lq::TempDir t("lqt");
        ASSERT_TRUE(t.ok());
        p = t.path();
        std::ofstream(p + "/x") << "1";
        EXPECT_TRUE(lq::path_is_file(p + "/x"));
    }
    EXPECT_FALSE(lq::path_exists(p));
}

TEST(Platform, CommitFileReplacesTarget) {
    lqtest::TempFolder d;
    std::ofstream(d.file("t")) << "old";
    std::ofstream(d.file("t.tmp")) << "new";
    ASSERT_TRUE(lq::commit_file(d.file("t.tmp"), d.file("t")));
    std::ifstream in(d.file("t"));
    std::string s;
    in >> s;
    EXPECT_EQ(s, "new");
    EXPECT_FALSE(lq::path_exists(d.file("t.tmp")));
}

// A copy (a clone where the file system shares blocks) holds the same bytes
// and mode, and a change to it leaves the original as it was.
TEST(Platform, CopyOfAFileIsIndependentOfIt) {
    lqtest::TempFolder d;
    std::string bytes(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 131 % 251);
    std::ofstream(d.file("a"), std::ios::binary) << bytes;
    std::filesystem::permissions(d.file("a"), std::filesystem::perms(0640));
    ASSERT_TRUE(lq::copy_file_whole(d.file("a"), d.file("b")));
    auto read = [](const std::string& p) {
        std::ifstream f(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    };
    EXPECT_TRUE(read(d.file("b")) == bytes);
    EXPECT_EQ(std::filesystem::status(d.file("b")).permissions(), std::filesystem::perms(0640));
    std::fstream(d.file("b"), std::ios::binary | std::ios::in | std::ios::out) << "changed";
    EXPECT_TRUE(read(d.file("a")) == bytes);
    EXPECT_FALSE(lq::copy_file_whole(d.file("missing"), d.file("c")));
    EXPECT_FALSE(lq::path_exists(d.file("c")));
}

TEST(Platform, TemporaryNamesAreHiddenAndTellTheirProcess) {
    const std::string a = lq::temp_path_beside("/data/out.tif");
    const std::string b = lq::temp_path_beside("/data/out.tif");
    EXPECT_NE(a, b);
    EXPECT_EQ(a.rfind("/data/.out.tif.lq", 0), 0u) << a;
    EXPECT_EQ(a.substr(a.size() - 4), ".tmp");
    unsigned long pid = 0;
    ASSERT_TRUE(lq::temp_name_pid(a.substr(6), pid));
    EXPECT_EQ(pid, lq::process_id());
    EXPECT_EQ(lq::temp_name_target(a), "/data/out.tif");
    EXPECT_EQ(lq::temp_name_target(a + ".aux.xml"), "/data/out.tif");
    // Names of a user's own files are never taken for ours.
    for (const char* n : {"out.tif", ".out.tif", "out.lq1a-2.tmp", ".out.lq-2.tmp", ".out.lqxyz-2.tmp",
                          ".out.lq1a-.tmp", ".out.lq1a-2_x.tmp", ".lq1a-2", ".a.lq1A-2.tmp"})
        EXPECT_FALSE(lq::temp_name_pid(n, pid)) << n;
    EXPECT_TRUE(lq::temp_name_pid(".a.lq.b.lq1a-2.tmp", pid));
    EXPECT_EQ(pid, 0x1aul);
}

TEST(Platform, StaleTemporariesOfDeadRunsAreRemovedLiveOnesKept) {
    lqtest::TempFolder d;
    const unsigned long dead = lqtest::ended_process_id();
    const std::string target = d.file("out.tif");
    const std::string stale = lqtest::temp_name_of_process(target, dead, ".tmp");
    const std::string stale_side = stale + ".aux.xml";
    const std::string live = lqtest::temp_name_of_process(target, lq::process_id(), ".tmp");
    const std::string parent = lqtest::temp_name_of_process(target, static_cast<unsigned long>(getppid()), ".tmp");
    const std::string stale_dir = lqtest::temp_name_of_process(d.file("tiles"), dead, "");
    const std::string stale_link = lqtest::temp_name_of_process(d.file("l"), dead, ".tmp");
    for (const auto& p : {stale, stale_side, live, parent, d.file("mine.tmp")}) std::ofstream(p) << "x";
    std::filesystem::create_directory(stale_dir);
    std::ofstream(stale_dir + "/t.osgb") << "x";
    std::filesystem::create_symlink(d.file("mine.tmp"), stale_link);
    // A set member moved aside by a commit that was killed before the new one came.
    const std::string bak = lqtest::temp_name_of_process(d.file("roads.shp"), dead, ".bak");
    std::ofstream(bak) << "old shp";

    lq::remove_stale_temps_beside(target);
    EXPECT_FALSE(lq::path_exists(stale));
    EXPECT_FALSE(lq::path_exists(stale_side));
    EXPECT_FALSE(lq::path_exists(stale_dir));
    EXPECT_TRUE(lq::path_is_file(live));
    EXPECT_TRUE(lq::path_is_file(parent));
    EXPECT_TRUE(lq::path_is_file(d.file("mine.tmp")));
    EXPECT_TRUE(std::filesystem::is_symlink(stale_link));
    EXPECT_FALSE(lq::path_exists(bak));
    std::ifstream in(d.file("roads.shp"));
    std::string s;
    std::getline(in, s);
    EXPECT_EQ(s, "old shp");
}

TEST(Platform, StaleTemporariesInsideAnOutputFolderGoToo) {
    lqtest::TempFolder d;
    const unsigned long dead = lqtest::ended_process_id();
    std::filesystem::create_directories(d.file("out/Data/Tile_1"));
    const std::string stale = lqtest::temp_name_of_process(d.file("out/Data/Tile_1/Tile_1.osgb"), dead, ".tmp");
    std::ofstream(stale) << "x";
    std::ofstream(d.file("out/Data/Tile_1/Tile_1.osgb")) << "tile";
    lq::remove_stale_temps_beside(d.file("out"));
    EXPECT_FALSE(lq::path_exists(stale));
    EXPECT_TRUE(lq::path_is_file(d.file("out/Data/Tile_1/Tile_1.osgb")));
}

TEST(Platform, APrivateFolderOfAKilledRunGoesWithTheNextOne) {
    lqtest::TempFolder d;
    const std::string saved = lq::get_env("TMPDIR");
    lq::set_env("TMPDIR", d.path());
    const std::string stale = lqtest::temp_name_of_process(d.file("lq-pcin"), lqtest::ended_process_id(), "");
    std::filesystem::create_directory(stale);
    std::ofstream(stale + "/big.las") << "x";
    {
        lq::TempDir t("lq-pcin");
        ASSERT_TRUE(t.ok());
        EXPECT_EQ(t.path().rfind(d.file(".lq-pcin.lq"), 0), 0u) << t.path();
        EXPECT_FALSE(lq::path_exists(stale));
        lq::TempDir u("lq-pcin");
        EXPECT_NE(u.path(), t.path());
        EXPECT_EQ((std::filesystem::status(t.path()).permissions() & std::filesystem::perms::all),
                  std::filesystem::perms::owner_all);
    }
    lq::set_env("TMPDIR", saved);
    EXPECT_TRUE(std::filesystem::is_empty(d.path()));
}
