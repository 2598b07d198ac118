// Copy of a raster into the format named by the output's extension.
#pragma once
#include "core/progress.h"

#include <string>

namespace lq {

// GDAL driver for an output name ("" when the extension is not supported);
// the extension is the file name's last one, lower-cased.
std::string driver_for_output(const std::string& path, std::string* extension = nullptr);

bool convert_raster_format(const std::string& src, const std::string& out, std::string& message,
                           ProgressFn fn, void* user);

// Replaces the repair of local definitions that only name a Gauss-Kruger
// zone (gk_zone_from_name by default); null restores the default.
using CrsTextRepairFn = std::string (*)(const std::string& wkt);
void set_crs_text_repair(CrsTextRepairFn fn);

}  // namespace lq
