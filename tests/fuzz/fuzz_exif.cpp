// The EXIF block of a JPEG's APP1 segment, and a whole JPEG file's segments.
#include "tests/fuzz/fuzz_util.h"
#include "vector/photo_tools.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lq::ExifGps gps;
    std::string msg;
    lq::parse_exif_gps(data, size, gps, msg);
    const std::string path = lqfuzz::put("t.jpg", data, size);
    double lon, lat, alt;
    bool has_alt;
    std::string time;
    lq::read_exif_gps(path, lon, lat, has_alt, alt, time, msg);
    return 0;
}
