/*
 * Checks how the program starts: the mode chosen from the command line, the consistency check of
 * the tool tables, the status list and category index, and the end-to-end and self-test modes.
 * Those two modes take the function that does the work as a parameter, so fakes stand in for it
 * and record their arguments in globals that the tests read afterwards. Reports go to the current
 * folder, which InFolder switches to a temporary one for a block. The category index and the
 * executable folder are shared by the process, so tests that change them reset them at the end.
 */
#include "app/main_window.h"
#include "app/startup.h"
#include "core/platform/platform.h"
#include "tests/support/temp_dir.h"
#include "tests/support/file_bytes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

using lqtest::slurp;

using namespace lq;

namespace {

// Runs a block with the current folder moved to dir, and moves back.
struct InFolder {
    // The old folder is saved in the initialiser, before the body moves away from it.
    explicit InFolder(const std::string& dir) : old(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    // The current folder belongs to the whole process. An InFolder declared after its TempFolder
    // is destroyed first, so the process has left the folder by the time the TempFolder goes.
    ~InFolder() { std::filesystem::current_path(old); }
    std::filesystem::path old;
};

std::string g_seen_input, g_seen_output, g_seen_aux;
// Succeeds only for tool 0 with six zero parameters, so an "OK" in the result file also proves
// what the mode passed in. A null aux is recorded as an empty string.
bool fake_run_ok(int32_t id, const char* in, const char* out, const double v[6],
                 const std::string* aux, std::string* msg) {
    g_seen_input = in;
    g_seen_output = out;
    g_seen_aux = aux ? *aux : "";
    for (int i = 0; i < 6; ++i)
        if (v[i] != 0) return false;
    *msg = "裁剪完成：64×64";
    return id == 0;
}
bool fake_run_fail(int32_t, const char*, const char*, const double*, const std::string*,
                   std::string* msg) {
    *msg = "无法打开输入影像";
    return false;
}
// Lets the test see that an exception from a tool becomes a FAIL report instead of ending the
// program.
bool fake_run_throws(int32_t, const char*, const char*, const double*, const std::string*,
                     std::string*) {
    throw std::runtime_error("boom");
}

}  // namespace

TEST(Startup, ModeIsChosenBySubstringInOrder) {
    struct Case { std::vector<std::string> args; StartMode mode; };
    // Model self-test wins over end-to-end, which wins over screenshot, wherever the words stand:
    // "--selfshot --e2e" still means end-to-end. Extra characters around a word do not matter.
    const Case cases[] = {
        {{}, StartMode::Interactive},
        {{"--model-selftest", "x"}, StartMode::ModelSelftest},
        {{"--model-selftestX"}, StartMode::ModelSelftest},
        {{"--e2e", "a", "b", "c", "--selfshot"}, StartMode::EndToEnd},
        {{"--selfshot", "--e2e"}, StartMode::EndToEnd},
        {{"--selfshot"}, StartMode::Screenshot},
        {{"--e2e", "--model-selftest"}, StartMode::ModelSelftest},
        {{"x--selfshoty"}, StartMode::Screenshot},
    };
    for (const Case& c : cases) EXPECT_EQ(choose_start_mode(join_command_line(c.args)), c.mode);
}

TEST(Startup, TableSelfTestPassesOnTheCatalogue) {
    std::vector<std::string> log;
    EXPECT_TRUE(check_tool_tables_on(catalogue_tables(), [&](const std::string& s) { log.push_back(s); }));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "自检通过：27 个工具 ↔ geo_ui 27 条，逐条一致");
}

TEST(Startup, TableSelfTestReportsEveryDisagreement) {
    // The rows are copied so that the edits leave the shared catalogue alone; t.rows points into
    // this vector, which must outlive the check.
    std::vector<ToolListRow> rows(tool_list, tool_list + kToolListRows);
    rows[1].category = 7;    // out of range
    rows[2].entry = 99;      // beyond the form table
    rows[12].category = 0;   // "高程转换" put among the rasters
    rows[4].entry = 0;       // same entry as row 0
    ToolTables t = catalogue_tables();
    t.rows = rows.data();
    std::vector<std::string> log;
    EXPECT_FALSE(check_tool_tables_on(t, [&](const std::string& s) { log.push_back(s); }));
    // Each edit is reported twice: first from the row's side, in row order, then from the form
    // table's side, in entry order. Row 4 now claims entry 0, for example, so entry 0 is used
    // twice and entry 4 is left without a row.
    const std::vector<std::string> want = {
        "自检：工具「重采样」分类号 7 越界",
        "自检：「波段合成」entry=99 超出 geo_ui 范围 0..26",
        "自检：「影像合并」与「正射裁剪」重复使用 entry 0",
        "自检：「高程转换」归在「正射处理」，但 entry 7 实为「模型处理」",
        "自检：geo_ui 的「重采样」(entry 1) 不在「正射处理」分类里",
        "自检：geo_ui 的「波段合成」(entry 2) 不在「正射处理」分类里",
        "自检：geo_ui 的「影像合并」(entry 4) 不在「正射处理」分类里",
        "自检：geo_ui 的「高程转换」(entry 7) 不在「模型处理」分类里",
    };
    EXPECT_EQ(log, want);
}

TEST(Startup, TableSelfTestHandlesMissingRecordsAndEmptyTable) {
    ToolTables t = catalogue_tables();
    // Only entry 5 loses its record. One message is expected, so the pass over the form table must
    // not report it a second time.
    t.entry = [](int32_t id) { return id == 5 ? nullptr : geo_ui_entry(id); };
    std::vector<std::string> log;
    EXPECT_FALSE(check_tool_tables_on(t, [&](const std::string& s) { log.push_back(s); }));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "自检：「构建金字塔」entry=5 取不到界面表项");

    // The lookup still returns null for entry 5, yet only the empty-table message may appear.
    t.count = 0;
    log.clear();
    EXPECT_FALSE(check_tool_tables_on(t, [&](const std::string& s) { log.push_back(s); }));
    EXPECT_EQ(log, std::vector<std::string>{"自检失败：geo_ui 界面表为空"});
}

TEST(Startup, StatusListKeepsTheLastSixLines) {
    set_status_echo(false);
    clear_status_lines();
    for (int i = 1; i <= 7; ++i) append_status_line("line " + std::to_string(i));
    ASSERT_EQ(status_lines().size(), 6u);
    EXPECT_EQ(status_lines().front(), "line 2");
    EXPECT_EQ(status_lines().back(), "line 7");
    clear_status_lines();
}

TEST(Startup, CategoryIndexSkipsUnknownCategories) {
    build_category_index();
    // The first rows are running totals of the counts: 0, then 12, then 12 + 7 = 19, and the last
    // 8 rows bring the total to 27.
    EXPECT_EQ(category_first_row[0], 0);
    EXPECT_EQ(category_row_count[0], 12);
    EXPECT_EQ(category_first_row[1], 12);
    EXPECT_EQ(category_row_count[1], 7);
    EXPECT_EQ(category_first_row[2], 19);
    EXPECT_EQ(category_row_count[2], 8);
    // Thirteen rows are the 12 of category 0 and the first of category 1. Once that one is set to
    // -1, category 1 is empty, shown by first row -1 and count 0.
    std::vector<ToolListRow> rows(tool_list, tool_list + 13);
    rows[12].category = -1;
    build_category_index_of(rows.data(), 13);
    EXPECT_EQ(category_first_row[1], -1);
    EXPECT_EQ(category_row_count[1], 0);
    EXPECT_EQ(category_row_count[0], 12);
    // Rebuilds the shared index from the real table for whatever runs next.
    build_category_index();
}

TEST(Startup, EndToEndWritesResultFileAndExitCode) {
    lqtest::TempFolder d;
    InFolder in(d.path());
    struct Case { RunToolFn run; bool selfcheck; int code; std::string text; };
    // Code 0 needs both a successful run and a passed self-check; the second case ends with 2
    // although the tool itself succeeded.
    const Case cases[] = {
        {fake_run_ok, true, 0, "OK\n裁剪完成：64×64\nselfcheck=OK\n"},
        {fake_run_ok, false, 2, "OK\n裁剪完成：64×64\nselfcheck=FAIL\n"},
        {fake_run_fail, true, 2, "FAIL\n无法打开输入影像\nselfcheck=OK\n"},
        {fake_run_throws, true, 2, "FAIL\n执行异常：boom\nselfcheck=OK\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run_e2e_mode({"--e2e", "影像 一.tif", "裁剪面.shp", "输出.tif"}, c.run, c.selfcheck), c.code);
        // Every case writes the same file, so an exact match also shows that the earlier text was
        // replaced.
        EXPECT_EQ(slurp("_e2e_result.txt"), c.text);
    }
    // Only fake_run_ok records its arguments, so these values date from the second case. The
    // command line gives input, aux, output in that order.
    EXPECT_EQ(g_seen_input, "影像 一.tif");
    EXPECT_EQ(g_seen_aux, "裁剪面.shp");
    EXPECT_EQ(g_seen_output, "输出.tif");
    // missing operands stay empty
    run_e2e_mode({"--e2e"}, fake_run_ok, true);
    EXPECT_EQ(g_seen_input, "");
    EXPECT_EQ(g_seen_output, "");
}

namespace {
std::string g_case_seen;
// Puts the root it was given into the report, so the file's text shows which path was used.
bool fake_selftest(const std::string& root, std::string& report) {
    g_case_seen = root;
    report = "用例目录不存在：" + root;
    return false;
}
}  // namespace

TEST(Startup, ModelSelftestResolvesOperandsWhereTheUserRanIt) {
    // The starting folder and the executable's folder are made different, so resolving operands
    // against the wrong one would show in the paths.
    lqtest::TempFolder d, exe;
    set_exe_dir_for_tests(exe.path() + "/");
    {
        InFolder in(d.path());
        EXPECT_EQ(run_model_selftest_mode({"--model-selftest", "cases", "rep.txt"}, fake_selftest), 1);
    }
    EXPECT_EQ(g_case_seen, d.path() + "/cases");
    EXPECT_EQ(slurp(d.file("rep.txt")), "用例目录不存在：" + d.path() + "/cases");
    {
        // no case folder: the report lands in the starting folder, not in "/"
        InFolder in(d.path());
        EXPECT_EQ(run_model_selftest_mode({"--model-selftestX"}, fake_selftest), 1);
    }
    // A missing operand must stay empty and not turn into the starting folder.
    EXPECT_EQ(g_case_seen, "");
    EXPECT_EQ(slurp(d.file("model_selftest_report.txt")), "用例目录不存在：");
    set_exe_dir_for_tests("");
}

TEST(Startup, FileDateIsLocalDateOrUnknown) {
    EXPECT_EQ(file_date_text("/nonexistent/lqtoolbox"), "未知");
    EXPECT_EQ(file_date_text(""), "未知");
    lqtest::TempFolder d;
    std::ofstream(d.file("x")) << "1";
    std::tm tm{};
    // tm_year counts from 1900 and tm_mon from 0, so month 2 is March. Noon keeps the date away
    // from midnight, and tm_isdst = -1 leaves daylight saving to mktime.
    tm.tm_year = 2024 - 1900;
    tm.tm_mon = 2;
    tm.tm_mday = 9;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    struct utimbuf ut;
    ut.actime = ut.modtime = mktime(&tm);
    ASSERT_EQ(utime(d.file("x").c_str(), &ut), 0);
    EXPECT_EQ(file_date_text(d.file("x")), "2024.03.09");
    EXPECT_EQ(exe_build_date(), exe_build_date());
    EXPECT_NE(exe_build_date(), "未知");
}
