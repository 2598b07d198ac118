/*
 * Checks the tools that shift, clip, split, merge and convert folders of OSG tiles, and the
 * triangle cutter underneath them, mostly by area. Most tests build a small tile set or one
 * geometry in a temporary folder, run a tool, then read the written tiles back as loose triangles
 * and compare area, height, texture coordinates, exact file lists and the exact Chinese message.
 * Tiles hold local coordinates while polygon files hold world ones, so the two are joined by one
 * fixed origin. Failure cases also check the disk afterwards: a refused run must leave no output
 * folder behind, and input and existing files unchanged.
 */
#include "model/mesh_clip.h"
#include "model/model_tools.h"
#include "model/tileset.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"
#include "tests/support/tileset_builder.h"

#include <osg/Geode>
#include <osg/PagedLOD>
#include <osg/Texture2D>
#include <osgDB/ReadFile>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace fs = std::filesystem;
using namespace lqtest;

namespace {

// World position of the local point (0, 0). A tile corner at local (15, 0) is (500015, 3000000) in
// a polygon file. The batch tools get no origin argument, so the sets they run on must come with
// this same one, or the polygons would miss the tiles.
const double kOx = 500000, kOy = 3000000;

// Relative paths of the regular files below root. Folders are not listed, so an empty folder left
// behind does not show here and needs its own fs::is_directory or fs::exists check.
std::vector<std::string> files_below(const std::string& root) {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root).string());
    // Directory iteration has no fixed order; sorting lets the result be compared with a literal
    // list.
    std::sort(out.begin(), out.end());
    return out;
}

// The range starts inverted so that the first vertex sets both ends. With no triangles it stays at
// 1e300 and -1e300, so an empty tile cannot pass an equality check on its height.
struct ZRange {
    double min = 1e300, max = -1e300;
};
ZRange z_range(const std::vector<Tri>& tris) {
    ZRange r;
    for (auto& t : tris)
        for (auto& p : t.p) r.min = std::min(r.min, p[2]), r.max = std::max(r.max, p[2]);
    return r;
}

// The world square of the polygons, given in world coordinates.
std::string square_shp(const std::string& dir, double x0, double y0, double x1, double y1,
                       bool clockwise = true) {
    // The name is fixed, so a second call with the same dir overwrites the first polygon. A path
    // returned earlier then points to the new square, and must be used before the next call.
    std::string p = dir + "/cut.shp";
    write_polygon_shp(p, {{rect_ring(kOx + x0, kOy + y0, kOx + x1, kOy + y1, clockwise)}});
    return p;
}

// Tilts a flat tile to z = 5 + 0.3 x + 0.2 y, so that a cut vertex shows
// whether its height was interpolated along the cut edge.
struct Tilt : osg::NodeVisitor {
    // The default mode of osg::NodeVisitor visits no children, so without this argument the
    // visitor would stop at the Geode and never reach a geometry.
    Tilt() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Geometry& g) override {
        // A vertex array is either float or double, so at most one of the two casts succeeds. The
        // float branch computes with float constants, which is why the heights are later compared
        // to 1e-5 and not exactly.
        if (auto* v = dynamic_cast<osg::Vec3Array*>(g.getVertexArray()))
            for (auto& p : *v) p.z() = 5 + 0.3f * p.x() + 0.2f * p.y();
        if (auto* v = dynamic_cast<osg::Vec3dArray*>(g.getVertexArray()))
            for (auto& p : *v) p.z() = 5 + 0.3 * p.x() + 0.2 * p.y();
    }
};

}  // namespace

// ---- height shift ----

TEST(ElevShift, ShiftsEveryTileAndMirrorsTheTree) {
    TempFolder t;
    std::string in = t.path() + "/set";
    // With these options the set has six readable tiles: the organisational node, which has no
    // triangles, and five 10 x 10 squares side by side along x.
    auto rel = build_tile_set({in, true, false, true});
    std::string out = t.path() + "/out 输出";
    std::string msg;
    // The output name has a space and Chinese characters on purpose, so path handling is tested
    // along with the shift.
    ASSERT_TRUE(lq::model_elev_shift_batch(in + "/Data", out, 0.5, msg, nullptr, nullptr)) << msg;
    EXPECT_EQ(msg, "高程转换完成: 6 个分块（跳过 0）");
    std::vector<std::string> expect;
    for (auto& r : rel) expect.push_back(r.substr(5));  // below Data/
    // The input given is Data, while metadata.xml lies one level up, beside it. The tool has to
    // find it there and put it at the root of the output.
    expect.push_back("metadata.xml");
    std::sort(expect.begin(), expect.end());
    EXPECT_EQ(files_below(out), expect);
    EXPECT_EQ(read_file_bytes(out + "/metadata.xml"), kMetadataXml);
    for (auto& r : rel) {
        auto a = read_triangles_file(in + "/" + r), b = read_triangles_file(out + "/" + r.substr(5));
        ASSERT_EQ(a.size(), b.size()) << r;
        for (size_t k = 0; k < a.size(); ++k)
            for (int v = 0; v < 3; ++v) {
                // x must be bit for bit the same, and z is compared after rounding to float, the
                // precision in which the sum 0.5f + z is formed here. Any rescaling or move to
                // another origin would show up in x.
                EXPECT_EQ(b[k].p[v][0], a[k].p[v][0]);
                EXPECT_EQ(float(b[k].p[v][2]), float(a[k].p[v][2]) + 0.5f) << r;
            }
    }
    // The organisational node still names its child, and looks beside itself.
    osg::ref_ptr<osg::Node> root = osgDB::readRefNodeFile(out + "/Tile_+000_+000/Tile_+000_+000.osgb");
    auto* lod = dynamic_cast<osg::PagedLOD*>(root.get());
    ASSERT_TRUE(lod);
    // The reference is a bare file name, so it leads to the shifted child in the same output
    // folder and not back to the unshifted one.
    EXPECT_EQ(lod->getFileName(1), "Tile_+000_+000_L21_0.osgb");
}

TEST(ElevShift, RefusalsTouchNothing) {
    TempFolder t;
    std::string in = t.path() + "/set";
    build_tile_set({in, true, true});
    std::string msg;
    // One refused call each. -0.0 compares equal to 0 and so gets the "nothing to do" message, NAN
    // fails every comparison and needs its own check, and -1e7 - 1 is just one metre past the
    // limit. The last three rows nest or equate input and output in different ways.
    struct Case {
        std::string input, output;
        double dz;
        const char* msg;
    } cases[] = {
        {in, t.path() + "/o1", 0.0, "修正量为 0（无需转换）"},
        {in, t.path() + "/o2", -0.0, "修正量为 0（无需转换）"},
        {in, t.path() + "/o3", NAN, "高程修正量无效（须为有限数，绝对值不超过 10000000 米）"},
        // a value no float holds, and one whose text overflowed a message buffer
        {in, t.path() + "/o5", 1e59, "高程修正量无效（须为有限数，绝对值不超过 10000000 米）"},
        {in, t.path() + "/o6", -1e7 - 1, "高程修正量无效（须为有限数，绝对值不超过 10000000 米）"},
        // an output folder inside the input folder
        {in, in + "/shifted", 1.0, "输出路径与输入相同，请另选输出位置"},
        {in + "/Data", in + "/Data", 1.0, "输出路径与输入相同，请另选输出位置"},
        {in + "/Data", in, 1.0, "输出路径与输入相同，请另选输出位置"},
    };
    // When the output is the set folder itself, a copied metadata.xml would land on this file, so
    // its bytes show whether a refused call wrote anything.
    std::string meta = read_file_bytes(in + "/metadata.xml");
    for (auto& c : cases) {
        EXPECT_FALSE(lq::model_elev_shift_batch(c.input, c.output, c.dz, msg, nullptr, nullptr));
        EXPECT_EQ(msg, c.msg) << c.output;
        // Only the outputs named o1 to o6 are looked for: the rows that overlap the input include
        // folders that exist from the start.
        if (c.output.find("/o") != std::string::npos) { EXPECT_FALSE(fs::exists(c.output)); }
    }
    EXPECT_EQ(read_file_bytes(in + "/metadata.xml"), meta);
    fs::create_directories(t.path() + "/empty");
    // The shift of 1 is valid here, so the call gets past the check of the amount and fails on the
    // empty folder instead.
    EXPECT_FALSE(lq::model_elev_shift_batch(t.path() + "/empty", t.path() + "/o4", 1, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "文件夹内未找到 .osgb/.osgt 文件");
}

TEST(ElevShift, AGarbageTileIsSkippedAndAllGarbageFailsCleanly) {
    TempFolder t;
    std::string in = t.path() + "/set";
    build_tile_set({in, true, true});
    std::string msg;
    // Given the set folder and not Data, the relative paths keep their Data/ prefix, both in the
    // output tree and in the tile named by the message. One unreadable tile does not turn the run
    // into a failure.
    ASSERT_TRUE(lq::model_elev_shift_batch(in, t.path() + "/out", 2, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "高程转换完成: 5 个分块（跳过 1：无法读取 1（Data/Tile_+005_+000/Tile_+005_+000_L21_0.osgb））");
    EXPECT_FALSE(fs::exists(t.path() + "/out/Data/Tile_+005_+000/Tile_+005_+000_L21_0.osgb"));

    std::string bad = t.path() + "/bad";
    fs::create_directories(bad);
    write_file_bytes(bad + "/metadata.xml", kMetadataXml);
    write_file_bytes(bad + "/a.osgb", "garbage");
    write_file_bytes(bad + "/b.osgb", "");
    // Text garbage and a file of zero bytes both count as read failures, two out of two. The call
    // returns false only because no tile at all was done.
    EXPECT_FALSE(lq::model_elev_shift_batch(bad, t.path() + "/out2", 2, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "高程转换失败：无有效分块被处理（共 2 块：读取失败 2／写入失败 0／处理失败 0；无法读取：a.osgb、b.osgb）");
    // metadata.xml alone does not justify an output: the folder must be gone when no tile was
    // written.
    EXPECT_FALSE(fs::exists(t.path() + "/out2"));
}

TEST(ElevShift, SingleTileGoesDirectlyIntoTheOutputFolder) {
    TempFolder t;
    std::string in = t.path() + "/set";
    build_tile_set({in});
    std::string msg;
    std::string tile = in + "/Data/Tile_+001_+000/Tile_+001_+000_L21_0.osgb";
    ASSERT_TRUE(lq::model_elev_shift_batch(tile, t.path() + "/o", -1.25, msg, nullptr, nullptr)) << msg;
    // metadata.xml is found even though the input is a tile two folders below it. The extra
    // parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(files_below(t.path() + "/o"), (std::vector<std::string>{"Tile_+001_+000_L21_0.osgb", "metadata.xml"}));
    auto z = z_range(read_triangles_file(t.path() + "/o/Tile_+001_+000_L21_0.osgb"));
    // The tile is flat at 5, and 5 - 1.25 = 3.75 is exact in binary, so the comparison needs no
    // tolerance.
    EXPECT_EQ(z.min, 3.75);
    EXPECT_EQ(z.max, 3.75);
}

TEST(ElevShift, AnArraySharedByTwoGeometriesIsRaisedOnce) {
    TempFolder t;
    osg::ref_ptr<osg::Geometry> a = make_square_geometry(0, 0, 10, 10, 1, 2, IndexKind::UInt, false);
    osg::ref_ptr<osg::Geometry> b = new osg::Geometry;
    // Both geometries now point to one array. Raising it once per geometry would lift z from 1 to
    // 1 + 2 + 2 = 5 where 3 is expected, so the shift has to remember which arrays it has already
    // done.
    b->setVertexArray(a->getVertexArray());
    b->addPrimitiveSet(a->getPrimitiveSet(0));
    osg::ref_ptr<osg::Geode> g = new osg::Geode;
    g->addDrawable(a.get());
    g->addDrawable(b.get());
    ASSERT_TRUE(write_node(*g, t.path() + "/in/s.osgb"));
    std::string msg;
    ASSERT_TRUE(lq::model_elev_shift((t.path() + "/in/s.osgb").c_str(), (t.path() + "/s.osgb").c_str(), 2, &msg));
    auto z = z_range(read_triangles_file(t.path() + "/s.osgb"));
    EXPECT_EQ(z.min, 3);
    EXPECT_EQ(z.max, 3);
}

TEST(ElevShift, TextTilesStayText) {
    TempFolder t;
    std::string in = t.path() + "/set";
    ASSERT_TRUE(write_node(*make_square_tile(0, 0, 10, 10, 1, 2, IndexKind::UInt), in + "/a/t.osgt"));
    std::string msg;
    ASSERT_TRUE(lq::model_elev_shift_batch(in, t.path() + "/o", 3, msg, nullptr, nullptr)) << msg;
    // rfind with position 0 can only match at the start, so this reads "begins with". The header
    // is that of the OSG text format; a tile rewritten in binary form under the old name would
    // fail here.
    EXPECT_EQ(read_file_bytes(t.path() + "/o/a/t.osgt").rfind("#Ascii Scene", 0), 0u);
    // The square lies at z = 1 and is raised by 3.
    EXPECT_EQ(z_range(read_triangles_file(t.path() + "/o/a/t.osgt")).max, 4);
}

// ---- the cutting engine over every index form ----

TEST(PreciseClip, EveryPrimitiveFormIsCutOnTheEdge) {
    // The same square is stored in each of these ways. The cutter has to turn them all into the
    // same triangles, so the expected numbers below do not depend on the kind.
    const lqtest::IndexKind kinds[] = {IndexKind::UInt, IndexKind::UShort, IndexKind::UByte,
                                       IndexKind::Arrays, IndexKind::ArrayLengths, IndexKind::Strip,
                                       IndexKind::Fan, IndexKind::Doubles, IndexKind::Quads,
                                       IndexKind::QuadStrip};
    // The ring overshoots the tile by 5 to the west, south and north, so only its east side cuts,
    // at local x = 5.5. The tile's cells are 10 / 4 = 2.5 wide, so that line runs through the
    // column from 5 to 7.5 and forces new vertices instead of following a cell border.
    std::vector<lq::Ring> rings{{{kOx - 5, kOy - 5}, {kOx + 5.5, kOy - 5}, {kOx + 5.5, kOy + 15}, {kOx - 5, kOy + 15}}};
    for (auto kind : kinds) {
        osg::ref_ptr<osg::Node> tile = make_square_tile(0, 0, 10, 10, 5, 4, kind);
        Tilt tilt;
        tile->accept(tilt);
        // xy_area ignores height, so the tilt leaves it at 100. This also proves that the reader
        // understands the kind before the cutter is judged by it.
        double before = xy_area(read_triangles(*tile));
        ASSERT_NEAR(before, 100, 1e-9);
        lq::PreciseClipVisitor v(rings, kOx, kOy);
        tile->accept(v);
        auto tris = read_triangles(*tile);
        // 5.5 wide by 10 high. The tolerance leaves room for cut vertices rounded to float.
        EXPECT_NEAR(xy_area(tris), 55, 1e-4) << int(kind);
        // 4 x 4 cells with two triangles each make 32. A strip or fan taken apart wrongly would
        // give another count.
        EXPECT_EQ(v.total, 32) << int(kind);
        // The upper bound on x would also hold for a result that stops short of the ring, so at
        // least one vertex has to lie on the cut line itself.
        bool on_edge = false;
        for (auto& tr : tris)
            for (int k = 0; k < 3; ++k) {
                EXPECT_LE(tr.p[k][0], 5.5 + 1e-4);
                ASSERT_TRUE(tr.has_uv);
                // u runs 0..1 over x 0..10: cut vertices carry it interpolated.
                EXPECT_NEAR(tr.uv[k][0], tr.p[k][0] / 10, 1e-5);
                EXPECT_NEAR(tr.uv[k][1], tr.p[k][1] / 10, 1e-5);
                // The tilt is a plane, so linear interpolation along a cut edge has to land on it
                // again: a new vertex at (5.5, 10) must have z = 5 + 1.65 + 2 = 8.65. Copying the
                // height of a nearby corner would miss that.
                EXPECT_NEAR(tr.p[k][2], 5 + 0.3 * tr.p[k][0] + 0.2 * tr.p[k][1], 1e-5);
                if (std::fabs(tr.p[k][0] - 5.5) < 1e-4) on_edge = true;
            }
        EXPECT_TRUE(on_edge) << int(kind);
    }
}

TEST(PreciseClip, ClockwiseRingsHolesAndStaleArrays) {
    // A clockwise ring cuts like its counter-clockwise twin.
    std::vector<lq::Ring> ccw{{{2, 2}, {8, 2}, {8, 7}, {2, 7}}}, cw{{{2, 7}, {8, 7}, {8, 2}, {2, 2}}};
    // The ring is 6 x 5 = 30. With cells 2 wide, its sides at x = 2, x = 8 and y = 2 run along
    // cell borders while y = 7 goes through a row, so touching and crossing edges are both
    // covered.
    for (auto* r : {&ccw, &cw}) {
        osg::ref_ptr<osg::Node> tile = make_square_tile(0, 0, 10, 10, 5, 5, IndexKind::UInt);
        lq::PreciseClipVisitor v(*r, 0, 0);
        tile->accept(v);
        EXPECT_NEAR(xy_area(read_triangles(*tile)), 30, 1e-6);
    }
    // A concave ring (an L) keeps exactly its area.
    std::vector<lq::Ring> ell{{{0, 0}, {10, 0}, {10, 3}, {3, 3}, {3, 10}, {0, 10}}};
    // The tile reaches 1 past the L on each side, so the whole ring is filled: 10 x 3 for the foot
    // and 3 x 7 for the upright make 51. Treating the ring as convex would fill in the notch.
    osg::ref_ptr<osg::Node> tile = make_square_tile(-1, -1, 11, 11, 0, 7, IndexKind::UShort);
    lq::PreciseClipVisitor v(ell, 0, 0);
    tile->accept(v);
    EXPECT_NEAR(xy_area(read_triangles(*tile)), 51, 1e-6);

    // All three corners inside a U, its gap running through the triangle:
    // the gap is cut out, not kept.
    std::vector<lq::Ring> u{{{0, 0}, {10, 0}, {10, 10}, {6, 10}, {6, 2}, {4, 2}, {4, 10}, {0, 10}}};
    osg::ref_ptr<osg::Geode> big = new osg::Geode;
    {
        osg::ref_ptr<osg::Geometry> g1 = new osg::Geometry;
        osg::ref_ptr<osg::Vec3Array> v1 = new osg::Vec3Array;
        // The slanted side y = x enters the gap at (4, 4) and leaves it at (6, 6). A shortcut that
        // keeps a triangle whole once its three corners are inside would keep that part too.
        v1->push_back({1, 1, 0}), v1->push_back({9, 1, 0}), v1->push_back({9, 9, 0});
        g1->setVertexArray(v1.get());
        g1->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, 3));
        big->addDrawable(g1.get());
    }
    lq::PreciseClipVisitor vu(u, 0, 0);
    big->accept(vu);
    // triangle 32, less the gap's part {4 <= x <= 6, 2 <= y <= x} of 6
    EXPECT_NEAR(xy_area(read_triangles(*big)), 26, 1e-6);

    // Colours of another type and a short normal array are rebuilt or dropped,
    // never left longer or shorter than the new vertices.
    osg::ref_ptr<osg::Geometry> g = make_square_geometry(0, 0, 10, 10, 0, 2, IndexKind::UInt);
    osg::ref_ptr<osg::Vec4ubArray> col = new osg::Vec4ubArray;
    for (unsigned k = 0; k < g->getVertexArray()->getNumElements(); ++k)
        col->push_back(osg::Vec4ub(static_cast<unsigned char>(k * 20), 0, 0, 255));
    g->setColorArray(col.get(), osg::Array::BIND_PER_VERTEX);
    // Two normals cannot serve a grid that has more than two vertices, and there is nothing to
    // interpolate for the rest, so the array is expected to be dropped, not padded.
    osg::ref_ptr<osg::Vec3Array> nrm = new osg::Vec3Array(2);
    g->setNormalArray(nrm.get(), osg::Array::BIND_PER_VERTEX);
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(g.get());
    std::vector<lq::Ring> half{{{-1, -1}, {5, -1}, {5, 11}, {-1, 11}}};
    lq::PreciseClipVisitor v2(half, 0, 0);
    geode->accept(v2);
    // Read after the cut, because the cut changes the number of vertices. Per-vertex arrays have
    // to match this count, or drawing would read past their end.
    unsigned nv = g->getVertexArray()->getNumElements();
    ASSERT_TRUE(g->getColorArray());
    EXPECT_EQ(g->getColorArray()->getNumElements(), nv);
    // The colours must be rebuilt in their own byte type and not converted to floats on the way.
    EXPECT_TRUE(dynamic_cast<osg::Vec4ubArray*>(g->getColorArray()));
    EXPECT_EQ(g->getNormalArray(), nullptr);
    EXPECT_EQ(g->getTexCoordArray(0)->getNumElements(), nv);
}

TEST(PreciseClip, OverlappingRingsAndHolesDoNotDoubleTheTriangles) {
    // A triangle across a ring edge that lies inside another ring was cut
    // once per ring, so the overlap came out twice.
    struct Case {
        // The expected area is that of the union of the rings. A ring of the other turn inside the
        // first removes nothing, so "hole" stays at 100. In the last case the first ring covers
        // 6.3 x 5.2 = 32.76 of the tile and the second 4.4 x 7.9 = 34.76; their overlap of 3 x 3.1
        // = 9.3 counts once, which gives 58.22.
        const char* name;
        std::vector<lq::Ring> rings;
        double area;  // of the union within the 10 x 10 tile
    } cases[] = {
        {"hole", {{{-1, -1}, {21, -1}, {21, 11}, {-1, 11}}, {{3.1, 3.1}, {3.1, 4.3}, {4.3, 4.3}, {4.3, 3.1}}}, 100},
        {"overlap inside", {{{-1, -1}, {6.3, -1}, {6.3, 11}, {-1, 11}}, {{3.3, -1}, {11, -1}, {11, 11}, {3.3, 11}}}, 100},
        {"overlap at the edge",
         {{{-1, -1}, {6.3, -1}, {6.3, 5.2}, {-1, 5.2}}, {{3.3, 2.1}, {7.7, 2.1}, {7.7, 11}, {3.3, 11}}},
         6.3 * 5.2 + 4.4 * 7.9 - 3 * 3.1},
    };
    for (auto& c : cases) {
        osg::ref_ptr<osg::Node> tile = make_square_tile(0, 0, 10, 10, 5, 4, IndexKind::UShort);
        lq::PreciseClipVisitor v(c.rings, 0, 0);
        tile->accept(v);
        auto tris = read_triangles(*tile);
        EXPECT_NEAR(xy_area(tris), c.area, 1e-5) << c.name;
        // Removing the overlap splits triangles again, so the texture coordinates are checked too:
        // they have to follow the position through each further cut.
        for (auto& tr : tris)
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(tr.uv[k][0], tr.p[k][0] / 10, 1e-5) << c.name;
                EXPECT_NEAR(tr.uv[k][1], tr.p[k][1] / 10, 1e-5) << c.name;
            }
    }
}

TEST(PreciseClip, ARingWithItsCornersOnTheTriangleEdgesIsNotMissed) {
    // Every corner of the triangle lies outside the ring, and every corner of
    // the ring lies on an edge of the triangle: no edge crosses another, yet
    // the ring's strip of 16 lies inside the triangle.
    osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    v->push_back({0, 0, 0}), v->push_back({10, 0, 0}), v->push_back({0, 10, 0});
    g->setVertexArray(v.get());
    g->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, 3));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(g.get());
    // The ring is the band between the lines x + y = 2 and x + y = 6, with its corners on the two
    // legs of the triangle: 36 / 2 - 4 / 2 = 16. A search that relies on corners inside or on
    // proper edge crossings finds nothing here.
    std::vector<lq::Ring> strip{{{2, 0}, {6, 0}, {0, 6}, {0, 2}}};
    lq::PreciseClipVisitor c(strip, 0, 0);
    geode->accept(c);
    EXPECT_NEAR(xy_area(read_triangles(*geode)), 16, 1e-9);
}

// A 10 cm ring at zone-prefixed eastings, either way round, is kept as it
// came (it does not cross itself) and cuts its 0.01 m² out of the tile:
// measured on raw coordinates it had no area, and no turn.
TEST(PreciseClip, ASmallRingAtZonePrefixedEastingsIsKeptAndCut) {
    // Products of these two coordinates are near 1.3e14, where neighbouring doubles are 1/64
    // apart. That is more than the ring's area of 0.01, so area and turn have to be worked out
    // relative to a nearby point.
    const double ox = 38512345.678, oy = 3412345.678;
    const lq::Ring ccw{{ox + 2.3, oy + 2.3}, {ox + 2.4, oy + 2.3}, {ox + 2.4, oy + 2.4}, {ox + 2.3, oy + 2.4}};
    // The second ring is the same one read backwards, so both turns pass through the same checks.
    for (const lq::Ring& ring : {ccw, lq::Ring(ccw.rbegin(), ccw.rend())}) {
        std::vector<lq::Ring> rings{ring};
        std::string msg;
        ASSERT_TRUE(lq::repair_rings(rings, msg)) << msg;
        ASSERT_EQ(rings.size(), 1u);
        ASSERT_EQ(rings[0].size(), ring.size());
        for (size_t k = 0; k < ring.size(); ++k) {
            // Exact equality: a ring that needs no repair must come back as given, since moving it
            // to a local origin and back could change the last digits.
            EXPECT_EQ(rings[0][k].x, ring[k].x);
            EXPECT_EQ(rings[0][k].y, ring[k].y);
        }
        std::vector<lq::ClipTriangle> tris;
        lq::triangulate_ring(ring, tris);
        // A ring of four corners gives two triangles. If its area came out as zero, it could be
        // taken for a degenerate ring and give none.
        EXPECT_EQ(tris.size(), 2u);
        // With cells 2 wide, the whole ring lies inside the cell that starts at (2, 2). No tile
        // vertex is inside the ring, so the cut cannot be found by testing the tile's corners.
        osg::ref_ptr<osg::Node> tile = make_square_tile(0, 0, 10, 10, 5, 5, IndexKind::UInt);
        lq::PreciseClipVisitor v(rings, ox, oy);
        tile->accept(v);
        EXPECT_NEAR(xy_area(read_triangles(*tile)), 0.01, 1e-6);
    }
}

TEST(PreciseClip, IndicesBeyondTheVerticesAreSkipped) {
    osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    v->push_back({0, 0, 0}), v->push_back({1, 0, 0}), v->push_back({0, 1, 0});
    g->setVertexArray(v.get());
    osg::ref_ptr<osg::DrawElementsUInt> de = new osg::DrawElementsUInt(GL_TRIANGLES);
    // The first three indices form a valid triangle; in the second group 99999 points far past the
    // three vertices. Only that group may be dropped, and the index must be tested before it is
    // used to read the array.
    for (unsigned i : {0u, 1u, 2u, 0u, 1u, 99999u}) de->push_back(i);
    g->addPrimitiveSet(de.get());
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(g.get());
    std::vector<lq::Ring> big{{{-5, -5}, {5, -5}, {5, 5}, {-5, 5}}};
    lq::PreciseClipVisitor c(big, 0, 0);
    geode->accept(c);
    // The ring covers the whole triangle, so the valid one is kept and nothing else can add to the
    // count.
    EXPECT_EQ(c.kept, 1);
}

// ---- clip batch ----

TEST(ModelClip, KeepsTheWestPartWithExactEdges) {
    TempFolder t;
    std::string in = t.path() + "/set";
    build_tile_set({in, true, true});
    // The east side at 15 splits the tiles into three kinds: 0 to 10 is wholly inside, 10 to 20 is
    // cut in half, and those further east are outside.
    std::string shp = square_shp(t.path(), -100, -100, 15, 100);
    std::string out = t.path() + "/clip";
    std::string msg;
    ASSERT_TRUE(lq::model_clip_batch(in, out, shp, msg, nullptr, nullptr)) << msg;
    // organisational node, two tiles with geometry; 2 outside + 1 garbage skipped
    EXPECT_EQ(msg, "模型裁剪完成: 3 个分块（跳过 3：范围外 2，无法读取 1（Data/Tile_+005_+000/Tile_+005_+000_L21_0.osgb））");
    // A node without triangles is copied byte for byte and not read and written again, so its
    // child references cannot change.
    EXPECT_EQ(read_file_bytes(out + "/Data/Tile_+000_+000/Tile_+000_+000.osgb"),
              read_file_bytes(in + "/Data/Tile_+000_+000/Tile_+000_+000.osgb"));
    EXPECT_EQ(read_file_bytes(out + "/metadata.xml"), kMetadataXml);
    // A tile wholly inside keeps its triangles as they were.
    std::string inside = "/Data/Tile_+000_+000/Tile_+000_+000_L21_0.osgb";
    // Area alone would not notice a tile that was cut into more pieces for no reason, so the
    // triangle count is compared as well.
    EXPECT_EQ(read_triangles_file(out + inside).size(), read_triangles_file(in + inside).size());
    EXPECT_NEAR(xy_area(read_triangles_file(out + inside)), 100, 1e-9);
    auto cut = read_triangles_file(out + "/Data/Tile_+001_+000/Tile_+001_+000_L21_0.osgb");
    EXPECT_NEAR(xy_area(cut), 50, 1e-4);
    for (auto& tr : cut)
        for (int k = 0; k < 3; ++k) {
            EXPECT_LE(tr.p[k][0], 15 + 1e-4);
            // This tile starts at x = 10, so u = (x - 10) / 10 and the cut edge at 15 must have u
            // = 0.5.
            EXPECT_NEAR(tr.uv[k][0], (tr.p[k][0] - 10) / 10, 1e-5);
        }
    // Folders are made only for tiles that are written, so a tile outside the polygons leaves no
    // empty folder behind.
    EXPECT_FALSE(fs::exists(out + "/Data/Tile_+002_+000"));
    EXPECT_FALSE(fs::exists(out + "/Data/瓦片_中文/Tile_+003_+000_L21_0.osgb"));
}

TEST(ModelClip, FailuresGiveTheSummaryAndLeaveNothing) {
    TempFolder t;
    std::string in = t.path() + "/set";
    build_tile_set({in});
    std::string msg;
    // Polygons in another place: only the organisational node could be copied.
    std::string far = square_shp(t.path(), 1e6, 1e6, 1e6 + 10, 1e6 + 10);
    // Four of the five files hold geometry, and each of them fails for want of triangles in the
    // square. The organisational node could be copied, but that alone does not count as a result,
    // so the run fails and its output is removed.
    EXPECT_FALSE(lq::model_clip_batch(in, t.path() + "/o1", far, msg, nullptr, nullptr));
    EXPECT_EQ(msg,
              "模型裁剪失败：无有效分块被裁剪（共 5 块：读取失败 0／写入失败 0／处理失败 4；首个错误：没有三角形位于裁剪范围内）"
              "（若全为「没有三角形位于裁剪范围内」，检查裁剪面与模型是否同一坐标系/范围）");
    EXPECT_FALSE(fs::exists(t.path() + "/o1"));
    // A polygon file that is not one.
    write_file_bytes(t.path() + "/bad.shp", std::string(300, 'z'));
    EXPECT_FALSE(lq::model_clip_batch(in, t.path() + "/o2", t.path() + "/bad.shp", msg, nullptr, nullptr));
    EXPECT_EQ(msg, "读取 SHP 面失败或没有面要素：" + t.path() + "/bad.shp");
    EXPECT_FALSE(fs::exists(t.path() + "/o2"));
    // An output folder that was there before stays, with what it held.
    fs::create_directories(t.path() + "/o3/mine");
    write_file_bytes(t.path() + "/o3/note.txt", "mine");
    // Clean-up after a failure may remove only what the run itself made. The folder existed
    // before, so it has to stay.
    EXPECT_FALSE(lq::model_clip_batch(in, t.path() + "/o3", far, msg, nullptr, nullptr));
    EXPECT_EQ(files_below(t.path() + "/o3"), std::vector<std::string>{"note.txt"});
    // The folder mine is empty and so missing from the file list above; it needs its own check.
    EXPECT_TRUE(fs::is_directory(t.path() + "/o3/mine"));
    // The output folder is the input's.
    std::string shp = square_shp(t.path(), 0, 0, 5, 5);
    std::string before = read_file_bytes(in + "/Data/Tile_+000_+000/Tile_+000_+000_L21_0.osgb");
    // The polygon is a good one here, so the refusal can come only from the equal paths. The
    // tile's bytes show that it was not cut in place.
    EXPECT_FALSE(lq::model_clip_batch(in + "/Data", in + "/Data", shp, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "输出路径与输入相同，请另选输出位置");
    EXPECT_EQ(read_file_bytes(in + "/Data/Tile_+000_+000/Tile_+000_+000_L21_0.osgb"), before);
}

// A polygon file that cannot be read, or holds no polygon, is refused once,
// naming it, before any tile is read or any folder made.
TEST(ModelClip, APolygonFileWithoutPolygonsIsRefusedBeforeAnyTile) {
    TempFolder t;
    const std::string in = t.file("set");
    build_tile_set({in});
    write_file_bytes(t.file("garbage.shp"), std::string(300, 'z'));
    // A well-formed file without a single polygon, in contrast to the garbage above. These two and
    // the missing file share one message, which names the polygon file.
    ASSERT_TRUE(write_polygon_shp(t.file("none.shp"), {}));
    for (const std::string name : {"missing.shp", "garbage.shp", "none.shp"}) {
        std::string msg;
        EXPECT_FALSE(lq::model_clip_batch(in, t.file("out"), t.file(name), msg, nullptr, nullptr)) << name;
        EXPECT_EQ(msg, "读取 SHP 面失败或没有面要素：" + t.file(name));
        EXPECT_FALSE(fs::exists(t.file("out"))) << name;
    }
}

TEST(ModelClip, SingleTileWithItsOwnPolygonRead) {
    TempFolder t;
    std::string in = t.path() + "/set";
    build_tile_set({in});
    std::string shp = square_shp(t.path(), 2, 2, 8, 8);
    std::string msg;
    std::string tile = in + "/Data/Tile_+000_+000/Tile_+000_+000_L21_0.osgb";
    // The one-file form is given the origin by the caller and writes to the exact path named, with
    // no folder tree. The ring from 2 to 8 leaves 6 x 6 = 36.
    ASSERT_TRUE(lq::model_clip_tile(tile.c_str(), (t.path() + "/one.osgb").c_str(), shp.c_str(), kOx, kOy, &msg,
                                    nullptr, nullptr));
    // Only the start of the message is fixed; the counts after it depend on how the cutter divides
    // the triangles.
    EXPECT_EQ(msg.rfind("模型裁剪: 保留 ", 0), 0u) << msg;
    EXPECT_NEAR(xy_area(read_triangles_file(t.path() + "/one.osgb")), 36, 1e-6);
}

// ---- split ----

TEST(ModelSplit, GridBlocksHoldTheWholeArea) {
    TempFolder t;
    std::string in = t.path() + "/set";
    build_tile_set({in, true, false, true});
    std::string out = t.path() + "/split";
    std::string msg;
    // A null polygon path with mode 1 asks for a grid, and 2.9 rows are cut down to 2. The column
    // borders lie at 16.67 and 33.33, so the tiles from 10 to 20 and 30 to 40 fall into two
    // columns each. That makes 3 + 2 x 2 = 7 pieces per row, 14 for two rows, and 20 with the six
    // copies of the organisational node.
    ASSERT_TRUE(lq::model_split_batch(in, out, nullptr, 1, 2.9, 3, msg, nullptr, nullptr)) << msg;
    // the organisational node in each of the 6 blocks, and 14 cut pieces of
    // the five 10-unit tiles over columns 50/3 wide and two rows
    EXPECT_EQ(msg, "模型分割完成: 20 个分块/块组合（每块独立文件夹 " + out + "/NN/）");
    double total = 0;
    for (int b = 1; b <= 6; ++b) {
        char nn[8];
        std::snprintf(nn, sizeof nn, "%02d", b);
        std::string f = out + "/" + nn;
        ASSERT_TRUE(fs::is_directory(f)) << f;
        EXPECT_EQ(read_file_bytes(f + "/metadata.xml"), kMetadataXml);
        // Block 1 is the south-west one: rows count from the smallest y.
        int r = (b - 1) / 3, c = (b - 1) % 3;
        // Block 5, for example, has r = 1 and c = 1, so it spans x from 16.67 to 33.33 and y from
        // 5 to 10.
        double x0 = c * 50.0 / 3, x1 = (c + 1) * 50.0 / 3, y0 = r * 5.0, y1 = (r + 1) * 5.0;
        for (auto& rel : files_below(f)) {
            if (rel == "metadata.xml") continue;
            auto tris = read_triangles_file(f + "/" + rel);
            // The limits above keep each block to its own cell, and the sum has to reach the five
            // tiles' 500. Together they rule out both lost and doubled pieces; the organisational
            // node adds 0.
            total += xy_area(tris);
            for (auto& tr : tris)
                for (auto& p : tr.p) {
                    EXPECT_GE(p[0], x0 - 1e-3);
                    EXPECT_LE(p[0], x1 + 1e-3);
                    EXPECT_GE(p[1], y0 - 1e-3);
                    EXPECT_LE(p[1], y1 + 1e-3);
                }
        }
    }
    EXPECT_FALSE(fs::exists(out + "/07"));
    EXPECT_NEAR(total, 500, 1e-3);
}

// A tile that cannot be read is missing from every block: the message says
// so instead of reporting a whole split.
TEST(ModelSplit, AnUnreadableTileIsNamedInTheMessage) {
    TempFolder t;
    std::string in = t.path() + "/set";
    build_tile_set({in, true, false, true});
    write_file_bytes(in + "/Data/Tile_+000_+000/Tile_+000_+000_L21_9.osgb", "not a tile");
    std::string out = t.path() + "/split";
    std::string msg;
    // The count stays at 20 as for the intact set: the broken tile adds no combination, and it is
    // named once rather than once per block.
    ASSERT_TRUE(lq::model_split_batch(in, out, nullptr, 1, 2, 3, msg, nullptr, nullptr)) << msg;
    EXPECT_EQ(msg, "模型分割完成: 20 个分块/块组合（每块独立文件夹 " + out + "/NN/；跳过 1 个无法读取的分块：Data/Tile_+000_+000/Tile_+000_+000_L21_9.osgb）");
}

TEST(ModelSplit, CountsFromTheFormAreSaturated) {
    TempFolder t;
    std::string in = t.path() + "/set";
    build_tile_set({in});
    // Counts are cut down to whole numbers and raised to at least 1, NAN included: 0 by -3 becomes
    // 1 x 1, NAN by 2 becomes 1 x 2, and -1e300 by 3.5 becomes 1 x 3. Converting such values
    // straight to int would be undefined.
    struct Case {
        double rows, cols;
        int blocks;
    } cases[] = {{0, -3, 1}, {NAN, 2, 2}, {1.99, 1, 1}, {-1e300, 3.5, 3}};
    int k = 0;
    for (auto& c : cases) {
        std::string out = t.path() + "/o" + std::to_string(k++);
        std::string msg;
        ASSERT_TRUE(lq::model_split_batch(in, out, nullptr, 1, c.rows, c.cols, msg, nullptr, nullptr)) << msg;
        int n = 0;
        // Only the block folders count; a plain file beside them adds 0.
        for (auto& e : fs::directory_iterator(out)) n += e.is_directory();
        EXPECT_EQ(n, c.blocks) << c.rows << " x " << c.cols;
    }
    std::string msg;
    // The limit is on the product, 1000 x 1000 = 1000000 against 10000, and it is checked before a
    // folder is made.
    EXPECT_FALSE(lq::model_split_batch(in, t.path() + "/big", nullptr, 1, 1000, 1000, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "分割块数超过上限：1000 行 × 1000 列 = 1000000 块，最多 10000 块");
    EXPECT_FALSE(fs::exists(t.path() + "/big"));
}

TEST(ModelSplit, OneFileIntoGridBlocks) {
    TempFolder t;
    std::string in = t.path() + "/set";
    build_tile_set({in});
    std::string tile = in + "/Data/Tile_+001_+000/Tile_+001_+000_L21_0.osgb";
    std::string msg;
    // The one-file form puts the tile straight into each block folder, without the Data tree, and
    // still adds a metadata.xml to each. The areas of the two blocks must add up to the tile's
    // 100.
    ASSERT_TRUE(lq::model_split(tile.c_str(), (t.path() + "/o").c_str(), nullptr, 1, 1, 2, kOx, kOy, &msg, nullptr, nullptr)) << msg;
    EXPECT_EQ(msg, "模型分割完成: 共生成 2 块（每块独立文件夹 " + t.path() + "/o/NN/）");
    double a = 0;
    for (const char* b : {"01", "02"}) {
        std::string f = t.path() + "/o/" + b + "/Tile_+001_+000_L21_0.osgb";
        a += xy_area(read_triangles_file(f));
        EXPECT_EQ(read_file_bytes(t.path() + "/o/" + b + "/metadata.xml"), kMetadataXml);
    }
    EXPECT_NEAR(a, 100, 1e-6);
}

TEST(ModelSplit, PolygonModeMessages) {
    TempFolder t;
    std::string in = t.path() + "/set";
    build_tile_set({in});
    std::string msg;
    // Mode 0 takes its blocks from polygons, and the row and column counts of 0 do not matter: the
    // same values succeed below with a usable polygon file.
    EXPECT_FALSE(lq::model_split_batch(in, t.path() + "/o", "", 0, 0, 0, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "按矢量面模式需指定分割面 SHP");
    write_file_bytes(t.path() + "/bad.shp", "nope");
    EXPECT_FALSE(lq::model_split_batch(in, t.path() + "/o", (t.path() + "/bad.shp").c_str(), 0, 0, 0, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "读取分割面 SHP 失败");
    std::string far = square_shp(t.path(), 1e6, 1e6, 1e6 + 10, 1e6 + 10);
    // One polygon times five tiles makes five combinations. Four find no geometry in it, which is
    // not an error as such, so the message reports no first error. The organisational node does
    // not count as a block.
    EXPECT_FALSE(lq::model_split_batch(in, t.path() + "/o", far.c_str(), 0, 0, 0, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "模型分割失败：未生成任何分割块（共 5 个分块×块组合：写入失败 0／读取失败 0／面外无几何 4；首个错误：无）");
    EXPECT_FALSE(fs::exists(t.path() + "/o"));
    // A ring with a hole: the hole is a block of its own.
    std::string holed = t.path() + "/holed.shp";
    // The inner ring is written with the opposite turn, which marks it as a hole in a shapefile.
    write_polygon_shp(holed, {{rect_ring(kOx, kOy, kOx + 20, kOy + 10), rect_ring(kOx + 2, kOy + 2, kOx + 4, kOy + 4, false)}});
    ASSERT_TRUE(lq::model_split_batch(in, t.path() + "/h", holed.c_str(), 0, 0, 0, msg, nullptr, nullptr)) << msg;
    EXPECT_TRUE(fs::is_directory(t.path() + "/h/02"));
    // Block 02 holds exactly the hole's 2 x 2 square, cut from the first tile.
    EXPECT_NEAR(xy_area(read_triangles_file(t.path() + "/h/02/Data/Tile_+000_+000/Tile_+000_+000_L21_0.osgb")), 4, 1e-6);
}

// ---- merge and conversion ----

TEST(ModelMerge, MergesReadableTilesIntoOneGroup) {
    TempFolder t;
    std::string in = t.path() + "/set";
    build_tile_set({in, true, true});
    std::string msg;
    std::string out = t.path() + "/m/all.osgb";
    ASSERT_TRUE(lq::model_merge(in, out, 3, msg, nullptr, nullptr)) << msg;
    EXPECT_EQ(msg, "模型合并完成: 5/6 块 -> " + out + "（跳过 1 个无法读取的分块：Data/Tile_+005_+000/Tile_+005_+000_L21_0.osgb）");
    // Reading the result back shows that the merged file is a usable scene with one child per
    // readable tile, not just that the call returned true.
    osg::ref_ptr<osg::Node> n = osgDB::readRefNodeFile(out);
    auto* g = dynamic_cast<osg::Group*>(n.get());
    ASSERT_TRUE(g);
    EXPECT_EQ(g->getNumChildren(), 5u);
    // A failed write leaves an existing target as it was, and no temporary.
    write_file_bytes(t.path() + "/m/all.xyz", "keep me");
    // OSG picks its writer by the extension and has none for this one, so the write fails. The
    // listing below would show a temporary file left next to the target.
    EXPECT_FALSE(lq::model_merge(in, t.path() + "/m/all.xyz", 0, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "合并写入失败（目标格式插件不可用？）");
    EXPECT_EQ(read_file_bytes(t.path() + "/m/all.xyz"), "keep me");
    EXPECT_EQ(files_below(t.path() + "/m"), (std::vector<std::string>{"all.osgb", "all.xyz"}));
    // The folder holds just one tile, so there is nothing to merge.
    EXPECT_FALSE(lq::model_merge(in + "/Data/Tile_+001_+000", t.path() + "/x.osgb", 0, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "只收集到 1 个模型文件（无需合并，或请改选模型文件夹）");
    std::string first = in + "/Data/Tile_+000_+000/Tile_+000_+000.osgb";
    std::string before = read_file_bytes(first);
    // The target is itself one of the tiles to be merged; without the refusal the set would lose
    // that tile.
    EXPECT_FALSE(lq::model_merge(in, first, 0, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "输出路径与输入相同，请另选输出位置");
    EXPECT_EQ(read_file_bytes(first), before);
    // a merged file inside the input folder would be taken for a tile of it
    // by every later run
    const auto tree = files_below(in);
    // The refused places include a different format and a folder that does not exist yet, so the
    // check cannot rest on the extension or on looking up an existing path.
    for (std::string inside : {in + "/Data/all.osgb", in + "/all.obj", in + "/Data/m/all.osgb"}) {
        EXPECT_FALSE(lq::model_merge(in, inside, 0, msg, nullptr, nullptr)) << inside;
        EXPECT_EQ(msg, "输出路径与输入相同，请另选输出位置");
    }
    EXPECT_EQ(files_below(in), tree);
}

TEST(ModelConvert, RewritesTheSameTree) {
    TempFolder t;
    std::string in = t.path() + "/set";
    auto rel = build_tile_set({in});
    std::string msg;
    // The set folder is given, so the relative paths in rel keep their Data/ prefix in the output.
    ASSERT_TRUE(lq::model_convert(in.c_str(), (t.path() + "/c").c_str(), &msg, nullptr, nullptr)) << msg;
    EXPECT_EQ(msg, "模型转换完成: 5 个分块（跳过 0）");
    rel.push_back("metadata.xml");
    std::sort(rel.begin(), rel.end());
    EXPECT_EQ(files_below(t.path() + "/c"), rel);
}

// ---- the real tile ----

namespace {
// Counts geometries whose own texture on unit 0 has pixels in memory. An image without data, or
// one only a single pixel wide, does not count, so a texture lost in rewriting is noticed.
struct TexCheck : osg::NodeVisitor {
    TexCheck() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    int textured = 0;
    void apply(osg::Geometry& g) override {
        if (auto* ss = g.getStateSet())
            if (auto* tex = dynamic_cast<osg::Texture2D*>(ss->getTextureAttribute(0, osg::StateAttribute::TEXTURE)))
                if (tex->getImage() && tex->getImage()->data() && tex->getImage()->s() > 1) ++textured;
    }
};
// ASSERT macros need a function that returns void, and they leave only this helper: after a
// failure here, the calling test goes on.
void expect_real_tile_intact(const std::string& path) {
    osg::ref_ptr<osg::Node> n = osgDB::readRefNodeFile(path);
    ASSERT_TRUE(n) << path;
    auto* lod = dynamic_cast<osg::PagedLOD*>(n.get());
    ASSERT_TRUE(lod);
    ASSERT_EQ(lod->getNumFileNames(), 2u);
    EXPECT_EQ(lod->getFileName(1), "Tile_+000_+000_L16_0.osgb");
    TexCheck tc;
    n->accept(tc);
    EXPECT_GE(tc.textured, 1);
}
}  // namespace

TEST(RealTile, ShiftAndClipKeepTextureAndChildReferences) {
    std::string in = test_data() + "/osgb";
    std::string rel = "Tile_+000_+000/Tile_+000_+000.osgb";
    TempFolder t;
    std::string msg;
    ASSERT_TRUE(lq::model_elev_shift_batch(in + "/Data", t.path() + "/s", 1.0, msg, nullptr, nullptr)) << msg;
    EXPECT_EQ(msg, "高程转换完成: 1 个分块（跳过 0）");
    expect_real_tile_intact(t.path() + "/s/" + rel);
    auto a = read_triangles_file(in + "/Data/" + rel), b = read_triangles_file(t.path() + "/s/" + rel);
    ASSERT_EQ(a.size(), b.size());
    // One corner per triangle is compared, in float: the written height has to equal the float sum
    // z + 1.
    for (size_t k = 0; k < a.size(); ++k) EXPECT_EQ(float(b[k].p[0][2]), float(a[k].p[0][2]) + 1.0f);

    // West half of the tile in world coordinates.
    double mnx = 1e300, mxx = -1e300, mny = 1e300, mxy = -1e300;
    for (auto& tr : a)
        for (auto& p : tr.p) mnx = std::min(mnx, p[0]), mxx = std::max(mxx, p[0]), mny = std::min(mny, p[1]), mxy = std::max(mxy, p[1]);
    double mid = (mnx + mxx) / 2;
    std::string shp = t.path() + "/half.shp";
    // The square is placed with kOx and kOy, so the real set must have the same origin for the cut
    // to fall at mid. The margin of 1 on the other three sides keeps them from cutting anything.
    write_polygon_shp(shp, {{rect_ring(kOx + mnx - 1, kOy + mny - 1, kOx + mid, kOy + mxy + 1)}});
    ASSERT_TRUE(lq::model_clip_batch(in + "/Data", t.path() + "/c", shp, msg, nullptr, nullptr)) << msg;
    EXPECT_EQ(msg, "模型裁剪完成: 1 个分块（跳过 0）");
    EXPECT_EQ(read_file_bytes(t.path() + "/c/metadata.xml"), read_file_bytes(in + "/metadata.xml"));
    expect_real_tile_intact(t.path() + "/c/" + rel);
    auto c = read_triangles_file(t.path() + "/c/" + rel);
    // Without this, an empty result would pass the loop below unnoticed.
    ASSERT_FALSE(c.empty());
    for (auto& tr : c)
        for (auto& p : tr.p) EXPECT_LE(p[0], mid + 1e-3);
}

// A clip or split polygon that crosses itself (a bow-tie) keeps the whole
// area it encloses: both lobes, 100 m² of the 200 m² box; one whose crossing
// would enclose a hole is refused with a message.
TEST(ModelClip, SelfCrossingPolygonsAreRepairedOrRefused) {
    TempFolder t;
    std::string in = t.path() + "/set";
    build_tile_set({in});
    // The long sides cross at (10, 5), giving two triangles of 50 each. They turn opposite ways,
    // so the signed area of the raw ring is 200 - 200 = 0, and a cutter that trusted it would find
    // nothing to keep.
    const std::vector<Pt> bow = {{kOx + 0, kOy + 0}, {kOx + 20, kOy + 10}, {kOx + 20, kOy + 0}, {kOx + 0, kOy + 10}, {kOx + 0, kOy + 0}};
    const std::string shp = t.path() + "/bow.shp";
    ASSERT_TRUE(write_polygon_shp(shp, {{bow}}));
    std::string msg;
    ASSERT_TRUE(lq::model_clip_batch(in, t.path() + "/clip", shp, msg, nullptr, nullptr)) << msg;
    double area = 0;
    // The name filter picks the tiles that hold geometry and passes over the organisational node
    // and metadata.xml.
    for (auto& e : fs::recursive_directory_iterator(t.path() + "/clip"))
        if (e.path().filename().string().find("_L21_") != std::string::npos) area += xy_area(read_triangles_file(e.path().string()));
    EXPECT_NEAR(area, 100, 1e-6);
    // the split by the same polygon: one block holding both lobes
    ASSERT_TRUE(lq::model_split_batch(in, t.path() + "/split", shp.c_str(), 0, 0, 0, msg, nullptr, nullptr)) << msg;
    area = 0;
    for (auto& e : fs::recursive_directory_iterator(t.path() + "/split/01"))
        if (e.path().filename().string().find("_L21_") != std::string::npos) area += xy_area(read_triangles_file(e.path().string()));
    EXPECT_NEAR(area, 100, 1e-6);
    EXPECT_FALSE(fs::exists(t.path() + "/split/02"));
    // a keyhole ring: around a square and back around a hole inside it
    const std::vector<Pt> keyhole = {{kOx + 0, kOy + 0}, {kOx + 10, kOy + 0}, {kOx + 10, kOy + 10}, {kOx + 0, kOy + 10},
                                     {kOx + 0, kOy + 0}, {kOx + 3, kOy + 3}, {kOx + 3, kOy + 7}, {kOx + 7, kOy + 7},
                                     {kOx + 7, kOy + 3}, {kOx + 3, kOy + 3}, {kOx + 0, kOy + 0}};
    // The ring walks the bridge from (0, 0) to (3, 3) twice, out and back, so it touches itself.
    // What it encloses is a square with a 4 x 4 hole, which cannot be given as one simple ring, so
    // both tools refuse it and name the ring by its number.
    const std::string bad = t.path() + "/keyhole.shp";
    ASSERT_TRUE(write_polygon_shp(bad, {{keyhole}}));
    EXPECT_FALSE(lq::model_clip_batch(in, t.path() + "/clip2", bad, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "面环自相交且修复后出现内环，请先修正该面：第 1 个环");
    EXPECT_FALSE(fs::exists(t.path() + "/clip2"));
    EXPECT_FALSE(lq::model_split_batch(in, t.path() + "/split2", bad.c_str(), 0, 0, 0, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "面环自相交且修复后出现内环，请先修正该面：第 1 个环");
    EXPECT_FALSE(fs::exists(t.path() + "/split2"));
}

namespace {

// A square tile stored wholly in double precision: vertices (with digits a
// float cannot hold), texture coordinates and colours.
osg::ref_ptr<osg::Node> double_tile(double x0, double x1) {
    osg::ref_ptr<osg::Geometry> g = make_square_geometry(x0, 0, x1, 10, 5, 4, IndexKind::UShort);
    // These are plain pointers to arrays owned by g. They must be read out before the setters
    // below replace the arrays, since that may free them.
    auto* v = dynamic_cast<osg::Vec3Array*>(g->getVertexArray());
    auto* uv = dynamic_cast<osg::Vec2Array*>(g->getTexCoordArray(0));
    osg::ref_ptr<osg::Vec3dArray> vd = new osg::Vec3dArray;
    osg::ref_ptr<osg::Vec2dArray> td = new osg::Vec2dArray;
    osg::ref_ptr<osg::Vec4dArray> cd = new osg::Vec4dArray;
    for (size_t i = 0; i < v->size(); ++i) {
        const osg::Vec3d p((*v)[i]);
        // Floats near 5 are about 4.8e-7 apart, so both the 1.23e-7 and the slope of 1e-9 per unit
        // vanish once a value passes through a float. The height is linear in x, so vertices made
        // by a cut must satisfy the same formula.
        vd->push_back(osg::Vec3d(p.x(), p.y(), 5.000000123 + 1e-9 * p.x()));
        td->push_back(osg::Vec2d((*uv)[i]));
        cd->push_back(osg::Vec4d(0.25, 0.5, 0.75, 1));
    }
    g->setVertexArray(vd.get());
    g->setTexCoordArray(0, td.get(), osg::Array::BIND_PER_VERTEX);
    g->setColorArray(cd.get(), osg::Array::BIND_PER_VERTEX);
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(g.get());
    return geode;
}

// Every geometry of a written tile: its arrays' types and its vertices.
struct DoubleCheck : osg::NodeVisitor {
    DoubleCheck() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Geometry& g) override {
        ++geometries;
        // The flag can only go from true to false, so one geometry with a float array anywhere in
        // the tile is enough to fail it.
        all_double = all_double && dynamic_cast<osg::Vec3dArray*>(g.getVertexArray()) &&
                     dynamic_cast<osg::Vec2dArray*>(g.getTexCoordArray(0)) &&
                     dynamic_cast<osg::Vec4dArray*>(g.getColorArray());
        if (auto* v = dynamic_cast<osg::Vec3dArray*>(g.getVertexArray()))
            for (const auto& p : *v) {
                worst_z = std::max(worst_z, std::fabs(p.z() - (5.000000123 + 1e-9 * p.x() + dz)));
                ++vertices;
            }
    }
    // dz has to be set before the visit. The starting values look like a perfect result, so a tile
    // without vertices would pass; only the vertex count tells the two apart.
    double dz = 0, worst_z = 0;
    int geometries = 0, vertices = 0;
    bool all_double = true;
};

DoubleCheck check_doubles(const std::string& path, double dz) {
    DoubleCheck c;
    c.dz = dz;
    osg::ref_ptr<osg::Node> n = osgDB::readRefNodeFile(path);
    // The function returns a value, so ASSERT cannot be used: a missing tile is reported here and
    // the unvisited counters are returned.
    EXPECT_TRUE(n) << path;
    if (n) n->accept(c);
    return c;
}

}  // namespace

// The tools that rewrite tiles keep double-precision arrays double: a
// shift, a cut or a split loses none of their digits.
TEST(DoubleTiles, ShiftClipAndSplitKeepThemDouble) {
    TempFolder t;
    const std::string in = t.path() + "/set";
    ASSERT_TRUE(write_node(*double_tile(0, 20), in + "/Data/D/D_L20_0.osgb"));
    write_file_bytes(in + "/metadata.xml", kMetadataXml);
    const std::string rel = "/Data/D/D_L20_0.osgb";
    std::string msg;
    ASSERT_TRUE(lq::model_elev_shift_batch(in, t.path() + "/shift", 0.25, msg, nullptr, nullptr)) << msg;
    DoubleCheck s = check_doubles(t.path() + "/shift" + rel, 0.25);
    EXPECT_TRUE(s.all_double);
    EXPECT_GT(s.vertices, 0);
    // A detour through float would leave an error near 1e-7, far above this limit, while plain
    // double arithmetic stays far below it.
    EXPECT_LT(s.worst_z, 1e-12);
    ASSERT_TRUE(lq::model_clip_batch(in, t.path() + "/clip", square_shp(t.path(), -5, -5, 5.5, 15), msg, nullptr, nullptr))
        << msg;
    DoubleCheck c = check_doubles(t.path() + "/clip" + rel, 0);
    EXPECT_TRUE(c.all_double);
    EXPECT_LT(c.worst_z, 1e-12);
    // 5.5 of the tile's width of 20, times 10. The tolerance can be much tighter than for float
    // tiles, because the cut vertices stay double.
    EXPECT_NEAR(xy_area(read_triangles_file(t.path() + "/clip" + rel)), 55, 1e-9);
    // One row and two columns, so the areas of the two blocks must add up to the whole 20 x 10 =
    // 200.
    ASSERT_TRUE(lq::model_split_batch(in, t.path() + "/split", nullptr, 1, 1, 2, msg, nullptr, nullptr)) << msg;
    double area = 0;
    for (const char* b : {"/01", "/02"}) {
        DoubleCheck p = check_doubles(t.path() + "/split" + b + rel, 0);
        EXPECT_TRUE(p.all_double) << b;
        EXPECT_LT(p.worst_z, 1e-12) << b;
        area += xy_area(read_triangles_file(t.path() + "/split" + b + rel));
    }
    EXPECT_NEAR(area, 200, 1e-9);
}
