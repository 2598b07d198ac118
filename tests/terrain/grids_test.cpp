/*
 * Checks the grid helpers next to the point classifier: geometry matching, cell lookup,
 * lowest-height grids, filling of empty cells, removal of small clusters and sliding minimum and
 * maximum windows. Simple cases have answers worked by hand. The no-data fill and the sliding
 * windows are also compared with slow, direct versions on random data; the generators have fixed
 * seeds, so a failure can be repeated.
 */
#include "terrain/classify.h"
#include "tests/support/terrain_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace lq;
using lqtest::TerrainScene;

namespace {

// Carries the geometry only, without heights, which is enough for the comparison of two grids.
DemGrid geometry(int64_t nx, int64_t ny, double cell, double ox, double oy) {
    DemGrid g;
    g.nx = nx;
    g.ny = ny;
    g.cell = cell;
    g.origin_x = ox;
    g.origin_y = oy;
    return g;
}

ConstraintRaster cgeometry(int64_t nx, int64_t ny, double cell, double ox, double oy) {
    ConstraintRaster c;
    c.nx = nx;
    c.ny = ny;
    c.cell = cell;
    c.origin_x = ox;
    c.origin_y = oy;
    return c;
}

}  // namespace

TEST(TerrainGrids, ConstraintMatchTolerancesAndMessages) {
    std::string msg;
    // Differences of 2e-10 in the cell and 1e-10 in the origin pass at a cell of 2, while 4e-9 in
    // the cell does not.
    EXPECT_TRUE(constraint_matches_dem(cgeometry(4, 3, 2.0 + 2e-10, 1e-10, 0), geometry(4, 3, 2.0, 0, 0), msg));
    EXPECT_TRUE(msg.empty());
    EXPECT_FALSE(constraint_matches_dem(cgeometry(4, 3, 2.0 + 4e-9, 0, 0), geometry(4, 3, 2.0, 0, 0), msg));
    EXPECT_EQ(msg.rfind("约束栅格与DEM格距不一致(", 0), 0u) << msg;
    // Both grids have 5000 cells, so comparing the totals would not tell them apart; each
    // dimension has to match.
    EXPECT_FALSE(constraint_matches_dem(cgeometry(100, 50, 1, 0, 0), geometry(50, 100, 1, 0, 0), msg));
    EXPECT_EQ(msg, "约束栅格尺寸(100x50)与DEM(50x100)不一致");
    // Both cells 0: the tolerance is 1e-9.
    EXPECT_TRUE(constraint_matches_dem(cgeometry(2, 2, 0, 0.5e-9, 0), geometry(2, 2, 0, 0, 0), msg));
    EXPECT_FALSE(constraint_matches_dem(cgeometry(2, 2, 0, 2e-9, 0), geometry(2, 2, 0, 0, 0), msg));
    EXPECT_FALSE(constraint_matches_dem(cgeometry(2, 2, 1, 0, 0.5), geometry(2, 2, 1, 0, 0), msg));
    EXPECT_EQ(msg, "约束栅格与DEM原点不一致(0.0000000000,0.5000000000 vs 0.0000000000,0.0000000000)");
    // A comparison with NaN is false, so a test for "difference above the tolerance" would let
    // this origin through.
    EXPECT_FALSE(constraint_matches_dem(cgeometry(2, 2, 1, std::nan(""), 0), geometry(2, 2, 1, 0, 0), msg));
}

TEST(TerrainGrids, CellPlacementClampsEdgesAndBadValues) {
    // 10.0 falls at index 10, one past the last column. A point exactly on the far edge still has
    // to land in a cell.
    EXPECT_EQ(grid_index_clamped(10.0, 0.0, 1.0, 10), 9);   // east edge into the last column
    EXPECT_EQ(grid_index_clamped(-3.0, 0.0, 1.0, 10), 0);   // west of the origin
    EXPECT_EQ(grid_index_clamped(std::nan(""), 0.0, 1.0, 10), 0);
    // 1e300 does not fit an integer, and converting it is undefined in C++, so the limit has to be
    // applied while the value is still a double.
    EXPECT_EQ(grid_index_clamped(1e300, 0.0, 1.0, 10), 9);
    EXPECT_EQ(grid_index_clamped(5.99, 0.0, 1.0, 10), 5);
}

TEST(TerrainGrids, MoveAssignEmptiesTheSource) {
    DemGrid a, b;
    b.z = {1, 2};
    b.mask = {0, 0};
    b.nx = 2;
    b.ny = 1;
    b.filled_cells = 3;
    // The plain counters must move along with the arrays; filled_cells is easily forgotten when a
    // field is added.
    dem_grid_move_assign(a, b);
    EXPECT_EQ(a.z.size(), 2u);
    EXPECT_TRUE(b.z.empty());
    EXPECT_EQ(a.filled_cells, 3);
    TinMesh m;
    EXPECT_EQ(tin_triangle_count(m), 0);
}

TEST(TerrainClassGrids, LowestGridNeedsExtentAndSkipsNoise) {
    TerrainScene s;
    lqtest::add_point(s, 5, 0, 1, 2);
    lqtest::add_point(s, 5, 9, 2, 2);
    std::vector<float> g;
    int64_t nx = -1, ny = -1;
    // Both points have x = 5, so the extent has no width. The counts start at -1 to show that the
    // call itself sets them to 0.
    lowest_z_grid(s.cloud, 1.0, g, nx, ny);
    EXPECT_EQ(nx, 0);
    EXPECT_EQ(ny, 0);
    EXPECT_TRUE(g.empty());

    TerrainScene t;
    lqtest::add_point(t, 0, 0, 10, 2);
    lqtest::add_point(t, 3.5, 0, -50, 7);  // noise alone in its cell
    lqtest::add_point(t, 5.9, 1.9, 12, 2);
    lqtest::set_all_classes(t.cloud, 2);
    t.cloud.classification[1] = 7;
    // With 2-unit cells x = 0, 3.5 and 5.9 fall into columns 0, 1 and 2. Skipping the noise
    // empties column 1, which then takes the lower of 10 and 12.
    lowest_z_grid(t.cloud, 0.0, g, nx, ny);  // cell 0 means 2 units
    ASSERT_EQ(nx, 3);
    ASSERT_EQ(ny, 1);
    EXPECT_FLOAT_EQ(g[0], 10);
    EXPECT_FLOAT_EQ(g[1], 10);  // filled from its lowest neighbour
    EXPECT_FLOAT_EQ(g[2], 12);
    t.cloud.classification.clear();
    lowest_z_grid(t.cloud, -1.0, g, nx, ny);
    EXPECT_FLOAT_EQ(g[1], -50);  // without classes noise takes part
}

TEST(TerrainClassGrids, FillNoDataRingsThenMinimum) {
    std::vector<float> all(6, DEM_NODATA);
    // With no height anywhere there is nothing to spread, so the grid stays as it is.
    grid_fill_nodata(all, 3, 2, DEM_NODATA);
    EXPECT_TRUE(std::all_of(all.begin(), all.end(), [](float v) { return v == DEM_NODATA; }));

    std::vector<float> g(200, DEM_NODATA);
    g[0] = 4;
    // The rings from cell 0 stop long before cell 199. The rest takes the minimum of the grid,
    // which is 4 as well.
    grid_fill_nodata(g, 200, 1, DEM_NODATA);
    EXPECT_TRUE(std::all_of(g.begin(), g.end(), [](float v) { return v == 4; }));

    // Fill values come from the start of each pass: the lowest adjacent height.
    std::vector<float> h = {5, DEM_NODATA, DEM_NODATA, 1};
    // Working in place from the right would set cell 2 to 1 first and then hand that 1 on to cell
    // 1, giving 1 where 5 is expected.
    grid_fill_nodata(h, 4, 1, DEM_NODATA);
    EXPECT_EQ(h, (std::vector<float>{5, 5, 1, 1}));
}

namespace {

// The fill as the passes define it: a scratch copy per pass, every empty cell
// looked at in every pass.
void reference_fill(std::vector<float>& g, int64_t nx, int64_t ny, float nd) {
    bool found = false;
    float minimum = 0;
    for (float v : g)
        if (v != nd && (!found || v < minimum)) minimum = v, found = true;
    if (!found) return;
    for (int pass = 0; pass < 64; ++pass) {
        // Reads go to g and writes to scratch, so a height moves one ring per pass whatever the
        // scan order.
        std::vector<float> scratch = g;
        bool unresolved = false;
        for (int64_t r = 0; r < ny; ++r)
            for (int64_t c = 0; c < nx; ++c) {
                if (g[r * nx + c] != nd) continue;
                float best = nd;
                for (int64_t rr = r - 1; rr <= r + 1; ++rr)
                    for (int64_t cc = c - 1; cc <= c + 1; ++cc) {
                        if ((rr == r && cc == c) || rr < 0 || rr >= ny || cc < 0 || cc >= nx) continue;
                        float v = g[rr * nx + cc];
                        // Here nd means "nothing found yet". It is tested before the comparison
                        // because it is a number itself and could otherwise win as the lowest
                        // height.
                        if (v != nd && (best == nd || v < best)) best = v;
                    }
                if (best != nd)
                    scratch[r * nx + c] = best;
                else
                    unresolved = true;
            }
        g.swap(scratch);
        // Only cells without a valid neighbour set the flag, so a clear flag means that this pass
        // filled the last empty ones.
        if (!unresolved) break;
    }
    for (float& v : g)
        if (v == nd) v = minimum;
}

}  // namespace

TEST(TerrainClassGrids, FillNoDataEqualsPassByPassFill) {
    // Scattered holes, a mostly empty grid, and two filled patches further
    // apart than 64 rings (the cells between take the minimum).
    struct Case {
        int64_t nx, ny;
        double filled;
        bool patches;
    } cases[] = {{37, 29, 0.6, false}, {80, 61, 0.01, false}, {300, 40, 0, true}, {1, 150, 0.02, false}};
    std::mt19937 rng(11);
    for (const Case& k : cases) {
        std::vector<float> g(static_cast<size_t>(k.nx * k.ny), DEM_NODATA);
        for (float& v : g)
            if (static_cast<double>(rng() % 10000) < k.filled * 10000) v = static_cast<float>(rng() % 500) / 10.0f;
        // Columns 6 to 289 are empty between the patches. 64 rings reach column 69 from the left
        // and 226 from the right, so 70 to 225 depend on the minimum.
        if (k.patches)
            for (int64_t r = 10; r < 20; ++r)
                for (int64_t c : {3, 4, 5, 290, 291})
                    g[static_cast<size_t>(r * k.nx + c)] = static_cast<float>(20 + (r * c) % 13);
        std::vector<float> want = g;
        reference_fill(want, k.nx, k.ny, DEM_NODATA);
        grid_fill_nodata(g, k.nx, k.ny, DEM_NODATA);
        // Exact equality is fair for floats here, since filling copies heights and does no
        // arithmetic.
        EXPECT_EQ(g, want) << k.nx << " x " << k.ny;
    }
}

TEST(TerrainClassGrids, RemoveSmallClustersGroupsByCornerContact) {
    TerrainScene s;
    // Two points in cells touching at a corner (2-unit cells), one far away.
    lqtest::add_point(s, 0.5, 0.5, 0, 6);
    lqtest::add_point(s, 2.5, 2.5, 0, 6);
    lqtest::add_point(s, 20.5, 20.5, 0, 6);
    lqtest::set_all_classes(s.cloud, 6);
    std::vector<uint64_t> idx = {0, 1, 2};
    EXPECT_EQ(remove_small_clusters(s.cloud, idx, 1), 0);
    // The points lie in cells (0, 0), (1, 1) and (10, 10). Corner contact makes a cluster of two,
    // so a minimum of 2 removes only the third point, which goes to class 1.
    EXPECT_EQ(remove_small_clusters(s.cloud, idx, 2), 1);
    EXPECT_EQ(lqtest::classes_of(s.cloud), (std::vector<uint8_t>{6, 6, 1}));
    EXPECT_EQ(remove_small_clusters(s.cloud, idx, 0), 0);
    std::vector<uint64_t> bad = {0, 1000};  // an index beyond the cloud is no member
    // Point 0 alone is below the minimum of 5 and is the one change counted; index 1000 must be
    // neither read nor counted.
    EXPECT_EQ(remove_small_clusters(s.cloud, bad, 5), 1);
}

TEST(TerrainGroundGrid, SlidingWindowsMatchBruteForce) {
    std::mt19937 rng(7);
    const int64_t w = 23, h = 17;
    std::vector<float> src(w * h), dst(w * h);
    for (float& v : src) v = static_cast<float>(rng() % 1000) / 10.0f;
    // The window spans 2 * half + 1 cells and is cut off at the borders. 0 is a plain copy, 16
    // covers a full column of 17 from any row, and 40 exceeds both dimensions.
    for (int64_t half : {0, 1, 2, 4, 16, 40})
        for (int mode : {0, 1}) {
            sliding_min_max_rows(src.data(), dst.data(), w, h, half, mode);
            for (int64_t r = 0; r < h; ++r)
                for (int64_t c = 0; c < w; ++c) {
                    float e = src[r * w + c];
                    // With half 2, column 0 looks at columns 0 to 2 and column 22 at 20 to 22.
                    for (int64_t k = std::max<int64_t>(0, c - half); k <= std::min(w - 1, c + half); ++k)
                        e = mode ? std::max(e, src[r * w + k]) : std::min(e, src[r * w + k]);
                    ASSERT_EQ(dst[r * w + c], e) << half << " " << mode;
                }
            // This starts from src again, not from the row result, so each direction is checked by
            // itself.
            sliding_min_max_columns(src.data(), dst.data(), w, h, half, mode);
            for (int64_t r = 0; r < h; ++r)
                for (int64_t c = 0; c < w; ++c) {
                    float e = src[r * w + c];
                    for (int64_t k = std::max<int64_t>(0, r - half); k <= std::min(h - 1, r + half); ++k)
                        e = mode ? std::max(e, src[k * w + c]) : std::min(e, src[k * w + c]);
                    ASSERT_EQ(dst[r * w + c], e);
                }
        }
}
