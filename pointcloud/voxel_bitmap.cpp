#include "pointcloud/voxel_count.h"

#include "core/task/worker_thread.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

namespace lq::voxel {

namespace {

// Counting on a bitmap: one bit a voxel of the cloud's box, where the box
// holds few enough voxels at the edge (a survey's height is small beside
// its extent, and near the solved edge the box holds some tens of voxels
// per occupied one). A point costs the cell it falls in and one bit, where
// the sets cost a key written, moved and inserted; points in no order (a
// uniformly random cloud) meet their voxels in a bitmap that stays in the
// core's cache. Each voxel is counted once, as the sets count its key once.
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
        if (workers_fault() && a.k == 0) throw std::runtime_error("injected worker fault");
        if (!bitmap_walk(*a.bc, a.k)) a.bc->failed.store(true);
    } catch (...) {
        a.bc->failed.store(true);
        throw;
    }
    return 0;
}

}  // namespace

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
    const int mode = bitmap_mode();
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
        if (workers_fault()) return false;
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

}  // namespace lq::voxel
