// Ground by a progressive morphological filter over the lowest-point grid.
#include "terrain/class_grids_internal.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace lq {

namespace {

// One line of a sliding minimum (mode 0) or maximum (mode 1): dst[k] is the
// extreme of src over the elements at most `half` away, cut at the ends.
// A monotonic queue keeps it linear in the length for every window.
void sliding_line(const float* src, float* dst, int64_t len, int64_t stride, int64_t half, int mode,
                  std::vector<int64_t>& q) {
    // The queue holds indices, not values, and pops by moving head and tail. Each element enters
    // once, so len slots are enough, and the caller's vector is reused from line to line. src is
    // read again through the queue after dst has been written, so the two must not overlap.
    q.resize(static_cast<size_t>(len));
    int64_t head = 0, tail = 0;
    // The output lags the input by half, so the loop runs half steps past the end to write the
    // last elements; nothing enters the queue there.
    for (int64_t j = 0; j < len + half; ++j) {
        if (j < len) {
            float v = src[j * stride];
            // An older element that the new one equals or beats can be dropped: it leaves the
            // window sooner and can never be the extreme again. For the minimum of 5, 3, 4 with
            // half 1, the 3 removes the 5 and is the result at all three places.
            if (mode == 0)
                while (tail > head && src[q[tail - 1] * stride] >= v) --tail;
            else
                while (tail > head && src[q[tail - 1] * stride] <= v) --tail;
            q[tail++] = j;
        }
        // Centre of the window that has just become complete. The newest index in the queue is
        // never less than c, so dropping expired entries from the front cannot empty it.
        int64_t c = j - half;
        if (c < 0) continue;
        while (q[head] < c - half) ++head;
        dst[c * stride] = src[q[head] * stride];
    }
}

// slope sets how fast the allowed height step grows with the window. max_threshold caps that step
// and is also the final tolerance for single points above their cell's lowest height.
struct Preset {
    double slope, max_threshold;
};

// Any value other than 0 and 2 falls to the middle preset, so an unknown number is not an error.
Preset preset_of(int32_t p) {
    if (p == 0) return {0.5, 2.0};
    if (p == 2) return {1.5, 3.5};
    return {1.0, 2.5};
}

}  // namespace

// A negative half counts as 0, which copies the grid. Running rows and then columns with the same
// half gives the extreme over a square window. src and dst have to be separate buffers.
void sliding_min_max_rows(const float* src, float* dst, int64_t width, int64_t height, int64_t half, int mode) {
    if (width <= 0 || height <= 0) return;
    if (half < 0) half = 0;
    std::vector<int64_t> q;
    for (int64_t r = 0; r < height; ++r) sliding_line(src + r * width, dst + r * width, width, 1, half, mode, q);
}

// Same filter with the row width as stride, so neighbouring elements of a line lie one row apart.
void sliding_min_max_columns(const float* src, float* dst, int64_t width, int64_t height, int64_t half,
                             int mode) {
    if (width <= 0 || height <= 0) return;
    if (half < 0) half = 0;
    std::vector<int64_t> q;
    for (int64_t c = 0; c < width; ++c) sliding_line(src + c, dst + c, height, width, half, mode, q);
}

namespace {

// The core over a cloud's dense extent: far isolated points take no part.
bool grid_core(PointCloud& pc, const TerrainFrame& f, int32_t terrain_preset, std::vector<float>& lowest,
               std::vector<uint8_t>& ground_mask, std::vector<float>& opened, double& cell, int64_t& nx, int64_t& ny,
               double& ground_threshold, std::string& err, ThresholdProgressFn cb, void* user) {
    const double w = f.width(), h = f.height();
    // Three times the mean point spacing, kept within 0.5 to 2. An area of 10000 with 40000 points
    // has spacing 0.5 and gets cell 1.5. The negated comparison below also sends NaN to 0.5.
    cell = 3.0 * std::sqrt(f.area / static_cast<double>(f.points));
    if (!(cell >= 0.5)) cell = 0.5;
    if (cell > 2.0) cell = 2.0;
    double fx = grid_span_cells(w, cell), fy = grid_span_cells(h, cell);
    if (!grid_size_ok(fx, fy)) {
        err = grid_too_large_message("分类格网", w, h, cell);
        return false;
    }
    const Preset preset = preset_of(terrain_preset);
    const bool has_class = !pc.classification.empty();
    // Noise is left out, or a low outlier would become its cell's lowest height. has_class keeps
    // the test from indexing an empty class array.
    lowest_grid_in_frame(pc, f, cell, lowest, nx, ny,
                         [&](int64_t i) { return !has_class || pc.classification[i] != 7; });
    const size_t cells = static_cast<size_t>(nx * ny);
    // Filling leaves a grid without any height as it was.
    if (std::all_of(lowest.begin(), lowest.end(), [](float v) { return v == DEM_NODATA; })) {
        err = "点云高程异常，无法分类";
        return false;
    }
    // Every cell starts as ground, and the passes can only clear flags, so a cell rejected by a
    // small window stays rejected.
    ground_mask.assign(cells, 1);

    // The first entry exists only so that sizes[k] - sizes[k - 1] works for k = 1. That pass has
    // half 0, so the opening returns the grid itself; the last has half 16, a window of 33 cells.
    static const int64_t sizes[7] = {1, 1, 2, 4, 8, 16, 32};
    std::vector<float> padded, tmp, eroded;
    int64_t last_half = 0, last_pw = 0;
    for (int k = 1; k <= 6; ++k) {
        const int64_t half = sizes[k] / 2;
        const int64_t pw = nx + 2 * half, ph = ny + 2 * half;
        padded.resize(static_cast<size_t>(pw * ph));
        for (int64_t r = 0; r < ph; ++r) {
            // The margin repeats the nearest edge cell. Without it the windows would be cut at the
            // border and the opening would behave differently there than inside.
            int64_t sr = std::clamp<int64_t>(r - half, 0, ny - 1);
            for (int64_t c = 0; c < pw; ++c) {
                int64_t sc = std::clamp<int64_t>(c - half, 0, nx - 1);
                padded[static_cast<size_t>(r * pw + c)] = lowest[static_cast<size_t>(sr * nx + sc)];
            }
        }
        tmp.resize(padded.size());
        eroded.resize(padded.size());
        // Minimum and then maximum over the same window is a morphological opening: raised objects
        // narrower than the window vanish, broad ground stays. The last call writes back into
        // padded, so from here on it holds the opened surface and no longer the input.
        sliding_min_max_rows(padded.data(), tmp.data(), pw, ph, half, 0);
        sliding_min_max_columns(tmp.data(), eroded.data(), pw, ph, half, 0);
        sliding_min_max_rows(eroded.data(), tmp.data(), pw, ph, half, 1);
        sliding_min_max_columns(tmp.data(), padded.data(), pw, ph, half, 1);
        // The allowed step grows with the increase in window size. With cell 1.5 and slope 1, k =
        // 1 gives 0.15, k = 2 gives 1.65, and k = 3 would give 3.15 but is capped at 2.5.
        const double t = std::min(preset.max_threshold,
                                  static_cast<double>(sizes[k] - sizes[k - 1]) * cell * preset.slope + 0.15);
        for (int64_t r = 0; r < ny; ++r)
            for (int64_t c = 0; c < nx; ++c) {
                size_t idx = static_cast<size_t>(r * nx + c);
                if (!ground_mask[idx]) continue;
                // Each pass compares with the original lowest heights, not with the surface opened
                // before. The opened value sits half cells further in because of the margin.
                double d = static_cast<double>(lowest[idx]) -
                           static_cast<double>(padded[static_cast<size_t>((r + half) * pw + c + half)]);
                if (d > t) ground_mask[idx] = 0;
            }
        if (cb) cb(5 + 15 * k, user, t);
        // padded has a different width in each pass, so its last geometry is kept for cutting the
        // margin off after the loop.
        last_half = half;
        last_pw = pw;
    }
    opened.resize(cells);
    for (int64_t r = 0; r < ny; ++r)
        for (int64_t c = 0; c < nx; ++c)
            opened[static_cast<size_t>(r * nx + c)] =
                padded[static_cast<size_t>((r + last_half) * last_pw + c + last_half)];
    ground_threshold = preset.max_threshold;
    return true;
}

// The refusals before any grid, shared by the core and the classifier.
bool grid_frame(PointCloud& pc, TerrainFrame& f, std::string& err) {
    if (pc.size() == 0) {
        err = "点云为空，无法分类";
        return false;
    }
    if (!terrain_frame(pc, f)) {
        err = "点云水平范围为 0，无法分类";
        return false;
    }
    return true;
}

}  // namespace

// Works on the cloud as given: no metric conversion and no catch for bad_alloc, both of which
// classify_ground_grid adds. The cell limits of 0.5 and 2 therefore apply in the cloud's own
// units.
bool ground_grid_core(PointCloud& pc, int32_t terrain_preset, std::vector<float>& lowest,
                      std::vector<uint8_t>& ground_mask, std::vector<float>& opened, double& cell, int64_t& nx,
                      int64_t& ny, double& ground_threshold, std::string& err, ThresholdProgressFn cb,
                      void* user) {
    TerrainFrame f;
    return grid_frame(pc, f, err) && grid_core(pc, f, terrain_preset, lowest, ground_mask, opened, cell, nx, ny,
                                               ground_threshold, err, cb, user);
}

// Only promotes points to ground. One that fails the test keeps its class, even if that was
// already 2, and assigned also counts points that were ground before.
bool classify_ground_grid(PointCloud& cloud, int32_t terrain_preset, uint64_t& assigned, std::string& err,
                          ThresholdProgressFn cb, void* user) {
    assigned = 0;
    return with_metric_cloud(cloud, err, [&](PointCloud& pc) {
        try {
            std::vector<float> lowest, opened;
            std::vector<uint8_t> mask;
            double cell = 0, threshold = 0;
            int64_t nx = 0, ny = 0;
            TerrainFrame f;
            if (!grid_frame(pc, f, err) ||
                !grid_core(pc, f, terrain_preset, lowest, mask, opened, cell, nx, ny, threshold, err, cb, user))
                return false;
            const int64_t n = pc.size();
            // Classes are created only after the grid has succeeded, so a refused cloud without
            // classes stays without them.
            if (pc.classification.empty()) pc.classification.assign(static_cast<size_t>(n), 1);
            const double inv = 1.0 / cell;
            for (int64_t i = 0; i < n; ++i) {
                // Noise points were left out of the lowest grid; turning them
                // into ground would dig pits at them in every later DEM.
                if (pc.classification[i] == 7 || f.is_far(i)) continue;
                const double* p = &pc.xyz[3 * i];
                int64_t c = grid_index_clamped(p[0], f.min_x, inv, nx);
                int64_t r = grid_index_clamped(p[1], f.min_y, inv, ny);
                size_t idx = static_cast<size_t>(r * nx + c);
                // The height is taken above the lowest point of the cell, not above the opened
                // surface. In a ground cell with lowest height 100.0 and threshold 2.5, a point at
                // 102.3 becomes ground and one at 102.6 does not.
                if (mask[idx] && p[2] - static_cast<double>(lowest[idx]) <= threshold) {
                    pc.classification[i] = 2;
                    ++assigned;
                }
            }
            return true;
        } catch (const std::bad_alloc&) {
            assigned = 0;
            err = "内存不足，请先抽稀再分类";
            return false;
        }
    });
}

}  // namespace lq
