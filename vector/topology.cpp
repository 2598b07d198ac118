/*
 * Checks polygon and line features for seven kinds of topology problem and can write the findings
 * to a CSV file. topology_check_engine reads the layer and picks the route: projected coordinates
 * are checked as they stand, while longitude and latitude go through check_in_metres, which
 * projects a copy, checks it and brings the problem boxes back to degrees. Both routes end in
 * topology_check_features. There a grid over the polygon boxes yields candidate pairs once, and
 * the overlap, gap and duplicate checks share them. Problems refer to features by their index in
 * the layer, from 0; texts and CSV count from 1.
 */
#include "vector/topology.h"

#include "core/crs/osr_ops.h"
#include "core/vector/shp_reader.h"
#include "vector/geom_kernel.h"
#include "vector/polygon_boolean.h"
#include "vector/vector_tool.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

namespace lq {

// Expects a single kind. The kinds are separate bits, so a mask of several falls to the default.
const char* topology_kind_name(int32_t kind) {
    switch (kind) {
        case kTopoSelfIntersection: return "自相交";
        case kTopoOverlap: return "图斑重叠";
        case kTopoGap: return "缝隙";
        case kTopoSliver: return "细缝隙面";
        case kTopoDuplicate: return "重复面";
        case kTopoMicro: return "微面";
        case kTopoDangle: return "悬挂端点";
        default: return "?";
    }
}

namespace {

// Edges of a polygon's rings with their boxes, to find the edges of one
// polygon near a place without walking all of them.
struct EdgeIndex {
    // edges and boxes run in parallel: a hit j from the index is the edge edges[j].
    std::vector<std::pair<Point2d, Point2d>> edges;
    std::vector<BBox> boxes;
    std::unique_ptr<BoxIndex> index;
    explicit EdgeIndex(const PolygonWithHoles& p) {
        auto add = [&](const Ring& r) {
            // A ring of three or more vertices also gets the edge from last to first, so 4
            // vertices give 4 edges, while 2 give one and a single vertex none. If the ring
            // repeats its first point, that closing edge merely has no length.
            for (size_t i = 0; i + 1 < r.size() + (r.size() >= 3 ? 1 : 0); ++i) {
                const Point2d& a = r[i];
                const Point2d& b = r[(i + 1) % r.size()];
                edges.push_back({a, b});
                boxes.push_back(segment_bbox(a, b));
            }
        };
        add(p.outer);
        for (const Ring& h : p.holes) add(h);
        // Built last because the index needs the finished list of boxes.
        index = std::make_unique<BoxIndex>(boxes);
    }
};

// Converting a double outside the range of int64_t is undefined, so non-finite and huge values are
// settled before the cast. Truncation goes towards zero: -0.4 gives 0.
int64_t cell_index(double v) {
    if (!std::isfinite(v)) return 0;
    if (v > 1e15) return static_cast<int64_t>(1e15);
    if (v < -1e15) return static_cast<int64_t>(-1e15);
    return static_cast<int64_t>(std::trunc(v));
}

// Both ends are inclusive, and the values may lie outside the grid until build_grid clamps them.
struct CellRange {
    int64_t c0, c1, r0, r1;
};

// The box grows by m on each side, and one spare cell is added at the high end. With origin 0,
// cell 10 and m = 1, a box from 12 to 18 covers columns 1 (11 / 10) to 2 (19 / 10, plus 1).
CellRange box_cells(const BBox& b, double m, const SegmentGrid& g) {
    return {cell_index((b.min_x - m - g.origin_x) / g.cell),
            cell_index((b.max_x + m - g.origin_x) / g.cell) + 1,
            cell_index((b.min_y - m - g.origin_y) / g.cell),
            cell_index((b.max_y + m - g.origin_y) / g.cell) + 1};
}

// Per-box first cell inside the grid, so a pair is taken only at the first
// cell the two share and no set of seen pairs is needed.
struct GridWithStarts {
    SegmentGrid grid;
    std::vector<int64_t> col0, row0;
};

// Puts each box's index into the cells its grown box touches. Along the longer side there are
// about as many cells as the square root of the box count, between 8 and 128: 100 boxes over 1100
// m give ceil(sqrt(101)) = 11 and cells of 100 m.
void build_grid(const std::vector<BBox>& boxes, double m, GridWithStarts& gs) {
    SegmentGrid& g = gs.grid;
    g = SegmentGrid{};
    gs.col0.assign(boxes.size(), 0);
    gs.row0.assign(boxes.size(), 0);
    if (boxes.empty()) return;
    BBox all;
    for (const BBox& b : boxes) all.add(b);
    const double x0 = all.min_x, y0 = all.min_y, x1 = all.max_x, y1 = all.max_y;
    double w = x1 - x0, h = y1 - y0;
    double c = std::ceil(std::sqrt(static_cast<double>(boxes.size()) + 1));
    c = std::clamp(c, 8.0, 128.0);
    double s = std::max(w, h) / c;
    // Cells are at least twice the margin, so the margin alone moves a box end by no more than
    // half a cell. The count of columns and rows below relies on this.
    if (2 * m > s) s = 2 * m;
    // Boxes that all fall on one point give size 0, which would divide by zero below.
    if (!(s > 0) || !std::isfinite(s)) s = 1;
    g.cell = s;
    g.origin_x = x0;
    g.origin_y = y0;
    // A box end at the far edge reaches at most cell w / s + 1 with the margin, and box_cells adds
    // one more; + 3 makes that the last valid index.
    g.cols = std::min<int64_t>(cell_index(w / s), 1 << 20) + 3;
    g.rows = std::min<int64_t>(cell_index(h / s), 1 << 20) + 3;
    g.cells.assign(static_cast<size_t>(g.cols * g.rows), {});
    for (size_t i = 0; i < boxes.size(); ++i) {
        CellRange r = box_cells(boxes[i], m, g);
        int64_t c0 = std::max<int64_t>(r.c0, 0), c1 = std::min<int64_t>(r.c1, g.cols - 1);
        int64_t r0 = std::max<int64_t>(r.r0, 0), r1 = std::min<int64_t>(r.r1, g.rows - 1);
        // The starts are stored after clamping, since pairs_of compares them with real cell
        // positions.
        gs.col0[i] = c0;
        gs.row0[i] = r0;
        for (int64_t row = r0; row <= r1; ++row)
            for (int64_t col = c0; col <= c1; ++col)
                g.cells[static_cast<size_t>(row * g.cols + col)].push_back(static_cast<int32_t>(i));
    }
}

// Two cell ranges that overlap first do so at the larger of their starts. Boxes in columns 1 to 3
// and 2 to 4 share 2 and 3, and the pair is taken at 2 only. Pairs have the smaller index first
// and come in grid order, not in feature order.
void pairs_of(const GridWithStarts& gs, std::vector<std::pair<int32_t, int32_t>>& pairs) {
    pairs.clear();
    const SegmentGrid& g = gs.grid;
    for (int64_t row = 0; row < g.rows; ++row)
        for (int64_t col = 0; col < g.cols; ++col) {
            const auto& cell = g.cells[static_cast<size_t>(row * g.cols + col)];
            for (size_t p = 0; p < cell.size(); ++p)
                for (size_t q = p + 1; q < cell.size(); ++q) {
                    int32_t a = std::min(cell[p], cell[q]), b = std::max(cell[p], cell[q]);
                    if (std::max(gs.row0[a], gs.row0[b]) != row || std::max(gs.col0[a], gs.col0[b]) != col)
                        continue;
                    pairs.emplace_back(a, b);
                }
        }
}

// The problems' detail texts, with the coordinates written as the layer's
// unit wants them (millimetres, or seven decimals of a degree).
std::string crossing_detail(const std::string& x, const std::string& y) { return "交点(" + x + ", " + y + ")"; }
// The tolerance is in metres even where x and y are written in degrees.
std::string dangle_detail(const std::string& x, const std::string& y, double tolerance) {
    return "端点(" + x + ", " + y + ") " + fixed_text(tolerance, 2) + " m 内无其他线接触";
}

// The parameters a check runs with: a value not above 0 takes its default.
TopologyParams effective_params(TopologyParams p) {
    const TopologyParams def;
    // Written as !(x > 0) so that NaN takes the default too.
    if (!(p.tolerance > 0)) p.tolerance = def.tolerance;
    if (!(p.gap_tolerance > 0)) p.gap_tolerance = def.gap_tolerance;
    if (!(p.sliver_max_area > 0)) p.sliver_max_area = def.sliver_max_area;
    if (!(p.micro_area > 0)) p.micro_area = def.micro_area;
    return p;
}

}  // namespace

// Drops the per-box starts, which is why collect_candidate_pairs has to remember pairs itself.
void build_segment_grid(const std::vector<BBox>& boxes, double margin, SegmentGrid& grid) {
    GridWithStarts gs;
    build_grid(boxes, margin, gs);
    grid = std::move(gs.grid);
}

void collect_candidate_pairs(const SegmentGrid& grid,
                             std::vector<std::pair<int32_t, int32_t>>& pairs) {
    // Without the per-box starts: the first meeting is the first cell, in
    // storage order, where the pair stands together.
    pairs.clear();
    // partners[a] holds the higher indexes already paired with a. An empty grid leaves maxi at -1
    // and the list empty.
    std::vector<std::vector<int32_t>> partners;
    int32_t maxi = -1;
    for (const auto& c : grid.cells)
        for (int32_t v : c) maxi = std::max(maxi, v);
    partners.resize(static_cast<size_t>(maxi + 1));
    for (const auto& cell : grid.cells)
        for (size_t p = 0; p < cell.size(); ++p)
            for (size_t q = p + 1; q < cell.size(); ++q) {
                int32_t a = std::min(cell[p], cell[q]), b = std::max(cell[p], cell[q]);
                auto& seen = partners[static_cast<size_t>(a)];
                if (std::find(seen.begin(), seen.end(), b) != seen.end()) continue;
                seen.push_back(b);
                pairs.emplace_back(a, b);
            }
}

// The modulo adds the edge from last to first, so a square of side 10 measures 40 whether or not
// it repeats its first point.
double ring_perimeter(const Ring& r) {
    double s = 0;
    for (size_t i = 0; i < r.size(); ++i) {
        const Point2d& a = r[i];
        const Point2d& b = r[(i + 1) % r.size()];
        s += std::hypot(b.x - a.x, b.y - a.y);
    }
    return s;
}

// Treats coordinates as metres; a layer in degrees has to come through check_in_metres. bits
// selects the kinds, and 0 means all seven. fn may be null; otherwise it gets a percentage that
// rises from check to check and ends at 100.
void topology_check_features(const std::vector<VectorFeature>& features, int bits,
                             const TopologyParams& in_params, std::vector<TopologyProblem>& problems,
                             ProgressFn fn, void* user) {
    problems.clear();
    const TopologyParams P = effective_params(in_params);
    if (bits == 0) bits = 127;

    struct Poly {
        // Index in features. The candidate pairs hold indexes into polys instead, so a problem
        // must be reported with pos, not with the pair's own numbers.
        int32_t pos;
        BBox box;
        PolygonWithHoles poly;
    };
    std::vector<Poly> polys;
    std::vector<int32_t> lines;
    for (size_t i = 0; i < features.size(); ++i) {
        const VectorFeature& f = features[i];
        // Polygons under 3 vertices, lines under 2 and other kinds take no part in any check.
        if (f.kind == 2 && f.points.size() >= 3)
            polys.push_back({static_cast<int32_t>(i), feature_bbox(f), feature_to_polygon(f)});
        else if (f.kind == 0 && f.points.size() >= 2)
            lines.push_back(static_cast<int32_t>(i));
    }
    const int np = static_cast<int>(polys.size());
    auto add = [&](int32_t kind, int32_t a, int32_t b, double x0, double y0, double x1, double y1,
                   const std::string& detail, size_t cut) {
        problems.push_back({kind, a, b, x0, y0, x1, y1, utf8_cut(detail, cut)});
    };

    if (bits & kTopoSelfIntersection) {
        // Half the side of the box around a crossing. check_in_metres finds the crossing again as
        // the middle of this box, so it must stay centred on the point.
        double e = 2 * std::max(P.gap_tolerance, P.tolerance);
        if (!(e > 0)) e = 0.1;
        for (int i = 0; i < np; ++i) {
            if (fn && i % 64 == 0) fn(i * 20 / (np + 1), user);
            double x = 0, y = 0;
            // Looks at the outer ring and reports one crossing for a polygon.
            if (ring_self_intersection(polys[i].poly.outer, &x, &y)) {
                add(kTopoSelfIntersection, polys[i].pos, -1, x - e, y - e, x + e, y + e,
                    crossing_detail(fixed_text(x, 3), fixed_text(y, 3)), 127);
            }
        }
    }

    std::vector<std::pair<int32_t, int32_t>> pairs;
    if ((bits & (kTopoOverlap | kTopoGap | kTopoDuplicate)) && np > 0) {
        std::vector<BBox> boxes;
        for (const Poly& p : polys) boxes.push_back(p.box);
        GridWithStarts gs;
        // Growing the boxes by the larger tolerance makes polygons that do not touch, but lie
        // within it, share a cell. Without that the gap check would miss them.
        build_grid(boxes, std::max(P.gap_tolerance, P.tolerance), gs);
        pairs_of(gs, pairs);
    }
    const int npairs = static_cast<int>(std::min<size_t>(pairs.size(), 0x7fffffff));

    if (bits & kTopoOverlap) {
        // Edge indexes of the long rings (a national boundary's mainland
        // meets the boxes of all its islands), made when first needed.
        std::vector<std::unique_ptr<EdgeIndex>> edge_index(polys.size());
        auto edges_of = [&](int i) -> const EdgeIndex& {
            if (!edge_index[i]) edge_index[i] = std::make_unique<EdgeIndex>(polys[i].poly);
            return *edge_index[i];
        };
        auto vertex_count = [&](const Poly& p) {
            size_t n = p.poly.outer.size();
            for (const Ring& h : p.poly.holes) n += h.size();
            return n;
        };
        std::vector<size_t> near;
        for (int k = 0; k < npairs; ++k) {
            // Multiplied in 64 bits, as k * 35 overflows an int beyond some 61 million pairs.
            if (fn && k % 32 == 0) fn(20 + static_cast<int>(static_cast<int64_t>(k) * 35 / (npairs + 1)), user);
            const Poly& a = polys[pairs[k].first];
            const Poly& b = polys[pairs[k].second];
            if (!bbox_overlap(a.box, b.box)) continue;
            const BBox meet{std::max(a.box.min_x, b.box.min_x), std::max(a.box.min_y, b.box.min_y),
                            std::min(a.box.max_x, b.box.max_x), std::min(a.box.max_y, b.box.max_y)};
            // The rings' contact first: boundaries that never meet leave
            // only containment or nothing, and need no boolean.
            const bool a_small = vertex_count(a) <= vertex_count(b);
            const int si = a_small ? pairs[k].first : pairs[k].second, li = a_small ? pairs[k].second : pairs[k].first;
            const EdgeIndex& se = edges_of(si);
            const EdgeIndex& le = edges_of(li);
            bool contact = false;
            for (size_t e = 0; e < se.edges.size() && !contact; ++e) {
                // A contact lies in both polygons' boxes, so edges outside their common part
                // cannot make one.
                if (!bbox_overlap(se.boxes[e], meet)) continue;
                le.index->query(se.boxes[e], near);
                for (size_t j : near)
                    if (segments_meet(se.edges[e].first, se.edges[e].second, le.edges[j].first, le.edges[j].second)) {
                        contact = true;
                        break;
                    }
            }
            const PolygonWithHoles& sp = polys[si].poly;
            const PolygonWithHoles& lp = polys[li].poly;
            double area = 0;
            std::vector<PolygonWithHoles> pieces;
            if (!contact) {
                // Without contact one lies inside the other's area (or in
                // a hole of it), or they are apart. A ring of one inside
                // the other would take a hole out of the common area: the
                // boolean settles that case.
                auto any_vertex_inside = [](const PolygonWithHoles& of, const PolygonWithHoles& in) {
                    if (!of.outer.empty() && polygon_contains_point(of.outer[0].x, of.outer[0].y, in)) return true;
                    for (const Ring& h : of.holes)
                        if (!h.empty() && polygon_contains_point(h[0].x, h[0].y, in)) return true;
                    return false;
                };
                // With no contact between the boundaries, a ring lies wholly inside or wholly
                // outside the other polygon, so one vertex decides for all of it.
                const bool s_in_l = polygon_contains_point(sp.outer[0].x, sp.outer[0].y, lp);
                const bool l_in_s = !s_in_l && polygon_contains_point(lp.outer[0].x, lp.outer[0].y, sp);
                if (!s_in_l && !l_in_s) continue;
                const PolygonWithHoles& inner = s_in_l ? sp : lp;
                const PolygonWithHoles& outer = s_in_l ? lp : sp;
                // Setting contact sends the pair on to the boolean below. Take a 20 m square laid
                // around a 10 m square hole of a larger polygon: the hole's first vertex lies in
                // the inner square, and the common area is 400 - 100 = 300 m2, not the inner
                // polygon's 400.
                if (any_vertex_inside(outer, inner)) contact = true;
                else {
                    area = polygon_area(inner);
                    pieces.push_back(inner);
                }
            }
            if (contact) {
                // The common area lies inside both boxes: the long ring is
                // cut to the pair's box before the boolean.
                BBox cut{meet.min_x - 1, meet.min_y - 1, meet.max_x + 1, meet.max_y + 1};
                std::string msg;
                if (!polygon_boolean({clip_polygon_to_box(a.poly, cut)}, {clip_polygon_to_box(b.poly, cut)},
                                     kBoolIntersection, pieces, msg, 8))
                    continue;
                area = total_polygon_area(pieces);
            }
            // The tolerance, a distance in other checks, serves here as an area in m2: with 0.01,
            // a common area of 0.01 m2 or less is not reported.
            if (area > P.tolerance) {
                BBox box;
                // One box around all pieces, so a pair gives one problem however many places it
                // overlaps in.
                for (const PolygonWithHoles& p : pieces) box.add(p.outer);
                add(kTopoOverlap, a.pos, b.pos, box.min_x, box.min_y, box.max_x, box.max_y,
                    "重叠面积 " + fixed_text(area, 4) + " m2", 127);
            }
        }
    }

    if (bits & kTopoGap) {
        for (const auto& pr : pairs) {
            const BBox& a = polys[pr.first].box;
            const BBox& b = polys[pr.second].box;
            // The distance is taken between the boxes, not the outlines. Where the boxes are apart
            // on an axis, l exceeds h by the gap: x ranges 0 to 10 and 10.03 to 20 give lx =
            // 10.03, hx = 10 and dx = 0.03. Where they overlap, the difference is negative and
            // becomes 0.
            double lx = std::max(a.min_x, b.min_x), hx = std::min(a.max_x, b.max_x);
            double ly = std::max(a.min_y, b.min_y), hy = std::min(a.max_y, b.max_y);
            double dx = std::max(0.0, lx - hx), dy = std::max(0.0, ly - hy);
            double d = std::max(dx, dy);
            // Boxes apart by no more than the spacing of doubles at their
            // coordinates touch: two cells of one grid computed by adding
            // the cell size are a few ulps apart, not a gap.
            double mag = std::max({std::fabs(a.min_x), std::fabs(a.max_x), std::fabs(a.min_y), std::fabs(a.max_y),
                                   std::fabs(b.min_x), std::fabs(b.max_x), std::fabs(b.min_y), std::fabs(b.max_y)});
            // The limit grows with the coordinates: near 4,000,000 it is about 1.4e-8.
            if (d <= 16 * std::numeric_limits<double>::epsilon() * mag) continue;
            if (d > P.gap_tolerance || (dx == 0 && dy == 0)) continue;
            std::string t = "面 #" + std::to_string(polys[pr.first].pos + 1) + " 与 #" +
                            std::to_string(polys[pr.second].pos + 1) + " 间距 " + fixed_text(d, 4) + " m";
            // Either axis may have l above h, so min and max put the corners in order. The box
            // marks the strip between the two polygons: x from 10 to 10.03 in the example above.
            add(kTopoGap, polys[pr.first].pos, polys[pr.second].pos, std::min(lx, hx),
                std::min(ly, hy), std::max(lx, hx), std::max(ly, hy), t, 159);
        }
    }

    if (bits & (kTopoMicro | kTopoSliver)) {
        for (int i = 0; i < np; ++i) {
            if (fn && i % 64 == 0) fn(55 + i * 15 / (np + 1), user);
            const Poly& p = polys[i];
            double area = polygon_area(p.poly);
            // An area below the micro limit is never tested as a sliver, even when the micro check
            // is switched off.
            if (area < P.micro_area) {
                if (bits & kTopoMicro) {
                    std::string t = "面积 " + fixed_text(area, 6) + " m2 < 微面阈值 " + fixed_text(P.micro_area, 4);
                    add(kTopoMicro, p.pos, -1, p.box.min_x, p.box.min_y, p.box.max_x, p.box.max_y, t, 127);
                }
            } else if ((bits & kTopoSliver) && area < P.sliver_max_area) {
                double per = ring_perimeter(p.poly.outer);
                double ratio = area > tol::kSliverArea ? per * per / area : 1e300;
                if (area <= tol::kSliverArea || ratio > 1000) {
                    std::string t = "面积 " + fixed_text(area, 4) + " m2，周长²/面积 " + fixed_text(ratio, 0) + "（细长碎片）";
                    add(kTopoSliver, p.pos, -1, p.box.min_x, p.box.min_y, p.box.max_x, p.box.max_y, t, 159);
                }
            }
        }
    }

    if (bits & kTopoDuplicate) {
        double tol2 = P.tolerance * P.tolerance;
        for (const auto& pr : pairs) {
            // Without the closing points, a ring that repeats its first vertex compares equal to
            // one that does not. Vertices are then matched index by index, so two outer rings
            // agree only if they start at the same corner and run the same way.
            Ring a = strip_closing_points(polys[pr.first].poly.outer);
            Ring b = strip_closing_points(polys[pr.second].poly.outer);
            if (a.size() != b.size()) continue;
            bool same = true;
            for (size_t i = 0; i < a.size() && same; ++i) {
                double dx = a[i].x - b[i].x, dy = a[i].y - b[i].y;
                // Compares squared distances, which saves a square root per vertex.
                same = dx * dx + dy * dy <= tol2;
            }
            if (!same) continue;
            const BBox& box = polys[pr.first].box;
            char t[160];
            std::snprintf(t, sizeof t, "与面 #%d 几何全等（%zu 顶点）", polys[pr.second].pos + 1, a.size());
            add(kTopoDuplicate, polys[pr.first].pos, polys[pr.second].pos, box.min_x, box.min_y,
                box.max_x, box.max_y, t, 127);
        }
        if (fn) fn(72, user);
    }

    if (bits & kTopoDangle) {
        const int nl = static_cast<int>(lines.size());
        // Segment boxes of every line, so an end is measured only against
        // lines whose box lies within the tolerance of it.
        std::vector<BBox> lboxes;
        // In the order of lines, so an index hit j serves for both lboxes and lines.
        for (int32_t li : lines) lboxes.push_back(feature_bbox(features[li]));
        double t = P.tolerance;
        BoxIndex lindex(lboxes);
        std::vector<size_t> near;
        for (int i = 0; i < nl; ++i) {
            if (fn && i % 64 == 0) fn(75 + i * 25 / (nl + 1), user);
            const Ring& pts = features[lines[i]].points;
            for (int end = 0; end < 2; ++end) {
                // Both ends are tested separately, so a line that stands alone gives two problems.
                const Point2d& e = end == 0 ? pts.front() : pts.back();
                bool touched = false;
                lindex.query(BBox{e.x - t, e.y - t, e.x + t, e.y + t}, near);
                for (size_t jj = 0; jj < near.size() && !touched; ++jj) {
                    int j = static_cast<int>(near[jj]);
                    // A line's contact with itself does not count.
                    if (j == i) continue;
                    const BBox& b = lboxes[j];
                    if (e.x < b.min_x - t || e.x > b.max_x + t || e.y < b.min_y - t || e.y > b.max_y + t)
                        continue;
                    const Ring& o = features[lines[j]].points;
                    for (size_t s = 1; s < o.size() && !touched; ++s)
                        touched = point_segment_distance(e, o[s - 1], o[s]) <= t;
                }
                if (touched) continue;
                // As with crossings, the box is centred on the end point, and check_in_metres
                // relies on this to tell which end is meant.
                double h = 2 * t;
                if (!(h > 0)) h = 0.1;
                const std::string d = dangle_detail(fixed_text(e.x, 3), fixed_text(e.y, 3), t);
                add(kTopoDangle, lines[i], -1, e.x - h, e.y - h, e.x + h, e.y + h, d, 127);
            }
        }
    }
    if (fn) fn(100, user);
}

namespace {

// Every vertex of the features, in order, and their return from a list.
std::vector<Point2d> all_vertices(const std::vector<VectorFeature>& fs) {
    std::vector<Point2d> v;
    for (const VectorFeature& f : fs) {
        v.insert(v.end(), f.points.begin(), f.points.end());
        for (const Ring& r : f.parts) v.insert(v.end(), r.begin(), r.end());
    }
    return v;
}
// Expects features with the same vertex counts the list was taken from; it reads v by position
// without checking its length.
void put_vertices(std::vector<VectorFeature>& fs, const std::vector<Point2d>& v) {
    size_t k = 0;
    for (VectorFeature& f : fs) {
        for (Point2d& p : f.points) p = v[k++];
        for (Ring& r : f.parts)
            for (Point2d& p : r) p = v[k++];
    }
}

// One unit in the seventh decimal is about 1 cm on the ground at the equator.
std::string degrees(double v) { return fixed_text(v, 7); }

// A layer in longitude and latitude is checked in metres: its vertices go
// into an equal-area azimuthal projection centred on the layer, where the
// tolerances, areas and distances of the check mean what they say (the
// scale stays within a few thousandths over a country). The problems come
// back to the layer's own coordinates.
bool check_in_metres(const VectorLayer& layer, int bits, const TopologyParams& params,
                     std::vector<TopologyProblem>& problems, std::string& message, ProgressFn fn, void* user) {
    const std::string src = wkt_from_file_text(layer.prj);
    std::vector<Point2d> v = all_vertices(layer.features);
    const BBox e = ring_bbox(v);
    const double x0 = e.min_x, y0 = e.min_y, x1 = e.max_x, y1 = e.max_y;
    const char* refuse = "拓扑检查的容差以米为单位，但图层为经纬度坐标（度），且无法换算到米：";
    // The spans are tested with a negated <= so that NaN is refused as well. A layer without
    // vertices is refused here too, as it has no centre to project around.
    if (v.empty() || !(x1 - x0 <= 360) || !(y1 - y0 <= 180)) {
        message = std::string(refuse) + "坐标超出经纬度范围";
        return false;
    }
    // A layer from 73 to 135 east and 18 to 54 north is centred on latitude 36 and longitude 104.
    const std::string local = definition_wkt_or_empty("+proj=laea +lat_0=" + fixed_text((y0 + y1) / 2, 9) + " +lon_0=" +
                                                      fixed_text((x0 + x1) / 2, 9) +
                                                      " +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs");
    std::string why;
    if (local.empty() || !transform_points_ogr(src, local, v, why)) {
        message = refuse + (local.empty() ? std::string("GDAL 不可用") : why);
        return false;
    }
    // The check runs on a copy, because the layer's own coordinates in degrees are needed again
    // for the dangle texts.
    std::vector<VectorFeature> metres = layer.features;
    put_vertices(metres, v);
    topology_check_features(metres, bits, params, problems, fn, user);
    // The boxes (and the points of the texts that name one) in degrees.
    std::vector<Point2d> back;
    // Five points for each problem, four corners and the middle, so problem i starts at back[5 *
    // i]. A box turns and bends on its way back to degrees; two opposite corners would not bound
    // it, and its middle is not the middle of the new box.
    for (const TopologyProblem& p : problems) {
        back.push_back({p.min_x, p.min_y});
        back.push_back({p.max_x, p.min_y});
        back.push_back({p.min_x, p.max_y});
        back.push_back({p.max_x, p.max_y});
        back.push_back({(p.min_x + p.max_x) / 2, (p.min_y + p.max_y) / 2});
    }
    if (!transform_points_ogr(local, src, back, why)) {
        problems.clear();
        message = refuse + why;
        return false;
    }
    // The value the check really used, so the text does not show 0 when the default was applied.
    const double tol = effective_params(params).tolerance;
    for (size_t i = 0; i < problems.size(); ++i) {
        TopologyProblem& p = problems[i];
        const Point2d* c = &back[5 * i];
        p.min_x = std::min({c[0].x, c[1].x, c[2].x, c[3].x});
        p.max_x = std::max({c[0].x, c[1].x, c[2].x, c[3].x});
        p.min_y = std::min({c[0].y, c[1].y, c[2].y, c[3].y});
        p.max_y = std::max({c[0].y, c[1].y, c[2].y, c[3].y});
        // Only texts that name a point are rewritten; areas and distances stay in metres.
        if (p.kind == kTopoSelfIntersection) p.detail = crossing_detail(degrees(c[4].x), degrees(c[4].y));
        if (p.kind == kTopoDangle) {
            // The line's own end, as the layer holds it.
            const Ring& pts = layer.features[static_cast<size_t>(p.feature_a)].points;
            // The way there and back leaves tiny differences, so the middle only serves to choose
            // the nearer end, whose stored coordinates are then printed. feature_a fits this layer
            // because the copy kept the order of the features.
            const Point2d& e =
                std::hypot(c[4].x - pts.front().x, c[4].y - pts.front().y) <= std::hypot(c[4].x - pts.back().x, c[4].y - pts.back().y)
                    ? pts.front()
                    : pts.back();
            p.detail = dangle_detail(degrees(e.x), degrees(e.y), tol);
        }
    }
    return true;
}

}  // namespace

// True means the check ran, whether or not it found problems; false means the input could not be
// read or converted.
bool topology_check_engine(const std::string& input, int bits, const TopologyParams& params,
                           std::vector<TopologyProblem>& problems, std::string& message,
                           ProgressFn fn, void* user) {
    problems.clear();
    if (input.empty()) {
        message = "未指定输入 SHP";
        return false;
    }
    VectorLayer layer;
    if (!read_layer(input, layer, message)) return false;
    if (is_geographic_prj(layer.prj)) return check_in_metres(layer, bits, params, problems, message, fn, user);
    topology_check_features(layer.features, bits, params, problems, fn, user);
    return true;
}

// Text without a comma, quote or line break passes unchanged. Otherwise it is wrapped in quotes
// and inner quotes are doubled: a"b becomes "a""b". The crossing and dangle texts need this for
// the comma between their coordinates.
std::string csv_field(const std::string& t) {
    if (t.find_first_of(",\"\r\n") == std::string::npos) return t;
    std::string q = "\"";
    for (char c : t) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + "\"";
}

bool tool_topology_check(const std::string& input, const std::string& csv, double tolerance,
                         std::string& message, ProgressFn fn, void* user) {
    std::vector<TopologyProblem> problems;
    // A tolerance not above 0 is replaced by the default inside the check.
    TopologyParams p{tolerance, 0.05, 1.0, 0.01};
    if (!topology_check_engine(input, 127, p, problems, message, fn, user)) return false;
    if (csv.empty()) {
        message = "未指定输出 CSV 路径";
        return false;
    }
    if (same_file(csv, input)) {
        message = "输出路径与输入相同，请另选输出位置";
        return false;
    }
    // The first three bytes are the UTF-8 byte order mark, by which spreadsheet programs recognise
    // the encoding.
    std::string out = "\xEF\xBB\xBF问题类型,要素A,要素B,详情,minX,minY,maxX,maxY\n";
    int counts[7] = {0};
    for (const TopologyProblem& pr : problems) {
        std::string box = fixed_text(pr.min_x, 6) + "," + fixed_text(pr.min_y, 6) + "," + fixed_text(pr.max_x, 6) +
                          "," + fixed_text(pr.max_y, 6);
        out += topology_kind_name(pr.kind);
        out += ',';
        // Features are numbered from 1 in the file, and -1, used where only one feature is
        // concerned, becomes a dash.
        out += pr.feature_a >= 0 ? std::to_string(pr.feature_a + 1) : "-";
        out += ',';
        out += pr.feature_b >= 0 ? std::to_string(pr.feature_b + 1) : "-";
        out += ',';
        // Details with a comma are quoted so the box columns never shift.
        out += csv_field(pr.detail);
        out += ',';
        out += box;
        out += '\n';
        // Turns the kind's bit into its position, so counts follow the bit order. The summary
        // below reads them by that order, and a new kind would need a place in both.
        for (int b = 0; b < 7; ++b)
            if (pr.kind == (1 << b)) ++counts[b];
    }
    if (!write_file_committed(csv, out, "无法创建 CSV: " + csv, message)) return false;
    message = "拓扑检查完成: 自相交 " + std::to_string(counts[0]) + " / 重叠 " +
              std::to_string(counts[1]) + " / 缝隙 " + std::to_string(counts[2]) + " / 细缝 " +
              std::to_string(counts[3]) + " / 重复 " + std::to_string(counts[4]) + " / 微面 " +
              std::to_string(counts[5]) + " / 悬挂 " + std::to_string(counts[6]) + "（明细见 CSV）";
    return true;
}

}  // namespace lq
