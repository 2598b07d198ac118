/*
 * Moves whole files between disk and memory as raw bytes, with no newline translation.
 */
#include "tests/support/file_bytes.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace lqtest {
bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose stands first so that the file is closed even after a short write. It flushes the
    // buffer, so it can fail too.
    return std::fclose(f) == 0 && ok;
}

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
}  // namespace lqtest
