// The statistics report of a point cloud, as CSV (mode 1) or formatted text.
#pragma once
#include "pointcloud/point_cloud.h"

#include <string>

namespace lq {
std::string pc_stats_report(const PointCloud& cloud, int32_t mode);
}
