// The operations that run_tool dispatches to. Each is defined by its own
// subsystem; an operation not built yet is answered by a stub in
// pending_tools.cpp ("该工具尚未实现（工具 %d）"). When a subsystem builds one,
// it declares it in its own header, includes that header here in place of the
// declaration, and deletes the stub.
#pragma once
#include "core/progress.h"

#include <cstdint>
#include <string>
#include <vector>

#include "tools/raster/raster_clip.h"

namespace lq {

// ---- raster (tools/raster) ----
bool tool_resample(const std::string& in, const std::string& out, double pixel_size,
                   std::string& msg, ProgressFn fn, void* user);
bool tool_band_composite(const std::string& in, const std::string& out,
                         const std::vector<int>& bands, int band_count, std::string& msg,
                         ProgressFn fn, void* user);
bool tool_image_split(const std::string& in, const std::string& out, int mode,
                      const char* polygon_file, int rows, int cols, std::string& msg,
                      ProgressFn fn, void* user);
bool tool_mosaic(const std::vector<std::string>& inputs, const std::string& out,
                 std::string& msg, ProgressFn fn, void* user);
bool tool_build_pyramids(const std::string& in, int levels, const char* resampling,
                         std::string& msg);
bool tool_crs_standardise(const std::string& in, bool vector, std::string& msg);
bool tool_raster_convert(const std::string& in, const std::string& out, std::string& msg,
                         ProgressFn fn, void* user);
bool tool_deborder(const std::string& in, const std::string& out, int edge_colour,
                   double threshold, std::string& msg, ProgressFn fn, void* user);
bool tool_boundary_extract(const std::string& in, const std::string& out, int mode,
                           double threshold, std::string& msg, ProgressFn fn, void* user);
bool tool_reproject_raster(const std::string& in, const std::string& out, int src_epsg,
                           int dst_epsg, double resolution, std::string& msg, ProgressFn fn,
                           void* user);
bool tool_cad_raster(const std::string& in, const std::string& out, int format, int policy,
                     double limit_mb, std::string& msg, ProgressFn fn, void* user);

// ---- model (model/) ----
bool model_elev_shift_batch(const std::string& in, const std::string& out, double offset,
                            std::string& msg, ProgressFn fn, void* user);
bool model_clip_batch(const std::string& in, const std::string& out, const std::string& polygon_file,
                      std::string& msg, ProgressFn fn, void* user);
bool model_split_batch(const std::string& in, const std::string& out, const char* polygon_file,
                       int mode, int rows, int cols, std::string& msg, ProgressFn fn, void* user);
bool model_to_pointcloud(const std::string& in, const std::string& out, int format,
                         double spacing, std::string& msg, ProgressFn fn, void* user);
bool model_to_ortho(const std::string& in, const std::string& out, bool window, double x0,
                    double y0, int width, int height, double resolution, std::string& msg,
                    ProgressFn fn, void* user);
bool export_model(const std::string& in, const std::string& out, int format, std::string& msg,
                  ProgressFn fn, void* user);
bool model_merge(const std::string& in, const std::string& out, int mode, std::string& msg,
                 ProgressFn fn, void* user);

// ---- point clouds (pointcloud/) ----
// Tools 14 to 19 run as flows of run_tool (tools/runner/pc_flows.cpp).
bool run_pointcloud_flow(int32_t id, const std::string& in, const std::string& out,
                         const double values[6], const std::string& aux, std::string& msg);
bool pc_to_mesh(const std::string& in, const std::string& out, double spacing, bool ground_only,
                int output_kind, std::string& msg, ProgressFn fn, void* user);
bool pc_to_ortho(const std::string& in, const std::string& out, double resolution,
                 std::string& msg, ProgressFn fn, void* user);

}  // namespace lq
