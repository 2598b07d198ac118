/*
 * Thin entries to the raster operations: where an operation needs it, an entry checks or adjusts
 * arguments first, then returns the operation's own result and message. The helpers at the end
 * return nothing: they leave early on null or empty input, and a failure is not reported to the
 * caller.
 */
#include "tools/raster/raster_tools.h"

#include "core/platform/platform.h"
#include "tools/raster/raster_convert.h"
#include "tools/raster/raster_mosaic.h"
#include "tools/raster/raster_pyramids.h"
#include "tools/raster/raster_resample.h"

#include <cstring>
#include <filesystem>
#include <system_error>

namespace lq {

bool tool_resample(const std::string& in, const std::string& out, double pixel_size,
                   std::string& msg, ProgressFn fn, void* user) {
    return resample_raster(in, out, pixel_size, msg, fn, user);
}

bool tool_band_composite(const std::string& in, const std::string& out,
                         const std::vector<int>& bands, int band_count, std::string& msg,
                         ProgressFn fn, void* user) {
    // A negative or too large count means the whole list. With three bands listed, a count of 5
    // takes all three and a count of 2 takes the first two; a count of 0 stays 0 and passes an
    // empty list on.
    if (band_count < 0 || size_t(band_count) > bands.size()) band_count = int(bands.size());
    std::vector<int32_t> list(bands.begin(), bands.begin() + band_count);
    return compose_bands(in, out, list.data(), int32_t(list.size()), msg, fn, user);
}

bool tool_mosaic(const std::vector<std::string>& inputs, const std::string& out,
                 std::string& msg, ProgressFn fn, void* user) {
    if (inputs.size() < 2) {
        msg = "请至少选择两个影像";
        return false;
    }
    return merge_rasters(inputs, out, msg, fn, user);
}

bool tool_build_pyramids(const std::string& in, int levels, const char* resampling,
                         std::string& msg) {
    if (in.empty()) {
        msg = "未指定影像路径";
        return false;
    }
    return build_pyramids(in, levels, resampling, &msg, false);
}

bool tool_raster_convert(const std::string& in, const std::string& out, std::string& msg,
                         ProgressFn fn, void* user) {
    // GDAL is loaded here on first use; once it is loaded, the second test is skipped.
    if (!gdal_loaded() && !load_gdal()) {
        msg = "GDAL 不可用";
        return false;
    }
    return convert_raster_format(in, out, msg, fn, user);
}

bool tool_window_clip(const std::string& in, const std::string& out, int32_t col0, int32_t row0,
                      int32_t col1, int32_t row1, std::string& msg, ProgressFn fn, void* user) {
    return clip_raster_window(in, out, col0, row0, col1, row1, msg, fn, user);
}

bool tool_rgb_composite(const std::string& in, const std::string& out, int32_t red,
                        int32_t green, int32_t blue, std::string& msg, ProgressFn fn, void* user) {
    return compose_rgb(in, out, red, green, blue, msg, fn, user);
}

void delete_file_utf8(const std::string& path) {
    if (path.empty()) return;
    // A file that goes ends its temporary's claim, as every removal does.
    remove_file(path);
}

void utf8_to_acp_buffer(const char* text, char* buffer, int32_t capacity) {
    if (capacity < 1 || !buffer) return;
    // The terminator goes in first, so that both early returns below leave a valid empty string.
    buffer[0] = '\0';
    if (!text) return;
    size_t n = std::strlen(text);
    // The length is in bytes and needs one more for the terminator: a capacity of 8 takes a text
    // of 7 bytes, while one of 8 bytes leaves the buffer empty.
    if (n + 1 > size_t(capacity)) return;
    std::memcpy(buffer, text, n + 1);
}

void create_directory_utf8(const char* path) {
    if (!path || !*path) return;
    std::string p = path;
    // Backslashes become separators on every platform, so "a\b" makes folder b inside a.
    for (char& c : p)
        if (c == '\\') c = '/';
    // The error code keeps a failed creation from throwing; it is then dropped, so a caller that
    // depends on the folder has to check for it.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::u8path(p), ec);
}

}  // namespace lq
