// Coordinate-system definitions as surveys hand them over, for the tests of
// every subsystem that identifies a system.
#pragma once
#include <string>

namespace lqtest {

// A transverse Mercator of a survey's own on CGCS2000 (central meridian
// 114.5°E): its root names no code, only its datum and units do.
std::string local_tm_wkt();
// UTM zone 50N on WGS 84 with no code at its root.
std::string unnamed_utm50_wkt();

}  // namespace lqtest
