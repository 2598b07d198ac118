#include "vector/overlay.h"

#include "core/vector/shp_reader.h"
#include "core/vector/shp_writer.h"
#include "vector/geom_kernel.h"
#include "vector/polygon_boolean.h"

#include <cmath>
#include <map>
#include <memory>

namespace lq {

bool is_qualifying_polygon(const VectorFeature& f) { return f.kind == 2 && f.points.size() >= 3; }

DbfRow join_attribute_rows(const DbfRow& a, size_t na, const DbfRow& b, size_t nb) {
    DbfRow r;
    r.reserve(na + nb);
    for (size_t i = 0; i < na; ++i) r.push_back(i < a.size() ? a[i] : std::string());
    for (size_t i = 0; i < nb; ++i) r.push_back(i < b.size() ? b[i] : std::string());
    return r;
}

DbfRow extend_attribute_row(const DbfRow& a, const DbfRow& b, size_t na, size_t nb) {
    DbfRow r = a;
    pad_row(r, na);
    for (size_t i = 0; i < nb; ++i) r.push_back(i < b.size() ? b[i] : std::string());
    return r;
}

namespace {

const DbfRow kEmptyRow;

// A polygon set with its boxes, so that each boolean gets only the members
// that can touch its subject: the result is the same, the work is not.
struct IndexedPolygons {
    std::vector<PolygonWithHoles> polys;
    std::vector<BBox> boxes;
    mutable std::unique_ptr<BoxIndex> index;
    void add(PolygonWithHoles p) {
        boxes.push_back(polygon_bbox(p));
        polys.push_back(std::move(p));
        index.reset();
    }
    // Members whose box overlaps b, in list order.
    const std::vector<size_t>& candidates(const BBox& b) const {
        if (!index) index = std::make_unique<BoxIndex>(boxes);
        index->query(b, hits);
        return hits;
    }
    std::vector<PolygonWithHoles> near(const BBox& b) const {
        std::vector<PolygonWithHoles> out;
        for (size_t i : candidates(b)) out.push_back(polys[i]);
        return out;
    }
    mutable std::vector<size_t> hits;
};

// subject minus the set. With nothing of the set near it the subject is
// returned whole, normalised by the same engine (a difference with an
// empty clip set would fail and lose the polygon).
bool subtract(const PolygonWithHoles& a, const IndexedPolygons& set,
              std::vector<PolygonWithHoles>& out) {
    std::string msg;
    std::vector<PolygonWithHoles> clip = set.near(polygon_bbox(a));
    if (clip.empty()) return polygon_boolean({a}, {}, kBoolUnion, out, msg, 8);
    return polygon_boolean({a}, clip, kBoolDifference, out, msg, 8);
}

bool intersect_with(const PolygonWithHoles& a, const IndexedPolygons& set,
                    std::vector<PolygonWithHoles>& out) {
    std::string msg;
    out.clear();
    std::vector<PolygonWithHoles> clip = set.near(polygon_bbox(a));
    if (clip.empty()) return true;
    return polygon_boolean({a}, clip, kBoolIntersection, out, msg, 8);
}

bool intersect_pair(const PolygonWithHoles& a, const PolygonWithHoles& b,
                    std::vector<PolygonWithHoles>& out) {
    std::string msg;
    return polygon_boolean({a}, {b}, kBoolIntersection, out, msg, 8);
}

void emit(OpResult& r, const std::vector<PolygonWithHoles>& pieces, const DbfRow& row, int& n) {
    for (const PolygonWithHoles& p : pieces) {
        append_polygon_geometry(r.geometries, p);
        r.rows.push_back(row);
        ++n;
    }
}

std::string text_of(const char* t) { return t ? std::string(t) : std::string(); }

// B for erase, intersect and union: its qualifying polygons and features.
struct LayerB {
    std::vector<VectorFeature> features;  // qualifying, file order
    std::vector<DbfFieldDef> fields;
    IndexedPolygons polys;
    std::vector<BBox> boxes;
};

bool read_b(const std::string& path, LayerB& b, std::string& message) {
    std::vector<PolygonWithHoles> polys;
    std::vector<VectorFeature> feats;
    int skipped = 0;
    if (!read_polygon_layer(path, polys, nullptr, nullptr, feats, b.fields, message, skipped))
        return false;
    for (VectorFeature& f : feats) {
        if (!is_qualifying_polygon(f)) continue;
        b.polys.add(feature_to_polygon(f));
        b.boxes.push_back(feature_bbox(f));
        b.features.push_back(std::move(f));
    }
    return true;
}

std::string count_text(int n) { return std::to_string(n); }

}  // namespace

bool clip_by_layer_op(const std::vector<VectorFeature>& features,
                      const std::vector<DbfFieldDef>& fields, double, double, double,
                      const char* text, std::vector<OutputGeometry>& out_geoms,
                      std::vector<DbfFieldDef>& out_fields, std::vector<DbfRow>& out_rows,
                      int32_t& shape_type, std::string& message) {
    std::string path = text_of(text);
    if (path.empty()) {
        message = "未指定裁剪面 SHP";
        return false;
    }
    std::vector<VectorFeature> bf;
    std::vector<DbfFieldDef> bfields;
    std::vector<DbfRow> brows;
    std::string bprj, err;
    if (!read_shp_layer(path, bf, bfields, brows, bprj, err, true)) {
        message = "读取裁剪面失败: " + err;
        return false;
    }
    IndexedPolygons clip;
    for (const VectorFeature& f : bf)
        if (is_qualifying_polygon(f)) clip.add(feature_to_polygon(f));
    if (clip.polys.empty()) {
        message = "裁剪面无有效面要素";
        return false;
    }
    // Points and lines are judged against the nested clip polygons: a point
    // in a hole is outside, as the polygons themselves are cut at the hole.
    auto inside = [&](const Point2d& p) {
        for (size_t i = 0; i < clip.polys.size(); ++i)
            if (point_in_box(p.x, p.y, clip.boxes[i]) &&
                polygon_contains_point(p.x, p.y, clip.polys[i]))
                return true;
        return false;
    };
    OpResult r;
    r.shape_type = shape_type_of(features);
    r.fields = fields;
    int n = 0;
    for (const VectorFeature& f : features) {
        if (f.kind == 1) {
            if (!f.points.empty() && inside(f.points[0])) {
                r.geometries.push_back(rings_geometry({Ring{f.points[0]}}));
                r.rows.push_back(f.attrs);
            }
        } else if (f.kind == 0) {
            if (!f.points.empty() && inside(f.points.front()) && inside(f.points.back())) {
                r.geometries.push_back(rings_geometry(feature_rings(f)));
                r.rows.push_back(f.attrs);
            }
        } else {
            std::vector<PolygonWithHoles> pieces;
            if (intersect_with(feature_to_polygon(f), clip, pieces)) emit(r, pieces, f.attrs, n);
        }
    }
    out_geoms = std::move(r.geometries);
    out_fields = std::move(r.fields);
    out_rows = std::move(r.rows);
    shape_type = r.shape_type;
    if (out_geoms.empty()) {
        message = "裁剪后无要素";
        return false;
    }
    message = "裁剪完成: 面要素输出 " + count_text(n) + " 块";
    return true;
}

bool erase_by_layer_op(const std::vector<VectorFeature>& features,
                       const std::vector<DbfFieldDef>& fields, double, double, double,
                       const char* text, std::vector<OutputGeometry>& out_geoms,
                       std::vector<DbfFieldDef>& out_fields, std::vector<DbfRow>& out_rows,
                       int32_t& shape_type, std::string& message) {
    std::string path = text_of(text);
    if (path.empty()) {
        message = "未指定擦除图层 SHP";
        return false;
    }
    LayerB b;
    if (!read_b(path, b, message)) return false;
    if (b.features.empty()) {
        message = "擦除图层无有效面要素";
        return false;
    }
    OpResult r;
    r.shape_type = 5;
    r.fields = fields;
    int n = 0;
    for (const VectorFeature& f : features) {
        if (!is_qualifying_polygon(f)) continue;
        std::vector<PolygonWithHoles> pieces;
        if (subtract(feature_to_polygon(f), b.polys, pieces)) emit(r, pieces, f.attrs, n);
    }
    out_geoms = std::move(r.geometries);
    out_fields = std::move(r.fields);
    out_rows = std::move(r.rows);
    shape_type = 5;
    if (out_geoms.empty()) {
        message = "擦除后无要素（全部被覆盖）";
        return false;
    }
    message = "擦除完成: 输出 " + count_text(n) + " 要素";
    return true;
}

namespace {
void intersect_pairs(const std::vector<VectorFeature>& features, const LayerB& b, size_t na,
                     size_t nb, OpResult& r, int& n) {
    for (const VectorFeature& f : features) {
        if (!is_qualifying_polygon(f)) continue;
        BBox ab = feature_bbox(f);
        PolygonWithHoles ap = feature_to_polygon(f);
        std::vector<size_t> near = b.polys.candidates(ab);
        for (size_t j : near) {
            if (!bbox_overlap(ab, b.boxes[j])) continue;
            std::vector<PolygonWithHoles> pieces;
            if (intersect_pair(ap, b.polys.polys[j], pieces))
                emit(r, pieces, join_attribute_rows(f.attrs, na, b.features[j].attrs, nb), n);
        }
    }
}

bool finish(OpResult& r, std::vector<OutputGeometry>& g, std::vector<DbfFieldDef>& fl,
            std::vector<DbfRow>& rows, int32_t& st) {
    g = std::move(r.geometries);
    fl = std::move(r.fields);
    rows = std::move(r.rows);
    st = r.shape_type;
    return !g.empty();
}
}  // namespace

bool intersect_op(const std::vector<VectorFeature>& features,
                  const std::vector<DbfFieldDef>& fields, double, double, double,
                  const char* text, std::vector<OutputGeometry>& out_geoms,
                  std::vector<DbfFieldDef>& out_fields, std::vector<DbfRow>& out_rows,
                  int32_t& shape_type, std::string& message) {
    std::string path = text_of(text);
    if (path.empty()) {
        message = "未指定第二图层 SHP";
        return false;
    }
    LayerB b;
    if (!read_b(path, b, message)) return false;
    if (b.features.empty()) {
        message = "第二图层无有效面要素";
        return false;
    }
    OpResult r;
    r.shape_type = 5;
    merge_field_defs(fields, b.fields, r.fields);
    int n = 0;
    intersect_pairs(features, b, fields.size(), b.fields.size(), r, n);
    if (!finish(r, out_geoms, out_fields, out_rows, shape_type)) {
        message = "两图层无相交部分";
        return false;
    }
    message = "相交完成: 输出 " + count_text(n) + " 要素";
    return true;
}

bool union_op(const std::vector<VectorFeature>& features, const std::vector<DbfFieldDef>& fields,
              double, double, double, const char* text, std::vector<OutputGeometry>& out_geoms,
              std::vector<DbfFieldDef>& out_fields, std::vector<DbfRow>& out_rows,
              int32_t& shape_type, std::string& message) {
    std::string path = text_of(text);
    if (path.empty()) {
        message = "未指定第二图层 SHP";
        return false;
    }
    LayerB b;
    if (!read_b(path, b, message)) return false;
    if (b.features.empty()) {
        message = "第二图层无有效面要素";
        return false;
    }
    OpResult r;
    r.shape_type = 5;
    merge_field_defs(fields, b.fields, r.fields);
    size_t na = fields.size(), nb = b.fields.size();
    int n = 0;
    IndexedPolygons apolys;
    for (const VectorFeature& f : features) {
        if (!is_qualifying_polygon(f)) continue;
        PolygonWithHoles ap = feature_to_polygon(f);
        std::vector<PolygonWithHoles> pieces;
        if (subtract(ap, b.polys, pieces))
            emit(r, pieces, join_attribute_rows(f.attrs, na, kEmptyRow, nb), n);
        apolys.add(std::move(ap));
    }
    intersect_pairs(features, b, na, nb, r, n);
    for (size_t j = 0; j < b.features.size(); ++j) {
        std::vector<PolygonWithHoles> pieces;
        if (subtract(b.polys.polys[j], apolys, pieces))
            emit(r, pieces, join_attribute_rows(kEmptyRow, na, b.features[j].attrs, nb), n);
    }
    if (!finish(r, out_geoms, out_fields, out_rows, shape_type)) {
        message = "联合后无要素";
        return false;
    }
    message = "联合完成: 输出 " + count_text(n) + " 要素";
    return true;
}

bool dissolve_op(const std::vector<VectorFeature>& features, const std::vector<DbfFieldDef>& fields,
                 double p1, double, double, const char*, std::vector<OutputGeometry>& out_geoms,
                 std::vector<DbfFieldDef>& out_fields, std::vector<DbfRow>& out_rows,
                 int32_t& shape_type, std::string& message) {
    out_geoms.clear();
    out_rows.clear();
    shape_type = shape_type_of(features);
    out_fields = fields;
    int32_t fi = param_int(p1, -1);
    bool has_field = fi >= 0 && static_cast<size_t>(fi) < fields.size();
    std::map<std::string, std::vector<size_t>> groups;
    for (size_t i = 0; i < features.size(); ++i) {
        const DbfRow& a = features[i].attrs;
        std::string key = (has_field && static_cast<size_t>(fi) < a.size()) ? a[fi] : "ALL";
        groups[key].push_back(i);
    }
    for (const auto& [key, idx] : groups) {
        DbfRow row(fields.size());
        if (has_field) row[fi] = key;
        std::vector<PolygonWithHoles> subj;
        for (size_t i : idx)
            if (is_qualifying_polygon(features[i])) subj.push_back(feature_to_polygon(features[i]));
        if (!subj.empty()) {
            std::vector<PolygonWithHoles> merged;
            if (!polygon_boolean(subj, {}, kBoolUnion, merged, message, 8)) {
                out_geoms.clear();
                out_rows.clear();
                return false;
            }
            for (const PolygonWithHoles& p : merged) {
                append_polygon_geometry(out_geoms, p);
                out_rows.push_back(row);
            }
        }
        for (size_t i : idx) {
            if (is_qualifying_polygon(features[i])) continue;
            out_geoms.push_back(rings_geometry(feature_rings(features[i])));
            out_rows.push_back(row);
        }
    }
    if (out_geoms.empty()) {
        message = "融合后无要素";
        return false;
    }
    message = "融合完成: " + std::to_string(groups.size()) + " 组";
    return true;
}

// ---- file-level entries ----

bool tool_clip(const std::string& in, const std::string& clip, const std::string& out,
               std::string& message) {
    if (refuse_output_over_input(out, {clip}, message)) return false;
    return run_op_tool(in, out, clip_by_layer_op, 0, 0, 0, clip.c_str(), message);
}
bool tool_erase(const std::string& in, const std::string& b, const std::string& out,
                std::string& message) {
    if (refuse_output_over_input(out, {b}, message)) return false;
    return run_op_tool(in, out, erase_by_layer_op, 0, 0, 0, b.c_str(), message);
}
bool tool_intersect(const std::string& in, const std::string& b, const std::string& out,
                    std::string& message) {
    if (refuse_output_over_input(out, {b}, message)) return false;
    return run_op_tool(in, out, intersect_op, 0, 0, 0, b.c_str(), message);
}
bool tool_union(const std::string& in, const std::string& b, const std::string& out,
                std::string& message) {
    if (refuse_output_over_input(out, {b}, message)) return false;
    return run_op_tool(in, out, union_op, 0, 0, 0, b.c_str(), message);
}
bool tool_dissolve(const std::string& in, const std::string& out, int field_index,
                   std::string& message) {
    return run_op_tool(in, out, dissolve_op, field_index, 0, 0, nullptr, message);
}

namespace {

struct TwoLayers {
    VectorLayer a, b;
    std::vector<size_t> aq, bq;  // qualifying polygon features
    IndexedPolygons apolys, bpolys;
    std::vector<DbfFieldDef> fields;
};

// The skeleton of the self-contained overlays: B path, A, B, qualifying
// polygons, merged fields.
bool read_two(const std::string& a, const std::string& b, const std::string& out,
              const char* no_b, const char* b_prefix, TwoLayers& t, std::string& message) {
    message.clear();
    if (b.empty()) {
        message = no_b;
        return false;
    }
    if (refuse_output_over_input(out, {a, b}, message)) return false;
    if (!read_layer(a, t.a, message)) return false;
    std::string err;
    if (!read_layer(b, t.b, err)) {
        message = std::string(b_prefix) + err;
        return false;
    }
    for (size_t i = 0; i < t.a.features.size(); ++i)
        if (is_qualifying_polygon(t.a.features[i])) {
            t.aq.push_back(i);
            t.apolys.add(feature_to_polygon(t.a.features[i]));
        }
    for (size_t i = 0; i < t.b.features.size(); ++i)
        if (is_qualifying_polygon(t.b.features[i])) {
            t.bq.push_back(i);
            t.bpolys.add(feature_to_polygon(t.b.features[i]));
        }
    merge_field_defs(t.a.fields, t.b.fields, t.fields);
    return true;
}

bool write_two(const std::string& a_path, const std::string& out, TwoLayers& t, OpResult& r,
               std::string& message) {
    return write_op_result(a_path, out, r, t.a.prj, message);
}

}  // namespace

bool tool_identity(const std::string& a, const std::string& b, const std::string& out,
                   std::string& message) {
    TwoLayers t;
    if (!read_two(a, b, out, "未指定标识图层", "读取标识图层失败: ", t, message)) return false;
    if (t.bq.empty()) {
        message = "标识图层无有效面要素";
        return false;
    }
    OpResult r;
    r.shape_type = 5;
    r.fields = t.fields;
    size_t na = t.a.fields.size(), nb = t.b.fields.size();
    int n = 0;
    for (size_t k = 0; k < t.aq.size(); ++k) {
        const VectorFeature& f = t.a.features[t.aq[k]];
        const PolygonWithHoles& ap = t.apolys.polys[k];
        std::vector<PolygonWithHoles> pieces;
        if (subtract(ap, t.bpolys, pieces))
            emit(r, pieces, extend_attribute_row(f.attrs, kEmptyRow, na, nb), n);
        BBox ab = t.apolys.boxes[k];
        std::vector<size_t> near = t.bpolys.candidates(ab);
        for (size_t j : near) {
            std::vector<PolygonWithHoles> in;
            std::string msg;
            if (polygon_boolean({t.bpolys.polys[j]}, {ap}, kBoolIntersection, in, msg, 8))
                emit(r, in, extend_attribute_row(f.attrs, t.b.features[t.bq[j]].attrs, na, nb), n);
        }
    }
    if (r.geometries.empty()) {
        message = "标识后无要素";
        return false;
    }
    message = "标识完成: " + std::to_string(n) + " 要素";
    return write_two(a, out, t, r, message);
}

bool tool_symmetric_difference(const std::string& a, const std::string& b,
                               const std::string& out, std::string& message) {
    TwoLayers t;
    if (!read_two(a, b, out, "未指定第二图层", "读取第二图层失败: ", t, message)) return false;
    if (t.aq.empty() && t.bq.empty()) {
        message = "两图层均无有效面要素";
        return false;
    }
    OpResult r;
    r.shape_type = 5;
    r.fields = t.fields;
    size_t na = t.a.fields.size(), nb = t.b.fields.size();
    int n = 0;
    // A △ ∅ is A: subtract() keeps a polygon whole when nothing is near it.
    for (size_t k = 0; k < t.aq.size(); ++k) {
        std::vector<PolygonWithHoles> pieces;
        if (subtract(t.apolys.polys[k], t.bpolys, pieces))
            emit(r, pieces, extend_attribute_row(t.a.features[t.aq[k]].attrs, kEmptyRow, na, nb), n);
    }
    for (size_t k = 0; k < t.bq.size(); ++k) {
        std::vector<PolygonWithHoles> pieces;
        if (subtract(t.bpolys.polys[k], t.apolys, pieces))
            emit(r, pieces, extend_attribute_row(kEmptyRow, t.b.features[t.bq[k]].attrs, na, nb), n);
    }
    if (r.geometries.empty()) {
        message = "交集取反后无要素";
        return false;
    }
    message = "交集取反完成: " + std::to_string(n) + " 要素";
    return write_two(a, out, t, r, message);
}

bool tool_update(const std::string& a, const std::string& b, const std::string& out,
                 std::string& message) {
    TwoLayers t;
    if (!read_two(a, b, out, "未指定更新图层", "读取更新图层失败: ", t, message)) return false;
    if (t.bq.empty()) {
        message = "更新图层无有效面要素";
        return false;
    }
    OpResult r;
    r.shape_type = 5;
    r.fields = t.fields;
    size_t na = t.a.fields.size(), nb = t.b.fields.size();
    int n = 0;
    for (size_t k = 0; k < t.aq.size(); ++k) {
        std::vector<PolygonWithHoles> pieces;
        if (subtract(t.apolys.polys[k], t.bpolys, pieces))
            emit(r, pieces, extend_attribute_row(t.a.features[t.aq[k]].attrs, kEmptyRow, na, nb), n);
    }
    for (size_t k = 0; k < t.bq.size(); ++k)
        emit(r, {t.bpolys.polys[k]},
             extend_attribute_row(kEmptyRow, t.b.features[t.bq[k]].attrs, na, nb), n);
    message = "更新完成: " + std::to_string(n) + " 要素";
    return write_two(a, out, t, r, message);
}

namespace {
Point2d representative_point(const VectorFeature& f) {
    if (f.kind == 1 && !f.points.empty()) return f.points[0];
    return feature_vertex_centroid(f);
}
OutputGeometry feature_geometry(const VectorFeature& f) {
    if (f.kind == 1 && !f.points.empty()) return rings_geometry({Ring{f.points[0]}});
    return rings_geometry(feature_rings(f));
}
}  // namespace

bool tool_spatial_join(const std::string& a, const std::string& b, const std::string& out,
                       int mode, int join_type, double max_distance, std::string& message) {
    TwoLayers t;
    if (!read_two(a, b, out, "未指定连接图层", "读取连接图层失败: ", t, message)) return false;
    if (t.bq.empty()) {
        message = "连接图层无有效面要素";
        return false;
    }
    if (mode != 1 && mode != 2) mode = 0;
    if (!std::isfinite(max_distance)) max_distance = 0;
    OpResult r;
    r.shape_type = shape_type_of(t.a.features);
    size_t na = t.a.fields.size(), nb = t.b.fields.size();
    if (join_type == 1) {
        r.fields = t.a.fields;
        r.fields.push_back(make_field("JOIN_CNT", 'N', 10, 0));
    } else {
        r.fields = t.fields;
    }
    std::vector<Point2d> brep;
    std::vector<BBox> rep_boxes;
    BBox rep_ext;
    if (mode == 2)
        for (size_t j : t.bq) {
            Point2d p = representative_point(t.b.features[j]);
            brep.push_back(p);
            rep_boxes.push_back({p.x, p.y, p.x, p.y});
            rep_ext.min_x = std::min(rep_ext.min_x, p.x);
            rep_ext.min_y = std::min(rep_ext.min_y, p.y);
            rep_ext.max_x = std::max(rep_ext.max_x, p.x);
            rep_ext.max_y = std::max(rep_ext.max_y, p.y);
        }
    BoxIndex rep_index(rep_boxes);
    double rep_span = std::max(rep_ext.max_x - rep_ext.min_x, rep_ext.max_y - rep_ext.min_y);
    double rep_start = rep_span > 0 && std::isfinite(rep_span)
                           ? rep_span / std::sqrt(static_cast<double>(brep.size()) + 1)
                           : 1;
    std::vector<size_t> rep_cand;
    for (const VectorFeature& f : t.a.features) {
        std::vector<size_t> matches;  // indices into bq
        Point2d rp = representative_point(f);
        if (mode == 2) {
            // A growing square around the point: once the nearest found
            // lies within it, nothing outside can be nearer (and a tie
            // inside is settled by B order, as over the whole list).
            int best = -1;
            double bd = 0;
            for (double r = rep_start;; r *= 2) {
                bool everything =
                    !(r < 4 * rep_span + 4 * (std::fabs(rp.x - rep_ext.min_x) + std::fabs(rp.y - rep_ext.min_y)) + 1);
                if (everything) {
                    rep_cand.resize(brep.size());
                    for (size_t k = 0; k < rep_cand.size(); ++k) rep_cand[k] = k;
                } else {
                    rep_index.query(BBox{rp.x - r, rp.y - r, rp.x + r, rp.y + r}, rep_cand);
                }
                best = -1;
                for (size_t j : rep_cand) {
                    double dx = brep[j].x - rp.x, dy = brep[j].y - rp.y, d = dx * dx + dy * dy;
                    if (best < 0 || d < bd) {
                        best = static_cast<int>(j);
                        bd = d;
                    }
                }
                if (everything || (best >= 0 && bd <= r * r)) break;
            }
            if (best >= 0 && (max_distance <= 0 || max_distance * max_distance >= bd))
                matches.push_back(static_cast<size_t>(best));
        } else {
            BBox ab = feature_bbox(f);
            PolygonWithHoles ap;
            bool apoly = f.kind == 2;
            if (apoly && mode == 0) ap = feature_to_polygon(f);
            std::vector<size_t> near = t.bpolys.candidates(ab);
            for (size_t j : near) {
                const PolygonWithHoles& bp = t.bpolys.polys[j];
                bool hit = false;
                if (mode == 1) {
                    if (f.kind == 1 && f.points.empty()) continue;
                    hit = polygon_contains_point(rp.x, rp.y, bp);
                } else if (apoly) {
                    std::vector<PolygonWithHoles> in;
                    hit = intersect_pair(ap, bp, in) && !in.empty();
                } else {
                    hit = polygon_contains_point(rp.x, rp.y, bp);
                }
                if (hit) matches.push_back(j);
            }
        }
        r.geometries.push_back(feature_geometry(f));
        if (join_type == 1) {
            DbfRow row = f.attrs;
            pad_row(row, na);
            row.push_back(std::to_string(matches.size()));
            r.rows.push_back(std::move(row));
        } else {
            const DbfRow& brow = matches.empty() ? kEmptyRow : t.b.features[t.bq[matches[0]]].attrs;
            r.rows.push_back(extend_attribute_row(f.attrs, brow, na, nb));
        }
    }
    if (r.geometries.empty()) {
        message = "连接后无要素";
        return false;
    }
    message = "空间连接完成: " + std::to_string(r.geometries.size()) + " 要素";
    return write_two(a, out, t, r, message);
}

bool tool_split_by_layer(const std::string& a, const std::string& b, const std::string& out,
                         std::string& message) {
    TwoLayers t;
    if (!read_two(a, b, out, "未指定分割图层", "读取分割图层失败: ", t, message)) return false;
    if (t.bq.empty()) {
        message = "分割图层无有效面要素";
        return false;
    }
    OpResult r;
    r.shape_type = shape_type_of(t.a.features);
    r.fields = t.a.fields;
    int n = 0;
    for (const VectorFeature& f : t.a.features) {
        if (f.kind == 2) {
            PolygonWithHoles ap = feature_to_polygon(f);
            BBox ab = feature_bbox(f);
            std::vector<size_t> near = t.bpolys.candidates(ab);
            for (size_t j : near) {
                std::vector<PolygonWithHoles> in;
                if (intersect_pair(ap, t.bpolys.polys[j], in)) emit(r, in, f.attrs, n);
            }
            std::vector<PolygonWithHoles> rest;
            if (subtract(ap, t.bpolys, rest)) emit(r, rest, f.attrs, n);
        } else {
            Point2d rp = representative_point(f);
            bool any = false;
            std::vector<size_t> near = t.bpolys.candidates(BBox{rp.x, rp.y, rp.x, rp.y});
            for (size_t j : near) {
                const Ring& outer = t.bpolys.polys[j].outer;
                if (outer.size() >= 3 && point_in_ring_2(rp.x, rp.y, outer)) {
                    r.geometries.push_back(feature_geometry(f));
                    r.rows.push_back(f.attrs);
                    any = true;
                }
            }
            if (!any) {
                r.geometries.push_back(feature_geometry(f));
                r.rows.push_back(f.attrs);
            }
        }
    }
    if (r.geometries.empty()) {
        message = "分割后无要素";
        return false;
    }
    message = "分割完成: 输出 " + std::to_string(r.geometries.size()) + " 要素";
    return write_two(a, out, t, r, message);
}

// ---- selected polygons ----

bool merge_selected_op(const std::vector<VectorFeature>& features,
                       const std::vector<int32_t>& selection, std::vector<PolygonWithHoles>& out,
                       std::string& message) {
    out.clear();
    std::vector<PolygonWithHoles> subj;
    int left_out = 0;
    for (int32_t i : selection) {
        if (i < 0 || static_cast<size_t>(i) >= features.size()) {
            message = "选中要素索引越界";
            return false;
        }
        if (is_qualifying_polygon(features[i]))
            subj.push_back(feature_to_polygon(features[i]));
        else
            ++left_out;
    }
    if (subj.empty()) {
        message = "选中要素中没有面";
        return false;
    }
    if (!polygon_boolean(subj, {}, kBoolUnion, out, message, 8)) return false;
    if (out.empty()) {
        message = "合并结果为空";
        return false;
    }
    if (left_out > 0) message = "忽略非面要素 " + std::to_string(left_out) + " 个";
    return true;
}

bool overlay_selected_op(const std::vector<VectorFeature>& features,
                         const std::vector<int32_t>& selection, int code,
                         std::vector<int32_t>& removals,
                         std::vector<PolygonReplacement>& replacements, std::string& message) {
    removals.clear();
    replacements.clear();
    if (selection.size() < 2) {
        message = "请至少选中 2 个面要素";
        return false;
    }
    std::vector<PolygonWithHoles> polys;
    for (int32_t i : selection) {
        if (i < 0 || static_cast<size_t>(i) >= features.size()) {
            message = "选中要素索引越界";
            return false;
        }
        if (!is_qualifying_polygon(features[i])) {
            message = "选中要素中含非面要素";
            return false;
        }
        polys.push_back(feature_to_polygon(features[i]));
    }
    std::string msg;
    if (code == 0) {
        std::vector<PolygonWithHoles> u;
        if (!polygon_boolean(polys, {}, kBoolUnion, u, msg, 8)) {
            message = msg;
            return false;
        }
        if (u.empty()) {
            message = "合并结果为空";
            return false;
        }
        removals = selection;
        replacements.push_back({selection[0], std::move(u)});
        return true;
    }
    if (code == 1) {
        // The overlap may fall apart into several pieces; every piece is
        // carried on, so no part of the common area is lost.
        std::vector<PolygonWithHoles> cur{polys[0]};
        for (size_t k = 1; k < polys.size(); ++k) {
            std::vector<PolygonWithHoles> next;
            if (!polygon_boolean(cur, {polys[k]}, kBoolIntersection, next, msg, 8)) {
                message = msg;
                return false;
            }
            if (next.empty() || total_polygon_area(next) < 1e-9) {
                message = "选中面没有公共重叠部分";
                return false;
            }
            cur = std::move(next);
        }
        removals = selection;
        replacements.push_back({selection[0], std::move(cur)});
        return true;
    }
    if (code == 2 || code == 3) {
        int32_t tool_index = selection.back();
        const PolygonWithHoles& tool = polys.back();
        for (size_t k = 0; k < selection.size(); ++k) {
            if (selection[k] == tool_index) continue;
            std::vector<PolygonWithHoles> res;
            if (!polygon_boolean({polys[k]}, {tool}, code == 2 ? kBoolDifference : kBoolIntersection,
                                 res, msg, 8)) {
                message = msg;
                return false;
            }
            if (res.empty() || total_polygon_area(res) < 1e-9)
                removals.push_back(selection[k]);
            else
                replacements.push_back({selection[k], std::move(res)});
        }
        return true;
    }
    message = "未知叠加操作";
    return false;
}

}  // namespace lq
