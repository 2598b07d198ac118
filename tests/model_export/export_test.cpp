// Mesh collection, the stem rule, the atlas and the single-file writers.
#include "core/gdal/gdal_api.h"
#include "model/export/model_export.h"
#include "model/input/model_input.h"
#include "model/input/model_metadata.h"
#include "model/tileset.h"
#include "tests/support/mx_scene.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tileset_builder.h"
#include "tools/runner/run_tool.h"

#include <gtest/gtest.h>
#include <osg/Geode>
#include <osgDB/ReadFile>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

namespace fs = std::filesystem;
using namespace lqtest;

namespace {

void touch(const std::string& p) {
    fs::create_directories(fs::path(p).parent_path());
    std::ofstream(p) << "x";
}

std::string run12(const std::string& in, const std::string& out, double format, bool* ok) {
    double v[6] = {format, 0, 0, 0, 0, 0};
    std::string aux, msg;
    *ok = lq::run_tool(12, in.c_str(), out.c_str(), v, &aux, &msg);
    return msg;
}

// A tile set of two textured tiles (two geometries in the first), with
// metadata.xml beside Data/.
std::string textured_set(const TempFolder& t) {
    return mx_two_tile_set(t.file("ts"), {{16, 16}, {16, 16}, {32, 16}});
}

}  // namespace

TEST(ExportStem, FollowsOutputNameThenFirstTile) {
    TempFolder t;
    struct Case {
        const char* tile;
        const char* output;
        const char* stem;
    } cases[] = {
        {"a.osgb", "/x/city.obj", "city"},
        {"a.osgb", "D:\\out\\city.obj", "city"},
        {"a.osgb", "/x/model.OBJ", "model.OBJ"},
        {"a.osgb", "/x/x.osgb.obj", "x.osgb"},
        {"Tile_+000_+001/Tile_+000_+001_L15_0.osgb", "/x/", "Tile_+000_+001"},
        {"Tile_+000_+001/Tile_+000_+001_L15_0.osgb", "/x/.", "Tile_+000_+001"},
        {"Tile_L_0.osgb", "/x/", "Tile_L_0"},
        {"a_L12.osgb", "", "a_L12"},
        {"block.a.osgb", "/x/", "block"},
        {"_L12_0.osgb", "/x/", "_L12_0"},
    };
    int k = 0;
    for (const auto& c : cases) {
        const std::string folder = t.file("c" + std::to_string(k++));
        touch(folder + "/" + c.tile);
        EXPECT_EQ(lq::export_file_stem(folder.c_str(), c.output), c.stem) << c.tile << " " << c.output;
    }
    EXPECT_EQ(lq::export_file_stem(t.file("missing").c_str(), "/x/"), "model");
}

TEST(MeshCollect, TrianglesOfEveryKindAndBadIndicesDropped) {
    osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array(10);
    g->setVertexArray(v.get());
    g->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 3, 6));
    g->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLE_STRIP, 0, 5));
    osg::ref_ptr<osg::DrawElementsUByte> b = new osg::DrawElementsUByte(GL_TRIANGLES);
    for (unsigned i : {0u, 1u, 2u, 0u, 1u, 10u, 9u}) b->push_back(static_cast<GLubyte>(i));  // one bad, one loose
    g->addPrimitiveSet(b.get());
    osg::ref_ptr<osg::DrawArrayLengths> l = new osg::DrawArrayLengths(GL_TRIANGLES, 6);
    l->push_back(3);
    l->push_back(3);  // runs past the 10 vertices: dropped
    g->addPrimitiveSet(l.get());
    std::vector<uint32_t> idx;
    lq::collect_triangles(g.get(), &idx);
    // the strip 0..4 draws (0 1 2), (1 3 2) and (2 3 4)
    EXPECT_EQ(idx, (std::vector<uint32_t>{3, 4, 5, 6, 7, 8, 0, 1, 2, 1, 3, 2, 2, 3, 4, 0, 1, 2, 6, 7, 8}));
}

TEST(MeshCollect, RecordsTexturesAndAttributes) {
    TempFolder t;
    // Texture names follow the visiting order across tiles; an RGBA texture
    // is written too (the JPEG writer takes RGB only).
    auto rgba = mx_image(16, 16, GL_RGBA, [](int x, int y, unsigned char* p) {
        p[0] = uint8_t(x * 15), p[1] = uint8_t(y * 15), p[2] = 90, p[3] = 255;
    });
    auto g1 = mx_quad(0, 0, 1, 1, 0, mx_busy_image(16, 16).get());
    auto g2 = mx_quad(1, 0, 2, 1, 0, rgba.get());
    auto g3 = mx_quad(2, 0, 3, 1, 0, nullptr, lq::kExportObj == 0 ? MxIndex::UInt : MxIndex::UInt);
    // a byte colour array is not a colour of four floats
    osg::ref_ptr<osg::Vec4ubArray> ub = new osg::Vec4ubArray;
    ub->push_back(osg::Vec4ub(255, 0, 0, 255));
    g3->setColorArray(ub.get(), osg::Array::BIND_OVERALL);
    auto g4 = mx_quad(3, 0, 4, 1, 0, nullptr, MxIndex::UShort, osg::Vec4(0.1f, 0.2f, 0.3f, 1));
    // 99 coordinates for 100 vertices: no coordinates at all
    osg::ref_ptr<osg::Geometry> g5 = new osg::Geometry;
    g5->setVertexArray(new osg::Vec3Array(100));
    g5->setTexCoordArray(0, new osg::Vec2Array(99));
    g5->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, 3));
    auto tile1 = mx_geode({g1, g2});
    auto tile2 = mx_geode({g3, g4, g5, mx_quad(4, 0, 5, 1, 0, mx_busy_image(8, 8).get())});
    std::vector<lq::CollectedMesh> meshes;
    std::vector<std::string> written;
    int32_t counter = 0;
    lq::collect_node_meshes(*tile1, &meshes, t.path(), &counter, "city", &written);
    lq::collect_node_meshes(*tile2, &meshes, t.path(), &counter, "city", &written);
    ASSERT_EQ(meshes.size(), 6u);
    EXPECT_EQ(meshes[0].texture, "city_0.jpg");
    EXPECT_EQ(meshes[1].texture, "city_1.jpg");
    EXPECT_EQ(meshes[5].texture, "city_2.jpg");
    for (const char* f : {"city_0.jpg", "city_1.jpg", "city_2.jpg"}) EXPECT_TRUE(fs::exists(t.file(f))) << f;
    EXPECT_EQ(written.size(), 3u);
    EXPECT_FLOAT_EQ(meshes[2].colour[0], 0.7f);
    EXPECT_FLOAT_EQ(meshes[3].colour[2], 0.3f);
    EXPECT_FALSE(meshes[4].has_uv);
    EXPECT_TRUE(meshes[4].uv.empty());
    EXPECT_TRUE(meshes[0].has_uv);
    EXPECT_EQ(meshes[0].uv.size(), 8u);
}

TEST(MeshCollect, EveryTileOfTheSetAndItsProgress) {
    TempFolder t;
    for (int k = 0; k < 4; ++k)
        ASSERT_TRUE(mx_write_tile(*mx_geode({mx_quad(k, 0, k + 1, 1, 0, nullptr)}),
                                  t.file("s/T" + std::to_string(k) + "/t_L1" + std::to_string(k) + "_0.osgb")));
    std::ofstream(t.file("s/T9/garbage.osgb")) << "not a model";
    std::vector<int> seen;
    auto prog = [](int p, void* u) { static_cast<std::vector<int>*>(u)->push_back(p); };
    std::vector<lq::CollectedMesh> meshes;
    std::string err;
    ASSERT_TRUE(lq::collect_osgb_meshes(t.file("s").c_str(), &meshes, t.path(), "m", &err, prog, &seen)) << err;
    EXPECT_EQ(meshes.size(), 4u);
    EXPECT_EQ(seen, (std::vector<int>{22, 45, 67, 90}));
}

TEST(MeshCollect, HoleFilling) {
    auto rgb = [](int w, int h, unsigned char v) {
        return mx_image(w, h, GL_RGB, [v](int, int, unsigned char* p) { p[0] = p[1] = p[2] = v; });
    };
    // too narrow, or not 3 bytes a pixel: untouched
    auto narrow = rgb(7, 100, 0);
    narrow->data()[0] = 200;
    lq::fill_texture_holes(narrow.get());
    EXPECT_EQ(narrow->data()[3], 0);
    // nothing valid: untouched
    auto dark = rgb(8, 8, 3);
    lq::fill_texture_holes(dark.get());
    EXPECT_EQ(dark->data()[0], 3);
    // one valid pixel floods the image
    auto one = rgb(16, 16, 0);
    unsigned char* p = one->data(5, 9);
    p[0] = 100, p[1] = 150, p[2] = 200;
    lq::fill_texture_holes(one.get());
    for (int y = 0; y < 16; y += 5)
        for (int x = 0; x < 16; x += 5) {
            EXPECT_EQ(one->data(x, y)[0], 100);
            EXPECT_EQ(one->data(x, y)[2], 200);
        }
    // mean 6.0 is valid, 5.33 is a hole
    auto edge = rgb(8, 8, 200);
    unsigned char* a = edge->data(0, 0);
    a[0] = 5, a[1] = 6, a[2] = 7;
    unsigned char* b = edge->data(7, 7);
    b[0] = 5, b[1] = 5, b[2] = 6;
    lq::fill_texture_holes(edge.get());
    EXPECT_EQ(edge->data(0, 0)[0], 5);
    EXPECT_EQ(edge->data(7, 7)[0], 200);
}

TEST(Atlas, PacksRewritesAndKeepsWhatIsStillNamed) {
    TempFolder t;
    // one 100 x 50 texture: slot (2, 2); a mesh without coordinates names a
    // second texture, which stays; a texture too wide for a page stays apart
    auto two = mx_two_colour_image(100, 50);
    std::vector<lq::CollectedMesh> meshes(3);
    int32_t counter = 0;
    auto g0 = mx_quad(0, 0, 1, 1, 0, two.get());
    auto g1 = mx_quad(0, 0, 1, 1, 0, mx_busy_image(20, 20).get());
    auto g2 = mx_quad(0, 0, 1, 1, 0, mx_busy_image(4100, 4).get());
    meshes.clear();
    lq::collect_node_meshes(*mx_geode({g0, g1, g2}), &meshes, t.path(), &counter, "s");
    ASSERT_EQ(meshes.size(), 3u);
    meshes[1].has_uv = false;
    meshes[1].uv.clear();
    std::string msg;
    ASSERT_TRUE(lq::build_texture_atlas(&meshes, t.path(), "s", &msg)) << msg;
    EXPECT_EQ(meshes[0].texture, "s_atlas_0.jpg");
    EXPECT_FLOAT_EQ(meshes[0].uv[2], (4.0f + 100.0f) / 4096.0f);  // u = 1 of the second corner
    EXPECT_FLOAT_EQ(meshes[0].uv[5], (4.0f + 50.0f) / 4096.0f);   // v = 1 of the third corner
    EXPECT_FALSE(fs::exists(t.file("s_0.jpg")));
    EXPECT_EQ(meshes[1].texture, "s_1.jpg");
    EXPECT_TRUE(fs::exists(t.file("s_1.jpg")));
    EXPECT_EQ(meshes[2].texture, "s_2.jpg");
    EXPECT_FLOAT_EQ(meshes[2].uv[2], 1.0f);
    // the page keeps the rows the right way: v = 0.25 is red, 0.75 blue
    osg::ref_ptr<osg::Image> page = osgDB::readRefImageFile(t.file("s_atlas_0.jpg"));
    ASSERT_TRUE(page);
    auto at = [&](float u, float v) {
        float pu = (2 + 2 + 100 * u), pv = (2 + 2 + 50 * v);
        return page->getColor(unsigned(pu), unsigned(pv));
    };
    EXPECT_GT(at(0.5f, 0.25f).r(), 0.6f);
    EXPECT_LT(at(0.5f, 0.25f).b(), 0.3f);
    EXPECT_GT(at(0.5f, 0.75f).b(), 0.6f);
}

TEST(SingleFileWriters, ObjPlyStlLayout) {
    TempFolder t;
    lq::CollectedMesh a, b;
    a.xyz = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    a.uv = {0, 0, 1, 0, 0, 1};
    a.has_uv = true;
    a.indices = {0, 1, 2};
    a.texture = "p.jpg";
    b.xyz = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 1};
    b.indices = {0, 1, 2, 2, 2, 2, 3};  // a degenerate triangle and a loose index
    std::string err;
    {
        // coordinates on the second mesh only: tbase grows only by meshes with them
        lq::CollectedMesh a2 = a, b2 = b;
        a2.has_uv = false, a2.uv.clear();
        b2.uv = {0, 0, 1, 0, 0, 1, 1, 1};
        b2.has_uv = true;
        ASSERT_TRUE(lq::write_obj_file({a2, b2}, t.file("m.obj"), t.file("m.mtl"), "m.mtl", &err)) << err;
        std::string obj = mx_read(t.file("m.obj"));
        EXPECT_EQ(obj.rfind("mtllib m.mtl\n", 0), 0u);
        EXPECT_NE(obj.find("usemtl 0\nf 1 2 3\nusemtl 1\nf 4/1 5/2 6/3\nf 6/3 6/3 6/3\n"), std::string::npos) << obj;
        ASSERT_TRUE(lq::write_obj_file({a, b}, t.file("n.obj"), t.file("n.mtl"), "n.mtl", &err));
        obj = mx_read(t.file("n.obj"));
        EXPECT_NE(obj.find("usemtl 0\nf 1/1 2/2 3/3\nusemtl 1\nf 4 5 6\n"), std::string::npos) << obj;
        EXPECT_NE(obj.find("v 1.000000 0.000000 0.000000\n"), std::string::npos);
        std::string mtl = mx_read(t.file("n.mtl"));
        EXPECT_EQ(mtl, "newmtl 0\nKa 1 1 1\nKd 1 1 1\nd 1\nillum 1\nNs 0\nmap_Kd p.jpg\n"
                       "newmtl 1\nKa 1 1 1\nKd 0.7 0.7 0.7\nd 1\nillum 1\nNs 0\n");
    }
    uint64_t tris = 0;
    ASSERT_TRUE(lq::write_stl_file({a, b}, t.file("m.stl"), &tris, &err));
    std::string stl = mx_read(t.file("m.stl"));
    EXPECT_EQ(tris, 3u);
    ASSERT_EQ(stl.size(), 80u + 4 + 3 * 50);
    EXPECT_EQ(stl.substr(0, 31), "Tavro3D Viewer OSGB->STL export");
    EXPECT_EQ(stl[31], '\0');
    EXPECT_EQ(mx_u32(stl, 80), 3u);
    EXPECT_FLOAT_EQ(mx_f32(stl, 84 + 8), 1.0f);  // normal z of the first triangle
    for (int k = 0; k < 3; ++k) EXPECT_EQ(mx_f32(stl, 84 + 100 + 4 * k), 0.0f);  // degenerate: (0, 0, 0)
    size_t ntex = 0;
    ASSERT_TRUE(lq::write_ply_file({b, a}, t.file("m.ply"), &ntex, &err));
    std::string ply = mx_read(t.file("m.ply"));
    const std::string head =
        "ply\nformat binary_little_endian 1.0\ncomment TextureFile p.jpg\nelement vertex 7\nproperty float x\n"
        "property float y\nproperty float z\nelement face 3\nproperty list uchar uint vertex_indices\n"
        "property list uchar float texcoord\nproperty int texnumber\nend_header\n";
    ASSERT_EQ(ply.substr(0, head.size()), head);
    EXPECT_EQ(ply.size(), head.size() + 7 * 12 + 3 * 42);
    const size_t face0 = head.size() + 7 * 12;
    EXPECT_EQ(uint8_t(ply[face0]), 3);
    EXPECT_EQ(uint8_t(ply[face0 + 13]), 6);
    EXPECT_EQ(mx_f32(ply, face0 + 14), 0.0f);
    EXPECT_EQ(mx_u32(ply, face0 + 38), 0u);  // the untextured mesh: texnumber 0
    EXPECT_EQ(mx_u32(ply, face0 + 2 * 42 + 1), 4u);  // the second mesh's indices are shifted by 4
}

TEST(SingleFileWriters, FailedWriteKeepsTheOldTarget) {
    TempFolder t;
    std::ofstream(t.file("old.stl")) << "old";
    lq::CollectedMesh m;
    m.xyz = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    m.indices = {0, 1, 2};
    std::string err;
    uint64_t tris = 0;
    EXPECT_FALSE(lq::write_stl_file({m}, t.file("nofolder/x.stl"), &tris, &err));
    EXPECT_EQ(err, "无法创建 STL 文件");
    // a triangle naming a vertex that is not there is left out, and the
    // count in the header agrees
    lq::CollectedMesh bad = m;
    bad.indices = {0, 1, 2, 0, 1, 9};
    ASSERT_TRUE(lq::write_stl_file({bad}, t.file("bad.stl"), &tris, &err));
    EXPECT_EQ(tris, 1u);
    EXPECT_EQ(fs::file_size(t.file("bad.stl")), 84u + 50);
    size_t ntex = 0;
    ASSERT_TRUE(lq::write_ply_file({bad}, t.file("bad.ply"), &ntex, &err));
    EXPECT_NE(mx_read(t.file("bad.ply")).find("element face 1\n"), std::string::npos);
    // a target that cannot be replaced (a folder) fails and is left alone
    fs::create_directories(t.file("dir.stl"));
    EXPECT_FALSE(lq::write_stl_file({m}, t.file("dir.stl"), &tris, &err));
    EXPECT_TRUE(fs::is_directory(t.file("dir.stl")));
    for (auto& e : fs::directory_iterator(t.path())) EXPECT_EQ(e.path().filename().string().find(".lq"), std::string::npos);
    EXPECT_EQ(mx_read(t.file("old.stl")), "old");
}

// Two OBJ exports and a PLY of sets with other origins, into one folder:
// each file has its placement beside it under its own name, and none takes
// another's away.
TEST(ExportTool, EachSingleFileExportKeepsItsOwnPlacement) {
    TempFolder t;
    struct Set {
        std::string out;
        double ox, oy;
        int format;
    };
    const std::vector<Set> sets = {{"a.obj", 500000, 3000000, 0}, {"b.obj", 612345.5, 2987654.25, 0},
                                   {"c.ply", 400000, 2500000, 3}};
    for (size_t k = 0; k < sets.size(); ++k) {
        const std::string root = t.file("set" + std::to_string(k));
        mx_write_metadata(root, "EPSG:4547", sets[k].ox, sets[k].oy, 7);
        ASSERT_TRUE(mx_write_tile(*mx_geode({mx_quad(0, 0, 10, 10, 0, nullptr)}), root + "/Data/T/T.osgb"));
        bool ok = false;
        const std::string msg = run12(root + "/Data", t.file("out/" + sets[k].out), sets[k].format, &ok);
        ASSERT_TRUE(ok) << msg;
    }
    EXPECT_FALSE(fs::exists(t.file("out/metadata.xml")));
    for (const Set& s : sets) {
        const std::string side = t.file("out/" + s.out.substr(0, s.out.size() - 4) + ".metadata.xml");
        const std::string xml = mx_read(side);
        const size_t at = xml.find("<SRSOrigin>");
        ASSERT_NE(at, std::string::npos) << side;
        double x = 0, y = 0, z = 0;
        ASSERT_EQ(std::sscanf(xml.c_str() + at, "<SRSOrigin>%lf,%lf,%lf", &x, &y, &z), 3) << xml;
        EXPECT_DOUBLE_EQ(x, s.ox) << side;
        EXPECT_DOUBLE_EQ(y, s.oy) << side;
        EXPECT_DOUBLE_EQ(z, 7) << side;
        EXPECT_NE(xml.find("<SRS>EPSG:4547</SRS>"), std::string::npos) << xml;
    }
    // Read back as a model, each file stands at its own origin, not at the
    // last export's.
    for (const Set& s : sets) {
        std::string project, text;
        ASSERT_TRUE(lq::adapt_model_input(t.file("out/" + s.out), lq::ModelAdaptOptions{}, project, text)) << text;
        lq::ModelMetadata m;
        ASSERT_TRUE(lq::read_model_metadata(project + "/metadata.xml", m)) << project;
        ASSERT_EQ(m.origin_state, lq::ModelMetadata::Origin::Valid) << s.out;
        EXPECT_DOUBLE_EQ(m.origin[0], s.ox) << s.out;
        EXPECT_DOUBLE_EQ(m.origin[1], s.oy) << s.out;
        EXPECT_EQ(m.srs, "EPSG:4547") << s.out;
    }
}

TEST(ExportTool, WritersThroughRunTool) {
    TempFolder t;
    const std::string in = textured_set(t);
    bool ok = false;
    std::string msg = run12(in, t.file("out/city.obj"), 0, &ok);
    ASSERT_TRUE(ok) << msg;
    EXPECT_EQ(msg, "OBJ 导出完成: 3 个几何、3 个纹理");
    EXPECT_TRUE(fs::exists(t.file("out/city.mtl")));
    EXPECT_TRUE(fs::exists(t.file("out/city_atlas_0.jpg")));
    EXPECT_FALSE(fs::exists(t.file("out/city_0.jpg")));
    EXPECT_TRUE(fs::exists(t.file("out/city.metadata.xml")));
    EXPECT_FALSE(fs::exists(t.file("out/metadata.xml")));
    osg::ref_ptr<osg::Node> back = osgDB::readRefNodeFile(t.file("out/city.obj"));
    ASSERT_TRUE(back);
    EXPECT_EQ(read_triangles(*back).size(), 6u);

    msg = run12(in, t.file("out/m.ply"), 3, &ok);
    ASSERT_TRUE(ok) << msg;
    EXPECT_EQ(msg, "PLY 导出完成: 12 顶点、6 面、1 纹理（binary 带纹理）");

    msg = run12(in, t.file("out/m.stl"), 2.9, &ok);
    ASSERT_TRUE(ok) << msg;
    EXPECT_EQ(msg, "STL 导出完成: 6 个三角形（二进制，无纹理）");
    EXPECT_EQ(fs::file_size(t.file("out/m.stl")), 84u + 6 * 50);

    msg = run12(in, t.file("out/m.ive"), 6, &ok);
    ASSERT_TRUE(ok) << msg;
    EXPECT_EQ(msg, ".osgb 导出完成: 3 个几何");
    back = osgDB::readRefNodeFile(t.file("out/m.ive"));
    ASSERT_TRUE(back);
    EXPECT_EQ(read_triangles(*back).size(), 6u);

    std::ofstream(t.file("out/m.fbx")) << "keep";
    msg = run12(in, t.file("out/m.fbx"), 4, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(msg, "写入失败（.fbx 插件不可用或格式不支持）");
    EXPECT_EQ(mx_read(t.file("out/m.fbx")), "keep");
}

TEST(ExportTool, RefusalsAndFailures) {
    TempFolder t;
    const std::string in = textured_set(t);
    bool ok = true;
    EXPECT_EQ(run12(in, t.file("o/a.obj"), 7, &ok), "未知导出格式");
    EXPECT_FALSE(ok);
    EXPECT_EQ(run12(in, t.file("o/a.obj"), -1, &ok), "未知导出格式");
    // beside the tile set's own metadata.xml: written, the sidecar untouched;
    // among the tiles: refused
    const std::string meta = mx_read(t.file("ts/metadata.xml"));
    run12(in, t.file("ts/model.obj"), 0, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(mx_read(t.file("ts/metadata.xml")), meta);
    EXPECT_EQ(run12(in, t.file("ts/Data/model.obj"), 0, &ok), lq::kOutputIsInput);
    EXPECT_FALSE(ok);
    EXPECT_EQ(run12(in, t.file("ts/Data/Tile_A/m.stl"), 2, &ok), lq::kOutputIsInput);
    fs::create_directories(t.file("empty"));
    EXPECT_EQ(run12(t.file("empty"), t.file("o/a.obj"), 0, &ok), "文件夹内未找到 .osgb/.osgt 文件");
    // points only
    osg::ref_ptr<osg::Geometry> pts = new osg::Geometry;
    pts->setVertexArray(new osg::Vec3Array(5));
    pts->addPrimitiveSet(new osg::DrawArrays(GL_POINTS, 0, 5));
    ASSERT_TRUE(mx_write_tile(*mx_geode({pts}), t.file("pts/p.osgb")));
    EXPECT_EQ(run12(t.file("pts"), t.file("o/a.stl"), 2, &ok), "模型无可用三角形几何");
    // a failed export leaves none of its textures behind
    fs::create_directories(t.file("o2/x.obj"));  // a folder where the file should go
    run12(in, t.file("o2/x.obj"), 0, &ok);
    EXPECT_FALSE(ok);
    size_t left = 0;
    for (auto& e : fs::directory_iterator(t.file("o2"))) left += e.path().extension() == ".jpg";
    EXPECT_EQ(left, 0u);
}

// A damaged tile with an infinite and a NaN vertex: before, the tile boxes
// of tileset.json read "nan" (no viewer loads that), OBJ carried "inf"
// lines, and the orthophoto's raster size came from an infinite extent and
// threw out of the tool.
TEST(ExportTool, NonFiniteVerticesNeverReachTheOutputs) {
    TempFolder t;
    auto bad = mx_quad(0, 0, 10, 10, 1, nullptr, MxIndex::UShort, osg::Vec4(1, 0, 0, 1));
    auto* v = dynamic_cast<osg::Vec3Array*>(bad->getVertexArray());
    ASSERT_TRUE(v);
    (*v)[0].x() = std::numeric_limits<float>::infinity();
    (*v)[1].y() = std::numeric_limits<float>::quiet_NaN();
    auto good = mx_quad(20, 0, 30, 10, 1, nullptr, MxIndex::UShort, osg::Vec4(0, 1, 0, 1));
    ASSERT_TRUE(mx_write_tile(*mx_geode({bad, good}), t.file("ts/Data/Tile_A/Tile_A.osgb")));
    const std::string in = t.file("ts");
    std::string msg;
    ASSERT_TRUE(lq::export_3d_tiles(in.c_str(), t.file("o").c_str(), &msg, nullptr, nullptr)) << msg;
    EXPECT_EQ(msg, "3D Tiles 导出完成: 1 个瓦片、2 个三角形（未写根变换：metadata.xml 未给出坐标系，模型按局部坐标放置）");
    for (const char* f : {"o/tileset.json", "o/Tile_A/tileset.json"}) {
        const std::string text = mx_read(t.file(f));
        EXPECT_FALSE(text.empty()) << f;
        EXPECT_EQ(text.find("nan"), std::string::npos) << text;
        EXPECT_EQ(text.find("inf"), std::string::npos) << text;
    }
    ASSERT_TRUE(lq::export_model(in.c_str(), t.file("m.obj").c_str(), lq::kExportObj, &msg, nullptr, nullptr)) << msg;
    const std::string obj = mx_read(t.file("m.obj"));
    EXPECT_EQ(obj.find("nan"), std::string::npos);
    EXPECT_EQ(obj.find("inf"), std::string::npos);
    ASSERT_TRUE(lq::model_to_ortho(in.c_str(), t.file("o.tif").c_str(), false, 0, 0, 0, 0, 0.5, &msg, nullptr, nullptr))
        << msg;
    EXPECT_NE(msg.find("20x20 像素"), std::string::npos) << msg;
}

namespace {

// The geometry with double-precision arrays in place of its float ones:
// vertices (moved by dx), texture coordinates and colours.
osg::ref_ptr<osg::Geometry> as_doubles(osg::ref_ptr<osg::Geometry> g, double dx) {
    auto* v = dynamic_cast<osg::Vec3Array*>(g->getVertexArray());
    osg::ref_ptr<osg::Vec3dArray> vd = new osg::Vec3dArray;
    for (const auto& p : *v) vd->push_back(osg::Vec3d(p) + osg::Vec3d(dx + 1e-4, 0, 0));
    g->setVertexArray(vd.get());
    if (auto* t = dynamic_cast<osg::Vec2Array*>(g->getTexCoordArray(0))) {
        osg::ref_ptr<osg::Vec2dArray> td = new osg::Vec2dArray;
        for (const auto& q : *t) td->push_back(osg::Vec2d(q));
        g->setTexCoordArray(0, td.get(), osg::Array::BIND_PER_VERTEX);
    }
    if (auto* c = dynamic_cast<osg::Vec4Array*>(g->getColorArray())) {
        osg::ref_ptr<osg::Vec4dArray> cd = new osg::Vec4dArray;
        for (const auto& q : *c) cd->push_back(osg::Vec4d(q));
        g->setColorArray(cd.get(), c->getBinding());
    }
    return g;
}

}  // namespace

// Tiles that store their arrays in double precision are exported like any
// other; one whose coordinates a float cannot hold to a millimetre is left
// out by name and counted, never silently degraded.
TEST(ExportTool, DoublePrecisionTilesAreTakenInOrRefusedAndCounted) {
    ASSERT_TRUE(lq::load_gdal());
    TempFolder t;
    const std::string root = t.file("ts");
    mx_write_metadata(root, "EPSG:4547", 500000, 3000000, 0);
    const osg::Vec4 green(0, 1, 0, 1);
    ASSERT_TRUE(mx_write_tile(*mx_geode({mx_quad(0, 0, 10, 10, 0, mx_busy_image(16, 16, 1).get())}),
                              root + "/Data/A/A_L20_0.osgb"));
    // local doubles, textured (double texture coordinates) and coloured
    ASSERT_TRUE(mx_write_tile(*mx_geode({as_doubles(mx_quad(0, 0, 10, 10, 1, mx_busy_image(16, 16, 2).get()), 20),
                                         as_doubles(mx_quad(0, 20, 10, 30, 1, nullptr, MxIndex::UInt, green), 20)}),
                              root + "/Data/D/D_L20_0.osgb"));
    // map coordinates in doubles: a float would move them by centimetres
    ASSERT_TRUE(mx_write_tile(*mx_geode({as_doubles(mx_quad(0, 0, 10, 10, 1, nullptr), 500000)}),
                              root + "/Data/F/F_L20_0.osgb"));
    const std::string in = root + "/Data";
    const std::string note = "（跳过 1 个坐标过大的双精度瓦片：转为单精度将损失 1 毫米以上）";
    std::string msg;
    ASSERT_TRUE(lq::export_model(in.c_str(), t.file("o/m.stl").c_str(), lq::kExportStl, &msg, nullptr, nullptr)) << msg;
    EXPECT_EQ(msg, "STL 导出完成: 6 个三角形（二进制，无纹理）" + note);
    ASSERT_TRUE(lq::export_model(in.c_str(), t.file("o/m.obj").c_str(), lq::kExportObj, &msg, nullptr, nullptr)) << msg;
    EXPECT_EQ(msg, "OBJ 导出完成: 3 个几何、2 个纹理" + note);
    {
        // the library reads the OBJ back: the double tile's corners where
        // they were, to the float's precision
        osg::ref_ptr<osg::Node> back = osgDB::readRefNodeFile(t.file("o/m.obj"));
        ASSERT_TRUE(back);
        double max_x = -1e300;
        for (const auto& tr : read_triangles(*back))
            for (const auto& p : tr.p) max_x = std::max(max_x, p[0]);
        EXPECT_NEAR(max_x, 30.0001, 1e-5);
    }
    ASSERT_TRUE(lq::export_model(in.c_str(), t.file("o/m.ply").c_str(), lq::kExportPly, &msg, nullptr, nullptr)) << msg;
    EXPECT_EQ(msg.find("PLY 导出完成: 12 顶点、6 面"), 0u) << msg;
    EXPECT_NE(msg.find(note), std::string::npos) << msg;
    ASSERT_TRUE(lq::export_model(in.c_str(), t.file("o/m.osgb").c_str(), lq::kExportOsgb, &msg, nullptr, nullptr)) << msg;
    EXPECT_EQ(msg, ".osgb 导出完成: 3 个几何" + note);
    ASSERT_TRUE(lq::export_model(in.c_str(), t.file("tiles").c_str(), lq::kExport3dTiles, &msg, nullptr, nullptr)) << msg;
    EXPECT_EQ(msg.rfind("3D Tiles 导出完成: 2 个瓦片、6 个三角形", 0), 0u) << msg;
    EXPECT_NE(msg.find(note), std::string::npos) << msg;
    {
        // the frame of the tiles lies at the model, not between it and the
        // tile that was left out
        const std::string inner = mx_read(t.file("tiles/A/tileset.json"));
        const size_t at = inner.find("\"box\":[");
        ASSERT_NE(at, std::string::npos) << inner;
        double east = 1e300;
        std::from_chars(inner.data() + at + 7, inner.data() + inner.size(), east);
        EXPECT_LT(std::fabs(east), 100) << inner;
    }
    // the samplers: points on the double tile, none on the far one
    std::vector<float> pts, cols;
    ASSERT_TRUE(lq::sample_model_surface(in.c_str(), &pts, &cols, 0, 0, 0, 0, &msg, nullptr, nullptr)) << msg;
    EXPECT_EQ(pts.size(), 12u * 3);  // the vertices of three quads
    size_t on_double = 0, green_points = 0;
    for (size_t i = 0; i < pts.size(); i += 3) {
        on_double += pts[i] > 19.9f && pts[i] < 30.1f;
        green_points += cols[i / 3 * 4 + 1] > 0.99f && cols[i / 3 * 4] < 0.01f;
    }
    EXPECT_EQ(on_double, 8u);
    EXPECT_EQ(green_points, 4u);  // the double colours are read
    EXPECT_EQ(msg, note);
    double v[6] = {0, 0, 0, 0, 0, 0};
    std::string aux;
    ASSERT_TRUE(lq::run_tool(10, in.c_str(), t.file("p.xyz").c_str(), v, &aux, &msg)) << msg;
    EXPECT_NE(msg.find("点云导出: 12 点（三角面采样）"), std::string::npos) << msg;
    EXPECT_NE(msg.find(note), std::string::npos) << msg;
    v[1] = 1;
    ASSERT_TRUE(lq::run_tool(11, in.c_str(), t.file("o.tif").c_str(), v, &aux, &msg)) << msg;
    EXPECT_NE(msg.find("31x30 像素, 1.000 米/像素, 3 文件, 6 三角形, 2 纹理"), std::string::npos) << msg;
    EXPECT_NE(msg.find(note), std::string::npos) << msg;
    // a set of far tiles alone has nothing to give, and says why
    const std::string far = t.file("far");
    fs::create_directories(far);
    fs::copy_file(root + "/Data/F/F_L20_0.osgb", far + "/F.osgb");
    const std::string only = "（跳过 1 个坐标过大的双精度瓦片：转为单精度将损失 1 毫米以上）";
    EXPECT_FALSE(lq::export_model(far.c_str(), t.file("f/m.stl").c_str(), lq::kExportStl, &msg, nullptr, nullptr));
    EXPECT_EQ(msg, "模型无可用三角形几何" + only);
    EXPECT_FALSE(lq::export_model(far.c_str(), t.file("f/t").c_str(), lq::kExport3dTiles, &msg, nullptr, nullptr));
    EXPECT_EQ(msg, "模型无三角形输出" + only);
    EXPECT_FALSE(lq::sample_model_surface(far.c_str(), &pts, &cols, 0, 0, 0, 0, &msg, nullptr, nullptr));
    EXPECT_EQ(msg, "模型无表面点（检查模型内容或减小间距）" + only);
    EXPECT_FALSE(lq::model_to_ortho(far.c_str(), t.file("f.tif").c_str(), false, 0, 0, 0, 0, 1, &msg, nullptr, nullptr));
    EXPECT_EQ(msg, "模型无有效三角形（检查模型内容）" + only);
    // and leaves none of the folders it would have written into
    EXPECT_FALSE(fs::exists(t.file("f")));
}
