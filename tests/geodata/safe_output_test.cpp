/*
 * Checks how a finished set of files takes the place of an older one, on real files in a scratch
 * folder. The tests lay new members under the names temp_output_member gives, call
 * commit_temp_outputs or discard_temp_outputs with one shared extension list, then read back the
 * folder and the message. After a success the folder holds the new members alone; after a failed
 * move it holds the old set, with no temporaries. The process id is part of a temporary name, so
 * names must be built in the process that commits.
 */
#include "core/platform/platform.h"
#include "core/vector/safe_output.h"
#include "tests/support/shp_builder.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

using namespace lq;
namespace fs = std::filesystem;

namespace {
const std::vector<std::string> kSet = {"shp", "shx", "dbf", "prj", "cpg"};

void put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}
// A missing file reads as an empty string, so presence is checked by listing the folder.
std::string get(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}
std::string tmp_of(const std::string& base, const std::string& ext) {
    return temp_output_member(base + ".shp", ext);
}
}  // namespace

TEST(SafeOutput, PathSplitting) {
    // A dot counts only inside the last path part, and both slashes end a part: the dot in
    // /data.v2/roads belongs to the folder.
    struct Case { const char* path; bool ok; const char* base; const char* ext; };
    const Case cases[] = {
        {"/data/roads.shp", true, "/data/roads", "shp"},
        {"/data.v2/roads", false, "", ""},
        {"C:\\data.v2\\roads", false, "", ""},
        {"/data/roads.", false, "", ""},
        {"", false, "", ""},
        {"a\\b/c.d.shp", true, "a\\b/c.d", "shp"},
    };
    for (const auto& c : cases) {
        std::string b, e;
        EXPECT_EQ(split_path_extension(c.path, b, e), c.ok) << c.path;
        if (c.ok) {
            EXPECT_EQ(b, c.base);
            EXPECT_EQ(e, c.ext);
        }
    }
    char hex[32];
    std::snprintf(hex, sizeof hex, "%lx", process_id());
    // Hidden, and ending in no extension a reader would take for a layer.
    const std::string want = std::string("/d/.roads.shp.lq") + hex + "-s.tmp";
    // One byte more than the name, for the ending zero, is the smallest buffer that works. With
    // one byte less the call must refuse and leave the first byte alone, not hand back a cut name.
    std::vector<char> buf(want.size() + 1, 'x');
    EXPECT_TRUE(make_temp_output_path("/d/roads.shp", buf.data(), buf.size()));
    EXPECT_EQ(std::string(buf.data()), want);
    std::vector<char> small(want.size(), 'x');
    EXPECT_FALSE(make_temp_output_path("/d/roads.shp", small.data(), small.size()));
    EXPECT_EQ(small[0], 'x');
    EXPECT_FALSE(make_temp_output_path("/d.v2/roads", buf.data(), buf.size()));
    std::string msg;
    EXPECT_FALSE(commit_temp_outputs("/d.v2/roads", kSet, msg));
    EXPECT_EQ(msg, "输出路径无效（无扩展名）");
}

TEST(SafeOutput, CommitMovesWhatExistsAndRemovesStaleMembers) {
    lqtest::TempFolder dir;
    const std::string base = dir.file("roads");
    for (const char* e : {"shp", "shx", "dbf", "prj", "cpg", "qix"}) put(base + "." + e, "old");
    chmod((base + ".dbf").c_str(), 0444);
    for (const char* e : {"shp", "shx", "dbf"}) put(tmp_of(base, e), std::string("new ") + e);
    std::string msg;
    ASSERT_TRUE(commit_temp_outputs(base + ".shp", kSet, msg)) << msg;
    EXPECT_EQ(get(base + ".shp"), "new shp");
    EXPECT_EQ(get(base + ".dbf"), "new dbf");
    // The old .prj, .cpg and spatial index described the old data.
    EXPECT_EQ(lqtest::shp_list_folder(dir.path()),
              (std::vector<std::string>{"roads.dbf", "roads.shp", "roads.shx"}));

    // The first commit used up the temporaries. With none left a commit must fail, not take the
    // whole set as stale.
    EXPECT_FALSE(commit_temp_outputs(base + ".shp", kSet, msg));
    EXPECT_EQ(msg, "输出文件未生成（写入阶段失败）");
}

TEST(SafeOutput, FolderInTheWayLeavesOldSetWhole) {
    lqtest::TempFolder dir;
    const std::string base = dir.file("roads");
    put(base + ".shp", "old shp");
    put(base + ".dbf", "old dbf");
    // System error 21 is EISDIR on Linux: a file cannot replace a folder. The new .prj has no old
    // counterpart, so the listing would show it if its move had stayed.
    fs::create_directory(base + ".shx");
    for (const char* e : {"shp", "shx", "dbf", "prj"}) put(tmp_of(base, e), "new");
    std::string msg;
    EXPECT_FALSE(commit_temp_outputs(base + ".shp", kSet, msg));
    EXPECT_EQ(msg, "替换输出文件失败（系统错误 21）：shx");
    EXPECT_EQ(get(base + ".shp"), "old shp");
    EXPECT_EQ(get(base + ".dbf"), "old dbf");
    EXPECT_EQ(lqtest::shp_list_folder(dir.path()),
              (std::vector<std::string>{"roads.dbf", "roads.shp", "roads.shx"}));
}

TEST(SafeOutput, FailedMoveMidwayPutsTheOldSetBack) {
    lqtest::TempFolder dir;
    const std::string base = dir.file("roads");
    put(base + ".shp", "old shp");
    put(base + ".shx", "old shx");
    // In kSet .shp and .shx come before the failing .dbf, and both have old versions to put back.
    // The .dbf has none and must not appear.
    for (const char* e : {"shp", "shx", "dbf"}) put(tmp_of(base, e), "new");
    set_commit_failure_for_tests("dbf");
    std::string msg;
    const bool ok = commit_temp_outputs(base + ".shp", kSet, msg);
    set_commit_failure_for_tests("");
    EXPECT_FALSE(ok);
    EXPECT_EQ(msg, "替换输出文件失败（系统错误 5）：dbf");
    EXPECT_EQ(get(base + ".shp"), "old shp");
    EXPECT_EQ(get(base + ".shx"), "old shx");
    EXPECT_EQ(lqtest::shp_list_folder(dir.path()), (std::vector<std::string>{"roads.shp", "roads.shx"}));
}

TEST(SafeOutput, DiscardIgnoresMissingFiles) {
    lqtest::TempFolder dir;
    const std::string base = dir.file("a");
    put(tmp_of(base, "shp"), "x");
    // One of the five temporaries exists here, and the next path has no extension at all; neither
    // call may throw.
    discard_temp_outputs(base + ".shp", kSet);
    discard_temp_outputs("/no/ext/here", kSet);
    EXPECT_TRUE(lqtest::shp_list_folder(dir.path()).empty());
    EXPECT_TRUE(write_bytes_file(dir.file("b.bin"), {1, 2, 3}));
    EXPECT_TRUE(is_regular_file(dir.file("b.bin")));
    EXPECT_FALSE(is_regular_file(dir.path()));
}
