/*
 * Counts, measures, describes and tidies a ModelScene, working on its mesh list in place or by
 * reading it. Positions come in two forms: relative to a mesh's anchor, or plain once
 * fold_mesh_anchors has run. position_box adds the anchor and so fits both forms, while
 * scene_mesh_bounds reads positions alone, so its boxes are in scene coordinates only after the
 * fold.
 */
#include "model/input/model_scene.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace lq {

void destroy_model_adapt_options(ModelAdaptOptions& o) {
    o.work_folder.clear();
    o.work_folder.shrink_to_fit();
}

const char* model_input_kind_name(ModelInputKind kind) {
    switch (kind) {
        case 0: return "OSGB";
        case 1: return "OSG 插件网格";
        case 2: return "glTF/GLB";
        case 3: return "3D Tiles";
        default: return "未知";
    }
}

uint64_t scene_vertex_count(const ModelScene& s) {
    uint64_t n = 0;
    for (const auto& m : s.meshes) n += m.vertices.size();
    return n;
}

uint64_t scene_triangle_count(const ModelScene& s) {
    uint64_t n = 0;
    // Without indices, consecutive vertices form the triangles. The division drops an incomplete
    // tail: 8 indices count as 2 triangles.
    for (const auto& m : s.meshes) n += (m.indices.empty() ? m.vertices.size() : m.indices.size()) / 3;
    return n;
}

uint64_t scene_texture_count(const ModelScene& s) {
    uint64_t n = 0;
    for (const auto& m : s.meshes) n += m.texture_bytes.empty() ? 0 : 1;
    return n;
}

void scene_mesh_bounds(ModelScene& s) {
    for (auto& m : s.meshes) {
        // The box starts inverted so that the first real coordinate replaces both ends; a NaN
        // fails both comparisons and changes nothing.
        double mn[3] = {1e300, 1e300, 1e300}, mx[3] = {-1e300, -1e300, -1e300};
        for (const auto& v : m.vertices)
            for (int k = 0; k < 3; ++k) {
                double d = v.position[k];
                if (d < mn[k]) mn[k] = d;
                if (d > mx[k]) mx[k] = d;
            }
        if (m.vertices.empty() || mn[0] > mx[0]) {
            for (double& b : m.bounds) b = 0;
            continue;
        }
        for (int k = 0; k < 3; ++k) {
            m.bounds[k] = mn[k];
            m.bounds[3 + k] = mx[k];
        }
    }
}

// Only widens, so the caller sets up an inverted box and a false `any` first; several calls can
// then add up.
void position_box(const std::vector<ModelMesh>& meshes, double mn[3], double mx[3], bool& any) {
    for (const ModelMesh& m : meshes)
        for (const MeshVertex& v : m.vertices) {
            any = true;
            for (int k = 0; k < 3; ++k) {
                double d = m.anchor[k] + static_cast<double>(v.position[k]);
                mn[k] = std::min(mn[k], d);
                mx[k] = std::max(mx[k], d);
            }
        }
}

std::string cut_utf8_text(const std::string& text, size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // Steps back from a continuation byte to its lead byte: cutting "A中" (1 + 3 bytes) at 2 moves
    // n to 1 and gives "A".
    size_t n = max_bytes;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return text.substr(0, n);
}

std::string format_fixed(double v, int decimals) {
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) return "0";
    return std::string(buf, r.ptr);
}

std::string model_scene_summary(const ModelScene& s) {
    std::string t = std::string("格式=") + model_input_kind_name(s.kind) + " 分块=" + std::to_string(s.meshes.size()) +
                    " 顶点=" + std::to_string(scene_vertex_count(s)) + " 三角面=" +
                    std::to_string(scene_triangle_count(s)) + " 纹理=" + std::to_string(scene_texture_count(s)) +
                    " 原点=(" + format_fixed(s.origin[0], 3) + "," + format_fixed(s.origin[1], 3) + "," +
                    format_fixed(s.origin[2], 3) + ") SRS=" + (s.srs.empty() ? std::string("(无)") : s.srs) +
                    " 地理参考=" + (s.georeferenced ? "是" : "否") + " 层级=" + (s.layered ? "是" : "否") +
                    "\n提示=" + s.hint;
    // The hint stands last, so an overlong text loses its end first.
    return cut_utf8_text(t, 1023);
}

void fold_mesh_anchors(ModelScene& s) {
    for (auto& m : s.meshes) {
        if (m.anchor[0] == 0 && m.anchor[1] == 0 && m.anchor[2] == 0) continue;
        // The sum is rounded to float, which near 6378137 has steps of 0.5, so the anchor should
        // be small by now.
        for (auto& v : m.vertices)
            for (int k = 0; k < 3; ++k) v.position[k] = static_cast<float>(m.anchor[k] + static_cast<double>(v.position[k]));
        for (double& a : m.anchor) a = 0;
    }
}

bool drop_bad_triangles(ModelMesh& m) {
    if (m.indices.empty()) return m.vertices.size() >= 3;
    const size_t n = m.vertices.size();
    size_t out = 0;
    for (size_t i = 0; i + 3 <= m.indices.size(); i += 3) {
        uint32_t a = m.indices[i], b = m.indices[i + 1], c = m.indices[i + 2];
        if (a >= n || b >= n || c >= n) continue;
        // Compacts in place: `out` never passes `i`, so no unread index is overwritten. With 4
        // vertices, 0 1 2, 0 9 2, 1 2 3 becomes 0 1 2, 1 2 3.
        m.indices[out++] = a;
        m.indices[out++] = b;
        m.indices[out++] = c;
    }
    m.indices.resize(out);
    return out > 0;
}

}  // namespace lq
