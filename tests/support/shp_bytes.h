// Writes Shapefile sets byte by byte, independently of the product's writer,
// so that a fault in the writer cannot hide a fault in a reader.
#pragma once
#include "tests/support/file_bytes.h"
#include <cstdint>
#include <string>
#include <vector>

namespace lqtest {

struct ShpPt {
    double x, y, z = 0;
};

struct ShpRecord {
    int type = 5;                            // 1, 3, 5, 11, 13, 15, 21, 23, 25, 8, ...
    std::vector<std::vector<ShpPt>> parts;   // one part per ring or path; a point: one part, one point
};

// Encodes the .shp bytes of the records.
std::vector<uint8_t> shp_bytes(const std::vector<ShpRecord>& records, int file_type = 5);

struct DbfColumn {
    std::string name;
    char type = 'C';
    int length = 10;
    int decimals = 0;
};

// Encodes a dBASE III table; values are written left-aligned (right-aligned
// for N and F) and padded with blanks.
std::vector<uint8_t> dbf_bytes(const std::vector<DbfColumn>& cols,
                               const std::vector<std::vector<std::string>>& rows);


// Writes base.shp (and base.shx, and base.dbf when columns are given).
void write_shapefile(const std::string& base_no_ext, const std::vector<ShpRecord>& records,
                     const std::vector<DbfColumn>& cols = {},
                     const std::vector<std::vector<std::string>>& rows = {}, int file_type = 5);

// A closed axis-aligned rectangle ring (clockwise, as Shapefile outer rings).
std::vector<ShpPt> rect_ring(double x0, double y0, double x1, double y1);

}  // namespace lqtest
