// Comparisons of coordinate-system definitions that the raster tools need
// beyond core/crs, over OSR.
#pragma once
#include "core/vector/vector_records.h"

#include <string>
#include <vector>

namespace lq {

// The EPSG code of the root element of a definition, 0 when it has none.
int srs_root_epsg(const std::string& wkt);
// True when both definitions describe the same system.
bool srs_same(const std::string& a, const std::string& b);
// True when the definition parses as a projected system.
bool srs_is_projected(const std::string& wkt);

// The definition in the ".prj" beside a polygon file, "" when it has none.
std::string polygon_file_definition(const std::string& polygon_file);

// What became of a polygon file's rings over a raster.
struct RingsOverRaster {
    bool reprojected = false;  // rings holds them in the raster's system
    std::vector<Ring> rings;
    // When the two name different systems: "<role>的坐标系与影像的坐标系不同：
    // <role>为 A，影像为 B，已把<role>转换到影像的坐标系。"
    std::string note;
};
// Brings rings drawn in rings_wkt into the raster's system when both name a
// system and the two differ; long edges gain vertices first, so that an
// edge that is straight in its own system keeps its course. With only one
// side naming a system, or both the same, nothing is converted. False, with
// a message naming both systems, when the rings' system cannot be read or
// the rings cannot be transformed. role names the polygons ("裁剪面").
bool rings_into_raster_system(const std::vector<Ring>& rings, const std::string& rings_wkt,
                              const std::string& raster_wkt, const std::string& role,
                              RingsOverRaster& result, std::string& msg);

}  // namespace lq
