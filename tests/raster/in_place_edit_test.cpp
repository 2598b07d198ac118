// Tools that change their input in place (5 pyramids, 6 CRS standardisation)
// copy it, change the copy and rename it back: two of them on one file at
// once must never both answer OK while one edit is lost.
#include "core/gdal/gdal_output.h"
#include "core/platform/platform.h"
#include "tests/raster/tool_run.h"
#include "tests/support/geo_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <tuple>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace lqtest;

namespace {

const char* const kBusy = "文件正被另一次运行修改，请等其结束后再试：";

// lq-run-tool started in a child process whose lines land in `log`.
pid_t start_tool(const std::vector<std::string>& args, const std::string& log) {
    std::vector<std::string> argv = {bin_dir() + "/lq-run-tool"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> c;
    for (auto& a : argv) c.push_back(a.data());
    c.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) _exit(120);
        ::dup2(fd, 1);
        ::execv(c[0], c.data());
        _exit(121);
    }
    return pid;
}

ToolRun finish_tool(pid_t pid, const std::string& log) {
    int st = 0;
    ::waitpid(pid, &st, 0);
    std::ifstream in(log);
    std::string first, msg;
    std::getline(in, first);
    std::getline(in, msg);
    return {first == "OK", msg};
}

RasterSpec unnamed(int size) {
    RasterSpec s = rgb(size, size);
    s.epsg = 0;
    return s;
}

std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> s;
    for (const auto& e : fs::directory_iterator(dir)) s.insert(e.path().filename().string());
    return s;
}

}  // namespace

// What a user's GIS then sees, read by gdalinfo: the levels of tool 5 and
// the definition of tool 6, both, whenever both said OK.
TEST(InPlaceEdits, PyramidsAndCrsAtOnceNeverLoseAnEdit) {
    TempFolder t;
    const std::string f = t.file("CGCS2000_3_Degree_GK_Zone_38.tif");
    int both_ok = 0;
    for (int trial = 0; trial < 5; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        fs::remove(f);
        ASSERT_TRUE(make_raster(f, unnamed(2000)));
        pid_t a = start_tool({"5", f, ""}, t.file("a.log"));
        pid_t b = start_tool({"6", f, "", "--values", "0,0,0,0,0,0"}, t.file("b.log"));
        ToolRun pyramids = finish_tool(a, t.file("a.log"));
        ToolRun crs = finish_tool(b, t.file("b.log"));
        const std::string info = geo_run_capture({"/usr/bin/gdalinfo", f});
        const bool has_levels = info.find("Overviews: 1000x1000") != std::string::npos;
        const bool has_crs = info.find("CGCS2000_3_Degree_GK_Zone_38") != std::string::npos;
        EXPECT_TRUE(pyramids.ok || crs.ok) << pyramids.msg << " / " << crs.msg;
        if (pyramids.ok) EXPECT_TRUE(has_levels) << pyramids.msg;
        else EXPECT_EQ(pyramids.msg, kBusy + f);
        if (crs.ok) EXPECT_TRUE(has_crs) << crs.msg;
        else EXPECT_EQ(crs.msg, kBusy + f);
        both_ok += pyramids.ok && crs.ok;
        EXPECT_EQ(names_in(t.path()), (std::set<std::string>{"CGCS2000_3_Degree_GK_Zone_38.tif", "a.log", "b.log"}));
    }
    // At least one pair of runs met: a lock that never refuses shows nothing.
    EXPECT_LT(both_ok, 5);
}

TEST(InPlaceEdits, AFileBeingChangedByAnotherRunIsRefusedAndLeftAlone) {
    TempFolder t;
    const std::string f = t.file("CGCS2000_3_Degree_GK_Zone_38.tif");
    ASSERT_TRUE(make_raster(f, unnamed(300)));
    const std::string shp = t.file("CGCS2000_3_Degree_GK_Zone_39.shp");
    std::ofstream(shp) << "not read";
    const std::string before = slurp(f);
    // A vector file's definition is its ".prj": that is the file changed.
    const std::string prj = t.file("CGCS2000_3_Degree_GK_Zone_39.prj");
    for (const auto& [id, v, in, changed] : std::vector<std::tuple<int, double, std::string, std::string>>{
             {5, 0, f, f}, {6, 0, f, f}, {6, 1, shp, prj}}) {
        lq::FileEditLock other;
        ASSERT_TRUE(other.acquire(changed));
        ToolRun r = run(id, in, "", {v});
        EXPECT_FALSE(r.ok) << id;
        EXPECT_EQ(r.msg, kBusy + changed) << id;
    }
    EXPECT_TRUE(slurp(f) == before);
    EXPECT_FALSE(fs::exists(t.file("CGCS2000_3_Degree_GK_Zone_39.prj")));
    EXPECT_EQ(names_in(t.path()),
              (std::set<std::string>{"CGCS2000_3_Degree_GK_Zone_38.tif", "CGCS2000_3_Degree_GK_Zone_39.shp"}));
    // Once let go, the same runs do their work.
    EXPECT_TRUE(run(5, f, "").ok);
    EXPECT_TRUE(run(6, shp, "", {1}).ok);
}

// A file changed by someone else while the copy was being edited is not
// replaced by that copy: the other change would be lost.
TEST(InPlaceEdits, AFileChangedDuringTheEditIsNotReplaced) {
    TempFolder t;
    const std::string f = t.file("data.bin");
    std::ofstream(f, std::ios::binary) << "original";
    for (bool replaced : {false, true}) {
        lq::RasterOutputFile copy(f);
        copy.replace_only_unchanged(lq::file_identity(f));
        std::ofstream(copy.path(), std::ios::binary) << "edited copy";
        if (replaced) {
            std::ofstream(t.file("other"), std::ios::binary) << "changed elsewhere";
            fs::rename(t.file("other"), f);
        } else {
            std::ofstream(f, std::ios::binary | std::ios::app) << " and changed elsewhere";
        }
        const std::string now = slurp(f);
        std::string msg;
        EXPECT_FALSE(copy.commit(msg));
        EXPECT_EQ(msg, "文件在处理期间被其他程序改动，未写回结果（以免丢失那次改动）：" + f);
        EXPECT_EQ(slurp(f), now);
        EXPECT_EQ(names_in(t.path()), std::set<std::string>{"data.bin"});
    }
}
