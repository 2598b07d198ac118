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
    // Raw bytes as the format stores them: byte 14 (return number, number of
    // returns and, before format 6, scan direction and edge), byte 15 of
    // formats 6 to 10 (flags, scanner channel, direction, edge), the scan angle
    // (a rank in degrees before format 6, 0.006 degree steps from 6 on).
    uint8_t return_byte = 0;
    uint8_t flags_byte = 0;
    int16_t scan = 0;
    uint8_t user = 0;
    uint16_t source_id = 0;
    uint16_t nir = 0;
};

struct LasTestVlr {
    std::string user_id;
    uint16_t record_id = 0;
    std::string data;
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
    std::vector<LasTestVlr> vlrs;    // further records, after the WKT one
    std::vector<LasTestVlr> evlrs;   // LAS 1.4 extended records, after the points
    uint16_t global_encoding = 0;
    bool compressed_bit = false;
    std::vector<LasTestPoint> points;

    std::vector<uint8_t> bytes() const;
    bool write(const std::string& path) const;
};

// The test's own reading of a LAS file: every header field the tests look
// at, the records, and every point field as stored.
struct LasTestRead {
    int version_minor = 0, format = 0, record_length = 0, header_size = 0;
    uint16_t global_encoding = 0;
    uint64_t count = 0, legacy_count = 0;
    uint64_t by_return[15] = {0};
    double scale[3] = {0, 0, 0}, offset[3] = {0, 0, 0}, mn[3] = {0, 0, 0}, mx[3] = {0, 0, 0};
    std::vector<LasTestVlr> vlrs, evlrs;
    std::vector<LasTestPoint> points;
    // x, y, z of point i from scale and offset
    double coord(size_t i, int axis) const;
};
bool read_las(const std::vector<uint8_t>& bytes, LasTestRead& out);
// The GeoTIFF key value of `key` in a GeoKeyDirectory record, -1 when absent.
int geo_key(const std::string& directory, int key);
// A GeoKeyDirectory for one projected (or, with geographic, one geographic) EPSG code.
std::string geo_key_directory(int epsg, bool geographic);

int las_test_standard_length(int format);

std::vector<uint8_t> read_bytes(const std::string& path);

}  // namespace lqtest
