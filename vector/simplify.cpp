/*
 * Thins and smooths the vertices of lines and polygon rings, and rebuilds polygon layers whose
 * rings cross or are not closed. The two operations handed to run_op_tool go through the features
 * one record span at a time and append a geometry and its attribute row together, so both lists
 * stay parallel. Repair reads and writes its layers itself but keeps the same pairing. Polygon
 * rings, once thinned or closed, pass through repair_polygon_rings, because either step can leave
 * rings that cross. Each operation returns false with a message when no geometry is left.
 */
#include "vector/simplify.h"

#include "vector/geom_kernel.h"
#include "vector/polygon_boolean.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace lq {

// Douglas-Peucker with an explicit stack of index ranges instead of recursion, so a long line
// cannot exhaust the call stack. The first and last points always stay. With tolerance 0.5, (0,0),
// (1,0.1), (2,0) has L = 2 and a cross product of 0.2, so the middle point lies 0.1 off the chord
// and goes.
void douglas_peucker(Ring& pts, double tol) {
    size_t n = pts.size();
    if (n < 3) return;
    std::vector<char> keep(n, 0);
    keep[0] = keep[n - 1] = 1;
    std::vector<std::pair<size_t, size_t>> stack{{0, n - 1}};
    while (!stack.empty()) {
        auto [lo, hi] = stack.back();
        stack.pop_back();
        // Neighbouring indexes have no vertex between them, which is where the splitting ends.
        if (lo + 1 >= hi) continue;
        const Point2d& a = pts[lo];
        const Point2d& b = pts[hi];
        // The parameter tol does not hide the tol in tol::kSameVertex: a name before :: is looked
        // up among namespaces and types only.
        double L = std::hypot(b.x - a.x, b.y - a.y);
        size_t best = lo;
        // Starting below zero lets the first vertex win even at distance 0, so best always leaves
        // lo when distances are ordinary numbers.
        double bd = -1;
        for (size_t i = lo + 1; i < hi; ++i) {
            // A closed chain (its ends on one point) has no line through
            // them; the distance to that point keeps its shape instead of
            // letting every vertex fall at distance 0.
            double d = L < tol::kSameVertex ? std::hypot(pts[i].x - a.x, pts[i].y - a.y)
                                            : std::fabs(cross(a, b, pts[i])) / L;
            if (d > bd) {
                bd = d;
                best = i;
            }
        }
        // The comparison is strict: a vertex exactly at the tolerance is dropped. When the
        // farthest vertex is within it, the whole range collapses to its chord.
        if (bd > tol) {
            keep[best] = 1;
            stack.push_back({lo, best});
            stack.push_back({best, hi});
        }
    }
    // pts is replaced only after the loop, since the stacked indexes and the references a and b
    // point into it.
    Ring out;
    for (size_t i = 0; i < n; ++i)
        if (keep[i]) out.push_back(pts[i]);
    pts = std::move(out);
}

namespace {
// Compares per axis within kSameVertex, not exactly. The ring must not be empty; both callers
// check the size first.
bool same_end_points(const Ring& pts) {
    return std::fabs(pts.front().x - pts.back().x) < tol::kSameVertex &&
           std::fabs(pts.front().y - pts.back().y) < tol::kSameVertex;
}

// The ring through its two chains; the joined ring may hold fewer than 4
// points when the ring is smaller than the tolerance. False when the ring
// is left as it is (too few points, open, or no split point).
bool closed_ring_chains(const Ring& pts, double tol, Ring& joined) {
    if (pts.size() < 5) return false;
    if (!same_end_points(pts)) return false;
    // The repeated closing vertex is left out of the search, so m counts the distinct positions
    // along the ring.
    size_t m = pts.size() - 1;
    size_t e = 0;
    double bd = -1;
    for (size_t i = 0; i < m; ++i) {
        // Squared distances are enough to find the farthest vertex.
        double dx = pts[i].x - pts[0].x, dy = pts[i].y - pts[0].y, d = dx * dx + dy * dy;
        if (d > bd) {
            bd = d;
            e = i;
        }
    }
    if (e == m - 1) return false;
    // Splitting at the vertex farthest from the start gives each chain a real chord to measure
    // against. For the closed square (0,0), (10,0), (10,10), (0,10), the squared distances are 0,
    // 100, 200, 100, so e = 2 and the chains meet at (10,10). The other corners lie about 7.07 off
    // that diagonal: tolerance 1 keeps all 5 points, tolerance 8 leaves 3.
    Ring a(pts.begin(), pts.begin() + static_cast<long>(e) + 1);
    Ring b(pts.begin() + static_cast<long>(e), pts.begin() + static_cast<long>(m));
    // The second chain ends on pts[0] itself, so the joined ring closes exactly even if the input
    // ends differed slightly.
    b.push_back(pts[0]);
    douglas_peucker(a, tol);
    douglas_peucker(b, tol);
    // The first point of b is the last of a, so it is skipped to avoid a repeated vertex.
    a.insert(a.end(), b.begin() + 1, b.end());
    joined = std::move(a);
    return true;
}
}  // namespace

// For closed lines. A result of fewer than 4 points is discarded and the line stays whole, unlike
// a polygon ring, which thin_polygon_ring drops. Five or more points with separate ends are
// thinned as an open line.
void simplify_closed_ring(Ring& pts, double tol) {
    if (pts.size() >= 5 && !same_end_points(pts)) {
        douglas_peucker(pts, tol);
        return;
    }
    Ring joined;
    if (closed_ring_chains(pts, tol, joined) && joined.size() >= 4) pts = std::move(joined);
}

namespace {
// A polygon ring thinned; false when it is smaller than the tolerance and
// collapses (it is then left out: kept whole it would hold more vertices
// than at a finer tolerance).
bool thin_polygon_ring(Ring& r, double tol) {
    Ring c = r;
    // Closes the copy first, since closed_ring_chains refuses an open ring of five or more points.
    if (c.size() >= 2 && (c.front().x != c.back().x || c.front().y != c.back().y)) c.push_back(c.front());
    Ring joined;
    if (closed_ring_chains(c, tol, joined)) {
        if (joined.size() < 4) return false;
        r = std::move(joined);
        return true;
    }
    // A ring that could not be split, such as a closed triangle of 4 points, is kept unthinned but
    // closed.
    r = std::move(c);
    return r.size() >= 4;
}

}  // namespace

bool simplify_op(const std::vector<VectorFeature>& features, const std::vector<DbfFieldDef>& fields,
                 double p1, double, double, const char*, std::vector<OutputGeometry>& out_geoms,
                 std::vector<DbfFieldDef>& out_fields, std::vector<DbfRow>& out_rows,
                 int32_t& shape_type, std::string& message) {
    out_geoms.clear();
    out_rows.clear();
    out_fields = fields;
    shape_type = shape_type_of(features);
    // A tolerance that is not finite, zero or negative falls back to 0.01.
    double tol = std::isfinite(p1) && p1 > 0 ? p1 : 0.01;
    size_t dropped = 0;
    for (const RecordSpan& span : record_spans(features)) {
        const VectorFeature& f0 = features[span.first];
        if (f0.kind == 1) continue;  // a point has nothing to thin
        OutputGeometry g;
        if (is_null_record(f0) && span.end == span.first + 1) {
            out_geoms.push_back(g);  // a record without geometry keeps its row
            out_rows.push_back(f0.attrs);
            continue;
        }
        if (f0.kind == 2) {
            // Every ring is thinned, holes as well; the thinned rings of the
            // record are then resolved into valid polygons (a thinned ring may
            // cross itself or a neighbour).
            std::vector<PolygonWithHoles> thinned;
            for (size_t i = span.first; i < span.end; ++i) {
                const VectorFeature& f = features[i];
                if (f.points.size() < 3) continue;
                PolygonWithHoles p{f.points, {}};
                if (!thin_polygon_ring(p.outer, tol)) {
                    // A collapsed outer ring takes its holes with it, so they count as dropped
                    // too.
                    dropped += 1 + f.parts.size();
                    continue;
                }
                // The hole is copied because the features are const and thinning changes the ring
                // in place.
                for (Ring h : f.parts) {
                    if (h.size() < 3 || !thin_polygon_ring(h, tol)) {
                        ++dropped;
                        continue;
                    }
                    p.holes.push_back(std::move(h));
                }
                thinned.push_back(std::move(p));
            }
            std::vector<PolygonWithHoles> polys;
            if (!repair_polygon_rings(thinned, polys, message)) return false;
            g = closed_polygon_geometry(polys);
        } else {
            for (size_t i = span.first; i < span.end; ++i) {
                Ring c = features[i].points;
                // A line counts as closed only when its ends match exactly. Thinned as an open
                // line, it would have no chord between its ends.
                bool closed_line = c.size() >= 4 && c.front().x == c.back().x && c.front().y == c.back().y;
                if (closed_line)
                    simplify_closed_ring(c, tol);
                else
                    douglas_peucker(c, tol);
                if (c.size() >= 2) g.parts.push_back(std::move(c));
            }
        }
        // Skipping geometry and row together keeps the two lists aligned.
        if (g.parts.empty()) continue;
        out_geoms.push_back(std::move(g));
        out_rows.push_back(f0.attrs);
    }
    if (out_geoms.empty()) {
        message = "简化后无要素";
        return false;
    }
    message = "简化完成: 输出 " + std::to_string(out_geoms.size()) + " 要素";
    if (dropped > 0) message += "，" + std::to_string(dropped) + " 个小于容差的环已略去";
    return true;
}

bool smooth_lines_op(const std::vector<VectorFeature>& features,
                     const std::vector<DbfFieldDef>& fields, double p1, double, double,
                     const char*, std::vector<OutputGeometry>& out_geoms,
                     std::vector<DbfFieldDef>& out_fields, std::vector<DbfRow>& out_rows,
                     int32_t& shape_type, std::string& message) {
    out_geoms.clear();
    out_rows.clear();
    out_fields = fields;
    shape_type = shape_type_of(features);
    // Each round only pulls points towards their neighbours; past a few
    // hundred rounds nothing visible changes, so the count is bounded.
    int k = std::clamp(param_int(p1, 1), 1, 1000);
    for (const RecordSpan& span : record_spans(features)) {
        // Works on a copy of the record, which is why record_geometry below gets a span starting
        // at 0 rather than the original indexes.
        std::vector<VectorFeature> smoothed(features.begin() + static_cast<long>(span.first),
                                            features.begin() + static_cast<long>(span.end));
        for (VectorFeature& c : smoothed) {
            for (int it = 0; it < k && c.points.size() >= 3; ++it) {
                // Each round reads from a snapshot, so a point already moved does not influence
                // the next one in the same round. The weights are 1, 2, 1 over 4: x values 0, 4, 0
                // turn the middle into 2.
                Ring prev = c.points;
                // The first and last points are never moved, so lines keep their ends and a closed
                // chain stays closed.
                for (size_t j = 1; j + 1 < prev.size(); ++j) {
                    c.points[j].x = (prev[j - 1].x + 2 * prev[j].x + prev[j + 1].x) / 4;
                    c.points[j].y = (prev[j - 1].y + 2 * prev[j].y + prev[j + 1].y) / 4;
                }
            }
        }
        out_geoms.push_back(record_geometry(smoothed, {0, smoothed.size()}));
        out_rows.push_back(features[span.first].attrs);
    }
    if (out_geoms.empty()) {
        message = "无要素";
        return false;
    }
    message = "平滑完成: 输出 " + std::to_string(out_geoms.size()) + " 要素";
    return true;
}

namespace {
// Drops only consecutive points that are exactly equal: A, A, B, A becomes A, B, A, so a closing
// vertex survives.
Ring without_repeats(const Ring& r) {
    Ring out;
    for (const Point2d& p : r)
        if (out.empty() || out.back().x != p.x || out.back().y != p.y) out.push_back(p);
    return out;
}
// Returns whether a closing vertex had to be added, which the caller counts. The ring must not be
// empty; the size checks before each call ensure that.
bool close_ring(Ring& r) {
    if (r.back().x != r.front().x || r.back().y != r.front().y) {
        r.push_back(r.front());
        return true;
    }
    return false;
}
}  // namespace

bool repair_geometry_op(const std::string& input, const std::string& output, std::string& message) {
    message.clear();
    // Checked before anything is read, so a refused output path costs no work.
    if (refuse_output_over_input(output, {input}, message)) return false;
    VectorLayer layer;
    if (!read_layer(input, layer, message)) return false;
    if (layer.features.empty()) {
        message = "读取 SHP 失败或文件为空";
        return false;
    }
    OpResult r;
    r.fields = layer.fields;
    r.shape_type = shape_type_of(layer.features);
    // kept counts records written with geometry, removed counts features left with too few points,
    // and closed counts rings that were closed, holes included.
    size_t kept = 0;
    int removed = 0, closed = 0;
    for (const RecordSpan& span : record_spans(layer.features)) {
        const VectorFeature& f0 = layer.features[span.first];
        if (is_null_record(f0) && span.end == span.first + 1) {
            // A record without geometry keeps its row.
            r.geometries.push_back({});
            r.rows.push_back(f0.attrs);
            continue;
        }
        OutputGeometry g;
        std::vector<PolygonWithHoles> rings;
        for (size_t i = span.first; i < span.end; ++i) {
            const VectorFeature& f = layer.features[i];
            Ring p = without_repeats(f.points);
            // The least number of points after repeats are gone: 1 for kind 1, 2 for kind 0,
            // otherwise 3.
            size_t need = f.kind == 1 ? 1 : (f.kind == 0 ? 2 : 3);
            if (p.size() < need) {
                ++removed;
                continue;
            }
            if (f.kind != 2) {
                g.parts.push_back(std::move(p));
                if (f.kind == 1) break;
                continue;
            }
            if (close_ring(p)) ++closed;
            // The outer ring goes in before its holes, which are then added through rings.back().
            rings.push_back({std::move(p), {}});
            // Holes are repaired the same way and stay with their polygon.
            for (const Ring& h : f.parts) {
                Ring q = without_repeats(h);
                if (q.size() < 3) continue;
                if (close_ring(q)) ++closed;
                rings.back().holes.push_back(std::move(q));
            }
        }
        if (!rings.empty()) {
            // Rings that cross themselves or each other become valid
            // polygons: what the outer rings wind around, less their holes.
            std::vector<PolygonWithHoles> polys;
            if (!repair_polygon_rings(rings, polys, message)) return false;
            // Replaces g as a whole; polygon features put nothing into g.parts in the loop above.
            g = closed_polygon_geometry(polys);
        }
        if (g.parts.empty()) continue;
        r.geometries.push_back(std::move(g));
        r.rows.push_back(f0.attrs);
        ++kept;
    }
    if (r.geometries.empty()) {
        message = "修复后无有效要素";
        return false;
    }
    char buf[200];
    std::snprintf(buf, sizeof buf, "修复几何完成: 保留 %zu 个，删除退化 %d 个，闭合环 %d 个", kept,
                  removed, closed);
    message = buf;
    return write_op_result(input, output, r, layer.prj, message);
}

// The tolerance travels as p1; the other numeric parameters are unused by simplify_op.
bool tool_simplify(const std::string& in, const std::string& out, double tolerance,
                   std::string& message) {
    return run_op_tool(in, out, simplify_op, tolerance, 0, 0, nullptr, message);
}

// The count travels as a double in p1 and is turned back into an integer, bounded to 1 to 1000,
// inside smooth_lines_op.
bool tool_smooth_lines(const std::string& in, const std::string& out, int iterations,
                       std::string& message) {
    return run_op_tool(in, out, smooth_lines_op, iterations, 0, 0, nullptr, message);
}

}  // namespace lq
