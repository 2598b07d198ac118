#include "model/input/gltf_reader.h"

#include "model/input/mi_files.h"

#include "core/text/numbers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lq {

namespace {

uint32_t rd_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Non-negative integer member, truncated; -1 when missing, not a number or negative.
int32_t index_member(const JsonDoc& doc, int32_t value, const char* key) {
    int32_t m = json_member(doc, value, key);
    if (m < 0 || doc.pool[static_cast<size_t>(m)].kind != JsonNumber) return -1;
    int32_t v = json_int(doc, m, -1);
    return v < 0 ? -1 : v;
}

int32_t index_value(const JsonDoc& doc, int32_t value) {
    if (value < 0 || static_cast<size_t>(value) >= doc.pool.size()) return -1;
    if (doc.pool[static_cast<size_t>(value)].kind != JsonNumber) return -1;
    int32_t v = json_int(doc, value, -1);
    return v < 0 ? -1 : v;
}

// A byte offset, length or stride. Buffers beyond 2 GiB are real (a GLB's
// binary chunk may reach 4 GiB), so these are read in 64 bits: taken through
// 32 bits, an offset past 2 GiB would collapse to 0 and the accessor would
// silently read the wrong bytes. Negative values count as 0; anything beyond
// 2^53 stays far outside every buffer and fails the bounds check.
uint64_t byte_member(const JsonDoc& doc, int32_t value, const char* key) {
    double v = json_number(doc, json_member(doc, value, key), 0.0);
    if (!(v > 0)) return 0;
    if (v >= 9007199254740992.0) return UINT64_C(9007199254740992);
    return static_cast<uint64_t>(v);
}

int32_t root_item(const GltfContext& ctx, const char* array, int32_t i) {
    if (i < 0) return -1;
    return json_item(ctx.doc, json_member(ctx.doc, ctx.doc.root, array), static_cast<size_t>(i));
}

// A file the document names, resolved below the base folder and bounded by
// the context's root; every file looked for goes into the log, so that the
// cache sees a replaced buffer or texture.
bool read_referenced_file(GltfContext& ctx, const std::string& uri, std::vector<uint8_t>& bytes,
                          std::string& path, std::string& error) {
    if (!model_reference_path(ctx.base_folder, uri, ctx.root, path, error)) return false;
    log_file(&gltf_log(ctx), path);
    if (read_file_bytes(path, bytes)) return true;
    std::string second;
    if (ctx.fallback_folder.empty() || !model_reference_path(ctx.fallback_folder, uri, ctx.root, second, error))
        return false;
    log_file(&gltf_log(ctx), second);
    if (!read_file_bytes(second, bytes)) return false;
    path = second;
    return true;
}

bool matrix_numbers_ok(const std::vector<double>& m) {
    // Column-major: 12..14 are the translation, the rest scale, rotation and
    // the projective row.
    for (size_t i = 0; i < m.size() && i < 16; ++i)
        if (!finite_within(m[i], (i >= 12 && i <= 14) ? kMaxCoordinate : kMaxScale)) return false;
    return true;
}

bool all_within(const std::vector<double>& v, double limit) {
    for (double x : v)
        if (!finite_within(x, limit)) return false;
    return true;
}

bool is_png_or_jpeg(const std::vector<uint8_t>& b) {
    static const uint8_t png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (b.size() >= 8 && std::memcmp(b.data(), png, 8) == 0) return true;
    return b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
}

int32_t wrap_mode(int32_t v) { return (v == 33071 || v == 33648 || v == 10497) ? v : 10497; }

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

// The matrix that takes normals with the positions: the inverse transpose of
// the linear part, or the part itself when it only rotates.
void normal_matrix(const Mat4& m, double n[9], bool& rotation_only) {
    const double a = m.m[0], b = m.m[1], c = m.m[2], d = m.m[4], e = m.m[5], f = m.m[6], g = m.m[8], h = m.m[9],
                 i = m.m[10];
    double dot_max = 0;
    const double cols[3][3] = {{a, d, g}, {b, e, h}, {c, f, i}};
    for (int p = 0; p < 3; ++p)
        for (int q = 0; q < 3; ++q) {
            double s = cols[p][0] * cols[q][0] + cols[p][1] * cols[q][1] + cols[p][2] * cols[q][2];
            dot_max = std::max(dot_max, std::fabs(s - (p == q ? 1.0 : 0.0)));
        }
    rotation_only = dot_max < 1e-9;
    if (rotation_only) {
        const double r[9] = {a, b, c, d, e, f, g, h, i};
        std::memcpy(n, r, sizeof r);
        return;
    }
    // The cofactor matrix is the inverse transpose up to the determinant.
    const double cof[9] = {e * i - f * h, f * g - d * i, d * h - e * g, c * h - b * i, a * i - c * g,
                           b * g - a * h, b * f - c * e, c * d - a * f, a * e - b * d};
    const double det = a * cof[0] + b * cof[1] + c * cof[2];
    for (int k = 0; k < 9; ++k) n[k] = det < 0 ? -cof[k] : cof[k];
}

// The triangle list of a strip (mode 5) or fan (mode 6), over the given
// indices or, when there are none, the vertices in order. Every second
// triangle of a strip is turned back so that all face the same way; the
// degenerate ones that stitch the rows of a strip together are left out.
std::vector<uint32_t> strip_or_fan_triangles(int32_t mode, const std::vector<uint32_t>& indices, size_t vertices) {
    std::vector<uint32_t> seq = indices;
    if (seq.empty()) {
        seq.resize(vertices);
        for (size_t i = 0; i < vertices; ++i) seq[i] = static_cast<uint32_t>(i);
    }
    std::vector<uint32_t> out;
    if (seq.size() < 3) return out;
    out.reserve((seq.size() - 2) * 3);
    for (size_t k = 0; k + 2 < seq.size(); ++k) {
        uint32_t a = mode == 6 ? seq[0] : seq[k], b = seq[k + 1], c = seq[k + 2];
        if (mode == 5 && k % 2 == 1) std::swap(a, b);
        if (a == b || b == c || a == c) continue;
        out.insert(out.end(), {a, b, c});
    }
    return out;
}

// The texture of a primitive's material: its image read into the mesh, and
// the sampler's wrap modes. A material that names a texture the reader
// cannot deliver leaves the mesh untextured and is counted, with the reason.
void read_primitive_texture(GltfContext& ctx, int32_t base_tex, ModelMesh& mesh) {
    const JsonDoc& doc = ctx.doc;
    if (base_tex < 0) return;
    if (!ctx.texture_blocker.empty()) {
        log_dropped_texture(&gltf_log(ctx), "需要扩展 " + ctx.texture_blocker);
        return;
    }
    int32_t tex = root_item(ctx, "textures", index_member(doc, base_tex, "index"));
    int32_t image = root_item(ctx, "images", index_member(doc, tex, "source"));
    if (image < 0) {
        // A texture whose only image sits in an extension (WebP, KTX2, DDS).
        int32_t ext = json_member(doc, tex, "extensions");
        const JsonNode* e = ext >= 0 ? &doc.pool[static_cast<size_t>(ext)] : nullptr;
        log_dropped_texture(&gltf_log(ctx), e && e->kind == JsonObject && !e->keys.empty()
                                                ? "图像格式需要扩展 " + e->keys[0]
                                                : std::string("纹理缺图像"));
        return;
    }
    std::string why;
    if (!read_gltf_image(ctx, image, mesh)) {
        why = ctx.error.empty() ? "图像读不到" : ctx.error;
    } else if (!is_png_or_jpeg(mesh.texture_bytes)) {
        why = "图像不是 PNG/JPEG";
    }
    ctx.error.clear();
    if (!why.empty()) {
        mesh.texture_bytes.clear();
        mesh.texture_type.clear();
        log_dropped_texture(&gltf_log(ctx), why);
        return;
    }
    // The bytes say what the image is: writers label JPEGs as PNGs (and name
    // their files so), and the image plug-ins go by the name they are given.
    mesh.texture_type = mesh.texture_bytes[0] == 0xFF ? ".jpg" : ".png";
    int32_t sampler = root_item(ctx, "samplers", index_member(doc, tex, "sampler"));
    mesh.texture_wrap[0] = wrap_mode(json_int(doc, json_member(doc, sampler, "wrapS"), 10497));
    mesh.texture_wrap[1] = wrap_mode(json_int(doc, json_member(doc, sampler, "wrapT"), 10497));
}

// A material's colour: the base colour of pbrMetallicRoughness, or for a
// material of the specular-glossiness extension its diffuse colour (texture
// info and factor value indices, -1 when absent).
struct MaterialColour {
    int32_t texture = -1, factor = -1;
};

MaterialColour material_colour(const JsonDoc& doc, int32_t material) {
    MaterialColour c;
    auto object = [&doc](int32_t v) { return v >= 0 && doc.pool[static_cast<size_t>(v)].kind == JsonObject ? v : -1; };
    const int32_t pbr = object(json_member(doc, material, "pbrMetallicRoughness"));
    c.texture = object(json_member(doc, pbr, "baseColorTexture"));
    c.factor = json_member(doc, pbr, "baseColorFactor");
    const int32_t sg =
        object(json_member(doc, json_member(doc, material, "extensions"), "KHR_materials_pbrSpecularGlossiness"));
    if (c.texture < 0) c.texture = object(json_member(doc, sg, "diffuseTexture"));
    if (c.factor < 0) c.factor = json_member(doc, sg, "diffuseFactor");
    return c;
}

// How the colour texture takes its coordinates: the set it names and its
// KHR_texture_transform (scale, then rotation, then offset) as the rows of
// u' and v'. Packers store coordinates as fractions that only the transform
// scales back; read without it the texture lands mangled.
struct TexCoordMap {
    int32_t set = 0;
    bool usable = true;  // false: the transform's numbers are no texture space
    double u[3] = {1, 0, 0}, v[3] = {0, 1, 0};
};

TexCoordMap texcoord_map(const JsonDoc& doc, int32_t info) {
    TexCoordMap t;
    if (info < 0) return t;
    t.set = std::max<int32_t>(0, index_member(doc, info, "texCoord"));
    const int32_t x = json_member(doc, json_member(doc, info, "extensions"), "KHR_texture_transform");
    if (x < 0) return t;
    std::vector<double> off, sc;
    json_number_array(doc, json_member(doc, x, "offset"), off);
    json_number_array(doc, json_member(doc, x, "scale"), sc);
    const double r = json_number(doc, json_member(doc, x, "rotation"), 0.0);
    const double ox = off.size() > 0 ? off[0] : 0, oy = off.size() > 1 ? off[1] : 0;
    const double sx = sc.size() > 0 ? sc[0] : 1, sy = sc.size() > 1 ? sc[1] : 1;
    // Numbers no texture space holds: the texture cannot be placed.
    for (double n : {ox, oy, sx, sy, r})
        if (!finite_within(n, kMaxScale)) {
            t.usable = false;
            return t;
        }
    if (index_member(doc, x, "texCoord") >= 0) t.set = index_member(doc, x, "texCoord");
    const double c = std::cos(r), s = std::sin(r);
    const double u[3] = {c * sx, s * sy, ox}, v[3] = {-s * sx, c * sy, oy};
    std::memcpy(t.u, u, sizeof u);
    std::memcpy(t.v, v, sizeof v);
    return t;
}

bool read_gltf_primitive(GltfContext& ctx, int32_t prim, const Mat4& node_world, const Mat4& outer,
                         const std::string& name, int32_t level, std::vector<ModelMesh>& meshes) {
    const JsonDoc& doc = ctx.doc;
    ++gltf_diagnostics().prim;
    const MaterialColour colour = material_colour(doc, root_item(ctx, "materials", index_member(doc, prim, "material")));
    const TexCoordMap tmap = texcoord_map(doc, colour.texture);
    int32_t attrs = json_member(doc, prim, "attributes");
    int32_t a_pos = gltf_accessor_node(ctx, json_member(doc, attrs, "POSITION"));
    int32_t a_nrm = gltf_accessor_node(ctx, json_member(doc, attrs, "NORMAL"));
    int32_t a_uv = gltf_accessor_node(ctx, json_member(doc, attrs, ("TEXCOORD_" + std::to_string(tmap.set)).c_str()));
    int32_t a_col = gltf_accessor_node(ctx, json_member(doc, attrs, "COLOR_0"));
    int32_t idx_member = json_member(doc, prim, "indices");

    // One attribute at a time, each freed once it is in the vertices, so a
    // large mesh never holds all of its accessors as doubles at once.
    std::vector<double> vals;
    int32_t pc = 0;
    size_t pn = 0;
    if (!read_gltf_accessor(ctx, a_pos, vals, pc, pn)) return false;
    if (pn == 0 || pc < 3) {
        ctx.error = "glTF primitive 无 POSITION";
        return false;
    }
    // Triangle lists, strips and fans draw surfaces; points and lines do not.
    int32_t mode = json_int(doc, json_member(doc, prim, "mode"), 4);
    if (mode != 4 && mode != 5 && mode != 6) {
        ++gltf_diagnostics().skip;
        return true;
    }
    static const char* kBadPosition = "glTF 顶点坐标无效（非有限或超出范围）";
    if (!all_within(vals, kMaxCoordinate)) {
        ctx.error = kBadPosition;
        return false;
    }

    ModelMesh mesh;
    mesh.name = name;
    mesh.level = level;
    Mat4 full = matrix_multiply(outer, matrix_multiply(up_to_z_up(ctx.up_axis), node_world));
    mesh.matrix = full;
    mesh.vertices.resize(pn);
    for (size_t i = 0; i < pn; ++i) {
        const double* p = &vals[i * static_cast<size_t>(pc)];
        double w[3];
        transform_point(full, p[0], p[1], p[2], w);
        for (int k = 0; k < 3; ++k)
            if (!finite_within(w[k], kMaxCoordinate)) {
                ctx.error = kBadPosition;
                return false;
            }
        if (i == 0)
            for (int k = 0; k < 3; ++k) mesh.anchor[k] = w[k];
        for (int k = 0; k < 3; ++k) mesh.vertices[i].position[k] = static_cast<float>(w[k] - mesh.anchor[k]);
    }
    // These may deliver part of their elements; what they delivered is used.
    // A value that is not finite (a degenerate normal of an exporter) keeps
    // the vertex default instead.
    int32_t c = 0;
    size_t cnt = 0;
    auto delivered = [&](size_t i) { return (i + 1) * static_cast<size_t>(c) <= vals.size(); };
    auto finite_run = [&](size_t i, int n) {
        for (int k = 0; k < n; ++k)
            if (!std::isfinite(vals[i * static_cast<size_t>(c) + static_cast<size_t>(k)])) return false;
        return true;
    };
    // An attribute the primitive names whose data does not cover every
    // vertex leaves the rest at the default: that is noted, never silent.
    auto note_short = [&](const std::string& attribute, int32_t need) {
        if (json_member(doc, attrs, attribute.c_str()) < 0) return;
        const size_t got = c >= need ? vals.size() / static_cast<size_t>(c) : 0;
        if (got < pn) log_attribute_fault(&gltf_log(ctx), attribute, pn - got);
    };
    read_gltf_accessor(ctx, a_nrm, vals, c, cnt);
    note_short("NORMAL", 3);
    if (c >= 3) {
        double nm[9];
        bool rotation_only = true;
        normal_matrix(full, nm, rotation_only);
        for (size_t i = 0; i < pn && delivered(i); ++i) {
            if (!finite_run(i, 3)) continue;
            const double* n = &vals[i * static_cast<size_t>(c)];
            double r[3];
            for (int k = 0; k < 3; ++k) r[k] = nm[3 * k] * n[0] + nm[3 * k + 1] * n[1] + nm[3 * k + 2] * n[2];
            if (!rotation_only) {
                // Scaled or sheared nodes: the direction turns, the length stays.
                double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
                double rl = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
                if (!(rl > 0) || !std::isfinite(rl)) continue;
                for (double& x : r) x *= len / rl;
            }
            for (int k = 0; k < 3; ++k) mesh.vertices[i].normal[k] = static_cast<float>(r[k]);
        }
    }
    read_gltf_accessor(ctx, a_uv, vals, c, cnt);
    note_short("TEXCOORD_" + std::to_string(tmap.set), 2);
    if (c >= 2)
        for (size_t i = 0; i < pn && delivered(i); ++i) {
            if (!finite_run(i, 2)) continue;
            // glTF puts v = 0 at the top of the image, OpenSceneGraph at the
            // bottom: without the flip every texture comes out mirrored.
            const double u = vals[i * static_cast<size_t>(c)], v = vals[i * static_cast<size_t>(c) + 1];
            mesh.vertices[i].uv[0] = static_cast<float>(tmap.u[0] * u + tmap.u[1] * v + tmap.u[2]);
            mesh.vertices[i].uv[1] = static_cast<float>(1.0 - (tmap.v[0] * u + tmap.v[1] * v + tmap.v[2]));
        }
    read_gltf_accessor(ctx, a_col, vals, c, cnt);
    note_short("COLOR_0", 3);
    // Vertices below this one took their colour from COLOR_0.
    size_t coloured = 0;
    if (c >= 3)
        for (size_t i = 0; i < pn && delivered(i); ++i) {
            if (finite_run(i, 3))
                for (int k = 0; k < 3; ++k)
                    mesh.vertices[i].colour[k] = static_cast<float>(vals[i * static_cast<size_t>(c) + k]);
            coloured = i + 1;
        }
    if (idx_member >= 0) {
        // Without its indices a primitive draws nothing: an index accessor
        // that cannot be read at all refuses the file, named as what it is.
        const int32_t ia = gltf_accessor_node(ctx, idx_member);
        const int32_t place = json_int(doc, idx_member, -1);
        if (ia < 0) {
            ctx.error = "glTF 图元的 indices 指向不存在的 accessor " + std::to_string(place) + "，已拒绝";
            return false;
        }
        bool idx_ok = read_gltf_accessor(ctx, ia, vals, c, cnt);
        if (!idx_ok && vals.empty()) {
            const int32_t view = json_int(doc, json_member(doc, ia, "bufferView"), -1);
            const size_t views = json_array_size(doc, json_member(doc, doc.root, "bufferViews"));
            if (view >= 0 && static_cast<size_t>(view) >= views)
                ctx.error = "glTF 索引 accessor " + std::to_string(place) + " 的 bufferView " + std::to_string(view) +
                            " 越界（文件只有 " + std::to_string(views) + " 个 bufferView），已拒绝";
            else
                ctx.error = "glTF 索引 accessor " + std::to_string(place) + " 读取失败：" + ctx.error + "，已拒绝";
            return false;
        }
        size_t use = vals.size();
        // A failed index read keeps only the whole triangles it delivered.
        if (!idx_ok && mode == 4) use -= use % 3;
        mesh.indices.reserve(use);
        for (size_t i = 0; i < use; ++i) {
            double d = vals[i];
            mesh.indices.push_back(!(d >= 0) ? 0u : static_cast<uint32_t>(d > 4294967295.0 ? 4294967295.0 : d));
        }
    }
    std::vector<double>().swap(vals);
    ctx.error.clear();
    // A primitive whose indices could not be read, or whose every triangle
    // names missing vertices, draws nothing.
    if (idx_member >= 0 && mesh.indices.empty()) return true;
    if (mode != 4) {
        mesh.indices = strip_or_fan_triangles(mode, mesh.indices, pn);
        if (mesh.indices.empty()) return true;
    }
    if (!drop_bad_triangles(mesh)) return true;

    {
        if (tmap.usable) read_primitive_texture(ctx, colour.texture, mesh);
        else log_dropped_texture(&gltf_log(ctx), "纹理坐标变换（KHR_texture_transform）数值无效");
        // The base colour is factor x texture x COLOR_0: the factor scales
        // the vertex colours (the texture stays a texture); without vertex
        // colours the factor is the colour.
        const int32_t factor = colour.factor;
        if (json_array_size(doc, factor) >= 3) {
            float f[3];
            for (int k = 0; k < 3; ++k) {
                double x = json_number(doc, json_item(doc, factor, k), 1.0);
                f[k] = static_cast<float>(finite_within(x, kMaxScale) ? x : 1.0);
            }
            for (size_t i = 0; i < mesh.vertices.size(); ++i)
                for (int k = 0; k < 3; ++k)
                    mesh.vertices[i].colour[k] = i < coloured ? mesh.vertices[i].colour[k] * f[k] : f[k];
        }
    }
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

ModelReadLog& gltf_log(GltfContext& ctx) { return ctx.log ? *ctx.log : ctx.own_log; }

GltfDiagnostics& gltf_diagnostics() {
    static thread_local GltfDiagnostics d;
    return d;
}

Mat4 matrix_from_column_major(const std::vector<double>& n) {
    Mat4 r;
    if (n.size() < 16) return r;
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col) r.m[row * 4 + col] = n[static_cast<size_t>(4 * col + row)];
    return r;
}

Mat4 matrix_from_trs(const std::vector<double>& t, const std::vector<double>& q, const std::vector<double>& s) {
    double tx = t.size() > 0 ? t[0] : 0, ty = t.size() > 1 ? t[1] : 0, tz = t.size() > 2 ? t[2] : 0;
    double x = q.size() > 0 ? q[0] : 0, y = q.size() > 1 ? q[1] : 0, z = q.size() > 2 ? q[2] : 0,
           w = q.size() > 3 ? q[3] : 1;
    double sx = s.size() > 0 ? s[0] : 1, sy = s.size() > 1 ? s[1] : 1, sz = s.size() > 2 ? s[2] : 1;
    double len2 = x * x + y * y + z * z + w * w;
    if (len2 > 0) {
        double l = std::sqrt(len2);
        x /= l, y /= l, z /= l, w /= l;
    }
    Mat4 r;
    double rot[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
                     2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                     2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
    double sc[3] = {sx, sy, sz};
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) r.m[row * 4 + col] = rot[row * 3 + col] * sc[col];
    r.m[3] = tx, r.m[7] = ty, r.m[11] = tz;
    r.m[12] = r.m[13] = r.m[14] = 0, r.m[15] = 1;
    return r;
}

Mat4 matrix_multiply(const Mat4& a, const Mat4& b) {
    Mat4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double s = 0;
            for (int k = 0; k < 4; ++k) s += a.m[i * 4 + k] * b.m[k * 4 + j];
            r.m[i * 4 + j] = s;
        }
    return r;
}

void transform_point(const Mat4& m, double x, double y, double z, double out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = m.m[i * 4] * x + m.m[i * 4 + 1] * y + m.m[i * 4 + 2] * z + m.m[i * 4 + 3];
}

int32_t gltf_type_components(const std::string& t) {
    if (t == "SCALAR") return 1;
    if (t == "VEC2") return 2;
    if (t == "VEC3") return 3;
    if (t == "VEC4" || t == "MAT2") return 4;
    if (t == "MAT3") return 9;
    if (t == "MAT4") return 16;
    return 0;
}

int32_t gltf_accessor_node(const GltfContext& ctx, int32_t value) {
    return root_item(ctx, "accessors", index_value(ctx.doc, value));
}

bool base64_decode(const char* text, size_t length, std::vector<uint8_t>& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    int8_t table[256];
    std::memset(table, -1, sizeof table);
    for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < length; ++i) {
        uint8_t c = static_cast<uint8_t>(text[i]);
        if (c == '\n' || c == '\r' || c == ' ' || c == '=') continue;
        if (table[c] < 0) return false;
        acc = (acc << 6) | static_cast<uint32_t>(table[c]);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<uint8_t>((acc >> bits) & 0xFF));
        }
    }
    return true;
}

bool base64_decode(const std::string& text, std::vector<uint8_t>& bytes) {
    return base64_decode(text.data(), text.size(), bytes);
}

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

namespace {

// The bytes a buffer view covers: its buffer, where it begins and where it
// ends (the buffer's end when the view names no length), and its stride.
struct ViewBytes {
    const std::vector<uint8_t>* buffer = nullptr;
    uint64_t begin = 0, end = 0, stride = 0;
};

bool view_bytes(GltfContext& ctx, int32_t view_index, ViewBytes& out) {
    const JsonDoc& doc = ctx.doc;
    int32_t view = root_item(ctx, "bufferViews", view_index);
    // A view the document does not have is damage, not "buffer 0 from its
    // start": read that way, the wrong bytes pass as geometry.
    if (view < 0) {
        ctx.error = "glTF bufferView 越界";
        return false;
    }
    int32_t buffer = json_int(doc, json_member(doc, view, "buffer"), 0);
    if (buffer < 0 || static_cast<size_t>(buffer) >= ctx.buffers.size()) {
        ctx.error = "glTF buffer 越界";
        return false;
    }
    out.buffer = &ctx.buffers[static_cast<size_t>(buffer)];
    out.begin = byte_member(doc, view, "byteOffset");
    out.stride = byte_member(doc, view, "byteStride");
    // An accessor reads inside its view: the bytes beyond it belong to other
    // attributes.
    const uint64_t size = out.buffer->size();
    out.end = json_member(doc, view, "byteLength") >= 0
                  ? std::min<uint64_t>(size, out.begin + byte_member(doc, view, "byteLength"))
                  : size;
    return true;
}

uint64_t component_size(int32_t ctype) {
    switch (ctype) {
        case 5120: case 5121: return 1;
        case 5122: case 5123: return 2;
        case 5125: case 5126: return 4;
        default: return 0;
    }
}

double read_component(const uint8_t* p, int32_t ctype, bool normalized) {
    switch (ctype) {
        case 5120: {
            double v = static_cast<int8_t>(p[0]);
            return normalized ? std::max(v / 127.0, -1.0) : v;
        }
        case 5121: return normalized ? p[0] / 255.0 : p[0];
        case 5122: {
            double v = static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
            return normalized ? std::max(v / 32767.0, -1.0) : v;
        }
        case 5123: {
            double v = static_cast<uint16_t>(p[0] | (p[1] << 8));
            return normalized ? v / 65535.0 : v;
        }
        case 5125: return rd_u32(p);
        default: {
            uint32_t u = rd_u32(p);
            float f;
            std::memcpy(&f, &u, 4);
            return f;
        }
    }
}

// The values a sparse accessor writes over its base: `count` element
// indices into the accessor and as many elements, tightly packed.
bool apply_sparse(GltfContext& ctx, int32_t sparse, int32_t ctype, bool normalized, uint64_t comps,
                  uint64_t elements, std::vector<double>& values) {
    const JsonDoc& doc = ctx.doc;
    static const char* kBad = "glTF 稀疏 accessor（sparse）越界";
    const int32_t n = json_int(doc, json_member(doc, sparse, "count"), -1);
    const int32_t ind = json_member(doc, sparse, "indices"), val = json_member(doc, sparse, "values");
    const int32_t itype = json_int(doc, json_member(doc, ind, "componentType"), 0);
    const uint64_t isize = (itype == 5121 || itype == 5123 || itype == 5125) ? component_size(itype) : 0;
    const uint64_t esize = component_size(ctype) * comps;
    ViewBytes iv, vv;
    if (n < 1 || isize == 0 || !view_bytes(ctx, index_member(doc, ind, "bufferView"), iv) ||
        !view_bytes(ctx, index_member(doc, val, "bufferView"), vv)) {
        ctx.error = kBad;
        return false;
    }
    const uint64_t ib = iv.begin + byte_member(doc, ind, "byteOffset");
    const uint64_t vb = vv.begin + byte_member(doc, val, "byteOffset");
    const uint64_t count = static_cast<uint64_t>(n);
    if (ib + count * isize > iv.end || vb + count * esize > vv.end) {
        ctx.error = kBad;
        return false;
    }
    for (uint64_t j = 0; j < count; ++j) {
        const uint64_t e = static_cast<uint64_t>(read_component(iv.buffer->data() + ib + j * isize, itype, false));
        if (e >= elements) {
            ctx.error = kBad;
            return false;
        }
        for (uint64_t k = 0; k < comps; ++k)
            values[e * comps + k] =
                read_component(vv.buffer->data() + vb + j * esize + k * component_size(ctype), ctype, normalized);
    }
    return true;
}

}  // namespace

bool read_gltf_accessor(GltfContext& ctx, int32_t accessor, std::vector<double>& values, int32_t& components,
                        size_t& count) {
    values.clear();
    components = 0;
    count = 0;
    if (accessor < 0) return true;
    const JsonDoc& doc = ctx.doc;
    int32_t view_index = json_int(doc, json_member(doc, accessor, "bufferView"), -1);
    int32_t ctype = json_int(doc, json_member(doc, accessor, "componentType"), 5126);
    int32_t cnt = json_int(doc, json_member(doc, accessor, "count"), 0);
    std::string type = json_string(doc, json_member(doc, accessor, "type"), "");
    uint64_t acc_off = byte_member(doc, accessor, "byteOffset");
    int32_t normalized_m = json_member(doc, accessor, "normalized");
    bool normalized = normalized_m >= 0 && doc.pool[static_cast<size_t>(normalized_m)].kind == JsonBool &&
                      doc.pool[static_cast<size_t>(normalized_m)].boolean;
    int32_t sparse = json_member(doc, accessor, "sparse");
    if (sparse >= 0 && doc.pool[static_cast<size_t>(sparse)].kind != JsonObject) sparse = -1;
    components = gltf_type_components(type);
    // Without a view the elements are zeros that only sparse values make
    // into anything; without those either there is nothing to read (a
    // Draco-compressed attribute looks like this).
    if ((view_index < 0 && sparse < 0) || components == 0) {
        components = 0;
        ctx.error = "glTF accessor 缺 bufferView/type";
        return false;
    }
    const uint64_t size = component_size(ctype);
    if (size == 0) {
        ctx.error = "glTF 不支持的 componentType";
        return false;
    }
    const uint64_t elements = cnt < 0 ? 0 : static_cast<uint64_t>(cnt);
    const uint64_t comps = static_cast<uint64_t>(components);
    const uint64_t elem_bytes = size * comps;
    count = static_cast<size_t>(elements);
    if (view_index >= 0) {
        ViewBytes v;
        if (!view_bytes(ctx, view_index, v)) return false;
        uint64_t base = v.begin + acc_off;
        uint64_t elem_stride = v.stride > 0 ? v.stride : elem_bytes;
        // A stride shorter than one element is no valid layout; taken as it
        // is, a small buffer would stand for a vertex count many times its size.
        if (elem_stride < elem_bytes) {
            ctx.error = "glTF accessor 越界";
            return false;
        }
        // Elements that lie wholly inside the view; sized from the bytes,
        // not from a count the file may have made up.
        uint64_t fit = 0;
        if (v.end >= base + elem_bytes) fit = (v.end - base - elem_bytes) / elem_stride + 1;
        uint64_t take = elements < fit ? elements : fit;
        values.reserve(static_cast<size_t>(take * comps));
        for (uint64_t j = 0; j < take; ++j)
            for (uint64_t k = 0; k < comps; ++k)
                values.push_back(read_component(v.buffer->data() + base + elem_stride * j + size * k, ctype, normalized));
        if (take < elements) {
            ctx.error = "glTF accessor 越界";
            return false;
        }
    } else {
        // Zeros, but no more of them than the buffers hold bytes: a made-up
        // count must not claim the memory.
        uint64_t held = 0;
        for (const auto& b : ctx.buffers) held += b.size();
        if (elements > std::max<uint64_t>(held, 65536)) {
            ctx.error = "glTF accessor 越界";
            return false;
        }
        values.assign(static_cast<size_t>(elements * comps), 0.0);
    }
    return sparse < 0 || apply_sparse(ctx, sparse, ctype, normalized, comps, elements, values);
}

bool read_gltf_image(GltfContext& ctx, int32_t image, ModelMesh& mesh) {
    if (image < 0) return false;
    const JsonDoc& doc = ctx.doc;
    std::string mime = json_string(doc, json_member(doc, image, "mimeType"), "");
    std::string uri = json_string(doc, json_member(doc, image, "uri"), "");
    if (!uri.empty() && uri.compare(0, 5, "data:") != 0) {
        std::vector<uint8_t> bytes;
        std::string tried, refused;
        if (!read_referenced_file(ctx, uri, bytes, tried, refused)) {
            ctx.error = refused.empty() ? "图像读不到：" + path_file_name(tried) : refused;
            return false;
        }
        std::string ext = file_extension_lower_2(tried);
        mesh.texture_bytes = std::move(bytes);
        mesh.texture_type = (ext == ".jpg" || ext == ".jpeg") ? ".jpg" : ".png";
        return true;
    }
    if (!uri.empty()) {
        size_t comma = uri.find(',');
        if (comma == std::string::npos) return false;
        std::string header = uri.substr(0, comma);
        std::vector<uint8_t> bytes;
        if (!base64_decode(uri.data() + comma + 1, uri.size() - comma - 1, bytes)) return false;
        mesh.texture_bytes = std::move(bytes);
        mesh.texture_type =
            (header.find("jpeg") != std::string::npos || header.find("jpg") != std::string::npos) ? ".jpg" : ".png";
        return true;
    }
    int32_t vi = index_member(doc, image, "bufferView");
    if (vi < 0) return false;
    int32_t view = root_item(ctx, "bufferViews", vi);
    if (view < 0) return false;
    int32_t buffer = json_int(doc, json_member(doc, view, "buffer"), 0);
    uint64_t o = byte_member(doc, view, "byteOffset"), l = byte_member(doc, view, "byteLength");
    if (buffer < 0 || static_cast<size_t>(buffer) >= ctx.buffers.size()) return false;
    const std::vector<uint8_t>& b = ctx.buffers[static_cast<size_t>(buffer)];
    if (o + l > b.size()) return false;
    mesh.texture_bytes.assign(b.begin() + static_cast<std::ptrdiff_t>(o), b.begin() + static_cast<std::ptrdiff_t>(o + l));
    mesh.texture_type = mime.find("jpeg") != std::string::npos ? ".jpg" : ".png";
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
