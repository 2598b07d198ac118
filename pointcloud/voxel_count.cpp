/*
 * Picks how to count the distinct voxels a cloud occupies at one edge: a bitmap of its box first,
 * then key sets filled by several workers, then one set on the calling thread. Each fallback
 * starts again from the first point and ignores any partial total, so they agree up to the cap,
 * while above it they may stop at different values. The atomics are process-wide overrides that
 * the counting code reads through small accessors.
 */
#include "pointcloud/voxel_count.h"

#include "pointcloud/las_reader.h"
#include "pointcloud/voxel_thin.h"

#include <algorithm>
#include <atomic>
#include <limits>

namespace lq {

namespace {
std::atomic<bool> g_fault_workers{false};
std::atomic<size_t> g_round_keys{0};
std::atomic<size_t> g_set_budget{0};
std::atomic<int> g_bitmap_mode{0};
}  // namespace

namespace voxel {

bool workers_fault() { return g_fault_workers.load(); }
size_t forced_round_keys() { return g_round_keys.load(); }
int bitmap_mode() { return g_bitmap_mode.load(); }

// A sixth of the cloud's own arrays (32 MiB at least).
size_t set_budget_for(const PointCloud& c) {
    // Zero means nothing is forced.
    if (const size_t forced = g_set_budget.load()) return forced;
    // Arrays of 600 MiB allow 100 MiB; below 192 MiB the floor decides.
    return std::max<size_t>(size_t{32} << 20, pc_array_bytes(c) / 6);
}

int64_t count_single(const PointCloud& c, double ox, double oy, double oz, double s, int64_t cap) {
    VoxelKeySet set;
    voxel_set_reserve(set, 0);
    RecentVoxels recent;
    const Cells at(ox, oy, oz, s);
    const size_t n = c.xyz.size() / 3;
    // The cap is tested only between blocks, so the result can pass it: with a cap of 1000, a
    // first block holding 5000 voxels returns 5000.
    for (size_t first = 0; first < n && set.count <= cap; first += 65536)
        walk_keys(c, at, recent, first, std::min<size_t>(65536, n - first), nullptr,
                  [&](uint64_t k, size_t) { voxel_set_insert_key(set, k); });
    return set.count;
}

bool count_threaded(const PointCloud& c, double ox, double oy, double oz, double s, int64_t cap, int t,
                    PartSets& sets, RoundBuffers* buffers, int64_t& total) {
    PassRequest r;
    r.items = c.xyz.size() / 3;
    r.t = t;
    r.cap = cap;
    r.sets = &sets;
    r.set_budget = set_budget_for(c);
    r.buffers = buffers;
    return run_edge_pass(r, c, Cells(ox, oy, oz, s), nullptr, &total);
}

}  // namespace voxel

using namespace voxel;

void set_voxel_worker_fault_for_tests(bool fault) { g_fault_workers.store(fault); }
void set_voxel_round_keys_for_tests(size_t keys) { g_round_keys.store(keys); }
void set_voxel_set_budget_for_tests(size_t bytes) { g_set_budget.store(bytes); }
void set_voxel_bitmap_for_tests(int mode) { g_bitmap_mode.store(mode); }

int64_t pc_count_voxels_capped(const PointCloud& c, double ox, double oy, double oz, double s,
                               int64_t cap) {
    const int64_t n = c.size();
    if (n == 0) return 0;
    // Written so that a NaN edge also lands here; every point then counts as its own voxel,
    // whatever the cap.
    if (!(s > 0)) return n;
    const int32_t t = pc_worker_count(n);
    int64_t total = 0;
    {
        // The scope gives the bitmap's pages back before the key sets take theirs.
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
    // One below the maximum, because callees compute cap + 1, which must not overflow.
    return pc_count_voxels_capped(c, ox, oy, oz, s, std::numeric_limits<int64_t>::max() - 1);
}

}  // namespace lq
