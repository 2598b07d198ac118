// The drawing kit every painter of the program uses: integer fills, frames
// and lines, rounded shapes, polygons, images, and pango text with
// alignment, vertical centring, end ellipsis and word wrapping. Rectangles
// are right- and bottom-exclusive; shapes are drawn pixel-exact.
#pragma once
#include "ui/geometry.h"
#include "ui/window.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace lq {

// A font: face, em height in device pixels and weight (400 regular,
// 600 semi-bold, 700 bold). A px of 0 is "no font" (the default font is used).
struct Font {
    std::string face;
    int px = 0;
    int weight = 400;
    explicit operator bool() const { return px > 0; }
};

enum : uint32_t {
    DT_LEFT = 0,
    DT_CENTER = 1u << 0,
    DT_RIGHT = 1u << 1,
    DT_VCENTER = 1u << 2,
    DT_SINGLELINE = 1u << 3,
    DT_END_ELLIPSIS = 1u << 4,
    DT_WORDBREAK = 1u << 5,
    DT_NOPREFIX = 1u << 6,  // accepted: '&' is never interpreted
    DT_NOCLIP = 1u << 7,
    DT_MIDDLE_ELLIPSIS = 1u << 8,  // one line, cut in the middle: start and end stay
};

class Canvas {
public:
    explicit Canvas(cairo_t* cr);  // does not take ownership
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    cairo_t* cairo() const { return cr_; }

    void fill_rect(const Rect& r, Color c);
    void frame_rect(const Rect& r, Color c, int width = 1);
    // A line from (x0, y0) to (x1, y1) inclusive, width pixels wide.
    void line(int x0, int y0, int x1, int y1, Color c, int width = 1);
    void polyline(const std::vector<Point>& pts, Color c, int width = 1);
    void fill_polygon(const std::vector<Point>& pts, Color c);
    // Corner ellipses ew x eh, as the rounded rectangles of the design.
    void fill_round_rect(const Rect& r, int ew, int eh, Color c);
    void frame_round_rect(const Rect& r, int ew, int eh, Color c, int width = 1);
    void fill_ellipse(const Rect& r, Color c);
    void draw_image(const Image& img, int x, int y, bool greyed = false);

    void draw_text(const std::string& text, const Rect& r, const Font& f, Color c, uint32_t flags);
    // Width and height of the text in one line (or wrapped at wrap_width).
    Point measure_text(const std::string& text, const Font& f, int wrap_width = -1);
    int line_height(const Font& f);
    // x of every code-point boundary of a one-line text (count + 1 values,
    // from 0 to the text's width), for carets and hit tests.
    std::vector<int> boundaries(const std::string& text, const Font& f);

    void push_clip(const Rect& r);
    void pop_clip();

private:
    cairo_t* cr_;
    void* layout_ = nullptr;  // PangoLayout, made on first text
    void* prepare_layout(const std::string& text, const Font& f);
};

// An off-screen ARGB32 surface with its canvas.
class Surface {
public:
    Surface(int w, int h);
    ~Surface();
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;
    bool ok() const { return surface_ != nullptr; }
    int width() const { return w_; }
    int height() const { return h_; }
    Canvas& canvas() { return *canvas_; }
    const uint8_t* data();  // 0xAARRGGBB pixels
    int stride() const;
    Image to_image();
    void resize(int w, int h);

private:
    int w_ = 0, h_ = 0;
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
    std::unique_ptr<Canvas> canvas_;
};

// The face used when no other is installed.
const char* fallback_font_face();
// Whether pango's font map lists a family of exactly this name.
bool font_family_installed(const std::string& face);

}  // namespace lq
