// Outlines of flat ground and of buildings as simple closed polygons, and
// two small table helpers of the toolkit.
#include "terrain/analysis.h"
#include "terrain/cloud_frame.h"

#include "core/geom/planar.h"
#include "pointcloud/pc_classes.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numeric>

namespace lq {

namespace {

// Twice the signed area of the triangle p, q, r: positive for a left turn, 0 when the three are in
// line. For (0,0), (1,0), (0,1) it is 1.
inline double cross3(const std::vector<double>& xs, const std::vector<double>& ys, int32_t p, int32_t q, int32_t r) {
    return (xs[q] - xs[p]) * (ys[r] - ys[p]) - (xs[r] - xs[p]) * (ys[q] - ys[p]);
}

// Hull, then Douglas-Peucker over the hull as an open polyline, then the
// area test. True when a polygon was appended.
bool outline_region(const std::vector<double>& xs, const std::vector<double>& ys, double tolerance, double min_area,
                    double height, std::vector<TerrainPolyline>& out) {
    std::vector<int32_t> hull;
    convex_hull_indices(xs, ys, hull);
    if (hull.size() < 3) return false;
    std::vector<double> hx(hull.size()), hy(hull.size());
    for (size_t i = 0; i < hull.size(); ++i) {
        hx[i] = xs[hull[i]];
        hy[i] = ys[hull[i]];
    }
    // Holds one flag per hull vertex, and the loop below copies the flagged vertices in hull
    // order.
    std::vector<int32_t> keep;
    simplify_polyline(hx, hy, tolerance, keep);
    std::vector<double> kx, ky;
    for (size_t i = 0; i < hull.size(); ++i)
        if (keep[i]) {
            kx.push_back(hx[i]);
            ky.push_back(hy[i]);
        }
    const size_t n = kx.size();
    // Simplifying can leave fewer than three corners, which enclose no area.
    if (n < 3) return false;
    // The area is signed by the direction of the ring, so only its size is compared with the
    // minimum.
    const double a = signed_area_of(n, [&](size_t i) { return Point2d{kx[i], ky[i]}; });
    if (std::fabs(a) < min_area) return false;
    TerrainPolyline pl;
    pl.elevation = height;
    // Running to i = n repeats the first corner and closes the ring: four corners give five
    // points, or 15 numbers.
    for (size_t i = 0; i <= n; ++i) pl.points.insert(pl.points.end(), {kx[i % n], ky[i % n], height});
    out.push_back(std::move(pl));
    return true;
}

}  // namespace

// Builds the hull as a lower and an upper chain over the points sorted by x, then y. The indices
// run counterclockwise from the leftmost point, the lowest one on a tie: a unit square comes out
// as (0,0), (1,0), (1,1), (0,1). With fewer than three distinct points there is no polygon, and
// those points are returned as they are.
void convex_hull_indices(const std::vector<double>& xs, const std::vector<double>& ys, std::vector<int32_t>& out) {
    out.clear();
    const int32_t n = static_cast<int32_t>(std::min(xs.size(), ys.size()));
    if (n < 3) {
        for (int32_t i = 0; i < n; ++i) out.push_back(i);
        return;
    }
    std::vector<int32_t> idx(static_cast<size_t>(n));
    std::iota(idx.begin(), idx.end(), 0);
    // The stable sort keeps equal points in input order, so the lowest index stands for all
    // duplicates.
    std::stable_sort(idx.begin(), idx.end(), [&](int32_t a, int32_t b) {
        return xs[a] < xs[b] || (xs[a] == xs[b] && ys[a] < ys[b]);
    });
    // Sorting has put equal points side by side, so comparing with the last one kept removes every
    // duplicate.
    std::vector<int32_t> d;
    for (int32_t i : idx)
        if (d.empty() || xs[d.back()] != xs[i] || ys[d.back()] != ys[i]) d.push_back(i);
    if (d.size() < 3) {
        out = d;
        return;
    }
    // A point is popped unless it makes a strict left turn, so points in the middle of a straight
    // edge drop out too.
    std::vector<int32_t> lower, upper;
    for (int32_t i : d) {
        while (lower.size() >= 2 && cross3(xs, ys, lower[lower.size() - 2], lower.back(), i) <= 0) lower.pop_back();
        lower.push_back(i);
    }
    for (auto it = d.rbegin(); it != d.rend(); ++it) {
        while (upper.size() >= 2 && cross3(xs, ys, upper[upper.size() - 2], upper.back(), *it) <= 0) upper.pop_back();
        upper.push_back(*it);
    }
    // Each chain ends where the other begins, so both leave out their last point.
    out.assign(lower.begin(), lower.end() - 1);
    out.insert(out.end(), upper.begin(), upper.end() - 1);
    // Points all in one line leave only the two ends, and the distinct points are returned
    // instead. outline_region() then rejects them, because their area is 0.
    if (out.size() < 3) out = d;
}

// The cell size must not be 0, since its inverse is taken, and `point` must name a whole x, y, z
// triple of the array.
void cell_index_clamped(const std::vector<double>& xyz, double origin_x, double origin_y, double cell, int64_t nx,
                        int64_t ny, int64_t point, int64_t& column, int64_t& row) {
    column = grid_index_clamped(xyz[3 * point], origin_x, 1.0 / cell, nx);
    row = grid_index_clamped(xyz[3 * point + 1], origin_y, 1.0 / cell, ny);
}

// Expects thresholds in falling order: band i runs from table[i] up to, but not including, table[i
// - 1]. With 30, 20, 10 a value of 25 falls in band 1. A value below every threshold gives 0, the
// same as the top band, and an empty table gives -1.
int32_t threshold_band_index(const float* table, int32_t count, double x) {
    if (!table || count < 1) return -1;
    if (count == 1) return 0;
    for (int32_t i = 0; i < count; ++i) {
        const double upper = i == 0 ? 1e30 : static_cast<double>(table[i - 1]);
        if (static_cast<double>(table[i]) <= x && x < upper) return i;
    }
    return 0;
}

// Entry i is worked out from counts[i + 1], so counts[0] is not read and the last entry stays 0.
// With extents of 100 by 100 and factors and divisor of 1, a count of 10000 gives 0.5 and 40000
// gives 0.25. A failure on the way can leave out partly filled.
bool level_spacing_table(const int64_t* counts, int32_t count, double extent_a, double extent_b, double factor_a,
                         double factor_b, double divisor, float* out) {
    // The tests are written as !(x > 0) so that NaN is refused as well.
    if (!counts || !out || count <= 0 || !(factor_a > 0) || !(factor_b > 0) || !(divisor > 0) || !(extent_a > 0) ||
        !(extent_b > 0))
        return false;
    for (int32_t i = 0; i < count; ++i) out[i] = 0;
    if (count == 1) return true;
    for (int32_t i = 0; i + 1 < count; ++i) {
        const int64_t N = counts[i + 1];
        if (N < 1) return false;
        const double v = std::sqrt(extent_a * extent_b / static_cast<double>(N)) * factor_a * factor_b / (2 * divisor);
        if (!(v > 0) || v > 1e30) return false;
        out[i] = static_cast<float>(v);
    }
    // The spacings must fall strictly, compared after rounding to float. The final 0 is left out
    // of the test.
    for (int32_t i = 0; i + 2 < count; ++i)
        if (!(out[i] > out[i + 1])) return false;
    return true;
}

// Grids the ground heights, marks cells of low slope, joins them into regions by flood fill and
// outlines each large one at its mean height. The outline is a simplified hull, so hollows in a
// region's edge are covered. Finding no region still counts as success, with an empty list.
bool extract_flat_boundaries(const PointCloud& pc, double gradient_threshold, std::vector<TerrainPolyline>& out,
                             std::string& message, ProgressFn cb, void* user) {
    out.clear();
    if (pc.size() == 0) {
        message = "点云为空";
        return false;
    }
    // The ground it outlines is the class-2 points, chosen by no caller.
    int64_t ground = 0;
    for (uint8_t c : pc.classification) ground += c == 2;
    if (ground < 100) {
        message = class_shortage_message(1u << 2, ground, 100, !pc.classification.empty(), false);
        return false;
    }
    // Zero, negative and NaN thresholds all fall back to 0.1.
    const double thr = gradient_threshold > 0 ? gradient_threshold : 0.1;
    // Lengths and areas are metres, the gradient rise over run in metres.
    const TerrainUnits u = terrain_units(pc);
    // The slopes below are in cloud units, so the threshold is converted once instead of every
    // cell. With metres across and feet up, 0.1 becomes 0.1 / 0.3048, about 0.328.
    const double thr_units = thr * u.horizontal / u.vertical;
    try {
        double cell = 0;
        int64_t nx = 0, ny = 0;
        std::vector<float> z;
        DemGrid dem;
        if (!dem_from_points(pc, cell, nx, ny, z, message, cb, user, 0, 4, 0, &dem, 2, nullptr, nullptr, false))
            return false;
        const double mn[2] = {dem.origin_x, dem.origin_y};
        // A slope needs a neighbour on both sides, so a smaller grid has no cell to test.
        if (nx < 3 || ny < 3) {
            message = "DEM 过小，无法计算坡度";
            return false;
        }
        const size_t cells = static_cast<size_t>(nx * ny);
        std::vector<uint8_t> flat(cells, 0);
        // The outer ring is skipped because its stencil would leave the grid. Those cells stay not
        // flat.
        for (int64_t r = 1; r + 1 < ny; ++r)
            for (int64_t c = 1; c + 1 < nx; ++c) {
                const size_t k = static_cast<size_t>(r * nx + c);
                const float e = z[k + 1], w = z[k - 1], nn = z[k + nx], s = z[k - nx];
                // Only cells whose stencil holds heights can be flat: an empty
                // area outside the ground would otherwise read as level ground.
                if (z[k] == DEM_NODATA || e == DEM_NODATA || w == DEM_NODATA || nn == DEM_NODATA || s == DEM_NODATA)
                    continue;
                // The two neighbours lie two cells apart: heights 10.0 and 10.3 at a cell of 1
                // give 0.15.
                const double gx = (static_cast<double>(e) - w) / (2 * cell);
                const double gy = (static_cast<double>(nn) - s) / (2 * cell);
                flat[k] = thr_units >= std::sqrt(gx * gx + gy * gy);
            }
        report_progress(cb, user, 45);
        // -1 means not reached. A cell is labelled when it is queued, not when it is taken out, so
        // it cannot enter twice.
        std::vector<int32_t> label(cells, -1);
        std::vector<int64_t> queue;
        std::vector<double> xs, ys;
        int32_t regions = 0;
        for (size_t t = 0; t < cells; ++t) {
            if (!flat[t] || label[t] >= 0) continue;
            label[t] = regions;
            queue.assign(1, static_cast<int64_t>(t));
            // Nothing is removed from the queue, so at the end it lists all cells of the region.
            // The loop goes by index because push_back may move the storage.
            for (size_t h = 0; h < queue.size(); ++h) {
                const int64_t k = queue[h], r = k / nx, c = k % nx;
                // Only cells sharing a side are joined. Flat areas that touch at a corner stay
                // apart.
                const int64_t nb[4][2] = {{c + 1, r}, {c - 1, r}, {c, r + 1}, {c, r - 1}};
                for (const auto& q : nb) {
                    if (q[0] < 0 || q[0] >= nx || q[1] < 0 || q[1] >= ny) continue;
                    const size_t j = static_cast<size_t>(q[1] * nx + q[0]);
                    if (!flat[j] || label[j] >= 0) continue;
                    label[j] = regions;
                    queue.push_back(static_cast<int64_t>(j));
                }
            }
            ++regions;
            // Small regions keep their labels, so the scan does not start from their cells again.
            if (queue.size() < 50) continue;
            xs.clear();
            ys.clear();
            double hs = 0;
            for (int64_t k : queue) {
                const int64_t r = k / nx, c = k % nx;
                // Takes the centre of the cell: column 3 with a cell of 2 and an origin of 100
                // gives 107.
                xs.push_back((static_cast<double>(c) + 0.5) * cell + mn[0]);
                ys.push_back((static_cast<double>(r) + 0.5) * cell + mn[1]);
                // No empty cell enters the mean, since a flat cell was required to hold a height.
                hs += z[static_cast<size_t>(k)];
            }
            const double height = hs / static_cast<double>(queue.size());
            // The tolerance is 2 m and the least area 100 square metres, the area divided by the
            // unit twice. The outline call must stay first in the condition: it does the work, and
            // the count after it only limits how often progress is reported. Progress climbs from
            // 50 towards 95, with 72 at half the cells.
            if (outline_region(xs, ys, 2.0 / u.horizontal, 100.0 / (u.horizontal * u.horizontal), height, out) &&
                out.size() % 32 == 0)
                report_progress(cb, user,
                                50 - static_cast<int>(static_cast<double>(t) * (-45) / static_cast<double>(cells)));
        }
        report_progress(cb, user, 100);
        message = pc_format("平地边界提取完成：%d 个平坦域多边形（坡度阈 %.2f，域下限 50 格）", static_cast<int>(out.size()), thr);
        return true;
    } catch (const std::bad_alloc&) {
        // Polygons found before memory ran out are dropped, so a failure returns no partial
        // result.
        out.clear();
        message = "内存不足，无法建立 DEM";
        return false;
    }
}

// Sorts the class-6 points into cells of one metre, joins occupied cells that touch and outlines
// the points of each group that has enough of them. Every polygon lies at the lowest height among
// its group's points.
bool extract_building_boundaries(const PointCloud& pc, double simplify_distance, std::vector<TerrainPolyline>& out,
                                 std::string& message, ProgressFn cb, void* user) {
    out.clear();
    const int64_t n = pc.size();
    if (n == 0) {
        message = "点云为空";
        return false;
    }
    if (pc.classification.empty()) {
        message = class_shortage_message(1u << 6, 0, 30, false, false);
        return false;
    }
    // A distance of 5 is cut to 2, while 0, a negative value or NaN gives 0.5.
    const double S = simplify_distance > 0 ? std::min(simplify_distance, 2.0) : 0.5;
    // The occupancy cell, the simplification distance and the least area are
    // metres, turned into the cloud's units.
    const TerrainUnits u = terrain_units(pc);
    const double occ = 1.0 / u.horizontal;
    double mn[3], mx[3];
    pc_get_bounds(pc, mn, mx);
    TerrainFrame f;
    const double bounds[4] = {mn[0], mn[1], mx[0], mx[1]};
    terrain_frame(pc, bounds, 10.0 / u.horizontal, f);
    mn[0] = f.min_x;
    mn[1] = f.min_y;
    // The counting, the offsets and the filling below all use this one test. They must pick the
    // same points, or the writes into pts would not match its size.
    auto is_roof = [&](int64_t i) { return pc.classification[i] == 6 && !f.is_far(i); };
    int64_t nb = 0;
    for (int64_t i = 0; i < n; ++i) nb += is_roof(i);
    if (nb < 30) {
        message = class_shortage_message(1u << 6, nb, 30, true, false);
        return false;
    }
    const double fx = grid_span_cells(f.width(), occ), fy = grid_span_cells(f.height(), occ);
    // The size is checked while still a double, before it is turned into an integer and used to
    // allocate.
    if (!grid_size_ok(fx, fy)) {
        message = grid_too_large_message("占据格网", f.width() * u.horizontal, f.height() * u.horizontal, 1.0);
        return false;
    }
    try {
        const int64_t nx = static_cast<int64_t>(fx), ny = static_cast<int64_t>(fy);
        const size_t cells = static_cast<size_t>(nx * ny);
        // The points of cell k are pts[start[k]] up to, but not including, pts[start[k + 1]], so
        // one array serves all cells without a list for each.
        std::vector<int64_t> start(cells + 1, 0), pts(static_cast<size_t>(nb));
        auto cell_of = [&](int64_t i) {
            const int64_t c = grid_index_clamped(pc.xyz[3 * i], mn[0], 1.0 / occ, nx);
            const int64_t r = grid_index_clamped(pc.xyz[3 * i + 1], mn[1], 1.0 / occ, ny);
            return static_cast<size_t>(r * nx + c);
        };
        // Counts go one place higher so that the running sum turns them into starts. Cells with 2,
        // 0 and 3 points give 0, 2, 0, 3 and then 0, 2, 2, 5.
        for (int64_t i = 0; i < n; ++i)
            if (is_roof(i)) ++start[cell_of(i) + 1];
        for (size_t k = 0; k < cells; ++k) start[k + 1] += start[k];
        {
            // The copy serves as write positions and leaves start intact for the reads that
            // follow. The block frees it before the regions are built.
            std::vector<int64_t> fill(start.begin(), start.end() - 1);
            for (int64_t i = 0; i < n; ++i)
                if (is_roof(i)) pts[static_cast<size_t>(fill[cell_of(i)]++)] = i;
        }
        report_progress(cb, user, 25);
        std::vector<int32_t> label(cells, -1);
        std::vector<std::vector<int64_t>> regions;
        for (size_t m = 0; m < cells; ++m) {
            if (start[m + 1] == start[m] || label[m] >= 0) continue;
            const int32_t id = static_cast<int32_t>(regions.size());
            regions.emplace_back();
            // The reference stays valid through the fill because regions grows only when the next
            // group begins.
            std::vector<int64_t>& q = regions.back();
            label[m] = id;
            q.push_back(static_cast<int64_t>(m));
            for (size_t h = 0; h < q.size(); ++h) {
                const int64_t k = q[h], r = k / nx, c = k % nx;
                // Corners count as touching here, unlike in the flat-ground fill, so a diagonal
                // line of occupied cells stays one building.
                for (int64_t dr = -1; dr <= 1; ++dr)
                    for (int64_t dc = -1; dc <= 1; ++dc) {
                        const int64_t rr = r + dr, cc = c + dc;
                        // Occupied cells can lie on the border, where column -1 would otherwise be
                        // read as the end of the row before.
                        if ((!dr && !dc) || rr < 0 || rr >= ny || cc < 0 || cc >= nx) continue;
                        const size_t j = static_cast<size_t>(rr * nx + cc);
                        if (start[j + 1] == start[j] || label[j] >= 0) continue;
                        label[j] = id;
                        q.push_back(static_cast<int64_t>(j));
                    }
            }
            if (regions.size() % 256 == 0)
                report_progress(cb, user,
                                25 - static_cast<int>(static_cast<double>(m) * (-20) / static_cast<double>(cells)));
        }
        std::vector<double> xs, ys;
        const size_t nr = regions.size();
        for (size_t k = 0; k < nr; ++k) {
            int64_t count = 0;
            // Adds up points, not cells: a single cell with 30 points is enough, while 29 cells
            // with one point each are not.
            for (int64_t c : regions[k]) count += start[c + 1] - start[c];
            if (count < 30) continue;
            xs.clear();
            ys.clear();
            // At least 30 points follow, so this starting value is replaced by a real height.
            double zlow = 1e300;
            for (int64_t c : regions[k])
                for (int64_t s = start[c]; s < start[c + 1]; ++s) {
                    const int64_t i = pts[static_cast<size_t>(s)];
                    xs.push_back(pc.xyz[3 * i]);
                    ys.push_back(pc.xyz[3 * i + 1]);
                    zlow = std::min(zlow, pc.xyz[3 * i + 2]);
                }
            // The hull is taken over the points themselves, not the cell centres, and outlines
            // under 9 square metres are dropped. As above, the outline call has to come before the
            // progress test.
            if (outline_region(xs, ys, S / u.horizontal, 9.0 / (u.horizontal * u.horizontal), zlow, out) &&
                k % 64 == 0)
                report_progress(cb, user, 45 - static_cast<int>(static_cast<double>(k) * (-50) / static_cast<double>(nr)));
        }
        report_progress(cb, user, 100);
        // The region count includes groups dropped for too few points or too small an area, so it
        // can exceed the number of polygons.
        message = pc_format("建筑物边界提取完成：%d 个多边形（域数 %d，简化距 %.2f m）", static_cast<int>(out.size()),
                            static_cast<int>(nr), S);
        return true;
    } catch (const std::bad_alloc&) {
        out.clear();
        message = "内存不足，无法提取建筑物边界";
        return false;
    }
}

}  // namespace lq
