// Read-only analyses of a DEM (profiles, residuals against check points) and
// outlines of flat ground and buildings.
#pragma once
#include "terrain/contours.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lq {

struct ProfilePoint {
    double distance = 0;
    double x = 0;
    double y = 0;
    double z = 0;
    int32_t valid = 0;
};

struct ResidualStats {
    int64_t point_count = 0;
    int64_t used_count = 0;
    int64_t outlier_count = 0;
    int64_t nodata_count = 0;
    int64_t outside_count = 0;
    double mean = 0;
    double rmse = 0;
    double max_abs = 0;
    double std_dev = 0;
    int64_t within_1sigma = 0;
    int64_t within_2sigma = 0;
    int64_t slope_class_count[5] = {0, 0, 0, 0, 0};
    double slope_class_rmse[5] = {0, 0, 0, 0, 0};
    int64_t no_slope_count = 0;
};

// Per check point: index, x, y, z, grid height, residual, column, row,
// slope code (-1 none, else class + 1), status (0 used, 1 outlier, 2 no
// height, 3 outside), user pointer.
using ResidualPointFn = void (*)(int64_t index, double x, double y, double z, double grid_z, double residual,
                                 int64_t column, int64_t row, int32_t slope_code, int32_t status, void* user);

// Stations further apart than this many are refused: a tiny step would
// otherwise ask for billions of samples.
inline constexpr double PROFILE_MAX_STATIONS = 10000000.0;

bool profile_sample(const DemGrid& dem, const std::vector<double>& polyline, double step,
                    std::vector<ProfilePoint>& out, std::string& message);
bool dem_sample_bilinear(const DemGrid& dem, double x, double y, double& height);
// Check points as x, y, z triples.
bool residual_stats(const std::vector<double>& points, const DemGrid& dem, ResidualStats& stats, ResidualPointFn fn,
                    void* user, std::string& message);

bool extract_flat_boundaries(const PointCloud& pc, double gradient_threshold, std::vector<TerrainPolyline>& out,
                             std::string& message, ProgressFn cb, void* user);
bool extract_building_boundaries(const PointCloud& pc, double simplify_distance, std::vector<TerrainPolyline>& out,
                                 std::string& message, ProgressFn cb, void* user);
void convex_hull_indices(const std::vector<double>& xs, const std::vector<double>& ys, std::vector<int32_t>& out);
void cell_index_clamped(const std::vector<double>& xyz, double origin_x, double origin_y, double cell, int64_t nx,
                        int64_t ny, int64_t point, int64_t& column, int64_t& row);
int32_t threshold_band_index(const float* table, int32_t count, double x);
bool level_spacing_table(const int64_t* counts, int32_t count, double extent_a, double extent_b, double factor_a,
                         double factor_b, double divisor, float* out);

}  // namespace lq
