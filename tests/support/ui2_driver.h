// Driving modal dialogs from a test: a step runs inside whatever message
// loop is running when its turn comes, so a test can answer the dialog it
// is about to open.
#pragma once
#include "ui/window.h"

#include <functional>
#include <string>

namespace lqtest {

// Runs fn once, from the next loop that dispatches messages.
void ui2_later(std::function<void()> fn);
// Runs fn(window) from inside the loop of the next window of this class
// (after it has been created and shown); once per call.
void ui2_on_window(const std::string& cls, std::function<void(lq::Hwnd)> fn);
// Forgets every pending step and removes the creation hook.
void ui2_driver_reset();
// A click (press and release) at client coordinates of a top-level window.
void ui2_click(lq::Hwnd top, int x, int y, uintptr_t keys = 0);
void ui2_double_click(lq::Hwnd top, int x, int y);
void ui2_key(uintptr_t vk, intptr_t mods = 0);
// Pumps until pred() or the timeout; true when pred() became true.
bool ui2_wait(const std::function<bool()>& pred, int timeout_ms = 20000);

}  // namespace lqtest
