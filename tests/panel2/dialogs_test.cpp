// The stand-alone tool dialog and vector tools dialog.
#include "app/main_window.h"
#include "panel/legacy_dialogs.h"
#include "tests/support/panel_fixture.h"
#include "ui/controls.h"
#include "ui/edit.h"

#include <atomic>
#include <stdexcept>

using namespace lq;
using lqtest::PanelFixture;

namespace {

// Looks at the dialog's direct children only and returns an empty Hwnd when none carries the id.
// label_text and press pass that result on without a check, so the id must exist on the dialog
// under test.
Hwnd child(Hwnd dlg, int id) {
    for (Hwnd c = first_child(dlg); c; c = next_sibling(c))
        if (get_control_id(c) == id) return c;
    return Hwnd{};
}

std::string label_text(Hwnd dlg, int id) { return get_window_text(child(dlg, id)); }

// Imitates the WM_COMMAND of a button click: notification code in the high word, control id in the
// low word, the button's handle in lparam. It is sent, not posted, so a refusal such as a missing
// output can be read from the status label on the next line.
void press(Hwnd dlg, int id) {
    send_message(dlg, WM_COMMAND, (static_cast<uintptr_t>(BN_CLICKED) << 16) | static_cast<uintptr_t>(id),
                 hwnd_to_lparam(child(dlg, id)));
}

// Atomic because the tool runs on a worker thread. g_aux is a plain string, so the test reads it
// only after the wait for the run's end.
std::atomic<int> g_tool_calls{0};
std::string g_aux;
bool throwing_tool(int32_t, const char*, const char*, const double*, const std::string* aux, std::string*) {
    g_aux = aux ? *aux : "";
    ++g_tool_calls;
    throw std::runtime_error("坏了");
}
bool ok_tool(int32_t, const char*, const char*, const double*, const std::string* aux, std::string*) {
    g_aux = aux ? *aux : "";
    ++g_tool_calls;
    return true;
}

struct ExecCall {
    int32_t op = -1;
    double n[3] = {};
    std::string input, option;
} g_exec;
// The third argument, the output path, is not recorded. The message "ok" is not expected on the
// dialog either: its status reads only "处理完成 ✓" after such a run.
bool recording_exec(int32_t op, const std::string& in, const std::string&, double n1, double n2, double n3,
                    const std::string& option, std::string& message) {
    g_exec = ExecCall{op, {n1, n2, n3}, in, option};
    message = "ok";
    return true;
}

uint64_t g_now = 1000;
uint64_t fake_clock() { return g_now; }

using Dialogs = PanelFixture;

}  // namespace

TEST_F(Dialogs, ToolDialogEmbeddedRunsAndCatchesAThrow) {
    Rect r{0, 0, 500, 480};
    // Id 27 with a valid parent and id 0 with an empty parent both give no dialog.
    EXPECT_FALSE(show_geo_tool_dialog(27, nullptr, main_window, &r));
    EXPECT_FALSE(show_geo_tool_dialog(0, nullptr, Hwnd{}, &r));
    Hwnd dlg = show_geo_tool_dialog(21, "/d/in.tif", main_window, &r);
    ASSERT_TRUE(dlg);
    EXPECT_EQ(label_text(dlg, kGeoDlgOutputLabel), "输出SHP:");
    EXPECT_EQ(edit_get_text(child(dlg, kGeoDlgInput)), "/d/in.tif");
    set_geo_tool_callback(nullptr);
    edit_set_text(child(dlg, kGeoDlgOutput), "/d/out.shp");
    press(dlg, IDOK);
    EXPECT_EQ(label_text(dlg, kGeoDlgStatus), "未注入执行回调");
    // The callback is still null here, yet the complaint is now about the input: the paths are
    // checked before the callback.
    edit_set_text(child(dlg, kGeoDlgInput), "");
    press(dlg, IDOK);
    EXPECT_EQ(label_text(dlg, kGeoDlgStatus), "请选择输入文件");
    edit_set_text(child(dlg, kGeoDlgInput), "/d/in.tif");
    set_geo_tool_callback(throwing_tool);
    press(dlg, IDOK);
    // press returns while the worker may still be running, so the status is read only once the
    // running flag has cleared.
    ASSERT_TRUE(wait_for([] { return !geo_tool_dialog_running(); }));
    EXPECT_EQ(label_text(dlg, kGeoDlgStatus), "执行异常：坏了");
    set_geo_tool_callback(ok_tool);
    press(dlg, IDOK);
    ASSERT_TRUE(wait_for([] { return !geo_tool_dialog_running(); }));
    EXPECT_EQ(label_text(dlg, kGeoDlgStatus), "处理完成 ✓");
    EXPECT_EQ(label_text(dlg, kGeoDlgPercent), "100%");
    // closed during a run: the result has nowhere to go and the flag clears
    press(dlg, IDOK);
    // The worker may still be inside ok_tool here. Waiting for it to go idle comes before the
    // callback is taken away at the end.
    destroy_window(dlg);
    geoproc_panel_wait_idle();
    EXPECT_FALSE(geo_tool_dialog_running());
    set_geo_tool_callback(nullptr);
}

TEST_F(Dialogs, ToolDialogClosedWithItsResultQueuedLetsTheNextRunStart) {
    Rect r{0, 0, 500, 480};
    Hwnd dlg = show_geo_tool_dialog(21, "/d/in.tif", main_window, &r);
    ASSERT_TRUE(dlg);
    edit_set_text(child(dlg, kGeoDlgOutput), "/d/out.shp");
    set_geo_tool_callback(ok_tool);
    press(dlg, IDOK);
    // the worker has posted its result, which the dialog never receives
    geoproc_panel_wait_idle();
    // Waiting idle leaves the result in the queue, so destroying the dialog has to clear the
    // running flag itself. If it stayed set, the next run could not start.
    destroy_window(dlg);
    EXPECT_FALSE(geo_tool_dialog_running());
    set_geo_tool_callback(nullptr);
}

TEST_F(Dialogs, ToolDialogPassesBandNumbers) {
    Rect r{0, 0, 500, 480};
    Hwnd dlg = show_geo_tool_dialog(2, "/d/in.tif", main_window, &r);
    ASSERT_TRUE(dlg);
    EXPECT_EQ(edit_get_text(child(dlg, kGeoDlgParam)), "Band1");
    edit_set_text(child(dlg, kGeoDlgParam), "3");
    edit_set_text(child(dlg, kGeoDlgOutput), "/d/out.tif");
    set_geo_tool_callback(ok_tool);
    press(dlg, IDOK);
    ASSERT_TRUE(wait_for([] { return !geo_tool_dialog_running(); }));
    // The typed 3 leads the list; the 2 and 3 behind it were not typed in this test.
    EXPECT_EQ(g_aux, "3;2;3");
    set_geo_tool_callback(nullptr);
    destroy_window(dlg);
}

TEST_F(Dialogs, VectorDialogMapsLikeThePanelAndThrottlesProgress) {
    set_vec_tool_exec(recording_exec);
    ASSERT_EQ(create_vec_tool_dlg(6), 0);
    Hwnd dlg = vec_tool_dlg_window();
    ASSERT_TRUE(dlg);
    edit_set_text(child(dlg, kVecDlgInput), "/d/a.shp");
    press(dlg, IDOK);
    EXPECT_EQ(label_text(dlg, 413), "请选择输出路径");
    edit_set_text(child(dlg, kVecDlgOutput), "/d/o.shp");
    edit_set_text(child(dlg, kVecDlgNumber), "10");
    combo_set_selection(child(dlg, kVecDlgChoice), 1);
    press(dlg, IDOK);
    EXPECT_EQ(g_exec.op, 1);
    // The second choice turns the distance inward, so the typed 10 arrives as -10. Row and
    // operation numbers differ: row 6 runs operation 1, and row 0 below runs operation 5.
    EXPECT_EQ(g_exec.n[0], -10);
    EXPECT_EQ(label_text(dlg, 413), "处理完成 ✓");
    destroy_window(dlg);

    ASSERT_EQ(create_vec_tool_dlg(0), 0);
    dlg = vec_tool_dlg_window();
    edit_set_text(child(dlg, kVecDlgInput), "/d/a.shp;/d/b.shp;/d/c.shp");
    edit_set_text(child(dlg, kVecDlgOutput), "/d/o.shp");
    press(dlg, IDOK);
    EXPECT_EQ(g_exec.op, 5);
    // The list is split at its first semicolon: the first path becomes the input and the other two
    // travel together in the option.
    EXPECT_EQ(g_exec.input, "/d/a.shp");
    EXPECT_EQ(g_exec.option, "/d/b.shp;/d/c.shp");
    // engine progress for the merge row: at most one change per 200 ms
    set_vec_tool_clock(fake_clock);
    // The text 10% is set at 1000. The updates at 1050 and 1100 come 50 and 100 ms later and are
    // dropped, while 100 is shown at once although the clock still reads 1100.
    g_now = 1000;
    send_message(dlg, WM_GEOP_PROGRESS_ALT, 10);
    g_now = 1050;
    send_message(dlg, WM_GEOP_PROGRESS_ALT, 11);
    g_now = 1100;
    send_message(dlg, WM_GEOP_PROGRESS_ALT, 12);
    EXPECT_EQ(label_text(dlg, 425), "10%");
    send_message(dlg, WM_GEOP_PROGRESS_ALT, 100);
    EXPECT_EQ(label_text(dlg, 425), "100%");
    // The payload's ownership moves into the queue, and the label changes only when pump_messages
    // delivers it. The text is appended to the success status after a dash.
    post_message(dlg, WM_GEOP_DONE_UTF8, 1, 0, std::make_unique<TextPayload>("合并 3 个文件"));
    pump_messages();
    EXPECT_EQ(label_text(dlg, 413), "处理完成 ✓ — 合并 3 个文件");
    // Clock and callback are set globally, not per dialog, so they are reset here. The null
    // callback also serves the next check: the run is refused and leaves no running flag behind.
    set_vec_tool_clock(nullptr);
    set_vec_tool_exec(nullptr);
    press(dlg, IDOK);
    EXPECT_EQ(label_text(dlg, 413), "未注入执行回调");
    EXPECT_FALSE(vec_tool_dlg_running());
    EXPECT_EQ(vec_tool_dlg_description(22), "按地理位置排序要素（起点+方向下拉选择），输出重排后的图层副本。");
    // The valid rows are 0 to 26, so 27 is the first one past the end and has an empty name.
    EXPECT_EQ(vec_tool_dlg_name(27), "");
    destroy_window(dlg);
}
