/*
 * Cuts a raster by polygons or by a pixel window. The polygon route turns the rings into source
 * pixel coordinates, copies their bounding window strip by strip and writes nodata outside them;
 * tool_ortho_clip feeds it from a Shapefile. The window routes share one clamp and one
 * band-by-band copy, and differ in whether they open the source themselves or work on one already
 * open. In each route the checks come before the output is created, reads and writes are recorded
 * in a CopyOutcome, and the closing call receives that outcome to decide the result.
 */
#include "tools/raster/raster_clip.h"

#include "core/gdal/raster_dataset.h"
#include "core/platform/platform.h"
#include "core/vector/shp_reader.h"
#include "tools/raster/raster_common.h"
#include "tools/raster/raster_srs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace lq {

namespace {

// Rows of one band are processed in strips of about this many bytes, so the
// memory of a clip does not grow with the raster.
constexpr size_t kStripBytes = 32u << 20;

// Converting a double outside the range of int32_t is undefined in C++, so NaN becomes 0 and
// larger values stop at the limits before the cast.
int32_t clamp_i32(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// The value must fit T, since the cast is undefined otherwise; the polygon clip passes only values
// that went through sample_is_value, or 0. memcpy puts no alignment demand on the byte buffer.
template <class T>
void fill_typed(uint8_t* buf, size_t idx, double v) {
    T t = static_cast<T>(v);
    std::memcpy(buf + idx * sizeof(T), &t, sizeof(T));
}

// Writes the nodata value into one sample of the given data type.
void set_sample(uint8_t* buf, size_t idx, int type, int size, double v) {
    switch (type) {
        case GDT_Byte: fill_typed<uint8_t>(buf, idx, v); return;
        case GDT_UInt16: fill_typed<uint16_t>(buf, idx, v); return;
        case GDT_Int16: fill_typed<int16_t>(buf, idx, v); return;
        case GDT_UInt32: fill_typed<uint32_t>(buf, idx, v); return;
        case GDT_Int32: fill_typed<int32_t>(buf, idx, v); return;
        case GDT_Float32: fill_typed<float>(buf, idx, v); return;
        case GDT_Float64: fill_typed<double>(buf, idx, v); return;
        // Codes 12, 13 and 14 are the 64-bit unsigned, 64-bit signed and 8-bit signed sample
        // types.
        case 12: fill_typed<uint64_t>(buf, idx, v); return;
        case 13: fill_typed<int64_t>(buf, idx, v); return;
        case 14: fill_typed<int8_t>(buf, idx, v); return;
        // Types without a case, the complex ones for instance, are filled with zero bytes whatever
        // the value.
        default: std::memset(buf + idx * size, 0, size); return;
    }
}

// Comparisons with NaN are false, so the integer types refuse a NaN nodata, while both float types
// accept it.
bool sample_is_value(int type, double v) {
    // A nodata value the type cannot hold would be written as something else.
    switch (type) {
        case GDT_Byte: return v >= 0 && v <= 255;
        case GDT_UInt16: return v >= 0 && v <= 65535;
        case GDT_Int16: return v >= -32768 && v <= 32767;
        case GDT_UInt32: return v >= 0 && v <= 4294967295.0;
        case GDT_Int32: return v >= -2147483648.0 && v <= 2147483647.0;
        // GDAL reports a 64-bit nodata such as 2^64 - 1 only approximately,
        // as a double that no longer fits the type.
        case 12: return v >= 0 && v < 18446744073709551616.0;
        case 13: return v >= -9223372036854775808.0 && v < 9223372036854775808.0;
        case 14: return v >= -128 && v <= 127;
        case GDT_Float32: return !std::isfinite(v) || std::fabs(v) <= 3.4028234663852886e38;
        default: return std::isfinite(v) || type == GDT_Float64;
    }
}

// c[i] and r[i] together are one vertex. They are fractional: pixel k spans k to k + 1 and has its
// centre at k + 0.5.
struct PixelRing {
    std::vector<double> c, r;  // vertices in source pixel coordinates
};

}  // namespace

// Each ring is tested by itself with the even-odd rule, and one hit is enough. A hole passed as a
// ring of its own therefore counts as inside.
bool point_in_any_ring(const std::vector<Ring>& rings, double x, double y) {
    for (const Ring& ring : rings) {
        size_t n = ring.size();
        if (n == 0) continue;
        bool in = false;
        for (size_t i = 0; i < n; ++i) {
            const Point2d& a = ring[i];
            const Point2d& b = ring[i == 0 ? n - 1 : i - 1];
            // The half-open test on y counts a vertex shared by two edges once and skips
            // horizontal edges, so the division never meets zero. In a square from 0 to 10, the
            // point (3, 5) has only the edge at x = 10 to its right: one flip, inside.
            if ((y < a.y) != (y < b.y) && x < a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y)) in = !in;
        }
        if (in) return true;
    }
    return false;
}

bool clip_raster_polygon(const std::string& src, const std::string& out,
                         const std::vector<Ring>& rings_in, std::string& msg, ProgressFn fn,
                         void* user, const std::vector<int>* ring_record,
                         const std::string& rings_wkt) {
    msg.clear();
    if (rings_in.empty()) {
        msg = "未提供裁剪面";
        return false;
    }
    RasterSource source;
    if (!open_raster_source(src, true, source, msg)) return false;
    auto& g = gdal();
    GdalDataset& ds = source.ds;
    const RasterInfo& info = source.info;
    const int type = source.type, tsize = source.tsize, bands = source.bands;
    double gt[6];
    info.geotransform(gt);

    // Rings in source pixel space: the window and the inside test then hold
    // for rotated rasters as well as north-up ones.
    double det = gt[1] * gt[5] - gt[2] * gt[4];
    // The inverse transform below divides by this determinant; zero means the geotransform maps
    // the pixels onto a line or a point. A north-up raster with 2 m pixels gives 2 * -2 = -4.
    if (det == 0 || !std::isfinite(det)) {
        msg = "影像缺少地理信息";
        return false;
    }

    // Polygons drawn in another system than the raster's are brought into
    // the raster's, as any cutline would be.
    RingsOverRaster moved;
    if (!rings_into_raster_system(rings_in, rings_wkt, info.projection_wkt, "裁剪面", moved, msg))
        return false;
    // A reference, not a copy: it points into moved or into the caller's rings, both of which last
    // until the function returns.
    const std::vector<Ring>& rings = moved.reprojected ? moved.rings : rings_in;

    // Coordinates with a Gauss-Kruger zone prefix over a raster without one;
    // rings converted into the raster's system carry its own numbers.
    double offset = 0;
    if (!moved.reprojected && !rings[0].empty()) {
        // The first vertex decides for all rings. With x = 38500010 the zone is 38 and the offset
        // 38000000, which leaves 500010 to compare with a raster whose origin has no prefix.
        double x = rings[0][0].x;
        double zone = std::trunc(x / 1000000.0);
        if (std::fabs(x) > 10000000.0 && std::fabs(gt[0]) < 10000000.0 && zone >= 13 && zone <= 45)
            offset = zone * 1000000.0;
    }

    std::vector<PixelRing> prings(rings.size());
    // The extremes start reversed, so rings without vertices leave an empty window and end in the
    // message below.
    double minc = 1e300, maxc = -1e300, minr = 1e300, maxr = -1e300;
    double bx0 = 1e300, bx1 = -1e300, by0 = 1e300, by1 = -1e300;
    for (size_t i = 0; i < rings.size(); ++i) {
        for (const Point2d& p : rings[i]) {
            double dx = p.x - offset - gt[0], dy = p.y - gt[3];
            // Inverse of the geotransform. With origin (500000, 3000000) and 2 m pixels, the point
            // (500010, 2999990) has dx = 10, dy = -10 and det = -4, which gives column 5 and row
            // 5.
            double c = (gt[5] * dx - gt[2] * dy) / det;
            double r = (-gt[4] * dx + gt[1] * dy) / det;
            prings[i].c.push_back(c);
            prings[i].r.push_back(r);
            minc = std::min(minc, c); maxc = std::max(maxc, c);
            minr = std::min(minr, r); maxr = std::max(maxr, r);
            // These bounds keep the polygon's own numbers, zone prefix included, because they are
            // only shown to the user.
            bx0 = std::min(bx0, p.x); bx1 = std::max(bx1, p.x);
            by0 = std::min(by0, p.y); by1 = std::max(by1, p.y);
        }
    }
    // The window is half-open and grows outward to whole pixels: columns 2.3 to 7.6 give 2 up to,
    // not including, 8. It stays in doubles until it is cut to the raster, so a distant polygon
    // cannot overflow an integer.
    double fc0 = std::max(std::floor(minc), 0.0), fr0 = std::max(std::floor(minr), 0.0);
    double fc1 = std::min(std::floor(maxc) + 1, double(info.width));
    double fr1 = std::min(std::floor(maxr) + 1, double(info.height));
    if (!(fc1 > fc0) || !(fr1 > fr0)) {
        double ex0 = std::min(gt[0], gt[0] + info.width * gt[1]);
        double ex1 = std::max(gt[0], gt[0] + info.width * gt[1]);
        double ey0 = std::min(gt[3], gt[3] + info.height * gt[5]);
        double ey1 = std::max(gt[3], gt[3] + info.height * gt[5]);
        char buf[1024];
        std::snprintf(buf, sizeof buf,
                      "裁剪面不在影像范围内。\n影像范围：X %.1f ~ %.1f  Y %.1f ~ %.1f\n裁剪面范围：X %.1f ~ %.1f  Y %.1f ~ %.1f",
                      ex0, ex1, ey0, ey1, bx0, bx1, by0, by1);
        msg = buf;
        // A polygon in another system was converted: say so, with both
        // systems, and show it where it landed in the raster's.
        if (moved.reprojected) {
            msg = moved.note + "\n" + msg;
            return false;
        }
        // Reached only for rings that were not converted; bounds that fit within degrees suggest
        // longitude and latitude.
        if (bx0 > -180 && bx1 < 180 && by0 > -90 && by1 < 90)
            msg += "\n提示：裁剪面像是经纬度坐标，与影像的投影坐标不是同一套，请先做投影变换。";
        return false;
    }
    int32_t c0 = clamp_i32(fc0), r0 = clamp_i32(fr0), c1 = clamp_i32(fc1), r1 = clamp_i32(fr1);
    int32_t w = c1 - c0, h = r1 - r0;
    // Moves the origin to the window's upper-left corner, rotation terms included. With north-up 2
    // m pixels, c0 = 3 and r0 = 2 shift it by 6 m east and 4 m south.
    double ogt[6] = {gt[0] + c0 * gt[1] + r0 * gt[2], gt[1], gt[2],
                     gt[3] + c0 * gt[4] + r0 * gt[5], gt[4], gt[5]};

    // A GeoTIFF holds one nodata value for all its bands: the first source
    // band that declares one the type can hold sets it for every band, so
    // the filled pixels and the declared value agree in each band.
    double nodata_value = 0;
    // If no band declares a usable value, or GDAL lacks the function, 0 is both the fill and the
    // declared nodata.
    for (int b = 0; b < bands && g.GDALGetRasterNoDataValue; ++b) {
        GDALRasterBandH sb = g.GDALGetRasterBand(ds.get(), b + 1);
        int has = 0;
        double v = sb ? g.GDALGetRasterNoDataValue(sb, &has) : 0;
        if (has && sample_is_value(type, v)) {
            nodata_value = v;
            break;
        }
    }
    std::vector<double> nodata(bands, nodata_value);

    // Both checks come while no output exists yet, so a refusal here leaves nothing to remove. The
    // size is multiplied as doubles, since width times height alone can exceed 32 bits.
    if (raster_output_is_input(out, {src}, msg)) return false;
    if (!output_size_acceptable(out, double(w) * h * bands * tsize, msg)) return false;
    RasterOutputFile file(out);
    GDALDatasetH oh = create_output(file, w, h, bands, type, ogt, info.projection_wkt, msg, false,
                                    raster_signed_bytes(ds.get()));
    if (!oh) return false;
    for (int b = 0; b < bands; ++b) {
        GDALRasterBandH ob = g.GDALGetRasterBand(oh, b + 1);
        if (!ob) continue;
        if (g.GDALSetRasterNoDataValue) g.GDALSetRasterNoDataValue(ob, nodata[b]);
        copy_band_meaning(g.GDALGetRasterBand(ds.get(), b + 1), ob);
    }

    // Ring groups: one even-odd region per record, united across records.
    std::vector<std::vector<size_t>> groups;
    // Records need separate groups because, under one even-odd rule, two overlapping records would
    // cancel where they overlap. Ids may be unsorted and have gaps: {7, 7, 3} gives the groups {2}
    // and {0, 1}.
    if (ring_record && ring_record->size() == rings.size()) {
        std::vector<int> ids = *ring_record;
        std::vector<int> uniq = ids;
        std::sort(uniq.begin(), uniq.end());
        uniq.erase(std::unique(uniq.begin(), uniq.end()), uniq.end());
        groups.resize(uniq.size());
        for (size_t i = 0; i < ids.size(); ++i)
            groups[std::lower_bound(uniq.begin(), uniq.end(), ids[i]) - uniq.begin()].push_back(i);
    } else {
        // Without one id per ring, all rings form a single even-odd region, so a ring inside
        // another is a hole.
        groups.emplace_back();
        for (size_t i = 0; i < rings.size(); ++i) groups[0].push_back(i);
    }

    size_t row_bytes = size_t(w) * bands * tsize;
    // At least one row, even when a row exceeds the strip size, and at most the window's height. A
    // row of 10000 pixels in three byte bands takes 30000 bytes, which gives strips of 1118 rows.
    int32_t strip = static_cast<int32_t>(std::max<size_t>(1, std::min<size_t>(h, kStripBytes / std::max<size_t>(row_bytes, 1))));
    std::vector<uint8_t> buf(size_t(strip) * row_bytes);
    std::vector<uint8_t> mask(size_t(strip) * w);
    GDALRasterBandH smask = own_dataset_mask(ds.get());
    std::vector<uint8_t> valid(smask ? mask.size() : 0);
    std::vector<double> xs;
    CopyOutcome copy;
    for (int32_t s0 = 0; s0 < h && copy.ok(); s0 += strip) {
        int32_t sh = std::min(strip, h - s0);
        // The buffer is reused, and the scan below only sets pixels, so marks of the previous
        // strip have to go first.
        std::fill(mask.begin(), mask.begin() + size_t(sh) * w, 0);
        for (int32_t rr = 0; rr < sh; ++rr) {
            double yc = r0 + s0 + rr + 0.5;  // row centre in source pixels
            uint8_t* mrow = mask.data() + size_t(rr) * w;
            for (const auto& grp : groups) {
                xs.clear();
                for (size_t ri : grp) {
                    const PixelRing& pr = prings[ri];
                    size_t n = pr.c.size();
                    if (n < 3) continue;
                    for (size_t j = 0; j < n; ++j) {
                        size_t p = j == 0 ? n - 1 : j - 1;
                        // Half-open like the test in point_in_any_ring: a vertex exactly on the
                        // row centre counts once, and a horizontal edge never divides by zero.
                        if ((pr.r[j] > yc) != (pr.r[p] > yc))
                            xs.push_back(pr.c[p] + (pr.c[j] - pr.c[p]) * (yc - pr.r[p]) / (pr.r[j] - pr.r[p]));
                    }
                }
                // Crossings of all rings of the group are sorted together, so consecutive pairs
                // are the inside spans. An outer ring at 2 and 10 with a hole at 4 and 6 gives 2
                // to 4 and 6 to 10.
                std::sort(xs.begin(), xs.end());
                for (size_t k = 0; k + 1 < xs.size(); k += 2) {
                    // A pixel belongs to the span when its centre does: 2.3 to 7.6 takes columns 2
                    // to 7, with centres 2.5 to 7.5. The 1e-9 keeps a centre lying on the edge
                    // despite rounding. Subtracting c0 makes the columns relative to the window.
                    double first = std::ceil(xs[k] - 0.5 - 1e-9) - c0;
                    double last = std::floor(xs[k + 1] - 0.5 + 1e-9) - c0;
                    // Clamped before the conversion to size_t, which a negative column would
                    // break.
                    first = std::max(first, 0.0);
                    last = std::min(last, double(w - 1));
                    if (first <= last)
                        std::memset(mrow + size_t(first), 1, size_t(last - first) + 1);
                }
            }
        }
        // Zero spacings mean tightly packed samples, one band's plane after another.
        copy.read(g.GDALDatasetRasterIO(ds.get(), GF_Read, c0, r0 + s0, w, sh, buf.data(), w, sh,
                                        static_cast<GDALDataType>(type), bands, nullptr, 0, 0,
                                        0) == CE_None);
        // What the source's own mask leaves out is no data either.
        if (copy.ok() && smask) {
            copy.read(g.GDALRasterIO(smask, GF_Read, c0, r0 + s0, w, sh, valid.data(), w, sh, GDT_Byte, 0, 0) ==
                      CE_None);
            for (size_t i = 0; copy.ok() && i < size_t(w) * sh; ++i)
                if (!valid[i]) mask[i] = 0;
        }
        // Leaves before the write, so a strip that failed to read is never stored; the outcome
        // still reaches finish_raster_output.
        if (!copy.ok()) break;
        // The plane is measured with this strip's own height. The last strip may be shorter, and
        // its bands then start closer together in the buffer.
        size_t plane = size_t(w) * sh;
        for (int b = 0; b < bands; ++b) {
            uint8_t* bp = buf.data() + size_t(b) * plane * tsize;
            for (size_t i = 0; i < plane; ++i)
                if (!mask[i]) set_sample(bp, i, type, tsize, nodata[b]);
        }
        copy.write(g.GDALDatasetRasterIO(oh, GF_Write, 0, s0, w, sh, buf.data(), w, sh,
                                         static_cast<GDALDataType>(type), bands, nullptr, 0, 0,
                                         0) == CE_None);
        // 64-bit arithmetic, since rows times 100 passes the 32-bit limit from about 21 million
        // rows.
        report_progress(fn, user, static_cast<int>(int64_t(s0 + sh) * 100 / h));
    }
    return finish_raster_output(oh, file, copy, src, msg);
}

namespace {
// The window of a source clamped to it; false (with the message) when nothing
// is left of it.
bool clamp_window(const RasterInfo& info, int32_t& col0, int32_t& row0, int32_t& col1, int32_t& row1,
                  std::string& msg) {
    // The end column and row are exclusive. On a raster 8 wide, columns -5 to 10 become 0 to 8,
    // while 9 to 12 become 9 to 8 and are refused as empty.
    col0 = std::max(col0, 0);
    row0 = std::max(row0, 0);
    col1 = std::min(col1, info.width);
    row1 = std::min(row1, info.height);
    if (col1 <= col0 || row1 <= row0) {
        msg = "裁剪窗口为空";
        return false;
    }
    return true;
}

// Creates the output of a window at `path` (reported as `target`) with the
// window's own geotransform, and copies the bands and the mask into it.
GDALDatasetH copy_window_into(RasterSource& source, const std::string& path, const std::string& target,
                              int32_t col0, int32_t row0, int32_t col1, int32_t row1, CopyOutcome& copy,
                              std::string& msg, ProgressFn fn, void* user) {
    // Returns null only if the output could not be created. After a failed copy it still returns
    // the open dataset, which the caller must close together with the outcome.
    auto& g = gdal();
    GdalDataset& ds = source.ds;
    const RasterInfo& info = source.info;
    const int type = source.type, tsize = source.tsize, bands = source.bands;
    int32_t w = col1 - col0, h = row1 - row0;
    double gt[6];
    info.geotransform(gt);
    double ogt[6] = {gt[0] + col0 * gt[1] + row0 * gt[2], gt[1], gt[2],
                     gt[3] + col0 * gt[4] + row0 * gt[5], gt[4], gt[5]};
    GDALRasterBandH smask = own_dataset_mask(ds.get());
    // A source without a geotransform gets an output without one, and a mask is requested only if
    // the source has its own.
    GDALDatasetH oh = create_output_at(path, target, w, h, bands, type, info.has_geotransform ? ogt : nullptr,
                                       info.projection_wkt, msg, smask != nullptr, raster_signed_bytes(ds.get()));
    if (!oh) return nullptr;
    size_t row_bytes = size_t(w) * tsize;
    // The clamped window is at least one pixel wide, so the row size is not zero. The buffer holds
    // a single band, unlike the polygon clip's.
    int32_t strip = static_cast<int32_t>(std::max<size_t>(1, std::min<size_t>(h, kStripBytes / row_bytes)));
    std::vector<uint8_t> buf(size_t(strip) * row_bytes);
    for (int b = 1; b <= bands && copy.ok(); ++b) {
        GDALRasterBandH sb = g.GDALGetRasterBand(ds.get(), b);
        GDALRasterBandH ob = g.GDALGetRasterBand(oh, b);
        // A missing band counts as a failed read or write and ends the loop before either handle
        // is used.
        copy.read(sb != nullptr);
        copy.write(ob != nullptr);
        if (!copy.ok()) break;
        // Here each band passes on its own nodata, as no pixel is filled.
        copy_nodata(sb, ob);
        copy_band_meaning(sb, ob);
        for (int32_t s0 = 0; s0 < h && copy.ok(); s0 += strip) {
            int32_t sh = std::min(strip, h - s0);
            copy.read(g.GDALRasterIO(sb, GF_Read, col0, row0 + s0, w, sh, buf.data(), w, sh,
                                     static_cast<GDALDataType>(type), 0, 0) == CE_None);
            if (copy.ok())
                copy.write(g.GDALRasterIO(ob, GF_Write, 0, s0, w, sh, buf.data(), w, sh,
                                          static_cast<GDALDataType>(type), 0, 0) == CE_None);
        }
        report_progress(fn, user, b * 100 / bands);
    }
    // The mask is copied after the bands, from the same window of the source.
    copy_mask_window(smask, col0, row0, w, h, output_mask(oh), copy);
    return oh;
}
}  // namespace

bool clip_raster_window(const std::string& src, const std::string& out, int32_t col0, int32_t row0,
                        int32_t col1, int32_t row1, std::string& msg, ProgressFn fn, void* user) {
    msg.clear();
    RasterSource source;
    if (!open_raster_source(src, false, source, msg)) return false;
    if (!clamp_window(source.info, col0, row0, col1, row1, msg)) return false;
    if (raster_output_is_input(out, {src}, msg)) return false;
    // The corners were clamped above, so the estimate covers the pixels that will really be
    // written.
    if (!output_size_acceptable(out, double(col1 - col0) * (row1 - row0) * source.bands * source.tsize, msg))
        return false;
    RasterOutputFile file(out);
    CopyOutcome copy;
    // The data goes to file.path(), while messages name file.target(), the path the user asked
    // for.
    GDALDatasetH oh = copy_window_into(source, file.path(), file.target(), col0, row0, col1, row1, copy, msg, fn, user);
    if (!oh) return false;
    return finish_raster_output(oh, file, copy, src, msg);
}

// Works on a source the caller has opened and keeps, so several windows can be cut from it in
// turn. It writes straight to `out` and names `target` in messages; comparing the output with the
// input and checking its size are left to the caller.
bool write_raster_window(RasterSource& source, const std::string& src, const std::string& out,
                         const std::string& target, int32_t col0, int32_t row0, int32_t col1, int32_t row1,
                         std::string& msg) {
    msg.clear();
    if (!clamp_window(source.info, col0, row0, col1, row1, msg)) return false;
    CopyOutcome copy;
    GDALDatasetH oh = copy_window_into(source, out, target, col0, row0, col1, row1, copy, msg, nullptr, nullptr);
    if (!oh) return false;
    return close_raster_output(oh, copy, src, target, msg);
}

bool tool_ortho_clip(const std::string& in, const std::string& out, const std::string& polygon_file,
                     std::string& msg, ProgressFn fn, void* user) {
    if (polygon_file.empty()) {
        msg = "未指定裁剪面 SHP";
        return false;
    }
    std::vector<Ring> rings;
    std::vector<int> record;
    // Fills one record number per ring, which lets the clip keep holes within their record and
    // unite different records.
    if (!read_shp_polygon_rings(polygon_file, rings, &record) || rings.empty()) {
        msg = "读取裁剪面 SHP 失败";
        return false;
    }
    // The Shapefile's own coordinate system goes along, so that rings drawn in another system can
    // be converted to the raster's.
    if (!clip_raster_polygon(in, out, rings, msg, fn, user, &record,
                             polygon_file_definition(polygon_file)))
        return false;
    msg = "正射裁剪完成（面外已置无效值）";
    return true;
}

}  // namespace lq
