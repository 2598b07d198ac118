// Building points by RANSAC planes among the points high above the ground.
#include "terrain/class_grids_internal.h"

#include <cmath>
#include <new>
#include <random>

namespace lq {

namespace {

// Finds points that stand high above the ground and fit a roof-like or wall-like plane, and sets
// them to class 6. A grid of the lowest ground points (class 2) gives each other point its height;
// those high enough are sorted into 2 m cells, and each cell gets one RANSAC plane. Accepted
// points are written at once and also collected, so that small groups can be set back afterwards.
// Ground must therefore be classified before this runs. The two public functions are entries to
// the same routine, one with free parameters and one with fixed ones.
bool buildings_ransac(PointCloud& pc, double min_height, double plane_tolerance, int32_t min_cell_points,
                               int32_t ransac_iterations, int64_t& assigned, std::string& text, ProgressFn cb,
                               void* user, double roof_normal_z, double wall_normal_z, bool steep_roofs,
                               int64_t min_group_points) {
    assigned = 0;
    // The height limit cannot go below 0.5, whatever the caller passes; NaN also gives 0.5. The
    // other parameters fall back to defaults when out of range, with the negated tests catching
    // NaN.
    const double hmin = std::isnan(min_height) ? 0.5 : std::max(0.5, min_height);
    if (!(plane_tolerance > 0)) plane_tolerance = 0.15;
    if (min_cell_points < 1) min_cell_points = 30;
    if (ransac_iterations < 1) ransac_iterations = 200;
    if (!(roof_normal_z >= 0)) roof_normal_z = 0.75;
    if (!(wall_normal_z >= 0)) wall_normal_z = 0.25;
    if (min_group_points < 0) min_group_points = 0;
    // The normal's z part is the cosine of the tilt, so 0.75 admits roofs up to about 41 degrees
    // and 0.4 up to about 66. Taking the minimum means the steep option can only widen the range,
    // not tighten a limit the caller set lower.
    const double roof_limit = steep_roofs ? std::min(0.4, roof_normal_z) : roof_normal_z;

    const int64_t n = pc.size();
    if (n == 0) {
        text = "点云为空";
        return false;
    }
    if (pc.classification.empty()) {
        text = class_shortage_message(1u << 2, 0, 100, false, false);
        return false;
    }
    TerrainFrame f;
    if (!terrain_frame(pc, f)) {
        text = "点云水平范围为 0";
        return false;
    }
    int64_t ground = 0;
    for (int64_t i = 0; i < n; ++i) ground += pc.classification[i] == 2 && !f.is_far(i);
    // At least 100 ground points that are not far outliers are needed for a usable ground grid.
    if (ground <= 99) {
        text = class_shortage_message(1u << 2, ground, 100, true, false);
        return false;
    }
    const double w = f.width(), h = f.height();
    // Cell size follows the mean point spacing: 4 points per square metre give a spacing of 0.5
    // and a cell of 0.75. The result is held between 0.5 and 2, and NaN ends at 0.5.
    double v = 1.5 * std::sqrt(f.area / static_cast<double>(f.points));
    if (!(v >= 0.5)) v = 0.5;
    if (v > 2.0) v = 2.0;
    double fx = grid_span_cells(w, v), fy = grid_span_cells(h, v);
    if (!grid_size_ok(fx, fy)) {
        text = grid_too_large_message("DTM 格网", w, h, v);
        return false;
    }
    double fx2 = grid_span_cells(w * 0.5, 1.0), fy2 = grid_span_cells(h * 0.5, 1.0);
    if (!grid_size_ok(fx2, fy2)) {
        text = grid_too_large_message("RANSAC 格网", w, h, 2.0);
        return false;
    }
    try {
        int64_t nx = 0, ny = 0;
        std::vector<float> dtm;
        // The ground grid is built before any class is changed, so the heights do not depend on
        // the buildings found below.
        lowest_grid_in_frame(pc, f, v, dtm, nx, ny, [&](int64_t i) { return pc.classification[i] == 2; });
        const double inv = 1.0 / v;
        report_progress(cb, user, 20);

        const int64_t nx2 = static_cast<int64_t>(fx2), ny2 = static_cast<int64_t>(fy2);
        const size_t cells2 = static_cast<size_t>(nx2 * ny2);
        // Counts are stored one place up so that the running sum turns them into start offsets.
        // Cells with 3, 0 and 2 points give 0, 3, 3, 5, and cell k then owns the entries from
        // start[k] up to start[k + 1].
        std::vector<int64_t> start(cells2 + 1, 0);
        std::vector<int64_t> cell_of(static_cast<size_t>(n), -1);
        for (int64_t i = 0; i < n; ++i) {
            uint8_t c = pc.classification[i];
            // Ground and class 7 points are left out, as are far points, which the clamped index
            // would otherwise push into a border cell.
            if (c == 2 || c == 7 || f.is_far(i)) continue;
            int64_t dc = grid_index_clamped(pc.xyz[3 * i], f.min_x, inv, nx);
            int64_t dr = grid_index_clamped(pc.xyz[3 * i + 1], f.min_y, inv, ny);
            float dz = static_cast<float>(pc.xyz[3 * i + 2]) - dtm[static_cast<size_t>(dr * nx + dc)];
            if (!(static_cast<double>(dz) >= hmin)) continue;
            // The factor 0.5 is the inverse cell size, giving 2 m cells. It must agree with the
            // halved spans that fx2 and fy2 were computed from.
            int64_t bc = grid_index_clamped(pc.xyz[3 * i], f.min_x, 0.5, nx2);
            int64_t br = grid_index_clamped(pc.xyz[3 * i + 1], f.min_y, 0.5, ny2);
            cell_of[i] = br * nx2 + bc;
            ++start[static_cast<size_t>(cell_of[i]) + 1];
        }
        for (size_t k = 0; k < cells2; ++k) start[k + 1] += start[k];
        std::vector<int64_t> sorted(static_cast<size_t>(start[cells2]));
        {
            // A copy of the offsets serves as write cursors, because start itself is still needed
            // to find each cell's range.
            std::vector<int64_t> fill(start.begin(), start.end() - 1);
            for (int64_t i = 0; i < n; ++i)
                if (cell_of[i] >= 0) sorted[static_cast<size_t>(fill[static_cast<size_t>(cell_of[i])]++)] = i;
        }
        report_progress(cb, user, 40);

        // The fixed seed makes repeated runs on the same input agree. One generator serves all
        // cells in turn, so skipping a cell or changing the number of draws alters the planes
        // tried in later cells.
        std::mt19937 rng(20260928u);
        std::vector<uint64_t> building;
        building.reserve(1048576);
        const double tol2 = plane_tolerance * plane_tolerance;
        for (size_t k = 0; k < cells2; ++k) {
            const int64_t number = static_cast<int64_t>(k) + 1;
            const int64_t b = start[k], R = start[k + 1] - start[k];
            // Must come before the pointer is taken: min_cell_points is at least 1 here, so an
            // empty cell, whose offset may lie at the end of sorted, does not get past this test.
            if (R < min_cell_points) continue;
            const int64_t* pts = &sorted[static_cast<size_t>(b)];
            auto P = [&](int64_t j) { return &pc.xyz[3 * pts[j]]; };
            int64_t best = 0;
            double bn[3] = {0, 0, 0}, bp[3] = {0, 0, 0};
            for (int32_t it = 0; it < ransac_iterations; ++it) {
                int64_t a = static_cast<int64_t>(rng() % static_cast<uint64_t>(R));
                int64_t bb = static_cast<int64_t>(rng() % static_cast<uint64_t>(R));
                int64_t c = static_cast<int64_t>(rng() % static_cast<uint64_t>(R));
                // Three different points are needed for a plane. A repeated draw is not drawn
                // again; it uses up the iteration.
                if (a == bb || c == a || c == bb) continue;
                const double *pa = P(a), *pb = P(bb), *pcc = P(c);
                double u[3] = {pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
                double w3[3] = {pcc[0] - pa[0], pcc[1] - pa[1], pcc[2] - pa[2]};
                double nn[3] = {u[1] * w3[2] - u[2] * w3[1], u[2] * w3[0] - u[0] * w3[2], u[0] * w3[1] - u[1] * w3[0]};
                double len = std::sqrt(nn[0] * nn[0] + nn[1] * nn[1] + nn[2] * nn[2]);
                // The cross product's length is twice the triangle's area, so points that are
                // almost in a line are rejected before the division by len.
                if (!(len >= 1e-9)) continue;
                for (double& e : nn) e /= len;
                int64_t inl = 0;
                for (int64_t j = 0; j < R; ++j) {
                    const double* q = P(j);
                    double d = (q[0] - pa[0]) * nn[0] + (q[1] - pa[1]) * nn[1] + (q[2] - pa[2]) * nn[2];
                    if (d * d <= tol2) ++inl;
                }
                // Strictly greater, so the first of several equally good planes is kept.
                if (inl > best) {
                    best = inl;
                    for (int e = 0; e < 3; ++e) {
                        bn[e] = nn[e];
                        bp[e] = pa[e];
                    }
                }
            }
            const double nz = std::fabs(bn[2]);
            // The plane needs 20 inliers and half the cell, and must be flat enough for a roof or
            // upright enough for a wall. Of 50 points, 24 inliers fail because 48 is less than 50,
            // while 25 pass. If no plane was found, best is 0 and the first test fails.
            if (best >= 20 && 2 * best >= R && (nz >= roof_limit || nz <= wall_normal_z)) {
                for (int64_t j = 0; j < R; ++j) {
                    const double* q = P(j);
                    double d = (q[0] - bp[0]) * bn[0] + (q[1] - bp[1]) * bn[1] + (q[2] - bp[2]) * bn[2];
                    // Repeats the inlier test of the search with the stored plane, so the points
                    // marked are the ones counted in best. The squared distance accepts both sides
                    // of the plane.
                    if (d * d <= tol2) {
                        pc.classification[pts[j]] = 6;
                        ++assigned;
                        building.push_back(static_cast<uint64_t>(pts[j]));
                    }
                }
            }
            if (number % 16384 == 0)
                report_progress(cb, user, 40 + static_cast<int>(number * 55 / static_cast<int64_t>(cells2)));
        }
        int64_t removed = 0;
        if (min_group_points >= 1 && !building.empty()) {
            // Works across cells, since a building usually spans several. Points of small groups
            // go to class 1, not back to the class they had before, and are taken off the reported
            // count.
            removed = remove_clusters_in_frame(pc, f, building, min_group_points);
            assigned -= removed;
        }
        report_progress(cb, user, 100);
        if (removed > 0)
            text = pc_format("RANSAC 建筑物分类完成：%s 点判为类 6（离地高 ≥ %.1f m；小簇过滤移除 %s 点）",
                             format_point_count(assigned).c_str(), hmin, format_point_count(removed).c_str());
        else
            text = pc_format("RANSAC 建筑物分类完成：%s 点判为类 6（离地高 ≥ %.1f m）",
                             format_point_count(assigned).c_str(), hmin);
        return true;
    } catch (const std::bad_alloc&) {
        text = "内存不足，请先抽稀";
        return false;
    }
}

}  // namespace

bool classify_buildings_ransac(PointCloud& pc, double min_height, double plane_tolerance, int32_t min_cell_points,
                               int32_t ransac_iterations, int64_t& assigned, std::string& text, ProgressFn cb,
                               void* user, double roof_normal_z, double wall_normal_z, bool steep_roofs,
                               int64_t min_group_points) {
    // Set here as well, so the count is defined even if the callback does not run.
    assigned = 0;
    return with_metric_cloud(pc, text, [&](PointCloud& m) {
        return buildings_ransac(m, min_height, plane_tolerance, min_cell_points, ransac_iterations, assigned, text,
                                cb, user, roof_normal_z, wall_normal_z, steep_roofs, min_group_points);
    });
}

// Fixed settings: tolerance 0.15, at least 30 points per cell, 200 iterations, normal steep roofs
// off, and groups under 100 points removed.
bool classify_buildings(PointCloud& pc, double min_height, int64_t& assigned, std::string& text, ProgressFn cb,
                        void* user) {
    return classify_buildings_ransac(pc, min_height, 0.15, 30, 200, assigned, text, cb, user, 0.75, 0.25, false,
                                     100);
}

}  // namespace lq
