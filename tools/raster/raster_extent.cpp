/*
 * Finds the smallest pixel rectangle that holds everything other than border colour or nodata,
 * then either crops a raster to it or writes it as a one-polygon shapefile. Both tools go through
 * scan_valid_extent, which reads the raster in horizontal strips and grows a ValidExtent pixel by
 * pixel. The extent's last column and row are inclusive, so both tools add 1 where they need the
 * far edge. A scan without a valid pixel fails, so after success the extent covers at least one
 * pixel.
 */
#include "tools/raster/raster_tools.h"

#include "core/gdal/raster_dataset.h"
#include "core/vector/shp_writer.h"
#include "tools/raster/raster_common.h"
#include "tools/raster/raster_io.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace lq {

// Negative, NaN and infinite thresholds select the default. The tools resolve the value before
// scan_valid_extent resolves it again; a second pass returns the same number.
static double default_threshold(EdgeKind kind, double threshold) {
    if (threshold >= 0 && std::isfinite(threshold)) return threshold;
    return kind == EdgeKind::white ? 245.0 : 10.0;
}

namespace {
void widen(ValidExtent& e, int32_t c, int32_t r) {
    e.col_min = std::min(e.col_min, c);
    e.col_max = std::max(e.col_max, c);
    e.row_min = std::min(e.row_min, r);
    e.row_max = std::max(e.row_max, r);
}

// Valid where any band holds something other than its nodata value (NaN is
// always nodata).
bool scan_nodata(const std::string& path, const GdalDataset& ds, const RasterInfo& info, ValidExtent& e,
                 std::string& msg, ProgressFn fn, void* user) {
    auto& g = gdal();
    int nb = std::max(info.band_count, 1);
    std::vector<double> nd(nb, 0);
    std::vector<char> has(nb, 0);
    for (int b = 0; b < nb; ++b) {
        int h = 0;
        nd[b] = g.GDALGetRasterNoDataValue(g.GDALGetRasterBand(ds.get(), b + 1), &h);
        // The flag is kept beside the value because the number returned for a band without nodata
        // must not be compared with samples.
        has[b] = h != 0;
    }
    std::vector<int> map(nb);
    for (int b = 0; b < nb; ++b) map[b] = b + 1;
    std::vector<double> buf;
    const int S = strip_rows_within(info.width, nb, 8, 256);
    for (int32_t y = 0; y < info.height; y += S) {
        int rows = std::min(S, info.height - y);
        buf.resize(size_t(info.width) * rows * nb);
        if (g.GDALDatasetRasterIO(ds.get(), GF_Read, 0, y, info.width, rows, buf.data(),
                                  info.width, rows, GDT_Float64, nb, map.data(), 8 * nb,
                                  8 * nb * info.width, 8) != CE_None) {
            msg = read_failed_message(path);
            return false;
        }
        for (int r = 0; r < rows; ++r)
            for (int32_t c = 0; c < info.width; ++c) {
                // Samples lie interleaved by pixel: with 4 bands and width 100, row 2, column 5
                // starts at (2 * 100 + 5) * 4 = 820.
                const double* px = &buf[(size_t(r) * info.width + c) * nb];
                for (int b = 0; b < nb; ++b) {
                    // NaN needs its own test because it never equals anything, not even a NaN
                    // nodata value. In a band without nodata, any other sample makes the pixel
                    // valid.
                    if (std::isnan(px[b]) || (has[b] && px[b] == nd[b])) continue;
                    widen(e, c, y + r);
                    break;
                }
            }
        // Multiplied in 64 bits, since rows * 60 leaves the int range above about 35.8 million
        // rows. The scan's share of the progress ends at 60.
        report_progress(fn, user, int(int64_t(y + rows) * 60 / info.height));
    }
    return true;
}
}  // namespace

bool scan_valid_extent(const std::string& path, EdgeKind kind, double threshold,
                       ValidExtent& e, RasterInfo& info, std::string& msg, ProgressFn fn,
                       void* user) {
    GdalDataset ds;
    if (!open_raster(ds, path)) {
        msg = "无法打开影像: " + path;
        return false;
    }
    if (!read_raster_info(ds, info) || !info.has_geotransform || info.width <= 0 ||
        info.height <= 0) {
        msg = "影像缺坐标信息或尺寸无效";
        return false;
    }
    // Starts inside out: the first valid pixel then sets all four limits through widen, and a
    // maximum still at -1 after the scan means that nothing was found.
    e = ValidExtent{info.width, info.height, -1, -1};
    reset_gdal_error();
    if (kind == EdgeKind::nodata) {
        bool any_nodata = false;
        auto& g = gdal();
        for (int b = 1; b <= info.band_count && g.GDALGetRasterNoDataValue; ++b) {
            int h = 0;
            g.GDALGetRasterNoDataValue(g.GDALGetRasterBand(ds.get(), b), &h);
            any_nodata = any_nodata || h;
        }
        // Without a nodata value the frame around an orthophoto is black.
        if (any_nodata) {
            if (!scan_nodata(path, ds, info, e, msg, fn, user)) return false;
        } else {
            // Changing kind leads into the colour scan below, which therefore tests kind afresh
            // instead of being an else branch.
            kind = EdgeKind::black;
        }
    }
    if (kind != EdgeKind::nodata) {
        double t = default_threshold(kind, threshold);
        std::vector<uint8_t> rgb;
        const int S = strip_rows_within(info.width, 3, 1, 256);
        for (int32_t y = 0; y < info.height; y += S) {
            int rows = std::min(S, info.height - y);
            if (!read_rgb_window(ds, 0, y, info.width, rows, rgb)) {
                msg = read_failed_message(path);
                return false;
            }
            for (int r = 0; r < rows; ++r) {
                const uint8_t* row = &rgb[size_t(r) * info.width * 3];
                for (int32_t c = 0; c < info.width; ++c) {
                    const uint8_t* p = row + size_t(c) * 3;
                    // All three channels must pass: with t = 10, (8, 3, 10) is edge and (12, 3, 3)
                    // is content. Pixels are judged one by one, so dark spots inside the image do
                    // no harm, while a single brighter speck in the frame keeps the rectangle
                    // wide.
                    bool edge = kind == EdgeKind::black
                                    ? (p[0] <= t && p[1] <= t && p[2] <= t)
                                    : (p[0] >= t && p[1] >= t && p[2] >= t);
                    if (!edge) widen(e, c, y + r);
                }
            }
            report_progress(fn, user, int(int64_t(y + rows) * 60 / info.height));
        }
    }
    if (e.col_max < 0) {
        msg = "整幅均为边色/空值，无有效范围";
        return false;
    }
    return true;
}

bool tool_deborder(const std::string& in, const std::string& out, int edge_colour,
                   double threshold, std::string& msg, ProgressFn fn, void* user) {
    EdgeKind kind = edge_colour == 0 ? EdgeKind::black : EdgeKind::white;
    ValidExtent e;
    RasterInfo info;
    if (!scan_valid_extent(in, kind, default_threshold(kind, threshold), e, info, msg, nullptr,
                           nullptr))
        return false;
    // The maxima are inclusive, hence the comparison with size - 1. Nothing is written when there
    // is nothing to cut.
    if (e.col_min == 0 && e.row_min == 0 && e.col_max == info.width - 1 &&
        e.row_max == info.height - 1) {
        msg = "影像没有可去除的边（有效范围=全图）";
        return false;
    }
    report_progress(fn, user, 70);
    // The window's ends are exclusive: columns 3 to 96 are passed as 3 and 97, which gives 94
    // columns.
    if (!clip_raster_window(in, out, e.col_min, e.row_min, e.col_max + 1, e.row_max + 1, msg, fn,
                            user))
        return false;
    report_progress(fn, user, 100);
    msg = "去边完成：裁剪至有效范围";
    return true;
}

}  // namespace lq

namespace lq {

bool tool_boundary_extract(const std::string& in, const std::string& out, int mode,
                           double threshold, std::string& msg, ProgressFn fn, void* user) {
    // The form's choices: 0 "非NoData", 1 "非黑边", 2 "非白边".
    EdgeKind kind = mode == 0 ? EdgeKind::nodata : (mode == 1 ? EdgeKind::black : EdgeKind::white);
    ValidExtent e;
    RasterInfo info;
    if (!scan_valid_extent(in, kind, default_threshold(kind, threshold), e, info, msg, nullptr,
                           nullptr))
        return false;
    if (raster_output_is_input(out, {in}, msg)) return false;
    // Corners through the whole affine: on a rotated raster the extent is a
    // rotated rectangle.
    auto at = [&](double c, double r) {
        return Point2d{info.origin_x + c * info.pixel_width + r * info.rotation_x,
                       info.origin_y + c * info.rotation_y + r * info.pixel_height};
    };
    // Whole numbers are pixel corners here, not centres, so the last column and row need 1 more to
    // be enclosed completely.
    double c0 = e.col_min, c1 = e.col_max + 1.0, r0 = e.row_min, r1 = e.row_max + 1.0;
    OutputGeometry geom;
    // The first corner is repeated at the end to close the ring.
    geom.parts.push_back({at(c0, r1), at(c1, r1), at(c1, r0), at(c0, r0), at(c0, r1)});
    std::vector<OutputGeometry> geoms{geom};
    std::vector<DbfFieldDef> fields;
    // One attribute row for the one geometry, although no fields are defined.
    std::vector<DbfRow> rows(1);
    if (!write_shp_layer(out, 5, geoms, fields, rows, info.projection_wkt, msg, nullptr))
        return false;
    report_progress(fn, user, 100);
    msg = "边界提取完成：有效范围外接矩形";
    return true;
}

}  // namespace lq
