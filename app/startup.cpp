/*
 * Chooses the start mode from the command line and runs the two window-less modes; the window
 * modes go on to run_window_mode. toolbox_main sends the model self-test off first, then builds
 * the category index and checks the tool table against the panel's entries before any other mode
 * starts. The outcome of that check travels on: it is part of the end-to-end result and is passed
 * to the window mode. Tools and self-tests arrive as function pointers and run inside run_guarded.
 * Exit codes are 0 for success, 2 for a failed end-to-end run and 1 for a failed model self-test.
 */
#include "app/startup.h"

#include "app/main_window.h"
#include "core/platform/platform.h"
#include "core/task/tool_guard.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace lq {

bool selfshot_mode = false;

namespace {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char small[512];
    va_list ap2;
    // The first vsnprintf uses up ap, so the second pass for long text needs its own copy, taken
    // beforehand.
    va_copy(ap2, ap);
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    std::string out;
    if (n < 0) {
        va_end(ap2);
        return out;
    }
    // n does not count the terminator: 511 characters still fit into the 512 bytes, while 512 take
    // the second pass.
    if (static_cast<size_t>(n) < sizeof small) {
        out.assign(small, static_cast<size_t>(n));
    } else {
        // One extra byte makes room for the terminator that vsnprintf writes; the last resize cuts
        // it off again.
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, ap2);
        out.resize(static_cast<size_t>(n));
    }
    va_end(ap2);
    return out;
}

// Writes bytes as they are (no line-end translation); false when the file
// cannot be created or a write fails.
bool write_whole_file(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // because buffered bytes may fail only when they are flushed.
    ok = (std::fclose(f) == 0) && ok;
    return ok;
}

std::string current_folder() {
    std::error_code ec;
    auto p = std::filesystem::current_path(ec);
    return ec ? std::string() : p.string();
}

}  // namespace

std::string join_command_line(const std::vector<std::string>& args) {
    std::string s;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) s += ' ';
        s += args[i];
    }
    return s;
}

StartMode choose_start_mode(const std::string& cl) {
    // The order of the tests sets the precedence: with both --e2e and --selfshot given, the
    // end-to-end mode wins.
    if (cl.find("--model-selftest") != std::string::npos) return StartMode::ModelSelftest;
    if (cl.find("--e2e") != std::string::npos) return StartMode::EndToEnd;
    if (cl.find("--selfshot") != std::string::npos) return StartMode::Screenshot;
    return StartMode::Interactive;
}

// ---- table self-test ---------------------------------------------------

ToolTables catalogue_tables() {
    ToolTables t;
    t.rows = tool_list;
    t.row_count = kToolListRows;
    t.count = geo_ui_count();
    t.entry = [](int32_t id) { return geo_ui_entry(id); };
    return t;
}

// Checks in two directions: every row must name an existing entry of its own category that no
// earlier row uses, then every entry of a known category must be listed there. It goes on after a
// finding so that one run reports them all. A misplaced row yields two lines, one for the row and
// one for the entry absent from its real category.
bool check_tool_tables_on(const ToolTables& t, const std::function<void(const std::string&)>& log) {
    const int32_t count = t.count;
    if (count <= 0) {
        log("自检失败：geo_ui 界面表为空");
        return false;
    }
    auto caption = [](int32_t c) -> const char* {
        return (c >= 0 && c < kToolCategoryCount) ? tool_category_names[c] : "?";
    };
    bool ok = true;
    for (int i = 0; i < t.row_count; ++i) {
        const ToolListRow& row = t.rows[i];
        const char* name = row.name ? row.name : "";
        if (static_cast<uint32_t>(row.category) > 2u) {
            log(format("自检：工具「%s」分类号 %d 越界", name, row.category));
            ok = false;
            // The later checks use the category and the entry as indexes, so a row that fails the
            // range tests is left at once.
            continue;
        }
        if (row.entry < 0 || row.entry >= count) {
            log(format("自检：「%s」entry=%d 超出 geo_ui 范围 0..%d", name, row.entry, count - 1));
            ok = false;
            continue;
        }
        const GeoUiTool* rec = t.entry(row.entry);
        if (!rec) {
            log(format("自检：「%s」entry=%d 取不到界面表项", name, row.entry));
            ok = false;
            continue;
        }
        int32_t rc = tool_category_of(*rec);
        if (rc != row.category) {
            log(format("自检：「%s」归在「%s」，但 entry %d 实为「%s」", name, caption(row.category),
                       row.entry, caption(rc)));
            ok = false;
        }
        // Looks only at earlier rows, so a pair sharing an entry is reported once, at the later
        // row.
        for (int j = 0; j < i; ++j) {
            if (t.rows[j].entry == row.entry) {
                log(format("自检：「%s」与「%s」重复使用 entry %d", name,
                           t.rows[j].name ? t.rows[j].name : "", row.entry));
                ok = false;
                break;
            }
        }
    }
    for (int32_t c = 0; c < kToolCategoryCount; ++c) {
        for (int32_t e = 0; e < count; ++e) {
            const GeoUiTool* rec = t.entry(e);
            if (!rec || tool_category_of(*rec) != c) continue;
            bool listed = false;
            for (int i = 0; i < t.row_count && !listed; ++i)
                listed = t.rows[i].category == c && t.rows[i].entry == e;
            if (!listed) {
                log(format("自检：geo_ui 的「%s」(entry %d) 不在「%s」分类里",
                           rec->name ? rec->name : "", e, caption(c)));
                ok = false;
            }
        }
    }
    if (ok) log(format("自检通过：%d 个工具 ↔ geo_ui %d 条，逐条一致", t.row_count, count));
    return ok;
}

bool check_tool_tables() {
    return check_tool_tables_on(catalogue_tables(), [](const std::string& s) { append_status_line(s); });
}

// ---- end-to-end mode ---------------------------------------------------

int run_e2e_mode(const std::vector<std::string>& args, RunToolFn run, bool selfcheck_ok) {
    // The first argument is skipped whatever it is; operands are whole
    // arguments, so the shell's quoting carries paths with blanks.
    std::string input = args.size() > 1 ? args[1] : std::string();
    std::string polygon = args.size() > 2 ? args[2] : std::string();
    std::string output = args.size() > 3 ? args[3] : std::string();

    const double values[6] = {0, 0, 0, 0, 0, 0};
    std::string message;
    const bool ok =
        run_guarded([&] { return run(0, input.c_str(), output.c_str(), values, &polygon, &message); }, message);
    std::string text = std::string(ok ? "OK" : "FAIL") + "\n" + message + "\n" + "selfcheck=" +
                       (selfcheck_ok ? "OK" : "FAIL") + "\n";
    write_whole_file("_e2e_result.txt", text);  // an unwritable folder is skipped silently
    // A failed table check does not stop the tool run, but it still makes the exit code 2.
    return (ok && selfcheck_ok) ? 0 : 2;
}

// ---- model self-test mode ----------------------------------------------

int run_model_selftest_mode(const std::vector<std::string>& args, ModelSelftestFn selftest) {
    std::string case_folder, report_path;
    for (size_t i = 0; i < args.size(); ++i) {
        // Needs the flag as a whole argument, while the mode was chosen by a search in the joined
        // text. If it is only part of an argument, both operands stay empty.
        if (args[i] == "--model-selftest") {
            if (i + 1 < args.size()) case_folder = args[i + 1];
            if (i + 2 < args.size()) report_path = args[i + 2];
            break;
        }
    }
    // Relative operands mean the folder the user ran the program in, so they
    // are made absolute before the program moves to its own folder.
    const std::string start_folder = current_folder();
    if (!case_folder.empty()) case_folder = full_path(case_folder);
    if (!report_path.empty()) report_path = full_path(report_path);

    std::string dir = exe_dir();
    std::error_code ec;
    std::filesystem::current_path(dir, ec);
    // The plug-in loader appends "osgPlugins-3.6.5" to each entry itself.
    if (path_is_dir(dir + "osgPlugins-3.6.5")) {
        std::string d = dir;
        // The size test keeps a lone "/" intact, which would otherwise become an empty path.
        if (d.size() > 1 && d.back() == '/') d.pop_back();
        set_env("OSG_LIBRARY_PATH", d);
    }

    std::string report;
    bool passed = false;
    if (selftest) {
        // What the self-test reported before it threw stays in the report.
        std::string fault;
        passed = run_guarded([&] { return selftest(case_folder, report); }, fault);
        report += fault;
    } else {
        report = "模型输入自检不可用";
    }

    if (report_path.empty()) {
        // Without a case folder the report goes to the folder the program
        // was started in, never to the root of the file system.
        std::string base = case_folder.empty() ? start_folder : case_folder;
        if (base.empty()) base = ".";
        if (base.back() != '/') base += '/';
        report_path = base + "model_selftest_report.txt";
    }
    write_whole_file(report_path, report);
    debug_output(report);
    return passed ? 0 : 1;
}

// ---- build date --------------------------------------------------------

std::string file_date_text(const std::string& path) {
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return "未知";
    std::tm tm{};
    time_t t = st.st_mtime;
    if (!localtime_r(&t, &tm)) return "未知";
    // tm counts years from 1900 and months from 0, so 124, 2 and 5 become 2024.03.05, in local
    // time.
    return format("%04d.%02d.%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

std::string exe_build_date() {
    // This is the modification time of the program file, read on the first call and kept for the
    // rest of the run.
    static const std::string date = file_date_text(exe_path());
    return date;
}

}  // namespace lq

namespace lq {

int toolbox_main(const std::vector<std::string>& args, const StartupHooks& hooks) {
    const std::string cl = join_command_line(args);
    const StartMode mode = choose_start_mode(cl);
    if (mode == StartMode::ModelSelftest) return run_model_selftest_mode(args, hooks.model_selftest);

    // The display is not touched before a window mode is chosen: the
    // window-less run must work where no display exists.
    build_category_index();
    const bool tables_ok = check_tool_tables();
    // The mode itself is not handed to run_window_mode, so this flag is what sets a screenshot run
    // apart from an interactive one.
    selfshot_mode = cl.find("--selfshot") != std::string::npos;
    if (mode == StartMode::EndToEnd) return run_e2e_mode(args, hooks.run_tool, tables_ok);
    return run_window_mode(tables_ok, hooks);
}

}  // namespace lq
