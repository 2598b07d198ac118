/*
 * Wires the panel, the vector engine, the file dialogs and the tool runner into the shell through
 * function pointers, then hands control to toolbox_main. The hooks are set before that call
 * because the modes it starts rely on them. Vector runs report back by posted messages, with a
 * small heap record carrying the target window.
 */
#include "app/main_window.h"
#include "app/startup.h"
#include "model/input/model_input.h"
#include "panel/geoproc_panel.h"
#include "tools/runner/run_tool.h"
#include "ui/file_box.h"
#include "vector/vector_tool.h"

#include <memory>
#include <string>
#include <vector>

namespace {

// The vector engine reports to the panel's message window.
struct VectorNotify {
    lq::Hwnd target;
};

void vector_progress(void* user, int percent) {
    // A negative percentage is posted as 0, since the cast to an unsigned type would turn it into
    // a huge value.
    lq::post_message(static_cast<VectorNotify*>(user)->target, lq::WM_GEOP_PROGRESS_ALT,
                     static_cast<uintptr_t>(percent < 0 ? 0 : percent));
}

void vector_done(void* user, bool ok, const std::string& message) {
    // Takes over the record made in vector_engine, so it is freed on every path and must not be
    // used by the run after this call.
    std::unique_ptr<VectorNotify> n(static_cast<VectorNotify*>(user));
    if (!lq::post_message(n->target, lq::WM_GEOP_DONE_UTF8, ok ? 1 : 0, 0,
                          std::make_unique<lq::TextPayload>(message)))
        lq::panel_state().running = 0;
}

bool vector_engine(int32_t op, const std::string& input, const std::string& output, double n1,
                   double n2, double n3, std::string& option, lq::Hwnd notify) {
    auto* n = new VectorNotify{notify};
    lq::VectorRunSink sink{vector_progress, vector_done, n};
    if (!lq::vector_tool_callback(op, input.c_str(), output.c_str(), n1, n2, n3, option.c_str(), sink)) {
        // A refused start is treated as one that never calls vector_done, so the record is freed
        // here.
        delete n;
        return false;
    }
    return true;
}

void wait_for_runs() {
    lq::geoproc_panel_wait_idle();
    lq::wait_vector_runs();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    lq::PanelHooks panel;
    panel.open_tool = lq::geoproc_panel_open_tool;
    panel.paint = lq::geoproc_panel_paint;
    panel.on_char = lq::geoproc_panel_on_char;
    panel.on_click = lq::geoproc_panel_on_click;
    panel.on_wheel = lq::geoproc_panel_on_wheel;
    panel.create_msg_window = lq::create_geoproc_msg_window;
    panel.set_exec_callback = lq::set_exec_callback;
    panel.reset = lq::geoproc_panel_reset;
    panel.wait_idle = wait_for_runs;
    lq::set_panel_hooks(panel);
    lq::set_vector_callback(vector_engine);
    // Open, save and folder requests of the dialogs go to the program's own browser.
    lq::register_file_box_dialogs();
    lq::StartupHooks hooks;
    hooks.run_tool = &lq::run_tool;
    // The self-test runs tools, and the runner sits above the input layer.
    hooks.model_selftest = [](const std::string& root, std::string& report) {
        return lq::run_model_input_selftest(root, report, &lq::run_tool);
    };
    return lq::toolbox_main(args, hooks);
}
