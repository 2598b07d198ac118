/*
 * Exercises the single-line edit control with simulated keys, text, mouse and input-method
 * composition on a headless backend. Input reaches the focused edit through the message queue, so
 * the type and key helpers pump after sending. Notifications arrive at the parent window, which
 * stores their codes in g_notes, and the remaining state is read through the edit_ functions or
 * from rendered pixels.
 */
#include "ui/edit.h"
#include "ui/ui_primitives.h"

#include <gtest/gtest.h>

using namespace lq;

namespace {

std::vector<int> g_notes;
intptr_t parent_proc(Hwnd h, Message& m) {
    if (m.msg == WM_COMMAND) g_notes.push_back(static_cast<int>(m.wparam >> 16));
    return def_window_proc(h, m);
}
int count_notes(int code) { return static_cast<int>(std::count(g_notes.begin(), g_notes.end(), code)); }

bool g_hook_called = false;
// Returning true claims the key. The flag is overwritten on each call, so it tells about the last
// key only.
bool enter_hook(Hwnd, uintptr_t vk, intptr_t) {
    g_hook_called = vk == VK_RETURN;
    return g_hook_called;
}

class EditTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ui_init(BackendKind::Headless));
        system_dpi = 96;
        register_class("EditParent", parent_proc);
        top = create_window("EditParent", "", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 300, 100, Hwnd{});
        edit = create_edit(top, 7, Rect{10, 10, 160, 36});
        ASSERT_TRUE(edit);
        set_focus(edit);
        pump_messages();
        // Creating and focusing the edit may already have sent notifications; the tests count from
        // here.
        g_notes.clear();
    }
    void TearDown() override { ui_shutdown(); }
    void type(const std::string& s) {
        input_text(s);
        pump_messages();
    }
    void key(uintptr_t vk, intptr_t mods = 0) {
        input_key(vk, mods);
        pump_messages();
    }
    Hwnd top, edit;
};

}  // namespace

TEST_F(EditTest, TypingEditingAndNotifications) {
    edit_set_text(edit, "初始");
    EXPECT_EQ(count_notes(EN_CHANGE), 0);  // programmatic: no notification
    EXPECT_EQ(edit_caret(edit), 0u);
    // Setting the text left the caret at 0, so without this the typing would go in front.
    key(VK_END);
    type("值12");
    EXPECT_EQ(edit_get_text(edit), "初始值12");
    // One notification for each character typed, not one for the whole string.
    EXPECT_EQ(count_notes(EN_CHANGE), 3);
    key(VK_BACK);
    EXPECT_EQ(edit_get_text(edit), "初始值1");
    key(VK_HOME);
    key(VK_DELETE);
    EXPECT_EQ(edit_get_text(edit), "始值1");
    key(VK_RIGHT, KMOD_SHIFT_ON);
    key(VK_RIGHT, KMOD_SHIFT_ON);
    size_t a, b;
    edit_get_selection(edit, &a, &b);
    EXPECT_EQ(a, 0u);
    // Positions count characters, not bytes: the two selected characters take six bytes in UTF-8.
    EXPECT_EQ(b, 2u);
    type("X");
    EXPECT_EQ(edit_get_text(edit), "X1");
    // Typing over a selection is undone in one step, which brings back the replaced characters.
    key('Z', KMOD_CTRL_ON);
    EXPECT_EQ(edit_get_text(edit), "始值1");
}

TEST_F(EditTest, ClipboardStripsLineEndsAndFilters) {
    edit_set_text(edit, "abc");
    key('A', KMOD_CTRL_ON);
    key('C', KMOD_CTRL_ON);
    EXPECT_EQ(get_clipboard_text(), "abc");
    key('X', KMOD_CTRL_ON);
    EXPECT_EQ(edit_get_text(edit), "");
    set_clipboard_text("12\r\n34");
    key('V', KMOD_CTRL_ON);
    EXPECT_EQ(edit_get_text(edit), "1234");

    edit_set_text(edit, "");
    edit_set_filter(edit, number_key_filter);
    type("-1a.5.x-");
    // The filter refuses the letters, the second point and a minus that is not at the start.
    EXPECT_EQ(edit_get_text(edit), "-1.5");
    set_clipboard_text("nan\n2.5e3");
    key('V', KMOD_CTRL_ON);
    // The paste goes in after "-1.5", so of "2.5e3" only the digits 2, 5 and 3 get through.
    EXPECT_EQ(edit_get_text(edit), "-1.5253");  // letters and a second '.' are dropped
}

TEST_F(EditTest, LimitsReadOnlyAndHooks) {
    EditStyle st;
    st.max_chars = 5;
    edit_set_style(edit, st);
    edit_set_text(edit, "1234567");
    // The limit applies to text set by the program as well as to typing.
    EXPECT_EQ(edit_get_text(edit), "12345");
    key(VK_END);
    type("6");
    EXPECT_EQ(edit_get_text(edit), "12345");

    edit_set_read_only(edit, true);
    key(VK_BACK);
    type("x");
    EXPECT_EQ(edit_get_text(edit), "12345");
    edit_set_read_only(edit, false);

    edit_set_key_hook(edit, enter_hook);
    key(VK_RETURN);
    EXPECT_TRUE(g_hook_called);
    EXPECT_EQ(edit_get_text(edit), "12345");
}

TEST_F(EditTest, MouseCaretDragSelectionAndFocusNotes) {
    edit_set_text(edit, "abcdef");
    input_mouse_button(top, 158, 20, true, true);  // right of the text: caret at the end
    input_mouse_button(top, 158, 20, true, false);
    pump_messages();
    EXPECT_EQ(edit_caret(edit), 6u);
    // The edit begins at x = 10, so 14 is just inside its left end, before the first letter;
    // dragging to 158 passes the last one.
    input_mouse_button(top, 14, 20, true, true);
    input_mouse_move(top, 158, 20, MK_LBUTTON);
    input_mouse_button(top, 158, 20, true, false);
    pump_messages();
    size_t a, b;
    edit_get_selection(edit, &a, &b);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 6u);

    Hwnd other = create_edit(top, 8, Rect{170, 10, 290, 36});
    set_focus(other);
    EXPECT_GE(count_notes(EN_KILLFOCUS), 1);
    // With two edits the tab order wraps around, so forwards and backwards from the first both
    // lead to the second.
    EXPECT_EQ(next_tab_stop(top, other, false), edit);
    EXPECT_EQ(next_tab_stop(top, edit, false), other);
    EXPECT_EQ(next_tab_stop(top, edit, true), other);
}

TEST_F(EditTest, LongTextScrollsToTheCaretAndCompositionIsShown) {
    edit_set_text(edit, "");
    type("这是一段很长很长的文字，用来检查横向滚动是否跟随插入点");
    EXPECT_GT(edit_scroll_x(edit), 0);
    key(VK_HOME);
    EXPECT_EQ(edit_scroll_x(edit), 0);
    input_composition("zhong");
    pump_messages();
    // Text being composed is kept apart from the content until it is committed by typing.
    EXPECT_EQ(edit_composition(edit), "zhong");
    input_composition("");
    type("中");
    EXPECT_EQ(edit_composition(edit), "");
    // The committed character takes three bytes in UTF-8 and stands first because Home had moved
    // the caret there.
    EXPECT_EQ(edit_get_text(edit).substr(0, 3), "中");
    Image img = render_to_image(top);
    EXPECT_EQ(img.at(10, 10) & 0xffffff, 0x0078d4u);  // focused border
}

// A coordinate system shown in a read-only box too narrow for it: its code at
// the end stays in sight (4547 and 4549 must not look alike).
TEST_F(EditTest, AReadOnlyTextTooLongForItsBoxKeepsItsEndInSight) {
    EditStyle st;
    st.read_only = true;
    Hwnd ro = create_edit(top, 8, Rect{10, 50, 160, 76}, st);
    ASSERT_TRUE(ro);
    // Two texts give equal images exactly when their visible parts look alike, so comparing pixels
    // tells which parts are in sight.
    auto shown = [&](const std::string& text) {
        edit_set_text(ro, text);
        pump_messages();
        Image img = render_to_image(ro);
        return img.pixels;
    };
    const std::string name = "CGCS2000 / 3-degree Gauss-Kruger CM 114E";
    EXPECT_NE(shown(name + "（EPSG:4547）"), shown(name + "（EPSG:4549）"));
    // Here the codes agree and only the beginnings differ, so the start must be visible too.
    EXPECT_NE(shown(name + "（EPSG:4547）"), shown("Xian 1980 / 3-degree Gauss-Kruger CM 114E（EPSG:4547）"));
    // with the focus it scrolls as any edit: the start is shown
    set_focus(ro);
    pump_messages();
    // The texts differ only in the last digit of the code, which is now out of view.
    EXPECT_EQ(shown(name + "（EPSG:4547）"), shown(name + "（EPSG:4549）"));
}
