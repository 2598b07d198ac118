/*
 * Each test writes a small tile set into a temporary folder, reads it back and checks either the
 * meshes, their levels and positions, or the exact error text. The contents are built in memory: a
 * one-triangle binary glTF is stored as it is or wrapped as a b3dm, and a tileset.json in the same
 * folder names it. A small helper bundles flag, scene and message of one read; tests that need the
 * skip log or go on working on the scene call the reader directly. Errors are compared whole,
 * paths included, so a changed wording in the reader breaks these tests.
 */
#include "model/input/gltf_reader.h"
#include "model/input/mi_files.h"
#include "model/input/model_input.h"

#include "tests/support/file_bytes.h"
#include "tests/support/mi_gltf_builder.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace lq;
using lqtest::MiGltfBuilder;

namespace {

// One triangle with glTF vertices (0,0,0), (1,0,0), (0,1,0).
std::vector<uint8_t> triangle_glb(double tx = 0, double ty = 0, double tz = 0) {
    MiGltfBuilder b;
    int pa = b.add_floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
    char node[160];
    // The offset goes into the node as text and not into the float vertices. 17 significant digits
    // bring a double back unchanged, so an offset in the millions loses nothing before the reader
    // applies it. Three such numbers take at most 72 characters, which fit the buffer along with
    // the fixed text.
    std::snprintf(node, sizeof node, "{\"mesh\":0,\"translation\":[%.17g,%.17g,%.17g]}", tx, ty, tz);
    return b.glb("\"scenes\":[{\"nodes\":[0]}],\"nodes\":[" + std::string(node) +
                 "],\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pa) + "}}]}]");
}

void write_text(const std::string& path, const std::string& text) { lqtest::write_bytes(path, lqtest::mi_bytes(text)); }

struct Tiles {
    bool ok = false;
    ModelScene scene;
    std::string error;
};

// Starts from an empty scene and message at every call, so nothing left by an earlier read in the
// same test can pass for a result of this one.
Tiles read(const std::string& input) {
    Tiles t;
    t.ok = read_3d_tiles(input, t.scene, t.error);
    return t;
}

// A vertex is stored relative to its mesh's anchor, so just the sum of both is compared; how the
// reader splits a coordinate between them stays open. Expected values are in the Z-up frame.
void expect_pos(const ModelMesh& m, size_t i, double x, double y, double z, double tol = 1e-6) {
    EXPECT_NEAR(m.anchor[0] + m.vertices[i].position[0], x, tol);
    EXPECT_NEAR(m.anchor[1] + m.vertices[i].position[1], y, tol);
    EXPECT_NEAR(m.anchor[2] + m.vertices[i].position[2], z, tol);
}

}  // namespace

TEST(TilesReader, children_uri_url_and_query) {
    lqtest::TempFolder t;
    lqtest::write_bytes(t.file("a.b3dm"), lqtest::mi_b3dm(triangle_glb(), ""));
    lqtest::write_bytes(t.file("b.b3dm"), lqtest::mi_b3dm(triangle_glb(), "{\"BATCH_LENGTH\":0}"));
    // The query "?v=2" has to be cut off before the file is looked up, since the file on disk is
    // a.b3dm. The second child uses the older key "url" in place of "uri".
    write_text(t.file("tileset.json"),
               "{\"asset\":{\"version\":\"1.0\"},\"root\":{\"children\":[{\"content\":{\"uri\":\"a.b3dm?v=2\"}},"
               "{\"content\":{\"url\":\"b.b3dm\"}}]}}");
    Tiles r = read(t.path());
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.scene.meshes.size(), 2u);
    // The root counts as level 0 even without a content of its own, so its children are level 1.
    EXPECT_EQ(r.scene.meshes[0].level, 1);
    EXPECT_EQ(r.scene.meshes[1].level, 1);
    EXPECT_TRUE(r.scene.georeferenced);
    EXPECT_TRUE(r.scene.layered);
    EXPECT_EQ(r.scene.kind, 3);
}

// 3D Tiles 1.0 turns the glTF content from Y-up to Z-up first, then applies
// RTC_CENTER and the tile transforms; a geocentric tile lands where it is.
TEST(TilesReader, content_is_turned_to_z_up_before_rtc_centre_and_tile_transform) {
    lqtest::TempFolder t;
    lqtest::write_bytes(t.file("a.b3dm"), lqtest::mi_b3dm(triangle_glb(), "{\"BATCH_LENGTH\":0,\"RTC_CENTER\":[10,20,30]}"));
    lqtest::write_bytes(t.file("bad_ft.b3dm"), lqtest::mi_b3dm(triangle_glb(), "        "));
    lqtest::write_bytes(t.file("c.glb"), triangle_glb());
    // Tile transforms are column-major: the last four numbers hold the translation, here 1000
    // along x.
    write_text(t.file("tileset.json"),
               "{\"root\":{\"content\":{\"uri\":\"a.b3dm\"},\"children\":["
               "{\"transform\":[1,0,0,0,0,1,0,0,0,0,1,0,1000,0,0,1],\"content\":{\"uri\":\"c.glb\"}},"
               "{\"content\":{\"uri\":\"bad_ft.b3dm\"}}]}}");
    Tiles r = read(t.path());
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.scene.meshes.size(), 3u);
    // Vertex 0 is the glTF origin and so lands on RTC_CENTER itself. Were the centre added before
    // the turn to Z-up, the result would be (10, -30, 20).
    expect_pos(r.scene.meshes[0], 0, 10, 20, 30);
    expect_pos(r.scene.meshes[0], 2, 10, 20, 31);  // glTF +Y is up
    // The parent's RTC_CENTER belongs to its own content and does not reach the child: x is 1 +
    // 1000, and y and z stay 0.
    expect_pos(r.scene.meshes[1], 1, 1001, 0, 0);
    expect_pos(r.scene.meshes[1], 2, 1000, 0, 1);
    expect_pos(r.scene.meshes[2], 0, 0, 0, 0);      // a feature table of padding only: no centre
}

TEST(TilesReader, failures) {
    lqtest::TempFolder t;
    std::vector<uint8_t> b3dm = lqtest::mi_b3dm(triangle_glb(), "");
    // Bytes 20 to 23 of the header hold the length of the batch table's JSON. 0xFFFFFFFF acts as
    // -1 in 32-bit arithmetic, so a wider sum is needed to see that the content would start far
    // past the end.
    std::vector<uint8_t> wrapped = b3dm;
    // Batch table lengths that wrap a 32-bit sum back into the file.
    wrapped[20] = 0xFF, wrapped[21] = 0xFF, wrapped[22] = 0xFF, wrapped[23] = 0xFF;
    std::vector<uint8_t> not_glb = b3dm;
    // Overwrites the first letter of the embedded "glTF" signature; all lengths stay right, so the
    // signature is what has to give the file away.
    not_glb[32] = 'p';  // after the 4-byte padded feature table
    // Each message is the full error expected when the file is the one content of the set. Three
    // arbitrary bytes do for x.pnts, which is skipped by its kind and counted; sub.json is taken
    // as a nested tile set, has no root and adds nothing.
    struct Case {
        std::string file;
        std::vector<uint8_t> bytes;
        std::string message;
    } cases[] = {
        {"x.pnts", {1, 2, 3}, "3D Tiles 中没有可用三角网格瓦片（已跳过不支持的内容：pnts 1）"},
        {"sub.json", lqtest::mi_bytes("{}"), "3D Tiles 中没有可用三角网格瓦片"},
        {"bad_ft.b3dm", lqtest::mi_b3dm(triangle_glb(), "{not json"),
         "b3dm 要素表或 RTC_CENTER 无效（无法解析、非有限或超出范围）：" + t.file("bad_ft.b3dm")},
        {"short.b3dm", {'b', '3', 'd', 'm'}, "不是合法 b3dm：" + t.file("short.b3dm")},
        {"wrap.b3dm", wrapped, "b3dm 缺几何内容：" + t.file("wrap.b3dm")},
        {"notglb.b3dm", not_glb, "b3dm 内嵌内容不是 glb（pnts / Draco 暂不支持）：" + t.file("notglb.b3dm")},
        {"nojson.b3dm", lqtest::mi_b3dm(lqtest::mi_glb_container({}), ""), "b3dm 内嵌 glb 缺 JSON chunk：" + t.file("nojson.b3dm")},
        {"gz.b3dm", {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3},
         "3D Tiles 瓦片是 gzip 压缩文件（服务器存放格式），请先解压整个瓦片集：" + t.file("gz.b3dm")},
        {"gz.glb", {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3}, "glTF 文件是 gzip 压缩文件，请先解压：" + t.file("gz.glb")},
    };
    for (const auto& c : cases) {
        lqtest::write_bytes(t.file(c.file), c.bytes);
        // Rewriting tileset.json each round leaves the files of earlier cases in the folder but
        // out of reach.
        write_text(t.file("tileset.json"), "{\"root\":{\"content\":{\"uri\":\"" + c.file + "\"}}}");
        Tiles r = read(t.path());
        EXPECT_FALSE(r.ok) << c.file;
        EXPECT_EQ(r.error, c.message);
    }
    write_text(t.file("tileset.json"), "{\"root\":{\"content\":{\"uri\":\"gone.b3dm\"}}}");
    EXPECT_EQ(read(t.path()).error, "3D Tiles 瓦片读不到：" + t.file("gone.b3dm"));
    write_text(t.file("tileset.json"), "{\"root\":");
    EXPECT_EQ(read(t.path()).error, "tileset.json 解析失败：JSON 意外结束");
    write_text(t.file("tileset.json"), "{\"root\":{}}");
    EXPECT_EQ(read(t.path()).error, "3D Tiles 中没有可用三角网格瓦片");
    // Saved by a Windows editor: the byte-order mark is no part of the text.
    write_text(t.file("tileset.json"), "\xEF\xBB\xBF{\"root\":{}}");
    EXPECT_EQ(read(t.path()).error, "3D Tiles 中没有可用三角网格瓦片");
    // The gzip signature 1F 8B has to be recognised before the text is parsed, or the message
    // would be a JSON error that does not tell the user to unpack.
    lqtest::write_bytes(t.file("tileset.json"), {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3});
    EXPECT_EQ(read(t.path()).error,
              "tileset.json 是 gzip 压缩文件（服务器存放格式），请先解压整个瓦片集：" + t.file("tileset.json"));
    lqtest::TempFolder u;
    lqtest::write_bytes(u.file("a.b3dm"), b3dm);
    // A b3dm given as input merely points to its folder. With no tile set there, the error names
    // the folder and not the file.
    EXPECT_EQ(read(u.file("a.b3dm")).error, "3D Tiles 目录缺 tileset.json：" + u.path());
}

TEST(TilesReader, input_file_picks_the_tile_set_of_its_folder) {
    lqtest::TempFolder t;
    lqtest::write_bytes(t.file("a.b3dm"), lqtest::mi_b3dm(triangle_glb(), ""));
    write_text(t.file("tileset.json"), "{\"root\":{\"content\":{\"uri\":\"a.b3dm\"}}}");
    write_text(t.file("other.json"), "{\"root\":{}}");
    // Read by itself, other.json holds no tile and would fail, so success shows that the folder's
    // tileset.json takes precedence over the file given.
    EXPECT_TRUE(read(t.file("other.json")).ok);
    EXPECT_TRUE(read(t.file("a.b3dm")).ok);
    lqtest::TempFolder u;
    lqtest::write_bytes(u.file("a.b3dm"), lqtest::mi_b3dm(triangle_glb(), ""));
    write_text(u.file("named.json"), "{\"root\":{\"content\":{\"uri\":\"a.b3dm\"}}}");
    // Without a tileset.json in the folder, the JSON file given is itself the tile set.
    EXPECT_TRUE(read(u.file("named.json")).ok);
}

TEST(TilesReader, depth_limit) {
    lqtest::TempFolder t;
    lqtest::write_bytes(t.file("a.b3dm"), lqtest::mi_b3dm(triangle_glb(), ""));
    // Wraps the content in depth parent tiles, so it ends up at tile level depth: nest(1) is a
    // root with one child that holds it.
    auto nest = [](int depth) {
        std::string s = "{\"content\":{\"uri\":\"a.b3dm\"}}";
        for (int i = 0; i < depth; ++i) s = "{\"children\":[" + s + "]}";
        return "{\"root\":" + s + "}";
    };
    // Every tile level costs two JSON levels, so the JSON depth limit of 64
    // is reached before the walk's own limit of 32.
    write_text(t.file("tileset.json"), nest(30));
    Tiles r = read(t.path());
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.scene.meshes[0].level, 30);
    // The outer object, the root and the content object make 3 JSON levels, and each wrapping adds
    // an array and an object: nest(30) reaches 63, nest(31) reaches 65 and passes the limit of 64.
    write_text(t.file("tileset.json"), nest(31));
    EXPECT_EQ(read(t.path()).error, "tileset.json 解析失败：JSON 嵌套过深");

    // External tile sets carry the walk past 32 levels: a set whose only
    // content lies below the limit says that the limit cut it away.
    for (int levels : {32, 33}) {
        lqtest::TempFolder c;
        lqtest::write_bytes(c.file("a.b3dm"), lqtest::mi_b3dm(triangle_glb(), ""));
        // File i names file i + 1, and the root of a nested set stands one level below the tile
        // naming it. With 32 links a.b3dm hangs at level 32 and is still read; with 33 it falls
        // below the limit.
        for (int i = 0; i < levels; ++i)
            write_text(c.file(i ? "s" + std::to_string(i) + ".json" : "tileset.json"),
                       "{\"root\":{\"content\":{\"uri\":\"s" + std::to_string(i + 1) + ".json\"}}}");
        write_text(c.file("s" + std::to_string(levels) + ".json"), "{\"root\":{\"content\":{\"uri\":\"a.b3dm\"}}}");
        Tiles r = read(c.path());
        if (levels == 32) {
            ASSERT_TRUE(r.ok) << r.error;
            EXPECT_EQ(r.scene.meshes[0].level, 32);
        } else {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.error, "3D Tiles 中没有可用三角网格瓦片：瓦片层级超出 32 层上限，1 个瓦片（连同其子瓦片）未读取");
        }
    }
}

TEST(TilesReader, large_coordinates_are_localised_without_losing_precision) {
    // The first two rows enclose the switch: a centre about 53,900 from the origin stays, one
    // about 64,800 away is moved. The third has the size of geocentric coordinates.
    struct Case {
        double cx, cy, cz;
        bool localised;
    } cases[] = {{30000, 40000, 20000, false}, {50000, 40000, 10000, true}, {-2.1e6, 4.4e6, 4.0e6, true}};
    for (const auto& c : cases) {
        lqtest::TempFolder t;
        // The triangle's box centre, in the Z-up frame, is (cx, cy, cz):
        // glTF (x, y, z) is stored as (x, -z, y).
        lqtest::write_bytes(t.file("a.b3dm"),
                            lqtest::mi_b3dm(triangle_glb(c.cx - 0.5, c.cz - 0.5, -c.cy), ""));
        write_text(t.file("tileset.json"), "{\"root\":{\"content\":{\"uri\":\"a.b3dm\"}}}");
        ModelScene s;
        std::string err;
        ASSERT_TRUE(read_3d_tiles(t.path(), s, err)) << err;
        // The origin has to come off before the anchors are folded into the float vertices;
        // folding first would round coordinates of millions. After the fold the vertices are
        // checked without their anchor.
        localize_large_coordinates(s);
        fold_mesh_anchors(s);
        const ModelMesh& m = s.meshes[0];
        if (c.localised) {
            EXPECT_NEAR(s.origin[0], c.cx, 1e-6);
            EXPECT_NEAR(s.origin[1], c.cy, 1e-6);
            EXPECT_NEAR(s.origin[2], c.cz, 1e-6);
            EXPECT_NE(s.hint.find("检测到地心/大坐标"), std::string::npos);
            // Float steps at 4e6 are 0.5 m; relative to the centre they are exact.
            EXPECT_NEAR(m.vertices[0].position[0], -0.5, 1e-6);
            EXPECT_NEAR(m.vertices[1].position[0], 0.5, 1e-6);
            EXPECT_NEAR(m.vertices[2].position[2], 0.5, 1e-6);
        } else {
            EXPECT_EQ(s.origin[0], 0);
            EXPECT_TRUE(s.hint.empty());
            // Here the float holds the whole coordinate, and near 30000 its step is about 0.002,
            // hence the wider tolerance.
            EXPECT_NEAR(m.vertices[0].position[0], c.cx - 0.5, 1e-2);
        }
    }
}

// Tiles of early writers: b3dm headers of 20 bytes (batch length, batch
// table length) and of 24 bytes (batch table lengths, batch length), and
// binary glTF 1.0, which is named and skipped like any content this
// reader cannot take.
TEST(TilesReader, early_b3dm_layouts_are_read_and_gltf_1_is_named) {
    // Appends v least significant byte first, as b3dm and glb store their numbers: 20 becomes 14
    // 00 00 00 in hex.
    auto put = [](std::vector<uint8_t>& b, uint32_t v) {
        for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
    };
    const std::string table = "{\"id\":[7]}";
    // Both early headers carry version 1, as the 28-byte one does, so the version cannot tell them
    // apart. Where the 28-byte header has a length, these already have the batch table's text: at
    // byte 20 in the short form, at byte 24 in the other. Taken as a number, that text is far
    // larger than the file.
    auto legacy = [&](bool short_header, const std::vector<uint8_t>& glb) {
        std::vector<uint8_t> b = {'b', '3', 'd', 'm'};
        put(b, 1);
        put(b, static_cast<uint32_t>((short_header ? 20 : 24) + table.size() + glb.size()));
        if (short_header) {
            put(b, 1);
            put(b, static_cast<uint32_t>(table.size()));
        } else {
            put(b, static_cast<uint32_t>(table.size()));
            put(b, 0);
            put(b, 1);
        }
        b.insert(b.end(), table.begin(), table.end());
        b.insert(b.end(), glb.begin(), glb.end());
        return b;
    };
    const std::string json = "{\"asset\":{\"version\":\"1.0\"},\"scene\":\"s\",\"scenes\":{\"s\":{\"nodes\":[]}}}";
    // Binary glTF 1.0 has a header of 20 bytes: signature, version, total length, JSON length and
    // a format of 0 for JSON. The text follows at once, without the chunk headers of 2.0.
    std::vector<uint8_t> glb1 = {'g', 'l', 'T', 'F'};
    put(glb1, 1);
    put(glb1, static_cast<uint32_t>(20 + json.size()));
    put(glb1, static_cast<uint32_t>(json.size()));
    put(glb1, 0);
    glb1.insert(glb1.end(), json.begin(), json.end());

    lqtest::TempFolder t;
    // The offsets 5 and 9 show below which of the two layouts a mesh came from.
    lqtest::write_bytes(t.file("a.b3dm"), legacy(true, triangle_glb(5, 0, 0)));
    lqtest::write_bytes(t.file("b.b3dm"), legacy(false, triangle_glb(9, 0, 0)));
    lqtest::write_bytes(t.file("old.b3dm"), legacy(true, glb1));
    lqtest::write_bytes(t.file("old.glb"), glb1);
    write_text(t.file("tileset.json"), "{\"root\":{\"content\":{\"uri\":\"a.b3dm\"},\"children\":["
                                       "{\"content\":{\"uri\":\"b.b3dm\"}},{\"content\":{\"uri\":\"old.b3dm\"}},"
                                       "{\"content\":{\"uri\":\"old.glb\"}}]}}");
    ModelScene s;
    ModelReadLog log;
    std::string msg;
    ASSERT_TRUE(read_3d_tiles_logged(t.path(), s, msg, log)) << msg;
    ASSERT_EQ(s.meshes.size(), 2u);
    expect_pos(s.meshes[0], 0, 5, 0, 0);
    expect_pos(s.meshes[1], 0, 9, 0, 0);
    // The wrapped and the bare file are counted under one name, hence 2.
    EXPECT_EQ(skipped_text(log), "glTF 1.0 2");
    // As the one content of a set, the same file turns from a counted skip into the error of the
    // whole read.
    write_text(t.file("tileset.json"), "{\"root\":{\"content\":{\"uri\":\"old.b3dm\"}}}");
    EXPECT_EQ(read(t.path()).error, "glTF 1.0 内容暂不支持（仅读取 glTF 2.0）");
}
