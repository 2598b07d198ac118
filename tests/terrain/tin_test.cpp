/*
 * Builds meshes from hand-made and seeded random clouds and compares them with answers worked out
 * separately. Clouds go through tin_build, and the resulting TinMesh is checked for triangle
 * count, orientation, empty circumcircles and covered area, with hull_area as the reference. The
 * point-in-circle and point-location routines, tin_smooth and tin_to_dem are called directly on
 * geometry set up in the test. Several tests use coordinates in the millions, where one unit in
 * the last place is coarse enough for rounding to matter.
 */
#include "terrain/tin.h"
#include "tests/support/terrain_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

using namespace lq;

namespace {

// The values are x, y, z triples in one flat run, so their number must be a multiple of three.
// Classification and intensity are not set.
PointCloud cloud_of(std::initializer_list<double> xyz) {
    PointCloud pc;
    pc.xyz.assign(xyz.begin(), xyz.end());
    return pc;
}

// Twice the area of triangle t, positive when its corners run counter-clockwise. For (0,0),
// (10,0), (10,10) it is 10 * 10 - 10 * 0 = 100. Callers halve it when they sum areas.
double signed_area2(const TinMesh& m, size_t t) {
    const int64_t* v = &m.triangles[3 * t];
    return (m.x[v[1]] - m.x[v[0]]) * (m.y[v[2]] - m.y[v[0]]) - (m.x[v[2]] - m.x[v[0]]) * (m.y[v[1]] - m.y[v[0]]);
}

// Area of the convex hull of the cloud's points (monotone chain).
double hull_area(const PointCloud& pc) {
    // Only x and y enter the hull. Sorting by x, then y, is what lets one sweep build one side of
    // it.
    std::vector<std::pair<double, double>> p;
    for (size_t i = 0; i < pc.xyz.size() / 3; ++i) p.emplace_back(pc.xyz[3 * i], pc.xyz[3 * i + 1]);
    std::sort(p.begin(), p.end());
    auto cross = [](const auto& o, const auto& a, const auto& b) {
        return (a.first - o.first) * (b.second - o.second) - (a.second - o.second) * (b.first - o.first);
    };
    std::vector<std::pair<double, double>> h;
    // The first pass builds the lower chain from left to right; reversing p makes the second build
    // the upper chain from right to left.
    for (int pass = 0; pass < 2; ++pass) {
        // The second pass may pop only its own points, so the chain already finished stays whole.
        const size_t base = h.size();
        for (const auto& q : p) {
            while (h.size() >= base + 2 && cross(h[h.size() - 2], h.back(), q) <= 0) h.pop_back();
            h.push_back(q);
        }
        // The last point of each chain is the first of the other, so it is dropped here to appear
        // once.
        h.pop_back();
        std::reverse(p.begin(), p.end());
    }
    double a = 0;
    // Fan of triangles from h[0]. The terms for the first and last i are zero because two of their
    // corners coincide.
    for (size_t i = 0; i < h.size(); ++i) a += cross(h[0], h[i], h[(i + 1) % h.size()]);
    return a / 2;
}

}  // namespace

// With n points and h of them on the hull there are 2n - 2 - h triangles: four corners give 8 - 2
// - 4 = 2, and adding the centre gives 10 - 2 - 4 = 4.
TEST(TerrainTin, SquareAndCentre) {
    TinMesh m;
    std::string msg;
    ASSERT_TRUE(tin_build(cloud_of({0, 0, 0, 10, 0, 1, 10, 10, 2, 0, 10, 3}), TinBuildParams{}, 0, m, msg, nullptr,
                          nullptr))
        << msg;
    EXPECT_EQ(tin_triangle_count(m), 2);
    ASSERT_TRUE(tin_build(cloud_of({0, 0, 0, 10, 0, 1, 10, 10, 2, 0, 10, 3, 5, 5, 9}), TinBuildParams{}, 0, m, msg,
                          nullptr, nullptr));
    EXPECT_EQ(tin_triangle_count(m), 4);
}

// Two points share (10, 10). Both keep a place in the vertex arrays, so indices still match the
// input, but the triangles refer to only one of them.
TEST(TerrainTin, DuplicatesStayUnusedVertices) {
    TinMesh m;
    std::string msg;
    ASSERT_TRUE(tin_build(cloud_of({0, 0, 0, 10, 0, 1, 10, 10, 2, 0, 10, 3, 10, 10, 7}), TinBuildParams{}, 0, m, msg,
                          nullptr, nullptr));
    EXPECT_EQ(m.x.size(), 5u);
    EXPECT_EQ(tin_triangle_count(m), 2);
    std::set<int64_t> used(m.triangles.begin(), m.triangles.end());
    EXPECT_EQ(used.size(), 4u);
}

TEST(TerrainTin, RandomCloudIsDelaunayAndCounterClockwise) {
    lqtest::SceneRandom rnd(11);
    PointCloud pc;
    // Offsets of map size leave fewer digits for the differences between points than a cloud near
    // the origin would.
    for (int i = 0; i < 2000; ++i) pc.xyz.insert(pc.xyz.end(), {500000 + rnd.uniform() * 300, 3500000 + rnd.uniform() * 200, rnd.uniform()});
    TinMesh m;
    std::string msg;
    ASSERT_TRUE(tin_build(pc, TinBuildParams{}, 0, m, msg, nullptr, nullptr)) << msg;
    const size_t nt = m.triangles.size() / 3;
    // A planar triangulation of n points with h on the hull has 2n - 2 - h
    // triangles, h about 20 here.
    EXPECT_GT(nt, 3900u);
    // For n = 2000 and h = 20 the count is 4000 - 2 - 20 = 3978, so the two bounds leave room for
    // a different hull size.
    EXPECT_LT(nt, 4000u);
    for (size_t t = 0; t < nt; ++t) ASSERT_GT(signed_area2(m, t), 0) << t;
    // Empty circumcircles, checked by brute force on a sample of triangles.
    for (size_t t = 0; t < nt; t += 37) {
        const int64_t* v = &m.triangles[3 * t];
        for (size_t p = 0; p < m.x.size(); ++p) {
            if (static_cast<int64_t>(p) == v[0] || static_cast<int64_t>(p) == v[1] || static_cast<int64_t>(p) == v[2])
                continue;
            // Corners are taken relative to p before squaring, which keeps the terms at the size
            // of the cloud instead of the size of the coordinates.
            const double ax = m.x[v[0]] - m.x[p], ay = m.y[v[0]] - m.y[p];
            const double bx = m.x[v[1]] - m.x[p], by = m.y[v[1]] - m.y[p];
            const double cx = m.x[v[2]] - m.x[p], cy = m.y[v[2]] - m.y[p];
            const double a2 = ax * ax + ay * ay, b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
            // In-circle determinant for a counter-clockwise triangle: positive when p is inside
            // the circle. With p at the origin and corners (1,0), (0,1), (-1,0) it is 1 + 1 = 2.
            const double det = ax * (by * c2 - b2 * cy) - ay * (bx * c2 - b2 * cx) + a2 * (bx * cy - cx * by);
            // The determinant is computed in plain doubles, so a point on or near the circle may
            // come out slightly positive; the small bound absorbs that.
            ASSERT_LE(det, 1e-3) << t << " " << p;
        }
    }
}

// The corners of a rectangle are cocircular whatever their doubles: a corner
// lies on the circle of the other three, and one unit in the last place
// towards the centre inside it.
TEST(TerrainTin, InCircleIsExactForRectangleCorners) {
    lqtest::SceneRandom rnd(31);
    for (int k = 0; k < 2000; ++k) {
        const double x0 = 38500000 + rnd.uniform() * 100, y0 = 3500000 + rnd.uniform() * 100;
        const double x1 = x0 + rnd.uniform() * 0.5, y1 = y0 + rnd.uniform() * 0.5;
        // The first three corners run counter-clockwise and the fourth is the point tested. Lying
        // exactly on the circle counts as not inside.
        ASSERT_FALSE(tin_in_circle(x0, y0, x1, y0, x1, y1, x0, y1)) << k;
        ASSERT_TRUE(tin_in_circle(x0, y0, x1, y0, x1, y1, std::nextafter(x0, x1), std::nextafter(y1, y0))) << k;
        // x0 is positive, so stepping towards 0.0 moves the corner left, away from the rectangle
        // and out of the circle.
        ASSERT_FALSE(tin_in_circle(x0, y0, x1, y0, x1, y1, std::nextafter(x0, 0.0), y1)) << k;
    }
}

// A point on the shared edge of two triangles is held by whichever the walk
// starts from; one a unit in the last place off the edge only by the
// triangle on its side, and one beyond the hull edge by the triangle there.
TEST(TerrainTin, LocateDecidesPointsOnEdgesExactly) {
    lqtest::SceneRandom rnd(37);
    // Each entry holds three vertices, then three neighbours, where neighbour i lies across the
    // edge opposite vertex i and -1 means the hull. Triangle 0 has neighbour 1 opposite its vertex
    // 1, and triangle 1 has neighbour 0 opposite its vertex 3; both name the diagonal 0-2.
    const std::vector<TinTriangle> tris = {{{0, 1, 2}, {-1, 1, -1}, 1}, {{0, 2, 3}, {-1, -1, 0}, 1}};
    const std::vector<int64_t> live = {0, 1};
    for (int k = 0; k < 500; ++k) {
        // Corners some metres apart, the diagonal's midpoint a double.
        const double x0 = 38500000 + rnd.uniform() * 100, y0 = 3500000 + rnd.uniform() * 100;
        // Near 38.5 million doubles are 2^-27 apart, and near 3.5 million 2^-31. Adding an even
        // number of such steps makes the half-way point representable too, so the midpoint lies
        // exactly on the diagonal. The sides stay within 8 units.
        const double x1 = x0 + 2 * std::floor(rnd.uniform() * 0x1p29) * 0x1p-27;
        const double y1 = y0 + 2 * std::floor(rnd.uniform() * 0x1p33) * 0x1p-31;
        const std::vector<double> xs = {x0, x1, x1, x0}, ys = {y0, y0, y1, y1};
        const double mx = x0 + (x1 - x0) / 2, my = y0 + (y1 - y0) / 2;
        for (int64_t start : {0, 1}) {
            int64_t hint = start;
            // Neither triangle is preferred: the walk stops where it starts, and the hint remains
            // there.
            ASSERT_EQ(tin_locate_point(tris, live, hint, mx, my, xs, ys), start) << k;
            ASSERT_EQ(hint, start);
        }
        int64_t hint = 1;
        // One step to the right of the diagonal is the side of triangle 0, so a walk from triangle
        // 1 has to cross over and leave the hint at 0.
        ASSERT_EQ(tin_locate_point(tris, live, hint, std::nextafter(mx, 1e300), my, xs, ys), 0) << k;
        ASSERT_EQ(hint, 0);
        // A hint of -1 names no triangle to start from. The point is just below the bottom edge
        // 0-1, which belongs to triangle 0.
        hint = -1;
        ASSERT_EQ(tin_locate_point(tris, live, hint, mx, std::nextafter(y0, 0.0), xs, ys), 0) << k;
    }
}

// Thin triangles along the hull belong to the TIN as much as any: the mesh
// covers the convex hull of its points.
TEST(TerrainTin, TrianglesCoverTheConvexHull) {
    struct Case {
        const char* what;
        PointCloud pc;
    };
    std::vector<Case> cases(3);
    cases[0].what = "random points";
    lqtest::SceneRandom rnd(11);
    for (int i = 0; i < 2000; ++i)
        cases[0].pc.xyz.insert(cases[0].pc.xyz.end(), {500000 + rnd.uniform() * 300, 3500000 + rnd.uniform() * 200, 0});
    cases[1].what = "rows, a column on the hull and a run through the middle";
    for (int i = 0; i < 40; ++i) cases[1].pc.xyz.insert(cases[1].pc.xyz.end(), {i * 1.0, 0, 0, i * 1.0, 7, 0});
    for (int j = 1; j < 20; ++j) cases[1].pc.xyz.insert(cases[1].pc.xyz.end(), {50, j * 0.5, 0});
    for (int i = 0; i < 30; ++i) cases[1].pc.xyz.insert(cases[1].pc.xyz.end(), {3 + i * 1.25, 3.5, 0});
    cases[2].what = "a grid with a short last row";
    // Ten full rows of 200 points and one of 150. The hull cuts the corner from (199, 9) to (149,
    // 10), giving 199 * 9 + (199 + 149) / 2 = 1965 square units.
    for (int k = 0; k < 2150; ++k)
        cases[2].pc.xyz.insert(cases[2].pc.xyz.end(), {500000.0 + k % 200, 3500000.0 + k / 200, 0});
    for (const Case& c : cases) {
        TinMesh m;
        std::string msg;
        ASSERT_TRUE(tin_build(c.pc, TinBuildParams{}, 0, m, msg, nullptr, nullptr)) << c.what << ": " << msg;
        double area = 0;
        // Areas are summed with their sign, so a sliver left out along the hull shows up as a
        // shortfall against hull_area.
        for (size_t t = 0; t < m.triangles.size() / 3; ++t) area += signed_area2(m, t) / 2;
        const double want = hull_area(c.pc);
        EXPECT_NEAR(area, want, 1e-9 * want) << c.what;
    }
}

// The four corners of each grid square are cocircular, so either diagonal is valid and only totals
// are checked. With 2000 points and 176 on the hull, 4000 - 2 - 176 = 3822 = 2 * 49 * 39.
TEST(TerrainTin, RegularGridCoversItsArea) {
    PointCloud pc;
    for (int r = 0; r < 40; ++r)
        for (int c = 0; c < 50; ++c) pc.xyz.insert(pc.xyz.end(), {c * 1.0, r * 1.0, 0.0});
    TinMesh m;
    std::string msg;
    ASSERT_TRUE(tin_build(pc, TinBuildParams{}, 0, m, msg, nullptr, nullptr)) << msg;
    double area = 0;
    for (size_t t = 0; t < m.triangles.size() / 3; ++t) area += signed_area2(m, t) / 2;
    EXPECT_EQ(tin_triangle_count(m), 2 * 49 * 39);
    EXPECT_NEAR(area, 49.0 * 39.0, 1e-6);
}

TEST(TerrainTin, SelectionAndRefusals) {
    PointCloud pc = cloud_of({0, 0, 0, 1, 0, 0, 0, 1, 0, 5, 5, 5});
    pc.classification = {2, 2, 1, 1};
    TinMesh m;
    std::string msg;
    // The mask 4 is bit 2 and selects class 2, which only two of the four points have.
    EXPECT_FALSE(tin_build(pc, TinBuildParams{0, 0, 4}, 0, m, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "所选类别的点不足 3 个，无法建 TIN");
    // Without classifications the same mask excludes nothing, so the build goes through.
    pc.classification.clear();
    EXPECT_TRUE(tin_build(pc, TinBuildParams{0, 0, 4}, 0, m, msg, nullptr, nullptr));
    // All points have x = 1, so the extent in x is zero even though y varies.
    EXPECT_FALSE(tin_build(cloud_of({1, 0, 0, 1, 2, 0, 1, 5, 0}), TinBuildParams{}, 0, m, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "点云水平范围为 0");
    EXPECT_FALSE(tin_build(PointCloud{}, TinBuildParams{}, 0, m, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "点云为空");

    PointCloud sel;
    pc.classification = {2, 2, 2, 40};
    pc.intensity = {1, 2, 3, 4};
    // The mask has 32 bits, so even with all of them set it has none for class 40.
    EXPECT_EQ(select_points_for_tin(pc, 0xffffffffu, 0, 0, sel), 3);  // class 40 never
    EXPECT_EQ(sel.intensity.size(), 3u);
    EXPECT_EQ(select_points_for_tin(pc, 4, 0, 0, sel), 3);  // z_min == z_max: no window
    // The upper limit is inclusive: the three selected points have z = 0.
    EXPECT_EQ(select_points_for_tin(pc, 4, -1, 0, sel), 3);
    EXPECT_EQ(select_points_for_tin(pc, 4, 0.5, 1, sel), 0);
}

TEST(TerrainTin, ThinningKeepsTheLowestPerCell) {
    lqtest::SceneRandom rnd(5);
    PointCloud pc;
    for (int i = 0; i < 100000; ++i) pc.xyz.insert(pc.xyz.end(), {rnd.uniform() * 100, rnd.uniform() * 100, rnd.uniform() * 10});
    // The two corner points fix the extent at exactly 0 to 100 both ways, which the grid rebuilt
    // below relies on.
    pc.xyz.insert(pc.xyz.end(), {0, 0, 0, 100, 100, 0});
    TinMesh m;
    std::string msg;
    ASSERT_TRUE(tin_build(pc, TinBuildParams{}, 0, m, msg, nullptr, nullptr)) << msg;
    // Cell side for about 50,000 cells: sqrt(10000 / 50000) = 0.447, so nx = 223 + 1 = 224 and at
    // most 50,176 vertices remain.
    const double s = std::sqrt(100.0 * 100.0 / 50000.0);
    const int64_t nx = static_cast<int64_t>(100 / s) + 1;
    EXPECT_LE(m.x.size(), static_cast<size_t>(nx * nx));
    std::vector<float> low(static_cast<size_t>(nx * nx), 3e30f);
    for (size_t i = 0; i < pc.xyz.size() / 3; ++i) {
        int64_t c = grid_index_clamped(pc.xyz[3 * i], 0, 1 / s, nx), r = grid_index_clamped(pc.xyz[3 * i + 1], 0, 1 / s, nx);
        low[r * nx + c] = std::min(low[r * nx + c], static_cast<float>(pc.xyz[3 * i + 2]));
    }
    std::set<int64_t> cells;
    for (size_t i = 0; i < m.x.size(); ++i) {
        int64_t c = grid_index_clamped(m.x[i], 0, 1 / s, nx), r = grid_index_clamped(m.y[i], 0, 1 / s, nx);
        // A second vertex in the same cell makes the insertion fail.
        ASSERT_TRUE(cells.insert(r * nx + c).second);
        ASSERT_EQ(static_cast<float>(m.z[i]), low[r * nx + c]);
    }
}

// Vertex 4 is the centre of a square fan with all its neighbours at height 0; vertex 5 is in no
// triangle. A factor of 1 moves the centre fully to its neighbours' mean.
TEST(TerrainTinSmooth, InteriorMovesBoundaryStays) {
    TinMesh m;
    m.x = {0, 10, 10, 0, 5, 20};
    m.y = {0, 0, 10, 10, 5, 20};
    m.z = {0, 0, 0, 0, 8, 3};
    m.triangles = {0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0, 4};
    TinMesh a = m;
    tin_smooth(a, 1, 1.0);
    EXPECT_DOUBLE_EQ(a.z[4], 0.0);
    EXPECT_DOUBLE_EQ(a.z[5], 3.0);  // no triangle uses it
    for (int v = 0; v < 4; ++v) EXPECT_DOUBLE_EQ(a.z[v], 0.0);
    TinMesh b = m;
    tin_smooth(b, 1, 1.5);  // out of range: 0.5
    // 8 + 0.5 * (0 - 8) = 4.
    EXPECT_DOUBLE_EQ(b.z[4], 4.0);
    TinMesh c = m;
    // In a lone triangle all three vertices are on the boundary, so repeated passes change
    // nothing.
    c.triangles = {0, 1, 4};
    tin_smooth(c, 3, 1.0);
    EXPECT_EQ(c.z, m.z);
    TinMesh d = m;
    d.triangles.push_back(0);  // a broken tail and a triangle naming no vertex
    d.triangles.insert(d.triangles.end(), {0, 1, 99});
    tin_smooth(d, 1, 1.0);
    EXPECT_DOUBLE_EQ(d.z[4], 0.0);
}

// The side of 10 gives ten cells plus two extra each way: 12 * 12 = 144 cells, of which 10 * 10
// have their centre in the square and 44 do not.
TEST(TerrainTinToDem, SquareGivesTwelveByTwelve) {
    TinMesh m;
    m.x = {0, 10, 10, 0};
    m.y = {0, 0, 10, 10};
    m.z = {0, 10, 10, 0};
    m.triangles = {0, 1, 2, 0, 2, 3};
    DemGrid g;
    std::string msg;
    ASSERT_TRUE(tin_to_dem(m, 0, g, msg, nullptr, nullptr));  // cell 0 means 1
    EXPECT_EQ(g.nx, 12);
    EXPECT_EQ(g.ny, 12);
    EXPECT_EQ(g.filled_cells, 100);
    EXPECT_EQ(g.nodata_cells, 44);
    // Row 3, column 4. The height 4.5 shows that column 0 begins at x = 0, so the extra columns
    // lie beyond x = 10.
    EXPECT_FLOAT_EQ(g.z[3 * 12 + 4], 4.5f);  // z = x at the cell centre
    EXPECT_EQ(g.mask[11], 1);
    // Such a cell would need about 10^10 columns. The refusal also clears the heights left in g by
    // the call before.
    EXPECT_FALSE(tin_to_dem(m, 1e-9, g, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "DEM 格网过大，请加大格距");
    EXPECT_TRUE(g.z.empty());
    m.triangles.clear();
    EXPECT_FALSE(tin_to_dem(m, 1, g, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "TIN 为空");
}

TEST(TerrainTin, PointsThatAreNotNumbersStayOutOfTheMesh) {
    PointCloud pc = cloud_of({0, 0, 0, 10, 0, 1, 10, 10, 2, 0, 10, 3, 5, 5, 1});
    pc.xyz.insert(pc.xyz.end(), {std::nan(""), 4, 1, 6, std::nan(""), 1});
    TinMesh m;
    std::string msg;
    ASSERT_TRUE(tin_build(pc, TinBuildParams{}, 0, m, msg, nullptr, nullptr)) << msg;
    EXPECT_EQ(tin_triangle_count(m), 4);
    // The two points with a NaN coordinate follow the five good ones, as indices 5 and 6.
    for (int64_t v : m.triangles) EXPECT_LT(v, 5);
}

TEST(TerrainTin, FarIsolatedPointIsNoVertex) {
    // 60,000 points are thinned to 50,000: one point 100 km away must size
    // neither the thinning grid nor the triangulation.
    lqtest::SceneRandom rnd(21);
    PointCloud pc;
    for (int i = 0; i < 60000; ++i) {
        const double x = rnd.uniform() * 250, y = rnd.uniform() * 240;
        pc.xyz.insert(pc.xyz.end(), {500000 + x, 3500000 + y, 40 + 0.05 * x + std::sin(y / 20)});
    }
    PointCloud far = pc;
    // The offset is a whole number of triples, so the points after the new one stay aligned.
    far.xyz.insert(far.xyz.begin() + 3 * 777, {600000, 3500100, 45});
    TinMesh a, b;
    std::string msg;
    ASSERT_TRUE(tin_build(pc, TinBuildParams{}, 0, a, msg, nullptr, nullptr)) << msg;
    ASSERT_TRUE(tin_build(far, TinBuildParams{}, 0, b, msg, nullptr, nullptr)) << msg;
    // By the cell formula of the thinning test, the extent without the far point gives cells of
    // about sqrt(250 * 240 / 50000) = 1.1; with it they would be about 22, and few vertices would
    // remain. Exact equality also shows that the far point is not kept as an extra vertex.
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.z, b.z);
    EXPECT_EQ(a.triangles, b.triangles);
}
