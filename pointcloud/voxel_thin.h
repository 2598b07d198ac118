// Voxel thinning: the first point of every occupied cube of a grid, with the
// grid edge solved from a target point count.
#pragma once
#include "pointcloud/point_cloud.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lq {

uint64_t hash_fmix64(uint64_t h);
uint64_t voxel_key(int64_t ix, int64_t iy, int64_t iz);

struct VoxelKeySet {
    std::vector<uint64_t> slots;  // 0 = empty
    uint64_t mask = 0;
    int64_t count = 0;
};

void voxel_set_reserve(VoxelKeySet& set, int64_t n);
bool voxel_set_insert(VoxelKeySet& set, int64_t ix, int64_t iy, int64_t iz);
bool voxel_set_insert_key(VoxelKeySet& set, uint64_t key);
void voxel_set_insert_all(VoxelKeySet& set, const std::vector<uint64_t>& other_slots);
void voxel_set_rehash(VoxelKeySet& set);

int64_t pc_count_voxels(const PointCloud& cloud, double ox, double oy, double oz, double edge);
// The count when it is at most `cap`, else some value above cap; stops as
// soon as the answer is known. The solver only asks "above the target?".
int64_t pc_count_voxels_capped(const PointCloud& cloud, double ox, double oy, double oz,
                               double edge, int64_t cap);
double pc_estimate_voxel_size(const PointCloud& cloud, double ox, double oy, double oz,
                              int64_t target);
bool pc_solve_voxel_size(const PointCloud& cloud, double ox, double oy, double oz, int64_t target,
                         double& edge);
int64_t pc_voxel_thin(const PointCloud& src, double ox, double oy, double oz, double edge,
                      PointCloud& dst);
// The solve for `target` points and the thinning at the edge it finds, in
// one: the same edge and kept points as pc_solve_voxel_size then
// pc_voxel_thin, but the points the solve's last steps found in the same
// voxel over their whole interval are thinned without another walk. The
// kept count, or -1 (dst empty) when no edge is found.
int64_t pc_thin_to_target(const PointCloud& src, double ox, double oy, double oz, int64_t target,
                          double& edge, PointCloud& dst);
// Test seam: makes the counting workers throw, to prove the fallback.
void set_voxel_worker_fault_for_tests(bool fault);
// Test seam: the keys one round of a threaded count holds (0: the usual
// number), to walk a cloud in many rounds.
void set_voxel_round_keys_for_tests(size_t keys);
// Test seam: the bytes the sets of one walk may take (0: the usual share of
// the cloud), to count in many ranges of parts.
void set_voxel_set_budget_for_tests(size_t bytes);
// Test seam: how voxels are counted where a bitmap of the box would do:
// 0 as the sizes decide, 1 never on a bitmap or an array of the box (the
// sets only), 2 a bitmap a worker, 3 one bitmap that every worker sets.
void set_voxel_bitmap_for_tests(int mode);

}  // namespace lq
