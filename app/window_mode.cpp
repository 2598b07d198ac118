#include "app/startup.h"
#include "core/platform/platform.h"

namespace lq {

int run_window_mode(bool, const StartupHooks&) {
    debug_output("窗口模式不可用");
    return 1;
}

}  // namespace lq
