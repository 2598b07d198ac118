/*
 * Emulates a message-driven window system on top of a pluggable Backend. Windows live in a slot
 * table and are named by handles that pair slot and generation, so a stale handle simply fails to
 * resolve. Backend events enter through the input_* functions, which pick a target window and
 * queue messages; next_message hands these out, mixed with quit, painting and due timers, and
 * dispatch_message calls the window's procedure. Sent messages skip the queue and run at once, so
 * a handler may destroy windows, and callers look handles up again afterwards. The UI thread owns
 * this state, except for what g_mu guards so that other threads can post.
 */
#include "ui/window.h"

#include "core/platform/platform.h"
#include "ui/backend.h"
#include "ui/canvas.h"

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>

namespace lq {

namespace {

using Clock = std::chrono::steady_clock;

// Null means the steady clock; otherwise a function giving milliseconds, which timers and
// ui_now_ms then follow.
uint64_t (*g_clock_override)() = nullptr;
Clock::time_point now_tp() {
    if (g_clock_override) return Clock::time_point(std::chrono::milliseconds(g_clock_override()));
    return Clock::now();
}

// Copied into each window at creation, so registering a name again changes later windows and
// leaves existing ones as they are.
struct ClassInfo {
    WndProc proc = nullptr;
    CursorKind cursor = CursorKind::Arrow;
};

// One window of any sort. Position is relative to the parent for a WS_CHILD window and in screen
// coordinates for the others; w and h are the client size, as no border is counted here.
struct Win {
    Hwnd self;
    std::string cls, title;
    WndProc proc = nullptr;
    CursorKind cursor = CursorKind::Arrow;
    uint32_t style = 0;
    // A WS_CHILD window has a parent and no owner; any other window has no parent and may have an
    // owner, which is then a top-level or message-only window.
    Hwnd parent, owner;
    int x = 0, y = 0, w = 0, h = 0;
    bool visible = false, enabled = true;
    void* user = nullptr;
    std::map<std::string, void*> props;
    std::vector<Hwnd> children;  // bottom to top
    // The backend's window, 0 for children and message-only windows. Without it mark_dirty does
    // nothing, so such a window is painted as part of its top-level window or by render_to_image.
    uint64_t native = 0;
    std::unique_ptr<Surface> backing;
    bool dirty = false;
    // One-shot request for WM_MOUSELEAVE: set_hover clears it when it queues the message, so a
    // window has to ask again after each leave.
    bool track_leave = false;
    // Set at the start of destroy_window to stop re-entry from the handlers. The handle still
    // resolves during WM_DESTROY and WM_NCDESTROY.
    bool destroying = false;
    Hwnd last_focus;  // top-level: the child that had the focus
    int control_id = 0;
};

// Repeating timer: due is the absolute time of the next tick, ms the interval used to arm it
// again.
struct Timer {
    Hwnd h;
    uintptr_t id = 0;
    int ms = 0;
    Clock::time_point due;
};

// Guarded by g_mu: the generation of every slot (read by posting threads)
// and the message queue. Everything else belongs to the UI thread.
std::mutex g_mu;
// A slot's generation outlives its window and grows on reuse. If the window {5, 1} dies, the next
// one in slot 5 is {5, 2}, and the old handle no longer matches.
std::vector<uint32_t> g_gen{0};
std::vector<bool> g_live{false};
std::deque<Message> g_queue;
// Also used under g_mu. Quit is a flag and not a queued message, so it can wait until the queue is
// empty.
bool g_quit_pending = false;
int g_quit_code = 0;
// Copy of the backend pointer for posting threads, which must not touch the unique_ptr; it is
// cleared under g_mu before the backend is deleted.
std::atomic<Backend*> g_backend_raw{nullptr};

std::unique_ptr<Backend> g_backend;
// Held by pointer so that a Win keeps its address when a handler creates windows and the vector
// grows.
std::vector<std::unique_ptr<Win>> g_wins{1};  // slot 0 unused
std::vector<uint32_t> g_free_slots;
std::map<std::string, ClassInfo> g_classes;
std::vector<Timer> g_timers;
// Any of these may hold a handle that no longer resolves, so they are read through win().
Hwnd g_focus, g_capture, g_active, g_hover, g_popup;
Point g_cursor;
std::string g_clipboard_fallback;
uint64_t g_paints = 0;
std::function<void(Hwnd)> g_created_hook;

// Resolves a handle to its window, or null for an empty, out-of-range or outdated one. It reads
// g_wins without a lock and so belongs to the UI thread; other threads use is_window.
Win* win(Hwnd h) {
    if (!h || h.id >= g_wins.size()) return nullptr;
    Win* w = g_wins[h.id].get();
    if (!w || w->self.gen != h.gen) return nullptr;
    return w;
}

bool top_kind(const Win& w) { return !(w.style & (WS_CHILD | WS_MESSAGE_ONLY)); }

// Climbs the parents to the first window without WS_CHILD, which can also be a message-only one.
// Null if the chain is broken by a parent that no longer resolves.
Win* top_of(Win* w) {
    while (w && (w->style & WS_CHILD)) w = win(w->parent);
    return w;
}

// Painting works on whole top-level windows, so a change in a child marks the top of its chain;
// next_message paints it later, and several marks before that cost one paint.
void mark_dirty(Win* w) {
    Win* t = top_of(w);
    if (t && t->native) t->dirty = true;
}

// Sums the offsets of the child windows up to the top. A child at (10, 5) inside a child at (20,
// 30) gives (30, 35); a top-level window gives (0, 0), since its own screen position is left out.
Point origin_in_top(Win* w) {
    Point p;
    while (w && (w->style & WS_CHILD)) {
        p.x += w->x;
        p.y += w->y;
        w = win(w->parent);
    }
    return p;
}

// True only if the window and its ancestors up to the top are enabled. An owner does not count,
// and a null window or a broken chain gives false.
bool chain_enabled(Win* w) {
    while (w) {
        if (!w->enabled) return false;
        if (!(w->style & WS_CHILD)) return true;
        w = win(w->parent);
    }
    return false;
}

bool chain_visible(Win* w) {
    while (w) {
        if (!w->visible) return false;
        if (!(w->style & WS_CHILD)) return true;
        w = win(w->parent);
    }
    return false;
}

// The procedure may destroy w, so a caller that goes on afterwards has to resolve the handle again
// instead of using its old pointer.
intptr_t call_proc(Win* w, Message& m) {
    if (!w || !w->proc) return 0;
    return w->proc(w->self, m);
}

// stable_partition keeps the remaining messages in posting order. The dead ones are moved out
// first because a payload's destructor may run arbitrary code, which could deadlock if it posted
// while g_mu is held.
void drop_messages_of(Hwnd h) {
    std::deque<Message> dead;
    {
        std::lock_guard<std::mutex> lk(g_mu);
        auto it = std::stable_partition(g_queue.begin(), g_queue.end(),
                                        [&](const Message& m) { return !(m.hwnd == h); });
        for (auto j = it; j != g_queue.end(); ++j) dead.push_back(std::move(*j));
        g_queue.erase(it, g_queue.end());
    }
    // payloads die here, outside the lock
}

// Queues from the UI thread. No wake-up is needed, as next_message looks at the queue again after
// each wait, and no check of the target, as pop_message drops messages whose window is gone.
void enqueue(Hwnd h, uint32_t msg, uintptr_t wp, intptr_t lp, std::unique_ptr<Payload> p = nullptr) {
    Message m;
    m.hwnd = h;
    m.msg = msg;
    m.wparam = wp;
    m.lparam = lp;
    m.payload = std::move(p);
    std::lock_guard<std::mutex> lk(g_mu);
    g_queue.push_back(std::move(m));
}

// Deepest visible child of w containing (x, y) in w's client coordinates.
Win* hit_child(Win* w, int x, int y, int& cx, int& cy) {
    // Children are stored bottom to top, so walking backwards finds the topmost first. Edges are
    // half-open: a child at x 10 with width 5 takes 10 to 14. Disabled children are still hit;
    // refusing them is left to the callers.
    for (auto it = w->children.rbegin(); it != w->children.rend(); ++it) {
        Win* c = win(*it);
        if (!c || !c->visible || (c->style & WS_MESSAGE_ONLY)) continue;
        if (x >= c->x && x < c->x + c->w && y >= c->y && y < c->y + c->h)
            return hit_child(c, x - c->x, y - c->y, cx, cy);
    }
    cx = x;
    cy = y;
    return w;
}

// Paints w and then its children, back to front, into the canvas. org is w's origin in the canvas,
// and the clip narrows at each level, so a child 50 wide at x 80 in a parent 100 wide shows 20
// pixels. Windows entirely outside the clip get no paint message, nor do their descendants.
void paint_tree(Win* w, Canvas& cv, const Rect& clip_in_top, Point org) {
    Rect mine = rect_xywh(org.x, org.y, w->w, w->h);
    Rect clip = intersect(mine, clip_in_top);
    if (clip.empty()) return;
    cairo_t* cr = cv.cairo();
    cv.push_clip(clip);
    cairo_translate(cr, org.x, org.y);
    {
        Message e;
        e.hwnd = w->self;
        e.msg = WM_ERASEBKGND;
        e.canvas = &cv;
        // A zero result from WM_ERASEBKGND means the procedure left the background alone, so it is
        // filled with white; a handler that draws its own must return non-zero.
        if (!call_proc(w, e)) cv.fill_rect(Rect{0, 0, w->w, w->h}, rgb(255, 255, 255));
        Message p;
        p.hwnd = w->self;
        p.msg = WM_PAINT;
        p.canvas = &cv;
        call_proc(w, p);
    }
    // Undo the shift before the children: their origins are already given in canvas coordinates
    // and would otherwise be shifted twice.
    cairo_translate(cr, -org.x, -org.y);
    // Work on a copy, since a paint handler may add or destroy children; each handle is resolved
    // again before use.
    std::vector<Hwnd> kids = w->children;
    for (Hwnd k : kids) {
        Win* c = win(k);
        if (!c || !c->visible || (c->style & WS_MESSAGE_ONLY)) continue;
        paint_tree(c, cv, clip, Point{org.x + c->x, org.y + c->y});
    }
    cv.pop_clip();
}

// Paints a top-level window into its backing surface and presents the pixels if it is visible. A
// hidden window is painted too, but not presented.
void paint_top(Win* t) {
    if (!t || !t->native || t->w <= 0 || t->h <= 0) {
        if (t) t->dirty = false;
        return;
    }
    // Cleared before painting, so that an invalidate made by a paint handler marks the window for
    // another round instead of being lost.
    t->dirty = false;
    if (!t->backing) t->backing = std::make_unique<Surface>(t->w, t->h);
    t->backing->resize(t->w, t->h);
    if (!t->backing->ok()) return;
    ++g_paints;
    paint_tree(t, t->backing->canvas(), Rect{0, 0, t->w, t->h}, Point{0, 0});
    if (g_backend && t->visible)
        g_backend->present(t->native, t->backing->data(), t->backing->width(), t->backing->height(),
                           t->backing->stride());
}

void paint_dirty() {
    // Loops by index and reads the size each time because paint handlers can create windows and
    // grow the table.
    for (size_t i = 1; i < g_wins.size(); ++i) {
        Win* w = g_wins[i].get();
        if (w && w->dirty && !w->destroying) paint_top(w);
    }
}

bool pop_message(Message& out) {
    for (;;) {
        // Declared outside the locked block, so that the payload of a dropped message is destroyed
        // with g_mu released.
        Message m;
        {
            std::lock_guard<std::mutex> lk(g_mu);
            if (g_queue.empty()) return false;
            m = std::move(g_queue.front());
            g_queue.pop_front();
        }
        if (!m.hwnd || win(m.hwnd)) {
            out = std::move(m);
            return true;
        }
        // target died after posting: the payload is destroyed with m
    }
}

// Turns the quit flag into a WM_QUIT message once. The loops that are not outermost call post_quit
// again to pass it on.
bool take_quit(Message& out) {
    std::lock_guard<std::mutex> lk(g_mu);
    if (!g_quit_pending) return false;
    g_quit_pending = false;
    out = Message{};
    out.msg = WM_QUIT;
    out.wparam = static_cast<uintptr_t>(g_quit_code);
    return true;
}

// Picks the most overdue timer and makes its WM_TIMER on the spot, without the queue.
bool due_timer(Message& out) {
    auto now = now_tp();
    Timer* best = nullptr;
    for (Timer& t : g_timers)
        if (t.due <= now && (!best || t.due < best->due)) best = &t;
    if (!best) return false;
    // Counted from now and not from the missed time, so late ticks merge: a 100 ms timer due at
    // 1000 and seen at 1350 fires once and is next due at 1450.
    best->due = now + std::chrono::milliseconds(best->ms);
    out = Message{};
    out.hwnd = best->h;
    out.msg = WM_TIMER;
    out.wparam = best->id;
    return true;
}

// Wait time for the backend, -1 if there are no timers. The cast cuts fractions off, so 1 is added
// to avoid waking early: 4.3 ms left gives 5.
int ms_to_next_timer() {
    if (g_timers.empty()) return -1;
    auto now = now_tp();
    auto next = g_timers.front().due;
    for (const Timer& t : g_timers) next = std::min(next, t.due);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
    return ms < 0 ? 0 : static_cast<int>(ms) + 1;
}

// 1 message, 0 nothing ready (only when !wait), -1 quit
int next_message(Message& out, bool wait) {
    for (;;) {
        // Takes in waiting backend events without blocking, so fresh input joins the queue before
        // it is read.
        if (g_backend) g_backend->wait_events(0);
        if (pop_message(out)) return 1;
        // Reached only with an empty queue, so messages posted before post_quit are still
        // delivered ahead of the quit.
        if (take_quit(out)) return -1;
        paint_dirty();
        // A due timer goes before what was posted during the paint: a worker
        // that posts faster than the window paints would otherwise keep
        // every timer (the caret's blink included) waiting for ever.
        if (due_timer(out)) return 1;
        if (pop_message(out)) return 1;
        if (!wait) return 0;
        // Sleeps until an event, a wake-up from a posting thread or the next timer, then starts
        // over.
        if (g_backend) g_backend->wait_events(ms_to_next_timer());
    }
}

void send_simple(Win* w, uint32_t msg, uintptr_t wp = 0, intptr_t lp = 0) {
    if (!w) return;
    Message m;
    m.hwnd = w->self;
    m.msg = msg;
    m.wparam = wp;
    m.lparam = lp;
    call_proc(w, m);
}

void apply_cursor(CursorKind c) {
    if (g_backend) g_backend->set_cursor(c);
}

// Routes a pointer event of a top-level window to its target window and
// gives back the target's client coordinates; null when the input is refused.
Win* route_pointer(Hwnd top, int x, int y, int& cx, int& cy) {
    Win* t = win(top);
    if (!t) return nullptr;
    // The top-level window's position turns the event into screen coordinates. The capture branch
    // needs them, as the capturing window may belong to another top-level window.
    g_cursor = Point{t->x + x, t->y + y};
    if (Win* cap = win(g_capture)) {
        Point o = origin_in_top(cap);
        Win* ct = top_of(cap);
        // With the capturing window's top at x 100 and the window itself at 20 inside it, a
        // pointer at screen x 150 gives 30. Results may be negative or beyond the window's size
        // while dragging outside.
        cx = g_cursor.x - (ct ? ct->x : 0) - o.x;
        cy = g_cursor.y - (ct ? ct->y : 0) - o.y;
        return cap;
    }
    return hit_child(t, x, y, cx, cy);
}

// Moves the hover to another window, or to none, and queues the leave message if the old window
// asked for it. The cursor shape changes only on entering a window, so moves within it keep what
// set_cursor chose.
void set_hover(Win* target) {
    Hwnd h = target ? target->self : Hwnd{};
    if (h == g_hover) return;
    if (Win* old = win(g_hover)) {
        if (old->track_leave) {
            old->track_leave = false;
            enqueue(old->self, WM_MOUSELEAVE, 0, 0);
        }
    }
    g_hover = h;
    if (target) apply_cursor(target->cursor);
}

Win* modal_child_of(Win* t) {
    // an enabled, visible top-level window owned by t (its modal box)
    for (size_t i = 1; i < g_wins.size(); ++i) {
        Win* w = g_wins[i].get();
        if (w && top_kind(*w) && w->owner == t->self && w->enabled && w->visible) return w;
    }
    return nullptr;
}

// Chooses who gets keys: the pop-up router first, even though it does not have the focus, then the
// focused window, then the active one. Null when a window in the target's chain is disabled, as
// behind a modal box.
Win* key_target() {
    if (Win* pop = win(g_popup)) return pop;
    Win* f = win(g_focus);
    if (!f) f = win(g_active);
    if (!f || !chain_enabled(f)) return nullptr;
    Win* t = top_of(f);
    if (!t || !t->enabled) return nullptr;
    return f;
}

}  // namespace

// ---- start and end -----------------------------------------------------

bool ui_init(BackendKind kind) {
    // A second call keeps the existing backend, whatever kind it asks for.
    if (g_backend) return true;
    // Without a display named in the environment SDL would only probe and
    // fail (slowly, and noisily for Wayland); go headless at once.
    const bool display_named = has_env("DISPLAY") || has_env("WAYLAND_DISPLAY") ||
                               has_env("SDL_VIDEODRIVER");
    if (kind == BackendKind::Sdl || (kind == BackendKind::Auto && display_named))
        g_backend = make_sdl_backend();
    // Auto falls back to headless when SDL gives no backend; an explicit Sdl request does not, and
    // then the function returns false.
    if (!g_backend && kind != BackendKind::Sdl) g_backend = make_headless_backend();
    g_backend_raw = g_backend.get();
    return g_backend != nullptr;
}

// Windows go first, while the backend can still destroy their native parts. Registered classes and
// slot generations stay, so handles from before remain invalid if the UI is started again.
void ui_shutdown() {
    for (size_t i = 1; i < g_wins.size(); ++i)
        if (g_wins[i]) destroy_window(g_wins[i]->self);
    {
        std::lock_guard<std::mutex> lk(g_mu);
        g_queue.clear();
        g_quit_pending = false;
    }
    g_timers.clear();
    {
        std::lock_guard<std::mutex> lk(g_mu);
        // Must happen before the reset below: a posting thread calls wake under the same lock and
        // then finds null instead of a deleted backend.
        g_backend_raw = nullptr;
    }
    g_backend.reset();
    g_focus = g_capture = g_active = g_hover = g_popup = Hwnd{};
    g_created_hook = nullptr;
}

bool ui_headless() { return !g_backend || g_backend->headless(); }
bool ui_initialised() { return g_backend != nullptr; }

// ---- classes and windows -----------------------------------------------

bool register_class(const std::string& name, WndProc proc, CursorKind cursor) {
    if (name.empty() || !proc) return false;
    g_classes[name] = ClassInfo{proc, cursor};
    return true;
}

bool class_registered(const std::string& name) { return g_classes.count(name) > 0; }

intptr_t def_window_proc(Hwnd h, Message& m) {
    switch (m.msg) {
    case WM_CLOSE:
        destroy_window(h);
        return 0;
    case WM_NCHITTEST:
        return HTCLIENT;
    default:
        return 0;
    }
}

// Creates the window, sends WM_CREATE and WM_SIZE, and returns its handle. The result is empty for
// an unknown class, a child without a live parent, a failed native window, -1 from WM_CREATE, or a
// window that destroyed itself on the way.
Hwnd create_window(const std::string& class_name, const std::string& title, uint32_t style, int x,
                   int y, int w, int h, Hwnd parent, void* create_param) {
    auto ci = g_classes.find(class_name);
    if (ci == g_classes.end()) return Hwnd{};
    Win* pw = win(parent);
    if ((style & WS_CHILD) && !pw) return Hwnd{};

    uint32_t slot;
    if (!g_free_slots.empty()) {
        slot = g_free_slots.back();
        g_free_slots.pop_back();
    } else {
        slot = static_cast<uint32_t>(g_wins.size());
        g_wins.emplace_back();
        std::lock_guard<std::mutex> lk(g_mu);
        g_gen.push_back(0);
        g_live.push_back(false);
    }
    uint32_t gen;
    {
        std::lock_guard<std::mutex> lk(g_mu);
        gen = ++g_gen[slot];
        // On wrap-around generation 0 is skipped, so no live window carries it.
        if (gen == 0) gen = ++g_gen[slot];
        g_live[slot] = true;
    }
    auto nw = std::make_unique<Win>();
    Win* wn = nw.get();
    wn->self = Hwnd{slot, gen};
    wn->cls = class_name;
    wn->title = title;
    wn->proc = ci->second.proc;
    wn->cursor = ci->second.cursor;
    wn->style = style;
    wn->x = x;
    wn->y = y;
    wn->w = std::max(0, w);
    wn->h = std::max(0, h);
    wn->visible = (style & WS_VISIBLE) != 0;
    if (style & WS_CHILD) wn->parent = parent;
    else if (pw) wn->owner = get_top_level(parent);
    // Stored before the first message, because the procedure is called through a handle that must
    // already resolve.
    g_wins[slot] = std::move(nw);
    Hwnd self = wn->self;

    if (style & WS_CHILD) pw->children.push_back(self);
    if (top_kind(*wn) && g_backend) {
        NativeWindowDesc d;
        d.title = title;
        d.x = x;
        d.y = y;
        d.w = wn->w;
        d.h = wn->h;
        d.framed = (style & WS_POPUP) == 0;
        d.topmost = (style & WS_EX_TOPMOST) != 0;
        d.visible = wn->visible;
        // A topmost window opens without taking the activation, matching the check further down.
        d.activate = (style & WS_EX_TOPMOST) == 0;
        d.owner_top = wn->owner;
        wn->native = g_backend->create_native(self, d);
        if (!wn->native) {
            // Goes through the normal teardown, so the procedure receives WM_DESTROY and
            // WM_NCDESTROY without having seen WM_CREATE; it must cope with user data that was not
            // set.
            destroy_window(self);
            return Hwnd{};
        }
        wn->dirty = true;
    }
    Message cm;
    cm.hwnd = self;
    cm.msg = WM_CREATE;
    cm.lparam = reinterpret_cast<intptr_t>(create_param);
    if (call_proc(win(self), cm) == -1) {
        destroy_window(self);
        return Hwnd{};
    }
    // WM_CREATE may have destroyed the window, so the handle is resolved again from here on.
    if (Win* again = win(self)) {
        send_simple(again, WM_SIZE, static_cast<uintptr_t>(again->w), again->h);
        mark_dirty(again);
        // pop-up lists never take the activation from their owner
        if (top_kind(*again) && again->visible && !(again->style & WS_EX_TOPMOST))
            set_foreground_window(self);
    }
    if (win(self) && g_created_hook) g_created_hook(self);
    return win(self) ? self : Hwnd{};
}

// Tears down owned windows, then sends WM_DESTROY, destroys the children and sends WM_NCDESTROY,
// after which the handle dies. Children still exist during WM_DESTROY and are gone by
// WM_NCDESTROY, which makes the latter the place to free per-window data.
void destroy_window(Hwnd h) {
    Win* w = win(h);
    if (!w || w->destroying) return;
    w->destroying = true;
    // owned top-level windows first
    for (size_t i = 1; i < g_wins.size(); ++i) {
        Win* o = g_wins[i].get();
        if (o && !o->destroying && o->owner == h) destroy_window(o->self);
    }
    send_simple(win(h), WM_DESTROY);
    w = win(h);
    if (!w) return;
    // A copy, because each destroyed child removes itself from w->children.
    std::vector<Hwnd> kids = w->children;
    for (Hwnd k : kids) destroy_window(k);
    send_simple(win(h), WM_NCDESTROY);
    w = win(h);
    if (!w) return;

    if (Win* p = win(w->parent)) {
        auto& c = p->children;
        c.erase(std::remove(c.begin(), c.end(), h), c.end());
        mark_dirty(p);
    }
    g_timers.erase(std::remove_if(g_timers.begin(), g_timers.end(),
                                  [&](const Timer& t) { return t.h == h; }),
                   g_timers.end());
    if (g_capture == h) g_capture = Hwnd{};
    if (g_focus == h) g_focus = Hwnd{};
    if (g_hover == h) g_hover = Hwnd{};
    if (g_popup == h) g_popup = Hwnd{};
    bool was_active = g_active == h;
    if (was_active) g_active = Hwnd{};
    if (w->native && g_backend) g_backend->destroy_native(w->native);
    {
        std::lock_guard<std::mutex> lk(g_mu);
        // From here post_message refuses the handle, so no new message can slip in behind the
        // purge below.
        g_live[h.id] = false;
    }
    const Hwnd owner = w->owner;
    // Empties the slot, so win(h) fails from now on, while the Win itself lives to the end of the
    // function.
    std::unique_ptr<Win> dead = std::move(g_wins[h.id]);
    g_free_slots.push_back(h.id);
    drop_messages_of(h);
    // as a closed dialog hands the activation back to its owner
    if (was_active && win(owner) && win(owner)->enabled && win(owner)->visible) set_foreground_window(owner);
}

// Asks the locked tables instead of g_wins, so it may be called from any thread. For a thread
// other than the UI's the answer can be outdated as soon as it is returned.
bool is_window(Hwnd h) {
    if (!h) return false;
    std::lock_guard<std::mutex> lk(g_mu);
    return h.id < g_gen.size() && g_live[h.id] && g_gen[h.id] == h.gen;
}

bool is_child(Hwnd h) {
    Win* w = win(h);
    return w && (w->style & WS_CHILD);
}
bool is_top_level(Hwnd h) {
    Win* w = win(h);
    return w && top_kind(*w);
}
std::string window_class(Hwnd h) {
    Win* w = win(h);
    return w ? w->cls : std::string();
}

// Pass the last result as after to continue the search. The order is that of the slots, which
// differs from creation order once slots are reused; windows being destroyed are passed over.
Hwnd find_window(const std::string& class_name, Hwnd after) {
    size_t start = after ? after.id + 1 : 1;
    for (size_t i = start; i < g_wins.size(); ++i)
        if (g_wins[i] && !g_wins[i]->destroying && g_wins[i]->cls == class_name) return g_wins[i]->self;
    return Hwnd{};
}

Hwnd get_parent(Hwnd h) {
    Win* w = win(h);
    return w ? w->parent : Hwnd{};
}
Hwnd get_owner(Hwnd h) {
    Win* w = win(h);
    return w ? w->owner : Hwnd{};
}
Hwnd get_top_level(Hwnd h) {
    Win* t = top_of(win(h));
    return t ? t->self : Hwnd{};
}
// Alternates between climbing parents and following owners, so a control in a box owned by the
// main window leads to the main window.
Hwnd get_root_owner(Hwnd h) {
    Win* t = top_of(win(h));
    while (t && win(t->owner)) t = win(t->owner);
    return t ? t->self : Hwnd{};
}
// The bottom-most child; next_sibling then goes upward, which is also creation order, since
// children are only appended or removed.
Hwnd first_child(Hwnd h) {
    Win* w = win(h);
    return (w && !w->children.empty()) ? w->children.front() : Hwnd{};
}
Hwnd next_sibling(Hwnd h) {
    Win* w = win(h);
    Win* p = w ? win(w->parent) : nullptr;
    if (!p) return Hwnd{};
    auto it = std::find(p->children.begin(), p->children.end(), h);
    if (it == p->children.end() || ++it == p->children.end()) return Hwnd{};
    return *it;
}
// Counts occupied slots, including windows that are in the middle of their destruction.
int live_window_count() {
    int n = 0;
    for (size_t i = 1; i < g_wins.size(); ++i) n += g_wins[i] ? 1 : 0;
    return n;
}

// Sends no message and does not mark the window dirty; a window that draws its title itself needs
// an invalidate as well.
void set_window_text(Hwnd h, const std::string& text) {
    Win* w = win(h);
    if (!w) return;
    w->title = text;
    if (w->native && g_backend) g_backend->set_title(w->native, text);
}
std::string get_window_text(Hwnd h) {
    Win* w = win(h);
    return w ? w->title : std::string();
}

// Showing a top-level window marks it for painting and, if asked and not topmost, activates it. A
// child only dirties its parent's tree, and only when its visibility really changed.
void show_window(Hwnd h, bool show, bool activate) {
    Win* w = win(h);
    if (!w) return;
    bool changed = w->visible != show;
    w->visible = show;
    if (w->native && g_backend) g_backend->show_native(w->native, show, activate);
    if (top_kind(*w)) {
        if (show) {
            w->dirty = true;
            if (activate && !(w->style & WS_EX_TOPMOST)) set_foreground_window(h);
        } else if (g_active == h) {
            g_active = Hwnd{};
        }
    } else if (changed) {
        if (Win* p = win(w->parent)) mark_dirty(p);
    }
}

bool is_window_visible(Hwnd h) { return chain_visible(win(h)); }

// Negative sizes become 0. WM_SIZE is sent at once and only when the size changed, so the layout
// is done before the next paint; a pure move with repaint false does not mark the window.
void move_window(Hwnd h, int x, int y, int w_, int h_, bool repaint) {
    Win* w = win(h);
    if (!w) return;
    w_ = std::max(0, w_);
    h_ = std::max(0, h_);
    bool resized = w->w != w_ || w->h != h_;
    w->x = x;
    w->y = y;
    w->w = w_;
    w->h = h_;
    if (w->native && g_backend) g_backend->move_native(w->native, x, y, w_, h_);
    if (resized) send_simple(win(h), WM_SIZE, static_cast<uintptr_t>(w_), h_);
    if (repaint || resized) mark_dirty(win(h));
}

Rect get_client_rect(Hwnd h) {
    Win* w = win(h);
    return w ? Rect{0, 0, w->w, w->h} : Rect{};
}

// The client area in screen coordinates; the frame drawn around a top-level window is not
// included.
Rect get_window_rect(Hwnd h) {
    Win* w = win(h);
    if (!w) return Rect{};
    Point p = client_to_screen(h, Point{0, 0});
    return rect_xywh(p.x, p.y, w->w, w->h);
}

Point client_to_screen(Hwnd h, Point p) {
    Win* w = win(h);
    if (!w) return p;
    Point o = origin_in_top(w);
    Win* t = top_of(w);
    return Point{p.x + o.x + (t ? t->x : 0), p.y + o.y + (t ? t->y : 0)};
}

Point screen_to_client(Hwnd h, Point p) {
    Point o = client_to_screen(h, Point{0, 0});
    return Point{p.x - o.x, p.y - o.y};
}

Rect screen_rect() { return g_backend ? g_backend->screen() : Rect{0, 0, 1920, 1080}; }
Rect work_area_near(const Rect& r) { return g_backend ? g_backend->work_area(r) : screen_rect(); }

// Shrinks and shifts a client rectangle until it and its frame fit. With a work area from 0 to
// 1000 and 5 pixels of frame at each side, a client 1200 wide at 0 becomes 990 wide at 5.
Rect fit_to_work_area(const Rect& client, bool framed) {
    const Rect wa = work_area_near(client);
    // The four fields are used as frame thicknesses per side, not as a position.
    const Rect fr = framed && g_backend ? g_backend->frame_extents() : Rect{};
    const int left = wa.left + fr.left, top = wa.top + fr.top;
    // At least one pixel remains, which keeps the lower bound of the clamps below from exceeding
    // the upper one, as std::clamp requires.
    const int right = std::max(left + 1, wa.right - fr.right), bottom = std::max(top + 1, wa.bottom - fr.bottom);
    const int w = std::min(client.width(), right - left), h = std::min(client.height(), bottom - top);
    const int x = std::clamp(client.left, left, right - w), y = std::clamp(client.top, top, bottom - h);
    return rect_xywh(x, y, w, h);
}

void enable_window(Hwnd h, bool enable) {
    Win* w = win(h);
    if (!w || w->enabled == enable) return;
    w->enabled = enable;
    if (!enable) {
        // Captured input skips the enabled check, so a drag in progress would go on in a disabled
        // window. The capture is dropped if it lies anywhere in the same top-level window.
        if (Win* c = win(g_capture); c && top_of(c) == top_of(w)) release_capture();
    }
    send_simple(win(h), WM_ENABLE, enable ? 1 : 0);
}

bool is_window_enabled(Hwnd h) {
    Win* w = win(h);
    return w && w->enabled;
}

// Activates the top-level window of h. The old active window hears WM_ACTIVATE 0 before the new
// one hears 1, and g_active is already updated when the latter is sent.
void set_foreground_window(Hwnd h) {
    Win* t = top_of(win(h));
    if (!t) return;
    if (t->native && g_backend) g_backend->raise_native(t->native);
    if (g_active != t->self) {
        if (Win* old = win(g_active)) send_simple(old, WM_ACTIVATE, 0);
        g_active = t->self;
        send_simple(win(t->self), WM_ACTIVATE, 1);
    }
    Win* f = win(g_focus);
    if (!f || top_of(f) != win(t->self)) {
        // Gives the focus back to the child that last had it here, or to the window itself if that
        // child is gone. Focus already inside this window is left alone.
        Win* keep = win(t->self) ? win(win(t->self)->last_focus) : nullptr;
        set_focus(keep ? keep->self : t->self);
    }
}

Hwnd get_active_window() { return win(g_active) ? g_active : Hwnd{}; }

// A handle that does not resolve clears the focus. WM_KILLFOCUS goes out before WM_SETFOCUS.
void set_focus(Hwnd h) {
    if (h == g_focus) return;
    Hwnd old = g_focus;
    // Changed before any message, so get_focus in a handler shows the new state. If the
    // WM_KILLFOCUS handler moves the focus again, the lookup below follows that later choice.
    g_focus = win(h) ? h : Hwnd{};
    if (Win* o = win(old)) send_simple(o, WM_KILLFOCUS);
    if (Win* n = win(g_focus)) {
        if (Win* t = top_of(n)) t->last_focus = g_focus;
        send_simple(n, WM_SETFOCUS);
    }
}

Hwnd get_focus() { return win(g_focus) ? g_focus : Hwnd{}; }

// Sends pointer input to h wherever the pointer is, until release_capture. A previous holder is
// told with WM_CAPTURECHANGED; setting the same window again sends nothing.
void set_capture(Hwnd h) {
    if (!win(h)) return;
    Hwnd old = g_capture;
    g_capture = h;
    if (!(old == h)) {
        if (Win* o = win(old)) send_simple(o, WM_CAPTURECHANGED);
    }
}

void release_capture() {
    Hwnd old = g_capture;
    // Cleared first, so a WM_CAPTURECHANGED handler that calls release_capture again finds no
    // holder and does not recurse.
    g_capture = Hwnd{};
    if (Win* o = win(old)) send_simple(o, WM_CAPTURECHANGED);
}

Hwnd get_capture() { return win(g_capture) ? g_capture : Hwnd{}; }

void track_mouse_leave(Hwnd h) {
    if (Win* w = win(h)) w->track_leave = true;
}

void set_cursor(CursorKind c) { apply_cursor(c); }
Point cursor_pos() { return g_cursor; }

void set_control_id(Hwnd h, int id) {
    if (Win* w = win(h)) w->control_id = id;
}
int get_control_id(Hwnd h) {
    Win* w = win(h);
    return w ? w->control_id : 0;
}
// Sends WM_COMMAND to the parent, or to the owner of a window without parent, and returns its
// answer. The code fills the upper 16 bits and the id the lower: code 1 from control 5 gives
// 0x00010005. Larger values are cut.
intptr_t notify_parent(Hwnd control, int code) {
    Win* w = win(control);
    if (!w) return 0;
    Hwnd p = w->parent ? w->parent : w->owner;
    uintptr_t wp = (static_cast<uintptr_t>(static_cast<uint16_t>(code)) << 16) |
                   static_cast<uint16_t>(w->control_id);
    return send_message(p, WM_COMMAND, wp, hwnd_to_lparam(control));
}

namespace {
// Depth first, each window before its children, so the tab order is creation order. A hidden or
// disabled window hides its whole subtree from the list.
void collect_tab_stops(Win* w, std::vector<Hwnd>& out) {
    for (Hwnd k : w->children) {
        Win* c = win(k);
        if (!c || !c->visible || !c->enabled) continue;
        if (c->style & WS_TABSTOP) out.push_back(k);
        collect_tab_stops(c, out);
    }
}
}  // namespace

Hwnd next_tab_stop(Hwnd top, Hwnd from, bool backwards) {
    Win* t = win(top);
    if (!t) return Hwnd{};
    std::vector<Hwnd> stops;
    collect_tab_stops(t, stops);
    if (stops.empty()) return Hwnd{};
    auto it = std::find(stops.begin(), stops.end(), from);
    // If from is not among the stops, for instance because nothing has the focus, the walk starts
    // at the matching end.
    if (it == stops.end()) return backwards ? stops.back() : stops.front();
    size_t i = static_cast<size_t>(it - stops.begin());
    size_t n = stops.size();
    // n is added before subtracting because size_t cannot go below 0: with 3 stops, going back
    // from index 0 gives (0 + 3 - 1) % 3 = 2.
    return stops[backwards ? (i + n - 1) % n : (i + 1) % n];
}

void set_user_data(Hwnd h, void* p) {
    if (Win* w = win(h)) w->user = p;
}
void* get_user_data(Hwnd h) {
    Win* w = win(h);
    return w ? w->user : nullptr;
}
void set_prop(Hwnd h, const std::string& name, void* p) {
    if (Win* w = win(h)) w->props[name] = p;
}
void* get_prop(Hwnd h, const std::string& name) {
    Win* w = win(h);
    if (!w) return nullptr;
    auto it = w->props.find(name);
    return it == w->props.end() ? nullptr : it->second;
}
void remove_prop(Hwnd h, const std::string& name) {
    if (Win* w = win(h)) w->props.erase(name);
}
// Replaces the procedure of this one window and returns the old one, which the new procedure can
// call for what it does not handle. Null is refused.
WndProc set_window_proc(Hwnd h, WndProc proc) {
    Win* w = win(h);
    if (!w || !proc) return nullptr;
    WndProc old = w->proc;
    w->proc = proc;
    return old;
}
WndProc get_window_proc(Hwnd h) {
    Win* w = win(h);
    return w ? w->proc : nullptr;
}

// ---- messages ------------------------------------------------------------

intptr_t send_message(Hwnd h, uint32_t msg, uintptr_t w, intptr_t l) {
    Win* wn = win(h);
    if (!wn) return 0;
    Message m;
    m.hwnd = h;
    m.msg = msg;
    m.wparam = w;
    m.lparam = l;
    return call_proc(wn, m);
}

// May be called from any thread. Returns false for a dead window, and the payload is then
// destroyed, as it was handed over by value.
bool post_message(Hwnd h, uint32_t msg, uintptr_t w, intptr_t l, std::unique_ptr<Payload> payload) {
    {
        std::lock_guard<std::mutex> lk(g_mu);
        if (!h || h.id >= g_gen.size() || !g_live[h.id] || g_gen[h.id] != h.gen) return false;
        Message m;
        m.hwnd = h;
        m.msg = msg;
        m.wparam = w;
        m.lparam = l;
        m.payload = std::move(payload);
        g_queue.push_back(std::move(m));
        // under the lock: ui_shutdown clears the backend under it too
        if (Backend* b = g_backend_raw.load()) b->wake();
    }
    return true;
}

// May be called from any thread. Messages already queued are still delivered first, and a later
// call replaces the exit code.
void post_quit(int code) {
    std::lock_guard<std::mutex> lk(g_mu);
    g_quit_pending = true;
    g_quit_code = code;
    if (Backend* b = g_backend_raw.load()) b->wake();
}

void remove_messages(Hwnd h, uint32_t msg) {
    // Declared before the lock so that it is destroyed after it: the payloads die once g_mu is
    // released.
    std::deque<Message> dead;
    std::lock_guard<std::mutex> lk(g_mu);
    for (auto it = g_queue.begin(); it != g_queue.end();) {
        if (it->hwnd == h && it->msg == msg) {
            dead.push_back(std::move(*it));
            it = g_queue.erase(it);
        } else {
            ++it;
        }
    }
}

// Blocks until there is a message; false means quit, and out then holds WM_QUIT with the exit
// code.
bool get_message(Message& out) { return next_message(out, true) == 1; }

// Does not block. False stands for both nothing ready and quit; for a quit the flag has been taken
// and out holds WM_QUIT.
bool peek_message(Message& out) { return next_message(out, false) == 1; }

intptr_t dispatch_message(Message& m) {
    if (m.msg == WM_QUIT) return 0;
    Win* w = win(m.hwnd);
    if (!w) return 0;
    return call_proc(w, m);
}

// Nested loop that runs until done() holds, which is tested between messages. Returns false if a
// quit ended it.
bool run_modal_loop(const std::function<bool()>& done) {
    while (!done()) {
        Message m;
        int r = next_message(m, true);
        if (r == -1) {
            // Raised again so that the loop outside this one also sees the quit and ends.
            post_quit(static_cast<int>(m.wparam));
            return false;
        }
        dispatch_message(m);
    }
    return true;
}

// Handles what is ready without waiting for more. Returns true if a quit came up, which stays
// pending for the next loop.
bool pump_messages() {
    for (;;) {
        Message m;
        int r = next_message(m, false);
        if (r == 0) return false;
        if (r == -1) {
            post_quit(static_cast<int>(m.wparam));
            return true;
        }
        dispatch_message(m);
    }
}

// While set, the pop-up receives the keys and the presses made outside it. An empty or dead handle
// turns this off, and destroy_window clears it with the window.
void set_popup_router(Hwnd popup) { g_popup = win(popup) ? popup : Hwnd{}; }
Hwnd popup_router() { return win(g_popup) ? g_popup : Hwnd{}; }

// Keyboard handling for a dialog, called before dispatching; true means the message is used up.
// The dialog must be a top-level window, since it is compared with the top of the target's chain.
bool is_dialog_message(Hwnd dialog, const Message& m) {
    if (m.msg != WM_KEYDOWN && m.msg != WM_CHAR) return false;
    Win* d = win(dialog);
    Win* t = top_of(win(m.hwnd));
    if (!d || t != d) return false;
    const uintptr_t vk = m.wparam;
    // input_key queues a WM_CHAR behind the WM_KEYDOWN of these keys. The key press does the work,
    // so the character is swallowed here and does not reach a control.
    if (m.msg == WM_CHAR) return vk == VK_TAB || vk == VK_RETURN || vk == VK_ESCAPE;
    if (vk == VK_TAB) {
        Hwnd n = next_tab_stop(dialog, g_focus, (m.lparam & KMOD_SHIFT_ON) != 0);
        if (n) set_focus(n);
        return true;
    }
    if (vk == VK_RETURN || vk == VK_ESCAPE) {
        // Enter and Escape act as the OK and Cancel commands, sent with lparam 0 where
        // notify_parent would pass the control's handle.
        send_message(dialog, WM_COMMAND, vk == VK_RETURN ? IDOK : IDCANCEL, 0);
        return true;
    }
    return false;
}

// ---- timers --------------------------------------------------------------

void set_timer(Hwnd h, uintptr_t id, int ms) {
    if (!win(h)) return;
    // An interval of 0 would be due again immediately after each tick and keep the message loop
    // from ever sleeping.
    ms = std::max(1, ms);
    // The same window and id restart the existing timer with the new interval instead of adding a
    // second one.
    for (Timer& t : g_timers) {
        if (t.h == h && t.id == id) {
            t.ms = ms;
            t.due = now_tp() + std::chrono::milliseconds(ms);
            return;
        }
    }
    g_timers.push_back(Timer{h, id, ms, now_tp() + std::chrono::milliseconds(ms)});
}

uint64_t ui_now_ms() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now_tp().time_since_epoch()).count());
}

void set_ui_clock_for_tests(uint64_t (*now_ms)()) {
    g_clock_override = now_ms;
    // Due times taken from one clock mean nothing on the other, so each timer starts a full
    // interval anew. Passing null returns to the steady clock.
    for (Timer& t : g_timers) t.due = now_tp() + std::chrono::milliseconds(t.ms);
}

// Runs messages until pred holds or the time is up. The limit uses the real clock even while a
// test clock drives the timers. With timeout 0 the ready messages are still handled once.
bool pump_until(const std::function<bool()>& pred, int timeout_ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(std::max(0, timeout_ms));
    for (;;) {
        if (pred()) return true;
        // what is queued already is handled before any wait: its wake-up may
        // have been taken by the loop this call runs in
        Message m;
        for (;;) {
            int r = next_message(m, false);
            if (r == 0) break;
            if (r == -1) {
                post_quit(static_cast<int>(m.wparam));
                return pred();
            }
            dispatch_message(m);
            if (pred()) return true;
        }
        if (Clock::now() >= end) return false;
        if (g_backend) {
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
            int next = ms_to_next_timer();
            // Waits no longer than the next timer or the remaining time. The lower bounds keep the
            // value from going negative, which would not be a plain time limit.
            g_backend->wait_events(next < 0 ? std::max(1, left) : std::max(0, std::min(next, left)));
        }
    }
}

void kill_timer(Hwnd h, uintptr_t id) {
    g_timers.erase(std::remove_if(g_timers.begin(), g_timers.end(),
                                  [&](const Timer& t) { return t.h == h && t.id == id; }),
                   g_timers.end());
    remove_messages(h, WM_TIMER);
}

// ---- painting ------------------------------------------------------------

void invalidate(Hwnd h, bool) { mark_dirty(win(h)); }
// The rectangle is not used; the whole top-level window is repainted.
void invalidate_rect(Hwnd h, const Rect&) { mark_dirty(win(h)); }

// Paints immediately instead of waiting for the message loop, and only if something was marked.
// For a child this repaints the whole window around it.
void update_window(Hwnd h) {
    Win* t = top_of(win(h));
    if (t && t->dirty) paint_top(t);
}

// Paints a window and its visible children into a fresh surface, whether or not the window itself
// is shown or has a native counterpart. The dirty flag and paint_count stay as they were; an empty
// image means no size or no surface.
Image render_to_image(Hwnd h) {
    Win* w = win(h);
    if (!w || w->w <= 0 || w->h <= 0) return Image{};
    Surface s(w->w, w->h);
    if (!s.ok()) return Image{};
    paint_tree(w, s.canvas(), Rect{0, 0, w->w, w->h}, Point{0, 0});
    return s.to_image();
}

uint64_t paint_count() { return g_paints; }

// ---- clipboard and text input ---------------------------------------------

void set_clipboard_text(const std::string& text) {
    if (g_backend) g_backend->set_clipboard(text);
    else g_clipboard_fallback = text;
}
std::string get_clipboard_text() { return g_backend ? g_backend->clipboard() : g_clipboard_fallback; }

// Tells the backend where the caret is, converted from client to screen coordinates.
void start_text_input(Hwnd h, const Rect& caret) {
    if (!g_backend || !win(h)) return;
    Point p = client_to_screen(h, Point{caret.left, caret.top});
    g_backend->start_text_input(rect_xywh(p.x, p.y, caret.width(), caret.height()));
}
void stop_text_input(Hwnd) {
    if (g_backend) g_backend->stop_text_input();
}

// ---- DPI -----------------------------------------------------------------

int query_system_dpi() {
    int dpi = 0;
    std::string env = get_env("LQTOOLBOX_DPI");
    if (!env.empty()) dpi = std::atoi(env.c_str());
    if (dpi <= 0 && g_backend) dpi = g_backend->logical_dpi();
    if (dpi <= 0) dpi = 96;
    return std::clamp(dpi, 96, 480);
}

// ---- input ---------------------------------------------------------------

void input_mouse_move(Hwnd top, int x, int y, uintptr_t keys) {
    int cx, cy;
    Win* t = route_pointer(top, x, y, cx, cy);
    if (!t) return;
    // The hover and cursor follow the pointer over disabled windows too; only the move message is
    // withheld from them.
    set_hover(t);
    if (!chain_enabled(t) && !win(g_capture)) return;
    enqueue(t->self, WM_MOUSEMOVE, keys, pack_point(cx, cy));
}

void input_mouse_button(Hwnd top, int x, int y, bool left, bool down, int clicks, uintptr_t keys) {
    int cx, cy;
    Win* t = route_pointer(top, x, y, cx, cy);
    if (!t) return;
    // While a pop-up is the router, a press outside it goes to the pop-up instead of the window
    // below. The coordinates are relative to the pop-up and lie outside its area, by which it can
    // tell such a press.
    if (Win* pop = win(g_popup); pop && down && !win(g_capture) && top_of(t) != pop) {
        Point o = screen_to_client(pop->self, g_cursor);
        enqueue(pop->self, left ? WM_LBUTTONDOWN : WM_RBUTTONDOWN, keys, pack_point(o.x, o.y));
        return;
    }
    Win* tt = top_of(t);
    if (!win(g_capture) && (!chain_enabled(t) || !tt || !tt->enabled)) {
        // a click on a window behind a modal box brings the box forward
        if (down && tt) {
            if (Win* modal = modal_child_of(tt)) set_foreground_window(modal->self);
        }
        return;
    }
    if (down && tt && !(g_active == tt->self)) set_foreground_window(tt->self);
    uint32_t msg;
    // The second press of a double click arrives as WM_LBUTTONDBLCLK in place of WM_LBUTTONDOWN.
    // The right button has no such message.
    if (left) msg = down ? (clicks >= 2 ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN) : WM_LBUTTONUP;
    else msg = down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
    enqueue(t->self, msg, keys | (left && down ? uintptr_t{MK_LBUTTON} : uintptr_t{0}), pack_point(cx, cy));
}

// The wheel goes to the window under the pointer, or to the capturing one, and not to the focus.
// Unlike moves and buttons, it is refused by a disabled window even during a capture.
void input_mouse_wheel(Hwnd top, int x, int y, int delta) {
    int cx, cy;
    Win* t = route_pointer(top, x, y, cx, cy);
    if (!t || !chain_enabled(t)) return;
    Win* tt = top_of(t);
    if (!tt || !tt->enabled) return;
    // Widened through intptr_t to keep the sign: the receiver casts back the same way and gets
    // -120 for -120.
    enqueue(t->self, WM_MOUSEWHEEL, static_cast<uintptr_t>(static_cast<intptr_t>(delta)),
            pack_point(cx, cy));
}

void input_mouse_left_window(Hwnd top) {
    // During a capture the pointer may leave the window without ending the drag, so the hover
    // stays.
    if (win(g_capture)) return;
    Win* h = win(g_hover);
    if (h && top_of(h) == win(top)) set_hover(nullptr);
}

void input_key(uintptr_t vk, intptr_t mods, bool down) {
    Win* t = key_target();
    if (!t) return;
    enqueue(t->self, down ? WM_KEYDOWN : WM_KEYUP, vk, mods);
    // what a key translation gives as characters
    if (down && (vk == VK_BACK || vk == VK_TAB || vk == VK_RETURN || vk == VK_ESCAPE) &&
        !(mods & (KMOD_CTRL_ON | KMOD_ALT_ON)))
        enqueue(t->self, WM_CHAR, vk, 0);
}

// Decodes UTF-8 and queues one WM_CHAR per code point, so wparam can exceed 16 bits. For the bytes
// C3 A9 the lead gives 3, and 3 * 64 + 0x29 makes 0xE9.
void input_text(const std::string& s) {
    Win* t = key_target();
    if (!t) return;
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp;
        int n;
        if (c < 0x80) { cp = c; n = 1; }
        else if ((c >> 5) == 6) { cp = c & 0x1f; n = 2; }
        else if ((c >> 4) == 14) { cp = c & 0x0f; n = 3; }
        else if ((c >> 3) == 30) { cp = c & 0x07; n = 4; }
        else { ++i; continue; }
        // A sequence cut off at the end of the string is dropped; the next call does not continue
        // it.
        if (i + n > s.size()) break;
        bool ok = true;
        for (int k = 1; k < n; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc >> 6) != 2) { ok = false; break; }
            cp = (cp << 6) | (cc & 0x3f);
        }
        // After a bad continuation byte only the lead byte is skipped, so a valid character that
        // follows directly is still found.
        if (!ok) { ++i; continue; }
        i += n;
        enqueue(t->self, WM_CHAR, cp, 0);
    }
}

void input_composition(const std::string& utf8) {
    Win* t = key_target();
    if (!t) return;
    enqueue(t->self, WM_IME_COMPOSITION, 0, 0, std::make_unique<TextPayload>(utf8));
}

// Only asks: the window's procedure decides on WM_CLOSE, and def_window_proc destroys the window.
// A disabled window is not asked; its modal box is brought forward instead.
void input_close_request(Hwnd top) {
    Win* t = win(top);
    if (!t) return;
    if (!t->enabled) {
        if (Win* modal = modal_child_of(t)) set_foreground_window(modal->self);
        return;
    }
    enqueue(top, WM_CLOSE, 0, 0);
}

// The backend reports a change of native focus. It is recorded without raising the window or
// moving g_focus, unlike in set_foreground_window.
void input_focus(Hwnd top, bool gained) {
    Win* t = win(top);
    if (!t) return;
    if (gained) {
        if (!(g_active == top)) {
            if (Win* old = win(g_active)) send_simple(old, WM_ACTIVATE, 0);
            g_active = top;
            send_simple(t, WM_ACTIVATE, 1);
        }
    } else {
        if (g_active == top) send_simple(t, WM_ACTIVATE, 0);
        // The pop-up is told to cancel when a window other than itself loses the native focus.
        if (Win* pop = win(g_popup); pop && pop != t) enqueue(pop->self, WM_CANCELMODE, 0, 0);
    }
}

// The size comes from the backend, so it is taken over without calling move_native. An unchanged
// size is ignored, which ends the echo after a move_window.
void input_resized(Hwnd top, int w, int h) {
    Win* t = win(top);
    if (!t || (t->w == w && t->h == h)) return;
    t->w = std::max(0, w);
    t->h = std::max(0, h);
    send_simple(t, WM_SIZE, static_cast<uintptr_t>(t->w), t->h);
    if (Win* again = win(top)) again->dirty = true;
}

void input_moved(Hwnd top, int x, int y) {
    if (Win* t = win(top)) {
        t->x = x;
        t->y = y;
    }
}

// Only marks the window; the painting happens in the message loop, so several exposures in a row
// lead to one paint.
void input_exposed(Hwnd top) {
    if (Win* t = win(top)) t->dirty = true;
}

// Called at the end of create_window for windows that survived their creation. One hook at a time;
// ui_shutdown removes it.
void set_window_created_hook(std::function<void(Hwnd)> hook) { g_created_hook = std::move(hook); }

}  // namespace lq
