// The descriptor through which every raster tool sees a GDAL raster.
#pragma once
#include "core/gdal/gdal_handles.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lq {

struct RasterInfo {
    int32_t width = 0;
    int32_t height = 0;
    int32_t band_count = 0;
    int32_t data_type = 0;
    int32_t overview_count = 0;
    std::vector<std::pair<int32_t, int32_t>> overview_sizes;
    std::string driver;
    std::string projection_wkt;
    std::string epsg_item;
    double origin_x = 0;
    double origin_y = 0;
    double pixel_width = 0;
    double pixel_height = 0;
    double rotation_x = 0;
    double rotation_y = 0;
    bool has_geotransform = false;

    // The geotransform in GDAL's order.
    void geotransform(double gt[6]) const {
        gt[0] = origin_x; gt[1] = pixel_width; gt[2] = rotation_x;
        gt[3] = origin_y; gt[4] = rotation_y; gt[5] = pixel_height;
    }
};

struct OpenedRaster {
    GdalDataset dataset;
    RasterInfo info;
};

bool open_raster(GdalDataset& ds, const std::string& path);
// Opens for update (pyramids, nodata fixes); same fallbacks as open_raster.
bool open_raster_update(GdalDataset& ds, const std::string& path);
bool read_raster_info(const GdalDataset& ds, RasterInfo& info);
// `signed_bytes` writes Byte samples as signed 8-bit ones.
GDALDatasetH create_geotiff(const std::string& path, int32_t width, int32_t height,
                            int32_t band_count, int32_t data_type, const double* geotransform,
                            const char* projection_wkt, std::string& message, bool signed_bytes = false);
// True when a raster's Byte samples are signed 8-bit ones.
bool raster_signed_bytes(GDALDatasetH ds);
bool create_file_gdb(const std::string& path, std::string& message);
void copy_nodata(GDALRasterBandH src, GDALRasterBandH dst);
// Bytes per sample; 0 for a type it cannot size, which callers refuse with
// "不支持的数据类型".
int32_t gdal_type_size(int32_t data_type);

// Paths are UTF-8 everywhere on this platform, so both conversions are the
// identity; the fallbacks built on them then never retry.
std::string utf8_to_acp_path(const std::string& utf8);
std::string utf8_to_short_path(const std::string& utf8);

bool is_raster_path(const std::string& path);
bool is_vector_path(const std::string& path);
bool is_model_path(const std::string& path);
int32_t classify_path_kind(const std::string& path);
bool has_extension(const std::string& path, const std::string& ext);
std::string path_extension(const std::string& path);
std::string lower_extension(const std::string& path);

}  // namespace lq
