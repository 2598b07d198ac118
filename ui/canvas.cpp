/*
 * Draws shapes, images and text with cairo and pango on a context that the canvas borrows, and
 * provides an off-screen surface that owns such a context together with its canvas. Text drawing
 * and measuring share one layout per canvas, which is reset at the start of each call so that no
 * setting carries over from the one before. Font descriptions are shared by all canvases behind a
 * mutex. Reading a surface back goes through a flush, so that the pixels in memory include what
 * was drawn.
 */
#include "ui/canvas.h"

#include <cairo.h>
#include <glib.h>
#include <pango/pangocairo.h>

#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

namespace lq {

namespace {

void set_color(cairo_t* cr, Color c) {
    cairo_set_source_rgb(cr, color_r(c) / 255.0, color_g(c) / 255.0, color_b(c) / 255.0);
}

// Font descriptions are cached for the life of the process, as the fonts of
// the interface are.
PangoFontDescription* font_desc(const Font& f) {
    static std::mutex mu;
    static std::map<std::tuple<std::string, int, int>, PangoFontDescription*> cache;
    std::lock_guard<std::mutex> lk(mu);
    // The default is applied before the key is built, so sizes 0 and 13 of one face share an
    // entry.
    int px = f.px > 0 ? f.px : 13;
    auto key = std::make_tuple(f.face, px, f.weight);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    // The cache keeps ownership and drops no entry, so the returned pointer stays valid and
    // callers must not free it.
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, f.face.empty() ? fallback_font_face() : f.face.c_str());
    pango_font_description_set_absolute_size(d, px * PANGO_SCALE);
    pango_font_description_set_weight(d, static_cast<PangoWeight>(f.weight));
    cache.emplace(key, d);
    return d;
}

}  // namespace

const char* fallback_font_face() { return "Sans"; }

bool font_family_installed(const std::string& face) {
    static std::mutex mu;
    static std::set<std::string> families;
    static bool listed = false;
    std::lock_guard<std::mutex> lk(mu);
    // The families are read once per process, so a font installed later is not noticed. The lock
    // covers the listing as well, so a second thread waits for the full set.
    if (!listed) {
        listed = true;
        PangoFontMap* map = pango_cairo_font_map_get_default();
        PangoFontFamily** fams = nullptr;
        int n = 0;
        pango_font_map_list_families(map, &fams, &n);
        for (int i = 0; i < n; ++i) families.insert(pango_font_family_get_name(fams[i]));
        // Only the array belongs to the caller; the families in it belong to the font map.
        g_free(fams);
    }
    return families.count(face) > 0;
}

Canvas::Canvas(cairo_t* cr) : cr_(cr) {}
Canvas::~Canvas() {
    // The layout exists only if text was drawn or measured. The context is borrowed and is left
    // alone.
    if (layout_) g_object_unref(static_cast<PangoLayout*>(layout_));
}

void Canvas::fill_rect(const Rect& r, Color c) {
    if (r.empty()) return;
    set_color(cr_, c);
    cairo_rectangle(cr_, r.left, r.top, r.width(), r.height());
    cairo_fill(cr_);
}

void Canvas::frame_rect(const Rect& r, Color c, int width) {
    if (r.empty()) return;
    // The frame lies inside the rectangle. Each strip is clamped to it, so a width of 5 on a
    // rectangle 3 pixels high fills it without spilling over. The strips overlap at the corners,
    // which does not show because the colour is opaque.
    int w = std::max(1, width);
    fill_rect(Rect{r.left, r.top, r.right, std::min(r.bottom, r.top + w)}, c);
    fill_rect(Rect{r.left, std::max(r.top, r.bottom - w), r.right, r.bottom}, c);
    fill_rect(Rect{r.left, r.top, std::min(r.right, r.left + w), r.bottom}, c);
    fill_rect(Rect{std::max(r.left, r.right - w), r.top, r.right, r.bottom}, c);
}

void Canvas::line(int x0, int y0, int x1, int y1, Color c, int width) {
    int w = std::max(1, width);
    if (x0 == x1 || y0 == y1) {
        // axis-parallel lines as fills: exact pixels
        int lo = -(w / 2), hi = w - w / 2;
        // A width of 3 gives lo = -1 and hi = 2, one pixel on either side of the line; a width of
        // 2 covers y0 - 1 and y0. The + 1 makes the end point inclusive: x from 2 to 5 fills four
        // pixels.
        if (y0 == y1)
            fill_rect(Rect{std::min(x0, x1), y0 + lo, std::max(x0, x1) + 1, y0 + hi}, c);
        else
            fill_rect(Rect{x0 + lo, std::min(y0, y1), x0 + hi, std::max(y0, y1) + 1}, c);
        return;
    }
    cairo_save(cr_);
    set_color(cr_, c);
    cairo_set_line_width(cr_, w);
    cairo_set_line_cap(cr_, CAIRO_LINE_CAP_SQUARE);
    // Integer coordinates lie on pixel edges in cairo; adding a half moves the line to the pixel
    // centres.
    cairo_move_to(cr_, x0 + 0.5, y0 + 0.5);
    cairo_line_to(cr_, x1 + 0.5, y1 + 0.5);
    cairo_stroke(cr_);
    cairo_restore(cr_);
}

void Canvas::polyline(const std::vector<Point>& pts, Color c, int width) {
    if (pts.size() < 2) return;
    // Save and restore keep the line width, join and cap from leaking into later strokes on the
    // same context.
    cairo_save(cr_);
    set_color(cr_, c);
    cairo_set_line_width(cr_, std::max(1, width));
    cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr_, pts[0].x + 0.5, pts[0].y + 0.5);
    for (size_t i = 1; i < pts.size(); ++i) cairo_line_to(cr_, pts[i].x + 0.5, pts[i].y + 0.5);
    cairo_stroke(cr_);
    cairo_restore(cr_);
}

void Canvas::fill_polygon(const std::vector<Point>& pts, Color c) {
    if (pts.size() < 3) return;
    set_color(cr_, c);
    cairo_move_to(cr_, pts[0].x, pts[0].y);
    for (size_t i = 1; i < pts.size(); ++i) cairo_line_to(cr_, pts[i].x, pts[i].y);
    cairo_close_path(cr_);
    cairo_fill(cr_);
}

namespace {
void round_rect_path(cairo_t* cr, double x, double y, double w, double h, double rx, double ry) {
    // Radii are limited to half the sides, so that opposite corners cannot overlap: radii of 15 on
    // a 20 x 10 rectangle become 10 and 5, a full ellipse. A zero radius must take the plain
    // rectangle below, since scaling by zero would put the context into an error state.
    rx = std::min(rx, w / 2);
    ry = std::min(ry, h / 2);
    if (rx <= 0 || ry <= 0) {
        cairo_rectangle(cr, x, y, w, h);
        return;
    }
    // Starts a fresh sub-path, so that no line is drawn from an earlier current point to the first
    // corner.
    cairo_new_sub_path(cr);
    // Adds a quarter of a unit circle, stretched to the two radii. The restore undoes the scaling
    // but keeps the path, so a later stroke has an even width. The corners must be added in order
    // round the shape, because cairo_arc joins each arc to the previous one with a straight line.
    auto corner = [&](double cx, double cy, double a0) {
        cairo_save(cr);
        cairo_translate(cr, cx, cy);
        cairo_scale(cr, rx, ry);
        cairo_arc(cr, 0, 0, 1, a0, a0 + G_PI / 2);
        cairo_restore(cr);
    };
    corner(x + w - rx, y + ry, -G_PI / 2);
    corner(x + w - rx, y + h - ry, 0);
    corner(x + rx, y + h - ry, G_PI / 2);
    corner(x + rx, y + ry, G_PI);
    cairo_close_path(cr);
}
}  // namespace

void Canvas::fill_round_rect(const Rect& r, int ew, int eh, Color c) {
    if (r.empty()) return;
    set_color(cr_, c);
    // ew and eh are full corner diameters, hence the halving into radii.
    round_rect_path(cr_, r.left, r.top, r.width(), r.height(), ew / 2.0, eh / 2.0);
    cairo_fill(cr_);
}

void Canvas::frame_round_rect(const Rect& r, int ew, int eh, Color c, int width) {
    if (r.empty()) return;
    double w = std::max(1, width);
    cairo_save(cr_);
    set_color(cr_, c);
    cairo_set_line_width(cr_, w);
    // A stroke is centred on its path, so the path is moved in by half the width. A 10-pixel side
    // with w = 1 runs from 0.5 to 9.5 and the stroke covers exactly 0 to 10.
    round_rect_path(cr_, r.left + w / 2, r.top + w / 2, r.width() - w, r.height() - w, ew / 2.0,
                    eh / 2.0);
    cairo_stroke(cr_);
    cairo_restore(cr_);
}

void Canvas::fill_ellipse(const Rect& r, Color c) {
    if (r.empty()) return;
    cairo_save(cr_);
    set_color(cr_, c);
    cairo_translate(cr_, r.left + r.width() / 2.0, r.top + r.height() / 2.0);
    cairo_scale(cr_, r.width() / 2.0, r.height() / 2.0);
    cairo_arc(cr_, 0, 0, 1, 0, 2 * G_PI);
    cairo_restore(cr_);
    cairo_fill(cr_);
}

void Canvas::draw_image(const Image& img, int x, int y, bool greyed) {
    if (img.width <= 0 || img.height <= 0) return;
    // Works on a copy, because the pixels are changed in place. The resize makes the buffer match
    // the dimensions that cairo will read; missing pixels become 0, which is transparent.
    std::vector<uint32_t> px = img.pixels;
    px.resize(static_cast<size_t>(img.width) * img.height);
    // cairo wants premultiplied alpha
    for (uint32_t& p : px) {
        uint32_t a = p >> 24, r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
        if (greyed) {
            // The weights add up to 100, so l stays within 0 to 255. The next step maps that to
            // 128 to 255: black becomes mid grey and white stays white.
            uint32_t l = (r * 30 + g * 59 + b * 11) / 100;
            l = 128 + l / 2;  // lighter, as disabled icons are
            r = g = b = l;
        }
        // With a = 128 a full red of 255 becomes 128. Without this step, half-transparent edges
        // would come out too bright.
        r = r * a / 255;
        g = g * a / 255;
        b = b * a / 255;
        p = (a << 24) | (r << 16) | (g << 8) | b;
    }
    cairo_surface_t* s = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(px.data()), CAIRO_FORMAT_ARGB32, img.width, img.height,
        img.width * 4);
    cairo_set_source_surface(cr_, s, x, y);
    cairo_paint(cr_);
    cairo_surface_destroy(s);
}

// Returns the canvas's single layout, loaded with the text and with every option that the callers
// change set back to its default. The next text call overwrites it, so a result must be used
// before then.
void* Canvas::prepare_layout(const std::string& text, const Font& f) {
    PangoLayout* layout = static_cast<PangoLayout*>(layout_);
    if (!layout) {
        layout = pango_cairo_create_layout(cr_);
        layout_ = layout;
    } else {
        // The layout has to be told when the transformation or font options of the context have
        // changed since its last use.
        pango_cairo_update_layout(cr_, layout);
    }
    pango_layout_set_font_description(layout, font_desc(f));
    pango_layout_set_width(layout, -1);
    pango_layout_set_height(layout, -1);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_NONE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT);
    pango_layout_set_single_paragraph_mode(layout, FALSE);
    // Pango requires valid UTF-8; bad bytes are replaced, so the text in the layout may differ in
    // length from the input.
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    } else {
        gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
        pango_layout_set_text(layout, valid, -1);
        g_free(valid);
    }
    return layout;
}

void Canvas::draw_text(const std::string& text, const Rect& r, const Font& f, Color c,
                       uint32_t flags) {
    if (text.empty()) return;
    PangoLayout* layout = static_cast<PangoLayout*>(prepare_layout(text, f));
    const bool single = flags & DT_SINGLELINE;
    if (single) pango_layout_set_single_paragraph_mode(layout, TRUE);
    const int w = std::max(0, r.width());
    // The middle ellipsis wins over the end ellipsis, and both win over plain wrapping. An
    // ellipsis needs a layout width to take effect.
    if (flags & DT_MIDDLE_ELLIPSIS) {
        pango_layout_set_single_paragraph_mode(layout, TRUE);
        pango_layout_set_width(layout, w * PANGO_SCALE);
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_MIDDLE);
    } else if (flags & DT_END_ELLIPSIS) {
        pango_layout_set_width(layout, w * PANGO_SCALE);
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
        // wrapped: as many lines as the rectangle holds, the last one cut
        // (pango would otherwise ellipsise a paragraph to its first line)
        if ((flags & DT_WORDBREAK) && !single) pango_layout_set_height(layout, std::max(1, r.height()) * PANGO_SCALE);
    } else if ((flags & DT_WORDBREAK) && !single) {
        pango_layout_set_width(layout, w * PANGO_SCALE);
    }
    PangoRectangle ink, logical;
    pango_layout_get_pixel_extents(layout, &ink, &logical);
    int tw = logical.width, th = logical.height;
    int x = r.left, y = r.top;
    // The layout itself stays left-aligned, and the block is positioned as a whole: text 40 wide
    // in a rectangle 100 wide starts 30 from the left. Text taller than the rectangle gets a
    // negative offset when centred vertically, so it overhangs at top and bottom.
    if (flags & DT_CENTER) x = r.left + (w - tw) / 2;
    else if (flags & DT_RIGHT) x = r.right - tw;
    if (flags & DT_VCENTER) y = r.top + (r.height() - th) / 2;
    // pango places an ellipsised or wrapped line within the layout width
    if (pango_layout_get_width(layout) >= 0) {
        if (flags & DT_CENTER) x = r.left + (w - tw) / 2 - logical.x;
        else if (flags & DT_RIGHT) x = r.right - tw - logical.x;
        else x = r.left;
    }
    cairo_save(cr_);
    if (!(flags & DT_NOCLIP)) {
        cairo_rectangle(cr_, r.left, r.top, r.width(), r.height());
        cairo_clip(cr_);
    }
    set_color(cr_, c);
    cairo_move_to(cr_, x, y);
    pango_cairo_show_layout(cr_, layout);
    cairo_restore(cr_);
}

Point Canvas::measure_text(const std::string& text, const Font& f, int wrap_width) {
    PangoLayout* layout = static_cast<PangoLayout*>(prepare_layout(text, f));
    // A negative width means one line, so line breaks in the text do not add height.
    if (wrap_width >= 0) pango_layout_set_width(layout, wrap_width * PANGO_SCALE);
    else pango_layout_set_single_paragraph_mode(layout, TRUE);
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    // Empty text has no width but keeps the height of one line.
    if (text.empty()) logical.width = 0;
    return Point{logical.width, logical.height};
}

// The sample has a capital, a descender and a Han character, so the height allows for the font
// that pango picks for Han text too.
int Canvas::line_height(const Font& f) { return measure_text("Ag岚", f).y; }

std::vector<int> Canvas::boundaries(const std::string& text, const Font& f) {
    std::vector<int> xs;
    PangoLayout* layout = static_cast<PangoLayout*>(prepare_layout(text, f));
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    const char* t = pango_layout_get_text(layout);  // the valid form of the text
    const int len = static_cast<int>(std::strlen(t));
    // Walks by code point and also asks for the position at len, the end of the text: "ab" gives
    // three values. The break comes before the step, which would otherwise run past the
    // terminator.
    for (int i = 0; i <= len;) {
        PangoRectangle pos;
        pango_layout_index_to_pos(layout, i, &pos);
        xs.push_back(PANGO_PIXELS(pos.x));
        if (i == len) break;
        i = static_cast<int>(g_utf8_next_char(t + i) - t);
    }
    if (!xs.empty()) {
        PangoRectangle logical;
        pango_layout_get_pixel_extents(layout, nullptr, &logical);
        // The last boundary is at least the logical width, so a caret at the end is not placed
        // inside the text.
        xs.back() = std::max(xs.back(), logical.width);
    }
    return xs;
}

// Clips nest, each one narrowing the one before. Every push needs its pop, which also undoes other
// context state set in between.
void Canvas::push_clip(const Rect& r) {
    cairo_save(cr_);
    cairo_rectangle(cr_, r.left, r.top, r.width(), r.height());
    cairo_clip(cr_);
}
void Canvas::pop_clip() { cairo_restore(cr_); }

// ---- Surface ---------------------------------------------------------------

Surface::Surface(int w, int h) { resize(w, h); }

Surface::~Surface() {
    // Released from the user to the used: the canvas draws on the context, and the context draws
    // on the surface.
    canvas_.reset();
    if (cr_) cairo_destroy(cr_);
    if (surface_) cairo_surface_destroy(surface_);
}

void Surface::resize(int w, int h) {
    w = std::max(1, w);
    h = std::max(1, h);
    // The same size keeps the surface and its contents. Any other size starts with a blank surface
    // and a new canvas, so references to the old canvas must not be kept.
    if (surface_ && w == w_ && h == h_) return;
    canvas_.reset();
    if (cr_) cairo_destroy(cr_);
    if (surface_) cairo_surface_destroy(surface_);
    cr_ = nullptr;
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface_);
        surface_ = nullptr;
        // After a failure the size is 0 x 0 and there is no canvas, so ok() has to be checked
        // before canvas() is used.
        w_ = h_ = 0;
        return;
    }
    w_ = w;
    h_ = h;
    cr_ = cairo_create(surface_);
    // Shapes get hard edges without blended pixels; text follows the font options instead.
    cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
    canvas_ = std::make_unique<Canvas>(cr_);
}

const uint8_t* Surface::data() {
    if (!surface_) return nullptr;
    // Cairo may hold back drawing, and the flush brings the memory up to date before it is read.
    cairo_surface_flush(surface_);
    return cairo_image_surface_get_data(surface_);
}

int Surface::stride() const { return surface_ ? cairo_image_surface_get_stride(surface_) : 0; }

Image Surface::to_image() {
    Image img;
    const uint8_t* d = data();
    if (!d) return img;
    img.width = w_;
    img.height = h_;
    img.pixels.resize(static_cast<size_t>(w_) * h_);
    const int st = stride();
    for (int y = 0; y < h_; ++y) {
        // Rows are found by the stride in bytes, which may be larger than four times the width.
        // The alpha is forced to 255, so the copy is opaque: an untouched pixel of 0 becomes
        // black.
        const uint32_t* row = reinterpret_cast<const uint32_t*>(d + static_cast<size_t>(y) * st);
        for (int x = 0; x < w_; ++x) img.pixels[static_cast<size_t>(y) * w_ + x] = row[x] | 0xff000000u;
    }
    return img;
}

}  // namespace lq
