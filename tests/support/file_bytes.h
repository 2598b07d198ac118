#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace lqtest {
// Writes the bytes as the whole file; false when any step fails.
bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes);
// The whole file as bytes in a string; empty when it cannot be read.
std::string slurp(const std::string& path);
}  // namespace lqtest
