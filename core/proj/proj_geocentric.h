// Placing a map coordinate system on the globe: the earth-centred (ECEF,
// EPSG:4978) position of a point and the east, north and up directions of
// the system's own axes there, through PROJ.
#pragma once
#include <cstddef>
#include <string>

namespace lq {

struct EcefFrame {
    double origin[3] = {0, 0, 0};  // ECEF of the point
    double east[3] = {1, 0, 0};    // unit vectors in ECEF
    double north[3] = {0, 1, 0};
    double up[3] = {0, 0, 1};
};

// Points of one coordinate system turned into ECEF (EPSG:4978) through one
// PROJ transformation made once; x is always east (or longitude), whatever
// axis order the system declares. Not for use by two threads at once.
class EcefTransform {
public:
    EcefTransform() = default;
    ~EcefTransform();
    EcefTransform(const EcefTransform&) = delete;
    EcefTransform& operator=(const EcefTransform&) = delete;
    // False with msg when PROJ is missing or does not know crs.
    bool open(const std::string& crs, std::string& msg);
    // count x, y, z triples in place; false when one cannot be placed (out
    // of the system's reach, or not on the globe).
    bool to_ecef(double* xyz, size_t count) const;

private:
    void* ctx_ = nullptr;
    void* pj_ = nullptr;
};

// The frame at (x, y, z) of crs, a text PROJ reads ("EPSG:32650", WKT, a
// PROJ string): east follows the system's first axis at that point (grid
// east of a projection, so its convergence is kept), north is made square
// to it, up is their cross product. geographic is set when the system
// counts in degrees. False with msg when PROJ is missing or cannot place it.
bool crs_frame_to_ecef(const std::string& crs, double x, double y, double z, EcefFrame& frame, bool& geographic,
                       std::string& msg);
// The photogrammetry spelling of a local frame, "ENU:lat,lon": true when the
// text has that form; ok tells whether lat and lon were read and lie on the
// globe.
bool parse_enu_srs(const std::string& srs, double& lat, double& lon, bool& ok);
// The east-north-up frame of the WGS 84 ellipsoid at a geodetic point.
EcefFrame enu_frame_wgs84(double lat_deg, double lon_deg, double h);

}  // namespace lq
