// Slope, aspect and hillshade by Horn's method; closing of no-data gaps.
#include "terrain/dem.h"

#include <cmath>
#include <new>

namespace lq {

namespace {

// Returns one flag per cell: 1 where the grid's mask is set, the height counts as missing, or
// exclude marks the cell. Both masks are read with a bounds test, so a short or empty one marks
// nothing past its end. dem.z is read without such a test, so the caller has to run
// dem_grid_complete first.
std::vector<uint8_t> invalid_cells(const DemGrid& dem, const std::vector<uint8_t>* exclude) {
    const size_t cells = static_cast<size_t>(dem.nx * dem.ny);
    std::vector<uint8_t> bad(cells, 0);
    for (size_t k = 0; k < cells; ++k) {
        bool v = (k < dem.mask.size() && dem.mask[k] != 0) || dem_value_missing(dem.z[k]);
        if (exclude && k < exclude->size() && (*exclude)[k]) v = true;
        bad[k] = v;
    }
    return bad;
}

}  // namespace

// Any output pointer may be null and is then skipped. The others are sized and filled with
// DERIVATIVE_NODATA before the first refusal, so a grid that cannot be used yields no-data instead
// of old values. Border cells and cells with a bad neighbour keep that fill too.
void dem_slope_aspect_hillshade(const DemGrid& dem, const std::vector<uint8_t>* exclude, std::vector<float>* slope,
                                std::vector<float>* aspect, std::vector<float>* hillshade) {
    const size_t cells = dem.nx > 0 && dem.ny > 0 ? static_cast<size_t>(dem.nx * dem.ny) : 0;
    for (std::vector<float>* o : {slope, aspect, hillshade})
        if (o) o->assign(cells, DERIVATIVE_NODATA);
    // A grid whose heights do not cover its geometry is no grid to derive from.
    if (dem.nx <= 2 || dem.ny <= 2 || !(dem.cell > 0) || !dem_grid_complete(dem)) return;
    const std::vector<uint8_t> bad = invalid_cells(dem, exclude);
    const int64_t nx = dem.nx, ny = dem.ny;
    // The weights 1, 2, 1 add up to 4 on each side and the two sides lie two cells apart, hence 8
    // * cell. With cell 2 and heights rising by 1 per column, the sides give 4 and -4, so dzdx = 8
    // / 16 = 0.5.
    const double c8 = 8 * dem.cell;
    const double deg = 0.017453292519943295;
    const double alt = 45 * deg, az = 315 * deg;
    const double cos_alt = std::cos(alt), sin_alt = std::sin(alt), sin_az = std::sin(az), cos_az = std::cos(az);
    for (int64_t r = 1; r + 1 < ny; ++r)
        for (int64_t c = 1; c + 1 < nx; ++c) {
            bool ok = true;
            // The window includes the centre, so a bad cell gets no value of its own either. ok
            // stands in both loop conditions, which ends the search at the first bad cell.
            for (int64_t dr = -1; dr <= 1 && ok; ++dr)
                for (int64_t dc = -1; dc <= 1 && ok; ++dc) ok = !bad[static_cast<size_t>((r + dr) * nx + c + dc)];
            if (!ok) continue;
            auto Z = [&](int64_t dc, int64_t dr) {
                return static_cast<double>(dem.z[static_cast<size_t>((r + dr) * nx + c + dc)]);
            };
            // Z takes the column offset first, then the row offset. Row r + 1 is north here, so
            // rows run from south to north; a grid stored the other way would flip the sign of
            // dzdy and with it the aspect.
            const double N = Z(0, 1), S = Z(0, -1), E = Z(1, 0), W = Z(-1, 0);
            const double NE = Z(1, 1), NW = Z(-1, 1), SE = Z(1, -1), SW = Z(-1, -1);
            const double dzdx = ((2 * E + NE + SE) - (2 * W + NW + SW)) / c8;
            const double dzdy = ((2 * N + NW + NE) - (2 * S + SW + SE)) / c8;
            const double g2 = dzdx * dzdx + dzdy * dzdy;
            const double sl = std::atan(std::sqrt(g2)) / deg;
            const size_t k = static_cast<size_t>(r * nx + c);
            if (slope) (*slope)[k] = static_cast<float>(sl);
            if (aspect) {
                // Both gradients are negated to point downhill, and the east part goes first so
                // that the angle runs clockwise from north. A slope rising east (dzdx 0.5, dzdy 0)
                // gives -90, and adding 360 makes it 270, facing west. Below 0.01 degrees the
                // direction means nothing and -1 is stored.
                double a = std::fmod(std::atan2(-dzdx, -dzdy) / deg + 360.0, 360.0);
                (*aspect)[k] = sl < 0.01 ? -1.0f : static_cast<float>(a);
            }
            if (hillshade) {
                // Dot product of the unit surface normal with the light direction. Flat ground
                // gives 255 * 0.707, about 180; a slope facing west with dzdx 0.5 gives about 218.
                // Slopes turned far from the light come out negative and are cut to 0.
                double hs = 255.0 * (cos_alt - sin_alt * sin_az * dzdx - sin_alt * cos_az * dzdy) / std::sqrt(1 + g2);
                hs = hs < 0 ? 0 : (hs > 255 ? 255 : hs);
                (*hillshade)[k] = static_cast<float>(hs);
            }
        }
}

// Nothing is caught here, so running out of memory reaches the caller as bad_alloc;
// dem_derivatives_checked turns it into a message.
void dem_derivatives(const DemGrid& dem, std::vector<float>* slope, std::vector<float>* aspect,
                     std::vector<float>* hillshade) {
    dem_slope_aspect_hillshade(dem, nullptr, slope, aspect, hillshade);
}

// False comes with a message: geometry that differs, a mask of the wrong size, or no memory. The
// first two leave the outputs untouched. A grid too small to derive from still returns true, with
// outputs full of no-data.
bool dem_derivatives_checked(const DemGrid& dem, const ConstraintRaster& cr, std::vector<float>* slope,
                             std::vector<float>* aspect, std::vector<float>* hillshade, std::string& message) {
    message.clear();
    std::string why;
    if (!constraint_matches_dem(cr, dem, why)) {
        message = "约束栅格与 DEM 几何不一致：" + why;
        return false;
    }
    // The product is formed in double because nx * ny in integers could overflow for absurd sizes.
    // Negative sizes are refused first, as two of them would give a positive product.
    if (dem.nx < 0 || dem.ny < 0 || static_cast<double>(cr.mask.size()) != static_cast<double>(dem.nx) * dem.ny) {
        message = "约束栅格掩码尺寸与 DEM 格网不符";
        return false;
    }
    try {
        dem_slope_aspect_hillshade(dem, &cr.mask, slope, aspect, hillshade);
    } catch (const std::bad_alloc&) {
        message = "内存不足，无法计算坡度";
        return false;
    }
    return true;
}

// Closes gaps from their rims inward. Every path returns true, also for a grid or distance it
// cannot work with, so filled is what tells whether anything changed.
bool dem_fill_gaps(DemGrid& dem, double distance, ProgressFn cb, void* user, int64_t* filled) {
    if (filled) *filled = 0;
    if (!(distance > 0) || dem.nx <= 2 || dem.ny <= 2 || dem.z.empty()) return true;
    if (!(dem.cell > 0) || !dem_grid_complete(dem)) return true;
    const int64_t nx = dem.nx, ny = dem.ny;
    const size_t cells = static_cast<size_t>(nx * ny);
    // A grid built without a mask (or with a short one) gets one from its
    // heights, so that filling can mark what it filled.
    if (dem.mask.size() != cells) {
        dem.mask.resize(cells);
        for (size_t k = 0; k < cells; ++k) dem.mask[k] = dem_value_missing(dem.z[k]);
    }
    const double fp = std::floor(distance / dem.cell) + 1;
    // The bound is compared before the cast, since converting an infinite or huge double to an
    // integer is undefined. Distance 5 with cell 2 gives floor(2.5) + 1 = 3 passes.
    const int64_t passes = fp > 100000 || !std::isfinite(fp) ? 100000 : static_cast<int64_t>(fp);
    // Only gap cells change, so a pass visits its gap list; reading heights
    // before writing any keeps the snapshot semantics without copying the grid.
    std::vector<int64_t> gaps, still;
    for (size_t k = 0; k < cells; ++k)
        if (dem.mask[k] || dem_value_missing(dem.z[k])) gaps.push_back(static_cast<int64_t>(k));
    std::vector<std::pair<int64_t, float>> writes;
    int64_t total = 0;
    for (int64_t pass = 1; pass <= passes && !gaps.empty(); ++pass) {
        writes.clear();
        still.clear();
        for (int64_t k : gaps) {
            const int64_t r = k / nx, c = k % nx;
            double s = 0;
            int cnt = 0;
            for (int64_t dr = -1; dr <= 1; ++dr)
                for (int64_t dc = -1; dc <= 1; ++dc) {
                    if (!dr && !dc) continue;
                    int64_t rr = r + dr, cc = c + dc;
                    if (rr < 0 || rr >= ny || cc < 0 || cc >= nx) continue;
                    size_t q = static_cast<size_t>(rr * nx + cc);
                    if (dem.mask[q] || dem_value_missing(dem.z[q])) continue;
                    s += dem.z[q];
                    ++cnt;
                }
            // A cell beside a straight rim has three known neighbours, so a wide gap shrinks by
            // about one ring per pass. At the grid border the same cell sees only two and waits in
            // still until a neighbour has been filled.
            if (cnt >= 3) {
                writes.emplace_back(k, static_cast<float>(s / cnt));
                dem.mask[static_cast<size_t>(k)] = 0;
            } else {
                still.push_back(k);
            }
        }
        for (const auto& w : writes) dem.z[static_cast<size_t>(w.first)] = w.second;
        total += static_cast<int64_t>(writes.size());
        gaps.swap(still);
        // Without a write the next pass would meet the same neighbours and fill nothing either.
        if (writes.empty()) break;
        report_progress(cb, user, static_cast<int>(pass * 90 / passes));
    }
    if (filled) *filled = total;
    return true;
}

}  // namespace lq
