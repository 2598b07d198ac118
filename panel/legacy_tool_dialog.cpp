// The tool dialog: one catalogue tool as a form of child controls, run on a
// worker through a callback of its own, embedded into an owner's rectangle
// or shown as a pop-up with its own loop.
#include "panel/legacy_dialog_common.h"
#include "panel/legacy_dialogs.h"
#include "panel/panel_internal.h"
#include "panel/panel_workers.h"
#include "ui/controls.h"
#include "ui/edit.h"
#include "ui/ui_primitives.h"

#include <algorithm>
#include <memory>

namespace lq {

namespace {

// State of the one tool dialog that can exist at a time. running is atomic because the worker
// thread can clear it, either when its post fails or when a result is destroyed there; the other
// fields belong to the user-interface thread. They outlive the window, so a run begun in a closed
// dialog still holds running.
struct GeoToolState {
    ToolExecCallback callback = nullptr;
    std::atomic<bool> running{false};
    int32_t tool = 0;
    Hwnd window{};
    bool embed = false;
    Hwnd embed_owner{};
    Rect embed_rect;
    std::string initial;
};
GeoToolState g_dlg;

// The result is the run's last word: however it ends (shown, refused by a
// dead dialog, or dropped from the queue when the dialog closes before it
// arrives) the next run may start.
struct GeoToolResult : Payload {
    bool ok = false;
    std::string message;
    ~GeoToolResult() override { g_dlg.running = false; }
};

int S(int n) { return ui_scale(n); }

// What the dialog says of the output: the tool's own wording, else its
// category's.
const char* dialog_text(const GeoUiTool& t, const char* DialogTexts::*text) {
    // text picks which wording is wanted. Only a null pointer falls back to the category; an empty
    // string counts as the tool's own choice.
    const char* own = t.dialog.*text;
    return own ? own : category_spec(t.category).dialog.*text;
}

// Rows are 40 units apart, at 16, 56, 96 and so on. The result is unscaled, so callers pass it
// through S once, after adding their offsets.
int row_y(int row) { return 16 + 40 * row; }

void set_status(Hwnd dlg, const std::string& text) { legacy_set_text(dlg, kGeoDlgStatus, text); }

Hwnd child_by_id(Hwnd dlg, int id) { return legacy_child(dlg, id); }

void set_progress(Hwnd dlg, int p) { legacy_show_progress(dlg, kGeoDlgProgress, kGeoDlgPercent, p); }

// Counts rows the way build_controls lays them out: the input, up to six fields, and an output row
// unless the tool works in place. Two fields and an output make 4 rows, so 16 + 160 + 110 = 286.
// The buttons end 80 below the last row's successor, which leaves 30 of the 110 as margin. A new
// row in one method needs the same change in the other.
int dialog_height(const GeoUiTool& t) {
    const int rows = 1 + static_cast<int>(std::min<size_t>(t.fields.size(), 6)) +
                     (t.output != OutputKind::InPlace ? 1 : 0);
    return row_y(rows) + 110;
}

// Runs inside create_window, on WM_CREATE, and takes its input from g_dlg.tool and g_dlg.initial,
// which therefore have to be set before the window is made.
void build_controls(Hwnd dlg) {
    const GeoUiTool* t = geo_ui_entry(g_dlg.tool);
    if (!t) return;
    LabelStyle muted;
    muted.font = ui_create_font(9, false);
    muted.text = rgb(95, 94, 90);
    muted.background = rgb(243, 242, 241);
    EditStyle es;
    es.font = ui_create_font(9, false);
    es.background = rgb(237, 235, 232);
    es.margin = S(8);
    int row = 0;
    const CategorySpec& category = category_spec(t->category);
    legacy_label(dlg, kGeoDlgInputLabel, rect_xywh(S(30), S(row_y(row)), S(96), S(26)), category.dialog_input_label,
                 muted);
    es.cue = category.dialog_input_cue;
    Hwnd in = create_edit(dlg, kGeoDlgInput, rect_xywh(S(130), S(row_y(row)), S(256), S(26)), es);
    edit_set_text(in, g_dlg.initial);
    create_button(dlg, kGeoDlgInputBrowse, rect_xywh(S(396), S(row_y(row)), S(78), S(26)), "浏览");
    ++row;
    // The same style serves the parameter edits, which would otherwise show the input's hint.
    es.cue.clear();
    // The limit of six is shared: start_run has six value slots, the window procedure accepts six
    // browse ids, and the label, control and button ids are spaced ten apart. Raising it means
    // changing all of these together.
    const int fields = static_cast<int>(std::min<size_t>(t->fields.size(), 6));
    for (int i = 0; i < fields; ++i, ++row) {
        const ToolField& p = t->fields[static_cast<size_t>(i)];
        const int w = legacy_label_width(p.label);
        legacy_label(dlg, kGeoDlgParamLabel + i, rect_xywh(S(30), S(row_y(row)), S(w), S(26)), p.label ? p.label : "",
                     muted);
        if (p.kind == FieldKind::Choice) {
            // The combo holds only the offered options, so its index is a position in that list;
            // start_run turns it back into a value with offered_option.
            const std::vector<std::string> items = offered_option_labels(p);
            Hwnd c = create_combo(dlg, kGeoDlgParam + i, rect_xywh(S(w + 38), S(row_y(row)), S(200), S(26)), items);
            combo_set_selection(c, items.empty() ? -1 : 0);
        } else {
            // The edit starts 8 after the caption and ends at 388 whatever the caption's width,
            // clear of the button at 396. A caption of 70 gives a start of 108 and a width of 280.
            Hwnd e = create_edit(dlg, kGeoDlgParam + i, rect_xywh(S(w + 38), S(row_y(row)), S(350 - w), S(26)), es);
            if (p.kind != FieldKind::PolygonFile) edit_set_filter(e, number_key_filter);
            // The bands are typed here; "Band1" and "1" both name band 1.
            if (p.kind == FieldKind::Band) edit_set_text(e, "Band" + std::to_string(i + 1));
            if (p.kind == FieldKind::PolygonFile)
                create_button(dlg, kGeoDlgParamBrowse + i, rect_xywh(S(396), S(row_y(row)), S(78), S(26)), "浏览");
        }
    }
    // Tools that work in place get no output row, and start_run skips the output check for them by
    // the same test.
    if (t->output != OutputKind::InPlace) {
        legacy_label(dlg, kGeoDlgOutputLabel, rect_xywh(S(30), S(row_y(row)), S(96), S(26)),
                     geo_tool_output_label(g_dlg.tool), muted);
        es.cue = dialog_text(*t, &DialogTexts::output_cue);
        create_edit(dlg, kGeoDlgOutput, rect_xywh(S(130), S(row_y(row)), S(256), S(26)), es);
        create_button(dlg, kGeoDlgOutputBrowse, rect_xywh(S(396), S(row_y(row)), S(78), S(26)), "浏览");
        ++row;
    }
    const int y = row_y(row);
    Hwnd bar = create_progress(dlg, kGeoDlgProgress, rect_xywh(S(30), S(y + 4), S(400), S(8)));
    progress_set_colors(bar, rgb(62, 150, 228), rgb(234, 231, 223));
    legacy_label(dlg, kGeoDlgPercent, rect_xywh(S(436), S(y), S(64), S(16)), "0%", muted);
    LabelStyle status = muted;
    status.text = rgb(44, 44, 42);
    legacy_label(dlg, kGeoDlgStatus, rect_xywh(S(30), S(y + 22), S(460), S(18)), "", status);
    create_button(dlg, IDCANCEL, rect_xywh(S(316), S(y + 50), S(88), S(30)), "取消");
    create_button(dlg, IDOK, rect_xywh(S(414), S(y + 50), S(90), S(30)), "开始处理", true);
}

// Asks for a path and puts it into the edit with id edit_id. A cancelled box or an empty result
// leaves the edit as it was.
void browse(Hwnd dlg, int edit_id, bool output) {
    Hwnd e = child_by_id(dlg, edit_id);
    if (!e) return;
    const GeoUiTool* t = geo_ui_entry(g_dlg.tool);
    FileBoxRequest req;
    req.owner = dlg;
    req.is_output = output;
    if (output && t && t->output == OutputKind::Folder) {
        req.mode = FileBoxMode::PickFolder;
        req.title = "选择输出文件夹（文件名将自动生成）";
    } else {
        req.mode = output ? FileBoxMode::SaveFile : FileBoxMode::OpenFile;
        if (output && t) req.default_ext = dialog_text(*t, &DialogTexts::output_ext);
        if (output && t && t->category == kCategoryRaster) req.filter = "GeoTIFF (*.tif)|*.tif";
    }
    // Several files may be picked only for the main input of a tool that takes a list; parameter
    // files and outputs stay single.
    req.multi_select = !output && t && t->input_list && edit_id == kGeoDlgInput;
    // The edit is tested again after the box returns, since the dialog may have been destroyed
    // while the box was open.
    if (!panel_file_box_fn()(req) || req.results.empty() || !is_window(e)) return;
    std::string v;
    if (req.multi_select) {
        v = edit_get_text(e);
        // New picks are added to what is there: "a.tif" with picks "b.tif" and "c.tif" becomes
        // "a.tif;b.tif;c.tif". A single pick replaces the text instead.
        for (const auto& p : req.results) v += (v.empty() ? "" : ";") + p;
    } else {
        v = req.results.front();
    }
    edit_set_text(e, v);
}

// Reads the form, checks it, then hands a copy of everything to a worker. Each check returns
// before running is set, so a refused start leaves the button usable.
void start_run(Hwnd dlg) {
    if (g_dlg.running.load()) return;
    const GeoUiTool* t = geo_ui_entry(g_dlg.tool);
    if (!t) return;
    std::string input = edit_get_text(child_by_id(dlg, kGeoDlgInput));
    const bool has_output = t->output != OutputKind::InPlace;
    std::string output = has_output ? edit_get_text(child_by_id(dlg, kGeoDlgOutput)) : "";
    // Numbers and choices go into the slot of their own field index, while polygon files and bands
    // go into aux and leave their slot at 0. A band field "Band3" followed by the number 5 gives
    // values 0, 5, 0, 0, 0, 0 and aux "3".
    double values[6] = {0, 0, 0, 0, 0, 0};
    std::string aux;
    for (int i = 0; i < static_cast<int>(std::min<size_t>(t->fields.size(), 6)); ++i) {
        Hwnd c = child_by_id(dlg, kGeoDlgParam + i);
        if (!c) continue;
        const ToolField& p = t->fields[static_cast<size_t>(i)];
        if (p.kind == FieldKind::Choice) {
            // A combo without a selection reports a negative index, which counts here as the first
            // offered option.
            values[i] = offered_option(p, std::max(0, combo_get_selection(c)));
        } else if (p.kind == FieldKind::PolygonFile) {
            std::string v = edit_get_text(c);
            if (!v.empty()) aux += (aux.empty() ? "" : ";") + v;
        } else if (p.kind == FieldKind::Band) {
            // "Band3" and "3" both name band 3; the runner takes the list as its auxiliary text
            std::string digits;
            // Only digits are kept, and the band fields are joined in form order: "Band3" and "2"
            // give "3;2". A field without digits adds no entry.
            for (char ch : edit_get_text(c))
                if (ch >= '0' && ch <= '9') digits += ch;
            if (!digits.empty()) aux += (aux.empty() ? "" : ";") + digits;
        } else {
            double v = 0;
            if (!parse_leading_number(edit_get_text(c), v)) {
                set_status(dlg, std::string("参数无效：") + (p.label ? p.label : "参数"));
                return;
            }
            values[i] = v;
        }
    }
    // These checks come after the parameter loop, so a bad number is reported before a missing
    // path.
    if (input.empty()) return set_status(dlg, "请选择输入文件");
    if (has_output && output.empty()) return set_status(dlg, "请选择输出路径");
    if (!g_dlg.callback) return set_status(dlg, "未注入执行回调");
    // Set before the worker starts, so a second click returns at the top of this method and a very
    // quick worker cannot clear the flag before it is raised.
    g_dlg.running = true;
    set_status(dlg, "处理中...");
    set_progress(dlg, 0);
    const ToolExecCallback cb = g_dlg.callback;
    const int32_t id = g_dlg.tool;
    std::vector<double> vals(values, values + 6);
    // Everything is captured by value because the worker can outlive this call and the dialog. The
    // closure owns the strings and numbers, so the raw pointers given to the callback stay valid
    // until it returns.
    auto run = [cb, id, input, output, aux, vals](std::string& message) {
        return cb(id, input.c_str(), output.c_str(), vals.data(), &aux, &message);
    };
    // Runs on the worker and touches no control; the result reaches the labels only through the
    // posted message.
    auto body = [run, dlg]() {
        auto r = std::make_unique<GeoToolResult>();
        r->ok = legacy_call(run, r->message);
        // Copied out first, because the post below moves r away and the order in which its
        // arguments are evaluated is not fixed.
        const bool ok = r->ok;
        if (!post_message(dlg, WM_GEOTOOL_DONE, ok ? 1 : 0, 0, std::move(r))) g_dlg.running = false;
    };
    if (!start_panel_worker(body)) {
        // No thread: run on the spot and show the result the same way.
        std::string message;
        const bool ok = legacy_call(run, message);
        // No GeoToolResult exists on this path, so the flag has to be cleared by hand.
        g_dlg.running = false;
        legacy_show_result(dlg, kGeoDlgStatus, kGeoDlgProgress, kGeoDlgPercent, ok, message);
    }
}

intptr_t geo_tool_dlg_proc(Hwnd h, Message& m) {
    switch (m.msg) {
    case WM_CREATE:
        build_controls(h);
        return 0;
    case WM_PAINT:
    case WM_PRINTCLIENT:
        if (m.canvas) m.canvas->fill_rect(get_client_rect(h), rgb(243, 242, 241));
        return 0;
    case WM_COMMAND: {
        // The low 16 bits carry the control id and the bits above them the notification code.
        // Anything but a click, such as a change in an edit or combo, is ignored.
        const int id = static_cast<int>(m.wparam & 0xffff);
        const int code = static_cast<int>(m.wparam >> 16);
        if (code != BN_CLICKED) return 0;
        if (id == IDOK) start_run(h);
        else if (id == IDCANCEL) destroy_window(h);
        else if (id == kGeoDlgInputBrowse) browse(h, kGeoDlgInput, false);
        else if (id == kGeoDlgOutputBrowse) browse(h, kGeoDlgOutput, true);
        else if (id >= kGeoDlgParamBrowse && id < kGeoDlgParamBrowse + 6) browse(h, kGeoDlgParam + id - kGeoDlgParamBrowse, false);
        return 0;
    }
    case WM_GEOTOOL_DONE: {
        g_dlg.running = false;
        auto* r = dynamic_cast<GeoToolResult*>(m.payload.get());
        // Without a payload of the expected type the message is empty, and a failed run then shows
        // the default failure text.
        legacy_show_result(h, kGeoDlgStatus, kGeoDlgProgress, kGeoDlgPercent, m.wparam == 1, r ? r->message : "");
        invalidate(h);
        return 0;
    }
    case WM_CLOSE:
        destroy_window(h);
        return 0;
    case WM_DESTROY:
        // running is left alone here, as the worker may still be busy; it falls when the result is
        // refused by the dead window or destroyed unread.
        if (g_dlg.window == h) g_dlg.window = Hwnd{};
        return 0;
    default:
        return def_window_proc(h, m);
    }
}

}  // namespace

void set_geo_tool_callback(ToolExecCallback cb) { g_dlg.callback = cb; }
Hwnd geo_tool_dialog_window() { return is_window(g_dlg.window) ? g_dlg.window : Hwnd{}; }
bool geo_tool_dialog_running() { return g_dlg.running.load(); }

std::string geo_tool_output_label(int32_t id) {
    const GeoUiTool* t = geo_ui_entry(id);
    return t ? dialog_text(*t, &DialogTexts::output_label) : "";
}

// Without embedding this returns only after the dialog has closed, since it runs the loop itself;
// embedded, it returns at once and the owner's loop serves the dialog.
int create_geo_tool_dialog(int32_t id, const char* input) {
    const GeoUiTool* t = geo_ui_entry(id);
    if (!t) return 1;
    if (!class_registered("GeoToolDlg")) register_class("GeoToolDlg", geo_tool_dlg_proc);
    // The old dialog goes first, while g_dlg.tool still names its tool. A run it had started keeps
    // running set, so the new dialog's start button does nothing until that run ends.
    if (g_dlg.window && is_window(g_dlg.window)) destroy_window(g_dlg.window);
    g_dlg.tool = id;
    g_dlg.initial = input ? input : "";
    Hwnd w;
    if (g_dlg.embed) {
        const Rect& r = g_dlg.embed_rect;
        w = create_window("GeoToolDlg", t->name, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, r.left, r.top, r.width(),
                          r.height(), g_dlg.embed_owner);
    } else {
        const Rect at = legacy_dialog_rect(S(520), S(dialog_height(*t)));
        w = create_window("GeoToolDlg", t->name, WS_OVERLAPPED, at.left, at.top, at.width(), at.height(), Hwnd{});
    }
    if (!w) return 1;
    g_dlg.window = w;
    show_window(w, true, !g_dlg.embed);
    // The loop watches its own copy of the handle, because WM_DESTROY clears g_dlg.window and a
    // later dialog may put another handle there.
    if (!g_dlg.embed) run_modal_loop([w] { return !is_window(w); });
    return 0;
}

Hwnd show_geo_tool_dialog(int32_t id, const char* input, Hwnd owner, const Rect* rect) {
    if (!geo_ui_entry(id) || !is_window(owner)) return Hwnd{};
    g_dlg.embed_owner = owner;
    g_dlg.embed_rect = rect ? *rect : Rect{};
    // Raised only around the call, so a later direct call of create_geo_tool_dialog makes a pop-up
    // again.
    g_dlg.embed = true;
    int rc = create_geo_tool_dialog(id, input);
    g_dlg.embed = false;
    return rc == 0 ? geo_tool_dialog_window() : Hwnd{};
}

}  // namespace lq
