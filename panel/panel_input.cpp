// Clicks, the wheel and the child edits of the panel: what each hit
// rectangle does, scrolling, the host subclass that hears the edits'
// notifications, and the life of the edits (made lazily, filled, placed and
// hidden as rows scroll).
#include "panel/panel_internal.h"
#include "ui/edit.h"
#include "ui/message_dialogs.h"
#include "ui/ui_primitives.h"

#include <algorithm>

namespace lq {

namespace {

int S(int n) { return ui_scale(n); }

const char* const kShpFilter = "Shapefile (*.shp)|*.shp|所有文件 (*.*)|*.*";
const char* const kPolygonFilter =
    "矢量面 (*.shp;*.gpkg;*.kml;*.kmz;*.dxf)|*.shp;*.gpkg;*.kml;*.kmz;*.dxf|所有文件 (*.*)|*.*";
Rect footer_run(const Rect& p) {
    const int u = p.bottom - S(58);
    return Rect{p.right - S(58), u + S(20), p.right - S(12), u + S(46)};
}
Rect footer_cancel(const Rect& p) {
    const int u = p.bottom - S(58);
    return Rect{p.right - S(112), u + S(20), p.right - S(64), u + S(46)};
}

bool is_choice(const GeoprocField& f) {
    return f.kind == kFieldChoice || f.kind == kFieldName || f.kind == kFieldSubOption;
}

// A choice has no edit: the panel host takes the keys while it is focused.
void focus_choice(int i) {
    PanelState& s = panel_state();
    Hwnd host = panel_host_window();
    if (!host) return;
    set_focus(host);
    s.focused = i;
    panel_repaint();
}

// Browse for the field at index i from its button, with the title and
// filter its tool asks for. True when the field received a path.
bool browse_from_button(size_t i) {
    PanelState& s = panel_state();
    GeoprocField& f = s.fields[i];
    const GeoUiTool* t = s.mode == kPanelCatalogue ? geo_ui_entry(s.tool_id) : nullptr;
    const bool list = field_is_input_list(f);
    std::string title, filter;
    bool folder = f.multi != 0;
    if (s.mode != kPanelCatalogue) {
        filter = kShpFilter;
        if (f.kind == kFieldOutput && !vector_output_format_filter().empty()) filter = vector_output_format_filter();
    } else if (f.kind == kFieldPath) {
        title = "选择面图层";
        filter = kPolygonFilter;
    } else if (const OutputFormat* chosen = f.kind == kFieldOutput ? chosen_output_format() : nullptr;
               chosen && *chosen->patterns) {
        // the browser offers the format chosen on the form
        filter = output_format_filter(*chosen);
    } else if (t && f.kind == kFieldOutput) {
        filter = t->output_filter ? t->output_filter : "";
    } else if (t) {
        const CategorySpec& c = category_spec(t->category);
        title = list ? c.input_list_title : c.input_title;
        filter = c.input_filter;
    }
    if (f.kind == kFieldOutput && s.mode == kPanelCatalogue && t) {
        int32_t slot = -1;
        format_field(*t, &slot);
        int32_t chosen = 0;
        for (const auto& g : s.fields)
            if (g.kind == kFieldChoice && g.param_index == slot) chosen = choice_option(g);
        if (output_is_folder(*t, chosen)) folder = true;
    }
    bool save = false;
    // An output is named for what it is: a folder, or a file to write.
    if (folder) title = f.kind == kFieldInput ? "选择输入文件夹" : "选择输出文件夹";
    else if (f.kind == kFieldOutput) {
        save = true;
        title = "选择输出文件";
    }
    return browse_for_field(f, folder, save, title.empty() ? nullptr : title.c_str(), filter, list);
}

// The coordinate system of the input is offered on a form that asks for
// its source system; a band composite lists the input's bands.
bool form_has_source_crs() {
    for (const auto& f : panel_state().fields)
        if (is_source_crs_field(f)) return true;
    return false;
}

bool form_lists_bands() {
    const PanelState& s = panel_state();
    const GeoUiTool* t = s.mode == kPanelCatalogue ? geo_ui_entry(s.tool_id) : nullptr;
    return t && has_field(*t, FieldKind::Band);
}

void after_browse(size_t i, bool chose) {
    PanelState& s = panel_state();
    bool band_input = false;
    std::string new_input;
    if (chose && i < s.fields.size()) {
        // the last result spoke of other values; its full bar goes with it
        s.status.clear();
        if (!(s.running.load() && form_key() == s.run_form)) s.shown_progress = 0;
        const GeoprocField& f = s.fields[i];
        if (f.kind == kFieldInput) {
            new_input = f.value;
            if (s.mode == kPanelVector) refresh_field_name_options();
            else if (s.mode == kPanelCatalogue && form_has_source_crs()) set_source_crs_fields(epsg_of_dataset(f.value));
            else if (s.mode == kPanelReproject) update_reproject_from_input(f.value);
            else if (form_lists_bands()) band_input = true;
            s.remembered_input = new_input;
        }
    }
    s.focused = -1;
    sync_field_controls();
    if (band_input) query_band_list(new_input);
    panel_repaint();
}

}  // namespace

std::string first_input_value() {
    for (const auto& f : panel_state().fields)
        if (f.kind == kFieldInput) return f.value;
    return "";
}

void set_source_crs_fields(int32_t code) {
    for (auto& f : panel_state().fields) {
        if (!is_source_crs_field(f)) continue;
        f.epsg = code > 0 ? code : 0;
        f.value = code > 0 ? crs_display_text(code) : "未选择";
    }
}

std::string field_edit_text(const GeoprocField& f, bool focused) {
    if (!field_is_path(f)) return f.value;
    if (!focused) return path_display_name(f.value);
    if (!field_is_input_list(f)) return f.value;
    std::string joined;
    for (const std::string& item : split_input_items(f.value)) joined += (joined.empty() ? "" : ";") + item;
    return joined;
}

bool edit_text_unchanged(const GeoprocField& f, const std::string& text) {
    if (!field_is_path(f)) return text == f.value;
    return text == path_display_name(f.value) || text == f.value || text == field_edit_text(f, true);
}

std::string path_display_name(const std::string& path) {
    size_t p = path.find_last_of("\\/");
    return p == std::string::npos ? path : path.substr(p + 1);
}

bool geoproc_panel_on_char(uint32_t) { return false; }

bool geoproc_panel_on_click(int x, int y) {
    PanelState& s = panel_state();
    if (s.mode != kPanelReproject && s.tool_id < 0) return false;
    if (drop_list_window()) close_drop_list();
    const Rect& p = s.panel_rect;
    if (footer_run(p).contains(x, y)) {
        run_selected_tool();
        return true;
    }
    if (footer_cancel(p).contains(x, y)) {
        s.status = s.running.load() ? "运行中不可取消（一期）" : "已取消";
        panel_repaint();
        return true;
    }
    if (s.status_cut && status_text_box(p).contains(x, y)) {
        Hwnd host = panel_host_window();
        message_box(host ? get_top_level(host) : Hwnd{}, "提示", s.status);
        return true;
    }
    if (y >= p.bottom - S(58)) return false;

    if (s.list_hits.size() == s.fields.size()) {
        for (size_t i = 0; i < s.fields.size(); ++i) {
            GeoprocField& f = s.fields[i];
            if (!field_is_input_list(f)) continue;
            InputListHit& hit = s.list_hits[i];
            std::vector<std::string> items = split_input_items(f.value);
            if (hit.add.contains(x, y)) {
                const GeoUiTool* t = s.mode == kPanelCatalogue ? geo_ui_entry(s.tool_id) : nullptr;
                std::string filter = t ? category_spec(t->category).input_filter : kShpFilter;
                bool chose = browse_for_field(f, false, false, "选择要合并的数据（可多选）", filter, true);
                after_browse(i, chose);
                return true;
            }
            if (hit.up.contains(x, y)) {
                if (f.first_visible > 0) --f.first_visible;
                panel_repaint();
                return true;
            }
            if (hit.down.contains(x, y)) {
                if (f.first_visible + 5 < static_cast<int>(items.size())) ++f.first_visible;
                panel_repaint();
                return true;
            }
            for (int k = 0; k < hit.rows_shown && k < 8; ++k) {
                if (!hit.remove[k].contains(x, y)) continue;
                const size_t at = static_cast<size_t>(f.first_visible + k);
                if (at < items.size()) {
                    items.erase(items.begin() + static_cast<std::ptrdiff_t>(at));
                    std::string v;
                    for (size_t j = 0; j < items.size(); ++j) v += (j ? "\r\n" : "") + items[j];
                    f.value = v;
                    if (f.child && is_window(f.child)) {
                        edit_set_text(f.child, field_edit_text(f, get_focus() == f.child));
                        f.last_value = v;
                    }
                    if (f.first_visible > 0 && f.first_visible >= static_cast<int>(items.size())) --f.first_visible;
                }
                panel_repaint();
                return true;
            }
        }
    }

    for (size_t i = 0; i < s.fields.size() && i < s.button_hits.size(); ++i) {
        if (!s.button_hits[i].contains(x, y)) continue;
        if (s.fields[i].kind == kFieldCrs) {
            Hwnd mw = panel_msg_window();
            if (mw) post_message(mw, WM_GEOP_PICK_CRS, i);
            return true;
        }
        bool chose = browse_from_button(i);
        after_browse(i, chose);
        return true;
    }
    for (size_t i = 0; i < s.fields.size() && i < s.value_hits.size(); ++i) {
        if (!s.value_hits[i].contains(x, y)) continue;
        GeoprocField& f = s.fields[i];
        const bool choice = f.kind == kFieldChoice || f.kind == kFieldName || f.kind == kFieldSubOption;
        if (choice && !(f.child && is_window(f.child))) {
            focus_choice(static_cast<int>(i));
            open_drop_list(static_cast<int>(i), s.value_hits[i]);
        } else if (f.kind == kFieldBand) {
            toggle_band_entry(f);
            panel_repaint();
        } else if (f.child && is_window(f.child)) {
            set_focus(f.child);
        }
        return true;
    }
    return false;
}

namespace {
int row_height(const GeoprocField& f) { return S(50) + (field_is_input_list(f) ? input_list_height() : 0); }
}  // namespace

int max_form_scroll() {
    const PanelState& s = panel_state();
    int content = S(68);
    for (const auto& f : s.fields)
        if (!f.hidden) content += row_height(f);
    return std::max(0, s.panel_rect.top + content + S(58) - s.panel_rect.bottom);
}

bool geoproc_panel_on_wheel(int delta) {
    PanelState& s = panel_state();
    // a list left open would hang beside the row it belongs to
    if (drop_list_window()) close_drop_list();
    int off = delta > 0 ? s.scroll - S(100) : s.scroll + S(100);
    s.scroll = std::clamp(off, 0, max_form_scroll());
    position_field_controls();
    return true;
}

namespace {

// Scrolls the form so that the value box of field i lies between the header
// band's top and the status bar.
void scroll_field_into_sight(size_t i) {
    PanelState& s = panel_state();
    int y = S(68);
    for (size_t k = 0; k < i && k < s.fields.size(); ++k)
        if (!s.fields[k].hidden) y += row_height(s.fields[k]);
    const int band = s.panel_rect.height() - S(58);
    int scroll = s.scroll;
    if (y - scroll < 0) scroll = y;
    else if (y + S(42) - scroll > band) scroll = y + S(42) - band + S(8);
    s.scroll = std::clamp(scroll, 0, max_form_scroll());
}

}  // namespace

namespace {

bool choice_focused() {
    const PanelState& s = panel_state();
    return s.focused >= 0 && s.focused < static_cast<int>(s.fields.size()) && is_choice(s.fields[s.focused]) &&
           get_focus() == panel_host_window();
}

void open_choice_list(int i) {
    const PanelState& s = panel_state();
    // the row drawn last; none while it lies out of sight
    if (static_cast<size_t>(i) < s.value_hits.size() && !s.value_hits[i].empty()) open_drop_list(i, s.value_hits[i]);
}

// Keys of the focused choice: the arrows, Home and End choose, Alt+Down and
// Space open its list, Tab moves on and Enter runs, as in an edit.
bool choice_key(uintptr_t vk, intptr_t mods) {
    PanelState& s = panel_state();
    const int i = s.focused;
    GeoprocField& f = s.fields[i];
    const int n = static_cast<int>(field_option_list(f).size());
    int to = f.selected;
    switch (vk) {
    case VK_TAB: move_field_focus(i, (mods & KMOD_SHIFT_ON) != 0); return true;
    case VK_RETURN:
        run_selected_tool();
        panel_repaint();
        return true;
    case VK_SPACE:
        open_choice_list(i);
        return true;
    case VK_UP:
    case VK_LEFT: to -= 1; break;
    case VK_DOWN:
        if (mods & KMOD_ALT_ON) {
            open_choice_list(i);
            return true;
        }
        to += 1;
        break;
    case VK_RIGHT: to += 1; break;
    case VK_HOME: to = 0; break;
    case VK_END: to = n - 1; break;
    default: return false;
    }
    to = std::clamp(to, 0, std::max(0, n - 1));
    if (to != f.selected) {
        set_choice(f, to);
        sync_field_controls();
        position_field_controls();
    }
    panel_repaint();
    return true;
}

}  // namespace

void move_field_focus(int from, bool backwards) {
    PanelState& s = panel_state();
    const int n = static_cast<int>(s.fields.size());
    const int step = backwards ? -1 : 1;
    for (int k = 1; k < n; ++k) {
        const int j = ((from + step * k) % n + n) % n;
        const GeoprocField& g = s.fields[j];
        if (g.hidden) continue;
        const bool edit = g.child && is_window(g.child) && g.kind != kFieldCrs;
        // the coordinate-system boxes are read-only; their 选择 button picks
        if (!edit && !is_choice(g)) continue;
        scroll_field_into_sight(static_cast<size_t>(j));
        position_field_controls();
        if (edit) {
            set_focus(g.child);
            // what is typed next replaces the field, as in any form
            edit_select_all(g.child);
        } else {
            focus_choice(j);
        }
        panel_repaint();
        return;
    }
}

bool field_edit_key(Hwnd edit, uintptr_t vk, intptr_t mods) {
    PanelState& s = panel_state();
    const int i = get_control_id(edit) - 4000;
    if (i < 0 || i >= static_cast<int>(s.fields.size())) return false;
    if (vk == VK_RETURN) {
        // Run checks what is missing and says so on the status line.
        run_selected_tool();
        panel_repaint();
        return true;
    }
    if (vk != VK_TAB) return false;
    move_field_focus(i, (mods & KMOD_SHIFT_ON) != 0);
    return true;
}

void handle_input_change() {
    PanelState& s = panel_state();
    std::string input = first_input_value();
    if (input == s.remembered_input) return;
    s.remembered_input = input;
    if (input.empty()) return;
    if (s.mode == kPanelVector) refresh_field_name_options();
    else if (s.mode == kPanelReproject) update_reproject_from_input(input);
    else if (form_has_source_crs()) set_source_crs_fields(epsg_of_dataset(input));
    else if (form_lists_bands()) query_band_list(input);
    sync_field_controls();
    panel_repaint();
}

void sync_field_controls() {
    PanelState& s = panel_state();
    Hwnd host = panel_host_window();
    if (!host) return;
    for (size_t i = 0; i < s.fields.size(); ++i) {
        GeoprocField& f = s.fields[i];
        if (f.kind > kFieldCrs) continue;
        const int want = field_control_class(f);
        if (f.child && (want != f.control_kind || !is_window(f.child))) {
            if (is_window(f.child)) destroy_window(f.child);
            f.child = Hwnd{};
            f.control_kind = 0;
            f.control_shown = 0;
            f.control_in_sync = 0;
        }
        if (f.child) {
            if (f.needs_refill) {
                refill_field_control(f);
            } else if (f.value != f.last_value) {
                const bool path = field_is_path(f);
                const bool focused = get_focus() == f.child;
                edit_set_text(f.child, field_edit_text(f, focused));
                if (!path) edit_set_caret(f.child, 0);
                f.last_value = f.value;
                f.shown_selection = f.selected;
            }
        } else if (want == 1 && !f.control_failed) {
            Hwnd c = create_field_control(f, static_cast<int>(i));
            if (c) {
                f.child = c;
                f.control_kind = 1;
                refill_field_control(f);
            } else {
                f.control_failed = 1;
            }
        }
    }
}

void position_field_controls() {
    PanelState& s = panel_state();
    Hwnd host = panel_host_window();
    if (!host) return;
    Rect client = get_client_rect(host);
    if (client.empty()) return;
    std::vector<RowLayout> rows;
    layout_fields(client.width(), s.panel_rect.top, client.bottom, s.scroll, rows);
    // Edits sit over the painted rows; one that would reach over the header
    // band's top or into the status bar is hidden rather than drawn across it.
    const int top_limit = s.panel_rect.top;
    const int bottom_limit = client.bottom - S(58);
    for (size_t i = 0; i < s.fields.size(); ++i) {
        GeoprocField& f = s.fields[i];
        if (!f.child || !is_window(f.child)) continue;
        const RowLayout& r = rows[i];
        const bool fits = r.visible && r.value.width() >= S(16) && r.value.top + 1 >= top_limit &&
                          r.value.bottom - 1 <= bottom_limit;
        if (fits) {
            move_window(f.child, r.value.left + 1, r.value.top + 1, r.value.width() - 2, r.value.height() - 2);
            if (!is_window_visible(f.child)) show_window(f.child, true, false);
            f.control_shown = 1;
        } else {
            show_window(f.child, false, false);
            f.control_shown = 0;
        }
    }
}

void toggle_band_entry(GeoprocField& f) {
    auto& fields = panel_state().fields;
    if (f.band_order < 1) {
        int largest = 0;
        for (const auto& g : fields)
            if (g.kind == kFieldBand) largest = std::max(largest, g.band_order);
        f.band_order = largest + 1;
        return;
    }
    f.band_order = 0;
    std::vector<GeoprocField*> on;
    for (auto& g : fields)
        if (g.kind == kFieldBand && g.band_order > 0) on.push_back(&g);
    std::stable_sort(on.begin(), on.end(),
                     [](const GeoprocField* a, const GeoprocField* b) { return a->band_order < b->band_order; });
    int n = 1;
    for (GeoprocField* g : on) g->band_order = n++;
}

intptr_t panel_host_subclass_proc(Hwnd h, Message& m) {
    PanelState& s = panel_state();
    WndProc prev = s.host_prev ? s.host_prev : def_window_proc;
    switch (m.msg) {
    case WM_SIZE: {
        intptr_t r = prev(h, m);
        position_field_controls();
        return r;
    }
    case WM_NCDESTROY: {
        s.subclass_installed = false;
        s.host_prev = nullptr;
        for (auto& f : s.fields) {
            f.child = Hwnd{};
            f.control_kind = 0;
            f.control_shown = 0;
            f.control_in_sync = 0;
        }
        return prev(h, m);
    }
    case WM_COMMAND: {
        const int id = static_cast<int>(m.wparam & 0xffff);
        const int code = static_cast<int>((m.wparam >> 16) & 0xffff);
        const int i = id - 4000;
        if (i < 0 || i >= static_cast<int>(s.fields.size())) return prev(h, m);
        GeoprocField& f = s.fields[i];
        if (!f.child || f.child != lparam_to_hwnd(m.lparam)) return 0;
        if (code == EN_SETFOCUS) {
            s.focused = i;
            if (field_is_path(f) && !f.value.empty()) {
                edit_set_text(f.child, field_edit_text(f, true));
                edit_select_all(f.child);
            }
            panel_repaint();
        } else if (code == EN_KILLFOCUS) {
            if (s.focused == i) s.focused = -1;
            std::string text = edit_get_text(f.child);
            if (field_is_path(f)) {
                if (!edit_text_unchanged(f, text)) {
                    f.value = text;
                    f.last_value = text;
                }
                if (f.kind == kFieldInput) post_message(h, WM_GEOP_REDETECT_CRS);
                edit_set_text(f.child, field_edit_text(f, false));
            } else if (f.kind == kFieldNumber && text.find_first_not_of(" \t") == std::string::npos) {
                // a cleared number runs as 0, and says so
                f.value.clear();
                refill_field_control(f);
            } else {
                // the selection Tab made is not left drawn over a number passed through
                edit_set_caret(f.child, 0);
            }
            panel_repaint();
        }
        return 0;
    }
    case WM_KEYDOWN:
        if (choice_focused() && choice_key(m.wparam, m.lparam)) return 0;
        return prev(h, m);
    case WM_KILLFOCUS:
        if (s.focused >= 0 && s.focused < static_cast<int>(s.fields.size()) && is_choice(s.fields[s.focused])) {
            s.focused = -1;
            panel_repaint();
        }
        return prev(h, m);
    case WM_GEOP_RELAYOUT:
        s.relayout_pending = false;
        sync_field_controls();
        position_field_controls();
        panel_repaint();
        return 0;
    case WM_GEOP_REDETECT_CRS:
        handle_input_change();
        return 0;
    default:
        return prev(h, m);
    }
}

}  // namespace lq
