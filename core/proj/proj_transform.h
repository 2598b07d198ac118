// Coordinate transformations and WKT export through PROJ. Points go in and
// come out x first (longitude or easting), whatever axis order the EPSG
// definition declares.
#pragma once
#include "core/proj/proj_binding.h"
#include "core/vector/vector_records.h"

#include <string>
#include <vector>

namespace lq {

// One transformation with a context of its own; used by one thread at a time.
struct CrsTransform {
    PJ_CONTEXT* context = nullptr;
    PJ* transform = nullptr;
};

// CRS texts are EPSG codes: "4490", "EPSG:4490" or "epsg:4490".
CrsTransform* create_crs_transform(const std::string& src, const std::string& dst,
                                   std::string& message);
void destroy_crs_transform(CrsTransform* t);
// Fails, leaving the outputs as they were, for a point PROJ cannot
// transform, also when it would come back infinite.
bool crs_transform_point(CrsTransform* t, double x, double y, double& out_x, double& out_y,
                         std::string& message);
// All points in one PROJ call; on failure none is changed.
bool crs_transform_points(CrsTransform* t, std::vector<Point2d>& points, std::string& message);
bool transform_point_once(const std::string& src, const std::string& dst, double x, double y,
                          double& out_x, double& out_y, std::string& message);
// The built-in definition when there is one, else PROJ's WKT1 (GDAL flavour).
bool epsg_to_wkt_proj(const std::string& crs, std::string& wkt, std::string& message);
bool list_common_crs(std::vector<CrsCatalogEntry>& list, std::string& message);

}  // namespace lq
