// Small deterministic point clouds for the terrain tests: planes, slopes, a
// box standing on the ground, noise points. Every point carries a truth label
// beside the cloud.
#pragma once
#include "pointcloud/point_cloud.h"

#include <cstdint>
#include <vector>

namespace lqtest {

enum TerrainTruth : uint8_t { TRUTH_GROUND = 2, TRUTH_BUILDING = 6, TRUTH_NOISE = 7 };

struct TerrainScene {
    lq::PointCloud cloud;
    std::vector<uint8_t> truth;
};

// Uniform reals of a fixed generator, mapped by hand so that every standard
// library gives the same scene.
struct SceneRandom {
    uint64_t state;
    explicit SceneRandom(uint64_t seed) : state(seed * 6364136223846793005ull + 1442695040888963407ull) {}
    uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
};

// Ground z = base + sx * x + sy * y over [x0, x0 + w] x [y0, y0 + h] at about
// `spacing` with a small jitter.
void add_ground(TerrainScene& s, double x0, double y0, double w, double h, double spacing, double base, double sx,
                double sy, uint64_t seed);
// A flat-roofed box with its roof `height` above z = roof_base, its roof
// points at `spacing`, walls left out.
void add_box(TerrainScene& s, double x0, double y0, double w, double h, double spacing, double roof_z, uint64_t seed);
void add_point(TerrainScene& s, double x, double y, double z, uint8_t truth);

// Gives the cloud a classification array with every point of class `c`.
void set_all_classes(lq::PointCloud& pc, uint8_t c);
inline std::vector<uint8_t> classes_of(const lq::PointCloud& pc) {
    return std::vector<uint8_t>(pc.classification.begin(), pc.classification.end());
}

}  // namespace lqtest
