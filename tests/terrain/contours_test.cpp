/*
 * Checks contour tracing on grids and triangle meshes small enough to work out the nodes by hand.
 * The grid tests build a DEM with grid() and run it through trace(), which returns success, lines
 * and message together; the mesh tests call the tracer directly. Polylines are flat x, y, z
 * triples, so n nodes make 3n values, and a closed line repeats its first node. Some expectations
 * settle a choice between possible results, such as saddles or a level that meets a vertex.
 */
#include "terrain/contours.h"
#include "tests/support/terrain_scene.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace lq;

namespace {

// Grid of unit cells at the origin; values row by row from the south.
DemGrid grid(int64_t nx, int64_t ny, std::vector<float> z) {
    // The heights are taken as given, not checked against nx * ny; one refusal case relies on that
    // to pass a short list.
    DemGrid g;
    g.nx = nx;
    g.ny = ny;
    g.cell = 1;
    g.z = std::move(z);
    return g;
}

struct Traced {
    bool ok;
    std::vector<TerrainPolyline> lines;
    std::string msg;
};

// The height window comes last here but right after the interval in contours_from_dem. These
// arguments are all numbers, so a swapped pair would compile without complaint.
Traced trace(const DemGrid& g, double interval, double simp = -1, uint32_t sub = 0, double min_loop = 0,
             double zmin = 0, double zmax = 0) {
    Traced t;
    t.ok = contours_from_dem(g, interval, zmin, zmax, simp, sub, min_loop, t.lines, t.msg, nullptr, nullptr);
    return t;
}

}  // namespace

TEST(TerrainContours, TracedOnCellCentres) {
    // Level 5 is (5 - 1) / (9 - 1) = 0.5 of the way from the south row of centres at y = 0.5 to
    // the north row at 1.5, so y = 1.0.
    Traced t = trace(grid(2, 2, {1, 1, 9, 9}), 5);
    ASSERT_TRUE(t.ok) << t.msg;
    ASSERT_EQ(t.lines.size(), 1u);
    EXPECT_EQ(t.lines[0].points, (std::vector<double>{0.5, 1.0, 5, 1.5, 1.0, 5}));
    Traced u = trace(grid(2, 2, {0, 0, 10, 10}), 5);
    ASSERT_TRUE(u.ok);
    // Levels 0 and 5 give a line and level 10 gives none, which fits counting a corner as high
    // when it is strictly above the level.
    ASSERT_EQ(u.lines.size(), 2u);
    EXPECT_EQ(u.lines[0].elevation, 0);
    EXPECT_DOUBLE_EQ(u.lines[0].points[1], 0.5);  // along the bottom row of centres
}

TEST(TerrainContours, ClosedLoopAndSummary) {
    DemGrid g = grid(3, 3, {1, 1, 1, 1, 10, 1, 1, 1, 1});
    Traced t = trace(g, 5);
    ASSERT_TRUE(t.ok);
    ASSERT_EQ(t.lines.size(), 1u);
    const auto& p = t.lines[0].points;
    // One crossing on each of the four sides of the peak, plus the first again, makes 5 nodes or
    // 15 values.
    ASSERT_EQ(p.size(), 15u);
    EXPECT_NEAR(p[0], p[12], 1e-9);
    EXPECT_NEAR(p[1], p[13], 1e-9);
    EXPECT_EQ(t.msg, "等高线生成完成：1 条折线（等高距 5.00 m，DEM 格距 1.00 m；节点 5→5，闭合环 1，滤微小闭环 0）");
    Traced s = trace(g, 5, -1, 4);
    // Four parts for each of the 4 segments, plus the closing node, make 17.
    EXPECT_EQ(s.lines[0].points.size(), 3u * 17);
    EXPECT_NE(s.msg.find("，已平滑）"), std::string::npos);
    // Perimeter about 3.1 and area about 0.6 with cell 1: a tiny loop.
    Traced f = trace(g, 5, -1, 0, -1);
    ASSERT_TRUE(f.ok);
    EXPECT_TRUE(f.lines.empty());
    EXPECT_NE(f.msg.find("闭合环 1，滤微小闭环 1"), std::string::npos);
}

TEST(TerrainContours, SaddleRule) {
    DemGrid g = grid(2, 2, {10, 0, 0, 10});  // BL 10, BR 0, TL 0, TR 10
    Traced t = trace(g, 5);
    ASSERT_TRUE(t.ok);
    // Level 0 lies below the centre average: the low corners are cut off.
    // Level 5 equals it: the high corners are cut off, left→bottom first.
    std::vector<TerrainPolyline> at5;
    for (const auto& l : t.lines)
        if (l.elevation == 5) at5.push_back(l);
    ASSERT_EQ(at5.size(), 2u);
    EXPECT_EQ(at5[0].points, (std::vector<double>{0.5, 1.0, 5, 1.0, 0.5, 5}));
    EXPECT_EQ(at5[1].points, (std::vector<double>{1.5, 1.0, 5, 1.0, 1.5, 5}));
}

TEST(TerrainContours, Refusals) {
    const float N = DEM_NODATA;
    struct Case {
        DemGrid g;
        double interval, zmin, zmax;
        const char* msg;
    } cases[] = {
        {grid(2, 2, {0.5f, 1.5f, 0.5f, 1.5f}), 2, 0, 0, "无等高线（DEM 高程起伏小于等高距）"},
        {grid(2, 2, {0, 0, 10000, 10000}), 1, 0, 0, "等高距过小，等高线层数超限（>5000）"},
        {grid(2, 2, {0, 0, 10000, 10000}), 2, 0, 0, "等高距过小，等高线层数超限（>5000）"},
        {grid(2, 2, {N, N, N, N}), 1, 0, 0, "DEM 高程无有效起伏（外洞占满？）"},
        {grid(2, 2, {0, 1, 2, 3}), 1, 10, 20, "指定高程范围内无地面点"},
        {grid(2, 2, {0, 1, 2, 3}), 0, 0, 0, "等高距必须大于 0"},
        {grid(2, 2, {0, 1, 2}), 1, 0, 0, "DEM 格网为空"},  // heights short of the geometry
        {grid(1, 2, {0, 1}), 1, 0, 0, "DEM 格网为空"},
    };
    for (const Case& c : cases) {
        Traced t = trace(c.g, c.interval, -1, 0, 0, c.zmin, c.zmax);
        EXPECT_FALSE(t.ok) << c.msg;
        EXPECT_EQ(t.msg, c.msg);
        EXPECT_TRUE(t.lines.empty());
    }
    // An interval of 2 made 5001 levels from 0 to 10000, one too many. With 2.0001 the last is
    // number 4999, counted from 0, so there are exactly 5000.
    EXPECT_TRUE(trace(grid(2, 2, {0, 0, 10000, 10000}), 2.0001).ok);
    // Level 0 lies in the range 0 to 1. In the refused case from 0.5 to 1.5 no multiple of 2 does.
    EXPECT_TRUE(trace(grid(2, 2, {0, 0, 1, 1}), 2).ok);
    EXPECT_TRUE(trace(grid(2, 2, {0, 1, 2, 3}), 1, -1, 0, 0, 0, 0.5).ok);  // z_min 0: no window
}

TEST(TerrainContours, SimplifyPolyline) {
    std::vector<int32_t> keep;
    // keep holds a flag for each vertex, not an index. The middle vertex is 0.4 off the line
    // between the ends, under the tolerance of 0.5, and goes; at 0.6 it stays.
    simplify_polyline({0, 1, 2}, {0, 0.4, 0}, 0.5, keep);
    EXPECT_EQ(keep, (std::vector<int32_t>{1, 0, 1}));
    simplify_polyline({0, 1, 2}, {0, 0.6, 0}, 0.5, keep);
    EXPECT_EQ(keep, (std::vector<int32_t>{1, 1, 1}));
    // A closed ring measures from its coinciding ends.
    simplify_polyline({0, 4, 4, 0, 0}, {0, 0, 4, 4, 0}, 0.5, keep);
    // With both ends in one place there is no chord to measure from, so the corner (4, 4) stays
    // for its distance to that point. The other two then lie 2.83 off the diagonal.
    EXPECT_EQ(keep, (std::vector<int32_t>{1, 1, 1, 1, 1}));
}

TEST(TerrainContours, FromPointsNeedsClasses) {
    PointCloud pc;
    for (int r = 0; r < 20; ++r)
        for (int c = 0; c < 20; ++c) pc.xyz.insert(pc.xyz.end(), {c * 1.0, r * 1.0, c * 0.5});
    std::vector<TerrainPolyline> out;
    std::string msg;
    EXPECT_FALSE(contours_from_points(pc, 1, out, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "点云没有分类，其中没有地面点（类 2）：请换用已分出地面点的点云");
    lqtest::set_all_classes(pc, 2);
    ASSERT_TRUE(contours_from_points(pc, 1, out, msg, nullptr, nullptr)) << msg;
    EXPECT_FALSE(out.empty());
    // The slope is z = 0.5 x, so half the x of a node should give back its level. 0.6 m in height
    // allows 1.2 m in x.
    for (const auto& l : out)
        for (size_t i = 0; i + 2 < l.points.size(); i += 3) EXPECT_NEAR(l.points[i] * 0.5, l.elevation, 0.6);
}

namespace {
TinMesh one_triangle() {
    TinMesh m;
    m.x = {0, 10, 0};
    m.y = {0, 0, 10};
    m.z = {0, 10, 10};
    m.triangles = {0, 1, 2};
    return m;
}
}  // namespace

TEST(TerrainTinContours, DegenerateAndDoubledSegmentsAreDropped) {
    std::vector<TerrainPolyline> out;
    std::string msg;
    ASSERT_TRUE(contours_from_tin(one_triangle(), 5, 0, 0, out, msg, nullptr, nullptr));
    // Level 0 touches only the vertex at the origin: nothing to draw there.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].points, (std::vector<double>{5, 0, 5, 0, 5, 5}));
    // Unlike on a grid, the highest level is drawn when a mesh edge lies in it.
    EXPECT_EQ(out[1].points, (std::vector<double>{10, 0, 10, 0, 10, 10}));

    TinMesh sq;
    sq.x = {0, 10, 10, 0};
    sq.y = {0, 0, 10, 10};
    sq.z = {0, 10, 10, 0};
    // The triangles share a diagonal and z equals x. A level in between crosses both, and its two
    // segments join on the diagonal into 3 nodes or 9 values.
    sq.triangles = {0, 1, 2, 0, 2, 3};
    ASSERT_TRUE(contours_from_tin(sq, 2.5, 0, 0, out, msg, nullptr, nullptr));
    ASSERT_EQ(out.size(), 5u);
    for (const auto& l : out) {
        if (l.elevation > 0 && l.elevation < 10) {
            EXPECT_EQ(l.points.size(), 9u);
        } else {
            EXPECT_EQ(l.points.size(), 6u);  // the edge in the level, once
        }
    }
}

TEST(TerrainTinContours, ClosedAroundAPeakAndRefusals) {
    TinMesh fan;
    fan.x = {0};
    fan.y = {0};
    fan.z = {10};
    for (int k = 0; k < 8; ++k) {
        fan.x.push_back(10 * std::cos(k * M_PI / 4));
        fan.y.push_back(10 * std::sin(k * M_PI / 4));
        fan.z.push_back(0);
        fan.triangles.insert(fan.triangles.end(), {0, 1 + k, 1 + (k + 1) % 8});
    }
    std::vector<TerrainPolyline> out;
    std::string msg;
    ASSERT_TRUE(contours_from_tin(fan, 4, 0.5, 9, out, msg, nullptr, nullptr));
    // The window from 0.5 to 9 leaves levels 4 and 8. Each crosses the 8 spokes, and the repeated
    // first node makes 9, or 27 values.
    ASSERT_EQ(out.size(), 2u);
    for (const auto& l : out) {
        const size_t n = l.points.size();
        EXPECT_EQ(n, 27u);
        EXPECT_NEAR(l.points[0], l.points[n - 3], 1e-9);
        EXPECT_NEAR(l.points[1], l.points[n - 2], 1e-9);
    }
    TinMesh empty;
    // The interval is checked before the mesh, so an empty mesh with interval 0 gets the interval
    // message.
    EXPECT_FALSE(contours_from_tin(empty, 0, 0, 0, out, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "等高距必须大于 0");
    EXPECT_FALSE(contours_from_tin(empty, 1, 0, 0, out, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "TIN 为空");
    // A window that holds no level is a success without lines here, where the grid tracer refuses.
    EXPECT_TRUE(contours_from_tin(one_triangle(), 1, 100, 200, out, msg, nullptr, nullptr));
    EXPECT_TRUE(out.empty());
    TinMesh tall = one_triangle();
    tall.z[1] = 10000;
    EXPECT_FALSE(contours_from_tin(tall, 1, 0, 0, out, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "等高距过小，等高线层数超限（>5000）");
}

TEST(TerrainTinContours, EndsWhoseFoldedKeysCollideAreNotJoined) {
    // (500000, 3500000) and (500000.000001, 3500002.000003), 2 m apart, fold
    // to the same 64-bit key. Two separate triangles end a level-5 segment
    // on each of them; they must stay two polylines.
    TinMesh m;
    m.x = {500010, 500005, 500000, 499990, 499995, 500000.000001};
    m.y = {3500000, 3500010, 3500000, 3500002.000003, 3499992, 3500002.000003};
    m.z = {0, 10, 5, 0, 10, 5};
    m.triangles = {0, 1, 2, 3, 4, 5};
    // Secures the premise: if the keys were folded in another way, the points would not collide
    // and the rest would pass without proving anything.
    ASSERT_EQ(tin_contour_point_key(500000, 3500000), tin_contour_point_key(500000.000001, 3500002.000003));
    std::vector<TerrainPolyline> out;
    std::string msg;
    ASSERT_TRUE(contours_from_tin(m, 5, 4, 6, out, msg, nullptr, nullptr));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].points.size(), 6u);
    EXPECT_EQ(out[1].points.size(), 6u);
}
