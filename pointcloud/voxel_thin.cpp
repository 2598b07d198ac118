#include "pointcloud/voxel_thin.h"

#include "pointcloud/las_reader.h"
#include "pointcloud/pc_classes.h"
#include "pointcloud/voxel_count.h"
#include "pointcloud/voxel_edge.h"

#include <atomic>
#include <limits>
#include <memory>
#include <vector>

namespace lq {

using namespace voxel;

namespace {

// The points the workers marked, taken into d once the marks are plain
// words; the atomic words go first.
int64_t take_kept(const PointCloud& s, std::vector<std::atomic<uint64_t>>& kept, PointCloud& d) {
    std::vector<uint64_t> bits(kept.size());
    for (size_t w = 0; w < kept.size(); ++w) bits[w] = kept[w].load(std::memory_order_relaxed);
    std::vector<std::atomic<uint64_t>>().swap(kept);
    return pc_take_marked(s, bits, d);
}

}  // namespace

int64_t pc_thin_to_target(const PointCloud& c, double ox, double oy, double oz, int64_t target, double& edge,
                          PointCloud& d) {
    pc_clear(d);
    std::unique_ptr<Narrowing> narrow;
    if (!solve_edge(c, ox, oy, oz, target, edge, &narrow)) return -1;
    if (narrow && edge > 0) {
        const size_t n = c.xyz.size() / 3;
        std::vector<std::atomic<uint64_t>> kept((n + 63) / 64);
        const bool ok = narrow->thin(edge, kept);
        narrow.reset();  // its sets go before the result arrives
        if (ok) {
            return take_kept(c, kept, d);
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
            PassRequest r;
            r.items = n;
            r.t = t;
            r.cap = std::numeric_limits<int64_t>::max();
            r.sets = &sets;
            r.set_budget = set_budget_for(s);
            r.kept = kept.data();
            ok = run_edge_pass(r, s, at, nullptr);
        }
        if (ok) {
            return take_kept(s, kept, d);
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

}  // namespace lq
