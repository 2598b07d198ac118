/*
 * Tests the two ends of the conversion: read_osg_plugin_model, which turns a file loaded by an OSG
 * plugin into a ModelScene, and write_adapted_project, which writes a scene out as tiles,
 * textures, metadata.xml and a summary. The reader tests put small models into a temporary folder
 * and compare the meshes that come back. The writer test fills a scene by hand, compares the
 * folder listing and file texts exactly, and loads one tile again through OSG. Each test has its
 * own folders and scenes, so their order is free.
 */
#include "model/input/mi_files.h"
#include "model/input/model_input.h"

#include "tests/support/file_bytes.h"
#include "tests/support/mi_gltf_builder.h"
#include "tests/support/mi_model_files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Group>
#include <osg/MatrixTransform>
#include <osg/Texture2D>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>

using namespace lq;

namespace {

// The unit square in strip order: vertices 0,1,2 form one half and 1,2,3 the other. Every call
// makes a new array, so the geometries share no data.
osg::ref_ptr<osg::Vec3Array> four_vertices() {
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    v->push_back({0, 0, 0});
    v->push_back({1, 0, 0});
    v->push_back({0, 1, 0});
    v->push_back({1, 1, 0});
    return v;
}

// Gathers geometries at any depth, whether under a Geode or directly under a group, and holds a
// reference to each.
struct Collect : osg::NodeVisitor {
    Collect() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Geometry& g) override { geoms.push_back(&g); }
    std::vector<osg::ref_ptr<osg::Geometry>> geoms;
};

}  // namespace

// Four geometries go in and two meshes come out, in traversal order. Names count the meshes that
// are kept, so the lines and the empty geometry leave no gap between mesh_000 and mesh_001.
TEST(OsgPluginMeshes, geometries_primitives_and_attributes) {
    lqtest::TempFolder t;
    osg::ref_ptr<osg::Group> root = new osg::Group;
    // A strip of 4 vertices under a translation, with only 2 normals.
    osg::ref_ptr<osg::Geometry> strip = new osg::Geometry;
    strip->setVertexArray(four_vertices().get());
    // These normals point along x, while the check below expects z = 1. That tells the default
    // upward normal from a stored one that was used after all.
    osg::ref_ptr<osg::Vec3Array> n2 = new osg::Vec3Array;
    n2->push_back({1, 0, 0});
    n2->push_back({1, 0, 0});
    strip->setNormalArray(n2.get(), osg::Array::BIND_PER_VERTEX);
    // One colour for the whole geometry. Looking it up by vertex number would run past the end of
    // the array at vertex 1.
    osg::ref_ptr<osg::Vec4Array> overall = new osg::Vec4Array;
    overall->push_back({1, 0, 0, 1});
    strip->setColorArray(overall.get(), osg::Array::BIND_OVERALL);
    strip->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLE_STRIP, 0, 4));
    osg::ref_ptr<osg::MatrixTransform> mt = new osg::MatrixTransform(osg::Matrix::translate(10, 0, 0));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(strip.get());
    mt->addChild(geode.get());
    root->addChild(mt.get());
    // Lines only: no triangles, no mesh.
    osg::ref_ptr<osg::Geometry> lines = new osg::Geometry;
    lines->setVertexArray(four_vertices().get());
    lines->addPrimitiveSet(new osg::DrawArrays(GL_LINES, 0, 4));
    root->addChild(lines.get());
    // An empty vertex array takes no number.
    osg::ref_ptr<osg::Geometry> empty = new osg::Geometry;
    empty->setVertexArray(new osg::Vec3Array);
    root->addChild(empty.get());
    // A geometry directly below a group, with 16-bit indices, one beyond.
    osg::ref_ptr<osg::Geometry> direct = new osg::Geometry;
    direct->setVertexArray(four_vertices().get());
    osg::ref_ptr<osg::DrawElementsUShort> de = new osg::DrawElementsUShort(GL_TRIANGLES);
    // Index 7 lies beyond the four vertices, so the triangle 1,3,7 must go as a whole while 0,1,2
    // stays.
    for (unsigned short i : {0, 1, 2, 1, 3, 7}) de->push_back(i);
    direct->addPrimitiveSet(de.get());
    root->addChild(direct.get());
    std::string path = t.file("scene.osgt");
    ASSERT_TRUE(osgDB::writeNodeFile(*root, path));

    ModelScene s;
    std::string msg;
    ASSERT_TRUE(read_osg_plugin_model(path, t.path(), s, msg)) << msg;
    EXPECT_EQ(s.kind, 1);
    // Stops the test here when the count is wrong, since the lines below index into the list.
    ASSERT_EQ(s.meshes.size(), 2u);
    const ModelMesh& a = s.meshes[0];
    EXPECT_EQ(a.name, "mesh_000");
    EXPECT_EQ(a.indices.size(), 6u);  // a strip of 4 vertices is 2 triangles
    // Vertex 3 is (1,1,0) in the file; the translation by 10 has to be applied to the positions,
    // giving x = 11.
    EXPECT_FLOAT_EQ(a.vertices[3].position[0], 11);
    EXPECT_FLOAT_EQ(a.vertices[0].normal[2], 1);  // 2 normals for 4 vertices: absent
    EXPECT_FLOAT_EQ(a.vertices[3].colour[0], 1);  // an overall colour covers all
    EXPECT_FLOAT_EQ(a.vertices[3].colour[1], 0);
    const ModelMesh& b = s.meshes[1];
    EXPECT_EQ(b.name, "mesh_001");
    EXPECT_EQ(b.indices, (std::vector<uint32_t>{0, 1, 2}));
}

TEST(OsgPluginMeshes, obj_with_texture_stl_and_missing_plugins) {
    lqtest::TempFolder t;
    ASSERT_TRUE(lqtest::mi_write_two_row_png(t.file("tex.png")));
    ASSERT_TRUE(lqtest::mi_write_obj_square(t.file("m.obj"), "tex.png"));
    ModelScene s;
    std::string msg;
    // A work folder apart from the model's own, so the texture can only be found beside the OBJ
    // file.
    lqtest::TempFolder work;
    ASSERT_TRUE(read_osg_plugin_model(t.file("m.obj"), work.path(), s, msg)) << msg;
    ASSERT_EQ(s.meshes.size(), 1u);
    EXPECT_EQ(s.meshes[0].indices.size(), 6u);
    std::vector<uint8_t> png;
    read_file_bytes(t.file("tex.png"), png);
    // The mesh carries the image file byte for byte; an image decoded and encoded again would fail
    // here.
    EXPECT_EQ(s.meshes[0].texture_bytes, png);
    EXPECT_EQ(s.meshes[0].texture_type, ".png");

    lqtest::write_bytes(t.file("m.stl"), lqtest::mi_bytes("solid s\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\n"
                                                          "vertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\nendsolid s\n"));
    // Emptied before reuse, so that the count of 1 cannot be mixed up with the two triangles of
    // the OBJ square.
    s = ModelScene{};
    ASSERT_TRUE(read_osg_plugin_model(t.file("m.stl"), "", s, msg)) << msg;
    EXPECT_EQ(scene_triangle_count(s), 1u);

    // The content is no FBX, so loading fails with or without an FBX plugin installed, and the
    // user gets the hint about osgPlugins.
    lqtest::write_bytes(t.file("m.fbx"), lqtest::mi_bytes("not an fbx"));
    s = ModelScene{};
    EXPECT_FALSE(read_osg_plugin_model(t.file("m.fbx"), "", s, msg));
    EXPECT_EQ(msg, "OSG 插件读不到该模型（检查随包 osgPlugins 是否有对应格式）：" + t.file("m.fbx"));
}

TEST(ProjectWriter, tiles_metadata_and_summary) {
    lqtest::TempFolder t;
    ModelScene s;
    s.kind = 2;
    s.origin[0] = 1.5, s.origin[1] = -2;
    ModelMesh m;
    // The mesh name becomes part of a file name. The leading dot, both slashes and the colon turn
    // into underscores, giving "_._.._escape_x"; with no separator left, the texture stays inside
    // the project folder.
    m.name = "../../escape:x";
    m.vertices.resize(3);
    m.vertices[1].position[0] = 1;
    m.vertices[2].position[1] = 1;
    m.texture_bytes = {1, 2, 3};  // not an image: the tile stays untextured
    m.texture_type = ".jpeg";
    // The empty middle mesh gets no tile but keeps its number, so the files are tile_000 and
    // tile_002. The outer two share name and bytes, hence one texture file in the listing although
    // the summary counts two textures.
    s.meshes = {m, ModelMesh{}, m};
    // Two triangles, the second naming vertex 9 of a mesh with three. The first mesh has no
    // indices and its three vertices make one triangle, so the summary says 1 + 2 = 3 triangles
    // and 3 + 3 = 6 vertices, the unusable triangle included.
    s.meshes[2].indices = {0, 1, 2, 2, 1, 9};
    std::string msg;
    ASSERT_TRUE(write_adapted_project(s, t.path(), msg)) << msg;
    EXPECT_EQ(msg, "归一完成：2 个分块 → " + t.path());
    std::vector<std::string> files;
    list_folder_files(t.path(), files);
    // The extension .jpeg is written as .jpg. The whole list is compared, so any further file left
    // in the folder fails the test.
    EXPECT_EQ(files, (std::vector<std::string>{t.file("_._.._escape_x_tex.jpg"), t.file("lq_adapt_info.txt"),
                                               t.file("metadata.xml"), t.file("tile_000.osgb"), t.file("tile_002.osgb")}));
    std::string xml, info;
    read_file_text(t.file("metadata.xml"), xml);
    // With no system set, the SRS element is left out altogether, not written empty.
    EXPECT_EQ(xml,
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ModelMetadata version=\"1\">\n"
              "    <SRSOrigin>1.500000000,-2.000000000,0.000000000</SRSOrigin>\n"
              "    <Texture><ColorSource>Visible</ColorSource></Texture>\n</ModelMetadata>\n");
    read_file_text(t.file("lq_adapt_info.txt"), info);
    EXPECT_EQ(info,
              "来源格式: glTF/GLB\n分块数: 2\n顶点数: 6\n三角面数: 3\n纹理数: 2\nSRS: (无)\n"
              "SRSOrigin: 1.500000000,-2.000000000,0.000000000\n提示: 2 个纹理无法解码，已按无纹理写出；\n");
    // The triangle naming vertex 9 is not written.
    osg::ref_ptr<osg::Node> n = osgDB::readNodeFile(t.file("tile_002.osgb"));
    ASSERT_TRUE(n);
    Collect c;
    n->accept(c);
    ASSERT_EQ(c.geoms.size(), 1u);
    // Three indices are one triangle: only 0,1,2 of the third mesh reached the tile.
    EXPECT_EQ(c.geoms[0]->getPrimitiveSet(0)->getNumIndices(), 3u);

    // With a system set, its element must come directly before the origin.
    s.srs = "EPSG:4547";
    lqtest::TempFolder u;
    ASSERT_TRUE(write_adapted_project(s, u.path(), msg));
    read_file_text(u.file("metadata.xml"), xml);
    EXPECT_NE(xml.find("\n    <SRS>EPSG:4547</SRS>\n    <SRSOrigin>"), std::string::npos);
    // A scene without meshes is refused with a message of its own, even though the folder already
    // holds a project.
    EXPECT_FALSE(write_adapted_project(ModelScene{}, u.path(), msg));
    EXPECT_EQ(msg, "归一场景为空");
}

TEST(OsgPluginMeshes, formats_the_plugins_write_and_read) {
    lqtest::TempFolder t;
    osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    v->push_back({0, 0, 0});
    v->push_back({1, 0, 0});
    v->push_back({0, 1, 0});
    g->setVertexArray(v.get());
    g->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, 3));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(g.get());
    // Each format is written by its plugin and read back, so both directions must be available.
    // The detected kind must be 1, the same kind the reader stores in the scene.
    for (const char* ext : {".ive", ".3ds", ".osg"}) {
        std::string p = t.file(std::string("m") + ext);
        ASSERT_TRUE(osgDB::writeNodeFile(*geode, p)) << ext;
        EXPECT_EQ(detect_model_input_kind(p), 1) << ext;
        // A new scene per format, so triangles cannot add up over the loop.
        ModelScene s;
        std::string msg;
        ASSERT_TRUE(read_osg_plugin_model(p, "", s, msg)) << ext << " " << msg;
        EXPECT_EQ(scene_triangle_count(s), 1u) << ext;
    }
    // An ASCII PLY with one face; its last line "3 0 1 2" is the corner count followed by the
    // three vertex numbers.
    lqtest::write_bytes(t.file("m.ply"), lqtest::mi_bytes("ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n"
                                                          "property float y\nproperty float z\nelement face 1\n"
                                                          "property list uchar int vertex_indices\nend_header\n"
                                                          "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n"));
    ModelScene s;
    std::string msg;
    ASSERT_TRUE(read_osg_plugin_model(t.file("m.ply"), "", s, msg)) << msg;
    EXPECT_EQ(scene_triangle_count(s), 1u);
}
