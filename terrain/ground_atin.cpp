// Two-stage classification: ground from the progressive filter, then classes
// by height above that ground and by local roughness.
#include "terrain/classify.h"
#include "terrain/class_grids_internal.h"
#include "terrain/cloud_frame.h"

#include <cmath>
#include <new>

namespace lq {

namespace {

// Mask 0 admits every class; otherwise bit k stands for class k, with class 0 tested as class 1.
// The k < 32 test comes first because a shift by 32 or more is undefined. With mask 126 (bits 1 to
// 6) class 0 passes and class 7 does not.
inline bool mask_admits(uint32_t mask, uint8_t c) {
    if (mask == 0) return true;
    unsigned k = c == 0 ? 1u : c;
    return k < 32 && (mask >> k) & 1u;
}

// Preset 0 is the strictest and 2 the loosest; any other value takes the middle settings. With
// distance_per_cell at 0 the filter uses iteration_distance on all levels. The seed cell of 10
// lies above angle_halving_cell, so the first level runs at half the angle and the levels from 5
// down at the full one.
GroundFilterParams stage_one(int32_t preset) {
    GroundFilterParams g;
    g.seed_cell = 10;
    g.terrain_angle = 88;
    g.iteration_angle = preset == 0 ? 6 : (preset == 2 ? 10 : 8);
    g.iteration_distance = preset == 0 ? 1.2 : (preset == 2 ? 1.6 : 1.4);
    g.distance_base = 0;
    g.distance_per_cell = 0;
    g.max_seed_height = 0.5;
    g.angle_halving_cell = 5;
    g.final_cell = 1;
    g.class_mask = 126;
    return g;
}

// Runs classify_ground_ptd on the cloud, copies its class 2 into ground flags, puts the old
// classes back and then assigns classes by height above a surface made from those flags. Option
// bit 4 gates the whole second stage, writing ground included. Bits 2, 8, 16, 32 and 64 allow
// reset, low, medium and high vegetation, and buildings. params.class_mask acts on the second
// stage only; stage one uses its own mask.
bool ground_atin(PointCloud& pc, const AtinParams& params, AtinResult& result, std::string& err, ProgressFn cb,
                 void* user) {
    const GroundFilterParams g = stage_one(params.preset);
    // The comparison is false for NaN too, so NaN, zero and negative values all become 0.25.
    double roughness = params.roughness > 0 ? params.roughness : 0.25;
    const uint32_t cmask = params.class_mask;
    const int32_t opt = params.options;
    std::vector<uint8_t> saved;
    try {
        saved.assign(pc.classification.begin(), pc.classification.end());
        const bool had = !saved.empty();
        // The surface of stage two lies over the whole dense extent: a cloud
        // too wide for it is refused before stage one spends its time.
        TerrainFrame f;
        const bool framed = terrain_frame(pc, f);
        if (framed && !grid_size_ok(grid_span_cells(f.width(), 2.0), grid_span_cells(f.height(), 2.0))) {
            err = grid_too_large_message("分类格网", f.width(), f.height(), 2.0);
            return false;
        }
        uint64_t stage_count = 0;
        if (!classify_ground_ptd(pc, g, stage_count, err, cb, user)) return false;
        const int64_t n = pc.size();
        if (pc.classification.empty()) pc.classification.assign(static_cast<size_t>(n), 1);
        std::vector<uint8_t> ground(static_cast<size_t>(n));
        for (int64_t i = 0; i < n; ++i) ground[i] = pc.classification[i] == 2;
        // The second stage has to judge points by the class they came with, because mask_admits
        // would otherwise see what stage one wrote. A cloud that came without classes keeps the
        // result of stage one.
        if (had) std::copy(saved.begin(), saved.end(), pc.classification.begin());

        if (!framed) {
            err = "ATIN 地面点不足，无法构建基准面";
            return false;
        }
        std::vector<float> surface;
        int64_t nx = 0, ny = 0;
        lowest_grid_in_frame(pc, f, 2.0, surface, nx, ny,
                             [&](int64_t i) { return static_cast<size_t>(i) >= ground.size() || ground[i] != 0; });
        if (nx <= 0 || ny <= 0) {
            err = "ATIN 地面点不足，无法构建基准面";
            return false;
        }
        report_progress(cb, user, 96);
        if (opt & 4) {
            std::vector<float> dz(static_cast<size_t>(n), 0.f);
            std::vector<uint8_t> marked(static_cast<size_t>(n), 0);
            std::vector<int64_t> count(static_cast<size_t>(nx * ny), 0);
            std::vector<double> sum(count.size(), 0.0), sum2(count.size(), 0.0);
            std::vector<int64_t> cell_of(static_cast<size_t>(n), 0);
            // First pass: writes ground and gathers, per cell, the count, sum and sum of squares
            // of the heights above the surface. Ground points leave before the sums, so they do
            // not blur the roughness of what stands on them. The second pass needs neighbouring
            // cells complete, so the two loops cannot be merged.
            for (int64_t i = 0; i < n; ++i) {
                uint8_t c = pc.classification[i];
                if (c == 7 || f.is_far(i) || !mask_admits(cmask, c)) continue;
                if (ground[i]) {
                    pc.classification[i] = 2;
                    ++result.ground_points;
                    continue;
                }
                // 0.5 is the inverse of the 2.0 cell the surface was built with; the two have to
                // change together.
                int64_t cc = grid_index_clamped(pc.xyz[3 * i], f.min_x, 0.5, nx);
                int64_t rr = grid_index_clamped(pc.xyz[3 * i + 1], f.min_y, 0.5, ny);
                size_t k = static_cast<size_t>(rr * nx + cc);
                cell_of[i] = static_cast<int64_t>(k);
                dz[i] = static_cast<float>(pc.xyz[3 * i + 2]) - surface[k];
                marked[i] = 1;
                ++count[k];
                sum[k] += dz[i];
                sum2[k] += static_cast<double>(dz[i]) * dz[i];
            }
            std::vector<uint64_t> buildings;
            for (int64_t i = 0; i < n; ++i) {
                if (!marked[i]) continue;
                // Points less than 0.5 above the surface are never vegetation or building. They
                // are set to class 1 when bit 2 is on and otherwise keep their class.
                if (dz[i] < 0.5f) {
                    if (opt & 2) {
                        pc.classification[i] = 1;
                        ++result.reset_points;
                    }
                    continue;
                }
                int64_t k = cell_of[i];
                int64_t r = k / nx, c = k % nx;
                // Pools the sums of the 3 by 3 cells around the point. The point was counted in
                // its own cell, so cnt is at least 1 and the division below is defined.
                double cnt = 0, s = 0, s2 = 0;
                for (int64_t rr = r - 1; rr <= r + 1; ++rr) {
                    if (rr < 0 || rr >= ny) continue;
                    for (int64_t cc = c - 1; cc <= c + 1; ++cc) {
                        if (cc < 0 || cc >= nx) continue;
                        size_t q = static_cast<size_t>(rr * nx + cc);
                        cnt += static_cast<double>(count[q]);
                        s += sum[q];
                        s2 += sum2[q];
                    }
                }
                double mean = s / cnt;
                // Standard deviation from the sums. Heights 2 and 4 give mean 3 and mean square
                // 10, so spread 1: rough, hence vegetation. Heights 4.0 and 4.1 give 0.05: smooth,
                // hence building at the default 0.25. Rounding can push the variance slightly
                // below zero, where the root would be NaN, so it is cut at 0.
                double spread = std::sqrt(std::max(0.0, s2 / cnt - mean * mean));
                if (spread >= roughness) {
                    // Height bands are closed below: 1.0 is already medium and 3.0 already high. A
                    // point whose band is switched off keeps its class and is not counted.
                    if (dz[i] < 1.0f) {
                        if (opt & 8) {
                            pc.classification[i] = 3;
                            ++result.low_vegetation_points;
                        }
                    } else if (dz[i] < 3.0f) {
                        if (opt & 16) {
                            pc.classification[i] = 4;
                            ++result.medium_vegetation_points;
                        }
                    } else if (opt & 32) {
                        pc.classification[i] = 5;
                        ++result.high_vegetation_points;
                    }
                } else if (opt & 64) {
                    pc.classification[i] = 6;
                    ++result.building_points;
                    buildings.push_back(static_cast<uint64_t>(i));
                }
                if (i % 262144 == 0) report_progress(cb, user, 96 + static_cast<int>(4 * i / n));
            }
            // Clusters are judged only once all building candidates are known. The returned number
            // is taken off building_points, which had counted every candidate.
            if (params.min_building_points > 0 && !buildings.empty())
                result.building_points -= remove_clusters_in_frame(pc, f, buildings, params.min_building_points);
        }
        report_progress(cb, user, 100);
        return true;
    } catch (const std::bad_alloc&) {
        // Stage one may already have written classes when memory runs out, so the saved ones go
        // back and the partial counts are dropped.
        if (!saved.empty() && saved.size() == pc.classification.size())
            std::copy(saved.begin(), saved.end(), pc.classification.begin());
        result = AtinResult{};
        err = "内存不足，请先抽稀再分类";
        return false;
    }
}

}  // namespace

// ground_atin only adds to the counts, so they are cleared here, once per call. Its fixed 2.0 cell
// and height bands are meant for the metric cloud that with_metric_cloud hands to the callback.
bool classify_ground_atin(PointCloud& pc, const AtinParams& params, AtinResult& result, std::string& err,
                          ProgressFn cb, void* user) {
    result = AtinResult{};
    return with_metric_cloud(pc, err, [&](PointCloud& m) { return ground_atin(m, params, result, err, cb, user); });
}

// 126 is a set of option bits here, not of classes: 2 + 4 + 8 + 16 + 32 + 64 switches on every
// step of the second stage.
bool classify_ground_atin_default(PointCloud& pc, int32_t preset, AtinResult& result, std::string& err,
                                  ProgressFn cb, void* user) {
    return classify_ground_atin_ex(pc, preset, 126, result, err, cb, user);
}

// Class mask 0 lets the second stage rework points of any class except noise. With
// min_building_points 0 no building cluster is removed, however small.
bool classify_ground_atin_ex(PointCloud& pc, int32_t preset, int32_t options, AtinResult& result,
                             std::string& err, ProgressFn cb, void* user) {
    AtinParams p;
    p.preset = preset;
    p.options = options;
    p.class_mask = 0;
    p.roughness = 0.25;
    p.min_building_points = 0;
    p.reserved = 0.5;
    return classify_ground_atin(pc, p, result, err, cb, user);
}

}  // namespace lq
