// Run: the form becomes the tool's arguments, one detached worker runs the
// tool, and its result comes back to the message-only window LgGeoProcMsg,
// which also serves the coordinate-system picker and the vector engine.
#include "core/task/tool_guard.h"
#include "panel/panel_internal.h"
#include "panel/panel_workers.h"
#include "ui/crs_picker.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace lq {

namespace {

std::mutex g_idle_mutex;
std::condition_variable g_idle_cv;
int g_active_workers = 0;

struct PanelTask {
    int32_t tool_id = 0;
    std::string input, output, aux;
    double params[6] = {0, 0, 0, 0, 0, 0};
    ToolExecCallback callback = nullptr;
};

void run_panel_tool_worker(const std::shared_ptr<PanelTask>& task) {
    std::string message;
    const bool ok = run_guarded(
        [&] {
            return task->callback(task->tool_id, task->input.c_str(), task->output.c_str(), task->params,
                                  &task->aux, &message);
        },
        message);
    post_worker_result(WM_GEOP_DONE, ok, message);
}

void set_status(const std::string& text) {
    panel_state().status = text;
    panel_repaint();
}

std::string join_input_lines(const std::string& in, bool keep_trailing) {
    std::string out;
    for (char c : in) {
        if (c == '\r' || c == '\n' || (keep_trailing && c == ';')) {
            if (c == '\r' && keep_trailing) continue;
            if (!out.empty() && out.back() != ';') out += ';';
        } else {
            out += c;
        }
    }
    if (!keep_trailing)
        while (!out.empty() && out.back() == ';') out.pop_back();
    return out;
}

void run_catalogue() {
    PanelState& s = panel_state();
    const GeoUiTool* t = geo_ui_entry(s.tool_id);
    if (!t) return;
    if (!s.exec) {
        set_status("未接入执行回调（执行层待接入）");
        return;
    }
    auto task = std::make_shared<PanelTask>();
    for (const auto& f : s.fields) {
        const bool slot = f.param_index >= 0 && f.param_index < 6;
        switch (f.kind) {
        case kFieldInput: task->input = f.value; break;
        case kFieldOutput: task->output = f.value; break;
        case kFieldPath:
            if (!task->aux.empty()) task->aux += ";";
            task->aux += f.value;
            break;
        case kFieldChoice:
            if (slot) task->params[f.param_index] = choice_option(f);
            break;
        case kFieldNumber:
            if (slot) {
                double v = 0;
                if (!parse_leading_number(f.value, v)) {
                    set_status("参数无效：" + f.label + " 不是有限的数值");
                    return;
                }
                task->params[f.param_index] = v;
            }
            break;
        case kFieldCrs:
            if (slot) task->params[f.param_index] = f.epsg;
            break;
        default: break;
        }
    }
    if (has_field(*t, FieldKind::Band)) {
        std::vector<const GeoprocField*> on;
        for (const auto& f : s.fields)
            if (f.kind == kFieldBand && f.band_order > 0) on.push_back(&f);
        std::stable_sort(on.begin(), on.end(), [](auto* a, auto* b) { return a->band_order < b->band_order; });
        if (on.empty()) {
            set_status("请至少勾选一个波段");
            return;
        }
        task->aux.clear();
        for (size_t i = 0; i < on.size(); ++i) task->aux += (i ? ";" : "") + std::to_string(on[i]->band_number);
    }
    if (task->input.empty()) {
        set_status("请先选择输入");
        return;
    }
    if (t->form_check)
        if (const char* why = t->form_check(tool_args(*t, task->input, task->output, task->params, task->aux))) {
            set_status(why);
            return;
        }
    // The tool would take an empty output for a name in the working folder.
    const bool has_output = t->output != OutputKind::InPlace;
    if (std::string why = has_output ? output_path_problem(task->output) : ""; !why.empty()) {
        set_status(why);
        return;
    }
    // The tools write the format the extension names, whatever was chosen.
    if (std::string why = output_format_problem(task->output); !why.empty()) {
        set_status(why);
        return;
    }
    if (task->input.find_first_of("\r\n") != std::string::npos) task->input = join_input_lines(task->input, false);
    task->tool_id = s.tool_id;
    task->callback = s.exec;
    begin_run();
    if (!start_panel_worker([task]() { run_panel_tool_worker(task); })) {
        s.running = 0;
        set_status("无法启动工作线程");
    }
}

void run_vector() {
    PanelState& s = panel_state();
    const VectorToolSpec* row = vector_tool_row(s.tool_id);
    if (!row) return;
    const int n = static_cast<int>(std::min<size_t>(vector_form_fields(*row).size(), 3));
    VectorToolJob job;
    job.row = s.tool_id;
    job.numbers.assign(n, 0.0);
    job.texts.assign(n, std::string());
    bool has_output = false;
    for (const auto& f : s.fields) {
        const bool slot = f.param_index >= 0 && f.param_index < n;
        switch (f.kind) {
        case kFieldInput: job.input = f.value; break;
        case kFieldOutput:
            job.output = f.value;
            has_output = true;
            break;
        case kFieldSubOption: job.sub_option = f.selected; break;
        case kFieldNumber:
            if (slot) {
                double v = 0;
                if (!parse_leading_number(f.value, v)) {
                    set_status("参数无效：" + f.label + " 不是有限的数值");
                    return;
                }
                job.numbers[f.param_index] = v;
            }
            break;
        case kFieldChoice:
        case kFieldName:
            if (slot) job.numbers[f.param_index] = f.selected;
            break;
        case kFieldPath:
            if (slot) job.texts[f.param_index] = f.value;
            break;
        default: break;
        }
    }
    job.input = join_input_lines(job.input, true);
    if (job.input.empty()) {
        set_status("请先选择输入");
        return;
    }
    if (std::string why = has_output ? output_path_problem(job.output) : ""; !why.empty()) {
        set_status(why);
        return;
    }
    begin_run();
    if (!run_vector_tool(job, panel_msg_window())) {
        s.running = 0;
        set_status("未注入执行回调");
    }
}

std::string payload_text(Message& m) {
    if (auto* t = dynamic_cast<TextPayload*>(m.payload.get())) return t->text;
    return "";
}

void handle_pick_crs(size_t index) {
    PanelState& s = panel_state();
    auto valid = [&]() { return index < s.fields.size() && s.fields[index].kind == kFieldCrs; };
    if (panel_file_box_is_open() || s.picker_open || s.running.load() || !valid()) return;
    s.picker_open = true;
    Hwnd host = panel_host_window();
    Hwnd owner = host ? get_root_owner(get_top_level(host)) : Hwnd{};
    if (!owner && host) owner = get_top_level(host);
    const int32_t current = s.fields[index].epsg;
    const int32_t code = panel_crs_pick_fn()(owner, "选择坐标系", current, nullptr);
    s.picker_open = false;
    // The picker's loop may have rebuilt the form meanwhile.
    if (!valid()) {
        panel_repaint();
        return;
    }
    if (code > 0 || code == kCrsPickUnset) {
        s.fields[index].epsg = code > 0 ? code : 0;
        s.fields[index].value = crs_display_text(code);
    } else if (code < 0) {
        s.status = "坐标系数据库不可用（proj.db 缺失？）";
    }
    sync_field_controls();
    panel_repaint();
}

// The result of the run ends on its own form, shown there at once or when
// that form is opened again.
void take_run_result(const std::string& text, bool ok) {
    PanelState& s = panel_state();
    s.running = 0;
    s.run_progress = 100;
    s.last_results[s.run_form] = {text, ok};
    if (form_key() == s.run_form) {
        s.shown_progress = 100;
        s.status = text;
    }
    panel_repaint();
}

void take_run_progress(int percent) {
    PanelState& s = panel_state();
    s.run_progress = std::clamp(percent, 0, 100);
    // only a bar that moves is painted again (an engine may report the same
    // percent many times; another form shows no bar of this run)
    if (form_key() != s.run_form || s.shown_progress == s.run_progress) return;
    s.shown_progress = s.run_progress;
    panel_repaint();
}

std::string form_name() {
    const PanelState& s = panel_state();
    if (s.mode == kPanelReproject) return "投影变换";
    if (s.mode == kPanelVector) {
        const VectorToolSpec* row = vector_tool_row(s.tool_id);
        return row && row->name ? row->name : "";
    }
    const GeoUiTool* t = geo_ui_entry(s.tool_id);
    return t && t->name ? t->name : "";
}

}  // namespace

std::string output_path_problem(const std::string& output) {
    if (output.find_first_not_of(" \t") == std::string::npos) return "请选择输出路径";
    if (output[0] != '/') return "输出路径须为完整路径（以 / 开头），可点「浏览」选择";
    return "";
}

int64_t form_key() {
    const PanelState& s = panel_state();
    return (static_cast<int64_t>(s.mode) << 32) | static_cast<uint32_t>(s.tool_id);
}

void begin_run() {
    PanelState& s = panel_state();
    s.running = 1;
    s.run_form = form_key();
    s.run_name = form_name();
    s.run_progress = 0;
    s.last_results.erase(s.run_form);
    s.shown_progress = 0;
    s.last_posted_percent = -1;
    s.status = "运行中…";
    panel_repaint();
}

void show_form_result() {
    PanelState& s = panel_state();
    const int64_t key = form_key();
    if (s.running.load() && key == s.run_form) {
        s.status = "运行中…";
        s.shown_progress = s.run_progress;
        return;
    }
    // A form opened again starts empty: a failure would speak of inputs it
    // no longer holds, while a summary still says what was made.
    auto it = s.last_results.find(key);
    if (it == s.last_results.end() || !it->second.ok) return;
    s.status = it->second.text;
    s.shown_progress = 100;
}

// ---- workers -------------------------------------------------------------------

bool start_panel_worker(std::function<void()> body) {
    {
        std::lock_guard<std::mutex> lock(g_idle_mutex);
        ++g_active_workers;
    }
    try {
        std::thread([body = std::move(body)]() mutable {
            body();
            body = nullptr;  // the task dies before the process may exit
            std::lock_guard<std::mutex> lock(g_idle_mutex);
            --g_active_workers;
            g_idle_cv.notify_all();
        }).detach();
        return true;
    } catch (...) {
        std::lock_guard<std::mutex> lock(g_idle_mutex);
        --g_active_workers;
        g_idle_cv.notify_all();
        return false;
    }
}

namespace {
// A run's result ends the run however it ends: shown, refused by a dead
// message window, or dropped from the queue when the window dies first.
struct WorkerResultPayload : TextPayload {
    using TextPayload::TextPayload;
    ~WorkerResultPayload() override { panel_state().running.exchange(0); }
};
}  // namespace

void post_worker_result(uint32_t msg, bool ok, const std::string& text) {
    PanelState& s = panel_state();
    Hwnd mw = panel_msg_window();
    if (mw && is_window(mw)) {
        if (msg == WM_GEOP_DONE) post_message(mw, WM_GEOP_PROGRESS, 100);
        if (post_message(mw, msg, ok ? 1 : 0, 0, std::make_unique<WorkerResultPayload>(text))) return;
    }
    // Nobody will hear the result: let the next Run start.
    s.running.exchange(0);
}

void geoproc_panel_wait_idle() {
    std::unique_lock<std::mutex> lock(g_idle_mutex);
    g_idle_cv.wait(lock, [] { return g_active_workers == 0; });
}

bool geoproc_panel_busy() { return panel_state().running.load() != 0; }

// ---- message window ------------------------------------------------------------

void create_geoproc_msg_window() {
    PanelState& s = panel_state();
    if (panel_msg_window() && is_window(panel_msg_window())) return;
    if (!class_registered("LgGeoProcMsg")) register_class("LgGeoProcMsg", geoproc_msg_proc);
    Hwnd h = create_window("LgGeoProcMsg", "", WS_MESSAGE_ONLY, 0, 0, 0, 0, Hwnd{});
    s.msg_window = static_cast<uint64_t>(hwnd_to_lparam(h));
}

void set_exec_callback(ToolExecCallback fn) { panel_state().exec = fn; }

int post_panel_progress(int32_t percent) {
    PanelState& s = panel_state();
    percent = std::clamp(percent, 0, 100);
    if (s.last_posted_percent.load() == percent) return 1;
    s.last_posted_percent = percent;
    Hwnd mw = panel_msg_window();
    if (!mw) return 1;
    if (!is_window(mw)) return 0;
    return post_message(mw, WM_GEOP_PROGRESS, static_cast<uintptr_t>(percent)) ? 1 : 0;
}

void run_selected_tool() {
    PanelState& s = panel_state();
    if (s.running.load()) return;
    read_back_field_controls();
    if (s.mode == kPanelReproject) {
        run_reproject();
        return;
    }
    if (s.tool_id < 0) return;
    if (s.mode == kPanelVector) run_vector();
    else run_catalogue();
}

intptr_t geoproc_msg_proc(Hwnd h, Message& m) {
    PanelState& s = panel_state();
    switch (m.msg) {
    case WM_GEOP_PROGRESS:
    case WM_GEOP_PROGRESS_ALT:
        take_run_progress(static_cast<int>(static_cast<intptr_t>(m.wparam)));
        return 0;
    case WM_GEOP_DONE: {
        const std::string text = payload_text(m);
        take_run_result((m.wparam == 1 && text.empty()) ? "处理完成 ✓" : text, m.wparam == 1);
        return 0;
    }
    case WM_GEOP_DONE_UTF8: {
        const std::string text = payload_text(m);
        take_run_result(text.empty() ? (m.wparam ? "处理完成 ✓" : "处理失败") : text, m.wparam != 0);
        return 0;
    }
    case WM_GEOP_REPROJ_DONE:
        // This program has no map view to load the output into, so the
        // summary of a successful run stays on the status line.
        s.pending_output.clear();
        take_run_result(payload_text(m), m.wparam == 1);
        return 0;
    case WM_GEOP_PICK_CRS:
        handle_pick_crs(static_cast<size_t>(m.wparam));
        return 0;
    default:
        return def_window_proc(h, m);
    }
}

}  // namespace lq
