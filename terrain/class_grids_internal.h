// The shared classification grids over a cloud's dense extent, for the
// classifiers that have already looked for far isolated points.
#pragma once
#include "terrain/classify.h"
#include "terrain/cloud_frame.h"

#include <cmath>

namespace lq {

// Lowest float height per cell of the points that `take` admits, far points
// never; the grid starts at the frame's south-west corner. Empty (nx = ny =
// 0) when the grid would pass the cap.
template <class Take>
void lowest_grid_in_frame(const PointCloud& pc, const TerrainFrame& f, double cell, std::vector<float>& grid,
                          int64_t& nx, int64_t& ny, Take take) {
    nx = ny = 0;
    grid.clear();
    if (!(f.width() > 0) || !(f.height() > 0)) return;
    if (!(cell > 0)) cell = 2.0;
    double fx = grid_span_cells(f.width(), cell);
    double fy = grid_span_cells(f.height(), cell);
    if (!grid_size_ok(fx, fy)) return;
    nx = static_cast<int64_t>(fx);
    ny = static_cast<int64_t>(fy);
    grid.assign(static_cast<size_t>(nx * ny), DEM_NODATA);
    const double inv = 1.0 / cell;
    const int64_t n = pc.size();
    for (int64_t i = 0; i < n; ++i) {
        if (f.is_far(i) || !take(i)) continue;
        const double* p = &pc.xyz[3 * i];
        int64_t c = grid_index_clamped(p[0], f.min_x, inv, nx);
        int64_t r = grid_index_clamped(p[1], f.min_y, inv, ny);
        float z = static_cast<float>(p[2]);
        if (std::isnan(z)) continue;  // a height read as NaN is no height
        float& v = grid[static_cast<size_t>(r * nx + c)];
        if (v == DEM_NODATA || v > z) v = z;
    }
    grid_fill_nodata(grid, nx, ny, DEM_NODATA);
}

int64_t remove_clusters_in_frame(PointCloud& pc, const TerrainFrame& f, const std::vector<uint64_t>& indices,
                                 int64_t min_group);

}  // namespace lq
