/*
 * Tests the shapefile writer from its helpers up to whole layers. Ring direction, DBF value
 * cutting and field naming are checked in memory; write_shp_layer is then checked through file
 * sizes and header fields, through failures that must leave the folder as it was, and last through
 * ogrinfo reading the result. Expected sizes follow from the shapefile and DBF layouts, so a
 * changed record layout shows up as a wrong byte count.
 */
#include "core/geom/planar.h"
#include "core/vector/safe_output.h"
#include "core/vector/shp_writer.h"
#include "tests/support/geo_run.h"
#include "tests/support/shp_builder.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace lq;
using lqtest::shp_field;
using lqtest::shp_ring;
namespace fs = std::filesystem;

namespace {
OutputGeometry geom(std::initializer_list<Ring> parts) {
    OutputGeometry g;
    g.parts = parts;
    return g;
}
std::string text_of(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}
}  // namespace

// Signed area is positive for a counter-clockwise ring. A part is a hole because it lies inside
// another part, not because it comes second: cw_hole sits within the 10 x 10 square, while ccw_far
// starts at x = 20 and stays an outer ring.
TEST(RingOrientation, OuterClockwiseHolesCounterClockwise) {
    const Ring ccw_square = shp_ring({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}});
    const Ring cw_hole = shp_ring({{2, 2}, {2, 4}, {4, 4}, {4, 2}, {2, 2}});
    const Ring ccw_far = shp_ring({{20, 0}, {30, 0}, {30, 10}, {20, 0}});
    EXPECT_GT(ring_signed_area(ccw_square), 0);
    EXPECT_LT(ring_signed_area(cw_hole), 0);

    OutputGeometry one = geom({ccw_square});
    normalize_ring_orientation(one);
    EXPECT_LT(ring_signed_area(one.parts[0]), 0);
    EXPECT_EQ(one.parts[0].front().x, one.parts[0].back().x);
    EXPECT_EQ(one.parts[0].size(), 5u);

    Ring cw_outer = one.parts[0];
    OutputGeometry holed = geom({cw_outer, cw_hole});
    normalize_ring_orientation(holed);
    EXPECT_LT(ring_signed_area(holed.parts[0]), 0);
    EXPECT_GT(ring_signed_area(holed.parts[1]), 0);

    OutputGeometry disjoint = geom({ccw_square, ccw_far});
    normalize_ring_orientation(disjoint);
    EXPECT_LT(ring_signed_area(disjoint.parts[0]), 0);
    EXPECT_LT(ring_signed_area(disjoint.parts[1]), 0);

    // There and back along one line encloses nothing, so the ring has no direction to set; it must
    // still keep its three points.
    Ring tiny = shp_ring({{0, 0}, {1, 1}, {0, 0}});
    orient_ring(tiny, true);
    EXPECT_EQ(tiny.size(), 3u);
    EXPECT_EQ(ring_signed_area(shp_ring({{0, 0}, {1, 1}})), 0.0);
}

TEST(DbfValues, CutsAndAlignment) {
    struct Case { std::string text; char type; int len; int dec; const char* cp; std::string want; };
    // Text is padded on the right, numbers on the left. 12.3456 has 7 characters for a width of 6,
    // so it is rounded to 2 decimals and gets one blank. Seven bytes hold two UTF-8 characters and
    // a blank, since a third character would need 9; five bytes hold two GBK characters and a
    // blank. A null code page counts as UTF-8.
    const Case cases[] = {
        {"abcdefg", 'C', 5, 0, nullptr, "abcde"},
        {"12.5", 'N', 6, 0, nullptr, "  12.5"},
        {"ab", 'C', 4, 0, nullptr, "ab  "},
        // A cut number would be another number.
        {"1234567", 'N', 6, 0, nullptr, "******"},
        {"12.3456", 'N', 6, 2, nullptr, " 12.35"},
        // Never half a character: UTF-8 (3 bytes each) and GBK (2 bytes each).
        {"道路道路", 'C', 7, 0, "UTF-8", "道路 "},
        {"道路道路", 'C', 7, 0, nullptr, "道路 "},
        {"\xB5\xC0\xC2\xB7\xB5\xC0", 'C', 5, 0, "936", "\xB5\xC0\xC2\xB7 "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dbf_field_value(c.text, shp_field("F", c.type, c.len, c.dec), c.cp), c.want) << c.text;

    // Names are cut to 10 characters and must differ without regard to case. The second long name
    // would also become LONGFIELDN, so it is cut to 8 to make room for _1; ID clashes with id and
    // becomes ID_1.
    const auto names = dbf_stored_field_names(
        {shp_field("LONGFIELDNAME1", 'C', 5), shp_field("LONGFIELDNAME2", 'C', 5), shp_field("id", 'N', 5),
         shp_field("ID", 'N', 5)});
    EXPECT_EQ(names, (std::vector<std::string>{"LONGFIELDN", "LONGFIEL_1", "id", "ID_1"}));
}

TEST(ShpWriter, FileSizesAndHeaders) {
    lqtest::TempFolder dir;
    std::string err;
    // Empty layer.
    ASSERT_TRUE(write_shp_layer(dir.file("e.shp"), 5, {}, {}, {}, "", err)) << err;
    auto shp = lqtest::shp_read_file(dir.file("e.shp"));
    ASSERT_EQ(shp.size(), 100u);
    EXPECT_EQ(lqtest::shp_be32(shp, 0), 9994);
    // The length field counts 16-bit words: 50 words are the 100-byte header.
    EXPECT_EQ(lqtest::shp_be32(shp, 24), 50);
    EXPECT_EQ(lqtest::shp_le32(shp, 28), 1000);
    // With no points there is no extent; the smallest x must be zero, not the start value of a
    // minimum search.
    EXPECT_EQ(lqtest::shp_le64f(shp, 36), 0.0);
    EXPECT_EQ(lqtest::shp_read_file(dir.file("e.shx")).size(), 100u);
    auto dbf = lqtest::shp_read_file(dir.file("e.dbf"));
    EXPECT_EQ(lqtest::shp_le32(dbf, 4), 0);
    // Only the three required members without .prj text or code page.
    EXPECT_EQ(lqtest::shp_list_folder(dir.path()),
              (std::vector<std::string>{"e.dbf", "e.shp", "e.shx"}));

    // Three points.
    std::vector<OutputGeometry> pts = {geom({shp_ring({{1, 2}})}), geom({shp_ring({{3, 4}})}),
                                       geom({shp_ring({{5, 6}})})};
    ASSERT_TRUE(write_shp_layer(dir.file("p.shp"), 1, pts, {}, {}, "", err)) << err;
    shp = lqtest::shp_read_file(dir.file("p.shp"));
    // A point record takes 28 bytes, 8 of header and 20 of content: 100 + 3 * 28 = 184, or 92
    // words. The .shx has 8 bytes a record: 100 + 3 * 8 = 124.
    EXPECT_EQ(shp.size(), 184u);
    EXPECT_EQ(lqtest::shp_be32(shp, 24), 92);
    EXPECT_EQ(lqtest::shp_le64f(shp, 36), 1.0);
    EXPECT_EQ(lqtest::shp_le64f(shp, 60), 6.0);
    EXPECT_EQ(lqtest::shp_read_file(dir.file("p.shx")).size(), 124u);

    // A triangle as a closed ring of 4 points: content of 112 bytes.
    ASSERT_TRUE(write_shp_layer(dir.file("t.shp"), 5, {geom({shp_ring({{0, 0}, {0, 1}, {1, 0}, {0, 0}})})},
                                {}, {}, "", err));
    shp = lqtest::shp_read_file(dir.file("t.shp"));
    // Content length of the first record, in words. Type 4, box 32, two counts 8, part start 4 and
    // four points of 16 make 112 bytes.
    EXPECT_EQ(lqtest::shp_be32(shp, 104), 56);
    // The same triangle open is closed on the way out.
    ASSERT_TRUE(write_shp_layer(dir.file("t2.shp"), 5, {geom({shp_ring({{0, 0}, {0, 1}, {1, 0}})})}, {}, {},
                                "", err));
    EXPECT_EQ(lqtest::shp_read_file(dir.file("t2.shp")), shp);

    // 10 geometries and 8 rows: 10 records, the last two blank.
    std::vector<OutputGeometry> ten(10, geom({shp_ring({{1, 1}})}));
    std::vector<DbfRow> rows(8, DbfRow{"x"});
    ASSERT_TRUE(write_shp_layer(dir.file("r.shp"), 1, ten, {shp_field("NAME", 'C', 3)}, rows, "", err));
    dbf = lqtest::shp_read_file(dir.file("r.dbf"));
    EXPECT_EQ(lqtest::shp_le32(dbf, 4), 10);
    // With one field the header is 32 bytes, plus 32 for the field and an end byte: 65. A record
    // is the deletion flag plus 3 characters, and one byte 0x1A ends the file.
    const size_t hdr = 65, rec = 4;
    ASSERT_EQ(dbf.size(), hdr + 10 * rec + 1);
    EXPECT_EQ(std::string(dbf.begin() + hdr + 7 * rec, dbf.begin() + hdr + 8 * rec), " x  ");
    EXPECT_EQ(std::string(dbf.begin() + hdr + 9 * rec, dbf.begin() + hdr + 10 * rec), "    ");
    EXPECT_EQ(dbf.back(), 0x1A);
}

TEST(ShpWriter, EmptyPointGeometryIsANullRecord) {
    lqtest::TempFolder dir;
    std::string err;
    std::vector<OutputGeometry> pts = {geom({shp_ring({{1, 2}})}), OutputGeometry{}, geom({Ring{}})};
    ASSERT_TRUE(write_shp_layer(dir.file("p.shp"), 1, pts, {}, {}, "", err)) << err;
    auto shp = lqtest::shp_read_file(dir.file("p.shp"));
    // A null record is 8 bytes of header and 4 of type. The second record starts at 100 + 28 =
    // 128; its content is 2 words long and its type is 0. Leaving such geometries out would shift
    // later records against their DBF rows.
    ASSERT_EQ(shp.size(), 100u + 28 + 12 + 12);
    EXPECT_EQ(lqtest::shp_le32(shp, 128 + 8), 0);
    EXPECT_EQ(lqtest::shp_be32(shp, 128 + 4), 2);
}

TEST(ShpWriter, RefusesWhatTheFormatCannotHold) {
    lqtest::TempFolder dir;
    std::string err;
    // 300 * 255 + 1 = 76501 bytes break the record limit while the field count is allowed. The
    // 2047 one-byte fields below need only 2048 bytes, so there the count alone is refused.
    std::vector<DbfFieldDef> wide(300, shp_field("F", 'C', 255));
    EXPECT_FALSE(write_shp_layer(dir.file("w.shp"), 1, {}, wide, {}, "", err));
    EXPECT_EQ(err, "DBF 记录长度超出上限（最多 65535 字节）");
    std::vector<DbfFieldDef> many(2047, shp_field("F", 'C', 1));
    EXPECT_FALSE(write_shp_layer(dir.file("w.shp"), 1, {}, many, {}, "", err));
    EXPECT_EQ(err, "DBF 字段数超出上限（最多 2046 个）");
    EXPECT_FALSE(write_shp_layer(dir.file("noext"), 1, {}, {}, {}, "", err));
    EXPECT_EQ(err, "输出路径无效（无扩展名或过长）");
    EXPECT_TRUE(lqtest::shp_list_folder(dir.path()).empty());
}

TEST(ShpWriter, FailedStepLeavesTargetSetUntouched) {
    lqtest::TempFolder dir;
    const std::string path = dir.file("roads.shp");
    std::string err;
    // Text for .prj and a code page give the old set all five members. The later writes pass no
    // code page, so roads.cpg in the final list shows that the old set was kept.
    ASSERT_TRUE(write_shp_layer(path, 1, {geom({shp_ring({{1, 2}})})}, {}, {}, "PRJ", err, "UTF-8"));
    const auto old_shp = lqtest::shp_read_file(path);
    const std::vector<OutputGeometry> two = {geom({shp_ring({{1, 2}})}), geom({shp_ring({{3, 4}})})};

    // A folder where the temporary .shx should go: the write fails.
    const std::string tmp_shx = temp_output_member(path, "shx");
    fs::create_directory(tmp_shx);
    EXPECT_FALSE(write_shp_layer(path, 1, two, {}, {}, "PRJ", err));
    EXPECT_EQ(err, "无法创建 .shx 文件");
    // Cleared away so that the second failure comes from the commit alone.
    fs::remove(tmp_shx);
    EXPECT_EQ(lqtest::shp_read_file(path), old_shp);

    // A folder where a target member should go: the commit fails whole.
    fs::remove(dir.file("roads.dbf"));
    fs::create_directory(dir.file("roads.dbf"));
    EXPECT_FALSE(write_shp_layer(path, 1, two, {}, {}, "PRJ", err));
    EXPECT_EQ(err, "替换输出文件失败（系统错误 21）：dbf");
    EXPECT_EQ(lqtest::shp_read_file(path), old_shp);
    EXPECT_EQ(lqtest::shp_list_folder(dir.path()),
              (std::vector<std::string>{"roads.cpg", "roads.dbf", "roads.prj", "roads.shp", "roads.shx"}));
}

// The independent check: GDAL reads back what was written.
class ShpWriterOgr : public ::testing::Test {
protected:
    void SetUp() override {
        // A missing ogrinfo fails the test instead of skipping it, and the test body does not run.
        ASSERT_TRUE(lqtest::geo_have_program("ogrinfo"));
    }
    std::string ogr(const std::string& path, const std::string& sql) {
        return lqtest::geo_run_capture({"ogrinfo", "-ro", "-q", path, "-sql", sql});
    }
};

TEST_F(ShpWriterOgr, PolygonsLinesPointsWithGbkAndUtf8Text) {
    lqtest::TempFolder dir;
    std::string err;
    const std::vector<DbfFieldDef> fields = {shp_field("NAME", 'C', 12), shp_field("VAL", 'N', 8, 2)};
    // Outer ring counter-clockwise and hole clockwise: both the wrong way round.
    std::vector<OutputGeometry> polys = {
        geom({shp_ring({{0, 0}, {10, 0}, {10, 10}, {0, 10}}), shp_ring({{2, 2}, {2, 4}, {4, 4}, {4, 2}})}),
        geom({shp_ring({{20, 0}, {30, 0}, {30, 10}})})};
    ASSERT_TRUE(write_shp_layer(dir.file("poly.shp"), 5, polys, fields,
                                {{"\xB5\xC0\xC2\xB7", "1.5"}, {"\xBA\xD3\xC1\xF7", "-2"}}, "", err, "936"))
        << err;
    // The .cpg lets GDAL turn the GBK bytes into UTF-8. Area 96 is 100 - 4, so the second ring was
    // read as a hole; the triangle gives 10 * 10 / 2 = 50.
    std::string out = ogr(dir.file("poly.shp"), "SELECT NAME, VAL, OGR_GEOM_AREA FROM poly");
    EXPECT_NE(out.find("NAME (String) = 道路"), std::string::npos) << out;
    EXPECT_NE(out.find("NAME (String) = 河流"), std::string::npos) << out;
    EXPECT_NE(out.find("VAL (Real) = 1.5"), std::string::npos) << out;
    EXPECT_NE(out.find("OGR_GEOM_AREA (Real) = 96"), std::string::npos) << out;
    EXPECT_NE(out.find("OGR_GEOM_AREA (Real) = 50"), std::string::npos) << out;
    // Rings are reversed first and closed after: the outer ring starts at 0 10, its last input
    // point, and that point is repeated at the end.
    out = lqtest::geo_run_capture({"ogrinfo", "-ro", "-q", "-al", dir.file("poly.shp")});
    EXPECT_NE(out.find("POLYGON ((0 10,10 10,10 0,0 0,0 10),(4 2,4 4,2 4,2 2,4 2))"), std::string::npos)
        << out;
    EXPECT_EQ(text_of(dir.file("poly.cpg")), "936");

    // Two parts in one geometry make one record, read as a MULTILINESTRING. The four characters of
    // 3 bytes each fill the 12-byte NAME field exactly.
    ASSERT_TRUE(write_shp_layer(dir.file("line.shp"), 3,
                                {geom({shp_ring({{0, 0}, {5, 5}}), shp_ring({{6, 6}, {7, 8}})})}, fields,
                                {{"道路河流", "3"}}, "", err, "UTF-8"));
    out = lqtest::geo_run_capture({"ogrinfo", "-ro", "-q", "-al", dir.file("line.shp")});
    EXPECT_NE(out.find("MULTILINESTRING ((0 0,5 5),(6 6,7 8))"), std::string::npos) << out;
    EXPECT_NE(out.find("NAME (String) = 道路河流"), std::string::npos) << out;

    ASSERT_TRUE(write_shp_layer(dir.file("pt.shp"), 1, {geom({shp_ring({{116.5, 39.25}})})}, fields,
                                {{"点", "7"}}, "", err, "UTF-8"));
    out = lqtest::geo_run_capture({"ogrinfo", "-ro", "-q", "-al", dir.file("pt.shp")});
    EXPECT_NE(out.find("POINT (116.5 39.25)"), std::string::npos) << out;
    EXPECT_NE(out.find("NAME (String) = 点"), std::string::npos) << out;
    // Nothing temporary is left.
    for (const auto& n : lqtest::shp_list_folder(dir.path())) EXPECT_EQ(n.find(".lq"), std::string::npos) << n;
}
