#include "pointcloud/voxel_thin.h"

#include "core/platform/platform.h"
#include "core/task/worker_thread.h"
#include "pointcloud/las_reader.h"
#include "pointcloud/pc_classes.h"
#include "pointcloud/pc_parallel.h"

#include <algorithm>
#include <array>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <atomic>
#include <barrier>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>

namespace lq {

namespace {
constexpr uint64_t K1 = 0xff51afd7ed558ccdULL, K2 = 0xc4ceb9fe1a85ec53ULL,
                   K3 = 0xd6e8feb86659fd93ULL, G = 0x9e3779b97f4a7c15ULL;
std::atomic<bool> g_fault_workers{false};
std::atomic<size_t> g_round_keys{0};
std::atomic<size_t> g_set_budget{0};
std::atomic<int> g_bitmap_mode{0};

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

uint64_t slots_for(int64_t n) {
    uint64_t want = static_cast<uint64_t>(std::max<int64_t>(n, 0));
    want += want / 3;
    uint64_t s = 1024;
    int e = 10;
    while (s < want && e < 31) {
        s <<= 1;
        ++e;
    }
    return s;
}

}  // namespace

uint64_t hash_fmix64(uint64_t h) {
    h ^= h >> 33; h *= K1; h ^= h >> 33; h *= K2; h ^= h >> 33;
    return h;
}

uint64_t voxel_key(int64_t ix, int64_t iy, int64_t iz) { return mix(ix, iy, iz); }

void voxel_set_reserve(VoxelKeySet& s, int64_t n) {
    uint64_t slots = slots_for(n);
    s.slots.assign(slots, 0);
    s.mask = slots - 1;
    s.count = 0;
}

void voxel_set_rehash(VoxelKeySet& s) {
    std::vector<uint64_t> old;
    old.swap(s.slots);
    uint64_t n = old.empty() ? 1024 : old.size() * 2;
    s.slots.assign(n, 0);
    s.mask = n - 1;
    s.count = 0;
    for (uint64_t k : old)
        if (k) voxel_set_insert_key(s, k);
}

bool voxel_set_insert_key(VoxelKeySet& s, uint64_t key) {
    if (s.slots.empty()) voxel_set_reserve(s, 0);
    for (;;) {
        uint64_t i = key & s.mask;
        for (;;) {
            uint64_t v = s.slots[i];
            if (v == key) return false;
            if (v == 0) break;
            i = (i + 1) & s.mask;
        }
        if (10 * static_cast<uint64_t>(s.count) < 9 * s.slots.size()) {
            s.slots[i] = key;
            ++s.count;
            return true;
        }
        voxel_set_rehash(s);
    }
}

bool voxel_set_insert(VoxelKeySet& s, int64_t ix, int64_t iy, int64_t iz) {
    return voxel_set_insert_key(s, mix(ix, iy, iz));
}

void voxel_set_insert_all(VoxelKeySet& s, const std::vector<uint64_t>& other) {
    for (uint64_t k : other)
        if (k) voxel_set_insert_key(s, k);
}

namespace {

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

int64_t count_single(const PointCloud& c, double ox, double oy, double oz, double s, int64_t cap) {
    VoxelKeySet set;
    voxel_set_reserve(set, 0);
    RecentVoxels recent;
    const Cells at(ox, oy, oz, s);
    const size_t n = c.xyz.size() / 3;
    for (size_t first = 0; first < n && set.count <= cap; first += 65536)
        walk_keys(c, at, recent, first, std::min<size_t>(65536, n - first), nullptr,
                  [&](uint64_t k, size_t) { voxel_set_insert_key(set, k); });
    return set.count;
}

// Keys are split by their high bits into this many parts; a count inserts
// the keys of one part at a time into that part's set, which stays in the
// core's cache while they go in.
constexpr int kPartBits = 10;
constexpr size_t kParts = size_t{1} << kPartBits;
inline size_t part_of(uint64_t key) { return static_cast<size_t>(key >> (64 - kPartBits)); }

// The distinct keys of a count: one open-addressing set per part (keys are
// never 0), all in one block of pages. Before the first round the parts are
// given room for the keys they are likely to hold in the end and for all the
// keys the round brings them, so that a set seldom grows while keys go in;
// one that does moves to the spare room behind them (pages taken or given
// back while the workers run would stop every core of the process). No set
// is ever more than three quarters full. For thinning a set also keeps, for
// every key, the first point that has it.
class PartSets {
public:
    explicit PartSets(bool with_index = false) : parts_(kParts), with_index_(with_index) {}
    ~PartSets() { release(); }
    PartSets(const PartSets&) = delete;
    PartSets& operator=(const PartSets&) = delete;

    // Slots each part needs for a first round that brings incoming[p] keys
    // to part p, of which about `distinct` (a share) are new, in a pass
    // whose sets will hold about `expected` keys.
    static std::vector<size_t> rooms(const size_t* incoming, double distinct, size_t expected) {
        std::vector<size_t> room(kParts);
        // Keys fall into the parts at random: a part holds its share give or
        // take a few times the square root of it.
        const double share = static_cast<double>(expected) / kParts;
        const size_t most = static_cast<size_t>(share + 4 * std::sqrt(share)) + 64;
        for (size_t p = 0; p < kParts; ++p) {
            const size_t first = static_cast<size_t>(static_cast<double>(incoming[p]) * distinct * 1.05) + 64;
            const size_t need = std::max(std::min(first, incoming[p]), most);
            room[p] = need + need / 3 + 16;
        }
        return room;
    }
    // Bytes a slot takes.
    size_t slot_bytes() const { return sizeof(uint64_t) + (with_index_ ? sizeof(uint32_t) : 0); }
    // Lays parts [lo, hi) out empty with the given rooms; the others get
    // none and take no key. Called between the phases of a round or before
    // a pass, on one thread; settle(p) then readies each part.
    void plan(const std::vector<size_t>& room, size_t lo, size_t hi) {
        size_t total = 0;
        for (size_t p = lo; p < hi; ++p) total += room[p];
        free_own();
        const size_t spare = total / 4 + 4096;
        // laid out again in the same pages when they are enough, else in
        // fresh ones, which are zero
        const bool reuse = total + spare <= arena_keys_.size;
        if (!reuse) {
            arena_keys_.take(0);
            arena_index_.take(0);
            arena_keys_.take(total + spare);
            if (with_index_) arena_index_.take(total + spare);
        }
        spare_at_.store(total);
        spare_dirty_ = reuse;
        size_t at = 0;
        for (size_t p = 0; p < kParts; ++p) {
            Part& part = parts_[p];
            const bool in = p >= lo && p < hi;
            part.slots = arena_keys_.p + at;
            part.index = with_index_ ? arena_index_.p + at : nullptr;
            part.cap = in ? room[p] : 0;
            part.size = 0;
            part.dirty = in && reuse;
            at += part.cap;
        }
    }
    // Empties part p when its pages held an earlier count.
    void settle(size_t p) {
        Part& part = parts_[p];
        if (!part.dirty) return;
        std::memset(part.slots, 0, part.cap * sizeof(uint64_t));
        part.dirty = false;
    }
    // Inserts a run of keys into part p (with their point indices when the
    // sets keep them; keys that `exclude` holds are left out) and returns
    // how many were new. The part's fields are held in locals through the
    // run: stores into its slots could otherwise alias them, and reloading
    // them after every key cost more than the inserts themselves.
    size_t insert_run(size_t p, const uint64_t* keys, const uint32_t* index, size_t m, const PartSets* exclude) {
        Part& part = parts_[p];
        const Part none;
        const Part& ex = exclude ? exclude->parts_[p] : none;
        const uint64_t* const ex_slots = ex.slots;
        const size_t ex_cap = ex.cap, ex_size = ex.size;
        size_t added = 0;
        size_t q = 0;
        while (q < m) {
            // no set is more than three quarters full
            const size_t limit = part.cap * 3 / 4;
            if (part.size >= limit) {
                grow(part);
                continue;
            }
            uint64_t* const slots = part.slots;
            uint32_t* const at = with_index_ ? part.index : nullptr;
            const size_t cap = part.cap;
            size_t size = part.size;
            const size_t end = q + std::min(limit - size, m - q);
            for (; q < end; ++q) {
                const uint64_t key = keys[q];
                if (ex_size && probe(ex_slots, ex_cap, key)) continue;
                size_t i = slot_of(key, cap);
                for (;;) {
                    const uint64_t v = slots[i];
                    if (v == key) {
                        if (at && index[q] < at[i]) at[i] = index[q];
                        break;
                    }
                    if (v == 0) {
                        slots[i] = key;
                        if (at) at[i] = index[q];
                        ++size;
                        break;
                    }
                    i = i + 1 == cap ? 0 : i + 1;
                }
            }
            added += size - part.size;
            part.size = size;
        }
        return added;
    }
    bool contains(size_t p, uint64_t key) const {
        const Part& part = parts_[p];
        return part.size != 0 && probe(part.slots, part.cap, key);
    }
    // Sets the bit of the first point of every key of part p.
    void mark_first(size_t p, std::atomic<uint64_t>* bits) const {
        const Part& part = parts_[p];
        for (size_t i = 0; i < part.cap; ++i) {
            if (!part.slots[i]) continue;
            const uint32_t k = part.index[i];
            bits[k >> 6].fetch_or(uint64_t{1} << (k & 63), std::memory_order_relaxed);
        }
    }
    int64_t size() const {
        int64_t n = 0;
        for (const Part& p : parts_) n += static_cast<int64_t>(p.size);
        return n;
    }
    void release() {
        free_own();
        for (Part& p : parts_) p = Part{};
        arena_keys_.take(0);
        arena_index_.take(0);
    }

private:
    struct Part {
        uint64_t* slots = nullptr;
        uint32_t* index = nullptr;
        size_t cap = 0, size = 0;
        bool dirty = false, own = false;  // own: on pages of its own
    };
    // A slot from the key's low bits, over any number of slots.
    static size_t slot_of(uint64_t key, size_t cap) {
        return static_cast<size_t>(((key & 0xFFFFFFFFu) * static_cast<uint64_t>(cap)) >> 32);
    }
    static bool probe(const uint64_t* slots, size_t cap, uint64_t key) {
        size_t i = slot_of(key, cap);
        for (;;) {
            const uint64_t v = slots[i];
            if (v == key) return true;
            if (v == 0) return false;
            i = i + 1 == cap ? 0 : i + 1;
        }
    }
    void free_part(Part& p) const {
        if (!p.own) return;
        free_pages(p.slots, p.cap * sizeof(uint64_t));
        free_pages(p.index, p.cap * sizeof(uint32_t));
    }
    void free_own() {
        for (Part& p : parts_) {
            free_part(p);
            if (p.own) p = Part{};
        }
    }
    void grow(Part& part) {
        Part bigger;
        bigger.cap = std::max<size_t>(64, part.cap * 2);
        const size_t at = spare_at_.fetch_add(bigger.cap);
        if (at + bigger.cap <= arena_keys_.size) {
            bigger.slots = arena_keys_.p + at;
            bigger.index = with_index_ ? arena_index_.p + at : nullptr;
            if (spare_dirty_) std::memset(bigger.slots, 0, bigger.cap * sizeof(uint64_t));
        } else {
            bigger.own = true;
            bigger.slots = static_cast<uint64_t*>(alloc_pages(bigger.cap * sizeof(uint64_t)));
            if (bigger.slots && with_index_) bigger.index = static_cast<uint32_t*>(alloc_pages(bigger.cap * sizeof(uint32_t)));
            if (!bigger.slots || (with_index_ && !bigger.index)) {
                free_part(bigger);
                throw std::bad_alloc();
            }
        }
        for (size_t k = 0; k < part.cap; ++k) {
            const uint64_t key = part.slots[k];
            if (!key) continue;
            size_t i = slot_of(key, bigger.cap);
            while (bigger.slots[i]) i = i + 1 == bigger.cap ? 0 : i + 1;
            bigger.slots[i] = key;
            if (with_index_) bigger.index[i] = part.index[k];
            ++bigger.size;
        }
        free_part(part);
        part = bigger;
    }
    std::vector<Part> parts_;
    const bool with_index_;
    Pages<uint64_t> arena_keys_;
    Pages<uint32_t> arena_index_;
    std::atomic<size_t> spare_at_{0};
    bool spare_dirty_ = false;
};

// Points of a chunk; keys one round may hold (64 MB), and blocks (of 4 kB
// each).
constexpr size_t kChunk = size_t{1} << 16;
constexpr size_t kRoundKeys = size_t{1} << 23, kRoundBlocks = 1024;

// What one worker needs through a count.
struct WorkerScratch {
    Pages<uint64_t> keys;
    Pages<uint32_t> index, count, cursor;
    RecentVoxels recent;
};

// The buffers of a count, kept from one count to the next of a solve.
struct RoundBuffers {
    Pages<uint64_t> keys;
    Pages<uint32_t> index;
    std::vector<std::unique_ptr<WorkerScratch>> workers;
    // false when memory ran out
    bool ready(size_t budget, bool with_index, int t) {
        try {
            keys.room(budget);
            if (with_index) index.room(budget);
            while (workers.size() < static_cast<size_t>(t)) {
                auto w = std::make_unique<WorkerScratch>();
                w->keys.take(kChunk);
                w->count.take(kParts);
                w->cursor.take(kParts);
                workers.push_back(std::move(w));
            }
            for (int k = 0; k < t; ++k) {
                if (with_index) workers[k]->index.room(kChunk);
                workers[k]->recent.reset();
            }
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
    void release() {
        keys.take(0);
        index.take(0);
        workers.clear();
    }
};

// One threaded count. The items (all points, or the points a list names) are
// cut into chunks that the workers take in file order; a worker turns a
// chunk's points into keys, sorts them by part and places them as one block
// in the round's buffer. When the buffer is full, the workers take the parts
// one by one and insert the round's keys of a part, block by block, into
// that part's set. A count that passes its cap stops there; the rounds go on
// until every item is walked. Thinning keeps the smallest point index of
// every key, so the kept point of a voxel is its first point in the file
// whatever the order the blocks came in.
struct PassShared {
    size_t items = 0;
    int t = 1;
    int64_t cap = 0;
    PartSets* sets = nullptr;
    bool fresh_sets = true;                // the sets start empty
    const PartSets* exclude = nullptr;     // keys already counted elsewhere
    std::atomic<uint64_t>* kept = nullptr; // thinning: one bit per point
    bool indexed = false;                  // the sets keep every key's first point
    // Items a walker leaves to others, by chunk: chunk c writes its own at
    // loose[c * kChunk] on, and their number at loose_count[c].
    uint32_t* loose = nullptr;
    size_t* loose_count = nullptr;
    RoundBuffers* buffers = nullptr;
    size_t expected = 0;                   // keys the sets are likely to hold
    // Bytes the sets may take. A pass whose keys need more counts the parts
    // a range at a time, walking the items once for every range: the keys of
    // a cloud whose points each have a voxel of their own would otherwise
    // take a quarter of the cloud's memory again. Only for sets that are not
    // kept past the pass.
    size_t set_budget = std::numeric_limits<size_t>::max();
    size_t part_lo = 0, part_hi = kParts;  // the parts this walk counts
    std::vector<size_t> rooms;             // every part's room, from the first round

    struct Block {
        size_t at = 0;
        bool valid = false;
        uint32_t off[kParts + 1];
    };
    uint64_t* round_keys = nullptr;
    uint32_t* round_index = nullptr;
    size_t budget = 0, chunks = 0;
    Pages<Block> blocks;
    std::atomic<size_t> cursor{0}, used_blocks{0}, next_chunk{0}, next_part{0};
    std::atomic<int> carries{0};
    std::atomic<bool> full{false};
    std::atomic<int64_t> total{0};
    std::atomic<bool> failed{false}, over{false};
    // set between the phases, read after the barrier
    std::array<size_t, kParts> incoming{};
    size_t round_blocks = 0;
    bool first_round = true, last_round = false, stop = false;
};

// The end of the range of parts from `lo` whose rooms fit in the pass's
// budget (one part at least).
size_t parts_within(const PassShared& s, size_t lo) {
    const size_t per = s.sets->slot_bytes();
    size_t bytes = 0, p = lo;
    while (p < kParts && (p == lo || bytes + s.rooms[p] * per <= s.set_budget)) bytes += s.rooms[p++] * per;
    return p;
}

// Keys of the first round and how many of them are distinct, in a few parts
// (keys spread evenly over the parts), after the first half of its blocks
// and after all of them.
struct RoundSample {
    double keys_half = 0, distinct_half = 0, keys = 0, distinct = 0;
    bool ok = false;
};

RoundSample sample_round(const PassShared& s) {
    constexpr size_t kSampled = 4, kStep = kParts / kSampled;
    RoundSample r;
    size_t keys = 0;
    for (size_t k = 0; k < s.round_blocks; ++k)
        if (s.blocks[k].valid)
            for (size_t q = 0; q < kSampled; ++q) keys += s.blocks[k].off[q * kStep + 1] - s.blocks[k].off[q * kStep];
    if (keys < 1024) return r;
    try {
        size_t slots = 1;
        while (slots < 2 * keys) slots <<= 1;
        std::vector<uint64_t> seen(slots, 0);
        size_t walked = 0, distinct = 0, blocks = 0, valid = 0;
        for (size_t k = 0; k < s.round_blocks; ++k) valid += s.blocks[k].valid;
        for (size_t k = 0; k < s.round_blocks; ++k) {
            const PassShared::Block& b = s.blocks[k];
            if (!b.valid) continue;
            for (size_t q = 0; q < kSampled; ++q) {
                const size_t p = q * kStep;
                for (uint32_t i = b.off[p]; i < b.off[p + 1]; ++i) {
                    const uint64_t key = s.round_keys[b.at + i];
                    size_t at = static_cast<size_t>(key) & (slots - 1);
                    while (seen[at] != 0 && seen[at] != key) at = (at + 1) & (slots - 1);
                    if (seen[at] == 0) {
                        seen[at] = key;
                        ++distinct;
                    }
                    ++walked;
                }
            }
            if (++blocks == valid / 2) {
                r.keys_half = static_cast<double>(walked);
                r.distinct_half = static_cast<double>(distinct);
            }
        }
        r.keys = static_cast<double>(walked);
        r.distinct = static_cast<double>(distinct);
        r.ok = r.keys_half > 0 && r.distinct_half > 0;
    } catch (const std::bad_alloc&) {
    }
    return r;
}

// Distinct keys of a whole pass from its first round, which brought a share
// `walked` of the items. Voxels seen again only near where they were first
// seen (a survey walked strip by strip) keep coming at the rate of the
// round; voxels seen again anywhere (points in no order) come ever more
// slowly, as d(k) = v (1 - e^(-a k)) of the k keys walked: the two halves
// of the round tell a and v apart.
double expected_distinct(const RoundSample& r, double walked) {
    const double keys_total = r.keys / walked;
    const double linear = r.distinct / walked;
    const double x = r.distinct / r.distinct_half - 1;  // e^(-a k_half) for halves of equal keys
    double whole = linear;
    if (x > 0 && x < 0.999 && std::fabs(r.keys - 2 * r.keys_half) < 0.1 * r.keys) {
        const double a = -std::log(x) / r.keys_half;
        whole = r.distinct_half / (1 - x) * -std::expm1(-a * keys_total);
    }
    // a tenth more: a set that has to grow costs more than the room
    return std::clamp(whole * 1.1, r.distinct, keys_total);
}

// Lays the sets out after the first round: room for what every part is
// likely to hold in the end, and for the keys the round brings it. When
// that is more than the pass may take, this walk counts the first parts
// that fit.
void plan_first_round(PassShared& s) {
    s.incoming.fill(0);
    size_t keys = 0;
    for (size_t k = 0; k < s.round_blocks; ++k) {
        const PassShared::Block& b = s.blocks[k];
        if (!b.valid) continue;
        keys += b.off[kParts];
        for (size_t p = 0; p < kParts; ++p) s.incoming[p] += b.off[p + 1] - b.off[p];
    }
    const RoundSample r = sample_round(s);
    const double distinct = r.ok ? r.distinct / r.keys : 1.0;
    // A count needs no more than its cap.
    size_t expected = s.expected;
    if (!s.last_round) {
        const size_t walked = std::min(s.next_chunk.load(), s.chunks) - static_cast<size_t>(s.carries.load());
        const double share = static_cast<double>(walked) / static_cast<double>(s.chunks);
        double whole = walked == 0 ? 0.0
                       : r.ok      ? expected_distinct(r, share) / r.keys * static_cast<double>(keys)
                                   : static_cast<double>(keys) / share;
        whole = std::min({whole, static_cast<double>(s.items), static_cast<double>(s.cap) * 1.125});
        expected = std::max(expected, static_cast<size_t>(whole));
    }
    try {
        s.rooms = PartSets::rooms(s.incoming.data(), distinct, expected);
        s.part_lo = 0;
        s.part_hi = parts_within(s, 0);
        s.sets->plan(s.rooms, s.part_lo, s.part_hi);
    } catch (...) {
        s.failed.store(true);
    }
}

// Runs between the phases of every round, on one thread.
struct AfterPhase {
    PassShared* sh;
    bool* merging;  // true while the workers insert
    void operator()() noexcept {
        PassShared& s = *sh;
        if (!*merging) {
            s.round_blocks = std::min(s.used_blocks.load(), s.blocks.size);
            s.last_round = s.next_chunk.load() >= s.chunks && s.carries.load() == 0;
            if (s.first_round && s.fresh_sets) plan_first_round(s);
            s.next_part.store(0);
            *merging = true;
            return;
        }
        *merging = false;
        for (size_t k = 0; k < s.round_blocks; ++k) s.blocks[k].valid = false;
        s.cursor.store(0);
        s.used_blocks.store(0);
        s.full.store(false);
        s.first_round = false;
        s.stop = s.failed.load() || s.over.load() || s.last_round;
    }
};

// The body of one worker. `walk(first, count, keys, index, loose, left)`
// writes the keys of items [first, first + count) (with their point indices
// when `index` is set, and the `left` items it leaves to others into
// `loose`) and returns how many keys it wrote.
template <class Walker, class Barrier>
void pass_worker(PassShared& sh, Barrier& bar, Walker& w, WorkerScratch& scratch) {
    Pages<uint64_t>& keys = scratch.keys;
    Pages<uint32_t>& index = scratch.index;
    Pages<uint32_t>& count = scratch.count;
    Pages<uint32_t>& cursor = scratch.cursor;
    bool carry = false;  // a walked chunk that did not fit in the last round
    size_t m = 0;
    while (!sh.stop) {
        for (;;) {
            if (!carry) {
                if (sh.full.load(std::memory_order_relaxed)) break;
                const size_t c = sh.next_chunk.fetch_add(1);
                if (c >= sh.chunks) break;
                const size_t first = c * kChunk;
                size_t left = 0;
                m = w(first, std::min(kChunk, sh.items - first), keys.p, sh.indexed ? index.p : nullptr,
                      sh.loose ? sh.loose + first : nullptr, left);
                if (sh.loose_count) sh.loose_count[c] = left;
                // keys of parts another walk counts go nowhere
                if (sh.part_lo > 0 || sh.part_hi < kParts) {
                    size_t kept = 0;
                    for (size_t q = 0; q < m; ++q) {
                        const size_t p = part_of(keys[q]);
                        if (p < sh.part_lo || p >= sh.part_hi) continue;
                        if (sh.indexed) index[kept] = index[q];
                        keys[kept++] = keys[q];
                    }
                    m = kept;
                }
                std::fill(count.p, count.p + kParts, 0u);
                for (size_t q = 0; q < m; ++q) ++count[part_of(keys[q])];
            }
            const size_t at = sh.cursor.fetch_add(m), blk = sh.used_blocks.fetch_add(1);
            if (at + m > sh.budget || blk >= sh.blocks.size) {
                sh.full.store(true);
                if (!carry) sh.carries.fetch_add(1);
                carry = true;
                break;
            }
            if (carry) sh.carries.fetch_sub(1);
            carry = false;
            PassShared::Block& b = sh.blocks[blk];
            b.at = at;
            uint32_t o = 0;
            for (size_t p = 0; p < kParts; ++p) {
                b.off[p] = cursor[p] = o;
                o += count[p];
            }
            b.off[kParts] = o;
            uint64_t* to = sh.round_keys + at;
            if (sh.indexed) {
                uint32_t* to_index = sh.round_index + at;
                for (size_t q = 0; q < m; ++q) {
                    const uint32_t i = cursor[part_of(keys[q])]++;
                    to[i] = keys[q];
                    to_index[i] = index[q];
                }
            } else {
                for (size_t q = 0; q < m; ++q) to[cursor[part_of(keys[q])]++] = keys[q];
            }
            b.valid = true;
        }
        bar.arrive_and_wait();
        for (;;) {
            if (sh.over.load(std::memory_order_relaxed) || sh.failed.load(std::memory_order_relaxed)) break;
            const size_t p = sh.part_lo + sh.next_part.fetch_add(1);
            if (p >= sh.part_hi) break;
            PartSets& sets = *sh.sets;
            sets.settle(p);
            int64_t added = 0;
            for (size_t blk = 0; blk < sh.round_blocks; ++blk) {
                const PassShared::Block& b = sh.blocks[blk];
                // the keys of a part lie in short runs all over the round:
                // ask for those of a later block while this one goes in
                if (blk + 4 < sh.round_blocks && sh.blocks[blk + 4].valid) {
                    const PassShared::Block& ahead = sh.blocks[blk + 4];
                    __builtin_prefetch(sh.round_keys + ahead.at + ahead.off[p]);
                    __builtin_prefetch(sh.round_keys + ahead.at + ahead.off[p] + 8);
                }
                if (!b.valid) continue;
                const uint32_t* from_index = sh.indexed ? sh.round_index + b.at + b.off[p] : nullptr;
                added += static_cast<int64_t>(
                    sets.insert_run(p, sh.round_keys + b.at + b.off[p], from_index, b.off[p + 1] - b.off[p], sh.exclude));
                // The count only grows: once past the cap it stays there.
                // Told now and then, so that a count far above its cap
                // stops before its sets grow.
                if (added >= 4096) {
                    if (sh.total.fetch_add(added) + added > sh.cap) sh.over.store(true);
                    added = 0;
                    if (sh.over.load(std::memory_order_relaxed)) break;
                }
            }
            if (sh.kept && sh.last_round) sets.mark_first(p, sh.kept);
            if (sh.total.fetch_add(added) + added > sh.cap) sh.over.store(true);
        }
        bar.arrive_and_wait();
    }
}

template <class Walker, class Barrier>
struct PassArg {
    PassShared* sh;
    Barrier* bar;
    const std::function<Walker(RecentVoxels&)>* make;
    WorkerScratch* scratch;
    int k;
};

template <class Walker, class Barrier>
uint32_t pass_entry(void* arg) {
    auto& a = *static_cast<PassArg<Walker, Barrier>*>(arg);
    try {
        if (g_fault_workers.load() && a.k == 0) throw std::runtime_error("injected worker fault");
        Walker w = (*a.make)(a.scratch->recent);
        pass_worker(*a.sh, *a.bar, w, *a.scratch);
    } catch (...) {
        // Leave the rounds so that the other workers are not kept waiting,
        // then let the guard report the fault.
        a.sh->failed.store(true);
        a.bar->arrive_and_drop();
        throw;
    }
    return 0;
}

// One walk over the items, on t guarded workers (on this thread when t is
// 1). False when a worker could not start or faulted, or memory ran out.
template <class Walker>
bool walk_once(PassShared& sh, const std::function<Walker(RecentVoxels&)>& make, RoundBuffers& buf) {
    const int t = sh.t;
    bool merging = false;
    using Bar = std::barrier<AfterPhase>;
    Bar bar(t, AfterPhase{&sh, &merging});
    if (t == 1) {
        try {
            Walker w = make(buf.workers[0]->recent);
            pass_worker(sh, bar, w, *buf.workers[0]);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return !sh.failed.load();
    }
    std::vector<PassArg<Walker, Bar>> args(t);
    std::vector<WorkerThread*> threads;
    for (int k = 0; k < t; ++k) {
        args[k] = {&sh, &bar, &make, buf.workers[k].get(), k};
        WorkerThread* w = start_worker_thread(pass_entry<Walker, Bar>, &args[k], nullptr);
        if (!w) {
            // Stand in for the workers that never started, so the others
            // are not kept waiting at the rounds' barriers.
            sh.failed.store(true);
            for (int m = k; m < t; ++m) bar.arrive_and_drop();
            break;
        }
        threads.push_back(w);
    }
    for (WorkerThread* w : threads) close_worker_thread(w);
    return !sh.failed.load();
}

// Runs a pass on t guarded workers (on this thread when t is 1). False when
// a worker could not start or faulted, or memory ran out: the count is then
// unknown.
template <class Walker>
bool run_pass(PassShared& sh, const std::function<Walker(RecentVoxels&)>& make) {
    const int t = sh.t;
    if (sh.items == 0) return true;
    sh.chunks = (sh.items + kChunk - 1) / kChunk;
    // room for every worker's chunk at worst, so that a round always fits
    // what was left over from the last one
    // A round takes the same bytes whether its keys come with their points
    // or not.
    sh.indexed = sh.indexed || sh.kept != nullptr;
    const size_t round_keys = g_round_keys.load() ? g_round_keys.load() : sh.indexed ? kRoundKeys * 2 / 3 : kRoundKeys;
    sh.budget = std::min(sh.items, std::max(round_keys, static_cast<size_t>(t) * kChunk));
    RoundBuffers own;
    RoundBuffers& buf = sh.buffers ? *sh.buffers : own;
    if (!buf.ready(sh.budget, sh.indexed, t)) return false;
    try {
        sh.blocks.take(std::min(sh.chunks + static_cast<size_t>(t), kRoundBlocks));
    } catch (const std::bad_alloc&) {
        return false;
    }
    sh.round_keys = buf.keys.p;
    sh.round_index = sh.indexed ? buf.index.p : nullptr;
    for (;;) {
        if (!walk_once(sh, make, buf)) return false;
        if (sh.over.load() || sh.part_hi >= kParts) return true;
        // The next range of parts, in a walk of its own.
        sh.part_lo = sh.part_hi;
        sh.part_hi = parts_within(sh, sh.part_lo);
        try {
            sh.sets->plan(sh.rooms, sh.part_lo, sh.part_hi);
        } catch (const std::bad_alloc&) {
            return false;
        }
        sh.next_chunk.store(0);
        sh.carries.store(0);
        sh.first_round = sh.last_round = sh.stop = false;
        for (int k = 0; k < t; ++k) buf.workers[k]->recent.reset();
    }
}

// What the sets of one walk over a cloud may take: a sixth of the cloud's
// own arrays (32 MiB at least).
size_t set_budget_for(const PointCloud& c) {
    if (const size_t forced = g_set_budget.load()) return forced;
    return std::max<size_t>(size_t{32} << 20, pc_array_bytes(c) / 6);
}

// The keys of the points at one edge.
struct EdgeKeys {
    const PointCloud* c;
    Cells at;
    const uint32_t* list;
    RecentVoxels& recent;
    size_t operator()(size_t first, size_t count, uint64_t* keys, uint32_t* index, uint32_t*, size_t&) {
        size_t m = 0;
        if (index) {
            walk_keys(*c, at, recent, first, count, list, [&](uint64_t key, size_t i) {
                keys[m] = key;
                index[m++] = static_cast<uint32_t>(i);
            });
        } else {
            walk_keys(*c, at, recent, first, count, list, [&](uint64_t key, size_t) { keys[m++] = key; });
        }
        return m;
    }
};

// Counting on a bitmap: one bit a voxel of the cloud's box, where the box
// holds few enough voxels at the edge (a survey's height is small beside
// its extent, and near the solved edge the box holds some tens of voxels
// per occupied one). A point costs the cell it falls in and one bit, where
// the sets cost a key written, moved and inserted; points in no order (a
// uniformly random cloud) meet their voxels in a bitmap that stays in the
// core's cache. Each voxel is counted once, as the sets count its key once.
struct BitmapScratch {
    Pages<uint64_t> words;  // one bitmap, or one a worker
    bool dirty = false;     // holds the bits of an earlier count
};

struct BitmapCount {
    const PointCloud* c = nullptr;
    const Cells* at = nullptr;
    int64_t lo[3] = {0, 0, 0};
    uint64_t nx = 0, nxy = 0, nz = 0, words = 0;  // of one bitmap
    bool shared = false;                  // one bitmap for every worker, set atomically
    uint64_t* bits = nullptr;
    size_t chunks = 0;
    int64_t cap = 0;
    std::atomic<size_t> next_chunk{0};
    std::atomic<int64_t> total{0};
    std::atomic<bool> over{false}, failed{false};
};

struct BitmapArg {
    BitmapCount* bc;
    int k;
};

// The bit of every point of one worker's chunks; false when a point lies
// outside the box (bounds that do not hold the cloud).
bool bitmap_walk(BitmapCount& bc, int k) {
    const PointCloud& c = *bc.c;
    const size_t n = c.xyz.size() / 3;
    uint64_t* own = bc.shared ? bc.bits : bc.bits + static_cast<size_t>(k) * bc.words;
    auto* atomic_bits = reinterpret_cast<std::atomic<uint64_t>*>(bc.bits);
    int64_t cell[3 * Cells::kBatch];
    uint64_t last = ~uint64_t{0};
    int64_t mine = 0;
    const uint64_t span[3] = {bc.nx, bc.nxy / bc.nx, bc.nz};
    for (;;) {
        if (bc.over.load(std::memory_order_relaxed) || bc.failed.load(std::memory_order_relaxed)) return true;
        const size_t chunk = bc.next_chunk.fetch_add(1);
        if (chunk >= bc.chunks) break;
        const size_t first = chunk * kChunk, end = std::min(n, first + kChunk);
        for (size_t b = first; b < end; b += Cells::kBatch) {
            const size_t m = std::min(Cells::kBatch, end - b);
            bc.at->of(c, b, m, nullptr, cell);
            for (size_t q = 0; q < m; ++q) {
                const uint64_t ux = static_cast<uint64_t>(cell[3 * q] - bc.lo[0]);
                const uint64_t uy = static_cast<uint64_t>(cell[3 * q + 1] - bc.lo[1]);
                const uint64_t uz = static_cast<uint64_t>(cell[3 * q + 2] - bc.lo[2]);
                if (ux >= span[0] || uy >= span[1] || uz >= span[2]) return false;
                const uint64_t at = uz * bc.nxy + uy * bc.nx + ux;
                if (at == last) continue;
                last = at;
                const uint64_t bit = uint64_t{1} << (at & 63);
                if (!bc.shared) {
                    uint64_t& w = own[at >> 6];
                    mine += (w & bit) == 0;
                    w |= bit;
                } else if ((atomic_bits[at >> 6].load(std::memory_order_relaxed) & bit) == 0 &&
                           (atomic_bits[at >> 6].fetch_or(bit, std::memory_order_relaxed) & bit) == 0) {
                    ++mine;
                }
            }
        }
        // a shared bitmap tells the count as it goes, so that a count far
        // above its cap stops
        if (bc.shared && mine) {
            if (bc.total.fetch_add(mine) + mine > bc.cap) bc.over.store(true);
            mine = 0;
        }
    }
    if (bc.shared && mine && bc.total.fetch_add(mine) + mine > bc.cap) bc.over.store(true);
    return true;
}

uint32_t bitmap_entry(void* arg) {
    BitmapArg& a = *static_cast<BitmapArg*>(arg);
    try {
        if (g_fault_workers.load() && a.k == 0) throw std::runtime_error("injected worker fault");
        if (!bitmap_walk(*a.bc, a.k)) a.bc->failed.store(true);
    } catch (...) {
        a.bc->failed.store(true);
        throw;
    }
    return 0;
}

// The count on a bitmap, exact up to the cap; false when the box holds too
// many voxels for the memory the cloud allows, or a worker failed.
bool count_bitmap(const PointCloud& c, double ox, double oy, double oz, double s, int64_t cap, int t,
                  BitmapScratch& scratch, int64_t& total) {
    double mn[3], mx[3];
    pc_bounds_of(c, mn, mx);
    const Cells at(ox, oy, oz, s);
    const CellOf* axis[3] = {&at.x, &at.y, &at.z};
    BitmapCount bc;
    double cells = 1;
    uint64_t n[3];
    for (int k = 0; k < 3; ++k) {
        const int64_t a = (*axis[k])(mn[k]), b = (*axis[k])(mx[k]);
        const double span = static_cast<double>(b) - static_cast<double>(a) + 1;
        if (!(span >= 1 && span < 1e12)) return false;
        bc.lo[k] = a;
        n[k] = static_cast<uint64_t>(span);
        cells *= span;
    }
    // a bitmap a worker while they are small, else one set atomically
    const double budget = static_cast<double>(set_budget_for(c));
    const double bytes = std::ceil(cells / 64) * 8;
    t = std::max(1, t);
    const int mode = g_bitmap_mode.load();
    if (mode == 1 || !(bytes <= budget)) return false;
    // A bitmap a worker while it stays in the worker's own cache; one shared
    // bitmap otherwise, which also tells a count far above its cap early.
    bc.shared = mode == 3 || (mode == 0 && t > 1 && (bytes > double(size_t{1} << 20) || bytes * t > budget));
    bc.c = &c;
    bc.at = &at;
    bc.nx = n[0];
    bc.nxy = n[0] * n[1];
    bc.nz = n[2];
    bc.words = static_cast<uint64_t>(bytes / 8);
    bc.cap = cap;
    const size_t words = static_cast<size_t>(bc.words) * (bc.shared ? 1 : static_cast<size_t>(t));
    try {
        if (scratch.words.size < words) {
            scratch.words.take(words);
        } else if (scratch.dirty) {
            std::memset(scratch.words.p, 0, words * sizeof(uint64_t));
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    scratch.dirty = true;
    bc.bits = scratch.words.p;
    bc.chunks = (c.xyz.size() / 3 + kChunk - 1) / kChunk;
    if (t == 1) {
        if (g_fault_workers.load()) return false;
        if (!bitmap_walk(bc, 0)) return false;
    } else {
        std::vector<BitmapArg> args(t);
        std::vector<WorkerThread*> threads;
        for (int k = 0; k < t; ++k) {
            args[k] = {&bc, k};
            WorkerThread* w = start_worker_thread(bitmap_entry, &args[k], nullptr);
            if (!w) {
                bc.failed.store(true);
                break;
            }
            threads.push_back(w);
        }
        for (WorkerThread* w : threads) close_worker_thread(w);
        if (bc.failed.load() || static_cast<int>(threads.size()) < t) return false;
    }
    if (bc.shared) {
        total = bc.total.load();
        return true;
    }
    // the workers' bitmaps together
    int64_t sum = 0;
    for (size_t w = 0; w < bc.words; ++w) {
        uint64_t v = 0;
        for (int k = 0; k < t; ++k) v |= bc.bits[static_cast<size_t>(k) * bc.words + w];
        sum += __builtin_popcountll(v);
    }
    total = sum;
    return true;
}

// The number of distinct voxels at an edge, exact up to the cap; false when
// the workers failed.
bool count_threaded(const PointCloud& c, double ox, double oy, double oz, double s, int64_t cap, int t,
                    PartSets& sets, RoundBuffers* buffers, int64_t& total) {
    PassShared sh;
    sh.items = c.xyz.size() / 3;
    sh.t = t;
    sh.cap = cap;
    sh.sets = &sets;
    sh.set_budget = set_budget_for(c);
    sh.buffers = buffers;
    const std::function<EdgeKeys(RecentVoxels&)> make = [&](RecentVoxels& r) {
        return EdgeKeys{&c, Cells(ox, oy, oz, s), nullptr, r};
    };
    if (!run_pass(sh, make)) return false;
    total = sh.total.load();
    return true;
}

}  // namespace

void set_voxel_worker_fault_for_tests(bool fault) { g_fault_workers.store(fault); }
void set_voxel_round_keys_for_tests(size_t keys) { g_round_keys.store(keys); }
void set_voxel_set_budget_for_tests(size_t bytes) { g_set_budget.store(bytes); }
void set_voxel_bitmap_for_tests(int mode) { g_bitmap_mode.store(mode); }

int64_t pc_count_voxels_capped(const PointCloud& c, double ox, double oy, double oz, double s,
                               int64_t cap) {
    const int64_t n = c.size();
    if (n == 0) return 0;
    if (!(s > 0)) return n;
    const int32_t t = pc_worker_count(n);
    int64_t total = 0;
    {
        BitmapScratch bitmap;
        if (count_bitmap(c, ox, oy, oz, s, cap, t, bitmap, total)) return total > cap ? std::max(total, cap + 1) : total;
    }
    if (t <= 1) return count_single(c, ox, oy, oz, s, cap);
    PartSets sets;
    // A worker that could not start or that faulted leaves its share
    // uncounted: count on this thread instead, which gives the same number.
    if (!count_threaded(c, ox, oy, oz, s, cap, t, sets, nullptr, total)) return count_single(c, ox, oy, oz, s, cap);
    return total > cap ? std::max(total, cap + 1) : total;
}

int64_t pc_count_voxels(const PointCloud& c, double ox, double oy, double oz, double s) {
    return pc_count_voxels_capped(c, ox, oy, oz, s, std::numeric_limits<int64_t>::max() - 1);
}

namespace {

// Counts already made by one solve, by edge: the estimate's last edge and the
// edges of the doubling come round again in the bisection, and a count is
// the same number however often it is asked. The sets and buffers of one
// count serve the next, so that their pages are taken once per solve.
struct CountMemo {
    const PointCloud& c;
    double ox, oy, oz;
    struct Seen {
        double edge;
        int64_t count;  // exact when `exact`, else only known to be above `cap`
        int64_t cap;
        bool exact;
    };
    std::vector<Seen> seen;
    std::unique_ptr<PartSets> sets;
    RoundBuffers buffers;
    BitmapScratch bitmap;

    CountMemo(const PointCloud& cloud, double x, double y, double z) : c(cloud), ox(x), oy(y), oz(z) {}
    int64_t count(double e, int64_t cap) {
        for (const auto& v : seen) {
            if (v.edge != e) continue;
            if (v.exact) return v.count;
            if (v.cap >= cap) return v.cap + 1;
        }
        int64_t cnt = counted(e, cap);
        seen.push_back({e, cnt, cap, cnt <= cap});
        return cnt;
    }
    void release() {
        sets.reset();
        buffers.release();
        bitmap.words.take(0);
        bitmap.dirty = false;
    }

private:
    int64_t counted(double e, int64_t cap) {
        const int64_t n = c.size();
        if (n == 0) return 0;
        if (!(e > 0)) return n;
        const int32_t t = pc_worker_count(n);
        int64_t total = 0;
        if (count_bitmap(c, ox, oy, oz, e, cap, t, bitmap, total)) return total > cap ? std::max(total, cap + 1) : total;
        if (t <= 1) return count_single(c, ox, oy, oz, e, cap);
        if (!sets) sets = std::make_unique<PartSets>();
        if (!count_threaded(c, ox, oy, oz, e, cap, t, *sets, &buffers, total)) {
            release();
            return count_single(c, ox, oy, oz, e, cap);
        }
        return total > cap ? std::max(total, cap + 1) : total;
    }
};

// The keys at lo of the items whose voxel is the same at lo and at hi; the
// others go to the loose list.
struct FixedKeys {
    const PointCloud* c;
    Cells lo, hi;
    const uint32_t* list;
    RecentVoxels& recent;
    size_t operator()(size_t first, size_t count, uint64_t* keys, uint32_t* index, uint32_t* loose, size_t& left) {
        // The items it leaves are written over the ones it read (never
        // ahead of them), so a list narrows in place.
        size_t m = 0;
        int64_t a[3 * Cells::kBatch], b[3 * Cells::kBatch];
        for (size_t s = first; s < first + count; s += Cells::kBatch) {
            const size_t n = std::min(Cells::kBatch, first + count - s);
            lo.of(*c, s, n, list, a);
            hi.of(*c, s, n, list, b);
            RecentVoxels::Local r = recent.take();
            for (size_t k = 0; k < n; ++k) {
                const size_t i = list ? list[s + k] : s + k;
                const int64_t* u = a + 3 * k;
                const int64_t* v = b + 3 * k;
                if (u[0] != v[0] || u[1] != v[1] || u[2] != v[2]) {
                    loose[left++] = static_cast<uint32_t>(i);
                    continue;
                }
                uint64_t key;
                if (r.fresh(u[0], u[1], u[2], key)) {
                    if (index) index[m] = static_cast<uint32_t>(i);
                    keys[m++] = key;
                }
            }
            recent.give_back(r);
        }
        return m;
    }
};

// Counts for edges inside a narrow interval [lo, hi]. A point whose voxel
// indices are the same at lo and at hi has that voxel at every edge between
// (the cell of a coordinate only moves one way as the edge grows); such
// "fixed" points are counted once, and each count walks only the others.
// The counts are those of a full walk: a voxel is counted once whether its
// points are fixed or not. Every step answers false when its workers failed;
// the solver then counts in full.
// What the solver asks of its counts over a narrow interval.
class Narrowing {
public:
    virtual ~Narrowing() = default;
    virtual bool build(double lo, double hi) = 0;
    virtual bool narrow(double lo, double hi) = 0;
    virtual bool above(double e, int64_t cap, bool& over) = 0;
    virtual bool thin(double e, std::vector<std::atomic<uint64_t>>& kept) = 0;
};

class NarrowCounter : public Narrowing {
public:
    // `expected`: about the counts to come, which the fixed voxels approach.
    // `first_points`: the fixed set keeps every voxel's first point, for a
    // thinning at an edge of the interval.
    NarrowCounter(const PointCloud& c, double ox, double oy, double oz, int64_t expected, bool first_points = false)
        : c_(c), o_{ox, oy, oz}, t_(std::max(1, pc_worker_count(c.size()))),
          expected_(static_cast<size_t>(std::max<int64_t>(expected, 0))), first_points_(first_points),
          fixed_(first_points) {}

    // The share of points expected not to be fixed over [lo, hi].
    static double loose_share(const PointCloud& c, double ox, double oy, double oz, double lo, double hi) {
        double mn[3], mx[3];
        pc_bounds_of(c, mn, mx);
        const double o[3] = {ox, oy, oz};
        double share = 0;
        for (int a = 0; a < 3; ++a) {
            const double d = std::max(std::fabs(mx[a] - o[a]), std::fabs(mn[a] - o[a]));
            share += 0.5 * d * (1 / lo - 1 / hi);
        }
        return share;
    }

    bool build(double lo, double hi) override { return classify(lo, hi, false); }
    // Narrows the interval: points that became fixed join the fixed set.
    bool narrow(double lo, double hi) override { return classify(lo, hi, true); }

    // Whether the count at an edge of the interval passes the cap: the fixed
    // voxels, and those of the other points that no fixed point is in.
    bool above(double e, int64_t cap, bool& over) override {
        const int64_t fixed = fixed_.size();
        if (fixed > cap) {
            over = true;
            return true;
        }
        PassShared sh;
        prepare(sh, loose_size_);
        sh.cap = cap - fixed;
        sh.sets = &extra_;
        sh.set_budget = set_budget_for(c_);
        sh.exclude = &fixed_;
        const uint32_t* list = loose_.p;
        const std::function<EdgeKeys(RecentVoxels&)> make = [&](RecentVoxels& r) {
            return EdgeKeys{&c_, Cells(o_[0], o_[1], o_[2], e), list, r};
        };
        if (!run_pass(sh, make)) return false;
        over = sh.total.load() > sh.cap;
        return true;
    }

    // The thinning at an edge of the interval, into one bit per point: a
    // fixed voxel keeps its first point, the other points' voxels theirs,
    // whichever comes first in the file. False when the workers failed (or
    // the fixed set keeps no points): the caller thins in full.
    bool thin(double e, std::vector<std::atomic<uint64_t>>& kept) override {
        if (!first_points_) return false;
        PassShared sh;
        prepare(sh, loose_size_);
        sh.cap = std::numeric_limits<int64_t>::max();
        sh.sets = &fixed_;
        sh.fresh_sets = false;
        sh.kept = kept.data();
        const uint32_t* list = loose_.p;
        const std::function<EdgeKeys(RecentVoxels&)> make = [&](RecentVoxels& r) {
            return EdgeKeys{&c_, Cells(o_[0], o_[1], o_[2], e), list, r};
        };
        if (loose_size_ > 0) return run_pass(sh, make);
        // nothing loose: the fixed voxels alone
        for (size_t p = 0; p < kParts; ++p) fixed_.mark_first(p, kept.data());
        return true;
    }

private:
    void prepare(PassShared& sh, size_t items) {
        sh.items = items;
        sh.t = items > 200000 ? t_ : 1;
        sh.buffers = &buffers_;
    }
    bool classify(double lo, double hi, bool again) {
        PassShared sh;
        const size_t items = again ? loose_size_ : c_.xyz.size() / 3;
        prepare(sh, items);
        sh.cap = std::numeric_limits<int64_t>::max();
        sh.sets = &fixed_;
        sh.fresh_sets = !again;
        sh.indexed = first_points_;
        sh.expected = expected_ + expected_ / 16;
        try {
            // every point may be loose at first; only the pages written count
            if (!again) loose_.take(items);
            counts_.room((items + kChunk - 1) / kChunk);
        } catch (const std::bad_alloc&) {
            return false;
        }
        sh.loose = loose_.p;
        sh.loose_count = counts_.p;
        const uint32_t* list = again ? loose_.p : nullptr;
        const std::function<FixedKeys(RecentVoxels&)> make = [&](RecentVoxels& r) {
            return FixedKeys{&c_, Cells(o_[0], o_[1], o_[2], lo), Cells(o_[0], o_[1], o_[2], hi), list, r};
        };
        if (!run_pass(sh, make)) return false;
        // the chunks' loose items, one after the other
        size_t at = 0;
        for (size_t c = 0; c * kChunk < items; ++c) {
            std::memmove(loose_.p + at, loose_.p + c * kChunk, counts_[c] * sizeof(uint32_t));
            at += counts_[c];
        }
        loose_size_ = at;
        loose_.keep_first(at);
        return true;
    }

    const PointCloud& c_;
    const double o_[3];
    const int t_;
    const size_t expected_;
    const bool first_points_;
    PartSets fixed_, extra_;
    RoundBuffers buffers_;
    // the solver narrows only clouds of fewer than 2^32 points
    Pages<uint32_t> loose_;
    size_t loose_size_ = 0;
    Pages<size_t> counts_;
};

// The narrow counts and the thinning on an array of the box's voxels, where
// the box over the interval holds few enough of them (points in no order
// over a modest box): each voxel keeps the first fixed point in it, so a
// count is the fixed voxels and those of the other points that no fixed
// point is in, and the thinning needs no keys at all. The counts and kept
// points are those of NarrowCounter.
class DenseNarrow : public Narrowing {
public:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;

    // Null when the box over [lo, hi] holds too many voxels for the memory
    // the cloud allows.
    static std::unique_ptr<DenseNarrow> make(const PointCloud& c, double ox, double oy, double oz, double lo,
                                             double hi) {
        if (c.size() == 0 || c.size() >= int64_t{kNone} || g_bitmap_mode.load() == 1) return nullptr;
        auto d = std::unique_ptr<DenseNarrow>(new DenseNarrow(c, ox, oy, oz));
        double mn[3], mx[3];
        pc_bounds_of(c, mn, mx);
        const Cells a(ox, oy, oz, lo), b(ox, oy, oz, hi);
        const CellOf* at_lo[3] = {&a.x, &a.y, &a.z};
        const CellOf* at_hi[3] = {&b.x, &b.y, &b.z};
        double cells = 1;
        for (int k = 0; k < 3; ++k) {
            // a coordinate's cell moves one way as the edge grows: the box
            // at the two ends holds it at every edge between
            const int64_t first = std::min((*at_lo[k])(mn[k]), (*at_hi[k])(mn[k]));
            const int64_t last = std::max((*at_lo[k])(mx[k]), (*at_hi[k])(mx[k]));
            const double span = static_cast<double>(last) - static_cast<double>(first) + 1;
            if (!(span >= 1 && span < 1e9)) return nullptr;
            d->lo_[k] = first;
            d->n_[k] = static_cast<uint64_t>(span);
            cells *= span;
        }
        if (!(cells * (sizeof(uint32_t) + 0.125) <= static_cast<double>(set_budget_for(c)))) return nullptr;
        d->cells_ = static_cast<size_t>(cells);
        try {
            d->first_.take(d->cells_);
            d->seen_.take((d->cells_ + 63) / 64);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        std::memset(d->first_.p, 0xFF, d->cells_ * sizeof(uint32_t));
        return d;
    }

    bool build(double lo, double hi) override { return classify(lo, hi, false); }
    bool narrow(double lo, double hi) override { return classify(lo, hi, true); }

    bool above(double e, int64_t cap, bool& over) override {
        const int64_t fixed = fixed_.load();
        if (fixed > cap) {
            over = true;
            return true;
        }
        std::memset(seen_.p, 0, seen_.size * sizeof(uint64_t));
        std::atomic<int64_t> extra{0};
        std::atomic<bool> past{false};
        const Cells at(o_[0], o_[1], o_[2], e);
        const bool ok = walk_loose([&](size_t first, size_t count) {
            int64_t cell[3 * Cells::kBatch];
            int64_t mine = 0;
            auto* seen = reinterpret_cast<std::atomic<uint64_t>*>(seen_.p);
            for (size_t b = first; b < first + count && !past.load(std::memory_order_relaxed); b += Cells::kBatch) {
                const size_t m = std::min(Cells::kBatch, first + count - b);
                at.of(c_, b, m, loose_.p, cell);
                for (size_t q = 0; q < m; ++q) {
                    uint64_t v;
                    if (!index_of(cell + 3 * q, v)) return false;
                    if (first_[v] != kNone) continue;  // a fixed point's voxel
                    const uint64_t bit = uint64_t{1} << (v & 63);
                    if ((seen[v >> 6].load(std::memory_order_relaxed) & bit) == 0 &&
                        (seen[v >> 6].fetch_or(bit, std::memory_order_relaxed) & bit) == 0)
                        ++mine;
                }
                if (extra.fetch_add(mine) + mine > cap - fixed) past.store(true);
                mine = 0;
            }
            return true;
        });
        if (!ok) return false;
        over = fixed + extra.load() > cap;
        return true;
    }

    // The thinning at an edge of the interval, into one bit per point.
    bool thin(double e, std::vector<std::atomic<uint64_t>>& kept) override {
        const Cells at(o_[0], o_[1], o_[2], e);
        const bool ok = walk_loose([&](size_t first, size_t count) {
            int64_t cell[3 * Cells::kBatch];
            for (size_t b = first; b < first + count; b += Cells::kBatch) {
                const size_t m = std::min(Cells::kBatch, first + count - b);
                at.of(c_, b, m, loose_.p, cell);
                for (size_t q = 0; q < m; ++q) {
                    uint64_t v;
                    if (!index_of(cell + 3 * q, v)) return false;
                    keep_first(v, loose_.p[b + q]);
                }
            }
            return true;
        });
        if (!ok) return false;
        const int t = threads();
        auto mark = [&](int k, size_t, size_t) {
            for (size_t v = cells_ * k / t; v < cells_ * (k + 1) / t; ++v) {
                const uint32_t i = first_[v];
                if (i != kNone) kept[i >> 6].fetch_or(uint64_t{1} << (i & 63), std::memory_order_relaxed);
            }
        };
        if (t < 2 || !pc_parallel_ranges(static_cast<size_t>(t), t, mark))
            for (int k = 0; k < t; ++k) mark(k, 0, 0);
        return true;
    }

private:
    DenseNarrow(const PointCloud& c, double ox, double oy, double oz) : c_(c), o_{ox, oy, oz} {}

    int threads() const { return std::max(1, pc_worker_count(c_.size())); }

    // The voxel's place in the array; false outside the box.
    bool index_of(const int64_t* cell, uint64_t& v) const {
        const uint64_t ux = static_cast<uint64_t>(cell[0] - lo_[0]), uy = static_cast<uint64_t>(cell[1] - lo_[1]),
                       uz = static_cast<uint64_t>(cell[2] - lo_[2]);
        if (ux >= n_[0] || uy >= n_[1] || uz >= n_[2]) return false;
        v = (uz * n_[1] + uy) * n_[0] + ux;
        return true;
    }

    // The voxel keeps the smaller of its point and this one; true when it had none.
    bool keep_first(uint64_t v, uint32_t i) {
        std::atomic_ref<uint32_t> slot(first_.p[v]);
        uint32_t old = slot.load(std::memory_order_relaxed);
        while (i < old && !slot.compare_exchange_weak(old, i, std::memory_order_relaxed)) {
        }
        return old == kNone;
    }

    // body(first, count) over chunks of the loose list on the workers (each
    // chunk taken once); false when a worker failed or a body did.
    template <class Body>
    bool walk_loose(Body body) {
        return walk_chunks(loose_size_, [&](size_t, size_t first, size_t count) { return body(first, count); });
    }
    template <class Body>
    bool walk_chunks(size_t items, Body body) {
        const size_t chunks = (items + kChunk - 1) / kChunk;
        std::atomic<size_t> next{0};
        std::atomic<bool> failed{false};
        auto work = [&](int, size_t, size_t) {
            for (size_t ch; !failed.load(std::memory_order_relaxed) && (ch = next.fetch_add(1)) < chunks;)
                if (!body(ch, ch * kChunk, std::min(kChunk, items - ch * kChunk))) failed.store(true);
        };
        const int t = items > 200000 ? threads() : 1;
        if (t < 2) {
            work(0, 0, 0);
        } else if (!pc_parallel_ranges(static_cast<size_t>(t), t, work)) {
            return false;
        }
        return !failed.load();
    }

    // Points whose voxel is the same at lo and at hi keep it at every edge
    // between: they go into the array; the others stay on the loose list.
    bool classify(double lo, double hi, bool again) {
        const size_t items = again ? loose_size_ : c_.xyz.size() / 3;
        try {
            // every point may be loose at first; only the pages written count
            if (!again) loose_.take(items);
            counts_.room((items + kChunk - 1) / kChunk);
        } catch (const std::bad_alloc&) {
            return false;
        }
        const uint32_t* list = again ? loose_.p : nullptr;
        const Cells a(o_[0], o_[1], o_[2], lo), b(o_[0], o_[1], o_[2], hi);
        std::atomic<int64_t> added{0};
        const bool ok = walk_chunks(items, [&](size_t chunk, size_t first, size_t count) {
            int64_t u[3 * Cells::kBatch], w[3 * Cells::kBatch];
            size_t left = 0;
            int64_t mine = 0;
            uint32_t* out = loose_.p + chunk * kChunk;
            for (size_t s = first; s < first + count; s += Cells::kBatch) {
                const size_t m = std::min(Cells::kBatch, first + count - s);
                a.of(c_, s, m, list, u);
                b.of(c_, s, m, list, w);
                for (size_t q = 0; q < m; ++q) {
                    const uint32_t i = list ? list[s + q] : static_cast<uint32_t>(s + q);
                    const int64_t* p = u + 3 * q;
                    const int64_t* r = w + 3 * q;
                    if (p[0] != r[0] || p[1] != r[1] || p[2] != r[2]) {
                        out[left++] = i;  // never ahead of what was read
                        continue;
                    }
                    uint64_t v;
                    if (!index_of(p, v)) return false;
                    mine += keep_first(v, i);
                }
            }
            counts_[chunk] = left;
            added.fetch_add(mine);
            return true;
        });
        if (!ok) return false;
        fixed_.fetch_add(added.load());
        size_t at = 0;
        for (size_t ch = 0; ch * kChunk < items; ++ch) {
            std::memmove(loose_.p + at, loose_.p + ch * kChunk, counts_[ch] * sizeof(uint32_t));
            at += counts_[ch];
        }
        loose_size_ = at;
        loose_.keep_first(at);
        return true;
    }

    const PointCloud& c_;
    const double o_[3];
    int64_t lo_[3] = {0, 0, 0};
    uint64_t n_[3] = {0, 0, 0};
    size_t cells_ = 0;
    Pages<uint32_t> first_;  // the first fixed point of every voxel, kNone for none
    Pages<uint64_t> seen_;   // the voxels of the loose points in a count
    std::atomic<int64_t> fixed_{0};
    Pages<uint32_t> loose_;
    size_t loose_size_ = 0;
    Pages<size_t> counts_;
};

double estimate_with(CountMemo& m, const PointCloud& c, int64_t n) {
    if (n < 1) return 0;
    double w = 100, d = 100;
    if (c.bounds_valid) {
        w = c.max_x - c.min_x;
        d = c.max_y - c.min_y;
    }
    double s = std::sqrt(std::max(1e-6, d) * std::max(1e-6, w) / static_cast<double>(n));
    if (!(s > 0)) s = 1;
    // Above 16·n the correction is clamped at 4 anyway, so the count may stop there.
    const int64_t cap = n > std::numeric_limits<int64_t>::max() / 17 ? std::numeric_limits<int64_t>::max() - 1 : 16 * n;
    for (int pass = 0; pass < 3; ++pass) {
        int64_t cnt = m.count(s, cap);
        if (cnt > 0 && n - n / 3 <= cnt && cnt <= n + n / 5) break;
        if (cnt == 0) s *= 0.5;
        else s *= std::clamp(std::sqrt(static_cast<double>(cnt) / static_cast<double>(n)), 0.25, 4.0);
    }
    return s;
}

}  // namespace

double pc_estimate_voxel_size(const PointCloud& c, double ox, double oy, double oz, int64_t n) {
    CountMemo m(c, ox, oy, oz);
    return estimate_with(m, c, n);
}

namespace {

// The solve; with `narrow` given, the narrow counter of its last steps is
// handed out (null when it had none), its fixed set keeping every voxel's
// first point for a thinning at the edge found.
bool solve(const PointCloud& c, double ox, double oy, double oz, int64_t target, double& edge,
           std::unique_ptr<Narrowing>* keep) {
    const int64_t n = c.size();
    if (n == 0 || target <= 0) return false;
    if (target >= n) {
        edge = 0;
        return true;
    }
    CountMemo m(c, ox, oy, oz);
    double s = estimate_with(m, c, target);
    if (!(s > 0)) s = 1;
    auto above = [&](double e) { return m.count(e, target) > target; };
    for (int i = 0; i < 200 && above(s); ++i) s *= 2;
    if (above(s)) return false;
    double lo = 0, hi = s;
    // Once the interval is narrow, most points keep their voxel over all of
    // it, and each count walks only the rest.
    std::unique_ptr<Narrowing> narrow;
    for (int i = 0; i < 24; ++i) {
        double mid = (lo + hi) / 2;
        if (!narrow && lo > 0 && n <= 0xFFFFFFFFll && NarrowCounter::loose_share(c, ox, oy, oz, lo, hi) < 0.4) {
            m.release();
            narrow = DenseNarrow::make(c, ox, oy, oz, lo, hi);
            if (!narrow) narrow = std::make_unique<NarrowCounter>(c, ox, oy, oz, target, keep != nullptr);
            if (!narrow->build(lo, hi)) narrow.reset();
        } else if (narrow && !narrow->narrow(lo, hi)) {
            narrow.reset();
        }
        bool over = false;
        if (!narrow || !narrow->above(mid, target, over)) {
            narrow.reset();
            over = above(mid);
        }
        if (over) lo = mid;
        else hi = mid;
    }
    edge = hi;
    // The edge lies in the interval the fixed set was last narrowed to.
    if (keep) *keep = std::move(narrow);
    return true;
}

}  // namespace

bool pc_solve_voxel_size(const PointCloud& c, double ox, double oy, double oz, int64_t target,
                         double& edge) {
    return solve(c, ox, oy, oz, target, edge, nullptr);
}

int64_t pc_thin_to_target(const PointCloud& c, double ox, double oy, double oz, int64_t target, double& edge,
                          PointCloud& d) {
    pc_clear(d);
    std::unique_ptr<Narrowing> narrow;
    if (!solve(c, ox, oy, oz, target, edge, &narrow)) return -1;
    if (narrow && edge > 0) {
        const size_t n = c.xyz.size() / 3;
        std::vector<std::atomic<uint64_t>> kept((n + 63) / 64);
        const bool ok = narrow->thin(edge, kept);
        narrow.reset();  // its sets go before the result arrives
        if (ok) {
            std::vector<uint64_t> bits(kept.size());
            for (size_t w = 0; w < kept.size(); ++w) bits[w] = kept[w].load(std::memory_order_relaxed);
            std::vector<std::atomic<uint64_t>>().swap(kept);
            return pc_take_marked(c, bits, d);
        }
    }
    narrow.reset();
    return pc_voxel_thin(c, ox, oy, oz, edge, d);
}

int64_t pc_voxel_thin(const PointCloud& s, double ox, double oy, double oz, double edge,
                      PointCloud& d) {
    pc_clear(d);
    const size_t n = s.xyz.size() / 3;
    if (n == 0) return 0;
    if (!(edge > 0)) {
        pc_copy_assign(d, s);
        pc_compute_bounds(d);
        return d.size();
    }
    pc_copy_metadata(s, d);
    const Cells at(ox, oy, oz, edge);
    if (n > 0xFFFFFFFFull) {
        VoxelKeySet set;
        voxel_set_reserve(set, 0);
        pc_reserve_like(s, n, d);
        RecentVoxels recent;
        walk_keys(s, at, recent, 0, n, nullptr, [&](uint64_t k, size_t i) {
            if (voxel_set_insert_key(set, k)) pc_append_point(s, i, d);
        });
        pc_compute_bounds(d);
        return d.size();
    }
    const int32_t t = pc_worker_count(static_cast<int64_t>(n));
    if (t >= 2) {
        std::vector<std::atomic<uint64_t>> kept((n + 63) / 64);
        bool ok;
        {
            // the sets go before the result arrives
            PartSets sets(true);
            PassShared sh;
            sh.items = n;
            sh.t = t;
            sh.cap = std::numeric_limits<int64_t>::max();
            sh.sets = &sets;
            sh.set_budget = set_budget_for(s);
            sh.kept = kept.data();
            const std::function<EdgeKeys(RecentVoxels&)> make = [&](RecentVoxels& r) {
                return EdgeKeys{&s, at, nullptr, r};
            };
            ok = run_pass(sh, make);
        }
        if (ok) {
            std::vector<uint64_t> bits(kept.size());
            for (size_t w = 0; w < kept.size(); ++w) bits[w] = kept[w].load(std::memory_order_relaxed);
            std::vector<std::atomic<uint64_t>>().swap(kept);
            return pc_take_marked(s, bits, d);
        }
        // a worker failed: thin on this thread below
    }
    // Keep the kept indices first: the result is then reserved at its real
    // size instead of the size of the whole source.
    VoxelKeySet set;
    voxel_set_reserve(set, 0);
    std::vector<uint32_t> kept;
    RecentVoxels recent;
    walk_keys(s, at, recent, 0, n, nullptr, [&](uint64_t k, size_t i) {
        if (voxel_set_insert_key(set, k)) kept.push_back(static_cast<uint32_t>(i));
    });
    VoxelKeySet().slots.swap(set.slots);
    pc_reserve_like(s, kept.size(), d);
    for (uint32_t i : kept) pc_append_point(s, i, d);
    pc_compute_bounds(d);
    return d.size();
}

namespace {


// Extra bytes of the same kind: as many a point, and described alike.
bool same_extra_bytes(const PointCloud& a, const PointCloud& b) {
    if (!pc_has_extra_bytes(a) || !pc_has_extra_bytes(b) || a.header.extra_bytes != b.header.extra_bytes) return false;
    const auto& x = a.header.extra_records;
    const auto& y = b.header.extra_records;
    return x.size() == y.size() && (x.empty() || x[0].data == y[0].data);
}

// Which arrays a merge of a and b carries, in the order of pc_for_each_array:
// the coordinates always, an attribute only when both clouds have it, extra
// bytes only when they are of the same kind. The low bytes of 16-bit colour
// go with the colour when either cloud has them: the other's 8-bit values
// are then scaled up once (see colour_low_of).
std::vector<bool> carried_arrays(const PointCloud& a, const PointCloud& b) {
    std::vector<bool> keep;
    const bool colour = !a.rgb.empty() && !b.rgb.empty();
    pc_for_each_array_pair(a, b, [&](const auto& x, const auto& y, int) {
        const void* at = &x;
        const bool extra = at == static_cast<const void*>(&a.extra);
        if (at == static_cast<const void*>(&a.rgb_low))
            keep.push_back(colour && (!x.empty() || !y.empty()));
        else
            keep.push_back(keep.empty() || (!x.empty() && !y.empty() && (!extra || same_extra_bytes(a, b))));
    });
    return keep;
}

// The low bytes a cloud's colour takes in a merge that keeps 16-bit colour:
// its own, or for 8-bit values (a LAS of 8-bit colour, a text or PLY file)
// the values themselves, which makes them the 16-bit v · 257.
const PcArray<uint8_t>& colour_low_of(const PointCloud& c) { return c.rgb_low.empty() ? c.rgb : c.rgb_low; }

bool same_records(const std::vector<LasVlr>& x, const std::vector<LasVlr>& y) {
    if (x.size() != y.size()) return false;
    for (size_t k = 0; k < x.size(); ++k)
        if (x[k].user_id != y[k].user_id || x[k].record_id != y[k].record_id || x[k].data != y[k].data) return false;
    return true;
}

// The header a merge leaves.
// - A file of the formats of LAS 1.4 makes the result one of them, so that
//   classes above 31, returns above 7, the scanner channel and the overlap
//   bit of its points stay; its header is the one kept.
// - Files of one survey (LAS both, in the same coordinate system) keep that
//   header, with the finer scale of the two on each axis: no file's
//   coordinates are rounded to the other's grid.
// - Other merges keep no system; their scale is the writer's.
// - Colour keeps the values the files store when both are of 8-bit depth
//   (a text or PLY file's colour is 8-bit); 16-bit colour beside them keeps
//   the low bytes instead (see carried_arrays).
// Extra bytes stay described when they were kept.
LasHeaderInfo merged_header(const PointCloud& a, const PointCloud& b, const std::vector<bool>& keep) {
    const LasHeaderInfo &ha = a.header, &hb = b.header;
    const bool las_a = ha.version_major > 0, las_b = hb.version_major > 0;
    const bool new_a = las_a && ha.point_format >= 6, new_b = las_b && hb.point_format >= 6;
    LasHeaderInfo h;
    if (las_a && las_b && same_records(ha.crs_records, hb.crs_records)) {
        const bool b_first = new_b && !new_a;
        h = b_first ? hb : ha;
        const LasHeaderInfo& other = b_first ? ha : hb;
        double* scale[3] = {&h.scale_x, &h.scale_y, &h.scale_z};
        double* offset[3] = {&h.offset_x, &h.offset_y, &h.offset_z};
        const double os[3] = {other.scale_x, other.scale_y, other.scale_z};
        const double oo[3] = {other.offset_x, other.offset_y, other.offset_z};
        for (int k = 0; k < 3; ++k)
            if (os[k] > 0 && os[k] < *scale[k]) {
                *scale[k] = os[k];
                *offset[k] = oo[k];
            }
    } else if (new_a || new_b) {
        // no system in common, but the format that holds the newer points
        h.version_major = 0;
        h.point_format = new_a ? ha.point_format : hb.point_format;
    }
    h.extra_bytes = keep.back() ? ha.extra_bytes : 0;
    h.extra_records = keep.back() ? ha.extra_records : std::vector<LasVlr>{};
    // the records neither file keeps, each named once
    h.other_records = ha.other_records;
    for (const auto& n : hb.other_records)
        if (std::find(h.other_records.begin(), h.other_records.end(), n) == h.other_records.end())
            h.other_records.push_back(n);
    const bool eight_a = a.rgb_low.empty() && (ha.colour_8bit || !las_a);
    const bool eight_b = b.rgb_low.empty() && (hb.colour_8bit || !las_b);
    h.colour_8bit = eight_a && eight_b && (ha.colour_8bit || hb.colour_8bit);
    return h;
}

}  // namespace

bool pc_merge(const PointCloud& a, const PointCloud& b, PointCloud& d, bool* hc, bool* hi,
              bool* hk) {
    pc_clear(d);
    if (a.xyz.empty() && b.xyz.empty()) return false;
    if (hc) *hc = !a.rgb.empty() && !b.rgb.empty();
    if (hi) *hi = !a.intensity.empty() && !b.intensity.empty();
    if (hk) *hk = !a.classification.empty() && !b.classification.empty();
    const std::vector<bool> keep = carried_arrays(a, b);
    d.header = merged_header(a, b, keep);
    const size_t n = a.xyz.size() / 3 + b.xyz.size() / 3;
    size_t k = 0;
    pc_for_each_array_pair(a, d, [&](const auto& from, auto& to, int per) {
        if (!keep[k++]) return;
        to.reserve(per * n);
        if constexpr (std::is_same_v<std::decay_t<decltype(from)>, PcArray<uint8_t>>)
            if (&from == &a.rgb_low) {
                to.assign(colour_low_of(a).begin(), colour_low_of(a).end());
                return;
            }
        to.insert(to.end(), from.begin(), from.end());
    });
    k = 0;
    pc_for_each_array_pair(b, d, [&](const auto& from, auto& to, int) {
        if (!keep[k++]) return;
        if constexpr (std::is_same_v<std::decay_t<decltype(from)>, PcArray<uint8_t>>)
            if (&from == &b.rgb_low) {
                to.insert(to.end(), colour_low_of(b).begin(), colour_low_of(b).end());
                return;
            }
        to.insert(to.end(), from.begin(), from.end());
    });
    pc_compute_bounds(d);
    return true;
}

bool pc_merge_into(PointCloud& a, const PointCloud& b) {
    if (a.xyz.empty() && b.xyz.empty()) {
        pc_clear(a);
        return false;
    }
    const std::vector<bool> keep = carried_arrays(a, b);
    const LasHeaderInfo h = merged_header(a, b, keep);
    // 8-bit colour beside 16-bit colour: its values become its low bytes
    if (!a.rgb.empty() && !b.rgb.empty() && a.rgb_low.empty() && !b.rgb_low.empty()) a.rgb_low = a.rgb;
    size_t k = 0;
    pc_for_each_array_pair(a, b, [&](auto& to, const auto& from, int) {
        if (!keep[k++]) {
            std::remove_reference_t<decltype(to)>().swap(to);
            return;
        }
        if constexpr (std::is_same_v<std::decay_t<decltype(from)>, PcArray<uint8_t>>)
            if (&from == &b.rgb_low) {
                const PcArray<uint8_t>& low = colour_low_of(b);
                to.reserve(to.size() + low.size());
                to.insert(to.end(), low.begin(), low.end());
                return;
            }
        to.reserve(to.size() + from.size());
        to.insert(to.end(), from.begin(), from.end());
    });
    // like a fresh destination of pc_merge: no source or type
    a.source_path.clear();
    a.source_type = 0;
    a.header = h;
    pc_compute_bounds(a);
    return true;
}

}  // namespace lq
