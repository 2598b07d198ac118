/*
 * Copies a raster strip by strip into a new one, either resampled to another pixel size or with a
 * chosen list of bands. Both paths open the source, run their checks, and only then create the
 * output through a RasterOutputFile. Nodata, band meaning and any dataset mask are carried over
 * beside the pixels. One CopyOutcome collects read and write results; once it is not ok the loops
 * stop, and finish_raster_output gets it together with the output handle. The RGB entry point only
 * adjusts three band numbers and hands over to the general band copy.
 */
#include "tools/raster/raster_resample.h"

#include "core/gdal/raster_dataset.h"
#include "tools/raster/raster_common.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace lq {

namespace {
// Bands moved per call: several at once keeps pixel-interleaved files from
// being rewritten once per band, few enough to bound the buffer.
constexpr int kBandGroup = 4;
}  // namespace

// Keeps the ground extent and changes the pixel count, with target in the units of the source
// geotransform. A 1000 by 800 raster with 0.5 pixels and a target of 2 has sx = sy = 0.25 and
// becomes 500 * 0.5 = 250 by 200.
bool resample_raster(const std::string& src, const std::string& out, double target,
                     std::string& message, ProgressFn fn, void* user) {
    message.clear();
    // Written as a negated comparison so that NaN is refused along with zero and negative sizes.
    if (!(target > 0) || !std::isfinite(target)) {
        message = "目标像元大小无效（须为大于 0 的数）";
        return false;
    }
    auto& g = gdal();
    RasterSource source;
    if (!open_raster_source(src, false, source, message)) return false;
    GdalDataset& ds = source.ds;
    const RasterInfo& info = source.info;
    // The ground size of a pixel is the length of its column and row steps,
    // which on a rotated raster are not the plain gt[1] and gt[5].
    double gt[6];
    info.geotransform(gt);
    const double ground_x = std::hypot(gt[1], gt[4]), ground_y = std::hypot(gt[2], gt[5]);
    if (!info.has_geotransform || !(ground_x >= 1e-9) || !(ground_y >= 1e-9) ||
        !std::isfinite(ground_x) || !std::isfinite(ground_y)) {
        message = "影像缺少可用的地理变换（像元大小为 0）：" + src;
        return false;
    }
    if (raster_output_is_input(out, {src}, message)) return false;
    const int type = source.type, tsize = source.tsize, bands = source.bands;
    // Each axis scales by its own pixel size, so non-square pixels keep
    // their shape on the ground.
    double sx = ground_x / target, sy = ground_y / target;
    // Rounds to the nearest whole pixel. The size stays a double until it has been compared with
    // the int limit, because converting an out-of-range double to int is undefined.
    double dw = std::floor(info.width * sx + 0.5), dh = std::floor(info.height * sy + 0.5);
    if (dw > 2147483647.0 || dh > 2147483647.0) {
        message = "输出尺寸过大，请增大目标分辨率";
        return false;
    }
    // A coarse target can round an axis to 0, as 3 pixels at a scale of 0.1 do (floor of 0.8); one
    // pixel is kept so that the output and the division by oh stay valid.
    int ow = std::max(1, int(dw)), oh = std::max(1, int(dh));
    if (!output_size_acceptable(out, double(ow) * oh * bands * tsize, message)) return false;
    // Both steps of an axis shrink together: the pixel keeps its direction
    // and gets the size asked for.
    gt[1] /= sx;
    gt[4] /= sx;
    gt[2] /= sy;
    gt[5] /= sy;
    RasterOutputFile file(out);
    GDALRasterBandH smask = own_dataset_mask(ds.get());
    GDALDatasetH oh_ds = create_output(file, ow, oh, bands, type, gt, info.projection_wkt, message, smask != nullptr,
                                       raster_signed_bytes(ds.get()));
    if (!oh_ds) return false;
    for (int b = 1; b <= info.band_count; ++b) {
        copy_nodata(g.GDALGetRasterBand(ds.get(), b), g.GDALGetRasterBand(oh_ds, b));
        copy_band_meaning(g.GDALGetRasterBand(ds.get(), b), g.GDALGetRasterBand(oh_ds, b));
    }
    // The whole source maps onto the whole output, so every output pixel
    // samples the source pixel under its centre and no seam between blocks
    // shifts the picture.
    double fy = double(info.height) / oh;
    // Whole-width strips of output rows: every block of the new file is
    // written once and in file order; the strip height keeps the buffer
    // within a few tens of megabytes however wide the raster is.
    int group = std::min(bands, kBandGroup);
    const int rows_per_strip = strip_rows_within(ow, group, tsize, 1024);
    // The size_t conversion comes first so that the whole product is computed in size_t and not in
    // int.
    std::vector<uint8_t> buf(size_t(ow) * rows_per_strip * group * tsize);
    // Progress steps are strips times band groups, both rounded up: 2500 rows in strips of 1024
    // and 5 bands in groups of 4 give 3 * 2 = 6.
    long long total = (long long)((oh + rows_per_strip - 1) / rows_per_strip) *
                      ((bands + group - 1) / group);
    long long done = 0;
    CopyOutcome copy;
    for (int b0 = 1; copy.ok() && b0 <= bands; b0 += group) {
        int nb = std::min(group, bands - b0 + 1);
        std::vector<int> map(nb);
        // GDAL numbers bands from 1. The same map serves the read and the write, since bands keep
        // their places here.
        for (int k = 0; k < nb; ++k) map[k] = b0 + k;
        for (int J = 0; copy.ok() && J < oh; J += rows_per_strip) {
            int rows = std::min(rows_per_strip, oh - J);
            // Samples of the group are interleaved in the buffer. Three 2-byte bands at width 100
            // give a pixel step of 6 bytes and a line step of 600.
            GSpacing ps = GSpacing(tsize) * nb, ls = ps * ow;
            // The source window is fractional: 1000 rows going to 300 make fy 3.33, so output row
            // 150 starts at source row 500. The min keeps the last window from running past the
            // source through rounding.
            double y = J * fy, h = std::min(rows * fy, info.height - y);
            copy.read(read_dataset_window_f(ds.get(), 0, y, info.width, h, buf.data(), ow, rows,
                                            GDALDataType(type), nb, map.data(), ps, ls, tsize));
            if (copy.ok())
                copy.write(g.GDALDatasetRasterIO(oh_ds, GF_Write, 0, J, ow, rows, buf.data(), ow,
                                                 rows, GDALDataType(type), nb, map.data(), int(ps),
                                                 int(ls), tsize) == CE_None);
            ++done;
            report_progress(fn, user, int(done * 100 / total));
        }
    }
    // The mask is sampled as the pixels are.
    if (GDALRasterBandH omask = output_mask(oh_ds); smask && omask) {
        // One byte per pixel is enough for the mask, so it gets its own buffer and a second pass
        // over the same strips.
        std::vector<uint8_t> m(size_t(ow) * rows_per_strip);
        for (int J = 0; copy.ok() && J < oh; J += rows_per_strip) {
            int rows = std::min(rows_per_strip, oh - J);
            double y = J * fy, h = std::min(rows * fy, info.height - y);
            copy.read(read_band_window_f(smask, 0, y, info.width, h, m.data(), ow, rows, GDT_Byte, 1, ow));
            if (copy.ok())
                copy.write(g.GDALRasterIO(omask, GF_Write, 0, J, ow, rows, m.data(), ow, rows, GDT_Byte, 0, 0) ==
                           CE_None);
        }
    }
    return finish_raster_output(oh_ds, file, copy, src, message);
}

// Output band i + 1 receives source band bands[i], so the list may reorder or repeat bands: {4, 3,
// 2} puts source band 4 first. Pixel size and type stay as in the source.
bool compose_bands(const std::string& src, const std::string& out, const int32_t* bands,
                   int32_t count, std::string& message, ProgressFn fn, void* user) {
    message.clear();
    if (!bands || count <= 0) {
        message = "未选择波段";
        return false;
    }
    auto& g = gdal();
    RasterSource source;
    if (!open_raster_source(src, false, source, message)) return false;
    GdalDataset& ds = source.ds;
    const RasterInfo& info = source.info;
    // Every number is checked before the output is created, as they later index source bands
    // directly.
    for (int i = 0; i < count; ++i) {
        if (bands[i] < 1 || bands[i] > info.band_count) {
            message = "所选波段 " + std::to_string(bands[i]) + " 超出范围（影像共 " +
                      std::to_string(info.band_count) + " 个波段）";
            return false;
        }
    }
    if (raster_output_is_input(out, {src}, message)) return false;
    const int type = source.type, tsize = source.tsize;
    if (!output_size_acceptable(out, double(info.width) * info.height * count * tsize, message))
        return false;
    double gt[6];
    info.geotransform(gt);
    RasterOutputFile file(out);
    GDALRasterBandH smask = own_dataset_mask(ds.get());
    // Unlike resampling, this needs no georeferencing; a source without a geotransform passes
    // null.
    GDALDatasetH oh = create_output(file, info.width, info.height, count, type,
                                    info.has_geotransform ? gt : nullptr, info.projection_wkt,
                                    message, smask != nullptr, raster_signed_bytes(ds.get()));
    if (!oh) return false;
    if (g.GDALGetRasterNoDataValue && g.GDALSetRasterNoDataValue) {
        int has = 0;
        // The first chosen band decides the nodata value for all output bands; with {4, 3, 2} that
        // is band 4's. If it has none, none is set.
        double nd = g.GDALGetRasterNoDataValue(g.GDALGetRasterBand(ds.get(), bands[0]), &has);
        if (has)
            for (int i = 1; i <= count; ++i)
                g.GDALSetRasterNoDataValue(g.GDALGetRasterBand(oh, i), nd);
    }
    for (int i = 0; i < count; ++i)
        copy_band_meaning(g.GDALGetRasterBand(ds.get(), bands[i]), g.GDALGetRasterBand(oh, i + 1));
    int group = std::min<int>(count, kBandGroup);
    const int S = strip_rows_within(info.width, group, tsize, 256);
    int strips = (info.height + S - 1) / S;
    long long total = (long long)strips * ((count + group - 1) / group), done = 0;
    std::vector<uint8_t> buf(size_t(info.width) * S * group * tsize);
    CopyOutcome copy;
    // Strips are the outer loop, so all chosen bands of these rows are copied before the next rows
    // begin.
    for (int y = 0; copy.ok() && y < info.height; y += S) {
        int rows = std::min(S, info.height - y);
        for (int i0 = 0; copy.ok() && i0 < count; i0 += group) {
            int nb = std::min(group, count - i0);
            // The source map takes the caller's numbers while the output map simply counts on:
            // with 6 bands the second group has i0 = 4 and writes bands 5 and 6.
            std::vector<int> src_map(bands + i0, bands + i0 + nb), dst_map(nb);
            for (int k = 0; k < nb; ++k) dst_map[k] = i0 + k + 1;
            int ps = tsize * nb, ls = ps * info.width;
            copy.read(g.GDALDatasetRasterIO(ds.get(), GF_Read, 0, y, info.width, rows, buf.data(),
                                            info.width, rows, GDALDataType(type), nb,
                                            src_map.data(), ps, ls, tsize) == CE_None);
            // After a failed read the buffer does not hold this strip's pixels, so the write is
            // skipped.
            if (copy.ok())
                copy.write(g.GDALDatasetRasterIO(oh, GF_Write, 0, y, info.width, rows, buf.data(),
                                                 info.width, rows, GDALDataType(type), nb,
                                                 dst_map.data(), ps, ls, tsize) == CE_None);
            ++done;
            report_progress(fn, user, int(done * 100 / total));
        }
    }
    copy_mask_window(smask, 0, 0, info.width, info.height, output_mask(oh), copy);
    return finish_raster_output(oh, file, copy, src, message);
}

// A band number outside the source falls back to band 1, so asking for 1, 2, 3 of a single-band
// raster yields 1, 1, 1, a grey picture. If the source cannot be opened here, the numbers pass
// through unchanged and compose_bands reports the failure.
bool compose_rgb(const std::string& src, const std::string& out, int32_t red, int32_t green,
                 int32_t blue, std::string& message, ProgressFn fn, void* user) {
    int32_t b[3] = {red, green, blue};
    GdalDataset ds;
    RasterInfo info;
    if (open_raster(ds, src) && read_raster_info(ds, info)) {
        for (int32_t& v : b)
            if (v < 1 || v > info.band_count) v = 1;
    }
    // This handle served only to learn the band count; it is closed before compose_bands opens the
    // source itself.
    ds.reset();
    return compose_bands(src, out, b, 3, message, fn, user);
}

}  // namespace lq
