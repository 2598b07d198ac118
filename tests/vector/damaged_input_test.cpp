// A damaged input is never a plain success: every op that reads a layer
// says how many records it passed over and why, and a layer of nothing
// usable is refused by name.
#include "tests/support/shp_bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/vector/vector_oracle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

using namespace lqtest;

namespace {

// Ten 8 x 8 squares in a row, each with its NAME.
std::vector<ShpRecord> squares(int n = 10) {
    // Square i spans x from 10i to 10i + 8, so neighbours stand 2 apart and never touch; the
    // leading 5 is the shapefile type for polygons.
    std::vector<ShpRecord> r;
    for (int i = 0; i < n; ++i) r.push_back({5, {rect_ring(10.0 * i, 0, 10.0 * i + 8, 8)}});
    return r;
}
std::vector<std::vector<std::string>> names(int n = 10) {
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < n; ++i) rows.push_back({"n" + std::to_string(i)});
    return rows;
}
const std::vector<DbfColumn> kName{{"NAME", 'C', 10}};
// One square record: header, type, box, counts, one part start, five points.
constexpr size_t kSquareRecord = 8 + 44 + 4 + 5 * 16;

struct DamagedInput : ::testing::Test {
    TempFolder tmp;
    // Both paths come from tmp, so they must stay declared after it: members are initialised in
    // declaration order.
    std::string a = tmp.file("a.shp"), b = tmp.file("b.shp");
    // Runs before each test and writes b alone; a.shp is left to the test. The clip square reaches
    // x = 44, so it covers squares 0 to 3 and cuts square 4 (x 40 to 48) in two.
    void SetUp() override {
        // The clip layer of the two-layer ops: whole and clean.
        write_shapefile(tmp.file("b"), {{5, {rect_ring(-5, -5, 44, 20)}}}, kName, {{"b"}});
    }
    // a.shp cut 20 bytes into its seventh record: four records lost.
    void cut_a() {
        write_shapefile(tmp.file("a"), squares(), kName, names());
        // 100 header bytes, six records of 136 bytes and 20 more make 936. The seventh record
        // keeps its 8-byte header and 12 bytes of content, and records 8 to 10 are gone, which
        // gives the four lost.
        std::filesystem::resize_file(a, 100 + 6 * kSquareRecord + 20);
    }
    std::string run(const std::vector<std::string>& args, int* status = nullptr) { return run_vector_cli(args, status); }
};

}  // namespace

TEST_F(DamagedInput, ACutShapefileIsSaidByEveryOp) {
    cut_a();
    // Records are numbered from one here, and the file is named without its folder, so the text
    // doesn't depend on where the temp folder lies.
    const std::string said = "警告：4 条要素记录无法解析（a.shp：.shp 文件不完整，自第 7 条起的 4 条记录缺失或被截断），已跳过（其余要素正常）";
    struct Case {
        int op;
        std::string values;
        bool second_layer;
    } cases[] = {{0, "0.1", false},  {1, "1", false},   {2, "0", false},  {3, "", true},   {6, "0,0,100", false},
                 {7, "", false},     {8, "", false},    {9, "", false},   {10, "5,5", false}, {12, "", false},
                 {14, "0", false},   {18, "", false},   {21, "0", false}, {21, "1", false}, {21, "4", false},
                 {23, "", true},     {24, "", true},    {25, "", true},   {27, "", true},  {28, "", true},
                 {29, "", true},     {30, "", true},    {31, "", true},   {32, "0", false}, {34, "5", false},
                 {40, "", false},    {42, "", false},   {43, "-1", false}, {44, "", false}, {16, "0", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("op " + std::to_string(c.op) + " " + c.values);
        // Op 21 runs three times, and its value goes with the kind of file asked for: "1" with
        // .gpkg, "4" with .csv, "0" with .shp.
        const std::string ext = c.op == 40 ? ".csv" : c.op == 21 && c.values == "1" ? ".gpkg" : c.op == 21 && c.values == "4" ? ".csv" : ".shp";
        // The value is part of the name, which keeps the runs of op 21 apart; op 16 is given a
        // path without an extension.
        const std::string out = c.op == 16 ? tmp.file("split" + std::to_string(c.op)) : tmp.file("o" + std::to_string(c.op) + c.values + ext);
        std::vector<std::string> args{std::to_string(c.op), a, out};
        if (c.second_layer) args.insert(args.end(), {"--aux", b});
        // An empty value leaves the flag out altogether, so those ops are run on their defaults.
        if (!c.values.empty()) args.insert(args.end(), {"--values", c.values});
        // Starts at -1 so that a run which never sets the status can't pass for a success.
        int st = -1;
        const std::string text = run(args, &st);
        EXPECT_EQ(st, 0) << text;
        EXPECT_EQ(text.rfind("OK\n", 0), 0u) << text;
        EXPECT_NE(text.find(said), std::string::npos) << text;
    }
    // The six whole records are all there is: none comes out without its geometry.
    expect_ok({"0", a, tmp.file("s.shp"), "--values", "0.1"});
    // The count comes from OGR, not from the program's own reader, so a null or broken shape
    // written for a lost record would show as a count above 6 or as valid below count.
    LayerFacts s = ogr_layer_facts(tmp.file("s.shp"));
    EXPECT_EQ(s.count, 6);
    EXPECT_EQ(s.valid, 6);
}

TEST_F(DamagedInput, ACutSecondLayerIsSaidWithItsName) {
    write_shapefile(tmp.file("a"), squares(3), kName, names(3));
    write_shapefile(tmp.file("c"), squares(), kName, names());
    // The first layer is whole and the second is cut in its third record: 10 - 2 = 8 lost, counted
    // from 3. The warning has to name c.shp, not a.shp.
    std::filesystem::resize_file(tmp.file("c.shp"), 100 + 2 * kSquareRecord + 20);
    for (const char* op : {"3", "24", "25"}) {
        const std::string text = run({op, a, tmp.file(std::string("o") + op + ".shp"), "--aux", tmp.file("c.shp")});
        EXPECT_EQ(text.rfind("OK\n", 0), 0u) << text;
        EXPECT_NE(text.find("警告：8 条要素记录无法解析（c.shp：.shp 文件不完整，自第 3 条起的 8 条记录缺失或被截断）"), std::string::npos)
            << op << ": " << text;
    }
}

TEST_F(DamagedInput, TablesThatDoNotMatchTheShapesAreSaid) {
    // A table of fewer records than shapes, and a set without a table.
    write_shapefile(tmp.file("a"), squares(4), kName, names(2));
    // Written without columns or rows, which is what makes the set that has no .dbf.
    write_shapefile(tmp.file("n"), squares(3));
    struct Case {
        std::string in, said;
    } cases[] = {{a, "警告：a.shp 的属性表（.dbf）只有 2 条记录，2 条要素没有属性"},
                 {tmp.file("n.shp"), "警告：n.shp 缺少属性表（.dbf），要素没有属性"}};
    for (const Case& c : cases)
        for (const char* op : {"0", "7", "21"}) {
            // Both cases write to the same t0, t7 and t21 names, so the second case also runs over
            // existing outputs.
            const std::string text = run({op, c.in, tmp.file(std::string("t") + op + ".shp"), "--values", "0"});
            EXPECT_EQ(text.rfind("OK\n", 0), 0u) << text;
            EXPECT_NE(text.find(c.said), std::string::npos) << op << ": " << text;
        }
}

TEST_F(DamagedInput, CoordinatesThatAreNoNumbersAreSkippedAndSaid) {
    std::vector<ShpRecord> r = squares(6);
    // One bad coordinate is enough to drop a whole record: the second square gets a NaN x and the
    // third an infinite y, so 2 of 6 are passed over and the op still succeeds.
    r[1].parts[0][2].x = std::nan("");
    r[2].parts[0][1].y = INFINITY;
    write_shapefile(tmp.file("a"), r, kName, names(6));
    for (const char* op : {"0", "2", "3", "24", "25"}) {
        // One argument list serves all five ops, so the single-layer ones are handed --aux as
        // well.
        const std::string text = run({op, a, tmp.file(std::string("v") + op + ".shp"), "--aux", b, "--values", "0"});
        EXPECT_EQ(text.rfind("OK\n", 0), 0u) << text;
        EXPECT_NE(text.find("警告：2 条要素记录无法解析或超出单要素 64MB 上限（a.shp），已跳过"), std::string::npos)
            << op << ": " << text;
    }
}

TEST_F(DamagedInput, ALayerOfNothingUsableIsRefusedByName) {
    std::vector<ShpRecord> r = squares(2);
    // Every record gets a NaN, so nothing is left to work on and the warning of the test above
    // turns into a failure.
    for (ShpRecord& rec : r) rec.parts[0][0].x = std::nan("");
    write_shapefile(tmp.file("a"), r, kName, names(2));
    write_shapefile(tmp.file("mp"), {{8, {{{1, 1}, {2, 2}}}}}, kName, {{"m"}}, 8);
    int st = -1;
    // Compared as a whole, not searched: a refusal prints this text and nothing after it.
    EXPECT_EQ(run({"0", a, tmp.file("o.shp"), "--values", "1"}, &st),
              "FAIL\n没有可用的要素：2 条要素记录无法解析或超出单要素 64MB 上限（a.shp），已全部跳过\n");
    EXPECT_EQ(st, 1);
    EXPECT_EQ(run({"7", tmp.file("mp.shp"), tmp.file("o.shp")}), "FAIL\n不支持的几何类型：多点（MultiPoint）\n");
    // Both refused runs were given o.shp as target, so this one check covers them both.
    EXPECT_FALSE(std::filesystem::exists(tmp.file("o.shp")));
}

TEST_F(DamagedInput, OverlaysOfPolygonsSayWhatTheyLeftOut) {
    // One point lies inside the square of b and the other far outside it; both are counted as left
    // out, so the note doesn't depend on whether they overlap.
    write_shapefile(tmp.file("p"), {{1, {{{1, 1}}}}, {1, {{{90, 90}}}}}, kName, {{"p"}, {"q"}}, 1);
    for (const char* op : {"25", "29", "30"}) {
        const std::string text = run({op, tmp.file("p.shp"), tmp.file(std::string("u") + op + ".shp"), "--aux", b});
        EXPECT_EQ(text.rfind("OK\n", 0), 0u) << text;
        EXPECT_NE(text.find("（2 个点/线要素不参与面叠加，未输出）"), std::string::npos) << op << ": " << text;
    }
}
