// Block-wise copies of one raster into a new GeoTIFF: a new pixel size, or a
// chosen list of bands.
#pragma once
#include "core/progress.h"

#include <cstdint>
#include <string>

namespace lq {

bool resample_raster(const std::string& src, const std::string& out, double target_size,
                     std::string& message, ProgressFn fn, void* user);
bool compose_bands(const std::string& src, const std::string& out, const int32_t* bands,
                   int32_t count, std::string& message, ProgressFn fn, void* user);
bool compose_rgb(const std::string& src, const std::string& out, int32_t red, int32_t green,
                 int32_t blue, std::string& message, ProgressFn fn, void* user);

}  // namespace lq
