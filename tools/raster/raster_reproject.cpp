#include "tools/raster/raster_tools.h"

#include "core/crs/osr_ops.h"
#include "core/gdal/raster_dataset.h"
#include "tools/raster/raster_common.h"
#include "tools/raster/raster_io.h"
#include "tools/raster/raster_srs.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <thread>
#include <vector>

namespace lq {

namespace {
const char* kind_text(SrsKind k) {
    switch (k) {
        case SrsKind::geocentric: return "地心坐标系（三维直角坐标）";
        case SrsKind::geographic_3d: return "三维地理坐标系";
        case SrsKind::compound: return "复合坐标系（含高程）";
        case SrsKind::local: return "局部坐标系";
        default: return "无法识别的坐标系";
    }
}

// A raster is a map: it has two axes, east and north or longitude and
// latitude. A geocentric or 3-D system would give pixels in Cartesian metres.
// A source may carry heights beside its map system (a compound system): its
// pixels are placed by that map system.
bool map_system(const std::string& wkt, const char* role, int code, bool heights_too, std::string& msg) {
    SrsFacts f = srs_facts(wkt);
    if (srs_is_map_system(f.kind) || (heights_too && f.kind == SrsKind::compound)) return true;
    msg = std::string(role) + "须为二维的投影或地理坐标系：" +
          (code > 0 ? "EPSG:" + std::to_string(code) : srs_label(f)) + " 是" + kind_text(f.kind);
    return false;
}

// What a source leaves out (its alpha band, its mask, its nodata value; in
// colour, pixels whose three samples all hold it), a byte a pixel with 0 for
// left out; empty when every pixel is valid. `rgb` holds the pixels read.
bool read_validity(const GdalDataset& ds, const std::vector<uint8_t>& rgb, std::vector<uint8_t>& valid) {
    auto& g = gdal();
    valid.clear();
    GDALRasterBandH b1 = g.GDALGetRasterBand(ds.get(), 1);
    if (!b1 || !g.GDALGetMaskFlags || !g.GDALGetMaskBand) return true;
    const int flags = g.GDALGetMaskFlags(b1);
    if (flags & GMF_ALL_VALID) return true;
    const int W = g.GDALGetRasterXSize(ds.get()), H = g.GDALGetRasterYSize(ds.get());
    const size_t px = size_t(W) * H;
    if ((flags & GMF_NODATA) && g.GDALGetRasterCount(ds.get()) >= 3) {
        int has = 0;
        const double nd = g.GDALGetRasterNoDataValue ? g.GDALGetRasterNoDataValue(b1, &has) : 0;
        if (!has || !(nd >= 0 && nd <= 255) || nd != std::floor(nd)) return true;
        const uint8_t v = uint8_t(nd);
        valid.assign(px, 255);
        for (size_t i = 0; i < px; ++i)
            if (rgb[i * 3] == v && rgb[i * 3 + 1] == v && rgb[i * 3 + 2] == v) valid[i] = 0;
        return true;
    }
    valid.assign(px, 0);
    return g.GDALRasterIO(g.GDALGetMaskBand(b1), GF_Read, 0, 0, W, H, valid.data(), W, H, GDT_Byte, 0, 0) ==
           CE_None;
}
}  // namespace

bool tool_reproject_raster(const std::string& in, const std::string& out, int src_epsg,
                           int dst_epsg, double res, std::string& msg, ProgressFn fn,
                           void* user) {
    GdalDataset ds;
    if (!open_raster(ds, in)) {
        msg = "无法打开影像: " + in;
        return false;
    }
    RasterInfo info;
    if (!read_raster_info(ds, info) || !info.has_geotransform) {
        msg = "影像缺坐标信息";
        return false;
    }
    // The RGB read would clamp DEM heights and 16-bit samples to 0..255.
    if (info.data_type != GDT_Byte) {
        msg = "栅格投影变换仅支持 8 位影像";
        return false;
    }
    std::string src_wkt = info.projection_wkt;
    if (src_epsg > 0 && !epsg_to_wkt_osr(src_epsg, src_wkt, msg)) return false;
    if (src_wkt.empty()) {
        msg = "源影像无投影定义，请选择源坐标系或先做坐标系统标准化";
        return false;
    }
    if (!map_system(src_wkt, "源坐标系", src_epsg, true, msg)) return false;
    std::string dst_wkt;
    if (!epsg_to_wkt_osr(dst_epsg, dst_wkt, msg)) return false;
    if (!map_system(dst_wkt, "目标坐标系", dst_epsg, false, msg)) return false;
    if (src_wkt == dst_wkt || srs_same(src_wkt, dst_wkt)) {
        msg = "目标坐标系与源相同";
        return false;
    }
    if (raster_output_is_input(out, {in}, msg)) return false;
    double gt[6];
    info.geotransform(gt);
    const double det = gt[1] * gt[5] - gt[2] * gt[4];
    if (!(std::fabs(det) > 0) || !std::isfinite(det)) {
        msg = "影像缺坐标信息";
        return false;
    }
    const int W = info.width, H = info.height;
    // Through the whole affine, so that rotated sources land right.
    auto at = [&](double c, double r) {
        return Point2d{gt[0] + c * gt[1] + r * gt[2], gt[3] + c * gt[4] + r * gt[5]};
    };
    std::vector<Point2d> corners = {at(0, 0), at(W, 0), at(W, H), at(0, H)};
    if (!transform_points_ogr(src_wkt, dst_wkt, corners, msg)) return false;
    double minx = 1e300, maxx = -1e300, miny = 1e300, maxy = -1e300;
    for (const auto& p : corners) {
        minx = std::min(minx, p.x), maxx = std::max(maxx, p.x);
        miny = std::min(miny, p.y), maxy = std::max(maxy, p.y);
    }
    if (!(res > 0) || !std::isfinite(res)) {
        // Keep the source's pixel count along its diagonals, measured in the
        // target's own units (a projected source may go to degrees).
        double d1 = std::hypot(corners[2].x - corners[0].x, corners[2].y - corners[0].y);
        double d2 = std::hypot(corners[3].x - corners[1].x, corners[3].y - corners[1].y);
        res = (d1 + d2) / 2.0 / std::hypot(double(W), double(H));
    }
    double fc = std::trunc((maxx - minx) / res) + 1, fr = std::trunc((maxy - miny) / res) + 1;
    if (!(res > 0) || !std::isfinite(fc) || !std::isfinite(fr) || fc < 1 || fr < 1 ||
        fc * fr > 400000000.0) {
        msg = "输出尺寸过大（>4 亿像素），请先降低分辨率";
        return false;
    }
    const int cols = int(fc), rows = int(fr);
    if (!output_size_acceptable(out, double(cols) * rows * 3, msg)) return false;
    // The whole source and the whole output are held in memory; a machine
    // that cannot hold them gets the tool's own answer, not a crash.
    std::vector<uint8_t> src, img, valid, omask;
    bool read_ok = false, unreadable = false;
    try {
        reset_gdal_error();
        read_ok = read_rgb_window(ds, 0, 0, W, H, src) && read_validity(ds, src, valid);
        unreadable = !read_ok;
        if (unreadable) msg = read_failed_message(in);
        // The pixels are in memory now; closing the source frees GDAL's
        // cached blocks of it before the output is allocated.
        ds.reset();
        if (read_ok) img.assign(size_t(cols) * rows * 3, 0);
        if (read_ok && !valid.empty()) omask.assign(size_t(cols) * rows, 0);
    } catch (const std::bad_alloc&) {
        read_ok = false;
    }
    if (unreadable) return false;
    if (!read_ok) {
        msg = "读入源影像失败（内存不足？请先降分辨率）";
        return false;
    }
    const int gw = cols / 64 + 2, gh = rows / 64 + 2;
    std::vector<Point2d> grid(size_t(gw) * gh);
    for (int i = 0; i < gh; ++i)
        for (int j = 0; j < gw; ++j)
            grid[size_t(i) * gw + j] = {minx + (64.0 * j + 0.5) * res, maxy - (64.0 * i + 0.5) * res};
    if (!transform_points_ogr(dst_wkt, src_wkt, grid, msg)) return false;
    auto do_rows = [&](int r0, int r1) {
        for (int r = r0; r < r1; ++r) {
            int gy = std::min(r / 64, rows / 64);
            double fy = r / 64.0 - gy;
            uint8_t* orow = &img[size_t(r) * cols * 3];
            for (int c = 0; c < cols; ++c) {
                int gx = std::min(c / 64, cols / 64);
                double fx = c / 64.0 - gx;
                const Point2d& a = grid[size_t(gy) * gw + gx];
                const Point2d& b = grid[size_t(gy) * gw + gx + 1];
                const Point2d& cc = grid[size_t(gy + 1) * gw + gx];
                const Point2d& d = grid[size_t(gy + 1) * gw + gx + 1];
                double x = (a.x * (1 - fx) + b.x * fx) * (1 - fy) + (cc.x * (1 - fx) + d.x * fx) * fy;
                double y = (a.y * (1 - fx) + b.y * fx) * (1 - fy) + (cc.y * (1 - fx) + d.y * fx) * fy;
                double dxm = x - gt[0], dym = y - gt[3];
                double X = (gt[5] * dxm - gt[2] * dym) / det - 0.5;
                double Y = (gt[1] * dym - gt[4] * dxm) / det - 0.5;
                if (!(X >= 0) || !(Y >= 0) || X >= W - 1 || Y >= H - 1) continue;
                int x0 = int(X), y0 = int(Y);
                double dx = X - x0, dy = Y - y0;
                const size_t i00 = size_t(y0) * W + x0;
                const uint8_t* s00 = &src[i00 * 3];
                const uint8_t* s10 = s00 + 3;
                const uint8_t* s01 = s00 + size_t(W) * 3;
                const uint8_t* s11 = s01 + 3;
                if (valid.empty()) {
                    for (int k = 0; k < 3; ++k)
                        orow[c * 3 + k] = uint8_t(s00[k] * (1 - dx) * (1 - dy) + s10[k] * dx * (1 - dy) +
                                                  s01[k] * (1 - dx) * dy + s11[k] * dx * dy + 0.5);
                    continue;
                }
                // The pixel is what its nearest source pixel is; its colour
                // is blended from the valid neighbours alone.
                const uint8_t* n[4] = {s00, s10, s01, s11};
                const bool ok[4] = {valid[i00] != 0, valid[i00 + 1] != 0, valid[i00 + W] != 0,
                                    valid[i00 + W + 1] != 0};
                const double w[4] = {(1 - dx) * (1 - dy), dx * (1 - dy), (1 - dx) * dy, dx * dy};
                if (!ok[(dx >= 0.5 ? 1 : 0) + (dy >= 0.5 ? 2 : 0)]) continue;
                double sum = 0, acc[3] = {0, 0, 0};
                for (int q = 0; q < 4; ++q)
                    if (ok[q]) {
                        sum += w[q];
                        for (int k = 0; k < 3; ++k) acc[k] += n[q][k] * w[q];
                    }
                for (int k = 0; k < 3; ++k) orow[c * 3 + k] = uint8_t(acc[k] / sum + 0.5);
                omask[size_t(r) * cols + c] = 255;
            }
        }
    };
    // Rows are independent; the pixel loop is spread over the cores.
    unsigned nt = std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
    if (rows < 256) nt = 1;
    std::vector<std::thread> pool;
    int chunk = (rows + int(nt) - 1) / int(nt);
    try {
        for (unsigned t = 1; t < nt; ++t) {
            int r0 = int(t) * chunk, r1 = std::min(rows, r0 + chunk);
            if (r0 < r1) pool.emplace_back(do_rows, r0, r1);
        }
    } catch (...) {
        // Fewer threads than hoped: the calling thread does the rest.
        for (auto& th : pool) th.join();
        pool.clear();
        do_rows(chunk, rows);
    }
    report_progress(fn, user, 60);
    do_rows(0, std::min(rows, chunk));
    for (auto& th : pool) th.join();
    report_progress(fn, user, 98);
    std::vector<uint8_t>().swap(src);
    double ogt[6] = {minx, res, 0, maxy, 0, -res};
    std::vector<uint8_t>().swap(valid);
    if (!write_rgba_geotiff(out, cols, rows, img, ogt, dst_wkt.c_str(), msg, omask.empty() ? nullptr : &omask))
        return false;
    report_progress(fn, user, 100);
    msg = "投影变换完成";
    return true;
}

}  // namespace lq
