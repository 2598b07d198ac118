/*
 * Runs modal dialogs on the headless backend and checks what they return, draw and leave behind. A
 * dialog call blocks until the dialog ends, so a test first gives ui2_on_window a callback for the
 * window class and then makes the call. The callback gets the dialog's handle, inspects or renders
 * it and sends the input that ends it. Findings come back through locals captured by reference and
 * are checked after the call. The tests share an owner window and the global system_dpi, so a test
 * that changes the DPI sets 96 again. Two tests exercise placement and anchoring helpers without a
 * modal call.
 */
#include "tests/support/ui2_driver.h"
#include "ui/bmp_writer.h"
#include "ui/dialog_blocks.h"
#include "ui/edit.h"
#include "ui/file_box.h"
#include "ui/file_box_internal.h"
#include "ui/message_dialogs.h"
#include "ui/ui_primitives.h"

#include <gtest/gtest.h>

using namespace lq;
using lqtest::ui2_on_window;

namespace {

class Dialogs : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ui_init(BackendKind::Headless));
        // At 96 DPI a scaled length equals the plain number, so the tests can compare literal
        // pixel values with window coordinates.
        system_dpi = 96;
        // Registration is skipped when the class is already known, so running SetUp for another
        // test does not register it twice.
        if (!class_registered("Ui2Owner")) register_class("Ui2Owner", def_window_proc);
        owner = create_window("Ui2Owner", "主窗口", WS_OVERLAPPED | WS_VISIBLE, 100, 100, 1000, 800, Hwnd{});
    }
    void TearDown() override {
        lqtest::ui2_driver_reset();
        ui_shutdown();
    }
    Hwnd owner;
};

// Maps 0 to the primary button, 1 to the secondary and any other number to the third. The
// rectangles are computed from the current client area, so they follow a dialog that has grown to
// fit its text.
Rect client_button(Hwnd dlg, int which) {
    DialogButtonRects b = message_dialog_button_rects(get_client_rect(dlg));
    return which == 0 ? b.primary : which == 1 ? b.secondary : b.third;
}
void click_button(Hwnd dlg, int which) {
    Rect r = client_button(dlg, which);
    lqtest::ui2_click(dlg, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

}  // namespace

// Four ways of ending the dialog run against both the plain and the destructive question. Which
// button is the default differs between the two, but a click, Escape or close request must give
// the same answer in both.
TEST_F(Dialogs, ConfirmAnswersOnlyTheYesButtonWithTrue) {
    struct Case {
        const char* what;
        std::function<void(Hwnd)> act;
        bool expected;
    };
    const Case cases[] = {
        {"Escape", [](Hwnd) { lqtest::ui2_key(VK_ESCAPE); }, false},
        {"close request", [](Hwnd d) { input_close_request(d); pump_messages(); }, false},
        {"否", [](Hwnd d) { click_button(d, 1); }, false},
        {"是", [](Hwnd d) { click_button(d, 0); }, true},
    };
    for (const bool destructive : {false, true}) {
        for (const Case& c : cases) {
            bool owner_disabled = false;
            // The case is copied into the callback, while owner_disabled is captured by reference.
            // That local outlives the callback because the dialog call below returns before the
            // loop body ends.
            ui2_on_window(kConfirmDialogClass, [&, c](Hwnd d) {
                // The owner's state has to be read before the action runs: the action ends the
                // dialog, and by then the owner is enabled again, as the later check requires.
                owner_disabled = !is_window_enabled(owner);
                c.act(d);
            });
            const bool got = destructive ? confirm_destructive(owner, "确认删除", "要删除吗？")
                                         : confirm_dialog(owner, "确认", "要继续吗？", "", "是", "否");
            EXPECT_EQ(got, c.expected) << c.what;
            EXPECT_TRUE(owner_disabled) << c.what;
            EXPECT_TRUE(is_window_enabled(owner)) << c.what;
            EXPECT_FALSE(find_window(kConfirmDialogClass)) << c.what;
        }
    }
}

// Enter takes the button drawn as the default: "是" of a question, "否" of
// a question whose "是" destroys something.
TEST_F(Dialogs, EnterTakesTheButtonDrawnAsTheDefault) {
    for (const bool destructive : {false, true}) {
        bool primary_accent = false, secondary_accent = false;
        ui2_on_window(kConfirmDialogClass, [&](Hwnd d) {
            // The picture is taken before Enter is sent, because Enter ends the dialog and leaves
            // nothing to render.
            Image img = render_to_image(d);
            Rect p = client_button(d, 0), s = client_button(d, 1);
            // Three pixels in from the corner lies on the button's face, past its border. The mask
            // drops the top byte, so only the colour is compared with the accent 0x0078d4.
            primary_accent = (img.at(p.left + 3, p.top + 3) & 0xffffff) == 0x0078d4u;
            secondary_accent = (img.at(s.left + 3, s.top + 3) & 0xffffff) == 0x0078d4u;
            lqtest::ui2_key(VK_RETURN);
        });
        const bool got = destructive ? confirm_destructive(owner, "确认删除", "要删除「a.shp」吗？")
                                     : confirm_dialog(owner, "确认", "要继续吗？", "", "是", "否");
        // Enter must agree with the drawing: with destructive false the accent is on the primary
        // button and the answer is true; with destructive true it is on the secondary button and
        // the answer is false.
        EXPECT_EQ(got, !destructive) << destructive;
        EXPECT_EQ(primary_accent, !destructive) << destructive;
        EXPECT_EQ(secondary_accent, destructive) << destructive;
    }
}

TEST_F(Dialogs, MessageBoxHasOneButtonAndEndsWithEnterOrEscape) {
    for (uintptr_t key : {VK_RETURN, VK_ESCAPE}) {
        bool seen = false;
        ui2_on_window(kConfirmDialogClass, [&](Hwnd d) {
            // the one button sits where the primary button goes; nothing is drawn at the secondary place
            Image img = render_to_image(d);
            Rect p = client_button(d, 0), s = client_button(d, 1);
            // Both pixels must match for seen to become true: accent colour on the one button, and
            // plain white where a second button would have been drawn.
            seen = (img.at(p.left + 3, p.top + 3) & 0xffffff) == 0x0078d4u &&
                   (img.at(s.left + 3, s.top + 3) & 0xffffff) == 0xffffffu;
            lqtest::ui2_key(key);
        });
        message_box(owner, nullptr, "路径不存在或不是文件夹");
        EXPECT_TRUE(seen);
        EXPECT_FALSE(find_window(kConfirmDialogClass));
    }
}

TEST_F(Dialogs, TextFieldIsReturnedOnEnter) {
    std::string text = "初始";
    ui2_on_window(kConfirmDialogClass, [](Hwnd d) {
        // The edit field is the dialog's first child and already has the focus, so typing reaches
        // it without a click.
        Hwnd field = first_child(d);
        ASSERT_TRUE(field);
        EXPECT_EQ(get_focus(), field);
        // Selecting the old text first makes the typed characters replace it; otherwise the result
        // would mix \"初始\" with \"abc\".
        edit_select_all(field);
        input_text("abc");
        // The typed characters are processed before Enter is sent, so the field holds \"abc\" when
        // the dialog reads it back into text.
        pump_messages();
        lqtest::ui2_key(VK_RETURN);
    });
    EXPECT_TRUE(confirm_dialog(owner, "重命名", "新名称：", "", "确定", "取消", "", "", "", "", &text));
    EXPECT_EQ(text, "abc");
}

TEST_F(Dialogs, ThirdButtonWithoutTargetDoesNothingAndLongTitlesWiden) {
    // Sixty wide letters cannot fit a dialog 420 units wide, so the title alone has to widen it;
    // the message is a single \"m\".
    const std::string title(60, 'W');
    int width = 0;
    bool still_open = false;
    ui2_on_window(kConfirmDialogClass, [&](Hwnd d) {
        width = get_client_rect(d).width();
        click_button(d, 2);
        // This is sampled between the click and Escape. The third button has a label but an empty
        // target, so clicking it must leave the dialog open.
        still_open = is_window(d);
        lqtest::ui2_key(VK_ESCAPE);
    });
    EXPECT_FALSE(confirm_dialog(owner, title.c_str(), "m", "", "是", "否", "", "", "帮助", ""));
    EXPECT_TRUE(still_open);
    EXPECT_GT(width, ui_scale(420));
}

TEST_F(Dialogs, InputBoxAcceptsOnlyANonEmptyText) {
    // A recognisable starting value shows whether a refused or cancelled box wrote to out.
    std::string out = "unchanged";
    ui2_on_window(kInputBoxClass, [](Hwnd d) {
        lqtest::ui2_key(VK_DELETE);  // the text was selected: now empty
        lqtest::ui2_click(d, ui_scale(296), ui_scale(118));  // 确定
    });
    EXPECT_FALSE(input_box(owner, "新建文件夹", "文件夹名称：", "新建文件夹", out));
    EXPECT_EQ(out, "unchanged");

    ui2_on_window(kInputBoxClass, [&](Hwnd) {
        // a second input box while one is open answers false at once
        std::string other;
        EXPECT_FALSE(input_box(owner, "x", "y", "z", other));
        // Pasting replaces the selected default text, and the line break is dropped because the
        // field holds one line: \"a\\r\\nb\" arrives as \"ab\".
        set_clipboard_text("a\r\nb");
        lqtest::ui2_key('V', KMOD_CTRL_ON);
        lqtest::ui2_key(VK_RETURN);
    });
    EXPECT_TRUE(input_box(owner, "新建文件夹", "文件夹名称：", "新建文件夹", out));
    EXPECT_EQ(out, "ab");

    // Cancelling must leave out at the \"ab\" of the accepted box before it. The null title passed
    // here is accepted as well.
    ui2_on_window(kInputBoxClass, [](Hwnd d) { lqtest::ui2_click(d, ui_scale(404), ui_scale(118)); });  // 取消
    EXPECT_FALSE(input_box(owner, nullptr, "p", "text", out));
    EXPECT_EQ(out, "ab");
}

TEST_F(Dialogs, DialogWindowPlacement) {
    const Rect o{100, 100, 1100, 900};
    // centred across, one third of the free height down
    Point p = dlg_window_origin(&o, 760, 620);
    EXPECT_EQ(p.x, 220);
    EXPECT_EQ(p.y, 160);
    EXPECT_EQ(dlg_window_origin(nullptr, 760, 620).x, 0);
    // A dialog larger than its owner would get a negative origin, (300 - 760) / 2 = -230 across,
    // so both coordinates stop at 0.
    const Rect small{0, 0, 300, 200};
    p = dlg_window_origin(&small, 760, 620);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);
    // Widths scale with DPI / 96: 760 * 144 / 96 = 1140.
    system_dpi = 144;
    EXPECT_EQ(dlg_outer_width(760), 1140);
    system_dpi = 96;
}

TEST_F(Dialogs, LookOfTheConfirmationAndTheInputBox) {
    // When the variable is set, its value is the path prefix for the pictures written below;
    // without it the dialogs are still opened and the colour checks still run.
    const char* shot = getenv("LQ_UI2_SHOT_DLG");
    ui2_on_window(kConfirmDialogClass, [&](Hwnd d) {
        Image img = render_to_image(d);
        const Rect c = get_client_rect(d);
        EXPECT_EQ(img.at(0, 0) & 0xffffff, 0xd3d1c7u);  // the frame RGB(211,209,199)
        EXPECT_EQ(img.at(c.width() / 2, ui_scale(44)) & 0xffffff, 0xe1dfdbu);  // the separator
        if (shot) write_bmp32(img, std::string(shot) + "_confirm.bmp");
        lqtest::ui2_key(VK_ESCAPE);
    });
    confirm_dialog(owner, "确认删除", "要删除「roads.shp」吗？", "它会被移到回收站，需要时可以从回收站还原。这一段文字足够长，会换到第二行显示。",
                   "是", "否", "查看回收站", "提示：可以撤销", "帮助", "");
    ui2_on_window(kConfirmDialogClass, [&](Hwnd d) {
        if (shot) write_bmp32(render_to_image(d), std::string(shot) + "_lines.bmp");
        lqtest::ui2_key(VK_ESCAPE);
    });
    confirm_destructive(owner, "确认覆盖", "文件已存在：a.shp\n覆盖后将无法恢复。要覆盖它吗？");
    ui2_on_window(kInputBoxClass, [&](Hwnd d) {
        if (shot) write_bmp32(render_to_image(d), std::string(shot) + "_input.bmp");
        lqtest::ui2_key(VK_ESCAPE);
    });
    std::string out;
    EXPECT_FALSE(input_box(owner, "新建文件夹", "文件夹名称：", "新建文件夹", out));
}

TEST_F(Dialogs, OneDialogPerSlotAndAnchoredControls) {
    register_class("Ui2Dlg", def_window_proc);
    Hwnd slot{}, out{};
    EXPECT_TRUE(dlg_create_window_logged(&slot, owner, "Ui2Dlg", "对话框", 400, 300, &out));
    const Hwnd first = slot;
    // The slot still holds a live window, so the second call creates nothing, returns false and
    // hands back the existing window through out.
    EXPECT_FALSE(dlg_create_window_logged(&slot, owner, "Ui2Dlg", "对话框", 400, 300, &out));
    EXPECT_EQ(out, first);
    EXPECT_EQ(live_window_count() > 0, true);
    // The logger is a lambda without captures, so it can reach this string only because the string
    // is static.
    static std::string logged;
    dlg_set_logger([](const std::string& t) {
        logged = t;
        return 1;
    });
    Hwnd other{};
    EXPECT_FALSE(dlg_create_window_logged(&other, owner, "Ui2NoSuchClass", "丢失", 10, 10, &out));
    // Comparing rfind from position 0 with 0 is a prefix test; whatever text follows the title is
    // left open.
    EXPECT_EQ(logged.rfind("[对话框] 创建失败：丢失", 0), 0u);
    dlg_set_logger(nullptr);

    Hwnd ok = dlg_create_button(first, "确定", 1, 300, 260, 80, 28, true);
    Hwnd list = dlg_create_edit(first, 7, 10, 10, 380, 240);
    // The results below show what the two anchor values do: the button with 4 moves by the growth
    // of the window, and the edit with 6 keeps its corner and grows by it.
    const DlgAnchor table[] = {{1, 4}, {7, 6}};
    dlg_anchor_layout(first, table, 2);
    // The window goes from 400 by 300 to 500 by 350. The button moves from (300, 260) to (400,
    // 310), and the edit grows from 380 by 240 to 480 by 290.
    input_resized(first, 500, 350);
    pump_messages();
    dlg_anchor_layout(first, table, 2);
    const Rect rb = get_window_rect(ok), rl = get_window_rect(list), dw = get_window_rect(first);
    EXPECT_EQ(rb.left - dw.left, 400);
    EXPECT_EQ(rb.top - dw.top, 310);
    EXPECT_EQ(rl.width(), 480);
    EXPECT_EQ(rl.height(), 290);
    // sixteen slots: a seventeenth live dialog is left alone
    std::vector<Hwnd> many;
    // The first dialog is still alive and holds a slot, so fifteen more fill the sixteen. The
    // count of 1 passes just the button's row of the table.
    for (int i = 0; i < 15; ++i) {
        Hwnd h = dlg_create_window(owner, "Ui2Dlg", "d", 100, 100);
        dlg_create_button(h, "b", 1, 10, 10, 20, 20);
        dlg_anchor_layout(h, table, 1);
        many.push_back(h);
    }
    Hwnd extra = dlg_create_window(owner, "Ui2Dlg", "d", 100, 100);
    Hwnd b = dlg_create_button(extra, "b", 1, 10, 10, 20, 20);
    input_resized(extra, 300, 300);
    pump_messages();
    dlg_anchor_layout(extra, table, 1);
    EXPECT_EQ(get_window_rect(b).left - get_window_rect(extra).left, 10);
    // a dead dialog frees its slot
    destroy_window(many[0]);
    dlg_anchor_layout(extra, table, 1);
    EXPECT_EQ(get_window_rect(b).left - get_window_rect(extra).left, 210);
}

// At any DPI a dialog lies inside the work area (here 1920 x 1040): it is
// moved in, and made smaller where its scaled size would not fit.
TEST_F(Dialogs, DialogsLieInsideTheWorkAreaAtAnyDpi) {
    const Rect wa = work_area_near(screen_rect());
    auto inside = [&](Hwnd d) {
        const Rect r = get_window_rect(d);
        return r.left >= wa.left && r.top >= wa.top && r.right <= wa.right && r.bottom <= wa.bottom && !r.empty();
    };
    // an owner half off the screen
    move_window(owner, 1500, 700, 1000, 800);
    // The range runs from normal size to five times that, where the file browser no longer fits at
    // its scaled size.
    for (int dpi : {96, 144, 192, 480}) {
        system_dpi = dpi;
        for (const char* cls : {kConfirmDialogClass, kInputBoxClass, kFileBoxClass}) {
            bool ok = false;
            ui2_on_window(cls, [&](Hwnd d) {
                ok = inside(d);
                lqtest::ui2_key(VK_ESCAPE);
            });
            // Comparing the pointers is enough here because cls takes its values from these same
            // constants.
            if (cls == kConfirmDialogClass) {
                message_box(owner, "提示", "路径不存在或不是文件夹");
            } else if (cls == kInputBoxClass) {
                std::string out;
                input_box(owner, "新建文件夹", "文件夹名称：", "新建文件夹", out);
            } else {
                FileBoxRequest r;
                r.owner = owner;
                show_file_box(r);
            }
            EXPECT_TRUE(ok) << cls << " at " << dpi;
        }
    }
    system_dpi = 96;
    // a framed window is kept clear of nothing here (the headless display has no frames)
    EXPECT_EQ(fit_to_work_area(rect_xywh(-50, -50, 4000, 3000), true), wa);
    EXPECT_EQ(fit_to_work_area(rect_xywh(100, 100, 300, 200), true), rect_xywh(100, 100, 300, 200));
}

// A long path or a tool's reason is read whole: the message wraps into the
// paragraph, which grows, instead of ending in an ellipsis.
TEST_F(Dialogs, AMessageWiderThanItsLineIsShownWhole) {
    const std::string text = "写入输出文件失败（磁盘已满或无写权限）：/data/2024/测区A/正射影像/第三批/成果/"
                             "DOM_分幅_0001_第一部分的很长很长很长很长很长很长很长的文件名_第二部分.tif";
    int short_height = 0, long_height = 0, lowest_ink = 0;
    Rect buttons;
    ui2_on_window(kConfirmDialogClass, [&](Hwnd d) {
        short_height = get_client_rect(d).height();
        lqtest::ui2_key(VK_RETURN);
    });
    message_box(owner, nullptr, "路径不存在或不是文件夹");
    ui2_on_window(kConfirmDialogClass, [&](Hwnd d) {
        const Rect c = get_client_rect(d);
        long_height = c.height();
        buttons = client_button(d, 0);
        Image img = render_to_image(d);
        // Rows are scanned downwards from below the separator to the button, with the side margins
        // left out. Each non-white pixel overwrites lowest_ink, so it ends as the lowest row that
        // has text.
        for (int y = ui_scale(50); y < buttons.top; ++y)
            for (int x = ui_scale(18); x < c.width() - ui_scale(18); ++x)
                if ((img.at(x, y) & 0xffffff) != 0xffffffu) lowest_ink = y;
        lqtest::ui2_key(VK_RETURN);
    });
    message_box(owner, nullptr, text);
    EXPECT_GT(long_height, short_height);
    // three lines of text at least, all above the button
    EXPECT_GT(lowest_ink, ui_scale(56) + 2 * ui_scale(24));
    EXPECT_LT(lowest_ink, buttons.top);
}
