/*
 * Feeds XML texts to parse_model_metadata and compares the system text, the origin with its state,
 * and the damaged flag with expected values. One table holds texts that must parse, a second holds
 * texts that must come back as damaged with nothing kept from them. Further tests cover the
 * numeric locale, the round trip through metadata_xml_text and reading from disk through
 * read_model_metadata. The tests share no data; the one that changes the process locale puts it
 * back itself.
 */
#include "model/input/model_metadata.h"

#include "tests/support/temp_dir.h"
#include "tests/support/tileset_builder.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

using lq::ModelMetadata;

namespace {

using O = ModelMetadata::Origin;

// Puts the little-endian mark FF FE first, then each character as its byte and a zero byte, so 'M'
// becomes 4D 00. This is right for ASCII only; a byte from 80 up would turn into some other
// character.
std::string utf16le(const std::string& ascii) {
    std::string o = "\xFF\xFE";
    for (char c : ascii) o += c, o += '\0';
    return o;
}

}  // namespace

TEST(ModelMetadataReader, ReadsWhatEveryCallerReadsTheSameWay) {
    struct Case {
        std::string text;
        std::string srs;
        // None goes with an absent or blank origin, Invalid with origin text that cannot be used.
        // Both leave the numbers at zero, so the state alone tells them from a real origin of
        // 0,0,0.
        O state;
        double x, y, z;
    } cases[] = {
        {"<M><SRSOrigin>1.5,2,3</SRSOrigin></M>", "", O::Valid, 1.5, 2, 3},
        // blanks around the fields, before a comma as after it
        {"<M><SRSOrigin>1 ,2,3</SRSOrigin></M>", "", O::Valid, 1, 2, 3},
        {"<M><SRSOrigin> 1, 2 , 3\n</SRSOrigin></M>", "", O::Valid, 1, 2, 3},
        {"<M><SRSOrigin>+7,-8,9e1</SRSOrigin><SRS>   </SRS></M>", "", O::Valid, 7, -8, 90},
        // an origin that cannot be read whole is no origin of fields read so far
        {"<M><SRSOrigin>1,2</SRSOrigin></M>", "", O::Invalid, 0, 0, 0},
        {"<M><SRSOrigin>0,nan,0</SRSOrigin></M>", "", O::Invalid, 0, 0, 0},
        {"<M><SRSOrigin>0,0,1e400</SRSOrigin></M>", "", O::Invalid, 0, 0, 0},
        {"<M><SRSOrigin>1e300,0,0</SRSOrigin></M>", "", O::Invalid, 0, 0, 0},
        {"<M><SRSOrigin>1,2,3,4</SRSOrigin></M>", "", O::Invalid, 0, 0, 0},
        {"<M><SRSOrigin>1;2;3</SRSOrigin></M>", "", O::Invalid, 0, 0, 0},
        // an empty origin is none
        {"<M><SRSOrigin> \n </SRSOrigin><SRS>EPSG:4547</SRS></M>", "EPSG:4547", O::None, 0, 0, 0},
        {"<M><SRSOrigin/></M>", "", O::None, 0, 0, 0},
        {"<M><SRS> \r\n EPSG:4326 \n</SRS></M>", "EPSG:4326", O::None, 0, 0, 0},
        {"<M><x:SRS>WGS84</x:SRS></M>", "WGS84", O::None, 0, 0, 0},
        {"<M><SRS a=\"1\">x</SRS></M>", "x", O::None, 0, 0, 0},
        // the first element counts, at any depth; a comment names none
        {"<M><!-- <SRS>no</SRS> --><A><SRS>a</SRS></A><SRS>b</SRS></M>", "a", O::None, 0, 0, 0},
        {"<M><SRS>PROJCS[\"a &amp; b\"]<!-- c --></SRS></M>", "PROJCS[\"a & b\"]", O::None, 0, 0, 0},
        {"<M><SRS><![CDATA[EPSG:4547]]></SRS></M>", "EPSG:4547", O::None, 0, 0, 0},
        // elements side by side without a root, as some writers leave them
        {"<SRS>EPSG:4547</SRS>\n<SRSOrigin>500000,3000000,0</SRSOrigin>", "EPSG:4547", O::Valid, 500000, 3000000, 0},
        {"\xEF\xBB\xBF<M><SRS>EPSG:4547</SRS></M>", "EPSG:4547", O::None, 0, 0, 0},
        {utf16le("<?xml version=\"1.0\" encoding=\"UTF-16\"?><M><SRSOrigin>4,5,6</SRSOrigin></M>"), "", O::Valid, 4, 5, 6},
        // the bytes of another code page pass through as they are
        {"<?xml version=\"1.0\" encoding=\"GB2312\"?><M><SRS>\xb1\xb1\xbe\xa9</SRS></M>", "\xb1\xb1\xbe\xa9", O::None, 0,
         0, 0},
        {"", "", O::None, 0, 0, 0},
        {" \n", "", O::None, 0, 0, 0},
        {"<?xml version=\"1.0\"?>", "", O::None, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const ModelMetadata m = lq::parse_model_metadata(c.text);
        // A bad origin does not make the document damaged: the rows with O::Invalid are
        // well-formed XML and must pass this check too.
        EXPECT_FALSE(m.damaged) << c.text;
        EXPECT_EQ(m.srs, c.srs) << c.text;
        EXPECT_EQ(m.origin_state, c.state) << c.text;
        // Exact comparison works because the coordinates of the valid rows, such as 1.5 or 9e1 =
        // 90, have exact values as doubles.
        EXPECT_EQ(m.origin[0], c.x) << c.text;
        EXPECT_EQ(m.origin[1], c.y) << c.text;
        EXPECT_EQ(m.origin[2], c.z) << c.text;
    }
}

// The first text holds a complete SRS and a complete origin and lacks only the closing tag of M.
// Both values must still be dropped, so a caller never gets half of a cut-off file.
TEST(ModelMetadataReader, AFileThatIsNoWholeDocumentIsDamagedAndSaysNothing) {
    // The two UTF-16 texts state their length because they contain zero bytes; built from the bare
    // literal, the first would end after FF FE 3C.
    const std::string texts[] = {"<M><SRS>EPSG:4547</SRS><SRSOrigin>1,2,3</SRSOrigin>",
                                 "<SRS>x",
                                 "<M><SRS>a<b</SRS></M>",
                                 "SRSOrigin>1,2,3<",
                                 "<M></N>",
                                 std::string("\xFF\xFE<\0M", 5),  // an odd byte count
                                 std::string("\xFF\xFE\x00\xD8<\0", 6)};  // a lone surrogate
    for (const std::string& text : texts) {
        const ModelMetadata m = lq::parse_model_metadata(text);
        EXPECT_TRUE(m.damaged) << text;
        EXPECT_EQ(m.srs, "") << text;
        EXPECT_EQ(m.origin_state, O::Invalid) << text;
        EXPECT_EQ(m.origin[0], 0) << text;
    }
    // Too deep for the parser is damaged too, never a crash.
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    EXPECT_TRUE(lq::parse_model_metadata(deep).damaged);
}

// German number format has a comma as its decimal mark. A locale-bound conversion would stop at
// the dot of "0.5" and give 0, and the comma is also what separates the three fields.
TEST(ModelMetadataReader, OriginsAreReadInTheCLocale) {
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied at once, since a later setlocale call may overwrite the string that the pointer
    // refers to.
    const std::string saved = old ? old : "C";
    // A failed setlocale changes nothing, so the skip has no locale to restore.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 not installed";
    const ModelMetadata m = lq::parse_model_metadata("<M><SRSOrigin>0.5,1.25,2</SRSOrigin></M>");
    // Restored ahead of the checks, so that neither they nor later tests in this process run with
    // the German format.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(m.origin[0], 0.5);
    EXPECT_EQ(m.origin[1], 1.25);
}

// The writer's file reads back through the reader, a system text with the
// characters XML reserves included.
TEST(ModelMetadataReader, TheWrittenFileReadsBackWhole) {
    // The writer puts out nine decimals. 500000.123456789 has 15 significant digits, which survive
    // the way from double to text and back, so the loop below can ask for equality instead of a
    // tolerance.
    const double origin[3] = {500000.123456789, -3000000, 0.5};
    for (const std::string& srs : {std::string("EPSG:4547"), std::string("LOCAL_CS[\"a<b & c>d\"]"), std::string()}) {
        const std::string xml = lq::metadata_xml_text(srs, origin);
        const ModelMetadata m = lq::parse_model_metadata(xml);
        EXPECT_FALSE(m.damaged) << xml;
        EXPECT_EQ(m.srs, srs) << xml;
        ASSERT_EQ(m.origin_state, O::Valid) << xml;
        for (int k = 0; k < 3; ++k) EXPECT_EQ(m.origin[k], origin[k]) << xml;
    }
    EXPECT_EQ(lq::metadata_origin_text(origin), "500000.123456789,-3000000.000000000,0.500000000");
}

TEST(ModelMetadataReader, FilesAreReadWholeAndOnlyRegularOnes) {
    lqtest::TempFolder t;
    ModelMetadata m;
    // The return value says whether a file could be read, not whether its XML was good: a missing
    // file and a folder give false, while the oversized file below gives true with damaged set.
    EXPECT_FALSE(lq::read_model_metadata(t.file("none.xml"), m));
    EXPECT_FALSE(lq::read_model_metadata(t.path(), m));
    std::string big = "<M><SRS>EPSG:4547</SRS><SRSOrigin>1,2,3</SRSOrigin>";
    // 20 << 20 is 20971520 blanks, 20 MiB. The document is well formed, so its size alone is what
    // makes it count as damaged, although the SRS and origin stand at its very front.
    big += std::string(20u << 20, ' ');
    big += "</M>";
    lqtest::write_file_bytes(t.file("big.xml"), big);
    ASSERT_TRUE(lq::read_model_metadata(t.file("big.xml"), m));
    EXPECT_TRUE(m.damaged);
    // The path must be filled in for a damaged file as well, because the message is built from it:
    // the bare file name first, the full path last.
    EXPECT_EQ(m.file, t.file("big.xml"));
    EXPECT_EQ(lq::metadata_damaged_text(m.file),
              "big.xml 不是完整有效的 XML，无法读取坐标系与原点：" + t.file("big.xml"));
}
