#include "tools/raster/raster_tools.h"

#include "core/gdal/raster_dataset.h"
#include "core/platform/platform.h"
#include "core/vector/shp_reader.h"
#include "tools/raster/raster_clip.h"
#include "tools/raster/raster_common.h"
#include "tools/raster/raster_split_folder.h"
#include "tools/raster/raster_srs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace lq {

namespace {
// Limits of a split: tiles no smaller than this along a split axis, and no
// more of them than this.
constexpr int64_t kMinTilePixels = 16;
constexpr int64_t kMaxTiles = 10000;

struct Window {
    int32_t c0, r0, c1, r1;
};

// Pixel column/row of a map coordinate, clamped in double before narrowing
// so that far-away coordinates cannot wrap around.
int32_t pixel_index(double v) {
    double f = std::floor(v);
    if (!(f > -2.0e9)) return -2000000000;
    if (f > 2.0e9) return 2000000000;
    return int32_t(f);
}
}  // namespace

bool tool_image_split(const std::string& in, const std::string& out, int mode,
                      const char* polygon_file, int rows_value, int cols_value, std::string& msg,
                      ProgressFn fn, void* user) {
    if (!is_raster_path(in)) {
        msg = "输入不是影像文件";
        return false;
    }
    GdalDataset ds;
    if (!open_raster(ds, in)) {
        msg = "无法打开影像";
        return false;
    }
    RasterInfo info;
    if (!read_raster_info(ds, info) || !info.has_geotransform) {
        msg = "影像缺少地理信息";
        return false;
    }
    // The folder is made, and held against a second split, before the
    // windows are worked out.
    SplitFolder set(out, raster_file_stem(in));
    if (!set.open(msg)) return false;
    std::string prefix = raster_join_path(out, raster_file_stem(in) + "_");
    std::vector<Window> windows;
    RingsOverRaster moved;
    if (mode == 0) {
        // One tile per polygon record: its holes and further parts widen no
        // window and make no tile of their own.
        std::vector<Ring> read;
        std::vector<int> record;
        if (!polygon_file || !*polygon_file || !read_shp_polygon_rings(polygon_file, read, &record) ||
            read.empty()) {
            msg = "读取分割面 SHP 失败";
            return false;
        }
        double gt[6];
        info.geotransform(gt);
        double det = gt[1] * gt[5] - gt[2] * gt[4];
        if (det == 0 || !std::isfinite(det)) {
            msg = "影像缺少地理信息";
            return false;
        }
        // Polygons drawn in another system than the raster's are split by
        // where they lie in the raster's.
        if (!rings_into_raster_system(read, polygon_file_definition(polygon_file), info.projection_wkt,
                                      "分割面", moved, msg))
            return false;
        const std::vector<Ring>& rings = moved.reprojected ? moved.rings : read;
        // Polygons drawn with a Gauss-Kruger zone prefix over a raster
        // without one, as the clip accepts them.
        double offset = 0;
        if (!moved.reprojected) {
            double x = rings[0][0].x, zone = std::trunc(x / 1000000.0);
            if (std::fabs(x) > 10000000.0 && std::fabs(gt[0]) < 10000000.0 && zone >= 13 && zone <= 45)
                offset = zone * 1000000.0;
        }
        for (size_t i = 0; i < rings.size();) {
            // The largest index starts before the image, so that a polygon
            // wholly left of or above it leaves an empty window, not a
            // one-pixel strip at the edge.
            int64_t cmin = info.width, rmin = info.height, cmax = -1, rmax = -1;
            size_t j = i;
            for (; j < rings.size() && record[j] == record[i]; ++j) {
                for (const auto& p : rings[j]) {
                    // Through the inverse affine, so that rotated rasters work too.
                    double dx = p.x - offset - gt[0], dy = p.y - gt[3];
                    int64_t c = pixel_index((gt[5] * dx - gt[2] * dy) / det);
                    int64_t r = pixel_index((gt[1] * dy - gt[4] * dx) / det);
                    cmin = std::min(cmin, c), cmax = std::max(cmax, c);
                    rmin = std::min(rmin, r), rmax = std::max(rmax, r);
                }
            }
            i = j;
            Window w{int32_t(std::max<int64_t>(cmin, 0)), int32_t(std::max<int64_t>(rmin, 0)),
                     int32_t(std::min<int64_t>(cmax + 1, info.width)),
                     int32_t(std::min<int64_t>(rmax + 1, info.height))};
            if (w.c1 > w.c0 && w.r1 > w.r0) windows.push_back(w);
        }
    } else {
        int64_t rows = std::max<int64_t>(rows_value, 1), cols = std::max<int64_t>(cols_value, 1);
        // A grid finer than a few pixels is a typing slip, not a product: a
        // million one-pixel files would bury the folder and the disk.
        if (rows * cols > kMaxTiles) {
            msg = "分块数 " + std::to_string(rows * cols) + " 超过上限 " + std::to_string(kMaxTiles) +
                  "，请减少行数或列数";
            return false;
        }
        if ((rows > 1 && info.height / rows < kMinTilePixels) ||
            (cols > 1 && info.width / cols < kMinTilePixels)) {
            msg = "分块过小：每块至少 " + std::to_string(kMinTilePixels) + " × " +
                  std::to_string(kMinTilePixels) + " 像素（影像 " + std::to_string(info.width) +
                  " × " + std::to_string(info.height) + "），请减少行数或列数";
            return false;
        }
        for (int64_t r = 0; r < rows; ++r)
            for (int64_t c = 0; c < cols; ++c)
                windows.push_back({int32_t(c * info.width / cols), int32_t(r * info.height / rows),
                                   int32_t((c + 1) * info.width / cols),
                                   int32_t((r + 1) * info.height / rows)});
    }
    if (windows.empty()) {
        msg = moved.note.empty() ? "无有效分割范围" : moved.note + "\n无有效分割范围";
        return false;
    }
    if (windows.size() > size_t(kMaxTiles)) {
        msg = "分块数 " + std::to_string(windows.size()) + " 超过上限 " + std::to_string(kMaxTiles);
        return false;
    }
    {
        const int tsize = std::max(gdal_type_size(std::max(info.data_type, 1)), 1);
        double bytes = 0;
        for (const Window& w : windows)
            bytes += double(w.c1 - w.c0) * (w.r1 - w.r0) * std::max(info.band_count, 1) * tsize;
        if (!output_size_acceptable(prefix + "01.tif", bytes, msg)) return false;
    }
    ds.reset();
    const size_t n = windows.size();
    std::vector<std::string> names;
    names.reserve(n);
    for (size_t k = 1; k <= n; ++k) {
        char num[32];
        std::snprintf(num, sizeof num, "%02zu", k);
        names.push_back(raster_file_stem(in) + "_" + num + ".tif");
        if (raster_same_file(raster_join_path(out, names.back()), in)) {
            msg = kSameAsInputMessage;
            return false;
        }
    }
    // One open source for every tile; each tile goes straight into the
    // run's folder, and the whole set is made safe once at the end.
    RasterSource source;
    if (!open_raster_source(in, true, source, msg)) return false;
    for (size_t k = 0; k < n; ++k) {
        const Window& w = windows[k];
        const std::string tile = set.staged(names[k]);
        if (!write_raster_window(source, in, tile, raster_join_path(out, names[k]), w.c0, w.r0, w.c1, w.r1, msg)) {
            name_target_in_message(msg, tile, raster_join_path(out, names[k]));
            return false;
        }
        report_progress(fn, user, int((k + 1) * 100 / n));
    }
    int kept = 0;
    if (!set.commit(kept, msg)) return false;
    msg = "影像分割完成: 共生成 " + std::to_string(n) + " 块（输出目录 " + out + "）";
    if (kept > 0)
        msg += "；目录中另有 " + std::to_string(kept) + " 个同名分块不是本工具上次分割所写或已被改动，已保留";
    return true;
}

}  // namespace lq
