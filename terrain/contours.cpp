// Contours from a DEM: marching squares with a saddle rule, stitched by end
// keys, with a tiny-loop filter, Douglas-Peucker thinning and Catmull-Rom
// smoothing.
#include "terrain/contours.h"

#include "core/geom/planar.h"
#include "pointcloud/pc_classes.h"
#include "terrain/cloud_frame.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace lq {

namespace {

// Clamps before llround, whose result is unspecified for a value outside the int64 range. The
// negated test also sends NaN to INT64_MIN, because every comparison with NaN is false.
inline int64_t round_key(double v) {
    if (!(v > -9.0e18)) return INT64_MIN;
    if (v > 9.0e18) return INT64_MAX;
    return static_cast<int64_t>(std::llround(v));
}

using Key = std::pair<int64_t, int64_t>;

// Parallel arrays: index s in each of the five describes the same segment, so any reordering must
// move all of them together.
struct Segments {
    std::vector<double> x1, y1, x2, y2;
    std::vector<int32_t> level;  // index into the level list
};

}  // namespace

// With the factor 10000, x = 1.00004 and x = 0.99996 both give 10000 and join, while 1.00006 gives
// 10001 and stays apart.
std::pair<int64_t, int64_t> contour_end_key(double x, double y) {
    return {round_key(x * 10000.0), round_key(y * 10000.0)};
}

// Douglas-Peucker without recursion. keep gets one flag per point, 1 to keep and 0 to drop, and
// the coordinates are left alone, so the caller does the compaction. The first and last points
// stay, and fewer than three points are all kept.
void simplify_polyline(const std::vector<double>& xs, const std::vector<double>& ys, double tolerance,
                       std::vector<int32_t>& keep) {
    const size_t n = std::min(xs.size(), ys.size());
    keep.assign(n, 0);
    if (n < 3) {
        std::fill(keep.begin(), keep.end(), 1);
        return;
    }
    keep[0] = keep[n - 1] = 1;
    // Spans still to be examined, as index pairs. An explicit stack stops a long line from using
    // up the call stack, and the order of work does not matter because each span depends only on
    // its own points.
    std::vector<std::pair<size_t, size_t>> stack{{0, n - 1}};
    while (!stack.empty()) {
        auto [a, b] = stack.back();
        stack.pop_back();
        if (b - a < 2) continue;
        const double dxab = xs[b] - xs[a], dyab = ys[b] - ys[a];
        const double d = std::hypot(dxab, dyab);
        double m = -1;
        size_t k = a;
        for (size_t i = a + 1; i < b; ++i) {
            // The distance to the chord is the cross product over the chord length: for a chord
            // from (0,0) to (10,0), the point (4,3) gives |4*0 - 3*10| / 10 = 3. When both ends
            // coincide, as they can on a closed loop, there is no chord direction, so the distance
            // to the first end is used and the farthest point splits the loop.
            double di = d < 1e-12 ? std::hypot(xs[i] - xs[a], ys[i] - ys[a])
                                  : std::fabs((xs[i] - xs[a]) * dyab - (ys[i] - ys[a]) * dxab) / d;
            if (di > m) {
                m = di;
                k = i;
            }
        }
        // The test is strict, so a point exactly at the tolerance is dropped. Otherwise the
        // farthest point is kept and becomes the shared end of two smaller spans.
        if (tolerance < m) {
            keep[k] = 1;
            stack.push_back({a, k});
            stack.push_back({k, b});
        }
    }
}

// Runs in stages: choose the levels, collect segments cell by cell, group them by level, index
// their ends, then grow each polyline from an unused segment and filter, thin and smooth it.
// Lengths and heights are in the grid's own units. On false, out is empty and message gives the
// reason; on success message holds the summary.
bool contours_from_dem(const DemGrid& dem, double interval, double z_min, double z_max, double simplify_tolerance,
                       uint32_t smooth_subdivisions, double min_loop_length, std::vector<TerrainPolyline>& out,
                       std::string& message, ProgressFn cb, void* user) {
    out.clear();
    if (dem.z.empty() || dem.nx < 2 || dem.ny < 2 || !(dem.cell > 0) || !dem_grid_complete(dem)) {
        message = "DEM 格网为空";
        return false;
    }
    if (!(interval > 0)) {
        message = "等高距必须大于 0";
        return false;
    }
    // A count above 32 turns smoothing off; it is not cut down to 32.
    if (smooth_subdivisions > 32) smooth_subdivisions = 0;
    const int64_t nx = dem.nx, ny = dem.ny;
    const size_t cells = static_cast<size_t>(nx * ny);
    double zmin = 1e300, zmax = -1e300;
    for (size_t k = 0; k < cells; ++k) {
        float v = dem.z[k];
        if (dem_value_missing(v)) continue;
        zmin = std::min(zmin, static_cast<double>(v));
        zmax = std::max(zmax, static_cast<double>(v));
    }
    // Catches a flat grid and also one with no valid value, where zmin is still 1e300 and zmax
    // -1e300.
    if (!(zmax > zmin)) {
        message = "DEM 高程无有效起伏（外洞占满？）";
        return false;
    }
    // The limits apply only when z_min is above zero and z_max above z_min, so the default zeros
    // leave the full height range of the DEM. They can only narrow that range, and two ranges that
    // do not meet leave zmin above zmax.
    if (z_min > 0 && z_max > z_min) {
        zmin = std::max(zmin, z_min);
        zmax = std::min(zmax, z_max);
        if (zmin > zmax) {
            message = "指定高程范围内无地面点";
            return false;
        }
    }
    // Counted before any level is stored, so a tiny interval cannot fill memory. Heights from 0 to
    // 100 at interval 0.01 would need 10001 levels and are refused. Written as a negated <= so
    // that a NaN count fails too.
    if (!(std::floor((zmax - zmin) / interval) + 1 <= 5000)) {
        message = "等高距过小，等高线层数超限（>5000）";
        return false;
    }
    // Levels are whole multiples of the interval, not offsets from the lowest height: zmin 12.3
    // with interval 5 gives ceil(2.46) * 5 = 15.
    const double first = std::ceil(zmin / interval) * interval;
    if (zmax < first) {
        message = "无等高线（DEM 高程起伏小于等高距）";
        return false;
    }
    std::vector<double> levels;
    // The size cap also ends the loop when the interval is too small beside l for the addition to
    // change it.
    for (double l = first; zmax >= l && levels.size() < 6000; l += interval) levels.push_back(l);
    // The small term keeps the progress division below from dividing by zero when the height
    // limits leave zmin equal to zmax.
    const double range = zmax - zmin + 1e-9;
    const double cell = dem.cell;

    try {
        // Cells are visited once; each emits only the levels its corners span.
        // A stable sort by level afterwards restores the level-by-level order.
        Segments seg;
        auto add = [&](double ax, double ay, double bx, double by, int32_t li) {
            // Drops segments whose ends share a key. When BL equals the level and the other
            // corners are above it, left and bottom both land on the BL corner. Such a segment
            // would look closed from the start, as its head and tail would already match.
            if (contour_end_key(ax, ay) == contour_end_key(bx, by)) return;
            seg.x1.push_back(ax);
            seg.y1.push_back(ay);
            seg.x2.push_back(bx);
            seg.y2.push_back(by);
            seg.level.push_back(li);
        };
        for (int64_t r = 0; r + 1 < ny; ++r)
            for (int64_t c = 0; c + 1 < nx; ++c) {
                const double BL = dem.z[r * nx + c], BR = dem.z[r * nx + c + 1];
                const double TR = dem.z[(r + 1) * nx + c + 1], TL = dem.z[(r + 1) * nx + c];
                // The doubles came from float values, so casting back is exact and a missing
                // marker is still recognised. One missing corner drops the whole cell, so lines
                // end at the border of a hole.
                if (dem_value_missing(static_cast<float>(BL)) || dem_value_missing(static_cast<float>(BR)) ||
                    dem_value_missing(static_cast<float>(TR)) || dem_value_missing(static_cast<float>(TL)))
                    continue;
                const double lo = std::min({BL, BR, TR, TL}), hi = std::max({BL, BR, TR, TL});
                // A level gives segments when some corner is above it and some is not.
                size_t li = static_cast<size_t>(std::lower_bound(levels.begin(), levels.end(), lo) - levels.begin());
                // Grid values sit at cell centres, as everywhere in the toolkit.
                const double x0 = (static_cast<double>(c) + 0.5) * cell + dem.origin_x;
                const double y0 = (static_cast<double>(r) + 0.5) * cell + dem.origin_y;
                const double avg = (BL + BR + TR + TL) / 4;
                // Takes levels from lo up to but not including hi. A level equal to hi has no
                // corner above it, while a level equal to lo still has one as long as the cell is
                // not flat.
                for (; li < levels.size() && levels[li] < hi; ++li) {
                    const double L = levels[li];
                    // One bit per corner, counter-clockwise from bottom left, set when the corner
                    // is strictly above the level. A corner exactly on the level counts as below,
                    // so both cells at a shared edge classify it alike.
                    const int cs = (BL > L) + 2 * (BR > L) + 4 * (TR > L) + 8 * (TL > L);
                    if (cs == 0 || cs == 15) continue;
                    const int32_t id = static_cast<int32_t>(li);
                    // These four lambdas interpolate the crossing on one cell side. Each is used
                    // only in cases where the two corners of that side differ in their bit, so the
                    // heights differ and the divisor is not zero.
                    auto bottom = [&](double& x, double& y) { x = x0 + (L - BL) / (BR - BL) * cell; y = y0; };
                    auto right = [&](double& x, double& y) { x = x0 + cell; y = y0 + (L - BR) / (TR - BR) * cell; };
                    auto top = [&](double& x, double& y) { x = x0 + (L - TL) / (TR - TL) * cell; y = y0 + cell; };
                    auto left = [&](double& x, double& y) { x = x0; y = y0 + (L - BL) / (TL - BL) * cell; };
                    double ax, ay, bx, by;
                    auto emit = [&](auto&& f, auto&& g) {
                        f(ax, ay);
                        g(bx, by);
                        add(ax, ay, bx, by, id);
                    };
                    switch (cs) {
                        // A pattern and its complement, such as 1 and 14, cross the same two sides
                        // and give the same segment. Segments therefore carry no uphill direction,
                        // and stitching must accept either end.
                        case 1: case 14: emit(left, bottom); break;
                        case 2: case 13: emit(bottom, right); break;
                        case 3: case 12: emit(left, right); break;
                        case 4: case 11: emit(right, top); break;
                        case 6: case 9: emit(bottom, top); break;
                        case 7: case 8: emit(left, top); break;
                        case 5:
                            // Saddle: BL and TR are above, BR and TL are not, and the mean of the
                            // corners stands for the centre. With BL = TR = 10 and BR = TL = 4 the
                            // mean is 7: level 6 cuts off the two low corners and joins the high
                            // ones, while level 8 cuts off the high corners.
                            if (L < avg) { emit(bottom, right); emit(left, top); }
                            else { emit(left, bottom); emit(right, top); }
                            break;
                        case 10:
                            // The mirrored saddle, with BR and TL above. A mean above the level
                            // now cuts off BL and TR, the low corners here.
                            if (L < avg) { emit(left, bottom); emit(right, top); }
                            else { emit(bottom, right); emit(left, top); }
                            break;
                        default: break;
                    }
                }
            }
        // The truncated product is zero or negative, so subtracting it moves the progress up from
        // 30 towards 85.
        for (double L : levels) report_progress(cb, user, 30 - static_cast<int>((L - zmin) * (-55) / range));
        const size_t ns = seg.level.size();
        if (ns == 0) {
            message = "无等高线（DEM 高程起伏小于等高距）";
            return false;
        }
        // Segment numbers are held as uint32_t in order and ends, so the count must fit.
        if (ns >= 0xffffffffull) {
            message = "DEM 格网过大，请先抽稀";
            return false;
        }
        {
            std::vector<uint32_t> order(ns);
            // Counting sort by level. Counts go one slot up, so after the running sum start[l] is
            // the first place for level l: counts of 2 and 3 give 0, 2, 5. Each placement advances
            // its slot, and taking the segments in order keeps the sort stable.
            std::vector<size_t> start(levels.size() + 1, 0);
            for (size_t s = 0; s < ns; ++s) ++start[static_cast<size_t>(seg.level[s]) + 1];
            for (size_t l = 0; l < levels.size(); ++l) start[l + 1] += start[l];
            for (size_t s = 0; s < ns; ++s) order[start[static_cast<size_t>(seg.level[s])]++] = static_cast<uint32_t>(s);
            Segments sorted;
            sorted.x1.resize(ns);
            sorted.y1.resize(ns);
            sorted.x2.resize(ns);
            sorted.y2.resize(ns);
            sorted.level.resize(ns);
            for (size_t k = 0; k < ns; ++k) {
                uint32_t s = order[k];
                sorted.x1[k] = seg.x1[s];
                sorted.y1[k] = seg.y1[s];
                sorted.x2[k] = seg.x2[s];
                sorted.y2[k] = seg.y2[s];
                sorted.level[k] = seg.level[s];
            }
            seg = std::move(sorted);
        }
        std::vector<Key> k1(ns), k2(ns);
        // Ends sorted by key, segment order kept within a key: the listed
        // order of the stitching rule at a fraction of a hash map's memory.
        struct End {
            Key key;
            uint32_t seg;
        };
        std::vector<End> ends(2 * ns);
        for (size_t s = 0; s < ns; ++s) {
            k1[s] = contour_end_key(seg.x1[s], seg.y1[s]);
            k2[s] = contour_end_key(seg.x2[s], seg.y2[s]);
            ends[2 * s] = {k1[s], static_cast<uint32_t>(s)};
            ends[2 * s + 1] = {k2[s], static_cast<uint32_t>(s)};
        }
        std::sort(ends.begin(), ends.end(), [](const End& a, const End& b) {
            return a.key < b.key || (a.key == b.key && a.seg < b.seg);
        });
        std::vector<uint8_t> used(ns, 0);
        // Returns the lowest-numbered unused segment of this level with an end at key, or -1. The
        // level must be checked because keys hold only x and y, and ends of all levels share one
        // list.
        auto find_open = [&](const Key& key, int32_t level) -> int64_t {
            auto it = std::lower_bound(ends.begin(), ends.end(), key,
                                       [](const End& e, const Key& k) { return e.key < k; });
            for (; it != ends.end() && it->key == key; ++it)
                if (!used[it->seg] && seg.level[it->seg] == level) return it->seg;
            return -1;
        };
        // Zero asks for half a cell, a negative tolerance turns thinning off. The loop limit below
        // works the other way round: negative asks for six cells and zero turns the filter off.
        const double tol = simplify_tolerance == 0 ? 0.5 * cell : simplify_tolerance;
        const double min_loop = min_loop_length < 0 ? 6 * cell : min_loop_length;
        long long nodes_before = 0, nodes_after = 0, closed_loops = 0, filtered = 0;
        std::vector<double> cx, cy, hx, hy;
        std::vector<int32_t> keep;
        for (size_t s = 0; s < ns; ++s) {
            if (used[s]) continue;
            used[s] = 1;
            const int32_t L = seg.level[s];
            cx.assign({seg.x1[s], seg.x2[s]});
            cy.assign({seg.y1[s], seg.y2[s]});
            hx.clear();
            hy.clear();
            Key head = k1[s], tail = k2[s];
            bool closed = false;
            for (;;) {
                // Grows from the tail first. Whichever end of the found segment matches, its other
                // end is appended and becomes the new tail. On a closed loop the last point
                // therefore repeats the first, to within the key's rounding.
                int64_t t = find_open(tail, L);
                if (t < 0) break;
                used[t] = 1;
                if (k1[t] == tail) {
                    cx.push_back(seg.x2[t]);
                    cy.push_back(seg.y2[t]);
                    tail = k2[t];
                } else {
                    cx.push_back(seg.x1[t]);
                    cy.push_back(seg.y1[t]);
                    tail = k1[t];
                }
                if (tail == head) {
                    closed = true;
                    break;
                }
            }
            if (!closed) {
                // The starting segment may lie in the middle of an open line, so the part before
                // it is collected from the head, with the same matching of either end.
                for (;;) {
                    int64_t t = find_open(head, L);
                    if (t < 0) break;
                    used[t] = 1;
                    if (k1[t] == head) {
                        hx.push_back(seg.x2[t]);
                        hy.push_back(seg.y2[t]);
                        head = k2[t];
                    } else {
                        hx.push_back(seg.x1[t]);
                        hy.push_back(seg.y1[t]);
                        head = k1[t];
                    }
                    if (head == tail) break;
                }
                if (!hx.empty()) {
                    // Points before the head were gathered walking away from it, so they are
                    // reversed before the forward part is appended: h1, h2 becomes h2, h1, then
                    // cx.
                    std::reverse(hx.begin(), hx.end());
                    std::reverse(hy.begin(), hy.end());
                    hx.insert(hx.end(), cx.begin(), cx.end());
                    hy.insert(hy.end(), cy.begin(), cy.end());
                    cx.swap(hx);
                    cy.swap(hy);
                }
            }
            size_t n = cx.size();
            if (n < 2) continue;
            const bool is_closed = n >= 3 && head == tail;
            // Counted before the filter, so the closed-loop total in the message includes the
            // loops filtered out below.
            if (is_closed) ++closed_loops;
            if (min_loop > 0 && is_closed) {
                double per = 0;
                for (size_t i = 0; i + 1 < n; ++i) per += std::hypot(cx[i + 1] - cx[i], cy[i + 1] - cy[i]);
                const double area = std::fabs(signed_area_of(n, [&](size_t i) { return Point2d{cx[i], cy[i]}; }));
                // A loop is dropped only if it is both short and small in area, and open lines are
                // never dropped. With cell 1 and the limit 6, a 1 by 1 square (length 4, area 1)
                // goes, while a 2 by 2 square (length 8) stays.
                if (per < min_loop && 2 * cell * cell > area) {
                    ++filtered;
                    continue;
                }
            }
            const size_t before = n;
            if (tol > 0 && n >= 3) {
                simplify_polyline(cx, cy, tol, keep);
                size_t m = 0;
                // Compacts in place; m never passes i, so no point is overwritten before it is
                // read.
                for (size_t i = 0; i < n; ++i)
                    if (keep[i]) {
                        cx[m] = cx[i];
                        cy[m] = cy[i];
                        ++m;
                    }
                cx.resize(m);
                cy.resize(m);
                n = m;
            }
            if (smooth_subdivisions > 0 && n >= 3) {
                const uint32_t k = smooth_subdivisions;
                std::vector<double> sx, sy;
                // Each of the n - 1 spans gives k points and the last vertex is added once: 3
                // vertices with k = 4 give 9 points.
                sx.reserve(k * (n - 1) + 1);
                sy.reserve(k * (n - 1) + 1);
                for (size_t j = 0; j + 1 < n; ++j) {
                    // The first and last spans lack an outer neighbour and use their own end point
                    // in its place.
                    const size_t i0 = j == 0 ? 0 : j - 1, i3 = j + 2 > n - 1 ? n - 1 : j + 2;
                    for (uint32_t i = 0; i < k; ++i) {
                        const double t = static_cast<double>(i) / k, t2 = t * t, t3 = t2 * t;
                        auto cr = [&](const std::vector<double>& v) {
                            const double p0 = v[i0], p1 = v[j], p2 = v[j + 1], p3 = v[i3];
                            // At t = 0 this reduces to p1, so the curve passes through every
                            // vertex left by the thinning. Here t stops short of 1, since the next
                            // span starts with that vertex.
                            return 0.5 * (2 * p1 + (p2 - p0) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t2 +
                                          (-p0 + 3 * p1 - 3 * p2 + p3) * t3);
                        };
                        sx.push_back(cr(cx));
                        sy.push_back(cr(cy));
                    }
                }
                sx.push_back(cx[n - 1]);
                sy.push_back(cy[n - 1]);
                cx.swap(sx);
                cy.swap(sy);
                n = cx.size();
            }
            TerrainPolyline pl;
            pl.elevation = levels[static_cast<size_t>(L)];
            pl.points.reserve(3 * n);
            for (size_t i = 0; i < n; ++i) pl.points.insert(pl.points.end(), {cx[i], cy[i], pl.elevation});
            out.push_back(std::move(pl));
            nodes_before += static_cast<long long>(before);
            nodes_after += static_cast<long long>(n);
        }
        report_progress(cb, user, 100);
        // in the grid's own units, named as the cloud it came from names them
        message = pc_format("等高线生成完成：%d 条折线（等高距 %.2f %s，DEM 格距 %.2f %s；节点 %lld→%lld，闭合环 %lld，滤微小闭环 %lld%s）",
                            static_cast<int>(out.size()), interval, length_unit_name(dem.unit_up).c_str(), cell,
                            length_unit_name(dem.unit_across).c_str(), nodes_before, nodes_after, closed_loops,
                            filtered, smooth_subdivisions > 0 ? "，已平滑" : "");
        return true;
    } catch (const std::bad_alloc&) {
        // Polylines finished before memory ran out are discarded, so a failure never leaves a
        // partial result.
        out.clear();
        message = "内存不足，请加大等高距或格距";
        return false;
    }
}

// Builds a DEM from the chosen classes of the cloud, then hands it to contours_from_dem. A cloud
// without classification is refused before any grid work. When dem_out is given, the grid is built
// there and stays with the caller even if tracing then fails.
bool contours_from_point_cloud(const PointCloud& pc, const ContourParams& params, std::vector<TerrainPolyline>& out,
                               std::string& message, ProgressFn cb, void* user, DemGrid* dem_out,
                               const ConstraintRaster* constraint, DemBuildStats* stats) {
    out.clear();
    if (pc.size() == 0) {
        message = "点云为空";
        return false;
    }
    if (pc.classification.empty()) {
        message = class_shortage_message(params.class_mask, 0, 100, false, false);
        return false;
    }
    if (!(params.interval > 0)) {
        message = "等高距必须大于 0";
        return false;
    }
    int32_t sub = params.smooth_subdivisions;
    // Checked while still signed: a negative count cast to uint32_t would become a huge one.
    if (sub < 0 || sub > 32) sub = 0;
    double cell = 0;
    int64_t nx = 0, ny = 0;
    // The builder places the grid (over the dense part of the cloud) and
    // fills it; the local grid takes what it built when the caller wants none.
    DemGrid local;
    DemGrid* grid = dem_out ? dem_out : &local;
    std::vector<float> z;
    if (!dem_from_points(pc, cell, nx, ny, z, message, cb, user, params.cell_size, params.class_mask,
                         params.interval, grid, params.smooth_level, constraint, stats, false))
        return false;
    // Intervals and lengths are metres; levels and coordinates are traced in
    // the cloud's own units.
    const TerrainUnits u = terrain_units(pc);
    // Only positive values are converted. Zero and negative ones pass unchanged because
    // contours_from_dem reads them as switches. With u.vertical at 0.3048, an interval of 1
    // becomes about 3.28.
    auto across = [&](double v) { return v > 0 ? v / u.horizontal : v; };
    auto up = [&](double v) { return v > 0 ? v / u.vertical : v; };
    return contours_from_dem(*grid, up(params.interval), up(params.z_min), up(params.z_max),
                             across(params.simplify_tolerance), static_cast<uint32_t>(sub),
                             across(params.min_loop_length), out, message, cb, user);
}

bool contours_from_points_ex(const PointCloud& pc, const ContourParams& params, std::vector<TerrainPolyline>& out,
                             std::string& message, ProgressFn cb, void* user, DemGrid* dem_out) {
    return contours_from_point_cloud(pc, params, out, message, cb, user, dem_out, nullptr, nullptr);
}

bool contours_from_points(const PointCloud& pc, double interval, std::vector<TerrainPolyline>& out,
                          std::string& message, ProgressFn cb, void* user) {
    ContourParams p;
    p.interval = interval;
    p.cell_size = 0;
    // Negative turns thinning off; zero would ask for half a cell.
    p.simplify_tolerance = -1.0;
    p.smooth_subdivisions = 0;
    p.z_min = 0;
    p.z_max = 0;
    p.class_mask = 4;
    p.smooth_level = 2;
    p.min_loop_length = 0;
    return contours_from_point_cloud(pc, p, out, message, cb, user, nullptr, nullptr, nullptr);
}

}  // namespace lq
