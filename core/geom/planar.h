// The planar geometry every subsystem measures with: ring area and
// orientation, points against rings, boxes, segment intersections and a
// convex hull. Pure functions in the layer's own units; the tolerances they
// use are named in tolerances.h.
//
// Sides are decided exactly (predicates.h), so two callers never see one
// point on two sides of one line; sizes (areas, crossing points) are
// rounded like any arithmetic, taken about a vertex of their own so that
// zone-prefixed eastings (38,500,000 m) keep the square decimetres of a
// parcel.
#pragma once
#include "core/geom/point.h"
#include "core/geom/predicates.h"
#include "core/geom/tolerances.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace lq {

// ---- orientation --------------------------------------------------------

// (b - a) x (c - a): twice the signed area of the triangle a, b, c,
// positive when it turns counter-clockwise. A size, never a side: its
// sign is rounding where the three are near a line.
inline double cross(const Point2d& a, const Point2d& b, const Point2d& c) {
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// The side of c from the line a -> b, exactly: 1 on the left (a, b, c turn
// counter-clockwise), -1 on the right, 0 on the line.
inline int orientation(const Point2d& a, const Point2d& b, const Point2d& c) {
    const double v = orient2d(a.x, a.y, b.x, b.y, c.x, c.y);
    return (v > 0) - (v < 0);
}

// ---- rings --------------------------------------------------------------

// The ring's vertices without a repeated closing one.
size_t ring_vertex_count(const Ring& ring);

// Half the shoelace sum, positive for a counter-clockwise ring, taken about
// the first vertex: the products of raw zone-prefixed eastings would lose
// the square decimetres of a parcel, and the sign of a small ring with
// them. Zero for fewer than three vertices.
double ring_signed_area(const Ring& ring);
inline double ring_area(const Ring& ring) { return std::fabs(ring_signed_area(ring)); }
// The same over the n vertices at(0) .. at(n - 1) of a ring held in another
// type.
template <class At>
double signed_area_of(size_t n, At at) {
    if (n == 0) return 0;
    const Point2d o = at(0);
    double s = 0;
    for (size_t i = 0; i < n; ++i) {
        const Point2d a = at(i), b = at((i + 1) % n);
        s += (a.x - o.x) * (b.y - o.y) - (b.x - o.x) * (a.y - o.y);
    }
    return s * 0.5;
}

// ---- per-point tests, inline for the loops over millions of points ----

namespace planar_detail {

// Whether the edge a - b crosses the ray from (x, y) towards +x, by the
// rule of point_in_ring: an edge counts for the y range above its lower end
// up to and including its upper end, and only when the point lies strictly
// left of it. A point clear of the edge's x range needs no determinant.
// The first form is for an edge known to run across y, a above it or not.
inline bool crosses_ray_across(const Point2d& a, const Point2d& b, bool a_above, double x, double y) {
    if (x < a.x && x < b.x) return true;
    if (x > a.x && x > b.x) return false;
    const Point2d& lo = a_above ? b : a;
    const Point2d& hi = a_above ? a : b;
    return orient2d(lo.x, lo.y, hi.x, hi.y, x, y) > 0;
}
inline bool crosses_ray(const Point2d& a, const Point2d& b, double x, double y) {
    const bool a_above = a.y > y;
    return a_above != (b.y > y) && crosses_ray_across(a, b, a_above, x, y);
}

// Whether p lies on the edge a - b by the clip's rule, its cross product
// taken about a.
inline bool on_edge(const Point2d& p, const Point2d& a, const Point2d& b) {
    const double c = cross(a, b, p);
    constexpr double e = tol::kOnEdge;
    return c > -e && c < e && p.x >= std::min(a.x, b.x) - e && p.x <= std::max(a.x, b.x) + e &&
           p.y >= std::min(a.y, b.y) - e && p.y <= std::max(a.y, b.y) + e;
}

}  // namespace planar_detail

// ---- points and rings ---------------------------------------------------

// The boundary rule, the same wherever a point meets a ring: a point on
// the boundary belongs to the ring that lies immediately to its right, or,
// along a horizontal edge, immediately above it. Two rings that share an
// edge therefore never both hold a point on it, and together always do: a
// point on a parcel boundary is counted once. Decided exactly. A ring of
// fewer than three vertices holds nothing.
bool point_in_ring(double x, double y, const Ring& ring);

// Inside the outer ring and in no hole, by the rule above (a point on a
// hole's boundary belongs to the hole or the polygon as that rule says).
bool point_in_polygon(double x, double y, const Ring& outer, const std::vector<Ring>& holes);

// Whether p lies on the ring's boundary within tol::kOnBoundary of its
// size.
bool point_on_ring(const Point2d& p, const Ring& ring);

// Whether ring `inner` lies inside ring `outer`, for rings that do not
// cross: tested at a vertex (or else an edge's middle) off `outer`'s
// boundary, so a lake touching its shore at a vertex is inside it, and the
// shore is not inside a lake that touches the middle of one of its edges.
bool ring_inside_ring(const Ring& inner, const Ring& outer);

// A point on the boundary, within tol::kOnEdge, belongs to the ring; else
// the rule of point_in_ring. For a clip that keeps what lies on its line.
// A ring of fewer than three vertices holds nothing.
bool point_in_or_on_ring(double x, double y, const Ring& ring);

// One ring prepared for many tests: its box, and its edges sorted into
// bands of y, so that a test walks only the edges near its point. Gives
// the very answers of point_in_ring, point_in_or_on_ring and
// ring_inside_ring. The ring must outlive the index.
class RingIndex {
public:
    explicit RingIndex(const Ring& ring);
    bool contains(double x, double y) const;
    bool contains_or_on(double x, double y) const;
    bool holds(const Ring& inner) const;

private:
    bool on_boundary(const Point2d& p) const;
    size_t band(double y) const;
    const Ring* ring_;
    double x0_ = 0, y0_ = 0, x1_ = -1, y1_ = -1;  // the box, grown by tol::kOnEdge
    double height_ = 1;
    // The edges (by first vertex) whose y range, grown by tol::kOnEdge,
    // meets each band.
    std::vector<std::vector<uint32_t>> bands_;
};

// ring_inside_ring for an outer ring asked about many rings (a mainland
// about every island in its box): a long one is indexed on the first ask
// and the index kept in `index` for the next.
bool ring_inside_ring(const Ring& inner, const Ring& outer, std::unique_ptr<RingIndex>& index);

inline size_t RingIndex::band(double y) const {
    const double t = std::floor((y - y0_) / height_);
    if (!(t > 0)) return 0;
    return std::min(static_cast<size_t>(std::min(t, 1e9)), bands_.size() - 1);
}

// Only an edge across the point's y counts a crossing, and only one within
// the tolerance of it in y can hold the point on it: the point's band holds
// them all.
inline bool RingIndex::contains(double x, double y) const {
    const Ring& r = *ring_;
    const size_t n = r.size();
    if (n < 3 || x < x0_ || x > x1_ || y < y0_ || y > y1_) return false;
    bool in = false;
    for (uint32_t e : bands_[band(y)])
        if (planar_detail::crosses_ray(r[e], r[e + 1 == n ? 0 : e + 1], x, y)) in = !in;
    return in;
}

inline bool RingIndex::contains_or_on(double x, double y) const {
    const Ring& r = *ring_;
    const size_t n = r.size();
    if (n < 3 || x < x0_ || x > x1_ || y < y0_ || y > y1_) return false;
    bool in = false;
    for (uint32_t e : bands_[band(y)]) {
        // Measured from the edge's later vertex, as point_in_or_on_ring does.
        const Point2d& a = r[e];
        const Point2d& b = r[e + 1 == n ? 0 : e + 1];
        if (planar_detail::on_edge({x, y}, b, a)) return true;
        if (planar_detail::crosses_ray(a, b, x, y)) in = !in;
    }
    return in;
}

// ---- boxes --------------------------------------------------------------

// An axis-aligned box; the default one is empty and grows by add().
struct BBox {
    double min_x = 1e300, min_y = 1e300, max_x = -1e300, max_y = -1e300;
    void add(const Point2d& p) {
        min_x = std::min(min_x, p.x), max_x = std::max(max_x, p.x);
        min_y = std::min(min_y, p.y), max_y = std::max(max_y, p.y);
    }
    void add(const Ring& r) {
        for (const Point2d& p : r) add(p);
    }
    void add(const BBox& b) {
        if (b.empty()) return;
        add(Point2d{b.min_x, b.min_y});
        add(Point2d{b.max_x, b.max_y});
    }
    bool empty() const { return !(min_x <= max_x && min_y <= max_y); }
    // Whether `b` lies within this box, edges included: a ring inside
    // another lies in its box.
    bool holds(const BBox& b) const {
        return b.min_x >= min_x && b.max_x <= max_x && b.min_y >= min_y && b.max_y <= max_y;
    }
};
inline BBox ring_bbox(const Ring& r) {
    BBox b;
    b.add(r);
    return b;
}
inline BBox segment_bbox(const Point2d& a, const Point2d& b) {
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}
// Closed boxes: boxes that share an edge or a corner overlap.
inline bool bbox_overlap(const BBox& a, const BBox& b) {
    return !(b.min_x > a.max_x || a.min_x > b.max_x || b.min_y > a.max_y || a.min_y > b.max_y);
}
inline bool point_in_box(double x, double y, const BBox& b) {
    return b.min_x <= x && x <= b.max_x && b.min_y <= y && y <= b.max_y;
}

// ---- segments -----------------------------------------------------------

// Where the lines of p0 -> p1 and q0 -> q1 meet: p0 + t (p1 - p0) =
// q0 + u (q1 - q0), with cross = (p1 - p0) x (q1 - q0). t and u are left at
// zero when cross is; a caller takes the lines as parallel below
// tol::kParallel and a parameter as on its segment within tol::kEndSlack.
struct SegmentParams {
    double cross = 0, t = 0, u = 0;
};
SegmentParams segment_params(const Point2d& p0, const Point2d& p1, const Point2d& q0, const Point2d& q1);
// The same for the lines p + t r and q + u s (a ray and a segment, say).
SegmentParams line_params(const Point2d& p, const Point2d& r, const Point2d& q, const Point2d& s);

// How two closed segments meet, decided with exact orientation.
enum class SegmentMeet {
    kApart,
    kCross,    // each crosses the other's interior at one point
    kTouch,    // one point in common, an end of one of them at least
    kOverlap,  // collinear, with a stretch in common
};
struct SegmentMeeting {
    SegmentMeet kind = SegmentMeet::kApart;
    // kCross, kTouch: the common point; kOverlap: the ends of the common
    // stretch, `at` the nearer to p0. A touch or an overlap reports the
    // segments' own end points exactly; a crossing point is rounded.
    Point2d at, to;
    // The place of `at` along p (t) and along q (u), from 0 at p0 / q0 to 1.
    double t = 0, u = 0;
};
SegmentMeeting intersect_segments(const Point2d& p0, const Point2d& p1, const Point2d& q0, const Point2d& q1);

// Whether the closed segments have a point in common (crossing, touching or
// overlapping), exactly.
bool segments_meet(const Point2d& p0, const Point2d& p1, const Point2d& q0, const Point2d& q1);
// Whether each segment's interior crosses the other's: touching ends and
// collinear stretches are no crossing. Exactly.
inline bool segments_cross(const Point2d& p0, const Point2d& p1, const Point2d& q0, const Point2d& q1) {
    return orientation(p0, p1, q0) * orientation(p0, p1, q1) < 0 &&
           orientation(q0, q1, p0) * orientation(q0, q1, p1) < 0;
}

// ---- hull ---------------------------------------------------------------

// The convex hull, counter-clockwise from the leftmost (then lowest) point,
// open, without points in the middle of its edges. Points that all lie on
// one line give its two ends; one point (however often given) gives itself.
Ring convex_hull(std::vector<Point2d> points);

}  // namespace lq
