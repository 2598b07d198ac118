// Overviews ("pyramids") that make large rasters quick to display.
#pragma once
#include "core/gdal/raster_dataset.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lq {

// Reduction factors 2, 4, 8, ... up to the cap that the image size allows,
// at most count of them.
std::vector<int> pyramid_factors(int32_t width, int32_t height, int32_t count);

// Builds the overviews of the file: inside it where the format can be
// updated (GeoTIFF, ERDAS IMG), else as an external ".ovr" beside it. The
// message holds the result text on success and on failure.
bool build_pyramids(const std::string& path, int32_t count, const char* resampling,
                    std::string* message, bool rebuild);
bool build_overviews(GdalDataset& ds, int32_t count, const char* resampling);

}  // namespace lq
