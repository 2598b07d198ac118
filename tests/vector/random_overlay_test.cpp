// Random polygons with holes and Chinese attributes cut by a fishnet: every
// piece valid (GEOS), the areas GEOS's; coordinates past the boolean's grid
// are refused with a message by every overlay.
#include "core/vector/shp_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vec_builder.h"
#include "tests/vector/country_shape.h"
#include "tests/vector/vector_oracle.h"
#include "vector/overlay.h"
#include "vector/vector_tool.h"

#include <gtest/gtest.h>

using namespace lq;
using namespace lqtest;

namespace {

// Rough star-shaped polygons with one or two holes and Chinese names,
// written as r.shp in `tmp`.
std::vector<OutputGeometry> random_holed_polygons(TempFolder& tmp, uint64_t seed, int count, int holes) {
    country_detail::Rng rng{seed};
    std::vector<OutputGeometry> polys;
    std::vector<DbfRow> rows;
    for (int i = 0; i < count; ++i) {
        double cx = rng.next() * 1000, cy = rng.next() * 1000, r = 40 + rng.next() * 120;
        OutputGeometry g;
        g.parts.push_back(country_detail::star_ring(rng, cx, cy, r, 40 + static_cast<int>(rng.next() * 200), 0.3));
        // Holes well inside the outer ring, which never comes nearer than 0.6 r.
        g.parts.push_back(country_detail::star_ring(rng, cx + 0.25 * r, cy, 0.2 * r, 24, 0.2));
        if (holes > 1) g.parts.push_back(country_detail::star_ring(rng, cx - 0.25 * r, cy, 0.15 * r, 16, 0.2));
        polys.push_back(std::move(g));
        rows.push_back({"地块" + std::to_string(i)});
    }
    std::string err;
    EXPECT_TRUE(write_shp_layer(tmp.file("r.shp"), 5, polys, {vec_field("NAME")}, rows, "", err, "UTF-8")) << err;
    return polys;
}

}  // namespace

TEST(VectorRandomPolygons, PiecesCutByAFishnetAreValidAndMatchGeos) {
    TempFolder tmp;
    random_holed_polygons(tmp, 12345, 60, 2);
    std::string msg;
    ASSERT_TRUE(run_vector_op(10, tmp.file("r.shp"), tmp.file("net.shp"), 73, 61, 0, "", msg)) << msg;
    struct {
        int op;
        const char* out;
        const char* sql;  // GEOS over the same inputs
    } cases[] = {
        {3, "clip.shp", "SELECT SUM(ST_Area(ST_Intersection(n.geometry, (SELECT ST_Union(geometry) FROM r)))) FROM net n"},
        {23, "inter.shp", "SELECT SUM(ST_Area(ST_Intersection(r.geometry, n.geometry))) FROM r, net n"},
        {24, "erase.shp", "SELECT SUM(ST_Area(ST_Difference(r.geometry, (SELECT ST_Union(geometry) FROM net)))) FROM r"},
    };
    for (const auto& c : cases) {
        std::string in = c.op == 3 ? tmp.file("net.shp") : tmp.file("r.shp");
        std::string aux = c.op == 3 ? tmp.file("r.shp") : tmp.file("net.shp");
        bool ok = run_vector_op(c.op, in, tmp.file(c.out), 0, 0, 0, aux, msg);
        if (c.op == 24) {
            // The fishnet covers every polygon: nothing is left, and it says so.
            EXPECT_FALSE(ok);
            EXPECT_EQ(msg, "擦除后无要素（全部被覆盖）");
            continue;
        }
        ASSERT_TRUE(ok) << c.op << " " << msg;
        LayerFacts f = ogr_layer_facts(tmp.file(c.out));
        EXPECT_GT(f.count, 100) << c.out;
        EXPECT_EQ(f.valid, f.count) << c.out;
        std::vector<double> ref = ogr_sql_row(tmp.path(), c.sql);
        ASSERT_EQ(ref.size(), 1u) << c.sql;
        EXPECT_NEAR(f.area / ref[0], 1, 1e-9) << c.out;
    }
}

TEST(VectorRange, CoordinatesPastTheBooleansGridAreRefusedByEveryOverlay) {
    // The Shapefile reader already refuses such coordinates as damage; an
    // op core handed features in memory says why it cannot overlay them.
    TempFolder tmp;
    vec_write_layer(tmp.file("b.shp"), {vec_polygon(vec_rect(0, 0, 10, 10), {"b"})}, {vec_field("M")});
    std::vector<VectorFeature> far{vec_polygon(vec_rect(1e11, 0, 1e11 + 10, 10), {"a"})};
    for (OpCoreFn core : {clip_by_layer_op, erase_by_layer_op, intersect_op, union_op}) {
        OpResult r;
        std::string msg;
        std::string b = tmp.file("b.shp");
        EXPECT_FALSE(core(far, {vec_field("N")}, 0, 0, 0, b.c_str(), r.geometries, r.fields, r.rows, r.shape_type, msg));
        EXPECT_NE(msg.find("坐标超出"), std::string::npos) << msg;
    }
}

TEST(VectorRandomPolygons, BuffersOfHoledPolygonsAreValidAndMeasureAsGeosMitreBuffers) {
    // Rough rings whose bays fold over and whose holes close up at the larger
    // distances; corners as GEOS's mitre joins with a limit of 2.
    TempFolder tmp;
    const std::vector<OutputGeometry> polys = random_holed_polygons(tmp, 777, 40, 1);
    for (double d : {2.0, -2.0, 8.0, -8.0}) {
        std::string msg;
        ASSERT_TRUE(run_vector_op(1, tmp.file("r.shp"), tmp.file("b.shp"), std::fabs(d), d < 0 ? 1 : 0, 0, "", msg))
            << msg;
        LayerFacts f = ogr_layer_facts(tmp.file("b.shp"));
        EXPECT_EQ(f.count, 40) << d;
        EXPECT_EQ(f.valid, f.count) << d;
        double ref = 0;
        for (const OutputGeometry& g : polys) ref += geos_buffer_area(g.parts, d, true);
        EXPECT_NEAR(f.area / ref, 1, 1e-7) << "buffer " << d;
    }
}
