// Comparisons of coordinate-system definitions that the raster tools need
// beyond core/crs, over OSR.
#pragma once
#include "core/crs/osr_ops.h"
#include "core/crs/ring_systems.h"
#include "core/vector/vector_records.h"

#include <string>
#include <vector>

namespace lq {

// The EPSG code of the root element of a definition, 0 when it has none.
int srs_root_epsg(const std::string& wkt);
// True when the definition parses as a projected system.
bool srs_is_projected(const std::string& wkt);

// The definition in the ".prj" beside a polygon file, "" when it has none.
std::string polygon_file_definition(const std::string& polygon_file);

using RingsOverRaster = RingsInSystem;
// rings_into_system over a raster ("影像").
bool rings_into_raster_system(const std::vector<Ring>& rings, const std::string& rings_wkt,
                              const std::string& raster_wkt, const std::string& role,
                              RingsOverRaster& result, std::string& msg);

}  // namespace lq
