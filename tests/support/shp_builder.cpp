/*
 * Builds fields and rings as input for the writer and picks single numbers out of the bytes it
 * produced. A test loads a file with shp_read_file() and decodes values at known offsets; the
 * decoders use at(), so an offset past the end throws instead of reading stray memory.
 */
#include "tests/support/shp_builder.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace lqtest {

lq::DbfFieldDef shp_field(const char* name, char type, int length, int decimals) {
    lq::DbfFieldDef f;
    // strncpy fills the rest of the 11 bytes with zeros; a name of up to 10 characters stays
    // terminated.
    std::strncpy(f.name, name, 11);
    f.type = type;
    f.length = uint8_t(length);
    f.decimals = uint8_t(decimals);
    return f;
}

// Keeps the points as given and does not close the ring, so the caller repeats the first point
// where that is needed.
lq::Ring shp_ring(std::initializer_list<std::pair<double, double>> pts) {
    lq::Ring r;
    for (auto& p : pts) r.push_back({p.first, p.second});
    return r;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> shp_read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Bytes 00 00 27 0A give 9994. Shifting is done unsigned, as a high first byte would not fit a
// signed int.
int32_t shp_be32(const std::vector<uint8_t>& b, size_t p) {
    return int32_t(uint32_t(b.at(p)) << 24 | uint32_t(b.at(p + 1)) << 16 | uint32_t(b.at(p + 2)) << 8 |
                   uint32_t(b.at(p + 3)));
}

int32_t shp_le32(const std::vector<uint8_t>& b, size_t p) {
    return int32_t(uint32_t(b.at(p)) | uint32_t(b.at(p + 1)) << 8 | uint32_t(b.at(p + 2)) << 16 |
                   uint32_t(b.at(p + 3)) << 24);
}

// Gathers the bytes from the highest down, so the result does not depend on the byte order of the
// host.
double shp_le64f(const std::vector<uint8_t>& b, size_t p) {
    uint64_t u = 0;
    for (int i = 7; i >= 0; --i) u = (u << 8) | b.at(p + size_t(i));
    double d;
    std::memcpy(&d, &u, 8);
    return d;
}

std::vector<std::string> shp_list_folder(const std::string& dir) {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace lqtest
