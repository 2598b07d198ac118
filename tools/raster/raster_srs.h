// The coordinate systems of the polygons that cut a raster: the definition
// beside a polygon file, and its rings brought into the raster's system.
#pragma once
#include "core/crs/osr_ops.h"
#include "core/crs/ring_systems.h"
#include "core/vector/vector_records.h"

#include <string>
#include <vector>

namespace lq {

// The definition in the ".prj" beside a polygon file, "" when it has none.
std::string polygon_file_definition(const std::string& polygon_file);

using RingsOverRaster = RingsInSystem;
// rings_into_system over a raster ("影像").
bool rings_into_raster_system(const std::vector<Ring>& rings, const std::string& rings_wkt,
                              const std::string& raster_wkt, const std::string& role,
                              RingsOverRaster& result, std::string& msg);

}  // namespace lq
