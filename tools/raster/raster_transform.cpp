/*
 * Writes a moved copy of a raster in two ways: one resamples it through a scale, rotation and
 * shift, the other changes only the origin and copies the samples strip by strip. Both open the
 * source, refuse an output that is the input, check the output size and create the file before any
 * pixel is copied. Reads and writes are then recorded in a CopyOutcome, which ends the loops at
 * the first failure and is handed to finish_raster_output for the final result.
 */
#include "tools/raster/raster_transform.h"

#include "core/gdal/raster_dataset.h"
#include "tools/raster/raster_common.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace lq {

namespace {
// The clamp has to come before the cast, because converting an out-of-range double to an integer
// type is undefined. Integer types drop the fraction, so 3.7 is stored as 3. The buffer must
// already hold at least sizeof(T) bytes.
template <typename T>
void put(double v, double lo, double hi, std::vector<uint8_t>& out) {
    T x = T(std::clamp(v, lo, hi));
    std::memcpy(out.data(), &x, sizeof x);
}

// One sample of the given type holding v (clamped to the type's range);
// zero for types that have no plain value.
void encode_sample(double v, int type, std::vector<uint8_t>& out) {
    std::fill(out.begin(), out.end(), 0);
    // NaN would pass through the clamp, and its cast to an integer type is undefined.
    if (std::isnan(v)) v = 0;
    switch (type) {
        case GDT_Byte: put<uint8_t>(v, 0, 255, out); break;
        case GDT_UInt16: put<uint16_t>(v, 0, 65535, out); break;
        case GDT_Int16: put<int16_t>(v, -32768, 32767, out); break;
        case GDT_UInt32: put<uint32_t>(v, 0, 4294967295.0, out); break;
        case GDT_Int32: put<int32_t>(v, -2147483648.0, 2147483647.0, out); break;
        case GDT_Float32: put<float>(v, -3.4e38, 3.4e38, out); break;
        case GDT_Float64: put<double>(v, -1.79e308, 1.79e308, out); break;
        default: break;
    }
}
}  // namespace

// The source corners are mapped forward to size the output; then each output pixel centre is
// mapped back and takes the source sample it falls in. Going backwards leaves no holes between
// pixels, and taking the nearest sample creates no blended values.
bool transform_raster_4param(const std::string& src, const std::string& out, double dx, double dy,
                             double rotation_deg, double scale, std::string& message,
                             ProgressFn fn, void* user) {
    message.clear();
    auto& g = gdal();
    RasterSource source;
    if (!open_raster_source(src, true, source, message)) return false;
    GdalDataset& ds = source.ds;
    const RasterInfo& info = source.info;
    // This must precede the default for the scale below, where a NaN would fail the comparison and
    // pass as 1.0.
    if (!std::isfinite(dx) || !std::isfinite(dy) || !std::isfinite(rotation_deg) ||
        !std::isfinite(scale)) {
        message = "参数无效";
        return false;
    }
    if (raster_output_is_input(out, {src}, message)) return false;
    // A zero or negative scale means no scaling, which also keeps the division in inv valid.
    double s = scale > 0 ? scale : 1.0;
    double th = rotation_deg * M_PI / 180.0, c = std::cos(th), n = std::sin(th);
    double gt[6];
    info.geotransform(gt);
    // Rotation and scale are about the map origin, not the raster's centre, and the shift is added
    // last, unscaled. With 90 degrees, scale 2, dx 10 and dy 0, the point (1, 0) goes to (10, 2).
    auto fwd = [&](double x, double y, double& X, double& Y) {
        X = s * (c * x - n * y) + dx;
        Y = s * (n * x + c * y) + dy;
    };
    // Back from an output map point to source pixel coordinates (edge based).
    auto inv = [&](double X, double Y, double& col, double& row) {
        // Undoes fwd in reverse order: shift, scale, then the opposite rotation. R is 1 apart from
        // rounding.
        double x = (X - dx) / s, y = (Y - dy) / s, R = c * c + n * n;
        col = ((c * x + n * y) / R - gt[0]) / gt[1];
        row = ((c * y - n * x) / R - gt[3]) / gt[5];
    };
    double minX = 1e300, maxX = -1e300, minY = 1e300, maxY = -1e300;
    // Bit 0 of k picks the right edge and bit 1 the bottom one. All four corners are needed, since
    // after a rotation any of them can be the outermost.
    for (int k = 0; k < 4; ++k) {
        double x = gt[0] + ((k & 1) ? info.width * gt[1] : 0);
        double y = gt[3] + ((k & 2) ? info.height * gt[5] : 0);
        double X, Y;
        fwd(x, y, X, Y);
        minX = std::min(minX, X), maxX = std::max(maxX, X);
        minY = std::min(minY, Y), maxY = std::max(maxY, Y);
    }
    // The scale stretches the ground, not the pixel count: pixels grow with it.
    double K = std::fabs(gt[1]) * s, L = std::fabs(gt[5]) * s;
    // A raster of 100 by 50 pixels of size 10, turned by 90 degrees at scale 2, covers 1000 by
    // 2000 map units; with K and L at 20 the output is 50 by 100.
    double fw = std::floor((maxX - minX) / K + 0.5), fh = std::floor((maxY - minY) / L + 0.5);
    // The sizes are tested as doubles, before they are narrowed to int. The negated comparisons
    // also reject NaN.
    if (!(fw < 2147483647.0) || !(fh < 2147483647.0) || fw * fh > 4.0e12) {
        message = "输出尺寸过大";
        return false;
    }
    int W = std::max(1, int(fw)), H = std::max(1, int(fh));
    const int type = source.type, ts = source.tsize, bands = source.bands;
    if (!output_size_acceptable(out, double(W) * H * bands * ts, message)) return false;
    // The output is always north-up: its origin is the top left of the rotated extent and both
    // rotation terms are zero.
    double ogt[6] = {minX, K, 0, maxY, 0, -L};
    RasterOutputFile file(out);
    GDALDatasetH oh = create_output(file, W, H, bands, type, ogt, info.projection_wkt, message);
    if (!oh) return false;
    std::vector<double> nodata(bands, 0.0);
    for (int b = 1; b <= bands; ++b) {
        GDALRasterBandH sb = g.GDALGetRasterBand(ds.get(), b), db = g.GDALGetRasterBand(oh, b);
        copy_nodata(sb, db);
        copy_band_meaning(sb, db);
        if (sb && g.GDALGetRasterNoDataValue) {
            int has = 0;
            double v = g.GDALGetRasterNoDataValue(sb, &has);
            if (has) nodata[b - 1] = v;
        }
    }
    const int T = 512;
    // Partial tiles at the right and bottom edges count as whole ones: 1300 by 600 pixels make 3
    // by 2 tiles, so total is 6.
    long long total = (long long)((H + T - 1) / T) * ((W + T - 1) / T), done = 0;
    std::vector<uint8_t> win, tile, fill(ts);
    CopyOutcome copy;
    for (int ty = 0; copy.ok() && ty < H; ty += T) {
        for (int tx = 0; copy.ok() && tx < W; tx += T) {
            int tw = std::min(T, W - tx), th2 = std::min(T, H - ty);
            // The back mapping is affine, so the box around the four mapped tile corners holds
            // every pixel centre of the tile.
            double cmin = 1e300, cmax = -1e300, rmin = 1e300, rmax = -1e300;
            for (int k = 0; k < 4; ++k) {
                double X = minX + (tx + ((k & 1) ? tw : 0)) * K;
                double Y = maxY - (ty + ((k & 2) ? th2 : 0)) * L;
                double cc, rr;
                inv(X, Y, cc, rr);
                cmin = std::min(cmin, cc), cmax = std::max(cmax, cc);
                rmin = std::min(rmin, rr), rmax = std::max(rmax, rr);
            }
            // Clamping to the raster can leave an empty window; the tile is then written with the
            // fill value alone.
            long long c0 = std::max<long long>(0, (long long)std::floor(cmin));
            long long r0 = std::max<long long>(0, (long long)std::floor(rmin));
            long long c1 = std::min<long long>(info.width, (long long)std::ceil(cmax));
            long long r1 = std::min<long long>(info.height, (long long)std::ceil(rmax));
            tile.resize(size_t(tw) * th2 * ts);
            for (int b = 1; copy.ok() && b <= bands; ++b) {
                // Pixels whose centre falls outside the source get nodata
                // (0 without one) instead of a smeared edge pixel.
                encode_sample(nodata[b - 1], type, fill);
                // The buffer is shared by all bands and tiles, so it is refilled each time;
                // otherwise skipped pixels would keep samples of the previous band.
                for (size_t i = 0; i < size_t(tw) * th2; ++i) std::memcpy(&tile[i * ts], fill.data(), ts);
                if (c1 > c0 && r1 > r0) {
                    int ww = int(c1 - c0), wh = int(r1 - r0);
                    win.resize(size_t(ww) * wh * ts);
                    GDALRasterBandH sb = g.GDALGetRasterBand(ds.get(), b);
                    copy.read(sb && g.GDALRasterIO(sb, GF_Read, int(c0), int(r0), ww, wh, win.data(),
                                                   ww, wh, GDALDataType(type), 0, 0) == CE_None);
                    if (!copy.ok()) break;
                    for (int r = 0; r < th2; ++r) {
                        // The half pixel moves from the pixel's edge to its centre; inv returns
                        // edge-based coordinates, so floor gives the source index directly.
                        double Y = maxY - (ty + r + 0.5) * L;
                        for (int cc = 0; cc < tw; ++cc) {
                            double X = minX + (tx + cc + 0.5) * K, sc, sr;
                            inv(X, Y, sc, sr);
                            long long ic = (long long)std::floor(sc), ir = (long long)std::floor(sr);
                            // Besides leaving the fill in place, this keeps the index into win
                            // within the window that was read.
                            if (ic < c0 || ic >= c1 || ir < r0 || ir >= r1) continue;
                            std::memcpy(&tile[(size_t(r) * tw + cc) * ts],
                                        &win[(size_t(ir - r0) * ww + (ic - c0)) * ts], ts);
                        }
                    }
                }
                GDALRasterBandH db = g.GDALGetRasterBand(oh, b);
                copy.write(db && g.GDALRasterIO(db, GF_Write, tx, ty, tw, th2, tile.data(), tw,
                                                th2, GDALDataType(type), 0, 0) == CE_None);
            }
            ++done;
            report_progress(fn, user, int(done * 100 / total));
        }
    }
    return finish_raster_output(oh, file, copy, src, message);
}

// Nothing is resampled: the samples keep their grid and type, and only the origin moves, by dx and
// dy in map units.
bool shift_raster_copy(const std::string& src, const std::string& out, double dx, double dy,
                       std::string& message, ProgressFn fn, void* user) {
    message.clear();
    auto& g = gdal();
    RasterSource source;
    if (!open_raster_source(src, false, source, message)) return false;
    GdalDataset& ds = source.ds;
    const RasterInfo& info = source.info;
    if (raster_output_is_input(out, {src}, message)) return false;
    double gt[6];
    info.geotransform(gt);
    gt[0] += dx;
    gt[3] += dy;
    const int type = source.type, ts = source.tsize, bands = source.bands;
    if (!output_size_acceptable(out, double(info.width) * info.height * bands * ts, message))
        return false;
    RasterOutputFile file(out);
    // Without a geotransform a null is passed, so the shifted origin is not used.
    GDALDatasetH oh = create_output(file, info.width, info.height, bands, type,
                                    info.has_geotransform ? gt : nullptr, info.projection_wkt,
                                    message);
    if (!oh) return false;
    const int S = 512;
    // The last strip may be shorter: 1100 rows make 3 strips, and with two bands total is 6.
    long long strips = (info.height + S - 1) / S, total = strips * bands, done = 0;
    std::vector<uint8_t> buf(size_t(info.width) * S * ts);
    CopyOutcome copy;
    for (int b = 1; copy.ok() && b <= bands; ++b) {
        GDALRasterBandH sb = g.GDALGetRasterBand(ds.get(), b), db = g.GDALGetRasterBand(oh, b);
        // A missing band handle is recorded as a failed read or write, so the copy stops before
        // the handle is used.
        copy.read(sb != nullptr);
        copy.write(db != nullptr);
        if (!copy.ok()) break;
        copy_nodata(sb, db);
        copy_band_meaning(sb, db);
        for (int y = 0; copy.ok() && y < info.height; y += S) {
            int rows = std::min(S, info.height - y);
            copy.read(g.GDALRasterIO(sb, GF_Read, 0, y, info.width, rows, buf.data(), info.width,
                                     rows, GDALDataType(type), 0, 0) == CE_None);
            // Written only after a good read, since buf could still hold the previous strip.
            if (copy.ok())
                copy.write(g.GDALRasterIO(db, GF_Write, 0, y, info.width, rows, buf.data(),
                                          info.width, rows, GDALDataType(type), 0, 0) == CE_None);
            ++done;
            report_progress(fn, user, int(done * 100 / total));
        }
    }
    return finish_raster_output(oh, file, copy, src, message);
}

}  // namespace lq
