#include "tools/raster/raster_pyramids.h"

#include <algorithm>
#include <string>

namespace lq {

std::vector<int> pyramid_factors(int32_t width, int32_t height, int32_t count) {
    int32_t m = std::max(width, height);
    int cap = m > 1024 ? 1024 : (m >= 257 ? 256 : 128);
    std::vector<int> f;
    for (int v = 2; v <= cap && int32_t(f.size()) < count && f.size() < 12; v *= 2) f.push_back(v);
    return f;
}

static int band1_overview_count(GDALDatasetH h) {
    auto& g = gdal();
    if (!h || !g.GDALGetRasterBand || !g.GDALGetOverviewCount) return 0;
    if (g.GDALGetRasterCount && g.GDALGetRasterCount(h) < 1) return 0;
    GDALRasterBandH b = g.GDALGetRasterBand(h, 1);
    return b ? g.GDALGetOverviewCount(b) : 0;
}

static bool driver_updates_in_place(const std::string& driver) {
    return driver == "GTiff" || driver == "HFA";
}

bool build_pyramids(const std::string& path, int32_t count, const char* resampling,
                    std::string* message, bool rebuild) {
    std::string local;
    std::string& msg = message ? *message : local;
    msg.clear();
    if (!load_gdal()) {
        msg = "GDAL not loaded";
        return false;
    }
    auto& g = gdal();
    const char* alg = resampling && *resampling ? resampling : "AVERAGE";
    int existing = 0, w = 0, h = 0;
    std::string driver;
    {
        GdalDataset ds;
        if (!open_raster(ds, path)) {
            msg = "open failed";
            return false;
        }
        existing = band1_overview_count(ds.get());
        w = g.GDALGetRasterXSize(ds.get());
        h = g.GDALGetRasterYSize(ds.get());
        RasterInfo info;
        if (read_raster_info(ds, info)) driver = info.driver;
    }
    std::vector<int> factors = pyramid_factors(w, h, count);
    if (existing >= 1 && !rebuild) {
        msg = "影像已包含 " + std::to_string(existing) + " 级金字塔，无需重复构建";
        return true;
    }
    if (factors.empty()) {
        msg = "影像尺寸较小，无需构建金字塔";
        return true;
    }
    if (!g.GDALBuildOverviews) {
        msg = "GDALBuildOverviews failed";
        return false;
    }
    // PNG, JPEG, JPEG 2000 and BMP cannot be rewritten in place; GDAL then
    // writes the levels to an ".ovr" beside the file from a read-only open.
    bool internal = driver_updates_in_place(driver);
    {
        GdalDataset ds;
        bool opened = internal ? open_raster_update(ds, path) : open_raster(ds, path);
        if (!opened) {
            msg = "open (update) failed";
            return false;
        }
        CPLErr e = g.GDALBuildOverviews(ds.get(), alg, int(factors.size()), factors.data(), 0,
                                        nullptr, nullptr, nullptr);
        if (e != CE_None) {
            msg = "GDALBuildOverviews failed";
            return false;
        }
    }
    int now = 0;
    {
        GdalDataset ds;
        if (open_raster(ds, path)) now = band1_overview_count(ds.get());
    }
    if (now <= existing) {
        msg = "构建返回成功但未检测到新增金字塔（请检查影像是否已包含金字塔）";
        return false;
    }
    if (internal)
        msg = "金字塔构建完成（共 " + std::to_string(now) + " 级，已写入影像，无需外部文件）";
    else
        msg = "金字塔构建完成（共 " + std::to_string(now) +
              " 级，该格式不能写入影像内部，已写入外部 .ovr 文件）";
    return true;
}

bool build_overviews(GdalDataset& ds, int32_t count, const char* resampling) {
    if (!ds || !load_gdal()) return false;
    auto& g = gdal();
    if (!g.GDALGetDriverByName || !g.GDALBuildOverviews) return false;
    // In-memory datasets would only grow in memory; nothing would persist.
    GDALDriverH mem = g.GDALGetDriverByName("MEM");
    if (mem && g.GDALGetDatasetDriver && g.GDALGetDatasetDriver(ds.get()) == mem) return false;
    RasterInfo info;
    std::vector<int> f = read_raster_info(ds, info)
                             ? pyramid_factors(info.width, info.height, count)
                             : pyramid_factors(0, 0, count);
    if (count < 1 || f.empty()) return true;
    return g.GDALBuildOverviews(ds.get(), resampling && *resampling ? resampling : "AVERAGE",
                                int(f.size()), f.data(), 0, nullptr, nullptr, nullptr) == CE_None;
}

}  // namespace lq
