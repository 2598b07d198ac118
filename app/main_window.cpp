/*
 * Implements the three-column shell: layout, hit testing, painting and the window procedures, all
 * working on process-wide state. Rectangles are computed afresh from the client size and the
 * scroll position, and painting and mouse handling use the same functions, so both agree on where
 * a row is. Mouse and key messages change the selection, hover or scroll values and then
 * invalidate the window, which draws them on the next WM_PAINT. The right column belongs to a
 * separate host window that forwards its messages to the PanelHooks. build_category_index must run
 * before the lists show anything.
 */
#include "app/main_window.h"

#include "app/about_box.h"
#include "core/platform/platform.h"
#include "ui/ui_primitives.h"

#include <algorithm>
#include <cstdio>

namespace lq {

Hwnd main_window;
Hwnd panel_host;
// Row j of category c is read as tool_list[category_first_row[c] + j], so the rows of one category
// must stand next to each other in the table. A first row of -1 marks a category without rows.
int32_t category_first_row[kToolCategoryCount] = {-1, -1, -1};
int32_t category_row_count[kToolCategoryCount] = {0, 0, 0};
int32_t selected_category = 0;
int32_t hovered_category = -1;
int32_t hovered_row = -1;
bool about_hovered = false;
bool press_pending = false;
// Counted within the selected category, like hovered_row, not within tool_list.
int32_t pressed_row = -1;
// Holds the category that was selected at the press, not the one under the pointer. The release
// compares it to make sure that pressed_row still means the same tool.
int32_t pressed_category = -1;
int32_t tool_list_scroll = 0;

namespace {
std::vector<std::string> g_status_lines;
bool g_status_echo = true;
constexpr size_t kStatusKeep = 6;
PanelHooks g_panel;

int S(int n) { return ui_scale(n); }

constexpr Color kColumnGrey = rgb(243, 242, 241);
constexpr Color kWhite = rgb(255, 255, 255);
constexpr Color kAccent = rgb(0, 120, 212);
constexpr Color kAccentLight = rgb(230, 241, 251);
constexpr Color kText = rgb(44, 44, 42);
constexpr Color kTextMuted = rgb(95, 94, 90);
constexpr Color kTextFaint = rgb(136, 135, 128);
constexpr Color kLine = rgb(225, 223, 219);
}  // namespace

// Leaves the category index and the panel hooks as they are; only handles, selection, mouse,
// scroll and status state are reset.
void reset_main_window_state() {
    main_window = Hwnd{};
    panel_host = Hwnd{};
    selected_category = 0;
    hovered_category = -1;
    hovered_row = -1;
    about_hovered = false;
    press_pending = false;
    pressed_row = -1;
    pressed_category = -1;
    tool_list_scroll = 0;
    g_status_lines.clear();
    g_status_echo = true;
}

void build_category_index_of(const ToolListRow* rows, int row_count) {
    for (int c = 0; c < kToolCategoryCount; ++c) {
        category_first_row[c] = -1;
        category_row_count[c] = 0;
    }
    for (int r = 0; r < row_count; ++r) {
        // As an unsigned value a negative category becomes very large, so the single comparison
        // below rejects both ends of the range.
        uint32_t c = static_cast<uint32_t>(rows[r].category);
        if (c >= static_cast<uint32_t>(kToolCategoryCount)) continue;
        if (category_first_row[c] < 0) category_first_row[c] = r;
        ++category_row_count[c];
    }
}

void build_category_index() { build_category_index_of(tool_list, kToolListRows); }

void append_status_line(const std::string& text) {
    g_status_lines.push_back(text);
    // One line is added per call, so dropping one is enough to hold the limit: the seventh line
    // pushes out the first.
    if (g_status_lines.size() > kStatusKeep) g_status_lines.erase(g_status_lines.begin());
    if (g_status_echo) debug_output(text);
}

const std::vector<std::string>& status_lines() { return g_status_lines; }
void clear_status_lines() { g_status_lines.clear(); }
void set_status_echo(bool on) { g_status_echo = on; }

void set_panel_hooks(const PanelHooks& hooks) { g_panel = hooks; }
const PanelHooks& panel_hooks() { return g_panel; }

// ---- layout ------------------------------------------------------------

MainLayout layout_for_client(const Rect& c) {
    const int w = c.width(), h = std::max(0, c.height());
    MainLayout l;
    l.cat = Rect{0, 0, S(200), h};
    l.list = Rect{S(200), 0, S(200) + S(280), h};
    // a window narrower than the two fixed columns leaves an empty panel
    // column instead of a negative one
    l.panel = Rect{S(200) + S(280), 0, std::max(S(200) + S(280), w), h};
    return l;
}

MainLayout layout_main_window(Hwnd h) { return layout_for_client(get_client_rect(h)); }

Rect category_row_rect(const MainLayout& l, int i) {
    // Rows repeat every S(40) and are S(34) high, which leaves a gap of S(6) that belongs to no
    // category. With S(n) = n, row 1 spans 84 to 118.
    int top = l.cat.top + S(44) + i * S(40);
    return Rect{l.cat.left + S(8), top, l.cat.right - S(8), top + S(34)};
}

Rect tool_row_rect(const MainLayout& l, int j) {
    // The result is not clipped and may lie above or below the column, so callers test it against
    // l.list. With S(n) = n and a scroll of 54, row 2 starts at 10 + 108 - 54 = 64.
    int top = l.list.top + S(10) + j * S(54) - tool_list_scroll;
    return Rect{l.list.left + S(12), top, l.list.right - S(12), top + S(46)};
}

namespace {
int selected_row_count() {
    const uint32_t c = static_cast<uint32_t>(selected_category);
    return c < 3u && category_first_row[c] >= 0 ? category_row_count[c] : 0;
}
}  // namespace

int tool_list_max_scroll(const MainLayout& l) {
    const int n = selected_row_count();
    if (n <= 0) return 0;
    // the last row and the margin below it, as above the first
    const int content = S(10) + (n - 1) * S(54) + S(46) + S(10);
    return std::max(0, content - l.list.height());
}

bool scroll_tool_list(const MainLayout& l, int delta) {
    // Clamping lets callers pass a delta that overshoots either end. False means the position
    // stayed the same and no repaint is needed.
    const int next = std::clamp(tool_list_scroll + delta, 0, tool_list_max_scroll(l));
    if (next == tool_list_scroll) return false;
    tool_list_scroll = next;
    return true;
}

Rect about_button_rect(const MainLayout& l) {
    // Measured from the bottom of the column, so the button follows the lower edge when the window
    // is resized.
    return Rect{l.cat.left + S(8), l.cat.bottom - S(42), l.cat.right - S(8), l.cat.bottom - S(10)};
}

MainHit hit_test_main_window(const MainLayout& l, int x, int y) {
    MainHit r;
    for (int i = 0; i < kToolCategoryCount; ++i) {
        // Clipping to the column keeps a row that hangs over the lower edge of a low window from
        // reacting outside it.
        if (intersect(category_row_rect(l, i), l.cat).contains(x, y)) {
            r.category = i;
            return r;
        }
    }
    if (l.list.contains(x, y)) {
        uint32_t sc = static_cast<uint32_t>(selected_category);
        int n = sc < 3u ? category_row_count[sc] : 0;
        for (int j = 0; j < n; ++j) {
            Rect rr = tool_row_rect(l, j);
            // Rows run downwards, so the first one below the column ends the search, while rows
            // scrolled off the top are only skipped.
            if (rr.top >= l.list.bottom) break;
            if (rr.bottom <= l.list.top) continue;
            if (intersect(rr, l.list).contains(x, y)) {
                r.row = j;
                return r;
            }
        }
    }
    return r;
}

// ---- services ----------------------------------------------------------

namespace {
void log_open(const ToolListRow& row) {
    char buf[480];
    // snprintf cuts a long name to fit the buffer and still terminates it. The null test matters
    // because %s needs a valid string.
    std::snprintf(buf, sizeof buf, "打开工具：%s（右栏面板）", row.name ? row.name : "");
    append_status_line(buf);
}
}  // namespace

bool open_tool_by_index(const ToolListRow& row) {
    if (g_panel.open_tool) g_panel.open_tool(row.entry);
    log_open(row);
    return true;
}

void relayout_panel_host(Hwnd h) {
    MainLayout l = layout_main_window(h);
    // The host may not exist yet or may already be gone, for instance when WM_SIZE arrives early,
    // so it is checked before it is moved.
    if (panel_host && is_window(panel_host))
        move_window(panel_host, l.panel.left, l.panel.top, l.panel.width(), l.panel.height(), true);
}

void repaint_shell() {
    if (panel_host && is_window(panel_host)) invalidate(panel_host, true);
    if (main_window) invalidate(main_window, true);
}

// ---- painting ----------------------------------------------------------

void paint_main_window(Hwnd h, Canvas& cv) {
    const MainLayout L = layout_main_window(h);
    cv.fill_rect(L.cat, kColumnGrey);
    cv.fill_rect(L.list, kColumnGrey);
    cv.fill_rect(L.panel, kWhite);

    cv.draw_text("工具分类", Rect{L.cat.left + S(16), L.cat.top + S(14), L.cat.right, L.cat.top + S(34)},
                 ui_create_font(10, true), kTextMuted, DT_SINGLELINE);

    const Font cat_font = ui_create_font(10, false);
    for (int i = 0; i < kToolCategoryCount; ++i) {
        Rect r = category_row_rect(L, i);
        if (i == hovered_category) cv.fill_rect(r, kAccentLight);
        const bool sel = i == selected_category;
        // Drawn after the hover fill and covering the whole row, so a selected row looks the same
        // with or without the pointer on it.
        if (sel) {
            cv.fill_rect(Rect{r.left, r.top, r.left + S(3), r.bottom}, kAccent);
            cv.fill_rect(Rect{r.left + S(3), r.top, r.right, r.bottom}, kAccentLight);
        }
        char buf[128];
        std::snprintf(buf, sizeof buf, "%s（%d）", tool_category_names[i], category_row_count[i]);
        cv.draw_text(buf, Rect{r.left + S(14), r.top, r.right, r.bottom}, cat_font,
                     sel ? kAccent : kText, DT_SINGLELINE | DT_VCENTER);
    }

    {
        Rect r = about_button_rect(L);
        cv.fill_rect(r, about_hovered ? kAccentLight : kWhite);
        cv.frame_rect(r, about_hovered ? kAccent : kLine);
        // the stock system font of the design: a 9 pt regular face
        cv.draw_text("关于", r, ui_create_font(9, false), about_hovered ? kAccent : kText,
                     DT_SINGLELINE | DT_CENTER | DT_VCENTER);
    }

    // Drawn after both column fills, since it occupies the first pixel column of the list and
    // would otherwise be painted over.
    cv.fill_rect(Rect{L.cat.right, 0, L.cat.right + 1, L.cat.bottom}, kLine);

    uint32_t c = static_cast<uint32_t>(selected_category);
    int f = c < 3u ? category_first_row[c] : -1;
    int n = f >= 0 ? category_row_count[c] : 0;
    const Font name_font = ui_create_font(10, true);
    const Font desc_font = ui_create_font(8, false);
    for (int j = 0; j < n; ++j) {
        Rect r = tool_row_rect(L, j);
        if (r.top >= L.list.bottom) break;
        if (r.bottom <= L.list.top) continue;
        // Keeps the index inside tool_list even if the stored count reaches past the table.
        if (f + j >= kToolListRows) break;
        const ToolListRow& row = tool_list[f + j];
        const bool hov = j == hovered_row;
        cv.fill_rect(r, kWhite);
        cv.frame_rect(r, hov ? kAccent : kLine);
        if (hov) cv.fill_rect(Rect{r.left, r.top, r.left + S(3), r.bottom}, kAccent);
        cv.draw_text(row.name, Rect{r.left + S(12), r.top + S(6), r.right - S(8), r.top + S(24)},
                     name_font, kText, DT_SINGLELINE | DT_END_ELLIPSIS);
        cv.draw_text(row.description,
                     Rect{r.left + S(12), r.top + S(24), r.right - S(8), r.bottom - S(4)}, desc_font,
                     kTextFaint, DT_SINGLELINE | DT_END_ELLIPSIS);
    }
    // a thumb tells that the list goes on beyond the column
    if (const int M = tool_list_max_scroll(L); M > 0) {
        const int H = L.list.height();
        // The thumb takes the share of the column that the view has of the whole content, H + M,
        // but at least S(24) so it stays visible. H = 600 and M = 200 give T = 450. The 64-bit
        // product avoids overflow.
        const int T = std::max(S(24), static_cast<int>(static_cast<int64_t>(H) * H / (H + M)));
        // Maps scroll 0..M onto the free track H - T. With H = 600, M = 200 and T = 450, a scroll
        // of 100 puts the thumb 75 below the top. The min keeps it in the column if the scroll is
        // larger than M.
        const int top = L.list.top + static_cast<int>(static_cast<int64_t>(H - T) * std::min(tool_list_scroll, M) / M);
        cv.fill_rect(Rect{L.list.right - S(6), top, L.list.right - S(2), top + T}, rgb(196, 196, 196));
    }
}

// ---- procedures --------------------------------------------------------

intptr_t main_window_proc(Hwnd h, Message& m) {
    switch (m.msg) {
    case WM_DESTROY:
        post_quit(0);
        return 0;
    case WM_SIZE: {
        relayout_panel_host(h);
        // A taller window lowers the largest scroll. Without this clamp the list would stay
        // scrolled too far and show empty space below its last row.
        tool_list_scroll = std::min(tool_list_scroll, tool_list_max_scroll(layout_main_window(h)));
        invalidate(h, true);
        return 0;
    }
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT:
        // the layer paints into the window's backing image: no flicker
        if (m.canvas) paint_main_window(h, *m.canvas);
        return 0;
    case WM_MOUSEMOVE: {
        const int x = point_x(m.lparam), y = point_y(m.lparam);
        MainLayout L = layout_main_window(h);
        MainHit hit = hit_test_main_window(L, x, y);
        bool a = about_button_rect(L).contains(x, y);
        // Moves within the same target end here, so the window is repainted only when a highlight
        // changes.
        if (hit.category == hovered_category && hit.row == hovered_row && a == about_hovered) return 0;
        hovered_category = hit.category;
        hovered_row = hit.row;
        about_hovered = a;
        set_cursor((hit.category >= 0 || hit.row >= 0 || a) ? CursorKind::Hand : CursorKind::Arrow);
        invalidate(h, false);
        return 0;
    }
    case WM_MOUSEWHEEL: {
        const int x = point_x(m.lparam), y = point_y(m.lparam);
        MainLayout L = layout_main_window(h);
        if (!L.list.contains(x, y)) return 0;
        // The whole wparam is the signed wheel delta here; going through intptr_t keeps its sign.
        // A positive delta moves towards the first row.
        const int delta = static_cast<int>(static_cast<intptr_t>(m.wparam));
        // one row per notch, as a list view does
        if (scroll_tool_list(L, delta > 0 ? -S(54) : S(54))) {
            // The rows moved under a resting pointer, so the hovered row is looked up again
            // without waiting for a mouse move.
            hovered_row = hit_test_main_window(L, x, y).row;
            invalidate(h, false);
        }
        return 0;
    }
    case WM_KEYDOWN: {
        MainLayout L = layout_main_window(h);
        // A page is the column height less one row, which keeps one row in view for orientation,
        // and is at least one row in a very low window.
        const int page = std::max(S(54), L.list.height() - S(54));
        int delta = 0;
        switch (m.wparam) {
        case VK_UP: delta = -S(54); break;
        case VK_DOWN: delta = S(54); break;
        case VK_PRIOR: delta = -page; break;
        case VK_NEXT: delta = page; break;
        case VK_HOME: delta = -tool_list_max_scroll(L); break;
        case VK_END: delta = tool_list_max_scroll(L); break;
        default: return 0;
        }
        if (scroll_tool_list(L, delta)) invalidate(h, false);
        return 0;
    }
    case WM_LBUTTONDOWN: {
        MainLayout L = layout_main_window(h);
        MainHit hit = hit_test_main_window(L, point_x(m.lparam), point_y(m.lparam));
        // the keys scroll the tool list once it was clicked, also after an
        // edit of the panel had them
        if (!L.panel.contains(point_x(m.lparam), point_y(m.lparam))) set_focus(h);
        press_pending = true;
        pressed_row = hit.row;
        pressed_category = selected_category;
        return 0;
    }
    case WM_LBUTTONUP: {
        const int x = point_x(m.lparam), y = point_y(m.lparam);
        if (!press_pending) {
            append_status_line("已忽略无配对按下的抬键");
            invalidate(h, false);
            return 0;
        }
        // Cleared before the branches below because the About box runs its own message loop,
        // during which this procedure can be entered again.
        press_pending = false;
        MainLayout L = layout_main_window(h);
        if (L.panel.contains(x, y)) return 0;
        if (about_button_rect(L).contains(x, y)) {
            show_about_dialog(h);
            return 0;
        }
        MainHit hit = hit_test_main_window(L, x, y);
        if (hit.category >= 0) {
            if (hit.category == selected_category) return 0;
            // Row numbers are relative to the category, so the old hover and scroll mean nothing
            // in the new one and are reset with it.
            selected_category = hit.category;
            hovered_row = -1;
            tool_list_scroll = 0;
            invalidate(h, false);
            return 0;
        }
        // A row opens only when press and release hit the same row under the same selection.
        // Pressing row 2 and releasing on row 3 does nothing.
        if (hit.row >= 0 && pressed_category == selected_category && pressed_row == hit.row) {
            uint32_t sc = static_cast<uint32_t>(selected_category);
            int f = sc < 3u ? category_first_row[sc] : -1;
            if (f >= 0 && f + hit.row <= kToolListRows - 1) {
                const ToolListRow& row = tool_list[f + hit.row];
                if (g_panel.open_tool) g_panel.open_tool(row.entry);
                log_open(row);
            }
        }
        return 0;
    }
    default:
        return def_window_proc(h, m);
    }
}

intptr_t geo_panel_host_proc(Hwnd h, Message& m) {
    switch (m.msg) {
    case WM_PAINT:
    case WM_PRINTCLIENT:
        if (m.canvas) {
            Rect rc = get_client_rect(h);
            if (g_panel.paint) g_panel.paint(*m.canvas, rc);
            else m.canvas->fill_rect(rc, kWhite);
        }
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_CHAR:
        if (g_panel.on_char) g_panel.on_char(static_cast<uint32_t>(m.wparam));
        // Repaints whatever the hook returns, also when there is none; only the wheel branch uses
        // the result to decide.
        invalidate(h, false);
        return 0;
    case WM_LBUTTONUP:
        if (g_panel.on_click) g_panel.on_click(point_x(m.lparam), point_y(m.lparam));
        invalidate(h, false);
        return 0;
    case WM_MOUSEWHEEL:
        if (g_panel.on_wheel && g_panel.on_wheel(static_cast<int>(static_cast<intptr_t>(m.wparam))))
            invalidate(h, false);
        return 0;
    default:
        return def_window_proc(h, m);
    }
}

// ---- map-host hooks ----------------------------------------------------

void host_resize_map_view(int32_t, int32_t) {}
int32_t host_active_layer() { return -1; }
bool host_layer_path(int32_t, char* buffer, int32_t size) {
    // Leaves an empty, terminated string, so a caller that reads the buffer despite the false
    // result finds no stray bytes.
    if (buffer && size > 0) buffer[0] = 0;
    return false;
}
bool host_layer_info(int32_t, int32_t*) { return false; }
int32_t host_layer_count() { return 0; }
void host_select_layer(int32_t) {}
bool host_add_output_to_map(const std::string&, std::string*) { return false; }
Hwnd host_map_view_window() { return Hwnd{}; }
void host_refresh_map() {}
int32_t host_extension_icon_id(const std::string&) { return -1; }

}  // namespace lq
