// Mosaic of several georeferenced rasters into one new GeoTIFF.
#pragma once
#include "core/progress.h"

#include <string>
#include <vector>

namespace lq {

bool merge_rasters(const std::vector<std::string>& inputs, const std::string& out,
                   std::string& message, ProgressFn fn, void* user);

}  // namespace lq
