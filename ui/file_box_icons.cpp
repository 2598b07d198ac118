/*
 * Paints the browser's icons from plain rectangles and ellipses and keeps the finished images.
 * file_box_icon picks the pixel size and looks in its cache; on a miss, draw paints on a temporary
 * surface and copies the pixels out with straight alpha. Shapes painted later cover earlier ones,
 * so the order within each case matters.
 */
#include "ui/file_box_icons.h"

#include "ui/canvas.h"
#include "ui/ui_primitives.h"

#include <algorithm>
#include <cstdint>
#include <map>

namespace lq {

namespace {

constexpr Color kFolder = rgb(232, 180, 60);
constexpr Color kFolderDark = rgb(196, 146, 38);
constexpr Color kLine = rgb(95, 94, 90);
constexpr Color kAccent = rgb(0, 120, 212);
constexpr Color kWhite = rgb(255, 255, 255);

// Everything is drawn on a 24-unit grid scaled to the icon's size.
Image draw(FileBoxIcon which, int px) {
    Surface sf(px, px);
    if (!sf.ok()) return {};
    Canvas& cv = sf.canvas();
    // Integer division rounds down: at 16 pixels, 5 becomes 3 and 22 becomes 14. Shapes sharing a
    // grid coordinate get the same pixel edge, so they meet without a gap at every size.
    auto u = [px](int v) { return v * px / 24; };
    auto R = [&](int l, int t, int r, int b) { return Rect{u(l), u(t), u(r), u(b)}; };
    switch (which) {
    case FileBoxIcon::NewFolder:
    case FileBoxIcon::FolderSmall:
        cv.fill_rect(R(2, 5, 10, 8), kFolderDark);
        cv.fill_rect(R(2, 7, 22, 20), kFolder);
        cv.frame_rect(R(2, 7, 22, 20), kFolderDark);
        if (which == FileBoxIcon::NewFolder) {
            cv.fill_rect(R(11, 10, 13, 18), kWhite);
            cv.fill_rect(R(8, 13, 16, 15), kWhite);
        }
        break;
    case FileBoxIcon::NewDatabase:
        cv.fill_rect(R(5, 6, 19, 19), rgb(90, 150, 210));
        // Same colour as the body, so it rounds off the bottom; the lighter ellipse after it forms
        // the lid.
        cv.fill_ellipse(R(5, 16, 19, 22), rgb(90, 150, 210));
        cv.fill_ellipse(R(5, 3, 19, 9), rgb(150, 195, 235));
        cv.frame_round_rect(R(5, 3, 19, 9), u(14), u(6), kAccent);
        cv.fill_rect(R(5, 11, 19, 12), rgb(150, 195, 235));
        break;
    case FileBoxIcon::Desktop:
        cv.fill_rect(R(2, 4, 22, 17), rgb(70, 140, 200));
        cv.frame_rect(R(2, 4, 22, 17), kLine);
        cv.fill_rect(R(4, 6, 8, 10), kWhite);
        // Covers the lower edge of the screen and its frame, so it must come after both.
        cv.fill_rect(R(2, 14, 22, 17), rgb(60, 60, 60));
        cv.fill_rect(R(10, 17, 14, 20), kLine);
        cv.fill_rect(R(7, 20, 17, 22), kLine);
        break;
    case FileBoxIcon::Documents:
    case FileBoxIcon::FileSmall:
        cv.fill_rect(R(5, 2, 19, 22), kWhite);
        cv.frame_rect(R(5, 2, 19, 22), kLine);
        if (which == FileBoxIcon::Documents)
            for (int y = 7; y <= 17; y += 3) cv.fill_rect(R(8, y, 16, y + 1), kAccent);
        else
            cv.fill_rect(R(14, 2, 19, 7), rgb(225, 223, 219));
        break;
    case FileBoxIcon::Computer:
        cv.fill_rect(R(2, 3, 22, 17), rgb(60, 60, 60));
        cv.fill_rect(R(4, 5, 20, 15), rgb(110, 170, 225));
        cv.fill_rect(R(10, 17, 14, 20), kLine);
        cv.fill_rect(R(6, 20, 18, 22), kLine);
        break;
    }
    // read the pixels with their alpha (to_image makes them opaque), and
    // undo cairo's premultiplication
    Image img;
    const uint8_t* d = sf.data();
    if (!d) return img;
    img.width = px;
    img.height = px;
    img.pixels.resize(static_cast<size_t>(px) * px);
    for (int y = 0; y < px; ++y) {
        // Rows are found by the surface's stride, which may be larger than px * 4.
        const uint32_t* row = reinterpret_cast<const uint32_t*>(d + static_cast<size_t>(y) * sf.stride());
        for (int x = 0; x < px; ++x) {
            const uint32_t p = row[x], a = p >> 24;
            uint32_t r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
            // Colours are stored multiplied by alpha: at alpha 128 a stored 64 becomes 64 * 255 /
            // 128 = 127. Alpha 0 would divide by zero, and 255 needs no change. The cap at 255
            // keeps a rounded-up value from spilling into the next channel.
            if (a > 0 && a < 255) {
                r = std::min<uint32_t>(255, r * 255 / a);
                g = std::min<uint32_t>(255, g * 255 / a);
                b = std::min<uint32_t>(255, b * 255 / a);
            }
            img.pixels[static_cast<size_t>(y) * px + x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
    return img;
}

}  // namespace

const Image& file_box_icon(FileBoxIcon which) {
    // The pixel size is part of the key, so a changed interface scale draws a new image rather
    // than returning one of the wrong size. Map elements do not move on insertion, so references
    // handed out earlier stay valid.
    static std::map<std::pair<int, int>, Image> cache;
    const bool small = which == FileBoxIcon::FolderSmall || which == FileBoxIcon::FileSmall;
    const int px = ui_scale(small ? 16 : 24);
    auto key = std::make_pair(static_cast<int>(which), px);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    return cache[key] = draw(which, px);
}

}  // namespace lq
