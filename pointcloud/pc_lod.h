// Levels of detail of a point cloud for a 3D point view: up to eight levels,
// each with a voxel edge half the last, in compact float buffers.
#pragma once
#include "pointcloud/point_cloud.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lq {

struct LodPointBuffers {
    std::vector<float> positions;  // x, y, z relative to the origin
    std::vector<uint8_t> colours;  // R, G, B, when the cloud has colour
    std::vector<uint8_t> grey;     // from intensity, when the cloud has it
    std::vector<uint8_t> classes;  // min(class, 31), when the cloud has classes
    double edge = 0;               // 0: every point
    int64_t size() const { return static_cast<int64_t>(positions.size() / 3); }
};

bool pc_build_lod_levels(const PointCloud& cloud, double ox, double oy, double oz, int32_t levels,
                         double base_edge, int64_t target, std::vector<LodPointBuffers>& out,
                         std::string& error);
void lod_append_point(const PointCloud& cloud, size_t index, double ox, double oy, double oz,
                      uint16_t imin, uint16_t imax, LodPointBuffers& level);
void pc_intensity_range(const PointCloud& cloud, uint16_t& imin, uint16_t& imax);
int64_t lod_level_render_arrays(const LodPointBuffers& level, int32_t mode, uint32_t class_mask,
                                double zmin, double zmax, std::vector<float>& positions,
                                std::vector<uint8_t>& colours);
int64_t lod_level_count_visible(const LodPointBuffers& level, uint32_t class_mask);
bool lod_pick_point(const LodPointBuffers& level, double ox, double oy, double oz,
                    const double view[16], const double projection[16], int32_t width,
                    int32_t height, double cursor_x, double cursor_y, double radius,
                    int64_t& index, double& x, double& y, double& z, double& pixel_distance,
                    double& depth, int64_t sample_limit);

// The edges and shifts the builder chooses, exposed for tests.
struct LodPlan {
    std::vector<double> edges;
    std::vector<int32_t> shifts;  // empty when the levels do not share a grid
};
LodPlan pc_plan_lod_levels(const PointCloud& cloud, double ox, double oy, double oz, int32_t levels,
                           double base_edge, int64_t target);

}  // namespace lq
