// The glTF document: its containers (GLB, buffers), required extensions,
// node tree and scenes, and each primitive built from the parts the files
// beside this one read (gltf_parts.h).
#include "model/input/gltf_parts.h"

#include "model/input/mi_files.h"

#include "core/text/numbers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lq {


// The pieces below and the files beside this one share.
using namespace gltf;

namespace {

bool matrix_numbers_ok(const std::vector<double>& m) {
    // Column-major: 12..14 are the translation, the rest scale, rotation and
    // the projective row.
    for (size_t i = 0; i < m.size() && i < 16; ++i)
        if (!finite_within(m[i], (i >= 12 && i <= 14) ? kMaxCoordinate : kMaxScale)) return false;
    return true;
}

// The document's up axis to the Z-up convention of the model tools: for
// glTF's Y-up (x, y, z) -> (x, -z, y); an X-up content turns (x, y, z) ->
// (-z, y, x); Z-up content stays.
Mat4 up_to_z_up(char axis) {
    Mat4 a;
    if (axis == 'Z') return a;
    const double y[16] = {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1};
    const double x[16] = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1};
    std::memcpy(a.m, axis == 'X' ? x : y, sizeof y);
    return a;
}

// A primitive's mesh, built from its parts: positions, the other
// attributes, the indices, then the material's texture and colour.
bool read_gltf_primitive(GltfContext& ctx, int32_t prim, const Mat4& node_world, const Mat4& outer,
                         const std::string& name, int32_t level, std::vector<ModelMesh>& meshes) {
    const JsonDoc& doc = ctx.doc;
    ++gltf_diagnostics().prim;
    const MaterialColour colour = material_colour(doc, root_item(ctx, "materials", index_member(doc, prim, "material")));
    const TexCoordMap tmap = texcoord_map(doc, colour.texture);
    const PrimitiveAttributes attrs = primitive_attributes(ctx, prim, tmap.set);

    AccessorValues vals;
    if (!read_gltf_accessor(ctx, attrs.position, vals.values, vals.components, vals.count)) return false;
    if (vals.count == 0 || vals.components < 3) {
        ctx.error = "glTF primitive 无 POSITION";
        return false;
    }
    // Triangle lists, strips and fans draw surfaces; points and lines do not.
    int32_t mode = json_int(doc, json_member(doc, prim, "mode"), 4);
    if (mode != 4 && mode != 5 && mode != 6) {
        ++gltf_diagnostics().skip;
        return true;
    }
    ModelMesh mesh;
    mesh.name = name;
    mesh.level = level;
    mesh.matrix = matrix_multiply(outer, matrix_multiply(up_to_z_up(ctx.up_axis), node_world));
    if (!place_positions(ctx, vals, mesh)) return false;
    read_normals(ctx, attrs, vals, mesh);
    read_texcoords(ctx, attrs, tmap, vals, mesh);
    const size_t coloured = read_colours(ctx, attrs, vals, mesh);
    if (!read_indices(ctx, attrs, mode, vals, mesh)) return false;
    std::vector<double>().swap(vals.values);
    ctx.error.clear();
    // A primitive whose indices could not be read, or whose every triangle
    // names missing vertices, draws nothing.
    if (attrs.indices >= 0 && mesh.indices.empty()) return true;
    if (mode != 4) {
        mesh.indices = strip_or_fan_triangles(mode, mesh.indices, mesh.vertices.size());
        if (mesh.indices.empty()) return true;
    }
    if (!drop_bad_triangles(mesh)) return true;

    if (tmap.usable) read_primitive_texture(ctx, colour.texture, mesh);
    else log_dropped_texture(&gltf_log(ctx), "纹理坐标变换（KHR_texture_transform）数值无效");
    apply_colour_factor(doc, colour.factor, coloured, mesh);
    meshes.push_back(std::move(mesh));
    return true;
}

bool walk_gltf_node(GltfContext& ctx, int32_t node, const Mat4& parent, const Mat4& outer,
                    std::vector<ModelMesh>& meshes, int32_t depth, std::vector<int32_t>& path) {
    GltfDiagnostics& dg = gltf_diagnostics();
    ++dg.walk;
    if (node < 0) return true;
    if (depth > 32) {
        // Counted, so that a file whose meshes all lie below says so.
        ++ctx.too_deep;
        ++gltf_log(ctx).too_deep_nodes;
        return true;
    }
    const JsonDoc& doc = ctx.doc;
    // Shared sub-trees listed many times (children [1, 1] on every level)
    // multiply the walk far beyond any model's size: past the bound the file
    // is refused, never read in part.
    const uint64_t node_count = json_array_size(doc, json_member(doc, doc.root, "nodes"));
    if (++ctx.node_visits > node_count + kMaxExtraNodeVisits) {
        ctx.error = "glTF 节点重复引用展开过多（超过 " + std::to_string(node_count + kMaxExtraNodeVisits) +
                    " 次节点遍历，疑为损坏文件），已拒绝";
        return false;
    }
    Mat4 local;
    std::vector<double> a, b, c;
    int32_t mm = json_member(doc, node, "matrix");
    bool numbers_ok = true;
    if (mm >= 0) {
        json_number_array(doc, mm, a);
        numbers_ok = a.size() < 16 || matrix_numbers_ok(a);
        local = matrix_from_column_major(a);
    } else {
        json_number_array(doc, json_member(doc, node, "translation"), a);
        json_number_array(doc, json_member(doc, node, "rotation"), b);
        json_number_array(doc, json_member(doc, node, "scale"), c);
        numbers_ok = all_within(a, kMaxCoordinate) && all_within(b, kMaxScale) && all_within(c, kMaxScale);
        local = matrix_from_trs(a, b, c);
    }
    if (!numbers_ok) {
        // Named by its place in "nodes", where the user looks for it.
        const int32_t nodes = json_member(doc, doc.root, "nodes");
        size_t place = 0;
        while (place < json_array_size(doc, nodes) && json_item(doc, nodes, place) != node) ++place;
        ctx.error = "glTF 节点变换数值无效（非有限或超出范围）：节点 " + std::to_string(place);
        return false;
    }
    Mat4 world = matrix_multiply(parent, local);
    int32_t m = index_member(doc, node, "mesh");
    if (m >= 0) {
        ++dg.mesh;
        int32_t prims = json_member(doc, root_item(ctx, "meshes", m), "primitives");
        std::string base = json_string(doc, json_member(doc, node, "name"), "");
        if (base.empty()) base = "node" + std::to_string(node);
        // A mesh instantiated again by another node is a repeat: ordinary
        // reuse, bounded only by the data it expands to.
        bool repeated = false;
        if (static_cast<size_t>(m) < ctx.instances.size()) repeated = ctx.instances[static_cast<size_t>(m)]++ > 0;
        size_t n = json_array_size(doc, prims);
        for (size_t k = 0; k < n; ++k) {
            const size_t before = meshes.size();
            if (!read_gltf_primitive(ctx, json_item(doc, prims, k), world, outer, base + "_p" + std::to_string(k),
                                     depth, meshes))
                return false;
            for (size_t i = before; i < meshes.size(); ++i) {
                ctx.instanced_vertices += meshes[i].vertices.size();
                if (!log_mesh(&gltf_log(ctx), meshes[i], repeated, ctx.error)) return false;
            }
            if (ctx.instanced_vertices > ctx.max_instanced_vertices) {
                ctx.error = "glTF 展开后的顶点超过上限（" + std::to_string(ctx.max_instanced_vertices) + " 个），已拒绝";
                return false;
            }
        }
    }
    int32_t children = json_member(doc, node, "children");
    size_t nc = json_array_size(doc, children);
    if (nc == 0) return true;
    path.push_back(node);
    for (size_t k = 0; k < nc; ++k) {
        int32_t child = root_item(ctx, "nodes", index_value(doc, json_item(doc, children, k)));
        // A node listed below itself would loop until the depth limit with
        // every turn of the cycle read again.
        bool on_path = false;
        for (int32_t p : path)
            if (p == child) on_path = true;
        if (on_path) continue;
        if (!walk_gltf_node(ctx, child, world, outer, meshes, depth + 1, path)) {
            path.pop_back();
            return false;
        }
    }
    path.pop_back();
    return true;
}

}  // namespace

bool load_gltf_buffers(GltfContext& ctx, std::vector<uint8_t>* bin) {
    const JsonDoc& doc = ctx.doc;
    int32_t arr = json_member(doc, doc.root, "buffers");
    size_t n = json_array_size(doc, arr);
    ctx.buffers.assign(n > 0 ? n : 1, {});
    if (bin) ctx.buffers[0] = std::move(*bin);
    for (size_t i = 0; i < n; ++i) {
        if (!ctx.buffers[i].empty()) continue;
        std::string uri = json_string(doc, json_member(doc, json_item(doc, arr, i), "uri"), "");
        if (uri.empty()) continue;
        if (uri.compare(0, 5, "data:") != 0) {
            std::string tried, refused;
            if (!read_referenced_file(ctx, uri, ctx.buffers[i], tried, refused)) {
                ctx.error = refused.empty() ? "glTF 外部 buffer 读不到：" + tried : refused;
                return false;
            }
            continue;
        }
        size_t comma = uri.find(',');
        if (comma == std::string::npos ||
            !base64_decode(uri.data() + comma + 1, uri.size() - comma - 1, ctx.buffers[i])) {
            ctx.error = "glTF data URI 解码失败";
            return false;
        }
    }
    return true;
}

std::string glb_failure_text(int failure, const std::string& b3dm_path) {
    if (failure == 2) return kGltf1Refusal;
    if (b3dm_path.empty()) return failure == 0 ? "不是合法 GLB（magic 不符）" : "GLB 缺 JSON chunk";
    return failure == 0 ? "b3dm 内嵌内容不是 glb（pnts / Draco 暂不支持）：" + b3dm_path
                        : "b3dm 内嵌 glb 缺 JSON chunk：" + b3dm_path;
}

bool split_glb(std::vector<uint8_t>& bytes, size_t start, size_t min_size, std::vector<uint8_t>& json,
               std::vector<uint8_t>& bin, int& failure) {
    json.clear();
    bin.clear();
    const uint8_t* data = bytes.data() + start;
    size_t size = start <= bytes.size() ? bytes.size() - start : 0;
    if (size < min_size || size < 12 || rd_u32(data) != 0x46546C67u) {
        failure = 0;
        return false;
    }
    // Binary glTF 1.0 has one content block instead of chunks.
    if (rd_u32(data + 4) == 1) {
        failure = 2;
        return false;
    }
    uint64_t usable = std::min<uint64_t>(size, rd_u32(data + 8));
    bool have_json = false, have_bin = false;
    uint64_t bin_off = 0, bin_len = 0;
    if (usable >= 20) {
        uint64_t off = 12;
        while (usable - off >= 8) {
            uint64_t len = rd_u32(data + off);
            uint32_t type = rd_u32(data + off + 4);
            uint64_t avail = usable - off - 8;
            if (len > avail) len = avail;
            if (type == 0x4E4F534Au) {
                json.assign(data + off + 8, data + off + 8 + len);
                have_json = true;
            } else if (type == 0x004E4942u) {
                have_bin = true;
                bin_off = start + off + 8;
                bin_len = len;
            }
            off += 8 + len;
        }
    }
    if (!have_json) {
        failure = 1;
        return false;
    }
    // The binary chunk is most of the file: it takes over the file's bytes
    // instead of being copied beside them.
    if (have_bin) {
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bin_off));
        bytes.resize(static_cast<size_t>(bin_len));
        bin = std::move(bytes);
    }
    bytes.clear();
    bytes.shrink_to_fit();
    return true;
}

namespace {

bool in_list(const char* const* list, const std::string& name) {
    for (const char* const* p = list; *p; ++p)
        if (name == *p) return true;
    return false;
}

}  // namespace

bool check_gltf_extensions(GltfContext& ctx, std::string& error, std::string& compression) {
    const JsonDoc& doc = ctx.doc;
    // Extensions whose absence leaves the geometry and the base colour as
    // this reader takes them: quantised attributes are read through their
    // component types, materials and metadata do not change the triangles.
    // CESIUM_RTC and KHR_texture_transform are read (the content is placed
    // by the one, texture coordinates mapped by the other).
    static const char* const ignorable[] = {"CESIUM_RTC", "KHR_mesh_quantization", "KHR_texture_transform",
                                            "KHR_materials_unlit",
                                            "KHR_materials_pbrSpecularGlossiness", "KHR_materials_emissive_strength",
                                            "KHR_materials_ior", "KHR_materials_specular", "KHR_materials_transmission",
                                            "KHR_materials_clearcoat", "KHR_materials_sheen", "KHR_materials_volume",
                                            "KHR_materials_variants", "KHR_lights_punctual",
                                            "CESIUM_primitive_outline", "EXT_mesh_features", "EXT_structural_metadata",
                                            "KHR_xmp_json_ld", nullptr};
    // Extensions that only the textures need: the geometry is read, every
    // texture is left out and counted.
    static const char* const texture_only[] = {"KHR_texture_basisu", "EXT_texture_webp", "EXT_texture_avif",
                                               "MSFT_texture_dds", nullptr};
    static const char* const compressions[] = {"KHR_draco_mesh_compression", "EXT_meshopt_compression",
                                               "KHR_meshopt_compression", nullptr};
    int32_t used = json_member(doc, doc.root, "extensionsUsed");
    for (size_t i = 0; i < json_array_size(doc, used); ++i) {
        std::string e = json_string(doc, json_item(doc, used, i), "");
        if (in_list(compressions, e) && compression.empty()) compression = e;
    }
    int32_t req = json_member(doc, doc.root, "extensionsRequired");
    std::string refused;
    for (size_t i = 0; i < json_array_size(doc, req); ++i) {
        std::string e = json_string(doc, json_item(doc, req, i), "");
        if (e.empty() || in_list(ignorable, e)) continue;
        if (in_list(texture_only, e)) {
            if (ctx.texture_blocker.empty()) ctx.texture_blocker = e;
            continue;
        }
        refused += (refused.empty() ? "" : "、") + cut_utf8_text(e, 64);
    }
    ctx.refused_extensions = refused;
    if (refused.empty()) return true;
    error = "glTF 需要本程序不读取的扩展：" + refused + "（Draco/meshopt 压缩、GPU 实例化等暂不支持）";
    return false;
}

bool parse_gltf_document(GltfContext& ctx, const std::vector<uint8_t>& json, std::vector<uint8_t>* bin,
                         const Mat4& parent, std::vector<ModelMesh>& meshes, std::string& error) {
    GltfDiagnostics& dg = gltf_diagnostics();
    dg = GltfDiagnostics{};
    ctx.instanced_vertices = 0;
    std::string jerr;
    ctx.doc.pool.clear();
    ctx.doc.root = -1;
    if (!json_parse_text(json, ctx.doc, jerr)) {
        error = "glTF JSON 解析失败：" + jerr;
        return false;
    }
    const JsonDoc& doc = ctx.doc;
    int32_t root = doc.root;
    std::string version = json_string(doc, json_member(doc, json_member(doc, root, "asset"), "version"), "");
    if (version.compare(0, 1, "1") == 0) {
        error = kGltf1Refusal;
        return false;
    }
    std::string compression;
    ctx.texture_blocker.clear();
    if (!check_gltf_extensions(ctx, error, compression)) return false;
    // Contents of tile-set converters carry their centre in this extension,
    // in the Z-up frame the parent works in, as RTC_CENTER does.
    Mat4 outer = parent;
    int32_t rtc = json_member(doc, json_member(doc, json_member(doc, root, "extensions"), "CESIUM_RTC"), "center");
    if (rtc >= 0) {
        std::vector<double> c;
        json_number_array(doc, rtc, c);
        if (c.size() != 3 || !all_within(c, kMaxCoordinate)) {
            error = "glTF 的 CESIUM_RTC 中心无效（非有限或超出范围）";
            return false;
        }
        Mat4 t;
        t.m[3] = c[0], t.m[7] = c[1], t.m[11] = c[2];
        outer = matrix_multiply(parent, t);
        gltf_log(ctx).geocentric = true;
    }
    if (!load_gltf_buffers(ctx, bin)) {
        error = ctx.error;
        return false;
    }
    ctx.instances.assign(json_array_size(doc, json_member(doc, root, "meshes")), 0);
    ctx.node_visits = 0;
    ctx.too_deep = 0;
    int32_t scenes = json_member(doc, root, "scenes");
    int32_t nodes = json_member(doc, root, "nodes");
    int32_t s = json_int(doc, json_member(doc, root, "scene"), 0);
    if (s < 0) s = 0;
    int32_t scene = -1;
    size_t ns = json_array_size(doc, scenes);
    if (ns > 0) scene = json_item(doc, scenes, static_cast<size_t>(s) < ns ? static_cast<size_t>(s) : 0);
    std::vector<int32_t> roots;
    int32_t scene_nodes = json_member(doc, scene, "nodes");
    size_t nn = json_array_size(doc, nodes);
    // glTF nodes form trees. A node listed as a child more than once has
    // two parents (or one parent twice): no place of it is the right one,
    // and walked as given, such links multiply a file into millions of copies.
    std::vector<uint8_t> parents(nn, 0);
    for (size_t i = 0; i < nn; ++i) {
        int32_t ch = json_member(doc, json_item(doc, nodes, i), "children");
        for (size_t k = 0; k < json_array_size(doc, ch); ++k) {
            int32_t c = index_value(doc, json_item(doc, ch, k));
            if (c < 0 || static_cast<size_t>(c) >= nn) continue;
            if (parents[static_cast<size_t>(c)]++ > 0) {
                error = "glTF 节点 " + std::to_string(c) + " 被多处列为子节点（无效 glTF：每个节点至多一个父节点），已拒绝";
                return false;
            }
        }
    }
    if (scene >= 0 && doc.pool[static_cast<size_t>(scene)].kind == JsonObject && json_array_size(doc, scene_nodes) > 0) {
        for (size_t i = 0; i < json_array_size(doc, scene_nodes); ++i)
            roots.push_back(root_item(ctx, "nodes", index_value(doc, json_item(doc, scene_nodes, i))));
    } else {
        // Without a scene the roots are the nodes nobody lists as a child;
        // taking every node would read each child again in the wrong place.
        for (size_t i = 0; i < nn; ++i)
            if (!parents[i]) roots.push_back(json_item(doc, nodes, i));
    }
    Mat4 identity;
    for (int32_t r : roots) {
        std::vector<int32_t> path;
        if (!walk_gltf_node(ctx, r, identity, outer, meshes, 0, path)) {
            error = ctx.error;
            // Compressed data without a decoder looks like a broken accessor.
            if (!compression.empty() && error.find("accessor") != std::string::npos)
                error += "（文件使用 " + compression + " 压缩，暂不支持）";
            return false;
        }
    }
    if (!meshes.empty()) return true;
    std::string diag = " [诊断 节点池=" + std::to_string(doc.pool.size()) + " root键=" + json_keys_text(doc, root) +
                       " nodes=" + std::to_string(nn) + " scenes=" + std::to_string(ns) +
                       " scene=" + std::to_string(scene) + " roots=" + std::to_string(roots.size()) +
                       " meshes=" + std::to_string(json_array_size(doc, json_member(doc, root, "meshes"))) +
                       " walk=" + std::to_string(dg.walk) + " mesh=" + std::to_string(dg.mesh) +
                       " prim=" + std::to_string(dg.prim) + " skip=" + std::to_string(dg.skip) + "]";
    error = ctx.too_deep > 0 ? "glTF 中未解析到三角形网格：节点层级超出 32 层上限，" + std::to_string(ctx.too_deep) +
                                   " 个节点（连同其子节点）未读取"
                             : std::string("glTF 中未解析到三角形网格（仅读取三角形、三角带和三角扇图元，Draco/KTX2 暂不支持）");
    error += cut_utf8_text(diag, 511);
    return false;
}

bool read_gltf_file(const std::string& path, const Mat4& parent, std::vector<ModelMesh>& meshes,
                    std::string& error) {
    GltfContext ctx;
    return read_gltf_file_with(ctx, path, parent, meshes, error);
}

bool read_gltf_file_with(GltfContext& ctx, const std::string& path, const Mat4& parent,
                         std::vector<ModelMesh>& meshes, std::string& error) {
    std::vector<uint8_t> bytes;
    log_file(&gltf_log(ctx), path);
    if (!read_file_bytes(path, bytes)) {
        error = "读不到 glTF 文件：" + path;
        return false;
    }
    if (is_gzip(bytes)) {
        error = "glTF 文件是 gzip 压缩文件，请先解压：" + path;
        return false;
    }
    ctx.base_folder = path_parent_folder(path);
    if (file_extension_lower_2(path) == ".glb") {
        std::vector<uint8_t> json, bin;
        int failure = 0;
        if (!split_glb(bytes, 0, 20, json, bin, failure)) {
            error = glb_failure_text(failure, "");
            return false;
        }
        return parse_gltf_document(ctx, json, &bin, parent, meshes, error);
    }
    std::vector<uint8_t> json = std::move(bytes);
    return parse_gltf_document(ctx, json, nullptr, parent, meshes, error);
}

}  // namespace lq
