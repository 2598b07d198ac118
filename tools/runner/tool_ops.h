// The operations the catalogue's handlers call, and the handlers defined
// beside their own flows (the point-cloud tools, tools/runner/pc_flows.cpp).
#pragma once
#include "core/progress.h"
#include "model/export/model_export.h"
#include "model/model_tools.h"
#include "pointcloud/pc_raster_tools.h"
#include "tools/raster/raster_clip.h"
#include "tools/raster/raster_tools.h"
#include "tools/runner/tool_spec.h"

#include <string>

namespace lq {

// Tools 14 to 19: short flows over the point-cloud operations.
bool run_pc_convert(const ToolArgs& args, std::string& message);
bool run_pc_thin(const ToolArgs& args, std::string& message);
bool run_pc_by_class(const ToolArgs& args, std::string& message);
bool run_pc_merge(const ToolArgs& args, std::string& message);
bool run_pc_clip(const ToolArgs& args, std::string& message);
bool run_pc_report(const ToolArgs& args, std::string& message);

// True, with the refusal in `message`, when `output` is the same file as
// `input`: the output would be destroyed while it is read.
bool refuse_output_is_input(const std::string& input, const std::string& output, std::string& message);

}  // namespace lq
