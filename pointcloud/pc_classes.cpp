/*
 * Names and colours point classes, and cuts a cloud down to a subset by class, height or polygon.
 * Each filter clears the destination, answers its special cases itself and hands run_filter a test
 * for one point. run_filter either appends the kept points one by one or, for large clouds, has
 * workers mark them in a bit set that pc_take_marked copies out in order; both ways give the same
 * result. The array helpers treat all attributes alike, so points keep their attributes together.
 * The colour overrides are the only state that outlasts a call.
 */
#include "pointcloud/pc_classes.h"

#include "core/geom/planar.h"
#include "core/task/worker_thread.h"
#include "pointcloud/las_reader.h"
#include "pointcloud/pc_parallel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace lq {

namespace {

// Default colours of the classes, by code; their names are in pc_class_names.h.
struct ClassColour {
    uint8_t r, g, b;
};

// Indexed by the clamped code, so codes above 31 share the last entry.
const ClassColour kClasses[32] = {
    {150, 150, 150}, {175, 175, 175}, {160, 120, 70},  {120, 205, 120}, {60, 170, 60},   {20, 120, 40},
    {225, 85, 85},   {90, 90, 90},    {235, 205, 90},  {70, 140, 235},  {120, 120, 155}, {135, 135, 135},
    {205, 175, 205}, {255, 140, 0},   {255, 195, 40},  {205, 45, 165},  {180, 120, 225}, {195, 165, 115},
    {50, 50, 50},    {128, 128, 128}, {138, 138, 138}, {148, 148, 148}, {158, 158, 158}, {168, 168, 168},
    {178, 178, 178}, {188, 188, 188}, {198, 198, 198}, {208, 208, 208}, {218, 218, 218}, {228, 228, 228},
    {238, 238, 238}, {248, 248, 248},
};

// A colour set at run time in place of the default; r, g and b count only while set is true.
struct Override {
    std::atomic<bool> set{false};
    uint8_t r = 0, g = 0, b = 0;
};
Override g_override[32];

// Keeps the shift count in 0..31, since shifting a 32-bit value by 32 or more is undefined. Codes
// above 31 therefore share bit 31.
int bit_of(int32_t c) { return c < 0 ? 0 : c > 31 ? 31 : c; }

}  // namespace

int32_t class_index_clamp(int32_t c) { return c < 0 ? 0 : c > 31 ? 31 : c; }
const char* pc_class_name(int32_t c) { return pc_class_choice_name(kPcClassChoices[class_index_clamp(c)]); }

std::string pc_class_code_name(int32_t c) {
    // A negative code also comes this way and is clamped to the name of class 0.
    if (c <= 31) return pc_class_name(c);
    // LAS 1.4: 32 to 63 reserved, 64 to 255 for the user to define
    return pc_format(c <= 63 ? "预留%d" : "用户定义%d", static_cast<int>(std::min(c, 255)));
}

// Gives the override if one is set, else the default. The return value merely repeats the red
// component.
uint8_t pc_class_color(int32_t c, uint8_t& r, uint8_t& g, uint8_t& b) {
    int k = class_index_clamp(c);
    if (g_override[k].set.load()) {
        r = g_override[k].r; g = g_override[k].g; b = g_override[k].b;
    } else {
        r = kClasses[k].r; g = kClasses[k].g; b = kClasses[k].b;
    }
    return r;
}
uint8_t pc_class_colour(int32_t c, uint8_t& r, uint8_t& g, uint8_t& b) { return pc_class_color(c, r, g, b); }

void pc_class_color_set(int32_t c, uint8_t r, uint8_t g, uint8_t b) {
    int k = class_index_clamp(c);
    g_override[k].r = r; g_override[k].g = g; g_override[k].b = b;
    // Stored after the components, so that a reader who sees the flag this call raised also sees
    // the colour written before it.
    g_override[k].set.store(true);
}

void pc_class_colors_reset() {
    for (auto& o : g_override) o.set.store(false);
}

uint32_t class_mask_all() { return 0xFFFFFFFFu; }
// All bits but 7 and 18, the two noise classes.
uint32_t class_mask_without_noise() { return 0xFFFBFF7Fu; }
// Flips one class: toggling 2 in the full mask gives 0xFFFFFFFB, toggling it again restores the
// mask.
uint32_t class_mask_toggle(uint32_t m, int32_t c) { return m ^ (1u << bit_of(c)); }
int32_t class_mask_test(uint32_t m, int32_t c) { return (m >> bit_of(c)) & 1u; }

// In these helpers k is the number of values per point in an array, 3 for xyz, so n points need k
// * n elements. Arrays that s lacks are skipped and stay as they are in d, which should therefore
// start out cleared.
void pc_reserve_like(const PointCloud& s, size_t n, PointCloud& d) {
    pc_for_each_array_pair(s, d, [&](const auto& from, auto& to, int k) {
        if (!from.empty()) to.reserve(k * n);
    });
}

void pc_append_point(const PointCloud& s, size_t i, PointCloud& d) {
    pc_for_each_array_pair(s, d, [&](const auto& from, auto& to, int k) {
        // Point i takes elements k * i up to but not including k * (i + 1): with k = 3, point 4 is
        // elements 12 to 14.
        if (!from.empty()) to.insert(to.end(), from.begin() + k * i, from.begin() + k * (i + 1));
    });
}

void pc_size_like(const PointCloud& s, size_t n, PointCloud& d) {
    pc_for_each_array_pair(s, d, [&](const auto& from, auto& to, int k) {
        if (!from.empty()) to.resize(k * n);
    });
}

// Writes in place without resizing, so workers can fill different positions j at the same time.
void pc_put_point(const PointCloud& s, size_t i, PointCloud& d, size_t j) {
    pc_for_each_array_pair(s, d, [&](const auto& from, auto& to, int k) {
        if (!from.empty()) std::copy(from.begin() + k * i, from.begin() + k * (i + 1), to.begin() + k * j);
    });
}

// Two passes: the first counts the set bits in each range of words, the second copies. Knowing the
// counts beforehand gives every range its own stretch of d, so the copies need no locking. d is
// not cleared here; the caller must do that.
int64_t pc_take_marked(const PointCloud& s, const std::vector<uint64_t>& bits, PointCloud& d) {
    pc_copy_metadata(s, d);
    const size_t n = s.xyz.size() / 3, words = std::min(bits.size(), (n + 63) / 64);
    // Counted per range of words, sized exactly, then each range copies its
    // points to their place: in parallel for large clouds, in order always.
    const int t = std::max(1, pc_worker_count(static_cast<int64_t>(n)));
    std::vector<size_t> start(t + 1, 0), at(t + 1, 0);
    // Splits the words evenly with the rounding spread out: 10 words over 4 ranges start at 0, 2,
    // 5 and 7.
    for (int k = 0; k <= t; ++k) start[k] = words * k / t;
    for (int k = 0; k < t; ++k)
        for (size_t w = start[k]; w < start[k + 1]; ++w) at[k + 1] += static_cast<size_t>(__builtin_popcountll(bits[w]));
    // Turns counts into starting positions: counts 3, 0 and 5 become 0, 3, 3 and 8, where the last
    // is the total.
    for (int k = 0; k < t; ++k) at[k + 1] += at[k];
    pc_size_like(s, at[t], d);
    auto copy = [&](int k, size_t, size_t) {
        size_t j = at[k];
        for (size_t w = start[k]; w < start[k + 1]; ++w) {
            uint64_t b = bits[w];
            while (b) {
                const size_t i = w * 64 + static_cast<size_t>(__builtin_ctzll(b));
                // Clears the lowest set bit, so bits are visited in ascending order and source
                // order is kept: a word with bits 2 and 4 set yields 2, then 4.
                b &= b - 1;
                if (i < n) pc_put_point(s, i, d, j++);
            }
        }
    };
    // Each worker gets one range number k. If the parallel run reports failure, all ranges are
    // copied again here, which is harmless because each writes the same points to the same places.
    if (t < 2 || !pc_parallel_ranges(static_cast<size_t>(t), t, copy))
        for (int k = 0; k < t; ++k) copy(k, 0, 0);
    pc_compute_bounds(d);
    return d.size();
}

void pc_copy_metadata(const PointCloud& s, PointCloud& d) {
    d.source_type = s.source_type;
    d.source_path = s.source_path;
    d.header = s.header;
}

namespace {

// keep is called from several threads at once for large clouds, so it must only read shared data.
// After a failed parallel run it may be asked about the same point again, so its answer must
// depend on i alone.
template <class Keep>
int64_t run_filter(const PointCloud& s, PointCloud& d, Keep keep) {
    pc_copy_metadata(s, d);
    const size_t n = s.xyz.size() / 3;
    const int t = pc_worker_count(static_cast<int64_t>(n));
    if (t >= 2) {
        // Large clouds: each worker marks its range, then the kept points are
        // taken in order. The points and their order are those of the walk below.
        std::vector<uint64_t> bits((n + 63) / 64, 0);
        // ranges start at multiples of 64 points so no two workers share a word
        const size_t per = (n / t) & ~size_t{63};
        // The bounds are worked out from k, not taken from the arguments, to stay on multiples of
        // 64. With n = 1000 and t = 3, per is 320 and the last worker takes the 360 points from
        // 640 on. Fewer than 64 points per worker makes per 0 and leads to the plain walk.
        bool ok = per > 0 && pc_parallel_ranges(n, t, [&](int k, size_t, size_t) {
            const size_t first = k * per, count = k == t - 1 ? n - first : per;
            for (size_t i = first; i < first + count; ++i)
                if (keep(i)) bits[i >> 6] |= uint64_t{1} << (i & 63);
        });
        if (ok) return pc_take_marked(s, bits, d);
        // Starts afresh for the plain walk; the marks are dropped with their vector.
        pc_clear(d);
        pc_copy_metadata(s, d);
    }
    // Reserving address space for every source point costs no memory until
    // points are written, and spares regrowth copies of large results.
    pc_reserve_like(s, n, d);
    for (size_t i = 0; i < n; ++i)
        if (keep(i)) pc_append_point(s, i, d);
    pc_compute_bounds(d);
    return d.size();
}

}  // namespace

// d is cleared before s is read, so the two must be different clouds. An s without points leaves d
// empty, without metadata.
int64_t pc_extract_classes(const PointCloud& s, uint32_t mask, PointCloud& d) {
    pc_clear(d);
    if (s.xyz.size() < 3) return 0;
    if (s.classification.empty()) {
        // Without class codes no single class can be picked out, but the full mask excludes
        // nothing and so copies the whole cloud.
        if (mask == 0xFFFFFFFFu) {
            pc_copy_assign(d, s);
            return d.size();
        }
        pc_copy_metadata(s, d);
        return 0;
    }
    return run_filter(s, d, [&](size_t i) {
        unsigned c = s.classification[i];
        return ((mask >> (c > 31 ? 31 : c)) & 1u) != 0;
    });
}

int64_t pc_extract_class(const PointCloud& s, int32_t code, PointCloud& d) {
    pc_clear(d);
    if (s.xyz.size() < 3) return 0;
    if (s.classification.empty()) {
        pc_copy_metadata(s, d);
        return 0;
    }
    // Compares the raw code without clamping, so asking for 31 doesn't also return 40.
    return run_filter(s, d, [&](size_t i) { return s.classification[i] == code; });
}

int64_t pc_clip_by_elevation(const PointCloud& s, double zmin, double zmax, PointCloud& d) {
    pc_clear(d);
    if (s.xyz.size() < 3) return 0;
    // An empty or reversed range means no clipping. Equal limits thus copy the whole cloud, not
    // just the points at that height.
    if (zmin >= zmax) {
        pc_copy_assign(d, s);
        return d.size();
    }
    return run_filter(s, d, [&](size_t i) {
        double z = s.xyz[3 * i + 2];
        return zmin <= z && z <= zmax;
    });
}

// Reads the roles of the rings from their winding: those wound like the largest ring are outer,
// the others holes. A point is kept if it is in or on some outer ring and not in or on any hole,
// whichever outer ring that hole belongs to. No rings at all means no clipping, and the height
// limits are then not applied either.
int64_t pc_clip_by_polygons(const PointCloud& s, const std::vector<Ring>& rings, PointCloud& d, double zmin,
                            double zmax) {
    pc_clear(d);
    if (s.xyz.size() < 3) return 0;
    if (rings.empty()) {
        pc_copy_assign(d, s);
        return d.size();
    }
    std::vector<double> areas;
    double amax = 0;
    for (const auto& r : rings) {
        areas.push_back(2 * ring_signed_area(r));
        amax = std::max(amax, std::fabs(areas.back()));
    }
    int ref = -1;
    // "Within 1e-12 of the largest", compared inclusively: above about 0.01
    // square units A - 1e-12 rounds to A, and a strict test would then find
    // no reference ring at all and treat every ring as a hole.
    for (double a : areas)
        if (std::fabs(a) >= amax - 1e-12) {
            // Doubled areas of 200, -16 and 50 give ref 1: the first and third rings are outer,
            // the second a hole. Among rings of equal size the first decides.
            ref = a > 0 ? 1 : -1;
            break;
        }
    std::vector<RingIndex> outer, holes;
    for (size_t i = 0; i < rings.size(); ++i) {
        int o = areas[i] > 0 ? 1 : -1;
        (o == ref ? outer : holes).emplace_back(rings[i]);
    }
    return run_filter(s, d, [&](size_t i) {
        const double x = s.xyz[3 * i], y = s.xyz[3 * i + 1], z = s.xyz[3 * i + 2];
        // Written as a negated test so that a NaN height is rejected, even with the infinite
        // default limits. Unlike in pc_clip_by_elevation, reversed limits keep nothing.
        if (!(zmin <= z && z <= zmax)) return false;
        bool in = false;
        for (const auto& r : outer)
            if (r.contains_or_on(x, y)) {
                in = true;
                break;
            }
        if (!in) return false;
        for (const auto& r : holes)
            if (r.contains_or_on(x, y)) return false;
        return true;
    });
}

int64_t pc_clip_by_polygon_set(const PointCloud& s, const std::vector<PolygonWithHoles>& polygons, PointCloud& d,
                               double zmin, double zmax) {
    pc_clear(d);
    if (s.xyz.size() < 3) return 0;
    if (polygons.empty()) {
        pc_copy_assign(d, s);
        return d.size();
    }
    // The ring indexes are built once, ahead of the walk over the points, and the test only reads
    // them.
    struct Prepared {
        RingIndex outer;
        std::vector<RingIndex> holes;
    };
    std::vector<Prepared> prepared;
    prepared.reserve(polygons.size());
    for (const auto& p : polygons) {
        Prepared q{RingIndex(p.outer), {}};
        for (const auto& h : p.holes) q.holes.emplace_back(h);
        prepared.push_back(std::move(q));
    }
    // Inside a polygon: inside its exterior ring and in none of its own holes,
    // whatever way the rings wind. An island in another polygon's hole is in.
    return run_filter(s, d, [&](size_t i) {
        const double x = s.xyz[3 * i], y = s.xyz[3 * i + 1], z = s.xyz[3 * i + 2];
        if (!(zmin <= z && z <= zmax)) return false;
        for (const auto& p : prepared) {
            // Not being in this polygon settles nothing; a later one may still hold the point.
            if (!p.outer.contains_or_on(x, y)) continue;
            bool in_hole = false;
            for (const auto& h : p.holes)
                if (h.contains_or_on(x, y)) {
                    in_hole = true;
                    break;
                }
            if (!in_hole) return true;
        }
        return false;
    });
}

// Lists up to five classes, the most frequent first. The text always ends with a zero byte; a
// buffer under 64 bytes gets an empty string.
void pc_class_summary_text(const PointCloud& s, char* buf, size_t cap) {
    if (!buf || cap == 0) return;
    buf[0] = 0;
    if (cap < 64) return;
    std::string out;
    auto finish = [&] {
        // Cut at a character boundary so the text never ends inside a character.
        std::string t = utf8_truncate(out, cap - 1);
        std::memcpy(buf, t.data(), t.size());
        buf[t.size()] = 0;
    };
    if (s.classification.empty()) {
        out = "该点云没有分类字段";
        finish();
        return;
    }
    // One counter for every value a byte can take, so codes above 31 are counted separately rather
    // than folded into 31.
    int64_t cnt[256] = {0};
    for (uint8_t c : s.classification) ++cnt[c];
    int kinds = 0;
    for (int64_t v : cnt) kinds += v > 0;
    const int64_t n = s.size();
    out = pc_format("该点云类别分布（%d 类 / %lld 点）：", kinds, static_cast<long long>(n));
    bool used[256] = {false};
    int written = 0;
    while (out.size() < cap - 96 && written < 5) {
        int best = -1;
        // The strict comparison gives ties to the lower code, as codes are tried in ascending
        // order.
        for (int v = 0; v < 256; ++v)
            if (!used[v] && cnt[v] > 0 && (best < 0 || cnt[v] > cnt[best])) best = v;
        if (best < 0) break;
        used[best] = true;
        out += pc_format("%s%s %lld点(%.1f%%)", written ? "、" : "", pc_class_code_name(best).c_str(),
                         static_cast<long long>(cnt[best]), cnt[best] * 100.0 / static_cast<double>(n));
        ++written;
    }
    finish();
}

void pc_get_bounds(const PointCloud& c, double mn[3], double mx[3]) { pc_bounds_of(c, mn, mx); }

// Blends linearly between five stops spaced evenly from zmin to zmax. Heights outside the range
// take the colour of the nearer end.
void elevation_ramp_color(double z, double zmin, double zmax, uint8_t& r, uint8_t& g, uint8_t& b) {
    static const double stop[5][3] = {{0, 0, 255}, {0, 255, 255}, {0, 200, 0}, {255, 255, 0}, {255, 0, 0}};
    double u;
    int k;
    if (zmin < zmax) {
        double t = (z - zmin) / (zmax - zmin);
        // Negated so that NaN also becomes 0; converting NaN to int below would be undefined.
        if (!(t >= 0)) t = 0;
        if (t > 1) t = 1;
        u = 4 * t;
        // At zmax u is 4, and the cap keeps k + 1 inside the table: k = 3 with a fraction of 1
        // gives exactly the last stop. Midway, at z = 15 between 10 and 20, u is 2 and the third
        // stop results.
        k = std::min(static_cast<int>(u), 3);
    } else {
        // A range without extent can't be divided by, so every height takes the middle stop.
        u = 2;
        k = 2;
    }
    uint8_t out[3];
    for (int c = 0; c < 3; ++c)
        out[c] = static_cast<uint8_t>(static_cast<int>(stop[k][c] + (stop[k + 1][c] - stop[k][c]) * (u - k) + 0.5));
    r = out[0]; g = out[1]; b = out[2];
}

}  // namespace lq
