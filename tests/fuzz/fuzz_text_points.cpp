// XYZ and PTS text from memory; the first byte picks the flavour.
#include "pointcloud/ply_text_reader.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    lq::MemoryByteSource src(data + 1, size - 1);
    lq::PointCloud c;
    std::string msg;
    lq::pc_load_text_from(src, (data[0] & 1) != 0, c, msg, nullptr, nullptr);
    double v[8];
    lq::parse_point_numbers(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data + size), v, 8,
                            (data[0] & 2) != 0);
    return 0;
}
