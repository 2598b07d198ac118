// The panel's worker threads: started detached, counted so that the exit
// path can wait for them, and answering through the message window.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace lq {

// False when the thread could not be started (nothing ran).
bool start_panel_worker(std::function<void()> body);
// Posts the result (WM_GEOP_DONE also sends progress 100 first); when the
// message window is gone the text is dropped and the busy flag cleared.
void post_worker_result(uint32_t msg, bool ok, const std::string& text);

}  // namespace lq
