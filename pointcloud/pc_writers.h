// Writers of LAS 1.2, ASCII PLY and XYZ/PTS text. They write straight into
// the path given; pc_save_file adds the temporary name and the commit.
#pragma once
#include "core/progress.h"
#include "pointcloud/point_cloud.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lq {

int64_t pc_write_las(const PointCloud& cloud, const std::string& path, std::string& message,
                     ProgressFn progress, void* user);
bool pc_write_ply(const PointCloud& cloud, const std::string& path, std::string& message,
                  ProgressFn progress, void* user);
bool pc_write_text(const PointCloud& cloud, const std::string& path, std::string& message,
                   ProgressFn progress, void* user);
int32_t text_layout_code(const PointCloud& cloud, bool& note);

// The attributes of a cloud that a file of `format` (PointFileFormat) holds,
// and those it cannot hold, by their Chinese names.
struct PcWrittenFields {
    std::vector<std::string> kept, dropped;
};
PcWrittenFields pc_written_fields(const PointCloud& cloud, int32_t format);

// The records of the cloud's file that a file of `format` does not hold, by
// name: those the readers keep no copy of (a COPC index, a class table...),
// and, outside LAS, the coordinate system's and the extra bytes' own.
std::vector<std::string> pc_records_not_written(const PointCloud& cloud, int32_t format);
// "（未写出源文件的记录：COPC 信息、分类表）", or "" when every record is written.
std::string pc_records_note(const PointCloud& cloud, int32_t format);

// Whether a LAS written from the cloud is LAS 1.4 (a cloud of its formats
// 6-10, or one with class codes above 31), else LAS 1.2.
bool las_output_is_14(const PointCloud& cloud);

// Day of the year (1-based) as the LAS header stores it.
int32_t las_day_of_year(int32_t year, int32_t month, int32_t day);
}  // namespace lq
