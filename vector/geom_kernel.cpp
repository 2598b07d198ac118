/*
 * Measures points, rings and boxes with plain planar geometry, so lengths and distances come out
 * in the units of the coordinates. The free functions keep no state and build on each other, as
 * the distance to a polyline is the least distance to its segments. BoxIndex does hold state: its
 * constructor files box numbers under grid cells or in wide_, and query gathers candidates from
 * both and tests them exactly. Since query writes its marks even though it is const, one index
 * must not be queried from two threads at once.
 */
#include "vector/geom_kernel.h"

#include <algorithm>
#include <cmath>

namespace lq {

BBox feature_bbox(const VectorFeature& f) {
    BBox b;
    b.add(f.points);
    for (const Ring& r : f.parts) b.add(r);
    return b;
}

BBox polygon_bbox(const PolygonWithHoles& p) {
    BBox b;
    b.add(p.outer);
    for (const Ring& r : p.holes) b.add(r);
    return b;
}

// Keeps a reference to boxes, not a copy: the vector must outlive the index and stay unchanged, or
// query tests other boxes than the grid was built from.
BoxIndex::BoxIndex(const std::vector<BBox>& boxes) : boxes_(boxes), seen_(boxes.size(), 0) {
    double x1 = -1e300, y1 = -1e300;
    x0_ = y0_ = 1e300;
    size_t finite = 0;
    for (const BBox& b : boxes) {
        if (!(b.min_x <= b.max_x && b.min_y <= b.max_y) || !std::isfinite(b.min_x) || !std::isfinite(b.max_x) ||
            !std::isfinite(b.min_y) || !std::isfinite(b.max_y))
            continue;
        ++finite;
        x0_ = std::min(x0_, b.min_x);
        y0_ = std::min(y0_, b.min_y);
        x1 = std::max(x1, b.max_x);
        y1 = std::max(y1, b.max_y);
    }
    // An extent wider than the largest double cannot be cut into cells:
    // every box is then scanned, which stays correct.
    if (finite == 0 || !std::isfinite(x1 - x0_) || !std::isfinite(y1 - y0_)) {
        for (size_t i = 0; i < boxes.size(); ++i) wide_.push_back(i);
        return;
    }
    // Aims at about one box per cell. 100 boxes over 1000 x 500 give side 10, a cell of 100, and
    // 11 columns by 6 rows; the extra one holds boxes on the far edge. The cap of 2048 bounds the
    // grid at about 4.2 million cells.
    double side = std::ceil(std::sqrt(static_cast<double>(finite)));
    side = std::clamp(side, 1.0, 2048.0);
    cell_ = std::max(x1 - x0_, y1 - y0_) / side;
    // Boxes that all sit on one point give an extent of 0; a cell of 1 avoids dividing by it and
    // leaves a single cell.
    if (!(cell_ > 0) || !std::isfinite(cell_)) cell_ = 1;
    cols_ = static_cast<long long>((x1 - x0_) / cell_) + 1;
    rows_ = static_cast<long long>((y1 - y0_) / cell_) + 1;
    cells_.resize(static_cast<size_t>(cols_ * rows_));
    for (size_t i = 0; i < boxes.size(); ++i) {
        const BBox& b = boxes[i];
        if (!(b.min_x <= b.max_x && b.min_y <= b.max_y) || !std::isfinite(b.min_x) || !std::isfinite(b.max_x) ||
            !std::isfinite(b.min_y) || !std::isfinite(b.max_y)) {
            wide_.push_back(i);
            continue;
        }
        long long c0 = static_cast<long long>((b.min_x - x0_) / cell_), c1 = static_cast<long long>((b.max_x - x0_) / cell_);
        long long r0 = static_cast<long long>((b.min_y - y0_) / cell_), r1 = static_cast<long long>((b.max_y - y0_) / cell_);
        c1 = std::min(c1, cols_ - 1);
        r1 = std::min(r1, rows_ - 1);
        // Limits how often one box is stored. A box over 8 x 8 cells is still filed in 64 of them;
        // one over 9 x 8 goes to wide_ and is tested on each query instead.
        if ((c1 - c0 + 1) * (r1 - r0 + 1) > 64) {
            wide_.push_back(i);
            continue;
        }
        for (long long r = r0; r <= r1; ++r)
            for (long long c = c0; c <= c1; ++c) cells_[static_cast<size_t>(r * cols_ + c)].push_back(i);
    }
}

void BoxIndex::query(const BBox& q, std::vector<size_t>& out) const {
    out.clear();
    // A box was met in this query if its mark equals the stamp, so raising the stamp clears the
    // marks at no cost. When the counter wraps to 0 they must really be cleared, or old ones would
    // match again.
    if (++stamp_ == 0) {
        std::fill(seen_.begin(), seen_.end(), 0);
        stamp_ = 1;
    }
    // A box filed in several cells turns up several times. It is marked before the overlap test,
    // so it is tested and reported at most once.
    auto take = [&](size_t i) {
        if (seen_[i] == stamp_) return;
        seen_[i] = stamp_;
        if (bbox_overlap(q, boxes_[i])) out.push_back(i);
    };
    for (size_t i : wide_) take(i);
    if (!cells_.empty() && std::isfinite(q.min_x) && std::isfinite(q.max_x) && std::isfinite(q.min_y) &&
        std::isfinite(q.max_y) && q.min_x <= q.max_x && q.min_y <= q.max_y) {
        // floor, not a cast: a query ending just left of the grid at -0.5 must give -1, where a
        // cast would give column 0.
        double fc0 = std::floor((q.min_x - x0_) / cell_), fc1 = std::floor((q.max_x - x0_) / cell_);
        double fr0 = std::floor((q.min_y - y0_) / cell_), fr1 = std::floor((q.max_y - y0_) / cell_);
        // A query far outside the grid gives cell numbers no integer holds.
        auto cell = [](double v, long long n) { return static_cast<long long>(std::clamp(v, -1.0, static_cast<double>(n))); };
        // A query wholly to the left gets c0 = 0 and c1 = -1, one wholly to the right c0 = cols_
        // and c1 = cols_ - 1; in both cases the loops do not run.
        long long c0 = std::max(cell(fc0, cols_), 0LL), r0 = std::max(cell(fr0, rows_), 0LL);
        long long c1 = std::min(cell(fc1, cols_), cols_ - 1), r1 = std::min(cell(fr1, rows_), rows_ - 1);
        for (long long r = r0; r <= r1; ++r)
            for (long long c = c0; c <= c1; ++c)
                for (size_t i : cells_[static_cast<size_t>(r * cols_ + c)]) take(i);
    }
    // Candidates arrive by wide list and then by cell, so the ascending order promised to callers
    // has to be restored.
    std::sort(out.begin(), out.end());
}

// The mean of the vertices, not the centre of the area: many vertices on one side pull it there.
// An empty feature returns a default Point2d.
Point2d feature_vertex_centroid(const VectorFeature& f) {
    Point2d c;
    if (f.points.empty()) return c;
    // A ring stored closed repeats its first vertex: counted once, as the
    // vertex it is (the square 30-40 x 0-10 has its mean at 35, 5).
    size_t n = f.points.size();
    if (f.kind == 2 && n >= 2) {
        const double dx = f.points.front().x - f.points.back().x, dy = f.points.front().y - f.points.back().y;
        if (dx * dx + dy * dy < tol::kSameVertex2) --n;
    }
    for (size_t i = 0; i < n; ++i) {
        c.x += f.points[i].x;
        c.y += f.points[i].y;
    }
    c.x /= static_cast<double>(n);
    c.y /= static_cast<double>(n);
    return c;
}

double polyline_length(const Ring& l) {
    double s = 0;
    for (size_t i = 1; i < l.size(); ++i) s += std::hypot(l[i].x - l[i - 1].x, l[i].y - l[i - 1].y);
    return s;
}

// Projects p on the segment and clamps the foot to its ends. For a = (0, 0) and b = (10, 0), p =
// (3, 4) gives t = 0.3 and distance 4, while p = (-3, 4) gives t = -0.3, clamped to 0, and
// distance 5. A segment too short to divide by counts as the point a.
double point_segment_distance(const Point2d& p, const Point2d& a, const Point2d& b) {
    double dx = b.x - a.x, dy = b.y - a.y;
    double L = dx * dx + dy * dy;
    if (L < tol::kSameVertex2) return std::hypot(p.x - a.x, p.y - a.y);
    double t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / L, 0.0, 1.0);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// 1e300 stands for no line at all, so a caller looking for the nearest line can take the minimum
// without a special case.
double point_polyline_distance(const Point2d& p, const Ring& l) {
    if (l.empty()) return 1e300;
    if (l.size() == 1) return std::hypot(p.x - l[0].x, p.y - l[0].y);
    double best = 1e300;
    for (size_t i = 1; i < l.size(); ++i) best = std::min(best, point_segment_distance(p, l[i - 1], l[i]));
    return best;
}

double point_polyline_distance_2(const Point2d& p, const Ring& l) {
    return l.size() < 2 ? 1e300 : point_polyline_distance(p, l);
}

Point2d polyline_point_at(const Ring& l, double s) {
    if (l.empty()) return {};
    if (l.size() == 1) return l[0];
    long long n = static_cast<long long>(l.size());
    // A position before the start must not index before the array: it
    // extends the first segment backwards, as one past the end extends the last.
    double ts = std::isfinite(s) ? std::trunc(s) : 0.0;
    // i is at most n - 2, so i + 1 is a valid vertex. With three vertices, s = 1.25 lies a quarter
    // along the second segment; s = 2.5 gives i = 1 and f = 1.5, half a segment beyond the end.
    long long i = ts < 0 ? 0 : (ts > static_cast<double>(n - 2) ? n - 2 : static_cast<long long>(ts));
    double f = s - static_cast<double>(i);
    const Point2d& a = l[static_cast<size_t>(i)];
    const Point2d& b = l[static_cast<size_t>(i + 1)];
    return {a.x + f * (b.x - a.x), a.y + f * (b.y - a.y)};
}

// total must be the length of l, as polyline_length returns it. With segments of 3 and 5, total 8
// and f = 0.5, the target is 4: the first segment ends at 3, so the point lies at t = 0.2 of the
// second.
bool polyline_point_at_length(const Ring& l, double total, double f, Point2d& out) {
    if (l.size() < 2) return false;
    double target = f * total;
    double start = 0;
    size_t seg = l.size() - 2;
    double seg_start = 0;
    for (size_t i = 0; i + 1 < l.size(); ++i) {
        double len = std::hypot(l[i + 1].x - l[i].x, l[i + 1].y - l[i].y);
        // The last segment is accepted whatever the sum says, since rounding may leave it just
        // short of the target.
        if (start + len >= target - 1e-12 || i + 2 == l.size()) {
            seg = i;
            seg_start = start;
            break;
        }
        start += len;
    }
    const Point2d& a = l[seg];
    const Point2d& b = l[seg + 1];
    double len = std::hypot(b.x - a.x, b.y - a.y);
    double t = len > 0 ? std::clamp((target - seg_start) / len, 0.0, 1.0) : 0.0;
    out = {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
    return true;
}

// Splits the absolute value and restores the sign at the end: 12.5125 gives 12 degrees, 30 minutes
// and 45 seconds.
void decimal_to_dms(double v, double& deg, double& min, double& sec) {
    double a = std::fabs(v);
    double d = std::floor(a);
    double m = std::floor((a - d) * 60.0);
    double s = ((a - d) * 60.0 - m) * 60.0;
    // Seconds that would show as 60.000 at three decimals are carried over. 29.99999999 first
    // splits into 29, 59 and 59.99996, then becomes 30, 0, 0.
    if (s >= 59.9995) {
        s = 0;
        m += 1;
    }
    if (m >= 60) {
        m = 0;
        d += 1;
    }
    // -0.5° has 0 whole degrees; the sign must survive on the zero.
    deg = std::signbit(v) ? -d : d;
    min = m;
    sec = s;
}

// The sign is taken from deg alone, by its sign bit, so -0.0 with 30 minutes gives -0.5. Minutes
// and seconds are expected without a sign.
double dms_to_decimal(double deg, double min, double sec) {
    double v = std::fabs(deg) + min / 60.0 + sec / 3600.0;
    return std::signbit(deg) ? -v : v;
}

namespace {
Ring closed_copy(const Ring& r, bool polygon) {
    Ring out = r;
    if (polygon && out.size() >= 4 &&
        (out.back().x != out.front().x || out.back().y != out.front().y))
        out.push_back(out.front());
    return out;
}
}  // namespace

// f.points goes in first even when empty, so element 0 is the main ring or line and later elements
// are parts.
std::vector<Ring> feature_rings(const VectorFeature& f) {
    std::vector<Ring> out;
    bool poly = f.kind == 2;
    out.push_back(closed_copy(f.points, poly));
    for (const Ring& p : f.parts)
        if (!p.empty()) out.push_back(closed_copy(p, poly));
    return out;
}

// Removes repeated closing points as long as the last lies within the tolerance of the first. At
// least one point of a non-empty ring remains.
Ring strip_closing_points(const Ring& r) {
    Ring out = r;
    while (out.size() >= 2) {
        double dx = out.back().x - out.front().x, dy = out.back().y - out.front().y;
        if (dx * dx + dy * dy < tol::kSameVertex2)
            out.pop_back();
        else
            break;
    }
    return out;
}

}  // namespace lq
