// The voxel of a point at one edge and the key it is known by: the steps that
// every count, solve and thinning takes for each point. All of it is inline:
// even one call per batch of points here cost the thinning a tenth of its
// time.
#pragma once
#include "core/platform/platform.h"
#include "pointcloud/point_cloud.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lq::voxel {

inline constexpr uint64_t K1 = 0xff51afd7ed558ccdULL, K2 = 0xc4ceb9fe1a85ec53ULL,
                          K3 = 0xd6e8feb86659fd93ULL, G = 0x9e3779b97f4a7c15ULL;

inline uint64_t mix(int64_t ix, int64_t iy, int64_t iz) {
    uint64_t u = (static_cast<uint64_t>(ix) * K1) ^ G;
    uint64_t h = u ^ (u >> 33);
    h *= K1; h ^= h >> 33; h *= K2;
    h = h ^ (h >> 33) ^ (static_cast<uint64_t>(iy) * K2);
    h ^= h >> 33; h *= K1; h ^= h >> 33; h *= K2;
    h = h ^ (h >> 33) ^ (static_cast<uint64_t>(iz) * K3);
    h ^= h >> 33; h *= K1; h ^= h >> 33; h *= K2;
    uint64_t key = h ^ (h >> 33);
    return h == 0 ? 1 : key;
}

// floor((v - o) / s) without a division for almost every point: the product
// with the reciprocal differs from the quotient by a few ulps at most, so
// their floors can differ only when the value lies that close to an integer;
// there the quotient decides.
struct CellOf {
    double o, s, inv;
    CellOf(double origin, double edge) : o(origin), s(edge), inv(1.0 / edge) {}
    int64_t operator()(double v) const {
        const double d = v - o;
        const double q = d * inv;
        if (q > -9.0e18 && q < 9.0e18) {
            // truncation and a correction instead of floor(), which is a
            // library call on the baseline instruction set
            int64_t i = static_cast<int64_t>(q);
            if (static_cast<double>(i) > q) --i;
            const double frac = q - static_cast<double>(i);
            const double tol = 1e-12 * (std::fabs(q) + 1);
            if (frac >= tol && 1.0 - frac >= tol) return i;
        }
        const double f = std::floor(d / s);
        if (!(f > -9.2e18)) return std::numeric_limits<int64_t>::min();
        if (f > 9.2e18) return std::numeric_limits<int64_t>::max();
        return static_cast<int64_t>(f);
    }
};

// Values on pages of their own, given back when they go: the buffers of a
// count come and go with every solve, and memory the allocator kept would
// still count against the large arrays that follow.
template <class T>
struct Pages {
    T* p = nullptr;
    size_t size = 0;
    Pages() = default;
    explicit Pages(size_t n) { take(n); }
    ~Pages() { take(0); }
    Pages(const Pages&) = delete;
    Pages& operator=(const Pages&) = delete;
    // n fresh values, which are zero (the old ones go)
    void take(size_t n) {
        free_pages(p, size * sizeof(T));
        p = nullptr;
        size = 0;
        if (n == 0) return;
        p = static_cast<T*>(alloc_pages(n * sizeof(T)));
        if (!p) throw std::bad_alloc();
        size = n;
    }
    // Room for at least n values; the old ones go when there was less.
    T* room(size_t n) {
        if (n > size) take(n);
        return p;
    }
    // Gives back the whole pages past the first n values.
    void keep_first(size_t n) {
        static_assert(4096 % sizeof(T) == 0);
        constexpr size_t page = 4096 / sizeof(T);
        if (n >= size) return;
        const size_t from = (n + page - 1) / page * page;
        if (from >= size) return;
        free_pages(p + from, (size - from) * sizeof(T));
        if (from == 0) p = nullptr;
        size = from;
    }
    T& operator[](size_t i) { return p[i]; }
    const T& operator[](size_t i) const { return p[i]; }
};

// Decides which voxels a walker need not hand on: neighbours in a file, and
// points of neighbouring scan lines, mostly share voxels. A voxel is skipped
// only when this walker handed it on before, for a point earlier in the file
// (a worker takes its chunks in file order), so no count and no kept point
// changes.
class RecentVoxels {
public:
    RecentVoxels() : recent_(kRecent) {}
    // Forgets every voxel, for a new count.
    void reset() {
        std::memset(recent_.p, 0, kRecent * sizeof(uint64_t));
        last_.have = false;
    }
    // The filter's state, taken into locals for a batch of points and given
    // back after it: the keys a batch writes could otherwise alias the last
    // voxel's indices, which would be read from memory again for every point.
    struct Local {
        int64_t px = 0, py = 0, pz = 0;
        bool have = false;
        uint64_t* table = nullptr;
        // False when the voxel was handed on lately; else its key.
        bool fresh(int64_t ix, int64_t iy, int64_t iz, uint64_t& key) {
            if (have && ix == px && iy == py && iz == pz) return false;
            px = ix; py = iy; pz = iz;
            have = true;
            key = mix(ix, iy, iz);
            uint64_t& slot = table[(key >> 7) & (kRecent - 1)];
            if (slot == key) return false;
            slot = key;
            return true;
        }
    };
    Local take() const {
        Local l = last_;
        l.table = recent_.p;
        return l;
    }
    void give_back(const Local& l) { last_ = l; }

private:
    static constexpr size_t kRecent = 1 << 14;
    Local last_;
    Pages<uint64_t> recent_;  // keys are never 0
};

// The voxel indices of points at one edge.
struct Cells {
    CellOf x, y, z;
    Cells(double ox, double oy, double oz, double s) : x(ox, s), y(oy, s), z(oz, s) {}

    // Points to a batch: the indices of items [first, first + count) (the
    // points themselves, or those the list names there), three a point.
    static constexpr size_t kBatch = 256;
    void of(const PointCloud& c, size_t first, size_t count, const uint32_t* list, int64_t* out) const {
        const double* xyz = c.xyz.data();
        size_t k = 0;
#if defined(__SSE2__)
        // Two points at a time on the vector unit, as (x0, y0), (z0, x1) and
        // (y1, z1): CellOf's own operations lane by lane, so every index is
        // the one CellOf gives; a pair with a lane too close to a cell edge
        // (or too far out) goes to CellOf.
        const __m128d oxy = _mm_set_pd(y.o, x.o), ozx = _mm_set_pd(x.o, z.o), oyz = _mm_set_pd(z.o, y.o);
        const __m128d inv = _mm_set1_pd(x.inv);
        for (; k + 1 < count; k += 2) {
            const double* p0 = xyz + 3 * (list ? list[first + k] : first + k);
            const double* p1 = xyz + 3 * (list ? list[first + k + 1] : first + k + 1);
            __m128i a, b, d;
            const int sure = lanes(_mm_loadu_pd(p0), oxy, inv, a) & lanes(_mm_loadh_pd(_mm_load_sd(p0 + 2), p1), ozx, inv, b) &
                             lanes(_mm_loadu_pd(p1 + 1), oyz, inv, d);
            int64_t* o = out + 3 * k;
            if (sure == 3) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o), a);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 2), b);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 4), d);
            } else {
                one(p0, o);
                one(p1, o + 3);
            }
        }
#endif
        for (; k < count; ++k) one(xyz + 3 * (list ? list[first + k] : first + k), out + 3 * k);
    }

private:
    void one(const double* p, int64_t* o) const {
        o[0] = x(p[0]);
        o[1] = y(p[1]);
        o[2] = z(p[2]);
    }
#if defined(__SSE2__)
    // floor((v - o) · inv) of both lanes into `cell`, as CellOf's fast path
    // takes it; the lanes it is sure of in the mask.
    static int lanes(__m128d v, __m128d o, __m128d inv, __m128i& cell) {
        // 1.5 · 2^52: adding it rounds any |q| < 2^51 to an integer, exactly
        const __m128d magic = _mm_set1_pd(6755399441055744.0), one = _mm_set1_pd(1.0);
        const __m128d q = _mm_mul_pd(_mm_sub_pd(v, o), inv);
        const __m128d near = _mm_sub_pd(_mm_add_pd(q, magic), magic);
        const __m128d fl = _mm_sub_pd(near, _mm_and_pd(_mm_cmpgt_pd(near, q), one));
        const __m128d frac = _mm_sub_pd(q, fl);
        const __m128d size = _mm_andnot_pd(_mm_set1_pd(-0.0), q);
        const __m128d tol = _mm_mul_pd(_mm_set1_pd(1e-12), _mm_add_pd(size, one));
        const __m128d sure = _mm_and_pd(_mm_and_pd(_mm_cmpge_pd(frac, tol), _mm_cmpge_pd(_mm_sub_pd(one, frac), tol)),
                                        _mm_cmplt_pd(size, _mm_set1_pd(1125899906842624.0)));  // 2^50
        cell = _mm_sub_epi64(_mm_castpd_si128(_mm_add_pd(fl, magic)), _mm_castpd_si128(magic));
        return _mm_movemask_pd(sure);
    }
#endif
};

// Calls emit(key, point) for the voxel of every point of [first, first +
// count) (or of the points the list names there) that `recent` lets through.
template <class Emit>
void walk_keys(const PointCloud& c, const Cells& at, RecentVoxels& recent, size_t first, size_t count,
               const uint32_t* list, Emit emit) {
    int64_t cell[3 * Cells::kBatch];
    for (size_t b = first; b < first + count; b += Cells::kBatch) {
        const size_t m = std::min(Cells::kBatch, first + count - b);
        at.of(c, b, m, list, cell);
        RecentVoxels::Local r = recent.take();
        for (size_t k = 0; k < m; ++k) {
            uint64_t key;
            if (r.fresh(cell[3 * k], cell[3 * k + 1], cell[3 * k + 2], key)) emit(key, list ? list[b + k] : b + k);
        }
        recent.give_back(r);
    }
}

}  // namespace lq::voxel
