// Layers in different code pages overlaid into one output: each layer's
// texts are decoded through its own .cpg and written in the output's one,
// so a reader that honours the .cpg shows every original character.
#include "core/text/codepage.h"
#include "tests/support/geo_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vec_builder.h"
#include "vector/vector_tool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace lq;
using namespace lqtest;

namespace {
const char* kGbkQuanGuo = "\xC8\xAB\xB9\xFA";  // 全国 in GBK
std::string cpg_of(const std::string& shp) {
    std::ifstream f(shp.substr(0, shp.size() - 4) + ".cpg");
    std::string s;
    std::getline(f, s);
    return s;
}
// What GDAL shows of the output's attributes (it decodes through the .cpg).
std::string ogr_attributes(const std::string& shp) {
    return geo_run_capture({"ogrinfo", "-ro", "-al", "-q", "-geom=NO", shp});
}
}  // namespace

TEST(VectorCodepages, GbkAndUtf8LayersKeepTheirChineseThroughEveryTwoLayerTool) {
    TempFolder tmp;
    std::string gbk = tmp.file("gbk.shp"), utf = tmp.file("utf.shp");
    vec_write_layer(gbk, {vec_polygon(vec_rect(0, 0, 10, 10), {kGbkQuanGuo})}, {vec_field("NAME")}, "", "936");
    vec_write_layer(utf, {vec_polygon(vec_rect(5, 5, 15, 15), {"省界"})}, {vec_field("名称")}, "", "UTF-8");
    // The merge matches fields by name: a GBK layer with the same field.
    std::string utf2 = tmp.file("utf2.shp");
    vec_write_layer(utf2, {vec_polygon(vec_rect(5, 5, 15, 15), {"省界"})}, {vec_field("NAME")}, "", "UTF-8");
    struct Case {
        int op;
        const char* a;
        const char* b;
        const char* cpg;
    } cases[] = {{23, "gbk.shp", "utf.shp", "936"}, {25, "gbk.shp", "utf.shp", "936"},
                 {23, "utf.shp", "gbk.shp", "UTF-8"}, {29, "utf.shp", "gbk.shp", "UTF-8"},
                 {30, "gbk.shp", "utf.shp", "936"}, {31, "gbk.shp", "utf.shp", "936"},
                 {27, "gbk.shp", "utf.shp", "936"}, {5, "gbk.shp", "utf2.shp", "936"}};
    for (const Case& c : cases) {
        std::string out = tmp.file("out" + std::to_string(c.op) + c.a);
        std::string msg;
        ASSERT_TRUE(run_vector_op(c.op, tmp.file(c.a), out, 0, 0, 0, tmp.file(c.b), msg)) << c.op << " " << msg;
        EXPECT_EQ(cpg_of(out), c.cpg) << c.op;
        std::string shown = ogr_attributes(out);
        EXPECT_NE(shown.find("全国"), std::string::npos) << c.op << shown;
        EXPECT_NE(shown.find("省界"), std::string::npos) << c.op << shown;
        EXPECT_EQ(shown.find("鍏"), std::string::npos) << c.op;
    }
}

TEST(VectorCodepages, ATextTheFirstLayersPageCannotHoldTurnsTheOutputToUtf8) {
    TempFolder tmp;
    vec_write_layer(tmp.file("gbk.shp"), {vec_polygon(vec_rect(0, 0, 10, 10), {kGbkQuanGuo})}, {vec_field("NAME")}, "",
                    "936");
    // U+20000 has no GBK form.
    vec_write_layer(tmp.file("ext.shp"), {vec_polygon(vec_rect(5, 5, 15, 15), {"\xF0\xA0\x80\x80"})}, {vec_field("N")},
                    "", "UTF-8");
    std::string msg;
    ASSERT_TRUE(run_vector_op(23, tmp.file("gbk.shp"), tmp.file("o.shp"), 0, 0, 0, tmp.file("ext.shp"), msg)) << msg;
    EXPECT_EQ(cpg_of(tmp.file("o.shp")), "UTF-8");
    VectorLayer l = vec_read_layer(tmp.file("o.shp"));
    ASSERT_EQ(l.features.size(), 1u);
    EXPECT_EQ(l.features[0].attrs[0], "全国");
    EXPECT_EQ(l.features[0].attrs[1], "\xF0\xA0\x80\x80");
}

// 全国人 fills a GBK field of 6 bytes and needs 9 in UTF-8: the field grows
// instead of losing its last character.
TEST(VectorCodepages, ATextThatGrowsInTheOutputsPageKeepsEveryCharacter) {
    TempFolder tmp;
    vec_write_layer(tmp.file("gbk.shp"), {vec_polygon(vec_rect(0, 0, 10, 10), {"\xC8\xAB\xB9\xFA\xC8\xCB"})},
                    {vec_field("NAME", 'C', 6)}, "", "936");
    vec_write_layer(tmp.file("utf.shp"), {vec_polygon(vec_rect(5, 5, 15, 15), {"省界"})}, {vec_field("M")}, "", "UTF-8");
    for (int op : {23, 25, 27}) {
        std::string out = tmp.file("o" + std::to_string(op) + ".shp"), msg;
        ASSERT_TRUE(run_vector_op(op, tmp.file("utf.shp"), out, 0, 0, 0, tmp.file("gbk.shp"), msg)) << op << msg;
        std::string shown = ogr_attributes(out);
        EXPECT_NE(shown.find("NAME (String) = 全国人"), std::string::npos) << op << shown;
    }
}

// The merged layer's fields are the first layer's: a GBK text that fills its
// own field takes half again as many bytes in UTF-8 and widens the field.
TEST(VectorCodepages, MergeWidensAFieldForARecodedTextAndNamesOneThatCannotFit) {
    TempFolder tmp;
    std::string place;  // 第一测区黑龙江省哈尔滨市: 24 bytes in GBK
    ASSERT_TRUE(recode_text("第一测区黑龙江省哈尔滨市", "UTF-8", "936", place));
    ASSERT_EQ(place.size(), 24u);
    vec_write_layer(tmp.file("utf.shp"), {vec_polygon(vec_rect(0, 0, 1, 1), {"省界"})}, {vec_field("NAME", 'C', 30)}, "", "UTF-8");
    vec_write_layer(tmp.file("gbk.shp"), {vec_polygon(vec_rect(5, 5, 6, 6), {place})}, {vec_field("NAME", 'C', 24)}, "", "936");
    std::string out = tmp.file("m.shp"), msg;
    ASSERT_TRUE(run_vector_op(5, tmp.file("utf.shp") + ";" + tmp.file("gbk.shp"), out, 0, 0, 0, "", msg)) << msg;
    EXPECT_EQ(cpg_of(out), "UTF-8");
    const std::string shown = ogr_attributes(out);
    EXPECT_NE(shown.find("NAME (String) = 第一测区黑龙江省哈尔滨市\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("NAME (String) = 省界\n"), std::string::npos) << shown;
    // 127 GBK characters fill 254 bytes; in UTF-8 they are 381.
    std::string long_text;
    for (int i = 0; i < 127; ++i) long_text += place.substr(0, 2);
    vec_write_layer(tmp.file("long.shp"), {vec_polygon(vec_rect(5, 5, 6, 6), {long_text})}, {vec_field("NAME", 'C', 254)}, "", "936");
    EXPECT_FALSE(run_vector_op(5, tmp.file("utf.shp") + ";" + tmp.file("long.shp"), tmp.file("n.shp"), 0, 0, 0, "", msg));
    EXPECT_EQ(msg.rfind("字段 NAME 的值“第第第", 0), 0u) << msg;
    EXPECT_NE(msg.find("长 381 字节，超过 DBF 字段上限 254 字节，未合并"), std::string::npos) << msg;
    EXPECT_FALSE(std::filesystem::exists(tmp.file("n.shp")));
}

// GDAL cuts 行政区名称 to its first ten UTF-8 bytes, mid-character: the
// name is 行政区, and the layer's texts stay UTF-8.
TEST(VectorCodepages, AUtf8FieldNameCutMidCharacterKeepsItsWholeCharacters) {
    TempFolder tmp;
    vec_write_layer(tmp.file("gbk.shp"), {vec_polygon(vec_rect(0, 0, 10, 10), {kGbkQuanGuo})}, {vec_field("NAME")}, "",
                    "936");
    vec_write_layer(tmp.file("utf.shp"), {vec_polygon(vec_rect(5, 5, 15, 15), {"乙地"})}, {vec_field("X")}, "",
                    "UTF-8");
    {
        std::fstream dbf(tmp.file("utf.dbf"), std::ios::in | std::ios::out | std::ios::binary);
        dbf.seekp(32);
        dbf.write("\xE8\xA1\x8C\xE6\x94\xBF\xE5\x8C\xBA\xE5", 10);  // 行政区 and one byte of 名
    }
    std::string msg;
    ASSERT_TRUE(run_vector_op(23, tmp.file("gbk.shp"), tmp.file("o.shp"), 0, 0, 0, tmp.file("utf.shp"), msg)) << msg;
    EXPECT_EQ(msg.find("GBK"), std::string::npos) << msg;
    std::string shown = ogr_attributes(tmp.file("o.shp"));
    EXPECT_NE(shown.find("行政区 (String) = 乙地"), std::string::npos) << shown;
}

TEST(VectorCodepages, EverySpellingOfTheCodePageAndTheLanguageByteDecodeTheTexts) {
    // Texts as iconv -t GBK writes them. 全省 in GBK (C8 AB CA A1) happens to
    // be valid UTF-8 too: only the table's language byte tells.
    const std::string quanguo = kGbkQuanGuo + std::string("\xC8\xCB\xC3\xF1");  // 全国人民
    const std::string quansheng = "\xC8\xAB\xCA\xA1";                           // 全省
    const std::string xian = "\xC8\xAB\xB9\xFA\xBE\x80";                         // 全国線, 線 beyond GB2312
    struct Case {
        const char* cpg;  // nullptr: no .cpg
        int ldid;         // language driver byte, -1: as written
        std::string bytes;
        const char* shown;
    } cases[] = {
        {"936", -1, quanguo, "全国人民"},        {"GBK", -1, quanguo, "全国人民"},
        {"CP936", -1, quanguo, "全国人民"},      {"cp936", -1, quanguo, "全国人民"},
        {"ANSI 936", -1, quanguo, "全国人民"},   {"GB2312", -1, xian, "全国線"},
        {"UTF-8", -1, "全国人民", "全国人民"},   {"utf8", -1, "全国人民", "全国人民"},
        {"65001", -1, "全国人民", "全国人民"},   {"\xEF\xBB\xBFUTF-8\r\n", -1, "全国人民", "全国人民"},
        {nullptr, 0x4D, quansheng, "全省"},      {nullptr, 0x7A, quanguo, "全国人民"},
        {nullptr, 0, quanguo, "全国人民"},       {nullptr, 0, "全国人民", "全国人民"},
    };
    TempFolder tmp;
    vec_write_layer(tmp.file("b.shp"), {vec_polygon(vec_rect(5, 5, 15, 15), {"省界"})}, {vec_field("M")}, "",
                    "UTF-8");
    int n = 0;
    for (const Case& c : cases) {
        const std::string a = tmp.file("a" + std::to_string(++n) + ".shp");
        vec_write_layer(a, {vec_polygon(vec_rect(0, 0, 10, 10), {c.bytes})}, {vec_field("NAME")}, "",
                        c.cpg ? c.cpg : "936");
        const std::string stem = a.substr(0, a.size() - 4);
        if (!c.cpg) std::filesystem::remove(stem + ".cpg");
        if (c.ldid >= 0) {
            std::fstream dbf(stem + ".dbf", std::ios::in | std::ios::out | std::ios::binary);
            dbf.seekp(29);
            dbf.put(static_cast<char>(c.ldid));
        }
        const std::string out = tmp.file("o" + std::to_string(n) + ".shp");
        std::string msg;
        ASSERT_TRUE(run_vector_op(23, a, out, 0, 0, 0, tmp.file("b.shp"), msg)) << n << " " << msg;
        std::string shown = ogr_attributes(out);
        EXPECT_NE(shown.find(std::string("NAME (String) = ") + c.shown), std::string::npos)
            << (c.cpg ? c.cpg : "no .cpg") << " / " << c.ldid << "\n" << shown;
        EXPECT_NE(shown.find("省界"), std::string::npos) << n << shown;
    }
}

// A table that never said its page (no .cpg, a language byte naming no
// page) is only guessed to be GBK: its output claims no page in a .cpg and
// keeps the byte, so every reader takes the texts as it took the input's.
TEST(VectorCodepages, AGuessedCodePageKeepsTheLanguageByteInsteadOfANewCpg) {
    TempFolder tmp;
    const std::string latin = "Caf\xE9 cr\xE8me";  // as a Western Windows writer leaves it
    for (int ldid : {0x57, 0x00}) {
        SCOPED_TRACE(ldid);
        const std::string a = tmp.file("a" + std::to_string(ldid) + ".shp");
        vec_write_layer(a, {vec_polygon(vec_rect(0, 0, 10, 10), {latin})}, {vec_field("NAME")}, "", nullptr);
        const std::string stem = a.substr(0, a.size() - 4);
        {
            std::fstream dbf(stem + ".dbf", std::ios::in | std::ios::out | std::ios::binary);
            dbf.seekp(29);
            dbf.put(static_cast<char>(ldid));
        }
        for (int op : {0, 21}) {
            const std::string out = tmp.file("o" + std::to_string(op) + "_" + std::to_string(ldid) + ".shp");
            std::string msg;
            ASSERT_TRUE(run_vector_op(op, a, out, 0, 0, 0, "", msg)) << op << " " << msg;
            EXPECT_FALSE(std::filesystem::exists(out.substr(0, out.size() - 4) + ".cpg")) << op;
            std::ifstream dbf(out.substr(0, out.size() - 4) + ".dbf", std::ios::binary);
            dbf.seekg(29);
            EXPECT_EQ(dbf.get(), ldid) << op;
            // GDAL shows the output's text as it shows the input's.
            auto value = [](const std::string& shown) {
                const size_t at = shown.find("NAME (String) = ");
                return at == std::string::npos ? std::string() : shown.substr(at, shown.find('\n', at) - at);
            };
            EXPECT_EQ(value(ogr_attributes(out)), value(ogr_attributes(a))) << op;
            EXPECT_FALSE(value(ogr_attributes(a)).empty());
        }
    }
    // Split by attribute passes the input's page on to every set it writes.
    vec_write_layer(tmp.file("w.shp"), {vec_polygon(vec_rect(0, 0, 10, 10), {latin})}, {vec_field("NAME")}, "", "1252");
    std::string msg;
    ASSERT_TRUE(run_vector_op(16, tmp.file("w.shp"), tmp.file("split"), 0, 0, 0, "", msg)) << msg;
    int sets = 0;
    for (const auto& e : std::filesystem::directory_iterator(tmp.file("split")))
        if (e.path().extension() == ".shp") {
            ++sets;
            EXPECT_EQ(cpg_of(e.path().string()), "1252") << e.path();
        }
    EXPECT_EQ(sets, 1);
}

// A .cpg that lies about the bytes (UTF-8 over GBK texts, as a copied .cpg
// leaves them) must not put bytes that are no UTF-8 into a UTF-8 output: the
// texts are read by what they are, and the message says so; bytes no page
// decodes are counted and replaced.
TEST(VectorCodepages, TextsThatTheirCpgDoesNotDecodeAreReadByWhatTheyAreAndCounted) {
    TempFolder tmp;
    const char* kGbkShengJie = "\xCA\xA1\xBD\xE7";  // 省界 in GBK
    vec_write_layer(tmp.file("gbk.shp"), {vec_polygon(vec_rect(0, 0, 10, 10), {kGbkQuanGuo})}, {vec_field("NAME")}, "",
                    "936");
    vec_write_layer(tmp.file("liar.shp"), {vec_polygon(vec_rect(5, 5, 15, 15), {kGbkShengJie})}, {vec_field("NAME")},
                    "", "UTF-8");
    vec_write_layer(tmp.file("utf.shp"), {vec_polygon(vec_rect(5, 5, 15, 15), {"省界"})}, {vec_field("NAME")}, "",
                    "UTF-8");
    vec_write_layer(tmp.file("liar_a.shp"), {vec_polygon(vec_rect(0, 0, 10, 10), {kGbkQuanGuo})}, {vec_field("NAME")},
                    "", "UTF-8");
    vec_write_layer(tmp.file("junk.shp"), {vec_polygon(vec_rect(5, 5, 15, 15), {"\xFF\xFE" "A"})},
                    {vec_field("NAME")}, "", "UTF-8");
    struct Case {
        int op;
        const char* a;
        const char* b;
        const char* note;  // what the message must say
        const char* shown;  // what a reader of the output must see, beside 全国
    };
    const std::string guessed_b = "liar.shp：1 个文本不能按代码页 UTF-8 解码，已按 GBK 解码";
    const std::string guessed_a = "liar_a.shp：1 个文本不能按代码页 UTF-8 解码，已按 GBK 解码";
    const std::string lost = "junk.shp：1 个文本无法解码，无法识别的字节已替换为 \xEF\xBF\xBD";
    const Case cases[] = {
        {23, "gbk.shp", "liar.shp", guessed_b.c_str(), "省界"},  {25, "gbk.shp", "liar.shp", guessed_b.c_str(), "省界"},
        {31, "gbk.shp", "liar.shp", guessed_b.c_str(), "省界"},  {29, "gbk.shp", "liar.shp", guessed_b.c_str(), "省界"},
        {30, "gbk.shp", "liar.shp", guessed_b.c_str(), "省界"},  {27, "gbk.shp", "liar.shp", guessed_b.c_str(), "省界"},
        {5, "gbk.shp", "liar.shp", guessed_b.c_str(), "省界"},   {23, "liar_a.shp", "utf.shp", guessed_a.c_str(), "省界"},
        {5, "liar_a.shp", "utf.shp", guessed_a.c_str(), "省界"}, {23, "liar_a.shp", "junk.shp", lost.c_str(), "A"},
        {5, "gbk.shp", "junk.shp", lost.c_str(), "A"},
    };
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.op) + " " + c.a + " " + c.b;
        std::string out = tmp.file("out" + std::to_string(c.op) + c.a + c.b);
        std::string msg;
        ASSERT_TRUE(run_vector_op(c.op, tmp.file(c.a), out, 0, 0, 0, tmp.file(c.b), msg)) << what << " " << msg;
        EXPECT_NE(msg.find(c.note), std::string::npos) << what << ": " << msg;
        VectorLayer l = vec_read_layer(out);
        const std::string page = cpg_of(out);
        for (const VectorFeature& f : l.features)
            for (const std::string& t : f.attrs) {
                std::string u;
                EXPECT_TRUE(recode_text(t, page, "UTF-8", u)) << what << ": a text that is no " << page;
            }
        std::string shown = ogr_attributes(out);
        EXPECT_NE(shown.find("全国"), std::string::npos) << what << shown;
        EXPECT_NE(shown.find(c.shown), std::string::npos) << what << shown;
        EXPECT_EQ(shown.find("鍏"), std::string::npos) << what;
    }
}

// Conversion into a format of UTF-8 text does the same for its one layer.
TEST(VectorCodepages, ConversionReadsTextsTheCpgDoesNotDecodeByWhatTheyAre) {
    TempFolder tmp;
    vec_write_layer(tmp.file("liar.shp"), {vec_polygon(vec_rect(0, 0, 10, 10), {kGbkQuanGuo})}, {vec_field("NAME")},
                    "", "UTF-8");
    for (const char* out : {"o.gpkg", "o.csv"}) {
        std::string msg;
        ASSERT_TRUE(run_vector_op(21, tmp.file("liar.shp"), tmp.file(out), out[2] == 'g' ? 1 : 4, 0, 0, "", msg))
            << out << " " << msg;
        EXPECT_EQ(msg, "矢量转换完成（liar.shp：1 个文本不能按代码页 UTF-8 解码，已按 GBK 解码）") << out;
        std::string shown = geo_run_capture({"ogrinfo", "-ro", "-al", "-q", "-geom=NO", tmp.file(out)});
        EXPECT_NE(shown.find("全国"), std::string::npos) << out << shown;
    }
}
