// The products the terrain toolkit hands between its operations: elevation
// grids, breakline constraint grids and triangulated networks, all on one
// grid geometry (row-major, row 0 in the south, origin at the south-west
// corner of cell (0, 0)).
#pragma once
#include "core/progress.h"
#include "pointcloud/point_cloud.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace lq {

inline constexpr float DEM_NODATA = -3.0e30f;
inline constexpr float DERIVATIVE_NODATA = -9999.0f;

// No grid of the toolkit grows beyond this many cells: a larger one is refused
// before anything is allocated.
inline constexpr double TERRAIN_MAX_CELLS = 40000000.0;

struct DemGrid {
    std::vector<float> z;
    std::vector<uint8_t> mask;  // 1 where z holds DEM_NODATA
    int64_t nx = 0;
    int64_t ny = 0;
    double cell = 0;
    double origin_x = 0;
    double origin_y = 0;
    int64_t filled_cells = 0;
    int64_t nodata_cells = 0;
    std::vector<uint8_t> cell_source;  // 0 points, 1 constraint, 2 no data
    // The unit of the cloud the grid was made from, in metres per unit of
    // its coordinates across and of its heights (1 for a grid of no cloud):
    // what the grid's texts name.
    double unit_across = 1.0;
    double unit_up = 1.0;
};

struct ConstraintRaster {
    std::vector<float> burnZ;
    std::vector<uint8_t> mask;
    int64_t nx = 0;
    int64_t ny = 0;
    double cell = 0;
    double origin_x = 0;
    double origin_y = 0;
};

struct TinMesh {
    std::vector<double> x;
    std::vector<double> y;
    std::vector<double> z;
    std::vector<int64_t> triangles;  // three vertex ids per triangle, CCW
    // The unit of the cloud the mesh was built from, as for DemGrid.
    double unit_across = 1.0;
    double unit_up = 1.0;
};

DemGrid& dem_grid_move_assign(DemGrid& dst, DemGrid& src);
ConstraintRaster& constraint_raster_move_assign(ConstraintRaster& dst, ConstraintRaster& src);
TinMesh& tin_mesh_move_assign(TinMesh& dst, TinMesh& src);
int64_t tin_triangle_count(const TinMesh& mesh);
bool constraint_matches_dem(const ConstraintRaster& cr, const DemGrid& dem, std::string& message);

// True when an elevation is no height: the no-data value, or a NaN or an
// infinity that a caller's grid may hold (a damaged file, a failed division).
inline bool dem_value_missing(float v) { return v == DEM_NODATA || !std::isfinite(v); }

// True when z holds a value for every cell of the grid's geometry.
inline bool dem_grid_complete(const DemGrid& g) {
    return g.nx > 0 && g.ny > 0 && static_cast<double>(g.nx) * static_cast<double>(g.ny) <=
                                         static_cast<double>(g.z.size());
}

// Column or row of a coordinate: (v - origin) * inv truncated towards zero
// and clamped into 0..n-1. The clamp happens in double so that NaN and huge
// values land on an edge instead of overflowing the conversion.
inline int64_t grid_index_clamped(double v, double origin, double inv_cell, int64_t n) {
    double t = (v - origin) * inv_cell;
    if (!(t >= 1.0)) return 0;  // also NaN and everything below 1
    if (t >= static_cast<double>(n - 1)) return n > 0 ? n - 1 : 0;
    return static_cast<int64_t>(t);
}

// Columns (or rows) of a grid: trunc(extent / cell) + 1, computed in double;
// -1 when the figure is not finite.
inline double grid_span_cells(double extent, double cell) {
    double v = std::floor(extent / cell) + 1.0;
    if (!std::isfinite(v) || v < 1.0) return -1.0;
    return v;
}

// Refuses a grid before it is allocated: false when nx * ny (in double, so
// nothing overflows) is not a usable size below the toolkit's cap.
inline bool grid_size_ok(double nx, double ny, double cap = TERRAIN_MAX_CELLS) {
    return nx >= 1.0 && ny >= 1.0 && nx * ny <= cap;
}

// Bounds of a cloud as the classifiers read them: computed first when not
// cached. False when the cloud has no horizontal extent.
bool terrain_cloud_extent(PointCloud& pc);

// How texts name a length unit given in metres per unit: "m", "ft", "ftUS"
// and the like, or "单位（0.25 m）" for one without a short name.
std::string length_unit_name(double metres_per_unit);

// The refusal of an operation that needs `need` points of the classes of
// `class_mask` and found `have` (`classified` false: the cloud has no class
// array at all). It names the missing class and what the user can do: this
// program classifies no cloud. `can_choose`: the caller may pick other
// classes.
std::string class_shortage_message(uint32_t class_mask, int64_t have, int64_t need, bool classified,
                                   bool can_choose);

}  // namespace lq
