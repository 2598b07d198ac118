#include "core/gdal/gdal_output.h"

#include "core/platform/platform.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace lq {

std::string write_failed_message(const std::string& path) {
    return "写入输出文件失败（磁盘已满或无写权限）：" + path;
}

std::string gdal_reason() {
    auto& g = gdal();
    if (!g.CPLGetLastErrorMsg) return {};
    if (g.CPLGetLastErrorType && g.CPLGetLastErrorType() < CE_Failure) return {};
    std::string text = gdal_first_failure();
    if (text.empty()) {
        const char* m = g.CPLGetLastErrorMsg();
        if (m) text = m;
    }
    // Some drivers end their texts with a line break.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    if (text.empty()) return {};
    // GDAL starts many texts with the file's path (a temporary name, here),
    // which the message names already.
    size_t colon = text.find(": ");
    if (colon != std::string::npos && text.substr(0, colon).find('/') != std::string::npos)
        text = text.substr(colon + 2);
    return "（GDAL：" + text + "）";
}

std::string write_failed_with_reason(const std::string& path) {
    return write_failed_message(path) + gdal_reason();
}

std::string open_failed_message(const std::string& path) { return "无法打开影像：" + path + gdal_reason(); }

std::string read_failed_message(const std::string& path) { return "读取影像失败：" + path + gdal_reason(); }

std::string vector_open_failed_message(const std::string& path) {
    return "无法打开矢量数据：" + path + gdal_reason();
}

void reset_gdal_error() {
    if (gdal().CPLErrorReset) gdal().CPLErrorReset();
    clear_gdal_first_failure();
}

bool gdal_failed_since_reset() {
    auto& g = gdal();
    return g.CPLGetLastErrorType && g.CPLGetLastErrorType() >= CE_Failure;
}

int gdal_last_error_number() {
    auto& g = gdal();
    if (!g.CPLGetLastErrorNo || !gdal_failed_since_reset()) return 0;
    return g.CPLGetLastErrorNo();
}

namespace {
const char* const kSideSuffixes[] = {".aux.xml", ".msk", ".ovr"};

void detach_dataset_files(GDALDatasetH h) {
    auto& g = gdal();
    if (!g.GDALGetDescription) return;
    const char* d = g.GDALGetDescription(h);
    if (!d || !*d) return;
    std::string path = d;
    detach_open_file(path);
    for (const char* s : kSideSuffixes) detach_open_file(path + s);
}
}  // namespace

bool close_written_dataset(GDALDatasetH h, bool writes_ok, std::string* reason) {
    auto& g = gdal();
    if (!h) return false;
    bool ok = writes_ok;
    if (ok) {
        // Errors raised before the flush belong to the writes, which the
        // caller has judged already.
        reset_gdal_error();
        if (g.GDALFlushCache) g.GDALFlushCache(h);
        if (gdal_failed_since_reset()) {
            ok = false;
            if (reason && reason->empty()) *reason = gdal_reason();
        }
    }
    // A failed dataset is given up: GDAL must not read it back while closing.
    if (!ok) detach_dataset_files(h);
    if (ok) reset_gdal_error();
    g.GDALClose(h);
    if (ok && gdal_failed_since_reset()) {
        ok = false;
        if (reason && reason->empty()) *reason = gdal_reason();
    }
    return ok;
}

bool raster_reads_back(const std::string& path) {
    auto& g = gdal();
    reset_gdal_error();
    GDALDatasetH h = g.GDALOpen(path.c_str(), GA_ReadOnly);
    if (!h) return false;
    const int w = g.GDALGetRasterXSize(h), rows = g.GDALGetRasterYSize(h), n = g.GDALGetRasterCount(h);
    bool ok = w > 0 && rows > 0 && n > 0;
    // A strip of whole rows at a time, read as bytes: what matters is that
    // the decoder reaches the end of every band.
    const int strip = std::max(1, std::min(rows, int((16 << 20) / std::max<int64_t>(int64_t(w) * n, 1))));
    std::vector<uint8_t> buf;
    for (int y = 0; ok && y < rows; y += strip) {
        int hh = std::min(strip, rows - y);
        buf.resize(size_t(w) * hh * n);
        ok = g.GDALDatasetRasterIO(h, GF_Read, 0, y, w, hh, buf.data(), w, hh, GDT_Byte, n, nullptr, 0,
                                   0, 0) == CE_None;
    }
    g.GDALClose(h);
    return ok && !gdal_failed_since_reset();
}

std::string size_text(double bytes) {
    const char* unit = bytes >= 1073741824.0 ? " GB" : bytes >= 1048576.0 ? " MB" : " KB";
    double v = bytes / (bytes >= 1073741824.0 ? 1073741824.0 : bytes >= 1048576.0 ? 1048576.0 : 1024.0);
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
    return (r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("?")) + unit;
}

std::string copy_failed_message(const std::string& source, const std::string& target,
                                const std::string& reason, double bytes) {
    long long free = free_space_bytes(target);
    if (free < 0 || double(free) >= bytes) {
        if (!raster_reads_back(source)) {
            std::string why = gdal_reason();
            return "读取影像失败：" + source + (why.empty() ? reason : why);
        }
    }
    return write_failed_message(target) + reason;
}

bool output_size_acceptable(const std::string& target, double bytes, std::string& message) {
    if (!(bytes >= 0)) bytes = kMaxOutputBytes * 2;
    if (bytes > kMaxOutputBytes) {
        message = "输出约 " + size_text(bytes) + "，超过单个输出 1 TB 的上限，请增大像元或缩小范围";
        return false;
    }
    long long free = free_space_bytes(target);
    if (bytes > 0 && free >= 0 && bytes > double(free)) {
        fs::path folder = fs::u8path(target).parent_path();
        message = "输出约 " + size_text(bytes) + "，超过目标磁盘的剩余空间（" + size_text(double(free)) +
                  "）：" + (folder.empty() ? std::string(".") : folder.string());
        return false;
    }
    return true;
}

// The drivers are chosen by name in the code, never by the file's
// extension, so the temporary can carry one that no reader takes for a raster.
RasterOutputFile::RasterOutputFile(std::string target, bool own_folder)
    : target_(std::move(target)), tmp_(temp_path_beside(target_)) {
    if (!own_folder) return;
    folder_ = tmp_;
    std::error_code ec;
    fs::create_directory(fs::u8path(folder_), ec);
    tmp_ = (fs::u8path(folder_) / fs::u8path(target_).filename()).string();
}

RasterOutputFile::~RasterOutputFile() {
    if (!done_) discard();
}

void RasterOutputFile::discard() {
    std::error_code ec;
    if (!folder_.empty()) fs::remove_all(fs::u8path(folder_), ec);
    fs::remove(fs::u8path(tmp_), ec);
    for (const char* s : kSideSuffixes) fs::remove(fs::u8path(tmp_ + s), ec);
    release_temp_path(folder_.empty() ? tmp_ : folder_);
    done_ = true;
}

void RasterOutputFile::replace_only_unchanged(const FileIdentity& seen) {
    guarded_ = true;
    seen_ = seen;
}

std::string changed_meanwhile_message(const std::string& path) {
    return "文件在处理期间被其他程序改动，未写回结果（以免丢失那次改动）：" + path;
}

bool RasterOutputFile::commit(std::string& message) {
    if (done_) return false;
    if (guarded_ && file_identity(target_) != seen_) {
        message = changed_meanwhile_message(target_);
        discard();
        return false;
    }
    // GDAL only warns when a side file cannot be written: an empty one is
    // what a full disk left, and the output would lose what it held.
    std::error_code sec;
    for (const char* s : kSideSuffixes)
        if (fs::exists(fs::u8path(tmp_ + s), sec) && fs::file_size(fs::u8path(tmp_ + s), sec) == 0) {
            message = write_failed_message(target_);
            discard();
            return false;
        }
    if (!folder_.empty() && !move_out_extra_files()) {
        message = write_failed_message(target_);
        discard();
        return false;
    }
    if (!commit_file(tmp_, target_)) {
        message = write_failed_message(target_);
        discard();
        return false;
    }
    std::error_code ec;
    for (const char* s : kSideSuffixes) {
        fs::path side = fs::u8path(tmp_ + s);
        fs::path dest = fs::u8path(target_ + s);
        if (fs::exists(side, ec)) {
            fs::rename(side, dest, ec);
        } else {
            // A side file of an older output no longer describes the new one.
            fs::remove(dest, ec);
        }
    }
    if (!folder_.empty()) {
        fs::remove_all(fs::u8path(folder_), ec);
        release_temp_path(folder_);
    }
    done_ = true;
    return true;
}

bool RasterOutputFile::move_out_extra_files() {
    // The files a driver wrote beside the output under names of their own
    // (an IMG's spill file ".ige"), before the output itself, which names them.
    std::error_code ec;
    const fs::path main = fs::u8path(tmp_).filename();
    const fs::path dest_dir = fs::u8path(target_).parent_path();
    bool spill = false;
    for (const auto& e : fs::directory_iterator(fs::u8path(folder_), ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(main.string(), 0) == 0) continue;  // the output and its side files
        spill = spill || e.path().extension() == ".ige";
        if (!commit_file(e.path().string(), (dest_dir / e.path().filename()).string())) return false;
    }
    // The spill of an older IMG of that name holds pixels the new one does
    // not refer to.
    if (!spill) fs::remove(fs::u8path(target_).replace_extension(".ige"), ec);
    return !ec || ec == std::errc::no_such_file_or_directory;
}

}  // namespace lq
