// The operations that run_tool dispatches to. Each is defined by its own
// subsystem and declared in that subsystem's header, included here.
#pragma once
#include "core/progress.h"
#include "model/model_tools.h"
#include "model/export/model_export.h"

#include <cstdint>
#include <string>
#include <vector>

#include "tools/raster/raster_clip.h"
#include "tools/raster/raster_tools.h"
#include "pointcloud/pc_raster_tools.h"

namespace lq {

// ---- raster (tools/raster): declared in tools/raster/raster_tools.h ----

// ---- model (model/) ----
// Tools 7, 8, 9 and 24: model/model_tools.h
// Tools 10, 11 and 12: model/export/model_export.h

// ---- point clouds (pointcloud/) ----
// Tools 14 to 19 run as flows of run_tool (tools/runner/pc_flows.cpp).
bool run_pointcloud_flow(int32_t id, const std::string& in, const std::string& out,
                         const double values[6], const std::string& aux, std::string& msg);
// pc_to_mesh and pc_to_ortho: declared in pointcloud/pc_raster_tools.h.

}  // namespace lq
