/*
 * Cuts the triangles of an osg::Geometry in plan to the area covered by a set of rings, then
 * rebuilds its arrays and index list from what is left. A region triangulates its rings and puts
 * their edges in a uniform grid. A mesh triangle whose corners agree and that no ring edge reaches
 * is kept or dropped whole; the others are cut against the ring triangles one by one. Pieces from
 * a later ring lose what earlier rings took, so overlapping rings act as a union. Mesh positions
 * stay local throughout: the origin is added just for tests against rings. Repairing rings is a
 * step of its own, which building a region does not run.
 */
#include "model/mesh_clip.h"

#include "core/geom/planar.h"
#include "model/primitive_triangles.h"

#include <osg/Array>
#include <osg/Geometry>
#include <osg/PrimitiveSet>

#include <clipper.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace lq {

// ---- rings -------------------------------------------------------------------

namespace {
// Ring vertices closer than a micrometre (squared here), the grid rings are
// repaired on, are one corner for the triangulation.
constexpr double kCorner2 = 1e-12;
// Twice the area of a corner's triangle below which (in square metres) it
// is straight or turned back: no ear. Ring points inside or on an ear by as
// much keep it from being cut off.
constexpr double kEarArea = 1e-9;
// A mesh vertex this far outside a clip triangle's edge, as twice the area
// it spans with the edge, still lies on it: the cut keeps it rather than
// leave a crack of rounding between neighbouring pieces.
constexpr double kOnClipEdge = 1e-9;
}  // namespace

// Works on a copy and swaps it in at the very end, so after a false return the caller's rings are
// as they were and msg says which ring failed. One ring may come back as several, so later rings
// can move to higher indices.
bool repair_rings(std::vector<Ring>& rings, std::string& msg) {
    std::vector<Ring> out;
    out.reserve(rings.size());
    for (size_t i = 0; i < rings.size(); ++i) {
        const Ring& r = rings[i];
        double mnx = 1e300, mny = 1e300, mxx = -1e300, mxy = -1e300;
        for (const Point2d& q : r) {
            if (!std::isfinite(q.x) || !std::isfinite(q.y)) {
                msg = "面环含无效坐标（非有限数）：第 " + std::to_string(i + 1) + " 个环";
                return false;
            }
            mnx = std::min(mnx, q.x), mxx = std::max(mxx, q.x);
            mny = std::min(mny, q.y), mxy = std::max(mxy, q.y);
        }
        // Too few points to enclose anything: the ring passes through as it is, though only after
        // the check for finite coordinates. triangulate_ring gives no triangles for it.
        if (r.size() < 3) {
            out.push_back(r);
            continue;
        }
        // Integer coordinates of a micrometre (coarser for huge rings), taken
        // from the ring's own corner so that map coordinates keep their digits.
        const double extent = std::max({mxx - mnx, mxy - mny, 1e-9});
        // Up to an extent of 1e9 the step is a micrometre; beyond that the scale shrinks so that
        // no grid coordinate passes 1e15, which a double still holds exactly. An extent of 1e10
        // gives a scale of 1e5. The floor of 1e-9 on the extent keeps the division finite when all
        // points coincide.
        const double scale = std::min(1e6, 1e15 / extent);
        ClipperLib::Path path;
        path.reserve(r.size());
        for (const Point2d& q : r)
            path.emplace_back(ClipperLib::cInt(std::llround((q.x - mnx) * scale)),
                              ClipperLib::cInt(std::llround((q.y - mny) * scale)));
        ClipperLib::Paths parts;
        // With the non-zero rule a clockwise ring fills like a counter-clockwise one. Outer parts
        // come back with positive area and holes with negative area, which the sign test below
        // relies on.
        ClipperLib::SimplifyPolygon(path, parts, ClipperLib::pftNonZero);
        const double before = ring_area(r);
        double after = 0;
        for (const auto& p : parts) {
            // Clipper's area is in grid units, so it is divided by the scale twice: at 1e6, an
            // area of 1e12 units is one square metre.
            const double a = ClipperLib::Area(p) / (scale * scale);
            if (a < 0) {
                // A ring that crosses itself so that it encloses a hole: the
                // cut has no way to keep such a region apart.
                msg = "面环自相交且修复后出现内环，请先修正该面：第 " + std::to_string(i + 1) + " 个环";
                return false;
            }
            after += a;
        }
        // A ring that does not cross itself is kept exactly as it came: one
        // part, of the ring's own area but for what putting each vertex on
        // the grid (half a step on either axis) can change, which at
        // zone-prefixed eastings is far more than the rounding of the area.
        double perimeter = 0;
        for (size_t k = 0; k < r.size(); ++k)
            perimeter += std::hypot(r[(k + 1) % r.size()].x - r[k].x, r[(k + 1) % r.size()].y - r[k].y);
        // For a square of 100 m a side the allowance is 1e-9 * 10000 + 400 / 1e6, about 0.00041
        // square metres. Within it the original points are kept, which spares an intact ring the
        // shift onto the grid.
        if (parts.size() == 1 && std::fabs(after - before) <= 1e-9 * before + perimeter / scale) {
            out.push_back(r);
            continue;
        }
        // A ring that encloses nothing on the grid, such as three points on one line, yields no
        // part. It is kept as it came rather than dropped.
        if (parts.empty()) {
            out.push_back(r);
            continue;
        }
        // Each part becomes a ring of its own, moved back from the grid to the ring's old corner.
        // A figure of eight, for example, ends as two rings.
        for (const auto& p : parts) {
            Ring fixed;
            fixed.reserve(p.size());
            for (const auto& q : p) fixed.push_back({mnx + double(q.X) / scale, mny + double(q.Y) / scale});
            out.push_back(std::move(fixed));
        }
    }
    rings.swap(out);
    return true;
}

// Cuts a ring into triangles by ear clipping and appends them to out. The corners are first put
// counter-clockwise, so the ears come out that way round too, as clip_halfplane needs when it
// keeps the left of each edge. A ring of n distinct corners gives at most n - 2 triangles.
void triangulate_ring(const Ring& ring, std::vector<ClipTriangle>& out) {
    if (ring.size() < 3) return;
    std::vector<Point2d> p;
    p.reserve(ring.size());
    for (size_t k = 0; k < ring.size(); ++k) {
        const Point2d& a = ring[k];
        const Point2d& b = ring[(k + 1) % ring.size()];
        double dx = b.x - a.x, dy = b.y - a.y;
        // Each corner is compared with its successor, so the last of a run of near-equal corners
        // stays. A ring that repeats its first point at the end loses the repeat here, because the
        // successor of the last point is the first.
        if (dx * dx + dy * dy < kCorner2) continue;
        p.push_back(a);
    }
    if (p.size() < 3) return;
    if (ring_signed_area(p) < 0) std::reverse(p.begin(), p.end());
    auto make = [&](size_t a, size_t b, size_t c) {
        ClipTriangle t;
        t.x0 = p[a].x, t.y0 = p[a].y, t.x1 = p[b].x, t.y1 = p[b].y, t.x2 = p[c].x, t.y2 = p[c].y;
        t.min_x = std::min({t.x0, t.x1, t.x2});
        t.max_x = std::max({t.x0, t.x1, t.x2});
        t.min_y = std::min({t.y0, t.y1, t.y2});
        t.max_y = std::max({t.y0, t.y1, t.y2});
        out.push_back(t);
    };
    const size_t n = p.size();
    std::vector<size_t> next(n), prev(n);
    // next links the corners not yet cut into a circle. Cutting one off only relinks its
    // neighbours, so indices into p stay valid for make.
    for (size_t k = 0; k < n; ++k) next[k] = (k + 1) % n, prev[k] = (k + n - 1) % n;
    std::vector<char> alive(n, 1);
    size_t alive_count = n;
    // Each pass cuts one ear and then searches again from corner 0, so the work grows at most with
    // the cube of the corner count.
    while (alive_count > 3) {
        bool found = false;
        for (size_t j = 0; j < n; ++j) {
            if (!alive[j]) continue;
            size_t i = next[j], h = next[i];
            if (i == h) break;
            if (cross(p[j], p[i], p[h]) <= kEarArea) continue;
            bool ear = true;
            // Only corners still in the circle can block the ear j, i, h, so the walk starts after
            // h and ends on reaching j again.
            for (size_t k = next[h]; k != j; k = next[k]) {
                double c1 = cross(p[j], p[i], p[k]);
                double c2 = cross(p[i], p[h], p[k]);
                double c3 = cross(p[h], p[j], p[k]);
                // The three values add up to the ear's own cross product, which is above kEarArea,
                // so the second form can hold only for ears of at most 3e-9. A corner at the same
                // place as one of the ear's corners blocks it as well.
                if ((c1 >= -kEarArea && c2 >= -kEarArea && c3 >= -kEarArea) ||
                    (c1 <= kEarArea && c2 <= kEarArea && c3 <= kEarArea)) {
                    ear = false;
                    break;
                }
            }
            if (!ear) continue;
            make(j, i, h);
            alive[i] = 0;
            --alive_count;
            next[j] = h;
            prev[h] = j;
            found = true;
            break;
        }
        if (!found) return;  // what cannot be clipped further gives no more triangles
    }
    // Three corners are left and form the last triangle; a ring of three corners comes straight
    // here. The search is needed because corner 0 may have been cut off.
    size_t a = 0;
    while (!alive[a]) ++a;
    make(a, next[a], next[next[a]]);
}

// Triangulates the rings in the order given, which matters: apply lets an earlier ring take shared
// area before a later one. The edges of all rings then go into one grid, so that boundary_crosses
// looks only at those near a triangle.
ClipRegion::ClipRegion(std::vector<Ring> r) : rings(std::move(r)) {
    for (const Ring& ring : rings) {
        for (const Point2d& q : ring) {
            min_x = std::min(min_x, q.x), max_x = std::max(max_x, q.x);
            min_y = std::min(min_y, q.y), max_y = std::max(max_y, q.y);
        }
        size_t first = triangles.size();
        triangulate_ring(ring, triangles);
        // resize fills only the new entries, so each triangle of this ring records where its
        // ring's triangles start. Two rings giving 2 and 3 triangles make 0, 0, 2, 2, 2.
        ring_begin.resize(triangles.size(), static_cast<uint32_t>(first));
        for (size_t k = 0; k < ring.size(); ++k) {
            const Point2d& a = ring[k];
            const Point2d& b = ring[(k + 1) % ring.size()];
            // The edge from the last point back to the first is implied. If a ring repeats its
            // first point, that edge has no length and is left out here.
            if (a.x != b.x || a.y != b.y) segments_.push_back({a.x, a.y, b.x, b.y});
        }
    }
    if (segments_.empty()) return;
    // Aims at about as many cells as segments: 400 segments make a grid of 20 by 20. The side
    // stops at 256, reached with 65536 segments.
    grid_ = std::clamp(static_cast<int>(std::sqrt(static_cast<double>(segments_.size()))), 1, 256);
    // The lower limit keeps cell_range from dividing by zero when all edges lie on one vertical or
    // horizontal line.
    cell_w_ = std::max((max_x - min_x) / grid_, 1e-9);
    cell_h_ = std::max((max_y - min_y) / grid_, 1e-9);
    cells_.assign(static_cast<size_t>(grid_) * grid_, {});
    for (uint32_t i = 0; i < segments_.size(); ++i) {
        const Segment& s = segments_[i];
        int c0, r0, c1, r1;
        // A segment is entered in every cell its bounding box touches, even those a slanting edge
        // misses. A lookup by box therefore cannot overlook it, but may meet the same segment in
        // several cells.
        cell_range(std::min(s.ax, s.bx), std::min(s.ay, s.by), std::max(s.ax, s.bx), std::max(s.ay, s.by), c0, r0, c1, r1);
        for (int rr = r0; rr <= r1; ++rr)
            for (int cc = c0; cc <= c1; ++cc) cells_[static_cast<size_t>(rr) * grid_ + cc].push_back(i);
    }
}

// Turns a box into an inclusive range of cells. Clamping gives the far border a cell: max_x would
// fall in column grid_ and is moved to grid_ - 1. It needs grid_ and the cell sizes set, so both
// callers return first when there are no segments.
void ClipRegion::cell_range(double x0, double y0, double x1, double y1, int& c0, int& r0, int& c1,
                            int& r1) const {
    auto col = [&](double x) { return std::clamp(static_cast<int>(std::floor((x - min_x) / cell_w_)), 0, grid_ - 1); };
    auto row = [&](double y) { return std::clamp(static_cast<int>(std::floor((y - min_y) / cell_h_)), 0, grid_ - 1); };
    c0 = col(x0), c1 = col(x1), r0 = row(y0), r1 = row(y1);
}

// Tells whether a ring edge cuts through an edge of the triangle or a ring corner lies in or on
// it; x and y are world coordinates. A true result only costs apply the full cut, while false lets
// it keep or drop the triangle whole, so doubtful cases lean towards true.
bool ClipRegion::boundary_crosses(const double x[3], const double y[3]) const {
    if (segments_.empty()) return false;
    double bx0 = std::min({x[0], x[1], x[2]}), bx1 = std::max({x[0], x[1], x[2]});
    double by0 = std::min({y[0], y[1], y[2]}), by1 = std::max({y[0], y[1], y[2]});
    auto orient = [](double ax, double ay, double bx, double by, double cx, double cy) {
        return orientation({ax, ay}, {bx, by}, {cx, cy});
    };
    // Comparing with the triangle's own turn makes the corner test work for either winding. A
    // triangle that is a line in plan gives 0 and has no inside, so for it only crossings count.
    int tri_orient = orient(x[0], y[0], x[1], y[1], x[2], y[2]);
    int c0, r0, c1, r1;
    cell_range(bx0, by0, bx1, by1, c0, r0, c1, r1);
    for (int rr = r0; rr <= r1; ++rr)
        for (int cc = c0; cc <= c1; ++cc)
            for (uint32_t i : cells_[static_cast<size_t>(rr) * grid_ + cc]) {
                const Segment& s = segments_[i];
                if (std::max(s.ax, s.bx) < bx0 || std::min(s.ax, s.bx) > bx1 || std::max(s.ay, s.by) < by0 ||
                    std::min(s.ay, s.by) > by1)
                    continue;
                for (int k = 0; k < 3; ++k) {
                    double px = x[k], py = y[k], qx = x[(k + 1) % 3], qy = y[(k + 1) % 3];
                    int o1 = orient(px, py, qx, qy, s.ax, s.ay), o2 = orient(px, py, qx, qy, s.bx, s.by);
                    int o3 = orient(s.ax, s.ay, s.bx, s.by, px, py), o4 = orient(s.ax, s.ay, s.bx, s.by, qx, qy);
                    // Both products must be negative, so the ends of each edge lie strictly on
                    // opposite sides of the other. Edges that merely touch or run along each other
                    // give 0 here; the corner test below catches ring corners on the triangle.
                    if (o1 * o2 < 0 && o3 * o4 < 0) return true;
                }
                if (tri_orient != 0) {
                    for (int e = 0; e < 2; ++e) {
                        double vx = e ? s.bx : s.ax, vy = e ? s.by : s.ay;
                        int a = orient(x[0], y[0], x[1], y[1], vx, vy), b = orient(x[1], y[1], x[2], y[2], vx, vy),
                            c = orient(x[2], y[2], x[0], y[0], vx, vy);
                        // A ring corner on the triangle's edge counts too: a ring
                        // whose corners all lie on the edges still reaches inside.
                        if ((a == tri_orient || a == 0) && (b == tri_orient || b == 0) &&
                            (c == tri_orient || c == 0))
                            return true;
                    }
                }
            }
    return false;
}

// One ring is enough, so a ring inside another neither adds nor removes anything. The cutting loop
// in apply follows the same rule, and the two have to agree or whole and cut triangles would
// differ.
bool ClipRegion::point_in_any_ring_2(double x, double y) const {
    for (const Ring& r : rings)
        if (point_in_ring(x, y, r)) return true;
    return false;
}

// ---- Sutherland–Hodgman against one clip triangle ------------------------------

namespace {
// t runs from p at 0 to q at 1, and the weighted form returns either end exactly. The source index
// of -1 marks a vertex made by cutting, which get_or_add then matches by its values instead of its
// index.
ClipVertex lerp(const ClipVertex& p, const ClipVertex& q, double t, int attr_count) {
    ClipVertex v;
    double s = 1.0 - t;
    for (int k = 0; k < 3; ++k) v.pos[k] = t * q.pos[k] + s * p.pos[k];
    for (int k = 0; k < attr_count; ++k) v.attr[k] = t * q.attr[k] + s * p.attr[k];
    v.source_index = -1;
    return v;
}

// One Sutherland–Hodgman step: the part of cur on the left of (or on) the
// directed line e0 -> e1, in world coordinates.
void clip_halfplane(const std::vector<ClipVertex>& cur, double e0x, double e0y, double e1x, double e1y,
                    double ox, double oy, int attr_count, std::vector<ClipVertex>& nxt) {
    // cur is read while nxt is filled, so the two must be different vectors.
    nxt.clear();
    auto inside = [&](double vx, double vy) {
        return cross({e0x, e0y}, {e1x, e1y}, {vx, vy}) >= -kOnClipEdge;
    };
    for (size_t i = 0; i < cur.size(); ++i) {
        const ClipVertex& P = cur[i];
        const ClipVertex& Q = cur[(i + 1) % cur.size()];
        // The origin is added for the tests alone. The new point is interpolated from local
        // positions, so it loses no digits to large map coordinates.
        double px = P.pos[0] + ox, py = P.pos[1] + oy, qx = Q.pos[0] + ox, qy = Q.pos[1] + oy;
        bool pin = inside(px, py), qin = inside(qx, qy);
        // Only the place along P -> Q is checked, not the place between e0 and e1, because the
        // clip edge stands for its whole line here.
        const SegmentParams x = segment_params({px, py}, {qx, qy}, {e0x, e0y}, {e1x, e1y});
        const bool parallel = std::fabs(x.cross) < tol::kParallel;
        const double t = parallel ? 0 : x.t;
        bool crosses = !parallel && t >= 0 && t <= 1;
        // Q is added when inside, and a crossing point whenever P and Q lie on different sides. If
        // P counts as inside only through the tolerance, say at -0.5e-9 with Q at -1, t comes out
        // just below 0 and no point is added; P itself was already added as the Q of the previous
        // edge.
        if (qin) {
            if (!pin && crosses) nxt.push_back(lerp(P, Q, t, attr_count));
            nxt.push_back(Q);
        } else if (pin && crosses) {
            nxt.push_back(lerp(P, Q, t, attr_count));
        }
    }
}

// The area is taken in plan, without z, so a polygon standing upright counts as negligible
// whatever its height.
bool negligible(const std::vector<ClipVertex>& poly) {
    if (poly.size() < 3) return true;
    const double a = signed_area_of(poly.size(), [&](size_t i) { return Point2d{poly[i].pos[0], poly[i].pos[1]}; });
    return std::fabs(a) < tol::kEmptyArea;
}
}  // namespace

// Runs the polygon through the three edges in turn, each pass feeding the next. tri must be
// counter-clockwise, as each pass keeps the left side, and subject convex. A mesh triangle can
// gain one corner per edge and so reach six. out is cleared before subject is read, so they must
// be different vectors; it stays empty when nothing worth keeping is left.
void clip_polygon_by_triangle(const std::vector<ClipVertex>& subject, const ClipTriangle& tri,
                              double ox, double oy, int attr_count, std::vector<ClipVertex>& out) {
    out.clear();
    if (subject.size() < 3) return;
    const double cx[3] = {tri.x0, tri.x1, tri.x2};
    const double cy[3] = {tri.y0, tri.y1, tri.y2};
    std::vector<ClipVertex> cur = subject, nxt;
    for (int k = 0; k < 3; ++k) {
        if (cur.size() < 3) return;
        clip_halfplane(cur, cx[k], cy[k], cx[(k + 1) % 3], cy[(k + 1) % 3], ox, oy, attr_count, nxt);
        cur.swap(nxt);
    }
    if (negligible(cur)) cur.clear();
    out = std::move(cur);
}

void subtract_triangle(const std::vector<ClipVertex>& subject, const ClipTriangle& tri, double ox,
                       double oy, int attr_count, std::vector<std::vector<ClipVertex>>& out) {
    // A triangle that only touches the polygon (a neighbouring parcel along
    // a shared edge) leaves it whole, without splits along its edge lines.
    std::vector<ClipVertex> common;
    clip_polygon_by_triangle(subject, tri, ox, oy, attr_count, common);
    if (common.empty()) {
        // The results are appended and out is never cleared here, so one call per fragment can
        // collect into the same list.
        if (!negligible(subject)) out.push_back(subject);
        return;
    }
    // Outside edge 0; inside edge 0 but outside edge 1; inside 0 and 1 but
    // outside 2: three disjoint convex parts that together are subject less tri.
    const double cx[3] = {tri.x0, tri.x1, tri.x2};
    const double cy[3] = {tri.y0, tri.y1, tri.y2};
    std::vector<ClipVertex> rest = subject, part, keep;
    // Passing the edge backwards makes its outside the left side, so part gets what lies outside
    // and keep what goes on to the next edge. What remains in rest after the third edge is the
    // area shared with tri and is discarded. A triangle wholly within the subject gives three
    // parts.
    for (int k = 0; k < 3 && rest.size() >= 3; ++k) {
        double e0x = cx[k], e0y = cy[k], e1x = cx[(k + 1) % 3], e1y = cy[(k + 1) % 3];
        clip_halfplane(rest, e1x, e1y, e0x, e0y, ox, oy, attr_count, part);
        if (!negligible(part)) out.push_back(part);
        clip_halfplane(rest, e0x, e0y, e1x, e1y, ox, oy, attr_count, keep);
        rest.swap(keep);
    }
}

// ---- the visitor -------------------------------------------------------------

namespace {

// One attribute array of a geometry, read and rebuilt through its raw
// element bytes so that every element type (float, double, bytes) is kept.
struct Channel {
    enum Slot { Vertex, Normal, Color, SecondaryColor, FogCoord, TexCoord, VertexAttrib };
    Slot slot = Vertex;
    unsigned unit = 0;
    // Not owned: the geometry keeps the array alive, so it must stay in its slot until build has
    // used it.
    const osg::Array* src = nullptr;
    bool single = false;  // one element for every vertex
    int comps = 0;
    int offset = 0;  // into ClipVertex::attr (vertex positions use pos)
    GLenum type = GL_FLOAT;
    unsigned elem_size = 0;
    std::vector<unsigned char> bytes;

    // Integer types come back as plain numbers, so a colour byte of 255 reads as 255.0, not 1.0;
    // append_values writes on the same scale. memcpy avoids reading through a pointer that may not
    // be aligned for the type.
    double get(unsigned index, int c) const {
        const unsigned char* base = static_cast<const unsigned char*>(src->getDataPointer());
        unsigned i = single ? 0u : index;
        const unsigned char* e = base + static_cast<size_t>(i) * elem_size;
        switch (type) {
        case GL_FLOAT: { float v; std::memcpy(&v, e + c * 4, 4); return v; }
        case GL_DOUBLE: { double v; std::memcpy(&v, e + c * 8, 8); return v; }
        case GL_UNSIGNED_BYTE: return e[c];
        case GL_BYTE: return static_cast<signed char>(e[c]);
        case GL_UNSIGNED_SHORT: { uint16_t v; std::memcpy(&v, e + c * 2, 2); return v; }
        case GL_SHORT: { int16_t v; std::memcpy(&v, e + c * 2, 2); return v; }
        case GL_UNSIGNED_INT: { uint32_t v; std::memcpy(&v, e + c * 4, 4); return v; }
        case GL_INT: { int32_t v; std::memcpy(&v, e + c * 4, 4); return v; }
        }
        return 0;
    }
    // Copies the element byte for byte, so a vertex that was not cut keeps its exact value without
    // passing through double.
    void append_source(unsigned index) {
        const unsigned char* base = static_cast<const unsigned char*>(src->getDataPointer());
        unsigned i = single ? 0u : index;
        const unsigned char* e = base + static_cast<size_t>(i) * elem_size;
        bytes.insert(bytes.end(), e, e + elem_size);
    }
    // Writes one interpolated element of comps values. Integer types are rounded and then clamped,
    // since a plain cast would wrap: 256 would become 0 in an unsigned byte.
    void append_values(const double* v) {
        size_t at = bytes.size();
        bytes.resize(at + elem_size);
        unsigned char* e = bytes.data() + at;
        for (int c = 0; c < comps; ++c) {
            double x = v[c];
            switch (type) {
            case GL_FLOAT: { float f = static_cast<float>(x); std::memcpy(e + c * 4, &f, 4); break; }
            case GL_DOUBLE: std::memcpy(e + c * 8, &x, 8); break;
            case GL_UNSIGNED_BYTE: e[c] = static_cast<unsigned char>(std::clamp(std::lround(x), 0L, 255L)); break;
            case GL_BYTE: e[c] = static_cast<unsigned char>(static_cast<signed char>(std::clamp(std::lround(x), -128L, 127L))); break;
            case GL_UNSIGNED_SHORT: { uint16_t s = static_cast<uint16_t>(std::clamp(std::lround(x), 0L, 65535L)); std::memcpy(e + c * 2, &s, 2); break; }
            case GL_SHORT: { int16_t s = static_cast<int16_t>(std::clamp(std::lround(x), -32768L, 32767L)); std::memcpy(e + c * 2, &s, 2); break; }
            // The 32-bit types go through long long because long has only 32 bits on some
            // platforms, too few for 4294967295.
            case GL_UNSIGNED_INT: { uint32_t s = static_cast<uint32_t>(std::clamp<long long>(std::llround(x), 0, 4294967295LL)); std::memcpy(e + c * 4, &s, 4); break; }
            case GL_INT: { int32_t s = static_cast<int32_t>(std::clamp<long long>(std::llround(x), INT32_MIN, INT32_MAX)); std::memcpy(e + c * 4, &s, 4); break; }
            }
        }
    }
    // Makes an array of the source's own class from the collected bytes. The binding becomes per
    // vertex even if the source had a single element, because that element has been repeated for
    // each output vertex.
    osg::Array* build() const {
        osg::Array* a = static_cast<osg::Array*>(src->cloneType());
        unsigned n = elem_size ? static_cast<unsigned>(bytes.size() / elem_size) : 0;
        a->resizeArray(n);
        if (n) std::memcpy(const_cast<GLvoid*>(a->getDataPointer()), bytes.data(), bytes.size());
        a->setBinding(osg::Array::BIND_PER_VERTEX);
        a->setNormalize(src->getNormalize());
        return a;
    }
};

bool supported_type(GLenum t) {
    switch (t) {
    case GL_FLOAT: case GL_DOUBLE: case GL_UNSIGNED_BYTE: case GL_BYTE: case GL_UNSIGNED_SHORT:
    case GL_SHORT: case GL_UNSIGNED_INT: case GL_INT:
        return true;
    }
    return false;
}

// The default covers the 4-byte types, but an unknown type would also give 4, so consider asks
// supported_type first.
unsigned type_size(GLenum t) {
    switch (t) {
    case GL_DOUBLE: return 8;
    case GL_UNSIGNED_SHORT: case GL_SHORT: return 2;
    case GL_UNSIGNED_BYTE: case GL_BYTE: return 1;
    default: return 4;
    }
}

// Mixes the values in one after another, so their order counts. Two keys with the same hash cost
// only time, as the map still compares the whole keys.
struct KeyHash {
    size_t operator()(const std::vector<int64_t>& k) const {
        uint64_t h = 1469598103934665603ull;
        for (int64_t v : k) h = (h ^ static_cast<uint64_t>(v)) * 1099511628211ull;
        return static_cast<size_t>(h);
    }
};

// Collects the output of one geometry. Every new vertex adds exactly one element to each channel
// and raises next_index by one; if a channel missed one, its values would slide onto the wrong
// vertices.
struct Rebuild {
    std::vector<Channel> ch;  // ch[0] is the vertex array
    int attr_count = 0;
    unsigned vcount = 0;
    // For each source vertex its index in the output, or -1 while no kept triangle has used it.
    // Vertices that stay unused are therefore not copied.
    std::vector<int32_t> source_map;
    std::unordered_map<std::vector<int64_t>, uint32_t, KeyHash> cut_map;
    std::vector<uint32_t> indices;
    uint32_t next_index = 0;

    // Reads a source vertex with all its attributes laid out by channel offset. idx must be below
    // vcount, which clip_source_triangle checks beforehand.
    ClipVertex make(unsigned idx) const {
        ClipVertex v;
        v.source_index = static_cast<int32_t>(idx);
        for (int c = 0; c < 3; ++c) v.pos[c] = ch[0].get(idx, c);
        for (size_t k = 1; k < ch.size(); ++k)
            for (int c = 0; c < ch[k].comps; ++c) v.attr[ch[k].offset + c] = ch[k].get(idx, c);
        return v;
    }

    uint32_t get_or_add(const ClipVertex& v) {
        // Source vertices are matched by index alone, so two at the same place stay separate, and
        // neither is merged with a cut vertex there.
        if (v.source_index >= 0) {
            int32_t& m = source_map[static_cast<size_t>(v.source_index)];
            if (m >= 0) return static_cast<uint32_t>(m);
            m = static_cast<int32_t>(next_index);
            for (auto& c : ch) c.append_source(static_cast<unsigned>(v.source_index));
            return next_index++;
        }
        // Cut vertices of neighbouring triangles meet at the same point; they
        // are shared unless their attributes differ (a texture seam), which
        // would otherwise smear the wrong texture along the cut.
        std::vector<int64_t> key;
        key.reserve(3 + static_cast<size_t>(attr_count));
        // Positions are compared in steps of 1/10000 and attributes in steps of a millionth. An x
        // of 12.34567 and one of 12.34571 both give 123457 and can share a vertex, which keeps the
        // values of the first to arrive.
        for (int c = 0; c < 3; ++c) key.push_back(std::llrint(v.pos[c] * 10000.0));
        for (int c = 0; c < attr_count; ++c) key.push_back(std::llrint(v.attr[c] * 1e6));
        auto it = cut_map.find(key);
        if (it != cut_map.end()) return it->second;
        ch[0].append_values(v.pos);
        for (size_t k = 1; k < ch.size(); ++k) ch[k].append_values(v.attr + ch[k].offset);
        cut_map.emplace(std::move(key), next_index);
        return next_index++;
    }
};

}  // namespace

// Members are built in the order the class declares them, so own_ has to come before region_,
// which is set from it. Traversing all children also reaches the levels of an LOD that are not
// being shown.
PreciseClipVisitor::PreciseClipVisitor(const std::vector<Ring>& rings, double origin_x, double origin_y)
    : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), own_(rings), region_(own_), ox_(origin_x), oy_(origin_y) {}

// Takes a region that is already built, so its triangulation and grid are not worked out again for
// each visitor.
PreciseClipVisitor::PreciseClipVisitor(const ClipRegion& region, double origin_x, double origin_y)
    : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), region_(region), ox_(origin_x), oy_(origin_y) {}

// Changes the geometry in place: all its primitive sets give way to one indexed triangle list.
// Vertex arrays other than Vec3Array and Vec3dArray leave the geometry untouched.
void PreciseClipVisitor::apply(osg::Geometry& g) {
    osg::Array* va = g.getVertexArray();
    if (!va || !(dynamic_cast<osg::Vec3Array*>(va) || dynamic_cast<osg::Vec3dArray*>(va))) return;
    // A geometry shared by several parents is cut once.
    if (!done_.insert(&g).second) return;

    Rebuild rb;
    rb.vcount = va->getNumElements();
    {
        Channel v;
        v.slot = Channel::Vertex;
        v.src = va;
        v.comps = 3;
        v.type = va->getDataType();
        v.elem_size = va->getElementSize();
        rb.ch.push_back(v);
    }
    std::vector<std::pair<Channel::Slot, unsigned>> removed;
    // Sorts an attribute array into one of three fates: left alone, noted for removal, or given a
    // channel. The order of the calls below matters when space in ClipVertex::attr runs out,
    // because earlier arrays have taken theirs and a later one that does not fit is removed.
    auto consider = [&](const osg::Array* a, Channel::Slot slot, unsigned unit) {
        if (!a) return;
        // An overall value stays valid whatever the vertices become.
        if (a->getBinding() == osg::Array::BIND_OVERALL) return;
        unsigned n = a->getNumElements();
        bool per_vertex_binding = a->getBinding() == osg::Array::BIND_PER_VERTEX ||
                                  a->getBinding() == osg::Array::BIND_UNDEFINED;
        Channel c;
        c.slot = slot;
        c.unit = unit;
        c.src = a;
        // A lone element serves every vertex, so get and append_source read element 0 whatever the
        // index.
        c.single = n == 1;
        c.comps = static_cast<int>(a->getDataSize());
        c.type = a->getDataType();
        c.elem_size = a->getElementSize();
        bool usable = per_vertex_binding && (n == 1 || n >= rb.vcount) && supported_type(c.type) &&
                      c.comps >= 1 && c.comps <= 4 &&
                      c.elem_size == type_size(c.type) * static_cast<unsigned>(c.comps) &&
                      rb.attr_count + c.comps <= ClipVertex::kMaxAttr;
        if (!usable) {
            // A short or per-primitive array no longer matches the rebuilt
            // vertices: it goes rather than being read out of bounds.
            removed.push_back({slot, unit});
            return;
        }
        // Attributes lie one after another in attr: with normals of 3 values and colours of 4, the
        // first texture coordinates start at 7.
        c.offset = rb.attr_count;
        rb.attr_count += c.comps;
        rb.ch.push_back(c);
    };
    consider(g.getNormalArray(), Channel::Normal, 0);
    consider(g.getColorArray(), Channel::Color, 0);
    consider(g.getSecondaryColorArray(), Channel::SecondaryColor, 0);
    consider(g.getFogCoordArray(), Channel::FogCoord, 0);
    for (unsigned u = 0; u < g.getNumTexCoordArrays(); ++u) consider(g.getTexCoordArray(u), Channel::TexCoord, u);
    for (unsigned u = 0; u < g.getNumVertexAttribArrays(); ++u)
        consider(g.getVertexAttribArray(u), Channel::VertexAttrib, u);
    rb.source_map.assign(rb.vcount, -1);

    const ClipRegion& R = region_;
    const double ox = ox_, oy = oy_;
    std::vector<ClipVertex> subject(3), piece;
    std::vector<std::vector<ClipVertex>> fragments, rest;

    auto emit = [&](const ClipVertex& a, const ClipVertex& b, const ClipVertex& c) {
        rb.indices.push_back(rb.get_or_add(a));
        rb.indices.push_back(rb.get_or_add(b));
        rb.indices.push_back(rb.get_or_add(c));
        ++kept;
    };
    auto clip_source_triangle = [&](unsigned i0, unsigned i1, unsigned i2) {
        // total counts source triangles, even skipped ones, while emit counts output triangles in
        // kept. One source triangle can yield several, so kept may exceed total.
        ++total;
        // A malformed index list never reads past the vertices.
        if (i0 >= rb.vcount || i1 >= rb.vcount || i2 >= rb.vcount) return;
        double x0 = rb.ch[0].get(i0, 0), y0 = rb.ch[0].get(i0, 1);
        double x1 = rb.ch[0].get(i1, 0), y1 = rb.ch[0].get(i1, 1);
        double x2 = rb.ch[0].get(i2, 0), y2 = rb.ch[0].get(i2, 1);
        double mnx = std::min({x0, x1, x2}) + ox, mxx = std::max({x0, x1, x2}) + ox;
        double mny = std::min({y0, y1, y2}) + oy, mxy = std::max({y0, y1, y2}) + oy;
        if (mxx < R.min_x || mnx > R.max_x || mxy < R.min_y || mny > R.max_y) return;
        const double wx[3] = {x0 + ox, x1 + ox, x2 + ox}, wy[3] = {y0 + oy, y1 + oy, y2 + oy};
        const bool in0 = R.point_in_any_ring_2(wx[0], wy[0]), in1 = R.point_in_any_ring_2(wx[1], wy[1]),
                   in2 = R.point_in_any_ring_2(wx[2], wy[2]);
        // Corners that disagree already prove that a ring boundary passes through, so the grid
        // lookup is spared. When they agree and nothing crosses, the source vertices are emitted
        // as they are.
        if ((in0 && in1 && in2) || (!in0 && !in1 && !in2)) {
            // No ring edge across it and no ring corner inside it: the
            // triangle lies wholly inside, or wholly outside, every ring.
            if (!R.boundary_crosses(wx, wy)) {
                if (in0) emit(rb.make(i0), rb.make(i1), rb.make(i2));
                return;
            }
        }
        subject[0] = rb.make(i0);
        subject[1] = rb.make(i1);
        subject[2] = rb.make(i2);
        // The source triangle's box serves its fragments too, since they lie within it. At worst a
        // fragment is tested against a clip triangle it does not meet.
        auto overlaps = [&](const ClipTriangle& t) {
            return !(mxx < t.min_x || mnx > t.max_x || mxy < t.min_y || mny > t.max_y);
        };
        for (size_t ti = 0; ti < R.triangles.size(); ++ti) {
            const ClipTriangle& t = R.triangles[ti];
            if (!overlaps(t)) continue;
            clip_polygon_by_triangle(subject, t, ox, oy, rb.attr_count, piece);
            if (piece.size() < 3) continue;
            // Where rings overlap (a hole lies inside its outer ring), the
            // part already taken by an earlier ring is taken away, so no area
            // is emitted twice.
            fragments.clear();
            fragments.push_back(piece);
            // ring_begin limits the loop to triangles of earlier rings; those of the same ring do
            // not overlap. With rings of 2 and 3 triangles, triangle 3 has 0 and 1 subtracted, and
            // triangle 1 has nothing subtracted.
            for (uint32_t tj = 0; tj < R.ring_begin[ti] && !fragments.empty(); ++tj) {
                const ClipTriangle& u = R.triangles[tj];
                if (!overlaps(u)) continue;
                rest.clear();
                for (const auto& f : fragments) subtract_triangle(f, u, ox, oy, rb.attr_count, rest);
                fragments.swap(rest);
            }
            // Fragments are convex, so a fan from the first corner covers each one: five corners
            // give three triangles, with the winding of the source triangle.
            for (const auto& f : fragments)
                for (size_t k = 1; k + 1 < f.size(); ++k) emit(f[0], f[k], f[k + 1]);
        }
    };

    for (unsigned ps = 0; ps < g.getNumPrimitiveSets(); ++ps) {
        const osg::PrimitiveSet* prim = g.getPrimitiveSet(ps);
        if (!prim) continue;
        GLenum mode = prim->getMode();
        // Every index width and every array form gives its triangles: a tile
        // indexed by 16-bit lists is as common as one by 32-bit lists.
        auto run = [&](unsigned count, auto&& at) {
            primitive_triangles(mode, count, [&](size_t p) { return at(unsigned(p)); },
                                [&](unsigned a, unsigned b, unsigned c) { clip_source_triangle(a, b, c); });
        };
        if (const auto* de = dynamic_cast<const osg::DrawElements*>(prim)) {
            run(de->getNumIndices(), [de](unsigned p) { return de->index(p); });
        } else if (const auto* da = dynamic_cast<const osg::DrawArrays*>(prim)) {
            // A negative start or count is raised to 0, as the cast to unsigned would turn -1 into
            // 4294967295.
            unsigned first = static_cast<unsigned>(std::max(0, da->getFirst()));
            run(static_cast<unsigned>(std::max(0, da->getCount())), [first](unsigned p) { return first + p; });
        } else if (const auto* dl = dynamic_cast<const osg::DrawArrayLengths*>(prim)) {
            unsigned first = static_cast<unsigned>(std::max(0, dl->getFirst()));
            // Each length is a run of its own that starts where the last one ended, so strips do
            // not join up. Starting at 10 with lengths 4 and 3, the runs are vertices 10 to 13 and
            // 14 to 16.
            for (GLsizei len : *dl) {
                unsigned n = static_cast<unsigned>(std::max<GLsizei>(0, len));
                run(n, [first](unsigned p) { return first + p; });
                first += n;
            }
        }
    }

    // The old primitive sets can go only now, after the loop above has read their indices.
    if (g.getNumPrimitiveSets() > 0) g.removePrimitiveSet(0, g.getNumPrimitiveSets());
    auto set_slot = [&](Channel::Slot slot, unsigned unit, osg::Array* a) {
        switch (slot) {
        case Channel::Vertex: g.setVertexArray(a); break;
        case Channel::Normal: g.setNormalArray(a); break;
        case Channel::Color: g.setColorArray(a); break;
        case Channel::SecondaryColor: g.setSecondaryColorArray(a); break;
        case Channel::FogCoord: g.setFogCoordArray(a); break;
        case Channel::TexCoord: g.setTexCoordArray(unit, a); break;
        case Channel::VertexAttrib: g.setVertexAttribArray(unit, a); break;
        }
    };
    for (auto& r : removed) set_slot(r.first, r.second, nullptr);
    if (rb.indices.empty()) {
        // Nothing of this geometry is inside: it keeps an empty vertex list
        // and no attribute that would outnumber it.
        for (size_t k = 1; k < rb.ch.size(); ++k) set_slot(rb.ch[k].slot, rb.ch[k].unit, nullptr);
        g.setVertexArray(static_cast<osg::Array*>(va->cloneType()));
    } else {
        // build runs before the setter puts its result in the slot, so the source array is still
        // held by the geometry while it is read.
        for (auto& c : rb.ch) set_slot(c.slot, c.unit, c.build());
        // Indices are 32 bits wide whatever the source used, because cutting can bring in more
        // vertices than a 16-bit list can address.
        osg::ref_ptr<osg::DrawElementsUInt> de = new osg::DrawElementsUInt(GL_TRIANGLES);
        de->reserve(rb.indices.size());
        for (uint32_t i : rb.indices) de->push_back(i);
        g.addPrimitiveSet(de.get());
    }
    // OSG caches both the display list and the bounding volume; without these calls the old shape
    // could still be drawn, or culling would go by the old extent.
    g.dirtyDisplayList();
    g.dirtyBound();
}

}  // namespace lq
