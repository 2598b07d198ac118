// The vertices and triangles of a glTF primitive: positions under the
// node's matrix, normals turned with them, texture coordinates, colours and
// the index list, each from its accessor.
#include "model/input/gltf_parts.h"

#include "core/text/numbers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lq::gltf {

namespace {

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

// Element i was delivered whole.
bool delivered(const AccessorValues& a, size_t i) {
    return (i + 1) * static_cast<size_t>(a.components) <= a.values.size();
}

// The first n numbers of element i are finite: a value that is not (a
// degenerate normal of an exporter) keeps the vertex default instead.
bool finite_run(const AccessorValues& a, size_t i, int n) {
    for (int k = 0; k < n; ++k)
        if (!std::isfinite(a.values[i * static_cast<size_t>(a.components) + static_cast<size_t>(k)])) return false;
    return true;
}

// An attribute the primitive names whose data does not cover every vertex
// leaves the rest at the default: that is noted, never silent.
void note_short(GltfContext& ctx, const PrimitiveAttributes& attrs, const std::string& attribute, int32_t need,
                const AccessorValues& a, size_t vertices) {
    if (json_member(ctx.doc, attrs.object, attribute.c_str()) < 0) return;
    const size_t got = a.components >= need ? a.values.size() / static_cast<size_t>(a.components) : 0;
    if (got < vertices) log_attribute_fault(&gltf_log(ctx), attribute, vertices - got);
}

}  // namespace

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

PrimitiveAttributes primitive_attributes(const GltfContext& ctx, int32_t prim, int32_t texcoord_set) {
    const JsonDoc& doc = ctx.doc;
    PrimitiveAttributes a;
    a.object = json_member(doc, prim, "attributes");
    a.texcoord_name = "TEXCOORD_" + std::to_string(texcoord_set);
    a.position = gltf_accessor_node(ctx, json_member(doc, a.object, "POSITION"));
    a.normal = gltf_accessor_node(ctx, json_member(doc, a.object, "NORMAL"));
    a.texcoord = gltf_accessor_node(ctx, json_member(doc, a.object, a.texcoord_name.c_str()));
    a.colour = gltf_accessor_node(ctx, json_member(doc, a.object, "COLOR_0"));
    a.indices = json_member(doc, prim, "indices");
    return a;
}

bool place_positions(GltfContext& ctx, const AccessorValues& positions, ModelMesh& mesh) {
    static const char* kBadPosition = "glTF 顶点坐标无效（非有限或超出范围）";
    if (!all_within(positions.values, kMaxCoordinate)) {
        ctx.error = kBadPosition;
        return false;
    }
    const size_t pc = static_cast<size_t>(positions.components);
    mesh.vertices.resize(positions.count);
    for (size_t i = 0; i < positions.count; ++i) {
        const double* p = &positions.values[i * pc];
        double w[3];
        transform_point(mesh.matrix, p[0], p[1], p[2], w);
        for (int k = 0; k < 3; ++k)
            if (!finite_within(w[k], kMaxCoordinate)) {
                ctx.error = kBadPosition;
                return false;
            }
        if (i == 0)
            for (int k = 0; k < 3; ++k) mesh.anchor[k] = w[k];
        for (int k = 0; k < 3; ++k) mesh.vertices[i].position[k] = static_cast<float>(w[k] - mesh.anchor[k]);
    }
    return true;
}

void read_normals(GltfContext& ctx, const PrimitiveAttributes& attrs, AccessorValues& a, ModelMesh& mesh) {
    read_gltf_accessor(ctx, attrs.normal, a.values, a.components, a.count);
    const size_t pn = mesh.vertices.size();
    note_short(ctx, attrs, "NORMAL", 3, a, pn);
    if (a.components < 3) return;
    double nm[9];
    bool rotation_only = true;
    normal_matrix(mesh.matrix, nm, rotation_only);
    for (size_t i = 0; i < pn && delivered(a, i); ++i) {
        if (!finite_run(a, i, 3)) continue;
        const double* n = &a.values[i * static_cast<size_t>(a.components)];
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

void read_texcoords(GltfContext& ctx, const PrimitiveAttributes& attrs, const TexCoordMap& map, AccessorValues& a,
                    ModelMesh& mesh) {
    read_gltf_accessor(ctx, attrs.texcoord, a.values, a.components, a.count);
    const size_t pn = mesh.vertices.size();
    note_short(ctx, attrs, attrs.texcoord_name, 2, a, pn);
    if (a.components < 2) return;
    const size_t c = static_cast<size_t>(a.components);
    for (size_t i = 0; i < pn && delivered(a, i); ++i) {
        if (!finite_run(a, i, 2)) continue;
        // glTF puts v = 0 at the top of the image, OpenSceneGraph at the
        // bottom: without the flip every texture comes out mirrored.
        const double u = a.values[i * c], v = a.values[i * c + 1];
        mesh.vertices[i].uv[0] = static_cast<float>(map.u[0] * u + map.u[1] * v + map.u[2]);
        mesh.vertices[i].uv[1] = static_cast<float>(1.0 - (map.v[0] * u + map.v[1] * v + map.v[2]));
    }
}

size_t read_colours(GltfContext& ctx, const PrimitiveAttributes& attrs, AccessorValues& a, ModelMesh& mesh) {
    read_gltf_accessor(ctx, attrs.colour, a.values, a.components, a.count);
    const size_t pn = mesh.vertices.size();
    note_short(ctx, attrs, "COLOR_0", 3, a, pn);
    size_t coloured = 0;
    if (a.components < 3) return coloured;
    const size_t c = static_cast<size_t>(a.components);
    for (size_t i = 0; i < pn && delivered(a, i); ++i) {
        if (finite_run(a, i, 3))
            for (size_t k = 0; k < 3; ++k) mesh.vertices[i].colour[k] = static_cast<float>(a.values[i * c + k]);
        coloured = i + 1;
    }
    return coloured;
}

bool read_indices(GltfContext& ctx, const PrimitiveAttributes& attrs, int32_t mode, AccessorValues& a,
                  ModelMesh& mesh) {
    if (attrs.indices < 0) return true;
    const JsonDoc& doc = ctx.doc;
    // Without its indices a primitive draws nothing: an index accessor that
    // cannot be read at all refuses the file, named as what it is.
    const int32_t ia = gltf_accessor_node(ctx, attrs.indices);
    const int32_t place = json_int(doc, attrs.indices, -1);
    if (ia < 0) {
        ctx.error = "glTF 图元的 indices 指向不存在的 accessor " + std::to_string(place) + "，已拒绝";
        return false;
    }
    bool idx_ok = read_gltf_accessor(ctx, ia, a.values, a.components, a.count);
    if (!idx_ok && a.values.empty()) {
        const int32_t view = json_int(doc, json_member(doc, ia, "bufferView"), -1);
        const size_t views = json_array_size(doc, json_member(doc, doc.root, "bufferViews"));
        if (view >= 0 && static_cast<size_t>(view) >= views)
            ctx.error = "glTF 索引 accessor " + std::to_string(place) + " 的 bufferView " + std::to_string(view) +
                        " 越界（文件只有 " + std::to_string(views) + " 个 bufferView），已拒绝";
        else
            ctx.error = "glTF 索引 accessor " + std::to_string(place) + " 读取失败：" + ctx.error + "，已拒绝";
        return false;
    }
    size_t use = a.values.size();
    // A failed index read keeps only the whole triangles it delivered.
    if (!idx_ok && mode == 4) use -= use % 3;
    mesh.indices.reserve(use);
    for (size_t i = 0; i < use; ++i) {
        double d = a.values[i];
        mesh.indices.push_back(!(d >= 0) ? 0u : static_cast<uint32_t>(d > 4294967295.0 ? 4294967295.0 : d));
    }
    return true;
}

}  // namespace lq::gltf
