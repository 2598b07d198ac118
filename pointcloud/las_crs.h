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
// The coordinate system of a LAS header, read once for every use: the WKT
// record where the file has one, else the GeoTIFF keys as GDAL reads them
// (so a unit key that overrides the unit of the system's code counts, as in
// every GeoTIFF reader). The outputs' definitions, the unit of the messages
// and the terrain toolkit's unit all come from it.
struct LasCrs {
    std::string wkt;        // "" when the file states none, or GDAL cannot read it
    int32_t kind = 0;       // 2 geographic (longitude and latitude), 1 projected, 0 none or unknown
    int32_t epsg = 0;       // the EPSG system the definition is, 0 when it is none
    const char* unit = "m"; // of x and y: "°", "ft" or "m" (also for no system stated)
};
LasCrs las_crs(const LasHeaderInfo& header);

// Its parts, one by one.
int32_t las_crs_kind(const LasHeaderInfo& header);
int32_t las_crs_epsg(const LasHeaderInfo& header);
const char* las_horizontal_unit(const LasHeaderInfo& header);
std::string las_crs_wkt(const LasHeaderInfo& header);
// A length in that unit for messages: "0.6337 m", "2.5000 ft", "0.0000150°".
std::string las_length_text(double value, const char* unit, int decimals);

// The records that declare a system in a LAS of our own: GeoTIFF keys with
// the EPSG code when the definition is one (what LAS 1.2 readers look for),
// and the WKT record (2112) with the definition itself. None for "".
std::vector<LasVlr> las_crs_records_for(const std::string& wkt);

}  // namespace lq
