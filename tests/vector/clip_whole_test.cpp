// Clip against the union of the clip layer: a polygon inside it comes back
// whole and unchanged, whatever seams the clip polygons have between them,
// and clipped or erased lines keep their direction and their order.
#include "tests/support/temp_dir.h"
#include "tests/support/vec_builder.h"
#include "tests/vector/vector_oracle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

using namespace lq;
using namespace lqtest;

namespace {

// A star of `points` tips around (cx, cy): simple, not convex.
Ring star(double cx, double cy, double r_out, double r_in, int points, double turn = 0) {
    Ring r;
    for (int i = 0; i < 2 * points; ++i) {
        const double a = turn + M_PI * i / points, rad = i % 2 ? r_in : r_out;
        r.push_back({cx + rad * std::cos(a), cy + rad * std::sin(a)});
    }
    return r;
}

bool same_vertices(const Ring& a, const Ring& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].x != b[i].x || a[i].y != b[i].y) return false;
    return true;
}

}  // namespace

TEST(ClipWhole, AStarInsideTwoAdjacentRectanglesIsOneRecordEqualToTheStar) {
    TempFolder tmp;
    const Ring s = star(5, 5, 3, 1.2, 5, 0.3);
    vec_write_layer(tmp.file("a.shp"), {vec_polygon(s, {"star"})}, {vec_field("N")});
    vec_write_layer(tmp.file("b.shp"), {vec_polygon(vec_rect(0, 0, 5, 10), {"w"}), vec_polygon(vec_rect(5, 0, 10, 10), {"e"})},
                    {vec_field("M")});
    const std::string out = run_vector_cli({"3", tmp.file("a.shp"), tmp.file("o.shp"), "--aux", tmp.file("b.shp")});
    EXPECT_EQ(out, "OK\n裁剪完成: 面要素输出 1 块\n");
    VectorLayer l = vec_read_layer(tmp.file("o.shp"));
    ASSERT_EQ(l.features.size(), 1u);
    EXPECT_EQ(l.features[0].attrs, (DbfRow{"star"}));
    // The writer stores the ring clockwise and closed, as the input's was.
    VectorLayer in = vec_read_layer(tmp.file("a.shp"));
    EXPECT_TRUE(same_vertices(l.features[0].points, in.features[0].points));
    std::vector<double> eq = ogr_sql_row(tmp.path(), "SELECT ST_Equals(a.geometry, o.geometry), ST_IsValid(o.geometry) FROM a, o");
    EXPECT_EQ(eq, (std::vector<double>{1, 1}));
}

TEST(ClipWhole, RandomPolygonsInsideAFishnetComeBackWhole) {
    TempFolder tmp;
    // 214 stars, each within the 200 x 200 fishnet's extent, most of them
    // over one or more cell edges.
    uint64_t s = 88172645463325252ull;
    auto rnd = [&] {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<double>(s >> 11) * 0x1.0p-53;
    };
    std::vector<VectorFeature> stars;
    for (int i = 0; i < 214; ++i) {
        const double r = 2 + 13 * rnd();
        stars.push_back(vec_polygon(star(20 + 160 * rnd(), 20 + 160 * rnd(), r, r * (0.3 + 0.5 * rnd()), 3 + int(6 * rnd()), rnd()),
                                    {std::to_string(i)}));
    }
    vec_write_layer(tmp.file("a.shp"), stars, {vec_field("ID")});
    vec_write_layer(tmp.file("box.shp"), {vec_polygon(vec_rect(0, 0, 200, 200), {"b"})}, {vec_field("N")});
    expect_ok({"10", tmp.file("box.shp"), tmp.file("net.shp"), "--values", "10,10"});
    EXPECT_EQ(ogr_layer_facts(tmp.file("net.shp")).count, 400);
    expect_ok({"3", tmp.file("a.shp"), tmp.file("o.shp"), "--aux", tmp.file("net.shp")});
    std::vector<double> r = ogr_sql_row(
        tmp.path(), "SELECT COUNT(*), SUM(ST_Equals(a.geometry, o.geometry)), SUM(ST_IsValid(o.geometry)) FROM a JOIN o ON a.ID = o.ID");
    EXPECT_EQ(r, (std::vector<double>{214, 214, 214}));
    EXPECT_EQ(ogr_layer_facts(tmp.file("o.shp")).count, 214);
}

TEST(ClipWhole, ClippedAndErasedLinesKeepTheirDirectionAndOrder) {
    TempFolder tmp;
    vec_write_layer(tmp.file("l.shp"),
                    {vec_line({{0, 5}, {20, 5}}, {"east"}), vec_line({{20, 7}, {0, 7}}, {"west"}),
                     vec_line({{1, 1}, {3, 1}, {12, 2}, {3, 3}, {1, 3}}, {"out and back"}), vec_line({{1, 8}, {9, 8}}, {"inside"}),
                     vec_line({{15, 0}, {15, -30}, {-5, 9}, {30, 9}}, {"three crossings"})},
                    {vec_field("N")});
    vec_write_layer(tmp.file("c.shp"), {vec_polygon(vec_rect(-1, -1, 10, 10), {"c"})}, {vec_field("M")});
    expect_ok({"3", tmp.file("l.shp"), tmp.file("i.shp"), "--aux", tmp.file("c.shp")});
    expect_ok({"24", tmp.file("l.shp"), tmp.file("e.shp"), "--aux", tmp.file("c.shp")});
    // GEOS keeps each line's direction and the order of its pieces: its
    // answer, written out, is ours word for word.
    std::vector<double> inside = ogr_sql_row(
        tmp.path(), "SELECT COUNT(*), SUM(AsText(o.geometry) = AsText(ST_Intersection(l.geometry, c.geometry))) AS same FROM i o, l, c WHERE o.N = l.N");
    EXPECT_EQ(inside, (std::vector<double>{5, 5}));
    std::vector<double> outside = ogr_sql_row(
        tmp.path(), "SELECT COUNT(*), SUM(AsText(o.geometry) = AsText(ST_Difference(l.geometry, c.geometry))) AS same FROM e o, l, c WHERE o.N = l.N");
    EXPECT_EQ(outside, (std::vector<double>{4, 4}));
}
