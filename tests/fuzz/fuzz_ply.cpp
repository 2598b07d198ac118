// Vertex-only PLY (ASCII and binary) from memory.
#include "pointcloud/ply_text_reader.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lq::MemoryByteSource src(data, size);
    lq::PointCloud c;
    std::string msg;
    lq::pc_load_ply_from(src, c, msg, nullptr, nullptr);
    return 0;
}
