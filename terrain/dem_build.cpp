// DEM from the points of chosen classes: lowest (or highest) height per
// cell, optional breakline burning, enclosed-hole filling, despiking and a
// separable Gaussian smoothing that stops at breaklines.
#include "terrain/dem.h"

#include "pointcloud/pc_classes.h"
#include "terrain/cloud_frame.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace lq {

// Marks masked cells with at most one masked cell among their eight neighbours. A mask shorter
// than the grid yields all zeros, so out can be indexed by cell whenever the grid has cells.
void mask_line_ends(const std::vector<uint8_t>& mask, int64_t nx, int64_t ny, std::vector<uint8_t>& out) {
    out.assign(nx > 0 && ny > 0 ? static_cast<size_t>(nx * ny) : 0, 0);
    if (out.empty() || mask.size() < out.size()) return;
    for (int64_t r = 0; r < ny; ++r)
        for (int64_t c = 0; c < nx; ++c) {
            if (!mask[r * nx + c]) continue;
            int count = 0;
            for (int64_t dr = -1; dr <= 1; ++dr)
                for (int64_t dc = -1; dc <= 1; ++dc) {
                    int64_t rr = r + dr, cc = c + dc;
                    if ((dr || dc) && rr >= 0 && rr < ny && cc >= 0 && cc < nx && mask[rr * nx + cc]) ++count;
                }
            // In a run A-B-C, A and C have one neighbour and are ends, B has two and is not. A
            // lone cell has none and counts as an end too.
            if (count <= 1) out[r * nx + c] = 1;
        }
}

// Replaces a height by the median of its 3x3 window when the two differ by more than threshold.
// The second pass judges the corrected heights, so it can catch spikes that a neighbouring spike
// hid in the first.
void dem_despike(std::vector<float>& z, int64_t nx, int64_t ny, float nodata, double threshold,
                 const std::vector<uint8_t>* constrained) {
    if (nx <= 0 || ny <= 0 || z.size() < static_cast<size_t>(nx * ny)) return;
    const size_t cells = static_cast<size_t>(nx * ny);
    const bool has_c = constrained && constrained->size() >= cells;
    // Only the entries of cells marked in the current pass are meaningful.
    std::vector<float> median(cells);
    std::vector<int64_t> marked;
    for (int pass = 0; pass < 2; ++pass) {
        marked.clear();
        for (int64_t r = 0; r < ny; ++r)
            for (int64_t c = 0; c < nx; ++c) {
                const size_t k = static_cast<size_t>(r * nx + c);
                const float v = z[k];
                if (v == nodata) continue;
                float w[9];
                int n = 0;
                for (int64_t dr = -1; dr <= 1; ++dr) {
                    int64_t rr = r + dr;
                    if (rr < 0 || rr >= ny) continue;
                    for (int64_t dc = -1; dc <= 1; ++dc) {
                        int64_t cc = c + dc;
                        if (cc < 0 || cc >= nx) continue;
                        float q = z[static_cast<size_t>(rr * nx + cc)];
                        if (q != nodata) w[n++] = q;
                    }
                }
                for (int a = 1; a < n; ++a)  // nine values at most: insertion sort
                    for (int b = a; b > 0 && w[b - 1] > w[b]; --b) std::swap(w[b - 1], w[b]);
                // The cell itself is in the window, so n is at least 1. An even count takes the
                // upper middle value: 1, 2, 3, 9 gives 3.
                const float m = w[n / 2];
                // Constrained cells are never replaced, yet they still count in the windows of
                // their neighbours.
                if ((!has_c || !(*constrained)[k]) &&
                    std::fabs(static_cast<double>(v) - static_cast<double>(m)) > threshold) {
                    marked.push_back(static_cast<int64_t>(k));
                    median[k] = m;
                }
            }
        if (marked.empty()) return;
        // Writing only after the full scan keeps every median of the pass based on the same
        // heights, whatever the scan order.
        for (int64_t k : marked) z[static_cast<size_t>(k)] = median[static_cast<size_t>(k)];
    }
}

// Leaves empty cells connected to the grid's edge empty and fills the others from their rims
// inward, each with its lowest neighbouring height. With sources given, cells are coded 0 for
// points, 1 for constraint and 2 for still empty; without it every filled cell counts in
// from_other.
void dem_fill_enclosed_holes(std::vector<float>& z, int64_t nx, int64_t ny, float nodata, int64_t& enclosed,
                             int64_t& border_connected, const std::vector<uint8_t>* constrained,
                             std::vector<uint8_t>* sources, int64_t* from_constraint, int64_t* from_other) {
    enclosed = border_connected = 0;
    if (from_constraint) *from_constraint = 0;
    if (from_other) *from_other = 0;
    if (nx <= 0 || ny <= 0 || z.size() < static_cast<size_t>(nx * ny)) return;
    const size_t cells = static_cast<size_t>(nx * ny);
    const bool has_c = constrained && constrained->size() >= cells;
    if (sources) {
        // Edge-connected cells keep this 2; enclosed holes are overwritten with 0 or 1 as they are
        // filled.
        sources->assign(cells, 2);
        for (size_t k = 0; k < cells; ++k) {
            if (has_c && (*constrained)[k])
                (*sources)[k] = 1;
            else if (z[k] != nodata)
                (*sources)[k] = 0;
        }
    }
    int64_t empty = 0;
    for (size_t k = 0; k < cells; ++k) empty += z[k] == nodata;
    if (empty == 0) return;
    // Explicit stack: a recursive flood over millions of cells would overflow
    // the thread's stack.
    std::vector<uint8_t> border(cells, 0);
    std::vector<int64_t> stack;
    // Marking a cell when it is pushed, not when it is popped, lets it enter the stack only once,
    // so the stack never exceeds the cell count. Corners seeded twice are harmless for the same
    // reason.
    auto seed = [&](int64_t r, int64_t c) {
        size_t k = static_cast<size_t>(r * nx + c);
        if (z[k] == nodata && !border[k]) {
            border[k] = 1;
            stack.push_back(static_cast<int64_t>(k));
        }
    };
    for (int64_t c = 0; c < nx; ++c) {
        seed(0, c);
        seed(ny - 1, c);
    }
    for (int64_t r = 0; r < ny; ++r) {
        seed(r, 0);
        seed(r, nx - 1);
    }
    // The flood spreads through four neighbours only, so a hole that touches the outside gap just
    // at a corner still counts as enclosed.
    while (!stack.empty()) {
        int64_t k = stack.back();
        stack.pop_back();
        int64_t r = k / nx, c = k % nx;
        if (c > 0) seed(r, c - 1);
        if (c + 1 < nx) seed(r, c + 1);
        if (r > 0) seed(r - 1, c);
        if (r + 1 < ny) seed(r + 1, c);
    }
    std::vector<int64_t> holes;
    for (size_t k = 0; k < cells; ++k) {
        if (border[k])
            ++border_connected;
        else if (z[k] == nodata)
            holes.push_back(static_cast<int64_t>(k));
    }
    enclosed = empty - border_connected;
    if (enclosed == 0) return;
    // The lowest height of the grid, taken before filling, is the fallback for cells the passes
    // below don't reach.
    float m = 0;
    bool have_m = false;
    for (size_t k = 0; k < cells; ++k)
        if (z[k] != nodata && (!have_m || z[k] < m)) {
            m = z[k];
            have_m = true;
        }
    static const int kOrder[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}};
    std::vector<float> val(holes.size());
    std::vector<int64_t> from(holes.size());
    std::vector<int64_t> still;
    // Each pass closes one ring of a hole. A 5x5 hole loses 16 cells, then 8, then its centre; a
    // square hole 128 cells wide just closes in 64 passes, while one of 129 leaves its centre to
    // the fallback.
    for (int pass = 0; pass < 64 && !holes.empty(); ++pass) {
        for (size_t h = 0; h < holes.size(); ++h) {
            int64_t r = holes[h] / nx, c = holes[h] % nx;
            float best = nodata;
            int64_t at = -1;
            for (const auto& o : kOrder) {
                int64_t rr = r + o[0], cc = c + o[1];
                if (rr < 0 || rr >= ny || cc < 0 || cc >= nx) continue;
                float q = z[static_cast<size_t>(rr * nx + cc)];
                // Testing at first lets any height replace the nodata start value, however nodata
                // compares. Equal heights keep the earlier entry of kOrder, which then decides the
                // source code.
                if (q != nodata && (at < 0 || q < best)) {
                    best = q;
                    at = rr * nx + cc;
                }
            }
            val[h] = best;
            from[h] = at;
        }
        still.clear();
        // Codes of this pass come from the state before it, like the values.
        std::vector<uint8_t> codes;
        if (sources) {
            codes.resize(holes.size());
            for (size_t h = 0; h < holes.size(); ++h) codes[h] = from[h] >= 0 ? (*sources)[from[h]] : 0;
        }
        // Heights are written only after all holes have been evaluated; writing during the scan
        // would let a fill run on along the scan direction within one pass.
        for (size_t h = 0; h < holes.size(); ++h) {
            if (from[h] < 0) {
                still.push_back(holes[h]);
                continue;
            }
            z[static_cast<size_t>(holes[h])] = val[h];
            uint8_t code = sources ? codes[h] : 0;
            if (sources) (*sources)[holes[h]] = code;
            if (sources && code == 1) {
                if (from_constraint) ++*from_constraint;
            } else if (from_other) {
                ++*from_other;
            }
        }
        // Cells that had no neighbour with a height go into the next pass, where the ring just
        // filled may reach them.
        holes.swap(still);
        val.resize(holes.size());
        from.resize(holes.size());
    }
    // Fallback cells are coded as points and counted in from_other, so with both counters given
    // their sum equals enclosed.
    for (int64_t k : holes) {
        z[static_cast<size_t>(k)] = have_m ? m : nodata;
        if (sources) (*sources)[k] = 0;
        if (from_other) ++*from_other;
    }
}

// Smooths in place with a Gaussian run along rows and then along columns. Empty cells stay empty,
// and protected cells keep their height and stop the kernel, so the two sides of a breakline don't
// mix across it.
void dem_smooth(std::vector<float>& z, int64_t nx, int64_t ny, float nodata, int32_t level,
                const std::vector<uint8_t>* protect, int64_t* barrier_stops) {
    if (barrier_stops) *barrier_stops = 0;
    double sigma;
    switch (level) {
        case 0: sigma = 0; break;
        case 1: sigma = 0.5; break;
        case 2: sigma = 1.0; break;
        case 3: sigma = 2.0; break;
        default: sigma = 1.0; break;
    }
    if (sigma == 0 || nx <= 0 || ny <= 0 || z.size() < static_cast<size_t>(nx * ny)) return;
    // Three sigmas on each side: a radius of 2, 3 or 6 cells for the three levels.
    const int R = static_cast<int>(std::ceil(3 * sigma));
    std::vector<double> wt(static_cast<size_t>(2 * R + 1));
    double sum = 0;
    for (int i = -R; i <= R; ++i) sum += wt[i + R] = std::exp(-(i * i) / (2 * sigma * sigma));
    for (double& w : wt) w /= sum;
    const size_t cells = static_cast<size_t>(nx * ny);
    const bool has_p = protect && protect->size() >= cells;
    std::vector<uint8_t> was_empty(cells);
    for (size_t k = 0; k < cells; ++k) was_empty[k] = z[k] == nodata;
    std::vector<float> tmp(cells);
    int64_t stops = 0;
    // One pass along lines of `len` cells, `stride` apart, starting at `base`.
    auto pass = [&](const std::vector<float>& src, std::vector<float>& dst, int64_t lines, int64_t len,
                    int64_t line_step, int64_t stride) {
        for (int64_t l = 0; l < lines; ++l) {
            const int64_t base = l * line_step;
            for (int64_t i = 0; i < len; ++i) {
                const size_t k = static_cast<size_t>(base + i * stride);
                const float v = src[k];
                if (v == nodata) {
                    dst[k] = nodata;
                    continue;
                }
                if (has_p && (*protect)[k]) {
                    dst[k] = v;
                    continue;
                }
                double s = wt[R] * v, ws = wt[R];
                for (int dir = -1; dir <= 1; dir += 2) {
                    for (int o = 1; o <= R; ++o) {
                        // Each arm walks outward from the cell, so leaving at a protected cell
                        // also drops everything behind it. The barrier's own height isn't used
                        // either. An empty cell is merely skipped, and the arm goes on past it.
                        int64_t j = i + dir * o;
                        if (j < 0 || j >= len) break;
                        const size_t q = static_cast<size_t>(base + j * stride);
                        if (has_p && (*protect)[q]) {
                            ++stops;
                            break;
                        }
                        if (src[q] == nodata) continue;
                        s += wt[R + dir * o] * src[q];
                        ws += wt[R + dir * o];
                    }
                }
                // Dividing by the weight actually used makes up for cut arms. At sigma 0.5, a cell
                // of 10 on the edge with 12s beside it becomes about 10.24; without the division
                // it would sink to about 9.15.
                dst[k] = ws > 0 ? static_cast<float>(s / ws) : v;
            }
        }
    };
    // Rows are ny lines of nx adjacent cells; columns are nx lines of ny cells spaced nx apart.
    // The second pass reads tmp, so it can write back into z.
    pass(z, tmp, ny, nx, nx, 1);
    pass(tmp, z, nx, ny, 1, nx);
    for (size_t k = 0; k < cells; ++k)
        if (was_empty[k]) z[k] = nodata;
    if (barrier_stops) *barrier_stops = stops;
}

// Selects points by class, derives the cell size, bins the points, then cleans the grid. With a
// constraint raster the breakline heights are burned in first and restored last. Failures return
// false with a message.
bool dem_from_points(const PointCloud& pc, double& cell, int64_t& nx, int64_t& ny, std::vector<float>& z,
                     std::string& message, ProgressFn cb, void* user, double explicit_cell, uint32_t class_mask,
                     double min_cell, DemGrid* out, int32_t smooth_level, const ConstraintRaster* constraint,
                     DemBuildStats* stats, bool highest) {
    const int64_t n = pc.size();
    // Cell sizes are metres; the grid itself lies in the cloud's own units.
    const TerrainUnits units = terrain_units(pc);
    const double uh = units.horizontal, uv = units.vertical;
    // The range test must come first, since shifting a 32-bit mask by 32 or more is undefined. It
    // also reads classification unchecked, so it may run only when the cloud has classes; a cloud
    // without them leaves at the count below.
    auto takes = [&](int64_t i) {
        unsigned c = pc.classification[i];
        return c < 32 && ((class_mask >> c) & 1u);
    };
    // Without classes there is nothing to select by: the message says which
    // class the cloud lacks.
    int64_t selected = 0;
    if (!pc.classification.empty())
        for (int64_t i = 0; i < n; ++i) selected += takes(i);
    if (selected < 100) {
        message = class_shortage_message(class_mask, selected, 100, !pc.classification.empty(), true);
        return false;
    }
    double mn[3], mx[3];
    pc_get_bounds(pc, mn, mx);
    TerrainFrame f;
    const double bounds[4] = {mn[0], mn[1], mx[0], mx[1]};
    if (!terrain_frame(pc, bounds, 10.0 / uh, f)) {
        message = "点云水平范围为 0";
        return false;
    }
    // Far points are left out of the grid, so the density and the minimum of 100 must rest on the
    // points that remain.
    if (!f.far.empty()) {
        selected = 0;
        for (int64_t i = 0; i < n; ++i) selected += takes(i) && !f.is_far(i);
        if (selected < 100) {
            message = class_shortage_message(class_mask, selected, 100, true, true);
            return false;
        }
    }
    const double w = f.width(), h = f.height();
    // This size averages four selected points per cell: 40000 points over an area of 10000 give 2
    // * sqrt(0.25) = 1.
    double s = 2.0 * std::sqrt(f.area / static_cast<double>(selected));
    if (min_cell > 0 && min_cell / uh > s) s = min_cell / uh;
    // The negated comparison also sends a NaN size to the lower limit. The ceiling is applied last
    // and so wins over min_cell.
    if (!(s >= 0.5 / uh)) s = 0.5 / uh;
    if (s > 5 / uh) s = 5 / uh;
    // A cloud whose density comes from the area it covers (sites far apart,
    // a diagonal corridor) may ask for more cells over its box than the cap:
    // the automatic cell then grows to the finest that fits, within its range.
    if (f.area < w * h && !grid_size_ok(grid_span_cells(w, s), grid_span_cells(h, s))) {
        // Starts where the box holds exactly the maximum number of cells and grows by 0.1 percent
        // until the grid is accepted. If nothing up to 5 m fits, s stays as it was and the size
        // check below refuses it.
        double fit = std::sqrt(w * h / TERRAIN_MAX_CELLS);
        while (!grid_size_ok(grid_span_cells(w, fit), grid_span_cells(h, fit)) && fit <= 5 / uh) fit *= 1.001;
        if (fit <= 5 / uh) s = std::max(s, fit);
    }
    if (explicit_cell > 0) s = explicit_cell / uh;
    cell = s;
    const double fx = grid_span_cells(w, s), fy = grid_span_cells(h, s);
    // Converting a double beyond the int64_t range is undefined, so the value is tested first;
    // 9e18 lies just under 2^63, and NaN fails the test as well.
    nx = fx > 0 && fx < 9e18 ? static_cast<int64_t>(fx) : 0;
    ny = fy > 0 && fy < 9e18 ? static_cast<int64_t>(fy) : 0;
    if (!grid_size_ok(fx, fy)) {
        message = grid_too_large_message("DEM 格网", w * uh, h * uh, s * uh, "请加大格距或分块处理");
        return false;
    }
    mn[0] = f.min_x;
    mn[1] = f.min_y;
    try {
        const size_t cells = static_cast<size_t>(nx * ny);
        if (constraint) {
            // Carries only the geometry, so the constraint can be compared before any height is
            // computed.
            DemGrid geo;
            geo.nx = nx;
            geo.ny = ny;
            geo.cell = s;
            geo.origin_x = mn[0];
            geo.origin_y = mn[1];
            std::string why;
            if (!constraint_matches_dem(*constraint, geo, why)) {
                message = "约束栅格与 DEM 几何不一致：" + why;
                return false;
            }
            // The loops below index burnZ and mask by cell without a bounds test, so both lengths
            // must match exactly.
            if (constraint->burnZ.size() != cells || constraint->mask.size() != cells) {
                message = "约束栅格缓冲尺寸与 DEM 格网不符（burnZ/mask 长度错误）";
                return false;
            }
        }
        z.assign(cells, DEM_NODATA);
        const double inv = 1.0 / s;
        for (int64_t i = 0; i < n; ++i) {
            if (!takes(i) || f.is_far(i)) continue;
            const double* p = &pc.xyz[3 * i];
            int64_t c = grid_index_clamped(p[0], mn[0], inv, nx);
            int64_t r = grid_index_clamped(p[1], mn[1], inv, ny);
            float hz = static_cast<float>(p[2]);
            if (std::isnan(hz)) continue;  // a height read as NaN is no height
            float& v = z[static_cast<size_t>(r * nx + c)];
            // The first height always enters an empty cell. Heights 12, 10, 11 then leave 10, or
            // 12 when highest is set.
            if (v == DEM_NODATA || (!highest && v > hz) || (highest && v < hz)) v = hz;
        }
        // In the cloud's vertical unit: 0.3 m by default, 0.6 m for a min_cell of 2. It follows
        // min_cell, not the cell size finally used.
        const double spike = (min_cell > 0 ? 0.3 * min_cell : 0.3) / uv;
        int64_t enclosed = 0, border = 0;
        std::vector<uint8_t> sources;
        // Here holes are filled before despiking, so filled cells are judged too. The constrained
        // branch despikes first and fills afterwards, from heights already cleaned.
        if (!constraint) {
            dem_fill_enclosed_holes(z, nx, ny, DEM_NODATA, enclosed, border, nullptr, nullptr, nullptr, nullptr);
            dem_despike(z, nx, ny, DEM_NODATA, spike, nullptr);
            dem_smooth(z, nx, ny, DEM_NODATA, smooth_level, nullptr, nullptr);
        } else {
            DemBuildStats st;
            const std::vector<uint8_t>& cm = constraint->mask;
            for (size_t k = 0; k < cells; ++k) {
                if (!cm[k]) continue;
                ++st.constrained_cells;
                if (z[k] == DEM_NODATA || z[k] != constraint->burnZ[k]) {
                    z[k] = constraint->burnZ[k];
                    ++st.burned_cells;
                }
            }
            std::vector<uint8_t> ends, protect(cells, 0);
            mask_line_ends(cm, nx, ny, ends);
            // Line ends are left out of the barrier so that smoothing passes through them and the
            // break fades out. Of a straight five-cell line the middle three cells stop the
            // kernel.
            for (size_t k = 0; k < cells; ++k) {
                st.line_end_cells += ends[k];
                protect[k] = cm[k] && !ends[k];
            }
            // Takes the full mask rather than protect, so the line ends keep their burned heights
            // here as well.
            dem_despike(z, nx, ny, DEM_NODATA, spike, &cm);
            dem_fill_enclosed_holes(z, nx, ny, DEM_NODATA, enclosed, border, &cm, &sources,
                                    &st.holes_from_constraint, &st.holes_from_points);
            dem_smooth(z, nx, ny, DEM_NODATA, smooth_level, &protect, &st.barrier_stops);
            // Smoothing may have changed the unprotected line ends; this puts the exact breakline
            // heights back.
            for (size_t k = 0; k < cells; ++k)
                if (cm[k]) z[k] = constraint->burnZ[k];
            if (stats) *stats = st;
        }
        if (out) {
            out->z = z;
            out->mask.resize(cells);
            // 1 marks a cell without a height, here the gaps connected to the grid's edge.
            for (size_t k = 0; k < cells; ++k) out->mask[k] = z[k] == DEM_NODATA;
            out->nx = nx;
            out->ny = ny;
            out->cell = s;
            out->origin_x = mn[0];
            out->origin_y = mn[1];
            out->filled_cells = enclosed;
            out->nodata_cells = border;
            // Empty for a build without constraint, since the sources are tracked only in the
            // constrained branch.
            out->cell_source = std::move(sources);
            out->unit_across = uh;
            out->unit_up = uv;
        }
        report_progress(cb, user, 30);
        return true;
    } catch (const std::bad_alloc&) {
        message = "内存不足，无法建立 DEM";
        return false;
    }
}

// Builds without breaklines. The cell size, grid dimensions and heights returned by reference are
// dropped here, because the same values reach the caller through out.
bool dem_build(const PointCloud& pc, const DemBuildParams& params, DemGrid& out, std::string& message,
               ProgressFn cb, void* user, bool highest) {
    DemGrid empty;
    dem_grid_move_assign(out, empty);
    double cell = params.cell_size;
    int64_t nx = 0, ny = 0;
    std::vector<float> z;
    return dem_from_points(pc, cell, nx, ny, z, message, cb, user, params.cell_size, params.class_mask,
                           params.min_cell, &out, params.smooth_level, nullptr, nullptr, highest);
}

}  // namespace lq
