/*
 * Drives the window layer on the headless backend: handles, message queue, timers, input routing,
 * painting and modal loops, plus the BMP encoder. Tests inject input or post messages, pump the
 * queue, then look at g_log, which logging_proc fills as messages are dispatched. Messages that a
 * test only peeks at are therefore read from the Message itself, not from the log. The fixture
 * starts and shuts down the UI around each test, and worker threads do nothing but post.
 */
#include "ui/bmp_writer.h"
#include "ui/canvas.h"
#include "ui/window.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

using namespace lq;

namespace {

// Written by the window procedure during dispatch and without a lock, so no worker thread may
// touch it.
std::vector<std::pair<Hwnd, uint32_t>> g_log;
// Atomic because payloads are created on worker threads and may be destroyed on another one.
std::atomic<int> g_payloads_alive{0};

// Counts its live instances, so a payload that is leaked or freed too early shows up in
// g_payloads_alive.
struct Counted : Payload {
    Counted() { ++g_payloads_alive; }
    ~Counted() override { --g_payloads_alive; }
};

// Paint and erase messages stay out of the log, so exact sequences do not depend on when a window
// is drawn. The user data holds the fill colour itself cast to a pointer and must never be
// dereferenced.
intptr_t logging_proc(Hwnd h, Message& m) {
    if (m.msg != WM_PAINT && m.msg != WM_ERASEBKGND) g_log.push_back({h, m.msg});
    if (m.msg == WM_PAINT && m.canvas) {
        Color c = static_cast<Color>(reinterpret_cast<uintptr_t>(get_user_data(h)));
        m.canvas->fill_rect(get_client_rect(h), c);
        return 0;
    }
    if (m.msg == WM_ERASEBKGND) return 1;
    return def_window_proc(h, m);
}

class WindowLayer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ui_init(BackendKind::Headless));
        register_class("TestWin", logging_proc);
        g_log.clear();
    }
    void TearDown() override { ui_shutdown(); }
    // Places the window at screen (10, 20), which the pop-up test relies on for its coordinates,
    // and paints it red.
    Hwnd top(int w = 200, int h = 100) {
        Hwnd t = create_window("TestWin", "t", WS_OVERLAPPED | WS_VISIBLE, 10, 20, w, h, Hwnd{});
        set_user_data(t, reinterpret_cast<void*>(uintptr_t{rgb(255, 0, 0)}));
        return t;
    }
    size_t count(Hwnd h, uint32_t msg) {
        size_t n = 0;
        for (auto& [w, m] : g_log) n += (w == h && m == msg);
        return n;
    }
};

}  // namespace

TEST_F(WindowLayer, HandlesAreGenerationChecked) {
    Hwnd a = top();
    ASSERT_TRUE(is_window(a));
    destroy_window(a);
    EXPECT_FALSE(is_window(a));
    Hwnd b = top();  // may reuse the slot, never the handle
    EXPECT_TRUE(is_window(b));
    EXPECT_FALSE(is_window(a));
    EXPECT_FALSE(a == b);
    EXPECT_FALSE(is_window(Hwnd{}));
}

TEST_F(WindowLayer, DestroyOrderOwnedThenSelfThenChildren) {
    Hwnd t = top();
    Hwnd c = create_window("TestWin", "", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, t);
    Hwnd o = create_window("TestWin", "", WS_POPUP, 0, 0, 10, 10, t);
    EXPECT_EQ(get_owner(o), t);
    EXPECT_EQ(get_parent(c), t);
    // Drops the messages from creation, so that the log holds the destruction alone.
    g_log.clear();
    destroy_window(t);
    // The owned pop-up is gone completely before its owner starts. Within a tree WM_DESTROY runs
    // from parent to child, while WM_NCDESTROY reaches the parent last, when its children have
    // finished.
    std::vector<std::pair<Hwnd, uint32_t>> want = {{o, WM_DESTROY}, {o, WM_NCDESTROY}, {t, WM_DESTROY},
                                                   {c, WM_DESTROY}, {c, WM_NCDESTROY}, {t, WM_NCDESTROY}};
    EXPECT_EQ(g_log, want);
    EXPECT_EQ(live_window_count(), 0);
}

TEST_F(WindowLayer, PostingToADestroyedWindowFailsAndFreesThePayload) {
    Hwnd t = top();
    destroy_window(t);
    // Starts as true, so the false checked below must come from post_message. The join makes
    // reading it on this thread race-free.
    bool result = true;
    std::thread worker([&] { result = post_message(t, WM_APP + 41, 1, 0, std::make_unique<Counted>()); });
    worker.join();
    EXPECT_FALSE(result);
    EXPECT_EQ(g_payloads_alive.load(), 0);
}

TEST_F(WindowLayer, PendingPayloadsDieWithTheirTarget) {
    Hwnd t = top();
    std::thread worker([&] {
        for (int i = 0; i < 10; ++i) EXPECT_TRUE(post_message(t, WM_APP + 40, i, 0, std::make_unique<Counted>()));
    });
    worker.join();
    // All ten payloads are still owned by the queue, since nothing has been pumped yet. Destroying
    // the target must free them without a dispatch.
    EXPECT_EQ(g_payloads_alive.load(), 10);
    destroy_window(t);
    EXPECT_EQ(g_payloads_alive.load(), 0);
    pump_messages();
}

TEST_F(WindowLayer, ReceiverMayTakeThePayload) {
    Hwnd t = top();
    ASSERT_TRUE(post_message(t, WM_APP + 1, 0, 0, std::make_unique<TextPayload>("完成")));
    Message m;
    ASSERT_TRUE(peek_message(m));
    ASSERT_EQ(m.msg, WM_APP + 1u);
    // m still owns the payload; p is a borrowed pointer, valid as long as m keeps it.
    auto* p = dynamic_cast<TextPayload*>(m.payload.get());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->text, "完成");
    remove_messages(t, WM_APP + 1);
}

TEST_F(WindowLayer, WorkerPostWakesAWaitingLoop) {
    Hwnd t = top();
    std::thread worker([&] {
        // The delay lets the main thread block in get_message first, so the post has to wake it.
        // Should the post win the race, the test still passes.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        post_message(t, WM_APP + 7);
    });
    Message m;
    bool got = false;
    while (!got && get_message(m)) {
        got = m.msg == WM_APP + 7u;
        dispatch_message(m);
    }
    worker.join();
    EXPECT_TRUE(got);
}

TEST_F(WindowLayer, TimersFireAndStop) {
    Hwnd t = top();
    set_timer(t, 3, 5);
    Message m;
    int fired = 0;
    while (fired < 2 && get_message(m)) {
        if (m.msg == WM_TIMER && m.wparam == 3) ++fired;
        dispatch_message(m);
    }
    EXPECT_EQ(fired, 2);
    kill_timer(t, 3);
    // Waits two full periods of the 5 ms timer, so a timer that was still running would add to the
    // count of 2.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pump_messages();
    EXPECT_EQ(count(t, WM_TIMER), 2u);
}

// A worker posting faster than the window paints (progress at every step)
// leaves something queued after every paint; the timers still get their turn.
TEST_F(WindowLayer, TimersFireWhilePostsArriveDuringEveryPaint) {
    // Every paint posts a message and every such message invalidates again, so the queue never
    // runs dry. A loop that served timers only when idle would never reach them.
    register_class("BusyWin", [](Hwnd h, Message& m) -> intptr_t {
        if (m.msg == WM_PAINT) {
            post_message(h, WM_APP);  // what arrived while painting
            return 0;
        }
        if (m.msg == WM_APP) {
            invalidate(h);
            return 0;
        }
        return def_window_proc(h, m);
    });
    Hwnd busy = create_window("BusyWin", "", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 50, 50, Hwnd{});
    // Static, so the lambda below can use it without a capture. It outlives the test body and is
    // therefore set to 0 on each run.
    static int ticks;
    ticks = 0;
    register_class("TickWin", [](Hwnd h, Message& m) -> intptr_t {
        if (m.msg == WM_TIMER) ++ticks;
        return def_window_proc(h, m);
    });
    Hwnd tick = create_window("TickWin", "", WS_MESSAGE_ONLY, 0, 0, 0, 0, Hwnd{});
    set_timer(tick, 1, 1);
    invalidate(busy);
    EXPECT_TRUE(pump_until([] { return ticks >= 3; }, 20000));
    kill_timer(tick, 1);
    destroy_window(busy);
}

TEST_F(WindowLayer, QuitEndsANestedLoopAndReachesTheOuterOne) {
    top();
    post_quit(3);
    // The condition never becomes true, so only the quit can end this loop. It must leave the quit
    // in place, because the outer get_message below has to see it too, with exit code 3 in wparam.
    EXPECT_FALSE(run_modal_loop([] { return false; }));
    Message m;
    EXPECT_FALSE(get_message(m));
    EXPECT_EQ(m.msg, static_cast<uint32_t>(WM_QUIT));
    EXPECT_EQ(m.wparam, 3u);
}

TEST_F(WindowLayer, PointerGoesToTheDeepestChildOrTheCapture) {
    Hwnd t = top(200, 100);
    Hwnd c = create_window("TestWin", "", WS_CHILD | WS_VISIBLE, 50, 10, 100, 50, t);
    Hwnd cc = create_window("TestWin", "", WS_CHILD | WS_VISIBLE, 5, 5, 10, 10, c);
    // cc starts at (55, 15) in t and is 10 by 10, so (57, 17) hits it at its own (2, 2). (60, 30)
    // lies below cc and goes to c at x = 60 - 50 = 10; (5, 5) misses both and stays with t.
    input_mouse_move(t, 57, 17);
    input_mouse_move(t, 60, 30);
    input_mouse_move(t, 5, 5);
    std::vector<std::pair<Hwnd, intptr_t>> got;
    Message m;
    while (peek_message(m)) {
        if (m.msg == WM_MOUSEMOVE) got.push_back({m.hwnd, m.lparam});
        dispatch_message(m);
    }
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].first, cc);
    EXPECT_EQ(point_x(got[0].second), 2);
    EXPECT_EQ(point_y(got[0].second), 2);
    EXPECT_EQ(got[1].first, c);
    EXPECT_EQ(point_x(got[1].second), 10);
    EXPECT_EQ(got[2].first, t);

    // With the capture set, c gets the press even though it lies outside: x = 5 - 50 = -45. Packed
    // coordinates must therefore keep their sign.
    set_capture(c);
    input_mouse_button(t, 5, 5, true, false);
    ASSERT_TRUE(peek_message(m));
    EXPECT_EQ(m.hwnd, c);
    EXPECT_EQ(point_x(m.lparam), -45);
    release_capture();
}

TEST_F(WindowLayer, LeaveIsSentOnceWhenAsked) {
    Hwnd t = top(200, 100);
    Hwnd c = create_window("TestWin", "", WS_CHILD | WS_VISIBLE, 50, 10, 100, 50, t);
    input_mouse_move(t, 60, 20);
    pump_messages();
    // Asking arms one notice only. The pointer leaves c twice below, but the second time nobody
    // has asked again. The move before this line puts the pointer over c first.
    track_mouse_leave(c);
    input_mouse_move(t, 5, 5);
    input_mouse_move(t, 60, 20);
    input_mouse_move(t, 5, 5);
    pump_messages();
    EXPECT_EQ(count(c, WM_MOUSELEAVE), 1u);
}

TEST_F(WindowLayer, DisabledWindowsGetNoInput) {
    Hwnd t = top();
    enable_window(t, false);
    input_mouse_button(t, 5, 5, true, true);
    input_key(VK_ESCAPE, 0);
    input_close_request(t);
    pump_messages();
    EXPECT_EQ(count(t, WM_LBUTTONDOWN), 0u);
    EXPECT_EQ(count(t, WM_KEYDOWN), 0u);
    // The window still exists, so the close request was dropped as well, just like the press and
    // the key.
    EXPECT_TRUE(is_window(t));
    enable_window(t, true);
    input_key(VK_ESCAPE, 0);
    pump_messages();
    EXPECT_EQ(count(t, WM_KEYDOWN), 1u);
    EXPECT_EQ(count(t, WM_CHAR), 1u);  // Escape also comes as a character
    input_close_request(t);
    pump_messages();
    EXPECT_FALSE(is_window(t));
}

TEST_F(WindowLayer, TextInputArrivesAsCodePoints) {
    Hwnd t = top();
    std::vector<uintptr_t> chars;
    // The last character takes four bytes in UTF-8 and must arrive as one WM_CHAR with 0x1F600,
    // not as two surrogate halves.
    input_text("a岚\xF0\x9F\x98\x80");
    Message m;
    while (peek_message(m))
        if (m.msg == WM_CHAR && m.hwnd == t) chars.push_back(m.wparam);
    EXPECT_EQ(chars, (std::vector<uintptr_t>{'a', 0x5C9A, 0x1F600}));
}

TEST_F(WindowLayer, PaintingIsCoalescedAndCaptureIncludesChildren) {
    Hwnd t = top(40, 30);
    Hwnd c = create_window("TestWin", "", WS_CHILD | WS_VISIBLE, 10, 10, 5, 5, t);
    set_user_data(c, reinterpret_cast<void*>(uintptr_t{rgb(0, 0, 255)}));
    // Works off the first paint, so that the counter is settled before the three invalidations.
    // Together they may add one paint, and a further pump with nothing dirty adds none.
    pump_messages();
    uint64_t before = paint_count();
    invalidate(t);
    invalidate(c);
    invalidate(t);
    pump_messages();
    EXPECT_EQ(paint_count(), before + 1);
    pump_messages();
    EXPECT_EQ(paint_count(), before + 1);

    Image img = render_to_image(t);
    ASSERT_EQ(img.width, 40);
    ASSERT_EQ(img.height, 30);
    EXPECT_EQ(img.at(0, 0) & 0xffffff, 0xff0000u);
    // The child covers 10 to 14 in both directions. (12, 12) is inside and blue; (15, 15) is the
    // first pixel past its corner and shows the red parent.
    EXPECT_EQ(img.at(12, 12) & 0xffffff, 0x0000ffu);
    EXPECT_EQ(img.at(15, 15) & 0xffffff, 0xff0000u);
}

TEST(Bmp, HeaderAndBottomUpRows) {
    Image img;
    img.width = 2;
    img.height = 2;
    // Rows run from top to bottom in memory, each pixel as 0xAARRGGBB. The file size is 54 header
    // bytes plus 2 * 2 * 4 pixel bytes, 70 in all.
    img.pixels = {0xff112233u, 0xff445566u, 0xff778899u, 0xffaabbccu};
    std::vector<uint8_t> b = encode_bmp32(img);
    ASSERT_EQ(b.size(), 54u + 16u);
    // Reads a little-endian number. The top byte is widened to unsigned first, as shifting it by
    // 24 in an int could run into the sign bit.
    auto u32 = [&](size_t o) { return b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | (uint32_t(b[o + 3]) << 24); };
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(u32(2), 70u);
    EXPECT_EQ(u32(6), 0u);
    EXPECT_EQ(u32(10), 54u);
    EXPECT_EQ(u32(14), 40u);
    // Width, then height. A positive height is what marks the rows of a BMP as stored bottom-up.
    EXPECT_EQ(u32(18), 2u);
    EXPECT_EQ(u32(22), 2u);
    EXPECT_EQ(b[26] | (b[27] << 8), 1);
    EXPECT_EQ(b[28] | (b[29] << 8), 32);
    for (size_t o = 30; o < 54; ++o) EXPECT_EQ(b[o], 0) << o;
    // first stored row is the bottom one: 0x778899 as B, G, R, 0
    EXPECT_EQ(b[54], 0x99);
    EXPECT_EQ(b[55], 0x88);
    EXPECT_EQ(b[56], 0x77);
    EXPECT_EQ(b[57], 0);
    // One row takes 8 bytes, so offset 62 starts the top row, whose first pixel 0x112233 begins
    // with its blue byte.
    EXPECT_EQ(b[62], 0x33);

    lqtest::TempFolder d;
    ASSERT_TRUE(write_bmp32(img, d.file("a.bmp")));
    std::ifstream f(d.file("a.bmp"), std::ios::binary);
    std::vector<uint8_t> back((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(back, b);
    EXPECT_FALSE(write_bmp32(img, d.file("no/such/folder/a.bmp")));
}

TEST_F(WindowLayer, SystemDpiHonoursTheOverrideAndClamps) {
    struct Case { const char* env; int want; };
    const Case cases[] = {{"72", 96}, {"600", 480}, {"144", 144}, {"120", 120}, {"junk", 96}};
    for (const Case& c : cases) {
        // The variable belongs to the whole process, so it is removed after the loop. Values
        // outside 96 to 480 are clamped, and text that is no number falls back to 96.
        setenv("LQTOOLBOX_DPI", c.env, 1);
        EXPECT_EQ(query_system_dpi(), c.want) << c.env;
    }
    unsetenv("LQTOOLBOX_DPI");
    EXPECT_EQ(query_system_dpi(), 96);  // the headless display says nothing
}

TEST_F(WindowLayer, PopupGetsPressesAndKeysFirst) {
    Hwnd t = top(200, 100);
    Hwnd pop = create_window("TestWin", "", WS_POPUP | WS_EX_TOPMOST | WS_VISIBLE, 50, 60, 40, 30, t);
    set_popup_router(pop);
    g_log.clear();
    input_mouse_button(t, 5, 5, true, true);  // screen (15, 25): outside the pop-up
    Message m;
    ASSERT_TRUE(peek_message(m));
    EXPECT_EQ(m.hwnd, pop);
    EXPECT_EQ(m.msg, static_cast<uint32_t>(WM_LBUTTONDOWN));
    // The pop-up sits at screen (50, 60), so the press at (15, 25) is (-35, -35) in its
    // coordinates.
    EXPECT_EQ(point_x(m.lparam), -35);
    EXPECT_EQ(point_y(m.lparam), -35);
    input_key(VK_DOWN, 0);
    ASSERT_TRUE(peek_message(m));
    EXPECT_EQ(m.hwnd, pop);
    // Taking the focus away from the top window tells the open pop-up to cancel.
    input_focus(t, false);
    ASSERT_TRUE(peek_message(m));
    EXPECT_EQ(m.msg, static_cast<uint32_t>(WM_CANCELMODE));
    // Destroying the pop-up must also clear the router, or later input would go to a dead handle.
    destroy_window(pop);
    EXPECT_FALSE(popup_router());
}

namespace {
std::vector<uintptr_t> g_commands;
intptr_t dialog_proc(Hwnd h, Message& m) {
    if (m.msg == WM_COMMAND) g_commands.push_back(m.wparam);
    return def_window_proc(h, m);
}
}  // namespace

TEST_F(WindowLayer, DialogKeysMoveFocusAndAnswer) {
    register_class("TestDlg", dialog_proc);
    Hwnd d = create_window("TestDlg", "", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, Hwnd{});
    Hwnd a = create_window("TestWin", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 10, 10, d);
    create_window("TestWin", "", WS_CHILD | WS_VISIBLE, 0, 20, 10, 10, d);  // not a tab stop
    Hwnd c = create_window("TestWin", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 40, 10, 10, d);
    set_focus(a);
    // Offers each message to the dialog handling first and dispatches only what it did not
    // consume, as a modal dialog's loop does.
    auto feed = [&](uintptr_t vk, intptr_t mods) {
        input_key(vk, mods);
        Message m;
        while (peek_message(m))
            if (!is_dialog_message(d, m)) dispatch_message(m);
    };
    // Tab goes from a to c, past the plain child, and then wraps round to a. Shift+Tab wraps the
    // other way, back to c.
    feed(VK_TAB, 0);
    EXPECT_EQ(get_focus(), c);
    feed(VK_TAB, 0);
    EXPECT_EQ(get_focus(), a);
    feed(VK_TAB, KMOD_SHIFT_ON);
    EXPECT_EQ(get_focus(), c);
    feed(VK_RETURN, 0);
    feed(VK_ESCAPE, 0);
    EXPECT_EQ(g_commands, (std::vector<uintptr_t>{IDOK, IDCANCEL}));
    // The focus was on c for Enter and Escape, yet no character reached it: the dialog handling
    // consumed them.
    EXPECT_EQ(count(c, WM_CHAR), 0u);
}

namespace {
int g_depth_seen = 0;
int g_worker_results = 0;
bool g_inner_done = false, g_outer_done = false;
Hwnd g_nest_target;
// The handler for WM_APP + 1 blocks in an inner loop, which calls this same procedure again for
// WM_APP + 41. That call sets g_inner_done, the inner loop returns, and only then is g_outer_done
// set for the loop in the test.
intptr_t nesting_proc(Hwnd h, Message& m) {
    if (m.msg == WM_APP + 1) {  // open a second modal loop inside the first
        g_depth_seen = 2;
        std::thread([h] { post_message(h, WM_APP + 41, 0, 0, std::make_unique<TextPayload>("完成")); }).detach();
        run_modal_loop([] { return g_inner_done; });
        g_outer_done = true;
        return 0;
    }
    if (m.msg == WM_APP + 41) {
        ++g_worker_results;
        g_inner_done = true;
        return 0;
    }
    return def_window_proc(h, m);
}
}  // namespace

TEST_F(WindowLayer, NestedModalLoopsDeliverWorkerPosts) {
    register_class("Nest", nesting_proc);
    g_nest_target = create_window("Nest", "", WS_MESSAGE_ONLY, 0, 0, 0, 0, Hwnd{});
    post_message(g_nest_target, WM_APP + 1);
    EXPECT_TRUE(run_modal_loop([] { return g_outer_done; }));
    EXPECT_EQ(g_depth_seen, 2);
    EXPECT_EQ(g_worker_results, 1);
}

namespace {
uint64_t g_fake_ms = 1000;
uint64_t fake_clock() { return g_fake_ms; }
}  // namespace

TEST_F(WindowLayer, TimersFollowAnInjectedClock) {
    // Time now moves only when the test adds to g_fake_ms. The 100 ms timer is silent at 50 and
    // fires once at 110.
    set_ui_clock_for_tests(fake_clock);
    Hwnd t = top();
    set_timer(t, 1, 100);
    g_fake_ms += 50;
    pump_messages();
    EXPECT_EQ(count(t, WM_TIMER), 0u);
    g_fake_ms += 60;
    pump_messages();
    EXPECT_EQ(count(t, WM_TIMER), 1u);
    EXPECT_EQ(ui_now_ms(), g_fake_ms);
    kill_timer(t, 1);
    // Null puts the normal clock back before the waits below, since the fake one would stand
    // still.
    set_ui_clock_for_tests(nullptr);
    EXPECT_FALSE(pump_until([] { return false; }, 20));
    std::thread([&] { post_message(t, WM_APP + 9); }).join();
    EXPECT_TRUE(pump_until([&] { return count(t, WM_APP + 9) == 1; }, 1000));
}
