/*
 * Checks the vector layer operations (topology check, buffer, simplify, repair, merge, renumber,
 * area totals) on small shapes whose answers can be worked out by hand. The in-memory tests pass
 * features straight to a core function, often through run_core, and compare ring sizes and areas.
 * The others write a layer into a TempFolder, run the operation on its paths, then read back the
 * layer, the message or the raw DBF bytes. Many messages are compared as exact text, so rewording
 * one in a tool breaks a test. Steps within a renumber test share one table and depend on what
 * earlier runs left in it.
 */
#include "core/vector/shp_reader.h"
#include "core/vector/shp_writer.h"
#include "vector/buffer.h"
#include "vector/merge.h"
#include "vector/simplify.h"
#include "vector/topology.h"

#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"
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
// The comparison converts to 0 or 1, so the sum is the number of matches; an empty list gives 0.
int count_kind(const std::vector<TopologyProblem>& ps, int kind) {
    int n = 0;
    for (const auto& p : ps) n += p.kind == kind;
    return n;
}
// Calls a core with p1 as the parameter under test, the other two numbers 0 and no progress
// callback. The check on the result is non-fatal: on a mismatch the message is printed and the
// caller still gets whatever r holds. The schema is the single field N even for features built
// without attributes.
OpResult run_core(OpCoreFn core, const std::vector<VectorFeature>& fs, double p1, bool expect = true) {
    OpResult r;
    std::string msg;
    bool ok = core(fs, {vec_field("N")}, p1, 0, 0, nullptr, r.geometries, r.fields, r.rows, r.shape_type, msg);
    EXPECT_EQ(ok, expect) << msg;
    return r;
}
}  // namespace

TEST(VectorTopology, PlantedProblemsAreFoundOnce) {
    // The groups sit far apart, so each count below can be traced to the shapes named here. Their
    // order matters as well, since the reported detail numbers features by position in this list.
    std::vector<VectorFeature> fs{
        vec_polygon(vec_rect(0, 0, 10, 10)),                      // 0
        vec_polygon(vec_rect(5, 0, 15, 10)),                      // 1 overlaps 0
        vec_polygon(vec_rect(15.03, 0, 20, 10)),                  // 2 gap 0.03 to 1
        vec_polygon(vec_rect(30, 0, 30.1, 0.05)),                 // 3 micro (0.005)
        vec_polygon(vec_rect(40, 0, 60, 0.025)),                  // 4 sliver
        vec_polygon({{70, 0}, {72, 2}, {72, 0}, {70, 2}}),        // 5 bow-tie
        vec_polygon(vec_rect(0, 0, 10, 10)),                      // 6 duplicate of 0
        vec_line({{100, 100}, {110, 100}}),                       // 7 isolated line
        vec_line({{200, 0}, {210, 0}}), vec_line({{205, 0}, {205, 5}}),  // 8, 9: 9 starts on 8
    };
    std::vector<TopologyProblem> ps;
    topology_check_features(fs, 0, {}, ps, nullptr, nullptr);
    EXPECT_EQ(count_kind(ps, kTopoSelfIntersection), 1);
    EXPECT_EQ(count_kind(ps, kTopoGap), 1);
    // Features 0 and 6 are the pair. Being a duplicate does not exempt them from the overlap count
    // further down.
    EXPECT_EQ(count_kind(ps, kTopoDuplicate), 1);
    // Feature 4 is 20 long and 0.025 wide. Its area of 0.5 is a hundred times that of feature 3,
    // so it has to be caught for its thinness and must stay out of the micro count.
    EXPECT_EQ(count_kind(ps, kTopoSliver), 1);
    EXPECT_EQ(count_kind(ps, kTopoDangle), 2 + 2 + 1);
    // 0-1, 0-6, 1-6 overlap; the bow-tie has net area 0, a micro polygon.
    EXPECT_EQ(count_kind(ps, kTopoOverlap), 3);
    // Feature 3 covers 0.1 x 0.05 = 0.005. The bow-tie's two triangles have area 1 each but wind
    // opposite ways and cancel.
    EXPECT_EQ(count_kind(ps, kTopoMicro), 2);
    for (const auto& p : ps) {
        if (p.kind == kTopoGap) {
            // The text counts features from 1, so list positions 1 and 2 appear as #2 and #3;
            // 15.03 - 15 gives the 0.0300.
            EXPECT_EQ(p.detail, "面 #2 与 #3 间距 0.0300 m");
        }
    }
}

TEST(VectorTopology, CsvQuotesDetailsWithCommas) {
    TempFolder tmp;
    vec_write_layer(tmp.file("l.shp"), {vec_line({{0, 0}, {1, 0}}, {"a"})}, {vec_field("N")});
    std::string msg;
    ASSERT_TRUE(tool_topology_check(tmp.file("l.shp"), tmp.file("r.csv"), 0.01, msg, nullptr, nullptr)) << msg;
    // The single line touches nothing, so its two ends are the two dangles and the other counts
    // stay 0.
    EXPECT_EQ(msg, "拓扑检查完成: 自相交 0 / 重叠 0 / 缝隙 0 / 细缝 0 / 重复 0 / 微面 0 / 悬挂 2（明细见 CSV）");
    std::string csv = slurp(tmp.file("r.csv"));
    // The UTF-8 byte order mark comes first, which lets spreadsheet programs recognise the
    // encoding of the Chinese text.
    EXPECT_EQ(csv.substr(0, 3), "\xEF\xBB\xBF");
    // The coordinate pair holds a comma, so an unquoted detail would split in two and shift the
    // columns after it.
    EXPECT_NE(csv.find("悬挂端点,1,-,\"端点(0.000, 0.000) 0.01 m 内无其他线接触\",-0.020000,"), std::string::npos) << csv;
    EXPECT_FALSE(tool_topology_check(tmp.file("l.shp"), "", 0.01, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "未指定输出 CSV 路径");
    EXPECT_FALSE(tool_topology_check("", tmp.file("r.csv"), 0.01, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "未指定输入 SHP");
}

TEST(VectorBuffer, SquaresPointsAndLines) {
    OpResult r = run_core(buffer_features, {vec_polygon(vec_rect(0, 0, 10, 10), {"a"})}, 1);
    ASSERT_EQ(r.geometries.size(), 1u);
    EXPECT_EQ(r.geometries[0].parts[0].size(), 5u);
    // The side grows by the radius at both ends: (10 + 2)^2 = 144. The five points are four sharp
    // corners and the closing point, so corners are not rounded.
    EXPECT_NEAR(ring_area(r.geometries[0].parts[0]), 144, 1e-9);
    r = run_core(buffer_features, {vec_polygon(vec_rect(0, 0, 10, 10))}, -1);
    EXPECT_NEAR(ring_area(r.geometries[0].parts[0]), 64, 1e-9);
    OpResult none;
    std::string msg;
    // Shrinking a square of side 10 by 6 passes its half width of 5, so nothing is left and the
    // whole run fails. The core is called directly here because run_core does not hand back the
    // message.
    EXPECT_FALSE(buffer_features({vec_polygon(vec_rect(0, 0, 10, 10))}, {}, -6, 0, 0, nullptr, none.geometries,
                                 none.fields, none.rows, none.shape_type, msg));
    EXPECT_EQ(msg, "无要素可缓冲");
    EXPECT_FALSE(buffer_features({vec_point(0, 0)}, {}, 0, 0, 0, nullptr, none.geometries, none.fields,
                                 none.rows, none.shape_type, msg));
    EXPECT_EQ(msg, "缓冲半径不能为 0");
    // A figure-eight offset falls apart into its two loops.
    auto loops = split_self_crossing_ring({{0, 0}, {2, 2}, {2, 0}, {0, 2}, {0, 0}});
    ASSERT_EQ(loops.size(), 2u);
    // The ring crosses itself at (1, 1), leaving two triangles of area 1. They wind opposite ways,
    // so the signed area of the unsplit ring would be 0.
    EXPECT_NEAR(ring_area(loops[0]) + ring_area(loops[1]), 2, 1e-9);
    // A point has no inside to shrink, so the negative radius still yields a circle: 32 sides plus
    // the closing point.
    r = run_core(buffer_features, {vec_point(1, 1)}, -2);
    EXPECT_EQ(r.geometries[0].parts[0].size(), 33u);
    r = run_core(buffer_features, {vec_line({{0, 0}, {10, 0}})}, 1);
    EXPECT_EQ(r.geometries[0].parts[0].size(), 5u);
    // The ends are cut flat: 10 long and 2 wide makes 20. Caps would add area beyond the end
    // points.
    EXPECT_NEAR(ring_area(r.geometries[0].parts[0]), 20, 1e-9);
    Ring cw = vec_rect(0, 0, 10, 10);
    std::reverse(cw.begin(), cw.end());
    // The offset keeps the winding of its input, so a ring running the other way keeps its
    // negative area.
    EXPECT_LT(ring_signed_area(offset_ring(cw, 1)), 0);
    // A 10 cm ring at zone-prefixed eastings grows too, either way round.
    const double e = 38512345.678, n = 3412345.678;
    // Products of these coordinates are near 1.3e14, where neighbouring doubles lie about 0.016
    // apart. That is more than the ring's own area of 0.01, so an area taken from raw coordinates
    // could lose its size or its sign, and with the sign the direction of growth.
    const Ring small = vec_rect(e, n, e + 0.1, n + 0.1);
    for (const Ring& s : {small, Ring(small.rbegin(), small.rend())}) {
        const Ring grown = offset_ring(s, 0.05);
        // The side becomes 0.1 + 2 x 0.05 = 0.2, hence 0.04.
        EXPECT_NEAR(ring_area(grown), 0.04, 1e-6);
        EXPECT_EQ(ring_signed_area(grown) > 0, ring_signed_area(s) > 0);
    }
    // A long ring takes the indexed fold test: a 500-gon of radius 100 shrunk by 10.
    Ring circle = make_circle(0, 0, 100, 500);
    Ring shrunk = offset_ring(circle, -10);
    // Moving the edges in by 10 puts the corners a hair inside radius 90, because an edge's middle
    // is nearer the centre than its ends. Hence a ratio with a tolerance instead of equality.
    EXPECT_NEAR(ring_area(shrunk) / ring_area(make_circle(0, 0, 90, 500)), 1, 1e-3);
    EXPECT_EQ(shrunk.size(), circle.size());
    // A ring shrunk exactly to a point is gone, not four equal points.
    EXPECT_TRUE(offset_ring({{2, 2}, {4, 2}, {4, 4}, {2, 4}}, -1).empty());
    // A holed polygon grows outward and its hole shrinks.
    r = run_core(buffer_features, {vec_polygon(vec_rect(0, 0, 10, 10), {}, {vec_rect(3, 3, 7, 7)})}, 1);
    ASSERT_EQ(r.geometries[0].parts.size(), 2u);
    // The hole is 4 x 4 and loses 1 on each side, leaving 2 x 2.
    EXPECT_NEAR(ring_area(r.geometries[0].parts[1]), 4, 1e-9);
}

TEST(VectorSimplify, LinesRingsAndClosedLines) {
    Ring line;
    for (int i = 0; i < 10; ++i) line.push_back({double(i), 0});
    douglas_peucker(line, 0.1);
    EXPECT_EQ(line.size(), 2u);
    Ring sq = vec_rect(0, 0, 10, 10);
    // An extra point in the middle of the bottom edge is the one vertex that simplification may
    // drop; the four corners and the closing point make the expected 5.
    sq.insert(sq.begin() + 1, {5, 0});
    sq.push_back(sq[0]);
    simplify_closed_ring(sq, 0.1);
    EXPECT_EQ(sq.size(), 5u);
    EXPECT_NEAR(ring_area(sq), 100, 1e-9);
    // A closed line must not collapse to its end point.
    Ring closed = vec_rect(0, 0, 10, 10);
    closed.push_back(closed[0]);
    OpResult r = run_core(simplify_op, {vec_line(closed)}, 0.1);
    ASSERT_EQ(r.geometries.size(), 1u);
    EXPECT_EQ(r.geometries[0].parts[0].size(), 5u);
    // A layer of points holds nothing to simplify and must be refused, which is what the final
    // false expects.
    r = run_core(simplify_op, {vec_point(0, 0)}, 0.1, false);
    r = run_core(smooth_lines_op, {vec_line({{0, 0}, {1, 1}, {2, 0}})}, 2);
    // The middle height 1 is halved twice, to 0.5 and then 0.25. That fits two passes of a 1-2-1
    // average with both neighbours resting at 0.
    EXPECT_DOUBLE_EQ(r.geometries[0].parts[0][1].y, 0.25);
}

TEST(VectorRepair, RepeatsDegeneratesAndOpenRings) {
    TempFolder tmp;
    // The first line still has two distinct points once its repeat is removed. The second shrinks
    // to a single point and has to go, which gives the 1 kept and 1 removed in the message.
    vec_write_layer(tmp.file("l.shp"), {vec_line({{0, 0}, {0, 0}, {1, 1}}, {"keep"}), vec_line({{0, 0}, {0, 0}}, {"drop"})},
                    {vec_field("N")});
    std::string msg;
    ASSERT_TRUE(repair_geometry_op(tmp.file("l.shp"), tmp.file("o.shp"), msg)) << msg;
    EXPECT_EQ(msg, "修复几何完成: 保留 1 个，删除退化 1 个，闭合环 0 个");
    VectorLayer l = vec_read_layer(tmp.file("o.shp"));
    ASSERT_EQ(l.features.size(), 1u);
    EXPECT_EQ(l.features[0].points.size(), 2u);
    // Holes stay with their polygon instead of being dropped or filled.
    vec_write_layer(tmp.file("p.shp"), {vec_polygon(vec_rect(0, 0, 10, 10), {"a"}, {vec_rect(2, 2, 4, 4)})},
                    {vec_field("N")});
    ASSERT_TRUE(repair_geometry_op(tmp.file("p.shp"), tmp.file("q.shp"), msg)) << msg;
    l = vec_read_layer(tmp.file("q.shp"));
    ASSERT_EQ(l.features.size(), 1u);
    EXPECT_NEAR(vec_feature_area(l.features[0]), 96, 1e-9);
}

TEST(VectorRepair, IslandInALakeOfTheSameRecordSurvives) {
    // One record: a square with a lake, and an island inside that lake (a
    // part of its own, as national boundaries hold them).
    VectorFeature land = vec_polygon(vec_rect(0, 0, 10, 10), {"a"}, {vec_rect(2, 2, 8, 8)});
    VectorFeature island = vec_polygon(vec_rect(4, 4, 6, 6), {"a"});
    // Sharing a record number is what makes the two features one record; the core has to return
    // them as one geometry.
    land.record = island.record = 0;
    OpResult r = run_core(simplify_op, {land, island}, 0.01);
    ASSERT_EQ(r.geometries.size(), 1u);
    double area = 0;
    for (const Ring& p : r.geometries[0].parts) area += ring_signed_area(p);
    // The hole winds against the outer rings, so signed areas add up to 100 - 36 + 4 = 68. The
    // absolute value accepts either overall direction.
    EXPECT_NEAR(std::fabs(area), 64 + 4, 1e-9);
    TempFolder tmp;
    OutputGeometry g;
    // A feature keeps its outer ring in points and its holes in parts. The three rings are laid
    // out here as one shapefile record of type 5, polygon.
    g.parts = {land.points, land.parts[0], island.points};
    std::string msg;
    ASSERT_TRUE(write_shp_layer(tmp.file("p.shp"), 5, {g}, {vec_field("N")}, {{"a"}}, "", msg)) << msg;
    ASSERT_TRUE(repair_geometry_op(tmp.file("p.shp"), tmp.file("q.shp"), msg)) << msg;
    VectorLayer l = vec_read_layer(tmp.file("q.shp"));
    double total = 0;
    // Reading may return the island as a feature of its own, so the area is summed over the
    // features instead of being taken from the first.
    for (const VectorFeature& f : l.features) total += vec_feature_area(f);
    EXPECT_NEAR(total, 68, 1e-9);
}

TEST(VectorMerge, FieldsByNameTypesAndProgress) {
    TempFolder tmp;
    vec_write_layer(tmp.file("a.shp"), {vec_polygon(vec_rect(0, 0, 1, 1), {"a1", "x"})},
                    {vec_field("NAME"), vec_field("CODE")}, "PRJ");
    vec_write_layer(tmp.file("b.shp"), {vec_polygon(vec_rect(2, 2, 3, 3), {"y", "b1", "zz"})},
                    {vec_field("code"), vec_field("NAME"), vec_field("EXTRA")});
    vec_write_layer(tmp.file("c.shp"), {vec_point(5, 5, {"p"})}, {vec_field("NAME")});
    std::vector<int> seen;
    auto cb = [](int p, void* u) { static_cast<std::vector<int>*>(u)->push_back(p); };
    std::string msg;
    ASSERT_TRUE(tool_merge({tmp.file("a.shp"), tmp.file("b.shp")}, tmp.file("m.shp"), msg, cb, &seen)) << msg;
    EXPECT_EQ(msg, "合并完成: 2 个文件 2 个要素");
    // Progress moves once per input file: one of two is 50, two of two is 100.
    EXPECT_EQ(seen, (std::vector<int>{50, 100}));
    VectorLayer l = vec_read_layer(tmp.file("m.shp"));
    ASSERT_EQ(l.features.size(), 2u);
    // The first file sets the columns. Values from the second are matched by name regardless of
    // case, so its "code" value y lands under CODE, and EXTRA, unknown to the first file, is
    // dropped.
    EXPECT_EQ(l.features[1].attrs, (DbfRow{"b1", "y"}));
    EXPECT_FALSE(tool_merge({tmp.file("a.shp"), tmp.file("c.shp")}, tmp.file("n.shp"), msg));
    EXPECT_EQ(msg, "输入图层的几何类型不一致（点、线、面不能存入同一 SHP），未合并");
    EXPECT_FALSE(tool_merge({tmp.file("a.shp")}, tmp.file("n.shp"), msg));
    EXPECT_EQ(msg, "合并至少需要 2 个输入文件");
}

TEST(VectorRenumber, NewAndExistingFieldsWithBackup) {
    TempFolder tmp;
    std::string shp = tmp.file("r.shp");
    vec_write_layer(shp, {vec_point(0, 0, {"a"}), vec_point(1, 1, {"b"}), vec_point(2, 2, {"c"})},
                    {vec_field("NAME"), vec_field("ZD", 'C', 4)});
    std::string before = slurp(tmp.file("r.dbf"));
    std::string msg;
    ASSERT_TRUE(renumber_op(shp, "bh", "A", 1, 3, msg)) << msg;
    EXPECT_EQ(slurp(tmp.file("r.dbf.bak_renumber")), before);
    VectorLayer l = vec_read_layer(shp);
    ASSERT_EQ(l.fields.size(), 3u);
    // The new column is sized for the prefix and the digits: 1 + 3.
    EXPECT_EQ(l.fields[2].length, 4);
    EXPECT_EQ(l.features[2].attrs[2], "A003");
    EXPECT_EQ(l.features[1].attrs[0], "b");
    // ZD00001 cut to the field's four bytes would number every record ZD00.
    const std::string numbered = slurp(tmp.file("r.dbf"));
    // The prefix and five digits need 7 bytes in a field of 4. The name "zd" finds the existing
    // ZD, so this must be refused and not answered with a new column.
    EXPECT_FALSE(renumber_op(shp, "zd", "ZD", 1, 5, msg));
    EXPECT_NE(msg.find("文本字段"), std::string::npos) << msg;
    EXPECT_EQ(slurp(tmp.file("r.dbf")), numbered);
    ASSERT_TRUE(renumber_op(shp, "zd", "ZD", 1, 2, msg)) << msg;
    l = vec_read_layer(shp);
    EXPECT_EQ(l.features[2].attrs[1], "ZD03");
    // A DBF field descriptor gives the length in one byte, so a number of more than 300 characters
    // has no column that could hold it.
    EXPECT_FALSE(renumber_op(shp, "new", std::string(300, 'P'), 1, 3, msg));
    EXPECT_EQ(msg, "编号长度超限");
    // The second run kept the first backup: the table before any renumbering.
    EXPECT_EQ(slurp(tmp.file("r.dbf.bak_renumber")), before);
}

TEST(VectorRenumber, NumbersThatANumericFieldCannotHoldAreRefused) {
    TempFolder tmp;
    std::string shp = tmp.file("r.shp");
    std::vector<VectorFeature> pts;
    // Three hundred records push the numbers to three digits, so both the width asked for and the
    // highest number reached matter below.
    for (int i = 0; i < 300; ++i) pts.push_back(vec_point(i, i, {"7"}));
    vec_write_layer(shp, pts, {vec_field("BH", 'N', 4)});
    std::string before = slurp(tmp.file("r.dbf"));
    std::string msg;
    EXPECT_FALSE(renumber_op(shp, "BH", "ZD", 1, 2, msg));
    EXPECT_NE(msg.find("数值型"), std::string::npos) << msg;
    EXPECT_FALSE(renumber_op(shp, "BH", "", 1, 5, msg)) << "00300 does not fit 4 digits";
    EXPECT_EQ(slurp(tmp.file("r.dbf")), before);
    ASSERT_TRUE(renumber_op(shp, "BH", "", 1, 3, msg)) << msg;
    VectorLayer l = vec_read_layer(shp);
    EXPECT_EQ(std::stoi(l.features[299].attrs[0]), 300);
    // A new field is as wide as the widest number, whatever the width asked.
    ASSERT_TRUE(renumber_op(shp, "NEWF", "P", 1, 1, msg)) << msg;
    l = vec_read_layer(shp);
    EXPECT_EQ(l.features[299].attrs[1], "P300");
    // A Chinese prefix is stored in the table's own code page.
    vec_write_layer(tmp.file("g.shp"), {vec_point(0, 0, {"a"})}, {vec_field("ZD", 'C', 10)}, "", "936");
    ASSERT_TRUE(renumber_op(tmp.file("g.shp"), "ZD", "宗地", 1, 2, msg)) << msg;
    // The prefix becomes two bytes per character in code page 936. The literal is split because a
    // hex escape takes in every hex digit that follows, so \xD8 would otherwise swallow the 01.
    EXPECT_EQ(vec_read_layer(tmp.file("g.shp")).features[0].attrs[0], "\xD7\xDA\xB5\xD8" "01");
}

TEST(VectorRenumber, KeepsDeletedRecordsAndTheLanguageByte) {
    TempFolder tmp;
    std::string shp = tmp.file("r.shp");
    vec_write_layer(shp, {vec_point(0, 0, {"a"}), vec_point(1, 1, {"b"})}, {vec_field("ZD", 'C', 6)});
    std::string dbf = slurp(tmp.file("r.dbf"));
    // DBF header bytes 8 and 9 hold the header length, low byte first. The first record starts
    // there with its deletion flag.
    size_t hlen = static_cast<unsigned char>(dbf[8]) | static_cast<unsigned char>(dbf[9]) << 8;
    dbf[29] = 0x4D;       // code page mark
    dbf[hlen] = '*';      // first record deleted
    {
        // The inner scope closes the stream, so the patched bytes are on disk before renumber_op
        // opens the table.
        std::ofstream f(tmp.file("r.dbf"), std::ios::binary);
        f << dbf;
    }
    std::string msg;
    ASSERT_TRUE(renumber_op(shp, "ZD", "N", 1, 2, msg)) << msg;
    std::string after = slurp(tmp.file("r.dbf"));
    EXPECT_EQ(after[29], 0x4D);
    EXPECT_EQ(after[hlen], '*');
    // The deleted record still takes number 1. The offset skips its flag byte, and the value is
    // padded with spaces to the field's six bytes.
    EXPECT_EQ(after.substr(hlen + 1, 6), "N01   ");
    ASSERT_TRUE(renumber_op(shp, "NEW", "Q", 1, 1, msg)) << msg;  // a new column, rewritten table
    after = slurp(tmp.file("r.dbf"));
    EXPECT_EQ(after[29], 0x4D);
    // A backup that cannot be made stops the tool before the table changes.
    std::filesystem::remove(tmp.file("r.dbf.bak_renumber"));
    // A directory under the backup's name makes the copy fail.
    std::filesystem::create_directory(tmp.file("r.dbf.bak_renumber"));
    std::string kept = slurp(tmp.file("r.dbf"));
    EXPECT_FALSE(renumber_op(shp, "ZD", "X", 1, 2, msg));
    EXPECT_EQ(slurp(tmp.file("r.dbf")), kept);
}

TEST(VectorAreaByField, HolesAreSubtracted) {
    TempFolder tmp;
    vec_write_layer(tmp.file("a.shp"),
                    {vec_polygon(vec_rect(0, 0, 10, 10), {"k"}, {vec_rect(1, 1, 2, 11 - 10 + 1)}),
                     vec_polygon(vec_rect(20, 0, 21, 1), {"m"})},
                    {vec_field("K")});
    std::vector<AreaGroup> g;
    double total = 0;
    std::string msg;
    ASSERT_TRUE(area_by_field(tmp.file("a.shp"), "k", g, total, msg)) << msg;
    ASSERT_EQ(g.size(), 2u);
    // The hole's top works out as 11 - 10 + 1 = 2, so it is a unit square and the group has 100 -
    // 1 = 99. With the second polygon's 1 the total is 100.
    EXPECT_NEAR(g[0].area, 99, 1e-9);
    EXPECT_NEAR(total, 100, 1e-9);
    EXPECT_FALSE(area_by_field(tmp.file("a.shp"), "nope", g, total, msg));
    EXPECT_EQ(msg, "未找到字段: nope");
}

TEST(VectorRenumber, RealTableKeepsEveryOtherByte) {
    std::string real = lqtest::test_data() + "/shp/city.dbf";
    TempFolder tmp;
    std::string shp = tmp.file("c.shp");
    std::vector<VectorFeature> pts;
    // One point per row of the table copied in below, so that shapes and rows agree in number.
    for (int i = 0; i < 372; ++i) pts.push_back(vec_point(i, i, {}));
    vec_write_layer(shp, pts, {vec_field("X")});
    std::filesystem::copy_file(real, tmp.file("c.dbf"), std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(lqtest::test_data() + "/shp/city.cpg", tmp.file("c.cpg"),
                               std::filesystem::copy_options::overwrite_existing);
    std::string before = slurp(tmp.file("c.dbf"));
    // Read before the renumbering, as the reference for the comparison of decoded values at the
    // end.
    VectorLayer old_layer = vec_read_layer(shp);
    std::string msg;
    ASSERT_TRUE(renumber_op(shp, "BH", "C", 1, 4, msg)) << msg;
    std::string after = slurp(tmp.file("c.dbf"));
    size_t hlen = static_cast<unsigned char>(before[8]) | static_cast<unsigned char>(before[9]) << 8;
    size_t rlen = static_cast<unsigned char>(before[10]) | static_cast<unsigned char>(before[11]) << 8;
    // One more column costs a 32-byte descriptor in the header and 5 bytes in each record, "C" and
    // four digits.
    size_t nh = hlen + 32, nr = rlen + 5;
    // The extra 1 is the end-of-file byte after the last record.
    ASSERT_EQ(after.size(), nh + 372 * nr + 1);
    for (size_t i = 0; i < 372; ++i) {
        // The compared span starts at the deletion flag, so the flag and all old fields must match
        // byte for byte.
        ASSERT_EQ(after.substr(nh + i * nr, rlen), before.substr(hlen + i * rlen, rlen)) << i;
        char want[8];
        std::snprintf(want, sizeof want, "C%04zu", i + 1);
        ASSERT_EQ(after.substr(nh + i * nr + rlen, 5), want);
    }
    VectorLayer l = vec_read_layer(shp);
    ASSERT_EQ(l.features.size(), 372u);
    for (size_t i = 0; i < 372; ++i) {
        DbfRow r = l.features[i].attrs;
        // Without the new last column the decoded row must equal the old one, which also shows
        // that the code page is still understood.
        r.pop_back();
        ASSERT_EQ(r, old_layer.features[i].attrs);
    }
}
