// The b3dm/GLB writer and the 3D Tiles export.
#include "core/gdal/gdal_api.h"
#include "core/gdal/raster_dataset.h"
#include "model/export/model_export.h"
#include "tests/support/mx_json.h"
#include "tests/support/mx_scene.h"
#include "core/platform/platform.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"
#include "tools/raster/raster_io.h"

#include <cstdlib>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

namespace fs = std::filesystem;
using namespace lqtest;

namespace {

lq::CollectedMesh grid_mesh(size_t nverts) {
    lq::CollectedMesh m;
    for (size_t i = 0; i < nverts; ++i) m.xyz.insert(m.xyz.end(), {float(i % 300), float(i / 300), 1.5f});
    m.indices = {0, 1, 2, 0, 2, uint32_t(nverts - 1)};
    return m;
}

// Every uri of a tileset (external ones followed) exists; returns the b3dm
// paths met.
void walk_tileset(const std::string& path, std::vector<std::string>* b3dms, int depth = 0) {
    ASSERT_LT(depth, 4);
    Json j(mx_read(path));
    ASSERT_TRUE(j.ok) << path;
    const std::string folder = fs::path(path).parent_path().string();
    std::function<void(int32_t)> tile = [&](int32_t t) {
        int32_t c = j.at(t, "content");
        if (c >= 0) {
            std::string uri = folder + "/" + j.str(j.at(c, "uri"));
            EXPECT_TRUE(fs::exists(uri)) << uri;
            if (uri.size() > 5 && uri.substr(uri.size() - 5) == ".json") walk_tileset(uri, b3dms, depth + 1);
            else b3dms->push_back(uri);
        }
        int32_t ch = j.at(t, "children");
        for (size_t i = 0; i < j.size(ch); ++i) tile(j.item(ch, i));
    };
    tile(j.at(j.doc.root, "root"));
}

}  // namespace

TEST(B3dm, ContainerAndGltfLayout) {
    lq::CollectedMesh m;
    m.xyz = {1, 2, 3, 4, 5, 6, -1, -2, -3, 0, 0, 0};
    m.indices = {0, 1, 2, 0, 2, 3, 1};  // a loose index is not written
    std::vector<uint8_t> out;
    uint64_t tris = 0;
    ASSERT_TRUE(lq::write_b3dm({m}, "/nonexistent", &out, &tris));
    EXPECT_EQ(tris, 2u);
    const std::string b(out.begin(), out.end());
    MxB3dm p = mx_parse_b3dm(b);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.byte_length, b.size());
    EXPECT_EQ(b.size() % 8, 0u);
    EXPECT_EQ(p.glb_offset % 8, 0u);
    EXPECT_EQ(p.feature_json.rfind("{\"BATCH_LENGTH\":0,\"RTC_CENTER\":[0.0,0.0,0.0]}", 0), 0u);
    EXPECT_EQ(p.glb_offset + p.glb_length, b.size());
    EXPECT_EQ(p.bin.size(), 48u + 12u);
    Json j(p.gltf_json);
    ASSERT_TRUE(j.ok) << p.gltf_json;
    const int32_t root = j.doc.root;
    EXPECT_EQ(j.str(j.at(j.at(root, "asset"), "version")), "2.0");
    EXPECT_LT(j.at(root, "textures"), 0);  // no empty lists
    EXPECT_LT(j.at(root, "images"), 0);
    EXPECT_LT(j.at(root, "samplers"), 0);
    const int32_t acc = j.at(root, "accessors");
    ASSERT_EQ(j.size(acc), 2u);
    EXPECT_EQ(j.num(j.at(j.item(acc, 1), "count")), 6);
    EXPECT_EQ(j.num(j.at(j.item(acc, 1), "componentType")), 5123);
    // Y-up: (x, y, z) is stored as (x, z, -y), and min/max match the data
    EXPECT_EQ(mx_f32(p.bin, 0), 1.0f);
    EXPECT_EQ(mx_f32(p.bin, 4), 3.0f);
    EXPECT_EQ(mx_f32(p.bin, 8), -2.0f);
    const int32_t mn = j.at(j.item(acc, 0), "min"), mxv = j.at(j.item(acc, 0), "max");
    EXPECT_EQ(j.num(j.item(mn, 1)), -3.0);
    EXPECT_EQ(j.num(j.item(mn, 2)), -5.0);
    EXPECT_EQ(j.num(j.item(mxv, 2)), 2.0);

    // index width by vertex count
    for (size_t nv : {size_t(65535), size_t(65536)}) {
        std::vector<uint8_t> o;
        ASSERT_TRUE(lq::write_b3dm({grid_mesh(nv)}, "/nonexistent", &o, &tris));
        Json g(mx_parse_b3dm(std::string(o.begin(), o.end())).gltf_json);
        EXPECT_EQ(g.num(g.at(g.item(g.at(g.doc.root, "accessors"), 1), "componentType")), nv > 65535 ? 5125 : 5123);
    }
    // nothing with three indices: false, output untouched
    lq::CollectedMesh tiny;
    tiny.xyz = {0, 0, 0};
    tiny.indices = {0, 0};
    std::vector<uint8_t> keep = {7};
    EXPECT_FALSE(lq::write_b3dm({tiny}, "/nonexistent", &keep, &tris));
    EXPECT_EQ(keep, std::vector<uint8_t>{7});
}

TEST(B3dm, TexturesEmbeddedPerMesh) {
    TempFolder t;
    {
        std::ofstream f(t.file("a.jpg"), std::ios::binary);
        f << "\xFF\xD8\xFF" << std::string(40, 'x');
    }
    lq::CollectedMesh m;
    m.xyz = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    m.indices = {0, 1, 2};
    m.texture = "a.jpg";
    m.uv = {0, 0, 1, 0};  // fewer pairs than vertices: no TEXCOORD_0
    m.has_uv = true;
    lq::CollectedMesh n = m;
    n.uv = {0, 0, 1, 0, 0, 1};
    std::vector<uint8_t> out;
    uint64_t tris = 0;
    ASSERT_TRUE(lq::write_b3dm({m, n}, t.path(), &out, &tris));
    MxB3dm p = mx_parse_b3dm(std::string(out.begin(), out.end()));
    Json j(p.gltf_json);
    ASSERT_TRUE(j.ok);
    // without coordinates the texture cannot be placed (and glTF refuses a
    // textured material there): that mesh takes the plain material
    EXPECT_EQ(j.size(j.at(j.doc.root, "images")), 1u);
    EXPECT_EQ(j.size(j.at(j.doc.root, "materials")), 2u);
    const int32_t meshes = j.at(j.doc.root, "meshes");
    auto prim = [&](size_t i) { return j.item(j.at(j.item(meshes, i), "primitives"), 0); };
    EXPECT_LT(j.at(j.at(prim(0), "attributes"), "TEXCOORD_0"), 0);
    EXPECT_EQ(j.num(j.at(prim(0), "material")), 0);
    EXPECT_GE(j.at(j.at(prim(1), "attributes"), "TEXCOORD_0"), 0);
    EXPECT_EQ(j.num(j.at(prim(1), "material")), 1);
    // glTF counts v from the top: 1 - v
    const int32_t tc = int32_t(j.num(j.at(j.at(prim(1), "attributes"), "TEXCOORD_0")));
    const int32_t view = int32_t(j.num(j.at(j.item(j.at(j.doc.root, "accessors"), size_t(tc)), "bufferView")));
    const size_t off = size_t(j.num(j.at(j.item(j.at(j.doc.root, "bufferViews"), size_t(view)), "byteOffset")));
    EXPECT_EQ(mx_f32(p.bin, off + 4), 1.0f);
    EXPECT_EQ(mx_f32(p.bin, off + 20), 0.0f);
}

TEST(Tiles3d, TreeFollowsPagedLodLinks) {
    TempFolder t;
    const std::string in = t.file("ts/Data");
    auto quad = [](double x0, double y0, double x1, double y1, double z) {
        return mx_geode({mx_quad(x0, y0, x1, y1, z, nullptr, MxIndex::UShort, osg::Vec4(0.2f, 0.5f, 0.8f, 1))});
    };
    // two roots A and B; A names A_1, A_2 and a file that is not there; B
    // names B_1, which names B again (a cycle)
    ASSERT_TRUE(mx_write_tile(*mx_paged(quad(0, 0, 40, 20, 5).get(), {"A_1.osgb", "A_2.osgb", "gone.osgb"}), in + "/A/A.osgb"));
    ASSERT_TRUE(mx_write_tile(*quad(0, 0, 20, 20, 0), in + "/A/A_1.osgb"));
    ASSERT_TRUE(mx_write_tile(*quad(20, 0, 40, 20, 0), in + "/A/A_2.osgb"));
    ASSERT_TRUE(mx_write_tile(*mx_paged(quad(100, 0, 120, 20, 5).get(), {"..\\B\\B_1.osgb"}), in + "/B/B.osgb"));
    ASSERT_TRUE(mx_write_tile(*mx_paged(quad(100, 0, 120, 20, 0).get(), {"B.osgb"}), in + "/B/B_1.osgb"));
    std::vector<int> seen;
    auto prog = [](int p, void* u) { static_cast<std::vector<int>*>(u)->push_back(p); };
    std::string msg;
    ASSERT_TRUE(lq::export_3d_tiles(in.c_str(), t.file("out").c_str(), &msg, prog, &seen)) << msg;
    EXPECT_EQ(msg, "3D Tiles 导出完成: 5 个瓦片、10 个三角形（未写根变换：metadata.xml 未给出坐标系，模型按局部坐标放置）");
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 100);
    const std::string top = mx_read(t.file("out/tileset.json"));
    EXPECT_EQ(top.rfind("{\"asset\":{\"version\":\"1.0\"},\"geometricError\":", 0), 0u) << top;
    std::vector<std::string> b3dms;
    walk_tileset(t.file("out/tileset.json"), &b3dms);
    EXPECT_EQ(b3dms.size(), 5u);
    // stem from the first tile: A; several roots hang under one root without content
    Json j(mx_read(t.file("out/A/tileset.json")));
    ASSERT_TRUE(j.ok);
    const int32_t root = j.at(j.doc.root, "root");
    EXPECT_LT(j.at(root, "content"), 0);
    const int32_t roots = j.at(root, "children");
    ASSERT_EQ(j.size(roots), 2u);
    const int32_t a = j.item(roots, 0);
    EXPECT_EQ(j.str(j.at(j.at(a, "content"), "uri")), "A.b3dm");
    ASSERT_EQ(j.size(j.at(a, "children")), 2u);
    EXPECT_EQ(j.str(j.at(j.at(j.item(j.at(a, "children"), 1), "content"), "uri")), "A_2.b3dm");
    const int32_t b = j.item(roots, 1);
    ASSERT_EQ(j.size(j.at(b, "children")), 1u);
    // the parent's volume holds its children; errors shrink downwards
    const int32_t abox = j.at(j.at(a, "boundingVolume"), "box");
    EXPECT_NEAR(j.num(j.item(abox, 0)), 20, 1e-4);
    EXPECT_NEAR(j.num(j.item(abox, 11)), 2.5, 1e-4);
    EXPECT_LE(j.num(j.at(j.item(j.at(a, "children"), 0), "geometricError")), j.num(j.at(a, "geometricError")));
    for (const auto& f : b3dms) {
        std::string bytes = mx_read(f);
        MxB3dm p = mx_parse_b3dm(bytes);
        EXPECT_TRUE(p.ok) << f;
        EXPECT_EQ(p.byte_length, bytes.size());
    }
}

// A root over the whole ground with one child of the same extent (the L16
// of a set), which has two halves, each with two quarters: every tile,
// across the external tileset too, claims less error than its parent, so
// no level is refined straight past.
TEST(Tiles3d, ChildErrorsFallLevelByLevel) {
    TempFolder t;
    const std::string in = t.file("ts/Data/T");
    auto quad = [](double x0, double x1, double z) { return mx_geode({mx_quad(x0, 0, x1, 20, z, nullptr)}); };
    ASSERT_TRUE(mx_write_tile(*mx_paged(quad(0, 40, 9).get(), {"T_L16_0.osgb"}), in + "/T.osgb"));
    ASSERT_TRUE(mx_write_tile(*mx_paged(quad(0, 40, 6).get(), {"T_L17_0.osgb", "T_L17_1.osgb"}), in + "/T_L16_0.osgb"));
    for (int h = 0; h < 2; ++h) {
        const std::string half = "T_L17_" + std::to_string(h);
        ASSERT_TRUE(mx_write_tile(*mx_paged(quad(20 * h, 20 * h + 20, 3).get(),
                                            {"T_L18_" + std::to_string(2 * h) + ".osgb", "T_L18_" + std::to_string(2 * h + 1) + ".osgb"}),
                                  in + "/" + half + ".osgb"));
        for (int q = 0; q < 2; ++q)
            ASSERT_TRUE(mx_write_tile(*quad(20 * h + 10 * q, 20 * h + 10 * q + 10, 0),
                                      in + "/T_L18_" + std::to_string(2 * h + q) + ".osgb"));
    }
    std::string msg;
    ASSERT_TRUE(lq::export_3d_tiles(t.file("ts/Data").c_str(), t.file("out").c_str(), &msg, nullptr, nullptr)) << msg;
    // (depth, error) of every tile; an external tileset's root counts as a
    // child of the tile that names it
    std::vector<std::pair<int, double>> seen;
    std::function<void(const std::string&, double, int)> walk = [&](const std::string& path, double parent, int depth) {
        Json j(mx_read(path));
        ASSERT_TRUE(j.ok) << path;
        EXPECT_LE(j.num(j.at(j.doc.root, "geometricError")), parent) << path;
        std::function<void(int32_t, double, int)> tile = [&](int32_t n, double up, int d) {
            const double e = j.num(j.at(n, "geometricError"));
            EXPECT_LT(e, up) << path << " depth " << d;
            seen.push_back({d, e});
            const int32_t c = j.at(n, "content");
            const std::string uri = c >= 0 ? j.str(j.at(c, "uri")) : std::string();
            if (uri.size() > 5 && uri.substr(uri.size() - 5) == ".json")
                walk(fs::path(path).parent_path().string() + "/" + uri, e, d + 1);
            const int32_t ch = j.at(n, "children");
            for (size_t i = 0; i < j.size(ch); ++i) tile(j.item(ch, i), e, d + 1);
        };
        tile(j.at(j.doc.root, "root"), parent + 1e-9, depth);
    };
    walk(t.file("out/tileset.json"), 1e30, 0);
    // the top tile, the tile naming the set, then T, L16, two L17, four L18
    ASSERT_EQ(seen.size(), 10u);
    double leaf_max = 0, inner_min = 1e30;
    for (const auto& [d, e] : seen) {
        if (d == 5) leaf_max = std::max(leaf_max, e);
        else inner_min = std::min(inner_min, e);
    }
    EXPECT_LT(leaf_max, inner_min);
}

// The tile set folder is an output of its own: a later export into the same
// place replaces the earlier set as a whole (no tile of the earlier one is
// left among the new), a folder of the user's own keeps what it holds, and
// no working folder stays behind.
TEST(Tiles3d, AnExportReplacesAnEarlierSetAsAWhole) {
    TempFolder t;
    auto quad = [](double x0) { return mx_geode({mx_quad(x0, 0, x0 + 10, 10, 0, nullptr)}); };
    ASSERT_TRUE(mx_write_tile(*quad(0), t.file("big/Data/Tile_A/Tile_A_L20_0.osgb")));
    ASSERT_TRUE(mx_write_tile(*quad(10), t.file("big/Data/Tile_B/Tile_B_L20_0.osgb")));
    ASSERT_TRUE(mx_write_tile(*quad(0), t.file("small/Data/Tile_A/Tile_A_L20_0.osgb")));
    std::string msg;
    ASSERT_TRUE(lq::export_3d_tiles(t.file("big/Data").c_str(), t.file("out").c_str(), &msg, nullptr, nullptr)) << msg;
    ASSERT_TRUE(fs::exists(t.file("out/Tile_A/Tile_B_L20_0.b3dm")));
    ASSERT_TRUE(lq::export_3d_tiles(t.file("small/Data").c_str(), t.file("out").c_str(), &msg, nullptr, nullptr)) << msg;
    auto names = [](const std::string& folder) {
        std::set<std::string> n;
        for (auto& e : fs::directory_iterator(folder)) n.insert(e.path().filename().string());
        return n;
    };
    EXPECT_EQ(names(t.file("out/Tile_A")), (std::set<std::string>{"Tile_A_L20_0.b3dm", "tileset.json"}));
    EXPECT_EQ(names(t.file("out")), (std::set<std::string>{"Tile_A", "tileset.json"}));
    std::vector<std::string> b3dms;
    walk_tileset(t.file("out/tileset.json"), &b3dms);
    EXPECT_EQ(b3dms.size(), 1u);
    // a folder of that name that is no tile set keeps its own files
    fs::create_directories(t.file("mine/Tile_A"));
    std::ofstream(t.file("mine/Tile_A/notes.txt")) << "mine";
    ASSERT_TRUE(lq::export_3d_tiles(t.file("small/Data").c_str(), t.file("mine").c_str(), &msg, nullptr, nullptr)) << msg;
    EXPECT_EQ(names(t.file("mine/Tile_A")), (std::set<std::string>{"Tile_A_L20_0.b3dm", "notes.txt", "tileset.json"}));
    EXPECT_EQ(mx_read(t.file("mine/Tile_A/notes.txt")), "mine");
    EXPECT_EQ(names(t.file("mine")), (std::set<std::string>{"Tile_A", "tileset.json"}));
}

TEST(Tiles3d, SingleRootAndRefusals) {
    TempFolder t;
    const std::string in = t.file("ts");
    ASSERT_TRUE(mx_write_tile(*mx_geode({mx_quad(0, 0, 0, 0, 0, nullptr)}), in + "/N.osgb"));  // a single point
    std::string msg;
    ASSERT_TRUE(lq::export_3d_tiles(in.c_str(), t.file("o").c_str(), &msg, nullptr, nullptr)) << msg;
    Json top(mx_read(t.file("o/tileset.json")));
    ASSERT_TRUE(top.ok);
    EXPECT_EQ(top.num(top.at(top.doc.root, "geometricError")), 200);
    Json inner(mx_read(t.file("o/N/tileset.json")));
    const int32_t r = inner.at(inner.doc.root, "root");
    EXPECT_EQ(inner.str(inner.at(inner.at(r, "content"), "uri")), "N.b3dm");
    EXPECT_EQ(inner.num(inner.at(r, "geometricError")), 1);
    EXPECT_LT(inner.at(r, "children"), 0);
    // into the input folder: refused
    EXPECT_FALSE(lq::export_3d_tiles(in.c_str(), in.c_str(), &msg, nullptr, nullptr));
    EXPECT_EQ(msg, "输出路径与输入相同，请另选输出位置");
    // points only: nothing written, nothing left
    osg::ref_ptr<osg::Geometry> pts = new osg::Geometry;
    pts->setVertexArray(new osg::Vec3Array(3));
    pts->addPrimitiveSet(new osg::DrawArrays(GL_POINTS, 0, 3));
    ASSERT_TRUE(mx_write_tile(*mx_geode({pts}), t.file("p/P.osgb")));
    EXPECT_FALSE(lq::export_3d_tiles(t.file("p").c_str(), t.file("po").c_str(), &msg, nullptr, nullptr));
    EXPECT_EQ(msg, "模型无三角形输出");
    EXPECT_FALSE(fs::exists(t.file("po")));
}

TEST(Tiles3d, TexturesComeOutTheRightWayUp) {
    ASSERT_TRUE(lq::load_gdal());
    TempFolder t;
    // the southern half of the quad (v < 0.5) is red, the northern half blue
    ASSERT_TRUE(mx_write_tile(*mx_geode({mx_quad(0, 0, 10, 10, 0, mx_two_colour_image(16, 16).get())}),
                              t.file("ts/Q.osgb")));
    std::string msg;
    ASSERT_TRUE(lq::export_3d_tiles(t.file("ts").c_str(), t.file("o").c_str(), &msg, nullptr, nullptr)) << msg;
    MxB3dm p = mx_parse_b3dm(mx_read(t.file("o/Q/Q.b3dm")));
    ASSERT_TRUE(p.ok);
    Json j(p.gltf_json);
    ASSERT_TRUE(j.ok);
    const int32_t views = j.at(j.doc.root, "bufferViews"), acc = j.at(j.doc.root, "accessors");
    auto view_bytes = [&](int32_t v) {
        const int32_t bv = j.item(views, size_t(v));
        return p.bin.substr(size_t(j.num(j.at(bv, "byteOffset"))), size_t(j.num(j.at(bv, "byteLength"))));
    };
    const int32_t img_view = int32_t(j.num(j.at(j.item(j.at(j.doc.root, "images"), 0), "bufferView")));
    {
        std::ofstream f(t.file("tex.jpg"), std::ios::binary);
        f << view_bytes(img_view);
    }
    // GDAL reads the JPEG rows from the top of the file, as glTF counts v
    lq::GdalDataset ds;
    ASSERT_TRUE(lq::open_raster(ds, t.file("tex.jpg")));
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(lq::read_rgb_window(ds, 0, 0, 16, 16, rgb));
    const int32_t prim = j.item(j.at(j.item(j.at(j.doc.root, "meshes"), 0), "primitives"), 0);
    const int32_t pos_acc = int32_t(j.num(j.at(j.at(prim, "attributes"), "POSITION")));
    const int32_t uv_acc = int32_t(j.num(j.at(j.at(prim, "attributes"), "TEXCOORD_0")));
    const std::string pos = view_bytes(int32_t(j.num(j.at(j.item(acc, size_t(pos_acc)), "bufferView"))));
    const std::string uv = view_bytes(int32_t(j.num(j.at(j.item(acc, size_t(uv_acc)), "bufferView"))));
    for (size_t k = 0; k < 4; ++k) {
        // the glTF position's -z is the model's y; a corner's colour comes
        // from the texel a quarter of the way in from that corner
        const float north = -mx_f32(pos, 12 * k + 8);
        const float v = mx_f32(uv, 8 * k + 4);
        const int row = int((v < 0.5f ? 0.25f : 0.75f) * 16);
        const uint8_t r = rgb[size_t(row * 16 + 8) * 3], bl = rgb[size_t(row * 16 + 8) * 3 + 2];
        if (north > 5) EXPECT_GT(bl, 150) << "corner " << k;
        else EXPECT_GT(r, 150) << "corner " << k;
    }
}

// The exported tileset passes the 3D Tiles validator and every tile's glTF
// the glTF validator. Both are npm packages that scripts/install-deps.sh
// installs beside these tests from the lock file; the test never fetches them.
// In CI a missing validator is a failure; elsewhere the check says why it
// did not run.
TEST(Tiles3d, PassesTheValidators) {
    const std::string dir = lqtest::source_dir() + "/tests/model_export/validators";
    const std::string tiles_validator = dir + "/node_modules/.bin/3d-tiles-validator";
    const std::string node = lq::find_program({"node", "nodejs"});
    if (node.empty() || !fs::exists(tiles_validator) || !fs::exists(dir + "/node_modules/gltf-validator")) {
        const char* ci = std::getenv("CI");
        if (ci && std::string(ci) == "true")
            FAIL() << "validators not installed (scripts/install-deps.sh installs them in " << dir << ")";
        GTEST_SKIP() << "validators not installed (scripts/install-deps.sh installs them in " << dir << ")";
    }
    TempFolder t;
    const std::string in = t.file("ts/Data");
    mx_write_metadata(t.file("ts"), "EPSG:4547", 500000, 3000000, 0);
    auto tex = [](int w, int h, unsigned s) { return mx_busy_image(w, h, s); };
    ASSERT_TRUE(mx_write_tile(*mx_paged(mx_geode({mx_quad(0, 0, 40, 20, 5, tex(16, 16, 1).get()),
                                                  mx_quad(0, 0, 40, 20, 6, nullptr, MxIndex::UInt,
                                                          osg::Vec4(0.3f, 0.3f, 0.3f, 1))}).get(),
                                        {"Tile_A_L20_0.osgb", "Tile_A_L20_1.osgb"}),
                              in + "/Tile_A/Tile_A.osgb"));
    ASSERT_TRUE(mx_write_tile(*mx_geode({mx_quad(0, 0, 20, 20, 0, mx_two_colour_image(16, 16).get())}),
                              in + "/Tile_A/Tile_A_L20_0.osgb"));
    ASSERT_TRUE(mx_write_tile(*mx_geode({mx_quad(20, 0, 40, 20, 0, tex(32, 16, 2).get(), MxIndex::UByte)}),
                              in + "/Tile_A/Tile_A_L20_1.osgb"));
    ASSERT_TRUE(mx_write_tile(*mx_geode({mx_quad(400, 0, 440, 20, 0, tex(8, 8, 3).get(), MxIndex::Arrays)}),
                              in + "/Tile_B/Tile_B.osgb"));
    // a texture without coordinates to place it: glTF refuses the pair
    osg::ref_ptr<osg::Geometry> bare = mx_quad(500, 0, 540, 20, 0, tex(8, 8, 4).get());
    bare->setTexCoordArray(0, nullptr);
    ASSERT_TRUE(mx_write_tile(*mx_geode({bare}), in + "/Tile_C/Tile_C.osgb"));
    std::string msg;
    ASSERT_TRUE(lq::export_3d_tiles(in.c_str(), t.file("out").c_str(), &msg, nullptr, nullptr)) << msg;
    const std::string report = t.file("report.json");
    int rc = lq::run_process({node, tiles_validator, "--tilesetFile", t.file("out/tileset.json"), "--reportFile", report});
    const std::string rep = mx_read(report);
    Json j(rep);
    ASSERT_TRUE(j.ok) << "validator exit " << rc << ": " << rep;
    EXPECT_EQ(j.num(j.at(j.doc.root, "numErrors")), 0) << rep;
    std::vector<std::string> b3dms;
    walk_tileset(t.file("out/tileset.json"), &b3dms);
    EXPECT_EQ(b3dms.size(), 5u);
    std::vector<std::string> argv = {node, dir + "/check_glb.js", t.file("glb.txt")};
    argv.insert(argv.end(), b3dms.begin(), b3dms.end());
    EXPECT_EQ(lq::run_process(argv), 0) << mx_read(t.file("glb.txt"));
}
