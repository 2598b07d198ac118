// Terrain profiles along a polyline and residual statistics of check points
// against a DEM.
#include "terrain/analysis.h"

#include <cmath>
#include <new>

namespace lq {

namespace {

// Tells whether a cell exists and holds a height. Callers may pass indices outside the grid, which
// are refused before anything is read. A mask shorter than the heights, or an empty one, excludes
// nothing beyond its end.
inline bool sample_valid(const DemGrid& g, int64_t c, int64_t r) {
    if (c < 0 || r < 0 || c >= g.nx || r >= g.ny) return false;
    const size_t k = static_cast<size_t>(r * g.nx + c);
    if (k >= g.z.size()) return false;
    if (k < g.mask.size() && g.mask[k] != 0) return false;
    return !dem_value_missing(g.z[k]);
}

}  // namespace

// Interpolates between the four surrounding cell centres when all of them are valid, and otherwise
// takes the height of the nearest valid centre within two cells. On failure height is left as it
// was.
bool dem_sample_bilinear(const DemGrid& dem, double x, double y, double& height) {
    if (!(dem.cell > 0) || dem.nx <= 0 || dem.ny <= 0) return false;
    // The half cell shift makes u and v whole numbers at cell centres: with origin 0 and cell 2, x
    // = 3 gives u = 1, the centre of column 1.
    const double u = (x - dem.origin_x) / dem.cell - 0.5, v = (y - dem.origin_y) / dem.cell - 0.5;
    // These limits are the outer edges of the grid, half a cell beyond the outermost centres. A
    // NaN position is refused by the negated tests.
    if (!(u >= -0.5) || !(v >= -0.5) || u > static_cast<double>(dem.nx) - 0.5 || v > static_cast<double>(dem.ny) - 0.5)
        return false;
    // In the outer half cell c0 or r0 is -1, or the next index lies past the end. sample_valid
    // refuses those, and the nearest centre is used instead.
    const int64_t c0 = static_cast<int64_t>(std::floor(u)), r0 = static_cast<int64_t>(std::floor(v));
    if (sample_valid(dem, c0, r0) && sample_valid(dem, c0 + 1, r0) && sample_valid(dem, c0, r0 + 1) &&
        sample_valid(dem, c0 + 1, r0 + 1)) {
        const double fu = u - static_cast<double>(c0), fv = v - static_cast<double>(r0);
        auto Z = [&](int64_t c, int64_t r) { return static_cast<double>(dem.z[static_cast<size_t>(r * dem.nx + c)]); };
        height = Z(c0, r0) * (1 - fu) * (1 - fv) + Z(c0 + 1, r0) * fu * (1 - fv) + Z(c0, r0 + 1) * (1 - fu) * fv +
                 Z(c0 + 1, r0 + 1) * fu * fv;
        return true;
    }
    // On the far edge itself cc equals nx, which is no cell, but the rings around it still reach
    // the last column.
    const int64_t cc = static_cast<int64_t>(std::floor((x - dem.origin_x) / dem.cell));
    const int64_t rc = static_cast<int64_t>(std::floor((y - dem.origin_y) / dem.cell));
    double best = 1e300;
    bool found = false;
    float bz = 0;
    auto consider = [&](int64_t c, int64_t r) {
        if (!sample_valid(dem, c, r)) return;
        const double px = (static_cast<double>(c) + 0.5) * dem.cell + dem.origin_x;
        const double py = (static_cast<double>(r) + 0.5) * dem.cell + dem.origin_y;
        const double d2 = (x - px) * (x - px) + (y - py) * (y - py);
        if (d2 < best) {
            best = d2;
            bz = dem.z[static_cast<size_t>(r * dem.nx + c)];
            found = true;
        }
    };
    consider(cc, rc);
    // Both rings are searched even after a hit, as distance and not ring order decides; on a tie
    // the centre visited first stays.
    for (int ring = 1; ring <= 2; ++ring)
        for (int64_t dr = -ring; dr <= ring; ++dr)
            for (int64_t dc = -ring; dc <= ring; ++dc)
                if (std::max(std::llabs(dr), std::llabs(dc)) == ring) consider(cc + dc, rc + dr);
    if (found) height = bz;
    return found;
}

// Places stations at multiples of step along the polyline, plus its end, and samples the DEM at
// each. The polyline holds x, y, z triples; its z is not used, and distances are horizontal.
bool profile_sample(const DemGrid& dem, const std::vector<double>& polyline, double step,
                    std::vector<ProfilePoint>& out, std::string& message) {
    out.clear();
    if (dem.nx <= 1 || dem.ny <= 1 || !(dem.cell > 0) || !dem_grid_complete(dem)) {
        message = "断面采样：DEM 网格无效";
        return false;
    }
    if (!(step > 0)) {
        message = "断面采样：步长必须 > 0";
        return false;
    }
    const size_t nv = polyline.size() / 3;
    if (nv < 2) {
        message = "断面采样：折线顶点不足（需 ≥2）";
        return false;
    }
    std::vector<double> len(nv - 1);
    double L = 0;
    for (size_t j = 0; j + 1 < nv; ++j) {
        len[j] = std::hypot(polyline[3 * j + 3] - polyline[3 * j], polyline[3 * j + 4] - polyline[3 * j + 1]);
        L += len[j];
    }
    if (!(L > 0) || !std::isfinite(L)) {
        message = "断面采样：折线退化（总长 0）";
        return false;
    }
    // The small addition makes up for rounding: 0.3 / 0.1 is slightly below 3 in floating point
    // and would lose a station.
    const double fn = std::floor(L / step + 1e-9);
    // Tested as a double, before the conversion to an integer, so that a huge or NaN count is
    // refused here.
    if (!(fn + 1 <= PROFILE_MAX_STATIONS)) {
        message = "断面采样：步长过小";
        return false;
    }
    try {
        const uint64_t n = static_cast<uint64_t>(fn);
        // Distances only grow, so the segment walk resumes where it stopped.
        size_t j = 0;
        double g = 0;
        auto station = [&](double d) {
            // A station exactly on a vertex belongs to the segment that ends there. The last
            // segment is not left, so rounding in the summed lengths cannot carry the index past
            // the end.
            while (j + 1 < len.size() && !(d <= g + len[j])) {
                g += len[j];
                ++j;
            }
            // A segment of zero length gives its end point rather than a division by zero.
            double t = len[j] > 0 ? (d - g) / len[j] : 1.0;
            t = t < 0 ? 0 : (t > 1 ? 1 : t);
            ProfilePoint p;
            p.distance = d;
            p.x = polyline[3 * j] + t * (polyline[3 * j + 3] - polyline[3 * j]);
            p.y = polyline[3 * j + 1] + t * (polyline[3 * j + 4] - polyline[3 * j + 1]);
            double hz = 0;
            p.valid = dem_sample_bilinear(dem, p.x, p.y, hz) ? 1 : 0;
            // The 0 of an invalid station is only a filler; valid must be looked at before z is
            // used.
            p.z = p.valid ? hz : 0;
            out.push_back(p);
        };
        out.reserve(static_cast<size_t>(n) + 2);
        // Each distance comes from its index, so rounding does not add up. A length of 10 with
        // step 3 gives 0, 3, 6 and 9, and the line below adds 10. An end within 0.001 of the last
        // station is not added again.
        for (uint64_t i = 0; i <= n; ++i) station(std::min(L, static_cast<double>(i) * step));
        if (out.back().distance < L - 0.001) station(L);
        return true;
    } catch (const std::bad_alloc&) {
        out.clear();
        message = "断面采样：步长过小";
        return false;
    }
}

// Compares each point with the height of the cell it falls in, without interpolation, and drops
// outliers before computing the figures. Status is 0 for used, 1 for outlier, 2 for a cell without
// height and 3 for outside the grid.
bool residual_stats(const std::vector<double>& points, const DemGrid& dem, ResidualStats& stats, ResidualPointFn fn,
                    void* user, std::string& message) {
    stats = ResidualStats{};
    const size_t np = points.size() / 3;
    if (np == 0) {
        message = "残差统计：点集为空";
        return false;
    }
    if (dem.nx <= 0 || dem.ny <= 0 || !(dem.cell > 0) || !dem_grid_complete(dem)) {
        message = "残差统计：DEM 网格无效";
        return false;
    }
    try {
        std::vector<float> slope;
        dem_slope_aspect_hillshade(dem, nullptr, &slope, nullptr, nullptr);
        std::vector<int8_t> status(np), sclass(np, -1);
        std::vector<double> res(np, 0.0), gz(np, 0.0);
        std::vector<int64_t> col(np), row(np);
        int64_t good = 0;
        for (size_t i = 0; i < np; ++i) {
            const double x = points[3 * i], y = points[3 * i + 1], z = points[3 * i + 2];
            const double fc = std::floor((x - dem.origin_x) / dem.cell), fr = std::floor((y - dem.origin_y) / dem.cell);
            const bool out_of = !(fc >= 0) || !(fr >= 0) || fc >= static_cast<double>(dem.nx) ||
                                fr >= static_cast<double>(dem.ny);
            // Converting a double outside the range of int64_t is undefined, so such indices, and
            // NaN, become -1. Other points outside the grid keep their real column and row.
            col[i] = std::isfinite(fc) && std::fabs(fc) < 9e18 ? static_cast<int64_t>(fc) : -1;
            row[i] = std::isfinite(fr) && std::fabs(fr) < 9e18 ? static_cast<int64_t>(fr) : -1;
            if (out_of) {
                status[i] = 3;
                ++stats.outside_count;
                continue;
            }
            const size_t k = static_cast<size_t>(row[i] * dem.nx + col[i]);
            // Where the mask covers the cell it alone marks missing data; only beyond its end does
            // the DEM_NODATA value count.
            const bool has = (k < dem.mask.size() ? dem.mask[k] == 0 : dem.z[k] != DEM_NODATA) &&
                             std::isfinite(dem.z[k]);
            if (!has) {
                status[i] = 2;
                ++stats.nodata_count;
                continue;
            }
            status[i] = 0;
            gz[i] = dem.z[k];
            res[i] = z - gz[i];
            const double s = slope[k];
            // Upper limits belong to the lower class: 6.0 gives class 1 and 6.1 class 2. Without a
            // usable slope the class stays -1, and the point still enters the overall figures.
            if (s > -9000) sclass[i] = s <= 2 ? 0 : s <= 6 ? 1 : s <= 15 ? 2 : s <= 25 ? 3 : 4;
            ++good;
        }
        stats.point_count = static_cast<int64_t>(np);
        // The counts of outside and empty cells are already set at this point, so they remain
        // readable after this failure.
        if (good < 3) {
            message = "有效残差点不足 3 个（落在 DEM 有效格内的点太少），无法统计";
            return false;
        }
        // Up to two rounds, because a gross error widens the first deviation and can hide a
        // smaller one. The deviation divides by the count, so a residual lies at most sqrt(count -
        // 1) deviations from the mean, and fewer than 11 points give no outlier.
        for (int round = 0; round < 2; ++round) {
            double m = 0, s = 0;
            int64_t cnt = 0;
            for (size_t i = 0; i < np; ++i)
                if (status[i] == 0) {
                    s += res[i];
                    ++cnt;
                }
            if (cnt < 3) break;
            m = s / static_cast<double>(cnt);
            double v = 0;
            for (size_t i = 0; i < np; ++i)
                if (status[i] == 0) v += (res[i] - m) * (res[i] - m);
            const double sd = std::sqrt(v / static_cast<double>(cnt));
            if (!(sd > 0)) break;
            int64_t rejected = 0;
            for (size_t i = 0; i < np; ++i)
                if (status[i] == 0 && 3 * sd < std::fabs(res[i] - m)) {
                    status[i] = 1;
                    ++rejected;
                }
            stats.outlier_count += rejected;
            if (rejected == 0) break;
        }
        double sum = 0, sum2 = 0, cls2[5] = {0, 0, 0, 0, 0};
        for (size_t i = 0; i < np; ++i) {
            if (status[i] != 0) continue;
            ++stats.used_count;
            sum += res[i];
            sum2 += res[i] * res[i];
            stats.max_abs = std::max(stats.max_abs, std::fabs(res[i]));
            if (sclass[i] >= 0) {
                ++stats.slope_class_count[sclass[i]];
                cls2[sclass[i]] += res[i] * res[i];
            } else {
                ++stats.no_slope_count;
            }
        }
        // Not zero: less than one ninth of the residuals can lie beyond three deviations, so both
        // rounds leave points in use.
        const double used = static_cast<double>(stats.used_count);
        stats.mean = sum / used;
        stats.rmse = std::sqrt(sum2 / used);
        double v = 0;
        for (size_t i = 0; i < np; ++i)
            if (status[i] == 0) v += (res[i] - stats.mean) * (res[i] - stats.mean);
        stats.std_dev = std::sqrt(v / used);
        for (size_t i = 0; i < np; ++i) {
            if (status[i] != 0) continue;
            const double d = std::fabs(res[i] - stats.mean);
            // The second count includes the first, since a point within one deviation is also
            // within two.
            stats.within_1sigma += d <= stats.std_dev;
            stats.within_2sigma += d <= 2 * stats.std_dev;
        }
        for (int c = 0; c < 5; ++c)
            stats.slope_class_rmse[c] =
                stats.slope_class_count[c] ? std::sqrt(cls2[c] / static_cast<double>(stats.slope_class_count[c])) : 0;
        // Called in input order once all statuses are final, and for unused points too. Outliers
        // still carry their height and residual, while status 2 and 3 pass zeros. Slope classes
        // are passed as 1 to 5, or -1 for none.
        if (fn)
            for (size_t i = 0; i < np; ++i) {
                const bool has = status[i] <= 1;
                fn(static_cast<int64_t>(i), points[3 * i], points[3 * i + 1], points[3 * i + 2], has ? gz[i] : 0,
                   has ? res[i] : 0, col[i], row[i], has && sclass[i] >= 0 ? sclass[i] + 1 : -1, status[i], user);
            }
        return true;
    } catch (const std::bad_alloc&) {
        message = "残差统计：DEM 网格无效";
        return false;
    }
}

}  // namespace lq
