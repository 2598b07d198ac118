/*
 * Checks profile sampling, residual statistics, hulls, lookup tables and boundary extraction on
 * inputs small enough to work out by hand. The grid tests start from one plane whose height equals
 * x, so expected heights can be read off the coordinates. The boundary tests build synthetic point
 * clouds instead and copy the true classes into the classification the extractors use. Exact
 * message texts are part of what is tested.
 */
#include "terrain/analysis.h"
#include "tests/support/terrain_scene.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace lq;

namespace {

// 12 x 3 unit cells whose height is the x of the cell centre.
DemGrid east_plane() {
    DemGrid g;
    g.nx = 12;
    g.ny = 3;
    g.cell = 1;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 12; ++c) g.z.push_back(c + 0.5f);
    // A mask byte of 0 marks a cell as usable.
    g.mask.assign(g.z.size(), 0);
    return g;
}

}  // namespace

TEST(TerrainProfile, StationsAndHeights) {
    DemGrid g = east_plane();
    std::vector<ProfilePoint> out;
    std::string msg;
    struct Case {
        double step;
        std::vector<double> d;
    } cases[] = {{3, {0, 3, 6, 9, 10}}, {2.5, {0, 2.5, 5, 7.5, 10}}};
    // The line is 10 long. Step 3 leaves a rest, so the end is added as a shorter last interval;
    // step 2.5 divides evenly and the end must not appear twice.
    for (const Case& c : cases) {
        ASSERT_TRUE(profile_sample(g, {0.5, 1.5, 0, 10.5, 1.5, 0}, c.step, out, msg)) << msg;
        ASSERT_EQ(out.size(), c.d.size());
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_DOUBLE_EQ(out[i].distance, c.d[i]);
            EXPECT_EQ(out[i].valid, 1);
            // On this plane the interpolated height has to equal x, which checks position and
            // height at once.
            EXPECT_NEAR(out[i].z, out[i].x, 1e-5);
        }
    }
    // A first segment of length 0 puts the first station on the first vertex.
    ASSERT_TRUE(profile_sample(g, {2, 1, 0, 2, 1, 0, 4, 1, 0}, 1, out, msg));
    // The next station, at distance 1, lies on the second segment at x = 3, so the zero-length
    // segment must neither use up distance nor cause a division by zero.
    EXPECT_DOUBLE_EQ(out[0].x, 2);
    EXPECT_DOUBLE_EQ(out[1].x, 3);
    // Beyond the east edge there is no height.
    ASSERT_TRUE(profile_sample(g, {11, 1.5, 0, 13, 1.5, 0}, 1, out, msg));
    // The 12 cells end at x = 12, and the stations fall at 11, 12 and 13.
    EXPECT_EQ(out[0].valid, 1);
    EXPECT_EQ(out[1].valid, 1);  // exactly on the edge
    EXPECT_EQ(out[2].valid, 0);
    // An invalid station is still returned, with height 0 rather than the no-data value.
    EXPECT_EQ(out[2].z, 0);
}

TEST(TerrainProfile, Refusals) {
    DemGrid g = east_plane();
    std::vector<ProfilePoint> out;
    std::string msg;
    EXPECT_FALSE(profile_sample(g, {0, 0, 0, 10, 0, 0}, 0, out, msg));
    EXPECT_EQ(msg, "断面采样：步长必须 > 0");
    EXPECT_FALSE(profile_sample(g, {0, 0, 0}, 1, out, msg));
    EXPECT_EQ(msg, "断面采样：折线顶点不足（需 ≥2）");
    EXPECT_FALSE(profile_sample(g, {1, 1, 0, 1, 1, 0}, 1, out, msg));
    EXPECT_EQ(msg, "断面采样：折线退化（总长 0）");
    // Billions of stations are refused instead of exhausting memory.
    EXPECT_FALSE(profile_sample(g, {0, 0, 0, 10, 0, 0}, 1e-9, out, msg));
    EXPECT_EQ(msg, "断面采样：步长过小");
    // Leaves 35 heights for 12 x 3 = 36 cells, so the grid no longer fits its own size.
    g.z.pop_back();
    EXPECT_FALSE(profile_sample(g, {0, 0, 0, 10, 0, 0}, 1, out, msg));
    EXPECT_EQ(msg, "断面采样：DEM 网格无效");
}

TEST(TerrainProfile, NearestValidCellBesideAGap) {
    DemGrid g = east_plane();
    // Row 1, column 5: the cell with its centre at (5.5, 1.5).
    g.z[12 + 5] = DEM_NODATA;
    double h = 0;
    ASSERT_TRUE(dem_sample_bilinear(g, 5.2, 1.6, h));  // within half a cell of the gap
    // The result is the plain height of column 4, the nearest cell with a height, and not a blend,
    // which would give a value near 5.2.
    EXPECT_FLOAT_EQ(h, 4.5f);
    // mask 0 over a no-data height: invalid for sampling.
    g.mask[12 + 5] = 0;
    ASSERT_TRUE(dem_sample_bilinear(g, 5.5, 1.5, h));
    EXPECT_NE(h, DEM_NODATA);
}

TEST(TerrainResiduals, OutlierRoundsAndCounts) {
    DemGrid g = east_plane();
    std::vector<double> pts;
    // Ten points lie exactly on the plane. The next one is 100 above it and has to be rejected,
    // and the last is off the grid, which makes 12 in all.
    for (int i = 0; i < 10; ++i) pts.insert(pts.end(), {i + 0.5, 1.5, i + 0.5});
    pts.insert(pts.end(), {10.5, 1.5, 110.5});
    pts.insert(pts.end(), {50, 50, 0});  // outside
    ResidualStats st;
    std::string msg;
    std::vector<int> statuses;
    // The callback has no captures and reaches the vector through the user pointer. It keeps the
    // status of each point, in input order: 1 for the outlier and 3 for the point outside.
    ASSERT_TRUE(residual_stats(
        pts, g, st,
        [](int64_t, double, double, double, double, double, int64_t, int64_t, int32_t, int32_t s, void* u) {
            static_cast<std::vector<int>*>(u)->push_back(s);
        },
        &statuses, msg));
    EXPECT_EQ(st.point_count, 12);
    EXPECT_EQ(st.used_count, 10);
    EXPECT_EQ(st.outlier_count, 1);
    EXPECT_EQ(st.outside_count, 1);
    // Zero is possible only if the outlier was removed before the error was computed.
    EXPECT_DOUBLE_EQ(st.rmse, 0);
    EXPECT_EQ(statuses.size(), 12u);
    EXPECT_EQ(statuses[10], 1);
    EXPECT_EQ(statuses[11], 3);

    // A mask byte of 0 decides: the cell has a height even over DEM_NODATA.
    g.z[12 + 1] = DEM_NODATA;
    std::vector<double> two = {0.5, 1.5, 0, 2.5, 1.5, 0};
    // Two points are below the minimum of three, yet the point count is filled in despite the
    // refusal.
    EXPECT_FALSE(residual_stats(two, g, st, nullptr, nullptr, msg));
    EXPECT_EQ(msg, "有效残差点不足 3 个（落在 DEM 有效格内的点太少），无法统计");
    EXPECT_EQ(st.point_count, 2);
    EXPECT_FALSE(residual_stats({}, g, st, nullptr, nullptr, msg));
    EXPECT_EQ(msg, "残差统计：点集为空");
    g.z.resize(5);
    EXPECT_FALSE(residual_stats(two, g, st, nullptr, nullptr, msg));
    EXPECT_EQ(msg, "残差统计：DEM 网格无效");
}

TEST(TerrainBoundaries, HullAndTables) {
    std::vector<int32_t> h;
    // Point 2 is inside the square and point 5 lies on its lower edge, so neither is a corner. The
    // rest come counter-clockwise from (0, 0).
    convex_hull_indices({0, 2, 1, 2, 0, 1}, {0, 0, 1, 2, 2, 0}, h);
    EXPECT_EQ(h, (std::vector<int32_t>{0, 1, 3, 4}));
    // Points on one line have no area; all of them come back, ordered along the line.
    convex_hull_indices({2, 0, 1}, {2, 0, 1}, h);
    EXPECT_EQ(h, (std::vector<int32_t>{1, 2, 0}));
    convex_hull_indices({1, 1}, {1, 1}, h);
    EXPECT_EQ(h, (std::vector<int32_t>{0, 1}));

    // Thresholds descend. 7 lies between 10 and 5 and gets index 1, while a value equal to a
    // threshold belongs to that threshold. Values below the last one, or as huge as 1e31, give 0.
    const float t[3] = {10, 5, 1};
    EXPECT_EQ(threshold_band_index(t, 3, 7), 1);
    EXPECT_EQ(threshold_band_index(t, 3, 10), 0);
    EXPECT_EQ(threshold_band_index(t, 3, 0.5), 0);
    EXPECT_EQ(threshold_band_index(t, 3, 1e31), 0);
    EXPECT_EQ(threshold_band_index(nullptr, 3, 1), -1);

    float out[3];
    // The expected values fit the square root of 100 * 100 / count: 10 for 100 and 5 for 400. In b
    // the spacing would grow from 5 to 10, which makes the result false, though the table has been
    // written to.
    const int64_t a[3] = {0, 100, 400}, b[3] = {0, 400, 100};
    EXPECT_TRUE(level_spacing_table(a, 3, 100, 100, 1, 1, 0.5, out));
    EXPECT_FLOAT_EQ(out[0], 10);
    EXPECT_FLOAT_EQ(out[1], 5);
    EXPECT_FLOAT_EQ(out[2], 0);
    EXPECT_FALSE(level_spacing_table(b, 3, 100, 100, 1, 1, 0.5, out));
    EXPECT_FLOAT_EQ(out[0], 5);
}

TEST(TerrainBoundaries, BuildingsOnePolygonEach) {
    lqtest::TerrainScene s;
    lqtest::add_box(s, 10, 10, 8, 6, 0.5, 30, 1);
    lqtest::add_box(s, 40, 40, 5, 5, 0.5, 20, 2);
    s.cloud.classification.assign(s.truth.begin(), s.truth.end());
    std::vector<TerrainPolyline> out;
    std::string msg;
    ASSERT_TRUE(extract_building_boundaries(s.cloud, 5, out, msg, nullptr, nullptr)) << msg;
    ASSERT_EQ(out.size(), 2u);
    // The requested distance 5 shows up as 2.00 in the message, and the -1 further down as 0.50.
    EXPECT_EQ(msg, "建筑物边界提取完成：2 个多边形（域数 2，简化距 2.00 m）");
    EXPECT_DOUBLE_EQ(out[0].elevation, 30);
    const auto& p = out[0].points;
    // Points are flat x, y, z triples, so the last vertex starts at size - 3; equal x and y mean a
    // closed ring.
    EXPECT_EQ(p[0], p[p.size() - 3]);
    EXPECT_EQ(p[1], p[p.size() - 2]);

    lqtest::TerrainScene few;
    // Two separate rows of 15 points just reach the minimum of 30. They form two regions, but a
    // straight row encloses no area and yields no polygon.
    for (int i = 0; i < 15; ++i) {
        lqtest::add_point(few, i * 0.1, 0, 5, 6);
        lqtest::add_point(few, 50 + i * 0.1, 50, 5, 6);
    }
    few.cloud.classification.assign(few.truth.begin(), few.truth.end());
    ASSERT_TRUE(extract_building_boundaries(few.cloud, -1, out, msg, nullptr, nullptr));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(msg, "建筑物边界提取完成：0 个多边形（域数 2，简化距 0.50 m）");
    // Takes one point out of the building class, leaving 29.
    few.cloud.classification[0] = 1;
    EXPECT_FALSE(extract_building_boundaries(few.cloud, 1, out, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "建筑物点（类 6）只有 29 个，至少需要 30 个：请换用已分出建筑物点的点云");
}

TEST(TerrainBoundaries, FlatAreaWithoutNoDataPolygons) {
    // L-shaped level ground: the empty quadrant touches the border and stays
    // without heights; it must not come out as a flat area at -3e30.
    lqtest::TerrainScene s;
    lqtest::add_ground(s, 0, 0, 60, 30, 0.5, 10, 0, 0, 3);
    lqtest::add_ground(s, 0, 30.5, 30, 29.5, 0.5, 10, 0, 0, 4);
    // A single point in the far corner stretches the extent to 60 x 60, so the empty quadrant
    // becomes part of the grid.
    lqtest::add_point(s, 60, 60, 10, 2);
    s.cloud.classification.assign(s.truth.begin(), s.truth.end());
    std::vector<TerrainPolyline> out;
    std::string msg;
    ASSERT_TRUE(extract_flat_boundaries(s.cloud, 0, out, msg, nullptr, nullptr)) << msg;
    ASSERT_FALSE(out.empty());
    for (const auto& l : out) EXPECT_NEAR(l.elevation, 10, 1e-3);
    // The threshold was passed as 0, and the message shows that 0.10 was used instead.
    EXPECT_NE(msg.find("坡度阈 0.10"), std::string::npos);

    lqtest::TerrainScene thin;
    // A strip 1 wide and 100 long has too few cells across for a slope, however long it is.
    lqtest::add_ground(thin, 0, 0, 1, 100, 0.5, 0, 0, 0, 5);
    thin.cloud.classification.assign(thin.truth.begin(), thin.truth.end());
    EXPECT_FALSE(extract_flat_boundaries(thin.cloud, 0.1, out, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "DEM 过小，无法计算坡度");
}
