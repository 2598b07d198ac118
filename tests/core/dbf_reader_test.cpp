/*
 * Checks the reading of .dbf tables and the choice of an output code page from a .cpg file or from
 * the table's text. Most tests build a small table with dbf_bytes, overwrite single header or
 * record bytes, write it to a temporary folder and read it back. The byte offsets follow the file
 * layout: a 32-byte header, 32 bytes per field, a terminator, then records that each begin with a
 * one-byte deletion flag.
 */
#include "core/vector/shp_reader.h"
#include "tests/support/shp_bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace lqtest;

namespace {
bool read(const std::string& p, std::vector<lq::DbfFieldDef>& f, std::vector<lq::DbfRow>& r) {
    return lq::read_dbf(p, f, r);
}
}  // namespace

TEST(DbfReader, ValuesKeepLeadingBlanksAndDeletedRowsAreRead) {
    TempFolder d;
    auto b = dbf_bytes({{"NAME", 'C', 8}, {"AREA", 'N', 10, 1}}, {{"ab", "12.5"}, {"cd", "3.0"}});
    // Header, two field descriptors and the terminator put the first record's flag at byte 97.
    size_t first_record = 32 + 64 + 1;
    b[first_record] = '*';
    write_bytes(d.file("t.dbf"), b);
    std::vector<lq::DbfFieldDef> f;
    std::vector<lq::DbfRow> r;
    // The path names a .shp that was never written; the reader has to find the .dbf of the same
    // name.
    ASSERT_TRUE(read(d.file("t.shp"), f, r));
    ASSERT_EQ(f.size(), 2u);
    EXPECT_STREQ(f[0].name, "NAME");
    EXPECT_EQ(f[1].type, 'N');
    EXPECT_EQ(f[1].decimals, 1);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0][0], "ab");
    // The number is right-aligned in 10 characters, so 6 blanks precede "12.5", whereas the
    // padding after "ab" is removed.
    EXPECT_EQ(r[0][1], "      12.5");
}

TEST(DbfReader, RowsAreSteppedByTheRecordLength) {
    TempFolder d;
    // Widths 10, 0 and 5 are read as 10, 10, 5; the records themselves hold
    // 1 + 10 + 10 + 5 bytes as the header says.
    auto b = dbf_bytes({{"A", 'C', 10}, {"B", 'C', 10}, {"C", 'C', 5}},
                       {{"a1", "b1", "c1"}, {"a2", "b2", "c2"}});
    // The second descriptor starts at byte 64 and keeps its length at offset 16, so this zeroes
    // the width of B.
    b[32 + 32 + 16] = 0;
    write_bytes(d.file("w.dbf"), b);
    std::vector<lq::DbfFieldDef> f;
    std::vector<lq::DbfRow> r;
    ASSERT_TRUE(read(d.file("w.dbf"), f, r));
    EXPECT_EQ(f[1].length, 10);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1], (lq::DbfRow{"a2", "b2", "c2"}));

    // A header padded beyond its 0x0D terminator has no phantom fields, and
    // a record length larger than the fields does not shift later rows.
    auto p = dbf_bytes({{"A", 'C', 4}}, {{"x1"}, {"x2"}, {"x3"}});
    std::vector<uint8_t> padded(p.begin(), p.begin() + 65);  // header + descriptor + 0x0D
    padded.resize(32 * 4, 0);                                // padding: header length 128
    // The header length is at bytes 8-9 and the record length at bytes 10-11, low byte first; both
    // values fit in the low byte.
    padded[8] = 128;
    padded[10] = 8;  // record length 8: 1 flag + 4 field + 3 spare
    for (const char* v : {"x1", "x2", "x3"}) {
        std::string rec = std::string(" ") + v + "  " + "zzz";
        padded.insert(padded.end(), rec.begin(), rec.end());
    }
    write_bytes(d.file("pad.dbf"), padded);
    // f and r still hold the previous table, so the single field expected below also shows that
    // old contents are dropped.
    ASSERT_TRUE(read(d.file("pad.dbf"), f, r));
    EXPECT_EQ(f.size(), 1u);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[2][0], "x3");
}

TEST(DbfReader, LimitsAndTruncation) {
    TempFolder d;
    auto b = dbf_bytes({{"A", 'C', 4}}, {{"r1"}, {"r2"}, {"r3"}});
    auto huge = b;
    // The record count is at bytes 4-7, low byte first. The file still holds three records; the
    // read must fail and leave no fields.
    huge[4] = 0x00; huge[5] = 0x87; huge[6] = 0x93; huge[7] = 0x03;  // 60,000,000
    write_bytes(d.file("huge.dbf"), huge);
    std::vector<lq::DbfFieldDef> f;
    std::vector<lq::DbfRow> r;
    EXPECT_FALSE(read(d.file("huge.dbf"), f, r));
    EXPECT_TRUE(f.empty());

    auto cut = b;
    // A record is 1 + 4 = 5 bytes. The last 2 bytes kept are the third record's flag and its "r",
    // so that row is still returned with a shortened value.
    cut.resize(32 + 32 + 1 + 5 + 5 + 2);  // third record cut after its first byte
    write_bytes(d.file("cut.dbf"), cut);
    ASSERT_TRUE(read(d.file("cut.dbf"), f, r));
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[2][0], "r");

    EXPECT_FALSE(read(d.file("none.dbf"), f, r));
    EXPECT_FALSE(read(d.file("noext"), f, r));
}

TEST(DbfReader, RealChineseTable) {
    std::string p = test_data() + "/shp/city.dbf";
    std::vector<lq::DbfFieldDef> f;
    std::vector<lq::DbfRow> r;
    ASSERT_TRUE(read(p, f, r));
    EXPECT_EQ(r.size(), 372u);
    for (auto& row : r) EXPECT_EQ(row.size(), f.size());
    EXPECT_EQ(lq::detect_output_codepage(p, r), "UTF-8");
    // With no path there is no .cpg to consult, so the text alone decides.
    EXPECT_EQ(lq::detect_output_codepage("", r), "65001");
}

TEST(CodePage, DetectionCases) {
    TempFolder d;
    std::ofstream(d.file("u.cpg")) << "UTF-8\r\n";
    std::ofstream(d.file("blank.cpg")) << "  \r\n";
    const std::string gbk = "\xD6\xD0\xCE\xC4";  // 中文 in GBK
    struct Case {
        std::string path;
        std::vector<lq::DbfRow> rows;
        std::string want;
    } cases[] = {
        {d.file("u.shp"), {{gbk}}, "UTF-8"},
        {d.file("blank.shp"), {{"中文"}}, "65001"},
        {d.file("none.shp"), {{gbk}}, "936"},
        {d.file("none.shp"), {}, "65001"},
        {"", {{"ok", "\xE6"}}, "936"},
    };
    for (auto& c : cases) EXPECT_EQ(lq::detect_output_codepage(c.path, c.rows), c.want) << c.path;
}

TEST(CodePage, Utf8Validity) {
    EXPECT_TRUE(lq::is_valid_utf8(""));
    EXPECT_TRUE(lq::is_valid_utf8("abc中文"));
    // In order: a lead byte alone, a sequence one byte short, a continuation byte with no lead,
    // and a byte that cannot start a sequence.
    EXPECT_FALSE(lq::is_valid_utf8("\xE6"));
    EXPECT_FALSE(lq::is_valid_utf8("\xE6\xB0"));
    EXPECT_FALSE(lq::is_valid_utf8("\x80"));
    EXPECT_FALSE(lq::is_valid_utf8("\xF8\x80\x80\x80"));
    EXPECT_TRUE(lq::is_valid_utf8("\xC0\x80"));  // overlong forms are accepted
}
