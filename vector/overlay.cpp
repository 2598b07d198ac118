#include "vector/overlay.h"

#include "core/text/codepage.h"
#include "core/vector/shp_reader.h"
#include "core/vector/shp_writer.h"
#include "vector/geom_kernel.h"
#include "vector/polygon_boolean.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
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

// A box grown by a hair, so that cutting a polygon to it never puts a cut
// edge on top of an edge of the other operand.
BBox grown(const BBox& b) {
    double m = 1e-6 * std::max(b.max_x - b.min_x, b.max_y - b.min_y) + 1e-6;
    return {b.min_x - m, b.min_y - m, b.max_x + m, b.max_y + m};
}

// The members of the set near `box`, each cut to it: the result of a boolean
// whose subject lies in the box is the same, and a national boundary of
// 100,000 vertices meets each fishnet cell as the few hundred near it.
std::vector<PolygonWithHoles> near_cut(const IndexedPolygons& set, const BBox& box) {
    std::vector<PolygonWithHoles> out;
    const BBox cut = grown(box);
    for (size_t i : set.candidates(box)) {
        PolygonWithHoles p = clip_polygon_to_box(set.polys[i], cut);
        // A member whose box meets the box but whose area does not is gone.
        if (p.outer.size() >= 3 && ring_area(p.outer) > 0) out.push_back(std::move(p));
    }
    return out;
}

// The members of the set near `box`, cut to it and united into one region:
// where they touch or overlap they leave no seam for a boolean to cut along,
// and the boolean then meets one operand instead of hundreds.
bool near_union(const IndexedPolygons& set, const BBox& box, std::vector<PolygonWithHoles>& out) {
    out = near_cut(set, box);
    if (out.size() < 2) return true;
    std::vector<PolygonWithHoles> members = std::move(out);
    std::string msg;
    return polygon_boolean(members, {}, kBoolUnion, out, msg, 8);
}

// A result whose area is the subject's own is the subject whole (the
// result lies inside it): the subject is given back as it was, vertex for
// vertex.
void keep_whole(const PolygonWithHoles& a, std::vector<PolygonWithHoles>& out) {
    if (out.size() != 1 || out[0].holes.size() != a.holes.size()) return;
    const double whole = polygon_area(a);
    if (whole > 0 && std::fabs(polygon_area(out[0]) - whole) <= 1e-9 * whole) out = {a};
}

// Whether the segment meets the closed box (Liang-Barsky).
bool segment_meets_box(const Point2d& p, const Point2d& q, const BBox& b) {
    if (!bbox_overlap(segment_bbox(p, q), b)) return false;
    double t0 = 0, t1 = 1;
    const double dx = q.x - p.x, dy = q.y - p.y;
    auto edge = [&](double num, double den) {
        if (den == 0) return num >= 0;
        const double t = num / den;
        if (den > 0) t1 = std::min(t1, t);
        else t0 = std::max(t0, t);
        return t0 <= t1;
    };
    return edge(p.x - b.min_x, -dx) && edge(b.max_x - p.x, dx) && edge(p.y - b.min_y, -dy) && edge(b.max_y - p.y, dy);
}

// Where the subject lies against a region none of whose boundary comes into
// the subject's box: wholly inside it (1) or wholly outside (0); -1 when
// the boundary comes in and a boolean must tell. A fishnet cell or a wide
// clip polygon around a whole island needs no boolean.
int side_of_region(const PolygonWithHoles& a, const BBox& abox, const std::vector<PolygonWithHoles>& region) {
    if (a.outer.empty()) return -1;
    for (const PolygonWithHoles& p : region) {
        auto crosses = [&](const Ring& r) {
            for (size_t i = 0, n = r.size(); i < n; ++i)
                if (segment_meets_box(r[i], r[(i + 1) % n], abox)) return true;
            return false;
        };
        if (crosses(p.outer)) return -1;
        for (const Ring& h : p.holes)
            if (crosses(h)) return -1;
    }
    const Point2d& v = a.outer[0];
    for (const PolygonWithHoles& p : region)
        if (polygon_contains_point(v.x, v.y, p)) return 1;
    return 0;
}

// subject minus the set. With nothing of the set near it the subject is
// returned whole (a difference with an empty clip set would fail and lose
// the polygon).
bool subtract(const PolygonWithHoles& a, const IndexedPolygons& set,
              std::vector<PolygonWithHoles>& out) {
    std::string msg;
    std::vector<PolygonWithHoles> clip;
    const BBox box = polygon_bbox(a);
    if (!near_union(set, box, clip)) return false;
    const int side = clip.empty() ? 0 : side_of_region(a, box, clip);
    if (side >= 0) {
        out.clear();
        if (side == 0) out.push_back(a);
        return true;
    }
    if (!polygon_boolean({a}, clip, kBoolDifference, out, msg, 8)) return false;
    keep_whole(a, out);
    return true;
}

// subject inside the set: one intersection with the union of the members
// near it, so a polygon inside the union comes back whole.
bool intersect_with(const PolygonWithHoles& a, const IndexedPolygons& set,
                    std::vector<PolygonWithHoles>& out) {
    std::string msg;
    out.clear();
    std::vector<PolygonWithHoles> clip;
    const BBox box = polygon_bbox(a);
    if (!near_union(set, box, clip)) return false;
    const int side = clip.empty() ? 0 : side_of_region(a, box, clip);
    if (side >= 0) {
        if (side == 1) out.push_back(a);
        return true;
    }
    if (!polygon_boolean({a}, clip, kBoolIntersection, out, msg, 8)) return false;
    keep_whole(a, out);
    return true;
}

// Both cut to where their boxes meet: the common part lies there.
bool intersect_pair(const PolygonWithHoles& a, const PolygonWithHoles& b,
                    std::vector<PolygonWithHoles>& out) {
    std::string msg;
    BBox ba = polygon_bbox(a), bb = polygon_bbox(b);
    BBox meet{std::max(ba.min_x, bb.min_x), std::max(ba.min_y, bb.min_y), std::min(ba.max_x, bb.max_x),
              std::min(ba.max_y, bb.max_y)};
    if (meet.min_x > meet.max_x || meet.min_y > meet.max_y) {
        out.clear();
        return true;
    }
    const BBox cut = grown(meet);
    const PolygonWithHoles ca = clip_polygon_to_box(a, cut), cb = clip_polygon_to_box(b, cut);
    // One whose box meets the other's but whose area does not reach into
    // it has no common part with it: an empty result, not a failure.
    if (ca.outer.size() < 3 || !(ring_area(ca.outer) > 0) || cb.outer.size() < 3 || !(ring_area(cb.outer) > 0)) {
        out.clear();
        return true;
    }
    return polygon_boolean({ca}, {cb}, kBoolIntersection, out, msg, 8);
}

std::string text_of(const char* t) { return t ? std::string(t) : std::string(); }

// How a message names a layer: its file, or the input of an op core.
std::string layer_name(const std::string& path) {
    return path.empty() ? std::string("输入图层") : std::filesystem::path(path).filename().string();
}

const char* const kOutOfRange = "坐标超出叠加运算可处理的范围（绝对值须小于 4.6e10），无法叠加";

// The two layers of an overlay and the output it builds. A is the caller's
// features (an op core) or read here (a file-level tool); B is always read
// here. Both layers' texts end up in the output's code page.
struct Overlay {
    std::vector<VectorFeature> a_own;
    const std::vector<VectorFeature>* a = &a_own;
    std::vector<DbfFieldDef> a_fields;
    std::string a_prj;
    VectorLayer b;
    std::vector<size_t> aq, bq;  // qualifying polygons of A and of B
    IndexedPolygons apolys, bpolys;
    std::vector<DbfFieldDef> merged;  // A's fields, then B's
    size_t na = 0, nb = 0;
    bool extend = false;  // A rows kept whole (identity, symmetric difference, update)
    std::string codepage;
    std::string note;  // said after the summary: texts the code pages did not decode
    OpResult r;
    int n = 0;
    int failed = 0;  // booleans that failed: their feature or pair gave nothing
    bool polygons_only = false;  // points and lines take no part

    // Counts a failed boolean, so the summary can say what it lost.
    bool done(bool ok) {
        if (!ok) ++failed;
        return ok;
    }

    const VectorFeature& af(size_t k) const { return (*a)[aq[k]]; }
    const VectorFeature& bf(size_t k) const { return b.features[bq[k]]; }
    DbfRow row(const DbfRow& ar, const DbfRow& br) const {
        return extend ? extend_attribute_row(ar, br, na, nb) : join_attribute_rows(ar, na, br, nb);
    }
    void emit(const std::vector<PolygonWithHoles>& pieces, const DbfRow& row) {
        for (const PolygonWithHoles& p : pieces) {
            append_polygon_geometry(r.geometries, p);
            r.rows.push_back(row);
            ++n;
        }
    }
    void emit_geometry(OutputGeometry g, const DbfRow& row) {
        r.geometries.push_back(std::move(g));
        r.rows.push_back(row);
        ++n;
    }
};

// B read, both layers' qualifying polygons indexed, B's texts brought into
// the output's code page, the merged fields made. `a_path` is empty for an
// op core (A's code page is then what its texts look like).
bool open_b(Overlay& o, const std::string& a_path, const std::string& b_path, const std::string& b_fail,
            std::string& message) {
    std::string err;
    if (!read_layer(b_path, o.b, err)) {
        message = b_fail + err;
        return false;
    }
    std::string pa = layer_codepage(a_path, *o.a), pb = layer_codepage(b_path, o.b.features);
    // The op core's features are the caller's: recoded in a copy.
    if (o.a != &o.a_own) {
        o.a_own = *o.a;
        o.a = &o.a_own;
    }
    o.codepage = unify_codepages({&o.a_own, &o.b.features}, {&o.a_fields, &o.b.fields}, {pa, pb},
                                 {layer_name(a_path), layer_name(b_path)}, o.note);
    for (size_t i = 0; i < o.a->size(); ++i)
        if (is_qualifying_polygon((*o.a)[i])) {
            o.aq.push_back(i);
            o.apolys.add(feature_to_polygon((*o.a)[i]));
        }
    for (size_t i = 0; i < o.b.features.size(); ++i)
        if (is_qualifying_polygon(o.b.features[i])) {
            o.bq.push_back(i);
            o.bpolys.add(feature_to_polygon(o.b.features[i]));
        }
    if (!within_boolean_range(o.apolys.polys) || !within_boolean_range(o.bpolys.polys)) {
        message = kOutOfRange;
        return false;
    }
    merge_field_defs(o.a_fields, o.b.fields, o.merged);
    o.na = o.a_fields.size();
    o.nb = o.b.fields.size();
    return true;
}

// The op-core form: A given, B named by the text parameter.
bool open_core(Overlay& o, const std::vector<VectorFeature>& features, const std::vector<DbfFieldDef>& fields,
               const char* text, const char* no_b, const char* b_fail, std::string& message) {
    std::string path = text_of(text);
    if (path.empty()) {
        message = no_b;
        return false;
    }
    o.a = &features;
    o.a_fields = fields;
    return open_b(o, "", path, b_fail, message);
}

// The file form: the output checked against both inputs, A read, then B.
bool open_files(Overlay& o, const std::string& a, const std::string& b, const std::string& out,
                const char* no_b, const char* b_fail, std::string& message) {
    message.clear();
    if (b.empty()) {
        message = no_b;
        return false;
    }
    if (refuse_output_over_input(out, {a, b}, message)) return false;
    VectorLayer la;
    if (!read_layer(a, la, message)) return false;
    message.clear();
    o.a_own = std::move(la.features);
    o.a_fields = std::move(la.fields);
    o.a_prj = std::move(la.prj);
    return open_b(o, a, b, b_fail, message);
}

bool need_b_polygons(const Overlay& o, const char* none, std::string& message) {
    if (!o.bq.empty()) return true;
    message = none;
    return false;
}

// The end of every overlay: nothing made is a failure, else the summary.
bool finish(Overlay& o, const char* empty, const std::string& summary, std::string& message) {
    if (o.r.geometries.empty()) {
        message = empty;
        return false;
    }
    message = summary;
    // What the overlay left out of its output is said, never dropped unseen.
    if (o.polygons_only) {
        size_t left = 0;
        auto count = [&](const std::vector<VectorFeature>& fs) {
            for (const RecordSpan& span : record_spans(fs))
                if (fs[span.first].kind != 2 && !is_null_record(fs[span.first])) ++left;
        };
        count(*o.a);
        count(o.b.features);
        if (left > 0) message += "（" + std::to_string(left) + " 个点/线要素不参与面叠加，未输出）";
    }
    if (o.failed > 0) message += "（" + std::to_string(o.failed) + " 处叠加运算失败，其要素未输出）";
    message += o.note;
    return true;
}

bool hand_over(Overlay& o, std::vector<OutputGeometry>& g, std::vector<DbfFieldDef>& fl,
               std::vector<DbfRow>& rows, int32_t& st) {
    g = std::move(o.r.geometries);
    fl = std::move(o.r.fields);
    rows = std::move(o.r.rows);
    st = o.r.shape_type;
    return true;
}

bool write_overlay(Overlay& o, const std::string& a_path, const std::string& out, std::string& message) {
    return write_op_result(a_path, out, o.r, o.a_prj, message, o.codepage.c_str());
}

// ---- the steps the overlays are made of ----

// A's polygon k minus all of B, with A's row.
void a_outside_b(Overlay& o, size_t k) {
    std::vector<PolygonWithHoles> pieces;
    if (o.done(subtract(o.apolys.polys[k], o.bpolys, pieces))) o.emit(pieces, o.row(o.af(k).attrs, kEmptyRow));
}
void a_outside_b(Overlay& o) {
    for (size_t k = 0; k < o.aq.size(); ++k) a_outside_b(o, k);
}
// B's polygons minus all of A, with B's rows.
void b_outside_a(Overlay& o) {
    for (size_t k = 0; k < o.bq.size(); ++k) {
        std::vector<PolygonWithHoles> pieces;
        if (o.done(subtract(o.bpolys.polys[k], o.apolys, pieces))) o.emit(pieces, o.row(kEmptyRow, o.bf(k).attrs));
    }
}
// A's polygon k cut by each B polygon in turn, with both rows.
void a_inside_b(Overlay& o, size_t k) {
    const PolygonWithHoles& ap = o.apolys.polys[k];
    std::vector<size_t> near = o.bpolys.candidates(o.apolys.boxes[k]);
    for (size_t j : near) {
        std::vector<PolygonWithHoles> pieces;
        if (o.done(intersect_pair(ap, o.bpolys.polys[j], pieces))) o.emit(pieces, o.row(o.af(k).attrs, o.bf(j).attrs));
    }
}
void a_inside_b(Overlay& o) {
    for (size_t k = 0; k < o.aq.size(); ++k) a_inside_b(o, k);
}

// One record of A against B's polygons: its polygons cut to B (inside) or
// with B taken out (outside), its points kept whole where they lie inside
// (or outside) B, its lines cut at B's boundary into one output record.
// What was written, by kind: polygon pieces, line records, points.
struct CutCounts {
    int polygons = 0, lines = 0, points = 0;
};

void cut_record(Overlay& o, const RecordSpan& span, const std::vector<long>& kof, bool inside, CutCounts& made) {
    const std::vector<VectorFeature>& fs = *o.a;
    const VectorFeature& f0 = fs[span.first];
    if (f0.kind == 1) {
        if (f0.points.empty()) return;
        const Point2d& p = f0.points[0];
        bool in = false;
        for (size_t j : o.bpolys.candidates(BBox{p.x, p.y, p.x, p.y}))
            in = in || polygon_contains_point(p.x, p.y, o.bpolys.polys[j]);
        if (in == inside) {
            o.emit_geometry(rings_geometry({Ring{p}}), f0.attrs);
            ++made.points;
        }
        return;
    }
    if (f0.kind == 0) {
        std::vector<Ring> lines;
        BBox box;
        for (size_t i = span.first; i < span.end; ++i)
            for (Ring& l : feature_rings(fs[i])) {
                box.add(l);
                lines.push_back(std::move(l));
            }
        std::vector<Ring> pieces;
        std::string msg;
        if (o.done(clip_lines(lines, o.bpolys.near(box), inside, pieces, msg)) && !pieces.empty()) {
            o.emit_geometry(rings_geometry(pieces), f0.attrs);
            ++made.lines;
        }
        return;
    }
    for (size_t i = span.first; i < span.end; ++i) {
        if (kof[i] < 0) continue;
        size_t k = static_cast<size_t>(kof[i]);
        std::vector<PolygonWithHoles> pieces;
        bool ok = inside ? intersect_with(o.apolys.polys[k], o.bpolys, pieces)
                         : subtract(o.apolys.polys[k], o.bpolys, pieces);
        if (!o.done(ok)) continue;
        o.emit(pieces, o.af(k).attrs);
        made.polygons += static_cast<int>(pieces.size());
    }
}

// Clip (inside) and erase (outside) over every record of A, in A's order.
CutCounts cut_layer(Overlay& o, bool inside) {
    o.r.shape_type = shape_type_of(*o.a);
    o.r.fields = o.a_fields;
    std::vector<long> kof(o.a->size(), -1);
    for (size_t k = 0; k < o.aq.size(); ++k) kof[o.aq[k]] = static_cast<long>(k);
    CutCounts made;
    for (const RecordSpan& span : record_spans(*o.a)) cut_record(o, span, kof, inside, made);
    return made;
}

// "面要素输出 3 块，线要素输出 2 条": each kind that was written, polygons
// first; a layer of polygons that kept none still says so.
std::string cut_summary(const CutCounts& c) {
    std::string s;
    auto add = [&](int n, const char* what, const char* unit) {
        if (!s.empty()) s += "，";
        s += std::string(what) + "输出 " + std::to_string(n) + " " + unit;
    };
    if (c.polygons > 0 || (c.lines == 0 && c.points == 0)) add(c.polygons, "面要素", "块");
    if (c.lines > 0) add(c.lines, "线要素", "条");
    if (c.points > 0) add(c.points, "点要素", "个");
    return s;
}

// ---- the overlays themselves, shared by the op cores and the file tools ----

bool run_clip(Overlay& o, std::string& message) {
    if (!need_b_polygons(o, "裁剪面无有效面要素", message)) return false;
    const CutCounts made = cut_layer(o, true);
    return finish(o, "裁剪后无要素", "裁剪完成: " + cut_summary(made), message);
}

bool run_erase(Overlay& o, std::string& message) {
    if (!need_b_polygons(o, "擦除图层无有效面要素", message)) return false;
    cut_layer(o, false);
    return finish(o, "擦除后无要素（全部被覆盖）", "擦除完成: 输出 " + std::to_string(o.n) + " 要素", message);
}

bool run_intersect(Overlay& o, std::string& message) {
    if (!need_b_polygons(o, "第二图层无有效面要素", message)) return false;
    o.r.shape_type = 5;
    o.polygons_only = true;
    o.r.fields = o.merged;
    a_inside_b(o);
    return finish(o, "两图层无相交部分", "相交完成: 输出 " + std::to_string(o.n) + " 要素", message);
}

bool run_union(Overlay& o, std::string& message) {
    if (!need_b_polygons(o, "第二图层无有效面要素", message)) return false;
    o.r.shape_type = 5;
    o.polygons_only = true;
    o.r.fields = o.merged;
    a_outside_b(o);
    a_inside_b(o);
    b_outside_a(o);
    return finish(o, "联合后无要素", "联合完成: 输出 " + std::to_string(o.n) + " 要素", message);
}

using OverlayRun = bool (*)(Overlay&, std::string&);

bool core_overlay(OverlayRun run, const std::vector<VectorFeature>& features, const std::vector<DbfFieldDef>& fields,
                  const char* text, const char* no_b, std::vector<OutputGeometry>& out_geoms,
                  std::vector<DbfFieldDef>& out_fields, std::vector<DbfRow>& out_rows, int32_t& shape_type,
                  std::string& message, const char* b_fail = "读取图层失败: ") {
    Overlay o;
    if (!open_core(o, features, fields, text, no_b, b_fail, message) || !run(o, message)) return false;
    return hand_over(o, out_geoms, out_fields, out_rows, shape_type);
}

bool file_overlay(OverlayRun run, const std::string& a, const std::string& b, const std::string& out,
                  const char* no_b, const char* b_fail, bool extend, std::string& message) {
    Overlay o;
    o.extend = extend;
    if (!open_files(o, a, b, out, no_b, b_fail, message) || !run(o, message)) return false;
    return write_overlay(o, a, out, message);
}

}  // namespace

bool clip_by_layer_op(const std::vector<VectorFeature>& features, const std::vector<DbfFieldDef>& fields, double,
                      double, double, const char* text, std::vector<OutputGeometry>& out_geoms,
                      std::vector<DbfFieldDef>& out_fields, std::vector<DbfRow>& out_rows, int32_t& shape_type,
                      std::string& message) {
    return core_overlay(run_clip, features, fields, text, "未指定裁剪面 SHP", out_geoms, out_fields, out_rows,
                        shape_type, message, "读取裁剪面失败: ");
}

bool erase_by_layer_op(const std::vector<VectorFeature>& features, const std::vector<DbfFieldDef>& fields, double,
                       double, double, const char* text, std::vector<OutputGeometry>& out_geoms,
                       std::vector<DbfFieldDef>& out_fields, std::vector<DbfRow>& out_rows, int32_t& shape_type,
                       std::string& message) {
    return core_overlay(run_erase, features, fields, text, "未指定擦除图层 SHP", out_geoms, out_fields, out_rows,
                        shape_type, message);
}

bool intersect_op(const std::vector<VectorFeature>& features, const std::vector<DbfFieldDef>& fields, double, double,
                  double, const char* text, std::vector<OutputGeometry>& out_geoms,
                  std::vector<DbfFieldDef>& out_fields, std::vector<DbfRow>& out_rows, int32_t& shape_type,
                  std::string& message) {
    return core_overlay(run_intersect, features, fields, text, "未指定第二图层 SHP", out_geoms, out_fields, out_rows,
                        shape_type, message);
}

bool union_op(const std::vector<VectorFeature>& features, const std::vector<DbfFieldDef>& fields, double, double,
              double, const char* text, std::vector<OutputGeometry>& out_geoms, std::vector<DbfFieldDef>& out_fields,
              std::vector<DbfRow>& out_rows, int32_t& shape_type, std::string& message) {
    return core_overlay(run_union, features, fields, text, "未指定第二图层 SHP", out_geoms, out_fields, out_rows,
                        shape_type, message);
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
            // A record without geometry adds nothing to its group's shape.
            if (is_qualifying_polygon(features[i]) || is_null_record(features[i])) continue;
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

bool tool_clip(const std::string& in, const std::string& clip, const std::string& out, std::string& message) {
    return file_overlay(run_clip, in, clip, out, "未指定裁剪面 SHP", "读取裁剪面失败: ", false, message);
}
bool tool_erase(const std::string& in, const std::string& b, const std::string& out, std::string& message) {
    return file_overlay(run_erase, in, b, out, "未指定擦除图层 SHP", "读取图层失败: ", false, message);
}
bool tool_intersect(const std::string& in, const std::string& b, const std::string& out, std::string& message) {
    return file_overlay(run_intersect, in, b, out, "未指定第二图层 SHP", "读取图层失败: ", false, message);
}
bool tool_union(const std::string& in, const std::string& b, const std::string& out, std::string& message) {
    return file_overlay(run_union, in, b, out, "未指定第二图层 SHP", "读取图层失败: ", false, message);
}
bool tool_dissolve(const std::string& in, const std::string& out, int field_index, std::string& message) {
    return run_op_tool(in, out, dissolve_op, field_index, 0, 0, nullptr, message);
}

namespace {

bool run_identity(Overlay& o, std::string& message) {
    if (!need_b_polygons(o, "标识图层无有效面要素", message)) return false;
    o.r.shape_type = 5;
    o.polygons_only = true;
    o.r.fields = o.merged;
    // Per A polygon: its part outside B, then its overlaps in B order.
    for (size_t k = 0; k < o.aq.size(); ++k) {
        a_outside_b(o, k);
        a_inside_b(o, k);
    }
    return finish(o, "标识后无要素", "标识完成: " + std::to_string(o.n) + " 要素", message);
}

bool run_symmetric_difference(Overlay& o, std::string& message) {
    if (o.aq.empty() && o.bq.empty()) {
        message = "两图层均无有效面要素";
        return false;
    }
    o.r.shape_type = 5;
    o.polygons_only = true;
    o.r.fields = o.merged;
    // A △ ∅ is A: subtract() keeps a polygon whole when nothing is near it.
    a_outside_b(o);
    b_outside_a(o);
    return finish(o, "交集取反后无要素", "交集取反完成: " + std::to_string(o.n) + " 要素", message);
}

bool run_update(Overlay& o, std::string& message) {
    if (!need_b_polygons(o, "更新图层无有效面要素", message)) return false;
    o.r.shape_type = 5;
    o.polygons_only = true;
    o.r.fields = o.merged;
    a_outside_b(o);
    for (size_t k = 0; k < o.bq.size(); ++k) o.emit({o.bpolys.polys[k]}, o.row(kEmptyRow, o.bf(k).attrs));
    return finish(o, "更新后无要素", "更新完成: " + std::to_string(o.n) + " 要素", message);
}

}  // namespace

bool tool_identity(const std::string& a, const std::string& b, const std::string& out, std::string& message) {
    return file_overlay(run_identity, a, b, out, "未指定标识图层", "读取标识图层失败: ", true, message);
}
bool tool_symmetric_difference(const std::string& a, const std::string& b, const std::string& out,
                               std::string& message) {
    return file_overlay(run_symmetric_difference, a, b, out, "未指定第二图层", "读取第二图层失败: ", true, message);
}
bool tool_update(const std::string& a, const std::string& b, const std::string& out, std::string& message) {
    return file_overlay(run_update, a, b, out, "未指定更新图层", "读取更新图层失败: ", true, message);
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

double segment_distance(const Point2d& p0, const Point2d& p1, const Point2d& q0, const Point2d& q1) {
    if (segments_cross(p0, p1, q0, q1)) return 0;
    return std::min(std::min(point_segment_distance(p0, q0, q1), point_segment_distance(p1, q0, q1)),
                    std::min(point_segment_distance(q0, p0, p1), point_segment_distance(q1, p0, p1)));
}

// The distance between a feature's geometry and a polygon: 0 when they
// touch or overlap, else the shortest distance between their boundaries.
double geometry_distance(const VectorFeature& f, const PolygonWithHoles& b) {
    std::vector<Ring> parts = f.kind == 1 ? std::vector<Ring>{Ring{f.points.empty() ? Point2d{} : f.points[0]}}
                                          : feature_rings(f);
    for (const Ring& r : parts)
        if (!r.empty() && polygon_contains_point(r[0].x, r[0].y, b)) return 0;
    if (f.kind == 2 && !b.outer.empty() && polygon_contains_point(b.outer[0].x, b.outer[0].y, f)) return 0;
    double best = 1e300;
    std::vector<const Ring*> brings{&b.outer};
    for (const Ring& h : b.holes) brings.push_back(&h);
    for (const Ring& r : parts) {
        for (const Ring* br : brings) {
            size_t m = br->size();
            if (m == 0) continue;
            for (size_t j = 0; j < m; ++j) {
                const Point2d& q0 = (*br)[j];
                const Point2d& q1 = (*br)[(j + 1) % m];
                if (r.size() == 1) {
                    best = std::min(best, point_segment_distance(r[0], q0, q1));
                    continue;
                }
                for (size_t i = 0; i + 1 < r.size(); ++i) best = std::min(best, segment_distance(r[i], r[i + 1], q0, q1));
            }
        }
    }
    return best;
}

double box_gap(const BBox& a, const BBox& b) {
    double dx = std::max({0.0, b.min_x - a.max_x, a.min_x - b.max_x});
    double dy = std::max({0.0, b.min_y - a.max_y, a.min_y - b.max_y});
    return std::hypot(dx, dy);
}

// The nearest B polygon to a feature by the distance between the
// geometries; the first in B order on a tie. Boxes bound the search: a
// polygon whose box lies farther than the best distance cannot be nearer.
int nearest_polygon(const VectorFeature& f, const Overlay& o, double& dist) {
    BBox ab = feature_bbox(f);
    std::vector<std::pair<double, size_t>> order;
    order.reserve(o.bpolys.polys.size());
    for (size_t j = 0; j < o.bpolys.polys.size(); ++j) order.push_back({box_gap(ab, o.bpolys.boxes[j]), j});
    std::sort(order.begin(), order.end());
    int best = -1;
    dist = 1e300;
    for (const auto& [gap, j] : order) {
        if (best >= 0 && gap > dist) break;
        double d = geometry_distance(f, o.bpolys.polys[j]);
        if (best < 0 || d < dist || (d == dist && static_cast<int>(j) < best)) {
            best = static_cast<int>(j);
            dist = d;
        }
    }
    return best;
}

}  // namespace

bool tool_spatial_join(const std::string& a, const std::string& b, const std::string& out, int mode, int join_type,
                       double max_distance, std::string& message) {
    message.clear();
    // The greatest distance of the nearest match is given in metres.
    if (mode == 2 && std::isfinite(max_distance) && max_distance > 0 &&
        (refuse_metres_on_degrees(a, "最近距离", message) || refuse_metres_on_degrees(b, "最近距离", message)))
        return false;
    Overlay o;
    o.extend = true;
    if (!open_files(o, a, b, out, "未指定连接图层", "读取连接图层失败: ", message)) return false;
    if (!need_b_polygons(o, "连接图层无有效面要素", message)) return false;
    if (mode != 1 && mode != 2) mode = 0;
    if (!std::isfinite(max_distance)) max_distance = 0;
    o.r.shape_type = shape_type_of(*o.a);
    if (join_type == 1) {
        o.r.fields = o.a_fields;
        o.r.fields.push_back(make_field("JOIN_CNT", 'N', 10, 0));
    } else {
        o.r.fields = o.merged;
    }
    for (const RecordSpan& span : record_spans(*o.a)) {
        const VectorFeature& f = (*o.a)[span.first];
        std::vector<size_t> matches;  // indices into bq
        if (is_null_record(f)) {
        } else if (mode == 2) {
            double d = 0;
            int best = nearest_polygon(f, o, d);
            if (best >= 0 && (max_distance <= 0 || d <= max_distance)) matches.push_back(static_cast<size_t>(best));
        } else {
            Point2d rp = representative_point(f);
            bool apoly = f.kind == 2;
            PolygonWithHoles ap;
            if (apoly && mode == 0) ap = feature_to_polygon(f);
            std::vector<size_t> near = o.bpolys.candidates(feature_bbox(f));
            for (size_t j : near) {
                const PolygonWithHoles& bp = o.bpolys.polys[j];
                bool hit = false;
                if (mode == 0 && apoly) {
                    std::vector<PolygonWithHoles> in;
                    hit = intersect_pair(ap, bp, in) && !in.empty();
                } else {
                    hit = polygon_contains_point(rp.x, rp.y, bp);
                }
                if (hit) matches.push_back(j);
            }
        }
        OutputGeometry g;
        for (size_t i = span.first; i < span.end; ++i)
            if (!is_null_record((*o.a)[i]))
                for (Ring& r : feature_geometry((*o.a)[i]).parts) g.parts.push_back(std::move(r));
        if (join_type == 1) {
            DbfRow row = f.attrs;
            pad_row(row, o.na);
            row.push_back(std::to_string(matches.size()));
            o.emit_geometry(std::move(g), row);
        } else {
            o.emit_geometry(std::move(g), o.row(f.attrs, matches.empty() ? kEmptyRow : o.bf(matches[0]).attrs));
        }
    }
    if (!finish(o, "连接后无要素", "空间连接完成: " + std::to_string(o.n) + " 要素", message)) return false;
    return write_overlay(o, a, out, message);
}

bool tool_split_by_layer(const std::string& a, const std::string& b, const std::string& out, std::string& message) {
    Overlay o;
    if (!open_files(o, a, b, out, "未指定分割图层", "读取分割图层失败: ", message)) return false;
    if (!need_b_polygons(o, "分割图层无有效面要素", message)) return false;
    o.r.shape_type = shape_type_of(*o.a);
    o.r.fields = o.a_fields;
    for (const VectorFeature& f : *o.a) {
        if (is_null_record(f)) continue;
        if (f.kind == 2) {
            PolygonWithHoles ap = feature_to_polygon(f);
            std::vector<size_t> near = o.bpolys.candidates(feature_bbox(f));
            for (size_t j : near) {
                std::vector<PolygonWithHoles> in;
                if (o.done(intersect_pair(ap, o.bpolys.polys[j], in))) o.emit(in, f.attrs);
            }
            std::vector<PolygonWithHoles> rest;
            if (o.done(subtract(ap, o.bpolys, rest))) o.emit(rest, f.attrs);
            continue;
        }
        Point2d rp = representative_point(f);
        bool any = false;
        std::vector<size_t> near = o.bpolys.candidates(BBox{rp.x, rp.y, rp.x, rp.y});
        for (size_t j : near) {
            const Ring& outer = o.bpolys.polys[j].outer;
            if (outer.size() >= 3 && point_in_ring(rp.x, rp.y, outer)) {
                o.emit_geometry(feature_geometry(f), f.attrs);
                any = true;
            }
        }
        if (!any) o.emit_geometry(feature_geometry(f), f.attrs);
    }
    if (!finish(o, "分割后无要素", "分割完成: 输出 " + std::to_string(o.n) + " 要素", message)) return false;
    return write_overlay(o, a, out, message);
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
            if (next.empty() || total_polygon_area(next) < tol::kEmptyArea) {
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
            if (res.empty() || total_polygon_area(res) < tol::kEmptyArea)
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
