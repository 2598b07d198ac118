#include "ui/ui_primitives.h"
#include "core/text/utf8.h"

#include <cmath>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace lq {

int32_t system_dpi = 96;
int32_t ui_scale_percent = 0;

int32_t mul_div(int32_t a, int32_t b, int32_t c) {
    if (c == 0) return -1;
    int64_t p = static_cast<int64_t>(a) * b;
    int64_t half = (c < 0 ? -static_cast<int64_t>(c) : c) / 2;
    bool neg = (p < 0) != (c < 0);
    int64_t ap = p < 0 ? -p : p, ac = c < 0 ? -static_cast<int64_t>(c) : c;
    int64_t q = (ap + half) / ac;
    (void)half;
    return static_cast<int32_t>(neg ? -q : q);
}

int32_t ui_effective_dpi() {
    switch (ui_scale_percent) {
    case 100: return 96;
    case 125: return 120;
    case 150: return 144;
    default: return system_dpi;
    }
}

int32_t ui_scale(int32_t n) { return mul_div(n, ui_effective_dpi(), 96); }
int32_t ui_scale_28() { return ui_scale(28); }
int32_t ui_scale_3() { return ui_scale(3); }
int32_t ui_scale_24() { return ui_scale(24); }
int32_t ui_scale_32() { return ui_scale(32); }
int32_t ui_scale_12() { return ui_scale(12); }

const std::vector<std::string>& ui_font_candidates() {
    // The faces the design names first (present where someone installed
    // them), then the CJK faces a Debian desktop has.
    static const std::vector<std::string> c = {
        "Microsoft YaHei", "Microsoft YaHei UI", "微软雅黑", "SimHei", "Segoe UI", "SimSun",
        "Noto Sans CJK SC", "Source Han Sans SC", "WenQuanYi Micro Hei", "Droid Sans Fallback"};
    return c;
}

std::string ui_pick_font_face() {
    for (const std::string& f : ui_font_candidates())
        if (font_family_installed(f)) return f;
    return fallback_font_face();
}

const std::string& ui_font_face() {
    static const std::string face = ui_pick_font_face();
    return face;
}

Font ui_create_font(float points, bool bold) {
    int32_t t = static_cast<int32_t>(points * 10.0f + 0.5f);
    int32_t h = mul_div(t, ui_effective_dpi(), 720);
    if (h < 1) h = 1;
    Font f;
    f.face = ui_font_face();
    f.px = h;
    f.weight = bold ? 600 : 400;
    return f;
}

namespace {
struct Fnv1a {
    size_t operator()(Color c) const {
        uint64_t h = 1469598103934665603ull;
        for (int i = 0; i < 4; ++i) {
            h ^= (c >> (8 * i)) & 255u;
            h *= 1099511628211ull;
        }
        return static_cast<size_t>(h);
    }
};
}  // namespace

const Brush* ui_solid_brush(Color c) {
    // UI thread only, as the painters are
    static auto* cache = new std::unordered_map<Color, std::unique_ptr<Brush>, Fnv1a>();
    auto it = cache->find(c);
    if (it != cache->end()) return it->second.get();
    auto b = std::make_unique<Brush>(Brush{c});
    const Brush* p = b.get();
    cache->emplace(c, std::move(b));
    return p;
}

std::string wide_to_utf8_string(const std::u16string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return {};
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return {};
        }
        append_utf8(out, cp);
    }
    return out;
}

std::u16string utf8_to_wide_string(const std::string& s) {
    std::u16string out;
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp;
        int n;
        if (c < 0x80) { cp = c; n = 1; }
        else if ((c >> 5) == 6) { cp = c & 0x1f; n = 2; }
        else if ((c >> 4) == 14) { cp = c & 0x0f; n = 3; }
        else if ((c >> 3) == 30) { cp = c & 0x07; n = 4; }
        else return {};
        if (i + n > s.size()) return {};
        for (int k = 1; k < n; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc >> 6) != 2) return {};
            cp = (cp << 6) | (cc & 0x3f);
        }
        i += n;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

}  // namespace lq
