#include "tools/raster/raster_pyramids.h"

#include "core/gdal/gdal_output.h"
#include "core/platform/platform.h"
#include "tools/raster/raster_common.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <string>

namespace fs = std::filesystem;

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

namespace {
const char* kUntouched = "构建金字塔失败，原影像未改动：";

// Builds the levels into the dataset at `work` and closes it; false with
// GDAL's reason on any failure.
bool build_into(const std::string& work, bool update, const char* alg, const std::vector<int>& factors,
                std::string& why) {
    auto& g = gdal();
    GdalDataset ds;
    reset_gdal_error();
    if (!(update ? open_raster_update(ds, work) : open_raster(ds, work))) {
        why = gdal_reason();
        return false;
    }
    reset_gdal_error();
    CPLErr e = g.GDALBuildOverviews(ds.get(), alg, int(factors.size()),
                                    const_cast<int*>(factors.data()), 0, nullptr, nullptr, nullptr);
    bool ok = e == CE_None && !gdal_failed_since_reset();
    if (!ok) why = gdal_reason();
    return close_written_dataset(ds.release(), ok, &why);
}
}  // namespace

bool build_pyramids(const std::string& given, int32_t count, const char* resampling,
                    std::string* message, bool rebuild) {
    const std::string path = raster_real_path(given);
    std::string local;
    std::string& msg = message ? *message : local;
    msg.clear();
    if (!load_gdal()) {
        msg = "GDAL 不可用";
        return false;
    }
    const char* alg = resampling && *resampling ? resampling : "AVERAGE";
    // One run at a time builds levels into a file, and they go in only over
    // the file they were built from: two runs at once would each replace the
    // file with their own copy, and one of the edits would be lost.
    FileEditLock lock;
    if (!lock_for_edit(lock, path, msg)) return false;
    const FileIdentity seen = file_identity(path);
    int existing = 0;
    RasterInfo info;
    {
        GdalDataset ds;
        reset_gdal_error();
        if (!open_raster(ds, path) || !read_raster_info(ds, info)) {
            msg = open_failed_message(path);
            return false;
        }
        existing = band1_overview_count(ds.get());
    }
    // GDAL offers a JPEG's reduced decodings as overviews, but each of them
    // decodes the whole file again: only levels stored in an ".ovr" are
    // pyramids.
    std::error_code probe;
    if (info.driver == "JPEG" && !fs::exists(fs::u8path(path + ".ovr"), probe)) existing = 0;
    std::vector<int> factors = pyramid_factors(info.width, info.height, count);
    if (existing >= 1 && !rebuild) {
        msg = "影像已包含 " + std::to_string(existing) + " 级金字塔，无需重复构建";
        return true;
    }
    if (factors.empty()) {
        msg = "影像尺寸较小，无需构建金字塔";
        return true;
    }
    if (!gdal_bound(&GdalApi::GDALBuildOverviews)) {
        msg = "GDAL 缺少构建金字塔的接口";
        return false;
    }
    std::error_code ec;
    const fs::path file = fs::u8path(path);
    // An IMG keeps its pixels above 2 GB, and levels that pass 2 GB, in a
    // spill file whose name it records: the copy is made under the file's own
    // name in a folder of the run, with the spill beside it, so that both
    // carry the names the file records.
    const bool img = info.driver == "HFA";
    const fs::path spill = fs::path(file).replace_extension(".ige");
    const bool has_spill = img && fs::is_regular_file(spill, ec);
    const double file_bytes =
        double(fs::file_size(file, ec)) + (has_spill ? double(fs::file_size(spill, ec)) : 0.0);
    // The file itself is never opened for writing: the levels go into a copy
    // (formats that hold them inside) or into an ".ovr" of a link to it, each
    // under a temporary name that takes its place only when complete. A
    // failure leaves the file as it was.
    const bool internal = driver_updates_in_place(info.driver);
    // The levels together hold about a third of the image's samples. Inside
    // the file they are compressed as the image is, so a compressed file
    // tells their size better than its samples do; an ".ovr" is not.
    const double sample_bytes = double(info.width) * info.height * std::max(info.band_count, 1) *
                                std::max(gdal_type_size(std::max(info.data_type, 1)), 1);
    const double levels_bytes =
        internal && file_bytes > 0 ? std::min(sample_bytes, file_bytes * 1.25) / 3.0 : sample_bytes / 3.0;
    if (!output_size_acceptable(path, (internal ? file_bytes : 0) + levels_bytes, msg)) {
        msg = kUntouched + msg;
        return false;
    }
    RasterOutputFile work(path, img);
    work.replace_only_unchanged(seen);
    std::string why;
    if (internal) {
        if (!copy_file_whole(path, work.path()) ||
            (has_spill && !copy_file_whole(spill.string(), fs::u8path(work.path()).replace_extension(".ige").string())))
            ec = std::make_error_code(std::errc::io_error);
        // Side files describe the copy as they describe the file; the commit
        // would otherwise drop them as stale.
        for (const char* side : {".aux.xml", ".msk"})
            if (!ec && fs::exists(fs::u8path(path + side)))
                fs::copy_file(fs::u8path(path + side), fs::u8path(work.path() + side),
                              fs::copy_options::overwrite_existing, ec);
    } else {
        fs::create_symlink(fs::absolute(file, ec), fs::u8path(work.path()), ec);
    }
    if (ec) {
        msg = kUntouched + write_failed_message(path + (internal ? "" : ".ovr"));
        return false;
    }
    if (!build_into(work.path(), internal, alg, factors, why)) {
        msg = kUntouched + copy_failed_message(path, internal ? path : path + ".ovr", why, levels_bytes);
        return false;
    }
    int now = 0;
    {
        GdalDataset ds;
        if (open_raster(ds, work.path())) now = band1_overview_count(ds.get());
    }
    if (now <= existing) {
        msg = "构建返回成功但未检测到新增金字塔（请检查影像是否已包含金字塔）";
        return false;
    }
    if (internal) {
        if (!work.commit(msg)) {
            if (msg != changed_meanwhile_message(path)) msg = kUntouched + msg;
            return false;
        }
        msg = "金字塔构建完成（共 " + std::to_string(now) + " 级，已写入影像，无需外部文件）";
        return true;
    }
    // Levels of a file that changed meanwhile would show other pixels.
    if (file_identity(path) != seen) {
        msg = changed_meanwhile_message(path);
        return false;
    }
    if (!commit_file(work.path() + ".ovr", path + ".ovr")) {
        msg = kUntouched + write_failed_message(path + ".ovr");
        return false;
    }
    msg = "金字塔构建完成（共 " + std::to_string(now) +
          " 级，该格式不能写入影像内部，已写入外部 .ovr 文件）";
    return true;
}

bool build_overviews(GdalDataset& ds, int32_t count, const char* resampling) {
    if (!ds || !gdal_ready(&GdalApi::GDALGetDriverByName, &GdalApi::GDALBuildOverviews)) return false;
    auto& g = gdal();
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
