#include "core/geom/planar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace lq;

namespace {

Ring square(double x, double y, double side) { return {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}}; }
Ring reversed(Ring r) { return {r.rbegin(), r.rend()}; }
Ring closed(Ring r) {
    r.push_back(r.front());
    return r;
}
// The shoelace sum of raw coordinates, as a ring was measured before.
double raw_shoelace(const Ring& r) {
    double s = 0;
    for (size_t i = 0; i < r.size(); ++i) s += r[i].x * r[(i + 1) % r.size()].y - r[(i + 1) % r.size()].x * r[i].y;
    return s / 2;
}

}  // namespace

// Zone-prefixed eastings (38,500,000 m) keep the square centimetres of a
// parcel and the sign of a ring a few centimetres across.
TEST(PlanarRings, AreaAndOrientationHoldAt38500000Metres) {
    struct Case {
        const char* name;
        Ring ring;
        double area;  // signed, counter-clockwise positive
    };
    const double x = 38512345.678, y = 3412345.678;
    const Ring parcel{{x, y}, {x + 12.3, y + 0.4}, {x + 12.1, y + 8.7}, {x - 0.2, y + 8.5}};
    const double parcel_area = 0.5 * ((12.3 * 8.7 - 12.1 * 0.4) + (12.1 * 8.5 - (-0.2) * 8.7));
    const std::vector<Case> cases = {
        {"10 cm square", square(x, y, 0.1), 0.01},
        {"10 cm square clockwise", reversed(square(x, y, 0.1)), -0.01},
        {"10 cm square closed", closed(square(x, y, 0.1)), 0.01},
        {"1 cm square", square(x, y, 0.01), 1e-4},
        {"parcel", parcel, parcel_area},
        {"parcel clockwise, closed", closed(reversed(parcel)), -parcel_area},
        {"two vertices", Ring{{x, y}, {x + 1, y + 1}}, 0},
        {"two vertices closed", Ring{{x, y}, {x + 1, y + 1}, {x, y}}, 0},
        {"empty", Ring{}, 0},
    };
    for (const Case& c : cases) {
        // The vertices themselves are rounded to 7e-9 m at such eastings.
        EXPECT_NEAR(ring_signed_area(c.ring), c.area, 1e-6) << c.name;
        EXPECT_NEAR(ring_area(c.ring), std::fabs(c.area), 1e-6) << c.name;
    }
    // Raw products of such coordinates are rounded to 0.016 m² each: they
    // find no area in a 10 cm square, and 0.98 m² in a square metre.
    EXPECT_EQ(raw_shoelace(square(x, y, 0.1)), 0);
    EXPECT_LT(raw_shoelace(square(x, y, 1)), 0.99);
    EXPECT_EQ(ring_vertex_count(closed(parcel)), 4u);
    EXPECT_EQ(ring_vertex_count(parcel), 4u);
}

// One boundary rule everywhere: a point on the boundary belongs to the ring
// immediately right of it (or above it on a horizontal edge).
TEST(PlanarRings, PointInRingOnVerticesEdgesAndHoles) {
    const Ring sq = square(0, 0, 10);
    const std::vector<Ring> holes{square(4, 4, 2)};
    struct Case {
        double x, y;
        bool in_ring, in_polygon, in_or_on;  // in_or_on: the clip's closed rule
    };
    const Case cases[] = {
        {5, 5, true, false, true},     // inside the hole
        {2, 2, true, true, true},      // inside
        {11, 5, false, false, false},  // outside
        {0, 5, true, true, true},      // left edge
        {10, 5, false, false, true},   // right edge
        {5, 0, true, true, true},      // bottom edge
        {5, 10, false, false, true},   // top edge
        {0, 0, true, true, true},      // lower left vertex
        {10, 0, false, false, true},   // lower right vertex
        {10, 10, false, false, true},  // upper right vertex
        {0, 10, false, false, true},   // upper left vertex
        {10 + 1e-11, 5, false, false, true},  // spanning 1e-10 with the 10 m edge: on it for the clip
        {10 + 1e-8, 5, false, false, false},  // spanning 1e-7: off
        {4, 5, true, false, true},     // the hole's left edge belongs to the hole
        {6, 5, true, true, true},      // its right edge to the polygon
        {5, 4, true, false, true},     // its bottom edge to the hole
        {5, 6, true, true, true},      // its top edge to the polygon
        {4, 4, true, false, true},     // its lower left vertex to the hole
    };
    const RingIndex index(sq);
    for (const Case& c : cases) {
        EXPECT_EQ(point_in_ring(c.x, c.y, sq), c.in_ring) << c.x << ", " << c.y;
        EXPECT_EQ(point_in_ring(c.x, c.y, closed(sq)), c.in_ring) << c.x << ", " << c.y << " closed";
        EXPECT_EQ(point_in_ring(c.x, c.y, reversed(sq)), c.in_ring) << c.x << ", " << c.y << " clockwise";
        EXPECT_EQ(index.contains(c.x, c.y), c.in_ring) << c.x << ", " << c.y;
        EXPECT_EQ(point_in_polygon(c.x, c.y, sq, holes), c.in_polygon) << c.x << ", " << c.y;
        EXPECT_EQ(point_in_or_on_ring(c.x, c.y, sq), c.in_or_on) << c.x << ", " << c.y;
        EXPECT_EQ(point_in_or_on_ring(c.x, c.y, reversed(sq)), c.in_or_on) << c.x << ", " << c.y << " clockwise";
        EXPECT_EQ(index.contains_or_on(c.x, c.y), c.in_or_on) << c.x << ", " << c.y;
    }
    EXPECT_FALSE(point_in_or_on_ring(0, 0, Ring{{0, 0}, {1, 1}}));
    EXPECT_FALSE(point_in_ring(0.5, 0.5, Ring{}));
    EXPECT_FALSE(point_in_ring(0.5, 0.5, Ring{{0, 0}, {1, 1}}));
    // On the boundary within the rounding of coordinates of a point's size.
    EXPECT_TRUE(point_on_ring({10, 5}, sq));
    EXPECT_FALSE(point_on_ring({10, 5 + 1e-3}, Ring{{10, 0}, {20, 0}, {10, 4}}));
    EXPECT_TRUE(point_on_ring({38500005, 3400000.01}, square(38500000, 3400000, 10)));
    EXPECT_FALSE(point_on_ring({38500005, 3400000.1}, square(38500000, 3400000, 10)));
}

// Points typed in degrees on the boundary two parcels share: rounded into a
// division they fell into both parcels or neither; decided exactly, each
// falls into one.
TEST(PlanarRings, APointOnASharedBoundaryFallsInExactlyOneNeighbour) {
    for (double base_x : {116.391, 38500000.25}) {
        const double base_y = base_x > 1000 ? 3400000.75 : 39.907;
        const double step = base_x > 1000 ? 10 : 0.006, depth = base_x > 1000 ? 20 : 0.01;
        const Point2d a{base_x, base_y}, b{base_x + step, base_y + step};
        const Ring west{a, b, {b.x - depth, b.y}, {a.x - depth, a.y}};
        const Ring east{a, {a.x + depth, a.y}, {b.x + depth, b.y}, b};
        int checked = 0;
        for (int k = 1; k < 6000; ++k) {
            // a + k millionths of the edge, as a user types it.
            const std::string digits = std::to_string(1000000 + k).substr(1);
            const double f = std::stod("0." + digits) * step;
            const double x = a.x + f, y = a.y + f;
            if (!(y > a.y && y < b.y)) continue;
            ++checked;
            EXPECT_EQ(point_in_ring(x, y, west) + point_in_ring(x, y, east), 1) << std::to_string(x) << " " << y;
        }
        EXPECT_GT(checked, 5000);
    }
    // The same from the decimal text itself.
    const Ring west{{116.391, 39.907}, {116.397, 39.913}, {116.387, 39.913}, {116.381, 39.907}};
    const Ring east{{116.391, 39.907}, {116.401, 39.907}, {116.407, 39.913}, {116.397, 39.913}};
    for (const Point2d& p : {Point2d{116.391000023, 39.907000023}, Point2d{116.39100003, 39.90700003}})
        EXPECT_EQ(point_in_ring(p.x, p.y, west) + point_in_ring(p.x, p.y, east), 1) << p.x;
}

// A lake touching its shore at a vertex lies inside it; the shore does not
// lie inside a lake touching one of its edges; the banded index of a long
// ring gives the answers of the plain tests.
TEST(PlanarRings, RingInsideRingAndItsBandedTester) {
    const Ring shore = square(0, 0, 10);
    const Ring lake{{0, 5}, {3, 4}, {3, 6}};  // touches the shore's left edge at a vertex
    EXPECT_TRUE(ring_inside_ring(lake, shore));
    EXPECT_FALSE(ring_inside_ring(shore, lake));
    EXPECT_FALSE(ring_inside_ring(square(20, 0, 1), shore));
    Ring coast;
    for (int i = 0; i < 400; ++i) {
        const double t = i * 2 * M_PI / 400, r = 1000 + 30 * std::sin(7 * t);
        coast.push_back({38500000 + r * std::cos(t), 3400000 + r * std::sin(t)});
    }
    const RingIndex tester(coast);
    for (const Point2d& v : coast) EXPECT_TRUE(tester.contains_or_on(v.x, v.y));
    for (int i = -12; i <= 12; ++i)
        for (int j = -12; j <= 12; ++j) {
            const double x = 38500000 + i * 90.5, y = 3400000 + j * 90.5;
            EXPECT_EQ(tester.contains(x, y), point_in_ring(x, y, coast)) << i << " " << j;
            EXPECT_EQ(tester.contains_or_on(x, y), point_in_or_on_ring(x, y, coast)) << i << " " << j;
            const Ring island = square(x, y, 3);
            EXPECT_EQ(tester.holds(island), ring_inside_ring(island, coast)) << i << " " << j;
        }
    EXPECT_TRUE(tester.holds(square(38500000, 3400000, 5)));
    EXPECT_FALSE(tester.holds(square(38502000, 3400000, 5)));
}

TEST(PlanarBoxes, ClosedBoxesAndTheEmptyBox) {
    const BBox a{0, 0, 1, 1}, corner{1, 1, 2, 2}, apart{1.5, 0, 2, 1};
    BBox empty;
    EXPECT_TRUE(bbox_overlap(a, corner));
    EXPECT_FALSE(bbox_overlap(a, apart));
    EXPECT_FALSE(bbox_overlap(a, empty));
    EXPECT_TRUE(empty.empty());
    EXPECT_TRUE(point_in_box(1, 0.5, a));
    EXPECT_TRUE(ring_bbox(square(0, 0, 10)).holds(ring_bbox(square(0, 0, 10))));
    EXPECT_FALSE(ring_bbox(square(0, 0, 10)).holds(ring_bbox(square(5, 5, 10))));
    empty.add(BBox{});
    EXPECT_TRUE(empty.empty());
    empty.add(a);
    empty.add(Point2d{-1, 3});
    EXPECT_EQ(empty.min_x, -1);
    EXPECT_EQ(empty.max_y, 3);
    const BBox s = segment_bbox({2, 1}, {0, 3});
    EXPECT_EQ(s.min_x, 0);
    EXPECT_EQ(s.min_y, 1);
    EXPECT_EQ(s.max_x, 2);
    EXPECT_EQ(s.max_y, 3);
}

TEST(PlanarSegments, CrossingsTouchesAndCollinearOverlaps) {
    using K = SegmentMeet;
    struct Case {
        const char* name;
        Point2d p0, p1, q0, q1;
        K kind;
        Point2d at, to;  // expected common point or stretch
        double t, u;
    };
    const double E = 38500000, N = 3400000;
    const std::vector<Case> cases = {
        {"cross", {0, 0}, {2, 2}, {0, 2}, {2, 0}, K::kCross, {1, 1}, {1, 1}, 0.5, 0.5},
        {"apart", {0, 0}, {1, 0}, {0, 1}, {1, 2}, K::kApart, {}, {}, 0, 0},
        {"lines cross beyond the ends", {0, 0}, {1, 0}, {2, -1}, {2, 1}, K::kApart, {}, {}, 0, 0},
        {"parallel", {0, 0}, {1, 0}, {0, 1}, {1, 1}, K::kApart, {}, {}, 0, 0},
        {"ends meet", {0, 0}, {1, 1}, {1, 1}, {2, 0}, K::kTouch, {1, 1}, {1, 1}, 1, 0},
        {"crossed at p's start", {0, 0}, {2, 0}, {0, -1}, {0, 1}, K::kTouch, {0, 0}, {0, 0}, 0, 0.5},
        {"q's start on p", {0, 0}, {2, 0}, {1, 0}, {1, 1}, K::kTouch, {1, 0}, {1, 0}, 0.5, 0},
        {"p's end on q", {1, 1}, {1, 0}, {0, 0}, {2, 0}, K::kTouch, {1, 0}, {1, 0}, 1, 0.5},
        {"collinear overlap", {0, 0}, {2, 0}, {1, 0}, {3, 0}, K::kOverlap, {1, 0}, {2, 0}, 0.5, 0},
        {"collinear overlap, q reversed", {0, 0}, {2, 0}, {3, 0}, {1, 0}, K::kOverlap, {1, 0}, {2, 0}, 0.5, 1},
        {"collinear, p reversed", {2, 0}, {0, 0}, {1, 0}, {3, 0}, K::kOverlap, {2, 0}, {1, 0}, 0, 0.5},
        {"q within p", {0, 0}, {4, 4}, {1, 1}, {2, 2}, K::kOverlap, {1, 1}, {2, 2}, 0.25, 0},
        {"the same segment", {0, 0}, {0, 3}, {0, 3}, {0, 0}, K::kOverlap, {0, 0}, {0, 3}, 0, 1},
        {"collinear, ends meet", {0, 0}, {1, 0}, {1, 0}, {2, 0}, K::kTouch, {1, 0}, {1, 0}, 1, 0},
        {"collinear apart", {0, 0}, {1, 0}, {2, 0}, {3, 0}, K::kApart, {}, {}, 0, 0},
        {"a point on a segment", {1, 1}, {1, 1}, {0, 0}, {2, 2}, K::kTouch, {1, 1}, {1, 1}, 0, 0.5},
        {"a point off a segment", {1, 2}, {1, 2}, {0, 0}, {2, 2}, K::kApart, {}, {}, 0, 0},
        {"two equal points", {1, 2}, {1, 2}, {1, 2}, {1, 2}, K::kTouch, {1, 2}, {1, 2}, 0, 0},
        {"cross at 38,500,000 m", {E, N}, {E + 10, N + 10}, {E, N + 10}, {E + 10, N}, K::kCross, {E + 5, N + 5},
         {E + 5, N + 5}, 0.5, 0.5},
        {"touch at 38,500,000 m", {E + 0.1, N + 0.3}, {E + 0.7, N + 0.3}, {E + 0.4, N + 0.3}, {E + 0.4, N + 9},
         K::kTouch, {E + 0.4, N + 0.3}, {E + 0.4, N + 0.3}, 0.5, 0},
    };
    for (const Case& c : cases) {
        const SegmentMeeting m = intersect_segments(c.p0, c.p1, c.q0, c.q1);
        ASSERT_EQ(static_cast<int>(m.kind), static_cast<int>(c.kind)) << c.name;
        EXPECT_EQ(segments_meet(c.p0, c.p1, c.q0, c.q1), c.kind != K::kApart) << c.name;
        EXPECT_EQ(segments_cross(c.p0, c.p1, c.q0, c.q1), c.kind == K::kCross) << c.name;
        // Swapped, the two meet the same way.
        EXPECT_EQ(static_cast<int>(intersect_segments(c.q0, c.q1, c.p0, c.p1).kind), static_cast<int>(c.kind))
            << c.name;
        if (c.kind == K::kApart) continue;
        const double slack = c.kind == K::kCross ? 1e-8 : 0;  // touches and overlaps give the segments' own points
        EXPECT_NEAR(m.at.x, c.at.x, slack) << c.name;
        EXPECT_NEAR(m.at.y, c.at.y, slack) << c.name;
        EXPECT_NEAR(m.to.x, c.to.x, slack) << c.name;
        EXPECT_NEAR(m.to.y, c.to.y, slack) << c.name;
        EXPECT_NEAR(m.t, c.t, 1e-7) << c.name;
        EXPECT_NEAR(m.u, c.u, 1e-7) << c.name;
    }
    const SegmentParams s = segment_params({0, 0}, {2, 0}, {1, -1}, {1, 3});
    EXPECT_DOUBLE_EQ(s.t, 0.5);
    EXPECT_DOUBLE_EQ(s.u, 0.25);
    EXPECT_EQ(segment_params({0, 0}, {1, 0}, {0, 1}, {1, 1}).cross, 0);
}

TEST(PlanarOrientation, ExactSidesAndTheHull) {
    // Points a rounding apart from a line through big coordinates still
    // get their side.
    const Point2d a{38500000.125, 3400000.125}, b{38500000.625, 3400000.625};
    const double x = 38500000.375, y = 3400000.375;
    EXPECT_EQ(orientation(a, b, {x, y}), 0);
    EXPECT_EQ(orientation(a, b, {x, std::nextafter(y, 1e300)}), 1);
    EXPECT_EQ(orientation(a, b, {x, std::nextafter(y, 0)}), -1);
    EXPECT_EQ(orientation(b, a, {x, std::nextafter(y, 0)}), 1);
    EXPECT_EQ(orientation(a, a, {x, y}), 0);
    EXPECT_DOUBLE_EQ(cross({0, 0}, {2, 0}, {0, 3}), 6);

    const Ring hull = convex_hull({{0, 0}, {2, 0}, {2, 2}, {0, 2}, {1, 1}, {1, 0}, {2, 2}, {0.5, 1.5}});
    ASSERT_EQ(hull.size(), 4u);  // the middle of an edge and inner points leave it
    EXPECT_EQ(hull[0].x, 0);
    EXPECT_EQ(hull[0].y, 0);
    EXPECT_GT(ring_signed_area(hull), 0);
    EXPECT_DOUBLE_EQ(ring_area(hull), 4);
    const Ring line = convex_hull({{0, 0}, {3, 3}, {1, 1}, {2, 2}});
    ASSERT_EQ(line.size(), 2u);
    EXPECT_EQ(line[1].x, 3);
    EXPECT_EQ(convex_hull({{1, 1}, {1, 1}, {1, 1}}).size(), 1u);
}
