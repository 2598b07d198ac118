/*
 * Builds synthetic point clouds in which the true class of each point is known, runs the terrain
 * classifiers on them and compares the result with that truth. A scene keeps truth and
 * cloud.classification as parallel arrays, so one index addresses the same point in both, and the
 * point added last is back(). Counts are compared exactly where the geometry is clear cut and by a
 * share elsewhere. Refusals are recognised by their message, and a later test chains several
 * classifiers, each relying on the classes left by the one before.
 */
#include "terrain/analysis.h"
#include "terrain/classify.h"
#include "tests/support/terrain_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace lq;
using lqtest::TerrainScene;

namespace {

// 60 x 60 m of level ground at 0.5 m with a 10 x 10 m box 5 m high on it.
TerrainScene box_on_plane() {
    TerrainScene s;
    lqtest::add_ground(s, 0, 0, 60, 60, 0.5, 100, 0, 0, 1);
    lqtest::add_box(s, 25, 25, 10, 10, 0.5, 105, 2);
    return s;
}

// The classification array must already be as long as truth, so call this after the classes have
// been filled; otherwise the index runs past the end. A result equal to count_truth means that
// every point of that truth got the class.
int64_t count_where(const TerrainScene& s, uint8_t truth, uint8_t cls) {
    int64_t n = 0;
    for (size_t i = 0; i < s.truth.size(); ++i) n += s.truth[i] == truth && s.cloud.classification[i] == cls;
    return n;
}

int64_t count_truth(const TerrainScene& s, uint8_t truth) {
    int64_t n = 0;
    for (uint8_t t : s.truth) n += t == truth;
    return n;
}

struct Thresholds {
    std::vector<int> pct;
    std::vector<double> t;
};
// Matches the callback the classifier takes, a plain function plus a void* handed back on each
// call. The pointer must be a Thresholds, as the cast checks nothing; both vectors grow together,
// so equal indices belong to one call.
void record(int p, void* u, double t) {
    static_cast<Thresholds*>(u)->pct.push_back(p);
    static_cast<Thresholds*>(u)->t.push_back(t);
}

}  // namespace

TEST(TerrainGroundGrid, BoxIsLeftAndGroundFoundWithoutClasses) {
    TerrainScene s = box_on_plane();
    uint64_t n = 0;
    std::string err;
    Thresholds th;
    ASSERT_TRUE(classify_ground_grid(s.cloud, 1, n, err, record, &th)) << err;
    EXPECT_EQ(count_where(s, lqtest::TRUTH_GROUND, 2), count_truth(s, lqtest::TRUTH_GROUND));
    EXPECT_EQ(count_where(s, lqtest::TRUTH_BUILDING, 1), count_truth(s, lqtest::TRUTH_BUILDING));
    EXPECT_EQ(static_cast<int64_t>(n), count_truth(s, lqtest::TRUTH_GROUND));
    // The callback comes six times, in steps of 15, while the threshold passed along grows from
    // 0.15 to 2.5. The roof, 5 m up, stays well above the last one.
    EXPECT_EQ(th.pct, (std::vector<int>{20, 35, 50, 65, 80, 95}));
    EXPECT_DOUBLE_EQ(th.t[0], 0.15);
    EXPECT_DOUBLE_EQ(th.t[5], 2.5);

    // Any preset outside 0..2 acts as 1.
    TerrainScene a = box_on_plane(), b = box_on_plane();
    ASSERT_TRUE(classify_ground_grid(a.cloud, 7, n, err, nullptr, nullptr));
    ASSERT_TRUE(classify_ground_grid(b.cloud, 1, n, err, nullptr, nullptr));
    EXPECT_EQ(lqtest::classes_of(a.cloud), lqtest::classes_of(b.cloud));
}

TEST(TerrainGroundGrid, NoisePointIsNeverTurnedIntoGround) {
    TerrainScene s = box_on_plane();
    lqtest::add_point(s, 10.2, 10.2, 90, lqtest::TRUTH_NOISE);  // 10 m below the ground
    lqtest::set_all_classes(s.cloud, 1);
    // Must follow set_all_classes, which overwrites the whole array.
    s.cloud.classification.back() = 7;
    uint64_t n = 0;
    std::string err;
    ASSERT_TRUE(classify_ground_grid(s.cloud, 1, n, err, nullptr, nullptr)) << err;
    EXPECT_EQ(s.cloud.classification.back(), 7);
    // Keeping class 7 is not enough: if the point at 90 served as the lowest of its cell, the
    // surface would drop there and true ground at 100 would be lost.
    EXPECT_EQ(count_where(s, lqtest::TRUTH_GROUND, 2), count_truth(s, lqtest::TRUTH_GROUND));
}

// Each case stops at a different check: no points, two points with the same x and so no width, and
// three points with an extent that are all noise, which leaves no height to use. A refusal must
// leave the classes as they were.
TEST(TerrainGroundGrid, Refusals) {
    struct Case {
        std::vector<double> xyz;
        int cls;  // -1: no classes
        const char* msg;
    } cases[] = {
        {{}, -1, "点云为空，无法分类"},
        {{1, 0, 0, 1, 5, 0}, -1, "点云水平范围为 0，无法分类"},
        {{0, 0, 0, 5, 5, 1, 3, 1, 2}, 7, "点云高程异常，无法分类"},
    };
    for (const Case& c : cases) {
        PointCloud pc;
        pc.xyz.assign(c.xyz.begin(), c.xyz.end());
        if (c.cls >= 0) lqtest::set_all_classes(pc, static_cast<uint8_t>(c.cls));
        auto before = lqtest::classes_of(pc);
        // Starts at 9 so that the 0 expected below proves the refusal resets it.
        uint64_t n = 9;
        std::string err;
        EXPECT_FALSE(classify_ground_grid(pc, 1, n, err, nullptr, nullptr));
        EXPECT_EQ(err, c.msg);
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(lqtest::classes_of(pc), before);
    }
}

// With zero parameters classes 1 and 2 take part and class 9 does not. A point that comes in as
// ground is judged afresh, so a wrong 2 goes back to 1, while a class outside the mask is left
// alone.
TEST(TerrainGroundPtd, ZeroParametersClassifyAPlaneAndKeepOthers) {
    TerrainScene s;
    lqtest::add_ground(s, 0, 0, 40, 40, 0.5, 10, 0.05, 0, 3);
    lqtest::add_point(s, 20.1, 20.1, 30, 1);   // class 2 far above: becomes 1
    lqtest::add_point(s, 20.3, 20.3, 11, 9);   // class outside the mask keeps it
    lqtest::set_all_classes(s.cloud, 0);       // 0 counts as 1
    s.cloud.classification[s.truth.size() - 2] = 2;
    s.cloud.classification.back() = 9;
    GroundFilterParams p;  // all zero
    uint64_t n = 0;
    std::string err;
    std::vector<int> pct;
    // A lambda without captures converts to the function pointer wanted here; the vector travels
    // through the void*.
    ASSERT_TRUE(classify_ground_ptd(s.cloud, p, n, err, [](int v, void* u) { static_cast<std::vector<int>*>(u)->push_back(v); },
                                    &pct))
        << err;
    EXPECT_EQ(s.cloud.classification[s.truth.size() - 2], 1);
    EXPECT_EQ(s.cloud.classification.back(), 9);
    EXPECT_GT(static_cast<double>(n), 0.95 * static_cast<double>(s.truth.size() - 2));
    ASSERT_FALSE(pct.empty());
    EXPECT_EQ(pct.back(), 100);
}

// The four points form two pairs about 3 m apart, and each pair falls into one seed cell. Two
// seeds cannot span a triangle, so the run is refused.
TEST(TerrainGroundPtd, TwoSeedCellsAreTooFew) {
    PointCloud pc;
    pc.xyz = {0, 0, 0, 0.1, 1, 0, 3, 0, 0, 3.2, 1, 0};
    uint64_t n = 0;
    std::string err;
    EXPECT_FALSE(classify_ground_ptd(pc, GroundFilterParams{}, n, err, nullptr, nullptr));
    EXPECT_EQ(err, "种子点不足（点云过稀或范围异常）");
}

// One run has to tell four kinds of point apart: level ground at 50, a roof 8 m above it, a point
// 0.3 m up that is neither and stays 1, and a noise point 20 m below that must not pull the
// surface down.
TEST(TerrainAtin, RoofBecomesBuildingGroundStaysAndNoiseIsKept) {
    TerrainScene s;
    lqtest::add_ground(s, 0, 0, 60, 60, 0.5, 50, 0, 0, 4);
    lqtest::add_box(s, 26, 26, 6, 6, 0.5, 58, 5);
    lqtest::add_point(s, 5.1, 5.1, 50.3, 1);  // near-ground
    lqtest::add_point(s, 40.1, 40.1, 30, lqtest::TRUTH_NOISE);
    lqtest::set_all_classes(s.cloud, 1);
    const size_t near = s.truth.size() - 2;
    s.cloud.classification.back() = 7;
    AtinResult r;
    std::string err;
    ASSERT_TRUE(classify_ground_atin_default(s.cloud, 1, r, err, nullptr, nullptr)) << err;
    EXPECT_EQ(s.cloud.classification.back(), 7);
    EXPECT_EQ(s.cloud.classification[near], 1);
    EXPECT_EQ(count_where(s, lqtest::TRUTH_BUILDING, 6), count_truth(s, lqtest::TRUTH_BUILDING));
    EXPECT_GT(static_cast<double>(count_where(s, lqtest::TRUTH_GROUND, 2)),
              0.97 * static_cast<double>(count_truth(s, lqtest::TRUTH_GROUND)));
    EXPECT_EQ(r.building_points, count_truth(s, lqtest::TRUTH_BUILDING));

    // Without bit 4 the classes are restored.
    lqtest::set_all_classes(s.cloud, 1);
    auto before = lqtest::classes_of(s.cloud);
    // The call still succeeds with flags 2, but its classes are not kept. The former noise point
    // enters with class 1 here, like the rest.
    ASSERT_TRUE(classify_ground_atin_ex(s.cloud, 1, 2, r, err, nullptr, nullptr));
    EXPECT_EQ(lqtest::classes_of(s.cloud), before);
}

TEST(TerrainBuildings, RoofFoundRepeatablyWithSummary) {
    TerrainScene s;
    lqtest::add_ground(s, 0, 0, 40, 40, 0.5, 20, 0, 0, 6);
    lqtest::add_box(s, 10, 10, 10, 10, 0.3, 28, 7);
    // The truth values serve directly as class codes, which gives the classifier the class 2
    // ground it needs. The loop below then hides the roof by setting it to 1.
    s.cloud.classification.assign(s.truth.begin(), s.truth.end());
    for (size_t i = 0; i < s.truth.size(); ++i)
        if (s.truth[i] == lqtest::TRUTH_BUILDING) s.cloud.classification[i] = 1;
    int64_t n = 0;
    std::string text;
    ASSERT_TRUE(classify_buildings(s.cloud, 0.2, n, text, nullptr, nullptr)) << text;
    EXPECT_EQ(count_where(s, lqtest::TRUTH_BUILDING, 6), count_truth(s, lqtest::TRUTH_BUILDING));
    EXPECT_EQ(count_where(s, lqtest::TRUTH_GROUND, 2), count_truth(s, lqtest::TRUTH_GROUND));
    // 0.2 m was asked for but the text reports 0.5: a smaller height above ground is raised to
    // that floor.
    EXPECT_EQ(text, "RANSAC 建筑物分类完成：" + format_point_count(n) + " 点判为类 6（离地高 ≥ 0.5 m）");
    // The second run starts from the result of the first, so points already in class 6 must come
    // out the same and the random plane search must repeat itself.
    auto first = lqtest::classes_of(s.cloud);
    ASSERT_TRUE(classify_buildings(s.cloud, 0.2, n, text, nullptr, nullptr));
    EXPECT_EQ(lqtest::classes_of(s.cloud), first);

    PointCloud few;
    few.xyz = {0, 0, 0, 1, 1, 0};
    lqtest::set_all_classes(few, 2);
    EXPECT_FALSE(classify_buildings(few, 1, n, text, nullptr, nullptr));
    EXPECT_EQ(text, "地面点（类 2）只有 2 个，至少需要 100 个：请换用已分出地面点的点云");
}

// This program classifies no cloud: a refusal for want of classes says
// which class is missing and what the user can do, never which step to run.
TEST(TerrainTexts, MissingClassesAreNamedWithoutAStepThisProgramLacks) {
    // Two ways of having no usable class: one cloud stays as the scene builder leaves it, the
    // other has class 1 on every point. Both must lead to the same kind of message.
    TerrainScene unclassified = box_on_plane();
    TerrainScene unclassed = box_on_plane();
    lqtest::set_all_classes(unclassed.cloud, 1);
    std::vector<TerrainPolyline> lines;
    DemGrid dem;
    DemBuildParams p;
    // Bit 2 of the mask, 1 << 2 = 4, selects class 2.
    p.class_mask = 4;
    int64_t k = 0;
    struct Case {
        const char* what;
        std::function<bool(PointCloud&, std::string&)> run;
        const char* missing;
    } cases[] = {
        {"contours", [&](PointCloud& pc, std::string& m) { return contours_from_points(pc, 1, lines, m, nullptr, nullptr); }, "类 2"},
        {"DEM", [&](PointCloud& pc, std::string& m) { return dem_build(pc, p, dem, m, nullptr, nullptr, false); }, "类 2"},
        {"buildings", [&](PointCloud& pc, std::string& m) { return classify_buildings(pc, 1, k, m, nullptr, nullptr); }, "类 2"},
        {"flat areas", [&](PointCloud& pc, std::string& m) { return extract_flat_boundaries(pc, 0.1, lines, m, nullptr, nullptr); }, "类 2"},
        {"building outlines", [&](PointCloud& pc, std::string& m) { return extract_building_boundaries(pc, 1, lines, m, nullptr, nullptr); }, "类 6"},
    };
    for (const Case& c : cases)
        for (TerrainScene* sc : {&unclassified, &unclassed}) {
            // A fresh copy for each run, so that nothing one function does to a cloud can reach
            // the next case.
            PointCloud pc;
            pc_copy_assign(pc, sc->cloud);
            std::string msg;
            EXPECT_FALSE(c.run(pc, msg)) << c.what;
            EXPECT_NE(msg.find(c.missing), std::string::npos) << c.what << ": " << msg;
            EXPECT_NE(msg.find("请换用"), std::string::npos) << c.what << ": " << msg;
            EXPECT_EQ(msg.find("请先运行"), std::string::npos) << c.what << ": " << msg;
            EXPECT_EQ(msg.find("分类」"), std::string::npos) << c.what << ": " << msg;
        }
}

TEST(TerrainNoise, LowPointAndIsolatedPointsAreNoise) {
    TerrainScene s;
    lqtest::add_ground(s, 0, 0, 50, 50, 0.5, 0, 0, 0, 8);
    lqtest::add_point(s, 25.2, 25.2, -5, lqtest::TRUTH_NOISE);
    lqtest::add_point(s, 10.1, 40.1, 60, lqtest::TRUTH_NOISE);
    uint64_t n = 0;
    std::string err;
    ASSERT_TRUE(classify_noise(s.cloud, n, err, nullptr, nullptr)) << err;
    EXPECT_EQ(count_where(s, lqtest::TRUTH_NOISE, 7), 2);
    EXPECT_EQ(n, 2u);

    PointCloud three;
    // Each point is at least 500 m from the others, so all three are isolated and the whole cloud
    // becomes noise; the call succeeds all the same.
    three.xyz = {0, 0, 0, 500, 0, 0, 0, 500, 0};
    ASSERT_TRUE(classify_noise(three, n, err, nullptr, nullptr));
    EXPECT_EQ(lqtest::classes_of(three), (std::vector<uint8_t>{7, 7, 7}));
}

// The interval is half open and starts at 0, so ground points fall into it and change from 2 to
// 11. The point at 3.0 m does not, hence size() - 1 below.
TEST(TerrainHeightAboveGround, IntervalClassesAndFallback) {
    TerrainScene s;
    lqtest::add_ground(s, 0, 0, 20, 20, 0.5, 0, 0, 0, 9);
    lqtest::add_point(s, 5.1, 5.1, 3.0, 1);
    s.cloud.classification.assign(s.truth.begin(), s.truth.end());
    s.cloud.classification.back() = 1;
    int64_t n = 0;
    std::string text;
    ASSERT_TRUE(classify_height_above_ground(s.cloud, 0, 0.2, 11, n, text, nullptr, nullptr)) << text;
    EXPECT_EQ(n, static_cast<int64_t>(s.truth.size() - 1));  // ground points too
    EXPECT_EQ(text, "离地高度 [0.00, 0.20) m ⇒ 类 11：" + format_point_count(n) + " 点（DTM 由地面点(类2)构建）");

    PointCloud pc;
    // Without classes the terrain comes from the lowest points. The two at height 0 carry the
    // surface, and the third lies 1.5 m above it, inside [1, 2), so one point is set.
    pc.xyz = {0, 0, 0, 4, 4, 0, 1.9, 1.9, 1.5};
    ASSERT_TRUE(classify_height_above_ground(pc, 1, 2, 5, n, text, nullptr, nullptr));
    EXPECT_EQ(n, 1);
    EXPECT_EQ(text, "离地高度 [1.00, 2.00) m ⇒ 类 5：1 点（DTM 退化为全点最低面（建议先跑地面分类））");
    // A class code is one byte: 300 would silently become 44.
    EXPECT_FALSE(classify_height_above_ground(pc, 1, 2, 300, n, text, nullptr, nullptr));
    // Still 5 from the run before: a refused call writes no class.
    EXPECT_EQ(lqtest::classes_of(pc)[2], 5);
    EXPECT_FALSE(classify_height_above_ground(pc, 2, 2, 5, n, text, nullptr, nullptr));
    EXPECT_EQ(text, "高度区间无效（上限必须大于下限）");
}

TEST(TerrainBinning, ElevationBinsAndRefusals) {
    PointCloud src;
    for (double z : {99.0, 100.0, 139.9, 140.0, 1000.0}) src.xyz.insert(src.xyz.end(), {z, 0, z});
    PointCloud out;
    std::string text;
    ASSERT_TRUE(classify_by_binning(src, 0, 100, 10, out, text));
    // The class is 2 plus the bin, at most 6. 99 lies below the start and comes out as 1; 100 is
    // in bin 0 and gets 2; 139.9 is in bin 3 and gets 5; 140 is in bin 4 and gets 6; 1000 is in
    // bin 90 and gets 6 as well.
    EXPECT_EQ(lqtest::classes_of(out), (std::vector<uint8_t>{1, 2, 5, 6, 6}));
    EXPECT_TRUE(src.classification.empty());
    EXPECT_EQ(text, "高程分档：起点 100.000、步长 10.000 ⇒ 赋类 4 点，起点以下保持原类 1 点");
    // A tiny step makes a bin far beyond any integer: still the last class.
    ASSERT_TRUE(classify_by_binning(src, 0, 100, 1e-300, out, text));
    // For 139.9 the bin is 39.9 / 1e-300, about 4e301. That fits a double but no integer type, so
    // the limit must be applied before any conversion.
    EXPECT_EQ(lqtest::classes_of(out), (std::vector<uint8_t>{1, 2, 6, 6, 6}));
    EXPECT_FALSE(classify_by_binning(src, 2, 0, 1, out, text));
    EXPECT_EQ(text, "未知的分类方式");
    EXPECT_FALSE(classify_by_binning(src, 0, 0, 0, out, text));
    EXPECT_EQ(text, "分档步长必须大于 0");
    EXPECT_FALSE(classify_by_binning(src, 1, 0, 1, out, text));
    EXPECT_EQ(text, "该点云无强度数据，无法按强度分档");
}

// The full mask includes the bit of class 7, and the point is near enough to pass as ground, so
// nothing but its class keeps it out.
TEST(TerrainGroundPtd, NoiseStaysNoiseEvenWhenTheMaskNamesIt) {
    TerrainScene s;
    lqtest::add_ground(s, 0, 0, 40, 40, 0.5, 10, 0, 0, 12);
    lqtest::add_point(s, 20.1, 20.1, 9.0, lqtest::TRUTH_NOISE);  // 1 m low: within the distance
    lqtest::set_all_classes(s.cloud, 1);
    s.cloud.classification.back() = 7;
    GroundFilterParams p;
    p.class_mask = 0xffffffffu;
    uint64_t n = 0;
    std::string err;
    ASSERT_TRUE(classify_ground_ptd(s.cloud, p, n, err, nullptr, nullptr)) << err;
    EXPECT_EQ(s.cloud.classification.back(), 7);
}

// The order is part of the test: noise first, as the point at 20 could otherwise pass for the
// lowest ground; then ground, which the building step needs as class 2; then the products, which
// read classes 2 and 6.
TEST(TerrainChain, NoiseGroundBuildingsThenProducts) {
    TerrainScene s;
    lqtest::add_ground(s, 0, 0, 80, 80, 0.4, 40, 0.02, 0.01, 13);
    lqtest::add_box(s, 20, 20, 15, 12, 0.3, 52, 14);
    lqtest::add_box(s, 55, 50, 10, 10, 0.3, 48, 15);
    lqtest::add_point(s, 60.1, 10.1, 20, lqtest::TRUTH_NOISE);
    lqtest::add_point(s, 70.1, 70.1, 140, lqtest::TRUTH_NOISE);
    uint64_t n = 0;
    std::string err;
    ASSERT_TRUE(classify_noise(s.cloud, n, err, nullptr, nullptr)) << err;
    EXPECT_EQ(count_where(s, lqtest::TRUTH_NOISE, 7), 2);
    ASSERT_TRUE(classify_ground_grid(s.cloud, 1, n, err, nullptr, nullptr)) << err;
    int64_t b = 0;
    std::string text;
    ASSERT_TRUE(classify_buildings(s.cloud, 2, b, text, nullptr, nullptr)) << text;
    EXPECT_EQ(count_where(s, lqtest::TRUTH_NOISE, 7), 2);
    // Roof edges fall into bucket cells with too few points for a plane.
    EXPECT_GT(static_cast<double>(count_where(s, lqtest::TRUTH_BUILDING, 6)),
              0.8 * static_cast<double>(count_truth(s, lqtest::TRUTH_BUILDING)));
    EXPECT_EQ(count_where(s, lqtest::TRUTH_GROUND, 6), 0);
    EXPECT_GT(static_cast<double>(count_where(s, lqtest::TRUTH_GROUND, 2)),
              0.99 * static_cast<double>(count_truth(s, lqtest::TRUTH_GROUND)));

    std::vector<TerrainPolyline> lines, roofs, flats;
    ASSERT_TRUE(contours_from_points(s.cloud, 0.5, lines, err, nullptr, nullptr)) << err;
    EXPECT_FALSE(lines.empty());
    ASSERT_TRUE(extract_building_boundaries(s.cloud, 1, roofs, err, nullptr, nullptr)) << err;
    // An assertion, since the next two lines index both outlines. They come in the order in which
    // the boxes were added.
    ASSERT_EQ(roofs.size(), 2u);
    EXPECT_NEAR(roofs[0].elevation, 52, 0.01);
    EXPECT_NEAR(roofs[1].elevation, 48, 0.01);
    ASSERT_TRUE(extract_flat_boundaries(s.cloud, 0.1, flats, err, nullptr, nullptr)) << err;
    // The ground starts at 40, so a lower flat area would mean that the noise point at 20 took
    // part.
    for (const auto& f : flats) EXPECT_GT(f.elevation, 39);
}

TEST(TerrainGroundPtd, LevelsHalveDownToTheFinalCell) {
    TerrainScene s;
    lqtest::add_ground(s, 0, 0, 80, 80, 0.5, 0, 0.01, 0, 16);
    GroundFilterParams p;
    // The cell is halved from 20 until it is no longer above the final 0.5. 0.625 is still above
    // it, so one more level, 0.3125, follows.
    p.seed_cell = 20;
    p.final_cell = 0.5;
    uint64_t n = 0;
    std::string err;
    std::vector<int> pct;
    ASSERT_TRUE(classify_ground_ptd(s.cloud, p, n, err,
                                    [](int v, void* u) { static_cast<std::vector<int>*>(u)->push_back(v); }, &pct))
        << err;
    // Six levels (cells 10 down to 0.3125): the sixth starts at 5 * 96 / 6.
    EXPECT_NE(std::find(pct.begin(), pct.end(), 80), pct.end());
    EXPECT_EQ(pct.back(), 100);
}

// The bush point and the roof both stand 2 m above the ground, so height cannot separate them. The
// bush sits among 200 points scattered from 0.6 to 5.6 m, the roof among points of one height, and
// that spread decides between class 4 and class 6.
TEST(TerrainAtin, RoughnessSplitsVegetationFromRoofs) {
    TerrainScene s;
    lqtest::add_ground(s, 0, 0, 40, 40, 0.5, 0, 0, 0, 17);
    lqtest::SceneRandom rnd(18);
    for (int i = 0; i < 200; ++i) lqtest::add_point(s, 8 + rnd.uniform() * 4, 8 + rnd.uniform() * 4, 0.6 + rnd.uniform() * 5, 1);
    lqtest::add_point(s, 10.1, 10.1, 2.0, 1);
    // Taken before the next call appends more points, while the last index is still this one.
    const size_t bush = s.truth.size() - 1;
    lqtest::add_box(s, 26, 26, 4, 4, 0.4, 2.0, 19);
    const size_t roof = s.truth.size() - 1;
    lqtest::set_all_classes(s.cloud, 1);
    AtinResult r;
    std::string err;
    ASSERT_TRUE(classify_ground_atin_default(s.cloud, 1, r, err, nullptr, nullptr)) << err;
    EXPECT_EQ(s.cloud.classification[bush], 4);
    EXPECT_EQ(s.cloud.classification[roof], 6);
    EXPECT_GT(r.medium_vegetation_points, 0);
    EXPECT_GT(r.building_points, 0);
}
