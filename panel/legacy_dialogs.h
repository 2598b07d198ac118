// Two stand-alone front ends beside the panel: the tool dialog over one
// catalogue tool, and the vector tools dialog over the vector engine. Both
// run on the user-interface thread; nothing in the main window opens them.
#pragma once
#include "panel/geoproc_panel.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lq {

// ---- tool dialog (class GeoToolDlg) ---------------------------------------
enum : uint32_t { WM_GEOTOOL_DONE = WM_APP + 1 };
// Control ids of the tool dialog.
enum : int {
    kGeoDlgInputLabel = 600, kGeoDlgInput = 601, kGeoDlgInputBrowse = 602, kGeoDlgOutput = 603,
    kGeoDlgOutputBrowse = 604, kGeoDlgProgress = 605, kGeoDlgStatus = 606, kGeoDlgOutputLabel = 607,
    kGeoDlgPercent = 608, kGeoDlgRemove = 609, kGeoDlgParamLabel = 610, kGeoDlgParam = 620,
    kGeoDlgParamBrowse = 630,
};
void set_geo_tool_callback(ToolExecCallback cb);
// Embedded into `rect` of `owner` (a child window) when rect is given,
// else a pop-up; null for an id above 26 or an owner that is no window.
Hwnd show_geo_tool_dialog(int32_t id, const char* input, Hwnd owner, const Rect* rect);
// 1 when the id is outside the catalogue or the window cannot be made, else
// 0 (after the dialog's own loop when it is not embedded).
int create_geo_tool_dialog(int32_t id, const char* input);
Hwnd geo_tool_dialog_window();
bool geo_tool_dialog_running();
std::string geo_tool_output_label(int32_t id);

// ---- vector tools dialog (class VecToolDlg) --------------------------------
enum : int {
    kVecDlgSubOption = 401, kVecDlgInput = 403, kVecDlgInputBrowse = 404, kVecDlgNumber = 405,
    kVecDlgPath = 408, kVecDlgPathBrowse = 409, kVecDlgOutput = 410, kVecDlgOutputBrowse = 411,
    kVecDlgChoice = 418, kVecDlgField = 429, kVecDlgStatus = 430, kVecDlgProgress = 431,
    kVecDlgPercent = 432,
};
// Runs a vector op with a message text instead of a notify window.
using VecToolExecFn = bool (*)(int32_t op, const std::string& input, const std::string& output, double n1,
                               double n2, double n3, const std::string& option, std::string& message);
// type 0 open, 1 save, 2 folder; fills paths; false when cancelled.
using VecToolFileDialogFn = bool (*)(int type, const std::string& title, const std::string& filter,
                                     const std::string& ext, bool several, std::vector<std::string>& paths);
void set_vec_tool_exec(VecToolExecFn fn);
void set_vec_tool_file_dialog(VecToolFileDialogFn fn);
void set_vec_tool_owner(Hwnd owner);
bool show_vec_tool_file_dialog(int type, const std::string& title, const std::string& filter,
                               const std::string& ext, bool several, std::vector<std::string>& paths);
int32_t vec_tool_dlg_row_count();
std::string vec_tool_dlg_name(int32_t row);
std::string vec_tool_dlg_description(int32_t row);
// Creates the dialog for a row without a loop; 0 on success, 1 otherwise.
int create_vec_tool_dlg(int32_t row);
// Creates it and runs its loop until it closes.
int run_vec_tool_dlg(int32_t row);
Hwnd vec_tool_dlg_window();
bool vec_tool_dlg_running();
// Tests move the dialog's clock for the progress throttle.
void set_vec_tool_clock(uint64_t (*now_ms)());

}  // namespace lq
