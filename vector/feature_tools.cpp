/*
 * Turns a vector layer into a new one with one operation per function: vertices or features to
 * points, area and length fields, a hull, polygon and line conversion, selection, nearest distance
 * and splitting of parts. Each operation clears its outputs, sets the field list and shape type,
 * then appends geometries and rows in pairs, so index i in one list belongs to index i in the
 * other. When there is nothing to deliver it returns false with a message. The tool functions at
 * the end bind these operations to input and output paths; some check parameters or units first.
 * Features that are parts of one record lie next to each other, and several operations handle them
 * as one span.
 */
#include "vector/feature_tools.h"

#include "core/vector/shp_reader.h"
#include "core/vector/vector_export.h"
#include "vector/geom_kernel.h"
#include "vector/polygon_boolean.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace lq {

namespace {
// Both lists must start empty together, because the operations only append and rely on equal
// positions matching.
void begin(std::vector<OutputGeometry>& g, std::vector<DbfRow>& r) {
    g.clear();
    r.clear();
}
OutputGeometry point_geometry(const Point2d& p) { return rings_geometry({Ring{p}}); }
OutputGeometry geometry_of(const VectorFeature& f) {
    // Only the first point is taken, so the doubled vertex of a point record does not reach the
    // output.
    if (f.kind == 1 && !f.points.empty()) return point_geometry(f.points[0]);
    return rings_geometry(feature_rings(f));
}
std::string fixed(double v, int decimals) {
    return fixed_text(v, decimals);
}
}  // namespace

// Numbering restarts at 0 for each feature. An outer ring of 5 points gets 0 to 4, and a hole of 4
// points after it gets 5 to 8. A stored closing point counts as a vertex of its own.
LQ_OP_CORE(vertices_to_points_op) {
    begin(out_geoms, out_rows);
    out_fields = fields;
    out_fields.push_back(make_field("VIDX", 'N', 10, 0));
    shape_type = 1;
    for (const VectorFeature& f : features) {
        // A point record holds its point twice; it is still one vertex. A
        // polygon's holes have vertices too: numbered on after its outer
        // ring's.
        const size_t n = f.kind == 1 ? std::min<size_t>(f.points.size(), 1) : f.points.size();
        // The pointers refer into the input features, which stay unchanged while the points are
        // written.
        std::vector<const Point2d*> vertices;
        for (size_t i = 0; i < n; ++i) vertices.push_back(&f.points[i]);
        if (f.kind != 1)
            for (const Ring& r : f.parts)
                for (const Point2d& p : r) vertices.push_back(&p);
        for (size_t i = 0; i < vertices.size(); ++i) {
            out_geoms.push_back(point_geometry(*vertices[i]));
            DbfRow row = f.attrs;
            // Resizing to the old field count plus one puts VIDX in the last column even if the
            // record has too few values: with 3 fields and 2 values the row grows to 4 and the
            // index lands at position 3.
            row.resize(fields.size() + 1);
            row.back() = std::to_string(i);
            out_rows.push_back(std::move(row));
        }
    }
    if (out_geoms.empty()) {
        message = "无要素";
        return false;
    }
    message = "折点转点完成: 输出 " + std::to_string(out_geoms.size()) + " 点";
    return true;
}

LQ_OP_CORE(add_length_field) {
    begin(out_geoms, out_rows);
    out_fields = fields;
    out_fields.push_back(make_field("AREA_M2", 'N', 16, 2));
    out_fields.push_back(make_field("LEN_M", 'N', 16, 2));
    shape_type = shape_type_of(features);
    if (features.empty()) {
        message = "无要素";
        return false;
    }
    // A span is the half-open range first to end of features forming one record. It yields one
    // row, with attributes from its first part.
    for (const RecordSpan& span : record_spans(features)) {
        // Holes are subtracted: a ring list with holes summed up would
        // count them as area. A record's parts add up.
        double area = 0, length = 0;
        for (size_t i = span.first; i < span.end; ++i) {
            const VectorFeature& f = features[i];
            if (f.kind == 2) area += polygon_area(feature_to_polygon(f));
            // The length uses the feature's main point list, so hole boundaries add nothing to it,
            // while the area above does take holes into account.
            length += polyline_length(f.points);
        }
        DbfRow row = features[span.first].attrs;
        // The two new fields were appended last, so they are addressed from the end. A short
        // attribute row is padded first, which keeps both writes in range.
        row.resize(out_fields.size());
        row[out_fields.size() - 2] = fixed(area, 2);
        row[out_fields.size() - 1] = fixed(length, 2);
        out_geoms.push_back(record_geometry(features, span));
        out_rows.push_back(std::move(row));
    }
    message = "面积长度字段完成: 输出 " + std::to_string(out_geoms.size()) + " 要素";
    return true;
}

LQ_OP_CORE(convex_hull_op) {
    begin(out_geoms, out_rows);
    out_fields = fields;
    shape_type = 5;
    std::vector<Point2d> all;
    // Hole rings are not collected: a hole lies inside its outer ring and cannot push the hull
    // outwards.
    for (const VectorFeature& f : features) all.insert(all.end(), f.points.begin(), f.points.end());
    if (all.size() < 3) {
        message = "顶点不足 3 个";
        return false;
    }
    Ring h = convex_hull(std::move(all));
    // Enough vertices do not guarantee an area: (0,0), (1,1) and (2,2) pass the count above but
    // lie on one line.
    if (h.size() < 3) {
        message = "凸包点数不足";
        return false;
    }
    out_geoms.push_back(rings_geometry({h}));
    // The hull stems from the whole layer and not from one record, so its single row has the right
    // width but no values.
    out_rows.push_back(DbfRow(fields.size()));
    message = "凸包完成: " + std::to_string(h.size()) + " 个顶点";
    return true;
}

// A positive direction turns closed lines into polygons; zero or negative turns polygon boundaries
// into separate two-point lines.
bool convert_geometry_op(const std::vector<VectorFeature>& features,
                         const std::vector<DbfFieldDef>& fields, int direction,
                         std::vector<OutputGeometry>& out_geoms, std::vector<DbfFieldDef>& out_fields,
                         std::vector<DbfRow>& out_rows, int32_t& shape_type, std::string& message) {
    begin(out_geoms, out_rows);
    out_fields = fields;
    if (direction > 0) {
        shape_type = 5;
        for (const VectorFeature& f : features) {
            if (f.kind == 0) {
                const Ring& p = f.points;
                // A closed line needs three corners plus the repeated start, hence 4 points. The
                // ends may differ by less than 1e-6 on each axis, in layer units; lines that stay
                // open are skipped together with their row.
                if (p.size() < 4 || std::fabs(p.front().x - p.back().x) >= 1e-6 ||
                    std::fabs(p.front().y - p.back().y) >= 1e-6)
                    continue;
            }
            out_geoms.push_back(geometry_of(f));
            out_rows.push_back(f.attrs);
        }
    } else {
        shape_type = 3;
        for (const VectorFeature& f : features) {
            if (f.kind != 2) {
                out_geoms.push_back(geometry_of(f));
                out_rows.push_back(f.attrs);
                continue;
            }
            // Every ring becomes lines, holes included: a hole boundary is a
            // boundary like the outer one.
            for (const Ring& r : feature_rings(f)) {
                Ring c = r;
                // An open ring gets its closing edge here. The exact comparison keeps an already
                // closed ring from gaining a zero-length segment: a square stored with 4 or with 5
                // points gives 4 lines either way.
                if (c.size() >= 2 && (c.back().x != c.front().x || c.back().y != c.front().y))
                    c.push_back(c.front());
                for (size_t i = 0; i + 1 < c.size(); ++i) {
                    out_geoms.push_back(rings_geometry({Ring{c[i], c[i + 1]}}));
                    out_rows.push_back(f.attrs);
                }
            }
        }
    }
    if (out_geoms.empty()) {
        message = "转换后无要素";
        return false;
    }
    message = "面线转换完成: 输出 " + std::to_string(out_geoms.size()) + " 要素";
    return true;
}

LQ_OP_CORE(select_by_attribute_op) {
    begin(out_geoms, out_rows);
    out_fields = fields;
    shape_type = shape_type_of(features);
    int32_t fi = param_int(p1, -1);
    std::string value = text ? text : "";
    for (const RecordSpan& span : record_spans(features)) {
        const VectorFeature& f = features[span.first];
        // A negative index switches the filter off and keeps every record. Otherwise the text must
        // match exactly, and a row too short to hold the field counts as no match; that size check
        // has to come before the access.
        if (fi >= 0 && (static_cast<size_t>(fi) >= f.attrs.size() || f.attrs[fi] != value)) continue;
        out_geoms.push_back(record_geometry(features, span));
        out_rows.push_back(f.attrs);
    }
    if (out_geoms.empty()) {
        message = "选择后无要素（检查字段/值）";
        return false;
    }
    message = "选择完成: " + std::to_string(out_geoms.size()) + " 要素";
    return true;
}

LQ_OP_CORE(select_by_extent_op) {
    begin(out_geoms, out_rows);
    out_fields = fields;
    shape_type = shape_type_of(features);
    double maxx = -1e300, maxy = -1e300;
    for (const VectorFeature& f : features)
        for (const Point2d& p : f.points) {
            maxx = std::max(maxx, p.x);
            maxy = std::max(maxy, p.y);
        }
    // The box starts at (p1, p2) and always reaches up to the layer's highest y. Its right side is
    // p3 only if that exceeds p1. With a layer reaching (100, 80), p1 = 10 and p2 = 5, p3 = 40
    // gives x 10 to 40, and p3 = 0 gives x 10 to 100; y is 5 to 80 in both cases.
    BBox box{p1, p2, p3 > p1 ? p3 : maxx, maxy};
    for (const RecordSpan& span : record_spans(features)) {
        // One vertex of one part inside the box selects the whole record, which is then passed on
        // uncut.
        bool hit = false;
        for (size_t i = span.first; i < span.end && !hit; ++i) {
            const VectorFeature& f = features[i];
            if (f.kind == 1)
                hit = !f.points.empty() && point_in_box(f.points[0].x, f.points[0].y, box);
            else
                for (const Point2d& p : f.points) hit = hit || point_in_box(p.x, p.y, box);
        }
        if (!hit) continue;
        out_geoms.push_back(record_geometry(features, span));
        out_rows.push_back(features[span.first].attrs);
    }
    if (out_geoms.empty()) {
        message = "范围内无要素";
        return false;
    }
    message = "范围选择完成: " + std::to_string(out_geoms.size()) + " 要素";
    return true;
}

LQ_OP_CORE(near_op) {
    begin(out_geoms, out_rows);
    out_fields = fields;
    out_fields.push_back(make_field("NEAR_DIST", 'N', 16, 3));
    shape_type = shape_type_of(features);
    if (features.empty()) {
        message = "无要素";
        return false;
    }
    // Only features with at least two vertices are measured. A grid over
    // their boxes answers each query from a growing square around the
    // point: once the best distance found lies within the square, no
    // feature outside it can be nearer.
    std::vector<BBox> boxes;
    // Maps a position in boxes back to its feature, since skipped features shift the numbering: if
    // feature 0 is a point and 1 and 2 are lines, boxes 0 and 1 stand for features 1 and 2.
    std::vector<size_t> ids;
    BBox ext;
    for (size_t j = 0; j < features.size(); ++j) {
        if (features[j].points.size() < 2) continue;
        BBox b = feature_bbox(features[j]);
        boxes.push_back(b);
        ids.push_back(j);
        ext.add(b);
    }
    BoxIndex index(boxes);
    double span = boxes.empty() ? 0 : std::max(ext.max_x - ext.min_x, ext.max_y - ext.min_y);
    // The first half-width is roughly the spacing of evenly spread features: a span of 1000 with
    // 99 boxes gives 1000 / 10 = 100. A zero or non-finite span falls back to 1, because doubling
    // zero would never grow the square.
    double start = span > 0 && std::isfinite(span) ? span / std::sqrt(static_cast<double>(boxes.size()) + 1) : 1;
    std::vector<size_t> cand;
    for (const RecordSpan& rec : record_spans(features)) {
        const VectorFeature& f = features[rec.first];
        if (is_null_record(f)) {
            // A record without geometry is nowhere: it has no distance.
            DbfRow row = f.attrs;
            // The distance column stays blank here, unlike the 0.000 written when no other feature
            // could be measured.
            row.resize(out_fields.size());
            out_geoms.push_back(record_geometry(features, rec));
            out_rows.push_back(std::move(row));
            continue;
        }
        // The distance is taken from the first vertex of the record's first part, not from its
        // whole shape.
        Point2d p = f.points.empty() ? Point2d{} : f.points[0];
        double best = 1e300;
        for (double r = start;; r *= 2) {
            // Past this limit the square covers the whole extent, so all boxes are taken and the
            // loop must end. With span 100 and the point at the extent's lower left corner the
            // limit is 401; from 50 the widths run 50, 100, 200, 400, 800 and stop. The negated
            // comparison also makes a NaN coordinate end the search.
            bool everything = !(r < 4 * span + 4 * (std::fabs(p.x - ext.min_x) + std::fabs(p.y - ext.min_y)) + 1);
            if (everything) {
                cand.resize(boxes.size());
                for (size_t k = 0; k < cand.size(); ++k) cand[k] = k;
            } else {
                index.query(BBox{p.x - r, p.y - r, p.x + r, p.y + r}, cand);
            }
            for (size_t k : cand) {
                size_t j = ids[k];
                // The record's own parts are not "other" features.
                if (j >= rec.first && j < rec.end) continue;
                best = std::min(best, point_polyline_distance_2(p, features[j].points));
            }
            // A candidate near a corner may be farther than r. With r = 100, one at offset (92,
            // 92) is about 130 away, while another at (110, 0) is nearer but outside the square,
            // so the search must double once more.
            if (everything || best <= r) break;
        }
        DbfRow row = f.attrs;
        row.resize(out_fields.size());
        // An untouched best is still 1e300; the test against 1e299 turns that into 0.
        row.back() = fixed(best < 1e299 ? best : 0.0, 3);
        out_geoms.push_back(record_geometry(features, rec));
        out_rows.push_back(std::move(row));
    }
    message = "最近距离完成: 输出 " + std::to_string(out_geoms.size()) + " 要素";
    return true;
}

LQ_OP_CORE(explode_multipart_op) {
    begin(out_geoms, out_rows);
    out_fields = fields;
    shape_type = shape_type_of(features);
    for (const VectorFeature& f : features) {
        if (is_null_record(f)) {
            out_geoms.emplace_back();  // a record without geometry keeps its row
            out_rows.push_back(f.attrs);
            continue;
        }
        if (f.kind == 2) {
            // A polygon's holes belong to it: exploding them into polygons
            // of their own would fill them. Each outer ring is one part.
            out_geoms.push_back(geometry_of(f));
            out_rows.push_back(f.attrs);
            continue;
        }
        if (f.kind == 1) {
            if (!f.points.empty()) {
                out_geoms.push_back(point_geometry(f.points[0]));
                out_rows.push_back(f.attrs);
            }
            continue;
        }
        // A line of three non-empty parts becomes three features, each with a full copy of the
        // attributes.
        for (const Ring& r : feature_rings(f)) {
            if (r.empty()) continue;
            out_geoms.push_back(rings_geometry({r}));
            out_rows.push_back(f.attrs);
        }
    }
    if (out_geoms.empty()) {
        message = "无要素";
        return false;
    }
    message = "拆分多部件完成: 输出 " + std::to_string(out_geoms.size()) + " 要素";
    return true;
}

LQ_OP_CORE(feature_to_point_op) {
    begin(out_geoms, out_rows);
    out_fields = fields;
    shape_type = 1;
    // One point per record: a record's first part is its largest polygon
    // (parts arrive largest first) or its first line.
    for (const RecordSpan& span : record_spans(features)) {
        const VectorFeature& f = features[span.first];
        const Ring& p = f.points;
        if (p.empty()) {
            // The placeholder is added only when the empty feature is the whole record, keeping
            // geometries and rows paired.
            if (is_null_record(f) && span.end == span.first + 1) {
                out_geoms.emplace_back();  // a record without geometry keeps its row
                out_rows.push_back(f.attrs);
            }
            continue;
        }
        Point2d q;
        if (f.kind == 1) {
            q = p[0];
        } else if (f.kind == 2) {
            q = feature_vertex_centroid(f);
        } else if (p.size() == 1) {
            q = p[0];
        } else {
            size_t n = p.size();
            // This is the middle of an edge chosen by vertex count, not by length: 4 points use
            // p[1] and p[2], and so do 5. The single-point branch above is needed because n / 2 -
            // 1 would wrap around for n = 1.
            q = {(p[n / 2 - 1].x + p[n / 2].x) / 2, (p[n / 2 - 1].y + p[n / 2].y) / 2};
        }
        out_geoms.push_back(point_geometry(q));
        out_rows.push_back(f.attrs);
    }
    if (out_geoms.empty()) {
        message = "无要素";
        return false;
    }
    size_t points = 0;
    // Placeholders have no parts and are not counted, though they do satisfy the emptiness test
    // above. A layer of only such records therefore succeeds and reports 0 points.
    for (const OutputGeometry& g : out_geoms) points += !g.parts.empty();
    message = "要素转点完成: 输出 " + std::to_string(points) + " 点";
    return true;
}

bool tool_vertices_to_points(const std::string& in, const std::string& out, std::string& message) {
    return run_op_tool(in, out, vertices_to_points_op, 0, 0, 0, nullptr, message);
}
bool tool_feature_to_point(const std::string& in, const std::string& out, std::string& message) {
    return run_op_tool(in, out, feature_to_point_op, 0, 0, 0, nullptr, message);
}
bool tool_add_length_field(const std::string& in, const std::string& out, std::string& message) {
    message.clear();
    // Areas in square degrees and lengths in degrees are no square metres
    // and no metres.
    if (refuse_metres_on_degrees(in, "面积 AREA_M2 与长度 LEN_M ", message)) return false;
    return run_op_tool(in, out, add_length_field, 0, 0, 0, nullptr, message);
}
bool tool_convex_hull(const std::string& in, const std::string& out, std::string& message) {
    return run_op_tool(in, out, convex_hull_op, 0, 0, 0, nullptr, message);
}
bool tool_explode_multipart(const std::string& in, const std::string& out, std::string& message) {
    return run_op_tool(in, out, explode_multipart_op, 0, 0, 0, nullptr, message);
}
bool tool_select_by_attribute(const std::string& in, const std::string& out, int field_index,
                              const std::string& value, std::string& message) {
    // The field index travels as the numeric parameter p1 and is converted back to an integer
    // inside the operation.
    return run_op_tool(in, out, select_by_attribute_op, field_index, 0, 0, value.c_str(), message);
}
bool tool_clip_by_extent(const std::string& in, const std::string& out, double x0, double y0,
                         double x1, std::string& message) {
    // A NaN x1 would fail the comparison with x0 and quietly read as no right limit, so non-finite
    // values are turned away here.
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1)) {
        message = "参数无效";
        return false;
    }
    return run_op_tool(in, out, select_by_extent_op, x0, y0, x1, nullptr, message);
}
// The conversion takes a direction instead of the common parameter set, so the steps are carried
// out here: refuse an output that would replace the input, read, convert, write. A failed step
// returns before anything is written.
bool tool_polygon_line_convert(const std::string& in, const std::string& out, int direction,
                               std::string& message) {
    message.clear();
    if (refuse_output_over_input(out, {in}, message)) return false;
    VectorLayer layer;
    if (!read_layer(in, layer, message)) return false;
    OpResult r;
    // Clears whatever reading left in the message, so that the conversion reports into an empty
    // string.
    message.clear();
    if (!convert_geometry_op(layer.features, layer.fields, direction, r.geometries, r.fields, r.rows,
                             r.shape_type, message))
        return false;
    return write_op_result(in, out, r, layer.prj, message);
}
bool tool_near(const std::string& in, const std::string& out, std::string& message) {
    message.clear();
    if (refuse_metres_on_degrees(in, "最近距离 NEAR_DIST ", message)) return false;
    return run_op_tool(in, out, near_op, 0, 0, 0, nullptr, message);
}

}  // namespace lq
