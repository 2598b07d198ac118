// Noise points, classes by height above ground, and classes by bins of
// intensity or elevation.
#include "core/task/worker_thread.h"
#include "terrain/class_grids_internal.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace lq {

// Tests the points of one range [first, end) against the grid noise_grid built and gives class 7
// to those that fail. A point fails when it lies clearly below the cells around it, or when too
// few points lie within the radius. Ranges run at the same time without a lock: the grid is only
// read, and a worker touches classes at indices of its own range only.
uint32_t noise_filter_worker(void* arg) {
    NoiseTask& t = *static_cast<NoiseTask*>(arg);
    t.marked = 0;
    PointCloud& pc = *t.cloud;
    const int64_t nx = t.nx, ny = t.ny;
    const double inv = 1.0 / t.cell;
    const bool has_class = !pc.classification.empty();
    int64_t pending = 0;
    for (int64_t i = t.first; i < t.end; ++i) {
        // Progress goes to the shared counter in blocks of 4096, so that threads seldom contend
        // for it. Counting comes before the skips below, so skipped points count as done too; the
        // remainder is added after the loop.
        if (++pending == 4096) {
            if (t.progress) t.progress->fetch_add(4096);
            pending = 0;
        }
        // noise_grid has already settled the far points, and clamping would place them in a border
        // cell they do not belong to.
        if (t.skip && t.skip[i]) continue;
        // A zero mask tests all classes. Otherwise class 0 is taken as class 1, and codes from 32
        // up have no bit in the mask, so they are tested whatever it holds. The c < 32 check also
        // keeps the shift within the width of the mask.
        if (t.class_mask != 0) {
            unsigned c = has_class ? pc.classification[i] : 1u;
            if (c == 0) c = 1;
            if (c < 32 && !((t.class_mask >> c) & 1u)) continue;
        }
        const double* p = &pc.xyz[3 * i];
        int64_t v = grid_index_clamped(p[0], t.origin_x, inv, nx);
        int64_t r = grid_index_clamped(p[1], t.origin_y, inv, ny);
        bool found = false;
        float wmin = 0;
        for (int64_t rr = r - 1; rr <= r + 1; ++rr) {
            if (rr < 0 || rr >= ny) continue;
            for (int64_t cc = v - 1; cc <= v + 1; ++cc) {
                // The point's own cell is left out because the point may itself be the lowest
                // there, and it could then never lie below the minimum.
                if (cc < 0 || cc >= nx || (rr == r && cc == v)) continue;
                float z = t.lowest[rr * nx + cc];
                if (z == 3.0e30f) continue;
                if (!found || z < wmin) wmin = z;
                found = true;
            }
        }
        bool noise = false;
        // With a lowest neighbouring height of 100.0, a point at 99.4 is noise at once, while one
        // at 99.5 goes on to the neighbour count. If all eight cells around are empty, only that
        // count decides.
        if (found && p[2] < static_cast<double>(wmin) - 0.5) {
            noise = true;
        } else {
            // The search radius equals the cell edge, so the 3 by 3 window reaches all points that
            // can be near enough. Counting stops at min_neighbours: the break leaves the innermost
            // loop and the conditions of the two outer loops end the rest.
            int32_t count = 0;
            for (int64_t rr = r - 1; rr <= r + 1 && count < t.min_neighbours; ++rr) {
                if (rr < 0 || rr >= ny) continue;
                for (int64_t cc = v - 1; cc <= v + 1 && count < t.min_neighbours; ++cc) {
                    if (cc < 0 || cc >= nx) continue;
                    int64_t k = rr * nx + cc;
                    for (int64_t s = t.cell_start[k]; s < t.cell_start[k + 1]; ++s) {
                        int64_t j = t.sorted[s];
                        // A point is not its own neighbour, but a duplicate at the same position
                        // is another index and does count.
                        if (j == i) continue;
                        const double* q = &pc.xyz[3 * j];
                        double dx = q[0] - p[0], dy = q[1] - p[1], dz = q[2] - p[2];
                        if (dx * dx + dy * dy + dz * dz <= t.radius2 && ++count >= t.min_neighbours) break;
                    }
                }
            }
            noise = count < t.min_neighbours;
        }
        if (noise) {
            pc.classification[i] = 7;
            ++t.marked;
        }
    }
    if (t.progress && pending) t.progress->fetch_add(pending);
    return 0;
}

namespace {

// Sorts the points into a square grid by counting sort, marks the far points itself and lets
// workers test the rest in ranges. It only adds to assigned, so the caller must set that to zero
// first.
bool noise_grid(PointCloud& pc, int32_t min_neighbours, uint32_t class_mask, uint64_t& assigned, std::string& err,
                ProgressFn cb, void* user) {
    const int64_t n = pc.size();
    if (n == 0) {
        err = "点云为空";
        return false;
    }
    TerrainFrame f;
    if (!terrain_frame(pc, f)) {
        err = "点云水平范围为 0";
        return false;
    }
    if (min_neighbours < 1) min_neighbours = 2;
    const double w = f.width(), h = f.height();
    // The cell edge, which is also the search radius, is five times the mean point spacing, held
    // between 1 and 10. One point per 4 square units gives a spacing of 2 and an edge of 10; a
    // hundred points per square unit give 0.5, raised to 1. The negated test turns NaN into 1 as
    // well.
    double l = 5.0 * std::sqrt(f.area / static_cast<double>(f.points));
    if (!(l >= 1.0)) l = 1.0;
    if (l > 10.0) l = 10.0;
    double fx = grid_span_cells(w, l), fy = grid_span_cells(h, l);
    if (!grid_size_ok(fx, fy)) {
        err = grid_too_large_message("噪声分类格网", w, h, l);
        return false;
    }
    try {
        const int64_t nx = static_cast<int64_t>(fx), ny = static_cast<int64_t>(fy);
        const size_t cells = static_cast<size_t>(nx * ny);
        // The fill value marks an empty cell and must stay equal to the one noise_filter_worker
        // compares with.
        std::vector<float> lowest(cells, 3.0e30f);
        // Counts are stored one slot higher than their cell, which is why start has cells + 1
        // entries. After summing, cell k owns sorted[start[k]] up to, but not including,
        // sorted[start[k + 1]].
        std::vector<int64_t> start(cells + 1, 0), sorted(static_cast<size_t>(f.points));
        std::vector<int64_t> cell_of(static_cast<size_t>(n), -1);
        const double inv = 1.0 / l;
        for (int64_t i = 0; i < n; ++i) {
            if (f.is_far(i)) continue;  // no neighbour of anything
            int64_t c = grid_index_clamped(pc.xyz[3 * i], f.min_x, inv, nx);
            int64_t r = grid_index_clamped(pc.xyz[3 * i + 1], f.min_y, inv, ny);
            int64_t k = r * nx + c;
            cell_of[i] = k;
            ++start[static_cast<size_t>(k) + 1];
            float z = static_cast<float>(pc.xyz[3 * i + 2]);
            if (z < lowest[static_cast<size_t>(k)]) lowest[static_cast<size_t>(k)] = z;
        }
        // Cells with 2, 0 and 3 points turn start from 0, 2, 0, 3 into 0, 2, 2, 5.
        for (size_t k = 0; k < cells; ++k) start[k + 1] += start[k];
        {
            // The write positions advance in a copy, because the workers still need the unchanged
            // starts.
            std::vector<int64_t> fill(start.begin(), start.end() - 1);
            for (int64_t i = 0; i < n; ++i)
                if (cell_of[i] >= 0) sorted[static_cast<size_t>(fill[static_cast<size_t>(cell_of[i])]++)] = i;
        }
        cell_of.clear();
        cell_of.shrink_to_fit();
        // The class array must exist before the workers start, since they write to it by index and
        // cannot resize it while others use it.
        if (pc.classification.empty()) pc.classification.assign(static_cast<size_t>(n), 1);
        // A point far from the cloud, with no neighbour near it, is noise by
        // the isolation test itself; the admitted ones are marked here.
        for (int64_t i = 0; i < n && !f.far.empty(); ++i) {
            if (!f.is_far(i)) continue;
            unsigned c = pc.classification[i] == 0 ? 1u : pc.classification[i];
            if (class_mask != 0 && c < 32 && !((class_mask >> c) & 1u)) continue;
            pc.classification[i] = 7;
            ++assigned;
        }

        const int T = terrain_worker_count();
        // Rounded up so that T ranges cover all points: 10 points on 4 workers give ranges of 3,
        // 3, 3 and 1. With few points the later ranges are empty, because both ends are capped at
        // n.
        const int64_t chunk = (n + T - 1) / T;
        std::atomic<int64_t> progress{0};
        std::vector<NoiseTask> tasks(static_cast<size_t>(T));
        for (int t = 0; t < T; ++t) {
            NoiseTask& k = tasks[static_cast<size_t>(t)];
            k.cloud = &pc;
            k.lowest = lowest.data();
            k.cell_start = start.data();
            k.sorted = sorted.data();
            k.nx = nx;
            k.ny = ny;
            k.first = std::min<int64_t>(t * chunk, n);
            k.end = std::min<int64_t>(t * chunk + chunk, n);
            k.radius2 = l * l;
            k.origin_x = f.min_x;
            k.origin_y = f.min_y;
            k.cell = l;
            k.progress = &progress;
            k.min_neighbours = min_neighbours;
            k.class_mask = class_mask;
            k.skip = f.far.empty() ? nullptr : f.far.data();
        }
        std::vector<WorkerThread*> threads;
        // Reserving first keeps push_back from allocating, and so from throwing, while threads
        // already use the local vectors that unwinding would destroy.
        threads.reserve(tasks.size());
        for (NoiseTask& k : tasks) {
            WorkerThread* th = start_worker_thread(noise_filter_worker, &k, nullptr);
            // A range whose thread could not start is tested here instead, so
            // that success always means every point was tested.
            if (!th)
                noise_filter_worker(&k);
            else
                threads.push_back(th);
        }
        // The tasks point into local vectors, so the function must not return before the threads
        // have finished. Progress is scaled to 96 here, and 100 is reported once the counts are
        // added up.
        while (!threads.empty() && !wait_worker_threads(threads.data(), threads.size(), 200))
            report_progress(cb, user, static_cast<int>(progress.load() * 96 / n));
        for (WorkerThread* th : threads) close_worker_thread(th);
        for (const NoiseTask& k : tasks) assigned += static_cast<uint64_t>(k.marked);
        report_progress(cb, user, 100);
        return true;
    } catch (const std::bad_alloc&) {
        assigned = 0;
        err = "内存不足，请先抽稀";
        return false;
    }
}

}  // namespace

bool classify_noise_grid(PointCloud& pc, int32_t min_neighbours, uint32_t class_mask, uint64_t& assigned,
                         std::string& err, ProgressFn cb, void* user) {
    assigned = 0;
    return with_metric_cloud(
        pc, err, [&](PointCloud& m) { return noise_grid(m, min_neighbours, class_mask, assigned, err, cb, user); });
}

// The defaults are two neighbours and a zero mask, which tests all classes.
bool classify_noise(PointCloud& pc, uint64_t& assigned, std::string& err, ProgressFn cb, void* user) {
    return classify_noise_grid(pc, 2, 0, assigned, err, cb, user);
}

namespace {

// Gives class cls to points whose height over a grid of lowest heights lies in [low, high). On
// success text holds a summary, on failure the reason.
bool height_above_ground(PointCloud& pc, double low, double high, int32_t cls, int64_t& assigned, std::string& text,
                         ProgressFn cb, void* user) {
    const int64_t n = pc.size();
    if (n == 0) {
        text = "点云为空";
        return false;
    }
    // The negated comparison also refuses a NaN limit.
    if (!(low < high)) {
        text = "高度区间无效（上限必须大于下限）";
        return false;
    }
    // A class is one byte: a larger code would silently wrap into another.
    if (cls < 0 || cls > 255) {
        text = "类别代码无效（须为 0–255）";
        return false;
    }
    TerrainFrame f;
    if (!terrain_frame(pc, f)) {
        text = "点云水平范围为 0";
        return false;
    }
    const double w = f.width(), h = f.height();
    // One and a half times the mean spacing, between 0.5 and 2: one point per square unit gives
    // 1.5.
    double cw = 1.5 * std::sqrt(f.area / static_cast<double>(f.points));
    if (!(cw >= 0.5)) cw = 0.5;
    if (cw > 2.0) cw = 2.0;
    double fx = grid_span_cells(w, cw), fy = grid_span_cells(h, cw);
    if (!grid_size_ok(fx, fy)) {
        text = grid_too_large_message("DTM 格网", w, h, cw);
        return false;
    }
    try {
        int64_t ground = 0;
        if (!pc.classification.empty())
            for (int64_t i = 0; i < n; ++i) ground += pc.classification[i] == 2 && !f.is_far(i);
        // With 99 ground points or fewer the surface is taken from the lowest of all classes
        // instead, and the summary says so. When from_ground is true the class array is not empty,
        // so the filter below may index it.
        const bool from_ground = ground >= 100;
        int64_t nx = 0, ny = 0;
        std::vector<float> dtm;
        lowest_grid_in_frame(pc, f, cw, dtm, nx, ny,
                             [&](int64_t i) { return !from_ground || pc.classification[i] == 2; });
        const double inv = 1.0 / cw;
        // Filling leaves a grid without any height as it was.
        if (std::all_of(dtm.begin(), dtm.end(), [](float v) { return v == DEM_NODATA; })) {
            text = "点云高程异常";
            return false;
        }
        // Created only after the checks above, so a cloud they refuse does not gain a class array.
        if (pc.classification.empty()) pc.classification.assign(static_cast<size_t>(n), 1);
        for (int64_t i = 0; i < n; ++i) {
            if (cb && i % 65536 == 0) cb(static_cast<int>(i * 96 / n), user);
            if (f.is_far(i)) continue;  // no ground under it
            int64_t c = grid_index_clamped(pc.xyz[3 * i], f.min_x, inv, nx);
            int64_t r = grid_index_clamped(pc.xyz[3 * i + 1], f.min_y, inv, ny);
            double dz = pc.xyz[3 * i + 2] - static_cast<double>(dtm[static_cast<size_t>(r * nx + c)]);
            // With limits 2 and 5, a height of 2.0 is taken and 5.0 is not, so adjoining intervals
            // share no point. A NaN height fails the test and keeps its class.
            if (low <= dz && dz < high) {
                pc.classification[i] = static_cast<uint8_t>(cls);
                ++assigned;
            }
        }
        report_progress(cb, user, 100);
        text = pc_format("离地高度 [%.2f, %.2f) m ⇒ 类 %d：%s 点（DTM %s）", low, high, cls,
                         format_point_count(assigned).c_str(),
                         from_ground ? "由地面点(类2)构建" : "退化为全点最低面（建议先跑地面分类）");
        return true;
    } catch (const std::bad_alloc&) {
        assigned = 0;
        text = "内存不足，请先抽稀";
        return false;
    }
}

}  // namespace

bool classify_height_above_ground(PointCloud& pc, double low, double high, int32_t cls, int64_t& assigned,
                                  std::string& text, ProgressFn cb, void* user) {
    assigned = 0;
    return with_metric_cloud(
        pc, text, [&](PointCloud& m) { return height_above_ground(m, low, high, cls, assigned, text, cb, user); });
}

// Writes a copy of src to out with classes by bins of elevation (mode 0) or intensity (mode 1);
// src itself stays unchanged.
bool classify_by_binning(const PointCloud& src, uint32_t mode, double start, double step, PointCloud& out,
                         std::string& text) {
    text.clear();
    const int64_t n = src.size();
    if (n == 0) {
        text = "点云为空";
        return false;
    }
    if (mode > 1) {
        text = "未知的分类方式";
        return false;
    }
    if (!(step > 0)) {
        text = "分档步长必须大于 0";
        return false;
    }
    if (mode == 1 && src.intensity.empty()) {
        text = "该点云无强度数据，无法按强度分档";
        return false;
    }
    // Elevation bins are given in metres, the heights are in the cloud's unit.
    const double up = mode == 0 ? terrain_units(src).vertical : 1.0;
    // With 0.3048 m to the unit, a start of 3.048 m becomes 10 units. Intensities are divided by 1
    // and stay as given.
    const double start_u = start / up, step_u = step / up;
    try {
        pc_copy_assign(out, src);
        out.classification.resize(static_cast<size_t>(n));
        int64_t kept = 0, given = 0;
        for (int64_t i = 0; i < n; ++i) {
            double v = mode == 1 ? static_cast<double>(src.intensity[i]) : src.xyz[3 * i + 2];
            // Only the low five bits of the old class are kept, so 66 becomes 2; a cloud without
            // classes gives 1.
            uint8_t own = src.classification.empty() ? 1 : static_cast<uint8_t>(src.classification[i] & 31);
            if (!(v >= start_u)) {  // below the start, and NaN heights
                out.classification[i] = own;
                ++kept;
                continue;
            }
            // The bin is compared as a double: with a tiny step it may lie far
            // beyond the range of an integer.
            double bin = std::floor((v - start_u) / step_u);
            // Bins 0 to 3 become classes 2 to 5 and all higher ones class 6. With start 10 and
            // step 5, a value of 12 gets class 2, 27 gets class 5, and 30 gets class 6.
            out.classification[i] = bin < 4.0 ? static_cast<uint8_t>(2 + static_cast<int>(bin)) : 6;
            ++given;
        }
        pc_compute_bounds(out);
        text = pc_format("%s分档：起点 %.3f、步长 %.3f ⇒ 赋类 %s 点，起点以下保持原类 %s 点", mode == 1 ? "强度" : "高程",
                         start, step, format_point_count(given).c_str(), format_point_count(kept).c_str());
        return true;
    } catch (const std::bad_alloc&) {
        text = "内存不足";
        return false;
    }
}

}  // namespace lq
