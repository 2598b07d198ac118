#include "vector/polygon_boolean.h"

#include "vector/geom_kernel.h"

#include <polyclipping/clipper.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>

namespace lq {

namespace {

namespace cl = ClipperLib;

// The integer grid of the library holds |v| up to 0x3FFFFFFFFFFFFFFF; at 8
// decimals that is about 4.6e10 map units, far beyond any projected system
// but checked, since a NaN or a stray 1e300 would otherwise wrap.
bool scale_ring(const Ring& r, double scale, cl::Path& out) {
    const double lim = static_cast<double>(cl::hiRange);
    out.clear();
    out.reserve(r.size());
    for (const Point2d& p : r) {
        double x = p.x * scale, y = p.y * scale;
        if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > lim || std::fabs(y) > lim)
            return false;
        out.push_back(cl::IntPoint(static_cast<cl::cInt>(std::llround(x)),
                                   static_cast<cl::cInt>(std::llround(y))));
    }
    return true;
}

Ring unscale(const cl::Path& p, double inv) {
    Ring r;
    r.reserve(p.size());
    for (const cl::IntPoint& q : p)
        r.push_back({static_cast<double>(q.X) * inv, static_cast<double>(q.Y) * inv});
    return r;
}

bool to_paths(const std::vector<PolygonWithHoles>& polys, double scale, cl::Paths& out) {
    out.clear();
    for (const Ring& r : polygons_to_paths(polys)) {
        cl::Path p;
        if (!scale_ring(r, scale, p)) return false;
        out.push_back(std::move(p));
    }
    return true;
}

void add_outer(const cl::PolyNode* node, double inv, std::vector<PolygonWithHoles>& out) {
    Ring outer = unscale(node->Contour, inv);
    double a = ring_signed_area(outer);
    if (outer.size() >= 3 && std::fabs(a) >= tol::kSliverArea) {
        PolygonWithHoles poly;
        if (a < 0) std::reverse(outer.begin(), outer.end());
        poly.outer = std::move(outer);
        for (const cl::PolyNode* h : node->Childs) {
            Ring hole = unscale(h->Contour, inv);
            double ha = ring_signed_area(hole);
            if (hole.size() < 3 || std::fabs(ha) < tol::kSliverArea) continue;
            if (ha > 0) std::reverse(hole.begin(), hole.end());
            poly.holes.push_back(std::move(hole));
        }
        out.push_back(std::move(poly));
    }
    // Islands inside the holes are polygons of their own.
    for (const cl::PolyNode* h : node->Childs)
        for (const cl::PolyNode* island : h->Childs) add_outer(island, inv, out);
}

void tree_to_polygons(const cl::PolyTree& tree, double inv, std::vector<PolygonWithHoles>& out) {
    for (const cl::PolyNode* n : tree.Childs) add_outer(n, inv, out);
}

// Runs the engine into flat rings and gives them their owners. The library's
// tree output re-parents rings pairwise on every join, which is quadratic on
// outlines with many local minima (a rough coastline starts an output ring
// at each); the bridge's own hole assignment gives the same polygons.
//
// Rings that touch themselves or each other at a vertex (a hole meeting its
// outer ring, two pieces meeting at a corner) are what other programs call
// invalid; the library's strictly simple output splits them there, at a
// cost that grows fast on long rings. It is asked for only when the plain
// output has such a vertex.
bool touches_at_a_vertex(const cl::Paths& sol) {
    std::vector<std::pair<cl::cInt, cl::cInt>> pts;
    for (const cl::Path& p : sol)
        for (const cl::IntPoint& q : p) pts.push_back({q.X, q.Y});
    std::sort(pts.begin(), pts.end());
    if (std::adjacent_find(pts.begin(), pts.end()) != pts.end()) return true;
    // A vertex lying on an edge that does not end there (a ring pinched
    // against itself or against another ring), in exact integer arithmetic.
    std::vector<BBox> boxes;
    std::vector<std::pair<size_t, size_t>> edge;  // path, first vertex
    for (size_t i = 0; i < sol.size(); ++i)
        for (size_t k = 0; k < sol[i].size(); ++k) {
            const cl::IntPoint& a = sol[i][k];
            const cl::IntPoint& b = sol[i][(k + 1) % sol[i].size()];
            boxes.push_back({static_cast<double>(std::min(a.X, b.X)), static_cast<double>(std::min(a.Y, b.Y)),
                             static_cast<double>(std::max(a.X, b.X)), static_cast<double>(std::max(a.Y, b.Y))});
            edge.push_back({i, k});
        }
    BoxIndex index(boxes);
    std::vector<size_t> near;
    for (size_t i = 0; i < sol.size(); ++i) {
        const size_t n = sol[i].size();
        for (size_t k = 0; k < n; ++k) {
            const cl::IntPoint& v = sol[i][k];
            const double x = static_cast<double>(v.X), y = static_cast<double>(v.Y);
            index.query(BBox{x, y, x, y}, near);
            for (size_t e : near) {
                const auto [j, m] = edge[e];
                if (j == i && (m == k || (m + 1) % n == k)) continue;
                const cl::IntPoint& a = sol[j][m];
                const cl::IntPoint& b = sol[j][(m + 1) % sol[j].size()];
                const __int128 cross = static_cast<__int128>(b.X - a.X) * (v.Y - a.Y) -
                                       static_cast<__int128>(b.Y - a.Y) * (v.X - a.X);
                if (cross == 0 && v.X >= std::min(a.X, b.X) && v.X <= std::max(a.X, b.X) &&
                    v.Y >= std::min(a.Y, b.Y) && v.Y <= std::max(a.Y, b.Y))
                    return true;
            }
        }
    }
    return false;
}

bool execute_to_polygons(cl::Clipper& c, cl::ClipType ct, cl::PolyFillType fill, double inv,
                         std::vector<PolygonWithHoles>& out, std::string& message) {
    cl::Paths sol;
    c.StrictlySimple(false);
    if (!c.Execute(ct, sol, fill, fill)) {
        message = "布尔运算执行失败";
        return false;
    }
    if (touches_at_a_vertex(sol)) {
        c.StrictlySimple(true);
        if (!c.Execute(ct, sol, fill, fill)) {
            message = "布尔运算执行失败";
            return false;
        }
    }

    std::vector<Ring> rings;
    rings.reserve(sol.size());
    for (const cl::Path& p : sol) {
        // A ring thinner on average than two grid steps is rounding debris
        // of nearly coincident edges, not an area: kept, it would cross its
        // neighbours by one grid step and make the polygon invalid.
        double perimeter = 0;
        for (size_t i = 0; i < p.size(); ++i) {
            const cl::IntPoint& a = p[i];
            const cl::IntPoint& b = p[(i + 1) % p.size()];
            perimeter += std::hypot(static_cast<double>(b.X - a.X), static_cast<double>(b.Y - a.Y));
        }
        if (std::fabs(cl::Area(p)) < perimeter) continue;
        rings.push_back(unscale(p, inv));
    }
    paths_to_polygons(rings, out);
    return true;
}

double precision_scale(int precision) {
    return std::pow(10.0, std::clamp(precision, 0, 12));
}

// Runs one call into the library: an exception it throws (a coordinate off
// its grid, memory) is a failed operation with `fail` and the reason.
template <class T, class Run>
bool guarded(std::vector<T>& out, std::string& message, const char* fail, Run run) {
    try {
        return run();
    } catch (const std::exception& e) {
        out.clear();
        message = std::string(fail) + ": " + e.what();
    } catch (...) {
        out.clear();
        message = fail;
    }
    return false;
}

// Rings of at least `min_points` points onto the integer grid.
bool scale_rings(const std::vector<Ring>& rings, size_t min_points, double scale, cl::Paths& out,
                 std::string& message) {
    for (const Ring& r : rings) {
        if (r.size() < min_points) continue;
        cl::Path p;
        if (!scale_ring(r, scale, p)) {
            message = "坐标超出可处理范围";
            return false;
        }
        out.push_back(std::move(p));
    }
    return true;
}


// Sutherland-Hodgman against a box: the part of a ring inside it, with the
// same area inside the box (edges along the box hold no area).
Ring clip_ring_to_box(const Ring& r, const BBox& b) {
    Ring cur = r;
    for (int side = 0; side < 4 && !cur.empty(); ++side) {
        auto inside = [&](const Point2d& p) {
            switch (side) {
                case 0: return p.x >= b.min_x;
                case 1: return p.x <= b.max_x;
                case 2: return p.y >= b.min_y;
                default: return p.y <= b.max_y;
            }
        };
        auto cut = [&](const Point2d& p, const Point2d& q) {
            double t;
            switch (side) {
                case 0: t = (b.min_x - p.x) / (q.x - p.x); break;
                case 1: t = (b.max_x - p.x) / (q.x - p.x); break;
                case 2: t = (b.min_y - p.y) / (q.y - p.y); break;
                default: t = (b.max_y - p.y) / (q.y - p.y); break;
            }
            return Point2d{p.x + t * (q.x - p.x), p.y + t * (q.y - p.y)};
        };
        Ring next;
        for (size_t i = 0; i < cur.size(); ++i) {
            const Point2d& p = cur[i];
            const Point2d& q = cur[(i + 1) % cur.size()];
            bool pi = inside(p), qi = inside(q);
            if (pi) next.push_back(p);
            if (pi != qi) next.push_back(cut(p, q));
        }
        cur.swap(next);
    }
    return cur;
}

}  // namespace

PolygonWithHoles clip_polygon_to_box(const PolygonWithHoles& p, const BBox& b) {
    BBox pb = polygon_bbox(p);
    if (pb.min_x >= b.min_x && pb.min_y >= b.min_y && pb.max_x <= b.max_x && pb.max_y <= b.max_y) return p;
    PolygonWithHoles out;
    out.outer = clip_ring_to_box(p.outer, b);
    for (const Ring& h : p.holes) {
        Ring c = clip_ring_to_box(h, b);
        if (c.size() >= 3) out.holes.push_back(std::move(c));
    }
    return out;
}


std::vector<Ring> polygons_to_paths(const std::vector<PolygonWithHoles>& polys) {
    std::vector<Ring> out;
    for (const PolygonWithHoles& p : polys) {
        if (p.outer.size() < 3) continue;
        Ring o = p.outer;
        if (ring_signed_area(o) < 0) std::reverse(o.begin(), o.end());
        out.push_back(std::move(o));
        for (const Ring& h : p.holes) {
            if (h.size() < 3) continue;
            Ring r = h;
            if (ring_signed_area(r) > 0) std::reverse(r.begin(), r.end());
            out.push_back(std::move(r));
        }
    }
    return out;
}

void paths_to_polygons(const std::vector<Ring>& paths, std::vector<PolygonWithHoles>& out) {
    out.clear();
    std::vector<const Ring*> holes;
    for (const Ring& r : paths) {
        if (r.size() < 3) continue;
        double a = ring_signed_area(r);
        if (std::fabs(a) < tol::kSliverArea) continue;
        if (a > 0) {
            PolygonWithHoles p;
            p.outer = r;
            out.push_back(std::move(p));
        } else {
            holes.push_back(&r);
        }
    }
    std::vector<BBox> boxes;
    std::vector<double> net;  // outer area less the holes given so far
    boxes.reserve(out.size());
    for (const PolygonWithHoles& p : out) {
        boxes.push_back(polygon_bbox(p));
        net.push_back(polygon_area(p));
    }
    for (const Ring* h : holes) {
        // A hole's first vertex may lie on its owner's boundary; the midpoint
        // of a short step inward from an edge is strictly inside the hole.
        const Ring& hr = *h;
        Point2d probe = hr[0];
        for (size_t i = 0; i < hr.size(); ++i) {
            const Point2d& a = hr[i];
            const Point2d& b = hr[(i + 1) % hr.size()];
            double dx = b.x - a.x, dy = b.y - a.y, L = std::hypot(dx, dy);
            if (L <= 0) continue;
            // Clockwise hole: its interior lies to the right of each edge.
            double step = L * 1e-6;
            Point2d m{(a.x + b.x) / 2 + dy / L * step, (a.y + b.y) / 2 - dx / L * step};
            if (point_in_ring(m.x, m.y, hr)) {
                probe = m;
                break;
            }
        }
        int best = -1;
        double best_area = 0;
        for (size_t k = 0; k < out.size(); ++k) {
            if (!point_in_box(probe.x, probe.y, boxes[k])) continue;
            if (ring_signed_area(out[k].outer) <= 0) continue;
            if (!point_in_ring(probe.x, probe.y, out[k].outer)) continue;
            if (best < 0 || net[k] < best_area) {
                best = static_cast<int>(k);
                best_area = net[k];
            }
        }
        if (best >= 0) {
            out[static_cast<size_t>(best)].holes.push_back(hr);
            net[static_cast<size_t>(best)] -= ring_area(hr);
        }
    }
}

bool polygon_boolean(const std::vector<PolygonWithHoles>& subject,
                     const std::vector<PolygonWithHoles>& clip, int op,
                     std::vector<PolygonWithHoles>& out, std::string& message, int precision) {
    out.clear();
    message.clear();
    double scale = precision_scale(precision);
    cl::Paths subj, clp;
    if (!to_paths(subject, scale, subj)) {
        message = "坐标超出可处理范围";
        return false;
    }
    if (subj.empty()) {
        message = "主体集合为空（无有效面）";
        return false;
    }
    cl::ClipType ct;
    switch (op) {
        case kBoolIntersection: ct = cl::ctIntersection; break;
        case kBoolUnion: ct = cl::ctUnion; break;
        case kBoolDifference: ct = cl::ctDifference; break;
        case kBoolXor: ct = cl::ctXor; break;
        default: message = "未知布尔运算类型"; return false;
    }
    if (!to_paths(clip, scale, clp)) {
        message = "坐标超出可处理范围";
        return false;
    }
    if (clp.empty() && (op == kBoolIntersection || op == kBoolDifference)) {
        message = "裁剪/擦除集合为空（无有效面）";
        return false;
    }
    return guarded(out, message, "布尔运算执行失败", [&] {
        // Collinear vertices are kept: the shared-edge tools walk them.
        cl::Clipper c(cl::ioPreserveCollinear);
        c.AddPaths(subj, cl::ptSubject, true);
        if (!clp.empty()) c.AddPaths(clp, cl::ptClip, true);
        if (!execute_to_polygons(c, ct, cl::pftNonZero, 1.0 / scale, out, message)) return false;
        return true;
    });
}

bool resolve_rings(const std::vector<Ring>& rings, std::vector<PolygonWithHoles>& out,
                   std::string& message, bool nonzero, int precision) {
    out.clear();
    message.clear();
    double scale = precision_scale(precision);
    cl::Paths paths;
    if (!scale_rings(rings, 3, scale, paths, message)) return false;
    if (paths.empty()) return true;
    return guarded(out, message, "布尔运算执行失败", [&] {
        cl::Clipper c;
        c.AddPaths(paths, cl::ptSubject, true);
        return execute_to_polygons(c, cl::ctUnion, nonzero ? cl::pftNonZero : cl::pftPositive, 1.0 / scale,
                                   out, message);
    });
}

bool repair_polygon_rings(const std::vector<PolygonWithHoles>& polygons, std::vector<PolygonWithHoles>& out,
                          std::string& message) {
    out.clear();
    // Each hole takes away only from its own polygon: an island inside a
    // lake of another part of the record stays land.
    std::vector<Ring> plain;
    std::vector<PolygonWithHoles> pieces, a, h, d;
    for (const PolygonWithHoles& p : polygons) {
        if (p.holes.empty()) {
            plain.push_back(p.outer);
            continue;
        }
        if (!resolve_rings({p.outer}, a, message, true)) return false;
        if (!resolve_rings(p.holes, h, message, true)) return false;
        if (a.empty()) continue;
        if (h.empty()) {
            pieces.insert(pieces.end(), a.begin(), a.end());
            continue;
        }
        if (!polygon_boolean(a, h, kBoolDifference, d, message, 8)) return false;
        pieces.insert(pieces.end(), d.begin(), d.end());
    }
    if (!resolve_rings(plain, out, message, true)) return false;
    if (pieces.empty()) return true;
    // The resolved pieces wind outward once and inward at their holes, so
    // what any of them covers is wound around at least once.
    pieces.insert(pieces.end(), out.begin(), out.end());
    return resolve_rings(polygons_to_paths(pieces), out, message, true);
}

namespace {
// The library hands open paths back in any direction and order. Each piece
// is found on the line it came from (the middle of its first segment lies on
// one segment of it), turned to run as that segment runs, and the pieces
// are put in the order of the lines and of the positions along them.
void restore_line_order(const std::vector<Ring>& lines, std::vector<Ring>& pieces) {
    struct Seg {
        size_t line, index;
        Point2d a, b;
    };
    std::vector<Seg> segs;
    std::vector<BBox> boxes;
    for (size_t l = 0; l < lines.size(); ++l)
        for (size_t i = 0; i + 1 < lines[l].size(); ++i) {
            const Point2d &a = lines[l][i], &b = lines[l][i + 1];
            segs.push_back({l, i, a, b});
            boxes.push_back(segment_bbox(a, b));
        }
    if (segs.empty()) return;
    BoxIndex index(boxes);
    struct Key {
        size_t line, index;
        double t;
        size_t piece;
    };
    std::vector<Key> keys;
    std::vector<size_t> near;
    for (size_t k = 0; k < pieces.size(); ++k) {
        Ring& p = pieces[k];
        const Point2d m{(p[0].x + p[1].x) / 2, (p[0].y + p[1].y) / 2};
        // The grid of the boolean moves a point by half a unit of its last
        // decimal at most.
        const double tol = 1e-6 * (1 + std::max(std::fabs(m.x), std::fabs(m.y)));
        index.query({m.x - tol, m.y - tol, m.x + tol, m.y + tol}, near);
        size_t best = segs.size();
        double best_d = 1e300;
        for (size_t j : near) {
            const double d = point_segment_distance(m, segs[j].a, segs[j].b);
            if (d < best_d) {
                best_d = d;
                best = j;
            }
        }
        if (best == segs.size()) {
            keys.push_back({lines.size(), 0, 0, k});
            continue;
        }
        const Seg& s = segs[best];
        const double dx = s.b.x - s.a.x, dy = s.b.y - s.a.y;
        if ((p[1].x - p[0].x) * dx + (p[1].y - p[0].y) * dy < 0) std::reverse(p.begin(), p.end());
        const double len2 = dx * dx + dy * dy;
        const double t = len2 > 0 ? ((p[0].x - s.a.x) * dx + (p[0].y - s.a.y) * dy) / len2 : 0;
        keys.push_back({s.line, s.index, t, k});
    }
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (a.line != b.line) return a.line < b.line;
        if (a.index != b.index) return a.index < b.index;
        return a.t < b.t;
    });
    std::vector<Ring> ordered;
    ordered.reserve(pieces.size());
    for (const Key& k : keys) ordered.push_back(std::move(pieces[k.piece]));
    pieces = std::move(ordered);
}
}  // namespace

bool clip_lines(const std::vector<Ring>& lines, const std::vector<PolygonWithHoles>& polygons,
                bool inside, std::vector<Ring>& out, std::string& message, int precision) {
    out.clear();
    message.clear();
    double scale = precision_scale(precision);
    cl::Paths subj, clp;
    if (!scale_rings(lines, 2, scale, subj, message)) return false;
    if (!to_paths(polygons, scale, clp)) {
        message = "坐标超出可处理范围";
        return false;
    }
    if (subj.empty()) return true;
    if (clp.empty()) {
        // Nothing to cut with: all of each line lies outside.
        if (!inside)
            for (const Ring& l : lines)
                if (l.size() >= 2) out.push_back(l);
        return true;
    }
    return guarded(out, message, "布尔运算执行失败", [&] {
        cl::Clipper c(cl::ioPreserveCollinear);
        c.AddPaths(subj, cl::ptSubject, false);
        c.AddPaths(clp, cl::ptClip, true);
        cl::PolyTree tree;
        if (!c.Execute(inside ? cl::ctIntersection : cl::ctDifference, tree, cl::pftNonZero, cl::pftNonZero)) {
            message = "布尔运算执行失败";
            return false;
        }
        cl::Paths open;
        cl::OpenPathsFromPolyTree(tree, open);
        for (const cl::Path& p : open)
            if (p.size() >= 2) out.push_back(unscale(p, 1.0 / scale));
        restore_line_order(lines, out);
        return true;
    });
}

bool within_boolean_range(const std::vector<PolygonWithHoles>& polygons, int precision) {
    double scale = precision_scale(precision);
    cl::Path p;
    for (const PolygonWithHoles& poly : polygons) {
        if (!scale_ring(poly.outer, scale, p)) return false;
        for (const Ring& h : poly.holes)
            if (!scale_ring(h, scale, p)) return false;
    }
    return true;
}

bool polygon_buffer(const std::vector<PolygonWithHoles>& polygons, double delta,
                    std::vector<PolygonWithHoles>& out, std::string& message, int precision) {
    out.clear();
    message.clear();
    double scale = precision_scale(precision);
    cl::Paths paths;
    if (!to_paths(polygons, scale, paths)) {
        message = "坐标超出可处理范围";
        return false;
    }
    if (paths.empty()) {
        message = "输入集合为空（无有效面）";
        return false;
    }
    if (!std::isfinite(delta)) {
        message = "参数无效";
        return false;
    }
    return guarded(out, message, "缓冲运算失败", [&] {
        // The library's default arc tolerance is a quarter of one grid unit,
        // which at 8 decimals puts tens of thousands of vertices on every
        // round corner; a tolerance in map units tied to the distance keeps
        // arcs as smooth as a drawing needs.
        double arc = std::max(std::fabs(delta) * 0.002 * scale, 0.25);
        cl::ClipperOffset co(2.0, arc);
        co.AddPaths(paths, cl::jtRound, cl::etClosedPolygon);
        cl::PolyTree tree;
        co.Execute(tree, delta * scale);
        tree_to_polygons(tree, 1.0 / scale, out);
        return true;
    });
}

double polygon_area(const PolygonWithHoles& p) {
    double a = ring_area(p.outer);
    for (const Ring& h : p.holes) a -= ring_area(h);
    return a;
}

double total_polygon_area(const std::vector<PolygonWithHoles>& list) {
    double s = 0;
    for (const PolygonWithHoles& p : list) s += polygon_area(p);
    return s;
}

bool ring_self_intersection(const Ring& r, double* ox, double* oy) {
    size_t n = r.size();
    if (n < 4) return false;
    // Long rings (contours, digitised boundaries) test only edge pairs whose
    // boxes meet; the first crossing in (i, j) order is the same.
    std::vector<BBox> boxes;
    std::unique_ptr<BoxIndex> index;
    if (n > 64) {
        boxes.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            const Point2d& a = r[i];
            const Point2d& b = r[(i + 1) % n];
            boxes.push_back(segment_bbox(a, b));
        }
        index = std::make_unique<BoxIndex>(boxes);
    }
    std::vector<size_t> cand;
    for (size_t i = 0; i < n; ++i) {
        const Point2d& p0 = r[i];
        const Point2d& p1 = r[(i + 1) % n];
        if (index) {
            index->query(boxes[i], cand);
        } else {
            cand.clear();
            for (size_t j = i + 1; j < n; ++j) cand.push_back(j);
        }
        for (size_t j : cand) {
            if (j <= i) continue;
            if (i == (j + 1) % n) continue;
            const Point2d& q0 = r[j];
            const Point2d& q1 = r[(j + 1) % n];
            if (!segments_cross(p0, p1, q0, q1)) continue;
            if (ox && oy) {
                const Point2d at = intersect_segments(p0, p1, q0, q1).at;
                *ox = at.x;
                *oy = at.y;
            }
            return true;
        }
    }
    return false;
}

bool ring_crosses_segments(const Ring& r, const std::vector<Point2d>& segs) {
    size_t n = r.size();
    if (n < 3) return false;
    for (size_t i = 0; i < n; ++i) {
        const Point2d& a = r[i];
        const Point2d& b = r[(i + 1) % n];
        for (size_t k = 0; k + 1 < segs.size(); k += 2)
            if (segments_cross(a, b, segs[k], segs[k + 1])) return true;
    }
    return false;
}

}  // namespace lq
