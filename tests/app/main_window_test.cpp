/*
 * Drives the toolbox's main window, About box and startup code on the headless UI backend and
 * checks geometry, pixels, state and messages. The fixture builds a fresh 860 x 600 shell at 96
 * DPI for each of its tests. Synthetic input goes in at client coordinates and the queue is
 * pumped, then globals such as selected_category, paint_count() and tool_list_scroll are read
 * back. A modal box blocks the calling test, so window-created hooks post to message-only driver
 * windows that act while the box is open and leave results in file globals. The startup tests skip
 * the fixture and run toolbox_main to its end instead.
 */
#include "app/about_box.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "tests/support/temp_dir.h"
#include "ui/ui_primitives.h"

#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <filesystem>
#include <fstream>

using namespace lq;

namespace {

// Tool ids in the order they were opened. The fixture empties it before each test, so a size or an
// exact vector comparison covers one test's clicks only.
std::vector<int32_t> g_opened;
void record_open(int32_t id) { g_opened.push_back(id); }

Point centre(const Rect& r) { return Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// The expected rectangles in these tests are 96 DPI values for a shell at (100, 100) with an 860 x
// 600 client area. Changing the shell's size or the DPI here shifts nearly every literal below.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes googletest skip the test body but still run TearDown, so
        // TearDown has to cope with a shell that was never created.
        ASSERT_TRUE(ui_init(BackendKind::Headless));
        system_dpi = 96;
        reset_main_window_state();
        set_status_echo(false);
        // Row counts and row-to-tool lookups rest on this index, so it is built before any window
        // can paint or be clicked.
        build_category_index();
        PanelHooks hooks;
        hooks.open_tool = record_open;
        set_panel_hooks(hooks);
        g_opened.clear();
        ASSERT_TRUE(create_shell_windows(rect_xywh(100, 100, 860, 600)));
        show_window(main_window, true, true);
        // Handles the messages caused by creating and showing the window, so that a paint_count()
        // read at the start of a test does not include them.
        pump_messages();
    }
    void TearDown() override {
        set_window_created_hook(nullptr);
        // The windows go while the panel hooks and the window state are still set; both are
        // cleared only afterwards, so nothing carries over into the next test.
        ui_shutdown();
        set_panel_hooks(PanelHooks{});
        reset_main_window_state();
        system_dpi = 96;
    }
    // Computed anew from the window on every call. Call it again after a resize; a layout kept
    // from before still describes the old size.
    MainLayout L() { return layout_main_window(main_window); }
    void move(Point p) {
        input_mouse_move(main_window, p.x, p.y);
        pump_messages();
    }
    // Press and release are separate so that a test can move or change target between them. The
    // last argument tells them apart: true for down, false for up.
    void press(Point p) {
        input_mouse_button(main_window, p.x, p.y, true, true);
        pump_messages();
    }
    void release(Point p) {
        input_mouse_button(main_window, p.x, p.y, true, false);
        pump_messages();
    }
    void click(Point p) {
        press(p);
        release(p);
    }
};

}  // namespace

TEST_F(MainWindowTest, LayoutAndPanelHost) {
    MainLayout l = L();
    EXPECT_EQ(l.cat, (Rect{0, 0, 200, 600}));
    EXPECT_EQ(l.list, (Rect{200, 0, 480, 600}));
    EXPECT_EQ(l.panel, (Rect{480, 0, 860, 600}));
    // The panel host's rectangle is in screen coordinates: the panel column starts at client x
    // 480, and the window's origin adds 100 to both axes, giving 580 and 100.
    EXPECT_EQ(get_window_rect(panel_host), (Rect{580, 100, 960, 700}));
    // Category rows are 34 high with a pitch of 40 from 44, so row 1 starts at 84. Tool rows are
    // 46 high with a pitch of 54 from 10, so row 2 starts at 10 + 2 * 54 = 118.
    EXPECT_EQ(category_row_rect(l, 1), (Rect{8, 84, 192, 118}));
    EXPECT_EQ(tool_row_rect(l, 2), (Rect{212, 118, 468, 164}));
    EXPECT_EQ(about_button_rect(l), (Rect{8, 558, 192, 590}));
    // a window narrower than the fixed columns gets an empty panel column
    EXPECT_TRUE(layout_for_client(Rect{0, 0, 300, 100}).panel.empty());
    move_window(main_window, 100, 100, 1000, 500);
    pump_messages();
    // The two left columns keep their 480 pixels and the panel takes the rest: 1000 - 480 = 520.
    // The host must follow a resize of its parent.
    EXPECT_EQ(get_client_rect(panel_host), (Rect{0, 0, 520, 500}));
}

TEST_F(MainWindowTest, LayoutScalesWithDpi) {
    // Halves round up: at 120 DPI the row's bottom is 78 * 1.25 = 97.5, expected as 98. At 144 DPI
    // the factor is 1.5 and 78 gives 117 exactly.
    struct Case { int dpi; Rect cat_row0; Rect list; };
    const Case cases[] = {{96, {8, 44, 192, 78}, {200, 0, 480, 600}},
                          {120, {10, 55, 240, 98}, {250, 0, 600, 600}},
                          {144, {12, 66, 288, 117}, {300, 0, 720, 600}}};
    for (const Case& c : cases) {
        system_dpi = c.dpi;
        // The client is 1400 wide so that the fixed columns, 720 pixels at 144 DPI, fit at each
        // scale. Its height is not scaled, so the list's bottom stays at 600.
        MainLayout l = layout_for_client(Rect{0, 0, 1400, 600});
        EXPECT_EQ(category_row_rect(l, 0), c.cat_row0) << c.dpi;
        EXPECT_EQ(l.list, c.list) << c.dpi;
    }
    system_dpi = 96;
}

TEST_F(MainWindowTest, CategoryClickSwitchesAndSameCategoryDoesNotRepaint) {
    click(centre(category_row_rect(L(), 2)));
    EXPECT_EQ(selected_category, 2);
    EXPECT_EQ(hovered_row, -1);
    // Counted after the first click has been fully pumped, so a difference can come only from the
    // second click on the row already selected.
    uint64_t before = paint_count();
    click(centre(category_row_rect(L(), 2)));
    EXPECT_EQ(paint_count(), before);
    click(centre(category_row_rect(L(), 0)));
    EXPECT_EQ(selected_category, 0);
    EXPECT_TRUE(g_opened.empty());
}

TEST_F(MainWindowTest, HoverRepaintsOnlyOnChange) {
    uint64_t p0 = paint_count();
    Rect r0 = tool_row_rect(L(), 0);
    move(Point{r0.left + 5, r0.top + 5});
    EXPECT_EQ(hovered_row, 0);
    // Each change of the hovered part costs one paint. Entering row 0, going to category 1 and
    // going to the About button make three; the second move inside row 0 adds none. Leaving one
    // part and entering another in the same move still counts once.
    EXPECT_EQ(paint_count(), p0 + 1);
    move(Point{r0.left + 30, r0.top + 20});
    EXPECT_EQ(paint_count(), p0 + 1);
    move(centre(category_row_rect(L(), 1)));
    EXPECT_EQ(hovered_row, -1);
    EXPECT_EQ(hovered_category, 1);
    move(centre(about_button_rect(L())));
    EXPECT_TRUE(about_hovered);
    EXPECT_EQ(paint_count(), p0 + 3);
    // the hovered row is framed in the accent colour
    move(Point{r0.left + 5, r0.top + 5});
    // Image pixels carry alpha in the top byte, so comparisons here mask it off with 0xffffff. The
    // two samples lie on the left side and on the top edge of the row.
    Image img = render_to_image(main_window);
    EXPECT_EQ(img.at(r0.left + 1, r0.top + 20) & 0xffffff, 0x0078d4u);
    EXPECT_EQ(img.at(r0.left + 40, r0.top) & 0xffffff, 0x0078d4u);
}

TEST_F(MainWindowTest, RowOpensOnlyWhenPressAndReleaseMeet) {
    click(centre(category_row_rect(L(), 1)));
    click(centre(tool_row_rect(L(), 0)));
    // Ids come from the tool table and not from the row number: row 0 of category 1 is tool 7, and
    // its row 6 is tool 24.
    ASSERT_EQ(g_opened, std::vector<int32_t>{7});
    EXPECT_EQ(status_lines().back(), "打开工具：高程转换（右栏面板）");

    // pressed on one row, released on another: nothing opens
    press(centre(tool_row_rect(L(), 0)));
    release(centre(tool_row_rect(L(), 1)));
    EXPECT_EQ(g_opened.size(), 1u);

    // away and back to the same row: it opens
    press(centre(tool_row_rect(L(), 6)));
    move(centre(category_row_rect(L(), 0)));
    release(centre(tool_row_rect(L(), 6)));
    EXPECT_EQ(g_opened, (std::vector<int32_t>{7, 24}));
    EXPECT_EQ(status_lines().back(), "打开工具：模型合并（右栏面板）");

    // a release over the panel column does nothing
    press(centre(tool_row_rect(L(), 0)));
    // x = 600 lies in the panel column, which starts at 480. The count stays at 2, the two tools
    // opened above.
    release(Point{600, 300});
    EXPECT_EQ(g_opened.size(), 2u);
}

TEST_F(MainWindowTest, ReleaseWithoutPressIsIgnored) {
    release(centre(tool_row_rect(L(), 0)));
    EXPECT_TRUE(g_opened.empty());
    EXPECT_EQ(status_lines().back(), "已忽略无配对按下的抬键");
}

TEST_F(MainWindowTest, RowsBeyondTheColumnAreNeitherDrawnNorHit) {
    MainLayout l = L();
    // At a height of 600, row 10 spans 550 to 596 and fits, while row 11 would start at 604, below
    // the column. A point at y = 610 lies in that row's rectangle, yet the hit test must answer -1
    // because it is outside the column.
    EXPECT_EQ(tool_row_rect(l, 10).top, 550);
    EXPECT_EQ(tool_row_rect(l, 11).top, 604);
    EXPECT_EQ(hit_test_main_window(l, 300, 560).row, 10);
    EXPECT_EQ(hit_test_main_window(l, 300, 610).row, -1);
    EXPECT_EQ(hit_test_main_window(l, 300, 5).row, -1);   // gap above the first row
    EXPECT_EQ(hit_test_main_window(l, 300, 60).row, -1);  // gap between rows
    Image img = render_to_image(main_window);
    // x = 464 is inside the row, whose right edge is 468, but past the text, which ends at 460.
    // The sample therefore sees the plain fill and no glyph.
    EXPECT_EQ(img.at(464, 590) & 0xffffff, 0xffffffu);  // row 10 is drawn
    EXPECT_EQ(img.at(464, 598) & 0xffffff, 0xf3f2f1u);  // below it the grey column
    // a short window cuts a row at its edge and draws none after it
    move_window(main_window, 100, 100, 860, 300);
    pump_messages();
    img = render_to_image(main_window);
    EXPECT_EQ(img.at(464, 295) & 0xffffff, 0xffffffu);
    // With 300 pixels of height, row 5 spans 280 to 326 and is cut at the edge. Its visible part
    // still takes hits, and row 6 at 334 is out of view.
    EXPECT_EQ(hit_test_main_window(L(), 300, 290).row, 5);
    EXPECT_EQ(tool_row_rect(L(), 6).top, 334);
}

namespace {
// Set by the window-created hook and read by the drivers. The handle is kept after the box closes:
// being set proves that a box was created, and is_window() then tells whether it is gone.
Hwnd g_box;
bool g_owner_disabled_while_open = false;
Rect g_box_client;
bool g_send_quit = false;
// Runs inside the About box's own message loop, the one moment when the disabled owner can be
// observed. It records what it sees first, then ends the box with either a quit or Escape, since
// the test cannot go on until the box has closed.
intptr_t driver_proc(Hwnd h, Message& m) {
    if (m.msg == WM_APP) {
        g_owner_disabled_while_open = !is_window_enabled(main_window);
        g_box_client = get_client_rect(g_box);
        if (g_send_quit) post_quit(0);
        else input_key(VK_ESCAPE, 0);
        return 0;
    }
    return def_window_proc(h, m);
}
}  // namespace

TEST_F(MainWindowTest, AboutBoxIsModalAndEscapeClosesIt) {
    register_class("TestDriver", driver_proc);
    Hwnd driver = create_window("TestDriver", "", WS_MESSAGE_ONLY, 0, 0, 0, 0, Hwnd{});
    g_box = Hwnd{};
    g_send_quit = false;
    set_window_created_hook([driver](Hwnd h) {
        if (window_class(h) == "LqTbAboutDlg") {
            g_box = h;
            // Posted and not acted on at once: the hook runs while the box is still being created,
            // and the message waits until a loop dispatches it. g_box is set first because the
            // driver reads it.
            post_message(driver, WM_APP);
        }
    });
    // the press may be anywhere; the release over the button opens the box
    press(centre(tool_row_rect(L(), 3)));
    release(centre(about_button_rect(L())));
    ASSERT_TRUE(g_box);
    EXPECT_TRUE(g_owner_disabled_while_open);
    EXPECT_EQ(g_box_client, (Rect{0, 0, 420, 314}));
    EXPECT_FALSE(is_window(g_box));
    // Once the box has gone, the owner must be enabled and active again; otherwise the main window
    // would be left ignoring input.
    EXPECT_TRUE(about_closed);
    EXPECT_TRUE(is_window_enabled(main_window));
    EXPECT_EQ(get_active_window(), main_window);
}

TEST_F(MainWindowTest, QuitWhileAboutBoxIsOpenClosesItAndReachesTheMainLoop) {
    register_class("TestDriver", driver_proc);
    Hwnd driver = create_window("TestDriver", "", WS_MESSAGE_ONLY, 0, 0, 0, 0, Hwnd{});
    g_box = Hwnd{};
    g_send_quit = true;
    set_window_created_hook([driver](Hwnd h) {
        if (window_class(h) == "LqTbAboutDlg") {
            g_box = h;
            post_message(driver, WM_APP);
        }
    });
    click(centre(about_button_rect(L())));
    ASSERT_TRUE(g_box);
    EXPECT_FALSE(is_window(g_box));
    EXPECT_TRUE(is_window_enabled(main_window));
    Message m;
    // A false result stands for a pending quit. The box's loop sees the quit first and has to pass
    // it on, or the application would stay running after its box closed.
    EXPECT_FALSE(get_message(m));
}

// The button is 100 wide and centred in 420, so it starts at 160. Results are 100 for the OK
// button, 101 for the close box and -1 for the rest, including the band at the top.
TEST(AboutBox, HitTestAndRects) {
    lq::system_dpi = 96;
    Rect c{0, 0, 420, 314};
    AboutRects r = about_dialog_rects(c);
    EXPECT_EQ(r.close_box, (Rect{374, 0, 420, 46}));
    EXPECT_EQ(r.ok_button, (Rect{160, 256, 260, 292}));
    EXPECT_EQ(about_hit_test(c, 200, 270), 100);
    EXPECT_EQ(about_hit_test(c, 400, 10), 101);
    EXPECT_EQ(about_hit_test(c, 100, 10), -1);
}

TEST(Selfshot, WritesTheMainWindowAsBitmap) {
    lqtest::TempFolder d;
    auto old = std::filesystem::current_path();
    // The bitmap is written to the current directory under a fixed name, so the test works from a
    // temporary folder. The old directory is restored before the result is checked.
    std::filesystem::current_path(d.path());
    reset_main_window_state();
    set_status_echo(false);
    ASSERT_TRUE(ui_init(BackendKind::Headless));
    StartupHooks hooks;
    int code = toolbox_main({"--selfshot"}, hooks);
    std::filesystem::current_path(old);
    EXPECT_EQ(code, 0);
    reset_main_window_state();

    std::ifstream f(d.file("_toolbox_selfshot.bmp"), std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_GE(b.size(), 54u);
    // Reads a little-endian 32-bit header field. The top byte is widened to unsigned before the
    // shift, because shifting a byte of 128 or more by 24 does not fit in an int.
    auto u32 = [&](size_t o) { return b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | (uint32_t(b[o + 3]) << 24); };
    const uint32_t W = u32(18), H = u32(22);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(W, 860u);
    // Integer arithmetic drops the fraction: 1080 * 56 / 100 is 604, not 604.8.
    EXPECT_EQ(H, 1080u * 56 / 100);
    // The headers take 14 + 40 = 54 bytes and each pixel takes 4, with no row padding needed: 54 +
    // 860 * 604 * 4 = 2077814 bytes.
    EXPECT_EQ(u32(2), 54 + W * H * 4);
    ASSERT_EQ(b.size(), 54 + W * H * 4);
    auto pixel = [&](uint32_t x, uint32_t y) {
        // Bitmap rows are stored bottom up and pixels as blue, green, red. Row y = 0 of the
        // picture is thus the last in the file, and the three bytes are read in reverse for rgb().
        size_t o = 54 + (static_cast<size_t>(H - 1 - y) * W + x) * 4;
        return rgb(b[o + 2], b[o + 1], b[o]);
    };
    EXPECT_EQ(pixel(5, 5), rgb(243, 242, 241));
    EXPECT_EQ(pixel(9, 60), rgb(0, 120, 212));     // bar of the selected category
    EXPECT_EQ(pixel(30, 50), rgb(230, 241, 251));  // its background
    EXPECT_EQ(pixel(700, 300), rgb(255, 255, 255));  // blank panel column
    // text was drawn in the first tool row (the name, dark)
    int dark = 0;
    // The area is the start of the first row's name. Dark text has a red value of 44 and the white
    // row 255, so a limit of 120 counts the strokes and leaves out faint edge pixels.
    for (uint32_t y = 16; y < 34; ++y)
        for (uint32_t x = 224; x < 300; ++x) dark += color_r(pixel(x, y)) < 120;
    EXPECT_GT(dark, 20);
}

namespace {
// The hook lambdas below capture nothing, so they report through these globals.
int g_msg_windows = 0;
RunToolFn g_exec = nullptr;
std::string g_reset_title, g_reset_hint;
bool fake_tool(int32_t, const char*, const char*, const double*, const std::string*, std::string*) { return true; }
}  // namespace

TEST(InteractiveMode, WiresThePanelAndEndsWhenTheMainWindowCloses) {
    reset_main_window_state();
    set_status_echo(false);
    PanelHooks ph;
    ph.create_msg_window = [] { ++g_msg_windows; };
    ph.set_exec_callback = [](RunToolFn f) { g_exec = f; };
    ph.reset = [](const char* t, const char* h) {
        g_reset_title = t;
        g_reset_hint = h;
    };
    set_panel_hooks(ph);
    ASSERT_TRUE(ui_init(BackendKind::Headless));
    Rect seen;
    bool hidden_at_creation = true;
    set_window_created_hook([&](Hwnd h) {
        if (window_class(h) != "LQ_Toolbox") return;
        seen = get_window_rect(h);
        hidden_at_creation = !is_window_visible(h);
        // Posting the close while the window is being created lets startup finish normally; the
        // main loop then finds the message and ends, so toolbox_main returns without any user
        // input.
        post_message(h, WM_CLOSE);
    });
    StartupHooks hooks;
    hooks.run_tool = fake_tool;
    EXPECT_EQ(toolbox_main({}, hooks), 0);
    EXPECT_TRUE(hidden_at_creation);
    // 860 wide, 56 % of the 1080-pixel headless screen high, centred
    EXPECT_EQ(seen, rect_xywh((1920 - 860) / 2, (1080 - 604) / 2, 860, 604));
    EXPECT_EQ(g_msg_windows, 1);
    EXPECT_EQ(g_exec, &fake_tool);
    EXPECT_EQ(g_reset_title, "地理处理");
    EXPECT_EQ(g_reset_hint, "点击中间的工具清单，参数面板在此打开");
    ASSERT_FALSE(status_lines().empty());
    EXPECT_EQ(status_lines().back(), "岚栖toolbox 就绪（M1 骨架）· 工具表自检通过");
    // The 27 tools are the sum of the three category counts, 12, 7 and 8. Adding a tool to the
    // table changes this text and the category captions checked further down.
    EXPECT_EQ(status_lines().front(), "自检通过：27 个工具 ↔ geo_ui 27 条，逐条一致");
    set_panel_hooks(PanelHooks{});
    reset_main_window_state();
}

TEST(InteractiveMode, ScreenshotGeometryIsOffScreen) {
    EXPECT_EQ(main_window_geometry(Rect{0, 0, 1920, 1080}, true), rect_xywh(-32000, -32000, 860, 604));
    // 768 * 56 / 100 gives 430, and centring gives (1366 - 860) / 2 = 253 and (768 - 430) / 2 =
    // 169. A screenshot run keeps the size but parks the window far off the screen.
    EXPECT_EQ(main_window_geometry(Rect{0, 0, 1366, 768}, false), rect_xywh(253, 169, 860, 430));
}

// At a high DPI the rows are twice as tall: a window of 56 % of a 768-pixel
// screen would hold less than two fields of a form. It keeps at least the
// height of a 768-pixel screen at 96 DPI, scaled, within the screen.
TEST(InteractiveMode, AtAHighDpiTheMainWindowKeepsItsScaledHeight) {
    const int old = system_dpi;
    system_dpi = 192;
    // At 192 DPI the minimum is 430 * 2 = 860, more than 56 % of 1080, so it wins. On the
    // 768-pixel screen the same 860 is cut to 768; at 144 DPI the minimum is 645 and fits.
    EXPECT_EQ(main_window_geometry(Rect{0, 0, 1920, 1080}, false), rect_xywh(100, 110, 1720, 860));
    EXPECT_EQ(main_window_geometry(Rect{0, 0, 1366, 768}, false).height(), 768);
    system_dpi = 144;
    EXPECT_EQ(main_window_geometry(Rect{0, 0, 1366, 768}, false).height(), 645);
    system_dpi = old;
}

// The contract on failure differs by argument: the path buffer is emptied, while the layer kind
// and the error text keep what the caller had put in. A null buffer of size 0 must be accepted
// too.
TEST(MapHostHooks, AnswerAsThereIsNoMapView) {
    host_resize_map_view(100, 100);
    EXPECT_EQ(host_active_layer(), -1);
    char buf[16] = "xyz";
    EXPECT_FALSE(host_layer_path(3, buf, sizeof buf));
    EXPECT_EQ(buf[0], 0);
    EXPECT_FALSE(host_layer_path(3, nullptr, 0));
    int32_t kind = 5;
    EXPECT_FALSE(host_layer_info(0, &kind));
    EXPECT_EQ(kind, 5);
    EXPECT_EQ(host_layer_count(), 0);
    host_select_layer(2);
    std::string err = "unchanged";
    EXPECT_FALSE(host_add_output_to_map("/tmp/a.shp", &err));
    EXPECT_EQ(err, "unchanged");
    EXPECT_FALSE(host_map_view_window());
    host_refresh_map();
    EXPECT_EQ(host_extension_icon_id(".shp"), -1);
}

namespace {
Rect g_painted;
void red_panel(Canvas& cv, const Rect& rc) {
    g_painted = rc;
    cv.fill_rect(rc, rgb(255, 0, 0));
}
int g_clicks = 0, g_chars = 0;
}  // namespace

TEST_F(MainWindowTest, PanelHostForwardsPaintingAndInput) {
    PanelHooks ph;
    ph.paint = red_panel;
    ph.on_click = [](int, int) { return ++g_clicks > 0; };
    ph.on_char = [](uint32_t) { return ++g_chars > 0; };
    set_panel_hooks(ph);
    Image img = render_to_image(panel_host);
    EXPECT_EQ(g_painted, get_client_rect(panel_host));
    EXPECT_EQ(img.at(0, 0) & 0xffffff, 0xff0000u);
    EXPECT_EQ(img.at(img.width - 1, img.height - 1) & 0xffffff, 0xff0000u);
    // The click is given in main window coordinates. x = 600 is 120 pixels into the panel column,
    // so it must reach the panel host and from there the panel's hook.
    click(Point{600, 300});
    EXPECT_EQ(g_clicks, 1);
    // Text input goes to the window with the focus, so the host needs it before the character is
    // sent.
    set_focus(panel_host);
    input_text("5");
    pump_messages();
    EXPECT_EQ(g_chars, 1);
}

namespace {
// Observations made while the box is open. They are stored here and checked after it has closed,
// because by then the box can no longer be asked.
struct AboutChecks {
    intptr_t band = 0, over_close = 0, below = 0;
    uint32_t close_hot = 0, close_cold = 0;
    bool open_after_mismatch = false;
};
AboutChecks g_about;
intptr_t about_driver(Hwnd h, Message& m) {
    if (m.msg != WM_APP) return def_window_proc(h, m);
    Hwnd box = g_box;
    // Points are relative to the box. The band at the top answers as a caption, so the box can be
    // dragged by it, but the close box inside that band must answer as client area or it would get
    // no clicks.
    g_about.band = send_message(box, WM_NCHITTEST, 0, pack_point(100, 10));
    g_about.over_close = send_message(box, WM_NCHITTEST, 0, pack_point(400, 10));
    g_about.below = send_message(box, WM_NCHITTEST, 0, pack_point(100, 100));
    input_mouse_move(box, 400, 20);
    pump_messages();
    // The pointer rests at (400, 20), while the sample at (380, 5) is near the corner of the close
    // box, which spans 374 to 420. The pump before each render lets the hover state change first.
    g_about.close_hot = render_to_image(box).at(380, 5) & 0xffffff;
    input_mouse_move(box, 100, 100);
    pump_messages();
    g_about.close_cold = render_to_image(box).at(380, 5) & 0xffffff;
    // pressed on OK, released on the close box: nothing closes
    input_mouse_button(box, 200, 270, true, true);
    pump_messages();
    input_mouse_button(box, 400, 20, true, false);
    pump_messages();
    g_about.open_after_mismatch = is_window(box);
    // pressed and released on the close box: it closes
    input_mouse_button(box, 400, 20, true, true);
    pump_messages();
    input_mouse_button(box, 400, 20, true, false);
    return 0;
}
}  // namespace

TEST_F(MainWindowTest, AboutBoxPartsHoverAndPressPairs) {
    register_class("AboutDriver", about_driver);
    Hwnd driver = create_window("AboutDriver", "", WS_MESSAGE_ONLY, 0, 0, 0, 0, Hwnd{});
    g_box = Hwnd{};
    set_window_created_hook([driver](Hwnd h) {
        if (window_class(h) == "LqTbAboutDlg") {
            g_box = h;
            post_message(driver, WM_APP);
        }
    });
    click(centre(about_button_rect(L())));
    ASSERT_TRUE(g_box);
    EXPECT_EQ(g_about.band, HTCAPTION);
    EXPECT_EQ(g_about.over_close, HTCLIENT);
    EXPECT_EQ(g_about.below, HTCLIENT);
    EXPECT_EQ(g_about.close_hot, 0xe81123u);   // RGB(232,17,35)
    EXPECT_EQ(g_about.close_cold, 0xffffffu);
    EXPECT_TRUE(g_about.open_after_mismatch);
    EXPECT_FALSE(is_window(g_box));
    EXPECT_TRUE(is_window_enabled(main_window));
}

namespace {
// Glyphs the chosen face cannot draw (pango would show boxes for them).
int unknown_glyphs(const std::string& text, const Font& f) {
    // The default font map belongs to pango and is not released here. The context, the layout and
    // the font description were created by this function and are freed before it returns.
    PangoFontMap* map = pango_cairo_font_map_get_default();
    PangoContext* ctx = pango_font_map_create_context(map);
    PangoLayout* layout = pango_layout_new(ctx);
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, f.face.c_str());
    // An absolute size is in device pixels times PANGO_SCALE, so the result does not depend on a
    // DPI setting inside pango.
    pango_font_description_set_absolute_size(d, f.px * PANGO_SCALE);
    pango_font_description_set_weight(d, static_cast<PangoWeight>(f.weight));
    pango_layout_set_font_description(layout, d);
    pango_layout_set_text(layout, text.c_str(), -1);
    int n = pango_layout_get_unknown_glyphs_count(layout);
    pango_font_description_free(d);
    g_object_unref(layout);
    g_object_unref(ctx);
    return n;
}
// A pixel of an image (0xAARRGGBB) as a colour of the interface.
Color at(const Image& img, int x, int y) {
    const uint32_t p = img.at(x, y);
    return rgb((p >> 16) & 255, (p >> 8) & 255, p & 255);
}
}  // namespace

TEST_F(MainWindowTest, PaintsTheTextsAndColoursOfTheDesign) {
    const Image img = render_to_image(main_window);
    const MainLayout l = L();
    const Color grey = rgb(243, 242, 241), white = rgb(255, 255, 255), light = rgb(230, 241, 251);
    const Rect c0 = category_row_rect(l, 0), c1 = category_row_rect(l, 1), c2 = category_row_rect(l, 2);
    const Rect ab = about_button_rect(l), t0 = tool_row_rect(l, 0);
    struct Case {
        const char* text;
        Rect rect;
        Font font;
        Color ink, back;
        uint32_t flags;
    };
    const Case cases[] = {
        {"工具分类", Rect{16, 14, 200, 34}, ui_create_font(10, true), rgb(95, 94, 90), grey, DT_SINGLELINE},
        {"正射处理（12）", Rect{c0.left + 14, c0.top, c0.right, c0.bottom}, ui_create_font(10, false),
         rgb(0, 120, 212), light, DT_SINGLELINE | DT_VCENTER},
        {"模型处理（7）", Rect{c1.left + 14, c1.top, c1.right, c1.bottom}, ui_create_font(10, false),
         rgb(44, 44, 42), grey, DT_SINGLELINE | DT_VCENTER},
        {"点云处理（8）", Rect{c2.left + 14, c2.top, c2.right, c2.bottom}, ui_create_font(10, false),
         rgb(44, 44, 42), grey, DT_SINGLELINE | DT_VCENTER},
        {"关于", Rect{ab.left + 1, ab.top + 1, ab.right - 1, ab.bottom - 1}, ui_create_font(9, false),
         rgb(44, 44, 42), white, DT_SINGLELINE | DT_CENTER | DT_VCENTER},
        {"正射裁剪", Rect{t0.left + 12, t0.top + 6, t0.right - 8, t0.top + 24}, ui_create_font(10, true),
         rgb(44, 44, 42), white, DT_SINGLELINE | DT_END_ELLIPSIS},
        {"按矢量面边界裁剪正射影像，界外 NoData", Rect{t0.left + 12, t0.top + 24, t0.right - 8, t0.bottom - 4},
         ui_create_font(8, false), rgb(136, 135, 128), white, DT_SINGLELINE | DT_END_ELLIPSIS},
    };
    // the check itself sees a code point the face lacks
    EXPECT_GT(unknown_glyphs("\xF3\xBF\xBF\xBD", cases[0].font), 0);
    for (const Case& c : cases) {
        EXPECT_EQ(unknown_glyphs(c.text, c.font), 0) << c.text;
        // the same text drawn alone on its background gives the same pixels
        Surface ref(img.width, img.height);
        // Glyph edges are blended with what lies beneath them, so the reference needs the same
        // background colour or the edge pixels would differ.
        ref.canvas().fill_rect(Rect{0, 0, img.width, img.height}, c.back);
        // the layout (wider about-button box) matters only for centring
        Rect where = c.rect;
        // The frame takes one pixel on each side of the button, so only the inside is compared,
        // while the reference text is centred in the full button as the window draws it.
        if (std::string(c.text) == "关于") where = ab;
        ref.canvas().draw_text(c.text, where, c.font, c.ink, c.flags);
        const Image want = ref.to_image();
        int differ = 0, ink = 0;
        for (int y = c.rect.top; y < c.rect.bottom; ++y)
            for (int x = c.rect.left; x < c.rect.right; ++x) {
                differ += (at(img, x, y)) != (at(want, x, y));
                ink += at(want, x, y) != c.back;
            }
        // Both counts are needed: equal pixels alone would also pass if the text were missing from
        // both pictures, so the reference must hold some ink as well.
        EXPECT_EQ(differ, 0) << c.text;
        EXPECT_GT(ink, 20) << c.text;
    }
    // frames, divider and column fills
    EXPECT_EQ(at(img, ab.left, ab.top + 5), rgb(225, 223, 219));
    EXPECT_EQ(at(img, t0.left, t0.top + 5), rgb(225, 223, 219));
    // x = 200 is the first pixel of the list column and holds the divider; the column's grey
    // starts at 201. The second sample is at y = 5, above the first row at 10.
    EXPECT_EQ(at(img, 200, 300), rgb(225, 223, 219));
    EXPECT_EQ(at(img, 201, 5), grey);
    EXPECT_EQ(at(img, c1.left + 2, c1.top + 2), grey);  // not hovered, not selected
    // a hovered About button: light fill, accent frame and caption
    move(centre(ab));
    const Image hot = render_to_image(main_window);
    EXPECT_EQ(at(hot, ab.left, ab.top + 5), rgb(0, 120, 212));
    EXPECT_EQ(at(hot, ab.left + 3, ab.top + 3), light);
    // the hovered category row gets the light fill
    move(centre(c1));
    EXPECT_EQ(at(render_to_image(main_window), c1.left + 2, c1.top + 2), light);
}

namespace {
int g_waits = 0;
bool g_window_gone_at_wait = false;
}  // namespace

TEST(InteractiveMode, ClosingTheMainWindowWaitsForARunningToolAfterTheWindowIsGone) {
    reset_main_window_state();
    set_status_echo(false);
    g_waits = 0;
    PanelHooks ph;
    ph.wait_idle = [] {
        ++g_waits;
        // Records whether the window still exists at the moment of the wait. Waiting first would
        // leave a dead window on the screen for as long as the tool runs.
        g_window_gone_at_wait = !is_window(main_window);
    };
    set_panel_hooks(ph);
    ASSERT_TRUE(ui_init(BackendKind::Headless));
    set_window_created_hook([](Hwnd h) {
        if (window_class(h) == "LQ_Toolbox") post_message(h, WM_CLOSE);
    });
    StartupHooks hooks;
    hooks.run_tool = fake_tool;
    EXPECT_EQ(toolbox_main({}, hooks), 0);
    set_window_created_hook(nullptr);
    EXPECT_EQ(g_waits, 1);
    EXPECT_TRUE(g_window_gone_at_wait);
    set_panel_hooks(PanelHooks{});
    reset_main_window_state();
}

namespace {
std::string g_about_title;
Rect g_about_rect;
intptr_t enter_driver(Hwnd h, Message& m) {
    if (m.msg != WM_APP) return def_window_proc(h, m);
    // Title and position are read before Enter is sent, because the key closes the box.
    g_about_title = get_window_text(g_box);
    g_about_rect = get_window_rect(g_box);
    input_key(VK_RETURN, 0);
    return 0;
}
}  // namespace

TEST_F(MainWindowTest, AboutBoxIsTitledCentredOverItsOwnerAndEnterClosesIt) {
    register_class("EnterDriver", enter_driver);
    Hwnd driver = create_window("EnterDriver", "", WS_MESSAGE_ONLY, 0, 0, 0, 0, Hwnd{});
    g_box = Hwnd{};
    set_window_created_hook([driver](Hwnd h) {
        if (window_class(h) == "LqTbAboutDlg") {
            g_box = h;
            post_message(driver, WM_APP);
        }
    });
    click(centre(about_button_rect(L())));
    ASSERT_TRUE(g_box);
    EXPECT_EQ(g_about_title, "关于 岚栖toolbox");
    const Rect o = get_window_rect(main_window);
    // For the fixture's window this gives 100 + (860 - 420) / 2 = 320 and 100 + (600 - 314) / 2 =
    // 243.
    EXPECT_EQ(g_about_rect, rect_xywh(o.left + (o.width() - 420) / 2, o.top + (o.height() - 314) / 2, 420, 314));
    EXPECT_FALSE(is_window(g_box));
    EXPECT_TRUE(is_window_enabled(main_window));
}

// At any DPI the main window and the About box lie inside the work area
// (1920 x 1040 here): a scaled size that would not fit is made to fit.
TEST_F(MainWindowTest, TheMainWindowAndTheAboutBoxLieInsideTheWorkAreaAtAHighDpi) {
    const Rect wa = work_area_near(screen_rect());
    auto inside = [&](const Rect& r) {
        // An empty rectangle is refused.
        return !r.empty() && r.left >= wa.left && r.top >= wa.top && r.right <= wa.right && r.bottom <= wa.bottom;
    };
    for (int dpi : {96, 144, 480}) {
        system_dpi = dpi;
        const Rect g = fit_to_work_area(main_window_geometry(screen_rect(), false), true);
        EXPECT_TRUE(inside(g)) << dpi;
        // At 144 DPI the scaled width is 1290 and fits. At 480 DPI it would be 4300, so the work
        // area's 1920 applies.
        EXPECT_EQ(g.width(), std::min(ui_scale(860), wa.width())) << dpi;
        Rect about;
        set_window_created_hook([&](Hwnd h) {
            if (window_class(h) != "LqTbAboutDlg") return;
            about = get_window_rect(h);
            post_message(h, WM_CLOSE);
        });
        // At 96 DPI, centring over this owner would put the box at (1920, 1043), wholly outside
        // the work area, so the box has to be moved back in and not just centred.
        move_window(main_window, 1700, 900, 860, 600);  // most of it off the screen
        show_about_dialog(main_window);
        // The hook writes to a variable of this loop pass, so it is removed before that variable
        // goes away.
        set_window_created_hook(nullptr);
        EXPECT_TRUE(inside(about)) << dpi;
    }
    system_dpi = 96;
}

// The default height on a 1366 x 768 screen is 430 pixels: 12 raster rows do
// not fit, and the list scrolls with the wheel and the keys until the last
// one (CAD栅格处理, tool 23) can be seen and opened.
TEST_F(MainWindowTest, TheToolListScrollsToItsLastRowAtAShortHeight) {
    move_window(main_window, 100, 100, 860, 430);
    pump_messages();
    MainLayout l = L();
    ASSERT_EQ(category_row_count[0], 12);
    EXPECT_GT(tool_row_rect(l, 11).top, l.list.bottom);  // out of sight at first
    const int max = tool_list_max_scroll(l);
    // Top margin, eleven row pitches, the last row's height and a bottom margin make 660 pixels of
    // content; less the 430 visible, 230 remain to scroll.
    EXPECT_EQ(max, 10 + 11 * 54 + 46 + 10 - 430);
    Image img = render_to_image(main_window);
    EXPECT_EQ(img.at(l.list.right - 4, 5) & 0xffffff, 0xc4c4c4u);  // the thumb
    // One wheel notch of 120 moves the list by one row, 54 pixels. Five notches already pass 230,
    // so the other fifteen check that the offset stops at its maximum.
    for (int i = 0; i < 20; ++i) {
        input_mouse_wheel(main_window, 300, 200, -120);
        pump_messages();
    }
    EXPECT_EQ(tool_list_scroll, max);
    // The layout is fetched again because the rows have moved: the last one now spans 374 to 420.
    // The column itself does not scroll, so l.list is still valid.
    const Rect last = tool_row_rect(L(), 11);
    EXPECT_GE(last.top, l.list.top);
    EXPECT_LE(last.bottom, l.list.bottom);
    click(centre(last));
    ASSERT_EQ(g_opened.size(), 1u);
    EXPECT_EQ(g_opened[0], 23);
    // the keys, once the list was clicked
    input_key(VK_HOME, 0);
    pump_messages();
    EXPECT_EQ(tool_list_scroll, 0);
    input_key(VK_DOWN, 0);
    pump_messages();
    EXPECT_EQ(tool_list_scroll, 54);
    input_key(VK_END, 0);
    pump_messages();
    EXPECT_EQ(tool_list_scroll, max);
    input_mouse_wheel(main_window, 300, 200, 120);
    pump_messages();
    // The offset need not be a multiple of the row pitch: one notch up from 230 gives 176.
    EXPECT_EQ(tool_list_scroll, max - 54);
    // another category starts at its top; one whose rows fit does not scroll
    click(centre(category_row_rect(L(), 1)));
    EXPECT_EQ(tool_list_scroll, 0);
    // Seven rows need 10 + 6 * 54 + 46 + 10 = 390 pixels, less than 430. The maximum must come out
    // as 0 and not as -40, and End must then leave the list where it is.
    EXPECT_EQ(tool_list_max_scroll(L()), 0);
    input_key(VK_END, 0);
    pump_messages();
    EXPECT_EQ(tool_list_scroll, 0);
}
