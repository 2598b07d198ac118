#pragma once
#include <string>

namespace lqtest {
// Root of the source tree and the folder of the built programs.
inline std::string source_dir() { return LQ_SOURCE_DIR; }
inline std::string bin_dir() { return LQ_BIN_DIR; }
// Real files written by other programs, beside the project.
inline std::string shared_fixtures() { return std::string(LQ_SOURCE_DIR) + "/../shared/fixtures"; }
}  // namespace lqtest
