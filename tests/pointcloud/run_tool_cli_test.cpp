// The point-cloud tools end to end through the lq-run-tool program, with the
// results read back by the test's own LAS reader view.
#include "tests/support/las_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs the program and returns its standard output.
std::string run_cli(const std::string& args) {
    const std::string cmd = quote(lqtest::bin_dir() + "/lq-run-tool") + " " + args + " 2>/dev/null";
    std::string out;
    if (std::FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

}  // namespace

TEST(RunToolCli, ThinAndConvertWriteWhatTheySay) {
    lqtest::TempFolder t;
    const std::string in = lqtest::test_data() + "/las/simple.las";
    const std::string out = t.file("输出 目录/thin.las");
    std::filesystem::create_directories(t.file("输出 目录"));
    std::string r = run_cli("15 " + quote(in) + " " + quote(out) + " --values 200,0,0,0,0,0");
    ASSERT_EQ(r.substr(0, 3), "OK\n") << r;
    EXPECT_NE(r.find("抽稀完成：1065 → "), std::string::npos) << r;
    auto b = lqtest::read_bytes(out);
    ASSERT_GE(b.size(), 227u);
    uint32_t n;
    std::memcpy(&n, &b[107], 4);
    EXPECT_LE(n, 200u);
    EXPECT_GT(n, 0u);
    EXPECT_EQ(b.size(), 227u + n * 34u);  // format 3: colour and GPS time kept
    r = run_cli("14 " + quote(t.file("missing.las")) + " " + quote(t.file("x.xyz")));
    EXPECT_EQ(r.substr(0, 5), "FAIL\n") << r;
    EXPECT_FALSE(std::filesystem::exists(t.file("x.xyz")));
}
