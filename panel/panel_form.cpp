// The panel's state and the forms built from the catalogue and vector table.
#include "panel/geoproc_panel.h"

#include "panel/panel_internal.h"
#include "ui/crs_picker.h"

#include <algorithm>

namespace lq {

namespace {

PanelState g_state;
PanelFileBoxFn g_file_box = nullptr;
PanelFileBoxOpenFn g_file_box_open = nullptr;
PanelCrsPickFn g_crs_pick = nullptr;

}  // namespace

PanelState& panel_state() { return g_state; }

PanelFileBoxFn panel_file_box_fn() { return g_file_box ? g_file_box : &show_file_box; }
bool panel_file_box_is_open() { return g_file_box_open ? g_file_box_open() : file_box_is_open(); }
PanelCrsPickFn panel_crs_pick_fn() { return g_crs_pick ? g_crs_pick : &pick_crs; }

void set_panel_file_box(PanelFileBoxFn fn, PanelFileBoxOpenFn is_open) {
    g_file_box = fn;
    g_file_box_open = is_open;
}
void set_panel_crs_picker(PanelCrsPickFn fn) { g_crs_pick = fn; }

void reset_panel_state_for_tests() {
    close_drop_list();
    destroy_field_controls();
    PanelState& s = g_state;
    if (s.subclass_installed && is_window(s.host) && s.host_prev) set_window_proc(s.host, s.host_prev);
    s.mode = kPanelCatalogue;
    s.tool_id = -1;
    s.title.clear();
    s.hint.clear();
    s.extra1.clear();
    s.extra2.clear();
    s.status.clear();
    s.shown_progress = 0;
    s.last_posted_percent = -1;
    s.running = 0;
    s.scroll = 0;
    s.focused = -1;
    s.fields.clear();
    s.remembered_input.clear();
    s.last_band_source.clear();
    s.pending_output.clear();
    s.panel_rect = Rect{};
    s.host = Hwnd{};
    s.msg_window = 0;
    s.exec = nullptr;
    s.value_hits.clear();
    s.button_hits.clear();
    s.list_hits.clear();
    s.relayout_pending = false;
    s.subclass_installed = false;
    s.host_prev = nullptr;
    s.picker_open = false;
    s.run_form = -1;
    s.run_name.clear();
    s.run_progress = 0;
    s.last_results.clear();
    set_vector_callback(nullptr);
}

Hwnd panel_msg_window() { return lparam_to_hwnd(static_cast<intptr_t>(g_state.msg_window.load())); }

Hwnd panel_host_window() {
    if (g_state.host && is_window(g_state.host)) return g_state.host;
    return find_window("LQ_GeoPanel");
}

void panel_repaint() {
    Hwnd h = panel_host_window();
    if (h) invalidate(h, false);
}

// ---- field classes ---------------------------------------------------------

bool field_has_button(const GeoprocField& f) {
    return f.kind == kFieldInput || f.kind == kFieldPath || f.kind == kFieldOutput ||
           f.kind == kFieldCrs;
}

bool field_is_path(const GeoprocField& f) {
    return f.kind == kFieldInput || f.kind == kFieldPath || f.kind == kFieldOutput;
}

bool field_is_input_list(const GeoprocField& f) {
    if (f.kind != kFieldInput) return false;
    const PanelState& s = g_state;
    if (s.mode == kPanelCatalogue) {
        const ToolSpec* t = tool_spec(s.tool_id);
        return t && t->input_list;
    }
    if (s.mode == kPanelVector) {
        const VectorToolSpec* row = vector_tool_row(s.tool_id);
        return row && row->several_inputs;
    }
    return false;
}

bool is_source_crs_field(const GeoprocField& f) {
    return f.kind == kFieldCrs && (f.label == "源坐标系" || f.label == "源坐标系:");
}

int32_t geoproc_panel_tool_id() { return g_state.tool_id; }

// ---- opening and resetting --------------------------------------------------

void geoproc_panel_open_tool(int32_t id) {
    PanelState& s = g_state;
    if (s.mode == kPanelCatalogue && s.tool_id == id) return;
    close_drop_list();
    s.mode = kPanelCatalogue;
    destroy_field_controls();
    s.last_band_source.clear();
    s.tool_id = id;
    s.scroll = 0;
    s.focused = -1;
    s.status.clear();
    s.shown_progress = 0;
    const GeoUiTool* t = geo_ui_entry(id);
    if (t && t->category == kCategoryModel)
        s.status = "浏览可选 OSGB/OBJ/FBX/glTF/GLB/3D Tiles 模型文件；OSGB 工程目录或 3D Tiles "
                   "目录请直接粘贴文件夹路径";
    build_tool_form();
    update_dependent_fields();
    if (t && has_field(*t, FieldKind::Band))
        s.status = "选择输入影像后列出全部波段（默认全勾）；取消不要的波段，勾选先后即输出顺序。";
    show_form_result();
    panel_repaint();
}

namespace {

// The panel back on its catalogue page under a new title, with no form, no
// status and nothing of the previous page left to click.
void clear_to_catalogue(const char* title, const char* hint) {
    PanelState& s = g_state;
    close_drop_list();
    s.mode = kPanelCatalogue;
    destroy_field_controls();
    s.status.clear();
    s.tool_id = -2;
    s.scroll = 0;
    s.focused = -1;
    s.shown_progress = 0;
    s.title = title ? title : "";
    s.hint = hint ? hint : "";
    s.extra1.clear();
    s.extra2.clear();
    s.fields.clear();
    s.value_hits.clear();
    s.button_hits.clear();
}

}  // namespace

void geoproc_panel_reset(const char* title, const char* hint) {
    clear_to_catalogue(title, hint);
    panel_repaint();
}

void build_tool_form() {
    PanelState& s = g_state;
    s.fields.clear();
    if (s.tool_id < 0) return;
    auto add = [&](int32_t kind, int32_t index, const std::string& label) -> GeoprocField& {
        GeoprocField f;
        f.kind = kind;
        f.param_index = index;
        f.label = label;
        s.fields.push_back(std::move(f));
        return s.fields.back();
    };
    if (s.mode == kPanelVector) {
        const VectorToolSpec* row = vector_tool_row(s.tool_id);
        if (!row) return;
        add(kFieldInput, -1, row->input_label ? row->input_label : "");
        if (row->ops[1].run) {
            GeoprocField& f = add(kFieldSubOption, -1, "功能:");
            for (const VectorOpFn& o : row->ops) f.options.push_back(o.label ? o.label : "");
            f.option_count = 2;
        }
        const std::span<const VectorField> params = vector_form_fields(*row);
        for (size_t j = 0; j < params.size() && j < 3; ++j) {
            const VectorField& p = params[j];
            int32_t kind = kFieldNumber;
            if (p.kind == VectorFieldKind::Path || p.kind == VectorFieldKind::Paths) kind = kFieldPath;
            else if (p.kind == VectorFieldKind::Choice) kind = kFieldChoice;
            else if (p.kind == VectorFieldKind::FieldName) kind = kFieldName;
            GeoprocField& f = add(kind, static_cast<int32_t>(j), p.label);
            for (int32_t k = 0; k < vector_option_count(p); ++k) f.options.push_back(vector_option_label(p, k));
            f.option_count = static_cast<int32_t>(f.options.size());
            if (p.kind == VectorFieldKind::Paths) f.multi = 1;
        }
        GeoprocField& out = add(kFieldOutput, -1, row->output_folder ? "输出文件夹" : "输出文件");
        out.multi = row->output_folder;
        refresh_field_name_options();
        return;
    }
    const GeoUiTool* t = geo_ui_entry(s.tool_id);
    if (!t) return;
    add(kFieldInput, -1, category_spec(t->category).input_label);
    bool bands = false;
    for (size_t j = 0; j < t->fields.size() && j < 6; ++j) {
        const ToolField& p = t->fields[j];
        // The input's own bands stand for the band fields (query_band_list).
        if (p.kind == FieldKind::Band) {
            bands = true;
            continue;
        }
        int32_t kind = kFieldNumber;
        if (p.kind == FieldKind::Choice) kind = kFieldChoice;
        else if (p.kind == FieldKind::PolygonFile) kind = kFieldPath;
        else if (p.kind == FieldKind::Crs && static_cast<int32_t>(j) >= t->lead) kind = kFieldCrs;
        std::string label = p.label ? p.label : (kind == kFieldCrs ? "坐标系" : "参数");
        GeoprocField& f = add(kind, static_cast<int32_t>(j), label);
        f.option_count = static_cast<int32_t>(offered_option_labels(p).size());
        if (kind == kFieldCrs) f.value = "未选择";
    }
    if (t->output != OutputKind::InPlace) add(kFieldOutput, -1, t->output_label);
    if (bands) {
        std::string input;
        for (const auto& f : s.fields)
            if (f.kind == kFieldInput) {
                input = f.value;
                break;
            }
        query_band_list(input);
    }
}

void refresh_field_name_options() {
    PanelState& s = g_state;
    std::string input;
    for (const auto& f : s.fields)
        if (f.kind == kFieldInput) {
            input = f.value;
            break;
        }
    load_layer_field_names(input);
    const std::vector<std::string>& names = vec_tool_field_names();
    for (auto& f : s.fields) {
        if (f.kind != kFieldName) continue;
        f.options = names;
        f.option_count = static_cast<int32_t>(names.size());
        if (f.selected >= f.option_count) f.selected = 0;
        f.needs_refill = 1;
    }
}

// ---- thematic-map placeholders ----------------------------------------------

namespace {

const char* const kMapNames[6] = {"宗地图", "分幅图", "土地利用现状图", "勘测定界图", "分层图", "影像专题图"};
const char* const kMapMessage = "该专题图的处理界面正在开发中，敬请期待。";
const char* const kMapHint = "当前可先用「编辑」菜单里的画点 / 画线 / 画面手工绘制，再自行排版输出。";
const MapPlaceholder kPlaceholders[2] = {
    {0, 1, "专题图", kMapMessage, kMapHint},
    {100, 2, "智能绘图", "智能绘图（自动成图）功能正在开发中，敬请期待。",
     "当前版本请使用「画点 / 画线 / 画面」手动绘制。"},
};

bool is_map_kind(int32_t kind) { return static_cast<uint32_t>(kind) < 6u; }

}  // namespace

std::string thematic_map_name(int32_t kind) { return is_map_kind(kind) ? kMapNames[kind] : ""; }

const MapPlaceholder* find_map_placeholder(int32_t id) {
    for (const auto& p : kPlaceholders)
        if (p.id == id) return &p;
    return nullptr;
}

std::string thematic_map_message(int32_t kind) {
    if (is_map_kind(kind)) return kMapMessage;
    if (const MapPlaceholder* p = find_map_placeholder(kind)) return p->message;
    return "该功能正在开发中，敬请期待。";
}

const char* thematic_map_hint(int32_t kind) {
    if (is_map_kind(kind)) return kMapHint;
    if (const MapPlaceholder* p = find_map_placeholder(kind)) return p->hint;
    return nullptr;
}

bool is_map_placeholder(int32_t kind) { return is_map_kind(kind) || find_map_placeholder(kind); }

int32_t map_placeholder_group(int32_t kind) {
    if (is_map_kind(kind)) return 1;
    if (const MapPlaceholder* p = find_map_placeholder(kind)) return p->group;
    return 0;
}

std::string batch_map_caption() { return "批量出图（制图引擎开发中）"; }

void open_thematic_map_panel(int32_t kind, const char* title, const char* hint) {
    PanelState& s = g_state;
    clear_to_catalogue(title, hint);
    if (kind >= 0 && is_map_placeholder(kind)) {
        s.extra1 = thematic_map_message(kind);
        const char* h = thematic_map_hint(kind);
        s.extra2 = h ? h : "";
    }
    s.list_hits.clear();
    panel_repaint();
}

}  // namespace lq
