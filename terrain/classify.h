// Point classifiers of the terrain toolkit. Each changes only the ASPRS class
// array of a cloud, in place, returns false with a Chinese message when it
// refuses (classes then as they were) and reports progress when given a
// callback.
#pragma once
#include "terrain/terrain_grids.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace lq {

// ---- shared grid operations --------------------------------------------------

void lowest_z_grid(PointCloud& pc, double cell, std::vector<float>& grid, int64_t& nx, int64_t& ny);
void lowest_z_grid_atin(PointCloud& pc, const std::vector<uint8_t>& mask, double cell, std::vector<float>& grid,
                        int64_t& nx, int64_t& ny);
void grid_fill_nodata(std::vector<float>& grid, int64_t nx, int64_t ny, float nodata);
int64_t remove_small_clusters(PointCloud& pc, const std::vector<uint64_t>& indices, int64_t min_group);

// ---- ground by a morphological filter ------------------------------------------

// Progress of the grid ground filter: percentage, user pointer and the height
// threshold (m) of the pass that has just finished.
using ThresholdProgressFn = void (*)(int percent, void* user, double threshold);

bool classify_ground_grid(PointCloud& pc, int32_t terrain_preset, uint64_t& assigned, std::string& err,
                          ThresholdProgressFn cb, void* user);
bool ground_grid_core(PointCloud& pc, int32_t terrain_preset, std::vector<float>& lowest,
                      std::vector<uint8_t>& ground_mask, std::vector<float>& opened, double& cell, int64_t& nx,
                      int64_t& ny, double& ground_threshold, std::string& err, ThresholdProgressFn cb, void* user);
// mode 0 minimum, 1 maximum over the cells at most `half` away along a row
// (column); the window is cut at the grid edge.
void sliding_min_max_rows(const float* src, float* dst, int64_t width, int64_t height, int64_t half, int mode);
void sliding_min_max_columns(const float* src, float* dst, int64_t width, int64_t height, int64_t half, int mode);

// ---- progressive ground filter ---------------------------------------------------

struct GroundFilterParams {
    double seed_cell = 0;
    double terrain_angle = 0;
    double iteration_angle = 0;
    double iteration_distance = 0;
    double distance_base = 0;
    double distance_per_cell = 0;
    double max_seed_height = 0;
    double angle_halving_cell = 0;
    double final_cell = 0;
    uint32_t class_mask = 0;
};

struct GroundFilterTask {
    const PointCloud* cloud = nullptr;
    const float* surface = nullptr;
    uint8_t* ground = nullptr;
    const uint8_t* candidates = nullptr;
    int64_t nx = 0, ny = 0;
    int64_t first = 0, end = 0;
    double cell = 0, origin_x = 0, origin_y = 0;
    double distance = 0, iteration_angle = 0, terrain_angle = 0;
    std::atomic<int64_t>* progress = nullptr;
    int64_t accepted = 0;
};

bool classify_ground_ptd(PointCloud& pc, const GroundFilterParams& params, uint64_t& assigned, std::string& err,
                         ProgressFn cb, void* user);
uint32_t ground_filter_worker(void* task);  // GroundFilterTask*

// Number of worker threads of the parallel classifiers: the processors the
// system reports, kept within 2..8.
int terrain_worker_count();
// Tests fix the worker count with this (1..64; 0 returns to the processor
// count), to show that the classes do not depend on it.
void set_terrain_worker_count_for_tests(int count);

// ---- two-stage classification ----------------------------------------------------

struct AtinParams {
    int32_t preset = 1;
    int32_t options = 126;
    uint32_t class_mask = 0;
    double roughness = 0.25;
    int64_t min_building_points = 0;
    double reserved = 0.5;
};

struct AtinResult {
    int64_t reset_points = 0;
    int64_t ground_points = 0;
    int64_t low_vegetation_points = 0;
    int64_t medium_vegetation_points = 0;
    int64_t high_vegetation_points = 0;
    int64_t building_points = 0;
};

bool classify_ground_atin(PointCloud& pc, const AtinParams& params, AtinResult& result, std::string& err,
                          ProgressFn cb, void* user);
bool classify_ground_atin_default(PointCloud& pc, int32_t preset, AtinResult& result, std::string& err,
                                  ProgressFn cb, void* user);
bool classify_ground_atin_ex(PointCloud& pc, int32_t preset, int32_t options, AtinResult& result,
                             std::string& err, ProgressFn cb, void* user);

// ---- buildings -----------------------------------------------------------------

bool classify_buildings_ransac(PointCloud& pc, double min_height, double plane_tolerance, int32_t min_cell_points,
                               int32_t ransac_iterations, int64_t& assigned, std::string& text, ProgressFn cb,
                               void* user, double roof_normal_z, double wall_normal_z, bool steep_roofs,
                               int64_t min_group_points);
bool classify_buildings(PointCloud& pc, double min_height, int64_t& assigned, std::string& text, ProgressFn cb,
                        void* user);

// ---- noise, height above ground, binning ------------------------------------------

struct NoiseTask {
    PointCloud* cloud = nullptr;
    const float* lowest = nullptr;
    const int64_t* cell_start = nullptr;
    const int64_t* sorted = nullptr;
    int64_t nx = 0, ny = 0;
    int64_t first = 0, end = 0;
    double radius2 = 0, origin_x = 0, origin_y = 0, cell = 0;
    std::atomic<int64_t>* progress = nullptr;
    int64_t marked = 0;
    int32_t min_neighbours = 2;
    uint32_t class_mask = 0;
    const uint8_t* skip = nullptr;  // null, or 1 per point left untested (far isolated points)
};

bool classify_noise_grid(PointCloud& pc, int32_t min_neighbours, uint32_t class_mask, uint64_t& assigned,
                         std::string& err, ProgressFn cb, void* user);
bool classify_noise(PointCloud& pc, uint64_t& assigned, std::string& err, ProgressFn cb, void* user);
uint32_t noise_filter_worker(void* task);  // NoiseTask*
bool classify_height_above_ground(PointCloud& pc, double low, double high, int32_t cls, int64_t& assigned,
                                  std::string& text, ProgressFn cb, void* user);
bool classify_by_binning(const PointCloud& src, uint32_t mode, double start, double step, PointCloud& out,
                         std::string& text);

}  // namespace lq
