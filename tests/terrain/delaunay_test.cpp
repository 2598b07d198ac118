/*
 * Runs delaunay_triangulate on layouts that strain rounded arithmetic and checks the results with
 * exact arithmetic on the same doubles. exact_hull works out from the points alone which of them
 * are distinct, how many lie on the hull and what area it has. expect_delaunay then holds the
 * triangles against these figures, so no fixed list of triangles is needed where several answers
 * are valid. Ids are positions in Points, and most tests shuffle them so that the points arrive in
 * no helpful order.
 */
#include "terrain/delaunay.h"
#include "tests/support/terrain_scene.h"
#include "tests/terrain/exact_oracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace lq;
using lqtest::BigInt;
using lqtest::BigPoint;

namespace {

struct Points {
    std::vector<double> x, y;
    void add(double px, double py) {
        x.push_back(px);
        y.push_back(py);
    }
};

// Shuffles from the back: place i - 1 swaps with one of the first i places. The same seed gives
// the same order, so a failure can be repeated.
std::vector<int64_t> shuffled_ids(size_t n, uint64_t seed) {
    std::vector<int64_t> ids(n);
    for (size_t i = 0; i < n; ++i) ids[i] = static_cast<int64_t>(i);
    lqtest::SceneRandom rnd(seed);
    for (size_t i = n; i > 1; --i) std::swap(ids[i - 1], ids[rnd.next() % i]);
    return ids;
}

// The distinct points of `ids`, each the first of its equals, and the
// number of them on the boundary of their convex hull, with twice the hull's
// area: all by exact arithmetic.
struct Hull {
    // Kept in the order of the input ids. The boundary count includes points along a hull edge as
    // well as corners, and the area stays doubled, which needs no division.
    std::vector<int64_t> distinct;
    size_t on_boundary = 0;
    BigInt area2;
};

Hull exact_hull(const std::vector<BigPoint>& p, const std::vector<int64_t>& ids) {
    Hull h;
    auto less = [&](int64_t a, int64_t b) {
        const int cx = lqtest::exact_compare(p[a].x, p[b].x);
        return cx != 0 ? cx < 0 : lqtest::exact_compare(p[a].y, p[b].y) < 0;
    };
    std::vector<int64_t> sorted = ids;
    // Puts equal points next to each other, so that each run from i to j below is one location.
    std::stable_sort(sorted.begin(), sorted.end(), less);
    std::set<int64_t> firsts;
    for (size_t i = 0; i < sorted.size();) {
        size_t j = i;
        int64_t first = sorted[i];
        while (j < sorted.size() && lqtest::exact_equal(p[sorted[j]], p[sorted[i]])) {
            // The point kept is the one that comes first in ids, not the one with the lowest
            // number: if ids holds 9 before 1 and both are at one place, 9 stays.
            first = std::find(ids.begin(), ids.end(), first) < std::find(ids.begin(), ids.end(), sorted[j]) ? first
                                                                                                            : sorted[j];
            ++j;
        }
        firsts.insert(first);
        i = j;
    }
    for (int64_t id : ids)
        if (firsts.count(id)) h.distinct.push_back(id);
    std::vector<int64_t> u(firsts.begin(), firsts.end());
    // The set hands out ids by number, while the chain needs them by position.
    std::sort(u.begin(), u.end(), less);
    std::vector<int64_t> hull;  // monotone chain, strictly convex corners only
    for (int pass = 0; pass < 2; ++pass) {
        // base keeps the second pass from popping corners found by the first. The test <= 0 also
        // drops points along a straight edge. The last point of each pass starts the other one, so
        // it is removed to avoid a double.
        const size_t base = hull.size();
        for (int64_t q : u) {
            while (hull.size() >= base + 2 && lqtest::exact_orient(p[hull[hull.size() - 2]], p[hull.back()], p[q]) <= 0)
                hull.pop_back();
            hull.push_back(q);
        }
        hull.pop_back();
        std::reverse(u.begin(), u.end());
    }
    for (size_t i = 0; i < hull.size(); ++i) {
        const BigPoint& a = p[hull[i]];
        const BigPoint& b = p[hull[(i + 1) % hull.size()]];
        // Cross products summed round the hull give twice its area, positive because the chain
        // runs counter-clockwise.
        h.area2 = h.area2 + (a.x * b.y - b.x * a.y);
    }
    auto within = [](const BigInt& v, const BigInt& a, const BigInt& b) {
        const int lo = lqtest::exact_compare(v, a), hi = lqtest::exact_compare(v, b);
        // Zero or negative when v lies between a and b, whichever of them is larger. For v = 3
        // between 5 and 1 the signs are -1 and 1; for v = 6 both are 1.
        return lo * hi <= 0;
    };
    for (int64_t q : u)
        for (size_t i = 0; i < hull.size(); ++i) {
            const BigPoint& a = p[hull[i]];
            const BigPoint& b = p[hull[(i + 1) % hull.size()]];
            if (lqtest::exact_orient(a, b, p[q]) == 0 && within(p[q].x, a.x, b.x) && within(p[q].y, a.y, b.y)) {
                ++h.on_boundary;
                // A corner lies on two hull edges and would be counted twice without this.
                break;
            }
        }
    return h;
}

// Every property of a Delaunay triangulation of the points `ids`, checked by
// exact arithmetic: each triangle counter-clockwise, each edge met at most
// once in each direction, the boundary edges as many as the points on the
// hull, every distinct point a vertex, 2n - 2 - h triangles covering the
// hull's area, and every edge locally Delaunay (so every circumcircle empty);
// for small sets every circumcircle is also checked against every point.
void expect_delaunay(const Points& pts, const std::vector<int64_t>& ids, const std::vector<int64_t>& tris) {
    const std::vector<BigPoint> p = lqtest::exact_points(pts.x, pts.y);
    const Hull hull = exact_hull(p, ids);
    ASSERT_EQ(tris.size() % 3, 0u);
    const size_t nt = tris.size() / 3;
    std::map<std::pair<int64_t, int64_t>, int64_t> third;  // directed edge -> opposite vertex
    std::set<int64_t> used;
    BigInt area2;
    for (size_t t = 0; t < nt; ++t) {
        const int64_t* v = &tris[3 * t];
        for (int k = 0; k < 3; ++k) {
            ASSERT_TRUE(v[k] >= 0 && static_cast<size_t>(v[k]) < p.size()) << t;
            used.insert(v[k]);
            // emplace reports false if this directed edge is already stored, which would mean two
            // triangles on the same side of it.
            ASSERT_TRUE(third.emplace(std::make_pair(v[k], v[(k + 1) % 3]), v[(k + 2) % 3]).second)
                << "edge used twice in one direction, triangle " << t;
        }
        const BigInt a = lqtest::exact_area2(p[v[0]], p[v[1]], p[v[2]]);
        ASSERT_EQ(a.sign, 1) << "triangle " << t << " is not counter-clockwise";
        area2 = area2 + a;
    }
    EXPECT_EQ(std::vector<int64_t>(used.begin(), used.end()),
              [&] {
                  std::vector<int64_t> d = hull.distinct;
                  std::sort(d.begin(), d.end());
                  return d;
              }())
        << "the vertices are not the distinct points, each the first of its equals";
    const size_t n = hull.distinct.size();
    // For example, the unit grid below has n = 750 points and 106 of them on the hull: 1500 - 2 -
    // 106 = 1392 triangles, two for each of its 24 * 29 squares.
    EXPECT_EQ(nt, 2 * n - 2 - hull.on_boundary);
    EXPECT_EQ(lqtest::exact_compare(area2, hull.area2), 0) << "the triangles do not cover the hull";
    size_t boundary = 0;
    for (const auto& [edge, c] : third) {
        // A neighbour that is also counter-clockwise runs along the shared edge the other way, so
        // an edge without such a partner is on the boundary.
        auto back = third.find({edge.second, edge.first});
        if (back == third.end()) {
            ++boundary;
            continue;
        }
        // 0 is allowed, as four points on one circle may be split along either diagonal. The sign
        // has this meaning because each triangle was found counter-clockwise above.
        ASSERT_LE(lqtest::exact_incircle(p[edge.first], p[edge.second], p[c], p[back->second]), 0)
            << "edge " << edge.first << "-" << edge.second << " is not locally Delaunay";
    }
    EXPECT_EQ(boundary, hull.on_boundary);
    // Testing every point against every triangle grows with the square of n. Larger sets rest on
    // the edge check, which implies the same property.
    if (n <= 400) {
        for (size_t t = 0; t < nt; ++t) {
            const int64_t* v = &tris[3 * t];
            for (int64_t q : hull.distinct)
                ASSERT_LE(lqtest::exact_incircle(p[v[0]], p[v[1]], p[v[2]], p[q]), 0)
                    << "point " << q << " inside the circumcircle of triangle " << t;
        }
    }
}

}  // namespace

TEST(TerrainDelaunay, DegenerateLayoutsGiveAValidDelaunayTriangulation) {
    struct Case {
        const char* what;
        Points pts;
    };
    std::vector<Case> cases;
    {
        Points p;  // rows, a column on the hull and a run through the middle
        for (int i = 0; i < 40; ++i) p.add(i, 0), p.add(i, 7);
        for (int j = 1; j < 20; ++j) p.add(50, j * 0.5);
        for (int i = 0; i < 30; ++i) p.add(3 + i * 1.25, 3.5);
        cases.push_back({"collinear runs", p});
    }
    {
        Points p;  // the lattice points of two concentric circles and their centre
        // Each circle passes through 32 lattice points, and 70 covers the outer radius of about
        // 66.5. Whole coordinates make the points of a ring exactly cocircular, so many
        // triangulations are valid.
        for (int a = -70; a <= 70; ++a)
            for (int b = -70; b <= 70; ++b)
                if (a * a + b * b == 1105 || a * a + b * b == 4420) p.add(a, b);
        p.add(0, 0);
        cases.push_back({"cocircular rings", p});
    }
    {
        Points p;
        for (int r = 0; r < 25; ++r)
            for (int c = 0; c < 30; ++c) p.add(c, r);
        cases.push_back({"unit grid", p});
    }
    {
        Points p;
        for (int k = 0; k < 3; ++k)
            for (int r = 0; r < 15; ++r)
                for (int c = 0; c < 15; ++c) p.add(c * 2.0, r * 3.0);
        cases.push_back({"every point three times", p});
    }
    {
        Points p;  // the nodes of a millimetre grid, each rounded to its double
        for (int r = 0; r < 30; ++r)
            for (int c = 0; c < 30; ++c) {
                // Doubles near 38,500,000 are about 7.5e-9 apart, so the nodes miss the true grid
                // slightly and its rows and squares are a little bent. Every seventh node is added
                // twice.
                p.add(38500000.0 + c * 1e-3, 3500000.0 + r * 1e-3);
                if ((r * 30 + c) % 7 == 0) p.add(38500000.0 + c * 1e-3, 3500000.0 + r * 1e-3);
            }
        cases.push_back({"millimetre grid at 38,500,000 m", p});
    }
    {
        Points p;  // a grid through divisions, each rounded: nearly collinear and cocircular everywhere
        for (int r = 0; r < 30; ++r)
            for (int c = 0; c < 30; ++c) p.add(c / 29.0 + r / 87.0, r / 31.0 - c / 93.0);
        cases.push_back({"rounded sheared grid", p});
    }
    {
        Points p;  // a long line through rounded points, and a few beside it
        lqtest::SceneRandom rnd(23);
        for (int i = 0; i < 300; ++i) {
            const double t = rnd.uniform();
            // The sums round, so the points miss the line by nanometres and form very thin
            // triangles whose orientation is hard to get right in plain doubles.
            p.add(38500000.001 + t * 123.4567, 3500000.002 + t * 76.54321);
        }
        for (int i = 0; i < 6; ++i) p.add(38500000 + 20 * i, 3500000 + (i % 2 ? 60 : -10));
        cases.push_back({"nearly collinear at 38,500,000 m", p});
    }
    {
        Points p;  // rounded points of circles: nearly cocircular
        for (int i = 0; i < 240; ++i) {
            const double a = i * (6.283185307179586 / 240);
            p.add(38500000 + 100 * std::cos(a), 3500000 + 100 * std::sin(a));
            if (i % 3 == 0) p.add(38500000 + 40 * std::cos(a), 3500000 + 40 * std::sin(a));
        }
        p.add(38500000, 3500000);
        cases.push_back({"nearly cocircular at 38,500,000 m", p});
    }
    {
        Points p;  // across the origin, where differences of coordinates round
        for (int i = 0; i < 120; ++i) {
            const double a = i * (6.283185307179586 / 120);
            p.add(1e-3 * std::cos(a) + 1e-9, 1e-3 * std::sin(a) - 3e-10);
        }
        for (int i = 0; i < 5; ++i) p.add(1e-7 * i, -2e-7 * i);
        cases.push_back({"nearly cocircular across the origin", p});
    }
    {
        Points p;
        lqtest::SceneRandom rnd(17);
        for (int i = 0; i < 1500; ++i) p.add(500000 + rnd.uniform() * 300, 3500000 + rnd.uniform() * 200);
        cases.push_back({"random points", p});
    }
    uint64_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own seed and so its own order, the same on every run.
        const std::vector<int64_t> ids = shuffled_ids(c.pts.x.size(), seed++);
        std::vector<int64_t> tris;
        ASSERT_TRUE(delaunay_triangulate(c.pts.x.data(), c.pts.y.data(), 1, ids, tris));
        expect_delaunay(c.pts, ids, tris);
    }
}

TEST(TerrainDelaunay, PointsOnOneLineGiveNoTriangle) {
    Points p;
    // Steps of 0.25 and 0.5 are exact in a double at this size, so the points are truly on one
    // line. The first is added again below.
    for (int i = 0; i < 50; ++i) p.add(38500000.0 + i * 0.25, 3500000.0 - i * 0.5);
    p.add(38500000.0, 3500000.0);
    // Filled beforehand to show that old contents are cleared; finding no triangle still counts as
    // success.
    std::vector<int64_t> tris{1, 2, 3};
    ASSERT_TRUE(delaunay_triangulate(p.x.data(), p.y.data(), 1, shuffled_ids(p.x.size(), 4), tris));
    EXPECT_TRUE(tris.empty());
}

TEST(TerrainDelaunay, ReadsStridedCoordinatesAndTurnsClockwiseInputRound) {
    // x, y, z triples as a cloud holds them; the three points clockwise.
    const std::vector<double> xyz = {0, 0, 9, 0, 10, 9, 10, 0, 9};
    std::vector<int64_t> tris;
    // x and y start one value apart and advance by 3, which steps over z.
    ASSERT_TRUE(delaunay_triangulate(&xyz[0], &xyz[1], 3, {0, 1, 2}, tris));
    ASSERT_EQ(tris.size(), 3u);
    Points p;
    for (int i = 0; i < 3; ++i) p.add(xyz[3 * i], xyz[3 * i + 1]);
    expect_delaunay(p, {0, 1, 2}, tris);
}

TEST(TerrainDelaunay, HugeAndTinyCoordinatesStayExact) {
    // The circle test multiplies four coordinate differences. At 2^300 such a product exceeds the
    // largest double, just under 2^1024, and at 2^-300 it falls to zero. Scaling by a power of two
    // is itself exact, so the squares of the grid stay exactly cocircular.
    for (double scale : {0x1p300, 0x1p-300}) {
        Points p;
        for (int r = 0; r < 12; ++r)
            for (int c = 0; c < 12; ++c) p.add((c + 1000) * scale, (r - 6) * scale);
        const std::vector<int64_t> ids = shuffled_ids(p.x.size(), 5);
        std::vector<int64_t> tris;
        ASSERT_TRUE(delaunay_triangulate(p.x.data(), p.y.data(), 1, ids, tris));
        SCOPED_TRACE(scale);
        expect_delaunay(p, ids, tris);
    }
}
