/*
 * Draws on small off-screen surfaces and inspects the resulting pixels. Shapes are compared with
 * exact colours, while text is judged by how much ink falls inside or outside given rectangles, so
 * the checks do not depend on exact glyph shapes. The background has to be filled white first,
 * because ink_pixels counts whatever differs from it.
 */
#include "ui/canvas.h"
#include "ui/ui_primitives.h"

#include <gtest/gtest.h>

using namespace lq;

namespace {
// The rectangle is half-open and clipped to the image, so one reaching past the surface is
// allowed. Each call takes a fresh image and therefore sees everything drawn so far.
int ink_pixels(Surface& s, const Rect& r, uint32_t bg = 0xffffffffu) {
    Image img = s.to_image();
    int n = 0;
    for (int y = std::max(0, r.top); y < std::min(img.height, r.bottom); ++y)
        for (int x = std::max(0, r.left); x < std::min(img.width, r.right); ++x) n += img.at(x, y) != bg;
    return n;
}
}  // namespace

TEST(Canvas, ShapesArePixelExact) {
    Surface s(20, 20);
    Canvas& cv = s.canvas();
    cv.fill_rect(Rect{0, 0, 20, 20}, rgb(255, 255, 255));
    // Right and bottom are exclusive: the fill covers x 2 to 4 and y 3 to 6. Pixels read back as
    // alpha, red, green, blue, so (0, 120, 212) becomes 0xff0078d4.
    cv.fill_rect(Rect{2, 3, 5, 7}, rgb(0, 120, 212));
    cv.frame_rect(Rect{10, 10, 14, 13}, rgb(225, 223, 219));
    Image img = s.to_image();
    EXPECT_EQ(img.at(2, 3), 0xff0078d4u);
    EXPECT_EQ(img.at(4, 6), 0xff0078d4u);
    EXPECT_EQ(img.at(5, 6), 0xffffffffu);
    EXPECT_EQ(img.at(4, 7), 0xffffffffu);
    EXPECT_EQ(img.at(10, 10), 0xffe1dfdbu);
    EXPECT_EQ(img.at(13, 12), 0xffe1dfdbu);
    EXPECT_EQ(img.at(11, 11), 0xffffffffu);
    EXPECT_EQ(img.at(14, 12), 0xffffffffu);
}

TEST(Canvas, ChineseTextIsRenderedAsGlyphsNotBoxes) {
    const Font f = ui_create_font(12, false);
    auto render = [&](const std::string& t) {
        Surface s(60, 30);
        s.canvas().fill_rect(Rect{0, 0, 60, 30}, rgb(255, 255, 255));
        s.canvas().draw_text(t, Rect{0, 0, 60, 30}, f, rgb(0, 0, 0), DT_SINGLELINE);
        return s.to_image().pixels;
    };
    auto a = render("岚栖");
    auto b = render("工具");
    auto missing = render("\xF3\xBF\xBF\xBD\xF3\xBF\xBF\xBC");  // two unassigned code points
    EXPECT_NE(a, b);
    // A font without these characters would draw the same substitute for each of them, and the
    // images would match.
    EXPECT_NE(a, missing);
    size_t inked = 0;
    for (uint32_t p : a) inked += p != 0xffffffffu;
    EXPECT_GT(inked, 30u);
}

// The text is wider than 100 pixels but its box only 80, so it has to be shortened. The empty
// margins are checked before the second draw, which puts ink into the right one. That literal is
// split because "cd" would otherwise be read as part of the hex escape.
TEST(Canvas, TextStaysInsideItsRectangleAndEllipsises) {
    Surface s(200, 40);
    Canvas& cv = s.canvas();
    cv.fill_rect(Rect{0, 0, 200, 40}, rgb(255, 255, 255));
    const Font f = ui_create_font(10, false);
    const std::string longtext = "扫描有效范围并裁剪：黑边用于 ArcGIS，白边用于 CAD 场景的很长的说明文字";
    Point full = cv.measure_text(longtext, f);
    EXPECT_GT(full.x, 100);
    cv.draw_text(longtext, Rect{10, 5, 90, 30}, f, rgb(0, 0, 0), DT_SINGLELINE | DT_END_ELLIPSIS | DT_VCENTER);
    EXPECT_GT(ink_pixels(s, Rect{10, 5, 90, 30}), 20);
    EXPECT_EQ(ink_pixels(s, Rect{90, 0, 200, 40}), 0);
    EXPECT_EQ(ink_pixels(s, Rect{0, 0, 10, 40}), 0);
    // invalid UTF-8 is shown, not dropped or crashed on
    cv.draw_text("ab\xFF\xFE" "cd", Rect{100, 5, 200, 30}, f, rgb(0, 0, 0), DT_SINGLELINE);
    EXPECT_GT(ink_pixels(s, Rect{100, 5, 200, 30}), 10);
}

TEST(Canvas, CentringAndWrapping) {
    Surface s(100, 100);
    Canvas& cv = s.canvas();
    const Font f = ui_create_font(10, false);
    EXPECT_EQ(cv.measure_text("", f).x, 0);
    int lh = cv.line_height(f);
    EXPECT_GT(lh, 10);
    Point wrapped = cv.measure_text("点云规则格网构建 2.5D TIN 模型（地形类首选）；PLY 可带颜色。", f, 80);
    EXPECT_LE(wrapped.x, 80);
    EXPECT_GE(wrapped.y, 2 * lh);

    cv.fill_rect(Rect{0, 0, 100, 100}, rgb(255, 255, 255));
    cv.draw_text("确定", Rect{0, 0, 100, 100}, f, rgb(0, 0, 0), DT_SINGLELINE | DT_CENTER | DT_VCENTER);
    // Two characters centred in 100 by 100 must leave 30 pixels clear above, below and to the
    // left.
    EXPECT_EQ(ink_pixels(s, Rect{0, 0, 100, 30}), 0);
    EXPECT_EQ(ink_pixels(s, Rect{0, 70, 100, 100}), 0);
    EXPECT_EQ(ink_pixels(s, Rect{0, 0, 30, 100}), 0);
    EXPECT_GT(ink_pixels(s, Rect{30, 30, 70, 70}), 10);
}

TEST(Canvas, AWrappedTextWithAnEllipsisKeepsEveryLineThatFits) {
    // a panel description: two lines of room, more text than that
    const Font f = ui_create_font(8, false);
    Surface s(200, 60);
    Canvas& cv = s.canvas();
    cv.fill_rect(Rect{0, 0, 200, 60}, rgb(255, 255, 255));
    const int lh = cv.line_height(f);
    const std::string text =
        "影像坐标系重投影：源坐标系留「未选择」时用文件自带投影；目标坐标系必选。再多写一些说明文字，超过两行的宽度。";
    // The box is two pixels taller than two lines, so a third line cannot fit and the text has to
    // end in the second.
    cv.draw_text(text, Rect{0, 0, 180, 2 * lh + 2}, f, rgb(0, 0, 0), DT_WORDBREAK | DT_END_ELLIPSIS);
    EXPECT_GT(ink_pixels(s, Rect{0, 0, 180, lh}), 20);
    EXPECT_GT(ink_pixels(s, Rect{0, lh, 180, 2 * lh}), 20);  // the second line is drawn
    EXPECT_EQ(ink_pixels(s, Rect{0, 2 * lh + 2, 200, 60}), 0);
    EXPECT_EQ(ink_pixels(s, Rect{180, 0, 200, 60}), 0);
}
