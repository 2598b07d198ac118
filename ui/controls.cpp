/*
 * Implements labels, buttons, progress bars and drop-down lists as window classes. Each window
 * procedure allocates its state on WM_CREATE, keeps it as the window's user data and frees it on
 * WM_NCDESTROY; the public functions reach that state through a check of the class, and painting
 * reads it. The list of a combo is a separate popup window: it holds the combo's handle while the
 * combo holds the popup's. combo_open makes this link, and combo_close clears the combo's side
 * before destroying the popup.
 */
#include "ui/controls.h"

#include "ui/ui_primitives.h"

#include <algorithm>

namespace lq {

namespace {

constexpr Color kText = rgb(44, 44, 42);
constexpr Color kWhite = rgb(255, 255, 255);
constexpr Color kAccent = rgb(0, 120, 212);
constexpr Color kAccentDark = rgb(0, 90, 158);
constexpr Color kAccentLight = rgb(230, 241, 251);
constexpr Color kLine = rgb(200, 198, 194);
constexpr Color kGrey = rgb(160, 158, 152);

template <class T>
T* data_of(Hwnd h, const char* cls) {
    // User data is an untyped pointer, so the class must match before the cast. Callers take null
    // as a window of the wrong kind and do nothing or return a default.
    if (window_class(h) != cls) return nullptr;
    return static_cast<T*>(get_user_data(h));
}

// True means the message was one of the two that manage the state, and the procedure returns at
// once. T must be the type that data_of uses for the same class, since the delete goes through it.
template <class T>
bool own_data(Hwnd h, Message& m) {
    if (m.msg == WM_CREATE) {
        set_user_data(h, new T());
        return true;
    }
    if (m.msg == WM_NCDESTROY) {
        delete static_cast<T*>(get_user_data(h));
        // Cleared so that a message arriving later finds null and takes the default path instead
        // of reading freed memory.
        set_user_data(h, nullptr);
        return true;
    }
    return false;
}

// ---- label -------------------------------------------------------------

struct LabelData {
    std::string text;
    LabelStyle style;
};

intptr_t label_proc(Hwnd h, Message& m) {
    if (own_data<LabelData>(h, m)) return 0;
    auto* d = static_cast<LabelData*>(get_user_data(h));
    // Reported as erased without drawing, since WM_PAINT fills the whole client area; erasing
    // first would only flicker.
    if (d && m.msg == WM_ERASEBKGND) return 1;
    if (d && m.msg == WM_PAINT && m.canvas) {
        Rect c = get_client_rect(h);
        m.canvas->fill_rect(c, d->style.background);
        // A style whose font has no size uses the standard control font.
        m.canvas->draw_text(d->text, c, d->style.font ? d->style.font : ui_create_font(10, false),
                            is_window_enabled(h) ? d->style.text : kGrey, d->style.flags);
        return 0;
    }
    return def_window_proc(h, m);
}

// ---- button ------------------------------------------------------------

struct ButtonData {
    std::string text;
    bool primary = false;
    bool hot = false, pressed = false, focused = false;
};

intptr_t button_proc(Hwnd h, Message& m) {
    if (own_data<ButtonData>(h, m)) return 0;
    auto* d = static_cast<ButtonData*>(get_user_data(h));
    if (!d) return def_window_proc(h, m);
    const Rect c = get_client_rect(h);
    switch (m.msg) {
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        if (!m.canvas) return 0;
        Canvas& cv = *m.canvas;
        const bool on = is_window_enabled(h);
        Color fill, text, frame;
        if (d->primary) {
            fill = !on ? rgb(200, 198, 194) : (d->pressed || d->hot) ? kAccentDark : kAccent;
            text = kWhite;
            frame = fill;
        } else {
            // The pressed shade needs the pointer to be inside as well, which is also the
            // condition for a release to count as a click.
            fill = (d->pressed && d->hot) ? rgb(204, 228, 247) : d->hot ? kAccentLight : kWhite;
            text = on ? kText : kGrey;
            frame = (d->hot || d->focused) && on ? kAccent : kLine;
        }
        // The corners outside the rounding stay visible, so they are filled white first. The
        // border is a full shape in the frame colour with a second one, a pixel smaller on each
        // side, laid over it. A primary button uses one colour for both and shows no border.
        cv.fill_rect(c, rgb(255, 255, 255));
        cv.fill_round_rect(c, ui_scale(6), ui_scale(6), frame);
        cv.fill_round_rect(Rect{c.left + 1, c.top + 1, c.right - 1, c.bottom - 1}, ui_scale(5), ui_scale(5), fill);
        cv.draw_text(d->text, c, ui_create_font(10, false), text,
                     DT_SINGLELINE | DT_CENTER | DT_VCENTER | DT_END_ELLIPSIS);
        return 0;
    }
    case WM_MOUSEMOVE: {
        // During a press the capture brings in moves from outside the button too, so hot is worked
        // out from the position.
        bool hot = c.contains(point_x(m.lparam), point_y(m.lparam));
        if (hot != d->hot) {
            d->hot = hot;
            invalidate(h);
        }
        track_mouse_leave(h);
        return 0;
    }
    case WM_MOUSELEAVE:
        if (d->hot) {
            d->hot = false;
            invalidate(h);
        }
        return 0;
    case WM_LBUTTONDOWN:
    // The second press of a double click is handled like the first, so quick clicking loses no
    // clicks.
    case WM_LBUTTONDBLCLK:
        d->pressed = true;
        d->hot = true;
        set_capture(h);
        if (!(get_focus() == h)) set_focus(h);
        invalidate(h);
        return 0;
    case WM_LBUTTONUP: {
        // Saved before release_capture, because WM_CAPTURECHANGED clears pressed. Dragging off the
        // button and letting go cancels the click. The parent is told last: its handler may
        // destroy the button, and nothing reads d after that.
        bool was = d->pressed;
        d->pressed = false;
        release_capture();
        invalidate(h);
        if (was && c.contains(point_x(m.lparam), point_y(m.lparam))) notify_parent(h, BN_CLICKED);
        return 0;
    }
    // Losing the capture ends the press, so a later release does not click.
    case WM_CAPTURECHANGED:
        d->pressed = false;
        return 0;
    case WM_KEYDOWN:
        if (m.wparam == VK_SPACE || m.wparam == VK_RETURN) notify_parent(h, BN_CLICKED);
        return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        d->focused = m.msg == WM_SETFOCUS;
        invalidate(h);
        return 0;
    case WM_ENABLE:
        invalidate(h);
        return 0;
    default:
        return def_window_proc(h, m);
    }
}

// ---- progress ----------------------------------------------------------

struct ProgressData {
    int percent = 0;
    Color bar = kAccent, track = rgb(237, 235, 233);
};

intptr_t progress_proc(Hwnd h, Message& m) {
    if (own_data<ProgressData>(h, m)) return 0;
    auto* d = static_cast<ProgressData*>(get_user_data(h));
    if (d && m.msg == WM_ERASEBKGND) return 1;
    if (d && m.msg == WM_PAINT && m.canvas) {
        Rect c = get_client_rect(h);
        m.canvas->fill_rect(c, d->track);
        // The product is formed in 64 bits so that it cannot overflow, and the division rounds
        // down: 150 pixels at 33 percent give 49. progress_set keeps percent within 0 to 100, so
        // the bar stays inside its track.
        int w = static_cast<int>(static_cast<int64_t>(c.width()) * d->percent / 100);
        m.canvas->fill_rect(Rect{c.left, c.top, c.left + w, c.bottom}, d->bar);
        return 0;
    }
    return def_window_proc(h, m);
}

// ---- combo -------------------------------------------------------------

struct ComboData {
    std::vector<std::string> items;
    // An index into items, or -1 for no selection.
    int selected = -1;
    bool hot = false, focused = false;
    Hwnd popup;
};

// State of an open list. hot and first are indexes into the combo's items, not rows on the screen;
// a hot of -1 means no row is highlighted.
struct PopupData {
    Hwnd combo;
    int hot = -1;
    int first = 0;  // first row shown
    int rows = 0;   // rows shown
};

int row_height() { return ui_scale(26); }
constexpr int kMaxRows = 8;

ComboData* combo_data(Hwnd h) { return data_of<ComboData>(h, kComboClass); }

// Ends a choice made in the list. Both arguments are taken by value, because closing destroys the
// popup and with it the PopupData they were read from. The parent therefore sees CBN_CLOSEUP
// before CBN_SELCHANGE. An index outside the items, or the one already selected, just closes the
// list.
void pick(Hwnd combo, int index) {
    ComboData* d = combo_data(combo);
    if (!d) return;
    combo_close(combo);
    if (index >= 0 && index < static_cast<int>(d->items.size()) && index != d->selected) {
        d->selected = index;
        invalidate(combo);
        notify_parent(combo, CBN_SELCHANGE);
    }
}

intptr_t popup_proc(Hwnd h, Message& m) {
    if (own_data<PopupData>(h, m)) return 0;
    auto* p = static_cast<PopupData*>(get_user_data(h));
    if (!p) return def_window_proc(h, m);
    // This is null until combo_open has stored the combo's handle, and messages can arrive while
    // the popup is being created, so the cases that use d check it.
    ComboData* d = combo_data(p->combo);
    const Rect c = get_client_rect(h);
    // The first pixel row is the frame. With 26-pixel rows and first = 2, y from 1 to 26 gives
    // item 2 and y = 27 gives item 3. The result can lie beyond the last item, which pick rejects.
    auto row_at = [&](int y) { return y < 1 ? -1 : p->first + (y - 1) / row_height(); };
    switch (m.msg) {
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        if (!m.canvas || !d) return 0;
        Canvas& cv = *m.canvas;
        cv.fill_rect(c, kWhite);
        cv.frame_rect(c, kLine);
        const Font f = ui_create_font(10, false);
        for (int i = 0; i < p->rows; ++i) {
            int idx = p->first + i;
            if (idx >= static_cast<int>(d->items.size())) break;
            Rect r{1, 1 + i * row_height(), c.right - 1, 1 + (i + 1) * row_height()};
            if (idx == p->hot) cv.fill_rect(r, kAccentLight);
            cv.draw_text(d->items[idx], Rect{r.left + ui_scale(8), r.top, r.right - ui_scale(4), r.bottom}, f,
                         idx == d->selected ? kAccent : kText, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
        }
        return 0;
    }
    case WM_MOUSEMOVE: {
        int x = point_x(m.lparam), y = point_y(m.lparam);
        int hot = c.contains(x, y) ? row_at(y) : -1;
        if (hot != p->hot) {
            p->hot = hot;
            invalidate(h);
        }
        return 0;
    }
    case WM_MOUSEWHEEL: {
        if (!d) return 0;
        int n = static_cast<int>(d->items.size());
        // A positive turn moves towards the start of the list. The clamp below keeps the last page
        // full: 20 items in 8 rows let first run from 0 to 12.
        int step = static_cast<int>(static_cast<intptr_t>(m.wparam)) > 0 ? -1 : 1;
        p->first = std::clamp(p->first + step, 0, std::max(0, n - p->rows));
        invalidate(h);
        return 0;
    }
    case WM_LBUTTONDOWN:
        // a press outside the list closes it (the list gets it first)
        if (!c.contains(point_x(m.lparam), point_y(m.lparam))) combo_close(p->combo);
        return 0;
    case WM_LBUTTONUP: {
        int x = point_x(m.lparam), y = point_y(m.lparam);
        if (c.contains(x, y)) pick(p->combo, row_at(y));
        return 0;
    }
    case WM_KEYDOWN: {
        if (!d) return 0;
        int n = static_cast<int>(d->items.size());
        if (m.wparam == VK_ESCAPE) combo_close(p->combo);
        else if (m.wparam == VK_RETURN) pick(p->combo, p->hot >= 0 ? p->hot : d->selected);
        else if (m.wparam == VK_DOWN || m.wparam == VK_UP) {
            // The keys move on from the highlighted row, or from the selection if there is none,
            // and stop at both ends. The choice itself is made only by Return.
            int cur = p->hot >= 0 ? p->hot : d->selected;
            cur = std::clamp(cur + (m.wparam == VK_DOWN ? 1 : -1), 0, std::max(0, n - 1));
            p->hot = cur;
            // The view moves just far enough to show the row: with 8 rows and first = 0, reaching
            // item 8 sets first to 1.
            if (cur < p->first) p->first = cur;
            if (cur >= p->first + p->rows) p->first = cur - p->rows + 1;
            invalidate(h);
        }
        return 0;
    }
    case WM_CANCELMODE:
        combo_close(p->combo);
        return 0;
    default:
        return def_window_proc(h, m);
    }
}

intptr_t combo_proc(Hwnd h, Message& m) {
    if (own_data<ComboData>(h, m)) {
        if (m.msg == WM_NCDESTROY) return 0;
        return 0;
    }
    ComboData* d = static_cast<ComboData*>(get_user_data(h));
    if (!d) return def_window_proc(h, m);
    const Rect c = get_client_rect(h);
    switch (m.msg) {
    // The popup is not a child of the combo, so it is closed here, while ComboData still exists;
    // that is freed on WM_NCDESTROY.
    case WM_DESTROY:
        combo_close(h);
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        if (!m.canvas) return 0;
        Canvas& cv = *m.canvas;
        const bool on = is_window_enabled(h);
        cv.fill_rect(c, d->hot && on ? rgb(250, 250, 249) : kWhite);
        cv.frame_rect(c, (d->focused || d->popup) && on ? kAccent : kLine);
        const int aw = ui_scale(24);
        if (d->selected >= 0 && d->selected < static_cast<int>(d->items.size()))
            cv.draw_text(d->items[d->selected], Rect{c.left + ui_scale(8), c.top, c.right - aw, c.bottom},
                         ui_create_font(10, false), on ? kText : kGrey,
                         DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
        // the drop-down arrow
        const int cx = c.right - aw / 2, cy = (c.top + c.bottom) / 2, s = ui_scale(4);
        // With s = 4 the triangle runs from cx - 4 to cx + 5 and from cy - 2 to cy + 3. The added
        // 1 is there because polygon points lie on pixel edges.
        cv.fill_polygon({{cx - s, cy - s / 2}, {cx + s + 1, cy - s / 2}, {cx, cy + s / 2 + 1}}, on ? rgb(95, 94, 90) : kGrey);
        return 0;
    }
    case WM_MOUSEMOVE:
        if (!d->hot) {
            d->hot = true;
            invalidate(h);
        }
        track_mouse_leave(h);
        return 0;
    case WM_MOUSELEAVE:
        d->hot = false;
        invalidate(h);
        return 0;
    case WM_LBUTTONDOWN:
        if (!(get_focus() == h)) set_focus(h);
        if (d->popup) combo_close(h);
        else combo_open(h);
        return 0;
    case WM_KEYDOWN: {
        int n = static_cast<int>(d->items.size());
        // Alt with Down opens the list, while a plain arrow changes the selection in place. From
        // -1 either arrow lands on item 0. At the ends next equals the selection, so the parent is
        // not notified.
        if (m.wparam == VK_SPACE || (m.wparam == VK_DOWN && (m.lparam & KMOD_ALT_ON))) combo_open(h);
        else if ((m.wparam == VK_DOWN || m.wparam == VK_UP) && n > 0) {
            int next = std::clamp(d->selected + (m.wparam == VK_DOWN ? 1 : -1), 0, n - 1);
            if (next != d->selected) {
                d->selected = next;
                invalidate(h);
                notify_parent(h, CBN_SELCHANGE);
            }
        }
        return 0;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        d->focused = m.msg == WM_SETFOCUS;
        invalidate(h);
        return 0;
    default:
        return def_window_proc(h, m);
    }
}

void ensure_classes() {
    // The label class is registered first and stands for the other four, so a new class belongs
    // below this test with them.
    if (class_registered(kLabelClass)) return;
    register_class(kLabelClass, label_proc);
    register_class(kButtonClass, button_proc, CursorKind::Hand);
    register_class(kProgressClass, progress_proc);
    register_class(kComboClass, combo_proc, CursorKind::Hand);
    register_class(kComboPopupClass, popup_proc);
}

Hwnd make(const char* cls, Hwnd parent, int id, const Rect& r, uint32_t extra = 0) {
    ensure_classes();
    Hwnd h = create_window(cls, "", WS_CHILD | WS_VISIBLE | extra, r.left, r.top, r.width(), r.height(), parent);
    // The id is set only after creation, so messages handled while the window is being created
    // cannot rely on it.
    if (h) set_control_id(h, id);
    return h;
}

}  // namespace

Hwnd create_label(Hwnd parent, int id, const Rect& r, const std::string& text, const LabelStyle& st) {
    Hwnd h = make(kLabelClass, parent, id, r);
    if (auto* d = data_of<LabelData>(h, kLabelClass)) {
        d->text = text;
        d->style = st;
    }
    return h;
}

void label_set_text(Hwnd label, const std::string& text) {
    if (auto* d = data_of<LabelData>(label, kLabelClass)) {
        d->text = text;
        invalidate(label);
    }
}

void label_set_style(Hwnd label, const LabelStyle& st) {
    if (auto* d = data_of<LabelData>(label, kLabelClass)) {
        d->style = st;
        invalidate(label);
    }
}

LabelStyle label_get_style(Hwnd label) {
    if (auto* d = data_of<LabelData>(label, kLabelClass)) return d->style;
    return {};
}

Hwnd create_button(Hwnd parent, int id, const Rect& r, const std::string& text, bool primary) {
    Hwnd h = make(kButtonClass, parent, id, r, WS_TABSTOP);
    if (auto* d = data_of<ButtonData>(h, kButtonClass)) {
        d->text = text;
        d->primary = primary;
    }
    return h;
}

Hwnd create_progress(Hwnd parent, int id, const Rect& r) { return make(kProgressClass, parent, id, r); }

void progress_set(Hwnd bar, int percent) {
    if (auto* d = data_of<ProgressData>(bar, kProgressClass)) {
        int p = std::clamp(percent, 0, 100);
        // An unchanged value skips the repaint, so frequent updates with the same percentage cost
        // little.
        if (p != d->percent) {
            d->percent = p;
            invalidate(bar);
        }
    }
}

int progress_get(Hwnd bar) {
    auto* d = data_of<ProgressData>(bar, kProgressClass);
    return d ? d->percent : 0;
}

void progress_set_colors(Hwnd bar, Color bar_color, Color track_color) {
    if (auto* d = data_of<ProgressData>(bar, kProgressClass)) {
        d->bar = bar_color;
        d->track = track_color;
        invalidate(bar);
    }
}

Hwnd create_combo(Hwnd parent, int id, const Rect& r, const std::vector<std::string>& items) {
    Hwnd h = make(kComboClass, parent, id, r, WS_TABSTOP);
    if (auto* d = combo_data(h)) {
        d->items = items;
        // The first item starts out selected, and the parent gets no CBN_SELCHANGE for it.
        d->selected = items.empty() ? -1 : 0;
    }
    return h;
}

void combo_set_items(Hwnd combo, const std::vector<std::string>& items) {
    if (auto* d = combo_data(combo)) {
        // An open list refers to the old items by index, so it is closed before they are replaced.
        // The parent hears of the closing but not of the selection being reset.
        combo_close(combo);
        d->items = items;
        d->selected = items.empty() ? -1 : 0;
        invalidate(combo);
    }
}

int combo_get_selection(Hwnd combo) {
    auto* d = combo_data(combo);
    return d ? d->selected : -1;
}

// An index out of range clears the selection. No CBN_SELCHANGE is sent, so a parent can call this
// from its handler for that message without looping.
void combo_set_selection(Hwnd combo, int index) {
    if (auto* d = combo_data(combo)) {
        d->selected = (index >= 0 && index < static_cast<int>(d->items.size())) ? index : -1;
        invalidate(combo);
    }
}

bool combo_is_open(Hwnd combo) {
    auto* d = combo_data(combo);
    return d && is_window(d->popup);
}

Hwnd combo_popup(Hwnd combo) {
    auto* d = combo_data(combo);
    return (d && is_window(d->popup)) ? d->popup : Hwnd{};
}

void combo_open(Hwnd combo) {
    ComboData* d = combo_data(combo);
    if (!d || is_window(d->popup) || d->items.empty() || !is_window_enabled(combo)) return;
    const Rect wr = get_window_rect(combo);
    const int n = static_cast<int>(d->items.size());
    const int rows = std::min(n, kMaxRows);
    // The 2 is for the frame lines at top and bottom: 8 rows of 26 pixels make 210.
    const int h = rows * row_height() + 2;
    const Rect work = work_area_near(wr);
    // below the box, or above it when the screen ends first
    int y = wr.bottom;
    // With a box from 900 to 930, a work area from 0 to 1000 and h = 210, the list would end at
    // 1140, so it goes up to 690. If it fits on neither side it stays below.
    if (y + h > work.bottom && wr.top - h >= work.top) y = wr.top - h;
    Hwnd owner = get_top_level(combo);
    Hwnd pop = create_window(kComboPopupClass, "", WS_POPUP | WS_EX_TOPMOST | WS_VISIBLE, wr.left, y,
                             wr.width(), h, owner);
    if (!pop) return;
    // Fetched again because creating a window runs message handlers, which may have destroyed the
    // combo. With either side missing the two cannot be linked, so the popup is dropped.
    d = combo_data(combo);
    auto* p = static_cast<PopupData*>(get_user_data(pop));
    if (!d || !p) {
        destroy_window(pop);
        return;
    }
    p->combo = combo;
    p->rows = rows;
    p->hot = d->selected;
    // Puts the selection on the last visible row unless it is near the start: 20 items, 8 rows and
    // selection 10 give first = 3. A selection of -1 gives 0.
    p->first = std::clamp(d->selected - rows + 1, 0, std::max(0, n - rows));
    d->popup = pop;
    // Set only once both handles are stored, because popup_proc needs the combo's handle to act on
    // input.
    set_popup_router(pop);
    invalidate(combo);
    notify_parent(combo, CBN_DROPDOWN);
}

void combo_close(Hwnd combo) {
    ComboData* d = combo_data(combo);
    if (!d || !is_window(d->popup)) return;
    Hwnd pop = d->popup;
    // Cleared before the popup is destroyed, so that a nested call finds no list and returns
    // instead of destroying and notifying twice.
    d->popup = Hwnd{};
    // The router is reset only if it is still this popup, so one that has since taken its place is
    // left alone.
    if (popup_router() == pop) set_popup_router(Hwnd{});
    destroy_window(pop);
    invalidate(combo);
    notify_parent(combo, CBN_CLOSEUP);
}

}  // namespace lq
