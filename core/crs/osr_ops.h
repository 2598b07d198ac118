// Coordinate-system work through GDAL's own spatial-reference API, for the
// tools that already work through GDAL.
#pragma once
#include "core/vector/vector_records.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lq {

// Transforms the points in place, x = longitude or easting first whatever
// axis order the definitions declare. On failure no point is changed.
bool transform_points_ogr(const std::string& src_wkt, const std::string& dst_wkt,
                          std::vector<Point2d>& points, std::string& message);
bool epsg_to_wkt_osr(int32_t code, std::string& wkt, std::string& message);
// "" on any failure; does not load GDAL (its callers have).
std::string epsg_wkt_or_empty(int32_t code);
bool crs_description(const std::string& wkt, std::string& description, std::string& message);
// 1 point, 0 line, 2 polygon, -1 anything else; Z, M and ZM variants alike.
int32_t ogr_geometry_kind(int32_t ogr_type);
// The flat OGR type: the 2.5D flag and the ISO Z/M/ZM thousands removed.
int32_t ogr_flat_type(int32_t ogr_type);

}  // namespace lq
