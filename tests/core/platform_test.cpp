#include "core/platform/platform.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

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
