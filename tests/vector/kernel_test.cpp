/*
 * Checks planar geometry functions, a box index and polygon set operations against answers worked
 * out by hand or by a full scan. Boolean and buffer calls fill an output list and a message, and
 * success with an empty list is a different answer from a refusal. The index and the long-ring
 * search are held to the same results, in the same order, as plain loops over all candidates. The
 * last test goes through files instead, writing rings and reading them back to check their roles
 * and winding. Each test builds its own data, so none depends on another having run.
 */
#include "core/vector/shp_reader.h"
#include "vector/geom_kernel.h"
#include "vector/polygon_boolean.h"

#include "core/vector/shp_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vec_builder.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace lq;
using lqtest::vec_polygon;
using lqtest::vec_rect;

TEST(VectorKernel, HalfOpenRingTestAndHoles) {
    Ring sq = vec_rect(0, 0, 1, 1);
    // The bottom edge belongs to the square and the top edge does not. Of two squares stacked on
    // each other, a point on the shared edge is therefore in one, not in both.
    EXPECT_TRUE(point_in_ring(0.5, 0, sq));
    EXPECT_FALSE(point_in_ring(0.5, 1, sq));
    EXPECT_FALSE(point_in_ring(0.5, 0.5, Ring{}));
    VectorFeature two = vec_polygon({{0, 0}, {1, 1}});
    EXPECT_FALSE(polygon_contains_point(0.5, 0.5, two));
    VectorFeature holed = vec_polygon(vec_rect(0, 0, 10, 10), {}, {vec_rect(4, 4, 6, 6), {{1, 1}, {2, 2}}});
    EXPECT_FALSE(polygon_contains_point(5, 5, holed));
    EXPECT_TRUE(polygon_contains_point(1.5, 1.2, holed));  // degenerate hole removes nothing
}

TEST(VectorKernel, BoxesAndAreas) {
    BBox a{0, 0, 1, 1}, b{1, 1, 2, 2}, empty;
    // Boxes that share only the corner (1, 1) overlap, whereas a default BBox is empty and
    // overlaps nothing, not even a box around the origin.
    EXPECT_TRUE(bbox_overlap(a, b));
    EXPECT_FALSE(bbox_overlap(a, empty));
    Ring ccw = vec_rect(0, 0, 2, 3);
    Ring cw(ccw.rbegin(), ccw.rend());
    Ring closed = ccw;
    closed.push_back(ccw[0]);
    // The area is unsigned and does not depend on winding or on a repeated closing vertex;
    // ring_signed_area is the one that tells direction.
    EXPECT_DOUBLE_EQ(ring_area(ccw), 6);
    EXPECT_DOUBLE_EQ(ring_area(cw), 6);
    EXPECT_DOUBLE_EQ(ring_area(closed), 6);
}

TEST(VectorKernel, DistancesAndPositions) {
    // A line without points answers 1e300 and not 0, so it cannot pass for the nearest one. A
    // single point is measured as a point: 3, 4 gives 5.
    EXPECT_EQ(point_polyline_distance({0, 0}, Ring{}), 1e300);
    EXPECT_DOUBLE_EQ(point_polyline_distance({0, 0}, Ring{{3, 4}}), 5);
    Ring l{{0, 0}, {10, 0}};
    EXPECT_NEAR(point_polyline_distance_2({5, 2}, l), 2, 1e-9);
    // Positions outside 0 to 1 extend the line past its ends: 1.5 on a segment from 0 to 10 gives
    // 15.
    Point2d p = polyline_point_at(l, 1.5);
    EXPECT_DOUBLE_EQ(p.x, 15);
    p = polyline_point_at(l, -0.5);  // before the start: no read before the array
    EXPECT_DOUBLE_EQ(p.x, -5);
    Ring l3{{0, 0}, {1, 0}, {1, 1}};
    // The line is 2 long, so the fraction 0.5 lies at length 1, exactly on the corner (1, 0).
    ASSERT_TRUE(polyline_point_at_length(l3, 2, 0.5, p));
    EXPECT_DOUBLE_EQ(p.x, 1);
    EXPECT_DOUBLE_EQ(p.y, 0);
}

TEST(VectorKernel, DegreesMinutesSeconds) {
    double d, m, s;
    // The seconds come to 59.99996, and rounding them up has to carry through the minutes into the
    // degrees: 31 0 0, never 30 59 60.
    decimal_to_dms(30.99999999, d, m, s);
    EXPECT_EQ(d, 31);
    EXPECT_EQ(m, 0);
    EXPECT_EQ(s, 0);
    // The degrees are a negative zero here. A test for d < 0 would miss it, so dms_to_decimal has
    // to look at the sign bit to get below zero again.
    decimal_to_dms(-0.5, d, m, s);
    EXPECT_TRUE(std::signbit(d));  // the sign of a value above -1 survives
    EXPECT_EQ(m, 30);
    EXPECT_LT(dms_to_decimal(d, m, s), 0);
    // The sign covers minutes and seconds as well: -(120 + 0.5), not -120 + 0.5.
    EXPECT_NEAR(dms_to_decimal(-120, 30, 0), -120.5, 1e-12);
}

TEST(VectorKernel, FeatureRingsClosesAndKeepsHoles) {
    VectorFeature tri = vec_polygon({{0, 0}, {1, 0}, {0, 1}, {0, 0}});
    // The triangle given with its first point repeated has four points, the open one just below
    // comes back with three.
    EXPECT_EQ(feature_rings(tri)[0].size(), 4u);
    VectorFeature open_tri = vec_polygon({{0, 0}, {1, 0}, {0, 1}});
    EXPECT_EQ(feature_rings(open_tri)[0].size(), 3u);
    VectorFeature holed = vec_polygon(vec_rect(0, 0, 10, 10), {}, {vec_rect(4, 4, 6, 6)});
    auto rings = feature_rings(holed);
    ASSERT_EQ(rings.size(), 2u);
    // The outer ring comes first and the hole second, each with its first corner repeated at the
    // end; strip_closing_points leaves the four distinct corners.
    EXPECT_EQ(rings[0].size(), 5u);
    EXPECT_EQ(rings[1].size(), 5u);
    EXPECT_EQ(strip_closing_points(rings[0]).size(), 4u);
}

TEST(VectorBoolean, OperationsAndMessages) {
    PolygonWithHoles a{vec_rect(0, 0, 10, 10), {}}, b{vec_rect(5, 5, 15, 15), {}};
    PolygonWithHoles touching{vec_rect(10, 0, 20, 10), {}};
    std::vector<PolygonWithHoles> out;
    std::string msg;
    ASSERT_TRUE(polygon_boolean({a}, {b}, kBoolIntersection, out, msg));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(polygon_area(out[0]), 25, 1e-9);
    // A positive signed area means counter-clockwise, the winding expected of an outer ring in a
    // result. Shapefiles store it the other way round, as the last test checks.
    EXPECT_GT(ring_signed_area(out[0].outer), 0);
    // Squares that share only an edge have no common area: the call succeeds and the list is
    // emptied of the earlier result.
    ASSERT_TRUE(polygon_boolean({a}, {touching}, kBoolIntersection, out, msg));
    EXPECT_TRUE(out.empty());
    // Difference refuses an empty second set, but union accepts one and then merges the first set
    // with itself: 100 + 100 - 25 = 175.
    EXPECT_FALSE(polygon_boolean({a}, {}, kBoolDifference, out, msg));
    EXPECT_EQ(msg, "裁剪/擦除集合为空（无有效面）");
    ASSERT_TRUE(polygon_boolean({a, b}, {}, kBoolUnion, out, msg));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(polygon_area(out[0]), 175, 1e-9);
    // A ring of two vertices is no polygon. It is dropped, which leaves the first set empty and
    // gives the message for that case.
    EXPECT_FALSE(polygon_boolean({PolygonWithHoles{{{0, 0}, {1, 1}}, {}}}, {b}, kBoolUnion, out, msg));
    EXPECT_EQ(msg, "主体集合为空（无有效面）");
    EXPECT_FALSE(polygon_boolean({a}, {b}, 7, out, msg));
    EXPECT_EQ(msg, "未知布尔运算类型");
    ASSERT_TRUE(polygon_boolean({a}, {b}, kBoolXor, out, msg));
    EXPECT_NEAR(total_polygon_area(out), 150, 1e-9);
}

TEST(VectorBoolean, HoleOrientationIsNormalisedAndHolesStayWithTheirOwner) {
    Ring hole = vec_rect(2, 2, 8, 8);
    Ring hole_cw(hole.rbegin(), hole.rend());
    PolygonWithHoles a{vec_rect(0, 0, 10, 10), {hole}}, a2{vec_rect(0, 0, 10, 10), {hole_cw}};
    PolygonWithHoles island{vec_rect(4, 4, 6, 6), {}};
    std::vector<PolygonWithHoles> out, out2;
    std::string msg;
    // The 6 x 6 hole leaves 64 and the island inside it adds 4. Were a hole wound like its outer
    // ring taken for filled ground, the area would be 100 and the island would vanish.
    ASSERT_TRUE(polygon_boolean({a, island}, {}, kBoolUnion, out, msg));
    ASSERT_TRUE(polygon_boolean({a2, island}, {}, kBoolUnion, out2, msg));
    ASSERT_EQ(out.size(), 2u);
    ASSERT_EQ(out2.size(), 2u);
    EXPECT_NEAR(total_polygon_area(out), 64 + 4, 1e-9);
    EXPECT_NEAR(total_polygon_area(out2), 64 + 4, 1e-9);
    // A hole whose first vertex touches the outer ring still finds it.
    std::vector<PolygonWithHoles> nested;
    // The flat list does not say which ring is a hole. The first vertex (0, 5) lies on the edge of
    // the square, so testing that vertex alone could put the triangle outside.
    paths_to_polygons({vec_rect(0, 0, 10, 10), {{0, 5}, {5, 8}, {5, 2}}}, nested);
    ASSERT_EQ(nested.size(), 1u);
    EXPECT_EQ(nested[0].holes.size(), 1u);
}

TEST(VectorBoolean, ZonePrefixedCoordinatesAndOutOfRange) {
    double x0 = 40548146.4, y0 = 3342389.9;
    PolygonWithHoles a{vec_rect(x0, y0, x0 + 10, y0 + 10), {}}, b{vec_rect(x0 + 5, y0 + 5, x0 + 15, y0 + 15), {}};
    std::vector<PolygonWithHoles> out;
    std::string msg;
    ASSERT_TRUE(polygon_boolean({a}, {b}, kBoolIntersection, out, msg));
    // Doubles near 4e7 are about 7e-9 apart, so an area made of 5 x 5 sides cannot be held to the
    // 1e-9 used for small coordinates.
    EXPECT_NEAR(total_polygon_area(out), 25, 1e-6);
    PolygonWithHoles huge{vec_rect(0, 0, 1e12, 1e12), {}};
    // Coordinates of 1e12 are past the supported range and must be refused with a message, not
    // clipped to a wrong shape.
    EXPECT_FALSE(polygon_boolean({huge}, {b}, kBoolIntersection, out, msg));
    EXPECT_FALSE(msg.empty());
}

TEST(VectorBoolean, BufferAndCrossings) {
    PolygonWithHoles sq{vec_rect(0, 0, 100, 100), {}};
    std::vector<PolygonWithHoles> out;
    std::string msg;
    ASSERT_TRUE(polygon_buffer({sq}, 10, out, msg));
    ASSERT_EQ(out.size(), 1u);
    // The square gives 10000, its four sides 4000 and the four rounded corners a full circle of
    // radius 10. Arcs are made of chords, hence a relative tolerance.
    EXPECT_NEAR(polygon_area(out[0]) / (14000 + 100 * M_PI), 1, 1e-3);
    // Shrinking by 60 passes the half width of 50, so nothing is left; that is a success with no
    // polygons.
    ASSERT_TRUE(polygon_buffer({sq}, -60, out, msg));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(segments_cross({0, 0}, {2, 2}, {0, 2}, {2, 0}));
    // Segments that only share an end point do not cross. Otherwise neighbouring edges would make
    // every ring intersect itself.
    EXPECT_FALSE(segments_cross({0, 0}, {1, 1}, {1, 1}, {2, 0}));
    double x = 0, y = 0;
    Ring bow{{0, 0}, {2, 2}, {2, 0}, {0, 2}};
    ASSERT_TRUE(ring_self_intersection(bow, &x, &y));
    EXPECT_NEAR(x, 1, 1e-12);
    EXPECT_NEAR(y, 1, 1e-12);
    EXPECT_FALSE(ring_self_intersection({{0, 0}, {1, 0}, {0, 1}}));
}

TEST(VectorKernel, BoxIndexFindsWhatAFullScanFinds) {
    std::vector<BBox> boxes;
    uint64_t s = 12345;
    auto rnd = [&] {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        // Dropping 11 of 64 bits leaves 53, and dividing by 2 to the power 53 gives values from 0
        // up to but not including 1. The fixed seed makes every run use the same boxes.
        return static_cast<double>(s >> 11) / 9007199254740992.0;
    };
    for (int i = 0; i < 2000; ++i) {
        // One box in fifty is up to 900 wide, so it spans much of the area and a grid index has to
        // avoid reporting it twice.
        double x = rnd() * 1000, y = rnd() * 1000, w = rnd() * (i % 50 == 0 ? 900 : 20);
        boxes.push_back({x, y, x + w, y + w});
    }
    boxes.push_back(BBox{});  // an empty box overlaps nothing
    BoxIndex index(boxes);
    std::vector<size_t> got;
    for (int q = 0; q < 200; ++q) {
        double x = rnd() * 1100 - 50, y = rnd() * 1100 - 50, w = rnd() * 60;
        BBox qb{x, y, x + w, y + w};
        index.query(qb, got);
        std::vector<size_t> want;
        for (size_t i = 0; i < boxes.size(); ++i)
            if (bbox_overlap(qb, boxes[i])) want.push_back(i);
        // Equality with the scan asks for ascending numbers without duplicates, and for got to be
        // cleared by each query.
        ASSERT_EQ(got, want);
    }
}

TEST(VectorBoolean, LongRingSelfIntersectionMatchesAFullScan) {
    Ring r;
    for (int i = 0; i < 300; ++i) {
        double t = i * 2 * M_PI / 300;
        r.push_back({std::cos(t) * 100, std::sin(t) * 100});
    }
    // Each swap of two vertices on the circle makes nearby edges cross, giving the search several
    // crossings to choose from.
    std::swap(r[40], r[47]);
    std::swap(r[200], r[202]);
    size_t n = r.size(), wi = 0, wj = 0;
    bool found = false;
    for (size_t i = 0; i < n && !found; ++i)
        for (size_t j = i + 1; j < n && !found; ++j)
            if (i != (j + 1) % n && segments_cross(r[i], r[(i + 1) % n], r[j], r[(j + 1) % n])) {
                wi = i;
                wj = j;
                found = true;
            }
    ASSERT_TRUE(found);
    double x = 0, y = 0;
    ASSERT_TRUE(ring_self_intersection(r, &x, &y));
    const Point2d &p0 = r[wi], &p1 = r[(wi + 1) % n], &q0 = r[wj], &q1 = r[(wj + 1) % n];
    double d = (p1.x - p0.x) * (q1.y - q0.y) - (p1.y - p0.y) * (q1.x - q0.x);
    double t = ((q0.x - p0.x) * (q1.y - q0.y) - (q0.y - p0.y) * (q1.x - q0.x)) / d;
    // The point is computed from the pair the scan found, so a fast search that stops at a
    // different crossing fails here.
    EXPECT_DOUBLE_EQ(x, p0.x + t * (p1.x - p0.x));
    EXPECT_DOUBLE_EQ(y, p0.y + t * (p1.y - p0.y));
}

TEST(VectorKernel, BoxIndexFarQueriesAndOverwideExtentsStayInside) {
    // A small grid and a query whose cell number no integer holds (a
    // mis-projected feature far away) once indexed before the grid.
    std::vector<BBox> small;
    for (int i = 0; i < 100; ++i) small.push_back({i * 0.01, 0, i * 0.01 + 0.005, 0.005});
    BoxIndex index(small);
    std::vector<size_t> got;
    // The second box covers everything and must return all 100 numbers; the other two lie far off
    // along x or y and must return none.
    for (const BBox& q : {BBox{1e16, 0, 1e16 + 1, 1}, BBox{-1e300, -1e300, 1e300, 1e300}, BBox{0, 1e300, 1, 1e300}}) {
        index.query(q, got);
        std::vector<size_t> want;
        for (size_t i = 0; i < small.size(); ++i)
            if (bbox_overlap(q, small[i])) want.push_back(i);
        EXPECT_EQ(got, want);
    }
    // An extent wider than the largest double.
    std::vector<BBox> wide{{-1.7e308, 0, -1.6e308, 1}, {1.6e308, 0, 1.7e308, 1}, {0, 0, 1, 1}};
    BoxIndex w(wide);
    w.query({1.65e308, 0, 1.66e308, 1}, got);
    EXPECT_EQ(got, (std::vector<size_t>{1}));
    // The query is 2e308 wide, which overflows a double just as the extent of the three boxes
    // does, yet only the middle box may be returned.
    w.query({-1e308, 0, 1e308, 1}, got);
    EXPECT_EQ(got, (std::vector<size_t>{2}));
}

// A lake that touches the shore at its first vertex, on any side of the
// shore, is a hole of its polygon, not a polygon of its own over it.
TEST(VectorKernel, AHoleThatTouchesItsOuterRingAtItsFirstVertexStaysAHole) {
    using namespace lqtest;
    // The first four lakes touch the middle of a side, the last two a corner of the shore.
    const Ring holes[] = {{{5, 0}, {6, 2}, {4, 2}},  {{10, 5}, {8, 6}, {8, 4}}, {{5, 10}, {4, 8}, {6, 8}},
                          {{0, 5}, {2, 4}, {2, 6}},  {{10, 10}, {8, 8}, {9, 7}}, {{0, 0}, {2, 1}, {1, 2}}};
    TempFolder tmp;
    std::vector<OutputGeometry> geoms;
    std::vector<DbfRow> rows;
    for (const Ring& h : holes) {
        OutputGeometry g;
        // The parts carry no mark of their role, so the writer has to work out from the geometry
        // which ring is the lake.
        g.parts = {vec_rect(0, 0, 10, 10), h};
        geoms.push_back(g);
        rows.push_back({"a"});
    }
    std::string msg;
    ASSERT_TRUE(write_shp_layer(tmp.file("t.shp"), 5, geoms, {vec_field("N")}, rows, "", msg)) << msg;
    VectorLayer l = vec_read_layer(tmp.file("t.shp"));
    ASSERT_EQ(l.features.size(), std::size(holes));
    for (size_t i = 0; i < l.features.size(); ++i) {
        // A lake taken for land would appear as a second part. As a hole it is subtracted: the
        // first lake has area 2, leaving 98.
        ASSERT_EQ(l.features[i].parts.size(), 1u) << i;
        EXPECT_NEAR(vec_feature_area(l.features[i]), 100 - ring_area(holes[i]), 1e-9) << i;
    }
    // As stored: every shore clockwise, every lake counter-clockwise, as
    // other programs tell them apart; the shore is not taken for a ring
    // inside the lake that touches the middle of its edge.
    OutputGeometry mid;
    mid.parts = {{{0, 0}, {0, 10}, {10, 10}, {10, 0}}, {{0, 5}, {2, 4}, {2, 6}}};
    ASSERT_TRUE(write_shp_layer(tmp.file("m.shp"), 5, {mid}, {vec_field("N")}, {{"m"}}, "", msg)) << msg;
    for (const char* name : {"t.shp", "m.shp"}) {
        std::vector<Ring> rings;
        std::vector<int> record;
        ASSERT_TRUE(read_shp_polygon_rings(tmp.file(name), rings, &record));
        for (size_t i = 0; i < rings.size(); ++i) {
            // A change of record number marks the first ring of a polygon, the shore; its signed
            // area must be negative, and that of the lake after it must not.
            const bool first = i == 0 || record[i] != record[i - 1];
            EXPECT_EQ(ring_signed_area(rings[i]) < 0, first) << name << " ring " << i;
        }
    }
}
