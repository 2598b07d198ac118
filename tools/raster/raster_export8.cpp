/*
 * Writes a raster, or a window of it, as an 8-bit GeoTIFF of one to three bands, optionally
 * reduced in size. A first pass over the source finds the value range of each band, and a second
 * pass reads the source strip by strip, maps the values to 0..255 and writes them. Both passes get
 * their window from the same helper and hold pixels band-interleaved, so a sample's index modulo
 * the band count gives its band. Byte and paletted sources are not stretched: bytes are copied and
 * palette indices become RGB.
 */
#include "tools/raster/raster_export8.h"

#include "tools/raster/raster_common.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace lq {

// Columns and rows are half-open: col0 10 and col1 30 give a width of 20. The subtraction is done
// in 64 bits so that extreme bounds cannot overflow. Nothing is clipped here, so callers must
// handle an empty window or one that reaches past the raster.
static void window_of(const RasterInfo& info, const PixelWindow* w, int64_t& x0, int64_t& y0,
                      int64_t& ww, int64_t& hh) {
    if (w) {
        x0 = w->col0;
        y0 = w->row0;
        ww = int64_t(w->col1) - w->col0;
        hh = int64_t(w->row1) - w->row0;
    } else {
        x0 = 0, y0 = 0, ww = info.width, hh = info.height;
    }
}

// Leaves the stretch inactive for byte data, which needs none, and still returns true. For other
// types it reads each pixel of the clipped window at full resolution, so the range does not depend
// on the export's reduction factor.
bool scan_stretch_8bit(const GdalDataset& ds, const RasterInfo& info, const PixelWindow* window,
                       Stretch8& st, std::string& message) {
    auto& g = gdal();
    st = Stretch8{};
    if (info.data_type == GDT_Byte) return true;
    int nb = std::clamp(info.band_count, 1, 3);
    int64_t x0, y0, w, h;
    window_of(info, window, x0, y0, w, h);
    // Clips the window to the raster: x0 = -10 with a width of 50 leaves columns 0 to 40. A window
    // wholly outside ends with no columns or rows and fails.
    int64_t cx = std::max<int64_t>(x0, 0);
    int64_t cw = std::min<int64_t>(x0 + w, info.width) - cx;
    int64_t ry0 = std::max<int64_t>(y0, 0), ry1 = std::min<int64_t>(y0 + h, info.height);
    if (cw <= 0 || ry1 <= ry0) {
        message = "预扫读取失败";
        return false;
    }
    double lo[3], hi[3];
    bool has_nd[3] = {false, false, false};
    double nd[3] = {0, 0, 0};
    for (int b = 0; b < nb; ++b) {
        // Starting from reversed infinities lets the first valid sample set both ends, and leaves
        // a band without valid samples recognisable afterwards.
        lo[b] = std::numeric_limits<double>::infinity();
        hi[b] = -std::numeric_limits<double>::infinity();
        GDALRasterBandH band = g.GDALGetRasterBand(ds.get(), b + 1);
        if (band && g.GDALGetRasterNoDataValue) {
            int has = 0;
            nd[b] = g.GDALGetRasterNoDataValue(band, &has);
            has_nd[b] = has != 0;
        }
    }
    std::vector<int> map(nb);
    for (int b = 0; b < nb; ++b) map[b] = b + 1;
    std::vector<float> buf;
    const int S = strip_rows_within(cw, nb, 4, 512);
    for (int64_t y = ry0; y < ry1; y += S) {
        int rows = int(std::min<int64_t>(S, ry1 - y));
        buf.resize(size_t(cw) * rows * nb);
        if (g.GDALDatasetRasterIO(ds.get(), GF_Read, int(cx), int(y), int(cw), rows, buf.data(),
                                  int(cw), rows, GDT_Float32, nb, map.data(), 4 * nb,
                                  int(4 * nb * cw), 4) != CE_None) {
            message = "预扫读取失败";
            return false;
        }
        for (size_t i = 0; i < buf.size(); ++i) {
            int b = int(i % nb);
            float v = buf[i];
            if (std::isnan(v)) continue;
            // The float read rounds the nodata value the same way.
            if (has_nd[b] && (v == float(nd[b]))) continue;
            lo[b] = std::min(lo[b], double(v));
            hi[b] = std::max(hi[b], double(v));
        }
    }
    st.active = true;
    for (int b = 0; b < nb; ++b) {
        if (!std::isfinite(lo[b])) lo[b] = 0, hi[b] = 0;  // a band of nodata only
        st.min[b] = lo[b];
        // The maximum is kept above the minimum so that the later division has a range: a constant
        // band of 7 gets 7..8, and its pixels become 0.
        st.max[b] = hi[b] > lo[b] ? hi[b] : lo[b] + 1;
    }
    return true;
}

bool export_8bit_jpeg_geotiff(const std::string& src, const std::string& out, double factor,
                              const PixelWindow* window, std::string& message, ProgressFn fn,
                              void* user, std::string* note, const Stretch8* given) {
    message.clear();
    if (note) note->clear();
    auto& g = gdal();
    if (!gdal_ready(&GdalApi::GDALCreate, &GdalApi::GDALSetGeoTransform, &GdalApi::GDALSetProjection,
                    &GdalApi::GDALGetDriverByName)) {
        message = "GDAL 接口不可用";
        return false;
    }
    RasterSource source;
    if (!open_raster_source(src, false, source, message)) return false;
    GdalDataset& ds = source.ds;
    const RasterInfo& info = source.info;
    int64_t x0, y0, w, h;
    window_of(info, window, x0, y0, w, h);
    if (w < 1 || h < 1) {
        message = "源窗口无效";
        return false;
    }
    if (raster_output_is_input(out, {src}, message)) return false;
    // A factor below 1 or one that is not finite counts as 1, so the output is never enlarged.
    // Sizes round down but stay at least 1: 1000 columns at factor 3 give 333, and 2 rows at
    // factor 5 give 1.
    double m = std::isfinite(factor) ? std::max(1.0, factor) : 1.0;
    int ow = int(std::max<double>(1, std::trunc(w / m)));
    int ohgt = int(std::max<double>(1, std::trunc(h / m)));
    int nb = std::clamp(info.band_count, 1, 3);
    // A paletted image goes out as the colours it shows, not as indices.
    std::vector<uint8_t> palette;
    bool paletted = info.band_count == 1 &&
                    band_palette_rgb(g.GDALGetRasterBand(ds.get(), 1), palette);
    const int out_nb = paletted ? 3 : nb;
    Stretch8 st;
    // A given stretch replaces the scan, so windows exported with the same one share a single
    // value range.
    if (given) st = *given;
    else if (!scan_stretch_8bit(ds, info, window, st, message)) return false;
    // This must follow the choice above, because a given stretch may be active while bytes and
    // palette colours have to stay unscaled.
    if (info.data_type == GDT_Byte || paletted) st.active = false;
    report_progress(fn, user, 15);
    GDALDriverH drv = g.GDALGetDriverByName("GTiff");
    if (!drv) {
        message = "GDAL 缺少驱动: GTiff";
        return false;
    }
    if (!output_size_acceptable(out, double(ow) * ohgt * out_nb, message)) return false;
    RasterOutputFile file(out);
    // GeoTIFF names the JPEG quality JPEG_QUALITY; a bare QUALITY would be
    // ignored and leave GDAL's default of 75.
    const char* jpeg_opts[] = {"COMPRESS=JPEG", "JPEG_QUALITY=85", "BIGTIFF=IF_SAFER", nullptr};
    const char* plain_opts[] = {"BIGTIFF=IF_SAFER", nullptr};
    bool jpeg_refused = false;
    reset_gdal_error();
    GDALDatasetH oh = g.GDALCreate(drv, file.path().c_str(), ow, ohgt, out_nb, GDT_Byte,
                                   const_cast<char**>(jpeg_opts));
    std::string refused_text;
    if (!oh) {
        refused_text = gdal_last_error();
        jpeg_refused = true;
        // Clears the JPEG refusal, already saved in refused_text, before the uncompressed attempt.
        reset_gdal_error();
        oh = g.GDALCreate(drv, file.path().c_str(), ow, ohgt, out_nb, GDT_Byte,
                          const_cast<char**>(plain_opts));
    }
    if (!oh) {
        message = write_failed_with_reason(out);
        return false;
    }
    // The note is set only once the uncompressed file exists, and is never empty then, so a caller
    // can tell the fallback from a normal export.
    if (jpeg_refused && note) *note = refused_text.empty() ? std::string("JPEG") : refused_text;
    // The window's corner through the whole affine, so that rotated rasters
    // keep their place.
    double gt[6] = {info.origin_x + x0 * info.pixel_width + y0 * info.rotation_x,
                    m * info.pixel_width, m * info.rotation_x,
                    info.origin_y + x0 * info.rotation_y + y0 * info.pixel_height,
                    m * info.rotation_y, m * info.pixel_height};
    // Pixel and rotation terms grow by the factor: a 0.5 pixel at factor 4 becomes 2.0.
    if (info.has_geotransform) g.GDALSetGeoTransform(oh, gt);
    if (!info.projection_wkt.empty()) g.GDALSetProjection(oh, info.projection_wkt.c_str());
    std::vector<int> map(nb), out_map(out_nb);
    for (int b = 0; b < nb; ++b) map[b] = b + 1;
    for (int b = 0; b < out_nb; ++b) out_map[b] = b + 1;
    std::vector<float> fbuf;
    std::vector<uint8_t> bbuf;
    CopyOutcome copy;
    const int S = strip_rows_within(ow, std::max(nb, out_nb), 4, 256);
    for (int u = 0; copy.ok() && u < ohgt; u += S) {
        int rows = std::min(S, ohgt - u);
        // The strip's source rows in floating pixels, so that strip seams do
        // not drift by a source row.
        double sy = y0 + u * m, sh = rows * m;
        // The last strip may ask for more than the window holds: 2 rows at factor 5 ask for 5 and
        // are cut to 2.
        sh = std::min(sh, double(y0 + h) - sy);
        double sx = double(x0), sw = double(w);
        double cy0 = std::max(sy, 0.0), cy1 = std::min(sy + sh, double(info.height));
        double cx0 = std::max(sx, 0.0), cx1 = std::min(sx + sw, double(info.width));
        copy.read(cy1 - cy0 > 1e-9 && cx1 - cx0 > 1e-9);
        if (!copy.ok()) break;
        if (info.data_type == GDT_Byte && !paletted) {
            // Bytes go out as they are: no float round trip.
            bbuf.assign(size_t(ow) * rows * nb, 0);
            copy.read(read_dataset_window_f(ds.get(), cx0, cy0, cx1 - cx0, cy1 - cy0, bbuf.data(),
                                            ow, rows, GDT_Byte, nb, map.data(), nb,
                                            GSpacing(nb) * ow, 1));
            if (!copy.ok()) break;
        } else {
            fbuf.assign(size_t(ow) * rows * nb, 0.0f);
            copy.read(read_dataset_window_f(ds.get(), cx0, cy0, cx1 - cx0, cy1 - cy0, fbuf.data(),
                                            ow, rows, GDT_Float32, nb, map.data(), 4 * nb,
                                            GSpacing(4) * nb * ow, 4));
            if (!copy.ok()) break;
            bbuf.resize(size_t(ow) * rows * out_nb);
            if (paletted) {
                size_t entries = palette.size() / 3;
                for (size_t i = 0; i < fbuf.size(); ++i) {
                    float v = fbuf[i];
                    // NaN and indices outside the table fail the comparison and take entry 0,
                    // which keeps the lookup inside the palette.
                    size_t k = (v >= 0 && v < float(entries)) ? size_t(v) : 0;
                    std::copy_n(&palette[k * 3], 3, &bbuf[i * 3]);
                }
            }
            for (size_t i = 0; !paletted && i < fbuf.size(); ++i) {
                double v = fbuf[i];
                int b = int(i % nb);
                double t;
                if (!st.active) {
                    t = v;
                } else {
                    double range = st.max[b] - st.min[b];
                    t = range > 0 ? (v - st.min[b]) / range * 255.0 : 0.0;
                }
                // NaN has to go before the clamp, which would let it through to an undefined
                // conversion to a byte.
                if (std::isnan(t)) t = 0;
                t = std::clamp(t, 0.0, 255.0);
                // Rounds to nearest: with a range of 100..300, the value 200 gives 127.5 and is
                // stored as 128.
                bbuf[i] = uint8_t(std::trunc(t + 0.5));
            }
        }
        copy.write(g.GDALDatasetRasterIO(oh, GF_Write, 0, u, ow, rows, bbuf.data(), ow, rows,
                                         GDT_Byte, out_nb, out_map.data(), out_nb, out_nb * ow,
                                         1) == CE_None);
        report_progress(fn, user, 15 + int(80LL * (u + rows) / ohgt));
    }
    // Read and write failures leave the loop instead of returning, so the open dataset and its
    // file reach this call on every outcome.
    if (!finish_raster_output(oh, file, copy, src, message)) return false;
    report_progress(fn, user, 100);
    return true;
}

}  // namespace lq
