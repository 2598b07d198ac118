// The vector tools dialog: one row of the vector table as a modal form of
// child controls. It maps its values onto the engine call exactly as the
// panel does, so both front ends send the same arguments.
#include "panel/legacy_dialog_common.h"
#include "panel/legacy_dialogs.h"
#include "panel/panel_internal.h"
#include "ui/controls.h"
#include "ui/edit.h"
#include "ui/ui_primitives.h"

#include <algorithm>

namespace lq {

namespace {

// State of the one vector dialog. running needs no atomic: a notify engine answers with a message
// to the window procedure, and exec is called directly from start. The function pointers and the
// owner are set from outside and survive from one dialog to the next, while create_vec_tool_dlg
// resets the per-dialog fields.
struct VecDlgState {
    int32_t row = 0;
    Hwnd window{};
    Hwnd owner{};
    bool running = false;
    // Set by the first close request during a run; the next one then closes the window.
    bool close_asked = false;
    uint64_t last_shown_ms = 0;
    // The percentage last let through by the throttle; -1 means none yet in this run, so the first
    // report is shown at once.
    int last_shown = -1;
    VecToolExecFn exec = nullptr;
    VecToolFileDialogFn file_dialog = nullptr;
    uint64_t (*clock)() = nullptr;
};
VecDlgState g_vd;

int S(int n) { return ui_scale(n); }

uint64_t now_ms() { return g_vd.clock ? g_vd.clock() : ui_now_ms(); }

Hwnd child(Hwnd dlg, int id) { return legacy_child(dlg, id); }

// 413 has to match the id build gives the status label; a lookup with another id finds nothing and
// the text is dropped without an error. The same holds for 412, the bar, and 425, the percent
// label.
void set_status(Hwnd dlg, const std::string& t) { legacy_set_text(dlg, 413, t); }

void show_progress(Hwnd dlg, int p) { legacy_show_progress(dlg, 412, 425, p); }

const VectorToolSpec* current_row() { return vector_tool_row(g_vd.row); }

// The parameter slot j of the row and the control that holds it.
int control_of_slot(const VectorToolSpec& row, size_t j) {
    // Number slots take consecutive ids from kVecDlgNumber, counted over the number slots before
    // j; the other kinds have one id each. For Number, Choice, Number the slots map to 405, 418
    // and 406. Three numbers end at 407, just below kVecDlgPath at 408, so a fourth would collide.
    // j must be a valid index. build and start both use this mapping, which keeps the control
    // created and the control read the same.
    const std::span<const VectorField> params = vector_form_fields(row);
    int number = 0;
    for (size_t k = 0; k < j; ++k)
        if (params[k].kind == VectorFieldKind::Number) ++number;
    switch (params[j].kind) {
    case VectorFieldKind::Path:
    case VectorFieldKind::Paths: return kVecDlgPath;
    case VectorFieldKind::Number: return kVecDlgNumber + number;
    case VectorFieldKind::Choice: return kVecDlgChoice;
    default: return kVecDlgField;
    }
}

// Lays out the form from top to bottom for g_vd.row, with y in unscaled units moving down past
// each row. It runs during create_window, so the row and the list of field names must be ready by
// then.
void build(Hwnd dlg) {
    const VectorToolSpec* row = current_row();
    if (!row) return;
    LabelStyle ls;
    ls.font = ui_create_font(10, false);
    ls.background = rgb(243, 242, 241);
    LabelStyle head = ls;
    head.font = ui_create_font(13, true);
    EditStyle es;
    es.font = ui_create_font(10, false);
    int y = 16;
    legacy_label(dlg, 440, rect_xywh(S(24), S(y), S(460), S(28)), row->name, head);
    y += 30;
    LabelStyle desc = ls;
    desc.text = rgb(95, 94, 90);
    legacy_label(dlg, 441, rect_xywh(S(24), S(y), S(460), S(22)), row->description, desc);
    y += 34;
    // Only rows with a second operation get this combo. start finds no such control otherwise and
    // leaves the job's sub_option untouched.
    if (row->ops[1].run) {
        legacy_label(dlg, 422, rect_xywh(S(24), S(y), S(56), S(26)), "功能:", ls);
        Hwnd c = create_combo(dlg, kVecDlgSubOption, rect_xywh(S(90), S(y), S(200), S(26)),
                              {row->ops[0].label, row->ops[1].label});
        combo_set_selection(c, 0);
        y += 40;
    }
    legacy_label(dlg, 420, rect_xywh(S(24), S(y), S(140), S(26)), row->input_label, ls);
    y += 26;
    create_edit(dlg, kVecDlgInput, rect_xywh(S(24), S(y), S(360), S(26)), es);
    create_button(dlg, kVecDlgInputBrowse, rect_xywh(S(394), S(y), S(78), S(26)), row->several_inputs ? "添加" : "浏览");
    y += 40;
    const std::span<const VectorField> params = vector_form_fields(*row);
    // At most three parameters are shown, the same limit as in start. Their captions take ids 414
    // to 416.
    for (size_t j = 0; j < params.size() && j < 3; ++j) {
        const VectorField& p = params[j];
        const int w = legacy_label_width(p.label);
        const int id = control_of_slot(*row, j);
        legacy_label(dlg, 414 + static_cast<int>(j), rect_xywh(S(24), S(y), S(w), S(26)), p.label, ls);
        if (p.kind == VectorFieldKind::Number) {
            Hwnd e = create_edit(dlg, id, rect_xywh(S(24 + w + 8), S(y), S(200), S(26)), es);
            edit_set_filter(e, number_key_filter);
        } else if (p.kind == VectorFieldKind::Choice) {
            std::vector<std::string> items;
            for (int32_t k = 0; k < vector_option_count(p); ++k) items.push_back(vector_option_label(p, k));
            Hwnd c = create_combo(dlg, id, rect_xywh(S(24 + w + 8), S(y), S(200), S(26)), items);
            combo_set_selection(c, 0);
        } else if (p.kind == VectorFieldKind::FieldName) {
            Hwnd c = create_combo(dlg, id, rect_xywh(S(24 + w + 8), S(y), S(200), S(26)), vec_tool_field_names());
            // The names come from the list last loaded by load_layer_field_names. With an empty
            // list nothing is selected, and start refuses to run until a field is chosen.
            combo_set_selection(c, vec_tool_field_names().empty() ? -1 : 0);
        } else {
            // The edit ends at 376 whatever the caption's width: a caption of 100 gives a start of
            // 132 and a width of 244, clear of the button at 394.
            create_edit(dlg, id, rect_xywh(S(24 + w + 8), S(y), S(352 - w - 8), S(26)), es);
            create_button(dlg, kVecDlgPathBrowse, rect_xywh(S(394), S(y), S(78), S(26)), "浏览");
        }
        y += 40;
    }
    legacy_label(dlg, 421, rect_xywh(S(24), S(y), S(140), S(26)), row->output_folder ? "输出文件夹:" : "输出数据:", ls);
    y += 26;
    create_edit(dlg, kVecDlgOutput, rect_xywh(S(24), S(y), S(360), S(26)), es);
    create_button(dlg, kVecDlgOutputBrowse, rect_xywh(S(394), S(y), S(78), S(26)), "浏览");
    y += 40;
    Hwnd bar = create_progress(dlg, 412, rect_xywh(S(24), S(y + 4), S(400), S(8)));
    progress_set_colors(bar, rgb(0x37, 0x8A, 0xDD), rgb(0xE8, 0xF0, 0xF8));
    legacy_label(dlg, 425, rect_xywh(S(430), S(y - 4), S(50), S(18)), "0%", ls);
    legacy_label(dlg, 413, rect_xywh(S(24), S(y + 18), S(460), S(20)), "", ls);
    create_button(dlg, IDCANCEL, rect_xywh(S(300), S(y + 46), S(88), S(30)), "取消");
    create_button(dlg, IDOK, rect_xywh(S(396), S(y + 46), S(88), S(30)), "确定", true);
}

// Fills one of three edits: the input, the output or the extra path. Picking an input also reloads
// the field names, so that the field combo follows the chosen layer.
void browse(Hwnd dlg, int edit_id) {
    const VectorToolSpec* row = current_row();
    Hwnd e = child(dlg, edit_id);
    if (!row || !e) return;
    std::vector<std::string> paths;
    if (edit_id == kVecDlgInput) {
        const char* filter =
            row->input == VectorInput::CoordinateText ? "坐标文本 (*.txt;*.csv)|*.txt;*.csv" : "Shapefile (*.shp)|*.shp";
        // A folder input is tested before several_inputs, so such a row gets the folder box in
        // either case.
        if (row->input == VectorInput::Folder) {
            if (!show_vec_tool_file_dialog(2, "选择照片文件夹", "", "", false, paths)) return;
        } else if (row->several_inputs) {
            if (!show_vec_tool_file_dialog(0, "选择多个 SHP（按住 Ctrl 或 Shift 可一次选多个）", "Shapefile (*.shp)|*.shp",
                                           "shp", true, paths))
                return;
        } else if (!show_vec_tool_file_dialog(0, "选择 SHP", filter, "", false, paths)) {
            return;
        }
        // Rows with several inputs keep the present text and add to it: "a.shp" with picks "b.shp"
        // and "c.shp" becomes "a.shp;b.shp;c.shp". Other rows start from nothing and take the
        // first path only.
        std::string v = row->several_inputs ? edit_get_text(e) : "";
        for (const auto& p : paths) v += (v.empty() ? "" : ";") + p;
        if (!row->several_inputs && !paths.empty()) v = paths.front();
        edit_set_text(e, v);
        // Only the first input decides which fields are offered; an empty input loads with an
        // empty path. This has to come before the combo is refilled, as the combo copies its items
        // from the loaded list.
        load_layer_field_names(split_input_items(v).empty() ? "" : split_input_items(v).front());
        if (Hwnd f = child(dlg, kVecDlgField)) {
            combo_set_items(f, vec_tool_field_names());
            combo_set_selection(f, vec_tool_field_names().empty() ? -1 : 0);
        }
        return;
    }
    if (edit_id == kVecDlgOutput) {
        if (row->output_folder ? !show_vec_tool_file_dialog(2, "选择输出目录", "", "", false, paths)
                                  : !show_vec_tool_file_dialog(1, "输出", "Shapefile (*.shp)|*.shp", "shp", false, paths))
            return;
    } else if (!show_vec_tool_file_dialog(0, "选择附加 SHP", "Shapefile (*.shp)|*.shp", "", false, paths)) {
        return;
    }
    // An accepted choice without any path leaves the edit unchanged.
    if (!paths.empty()) edit_set_text(e, paths.front());
}

// Turns the form into a VectorToolJob, lets map_vector_job make the engine's arguments from it,
// then tries the notify callback and after it exec. Every return before running is set leaves the
// dialog ready for another try.
void start(Hwnd dlg) {
    if (g_vd.running) return;
    const VectorToolSpec* row = current_row();
    if (!row) return;
    VectorToolJob job;
    job.row = g_vd.row;
    if (Hwnd c = child(dlg, kVecDlgSubOption)) job.sub_option = std::max(0, combo_get_selection(c));
    std::string input = edit_get_text(child(dlg, kVecDlgInput));
    std::string norm;
    // Line breaks become semicolons, carriage returns vanish, and empty entries at the start or in
    // the middle collapse. "a.shp", two line breaks and "b.shp;" give "a.shp;b.shp;", so one
    // trailing separator can remain.
    for (char c : input) {
        if (c == '\r') continue;
        if (c == '\n' || c == ';') {
            if (!norm.empty() && norm.back() != ';') norm += ';';
        } else {
            norm += c;
        }
    }
    job.input = norm;
    job.output = edit_get_text(child(dlg, kVecDlgOutput));
    // The split list is tested rather than the text, so text that yields no item is refused too.
    if (split_input_items(job.input).empty()) return set_status(dlg, "请选择输入 SHP");
    if (job.output.empty()) return set_status(dlg, "请选择输出路径");
    const std::span<const VectorField> params = vector_form_fields(*row);
    const size_t n = std::min<size_t>(params.size(), 3);
    // Both lists are indexed by slot, and each slot fills one of them while the other keeps its
    // default. A number 12 followed by a path "b.shp" gives numbers 12, 0 and texts "", "b.shp".
    job.numbers.assign(n, 0.0);
    job.texts.assign(n, std::string());
    for (size_t j = 0; j < n; ++j) {
        Hwnd c = child(dlg, control_of_slot(*row, j));
        if (!c) continue;
        const VectorFieldKind kind = params[j].kind;
        if (kind == VectorFieldKind::Number) {
            double v = 0;
            if (!parse_leading_number(edit_get_text(c), v)) return set_status(dlg, "参数无效");
            job.numbers[j] = v;
        } else if (kind == VectorFieldKind::Choice) {
            job.numbers[j] = std::max(0, combo_get_selection(c));
        } else if (kind == VectorFieldKind::FieldName) {
            const int sel = combo_get_selection(c);
            if (sel < 0) return;  // no field chosen: nothing to split by
            // The slot carries the position in the loaded list of names, not the name itself.
            job.numbers[j] = sel;
        } else {
            job.texts[j] = edit_get_text(c);
        }
    }
    VectorCall call;
    if (!map_vector_job(job, call)) return;
    std::string option = call.option;
    if (!vector_tool_row(job.row)) return;
    // Set before the engine is called: an answer that arrives during the call clears the flag, and
    // setting it afterwards would leave the dialog busy for good.
    g_vd.running = true;
    g_vd.last_shown = -1;
    set_status(dlg, "处理中...");
    show_progress(dlg, 0);
    // True means the callback has taken the job. running then stays set until WM_GEOP_DONE_UTF8
    // arrives or the window is destroyed.
    if (invoke_vector_callback(call.op, call.input, call.output, call.n[0], call.n[1], call.n[2], option, dlg)) return;
    if (g_vd.exec) {
        std::string message;
        // exec runs on this thread, so the window handles no messages of its own accord until it
        // returns, and the result can be shown directly. The references captured here stay valid
        // for that reason.
        const bool ok = legacy_call(
            [&](std::string& m) {
                return g_vd.exec(call.op, call.input, call.output, call.n[0], call.n[1], call.n[2], call.option, m);
            },
            message);
        g_vd.running = false;
        legacy_show_result(dlg, 413, 412, 425, ok, message);
        return;
    }
    // Neither route took the job, so the flag is taken back before the status says so.
    g_vd.running = false;
    set_status(dlg, "未注入执行回调");
}

intptr_t vec_tool_dlg_proc(Hwnd h, Message& m) {
    switch (m.msg) {
    case WM_CREATE:
        build(h);
        return 0;
    case WM_PAINT:
    case WM_PRINTCLIENT:
        if (m.canvas) m.canvas->fill_rect(get_client_rect(h), rgb(243, 242, 241));
        return 0;
    case WM_COMMAND: {
        const int id = static_cast<int>(m.wparam & 0xffff);
        const int code = static_cast<int>(m.wparam >> 16);
        if (code != BN_CLICKED) return 0;
        // Cancel goes through WM_CLOSE instead of destroying the window, so it gets the same
        // second request during a run as closing the window does.
        if (id == IDOK) start(h);
        else if (id == kVecDlgInputBrowse) browse(h, kVecDlgInput);
        else if (id == kVecDlgPathBrowse) browse(h, kVecDlgPath);
        else if (id == kVecDlgOutputBrowse) browse(h, kVecDlgOutput);
        else if (id == IDCANCEL) send_message(h, WM_CLOSE);
        return 0;
    }
    case WM_GEOP_PROGRESS_ALT: {
        // The value is read as signed before it is clamped, so -1 shows as 0 and 130 as 100.
        const int p = std::clamp(static_cast<int>(static_cast<intptr_t>(m.wparam)), 0, 100);
        // A merge of many files reports often: its bar moves five times a
        // second at most.
        const VectorToolSpec* row = current_row();
        if (!row || !row->several_inputs) {
            show_progress(h, p);
            return 0;
        }
        const uint64_t t = now_ms();
        if (p == g_vd.last_shown) return 0;
        // The ends and the first report pass at once; others wait until 200 ms after the last one
        // shown. With 40 shown at 1000 ms, 41 at 1150 is dropped and 42 at 1200 is shown. A
        // dropped report changes neither last_shown nor its time, so a steady stream cannot hold
        // the bar back.
        if (p > 0 && p < 100 && g_vd.last_shown >= 0 && t - g_vd.last_shown_ms < 200) return 0;
        g_vd.last_shown = p;
        g_vd.last_shown_ms = t;
        show_progress(h, p);
        return 0;
    }
    case WM_GEOP_DONE_UTF8: {
        g_vd.running = false;
        std::string text;
        // A missing payload or one of another type leaves the text empty, and the default wording
        // is used.
        if (auto* tp = dynamic_cast<TextPayload*>(m.payload.get())) text = tp->text;
        // Unlike legacy_show_result, a success here keeps the engine's text behind the tick. A
        // failure leaves the bar where it stood.
        if (m.wparam) {
            set_status(h, text.empty() ? "处理完成 ✓" : "处理完成 ✓ — " + text);
            show_progress(h, 100);
        } else {
            set_status(h, text.empty() ? "处理失败" : text);
        }
        return 0;
    }
    case WM_CLOSE:
        // An engine that never answers must not keep the window forever:
        // the second request closes it, and the engine's late result is dropped.
        if (g_vd.running && !g_vd.close_asked) {
            g_vd.close_asked = true;
            set_status(h, "处理中…再次关闭将放弃本次结果");
            return 0;
        }
        destroy_window(h);
        return 0;
    case WM_DESTROY:
        if (g_vd.window == h) g_vd.window = Hwnd{};
        // Once the window is gone no done message can reach it, so the flag is dropped here
        // instead of waiting for the engine.
        g_vd.running = false;
        return 0;
    default:
        return def_window_proc(h, m);
    }
}

}  // namespace

void set_vec_tool_exec(VecToolExecFn fn) { g_vd.exec = fn; }
void set_vec_tool_file_dialog(VecToolFileDialogFn fn) { g_vd.file_dialog = fn; }
void set_vec_tool_owner(Hwnd owner) { g_vd.owner = owner; }
// Null goes back to ui_now_ms.
void set_vec_tool_clock(uint64_t (*now)()) { g_vd.clock = now; }
Hwnd vec_tool_dlg_window() { return is_window(g_vd.window) ? g_vd.window : Hwnd{}; }
bool vec_tool_dlg_running() { return g_vd.running; }
int32_t vec_tool_dlg_row_count() { return vector_tool_count(); }

std::string vec_tool_dlg_name(int32_t row) {
    const VectorToolSpec* r = vector_tool_row(row);
    return r ? r->name : "";
}

std::string vec_tool_dlg_description(int32_t row) {
    const VectorToolSpec* r = vector_tool_row(row);
    if (!r) return "";
    return r->dialog_description ? r->dialog_description : r->description;
}

bool show_vec_tool_file_dialog(int type, const std::string& title, const std::string& filter, const std::string& ext,
                               bool several, std::vector<std::string>& paths) {
    // Cleared first, so that a cancelled box never leaves the caller with old paths.
    paths.clear();
    // With a hook set, its answer is returned as it is; the panel's own file box below counts as
    // accepted only when it gives at least one path.
    if (g_vd.file_dialog) return g_vd.file_dialog(type, title, filter, ext, several, paths);
    FileBoxRequest req;
    req.mode = type == 2 ? FileBoxMode::PickFolder : type == 1 ? FileBoxMode::SaveFile : FileBoxMode::OpenFile;
    req.title = title;
    req.filter = filter;
    req.default_ext = ext;
    req.multi_select = several;
    req.is_output = type == 1;
    req.purpose = "vec";
    // The dialog owns the box while it exists, else the owner set from outside does.
    req.owner = g_vd.window ? g_vd.window : g_vd.owner;
    if (!panel_file_box_fn()(req)) return false;
    paths = req.results;
    return !paths.empty();
}

// Makes the window and returns without a loop, so the caller has to run one or already be inside
// one.
int create_vec_tool_dlg(int32_t row) {
    if (!vector_tool_row(row)) return 1;
    if (!class_registered("VecToolDlg")) register_class("VecToolDlg", vec_tool_dlg_proc);
    // This has to precede the resets below: WM_DESTROY clears g_vd.window and running for the old
    // dialog, and the old form still belongs to the old row.
    if (g_vd.window && is_window(g_vd.window)) destroy_window(g_vd.window);
    g_vd.row = row;
    g_vd.running = false;
    g_vd.close_asked = false;
    g_vd.last_shown = -1;
    // Names from an earlier dialog's layer are dropped before create_window builds the field combo
    // from the list.
    load_layer_field_names("");
    const VectorToolSpec* r = vector_tool_row(row);
    const int rows = static_cast<int>(vector_form_fields(*r).size()) + (r->ops[1].run ? 1 : 0);
    // Each parameter and the operation combo add 40 units, the step build uses for them. Two
    // parameters and one operation give 140 + 80 + 66 + 66 + 90 = 442, while the buttons of that
    // form end at 368.
    const Rect at = legacy_dialog_rect(S(500), S(140 + 40 * rows + 66 + 66 + 90));
    Hwnd w = create_window("VecToolDlg", r->name, WS_OVERLAPPED, at.left, at.top, at.width(), at.height(), g_vd.owner);
    if (!w) return 1;
    g_vd.window = w;
    show_window(w, true, true);
    return 0;
}

int run_vec_tool_dlg(int32_t row) {
    if (create_vec_tool_dlg(row) != 0) return 1;
    // The handle is copied because WM_DESTROY clears g_vd.window, and the loop needs it to see
    // that this window is gone.
    Hwnd w = g_vd.window;
    // The owner is disabled only after the dialog was made, so a failed creation cannot leave it
    // locked. It is tested again after the loop, as it may have been destroyed meanwhile.
    if (g_vd.owner) enable_window(g_vd.owner, false);
    run_modal_loop([w] { return !is_window(w); });
    if (g_vd.owner && is_window(g_vd.owner)) enable_window(g_vd.owner, true);
    return 0;
}

}  // namespace lq
