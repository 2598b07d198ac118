/*
 * Moves grids, constraint rasters and meshes between objects, checks that a constraint raster lies
 * exactly on a DEM, and builds wording for units and class shortages. The move functions take over
 * the arrays, leave the source's arrays empty and copy the plain members. The comparison and the
 * wording functions change neither grid nor cloud, whereas the extent check may compute missing
 * bounds in the cloud it is given.
 */
#include "terrain/terrain_grids.h"

#include <cmath>
#include <utility>

namespace lq {

DemGrid& dem_grid_move_assign(DemGrid& dst, DemGrid& src) {
    // Without this test a self-assignment would reach the clears below and lose the data.
    if (&dst == &src) return dst;
    dst.z = std::move(src.z);
    dst.mask = std::move(src.mask);
    dst.cell_source = std::move(src.cell_source);
    // A moved-from vector is only promised to be valid, not empty, so it is cleared explicitly.
    // The plain members of src keep their values, and its nx and ny then no longer describe its
    // arrays.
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
    dst.unit_across = src.unit_across;
    dst.unit_up = src.unit_up;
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
    dst.unit_across = src.unit_across;
    dst.unit_up = src.unit_up;
    return dst;
}

// Each triangle takes three consecutive entries of the index array.
int64_t tin_triangle_count(const TinMesh& mesh) { return static_cast<int64_t>(mesh.triangles.size() / 3); }

// The raster fits only if size, cell and origin agree, so that one cell index means the same place
// in both. The message is empty on a match.
bool constraint_matches_dem(const ConstraintRaster& cr, const DemGrid& dem, std::string& message) {
    message.clear();
    if (cr.nx != dem.nx || cr.ny != dem.ny) {
        message = pc_format("约束栅格尺寸(%lldx%lld)与DEM(%lldx%lld)不一致", static_cast<long long>(cr.nx),
                            static_cast<long long>(cr.ny), static_cast<long long>(dem.nx),
                            static_cast<long long>(dem.ny));
        return false;
    }
    // The tolerance scales with the cell: 0.5 allows a difference of 5e-10. The fallbacks keep it
    // above zero when a cell size is not positive.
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

// Takes the length of one unit in metres. The relative tolerance of 1e-9 keeps ft and ftUS apart,
// which differ by about two parts in a million.
std::string length_unit_name(double f) {
    static const struct {
        double metres;
        const char* name;
    } known[] = {{1.0, "m"},          {0.001, "mm"},  {0.01, "cm"},     {1000.0, "km"},
                 {0.3048, "ft"},      {1200.0 / 3937.0, "ftUS"},        {0.9144, "yd"},
                 {0.0254, "in"},      {0.201168, "ch"}};
    for (const auto& k : known)
        if (std::fabs(f - k.metres) <= 1e-9 * k.metres) return k.name;
    return pc_format("单位（%.6g m）", f);
}

namespace {
// "地面点（类 2）", "建筑物点（类 6）", "类 3 的点" or "所选类别（类 2、3）的点".
std::string class_phrase(uint32_t mask) {
    std::string list;
    int count = 0, only = -1;
    for (int c = 0; c < 32; ++c)
        if ((mask >> c) & 1u) {
            list += (count ? "、" : "") + std::to_string(c);
            // Holds the last class found, so it is meaningful only when count is 1.
            only = c;
            ++count;
        }
    if (count == 1 && only == 2) return "地面点（类 2）";
    if (count == 1 && only == 6) return "建筑物点（类 6）";
    if (count == 1) return "类 " + list + " 的点";
    return count ? "所选类别（类 " + list + "）的点" : "所选类别的点";
}
}  // namespace

std::string class_shortage_message(uint32_t class_mask, int64_t have, int64_t need, bool classified,
                                   bool can_choose) {
    const std::string what = class_phrase(class_mask);
    // Must name the same two classes that class_phrase words specially, because the bracket is cut
    // off that wording below.
    const bool named = class_mask == (1u << 2) || class_mask == (1u << 6);
    // "地面点（类 2）" gives "地面点": the class its cloud must already hold
    const std::string held = named ? what.substr(0, what.find("（")) : std::string();
    const std::string remedy = named ? "请换用已分出" + held + "的点云" : std::string("请换用已分类的点云");
    // Without any classification the counts would say nothing, so have and need are left out.
    if (!classified) return "点云没有分类，其中没有" + what + "：" + remedy;
    return pc_format("%s只有 %lld 个，至少需要 %lld 个：", what.c_str(), static_cast<long long>(have),
                     static_cast<long long>(need)) +
           remedy + (can_choose ? "，或改选类别" : "");
}

// Computes the bounds if they are not yet valid, which is why the cloud is not const. A cloud with
// no width or no depth gives false.
bool terrain_cloud_extent(PointCloud& pc) {
    if (!pc.bounds_valid) pc_compute_bounds(pc);
    return pc.bounds_valid && pc.max_x - pc.min_x > 0 && pc.max_y - pc.min_y > 0;
}

}  // namespace lq
