/*
 * Edits polygons and lines given as point lists: reshaping, cutting, dividing, aligning, hole
 * editing, trimming, merging, clipping and transforming. A spot on a ring is held as an edge index
 * plus a fraction along that edge, and a spot on an open line as one number, segment index plus
 * fraction. The cutting code gathers crossings in that form, sorts them along the sketch and
 * rebuilds rings from the stretches between them. Dividing, sketch alignment and merging go
 * through polygon_boolean, while the convex clip and the rectangle erase cut against half-planes
 * here. Nothing is kept between calls: results leave through reference parameters, and a refused
 * operation returns false with a message for the user.
 */
#include "vector/edit_ops.h"

#include "vector/geom_kernel.h"
#include "vector/polygon_boolean.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace lq {

// ---- helpers ----

namespace {
// A sketch's end this close to a ring's edge lies on it: a tenth of a
// millimetre, finer than a pointer can be placed.
constexpr double kOnEdge = 1e-4;
// Two crossings of a cut line with a ring closer than this on both axes are
// one: the line passes through a vertex, met by both its edges.
constexpr double kSameCrossing = 1e-7;
// A piece of a cut or an erase smaller than this (a square millimetre) is
// no piece: the cut ran along an edge.
constexpr double kSmallestPiece = 1e-6;
// Two edges lie along one border when they are parallel and apart by no
// more than this fraction of their lengths.
constexpr double kAlongBorder = 1e-6;
// A vertex whose turn (the cross product of its edges) is smaller than this
// is on the line of its neighbours: a range typed in decimals puts points
// on a straight side off it by rounding, and that does not make it concave.
constexpr double kStraightTurn = 1e-12;
}  // namespace

// Projects p on each edge, the closing one included, and keeps the closest. edge and fraction are
// written only when the result is true, so a caller must test it before reading them. A point on a
// shared vertex goes to the first edge that reaches the least distance, because the comparison is
// strict.
bool nearest_ring_edge(const Ring& r, const Point2d& p, size_t& edge, double& fraction) {
    size_t n = r.size();
    // Starting from the limit instead of infinity makes the search double as the tolerance test:
    // an edge at kOnEdge or farther never becomes the best one.
    double best = kOnEdge;
    bool found = false;
    for (size_t i = 0; i < n; ++i) {
        const Point2d& a = r[i];
        const Point2d& b = r[(i + 1) % n];
        double dx = b.x - a.x, dy = b.y - a.y, L = dx * dx + dy * dy;
        // A zero-length edge has no direction to project on, so it is treated as its start point,
        // which also avoids dividing by zero.
        double t = L <= tol::kSameVertex2 ? 0.0 : std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / L, 0.0, 1.0);
        double d = std::hypot(p.x - a.x - t * dx, p.y - a.y - t * dy);
        if (d < best) {
            best = d;
            edge = i;
            fraction = t;
            found = true;
        }
    }
    return found;
}

// Both indices wrap, so i may equal the ring's size. The ring must not be empty, since its size is
// the divisor.
Point2d ring_point_at(const Ring& r, size_t i, double t) {
    const Point2d& a = r[i % r.size()];
    const Point2d& b = r[(i + 1) % r.size()];
    return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
}

// Turns a position along an open line into a point: on a line of three points, 1.25 is a quarter
// of the way from l[1] to l[2]. Positions past either end give the end point, and an empty line
// gives a default point.
Point2d polyline_point_at_clamped(const Ring& l, double s) {
    if (l.empty()) return {};
    if (l.size() == 1) return l[0];
    double n1 = static_cast<double>(l.size() - 1);
    if (!std::isfinite(s)) s = 0;
    s = std::clamp(s, 0.0, n1);
    // The end position would name a segment that does not exist. With three points and s = 2, i is
    // held at 1 and t becomes 1, which gives l[2].
    size_t i = std::min(static_cast<size_t>(std::floor(s)), l.size() - 2);
    double t = s - static_cast<double>(i);
    return {l[i].x + t * (l[i + 1].x - l[i].x), l[i].y + t * (l[i + 1].y - l[i].y)};
}

namespace {
// Where two segments' lines meet, as parameters along each; false when the
// lines are parallel.
bool solve(const Point2d& a, const Point2d& b, const Point2d& c, const Point2d& d, double& ta, double& tc) {
    const SegmentParams s = segment_params(a, b, c, d);
    if (std::fabs(s.cross) < tol::kParallel) return false;
    ta = s.t;
    tc = s.u;
    return true;
}
// Whether a parameter lies on its segment, ends included within the slack.
bool on_segment(double t) { return t >= -tol::kEndSlack && t <= 1 + tol::kEndSlack; }
// Whether it lies inside it, clear of both ends by the slack.
bool inside_segment(double t) { return t > tol::kEndSlack && t < 1 - tol::kEndSlack; }
double dist(const Point2d& a, const Point2d& b) { return std::hypot(a.x - b.x, a.y - b.y); }
}  // namespace

// Finds where segments ab and cd meet, touching ends included. Hits that overshoot an end by no
// more than the slack are accepted and pulled back to 0 or 1, so callers can rely on both results
// being in that range. Parallel segments report no hit, even when they overlap, and then ta and tc
// stay unwritten.
bool segment_intersection_params(const Point2d& a, const Point2d& b, const Point2d& c,
                                 const Point2d& d, double& ta, double& tc) {
    double u, v;
    if (!solve(a, b, c, d, u, v) || !on_segment(u) || !on_segment(v)) return false;
    ta = std::clamp(u, 0.0, 1.0);
    tc = std::clamp(v, 0.0, 1.0);
    return true;
}

// Walks the ring forward from a point on edge e1 to a point on edge e2 and returns both points
// with the vertices between them. With four vertices, going from the middle of edge 0 to the
// middle of edge 2 gives the start point, r[1], r[2] and the end point. Swapping the two ends
// gives the other way round the ring.
Ring ring_sub_chain(const Ring& r, size_t e1, double t1, size_t e2, double t2) {
    size_t n = r.size();
    Ring out{ring_point_at(r, e1, t1)};
    // On one edge with the end ahead of the start there is no vertex between them. With the end at
    // or behind the start the walk goes right round, through all n vertices.
    if (!(e1 == e2 && t2 > t1)) {
        size_t v = (e1 + 1) % n;
        for (size_t k = 0; k < n; ++k) {
            out.push_back(r[v]);
            if (v == e2 % n) break;
            v = (v + 1) % n;
        }
    }
    out.push_back(ring_point_at(r, e2, t2));
    return out;
}

// Appends b to a. The chains are expected to meet at the end of a and the start of b, so b's first
// point is dropped without a check when a has points. Later points that repeat the one before them
// are dropped as well.
Ring join_chains(const Ring& a, const Ring& b) {
    Ring out = a;
    for (size_t i = a.empty() ? 0 : 1; i < b.size(); ++i) {
        if (!out.empty() && std::fabs(b[i].x - out.back().x) < tol::kSameVertex &&
            std::fabs(b[i].y - out.back().y) < tol::kSameVertex)
            continue;
        out.push_back(b[i]);
    }
    return out;
}

// Removes consecutive repeats and the stored closing point, so that the edge from the last vertex
// to the first is the real closing edge. The result may have fewer than three points, which is why
// callers check the size after this call and not before it.
Ring clean_ring(const Ring& pts) {
    Ring out;
    auto same = [](const Point2d& p, const Point2d& q) {
        return std::fabs(p.x - q.x) <= tol::kSameVertex && std::fabs(p.y - q.y) <= tol::kSameVertex;
    };
    for (const Point2d& p : pts)
        if (out.empty() || !same(p, out.back())) out.push_back(p);
    while (out.size() >= 2 && same(out.back(), out[0])) out.pop_back();
    return out;
}

// ---- reshape, cut, divide ----

bool reshape_polygon_op(const PolygonWithHoles& poly, const Ring& sk, std::vector<PolygonWithHoles>& out,
                        std::string& message) {
    // Replaces one stretch of the outer ring by the sketch. The sketch's first and last contacts
    // with the ring are the anchors; they split the ring into two chains, each chain closed by the
    // sketch is a candidate, and one candidate becomes the new outer ring.
    out.clear();
    if (sk.size() < 2) {
        message = "重塑草图至少需要 2 个点（引导线横穿图斑）";
        return false;
    }
    const Ring& R = poly.outer;
    if (R.size() < 3) {
        message = "目标图斑外环无效";
        return false;
    }
    // The holes are copied to the result unchanged, so a sketch that starts or ends in a hole, or
    // crosses a hole's border, is refused before any ring is built.
    for (const Ring& h : poly.holes) {
        if (h.size() < 3) continue;
        if (point_in_ring(sk.front().x, sk.front().y, h) || point_in_ring(sk.back().x, sk.back().y, h)) {
            message = "暂不支持对洞整形：草图端点落在洞内";
            return false;
        }
        for (size_t j = 0; j + 1 < sk.size(); ++j)
            for (size_t k = 0; k < h.size(); ++k) {
                double a, b;
                if (segment_intersection_params(sk[j], sk[j + 1], h[k], h[(k + 1) % h.size()], a, b)) {
                    message = "暂不支持对洞整形：草图与洞边界相交";
                    return false;
                }
            }
    }
    struct Anchor {
        double pos;
        size_t edge;
        double frac;
    };
    // pos is the place along the sketch, edge and frac the place on the ring. Both are needed: the
    // sketch is cut by the first and the ring by the other two.
    std::vector<Anchor> recs;
    size_t n = R.size();
    for (size_t j = 0; j + 1 < sk.size(); ++j)
        for (size_t k = 0; k < n; ++k) {
            double ts, te;
            if (segment_intersection_params(sk[j], sk[j + 1], R[k], R[(k + 1) % n], ts, te))
                recs.push_back({static_cast<double>(j) + ts, k, te});
        }
    size_t e;
    double f;
    // A sketch that stops just short of the border has no crossing there, so ends within kOnEdge
    // are added as anchors of their own. e and f are reused for the second end, which is why the
    // first record is pushed before the next call.
    bool start_on = nearest_ring_edge(R, sk.front(), e, f);
    if (start_on) recs.push_back({0, e, f});
    bool end_on = nearest_ring_edge(R, sk.back(), e, f);
    if (end_on) recs.push_back({static_cast<double>(sk.size() - 1), e, f});
    if (recs.size() < 2) {
        message = "引导线未与图斑边界形成两个锚点（需横穿边界，或两端落在边界上）";
        return false;
    }
    // The anchors were gathered edge by edge; ordering them along the sketch makes the first and
    // last of them the entry and the exit.
    std::stable_sort(recs.begin(), recs.end(), [](const Anchor& a, const Anchor& b) { return a.pos < b.pos; });
    std::vector<Anchor> kept;
    for (const Anchor& a : recs) {
        bool dup = false;
        // One contact can be recorded several times, for example where the sketch meets a ring
        // vertex shared by two edges, or where an end is found both as a crossing and by nearness.
        // Without this a single contact could pass for two anchors.
        for (const Anchor& k : kept) dup = dup || std::fabs(k.pos - a.pos) < tol::kEndSlack;
        if (!dup) kept.push_back(a);
    }
    if (kept.size() < 2) {
        message = "引导线与边界的有效锚点不足两个";
        return false;
    }
    // Contacts between the first and the last are ignored: the sketch is used whole from E to X,
    // even when it crosses the border again on the way.
    const Anchor E = kept.front(), X = kept.back();
    Ring K{polyline_point_at_clamped(sk, E.pos)};
    // Takes only the sketch vertices strictly between the anchors. From 0.4 to 2.6 these are
    // vertices 1 and 2. The slack keeps a vertex that is itself an anchor from being added a
    // second time.
    for (size_t v = static_cast<size_t>(std::floor(E.pos + tol::kEndSlack)) + 1;
         static_cast<double>(v) < X.pos - tol::kEndSlack && v < sk.size(); ++v)
        K.push_back(sk[v]);
    K.push_back(polyline_point_at_clamped(sk, X.pos));
    Ring F = ring_sub_chain(R, E.edge, E.frac, X.edge, X.frac);
    Ring B = ring_sub_chain(R, X.edge, X.frac, E.edge, E.frac);
    Ring Kr(K.rbegin(), K.rend());
    // F runs forward from E to X and B forward from X back to E. K leads from E to X, so it closes
    // B as it stands, but must be reversed to close F.
    Ring Rr = join_chains(K, B), Sr = join_chains(F, Kr);
    double A = polygon_area(poly);
    bool take_s;
    // With both ends off the border, the candidate whose area is closer to the polygon's is kept,
    // so the smaller change wins. Once an end lies on the border, the candidate that covers more
    // of the old polygon is kept instead.
    if (!start_on && !end_on) {
        double ar = ring_area(Rr), as = ring_area(Sr);
        take_s = std::fabs(as - A) < std::fabs(ar - A);
    } else {
        auto overlap = [&](const Ring& c) {
            std::vector<PolygonWithHoles> res;
            std::string m;
            // A failed intersection counts as no overlap, so that candidate cannot beat one that
            // was measured. Equal overlaps keep Rr.
            if (!polygon_boolean({polygon_from_ring(c)}, {poly}, kBoolIntersection, res, m, 8)) return 0.0;
            return total_polygon_area(res);
        };
        take_s = overlap(Rr) < overlap(Sr);
    }
    const Ring& chosen = take_s ? Sr : Rr;
    if (chosen.size() < 3 || ring_area(chosen) < tol::kEmptyArea) {
        message = "整形结果为空（草图未有效改造边界）";
        return false;
    }
    out.push_back({chosen, poly.holes});
    return true;
}

// Splits a ring in two along a line that crosses it exactly twice. A and B must not be the input
// rings, since they are emptied before the inputs are read. They are filled only on success and
// turn the same way as the input ring.
bool cut_polygon_op(const Ring& ring_in, const Ring& cut_in, Ring& A, Ring& B, std::string& message) {
    A.clear();
    B.clear();
    message.clear();
    Ring r = clean_ring(ring_in), c = clean_ring(cut_in);
    if (r.size() < 3) {
        message = "目标面顶点不足 3";
        return false;
    }
    if (c.size() < 2) {
        message = "切割线至少需要 2 个点";
        return false;
    }
    double sign = ring_signed_area(r) >= 0 ? 1 : -1;
    struct Cross {
        double pos;
        size_t edge;
        double frac;
    };
    std::vector<Cross> xs;
    size_t n = r.size();
    for (size_t w = 0; w + 1 < c.size(); ++w)
        for (size_t k = 0; k < n; ++k) {
            double tw, tk;
            if (!segment_intersection_params(c[w], c[w + 1], r[k], r[(k + 1) % n], tw, tk)) continue;
            xs.push_back({static_cast<double>(w) + tw, k, tk});
        }
    std::stable_sort(xs.begin(), xs.end(), [](const Cross& a, const Cross& b) { return a.pos < b.pos; });
    std::vector<Cross> kept;
    for (const Cross& x : xs) {
        // Crossings are compared as points on the cut line. A line through a vertex meets one edge
        // at its end and the next at its start; both give the same point and count once.
        Point2d p = polyline_point_at_clamped(c, x.pos);
        bool dup = false;
        for (const Cross& k : kept) {
            Point2d q = polyline_point_at_clamped(c, k.pos);
            dup = dup || (std::fabs(p.x - q.x) < kSameCrossing && std::fabs(p.y - q.y) < kSameCrossing);
        }
        if (!dup) kept.push_back(x);
    }
    char buf[160];
    if (kept.size() < 2) {
        std::snprintf(buf, sizeof buf, "切割线未完全穿过目标面（交点 %zu 个，需恰好 2 个）", kept.size());
        message = buf;
        return false;
    }
    // A concave ring may be crossed four times or more. The pairing below knows just one entry and
    // one exit, so such a cut is refused.
    if (kept.size() > 2) {
        std::snprintf(buf, sizeof buf, "切割线与目标面相交 %zu 次，当前仅支持穿越 2 次", kept.size());
        message = buf;
        return false;
    }
    const Cross c0 = kept[0], c1 = kept[1];
    // Follows the ring forward from one crossing to the other, wrapping past the last vertex. With
    // four vertices, going from edge 3 to edge 1 gives count (1 + 4 - 3) % 4 = 2, which adds r[0]
    // and r[1]. On a shared edge the modulo would give 0 both ways round, so the order of the
    // fractions decides between none and all n.
    auto piece = [&](const Cross& a, const Cross& b) {
        Ring p{polyline_point_at_clamped(c, a.pos)};
        size_t count = 0;
        if (a.edge == b.edge)
            count = b.frac > a.frac ? 0 : n;
        else
            count = (b.edge + n - a.edge) % n;
        for (size_t k = 1; k <= count; ++k) p.push_back(r[(a.edge + k) % n]);
        p.push_back(polyline_point_at_clamped(c, b.pos));
        return p;
    };
    Ring inner;
    for (size_t i = static_cast<size_t>(std::floor(c0.pos)) + 1; static_cast<double>(i) < c1.pos && i < c.size(); ++i)
        inner.push_back(c[i]);
    // Each piece is one side of the ring closed by the cut line's inner vertices. The first runs
    // from c0 to c1 and has to come back, so it takes them reversed; the second ends at c0 and
    // takes them in order.
    Ring a = piece(c0, c1);
    a.insert(a.end(), inner.rbegin(), inner.rend());
    Ring b = piece(c1, c0);
    b.insert(b.end(), inner.begin(), inner.end());
    a = clean_ring(a);
    b = clean_ring(b);
    double aa = ring_signed_area(a), ab = ring_signed_area(b);
    if (std::fabs(aa) < kSmallestPiece || std::fabs(ab) < kSmallestPiece) {
        message = "分割结果退化（某块面积过小）";
        return false;
    }
    // A product below zero means the piece turns against the input ring, so it is reversed.
    if (aa * sign < 0) std::reverse(a.begin(), a.end());
    if (ab * sign < 0) std::reverse(b.begin(), b.end());
    A = std::move(a);
    B = std::move(b);
    return true;
}

// Slices a polygon into strips parallel to the first segment of line; further points of line are
// not used. Mode 0 makes value pieces of equal area, mode 1 cuts pieces of area value, and any
// other mode makes strips of width value. The modes differ only in how they fill cuts; the slicing
// at the end is common to all.
bool divide_polygon_op(const VectorFeature& f, const Ring& line, int32_t mode, double value,
                       std::vector<PolygonWithHoles>& out, std::string& message) {
    out.clear();
    message.clear();
    if (f.kind != 2 || f.points.size() < 3) {
        message = "目标要素不是面";
        return false;
    }
    if (line.size() < 2) {
        message = "请先画分割线（两点）";
        return false;
    }
    // Zero fails each of the mode checks below, so a NaN or infinite value ends in the ordinary
    // message.
    if (!std::isfinite(value)) value = 0;
    if (mode == 0 && value < 2) {
        message = "等面积分割至少 2 块";
        return false;
    }
    if (mode == 1 && !(value > 0)) {
        message = "每块面积必须大于 0";
        return false;
    }
    if (mode != 0 && mode != 1 && !(value > 0)) {
        message = "等宽间距必须大于 0";
        return false;
    }
    Point2d O = line[0];
    double ux = line[1].x - O.x, uy = line[1].y - O.y, L = std::hypot(ux, uy);
    if (L < tol::kSameVertex) {
        message = "分割线长度为 0";
        return false;
    }
    ux /= L;
    uy /= L;
    // The unit normal to the left of the line. From here on, positions are measured along the line
    // and across it from O, so a strip is simply a range of across values.
    double nx = -uy, ny = ux;
    double al0 = 1e300, al1 = -1e300, ac0 = 1e300, ac1 = -1e300;
    for (const Point2d& q : f.points) {
        double along = (q.x - O.x) * ux + (q.y - O.y) * uy, across = (q.x - O.x) * nx + (q.y - O.y) * ny;
        al0 = std::min(al0, along);
        al1 = std::max(al1, along);
        ac0 = std::min(ac0, across);
        ac1 = std::max(ac1, across);
    }
    // A margin in proportion to the polygon's extent, with a small fixed part, lets the outer
    // strips reach past the farthest vertices despite rounding.
    double m = std::max(al1 - al0, ac1 - ac0) * 1e-6 + 1e-6;
    double a0 = ac0 - m, a1 = ac1 + m;
    al0 -= m;
    al1 += m;
    PolygonWithHoles poly = feature_to_polygon(f);
    double T = polygon_area(poly);
    if (!(T > 0)) {
        message = "目标面面积为 0";
        return false;
    }
    // Intersects the polygon with the rectangle between across values p and q and returns the
    // area. A failed boolean returns -1, which lies below any real area and is dropped by the area
    // test at the end.
    auto strip = [&](double p, double q, std::vector<PolygonWithHoles>& res) {
        auto pt = [&](double across, double along) {
            return Point2d{O.x + across * nx + along * ux, O.y + across * ny + along * uy};
        };
        PolygonWithHoles rect{{pt(p, al0), pt(q, al0), pt(q, al1), pt(p, al1)}, {}};
        std::string msg;
        if (!polygon_boolean({poly}, {rect}, kBoolIntersection, res, msg, 8)) return -1.0;
        return total_polygon_area(res);
    };
    auto area_of = [&](double p, double q) {
        std::vector<PolygonWithHoles> res;
        return strip(p, q, res);
    };
    // Finds the across value where the strip that starts at prev reaches the target area. The area
    // never shrinks as the far side moves out, so halving the range closes in on it; every step
    // costs one boolean.
    auto bisect = [&](double prev, double target, int evals) {
        double lo = prev, hi = a1;
        for (int i = 0; i < evals; ++i) {
            double mid = (lo + hi) / 2;
            if (area_of(prev, mid) >= target)
                hi = mid;
            else
                lo = mid;
        }
        return (lo + hi) / 2;
    };
    std::vector<double> cuts{a0};
    const size_t kMaxStrips = 100000;
    if (mode == 0) {
        // Every cut costs a bisection of 60 booleans: the count is bounded.
        double kk = std::trunc(value + 0.5);
        if (kk > 10000) {
            message = "分割块数超上限（最多 10000 块）";
            return false;
        }
        int64_t k = static_cast<int64_t>(kk);
        double t = T / static_cast<double>(k);
        // cuts already holds a0, so its size less one is the number of cuts made. Four pieces need
        // three inner cuts, and a1 is added after the loop.
        while (static_cast<int64_t>(cuts.size()) - 1 < k - 1) {
            double c = bisect(cuts.back(), t, 60);
            // A cut that does not move forward would give an empty strip and could repeat without
            // end, so the loop stops and the rest stays in the last strip.
            if (c - cuts.back() < tol::kSameVertex) break;
            cuts.push_back(c);
        }
    } else if (mode == 1) {
        int added = 0;
        // Cutting goes on while more than two pieces' worth is left, and the remainder stays
        // whole. An area of 10 with value 3 leaves 10, then 7, then 4, and gives pieces of 3, 3
        // and 4.
        while (area_of(cuts.back(), a1) > 2 * value) {
            double c = bisect(cuts.back(), value, 48);
            if (c - cuts.back() < tol::kSameVertex) break;
            cuts.push_back(c);
            if (++added >= 10000) break;
        }
    } else {
        // Strips are counted before they are made: a tiny width over a wide
        // polygon would otherwise run without end.
        if ((a1 - a0) / value > double(kMaxStrips)) {
            message = "分割条带数超 10 万，请增大间距";
            return false;
        }
        // Stopping short of a1 by the vertex tolerance avoids a last strip with next to no width.
        for (double p = a0 + value; p < a1 - tol::kSameVertex; p += value) {
            if (p <= cuts.back()) break;
            cuts.push_back(p);
        }
    }
    cuts.push_back(a1);
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
        std::vector<PolygonWithHoles> res;
        double a = strip(cuts[i], cuts[i + 1], res);
        // A strip across a non-convex polygon may fall into several parts;
        // each is a piece, none is lost.
        if (a >= tol::kEmptyArea)
            for (PolygonWithHoles& p : res) out.push_back(std::move(p));
    }
    if (out.empty()) {
        message = "分割结果为空";
        return false;
    }
    return true;
}

// ---- alignment and sketch polygons ----

double ring_bbox_diagonal(const Ring& r) {
    if (r.empty()) return 0;
    const BBox b = ring_bbox(r);
    return std::hypot(b.max_x - b.min_x, b.max_y - b.min_y);
}

PolygonWithHoles polygon_from_ring(const Ring& r) { return {r, {}}; }

namespace {
// The huge distance for an empty chain keeps it from winning a comparison for the nearest one.
double point_chain_distance(const Point2d& p, const Ring& c) {
    if (c.empty()) return 1e300;
    if (c.size() == 1) return dist(p, c[0]);
    return point_polyline_distance(p, c);
}
}  // namespace

// Makes one polygon follow its neighbour's border along the stretch nearest to (x, y); which == 0
// changes pa, any other value changes pb. The stretch is bounded by two vertices the rings have in
// common, and the neighbour's chain between the same two vertices replaces it. out must be a
// separate object, since it is emptied before pa and pb are read.
bool align_shared_edge(const PolygonWithHoles& pa, const PolygonWithHoles& pb, double x, double y,
                       uint8_t which, PolygonWithHoles& out, std::string& message) {
    out = PolygonWithHoles{};
    Ring ra = strip_closing_points(pa.outer), rb = strip_closing_points(pb.outer);
    if (ra.size() < 3 || rb.size() < 3) {
        message = "面环顶点不足";
        return false;
    }
    const Ring& T = which == 0 ? ra : rb;
    const Ring& Q = which == 0 ? rb : ra;
    const PolygonWithHoles& tp = which == 0 ? pa : pb;
    // The matching distance scales with the larger ring, so vertices of large shapes may differ by
    // more and still count as common.
    double tol = std::max(ring_bbox_diagonal(ra), ring_bbox_diagonal(rb)) * 1e-7;
    // The local tol does not hide the namespace here: a name in front of :: is looked up without
    // regard to variables.
    if (!(tol > 0)) tol = tol::kSameVertex;
    size_t n = T.size(), nq = Q.size();
    // For each vertex of the target, the index of the first neighbour vertex at the same place, or
    // -1 when there is none.
    std::vector<long long> map(n, -1);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < nq; ++j) {
            double dx = T[i].x - Q[j].x, dy = T[i].y - Q[j].y;
            if (dx * dx + dy * dy <= tol * tol) {
                map[i] = static_cast<long long>(j);
                break;
            }
        }
    // The target's edge nearest to the given point, by squared distance. It only chooses which
    // stretch is meant, so there is no limit on how far away the point may be.
    size_t fe = 0;
    double best = 1e300;
    for (size_t i = 0; i < n; ++i) {
        const Point2d& a = T[i];
        const Point2d& b = T[(i + 1) % n];
        double dx = b.x - a.x, dy = b.y - a.y, L = dx * dx + dy * dy;
        double t = L <= tol::kSameVertex2 ? 0.0 : std::clamp(((x - a.x) * dx + (y - a.y) * dy) / L, 0.0, 1.0);
        double d = (x - a.x - t * dx) * (x - a.x - t * dx) + (y - a.y - t * dy) * (y - a.y - t * dy);
        if (d < best) {
            best = d;
            fe = i;
        }
    }
    // Searches back from the edge's start for m and forward from its end for o, so the edge always
    // lies between them. With five vertices, edge 3 and common vertices 1 and 4, m is 1 and o is
    // 4. A single common vertex is found by both searches, and m == o refuses it.
    long long m = -1, o = -1;
    for (size_t k = 0; k < n && m < 0; ++k) {
        size_t v = (fe + n - k) % n;
        if (map[v] >= 0) m = static_cast<long long>(v);
    }
    for (size_t k = 1; k <= n && o < 0; ++k) {
        size_t v = (fe + k) % n;
        if (map[v] >= 0) o = static_cast<long long>(v);
    }
    if (m < 0 || o < 0 || m == o) {
        message = "未找到两个公共节点，无法圈定对齐边链（两面是否真正相邻？）";
        return false;
    }
    Ring shared;
    for (size_t v = size_t(m);; v = (v + 1) % n) {
        shared.push_back(T[v]);
        if (v == size_t(o)) break;
    }
    size_t M = size_t(map[size_t(m)]), Oq = size_t(map[size_t(o)]);
    auto chain = [&](size_t from, size_t to) {
        Ring c;
        for (size_t v = from;; v = (v + 1) % nq) {
            c.push_back(Q[v]);
            if (v == to || c.size() > nq) break;
        }
        return c;
    };
    // The neighbour's ring joins the two common vertices in two ways, and either may be the
    // border, depending on how the rings turn.
    Ring c1 = chain(M, Oq), c2 = chain(Oq, M);
    // Adds up the distances from five samples on each edge of the old stretch to the candidate.
    // The lower sum marks the chain that runs beside it, and equal sums keep c1.
    auto score = [&](const Ring& cand) {
        double s = 0;
        for (size_t i = 0; i + 1 < shared.size(); ++i)
            for (double t : {0.0, 0.25, 0.5, 0.75, 1.0}) {
                Point2d p{shared[i].x + t * (shared[i + 1].x - shared[i].x),
                          shared[i].y + t * (shared[i + 1].y - shared[i].y)};
                s += point_chain_distance(p, cand);
            }
        return s;
    };
    Ring win = score(c1) > score(c2) ? c2 : c1;
    // The chain is appended after T[m] below, so it has to start there; the one taken from Oq to M
    // starts at the other end.
    if (dist(win.front(), T[size_t(m)]) > tol) std::reverse(win.begin(), win.end());
    Ring nr;
    // Keeps the target's other vertices, from o round to m. The chain then leads from m back to o;
    // its first point is already present, and its last one repeats nr[0] and is taken off.
    for (size_t v = size_t(o);; v = (v + 1) % n) {
        nr.push_back(T[v]);
        if (v == size_t(m)) break;
    }
    for (size_t i = 1; i < win.size(); ++i) nr.push_back(win[i]);
    if (nr.size() >= 2) {
        double dx = nr.back().x - nr[0].x, dy = nr.back().y - nr[0].y;
        if (dx * dx + dy * dy < tol::kSameVertex2) nr.pop_back();
    }
    Ring clean;
    for (const Point2d& p : nr) {
        if (!clean.empty()) {
            double dx = p.x - clean.back().x, dy = p.y - clean.back().y;
            if (dx * dx + dy * dy < tol::kSameVertex2) continue;
        }
        clean.push_back(p);
    }
    if (clean.size() < 3) {
        message = "对齐结果退化";
        return false;
    }
    out.outer = std::move(clean);
    out.holes = tp.holes;
    return true;
}

// Moves the area under the sketch from one polygon to the other. The one with more area under the
// sketch gives it up, so with 2 under A and 5 under B, A gains those 5 and B loses them. Equal
// areas go from A to B.
bool align_by_sketch(const PolygonWithHoles& A, const PolygonWithHoles& B, const Ring& sketch,
                     std::vector<PolygonWithHoles>& out_a, std::vector<PolygonWithHoles>& out_b,
                     std::string& message) {
    out_a.clear();
    out_b.clear();
    if (sketch.size() < 3) {
        message = "对齐草图至少需要 3 个点";
        return false;
    }
    PolygonWithHoles s = polygon_from_ring(sketch);
    std::vector<PolygonWithHoles> a, b;
    if (!polygon_boolean({A}, {s}, kBoolIntersection, a, message, 8)) return false;
    if (!polygon_boolean({s}, {B}, kBoolIntersection, b, message, 8)) return false;
    double sa = total_polygon_area(a), sb = total_polygon_area(b);
    if (sa < tol::kEmptyArea && sb < tol::kEmptyArea) {
        message = "画线未落在两面边界附近";
        return false;
    }
    // Only the part cut out of the giving polygon is added, not the whole sketch, so the receiver
    // gains no ground that belonged to neither.
    auto grow = [&](const PolygonWithHoles& base, const std::vector<PolygonWithHoles>& add,
                    std::vector<PolygonWithHoles>& o) {
        std::vector<PolygonWithHoles> subj{base};
        subj.insert(subj.end(), add.begin(), add.end());
        return polygon_boolean(subj, {}, kBoolUnion, o, message, 8);
    };
    bool ok;
    if (sb > sa)
        ok = grow(A, b, out_a) && polygon_boolean({B}, {s}, kBoolDifference, out_b, message, 8);
    else
        ok = grow(B, a, out_b) && polygon_boolean({A}, {s}, kBoolDifference, out_a, message, 8);
    // One side may have been computed before the other failed. Both are cleared so that the caller
    // never sees half a move.
    if (!ok) {
        out_a.clear();
        out_b.clear();
    }
    return ok;
}

// Adds only the ground that no existing polygon covers, so the result may be several pieces or
// have holes. With nothing to subtract, the sketch is returned as drawn.
bool add_polygon_from_sketch(const std::vector<PolygonWithHoles>& existing, const Ring& sketch,
                             std::vector<PolygonWithHoles>& out, std::string& message) {
    out.clear();
    if (sketch.size() < 3) {
        message = "草图至少需要 3 个点";
        return false;
    }
    PolygonWithHoles s = polygon_from_ring(sketch);
    if (existing.empty()) {
        out.push_back(s);
        return true;
    }
    if (!polygon_boolean({s}, existing, kBoolDifference, out, message, 8)) return false;
    if (out.empty() || total_polygon_area(out) < tol::kEmptyArea) {
        out.clear();
        message = "草图区域已被已有图斑覆盖";
        return false;
    }
    return true;
}

// ---- holes and lines ----

bool add_hole_op(VectorFeature& f, const Ring& hole, std::string& message) {
    // In a feature of kind 2, points is the outer ring and parts are its holes. f is changed only
    // after every check has passed.
    if (f.kind != 2 || f.points.size() < 3) {
        message = "目标要素不是面";
        return false;
    }
    if (hole.size() < 3) {
        message = "洞环至少需要 3 个点";
        return false;
    }
    if (!point_in_ring(hole[0].x, hole[0].y, f.points)) {
        message = "洞环不在图斑内部";
        return false;
    }
    for (const Ring& h : f.parts)
        if (!h.empty() && point_in_ring(hole[0].x, hole[0].y, h)) {
            message = "洞环与其他洞重叠";
            return false;
        }
    f.parts.push_back(hole);
    return true;
}

namespace {
// Gives the index of the first hole that contains p, or -1. The index holds only until parts is
// changed.
long long hole_at(const VectorFeature& f, const Point2d& p) {
    for (size_t i = 0; i < f.parts.size(); ++i)
        if (point_in_ring(p.x, p.y, f.parts[i])) return static_cast<long long>(i);
    return -1;
}
}  // namespace

bool delete_hole_op(VectorFeature& f, const Point2d& p, std::string& message) {
    if (f.kind != 2) {
        message = "目标要素不是面";
        return false;
    }
    long long i = hole_at(f, p);
    if (i < 0) {
        message = "点击位置不在任何洞内";
        return false;
    }
    f.parts.erase(f.parts.begin() + i);
    return true;
}

// Takes the clicked hole out of the feature and hands its ring to the caller. The ring has to be
// copied before the erase, which destroys it.
bool fill_hole_op(VectorFeature& f, const Point2d& p, Ring& out, std::string& message) {
    if (f.kind != 2) {
        message = "目标要素不是面";
        return false;
    }
    long long i = hole_at(f, p);
    if (i < 0) {
        message = "点击位置不在任何洞内（填充洞需先有洞）";
        return false;
    }
    out = f.parts[static_cast<size_t>(i)];
    f.parts.erase(f.parts.begin() + i);
    return true;
}

// Splits a line wherever the cutter crosses it. Hits at 0.5 and 2.25 on a line of four points give
// three parts: line[0] to the first hit, then both hits with line[1] and line[2] between them,
// then the second hit to line[3].
bool cut_line(const Ring& line, const Ring& cutter, std::vector<Ring>& parts, std::string& message) {
    parts.clear();
    if (line.size() < 2) {
        message = "线要素顶点不足";
        return false;
    }
    std::vector<double> pos;
    for (size_t i = 0; i + 1 < line.size(); ++i)
        for (size_t j = 0; j + 1 < cutter.size(); ++j) {
            double t;
            if (segment_interior_hit(line[i], line[i + 1], cutter[j], cutter[j + 1], t))
                pos.push_back(static_cast<double>(i) + t);
        }
    // Hits within one segment come in the cutter's order, while the walk below needs them in order
    // along the line.
    std::sort(pos.begin(), pos.end());
    Ring cur{line[0]};
    double prev = 0;
    for (double p : pos) {
        for (size_t v = static_cast<size_t>(std::floor(prev)) + 1; static_cast<double>(v) < p && v < line.size(); ++v)
            cur.push_back(line[v]);
        Point2d q = polyline_point_at_clamped(line, p);
        cur.push_back(q);
        parts.push_back(std::move(cur));
        // The next part starts with the very point that ended this one, so neighbouring parts meet
        // exactly.
        cur = Ring{q};
        prev = p;
    }
    if (!pos.empty()) {
        for (size_t v = static_cast<size_t>(std::floor(prev)) + 1; v < line.size(); ++v) cur.push_back(line[v]);
        if (cur.size() >= 2) parts.push_back(std::move(cur));
    }
    // Equal positions would leave a part of two equal points between them.
    std::vector<Ring> kept;
    for (Ring& r : parts) {
        if (r.size() < 2) continue;
        if (r.size() == 2 && r[0].x == r[1].x && r[0].y == r[1].y) continue;
        kept.push_back(std::move(r));
    }
    parts = std::move(kept);
    // Fewer than two parts means that nothing was split, so the result is emptied and reported as
    // a miss.
    if (parts.size() < 2) {
        parts.clear();
        message = "切割线未穿过选中线";
        return false;
    }
    return true;
}

// Finds where a ray from o meets segment ab. s counts in lengths of dir, so it is a distance only
// when dir is a unit vector. Hits at or behind the origin are refused, so a line that already ends
// on a border is not stopped by it.
bool ray_segment_hit(const Point2d& o, const Point2d& dir, const Point2d& a, const Point2d& b, double& s) {
    const SegmentParams p = line_params(o, dir, a, {b.x - a.x, b.y - a.y});
    if (std::fabs(p.cross) < tol::kParallel || !(p.t > tol::kEndSlack) || !on_segment(p.u)) return false;
    s = p.t;
    return true;
}

// Accepts a hit only when it is strictly inside ab, while cd may be touched at its ends. t is the
// fraction along ab and is written only on success.
bool segment_interior_hit(const Point2d& a, const Point2d& b, const Point2d& c, const Point2d& d, double& t) {
    double u, v;
    if (!solve(a, b, c, d, u, v) || !inside_segment(u) || !on_segment(v)) return false;
    t = u;
    return true;
}

// Works on both ends of the line in turn: mode 0 lengthens an end to the nearest reference, any
// other mode cuts it back to a crossing. One moved end is enough for success, and the line is
// changed in place.
bool extend_trim_op(Ring& line, const std::vector<Ring>& refs, int32_t mode, std::string& message) {
    if (line.size() < 2) {
        message = "线要素顶点不足";
        return false;
    }
    if (refs.empty()) {
        message = "没有参考边界（先选中作为边界的要素）";
        return false;
    }
    int moved = 0;
    for (int end = 0; end < 2; ++end) {
        // The size is read again for each end, because trimming the first may have removed
        // vertices.
        size_t n = line.size();
        if (n < 2) break;
        Point2d P = end == 0 ? line[0] : line[n - 1];
        Point2d Nb = end == 0 ? line[1] : line[n - 2];
        double L = dist(P, Nb);
        if (L < tol::kSameVertex) continue;
        if (mode == 0) {
            // The unit direction from the neighbouring vertex out through the end, so that s below
            // is the distance the end has to travel.
            Point2d dir{(P.x - Nb.x) / L, (P.y - Nb.y) / L};
            double best = -1;
            for (const Ring& r : refs)
                for (size_t k = 0; k + 1 < r.size(); ++k) {
                    double s;
                    if (ray_segment_hit(P, dir, r[k], r[k + 1], s) && (best < 0 || s < best)) best = s;
                }
            if (best < 0) continue;
            Point2d np{P.x + best * dir.x, P.y + best * dir.y};
            (end == 0 ? line[0] : line[n - 1]) = np;
            ++moved;
        } else {
            double bestd = -1;
            size_t best_l = 0;
            Point2d best_p;
            for (const Ring& r : refs)
                for (size_t k = 0; k + 1 < r.size(); ++k) {
                    // l counts segments from the end being trimmed, so both ends share this
                    // search. The break keeps the first crossing met from that end, and among the
                    // reference segments the one nearest to P in a straight line wins.
                    for (size_t l = 0; l + 1 < n; ++l) {
                        Point2d a = end == 0 ? line[l] : line[n - 1 - l];
                        Point2d b = end == 0 ? line[l + 1] : line[n - 2 - l];
                        double t;
                        if (!segment_interior_hit(a, b, r[k], r[k + 1], t)) continue;
                        Point2d x{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
                        double d = (x.x - P.x) * (x.x - P.x) + (x.y - P.y) * (x.y - P.y);
                        if (bestd < 0 || d < bestd) {
                            bestd = d;
                            best_l = l;
                            best_p = x;
                        }
                        break;
                    }
                }
            if (bestd < 0) continue;
            Ring nl;
            if (end == 0) {
                nl.push_back(best_p);
                nl.insert(nl.end(), line.begin() + static_cast<long>(best_l) + 1, line.end());
            } else {
                // Segment l from the far end joins vertices n - 1 - l and n - 2 - l, so the first
                // n - 1 - l vertices stay. With n = 5 and l = 1 the crossing lies between vertices
                // 3 and 2, and vertices 0 to 2 are kept.
                nl.assign(line.begin(), line.begin() + static_cast<long>(n - 1 - best_l));
                nl.push_back(best_p);
            }
            line = std::move(nl);
            ++moved;
        }
    }
    if (moved == 0) {
        message = mode == 0 ? "两端延伸均未命中参考边界" : "两端修剪均未命中参考边界";
        return false;
    }
    return true;
}

// ---- eliminate ----

double collinear_overlap_length(const Point2d& a, const Point2d& b, const Point2d& c, const Point2d& d) {
    double L = dist(a, b), M = dist(c, d);
    if (L < tol::kSameVertex || M < tol::kSameVertex) return 0;
    double rx = b.x - a.x, ry = b.y - a.y, sx = d.x - c.x, sy = d.y - c.y;
    // The cross product divided by both lengths is the sine of the angle between the edges, so
    // this limits the angle whatever their size.
    if (std::fabs(rx * sy - ry * sx) > L * kAlongBorder * M) return 0;
    // Dividing both sides by L leaves the distance of c from the line through ab, compared with
    // kAlongBorder itself.
    if (std::fabs((c.x - a.x) * ry - (c.y - a.y) * rx) > L * kAlongBorder) return 0;
    // u and v place c and d as fractions of ab, and the overlap is their range cut to 0..1. With
    // ab from 0 to 10, c at 12 and d at 4, u is 1.2 and v is 0.4, which leaves 1 - 0.4 = 0.6 of
    // 10, or 6.
    double u = ((c.x - a.x) * rx + (c.y - a.y) * ry) / (L * L);
    double v = ((d.x - a.x) * rx + (d.y - a.y) * ry) / (L * L);
    double len = (std::min(std::max(u, v), 1.0) - std::max(std::min(u, v), 0.0)) * L;
    return len > 0 ? len : 0;
}

double shared_border_length(const Ring& a, const Ring& b) {
    if (a.size() < 2 || b.size() < 2) return 0;
    // Each ring's edges with the closing one; a stored closing vertex only
    // adds a zero-length edge, which measures nothing.
    double s = 0;
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = 0; j < b.size(); ++j)
            s += collinear_overlap_length(a[i], a[(i + 1) % a.size()], b[j], b[(j + 1) % b.size()]);
    return s;
}

// Merges each selected polygon into one unselected neighbour, chosen by the longest shared border
// when criterion is 0 and by the largest area otherwise. The features themselves are not changed:
// eliminated lists what to remove and updates holds the neighbours' new shapes.
bool eliminate_op(const std::vector<VectorFeature>& fs, const std::vector<uint32_t>& sel, int32_t criterion,
                  std::vector<uint32_t>& eliminated, std::vector<EliminateUpdate>& updates,
                  std::string& message) {
    eliminated.clear();
    updates.clear();
    if (sel.empty()) {
        message = "请先选中要消除的面要素";
        return false;
    }
    for (uint32_t q : sel)
        if (q >= fs.size()) {
            message = "选中要素索引越界";
            return false;
        }
    auto valid = [&](size_t i) { return fs[i].kind == 2 && fs[i].points.size() >= 3; };
    std::vector<char> selected(fs.size(), 0);
    for (uint32_t q : sel) selected[q] = 1;
    std::vector<std::vector<PolygonWithHoles>> current(fs.size());  // empty = original shape
    // Gives a feature's latest shape, so a neighbour that has already taken in one polygon is
    // measured and merged with its grown outline.
    auto shape_list = [&](size_t i) {
        return current[i].empty() ? std::vector<PolygonWithHoles>{feature_to_polygon(fs[i])} : current[i];
    };
    std::string remembered;
    int merges = 0;
    for (uint32_t q : sel) {
        if (current[q].empty() && !valid(q)) {
            remembered = "选中要素不是有效面";
            continue;
        }
        std::vector<PolygonWithHoles> qs = shape_list(q);
        long long best = -1;
        double best_score = -1;
        for (size_t j = 0; j < fs.size(); ++j) {
            // A selected polygon never receives another, since it is itself to disappear. One that
            // touches only selected polygons therefore finds no neighbour and stays.
            if (j == q || selected[j]) continue;
            if (current[j].empty() && !valid(j)) continue;
            std::vector<PolygonWithHoles> js = shape_list(j);
            double b = 0;
            for (const PolygonWithHoles& x : qs)
                for (const PolygonWithHoles& y : js) b += shared_border_length(x.outer, y.outer);
            // Polygons that touch just at a corner share no length and do not count as neighbours.
            if (b <= tol::kSameVertex) continue;
            double score = criterion == 0 ? b : total_polygon_area(js);
            // The strict comparison gives a tie to the lower index.
            if (score > best_score) {
                best_score = score;
                best = static_cast<long long>(j);
            }
        }
        if (best < 0) {
            remembered = "面#" + std::to_string(q + 1) + " 无相邻面可并入";
            continue;
        }
        std::vector<PolygonWithHoles> subj = shape_list(size_t(best));
        subj.insert(subj.end(), qs.begin(), qs.end());
        std::vector<PolygonWithHoles> u;
        std::string m;
        if (!polygon_boolean(subj, {}, kBoolUnion, u, m, 8)) {
            remembered = m;
            continue;
        }
        eliminated.push_back(q);
        // The whole union is the neighbour's new shape: a piece left apart
        // by the union must not vanish from later merges.
        if (!u.empty()) current[size_t(best)] = u;
        bool found = false;
        // Each neighbour has a single entry. A later union already contains the earlier one, so it
        // replaces it.
        for (EliminateUpdate& e : updates)
            if (e.index == uint32_t(best)) {
                e.polygons = u;
                found = true;
            }
        if (!found) updates.push_back({uint32_t(best), u});
        ++merges;
    }
    // Some merges are enough for success; the remembered reason is reported only when none
    // succeeded.
    if (merges == 0) {
        message = remembered.empty() ? "消除失败" : remembered;
        return false;
    }
    return true;
}

// ---- convex range, rectangle, transform ----

bool ring_is_convex(const Ring& in) {
    Ring r = clean_ring(in);
    size_t n = r.size();
    if (n < 3) return false;
    // The direction of the first real turn, 0 until one is found. Each later turn has to match it,
    // so the ring may run either way; turns that are nearly straight have no say.
    int sign = 0;
    for (size_t i = 0; i < n; ++i) {
        const Point2d& a = r[i];
        const Point2d& b = r[(i + 1) % n];
        const Point2d& c = r[(i + 2) % n];
        double z = (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
        if (std::fabs(z) < kStraightTurn) continue;
        int s = z > 0 ? 1 : -1;
        if (sign == 0) sign = s;
        if (s != sign) return false;
    }
    return true;
}

// Clips the subject against one edge of the range after another, keeping what lies to the left of
// each. A range that is not convex is replaced by its hull, and then message carries a notice even
// though the result is true, so callers must judge by the return value.
bool clip_by_convex_range_op(const Ring& subject, const Ring& range_in, Ring& out, std::string& message) {
    out.clear();
    message.clear();
    Ring s = clean_ring(subject), range = clean_ring(range_in);
    if (s.size() < 3) {
        message = "目标要素顶点不足 3";
        return false;
    }
    if (range.size() < 3) {
        message = "裁剪范围顶点不足 3";
        return false;
    }
    if (!ring_is_convex(range)) {
        range = convex_hull(range);
        if (range.size() < 3) {
            message = "裁剪范围无法构成凸多边形";
            return false;
        }
        message = "裁剪范围非凸，已按凸包处理";
    }
    // The inside test takes the left of each edge as inside, which holds only for a
    // counter-clockwise range.
    if (ring_signed_area(range) < 0) std::reverse(range.begin(), range.end());
    Ring cur = s;
    for (size_t e = 0; e < range.size() && !cur.empty(); ++e) {
        const Point2d& g = range[e];
        const Point2d& q = range[(e + 1) % range.size()];
        auto inside = [&](const Point2d& p) { return orientation(g, q, p) >= 0; };
        Ring next;
        // Keeps each inside vertex and adds a point wherever an edge changes sides. A square from
        // 0 to 4 clipped to x <= 2 gives (0,0), then (2,0) on its bottom edge, nothing from the
        // right side, (2,4) on the top edge, and (0,4).
        for (size_t i = 0; i < cur.size(); ++i) {
            const Point2d& a = cur[i];
            const Point2d& b = cur[(i + 1) % cur.size()];
            bool ia = inside(a), ib = inside(b);
            if (ia) next.push_back(a);
            if (ia != ib) {
                const SegmentParams x = segment_params(a, b, g, q);
                if (std::fabs(x.cross) >= tol::kParallel && x.t >= 0 && x.t <= 1)
                    next.push_back({a.x + x.t * (b.x - a.x), a.y + x.t * (b.y - a.y)});
            }
        }
        cur = std::move(next);
    }
    if (cur.size() < 3) {
        // An earlier hull notice is kept here, so a caller may find that text with an empty
        // result.
        if (message.empty()) message = "裁剪后为空";
        return false;
    }
    out = std::move(cur);
    return true;
}

bool erase_by_rect_op(const Ring& ring, double xmin, double ymin, double xmax, double ymax,
                      std::vector<Ring>& out, std::string& message) {
    out.clear();
    message.clear();
    Ring r = clean_ring(ring);
    if (r.size() < 3) {
        message = "目标要素顶点不足 3";
        return false;
    }
    // Written as negated comparisons so that a NaN bound is refused too.
    if (!(xmin < xmax) || !(ymin < ymax)) {
        message = "擦除范围无效（宽或高为 0）";
        return false;
    }
    double x0 = xmin, x1 = xmax, y0 = ymin, y1 = ymax;
    // The outer frame takes in both the ring and the rectangle. The margin then gives each of the
    // four strips a width above zero, even when the rectangle reaches past the ring.
    for (const Point2d& p : r) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    double mx = (x1 - x0) * 0.05 + 1, my = (y1 - y0) * 0.05 + 1;
    x0 -= mx;
    x1 += mx;
    y0 -= my;
    y1 += my;
    auto rect = [](double l, double b, double rr, double t) { return Ring{{l, b}, {rr, b}, {rr, t}, {l, t}}; };
    // The left and right strips take the full height, the lower and upper ones only the width
    // between them, so they do not overlap. A square from 0 to 10 with 4 to 6 erased on both axes
    // gives 40, 40, 8 and 8, which is 100 less 4. What remains comes back as up to four rings and
    // is not joined again.
    const Ring pieces[4] = {rect(x0, y0, xmin, y1), rect(xmax, y0, x1, y1), rect(xmin, y0, xmax, ymin),
                            rect(xmin, ymax, xmax, y1)};
    for (const Ring& p : pieces) {
        Ring o;
        std::string m;
        if (clip_by_convex_range_op(r, p, o, m) && o.size() >= 3 && ring_area(o) > kSmallestPiece)
            out.push_back(std::move(o));
    }
    if (out.empty()) {
        message = "擦除后为空（要素完全位于擦除范围内）";
        return false;
    }
    return true;
}

// Type 0 shifts by (a, b), type 1 turns by a degrees about (cx, cy), and type 2 scales by a about
// the same point. Any other type leaves the points as they are.
void transform_points_op(Ring& pts, int32_t type, double a, double b, double cx, double cy) {
    if (type == 0) {
        for (Point2d& p : pts) {
            p.x += a;
            p.y += b;
        }
    } else if (type == 1) {
        double t = a * 3.141592653589793 / 180, c = std::cos(t), s = std::sin(t);
        for (Point2d& p : pts) {
            // Both offsets are taken before p is overwritten, since each new coordinate needs both
            // old ones. At 90 degrees the point (cx + 1, cy) goes to (cx, cy + 1), up to rounding.
            double x = p.x - cx, y = p.y - cy;
            p = {cx + x * c - y * s, cy + x * s + y * c};
        }
    } else if (type == 2) {
        for (Point2d& p : pts) p = {cx + (p.x - cx) * a, cy + (p.y - cy) * a};
    }
}

}  // namespace lq
