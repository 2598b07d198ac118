// The few spatial-reference services the raster tools need, over OSR.
// Every reference used for coordinates takes the traditional GIS axis order
// (easting or longitude first), whatever its authority says.
#pragma once
#include <string>
#include <vector>

#include "core/vector/vector_records.h"

namespace lq {

// WKT of an EPSG code, "" on any failure.
std::string srs_epsg_wkt(int code);
// The EPSG code of the root element of a definition, 0 when it has none.
int srs_root_epsg(const std::string& wkt);
// True when both definitions describe the same system.
bool srs_same(const std::string& a, const std::string& b);
// Transforms points in place; false with a message when it cannot.
bool srs_transform_points(const std::string& src_wkt, const std::string& dst_wkt,
                          std::vector<Point2d>& pts, std::string& message);
// True when the definition parses as a geographic (lon/lat) system.
bool srs_is_geographic(const std::string& wkt);
// True when the definition parses as a projected system.
bool srs_is_projected(const std::string& wkt);

}  // namespace lq
