// The geoprocessing panel: the right-hand column of the main window. It shows
// one form at a time (a catalogue tool, a vector tool, the projection
// transform page) or a start page, paints it itself, turns clicks and the
// wheel into form changes, and runs the chosen tool on a worker thread whose
// result comes back as a message to the panel's message-only window.
//
// The panel is one process-wide state used on the user-interface thread;
// workers touch only the busy flag, the last posted percent and the message
// window handle. Texts are UTF-8 throughout on this platform.
#pragma once
#include "panel/tool_catalogue.h"
#include "tools/runner/run_tool.h"
#include "ui/canvas.h"
#include "ui/file_box.h"
#include "ui/window.h"
#include "vector/vector_ops.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace lq {

// ---- window messages of the panel ---------------------------------------
enum : uint32_t {
    WM_GEOP_PROGRESS_ALT = WM_APP + 40,  // vector engine: percent in wparam
    WM_GEOP_DONE_UTF8 = WM_APP + 41,     // vector engine: wparam success, TextPayload
    WM_GEOP_PROGRESS = WM_APP + 60,      // percent in wparam
    WM_GEOP_DONE = WM_APP + 61,          // wparam success, TextPayload with the message
    WM_GEOP_PICK_CRS = WM_APP + 62,      // wparam field index
    WM_GEOP_REPROJ_DONE = WM_APP + 63,   // wparam success, TextPayload
    WM_GEOP_RELAYOUT = WM_APP + 64,      // to the host window
    WM_GEOP_REDETECT_CRS = WM_APP + 65,  // to the host window
};

// The execution callback: the shape of run_tool.
using ToolExecCallback = RunToolFn;

enum PanelMode : int32_t { kPanelCatalogue = 0, kPanelVector = 1, kPanelReproject = 2 };

enum GeoprocFieldKind : int32_t {
    kFieldInput = 0,
    kFieldPath = 1,
    kFieldChoice = 2,
    kFieldNumber = 3,
    kFieldOutput = 4,
    kFieldName = 5,       // attribute name of the input layer
    kFieldSubOption = 6,  // "功能:"
    kFieldCrs = 7,
    kFieldBand = 8,
};

struct GeoprocField {
    int32_t kind = 0;
    int32_t param_index = -1;
    std::string label;
    std::string value;
    int32_t selected = 0;
    int32_t option_count = 0;
    std::vector<std::string> options;
    uint8_t multi = 0;
    int32_t epsg = 0;
    int32_t band_order = 0;
    int32_t band_number = 0;
    int32_t first_visible = 0;
    Hwnd child{};
    int32_t control_kind = 0;
    uint8_t control_shown = 0;
    uint8_t needs_refill = 1;
    uint8_t control_in_sync = 0;
    // A control that could not be made is not asked for again on every
    // paint (that would post relayouts forever).
    uint8_t control_failed = 0;
    std::string last_value;
    int32_t shown_selection = 0;
    int32_t hidden = 0;
};

// Hit rectangles of one drawn input list.
struct InputListHit {
    Rect add;
    Rect remove[8];
    Rect up, down;
    int32_t rows_shown = 0;
    int32_t first = 0;
};

struct PanelState {
    int32_t mode = kPanelCatalogue;
    int32_t tool_id = -1;
    std::string title, hint, extra1, extra2;
    std::string status;
    int32_t shown_progress = 0;
    std::atomic<int32_t> last_posted_percent{-1};
    std::atomic<int32_t> running{0};
    int32_t scroll = 0;
    int32_t focused = -1;
    std::vector<GeoprocField> fields;
    std::string remembered_input;
    std::string last_band_source;
    std::string pending_output;
    Rect panel_rect;
    Hwnd host{};
    std::atomic<uint64_t> msg_window{0};  // hwnd_to_lparam of LgGeoProcMsg
    ToolExecCallback exec = nullptr;
    std::vector<Rect> value_hits, button_hits;
    std::vector<InputListHit> list_hits;
    bool relayout_pending = false;
    bool subclass_installed = false;
    WndProc host_prev = nullptr;
    bool picker_open = false;
    // The status text did not fit the status bar's two lines (painting
    // sets it): a click on it shows the whole text.
    bool status_cut = false;
    // The form a run was started from (form_key), its name and progress, and
    // the last result of every form: a form's status line shows its own
    // result only, never one of another tool.
    int64_t run_form = -1;
    std::string run_name;
    int32_t run_progress = 0;
    struct RunResult {
        std::string text;
        bool ok = false;
    };
    std::map<int64_t, RunResult> last_results;
};

// The form shown: mode and tool id in one number.
int64_t form_key();

PanelState& panel_state();
// Back to the state of a fresh start (tests); destroys the controls.
void reset_panel_state_for_tests();
Hwnd panel_msg_window();
// The host window: the one recorded by painting, else the live LQ_GeoPanel.
Hwnd panel_host_window();
void panel_repaint();

// ---- seams for the modal choosers (tests replace them) -------------------
using PanelFileBoxFn = bool (*)(FileBoxRequest& request);
using PanelFileBoxOpenFn = bool (*)();
using PanelCrsPickFn = int32_t (*)(Hwnd owner, const char* prompt, int32_t current, bool* batch);
void set_panel_file_box(PanelFileBoxFn fn, PanelFileBoxOpenFn is_open = nullptr);
void set_panel_crs_picker(PanelCrsPickFn fn);

// ---- state and forms -----------------------------------------------------
void geoproc_panel_open_tool(int32_t id);
void geoproc_panel_reset(const char* title, const char* hint);
void build_tool_form();
void refresh_field_name_options();
int32_t geoproc_panel_tool_id();

bool field_has_button(const GeoprocField& f);
bool field_is_path(const GeoprocField& f);
bool field_is_input_list(const GeoprocField& f);
bool is_source_crs_field(const GeoprocField& f);

// ---- painting ------------------------------------------------------------
struct RowLayout {
    Rect label, value, button, list;
    bool visible = false;
};
void geoproc_panel_paint(Canvas& cv, const Rect& rc);
void layout_fields(int width, int top, int bottom, int scroll, std::vector<RowLayout>& out);
// Where the status text is drawn in the panel rectangle (two lines at most).
Rect status_text_box(const Rect& panel);
int input_list_height();
// Items of an input list value: split at line feeds and ";", carriage
// returns dropped, empty pieces skipped.
std::vector<std::string> split_input_items(const std::string& value);

// ---- input and child controls ---------------------------------------------
bool geoproc_panel_on_click(int x, int y);
bool geoproc_panel_on_wheel(int delta);
bool geoproc_panel_on_char(uint32_t ch);
intptr_t panel_host_subclass_proc(Hwnd h, Message& m);
void handle_input_change();
void sync_field_controls();
void position_field_controls();
void toggle_band_entry(GeoprocField& f);
std::string path_display_name(const std::string& path);

// ---- field operations ----------------------------------------------------
bool browse_for_field(GeoprocField& f, bool folder, bool save, const char* title,
                      const std::string& filter, bool several);
Hwnd create_field_control(GeoprocField& f, int index);
void refill_field_control(GeoprocField& f);
void read_back_field_controls();
void destroy_field_controls();
std::vector<std::string> field_option_list(const GeoprocField& f);
// The option number a choice field stands for: its place in the list the
// form shows, which leaves out formats this build cannot write.
int32_t choice_option(const GeoprocField& f);
int field_control_class(const GeoprocField& f);
bool open_drop_list(int index, const Rect& value_rect);
void close_drop_list();
Hwnd drop_list_window();
void update_dependent_fields();
std::string crs_display_text(int32_t code);
int32_t epsg_from_prj_file(const std::string& path);
int32_t epsg_of_dataset(const std::string& path);
void query_band_list(const std::string& path);
// The leading decimal number of a form text, as typed ("12.5m" is 12.5,
// "abc" is 0), read without regard to the locale. False for a number that
// is not finite.
bool parse_leading_number(const std::string& text, double& out);
// 1..9 digits only, else 0.
int32_t parse_epsg_digits(const std::string& digits);

// ---- run and messages ----------------------------------------------------
void create_geoproc_msg_window();
void set_exec_callback(ToolExecCallback fn);
void run_selected_tool();
intptr_t geoproc_msg_proc(Hwnd h, Message& m);
int post_panel_progress(int32_t percent);
// Waits until no panel worker is running (exit path).
void geoproc_panel_wait_idle();
bool geoproc_panel_busy();

// ---- projection transform page ---------------------------------------------
void build_reproject_form();
void run_reproject();
std::string default_reproject_output(const std::string& input);
// Output base: the path without the extension of its file name.
std::string shapefile_base(const std::string& path);
// Reprojects a Shapefile set record by record into a new set. `progress`
// gets 0..99 as features are transformed (may be null).
bool reproject_shapefile(const std::string& input, const std::string& output, int32_t src,
                         int32_t dst, int32_t& vertices, std::string& error,
                         void (*progress)(int32_t percent, void* user) = nullptr,
                         void* user = nullptr);

// ---- vector tool table -----------------------------------------------------
// The rows are the vector tools' records (vector/vector_ops.h) that have a
// form, in the panel's order.
struct VectorToolJob {
    int32_t row = 0;
    int32_t sub_option = 0;
    std::string input, output;
    std::vector<double> numbers;
    std::vector<std::string> texts;
};
// The engine: answers true when the run was started; it then reports with
// WM_GEOP_PROGRESS_ALT and exactly one WM_GEOP_DONE_UTF8 to `notify`.
using VectorToolCallback = bool (*)(int32_t op, const std::string& input,
                                    const std::string& output, double n1, double n2, double n3,
                                    std::string& option, Hwnd notify);
int32_t vector_tool_count();
const VectorToolSpec* vector_tool_row(int32_t row);
bool run_vector_tool(const VectorToolJob& job, Hwnd notify);
bool invoke_vector_callback(int32_t op, const std::string& input, const std::string& output,
                            double n1, double n2, double n3, std::string& option, Hwnd notify);
void set_vector_callback(VectorToolCallback cb);
void open_vector_panel(int32_t row);
void load_layer_field_names(const std::string& path);
const std::vector<std::string>& vec_tool_field_names();

// ---- thematic-map placeholders ---------------------------------------------
struct MapPlaceholder {
    int32_t id;
    int32_t group;
    const char* name;
    const char* message;
    const char* hint;
};
std::string thematic_map_name(int32_t kind);
std::string thematic_map_message(int32_t kind);
const char* thematic_map_hint(int32_t kind);
bool is_map_placeholder(int32_t kind);
int32_t map_placeholder_group(int32_t kind);
const MapPlaceholder* find_map_placeholder(int32_t id);
std::string batch_map_caption();
void open_thematic_map_panel(int32_t kind, const char* title, const char* hint);

}  // namespace lq
