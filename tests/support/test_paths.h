#pragma once
#include <string>

namespace lqtest {
// Root of the source tree and the folder of the built programs.
inline std::string source_dir() { return LQ_SOURCE_DIR; }
inline std::string bin_dir() { return LQ_BIN_DIR; }
// Real files written by other programs, kept in the repository (tests/data/README.md).
inline std::string test_data() { return std::string(LQ_SOURCE_DIR) + "/tests/data"; }
}  // namespace lqtest
