// The process-wide scale of the interface: the system DPI, the scaling of
// 96-DPI lengths, the one font face of the program, fonts by point size and
// the brush cache.
#pragma once
#include "ui/canvas.h"
#include "ui/geometry.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lq {

// Written once by start-up before any window exists.
extern int32_t system_dpi;
// 100, 125 and 150 select 96, 120 and 144 DPI; anything else follows
// system_dpi. Nothing changes it in this program (it starts at 0).
extern int32_t ui_scale_percent;

int32_t ui_effective_dpi();
// n 96-DPI pixels in device pixels, rounded to nearest (half away from zero).
int32_t ui_scale(int32_t n);
int32_t ui_scale_28();
int32_t ui_scale_3();
int32_t ui_scale_24();
int32_t ui_scale_32();
int32_t ui_scale_12();

// The face chosen once per process.
const std::string& ui_font_face();
// The first installed of the candidates, else the fallback face.
std::string ui_pick_font_face();
// The candidates, in order of preference.
const std::vector<std::string>& ui_font_candidates();
// A font of the given point size at the effective DPI: the em height is
// MulDiv(points x 10 rounded, dpi, 720) pixels, at least 1; weight 600 when bold.
Font ui_create_font(float points, bool bold);

// A brush is its colour on this platform; the cache still hands out one
// stable record per colour for the life of the process.
struct Brush {
    Color color;
};
const Brush* ui_solid_brush(Color c);

// MulDiv of the Win32 API: a*b/c in 64 bits, rounded half away from zero.
int32_t mul_div(int32_t a, int32_t b, int32_t c);

// UTF-16 <-> UTF-8 for the few places that meet UTF-16 text; empty for an
// empty or malformed input.
std::string wide_to_utf8_string(const std::u16string& text);
std::u16string utf8_to_wide_string(const std::string& text);

}  // namespace lq
