/*
 * Finds the coordinate definition of cutting polygons in the side file next to them, and passes
 * their rings to the general ring conversion with the raster as target.
 */
#include "tools/raster/raster_srs.h"

#include "core/crs/osr_ops.h"
#include "tools/raster/raster_common.h"
#include "tools/raster/raster_tools.h"

namespace lq {

std::string polygon_file_definition(const std::string& polygon_file) {
    std::string text;
    // A failed read gives an empty definition, not an error.
    if (!raster_read_small_file(raster_side_file(polygon_file, ".prj"), text, 65536)) return {};
    return wkt_from_file_text(text);
}

bool rings_into_raster_system(const std::vector<Ring>& rings, const std::string& rings_wkt,
                              const std::string& raster_wkt, const std::string& role,
                              RingsOverRaster& result, std::string& msg) {
    return rings_into_system(rings, rings_wkt, raster_wkt, role, "影像", result, msg);
}

}  // namespace lq
