// The main window of the toolbox: three columns (categories, tools of the
// chosen category, the panel host), its process-wide state and the small
// services other parts of the program call on the shell.
#pragma once
#include "panel/tool_catalogue.h"
#include "tools/runner/run_tool.h"
#include "ui/canvas.h"
#include "ui/window.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lq {

// ---- state -------------------------------------------------------------
extern Hwnd main_window;
extern Hwnd panel_host;
extern int32_t category_first_row[kToolCategoryCount];
extern int32_t category_row_count[kToolCategoryCount];
extern int32_t selected_category;
extern int32_t hovered_category;
extern int32_t hovered_row;
extern bool about_hovered;
extern bool press_pending;
extern int32_t pressed_row;
extern int32_t pressed_category;
// How far the tool list is scrolled up, in device pixels: rows that do not
// fit the column's height are reached with the wheel and the keys.
extern int32_t tool_list_scroll;
// Back to the state of a fresh start (tests).
void reset_main_window_state();

// Fills the category index from tool_list; rows of an unknown category are
// skipped (the table self-test reports them).
void build_category_index();
void build_category_index_of(const ToolListRow* rows, int row_count);

// Appends one line and keeps the last six. Until the main window exists the
// line also goes to standard error, so window-less runs keep their record.
void append_status_line(const std::string& text);
const std::vector<std::string>& status_lines();
void clear_status_lines();
void set_status_echo(bool on);

// ---- layout ------------------------------------------------------------
struct MainLayout {
    Rect cat, list, panel;
};
MainLayout layout_for_client(const Rect& client);
MainLayout layout_main_window(Hwnd h);
Rect category_row_rect(const MainLayout& l, int i);
Rect tool_row_rect(const MainLayout& l, int j);
Rect about_button_rect(const MainLayout& l);
// The largest scroll of the selected category's rows (0 when they fit).
int tool_list_max_scroll(const MainLayout& l);
// Scrolls the tool list by delta pixels (clamped); true when it moved.
bool scroll_tool_list(const MainLayout& l, int delta);
struct MainHit {
    int32_t category = -1;
    int32_t row = -1;
};
MainHit hit_test_main_window(const MainLayout& l, int x, int y);

bool open_tool_by_index(const ToolListRow& row);
void relayout_panel_host(Hwnd h);
void paint_main_window(Hwnd h, Canvas& cv);
intptr_t main_window_proc(Hwnd h, Message& m);
intptr_t geo_panel_host_proc(Hwnd h, Message& m);
void repaint_shell();

// ---- the panel, as the shell reaches it --------------------------------
// The panel fills these in when it is built; until then the panel column
// stays blank and every hook that is null does nothing.
struct PanelHooks {
    void (*open_tool)(int32_t id) = nullptr;
    void (*paint)(Canvas& cv, const Rect& client) = nullptr;
    bool (*on_char)(uint32_t ch) = nullptr;
    bool (*on_click)(int x, int y) = nullptr;
    bool (*on_wheel)(int delta) = nullptr;
    void (*create_msg_window)() = nullptr;
    void (*set_exec_callback)(RunToolFn fn) = nullptr;
    void (*reset)(const char* title, const char* hint) = nullptr;
    // Called when the message loop has ended: a tool still running is let
    // finish, so that no output is left half-written at exit.
    void (*wait_idle)() = nullptr;
};
void set_panel_hooks(const PanelHooks& hooks);
const PanelHooks& panel_hooks();

// ---- map-host hooks: this program has no map view ----------------------
void host_resize_map_view(int32_t width, int32_t height);
int32_t host_active_layer();
bool host_layer_path(int32_t layer, char* buffer, int32_t size);
bool host_layer_info(int32_t layer, int32_t* kind);
int32_t host_layer_count();
void host_select_layer(int32_t layer);
bool host_add_output_to_map(const std::string& path, std::string* error);
Hwnd host_map_view_window();
void host_refresh_map();
int32_t host_extension_icon_id(const std::string& extension_key);

}  // namespace lq
