// Program entry: the choice of mode from the command line, the window-less
// modes (model self-test, end-to-end run), the table self-test and the build
// date shown in the About box.
#pragma once
#include "panel/tool_catalogue.h"
#include "tools/runner/run_tool.h"
#include "ui/window.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lq {

// The model input layer's self-test: case root folder in, report out.
using ModelSelftestFn = bool (*)(const std::string& case_root, std::string& report);

// What the entry calls outside the shell. main() fills them; tests inject
// their own so that the modes run without the tools.
struct StartupHooks {
    RunToolFn run_tool = nullptr;
    ModelSelftestFn model_selftest = nullptr;
};

enum class StartMode { ModelSelftest, EndToEnd, Screenshot, Interactive };

// The mode tests are substring tests over the arguments after the program
// name joined with blanks, checked in this order: "--model-selftest",
// "--e2e", "--selfshot".
std::string join_command_line(const std::vector<std::string>& args);
StartMode choose_start_mode(const std::string& command_line);

extern bool selfshot_mode;

// args are the arguments after the program name.
int toolbox_main(const std::vector<std::string>& args, const StartupHooks& hooks);

// ---- table self-test ---------------------------------------------------
struct ToolTables {
    const ToolListRow* rows = nullptr;
    int row_count = 0;
    int32_t count = 0;  // number of form records
    std::function<const GeoUiTool*(int32_t)> entry;
};
ToolTables catalogue_tables();
// Proves that the tool list and the form table agree entry for entry; every
// finding goes to log. True when they agree.
bool check_tool_tables_on(const ToolTables& t, const std::function<void(const std::string&)>& log);
// The same over the real tables, logging to the status list.
bool check_tool_tables();

// ---- window-less modes -------------------------------------------------
// Runs tool 0 through `run` (the program's run_tool, never null) on
// argv-style operands (the first argument is skipped, the next three are
// input, clip polygon file and output), writes "_e2e_result.txt" into the
// current folder and returns 0 or 2.
int run_e2e_mode(const std::vector<std::string>& args, RunToolFn run, bool selfcheck_ok);
int run_model_selftest_mode(const std::vector<std::string>& args, ModelSelftestFn selftest);
// The interactive and screenshot modes: creates the main window and runs the
// message loop; the exit code of the process.
int run_window_mode(bool tables_ok, const StartupHooks& hooks);

// ---- screenshot ----------------------------------------------------------
// Writes the client area of a window (with its children) as a 32-bit
// bottom-up bitmap; false when it could not be written.
bool capture_window_bmp(Hwnd window, const std::string& path);
// The main window's client area in screen coordinates for a screen.
Rect main_window_geometry(const Rect& screen, bool selfshot);

// Registers the two window classes and creates the main window (hidden) with
// its panel host; the main window, or null.
Hwnd create_shell_windows(const Rect& client_geometry);

// ---- build date --------------------------------------------------------
// "%04d.%02d.%02d" of the executable's local modification date, or "未知".
std::string exe_build_date();
std::string file_date_text(const std::string& path);

}  // namespace lq
