// The GeoTIFF writers that tools of several subsystems share: an RGB image
// with an optional transparency mask kept inside the file, and a one-band
// Float32 DEM. Both write under a temporary name and commit by rename.
#pragma once
#include "core/gdal/raster_dataset.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lq {

bool write_rgba_geotiff(const std::string& path, int32_t width, int32_t height,
                        const std::vector<uint8_t>& rgb, const double geotransform[6],
                        const char* wkt, std::string& message,
                        const std::vector<uint8_t>* mask = nullptr);
bool write_dem_geotiff(const std::string& path, int32_t width, int32_t height,
                       const std::vector<float>& z, const double geotransform[6],
                       const char* wkt, float nodata, std::string& message);
// Creates a GeoTIFF with the per-dataset mask kept inside the file rather
// than in a ".msk" beside it.
GDALDatasetH create_geotiff_internal_mask(const std::string& path, int32_t width, int32_t height,
                                          int32_t bands, int32_t type, const double* gt,
                                          const char* wkt, std::string& message, bool signed_bytes = false);

}  // namespace lq
