#include "model/input/gltf_reader.h"
#include "model/input/mi_files.h"

#include "core/platform/platform.h"

#include <cmath>

namespace lq {

namespace {

uint32_t rd_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

struct TileWalk {
    const JsonDoc* doc = nullptr;
    std::string base;
    const TileMeshSink* sink = nullptr;
    size_t mesh_count = 0;
};

bool walk_3d_tiles_node(TileWalk& w, int32_t tile, const Mat4& parent, std::string& error, int32_t depth) {
    const JsonDoc& doc = *w.doc;
    if (tile < 0 || depth > 32) return true;
    Mat4 world = parent;
    std::vector<double> t;
    json_number_array(doc, json_member(doc, tile, "transform"), t);
    if (t.size() >= 16) world = matrix_multiply(parent, matrix_from_column_major(t));
    int32_t content = json_member(doc, tile, "content");
    std::string address = json_string(doc, json_member(doc, content, "uri"), "");
    if (address.empty()) address = json_string(doc, json_member(doc, content, "url"), "");
    if (!address.empty()) {
        std::vector<ModelMesh> meshes;
        if (!read_3d_tile_content(address, w.base, world, meshes, error)) {
            // A content without triangles stops the read only while nothing
            // has been found yet.
            bool empty_content = meshes.empty() &&
                                 error.rfind("glTF 中未解析到三角形网格", 0) == 0 && w.mesh_count > 0;
            if (!empty_content) return false;
            error.clear();
        }
        for (ModelMesh& m : meshes) m.level = depth;
        w.mesh_count += meshes.size();
        if (!meshes.empty() && !(*w.sink)(meshes, error)) return false;
    }
    int32_t children = json_member(doc, tile, "children");
    for (size_t k = 0; k < json_array_size(doc, children); ++k)
        if (!walk_3d_tiles_node(w, json_item(doc, children, k), world, error, depth + 1)) return false;
    return true;
}

}  // namespace

bool read_3d_tile_content(const std::string& address, const std::string& base, const Mat4& tile,
                          std::vector<ModelMesh>& meshes, std::string& error) {
    std::string addr = address;
    for (char& c : addr)
        if (c == '\\') c = '/';
    std::string path = join_folder_path(base, addr);
    size_t q = path.find('?');
    if (q != std::string::npos) path.resize(q);
    // A percent-encoded name ("a%20b.b3dm") is tried decoded first.
    std::string decoded;
    if (percent_decode(path, decoded) && decoded != path && path_exists(decoded)) path = decoded;
    std::string ext = file_extension_lower_2(path);
    if (ext == ".b3dm") {
        std::vector<uint8_t> bytes;
        if (!read_file_bytes(path, bytes)) {
            error = "3D Tiles 瓦片读不到：" + path;
            return false;
        }
        if (bytes.size() < 28 || bytes[0] != 'b' || bytes[1] != '3' || bytes[2] != 'd' || bytes[3] != 'm') {
            error = "不是合法 b3dm：" + path;
            return false;
        }
        uint64_t ftj = rd_u32(&bytes[12]), ftb = rd_u32(&bytes[16]), btj = rd_u32(&bytes[20]),
                 btb = rd_u32(&bytes[24]);
        double centre[3] = {0, 0, 0};
        if (ftj != 0 && 28 + ftj <= bytes.size()) {
            JsonDoc ft;
            std::string jerr;
            if (json_parse_range(reinterpret_cast<const char*>(&bytes[28]), static_cast<size_t>(ftj), ft, jerr)) {
                int32_t rtc = json_member(ft, ft.root, "RTC_CENTER");
                if (json_array_size(ft, rtc) >= 3)
                    for (int k = 0; k < 3; ++k) centre[k] = json_number(ft, json_item(ft, rtc, k), 0.0);
            }
        }
        // 64-bit sum: four 32-bit lengths can wrap a 32-bit offset back into the file.
        uint64_t start = 28 + ftj + ftb + btj + btb;
        if (start >= bytes.size()) {
            error = "b3dm 缺几何内容：" + path;
            return false;
        }
        Mat4 rtc;
        rtc.m[3] = centre[0], rtc.m[7] = centre[1], rtc.m[11] = centre[2];
        Mat4 content = matrix_multiply(tile, rtc);
        std::vector<uint8_t> json, bin;
        int failure = 0;
        if (!split_glb(bytes, static_cast<size_t>(start), 12, json, bin, failure)) {
            error = failure == 0 ? "b3dm 内嵌内容不是 glb（pnts / Draco 暂不支持）：" + path
                                 : "b3dm 内嵌 glb 缺 JSON chunk：" + path;
            return false;
        }
        GltfContext ctx;
        ctx.base_folder = base;
        return parse_gltf_document(ctx, json, &bin, content, meshes, error);
    }
    if (ext == ".glb" || ext == ".gltf") return read_gltf_file(path, tile, meshes, error);
    error = "暂不支持的 3D Tiles 瓦片格式（pnts/i3dm/cmpt/Draco/KTX2 不做）：" + path;
    return false;
}

bool read_3d_tiles_streamed(const std::string& input, const TileMeshSink& sink, size_t& mesh_count,
                            std::string& error) {
    mesh_count = 0;
    std::string folder = is_directory(input) ? input : path_parent_folder(input);
    std::string file = join_folder_path(folder, "tileset.json");
    if (!path_exists(file)) {
        if (file_extension_lower_2(input) == ".json") {
            file = input;
        } else {
            error = "3D Tiles 目录缺 tileset.json：" + folder;
            return false;
        }
    }
    std::vector<uint8_t> bytes;
    if (!read_file_bytes(file, bytes)) {
        error = "读不到 tileset.json";
        return false;
    }
    JsonDoc doc;
    JsonParser p;
    p.pos = bytes.empty() ? "" : reinterpret_cast<const char*>(bytes.data());
    p.end = p.pos + bytes.size();
    p.doc = &doc;
    doc.root = json_parse_value(p, 0);
    if (doc.root < 0) {
        error = "tileset.json 解析失败：" + p.error;
        return false;
    }
    TileWalk w;
    w.doc = &doc;
    w.base = path_parent_folder(file);
    w.sink = &sink;
    Mat4 identity;
    bool ok = walk_3d_tiles_node(w, json_member(doc, doc.root, "root"), identity, error, 0);
    mesh_count = w.mesh_count;
    if (!ok) return false;
    if (mesh_count == 0) {
        error = "3D Tiles 中没有可用三角网格瓦片";
        return false;
    }
    return true;
}

bool read_3d_tiles(const std::string& input, ModelScene& scene, std::string& error) {
    size_t count = 0;
    TileMeshSink keep = [&scene](std::vector<ModelMesh>& meshes, std::string&) {
        for (ModelMesh& m : meshes) scene.meshes.push_back(std::move(m));
        return true;
    };
    if (!read_3d_tiles_streamed(input, keep, count, error)) return false;
    scene.georeferenced = true;
    scene.layered = true;
    scene.kind = kModelInput3dTiles;
    return true;
}

bool large_coordinate_centre(const double mn[3], const double mx[3], double c[3]) {
    for (int k = 0; k < 3; ++k) c[k] = (mn[k] + mx[k]) / 2;
    return std::fabs(c[0]) + std::fabs(c[1]) + std::fabs(c[2]) >= 100000.0;
}

void localize_large_coordinates(ModelScene& scene) {
    double mn[3] = {1e300, 1e300, 1e300}, mx[3] = {-1e300, -1e300, -1e300};
    bool any = false;
    for (const ModelMesh& m : scene.meshes)
        for (const MeshVertex& v : m.vertices) {
            any = true;
            for (int k = 0; k < 3; ++k) {
                double d = m.anchor[k] + static_cast<double>(v.position[k]);
                mn[k] = std::min(mn[k], d);
                mx[k] = std::max(mx[k], d);
            }
        }
    if (!any) return;
    double c[3];
    if (!large_coordinate_centre(mn, mx, c)) return;
    // The anchors kept the coordinates exact in double until now, so the
    // float positions relative to the centre lose nothing of the input.
    for (ModelMesh& m : scene.meshes) {
        for (MeshVertex& v : m.vertices)
            for (int k = 0; k < 3; ++k)
                v.position[k] = static_cast<float>((m.anchor[k] - c[k]) + static_cast<double>(v.position[k]));
        for (int k = 0; k < 3; ++k) m.anchor[k] = 0;
    }
    for (int k = 0; k < 3; ++k) scene.origin[k] = c[k];
    scene.hint += "检测到地心/大坐标，已按包围盒中心局部化并写入 SRSOrigin。";
}

}  // namespace lq
