/*
 * Holds the helpers shared by code that works on point clouds: whole-cloud operations, number
 * formatting, UTF-8 text handling and projection to window coordinates. The size, move and clear
 * operations go through pc_for_each_array, so they follow its list of attribute arrays. Bounds are
 * cached in the cloud: pc_compute_bounds fills the cache, and pc_bounds_of reads it or scans the
 * coordinates when bounds_valid is false. Code that changes coordinates must therefore drop that
 * flag or recompute. The count and size formatters build their text with pc_format.
 */
#include "pointcloud/point_cloud.h"

#include <clocale>
#include <cstdarg>
#include <locale.h>

namespace lq {

LasHeaderInfo& las_header_copy_assign(LasHeaderInfo& dst, const LasHeaderInfo& src) {
    if (&dst != &src) dst = src;
    return dst;
}

// A moved-from std::string is valid but its content is unspecified, so the strings are cleared
// explicitly. The plain numbers and flags of src keep their values.
void las_header_move_assign(LasHeaderInfo& dst, LasHeaderInfo& src) {
    if (&dst == &src) return;
    dst = std::move(src);
    src.system_id.clear();
    src.generating_software.clear();
    src.wkt.clear();
}

PointCloud& pc_copy_assign(PointCloud& dst, const PointCloud& src) {
    if (&dst != &src) dst = src;
    return dst;
}

namespace {

// Empties an array and gives its storage back.
struct Release {
    template <class A>
    void operator()(A& a, int) const {
        // Swapping with an empty temporary frees the storage when the temporary dies; clear()
        // would keep the capacity.
        A().swap(a);
    }
};

}  // namespace

size_t pc_array_bytes(const PointCloud& c) {
    size_t bytes = 0;
    // Counts elements in use, not spare capacity: 10 points with only xyz and rgb give 30 * 8 + 30
    // * 1 = 270. sizeof does not evaluate a[0], so empty arrays are fine.
    pc_for_each_array(c, [&](const auto& a, int) { bytes += a.size() * sizeof(a[0]); });
    return bytes;
}

bool pc_has_extra_bytes(const PointCloud& c) {
    // The size must match exactly: 100 points (300 coordinates) with 4 extra bytes each need 400
    // entries.
    return c.header.extra_bytes > 0 && !c.extra.empty() &&
           c.extra.size() == c.xyz.size() / 3 * static_cast<size_t>(c.header.extra_bytes);
}

void pc_move_assign(PointCloud& dst, PointCloud& src) {
    // Without this return, moving a cloud onto itself would empty it in the release steps below.
    if (&dst == &src) return;
    dst = std::move(src);
    pc_for_each_array(src, Release{});
    src.source_path.clear();
    src.header = LasHeaderInfo{};
}

void pc_clear(PointCloud& c) {
    pc_for_each_array(c, Release{});
    c.header = LasHeaderInfo{};
    c.source_type = 0;
    c.unusable_points = 0;
    c.min_x = c.min_y = c.min_z = c.max_x = c.max_y = c.max_z = 0;
    c.bounds_valid = false;
}

std::string pc_unusable_note(int64_t n) {
    return n > 0 ? "（另有 " + std::to_string(n) + " 个点的坐标无效或超出范围，未读入）" : std::string();
}

void pc_compute_bounds(PointCloud& c) {
    // Must come first: with the flag still set, pc_bounds_of would hand back the old cache instead
    // of scanning. For an empty cloud it simply stays false.
    c.bounds_valid = false;
    if (c.xyz.size() < 3) return;
    double mn[3], mx[3];
    pc_bounds_of(c, mn, mx);
    c.min_x = mn[0]; c.min_y = mn[1]; c.min_z = mn[2];
    c.max_x = mx[0]; c.max_y = mx[1]; c.max_z = mx[2];
    c.bounds_valid = true;
}

void pc_bounds_of(const PointCloud& c, double mn[3], double mx[3]) {
    if (c.bounds_valid) {
        mn[0] = c.min_x; mn[1] = c.min_y; mn[2] = c.min_z;
        mx[0] = c.max_x; mx[1] = c.max_y; mx[2] = c.max_z;
        return;
    }
    // Inverted limits let the first point replace both ends. A NaN coordinate fails both
    // comparisons and leaves the limits alone.
    mn[0] = mn[1] = mn[2] = 1e300;
    mx[0] = mx[1] = mx[2] = -1e300;
    const size_t n = c.xyz.size() / 3;
    const double* p = c.xyz.data();
    for (size_t i = 0; i < n; ++i, p += 3)
        for (int k = 0; k < 3; ++k) {
            if (p[k] < mn[k]) mn[k] = p[k];
            if (p[k] > mx[k]) mx[k] = p[k];
        }
}

const char* pc_source_type_name(int32_t t) {
    switch (t) {
        case 1: return "LAS";
        case 2: return "LAZ";
        case 3: return "XYZ 文本";
        case 4: return "PLY 点云";
        case 5: return "PLY 三角网";
        case 6: return "PTS 文本";
        default: return "未知";
    }
}

std::string pc_format(const char* fmt, ...) {
    // Numbers must not follow a decimal-comma locale the UI may have set.
    static locale_t c_loc = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    // uselocale switches the calling thread only, so other threads keep their locale; the old one
    // is put back before returning.
    locale_t old = c_loc ? uselocale(c_loc) : (locale_t)0;
    va_list ap;
    va_start(ap, fmt);
    char buf[512];
    va_list ap2;
    // The first vsnprintf uses up ap, so a second pass for long text needs its own copy.
    va_copy(ap2, ap);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    std::string out;
    // n leaves out the terminating zero, so 511 characters still fit and 512 take the second pass.
    // A negative n, a formatting error, yields an empty string.
    if (n >= 0 && static_cast<size_t>(n) < sizeof buf) {
        out.assign(buf, static_cast<size_t>(n));
    } else if (n >= 0) {
        // One more byte for the zero vsnprintf writes, trimmed off again afterwards.
        out.resize(static_cast<size_t>(n) + 1);
        vsnprintf(out.data(), out.size(), fmt, ap2);
        out.resize(static_cast<size_t>(n));
    }
    va_end(ap2);
    va_end(ap);
    if (c_loc) uselocale(old);
    return out;
}

// 9999 stays plain, 123456 becomes "12.3 万" and 250000000 becomes "2.50 亿". Negative counts print
// plain.
std::string format_point_count(int64_t n) {
    if (n >= 100000000LL) return pc_format("%.2f 亿", static_cast<double>(n) / 1e8);
    if (n < 10000) return pc_format("%lld", static_cast<long long>(n));
    return pc_format("%.1f 万", static_cast<double>(n) / 1e4);
}

// Units are powers of 1024: 1536 gives "1.5 KB".
std::string format_byte_size(int64_t b) {
    if (b >= (1LL << 30)) return pc_format("%.2f GB", static_cast<double>(b) / (1LL << 30));
    if (b >= (1LL << 20)) return pc_format("%.1f MB", static_cast<double>(b) / (1LL << 20));
    if (b < 1024) return pc_format("%lld B", static_cast<long long>(b));
    return pc_format("%.1f KB", static_cast<double>(b) / 1024.0);
}

static bool valid_utf8(const std::string& s) {
    size_t i = 0, n = s.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The high bits of the lead byte give the sequence length: 0xE4 >> 4 is 14, so three
        // bytes. A continuation byte in lead position gives 0 and is refused.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > n) return false;
        for (size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

std::FILE* fopen_utf8(const std::string& path, const char* mode) {
    // A name is bytes to the system: one that is no UTF-8 (a GBK name, as
    // unzip leaves the names of Windows archives) opens as it is, as in the
    // raster, model and vector tools.
    if (path.empty() || !mode) return nullptr;
    return std::fopen(path.c_str(), mode);
}

// The result includes the dot: "a/B.LAS" gives ".las". A dot before the last separator belongs to
// a folder, so "v1.2/scan" gives an empty string. Only ASCII letters are lowered, whatever the
// locale.
std::string file_extension_lower(const std::string& path) {
    size_t dot = path.rfind('.');
    if (dot == std::string::npos) return {};
    size_t sep = path.find_last_of("\\/");
    if (sep != std::string::npos && dot < sep) return {};
    std::string e = path.substr(dot);
    for (char& c : e)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return e;
}

std::string acp_to_utf8(const std::string& text) { return text; }

bool utf8_to_wstring(const std::string& s, std::wstring& out) {
    out.clear();
    // An empty text also returns false. Checking validity first lets the decoder below read
    // continuation bytes without bounds tests.
    if (s.empty() || !valid_utf8(s)) return false;
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp;
        size_t len;
        if (c < 0x80) { cp = c; len = 1; }
        else if ((c >> 5) == 6) { cp = c & 0x1F; len = 2; }
        else if ((c >> 4) == 14) { cp = c & 0x0F; len = 3; }
        else { cp = c & 0x07; len = 4; }
        // Each continuation byte adds six bits: E4 B8 AD goes 0x4, 0x138, 0x4E2D. The result is
        // stored as one wchar_t per code point.
        for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(static_cast<wchar_t>(cp));
        i += len;
    }
    return true;
}

bool pc_project_to_window(double x, double y, double z, const double mv[16], const double pr[16],
                          int width, int height, double& wx, double& wy, double& depth) {
    double p[4] = {x, y, z, 1.0}, e[4], c[4];
    // Matrices are row by row and multiply a column vector, so translation sits at indices 3, 7
    // and 11. An array in OpenGL's column order must be transposed first.
    for (int r = 0; r < 4; ++r) e[r] = mv[r * 4] * p[0] + mv[r * 4 + 1] * p[1] + mv[r * 4 + 2] * p[2] + mv[r * 4 + 3] * p[3];
    for (int r = 0; r < 4; ++r) c[r] = pr[r * 4] * e[0] + pr[r * 4 + 1] * e[1] + pr[r * 4 + 2] * e[2] + pr[r * 4 + 3] * e[3];
    // Keeps the divisions below away from zero and negative w, which a usual perspective matrix
    // gives for points at or behind the eye. The outputs are then left unset.
    if (c[3] <= 1e-12) return false;
    // Maps -1..1 to 0..width: 0.5 in a window 800 wide gives 600. wy grows with clip-space y
    // without a flip, and depth stays the plain z/w.
    wx = (c[0] / c[3] * 0.5 + 0.5) * width;
    wy = (c[1] / c[3] * 0.5 + 0.5) * height;
    depth = c[2] / c[3];
    return true;
}

std::string utf8_truncate(const std::string& text, size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // text[n] is the first byte dropped; while it is a continuation byte the cut lies inside a
    // character, so n moves back to its lead byte. "a中" (4 bytes) cut to 3 gives "a".
    size_t n = max_bytes;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return text.substr(0, n);
}

}  // namespace lq
