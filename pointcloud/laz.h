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
// The toolbox's own laszip decompresses only; asked to compress it exits
// with this status, and the save answers that LAZ cannot be written here.
constexpr int kLaszipReadsOnlyExit = 78;
// ...and with this one when it could not write the decompressed LAS (a full
// disk, most often: the points take several times the room of the LAZ).
constexpr int kLaszipWriteFailedExit = 74;
// Seconds a laszip run may take for an input of `bytes`: it grows with the
// file, and a tool that never ends is stopped after it.
double laszip_time_limit(int64_t bytes);
// Test seam: the limit's fixed part and its part per MiB (negative = default).
void set_laszip_time_limit_for_tests(double base_seconds, double seconds_per_mib);
bool laszip_compress(const std::string& las, const std::string& laz, std::string& message);
// Whether the laszip found writes LAZ at all (the toolbox's own reads only),
// asked before any input is read; false with the message a save would give.
bool laszip_can_compress(std::string& message);
// LAZ point formats the toolbox's decoder reads: 0-3 and 6-8, not those
// with waveform packets.
inline bool laz_point_format_readable(int32_t format) { return format >= 0 && format <= 8 && format != 4 && format != 5; }
// The LAZ branch of pc_load_las_laz: decompress into a private folder and
// read the result with the LAS reader.
bool laz_load_through_tool(const std::string& path, PointCloud& cloud, std::string& message,
                           ProgressFn progress, void* user);

}  // namespace lq
