// LAZ through the toolbox's own laszip, which the build places beside the
// test programs: a real LAZ file written by another program reads, LAZ output
// is refused cleanly, and a laszip that never ends is stopped.
#include "core/platform/platform.h"
#include "model/export/model_export.h"
#include "pointcloud/las_reader.h"
#include "pointcloud/laz.h"
#include "pointcloud/pc_io.h"
#include "tests/support/las_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"
#include "tools/runner/run_tool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace lq;
namespace fs = std::filesystem;

namespace {

const std::string kLaz = lqtest::test_data() + "/las/simple.laz";
const std::string kLas = lqtest::test_data() + "/las/simple.las";

std::string read_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The laszip the set-up installs and the build places beside the programs.
std::string real_laszip() {
    const std::string p = lqtest::bin_dir() + "/laszip";
    return path_is_file(p) ? p : std::string();
}

#define REQUIRE_REAL_LASZIP()                                                                   \
    ASSERT_FALSE(real_laszip().empty())                                                         \
        << "no laszip beside the test programs: scripts/install-deps.sh installs laz-perf and " \
           "the build places laszip in build/bin"

int files_in(const std::string& dir) {
    int n = 0;
    for (auto& e : fs::recursive_directory_iterator(dir)) n += e.is_regular_file();
    return n;
}

bool process_gone(const std::string& pid) {
    // gone, or a zombie waiting for a parent that is no longer ours; a killed
    // process takes a moment to die on a loaded machine
    for (int i = 0; i < 200; ++i) {
        const std::string stat = read_text("/proc/" + pid + "/stat");
        if (stat.empty()) return true;
        const size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

struct TempEnv {
    std::string name, old;
    bool had;
    TempEnv(const char* n, const std::string& v) : name(n) {
        const char* o = getenv(n);
        had = o != nullptr;
        old = o ? o : "";
        setenv(n, v.c_str(), 1);
    }
    ~TempEnv() {
        if (had) setenv(name.c_str(), old.c_str(), 1);
        else unsetenv(name.c_str());
    }
};

}  // namespace

TEST(LazTool, DecompressesARealFileToTheSameBytesAsItsLasTwin) {
    REQUIRE_REAL_LASZIP();
    lqtest::TempFolder t;
    ASSERT_EQ(run_process({real_laszip(), "-i", kLaz, "-o", t.file("out.las")}), 0);
    EXPECT_EQ(lqtest::read_bytes(t.file("out.las")), lqtest::read_bytes(kLas));
    // a cut file fails and leaves nothing
    auto b = lqtest::read_bytes(kLaz);
    b.resize(b.size() / 2);
    std::ofstream(t.file("cut.laz"), std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
    EXPECT_EQ(run_process({real_laszip(), "-i", t.file("cut.laz"), "-o", t.file("cut.las")}), 1);
    EXPECT_FALSE(fs::exists(t.file("cut.las")));
    // an output that cannot be written is told apart from a damaged input
    EXPECT_EQ(run_process({real_laszip(), "-i", kLaz, "-o", t.file("missing/out.las")}), kLaszipWriteFailedExit);
    EXPECT_FALSE(fs::exists(t.file("missing")));
}

TEST(LazTool, ARealLazReportsItsHeaderCountAndBounds) {
    REQUIRE_REAL_LASZIP();
    lqtest::TempFolder t;
    LasHeaderInfo h;
    std::string msg;
    ASSERT_TRUE(las_read_header(kLaz, h, msg)) << msg;
    ASSERT_TRUE(h.compressed);
    const double none[6] = {0, 0, 0, 0, 0, 0};
    const std::string aux;
    const std::string out = t.file("报表.txt");
    ASSERT_TRUE(run_tool(19, kLaz.c_str(), out.c_str(), none, &aux, &msg)) << msg;
    const std::string report = read_text(out);
    EXPECT_NE(report.find(pc_format("点数        : %lld（", static_cast<long long>(h.point_count))), std::string::npos)
        << report;
    EXPECT_NE(report.find(pc_format("范围 X      : %.4f ~ %.4f", h.min_x, h.max_x)), std::string::npos) << report;
    EXPECT_NE(report.find(pc_format("范围 Y      : %.4f ~ %.4f", h.min_y, h.max_y)), std::string::npos) << report;
    EXPECT_NE(report.find(pc_format("范围 Z      : %.4f ~ %.4f", h.min_z, h.max_z)), std::string::npos) << report;
    EXPECT_NE(report.find("源文件类型  : LAZ"), std::string::npos) << report;
}

TEST(LazTool, LazOutputSaysItReadsOnlyAndLeavesNoFile) {
    REQUIRE_REAL_LASZIP();
    lqtest::TempFolder t;
    fs::create_directories(t.file("tmp"));
    TempEnv tmp("TMPDIR", t.file("tmp"));
    PointCloud c;
    std::string msg;
    ASSERT_TRUE(pc_load_file(kLas, c, msg, nullptr, nullptr)) << msg;
    ASSERT_FALSE(pc_save_file(c, t.file("new.laz"), 1, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "本机的 LAZ 支持只能读取，不能写出 LAZ 文件；请改存为 LAS");
    std::ofstream(t.file("old.laz")) << "old";
    const double none[6] = {0, 0, 0, 0, 0, 0};
    const std::string aux;
    const std::string out = t.file("old.laz");
    EXPECT_FALSE(run_tool(14, kLas.c_str(), out.c_str(), none, &aux, &msg));
    EXPECT_EQ(msg, "本机的 LAZ 支持只能读取，不能写出 LAZ 文件；请改存为 LAS");
    EXPECT_EQ(read_text(t.file("old.laz")), "old");
    // points sampled from a model go to LAZ the same way
    const std::vector<float> pts = {0, 0, 0, 1, 1, 1}, cols = {1, 0, 0, 1, 0, 1, 0, 1};
    EXPECT_EQ(write_sampled_points(out.c_str(), pts, cols, 0, 0, 0, kSampleLaz, 0, &msg, nullptr, nullptr, 0, 100), -1);
    EXPECT_EQ(msg, "本机的 LAZ 支持只能读取，不能写出 LAZ 文件；请改存为 LAS");
    EXPECT_EQ(read_text(t.file("old.laz")), "old");
    EXPECT_EQ(files_in(t.path()), 1);  // old.laz alone: no output, no temporary
}

TEST(LazTool, ALaszipThatNeverEndsIsStoppedAndLeavesNothing) {
    lqtest::TempFolder t;
    fs::create_directories(t.file("app"));
    fs::create_directories(t.file("tmp"));
    // writes part of an output, starts a child, then hangs
    {
        std::ofstream s(t.file("app/laszip"));
        s << "#!/bin/sh\necho $$ > '" << t.file("pids") << "'\nhead -c 100 \"$2\" > \"$4\"\nsleep 300 &\necho $! >> '"
          << t.file("pids") << "'\nwait\n";
    }
    fs::permissions(t.file("app/laszip"), fs::perms::owner_all);
    set_exe_dir_for_tests(t.file("app"));
    set_laszip_time_limit_for_tests(1, 0);
    TempEnv tmp("TMPDIR", t.file("tmp"));
    lqtest::LasTestFile f;
    f.points.resize(3);
    f.compressed_bit = true;
    ASSERT_TRUE(f.write(t.file("in.laz")));
    PointCloud c;
    std::string msg;
    EXPECT_FALSE(pc_load_file(t.file("in.laz"), c, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "laszip 运行超时（1 秒内没有结束），已被终止");
    std::istringstream pids(read_text(t.file("pids")));
    std::string pid;
    int seen = 0;
    while (pids >> pid) {
        ++seen;
        EXPECT_TRUE(process_gone(pid)) << pid;
    }
    EXPECT_EQ(seen, 2);
    EXPECT_TRUE(fs::is_empty(t.file("tmp")));
    c.xyz = {1, 2, 3};
    EXPECT_FALSE(pc_save_file(c, t.file("out.laz"), 1, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "laszip 运行超时（1 秒内没有结束），已被终止");
    EXPECT_FALSE(fs::exists(t.file("out.laz")));
    EXPECT_TRUE(fs::is_empty(t.file("tmp")));
    EXPECT_EQ(files_in(t.path()), 3);  // the script, its pid list and in.laz
    set_laszip_time_limit_for_tests(-1, -1);
    set_exe_dir_for_tests("");
    // the limit grows with the file
    EXPECT_DOUBLE_EQ(laszip_time_limit(0), 60.0);
    EXPECT_DOUBLE_EQ(laszip_time_limit(int64_t{100} << 20), 160.0);
}

// A LAZ output the build cannot write is refused before anything is read:
// the input is never loaded (here it does not even exist), for every tool
// that writes a cloud and whether the extension or the form's choice asks
// for LAZ.
TEST(LazTool, LazOutputIsRefusedUpFrontWhereNoEncoderIs) {
    REQUIRE_REAL_LASZIP();
    lqtest::TempFolder t;
    const std::string missing = t.file("no such cloud.las");
    struct Case {
        int tool;
        std::string out;
        double v0;
    } cases[] = {{14, t.file("o.laz"), 0}, {14, t.file("o.dat"), 1}, {15, t.file("o.laz"), 10},
                 {16, t.file("o.laz"), 2}, {17, t.file("o.laz"), 0}, {18, t.file("o.laz"), 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        double v[6] = {c.v0, c.tool == 16 ? 1.0 : c.tool == 18 ? 20.0 : 0.0, 0, 0, 0, 0};
        const std::string aux = c.tool == 17 ? missing : "";
        std::string msg;
        EXPECT_FALSE(run_tool(c.tool, missing.c_str(), c.out.c_str(), v, &aux, &msg));
        EXPECT_EQ(msg, "本机的 LAZ 支持只能读取，不能写出 LAZ 文件；请改存为 LAS");
        EXPECT_FALSE(fs::exists(c.out));
    }
    EXPECT_EQ(files_in(t.path()), 0);
}

// A LAZ the decoder cannot read says why: the decoder's own reason for a
// damaged file, and, from the header before any decoding, the point format
// that carries waveform packets.
TEST(LazTool, AFailedDecodeSaysWhy) {
    REQUIRE_REAL_LASZIP();
    lqtest::TempFolder t;
    auto b = lqtest::read_bytes(kLaz);
    b.resize(b.size() / 2);
    ASSERT_TRUE(lqtest::write_bytes(t.file("cut.laz"), b));
    const double v[6] = {0, 0, 0, 0, 0, 0};
    const std::string aux;
    std::string msg;
    EXPECT_FALSE(run_tool(14, t.file("cut.laz").c_str(), t.file("o.las").c_str(), v, &aux, &msg));
    EXPECT_EQ(msg.rfind("laszip 解压失败（退出码 1）：", 0), 0u) << msg;
    EXPECT_NE(msg.find("chunk table"), std::string::npos) << msg;
    for (int format : {4, 5, 9, 10}) {
        SCOPED_TRACE(format);
        lqtest::LasTestFile f;
        f.version_minor = format >= 6 ? 4 : 3;
        f.format = format;
        f.compressed_bit = true;
        f.points.resize(3);
        ASSERT_TRUE(f.write(t.file("wave.laz")));
        EXPECT_FALSE(run_tool(26, t.file("wave.laz").c_str(), t.file("o.tif").c_str(), v, &aux, &msg));
        EXPECT_EQ(msg, pc_format("LAZ 点格式 %d 带波形数据包，本机的 LAZ 解压程序不能读取（能读点格式 0–3 与 6–8）；"
                                 "请先用其他软件把它解压为 LAS",
                                 format));
        EXPECT_EQ(run_process({real_laszip(), "-i", t.file("wave.laz"), "-o", t.file("wave.las")}), 1);
    }
    EXPECT_FALSE(fs::exists(t.file("o.las")));
    EXPECT_FALSE(fs::exists(t.file("wave.las")));
}
