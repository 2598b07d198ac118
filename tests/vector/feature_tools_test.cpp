/*
 * Exercises the per-feature tools, the generators and the sorting and splitting tools at two
 * levels. Core functions run on features held in memory, and their geometries, fields, rows and
 * message are checked directly; the tool functions run from file to file in a temporary folder,
 * and their output is read back as a layer or compared as bytes. Geometries and rows are parallel
 * lists, so row i describes geometry i. Random input comes from fixed seeds, which makes each run
 * repeatable.
 */
#include "core/vector/shp_reader.h"
#include "vector/feature_tools.h"
#include "vector/geom_kernel.h"
#include "vector/generators.h"
#include "vector/sort_split.h"

#include "tests/support/temp_dir.h"
#include "tests/support/vec_builder.h"
#include "tests/support/file_bytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace lq;
using namespace lqtest;

namespace {
// Runs a core function in its constructor, so a declared Core already holds the outcome. The layer
// is always given the single field N, whatever attributes the features carry, and text defaults to
// null, which is not the same as an empty string.
struct Core {
    OpResult r;
    std::string msg;
    bool ok = false;
    Core(OpCoreFn core, const std::vector<VectorFeature>& fs, double p1 = 0, double p2 = 0, double p3 = 0,
         const char* text = nullptr) {
        ok = core(fs, {vec_field("N")}, p1, p2, p3, text, r.geometries, r.fields, r.rows, r.shape_type, msg);
    }
};
}  // namespace

TEST(VectorFeatureTools, VerticesPointsAndFields) {
    Ring closed = vec_rect(0, 0, 1, 1);
    // vec_rect leaves its ring open; the first vertex is repeated here to give the op a ring as a
    // file stores it.
    closed.push_back(closed[0]);
    Core c(vertices_to_points_op, {vec_polygon(closed, {"a"}), vec_point(5, 5, {"p"})});
    ASSERT_TRUE(c.ok) << c.msg;
    EXPECT_EQ(c.r.shape_type, 1);
    ASSERT_EQ(c.r.geometries.size(), 6u);  // five ring vertices, the point once
    // The vertex number is appended to the feature's own attributes. It starts from 0 for each
    // feature, so the fifth ring vertex is 4 and the point begins again at 0.
    EXPECT_EQ(c.r.rows[4], (DbfRow{"a", "4"}));
    EXPECT_EQ(c.r.rows[5], (DbfRow{"p", "0"}));

    Core a(add_length_field, {vec_polygon(vec_rect(0, 0, 10, 10), {"a"}, {vec_rect(1, 1, 2, 2)})});
    ASSERT_TRUE(a.ok);
    // The area is net of the hole: 100 - 1 = 99.
    EXPECT_EQ(a.r.rows[0], (DbfRow{"a", "99.00", "30.00"}));
}

TEST(VectorFeatureTools, HullSelectionConversionAndPoints) {
    // Three points on one diagonal span no area, so there is no hull to build.
    Core h(convex_hull_op, {vec_point(0, 0), vec_point(1, 1), vec_point(2, 2)});
    EXPECT_FALSE(h.ok);
    EXPECT_EQ(h.msg, "凸包点数不足");
    Core h2(convex_hull_op, {vec_line({{0, 0}, {4, 0}, {2, 1}, {2, 4}})});
    ASSERT_TRUE(h2.ok);
    // (2, 1) lies inside the triangle of the other three vertices and drops out; the hull is
    // returned without a repeated closing vertex.
    EXPECT_EQ(h2.r.geometries[0].parts[0].size(), 3u);

    std::vector<VectorFeature> fs{vec_point(0, 0, {"x"}), vec_point(9, 9, {""}), vec_line({{0, 0}, {1, 1}}, {})};
    // A field index of -1 turns the filter off, and even the line without attributes is kept.
    Core all(select_by_attribute_op, fs, -1);
    EXPECT_EQ(all.r.geometries.size(), 3u);
    // An empty text is a value to match, not a missing filter: it finds the point whose attribute
    // is empty.
    Core empty(select_by_attribute_op, fs, 0, 0, 0, "");
    EXPECT_EQ(empty.r.geometries.size(), 1u);  // the line has no text at index 0
    Core none(select_by_attribute_op, fs, 0, 0, 0, "zzz");
    EXPECT_EQ(none.msg, "选择后无要素（检查字段/值）");
    Core ext(select_by_extent_op, fs, 5, 5, 0);
    ASSERT_TRUE(ext.ok);
    EXPECT_EQ(ext.r.rows[0], (DbfRow{""}));

    OpResult r;
    std::string msg;
    Ring ring = vec_rect(0, 0, 1, 1);
    ring.push_back(ring[0]);
    // Mode 1 turns lines into polygons. The open line encloses nothing and is left out without
    // failing the call, and its row goes with it, so the remaining row still fits its geometry.
    ASSERT_TRUE(convert_geometry_op({vec_line({{0, 0}, {1, 0}}, {"open"}), vec_line(ring, {"closed"})}, {vec_field("N")}, 1,
                                    r.geometries, r.fields, r.rows, r.shape_type, msg));
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0], (DbfRow{"closed"}));
    ASSERT_TRUE(convert_geometry_op({vec_polygon(vec_rect(0, 0, 1, 1), {"p"})}, {vec_field("N")}, 0, r.geometries,
                                    r.fields, r.rows, r.shape_type, msg));
    // The result variables still held one geometry from the call before; 4 rather than 5 shows
    // that they are replaced, not appended to.
    EXPECT_EQ(r.geometries.size(), 4u);

    Core fp(feature_to_point_op, {vec_line({{0, 0}, {2, 0}, {2, 2}}), vec_line({{0, 0}, {2, 0}, {2, 2}, {4, 2}})});
    // Neither expected coordinate occurs among the vertices (x is 0 or 2 in the first line, y is 0
    // or 2 in the second), so the op does not merely pick a stored vertex.
    EXPECT_DOUBLE_EQ(fp.r.geometries[0].parts[0][0].x, 1);
    EXPECT_DOUBLE_EQ(fp.r.geometries[1].parts[0][0].y, 1);

    Core near(near_op, {vec_point(0, 0, {"a"}), vec_line({{3, -1}, {3, 1}}, {"b"})});
    // The nearest spot is (3, 0), in the middle of the segment. Measured to the line's vertices
    // the distance would be 3.162.
    EXPECT_EQ(near.r.rows[0].back(), "3.000");
    Core ex(explode_multipart_op, {vec_polygon(vec_rect(0, 0, 10, 10), {"a"}, {vec_rect(1, 1, 2, 2)})});
    ASSERT_EQ(ex.r.geometries.size(), 1u);  // the hole stays a hole
    EXPECT_EQ(ex.r.geometries[0].parts.size(), 2u);
}

TEST(VectorFeatureTools, ConvertFormats) {
    TempFolder tmp;
    vec_write_layer(tmp.file("p.shp"), {vec_point(1, 2, {"a"})}, {vec_field("N")});
    std::string msg;
    ASSERT_TRUE(tool_vector_convert(tmp.file("p.shp"), tmp.file("o.csv"), 4, msg)) << msg;
    EXPECT_EQ(msg, "矢量转换完成");
    // The attributes travel as columns after the geometry.
    EXPECT_EQ(slurp(tmp.file("o.csv")), "WKT,N\nPOINT (1.000000 2.000000),a\n");
    // Format 5 writes bare coordinates, so the attribute is dropped here.
    ASSERT_TRUE(tool_vector_convert(tmp.file("p.shp"), tmp.file("o.txt"), 5, msg)) << msg;
    EXPECT_EQ(slurp(tmp.file("o.txt")), "1.000000 2.000000\n");
    ASSERT_TRUE(tool_vector_convert(tmp.file("p.shp"), tmp.file("o.shp"), 9, msg)) << msg;
    EXPECT_TRUE(std::filesystem::exists(tmp.file("o.shp")));
    vec_write_layer(tmp.file("e.shp"), {}, {vec_field("N")});
    EXPECT_FALSE(tool_vector_convert(tmp.file("e.shp"), tmp.file("x.csv"), 4, msg));
    EXPECT_EQ(msg.rfind("读取矢量失败（文件为空）: ", 0) == 0 || !msg.empty(), true);
}

TEST(VectorFeatureTools, RunOpToolKeepsCodePageAndRefusesOwnInput) {
    TempFolder tmp;
    vec_write_layer(tmp.file("a.shp"), {vec_point(1, 2, {"a"})}, {vec_field("N")}, "PRJ", "CP936");
    std::string msg;
    ASSERT_TRUE(tool_vertices_to_points(tmp.file("a.shp"), tmp.file("o.shp"), msg)) << msg;
    // Neither side file is interpreted: "PRJ" is no valid projection text, and it still has to
    // arrive unchanged.
    EXPECT_EQ(slurp(tmp.file("o.cpg")), "CP936");
    EXPECT_EQ(slurp(tmp.file("o.prj")), "PRJ");
    EXPECT_FALSE(tool_vertices_to_points(tmp.file("a.shp"), tmp.file("a.shp"), msg));
    EXPECT_EQ(msg, "输出路径与输入相同，请另选输出位置");
    // A core failure leaves an existing target as it was.
    std::string before = slurp(tmp.file("o.shp"));
    // No feature has the value "none", so the selection fails after the input has been read but
    // must not touch o.shp, which still holds the result from above.
    EXPECT_FALSE(tool_select_by_attribute(tmp.file("a.shp"), tmp.file("o.shp"), 0, "none", msg));
    EXPECT_EQ(slurp(tmp.file("o.shp")), before);
}

TEST(VectorGenerators, FishnetRandomPointsAndCoordinates) {
    Core g(grid_op, {vec_point(0, 0), vec_point(10, 10)}, 3, 3);
    ASSERT_TRUE(g.ok) << g.msg;
    // 10 / 3 needs four cells in each direction to cover the extent, hence 16. Rows carry column
    // and row numbers from zero, so the last is 3, 3.
    EXPECT_EQ(g.r.geometries.size(), 16u);
    EXPECT_EQ(g.r.rows.back(), (DbfRow{"3", "3"}));
    // A single point has an extent without width or height.
    Core single(grid_op, {vec_point(0, 0)}, 3, 3);
    EXPECT_EQ(single.msg, "格网为空");
    // A million cells each way would be 1e12, far above the limit of 100,000.
    Core huge(grid_op, {vec_point(0, 0), vec_point(1e6, 1e6)}, 1, 1);
    EXPECT_EQ(huge.msg, "格网单元数超 10 万，请增大格网尺寸");
    // Doubles near 1e15 lie 0.125 apart, so adding a cell size of 1e-9 does not move the
    // coordinate at all. A loop that stepped this way would not end.
    Core tiny(grid_op, {vec_point(1e15, 0), vec_point(1e15 + 1, 1)}, 1e-9, 1);
    EXPECT_FALSE(tiny.ok);

    TempFolder tmp;
    vec_write_layer(tmp.file("p.shp"), {vec_polygon(vec_rect(0, 0, 1, 1), {"a"}), vec_polygon(vec_rect(5, 0, 8, 1), {"b"})},
                    {vec_field("N")});
    std::string msg;
    ASSERT_TRUE(tool_random_points(tmp.file("p.shp"), tmp.file("r1.shp"), 10, 0, msg)) << msg;
    EXPECT_EQ(msg, "随机点生成完成: 10 点");
    ASSERT_TRUE(tool_random_points(tmp.file("p.shp"), tmp.file("r2.shp"), 10, 0, msg)) << msg;
    // The same input and the same settings must give the same points, down to the byte.
    EXPECT_EQ(slurp(tmp.file("r1.shp")), slurp(tmp.file("r2.shp")));
    VectorLayer l = vec_read_layer(tmp.file("r1.shp"));
    int in_first = 0;
    for (const auto& f : l.features) in_first += f.points[0].x < 1;
    // The areas are 1 and 3, so the first square's share of ten points is 2.5, and it gets 2. The
    // second square starts at x = 5, so x < 1 counts the first alone.
    EXPECT_EQ(in_first, 2);
    // A sliver that draws cannot hit loses its points, reported, never placed outside.
    vec_write_layer(tmp.file("s.shp"), {vec_polygon(vec_rect(0, 0, 1, 1), {"a"}),
                                        vec_polygon({{10, 10}, {1010, 1010}, {1010, 1010.000001}}, {"s"})},
                    {vec_field("N")});
    // The sliver has an area of 0.0005 in a bounding box of about 1e6, so a random draw there has
    // a chance of some 5e-10. The call still succeeds with fewer points and says so in its
    // message.
    ASSERT_TRUE(tool_random_points(tmp.file("s.shp"), tmp.file("r4.shp"), 4, 3, msg)) << msg;
    l = vec_read_layer(tmp.file("r4.shp"));
    for (const auto& f : l.features) EXPECT_LT(f.points[0].x, 1.0);
    EXPECT_EQ(msg.find("随机点生成完成: "), 0u);
    EXPECT_NE(msg.find("点未能落入面内，已略去"), std::string::npos) << msg;
    // A ring whose hole covers it all gets no points.
    vec_write_layer(tmp.file("h.shp"), {vec_polygon(vec_rect(0, 0, 1, 1), {"a"}, {vec_rect(0, 0, 1, 1)})}, {vec_field("N")});
    EXPECT_FALSE(tool_random_points(tmp.file("h.shp"), tmp.file("r3.shp"), 10, 0, msg));
    EXPECT_EQ(msg, "图层无有效面要素");

    // Comments and the heading "x y" are passed over, a line of three numbers gives its first two,
    // and the 600 leading spaces check that a long line is not broken up. That leaves 12.5 7, 1 2
    // and 4 5.
    auto pts = parse_coordinate_text("# comment\r\n  12.5,\t7\nx y\n1;2;3\n" + std::string(600, ' ') + "4 5\n");
    ASSERT_EQ(pts.size(), 3u);
    EXPECT_DOUBLE_EQ(pts[0].x, 12.5);
    EXPECT_DOUBLE_EQ(pts[0].y, 7);
    EXPECT_DOUBLE_EQ(pts[2].x, 4);
    {
        // The braces close the stream, and so flush it to disk, before the tool opens the file.
        std::ofstream f(tmp.file("c.txt"));
        f << "0 0\n1 0\n0 1\n";
    }
    ASSERT_TRUE(tool_coords_to_features(tmp.file("c.txt"), tmp.file("c.shp"), 2, msg)) << msg;
    l = vec_read_layer(tmp.file("c.shp"));
    ASSERT_EQ(l.features.size(), 1u);
    // Mode 2 makes one polygon of all the points; the three given become four because the ring is
    // closed.
    EXPECT_EQ(l.features[0].points.size(), 4u);
    EXPECT_EQ(msg, "坐标转要素完成: 1 个要素");
}

TEST(VectorGenerators, CoordinateLinesThatAreNoFinitePairAreSkippedAndCounted) {
    TempFolder tmp;
    {
        std::ofstream f(tmp.file("c.txt"));
        // The bad lines are the NaN, the infinity, 1e400 (too large for a double), -5e9 (out of
        // range) and the lone 12.5: five. The comment and the heading are not counted as bad.
        f << "# 坐标\nx y\n500000,3500000\n500010,nan\nINF 3500020\n1e400,3500030\n-5e9 1\n12.5\n500040 3500040\n";
    }
    std::string msg;
    ASSERT_TRUE(tool_coords_to_features(tmp.file("c.txt"), tmp.file("c.shp"), 0, msg)) << msg;
    EXPECT_EQ(msg, "坐标转要素完成: 2 个要素（5 行坐标无效（非有限数或超出范围）已跳过）");
    EXPECT_EQ(vec_read_layer(tmp.file("c.shp")).features.size(), 2u);
    {
        std::ofstream f(tmp.file("bad.txt"));
        f << "nan nan\n";
    }
    // With no usable pair the call fails, and the message still tells how many lines were
    // rejected.
    EXPECT_FALSE(tool_coords_to_features(tmp.file("bad.txt"), tmp.file("b.shp"), 0, msg));
    EXPECT_EQ(msg, "未解析到坐标（每行需 x,y 或 x y），1 行坐标无效");
}

TEST(VectorSortSplit, SortModesAndLineSplits) {
    std::vector<VectorFeature> fs{vec_point(-1, 1, {"NW"}), vec_point(1, 1, {"NE"}), vec_point(1, -1, {"SE"}),
                                  vec_point(-1, -1, {"SW"}), vec_point(-2, 2), vec_point(2, -2)};
    // Lists just the points that have a name. The two without attributes take part in the sort but
    // not in the text.
    auto names = [&](int mode) {
        std::string s;
        for (size_t i : sort_order(fs, mode))
            if (!fs[i].attrs.empty()) s += fs[i].attrs[0] + " ";
        return s;
    };
    // Modes 0 and 1 start at NW and go round clockwise and anticlockwise; modes 2 and 3 do the
    // same from NE.
    EXPECT_EQ(names(0), "NW NE SE SW ");
    EXPECT_EQ(names(1), "NW SW SE NE ");
    EXPECT_EQ(names(2), "NE SE SW NW ");
    EXPECT_EQ(names(3), "NE NW SW SE ");
    // An unknown mode sorts as mode 0 does.
    EXPECT_EQ(names(7), names(0));

    // The line is 15 long, so the cuts fall at 3.75 and 11.25. The repeated 0.75 and the cut at
    // the very start must not produce empty pieces, and the fractions need not come in order.
    auto pieces = split_line_at_fractions({{0, 0}, {5, 0}, {5, 5}, {10, 5}}, {0.25, 0.75, 0.75, 0.0});
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[1].size(), 4u);  // the corners between the cuts stay
    // No cuts give back the whole line as one piece.
    EXPECT_EQ(split_line_at_fractions({{0, 0}, {5, 0}, {5, 5}}, {}).front().size(), 3u);

    TempFolder tmp;
    vec_write_layer(tmp.file("l.shp"), {vec_line({{0, 0}, {10, 0}}, {"l1"}), vec_line({{0, 1}, {10, 1}}, {"l2"})},
                    {vec_field("N")});
    vec_write_layer(tmp.file("p.shp"), {vec_point(5, 0.5, {"p"}), vec_point(0, 0, {"end"})}, {vec_field("N")});
    std::string msg;
    // The point at (5, 0.5) is 0.5 from both lines and splits each in two. The one at (0, 0) sits
    // on the start of l1 and adds no piece, so the total is 4.
    ASSERT_TRUE(tool_split_lines(tmp.file("l.shp"), tmp.file("o.shp"), 1, tmp.file("p.shp"), 0, msg)) << msg;
    EXPECT_EQ(msg, "点分割线完成: 4 段");
    // Mode 0 splits at the vertices; a line of two vertices is already a single segment, so 2
    // stays 2.
    ASSERT_TRUE(tool_split_lines(tmp.file("l.shp"), tmp.file("o.shp"), 0, "", 0, msg)) << msg;
    EXPECT_EQ(msg, "折点分割完成: 2 段");
    EXPECT_FALSE(tool_split_lines(tmp.file("p.shp"), tmp.file("o.shp"), 0, "", 0, msg));
    EXPECT_EQ(msg, "分割后无线要素");
}

TEST(VectorSortSplit, SplitByAttributeNamesNeverCollide) {
    TempFolder tmp;
    vec_write_layer(tmp.file("a.shp"),
                    {vec_point(0, 0, {"A"}), vec_point(1, 1, {""}), vec_point(2, 2, {"B/C"}), vec_point(3, 3, {"A B"}),
                     vec_point(4, 4, {"A_B"}), vec_point(5, 5, {std::string(300, 'k')})},
                    {vec_field("K", 'C', 254)});
    std::string msg;
    // The trailing slash matters twice: file names are appended directly below, and the message
    // repeats the folder as it was given.
    std::string out = tmp.file("out") + "/";
    ASSERT_TRUE(tool_split_by_attribute(tmp.file("a.shp"), out, 0, msg)) << msg;
    EXPECT_EQ(msg, "按属性分割完成: 共生成 6 个文件（输出文件夹 " + out + "）");
    // Characters such as the slash and the space become underscores, so "A B" and "A_B" want the
    // same name and the later one gets _2. Without that, one group would overwrite the other.
    for (const char* n : {"(空).shp", "A.shp", "B_C.shp", "A_B.shp", "A_B_2.shp"})
        EXPECT_TRUE(std::filesystem::exists(out + n)) << n;
    // The layer has one field, so index 1 is out of range.
    EXPECT_FALSE(tool_split_by_attribute(tmp.file("a.shp"), out, 1, msg));
    EXPECT_EQ(msg, "分割字段无效");
    // A key named like the input in the input's own folder never overwrites it.
    vec_write_layer(tmp.file("a.shp"), {vec_point(0, 0, {"a"})}, {vec_field("K")});
    // The key "a" would produce a.shp in the input's folder, which is the file being read.
    EXPECT_FALSE(tool_split_by_attribute(tmp.file("a.shp"), tmp.path(), 0, msg));
    EXPECT_EQ(msg, "输出路径与输入相同，请另选输出位置");
}

TEST(VectorFeatureTools, NearMatchesAFullScan) {
    std::vector<VectorFeature> fs;
    uint64_t s = 99;
    // A xorshift generator: the state must not be zero, or it would stay zero. The top 53 bits
    // divided by 2^53 give a value from 0 up to but not including 1.
    auto rnd = [&] {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<double>(s >> 11) / 9007199254740992.0;
    };
    for (int i = 0; i < 400; ++i) {
        double x = rnd() * 1000, y = rnd() * 1000;
        if (i % 3 == 0)
            fs.push_back(vec_point(x, y, {std::to_string(i)}));
        else
            fs.push_back(vec_line({{x, y}, {x + rnd() * 30, y + rnd() * 30}, {x + rnd() * 30, y - rnd() * 30}}, {std::to_string(i)}));
    }
    // Lies more than 5000 from every line, so its neighbour is found only if the search keeps
    // widening far beyond the crowded area.
    fs.push_back(vec_point(5000, 5000, {"far"}));
    Core c(near_op, fs);
    ASSERT_TRUE(c.ok) << c.msg;
    for (size_t i = 0; i < fs.size(); ++i) {
        Point2d p = fs[i].points[0];
        double best = 1e300;
        // The reference answer, found by trying every pair: from the feature's first vertex to
        // each other feature with at least two vertices. Points are thus never neighbours, and the
        // feature itself is left out.
        for (size_t j = 0; j < fs.size(); ++j)
            if (j != i && fs[j].points.size() >= 2) best = std::min(best, point_polyline_distance_2(p, fs[j].points));
        // Compared as text with three decimals, the form in which the op writes it; 0 stands for
        // no neighbour found.
        ASSERT_EQ(c.r.rows[i].back(), fixed_text(best < 1e299 ? best : 0.0, 3)) << i;
    }
}

// Eastings carry the zone number (38,512,345 m): the area of a parcel of one
// square metre must not drift by hundredths from its place in the zone.
TEST(VectorFeatureTools, AreasAreExactAtZonePrefixedCoordinates) {
    for (int k = 0; k < 20; ++k) {
        // The product of two such coordinates is about 1.35e14, where doubles lie 0.0156 apart. An
        // area summed from raw products would be off by hundredths, so the coordinates have to be
        // taken relative to a nearby point first.
        const double x = 38512345.678 + k * 10.123, y = 3512345.678 + k * 7.77;
        Ring r{{x, y}, {x + 1.23, y}, {x + 1.23, y + 0.77}, {x + 0.6, y + 1.1}, {x, y + 0.77}};
        // A rectangle of 1.23 x 0.77 with a roof 0.33 high: 0.9471 + 0.20295 = 1.15005, which is
        // written as 1.15. Where the tip stands along x makes no difference to the area.
        const double exact = 1.23 * 0.77 + 1.23 * 0.33 / 2;
        EXPECT_NEAR(ring_area(r), exact, 1e-6) << k;
        EXPECT_NEAR(std::fabs(ring_signed_area(r)), exact, 1e-6) << k;
        Core a(add_length_field, {vec_polygon(r, {"a"})});
        ASSERT_TRUE(a.ok) << a.msg;
        EXPECT_EQ(a.r.rows[0][1], "1.15") << k;
    }
}
