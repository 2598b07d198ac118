/*
 * Runs test steps from inside the message loop that happens to be active, including the loop of a
 * modal dialog. ui2_later posts the step to a hidden message-only window, whose procedure calls it
 * on dispatch. ui2_on_window adds a creation hook that matches new windows by class and hands the
 * step to ui2_later. The driver window and the waiting list are shared by all of them.
 */
#include "tests/support/ui2_driver.h"

#include <vector>

namespace lqtest {

namespace {

struct StepPayload : lq::Payload {
    std::function<void()> fn;
};

constexpr uint32_t kRunStep = lq::WM_APP + 500;
lq::Hwnd g_driver;

struct Waiting {
    std::string cls;
    std::function<void(lq::Hwnd)> fn;
};
std::vector<Waiting> g_waiting;

intptr_t driver_proc(lq::Hwnd h, lq::Message& m) {
    if (m.msg == kRunStep) {
        if (auto* p = dynamic_cast<StepPayload*>(m.payload.get())) {
            // Moved out before the call, so the payload is left empty and the function lives on
            // this frame even if it starts a nested loop.
            auto fn = std::move(p->fn);
            if (fn) fn();
        }
        return 0;
    }
    return lq::def_window_proc(h, m);
}

// Creates the window on first use and again when the old handle no longer names one; the class is
// registered only once.
lq::Hwnd driver() {
    if (!lq::is_window(g_driver)) {
        if (!lq::class_registered("Ui2Driver")) lq::register_class("Ui2Driver", driver_proc);
        g_driver = lq::create_window("Ui2Driver", "", lq::WS_MESSAGE_ONLY, 0, 0, 0, 0, lq::Hwnd{});
    }
    return g_driver;
}

void on_created(lq::Hwnd h) {
    const std::string cls = lq::window_class(h);
    for (size_t i = 0; i < g_waiting.size(); ++i) {
        if (g_waiting[i].cls != cls) continue;
        auto fn = std::move(g_waiting[i].fn);
        // Erased before posting, so each entry serves one window. Two entries for one class go to
        // two successive windows, in the order they were added.
        g_waiting.erase(g_waiting.begin() + static_cast<long>(i));
        ui2_later([fn, h] { fn(h); });
        return;
    }
}

}  // namespace

void ui2_later(std::function<void()> fn) {
    auto p = std::make_unique<StepPayload>();
    p->fn = std::move(fn);
    lq::post_message(driver(), kRunStep, 0, 0, std::move(p));
}

void ui2_on_window(const std::string& cls, std::function<void(lq::Hwnd)> fn) {
    // Makes the driver window before the hook is set, so that on_created finds it ready.
    driver();
    g_waiting.push_back({cls, std::move(fn)});
    lq::set_window_created_hook(on_created);
}

void ui2_driver_reset() {
    g_waiting.clear();
    lq::set_window_created_hook(nullptr);
    g_driver = lq::Hwnd{};
}

void ui2_click(lq::Hwnd top, int x, int y, uintptr_t keys) {
    lq::input_mouse_move(top, x, y, keys);
    lq::input_mouse_button(top, x, y, true, true, 1, keys);
    lq::input_mouse_button(top, x, y, true, false, 1, keys);
    lq::pump_messages();
}

void ui2_double_click(lq::Hwnd top, int x, int y) {
    lq::input_mouse_button(top, x, y, true, true, 1);
    lq::input_mouse_button(top, x, y, true, false, 1);
    // The second press and release carry click count 2, which marks them as a double click.
    lq::input_mouse_button(top, x, y, true, true, 2);
    lq::input_mouse_button(top, x, y, true, false, 2);
    lq::pump_messages();
}

void ui2_key(uintptr_t vk, intptr_t mods) {
    lq::input_key(vk, mods, true);
    lq::input_key(vk, mods, false);
    lq::pump_messages();
}

bool ui2_wait(const std::function<bool()>& pred, int timeout_ms) {
    return lq::pump_until(pred, timeout_ms);
}

}  // namespace lqtest
