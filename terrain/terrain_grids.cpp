#include "terrain/terrain_grids.h"

#include <utility>

namespace lq {

DemGrid& dem_grid_move_assign(DemGrid& dst, DemGrid& src) {
    if (&dst == &src) return dst;
    dst.z = std::move(src.z);
    dst.mask = std::move(src.mask);
    dst.cell_source = std::move(src.cell_source);
    src.z.clear();
    src.mask.clear();
    src.cell_source.clear();
    dst.nx = src.nx;
    dst.ny = src.ny;
    dst.cell = src.cell;
    dst.origin_x = src.origin_x;
    dst.origin_y = src.origin_y;
    dst.filled_cells = src.filled_cells;
    dst.nodata_cells = src.nodata_cells;
    return dst;
}

ConstraintRaster& constraint_raster_move_assign(ConstraintRaster& dst, ConstraintRaster& src) {
    if (&dst == &src) return dst;
    dst.burnZ = std::move(src.burnZ);
    dst.mask = std::move(src.mask);
    src.burnZ.clear();
    src.mask.clear();
    dst.nx = src.nx;
    dst.ny = src.ny;
    dst.cell = src.cell;
    dst.origin_x = src.origin_x;
    dst.origin_y = src.origin_y;
    return dst;
}

TinMesh& tin_mesh_move_assign(TinMesh& dst, TinMesh& src) {
    if (&dst == &src) return dst;
    dst.x = std::move(src.x);
    dst.y = std::move(src.y);
    dst.z = std::move(src.z);
    dst.triangles = std::move(src.triangles);
    src.x.clear();
    src.y.clear();
    src.z.clear();
    src.triangles.clear();
    return dst;
}

int64_t tin_triangle_count(const TinMesh& mesh) { return static_cast<int64_t>(mesh.triangles.size() / 3); }

bool constraint_matches_dem(const ConstraintRaster& cr, const DemGrid& dem, std::string& message) {
    message.clear();
    if (cr.nx != dem.nx || cr.ny != dem.ny) {
        message = pc_format("约束栅格尺寸(%lldx%lld)与DEM(%lldx%lld)不一致", static_cast<long long>(cr.nx),
                            static_cast<long long>(cr.ny), static_cast<long long>(dem.nx),
                            static_cast<long long>(dem.ny));
        return false;
    }
    double s = cr.cell > 0 ? cr.cell : (dem.cell > 0 ? dem.cell : 1.0);
    double tol = 1e-9 * s;
    // Written as "not within" so that a NaN member is a mismatch, not a match.
    if (!(std::fabs(cr.cell - dem.cell) <= tol)) {
        message = pc_format("约束栅格与DEM格距不一致(%.17g vs %.17g)", cr.cell, dem.cell);
        return false;
    }
    if (!(std::fabs(cr.origin_x - dem.origin_x) <= tol) || !(std::fabs(cr.origin_y - dem.origin_y) <= tol)) {
        message = pc_format("约束栅格与DEM原点不一致(%.10f,%.10f vs %.10f,%.10f)", cr.origin_x, cr.origin_y,
                            dem.origin_x, dem.origin_y);
        return false;
    }
    return true;
}

bool terrain_cloud_extent(PointCloud& pc) {
    if (!pc.bounds_valid) pc_compute_bounds(pc);
    return pc.bounds_valid && pc.max_x - pc.min_x > 0 && pc.max_y - pc.min_y > 0;
}

}  // namespace lq
