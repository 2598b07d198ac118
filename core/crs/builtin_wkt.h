// WKT texts that the toolbox writes without PROJ: the geographic systems in
// common use in Chinese survey work, their Gauss-Kruger zones and the two
// Mercator systems, in the ESRI flavour that ".prj" readers expect.
#pragma once
#include <cstdint>
#include <string>

namespace lq {

// False when no rule covers the code; `wkt` is then left as it was.
bool epsg_to_builtin_wkt(int32_t code, std::string& wkt);

// A CGCS2000 Gauss-Kruger system by zone (zone >= 1) or by central meridian.
std::string cgcs2000_gk_wkt(bool three_degree, int32_t zone, int32_t cm);

// Repairs a LOCAL_CS whose name only tells a CGCS2000 Gauss-Kruger zone or
// central meridian; any other text comes back unchanged.
std::string gk_zone_from_name(const std::string& wkt);

// Name of the outer PROJCS, else of the GEOGCS, else "".
std::string wkt_cs_name(const std::string& wkt);

std::string make_geogcs_wkt(const std::string& geogcs, const std::string& datum,
                            const std::string& spheroid, const std::string& axis);
// "" when the false easting or the central meridian is not a finite map value.
std::string make_gk_projcs_wkt(const std::string& name, const std::string& geogcs,
                               double false_easting, double central_meridian,
                               double scale_factor);
std::string mercator_wkt(bool auxiliary_sphere);

}  // namespace lq
