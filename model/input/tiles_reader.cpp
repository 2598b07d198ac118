#include "model/input/gltf_reader.h"
#include "model/input/mi_files.h"
#include "model/input/model_input.h"

#include "core/platform/platform.h"
#include "core/text/numbers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>

namespace lq {

namespace {

constexpr double kPi = 3.14159265358979323846;

uint32_t rd_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

bool transform_numbers_ok(const std::vector<double>& m) {
    for (size_t i = 0; i < m.size() && i < 16; ++i)
        if (!finite_within(m[i], (i >= 12 && i <= 14) ? kMaxCoordinate : kMaxScale)) return false;
    return true;
}

// The numbers of a bounding volume: coordinates for a box or sphere,
// radians and heights for a region. Only what the tile states is checked.
bool bounding_volume_ok(const JsonDoc& doc, int32_t volume) {
    std::vector<double> v;
    json_number_array(doc, json_member(doc, volume, "box"), v);
    for (double x : v)
        if (!finite_within(x, kMaxCoordinate)) return false;
    json_number_array(doc, json_member(doc, volume, "sphere"), v);
    for (size_t i = 0; i < v.size(); ++i)
        if (!finite_within(v[i], kMaxCoordinate) || (i == 3 && v[i] < 0)) return false;
    json_number_array(doc, json_member(doc, volume, "region"), v);
    const double slack = 1e-6;
    for (size_t i = 0; i < v.size(); ++i) {
        const double limit = i == 0 || i == 2 ? kPi + slack : (i == 1 || i == 3 ? kPi / 2 + slack : kMaxHeight);
        if (!finite_within(v[i], limit)) return false;
    }
    return true;
}

// What a content file is: by its extension, and for a name without a known
// one by its first bytes (servers hand out contents without extensions).
std::string content_kind(const std::string& path) {
    const std::string ext = file_extension_lower_2(path);
    for (const char* k : {".b3dm", ".glb", ".gltf", ".json", ".pnts", ".i3dm", ".cmpt"})
        if (ext == k) return ext.substr(1);
    std::vector<uint8_t> b;
    if (!read_file_bytes(path, b) || b.size() < 4) return ext.empty() ? "未知" : ext.substr(1);
    const std::string magic(reinterpret_cast<const char*>(b.data()), 4);
    if (magic == "b3dm" || magic == "pnts" || magic == "i3dm" || magic == "cmpt") return magic;
    if (magic == "glTF") return "glb";
    size_t i = 0;
    while (i < b.size() && (b[i] == ' ' || b[i] == '\t' || b[i] == '\r' || b[i] == '\n')) ++i;
    if (i < b.size() && b[i] == '{') return "json";
    return ext.empty() ? "未知" : ext.substr(1);
}

bool parse_tileset_file(const std::string& path, JsonDoc& doc, std::string& error) {
    std::vector<uint8_t> bytes;
    if (!read_file_bytes(path, bytes)) {
        error = "读不到 tileset.json";
        return false;
    }
    if (is_gzip(bytes)) {
        error = "tileset.json 是 gzip 压缩文件（服务器存放格式），请先解压整个瓦片集：" + path;
        return false;
    }
    std::string jerr;
    if (!json_parse_text(bytes, doc, jerr)) {
        error = "tileset.json 解析失败：" + jerr;
        return false;
    }
    return true;
}

char tileset_up_axis(const JsonDoc& doc) {
    std::string a = json_string(doc, json_member(doc, json_member(doc, doc.root, "asset"), "gltfUpAxis"), "Y");
    if (a == "Z" || a == "z") return 'Z';
    if (a == "X" || a == "x") return 'X';
    return 'Y';
}

struct TileWalk {
    const TileMeshSink* sink = nullptr;
    ModelReadLog* log = nullptr;
    size_t mesh_count = 0;
    // Tile-set files from the top down to the one being walked; a file
    // that names one of them again would loop.
    std::vector<std::string> stack;
    std::set<std::string> entered;
    int repeated = 0;  // > 0 inside a tile set entered before
    // A content a tile set's readers refused for what it needs (Draco,
    // glTF 1.0): the message stands when nothing else was read.
    std::string first_refusal;
    // The message of the first content without triangles, for a set that
    // holds nothing else.
    std::string first_empty;
};

struct TileFile {
    JsonDoc doc;
    std::string base;
    char up_axis = 'Y';
};

bool walk_tile(TileWalk& w, const TileFile& f, int32_t tile, const Mat4& parent, std::string& error, int32_t depth);

// One name per tile-set file, whatever links lead to it: a folder that links
// to itself would otherwise give a new name, and no cycle, on every level.
std::string tileset_identity(const std::string& path) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::weakly_canonical(path, ec);
    return ec ? std::filesystem::path(path).lexically_normal().string() : p.string();
}

// A content that is another tile set: its root tile stands in for the
// content, below the tile that names it.
bool walk_external_tileset(TileWalk& w, const std::string& path, const Mat4& world, std::string& error,
                           int32_t depth) {
    const std::string identity = tileset_identity(path);
    if (std::find(w.stack.begin(), w.stack.end(), identity) != w.stack.end()) {
        ++w.log->cycles;
        return true;
    }
    TileFile f;
    std::string perr;
    log_file(w.log, path);
    if (!parse_tileset_file(path, f.doc, perr)) {
        error = "外部 " + perr + "（" + path + "）";
        return false;
    }
    f.base = path_parent_folder(path);
    f.up_axis = tileset_up_axis(f.doc);
    const bool again = !w.entered.insert(identity).second;
    if (again) ++w.repeated;
    w.stack.push_back(identity);
    bool ok = walk_tile(w, f, json_member(f.doc, f.doc.root, "root"), world, error, depth);
    w.stack.pop_back();
    if (again) --w.repeated;
    return ok;
}

// What a content's refusal says it needs: an extension it requires, one it
// compresses its data with without saying it is required, or glTF 1.0.
// Empty for any other failure.
std::string needed_extension(const std::string& error) {
    if (error == kGltf1Refusal) return "glTF 1.0";
    auto between = [&error](const std::string& open, const std::string& close) {
        const size_t a = error.find(open);
        const size_t b = a == std::string::npos ? a : error.find(close, a + open.size());
        return b == std::string::npos ? std::string() : error.substr(a + open.size(), b - a - open.size());
    };
    if (error.rfind("glTF 需要本程序不读取的扩展：", 0) == 0) return between("：", "（");
    if (error.rfind("glTF accessor", 0) == 0) return between("（文件使用 ", " 压缩，暂不支持）");
    return {};
}

bool read_content(TileWalk& w, const TileFile& f, const std::string& address, const Mat4& world,
                  std::string& error, int32_t depth) {
    std::string path, refused;
    std::string addr = address;
    size_t q = addr.find('?');
    if (q != std::string::npos) addr.resize(q);
    if (!model_reference_path(f.base, addr, w.log->root, path, refused)) {
        error = refused;
        return false;
    }
    const std::string kind = content_kind(path);
    if (kind == "json") return walk_external_tileset(w, path, world, error, depth + 1);
    if (kind != "b3dm" && kind != "glb" && kind != "gltf") {
        log_skipped(w.log, kind);
        return true;
    }
    std::vector<ModelMesh> meshes;
    if (!read_3d_tile_file(path, f.base, world, *w.log, f.up_axis, meshes, error)) {
        // A content without triangles (an empty tile, as converters write
        // for the root or for water) adds nothing, wherever it stands in
        // the set; its message stands when the whole set yields nothing.
        const bool empty_content = meshes.empty() && error.rfind("glTF 中未解析到三角形网格", 0) == 0;
        // A content that needs what this reader does not have is skipped and
        // named; the rest of the set is read.
        const std::string needs = needed_extension(error);
        if (!empty_content && needs.empty()) return false;
        if (empty_content && w.first_empty.empty()) w.first_empty = error;
        if (!needs.empty()) {
            log_skipped(w.log, needs);
            if (w.first_refusal.empty()) w.first_refusal = error;
        }
        error.clear();
        meshes.clear();
    }
    for (ModelMesh& m : meshes) m.level = depth;
    w.mesh_count += meshes.size();
    return meshes.empty() || (*w.sink)(meshes, error);
}

bool walk_tile(TileWalk& w, const TileFile& f, int32_t tile, const Mat4& parent, std::string& error, int32_t depth) {
    const JsonDoc& doc = f.doc;
    if (tile < 0) return true;
    if (depth > 32) {
        ++w.log->too_deep;
        return true;
    }
    ModelReadLog& log = *w.log;
    ++log.tile_visits;
    if (w.repeated > 0) ++log.repeated_tile_visits;
    if (log.repeated_tile_visits > kMaxRepeatedTileVisits) {
        error = "3D Tiles 外部 tileset 被重复引用，展开过多（超过 " + std::to_string(kMaxRepeatedTileVisits) +
                " 个瓦片，疑为损坏文件），已拒绝";
        return false;
    }
    if (log.tile_visits > kMaxTileVisits) {
        error = "3D Tiles 瓦片过多（超过 " + std::to_string(kMaxTileVisits) + " 个），已拒绝";
        return false;
    }
    Mat4 world = parent;
    std::vector<double> t;
    json_number_array(doc, json_member(doc, tile, "transform"), t);
    if (t.size() >= 16) {
        if (!transform_numbers_ok(t)) {
            error = "tileset.json 瓦片变换（transform）数值无效（非有限或超出范围）";
            return false;
        }
        world = matrix_multiply(parent, matrix_from_column_major(t));
    }
    if (!bounding_volume_ok(doc, json_member(doc, tile, "boundingVolume"))) {
        error = "tileset.json 瓦片包围体（boundingVolume）数值无效（非有限或超出范围）";
        return false;
    }
    if (json_member(doc, tile, "implicitTiling") >= 0 ||
        json_member(doc, json_member(doc, tile, "extensions"), "3DTILES_implicit_tiling") >= 0) {
        // The contents of an implicit tile are named by a template and its
        // subtrees, which this reader does not expand.
        log_skipped(w.log, "隐式瓦片");
    } else {
        // One content (3D Tiles 1.0), several (1.1, or the 1.0 extension).
        std::vector<int32_t> contents;
        int32_t one = json_member(doc, tile, "content");
        if (one >= 0) contents.push_back(one);
        int32_t many = json_member(doc, tile, "contents");
        if (json_array_size(doc, many) == 0)
            many = json_member(doc, json_member(doc, json_member(doc, tile, "extensions"), "3DTILES_multiple_contents"),
                               "contents");
        for (size_t k = 0; k < json_array_size(doc, many); ++k) contents.push_back(json_item(doc, many, k));
        for (int32_t c : contents) {
            std::string address = json_string(doc, json_member(doc, c, "uri"), "");
            if (address.empty()) address = json_string(doc, json_member(doc, c, "url"), "");
            if (address.empty()) continue;
            if (!read_content(w, f, address, world, error, depth)) return false;
        }
    }
    int32_t children = json_member(doc, tile, "children");
    for (size_t k = 0; k < json_array_size(doc, children); ++k)
        if (!walk_tile(w, f, json_item(doc, children, k), world, error, depth + 1)) return false;
    return true;
}

// The RTC_CENTER of a b3dm feature table: its JSON array, or three floats in
// the feature table's binary part. False when it is present but unusable.
bool read_rtc_centre(const std::vector<uint8_t>& bytes, uint64_t ftj, uint64_t ftb, double centre[3]) {
    centre[0] = centre[1] = centre[2] = 0;
    if (ftj == 0) return true;
    const char* json = reinterpret_cast<const char*>(&bytes[28]);
    size_t i = 0;
    while (i < ftj && (json[i] == ' ' || json[i] == '\t' || json[i] == '\r' || json[i] == '\n' || json[i] == 0)) ++i;
    if (i == ftj) return true;  // padding only
    JsonDoc ft;
    std::string jerr;
    if (!json_parse_range(json, static_cast<size_t>(ftj), ft, jerr)) return false;
    int32_t rtc = json_member(ft, ft.root, "RTC_CENTER");
    if (rtc < 0) return true;
    const JsonNode& n = ft.pool[static_cast<size_t>(rtc)];
    if (n.kind == JsonArray) {
        if (n.children.size() < 3) return false;
        for (int k = 0; k < 3; ++k) {
            int32_t e = json_item(ft, rtc, static_cast<size_t>(k));
            if (ft.pool[static_cast<size_t>(e)].kind != JsonNumber) return false;
            centre[k] = ft.pool[static_cast<size_t>(e)].number;
        }
    } else if (n.kind == JsonObject) {
        double off = json_number(ft, json_member(ft, rtc, "byteOffset"), -1);
        if (!(off >= 0) || off + 12 > static_cast<double>(ftb)) return false;
        const uint8_t* p = &bytes[28 + ftj + static_cast<uint64_t>(off)];
        for (int k = 0; k < 3; ++k) {
            uint32_t u = rd_u32(p + 4 * k);
            float fv;
            std::memcpy(&fv, &u, 4);
            centre[k] = fv;
        }
    } else {
        return false;
    }
    for (int k = 0; k < 3; ++k)
        if (!finite_within(centre[k], kMaxCoordinate)) return false;
    return true;
}

}  // namespace

bool read_3d_tile_file(const std::string& path, const std::string& base, const Mat4& tile, ModelReadLog& log,
                       char up_axis, std::vector<ModelMesh>& meshes, std::string& error) {
    std::string ext = file_extension_lower_2(path);
    log_file(&log, path);
    std::vector<uint8_t> bytes;
    if (ext != ".glb" && ext != ".gltf") {
        if (!read_file_bytes(path, bytes)) {
            error = "3D Tiles 瓦片读不到：" + path;
            return false;
        }
        if (is_gzip(bytes)) {
            error = "3D Tiles 瓦片是 gzip 压缩文件（服务器存放格式），请先解压整个瓦片集：" + path;
            return false;
        }
        // Contents served without a glTF name are known by their magic.
        if (bytes.size() >= 4 && std::memcmp(bytes.data(), "glTF", 4) == 0) ext = ".glb";
    }
    GltfContext ctx;
    ctx.log = &log;
    ctx.root = log.root;
    ctx.up_axis = up_axis;
    if (ext == ".glb" || ext == ".gltf") {
        if (!bytes.empty()) {
            std::vector<uint8_t> json, bin;
            int failure = 0;
            ctx.base_folder = path_parent_folder(path);
            if (!split_glb(bytes, 0, 20, json, bin, failure)) {
                error = glb_failure_text(failure, "");
                return false;
            }
            return parse_gltf_document(ctx, json, &bin, tile, meshes, error);
        }
        return read_gltf_file_with(ctx, path, tile, meshes, error);
    }
    if (bytes.size() < 28 || bytes[0] != 'b' || bytes[1] != '3' || bytes[2] != 'd' || bytes[3] != 'm') {
        error = "不是合法 b3dm：" + path;
        return false;
    }
    uint64_t ftj = rd_u32(&bytes[12]), ftb = rd_u32(&bytes[16]), btj = rd_u32(&bytes[20]), btb = rd_u32(&bytes[24]);
    // 64-bit sum: four 32-bit lengths can wrap a 32-bit offset back into the file.
    uint64_t start = 28 + ftj + ftb + btj + btb;
    // Early writers wrote shorter headers without a feature table: batch
    // length and batch table length (20 bytes), or the two batch table
    // lengths and the batch length (24 bytes). Where the GLB starts tells.
    auto glb_at = [&bytes](uint64_t at) { return at + 4 <= bytes.size() && std::memcmp(&bytes[at], "glTF", 4) == 0; };
    if (!glb_at(start)) {
        if (glb_at(20 + ftb)) start = 20 + ftb, ftj = 0;
        else if (glb_at(24 + ftj + ftb)) start = 24 + ftj + ftb, ftj = 0;
    }
    if (start >= bytes.size()) {
        error = "b3dm 缺几何内容：" + path;
        return false;
    }
    double centre[3];
    // A feature table that cannot be read, or a centre that is no place,
    // would put the tile at the Earth's centre without a word.
    if (!read_rtc_centre(bytes, ftj, ftb, centre)) {
        error = "b3dm 要素表或 RTC_CENTER 无效（无法解析、非有限或超出范围）：" + path;
        return false;
    }
    Mat4 rtc;
    rtc.m[3] = centre[0], rtc.m[7] = centre[1], rtc.m[11] = centre[2];
    Mat4 content = matrix_multiply(tile, rtc);
    std::vector<uint8_t> json, bin;
    int failure = 0;
    if (!split_glb(bytes, static_cast<size_t>(start), 12, json, bin, failure)) {
        error = glb_failure_text(failure, path);
        return false;
    }
    // Files the embedded glTF names lie beside the b3dm, as viewers resolve
    // them; some writers put them beside the tile set instead.
    ctx.base_folder = path_parent_folder(path);
    ctx.fallback_folder = base;
    return parse_gltf_document(ctx, json, &bin, content, meshes, error);
}

bool read_3d_tile_content(const std::string& address, const std::string& base, const Mat4& tile,
                          std::vector<ModelMesh>& meshes, std::string& error) {
    std::string addr = address;
    size_t q = addr.find('?');
    if (q != std::string::npos) addr.resize(q);
    std::string path;
    if (!model_reference_path(base, addr, base, path, error)) return false;
    const std::string kind = content_kind(path);
    if (kind != "b3dm" && kind != "glb" && kind != "gltf") {
        error = "暂不支持的 3D Tiles 瓦片格式（pnts/i3dm/cmpt/Draco/KTX2 不做）：" + path;
        return false;
    }
    ModelReadLog log;
    log.root = base;
    return read_3d_tile_file(path, base, tile, log, 'Y', meshes, error);
}

bool read_3d_tiles_streamed(const std::string& input, const TileMeshSink& sink, size_t& mesh_count,
                            std::string& error, ModelReadLog& log) {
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
    TileFile f;
    log_file(&log, file);
    if (!parse_tileset_file(file, f.doc, error)) return false;
    f.base = path_parent_folder(file);
    f.up_axis = tileset_up_axis(f.doc);
    // Every file of the set lies below the top tile set's folder.
    if (log.root.empty()) log.root = f.base;
    TileWalk w;
    w.sink = &sink;
    w.log = &log;
    const std::string top = tileset_identity(file);
    w.stack.push_back(top);
    w.entered.insert(top);
    Mat4 identity;
    bool ok = walk_tile(w, f, json_member(f.doc, f.doc.root, "root"), identity, error, 0);
    mesh_count = w.mesh_count;
    if (!ok) return false;
    if (mesh_count == 0) {
        // Tiles the depth limit left unread may be where the meshes were.
        const std::string cut = log.too_deep > 0 ? "瓦片层级超出 32 层上限，" + std::to_string(log.too_deep) +
                                                       " 个瓦片（连同其子瓦片）未读取"
                                                 : std::string();
        if (!w.first_refusal.empty()) {
            error = w.first_refusal;
            if (!cut.empty()) error += "；另有" + cut;
        } else if (!w.first_empty.empty() && log.skipped.empty() && cut.empty()) {
            error = w.first_empty;
        } else {
            error = "3D Tiles 中没有可用三角网格瓦片";
            if (!cut.empty()) error += "：" + cut;
            if (!log.skipped.empty()) error += "（已跳过不支持的内容：" + skipped_text(log) + "）";
        }
        return false;
    }
    return true;
}

bool read_3d_tiles_logged(const std::string& input, ModelScene& scene, std::string& error, ModelReadLog& log) {
    size_t count = 0;
    TileMeshSink keep = [&scene](std::vector<ModelMesh>& meshes, std::string&) {
        for (ModelMesh& m : meshes) scene.meshes.push_back(std::move(m));
        return true;
    };
    if (!read_3d_tiles_streamed(input, keep, count, error, log)) return false;
    scene.georeferenced = true;
    scene.layered = true;
    scene.kind = kModelInput3dTiles;
    return true;
}

bool read_3d_tiles(const std::string& input, ModelScene& scene, std::string& error) {
    ModelReadLog log;
    return read_3d_tiles_logged(input, scene, error, log);
}

bool large_coordinate_centre(const double mn[3], const double mx[3], double c[3]) {
    for (int k = 0; k < 3; ++k) c[k] = (mn[k] + mx[k]) / 2;
    return std::fabs(c[0]) + std::fabs(c[1]) + std::fabs(c[2]) >= 100000.0;
}

void localize_large_coordinates(ModelScene& scene) {
    double mn[3] = {1e300, 1e300, 1e300}, mx[3] = {-1e300, -1e300, -1e300};
    bool any = false;
    position_box(scene.meshes, mn, mx, any);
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
