#include "tools/raster/raster_mosaic.h"

#include "core/gdal/raster_dataset.h"
#include "tools/raster/raster_common.h"
#include "tools/raster/raster_srs.h"

#include <algorithm>
#include <cmath>

namespace lq {

namespace {
struct Placement {
    long long dx = 0, dy = 0, dw = 0, dh = 0;
    double sx = 1, sy = 1;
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
        message = "GDAL not loaded";
        return false;
    }
    auto& g = gdal();
    std::vector<OpenedRaster> rasters;
    rasters.reserve(inputs.size());
    for (const auto& path : inputs) {
        OpenedRaster r;
        if (!open_raster(r.dataset, path)) {
            message = "无法打开: " + path;
            return false;
        }
        if (!read_raster_info(r.dataset, r.info) || r.info.width < 1 || r.info.height < 1) {
            message = "无效影像: " + path;
            return false;
        }
        if (!r.info.has_geotransform) {
            message = "影像缺少地理信息: " + path;
            return false;
        }
        // Only the description is kept: thousands of tiles would otherwise
        // hold thousands of open files. Each is opened again for its copy.
        r.dataset.reset();
        rasters.push_back(std::move(r));
    }
    const RasterInfo& first = rasters[0].info;
    // Everything that would make the copy fail half-way, or paste tiles at
    // wrong places, is refused before the output exists.
    for (size_t i = 0; i < rasters.size(); ++i) {
        const RasterInfo& ri = rasters[i].info;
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
        if (a != b || (a && !srs_same(first.projection_wkt, ri.projection_wkt))) {
            message = "影像坐标系与第一幅不一致: " + inputs[i];
            return false;
        }
    }
    if (output_is_input(out, inputs, message)) return false;
    double p = first.pixel_width, q = first.pixel_height;
    int bands = std::max(first.band_count, 1);
    int type = std::max(first.data_type, 1);
    int tsize = gdal_type_size(type);
    if (tsize <= 0) {
        message = "不支持的数据类型";
        return false;
    }
    double minX = 1e30, minY = 1e30, maxX = -1e30, maxY = -1e30;
    for (const auto& r : rasters) {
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
    if (!(fw >= 1) || !(fh >= 1) || fw > 2147483647.0 || fh > 2147483647.0) {
        message = "合并范围无效";
        return false;
    }
    int W = int(fw), H = int(fh);
    std::vector<Placement> place(rasters.size());
    long long total = 0;
    for (size_t i = 0; i < rasters.size(); ++i) {
        const RasterInfo& ri = rasters[i].info;
        Placement& pl = place[i];
        pl.dx = std::llrint((ri.origin_x - minX) / p);
        pl.dy = std::llrint((maxY - ri.origin_y) / (-q));
        pl.sx = ri.pixel_width / p;
        pl.sy = ri.pixel_height / q;
        pl.dw = std::llrint(pl.sx * ri.width);
        pl.dh = std::llrint(pl.sy * ri.height);
        total += (long long)bands * ((pl.dh + 255) / 256);
    }
    if (total < 1) total = 1;
    double gt[6] = {minX, p, 0, maxY, 0, q};
    OutputFile file(out);
    GDALDatasetH oh = create_geotiff(file.path(), W, H, bands, type, gt,
                                     first.projection_wkt.c_str(), message);
    if (!oh) return false;
    // The mosaic takes the first input's nodata and palette; where no input
    // lies, it then reads as nodata rather than as a valid 0.
    {
        GdalDataset f0;
        if (open_raster(f0, inputs[0]))
            for (int b = 1; b <= bands; ++b) {
                copy_nodata(g.GDALGetRasterBand(f0.get(), b), g.GDALGetRasterBand(oh, b));
                copy_palette(g.GDALGetRasterBand(f0.get(), b), g.GDALGetRasterBand(oh, b));
            }
    }
    const int group = std::min(bands, 4);
    std::vector<uint8_t> buf;
    std::vector<double> sbuf, dbuf;
    long long strips = 0;
    bool ok = true;
    for (size_t i = 0; ok && i < rasters.size(); ++i) {
        const RasterInfo& ri = rasters[i].info;
        const Placement& pl = place[i];
        GdalDataset& src = rasters[i].dataset;
        if (!open_raster(src, inputs[i])) {
            ok = false;
            break;
        }
        // Nodata samples of an input do not cover what lies beneath them.
        std::vector<char> has_nd(bands + 1, 0);
        std::vector<double> nd(bands + 1, 0);
        bool transparent = false;
        for (int b = 1; b <= bands && g.GDALGetRasterNoDataValue; ++b) {
            int h = 0;
            GDALRasterBandH sb = g.GDALGetRasterBand(src.get(), b);
            nd[b] = sb ? g.GDALGetRasterNoDataValue(sb, &h) : 0;
            has_nd[b] = sb && h;
            transparent = transparent || has_nd[b];
        }
        for (int b0 = 1; ok && b0 <= bands; b0 += group) {
            int nb = std::min(group, bands - b0 + 1);
            std::vector<int> map(nb);
            for (int k = 0; k < nb; ++k) map[k] = b0 + k;
            for (long long k = 0; ok && k < pl.dh; k += 256) {
                long long rows = std::min<long long>(256, pl.dh - k);
                // Destination window in mosaic pixels, clipped to the mosaic.
                long long c0 = pl.dx, r0 = pl.dy + k, c1 = pl.dx + pl.dw, r1 = r0 + rows;
                c0 = std::max<long long>(c0, 0);
                r0 = std::max<long long>(r0, 0);
                c1 = std::min<long long>(c1, W);
                r1 = std::min<long long>(r1, H);
                strips += nb;
                if (c1 > c0 && r1 > r0) {
                    // The matching source window, in floating pixels, cut at
                    // the source's edges.
                    double sx0 = (c0 - pl.dx) / pl.sx, sy0 = (r0 - pl.dy) / pl.sy;
                    double sw = (c1 - c0) / pl.sx, sh = (r1 - r0) / pl.sy;
                    sw = std::min(sw, ri.width - sx0);
                    sh = std::min(sh, ri.height - sy0);
                    if (sw > 1e-9 && sh > 1e-9) {
                        int bw = int(c1 - c0), bh = int(r1 - r0);
                        // A source cut at its edge fills only its own share.
                        bw = std::clamp(int(std::llround(sw * pl.sx)), 1, bw);
                        bh = std::clamp(int(std::llround(sh * pl.sy)), 1, bh);
                        if (transparent) {
                            size_t n = size_t(bw) * bh * nb;
                            sbuf.resize(n);
                            dbuf.resize(n);
                            GSpacing ps = 8 * nb, ls = ps * bw;
                            ok = read_dataset_window_f(src.get(), sx0, sy0, sw, sh, sbuf.data(), bw,
                                                       bh, GDT_Float64, nb, map.data(), ps, ls, 8) &&
                                 g.GDALDatasetRasterIO(oh, GF_Read, int(c0), int(r0), bw, bh,
                                                       dbuf.data(), bw, bh, GDT_Float64, nb,
                                                       map.data(), int(ps), int(ls), 8) == CE_None;
                            for (size_t j = 0; ok && j < n; ++j) {
                                int b = map[j % nb];
                                double v = sbuf[j];
                                if (std::isnan(v) || (has_nd[b] && v == nd[b])) continue;
                                dbuf[j] = v;
                            }
                            ok = ok && g.GDALDatasetRasterIO(oh, GF_Write, int(c0), int(r0), bw, bh,
                                                             dbuf.data(), bw, bh, GDT_Float64, nb,
                                                             map.data(), int(ps), int(ls),
                                                             8) == CE_None;
                            report_progress(fn, user,
                                            int(std::min<long long>(strips, total) * 100 / total));
                            continue;
                        }
                        buf.resize(size_t(bw) * bh * nb * tsize);
                        GSpacing ps = GSpacing(tsize) * nb, ls = ps * bw;
                        ok = read_dataset_window_f(src.get(), sx0, sy0, sw, sh,
                                                   buf.data(), bw, bh, GDALDataType(type), nb,
                                                   map.data(), ps, ls, tsize) &&
                             g.GDALDatasetRasterIO(oh, GF_Write, int(c0), int(r0), bw, bh,
                                                   buf.data(), bw, bh, GDALDataType(type), nb,
                                                   map.data(), int(ps), int(ls),
                                                   tsize) == CE_None;
                    }
                }
                report_progress(fn, user, int(std::min<long long>(strips, total) * 100 / total));
            }
        }
        src.reset();
    }
    bool closed = close_written(oh);
    if (!ok) {
        message = "merge failed";
        return false;
    }
    if (!closed) {
        message = write_failed_message(out);
        return false;
    }
    return file.commit(message);
}

}  // namespace lq
