// Breaklines burned into a constraint grid of a given geometry.
#include "terrain/dem.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <unordered_set>

namespace lq {

// Burns 3D polylines into a raster as cells that carry a mask flag and a height. Each segment is
// first cut to the grid rectangle by clip_segment_rect, which gives the visible part as a
// parameter range t0 to t1. burn_breaklines then walks that range in half-cell steps and marks an
// edge-connected chain of cells, carrying the last cell over from one segment to the next. Once
// all lines are burned, cells that touch only at a corner are bridged, and the height range is
// taken last so that it covers the bridging cells too.
bool clip_segment_rect(double x0, double y0, double x1, double y1, double xmin, double xmax, double ymin,
                       double ymax, double& t0, double& t1) {
    t0 = 0;
    t1 = 1;
    const double dx = x1 - x0, dy = y1 - y0;
    const double ps[4] = {-dx, dx, -dy, dy};
    const double qs[4] = {x0 - xmin, xmax - x0, y0 - ymin, ymax - y0};
    // Each pass cuts against one side: xmin, xmax, ymin, ymax. A negative p means the segment runs
    // inward across that side and can raise t0; a positive p means it runs outward and can lower
    // t1. With x from -5 to 15 and a grid from 0 to 10, dx is 20: the first side gives -5 / -20 =
    // 0.25 for t0, the second 15 / 20 = 0.75 for t1.
    for (int k = 0; k < 4; ++k) {
        const double p = ps[k], q = qs[k];
        // The segment is parallel to this side, so there is no crossing to compute and dividing by
        // p must be avoided. A negative q puts the whole segment beyond the side; q of 0 lies on
        // it and is kept.
        if (p == 0) {
            if (q < 0) return false;
        } else if (p < 0) {
            double r = q / p;
            if (r > t1) return false;
            if (r > t0) t0 = r;
        } else {
            double r = q / p;
            if (r < t0) return false;
            if (r < t1) t1 = r;
        }
    }
    return t0 <= t1;
}

// Returns false with a message on bad input, when no segment has two vertices, when nothing meets
// the grid or when memory runs out. The output and the statistics are reset before the checks, but
// a failure after the raster is sized can still leave geometry and arrays in out, so go by the
// return value.
bool burn_breaklines(const std::vector<Breakline>& lines, int64_t nx, int64_t ny, double cell, double origin_x,
                     double origin_y, ConstraintRaster& out, BreaklineBurnStats& stats, std::string& message,
                     ProgressFn cb, void* user) {
    ConstraintRaster empty;
    constraint_raster_move_assign(out, empty);
    stats = BreaklineBurnStats{};
    message.clear();
    if (lines.empty()) {
        message = "断裂线集合为空";
        return false;
    }
    if (nx < 1 || ny < 1) {
        message = "栅格尺寸非法（nx/ny 必须为正）";
        return false;
    }
    // Written as a negated comparison so that NaN is refused along with zero and negative sizes.
    if (!(cell > 0) || !std::isfinite(cell)) {
        message = "格距非法（cell 必须为正）";
        return false;
    }
    if (!grid_size_ok(static_cast<double>(nx), static_cast<double>(ny))) {
        message = "约束栅格过大（超过 4000 万格），请加大格距";
        return false;
    }
    try {
        out.nx = nx;
        out.ny = ny;
        out.cell = cell;
        out.origin_x = origin_x;
        out.origin_y = origin_y;
        const size_t cells = static_cast<size_t>(nx * ny);
        out.burnZ.assign(cells, 0.0f);
        out.mask.assign(cells, 0);
        // Counts segments as the main loop numbers them, including the ones it later skips, so the
        // progress ratio cannot pass 100. A line with v vertices has v - 1 segments; leftover
        // values that do not make a full xyz triple are ignored.
        int64_t total = 0;
        for (const Breakline& b : lines) {
            int64_t v = static_cast<int64_t>(b.xyz.size() / 3);
            if (v >= 2) total += v - 1;
        }
        if (total == 0) {
            message = "断裂线无有效线段";
            return false;
        }
        report_progress(cb, user, 0);
        const double xmax = origin_x + static_cast<double>(nx) * cell, ymax = origin_y + static_cast<double>(ny) * cell;
        std::unordered_set<int64_t> conflicts;
        // Maps a coordinate to a column or row, held within 0 to n - 1. The range tests run on the
        // double, before the cast, so NaN ends in cell 0 and a point exactly on the far edge,
        // where f equals n, goes to the last cell.
        auto cell_of = [&](double v, double o, int64_t n) {
            double f = std::floor((v - o) / cell);
            if (!(f >= 0)) return int64_t{0};
            if (f >= static_cast<double>(n - 1)) return n - 1;
            return static_cast<int64_t>(f);
        };
        int64_t seg_index = -1;
        for (const Breakline& b : lines) {
            const int64_t nv = static_cast<int64_t>(b.xyz.size() / 3);
            if (nv < 2) continue;
            // Last cell reached on this line, or -1 when the next sample must start a new chain.
            // It is declared per line so that separate lines are not joined.
            int64_t prev_c = -1, prev_r = -1;
            for (int64_t s = 0; s + 1 < nv; ++s) {
                ++seg_index;
                const double x0 = b.xyz[3 * s], y0 = b.xyz[3 * s + 1], z0 = b.xyz[3 * s + 2];
                const double x1 = b.xyz[3 * s + 3], y1 = b.xyz[3 * s + 4], z1 = b.xyz[3 * s + 5];
                const double dx = x1 - x0, dy = y1 - y0;
                const double L = std::hypot(dx, dy);
                // Repeated vertices, or coordinates that are not finite, have no usable direction
                // and would divide by zero below. Such a segment is counted neither as inside nor
                // as outside.
                if (!(L > 0) || !std::isfinite(L)) {
                    prev_c = prev_r = -1;
                    continue;
                }
                double t0, t1;
                if (!clip_segment_rect(x0, y0, x1, y1, origin_x, xmax, origin_y, ymax, t0, t1)) {
                    ++stats.segments_outside;
                    prev_c = prev_r = -1;
                    continue;
                }
                ++stats.segments_inside;
                if (t0 > 0 || t1 < 1) ++stats.segments_clipped;
                // A segment that enters from outside must not be joined to where
                // the line left the grid: the staircase would cross cells the
                // line never touches.
                if (t0 > 0) prev_c = prev_r = -1;
                const double L2 = L * L;
                // Writes one cell. The height is that of the segment point nearest the cell
                // centre, not of the sample that led here, so it does not depend on where the
                // samples fall. For a segment from (0,0) at z 10 to (10,0) at z 20 with cell 1 and
                // origin 0, column 4 has its centre at 4.5, so tc is 0.45 and the height 14.5.
                auto mark = [&](int64_t c, int64_t r) {
                    ++stats.cell_writes;
                    const double cx = origin_x + (static_cast<double>(c) + 0.5) * cell;
                    const double cy = origin_y + (static_cast<double>(r) + 0.5) * cell;
                    double tc = ((cx - x0) * dx + (cy - y0) * dy) / L2;
                    // Keeps the height within the visible part of the segment: a centre that
                    // projects beyond an end takes the height at that end instead of an
                    // extrapolated one.
                    tc = std::clamp(tc, t0, t1);
                    const float hz = static_cast<float>(z0 + tc * (z1 - z0));
                    const size_t k = static_cast<size_t>(r * nx + c);
                    if (!out.mask[k]) {
                        out.mask[k] = 1;
                        out.burnZ[k] = hz;
                    } else {
                        // The higher value wins, so the order of the lines does not change the
                        // height. The set holds each cell once, however often its writes disagree;
                        // this includes neighbouring segments of one line that meet in a cell with
                        // different heights.
                        if (hz != out.burnZ[k]) conflicts.insert(static_cast<int64_t>(k));
                        if (out.burnZ[k] < hz) out.burnZ[k] = hz;
                    }
                };
                // Steps of half a cell along the segment. A length of 10 with cell 1 gives dt 0.05
                // and n 21. The last sample is set to t1 itself, so the end is reached whatever
                // the rounding. The cap is applied before the cast to keep the count in integer
                // range.
                const double dt = (0.5 * cell) / L;
                const double fcount = std::floor((t1 - t0) / dt);
                const int64_t n = static_cast<int64_t>(std::min(fcount, 4.0e9)) + 1;
                for (int64_t i = 0; i <= n; ++i) {
                    double t = i < n ? t0 + static_cast<double>(i) * dt : t1;
                    t = std::clamp(t, t0, t1);
                    const int64_t c = cell_of(x0 + t * dx, origin_x, nx), r = cell_of(y0 + t * dy, origin_y, ny);
                    if (prev_c < 0) {
                        mark(c, r);
                    } else if (c != prev_c || r != prev_r) {
                        // Goes along the old row to the new column, then along that column to the
                        // new row, so successive cells share an edge. From column 2, row 3 to
                        // column 3, row 4 it marks (3,3) and then (3,4). The starting cell was
                        // marked before and is not written again.
                        int64_t cc = prev_c;
                        while (cc != c) {
                            cc += c > cc ? 1 : -1;
                            mark(cc, prev_r);
                        }
                        int64_t rr = prev_r;
                        while (rr != r) {
                            rr += r > rr ? 1 : -1;
                            mark(c, rr);
                        }
                    }
                    prev_c = c;
                    prev_r = r;
                }
                if (((seg_index + 1) & 63) == 0)
                    report_progress(cb, user, static_cast<int>((seg_index + 1) * 100 / total));
            }
        }
        stats.conflict_cells = static_cast<int64_t>(conflicts.size());
        if (stats.segments_inside == 0) {
            message = "全部线段出界：断裂线与栅格范围无交集（检查坐标系/范围是否匹配）";
            return false;
        }
        if (ny >= 2 && nx >= 2) {
            bool changed = true;
            // Looks at each 2 by 2 block for two marked cells that touch only at a corner and
            // fills the other two with the mean height. A fill can create a new diagonal in a
            // block already visited, hence the repeated sweeps. They end because a sweep only goes
            // again after marking new cells, and marks are not removed here.
            while (changed) {
                changed = false;
                for (int64_t r = 0; r + 1 < ny; ++r)
                    for (int64_t c = 0; c + 1 < nx; ++c) {
                        const size_t a = static_cast<size_t>(r * nx + c), b = a + 1;
                        const size_t cc = a + static_cast<size_t>(nx), d = cc + 1;
                        if (out.mask[a] && out.mask[d] && !out.mask[b] && !out.mask[cc]) {
                            float m = (out.burnZ[a] + out.burnZ[d]) / 2;
                            out.mask[b] = out.mask[cc] = 1;
                            out.burnZ[b] = out.burnZ[cc] = m;
                            stats.gap_cells += 2;
                            changed = true;
                        }
                        if (out.mask[b] && out.mask[cc] && !out.mask[a] && !out.mask[d]) {
                            float m = (out.burnZ[b] + out.burnZ[cc]) / 2;
                            out.mask[a] = out.mask[d] = 1;
                            out.burnZ[a] = out.burnZ[d] = m;
                            stats.gap_cells += 2;
                            changed = true;
                        }
                    }
            }
        }
        bool any = false;
        for (size_t k = 0; k < cells; ++k) {
            if (!out.mask[k]) continue;
            double v = out.burnZ[k];
            // The first marked cell sets both limits; starting from 0 would give a false minimum
            // for terrain wholly above 0.
            if (!any) stats.burn_z_min = stats.burn_z_max = v;
            stats.burn_z_min = std::min(stats.burn_z_min, v);
            stats.burn_z_max = std::max(stats.burn_z_max, v);
            any = true;
        }
        report_progress(cb, user, 100);
        return true;
    } catch (const std::bad_alloc&) {
        message = "约束栅格过大（超过 4000 万格），请加大格距";
        return false;
    }
}

}  // namespace lq
