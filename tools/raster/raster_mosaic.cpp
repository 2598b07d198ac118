/*
 * Pastes several north-up rasters into one output whose pixel size, sample type, band count and
 * coordinate system come from the first input. A first pass reads and checks each input's
 * description, a second places it in whole output pixels, and only then is the output created.
 * Pixels are copied by band group, then by strip, then by input in list order, so later inputs
 * cover earlier ones. Input files are opened when a strip first needs them and closed once the
 * strips have passed them. Failures while copying gather in one CopyOutcome, which stops the loops
 * and is judged at the end.
 */
#include "tools/raster/raster_mosaic.h"

#include "core/gdal/raster_dataset.h"
#include "tools/raster/raster_common.h"
#include "tools/raster/raster_srs.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lq {

namespace {
struct Input {
    RasterInfo info;
    GdalDataset ds;                 // open only while its rows are copied
    std::vector<char> has_nodata;   // per band, 1-based
    std::vector<double> nodata;
    bool transparent = false;       // some band has a nodata value
    // Position and size in output pixels, rounded to whole ones.
    long long dx = 0, dy = 0, dw = 0, dh = 0;
    // Output pixels per input pixel: 2 for an input whose pixels are twice as large as the
    // output's.
    double sx = 1, sy = 1;
    // Set when the strips of the current band group have passed this input.
    bool done = false;
};

}  // namespace

bool merge_rasters(const std::vector<std::string>& inputs, const std::string& out,
                   std::string& message, ProgressFn fn, void* user) {
    message.clear();
    if (inputs.empty()) {
        message = "未选择输入影像";
        return false;
    }
    if (!load_gdal()) {
        message = "GDAL 不可用";
        return false;
    }
    auto& g = gdal();
    std::vector<Input> in(inputs.size());
    bool first_signed = false;
    for (size_t i = 0; i < inputs.size(); ++i) {
        Input& r = in[i];
        GdalDataset ds;
        reset_gdal_error();
        if (!open_raster(ds, inputs[i])) {
            message = open_failed_message(inputs[i]);
            return false;
        }
        if (!read_raster_info(ds, r.info) || r.info.width < 1 || r.info.height < 1) {
            message = "无效影像: " + inputs[i];
            return false;
        }
        if (!r.info.has_geotransform) {
            message = "影像缺少地理信息: " + inputs[i];
            return false;
        }
        int nb = std::max(r.info.band_count, 1);
        // One element more than there are bands, so that GDAL's band numbers, which start at 1,
        // index it directly.
        r.has_nodata.assign(nb + 1, 0);
        r.nodata.assign(nb + 1, 0);
        for (int b = 1; b <= r.info.band_count && g.GDALGetRasterNoDataValue; ++b) {
            int h = 0;
            GDALRasterBandH band = g.GDALGetRasterBand(ds.get(), b);
            r.nodata[b] = band ? g.GDALGetRasterNoDataValue(band, &h) : 0;
            r.has_nodata[b] = band && h;
            r.transparent = r.transparent || r.has_nodata[b];
        }
        // Asked here because this dataset closes at the end of the loop turn, and create_output
        // needs the answer later.
        if (i == 0) first_signed = raster_signed_bytes(ds.get());
        // Only the description is kept: thousands of tiles would otherwise
        // hold thousands of open files.
    }
    // Stays valid because the vector is not resized after this point.
    const RasterInfo& first = in[0].info;
    // Everything that would make the copy fail half-way, or paste tiles at
    // wrong places, is refused before the output exists.
    for (size_t i = 0; i < in.size(); ++i) {
        const RasterInfo& ri = in[i].info;
        // The placement below has no rotation terms and divides by the pixel width and the negated
        // pixel height, so both must come out positive. The first input is checked as well, since
        // it defines the grid.
        if (ri.rotation_x != 0 || ri.rotation_y != 0 || ri.pixel_width <= 0 ||
            ri.pixel_height >= 0) {
            message = "仅支持正北方向（无旋转）的影像: " + inputs[i];
            return false;
        }
        if (i == 0) continue;
        if (ri.band_count != first.band_count) {
            message = "影像波段数与第一幅不一致: " + inputs[i];
            return false;
        }
        bool a = !first.projection_wkt.empty(), b = !ri.projection_wkt.empty();
        // Either all inputs lack a coordinate system or all have the same one; a mixture is
        // refused, because positions could not be compared.
        if (a != b || (a && !srs_same(first.projection_wkt, ri.projection_wkt))) {
            message = "影像坐标系与第一幅不一致: " + inputs[i];
            return false;
        }
    }
    if (raster_output_is_input(out, inputs, message)) return false;
    double p = first.pixel_width, q = first.pixel_height;
    int bands = std::max(first.band_count, 1);
    // An unknown type, 0, is treated as 1, GDT_Byte.
    int type = std::max(first.data_type, 1);
    int tsize = gdal_type_size(type);
    if (tsize <= 0) {
        message = "不支持的数据类型";
        return false;
    }
    double minX = 1e30, minY = 1e30, maxX = -1e30, maxY = -1e30;
    for (const auto& r : in) {
        const RasterInfo& ri = r.info;
        double x0 = ri.origin_x, x1 = ri.origin_x + ri.width * ri.pixel_width;
        double y0 = ri.origin_y, y1 = ri.origin_y + ri.height * ri.pixel_height;
        minX = std::min({minX, x0, x1});
        maxX = std::max({maxX, x0, x1});
        minY = std::min({minY, y0, y1});
        maxY = std::max({maxY, y0, y1});
    }
    // A small tolerance keeps 200 / 0.1 from becoming 2001 columns.
    double fw = std::ceil((maxX - minX) / p - 1e-6), fh = std::ceil((maxY - minY) / (-q) - 1e-6);
    // Written as negated comparisons so that a NaN size is refused too. The upper limit protects
    // the conversion to int that follows.
    if (!(fw >= 1) || !(fh >= 1) || fw > 2147483647.0 || fh > 2147483647.0) {
        message = "合并范围无效";
        return false;
    }
    const int W = int(fw), H = int(fh);
    bool any_transparent = false;
    for (auto& r : in) {
        const RasterInfo& ri = r.info;
        // Inputs snap to the nearest output pixel: with a pixel size of 1, an origin 10.3 to the
        // right of minX is placed at column 10. Rows count downwards from maxY.
        r.dx = std::llrint((ri.origin_x - minX) / p);
        r.dy = std::llrint((maxY - ri.origin_y) / (-q));
        r.sx = ri.pixel_width / p;
        r.sy = ri.pixel_height / q;
        // An input of 100 columns with pixels of 0.5 on a 0.25 grid has sx = 2 and covers 200
        // output columns.
        r.dw = std::llrint(r.sx * ri.width);
        r.dh = std::llrint(r.sy * ri.height);
        any_transparent = any_transparent || r.transparent;
    }
    // Calculated in double, because the byte count of a large mosaic would overflow an int
    // product.
    if (!output_size_acceptable(out, double(W) * H * bands * tsize, message)) return false;
    double gt[6] = {minX, p, 0, maxY, 0, q};
    RasterOutputFile file(out);
    GDALDatasetH oh = create_output(file, W, H, bands, type, gt, first.projection_wkt, message, false, first_signed);
    if (!oh) return false;
    // The mosaic takes the first input's nodata and palette; where no input
    // lies it then reads as nodata rather than as a valid 0.
    std::vector<double> fill(bands + 1, 0.0);
    {
        GdalDataset f0;
        if (open_raster(f0, inputs[0]))
            for (int b = 1; b <= bands; ++b) {
                copy_nodata(g.GDALGetRasterBand(f0.get(), b), g.GDALGetRasterBand(oh, b));
                copy_band_meaning(g.GDALGetRasterBand(f0.get(), b), g.GDALGetRasterBand(oh, b));
                // Any nodata value here also makes the first input transparent, so the strips are
                // then doubles and get this background. Without one the background stays 0.
                if (in[0].has_nodata[b]) fill[b] = in[0].nodata[b];
            }
    }
    // Whole-width strips: each block of the output is written once, in the
    // order the file stores it. Inputs with nodata are merged as doubles so
    // that their nodata samples can let earlier inputs show through.
    const GDALDataType buf_type = any_transparent ? GDT_Float64 : GDALDataType(type);
    const int bs = any_transparent ? 8 : tsize;
    // At most four bands are held at once, which limits the strip's memory; 7 bands are copied as
    // 4 and then 3.
    const int group = std::min(bands, 4);
    const int S = strip_rows_within(W, group, bs, 256);
    std::vector<uint8_t> strip, part;
    // Both factors round up: 1000 rows in strips of 256 make 4, and 7 bands make 2 groups, so 8
    // strips are counted for the progress.
    long long strips_total = (long long)((H + S - 1) / S) * ((bands + group - 1) / group), done = 0;
    CopyOutcome copy;
    std::string failed_input = inputs[0];
    for (int b0 = 1; copy.ok() && b0 <= bands; b0 += group) {
        const int nb = std::min(group, bands - b0 + 1);
        std::vector<int> map(nb);
        for (int k = 0; k < nb; ++k) map[k] = b0 + k;
        // Each band group starts again at the top row, so inputs already passed are needed once
        // more.
        for (auto& r : in) r.done = false;
        for (int y = 0; copy.ok() && y < H; y += S) {
            const int rows = std::min(S, H - y);
            const size_t px = size_t(W) * rows;
            strip.assign(px * nb * bs, 0);
            // Replaces the zeros with the background that remains wherever no input supplies a
            // valid sample.
            if (any_transparent) {
                double* d = reinterpret_cast<double*>(strip.data());
                for (size_t i = 0; i < px; ++i)
                    for (int k = 0; k < nb; ++k) d[i * nb + k] = fill[b0 + k];
            }
            for (size_t i = 0; copy.ok() && i < in.size(); ++i) {
                Input& r = in[i];
                // The overlap of the input with this strip in output pixels, ends exclusive; the
                // next line does the same for columns.
                long long r0 = std::max<long long>(r.dy, y), r1 = std::min<long long>(r.dy + r.dh, y + rows);
                long long c0 = std::max<long long>(r.dx, 0), c1 = std::min<long long>(r.dx + r.dw, W);
                if (r.done) continue;
                // Strips only move down, so this input cannot be needed again within the group.
                // Closing it limits the open files to those around the current strip.
                if (r.dy + r.dh <= y) {  // passed: free its file
                    r.ds.reset();
                    r.done = true;
                    continue;
                }
                if (r1 <= r0 || c1 <= c0) continue;
                // Noted before opening and reading, so that the final message can name the input
                // at which the copy stopped.
                failed_input = inputs[i];
                if (!r.ds) copy.read(open_raster(r.ds, inputs[i]));
                if (!copy.ok()) break;
                // The input's rows and columns under this part of the strip,
                // in floating pixels, cut at the input's edges.
                double sx0 = (c0 - r.dx) / r.sx, sy0 = (r0 - r.dy) / r.sy;
                // Rounding can make the output area larger than the input. Three columns at sx =
                // 0.5 cover 1.5 pixels, rounded to 2; going back gives 2 / 0.5 = 4 columns, which
                // is cut to the 3 that exist.
                double sw = std::min((c1 - c0) / r.sx, r.info.width - sx0);
                double sh = std::min((r1 - r0) / r.sy, r.info.height - sy0);
                if (sw <= 1e-9 || sh <= 1e-9) continue;
                // Recomputed from the cut window, so that the image is not stretched over pixels
                // it does not reach, yet at least 1 and never beyond the overlap.
                int bw = std::clamp(int(std::llround(sw * r.sx)), 1, int(c1 - c0));
                int bh = std::clamp(int(std::llround(sh * r.sy)), 1, int(r1 - r0));
                uint8_t* dst = strip.data() + ((size_t(r0 - y) * W + size_t(c0)) * nb) * bs;
                // The line step spans the full strip width, so the input lands as a rectangle
                // between its neighbours.
                GSpacing ps = GSpacing(bs) * nb, ls = ps * W;
                // Nothing has to show through here, so GDAL reads straight over what earlier
                // inputs left, in the strip's own sample type.
                if (!r.transparent) {
                    copy.read(read_dataset_window_f(r.ds.get(), sx0, sy0, sw, sh, dst, bw, bh,
                                                    buf_type, nb, map.data(), ps, ls, bs));
                    continue;
                }
                // Read into a separate buffer first, because reading into the strip would erase
                // the earlier samples that nodata must leave visible.
                part.resize(size_t(bw) * bh * nb * 8);
                copy.read(read_dataset_window_f(r.ds.get(), sx0, sy0, sw, sh, part.data(), bw, bh,
                                                GDT_Float64, nb, map.data(), 8 * nb,
                                                GSpacing(8) * nb * bw, 8));
                const double* s = reinterpret_cast<const double*>(part.data());
                for (int yy = 0; copy.ok() && yy < bh; ++yy) {
                    double* d = reinterpret_cast<double*>(dst + size_t(yy) * ls);
                    for (int xx = 0; xx < bw; ++xx)
                        for (int k = 0; k < nb; ++k) {
                            double v = s[(size_t(yy) * bw + xx) * nb + k];
                            int b = b0 + k;
                            // Decided per band: a pixel with nodata in one band keeps the earlier
                            // value there and still takes the new values in the others.
                            if (std::isnan(v) || (r.has_nodata[b] && v == r.nodata[b])) continue;
                            d[size_t(xx) * nb + k] = v;
                        }
                }
            }
            if (copy.ok())
                copy.write(g.GDALDatasetRasterIO(oh, GF_Write, 0, y, W, rows, strip.data(), W, rows,
                                                 buf_type, nb, map.data(), bs * nb, bs * nb * W,
                                                 bs) == CE_None);
            ++done;
            report_progress(fn, user, int(done * 100 / strips_total));
        }
        // Inputs that reach the bottom strip are never passed, so they are closed here before the
        // next group.
        for (auto& r : in) r.ds.reset();
    }
    // Reached after failed copies as well: the outcome, the open dataset and the output file are
    // all handed over here for the final verdict.
    return finish_raster_output(oh, file, copy, failed_input, message);
}

}  // namespace lq
