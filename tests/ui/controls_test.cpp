/*
 * Drives buttons, progress bars, combo boxes and labels through simulated input on a headless
 * backend. The fixture opens a host window whose procedure records WM_COMMAND messages in g_cmds,
 * and the tests compare these with the controls' state and rendered pixels. Input is queued, so
 * pump_messages has to run before results are read.
 */
#include "ui/controls.h"
#include "ui/ui_primitives.h"

#include <gtest/gtest.h>

using namespace lq;

namespace {

std::vector<std::pair<int, int>> g_cmds;  // (id, code)
intptr_t host_proc(Hwnd h, Message& m) {
    // The low 16 bits of wparam carry the control id and the bits above them the code: 0x1000D is
    // id 13 with code 1.
    if (m.msg == WM_COMMAND) g_cmds.push_back({static_cast<int>(m.wparam & 0xffff), static_cast<int>(m.wparam >> 16)});
    return def_window_proc(h, m);
}
int count_cmd(int id, int code) {
    return static_cast<int>(std::count(g_cmds.begin(), g_cmds.end(), std::make_pair(id, code)));
}

class Controls : public ::testing::Test {
protected:
    // The backend must be up before a class or window is created. Fixing 96 dpi keeps the pixel
    // positions in the tests valid, and clearing g_cmds drops what earlier tests left in this
    // global.
    void SetUp() override {
        ASSERT_TRUE(ui_init(BackendKind::Headless));
        system_dpi = 96;
        register_class("CtlHost", host_proc);
        top = create_window("CtlHost", "", WS_OVERLAPPED | WS_VISIBLE, 100, 100, 400, 300, Hwnd{});
        g_cmds.clear();
    }
    void TearDown() override { ui_shutdown(); }
    // Coordinates are relative to the host window, not to the screen.
    void click(int x, int y) {
        input_mouse_button(top, x, y, true, true);
        input_mouse_button(top, x, y, true, false);
        pump_messages();
    }
    Hwnd top;
};

}  // namespace

TEST_F(Controls, ButtonClicksOnlyWhenReleasedInside) {
    Hwnd b = create_button(top, 11, Rect{10, 10, 90, 40}, "运行", true);
    click(20, 20);
    EXPECT_EQ(count_cmd(11, BN_CLICKED), 1);
    input_mouse_button(top, 20, 20, true, true);
    pump_messages();
    input_mouse_button(top, 200, 200, true, false);  // released outside: the capture brings it back
    pump_messages();
    EXPECT_EQ(count_cmd(11, BN_CLICKED), 1);
    EXPECT_FALSE(get_capture());
    // input_key names no window; the key goes to whichever has the focus.
    set_focus(b);
    input_key(VK_SPACE, 0);
    pump_messages();
    EXPECT_EQ(count_cmd(11, BN_CLICKED), 2);
    enable_window(b, false);
    click(20, 20);
    EXPECT_EQ(count_cmd(11, BN_CLICKED), 2);
}

TEST_F(Controls, ProgressIsClampedAndDrawnToItsShare) {
    Hwnd p = create_progress(top, 12, Rect{10, 100, 110, 110});
    progress_set(p, 150);
    EXPECT_EQ(progress_get(p), 100);
    progress_set(p, -5);
    EXPECT_EQ(progress_get(p), 0);
    progress_set(p, 50);
    progress_set_colors(p, rgb(0, 120, 212), rgb(237, 235, 233));
    Image img = render_to_image(top);
    // The bar is 100 pixels wide from x = 10, so at 50 percent pixel 59 is the last filled one and
    // 60 the first of the track. The mask drops alpha.
    EXPECT_EQ(img.at(59, 105) & 0xffffff, 0x0078d4u);
    EXPECT_EQ(img.at(60, 105) & 0xffffff, 0xedebe9u);
}

TEST_F(Controls, ComboListPicksClosesAndKeepsTheFocus) {
    Hwnd c = create_combo(top, 13, Rect{10, 50, 160, 78}, {"LAS", "LAZ", "PLY", "XYZ", "PTS"});
    EXPECT_EQ(combo_get_selection(c), 0);
    click(50, 60);
    ASSERT_TRUE(combo_is_open(c));
    EXPECT_EQ(get_focus(), c);  // the list does not take the focus
    Hwnd pop = combo_popup(c);
    Rect pr = get_window_rect(pop);
    // The host's screen y of 100 plus the combo's bottom edge at 78: the list opens directly below
    // it.
    EXPECT_EQ(pr.top, 100 + 78);
    EXPECT_EQ(pr.height(), 5 * ui_scale(26) + 2);
    // third row of the list
    Point in_pop = screen_to_client(pop, Point{pr.left + 20, pr.top + 1 + 2 * ui_scale(26) + 5});
    input_mouse_button(pop, in_pop.x, in_pop.y, true, true);
    input_mouse_button(pop, in_pop.x, in_pop.y, true, false);
    pump_messages();
    EXPECT_FALSE(combo_is_open(c));
    EXPECT_EQ(combo_get_selection(c), 2);
    // Of the ways to close the list below, only a new choice notifies: Down and Enter raise the
    // count to 2, while a press outside and Escape leave it alone.
    EXPECT_EQ(count_cmd(13, CBN_SELCHANGE), 1);

    // a press elsewhere in the window closes the list without a change
    click(50, 60);
    ASSERT_TRUE(combo_is_open(c));
    click(300, 250);
    EXPECT_FALSE(combo_is_open(c));
    EXPECT_EQ(combo_get_selection(c), 2);

    // keys: the open list takes them
    click(50, 60);
    input_key(VK_DOWN, 0);
    input_key(VK_RETURN, 0);
    pump_messages();
    EXPECT_FALSE(combo_is_open(c));
    EXPECT_EQ(combo_get_selection(c), 3);
    click(50, 60);
    input_key(VK_ESCAPE, 0);
    pump_messages();
    EXPECT_FALSE(combo_is_open(c));
    EXPECT_EQ(count_cmd(13, CBN_SELCHANGE), 2);
    // closed: arrows step the choice
    input_key(VK_DOWN, 0);
    pump_messages();
    EXPECT_EQ(combo_get_selection(c), 4);
}

TEST_F(Controls, ComboOpensUpwardsAtTheBottomOfTheScreen) {
    move_window(top, 100, 900, 400, 130);
    Hwnd c = create_combo(top, 14, Rect{10, 50, 160, 78}, {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"});
    combo_open(c);
    ASSERT_TRUE(combo_is_open(c));
    Rect pr = get_window_rect(combo_popup(c));
    // The combo spans 950 to 978 on the screen. With no room below, the list ends at its top edge,
    // and ten entries are cut to eight visible rows.
    EXPECT_EQ(pr.bottom, 900 + 50);
    EXPECT_EQ(pr.height(), 8 * ui_scale(26) + 2);
    destroy_window(c);
    // Destroying the combo must also end its open list, or the popup routing would still refer to
    // it.
    EXPECT_FALSE(popup_router());
}

TEST_F(Controls, LabelText) {
    Hwnd l = create_label(top, 15, Rect{10, 200, 200, 220}, "裁剪要素:");
    Image a = render_to_image(top);
    label_set_text(l, "");
    Image b = render_to_image(top);
    EXPECT_NE(a.pixels, b.pixels);
}
