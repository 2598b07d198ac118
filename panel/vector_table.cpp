// The vector tools of the panel's second mode: the rows (the vector tools'
// records), the mapping of a run onto one call of the engine's callback, and
// the attribute names that fill the field-name choices.
#include "core/task/tool_guard.h"
#include "core/vector/shp_reader.h"
#include "panel/panel_internal.h"

#include <cmath>
#include <cstring>
#include <span>

namespace lq {

namespace {

VectorToolCallback g_vector_callback = nullptr;
std::vector<std::string> g_field_names;

}  // namespace

int32_t vector_tool_count() { return vector_row_count(); }

const VectorToolSpec* vector_tool_row(int32_t row) { return vector_row(row); }

void set_vector_callback(VectorToolCallback cb) { g_vector_callback = cb; }

bool invoke_vector_callback(int32_t op, const std::string& input, const std::string& output,
                            double n1, double n2, double n3, std::string& option, Hwnd notify) {
    if (!g_vector_callback) return false;
    // The engine runs its start on this thread: a throw means it never
    // started, and nothing is shown of it.
    std::string unheard;
    return run_guarded([&] { return g_vector_callback(op, input, output, n1, n2, n3, option, notify); }, unheard);
}

// Each field of the row travels where its record says: a number or choice
// in its engine number, a path as the option text (the last one filled).
bool map_vector_job(const VectorToolJob& job, VectorCall& call) {
    const VectorToolSpec* row = vector_tool_row(job.row);
    if (!row) return false;
    const int32_t op = (row->ops[1].run && job.sub_option == 1) ? row->ops[1].op : row->ops[0].op;
    double n[3] = {0, 0, 0};
    std::string option;
    const std::span<const VectorField> params = vector_form_fields(*row);
    for (size_t j = 0; j < params.size() && j < 3; ++j) {
        const VectorField& p = params[j];
        if (p.kind == VectorFieldKind::Path || p.kind == VectorFieldKind::Paths) {
            if (j < job.texts.size() && !job.texts[j].empty()) option = job.texts[j];
        } else if (p.slot >= 0 && p.slot < 3) {
            n[p.slot] = j < job.numbers.size() ? job.numbers[j] : 0.0;
        }
    }
    for (const VectorField& p : params)
        if (p.negates >= 0 && p.negates < 3) {
            const double chosen = n[p.slot];
            n[p.negates] = std::fabs(n[p.negates]);
            if (static_cast<int>(chosen) == 1) n[p.negates] = -n[p.negates];
        }
    std::string input = job.input, output = job.output;
    if (row->several_inputs) {
        const size_t semi = input.find(';');
        if (semi != std::string::npos) {
            option = input.substr(semi + 1);
            input.resize(semi);
        }
    }
    if (row->output_is_text) option = output;
    call.op = op;
    call.input = std::move(input);
    call.output = std::move(output);
    call.option = std::move(option);
    for (int k = 0; k < 3; ++k) call.n[k] = n[k];
    return true;
}

bool run_vector_tool(const VectorToolJob& job, Hwnd notify) {
    VectorCall c;
    if (!map_vector_job(job, c)) return false;
    return invoke_vector_callback(c.op, c.input, c.output, c.n[0], c.n[1], c.n[2], c.option, notify);
}

void open_vector_panel(int32_t row) {
    PanelState& s = panel_state();
    if (s.mode == kPanelVector && s.tool_id == row) return;
    close_drop_list();
    s.mode = kPanelVector;
    destroy_field_controls();
    s.tool_id = row;
    s.scroll = 0;
    s.shown_progress = 0;
    s.status.clear();
    build_tool_form();
    // This program has no map view, so there is never an active layer to take.
    s.status = "提示：未加载矢量图层，请手动选择输入";
    show_form_result();
    panel_repaint();
}

void load_layer_field_names(const std::string& path) {
    g_field_names.clear();
    if (path.empty()) return;
    std::vector<DbfFieldDef> fields;
    std::vector<DbfRow> rows;
    if (!read_dbf(path, fields, rows)) return;
    for (const auto& f : fields) g_field_names.emplace_back(f.name, strnlen(f.name, 11));
}

const std::vector<std::string>& vec_tool_field_names() { return g_field_names; }

}  // namespace lq
