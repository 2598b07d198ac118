// Moving a raster to new coordinates without a coordinate-system library:
// a four-parameter similarity transform, and a plain shift of the origin.
#pragma once
#include "core/progress.h"

#include <string>

namespace lq {

bool transform_raster_4param(const std::string& src, const std::string& out, double dx, double dy,
                             double rotation_deg, double scale, std::string& message,
                             ProgressFn fn, void* user);
bool shift_raster_copy(const std::string& src, const std::string& out, double dx, double dy,
                       std::string& message, ProgressFn fn, void* user);

}  // namespace lq
