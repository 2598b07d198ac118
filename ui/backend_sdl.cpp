// The display backend over SDL2: one SDL window per top-level window, its
// window surface filled from the layer's backing image, SDL events turned
// into the layer's input calls.
#include "core/platform/platform.h"
#include "ui/backend.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace lq {

namespace {

uintptr_t vk_of(SDL_Keycode k) {
    if (k >= SDLK_a && k <= SDLK_z) return 'A' + (k - SDLK_a);
    if (k >= SDLK_0 && k <= SDLK_9) return '0' + (k - SDLK_0);
    if (k >= SDLK_F1 && k <= SDLK_F12) return VK_F1 + (k - SDLK_F1);
    switch (k) {
    case SDLK_BACKSPACE: return VK_BACK;
    case SDLK_TAB: return VK_TAB;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return VK_RETURN;
    case SDLK_ESCAPE: return VK_ESCAPE;
    case SDLK_SPACE: return VK_SPACE;
    case SDLK_PAGEUP: return VK_PRIOR;
    case SDLK_PAGEDOWN: return VK_NEXT;
    case SDLK_END: return VK_END;
    case SDLK_HOME: return VK_HOME;
    case SDLK_LEFT: return VK_LEFT;
    case SDLK_UP: return VK_UP;
    case SDLK_RIGHT: return VK_RIGHT;
    case SDLK_DOWN: return VK_DOWN;
    case SDLK_DELETE: return VK_DELETE;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT: return VK_SHIFT;
    case SDLK_LCTRL:
    case SDLK_RCTRL: return VK_CONTROL;
    default: return 0;
    }
}

intptr_t mods_of(Uint16 m) {
    intptr_t r = 0;
    if (m & KMOD_SHIFT) r |= KMOD_SHIFT_ON;
    if (m & KMOD_CTRL) r |= KMOD_CTRL_ON;
    if (m & KMOD_ALT) r |= KMOD_ALT_ON;
    return r;
}

uintptr_t mouse_keys() {
    uintptr_t k = 0;
    Uint32 b = SDL_GetMouseState(nullptr, nullptr);
    if (b & SDL_BUTTON_LMASK) k |= MK_LBUTTON;
    if (b & SDL_BUTTON_RMASK) k |= MK_RBUTTON;
    SDL_Keymod m = SDL_GetModState();
    if (m & KMOD_SHIFT) k |= MK_SHIFT;
    if (m & KMOD_CTRL) k |= MK_CONTROL;
    return k;
}

// Xft.dpi is what desktop settings set as the logical DPI; SDL reports the
// physical DPI only.
int xft_dpi() {
    const char* drv = SDL_GetCurrentVideoDriver();
    if (!drv || std::strcmp(drv, "x11") != 0) return 0;
    void* x11 = load_library_system("libX11.so.6");
    if (!x11) return 0;
    using OpenFn = void* (*)(const char*);
    using DefFn = char* (*)(void*, const char*, const char*);
    using CloseFn = int (*)(void*);
    auto open = reinterpret_cast<OpenFn>(library_symbol(x11, "XOpenDisplay"));
    auto def = reinterpret_cast<DefFn>(library_symbol(x11, "XGetDefault"));
    auto close = reinterpret_cast<CloseFn>(library_symbol(x11, "XCloseDisplay"));
    int dpi = 0;
    if (open && def && close) {
        if (void* dpy = open(nullptr)) {
            if (const char* v = def(dpy, "Xft", "dpi")) dpi = static_cast<int>(std::strtod(v, nullptr) + 0.5);
            close(dpy);
        }
    }
    return dpi;  // the library stays loaded: X may keep callbacks into it
}

// Xlib's own answer to an error ends the process: a request that names a
// window another client (or a late reply) has already destroyed would take
// the user's unsaved forms with it. The error is recorded and the program
// goes on.
int log_x_error(Display*, XErrorEvent* e) {
    char line[160];
    std::snprintf(line, sizeof line, "[界面] X 错误（已忽略）：错误码 %d，请求 %d.%d，资源 0x%lx",
                  static_cast<int>(e->error_code), static_cast<int>(e->request_code),
                  static_cast<int>(e->minor_code), static_cast<unsigned long>(e->resourceid));
    debug_output(line);
    return 0;
}

SDL_HitTestResult SDLCALL hit_test_cb(SDL_Window*, const SDL_Point* pt, void* data) {
    uint64_t v = reinterpret_cast<uintptr_t>(data);
    Hwnd h{static_cast<uint32_t>(v & 0xffffffffu), static_cast<uint32_t>(v >> 32)};
    intptr_t r = send_message(h, WM_NCHITTEST, 0, pack_point(pt->x, pt->y));
    return r == HTCAPTION ? SDL_HITTEST_DRAGGABLE : SDL_HITTEST_NORMAL;
}

class SdlBackend : public Backend {
public:
    bool init() {
        SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
        SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
        SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
        SDL_SetHint(SDL_HINT_IME_SHOW_UI, "1");
        // SIGINT and SIGTERM keep their usual meaning; window closing comes
        // through the close events.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        // The layer hands SDL finished pixels; a GL-backed window surface
        // would only load a GL stack (tens of MB) to copy them.
        SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
        wake_type_ = SDL_RegisterEvents(1);
        if (wake_type_ == static_cast<Uint32>(-1)) return false;
        setup_x11();
        return true;
    }
    ~SdlBackend() override {
        for (auto& [id, w] : windows_) SDL_DestroyWindow(w.sdl);
        for (auto& [k, c] : cursors_) SDL_FreeCursor(c);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        if (wake_fd_ >= 0) close(wake_fd_);
    }

    bool headless() const override { return false; }

    uint64_t create_native(Hwnd h, const NativeWindowDesc& d) override {
        Uint32 flags = SDL_WINDOW_HIDDEN;
        if (d.framed) flags |= SDL_WINDOW_RESIZABLE;
        else flags |= SDL_WINDOW_BORDERLESS;
        if (d.topmost) flags |= SDL_WINDOW_POPUP_MENU | SDL_WINDOW_SKIP_TASKBAR | SDL_WINDOW_ALWAYS_ON_TOP;
        SDL_Window* w = SDL_CreateWindow(d.title.c_str(), d.x, d.y, std::max(1, d.w), std::max(1, d.h), flags);
        if (!w) return 0;
        uint64_t id = SDL_GetWindowID(w);
        windows_[id] = Entry{w, h, d.framed, d.x, d.y};
        if (auto o = find_by_hwnd(d.owner_top)) SDL_SetWindowModalFor(w, o);
        if (!d.framed) {
            void* data = reinterpret_cast<void*>(
                static_cast<uintptr_t>((static_cast<uint64_t>(h.gen) << 32) | h.id));
            SDL_SetWindowHitTest(w, hit_test_cb, data);
        }
        if (d.visible) show_native(id, true, d.activate);
        return id;
    }

    void destroy_native(uint64_t n) override {
        auto it = windows_.find(n);
        if (it == windows_.end()) return;
        SDL_DestroyWindow(it->second.sdl);
        windows_.erase(it);
    }

    void show_native(uint64_t n, bool show, bool activate) override {
        SDL_Window* w = sdl(n);
        if (!w) return;
        if (!show) {
            SDL_HideWindow(w);
            return;
        }
        SDL_ShowWindow(w);
        if (activate) SDL_RaiseWindow(w);
    }

    void move_native(uint64_t n, int x, int y, int w, int h) override {
        SDL_Window* s = sdl(n);
        if (!s) return;
        windows_[n].place_pending = false;
        SDL_SetWindowPosition(s, x, y);
        SDL_SetWindowSize(s, std::max(1, w), std::max(1, h));
    }

    void set_title(uint64_t n, const std::string& t) override {
        if (SDL_Window* w = sdl(n)) SDL_SetWindowTitle(w, t.c_str());
    }

    void raise_native(uint64_t n) override {
        if (SDL_Window* w = sdl(n)) SDL_RaiseWindow(w);
    }

    void present(uint64_t n, const uint8_t* argb, int w, int h, int stride) override {
        SDL_Window* win = sdl(n);
        if (!win || !argb) return;
        SDL_Surface* s = SDL_GetWindowSurface(win);
        if (!s) return;
        int cw = std::min(w, s->w), ch = std::min(h, s->h);
        if (cw <= 0 || ch <= 0) return;
        if (SDL_MUSTLOCK(s)) SDL_LockSurface(s);
        SDL_ConvertPixels(cw, ch, SDL_PIXELFORMAT_ARGB8888, argb, stride, s->format->format,
                          s->pixels, s->pitch);
        if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
        SDL_UpdateWindowSurface(win);
    }

    void wait_events(int timeout_ms) override {
        SDL_Event e;
        if (wake_fd_ >= 0) {
            wait_x11(timeout_ms);
            return;
        }
        if (timeout_ms != 0) {
            int got = timeout_ms < 0 ? SDL_WaitEvent(&e) : SDL_WaitEventTimeout(&e, timeout_ms);
            if (!got) return;
            handle(e);
        }
        while (SDL_PollEvent(&e)) handle(e);
    }

    void wake() override {
        // one wake event in SDL's queue is enough, however many posts come
        if (wake_pending_.exchange(true)) return;
        if (wake_fd_ >= 0) {
            const uint64_t one = 1;
            ssize_t n = write(wake_fd_, &one, sizeof one);
            (void)n;  // a full counter is a pending wake already
            return;
        }
        SDL_Event e;
        SDL_zero(e);
        e.type = wake_type_;
        SDL_PushEvent(&e);
    }

    Rect screen() override {
        SDL_Rect r;
        if (SDL_GetDisplayBounds(0, &r) != 0) return Rect{0, 0, 1920, 1080};
        return rect_xywh(r.x, r.y, r.w, r.h);
    }

    Rect work_area(const Rect& near) override {
        SDL_Point p{(near.left + near.right) / 2, (near.top + near.bottom) / 2};
        int idx = SDL_GetPointDisplayIndex(&p);
        if (idx < 0) idx = 0;
        SDL_Rect r;
        if (SDL_GetDisplayUsableBounds(idx, &r) != 0) return screen();
        return rect_xywh(r.x, r.y, r.w, r.h);
    }

    Rect frame_extents() override {
        // what the window manager gave a framed window already shown; until
        // one is, room for a common title bar and border
        for (auto& [id, e] : windows_) {
            if (SDL_GetWindowFlags(e.sdl) & (SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN)) continue;
            int t = 0, l = 0, b = 0, r = 0;
            if (SDL_GetWindowBordersSize(e.sdl, &t, &l, &b, &r) == 0 && (t > 0 || l > 0 || b > 0 || r > 0)) {
                known_frame_ = Rect{l, t, r, b};
                have_frame_ = true;
                break;
            }
        }
        return have_frame_ ? known_frame_ : Rect{4, 30, 4, 4};
    }

    int logical_dpi() override { return xft_dpi(); }

    void set_cursor(CursorKind c) override {
        SDL_SystemCursor id = SDL_SYSTEM_CURSOR_ARROW;
        switch (c) {
        case CursorKind::Hand: id = SDL_SYSTEM_CURSOR_HAND; break;
        case CursorKind::IBeam: id = SDL_SYSTEM_CURSOR_IBEAM; break;
        case CursorKind::Wait: id = SDL_SYSTEM_CURSOR_WAIT; break;
        case CursorKind::SizeWE: id = SDL_SYSTEM_CURSOR_SIZEWE; break;
        default: break;
        }
        SDL_Cursor*& cur = cursors_[id];
        if (!cur) cur = SDL_CreateSystemCursor(id);
        if (cur && cur != SDL_GetCursor()) SDL_SetCursor(cur);
    }

    void set_clipboard(const std::string& t) override { SDL_SetClipboardText(t.c_str()); }
    std::string clipboard() override {
        char* t = SDL_GetClipboardText();
        std::string s = t ? t : "";
        SDL_free(t);
        return s;
    }
    void start_text_input(const Rect& r) override {
        SDL_Rect sr{r.left, r.top, r.width(), r.height()};
        SDL_SetTextInputRect(&sr);
        SDL_StartTextInput();
    }
    void stop_text_input() override {}

private:
    struct Entry {
        SDL_Window* sdl = nullptr;
        Hwnd h;
        // A window manager takes a new window's position for its frame's
        // corner, which puts the client area lower by the title bar than
        // the layer placed it (and out of the work area at the bottom).
        // Once the frame is known the window is put where it was asked to be.
        bool place_pending = false;
        int want_x = 0, want_y = 0;
    };
    std::map<uint64_t, Entry> windows_;
    std::map<int, SDL_Cursor*> cursors_;
    Uint32 wake_type_ = 0;
    std::atomic<bool> wake_pending_{false};
    // Under X the loop waits on SDL's X connection and on this counter of
    // its own. SDL's wake-up from another thread is an X event sent to
    // whichever window it last waited on: when that window is a dialog that
    // closes at the same moment, the X server answers BadWindow. Waking
    // through the counter sends nothing to the X server at all.
    Rect known_frame_;
    bool have_frame_ = false;
    int wake_fd_ = -1;
    int x_fd_ = -1;
    Display* x_display_ = nullptr;
    int (*x_pending_)(Display*) = nullptr;

    void setup_x11() {
        const char* drv = SDL_GetCurrentVideoDriver();
        if (!drv || std::strcmp(drv, "x11") != 0) return;
        void* x11 = load_library_system("libX11.so.6");
        if (!x11) return;
        using HandlerFn = int (*)(Display*, XErrorEvent*);
        using SetHandlerFn = HandlerFn (*)(HandlerFn);
        using ConnectionFn = int (*)(Display*);
        auto set_handler = reinterpret_cast<SetHandlerFn>(library_symbol(x11, "XSetErrorHandler"));
        auto connection = reinterpret_cast<ConnectionFn>(library_symbol(x11, "XConnectionNumber"));
        if (set_handler) set_handler(log_x_error);
        // SDL names its X connection only through a window.
        Display* dpy = nullptr;
        if (SDL_Window* probe = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_HIDDEN)) {
            SDL_SysWMinfo info;
            SDL_VERSION(&info.version);
            if (SDL_GetWindowWMInfo(probe, &info) && info.subsystem == SDL_SYSWM_X11) dpy = info.info.x11.display;
            SDL_DestroyWindow(probe);
        }
        x_pending_ = reinterpret_cast<int (*)(Display*)>(library_symbol(x11, "XPending"));
        if (!dpy || !connection || !x_pending_) return;
        const int fd = connection(dpy);
        if (fd < 0) return;
        const int wfd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wfd < 0) return;
        x_display_ = dpy;
        x_fd_ = fd;
        wake_fd_ = wfd;
    }

    // Handles what SDL has; waits on the X connection and the counter only
    // when there was nothing. A round trip inside SDL's pump can leave events
    // read into Xlib's queue, where the connection's descriptor no longer
    // shows them, so that queue is asked first (it also flushes requests).
    void wait_x11(int timeout_ms) {
        SDL_Event e;
        bool any = false;
        SDL_PumpEvents();
        while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) {
            handle(e);
            any = true;
        }
        if (!any && timeout_ms != 0 && !wake_pending_.load() && x_pending_(x_display_) == 0) {
            pollfd p[2] = {{x_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
            poll(p, 2, timeout_ms < 0 ? -1 : timeout_ms);
            SDL_PumpEvents();
            while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) handle(e);
        }
        // The layer looks at its queue after every return, so a wake read
        // here is never lost.
        wake_pending_ = false;
        uint64_t count;
        while (read(wake_fd_, &count, sizeof count) > 0) {
        }
    }

    void settle_position(Uint32 id) {
        auto it = windows_.find(id);
        if (it == windows_.end() || !it->second.place_pending) return;
        Entry& e = it->second;
        e.place_pending = false;
        int t = 0, l = 0, b = 0, r = 0;
        if (SDL_GetWindowBordersSize(e.sdl, &t, &l, &b, &r) != 0 || (t == 0 && l == 0 && b == 0 && r == 0)) return;
        int x = 0, y = 0;
        SDL_GetWindowPosition(e.sdl, &x, &y);
        if (x == e.want_x && y == e.want_y) return;
        SDL_SetWindowPosition(e.sdl, e.want_x, e.want_y);
        // SDL reports no move to where it already believes the window is
        SDL_GetWindowPosition(e.sdl, &x, &y);
        input_moved(e.h, x, y);
    }

    SDL_Window* sdl(uint64_t n) {
        auto it = windows_.find(n);
        return it == windows_.end() ? nullptr : it->second.sdl;
    }
    SDL_Window* find_by_hwnd(Hwnd h) {
        if (!h) return nullptr;
        for (auto& [id, e] : windows_)
            if (e.h == h) return e.sdl;
        return nullptr;
    }
    Hwnd hwnd_of(Uint32 id) {
        auto it = windows_.find(id);
        return it == windows_.end() ? Hwnd{} : it->second.h;
    }

    void handle(const SDL_Event& e) {
        if (e.type == wake_type_) {
            wake_pending_ = false;
            return;
        }
        switch (e.type) {
        case SDL_WINDOWEVENT: {
            Hwnd h = hwnd_of(e.window.windowID);
            if (!h) return;
            switch (e.window.event) {
            case SDL_WINDOWEVENT_SIZE_CHANGED: input_resized(h, e.window.data1, e.window.data2); break;
            case SDL_WINDOWEVENT_MOVED: {
                // where SDL has the window now: a move queued before the
                // window was put in its place carries the old corner
                int x = e.window.data1, y = e.window.data2;
                if (SDL_Window* w = SDL_GetWindowFromID(e.window.windowID)) SDL_GetWindowPosition(w, &x, &y);
                input_moved(h, x, y);
                break;
            }
            case SDL_WINDOWEVENT_SHOWN:
                settle_position(e.window.windowID);
                input_exposed(h);
                break;
            case SDL_WINDOWEVENT_EXPOSED: input_exposed(h); break;
            case SDL_WINDOWEVENT_CLOSE: input_close_request(h); break;
            case SDL_WINDOWEVENT_LEAVE: input_mouse_left_window(h); break;
            case SDL_WINDOWEVENT_FOCUS_GAINED: input_focus(h, true); break;
            case SDL_WINDOWEVENT_FOCUS_LOST: input_focus(h, false); break;
            default: break;
            }
            break;
        }
        case SDL_MOUSEMOTION:
            if (Hwnd h = hwnd_of(e.motion.windowID)) input_mouse_move(h, e.motion.x, e.motion.y, mouse_keys());
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            if (e.button.button != SDL_BUTTON_LEFT && e.button.button != SDL_BUTTON_RIGHT) break;
            if (Hwnd h = hwnd_of(e.button.windowID))
                input_mouse_button(h, e.button.x, e.button.y, e.button.button == SDL_BUTTON_LEFT,
                                   e.type == SDL_MOUSEBUTTONDOWN, e.button.clicks, mouse_keys());
            break;
        case SDL_MOUSEWHEEL:
            if (Hwnd h = hwnd_of(e.wheel.windowID)) {
                int x = 0, y = 0;
                SDL_GetMouseState(&x, &y);
                int dy = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
                if (dy) input_mouse_wheel(h, x, y, dy * 120);
            }
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            if (uintptr_t vk = vk_of(e.key.keysym.sym)) input_key(vk, mods_of(e.key.keysym.mod), e.type == SDL_KEYDOWN);
            break;
        case SDL_TEXTINPUT:
            input_text(e.text.text);
            break;
        case SDL_TEXTEDITING:
            input_composition(e.edit.text);
            break;
        case SDL_QUIT:
            // the session ends or the display went away: end the program as
            // closing its main window would
            post_quit(0);
            break;
        default:
            break;
        }
    }
};

}  // namespace

std::unique_ptr<Backend> make_sdl_backend() {
    auto b = std::make_unique<SdlBackend>();
    if (!b->init()) return nullptr;
    return b;
}

}  // namespace lq
