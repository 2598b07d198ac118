// Progressive densification of a ground surface from seed points.
#include "core/task/worker_thread.h"
#include "terrain/class_grids_internal.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace lq {

namespace {

constexpr double kDegToRad = 3.141592653589793 / 180.0;

// A stored class 0 counts as unclassified (1). Noise is never a candidate,
// whatever the mask: a low outlier accepted as ground would pull the surface
// down and dig a pit into every product built on it.
inline bool class_selected(uint32_t mask, uint8_t c) {
    // Class 7 is refused before the mask is looked at, so setting bit 7 does not admit it. Classes
    // of 32 and above have no bit and are refused as well.
    if (c == 7) return false;
    unsigned k = c == 0 ? 1u : c;
    return k < 32 && (mask >> k) & 1u;
}

// Cell of a grid that is refused at the cap: doubled until the grid fits,
// so that a large cloud still gets a (coarser) surface instead of an
// allocation failure.
double fitting_cell(double w, double h, double cell, double& fx, double& fy) {
    // Callers have to use the returned cell, not the one they asked for, or their indices would
    // not match the grid. Three doublings take 2 to 16 and cut the number of cells about 64 times.
    // fx and fy belong to the returned cell.
    for (int guard = 0; guard < 200; ++guard) {
        fx = grid_span_cells(w, cell);
        fy = grid_span_cells(h, cell);
        if (grid_size_ok(fx, fy)) return cell;
        cell *= 2.0;
    }
    // Reached only if 200 doublings did not help, as with an extent that is not finite. One cell
    // then stands for everything.
    fx = fy = 1;
    return cell;
}

// Runs workers over their tasks, one thread each; a range whose thread could
// not be started is tested on this thread, so every point is tested.
template <class Task>
void run_tasks(std::vector<Task>& tasks, uint32_t (*fn)(void*)) {
    // The threads hold pointers to the elements of tasks, so the vector must not grow or move
    // while they run.
    std::vector<WorkerThread*> threads(tasks.size(), nullptr);
    // All threads are started before any leftover range runs here, so the others work in the
    // meantime. ground_ptd reads the accepted counts and rebuilds the surface right after this
    // returns, so no worker may still be running by then.
    for (size_t t = 0; t < tasks.size(); ++t) threads[t] = start_worker_thread(fn, &tasks[t], nullptr);
    for (size_t t = 0; t < tasks.size(); ++t)
        if (!threads[t]) fn(&tasks[t]);
    for (WorkerThread* th : threads)
        if (th) close_worker_thread(th);
}

}  // namespace

// Tests the candidates in [first, end) against a surface that no worker changes. It reads and
// writes ground flags only at its own indices, so tasks with disjoint ranges need no lock, and the
// result does not depend on how many threads share the work.
uint32_t ground_filter_worker(void* arg) {
    GroundFilterTask& t = *static_cast<GroundFilterTask*>(arg);
    t.accepted = 0;
    const PointCloud& pc = *t.cloud;
    const int64_t nx = t.nx, ny = t.ny;
    const double inv = 1.0 / t.cell;
    const double angle = t.iteration_angle * kDegToRad;
    const double terrain = t.terrain_angle * kDegToRad;
    int64_t pending = 0;
    for (int64_t i = t.first; i < t.end; ++i) {
        ++pending;
        if (!t.candidates[i] || t.ground[i]) continue;
        // Interpolation needs two nodes each way; a narrower surface accepts no point at this
        // level.
        if (nx >= 2 && ny >= 2) {
            const double* p = &pc.xyz[3 * i];
            double tx = (p[0] - t.origin_x) * inv, uy = (p[1] - t.origin_y) * inv;
            // Clamped against nx - 1 instead of nx, because the cell's right and upper neighbours
            // at col + 1 and row + 1 are read too.
            int64_t col = grid_index_clamped(tx, 0.0, 1.0, nx - 1);
            int64_t row = grid_index_clamped(uy, 0.0, 1.0, ny - 1);
            float z00 = t.surface[row * nx + col], z10 = t.surface[row * nx + col + 1];
            float z01 = t.surface[(row + 1) * nx + col], z11 = t.surface[(row + 1) * nx + col + 1];
            bool accept = false;
            if (z00 != DEM_NODATA && z10 != DEM_NODATA && z01 != DEM_NODATA && z11 != DEM_NODATA) {
                double fx = tx - static_cast<double>(col), fy = uy - static_cast<double>(row);
                // Bilinear height at the point. With 10 on the left corners, 12 on the right ones
                // and fx 0.25, the surface is 10.5 whatever fy is.
                double surface = (1 - fx) * (1 - fy) * z00 + fx * (1 - fy) * z10 + (1 - fx) * fy * z01 + fx * fy * z11;
                double d = p[2] - surface;
                // Steepness of the surface cell, from the larger height step along the two edges
                // that meet at its first corner.
                double slope = std::atan2(std::max(std::fabs(static_cast<double>(z10) - z00),
                                                   std::fabs(static_cast<double>(z01) - z00)),
                                          t.cell);
                // Only the distance above the surface is limited. A point below it has negative d
                // and passes, because the angle test further down treats it as height 0.
                if (!(d >= t.distance)) {
                    // Where the surface itself is steeper than terrain_angle, the angle test would
                    // reject true slope points, so the distance alone decides.
                    if (slope > terrain) {
                        accept = true;
                    } else {
                        double cx0 = t.origin_x + static_cast<double>(col) * t.cell, cx1 = cx0 + t.cell;
                        double cy0 = t.origin_y + static_cast<double>(row) * t.cell, cy1 = cy0 + t.cell;
                        // Horizontal distance to the nearest corner of the cell, the base for the
                        // angle.
                        double hmin = 1e300;
                        const double cxs[2] = {cx0, cx1}, cys[2] = {cy0, cy1};
                        for (double cx : cxs)
                            for (double cy : cys) hmin = std::min(hmin, std::hypot(p[0] - cx, p[1] - cy));
                        // The base is at least a fifth of the cell, or a point almost on a corner
                        // would show a steep angle for a tiny height. With cell 5, a point 0.3
                        // above the surface and 2 from the corner makes about 8.5 degrees: refused
                        // at 8, accepted at 10. At 0.1 from the corner the base becomes 1.
                        accept = std::atan2(std::max(d, 0.0), std::max(0.2 * t.cell, hmin)) <= angle;
                    }
                }
            } else {
                // With an empty corner there is nothing to interpolate. The first height found row
                // by row in the surrounding 3 by 3 cells serves as reference; it need not be the
                // nearest. Only the distance is tested, and without any height nearby the point
                // waits for a later level.
                bool found = false;
                float ref = 0;
                for (int64_t rr = row - 1; rr <= row + 1 && !found; ++rr) {
                    if (rr < 0 || rr >= ny) continue;
                    for (int64_t cc = col - 1; cc <= col + 1; ++cc) {
                        if (cc < 0 || cc >= nx) continue;
                        float v = t.surface[rr * nx + cc];
                        if (v != DEM_NODATA) {
                            ref = v;
                            found = true;
                            break;
                        }
                    }
                }
                accept = found && p[2] - ref < t.distance;
            }
            if (accept) {
                t.ground[i] = 1;
                ++t.accepted;
            }
        }
        if (pending > 4095 && t.progress) {
            t.progress->fetch_add(4096);
            pending = 0;
        }
    }
    if (t.progress && pending) t.progress->fetch_add(pending);
    return 0;
}

namespace {

// Picks the lowest candidate of each seed cell, then halves the cell level by level: build a
// surface from the ground found so far, let the workers accept points near it, repeat. Classes are
// written only at the end. assigned is added to, so the caller has to zero it.
bool ground_ptd(PointCloud& pc, const GroundFilterParams& params, uint64_t& assigned, std::string& err,
                ProgressFn cb, void* user) {
    const int64_t n = pc.size();
    if (n == 0) {
        err = "点云为空，无法分类";
        return false;
    }
    GroundFilterParams p = params;
    auto clampd = [](double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); };
    // NaN becomes the lower limit here and in the next two lines, since clampd would let it
    // through: both of its comparisons are false for NaN.
    p.seed_cell = std::isnan(p.seed_cell) ? 2.0 : clampd(p.seed_cell, 2.0, 100.0);
    p.terrain_angle = std::isnan(p.terrain_angle) ? 5.0 : clampd(p.terrain_angle, 5.0, 89.0);
    p.iteration_angle = std::isnan(p.iteration_angle) ? 0.5 : clampd(p.iteration_angle, 0.5, 45.0);
    if (!(p.iteration_distance > 0)) p.iteration_distance = 1.4;
    if (p.iteration_distance > 10) p.iteration_distance = 10;
    if (!(p.angle_halving_cell >= 0)) p.angle_halving_cell = 0;
    if (!(p.final_cell >= 0.5)) p.final_cell = 0.5;
    // Keeps at least one halving between seed and final cell. seed_cell is at least 2 by now, so
    // this cannot push final_cell below its floor of 0.5.
    if (p.final_cell > p.seed_cell / 2) p.final_cell = p.seed_cell / 2;
    // Mask 0 means classes 1 to 6 here, while mask_admits in the two-stage classifier takes 0 as
    // every class.
    if (p.class_mask == 0) p.class_mask = 126;
    if (!std::isfinite(p.distance_base)) p.distance_base = 0;
    if (!std::isfinite(p.distance_per_cell)) p.distance_per_cell = 0;
    if (!std::isfinite(p.max_seed_height)) p.max_seed_height = 0;

    TerrainFrame f;
    if (!terrain_frame(pc, f)) {
        err = "点云水平范围为 0";
        return false;
    }
    const double w = f.width(), h = f.height();
    try {
        // Remembered so that a refusal for too few seeds can hand the cloud back without classes,
        // as it came.
        const bool created = pc.classification.empty();
        if (created) pc.classification.assign(static_cast<size_t>(n), 1);
        // selected marks the points whose class may be rewritten at the end, working those that
        // may become ground. A point dropped from working stays in selected and so can still lose
        // an old class 2.
        std::vector<uint8_t> selected(static_cast<size_t>(n)), working, ground(static_cast<size_t>(n), 0);
        for (int64_t i = 0; i < n; ++i) selected[i] = class_selected(p.class_mask, pc.classification[i]) && !f.is_far(i);
        working = selected;

        // Drops points too far above the lowest non-noise point of their cell. This holds for all
        // levels, not just for the seeds: with limit 0.5 and lowest height 100.0, a point at 100.7
        // can no longer become ground.
        if (p.max_seed_height > 0) {
            double fx, fy;
            double cell = fitting_cell(w, h, 2.0, fx, fy);
            int64_t gx = 0, gy = 0;
            std::vector<float> low;
            lowest_grid_in_frame(pc, f, cell, low, gx, gy, [&](int64_t i) { return pc.classification[i] != 7; });
            const double inv = 1.0 / cell;
            for (int64_t i = 0; i < n; ++i) {
                if (!working[i]) continue;
                int64_t c = grid_index_clamped(pc.xyz[3 * i], f.min_x, inv, gx);
                int64_t r = grid_index_clamped(pc.xyz[3 * i + 1], f.min_y, inv, gy);
                float dz = static_cast<float>(pc.xyz[3 * i + 2]) - low[static_cast<size_t>(r * gx + c)];
                if (dz > p.max_seed_height) working[i] = 0;
            }
        }

        {
            double fx, fy;
            double cell = fitting_cell(w, h, p.seed_cell, fx, fy);
            int64_t gx = static_cast<int64_t>(fx), gy = static_cast<int64_t>(fy);
            // The start value lies above any real height, so the first candidate in a cell wins. A
            // cell without candidates keeps -1 in who.
            std::vector<float> best(static_cast<size_t>(gx * gy), 3.0e30f);
            std::vector<int64_t> who(best.size(), -1);
            const double inv = 1.0 / cell;
            for (int64_t i = 0; i < n; ++i) {
                if (!working[i]) continue;
                int64_t c = grid_index_clamped(pc.xyz[3 * i], f.min_x, inv, gx);
                int64_t r = grid_index_clamped(pc.xyz[3 * i + 1], f.min_y, inv, gy);
                size_t k = static_cast<size_t>(r * gx + c);
                float z = static_cast<float>(pc.xyz[3 * i + 2]);
                // Strictly less, so among equal heights the point with the lowest index stays the
                // seed and repeated runs agree.
                if (z < best[k]) {
                    best[k] = z;
                    who[k] = i;
                }
            }
            int64_t seeds = 0;
            for (int64_t i : who)
                if (i >= 0) ++seeds;
            // Each cell gives at most one seed, and fewer than three points cannot span a surface.
            if (seeds < 3) {
                if (created) pc.classification.clear();
                err = "种子点不足（点云过稀或范围异常）";
                return false;
            }
            for (int64_t i : who)
                if (i >= 0) ground[static_cast<size_t>(i)] = 1;
        }

        int levels = 1;
        // Counts the levels for the progress display only. Seed 10 and final 1 run through 10, 5,
        // 2.5 and 1.25, so levels is 4.
        for (double q = p.seed_cell; q > 2 * p.final_cell - 1e-9 && levels < 64; q /= 2) ++levels;
        const int T = terrain_worker_count();
        // Rounded up so that T ranges cover all points; 10 points on 4 threads make 3, 3, 3 and 1.
        // The start and end are cut at n below, so surplus tasks get an empty range.
        const int64_t chunk = (n + T - 1) / T;
        std::atomic<int64_t> progress{0};
        std::vector<float> surface;
        double prev = p.seed_cell;
        for (int l = 0;; ++l) {
            // The surface is half as wide in cell size as the level: the first one, for seed cell
            // 10, has cells of 5.
            const double c = prev / 2;
            double fx, fy;
            // scell can be coarser than c for a large cloud. The workers need scell to index the
            // surface, while angle, distance and the end of the loop still follow prev and c.
            double scell = fitting_cell(w, h, c, fx, fy);
            int64_t gx = 0, gy = 0;
            lowest_grid_in_frame(pc, f, scell, surface, gx, gy, [&](int64_t i) { return ground[i] != 0; });
            double angle = p.iteration_angle;
            // Coarse levels use half the angle, as their surface is the least certain. With a
            // halving cell of 5 and angle 8, level 10 tests with 4 and level 5 already with 8.
            if (p.angle_halving_cell > 0 && p.angle_halving_cell > prev) angle *= 0.5;
            double distance = p.iteration_distance;
            // When distance_per_cell is positive it replaces iteration_distance, and the limit
            // shrinks with the level: base 0.3 and 0.1 per cell give 1.3 at level 10 and 0.8 at
            // level 5.
            if (p.distance_per_cell > 0) distance = clampd(p.distance_base + p.distance_per_cell * prev, 0.05, 10.0);

            std::vector<GroundFilterTask> tasks(static_cast<size_t>(T));
            for (int t = 0; t < T; ++t) {
                GroundFilterTask& k = tasks[static_cast<size_t>(t)];
                k.cloud = &pc;
                // Taken anew on each level, because rebuilding the surface may move its storage.
                k.surface = surface.data();
                k.ground = ground.data();
                k.candidates = working.data();
                k.nx = gx;
                k.ny = gy;
                k.first = std::min<int64_t>(t * chunk, n);
                k.end = std::min<int64_t>(t * chunk + chunk, n);
                k.cell = scell;
                k.origin_x = f.min_x;
                k.origin_y = f.min_y;
                k.distance = distance;
                k.iteration_angle = angle;
                k.terrain_angle = p.terrain_angle;
                k.progress = &progress;
            }
            // The surface is fixed for the level and a verdict depends on it
            // alone, so a second iteration would accept nothing: one suffices.
            progress.store(0);
            run_tasks(tasks, ground_filter_worker);
            int64_t accepted = 0;
            for (const GroundFilterTask& k : tasks) accepted += k.accepted;
            report_progress(cb, user, static_cast<int>((0 * 0.125 + l) * 96 / levels));
            if (accepted > 0) report_progress(cb, user, static_cast<int>((1 * 0.125 + l) * 96 / levels));
            // Ends after the level whose surface has reached the final cell size. With seed 10 and
            // final 1 the loop stops at prev 1.25, whose surface cell was 0.625.
            if (prev <= 2 * p.final_cell - 1e-9 || c < p.final_cell) break;
            prev = c;
            if (l > 200) break;
        }

        // Only selected points change: accepted ones become ground, and earlier ground that was
        // not confirmed falls back to class 1. Other selected points keep their class, and so do
        // noise, far points and classes outside the mask.
        for (int64_t i = 0; i < n; ++i) {
            if (!selected[i]) continue;
            if (ground[i]) {
                pc.classification[i] = 2;
                ++assigned;
            } else if (pc.classification[i] == 2) {
                pc.classification[i] = 1;
            }
        }
        report_progress(cb, user, 100);
        return true;
    } catch (const std::bad_alloc&) {
        // Classes the cloud came with are rewritten only in the loop above, which allocates
        // nothing, so running out of memory before it leaves them as they were.
        assigned = 0;
        err = "内存不足，请先抽稀再分类";
        return false;
    }
}

}  // namespace

// Zeroes assigned first, because ground_ptd only counts up and a refusal has to report 0. The
// limits in ground_ptd, such as cells from 0.5 to 100, apply to the metric cloud passed to the
// callback.
bool classify_ground_ptd(PointCloud& pc, const GroundFilterParams& params, uint64_t& assigned, std::string& err,
                         ProgressFn cb, void* user) {
    assigned = 0;
    return with_metric_cloud(pc, err,
                             [&](PointCloud& m) { return ground_ptd(m, params, assigned, err, cb, user); });
}

}  // namespace lq
