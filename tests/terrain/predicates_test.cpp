#include "core/geom/predicates.h"
#include "tests/support/terrain_scene.h"
#include "tests/terrain/exact_oracle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace lq;

namespace {

int sign(double v) { return (v > 0) - (v < 0); }

// Whether the floating-point determinant alone could not tell the sign:
// the call had to go on to the adaptive stages.
bool orient_is_hard(double ax, double ay, double bx, double by, double cx, double cy) {
    const double l = (ax - cx) * (by - cy), r = (ay - cy) * (bx - cx);
    return std::fabs(l - r) <= exact_detail::kCcwErrBoundA * (std::fabs(l) + std::fabs(r));
}

bool incircle_is_hard(const double* p) {
    const double ax = p[0] - p[6], ay = p[1] - p[7], bx = p[2] - p[6], by = p[3] - p[7], cx = p[4] - p[6],
                 cy = p[5] - p[7];
    const double a2 = ax * ax + ay * ay, b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
    const double det = a2 * (bx * cy - cx * by) + b2 * (cx * ay - ax * cy) + c2 * (ax * by - bx * ay);
    const double perm = a2 * (std::fabs(bx * cy) + std::fabs(cx * by)) +
                        b2 * (std::fabs(cx * ay) + std::fabs(ax * cy)) + c2 * (std::fabs(ax * by) + std::fabs(bx * ay));
    return std::fabs(det) <= exact_detail::kIccErrBoundA * perm;
}

struct Tally {
    int cases = 0, hard = 0;
};

// Checks orient2d on (a, b, p) against the oracle.
void check_orient(double ax, double ay, double bx, double by, double px, double py, Tally& t) {
    const auto e = lqtest::exact_points({ax, bx, px}, {ay, by, py});
    const int want = lqtest::exact_orient(e[0], e[1], e[2]);
    ASSERT_EQ(sign(orient2d(ax, ay, bx, by, px, py)), want) << ax << " " << ay << " " << bx << " " << by << " " << px
                                                            << " " << py;
    ++t.cases;
    t.hard += orient_is_hard(ax, ay, bx, by, px, py);
}

void check_incircle(const double* p, Tally& t) {
    const auto e = lqtest::exact_points({p[0], p[2], p[4], p[6]}, {p[1], p[3], p[5], p[7]});
    const int want = lqtest::exact_incircle(e[0], e[1], e[2], e[3]);
    ASSERT_EQ(sign(incircle(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7])), want)
        << p[0] << " " << p[1] << " " << p[2] << " " << p[3] << " " << p[4] << " " << p[5] << " " << p[6] << " "
        << p[7];
    ++t.cases;
    t.hard += incircle_is_hard(p);
}

}  // namespace

// Points a few units in the last place around a line: the layout where a
// floating-point orientation draws a jagged line and a triangulation built
// on it tangles.
TEST(TerrainPredicates, OrientationIsExactAroundALine) {
    struct Case {
        const char* what;
        double ax, ay, bx, by;
        double x0, y0;  // on the line
    } cases[] = {
        {"(12, 12) to (24, 24) around (0.5, 0.5)", 12, 12, 24, 24, 0.5, 0.5},
        {"millimetres at 38,500,000 m", 38500000.001, 3500000.001, 38500000.001 + 0.125, 3500000.001 + 0.125,
         38500000.001 + 0.0625, 3500000.001 + 0.0625},
        {"across zero", -3e6, -3e6, 7e5, 7e5, -1e-9, -1e-9},
    };
    for (const Case& c : cases) {
        Tally t;
        const double x0 = c.x0, y0 = c.y0;
        for (int i = -24; i < 24; ++i)
            for (int j = -24; j < 24; ++j) {
                double px = x0, py = y0;
                for (int k = 0; k < std::abs(i); ++k) px = std::nextafter(px, i < 0 ? -1e300 : 1e300);
                for (int k = 0; k < std::abs(j); ++k) py = std::nextafter(py, j < 0 ? -1e300 : 1e300);
                check_orient(c.ax, c.ay, c.bx, c.by, px, py, t);
                if (testing::Test::HasFatalFailure()) return;
            }
        EXPECT_GT(t.hard, 0) << c.what << ": no case near enough to the line";
    }
}

// Lattice points of one circle, exactly cocircular, then moved by single
// units in the last place; shifted far from the origin (exact differences)
// and across it (differences with a rounding tail).
TEST(TerrainPredicates, IncircleIsExactOnAndNearACircle) {
    // The 32 lattice points of x^2 + y^2 = 1105.
    std::vector<std::pair<int, int>> ring;
    for (int a = -33; a <= 33; ++a)
        for (int b = -33; b <= 33; ++b)
            if (a * a + b * b == 1105) ring.emplace_back(a, b);
    ASSERT_EQ(ring.size(), 32u);
    struct Case {
        const char* what;
        double scale, ox, oy;
    } cases[] = {
        {"unit lattice", 1, 0, 0},
        {"millimetres at 38,500,000 m", 0x1p-10, 38500000, 3500000},
        {"huge and tiny mixed", 0x1p30, 0x1p-30, -3 * 0x1p-31},
        {"tiny", 0x1p-60, 0, 0},
    };
    lqtest::SceneRandom rnd(3);
    for (const Case& c : cases) {
        Tally t;
        for (int round = 0; round < 400; ++round) {
            double p[8];
            for (int k = 0; k < 4; ++k) {
                const auto& q = ring[rnd.next() % ring.size()];
                p[2 * k] = c.ox + q.first * c.scale;
                p[2 * k + 1] = c.oy + q.second * c.scale;
            }
            const int nudge = static_cast<int>(rnd.next() % 5);  // 0: on the circle (where exact)
            for (int k = 0; k < nudge; ++k) {
                double& v = p[6 + rnd.next() % 2];
                v = std::nextafter(v, (rnd.next() & 1) ? 1e300 : -1e300);
            }
            check_incircle(p, t);
            if (testing::Test::HasFatalFailure()) return;
        }
        EXPECT_GT(t.hard, 0) << c.what;
    }
}

// Random points of wildly different magnitudes, where the adaptive stages
// and the exact fallback all come into play.
TEST(TerrainPredicates, RandomMagnitudesAgreeWithTheOracle) {
    lqtest::SceneRandom rnd(9);
    Tally to, ti;
    for (int round = 0; round < 3000; ++round) {
        double p[8];
        for (double& v : p) {
            const int e = static_cast<int>(rnd.next() % 60) - 30;
            v = std::ldexp(rnd.uniform() - 0.5, e);
        }
        if (round % 3 == 0) {  // d on the line through a and b, or nearly
            const double s = rnd.uniform();
            p[6] = p[0] + s * (p[2] - p[0]);
            p[7] = p[1] + s * (p[3] - p[1]);
        }
        check_orient(p[0], p[1], p[2], p[3], p[6], p[7], to);
        check_incircle(p, ti);
        if (testing::Test::HasFatalFailure()) return;
    }
    EXPECT_GT(to.hard, 0);
}
