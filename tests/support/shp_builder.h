// Small helpers for tests of the Shapefile writer: fields, rings and file
// bytes.
#pragma once
#include "core/vector/vector_records.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lqtest {
lq::DbfFieldDef shp_field(const char* name, char type, int length, int decimals = 0);
lq::Ring shp_ring(std::initializer_list<std::pair<double, double>> pts);
std::vector<uint8_t> shp_read_file(const std::string& path);
int32_t shp_be32(const std::vector<uint8_t>& b, size_t pos);
int32_t shp_le32(const std::vector<uint8_t>& b, size_t pos);
double shp_le64f(const std::vector<uint8_t>& b, size_t pos);
// Names of the files of a folder, sorted.
std::vector<std::string> shp_list_folder(const std::string& dir);
}  // namespace lqtest
