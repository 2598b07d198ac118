/*
 * Runs the model input adapter on small files written for the occasion and checks the returned
 * path, the message text and the project left on disk. Tests go through adapt(), which calls
 * adapt_model_input and gathers its outputs, except where the tool runner or read_model_scene is
 * called directly. The cache root follows TMPDIR, so the fixture redirects that variable before a
 * test and restores it afterwards. A project's folder name is the hash of its change key, which is
 * why several tests judge reuse or rebuilding by comparing paths. Tiles are read back through OSG
 * when their geometry or texture matters.
 */
#include "model/input/mi_files.h"
#include "model/input/model_input.h"
#include "tools/runner/run_tool.h"

#include "core/platform/platform.h"
#include "tests/support/file_bytes.h"
#include "tests/support/mi_gltf_builder.h"
#include "tests/support/mi_model_files.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <osg/Geometry>
#include <osg/NodeVisitor>
#include <osg/Texture2D>
#include <osgDB/ReadFile>

#include <sys/stat.h>
#include <utime.h>

using namespace lq;

namespace {

// Every test gets its own cache under a private TMPDIR.
class Adapter : public ::testing::Test {
protected:
    void SetUp() override {
        // The old value has to be saved before the redirect, since TearDown hands it back to
        // whatever runs next in this process.
        old_ = get_env("TMPDIR");
        set_env("TMPDIR", tmp_.path());
    }
    void TearDown() override { set_env("TMPDIR", old_); }
    // Asked afresh on each call, not stored, so the answer reflects the TMPDIR in force at that
    // moment.
    std::string root() const { return adapt_temp_root(); }
    lqtest::TempFolder tmp_;
    lqtest::TempFolder data_;
    std::string old_;
};

struct Adapted {
    bool ok;
    std::string path, text;
};

Adapted adapt(const std::string& input, const ModelAdaptOptions& o = {}) {
    Adapted a;
    // Filled in beforehand so that a failing call has to clear the path itself; the .dwg case
    // below checks that it comes back empty.
    a.path = "stale";
    a.ok = adapt_model_input(input, o, a.path, a.text);
    return a;
}

// Sets access and modification time together, in whole seconds. The value used here, 1000000, lies
// in 1970, so it cannot match the time of a file just written.
void set_mtime(const std::string& path, long seconds) {
    struct utimbuf t {seconds, seconds};
    ::utime(path.c_str(), &t);
}

// Gathers the geometries under a node in traversal order. The ref_ptr entries keep them alive even
// if the node they came from is released.
struct Collect : osg::NodeVisitor {
    Collect() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Geometry& g) override { geoms.push_back(&g); }
    std::vector<osg::ref_ptr<osg::Geometry>> geoms;
};

}  // namespace

TEST_F(Adapter, osgb_inputs_pass_through_untouched) {
    ASSERT_TRUE(lqtest::mi_write_osgb_triangle(data_.file("t.osgb")));
    lqtest::write_bytes(data_.file("t.osgt"), {1});
    for (const std::string& in : {data_.path(), data_.file("t.osgb"), data_.file("t.osgt")}) {
        Adapted a = adapt(in);
        EXPECT_TRUE(a.ok);
        EXPECT_EQ(a.path, in);
        EXPECT_EQ(a.text, "OSGB 原链路");
    }
    // Neither the three pass-through calls nor asking for the root may create the cache folder.
    EXPECT_FALSE(path_exists(root()));
    // No x.dwg is ever written, so the refusal has to name the unsupported format even for a path
    // that does not exist.
    Adapted a = adapt(data_.file("x.dwg"));
    EXPECT_FALSE(a.ok);
    EXPECT_TRUE(a.path.empty());
    EXPECT_EQ(a.text, "不支持的模型输入格式（支持 OSGB/OSGT/OBJ/FBX/3DS/IVE/PLY/STL/DXF/glTF/GLB/3D Tiles）：" + data_.file("x.dwg"));
}

// An upgraded program must not serve what an earlier build of its readers
// wrote for the same unchanged input (a geocentric set left in ECEF).
TEST_F(Adapter, a_project_written_by_an_earlier_reader_is_not_served) {
    std::string obj = data_.file("m.obj");
    ASSERT_TRUE(lqtest::mi_write_obj_square(obj));
    Adapted a = adapt(obj);
    ASSERT_TRUE(a.ok) << a.text;
    const std::string key = model_input_change_key(obj, ModelAdaptOptions{});
    const std::string now = "|reader:" + std::to_string(kModelReaderGeneration);
    ASSERT_NE(key.find(now), std::string::npos) << key;
    std::string earlier = key;
    // Only the generation number is altered. Folder name and stamp are both derived from this
    // edited key below, so the planted project is consistent in itself and differs from a current
    // one by its reader alone.
    earlier.replace(earlier.find(now), now.size(), "|reader:" + std::to_string(kModelReaderGeneration - 1));
    const std::string old = join_folder_path(root(), hash_hex(earlier));
    // Moving the folder, not copying it, also leaves nothing under the current key, so the next
    // call cannot reuse the project just built.
    std::filesystem::rename(a.path, old);
    ASSERT_TRUE(write_file_text(join_folder_path(old, "lq_stamp.txt"), earlier));
    Adapted b = adapt(obj);
    ASSERT_TRUE(b.ok) << b.text;
    EXPECT_EQ(b.path, a.path);
    // rfind with position 0 can match only at the start of the text, so npos means the message
    // does not begin with the reuse notice.
    EXPECT_EQ(b.text.rfind("复用已归一工程", 0), std::string::npos) << b.text;
    EXPECT_FALSE(path_exists(old));
}

TEST_F(Adapter, obj_is_normalised_once_and_then_reused) {
    std::string obj = data_.file("m.obj");
    ASSERT_TRUE(lqtest::mi_write_obj_square(obj));
    Adapted a = adapt(obj);
    ASSERT_TRUE(a.ok) << a.text;
    std::string key = model_input_change_key(obj, ModelAdaptOptions{});
    EXPECT_EQ(a.path, join_folder_path(root(), hash_hex(key)));
    EXPECT_EQ(a.text.rfind("输入格式 OSG 插件网格，已归一为 1 个分块 / ", 0), 0u) << a.text;
    EXPECT_NE(a.text.find(" 顶点，无地理参考（局部坐标）。输入未带地理参考"), std::string::npos) << a.text;
    std::string stamp, info;
    ASSERT_TRUE(read_file_text(join_folder_path(a.path, "lq_stamp.txt"), stamp));
    EXPECT_EQ(stamp, key);
    EXPECT_TRUE(path_exists(join_folder_path(a.path, "tile_000.osgb")));
    read_file_text(join_folder_path(a.path, "lq_adapt_info.txt"), info);

    // The inode tells reuse from rebuilding: a tile that was deleted and written again would
    // normally be a different file, even with identical contents.
    struct stat before {};
    ::stat(join_folder_path(a.path, "tile_000.osgb").c_str(), &before);
    Adapted b = adapt(obj);
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.path, a.path);
    // The cut of 60 bytes falls on a character boundary.
    EXPECT_EQ(b.text, "复用已归一工程：" + a.path + "（" + cut_utf8_text(info, 60) + "...）");
    std::string cut = cut_utf8_text(info, 60);
    EXPECT_FALSE(utf8_to_wide_3(cut).empty());
    // Each of these characters takes three bytes in UTF-8, so a limit of 7 lands one byte into the
    // third one. The shortened text must still decode.
    EXPECT_FALSE(utf8_to_wide_3(cut_utf8_text("来源格式", 7)).empty());
    struct stat after {};
    ::stat(join_folder_path(a.path, "tile_000.osgb").c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);

    // Any missing piece makes the next call empty and rebuild the folder.
    for (const char* victim : {"metadata.xml", "tile_000.osgb", "lq_stamp.txt"}) {
        ::unlink(join_folder_path(a.path, victim).c_str());
        // Each rebuild restores the whole folder, so the next round again starts with exactly one
        // piece missing. The input and its key are unchanged, hence the same path.
        Adapted c = adapt(obj);
        ASSERT_TRUE(c.ok);
        EXPECT_EQ(c.path, a.path);
        EXPECT_EQ(c.text.rfind("输入格式 ", 0), 0u) << victim;
    }
    // A changed input gets a folder of its own.
    set_mtime(obj, 1000000);
    // The bytes of the OBJ are the same as before; the modification time alone is enough to change
    // the key.
    Adapted d = adapt(obj);
    ASSERT_TRUE(d.ok);
    EXPECT_NE(d.path, a.path);
}

// The hint asks the user to add lq_crs.txt; the next run must see it
// instead of reusing the project without a coordinate system.
TEST_F(Adapter, adding_lq_crs_txt_rebuilds_with_the_coordinate_system) {
    std::string obj = data_.file("m.obj");
    ASSERT_TRUE(lqtest::mi_write_obj_square(obj));
    Adapted a = adapt(obj);
    ASSERT_TRUE(a.ok);
    lqtest::write_bytes(data_.file("lq_crs.txt"), lqtest::mi_bytes("4547\n"));
    Adapted b = adapt(obj);
    ASSERT_TRUE(b.ok);
    EXPECT_NE(b.path, a.path);
    EXPECT_NE(b.text.find("，坐标系 EPSG:4547。坐标系：EPSG:4547；"), std::string::npos) << b.text;
    std::string xml;
    read_file_text(join_folder_path(b.path, "metadata.xml"), xml);
    EXPECT_NE(xml.find("<SRS>EPSG:4547</SRS>"), std::string::npos);
    ModelAdaptOptions strict;
    // With allow_local off, a model without a coordinate system is an error and not a local
    // project. lq_crs.txt has to be removed first, or the call would find EPSG:4547 again.
    strict.allow_local = false;
    ::unlink(data_.file("lq_crs.txt").c_str());
    Adapted c = adapt(obj, strict);
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.text, "模型没有地理参考，请先提供坐标系（lq_crs.txt）");
}

// glTF puts v = 0 at the top of the image: the top-left corner of the
// picture (red) must end up at the vertex whose glTF uv is (0, 0).
TEST_F(Adapter, gltf_texture_comes_out_the_right_way_up) {
    ASSERT_TRUE(lqtest::mi_write_two_row_png(data_.file("tex.png")));
    lqtest::write_bytes(data_.file("m.gltf"), lqtest::mi_bytes(lqtest::mi_textured_square_gltf("tex.png")));
    Adapted a = adapt(data_.file("m.gltf"));
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.text.rfind("输入格式 glTF/GLB，已归一为 1 个分块 / 4 顶点，无地理参考（局部坐标）。", 0), 0u) << a.text;
    // The node name "../roof:1" is no path: the texture stays in the folder.
    EXPECT_TRUE(path_exists(join_folder_path(a.path, "_._roof_1_p0_tex.png")));
    osg::ref_ptr<osg::Node> n = osgDB::readNodeFile(join_folder_path(a.path, "tile_000.osgb"));
    ASSERT_TRUE(n);
    Collect c;
    n->accept(c);
    ASSERT_EQ(c.geoms.size(), 1u);
    auto* tex = dynamic_cast<osg::Texture2D*>(
        c.geoms[0]->getStateSet()->getTextureAttribute(0, osg::StateAttribute::TEXTURE));
    ASSERT_TRUE(tex && tex->getImage());
    osg::Image* img = tex->getImage();
    auto* uv = dynamic_cast<osg::Vec2Array*>(c.geoms[0]->getTexCoordArray(0));
    ASSERT_TRUE(uv);
    // Looks up the first pixel column at a stored uv, counting rows from t = 0 as OSG does. The
    // clamp handles v = 1: with two rows it would give row 2, one past the end. Sampling through
    // the uv tests image and coordinates together, so it does not matter which of them was
    // flipped.
    auto sample = [&](const osg::Vec2f& t) {
        int row = std::min(img->t() - 1, static_cast<int>(t.y() * img->t()));
        return img->getColor(0, row);
    };
    osg::Vec4 top_left = sample((*uv)[0]);
    osg::Vec4 bottom_left = sample((*uv)[3]);
    EXPECT_GT(top_left.r(), 0.9f);
    EXPECT_LT(top_left.g(), 0.1f);
    EXPECT_GT(bottom_left.g(), 0.9f);
}

TEST_F(Adapter, model_tool_runs_on_a_glb_input) {
    lqtest::MiGltfBuilder b;
    lqtest::write_bytes(data_.file("m.glb"), b.glb(lqtest::mi_square_rest(b)));
    lqtest::TempFolder out;
    double v[6] = {2.5, 0, 0, 0, 0, 0};
    std::string aux, msg;
    ASSERT_TRUE(run_tool(7, data_.file("m.glb").c_str(), out.path().c_str(), v, &aux, &msg)) << msg;
    std::vector<std::string> files;
    list_folder_files(out.path(), files);
    bool tile = false;
    for (const auto& f : files) tile = tile || file_extension_lower_2(f) == ".osgb";
    EXPECT_TRUE(tile);
    lqtest::write_bytes(data_.file("bad.glb"), {1, 2, 3});
    // The adapter's own error must reach the tool's caller, behind a prefix saying that
    // normalising the input failed.
    EXPECT_FALSE(run_tool(7, data_.file("bad.glb").c_str(), out.path().c_str(), v, &aux, &msg));
    EXPECT_EQ(msg, "模型输入归一失败：不是合法 GLB（magic 不符）");
}

TEST_F(Adapter, options_are_part_of_the_change_key) {
    std::string obj = data_.file("m.obj");
    ASSERT_TRUE(lqtest::mi_write_obj_square(obj));
    Adapted a = adapt(obj);
    ModelAdaptOptions o;
    // No lq_crs.txt exists here, so the coordinate system in the second message can come only from
    // this option.
    o.epsg = 4547;
    Adapted b = adapt(obj, o);
    ASSERT_TRUE(a.ok && b.ok);
    EXPECT_NE(a.path, b.path);
    EXPECT_NE(b.text.find("，坐标系 EPSG:4547。"), std::string::npos);
}

// Positions become floats relative to the origin; a glTF placed at
// projected coordinates keeps centimetres only when that origin is near it.
TEST_F(Adapter, gltf_at_large_coordinates_keeps_its_precision) {
    lqtest::MiGltfBuilder b;
    lqtest::write_bytes(data_.file("m.glb"),
                        b.glb(lqtest::mi_square_rest(b, "\"translation\":[500000.25,10.0,-3000000.75]")));
    lqtest::write_bytes(data_.file("lq_crs.txt"), lqtest::mi_bytes("4547"));
    ModelScene s;
    std::string msg;
    ModelAdaptOptions o;
    ASSERT_TRUE(read_model_scene(data_.file("m.glb"), o, s, msg)) << msg;
    // The origin is the centre of the square after turning glTF's y-up axes to z-up: (x, y, z)
    // becomes (x, -z, y). The square is one unit wide in x and y and flat in z, so x is 500000.25
    // + 0.5, y is -(-3000000.75) and z is 10 + 0.5. A float near 3000000 moves in steps of 0.25,
    // which is why the large part must stay in the origin.
    EXPECT_NEAR(s.origin[0], 500000.75, 1e-9);
    EXPECT_NEAR(s.origin[1], 3000000.75, 1e-9);
    EXPECT_NEAR(s.origin[2], 10.5, 1e-9);
    // Vertex 0 is glTF (0,0,0), half a metre from the centre in x and z.
    EXPECT_FLOAT_EQ(s.meshes[0].vertices[0].position[0], -0.5f);
    EXPECT_FLOAT_EQ(s.meshes[0].vertices[0].position[1], 0.0f);
    EXPECT_FLOAT_EQ(s.meshes[0].vertices[0].position[2], -0.5f);
    EXPECT_EQ(s.srs, "EPSG:4547");
}

// The adapter reads a 3D Tiles set one content at a time; what it writes
// must be what the whole-scene reader and writer make of the same set.
TEST_F(Adapter, tile_set_written_content_by_content_matches_the_whole_scene) {
    lqtest::MiGltfBuilder b;
    std::vector<uint8_t> glb = b.glb(lqtest::mi_square_rest(b));
    // The centres are earth-centred coordinates. Their longitude is about 115.9 degrees east and z
    // is positive, which gives UTM zone 50 north, the EPSG:32650 expected below.
    lqtest::write_bytes(data_.file("a.b3dm"), lqtest::mi_b3dm(glb, "{\"RTC_CENTER\":[-2148000.5,4426000.25,4045000]}"));
    lqtest::write_bytes(data_.file("b.b3dm"), lqtest::mi_b3dm(glb, "{\"RTC_CENTER\":[-2148100,4426000,4045050]}"));
    // The root has content of its own besides its child's, so both levels must be read: two tiles
    // of four vertices make the 8 in the message.
    lqtest::write_bytes(data_.file("tileset.json"),
                        lqtest::mi_bytes("{\"root\":{\"content\":{\"uri\":\"a.b3dm\"},\"children\":[{\"content\":{\"uri\":\"b.b3dm\"}}]}}"));
    Adapted a = adapt(data_.path());
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.text.rfind("输入格式 3D Tiles，已归一为 2 个分块 / 8 顶点，坐标系 EPSG:32650。"
                           "地心坐标（EPSG:4978）已逐点换算为 WGS 84 / UTM 第 50 带（EPSG:32650）", 0), 0u) << a.text;

    ModelScene s;
    std::string msg;
    ASSERT_TRUE(read_model_scene(data_.path(), ModelAdaptOptions{}, s, msg)) << msg;
    // Written to a folder outside the cache, so the two projects can be compared side by side.
    lqtest::TempFolder whole;
    ASSERT_TRUE(write_adapted_project(s, whole.path(), msg)) << msg;
    for (const char* f : {"metadata.xml", "lq_adapt_info.txt"}) {
        std::string x, y;
        read_file_text(join_folder_path(a.path, f), x);
        read_file_text(join_folder_path(whole.path(), f), y);
        EXPECT_EQ(x, y) << f;
    }
    for (const char* f : {"tile_000.osgb", "tile_001.osgb"}) {
        osg::ref_ptr<osg::Node> n1 = osgDB::readNodeFile(join_folder_path(a.path, f));
        osg::ref_ptr<osg::Node> n2 = osgDB::readNodeFile(join_folder_path(whole.path(), f));
        ASSERT_TRUE(n1 && n2) << f;
        Collect c1, c2;
        n1->accept(c1);
        n2->accept(c2);
        // Vertices are compared exactly, without a tolerance, since both routes must do the same
        // arithmetic. at(0) throws and fails the test if a tile holds no geometry.
        auto* v1 = dynamic_cast<osg::Vec3Array*>(c1.geoms.at(0)->getVertexArray());
        auto* v2 = dynamic_cast<osg::Vec3Array*>(c2.geoms.at(0)->getVertexArray());
        ASSERT_TRUE(v1 && v2 && v1->size() == v2->size());
        for (size_t i = 0; i < v1->size(); ++i) EXPECT_EQ((*v1)[i], (*v2)[i]) << f << " " << i;
    }
}
