/*
 * Creates test rasters from a RasterSpec and reads back pixels, nodata and geotransform. GDAL is
 * reached through the function table of lq::gdal(), which make_raster() uses after load_gdal() has
 * succeeded. Pixels pass through as doubles in both directions, and GDAL converts them to and from
 * the type of the band.
 */
#include "tests/support/gdal_fixture.h"

#include "core/gdal/gdal_api.h"
#include "core/gdal/raster_dataset.h"

#include <vector>

namespace lqtest {

bool make_raster(const std::string& path, const RasterSpec& s) {
    if (!lq::load_gdal()) return false;
    auto& g = lq::gdal();
    std::string wkt;
    // With epsg 0 the text stays empty and the raster gets no coordinate system.
    if (s.epsg) {
        OGRSpatialReferenceH srs = g.OSRNewSpatialReference(nullptr);
        char* txt = nullptr;
        if (g.OSRSetFromUserInput(srs, ("EPSG:" + std::to_string(s.epsg)).c_str()) == OGRERR_NONE &&
            g.OSRExportToWkt(srs, &txt) == OGRERR_NONE && txt) {
            wkt = txt;
            // GDAL allocated this text, so it has to be released by GDAL's own function once it is
            // copied.
            g.VSIFree(txt);
        }
        g.OSRDestroySpatialReference(srs);
    }
    std::string msg;
    GDALDatasetH h = lq::create_geotiff(path, s.width, s.height, s.bands, s.type,
                                        s.with_gt ? s.gt : nullptr, wkt.c_str(), msg);
    if (!h) return false;
    std::vector<double> row(s.width);
    bool ok = true;
    for (int b = 0; b < s.bands; ++b) {
        GDALRasterBandH band = g.GDALGetRasterBand(h, b + 1);
        if (s.has_nodata) g.GDALSetRasterNoDataValue(band, s.nodata);
        for (int r = 0; r < s.height; ++r) {
            for (int c = 0; c < s.width; ++c) row[c] = s.value(b, c, r);
            // After a failed row the && skips further writes, but the loops run out so that the
            // dataset is still closed.
            ok = ok && g.GDALRasterIO(band, GF_Write, 0, r, s.width, 1, row.data(), s.width, 1,
                                      GDT_Float64, 0, 0) == CE_None;
        }
    }
    // Closing flushes the file; a reader that opened it earlier could find it incomplete.
    g.GDALClose(h);
    return ok;
}

std::vector<double> read_band(const std::string& path, int band, int* w, int* h) {
    lq::GdalDataset ds;
    if (!lq::open_raster(ds, path)) return {};
    auto& g = lq::gdal();
    int W = g.GDALGetRasterXSize(ds.get()), H = g.GDALGetRasterYSize(ds.get());
    // Widened before multiplying, so the product is not computed in int.
    std::vector<double> v(size_t(W) * H);
    GDALRasterBandH b = g.GDALGetRasterBand(ds.get(), band);
    if (!b || g.GDALRasterIO(b, GF_Read, 0, 0, W, H, v.data(), W, H, GDT_Float64, 0, 0) != CE_None) return {};
    // The size is set on success alone; after an empty result w and h keep what the caller had in
    // them.
    if (w) *w = W;
    if (h) *h = H;
    return v;
}

bool band_nodata(const std::string& path, int band, double& value) {
    lq::GdalDataset ds;
    if (!lq::open_raster(ds, path)) return false;
    int has = 0;
    // The function returns a number even when no nodata is declared, so the flag has to decide.
    value = lq::gdal().GDALGetRasterNoDataValue(lq::gdal().GDALGetRasterBand(ds.get(), band), &has);
    return has != 0;
}

bool raster_geotransform(const std::string& path, double gt[6]) {
    lq::GdalDataset ds;
    if (!lq::open_raster(ds, path)) return false;
    return lq::gdal().GDALGetGeoTransform(ds.get(), gt) == CE_None;
}

}  // namespace lqtest
