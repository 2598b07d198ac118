#include "core/geom/planar.h"

#include <cmath>

namespace lq {

size_t ring_vertex_count(const Ring& r) {
    size_t n = r.size();
    if (n >= 2 && r.front().x == r.back().x && r.front().y == r.back().y) --n;
    return n;
}

double ring_signed_area(const Ring& r) {
    // Every term of an edge at the first vertex is zero: a repeated closing
    // vertex adds nothing, and a ring of two vertices measures zero.
    return signed_area_of(r.size(), [&](size_t i) { return r[i]; });
}

namespace {

// Whether p lies within eps of the segment a - b.
inline bool near_segment(const Point2d& p, const Point2d& a, const Point2d& b, double eps) {
    const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    const double ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
    return ex * ex + ey * ey <= eps * eps;
}

inline double boundary_eps(const Point2d& p) {
    return tol::kOnBoundary * (1 + std::max(std::fabs(p.x), std::fabs(p.y)));
}

// Whether child lies inside a ring that on_boundary and contains ask
// about, for rings that do not cross: tested at a vertex, else an edge's
// middle, off its boundary.
template <class On, class In>
bool inside_by(const Ring& child, On on_boundary, In contains) {
    for (const Point2d& p : child)
        if (!on_boundary(p)) return contains(p);
    for (size_t i = 0, n = child.size(); i < n; ++i) {
        const Point2d m{(child[i].x + child[(i + 1) % n].x) / 2, (child[i].y + child[(i + 1) % n].y) / 2};
        if (!on_boundary(m)) return contains(m);
    }
    return contains(child[0]);
}

}  // namespace

using planar_detail::crosses_ray;
using planar_detail::crosses_ray_across;
using planar_detail::on_edge;

bool point_in_ring(double x, double y, const Ring& r) {
    const size_t n = r.size();
    if (n == 0) return false;
    // Each vertex is put above or below y once, for both its edges.
    bool in = false, j_above = r[n - 1].y > y;
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const bool i_above = r[i].y > y;
        if (i_above != j_above && crosses_ray_across(r[i], r[j], i_above, x, y)) in = !in;
        j_above = i_above;
    }
    return in;
}

bool point_in_polygon(double x, double y, const Ring& outer, const std::vector<Ring>& holes) {
    if (!point_in_ring(x, y, outer)) return false;
    for (const Ring& h : holes)
        if (point_in_ring(x, y, h)) return false;
    return true;
}

bool point_on_ring(const Point2d& p, const Ring& r) {
    const double eps = boundary_eps(p);
    for (size_t i = 0, n = r.size(); i < n; ++i)
        if (near_segment(p, r[i], r[(i + 1) % n], eps)) return true;
    return false;
}

bool ring_inside_ring(const Ring& child, const Ring& parent) {
    if (child.empty() || parent.empty()) return false;
    return inside_by(
        child, [&](const Point2d& p) { return point_on_ring(p, parent); },
        [&](const Point2d& p) { return point_in_ring(p.x, p.y, parent); });
}

bool point_in_or_on_ring(double x, double y, const Ring& r) {
    const size_t n = r.size();
    if (n < 3) return false;
    bool in = false;
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        if (on_edge({x, y}, r[i], r[j])) return true;
        if (crosses_ray(r[i], r[j], x, y)) in = !in;
    }
    return in;
}

RingIndex::RingIndex(const Ring& ring) : ring_(&ring) {
    const size_t n = ring.size();
    if (n == 0) return;
    const BBox b = ring_bbox(ring);
    constexpr double e = tol::kOnEdge;
    x0_ = b.min_x - e, y0_ = b.min_y - e, x1_ = b.max_x + e, y1_ = b.max_y + e;
    // A band per vertex, up to 4096: a clip asks millions of points, and
    // more bands would cost memory on a long coast for little gain.
    const size_t count = std::clamp<size_t>(n, 1, 4096);
    height_ = (y1_ - y0_) / static_cast<double>(count);
    if (!(height_ > 0) || !std::isfinite(height_)) height_ = 1;
    bands_.resize(count);
    for (size_t i = 0; i < n; ++i) {
        const double ya = ring[i].y, yb = ring[(i + 1) % n].y;
        for (size_t k = band(std::min(ya, yb) - e), last = band(std::max(ya, yb) + e); k <= last; ++k)
            bands_[k].push_back(static_cast<uint32_t>(i));
    }
}

// point_on_ring over the edges that can answer it: an edge farther in y
// than the tolerance is not near.
bool RingIndex::on_boundary(const Point2d& p) const {
    const Ring& r = *ring_;
    const double eps = boundary_eps(p);
    const size_t n = r.size();
    for (size_t k = band(p.y - eps), e = band(p.y + eps); k <= e; ++k)
        for (uint32_t i : bands_[k])
            if (near_segment(p, r[i], r[(i + 1) % n], eps)) return true;
    return false;
}

bool RingIndex::holds(const Ring& child) const {
    if (child.empty() || ring_->empty()) return false;
    return inside_by(
        child, [this](const Point2d& p) { return on_boundary(p); },
        [this](const Point2d& p) { return contains(p.x, p.y); });
}

bool ring_inside_ring(const Ring& inner, const Ring& outer, std::unique_ptr<RingIndex>& index) {
    if (outer.size() < 64) return ring_inside_ring(inner, outer);
    if (!index) index = std::make_unique<RingIndex>(outer);
    return index->holds(inner);
}

SegmentParams line_params(const Point2d& p, const Point2d& r, const Point2d& q, const Point2d& s) {
    SegmentParams m;
    m.cross = r.x * s.y - r.y * s.x;
    if (m.cross != 0) {
        const double wx = q.x - p.x, wy = q.y - p.y;
        m.t = (wx * s.y - wy * s.x) / m.cross;
        m.u = (wx * r.y - wy * r.x) / m.cross;
    }
    return m;
}

SegmentParams segment_params(const Point2d& p0, const Point2d& p1, const Point2d& q0, const Point2d& q1) {
    return line_params(p0, {p1.x - p0.x, p1.y - p0.y}, q0, {q1.x - q0.x, q1.y - q0.y});
}

namespace {

bool same(const Point2d& a, const Point2d& b) { return a.x == b.x && a.y == b.y; }

// The place of p along a -> b by projection (a point of the segment's line).
double along(const Point2d& a, const Point2d& b, const Point2d& p) {
    const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
    return len2 > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0, 1.0) : 0.0;
}

// Whether c, known to lie on the line of a - b, lies on the closed segment.
bool within(const Point2d& a, const Point2d& b, const Point2d& c) {
    return std::min(a.x, b.x) <= c.x && c.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= c.y &&
           c.y <= std::max(a.y, b.y);
}

SegmentMeeting touch(const Point2d& p0, const Point2d& p1, const Point2d& q0, const Point2d& q1,
                     const Point2d& at) {
    SegmentMeeting m;
    m.kind = SegmentMeet::kTouch;
    m.at = m.to = at;
    m.t = along(p0, p1, at);
    m.u = along(q0, q1, at);
    return m;
}

// Collinear segments: their common stretch along the line, ordered by the
// coordinate along which the line runs farther (exact comparisons).
SegmentMeeting collinear(const Point2d& p0, const Point2d& p1, const Point2d& q0, const Point2d& q1) {
    // A segment that is one point runs along the other's direction.
    const Point2d d = same(p0, p1) ? Point2d{q1.x - q0.x, q1.y - q0.y} : Point2d{p1.x - p0.x, p1.y - p0.y};
    const bool by_x = std::fabs(d.x) >= std::fabs(d.y);
    const double sign = (by_x ? d.x : d.y) < 0 ? -1 : 1;
    auto key = [&](const Point2d& p) { return sign * (by_x ? p.x : p.y); };
    const Point2d& pa = key(p0) <= key(p1) ? p0 : p1;
    const Point2d& pb = key(p0) <= key(p1) ? p1 : p0;
    const Point2d& qa = key(q0) <= key(q1) ? q0 : q1;
    const Point2d& qb = key(q0) <= key(q1) ? q1 : q0;
    const Point2d& lo = key(pa) >= key(qa) ? pa : qa;
    const Point2d& hi = key(pb) <= key(qb) ? pb : qb;
    if (key(lo) > key(hi)) return {};
    if (key(lo) == key(hi)) return touch(p0, p1, q0, q1, lo);
    // The key grows from p0 to p1: `lo` is the end nearer p0.
    SegmentMeeting m;
    m.kind = SegmentMeet::kOverlap;
    m.at = lo;
    m.to = hi;
    m.t = along(p0, p1, m.at);
    m.u = along(q0, q1, m.at);
    return m;
}

}  // namespace

SegmentMeeting intersect_segments(const Point2d& p0, const Point2d& p1, const Point2d& q0, const Point2d& q1) {
    const int o1 = orientation(p0, p1, q0), o2 = orientation(p0, p1, q1);
    const int o3 = orientation(q0, q1, p0), o4 = orientation(q0, q1, p1);
    if (o1 == 0 && o2 == 0 && o3 == 0 && o4 == 0) {
        if (same(p0, p1) && same(q0, q1)) return same(p0, q0) ? touch(p0, p1, q0, q1, p0) : SegmentMeeting{};
        return collinear(p0, p1, q0, q1);
    }
    if (o1 * o2 > 0 || o3 * o4 > 0) return {};
    if (o1 != 0 && o2 != 0 && o3 != 0 && o4 != 0) {
        SegmentMeeting m;
        m.kind = SegmentMeet::kCross;
        const SegmentParams s = segment_params(p0, p1, q0, q1);
        m.t = std::clamp(s.t, 0.0, 1.0);
        m.u = std::clamp(s.u, 0.0, 1.0);
        m.at = m.to = {p0.x + m.t * (p1.x - p0.x), p0.y + m.t * (p1.y - p0.y)};
        return m;
    }
    // One end lies on the other segment's line, and the lines are not the
    // same: that end is the common point when it lies within the segment.
    if (o1 == 0 && within(p0, p1, q0)) return touch(p0, p1, q0, q1, q0);
    if (o2 == 0 && within(p0, p1, q1)) return touch(p0, p1, q0, q1, q1);
    if (o3 == 0 && within(q0, q1, p0)) return touch(p0, p1, q0, q1, p0);
    if (o4 == 0 && within(q0, q1, p1)) return touch(p0, p1, q0, q1, p1);
    return {};
}

bool segments_meet(const Point2d& p0, const Point2d& p1, const Point2d& q0, const Point2d& q1) {
    const int o1 = orientation(p0, p1, q0), o2 = orientation(p0, p1, q1);
    const int o3 = orientation(q0, q1, p0), o4 = orientation(q0, q1, p1);
    if (o1 * o2 < 0 && o3 * o4 < 0) return true;
    return (o1 == 0 && within(p0, p1, q0)) || (o2 == 0 && within(p0, p1, q1)) ||
           (o3 == 0 && within(q0, q1, p0)) || (o4 == 0 && within(q0, q1, p1));
}

Ring convex_hull(std::vector<Point2d> p) {
    std::sort(p.begin(), p.end(), [](const Point2d& a, const Point2d& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    p.erase(std::unique(p.begin(), p.end(), same), p.end());
    if (p.size() < 3) return p;
    // Monotone chains, lower then upper; a point on the line of the last
    // two (or behind it) leaves the hull.
    Ring h(2 * p.size());
    size_t k = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        while (k >= 2 && orientation(h[k - 2], h[k - 1], p[i]) <= 0) --k;
        h[k++] = p[i];
    }
    for (size_t i = p.size() - 1, t = k + 1; i > 0; --i) {
        while (k >= t && orientation(h[k - 2], h[k - 1], p[i - 1]) <= 0) --k;
        h[k++] = p[i - 1];
    }
    h.resize(k - 1);
    return h;
}

}  // namespace lq
