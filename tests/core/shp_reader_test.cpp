/*
 * Writes small Shapefiles, some damaged at chosen byte offsets, and compares what the readers
 * return with exact counts, values and message texts. The layer tests go through read(), which
 * gathers the outputs of read_shp_layer in one Layer; its nest flag decides whether the rings of a
 * record are grouped into outlines with holes or become one feature each. The layer reader skips a
 * bad record and still succeeds, while the polygon-ring readers return bare rings with an optional
 * record index. Small checks of the ring area, point-in-ring and shape-type helpers sit among
 * them.
 */
#include "core/geom/planar.h"
#include "core/vector/shp_reader.h"
#include "tests/support/shp_bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

using namespace lqtest;

namespace {

// A filled err does not mean failure: with ok true it may hold the warning about skipped records,
// so the tests check the two separately.
struct Layer {
    std::vector<lq::VectorFeature> f;
    std::vector<lq::DbfFieldDef> fields;
    std::vector<lq::DbfRow> rows;
    std::string prj, err;
    bool ok = false;
};

Layer read(const std::string& shp, bool nest) {
    Layer l;
    l.ok = lq::read_shp_layer(shp, l.f, l.fields, l.rows, l.prj, l.err, nest);
    return l;
}

// Reversing keeps a closed ring closed and changes only its direction; in a Shapefile, holes run
// opposite to outer rings.
std::vector<ShpPt> ccw(std::vector<ShpPt> r) { return {r.rbegin(), r.rend()}; }

}  // namespace

TEST(ShpReader, RingNestingGroupsHolesAndIslands) {
    TempFolder d;
    ShpRecord rec;
    rec.parts = {rect_ring(0, 0, 100, 100), ccw(rect_ring(20, 20, 80, 80)), rect_ring(40, 40, 60, 60),
                 rect_ring(200, 0, 210, 10)};
    write_shapefile(d.file("a"), {rec}, {{"NAME"}}, {{"甲"}});

    Layer nested = read(d.file("a.shp"), true);
    ASSERT_TRUE(nested.ok) << nested.err;
    // outer with its hole, the island inside the hole, and the disjoint square
    ASSERT_EQ(nested.f.size(), 3u);
    // The outline is in points and parts holds only the hole, so the area is the full 100 x 100
    // with nothing subtracted. fabs drops the sign, which depends on the ring's direction.
    EXPECT_EQ(nested.f[0].parts.size(), 1u);
    EXPECT_DOUBLE_EQ(std::fabs(lq::ring_signed_area(nested.f[0].points)), 10000);
    for (auto& f : nested.f) {
        EXPECT_EQ(f.kind, 2);
        // The record has one table row, and each feature split from it must carry that row's
        // values.
        ASSERT_EQ(f.attrs.size(), 1u);
        EXPECT_EQ(f.attrs[0], "甲");
    }

    Layer flat = read(d.file("a.shp"), false);
    ASSERT_TRUE(flat.ok);
    EXPECT_EQ(flat.f.size(), 4u);
    for (auto& f : flat.f) EXPECT_TRUE(f.parts.empty());
}

TEST(ShpReader, ClosesRingsAndAveragesZ) {
    TempFolder d;
    ShpRecord open_ring;  // stored without its closing point
    open_ring.parts = {{{0, 0}, {0, 10}, {10, 10}, {10, 0}}};
    ShpRecord zring;
    zring.type = 15;
    zring.parts = {{{0, 0, 10}, {0, 5, 20}, {5, 5, 30}, {0, 0, 10}}};
    write_shapefile(d.file("z"), {open_ring, zring}, {}, {}, 15);
    Layer l = read(d.file("z.shp"), false);
    ASSERT_TRUE(l.ok);
    ASSERT_EQ(l.f.size(), 2u);
    // Four stored points become five, because the reader appends the first point to an open ring.
    EXPECT_EQ(l.f[0].points.size(), 5u);
    EXPECT_DOUBLE_EQ(l.f[0].points.back().x, 0);
    EXPECT_DOUBLE_EQ(l.f[0].z, 0);
    EXPECT_EQ(l.f[1].points.size(), 4u);  // already closed: left as stored
    // The mean runs over all four stored vertices, the repeated closing point included: (10 + 20 +
    // 30 + 10) / 4 = 17.5. Without the repeat it would be 20.
    EXPECT_DOUBLE_EQ(l.f[1].z, 17.5);
}

TEST(ShpReader, PointsCarryZOnlyForPointZ) {
    TempFolder d;
    // Type 11 is PointZ and type 21 is PointM, whose third number is a measure; the 55 must
    // therefore not turn up as a height.
    ShpRecord pz{11, {{{1, 2, 33}}}}, pm{21, {{{3, 4, 55}}}};
    write_shapefile(d.file("p"), {pz, pm}, {}, {}, 11);
    Layer l = read(d.file("p.shp"), false);
    ASSERT_TRUE(l.ok);
    ASSERT_EQ(l.f.size(), 2u);
    // A point feature holds its point twice, so one stored point gives a size of 2.
    EXPECT_EQ(l.f[0].points.size(), 2u);
    EXPECT_DOUBLE_EQ(l.f[0].z, 33);
    EXPECT_DOUBLE_EQ(l.f[1].z, 0);
    EXPECT_TRUE(l.f[0].attrs.empty());  // no .dbf
}

TEST(ShpReader, BadRecordsAreSkippedAndCounted) {
    TempFolder d;
    ShpRecord good;
    good.parts = {rect_ring(0, 0, 1, 1)};
    auto bytes = shp_bytes({good, good, good, good});
    // Record 4 claims 0 points: its content stays the same size.
    size_t rec4 = 100 + 3 * (8 + 44 + 4 + 5 * 16);
    // Each record takes 136 bytes, so the fourth starts at 508. Its point count is a little-endian
    // integer 40 bytes into the content, at 556; clearing the low byte turns 5 into 0.
    bytes[rec4 + 8 + 40] = 0;
    write_bytes(d.file("b.shp"), bytes);
    Layer l = read(d.file("b.shp"), false);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.f.size(), 3u);
    EXPECT_EQ(l.err, "警告：1 条要素记录无法解析或超出单要素 64MB 上限，已跳过（其余要素正常）");
}

TEST(ShpReader, FailureMessages) {
    TempFolder d;
    ShpRecord mp{8, {{{1, 1}, {2, 2}}}};
    write_shapefile(d.file("mp"), {mp}, {}, {}, 8);
    // 50 bytes cannot fill the 100-byte file header, while the 200 zero bytes below can and fail
    // on their content instead. That keeps the two messages apart.
    write_bytes(d.file("short.shp"), std::vector<uint8_t>(50, 0));
    std::vector<uint8_t> notshp(200, 0);
    write_bytes(d.file("not.shp"), notshp);
    struct Case {
        std::string file, error;
    } cases[] = {
        {"missing.shp", "无法打开 .shp 文件"},
        {"short.shp", ".shp 头读取失败"},
        {"not.shp", "不是有效的 SHP 文件"},
        {"mp.shp", "不支持的几何类型：多点（MultiPoint）"},
    };
    for (auto& c : cases) {
        Layer l = read(d.file(c.file), true);
        EXPECT_FALSE(l.ok) << c.file;
        EXPECT_EQ(l.err, c.error) << c.file;
    }
}

TEST(ShpReader, PrjTextLosesTrailingBlanks) {
    TempFolder d;
    ShpRecord good;
    good.parts = {rect_ring(0, 0, 1, 1)};
    write_shapefile(d.file("p"), {good});
    // Both the spaces and the CR LF must go, while the text before them stays unchanged.
    std::ofstream(d.file("p.prj")) << "PROJCS[\"x\"]  \r\n";
    EXPECT_EQ(read(d.file("p.shp"), false).prj, "PROJCS[\"x\"]");
}

TEST(ShpPolygonRings, MalformedInputNeverLoopsOrInventsVertices) {
    ShpRecord good;
    good.parts = {rect_ring(0, 0, 10, 10), rect_ring(2, 2, 3, 3)};
    auto base = shp_bytes({good});

    // The ring count is what must survive the damage. The record's length is at byte 104,
    // big-endian, and the part starts begin at 100 + 8 + 44, four bytes each, little-endian. The
    // base record has 10 points in two parts: a second start of 99 lies beyond them and costs the
    // whole record, while the starts 3 and 0 still yield one ring.
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        size_t rings;
    } cases[] = {
        {"intact", [](auto&) {}, 2},
        {"negative length", [](auto& b) { b[104] = 0xFF; b[105] = 0xFF; b[106] = 0xFF; b[107] = 0xFC; }, 0},
        {"truncated record", [](auto& b) { b.resize(b.size() - 20); }, 0},
        {"header longer than file", [](auto& b) { b[24] = 0x7F; }, 2},
        {"second part starts beyond the points", [](auto& b) { b[100 + 8 + 48] = 99; }, 0},
        {"negative first part start", [](auto& b) { b[100 + 8 + 44 + 3] = 0x80; }, 1},
        {"decreasing part starts", [](auto& b) { b[100 + 8 + 48] = 0; b[100 + 8 + 44] = 3; }, 1},
    };
    for (auto& c : cases) {
        auto b = base;
        c.damage(b);
        std::vector<lq::Ring> rings;
        lq::read_shp_polygon_rings_bytes(b.data(), b.size(), rings);
        EXPECT_EQ(rings.size(), c.rings) << c.what;
        // The stored x values all lie within 0 to 10, so a vertex made from the wrong bytes is
        // likely to fall outside, and a NaN fails the comparison too.
        for (auto& r : rings)
            for (auto& p : r) EXPECT_TRUE(p.x >= 0 && p.x <= 10) << c.what;
    }
}

TEST(ShpPolygonRings, RingsCarryTheirRecord) {
    TempFolder d;
    ShpRecord a, b;
    a.parts = {rect_ring(0, 0, 10, 10), rect_ring(2, 2, 3, 3)};
    b.parts = {rect_ring(20, 0, 30, 10)};
    ShpRecord line{3, {{{0, 0}, {1, 1}}}};
    write_shapefile(d.file("r"), {a, line, b});
    std::vector<lq::Ring> rings;
    std::vector<int> rec;
    ASSERT_TRUE(lq::read_shp_polygon_rings(d.file("r.shp"), rings, &rec));
    // The line record gives no ring but still counts, so the second polygon has index 2, not 1.
    // The indices start at 0.
    EXPECT_EQ(rec, (std::vector<int>{0, 0, 2}));
    EXPECT_EQ(rings[0].size(), 5u);  // closing point kept as stored
}

TEST(PolygonTests, AreaAndInside) {
    lq::Ring sq = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    EXPECT_DOUBLE_EQ(lq::ring_signed_area(sq), 100);
    // Repeating the first point adds an edge of no length, so open and closed rings must give the
    // same area. Counterclockwise is positive, and the reversed ring gives -100.
    lq::Ring closed = sq;
    closed.push_back(sq[0]);
    EXPECT_DOUBLE_EQ(lq::ring_signed_area(closed), 100);
    EXPECT_DOUBLE_EQ(lq::ring_signed_area({sq.rbegin(), sq.rend()}), -100);
    EXPECT_TRUE(lq::point_in_ring(5, 5, sq));
    EXPECT_FALSE(lq::point_in_ring(15, 5, sq));
    EXPECT_FALSE(lq::point_in_ring(0, 0, {}));
}

TEST(VectorRecords, ShapeTypeForKind) {
    EXPECT_EQ(lq::shp_type_for_kind(0), 3);
    EXPECT_EQ(lq::shp_type_for_kind(1), 1);
    EXPECT_EQ(lq::shp_type_for_kind(2), 5);
    // A kind outside 0 to 2 falls back to 3, the polyline type, as kind 0 does.
    EXPECT_EQ(lq::shp_type_for_kind(7), 3);
}

TEST(ShpReader, ABrokenDbfLeavesTheGeometryWithoutAttributes) {
    TempFolder d;
    ShpRecord good;
    good.parts = {rect_ring(0, 0, 1, 1)};
    write_shapefile(d.file("b"), {good}, {{"NAME"}}, {{"x"}});
    auto dbf = dbf_bytes({{"NAME"}}, {{"x"}});
    // Bytes 10 and 11 of a DBF header hold the record length. This table replaces the intact one
    // written above.
    dbf[10] = dbf[11] = 0;  // record length 0
    write_bytes(d.file("b.dbf"), dbf);
    Layer l = read(d.file("b.shp"), true);
    ASSERT_TRUE(l.ok) << l.err;
    EXPECT_TRUE(l.fields.empty());
    EXPECT_TRUE(l.f[0].attrs.empty());
}

TEST(ShpPolygonRings, AFolderNamedLikeAShapefileIsNoPolygonFile) {
    TempFolder d;
    // On Linux a folder can be opened for reading and only the read itself fails, so a successful
    // open proves nothing here.
    std::filesystem::create_directories(d.file("dir.shp"));
    std::vector<lq::Ring> rings;
    EXPECT_FALSE(lq::read_shp_polygon_rings(d.file("dir.shp"), rings));
    EXPECT_TRUE(rings.empty());
    Layer l = read(d.file("dir.shp"), true);
    EXPECT_FALSE(l.ok);
}

// A NaN or absurd vertex is damage: the layer reader skips and counts its
// record, the clip readers refuse the whole polygon file.
TEST(ShpReader, VerticesThatAreNoCoordinatesAreRefused) {
    const double nan = std::nan("");
    for (double bad : {nan, double(INFINITY), 1e300, -2e9}) {
        SCOPED_TRACE(bad);
        TempFolder d;
        ShpRecord good, poisoned, point;
        good.parts = {rect_ring(0, 0, 1, 1)};
        poisoned.parts = {rect_ring(0, 0, 1, 1)};
        // Index 2 is a corner, neither the first nor the last point, so the ring stays closed and
        // the bad y is its only damage.
        poisoned.parts[0][2].y = bad;
        write_shapefile(d.file("p"), {good, poisoned, good});
        Layer l = read(d.file("p.shp"), true);
        ASSERT_TRUE(l.ok);
        EXPECT_EQ(l.f.size(), 2u);
        EXPECT_EQ(l.err, "警告：1 条要素记录无法解析或超出单要素 64MB 上限，已跳过（其余要素正常）");

        // Filled beforehand to show that a refusal is all or nothing: the first record of the file
        // is good, yet its ring must not be added.
        std::vector<lq::Ring> rings = {lq::Ring{{5, 5}}};
        std::vector<int> rec = {7};
        EXPECT_FALSE(lq::read_shp_polygon_rings(d.file("p.shp"), rings, &rec));
        EXPECT_EQ(rings.size(), 1u);  // what the caller had is left as it was
        EXPECT_EQ(rec.size(), 1u);

        point.type = 1;
        point.parts = {{{bad, 3}}};
        write_shapefile(d.file("pt"), {point, point}, {}, {}, 1);
        EXPECT_FALSE(read(d.file("pt.shp"), false).ok);  // no feature left
    }
}
