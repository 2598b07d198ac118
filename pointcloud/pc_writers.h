// Writers of LAS 1.2, ASCII PLY and XYZ/PTS text. They write straight into
// the path given; pc_save_file adds the temporary name and the commit.
#pragma once
#include "core/progress.h"
#include "pointcloud/point_cloud.h"

#include <cstdint>
#include <string>

namespace lq {

int64_t pc_write_las(const PointCloud& cloud, const std::string& path, std::string& message,
                     ProgressFn progress, void* user);
bool pc_write_ply(const PointCloud& cloud, const std::string& path, std::string& message,
                  ProgressFn progress, void* user);
bool pc_write_text(const PointCloud& cloud, const std::string& path, std::string& message,
                   ProgressFn progress, void* user);
int32_t text_layout_code(const PointCloud& cloud, bool& note);

// Day of the year (1-based) as the LAS header stores it.
int32_t las_day_of_year(int32_t year, int32_t month, int32_t day);
// Fills the 227-byte LAS 1.2 header the writer emits.
void las_fill_header(uint8_t out[227], int32_t format, int32_t record_length, uint64_t count,
                     const double offset[3], const double mn[3], const double mx[3],
                     int32_t day_of_year, int32_t year);

}  // namespace lq
