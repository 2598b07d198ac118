#pragma once
#include "tests/support/shp_bytes.h"

#include <string>
#include <vector>

namespace lqtest {
// Runs a program with an argument vector (no shell), feeding `input` to its
// standard input; returns its standard output, and the exit status in *status.
std::string geo_run_capture(const std::vector<std::string>& argv, const std::string& input = "",
                            int* status = nullptr);
// True when the program is on PATH.
bool geo_have_program(const std::string& name);
// The points moved from EPSG:from into EPSG:to by gdaltransform, x (or
// longitude) first.
std::vector<ShpPt> gdaltransform_points(const std::vector<ShpPt>& pts, int from, int to);
}  // namespace lqtest
