// Damaged and hostile models: each is refused where the damage enters, with
// a message, and leaves no project behind.
#include "model/input/gltf_reader.h"
#include "model/input/mi_files.h"
#include "model/input/model_input.h"
#include "tools/runner/run_tool.h"

#include "tests/model_input/mi_fixtures.h"
#include "tests/support/file_bytes.h"
#include "tests/support/test_paths.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

using namespace lq;
using namespace mitest;

namespace {

// Builds small glTF, GLB, b3dm and tile set inputs in temporary folders and checks how adaptation
// answers them. Each builder starts from geometry that reads well and a test spoils one thing in
// it, so the message can be tied to that one thing. Most refusals go through expect_refused, which
// compares the message and then looks at the cache. Accepted neighbours of the refused inputs mark
// where a rule ends, and one test repeats three of the poisoned inputs through run_tool.
class Hostile : public CacheTest {
protected:
    // The input is refused with `message` (a prefix when `prefix`), and the
    // cache holds no project afterwards.
    void expect_refused(const std::string& input, const std::string& message, bool prefix = false) {
        std::string out, msg;
        EXPECT_FALSE(adapt_model_input(input, ModelAdaptOptions{}, out, msg)) << input;
        // Searching backwards from position 0 can match at the very start or nowhere, so this is a
        // starts-with test. The prefix form serves messages that go on with details the caller
        // does not spell out.
        if (prefix) EXPECT_EQ(msg.rfind(message, 0), 0u) << msg;
        else EXPECT_EQ(msg, message);
        EXPECT_TRUE(out.empty());
        // This looks at the entire cache root, not just at what this input made. A project kept
        // from an earlier success in the same test would fail it, so call expect_refused before
        // the inputs that are meant to be accepted.
        EXPECT_TRUE(cache_projects(adapt_temp_root()).empty()) << message;
    }
};

// The square of mi_square_rest with `node` as the node's members.
std::string square_gltf(const std::string& node, const std::string& extra = "") {
    // Four corners of a unit square in the plane y = 0, cut into triangles 0-1-2 and 0-2-3 that
    // both face +y.
    lqtest::MiGltfBuilder b;
    int pa = b.add_floats({0, 0, 0, 1, 0, 0, 1, 0, -1, 0, 0, -1}, "VEC3");
    int ia = b.add_u32({0, 1, 2, 0, 2, 3});
    // `node` is given without a leading comma, which is added here when there is something to
    // separate; an empty one leaves {"mesh":0}. `extra` follows the closed meshes array and must
    // bring its own leading comma.
    return b.json_data_uri("\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"mesh\":0" + std::string(node.empty() ? "" : ",") +
                           node + "}],\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pa) +
                           "},\"indices\":" + std::to_string(ia) + "}]}]" + extra);
}

std::vector<uint8_t> square_glb() {
    lqtest::MiGltfBuilder b;
    // One builder has to serve both calls: mi_square_rest puts the geometry into b and returns
    // JSON that refers to it by index.
    return b.glb(lqtest::mi_square_rest(b));
}

// A 1.3 KB glTF whose nodes list the same child twice on each of 31 levels:
// 2^31 instances of one triangle.
std::string fan_out_gltf() {
    lqtest::MiGltfBuilder b;
    int pa = b.add_floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
    std::string nodes;
    // Node i lists node i+1 twice, so the number of paths doubles per level: 2 at node 1, 4 at
    // node 2, 2147483648 at node 31, which carries the mesh. The comma left after the last pass is
    // what separates that mesh node.
    for (int i = 0; i < 31; ++i)
        nodes += "{\"children\":[" + std::to_string(i + 1) + "," + std::to_string(i + 1) + "]},";
    return b.json_data_uri("\"scenes\":[{\"nodes\":[0]}],\"nodes\":[" + nodes + "{\"mesh\":0}],\"meshes\":[{\"primitives\":[{"
                           "\"attributes\":{\"POSITION\":" + std::to_string(pa) + "}}]}]");
}

}  // namespace

TEST_F(Hostile, shared_sub_trees_are_refused_without_filling_the_cache) {
    const std::string g = fan_out_gltf();
    // Holds the premise of the test: the input is tiny, so its size gives no hint of how far it
    // would expand.
    ASSERT_LT(g.size(), 1500u);
    write_text(data_.file("fan.gltf"), g);
    // Node 1 is named because the root, node 0, already lists it twice.
    expect_refused(data_.file("fan.gltf"), "glTF 节点 1 被多处列为子节点（无效 glTF：每个节点至多一个父节点），已拒绝");
    // An empty project list would not show loose files left behind, so the bytes on disk are
    // bounded too, at 100 MiB (104857600).
    EXPECT_LT(folder_bytes(tmp_.path()), uint64_t(100) << 20);
}

TEST_F(Hostile, files_outside_the_model_folder_are_refused) {
    std::filesystem::create_directories(data_.file("m"));
    lqtest::MiGltfBuilder b;
    std::string rest = lqtest::mi_square_rest(b);
    // Must come after mi_square_rest, which fills the builder. The JSON text in `rest` describes
    // exactly these bytes.
    lqtest::write_bytes(data_.file("m/plane.bin"), b.bin());
    write_text(data_.file("m/inside.gltf"), b.json(rest, "plane.bin"));
    write_text(data_.file("m/embedded.gltf"), b.json_data_uri(rest));
    // From m, the first ".." reaches the data folder and the second its parent, so the path climbs
    // out of both. The JSON is otherwise that of inside.gltf, which is accepted, so the URI alone
    // decides.
    write_text(data_.file("m/climb.gltf"), b.json(rest, "../../etc/hostname"));
    write_text(data_.file("m/absolute.gltf"), b.json(rest, "/etc/hostname"));
    std::string out, msg;
    EXPECT_TRUE(adapt_model_input(data_.file("m/inside.gltf"), ModelAdaptOptions{}, out, msg)) << msg;
    EXPECT_TRUE(adapt_model_input(data_.file("m/embedded.gltf"), ModelAdaptOptions{}, out, msg)) << msg;
    // Called directly and not through expect_refused, because the two accepted models above may
    // still have their projects in the cache.
    EXPECT_FALSE(adapt_model_input(data_.file("m/climb.gltf"), ModelAdaptOptions{}, out, msg));
    EXPECT_EQ(msg, "模型引用了模型目录之外的文件，已拒绝：../../etc/hostname");
    EXPECT_FALSE(adapt_model_input(data_.file("m/absolute.gltf"), ModelAdaptOptions{}, out, msg));
    EXPECT_EQ(msg, "模型引用了模型目录之外的文件（绝对路径或网络地址），已拒绝：/etc/hostname");

    // A texture outside is left out and counted; the geometry is read.
    std::string textured = rest;
    // Gives the primitive a material by inserting text before its "indices" key. If the fixture
    // stopped writing that key, find would return npos and insert would throw.
    textured.insert(textured.find("\"indices\""), "\"material\":0,");
    textured += ",\"materials\":[{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0}}}],\"textures\":[{\"source\":0}],"
                "\"images\":[{\"uri\":\"../secret.png\"}]";
    write_text(data_.file("m/texture.gltf"), b.json(textured, "plane.bin"));
    ASSERT_TRUE(adapt_model_input(data_.file("m/texture.gltf"), ModelAdaptOptions{}, out, msg)) << msg;
    // A successful call fills msg as well: it carries the notes on what was left out, here with
    // the count and the reason.
    EXPECT_NE(msg.find("1 个纹理无法读取，已按无纹理处理（模型引用了模型目录之外的文件，已拒绝：../secret.png）；"),
              std::string::npos) << msg;
}

// A link inside the model folder is followed only while it stays inside:
// unpacked from an archive, a link to /etc would otherwise read what the
// folder's name test refuses.
TEST_F(Hostile, links_that_lead_out_of_the_model_folder_are_refused) {
    namespace fs = std::filesystem;
    fs::create_directories(data_.file("m"));
    fs::create_directories(data_.file("outside"));
    lqtest::MiGltfBuilder b;
    std::string rest = lqtest::mi_square_rest(b);
    lqtest::write_bytes(data_.file("m/plane.bin"), b.bin());
    // The outside copy holds the same valid bytes, so a reader that followed the link would
    // succeed. The refusal can then come from nothing but where the link leads.
    lqtest::write_bytes(data_.file("outside/plane.bin"), b.bin());
    fs::create_symlink(data_.file("outside/plane.bin"), data_.file("m/out.bin"));
    fs::create_directory_symlink(data_.file("outside"), data_.file("m/shared"));
    // A relative link target is resolved from the folder that holds the link, so this one leads to
    // m/plane.bin.
    fs::create_symlink("plane.bin", data_.file("m/same.bin"));
    write_text(data_.file("m/file_link.gltf"), b.json(rest, "out.bin"));
    write_text(data_.file("m/folder_link.gltf"), b.json(rest, "shared/plane.bin"));
    write_text(data_.file("m/inner_link.gltf"), b.json(rest, "same.bin"));
    expect_refused(data_.file("m/file_link.gltf"), "模型引用的文件经符号链接指向模型目录之外，已拒绝：out.bin");
    // By name this path stays inside m; it leaves the folder at its middle component, so checking
    // just the last component for a link would miss it.
    expect_refused(data_.file("m/folder_link.gltf"), "模型引用的文件经符号链接指向模型目录之外，已拒绝：shared/plane.bin");
    // Read as written, "shared/../plane.bin" is the folder's own plane.bin.
    write_text(data_.file("m/through_link.gltf"), b.json(rest, "shared/../plane.bin"));
    std::string out, msg;
    EXPECT_TRUE(adapt_model_input(data_.file("m/inner_link.gltf"), ModelAdaptOptions{}, out, msg)) << msg;
    // The file system would follow shared to the outside folder and take ".." from there, arriving
    // at the data folder, where there is no plane.bin. Success shows that ".." is folded in the
    // text before links are followed.
    EXPECT_TRUE(adapt_model_input(data_.file("m/through_link.gltf"), ModelAdaptOptions{}, out, msg)) << msg;
    // The model folder itself reached through a link is its own inside.
    fs::create_directory_symlink(data_.file("m"), data_.file("alias"));
    // same.bin resolves to a path under m, not under alias. The containment test therefore has to
    // resolve the model folder as well; compared with the folder as written, this model would be
    // refused.
    EXPECT_TRUE(adapt_model_input(data_.file("alias/inner_link.gltf"), ModelAdaptOptions{}, out, msg)) << msg;

    // A tile set whose folder links back to itself is a cycle, read once.
    lqtest::TempFolder set;
    lqtest::write_bytes(set.file("a.glb"), square_glb());
    // The link makes again/tileset.json, again/again/tileset.json and so on endless names for one
    // file. A cycle check on path text would see a new file every time.
    fs::create_directory_symlink(".", set.file("again"));
    write_text(set.file("tileset.json"), "{\"root\":{\"content\":{\"uri\":\"a.glb\"},\"children\":["
                                         "{\"content\":{\"uri\":\"again/tileset.json\"}},{\"content\":{\"uri\":\"again/tileset.json\"}}]}}");
    ASSERT_TRUE(adapt_model_input(set.path(), ModelAdaptOptions{}, out, msg)) << msg;
    EXPECT_NE(msg.find("已归一为 1 个分块"), std::string::npos) << msg;
    // Both children name the root tile set again, which gives the count of 2, while a.glb is
    // converted once.
    EXPECT_NE(msg.find("已跳过 2 处循环引用的外部 tileset；"), std::string::npos) << msg;
}

// Numbers that cannot be used are refused where they enter.
TEST_F(Hostile, unusable_numbers_are_refused_at_reading) {
    // The values fail for different reasons. 1e300 fits a double but not a float; 1e12 fits both
    // and is refused by range alone. 1e999 exceeds even a double and NaN is no JSON token, so
    // these two stop in the JSON parser before any node is looked at.
    struct Case {
        std::string name, gltf, message;
    } gltf_cases[] = {
        {"view", "", "glTF bufferView 越界"},
        {"scale", square_gltf("\"scale\":[1e300,1,1]"), "glTF 节点变换数值无效（非有限或超出范围）：节点 0"},
        {"translation", square_gltf("\"translation\":[1e12,0,0]"), "glTF 节点变换数值无效（非有限或超出范围）：节点 0"},
        {"matrix", square_gltf("\"matrix\":[1,0,0,0,0,1,0,0,0,0,1,0,1e200,0,0,1]"), "glTF 节点变换数值无效（非有限或超出范围）：节点 0"},
        {"nan_token", square_gltf("\"translation\":[NaN,0,0]"), "glTF JSON 解析失败：非法字符 N"},
        {"overflow", square_gltf("\"translation\":[1e999,0,0]"), "glTF JSON 解析失败：数值超出范围 1e999"},
    };
    // An accessor naming a view the document does not have.
    {
        lqtest::MiGltfBuilder b;
        int pa = b.add_raw_accessor("{\"bufferView\":5,\"componentType\":5126,\"count\":3,\"type\":\"VEC3\"}");
        b.add_floats({0, 0, 0}, "VEC3");
        // Fills the "view" row, whose text is left empty in the table because it needs a builder.
        // It is addressed by index, so that row has to stay first.
        gltf_cases[0].gltf = b.json_data_uri("\"nodes\":[{\"mesh\":0}],\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" +
                                             std::to_string(pa) + "}}]}]");
    }
    for (const Case& c : gltf_cases) {
        write_text(data_.file(c.name + ".gltf"), c.gltf);
        expect_refused(data_.file(c.name + ".gltf"), c.message, true);
    }
    // The node is named by its place in "nodes", as the user finds it there.
    {
        lqtest::MiGltfBuilder b;
        int pa = b.add_floats({0, 0, 0, 1, 0, 0, 1, 0, -1}, "VEC3");
        write_text(data_.file("deep.gltf"),
                   b.json_data_uri("\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"children\":[1]},{\"mesh\":0,"
                                   "\"scale\":[1e300,1,1]}],\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" +
                                   std::to_string(pa) + "}}]}]"));
        // Node 0 is sound and the bad scale sits on its child, so a message naming the root or the
        // mesh would not match.
        expect_refused(data_.file("deep.gltf"), "glTF 节点变换数值无效（非有限或超出范围）：节点 1");
    }
    // Positions that are NaN in the binary data.
    {
        lqtest::MiGltfBuilder b;
        const float nan = std::numeric_limits<float>::quiet_NaN();
        // The y of the second vertex is NaN. The JSON around it is well formed, so this can be
        // noticed only when the accessor's values are read.
        int pa = b.add_floats({0, 0, 0, 1, nan, 0, 0, 1, 0}, "VEC3");
        write_text(data_.file("pos.gltf"), b.json_data_uri("\"nodes\":[{\"mesh\":0}],\"meshes\":[{\"primitives\":[{\"attributes\":"
                                                           "{\"POSITION\":" + std::to_string(pa) + "}}]}]"));
        expect_refused(data_.file("pos.gltf"), "glTF 顶点坐标无效（非有限或超出范围）");
    }
    // A damaged SRSOrigin beside a model.
    lqtest::TempFolder g;
    lqtest::write_bytes(g.file("m.glb"), square_glb());
    // One bad component, all infinite, finite but too large, and a missing third number. The model
    // beside the file stays valid, and the message must repeat the text as written.
    for (const char* origin : {"0,nan,0", "inf,inf,inf", "1e300,0,0", "500000,3000000"}) {
        write_text(g.file("metadata.xml"), std::string("<ModelMetadata><SRSOrigin>") + origin + "</SRSOrigin></ModelMetadata>");
        expect_refused(g.file("m.glb"), std::string("metadata.xml 的 SRSOrigin 不是有效坐标（非有限或超出范围）：") + origin);
    }
    // One cut short is read no more than the tools read it.
    write_text(g.file("metadata.xml"), "<ModelMetadata><SRS>EPSG:4547</SRS><SRSOrigin>500000,3000000,0</SRSOr");
    // The cut falls inside the closing tag, after a complete value. A lenient search would still
    // find 500000,3000000,0, so this shows that the whole file has to be well-formed XML.
    expect_refused(g.file("m.glb"), "metadata.xml 不是完整有效的 XML，无法读取坐标系与原点：" + g.file("metadata.xml"));
}

TEST_F(Hostile, unusable_tile_set_numbers_are_refused_at_reading) {
    const std::vector<uint8_t> glb = square_glb();
    std::vector<uint8_t> nan_binary = lqtest::mi_b3dm(glb, "{\"BATCH_LENGTH\":0,\"RTC_CENTER\":{\"byteOffset\":0}}");
    {
        // The same b3dm with 12 bytes of feature table binary holding NaNs.
        std::vector<uint8_t> ftb(16, 0);
        const float nan = std::numeric_limits<float>::quiet_NaN();
        // Only the first float, x, becomes NaN; y and z stay zero, so one bad component must be
        // enough. The 16 bytes are 12 for the three floats plus 4 of padding to a multiple of 8.
        std::memcpy(ftb.data(), &nan, 4);
        // Bytes 12 to 15 of a b3dm header hold the feature table's JSON length, little-endian. The
        // two low bytes are enough for a JSON shorter than 65536 bytes.
        const uint32_t ftj = nan_binary[12] | (nan_binary[13] << 8);
        // The binary part belongs right behind the 28-byte header and the feature table JSON,
        // ahead of the batch table and the GLB. RTC_CENTER's byteOffset of 0 counts from here.
        nan_binary.insert(nan_binary.begin() + 28 + ftj, ftb.begin(), ftb.end());
        nan_binary[16] = 16;
    }
    struct Case {
        std::string name;
        std::vector<uint8_t> b3dm;
        std::string tile, message;
    } cases[] = {
        {"rtc_huge", lqtest::mi_b3dm(glb, "{\"RTC_CENTER\":[1e200,0,0]}"), "", "b3dm 要素表或 RTC_CENTER 无效"},
        {"rtc_nan", lqtest::mi_b3dm(glb, "{\"RTC_CENTER\":[NaN,0,0]}"), "", "b3dm 要素表或 RTC_CENTER 无效"},
        {"rtc_short", lqtest::mi_b3dm(glb, "{\"RTC_CENTER\":[1,2]}"), "", "b3dm 要素表或 RTC_CENTER 无效"},
        {"rtc_binary", nan_binary, "", "b3dm 要素表或 RTC_CENTER 无效"},
        {"transform", lqtest::mi_b3dm(glb, ""), "\"transform\":[1,0,0,0,0,1,0,0,0,0,1,0,1e200,0,0,1],",
         "tileset.json 瓦片变换（transform）数值无效（非有限或超出范围）"},
        {"scale", lqtest::mi_b3dm(glb, ""), "\"transform\":[1e9,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1],",
         "tileset.json 瓦片变换（transform）数值无效（非有限或超出范围）"},
        {"region", lqtest::mi_b3dm(glb, ""), "\"boundingVolume\":{\"region\":[7,0,8,1,0,10]},",
         "tileset.json 瓦片包围体（boundingVolume）数值无效（非有限或超出范围）"},
    };
    for (const Case& c : cases) {
        lqtest::TempFolder t;
        lqtest::write_bytes(t.file("a.b3dm"), c.b3dm);
        // `tile` goes in front of "content", so a non-empty one must end with a comma. In its
        // matrices, stored by column, 1e200 is the x translation and 1e9 the x scale; the region's
        // west and east, 7 and 8 radians, lie beyond pi.
        write_text(t.file("tileset.json"), "{\"root\":{" + c.tile + "\"content\":{\"uri\":\"a.b3dm\"}}}");
        expect_refused(t.path(), c.message, true);
    }
}

// One poisoned value per model input family, through the tool runner: each
// run fails with the layer's message and writes nothing.
TEST_F(Hostile, poisoned_inputs_fail_the_tool_run_and_leave_no_output) {
    const std::vector<uint8_t> glb = square_glb();
    lqtest::TempFolder transform, rtc, position;
    lqtest::write_bytes(transform.file("a.b3dm"), lqtest::mi_b3dm(glb, ""));
    write_text(transform.file("tileset.json"),
               "{\"root\":{\"transform\":[1,0,0,0,0,1,0,0,0,0,1,0,1e200,0,0,1],\"content\":{\"uri\":\"a.b3dm\"}}}");
    lqtest::write_bytes(rtc.file("a.b3dm"), lqtest::mi_b3dm(glb, "{\"RTC_CENTER\":[NaN,0,0]}"));
    write_text(rtc.file("tileset.json"), "{\"root\":{\"content\":{\"uri\":\"a.b3dm\"}}}");
    {
        lqtest::MiGltfBuilder b;
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float xyz[9] = {nan, 0, 0, 1, 0, 0, 0, 1, 0};
        std::vector<uint8_t> raw(sizeof xyz);
        std::memcpy(raw.data(), xyz, sizeof xyz);
        int view = b.add_view(raw);
        // The accessor is written by hand without min or max, so nothing in the JSON tells of the
        // NaN in the view.
        int pa = b.add_raw_accessor("{\"bufferView\":" + std::to_string(view) +
                                    ",\"componentType\":5126,\"count\":3,\"type\":\"VEC3\"}");
        lqtest::write_bytes(position.file("m.glb"), b.glb("\"nodes\":[{\"mesh\":0}],\"meshes\":[{\"primitives\":[{\"attributes\":"
                                                          "{\"POSITION\":" + std::to_string(pa) + "}}]}]"));
    }
    struct Row {
        std::string input, message;
    } rows[] = {
        {transform.path(), "模型输入归一失败：tileset.json 瓦片变换（transform）数值无效（非有限或超出范围）"},
        {rtc.path(), "模型输入归一失败：b3dm 要素表或 RTC_CENTER 无效（无法解析、非有限或超出范围）：" + rtc.file("a.b3dm")},
        {position.file("m.glb"), "模型输入归一失败：glTF 顶点坐标无效（非有限或超出范围）"},
    };
    for (const Row& r : rows)
        for (int tool : {7, 10, 12}) {
            // A new folder for each of the nine runs, so the emptiness check below cannot be upset
            // by another tool or input.
            lqtest::TempFolder out;
            // Tool 7 is given a folder as its target, tools 10 and 12 a file name inside it. In
            // both cases out is the place where output would appear.
            const std::string target = tool == 7 ? out.path() : out.file(tool == 10 ? "p.las" : "m.obj");
            double v[6] = {tool == 7 ? 1.0 : 0.0, 0, 0, 0, 0, 0};
            std::string aux, msg;
            EXPECT_FALSE(run_tool(tool, r.input.c_str(), target.c_str(), v, &aux, &msg)) << tool << " " << r.input;
            // Compared in full: the runner puts its own prefix before the layer's message and
            // keeps the rest, including the path of the b3dm.
            EXPECT_EQ(msg, r.message) << tool;
            EXPECT_TRUE(std::filesystem::is_empty(out.path())) << tool << " " << r.input;
        }
}

// Content that needs what this reader does not have says what it needs.
TEST_F(Hostile, required_extensions_are_named) {
    // A public sample compressed with Draco.
    expect_refused(lqtest::test_data() + "/gltf/BoxDraco.gltf",
                   "glTF 需要本程序不读取的扩展：KHR_draco_mesh_compression（Draco/meshopt 压缩、GPU 实例化等暂不支持）");
    // No node uses the extension and the square is plain geometry; being listed in
    // extensionsRequired is enough for the refusal.
    write_text(data_.file("inst.gltf"), square_gltf("", ",\"extensionsUsed\":[\"EXT_mesh_gpu_instancing\"],"
                                                        "\"extensionsRequired\":[\"EXT_mesh_gpu_instancing\"]"));
    expect_refused(data_.file("inst.gltf"),
                   "glTF 需要本程序不读取的扩展：EXT_mesh_gpu_instancing（Draco/meshopt 压缩、GPU 实例化等暂不支持）");
    // Here "meshes" is an object, as glTF 1.0 has it, where 2.0 has an array. The version has to
    // be judged before the structure, or the message would be about the wrong thing.
    write_text(data_.file("old.gltf"), "{\"asset\":{\"version\":\"1.0\"},\"meshes\":{}}");
    expect_refused(data_.file("old.gltf"), "glTF 1.0 内容暂不支持（仅读取 glTF 2.0）");
    // meshopt without being required: the empty fallback buffer names it.
    {
        lqtest::MiGltfBuilder b;
        int pa = b.add_raw_accessor("{\"bufferView\":0,\"componentType\":5126,\"count\":3,\"type\":\"VEC3\"}");
        std::string json = b.json("\"extensionsUsed\":[\"EXT_meshopt_compression\"],\"nodes\":[{\"mesh\":0}],\"meshes\":[{"
                                  "\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pa) + "}}]}]", "");
        // Swaps the 16 characters of the empty list for one view of 36 bytes, which is 3 vertices
        // of 12 bytes, on a buffer that holds no data. The builder must write the empty list in
        // exactly this form, or replace throws.
        json.replace(json.find("\"bufferViews\":[]"), 16, "\"bufferViews\":[{\"buffer\":0,\"byteLength\":36}]");
        write_text(data_.file("meshopt.gltf"), json);
        expect_refused(data_.file("meshopt.gltf"), "glTF accessor 越界（文件使用 EXT_meshopt_compression 压缩，暂不支持）");
    }
    // A required texture format: the geometry is read, the texture counted.
    std::string textured = square_gltf("", ",\"materials\":[{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0}}}],"
                                           "\"textures\":[{\"extensions\":{\"EXT_texture_webp\":{\"source\":0}}}],"
                                           "\"images\":[{\"uri\":\"x.webp\"}],\"extensionsUsed\":[\"EXT_texture_webp\"],"
                                           "\"extensionsRequired\":[\"EXT_texture_webp\"]");
    textured.insert(textured.find("\"indices\""), "\"material\":0,");
    write_text(data_.file("webp.gltf"), textured);
    std::string out, msg;
    ASSERT_TRUE(adapt_model_input(data_.file("webp.gltf"), ModelAdaptOptions{}, out, msg)) << msg;
    EXPECT_NE(msg.find("1 个纹理无法读取，已按无纹理处理（需要扩展 EXT_texture_webp）；"), std::string::npos) << msg;
    // Quantised positions (normalised shorts under a node scale) are read.
    {
        lqtest::MiGltfBuilder b;
        std::vector<uint8_t> q;
        // Writes each value low byte first, so 32767 becomes FF 7F. Nine values make the three
        // vertices; the tenth fills the view from 18 to 20 bytes, a multiple of 4.
        for (int16_t v : {0, 0, 0, 32767, 0, 0, 0, 32767, 0, 0}) q.push_back(uint8_t(v)), q.push_back(uint8_t(v >> 8));
        int view = b.add_view(q);
        int pa = b.add_raw_accessor("{\"bufferView\":" + std::to_string(view) +
                                    ",\"componentType\":5122,\"normalized\":true,\"count\":3,\"type\":\"VEC3\"}");
        write_text(data_.file("quant.gltf"),
                   b.json_data_uri("\"extensionsUsed\":[\"KHR_mesh_quantization\"],\"extensionsRequired\":[\"KHR_mesh_quantization\"],"
                                   "\"nodes\":[{\"mesh\":0,\"scale\":[10,10,10]}],\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" +
                                   std::to_string(pa) + "}}]}]"));
        ModelScene s;
        // Reads the scene directly, without adaptation, because the test needs the mesh's bounds
        // and not a project.
        ASSERT_TRUE(read_model_scene(data_.file("quant.gltf"), ModelAdaptOptions{}, s, msg)) << msg;
        ASSERT_EQ(s.meshes.size(), 1u);
        // The x extent tests both steps: 32767 normalises to 1 and the node scale makes it 10.
        // Without normalising it would be 327670, without the scale 1.
        EXPECT_NEAR(s.meshes[0].bounds[3] - s.meshes[0].bounds[0], 10, 1e-4);
    }
}
