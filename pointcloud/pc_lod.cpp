/*
 * Thins a cloud into levels by keeping the first point that falls in each voxel, then serves a
 * level for drawing, counting and picking. pc_build_lod_levels gets its edges from
 * pc_plan_lod_levels. When these are power-of-two multiples of the finest one, a single walk,
 * possibly split over threads, fills all levels; otherwise each level walks the cloud by itself.
 * Levels run from coarse to fine, and an attribute array is either empty or parallel to the
 * positions. Positions are relative to the origin passed in, so the picker needs the same origin
 * to return cloud coordinates.
 */
#include "pointcloud/pc_lod.h"

#include "core/task/worker_thread.h"
#include "pointcloud/las_reader.h"
#include "pointcloud/pc_classes.h"
#include "pointcloud/voxel_thin.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace lq {

void pc_intensity_range(const PointCloud& c, uint16_t& imin, uint16_t& imax) {
    // Without intensity both stay 0. Otherwise the minimum starts at the top of the type and the
    // maximum at the bottom, so the first value replaces both.
    imin = imax = 0;
    if (c.intensity.empty()) return;
    imin = 65535;
    for (uint16_t v : c.intensity) {
        imin = std::min(imin, v);
        imax = std::max(imax, v);
    }
}

void lod_append_point(const PointCloud& c, size_t i, double ox, double oy, double oz, uint16_t imin,
                      uint16_t imax, LodPointBuffers& l) {
    // The origin is subtracted in double before narrowing. Near 500000 neighbouring floats lie
    // 0.03125 apart, so narrowing first would lose centimetres.
    l.positions.push_back(static_cast<float>(c.xyz[3 * i] - ox));
    l.positions.push_back(static_cast<float>(c.xyz[3 * i + 1] - oy));
    l.positions.push_back(static_cast<float>(c.xyz[3 * i + 2] - oz));
    if (!c.rgb.empty()) l.colours.insert(l.colours.end(), c.rgb.begin() + 3 * i, c.rgb.begin() + 3 * i + 3);
    if (!c.intensity.empty()) {
        // Middle grey stands when all intensities are equal, which also avoids a division by zero.
        // Otherwise the range maps to 0..255 with rounding: 150 in 100..300 gives 0.25 · 255 + 0.5
        // = 64.25, stored as 64.
        uint8_t g = 128;
        if (imin < imax) {
            double t = (static_cast<double>(c.intensity[i]) - imin) / (static_cast<double>(imax) - imin);
            t = std::clamp(t, 0.0, 1.0);
            g = static_cast<uint8_t>(static_cast<int>(t * 255 + 0.5));
        }
        l.grey.push_back(g);
    }
    // lod_level_render_arrays shifts a 32-bit mask by the stored class, so nothing above 31 may be
    // stored; class 40 goes in as 31.
    if (!c.classification.empty()) l.classes.push_back(c.classification[i] > 31 ? 31 : c.classification[i]);
}

LodPlan pc_plan_lod_levels(const PointCloud& c, double ox, double oy, double oz, int32_t levels,
                           double base_edge, int64_t target) {
    LodPlan p;
    const int L = std::clamp(levels, 1, 8);
    const int64_t n = c.size();
    // A positive base_edge is the finest edge and wins over target: 0.1 with 3 levels gives 0.4,
    // 0.2, 0.1.
    if (base_edge > 0) {
        for (int k = 0; k < L; ++k) p.edges.push_back(base_edge * std::ldexp(1.0, L - 1 - k));
    } else if (target >= 1 && target < n) {
        double d = pc_estimate_voxel_size(c, ox, oy, oz, target);
        for (int k = 0; k < L; ++k) p.edges.push_back(d * std::ldexp(1.0, L - 1 - k));
    } else if (L > 1) {
        // With no target below the point count the last level keeps every point, marked by edge 0,
        // and only the coarser ones are thinned: 3 levels give 4d, 2d, 0.
        double d = pc_estimate_voxel_size(c, ox, oy, oz, n);
        for (int k = 0; k < L - 1; ++k) p.edges.push_back(d * std::ldexp(1.0, L - 1 - k));
        p.edges.push_back(0);
    } else {
        p.edges.push_back(0);
    }
    const double fin = p.edges.back();
    // Levels share a grid when each edge is the finest one times a power of two, within a relative
    // 1e-9: edges 0.4, 0.2, 0.1 give shifts 2, 1, 0. A single level or a last edge of 0 leaves the
    // shifts empty, which sends the builder down its level-by-level path.
    bool shared = p.edges.size() >= 2 && fin > 0;
    std::vector<int32_t> shifts;
    for (double e : p.edges) {
        if (!shared) break;
        if (!(e > 0)) {
            shared = false;
            break;
        }
        double r = e / fin;
        double s = std::round(std::log2(r));
        if (!(s >= 0 && s <= 30) || std::fabs(r - std::ldexp(1.0, static_cast<int>(s))) > 1e-9 * r) {
            shared = false;
            break;
        }
        shifts.push_back(static_cast<int32_t>(s));
    }
    if (shared) p.shifts = shifts;
    return p;
}

namespace {

// Converting a double outside the int64_t range is undefined, so far cells are pinned to plus or
// minus 2^62. The negated compare also catches NaN, which lands in the lowest cell.
int64_t base_cell(double v, double o, double e) {
    double f = std::floor((v - o) / e);
    if (!(f > -4.6e18)) return -(int64_t{1} << 62);
    if (f > 4.6e18) return int64_t{1} << 62;
    return static_cast<int64_t>(f);
}

// One share of the walk: the points from first up to first + count. The cloud and the shifts are
// borrowed and must outlive the thread; levels, base and sets belong to this task alone, so
// threads need no lock.
struct LodTask {
    const PointCloud* cloud;
    double ox, oy, oz, fine;
    const std::vector<int32_t>* shifts;
    uint16_t imin, imax;
    size_t first, count;
    std::vector<LodPointBuffers> levels;
    std::vector<std::vector<int64_t>> base;  // three per kept point, per level
    std::vector<VoxelKeySet> sets;
    bool done = false;
};

void lod_walk(LodTask& t) {
    const size_t L = t.shifts->size();
    t.levels.assign(L, {});
    t.base.assign(L, {});
    t.sets.assign(L, {});
    for (auto& s : t.sets) voxel_set_reserve(s, 0);
    const PointCloud& c = *t.cloud;
    for (size_t i = t.first; i < t.first + t.count; ++i) {
        const int64_t ix = base_cell(c.xyz[3 * i], t.ox, t.fine), iy = base_cell(c.xyz[3 * i + 1], t.oy, t.fine),
                      iz = base_cell(c.xyz[3 * i + 2], t.oz, t.fine);
        for (size_t k = 0; k < L; ++k) {
            // A coarser cell comes from the finest one by a right shift, which rounds down for
            // negative indices as floor does: cell -3 at shift 1 is -2. The coordinates are thus
            // divided only once a point.
            const int s = (*t.shifts)[k];
            if (voxel_set_insert(t.sets[k], ix >> s, iy >> s, iz >> s)) {
                lod_append_point(c, i, t.ox, t.oy, t.oz, t.imin, t.imax, t.levels[k]);
                // Kept unshifted and in step with the level's entries, so the merge can test cells
                // without going back to the coordinates.
                t.base[k].insert(t.base[k].end(), {ix, iy, iz});
            }
        }
    }
}

uint32_t lod_level_task(void* arg) {
    LodTask& t = *static_cast<LodTask*>(arg);
    lod_walk(t);
    // Set last, so a thread that ends early leaves it false and the builder walks the cloud again.
    t.done = true;
    return 0;
}

void copy_entry(const LodPointBuffers& from, size_t j, LodPointBuffers& to) {
    to.positions.insert(to.positions.end(), from.positions.begin() + 3 * j, from.positions.begin() + 3 * j + 3);
    if (!from.colours.empty()) to.colours.insert(to.colours.end(), from.colours.begin() + 3 * j, from.colours.begin() + 3 * j + 3);
    if (!from.grey.empty()) to.grey.push_back(from.grey[j]);
    if (!from.classes.empty()) to.classes.push_back(from.classes[j]);
}

}  // namespace

bool pc_build_lod_levels(const PointCloud& c, double ox, double oy, double oz, int32_t levels,
                         double base_edge, int64_t target, std::vector<LodPointBuffers>& out,
                         std::string& error) {
    error.clear();
    out.clear();
    const int64_t n = c.size();
    if (n == 0) {
        error = "点云为空";
        return false;
    }
    const LodPlan plan = pc_plan_lod_levels(c, ox, oy, oz, levels, base_edge, target);
    const size_t L = plan.edges.size();
    uint16_t imin, imax;
    pc_intensity_range(c, imin, imax);
    if (!plan.shifts.empty()) {
        const double fine = plan.edges.back();
        const int32_t t = pc_worker_count(n);
        std::vector<std::unique_ptr<LodTask>> tasks;
        // Ranges are consecutive and the last one takes the remainder: 10 points on 3 tasks make
        // 3, 3 and 4.
        const size_t per = static_cast<size_t>(n / t);
        for (int32_t k = 0; k < t; ++k) {
            auto task = std::make_unique<LodTask>();
            *task = LodTask{&c, ox, oy, oz, fine, &plan.shifts, imin, imax, k * per,
                            k == t - 1 ? static_cast<size_t>(n) - k * per : per, {}, {}, {}, false};
            tasks.push_back(std::move(task));
        }
        bool all = true;
        if (t >= 2) {
            std::vector<WorkerThread*> threads;
            for (auto& task : tasks) {
                WorkerThread* w = start_worker_thread(lod_level_task, task.get(), nullptr);
                if (!w) {
                    all = false;
                    break;
                }
                threads.push_back(w);
            }
            // Threads that did start are closed even when a later one could not. Only after that
            // are the done flags read and the tasks reused, since a running thread still writes to
            // its task.
            for (WorkerThread* w : threads) close_worker_thread(w);
            for (auto& task : tasks) all = all && task->done;
        }
        if (t < 2 || !all) {
            // A thread that could not start or that faulted leaves its range
            // unwalked: walk everything here, which gives the same levels.
            tasks.resize(1);
            *tasks[0] = LodTask{&c, ox, oy, oz, fine, &plan.shifts, imin, imax, 0, static_cast<size_t>(n), {}, {}, {}, false};
            lod_walk(*tasks[0]);
        }
        out.assign(L, {});
        for (size_t k = 0; k < L; ++k) {
            out[k].edge = plan.edges[k];
            // A single task already holds one entry a voxel, so its buffers are swapped out
            // without copying.
            if (tasks.size() == 1) {
                out[k].positions.swap(tasks[0]->levels[k].positions);
                out[k].colours.swap(tasks[0]->levels[k].colours);
                out[k].grey.swap(tasks[0]->levels[k].grey);
                out[k].classes.swap(tasks[0]->levels[k].classes);
                continue;
            }
            VoxelKeySet set;
            voxel_set_reserve(set, 0);
            const int s = plan.shifts[k];
            // Two ranges may each have kept a point of the same voxel, so the kept points pass
            // through a fresh set. Taking the tasks in range order lets the point with the lowest
            // index win, as in a single walk.
            for (auto& task : tasks) {
                const auto& b = task->base[k];
                for (size_t j = 0; j < b.size() / 3; ++j)
                    if (voxel_set_insert(set, b[3 * j] >> s, b[3 * j + 1] >> s, b[3 * j + 2] >> s))
                        copy_entry(task->levels[k], j, out[k]);
            }
        }
    } else {
        out.assign(L, {});
        for (size_t k = 0; k < L; ++k) {
            out[k].edge = plan.edges[k];
            const double e = plan.edges[k];
            VoxelKeySet set;
            if (e > 0) voxel_set_reserve(set, 0);
            for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
                // Edge 0 bypasses the set and appends every point. For other edges the cell is
                // computed with this level's own edge, as no common grid exists here.
                if (e > 0 && !voxel_set_insert(set, base_cell(c.xyz[3 * i], ox, e), base_cell(c.xyz[3 * i + 1], oy, e),
                                               base_cell(c.xyz[3 * i + 2], oz, e)))
                    continue;
                lod_append_point(c, i, ox, oy, oz, imin, imax, out[k]);
            }
        }
    }
    bool any = false;
    for (const auto& l : out) any = any || l.size() > 0;
    if (!any) {
        error = "抽稀后无可用层级";
        return false;
    }
    return true;
}

int64_t lod_level_render_arrays(const LodPointBuffers& l, int32_t mode, uint32_t mask, double zmin,
                                double zmax, std::vector<float>& pos, std::vector<uint8_t>& col) {
    pos.clear();
    col.clear();
    const int64_t n = l.size();
    if (n == 0) return 0;
    // Modes are 0 colour, 1 elevation, 2 grey and 3 class. An unknown mode, or one whose array the
    // level lacks, becomes elevation, which needs positions only.
    if (mode < 0 || mode > 3) mode = 1;
    if ((mode == 0 && l.colours.empty()) || (mode == 2 && l.grey.empty()) || (mode == 3 && l.classes.empty()))
        mode = 1;
    // An empty or reversed range is replaced by the level's own. The scan includes points the mask
    // hides, so switching classes off does not shift the colours of the rest. A range passed in
    // must be relative to the origin, as the positions are.
    if (zmin >= zmax) {
        zmin = 1e300;
        zmax = -1e300;
        for (int64_t i = 0; i < n; ++i) {
            zmin = std::min(zmin, static_cast<double>(l.positions[3 * i + 2]));
            zmax = std::max(zmax, static_cast<double>(l.positions[3 * i + 2]));
        }
    }
    const bool all = mask == 0xFFFFFFFFu || l.classes.empty();
    for (int64_t i = 0; i < n; ++i) {
        if (!all && !((mask >> l.classes[i]) & 1u)) continue;
        pos.insert(pos.end(), l.positions.begin() + 3 * i, l.positions.begin() + 3 * i + 3);
        uint8_t r, g, b;
        switch (mode) {
            case 0: r = l.colours[3 * i]; g = l.colours[3 * i + 1]; b = l.colours[3 * i + 2]; break;
            case 2: r = g = b = l.grey[i]; break;
            case 3: pc_class_color(l.classes[i], r, g, b); break;
            default: {
                // A level of one single height has no range to scale by, so it takes the middle of
                // the ramp.
                if (zmin >= zmax) elevation_ramp_color(0.5, 0, 1, r, g, b);
                else elevation_ramp_color(l.positions[3 * i + 2], zmin, zmax, r, g, b);
            }
        }
        col.insert(col.end(), {r, g, b});
    }
    return static_cast<int64_t>(pos.size() / 3);
}

int64_t lod_level_count_visible(const LodPointBuffers& l, uint32_t mask) {
    const int64_t n = l.size();
    // Without exactly one class a point the mask cannot be applied, and all points count as
    // visible.
    if (n == 0 || mask == 0xFFFFFFFFu || static_cast<int64_t>(l.classes.size()) != n) return n;
    int64_t k = 0;
    // Adds the mask bit of each class: mask 4 counts the points of class 2 only.
    for (uint8_t c : l.classes) k += (mask >> (c > 31 ? 31 : c)) & 1u;
    return k;
}

bool lod_pick_point(const LodPointBuffers& l, double ox, double oy, double oz, const double v[16],
                    const double p[16], int32_t w, int32_t h, double cx, double cy, double radius,
                    int64_t& index, double& x, double& y, double& z, double& dist, double& depth,
                    int64_t limit) {
    const int64_t n = l.size();
    // The negated compare also refuses a NaN radius. Whenever false is returned, the output
    // arguments are left untouched.
    if (n == 0 || w <= 0 || h <= 0 || !(radius > 0)) return false;
    // The limit sets a stride and is no hard cap: 1000 points with limit 300 give stride 3 and 334
    // tests. A limit of 0 or less tests every point.
    const int64_t stride = (limit > 0 && limit < n) ? n / limit : 1;
    double best = 0, best_depth = 0;
    int64_t bi = -1;
    for (int64_t i = 0; i < n; i += stride) {
        const double q[4] = {l.positions[3 * i], l.positions[3 * i + 1], l.positions[3 * i + 2], 1.0};
        double e[4], c[4];
        // Both matrices are read row by row and applied to a column vector, view first and then
        // projection; transposed ones would give wrong positions.
        for (int r = 0; r < 4; ++r) e[r] = v[4 * r] * q[0] + v[4 * r + 1] * q[1] + v[4 * r + 2] * q[2] + v[4 * r + 3] * q[3];
        for (int r = 0; r < 4; ++r) c[r] = p[4 * r] * e[0] + p[4 * r + 1] * e[1] + p[4 * r + 2] * e[2] + p[4 * r + 3] * e[3];
        // Without a positive w a point is not in front of the eye, and the division below would
        // mirror it or blow up.
        if (c[3] <= 1e-12) continue;
        // Maps -1..1 to pixels and takes the offset from the cursor. Pixel y grows with projected
        // y, so cy must be counted from the edge where projected y is -1.
        const double sx = (c[0] / c[3] * 0.5 + 0.5) * w - cx, sy = (c[1] / c[3] * 0.5 + 0.5) * h - cy;
        const double d2 = sx * sx + sy * sy;
        if (d2 > radius * radius) continue;
        const double dep = c[2] / c[3];
        // The point closest to the cursor wins. When squared distances agree within 1e-7 the
        // smaller depth decides, so of points on one line of sight the front one is picked.
        if (bi < 0 || d2 < best - 1e-7 || (d2 <= best + 1e-7 && dep < best_depth)) {
            bi = i;
            best = d2;
            best_depth = dep;
        }
    }
    if (bi < 0) return false;
    index = bi;
    x = l.positions[3 * bi] + ox;
    y = l.positions[3 * bi + 1] + oy;
    z = l.positions[3 * bi + 2] + oz;
    dist = std::sqrt(best);
    depth = best_depth;
    return true;
}

}  // namespace lq
