// Point cloud to a 2.5D grid mesh (tool 25) and to an orthophoto (tool 26).
#pragma once
#include "core/progress.h"
#include "pointcloud/point_cloud.h"

#include <string>

namespace lq {

bool pc_to_mesh(const std::string& in, const std::string& out, double cell_size, bool ground_only,
                int output_kind, std::string& message, ProgressFn progress, void* user);
bool pc_to_ortho(const std::string& in, const std::string& out, double resolution,
                 std::string& message, ProgressFn progress, void* user);

// The cores over a loaded cloud; `out` is written through a temporary name.
bool pc_mesh_from_cloud(PointCloud& cloud, const std::string& out, double cell_size,
                        bool ground_only, int output_kind, std::string& message);
bool pc_ortho_from_cloud(PointCloud& cloud, const std::string& out, double resolution,
                         std::string& message);

// True when both paths name the same existing file.
bool pc_same_file(const std::string& a, const std::string& b);

}  // namespace lq
