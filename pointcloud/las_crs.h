// The coordinate system a LAS file declares in its records (GeoTIFF keys or
// WKT), as the writers and the raster products of a cloud need it.
#pragma once
#include "pointcloud/point_cloud.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lq {

// The value of a GeoTIFF key stored in the directory record itself (34735),
// -1 when the key is absent or its value lies elsewhere.
int32_t las_geokey(const std::string& directory, uint16_t key);
// 2 geographic (longitude and latitude), 1 projected, 0 none or unknown.
int32_t las_crs_kind(const LasHeaderInfo& header);
// The EPSG code of the GeoTIFF keys (projected, else geographic), 0 when none
// (a projected system defined key by key has none).
int32_t las_crs_epsg(const LasHeaderInfo& header);
// The unit of x and y as the file's coordinate system states it: "°" for
// longitude and latitude, "ft" for a system in feet, else "m" (metres, or no
// system stated). A system named by its EPSG code alone is looked up
// through GDAL.
const char* las_horizontal_unit(const LasHeaderInfo& header);
// A length in that unit for messages: "0.6337 m", "2.5000 ft", "0.0000150°".
std::string las_length_text(double value, const char* unit, int decimals);

// The coordinate system as WKT: the WKT record, else the WKT of the GeoTIFF
// keys' EPSG code (through GDAL, which the caller has loaded), else what
// GDAL reads in the keys themselves; "" when none.
std::string las_crs_wkt(const LasHeaderInfo& header);

// The records that declare a system in a LAS of our own: GeoTIFF keys with
// the EPSG code when the definition is one (what LAS 1.2 readers look for),
// and the WKT record (2112) with the definition itself. None for "".
std::vector<LasVlr> las_crs_records_for(const std::string& wkt);

}  // namespace lq
