// The topology check's overlap and gap passes on the cases its shortcuts
// must get right: rings that meet, one inside another, one in a hole, a
// hole inside the smaller one, and grids whose cells differ by a few ulps.
#include "tests/support/temp_dir.h"
#include "tests/support/vec_builder.h"
#include "tests/vector/vector_oracle.h"
#include "vector/topology.h"

#include <gtest/gtest.h>

using namespace lq;
using namespace lqtest;

namespace {
// The overlap areas the engine reports, pair by pair.
std::vector<double> overlap_areas(const std::string& shp) {
    std::vector<TopologyProblem> probs;
    std::string msg;
    EXPECT_TRUE(topology_check_engine(shp, kTopoOverlap, TopologyParams{}, probs, msg, nullptr, nullptr)) << msg;
    std::vector<double> a;
    for (const TopologyProblem& p : probs) a.push_back(std::stod(p.detail.substr(p.detail.find(' ') + 1)));
    return a;
}
}  // namespace

TEST(TopologyOverlap, ContainmentHolesAndCrossingsGiveTheCommonAreaAsGeosDoes) {
    TempFolder tmp;
    const struct {
        const char* what;
        std::vector<VectorFeature> polys;
    } cases[] = {
        {"inside", {vec_polygon(vec_rect(0, 0, 100, 100)), vec_polygon(vec_rect(10, 10, 20, 20))}},
        {"in a hole", {vec_polygon(vec_rect(0, 0, 100, 100), {}, {vec_rect(5, 5, 30, 30)}), vec_polygon(vec_rect(10, 10, 20, 20))}},
        {"around a hole", {vec_polygon(vec_rect(0, 0, 100, 100), {}, {vec_rect(12, 12, 14, 14)}), vec_polygon(vec_rect(10, 10, 20, 20))}},
        {"crossing", {vec_polygon(vec_rect(0, 0, 100, 100)), vec_polygon(vec_rect(90, 10, 120, 20))}},
        {"touching", {vec_polygon(vec_rect(0, 0, 100, 100)), vec_polygon(vec_rect(100, 10, 120, 20))}},
        {"apart", {vec_polygon(vec_rect(0, 0, 100, 100)), vec_polygon({{50, 110}, {150, 110}, {150, 200}})}},
    };
    for (const auto& c : cases) {
        std::string shp = tmp.file("t.shp");
        vec_write_layer(shp, c.polys, {vec_field("N")});
        std::vector<double> mine = overlap_areas(shp);
        std::vector<double> geos = ogr_sql_row(
            tmp.path(), "SELECT ST_Area(ST_Intersection(a.geometry, b.geometry)) FROM t a, t b WHERE a.ROWID < b.ROWID");
        ASSERT_EQ(geos.size(), 1u) << c.what;
        if (geos[0] > 0.01) {
            ASSERT_EQ(mine.size(), 1u) << c.what;
            EXPECT_NEAR(mine[0], geos[0], 1e-4) << c.what;
        } else {
            EXPECT_TRUE(mine.empty()) << c.what;
        }
    }
}

TEST(TopologyGap, CellsOfAGridAFewUlpsApartAreNoGap) {
    TempFolder tmp;
    // Left edges by repeated addition, right edges by multiplication: the
    // way grid generators make cells whose shared edges differ in the last
    // bits.
    std::vector<VectorFeature> cells;
    double x = 500000.1;
    for (int i = 0; i < 30; ++i) {
        double right = 500000.1 + (i + 1) * 0.7;
        cells.push_back(vec_polygon({{x, 3000000.3}, {right, 3000000.3}, {right, 3000001.0}, {x, 3000001.0}}));
        x += 0.7;
    }
    vec_write_layer(tmp.file("g.shp"), cells, {vec_field("N")});
    std::vector<TopologyProblem> probs;
    std::string msg;
    ASSERT_TRUE(topology_check_engine(tmp.file("g.shp"), kTopoGap, TopologyParams{}, probs, msg, nullptr, nullptr));
    EXPECT_TRUE(probs.empty()) << probs.size() << " one-ulp gaps";
    // A real gap of 0.03 is still one.
    vec_write_layer(tmp.file("r.shp"), {vec_polygon(vec_rect(0, 0, 1, 1)), vec_polygon(vec_rect(1.03, 0, 2, 1))},
                    {vec_field("N")});
    ASSERT_TRUE(topology_check_engine(tmp.file("r.shp"), kTopoGap, TopologyParams{}, probs, msg, nullptr, nullptr));
    EXPECT_EQ(probs.size(), 1u);
}
