/*
 * Runs small synthetic inputs with hand-worked answers through the height-grid code: points to
 * grid, lines burned into a raster, hole and gap filling, despiking, smoothing, slope and shading.
 * Clouds go through dem_from_points or dem_build; lines go through burn_breaklines, whose
 * ConstraintRaster can then be passed back into dem_from_points to override heights. That raster
 * has to be burned with the cell size and dimensions of the grid it will constrain, so one test
 * builds the grid twice. Grids are flat row-major arrays, index r * nx + c, with rows rising with
 * y.
 */
#include "terrain/dem.h"
#include "tests/support/terrain_scene.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace lq;

namespace {

// n x n points on a regular grid over [0, size], all of class `cls`.
PointCloud grid_cloud(int n, double size, uint8_t cls, double (*zf)(double, double)) {
    // n must be at least 2, because the spacing is size / (n - 1). Point r * n + c lies at column
    // c and row r, so point 0 is the corner (0, 0) and the last one is (size, size).
    PointCloud pc;
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            double x = size * c / (n - 1), y = size * r / (n - 1);
            pc.xyz.insert(pc.xyz.end(), {x, y, zf(x, y)});
        }
    lqtest::set_all_classes(pc, cls);
    return pc;
}

double flat(double, double) { return 10; }
double east(double x, double) { return x; }

// The results of one build that the selection and cell size tests look at; the heights themselves
// are dropped.
struct Built {
    bool ok;
    double cell;
    int64_t nx, ny;
    std::string msg;
};

// Bit k of the mask selects class k, so the default 4 (1 << 2) takes class 2, the class most of
// these clouds carry.
Built build(const PointCloud& pc, double explicit_cell, double min_cell, uint32_t mask = 4) {
    // Value-initialised, so the cell and the counts read as 0 even where a refused build leaves
    // them untouched.
    Built b{};
    std::vector<float> z;
    b.ok = dem_from_points(pc, b.cell, b.nx, b.ny, z, b.msg, nullptr, nullptr, explicit_cell, mask, min_cell, nullptr,
                           0, nullptr, nullptr, false);
    return b;
}

}  // namespace

TEST(TerrainDem, CellSizeRules) {
    // 10000 points over 100 x 100 m, about one per square metre. With neither cell argument given
    // this density yields a 2 m cell.
    PointCloud pc = grid_cloud(100, 100, 2, flat);
    struct Case {
        double explicit_cell, min_cell, cell;
        int64_t nx;
    } cases[] = {{0, 0, 2, 51}, {0, 3, 3, 34}, {0, 8, 5, 21}, {10, 0, 10, 11}};
    // The node count is floor(100 / cell) + 1: 51 for 2 m, 34 for 3 m, 21 for 5 m and 11 for 10 m.
    // A minimum of 8 gives only 5, so the minimum is capped, while an explicit 10 is taken as it
    // is.
    for (const Case& c : cases) {
        Built b = build(pc, c.explicit_cell, c.min_cell);
        ASSERT_TRUE(b.ok) << b.msg;
        EXPECT_DOUBLE_EQ(b.cell, c.cell);
        EXPECT_EQ(b.nx, c.nx);
        EXPECT_EQ(b.ny, c.nx);
    }
    // A tiny explicit cell must be refused, not overflow the cell count.
    Built tiny = build(pc, 1e-300, 0);
    EXPECT_FALSE(tiny.ok);
    // Thinning would not help: the message names the extent and the cell.
    EXPECT_EQ(tiny.msg,
              "DEM 格网过大：点云范围 100.0 × 100.0 m、格距 1e-300 m 需 无穷多 格（上限 4000 万格），请加大格距或分块处理");
}

TEST(TerrainDem, SelectionCountsAndClasses) {
    PointCloud pc = grid_cloud(10, 9, 2, flat);
    // One of exactly 100 points leaves the class, so 99 remain, one short of the minimum. Putting
    // it back makes the same cloud pass.
    pc.classification[0] = 1;
    Built b = build(pc, 0, 0);
    EXPECT_FALSE(b.ok);
    EXPECT_EQ(b.msg, "地面点（类 2）只有 99 个，至少需要 100 个：请换用已分出地面点的点云，或改选类别");
    pc.classification[0] = 2;
    EXPECT_TRUE(build(pc, 0, 0).ok);
    pc.classification.assign(100, 40);  // classes 32 and above are never selected
    EXPECT_FALSE(build(pc, 0, 0, 0xffffffffu).ok);
    // Without classes there is nothing to select by, and the build is refused rather than falling
    // back to the whole cloud.
    pc.classification.clear();
    EXPECT_FALSE(build(pc, 0, 0).ok);
}

TEST(TerrainDem, LowestOrHighestPerCell) {
    PointCloud pc = grid_cloud(10, 9, 2, flat);
    // Within the despike threshold of the neighbours, so the pick survives.
    pc.xyz.insert(pc.xyz.end(), {0.1, 0.1, 9.9, 0.2, 0.2, 10.2});
    // The class array runs parallel to the points, so two appended points need two appended
    // classes.
    pc.classification.insert(pc.classification.end(), {2, 2});
    for (bool highest : {false, true}) {
        DemGrid g;
        std::string msg;
        DemBuildParams p;
        p.cell_size = 1;
        ASSERT_TRUE(dem_build(pc, p, g, msg, nullptr, nullptr, highest));
        // With a 1 m cell, cell 0 holds the heights 10, 9.9 and 10.2, so the lowest pick is 9.9
        // and the highest 10.2. Neither is the original grid point.
        EXPECT_EQ(g.z[0], highest ? 10.2f : 9.9f);
    }
}

TEST(TerrainDem, HolesBorderAndEnclosed) {
    const float N = DEM_NODATA;
    // 5 x 4: one enclosed hole of two cells, one no-data cell on the border.
    std::vector<float> z = {N, 1, 1, 1, 1,  //
                            1, N, N, 1, 1,  //
                            1, 1, 2, 1, 1,  //
                            1, 1, 1, 1, 1};
    // The border cell 0 touches hole cell 6 only at a corner. The hole still counts as enclosed,
    // so cells connect through edges here; joining across corners would make the whole hole part
    // of the border.
    int64_t enclosed = 0, border = 0;
    dem_fill_enclosed_holes(z, 5, 4, N, enclosed, border, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(enclosed, 2);
    EXPECT_EQ(border, 1);
    EXPECT_EQ(z[0], N);
    // Cell 7 lies directly above the 2 in cell 12 and yet both hole cells become 1: the lower rim
    // height wins, not a mean.
    EXPECT_EQ(z[6], 1);
    EXPECT_EQ(z[7], 1);
}

TEST(TerrainDem, DespikeKeepsConstrainedCells) {
    std::vector<float> z(9, 4.0f);
    // The centre stands 5 above its eight equal neighbours, far over the threshold of 0.3. It
    // drops to 4 unless its constraint flag is set.
    z[4] = 9;
    std::vector<float> a = z;
    dem_despike(a, 3, 3, DEM_NODATA, 0.3, nullptr);
    EXPECT_EQ(a[4], 4.0f);
    std::vector<uint8_t> c(9, 0);
    c[4] = 1;
    std::vector<float> b = z;
    dem_despike(b, 3, 3, DEM_NODATA, 0.3, &c);
    EXPECT_EQ(b[4], 9.0f);
}

TEST(TerrainDem, SmoothingLevels) {
    std::vector<float> z(49, 0.0f);
    z[24] = 10;
    std::vector<float> a = z;
    // Level 0 must leave the grid bit for bit unchanged.
    dem_smooth(a, 7, 7, DEM_NODATA, 0, nullptr, nullptr);
    EXPECT_EQ(a, z);
    std::vector<float> b = z, c = z;
    dem_smooth(b, 7, 7, DEM_NODATA, 2, nullptr, nullptr);
    dem_smooth(c, 7, 7, DEM_NODATA, 7, nullptr, nullptr);
    // Level 7 gives the same grid as level 2, so higher levels are cut to 2.
    EXPECT_EQ(b, c);
    EXPECT_LT(b[24], 10.0f);
    EXPECT_GT(b[23], 0.0f);
    // A protected cell stops the kernel and keeps its value.
    std::vector<uint8_t> prot(49, 0);
    // Cell 23 is the left neighbour of the peak in cell 24. Unprotected it rose above 0 in the run
    // before, so a value of exactly 0 here shows that the protection held.
    prot[23] = 1;
    std::vector<float> d = z;
    int64_t stops = 0;
    dem_smooth(d, 7, 7, DEM_NODATA, 2, &prot, &stops);
    EXPECT_EQ(d[23], 0.0f);
    EXPECT_GT(stops, 0);
}

TEST(TerrainDem, BreaklineBurnedIntoTheGrid) {
    PointCloud pc = grid_cloud(41, 40, 2, east);  // cell 2 m, origin (0, 0), 21 x 21
    double cell;
    int64_t nx, ny;
    std::vector<float> z;
    std::string msg;
    // This first build only finds the geometry. The raster below must be burned with the same nx,
    // ny and cell.
    ASSERT_TRUE(dem_from_points(pc, cell, nx, ny, z, msg, nullptr, nullptr, 0, 4, 0, nullptr, 2, nullptr, nullptr,
                                false));
    std::vector<Breakline> lines(1);
    lines[0].xyz = {1, 20.5, 55, 39, 20.5, 55};  // a wall at 55 m across the slope
    ConstraintRaster cr;
    BreaklineBurnStats bs;
    ASSERT_TRUE(burn_breaklines(lines, nx, ny, cell, 0, 0, cr, bs, msg, nullptr, nullptr)) << msg;
    DemGrid g;
    DemBuildStats st;
    // The second build takes the raster. The terrain rises from 0 to 40 m, so 55 can only come
    // from the wall, and exact equality shows that no later step altered a constrained cell.
    ASSERT_TRUE(dem_from_points(pc, cell, nx, ny, z, msg, nullptr, nullptr, 0, 4, 0, &g, 2, &cr, &st, false)) << msg;
    int64_t constrained = 0;
    for (size_t k = 0; k < cr.mask.size(); ++k)
        if (cr.mask[k]) {
            ++constrained;
            EXPECT_EQ(g.z[k], 55.0f);
            EXPECT_EQ(g.cell_source[k], 1);
        }
    EXPECT_EQ(st.constrained_cells, constrained);
    // One unbroken line has two ends.
    EXPECT_EQ(st.line_end_cells, 2);
    EXPECT_EQ(st.burned_cells, constrained);

    // One cell of shift is enough to be refused. The message goes on with the coordinates, so
    // rfind(..., 0) == 0 compares just its beginning.
    ConstraintRaster shifted = cr;
    shifted.origin_x += cell;
    EXPECT_FALSE(dem_from_points(pc, cell, nx, ny, z, msg, nullptr, nullptr, 0, 4, 0, nullptr, 2, &shifted, nullptr,
                                 false));
    EXPECT_EQ(msg.rfind("约束栅格与 DEM 几何不一致：约束栅格与DEM原点不一致(", 0), 0u) << msg;
    // The geometry fields still agree here; only the buffer is one value short, which needs a
    // check of its own before the buffer is indexed.
    ConstraintRaster shorter = cr;
    shorter.burnZ.pop_back();
    EXPECT_FALSE(dem_from_points(pc, cell, nx, ny, z, msg, nullptr, nullptr, 0, 4, 0, nullptr, 2, &shorter, nullptr,
                                 false));
    EXPECT_EQ(msg, "约束栅格缓冲尺寸与 DEM 格网不符（burnZ/mask 长度错误）");
}

TEST(TerrainBreaklines, HorizontalSegmentAndStaircase) {
    std::vector<Breakline> lines(1);
    // The height climbs 1 per unit of x and is taken at the cell centre, not at the segment ends:
    // column 0 gets 0.5 - 0.25 = 0.25 and column 9 gets 9.25.
    lines[0].xyz = {0.25, 0.5, 0, 9.75, 0.5, 9.5};
    ConstraintRaster cr;
    BreaklineBurnStats st;
    std::string msg;
    ASSERT_TRUE(burn_breaklines(lines, 10, 1, 1, 0, 0, cr, st, msg, nullptr, nullptr)) << msg;
    for (int c = 0; c < 10; ++c) {
        EXPECT_EQ(cr.mask[c], 1);
        EXPECT_FLOAT_EQ(cr.burnZ[c], static_cast<float>(c + 0.5 - 0.25));
    }
    EXPECT_EQ(st.segments_inside, 1);
    EXPECT_EQ(st.segments_clipped, 0);

    // The line runs over 9 column steps and 7 row steps. A path that moves through edges only
    // needs 1 + 9 + 7 = 17 cells, the lower bound below; diagonal steps could do with 10.
    lines[0].xyz = {0.5, 0.5, 0, 9.5, 7.5, 0};
    ASSERT_TRUE(burn_breaklines(lines, 10, 10, 1, 0, 0, cr, st, msg, nullptr, nullptr));
    EXPECT_EQ(st.gap_cells, 0);
    // Every marked cell but the first touches an earlier one along an edge.
    int marked = 0;
    for (int64_t k = 0; k < 100; ++k) {
        if (!cr.mask[k]) continue;
        ++marked;
        int64_t r = k / 10, c = k % 10;
        // The column tests keep k - 1 and k + 1 in the same row; without them column 0 would count
        // the last cell of the row before as a neighbour.
        bool edge = (c > 0 && cr.mask[k - 1]) || (c < 9 && cr.mask[k + 1]) || (r > 0 && cr.mask[k - 10]) ||
                    (r < 9 && cr.mask[k + 10]);
        EXPECT_TRUE(edge) << c << "," << r;
    }
    EXPECT_GE(marked, 17);
}

TEST(TerrainBreaklines, CrossingLinesConflictsAndGaps) {
    std::vector<Breakline> lines(2);
    lines[0].xyz = {0.5, 2.5, 10, 4.5, 2.5, 10};
    lines[1].xyz = {2.5, 0.5, 12, 2.5, 4.5, 12};
    ConstraintRaster cr;
    BreaklineBurnStats st;
    std::string msg;
    ASSERT_TRUE(burn_breaklines(lines, 5, 5, 1, 0, 0, cr, st, msg, nullptr, nullptr));
    // Both lines reach cell 12, one with 10 and one with 12. It keeps 12 and counts as a single
    // conflict.
    EXPECT_FLOAT_EQ(cr.burnZ[2 * 5 + 2], 12);
    EXPECT_EQ(st.conflict_cells, 1);
    EXPECT_DOUBLE_EQ(st.burn_z_min, 10);
    EXPECT_DOUBLE_EQ(st.burn_z_max, 12);

    // Two cells touching at a corner: the other two cells of the block are
    // filled with their mean. Short segments keep each line in one cell.
    lines[0].xyz = {0.4, 0.4, 2, 0.6, 0.6, 2};
    // The lines mark cells 0 and 4 with heights 2 and 4, so cells 1 and 3 of that 2 x 2 block get
    // (2 + 4) / 2 = 3.
    lines[1].xyz = {1.4, 1.4, 4, 1.6, 1.6, 4};
    ASSERT_TRUE(burn_breaklines(lines, 3, 3, 1, 0, 0, cr, st, msg, nullptr, nullptr));
    EXPECT_EQ(st.gap_cells, 2);
    EXPECT_FLOAT_EQ(cr.burnZ[1], 3);
    EXPECT_FLOAT_EQ(cr.burnZ[3], 3);
    // The same statistics object held 2 gap cells from the call before, so the 0 also shows that
    // each burn starts its counts anew.
    ASSERT_TRUE(burn_breaklines(lines, 3, 1, 1, 0, 0, cr, st, msg, nullptr, nullptr));
    EXPECT_EQ(st.gap_cells, 0);  // one row: no gap closing
}

TEST(TerrainBreaklines, ReenteringLineIsNotJoinedAcrossTheOutside) {
    std::vector<Breakline> lines(1);
    // The line leaves through the east edge near (10, 8.9) and comes back through the north edge
    // near (4.8, 10). Its corner (13, 13) is outside, so the cells between exit and re-entry must
    // stay unmarked.
    lines[0].xyz = {5, 2, 1, 13, 13, 1, 2, 9, 1};
    ConstraintRaster cr;
    BreaklineBurnStats st;
    std::string msg;
    ASSERT_TRUE(burn_breaklines(lines, 10, 10, 1, 0, 0, cr, st, msg, nullptr, nullptr));
    EXPECT_EQ(st.segments_clipped, 2);
    for (int c = 5; c <= 7; ++c) EXPECT_EQ(cr.mask[8 * 10 + c], 0) << c;
}

TEST(TerrainBreaklines, Refusals) {
    ConstraintRaster cr;
    BreaklineBurnStats st;
    std::string msg;
    std::vector<Breakline> none;
    EXPECT_FALSE(burn_breaklines(none, 5, 5, 1, 0, 0, cr, st, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "断裂线集合为空");
    std::vector<Breakline> one(1);
    // A single point makes no segment. The size and cell refusals below still come first, so those
    // arguments are checked before the lines.
    one[0].xyz = {1, 1, 1};
    EXPECT_FALSE(burn_breaklines(one, 0, 5, 1, 0, 0, cr, st, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "栅格尺寸非法（nx/ny 必须为正）");
    EXPECT_FALSE(burn_breaklines(one, 5, 5, 0, 0, 0, cr, st, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "格距非法（cell 必须为正）");
    EXPECT_FALSE(burn_breaklines(one, 5, 5, 1, 0, 0, cr, st, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "断裂线无有效线段");
    one[0].xyz = {100, 100, 0, 120, 100, 0};
    EXPECT_FALSE(burn_breaklines(one, 5, 5, 1, 0, 0, cr, st, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "全部线段出界：断裂线与栅格范围无交集（检查坐标系/范围是否匹配）");
    EXPECT_EQ(st.segments_outside, 1);
    // The segment lies inside this larger extent, so the refusal comes from the 10^10 cells and
    // not from a missing overlap.
    EXPECT_FALSE(burn_breaklines(one, 100000, 100000, 1, 0, 0, cr, st, msg, nullptr, nullptr));
    double t0, t1;
    // The segment is 20 long in x: it enters at 5 / 20 = 0.25 and leaves at 15 / 20 = 0.75. The
    // second one runs parallel to the rectangle above it, so no part remains.
    EXPECT_TRUE(clip_segment_rect(-5, 5, 15, 5, 0, 10, 0, 10, t0, t1));
    EXPECT_DOUBLE_EQ(t0, 0.25);
    EXPECT_DOUBLE_EQ(t1, 0.75);
    EXPECT_FALSE(clip_segment_rect(-5, 11, 15, 11, 0, 10, 0, 10, t0, t1));
}

namespace {
// With a cell of 1, gx and gy are the exact slopes along x and y. A mask value of 0 marks a cell
// that has a height.
DemGrid plane_grid(int64_t n, double gx, double gy) {
    DemGrid g;
    g.nx = g.ny = n;
    g.cell = 1;
    for (int64_t r = 0; r < n; ++r)
        for (int64_t c = 0; c < n; ++c) g.z.push_back(static_cast<float>(gx * c + gy * r));
    g.mask.assign(g.z.size(), 0);
    return g;
}
}  // namespace

TEST(TerrainDerivatives, PlanesAndEdges) {
    struct Case {
        double gx, gy, slope, aspect, hill;
    } cases[] = {
        {1, 0, 45, 270, 255 * (std::cos(M_PI / 4) - std::sin(M_PI / 4) * std::sin(7 * M_PI / 4)) / std::sqrt(2.0)},
        {0, 1, 45, 180, -1},
        {0, 0, 0, -1, 255 * std::cos(M_PI / 4)},
    };
    // Aspect is the compass direction of descent: rising east faces west (270), rising north faces
    // south (180), and flat ground has none (-1). A negative hill value skips the shading check.
    for (const Case& c : cases) {
        DemGrid g = plane_grid(5, c.gx, c.gy);
        std::vector<float> s, a, h;
        dem_derivatives(g, &s, &a, &h);
        EXPECT_NEAR(s[12], c.slope, 1e-4);
        EXPECT_NEAR(a[12], c.aspect, 1e-4);
        if (c.hill >= 0) {
            EXPECT_NEAR(h[12], c.hill, 1e-3);
        }
        EXPECT_EQ(s[0], DERIVATIVE_NODATA);
    }
    DemGrid g3 = plane_grid(3, 1, 0);
    std::vector<float> s;
    dem_derivatives(g3, &s, nullptr, nullptr);
    // A cell needs its full 3 x 3 window, so a 3 x 3 grid yields a value only in the centre.
    for (int k = 0; k < 9; ++k) EXPECT_EQ(s[k] != DERIVATIVE_NODATA, k == 4);
    DemGrid g = plane_grid(5, 1, 0);
    ConstraintRaster cr;
    cr.nx = cr.ny = 5;
    cr.cell = 1;
    cr.mask.assign(25, 0);
    cr.mask[12] = 1;
    std::string msg;
    ASSERT_TRUE(dem_derivatives_checked(g, cr, &s, nullptr, nullptr, msg));
    // The nine inner cells of a 5 x 5 grid all have cell 12 in their window, and the other sixteen
    // lie on the edge. One constrained centre therefore blanks the whole result.
    for (int k = 0; k < 25; ++k) EXPECT_EQ(s[k], DERIVATIVE_NODATA);
    cr.mask.pop_back();
    EXPECT_FALSE(dem_derivatives_checked(g, cr, &s, nullptr, nullptr, msg));
    EXPECT_EQ(msg, "约束栅格掩码尺寸与 DEM 格网不符");
    g.z.resize(10);  // heights short of the geometry: no result, no overrun
    dem_derivatives(g, &s, nullptr, nullptr);
    EXPECT_EQ(s.size(), 25u);
    EXPECT_EQ(s[12], DERIVATIVE_NODATA);
}

TEST(TerrainFillGaps, RingByRingAndWithoutMask) {
    DemGrid g = plane_grid(5, 0, 0);
    for (float& v : g.z) v = 3;
    g.z[12] = DEM_NODATA;
    g.mask[12] = 1;
    int64_t filled = 0;
    DemGrid a = g;
    // The second argument is a distance: 0 reaches no ring, while 1 reaches one ring of 1 m cells.
    // Filling also resets the mask from 1 to 0.
    ASSERT_TRUE(dem_fill_gaps(a, 0, nullptr, nullptr, &filled));
    EXPECT_EQ(filled, 0);
    ASSERT_TRUE(dem_fill_gaps(a, 1, nullptr, nullptr, &filled));
    EXPECT_EQ(filled, 1);
    EXPECT_EQ(a.z[12], 3.0f);
    EXPECT_EQ(a.mask[12], 0);
    // A grid without a mask gets one instead of being written out of bounds.
    DemGrid b = g;
    b.mask.clear();
    ASSERT_TRUE(dem_fill_gaps(b, 1, nullptr, nullptr, &filled));
    EXPECT_EQ(filled, 1);
    EXPECT_EQ(b.mask.size(), 25u);
    // A corner cell sees only three neighbours; with two valid it waits.
    DemGrid c = g;
    c.z[12] = 3;
    c.mask[12] = 0;
    c.z[0] = c.z[1] = DEM_NODATA;
    c.mask[0] = c.mask[1] = 1;
    // Cell 1 has four valid neighbours and is filled first. That gives corner 0 its third one, so
    // it follows in the next ring, which a distance of 2.5 still covers.
    ASSERT_TRUE(dem_fill_gaps(c, 2.5, nullptr, nullptr, &filled));
    EXPECT_EQ(filled, 2);
}

TEST(TerrainDem, HoleSourcesAndLineEnds) {
    const float N = DEM_NODATA;
    std::vector<float> z = {5, 5, 5, 1, N, 5, 5, 5, 5};
    std::vector<uint8_t> constrained = {0, 0, 0, 1, 0, 0, 0, 0, 0}, sources;
    int64_t enclosed = 0, border = 0, from_c = 0, from_o = 0;
    // The hole takes the 1 from cell 3, a constrained cell, so its source is 1 and it counts in
    // from_c. The sources array is empty on entry and sized by the call.
    dem_fill_enclosed_holes(z, 3, 3, N, enclosed, border, &constrained, &sources, &from_c, &from_o);
    EXPECT_EQ(enclosed, 1);
    EXPECT_EQ(z[4], 1.0f);
    EXPECT_EQ(sources[4], 1);
    EXPECT_EQ(sources[3], 1);
    EXPECT_EQ(sources[0], 0);
    EXPECT_EQ(from_c, 1);
    EXPECT_EQ(from_o, 0);

    std::vector<uint8_t> line = {1, 1, 1, 0, 0, 0, 0, 0, 1}, ends;
    mask_line_ends(line, 3, 3, ends);
    // Cells 0 and 2 have one marked neighbour and the lone cell 8 has none, and these count as
    // ends. Cell 1 lies between two and does not.
    EXPECT_EQ(ends, (std::vector<uint8_t>{1, 0, 1, 0, 0, 0, 0, 0, 1}));
}

TEST(TerrainBreaklines, SegmentCrossingFromOutsideIsClipped) {
    std::vector<Breakline> lines(1);
    lines[0].xyz = {-5, 2.5, 0, 15, 2.5, 20};
    ConstraintRaster cr;
    BreaklineBurnStats st;
    std::string msg;
    ASSERT_TRUE(burn_breaklines(lines, 10, 5, 1, 0, 0, cr, st, msg, nullptr, nullptr));
    // A clipped segment is counted as inside too. Heights still follow the unclipped segment, z =
    // x + 5, so column 0 gets 5.5 rather than starting again from 0.
    EXPECT_EQ(st.segments_inside, 1);
    EXPECT_EQ(st.segments_clipped, 1);
    for (int c = 0; c < 10; ++c) {
        EXPECT_EQ(cr.mask[2 * 10 + c], 1);
        EXPECT_FLOAT_EQ(cr.burnZ[2 * 10 + c], static_cast<float>(c + 5.5));
    }
}

TEST(TerrainDem, HeightsThatAreNotNumbersAreNoHeights) {
    PointCloud pc = grid_cloud(12, 11, 2, flat);
    // Index 2 is the height of point 0. The other 143 points still meet the minimum of 100, so the
    // build has to succeed with that point left out.
    pc.xyz[2] = std::nan("");
    DemGrid g;
    std::string msg;
    DemBuildParams p;
    p.cell_size = 1;
    ASSERT_TRUE(dem_build(pc, p, g, msg, nullptr, nullptr, false)) << msg;
    for (float v : g.z) EXPECT_FALSE(std::isnan(v));
}
