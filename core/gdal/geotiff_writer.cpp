/*
 * Writes pixel arrays held in memory to GeoTIFF files: RGB with an optional mask, or a Float32
 * grid. Both writers check the array against width and height, then the output size, and only then
 * create a file under the temporary name of a RasterOutputFile. A failed write clears a flag
 * instead of returning, so that the open dataset still reaches the shared last step, which closes
 * it and commits. GDAL's last error is state shared by these calls, so it is cleared before the
 * file is created.
 */
#include "core/gdal/geotiff_writer.h"

#include "core/gdal/gdal_output.h"

#include <algorithm>

namespace lq {

namespace {
// Closes what was written and moves it over the target, or removes it.
bool finish(GDALDatasetH h, bool ok, RasterOutputFile& out, std::string& message) {
    // Taken before closing, because the close works through GDAL too and may replace the last
    // error. With ok true the text starts empty, which lets the close fill in its own reason.
    std::string why = ok ? std::string() : gdal_reason();
    if (!close_written_dataset(h, ok, &why)) {
        message = write_failed_message(out.target()) + why;
        return false;
    }
    return out.commit(message);
}
}  // namespace

bool write_rgba_geotiff(const std::string& path, int32_t width, int32_t height,
                        const std::vector<uint8_t>& rgb, const double geotransform[6],
                        const char* wkt, std::string& message, const std::vector<uint8_t>* mask) {
    message.clear();
    if (!load_gdal()) {
        message = "GDAL 不可用";
        return false;
    }
    // Widened before multiplying: 50000 x 50000 x 3 is 7500000000, past a 32-bit int. The signs
    // are tested first, so no negative size is turned into a size_t.
    if (width <= 0 || height <= 0 || rgb.size() != size_t(width) * size_t(height) * 3) {
        message = "RGB 像素数据尺寸不匹配";
        return false;
    }
    auto& g = gdal();
    if (mask && mask->size() != size_t(width) * size_t(height)) {
        message = "mask 尺寸不匹配";
        return false;
    }
    if (mask && !gdal_bound(&GdalApi::GDALCreateMaskBand, &GdalApi::GDALGetMaskBand)) {
        message = "GDAL 掩膜接口不可用（透明不可用）";
        return false;
    }
    if (!output_size_acceptable(path, double(width) * height * (mask ? 4 : 3), message)) return false;
    RasterOutputFile out(path);
    reset_gdal_error();
    GDALDatasetH h = create_geotiff_internal_mask(out.path(), width, height, 3, GDT_Byte,
                                                  geotransform, wkt, message);
    if (!h) {
        // The text from the create call can name the temporary file; this one names the path the
        // caller gave.
        message = write_failed_with_reason(path);
        return false;
    }
    bool ok = true;
    // Pixel-interleaved strips match the file's own layout, so every block
    // is written once instead of once per band.
    int map[3] = {1, 2, 3};
    // A height of 600 is written as 256, 256 and 88 rows; the first failure ends the loop.
    for (int32_t y = 0; ok && y < height; y += 256) {
        int rows = std::min<int32_t>(256, height - y);
        const uint8_t* p = rgb.data() + size_t(y) * size_t(width) * 3;
        ok = g.GDALDatasetRasterIO(h, GF_Write, 0, y, width, rows, const_cast<uint8_t*>(p), width,
                                   rows, GDT_Byte, 3, map, 3, width * 3, 1) == CE_None;
    }
    if (ok && mask) {
        GDALRasterBandH b1 = g.GDALGetRasterBand(h, 1);
        if (!b1 || g.GDALCreateMaskBand(b1, GMF_PER_DATASET) != CE_None) {
            ok = false;
        } else {
            GDALRasterBandH m = g.GDALGetMaskBand(b1);
            std::vector<uint8_t> norm(mask->size());
            // Any non-zero byte becomes 255, GDAL's value for a valid pixel, so a mask of 0 and 1
            // gives the same result as one of 0 and 255.
            for (size_t i = 0; i < norm.size(); ++i) norm[i] = (*mask)[i] ? 255 : 0;
            if (!m || g.GDALRasterIO(m, GF_Write, 0, 0, width, height, norm.data(), width, height,
                                     GDT_Byte, 0, 0) != CE_None) {
                ok = false;
            }
        }
    }
    return finish(h, ok, out, message);
}

bool write_dem_geotiff(const std::string& path, int32_t width, int32_t height,
                       const std::vector<float>& z, const double geotransform[6], const char* wkt,
                       float nodata, std::string& message) {
    message.clear();
    if (!load_gdal()) {
        message = "GDAL 不可用";
        return false;
    }
    if (width <= 0 || height <= 0 || z.size() != size_t(width) * size_t(height)) {
        message = "DEM 数据尺寸不匹配";
        return false;
    }
    auto& g = gdal();
    if (!output_size_acceptable(path, double(width) * height * 4, message)) return false;
    RasterOutputFile out(path);
    reset_gdal_error();
    GDALDatasetH h = create_geotiff(out.path(), width, height, 1, GDT_Float32, geotransform, wkt,
                                    message);
    if (!h) {
        message = write_failed_with_reason(path);
        return false;
    }
    GDALRasterBandH b = g.GDALGetRasterBand(h, 1);
    bool ok = b != nullptr;
    // Widening a float to double is exact, so the stored nodata still equals the float samples
    // that carry it.
    if (ok && g.GDALSetRasterNoDataValue) g.GDALSetRasterNoDataValue(b, double(nodata));
    if (ok)
        ok = g.GDALRasterIO(b, GF_Write, 0, 0, width, height, const_cast<float*>(z.data()), width,
                            height, GDT_Float32, 0, 0) == CE_None;
    return finish(h, ok, out, message);
}

GDALDatasetH create_geotiff_internal_mask(const std::string& path, int32_t width, int32_t height,
                                          int32_t bands, int32_t type, const double* gt,
                                          const char* wkt, std::string& message, bool signed_bytes) {
    auto& g = gdal();
    // Has to be set before GDALCreateMaskBand runs, which write_rgba_geotiff does on the same
    // thread after this function has returned.
    if (g.CPLSetThreadLocalConfigOption)
        g.CPLSetThreadLocalConfigOption("GDAL_TIFF_INTERNAL_MASK", "YES");
    return create_geotiff(path, width, height, bands, type, gt, wkt, message, signed_bytes);
}

}  // namespace lq
