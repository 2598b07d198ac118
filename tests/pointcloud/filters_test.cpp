/*
 * Checks the point-cloud helpers, filters, voxel counting and thinning, merging and report text on
 * clouds built in memory, without reading a file. Small clouds carry hand-computed answers; larger
 * ones are checked against a plain reference walk, or by running the same call under different
 * thread, bitmap, round and budget settings and demanding equal results. Those settings are made
 * through free functions and outlive the call that sets them, so the tests that use them put them
 * back to 0 or false before they end. The voxel tests mostly follow one path: compute the bounds,
 * solve for an edge length, thin with that edge, then compare with the count.
 */
#include "pointcloud/las_reader.h"
#include "pointcloud/pc_classes.h"
#include "pointcloud/pc_merge.h"
#include "pointcloud/pc_stats.h"
#include "pointcloud/voxel_thin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>

using namespace lq;

namespace {

// Point (i, j) lies at index i * side + j. Its height is (i + j) * 0.1 whatever the step, so an
// 11-point side spans z from 0 to 2. Class 2 goes to points whose i + j divides by 3, class 6 to
// the rest. With attrs false the attribute arrays stay empty, which is how a cloud says it has no
// such field.
PointCloud grid_cloud(int side, double step, bool attrs) {
    PointCloud c;
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j) {
            c.xyz.insert(c.xyz.end(), {i * step, j * step, (i + j) * 0.1});
            if (attrs) {
                c.classification.push_back(static_cast<uint8_t>((i + j) % 3 == 0 ? 2 : 6));
                c.intensity.push_back(static_cast<uint16_t>(i));
                c.rgb.insert(c.rgb.end(), {1, 2, 3});
                c.gps_time.push_back(i * 1.0 + j);
            }
        }
    // A recognisable path lets the tests see whether a result took it over from its source.
    c.source_path = "grid.las";
    c.source_type = 1;
    return c;
}

// The corners run counter-clockwise as listed only if x0 < x1 and y0 < y1; the reversal makes them
// clockwise. The ring is left open, without repeating its first vertex.
Ring square(double x0, double y0, double x1, double y1, bool ccw) {
    Ring r = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    if (!ccw) std::reverse(r.begin(), r.end());
    return r;
}

}  // namespace

TEST(Records, BoundsCountsAndTexts) {
    PointCloud c;
    // A marker value: computing the bounds of an empty cloud must leave the old numbers alone and
    // only report them as not valid.
    c.min_x = 5;
    pc_compute_bounds(c);
    EXPECT_FALSE(c.bounds_valid);
    EXPECT_EQ(c.min_x, 5);
    c.xyz = {1, 2, 3};
    pc_compute_bounds(c);
    EXPECT_TRUE(c.bounds_valid);
    EXPECT_EQ(c.min_x, c.max_x);
    c.source_path = "keep";
    pc_clear(c);
    EXPECT_EQ(c.source_path, "keep");
    // Zero capacity means the memory was given back; a plain vector clear() would empty the array
    // but keep its allocation.
    EXPECT_EQ(c.xyz.capacity(), 0u);
    // The unit is chosen from the count before rounding: 99999999 is still below the next unit, so
    // 9999.9999 prints as 10000.0 with the smaller one instead of moving up.
    const std::pair<int64_t, const char*> counts[] = {
        {9999, "9999"}, {10000, "1.0 万"}, {99999999, "10000.0 万"}, {100000000, "1.00 亿"}, {150000000, "1.50 亿"}};
    for (auto& [n, t] : counts) EXPECT_EQ(format_point_count(n), t);
    EXPECT_EQ(format_byte_size(1023), "1023 B");
    EXPECT_EQ(format_byte_size(1024), "1.0 KB");
    EXPECT_EQ(format_byte_size(1048576), "1.0 MB");
    EXPECT_EQ(format_byte_size(1073741824), "1.00 GB");
    // The dot belongs to a folder name, so there is no extension; the backslash has to count as a
    // separator for this to hold.
    EXPECT_EQ(file_extension_lower("C:\\las.old\\cloud"), "");
    EXPECT_EQ(file_extension_lower("a/B.LAZ"), ".laz");
    // Each of these characters takes three bytes in UTF-8. A limit of 4 would split the second
    // one, so the cut falls back to 3 bytes.
    EXPECT_EQ(utf8_truncate("点云", 4), "点");
    // With this projection the clip w of the point is not positive: 0 if the array is read by
    // columns, -1 if by rows. Such a point has no place in the window, and the outputs must keep
    // their 7s.
    double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, p[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -1, 0};
    double wx = 7, wy = 7, d = 7;
    EXPECT_FALSE(pc_project_to_window(0, 0, 1, m, p, 100, 100, wx, wy, d));
    EXPECT_EQ(wx, 7);
}

TEST(Classes, TableMasksAndSummary) {
    EXPECT_STREQ(pc_class_name(-5), "未分类");
    EXPECT_STREQ(pc_class_name(200), "其他/用户");
    EXPECT_STREQ(pc_class_name(25), "预留25");
    uint8_t r, g, b;
    pc_class_color(30, r, g, b);
    EXPECT_EQ(r, 238);
    pc_class_color_set(2, 1, 2, 3);
    pc_class_color(2, r, g, b);
    EXPECT_EQ(g, 2);
    // The colour table is shared by the whole process, so without this reset the changed colour of
    // class 2 would reach later tests.
    pc_class_colors_reset();
    pc_class_color(2, r, g, b);
    EXPECT_EQ(r, 160);
    // A 32-bit mask has no bit 40, so class 40 falls on bit 31. The class extraction test below
    // relies on the same rule.
    EXPECT_EQ(class_mask_toggle(0, 40), 1u << 31);
    EXPECT_EQ(class_mask_test(class_mask_without_noise(), 7), 0);
    EXPECT_EQ(class_mask_test(class_mask_without_noise(), 18), 0);
    EXPECT_EQ(class_mask_test(class_mask_without_noise(), 2), 1);
    elevation_ramp_color(0, 0, 10, r, g, b);
    EXPECT_EQ(b, 255);
    elevation_ramp_color(5, 0, 10, r, g, b);
    EXPECT_EQ(g, 200);
    elevation_ramp_color(10, 0, 10, r, g, b);
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, 0);

    PointCloud c;
    // Group k gets k + 1 points, so the eight groups hold 1 + 2 + ... + 8 = 36 points. The
    // largest, with 8, is recoded to 40 and makes 8 / 36 = 22.2%. The five largest are 40, 6, 5, 4
    // and 3; class 2 has only three points and drops out of the list.
    for (int k = 0; k < 8; ++k)
        for (int i = 0; i <= k; ++i) {
            c.xyz.insert(c.xyz.end(), {0, 0, 0});
            c.classification.push_back(static_cast<uint8_t>(k == 7 ? 40 : k));
        }
    char buf[512];
    // With a size of only 63 the result is an empty string, not a sentence cut off in the middle.
    pc_class_summary_text(c, buf, 63);
    EXPECT_STREQ(buf, "");
    pc_class_summary_text(c, buf, sizeof buf);
    std::string s = buf;
    EXPECT_EQ(s.find("该点云类别分布（8 类 / 36 点）："), 0u) << s;
    EXPECT_NE(s.find("预留40 8点(22.2%)"), std::string::npos) << s;  // a class of its own
    EXPECT_EQ(s.find("地面"), std::string::npos) << s;  // only the five largest
    PointCloud none;
    none.xyz = {1, 1, 1};
    pc_class_summary_text(none, buf, sizeof buf);
    EXPECT_STREQ(buf, "该点云没有分类字段");
}

TEST(Filters, ElevationClassAndPolygons) {
    PointCloud c = grid_cloud(11, 1.0, true);
    PointCloud d;
    EXPECT_EQ(pc_clip_by_elevation(c, 1.0, 1.0, d), c.size());  // zmin == zmax copies
    EXPECT_EQ(d.source_path, "grid.las");
    // Both limits belong to the window: on this grid the heights from 0.5 to 1.0 are those with i
    // + j from 5 to 10.
    int64_t k = pc_clip_by_elevation(c, 0.5, 1.0, d);
    for (int64_t i = 0; i < k; ++i) EXPECT_TRUE(d.xyz[3 * i + 2] >= 0.5 && d.xyz[3 * i + 2] <= 1.0);
    // The attribute arrays must shrink together with the coordinates: three colour bytes and one
    // time for each kept point.
    EXPECT_EQ(d.rgb.size(), 3u * k);
    EXPECT_EQ(d.gps_time.size(), static_cast<size_t>(k));

    c.classification[0] = 40;
    EXPECT_EQ(pc_extract_classes(c, 1u << 31, d), 1);
    PointCloud noclass = grid_cloud(3, 1, false);
    // Without a class field a partial mask matches nothing. The destination still holds a point
    // from the call before, so size 0 shows that it was emptied, while the source path is carried
    // over even then. The full mask below selects every class and so keeps all 9 points.
    EXPECT_EQ(pc_extract_classes(noclass, 1u << 2, d), 0);
    EXPECT_EQ(d.size(), 0);
    EXPECT_EQ(d.source_path, "grid.las");
    EXPECT_EQ(pc_extract_classes(noclass, 0xFFFFFFFFu, d), 9);

    // outer 0..10 with a hole 4..6, both windings of the outer ring
    for (bool ccw : {true, false}) {
        SCOPED_TRACE(ccw);
        // The hole is listed before its outer ring, so its role cannot be taken from the order of
        // the rings; it is wound opposite to the outer ring in both passes.
        std::vector<Ring> rings = {square(4, 4, 6, 6, !ccw), square(0, 0, 10, 10, ccw)};
        int64_t n = pc_clip_by_polygons(c, rings, d);
        // 121 points on the integer grid, minus the 9 in the closed hole 4..6
        EXPECT_EQ(n, 121 - 9);
        for (int64_t i = 0; i < n; ++i) {
            double x = d.xyz[3 * i], y = d.xyz[3 * i + 1];
            EXPECT_FALSE(x >= 4 && x <= 6 && y >= 4 && y <= 6);
        }
    }
    // two separate outer rings: a point is kept once
    std::vector<Ring> two = {square(0, 0, 2, 2, true), square(0, 0, 2, 2, true)};
    EXPECT_EQ(pc_clip_by_polygons(c, two, d), 9);
    // a closing vertex repeated gives the same answer
    Ring closed = square(0, 0, 3, 3, true);
    // The repeated vertex adds an edge of zero length, which must neither count as a crossing nor
    // upset the winding.
    closed.push_back(closed.front());
    std::vector<Ring> cl = {closed}, op = {square(0, 0, 3, 3, true)};
    EXPECT_EQ(pc_clip_by_polygons(c, cl, d), pc_clip_by_polygons(c, op, d));
}

// A Shapefile's clockwise outer ring with a 10 cm counter-clockwise hole at
// zone-prefixed eastings: the hole's points go. Measured on raw coordinates
// the hole had no area, took the outer ring's winding and kept them.
TEST(Filters, ASmallHoleAtZonePrefixedEastingsTakesItsPoints) {
    // The product of these two coordinates is about 1.3e14, where neighbouring doubles are 1/64,
    // about 0.016, apart. The hole covers only 0.1 x 0.1 = 0.01, so an area summed from raw
    // products is lost in rounding; it has to be taken relative to a nearby point.
    const double e = 38512345.678, n = 3412345.678;
    PointCloud c;
    // The points sit half a step off the ring edges, so rounding cannot move one across. Offsets
    // run from -0.045 to 0.145, all inside the outer ring; i and j from 5 to 14 (0.005 to 0.095)
    // fall in the hole, which makes 10 x 10 = 100.
    for (int i = 0; i < 20; ++i)
        for (int j = 0; j < 20; ++j) c.xyz.insert(c.xyz.end(), {e - 0.045 + 0.01 * i, n - 0.045 + 0.01 * j, 0});
    const std::vector<Ring> rings = {square(e - 0.05, n - 0.05, e + 0.15, n + 0.15, false),
                                     square(e, n, e + 0.1, n + 0.1, true)};
    PointCloud d;
    EXPECT_EQ(pc_clip_by_polygons(c, rings, d), 400 - 100);
    for (int64_t i = 0; i < d.size(); ++i) {
        const double x = d.xyz[3 * i] - e, y = d.xyz[3 * i + 1] - n;
        EXPECT_FALSE(x > 0 && x < 0.1 && y > 0 && y < 0.1) << x << " " << y;
    }
}

TEST(Filters, BandedRingTestMatchesTheFullEdgeWalk) {
    // A star-shaped 100-vertex ring against random points: every answer
    // must be that of walking all edges.
    Ring star;
    // The radius alternates between 100 and 40, giving 50 spikes, so a horizontal line can cross
    // many edges and a wrongly skipped one flips the answer.
    for (int i = 0; i < 100; ++i) {
        double a = i * 2 * M_PI / 100, r = i % 2 ? 40 : 100;
        star.push_back({500 + r * std::cos(a), 500 + r * std::sin(a)});
    }
    // The reference: a point on an edge, within the tolerance, is inside at once; otherwise each
    // edge crossed to the right of the point flips the state.
    auto full = [&](double x, double y) {
        bool in = false;
        const size_t m = star.size();
        for (size_t j = 0; j < m; ++j) {
            const Point2d& a = star[j];
            const Point2d& b = star[(j + m - 1) % m];
            double cross = (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
            if (cross > -1e-9 && cross < 1e-9 && x >= std::min(a.x, b.x) - 1e-9 && x <= std::max(a.x, b.x) + 1e-9 &&
                y >= std::min(a.y, b.y) - 1e-9 && y <= std::max(a.y, b.y) + 1e-9)
                return true;
            // Comparing both ends with the same strict test counts a vertex shared by two edges
            // correctly and passes over horizontal edges, so the division by b.y - a.y cannot be
            // by zero.
            if ((y < a.y) != (y < b.y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) in = !in;
        }
        return in;
    };
    PointCloud c;
    std::mt19937 rng(7);
    // The star reaches from 400 to 600, so this range also yields points above, below and beside
    // it.
    std::uniform_real_distribution<double> u(380, 620);
    for (int i = 0; i < 20000; ++i) c.xyz.insert(c.xyz.end(), {u(rng), u(rng), 0});
    for (const auto& p : star) c.xyz.insert(c.xyz.end(), {p.x, p.y, 0});  // vertices are on edges
    int64_t expect = 0;
    for (int64_t i = 0; i < c.size(); ++i) expect += full(c.xyz[3 * i], c.xyz[3 * i + 1]);
    PointCloud d;
    EXPECT_EQ(pc_clip_by_polygons(c, {star}, d), expect);
}

TEST(Voxel, KeysSetsAndSolver) {
    EXPECT_NE(voxel_key(0, 0, 0), 0u);
    VoxelKeySet s;
    voxel_set_reserve(s, 3000);
    EXPECT_EQ(s.slots.size(), 4096u);
    EXPECT_TRUE(voxel_set_insert(s, 1, 2, 3));
    EXPECT_FALSE(voxel_set_insert(s, 1, 2, 3));
    // These keys differ from one another and from (1, 2, 3), which makes 10001. That is more than
    // the 4096 slots reserved, so the set has to grow and keep its earlier keys.
    for (int i = 0; i < 10000; ++i) voxel_set_insert(s, i, -i, 7);
    EXPECT_EQ(s.count, 10001);
    // At most nine tenths of the slots may be in use: 10001 keys need at least 11113 slots.
    EXPECT_GE(s.slots.size() * 9, s.count * 10u);

    // floor, not truncation: x just below the origin is in voxel -1
    PointCloud c;
    c.xyz = {-0.1, 0, 0, 0.1, 0, 0};
    EXPECT_EQ(pc_count_voxels(c, 0, 0, 0, 1.0), 2);

    // Fifty copies of one point give a box without any extent. The solver must still return an
    // edge above 0, because an edge of 0 stands for no thinning, as the grid cloud below shows.
    PointCloud same;
    for (int i = 0; i < 50; ++i) same.xyz.insert(same.xyz.end(), {3, 3, 3});
    pc_compute_bounds(same);
    double edge = -1;
    ASSERT_TRUE(pc_solve_voxel_size(same, 3, 3, 3, 1, edge));
    EXPECT_GT(edge, 0);
    PointCloud t;
    EXPECT_EQ(pc_voxel_thin(same, 3, 3, 3, edge, t), 1);

    PointCloud g = grid_cloud(100, 0.5, true);
    pc_compute_bounds(g);
    // The target exceeds the 10000 points of the cloud, so nothing has to go: the edge comes back
    // as 0, and thinning with 0 copies the cloud along with its attributes.
    ASSERT_TRUE(pc_solve_voxel_size(g, g.min_x, g.min_y, g.min_z, 20000, edge));
    EXPECT_EQ(edge, 0);
    EXPECT_EQ(pc_voxel_thin(g, g.min_x, g.min_y, g.min_z, 0, t), g.size());
    EXPECT_EQ(t.rgb, g.rgb);
    EXPECT_EQ(t.gps_time, g.gps_time);
    ASSERT_TRUE(pc_solve_voxel_size(g, g.min_x, g.min_y, g.min_z, 1000, edge));
    int64_t kept = pc_voxel_thin(g, g.min_x, g.min_y, g.min_z, edge, t);
    // The target is an upper limit. The voxel count changes in jumps as the edge grows, so the
    // result may stay below it, but here not by half.
    EXPECT_LE(kept, 1000);
    EXPECT_GT(kept, 500);
    EXPECT_EQ(kept, pc_count_voxels(g, g.min_x, g.min_y, g.min_z, edge));
    EXPECT_FALSE(pc_solve_voxel_size(g, 0, 0, 0, 0, edge));
}

TEST(Voxel, ThreadedCountEqualsSingleAndSurvivesFaultingWorkers) {
    PointCloud c;
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(0, 1000);
    const int n = 2100000;
    c.xyz.resize(3 * n);
    for (auto& v : c.xyz) v = u(rng);
    set_pc_processor_count_for_tests(1);
    // An edge of 20 cuts the 1000-unit cube into 50 x 50 x 50 = 125000 cells for 2.1 million
    // points, so nearly all are occupied.
    const int64_t single = pc_count_voxels(c, 0, 0, 0, 20);
    ASSERT_GT(single, 100000);
    const int64_t capped = pc_count_voxels_capped(c, 0, 0, 0, 20, 1000);
    set_pc_processor_count_for_tests(8);
    EXPECT_EQ(pc_count_voxels(c, 0, 0, 0, 20), single);
    // Above its cap the capped count promises only some number greater than the cap, which may
    // differ between runs; hence no test for equality. A cap equal to the true count must still
    // return it exactly.
    EXPECT_GT(capped, 1000);
    EXPECT_GT(pc_count_voxels_capped(c, 0, 0, 0, 20, 1000), 1000);
    EXPECT_EQ(pc_count_voxels_capped(c, 0, 0, 0, 20, single), single);
    // The threaded thinning keeps exactly the points of the file-order walk.
    for (size_t i = 0; i < c.xyz.size(); i += 3) c.xyz[i + 2] = std::floor(c.xyz[i + 2] / 100);
    PointCloud one, many;
    set_pc_processor_count_for_tests(1);
    const int64_t k1 = pc_voxel_thin(c, 0, 0, 0, 3.7, one);
    set_pc_processor_count_for_tests(8);
    EXPECT_EQ(pc_voxel_thin(c, 0, 0, 0, 3.7, many), k1);
    EXPECT_EQ(one.xyz, many.xyz);
    set_pc_processor_count_for_tests(1);
    // The heights have changed since the first count, so a new single-threaded value is needed for
    // the comparison below.
    const int64_t flat = pc_count_voxels(c, 0, 0, 0, 20);
    set_pc_processor_count_for_tests(8);
    testing::internal::CaptureStderr();
    // With the fault switched on the workers fail, yet both calls must return the right result and
    // leave a line on stderr. The capture starts before the switch so that this line is caught.
    set_voxel_worker_fault_for_tests(true);
    PointCloud fallback;
    EXPECT_EQ(pc_voxel_thin(c, 0, 0, 0, 3.7, fallback), k1);
    EXPECT_EQ(pc_count_voxels(c, 0, 0, 0, 20), flat);
    set_voxel_worker_fault_for_tests(false);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[SEH] worker"), std::string::npos);
    set_pc_processor_count_for_tests(0);
}

TEST(Merge, AttributesOnlyWhenBothHaveThem) {
    PointCloud a = grid_cloud(3, 1, true), b = grid_cloud(2, 1, false), d;
    // The flags start as true, so finding them false shows that the merge wrote them.
    bool hc = true, hi = true, hk = true;
    ASSERT_TRUE(pc_merge(a, b, d, &hc, &hi, &hk));
    EXPECT_EQ(d.size(), 13);
    EXPECT_TRUE(d.rgb.empty());
    EXPECT_FALSE(hc || hi || hk);
    PointCloud empty;
    // An empty cloud counts as one without attributes, so the colours of the other are dropped
    // too. Null is accepted for flags the caller does not want.
    ASSERT_TRUE(pc_merge(empty, a, d, &hc, nullptr, nullptr));
    EXPECT_FALSE(hc);
    EXPECT_TRUE(d.rgb.empty());
    EXPECT_FALSE(pc_merge(empty, empty, d, nullptr, nullptr, nullptr));
}

TEST(Stats, ReportLayouts) {
    PointCloud c = grid_cloud(3, 1, true);
    c.classification[0] = 45;
    c.header.version_minor = 2;
    c.header.point_format = 3;
    c.header.record_length = 34;
    c.header.wkt = "PROJCS[]";
    std::string text = pc_stats_report(c, 0);
    EXPECT_EQ(text.find("点云统计报表\r\n"), 0u);
    EXPECT_NE(text.find("LAS 版本    : 1.2  点格式 3  记录长度 34 B\r\n"), std::string::npos);
    EXPECT_NE(text.find("投影定义    : 头部含 WKT VLR\r\n"), std::string::npos);
    EXPECT_NE(text.find("  45 预留45              1 点    11.11%\r\n"), std::string::npos) << text;
    // The report works out its ranges without storing them in the cloud: the CSV below shows X
    // from 0 to 2 although no bounds were ever computed.
    EXPECT_FALSE(c.bounds_valid);
    std::string csv = pc_stats_report(c, 1);
    EXPECT_EQ(csv.find("项目,值\r\n点数,9\r\n范围X,0.0000,2.0000\r\n"), 0u) << csv;
    EXPECT_EQ(csv.find("LAS 版本"), std::string::npos);
    EXPECT_NE(csv.find("\r\n\r\n类别编码,类别名称,点数,占比%\r\n"), std::string::npos);
    PointCloud line;
    // Both points share x = 1, so the box has no area; the density must print as 0 instead of the
    // result of a division by zero.
    line.xyz = {1, 0, 0, 1, 5, 0};
    std::string t2 = pc_stats_report(line, 0);
    EXPECT_NE(t2.find("平均密度    : 0.0000 点/m2"), std::string::npos);
    EXPECT_TRUE(t2.ends_with("类别分布：\r\n  （无分类字段）\r\n"));
    std::string c2 = pc_stats_report(line, 1);
    EXPECT_TRUE(c2.ends_with("类别编码,类别名称,点数,占比%\r\n"));
}

TEST(Voxel, CountMatchesNaiveDistinctVoxelsOnCellBoundaries) {
    // Coordinates that are exact multiples of awkward edges: the product with
    // the reciprocal and the quotient round differently there.
    PointCloud c;
    for (int i = -300; i < 300; ++i)
        c.xyz.insert(c.xyz.end(), {i * 0.1, i * 0.3, -i * 0.7});
    for (int i = 0; i < 5000; ++i)
        c.xyz.insert(c.xyz.end(), {std::sin(i) * 1e5, std::cos(i * 1.7) * 3e4, i * 1e-3});
    // cells numbered beyond 2^50 at the finest edge
    for (int i = 0; i < 7; ++i) c.xyz.insert(c.xyz.end(), {3e12 + i, -4e12 * i, 1e11 - i * 0.25});
    for (double edge : {0.1, 0.3, 0.7, 1.0 / 3.0, 1e-3, 12.5}) {
        std::set<std::array<int64_t, 3>> naive;
        for (int64_t i = 0; i < c.size(); ++i) {
            // The definition of a voxel, written out: the floor of the true quotient, measured
            // from the origin (0.05, -0.2, 1.0) that the calls below receive. The + 0.2 is the
            // subtraction of -0.2.
            naive.insert({static_cast<int64_t>(std::floor((c.xyz[3 * i] - 0.05) / edge)),
                          static_cast<int64_t>(std::floor((c.xyz[3 * i + 1] + 0.2) / edge)),
                          static_cast<int64_t>(std::floor((c.xyz[3 * i + 2] - 1.0) / edge))});
        }
        EXPECT_EQ(pc_count_voxels(c, 0.05, -0.2, 1.0, edge), static_cast<int64_t>(naive.size())) << edge;
        PointCloud t;
        EXPECT_EQ(pc_voxel_thin(c, 0.05, -0.2, 1.0, edge, t), static_cast<int64_t>(naive.size())) << edge;
    }
}

TEST(Filters, ThreadedFiltersKeepThePointsAndOrderOfTheSerialWalk) {
    PointCloud c;
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(0, 100);
    // The count leaves a remainder of 1 when divided by 8, so the points cannot be shared out
    // evenly among eight threads.
    const int n = 2100001;
    c.xyz.resize(3 * n);
    for (auto& v : c.xyz) v = u(rng);
    c.classification.resize(n);
    c.rgb.resize(3 * n);
    for (int i = 0; i < n; ++i) {
        c.classification[i] = static_cast<uint8_t>(i % 7);
        // The low byte of the index goes into the red channel as a tag, which shows up a colour
        // that did not travel with its point.
        c.rgb[3 * i] = static_cast<uint8_t>(i);
    }
    // The second ring is clockwise and lies inside the first, which makes it a hole.
    const std::vector<Ring> rings = {square(10, 10, 90, 90, true), square(40, 40, 60, 60, false)};
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        PointCloud one, many;
        auto run = [&](PointCloud& d) {
            if (variant == 0) return pc_clip_by_polygons(c, rings, d);
            if (variant == 1) return pc_clip_by_elevation(c, 20, 30, d);
            return pc_extract_classes(c, 1u << 3, d);
        };
        set_pc_processor_count_for_tests(1);
        const int64_t k1 = run(one);
        set_pc_processor_count_for_tests(8);
        EXPECT_EQ(run(many), k1);
        set_pc_processor_count_for_tests(0);
        EXPECT_EQ(one.xyz, many.xyz);
        EXPECT_EQ(one.rgb, many.rgb);
        EXPECT_EQ(one.classification, many.classification);
        EXPECT_EQ(one.min_x, many.min_x);
    }
}

TEST(Merge, InPlaceMergeEqualsMergeIntoANewCloud) {
    PointCloud a = grid_cloud(4, 1, true), b = grid_cloud(3, 2, true), d;
    // Only the colours go; b keeps its intensity, classes and times. The result must therefore
    // drop one attribute and retain the others.
    b.rgb.clear();
    ASSERT_TRUE(pc_merge(a, b, d, nullptr, nullptr, nullptr));
    PointCloud r = a;
    ASSERT_TRUE(pc_merge_into(r, b));
    EXPECT_EQ(r.xyz, d.xyz);
    EXPECT_EQ(r.rgb, d.rgb);
    EXPECT_EQ(r.intensity, d.intensity);
    EXPECT_EQ(r.gps_time, d.gps_time);
    // Both inputs carry the path grid.las, yet the merged cloud belongs to no single file and has
    // none.
    EXPECT_EQ(r.source_path, "");
    EXPECT_EQ(r.max_x, d.max_x);
    PointCloud e1, e2;
    EXPECT_FALSE(pc_merge_into(e1, e2));
}

// The solver's counts near its answer walk only the points whose voxel is
// not fixed over the interval; its edge must be the one of the plain
// bisection with a full count at every step.
TEST(Voxel, SolverEdgeIsThatOfFullCountsAtEveryStep) {
    // Doubles the estimate until the count fits the target, then halves the interval 24 times. The
    // count at hi never exceeds the target, so hi is the answer. The edges are compared for exact
    // equality below, so another starting value or number of steps here would change the edge
    // expected.
    auto reference = [](const PointCloud& c, double ox, double oy, double oz, int64_t target) {
        double s = pc_estimate_voxel_size(c, ox, oy, oz, target);
        if (!(s > 0)) s = 1;
        auto above = [&](double e) { return pc_count_voxels(c, ox, oy, oz, e) > target; };
        for (int i = 0; i < 200 && above(s); ++i) s *= 2;
        double lo = 0, hi = s;
        for (int i = 0; i < 24; ++i) {
            const double mid = (lo + hi) / 2;
            (above(mid) ? lo : hi) = mid;
        }
        return hi;
    };
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0, 1);
    PointCloud random, lattice, scan;
    for (int i = 0; i < 60000; ++i) random.xyz.insert(random.xyz.end(), {u(rng) * 800, u(rng) * 500, u(rng) * 30});
    // points on multiples of a tenth: many of them sit exactly on cell edges
    for (int i = 0; i < 250; ++i)
        for (int j = 0; j < 200; ++j) lattice.xyz.insert(lattice.xyz.end(), {i * 0.1, j * 0.1, (i + j) % 7 * 0.1});
    // scan lines: dense along x, sparse across
    for (int row = 0; row < 120; ++row)
        for (int k = 0; k < 500; ++k)
            scan.xyz.insert(scan.xyz.end(), {500000 + k * 0.05 + row * 0.001, 3000000 + row * 0.4, 100 + std::sin(k * 0.1)});
    for (PointCloud* c : {&random, &lattice, &scan}) {
        pc_compute_bounds(*c);
        for (int64_t target : {c->size() / 3, c->size() / 17, int64_t{500}}) {
            double edge = -1;
            ASSERT_TRUE(pc_solve_voxel_size(*c, c->min_x, c->min_y, c->min_z, target, edge));
            EXPECT_EQ(edge, reference(*c, c->min_x, c->min_y, c->min_z, target)) << target;
            EXPECT_LE(pc_count_voxels(*c, c->min_x, c->min_y, c->min_z, edge), target);
        }
    }
}

// The threaded solve and thinning, in one round or in many (where chunks
// that did not fit wait for the next round), give the edge and the kept
// points of the single-threaded walk.
TEST(Voxel, ThreadedSolveAndThinEqualTheSingleWalkInAnyNumberOfRounds) {
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> u(0, 1);
    PointCloud scan, random;
    // scan lines with jitter, and a lattice of tenths: many points on cell edges
    for (int row = 0; row < 1000; ++row)
        for (int k = 0; k < 2100; ++k)
            scan.xyz.insert(scan.xyz.end(), {500000 + k * 0.25 + u(rng) * 0.01, 3000000 + row * 0.3,
                                             40 + std::sin(k * 0.01) * 5 + (row % 3) * 0.1});
    random.xyz.resize(3 * 2100000);
    for (size_t i = 0; i < random.xyz.size(); ++i) random.xyz[i] = std::floor(u(rng) * 4000) * 0.1;
    for (PointCloud* c : {&scan, &random}) {
        pc_compute_bounds(*c);
        const int64_t target = c->size() / 5;
        set_pc_processor_count_for_tests(1);
        double edge1 = 0;
        ASSERT_TRUE(pc_solve_voxel_size(*c, c->min_x, c->min_y, c->min_z, target, edge1));
        PointCloud one;
        const int64_t k1 = pc_voxel_thin(*c, c->min_x, c->min_y, c->min_z, edge1, one);
        // 0 leaves the round size at its default; 1 makes it so small that the work takes many
        // rounds.
        for (size_t round_keys : {size_t{0}, size_t{1}}) {
            SCOPED_TRACE(round_keys);
            set_pc_processor_count_for_tests(8);
            set_voxel_round_keys_for_tests(round_keys);
            double edge = 0;
            ASSERT_TRUE(pc_solve_voxel_size(*c, c->min_x, c->min_y, c->min_z, target, edge));
            EXPECT_EQ(edge, edge1);
            PointCloud many;
            EXPECT_EQ(pc_voxel_thin(*c, c->min_x, c->min_y, c->min_z, edge1, many), k1);
            EXPECT_TRUE(many.xyz == one.xyz);
            EXPECT_EQ(pc_count_voxels_capped(*c, c->min_x, c->min_y, c->min_z, edge1, k1), k1);
            EXPECT_GT(pc_count_voxels_capped(*c, c->min_x, c->min_y, c->min_z, edge1, k1 - 1), k1 - 1);
        }
        set_voxel_round_keys_for_tests(0);
        set_pc_processor_count_for_tests(0);
    }
}

// A count or a thinning whose sets would take more than their share of the
// memory walks the cloud once for every range of parts that fits: the same
// count, the same kept points.
TEST(Voxel, CountsInRangesOfPartsEqualOneWalk) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(0, 1);
    PointCloud c;
    c.xyz.resize(3 * 2100000);
    for (size_t i = 0; i < c.xyz.size(); ++i) c.xyz[i] = u(rng) * (i % 3 == 2 ? 50 : 1000);
    pc_compute_bounds(c);
    // in one walk (the threaded walk equals the single one, as proved above)
    set_pc_processor_count_for_tests(8);
    const int64_t all = pc_count_voxels(c, 0, 0, 0, 0.5), some = pc_count_voxels(c, 0, 0, 0, 4);
    double edge1 = 0;
    // The target is the count at an edge of 4 from this same origin, so it is known to be
    // reachable.
    ASSERT_TRUE(pc_solve_voxel_size(c, 0, 0, 0, some, edge1));
    PointCloud one;
    const int64_t k1 = pc_voxel_thin(c, 0, 0, 0, edge1, one);
    // in several ranges
    set_voxel_set_budget_for_tests(size_t{4} << 20);
    EXPECT_EQ(pc_count_voxels(c, 0, 0, 0, 0.5), all);
    EXPECT_EQ(pc_count_voxels(c, 0, 0, 0, 4), some);
    EXPECT_GT(pc_count_voxels_capped(c, 0, 0, 0, 4, some - 1), some - 1);
    double edge = 0;
    ASSERT_TRUE(pc_solve_voxel_size(c, 0, 0, 0, some, edge));
    EXPECT_EQ(edge, edge1);
    PointCloud many;
    EXPECT_EQ(pc_voxel_thin(c, 0, 0, 0, edge1, many), k1);
    EXPECT_TRUE(many.xyz == one.xyz);
    set_voxel_set_budget_for_tests(0);
    set_pc_processor_count_for_tests(0);
}

// The solve and the thinning in one give the edge and the kept points of
// the two one after the other, on one thread and on many, with the last
// steps on an array of the box and on the sets.
TEST(Voxel, ThinToTargetEqualsTheSolveThenTheThinning) {
    std::mt19937 rng(13);
    std::uniform_real_distribution<double> u(0, 1);
    PointCloud random, lattice, scan;
    random.xyz.resize(3 * 2100000);
    for (size_t i = 0; i < random.xyz.size(); ++i) random.xyz[i] = u(rng) * (i % 3 == 2 ? 40 : 900);
    for (int i = 0; i < 300; ++i)
        for (int j = 0; j < 250; ++j) lattice.xyz.insert(lattice.xyz.end(), {i * 0.1, j * 0.1, (i + j) % 7 * 0.1});
    for (int row = 0; row < 200; ++row)
        for (int k = 0; k < 600; ++k)
            scan.xyz.insert(scan.xyz.end(), {500000 + k * 0.05 + row * 0.001, 3000000 + row * 0.4, 100 + std::sin(k * 0.1)});
    for (int cpus : {1, 8})
    for (int sets_only : {0, 1}) {
        set_pc_processor_count_for_tests(cpus);
        set_voxel_bitmap_for_tests(sets_only);
        for (PointCloud* c : {&random, &lattice, &scan}) {
            // The last digit of the trace is the mode and the rest the size: 21000001 is the
            // random cloud of 2100000 points with sets only.
            SCOPED_TRACE(c->size() * 10 + sets_only);
            pc_compute_bounds(*c);
            for (int64_t target : {c->size() / 4, c->size() / 40}) {
                // The two edges start with different values, so they cannot compare equal merely
                // because neither was written.
                double edge1 = 0, edge2 = -1;
                ASSERT_TRUE(pc_solve_voxel_size(*c, c->min_x, c->min_y, c->min_z, target, edge1));
                PointCloud one, both;
                const int64_t k1 = pc_voxel_thin(*c, c->min_x, c->min_y, c->min_z, edge1, one);
                EXPECT_EQ(pc_thin_to_target(*c, c->min_x, c->min_y, c->min_z, target, edge2, both), k1);
                EXPECT_EQ(edge2, edge1);
                EXPECT_TRUE(both.xyz == one.xyz);
            }
        }
    }
    set_voxel_bitmap_for_tests(0);
    set_pc_processor_count_for_tests(0);
    PointCloud d;
    double edge = 0;
    // A target of 0 is refused with -1, which sets it apart from a count of kept points.
    EXPECT_EQ(pc_thin_to_target(scan, 0, 0, 0, 0, edge, d), -1);
}

// Counting on a bitmap of the box (one a worker, or one for all) gives the
// count of the sets, capped or not, on one thread and on many; bounds that
// do not hold the cloud fall back to the sets.
TEST(Voxel, BitmapCountsEqualTheSets) {
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> u(0, 1);
    PointCloud random, scan;
    random.xyz.resize(3 * 2100000);
    for (size_t i = 0; i < random.xyz.size(); ++i) random.xyz[i] = u(rng) * (i % 3 == 2 ? 30 : 500);
    for (int row = 0; row < 1000; ++row)
        for (int k = 0; k < 2100; ++k)
            scan.xyz.insert(scan.xyz.end(), {500000 + k * 0.25 + u(rng) * 0.01, 3000000 + row * 0.3, 40 + (row % 3) * 0.1});
    for (PointCloud* c : {&random, &scan}) {
        pc_compute_bounds(*c);
        // For the random cloud the finer edge makes a box of 715 x 715 x 43, about 22 million
        // cells, mostly empty; the coarser one makes 200 x 200 x 12 = 480000, mostly occupied.
        for (double e : {0.7, 2.5}) {
            SCOPED_TRACE(e);
            // Mode 1 keeps the count on the sets, which gives the reference for the bitmap modes 2
            // and 3.
            set_voxel_bitmap_for_tests(1);
            set_pc_processor_count_for_tests(8);
            const int64_t sets = pc_count_voxels(*c, c->min_x, c->min_y, c->min_z, e);
            for (int cpus : {1, 8})
                for (int mode : {2, 3}) {
                    SCOPED_TRACE(cpus * 10 + mode);
                    set_pc_processor_count_for_tests(cpus);
                    set_voxel_bitmap_for_tests(mode);
                    EXPECT_EQ(pc_count_voxels(*c, c->min_x, c->min_y, c->min_z, e), sets);
                    EXPECT_GT(pc_count_voxels_capped(*c, c->min_x, c->min_y, c->min_z, e, sets - 1), sets - 1);
                    EXPECT_EQ(pc_count_voxels_capped(*c, c->min_x, c->min_y, c->min_z, e, sets), sets);
                }
        }
    }
    // cached bounds that leave points out
    PointCloud stale = scan;
    // The scan is about 525 wide in x, so the shortened box holds only some 40 of its 2100
    // columns. A bitmap sized from it has no cell for the other points, so the count must notice
    // them and turn to the sets.
    stale.max_x = stale.min_x + 10;
    set_voxel_bitmap_for_tests(2);
    set_pc_processor_count_for_tests(8);
    const int64_t with_stale = pc_count_voxels(stale, scan.min_x, scan.min_y, scan.min_z, 2.5);
    set_voxel_bitmap_for_tests(1);
    EXPECT_EQ(with_stale, pc_count_voxels(scan, scan.min_x, scan.min_y, scan.min_z, 2.5));
    set_voxel_bitmap_for_tests(0);
    set_pc_processor_count_for_tests(0);
}
