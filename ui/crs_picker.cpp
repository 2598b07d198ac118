/*
 * Runs the modal coordinate-system picker: pick_crs loads the lists, creates the window and loops
 * until finish records a decision. Rows, nodes, selection and scroll live in crs_pick_data, while
 * handles, result and option flags live in g, so only one picker can be open. Painting and mouse
 * presses both go through crs_pick_layout, which keeps the clickable areas equal to the drawn
 * ones. Handlers change the shared data, call crs_pick_refill when category or search changes, and
 * invalidate the window to show it.
 */
#include "ui/crs_picker.h"

#include "ui/canvas.h"
#include "ui/crs_classify.h"
#include "ui/dialog_blocks.h"
#include "ui/edit.h"
#include "ui/message_dialogs.h"
#include "ui/settings_map.h"
#include "ui/ui_primitives.h"

#include <algorithm>
#include <string>

namespace lq {

namespace {

int s(int n) { return ui_scale(n); }

constexpr Color kText = rgb(44, 44, 42);
constexpr Color kMuted = rgb(95, 94, 90);
constexpr Color kSelected = rgb(230, 241, 251);
constexpr Color kFrame = rgb(225, 223, 219);
constexpr Color kSand = rgb(234, 231, 223);
constexpr uint32_t kLine = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX;

// pick_crs resets the decision and option fields before each run and clears both handles after it;
// result counts only once done is set.
struct PickerState {
    Hwnd dialog, search;
    bool done = false;
    int32_t result = 0;
    // Shown when the caller passes a flag; the value goes back to the caller after a cancel too.
    bool batch_shown = false, batch_value = false;
    bool unset_shown = false;
    CrsPickHits hits;
};
PickerState g;

std::string search_text() {
    if (!is_window(g.search)) return {};
    std::string t = edit_get_text(g.search);
    // at most 255 characters, cut at a character boundary
    size_t chars = 0, i = 0;
    while (i < t.size() && chars < 255) {
        unsigned char c = static_cast<unsigned char>(t[i]);
        // The lead byte gives the UTF-8 length: "西安 80" steps 3, 3, 1, 1, 1, which is 9 bytes for
        // 5 characters. The min keeps a sequence cut off at the end from stepping past the text.
        i = std::min(t.size(), i + (c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4));
        ++chars;
    }
    return t.substr(0, i);
}

// The first decision ends the picker; keys already queued behind it change nothing.
void finish(int32_t code) {
    if (g.done) return;
    g.result = code;
    g.done = true;
}

// Enter takes the selected row, or the only one; several rows and none
// selected leave the choice to the user.
void take_current_row() {
    // finish would ignore a second decision, but without this check a queued Enter would still
    // reorder the recent list.
    if (g.done) return;
    const CrsPickData& d = crs_pick_data();
    int32_t row = -1;
    if (d.selected_row >= 0 && d.selected_row < static_cast<int32_t>(d.rows.size())) row = d.selected_row;
    else if (d.rows.size() == 1) row = 0;
    if (row < 0) return;
    const int32_t code = d.rows[row].code;
    if (code > 0) add_recent_crs(code);
    finish(code);
}

// Serves keys typed in the search box; WM_KEYDOWN in crs_pick_proc does the same for keys that
// reach the dialog itself. True reports the key as handled.
bool search_key(Hwnd, uintptr_t vk, intptr_t) {
    if (vk == VK_ESCAPE) {
        finish(0);
        return true;
    }
    if (vk == VK_RETURN) {
        take_current_row();
        return true;
    }
    return false;
}

void paint(Canvas& cv, int W, int H) {
    const CrsPickData& d = crs_pick_data();
    g.hits = crs_pick_layout(W, H);
    const Font f = ui_create_font(9, false), fb = ui_create_font(9, true);
    cv.fill_rect(Rect{0, 0, W, H}, rgb(255, 255, 255));
    const Rect col{0, s(56), s(232), H - s(48)};
    cv.fill_rect(col, rgb(243, 242, 241));
    // The last category laid out may hang below the column, and the clip cuts it there. The result
    // area needs its clip at both ends, because scrolling leaves partial rows.
    cv.push_clip(col);
    for (const auto& [r, idx] : g.hits.nodes) {
        const CrsCategoryNode& n = d.nodes[idx];
        if (idx == d.selected_category) cv.fill_rect(r, kSelected);
        // the arrow left of a label needs s(12) of its own inside the column
        const int x = s(14) + s(16) * n.level;
        const int y = r.top;
        // At scale 1 a level 2 node has x = 14 + 32 = 46, with its arrow between 34 and 44.
        if (crs_node_has_children(idx))
            cv.draw_text(n.expanded ? "▾" : "▸", Rect{x - s(12), y + s(7), x - s(2), y + s(17)}, f, kMuted, kLine);
        cv.draw_text(n.label + "（" + std::to_string(n.count) + "）", Rect{x, y, s(232) - s(6), y + s(24)},
                     n.level == 0 ? fb : f, n.level == 0 ? kText : kMuted, kLine | DT_END_ELLIPSIS);
    }
    cv.pop_clip();
    std::string hint;
    // crs_pick_refill sets at most one of the two flags. With 15 rows and 3 recent matches the
    // second hint reads 3 and 12.
    if (d.searched_all) hint = "当前分类没有匹配项，已在全部分类中查找";
    else if (d.recent_then_all)
        hint = "前 " + std::to_string(d.recent_matches) + " 项为最近用过，其后 " +
               std::to_string(d.rows.size() - static_cast<size_t>(d.recent_matches)) + " 项来自全部分类";
    if (!hint.empty())
        cv.draw_text(hint, Rect{s(358), s(28), W - s(12), s(51)}, f, kMuted, kLine | DT_END_ELLIPSIS);
    const Rect area{s(232), s(56), W, H - s(48)};
    cv.fill_rect(area, ui_solid_brush(kSand)->color);
    cv.push_clip(area);
    for (const auto& [r, idx] : g.hits.rows) {
        if (idx == d.selected_row) cv.fill_rect(r, kSelected);
        cv.draw_text(d.rows[idx].text, Rect{r.left + s(6), r.top, r.right - s(4), r.bottom}, f, kText,
                     kLine | DT_END_ELLIPSIS);
    }
    if (d.rows.empty())
        cv.draw_text("该分类下没有匹配项", Rect{s(232) + s(12), s(60), W - s(12), s(100)}, f, rgb(136, 135, 128), kLine);
    const int V = H - s(56) - s(48);
    const int64_t total = static_cast<int64_t>(s(24)) * static_cast<int64_t>(d.rows.size());
    // The thumb appears only when the rows overflow the band, which also keeps the divisor M above
    // zero. At scale 1 with V = 500 and 100 rows, total is 2400, T is 104 and M is 1900; a scroll
    // of 950 puts the top at 56 + 396 * 950 / 1900 = 254. The products are 64-bit because long
    // lists at a large scale could exceed int.
    if (total > V && V > 0) {
        const int T = std::max<int>(s(24), static_cast<int>(static_cast<int64_t>(V) * V / total));
        const int64_t M = total - V;
        const int top = s(56) + static_cast<int>((V - T) * static_cast<int64_t>(d.scroll) / M);
        cv.fill_rect(Rect{W - s(9), top, W - s(3), top + T}, rgb(192, 192, 188));
    }
    cv.pop_clip();
    cv.fill_rect(g.hits.ok, kSelected);
    cv.frame_rect(g.hits.ok, kFrame);
    cv.draw_text("确定", g.hits.ok, f, kText, kLine | DT_CENTER);
    cv.fill_rect(g.hits.cancel, kSand);
    cv.frame_rect(g.hits.cancel, kFrame);
    cv.draw_text("取消", g.hits.cancel, f, kText, kLine | DT_CENTER);
    if (!g.hits.unset.empty()) {
        cv.fill_rect(g.hits.unset, kSand);
        cv.frame_rect(g.hits.unset, kFrame);
        cv.draw_text("设为未选择", g.hits.unset, f, kText, kLine | DT_CENTER);
    }
    if (g.batch_shown) {
        const Rect box{s(12), H - s(32), s(26), H - s(18)};
        if (g.batch_value) {
            cv.fill_rect(box, rgb(0, 120, 212));
            cv.frame_rect(box, rgb(0, 120, 212));
        } else {
            cv.fill_rect(box, kSand);
            cv.frame_rect(box, kFrame);
        }
        // The label ends s(8) before the unset button when there is one, otherwise short of the OK
        // button.
        const int right = g.hits.unset.empty() ? W - s(220) : g.hits.unset.left - s(8);
        cv.draw_text("对本批其余无坐标系的数据使用相同选择", Rect{s(32), g.hits.batch.top, right, g.hits.batch.bottom},
                     f, kMuted, kLine | DT_END_ELLIPSIS);
    }
}

void search_changed() {
    crs_pick_refill(search_text());
    invalidate(g.dialog);
}

intptr_t crs_pick_proc(Hwnd h, Message& m) {
    CrsPickData& d = crs_pick_data();
    switch (m.msg) {
    case WM_PAINT:
        if (m.canvas) {
            const Rect c = get_client_rect(h);
            paint(*m.canvas, c.width(), c.height());
        }
        return 0;
    // Reports the background as erased, since paint fills the whole client area itself.
    case WM_ERASEBKGND:
        return 1;
    case WM_COMMAND:
        if (static_cast<int>(m.wparam & 0xffff) == kCrsSearchId && static_cast<int>(m.wparam >> 16) == EN_CHANGE) {
            search_changed();
            return 0;
        }
        return def_window_proc(h, m);
    case WM_LBUTTONDOWN: {
        const int x = point_x(m.lparam), y = point_y(m.lparam);
        const Rect c = get_client_rect(h);
        // Laid out again at the press, because search or scroll may have changed the lists since
        // the last paint.
        g.hits = crs_pick_layout(c.width(), c.height());
        // The buttons and the batch box are tested before the lists. At scale 1 a last row can
        // start at H - 48 and reach H - 24, across buttons that start at H - 40, and must not take
        // their clicks.
        if (g.hits.ok.contains(x, y)) {
            // OK without a selected row ends the picker with 0, like a cancel. Enter differs: it
            // takes a single row unselected and otherwise keeps the picker open.
            if (d.selected_row >= 0 && d.selected_row < static_cast<int32_t>(d.rows.size())) {
                const int32_t code = d.rows[d.selected_row].code;
                if (code > 0) add_recent_crs(code);
                finish(code);
            } else {
                finish(0);
            }
            return 0;
        }
        if (g.hits.cancel.contains(x, y)) {
            finish(0);
            return 0;
        }
        if (g.hits.unset.contains(x, y)) {
            finish(kCrsPickUnset);
            return 0;
        }
        if (g.batch_shown && g.hits.batch.contains(x, y)) {
            g.batch_value = !g.batch_value;
            invalidate(h);
            return 0;
        }
        for (const auto& [r, idx] : g.hits.nodes)
            if (r.contains(x, y)) {
                if (idx >= static_cast<int32_t>(d.nodes.size())) return 0;
                // The first press on a category only selects it; a press on the one already
                // selected opens or closes it. Either way the refill below clears the selected row
                // and the scroll position.
                if (idx == d.selected_category && crs_node_has_children(idx))
                    d.nodes[idx].expanded = !d.nodes[idx].expanded;
                d.selected_category = idx;
                crs_pick_refill(search_text());
                invalidate(h);
                return 0;
            }
        for (const auto& [r, idx] : g.hits.rows)
            if (r.contains(x, y)) {
                if (idx >= static_cast<int32_t>(d.rows.size())) return 0;
                d.selected_row = idx;
                invalidate(h);
                return 0;
            }
        return 0;
    }
    case WM_LBUTTONDBLCLK: {
        const int x = point_x(m.lparam), y = point_y(m.lparam);
        const Rect c = get_client_rect(h);
        g.hits = crs_pick_layout(c.width(), c.height());
        for (const auto& [r, idx] : g.hits.rows)
            if (r.contains(x, y) && idx < static_cast<int32_t>(d.rows.size())) {
                d.selected_row = idx;
                const int32_t code = d.rows[idx].code;
                if (code > 0) add_recent_crs(code);
                finish(code);
                return 0;
            }
        // the first press of a double-click on anything else acts as a press
        Message down{h, WM_LBUTTONDOWN, m.wparam, m.lparam, nullptr, nullptr};
        return crs_pick_proc(h, down);
    }
    case WM_MOUSEWHEEL: {
        const Rect c = get_client_rect(h);
        // Equals the M of the scroll bar in paint: content height minus visible band. Below 1
        // everything fits and the wheel does nothing.
        const int64_t M = static_cast<int64_t>(s(24)) * static_cast<int64_t>(d.rows.size()) + s(56) + s(48) - c.height();
        if (M < 1) return 0;
        const int delta = static_cast<int>(static_cast<intptr_t>(m.wparam));
        // Only the sign of the delta counts: each message moves 72 pixels, three rows at scale 1,
        // and the clamp holds the result within 0..M.
        const int64_t off = static_cast<int64_t>(d.scroll) + (delta > 0 ? -72 : 72);
        d.scroll = static_cast<int32_t>(std::clamp<int64_t>(off, 0, M));
        invalidate(h);
        return 0;
    }
    case WM_KEYDOWN:
        if (m.wparam == VK_ESCAPE) finish(0);
        else if (m.wparam == VK_RETURN) take_current_row();
        return 0;
    case WM_CLOSE:
        // Only records the decision. pick_crs destroys the window after its loop, once the owner
        // is enabled again.
        finish(0);
        return 0;
    default:
        return def_window_proc(h, m);
    }
}

}  // namespace

Hwnd crs_pick_window() { return is_window(g.dialog) ? g.dialog : Hwnd{}; }

// Reads the scroll position and g.unset_shown besides the size, so a result is good only until one
// of them or the lists change. Indices in nodes and rows point into the shared vectors.
CrsPickHits crs_pick_layout(int W, int H) {
    const CrsPickData& d = crs_pick_data();
    CrsPickHits out;
    int y = s(56);
    for (int32_t idx : crs_visible_nodes()) {
        out.nodes.push_back({Rect{0, y, s(232), y + s(24)}, idx});
        y += s(24);
        if (y > H - s(48)) break;
    }
    // only the rows inside the visible band
    const int n = static_cast<int>(d.rows.size());
    // Starts a row early and lets the loop drop what lies above the band, so a long list is not
    // walked from the top. At scale 1 with scroll 250, first is 226 / 24 = 9; row 9 ends at 46,
    // above 56, and is skipped, while row 10 spans 46 to 70 and is kept.
    const int first = std::max(0, (d.scroll - s(24)) / std::max(1, s(24)));
    for (int j = first; j < n; ++j) {
        const int ry = s(56) + j * s(24) - d.scroll;
        if (ry > H - s(48)) break;
        if (ry + s(24) < s(56)) continue;
        out.rows.push_back({Rect{s(232) + s(6), ry, W - s(6), ry + s(24)}, j});
    }
    out.ok = Rect{W - s(200), H - s(40), W - s(108), H - s(10)};
    out.cancel = Rect{W - s(100), H - s(40), W - s(8), H - s(10)};
    out.batch = Rect{s(12), H - s(36), s(18) + s(300), H - s(12)};
    // Otherwise the rectangle stays at its default, which paint tests with empty().
    if (g.unset_shown) out.unset = Rect{W - s(316), H - s(40), W - s(208), H - s(10)};
    return out;
}

void load_recent_crs() {
    auto& r = crs_pick_data().recent;
    r.clear();
    // Missing or zero slots are left out, so the list closes up without gaps.
    for (int i = 1; i <= 12; ++i) {
        const int32_t v = setting_get_int("crs", ("recent" + std::to_string(i)).c_str(), 0);
        if (v > 0) r.push_back(v);
    }
}

// Moves the code to the front without duplicating it: adding 4547 to {4490, 4547, 4326} gives
// {4547, 4490, 4326}. Beyond 12 the oldest drops off. Only memory changes here; pick_crs saves the
// list when it closes.
void add_recent_crs(int32_t code) {
    if (code <= 0) return;
    auto& r = crs_pick_data().recent;
    std::vector<int32_t> next{code};
    for (int32_t c : r)
        if (c != code) next.push_back(c);
    if (next.size() > 12) next.resize(12);
    r = std::move(next);
}

void save_recent_crs() {
    const auto& r = crs_pick_data().recent;
    // Writes all 12 slots, with "0" for unused ones, so a shorter list leaves no old codes behind.
    for (int i = 1; i <= 12; ++i) {
        const std::string v = i <= static_cast<int>(r.size()) ? std::to_string(r[i - 1]) : "0";
        setting_set_string("crs", ("recent" + std::to_string(i)).c_str(), v.c_str());
    }
}

void crs_pick_set_result(int32_t code) {
    if (code > 0) add_recent_crs(code);
    finish(code);
}

// Returns the chosen code, kCrsPickUnset for the unset button, 0 for a cancel or when a picker is
// already open, and -1 when the catalogue, window class or window is unavailable. The batch flag
// is written only after the loop has run. current_code is not preselected; it only decides whether
// the unset button appears.
int32_t pick_crs(Hwnd owner, const char* prompt, int32_t current_code, bool* batch_flag) {
    // one picker at a time: its state is process-wide
    if (is_window(g.dialog)) {
        set_foreground_window(g.dialog);
        return 0;
    }
    if (!load_crs_pick_entries()) {
        message_box(owner, "选择坐标系",
                    "坐标系数据库不可用，无法选择坐标系。\n请确认已安装 PROJ 库（libproj.so.25）与 proj.db（或由 PROJ_DATA 指向它）。");
        return -1;
    }
    load_recent_crs();
    if (!dlg_register_class(kCrsPickClass, crs_pick_proc)) return -1;
    // A done flag left from the previous run would end the loop at once.
    g.done = false;
    g.result = 0;
    g.batch_shown = batch_flag != nullptr;
    g.batch_value = batch_flag ? *batch_flag : false;
    g.unset_shown = current_code > 0;
    g.hits = {};
    CrsPickData& d = crs_pick_data();
    d.selected_row = -1;
    d.scroll = 0;
    Hwnd dlg = dlg_create_window(owner, kCrsPickClass, "选择坐标系", 760, 620);
    if (!dlg) return -1;
    g.dialog = dlg;
    dlg_create_static(dlg, prompt ? prompt : "选择目标坐标系：", 12, 8, 736, 20);
    dlg_create_static(dlg, "搜索", 12, 30, 34, 20);
    g.search = dlg_create_edit(dlg, kCrsSearchId, 48, 28, 300, 23);
    if (g.search) edit_set_key_hook(g.search, search_key);
    dlg_apply_font(dlg);
    // The tree must exist before the refill, which yields no rows without nodes, and after
    // load_recent_crs, whose list supplies the first count.
    crs_build_categories();
    d.selected_category = 0;
    crs_pick_refill("");
    // The owner may be a child control, so its top-level window is the one disabled during the
    // loop.
    const Hwnd top_owner = (owner && is_window(owner)) ? get_top_level(owner) : Hwnd{};
    show_window(dlg, true, true);
    set_foreground_window(dlg);
    if (top_owner) enable_window(top_owner, false);
    if (is_window(g.search)) set_focus(g.search);
    invalidate(dlg);
    const bool normal = run_modal_loop([] { return g.done || !is_window(g.dialog); });
    // A loop that ended abnormally, or a window destroyed without a decision, counts as a cancel.
    if (!normal || !g.done) g.result = 0;
    // Checked again because the owner may have been destroyed during the loop. It is enabled
    // before the dialog goes, so that it can take the foreground.
    if (top_owner && is_window(top_owner)) {
        enable_window(top_owner, true);
        set_foreground_window(top_owner);
    }
    save_recent_crs();
    if (is_window(dlg)) destroy_window(dlg);
    g.dialog = Hwnd{};
    g.search = Hwnd{};
    if (batch_flag) *batch_flag = g.batch_value;
    return g.result;
}

}  // namespace lq
