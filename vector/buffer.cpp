#include "vector/buffer.h"

#include "vector/geom_kernel.h"
#include "vector/polygon_boolean.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

namespace lq {

Ring make_circle(double x, double y, double r, int n) {
    Ring c;
    if (n < 3) n = 3;
    for (int i = 0; i < n; ++i) {
        double t = i * 2 * M_PI / n;
        c.push_back({x + r * std::cos(t), y + r * std::sin(t)});
    }
    c.push_back(c.front());
    return c;
}

namespace {

struct Seg {
    Point2d a, b;
};

// Intersection of the infinite lines of two segments, as parameter along p.
bool line_cross(const Seg& p, const Seg& q, double& t) {
    const SegmentParams s = segment_params(p.a, p.b, q.a, q.b);
    if (std::fabs(s.cross) < tol::kParallel) return false;
    t = s.t;
    return true;
}

Point2d at(const Seg& s, double t) { return {s.a.x + t * (s.b.x - s.a.x), s.a.y + t * (s.b.y - s.a.y)}; }

std::vector<BBox> edge_boxes(const Ring& r, size_t n) {
    std::vector<BBox> b;
    b.reserve(n);
    for (size_t i = 0; i < n; ++i) b.push_back(segment_bbox(r[i], r[(i + 1) % n]));
    return b;
}

double edge_distance(const Point2d& p, const Ring& r, size_t n, size_t i) {
    return point_segment_distance(p, r[i], r[(i + 1) % n]);
}

// Whether p lies closer than `limit` to the ring. On long rings only the
// edges whose boxes reach within `limit` of p are measured: any other edge
// is at least that far away, so the answer is the same.
bool closer_than(const Point2d& p, const Ring& r, size_t n, double limit, const BoxIndex* index,
                 std::vector<size_t>& cand) {
    if (!(limit > 0)) return false;
    if (index) {
        index->query(BBox{p.x - limit, p.y - limit, p.x + limit, p.y + limit}, cand);
        for (size_t i : cand)
            if (edge_distance(p, r, n, i) < limit) return true;
        return false;
    }
    for (size_t i = 0; i < n; ++i)
        if (edge_distance(p, r, n, i) < limit) return true;
    return false;
}


}  // namespace

Ring offset_ring(const Ring& ring, double d) {
    if (d == 0 || ring.size() < 3) return ring;
    Ring r = ring;
    size_t n = r.size();
    if (r.back().x == r.front().x && r.back().y == r.front().y) --n;
    const double sum = ring_signed_area(r);
    bool reversed = false;
    if ((d > 0 && sum < 0) || (d < 0 && sum >= 0)) {
        std::reverse(r.begin(), r.end());
        reversed = true;
    }
    if (n <= 2) return {};
    const double ad = std::fabs(d);
    std::vector<Seg> off(n);
    for (size_t i = 0; i < n; ++i) {
        const Point2d& a = r[i];
        const Point2d& b = r[(i + 1) % n];
        double dx = b.x - a.x, dy = b.y - a.y, L = std::hypot(dx, dy);
        if (L < tol::kSameVertex) {
            off[i] = {a, b};
        } else {
            double ox = dy / L * ad, oy = -dx / L * ad;
            off[i] = {{a.x + ox, a.y + oy}, {b.x + ox, b.y + oy}};
        }
    }
    std::vector<Point2d> corner(n);
    std::vector<char> folded(n, 0);
    std::vector<BBox> boxes;
    std::unique_ptr<BoxIndex> index;
    if (d < 0 && n > 64) {
        boxes = edge_boxes(r, n);
        index = std::make_unique<BoxIndex>(boxes);
    }
    std::vector<size_t> cand;
    for (size_t k = 0; k < n; ++k) {
        const Seg& prev = off[(k + n - 1) % n];
        double t;
        if (!line_cross(prev, off[k], t)) {
            corner[k] = prev.b;
            continue;
        }
        corner[k] = at(prev, t);
        if (t < -0.05 || (d < 0 && closer_than(corner[k], r, n, ad - 0.5, index.get(), cand))) folded[k] = 1;
    }
    Ring out;
    size_t l = 0;
    while (l < n) {
        if (!folded[l]) {
            out.push_back(corner[l]);
            ++l;
            continue;
        }
        size_t m = l;
        while (m < n && folded[m]) ++m;
        size_t run = m - l;
        const Point2d& next_corner = corner[m % n];
        double dx = corner[l].x - next_corner.x, dy = corner[l].y - next_corner.y;
        if (!(run == 1 && dx * dx + dy * dy < 25)) {
            const Seg& before = off[(l + n - 1) % n];
            const Seg& after = run == 1 ? off[(l + 1) % n] : off[(m - 1) % n];
            double t;
            Point2d rp = line_cross(before, after, t) ? at(before, t) : before.b;
            bool drop = d < 0 && run == 1 && closer_than(rp, r, n, ad - 0.5, index.get(), cand);
            if (!drop) out.push_back(rp);
        }
        l = m;
    }
    if (out.size() < 3) return {};
    // A ring shrunk to a point or a line, or turned inside out, is no ring:
    // written, it would be an invalid polygon.
    const double before = ring_signed_area(r), after = ring_signed_area(out);
    if (std::fabs(after) < tol::kEmptyArea || (after > 0) != (before > 0)) return {};
    if (reversed) std::reverse(out.begin(), out.end());
    out.push_back(out.front());
    return out;
}

std::vector<Ring> split_self_crossing_ring(const Ring& closed_ring) {
    // Walk the distinct vertices: with the closing duplicate kept, the first
    // and the last edge would meet at it and count as a crossing.
    Ring ring = closed_ring;
    if (ring.size() >= 2 && ring.back().x == ring.front().x && ring.back().y == ring.front().y)
        ring.pop_back();
    size_t n = ring.size();
    if (n < 4) return {closed_ring};
    struct Cut {
        double t;
        Point2d p;
    };
    std::vector<std::vector<Cut>> cuts(n);
    bool any = false;
    std::vector<BBox> boxes = edge_boxes(ring, n);
    BoxIndex index(boxes);
    std::vector<size_t> cand;
    BBox all = polygon_bbox(PolygonWithHoles{ring, {}});
    double m = 2e-9 * (std::hypot(all.max_x - all.min_x, all.max_y - all.min_y) + 1);
    for (size_t i = 0; i < n && !any; ++i) {
        const Point2d& p0 = ring[i];
        const Point2d& p1 = ring[(i + 1) % n];
        // Crossing edges have meeting boxes (the tolerances of the test are
        // far below any box margin that matters).
        BBox q = boxes[i];
        q = {q.min_x - m, q.min_y - m, q.max_x + m, q.max_y + m};
        index.query(q, cand);
        for (size_t j : cand) {
            if (j < i + 2) continue;
            if ((j + 1) % n == i) continue;
            const Point2d& q0 = ring[j];
            const Point2d& q1 = ring[(j + 1) % n];
            const SegmentParams s = segment_params(p0, p1, q0, q1);
            if (std::fabs(s.cross) < tol::kParallel) continue;
            const double t = s.t, u = s.u, lo = -tol::kEndSlack, hi = 1 + tol::kEndSlack;
            if (t < lo || t > hi || u < lo || u > hi) continue;
            Point2d x{p0.x + t * (p1.x - p0.x), p0.y + t * (p1.y - p0.y)};
            cuts[i].push_back({std::clamp(t, 0.0, 1.0), x});
            cuts[j].push_back({std::clamp(u, 0.0, 1.0), x});
            any = true;
        }
    }
    if (!any) return {closed_ring};
    struct Piece {
        Point2d a, b;
        size_t edge;
    };
    std::vector<Piece> pieces;
    for (size_t i = 0; i < n; ++i) {
        auto& c = cuts[i];
        std::sort(c.begin(), c.end(), [](const Cut& x, const Cut& y) { return x.t < y.t; });
        Point2d start = ring[i];
        for (const Cut& k : c) {
            pieces.push_back({start, k.p, i});
            start = k.p;
        }
        pieces.push_back({start, ring[(i + 1) % n], i});
    }
    auto key = [](const Point2d& p) {
        return std::make_pair(std::llround(p.x * 1000), std::llround(p.y * 1000));
    };
    std::map<std::pair<long long, long long>, std::vector<size_t>> starts;
    for (size_t k = 0; k < pieces.size(); ++k) starts[key(pieces[k].a)].push_back(k);
    std::vector<char> used(pieces.size(), 0);
    std::vector<Ring> loops;
    for (size_t first = 0; first < pieces.size(); ++first) {
        if (used[first]) continue;
        Ring loop;
        size_t cur = first;
        size_t steps = 0;
        while (true) {
            used[cur] = 1;
            loop.push_back(pieces[cur].a);
            if (++steps > 2 * pieces.size()) break;
            auto it = starts.find(key(pieces[cur].b));
            if (it == starts.end()) break;
            // Back at the start: the loop is closed by its end point.
            if (key(pieces[cur].b) == key(loop.front())) {
                loop.push_back(loop.front());
                break;
            }
            long long other = -1, same = -1;
            for (size_t k : it->second) {
                if (used[k]) continue;
                if (pieces[k].edge != pieces[cur].edge) {
                    if (other < 0) other = static_cast<long long>(k);
                } else if (same < 0) {
                    same = static_cast<long long>(k);
                }
            }
            long long next = other >= 0 ? other : same;
            if (next < 0) break;
            cur = static_cast<size_t>(next);
        }
        if (loop.size() < 4) continue;
        if (loop.back().x == loop.front().x && loop.back().y == loop.front().y) loop.pop_back();
        loops.push_back(std::move(loop));
    }
    double largest = 0;
    for (const Ring& l : loops)
        if (l.size() > 2) largest = std::max(largest, ring_area(l));
    std::vector<Ring> out;
    for (Ring& l : loops) {
        if (l.size() <= 2) continue;
        if (largest > 0 && ring_area(l) < 0.005 * largest) continue;
        out.push_back(std::move(l));
    }
    return out;
}

std::vector<Ring> offset_ring_cleaned(const Ring& ring, double d) {
    Ring r = offset_ring(ring, d);
    if (r.empty()) return {};
    if (r.size() >= 4) {
        std::vector<Ring> parts = split_self_crossing_ring(r);
        if (parts.empty()) return {r};
        return parts;
    }
    return {r};
}

bool offset_line_op(const Ring& pts, double d, int side, Ring& out, std::string& message) {
    out.clear();
    if (pts.size() < 2) {
        message = "线要素顶点不足";
        return false;
    }
    if (!(std::fabs(d) >= tol::kSameVertex)) {
        message = "偏移距离为 0";
        return false;
    }
    double off = d * (side < 0 ? -1.0 : 1.0);
    auto moved = [&](size_t i, size_t j, Seg& s) {
        double dx = pts[j].x - pts[i].x, dy = pts[j].y - pts[i].y, L = std::hypot(dx, dy);
        if (L < 1e-12) return false;
        double ox = -dy / L * off, oy = dx / L * off;
        s = {{pts[i].x + ox, pts[i].y + oy}, {pts[j].x + ox, pts[j].y + oy}};
        return true;
    };
    if (pts.size() == 2) {
        Seg s;
        if (!moved(0, 1, s)) {
            message = "线段长度为 0";
            return false;
        }
        out = {s.a, s.b};
        return true;
    }
    for (size_t i = 0; i < pts.size(); ++i) {
        Seg prev, next;
        bool hp = i > 0 && moved(i - 1, i, prev);
        bool hn = i + 1 < pts.size() && moved(i, i + 1, next);
        double t;
        if (hp && hn) {
            if (line_cross(prev, next, t)) {
                Point2d x = at(prev, t);
                if (std::hypot(x.x - pts[i].x, x.y - pts[i].y) > 2 * std::fabs(d)) {
                    out.push_back(prev.b);
                    const Point2d& last = out.back();
                    if (std::hypot(next.a.x - last.x, next.a.y - last.y) > tol::kSameVertex) out.push_back(next.a);
                } else {
                    out.push_back(x);
                }
            } else {
                out.push_back(next.a);
            }
        } else if (hp) {
            out.push_back(prev.b);
        } else if (hn) {
            out.push_back(next.a);
        }
    }
    if (out.size() < 2) {
        message = "偏移结果异常";
        return false;
    }
    return true;
}

namespace {

Ring oriented(Ring r, bool ccw) {
    if ((ring_signed_area(r) > 0) != ccw) std::reverse(r.begin(), r.end());
    return r;
}

// A corner of a grown outline stays sharp out to this many times the
// distance from its vertex; a sharper corner is cut square there, so a
// spike of the coastline does not throw a spike a hundred times as long.
constexpr double kMitreLimit = 2.0;

// The raw offset curve of a ring whose area lies to its left: every edge
// moved by s to its right (outward for s > 0, inward for s < 0). Where the
// moved edges part, their lines meet in a mitre (cut square at kMitreLimit
// times |s|); where they cross, the curve passes through the vertex itself,
// so the loop it makes there winds the right way round. The area the curve
// winds around positively, all rings of a record taken together, is the
// buffer: folds at bays, necks and shrunk-away parts wind zero or less.
Ring offset_curve(const Ring& in, double s) {
    Ring r;
    r.reserve(in.size());
    for (const Point2d& p : in)
        if (r.empty() || p.x != r.back().x || p.y != r.back().y) r.push_back(p);
    while (r.size() > 1 && r.back().x == r.front().x && r.back().y == r.front().y) r.pop_back();
    const size_t n = r.size();
    if (n < 3) return {};
    std::vector<Point2d> dir(n), nrm(n);
    for (size_t i = 0; i < n; ++i) {
        const Point2d& a = r[i];
        const Point2d& b = r[(i + 1) % n];
        double dx = b.x - a.x, dy = b.y - a.y, L = std::hypot(dx, dy);
        dir[i] = {dx / L, dy / L};
        nrm[i] = {dy / L, -dx / L};
    }
    const double as = std::fabs(s);
    const double reach = kMitreLimit * as;
    Ring out;
    out.reserve(n * 2);
    for (size_t k = 0; k < n; ++k) {
        const size_t a = (k + n - 1) % n;
        const Point2d& v = r[k];
        const Point2d& na = nrm[a];
        const Point2d& nb = nrm[k];
        const Point2d p1{v.x + s * na.x, v.y + s * na.y};  // end of the moved edge before v
        const Point2d p0{v.x + s * nb.x, v.y + s * nb.y};  // start of the moved edge after v
        const double cross = dir[a].x * dir[k].y - dir[a].y * dir[k].x;
        const double cosine = na.x * nb.x + na.y * nb.y;
        if (cross == 0) {
            out.push_back(p1);
            if (cosine < 0) out.push_back(p0);  // the ring turns straight back: a bevel
            continue;
        }
        if ((cross > 0) != (s > 0)) {
            // The moved edges cross: through the vertex.
            out.push_back(p1);
            out.push_back(v);
            out.push_back(p0);
            continue;
        }
        if (1 + cosine >= 2 / (kMitreLimit * kMitreLimit)) {
            const double f = s / (1 + cosine);
            out.push_back({v.x + f * (na.x + nb.x), v.y + f * (na.y + nb.y)});
            continue;
        }
        // Cut square across the corner's bisector at `reach` from the vertex.
        double ux = na.x + nb.x, uy = na.y + nb.y, ul = std::hypot(ux, uy);
        if (ul < 1e-12) {
            ux = dir[a].x;
            uy = dir[a].y;
        } else {
            ux = ux / ul * (s > 0 ? 1 : -1);
            uy = uy / ul * (s > 0 ? 1 : -1);
        }
        const double da = dir[a].x * ux + dir[a].y * uy, db = dir[k].x * ux + dir[k].y * uy;
        const double ta = (reach - s * (na.x * ux + na.y * uy)) / da;
        const double tb = (reach - s * (nb.x * ux + nb.y * uy)) / db;
        out.push_back({p1.x + ta * dir[a].x, p1.y + ta * dir[a].y});
        out.push_back({p0.x + tb * dir[k].x, p0.y + tb * dir[k].y});
    }
    return out;
}

// Removes the vertices where a ring doubles back on itself along (almost)
// the same line: a folded corner of the offset leaves such a spike, which
// holds no area but, rounded to the boolean's grid, splits into slivers that
// cross their neighbours.
Ring remove_spikes(const Ring& in) {
    Ring r = in;
    if (r.size() >= 2 && r.front().x == r.back().x && r.front().y == r.back().y) r.pop_back();
    std::vector<Point2d> out;
    out.reserve(r.size());
    auto spike = [](const Point2d& a, const Point2d& b, const Point2d& c) {
        double ux = b.x - a.x, uy = b.y - a.y, vx = c.x - b.x, vy = c.y - b.y;
        double lu = std::hypot(ux, uy), lv = std::hypot(vx, vy);
        if (lu == 0 || lv == 0) return true;
        return ux * vx + uy * vy < 0 && std::fabs(ux * vy - uy * vx) < 1e-3 * lu * lv;
    };
    for (int pass = 0; pass < 2; ++pass) {
        out.clear();
        for (const Point2d& p : r) {
            out.push_back(p);
            while (out.size() >= 3 && spike(out[out.size() - 3], out[out.size() - 2], out.back())) {
                out.erase(out.end() - 2);
            }
        }
        // Around the start: the ring wraps from its last vertex to its first.
        while (out.size() >= 3 && spike(out[out.size() - 2], out.back(), out.front())) out.pop_back();
        while (out.size() >= 3 && spike(out.back(), out[0], out[1])) out.erase(out.begin());
        r.swap(out);
    }
    if (r.size() < 3) return {};
    return r;
}

// The offset outline of one feature, outer rings counter-clockwise and holes
// clockwise. The loops where an outline crosses itself (at a bay, a neck,
// or a neighbouring part of the same record) are left for one union of the
// whole record to resolve.
void offset_outline(const VectorFeature& f, double d, std::vector<Ring>& rings, std::string& message) {
    if (is_null_record(f)) return;
    if (f.kind == 1) {
        if (!f.points.empty()) rings.push_back(make_circle(f.points[0].x, f.points[0].y, std::fabs(d), 32));
        return;
    }
    const Ring& p = f.points;
    bool closed_line = false;
    if (f.kind != 2 && p.size() >= 3) {
        double dx = p.back().x - p.front().x, dy = p.back().y - p.front().y;
        closed_line = dx * dx + dy * dy < 1e-6;
    }
    if (f.kind == 2 || closed_line) {
        std::vector<Ring> src = f.kind == 2 ? feature_rings(f) : std::vector<Ring>{p};
        for (size_t i = 0; i < src.size(); ++i) {
            // Outer ring counter-clockwise and holes clockwise: the area
            // lies to the left of each, and every ring moves by d to its
            // right, away from the area.
            Ring r = offset_curve(oriented(src[i], i == 0), d);
            if (r.empty()) {
                if (i == 0) return;
                continue;
            }
            rings.push_back(std::move(r));
            if (f.kind != 2) break;
        }
        return;
    }
    if (p.size() < 2) return;
    Ring left, right;
    std::string msg;
    if (!offset_line_op(p, std::fabs(d), 1, left, msg) || !offset_line_op(p, std::fabs(d), -1, right, msg))
        return;
    Ring band = left;
    band.insert(band.end(), right.rbegin(), right.rend());
    band = remove_spikes(band);
    // A band along a line that turns sharply back on itself overlaps itself
    // either way round, and all of it is near the line: resolved on its own
    // with every wound area kept, then joined to the rest.
    std::vector<PolygonWithHoles> polys;
    if (!resolve_rings({band}, polys, message, true)) return;
    for (PolygonWithHoles& q : polys) {
        rings.push_back(std::move(q.outer));
        for (Ring& h : q.holes) rings.push_back(std::move(h));
    }
}

}  // namespace

bool buffer_features(const std::vector<VectorFeature>& features,
                     const std::vector<DbfFieldDef>& fields, double d, double, double, const char*,
                     std::vector<OutputGeometry>& out_geoms, std::vector<DbfFieldDef>& out_fields,
                     std::vector<DbfRow>& out_rows, int32_t& shape_type, std::string& message) {
    out_geoms.clear();
    out_rows.clear();
    out_fields = fields;
    shape_type = 5;
    if (!std::isfinite(d)) {
        message = "参数无效";
        return false;
    }
    if (d == 0) {
        message = "缓冲半径不能为 0";
        return false;
    }
    message.clear();
    size_t made = 0;
    for (const RecordSpan& span : record_spans(features)) {
        std::vector<Ring> rings;
        for (size_t i = span.first; i < span.end; ++i) offset_outline(features[i], d, rings, message);
        if (!message.empty()) return false;
        std::vector<PolygonWithHoles> polys;
        if (!resolve_rings(rings, polys, message)) return false;
        const bool null_row = is_null_record(features[span.first]) && span.end == span.first + 1;
        if (polys.empty() && !null_row) continue;
        // The buffer's rings are stored closed, as its own offsetting makes them.
        OutputGeometry g = closed_polygon_geometry(polys);
        if (!g.parts.empty()) ++made;
        out_geoms.push_back(std::move(g));
        out_rows.push_back(features[span.first].attrs);
    }
    if (made == 0) {
        out_geoms.clear();
        out_rows.clear();
        message = "无要素可缓冲";
        return false;
    }
    message = "缓冲完成: 输出 " + std::to_string(out_geoms.size()) + " 要素";
    return true;
}

bool tool_buffer(const std::string& in, const std::string& out, double distance,
                 std::string& message) {
    message.clear();
    if (refuse_metres_on_degrees(in, "缓冲距离", message)) return false;
    return run_op_tool(in, out, buffer_features, distance, 0, 0, nullptr, message);
}

}  // namespace lq
