// The front door of the point-cloud file layer: detection, loading, saving.
#pragma once
#include "core/progress.h"
#include "pointcloud/point_cloud.h"

#include <cstdint>
#include <string>

namespace lq {

enum PointFileFormat : int32_t {
    PFF_UNKNOWN = -1,
    PFF_LAS = 0,
    PFF_LAZ = 1,
    PFF_PLY = 2,
    PFF_XYZ = 3,
    PFF_PTS = 4,
};

int32_t pc_detect_type(const std::string& path);
// The detection over the first bytes of a file (at most 512 are looked at).
int32_t pc_detect_type_bytes(const uint8_t* data, size_t size, const std::string& path);
bool pc_load_file(const std::string& path, PointCloud& cloud, std::string& message,
                  ProgressFn progress, void* user);
int32_t pc_format_from_extension(const std::string& path);
bool pc_save_file(const PointCloud& cloud, const std::string& path, int32_t format,
                  std::string& message, ProgressFn progress, void* user);
// A name beside `target` that no other save of this process uses, ending in
// `ext` so that tools which go by the extension see the right one.
std::string pc_temp_name_beside(const std::string& target, const std::string& ext);

}  // namespace lq
