/*
 * Gives each test its own set of shell windows and replaces the two dialogs that would wait for a
 * user. SetUp clears shared state, installs the panel hooks and scripted dialogs, and only then
 * creates the windows; TearDown waits for the panel to go idle before it takes them apart. The
 * scripts are plain functions, so they exchange answers and records with the tests through the
 * fixture's static members. Simulated input goes to the main window, is pumped, and ends in
 * settle(), so a test looks at a repainted panel.
 */
#include "tests/support/panel_fixture.h"

#include "tools/runner/tool_spec.h"

#include "app/main_window.h"
#include "app/startup.h"
#include "ui/ui_primitives.h"

namespace lqtest {

std::vector<std::vector<std::string>> PanelFixture::file_answers;
std::vector<lq::FileBoxRequest> PanelFixture::file_requests;
int32_t PanelFixture::crs_answer = 0;
int PanelFixture::crs_calls = 0;
int32_t PanelFixture::crs_current = 0;


namespace {

// Logs the request before deciding, so cancelled calls are recorded too, with the results as they
// were on entry. An empty queue and an empty front entry both cancel, but only the second uses up
// an entry.
bool scripted_file_box(lq::FileBoxRequest& r) {
    PanelFixture::file_requests.push_back(r);
    if (PanelFixture::file_answers.empty()) return false;
    std::vector<std::string> a = PanelFixture::file_answers.front();
    PanelFixture::file_answers.erase(PanelFixture::file_answers.begin());
    if (a.empty()) return false;
    r.results = a;
    return true;
}
bool never_open() { return false; }
int32_t scripted_pick(lq::Hwnd, const char*, int32_t current, bool*) {
    ++PanelFixture::crs_calls;
    PanelFixture::crs_current = current;
    return PanelFixture::crs_answer;
}

}  // namespace

// A failed ASSERT_TRUE leaves SetUp at once, so the steps after it can count on the backend and,
// further down, on the windows.
void PanelFixture::SetUp() {
    ASSERT_TRUE(lq::ui_init(lq::BackendKind::Headless));
    lq::system_dpi = 96;
    lq::reset_main_window_state();
    lq::reset_panel_state_for_tests();
    lq::set_status_echo(false);
    lq::build_category_index();
    lq::PanelHooks hooks;
    hooks.open_tool = lq::geoproc_panel_open_tool;
    hooks.paint = lq::geoproc_panel_paint;
    hooks.on_char = lq::geoproc_panel_on_char;
    hooks.on_click = lq::geoproc_panel_on_click;
    hooks.on_wheel = lq::geoproc_panel_on_wheel;
    hooks.create_msg_window = lq::create_geoproc_msg_window;
    hooks.set_exec_callback = lq::set_exec_callback;
    hooks.reset = lq::geoproc_panel_reset;
    hooks.wait_idle = lq::geoproc_panel_wait_idle;
    lq::set_panel_hooks(hooks);
    // Statics outlive the fixture object; without this, answers a test left unused would reach the
    // next one.
    file_answers.clear();
    file_requests.clear();
    crs_answer = 0;
    crs_calls = 0;
    crs_current = 0;
    lq::set_panel_file_box(scripted_file_box, never_open);
    lq::set_panel_crs_picker(scripted_pick);
    ASSERT_TRUE(lq::create_shell_windows(lq::rect_xywh(0, 0, 860, 600)));
    lq::create_geoproc_msg_window();
    lq::geoproc_panel_reset("地理处理", "点击中间的工具清单，参数面板在此打开");
    lq::show_window(lq::main_window, true, true);
    settle();
}

// Waiting comes first, then the pump, so messages queued by a finishing run are handled while the
// panel state and windows still exist.
void PanelFixture::TearDown() {
    lq::geoproc_panel_wait_idle();
    lq::pump_messages();
    lq::reset_panel_state_for_tests();
    lq::set_panel_file_box(nullptr, nullptr);
    lq::set_panel_crs_picker(nullptr);
    lq::ui_shutdown();
    lq::set_panel_hooks(lq::PanelHooks{});
    lq::reset_main_window_state();
}

// Handling a posted message can call for another paint, hence several rounds; the number is fixed,
// so a panel that keeps posting cannot hang the test.
void PanelFixture::settle() {
    for (int i = 0; i < 4; ++i) {
        lq::invalidate(lq::panel_host, false);
        lq::update_window(lq::main_window);
        lq::pump_messages();
    }
}

// The panel's origin is read once, so press and release hit the same point even if handling the
// press changes the layout.
void PanelFixture::click_panel(int x, int y) {
    lq::Rect p = lq::layout_main_window(lq::main_window).panel;
    lq::input_mouse_button(lq::main_window, p.left + x, p.top + y, true, true);
    lq::pump_messages();
    lq::input_mouse_button(lq::main_window, p.left + x, p.top + y, true, false);
    lq::pump_messages();
    settle();
}

void PanelFixture::click_rect(const lq::Rect& r) { click_panel((r.left + r.right) / 2, (r.top + r.bottom) / 2); }

void PanelFixture::wheel(int delta) {
    lq::Rect p = lq::layout_main_window(lq::main_window).panel;
    lq::input_mouse_wheel(lq::main_window, p.left + 50, p.top + 100, delta);
    lq::pump_messages();
    settle();
}

// Settles after a timeout too; the result is the one from pump_until, and pred is not asked again
// after the repaint.
bool PanelFixture::wait_for(const std::function<bool()>& pred, int ms) {
    bool ok = lq::pump_until(pred, ms);
    settle();
    return ok;
}

// Measured from the panel's lower right corner. With right = 860, bottom = 600 and a scale of 1, u
// is 542 and the rectangle is (802, 562, 848, 588).
lq::Rect PanelFixture::run_rect() const {
    const lq::Rect& p = lq::panel_state().panel_rect;
    const int u = p.bottom - lq::ui_scale(58);
    return lq::Rect{p.right - lq::ui_scale(58), u + lq::ui_scale(20), p.right - lq::ui_scale(12), u + lq::ui_scale(46)};
}

// Same row as run_rect(), further left: with the same numbers it spans x from 748 to 796.
lq::Rect PanelFixture::cancel_rect() const {
    const lq::Rect& p = lq::panel_state().panel_rect;
    const int u = p.bottom - lq::ui_scale(58);
    return lq::Rect{p.right - lq::ui_scale(112), u + lq::ui_scale(20), p.right - lq::ui_scale(64), u + lq::ui_scale(46)};
}

int PanelFixture::field_index(const std::string& label) const {
    const auto& f = lq::panel_state().fields;
    for (size_t i = 0; i < f.size(); ++i)
        if (f[i].label == label) return static_cast<int>(i);
    return -1;
}

// An unknown label records a test failure and falls back to the first field, so the test goes on;
// with no fields at all, at() throws.
lq::GeoprocField& PanelFixture::field(const std::string& label) {
    int i = field_index(label);
    EXPECT_GE(i, 0) << label;
    return lq::panel_state().fields.at(static_cast<size_t>(i < 0 ? 0 : i));
}

// Counts the offered options before this one. With options 0 and 2 offered and 1 not, option 2 is
// shown at place 1, while option 1 gives -1.
int PanelFixture::shown_option(int32_t tool, int32_t slot, int32_t option) {
    const lq::ToolSpec* spec = lq::tool_spec(tool);
    if (!spec || slot < 0 || slot >= static_cast<int32_t>(spec->fields.size())) return -1;
    const lq::ToolField& f = spec->fields[static_cast<size_t>(slot)];
    if (!lq::option_offered(f, option)) return -1;
    int shown = 0;
    for (int32_t k = 0; k < option; ++k) shown += lq::option_offered(f, k) ? 1 : 0;
    return shown;
}

}  // namespace lqtest
