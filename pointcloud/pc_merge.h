// Merging of two clouds: the attributes both carry, colour at the depth
// that keeps both files' values, and the header of one survey.
#pragma once
#include "pointcloud/point_cloud.h"

namespace lq {

bool pc_merge(const PointCloud& a, const PointCloud& b, PointCloud& dst, bool* has_colour,
              bool* has_intensity, bool* has_class);

// pc_merge (running, b) with the result left in `running`, without a third
// cloud: the arrays grow in place, one at a time.
bool pc_merge_into(PointCloud& running, const PointCloud& b);

}  // namespace lq
