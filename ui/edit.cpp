#include "ui/edit.h"
#include "core/text/utf8.h"

#include "ui/ui_primitives.h"

#include <algorithm>
#include <memory>

namespace lq {

namespace {

constexpr uintptr_t kBlinkTimer = 0x4C45;  // "LE"
constexpr int kBlinkMs = 530;

struct EditState {
    EditStyle style;
    std::u32string text;
    size_t anchor = 0, caret = 0;
    int scroll = 0;
    bool focused = false;
    bool caret_on = false;
    bool dragging = false;
    std::u32string composition;
    std::u32string undo_text;
    size_t undo_caret = 0;
    bool has_undo = false;
    EditCharFilter filter = nullptr;
    EditKeyHook key_hook = nullptr;
};

EditState* st(Hwnd h) {
    if (window_class(h) != kEditClass) return nullptr;
    return static_cast<EditState*>(get_user_data(h));
}

std::string utf8_of(const std::u32string& s) {
    std::string out;
    for (char32_t cp : s) {
        append_utf8(out, cp);
    }
    return out;
}

// Malformed bytes become U+FFFD so that every text can be shown and edited.
std::u32string u32_of(const std::string& s) {
    std::u32string out;
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        char32_t cp;
        int n;
        if (c < 0x80) { cp = c; n = 1; }
        else if ((c >> 5) == 6) { cp = c & 0x1f; n = 2; }
        else if ((c >> 4) == 14) { cp = c & 0x0f; n = 3; }
        else if ((c >> 3) == 30) { cp = c & 0x07; n = 4; }
        else { out += U'\uFFFD'; ++i; continue; }
        bool ok = i + n <= s.size();
        for (int k = 1; ok && k < n; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc >> 6) != 2) ok = false;
            else cp = (cp << 6) | (cc & 0x3f);
        }
        if (!ok) { out += U'\uFFFD'; ++i; continue; }
        out += cp;
        i += n;
    }
    return out;
}

Font font_of(const EditState& s) { return s.style.font ? s.style.font : ui_create_font(10, false); }

// One scratch surface for measuring outside painting.
Canvas& measure_canvas() {
    static Surface* s = new Surface(1, 1);
    return s->canvas();
}

std::vector<int> boundaries_of(const EditState& s, const std::u32string& t) {
    return measure_canvas().boundaries(utf8_of(t), font_of(s));
}

Rect inner_rect(Hwnd h, const EditState& s) {
    Rect c = get_client_rect(h);
    int b = s.style.has_border ? 1 : 0;
    return Rect{c.left + b + s.style.margin, c.top + b, c.right - b - s.style.margin, c.bottom - b};
}

void scroll_to_caret(Hwnd h, EditState& s) {
    std::vector<int> xs = boundaries_of(s, s.text);
    const int w = std::max(1, inner_rect(h, s).width());
    int cx = xs[std::min(s.caret, xs.size() - 1)];
    if (cx - s.scroll > w - 1) s.scroll = cx - (w - 1);
    if (cx < s.scroll) s.scroll = cx;
    // no empty space at the right while text is hidden at the left
    int total = xs.back();
    if (total - s.scroll < w - 1) s.scroll = std::max(0, total - (w - 1));
    if (s.scroll < 0) s.scroll = 0;
}

void update_ime_rect(Hwnd h, EditState& s) {
    if (!s.focused) return;
    std::vector<int> xs = boundaries_of(s, s.text);
    Rect in = inner_rect(h, s);
    int x = in.left + xs[std::min(s.caret, xs.size() - 1)] - s.scroll;
    start_text_input(h, Rect{x, in.top, x + 1, in.bottom});
}

void restart_blink(Hwnd h, EditState& s) {
    if (!s.focused) return;
    s.caret_on = true;
    set_timer(h, kBlinkTimer, kBlinkMs);
}

void after_move(Hwnd h, EditState& s) {
    scroll_to_caret(h, s);
    restart_blink(h, s);
    update_ime_rect(h, s);
    invalidate(h);
}

size_t sel_start(const EditState& s) { return std::min(s.anchor, s.caret); }
size_t sel_end(const EditState& s) { return std::max(s.anchor, s.caret); }

void remember_undo(EditState& s) {
    s.undo_text = s.text;
    s.undo_caret = s.caret;
    s.has_undo = true;
}

// Replaces the selection with ins (already filtered); false when nothing changed.
bool replace_selection(EditState& s, std::u32string ins) {
    const size_t a = sel_start(s), b = sel_end(s);
    const size_t room = s.style.max_chars > 0
                            ? static_cast<size_t>(s.style.max_chars) - std::min<size_t>(s.text.size() - (b - a), s.style.max_chars)
                            : ins.size();
    if (ins.size() > room) ins.resize(room);
    if (ins.empty() && a == b) return false;
    remember_undo(s);
    s.text.replace(a, b - a, ins);
    s.caret = s.anchor = a + ins.size();
    return true;
}

std::u32string filtered(Hwnd h, const EditState& s, const std::u32string& in, bool pasted) {
    std::u32string out;
    for (char32_t c : in) {
        if (c == U'\r' || c == U'\n') continue;  // one line: line ends are dropped
        if (c < 32 || c == 0x7f) continue;
        if (s.filter && (!pasted || s.style.filter_paste) && !s.filter(h, c)) continue;
        out += c;
    }
    return out;
}

size_t index_at_x(Hwnd h, EditState& s, int x) {
    std::vector<int> xs = boundaries_of(s, s.text);
    int tx = x - inner_rect(h, s).left + s.scroll;
    size_t best = 0;
    for (size_t i = 0; i < xs.size(); ++i) {
        if (i + 1 < xs.size() && tx >= (xs[i] + xs[i + 1]) / 2) best = i + 1;
    }
    return std::min(best, s.text.size());
}

void changed(Hwnd h, EditState& s) {
    after_move(h, s);
    notify_parent(h, EN_CHANGE);
}

void paint(Hwnd h, EditState& s, Canvas& cv) {
    const Rect c = get_client_rect(h);
    cv.fill_rect(c, s.style.background);
    if (s.style.has_border) cv.frame_rect(c, s.focused ? s.style.border_focus : s.style.border);
    const Rect in = inner_rect(h, s);
    const Font f = font_of(s);
    cv.push_clip(in);
    if (s.text.empty() && s.composition.empty() && !s.focused && !s.style.cue.empty()) {
        cv.draw_text(s.style.cue, in, f, s.style.cue_text, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
        cv.pop_clip();
        return;
    }
    // A read-only box without the focus shows a text too long for it cut in
    // the middle, so that its end (a coordinate system's code) stays in
    // sight; with the focus it scrolls as any edit.
    if (s.style.read_only && !s.focused && cv.measure_text(utf8_of(s.text), f).x > in.width()) {
        cv.draw_text(utf8_of(s.text), in, f, s.style.text, DT_SINGLELINE | DT_VCENTER | DT_MIDDLE_ELLIPSIS);
        cv.pop_clip();
        return;
    }
    // the composition is shown inside the text at the caret
    std::u32string shown = s.text;
    shown.insert(std::min(s.caret, shown.size()), s.composition);
    const std::string shown8 = utf8_of(shown);
    std::vector<int> xs = cv.boundaries(shown8, f);
    const int lh = cv.line_height(f);
    const int ty = in.top + (in.height() - lh) / 2;
    const int x0 = in.left - s.scroll;
    cv.draw_text(shown8, Rect{x0, ty, x0 + xs.back() + 2, ty + lh}, f, s.style.text, DT_SINGLELINE | DT_NOCLIP);
    if (s.composition.empty() && sel_start(s) != sel_end(s)) {
        const int sx = x0 + xs[sel_start(s)], ex = x0 + xs[sel_end(s)];
        const Rect sel{sx, ty, ex, ty + lh};
        cv.fill_rect(sel, s.focused ? s.style.selection : rgb(200, 198, 194));
        cv.push_clip(sel);
        cv.draw_text(shown8, Rect{x0, ty, x0 + xs.back() + 2, ty + lh}, f,
                     s.focused ? s.style.selection_text : s.style.text, DT_SINGLELINE | DT_NOCLIP);
        cv.pop_clip();
    }
    if (!s.composition.empty()) {
        const int ux0 = x0 + xs[s.caret], ux1 = x0 + xs[s.caret + s.composition.size()];
        cv.fill_rect(Rect{ux0, ty + lh - 1, ux1, ty + lh}, s.style.text);
    }
    if (s.focused && s.caret_on && !s.style.read_only) {
        const int cx = x0 + xs[std::min(s.caret + s.composition.size(), xs.size() - 1)];
        cv.fill_rect(Rect{cx, ty, cx + 1, ty + lh}, s.style.text);
    }
    cv.pop_clip();
}

bool is_word_key(uintptr_t vk, intptr_t mods, char k) {
    return vk == static_cast<uintptr_t>(k) && (mods & KMOD_CTRL_ON);
}

intptr_t edit_proc(Hwnd h, Message& m) {
    EditState* s = static_cast<EditState*>(get_user_data(h));
    if (!s) {
        if (m.msg == WM_CREATE) {
            auto* ns = new EditState();
            if (m.lparam) ns->style = *reinterpret_cast<const EditStyle*>(m.lparam);
            set_user_data(h, ns);
            return 0;
        }
        return def_window_proc(h, m);
    }
    switch (m.msg) {
    case WM_NCDESTROY:
        set_user_data(h, nullptr);
        delete s;
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT:
        if (m.canvas) paint(h, *s, *m.canvas);
        return 0;
    case WM_SIZE:
        scroll_to_caret(h, *s);
        return 0;
    case WM_SETFOCUS:
        s->focused = true;
        restart_blink(h, *s);
        update_ime_rect(h, *s);
        invalidate(h);
        notify_parent(h, EN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        s->focused = false;
        s->caret_on = false;
        s->composition.clear();
        kill_timer(h, kBlinkTimer);
        stop_text_input(h);
        invalidate(h);
        notify_parent(h, EN_KILLFOCUS);
        return 0;
    case WM_TIMER:
        if (m.wparam == kBlinkTimer) {
            s->caret_on = !s->caret_on;
            invalidate(h);
        }
        return 0;
    case WM_LBUTTONDOWN: {
        if (!(get_focus() == h)) set_focus(h);
        s = static_cast<EditState*>(get_user_data(h));
        if (!s) return 0;
        size_t i = index_at_x(h, *s, point_x(m.lparam));
        s->caret = i;
        if (!(m.wparam & MK_SHIFT)) s->anchor = i;
        s->dragging = true;
        set_capture(h);
        after_move(h, *s);
        return 0;
    }
    case WM_MOUSEMOVE:
        if (s->dragging) {
            s->caret = index_at_x(h, *s, point_x(m.lparam));
            after_move(h, *s);
        }
        return 0;
    case WM_LBUTTONUP:
        if (s->dragging) {
            s->dragging = false;
            release_capture();
        }
        return 0;
    case WM_CAPTURECHANGED:
        s->dragging = false;
        return 0;
    case WM_LBUTTONDBLCLK:
        s->anchor = 0;
        s->caret = s->text.size();
        after_move(h, *s);
        return 0;
    case WM_KEYDOWN: {
        const uintptr_t vk = m.wparam;
        const intptr_t mods = m.lparam;
        const bool shift = mods & KMOD_SHIFT_ON;
        if ((vk == VK_RETURN || vk == VK_TAB || vk == VK_ESCAPE) && s->key_hook &&
            s->key_hook(h, vk, mods)) {
            return 0;  // its character (13, 9 or 27) is ignored below anyway
        }
        s = static_cast<EditState*>(get_user_data(h));
        if (!s) return 0;
        auto move_to = [&](size_t pos) {
            s->caret = std::min(pos, s->text.size());
            if (!shift) s->anchor = s->caret;
            after_move(h, *s);
        };
        if (vk == VK_LEFT) {
            if (!shift && sel_start(*s) != sel_end(*s)) move_to(sel_start(*s));
            else move_to(s->caret > 0 ? s->caret - 1 : 0);
        } else if (vk == VK_RIGHT) {
            if (!shift && sel_start(*s) != sel_end(*s)) move_to(sel_end(*s));
            else move_to(s->caret + 1);
        } else if (vk == VK_HOME) {
            move_to(0);
        } else if (vk == VK_END) {
            move_to(s->text.size());
        } else if (vk == VK_DELETE) {
            if (s->style.read_only) return 0;
            if (sel_start(*s) == sel_end(*s) && s->caret < s->text.size()) s->anchor = s->caret + 1;
            if (replace_selection(*s, U"")) changed(h, *s);
        } else if (is_word_key(vk, mods, 'A')) {
            s->anchor = 0;
            s->caret = s->text.size();
            after_move(h, *s);
        } else if (is_word_key(vk, mods, 'C') || is_word_key(vk, mods, 'X')) {
            if (sel_start(*s) == sel_end(*s)) return 0;
            set_clipboard_text(utf8_of(s->text.substr(sel_start(*s), sel_end(*s) - sel_start(*s))));
            if (vk == 'X' && !s->style.read_only && replace_selection(*s, U"")) changed(h, *s);
        } else if (is_word_key(vk, mods, 'V')) {
            if (s->style.read_only) return 0;
            std::u32string ins = filtered(h, *s, u32_of(get_clipboard_text()), true);
            if (replace_selection(*s, ins)) changed(h, *s);
        } else if (is_word_key(vk, mods, 'Z')) {
            if (s->style.read_only || !s->has_undo) return 0;
            std::swap(s->text, s->undo_text);
            size_t c = s->undo_caret;
            s->undo_caret = s->caret;
            s->caret = s->anchor = std::min(c, s->text.size());
            changed(h, *s);
        }
        return 0;
    }
    case WM_CHAR: {
        const uint32_t ch = static_cast<uint32_t>(m.wparam);
        if (s->style.read_only) return 0;
        if (ch == 8) {
            if (sel_start(*s) == sel_end(*s) && s->caret > 0) s->anchor = s->caret - 1;
            if (replace_selection(*s, U"")) changed(h, *s);
            return 0;
        }
        if (ch < 32 || ch == 0x7f) return 0;
        std::u32string ins = filtered(h, *s, std::u32string(1, static_cast<char32_t>(ch)), false);
        if (!ins.empty() && replace_selection(*s, ins)) changed(h, *s);
        return 0;
    }
    case WM_IME_COMPOSITION: {
        auto* p = dynamic_cast<TextPayload*>(m.payload.get());
        s->composition = (p && !s->style.read_only) ? filtered(h, *s, u32_of(p->text), false) : U"";
        invalidate(h);
        return 0;
    }
    default:
        return def_window_proc(h, m);
    }
}

void ensure_class() {
    if (!class_registered(kEditClass)) register_class(kEditClass, edit_proc, CursorKind::IBeam);
}

}  // namespace

Hwnd create_edit(Hwnd parent, int id, const Rect& r, const EditStyle& style) {
    ensure_class();
    Hwnd e = create_window(kEditClass, "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, r.left, r.top, r.width(),
                           r.height(), parent, const_cast<EditStyle*>(&style));
    if (e) set_control_id(e, id);
    return e;
}

void edit_set_text(Hwnd e, const std::string& utf8) {
    EditState* s = st(e);
    if (!s) return;
    s->text = u32_of(utf8);
    if (s->style.max_chars > 0 && s->text.size() > static_cast<size_t>(s->style.max_chars))
        s->text.resize(static_cast<size_t>(s->style.max_chars));
    s->caret = s->anchor = 0;
    s->has_undo = false;
    s->scroll = 0;
    after_move(e, *s);
}

std::string edit_get_text(Hwnd e) {
    EditState* s = st(e);
    return s ? utf8_of(s->text) : std::string();
}

size_t edit_length(Hwnd e) {
    EditState* s = st(e);
    return s ? s->text.size() : 0;
}

void edit_set_selection(Hwnd e, size_t anchor, size_t caret) {
    EditState* s = st(e);
    if (!s) return;
    s->anchor = std::min(anchor, s->text.size());
    s->caret = std::min(caret, s->text.size());
    after_move(e, *s);
}

void edit_get_selection(Hwnd e, size_t* start, size_t* end) {
    EditState* s = st(e);
    if (start) *start = s ? sel_start(*s) : 0;
    if (end) *end = s ? sel_end(*s) : 0;
}

void edit_select_all(Hwnd e) {
    EditState* s = st(e);
    if (s) edit_set_selection(e, 0, s->text.size());
}

void edit_set_caret(Hwnd e, size_t pos) { edit_set_selection(e, pos, pos); }

size_t edit_caret(Hwnd e) {
    EditState* s = st(e);
    return s ? s->caret : 0;
}

void edit_replace_selection(Hwnd e, const std::string& utf8) {
    EditState* s = st(e);
    if (!s) return;
    std::u32string ins;
    for (char32_t c : u32_of(utf8))
        if (c != U'\r' && c != U'\n') ins += c;
    if (replace_selection(*s, ins)) changed(e, *s);
}

void edit_set_filter(Hwnd e, EditCharFilter f) {
    if (EditState* s = st(e)) s->filter = f;
}
void edit_set_key_hook(Hwnd e, EditKeyHook f) {
    if (EditState* s = st(e)) s->key_hook = f;
}
void edit_set_read_only(Hwnd e, bool ro) {
    if (EditState* s = st(e)) {
        s->style.read_only = ro;
        invalidate(e);
    }
}
void edit_set_style(Hwnd e, const EditStyle& style) {
    if (EditState* s = st(e)) {
        s->style = style;
        after_move(e, *s);
    }
}
std::string edit_composition(Hwnd e) {
    EditState* s = st(e);
    return s ? utf8_of(s->composition) : std::string();
}
int edit_scroll_x(Hwnd e) {
    EditState* s = st(e);
    return s ? s->scroll : 0;
}

bool number_key_filter(Hwnd edit, uint32_t ch) {
    if (ch < 32) return true;
    if (ch >= '0' && ch <= '9') return true;
    size_t a = 0, b = 0;
    edit_get_selection(edit, &a, &b);
    std::string t = edit_get_text(edit);
    // the text as it would be without the selection
    std::u32string u = u32_of(t);
    u.erase(a, b - a);
    if (ch == '.') return u.find(U'.') == std::u32string::npos;
    if (ch == '-') return a == 0 && u.find(U'-') == std::u32string::npos;
    return false;
}

}  // namespace lq
