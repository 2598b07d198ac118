/*
 * Opens small modal windows, pumps messages in run_modal_loop until the window no longer exists,
 * and returns the answer. The answer lives outside the window: message dialogs write into the
 * caller's MsgDlgRequest, reached through the window's user data, and the input box into a single
 * static InputBoxState. Every way of accepting therefore reads the edit text and stores the result
 * first and destroys the window last, which is also what ends the loop. The owner is disabled only
 * once the dialog window exists and is enabled again after the loop. Painting, hover and clicks of
 * the message dialog share message_dialog_button_rects, so what is drawn is what reacts.
 */
#include "ui/message_dialogs.h"

#include "ui/canvas.h"
#include "ui/desktop.h"
#include "ui/edit.h"
#include "ui/ui_primitives.h"
#include "ui/widgets.h"

#include <algorithm>

namespace lq {

namespace {

int S(int n) { return ui_scale(n); }
constexpr Color kText = rgb(44, 44, 42);
constexpr Color kBody = rgb(95, 94, 90);
constexpr Color kAccent = rgb(0, 120, 212);
constexpr Color kWhite = rgb(255, 255, 255);
// Serves both as the limit given to the edit field and as the cut made when its text is read back.
constexpr int kMaxFieldChars = 511;

// Goes back to null at WM_DESTROY and when the loop is broken off, which is why the handlers test
// it before use.
MsgDlgRequest* req_of(Hwnd h) { return static_cast<MsgDlgRequest*>(get_user_data(h)); }

// primary is about looks, not position: with default_secondary set, the secondary button is the
// one drawn with true.
void draw_dialog_button(Canvas& cv, const Rect& r, const std::string& caption, bool primary, bool hovered,
                        const Font& f) {
    if (primary) cv.fill_rect(r, hovered ? rgb(0, 90, 158) : kAccent);
    else cv.fill_rect(r, hovered ? rgb(230, 241, 251) : kWhite);
    cv.frame_rect(r, primary ? kAccent : rgb(211, 209, 199));
    cv.draw_text(caption, r, f, primary ? kWhite : kText, DT_SINGLELINE | DT_CENTER | DT_VCENTER | DT_NOPREFIX);
}

// Has to run before finish, as the field is gone once the dialog is destroyed. Without a field it
// does nothing, and on a refusal it is not called, so the caller's string then keeps its old
// value.
void collect_dialog_text(MsgDlgRequest& r) {
    if (!r.text_result || !is_window(r.text_field)) return;
    std::string t = edit_get_text(r.text_field);
    // at most 511 characters, cut at a character boundary
    size_t chars = 0, i = 0;
    while (i < t.size() && chars < kMaxFieldChars) {
        unsigned char c = static_cast<unsigned char>(t[i]);
        // The lead byte tells the UTF-8 length: 0xE4, which starts "中", gives 14 when shifted by 4
        // and so counts 3 bytes. The min below keeps a sequence cut short at the end from running
        // past the text.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
        i = std::min(t.size(), i + n);
        ++chars;
    }
    *r.text_result = t.substr(0, i);
}

// The result is stored first because destroying the window ends the modal loop and clears the user
// data. The request itself belongs to the caller and outlives the window.
void finish(Hwnd h, MsgDlgRequest* r, bool result) {
    if (r) r->result = result;
    destroy_window(h);
}

// Returns the codes used by MsgDlgRequest::hovered. Rectangles exist for all three buttons, so
// those not shown have to be ruled out here, or an empty spot would react.
int hovered_at(Hwnd h, const MsgDlgRequest& r, int x, int y) {
    DialogButtonRects b = message_dialog_button_rects(get_client_rect(h));
    if (b.primary.contains(x, y)) return 0;
    if (r.has_secondary && b.secondary.contains(x, y)) return 1;
    if (!r.third_caption.empty() && b.third.contains(x, y)) return 2;
    return -1;
}

// Enter takes the button drawn as the default.
bool default_answer(const MsgDlgRequest& r) {
    // An open text field outranks default_secondary: Enter after typing confirms.
    if (r.text_result && is_window(r.text_field)) return true;
    return !(r.has_secondary && r.default_secondary);
}

void keydown(Hwnd h, MsgDlgRequest* r, uintptr_t vk) {
    if (!r) return;
    if (vk == VK_ESCAPE) {
        // Escape refuses a question, but on a one-button notice it counts as the single button and
        // gives true.
        finish(h, r, !r->has_secondary);
    } else if (vk == VK_RETURN) {
        collect_dialog_text(*r);
        finish(h, r, default_answer(*r));
    }
}

// With the focus in the text field, Enter and Escape arrive here and are passed on to the dialog's
// own key handling. Other keys return false and stay with the edit.
bool field_key_hook(Hwnd edit, uintptr_t vk, intptr_t) {
    if (vk != VK_RETURN && vk != VK_ESCAPE) return false;
    // Fetched beforehand, since keydown may destroy the dialog and this edit with it; no handle
    // may be used after that call.
    const Hwnd dlg = get_parent(edit);
    keydown(dlg, req_of(dlg), vk);
    return true;
}

intptr_t message_dialog_proc(Hwnd h, Message& m) {
    MsgDlgRequest* r = req_of(h);
    switch (m.msg) {
    case WM_CREATE:
        // lparam carries the request pointer that run_message_dialog gave to create_window.
        set_user_data(h, reinterpret_cast<void*>(m.lparam));
        return 0;
    case WM_ERASEBKGND:
        // Nothing to erase, as WM_PAINT fills the whole client area; this avoids flicker.
        return 1;
    case WM_PAINT: {
        if (!r || !m.canvas) return 0;
        Canvas& cv = *m.canvas;
        const Rect c = get_client_rect(h);
        const int W = c.width();
        cv.fill_rect(c, kWhite);
        cv.frame_rect(c, rgb(211, 209, 199));
        const Font ft = ui_create_font(10, true), fb = ui_create_font(9, false);
        cv.draw_text(r->title, Rect{S(18), S(14), W - S(18), S(14) + S(24)}, ft, kText,
                     DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
        cv.fill_rect(Rect{S(18), S(44), W - S(18), S(44) + 1}, rgb(225, 223, 219));
        cv.draw_text(r->message, Rect{S(18), S(56), W - S(18), S(56) + S(24)}, fb, kBody,
                     DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
        // Everything below the paragraph moves down by the same amount that the paragraph and the
        // window grew.
        const int x = r->paragraph_extra;
        // Without a message the paragraph starts on the message's line. Unscaled, it runs from 56,
        // or from 80 below a message, to 122 plus the extra; that is the room of 66 or 42 which
        // run_message_dialog reckons with.
        if (!r->detail.empty())
            cv.draw_text(r->detail, Rect{S(18), S(56) + (r->message.empty() ? 0 : S(24)), W - S(18), S(56) + S(66) + x},
                         fb, kBody, DT_WORDBREAK | DT_NOPREFIX);
        if (!r->link_text.empty())
            cv.draw_text(r->link_text, Rect{S(18), S(56) + S(70) + x, W - S(18), S(56) + S(94) + x}, fb, kAccent,
                         DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
        if (!r->note.empty())
            cv.draw_text(r->note, Rect{S(18), S(56) + S(96) + x, W - S(18), S(56) + S(120) + x}, fb, kBody,
                         DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
        DialogButtonRects b = message_dialog_button_rects(c);
        // Picks the accent button by the same flags as default_answer, so a dialog without a text
        // field highlights the button that Enter takes.
        const bool no_default = r->has_secondary && r->default_secondary;
        draw_dialog_button(cv, b.primary, r->primary_caption, !no_default, r->hovered == 0, fb);
        if (r->has_secondary)
            draw_dialog_button(cv, b.secondary, r->secondary_caption, no_default, r->hovered == 1, fb);
        if (!r->third_caption.empty()) draw_dialog_button(cv, b.third, r->third_caption, false, r->hovered == 2, fb);
        return 0;
    }
    case WM_MOUSEMOVE: {
        if (!r) return 0;
        int hv = hovered_at(h, *r, point_x(m.lparam), point_y(m.lparam));
        // Moves within one button change nothing, so repainting is limited to real changes.
        if (hv != r->hovered) {
            r->hovered = hv;
            invalidate(h);
        }
        // Asks for WM_MOUSELEAVE; without it a button would keep its hover colour after the
        // pointer has left the dialog.
        track_mouse_leave(h);
        return 0;
    }
    case WM_MOUSELEAVE:
        if (r && r->hovered != -1) {
            r->hovered = -1;
            invalidate(h);
        }
        return 0;
    case WM_LBUTTONDOWN: {
        if (!r) return 0;
        switch (hovered_at(h, *r, point_x(m.lparam), point_y(m.lparam))) {
        case 0:
            collect_dialog_text(*r);
            finish(h, r, true);
            break;
        case 1:
            finish(h, r, false);
            break;
        case 2:
            // The third button opens its target and leaves the dialog up, so the question still
            // has to be answered.
            if (!r->link_target.empty()) open_with_desktop(r->link_target);
            break;
        default:
            break;
        }
        return 0;
    }
    case WM_KEYDOWN:
        keydown(h, r, m.wparam);
        return 0;
    case WM_COMMAND: {
        // The low 16 bits hold the id, the high ones the notification code. Only code 0 passes,
        // which keeps other notifications from being taken for an answer.
        const int id = static_cast<int>(m.wparam & 0xffff);
        const int code = static_cast<int>(m.wparam >> 16);
        if (code != 0 || !r) return 0;
        if (id == IDOK) {
            collect_dialog_text(*r);
            // Follows the default like Enter does, so IDOK answers false when the secondary button
            // is the default.
            finish(h, r, default_answer(*r));
        } else if (id == IDCANCEL) {
            finish(h, r, false);
        }
        return 0;
    }
    case WM_CLOSE:
        finish(h, r, false);
        return 0;
    case WM_DESTROY:
        set_user_data(h, nullptr);
        return 0;
    default:
        return def_window_proc(h, m);
    }
}

// The owner may have been destroyed while the loop ran, so its handle is checked again.
void reactivate(Hwnd owner) {
    if (!owner || !is_window(owner)) return;
    enable_window(owner, true);
    set_foreground_window(get_top_level(owner));
}

}  // namespace

Hwnd root_window_of(Hwnd h) {
    if (!h || !is_window(h)) return Hwnd{};
    Hwnd top = get_top_level(h);
    Hwnd r = get_root_owner(top);
    return r ? r : top;
}

// Buttons are placed from the bottom right corner. Unscaled, a client of 420 by 176 puts secondary
// at x 312 to 404, primary at 210 to 302 and third at 16 to 108, all at y 130 to 160. Primary
// keeps its place even when there is no secondary button.
DialogButtonRects message_dialog_button_rects(const Rect& c) {
    const int R = c.width() - S(16), b = c.height() - S(16), t = b - S(30);
    DialogButtonRects out;
    out.secondary = Rect{R - S(92), t, R, b};
    out.primary = Rect{R - S(92) - S(10) - S(92), t, R - S(92) - S(10), b};
    out.third = Rect{S(16), t, S(16) + S(92), b};
    return out;
}

// Rewrites req while laying out: text may move from message to detail, and result, hovered,
// text_field and paragraph_extra are reset. A request is therefore meant for one run, and it must
// stay alive until the call returns.
bool run_message_dialog(Hwnd owner, MsgDlgRequest& req, int width, int height) {
    if (!class_registered(kConfirmDialogClass)) register_class(kConfirmDialogClass, message_dialog_proc);
    // The message is one line: what follows a line break goes to the
    // wrapped detail paragraph (when there is none), instead of being drawn
    // as a glyph and cut off by the ellipsis.
    if (size_t nl = req.message.find('\n'); nl != std::string::npos) {
        std::string rest = req.message.substr(nl + 1);
        req.message.erase(nl);
        if (!req.message.empty() && req.message.back() == '\r') req.message.pop_back();
        // Drops the blank lines in between: "Failed\r\n\r\nDisk full" becomes message "Failed" and
        // detail "Disk full". If only line breaks follow, the search gives npos and rest ends up
        // empty.
        rest.erase(0, rest.find_first_not_of("\r\n"));
        if (req.detail.empty()) req.detail = rest;
        else if (!rest.empty()) req.message += " " + rest;
        for (char& ch : req.message)
            if (ch == '\n' || ch == '\r') ch = ' ';
    }
    int w = S(width), hgt = S(height);
    req.paragraph_extra = 0;
    {
        // Text has to be measured before the window exists, so a 1 by 1 surface lends its canvas.
        // If it cannot be made, the requested size stays and the paragraph gets no extra height.
        Surface probe(1, 1);
        if (probe.ok()) {
            int tw = probe.canvas().measure_text(req.title, ui_create_font(9, true)).x;
            if (w < tw + S(80)) w = tw + S(80);
            if (!req.link_text.empty())
                w = std::max(w, probe.canvas().measure_text(req.link_text, ui_create_font(9, false)).x + S(44));
            // A message wider than its line (a long path, a tool's reason)
            // is read whole in the wrapped paragraph, which grows to hold it.
            const Font fb = ui_create_font(9, false);
            // The width must be settled before this test and the wrapping below, because both
            // depend on it. S(36) is the two side margins of S(18).
            if (probe.canvas().measure_text(req.message, fb).x > w - S(36)) {
                req.detail = req.detail.empty() ? req.message : req.message + "\n" + req.detail;
                req.message.clear();
            }
            if (!req.detail.empty()) {
                // Unscaled, with the message moved into the paragraph, room is 66; a wrapped
                // height of 90 then gives an extra of 24.
                const int room = S(66) - (req.message.empty() ? 0 : S(24));
                const int need = probe.canvas().measure_text(req.detail, fb, w - S(36)).y;
                req.paragraph_extra = std::max(0, need - room);
            }
        }
    }
    // room for the wrapped paragraph above the buttons
    if (!req.detail.empty()) hgt = std::max(hgt, S(56) + S(66) + S(8) + S(46)) + req.paragraph_extra;
    int x = 200, y = 200;
    Hwnd dlg_owner;
    if (owner && is_window(owner)) {
        Rect o = get_window_rect(get_top_level(owner));
        x = o.left + (o.width() - w) / 2;
        y = o.top + (o.height() - hgt) / 2;
        // owned by the window it was opened from (a dialog over the file
        // browser stays above the browser)
        dlg_owner = get_top_level(owner);
    }
    // Reset before the window is created, so a failed creation, or a loop that breaks off, leaves
    // a refusal.
    req.result = false;
    req.hovered = -1;
    req.text_field = Hwnd{};
    const Rect at = fit_to_work_area(rect_xywh(x, y, w, hgt), false);
    // The work area may have narrowed the window, and the edit field below takes its width from w.
    w = at.width();
    Hwnd dlg = create_window(kConfirmDialogClass, req.title, WS_POPUP | WS_CLIPCHILDREN, at.left, at.top, w,
                             at.height(), dlg_owner, &req);
    if (!dlg) return false;
    if (req.text_result) {
        int fy = S(56) + S(24) + S(8) + (req.note.empty() ? 0 : S(24)) + (req.link_text.empty() ? 0 : S(24)) +
                 (req.detail.empty() ? 0 : S(42)) + req.paragraph_extra;
        EditStyle st;
        st.font = ui_create_font(9, false);
        st.max_chars = kMaxFieldChars;
        req.text_field = create_edit(dlg, 1001, rect_xywh(S(18), fy, w - S(36), S(26)), st);
        if (req.text_field) {
            // The caller's string is also the initial text of the field.
            edit_set_text(req.text_field, *req.text_result);
            edit_set_key_hook(req.text_field, field_key_hook);
        }
    }
    // Done only after the creation has succeeded, so the early return above cannot leave the owner
    // disabled.
    if (dlg_owner) enable_window(dlg_owner, false);
    show_window(dlg, true, true);
    set_foreground_window(dlg);
    if (is_window(req.text_field)) lq::set_focus(req.text_field);
    invalidate(dlg);
    const bool normal = run_modal_loop([&] { return !is_window(dlg); });
    if (!normal && is_window(dlg)) {
        // The loop ended with the dialog still open. The request is detached first, so that
        // messages sent during destruction no longer reach it.
        set_user_data(dlg, nullptr);
        destroy_window(dlg);
    }
    req.text_field = Hwnd{};
    reactivate(dlg_owner);
    return req.result;
}

void message_box(Hwnd owner, const char* title, const std::string& text) {
    MsgDlgRequest r;
    r.title = title ? title : "提示";
    r.message = text;
    r.primary_caption = "确定";
    r.has_secondary = false;
    r.secondary_caption = "否";
    run_message_dialog(owner, r, 420, 160);
}

// The height grows with each optional part: a note and a text field give 176 + 26 + 36 = 238. Room
// for a long detail is added later by run_message_dialog.
bool confirm_dialog(Hwnd owner, const char* title, const std::string& message, const std::string& detail,
                    const char* primary, const char* secondary, const std::string& link_text,
                    const std::string& note, const std::string& third_caption, const std::string& link_target,
                    std::string* text_result) {
    MsgDlgRequest r;
    r.title = title ? title : "确认";
    r.message = message;
    r.detail = detail;
    r.primary_caption = primary ? primary : "是";
    r.has_secondary = secondary != nullptr;
    r.secondary_caption = secondary ? secondary : "否";
    r.link_text = link_text;
    r.note = note;
    r.third_caption = third_caption;
    r.link_target = link_target;
    r.text_result = text_result;
    int height = 176 + (link_text.empty() ? 0 : 30) + (note.empty() ? 0 : 26) + (text_result ? 36 : 0);
    return run_message_dialog(owner, r, 420, height);
}

// Enter, Escape and closing all give false; only a click on the primary button gives true.
bool confirm_destructive(Hwnd owner, const char* title, const std::string& message) {
    MsgDlgRequest r;
    r.title = title ? title : "确认";
    r.message = message;
    r.primary_caption = "是";
    r.secondary_caption = "否";
    r.default_secondary = true;
    return run_message_dialog(owner, r, 420, 176);
}

// ---- input box -----------------------------------------------------------

namespace {

// There is one static instance, so one input box can be open at a time. Both handles are empty
// while none is open, and accepted and result outlive the window so that input_box can read them
// after its loop.
struct InputBoxState {
    Hwnd window;
    Hwnd edit;
    bool accepted = false;
    std::string result;
    WidgetManager widgets;
};
InputBoxState& ib() {
    static InputBoxState s;
    return s;
}

// The text is read before the window goes, because the edit is its child. Without an edit the
// result stays empty, which input_box treats as a refusal.
void input_box_accept(bool flag) {
    InputBoxState& s = ib();
    if (flag && is_window(s.edit)) s.result = edit_get_text(s.edit);
    s.accepted = flag;
    if (is_window(s.window)) destroy_window(s.window);
}

bool input_edit_hook(Hwnd, uintptr_t vk, intptr_t) {
    if (vk == VK_RETURN) {
        input_box_accept(true);
        return true;
    }
    if (vk == VK_ESCAPE) {
        input_box_accept(false);
        return true;
    }
    return false;
}

intptr_t input_box_proc(Hwnd h, Message& m) {
    InputBoxState& s = ib();
    switch (m.msg) {
    case WM_DESTROY:
        // Clearing the handles is what makes input_box_is_open false and allows the next box to
        // open.
        s.window = Hwnd{};
        s.edit = Hwnd{};
        return 0;
    case WM_ACTIVATE:
        // Returning to the box from another window puts the caret back in the edit.
        if (m.wparam && is_window(s.edit)) lq::set_focus(s.edit);
        return 0;
    case WM_PAINT:
        if (m.canvas) {
            m.canvas->fill_rect(get_client_rect(h), kWhite);
            s.widgets.paint(*m.canvas);
        }
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_KEYDOWN:
        // Reached when the box itself has the focus instead of the edit. Enter and Escape come
        // first; the widgets see only the other keys, and what they decline gets the default
        // handling.
        if (m.wparam == VK_RETURN) input_box_accept(true);
        else if (m.wparam == VK_ESCAPE) input_box_accept(false);
        else if (!s.widgets.handle_key(m.wparam, m.lparam)) return def_window_proc(h, m);
        return 0;
    case WM_CLOSE:
        input_box_accept(false);
        return 0;
    case WM_MOUSEMOVE:
        track_mouse_leave(h);
        s.widgets.handle_input(m.msg, point_x(m.lparam), point_y(m.lparam), m.wparam);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
        s.widgets.handle_input(m.msg, point_x(m.lparam), point_y(m.lparam), m.wparam);
        return 0;
    case WM_MOUSELEAVE:
        s.widgets.handle_input(m.msg, 0, 0);
        return 0;
    default:
        return def_window_proc(h, m);
    }
}

}  // namespace

bool input_box_is_open() { return is_window(ib().window); }

bool input_box(Hwnd owner, const char* title, const std::string& prompt, const std::string& initial,
               std::string& out) {
    InputBoxState& s = ib();
    // A call made while a box is open, possible because the loop goes on handling messages, only
    // brings that box forward. It keeps its own prompt, and out is untouched.
    if (is_window(s.window)) {
        set_foreground_window(s.window);
        return false;
    }
    if (!class_registered(kInputBoxClass)) register_class(kInputBoxClass, input_box_proc);
    const int w = S(470), hgt = S(156);
    // Without a living owner the box is centred on the screen.
    Rect base = (owner && is_window(owner)) ? get_window_rect(get_top_level(owner)) : screen_rect();
    const Rect at = fit_to_work_area(
        rect_xywh(base.left + (base.width() - w) / 2, base.top + (base.height() - hgt) / 2, w, hgt), true);
    const Hwnd dlg_owner = (owner && is_window(owner)) ? get_top_level(owner) : Hwnd{};
    Hwnd win = create_window(kInputBoxClass, title ? title : "输入", WS_OVERLAPPED, at.left, at.top, at.width(),
                             at.height(), dlg_owner);
    if (!win) return false;
    s.window = win;
    // The widget manager is shared by successive boxes, so anything left from an earlier one is
    // removed before it is tied to the new window.
    s.widgets.reset();
    s.widgets.attach(win);
    WidgetSpec label;
    label.kind = WidgetKind::Label;
    label.id = 101;
    label.text = prompt;
    label.rect = Rect{S(18), S(16), S(452), S(40)};
    s.widgets.add(label);
    WidgetSpec ok;
    ok.kind = WidgetKind::Button;
    ok.id = 1;
    ok.text = "确定";
    ok.primary = true;
    ok.rect = Rect{S(248), S(100), S(344), S(136)};
    s.widgets.add(ok);
    // Copies the button kind from ok; id, text, primary and rect must then be replaced, or both
    // buttons would answer alike.
    WidgetSpec cancel = ok;
    cancel.id = 2;
    cancel.text = "取消";
    cancel.primary = false;
    cancel.rect = Rect{S(356), S(100), S(452), S(136)};
    s.widgets.add(cancel);
    EditStyle st;
    st.font = ui_create_font(10, false);
    s.edit = create_edit(win, 100, rect_xywh(S(18), S(50), S(434), S(28)), st);
    if (s.edit) {
        edit_set_text(s.edit, initial);
        edit_set_key_hook(s.edit, input_edit_hook);
    }
    // Id 1 is the accepting button; any other id cancels.
    s.widgets.on_click = [](int id) { input_box_accept(id == 1); };
    // Cleared before the loop runs, so an answer from an earlier box cannot be returned for this
    // one.
    s.result.clear();
    s.accepted = false;
    if (dlg_owner) enable_window(dlg_owner, false);
    show_window(win, true, true);
    set_foreground_window(win);
    if (is_window(s.edit)) {
        lq::set_focus(s.edit);
        edit_select_all(s.edit);
    }
    invalidate(win);
    const bool normal = run_modal_loop([&] { return !is_window(win); });
    if (!normal && is_window(win)) {
        // A loop that broke off counts as a refusal.
        s.accepted = false;
        destroy_window(win);
    }
    s.widgets.on_click = nullptr;
    s.widgets.reset();
    reactivate(dlg_owner);
    // Only a text of length zero is refused here; spaces are not trimmed.
    if (s.accepted && !s.result.empty()) {
        out = s.result;
        return true;
    }
    return false;
}

}  // namespace lq
