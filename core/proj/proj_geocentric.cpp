/*
 * Converts points of a map coordinate system to earth-centred coordinates through PROJ and derives
 * local axis frames from them. crs_frame_to_ecef opens an EcefTransform, sends a point and two
 * neighbours through to_ecef and builds its axes from the differences. enu_frame_wgs84 reaches the
 * same kind of frame by formula alone, without PROJ. open must succeed before to_ecef, which
 * otherwise returns false.
 */
#include "core/proj/proj_geocentric.h"

#include "core/proj/proj_binding.h"
#include "core/text/numbers.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace lq {

namespace {

// A zero vector stays as it is, since dividing by its length would give NaN.
void normalise(double v[3]) {
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (n > 0)
        for (int k = 0; k < 3; ++k) v[k] /= n;
}

void cross(const double a[3], const double b[3], double o[3]) {
    o[0] = a[1] * b[2] - a[2] * b[1];
    o[1] = a[2] * b[0] - a[0] * b[2];
    o[2] = a[0] * b[1] - a[1] * b[0];
}

// PROJ marks a point it cannot convert with HUGE_VAL. The limit of 1e8 m, over fifteen earth
// radii, also rejects results that are finite but absurd.
bool finite3(const PJ_COORD& c) {
    return std::isfinite(c.xyz.x) && std::isfinite(c.xyz.y) && std::isfinite(c.xyz.z) &&
           c.xyz.x != HUGE_VAL && std::fabs(c.xyz.x) < 1e8 && std::fabs(c.xyz.y) < 1e8 && std::fabs(c.xyz.z) < 1e8;
}

}  // namespace

// The return value tells whether the prefix is there, ok whether the numbers hold: "ENU:95,10"
// returns true with ok false.
bool parse_enu_srs(const std::string& srs, double& lat, double& lon, bool& ok) {
    ok = false;
    if (srs.size() <= 4 || (srs.compare(0, 4, "ENU:") != 0 && srs.compare(0, 4, "enu:") != 0)) return false;
    const std::string v = srs.substr(4);
    const size_t comma = v.find(',');
    ok = comma != std::string::npos && parse_finite(v.substr(0, comma), lat) && parse_finite(v.substr(comma + 1), lon) &&
         std::fabs(lat) <= 90 && std::fabs(lon) <= 180;
    return true;
}

EcefFrame enu_frame_wgs84(double lat_deg, double lon_deg, double h) {
    const double a = 6378137.0, f = 1 / 298.257223563, e2 = f * (2 - f);
    const double lat = lat_deg * M_PI / 180, lon = lon_deg * M_PI / 180;
    const double sl = std::sin(lat), cl = std::cos(lat), so = std::sin(lon), co = std::cos(lon);
    // N is the ellipsoid's radius of curvature across the meridian: 6378137 m at the equator,
    // about 6399594 m at a pole.
    const double N = a / std::sqrt(1 - e2 * sl * sl);
    EcefFrame fr;
    fr.origin[0] = (N + h) * cl * co;
    fr.origin[1] = (N + h) * cl * so;
    // The factor (1 - e2) accounts for the flattening: at latitude 90 and h = 0 this gives about
    // 6356752 m, the polar radius.
    fr.origin[2] = (N * (1 - e2) + h) * sl;
    const double east[3] = {-so, co, 0}, north[3] = {-sl * co, -sl * so, cl}, up[3] = {cl * co, cl * so, sl};
    for (int k = 0; k < 3; ++k) fr.east[k] = east[k], fr.north[k] = north[k], fr.up[k] = up[k];
    return fr;
}

// The transformation is freed before the context it was made in.
EcefTransform::~EcefTransform() {
    if (!proj_loaded()) return;
    const ProjApi& p = proj_api();
    if (pj_) p.proj_destroy(static_cast<PJ*>(pj_));
    if (ctx_) p.proj_context_destroy(static_cast<PJ_CONTEXT*>(ctx_));
}

bool EcefTransform::open(const std::string& crs, std::string& msg) {
    if (crs.empty()) {
        msg = "坐标系为空";
        return false;
    }
    if (!proj_loaded() && !load_proj(msg)) return false;
    const ProjApi& p = proj_api();
    PJ_CONTEXT* ctx = new_proj_context(msg);
    if (!ctx) return false;
    PJ* raw = p.proj_create_crs_to_crs(ctx, crs.c_str(), "EPSG:4978", nullptr);
    PJ* tr = raw ? p.proj_normalize_for_visualization(ctx, raw) : nullptr;
    // Normalising returns a new object, so the first one is freed whether or not that worked.
    if (raw) p.proj_destroy(raw);
    if (!tr) {
        p.proj_context_destroy(ctx);
        msg = "PROJ 无法识别坐标系：" + crs;
        return false;
    }
    ctx_ = ctx;
    pj_ = tr;
    return true;
}

bool EcefTransform::to_ecef(double* xyz, size_t count) const {
    if (!pj_) return false;
    const ProjApi& p = proj_api();
    // Points go through a buffer of at most 65536, which bounds the extra memory for large arrays.
    std::vector<PJ_COORD> c(std::min<size_t>(count, 65536));
    for (size_t done = 0; done < count;) {
        const size_t n = std::min(c.size(), count - done);
        double* q = xyz + 3 * done;
        for (size_t k = 0; k < n; ++k) {
            c[k].v[0] = q[3 * k], c[k].v[1] = q[3 * k + 1], c[k].v[2] = q[3 * k + 2], c[k].v[3] = 0;
        }
        p.proj_trans_array(static_cast<PJ*>(pj_), PJ_FWD, n, c.data());
        for (size_t k = 0; k < n; ++k) {
            // Points converted before the bad one have already been overwritten, so after false
            // the array holds mixed coordinates.
            if (!finite3(c[k])) return false;
            q[3 * k] = c[k].xyz.x, q[3 * k + 1] = c[k].xyz.y, q[3 * k + 2] = c[k].xyz.z;
        }
        done += n;
    }
    return true;
}

bool crs_frame_to_ecef(const std::string& crs, double x, double y, double z, EcefFrame& frame, bool& geographic,
                       std::string& msg) {
    geographic = false;
    EcefTransform t;
    if (!t.open(crs, msg)) return false;
    // The point itself, then its neighbours one unit along the first and the second axis.
    double c[9] = {x, y, z, x + 1, y, z, x, y + 1, z};
    if (!t.to_ecef(c, 3)) {
        msg = "PROJ 无法换算该点到地心坐标：" + crs;
        return false;
    }
    const double de[3] = {c[3] - c[0], c[4] - c[1], c[5] - c[2]};
    // One unit of a projected system is about a metre (or a foot); one of a
    // geographic system is tens of kilometres.
    geographic = std::sqrt(de[0] * de[0] + de[1] * de[1] + de[2] * de[2]) > 1000;
    double e[3] = {de[0], de[1], de[2]};
    double n[3] = {c[6] - c[0], c[7] - c[1], c[8] - c[2]};
    normalise(e);
    const double d = n[0] * e[0] + n[1] * e[1] + n[2] * e[2];
    // Takes out the part of n along e, which must already have unit length: e = (1,0,0) and n =
    // (0.1,1,0) give d = 0.1 and leave (0,1,0).
    for (int k = 0; k < 3; ++k) n[k] -= d * e[k];
    normalise(n);
    double u[3];
    // East cross north points away from the earth; the swapped order would point down.
    cross(e, n, u);
    for (int k = 0; k < 3; ++k) {
        frame.origin[k] = c[k];
        frame.east[k] = e[k], frame.north[k] = n[k], frame.up[k] = u[k];
    }
    return true;
}

}  // namespace lq
