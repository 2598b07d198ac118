#pragma once
#include <string>
#include <vector>

namespace lqtest {
// Runs a program with an argument vector (no shell), feeding `input` to its
// standard input; returns its standard output, and the exit status in *status.
std::string geo_run_capture(const std::vector<std::string>& argv, const std::string& input = "",
                            int* status = nullptr);
// True when the program is on PATH.
bool geo_have_program(const std::string& name);
}  // namespace lqtest
