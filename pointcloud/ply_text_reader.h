// Readers of vertex-only PLY (ASCII, binary little and big endian) and of
// XYZ / PTS text files with three to eight numbers a line.
#pragma once
#include "core/progress.h"
#include "pointcloud/byte_source.h"
#include "pointcloud/point_cloud.h"

#include <cstdint>
#include <string>

namespace lq {

int32_t ply_type_from_name(const std::string& name);
int32_t ply_type_size(int32_t code);
double ply_read_value(const uint8_t* bytes, int32_t type, bool swap);

bool pc_load_ply(const std::string& path, PointCloud& cloud, std::string& message,
                 ProgressFn progress, void* user);
bool pc_load_ply_from(ByteSource& src, PointCloud& cloud, std::string& message,
                      ProgressFn progress, void* user);
bool pc_load_text(const std::string& path, PointCloud& cloud, std::string& message,
                  ProgressFn progress, void* user);
// `pts` says whether the file is a .pts (it changes how seven columns read).
bool pc_load_text_from(ByteSource& src, bool pts, PointCloud& cloud, std::string& message,
                       ProgressFn progress, void* user);

// Splits a text line into numbers the way the point readers do, at most
// max_values; separators are blanks and tabs, plus commas when `commas`
// (unless they are decimal commas: "1,5;2,5;3" and "1,5 2,5 3" are 1.5,
// 2.5, 3). Returns how many values were parsed, or -1 when the commas
// could be either (the reader then refuses the file). Locale-independent.
int parse_point_numbers(const char* begin, const char* end, double* values, int max_values,
                        bool commas);

}  // namespace lq
