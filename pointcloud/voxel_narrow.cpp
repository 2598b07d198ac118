#include "pointcloud/voxel_edge.h"

#include "pointcloud/las_reader.h"
#include "pointcloud/pc_parallel.h"
#include "pointcloud/voxel_count.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace lq::voxel {

namespace {

// The points not yet fixed, by index: each chunk of a pass writes its own
// into its own stretch, which are then put one after the other.
struct LooseList {
    // the solver narrows only clouds of fewer than 2^32 points
    Pages<uint32_t> items;
    size_t size = 0;
    Pages<size_t> counts;  // per chunk, how many of its stretch it wrote

    // Room for a pass over `n` items; at first every point may be loose, and
    // only the pages written count.
    bool ready(size_t n, bool again) {
        try {
            if (!again) items.take(n);
            counts.room((n + kChunk - 1) / kChunk);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
    // The chunks' stretches of a pass over `n` items, one after the other.
    void gather(size_t n) {
        size_t at = 0;
        for (size_t c = 0; c * kChunk < n; ++c) {
            std::memmove(items.p + at, items.p + c * kChunk, counts[c] * sizeof(uint32_t));
            at += counts[c];
        }
        size = at;
        items.keep_first(at);
    }
};

// The narrow counts on the sets: the fixed points' keys in one, and for each
// count the other points' keys that the first does not hold.
class NarrowCounter : public Narrowing {
public:
    // `expected`: about the counts to come, which the fixed voxels approach.
    // `first_points`: the fixed set keeps every voxel's first point, for a
    // thinning at an edge of the interval.
    NarrowCounter(const PointCloud& c, double ox, double oy, double oz, int64_t expected, bool first_points = false)
        : c_(c), o_{ox, oy, oz}, t_(std::max(1, pc_worker_count(c.size()))),
          expected_(static_cast<size_t>(std::max<int64_t>(expected, 0))), first_points_(first_points),
          fixed_(first_points) {}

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
        PassRequest r;
        prepare(r, loose_.size);
        r.cap = cap - fixed;
        r.sets = &extra_;
        r.set_budget = set_budget_for(c_);
        r.exclude = &fixed_;
        int64_t total = 0;
        if (!run_edge_pass(r, c_, Cells(o_[0], o_[1], o_[2], e), loose_.items.p, &total)) return false;
        over = total > r.cap;
        return true;
    }

    // The thinning at an edge of the interval, into one bit per point: a
    // fixed voxel keeps its first point, the other points' voxels theirs,
    // whichever comes first in the file. False when the workers failed (or
    // the fixed set keeps no points): the caller thins in full.
    bool thin(double e, std::vector<std::atomic<uint64_t>>& kept) override {
        if (!first_points_) return false;
        PassRequest r;
        prepare(r, loose_.size);
        r.cap = std::numeric_limits<int64_t>::max();
        r.sets = &fixed_;
        r.fresh_sets = false;
        r.kept = kept.data();
        if (loose_.size > 0) return run_edge_pass(r, c_, Cells(o_[0], o_[1], o_[2], e), loose_.items.p);
        // nothing loose: the fixed voxels alone
        for (size_t p = 0; p < kParts; ++p) fixed_.mark_first(p, kept.data());
        return true;
    }

private:
    void prepare(PassRequest& r, size_t items) {
        r.items = items;
        r.t = items > 200000 ? t_ : 1;
        r.buffers = &buffers_;
    }
    bool classify(double lo, double hi, bool again) {
        PassRequest r;
        const size_t items = again ? loose_.size : c_.xyz.size() / 3;
        prepare(r, items);
        r.cap = std::numeric_limits<int64_t>::max();
        r.sets = &fixed_;
        r.fresh_sets = !again;
        r.indexed = first_points_;
        r.expected = expected_ + expected_ / 16;
        if (!loose_.ready(items, again)) return false;
        r.loose = loose_.items.p;
        r.loose_count = loose_.counts.p;
        const uint32_t* list = again ? loose_.items.p : nullptr;
        if (!run_fixed_pass(r, c_, Cells(o_[0], o_[1], o_[2], lo), Cells(o_[0], o_[1], o_[2], hi), list)) return false;
        loose_.gather(items);
        return true;
    }

    const PointCloud& c_;
    const double o_[3];
    const int t_;
    const size_t expected_;
    const bool first_points_;
    PartSets fixed_, extra_;
    RoundBuffers buffers_;
    LooseList loose_;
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
        if (c.size() == 0 || c.size() >= int64_t{kNone} || bitmap_mode() == 1) return nullptr;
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
                at.of(c_, b, m, loose_.items.p, cell);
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
                at.of(c_, b, m, loose_.items.p, cell);
                for (size_t q = 0; q < m; ++q) {
                    uint64_t v;
                    if (!index_of(cell + 3 * q, v)) return false;
                    keep_first(v, loose_.items.p[b + q]);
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
        return walk_chunks(loose_.size, [&](size_t, size_t first, size_t count) { return body(first, count); });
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
        const size_t items = again ? loose_.size : c_.xyz.size() / 3;
        if (!loose_.ready(items, again)) return false;
        const uint32_t* list = again ? loose_.items.p : nullptr;
        const Cells a(o_[0], o_[1], o_[2], lo), b(o_[0], o_[1], o_[2], hi);
        std::atomic<int64_t> added{0};
        const bool ok = walk_chunks(items, [&](size_t chunk, size_t first, size_t count) {
            int64_t u[3 * Cells::kBatch], w[3 * Cells::kBatch];
            size_t left = 0;
            int64_t mine = 0;
            uint32_t* out = loose_.items.p + chunk * kChunk;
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
            loose_.counts[chunk] = left;
            added.fetch_add(mine);
            return true;
        });
        if (!ok) return false;
        fixed_.fetch_add(added.load());
        loose_.gather(items);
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
    LooseList loose_;
};

}  // namespace

std::unique_ptr<Narrowing> make_narrowing(const PointCloud& c, double ox, double oy, double oz, double lo, double hi,
                                          int64_t expected, bool first_points) {
    std::unique_ptr<Narrowing> narrow = DenseNarrow::make(c, ox, oy, oz, lo, hi);
    if (!narrow) narrow = std::make_unique<NarrowCounter>(c, ox, oy, oz, expected, first_points);
    return narrow;
}

}  // namespace lq::voxel
