/*
 * Builds small glTF documents in memory, reads them with the model reader and checks the meshes,
 * world positions, colours, texture data and exact error texts that come back. Most tests fill a
 * builder with accessors, wrap them in hand-written JSON and pass the result to read_text or
 * read_glb, which write one temporary file and return everything the reader produced. Tests that
 * need neighbour files, a context with its own limit, or the log of a read call the reader
 * themselves. Accessor and view numbers follow the order of the add calls, so reordering those
 * calls changes what the JSON strings refer to. Expected positions are in the stored Z-up frame,
 * where a glTF point (x, y, z) becomes (x, -z, y).
 */
#include "model/input/gltf_reader.h"
#include "model/input/mi_files.h"

#include "tests/support/file_bytes.h"
#include "tests/support/mi_gltf_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

using namespace lq;
using lqtest::MiGltfBuilder;

namespace {

// Keeps the outcome, the meshes and the message of one read together, so a test can stream the
// message when the outcome is not the expected one.
struct Read {
    bool ok = false;
    std::vector<ModelMesh> meshes;
    std::string error;
};

// Only the model file is written to the folder, and the folder is local to the call. Documents
// passed here therefore carry their buffer inside themselves as a data URI; a relative URI would
// find nothing beside the file.
Read read_text(const std::string& json, const std::string& name = "m.gltf") {
    lqtest::TempFolder t;
    std::string p = t.file(name);
    lqtest::write_bytes(p, lqtest::mi_bytes(json));
    Read r;
    // The default matrix has to be the identity, because every expected position is given without
    // any further placement.
    Mat4 id;
    r.ok = read_gltf_file(p, id, r.meshes, r.error);
    return r;
}

// The .glb counterpart of read_text: the bytes go to disk unchanged, so damaged containers reach
// the reader exactly as a test built them.
Read read_glb(const std::vector<uint8_t>& glb) {
    lqtest::TempFolder t;
    std::string p = t.file("m.glb");
    lqtest::write_bytes(p, glb);
    Read r;
    Mat4 id;
    r.ok = read_gltf_file(p, id, r.meshes, r.error);
    return r;
}

// World position of vertex i after the anchor is added back.
std::array<double, 3> pos(const ModelMesh& m, size_t i) {
    return {m.anchor[0] + m.vertices[i].position[0], m.anchor[1] + m.vertices[i].position[1],
            m.anchor[2] + m.vertices[i].position[2]};
}

// The tolerance is absolute, 1e-6 in each axis, also for coordinates in the millions. That is
// finer than a float can resolve there, so the sum in pos has to be carried in double.
void expect_pos(const ModelMesh& m, size_t i, double x, double y, double z) {
    auto p = pos(m, i);
    EXPECT_NEAR(p[0], x, 1e-6);
    EXPECT_NEAR(p[1], y, 1e-6);
    EXPECT_NEAR(p[2], z, 1e-6);
}

// Returns one primitive object, not a whole mesh; callers put it in a "primitives" array. A
// negative idx_acc leaves "indices" out, and extra is raw JSON members without a leading comma.
// For example (0, 1, "\"mode\":5") gives {"attributes":{"POSITION":0},"indices":1,"mode":5}.
std::string one_prim_mesh(int pos_acc, int idx_acc = -1, const std::string& extra = "") {
    std::string p = "{\"attributes\":{\"POSITION\":" + std::to_string(pos_acc) + "}";
    if (idx_acc >= 0) p += ",\"indices\":" + std::to_string(idx_acc);
    if (!extra.empty()) p += "," + extra;
    return p + "}";
}

}  // namespace

// Both primitives share one accessor yet come back as two meshes, told apart by the suffix _p and
// the primitive's number. The matrix is the identity, so the changed coordinates come from the
// axis change alone.
TEST(GltfReader, two_primitives_of_a_named_node_and_the_axis_change) {
    MiGltfBuilder b;
    int pa = b.add_floats({0, 1, 0, 0, 0, 1, 1, 0, 0}, "VEC3");
    std::string rest = "\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"name\":\"roof\",\"mesh\":0,\"matrix\":[1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1]}],"
                       "\"meshes\":[{\"primitives\":[" + one_prim_mesh(pa) + "," + one_prim_mesh(pa) + "]}]";
    Read r = read_text(b.json_data_uri(rest));
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.meshes.size(), 2u);
    EXPECT_EQ(r.meshes[0].name, "roof_p0");
    EXPECT_EQ(r.meshes[1].name, "roof_p1");
    EXPECT_EQ(r.meshes[0].level, 0);
    expect_pos(r.meshes[0], 0, 0, 0, 1);   // (0,1,0) -> (0,0,1)
    expect_pos(r.meshes[0], 1, 0, -1, 0);  // (0,0,1) -> (0,-1,0)
    // A triangle list without indices stays without them: an empty list means that the vertices
    // are taken three by three in order.
    EXPECT_TRUE(r.meshes[0].indices.empty());
}

TEST(GltfReader, node_transforms) {
    // Each row places vertex (1, 0, 0). For the rotation [0,2] the quaternion (0, 2, 0, 1) has
    // length √5, so the cosine of its angle is 1 - 2·4/5 = -0.6 and the sine 2·2/5 = 0.8. The
    // point goes to (-0.6, 0, -0.8) in glTF and is stored as (-0.6, 0.8, 0). The matrix row moves
    // it to (6, 6, 7), stored as (6, -7, 6).
    struct Case {
        std::string node;
        double x, y, z;  // stored position of glTF vertex (1, 0, 0)
    } cases[] = {
        {"\"translation\":[10,0,0]", 11, 0, 0},
        {"\"scale\":[3]", 3, 0, 0},
        // 90 degrees about glTF Y: (1,0,0) -> (0,0,-1) -> stored (0,1,0)
        {"\"rotation\":[0,0.7071067811865476,0,0.7071067811865476]", 0, 1, 0},
        // two numbers are (x, y, 0, 1), normalised: about the (0,1,0)-ish axis
        {"\"rotation\":[0,2]", -0.6, 0.8, 0},
        {"\"matrix\":[1,0,0,0,0,1,0,0,0,0,1,0,5,6,7,1]", 6, -7, 6},
    };
    for (const auto& c : cases) {
        MiGltfBuilder b;
        // All three vertices are the same point, so looking at vertex 0 is enough; the mesh must
        // come back even though its triangle has no area.
        int pa = b.add_floats({1, 0, 0, 1, 0, 0, 1, 0, 0}, "VEC3");
        std::string rest = "\"nodes\":[{\"mesh\":0," + c.node + "}],\"meshes\":[{\"primitives\":[" + one_prim_mesh(pa) + "]}]";
        Read r = read_text(b.json_data_uri(rest));
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_EQ(r.meshes.size(), 1u);
        expect_pos(r.meshes[0], 0, c.x, c.y, c.z);
    }
}

TEST(GltfReader, scene_choice_and_roots) {
    MiGltfBuilder b;
    int pa = b.add_floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
    std::string meshes = "\"meshes\":[{\"primitives\":[" + one_prim_mesh(pa) + "]}]";
    // The mesh hangs on the child while the offset sits on the parent, so x = 5 can only appear
    // when the parent's transform is carried down.
    std::string nodes = "\"nodes\":[{\"name\":\"p\",\"translation\":[5,0,0],\"children\":[1]},{\"name\":\"c\",\"mesh\":0}]";
    // scene 5 of one scene falls back to scene 0
    Read r = read_text(b.json_data_uri("\"scene\":5,\"scenes\":[{\"nodes\":[0]}]," + nodes + "," + meshes));
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.meshes.size(), 1u);
    // The level counts steps below the root: p is at 0 and its child c at 1.
    EXPECT_EQ(r.meshes[0].level, 1);
    expect_pos(r.meshes[0], 0, 5, 0, 0);
    // Without scenes only the nodes nobody lists as a child are roots, so
    // the child is read once, in its parent's place.
    r = read_text(b.json_data_uri(nodes + "," + meshes));
    ASSERT_TRUE(r.ok) << r.error;
    // Had the child been taken as a root as well, there would be a second mesh, standing at x = 0
    // without the parent's offset.
    ASSERT_EQ(r.meshes.size(), 1u);
    expect_pos(r.meshes[0], 0, 5, 0, 0);
}

TEST(GltfReader, depth_limit_and_cycles) {
    MiGltfBuilder b;
    int pa = b.add_floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
    std::string meshes = "\"meshes\":[{\"primitives\":[" + one_prim_mesh(pa) + "]}]";
    // Makes n empty nodes, each the parent of the next, with the mesh on node n, so the mesh sits
    // at level n. chain(32) is the deepest that still reads; chain(33) leaves exactly one node
    // unread, the count that the message must give.
    auto chain = [&](int n) {
        std::string s = "\"scenes\":[{\"nodes\":[0]}],\"nodes\":[";
        for (int i = 0; i < n; ++i) s += "{\"children\":[" + std::to_string(i + 1) + "]},";
        return s + "{\"mesh\":0}]," + meshes;
    };
    Read r = read_text(b.json_data_uri(chain(32)));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.meshes[0].level, 32);
    r = read_text(b.json_data_uri(chain(33)));
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("glTF 中未解析到三角形网格"), std::string::npos);
    // The limit that cut the only mesh away is named.
    EXPECT_EQ(r.error.rfind("glTF 中未解析到三角形网格：节点层级超出 32 层上限，1 个节点（连同其子节点）未读取", 0), 0u)
        << r.error;
    // A node that lists itself is read once; listing itself twice gives it
    // two parent links and is refused.
    r = read_text(b.json_data_uri("\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"mesh\":0,\"children\":[0]}]," + meshes));
    // The self-reference is one parent link, so the single-parent rule does not refuse it; the
    // walk itself has to stop at a node that is already on its path.
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.meshes.size(), 1u);
    r = read_text(b.json_data_uri("\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"mesh\":0,\"children\":[0,0]}]," + meshes));
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("无效 glTF"), std::string::npos) << r.error;
    // Two nodes listing each other are read once each.
    r = read_text(b.json_data_uri("\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"mesh\":0,\"children\":[1]},{\"mesh\":0,\"children\":[0]}]," + meshes));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.meshes.size(), 2u);
    // A shared sub-tree listed twice on every level is refused for its
    // second parent links before any walk.
    std::string s = "\"scenes\":[{\"nodes\":[0]}],\"nodes\":[";
    // Each node lists its successor twice, so a walk would double at every level and meet 2^32
    // copies by level 32. The check on parent links has to come first for the read to end in
    // reasonable time.
    for (int i = 0; i < 40; ++i) s += "{\"children\":[" + std::to_string(i + 1) + "," + std::to_string(i + 1) + "]},";
    s += "{}]," + meshes;
    r = read_text(b.json_data_uri(s));
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("被多处列为子节点"), std::string::npos) << r.error;
    // A scene that lists one wide node as its root again and again walks
    // it each time, up to the bound on node visits.
    s = "\"scenes\":[{\"nodes\":[0";
    // With the 0 already written this makes 1003 root entries. Each one walks the wide node and
    // its 1000 children, 1001 visits, so the whole would be 1003 × 1001 = 1,004,003 visits. Every
    // child still has a single parent, and entries in a scene's list are not parent links, so only
    // the bound on visits can refuse this document.
    for (int i = 0; i < 1002; ++i) s += ",0";
    s += "]}],\"nodes\":[{\"children\":[1";
    for (int i = 2; i <= 1000; ++i) s += "," + std::to_string(i);
    s += "]}";
    for (int i = 1; i <= 1000; ++i) s += ",{}";
    s += "]," + meshes;
    r = read_text(b.json_data_uri(s));
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("节点重复引用展开过多"), std::string::npos) << r.error;
}

// Mode 1 is a line list. Both primitives are valid but draw no triangles, so the failure has to
// say what was passed over instead of calling the file damaged.
TEST(GltfReader, skipped_modes_are_counted_in_the_message) {
    MiGltfBuilder b;
    int pa = b.add_floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
    std::string rest = "\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"mesh\":0}],\"meshes\":[{\"primitives\":[" +
                       one_prim_mesh(pa, -1, "\"mode\":1") + "," + one_prim_mesh(pa, -1, "\"mode\":1") + "]}]";
    Read r = read_text(b.json_data_uri(rest));
    EXPECT_FALSE(r.ok);
    // Calling rfind with position 0 can match only at the very start, so this is a "begins with"
    // check; the counters after the prefix are matched separately below.
    EXPECT_EQ(r.error.rfind("glTF 中未解析到三角形网格（仅读取三角形、三角带和三角扇图元，Draco/KTX2 暂不支持） [诊断 节点池=", 0), 0u) << r.error;
    EXPECT_NE(r.error.find("walk=1 mesh=1 prim=2 skip=2]"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("roots=1 meshes=1"), std::string::npos) << r.error;
}

TEST(GltfReader, accessor_failures) {
    // The message is compared whole, so each row also fixes which check fires first. View 0 holds
    // three VEC3 floats, 36 bytes. bin_cut removes bytes from the end of the binary data before it
    // is encoded: cutting 1 leaves 35, too few for the last component. A count of 2147483647 asks
    // for about 25 GB at 12 bytes an element, which must not overflow into a small number that
    // passes.
    struct Case {
        std::string accessor, message;
        size_t bin_cut;
    } cases[] = {
        {"{\"bufferView\":0,\"componentType\":5124,\"count\":3,\"type\":\"VEC3\"}", "glTF 不支持的 componentType", 0},
        {"{\"componentType\":5126,\"count\":3,\"type\":\"VEC3\"}", "glTF accessor 缺 bufferView/type", 0},
        {"{\"bufferView\":0,\"componentType\":5126,\"count\":3,\"type\":\"VEC9\"}", "glTF accessor 缺 bufferView/type", 0},
        {"{\"bufferView\":1,\"componentType\":5126,\"count\":3,\"type\":\"VEC3\"}", "glTF buffer 越界", 0},
        {"{\"bufferView\":0,\"componentType\":5126,\"count\":3,\"type\":\"VEC3\"}", "glTF accessor 越界", 1},
        {"{\"bufferView\":0,\"componentType\":5126,\"count\":2147483647,\"type\":\"VEC3\"}", "glTF accessor 越界", 0},
        {"{\"bufferView\":0,\"componentType\":5126,\"count\":3,\"type\":\"VEC3\",\"byteOffset\":2147483647}", "glTF accessor 越界", 0},
        // Offsets past 2 GiB are read as they are, never wrapped back to the
        // start of the buffer, where the wrong bytes would pass as geometry.
        {"{\"bufferView\":0,\"componentType\":5126,\"count\":3,\"type\":\"VEC3\",\"byteOffset\":4294967296}", "glTF accessor 越界", 0},
        {"{\"bufferView\":0,\"componentType\":5126,\"count\":3,\"type\":\"VEC3\",\"byteOffset\":1e300}", "glTF accessor 越界", 0},
    };
    for (const auto& c : cases) {
        MiGltfBuilder b;
        b.add_floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
        // Accessor 0 is sound and only gives the document a view 0; the primitive names the row's
        // accessor instead.
        int bad = b.add_raw_accessor(c.accessor);
        b.bin().resize(b.bin().size() - c.bin_cut);
        std::string json = b.json_data_uri("\"nodes\":[{\"mesh\":0}],\"meshes\":[{\"primitives\":[" + one_prim_mesh(bad) + "]}]");
        // view 1 names buffer 1, which does not exist
        if (c.message == "glTF buffer 越界") {
            // The text searched for closes the list of buffer views, so inserting in front of it
            // adds an entry after view 0. The other rows must not get this entry.
            size_t end = json.find("],\"accessors\"");
            json.insert(end, ",{\"buffer\":1}");
        }
        Read r = read_text(json);
        EXPECT_FALSE(r.ok) << c.accessor;
        EXPECT_EQ(r.error, c.message) << c.accessor;
    }
    // A primitive without POSITION
    MiGltfBuilder b;
    b.add_floats({0, 0, 0}, "VEC3");
    Read r = read_text(b.json_data_uri("\"nodes\":[{\"mesh\":0}],\"meshes\":[{\"primitives\":[{\"attributes\":{}}]}]"));
    EXPECT_EQ(r.error, "glTF primitive 无 POSITION");
}

// Reads all the vertex attributes from one primitive, each through its own view, so that a stride
// set on the positions must not spread to the others.
TEST(GltfReader, strides_normals_colours_and_texture_coordinates) {
    MiGltfBuilder b;
    // VEC3 floats with a 16-byte stride: x y z pad
    std::vector<float> strided = {1, 2, 3, 99, 4, 5, 6, 99, 7, 8, 9, 99};
    std::vector<uint8_t> raw(strided.size() * 4);
    std::memcpy(raw.data(), strided.data(), raw.size());
    // This view has to be added before the others; the search for its length further down takes
    // the first match.
    int view = b.add_view(raw);
    int pa = b.add_raw_accessor("{\"bufferView\":" + std::to_string(view) + ",\"componentType\":5126,\"count\":3,\"type\":\"VEC3\"}");
    int na = b.add_floats({0, 1, 0, 0, 1, 0, 0, 1, 0}, "VEC3");
    int ta = b.add_floats({0.25f, 0.0f, 1, 1, 0, 0.75f}, "VEC2");
    int ca = b.add_floats({1, 0, 0, 0.5f, 0, 1, 0, 1, 0, 0, 1, 1}, "VEC4");
    std::string json = b.json_data_uri("\"nodes\":[{\"mesh\":0}],\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" +
                                       std::to_string(pa) + ",\"NORMAL\":" + std::to_string(na) + ",\"TEXCOORD_0\":" +
                                       std::to_string(ta) + ",\"COLOR_0\":" + std::to_string(ca) + "}}]}]");
    // The colours also fill 48 bytes (three VEC4 floats), so this text occurs twice. The first
    // match is the position view because it was added first.
    size_t vpos = json.find("\"byteLength\":48}");
    // The 16 passed to replace is the length of the text being replaced; it only happens to equal
    // the stride written into the JSON.
    json.replace(vpos, 16, "\"byteLength\":48,\"byteStride\":16}");
    Read r = read_text(json);
    ASSERT_TRUE(r.ok) << r.error;
    const ModelMesh& m = r.meshes[0];
    // Vertex 1 is glTF (4, 5, 6). Reading the floats as tightly packed would start at the pad
    // value and give (99, 4, 5), stored as (99, -5, 4).
    expect_pos(m, 1, 4, -6, 5);
    EXPECT_FLOAT_EQ(m.vertices[0].normal[1], 0);
    EXPECT_FLOAT_EQ(m.vertices[0].normal[2], 1);  // glTF +Y up is +Z
    // glTF v = 0 is the top of the image; OpenSceneGraph's t = 0 the bottom.
    EXPECT_FLOAT_EQ(m.vertices[0].uv[0], 0.25f);
    EXPECT_FLOAT_EQ(m.vertices[0].uv[1], 1.0f);
    // The third vertex has v = 0.75, stored as 1 - 0.75 = 0.25; a value other than 0 or 1 shows
    // that v is mirrored and not merely swapped.
    EXPECT_FLOAT_EQ(m.vertices[2].uv[1], 0.25f);
    EXPECT_FLOAT_EQ(m.vertices[1].colour[1], 1.0f);
}

// No material is given, so the stored colours are COLOR_0 alone.
TEST(GltfReader, base_colour_factor_and_normalised_colours) {
    MiGltfBuilder b;
    int pa = b.add_floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
    // Four bytes a vertex. Normalised bytes are divided by 255, so the 51 in the blue channel of
    // vertex 2 becomes 51 / 255 = 0.2.
    int view = b.add_view({255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 51, 0});
    int ca = b.add_raw_accessor("{\"bufferView\":" + std::to_string(view) +
                                ",\"componentType\":5121,\"normalized\":true,\"count\":3,\"type\":\"VEC4\"}");
    std::string prim = "{\"attributes\":{\"POSITION\":" + std::to_string(pa) + ",\"COLOR_0\":" + std::to_string(ca) + "}";
    Read r = read_text(b.json_data_uri("\"nodes\":[{\"mesh\":0}],\"meshes\":[{\"primitives\":[" + prim + "}]}]"));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_FLOAT_EQ(r.meshes[0].vertices[0].colour[0], 1.0f);
    EXPECT_FLOAT_EQ(r.meshes[0].vertices[2].colour[2], 0.2f);
}

// glTF's base colour is baseColorFactor x texture x COLOR_0: the factor
// replaced COLOR_0, so a red vertex-coloured triangle under the identity
// factor that exporters write by default turned white.
TEST(GltfReader, base_colour_factor_multiplies_the_vertex_colours) {
    MiGltfBuilder b;
    int pa = b.add_floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
    int red = b.add_floats({1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1}, "VEC4");
    // Three components a colour, where the red accessor has four: both widths that COLOR_0 may
    // have go through the same multiplication.
    int mixed = b.add_floats({1, 0, 0, 0, 1, 0, 0, 0, 0.2f}, "VEC3");
    // Factor and vertex colour are multiplied channel by channel: in the "halved" row vertex 2 has
    // blue 0.2 × 0.5 = 0.1. Without COLOR_0 the factor multiplies white and so appears unchanged
    // on every vertex. Only red, green and blue are compared; the alpha of 0.5 in one row is not
    // looked at.
    struct Case {
        const char* what;
        int colours;  // accessor of COLOR_0, -1 for none
        std::string factor;
        float want[3][3];
    } cases[] = {
        {"red under the identity factor", red, "[1,1,1,1]", {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}}},
        {"halved", mixed, "[0.5,0.5,0.5,1]", {{0.5f, 0, 0}, {0, 0.5f, 0}, {0, 0, 0.1f}}},
        {"per channel", red, "[0.25,1,1,0.5]", {{0.25f, 0, 0}, {0.25f, 0, 0}, {0.25f, 0, 0}}},
        {"factor alone", -1, "[0.5,0.25,1,1]", {{0.5f, 0.25f, 1}, {0.5f, 0.25f, 1}, {0.5f, 0.25f, 1}}},
        {"colours alone", mixed, "", {{1, 0, 0}, {0, 1, 0}, {0, 0, 0.2f}}},
    };
    for (const auto& c : cases) {
        std::string prim = "{\"attributes\":{\"POSITION\":" + std::to_string(pa) +
                           (c.colours >= 0 ? ",\"COLOR_0\":" + std::to_string(c.colours) : std::string()) +
                           "},\"material\":0}";
        // An empty factor yields a material with no members at all, which has to act like the
        // factor (1, 1, 1, 1).
        std::string material = c.factor.empty() ? "{}" : "{\"pbrMetallicRoughness\":{\"baseColorFactor\":" + c.factor + "}}";
        Read r = read_text(b.json_data_uri("\"nodes\":[{\"mesh\":0}],\"materials\":[" + material +
                                           "],\"meshes\":[{\"primitives\":[" + prim + "]}]"));
        ASSERT_TRUE(r.ok) << c.what << ": " << r.error;
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k)
                EXPECT_FLOAT_EQ(r.meshes[0].vertices[i].colour[k], c.want[i][k]) << c.what << " vertex " << i;
    }
}

TEST(GltfReader, indices_beyond_the_vertices_are_dropped) {
    MiGltfBuilder b;
    int pa = b.add_floats({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, "VEC3");
    // There are four vertices, so the triangle (1, 3, 9) is dropped as a whole because of its 9.
    // Dropping only the 9 would shift all later triangles by one index. The last 0 begins a
    // triangle that never gets its other two corners and is left out too.
    int ia = b.add_u16({0, 1, 2, 1, 3, 9, 2, 1, 3, 0});
    Read r = read_text(b.json_data_uri("\"nodes\":[{\"mesh\":0}],\"meshes\":[{\"primitives\":[" + one_prim_mesh(pa, ia) + "]}]"));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.meshes[0].indices, (std::vector<uint32_t>{0, 1, 2, 2, 1, 3}));
}

// Damages a good GLB in one place at a time. A GLB is a 12-byte header followed by chunks, each
// with 4 bytes of length and 4 bytes of type before its payload.
TEST(GltfReader, glb_containers) {
    MiGltfBuilder b;
    std::string rest = lqtest::mi_square_rest(b);
    Read r = read_glb(b.glb(rest));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.meshes[0].name, "sq_p0");
    EXPECT_EQ(r.meshes[0].indices.size(), 6u);

    // Three bytes cannot even hold the magic; such a file gets the same message as one with a
    // wrong magic, and must not be read past its end.
    EXPECT_EQ(read_glb({1, 2, 3}).error, "不是合法 GLB（magic 不符）");
    std::vector<uint8_t> bad = b.glb(rest);
    bad[0] = 'x';
    EXPECT_EQ(read_glb(bad).error, "不是合法 GLB（magic 不符）");
    std::vector<uint8_t> short_len = b.glb(rest);
    // Bytes 8 to 11 are the total length, low byte first. A total of 16 leaves 4 bytes after the
    // 12-byte header, less than the 8 that a chunk header needs, so no chunk is found although the
    // file goes on.
    short_len[8] = 16, short_len[9] = short_len[10] = short_len[11] = 0;
    EXPECT_EQ(read_glb(short_len).error, "GLB 缺 JSON chunk");
    EXPECT_EQ(read_glb(lqtest::mi_glb_container({{0x004E4942u, b.bin()}})).error, "GLB 缺 JSON chunk");
    // Two JSON chunks: the last one counts.
    std::vector<uint8_t> two = lqtest::mi_glb_container(
        {{0x4E4F534Au, lqtest::mi_bytes("{}")}, {0x4E4F534Au, lqtest::mi_bytes(b.json(rest, ""))}, {0x004E4942u, b.bin()}});
    // The first JSON chunk is an empty document and would give no mesh, so success shows that the
    // second one was used.
    r = read_glb(two);
    EXPECT_TRUE(r.ok) << r.error;
    // A chunk length that reaches past the file is cut, and the walk ends.
    std::vector<uint8_t> huge = b.glb(rest);
    // Counted back from the end: the payload, then the 8 bytes of its chunk header. This holds
    // only while the binary chunk is the last one and no padding follows its payload.
    size_t bin_hdr = huge.size() - b.bin().size() - 8;
    // The four length bytes become 0xFFFFFFFF. Added to an offset in 32 bits this would wrap to a
    // place in front of the chunk, and the walk could go round for ever; cut at the end of the
    // file, the chunk keeps its real payload.
    huge[bin_hdr] = huge[bin_hdr + 1] = huge[bin_hdr + 2] = huge[bin_hdr + 3] = 0xFF;
    r = read_glb(huge);
    EXPECT_TRUE(r.ok) << r.error;
}

TEST(GltfReader, glb_without_bin_chunk_uses_the_buffer_uri) {
    lqtest::TempFolder t;
    MiGltfBuilder b;
    std::string rest = lqtest::mi_square_rest(b);
    lqtest::write_bytes(t.file("a b.bin"), b.bin());
    // The URI has its blank escaped as %20 while the file on disk is called "a b.bin", so the
    // buffer is found only when the name is decoded first.
    std::vector<uint8_t> glb = lqtest::mi_glb_container({{0x4E4F534Au, lqtest::mi_bytes(b.json(rest, "a%20b.bin"))}});
    lqtest::write_bytes(t.file("m.glb"), glb);
    std::vector<ModelMesh> meshes;
    std::string err;
    ASSERT_TRUE(read_gltf_file(t.file("m.glb"), Mat4{}, meshes, err)) << err;
    // The raw name is tried when the decoded one does not exist.
    lqtest::write_bytes(t.file("m.gltf"), lqtest::mi_bytes(b.json(rest, "missing.bin")));
    meshes.clear();
    EXPECT_FALSE(read_gltf_file(t.file("m.gltf"), Mat4{}, meshes, err));
    // The message gives the full path that was tried, beside the model file, not the bare URI.
    EXPECT_EQ(err, "glTF 外部 buffer 读不到：" + t.file("missing.bin"));
    // The character @ is not in the base64 alphabet, so decoding fails before any accessor is
    // looked at.
    lqtest::write_bytes(t.file("m.gltf"), lqtest::mi_bytes(b.json(rest, "data:application/octet-stream;base64,@@")));
    EXPECT_FALSE(read_gltf_file(t.file("m.gltf"), Mat4{}, meshes, err));
    EXPECT_EQ(err, "glTF data URI 解码失败");
    EXPECT_FALSE(read_gltf_file(t.file("none.gltf"), Mat4{}, meshes, err));
    EXPECT_EQ(err, "读不到 glTF 文件：" + t.file("none.gltf"));
}

TEST(GltfReader, images_by_view_and_by_data_uri) {
    MiGltfBuilder b;
    std::string rest = lqtest::mi_square_rest(b);
    // The eight-byte PNG signature followed by three filler bytes. That is enough, since the
    // reader recognises an image by its first bytes and hands them on without decoding the
    // picture.
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3};
    int iv = b.add_view(png);
    // Begins and ends with a comma because it is joined between the meshes and an "images" list.
    // The primitive points to material 0, that to texture 0, and that to image 0.
    std::string mat = ",\"materials\":[{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0}}}],\"textures\":[{\"source\":0}],";
    std::string with_mat = rest;
    // Puts the material into the primitive by inserting it in front of its "indices" member, so
    // the square has to be an indexed primitive.
    with_mat.insert(with_mat.find("\"indices\""), "\"material\":0,");
    Read r = read_glb(b.glb(with_mat + mat + "\"images\":[{\"bufferView\":" + std::to_string(iv) + ",\"mimeType\":\"image/png\"}]"));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.meshes[0].texture_bytes, png);
    EXPECT_EQ(r.meshes[0].texture_type, ".png");
    // The bytes say what an image is: writers label JPEGs as PNGs and the
    // other way round, and a label taken at its word made the image unreadable.
    const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3};
    // The last two rows carry no image type in their header at all, so only the bytes can supply
    // the extension.
    struct Case {
        std::string header;
        const std::vector<uint8_t>* bytes;
        std::string type;
    } cases[] = {{"data:image/jpeg;base64", &jpeg, ".jpg"}, {"data:image/jpg;base64", &jpeg, ".jpg"},
                 {"data:image/png;base64", &jpeg, ".jpg"},  {"data:image/jpeg;base64", &png, ".png"},
                 {"data:;base64", &png, ".png"},            {"data:application/octet-stream;base64", &jpeg, ".jpg"}};
    for (const auto& c : cases) {
        r = read_glb(b.glb(with_mat + mat + "\"images\":[{\"uri\":\"" + c.header + "," + lqtest::mi_base64(*c.bytes) + "\"}]"));
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.meshes[0].texture_bytes, *c.bytes) << c.header;
        EXPECT_EQ(r.meshes[0].texture_type, c.type) << c.header;
    }
    // A JPEG in the binary chunk under a PNG label, and one in a file named .png.
    b = MiGltfBuilder{};
    // The call also fills the fresh builder's binary data, so it must run again before the image
    // view is added. The earlier with_mat string still fits, because the same calls give the same
    // accessor and view numbers.
    rest = lqtest::mi_square_rest(b);
    iv = b.add_view(jpeg);
    r = read_glb(b.glb(with_mat + mat + "\"images\":[{\"bufferView\":" + std::to_string(iv) + ",\"mimeType\":\"image/png\"}]"));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.meshes[0].texture_type, ".jpg");
    {
        // The image is named by a relative URI and so must lie beside the model file; read_glb
        // writes only the model, hence the separate folder.
        lqtest::TempFolder t;
        lqtest::write_bytes(t.file("t.png"), jpeg);
        lqtest::write_bytes(t.file("m.glb"), b.glb(with_mat + mat + "\"images\":[{\"uri\":\"t.png\"}]"));
        std::vector<ModelMesh> meshes;
        std::string err;
        ASSERT_TRUE(read_gltf_file(t.file("m.glb"), Mat4{}, meshes, err)) << err;
        EXPECT_EQ(meshes[0].texture_bytes, jpeg);
        EXPECT_EQ(meshes[0].texture_type, ".jpg");
    }
    // A broken image never fails the read.
    r = read_glb(b.glb(with_mat + mat + "\"images\":[{\"uri\":\"nothing.png\"}]"));
    // The geometry is still good, so the mesh comes back with empty texture_bytes and the outcome
    // stays true.
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.meshes[0].texture_bytes.empty());
}

TEST(GltfReader, base64_and_matrices) {
    std::vector<uint8_t> out;
    // "aGVs" decodes to "hel" and "bG8=" to "lo". A line break between the groups is skipped,
    // whereas the tab and the URL-style "-" below make the whole text invalid.
    EXPECT_TRUE(base64_decode(std::string("aGVs\nbG8="), out));
    EXPECT_EQ(std::string(out.begin(), out.end()), "hello");
    out.clear();
    EXPECT_FALSE(base64_decode(std::string("aGV-"), out));
    out.clear();
    EXPECT_FALSE(base64_decode(std::string("aG\tVs"), out));
    // glTF lists a matrix column by column, so the translation is in elements 12 to 14. Mat4 keeps
    // rows, which puts those three numbers at 3, 7 and 11.
    Mat4 m = matrix_from_column_major({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1});
    EXPECT_EQ(m.m[3], 4);
    EXPECT_EQ(m.m[7], 5);
    EXPECT_EQ(m.m[11], 6);
    Mat4 id = matrix_from_column_major({1, 2, 3});
    EXPECT_EQ(id.m[1], 0);
    double p[3];
    // Applying the translation (4, 5, 6) twice gives (8, 10, 12), so (1, 1, 1) moves to (9, 11,
    // 13).
    transform_point(matrix_multiply(m, m), 1, 1, 1, p);
    EXPECT_EQ(p[0], 9);
    EXPECT_EQ(p[2], 13);
}

// With a stride of 1 the elements overlap, and the plain range check alone would let them through.
TEST(GltfReader, stride_shorter_than_an_element_is_refused) {
    MiGltfBuilder b;
    b.add_floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
    std::string json = b.json_data_uri("\"nodes\":[{\"mesh\":0}],\"meshes\":[{\"primitives\":[" +
                                       std::string("{\"attributes\":{\"POSITION\":0}}") + "]}]");
    size_t at = json.find("\"byteLength\":36}");
    // Without this stop, replace would throw when the builder's text no longer contains the
    // length.
    ASSERT_NE(at, std::string::npos);
    json.replace(at, 16, "\"byteLength\":36,\"byteStride\":1}");
    // The count is chosen to fit the buffer exactly: element 24 starts at byte 24 × 1 and ends at
    // 24 + 12 = 36, the size of the view. Nothing lies out of range, so only a check of the stride
    // against the 12-byte element can refuse it.
    size_t cnt = json.find("\"count\":3");
    json.replace(cnt, 9, "\"count\":25");
    Read r = read_text(json);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "glTF accessor 越界");
}

// Many nodes instancing one mesh: every copy is real data, so the copies'
// vertices are budgeted, and the budget's failure names the limit. (A GLB of
// a few hundred bytes asked for millions of copies and exhausted memory.)
TEST(GltfReader, instances_of_shared_sub_trees_are_budgeted) {
    MiGltfBuilder b;
    // Four vertices, so 512 nodes placing this mesh ask for 512 × 4 = 2048 vertices in total.
    int pa = b.add_floats({0, 0, 0, 1, 0, 0, 1, 0, -1, 0, 0, -1}, "VEC3");
    std::string nodes, roots;
    for (int i = 0; i < 512; ++i) {
        nodes += std::string(i ? "," : "") + "{\"mesh\":0,\"translation\":[" + std::to_string(i) + ",0,0]}";
        roots += std::string(i ? "," : "") + std::to_string(i);
    }
    std::vector<uint8_t> glb = b.glb("\"scenes\":[{\"nodes\":[" + roots + "]}],\"nodes\":[" + nodes +
                                     "],\"meshes\":[{\"primitives\":[" + one_prim_mesh(pa) + "]}]");
    // The budget is inclusive: 2048 vertices pass a limit of 2048 and fail one of 2047. The first
    // row is a limit far above the need.
    struct Case {
        uint64_t budget;
        bool ok;
        size_t meshes;
    } cases[] = {{uint64_t(1) << 27, true, 512}, {2048, true, 512}, {2047, false, 0}};
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes = glb, json, bin;
        int failure = 0;
        ASSERT_TRUE(split_glb(bytes, 0, 20, json, bin, failure));
        // Each case gets a context of its own, so vertices counted in one read cannot use up the
        // budget of the next. The limit has to be set before parsing starts.
        GltfContext ctx;
        ctx.max_instanced_vertices = c.budget;
        std::vector<ModelMesh> meshes;
        std::string err;
        EXPECT_EQ(parse_gltf_document(ctx, json, &bin, Mat4{}, meshes, err), c.ok) << c.budget << " " << err;
        if (c.ok) {
            EXPECT_EQ(meshes.size(), c.meshes);
        } else {
            EXPECT_EQ(err, "glTF 展开后的顶点超过上限（2047 个），已拒绝");
        }
    }
}

// 120,000 nodes placing one 24-vertex box: ordinary mesh reuse, refused as
// "repeated sub-tree, suspected damage".
TEST(GltfReader, nodes_sharing_one_mesh_are_read_as_ordinary_instances) {
    MiGltfBuilder b;
    std::vector<float> p;
    std::vector<uint32_t> idx;
    // Builds a box of side 1 around the origin. Faces 0 and 1 lie across x, 2 and 3 across y, 4
    // and 5 across z, the even one of each pair at -0.5. Every face has its own four vertices,
    // which makes 24 instead of 8.
    for (int face = 0; face < 6; ++face) {
        const int axis = face / 2;
        const float side = face % 2 ? 0.5f : -0.5f;
        const uint32_t first = static_cast<uint32_t>(p.size() / 3);
        for (int k = 0; k < 4; ++k) {
            float v[3];
            v[axis] = side;
            // In the two axes of the face, k = 0 to 3 visits (-,-), (+,-), (+,+), (-,+). That goes
            // round the square, so the triangles (0, 1, 2) and (0, 2, 3) cover it without
            // crossing.
            v[(axis + 1) % 3] = (k == 1 || k == 2) ? 0.5f : -0.5f;
            v[(axis + 2) % 3] = k >= 2 ? 0.5f : -0.5f;
            p.insert(p.end(), v, v + 3);
        }
        idx.insert(idx.end(), {first, first + 1, first + 2, first, first + 2, first + 3});
    }
    ASSERT_EQ(p.size(), 72u);
    int pa = b.add_floats(p, "VEC3");
    int ia = b.add_u32(idx);
    // The boxes add up to 24 × 120,000 = 2,880,000 vertices, which has to stay within the default
    // vertex budget, as the visits to 120,001 nodes must within the bound on visits.
    const int n = 120000;
    // Node 0 is an empty parent of all the boxes, so each box node has one parent and the mesh,
    // not the node, is what is shared.
    std::string nodes = "{\"children\":[";
    for (int i = 1; i <= n; ++i) nodes += (i > 1 ? "," : "") + std::to_string(i);
    nodes += "]}";
    // Lays the boxes out in rows of 400, two units apart. The last one, i = 119,999, has column
    // 399 and row 299, hence x = 798 and z = -598.
    for (int i = 0; i < n; ++i)
        nodes += ",{\"mesh\":0,\"translation\":[" + std::to_string(2 * (i % 400)) + ",0," + std::to_string(-2 * (i / 400)) + "]}";
    Read r = read_glb(b.glb("\"scenes\":[{\"nodes\":[0]}],\"nodes\":[" + nodes + "],\"meshes\":[{\"primitives\":[" +
                            one_prim_mesh(pa, ia) + "]}]"));
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.meshes.size(), static_cast<size_t>(n));
    size_t vertices = 0;
    for (const ModelMesh& m : r.meshes) vertices += m.vertices.size();
    EXPECT_EQ(vertices, static_cast<size_t>(24) * n);
    // The last box stands at glTF (798, 0, -598): stored Z-up at (798, 598, 0).
    const ModelMesh& last = r.meshes.back();
    EXPECT_EQ(last.level, 1);
    EXPECT_EQ(last.indices.size(), 36u);
    // Vertex 0 of the box is glTF (-0.5, -0.5, -0.5). The axis change turns its z of -0.5 into a
    // stored y of +0.5, so only the middle coordinate is raised.
    expect_pos(last, 0, 798 - 0.5, 598 + 0.5, -0.5);
}

// glTF nodes form trees: a node that two parents list is no model any
// reader places one way, and was instanced once per parent.
TEST(GltfReader, a_node_with_two_parents_is_refused) {
    MiGltfBuilder b;
    int pa = b.add_floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
    const std::string meshes = "\"meshes\":[{\"primitives\":[" + one_prim_mesh(pa) + "]}]";
    const std::string refusal = "glTF 节点 2 被多处列为子节点（无效 glTF：每个节点至多一个父节点），已拒绝";
    // Node 2 gets its second parent link from another node, with and without a scene list, or from
    // the same node listing it twice. All rows must give the same refusal, so the check cannot
    // depend on which roots are chosen.
    struct Case {
        std::string scene_and_nodes;
    } cases[] = {
        {"\"scenes\":[{\"nodes\":[0,1]}],\"nodes\":[{\"children\":[2]},{\"children\":[2]},{\"mesh\":0}]"},
        {"\"nodes\":[{\"children\":[2]},{\"children\":[2]},{\"mesh\":0}]"},
        {"\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"children\":[1]},{\"children\":[2,2]},{\"mesh\":0}]"},
    };
    for (const auto& c : cases) {
        Read r = read_text(b.json_data_uri(c.scene_and_nodes + "," + meshes));
        EXPECT_FALSE(r.ok) << c.scene_and_nodes;
        EXPECT_EQ(r.error, refusal) << c.scene_and_nodes;
    }
}

// Two public samples: positions partly given by a sparse accessor, and a
// triangle list, strip and fan of one hexagon beside points and lines.
TEST(GltfReader, public_samples_with_sparse_positions_strips_and_fans_are_read_whole) {
    std::vector<ModelMesh> meshes;
    std::string err;
    ASSERT_TRUE(read_gltf_file(lqtest::test_data() + "/gltf/SimpleSparseAccessor.gltf", Mat4{}, meshes, err)) << err;
    ASSERT_EQ(meshes.size(), 1u);
    ASSERT_EQ(meshes[0].vertices.size(), 14u);
    EXPECT_EQ(meshes[0].indices.size(), 36u);
    // Vertices 8, 10 and 12 are raised by the sparse values; the rest stays.
    expect_pos(meshes[0], 7, 0, 0, 1);
    // The sparse values raise y in glTF, which is the third coordinate here.
    expect_pos(meshes[0], 8, 1, 0, 2);
    expect_pos(meshes[0], 9, 2, 0, 1);
    expect_pos(meshes[0], 10, 3, 0, 3);
    expect_pos(meshes[0], 12, 5, 0, 4);

    meshes.clear();
    ASSERT_TRUE(read_gltf_file(lqtest::test_data() + "/gltf/MeshPrimitiveModes.gltf", Mat4{}, meshes, err)) << err;
    ASSERT_EQ(meshes.size(), 3u);  // points and lines draw no surface
    // Vertex 0 is the centre and 1 to 6 the rim; the last triangle (0, 6, 1) closes the ring. The
    // fan must expand to the same triangles as this plain list.
    EXPECT_EQ(meshes[0].indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 5, 0, 5, 6, 0, 6, 1}));
    // Every second triangle of a strip is turned back, so all face one way.
    EXPECT_EQ(meshes[1].indices, (std::vector<uint32_t>{2, 3, 1, 1, 3, 4, 1, 4, 6, 6, 4, 5}));
    EXPECT_EQ(meshes[2].indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 5, 0, 5, 6, 0, 6, 1}));
    expect_pos(meshes[1], 0, 0, 0, -3);  // node translation (0, -3, 0) turned to Z-up
}

// Every read uses the same document with all the accessors in it, so an accessor that is out of
// range may do harm only when the primitive read actually names it.
TEST(GltfReader, sparse_accessors_strips_and_fans_in_every_layout) {
    MiGltfBuilder b;
    int pa = b.add_floats({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, "VEC3");
    // Sparse values over zeros (no view), indices as bytes; a strip and a
    // fan without indices; degenerate strip triangles that stitch rows drop.
    int sv = b.add_view({0, 0, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0,  // (1,0,0)
                         0, 0, 0, 0, 0, 0, 0x80, 0x3F, 0, 0, 0, 0}); // (0,1,0)
    // The two sparse values replace elements 1 and 2 of three; element 0 keeps the base value of
    // zero.
    int si = b.add_view({1, 2});
    // Index 7 is beyond the accessor's three elements and must be refused before it is written to.
    int bad_i = b.add_view({1, 7});
    // An accessor with no view is accepted here because "sparse" supplies data over a base of
    // zeros; without "sparse", the same lack of a view is an error in accessor_failures.
    int zeros = b.add_raw_accessor("{\"componentType\":5126,\"count\":3,\"type\":\"VEC3\",\"sparse\":{\"count\":2,"
                                   "\"indices\":{\"bufferView\":" + std::to_string(si) + ",\"componentType\":5121},"
                                   "\"values\":{\"bufferView\":" + std::to_string(sv) + "}}}");
    int beyond = b.add_raw_accessor("{\"componentType\":5126,\"count\":3,\"type\":\"VEC3\",\"sparse\":{\"count\":2,"
                                    "\"indices\":{\"bufferView\":" + std::to_string(bad_i) + ",\"componentType\":5121},"
                                    "\"values\":{\"bufferView\":" + std::to_string(sv) + "}}}");
    // As a strip this gives (0, 1, 2), (1, 2, 3), (2, 3, 3) and (3, 3, 3). The last two repeat a
    // vertex and have no area, so what remains equals the plain strip over four vertices.
    int stitched = b.add_u16({0, 1, 2, 3, 3, 3});
    auto read = [&](const std::string& prim) {
        return read_text(b.json_data_uri("\"nodes\":[{\"mesh\":0}],\"meshes\":[{\"primitives\":[" + prim + "]}]"));
    };
    Read r = read(one_prim_mesh(zeros));
    ASSERT_TRUE(r.ok) << r.error;
    expect_pos(r.meshes[0], 0, 0, 0, 0);
    expect_pos(r.meshes[0], 1, 1, 0, 0);
    expect_pos(r.meshes[0], 2, 0, 0, 1);
    r = read(one_prim_mesh(beyond));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "glTF 稀疏 accessor（sparse）越界");
    r = read(one_prim_mesh(pa, -1, "\"mode\":5"));
    ASSERT_TRUE(r.ok) << r.error;
    // The strip's second triangle (1, 2, 3) is stored as (2, 1, 3): swapping its first two corners
    // keeps it facing the same way as the first.
    EXPECT_EQ(r.meshes[0].indices, (std::vector<uint32_t>{0, 1, 2, 2, 1, 3}));
    r = read(one_prim_mesh(pa, stitched, "\"mode\":5"));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.meshes[0].indices, (std::vector<uint32_t>{0, 1, 2, 2, 1, 3}));
    r = read(one_prim_mesh(pa, -1, "\"mode\":6"));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.meshes[0].indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
}

// Tile contents of converters place themselves with the CESIUM_RTC
// extension: its centre is in the Z-up frame, after the axis change.
TEST(GltfReader, cesium_rtc_centre_places_the_content) {
    MiGltfBuilder b;
    // Vertex 0 becomes (0, 0, 1) and vertex 2 becomes (0, 1, 1) in the Z-up frame, and only then
    // is the centre added. Adding it before the axis change would swap its y and z.
    int pa = b.add_floats({0, 1, 0, 1, 1, 0, 0, 1, -1}, "VEC3");
    std::string rest = "\"nodes\":[{\"mesh\":0}],\"meshes\":[{\"primitives\":[" + one_prim_mesh(pa) + "]}],"
                       "\"extensionsUsed\":[\"CESIUM_RTC\"],\"extensionsRequired\":[\"CESIUM_RTC\"],"
                       "\"extensions\":{\"CESIUM_RTC\":{\"center\":[-2148000.5,4426000.25,4044000]}}";
    Read r = read_glb(b.glb(rest));
    ASSERT_TRUE(r.ok) << r.error;
    // Floats above 4,194,304 are 0.5 apart, so 4426000.25 has no float value. The position matches
    // only if the centre is kept apart in double and not added into the vertices.
    expect_pos(r.meshes[0], 0, -2148000.5, 4426000.25, 4044001);
    expect_pos(r.meshes[0], 2, -2148000.5, 4426001.25, 4044001);
    std::string bad = rest;
    // 1e300 is a finite double, so a test for infinity alone would let it pass; the range has to
    // be checked as well.
    bad.replace(bad.find("4044000"), 7, "1e300");
    r = read_glb(b.glb(bad));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "glTF 的 CESIUM_RTC 中心无效（非有限或超出范围）");
}

// gltfpack's output of the public BoxTextured: positions as 14-bit integers
// that the node's scale and translation restore, normals as bytes, texture
// coordinates as 16-bit fractions that KHR_texture_transform scales back.
TEST(GltfReader, a_box_packed_by_gltfpack_keeps_its_positions_and_texture_coordinates) {
    std::vector<ModelMesh> plain, packed;
    std::string err;
    ASSERT_TRUE(read_gltf_file(lqtest::test_data() + "/gltf/BoxTextured.gltf", Mat4{}, plain, err)) << err;
    ASSERT_TRUE(read_gltf_file(lqtest::test_data() + "/gltf/BoxTextured_gltfpack.glb", Mat4{}, packed, err)) << err;
    ASSERT_EQ(plain.size(), 1u);
    ASSERT_EQ(packed.size(), 1u);
    ASSERT_EQ(packed[0].vertices.size(), plain[0].vertices.size());
    EXPECT_FALSE(packed[0].texture_bytes.empty());
    // 0x2901 is OpenGL's GL_REPEAT.
    EXPECT_EQ(packed[0].texture_wrap[0], 0x2901);
    // The packer may reorder vertices: each packed one has its original.
    for (size_t i = 0; i < packed[0].vertices.size(); ++i) {
        auto p = pos(packed[0], i);
        const MeshVertex& v = packed[0].vertices[i];
        bool found = false;
        for (size_t j = 0; j < plain[0].vertices.size() && !found; ++j) {
            auto q = pos(plain[0], j);
            const MeshVertex& w = plain[0].vertices[j];
            // Position, texture coordinate and normal must agree on the same original vertex. A
            // corner of the box is shared by three faces, so its position alone would match
            // several vertices. The tolerances leave room for rounding in the packed integers:
            // signed normal bytes, for example, move in steps of 1/127, about 0.008.
            found = std::fabs(p[0] - q[0]) < 1e-3 && std::fabs(p[1] - q[1]) < 1e-3 && std::fabs(p[2] - q[2]) < 1e-3 &&
                    std::fabs(v.uv[0] - w.uv[0]) < 3e-3 && std::fabs(v.uv[1] - w.uv[1]) < 3e-3 &&
                    std::fabs(v.normal[0] - w.normal[0]) < 1e-2 && std::fabs(v.normal[2] - w.normal[2]) < 1e-2;
        }
        EXPECT_TRUE(found) << "packed vertex " << i << " uv " << v.uv[0] << "," << v.uv[1];
    }
}

TEST(GltfReader, texture_transform_and_coordinate_set_of_the_colour_texture) {
    MiGltfBuilder b;
    int pa = b.add_floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
    // Set 0 is all zeros so that it cannot be mistaken for set 1: with it, the first read would
    // give vertex 0 the coordinates (0.5, 1).
    int t0 = b.add_floats({0, 0, 0, 0, 0, 0}, "VEC2");
    int t1 = b.add_floats({1, 0, 0, 1, 0, 0}, "VEC2");
    std::string prim = "{\"attributes\":{\"POSITION\":" + std::to_string(pa) + ",\"TEXCOORD_0\":" + std::to_string(t0) +
                       ",\"TEXCOORD_1\":" + std::to_string(t1) + "},\"material\":0}";
    auto read = [&](const std::string& info) {
        return read_text(b.json_data_uri("\"nodes\":[{\"mesh\":0}],\"meshes\":[{\"primitives\":[" + prim + "]}],"
                                         "\"materials\":[{\"pbrMetallicRoughness\":{\"baseColorTexture\":" + info + "}}],"
                                         "\"textures\":[{}]"));
    };
    // Scale (2, 1), a quarter turn, then the offset; v is flipped last.
    Read r = read("{\"index\":0,\"extensions\":{\"KHR_texture_transform\":{\"offset\":[0.5,0],"
                  "\"rotation\":1.5707963267948966,\"scale\":[2,1],\"texCoord\":1}}}");
    ASSERT_TRUE(r.ok) << r.error;
    // Vertex 0 has (1, 0) in set 1: scaled to (2, 0), turned to (0, -2), moved to (0.5, -2), and
    // flipped to v = 1 - (-2) = 3. Any other order of these steps gives other numbers. The
    // texCoord inside the extension selects the set.
    EXPECT_NEAR(r.meshes[0].vertices[0].uv[0], 0.5, 1e-6);
    EXPECT_NEAR(r.meshes[0].vertices[0].uv[1], 3.0, 1e-6);
    EXPECT_NEAR(r.meshes[0].vertices[1].uv[0], 1.5, 1e-6);  // (0, 1): scaled (0, 1), turned (1, 0)
    EXPECT_NEAR(r.meshes[0].vertices[1].uv[1], 1.0, 1e-6);
    // A transform of numbers no texture space holds leaves the texture out.
    {
        lqtest::TempFolder tf;
        lqtest::write_bytes(tf.file("m.gltf"),
                            lqtest::mi_bytes(b.json_data_uri(
                                "\"nodes\":[{\"mesh\":0}],\"meshes\":[{\"primitives\":[" + prim + "]}],"
                                "\"materials\":[{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0,"
                                "\"extensions\":{\"KHR_texture_transform\":{\"scale\":[1e300,1]}}}}}],\"textures\":[{}]")));
        // The reason for leaving a texture out is recorded in the context and not in the error
        // text, since the read succeeds; read_text keeps no context, so the reader is called
        // directly.
        GltfContext ctx;
        std::vector<ModelMesh> meshes;
        std::string err;
        ASSERT_TRUE(read_gltf_file_with(ctx, tf.file("m.gltf"), Mat4{}, meshes, err)) << err;
        EXPECT_EQ(gltf_log(ctx).drop_reasons, std::vector<std::string>{"纹理坐标变换（KHR_texture_transform）数值无效"});
    }
    // A material of the specular-glossiness extension: its diffuse texture.
    r = read_text(b.json_data_uri("\"nodes\":[{\"mesh\":0}],\"meshes\":[{\"primitives\":[" + prim + "]}],"
                                  "\"materials\":[{\"extensions\":{\"KHR_materials_pbrSpecularGlossiness\":{"
                                  "\"diffuseTexture\":{\"index\":0,\"texCoord\":1},\"diffuseFactor\":[0.5,0.25,1,1]}}}],"
                                  "\"textures\":[{}]"));
    ASSERT_TRUE(r.ok) << r.error;
    // Only set 1 has u = 1 at vertex 0, so this shows that the diffuse texture's own texCoord was
    // followed; the green value below comes from diffuseFactor.
    EXPECT_NEAR(r.meshes[0].vertices[0].uv[0], 1.0, 1e-6);
    EXPECT_FLOAT_EQ(r.meshes[0].vertices[0].colour[1], 0.25f);
    r = read("{\"index\":0,\"texCoord\":1}");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_NEAR(r.meshes[0].vertices[0].uv[0], 1.0, 1e-6);
    EXPECT_NEAR(r.meshes[0].vertices[0].uv[1], 1.0, 1e-6);
}

// An index accessor whose view the file does not have was skipped without a
// word, and the file then blamed on Draco/KTX2; a NORMAL accessor out of
// range was silently replaced by the default normal.
TEST(GltfReader, index_and_attribute_accessor_faults_are_named) {
    // Faults in the indices refuse the file, because without them the triangles are unknown.
    // Faults in the normals only leave a note, and the vertices concerned get the default normal.
    // Positions take accessor 0, so the extra accessor of a row is number 1, as the messages say.
    struct Case {
        const char* what;
        std::string indices, normals;  // extra accessors, or "" for none
        bool ok;
        std::string message;  // error, or a note the read leaves
    } cases[] = {
        {"index view out of range", "{\"bufferView\":7,\"componentType\":5125,\"count\":3,\"type\":\"SCALAR\"}", "", false,
         "glTF 索引 accessor 1 的 bufferView 7 越界（文件只有 2 个 bufferView），已拒绝"},
        {"index of no accessor", "9", "", false, "glTF 图元的 indices 指向不存在的 accessor 9，已拒绝"},
        {"index type", "{\"bufferView\":0,\"componentType\":5124,\"count\":3,\"type\":\"SCALAR\"}", "", false,
         "glTF 索引 accessor 1 读取失败：glTF 不支持的 componentType，已拒绝"},
        {"normal view out of range", "", "{\"bufferView\":7,\"componentType\":5126,\"count\":3,\"type\":\"VEC3\"}", true,
         "1 个图元的法线（NORMAL）数据越界或无效，3 个顶点的法线按默认 (0,0,1) 处理；"},
        {"normals cut short", "", "{\"bufferView\":1,\"componentType\":5126,\"count\":3,\"type\":\"VEC3\"}", true,
         "1 个图元的法线（NORMAL）数据越界或无效，1 个顶点的法线按默认 (0,0,1) 处理；"},
    };
    for (const auto& c : cases) {
        MiGltfBuilder b;
        int pa = b.add_floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
        // Three normals need 36 bytes and this view has 24, so two can be read and the third
        // cannot: the note counts one vertex. It is also the second view, which the message about
        // view 7 counts.
        b.add_view(std::vector<uint8_t>(24, 0));  // view 1: two normals' worth of zeros
        std::string prim = "{\"attributes\":{\"POSITION\":" + std::to_string(pa);
        if (!c.normals.empty()) prim += ",\"NORMAL\":" + std::to_string(b.add_raw_accessor(c.normals));
        prim += "}";
        // A text of one character is an accessor number written straight into the primitive;
        // anything longer is the JSON of an accessor to be added first.
        if (c.indices.size() == 1) prim += ",\"indices\":" + c.indices;
        else if (!c.indices.empty()) prim += ",\"indices\":" + std::to_string(b.add_raw_accessor(c.indices));
        lqtest::TempFolder t;
        lqtest::write_bytes(t.file("m.gltf"), lqtest::mi_bytes(b.json_data_uri(
                                                  "\"nodes\":[{\"mesh\":0}],\"meshes\":[{\"primitives\":[" + prim + "}]}]")));
        GltfContext ctx;
        std::vector<ModelMesh> meshes;
        std::string err;
        EXPECT_EQ(read_gltf_file_with(ctx, t.file("m.gltf"), Mat4{}, meshes, err), c.ok) << c.what << ": " << err;
        if (c.ok) {
            ASSERT_EQ(meshes.size(), 1u) << c.what;
            EXPECT_EQ(read_log_notes(gltf_log(ctx)), c.message) << c.what;
            // Vertex 2 lacks its normal in both rows that succeed. The view holds zeros, so a 1
            // here can only be the default.
            EXPECT_FLOAT_EQ(meshes[0].vertices[2].normal[2], 1.0f) << c.what;
        } else {
            EXPECT_EQ(err, c.message) << c.what;
        }
    }
}
