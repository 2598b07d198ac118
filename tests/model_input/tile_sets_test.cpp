// Tile sets as they are handed over: nested tile sets, several contents per
// tile, contents this reader cannot read, and the toolbox's own export.
#include "model/input/gltf_reader.h"
#include "model/input/mi_files.h"
#include "model/input/model_input.h"
#include "tools/runner/run_tool.h"

#include "tests/model_input/mi_fixtures.h"
#include "tests/support/file_bytes.h"
#include "tests/support/mi_model_files.h"

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace lq;
using namespace mitest;

namespace {

// One content: a grid of n x n cells, 2 n^2 triangles, at glTF x offset dx.
std::vector<uint8_t> grid_content(int n, double dx) {
    return grid_glb(grid_positions(n, 10, 1), grid_indices(n), "\"translation\":[" + std::to_string(dx) + ",0,0]");
}

size_t obj_triangles(const std::string& path) {
    std::ifstream f(path);
    std::string line;
    size_t n = 0;
    while (std::getline(f, line)) {
        if (line.rfind("f ", 0) != 0) continue;
        std::istringstream s(line.substr(2));
        std::string w;
        size_t corners = 0;
        while (s >> w) ++corners;
        if (corners >= 3) n += corners - 2;
    }
    return n;
}

// root -> sub/tileset.json (a.b3dm, child b.b3dm); a tile of 3D Tiles 1.1
// with two contents (c.glb and a point cloud); a tile with an instanced and
// a composite content.
void write_nested_set(const std::string& root) {
    std::filesystem::create_directories(root + "/sub");
    lqtest::write_bytes(root + "/sub/a.b3dm", lqtest::mi_b3dm(grid_content(2, 0), "{\"BATCH_LENGTH\":0}"));
    lqtest::write_bytes(root + "/sub/b.b3dm", lqtest::mi_b3dm(grid_content(3, 20), "{\"BATCH_LENGTH\":0}"));
    lqtest::write_bytes(root + "/c.glb", grid_content(4, 40));
    lqtest::write_bytes(root + "/d.pnts", lqtest::mi_bytes("pnts...."));
    lqtest::write_bytes(root + "/e.i3dm", lqtest::mi_bytes("i3dm...."));
    lqtest::write_bytes(root + "/f.cmpt", lqtest::mi_bytes("cmpt...."));
    write_text(root + "/sub/tileset.json",
               "{\"asset\":{\"version\":\"1.0\"},\"geometricError\":10,\"root\":{\"geometricError\":5,"
               "\"boundingVolume\":{\"box\":[0,0,0,50,0,0,0,50,0,0,0,50]},\"content\":{\"uri\":\"a.b3dm\"},"
               "\"children\":[{\"geometricError\":0,\"boundingVolume\":{\"box\":[0,0,0,50,0,0,0,50,0,0,0,50]},"
               "\"content\":{\"uri\":\"b.b3dm\"}}]}}");
    write_text(root + "/tileset.json",
               "{\"asset\":{\"version\":\"1.1\"},\"geometricError\":20,\"root\":{\"geometricError\":10,"
               "\"boundingVolume\":{\"box\":[0,0,0,100,0,0,0,100,0,0,0,100]},\"children\":["
               "{\"geometricError\":5,\"boundingVolume\":{\"box\":[0,0,0,50,0,0,0,50,0,0,0,50]},\"content\":{\"uri\":\"sub/tileset.json\"}},"
               "{\"geometricError\":0,\"boundingVolume\":{\"box\":[0,0,0,50,0,0,0,50,0,0,0,50]},"
               "\"contents\":[{\"uri\":\"c.glb\"},{\"uri\":\"d.pnts\"}]},"
               "{\"geometricError\":0,\"boundingVolume\":{\"box\":[0,0,0,50,0,0,0,50,0,0,0,50]},"
               "\"contents\":[{\"uri\":\"e.i3dm\"},{\"uri\":\"f.cmpt\"}]}]}}");
}

constexpr size_t kNestedTriangles = 2 * (4 + 9 + 16);

class TileSets : public CacheTest {};

}  // namespace

TEST_F(TileSets, nested_tile_sets_and_several_contents_are_read_and_the_rest_is_counted) {
    write_nested_set(data_.path());
    ModelScene s;
    ModelReadLog log;
    std::string msg;
    ASSERT_TRUE(read_3d_tiles_logged(data_.path(), s, msg, log)) << msg;
    ASSERT_EQ(s.meshes.size(), 3u);
    EXPECT_EQ(s.meshes[0].level, 2);  // the nested root stands below the tile that names it
    EXPECT_EQ(s.meshes[1].level, 3);
    EXPECT_EQ(s.meshes[2].level, 1);
    EXPECT_EQ(scene_triangle_count(s), kNestedTriangles);
    EXPECT_EQ(skipped_text(log), "pnts 1、i3dm 1、cmpt 1");

    std::string out;
    ASSERT_TRUE(adapt_model_input(data_.path(), ModelAdaptOptions{}, out, msg)) << msg;
    EXPECT_NE(msg.find("已跳过 3 个不支持的瓦片内容（pnts 1、i3dm 1、cmpt 1），其余照常读取；"), std::string::npos) << msg;
}

TEST_F(TileSets, implicit_tiles_of_either_spelling_are_skipped_and_named_while_explicit_ones_are_read) {
    // 3D Tiles 1.1 names the scheme in the tile; sets of 1.0 in the
    // extension. Their content address is a template, no file.
    const std::string scheme =
        "{\"subdivisionScheme\":\"QUADTREE\",\"subtreeLevels\":2,\"availableLevels\":2,"
        "\"subtrees\":{\"uri\":\"subtrees/{level}/{x}/{y}.subtree\"}}";
    const std::string implicit_tiles[] = {"\"implicitTiling\":" + scheme,
                                          "\"extensions\":{\"3DTILES_implicit_tiling\":" + scheme + "}"};
    lqtest::write_bytes(data_.file("a.glb"), grid_content(2, 0));
    for (const std::string& implicit : implicit_tiles) {
        write_text(data_.file("tileset.json"),
                   "{\"asset\":{\"version\":\"1.1\"},\"geometricError\":20,\"root\":{\"geometricError\":10,"
                   "\"boundingVolume\":{\"box\":[0,0,0,100,0,0,0,100,0,0,0,100]},\"content\":{\"uri\":\"a.glb\"},"
                   "\"children\":[{\"geometricError\":5,\"boundingVolume\":{\"box\":[0,0,0,50,0,0,0,50,0,0,0,50]},"
                   "\"content\":{\"uri\":\"content/{level}/{x}/{y}.glb\"}," + implicit + "}]}}");
        ModelScene s;
        ModelReadLog log;
        std::string msg;
        ASSERT_TRUE(read_3d_tiles_logged(data_.path(), s, msg, log)) << implicit << "\n" << msg;
        EXPECT_EQ(scene_triangle_count(s), 8u);
        EXPECT_EQ(skipped_text(log), "隐式瓦片 1");
    }
}

TEST_F(TileSets, an_empty_content_is_passed_over_wherever_it_stands) {
    // Converters write an empty root (and empty tiles over water); the set
    // is read from its children.
    lqtest::MiGltfBuilder empty;
    lqtest::write_bytes(data_.file("e.b3dm"), lqtest::mi_b3dm(empty.glb("\"scenes\":[{\"nodes\":[]}]"), "{\"BATCH_LENGTH\":0}"));
    lqtest::write_bytes(data_.file("a.glb"), grid_content(2, 0));
    const std::string tile = "\"geometricError\":5,\"boundingVolume\":{\"box\":[0,0,0,50,0,0,0,50,0,0,0,50]},";
    auto write_set = [&](const std::string& child) {
        write_text(data_.file("tileset.json"), "{\"asset\":{\"version\":\"1.0\"},\"geometricError\":20,\"root\":{" +
                                                   tile + "\"content\":{\"uri\":\"e.b3dm\"},\"children\":[{" + tile +
                                                   "\"content\":{\"uri\":\"" + child + "\"}}]}}");
    };
    write_set("a.glb");
    ModelScene s;
    ModelReadLog log;
    std::string msg;
    ASSERT_TRUE(read_3d_tiles_logged(data_.path(), s, msg, log)) << msg;
    EXPECT_EQ(scene_triangle_count(s), 8u);
    // Nothing but empty contents: the set is refused, saying why.
    write_set("e.b3dm");
    ModelScene none;
    ModelReadLog log2;
    EXPECT_FALSE(read_3d_tiles_logged(data_.path(), none, msg, log2));
    EXPECT_EQ(msg.rfind("glTF 中未解析到三角形网格", 0), 0u) << msg;
}

TEST_F(TileSets, a_nested_set_exports_every_triangle_and_reads_its_own_export_back) {
    write_nested_set(data_.path());
    lqtest::TempFolder out;
    double obj_format[6] = {0, 0, 0, 0, 0, 0};
    std::string aux, msg;
    ASSERT_TRUE(run_tool(12, data_.path().c_str(), out.file("all.obj").c_str(), obj_format, &aux, &msg)) << msg;
    EXPECT_EQ(obj_triangles(out.file("all.obj")), kNestedTriangles);

    // The toolbox's own 3D Tiles export (a top tile set naming a nested one)
    // read back through the same tool keeps every triangle.
    double tiles_format[6] = {1, 0, 0, 0, 0, 0};
    ASSERT_TRUE(run_tool(12, data_.path().c_str(), out.file("tiles").c_str(), tiles_format, &aux, &msg)) << msg;
    ASSERT_TRUE(path_exists(out.file("tiles/tileset.json")));
    ASSERT_TRUE(run_tool(12, out.file("tiles").c_str(), out.file("back.obj").c_str(), obj_format, &aux, &msg)) << msg;
    EXPECT_EQ(obj_triangles(out.file("back.obj")), kNestedTriangles);
}

TEST_F(TileSets, cycles_skip_and_fan_out_is_refused_quickly_without_a_project) {
    // sub names the top set again: read once, the cycle counted.
    std::filesystem::create_directories(data_.file("sub"));
    lqtest::write_bytes(data_.file("a.b3dm"), lqtest::mi_b3dm(grid_content(1, 0), ""));
    write_text(data_.file("tileset.json"),
               "{\"root\":{\"content\":{\"uri\":\"a.b3dm\"},\"children\":[{\"content\":{\"uri\":\"sub/tileset.json\"}}]}}");
    write_text(data_.file("sub/tileset.json"), "{\"root\":{\"content\":{\"uri\":\"../tileset.json\"}}}");
    std::string out, msg;
    ASSERT_TRUE(adapt_model_input(data_.path(), ModelAdaptOptions{}, out, msg)) << msg;
    EXPECT_NE(msg.find("已跳过 1 处循环引用的外部 tileset；"), std::string::npos) << msg;

    // Each of 30 tile sets names the next one twice: 2^30 tiles from a few
    // kilobytes.
    lqtest::TempFolder fan;
    lqtest::write_bytes(fan.file("leaf.b3dm"), lqtest::mi_b3dm(grid_content(1, 0), ""));
    for (int i = 0; i < 30; ++i) {
        std::string next = "t" + std::to_string(i + 1) + ".json";
        write_text(fan.file(i == 0 ? "tileset.json" : "t" + std::to_string(i) + ".json"),
                   "{\"root\":{\"content\":{\"uri\":\"leaf.b3dm\"},\"children\":[{\"content\":{\"uri\":\"" + next +
                       "\"}},{\"content\":{\"uri\":\"" + next + "\"}}]}}");
    }
    write_text(fan.file("t30.json"), "{\"root\":{\"content\":{\"uri\":\"leaf.b3dm\"}}}");
    const size_t before = cache_projects(adapt_temp_root()).size();
    EXPECT_FALSE(adapt_model_input(fan.path(), ModelAdaptOptions{}, out, msg));
    EXPECT_EQ(msg, "3D Tiles 外部 tileset 被重复引用，展开过多（超过 20000 个瓦片，疑为损坏文件），已拒绝");
    EXPECT_EQ(cache_projects(adapt_temp_root()).size(), before);
}

TEST_F(TileSets, declared_up_axis_and_references_outside_the_set) {
    // A set whose contents are already Z-up says so in its asset.
    lqtest::write_bytes(data_.file("a.glb"), grid_content(1, 0));
    write_text(data_.file("tileset.json"),
               "{\"asset\":{\"version\":\"0.0\",\"gltfUpAxis\":\"Z\"},\"root\":{\"content\":{\"uri\":\"a.glb\"}}}");
    ModelScene s;
    std::string msg;
    ASSERT_TRUE(read_3d_tiles(data_.path(), s, msg)) << msg;
    // glTF vertex (-5, 0, 5) is taken as it stands.
    const ModelMesh& m = s.meshes.at(0);
    EXPECT_NEAR(m.anchor[0] + m.vertices[0].position[0], -5, 1e-6);
    EXPECT_NEAR(m.anchor[1] + m.vertices[0].position[1], 0, 1e-6);
    EXPECT_NEAR(m.anchor[2] + m.vertices[0].position[2], 5, 1e-6);

    for (const std::string uri : {"../outside.b3dm", "/etc/hostname", "https://example.com/x.b3dm"}) {
        write_text(data_.file("tileset.json"), "{\"root\":{\"content\":{\"uri\":\"" + uri + "\"}}}");
        s = ModelScene{};
        EXPECT_FALSE(read_3d_tiles(data_.path(), s, msg));
        EXPECT_EQ(msg.rfind("模型引用了模型目录之外的文件", 0), 0u) << uri << ": " << msg;
    }
}

// A content that needs an extension is named; beside readable contents it
// is skipped and counted.
TEST_F(TileSets, contents_that_need_an_extension_are_named) {
    lqtest::MiGltfBuilder d;
    std::string rest = lqtest::mi_square_rest(d) + ",\"extensionsUsed\":[\"KHR_draco_mesh_compression\"],"
                                                   "\"extensionsRequired\":[\"KHR_draco_mesh_compression\"]";
    lqtest::write_bytes(data_.file("draco.b3dm"), lqtest::mi_b3dm(d.glb(rest), ""));
    lqtest::write_bytes(data_.file("plain.b3dm"), lqtest::mi_b3dm(grid_content(1, 0), ""));
    write_text(data_.file("tileset.json"), "{\"root\":{\"content\":{\"uri\":\"draco.b3dm\"}}}");
    ModelScene s;
    std::string msg;
    EXPECT_FALSE(read_3d_tiles(data_.path(), s, msg));
    EXPECT_EQ(msg, "glTF 需要本程序不读取的扩展：KHR_draco_mesh_compression（Draco/meshopt 压缩、GPU 实例化等暂不支持）");
    write_text(data_.file("tileset.json"),
               "{\"root\":{\"content\":{\"uri\":\"draco.b3dm\"},\"children\":[{\"content\":{\"uri\":\"plain.b3dm\"}}]}}");
    ModelReadLog log;
    ASSERT_TRUE(read_3d_tiles_logged(data_.path(), s, msg, log)) << msg;
    EXPECT_EQ(s.meshes.size(), 1u);
    EXPECT_EQ(skipped_text(log), "KHR_draco_mesh_compression 1");

    // Writers that compress without listing the extension as required leave
    // accessors without data: such a content is skipped and named too,
    // where it failed the whole set.
    lqtest::MiGltfBuilder u;
    const int pa = u.add_raw_accessor("{\"componentType\":5126,\"count\":3,\"type\":\"VEC3\"}");
    const std::string unmarked = "\"extensionsUsed\":[\"KHR_draco_mesh_compression\"],\"nodes\":[{\"mesh\":0}],"
                                 "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pa) +
                                 "},\"extensions\":{\"KHR_draco_mesh_compression\":{\"bufferView\":0,"
                                 "\"attributes\":{\"POSITION\":0}}}}]}]";
    lqtest::write_bytes(data_.file("unmarked.b3dm"), lqtest::mi_b3dm(u.glb(unmarked), ""));
    write_text(data_.file("tileset.json"),
               "{\"root\":{\"content\":{\"uri\":\"unmarked.b3dm\"},\"children\":[{\"content\":{\"uri\":\"plain.b3dm\"}}]}}");
    s = ModelScene{};
    ModelReadLog log2;
    ASSERT_TRUE(read_3d_tiles_logged(data_.path(), s, msg, log2)) << msg;
    EXPECT_EQ(s.meshes.size(), 1u);
    EXPECT_EQ(skipped_text(log2), "KHR_draco_mesh_compression 1");
}

// A b3dm whose glTF names its texture as a file: viewers look for it beside
// the b3dm; a set that keeps it beside its tileset.json is read as well.
TEST_F(TileSets, an_external_texture_of_a_b3dm_is_found_beside_it) {
    std::filesystem::create_directories(data_.file("Data/Tile_1"));
    ASSERT_TRUE(lqtest::mi_write_two_row_png(data_.file("Data/Tile_1/own.png")));
    ASSERT_TRUE(lqtest::mi_write_two_row_png(data_.file("shared.png")));
    auto textured = [](const std::string& png) {
        lqtest::MiGltfBuilder b;
        std::string rest = lqtest::mi_square_rest(b);
        rest.insert(rest.find("\"indices\""), "\"material\":0,");
        rest += ",\"materials\":[{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0}}}],\"textures\":[{\"source\":0}],"
                "\"images\":[{\"uri\":\"" + png + "\"}]";
        return lqtest::mi_b3dm(b.glb(rest), "");
    };
    lqtest::write_bytes(data_.file("Data/Tile_1/a.b3dm"), textured("own.png"));
    lqtest::write_bytes(data_.file("Data/Tile_1/b.b3dm"), textured("shared.png"));
    write_text(data_.file("tileset.json"), "{\"root\":{\"content\":{\"uri\":\"Data/Tile_1/a.b3dm\"},"
                                           "\"children\":[{\"content\":{\"uri\":\"Data/Tile_1/b.b3dm\"}}]}}");
    std::string out, msg;
    ASSERT_TRUE(adapt_model_input(data_.path(), ModelAdaptOptions{}, out, msg)) << msg;
    std::string info;
    read_file_text(out + "/lq_adapt_info.txt", info);
    EXPECT_NE(info.find("纹理数: 2\n"), std::string::npos) << info;
    EXPECT_EQ(msg.find("纹理无法读取"), std::string::npos) << msg;
}
