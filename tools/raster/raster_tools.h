// The raster tools of the catalogue as run_tool calls them, and the small
// path utilities they share.
#pragma once
#include "core/crs/osr_ops.h"
#include "core/progress.h"
#include "core/gdal/raster_dataset.h"
#include "tools/raster/raster_clip.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lq {

// ---- thin entries over the GDAL-level operations -------------------------
bool tool_resample(const std::string& in, const std::string& out, double pixel_size,
                   std::string& msg, ProgressFn fn, void* user);
bool tool_band_composite(const std::string& in, const std::string& out,
                         const std::vector<int>& bands, int band_count, std::string& msg,
                         ProgressFn fn, void* user);
bool tool_mosaic(const std::vector<std::string>& inputs, const std::string& out,
                 std::string& msg, ProgressFn fn, void* user);
bool tool_build_pyramids(const std::string& in, int levels, const char* resampling,
                         std::string& msg);
bool tool_raster_convert(const std::string& in, const std::string& out, std::string& msg,
                         ProgressFn fn, void* user);
bool tool_window_clip(const std::string& in, const std::string& out, int32_t col0, int32_t row0,
                      int32_t col1, int32_t row1, std::string& msg, ProgressFn fn, void* user);
bool tool_rgb_composite(const std::string& in, const std::string& out, int32_t red,
                        int32_t green, int32_t blue, std::string& msg, ProgressFn fn, void* user);

// ---- tools with logic of their own ---------------------------------------
bool tool_image_split(const std::string& in, const std::string& out, int mode,
                      const char* polygon_file, int rows, int cols, std::string& msg,
                      ProgressFn fn, void* user);
bool tool_crs_standardise(const std::string& in, bool vector, std::string& msg);
bool tool_deborder(const std::string& in, const std::string& out, int edge_colour,
                   double threshold, std::string& msg, ProgressFn fn, void* user);
bool tool_boundary_extract(const std::string& in, const std::string& out, int mode,
                           double threshold, std::string& msg, ProgressFn fn, void* user);
bool tool_reproject_raster(const std::string& in, const std::string& out, int src_epsg,
                           int dst_epsg, double resolution, std::string& msg, ProgressFn fn,
                           void* user);
bool tool_cad_raster(const std::string& in, const std::string& out, int format, int policy,
                     double limit_mb, std::string& msg, ProgressFn fn, void* user);

// ---- coordinate-system definition texts ----------------------------------
std::string crs_wkt_from_name(const std::string& name);
std::string wkt_section(const std::string& text, const char* keyword);

// ---- valid extent ---------------------------------------------------------
struct ValidExtent {
    int32_t col_min = 0, row_min = 0, col_max = -1, row_max = -1;  // inclusive
};
// What counts as border: black (all samples <= threshold), white (all
// samples >= threshold), or the band's nodata value.
enum class EdgeKind { black, white, nodata };
bool scan_valid_extent(const std::string& path, EdgeKind kind, double threshold,
                       ValidExtent& extent, RasterInfo& info, std::string& msg, ProgressFn fn,
                       void* user);

// ---- path utilities --------------------------------------------------------
void delete_file_utf8(const std::string& path);
// Bounded copy: a text that does not fit leaves an empty string rather than
// a cut one.
void utf8_to_acp_buffer(const char* text, char* buffer, int32_t capacity);
void create_directory_utf8(const char* path);

}  // namespace lq
