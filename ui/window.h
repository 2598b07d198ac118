// The toolbox's own window system: generation-checked window handles,
// window classes with procedures, one message queue that any thread may post
// to, timers, coalesced painting into a backing image per top-level window,
// capture, focus and nested modal loops.
//
// The layer itself knows no display: a Backend (backend.h) supplies native
// windows and events. The SDL backend opens real windows; the headless
// backend keeps everything in memory so that tests and the screenshot mode
// run without a display, with input injected through the input_* functions.
#pragma once
#include "ui/geometry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lq {

class Canvas;

struct Hwnd {
    uint32_t id = 0;
    uint32_t gen = 0;
    explicit operator bool() const { return id != 0; }
    bool operator==(const Hwnd&) const = default;
};

// ---- messages ------------------------------------------------------------
enum : uint32_t {
    WM_NULL = 0,
    WM_CREATE,         // lparam: the create parameter; return -1 to refuse
    WM_DESTROY,        // before the children are destroyed
    WM_NCDESTROY,      // last message of a window
    WM_CLOSE,          // default: destroy the window
    WM_SIZE,           // wparam: width, lparam: height (client)
    WM_MOVE,
    WM_PAINT,          // Message::canvas is set, clipped to the client area
    WM_PRINTCLIENT,    // Message::canvas is set (capture)
    WM_ERASEBKGND,
    WM_MOUSEMOVE,      // lparam: point (client), wparam: key state MK_*
    WM_LBUTTONDOWN,
    WM_LBUTTONUP,
    WM_LBUTTONDBLCLK,
    WM_RBUTTONDOWN,
    WM_RBUTTONUP,
    WM_MOUSEWHEEL,     // wparam: signed delta, 120 a notch; lparam: point (client)
    WM_MOUSELEAVE,     // after track_mouse_leave
    WM_KEYDOWN,        // wparam: VK_* key, lparam: modifiers KMOD_*
    WM_KEYUP,
    WM_CHAR,           // wparam: Unicode code point (8, 9, 13 and 27 come from key presses)
    WM_IME_COMPOSITION,// payload: TextPayload with the composition text
    WM_SETFOCUS,
    WM_KILLFOCUS,
    WM_ACTIVATE,       // wparam: 1 active, 0 inactive (top-level windows)
    WM_TIMER,          // wparam: timer id
    WM_NCHITTEST,      // lparam: point (client); answer HT*
    WM_CAPTURECHANGED,
    WM_ENABLE,         // wparam: 1 enabled
    WM_CANCELMODE,     // to the routed pop-up: the application lost the focus
    WM_COMMAND,        // to a control's parent: wparam = (code << 16) | control id, lparam = hwnd_to_lparam(control)
    WM_QUIT,           // wparam: exit code; never reaches a procedure
    WM_USER = 0x0400,
    WM_APP = 0x8000,
};

enum : intptr_t { HTCLIENT = 1, HTCAPTION = 2 };

// key state in mouse messages
enum : uintptr_t { MK_LBUTTON = 1, MK_RBUTTON = 2, MK_SHIFT = 4, MK_CONTROL = 8 };
// modifiers in key messages
enum : intptr_t { KMOD_SHIFT_ON = 1, KMOD_CTRL_ON = 2, KMOD_ALT_ON = 4 };

// key codes of WM_KEYDOWN; letters and digits are their upper-case ASCII
enum : uintptr_t {
    VK_BACK = 8, VK_TAB = 9, VK_RETURN = 13, VK_SHIFT = 16, VK_CONTROL = 17, VK_ESCAPE = 27,
    VK_SPACE = 32, VK_PRIOR = 33, VK_NEXT = 34, VK_END = 35, VK_HOME = 36, VK_LEFT = 37,
    VK_UP = 38, VK_RIGHT = 39, VK_DOWN = 40, VK_DELETE = 46, VK_F1 = 112, VK_F5 = 116,
};

inline intptr_t pack_point(int x, int y) {
    return static_cast<intptr_t>((static_cast<uint64_t>(static_cast<uint32_t>(y)) << 32) |
                                 static_cast<uint32_t>(x));
}
inline int point_x(intptr_t l) { return static_cast<int32_t>(static_cast<uint64_t>(l) & 0xffffffffu); }
inline int point_y(intptr_t l) { return static_cast<int32_t>(static_cast<uint64_t>(l) >> 32); }

// An owned payload carried by a posted message. The receiver may take it
// (std::move out of Message::payload); otherwise it is destroyed after the
// procedure returns, and also when the target dies before delivery.
struct Payload {
    virtual ~Payload() = default;
};
struct TextPayload : Payload {
    explicit TextPayload(std::string t) : text(std::move(t)) {}
    std::string text;
};

struct Message {
    Hwnd hwnd;
    uint32_t msg = WM_NULL;
    uintptr_t wparam = 0;
    intptr_t lparam = 0;
    std::unique_ptr<Payload> payload;
    Canvas* canvas = nullptr;
};

using WndProc = intptr_t (*)(Hwnd, Message&);
intptr_t def_window_proc(Hwnd h, Message& m);

// ---- start and end -------------------------------------------------------
enum class BackendKind { Auto, Sdl, Headless };
// Auto takes SDL when a display can be opened, else the headless backend.
bool ui_init(BackendKind kind = BackendKind::Auto);
void ui_shutdown();  // destroys every window
bool ui_headless();
bool ui_initialised();

// ---- classes and windows -------------------------------------------------
enum : uint32_t {
    WS_OVERLAPPED = 1u << 0,   // top-level window with the system's frame
    WS_POPUP = 1u << 1,        // top-level window without frame (dialogs, pop-up lists)
    WS_CHILD = 1u << 2,        // a rectangle inside its parent
    WS_VISIBLE = 1u << 3,
    WS_CLIPCHILDREN = 1u << 4, // accepted; children are always painted over their parent
    WS_MESSAGE_ONLY = 1u << 5, // no rectangle, no painting, only messages
    WS_TABSTOP = 1u << 6,      // a child that Tab moves the focus to
    WS_EX_TOPMOST = 1u << 8,   // pop-up lists: above everything, not in the task bar
};

// A handle carried in a message parameter.
inline intptr_t hwnd_to_lparam(Hwnd h) {
    return static_cast<intptr_t>((static_cast<uint64_t>(h.gen) << 32) | h.id);
}
inline Hwnd lparam_to_hwnd(intptr_t l) {
    uint64_t v = static_cast<uint64_t>(l);
    return Hwnd{static_cast<uint32_t>(v & 0xffffffffu), static_cast<uint32_t>(v >> 32)};
}

enum class CursorKind { Arrow, Hand, IBeam, Wait, SizeWE };

bool register_class(const std::string& name, WndProc proc, CursorKind cursor = CursorKind::Arrow);
bool class_registered(const std::string& name);

// x, y, w, h: the client area, in screen coordinates for a top-level window
// and in the parent's client coordinates for a child. parent is the owner of
// a top-level window and the parent of a child.
Hwnd create_window(const std::string& class_name, const std::string& title, uint32_t style, int x,
                   int y, int w, int h, Hwnd parent, void* create_param = nullptr);
// Owned windows and children go first; WM_DESTROY precedes the children's,
// WM_NCDESTROY comes last.
void destroy_window(Hwnd h);
bool is_window(Hwnd h);  // any thread
bool is_child(Hwnd h);
bool is_top_level(Hwnd h);
std::string window_class(Hwnd h);
Hwnd find_window(const std::string& class_name, Hwnd after = {});  // first live window of a class
Hwnd get_parent(Hwnd h);
Hwnd get_owner(Hwnd h);
Hwnd get_top_level(Hwnd h);   // the top-level window a child sits in (itself for a top-level)
Hwnd get_root_owner(Hwnd h);  // the last owner up the chain
Hwnd first_child(Hwnd h);
Hwnd next_sibling(Hwnd h);
int live_window_count();

void set_window_text(Hwnd h, const std::string& text);
std::string get_window_text(Hwnd h);

void show_window(Hwnd h, bool show, bool activate = true);
bool is_window_visible(Hwnd h);  // itself and its parents
void move_window(Hwnd h, int x, int y, int w, int h_, bool repaint = true);
Rect get_client_rect(Hwnd h);  // (0, 0, w, h)
Rect get_window_rect(Hwnd h);  // in screen coordinates
Point client_to_screen(Hwnd h, Point p);
Point screen_to_client(Hwnd h, Point p);
Rect screen_rect();
Rect work_area_near(const Rect& r);
// The client rectangle of a top-level window, moved and, where it must be,
// made smaller, so that the window (with the frame the window manager puts
// round a framed one) lies inside the work area nearest to it.
Rect fit_to_work_area(const Rect& client, bool framed);

void enable_window(Hwnd h, bool enable);
bool is_window_enabled(Hwnd h);
void set_foreground_window(Hwnd h);  // raise and activate a top-level window
Hwnd get_active_window();
void set_focus(Hwnd h);
Hwnd get_focus();
void set_capture(Hwnd h);
void release_capture();
Hwnd get_capture();
void track_mouse_leave(Hwnd h);
void set_cursor(CursorKind c);
Point cursor_pos();  // screen coordinates of the last pointer position

// The control id of a child, reported in its WM_COMMAND notifications.
void set_control_id(Hwnd h, int id);
int get_control_id(Hwnd h);
// Sends WM_COMMAND (code, the control's id) to the control's parent.
intptr_t notify_parent(Hwnd control, int code);
// The next (or previous) visible, enabled WS_TABSTOP window inside the
// top-level window, in creation order, wrapping around; null when none.
Hwnd next_tab_stop(Hwnd top, Hwnd from, bool backwards);

// Per-window data: one pointer of user data and named properties.
void set_user_data(Hwnd h, void* p);
void* get_user_data(Hwnd h);
void set_prop(Hwnd h, const std::string& name, void* p);
void* get_prop(Hwnd h, const std::string& name);
void remove_prop(Hwnd h, const std::string& name);
// Replaces the procedure (subclassing); returns the previous one, which the
// new procedure calls for what it does not handle.
WndProc set_window_proc(Hwnd h, WndProc proc);
WndProc get_window_proc(Hwnd h);

// ---- messages ------------------------------------------------------------
intptr_t send_message(Hwnd h, uint32_t msg, uintptr_t w = 0, intptr_t l = 0);
// Any thread. False when the target is not a live window; the payload is
// then destroyed before the call returns.
bool post_message(Hwnd h, uint32_t msg, uintptr_t w = 0, intptr_t l = 0,
                  std::unique_ptr<Payload> payload = nullptr);
void post_quit(int code);
// Removes the pending (target, msg) messages, destroying their payloads.
void remove_messages(Hwnd h, uint32_t msg);
// Takes the next message, waiting for one; false (with the quit code in
// wparam) when it is WM_QUIT. Paints and timers are produced when the queue
// is empty.
bool get_message(Message& out);
// Takes a message if one is ready, without waiting.
bool peek_message(Message& out);
intptr_t dispatch_message(Message& m);
// Runs the loop until done() is true (checked before every wait). False
// when a quit message ended it; the quit is then posted again so that the
// outer loop ends too.
bool run_modal_loop(const std::function<bool()>& done);
// Handles everything that is ready (events, posted messages, paints, due
// timers) without waiting; true when a quit message was seen (it is posted
// again).
bool pump_messages();

// The window that gets keys and mouse presses first while it is open (a
// pop-up list): presses elsewhere in the application reach it with its own
// client coordinates (outside its rectangle), keys go to it, and it gets
// WM_CANCELMODE when the application loses the focus. Null clears it; it
// clears itself when the window dies.
void set_popup_router(Hwnd popup);
Hwnd popup_router();

// Dialog keys, for the loop of a dialog built from child controls: Tab and
// Shift+Tab move the focus over its tab stops, Enter sends WM_COMMAND IDOK
// and Escape IDCANCEL to the dialog. True when the message was consumed.
enum : int { IDOK = 1, IDCANCEL = 2 };
bool is_dialog_message(Hwnd dialog, const Message& m);

// Runs the loop, waiting, until pred() is true or timeout_ms passed; true
// when pred() became true. A quit message is left pending.
bool pump_until(const std::function<bool()>& pred, int timeout_ms);

// ---- timers --------------------------------------------------------------
void set_timer(Hwnd h, uintptr_t id, int ms);
// Milliseconds of the layer's monotonic clock (the timers run on it).
uint64_t ui_now_ms();
// Tests move the clock by hand: a non-null function replaces it.
void set_ui_clock_for_tests(uint64_t (*now_ms)());
void kill_timer(Hwnd h, uintptr_t id);

// ---- painting ------------------------------------------------------------
void invalidate(Hwnd h, bool erase = false);
void invalidate_rect(Hwnd h, const Rect& r);
// Paints the top-level window of h now when it has something invalid.
void update_window(Hwnd h);
// Paints a window with its children into an image of its client size.
struct Image {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;  // 0xAARRGGBB, rows top-down
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};
Image render_to_image(Hwnd h);
// How many times the top-level windows were painted (for tests and measurements).
uint64_t paint_count();

// ---- clipboard and text input ----------------------------------------------
void set_clipboard_text(const std::string& text);
std::string get_clipboard_text();
void start_text_input(Hwnd h, const Rect& caret_rect);
void stop_text_input(Hwnd h);

// ---- DPI -----------------------------------------------------------------
// The environment override LQTOOLBOX_DPI, else the display's logical DPI,
// else 96; clamped to 96..480.
int query_system_dpi();

// ---- input from a backend (and from tests) -------------------------------
// Coordinates are client coordinates of the top-level window. The layer
// routes them: capture first, then the deepest visible child under the point.
void input_mouse_move(Hwnd top, int x, int y, uintptr_t keys = 0);
void input_mouse_button(Hwnd top, int x, int y, bool left, bool down, int clicks = 1,
                        uintptr_t keys = 0);
void input_mouse_wheel(Hwnd top, int x, int y, int delta);
void input_mouse_left_window(Hwnd top);
void input_key(uintptr_t vk, intptr_t mods, bool down = true);
void input_text(const std::string& utf8);
void input_composition(const std::string& utf8);
void input_close_request(Hwnd top);
void input_focus(Hwnd top, bool gained);
void input_resized(Hwnd top, int w, int h);
void input_moved(Hwnd top, int x, int y);
void input_exposed(Hwnd top);

// A hook called after every window creation (tests drive modal dialogs
// through it); null to remove.
void set_window_created_hook(std::function<void(Hwnd)> hook);

}  // namespace lq
