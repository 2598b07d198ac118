// Comparisons of coordinate-system definitions that the raster tools need
// beyond core/crs, over OSR.
#pragma once
#include <string>

namespace lq {

// The EPSG code of the root element of a definition, 0 when it has none.
int srs_root_epsg(const std::string& wkt);
// True when both definitions describe the same system.
bool srs_same(const std::string& a, const std::string& b);
// True when the definition parses as a projected system.
bool srs_is_projected(const std::string& wkt);

}  // namespace lq
