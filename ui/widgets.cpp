#include "ui/widgets.h"

#include "ui/edit.h"
#include "ui/ui_primitives.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace lq {

namespace {

int s(int n) { return ui_scale(n); }

constexpr Color kFace = rgb(240, 240, 240);
constexpr Color kFaceHover = rgb(247, 250, 253);
constexpr Color kFacePressed = rgb(231, 231, 231);
constexpr Color kBevelFrame = rgb(122, 122, 122);
constexpr Color kBevelLight = rgb(255, 255, 255);
constexpr Color kBevelDark = rgb(189, 189, 189);
constexpr Color kBorder = rgb(160, 160, 160);
constexpr Color kRowHover = rgb(235, 243, 252);
constexpr Color kRowSelected = rgb(230, 241, 251);
constexpr Color kPrimaryPressed = rgb(211, 229, 246);
constexpr Color kPrimaryFrame = rgb(157, 195, 230);
constexpr Color kText = rgb(44, 44, 42);
constexpr Color kDisabled = rgb(136, 135, 128);
constexpr Color kMuted = rgb(95, 94, 90);
constexpr Color kAccent = rgb(0, 120, 212);
constexpr Color kWhite = rgb(255, 255, 255);

constexpr uint32_t kOneLine = DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX;

// in-place edit window id -> its manager
std::map<uint32_t, WidgetManager*>& edit_table() {
    // never destroyed: process-wide managers may outlive it at exit
    static auto* t = new std::map<uint32_t, WidgetManager*>;
    return *t;
}

bool inplace_key_hook(Hwnd edit, uintptr_t vk, intptr_t mods) {
    auto it = edit_table().find(edit.id);
    if (it == edit_table().end()) return false;
    return it->second->edit_key(vk, mods);
}

struct ComboPopupState {
    Hwnd window;
    WidgetManager* owner = nullptr;
    int32_t combo_id = -1;
    std::vector<std::string> items;
    int hover = -1;
    int highlight = 0;
    int first = 0;
    bool closing = false;
};
ComboPopupState g_pop;

int popup_visible(int client_h) { return std::max(1, (client_h - 2 * s(3)) / s(24)); }

}  // namespace

int32_t widget_list_header_height() { return s(28); }
int32_t widget_list_row_height() { return s(32); }

Font widget_font(float point_size, bool bold) {
    static std::map<int, Font> cache;
    const int t = static_cast<int>(std::floor(point_size * 10.0f + 0.5f));
    // the DPI is part of the key: it is fixed for a run, not for a test program
    const int key = (ui_effective_dpi() << 16) | (2 * t + (bold ? 1 : 0));
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    Font f;
    f.face = ui_font_face();
    f.px = std::max(1, mul_div(t, key >> 16, 720));
    f.weight = bold ? 600 : 400;
    cache[key] = f;
    return f;
}

void draw_bevel(Canvas& cv, const Rect& r, bool pressed) {
    cv.frame_rect(r, kBevelFrame);
    const Color tl = pressed ? kBevelDark : kBevelLight;
    const Color br = pressed ? kBevelLight : kBevelDark;
    if (r.width() < 3 || r.height() < 3) return;
    cv.fill_rect(Rect{r.left + 1, r.top + 1, r.right - 1, r.top + 2}, tl);
    cv.fill_rect(Rect{r.left + 1, r.top + 1, r.left + 2, r.bottom - 1}, tl);
    cv.fill_rect(Rect{r.left + 1, r.bottom - 2, r.right - 1, r.bottom - 1}, br);
    cv.fill_rect(Rect{r.right - 2, r.top + 2, r.right - 1, r.bottom - 1}, br);
}

void draw_focus_rect(Canvas& cv, const Rect& r) {
    // a dotted 1-px outline
    const Color c = rgb(60, 60, 60);
    for (int x = r.left; x < r.right; x += 2) {
        cv.fill_rect(Rect{x, r.top, x + 1, r.top + 1}, c);
        cv.fill_rect(Rect{x, r.bottom - 1, x + 1, r.bottom}, c);
    }
    for (int y = r.top; y < r.bottom; y += 2) {
        cv.fill_rect(Rect{r.left, y, r.left + 1, y + 1}, c);
        cv.fill_rect(Rect{r.right - 1, y, r.right, y + 1}, c);
    }
}

WidgetManager::~WidgetManager() {
    if (g_pop.owner == this) close_combo_popup();
    if (edit_) edit_table().erase(edit_.id);
}

int32_t WidgetManager::add(const WidgetSpec& spec) {
    widgets_.push_back(spec);
    return spec.id;
}

void WidgetManager::attach(Hwnd host) {
    host_ = host;
    set_user_data(host, this);
}

void WidgetManager::reset() {
    if (g_pop.owner == this) close_combo_popup();
    if (edit_id_ != -1) end_inplace_edit(true, EditEnd::Other);
    if (edit_) {
        edit_table().erase(edit_.id);
        if (is_window(edit_)) destroy_window(edit_);
    }
    edit_ = Hwnd{};
    widgets_.clear();
    edit_id_ = hover_id_ = pressed_id_ = focus_id_ = -1;
    last_end_ = EditEnd::None;
    host_ = Hwnd{};
}

WidgetSpec* WidgetManager::find(int32_t id) {
    for (auto& w : widgets_)
        if (w.id == id) return &w;
    return nullptr;
}

std::string WidgetManager::get_text(int32_t id) const {
    for (auto& w : widgets_)
        if (w.id == id) return w.text;
    return {};
}

void WidgetManager::invalidate() {
    if (host_alive()) lq::invalidate(host_, false);
}

void WidgetManager::set_text(int32_t id, const std::string& text) {
    WidgetSpec* w = find(id);
    if (!w) return;
    w->text = text;
    if (id == edit_id_ && is_window(edit_)) {
        setting_text_ = true;
        edit_set_text(edit_, text);
        setting_text_ = false;
    }
    invalidate();
}

void WidgetManager::set_items(int32_t id, const std::vector<std::string>& items, int32_t index) {
    WidgetSpec* w = find(id);
    if (!w) return;
    w->items = items;
    const int n = static_cast<int>(items.size());
    if (n == 0) index = -1;
    else if (index >= n) index = 0;
    w->current = index;
    w->text = index >= 0 ? items[index] : std::string();
    invalidate();
}

void WidgetManager::set_list_data(int32_t id, std::vector<std::string> columns, std::vector<int32_t> widths,
                                  std::vector<WidgetListRow> rows) {
    WidgetSpec* w = find(id);
    if (!w) return;
    w->columns = std::move(columns);
    w->column_widths = std::move(widths);
    w->rows = std::move(rows);
    w->selection.assign(w->rows.size(), 0);
    w->first_visible = 0;
    const int n = static_cast<int>(w->rows.size());
    if (n == 0) w->current = -1;
    else if (w->current >= n) w->current = 0;
    invalidate();
}

std::vector<int32_t> WidgetManager::selected_rows(int32_t id) const {
    std::vector<int32_t> out;
    for (auto& w : widgets_) {
        if (w.id != id) continue;
        for (size_t i = 0; i < w.selection.size() && i < w.rows.size(); ++i)
            if (w.selection[i]) out.push_back(static_cast<int32_t>(i));
    }
    return out;
}

void WidgetManager::set_enabled(int32_t id, bool enabled) {
    WidgetSpec* w = find(id);
    if (!w || w->enabled == enabled) return;
    w->enabled = enabled;
    invalidate();
}

void WidgetManager::set_rect(int32_t id, const Rect& r) {
    if (WidgetSpec* w = find(id)) w->rect = r;
}

void WidgetManager::update_flags() {
    for (auto& w : widgets_) {
        w.hovered = w.id == hover_id_;
        w.pressed = w.id == pressed_id_;
        w.focused = w.id == focus_id_;
    }
}

void WidgetManager::set_focus(int32_t id) {
    WidgetSpec* w = find(id);
    if (!w) return;
    focus_id_ = id;
    update_flags();
    if (w->kind == WidgetKind::TextBox) begin_inplace_edit(id);
    else if (edit_id_ != -1) end_inplace_edit(true, EditEnd::Other);
    invalidate();
}

WidgetSpec* WidgetManager::hit_test(int x, int y) {
    for (auto it = widgets_.rbegin(); it != widgets_.rend(); ++it)
        if (it->enabled && it->rect.contains(x, y)) return &*it;
    return nullptr;
}

// ---- painting ------------------------------------------------------------

void WidgetManager::paint(Canvas& cv) {
    for (const auto& w : widgets_) paint_widget(cv, w);
}

int32_t WidgetManager::list_visible_rows(const WidgetSpec& w) const {
    return std::max(1, (w.rect.height() - s(28) - 2) / s(32));
}

static void paint_list(Canvas& cv, const WidgetSpec& w, int visible) {
    const Rect& r = w.rect;
    const int L = r.left, T = r.top, R = r.right, B = r.bottom;
    const Font f = widget_font(9.5f, false);
    cv.fill_rect(r, kWhite);
    cv.frame_rect(r, kBorder);
    const int hb = T + 1 + s(28);
    cv.fill_rect(Rect{L + 1, T + 1, R - 1, hb}, rgb(243, 242, 241));
    cv.fill_rect(Rect{L + 1, hb - 1, R - 1, hb}, rgb(225, 223, 219));
    const int D = R - s(12) - 1;
    const int W = D - (L + 1);
    std::vector<int> edges;
    edges.push_back(L + 1);
    const int nc = static_cast<int>(w.columns.size());
    for (int i = 0; i + 1 < nc; ++i) {
        int pct = i < static_cast<int>(w.column_widths.size()) ? w.column_widths[i] : 20;
        edges.push_back(edges.back() + W * pct / 100);
    }
    if (nc == 0) edges.clear();
    edges.push_back(D);
    for (int i = 0; i < nc && i + 1 < static_cast<int>(edges.size()); ++i)
        cv.draw_text(w.columns[i], Rect{edges[i] + s(8), T + 1, edges[i + 1] - s(4), hb}, f, kMuted, kOneLine);
    const int nrows = static_cast<int>(w.rows.size());
    cv.push_clip(Rect{L + 1, hb, D, B - 1});
    for (int k = 0; k < visible; ++k) {
        const int idx = w.first_visible + k;
        if (idx < 0 || idx >= nrows) break;
        const WidgetListRow& row = w.rows[idx];
        const int y = hb + k * s(32);
        const Rect rr{L + 1, y, D, y + s(32)};
        if (idx < static_cast<int>(w.selection.size()) && w.selection[idx]) cv.fill_rect(rr, kRowSelected);
        else if (idx == w.current) cv.fill_rect(rr, kRowHover);
        int tx = L + 1 + s(8);
        if (row.icon && row.icon->width > 0) {
            cv.draw_image(*row.icon, tx, y + (s(32) - row.icon->height) / 2);
            tx += s(16) + s(6);
        }
        const int first_end = (edges.size() >= 2 ? edges[1] : D) - s(4);
        cv.draw_text(row.text, Rect{tx, y, first_end, y + s(32)}, f, kText, kOneLine);
        if (nc >= 2)
            for (size_t j = 1; j <= row.sub_texts.size() && j < static_cast<size_t>(nc) && j + 1 < edges.size(); ++j)
                cv.draw_text(row.sub_texts[j - 1], Rect{edges[j] + s(8), y, edges[j + 1] - s(4), y + s(32)}, f, kText,
                             kOneLine);
    }
    cv.pop_clip();
    const Rect track{D, hb, R - 1, B - 1};
    cv.fill_rect(track, rgb(250, 250, 250));
    if (nrows > visible && track.height() > 0) {
        const int H = track.height();
        const int h = std::max(s(24), static_cast<int>(static_cast<int64_t>(visible) * H / nrows));
        const int fv = std::clamp(w.first_visible, 0, nrows - visible);
        const int top = track.top + static_cast<int>(static_cast<int64_t>(fv) * (H - h) / (nrows - visible));
        cv.fill_rect(Rect{D + s(2), top, R - 1 - s(2), top + h}, rgb(196, 196, 196));
    }
}

void WidgetManager::paint_widget(Canvas& cv, const WidgetSpec& w) {
    const Rect& r = w.rect;
    if (r.empty()) return;
    const Font f = widget_font(9.5f, false);
    switch (w.kind) {
    case WidgetKind::Label: {
        const Font lf = w.bold ? widget_font(10.0f, true) : f;
        const Color c = w.muted ? kMuted : (w.enabled ? kText : kDisabled);
        uint32_t flags = w.word_wrap ? (DT_WORDBREAK | DT_NOPREFIX) : kOneLine;
        if (w.right_aligned) flags |= DT_RIGHT;
        else if (w.centred) flags |= DT_CENTER;
        cv.draw_text(w.text, r, lf, c, flags);
        break;
    }
    case WidgetKind::Button: {
        if (w.primary) {
            cv.fill_rect(r, w.pressed ? kPrimaryPressed : kRowSelected);
            cv.frame_rect(r, kPrimaryFrame);
        } else {
            cv.fill_rect(r, !w.enabled ? kFace : w.pressed ? kFacePressed : w.hovered ? kFaceHover : kFace);
            draw_bevel(cv, r, w.pressed);
        }
        const int d = w.pressed ? 1 : 0;
        if (w.icon && w.icon->width > 0) {
            const int x = r.left + (r.width() - w.icon->width) / 2 + d;
            const int y = r.top + (r.height() - w.icon->height) / 2 + d;
            cv.draw_image(*w.icon, x, y, !w.enabled);
        } else {
            const Color c = (w.primary || w.enabled) ? kText : kDisabled;
            const int dy = w.pressed ? s(1) : 0;
            cv.draw_text(w.text, offset(r, 0, dy), f, c, kOneLine | DT_CENTER);
        }
        if (w.focused) draw_focus_rect(cv, Rect{r.left + s(3), r.top + s(3), r.right - s(3), r.bottom - s(3)});
        break;
    }
    case WidgetKind::TextBox: {
        const bool editing = w.id == edit_id_ && w.id == focus_id_;
        cv.fill_rect(r, w.read_only ? rgb(248, 248, 248) : kWhite);
        cv.frame_rect(r, editing ? kAccent : kBorder);
        if (editing && is_window(edit_)) break;
        const Rect tr{r.left + s(8), r.top, r.right - s(8), r.bottom};
        if (!w.text.empty()) cv.draw_text(w.text, tr, f, w.enabled ? kText : kDisabled, kOneLine);
        else if (!w.placeholder.empty()) cv.draw_text(w.placeholder, tr, f, kDisabled, kOneLine);
        break;
    }
    case WidgetKind::ComboBox: {
        cv.fill_rect(r, kWhite);
        cv.frame_rect(r, w.id == focus_id_ ? kAccent : kBorder);
        const Rect tr{r.left + s(8), r.top, r.right - s(24), r.bottom};
        if (!w.text.empty()) cv.draw_text(w.text, tr, f, w.enabled ? kText : kDisabled, kOneLine);
        else if (!w.placeholder.empty()) cv.draw_text(w.placeholder, tr, f, kDisabled, kOneLine);
        const int x = r.right - s(14), y = (r.top + r.bottom) / 2;
        cv.fill_polygon({{x - s(4), y - s(2)}, {x + s(4), y - s(2)}, {x, y + s(3)}}, kMuted);
        break;
    }
    case WidgetKind::ListView:
        paint_list(cv, w, list_visible_rows(w));
        break;
    }
}

// ---- lists ---------------------------------------------------------------

void WidgetManager::list_click(WidgetSpec& w, int y, bool activate, uintptr_t keys) {
    const int top = w.rect.top + 1 + s(28);
    if (y < top) return;
    const int row = w.first_visible + (y - top) / s(32);
    const int n = static_cast<int>(w.rows.size());
    if (row < 0 || row >= n) return;
    if (static_cast<int>(w.selection.size()) != n) w.selection.assign(n, 0);
    if (!w.multi_select) {
        std::fill(w.selection.begin(), w.selection.end(), 0);
        w.selection[row] = 1;
    } else if ((keys & MK_SHIFT) && w.current >= 0) {
        std::fill(w.selection.begin(), w.selection.end(), 0);
        const int a = std::min(w.current, row), b = std::min(std::max(w.current, row), n - 1);
        for (int i = a; i <= b; ++i) w.selection[i] = 1;
    } else if (keys & MK_CONTROL) {
        w.selection[row] = w.selection[row] ? 0 : 1;
    } else {
        std::fill(w.selection.begin(), w.selection.end(), 0);
        w.selection[row] = 1;
    }
    w.current = row;
    const int id = w.id;
    focus_id_ = id;
    update_flags();
    invalidate();
    if (activate && on_activate) on_activate(id);
}

void WidgetManager::list_scroll_to(WidgetSpec& w, int y) {
    const int n = static_cast<int>(w.rows.size());
    const int vis = list_visible_rows(w);
    if (n <= vis) return;
    const int Y0 = w.rect.top + 1 + s(28);
    const int E = w.rect.bottom - Y0 - 1;
    const int64_t p = std::min(E, std::max(0, y - Y0));
    w.first_visible = static_cast<int>(p * (n - vis) / std::max(E, 1));
    invalidate();
}

void WidgetManager::list_scroll_step(WidgetSpec& w, int delta) {
    const int n = static_cast<int>(w.rows.size());
    const int vis = list_visible_rows(w);
    w.first_visible = std::clamp(w.first_visible + (delta >= 1 ? -1 : 1), 0, std::max(0, n - vis));
    invalidate();
}

// ---- input ---------------------------------------------------------------

bool WidgetManager::handle_input(uint32_t message, int x, int y, uintptr_t keys) {
    switch (message) {
    case WM_MOUSEMOVE: {
        WidgetSpec* w = hit_test(x, y);
        const int id = w ? w->id : -1;
        if (id != hover_id_) {
            hover_id_ = id;
            update_flags();
            invalidate();
            if (on_hover) on_hover(id);
        }
        if (pressed_id_ != -1) {
            WidgetSpec* p = find(pressed_id_);
            if (p && p->kind == WidgetKind::ListView && x >= p->rect.right - s(12)) {
                list_scroll_to(*p, y);
                return true;
            }
        }
        return false;
    }
    case WM_LBUTTONDOWN: {
        WidgetSpec* w = hit_test(x, y);
        if ((!w || w->kind != WidgetKind::TextBox) && host_alive()) lq::set_focus(host_);
        if (!w) return false;
        const int id = w->id;
        const WidgetKind kind = w->kind;
        pressed_id_ = id;
        update_flags();
        if (host_alive()) set_capture(host_);
        if (kind == WidgetKind::TextBox) {
            focus_id_ = id;
            update_flags();
            begin_inplace_edit(id);
        } else {
            if (edit_id_ != -1) end_inplace_edit(true, EditEnd::Other);
            w = find(id);
            if (!w) return true;
            if (kind == WidgetKind::ComboBox) {
                release_capture();
                pressed_id_ = -1;
                update_flags();
                focus_id_ = id;
                open_combo_popup(this, *w);
            } else if (kind == WidgetKind::ListView) {
                focus_id_ = id;
                update_flags();
                if (x < w->rect.right - s(12)) list_click(*w, y, false, keys);
                else list_scroll_to(*w, y);
            }
        }
        invalidate();
        return true;
    }
    case WM_LBUTTONUP: {
        WidgetSpec* w = hit_test(x, y);
        const int was = pressed_id_;
        if (was != -1 && get_capture() == host_) release_capture();
        pressed_id_ = -1;
        update_flags();
        if (w && w->kind == WidgetKind::Button && w->id == was) {
            const int id = w->id;
            focus_id_ = id;
            update_flags();
            if (edit_id_ != -1) {
                if (WidgetSpec* e = find(edit_id_); e && is_window(edit_)) e->text = edit_get_text(edit_);
                edit_id_ = -1;
                if (is_window(edit_)) show_window(edit_, false, false);
            }
            if (host_alive()) lq::set_focus(host_);
            invalidate();
            if (on_click) on_click(id);
            return true;
        }
        invalidate();
        return was != -1;
    }
    case WM_LBUTTONDBLCLK: {
        WidgetSpec* w = hit_test(x, y);
        if (w && w->kind == WidgetKind::ListView) {
            if (x < w->rect.right - s(12)) list_click(*w, y, true, keys);
            return true;
        }
        return false;
    }
    case WM_MOUSELEAVE:
        if (hover_id_ != -1) {
            hover_id_ = -1;
            update_flags();
            invalidate();
            if (on_hover) on_hover(-1);
        }
        return false;
    default:
        return false;
    }
}

bool WidgetManager::handle_wheel(int delta, int x, int y) {
    if (is_window(g_pop.window)) {
        send_message(g_pop.window, WM_MOUSEWHEEL, static_cast<uintptr_t>(static_cast<intptr_t>(delta)), 0);
        return true;
    }
    WidgetSpec* w = hit_test(x, y);
    if (!w || w->kind != WidgetKind::ListView) return false;
    list_scroll_step(*w, delta);
    return true;
}

void WidgetManager::move_focus(int direction) {
    std::vector<int> stops;
    for (auto& w : widgets_)
        if (w.enabled && w.kind != WidgetKind::Label && !w.rect.empty()) stops.push_back(w.id);
    if (stops.empty()) return;
    const int count = static_cast<int>(stops.size());
    int next;
    auto it = std::find(stops.begin(), stops.end(), focus_id_);
    if (it != stops.end()) {
        const int p = static_cast<int>(it - stops.begin());
        next = stops[((count + p + direction) % count + count) % count];
    } else {
        next = direction > 0 ? stops.front() : stops.back();
    }
    focus_id_ = next;
    update_flags();
    WidgetSpec* w = find(next);
    if (w && w->kind == WidgetKind::TextBox) begin_inplace_edit(next);
    else if (edit_id_ != -1) end_inplace_edit(true, EditEnd::Other);
    invalidate();
}

bool WidgetManager::handle_key(uintptr_t vk, intptr_t mods) {
    if (is_window(g_pop.window)) return false;
    const bool shift = mods & KMOD_SHIFT_ON, ctrl = mods & KMOD_CTRL_ON;
    if (vk == VK_TAB) {
        if (edit_id_ != -1) end_inplace_edit(true, EditEnd::Tab);
        if (!host_alive()) return true;
        move_focus(shift ? -1 : 1);
        return true;
    }
    WidgetSpec* w = find(focus_id_);
    if (!w || !w->enabled) return false;
    switch (w->kind) {
    case WidgetKind::ListView: {
        const int n = static_cast<int>(w->rows.size());
        if (n == 0) return false;
        if (vk == VK_RETURN) {
            if (on_activate) on_activate(w->id);
            return true;
        }
        const int vis = list_visible_rows(*w);
        int cur = w->current < 0 ? 0 : w->current;
        int row;
        switch (vk) {
        case VK_PRIOR: row = cur - vis; break;
        case VK_NEXT: row = cur + vis; break;
        case VK_HOME: row = 0; break;
        case VK_END: row = n - 1; break;
        case VK_UP: row = cur - 1; break;
        case VK_DOWN: row = cur + 1; break;
        default: return false;
        }
        row = std::clamp(row, 0, n - 1);
        if (static_cast<int>(w->selection.size()) != n) w->selection.assign(n, 0);
        if (!ctrl) std::fill(w->selection.begin(), w->selection.end(), 0);
        w->selection[row] = 1;
        w->current = row;
        if (row < w->first_visible) w->first_visible = row;
        else if (row >= w->first_visible + vis) w->first_visible = row - vis + 1;
        invalidate();
        return true;
    }
    case WidgetKind::ComboBox:
        if (vk == VK_RETURN || vk == VK_SPACE || vk == VK_DOWN) {
            open_combo_popup(this, *w);
            return true;
        }
        return false;
    case WidgetKind::Button:
        if (vk == VK_RETURN || vk == VK_SPACE) {
            if (on_click) on_click(w->id);
            return true;
        }
        return false;
    default:
        return false;
    }
}

// ---- in-place edit -------------------------------------------------------

void WidgetManager::place_edit() {
    WidgetSpec* w = find(edit_id_);
    if (!w || !is_window(edit_)) return;
    int lh = s(20);
    {
        Surface probe(1, 1);
        if (probe.ok()) lh = probe.canvas().line_height(widget_font(9.5f, false)) + s(2);
    }
    lh = std::max(s(12), std::min(lh, w->rect.height() - s(4)));
    const int x = w->rect.left + s(8);
    const int width = w->rect.right - s(4) - x;
    const int y = w->rect.top + (w->rect.height() - lh) / 2;
    move_window(edit_, x, y, std::max(1, width), lh);
}

void WidgetManager::begin_inplace_edit(int32_t id) {
    WidgetSpec* w = find(id);
    if (!w || w->kind != WidgetKind::TextBox || w->read_only || !host_alive()) return;
    if (!is_window(edit_)) {
        EditStyle st;
        st.font = widget_font(9.5f, false);
        st.has_border = false;
        st.margin = 0;
        edit_ = create_edit(host_, 1, Rect{0, 0, 10, 10}, st);
        if (!edit_) return;
        show_window(edit_, false, false);
        edit_table()[edit_.id] = this;
        edit_set_key_hook(edit_, inplace_key_hook);
    }
    edit_id_ = id;
    setting_text_ = true;
    edit_set_text(edit_, w->text);
    setting_text_ = false;
    show_window(edit_, true, false);
    place_edit();
    lq::set_focus(edit_);
    edit_set_caret(edit_, edit_length(edit_));
    invalidate();
}

void WidgetManager::end_inplace_edit(bool commit, EditEnd reason) {
    if (edit_id_ == -1) {
        if (is_window(edit_)) show_window(edit_, false, false);
        return;
    }
    const int id = edit_id_;
    if (commit)
        if (WidgetSpec* w = find(id); w && is_window(edit_)) w->text = edit_get_text(edit_);
    edit_id_ = -1;
    last_end_ = reason;
    if (is_window(edit_)) show_window(edit_, false, false);
    if (host_alive()) lq::set_focus(host_);
    invalidate();
    if (commit && on_edit_commit) on_edit_commit(id);
}

void WidgetManager::relayout_inplace_edit() {
    if (edit_id_ != -1) place_edit();
}

bool WidgetManager::edit_key(uintptr_t vk, intptr_t mods) {
    if (vk == VK_RETURN) {
        end_inplace_edit(true, EditEnd::Enter);
        return true;
    }
    if (vk == VK_TAB) {
        end_inplace_edit(true, EditEnd::Tab);
        if (host_alive()) move_focus((mods & KMOD_SHIFT_ON) ? -1 : 1);
        return true;
    }
    if (vk == VK_ESCAPE) {
        const Hwnd host = host_;
        end_inplace_edit(true, EditEnd::Escape);
        if (is_window(host)) post_message(host, WM_KEYDOWN, VK_ESCAPE, 0);
        return true;
    }
    return false;
}

bool WidgetManager::handle_command(uintptr_t wparam, intptr_t lparam) {
    if (!edit_ || lparam_to_hwnd(lparam) != edit_) return false;
    if (static_cast<int>(wparam >> 16) != EN_CHANGE) return false;
    if (!setting_text_ && edit_id_ != -1) {
        if (WidgetSpec* w = find(edit_id_)) w->text = edit_get_text(edit_);
        if (on_text_change) on_text_change(edit_id_);
    }
    return true;
}

// ---- combo pop-up --------------------------------------------------------

Rect combo_popup_place(const Rect& anchor, int width, int height, const Rect& work) {
    int x = anchor.left;
    int y = anchor.bottom + 1;
    if (y + height > work.bottom) {
        if (anchor.top - height - 1 >= work.top) y = anchor.top - height - 1;
        else y = work.bottom - height;
    }
    x = std::min(x, work.right - width);
    x = std::max(x, work.left);
    return rect_xywh(x, y, width, height);
}

Hwnd combo_popup_window() { return is_window(g_pop.window) ? g_pop.window : Hwnd{}; }

namespace {

intptr_t combo_popup_proc(Hwnd h, Message& m) {
    const Rect c = get_client_rect(h);
    const int n = static_cast<int>(g_pop.items.size());
    auto item_at = [&](int y) { return g_pop.first + (y - s(3)) / s(24); };
    switch (m.msg) {
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        if (!m.canvas) return 0;
        Canvas& cv = *m.canvas;
        cv.fill_rect(c, kWhite);
        const Font f = widget_font(9.5f, false);
        const int vis = popup_visible(c.height());
        for (int k = 0; k < vis; ++k) {
            const int i = g_pop.first + k;
            if (i >= n) break;
            const int y = s(3) + k * s(24);
            const Rect r{s(3), y, c.width() - s(3), y + s(24)};
            if (i == g_pop.highlight) cv.fill_rect(r, kRowSelected);
            else if (i == g_pop.hover) cv.fill_rect(r, kRowHover);
            cv.draw_text(g_pop.items[i], Rect{r.left + s(8), r.top, r.right - s(6), r.bottom}, f, kText, kOneLine);
        }
        cv.frame_round_rect(c, s(6), s(6), rgb(213, 218, 224));
        return 0;
    }
    case WM_MOUSEMOVE: {
        const int y = point_y(m.lparam);
        const int hv = c.contains(point_x(m.lparam), y) ? item_at(y) : -1;
        if (hv != g_pop.hover) {
            g_pop.hover = hv;
            invalidate(h);
        }
        return 0;
    }
    case WM_LBUTTONDOWN: {
        const int x = point_x(m.lparam), y = point_y(m.lparam);
        if (!c.contains(x, y)) {
            close_combo_popup();
            return 0;
        }
        if (y < s(3)) return 0;
        const int i = item_at(y);
        if (i >= 0 && i < n) {
            g_pop.highlight = i;
            commit_combo_popup();
        }
        return 0;
    }
    case WM_MOUSEWHEEL: {
        const int delta = static_cast<int>(static_cast<intptr_t>(m.wparam));
        const int vis = popup_visible(c.height());
        g_pop.first = std::clamp(g_pop.first + (delta >= 1 ? -1 : 1), 0, std::max(0, n - vis));
        invalidate(h);
        return 0;
    }
    case WM_KEYDOWN:
        if (m.wparam == VK_UP || m.wparam == VK_DOWN) {
            g_pop.highlight = std::clamp(g_pop.highlight + (m.wparam == VK_DOWN ? 1 : -1), 0, std::max(0, n - 1));
            invalidate(h);
        } else if (m.wparam == VK_RETURN) {
            commit_combo_popup();
        } else if (m.wparam == VK_ESCAPE) {
            close_combo_popup();
        }
        return 0;
    case WM_CANCELMODE:
        if (!g_pop.closing) close_combo_popup();
        return 0;
    case WM_ACTIVATE:
        if (m.wparam == 0 && !g_pop.closing && g_pop.window == h) close_combo_popup();
        return 0;
    case WM_NCDESTROY:
        if (g_pop.window == h) g_pop.window = Hwnd{};
        return def_window_proc(h, m);
    default:
        return def_window_proc(h, m);
    }
}

}  // namespace

void open_combo_popup(WidgetManager* manager, const WidgetSpec& combo) {
    if (is_window(g_pop.window)) close_combo_popup();
    if (!manager) return;
    if (!class_registered(kWidgetComboPopupClass)) register_class(kWidgetComboPopupClass, combo_popup_proc);
    g_pop.owner = manager;
    g_pop.combo_id = combo.id;
    g_pop.items = combo.items;
    g_pop.hover = -1;
    g_pop.highlight = std::max(0, combo.current);
    g_pop.first = 0;
    g_pop.closing = false;
    const int n = static_cast<int>(g_pop.items.size());
    const int height = std::min(n * s(24) + 2 * s(3), s(260));
    const Hwnd host = manager->window();
    Rect anchor;
    if (is_window(host)) {
        Point tl = client_to_screen(host, Point{combo.rect.left, combo.rect.top});
        anchor = rect_xywh(tl.x, tl.y, combo.rect.width(), combo.rect.height());
    } else {
        Point cp = cursor_pos();
        anchor = Rect{cp.x - combo.rect.width() / 2, cp.y - s(24), cp.x + combo.rect.width() / 2, cp.y};
    }
    int width = anchor.width();
    {
        Surface probe(1, 1);
        if (probe.ok())
            for (auto& it : g_pop.items)
                width = std::max(width, probe.canvas().measure_text(it, widget_font(9.5f, false)).x + 6 * s(3));
    }
    const Rect at = combo_popup_place(anchor, width, height, work_area_near(anchor));
    Hwnd pop = create_window(kWidgetComboPopupClass, "", WS_POPUP | WS_EX_TOPMOST | WS_VISIBLE, at.left, at.top,
                             at.width(), at.height(), host);
    if (!pop) {
        g_pop.owner = nullptr;
        g_pop.combo_id = -1;
        return;
    }
    g_pop.window = pop;
    set_popup_router(pop);
    invalidate(pop);
}

void close_combo_popup() {
    WidgetManager* owner = g_pop.owner;
    if (is_window(g_pop.window)) {
        g_pop.closing = true;
        const Hwnd pop = g_pop.window;
        if (popup_router() == pop) set_popup_router(Hwnd{});
        if (get_capture() == pop) release_capture();
        destroy_window(pop);
    }
    g_pop.window = Hwnd{};
    g_pop.closing = false;
    g_pop.owner = nullptr;
    g_pop.combo_id = -1;
    if (owner) owner->invalidate();
}

void commit_combo_popup() {
    WidgetManager* owner = g_pop.owner;
    const int id = g_pop.combo_id;
    const int hl = g_pop.highlight;
    close_combo_popup();
    if (!owner) return;
    if (WidgetSpec* w = owner->find(id); w && hl >= 0 && hl < static_cast<int>(w->items.size())) {
        w->current = hl;
        w->text = w->items[hl];
    }
    owner->invalidate();
    if (owner->on_click) owner->on_click(id);
}

}  // namespace lq
