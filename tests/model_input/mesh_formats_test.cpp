// Meshes through the scene-graph plug-ins and real glTF samples: one axis
// convention, PLY files checked before the plug-in, wrap modes kept, and
// coordinate-system texts on one line.
#include "model/input/mi_files.h"
#include "model/input/model_input.h"
#include "model/input/ply_check.h"

#include "tests/model_input/mi_fixtures.h"
#include "tests/support/file_bytes.h"
#include "tests/support/test_paths.h"

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/MatrixTransform>
#include <osgDB/Options>
#include <osgDB/WriteFile>

#include <algorithm>
#include <cstring>

using namespace lq;
using namespace mitest;

namespace {

class MeshFormats : public CacheTest {};

// A survey quad, Z-up, rising 5 m to the north.
const double kQuad[4][3] = {{0, 0, 0}, {10, 0, 0}, {10, 20, 5}, {0, 20, 5}};

std::string obj_quad() {
    std::string s;
    for (const auto& v : kQuad) s += "v " + std::to_string(v[0]) + " " + std::to_string(v[1]) + " " + std::to_string(v[2]) + "\n";
    return s + "f 1 2 3\nf 1 3 4\n";
}

std::string stl_quad() {
    std::string s = "solid q\n";
    const int tris[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (const auto& t : tris) {
        s += "facet normal 0 0 1\nouter loop\n";
        for (int k = 0; k < 3; ++k)
            s += "vertex " + std::to_string(kQuad[t[k]][0]) + " " + std::to_string(kQuad[t[k]][1]) + " " +
                 std::to_string(kQuad[t[k]][2]) + "\n";
        s += "endloop\nendfacet\n";
    }
    return s + "endsolid q\n";
}

std::string ply_header(const std::string& format, const std::string& vertices, const std::string& faces) {
    return "ply\nformat " + format + " 1.0\ncomment survey quad\nelement vertex " + vertices +
           "\nproperty float x\nproperty float y\nproperty float z\nelement face " + faces +
           "\nproperty list uchar int vertex_indices\nend_header\n";
}

std::vector<uint8_t> binary_ply(const std::string& vertices = "4", const std::string& faces = "2",
                                int32_t bad_index = 2, uint8_t list = 3) {
    std::vector<uint8_t> b = lqtest::mi_bytes(ply_header("binary_little_endian", vertices, faces));
    for (const auto& v : kQuad)
        for (double c : v) {
            float f = static_cast<float>(c);
            uint8_t x[4];
            std::memcpy(x, &f, 4);
            b.insert(b.end(), x, x + 4);
        }
    const int32_t faces_[2][3] = {{0, 1, bad_index}, {0, 2, 3}};
    for (const auto& t : faces_) {
        b.push_back(list);
        for (int k = 0; k < 3; ++k) {
            uint8_t x[4];
            std::memcpy(x, &t[k], 4);
            b.insert(b.end(), x, x + 4);
        }
    }
    return b;
}

std::string ascii_ply_body(const std::string& face0 = "3 0 1 2") {
    std::string s;
    for (const auto& v : kQuad) s += std::to_string(v[0]) + " " + std::to_string(v[1]) + " " + std::to_string(v[2]) + "\n";
    return s + face0 + "\n3 0 2 3\n";
}

// A text PLY as some exporters write textured meshes: per-corner texture
// coordinates as a second list of every face.
std::string textured_ascii_ply() {
    return "ply\nformat ascii 1.0\ncomment TextureFile none.png\nelement vertex 4\nproperty float x\nproperty float y\n"
           "property float z\nelement face 2\nproperty list uchar int vertex_indices\nproperty list uchar float texcoord\n"
           "end_header\n" + ascii_ply_body().substr(0, ascii_ply_body().find("3 ")) +
           "3 0 1 2 6 0 0 1 0 1 1\n3 0 2 3 6 0 0 1 1 0 1\n";
}

// Bounding box of every vertex of a project's tiles.
std::array<double, 6> project_box(const std::string& project) {
    std::array<double, 6> b = {1e300, 1e300, 1e300, -1e300, -1e300, -1e300};
    std::vector<std::string> files;
    list_folder_files(project, files);
    for (const auto& f : files) {
        if (file_extension_lower_2(f) != ".osgb") continue;
        for (const Vec3& p : tile_vertices(f))
            for (int k = 0; k < 3; ++k) b[k] = std::min(b[k], p[k]), b[3 + k] = std::max(b[3 + k], p[k]);
    }
    return b;
}

}  // namespace

// OBJ went through the plug-in's Y-up turn while STL and PLY did not: a flat
// survey OBJ stood on its side.
TEST_F(MeshFormats, the_same_z_up_quad_as_obj_stl_and_ply_gives_the_same_box) {
    write_text(data_.file("q.obj"), obj_quad());
    write_text(data_.file("q.stl"), stl_quad());
    write_text(data_.file("q.ply"), ply_header("ascii", "4", "2") + ascii_ply_body());
    lqtest::write_bytes(data_.file("b.ply"), binary_ply());
    const std::array<double, 6> want = {0, 0, 0, 10, 20, 5};
    for (const char* f : {"q.obj", "q.stl", "q.ply", "b.ply"}) {
        std::string out, msg;
        ASSERT_TRUE(adapt_model_input(data_.file(f), ModelAdaptOptions{}, out, msg)) << f << ": " << msg;
        std::array<double, 6> got = project_box(out);
        for (int k = 0; k < 6; ++k) EXPECT_NEAR(got[k], want[k], 1e-5) << f << " " << k;
    }
}

// A survey mesh in map coordinates (a 3-degree zone easting with its zone
// number, a northing of millions of metres): the plug-ins read floats, which
// step by 4 m there. Text meshes and PLY doubles keep every millimetre and
// the project's origin holds the large part.
TEST_F(MeshFormats, survey_meshes_in_map_coordinates_keep_their_millimetres) {
    const double e0 = 38512345.678, n0 = 3412345.678, h0 = 45.678;
    std::string obj = "mtllib none.mtl\r\n", stl = "solid q\n";
    for (const auto& v : kQuad) {
        char line[128];
        std::snprintf(line, sizeof line, "v %.3f %.3f %.3f 0.5 0.5 0.5\r\n", e0 + v[0], n0 + v[1], h0 + v[2]);
        obj += line;
    }
    obj += "vt 0 0\r\nf 1 2 3\r\nf 1 3 4\r\n";
    const int tris[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (const auto& t : tris) {
        stl += "  facet normal 0 0 1\n    outer loop\n";
        for (int k = 0; k < 3; ++k) {
            char line[128];
            std::snprintf(line, sizeof line, "      vertex %.3f %.3f %.3f\n", e0 + kQuad[t[k]][0], n0 + kQuad[t[k]][1],
                          h0 + kQuad[t[k]][2]);
            stl += line;
        }
        stl += "    endloop\n  endfacet\n";
    }
    stl += "endsolid q\n";
    // PLY as text and with double coordinates, big-endian, after an element
    // of its own; float coordinates hold no more than the plug-in reads.
    std::string ply = "ply\nformat ascii 1.0\nelement vertex 4\nproperty double x\nproperty double y\nproperty double z\n"
                      "property uchar red\nelement face 2\nproperty list uchar int vertex_indices\nend_header\n";
    std::vector<uint8_t> bin = lqtest::mi_bytes(
        "ply\nformat binary_big_endian 1.0\nelement camera 1\nproperty float view\nelement vertex 4\nproperty uchar flag\n"
        "property double x\nproperty double y\nproperty double z\nelement face 2\nproperty list uchar int vertex_indices\n"
        "end_header\n");
    auto put_big = [&bin](const void* p, size_t n) {
        for (size_t i = n; i > 0; --i) bin.push_back(static_cast<const uint8_t*>(p)[i - 1]);
    };
    const float view = 1;
    put_big(&view, 4);
    for (const auto& v : kQuad) {
        char line[128];
        std::snprintf(line, sizeof line, "%.3f %.3f %.3f 7\n", e0 + v[0], n0 + v[1], h0 + v[2]);
        ply += line;
        bin.push_back(1);
        const double c[3] = {e0 + v[0], n0 + v[1], h0 + v[2]};
        for (double x : c) put_big(&x, 8);
    }
    ply += "3 0 1 2\n3 0 2 3\n";
    for (const auto& t : tris) {
        bin.push_back(3);
        for (int k = 0; k < 3; ++k) put_big(&t[k], 4);
    }
    write_text(data_.file("survey.obj"), obj);
    write_text(data_.file("survey.stl"), stl);
    write_text(data_.file("survey.ply"), ply);
    lqtest::write_bytes(data_.file("survey_bin.ply"), bin);
    for (const char* f : {"survey.obj", "survey.stl", "survey.ply", "survey_bin.ply"}) {
        std::string out, msg;
        ASSERT_TRUE(adapt_model_input(data_.file(f), ModelAdaptOptions{}, out, msg)) << f << ": " << msg;
        double o[3] = {0, 0, 0};
        std::sscanf(xml_value(out + "/metadata.xml", "SRSOrigin").c_str(), "%lf,%lf,%lf", &o[0], &o[1], &o[2]);
        EXPECT_GT(o[0], 38000000) << f;
        std::array<double, 6> got = project_box(out);
        const double want[6] = {e0, n0, h0, e0 + 10, n0 + 20, h0 + 5};
        for (int k = 0; k < 6; ++k) EXPECT_NEAR(got[k] + o[k % 3], want[k], 1e-3) << f << " " << k;
    }
}

// The plug-in crashed on a face naming a vertex that does not exist, and
// trusted counts beyond the file: such files are refused first.
TEST_F(MeshFormats, damaged_ply_meshes_are_refused_before_the_plug_in_reads_them) {
    std::vector<uint8_t> truncated = binary_ply();
    truncated.resize(truncated.size() - 10);
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
        std::string reason;
    } cases[] = {
        {"index", binary_ply("4", "2", 2000000), "面片顶点索引越界"},
        {"negative_index", binary_ply("4", "2", -1), "面片顶点索引越界"},
        {"vertices", binary_ply("400000000", "2"), "元素“vertex”的数据超出文件长度"},
        {"faces", binary_ply("4", "2000000000"), "元素“face”的数据超出文件长度"},
        {"list", binary_ply("4", "2", 2, 255), "元素“face”的数据超出文件长度"},
        {"truncated", truncated, "元素“face”的数据超出文件长度"},
        {"count", binary_ply("-5", "2"), "元素数量无效：element vertex -5"},
        {"type", lqtest::mi_bytes("ply\nformat binary_little_endian 1.0\nelement vertex 4\nproperty floot x\nend_header\n"),
         "属性定义无效：property floot x"},
        {"no_end", lqtest::mi_bytes("ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\n"),
         "文件头不完整（缺 format 或 end_header）"},
        {"ascii_index", lqtest::mi_bytes(ply_header("ascii", "4", "2") + ascii_ply_body("3 0 1 9")), "面片顶点索引越界"},
        {"ascii_short", lqtest::mi_bytes(ply_header("ascii", "5", "2") + ascii_ply_body()), "元素“face”的数据不足或不是数值"},
        {"ascii_nan", lqtest::mi_bytes(ply_header("ascii", "4", "2") + "nan 0 0\n" + ascii_ply_body().substr(6)),
         "元素“vertex”的数据不足或不是数值"},
        // What crashed the plug-in's own reader: a blank header line, faces
        // without vertices, indices that are no list, an element without
        // properties, a face line shorter than its element.
        {"blank_line", lqtest::mi_bytes("ply\nformat ascii 1.0\n\n" + ply_header("ascii", "4", "2").substr(21) + ascii_ply_body()),
         "文件头有空行"},
        {"no_vertex", lqtest::mi_bytes("ply\nformat ascii 1.0\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n3 0 1 2\n"),
         "缺少 vertex 元素"},
        {"no_z", lqtest::mi_bytes("ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\nend_header\n0 0\n"),
         "vertex 元素缺 x、y、z 属性"},
        {"scalar_face", lqtest::mi_bytes("ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\nproperty float z\n"
                                         "element face 1\nproperty int vertex_indices\nend_header\n0 0 0\n0\n"),
         "面片顶点索引不是列表属性"},
        {"empty_element", lqtest::mi_bytes("ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\nproperty float z\n"
                                           "element extra 1\nend_header\n0 0 0\n"),
         "元素“extra”没有属性"},
        {"short_line", lqtest::mi_bytes(ply_header("ascii", "4", "2") + ascii_ply_body("3 0 1")), "元素“face”的数据不足或不是数值"},
        {"list_count_past_any_integer", lqtest::mi_bytes(ply_header("ascii", "4", "2") + ascii_ply_body("4e111 0 1 2")),
         "元素“face”的数据不足或不是数值"},
        {"type_int16", lqtest::mi_bytes("ply\nformat ascii 1.0\nelement vertex 1\nproperty int16 x\nend_header\n0\n"),
         "属性定义无效：property int16 x"},
    };
    for (const Case& c : cases) {
        const std::string path = data_.file(c.name + ".ply");
        lqtest::write_bytes(path, c.bytes);
        std::string out, msg;
        EXPECT_FALSE(adapt_model_input(path, ModelAdaptOptions{}, out, msg)) << c.name;
        EXPECT_EQ(msg, "PLY 文件头或数据损坏，已拒绝（" + c.reason + "）：" + path) << c.name;
    }
    // Mutated headers and bodies never take the process down: each is read
    // or refused.
    const std::vector<uint8_t> seeds[2] = {binary_ply(), lqtest::mi_bytes(textured_ascii_ply())};
    uint32_t seed = 12345;
    for (int i = 0; i < 600; ++i) {
        std::vector<uint8_t> m = seeds[i % 2];
        for (int k = 0; k < 3; ++k) {
            seed = seed * 1103515245u + 12345u;
            size_t at = (seed >> 8) % m.size();
            seed = seed * 1103515245u + 12345u;
            m[at] = static_cast<uint8_t>(seed >> 16);
        }
        const std::string path = data_.file("mut" + std::to_string(i) + ".ply");
        lqtest::write_bytes(path, m);
        std::string out, msg;
        adapt_model_input(path, ModelAdaptOptions{}, out, msg);
    }
}

TEST_F(MeshFormats, real_textured_box_keeps_its_repeat_wrap) {
    // The public BoxTextured sample: its sampler repeats the texture six times.
    std::string out, msg;
    ASSERT_TRUE(adapt_model_input(lqtest::test_data() + "/gltf/BoxTextured.gltf", ModelAdaptOptions{}, out, msg)) << msg;
    EXPECT_EQ(msg.rfind("输入格式 glTF/GLB，已归一为 1 个分块 / 24 顶点，无地理参考（局部坐标）。", 0), 0u) << msg;
    EXPECT_EQ(msg.find("纹理无法"), std::string::npos) << msg;
    EXPECT_EQ(tile_wrap(out + "/tile_000.osgb"), (std::array<int, 2>{0x2901, 0x2901}));

    // A sampler that clamps, and a texture without a sampler (glTF: repeat).
    std::string box;
    read_file_text(lqtest::test_data() + "/gltf/BoxTextured.gltf", box);
    std::string clamp = box;
    clamp.replace(clamp.find("\"wrapS\": 10497"), 14, "\"wrapS\": 33071");
    clamp.replace(clamp.find("\"wrapT\": 10497"), 14, "\"wrapT\": 33648");
    write_text(data_.file("clamp.gltf"), clamp);
    ASSERT_TRUE(adapt_model_input(data_.file("clamp.gltf"), ModelAdaptOptions{}, out, msg)) << msg;
    EXPECT_EQ(tile_wrap(out + "/tile_000.osgb"), (std::array<int, 2>{0x812F, 0x8370}));
    std::string none = box;
    none.replace(none.find("\"sampler\": 0,"), 13, "");
    write_text(data_.file("none.gltf"), none);
    ASSERT_TRUE(adapt_model_input(data_.file("none.gltf"), ModelAdaptOptions{}, out, msg)) << msg;
    EXPECT_EQ(tile_wrap(out + "/tile_000.osgb"), (std::array<int, 2>{0x2901, 0x2901}));
}

// A .prj written over several lines went into the one-line summary and the
// debug line as it stood.
TEST_F(MeshFormats, a_projection_file_of_many_lines_is_told_on_one_line) {
    write_text(data_.file("m.obj"), obj_quad());
    write_text(data_.file("m.prj"),
               "PROJCRS[\"CGCS2000 / 3-degree Gauss-Kruger CM 117E\",\r\n    BASEGEOGCRS[\"China Geodetic Coordinate System 2000\"],\n"
               "\tCONVERSION[\"3-degree Gauss-Kruger CM 117E\"],\n    ID[\"EPSG\",4548]]\n");
    std::string out, msg;
    ASSERT_TRUE(adapt_model_input(data_.file("m.obj"), ModelAdaptOptions{}, out, msg)) << msg;
    EXPECT_EQ(msg.find('\n'), std::string::npos) << msg;
    EXPECT_EQ(msg.find('\r'), std::string::npos) << msg;
    EXPECT_NE(msg.find("，坐标系 PROJCRS[\"CGCS2000 / 3-degree Gauss-Kruger CM 117E\", BASEGEOGCRS["), std::string::npos) << msg;
    std::string info;
    read_file_text(out + "/lq_adapt_info.txt", info);
    EXPECT_EQ(std::count(info.begin(), info.end(), '\n'), 8);
}

// The plug-in's text reader writes through an unset pointer for a list it
// does not ask for: such a mesh is read through a copy without it.
TEST_F(MeshFormats, a_text_ply_with_corner_texture_lists_is_read_whole) {
    write_text(data_.file("t.ply"), textured_ascii_ply());
    std::string out, msg;
    ASSERT_TRUE(adapt_model_input(data_.file("t.ply"), ModelAdaptOptions{}, out, msg)) << msg;
    std::array<double, 6> got = project_box(out);
    const std::array<double, 6> want = {0, 0, 0, 10, 20, 5};
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(got[k], want[k], 1e-5) << k;
    std::string info;
    read_file_text(out + "/lq_adapt_info.txt", info);
    EXPECT_NE(info.find("三角面数: 2\n"), std::string::npos) << info;
    // The copy is gone.
    std::vector<std::string> files;
    list_folder_files(out, files);
    for (const auto& f : files) EXPECT_EQ(f.find("plugin_copy"), std::string::npos) << f;
    std::string check;
    EXPECT_TRUE(check_ply_mesh(lqtest::mi_bytes(textured_ascii_ply()), check, &info));
    EXPECT_EQ(info.find("texcoord"), std::string::npos);
    EXPECT_NE(info.find("3 0 1 2\n3 0 2 3\n"), std::string::npos) << info;
}

// The plug-in does not step over the data of an element it does not know:
// one before the vertices crashed it (text) or shifted every vertex (binary),
// and one between the vertices and the faces lost faces. The plug-in reads a
// copy without such elements.
TEST_F(MeshFormats, ply_elements_the_plug_in_cannot_step_over_are_left_out) {
    const std::string vertex = "element vertex 4\nproperty float x\nproperty float y\nproperty float z\n";
    const std::string face = "element face 2\nproperty list uchar int vertex_indices\n";
    const std::string camera = "element camera 1\nproperty float view\n";
    const std::string edge = "element edge 1\nproperty int vertex1\nproperty int vertex2\n";
    std::string verts;
    for (const auto& v : kQuad) verts += std::to_string(v[0]) + " " + std::to_string(v[1]) + " " + std::to_string(v[2]) + "\n";
    const std::string faces = "3 0 1 2\n3 0 2 3\n";
    auto binary = [&](const std::string& elements, bool camera_first) {
        std::vector<uint8_t> b = lqtest::mi_bytes("ply\nformat binary_little_endian 1.0\n" + elements + "end_header\n");
        auto put = [&b](const void* p, size_t n) { b.insert(b.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n); };
        const float view = 7;
        if (camera_first) put(&view, 4);
        for (const auto& v : kQuad)
            for (double c : v) {
                const float f = static_cast<float>(c);
                put(&f, 4);
            }
        if (!camera_first) {
            const int32_t e[2] = {0, 1};
            put(e, 8);
        }
        const int32_t t[2][3] = {{0, 1, 2}, {0, 2, 3}};
        for (const auto& x : t) {
            b.push_back(3);
            put(x, 12);
        }
        return b;
    };
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"camera_first.ply", lqtest::mi_bytes("ply\nformat ascii 1.0\n" + camera + vertex + face + "end_header\n7\n" + verts + faces)},
        {"edge_between.ply", lqtest::mi_bytes("ply\nformat ascii 1.0\n" + vertex + edge + face + "end_header\n" + verts + "0 1\n" + faces)},
        {"camera_first_bin.ply", binary(camera + vertex + face, true)},
        {"edge_between_bin.ply", binary(vertex + edge + face, false)},
    };
    for (const Case& c : cases) {
        lqtest::write_bytes(data_.file(c.name), c.bytes);
        std::string out, msg;
        ASSERT_TRUE(adapt_model_input(data_.file(c.name), ModelAdaptOptions{}, out, msg)) << c.name << ": " << msg;
        std::string info;
        read_file_text(out + "/lq_adapt_info.txt", info);
        EXPECT_NE(info.find("三角面数: 2\n"), std::string::npos) << c.name << ": " << info;
        std::array<double, 6> got = project_box(out);
        const std::array<double, 6> want = {0, 0, 0, 10, 20, 5};
        for (int k = 0; k < 6; ++k) EXPECT_NEAR(got[k], want[k], 1e-5) << c.name << " " << k;
    }
}

// A scene-graph file may keep its arrays in double precision (the way map
// coordinates are kept exact): such geometries were passed over as if they
// held no mesh. They are read with every millimetre, also under a node
// translation into map coordinates, and their double attributes count.
TEST_F(MeshFormats, double_precision_arrays_are_read_with_their_millimetres) {
    const double e0 = 38512345.678, n0 = 3412345.678, h0 = 45.678;
    auto quad = [&](const osg::Vec3d& base) {
        osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
        osg::ref_ptr<osg::Vec3dArray> v = new osg::Vec3dArray, nrm = new osg::Vec3dArray;
        osg::ref_ptr<osg::Vec2dArray> uv = new osg::Vec2dArray;
        osg::ref_ptr<osg::Vec4dArray> col = new osg::Vec4dArray;
        for (const auto& q : kQuad) {
            v->push_back(base + osg::Vec3d(q[0], q[1], q[2]));
            nrm->push_back({0, -0.242535625, 0.9701425});
            uv->push_back({q[0] / 10, q[1] / 20});
            col->push_back({0.25, 0.5, 0.75, 1});
        }
        g->setVertexArray(v.get());
        g->setNormalArray(nrm.get(), osg::Array::BIND_PER_VERTEX);
        g->setTexCoordArray(0, uv.get(), osg::Array::BIND_PER_VERTEX);
        g->setColorArray(col.get(), osg::Array::BIND_PER_VERTEX);
        osg::ref_ptr<osg::DrawElementsUInt> de = new osg::DrawElementsUInt(GL_TRIANGLES);
        for (unsigned i : {0u, 1u, 2u, 0u, 2u, 3u}) de->push_back(i);
        g->addPrimitiveSet(de.get());
        return g;
    };
    // Map coordinates in the arrays themselves, and local ones under a
    // translation that places them.
    // The binary format's writer takes geometries below a geode only.
    osg::ref_ptr<osg::Geode> absolute = new osg::Geode;
    absolute->addDrawable(quad({e0, n0, h0}).get());
    osg::ref_ptr<osg::Geode> local = new osg::Geode;
    local->addDrawable(quad({0, 0, 0}).get());
    osg::ref_ptr<osg::MatrixTransform> placed = new osg::MatrixTransform(osg::Matrixd::translate(e0, n0, h0));
    placed->addChild(local.get());
    for (const char* name : {"abs.osgt", "abs.ive", "abs.osg", "placed.osgt", "placed.ive", "placed.osg"}) {
        osg::Node* root = name[0] == 'a' ? static_cast<osg::Node*>(absolute.get()) : placed.get();
        // The text format's writer keeps 6 digits unless told otherwise.
        osg::ref_ptr<osgDB::Options> digits = new osgDB::Options("precision 15");
        ASSERT_TRUE(osgDB::writeNodeFile(*root, data_.file(name), digits.get())) << name;
        ModelScene s;
        std::string msg;
        ASSERT_TRUE(read_osg_plugin_model(data_.file(name), data_.path(), s, msg)) << name << ": " << msg;
        ASSERT_EQ(s.meshes.size(), 1u) << name;
        const ModelMesh& m = s.meshes[0];
        ASSERT_EQ(m.vertices.size(), 4u) << name;
        EXPECT_EQ(m.indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3})) << name;
        for (size_t j = 0; j < 4; ++j) {
            const double want[3] = {e0 + kQuad[j][0], n0 + kQuad[j][1], h0 + kQuad[j][2]};
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(m.anchor[k] + double(m.vertices[j].position[k]), want[k], 1e-3) << name << " " << j;
            EXPECT_NEAR(m.vertices[j].normal[2], 0.9701425, 1e-6) << name;
            EXPECT_FLOAT_EQ(m.vertices[j].uv[1], float(kQuad[j][1] / 20)) << name;
            EXPECT_FLOAT_EQ(m.vertices[j].colour[2], 0.75f) << name;
        }
        // Through the cache (an .osgt is a tile and passes as it is): the
        // project's origin holds the large part.
        if (file_extension_lower_2(name) == ".osgt") continue;
        std::string out;
        ASSERT_TRUE(adapt_model_input(data_.file(name), ModelAdaptOptions{}, out, msg)) << name << ": " << msg;
        double o[3] = {0, 0, 0};
        std::sscanf(xml_value(out + "/metadata.xml", "SRSOrigin").c_str(), "%lf,%lf,%lf", &o[0], &o[1], &o[2]);
        std::array<double, 6> got = project_box(out);
        const double want[6] = {e0, n0, h0, e0 + 10, n0 + 20, h0 + 5};
        for (int k = 0; k < 6; ++k) EXPECT_NEAR(got[k] + o[k % 3], want[k], 1e-3) << name << " " << k;
    }
}
