// A tool that writes an output refuses an empty one, whether it is run from
// the panel, through run_tool or from the command line, and leaves no file
// behind (the raster conversion used to write hidden ".tif" and ".prj"
// files into the working folder).
#include "core/platform/platform.h"
#include "panel/geoproc_panel.h"
#include "tests/support/gdal_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"
#include "tools/runner/run_tool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>
#include <filesystem>
#include <set>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(dir, ec)) out.insert(e.path().string());
    return out;
}

// Runs in `dir` as the working folder, with TMPDIR in `tmp`.
class InFolder {
public:
    InFolder(const std::string& dir, const std::string& tmp) : old_tmp_(lq::get_env("TMPDIR")) {
        char buf[4096];
        if (getcwd(buf, sizeof buf)) old_ = buf;
        EXPECT_EQ(chdir(dir.c_str()), 0);
        lq::set_env("TMPDIR", tmp);
    }
    ~InFolder() {
        if (!old_.empty()) {
            EXPECT_EQ(chdir(old_.c_str()), 0);
        }
        lq::set_env("TMPDIR", old_tmp_);
    }

private:
    std::string old_, old_tmp_;
};

// Runs a program in `dir` with TMPDIR set, its standard output and error
// into `said`; the exit status (-1 when it could not run).
int run_in(const std::string& dir, const std::string& tmp, const std::vector<std::string>& argv, std::string& said) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        if (chdir(dir.c_str()) != 0) _exit(126);
        setenv("TMPDIR", tmp.c_str(), 1);
        std::vector<char*> av;
        for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
        av.push_back(nullptr);
        execv(av[0], av.data());
        _exit(127);
    }
    close(fds[1]);
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) said.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(EmptyOutput, EveryToolThatWritesAnOutputRefusesAnEmptyOneAndWritesNothing) {
    lqtest::TempFolder d, tmp;
    ASSERT_TRUE(lqtest::make_raster(d.file("in.tif"), lqtest::RasterSpec{}));
    const std::set<std::string> before = names_in(d.path());
    InFolder here(d.path(), tmp.path());
    const double v[6] = {1, 1, 1, 1, 1, 1};
    // blanks only are no name either: they would become " .tif" and " .prj"
    for (const char* out : {"", " ", " \t "}) {
        for (int32_t id = 0; id <= 26; ++id) {
            if (id == 5 || id == 6) continue;  // they change their input in place
            const std::string aux = id == 2 ? "1" : "";
            std::string msg;
            EXPECT_FALSE(lq::run_tool(id, d.file("in.tif").c_str(), out, v, &aux, &msg)) << id << " '" << out << "'";
            EXPECT_EQ(msg, "请选择输出路径") << id << " '" << out << "'";
        }
    }
    EXPECT_EQ(names_in(d.path()), before);
    EXPECT_TRUE(names_in(tmp.path()).empty());
}

TEST(EmptyOutput, TheCommandLineRasterConversionFailsAndWritesNothing) {
    lqtest::TempFolder d, tmp;
    ASSERT_TRUE(lqtest::make_raster(d.file("in.tif"), lqtest::RasterSpec{}));
    const std::set<std::string> before = names_in(d.path());
    std::string said;
    EXPECT_NE(run_in(d.path(), tmp.path(), {lqtest::bin_dir() + "/lq-run-tool", "13", "in.tif", ""}, said), 0);
    EXPECT_NE(said.find("请选择输出路径"), std::string::npos) << said;
    EXPECT_EQ(names_in(d.path()), before);
    EXPECT_TRUE(names_in(tmp.path()).empty());
}

// A folder is no file name either: "out/" became the hidden "out/.tif" and
// "out/.prj" with success reported, and an existing folder cannot become a
// file. The tools that write a folder (split, the model batches, the CAD
// raster, 3D Tiles) still take one.
TEST(EmptyOutput, AToolThatWritesAFileRefusesAFolderForItsOutputAndWritesNothing) {
    lqtest::TempFolder d, tmp;
    ASSERT_TRUE(lqtest::make_raster(d.file("in.tif"), lqtest::RasterSpec{}));
    ASSERT_TRUE(fs::create_directory(d.file("成果")));
    const std::set<std::string> before = names_in(d.path());
    InFolder here(d.path(), tmp.path());
    const double v[6] = {0, 0, 0, 0, 0, 0};
    const std::set<int32_t> writes_a_folder = {3, 5, 6, 7, 8, 9, 23};
    for (const std::string& out : {d.file("成果"), d.file("成果") + "/", d.file("新建") + "/", d.file("成果") + "/."}) {
        for (int32_t id = 0; id <= 26; ++id) {
            if (writes_a_folder.count(id)) continue;
            const std::string aux = id == 2 ? "1" : "";
            std::string msg;
            EXPECT_FALSE(lq::run_tool(id, d.file("in.tif").c_str(), out.c_str(), v, &aux, &msg)) << id << " " << out;
            EXPECT_EQ(msg, "输出路径是文件夹，请在其后写上文件名") << id << " " << out;
        }
    }
    EXPECT_EQ(names_in(d.path()), before);
    EXPECT_TRUE(names_in(tmp.path()).empty());
}
