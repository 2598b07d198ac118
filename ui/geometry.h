// Integer rectangles with right and bottom exclusive, and 24-bit colours.
#pragma once
#include <algorithm>
#include <cstdint>

namespace lq {

struct Point {
    int x = 0, y = 0;
};

// Left and top are inside, right and bottom are not, so rectangles that share an edge share no
// pixel. Width and height can be negative; empty() covers that case too.
struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool empty() const { return right <= left || bottom <= top; }
    bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool operator==(const Rect&) const = default;
};

inline Rect rect_xywh(int x, int y, int w, int h) { return Rect{x, y, x + w, y + h}; }
// Any empty overlap becomes the all-zero Rect, so it compares equal to Rect{}.
inline Rect intersect(const Rect& a, const Rect& b) {
    Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    if (r.empty()) return Rect{};
    return r;
}
// Empty inputs are skipped; otherwise uniting Rect{} with {50, 50, 60, 60} would stretch the
// result to the origin.
inline Rect unite(const Rect& a, const Rect& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return Rect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom)};
}
inline Rect offset(const Rect& r, int dx, int dy) {
    return Rect{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

// A colour laid out as 0x00BBGGRR, as the colour values of the interface
// are written RGB(red, green, blue).
using Color = uint32_t;
// Each part is cut to 8 bits, so 256 becomes 0 instead of spilling into the next part. rgb(0, 120,
// 212) is 0x00D47800.
constexpr Color rgb(int r, int g, int b) {
    return static_cast<Color>((r & 255) | ((g & 255) << 8) | ((b & 255) << 16));
}
constexpr int color_r(Color c) { return c & 255; }
constexpr int color_g(Color c) { return (c >> 8) & 255; }
constexpr int color_b(Color c) { return (c >> 16) & 255; }

}  // namespace lq
