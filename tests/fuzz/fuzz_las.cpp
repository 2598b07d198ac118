// LAS header and point records from memory.
#include "pointcloud/las_reader.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lq::MemoryByteSource src(data, size);
    lq::LasHeaderInfo h;
    std::string msg;
    if (!lq::las_parse_header(src, h, msg)) return 0;
    lq::PointCloud c;
    // The point loader works from the header info filled above, so input with a rejected header
    // never gets here.
    lq::pc_load_las_points_from(src, h, c, msg, nullptr, nullptr);
    return 0;
}
