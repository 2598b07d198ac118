// Operations on single fields: browsing with the file browser, the child
// edits, choice lists and their drop-down pop-up, the fields that depend on
// a mode choice, coordinate-system names, EPSG detection and band entries.
#include "core/crs/builtin_wkt.h"
#include "core/crs/osr_ops.h"
#include "core/gdal/raster_dataset.h"
#include "core/proj/proj_binding.h"
#include "core/proj/proj_transform.h"
#include "panel/panel_internal.h"
#include "ui/edit.h"
#include "ui/ui_primitives.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

namespace lq {

namespace {

int S(int n) { return ui_scale(n); }

bool is_choice(const GeoprocField& f) {
    return f.kind == kFieldChoice || f.kind == kFieldName || f.kind == kFieldSubOption;
}

// The error_code overload keeps a bad or unreachable path from throwing: it just counts as no
// folder.
bool folder_exists(const std::string& p) {
    std::error_code ec;
    return !p.empty() && std::filesystem::is_directory(p, ec);
}

// ---- drop-down list state ----
struct DropList {
    Hwnd window{};
    std::vector<std::string> items;
    // An index into the panel's fields rather than a pointer, so a rebuilt vector leaves nothing
    // dangling; -1 means no field.
    int field = -1;
    int highlighted = 0;
    int hover = -1;
    int first = 0;  // first item shown
    int rows = 0;   // items the list has room for
};
// One list exists at a time. close_drop_list puts this back to a fresh DropList, so anything
// needed from it must be read before closing.
DropList g_drop;

// Turns a client y into an item index, or -1 for none. The first pixel is the frame, and without
// the first test y = 0 would give -1 / 24 = 0 and hit the top row. With 24-pixel rows and first =
// 5, y = 50 gives 5 + 49 / 24 = item 7.
int drop_item_at(int y) {
    if (y < 1) return -1;
    const int row = g_drop.first + (y - 1) / S(24);
    return row < g_drop.first + g_drop.rows && row < static_cast<int>(g_drop.items.size()) ? row : -1;
}

// Keeps item i in the rows shown.
void drop_show_item(int i) {
    // Scrolls by the least amount: with 4 rows and first = 0, item 6 gives first = 6 - 4 + 1 = 3,
    // so items 3 to 6 show.
    if (i < g_drop.first) g_drop.first = i;
    else if (i >= g_drop.first + g_drop.rows) g_drop.first = i - g_drop.rows + 1;
    // The upper bound keeps the last page full (10 items in 4 rows stop at first = 6); the inner
    // max keeps the clamp's bounds in order when everything fits.
    g_drop.first = std::clamp(g_drop.first, 0, std::max(0, static_cast<int>(g_drop.items.size()) - g_drop.rows));
}

// The list's field takes item row (when it is still the field the list
// opened for), and the list closes.
void choose_drop_item(int row) {
    // A negative row changes no field and only closes the list, which is how a press outside the
    // items ends.
    PanelState& s = panel_state();
    if (row >= 0 && g_drop.field >= 0 && g_drop.field < static_cast<int>(s.fields.size()))
        set_choice(s.fields[g_drop.field], row);
    // Closing comes after set_choice because it resets g_drop.field. The row was passed by value,
    // so it survives the reset even when it came from g_drop.highlighted.
    close_drop_list();
    sync_field_controls();
    position_field_controls();
    panel_repaint();
}

// Window procedure of the pop-up. It keeps two marks apart: highlighted is moved by the keys and
// taken by Return or Space, while hover follows the pointer and only changes the drawing. Branches
// that close the list return at once, since the window h is destroyed by then.
intptr_t drop_list_proc(Hwnd h, Message& m) {
    const int n = static_cast<int>(g_drop.items.size());
    switch (m.msg) {
    case WM_PAINT:
    case WM_PRINTCLIENT: {
        if (!m.canvas) return 0;
        Canvas& cv = *m.canvas;
        Rect rc = get_client_rect(h);
        cv.fill_rect(rc, rgb(0xEA, 0xE7, 0xDF));
        cv.frame_rect(rc, rgb(0xE1, 0xDF, 0xDB));
        Font font = ui_create_font(9, false);
        const bool scrolls = n > g_drop.rows;
        // Text stops short of the scroll mark when there is one, so long labels get their ellipsis
        // before it.
        const int text_right = rc.right - S(4) - (scrolls ? S(6) : 0);
        for (int i = g_drop.first; i < n && i < g_drop.first + g_drop.rows; ++i) {
            const int top = rc.top + 1 + (i - g_drop.first) * S(24);
            Rect row{rc.left + 1, top, rc.right - 1, top + S(24)};
            Color text = rgb(0x2C, 0x2C, 0x2A);
            if (i == g_drop.highlighted) {
                cv.fill_rect(row, rgb(0x00, 0x78, 0xD4));
                text = rgb(255, 255, 255);
            } else if (i == g_drop.hover) {
                cv.fill_rect(row, rgb(0xE6, 0xF1, 0xFB));
            }
            cv.draw_text(g_drop.items[static_cast<size_t>(i)], Rect{row.left + S(8), row.top, text_right, row.bottom},
                         font, text, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
        }
        if (scrolls) {
            // where the rows shown lie in the whole list
            const int H = rc.height() - 2, T = std::max(S(16), H * g_drop.rows / n);
            // The mark's travel is the height left over, shared out by first. With H = 240, 10
            // rows and 40 items, T is 60; first = 15 puts it (240 - 60) * 15 / 30 = 90 down, and
            // the last position, first = 30, puts it at 180, flush with the bottom.
            const int top = rc.top + 1 + (H - T) * g_drop.first / std::max(1, n - g_drop.rows);
            cv.fill_rect(Rect{rc.right - 1 - S(4), top, rc.right - 1 - S(1), top + T}, rgb(0xA8, 0xA6, 0xA0));
        }
        return 0;
    }
    // Reports the background as done: painting fills the whole client area itself, so a separate
    // erase would only flicker.
    case WM_ERASEBKGND:
        return 1;
    case WM_MOUSEMOVE: {
        const int row = drop_item_at(point_y(m.lparam));
        // Repaints only when the pointer crosses into another row, not on every move.
        if (row != g_drop.hover) {
            g_drop.hover = row;
            invalidate(h);
        }
        return 0;
    }
    case WM_MOUSEWHEEL: {
        // Only the sign of the delta counts: each message scrolls three rows, whatever its size.
        const int delta = static_cast<int>(static_cast<intptr_t>(m.wparam));
        const int first = std::clamp(g_drop.first + (delta > 0 ? -3 : 3), 0, std::max(0, n - g_drop.rows));
        if (first != g_drop.first) {
            g_drop.first = first;
            // The pointer stays still while the items move under it, so the hovered item has to be
            // worked out again.
            g_drop.hover = drop_item_at(point_y(m.lparam));
            invalidate(h);
        }
        return 0;
    }
    case WM_LBUTTONDOWN: {
        const int x = point_x(m.lparam), y = point_y(m.lparam);
        // drop_item_at looks at y alone, so a press beside the list at the height of a row needs
        // this test to count as outside.
        const bool inside = get_client_rect(h).contains(x, y);
        choose_drop_item(inside ? drop_item_at(y) : -1);
        return 0;
    }
    case WM_KEYDOWN: {
        // Keys move the highlight but do not touch the field; leaving with Escape or Tab therefore
        // keeps the earlier choice.
        int to = g_drop.highlighted;
        switch (m.wparam) {
        case VK_ESCAPE:
        case VK_TAB:
            close_drop_list();
            panel_repaint();
            return 0;
        case VK_RETURN:
        case VK_SPACE:
            choose_drop_item(g_drop.highlighted);
            return 0;
        case VK_UP: to -= 1; break;
        case VK_DOWN: to += 1; break;
        // A page is one row less than the list shows, so one row stays in view as a landmark; the
        // max keeps a one-row list moving.
        case VK_PRIOR: to -= std::max(1, g_drop.rows - 1); break;
        case VK_NEXT: to += std::max(1, g_drop.rows - 1); break;
        case VK_HOME: to = 0; break;
        case VK_END: to = n - 1; break;
        default: return 0;
        }
        // Steps past either end stop there instead of wrapping round. The inner max avoids a clamp
        // with its upper bound below its lower one, which is undefined, when the list is empty.
        g_drop.highlighted = std::clamp(to, 0, std::max(0, n - 1));
        drop_show_item(g_drop.highlighted);
        invalidate(h);
        return 0;
    }
    case WM_KILLFOCUS:
    case WM_CAPTURECHANGED:
    case WM_CANCELMODE:
    case WM_CLOSE:
        close_drop_list();
        return 0;
    default:
        return def_window_proc(h, m);
    }
}

// The catalogue's names by code, read once: the picker's catalogue holds
// thousands of rows with their definitions, far too much to copy per label.
std::mutex g_names_mutex;
// Guarded by g_names_mutex, like the map. It is set only after a successful read, so a call made
// before PROJ is loaded fails and a later one tries again.
bool g_names_loaded = false;
std::map<std::string, std::string> g_names;

// False means either that the catalogue could not be read or that it lacks the code; name is left
// untouched in both cases.
bool catalogue_name(int32_t code, std::string& name) {
    std::lock_guard<std::mutex> lock(g_names_mutex);
    if (!g_names_loaded) {
        std::vector<CrsCatalogEntry> list;
        std::string message;
        if (!proj_loaded() || !get_crs_catalogue(list, message)) return false;
        // emplace keeps the first entry when a code occurs twice.
        for (auto& e : list) g_names.emplace(e.code, e.name);
        g_names_loaded = true;
    }
    auto it = g_names.find(std::to_string(code));
    if (it == g_names.end()) return false;
    name = it->second;
    return true;
}

// An empty string is not a number here, so callers need no test of their own.
bool all_digits(const std::string& t) {
    return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

Hwnd drop_list_window() { return g_drop.window && is_window(g_drop.window) ? g_drop.window : Hwnd{}; }

// Returns 0 for anything that is not a plain code, such as "4326a" or an empty string. The limit
// of nine digits keeps the largest value, 999999999, within int32_t, so from_chars cannot overflow
// and its result needs no check.
int32_t parse_epsg_digits(const std::string& d) {
    if (!all_digits(d) || d.size() > 9) return 0;
    int32_t v = 0;
    std::from_chars(d.data(), d.data() + d.size(), v);
    return v;
}

namespace {
// The format chosen on a vector form whose row chooses its output's format.
const VectorFormat* vector_output_format() {
    // Finds the first parameter that lists formats and has a choice field on the form, matched by
    // param_index. The pointer returned refers into the tool's own format list and is not the
    // caller's to free; null means the form offers no such choice.
    const PanelState& s = panel_state();
    const VectorToolSpec* row = s.mode == kPanelVector ? vector_tool_row(s.tool_id) : nullptr;
    if (!row) return nullptr;
    const std::span<const VectorField> params = vector_form_fields(*row);
    for (size_t j = 0; j < params.size(); ++j) {
        const std::span<const VectorFormat> formats = params[j].formats;
        if (formats.empty()) continue;
        for (const auto& g : s.fields)
            if (g.kind == kFieldChoice && g.param_index == static_cast<int32_t>(j))
                return &formats[static_cast<size_t>(std::clamp<int32_t>(g.selected, 0, formats.size() - 1))];
    }
    return nullptr;
}
}  // namespace

// Empty when the form has no format choice; browse_for_field then stays with its default of shp.
std::string vector_output_format_ext() {
    const VectorFormat* f = vector_output_format();
    return f ? f->ext : std::string();
}

// Label and pattern alternate, separated by bars: an extension of "gpkg" gives the format's name,
// then *.gpkg, then the pair for all files.
std::string vector_output_format_filter() {
    const VectorFormat* f = vector_output_format();
    if (!f) return {};
    return std::string(f->name) + "|*." + f->ext + "|所有文件 (*.*)|*.*";
}

// Reads the number a text starts with and ignores what follows: "12.5 m" gives 12.5, "-3.5e2x"
// gives -350. Text without a number gives 0 and still returns true; false is kept for a number a
// double cannot hold, such as 1e999, and out is then 0.
bool parse_leading_number(const std::string& text, double& out) {
    out = 0;
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // Counts digits on both sides of the point, so ".5" and "5." are numbers while a lone "." or
    // "-" is not.
    size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return true;  // not a number: 0
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        // Looks ahead with j and k and moves i only when the exponent has digits. In "5 e" or
        // "5em" the e is not part of the number, and both give 5.
        size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        size_t k = j;
        while (k < text.size() && text[k] >= '0' && text[k] <= '9') ++k;
        if (k > j) i = k;
    }
    const char* b = text.data() + start;
    // from_chars accepts a leading minus but not a plus, so the plus is stepped over.
    if (*b == '+') ++b;
    double v = 0;
    auto r = std::from_chars(b, text.data() + i, v);
    if (r.ec == std::errc::result_out_of_range || !std::isfinite(v)) return false;
    out = v;
    return true;
}

// ---- browsing ----------------------------------------------------------------

bool browse_for_field(GeoprocField& f, bool folder, bool save, const char* title,
                      const std::string& filter, bool several) {
    // f must be an element of the panel's fields, because its position is worked out from its
    // address. The calls below can change that vector, so f itself is not used again: the field is
    // fetched anew by index, after a range check, before and after the browser runs.
    PanelState& s = panel_state();
    // Work on a copy: the nested loop of the browser may rebuild the form.
    const size_t index = static_cast<size_t>(&f - s.fields.data());
    Hwnd host = panel_host_window();
    if (host) {
        handle_input_change();
        sync_field_controls();
        position_field_controls();
        // What these messages would do must not happen inside the browser's loop. The pending flag
        // is cleared along with them: query_band_list posts a relayout only while the flag is
        // clear, so a flag left set with no message queued would hold back later ones.
        remove_messages(host, WM_GEOP_RELAYOUT);
        remove_messages(host, WM_GEOP_REDETECT_CRS);
        s.relayout_pending = false;
    }
    if (index >= s.fields.size()) return false;
    GeoprocField& field = s.fields[index];
    FileBoxRequest req;
    req.mode = folder ? FileBoxMode::PickFolder : save ? FileBoxMode::SaveFile : FileBoxMode::OpenFile;
    // An output field counts as output even when a folder is picked for it.
    const bool output = save || field.kind == kFieldOutput;
    req.is_output = output;
    req.title = title ? title : "";
    req.filter = filter;
    const GeoUiTool* t = s.mode == kPanelCatalogue ? geo_ui_entry(s.tool_id) : nullptr;
    if (output) {
        // Outside the catalogue the extension starts as shp, and a vector form's chosen format
        // replaces it. Catalogue tools take the chosen format's extension first, then the tool's
        // own, then none.
        if (s.mode != kPanelCatalogue || !t) {
            req.default_ext = "shp";
            if (s.mode == kPanelVector) {
                const std::string ext = vector_output_format_ext();
                if (!ext.empty()) req.default_ext = ext;
            }
        }
        else if (const OutputFormat* chosen = chosen_output_format(); chosen && *chosen->patterns)
            // the tools take the extension for the format: propose the one chosen
            req.default_ext = output_format_ext(*chosen);
        else req.default_ext = t->output_ext ? t->output_ext : "";
    }
    // The first match wins, so the order matters: a tool with an input list gives "merge" even for
    // a kFieldPath field. t is set only in catalogue mode, so the tests after !t can use it
    // freely.
    if (s.mode == kPanelReproject) req.purpose = "reproj";
    else if (t && t->input_list) req.purpose = "merge";
    else if (field.kind == kFieldPath) req.purpose = "aux";
    else if (s.mode == kPanelVector) req.purpose = "vec";
    else if (!t) req.purpose = "geo";
    else if (t->category == kCategoryModel) req.purpose = "model";
    else if (t->category == kCategoryPointCloud) req.purpose = "pc";
    else req.purpose = "geo";
    if (!field.value.empty()) {
        // A field can hold several paths, one per line; the first decides where the browser opens.
        // Lines end in \r\n, hence the stray \r removed next.
        std::string first = field.value.substr(0, field.value.find('\n'));
        if (!first.empty() && first.back() == '\r') first.pop_back();
        if (folder && folder_exists(first)) {
            req.initial_folder = first;
        } else {
            size_t slash = first.find_last_of("\\/");
            if (slash != std::string::npos && slash > 0) {
                // The slash is kept so that "C:\x.tif" gives "C:\", the root, and not "C:", which
                // means the drive's current folder.
                std::string dir = first.substr(0, slash + 1);
                if (folder_exists(dir)) req.initial_folder = dir;
                if (save && slash + 1 < first.size()) req.default_name = first.substr(slash + 1);
            }
        }
    }
    req.multi_select = several;
    req.owner = host;
    if (!panel_file_box_fn()(req)) return false;
    if (index >= s.fields.size()) return false;
    GeoprocField& g = s.fields[index];
    if (several) {
        std::vector<std::string> lines;
        // Adds the picks to what the field already lists, in order and without repeats: A and B
        // with picks B and C become A, B, C. Paths are compared as exact text, so two spellings of
        // one file both stay.
        std::set<std::string> seen;
        for (const std::string& item : split_input_items(g.value))
            if (seen.insert(item).second) lines.push_back(item);
        for (const std::string& p : req.results)
            if (!p.empty() && seen.insert(p).second) lines.push_back(p);
        std::string v;
        for (size_t j = 0; j < lines.size(); ++j) v += (j ? "\r\n" : "") + lines[j];
        g.value = v;
        return true;
    }
    g.value = req.results.empty() ? std::string() : req.results.front();
    return !req.results.empty();
}

// ---- child controls --------------------------------------------------------

int field_control_class(const GeoprocField& f) {
    // 2 is a choice, which has no edit, 1 is a field with an edit, and 0 has no control. The next
    // test relies on the order of the kinds, with those after kFieldCrs having no edit, so choices
    // must be sorted out before it.
    if (is_choice(f)) return 2;
    if (f.kind > kFieldCrs) return 0;
    return 1;
}

namespace {

// The procedure the edits had before field_edit_proc took its place. It is stored from the first
// edit and serves all of them, as they are created the same way.
WndProc g_edit_proc = nullptr;

// The wheel over an edit scrolls the form, as it does over the rest of it.
intptr_t field_edit_proc(Hwnd h, Message& m) {
    if (m.msg == WM_MOUSEWHEEL) {
        Hwnd parent = get_parent(h);
        if (parent) {
            Rect r = get_window_rect(h);
            Rect pr = get_window_rect(parent);
            // Shifts the point from the edit to its parent before passing it on: with the edit's
            // left at 300 and the parent's at 100, x = 5 becomes 205.
            const int x = point_x(m.lparam) + r.left - pr.left, y = point_y(m.lparam) + r.top - pr.top;
            return send_message(parent, WM_MOUSEWHEEL, m.wparam, pack_point(x, y));
        }
        return 0;
    }
    return g_edit_proc ? g_edit_proc(h, m) : def_window_proc(h, m);
}

}  // namespace

// Returns the new edit without storing it in f.child. Fields of another class, a missing host and
// a failed creation all give a null handle.
Hwnd create_field_control(GeoprocField& f, int index) {
    Hwnd host = panel_host_window();
    if (!host || field_control_class(f) != 1) return Hwnd{};
    EditStyle st;
    st.font = ui_create_font(9, false);
    st.text = rgb(0x2C, 0x2C, 0x2A);
    st.background = rgb(0xEA, 0xE7, 0xDF);
    st.has_border = false;
    // A coordinate system is shown in its edit but cannot be typed there.
    st.read_only = f.kind == kFieldCrs;
    st.max_chars = 4096;
    st.filter_paste = true;
    Hwnd e = create_edit(host, 4000 + index, Rect{0, 0, 10, 10}, st);
    if (!e) return Hwnd{};
    WndProc prev = set_window_proc(e, field_edit_proc);
    if (!g_edit_proc) g_edit_proc = prev;
    // Hidden until placed over its row.
    show_window(e, false, false);
    if (f.kind == kFieldNumber) edit_set_filter(e, number_key_filter);
    edit_set_key_hook(e, field_edit_key);
    return e;
}

void refill_field_control(GeoprocField& f) {
    if (!f.child || !is_window(f.child)) return;
    // An empty number is its default 0, in the field as in its edit: a
    // later sync then finds nothing to put back over what the user types.
    if (f.kind == kFieldNumber && f.value.empty()) f.value = "0";
    std::string text = f.value;
    // Path fields show only a display name while value and last_value keep the full text, so the
    // edit's text must not be taken for the value without a check.
    edit_set_text(f.child, field_is_path(f) ? path_display_name(text) : text);
    edit_set_caret(f.child, 0);
    f.last_value = text;
    f.needs_refill = 0;
    f.control_in_sync = 1;
}

void read_back_field_controls() {
    for (auto& f : panel_state().fields) {
        // An edit not yet in sync has not received the field's value; reading it would overwrite
        // that value with stale text.
        if (!f.child || !is_window(f.child) || !f.control_in_sync) continue;
        std::string text = edit_get_text(f.child);
        if (field_is_path(f)) {
            // An untouched path edit still holds the display name; copying it back would lose the
            // folder.
            if (edit_text_unchanged(f, text)) continue;
        }
        f.value = text;
        f.last_value = text;
    }
    handle_input_change();
}

void destroy_field_controls() {
    // Does not read the edits first: text that read_back_field_controls has not collected is lost.
    // The fields and their values stay, marked for refilling once they have new controls.
    PanelState& s = panel_state();
    for (auto& f : s.fields) {
        if (f.child && is_window(f.child)) destroy_window(f.child);
        f.child = Hwnd{};
        f.control_kind = 0;
        f.control_shown = 0;
        f.control_in_sync = 0;
        f.needs_refill = 1;
    }
    // Forgets which input was handled, so it is looked at again; query_band_list saves this value
    // around the call to prevent that.
    s.remembered_input.clear();
    s.relayout_pending = false;
    s.focused = -1;
}

std::vector<std::string> field_option_list(const GeoprocField& f) {
    // Options held by the field itself win over the tool's. An empty result makes set_choice do
    // nothing and open_drop_list return false.
    if (!f.options.empty()) return f.options;
    const PanelState& s = panel_state();
    std::vector<std::string> out;
    if (s.mode != kPanelCatalogue || f.kind != kFieldChoice) return out;
    const GeoUiTool* t = geo_ui_entry(s.tool_id);
    if (!t || f.param_index < 0 || f.param_index >= static_cast<int32_t>(t->fields.size()) || f.param_index >= 6)
        return out;
    return offered_option_labels(t->fields[static_cast<size_t>(f.param_index)]);
}

// selected is a position among the options offered; this maps it to the option's number in the
// tool's field. Fields without such a tool entry use selected as it is.
int32_t choice_option(const GeoprocField& f) {
    const PanelState& s = panel_state();
    const GeoUiTool* t = s.mode == kPanelCatalogue && f.kind == kFieldChoice ? geo_ui_entry(s.tool_id) : nullptr;
    if (!t || f.param_index < 0 || f.param_index >= static_cast<int32_t>(t->fields.size())) return f.selected;
    return offered_option(t->fields[static_cast<size_t>(f.param_index)], f.selected);
}

// ---- drop-down list -----------------------------------------------------------

void set_choice(GeoprocField& f, int option) {
    std::vector<std::string> opts = field_option_list(f);
    // An index outside the list leaves the field as it was.
    if (option < 0 || option >= static_cast<int>(opts.size())) return;
    f.selected = option;
    f.shown_selection = option;
    f.value = opts[static_cast<size_t>(option)];
    update_dependent_fields();
}

bool open_drop_list(int index, const Rect& r) {
    PanelState& s = panel_state();
    if (index < 0 || index >= static_cast<int>(s.fields.size())) return false;
    std::vector<std::string> opts = field_option_list(s.fields[index]);
    if (opts.empty()) return false;
    Hwnd host = panel_host_window();
    if (!host) return false;
    if (!class_registered("LgGeopDrop") && !register_class("LgGeopDrop", drop_list_proc)) return false;
    // Must come before g_drop is filled, since it resets the whole state; the new items wait in
    // opts until then.
    close_drop_list();
    const int n = static_cast<int>(opts.size());
    g_drop.items = std::move(opts);
    g_drop.field = index;
    g_drop.highlighted = std::clamp(s.fields[index].selected, 0, n - 1);
    g_drop.hover = -1;
    // Below the box, else above it; where neither side holds every item
    // (32 point classes, a table's hundred fields) the list takes the larger
    // side of the work area and scrolls.
    Point below = client_to_screen(host, Point{r.left, r.bottom});
    Point above = client_to_screen(host, Point{r.left, r.top});
    Rect work = work_area_near(rect_xywh(below.x, below.y, r.width(), S(24) * n + 2));
    if (work.empty()) work = Rect{below.x, below.y, below.x + r.width(), below.y + S(24) * n + 2};
    const int room_below = work.bottom - below.y, room_above = above.y - work.top;
    const int need = S(24) * n + 2;
    Point p = below;
    int room = room_below;
    // The list goes above only when it does not fit below and above either holds it all or is the
    // larger side.
    if (need > room_below && (need <= room_above || room_above > room_below)) {
        room = room_above;
        p.y = above.y - std::min(need, room_above);
    }
    // Only whole rows are shown, and at least one even without room. With 24-pixel rows, 32 items
    // need 770 pixels; given 300 below and 500 above, the list goes above with (500 - 2) / 24 = 20
    // rows.
    g_drop.rows = std::clamp((room - 2) / S(24), 1, n);
    // Rounding down to whole rows leaves spare pixels, so a list placed above is moved to end at
    // the box: 20 rows take 482 pixels, not the 500 first assumed.
    if (p.y != below.y) p.y = above.y - (S(24) * g_drop.rows + 2);
    g_drop.first = 0;
    // Needs items and rows already set; it scrolls so that the current choice is visible on
    // opening.
    drop_show_item(g_drop.highlighted);
    Hwnd w = create_window("LgGeopDrop", "", WS_POPUP | WS_EX_TOPMOST, p.x, p.y, r.width(),
                           S(24) * g_drop.rows + 2, get_top_level(host));
    if (!w) {
        g_drop = DropList{};
        return false;
    }
    g_drop.window = w;
    show_window(w, true, false);
    set_popup_router(w);
    invalidate(w);
    return true;
}

void close_drop_list() {
    // The state is reset before the window is destroyed: destruction can send messages that lead
    // back here, and that second call must find no window to destroy.
    Hwnd w = g_drop.window;
    g_drop = DropList{};
    if (w && is_window(w)) {
        if (popup_router() == w) set_popup_router(Hwnd{});
        destroy_window(w);
    }
}

// Fields in force in one mode only are shown while the form's mode choice
// selects it; hidden ones still feed the run.
void update_dependent_fields() {
    PanelState& s = panel_state();
    const GeoUiTool* t = s.mode == kPanelCatalogue ? geo_ui_entry(s.tool_id) : nullptr;
    if (!t || std::none_of(t->fields.begin(), t->fields.end(), [](const ToolField& f) { return f.mode >= 0; }))
        return;
    // The mode is the selection of the choice field with param_index 0, or 0 when the form has
    // none.
    int m = 0;
    for (const auto& f : s.fields)
        if (f.kind == kFieldChoice && f.param_index == 0) {
            m = f.selected;
            break;
        }
    for (auto& f : s.fields)
        if (f.param_index >= 0 && f.param_index < static_cast<int32_t>(t->fields.size()))
            f.hidden = !field_in_force(t->fields[static_cast<size_t>(f.param_index)], m);
    position_field_controls();
}

// ---- coordinate systems --------------------------------------------------------

std::string crs_display_text(int32_t code) {
    // Tries the catalogue's name, then names computed for known code ranges, then the name in
    // PROJ's definition, and ends with the bare code. The computed names need neither the
    // catalogue nor PROJ.
    if (code <= 0) return "未选择";
    const std::string tail = "（EPSG:" + std::to_string(code) + "）";
    std::string name;
    if (catalogue_name(code, name)) return name + tail;
    char buf[96];
    buf[0] = 0;
    // Each range is numbered in step with its zones or meridians: 4491 is zone 13, 4502 is 6 *
    // 4502 - 26937 = 75E, 4513 is zone 25 and 4534 is 3 * 4534 - 13527 = 75E.
    if (code >= 4491 && code <= 4501) std::snprintf(buf, sizeof buf, "CGCS2000 / Gauss-Kruger zone %d", code - 4478);
    else if (code >= 4502 && code <= 4512)
        std::snprintf(buf, sizeof buf, "CGCS2000 / Gauss-Kruger CM %dE", 6 * code - 26937);
    else if (code >= 4513 && code <= 4533)
        std::snprintf(buf, sizeof buf, "CGCS2000 / 3-degree Gauss-Kruger zone %d", code - 4488);
    else if (code >= 4534 && code <= 4554)
        std::snprintf(buf, sizeof buf, "CGCS2000 / 3-degree Gauss-Kruger CM %dE", 3 * code - 13527);
    if (buf[0]) return buf + tail;
    std::string wkt, message;
    if (epsg_to_wkt_proj(std::to_string(code), wkt, message))
        if (std::string n = wkt_cs_name(wkt); !n.empty()) return n + tail;
    return "EPSG:" + std::to_string(code);
}

int32_t epsg_from_prj_file(const std::string& path) {
    // The .prj is named after the file name without its extension; a dot in
    // a folder name is not an extension.
    std::string base = shapefile_base(path);
    if (base == path && path.find_last_of('.') == std::string::npos) return 0;
    const std::string file_ext = path.substr(base.size());
    // Upper case means no lower-case letter at all, so ".Shp" tries ".prj" first.
    const bool upper = file_ext.size() > 1 &&
                       std::none_of(file_ext.begin(), file_ext.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    std::string text;
    // Try the data file's own case first ("ROADS.SHP" has "ROADS.PRJ").
    const char* const order[2] = {upper ? ".PRJ" : ".prj", upper ? ".prj" : ".PRJ"};
    for (const char* ext : order) {
        std::FILE* fp = std::fopen((base + ext).c_str(), "rb");
        if (!fp) continue;
        // Reading stops once the text reaches 1 MiB, so a huge file with this name cannot fill
        // memory.
        char buf[2048];
        size_t n;
        while (text.size() < (1u << 20) && (n = std::fread(buf, 1, sizeof buf, fp)) > 0) text.append(buf, n);
        std::fclose(fp);
        break;
    }
    return text.empty() ? 0 : srs_facts(text).epsg;
}

int32_t epsg_of_dataset(const std::string& path) {
    if (path.empty()) return 0;
    GdalDataset ds;
    RasterInfo info;
    if (!open_raster(ds, path) || !read_raster_info(ds, info)) return 0;
    if (!info.epsg_item.empty()) {
        // "EPSG:4326" is cut to "4326", and an item without a colon is used whole. If that yields
        // no code, the projection's WKT decides.
        size_t colon = info.epsg_item.find(':');
        std::string t = colon == std::string::npos ? info.epsg_item : info.epsg_item.substr(colon + 1);
        int32_t c = parse_epsg_digits(t);
        if (c > 0) return c;
    }
    return info.projection_wkt.empty() ? 0 : srs_facts(info.projection_wkt).epsg;
}

// ---- band entries ------------------------------------------------------------

void query_band_list(const std::string& path) {
    PanelState& s = panel_state();
    const GeoUiTool* t = s.mode == kPanelCatalogue ? geo_ui_entry(s.tool_id) : nullptr;
    if (!t || !has_field(*t, FieldKind::Band)) return;
    if (path == s.last_band_source) return;
    // Noted before the file is opened, so one that fails is not opened again until the path
    // changes.
    s.last_band_source = path;
    // Stays 0 for an empty or unreadable input, which removes the old band rows and adds none.
    int count = 0;
    if (!path.empty()) {
        GdalDataset ds;
        RasterInfo info;
        if (open_raster(ds, path) && read_raster_info(ds, info)) count = std::max(0, info.band_count);
    }
    const std::string remembered = s.remembered_input;
    // The edits go before the fields are erased, because the fields hold their handles; erasing
    // first would leave windows nobody can reach.
    destroy_field_controls();
    // The input that listed these bands stays the one already handled.
    s.remembered_input = remembered;
    s.fields.erase(std::remove_if(s.fields.begin(), s.fields.end(),
                                  [](const GeoprocField& f) { return f.kind == kFieldBand; }),
                   s.fields.end());
    std::vector<GeoprocField> bands;
    for (int b = 1; b <= count; ++b) {
        GeoprocField f;
        f.kind = kFieldBand;
        // Matches no parameter of the tool, so update_dependent_fields passes band rows by.
        f.param_index = -1;
        f.label = "波段 " + std::to_string(b);
        f.band_order = b;
        f.band_number = b;
        bands.push_back(std::move(f));
    }
    // Bands go just before the first output field, or at the end when there is none.
    auto at = std::find_if(s.fields.begin(), s.fields.end(), [](const GeoprocField& f) { return f.kind == kFieldOutput; });
    s.fields.insert(at, bands.begin(), bands.end());
    Hwnd host = panel_host_window();
    // The flag takes the result of the post, so a failed one leaves it clear and a later call can
    // try again.
    if (host && !s.relayout_pending) s.relayout_pending = post_message(host, WM_GEOP_RELAYOUT);
}

}  // namespace lq
