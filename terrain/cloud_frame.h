// How the terrain operations see a cloud before they lay a grid over it: the
// extent of its dense part (a few stray points far away must not size the
// grids), which points lie far outside it, and the length unit of its
// coordinates (thresholds and cell sizes of the toolkit are metres).
#pragma once
#include "terrain/terrain_grids.h"

#include <cstdint>
#include <new>
#include <string>
#include <vector>

namespace lq {

// Metres per coordinate unit, across (x, y) and up (z).
struct TerrainUnits {
    double horizontal = 1.0;
    double vertical = 1.0;
    bool metric() const { return horizontal == 1.0 && vertical == 1.0; }
};

// Reads the length units of a WKT definition (WKT 1 or 2, compound
// definitions included): the unit of the projected (or engineering) system
// across, the unit of the vertical system up, or the horizontal unit where
// there is no vertical system. False, units left at 1, when the text names
// no length unit (empty, geographic, unreadable).
bool crs_wkt_linear_units(const std::string& wkt, TerrainUnits& units);
// The units of a cloud, from the coordinate system its file carried: the
// WKT record, else the GeoTIFF keys of a LAS file (unit keys, else the EPSG
// systems named, whose units come from PROJ's database). Metres when the
// file states none or its codes cannot be looked up.
TerrainUnits terrain_units(const PointCloud& pc);

struct TerrainFrame {
    double min_x = 0, min_y = 0, max_x = 0, max_y = 0;  // extent of the dense cloud
    int64_t points = 0;                                   // points inside it
    // The area over which the point density is taken: the extent, or the
    // area the points cover where that is less than half of it.
    double area = 0;
    std::vector<uint8_t> far;                             // empty, or 1 per far isolated point
    bool is_far(int64_t i) const { return !far.empty() && far[static_cast<size_t>(i)] != 0; }
    double width() const { return max_x - min_x; }
    double height() const { return max_y - min_y; }
};

// Finds the dense extent of a cloud whose full bounds are given. A point is
// far and isolated when it lies more than the spread of the central 99 % of
// the cloud beyond it (on x or y) and has fewer than two other points within
// `radius` (coordinate units): the test of the noise filter. Far points that
// do have neighbours are real data and stay inside the extent. False when
// the dense extent has no width or no height.
bool terrain_frame(const PointCloud& pc, const double bounds[4], double radius, TerrainFrame& frame);
// The same over the cloud's cached bounds (computed first when not valid),
// the isolation radius 10 m.
bool terrain_frame(PointCloud& pc, TerrainFrame& frame);

// "<what>过大：…" naming the extent and cell size (in metres) that make a grid
// too large, for refusals that thinning would not cure.
std::string grid_too_large_message(const char* what, double width_m, double height_m, double cell_m,
                                   const char* advice = "请分块处理");

// Runs a classifier on the cloud in metres: on the cloud itself when its unit
// is the metre, else on a scaled copy of its coordinates that borrows the
// cloud's class array (and gives it back, changed, afterwards). The copy
// carries no coordinate-system text, so nested classifiers run on it as is.
template <class Fn>
bool with_metric_cloud(PointCloud& pc, std::string& err, Fn&& fn) {
    const TerrainUnits u = terrain_units(pc);
    if (u.metric()) return fn(pc);
    PointCloud m;
    try {
        const size_t n = pc.xyz.size() / 3;
        m.xyz.resize(3 * n);
        for (size_t i = 0; i < n; ++i) {
            m.xyz[3 * i] = pc.xyz[3 * i] * u.horizontal;
            m.xyz[3 * i + 1] = pc.xyz[3 * i + 1] * u.horizontal;
            m.xyz[3 * i + 2] = pc.xyz[3 * i + 2] * u.vertical;
        }
    } catch (const std::bad_alloc&) {
        err = "内存不足，无法换算坐标单位";
        return false;
    }
    m.classification.swap(pc.classification);
    m.intensity.swap(pc.intensity);
    bool ok = fn(m);
    pc.classification.swap(m.classification);
    pc.intensity.swap(m.intensity);
    return ok;
}

}  // namespace lq
