// Tools 7, 8, 9 and 24 through run_tool, as the panel runs them.
#include "core/platform/platform.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"
#include "tests/support/tileset_builder.h"
#include "tools/runner/run_tool.h"

#include <osg/Geometry>
#include <osg/Texture>
#include <osgDB/ReadFile>

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace lqtest;

namespace {
// Runs numbered tools through lq::run_tool and checks the returned flag, the exact Chinese message
// and what is left on disk. The helper below widens a short value list to six numbers with zeros,
// drops extras, and returns flag and message as a pair. The first test takes a table of cases in
// order inside one temporary folder, so later checks depend on what earlier cases wrote. The
// second starts the command-line driver on a real tile and has osgconv read its output. The last
// feeds in damaged tiles and looks for their names in the answers.
std::pair<bool, std::string> run(int id, const std::string& in, const std::string& out,
                                 std::vector<double> v = {}, const std::string& aux = "") {
    double vals[6] = {0, 0, 0, 0, 0, 0};
    for (size_t k = 0; k < v.size() && k < 6; ++k) vals[k] = v[k];
    std::string msg;
    bool ok = lq::run_tool(id, in.c_str(), out.c_str(), vals, &aux, &msg);
    return {ok, msg};
}
}  // namespace

TEST(ModelToolsThroughRunTool, AnswersOfToolsSevenEightNineAndTwentyFour) {
    TempFolder t;
    std::string in = t.path() + "/倾斜模型";
    build_tile_set({in, true, true});
    std::string shp = t.path() + "/面.shp";
    // The ring is in world coordinates around the origin 500000, 3000000, and spans 16 by 12
    // units. Of the set's six tiles the clip case then expects three written, two outside and one
    // unreadable.
    write_polygon_shp(shp, {{rect_ring(500000 - 1, 3000000 - 1, 500000 + 15, 3000000 + 11)}});

    struct Case {
        int id;
        std::string out;
        std::vector<double> v;
        std::string aux;
        bool ok;
        std::string msg;
    } cases[] = {
        {7, t.path() + "/shift", {0.5}, "", true, "高程转换完成: 5 个分块（跳过 1：无法读取 1（Data/Tile_+005_+000/Tile_+005_+000_L21_0.osgb））"},
        {7, t.path() + "/zero", {0}, "", false, "修正量为 0（无需转换）"},
        {8, t.path() + "/clip", {}, "", false, "请选择裁剪面 SHP"},
        {8, t.path() + "/clip", {}, shp, true, "模型裁剪完成: 3 个分块（跳过 3：范围外 2，无法读取 1（Data/Tile_+005_+000/Tile_+005_+000_L21_0.osgb））"},
        {9, t.path() + "/split", {0}, "", false, "请选择分割面 SHP"},
        // the garbage tile is skipped and named: 6 organisational copies and
        // 12 cut pieces
        {9, t.path() + "/split", {1, 0, 2, 3}, "", true,
         "模型分割完成: 18 个分块/块组合（每块独立文件夹 " + t.path() + "/split/NN/；跳过 1 个无法读取的分块：Data/Tile_+005_+000/Tile_+005_+000_L21_0.osgb）"},
        {24, t.path() + "/merged/all.osgb", {0}, "", true, "模型合并完成: 5/6 块 -> " + t.path() + "/merged/all.osgb（跳过 1 个无法读取的分块：Data/Tile_+005_+000/Tile_+005_+000_L21_0.osgb）"},
        {7, in, {1}, "", false, "输出路径与输入相同，请另选输出位置"},
        {8, in, {}, shp, false, "输出路径与输入相同，请另选输出位置"},
        {9, in, {1, 0, 2, 3}, "", false, "输出路径与输入相同，请另选输出位置"},
        {9, in + "/Data", {0}, shp, false, "输出路径与输入相同，请另选输出位置"},
        {24, in + "/Data/Tile_+001_+000/Tile_+001_+000_L21_0.osgb", {0}, "", false, "输出路径与输入相同，请另选输出位置"},
    };
    for (auto& c : cases) {
        auto r = run(c.id, in, c.out, c.v, c.aux);
        EXPECT_EQ(r.first, c.ok) << c.id << " " << r.second;
        if (!c.msg.empty()) {
            EXPECT_EQ(r.second, c.msg) << c.id;
        }
    }
    // A grid of 2 by 3 gives blocks 01 to 06. They exist only because the split case with values
    // 1, 0, 2, 3 ran above in the same folder; the literal 0 prefix works for single digits only.
    for (int b = 1; b <= 6; ++b) EXPECT_TRUE(fs::exists(t.path() + "/split/0" + std::to_string(b) + "/metadata.xml"));
    // Several cases above named the input, or a path inside it, as output. Their refusal must
    // leave the source metadata byte for byte as it was built.
    EXPECT_EQ(read_file_bytes(in + "/metadata.xml"), kMetadataXml);

    // An empty folder is refused by every tool before anything is written.
    fs::create_directories(t.path() + "/空");
    // The values start with 1 and the shapefile is passed to each tool, so that neither the
    // zero-shift answer nor the missing-shapefile answer can come before the one about the empty
    // folder.
    for (int id : {7, 8, 9, 24}) {
        auto r = run(id, t.path() + "/空", t.path() + "/空出/x", {1, 0, 1, 1}, shp);
        EXPECT_FALSE(r.first) << id;
        EXPECT_EQ(r.second, "文件夹内未找到 .osgb/.osgt 文件") << id;
    }
    // The output path is the child x of this folder, so the check also catches a parent directory
    // created too early.
    EXPECT_FALSE(fs::exists(t.path() + "/空出"));
}

TEST(ModelToolsThroughRunTool, RealTileReadsBackInTheConverter) {
    std::string in = test_data() + "/osgb";
    std::string osgconv = lq::find_program({"osgconv"});
    std::string driver = bin_dir() + "/lq-run-tool";
    std::string rel = "/Data/Tile_+000_+000/Tile_+000_+000.osgb";
    // A machine without osgconv fails here instead of passing with the read-back left out.
    ASSERT_FALSE(osgconv.empty());
    TempFolder t;
    // The west half of the tile, in world coordinates (origin 500000, 3000000).
    auto src = read_triangles_file(in + rel);
    ASSERT_FALSE(src.empty());
    // The bounds start inverted, so the first vertex replaces all four of them.
    double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
    for (auto& tr : src)
        for (auto& p : tr.p) x0 = std::min(x0, p[0]), x1 = std::max(x1, p[0]), y0 = std::min(y0, p[1]), y1 = std::max(y1, p[1]);
    std::string shp = t.path() + "/西半.shp";
    // Tile vertices are local, so the origin is added back. The ring is one unit wider on the
    // west, south and north, and ends at the middle in the east: a tile from 0 to 20 in x would
    // give 499999 to 500010.
    write_polygon_shp(shp, {{rect_ring(500000 + x0 - 1, 3000000 + y0 - 1, 500000 + (x0 + x1) / 2, 3000000 + y1 + 1)}});

    struct Run {
        std::vector<std::string> args;
        std::string out;
    } runs[] = {
        {{driver, "7", in, t.path() + "/高程", "--values", "2.5,0,0,0,0,0"}, t.path() + "/高程"},
        {{driver, "8", in, t.path() + "/裁剪", "--aux", shp}, t.path() + "/裁剪"},
    };
    for (auto& r : runs) {
        // The driver runs as a process of its own, so its argument parsing and exit status are
        // tested as well; args[1] is the tool number.
        ASSERT_EQ(lq::run_process(r.args), 0) << r.args[1];
        std::string tile = r.out + rel;
        ASSERT_TRUE(fs::exists(tile));
        EXPECT_EQ(read_file_bytes(r.out + "/metadata.xml"), read_file_bytes(in + "/metadata.xml"));
        // The converter reads the written tile and writes it again with its
        // texture; the copy must still carry the picture and the child file.
        std::string text = r.out + "_round.osgt", again = r.out + "_round.osgb";
        // The paths reach the shell as positional parameters, not as script text, so their
        // characters need no escaping. The redirection keeps the converter's chatter out of the
        // test log.
        ASSERT_EQ(lq::run_process({"/bin/sh", "-c", "\"$0\" \"$1\" \"$2\" >/dev/null 2>&1", osgconv, tile, text}), 0);
        std::string s = read_file_bytes(text);
        // The .osgt form is text, so the child's name can be searched for directly. The quotes in
        // the pattern demand the bare file name, with no folder put in front of it.
        EXPECT_NE(s.find("\"Tile_+000_+000_L16_0.osgb\""), std::string::npos) << r.args[1];
        EXPECT_NE(s.find("osg::Texture2D"), std::string::npos) << r.args[1];
        // IncludeData stores the image bytes inside the new .osgb, so the pixels counted below
        // come from that file.
        ASSERT_EQ(lq::run_process({"/bin/sh", "-c", "\"$0\" -O WriteImageHint=IncludeData \"$1\" \"$2\" >/dev/null 2>&1",
                                   osgconv, tile, again}), 0);
        osg::ref_ptr<osg::Node> n = osgDB::readRefNodeFile(again);
        ASSERT_TRUE(n);
        // Visits all children, including those a level-of-detail node would not show, and counts
        // geometries whose texture unit 0 has pixel data wider than one pixel. A picture shared by
        // two geometries counts twice.
        struct Tex : osg::NodeVisitor {
            Tex() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
            int images = 0;
            void apply(osg::Geometry& g) override {
                if (auto* ss = g.getStateSet())
                    if (auto* tx = dynamic_cast<osg::Texture*>(ss->getTextureAttribute(0, osg::StateAttribute::TEXTURE)))
                        if (tx->getImage(0) && tx->getImage(0)->data() && tx->getImage(0)->s() > 1) ++images;
            }
        } tex;
        n->accept(tex);
        EXPECT_GE(tex.images, 1) << r.args[1];
    }
}

// A set with a tile that holds no bytes (a copy that never arrived) and a
// tile cut short: every model tool that leaves tiles out says which.
TEST(ModelToolsThroughRunTool, EveryToolNamesTheTilesItCouldNotRead) {
    TempFolder t;
    const std::string in = t.file("set");
    build_tile_set({in});
    const std::string empty = "Data/Tile_+006_+000/Tile_+006_+000_L21_0.osgb";
    const std::string cut = "Data/Tile_+007_+000/Tile_+007_+000_L21_0.osgb";
    const std::string whole = read_file_bytes(in + "/Data/Tile_+001_+000/Tile_+001_+000_L21_0.osgb");
    for (const auto& rel : {empty, cut}) fs::create_directories(fs::path(in + "/" + rel).parent_path());
    write_file_bytes(in + "/" + empty, "");
    // Half of a good tile keeps a valid beginning, so the reader gets past the start before the
    // data runs out, unlike with the empty file.
    write_file_bytes(in + "/" + cut, whole.substr(0, whole.size() / 2));
    const std::string shp = t.file("all.shp");
    write_polygon_shp(shp, {{rect_ring(500000 - 1, 3000000 - 1, 500000 + 100, 3000000 + 11)}});
    struct Case {
        int id;
        std::string out;
        std::vector<double> v;
        std::string aux;
    } cases[] = {
        {7, t.file("shift"), {0.5}, ""},
        {8, t.file("clip"), {}, shp},
        {9, t.file("split"), {1, 0, 1, 2}, ""},
        {10, t.file("p.xyz"), {3, 1}, ""},
        {11, t.file("o.tif"), {0, 1}, ""},
        {12, t.file("obj/m.obj"), {0}, ""},
        {12, t.file("tiles"), {1}, ""},
        {12, t.file("stl/m.stl"), {2}, ""},
        {12, t.file("ply/m.ply"), {3}, ""},
        {24, t.file("merged/all.osgb"), {0}, ""},
    };
    // The tools word their answers differently, so only success and the two relative paths are
    // checked. Tool 12 appears four times because its first value, 0 to 3, goes with a different
    // kind of output.
    for (const auto& c : cases) {
        auto r = run(c.id, in, c.out, c.v, c.aux);
        EXPECT_TRUE(r.first) << c.id << " " << r.second;
        EXPECT_NE(r.second.find(empty), std::string::npos) << c.id << " " << r.second;
        EXPECT_NE(r.second.find(cut), std::string::npos) << c.id << " " << r.second;
    }
    // One exact answer fixes the count, order and separator: five good tiles, then the two bad
    // ones in path order.
    EXPECT_EQ(run(7, in, t.file("shift2"), {1}).second,
              "高程转换完成: 5 个分块（跳过 2：无法读取 2（" + empty + "、" + cut + "））");

    // A batch of nothing but such tiles names the first few of them.
    const std::string bad = t.file("bad");
    fs::create_directories(bad);
    // Seven empty files exceed the five names the message lists, which brings out its closing 等
    // while the count still says 7.
    for (int i = 0; i < 7; ++i) write_file_bytes(bad + "/b" + std::to_string(i) + ".osgb", "");
    auto r = run(7, bad, t.file("bad_out"), {1});
    EXPECT_FALSE(r.first);
    EXPECT_EQ(r.second, "高程转换失败：无有效分块被处理（共 7 块：读取失败 7／写入失败 0／处理失败 0；"
                        "无法读取：b0.osgb、b1.osgb、b2.osgb、b3.osgb、b4.osgb 等）");
    // A batch that wrote no tile must not leave its output folder behind.
    EXPECT_FALSE(fs::exists(t.file("bad_out")));
}
