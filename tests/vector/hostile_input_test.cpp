// Every vector operation meets hostile layers and parameters: it must answer
// with a result or a message, never crash or hang.
#include "core/vector/shp_reader.h"
#include "vector/vector_tool.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vec_builder.h"

#include <gtest/gtest.h>
#include <cmath>
#include <filesystem>
#include <limits>

using namespace lq;
using namespace lqtest;

// Runs each listed operation on six layers with two parameter sets. A refusal is as good as a
// result here, as long as it comes with a message; what the output holds is not checked.
TEST(VectorHostile, EmptyDegenerateAndNonFiniteLayersGetAnAnswer) {
    TempFolder tmp;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    vec_write_layer(tmp.file("empty.shp"), {}, {vec_field("N")});
    // One layer has NaN in an outer ring, the other polygon has it only in its hole, so a check of
    // outer rings alone would let the second through.
    vec_write_layer(tmp.file("nan.shp"),
                    {vec_polygon({{nan, 0}, {10, nan}, {10, 10}, {0, 10}}, {"a"}),
                     vec_polygon(vec_rect(0, 0, 10, 10), {"b"}, {{{nan, nan}, {3, 2}, {3, 3}}})},
                    {vec_field("N")});
    // Three ways to have no usable area: all vertices in one place, all on one line, and a square
    // of 1e-18 square units.
    vec_write_layer(tmp.file("degen.shp"),
                    {vec_polygon({{1, 1}, {1, 1}, {1, 1}}, {"a"}), vec_polygon({{0, 0}, {1, 1}, {2, 2}}, {"b"}),
                     vec_polygon(vec_rect(0, 0, 1e-9, 1e-9), {"c"})},
                    {vec_field("N")});
    // Extents whose width or area overflows a double.
    vec_write_layer(tmp.file("extreme.shp"),
                    {vec_polygon(vec_rect(0, 0, 1e200, 1e200), {"i"}), vec_polygon(vec_rect(-1.7e308, -1.7e308, 1.7e308, 1.7e308), {"a"}), vec_polygon(vec_rect(0, 0, 1, 1), {"b"}),
                     vec_line({{-1.7e308, 0}, {1.7e308, 0}}, {"c"})},
                    {vec_field("N")});
    vec_write_layer(tmp.file("nanline.shp"), {vec_line({{nan, nan}, {nan, 1}}, {"l"}), vec_line({{0, 0}, {0, 0}}, {"m"})},
                    {vec_field("N")});
    vec_write_layer(tmp.file("nanpts.shp"), {vec_point(nan, nan, {"p"}), vec_point(1, 1, {"q"})}, {vec_field("N")});
    // The same list of operation numbers stands in the empty-output test below, so a new operation
    // has to be added in both places.
    const int ops[] = {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 12, 14, 16, 17, 18, 21, 23, 24, 25, 27, 28, 29,
                       30, 31, 32, 33, 34, 35, 36, 40, 41, 42, 43, 44};
    // Not-a-number parameters are refused before any tool runs.
    const double params[][3] = {{1, 1, 0}, {1e-300, 1e300, -1}};
    for (const char* in : {"empty.shp", "nan.shp", "degen.shp", "extreme.shp", "nanline.shp", "nanpts.shp"}) {
        for (const auto& p : params) {
            for (int op : ops) {
                // The name depends on the operation alone, so later rounds meet the output an
                // earlier input left behind. Operation 40 gets a .csv name and 16 a name without
                // extension.
                std::string out = tmp.file("o" + std::to_string(op) + (op == 40 ? ".csv" : op == 16 ? "" : ".shp"));
                // The text argument carries the path of a second layer, by default the input
                // itself; operation 33 gets the point layer for every input.
                std::string text = op == 33 ? tmp.file("nanpts.shp") : tmp.file(in);
                std::string msg;
                // msg is declared anew for each call, so a text left by an earlier operation
                // cannot pass for an answer to this one.
                bool ok = run_vector_op(op, tmp.file(in), out, p[0], p[1], p[2], text, msg);
                EXPECT_TRUE(ok || !msg.empty()) << "op " << op << " on " << in << " with " << p[0];
            }
        }
    }
}

// Without an output the writers took the empty name for a file in the
// working folder, or answered with a text about extensions.
TEST(VectorHostile, AnEmptyOutputIsAskedForAndNothingIsWritten) {
    TempFolder tmp;
    vec_write_layer(tmp.file("a.shp"), {vec_polygon(vec_rect(0, 0, 10, 10), {"a"})}, {vec_field("N")});
    // Entries are counted after the input is written, so the files of a.shp are part of the number
    // compared at the end.
    const auto before = std::distance(std::filesystem::directory_iterator(tmp.path()), {});
    // A path of blanks and tabs counts as empty too and gets the same request for an output path.
    for (const char* out : {"", " \t "})
        for (int op : {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 12, 14, 16, 17, 18, 21, 23, 24, 25, 27, 28, 29, 30, 31, 32, 33,
                       34, 35, 36, 40, 41, 42, 43, 44}) {
            std::string msg;
            // Input, parameters and second layer are all usable, which leaves the output path as
            // the only reason to refuse.
            EXPECT_FALSE(run_vector_op(op, tmp.file("a.shp"), out, 1, 1, 1, tmp.file("a.shp"), msg)) << op;
            EXPECT_EQ(msg, "请选择输出路径") << op << " '" << out << "'";
        }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), {}), before);
}

TEST(VectorHostile, ResultsPastAnyCoordinateOnTheEarthAreNotWritten) {
    // A buffer or a fishnet cell of 1e10 map units: the file would hold
    // coordinates every reader takes for damage.
    TempFolder tmp;
    vec_write_layer(tmp.file("a.shp"), {vec_polygon(vec_rect(0, 0, 10, 10), {"a"})}, {vec_field("N")});
    for (int op : {1, 10}) {
        std::string msg;
        EXPECT_FALSE(run_vector_op(op, tmp.file("a.shp"), tmp.file("o.shp"), 1e10, 1e10, 0, "", msg)) << op;
        // The text has to name the range as the cause; any other refusal would pass the check
        // above without proving the limit works.
        EXPECT_NE(msg.find("超出有效范围"), std::string::npos) << op << " " << msg;
        // A refusal after the file was created would leave a partial layer behind, so the path
        // must not exist at all.
        EXPECT_FALSE(std::filesystem::exists(tmp.file("o.shp"))) << op;
    }
}

// Sets copied from older desktop systems name every file in capitals.
TEST(VectorHostile, CapitalFileNamesOfASetAreReadLikeLowerCaseOnes) {
    TempFolder tmp;
    const std::string geo =
        "GEOGCS[\"GCS_China_Geodetic_Coordinate_System_2000\",DATUM[\"D_China_2000\",SPHEROID[\"CGCS2000\",6378137.0,"
        "298.257222101]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]]";
    // The name is given as raw bytes of code page 936, not as UTF-8, so the comparison at the end
    // shows whether they pass through unchanged.
    vec_write_layer(tmp.file("b.shp"), {vec_polygon(vec_rect(100, 30, 101, 31), {"\xC8\xAB\xB9\xFA"})},
                    {vec_field("NAME")}, geo, "936");
    for (const char* ext : {"shp", "shx", "dbf", "prj", "cpg"}) {
        std::string up = ext;
        // The shift from small to capital letters holds because the extensions listed contain only
        // a to z.
        for (char& c : up) c = char(c - 'a' + 'A');
        // This form of rename throws when the source is absent, so the test also relies on
        // vec_write_layer having written all five files.
        std::filesystem::rename(tmp.file(std::string("b.") + ext), tmp.file("B." + up));
    }
    std::string msg;
    // A refusal that speaks of longitude and latitude is possible only if the projection in B.PRJ
    // was found; a distance of 100 makes no sense in degrees.
    EXPECT_FALSE(run_vector_op(1, tmp.file("B.SHP"), tmp.file("o1.shp"), 100, 0, 0, "", msg));
    EXPECT_NE(msg.find("经纬度"), std::string::npos) << msg;
    ASSERT_TRUE(run_vector_op(12, tmp.file("B.SHP"), tmp.file("o.shp"), 0, 0, 0, "", msg)) << msg;
    VectorLayer l = vec_read_layer(tmp.file("o.shp"));
    ASSERT_EQ(l.features.size(), 1u);
    ASSERT_EQ(l.features[0].attrs.size(), 1u);
    // The value comes from B.DBF, and the code page and projection checked next must have followed
    // the layer into the output.
    EXPECT_EQ(l.features[0].attrs[0], "\xC8\xAB\xB9\xFA");
    EXPECT_EQ(detect_output_codepage(tmp.file("o.shp"), {}), "936");
    EXPECT_EQ(l.prj, geo);
}

// A table of more fields than dBASE III knew, as merges and exports of
// statistics tables write them: every field is read and kept.
TEST(VectorHostile, ATableOfManyFieldsAndLongTextsKeepsThemAll) {
    TempFolder tmp;
    std::vector<DbfFieldDef> fields;
    DbfRow row;
    for (int i = 0; i < 300; ++i) {
        std::string name = "F" + std::to_string(i);
        // The first field has a width of 254 and the other 299 have 8, so a record holds 254 +
        // 2392 = 2646 bytes of field data.
        fields.push_back(vec_field(name.c_str(), 'C', i == 0 ? 254 : 8));
        row.push_back(i == 0 ? std::string(84, 'x') + std::string(170 / 3, 'x') + "全国人民" : name);
    }
    // The text is 84 + 56 letters and four characters of three bytes, 152 bytes in all. It is
    // padded to the field width and stripped of blanks again, the form in which the reader is
    // expected to return it.
    row[0].resize(254, ' ');
    while (!row[0].empty() && row[0].back() == ' ') row[0].pop_back();
    vec_write_layer(tmp.file("w.shp"), {vec_polygon(vec_rect(0, 0, 1, 1), row)}, fields, "", "UTF-8");
    std::string msg;
    ASSERT_TRUE(run_vector_op(12, tmp.file("w.shp"), tmp.file("o.shp"), 0, 0, 0, "", msg)) << msg;
    VectorLayer l = vec_read_layer(tmp.file("o.shp"));
    ASSERT_EQ(l.fields.size(), 300u);
    ASSERT_EQ(l.features.size(), 1u);
    // Comparing the whole row catches a lost field, a shifted one and a cut text at once.
    EXPECT_EQ(l.features[0].attrs, row);
}
