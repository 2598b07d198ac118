// LAZ is never decoded in-process: the external laszip tool turns it into a
// LAS file and back.
#pragma once
#include "core/progress.h"
#include "pointcloud/point_cloud.h"

#include <string>

namespace lq {

// Looks for laszip (or laszip.exe) beside the executable, in its parent and
// grandparent folder, then on PATH.
bool find_laszip_exe(std::string& path);
bool laszip_decompress(const std::string& laz, const std::string& las, std::string& message);
bool laszip_compress(const std::string& las, const std::string& laz, std::string& message);
// The LAZ branch of pc_load_las_laz: decompress into a private folder and
// read the result with the LAS reader.
bool laz_load_through_tool(const std::string& path, PointCloud& cloud, std::string& message,
                           ProgressFn progress, void* user);

}  // namespace lq
