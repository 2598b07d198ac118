/*
 * Runs the two-layer tools on small shapes whose areas can be worked out by hand. Tests on the
 * fixture write a.shp and b.shp, call a tool that writes out.shp and fills a message, then read
 * out.shp back to check feature order, areas, attribute rows and the exact message. Where a test
 * runs several tools they share out.shp, so each result has to be read before the next call
 * replaces it. The other tests hand features in memory straight to the op cores, or a ready
 * OpResult to the writer. Clipped and erased lines are measured against GEOS through OGR SQL
 * instead of by hand.
 */
#include "vector/overlay.h"
#include "vector/polygon_boolean.h"

#include "tests/support/temp_dir.h"
#include "tests/support/vec_builder.h"

#include "tests/vector/vector_oracle.h"

#include <gtest/gtest.h>

#include "core/vector/shp_reader.h"

#include <cmath>
#include <filesystem>

using namespace lq;
using namespace lqtest;

namespace {
std::vector<std::string> names(const std::vector<DbfFieldDef>& fs) {
    std::vector<std::string> n;
    for (const auto& f : fs) n.push_back(vec_field_name(f));
    return n;
}
}  // namespace

// Fields of A keep their names and a clashing field of B gets "_B". The match ignores case, so
// "abcdefghij" clashes with "ABCDEFGHIJ". A DBF field name holds 10 characters, so that one is cut
// to 8 before the suffix: "abcdefgh" + "_B" is exactly 10. Without the cut, storing the name would
// drop the suffix and leave the two alike again.
TEST(VectorFields, MergeRenamesClashesSoTheyStayDistinctWhenStored) {
    std::vector<DbfFieldDef> a{vec_field("NAME"), vec_field("ID"), vec_field("ABCDEFGHIJ")};
    std::vector<DbfFieldDef> b{vec_field("ID"), vec_field("AREA"), vec_field("abcdefghij")};
    std::vector<DbfFieldDef> out;
    merge_field_defs(a, b, out);
    EXPECT_EQ(names(out), (std::vector<std::string>{"NAME", "ID", "ABCDEFGHIJ", "ID_B", "AREA", "abcdefgh_B"}));
    DbfRow r{"x"};
    pad_row(r, 3);
    EXPECT_EQ(r.size(), 3u);
    // Padding to a width below the row's own leaves the row alone: values are not cut off.
    pad_row(r, 1);
    EXPECT_EQ(r.size(), 3u);
}

// tmp has to stay the first member: members are initialised in the order they are declared, and
// the three paths are made from it. GoogleTest builds a new fixture object for each test, so no
// test finds the files of another.
struct OverlayFiles : ::testing::Test {
    TempFolder tmp;
    std::string a = tmp.file("a.shp"), b = tmp.file("b.shp"), out = tmp.file("out.shp");
    // Both layers have an ID field, so a joined row has the columns NAME, ID, ID_B, AREA. Features
    // passed in need their two attributes in the order of their own layer. The projection texts
    // differ so that a test can tell which of them reached the output.
    void write_ab(const std::vector<VectorFeature>& fa, const std::vector<VectorFeature>& fb) {
        vec_write_layer(a, fa, {vec_field("NAME"), vec_field("ID")}, "PRJ-A");
        vec_write_layer(b, fb, {vec_field("ID"), vec_field("AREA")}, "PRJ-B");
    }
};

// The squares share 5..10 on both axes, so the common piece measures 5 * 5 = 25 and its row is the
// A row followed by the B row.
TEST_F(OverlayFiles, IntersectJoinsBothRows) {
    write_ab({vec_polygon(vec_rect(0, 0, 10, 10), {"n1", "1"})},
             {vec_polygon(vec_rect(5, 5, 15, 15), {"7", "big"})});
    std::string msg;
    ASSERT_TRUE(tool_intersect(a, b, out, msg)) << msg;
    EXPECT_EQ(msg, "相交完成: 输出 1 要素");
    VectorLayer l = vec_read_layer(out);
    ASSERT_EQ(l.features.size(), 1u);
    EXPECT_NEAR(vec_feature_area(l.features[0]), 25, 1e-6);
    EXPECT_EQ(names(l.fields), (std::vector<std::string>{"NAME", "ID", "ID_B", "AREA"}));
    EXPECT_EQ(l.features[0].attrs, (DbfRow{"n1", "1", "7", "big"}));
    // The output takes its projection from A, not from B.
    EXPECT_EQ(l.prj, "PRJ-A");
}

// A polygon of B inside the box of an L of A but off the L itself has no
// common part with it: an empty result, not a failed overlay.
TEST_F(OverlayFiles, IntersectOffAnLInsideItsBoxIsNoFailure) {
    // The arms of the L are 2 wide, so the square 5..9 touches neither of them although it lies
    // within the box 0..10. The unit square in the corner does lie on the L, which shows that an
    // empty pair does not stop the pairs after it: one feature of area 1, with the row of B's
    // second polygon.
    write_ab({vec_polygon({{0, 0}, {10, 0}, {10, 2}, {2, 2}, {2, 10}, {0, 10}}, {"L", "1"})},
             {vec_polygon(vec_rect(5, 5, 9, 9), {"7", "off"}), vec_polygon(vec_rect(0, 0, 1, 1), {"8", "in"})});
    std::string msg;
    ASSERT_TRUE(tool_intersect(a, b, out, msg)) << msg;
    EXPECT_EQ(msg, "相交完成: 输出 1 要素");
    VectorLayer l = vec_read_layer(out);
    ASSERT_EQ(l.features.size(), 1u);
    EXPECT_NEAR(vec_feature_area(l.features[0]), 1, 1e-9);
    EXPECT_EQ(l.features[0].attrs, (DbfRow{"L", "1", "8", "in"}));
}

// Each square measures 100 and they share 25, so 75 of A is left, then the 25 in common, then the
// rest of B. The columns of the side that has no part in a piece stay empty, and the row keeps its
// full width of four.
TEST_F(OverlayFiles, UnionWritesAOnlyOverlapThenBOnly) {
    write_ab({vec_polygon(vec_rect(0, 0, 10, 10), {"n1", "1"})},
             {vec_polygon(vec_rect(5, 5, 15, 15), {"7", "big"})});
    std::string msg;
    ASSERT_TRUE(tool_union(a, b, out, msg)) << msg;
    EXPECT_EQ(msg, "联合完成: 输出 3 要素");
    VectorLayer l = vec_read_layer(out);
    ASSERT_EQ(l.features.size(), 3u);
    EXPECT_NEAR(vec_feature_area(l.features[0]), 75, 1e-6);
    EXPECT_EQ(l.features[0].attrs, (DbfRow{"n1", "1", "", ""}));
    EXPECT_NEAR(vec_feature_area(l.features[1]), 25, 1e-6);
    EXPECT_EQ(l.features[2].attrs, (DbfRow{"", "", "7", "big"}));
}

// A holds just a point, so it has no area to add. The union still succeeds and passes B's square
// through whole, 10 * 10 = 100.
TEST_F(OverlayFiles, UnionWithoutAPolygonsKeepsB) {
    write_ab({vec_point(50, 50, {"p", "1"})}, {vec_polygon(vec_rect(5, 5, 15, 15), {"7", "big"})});
    std::string msg;
    ASSERT_TRUE(tool_union(a, b, out, msg)) << msg;
    VectorLayer l = vec_read_layer(out);
    ASSERT_EQ(l.features.size(), 1u);
    EXPECT_NEAR(vec_feature_area(l.features[0]), 100, 1e-6);
}

// B covers the first square apart from its hole 2..4, so 2 * 2 = 4 of that square survives. The
// second square has no B polygon near it and must come out whole, not be lost for want of a
// partner.
TEST_F(OverlayFiles, EraseWithHoledBKeepsThePartOverTheHole) {
    write_ab({vec_polygon(vec_rect(0, 0, 10, 10), {"n1", "1"}),
              vec_polygon(vec_rect(100, 100, 110, 110), {"far", "2"})},
             {vec_polygon(vec_rect(-5, -5, 15, 15), {"7", "x"}, {vec_rect(2, 2, 4, 4)})});
    std::string msg;
    ASSERT_TRUE(tool_erase(a, b, out, msg)) << msg;
    EXPECT_EQ(msg, "擦除完成: 输出 2 要素");
    VectorLayer l = vec_read_layer(out);
    ASSERT_EQ(l.features.size(), 2u);
    EXPECT_NEAR(vec_feature_area(l.features[0]), 4, 1e-6);
    EXPECT_NEAR(vec_feature_area(l.features[1]), 100, 1e-6);  // nothing of B near it
    EXPECT_EQ(l.features[1].attrs[0], "far");
}

// An erase that leaves nothing counts as a failure with its own message, and no empty layer may be
// left at the output path.
TEST_F(OverlayFiles, EraseCoveringEverythingFails) {
    write_ab({vec_polygon(vec_rect(0, 0, 10, 10), {"n1", "1"})},
             {vec_polygon(vec_rect(-5, -5, 15, 15), {"7", "x"})});
    std::string msg;
    EXPECT_FALSE(tool_erase(a, b, out, msg));
    EXPECT_EQ(msg, "擦除后无要素（全部被覆盖）");
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(OverlayFiles, ClipCutsAtHolesAndDropsPointsInHoles) {
    vec_write_layer(a,
                    {vec_polygon(vec_rect(0, 0, 10, 10), {"poly"})},
                    {vec_field("NAME")});
    vec_write_layer(b, {vec_polygon(vec_rect(-1, -1, 11, 11), {"c"}, {vec_rect(4, 4, 6, 6)})},
                    {vec_field("C")});
    std::string msg;
    ASSERT_TRUE(tool_clip(a, b, out, msg)) << msg;
    EXPECT_EQ(msg, "裁剪完成: 面要素输出 1 块");
    VectorLayer l = vec_read_layer(out);
    ASSERT_EQ(l.features.size(), 1u);
    // The square of 100 loses the 2 * 2 hole of the clip layer, which leaves 96.
    EXPECT_NEAR(vec_feature_area(l.features[0]), 96, 1e-6);
    // The hole belongs to the one part and is not counted as a part of its own.
    EXPECT_EQ(l.features[0].parts.size(), 1u);
}

// Four lines go in and three records come out: the one at x 30..40 misses the clip square. The
// first line leaves the square and returns, so it keeps several stretches, yet it still counts as
// one record. The hole 4..6 cuts lines just as the outer edge does.
TEST_F(OverlayFiles, ClipCutsLinesAtTheBoundaryAndTheHoles) {
    vec_write_layer(a, {vec_line({{1, 1}, {20, 20}, {2, 1}}, {"leaves and comes back"}), vec_line({{1, 1}, {20, 20}}, {"one end out"}),
                        vec_line({{30, 1}, {40, 1}}, {"outside"}), vec_line({{1, 1}, {5, 5}}, {"end in hole"})},
                    {vec_field("NAME")});
    vec_write_layer(b, {vec_polygon(vec_rect(-1, -1, 11, 11), {"c"}, {vec_rect(4, 4, 6, 6)})}, {vec_field("C")});
    std::string msg;
    ASSERT_TRUE(tool_clip(a, b, out, msg)) << msg;
    // One record per line that keeps something, as GEOS cuts it, and the
    // summary counts them as lines.
    EXPECT_EQ(msg, "裁剪完成: 线要素输出 3 条");
    EXPECT_EQ(ogr_layer_facts(out).count, 3);
    std::vector<double> mine = ogr_sql_row(out, "SELECT SUM(ST_Length(geometry)) FROM out");
    // Opening the folder makes each Shapefile in it a table named after its file, so a and b here
    // are the fixture's a.shp and b.shp. The join has no condition and pairs every A record with
    // every B record, which gives each line once because B holds a single polygon.
    std::vector<double> geos = ogr_sql_row(tmp.path(), "SELECT SUM(ST_Length(ST_Intersection(a.geometry, b.geometry))) FROM a, b");
    ASSERT_EQ(mine.size(), 1u);
    ASSERT_EQ(geos.size(), 1u);
    EXPECT_NEAR(mine[0], geos[0], 1e-6);
    // Erase keeps the other stretches.
    ASSERT_TRUE(tool_erase(a, b, out, msg)) << msg;
    mine = ogr_sql_row(out, "SELECT SUM(ST_Length(geometry)) FROM out");
    // For the difference the single B record matters even more: with two of them each line would
    // be measured twice, once against each polygon.
    geos = ogr_sql_row(tmp.path(), "SELECT SUM(ST_Length(ST_Difference(a.geometry, b.geometry))) FROM a, b");
    ASSERT_EQ(mine.size(), 1u);
    ASSERT_EQ(geos.size(), 1u);
    EXPECT_NEAR(mine[0], geos[0], 1e-6);
}

// The clip polygon spans -1..11 with a hole 4..6. The point (5, 5) falls in the hole and (50, 1)
// lies outside, so (1, 1) alone is kept.
TEST_F(OverlayFiles, ClipOfPointsAndLinesOnly) {
    vec_write_layer(a, {vec_point(5, 5, {"in hole"}), vec_point(1, 1, {"inside"}), vec_point(50, 1, {"out"})},
                    {vec_field("NAME")});
    vec_write_layer(b, {vec_polygon(vec_rect(-1, -1, 11, 11), {"c"}, {vec_rect(4, 4, 6, 6)})},
                    {vec_field("C")});
    std::string msg;
    ASSERT_TRUE(tool_clip(a, b, out, msg)) << msg;
    EXPECT_EQ(msg, "裁剪完成: 点要素输出 1 个");
    VectorLayer l = vec_read_layer(out);
    ASSERT_EQ(l.features.size(), 1u);
    EXPECT_EQ(l.features[0].attrs[0], "inside");
}

// Features held in memory may mix kinds: the summary names each kind written.
TEST_F(OverlayFiles, ClipSummaryNamesPolygonsAndLinesBoth) {
    // The mixed features go straight to the op core because a Shapefile holds one shape type and
    // a.shp could not store them together. Only the clip layer is read from disk.
    vec_write_layer(b, {vec_polygon(vec_rect(0, 0, 10, 10), {"c"})}, {vec_field("C")});
    std::vector<VectorFeature> fs{vec_polygon(vec_rect(5, 5, 15, 15), {"p"}), vec_line({{-5, 5}, {5, 5}}, {"l"}),
                                  vec_line({{-5, 8}, {15, 8}}, {"m"})};
    for (size_t i = 0; i < fs.size(); ++i) fs[i].record = static_cast<int32_t>(i);
    std::vector<OutputGeometry> g;
    std::vector<DbfFieldDef> fields;
    std::vector<DbfRow> rows;
    int32_t type = 0;
    std::string msg;
    // The square keeps its corner 5..10 as one piece. Both lines start at x = -5 and each keeps
    // one stretch inside, so the message counts 1 piece and 2 lines, and g holds 3 geometries.
    ASSERT_TRUE(clip_by_layer_op(fs, {vec_field("NAME")}, 0, 0, 0, b.c_str(), g, fields, rows, type, msg)) << msg;
    EXPECT_EQ(msg, "裁剪完成: 面要素输出 1 块，线要素输出 2 条");
    EXPECT_EQ(g.size(), 3u);
}

// B holds only a line, so it has no polygon to work with, and each tool says this in its own
// words. An empty path gets a different message from a layer without polygons.
TEST_F(OverlayFiles, SecondLayerWithoutPolygonsAndMissingPath) {
    write_ab({vec_polygon(vec_rect(0, 0, 10, 10), {"n1", "1"})}, {vec_line({{0, 0}, {1, 1}}, {"l", "x"})});
    std::string msg;
    EXPECT_FALSE(tool_intersect(a, b, out, msg));
    EXPECT_EQ(msg, "第二图层无有效面要素");
    EXPECT_FALSE(tool_erase(a, b, out, msg));
    EXPECT_EQ(msg, "擦除图层无有效面要素");
    EXPECT_FALSE(tool_clip(a, b, out, msg));
    EXPECT_EQ(msg, "裁剪面无有效面要素");
    EXPECT_FALSE(tool_clip(a, "", out, msg));
    EXPECT_EQ(msg, "未指定裁剪面 SHP");
    EXPECT_FALSE(tool_identity(a, "", out, msg));
    EXPECT_EQ(msg, "未指定标识图层");
    // B still has no polygons here, yet the message is about the path: output equal to input is
    // refused before the contents of B come into question.
    EXPECT_FALSE(tool_intersect(a, b, a, msg));
    EXPECT_EQ(msg, "输出路径与输入相同，请另选输出位置");
}

// The squares overlap in 5..10 by 0..10. Identity splits A into the piece outside B, with B's
// columns empty, and the piece inside, with both rows joined. The part of B beyond A is not
// written.
TEST_F(OverlayFiles, IdentitySymmetricDifferenceAndUpdate) {
    write_ab({vec_polygon(vec_rect(0, 0, 10, 10), {"n1", "1"})},
             {vec_polygon(vec_rect(5, 0, 15, 10), {"7", "big"})});
    std::string msg;
    ASSERT_TRUE(tool_identity(a, b, out, msg)) << msg;
    EXPECT_EQ(msg, "标识完成: 2 要素");
    VectorLayer l = vec_read_layer(out);
    ASSERT_EQ(l.features.size(), 2u);
    EXPECT_EQ(l.features[0].attrs, (DbfRow{"n1", "1", "", ""}));
    EXPECT_EQ(l.features[1].attrs, (DbfRow{"n1", "1", "7", "big"}));

    // The symmetric difference leaves out the shared strip and gives one feature for what is left
    // of each square.
    ASSERT_TRUE(tool_symmetric_difference(a, b, out, msg)) << msg;
    EXPECT_EQ(msg, "交集取反完成: 2 要素");
    // Update cuts B's area out of A and then lays B over it whole: the second feature has the full
    // 100 with A's columns empty.
    ASSERT_TRUE(tool_update(a, b, out, msg)) << msg;
    EXPECT_EQ(msg, "更新完成: 2 要素");
    l = vec_read_layer(out);
    EXPECT_NEAR(vec_feature_area(l.features[1]), 100, 1e-6);
    EXPECT_EQ(l.features[1].attrs, (DbfRow{"", "", "7", "big"}));

    // A layer against itself has no part that lies in one side only, so nothing is left and the
    // call reports failure.
    ASSERT_TRUE(tool_symmetric_difference(a, a, out, msg) == false);
    EXPECT_EQ(msg, "交集取反后无要素");
}

// A side without polygons takes nothing away, so the A square keeps its full 100.
TEST_F(OverlayFiles, SymmetricDifferenceWithAnEmptySideKeepsTheOther) {
    write_ab({vec_polygon(vec_rect(0, 0, 10, 10), {"n1", "1"})}, {vec_point(1, 1, {"7", "x"})});
    std::string msg;
    ASSERT_TRUE(tool_symmetric_difference(a, b, out, msg)) << msg;
    VectorLayer l = vec_read_layer(out);
    ASSERT_EQ(l.features.size(), 1u);
    EXPECT_NEAR(vec_feature_area(l.features[0]), 100, 1e-6);
}

// The point (2, 2) lies in all three squares, 0..10, 1..5 and 0..3, while (50, 50) lies in none.
// Both points are written in every mode: a feature of A without a partner is kept.
TEST_F(OverlayFiles, SpatialJoinModesAndCounts) {
    write_ab({vec_point(2, 2, {"p", "1"}), vec_point(50, 50, {"far", "2"})},
             {vec_polygon(vec_rect(0, 0, 10, 10), {"b1", "x"}), vec_polygon(vec_rect(1, 1, 5, 5), {"b2", "y"}),
              vec_polygon(vec_rect(0, 0, 3, 3), {"b3", "z"})});
    std::string msg;
    ASSERT_TRUE(tool_spatial_join(a, b, out, 1, 1, 0, msg)) << msg;
    EXPECT_EQ(msg, "空间连接完成: 2 要素");
    VectorLayer l = vec_read_layer(out);
    ASSERT_EQ(l.features.size(), 2u);
    // The count of matches is the last column, 3 for the first point and 0 for the far one. It is
    // read as a number, so the way the digits are stored does not matter.
    EXPECT_EQ(std::stoi(l.features[0].attrs.back()), 3);
    EXPECT_EQ(std::stoi(l.features[1].attrs.back()), 0);
    // Here the row of a single match is joined. Of the three squares around the point that is b1,
    // the first in B order, and a point without a match gets empty B columns.
    ASSERT_TRUE(tool_spatial_join(a, b, out, 0, 0, 0, msg)) << msg;
    l = vec_read_layer(out);
    EXPECT_EQ(l.features[0].attrs, (DbfRow{"p", "1", "b1", "x"}));
    EXPECT_EQ(l.features[1].attrs, (DbfRow{"far", "2", "", ""}));
    // Nearest within 1: the point lies in all three, so every distance is 0
    // and the first in B order wins.
    ASSERT_TRUE(tool_spatial_join(a, b, out, 2, 0, 1, msg)) << msg;
    l = vec_read_layer(out);
    EXPECT_EQ(l.features[0].attrs[2], "b1");
    EXPECT_EQ(l.features[1].attrs[2], "");
}

TEST_F(OverlayFiles, NearestJoinMeasuresBetweenTheGeometriesNotTheirVertexMeans) {
    // A long strip whose vertex mean lies far away but whose edge passes
    // close to the point, and a small square whose centre is nearer.
    write_ab({vec_point(0, 1.5, {"p", "1"})},
             {vec_polygon(vec_rect(-100, 2, 100, 3), {"strip", "x"}), vec_polygon(vec_rect(3, 0, 4, 1), {"square", "y"})});
    std::string msg;
    // From (0, 1.5) the strip's lower edge at y = 2 is 0.5 away and the square's corner (3, 1)
    // about 3.04, so the strip wins. The last number is the search distance, and 0 sets no limit:
    // the strip is found at 0.5.
    ASSERT_TRUE(tool_spatial_join(a, b, out, 2, 0, 0, msg)) << msg;
    EXPECT_EQ(vec_read_layer(out).features[0].attrs[2], "strip");
    ASSERT_TRUE(tool_spatial_join(a, b, out, 2, 0, 0.4, msg)) << msg;
    EXPECT_EQ(vec_read_layer(out).features[0].attrs[2], "") << "0.5 away is beyond 0.4";
}

// The strip 0..30 is cut into 0..10 and 10..20 by the two squares. The part 20..30 that no square
// covers comes last, with area 100 and A's attributes.
TEST_F(OverlayFiles, SplitByLayerGivesPiecesInsideEachThenTheRest) {
    write_ab({vec_polygon(vec_rect(0, 0, 30, 10), {"a", "1"})},
             {vec_polygon(vec_rect(0, 0, 10, 10), {"b1", "x"}), vec_polygon(vec_rect(10, 0, 20, 10), {"b2", "y"})});
    std::string msg;
    ASSERT_TRUE(tool_split_by_layer(a, b, out, msg)) << msg;
    EXPECT_EQ(msg, "分割完成: 输出 3 要素");
    VectorLayer l = vec_read_layer(out);
    ASSERT_EQ(l.features.size(), 3u);
    EXPECT_NEAR(vec_feature_area(l.features[2]), 100, 1e-6);
    EXPECT_EQ(l.features[2].attrs[0], "a");
}

TEST(VectorFramework, PolygonSetsLeaveOutPointsAndSaySo) {
    TempFolder tmp;
    OpResult r;
    // Shape type 5 is the Shapefile code for polygons, so the ring with a single vertex, which
    // stands for a point, cannot go into this layer.
    r.shape_type = 5;
    r.fields = {vec_field("N")};
    r.geometries = {rings_geometry({vec_rect(0, 0, 1, 1)}), rings_geometry({Ring{{5, 5}}})};
    r.rows = {{"poly"}, {"pt"}};
    std::string msg = "完成";
    // msg goes in holding the tool's summary, and the note about the left-out feature is added to
    // its end. Rows run parallel to geometries, so the row of the left-out one has to go with it.
    ASSERT_TRUE(write_op_result("", tmp.file("o.shp"), r, "", msg)) << msg;
    EXPECT_EQ(msg, "完成（面图层不能保存的 1 个点/线要素未写出）");
    VectorLayer l = vec_read_layer(tmp.file("o.shp"));
    ASSERT_EQ(l.features.size(), 1u);
    EXPECT_EQ(l.features[0].attrs[0], "poly");
}

// Groups come out in key order, so "a" leads although "b" is first in the input. The two "a"
// squares share the edge x = 10 and merge into one polygon of 200. A line cannot merge with
// polygons and gets its own geometry and row, which makes 3 geometries for the 2 groups in the
// message.
TEST(VectorDissolve, GroupsInKeyOrderAndMergesTouching) {
    std::vector<VectorFeature> fs{vec_polygon(vec_rect(50, 0, 60, 10), {"b"}),
                                  vec_polygon(vec_rect(0, 0, 10, 10), {"a"}),
                                  vec_polygon(vec_rect(10, 0, 20, 10), {"a"}),
                                  vec_line({{0, 0}, {1, 1}}, {"a"})};
    std::vector<DbfFieldDef> fields{vec_field("K")};
    OpResult r;
    std::string msg;
    ASSERT_TRUE(dissolve_op(fs, fields, 0, 0, 0, nullptr, r.geometries, r.fields, r.rows, r.shape_type, msg));
    EXPECT_EQ(msg, "融合完成: 2 组");
    ASSERT_EQ(r.geometries.size(), 3u);
    EXPECT_NEAR(std::fabs(ring_signed_area(r.geometries[0].parts[0])), 200, 1e-9);
    EXPECT_EQ(r.rows[0], (DbfRow{"a"}));
    EXPECT_EQ(r.rows[1], (DbfRow{"a"}));  // the line after the group's polygons
    EXPECT_EQ(r.rows[2], (DbfRow{"b"}));
    // Field -1 puts all features into one group with an empty key. r is used again as it is, so
    // the core must replace its rows: if it added to them, rows[0] would still read "a".
    ASSERT_TRUE(dissolve_op(fs, fields, -1, 0, 0, nullptr, r.geometries, r.fields, r.rows, r.shape_type, msg));
    EXPECT_EQ(msg, "融合完成: 1 组");
    EXPECT_EQ(r.rows[0], (DbfRow{""}));
}

TEST(VectorSelected, OverlayCodesAndMessages) {
    std::vector<VectorFeature> fs{
        vec_polygon({{0, 0}, {10, 0}, {10, 10}, {8, 10}, {8, 2}, {2, 2}, {2, 10}, {0, 10}}),  // U shape
        vec_polygon(vec_rect(-1, 5, 11, 8)), vec_polygon(vec_rect(-1, 4, 11, 9)),
        vec_line({{0, 0}, {1, 1}})};
    std::vector<int32_t> rem;
    std::vector<PolygonReplacement> rep;
    std::string msg;
    // Code 1 keeps what all the selected polygons share. The bars leave y 5..8, and the arms of
    // the U are x 0..2 and 8..10, so two pieces of 2 * 3 = 6 make 12.
    ASSERT_TRUE(overlay_selected_op(fs, {0, 1, 2}, 1, rem, rep, msg)) << msg;
    ASSERT_EQ(rep.size(), 1u);
    EXPECT_EQ(rep[0].polygons.size(), 2u);  // both arms of the U are kept
    EXPECT_NEAR(total_polygon_area(rep[0].polygons), 12, 1e-9);
    EXPECT_FALSE(overlay_selected_op(fs, {0}, 0, rem, rep, msg));
    EXPECT_EQ(msg, "请至少选中 2 个面要素");
    EXPECT_FALSE(overlay_selected_op(fs, {0, 3}, 0, rem, rep, msg));
    EXPECT_EQ(msg, "选中要素中含非面要素");
    // Feature 1 lies wholly within feature 2, so with code 2 nothing of it remains. Its index goes
    // on the removal list, and feature 2 is not listed.
    ASSERT_TRUE(overlay_selected_op(fs, {1, 2}, 2, rem, rep, msg));
    EXPECT_EQ(rem, (std::vector<int32_t>{1}));
    std::vector<PolygonWithHoles> merged;
    // Merging is more lenient than the overlay above: the line is skipped and counted in the
    // message, where the overlay refused the whole selection.
    ASSERT_TRUE(merge_selected_op(fs, {1, 2, 3}, merged, msg));
    EXPECT_EQ(msg, "忽略非面要素 1 个");
}

// East and west are both 4 away from (0, 0), so only their order in B decides, even with 300 other
// squares ahead of them. The second point checks the far end of the row: far299 spans x 997..998,
// which is 2 away from x = 1000.
TEST_F(OverlayFiles, NearestJoinTiesGoToTheEarlierBFeature) {
    std::vector<VectorFeature> bs;
    for (int i = 0; i < 300; ++i) bs.push_back(vec_polygon(vec_rect(100 + i * 3, 100, 101 + i * 3, 101), {"far" + std::to_string(i), ""}));
    bs.push_back(vec_polygon(vec_rect(4, -1, 6, 1), {"east", ""}));
    bs.push_back(vec_polygon(vec_rect(-6, -1, -4, 1), {"west", ""}));
    write_ab({vec_point(0, 0, {"p", "1"}), vec_point(1000, 100.5, {"q", "2"})}, bs);
    std::string msg;
    ASSERT_TRUE(tool_spatial_join(a, b, out, 2, 0, 0, msg)) << msg;
    VectorLayer l = vec_read_layer(out);
    ASSERT_EQ(l.features.size(), 2u);
    EXPECT_EQ(l.features[0].attrs[2], "east");
    EXPECT_EQ(l.features[1].attrs[2], "far299");
}

TEST(VectorDissolve, HolesStayHoles) {
    std::vector<VectorFeature> fs{vec_polygon(vec_rect(0, 0, 10, 10), {"a"}, {vec_rect(2, 2, 4, 4)}),
                                  vec_polygon(vec_rect(10, 0, 20, 10), {"a"})};
    OpResult r;
    std::string msg;
    ASSERT_TRUE(dissolve_op(fs, {vec_field("K")}, 0, 0, 0, nullptr, r.geometries, r.fields, r.rows, r.shape_type, msg));
    ASSERT_EQ(r.geometries.size(), 1u);
    double area = 0;
    // Holes wind against their outer ring, so their signed areas cancel out of the sum: 100 - 4 +
    // 100 = 196. The absolute value at the end drops the overall winding direction.
    for (const Ring& ring : r.geometries[0].parts) area += ring_signed_area(ring);
    EXPECT_NEAR(std::fabs(area), 196, 1e-9);  // a filled hole would give 200
}
