// Delaunay TIN over the points of a cloud, its smoothing and its
// rasterisation into a DEM.
#pragma once
#include "terrain/terrain_grids.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lq {

struct TinBuildParams {
    double z_min = 0;
    double z_max = 0;
    uint32_t class_mask = 4;
};

struct TinTriangle {
    int64_t v[3];
    int64_t nb[3];  // nb[k] lies across the edge opposite v[k]; -1 none
    uint8_t alive;
};

bool tin_build(const PointCloud& pc, const TinBuildParams& params, int64_t max_points, TinMesh& mesh,
               std::string& message, ProgressFn cb, void* user);
int64_t select_points_for_tin(const PointCloud& src, uint32_t class_mask, double z_min, double z_max,
                              PointCloud& dst);
// Walks from the hint (or the first live triangle) to a triangle that holds
// (px, py), its edges judged by exact orientation; stops at the hull when the
// point lies beyond it. -1 when no live triangle holds it.
int64_t tin_locate_point(const std::vector<TinTriangle>& tris, const std::vector<int64_t>& live, int64_t& hint,
                         double px, double py, const std::vector<double>& xs, const std::vector<double>& ys);
// Whether P lies strictly inside the circumcircle of the counter-clockwise
// A, B, C, decided exactly: a point on the circle is outside.
bool tin_in_circle(double ax, double ay, double bx, double by, double cx, double cy, double px, double py);

void tin_smooth(TinMesh& mesh, int32_t iterations, double factor);
bool tin_to_dem(const TinMesh& mesh, double cell, DemGrid& out, std::string& message, ProgressFn cb, void* user);

}  // namespace lq
