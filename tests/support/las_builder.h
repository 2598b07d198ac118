// An independent LAS writer for tests: it shares no code with the product's
// writer, so a fault in one cannot be hidden by the same fault in the other.
#pragma once
#include "tests/support/file_bytes.h"
#include <cstdint>
#include <string>
#include <vector>

namespace lqtest {

struct LasTestPoint {
    int32_t X = 0, Y = 0, Z = 0;
    uint16_t intensity = 0;
    uint8_t classification = 0;  // the whole byte written at the format's offset
    uint16_t r = 0, g = 0, b = 0;
    double gps = 0;
};

struct LasTestFile {
    int version_minor = 2;
    int format = 3;
    int record_length = 0;  // 0: the standard length of the format
    double scale[3] = {0.01, 0.01, 0.01};
    double offset[3] = {0, 0, 0};
    double mn[3] = {0, 0, 0};
    double mx[3] = {0, 0, 0};
    bool auto_bounds = true;
    int64_t legacy_count = -1;   // -1: the number of points
    int64_t count64 = -1;        // LAS 1.4 only; -1: the number of points
    int64_t point_data_offset = -1;  // -1: after the header and VLRs
    std::string wkt;                 // written as a LASF_Projection record 2112
    bool compressed_bit = false;
    std::vector<LasTestPoint> points;

    std::vector<uint8_t> bytes() const;
    bool write(const std::string& path) const;
};

int las_test_standard_length(int format);

std::vector<uint8_t> read_bytes(const std::string& path);

}  // namespace lqtest
