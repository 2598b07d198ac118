// LAS 1.0 to 1.4, point formats 0 to 10.
#pragma once
#include "core/progress.h"
#include "pointcloud/byte_source.h"
#include "pointcloud/point_cloud.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace lq {

int32_t las_record_length(int32_t format);
int32_t las_rgb_offset(int32_t format);
int32_t las_gps_time_offset(int32_t format);
int32_t las_class_offset(int32_t format);
int32_t las_nir_offset(int32_t format);

// Threads for n points: 1 up to 1,999,999, else at most 8 with at least
// 500,000 points each.
int32_t pc_worker_count(int64_t n);
// Test seam: pretend the machine has this many processors (0 = the real count).
void set_pc_processor_count_for_tests(int32_t count);
int32_t pc_processor_count();

bool las_read_header(const std::string& path, LasHeaderInfo& header, std::string& message);
bool las_parse_header(ByteSource& src, LasHeaderInfo& header, std::string& message);

bool pc_load_las_points(const std::string& path, const LasHeaderInfo& header, PointCloud& cloud,
                        std::string& message, ProgressFn progress, void* user);
bool pc_load_las_points_from(ByteSource& src, const LasHeaderInfo& header, PointCloud& cloud,
                             std::string& message, ProgressFn progress, void* user);
bool pc_load_las_laz(const std::string& path, PointCloud& cloud, std::string& message,
                     ProgressFn progress, void* user);

struct LasChunkJob {
    ByteSource* source = nullptr;  // owned by the loader, one per job
    const LasHeaderInfo* header = nullptr;
    PointCloud* cloud = nullptr;
    int64_t first = 0;
    int64_t count = 0;
    int64_t file_offset = 0;
    int32_t record_length = 0;
    int32_t rgb_offset = -1;
    int32_t gps_offset = -1;
    int32_t class_offset = -1;
    uint8_t* rgb_low = nullptr;  // low bytes of the colour, beside the cloud's high bytes
    uint8_t colour_high_or = 0;  // every high byte of the colour OR-ed together
    std::atomic<int64_t> read_so_far{0};
    bool done = false;
    std::string error;
    double min[3] = {0, 0, 0};
    double max[3] = {0, 0, 0};
};
uint32_t las_chunk_reader_thread(void* job);

void las_decode_points(const uint8_t* record, const LasHeaderInfo& header, int32_t rgb_offset,
                       int32_t gps_offset, int32_t class_offset, int64_t index, PointCloud& cloud,
                       double running_min[3], double running_max[3], bool& first);

}  // namespace lq
