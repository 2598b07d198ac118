/*
 * Drives a WidgetManager through a headless host window and checks selection, scrolling, focus,
 * the combo pop-up, in-place editing and painting. Simulated input goes to the host, whose window
 * procedure forwards it to the manager; the manager's callbacks append to a global event log that
 * the tests compare whole. The fixture builds the window and manager anew for each test and takes
 * them down in a fixed order. Coordinates are plain pixels worked out from the layout at 96 dpi,
 * so a change to row, header or border sizes shifts the expected numbers.
 */
#include "tests/support/ui2_driver.h"
#include "ui/edit.h"
#include "ui/ui_primitives.h"
#include "ui/widgets.h"

#include <gtest/gtest.h>

using namespace lq;

namespace {

// Borrowed from the fixture, which owns the manager. It is null outside a test's run, and
// host_proc then falls back to default handling.
WidgetManager* g_wm = nullptr;
std::vector<std::string> g_events;
// Counts Escape presses that the manager left unhandled, which shows whether the key travelled on
// to the host.
int g_host_escapes = 0;

intptr_t host_proc(Hwnd h, Message& m) {
    // create_window runs before SetUp assigns g_wm, so messages sent during creation arrive with
    // no manager to take them.
    if (!g_wm) return def_window_proc(h, m);
    switch (m.msg) {
    case WM_PAINT:
        if (m.canvas) g_wm->paint(*m.canvas);
        return 0;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
        g_wm->handle_input(m.msg, point_x(m.lparam), point_y(m.lparam), m.wparam);
        return 0;
    case WM_MOUSEWHEEL:
        // The wheel delta is signed, negative for scrolling down, so it is read back through a
        // signed type.
        g_wm->handle_wheel(static_cast<int>(static_cast<intptr_t>(m.wparam)), point_x(m.lparam), point_y(m.lparam));
        return 0;
    case WM_KEYDOWN:
        if (!g_wm->handle_key(m.wparam, m.lparam) && m.wparam == VK_ESCAPE) ++g_host_escapes;
        return 0;
    case WM_COMMAND:
        g_wm->handle_command(m.wparam, m.lparam);
        return 0;
    default:
        return def_window_proc(h, m);
    }
}

class Widgets : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ui_init(BackendKind::Headless));
        // At 96 dpi layout units and pixels are the same, which the fixed coordinates in these
        // tests rely on.
        system_dpi = 96;
        register_class("Ui2WidgetHost", host_proc);
        host = create_window("Ui2WidgetHost", "", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 600, 500, Hwnd{});
        wm = std::make_unique<WidgetManager>();
        g_wm = wm.get();
        wm->attach(host);
        wm->on_click = [](int id) { g_events.push_back("click " + std::to_string(id)); };
        wm->on_activate = [](int id) { g_events.push_back("activate " + std::to_string(id)); };
        wm->on_edit_commit = [](int id) { g_events.push_back("commit " + std::to_string(id)); };
        g_events.clear();
        g_host_escapes = 0;
    }
    void TearDown() override {
        // This is the manager's own reset, run while the UI still exists; wm.reset() below
        // destroys the object. g_wm is cleared between the two so that a late message cannot reach
        // a freed manager.
        wm->reset();
        g_wm = nullptr;
        wm.reset();
        lqtest::ui2_driver_reset();
        ui_shutdown();
    }
    // A 100-row list at (10,10)-(410,410): header 28, rows of 32 from y 39.
    WidgetSpec& add_list(bool multi) {
        WidgetSpec l;
        l.kind = WidgetKind::ListView;
        l.id = 14;
        l.rect = Rect{10, 10, 410, 410};
        l.multi_select = multi;
        wm->add(l);
        std::vector<WidgetListRow> rows(100);
        for (int i = 0; i < 100; ++i) rows[i].text = "row " + std::to_string(i);
        wm->set_list_data(14, {"名称", "大小"}, {70, 30}, std::move(rows));
        // Refers to the manager's own spec, not to the local l, so a test can watch first_visible
        // change as the list scrolls.
        return *wm->find(14);
    }
    // Middle of the k-th row on screen: row 3 is at 10 + 1 + 28 + 96 + 16 = 151. It equals the row
    // index k just while the list is scrolled to the top.
    int row_y(int k) { return 10 + 1 + 28 + k * 32 + 16; }
    Hwnd host;
    std::unique_ptr<WidgetManager> wm;
};

// The call's parentheses shield the commas of the list, which would otherwise split the arguments
// of EXPECT_EQ.
std::vector<int32_t> v(std::initializer_list<int32_t> l) { return l; }

}  // namespace

TEST_F(Widgets, ListSelectionByClickShiftCtrlAndKeys) {
    WidgetSpec& l = add_list(true);
    // 370 / 32 gives 11: a row that fits in part is not counted.
    EXPECT_EQ(wm->list_visible_rows(l), (400 - 28 - 2) / 32);
    // the header and the space below the last row change nothing
    lqtest::ui2_click(host, 50, 20);
    EXPECT_TRUE(wm->selected_rows(14).empty());
    // Shift without a current row selects just the row
    lqtest::ui2_click(host, 50, row_y(3), MK_SHIFT);
    EXPECT_EQ(wm->selected_rows(14), v({3}));
    lqtest::ui2_click(host, 50, row_y(6), MK_SHIFT);
    EXPECT_EQ(wm->selected_rows(14), v({3, 4, 5, 6}));
    // the next range starts from the row clicked last
    lqtest::ui2_click(host, 50, row_y(4), MK_SHIFT);
    // The anchor moved to row 6 with the last click, so the range is 4 to 6. It replaces the old
    // selection, which is why row 3 drops out.
    EXPECT_EQ(wm->selected_rows(14), v({4, 5, 6}));
    lqtest::ui2_click(host, 50, row_y(8), MK_CONTROL);
    EXPECT_EQ(wm->selected_rows(14), v({4, 5, 6, 8}));
    // Ctrl toggles, so row 5 leaves the selection but still becomes the current row that the arrow
    // keys start from.
    lqtest::ui2_click(host, 50, row_y(5), MK_CONTROL);
    EXPECT_EQ(wm->selected_rows(14), v({4, 6, 8}));
    // Ctrl+Down adds, plain Down replaces
    lqtest::ui2_key(VK_DOWN, KMOD_CTRL_ON);
    EXPECT_EQ(wm->selected_rows(14), v({4, 6, 8}));  // row 5 was current: Down goes to 6
    lqtest::ui2_key(VK_DOWN, KMOD_CTRL_ON);
    EXPECT_EQ(wm->selected_rows(14), v({4, 6, 7, 8}));
    // Row 7 is current, so Down lands on row 8, which was already selected, and clears the others.
    lqtest::ui2_key(VK_DOWN);
    EXPECT_EQ(wm->selected_rows(14), v({8}));
    lqtest::ui2_key(VK_END);
    EXPECT_EQ(wm->selected_rows(14), v({99}));
    // With 11 visible rows this is 89, which puts row 99 on the last full line of the view.
    EXPECT_EQ(l.first_visible, 99 - wm->list_visible_rows(l) + 1);
    lqtest::ui2_key(VK_RETURN);
    // Comparing the whole log also proves that the clicks and arrow keys above reported nothing.
    EXPECT_EQ(g_events, std::vector<std::string>{"activate 14"});
}

TEST_F(Widgets, SingleSelectListIgnoresModifiersAndDoubleClickActivates) {
    add_list(false);
    lqtest::ui2_click(host, 50, row_y(2));
    lqtest::ui2_click(host, 50, row_y(5), MK_SHIFT);
    EXPECT_EQ(wm->selected_rows(14), v({5}));
    lqtest::ui2_double_click(host, 50, row_y(1));
    EXPECT_EQ(wm->selected_rows(14), v({1}));
    EXPECT_EQ(g_events, std::vector<std::string>{"activate 14"});
}

TEST_F(Widgets, WheelScrollsOneRowAndTheThumbFollows) {
    WidgetSpec& l = add_list(false);
    const int vis = wm->list_visible_rows(l);
    // Three notches of 120 in one event still move a single row: the sign decides the direction
    // and the size is ignored.
    input_mouse_wheel(host, 50, 200, -360);
    pump_messages();
    EXPECT_EQ(l.first_visible, 1);
    // Two steps up from row 1 would pass the top, so the second must stop at 0.
    input_mouse_wheel(host, 50, 200, 120);
    input_mouse_wheel(host, 50, 200, 120);
    pump_messages();
    EXPECT_EQ(l.first_visible, 0);
    // Even a delta of -1 counts as a full row. 200 events exceed the range, so scrolling stops at
    // 100 - 11 = 89, where the last row is fully shown.
    for (int i = 0; i < 200; ++i) input_mouse_wheel(host, 50, 200, -1);
    pump_messages();
    EXPECT_EQ(l.first_visible, 100 - vis);
    // thumb at the bottom of the track: column x 397..409 (D = 410 - 12 - 1)
    Image img = render_to_image(host);
    // Near the bottom the pixel has the thumb's colour, and near the top, at y 45, the bare
    // track's. The mask drops the top byte and leaves the colour.
    EXPECT_EQ(img.at(403, 408) & 0xffffff, 0xc4c4c4u);
    EXPECT_EQ(img.at(403, 45) & 0xffffff, 0xfafafau);
    // an empty list consumes no keys, not even Enter
    wm->set_list_data(14, {"名称"}, {100}, {});
    wm->set_focus(14);
    EXPECT_FALSE(wm->handle_key(VK_RETURN));
    EXPECT_FALSE(wm->handle_key(VK_DOWN));
}

TEST_F(Widgets, ItemsAreClampedAndDisabledButtonsAreSkipped) {
    WidgetSpec c;
    c.kind = WidgetKind::ComboBox;
    c.id = 12;
    c.rect = Rect{10, 10, 200, 38};
    wm->add(c);
    // Index 7 is out of range for three items and falls back to 0, the first; with no items the
    // current index becomes -1 and the text is empty.
    wm->set_items(12, {"a", "b", "c"}, 7);
    EXPECT_EQ(wm->find(12)->current, 0);
    EXPECT_EQ(wm->get_text(12), "a");
    wm->set_items(12, {}, 2);
    EXPECT_EQ(wm->find(12)->current, -1);
    EXPECT_EQ(wm->get_text(12), "");
    for (int id : {1, 2, 3}) {
        WidgetSpec b;
        b.kind = WidgetKind::Button;
        b.id = id;
        b.text = "按钮";
        // Buttons 1, 2 and 3 span x 110 to 190, 210 to 290 and 310 to 390, so the click at 250
        // below hits the disabled one and the click at 150 hits button 1.
        b.rect = Rect{10 + id * 100, 100, 90 + id * 100, 130};
        b.enabled = id != 2;
        wm->add(b);
    }
    WidgetSpec lab;
    lab.kind = WidgetKind::Label;
    lab.id = 9;
    lab.rect = Rect{10, 200, 100, 220};
    wm->add(lab);
    wm->set_focus(1);
    // From 1 the focus skips disabled button 2 and reaches 3. The next move passes over the label
    // and wraps round to the combo box, which was added first.
    wm->move_focus(1);
    EXPECT_EQ(wm->focused_id(), 3);
    wm->move_focus(1);
    EXPECT_EQ(wm->focused_id(), 12);
    wm->set_focus(2);
    EXPECT_FALSE(wm->handle_key(VK_RETURN));
    lqtest::ui2_click(host, 250, 110);
    EXPECT_TRUE(g_events.empty());
    lqtest::ui2_click(host, 150, 110);
    EXPECT_EQ(g_events, std::vector<std::string>{"click 1"});
}

TEST_F(Widgets, ComboPopupPlacementAndRecommit) {
    const Rect work{0, 0, 1000, 700};
    // The pop-up leaves a one-pixel gap: 128 + 1 = 129, plus a height of 150 gives 279. In the
    // next case 629 + 150 passes 700, so it goes above, from 600 - 1 - 150 = 449. In the last,
    // neither side holds 650, so the top is 700 - 650 = 50, and the left edge moves from 900 to
    // 800 to fit the width.
    EXPECT_EQ(combo_popup_place(Rect{100, 100, 300, 128}, 200, 150, work), (Rect{100, 129, 300, 279}));
    // no room below: above
    EXPECT_EQ(combo_popup_place(Rect{100, 600, 300, 628}, 200, 150, work), (Rect{100, 449, 300, 599}));
    // neither: pinned to the bottom; and kept inside on the right
    EXPECT_EQ(combo_popup_place(Rect{900, 100, 1000, 128}, 200, 650, work), (Rect{800, 50, 1000, 700}));

    WidgetSpec c;
    c.kind = WidgetKind::ComboBox;
    c.id = 12;
    c.rect = Rect{10, 10, 200, 38};
    c.items = {"*.shp", "*.tif"};
    c.current = 1;
    wm->add(c);
    lqtest::ui2_click(host, 50, 20);
    ASSERT_TRUE(combo_popup_window());
    // keys go to the pop-up, not to the widgets
    EXPECT_FALSE(wm->handle_key(VK_DOWN));
    lqtest::ui2_key(VK_RETURN);
    EXPECT_FALSE(combo_popup_window());
    // Choosing the item that is already current still counts as a commit and is reported, though
    // the index stays 1.
    EXPECT_EQ(g_events, std::vector<std::string>{"click 12"});
    EXPECT_EQ(wm->find(12)->current, 1);
    // Down in the pop-up then Enter commits the next item
    lqtest::ui2_click(host, 50, 20);
    // Moves from index 1, "*.tif", to index 0, "*.shp".
    lqtest::ui2_key(VK_UP);
    lqtest::ui2_key(VK_RETURN);
    EXPECT_EQ(wm->get_text(12), "*.shp");
    // a press outside closes without a commit
    lqtest::ui2_click(host, 50, 20);
    ASSERT_TRUE(combo_popup_window());
    lqtest::ui2_click(host, 500, 400);
    EXPECT_FALSE(combo_popup_window());
    // The two events are the two commits by Return; closing by a press outside added none.
    EXPECT_EQ(g_events.size(), 2u);
}

TEST_F(Widgets, InPlaceEditEndsWithItsReason) {
    WidgetSpec t;
    t.kind = WidgetKind::TextBox;
    t.id = 11;
    t.rect = Rect{10, 10, 300, 38};
    wm->add(t);
    WidgetSpec b;
    b.kind = WidgetKind::Button;
    b.id = 17;
    b.rect = Rect{10, 100, 100, 130};
    wm->add(b);
    lqtest::ui2_click(host, 50, 20);
    ASSERT_TRUE(is_window(wm->inplace_edit()));
    // Typed text goes to the focused window, so input_text below depends on the edit having taken
    // the focus.
    EXPECT_EQ(get_focus(), wm->inplace_edit());
    input_text("abc");
    pump_messages();
    EXPECT_EQ(wm->get_text(11), "abc");  // EN_CHANGE copies as typed
    lqtest::ui2_key(VK_ESCAPE);
    // Escape keeps the text, ends the edit and then reaches the host
    EXPECT_EQ(wm->get_text(11), "abc");
    EXPECT_EQ(wm->last_edit_end(), EditEnd::Escape);
    EXPECT_EQ(wm->edit_id(), -1);
    EXPECT_EQ(g_host_escapes, 1);
    lqtest::ui2_click(host, 50, 20);
    // The edit reopens with the text kept after Escape, and the new letter lands behind it, giving
    // "abcd".
    input_text("d");
    lqtest::ui2_key(VK_TAB);
    EXPECT_EQ(wm->last_edit_end(), EditEnd::Tab);
    // Tab ends the edit and also moves the focus on to the next widget, the button.
    EXPECT_EQ(wm->focused_id(), 17);
    lqtest::ui2_click(host, 50, 20);
    lqtest::ui2_key(VK_RETURN);
    EXPECT_EQ(wm->last_edit_end(), EditEnd::Enter);
    EXPECT_EQ(wm->get_text(11), "abcd");
    // Escape, Tab and Enter each commit once, so Escape is not a cancel here.
    EXPECT_EQ(g_events, (std::vector<std::string>{"commit 11", "commit 11", "commit 11"}));
    // pasted line breaks are dropped
    lqtest::ui2_click(host, 50, 20);
    set_clipboard_text("x\r\ny");
    // Selecting everything first makes the paste replace "abcd" instead of adding to it. Both the
    // CR and the LF are removed, which joins the two lines into "xy".
    edit_select_all(wm->inplace_edit());
    lqtest::ui2_key('V', KMOD_CTRL_ON);
    EXPECT_EQ(wm->get_text(11), "xy");
}

TEST_F(Widgets, CallbackThatDestroysTheHostStopsTheManager) {
    WidgetSpec t;
    t.kind = WidgetKind::TextBox;
    t.id = 11;
    t.rect = Rect{10, 10, 300, 38};
    wm->add(t);
    // The window disappears while the manager is still in the middle of ending the edit, so after
    // the callback returns it has to notice that its host is gone. TearDown later resets the
    // manager with the host already destroyed.
    wm->on_edit_commit = [this](int) { destroy_window(host); };
    lqtest::ui2_click(host, 50, 20);
    lqtest::ui2_key(VK_TAB);  // commit destroys the host; Tab must not move focus on a dead host
    EXPECT_FALSE(is_window(host));
    EXPECT_EQ(wm->edit_id(), -1);
}

TEST_F(Widgets, PaintsButtonsAndSelectedRows) {
    WidgetSpec b;
    b.kind = WidgetKind::Button;
    b.id = 17;
    b.primary = true;
    b.text = "保存";
    // Starts to the right of the list, whose edge is at x 410, so neither widget paints over the
    // pixels sampled for the other.
    b.rect = Rect{420, 10, 520, 40};
    wm->add(b);
    add_list(false);
    lqtest::ui2_click(host, 50, row_y(0));
    Image img = render_to_image(host);
    // One pixel in from the left edge is already the face, while the corner pixel (420, 10)
    // belongs to the frame, so the frame is one pixel wide there and the corner is not cut away.
    EXPECT_EQ(img.at(421, 12) & 0xffffff, 0xe6f1fbu);  // primary face
    EXPECT_EQ(img.at(420, 10) & 0xffffff, 0x9dc3e6u);    // primary frame
    EXPECT_EQ(img.at(12, row_y(0)) & 0xffffff, 0xe6f1fbu);  // selected row
    EXPECT_EQ(img.at(12, 20) & 0xffffff, 0xf3f2f1u);     // header band
}
