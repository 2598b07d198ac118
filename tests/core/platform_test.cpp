#include "core/platform/platform.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include <csignal>
#include <sys/wait.h>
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

namespace {
// A run in another process whose id names no process here, as one in another
// pid namespace or on another host sharing the folder looks: it names a
// temporary, writes it, hands its name up the pipe and goes on running.
// Its temporaries are of every kind the writers make: a file named for a
// target, a member of a set under its tagged name, a private folder.
struct LiveWriter {
    pid_t pid = -1;
    std::vector<std::string> temps;
};

LiveWriter start_live_writer(const std::string& target, unsigned long id_shown) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    LiveWriter w;
    w.pid = ::fork();
    if (w.pid == 0) {
        ::close(fds[0]);
        lq::set_process_id_for_tests(id_shown);
        const std::string file = lq::temp_path_beside(target);
        std::ofstream(file) << "being written";
        const std::string member = lq::temp_path_tagged(target + ".shp", "s", ".tmp");
        lq::TempClaim claim(member);
        std::ofstream(member) << "being written";
        const size_t sep = target.rfind('/');
        lq::set_env("TMPDIR", target.substr(0, sep));
        lq::TempDir folder(target.substr(sep + 1).c_str());
        const std::string lines = file + "\n" + member + "\n" + folder.path() + "\n";
        if (::write(fds[1], lines.data(), lines.size()) < 0) _exit(1);
        for (;;) ::pause();
    }
    ::close(fds[1]);
    std::string got;
    char buf[4096];
    for (ssize_t n; w.pid > 0 && std::count(got.begin(), got.end(), '\n') < 3 &&
                    (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        got.append(buf, size_t(n));
    ::close(fds[0]);
    std::istringstream lines(got);
    for (std::string l; std::getline(lines, l);) w.temps.push_back(l);
    return w;
}

void end(LiveWriter& w) {
    if (w.pid > 0) {
        ::kill(w.pid, SIGKILL);
        ::waitpid(w.pid, nullptr, 0);
    }
    w.pid = -1;
}
}  // namespace

TEST(Platform, ATemporaryOfALiveRunSurvivesTheSweepWhateverItsProcessIdSays) {
    lqtest::TempFolder d;
    const unsigned long dead = lqtest::ended_process_id();
    // Two runs showing the same id, as runs in two containers do.
    LiveWriter a = start_live_writer(d.file("a.tif"), dead);
    LiveWriter b = start_live_writer(d.file("b.tif"), dead);
    ASSERT_EQ(a.temps.size(), 3u);
    ASSERT_EQ(b.temps.size(), 3u);
    lq::remove_stale_temps(d.path());
    for (const auto& t : a.temps) EXPECT_TRUE(lq::path_exists(t)) << t;
    for (const auto& t : b.temps) EXPECT_TRUE(lq::path_exists(t)) << t;
    // One of them killed: the other still holds the id's lock.
    end(a);
    lq::remove_stale_temps_beside(d.file("a.tif"));
    for (const auto& t : b.temps) EXPECT_TRUE(lq::path_exists(t)) << t;
    // Both gone: what they left goes with the next sweep, lock file and all.
    end(b);
    EXPECT_EQ(lq::remove_stale_temps(d.path()), 6);
    EXPECT_TRUE(std::filesystem::is_empty(d.path()));
}

// Parallel runs sweep one /tmp all the time: a private folder must be under
// its run's lock from the moment it exists, or a sweep that finds the lock
// file just made but not yet held takes the folder away.
TEST(Platform, APrivateFolderSurvivesSweepsOfAnotherRunFromItsFirstMoment) {
    lqtest::TempFolder d;
    const pid_t maker = ::fork();
    if (maker == 0) {
        lq::set_env("TMPDIR", d.path());
        int lost = 0;
        for (int i = 0; i < 3000; ++i) {
            lq::TempDir t("lq-pcin");
            lost += !t.ok() || !std::ofstream(t.path() + "/in.laz").good();
        }
        _exit(lost == 0 ? 0 : 1);
    }
    ASSERT_GT(maker, 0);
    int status = 0;
    while (::waitpid(maker, &status, WNOHANG) == 0) lq::remove_stale_temps(d.path());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a live private folder was swept away";
}

TEST(Platform, ARunLetsGoOfItsLockWhenItsLastTemporaryEnds) {
    lqtest::TempFolder d;
    char own[32];
    std::snprintf(own, sizeof own, ".lq%lx.lock", lq::process_id());
    const std::string a = lq::temp_path_beside(d.file("a.tif"));
    const std::string b = lq::temp_path_beside(d.file("b.tif"));
    std::ofstream(a) << "a";
    std::ofstream(b) << "b";
    EXPECT_TRUE(lq::path_is_file(d.file(own)));
    ASSERT_TRUE(lq::commit_file(a, d.file("a.tif")));
    EXPECT_TRUE(lq::path_is_file(d.file(own)));
    ASSERT_TRUE(lq::remove_file(b));
    EXPECT_FALSE(lq::path_exists(d.file(own)));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.path()), {}), 1);
}

// A writer that renames its temporaries itself never says they ended: the
// locks of folders whose temporaries are all gone are let go as more are
// taken, so a run over thousands of tile folders keeps few descriptors.
TEST(Platform, LocksOfFoldersWhoseTemporariesAreGoneAreLetGo) {
    lqtest::TempFolder d;
    auto open_descriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
    };
    const auto before = open_descriptors();
    for (int i = 0; i < 300; ++i) {
        const std::string dir = d.file("tile" + std::to_string(i));
        std::filesystem::create_directory(dir);
        const std::string t = lq::temp_path_beside(dir + "/t.osgb");
        std::ofstream(t) << "x";
        std::filesystem::rename(t, dir + "/t.osgb");
    }
    EXPECT_LT(open_descriptors() - before, 80);
}
