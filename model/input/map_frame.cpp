/*
 * Turns a scene placed in earth-centred coordinates into one on a UTM map. choose_map_frame tests
 * whether the box centre lies near the ellipsoid, then fixes a zone, a hemisphere, a whole-metre
 * origin and a rotation in the MapFrame and rewrites the scene's georeference to match.
 * apply_map_frame takes a mesh through that frame vertex by vertex, by way of ecef_to_geodetic and
 * geodetic_to_utm. The frame has to be chosen first, and the meshes of one scene must share it, or
 * they would not meet on the map.
 */
#include "model/input/map_frame.h"

#include "core/text/numbers.h"

#include <cmath>
#include <complex>
#include <string>

namespace lq {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kA = 6378137.0;
constexpr double kF = 1.0 / 298.257223563;
// First eccentricity squared, f(2 - f), about 0.00669438.
constexpr double kE2 = kF * (2 - kF);
constexpr double kK0 = 0.9996;

double rad(double deg) { return deg * kPi / 180.0; }
double deg(double r) { return r * 180.0 / kPi; }

// Either mark is enough: the number, or exactly this spelling of the name.
bool is_geocentric_srs(const ModelScene& s) {
    if (s.epsg == 4978) return true;
    return s.srs == "EPSG:4978";
}

}  // namespace

void ecef_to_geodetic(const double ecef[3], double& lat_deg, double& lon_deg, double& height) {
    const double x = ecef[0], y = ecef[1], z = ecef[2];
    const double b = kA * (1 - kF);
    const double ep2 = (kA * kA - b * b) / (b * b);
    const double p = std::hypot(x, y);
    const double lon = std::atan2(y, x);
    // Bowring's start, then the fixed-point iteration of the latitude; near
    // the surface two turns reach far below a micrometre.
    const double theta = std::atan2(z * kA, p * b);
    const double st = std::sin(theta), ct = std::cos(theta);
    double lat = std::atan2(z + ep2 * b * st * st * st, p - kE2 * kA * ct * ct * ct);
    for (int i = 0; i < 2; ++i) {
        const double sl = std::sin(lat);
        const double n = kA / std::sqrt(1 - kE2 * sl * sl);
        const double h = p * std::cos(lat) + z * sl - kA * std::sqrt(1 - kE2 * sl * sl);
        lat = std::atan2(z, p * (1 - kE2 * n / (n + h)));
    }
    const double sl = std::sin(lat);
    // This form of the height does not divide by cos(lat), so it also holds at the poles, where p
    // is 0. For the point (6378237, 0, 0) the latitude is 0 and the height 6378237 - 6378137 =
    // 100.
    height = p * std::cos(lat) + z * sl - kA * std::sqrt(1 - kE2 * sl * sl);
    lat_deg = deg(lat);
    lon_deg = deg(lon);
}

// Longitude 116.4 gives l = 296.4, and floor(296.4 / 6) + 1 = 50. Longitude 180 wraps to l = 0 and
// so to zone 1. The widened zones around Norway and Svalbard are not applied.
int utm_zone_of(double lon_deg) {
    double l = std::fmod(lon_deg + 180.0, 360.0);
    if (l < 0) l += 360.0;
    int zone = static_cast<int>(std::floor(l / 6.0)) + 1;
    // A tiny negative l plus 360 can round to 360 itself, which would give zone 61.
    return zone < 1 ? 1 : (zone > 60 ? 60 : zone);
}

// Zone and hemisphere are the caller's and are not derived from the point, so a model lying across
// a zone border or the equator stays in one continuous plane. With `south` set, a point north of
// the equator simply gets a northing above 10,000,000.
void geodetic_to_utm(double lat_deg, double lon_deg, int zone, bool south, double& easting, double& northing) {
    const double n = kF / (2 - kF);
    const double n2 = n * n, n3 = n2 * n, n4 = n3 * n, n5 = n4 * n, n6 = n5 * n;
    const double big_a = kA / (1 + n) * (1 + n2 / 4 + n4 / 64 + n6 / 256);
    const double alpha[6] = {
        n / 2 - 2 * n2 / 3 + 5 * n3 / 16 + 41 * n4 / 180 - 127 * n5 / 288 + 7891 * n6 / 37800,
        13 * n2 / 48 - 3 * n3 / 5 + 557 * n4 / 1440 + 281 * n5 / 630 - 1983433 * n6 / 1935360,
        61 * n3 / 240 - 103 * n4 / 140 + 15061 * n5 / 26880 + 167603 * n6 / 181440,
        49561 * n4 / 161280 - 179 * n5 / 168 + 6601661 * n6 / 7257600,
        34729 * n5 / 80640 - 3418889 * n6 / 1995840,
        212378941 * n6 / 319334400,
    };
    const double e = std::sqrt(kE2);
    const double lon0 = rad(-183.0 + 6.0 * zone);
    double lam = rad(lon_deg) - lon0;
    // Takes the short way round the date line: zone 1 has its meridian at -177, so longitude 179.9
    // differs by 356.9 degrees, which becomes -3.1.
    lam = std::remainder(lam, 2 * kPi);
    const double phi = rad(lat_deg);
    const double tau = std::tan(phi);
    const double sigma = std::sinh(e * std::atanh(e * tau / std::sqrt(1 + tau * tau)));
    // Tangent of the conformal latitude; with the longitude difference it gives the spherical
    // transverse Mercator coordinates xi' and eta', which the series then corrects for the
    // ellipsoid.
    const double taup = tau * std::sqrt(1 + sigma * sigma) - sigma * std::sqrt(1 + tau * tau);
    const double xip = std::atan2(taup, std::cos(lam));
    const double etap = std::asinh(std::sin(lam) / std::sqrt(taup * taup + std::cos(lam) * std::cos(lam)));
    // zeta = zeta' + sum alpha_j sin(2 j zeta') over the complex zeta' =
    // xi' + i eta', summed by Clenshaw's recurrence: one complex sine and
    // cosine instead of six of each.
    const std::complex<double> z(xip, etap);
    const std::complex<double> s2 = std::sin(2.0 * z), c2 = std::cos(2.0 * z);
    const std::complex<double> y = 2.0 * c2;
    std::complex<double> b1 = 0, b2 = 0;
    for (int j = 6; j >= 1; --j) {
        const std::complex<double> b0 = alpha[j - 1] + y * b1 - b2;
        b2 = b1;
        b1 = b0;
    }
    // After the last turn b1 holds Clenshaw's first coefficient, and a pure sine series sums to
    // that times sin(2z).
    const std::complex<double> zeta = z + b1 * s2;
    easting = 500000.0 + kK0 * big_a * zeta.imag();
    northing = (south ? 10000000.0 : 0.0) + kK0 * big_a * zeta.real();
}

bool near_earth_surface(const double ecef[3]) {
    if (!finite_within(ecef[0], kMaxCoordinate) || !finite_within(ecef[1], kMaxCoordinate) ||
        !finite_within(ecef[2], kMaxCoordinate))
        return false;
    double lat = 0, lon = 0, h = 0;
    ecef_to_geodetic(ecef, lat, lon, h);
    // A model around (0, 0, 0) lies some 6,378 km below the surface and is turned down here. At
    // the exact centre of the Earth the iteration yields NaN, which isfinite catches.
    return std::isfinite(h) && std::fabs(h) <= 150000.0;
}

void choose_map_frame(ModelScene& scene, const double box_min[3], const double box_max[3], const double shift[3],
                      bool tiles_default, MapFrame& frame) {
    frame = MapFrame{};
    for (int k = 0; k < 3; ++k) frame.shift[k] = shift[k];
    double centre[3];
    for (int k = 0; k < 3; ++k) {
        // Positions relative to the origin are the reader's less the shift;
        // the origin places them in the source's coordinates.
        frame.ecef_offset[k] = scene.origin[k];
        centre[k] = (box_min[k] + box_max[k]) / 2 - shift[k] + frame.ecef_offset[k];
    }
    const bool near = near_earth_surface(centre);
    if (tiles_default && scene.srs.empty()) {
        // 3D Tiles places its content in ECEF; a set that lies nowhere near
        // the Earth's surface was never placed and is local.
        if (near) {
            scene.srs = "EPSG:4978";
            scene.epsg = 4978;
            scene.georeferenced = true;
        } else {
            scene.georeferenced = false;
        }
    }
    // The frame is usable after this return too: with `geocentric` false, apply_map_frame takes
    // out the shift and leaves the axes alone.
    if (!is_geocentric_srs(scene) || !near) return;

    double lat = 0, lon = 0, h = 0;
    ecef_to_geodetic(centre, lat, lon, h);
    frame.geocentric = true;
    frame.zone = utm_zone_of(lon);
    frame.south = lat < 0;
    double e = 0, n = 0;
    geodetic_to_utm(lat, lon, frame.zone, frame.south, e, n);
    frame.origin[0] = std::round(e);
    frame.origin[1] = std::round(n);
    frame.origin[2] = std::round(h);

    // Grid north at the centre: the direction a step to the north takes on the map.
    double e2 = 0, n2 = 0;
    // The step of 1e-5 degrees is about 1.1 m. Its direction on the map, measured clockwise from
    // grid north, is the convergence angle gamma.
    geodetic_to_utm(lat + 1e-5, lon, frame.zone, frame.south, e2, n2);
    const double gamma = std::atan2(e2 - e, n2 - n);
    const double sp = std::sin(rad(lat)), cp = std::cos(rad(lat)), sl = std::sin(rad(lon)), cl = std::cos(rad(lon));
    const double east[3] = {-sl, cl, 0}, north[3] = {-sp * cl, -sp * sl, cp}, up[3] = {cp * cl, cp * sl, sp};
    const double cg = std::cos(gamma), sg = std::sin(gamma);
    // The rows are the map axes written in ECEF. True north multiplied by them gives (sin gamma,
    // cos gamma, 0), the same direction the step above took.
    for (int k = 0; k < 3; ++k) {
        frame.rotation[k] = cg * east[k] + sg * north[k];
        frame.rotation[3 + k] = -sg * east[k] + cg * north[k];
        frame.rotation[6 + k] = up[k];
    }

    // Zone 50 gives 32650 in the north and 32750 in the south; map_frame_note repeats this sum and
    // must agree with it.
    const int code = (frame.south ? 32700 : 32600) + frame.zone;
    scene.srs = "EPSG:" + std::to_string(code);
    scene.epsg = code;
    scene.georeferenced = true;
    for (int k = 0; k < 3; ++k) scene.origin[k] = frame.origin[k];
}

std::string map_frame_note(const MapFrame& f) {
    if (!f.geocentric) return {};
    const int code = (f.south ? 32700 : 32600) + f.zone;
    return "地心坐标（EPSG:4978）已逐点换算为 WGS 84 / UTM 第 " + std::to_string(f.zone) + (f.south ? " 带（南半球）" : " 带") +
           "（EPSG:" + std::to_string(code) + "），z 为椭球高，SRSOrigin 为模型中心的 UTM 坐标；";
}

namespace {

// A normal of the source turned from ECEF axes onto the map; a vertex
// without one keeps the default "up".
void rotate_normal(const MapFrame& f, float n[3]) {
    // The test is exact, so a source normal that really is (0, 0, 1) in ECEF is also left
    // unturned.
    if (n[0] == 0 && n[1] == 0 && n[2] == 1) return;
    double r[3];
    for (int i = 0; i < 3; ++i) r[i] = f.rotation[3 * i] * n[0] + f.rotation[3 * i + 1] * n[1] + f.rotation[3 * i + 2] * n[2];
    for (int k = 0; k < 3; ++k) n[k] = static_cast<float>(r[k]);
}

}  // namespace

// Every vertex goes through the full projection, since one rotation and offset for the whole mesh
// would ignore the curvature of the Earth. When false is returned, the vertices before the failing
// one are already converted and the anchor is not yet cleared, so the mesh can be neither used nor
// passed in again.
bool apply_map_frame(const MapFrame& f, ModelMesh& mesh) {
    for (MeshVertex& v : mesh.vertices) {
        double p[3];
        for (int k = 0; k < 3; ++k) p[k] = mesh.anchor[k] + static_cast<double>(v.position[k]) - f.shift[k];
        if (f.geocentric) {
            double ecef[3] = {p[0] + f.ecef_offset[0], p[1] + f.ecef_offset[1], p[2] + f.ecef_offset[2]};
            double lat = 0, lon = 0, h = 0, e = 0, n = 0;
            ecef_to_geodetic(ecef, lat, lon, h);
            geodetic_to_utm(lat, lon, f.zone, f.south, e, n);
            p[0] = e - f.origin[0];
            p[1] = n - f.origin[1];
            p[2] = h - f.origin[2];
            rotate_normal(f, v.normal);
        }
        for (int k = 0; k < 3; ++k) {
            if (!finite_within(p[k], kMaxCoordinate)) return false;
            // Narrowed to float only now, when the large origin is gone and the number is small
            // for a model near its centre.
            v.position[k] = static_cast<float>(p[k]);
        }
    }
    // Cleared after the loop because each vertex adds it; the positions now stand on their own.
    for (double& a : mesh.anchor) a = 0;
    return true;
}

}  // namespace lq
