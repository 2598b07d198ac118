#include "pointcloud/voxel_thin.h"

#include "core/platform/platform.h"
#include "core/task/worker_thread.h"
#include "pointcloud/las_reader.h"
#include "pointcloud/pc_classes.h"
#include "pointcloud/pc_parallel.h"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>

namespace lq {

namespace {
constexpr uint64_t K1 = 0xff51afd7ed558ccdULL, K2 = 0xc4ceb9fe1a85ec53ULL,
                   K3 = 0xd6e8feb86659fd93ULL, G = 0x9e3779b97f4a7c15ULL;
std::atomic<bool> g_fault_workers{false};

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

// Walks points [first, first + count) and calls emit(key, index) for every
// point whose voxel key was not emitted recently: neighbours in a file, and
// points of neighbouring scan lines, mostly share voxels. A key is skipped
// only when it was emitted before, so no count and no kept point changes.
template <class Emit>
bool walk_keys(const PointCloud& c, size_t first, size_t count, double ox, double oy, double oz,
               double s, Emit emit) {
    const CellOf cx(ox, s), cy(oy, s), cz(oz, s);
    const double* p = c.xyz.data() + 3 * first;
    int64_t px = 0, py = 0, pz = 0;
    bool have = false;
    constexpr size_t kRecent = 1 << 14;
    std::vector<uint64_t> recent(kRecent, 0);
    // Voxels seen lately, by a cheap hash of their indices: most points of a
    // scan revisit a voxel of the previous lines, and the full mix costs more
    // than the lookup.
    constexpr size_t kCells = 1 << 12;
    struct Cell {
        int64_t x, y, z;
        bool used;
    };
    std::vector<Cell> cells(kCells, Cell{0, 0, 0, false});
    for (size_t i = 0; i < count; ++i, p += 3) {
        const int64_t ix = cx(p[0]), iy = cy(p[1]), iz = cz(p[2]);
        if (have && ix == px && iy == py && iz == pz) continue;
        px = ix; py = iy; pz = iz;
        have = true;
        const uint32_t ch = (static_cast<uint32_t>(ix) * 0x9E3779B1u) ^ (static_cast<uint32_t>(iy) * 0x85EBCA77u) ^
                            (static_cast<uint32_t>(iz) * 0xC2B2AE3Du);
        Cell& cell = cells[(ch >> 20) & (kCells - 1)];
        if (cell.used && cell.x == ix && cell.y == iy && cell.z == iz) continue;
        cell = Cell{ix, iy, iz, true};
        const uint64_t key = mix(ix, iy, iz);
        uint64_t& slot = recent[(key >> 7) & (kRecent - 1)];
        if (slot == key) continue;
        slot = key;
        if (!emit(key, first + i)) return false;
    }
    return true;
}

int64_t count_single(const PointCloud& c, double ox, double oy, double oz, double s, int64_t cap) {
    VoxelKeySet set;
    voxel_set_reserve(set, 0);
    walk_keys(c, 0, c.xyz.size() / 3, ox, oy, oz, s, [&](uint64_t k, size_t) {
        return !(voxel_set_insert_key(set, k) && set.count > cap);
    });
    return set.count;
}

// A fixed number of values on pages of their own, given back when it goes.
template <class T>
class PageBuffer {
public:
    explicit PageBuffer(size_t n) : n_(n), p_(static_cast<T*>(alloc_pages(n * sizeof(T)))) {
        if (!p_ && n) throw std::bad_alloc();
    }
    ~PageBuffer() { free_pages(p_, n_ * sizeof(T)); }
    PageBuffer(PageBuffer&& o) noexcept : n_(o.n_), p_(o.p_) {
        o.p_ = nullptr;
        o.n_ = 0;
    }
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;
    PageBuffer& operator=(PageBuffer&&) = delete;
    T* data() { return p_; }
    const T* data() const { return p_; }

private:
    size_t n_;
    T* p_;
};

// A set of voxel keys with open addressing at most three quarters full, for the
// counts of the solver and the thinning (keys are never 0). Its slots are
// pages of their own, so that a count's table is given back when it ends.
class KeyTable {
public:
    explicit KeyTable(size_t expected = 0) { reset(expected); }
    ~KeyTable() { release(); }
    KeyTable(const KeyTable&) = delete;
    KeyTable& operator=(const KeyTable&) = delete;
    KeyTable(KeyTable&& o) noexcept { *this = std::move(o); }
    KeyTable& operator=(KeyTable&& o) noexcept {
        if (this != &o) {
            release();
            slots_ = o.slots_;
            cap_ = o.cap_;
            size_ = o.size_;
            o.slots_ = nullptr;
            o.cap_ = o.size_ = 0;
        }
        return *this;
    }
    void reset(size_t expected) {
        size_t slots = 1024;
        while (slots < expected + expected / 3 + 2) slots <<= 1;
        allocate(slots);
    }
    // True when the key was not there before.
    bool insert(uint64_t key) {
        if (4 * (size_ + 1) > 3 * cap_) grow();
        const uint64_t mask = cap_ - 1;
        uint64_t i = key & mask;
        for (;;) {
            const uint64_t v = slots_[i];
            if (v == key) return false;
            if (v == 0) {
                slots_[i] = key;
                ++size_;
                return true;
            }
            i = (i + 1) & mask;
        }
    }
    bool contains(uint64_t key) const {
        const uint64_t mask = cap_ - 1;
        uint64_t i = key & mask;
        for (;;) {
            const uint64_t v = slots_[i];
            if (v == key) return true;
            if (v == 0) return false;
            i = (i + 1) & mask;
        }
    }
    void prefetch(uint64_t key) const { __builtin_prefetch(slots_ + (key & (cap_ - 1))); }
    size_t size() const { return size_; }

private:
    void allocate(size_t slots) {
        release();
        slots_ = static_cast<uint64_t*>(alloc_pages(slots * sizeof(uint64_t)));
        if (!slots_) throw std::bad_alloc();
        cap_ = slots;
        size_ = 0;
    }
    void release() {
        free_pages(slots_, cap_ * sizeof(uint64_t));
        slots_ = nullptr;
        cap_ = size_ = 0;
    }
    void grow() {
        uint64_t* old = slots_;
        const size_t old_cap = cap_;
        slots_ = nullptr;
        cap_ = 0;
        allocate(old_cap * 2);
        for (size_t k = 0; k < old_cap; ++k)
            if (old[k]) insert(old[k]);
        free_pages(old, old_cap * sizeof(uint64_t));
    }
    uint64_t* slots_ = nullptr;
    size_t cap_ = 0, size_ = 0;
};

// The threaded count works through the cloud in rounds. In each round every
// worker turns a slice of points into keys and sorts them into one bucket per
// worker by the key's high bits; then every worker inserts the keys of its
// own bucket from all slices into its own set. No key is seen by two sets, so
// the count is the sum of the set sizes, known after every round: the count
// stops as soon as it passes the cap, and memory follows the count, not the
// number of points.
struct CountShared {
    const PointCloud* cloud = nullptr;
    double ox = 0, oy = 0, oz = 0, edge = 0;
    int64_t cap = 0;
    int t = 1;
    size_t n = 0, round_points = 0;
    std::unique_ptr<std::barrier<>> bar;
    std::atomic<int64_t> total{0};
    std::atomic<bool> failed{false};
    // Each worker's keys of the round, in file order, with their point
    // indices when thinning: buffers of their own pages, sized for a slice.
    std::vector<PageBuffer<uint64_t>> keys;
    std::vector<PageBuffer<uint32_t>> indices;
    std::vector<size_t> emitted;
    std::vector<KeyTable> sets;
    // Thinning: one bit per point, set for the first point of every voxel.
    std::vector<std::atomic<uint64_t>>* kept = nullptr;
};

struct CountArg {
    CountShared* sh;
    int k;
};

inline int bucket_of(uint64_t key, int t) {
    return static_cast<int>(((key >> 32) * static_cast<uint64_t>(t)) >> 32);
}

void count_rounds(CountShared& sh, int k) {
    KeyTable& set = sh.sets[k];
    // Sized for this worker's share of the keys the count may reach, so that
    // the common case never grows; larger counts still do.
    set.reset(static_cast<size_t>(std::min<int64_t>(std::min<int64_t>(sh.cap, static_cast<int64_t>(sh.n)) / sh.t + 1024, 1 << 20)));
    uint64_t* const mine = sh.keys[k].data();
    uint32_t* const my_index = sh.kept ? sh.indices[k].data() : nullptr;
    for (size_t base = 0; base < sh.n; base += sh.round_points) {
        const size_t len = std::min(sh.round_points, sh.n - base);
        const size_t per = len / sh.t;
        const size_t first = base + k * per;
        const size_t cnt = k == sh.t - 1 ? len - k * per : per;
        size_t m = 0;
        if (my_index) {
            walk_keys(*sh.cloud, first, cnt, sh.ox, sh.oy, sh.oz, sh.edge, [&](uint64_t key, size_t i) {
                mine[m] = key;
                my_index[m++] = static_cast<uint32_t>(i);
                return true;
            });
        } else {
            walk_keys(*sh.cloud, first, cnt, sh.ox, sh.oy, sh.oz, sh.edge, [&](uint64_t key, size_t) {
                mine[m++] = key;
                return true;
            });
        }
        sh.emitted[k] = m;
        sh.bar->arrive_and_wait();
        int64_t added = 0;
        // Every worker reads every slice and takes the keys of its own share
        // of the key space. Slices and rounds are taken in file order, so the
        // first insertion of a key is the first point of its voxel in the file.
        for (int j = 0; j < sh.t; ++j) {
            const uint64_t* keys = sh.keys[j].data();
            const size_t count = sh.emitted[j];
            // The set is far larger than the caches and the keys land at
            // random: ask for the slot of a key a little ahead, so that its
            // line is there when its turn comes.
            // (a worker owns one key in t: some 16 of its own keys ahead)
            const size_t ahead = 16 * static_cast<size_t>(sh.t);
            for (size_t q = 0; q < count; ++q) {
                if (q + ahead < count && bucket_of(keys[q + ahead], sh.t) == k) set.prefetch(keys[q + ahead]);
                if (bucket_of(keys[q], sh.t) != k || !set.insert(keys[q])) continue;
                ++added;
                if (sh.kept) {
                    const uint64_t i = sh.indices[j].data()[q];
                    (*sh.kept)[i >> 6].fetch_or(uint64_t{1} << (i & 63), std::memory_order_relaxed);
                }
            }
        }
        sh.total.fetch_add(added);
        sh.bar->arrive_and_wait();
        // Every worker reads the same total here: nobody adds before the
        // next round's first barrier.
        if (sh.total.load() > sh.cap || sh.failed.load()) break;
    }
}

uint32_t count_worker(void* arg) {
    CountArg& a = *static_cast<CountArg*>(arg);
    try {
        if (g_fault_workers.load() && a.k == 0) throw std::runtime_error("injected worker fault");
        count_rounds(*a.sh, a.k);
    } catch (...) {
        // Leave the rounds so that the other workers are not kept waiting,
        // then let the guard report the fault.
        a.sh->failed.store(true);
        a.sh->bar->arrive_and_drop();
        throw;
    }
    return 0;
}

}  // namespace

void set_voxel_worker_fault_for_tests(bool fault) { g_fault_workers.store(fault); }

namespace {

// Runs the rounds on t guarded workers. Returns false when a worker could not
// start or faulted; the caller then works on its own thread.
bool run_rounds(CountShared& sh) {
    const int t = sh.t;
    sh.bar = std::make_unique<std::barrier<>>(t);
    // a slice holds at most round_points / t points, the last one t more
    const size_t slice = sh.round_points / t + static_cast<size_t>(t);
    sh.keys.clear();
    sh.indices.clear();
    for (int k = 0; k < t; ++k) {
        sh.keys.emplace_back(slice);
        if (sh.kept) sh.indices.emplace_back(slice);
    }
    sh.emitted.assign(t, 0);
    sh.sets.resize(t);
    std::vector<CountArg> args(t);
    std::vector<WorkerThread*> threads;
    for (int k = 0; k < t; ++k) {
        args[k] = {&sh, k};
        WorkerThread* w = start_worker_thread(count_worker, &args[k], nullptr);
        if (!w) {
            // Stand in for the workers that never started, so the others
            // are not kept waiting at the rounds' barriers.
            sh.failed.store(true);
            for (int m = k; m < t; ++m) sh.bar->arrive_and_drop();
            break;
        }
        threads.push_back(w);
    }
    for (WorkerThread* w : threads) close_worker_thread(w);
    return !sh.failed.load();
}

void setup(CountShared& sh, const PointCloud& c, double ox, double oy, double oz, double s,
           int64_t cap, int32_t t) {
    sh.cloud = &c;
    sh.ox = ox; sh.oy = oy; sh.oz = oz; sh.edge = s;
    sh.cap = cap;
    sh.t = t;
    sh.n = c.xyz.size() / 3;
    // Few rounds: every round waits for all workers twice.
    sh.round_points = std::max<size_t>(static_cast<size_t>(t) * 262144, 1u << 22);
}

}  // namespace

int64_t pc_count_voxels_capped(const PointCloud& c, double ox, double oy, double oz, double s,
                               int64_t cap) {
    const int64_t n = c.size();
    if (n == 0) return 0;
    if (!(s > 0)) return n;
    const int32_t t = pc_worker_count(n);
    if (t <= 1) return count_single(c, ox, oy, oz, s, cap);
    CountShared sh;
    setup(sh, c, ox, oy, oz, s, cap, t);
    // A worker that could not start or that faulted leaves its share
    // uncounted: count on this thread instead, which gives the same number.
    if (!run_rounds(sh)) return count_single(c, ox, oy, oz, s, cap);
    const int64_t total = sh.total.load();
    return total > cap ? std::max(total, cap + 1) : total;
}

int64_t pc_count_voxels(const PointCloud& c, double ox, double oy, double oz, double s) {
    return pc_count_voxels_capped(c, ox, oy, oz, s, std::numeric_limits<int64_t>::max() - 1);
}

namespace {

// Counts already made by one solve, by edge: the estimate's last edge and the
// edges of the doubling come round again in the bisection, and a count is
// the same number however often it is asked.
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
    int64_t count(double e, int64_t cap) {
        for (const auto& v : seen) {
            if (v.edge != e) continue;
            if (v.exact) return v.count;
            if (v.cap >= cap) return v.cap + 1;
        }
        int64_t cnt = pc_count_voxels_capped(c, ox, oy, oz, e, cap);
        seen.push_back({e, cnt, cap, cnt <= cap});
        return cnt;
    }
};

// Counts for edges inside a narrow interval [lo, hi]. A point whose voxel
// indices are the same at lo and at hi has that voxel at every edge between
// (the cell of a coordinate only moves one way as the edge grows); such
// "fixed" points are counted once, and each count walks only the others.
// The counts are those of a full walk: a voxel is counted once whether its
// points are fixed or not.
class NarrowCounter {
public:
    NarrowCounter(const PointCloud& c, double ox, double oy, double oz) : c_(c), ox_(ox), oy_(oy), oz_(oz) {}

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

    void build(double lo, double hi) {
        lo_ = lo;
        hi_ = hi;
        const size_t n = c_.xyz.size() / 3;
        n_ = n;
        const int t = std::max(1, pc_worker_count(static_cast<int64_t>(n)));
        std::vector<std::vector<uint64_t>> keys(t);
        std::vector<std::vector<uint32_t>> loose(t);
        auto classify = [&](int k, size_t first, size_t count) {
            // reserved whole, so that filling them never copies (and the
            // pages left unused are never touched)
            keys[k].reserve(count);
            loose[k].reserve(count);
            const CellOf a[3] = {CellOf(ox_, lo), CellOf(oy_, lo), CellOf(oz_, lo)};
            const CellOf b[3] = {CellOf(ox_, hi), CellOf(oy_, hi), CellOf(oz_, hi)};
            uint64_t last = 0;
            const double* p = c_.xyz.data() + 3 * first;
            for (size_t i = first; i < first + count; ++i, p += 3) {
                int64_t ix[3];
                bool fixed = true;
                for (int q = 0; q < 3 && fixed; ++q) {
                    ix[q] = a[q](p[q]);
                    fixed = ix[q] == b[q](p[q]);
                }
                if (!fixed) {
                    loose[k].push_back(static_cast<uint32_t>(i));
                    continue;
                }
                const uint64_t key = mix(ix[0], ix[1], ix[2]);
                if (key != last) keys[k].push_back(key);
                last = key;
            }
        };
        if (t < 2 || !pc_parallel_ranges(n, t, classify)) {
            for (auto& v : keys) v.clear();
            for (auto& v : loose) v.clear();
            classify(0, 0, n);
        }
        size_t total = 0, lt = 0;
        for (int k = 0; k < t; ++k) {
            total += keys[k].size();
            lt += loose[k].size();
        }
        fixed_.reset(total);
        for (auto& v : keys) {
            insert_all(v);
            std::vector<uint64_t>().swap(v);
        }
        loose_.clear();
        loose_.reserve(lt);
        for (auto& v : loose) loose_.insert(loose_.end(), v.begin(), v.end());
    }

    // Narrows the interval: points that became fixed join the fixed set.
    void narrow(double lo, double hi) {
        lo_ = lo;
        hi_ = hi;
        const CellOf a[3] = {CellOf(ox_, lo), CellOf(oy_, lo), CellOf(oz_, lo)};
        const CellOf b[3] = {CellOf(ox_, hi), CellOf(oy_, hi), CellOf(oz_, hi)};
        size_t kept = 0;
        for (uint32_t i : loose_) {
            const double* p = c_.xyz.data() + 3 * static_cast<size_t>(i);
            int64_t ix[3];
            bool fixed = true;
            for (int q = 0; q < 3 && fixed; ++q) {
                ix[q] = a[q](p[q]);
                fixed = ix[q] == b[q](p[q]);
            }
            if (fixed) fixed_.insert(mix(ix[0], ix[1], ix[2]));
            else loose_[kept++] = i;
        }
        loose_.resize(kept);
    }

    // The exact count at an edge of the interval: the fixed voxels, and those
    // of the other points that no fixed point is in.
    int64_t count(double e) const {
        const CellOf cx(ox_, e), cy(oy_, e), cz(oz_, e);
        const size_t m = loose_.size();
        const int t = m > 200000 ? std::max(1, pc_worker_count(static_cast<int64_t>(n_))) : 1;
        std::vector<std::vector<uint64_t>> extra(t);
        auto look = [&](int k, size_t first, size_t count) {
            uint64_t last = 0;
            for (size_t q = first; q < first + count; ++q) {
                const double* p = c_.xyz.data() + 3 * static_cast<size_t>(loose_[q]);
                const uint64_t key = mix(cx(p[0]), cy(p[1]), cz(p[2]));
                if (key != last && !fixed_.contains(key)) extra[k].push_back(key);
                last = key;
            }
        };
        if (t < 2 || !pc_parallel_ranges(m, t, look)) {
            for (auto& v : extra) v.clear();
            look(0, 0, m);
        }
        size_t total = 0;
        for (const auto& v : extra) total += v.size();
        KeyTable distinct(total);
        for (const auto& v : extra)
            for (uint64_t key : v) distinct.insert(key);
        return static_cast<int64_t>(fixed_.size() + distinct.size());
    }

    size_t loose() const { return loose_.size(); }

private:
    void insert_all(const std::vector<uint64_t>& keys) {
        constexpr size_t kAhead = 16;
        for (size_t q = 0; q < keys.size(); ++q) {
            if (q + kAhead < keys.size()) fixed_.prefetch(keys[q + kAhead]);
            fixed_.insert(keys[q]);
        }
    }

    const PointCloud& c_;
    double ox_, oy_, oz_;
    double lo_ = 0, hi_ = 0;
    size_t n_ = 0;
    KeyTable fixed_;
    std::vector<uint32_t> loose_;  // the solver narrows only clouds of fewer than 2^32 points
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
    CountMemo m{c, ox, oy, oz, {}};
    return estimate_with(m, c, n);
}

bool pc_solve_voxel_size(const PointCloud& c, double ox, double oy, double oz, int64_t target,
                         double& edge) {
    const int64_t n = c.size();
    if (n == 0 || target <= 0) return false;
    if (target >= n) {
        edge = 0;
        return true;
    }
    CountMemo m{c, ox, oy, oz, {}};
    double s = estimate_with(m, c, target);
    if (!(s > 0)) s = 1;
    auto above = [&](double e) { return m.count(e, target) > target; };
    for (int i = 0; i < 200 && above(s); ++i) s *= 2;
    if (above(s)) return false;
    double lo = 0, hi = s;
    // Once the interval is narrow, most points keep their voxel over all of
    // it, and each count walks only the rest.
    std::unique_ptr<NarrowCounter> narrow;
    for (int i = 0; i < 24; ++i) {
        double mid = (lo + hi) / 2;
        if (!narrow && lo > 0 && n <= 0xFFFFFFFFll && NarrowCounter::loose_share(c, ox, oy, oz, lo, hi) < 0.4) {
            narrow = std::make_unique<NarrowCounter>(c, ox, oy, oz);
            narrow->build(lo, hi);
        } else if (narrow) {
            narrow->narrow(lo, hi);
        }
        const bool over = narrow ? narrow->count(mid) > target : above(mid);
        if (over) lo = mid;
        else hi = mid;
    }
    edge = hi;
    return true;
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
    VoxelKeySet set;
    voxel_set_reserve(set, 0);
    if (n > 0xFFFFFFFFull) {
        pc_reserve_like(s, n, d);
        walk_keys(s, 0, n, ox, oy, oz, edge, [&](uint64_t k, size_t i) {
            if (voxel_set_insert_key(set, k)) pc_append_point(s, i, d);
            return true;
        });
        pc_compute_bounds(d);
        return d.size();
    }
    const int32_t t = pc_worker_count(static_cast<int64_t>(n));
    if (t >= 2) {
        std::vector<std::atomic<uint64_t>> kept((n + 63) / 64);
        CountShared sh;
        setup(sh, s, ox, oy, oz, edge, std::numeric_limits<int64_t>::max() - 1, t);
        sh.kept = &kept;
        if (run_rounds(sh)) {
            VoxelKeySet().slots.swap(set.slots);
            // the tables go before the result arrives
            sh.sets.clear();
            sh.keys.clear();
            sh.indices.clear();
            std::vector<uint64_t> bits(kept.size());
            for (size_t w = 0; w < kept.size(); ++w) bits[w] = kept[w].load(std::memory_order_relaxed);
            std::vector<std::atomic<uint64_t>>().swap(kept);
            return pc_take_marked(s, bits, d);
        }
        // a worker failed: thin on this thread below
    }
    // Keep the kept indices first: the result is then reserved at its real
    // size instead of the size of the whole source.
    std::vector<uint32_t> kept;
    walk_keys(s, 0, n, ox, oy, oz, edge, [&](uint64_t k, size_t i) {
        if (voxel_set_insert_key(set, k)) kept.push_back(static_cast<uint32_t>(i));
        return true;
    });
    VoxelKeySet().slots.swap(set.slots);
    pc_reserve_like(s, kept.size(), d);
    for (uint32_t i : kept) pc_append_point(s, i, d);
    pc_compute_bounds(d);
    return d.size();
}

namespace {

// Which arrays a merge of a and b carries, in the order of pc_for_each_array:
// the coordinates always, an attribute only when both clouds have it.
std::vector<bool> carried_arrays(const PointCloud& a, const PointCloud& b) {
    std::vector<bool> keep;
    pc_for_each_array_pair(a, b, [&](const auto& x, const auto& y, int) {
        keep.push_back(keep.empty() || (!x.empty() && !y.empty()));
    });
    return keep;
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
    const size_t n = a.xyz.size() / 3 + b.xyz.size() / 3;
    size_t k = 0;
    pc_for_each_array_pair(a, d, [&](const auto& from, auto& to, int per) {
        if (!keep[k++]) return;
        to.reserve(per * n);
        to.insert(to.end(), from.begin(), from.end());
    });
    k = 0;
    pc_for_each_array_pair(b, d, [&](const auto& from, auto& to, int) {
        if (keep[k++]) to.insert(to.end(), from.begin(), from.end());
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
    size_t k = 0;
    pc_for_each_array_pair(a, b, [&](auto& to, const auto& from, int) {
        if (!keep[k++]) {
            std::remove_reference_t<decltype(to)>().swap(to);
            return;
        }
        to.reserve(to.size() + from.size());
        to.insert(to.end(), from.begin(), from.end());
    });
    // like a fresh destination of pc_merge: no source, type or header
    a.source_path.clear();
    a.source_type = 0;
    a.header = LasHeaderInfo{};
    pc_compute_bounds(a);
    return true;
}

}  // namespace lq
