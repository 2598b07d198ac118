/*
 * Appends labelled points to a scene, with add_ground() and add_box() walking a grid and passing
 * each position to add_point().
 */
#include "tests/support/terrain_scene.h"

#include <algorithm>
#include <cmath>

namespace lqtest {

// Point i sits at xyz[3 * i] and its label at truth[i], so both grow together; bounds computed
// earlier no longer hold.
void add_point(TerrainScene& s, double x, double y, double z, uint8_t truth) {
    s.cloud.xyz.push_back(x);
    s.cloud.xyz.push_back(y);
    s.cloud.xyz.push_back(z);
    s.truth.push_back(truth);
    s.cloud.bounds_valid = false;
}

void add_ground(TerrainScene& s, double x0, double y0, double w, double h, double spacing, double base, double sx,
                double sy, uint64_t seed) {
    SceneRandom rnd(seed);
    // Both edges get points: w = 10 with spacing 2 gives 6 columns.
    const int nx = static_cast<int>(std::floor(w / spacing)) + 1, ny = static_cast<int>(std::floor(h / spacing)) + 1;
    for (int r = 0; r < ny; ++r)
        for (int c = 0; c < nx; ++c) {
            // Jitter is at most a tenth of the spacing either way, and the clamps keep edge points
            // inside the rectangle.
            double x = x0 + std::min(w, c * spacing + (rnd.uniform() - 0.5) * 0.2 * spacing);
            double y = y0 + std::min(h, r * spacing + (rnd.uniform() - 0.5) * 0.2 * spacing);
            x = std::max(x, x0);
            y = std::max(y, y0);
            // Height comes from the final position, so jittered points still lie on the plane,
            // which equals base at (x0, y0).
            add_point(s, x, y, base + sx * (x - x0) + sy * (y - y0), TRUTH_GROUND);
        }
}

void add_box(TerrainScene& s, double x0, double y0, double w, double h, double spacing, double roof_z, uint64_t seed) {
    SceneRandom rnd(seed);
    const int nx = static_cast<int>(std::floor(w / spacing)) + 1, ny = static_cast<int>(std::floor(h / spacing)) + 1;
    for (int r = 0; r < ny; ++r)
        for (int c = 0; c < nx; ++c)
            add_point(s, x0 + std::min(w, c * spacing + rnd.uniform() * 0.05),
                      y0 + std::min(h, r * spacing + rnd.uniform() * 0.05), roof_z, TRUTH_BUILDING);
}

// Three coordinates per point, hence the division; any earlier classes are replaced.
void set_all_classes(lq::PointCloud& pc, uint8_t c) { pc.classification.assign(pc.xyz.size() / 3, c); }

}  // namespace lqtest
