// Contour lines from a DEM (marching squares on cell centres), straight from
// a cloud, or from a TIN; and the Douglas-Peucker thinning they share.
#pragma once
#include "terrain/dem.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lq {

struct ContourParams {
    double interval = 1.0;
    double cell_size = 0;
    double simplify_tolerance = -1.0;
    int32_t smooth_subdivisions = 0;
    double z_min = 0;
    double z_max = 0;
    uint32_t class_mask = 4;
    int32_t smooth_level = 2;
    double min_loop_length = 0;
};

struct TerrainPolyline {
    std::vector<double> points;  // x, y, z per vertex
    double elevation = 0;
};

bool contours_from_points(const PointCloud& pc, double interval, std::vector<TerrainPolyline>& out,
                          std::string& message, ProgressFn cb, void* user);
bool contours_from_points_ex(const PointCloud& pc, const ContourParams& params, std::vector<TerrainPolyline>& out,
                             std::string& message, ProgressFn cb, void* user, DemGrid* dem_out);
bool contours_from_point_cloud(const PointCloud& pc, const ContourParams& params, std::vector<TerrainPolyline>& out,
                               std::string& message, ProgressFn cb, void* user, DemGrid* dem_out,
                               const ConstraintRaster* constraint, DemBuildStats* stats);
bool contours_from_dem(const DemGrid& dem, double interval, double z_min, double z_max, double simplify_tolerance,
                       uint32_t smooth_subdivisions, double min_loop_length, std::vector<TerrainPolyline>& out,
                       std::string& message, ProgressFn cb, void* user);

void simplify_polyline(const std::vector<double>& xs, const std::vector<double>& ys, double tolerance,
                       std::vector<int32_t>& keep);

// End key of a contour point: both coordinates times 10000, rounded half
// away from zero. Ends join only when both rounded values agree.
std::pair<int64_t, int64_t> contour_end_key(double x, double y);

bool contours_from_tin(const TinMesh& mesh, double interval, double z_min, double z_max,
                       std::vector<TerrainPolyline>& out, std::string& message, ProgressFn cb, void* user);
void tin_contour_edge_point(const TinMesh& mesh, int64_t a, int64_t b, double level, double& x, double& y);
// The folded point key of a TIN contour end; matching also compares the
// rounded pair behind it (tin_contour_point_pair).
int64_t tin_contour_point_key(double x, double y);
std::pair<int64_t, int64_t> tin_contour_point_pair(double x, double y);

}  // namespace lq
