// Pixel-level services shared by the tools: the in-place projection writer, and readers of windows, levels, palettes
// and band properties of an open dataset.
#pragma once
#include "core/gdal/geotiff_writer.h"
#include "core/gdal/raster_dataset.h"
#include "core/platform/platform.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lq {

// ---- writers ------------------------------------------------------------
// (The RGB and DEM GeoTIFF writers live in core/gdal/geotiff_writer.h.)
// The file is changed through a copy; with `unchanged` the copy replaces it
// only while it is still the file that tells (as a caller read it).
bool define_projection(const std::string& path, const std::string& wkt, std::string& message,
                       const FileIdentity* unchanged = nullptr);

// ---- readers ------------------------------------------------------------
// Buffer sizes below 1 mean the window's own size; GDAL scales the window to
// the buffer (nearest neighbour).
bool read_rgb_window(const GdalDataset& ds, int32_t col, int32_t row, int32_t width,
                     int32_t height, std::vector<uint8_t>& rgb, int32_t buf_width = 0,
                     int32_t buf_height = 0);
bool read_float_window(const GdalDataset& ds, int32_t col, int32_t row, int32_t width,
                       int32_t height, std::vector<float>& out, int32_t buf_width,
                       int32_t buf_height, int32_t band, double* nodata);
bool read_band_window(const GdalDataset& ds, int32_t band, int32_t col, int32_t row,
                      int32_t width, int32_t height, std::vector<double>& out, int32_t buf_width,
                      int32_t buf_height, double* nodata);
bool read_rgba_window(const GdalDataset& ds, int32_t col, int32_t row, int32_t width,
                      int32_t height, std::vector<uint8_t>& rgba, int32_t buf_width,
                      int32_t buf_height, int32_t red, int32_t green, int32_t blue);
bool read_overview_rgb(const GdalDataset& ds, int32_t band, int32_t largest_width,
                       std::vector<uint8_t>& rgb, int32_t* width, int32_t* height,
                       int32_t* level);
bool read_level_rgb(const GdalDataset& ds, int32_t band, int32_t level, int32_t col, int32_t row,
                    int32_t width, int32_t height, std::vector<uint8_t>& rgb, int32_t buf_width,
                    int32_t buf_height);
bool read_palette(const GdalDataset& ds, std::vector<uint8_t>& rgba, int32_t* count);
int32_t band_data_type(const GdalDataset& ds, int32_t band);

// Clips a window to a raster of the given size: starts raised to 0 with the
// size kept, then the size cut at the right and bottom edges. False when no
// pixel is left. Computed in 64 bits so that huge values cannot wrap.
bool clip_read_window(int32_t raster_w, int32_t raster_h, int32_t& col, int32_t& row, int32_t& w,
                 int32_t& h);

}  // namespace lq
