// Writers of flat geometry lists into DXF, GeoPackage, KML and plain
// Shapefile sets. Geometry only: no attributes. Every output is written
// under a temporary name beside the target and moved over it when complete.
#pragma once
#include "core/vector/vector_records.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lq {

bool export_dxf(const std::string& path, const std::vector<ExportGeometry>& geometries,
                std::string& error);
// srs_epsg <= 0: the data's system is unknown and the layer gets the
// GeoPackage's "undefined cartesian" system (-1). srs_wkt, when given, is the
// definition stored for srs_epsg.
bool export_gpkg(const std::string& path, const std::vector<ExportGeometry>& geometries,
                 std::string& message, int32_t srs_epsg = 0, const std::string& srs_wkt = "");
// KML is WGS 84 longitude and latitude: geometries in the system srs_wkt
// defines are transformed; without a definition they must already be degrees.
bool export_kml(const std::string& path, const std::vector<ExportGeometry>& geometries,
                std::string& message, const std::string& srs_wkt = "");
// The points as KML holds them, WGS 84 longitude and latitude: transformed
// from the system srs_wkt defines, or checked to be degrees without one. On
// failure no point is changed and the message says why.
bool points_to_wgs84(const std::string& srs_wkt, std::vector<Point2d>& points, std::string& message);
// Writes the geometries of the first one's kind; the message says how many
// of other kinds were left out.
bool export_shp(const std::string& path, const std::vector<ExportGeometry>& geometries,
                std::string& message);
bool load_gpkg_sqlite();
// The GeoPackage geometry value: header without envelope, then WKB; polygon
// rings are closed.
std::vector<uint8_t> gpkg_geometry_blob(const ExportGeometry& geometry, int32_t srs_id);
bool create_gpkg_skeleton(const std::string& path, std::string& error);
bool create_empty_shapefile(const std::string& path, int32_t shape_type, std::string& error);
std::vector<uint8_t> shp_header_bytes(int32_t shape_type, int32_t length_words);

}  // namespace lq
