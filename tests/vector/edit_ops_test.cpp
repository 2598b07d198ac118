/*
 * Calls the polygon and line editing operations directly on small in-memory shapes and checks the
 * results mostly by area, since neither the order of the pieces nor their starting vertex is
 * fixed. Each operation returns whether it worked, hands its shapes back through reference
 * arguments and puts the reason for a refusal in msg; a success may leave a note there too. Output
 * variables are reused from call to call, so the later checks also rely on an operation replacing
 * what the previous one left behind.
 */
#include "core/vector/shp_reader.h"
#include "vector/edit_ops.h"
#include "vector/geom_kernel.h"
#include "vector/polygon_boolean.h"

#include "tests/support/vec_builder.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace lq;
using namespace lqtest;

TEST(VectorEdit, CutAndDivide) {
    Ring sq = vec_rect(0, 0, 10, 10);
    Ring a, b;
    std::string msg;
    // The line crosses the bottom edge at (5, 0) and the top at (5, 10), the two crossings a cut
    // needs. Both pieces must come out with positive signed area, that is, with the same winding.
    ASSERT_TRUE(cut_polygon_op(sq, {{5, -1}, {5, 11}}, a, b, msg)) << msg;
    EXPECT_NEAR(std::fabs(ring_signed_area(a)) + std::fabs(ring_signed_area(b)), 100, 1e-9);
    EXPECT_GT(ring_signed_area(a), 0);
    EXPECT_GT(ring_signed_area(b), 0);
    // Through a vertex the crossing counts once.
    ASSERT_FALSE(cut_polygon_op(sq, {{-1, -1}, {5, 5}}, a, b, msg));
    // The line ends inside at (5, 5), so the corner (0, 0) is its one crossing. Counted for each
    // of the two edges that meet there it would be 2, and the cut would be let through.
    EXPECT_EQ(msg, "切割线未完全穿过目标面（交点 1 个，需恰好 2 个）");
    // A U-shaped cut through one edge takes the pocket off.
    ASSERT_TRUE(cut_polygon_op(sq, {{3, -1}, {3, 4}, {7, 4}, {7, -1}}, a, b, msg)) << msg;
    // The pocket is 4 wide (x 3 to 7) and 4 deep, so 16; the minimum is taken because either
    // output may hold it.
    EXPECT_NEAR(std::min(std::fabs(ring_signed_area(a)), std::fabs(ring_signed_area(b))), 16, 1e-9);

    VectorFeature rect = vec_polygon(vec_rect(0, 0, 30, 10));
    std::vector<PolygonWithHoles> out;
    // Mode 0 takes a number of parts: 300 split in three gives 100 each.
    ASSERT_TRUE(divide_polygon_op(rect, {{0, 0}, {0, 10}}, 0, 3, out, msg)) << msg;
    ASSERT_EQ(out.size(), 3u);
    for (const auto& p : out) EXPECT_NEAR(polygon_area(p), 100, 1e-6);
    ASSERT_TRUE(divide_polygon_op(rect, {{0, 0}, {0, 10}}, 1, 150, out, msg)) << msg;
    EXPECT_EQ(out.size(), 1u);
    // Mode 2 takes a strip width: four strips of 7 cover 28 of the 30, and the remaining 2 make a
    // fifth.
    ASSERT_TRUE(divide_polygon_op(rect, {{0, 0}, {0, 10}}, 2, 7, out, msg)) << msg;
    EXPECT_EQ(out.size(), 5u);
    // A width of 1e-9 would ask for some 3e10 strips, so it is refused rather than tried.
    EXPECT_FALSE(divide_polygon_op(rect, {{0, 0}, {0, 10}}, 2, 1e-9, out, msg));
    // Two equal points give the dividing line no direction.
    EXPECT_FALSE(divide_polygon_op(rect, {{0, 0}, {0, 0}}, 0, 3, out, msg));
    EXPECT_EQ(msg, "分割线长度为 0");
}

TEST(VectorEdit, Reshape) {
    PolygonWithHoles sq{vec_rect(0, 0, 10, 10), {}};
    std::vector<PolygonWithHoles> out;
    std::string msg;
    // A bump out of the top edge: the smaller change wins.
    ASSERT_TRUE(reshape_polygon_op(sq, {{3, 8}, {3, 12}, {7, 12}, {7, 8}}, out, msg)) << msg;
    ASSERT_EQ(out.size(), 1u);
    // The sketch leaves through the top edge at (3, 10) and comes back at (7, 10), adding 4 x 2 =
    // 8 to the 100. Its tails below y = 10 change nothing.
    EXPECT_NEAR(polygon_area(out[0]), 108, 1e-9);
    PolygonWithHoles holed{vec_rect(0, 0, 10, 10), {vec_rect(4, 4, 6, 6)}};
    // The sketch starts at (5, 5), inside the hole that spans 4 to 6.
    EXPECT_FALSE(reshape_polygon_op(holed, {{5, 5}, {5, 12}}, out, msg));
    EXPECT_EQ(msg, "暂不支持对洞整形：草图端点落在洞内");
    EXPECT_FALSE(reshape_polygon_op(sq, {{3, 8}}, out, msg));
}

TEST(VectorEdit, AlignmentAndSketches) {
    PolygonWithHoles a{{{0, 0}, {10, 0}, {10, 3}, {10.2, 5}, {10, 7}, {10, 10}, {0, 10}}, {}};
    PolygonWithHoles b{vec_rect(10, 0, 20, 10), {}};
    PolygonWithHoles out;
    std::string msg;
    // The right edge of a bulges to x = 10.2 while that of b is straight. Aligned, a loses the
    // bulge and the two vertices at y 3 and 7 that held it, so seven vertices become four.
    ASSERT_TRUE(align_shared_edge(a, b, 10.1, 5, 0, out, msg)) << msg;
    EXPECT_EQ(out.outer.size(), 4u);
    EXPECT_NEAR(ring_area(out.outer), 100, 1e-9);
    PolygonWithHoles far{vec_rect(50, 50, 60, 60), {}};
    EXPECT_FALSE(align_shared_edge(a, far, 10.1, 5, 0, out, msg));

    std::vector<PolygonWithHoles> oa, ob;
    PolygonWithHoles sa{vec_rect(0, 0, 10, 10), {}}, sb{vec_rect(10, 0, 20, 10), {}};
    // The sketch covers 1 x 2 of the left square and 2 x 2 of the right. The left one takes over
    // the 4 it did not have, and the total stays 200.
    ASSERT_TRUE(align_by_sketch(sa, sb, vec_rect(9, 2, 12, 4), oa, ob, msg)) << msg;
    EXPECT_NEAR(total_polygon_area(oa), 104, 1e-9);
    EXPECT_NEAR(total_polygon_area(ob), 96, 1e-9);
    EXPECT_FALSE(align_by_sketch(sa, sb, vec_rect(50, 50, 51, 51), oa, ob, msg));
    EXPECT_EQ(msg, "画线未落在两面边界附近");

    std::vector<PolygonWithHoles> np;
    // The sketch is 10 x 6 = 60; the existing polygons cover 30 and 18 of it, and the gap from x
    // 10 to 12 leaves 2 x 6 = 12.
    ASSERT_TRUE(add_polygon_from_sketch({sa, PolygonWithHoles{vec_rect(12, 0, 20, 10), {}}}, vec_rect(5, 2, 15, 8), np, msg));
    EXPECT_NEAR(total_polygon_area(np), 12, 1e-9);
    EXPECT_FALSE(add_polygon_from_sketch({sa}, vec_rect(2, 2, 3, 3), np, msg));
    EXPECT_EQ(msg, "草图区域已被已有图斑覆盖");
}

TEST(VectorEdit, HolesLinesExtendTrim) {
    VectorFeature f = vec_polygon(vec_rect(0, 0, 10, 10));
    std::string msg;
    ASSERT_TRUE(add_hole_op(f, vec_rect(2, 2, 4, 4), msg));
    EXPECT_FALSE(add_hole_op(f, vec_rect(3, 3, 5, 5), msg));
    EXPECT_EQ(msg, "洞环与其他洞重叠");
    Ring taken;
    ASSERT_TRUE(fill_hole_op(f, {3, 3}, taken, msg));
    // Empty after a single fill, which also shows that the refused second hole was not added to
    // the feature.
    EXPECT_TRUE(f.parts.empty());
    EXPECT_FALSE(delete_hole_op(f, {3, 3}, msg));
    EXPECT_EQ(msg, "点击位置不在任何洞内");

    std::vector<Ring> parts;
    // The cut at x = 1.5 falls between vertices, so the new point ends one piece and starts the
    // other: 0, 1, 1.5 and 1.5, 2, 3.
    ASSERT_TRUE(cut_line({{0, 0}, {1, 0}, {2, 0}, {3, 0}}, {{1.5, -1}, {1.5, 1}}, parts, msg));
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].size(), 3u);
    EXPECT_EQ(parts[1].size(), 3u);
    // The cutting line stops on the selected line at (1, 0); touching is not crossing.
    EXPECT_FALSE(cut_line({{0, 0}, {1, 0}, {2, 0}}, {{1, -1}, {1, 0}}, parts, msg));
    EXPECT_EQ(msg, "切割线未穿过选中线");

    Ring l{{0, 0}, {5, 0}};
    // Extending to the left meets nothing, yet the call succeeds: one end that reaches a boundary
    // is enough.
    ASSERT_TRUE(extend_trim_op(l, {{{8, -1}, {8, 1}}}, 0, msg)) << msg;
    EXPECT_NEAR(l[1].x, 8, 1e-12);
    Ring t{{0, 0}, {10, 0}};
    ASSERT_TRUE(extend_trim_op(t, {{{2, -1}, {2, 1}}, {{8, -1}, {8, 1}}}, 1, msg)) << msg;
    ASSERT_EQ(t.size(), 2u);
    EXPECT_NEAR(t[0].x, 2, 1e-12);
    EXPECT_NEAR(t[1].x, 8, 1e-12);
    // A line of no length has no direction to extend in, so both ends miss.
    Ring z{{0, 0}, {0, 0}};
    EXPECT_FALSE(extend_trim_op(z, {{{8, -1}, {8, 1}}}, 0, msg));
    EXPECT_EQ(msg, "两端延伸均未命中参考边界");
}

TEST(VectorEdit, EliminateKeepsEveryPiece) {
    std::vector<VectorFeature> fs{vec_polygon(vec_rect(0, 0, 10, 10)), vec_polygon(vec_rect(10, 0, 20, 10)),
                                  vec_polygon(vec_rect(10, 10, 11, 30))};
    std::vector<uint32_t> gone;
    std::vector<EliminateUpdate> up;
    std::string msg;
    // Feature 1 shares a border of 10 with feature 0 and of 1 with the strip above it; mode 0
    // merges it across the longer one.
    ASSERT_TRUE(eliminate_op(fs, {1}, 0, gone, up, msg)) << msg;
    EXPECT_EQ(gone, (std::vector<uint32_t>{1}));
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].index, 0u);
    ASSERT_EQ(up[0].polygons.size(), 1u);
    EXPECT_NEAR(polygon_area(up[0].polygons[0]), 200, 1e-9);
    // With the largest-neighbour rule the thin strip of area 20 loses to 100.
    ASSERT_TRUE(eliminate_op(fs, {1}, 1, gone, up, msg));
    EXPECT_EQ(up[0].index, 0u);
    // With everything selected no neighbour is left to take the pieces. The message numbers
    // features from one, the index list from zero.
    EXPECT_FALSE(eliminate_op(fs, {0, 1, 2}, 0, gone, up, msg));
    EXPECT_EQ(msg, "面#3 无相邻面可并入");
    EXPECT_FALSE(eliminate_op(fs, {7}, 0, gone, up, msg));
    EXPECT_EQ(msg, "选中要素索引越界");
    // Open rings share their closing edge too.
    EXPECT_NEAR(shared_border_length({{0, 0}, {0, 10}, {-5, 5}}, {{0, 10}, {0, 0}, {5, 5}}), 10, 1e-12);
}

TEST(VectorEdit, ConvexClipRectangleEraseTransform) {
    Ring out;
    std::string msg;
    Ring sq = vec_rect(0, 0, 10, 10);
    ASSERT_TRUE(clip_by_convex_range_op(sq, vec_rect(-1, -1, 11, 11), out, msg));
    EXPECT_NEAR(ring_area(out), 100, 1e-9);
    Ring L{{0, 0}, {20, 0}, {20, 5}, {5, 5}, {5, 20}, {0, 20}};
    // The L is concave at (5, 5). It is replaced by its hull, and the call returns true with the
    // note in msg.
    ASSERT_TRUE(clip_by_convex_range_op(sq, L, out, msg));
    EXPECT_EQ(msg, "裁剪范围非凸，已按凸包处理");
    // The same L wound clockwise: the clip must not depend on the winding of the range.
    Ring cw(L.rbegin(), L.rend());
    Ring out2;
    ASSERT_TRUE(clip_by_convex_range_op(sq, cw, out2, msg));
    EXPECT_NEAR(ring_area(out), ring_area(out2), 1e-9);
    std::vector<Ring> pieces;
    // The piece with a hole is returned as four plain rings around it, 100 - 4 = 96 in total.
    ASSERT_TRUE(erase_by_rect_op(sq, 4, 4, 6, 6, pieces, msg));
    ASSERT_EQ(pieces.size(), 4u);
    double total = 0;
    for (const Ring& p : pieces) total += ring_area(p);
    EXPECT_NEAR(total, 96, 1e-9);
    EXPECT_FALSE(erase_by_rect_op(sq, -1, -1, 11, 11, pieces, msg));
    EXPECT_EQ(msg, "擦除后为空（要素完全位于擦除范围内）");
    // x runs from 1 to 1, a rectangle without width.
    EXPECT_FALSE(erase_by_rect_op(sq, 1, 1, 1, 5, pieces, msg));
    Ring p{{1, 0}};
    // Mode 1 turns by degrees, anticlockwise about the origin: (1, 0) goes to (0, 1).
    transform_points_op(p, 1, 90, 0, 0, 0);
    EXPECT_NEAR(p[0].x, 0, 1e-12);
    EXPECT_NEAR(p[0].y, 1, 1e-12);
    transform_points_op(p, 3, 5, 5, 0, 0);
    EXPECT_NEAR(p[0].y, 1, 1e-12);
    // Points on one straight line have no turn either way and count as convex.
    EXPECT_TRUE(ring_is_convex({{0, 0}, {1, 1}, {2, 2}}));
}
