// Eight-bit GeoTIFF export (JPEG-compressed where GDAL allows it) of a
// raster or a pixel window of it, with a linear stretch for other types.
#pragma once
#include "core/gdal/raster_dataset.h"
#include "core/progress.h"

#include <cstdint>
#include <string>

namespace lq {

struct PixelWindow {
    int32_t col0 = 0, row0 = 0, col1 = 0, row1 = 0;  // ends exclusive
};

// Per-band linear stretch to 0..255; unused for Byte sources.
struct Stretch8 {
    bool active = false;
    double min[3] = {0, 0, 0};
    double max[3] = {255, 255, 255};
};

// Scans the window (the whole raster without one) once over all output
// bands; nodata and NaN samples do not enter the range.
bool scan_stretch_8bit(const GdalDataset& ds, const RasterInfo& info, const PixelWindow* window,
                       Stretch8& stretch, std::string& message);

// With a stretch given, it is used as it stands (so that tiles and retries
// of one export share one mapping); without one it is scanned here.
bool export_8bit_jpeg_geotiff(const std::string& src, const std::string& out, double factor,
                              const PixelWindow* window, std::string& message, ProgressFn fn,
                              void* user, std::string* note, const Stretch8* stretch = nullptr);

}  // namespace lq
