// Contours traced straight on a TIN: one segment per triangle and level,
// chained forward through shared end points.
#include "terrain/contours.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <unordered_map>
#include <unordered_set>

namespace lq {

namespace {

// NaN and values beyond the int64 range are clamped, since llround gives no defined result for
// them.
inline int64_t round_half_away(double v) {
    if (!(v > -9.0e18)) return INT64_MIN;
    if (v > 9.0e18) return INT64_MAX;
    return static_cast<int64_t>(std::llround(v));
}

using Key = std::pair<int64_t, int64_t>;
// The shift mixes high bits into the low ones. Maps compare the full pair, so a hash collision
// costs time but never joins two different points.
struct KeyHash {
    size_t operator()(const Key& k) const {
        uint64_t f = static_cast<uint64_t>(k.second) ^ (static_cast<uint64_t>(k.first) * 2000003ull);
        return static_cast<size_t>(f ^ (f >> 29));
    }
};
// Equality depends on the order of a and b, so the ends must be put in a fixed order before a
// segment is looked up.
struct SegKey {
    Key a, b;
    bool operator==(const SegKey& o) const { return a == o.a && b == o.b; }
};
struct SegKeyHash {
    size_t operator()(const SegKey& k) const { return KeyHash{}(k.a) * 31 ^ KeyHash{}(k.b); }
};

}  // namespace

// Rounds to a millionth of a unit, finer than contour_end_key: 12.3456784 gives 12345678.
std::pair<int64_t, int64_t> tin_contour_point_pair(double x, double y) {
    return {round_half_away(x * 1000000.0), round_half_away(y * 1000000.0)};
}

// Two different pairs can fold to the same number, so equal keys alone do not prove equal points.
// The arithmetic is unsigned so that overflow wraps.
int64_t tin_contour_point_key(double x, double y) {
    Key k = tin_contour_point_pair(x, y);
    return static_cast<int64_t>(static_cast<uint64_t>(k.second) ^ (static_cast<uint64_t>(k.first) * 2000003ull));
}

// Linear interpolation along edge a-b: heights 10 and 20 at level 15 give t = 0.5. The two heights
// must differ, and both indices must be valid. Two triangles may pass the same edge in opposite
// directions, and the tiny rounding difference is why ends are matched by rounded keys.
void tin_contour_edge_point(const TinMesh& mesh, int64_t a, int64_t b, double level, double& x, double& y) {
    const double t = (level - mesh.z[a]) / (mesh.z[b] - mesh.z[a]);
    x = mesh.x[a] + t * (mesh.x[b] - mesh.x[a]);
    y = mesh.y[a] + t * (mesh.y[b] - mesh.y[a]);
}

// Handles one level at a time: cut the triangles, index the segment ends, chain them, then clear
// the working containers for the next level. On success message is left untouched.
bool contours_from_tin(const TinMesh& mesh, double interval, double z_min, double z_max,
                       std::vector<TerrainPolyline>& out, std::string& message, ProgressFn cb, void* user) {
    out.clear();
    if (!(interval > 0)) {
        message = "等高距必须大于 0";
        return false;
    }
    if (tin_triangle_count(mesh) < 1) {
        message = "TIN 为空";
        return false;
    }
    // The shortest coordinate array sets the vertex count, so an index below nv is valid in all
    // three.
    const size_t nv = std::min({mesh.x.size(), mesh.y.size(), mesh.z.size()});
    double zmin = 1e300, zmax = -1e300;
    for (size_t i = 0; i < nv; ++i) {
        zmin = std::min(zmin, mesh.z[i]);
        zmax = std::max(zmax, mesh.z[i]);
    }
    if (z_min > 0 && z_max > z_min) {
        zmax = std::min(zmax, z_max);
        zmin = std::max(zmin, z_min);
    }
    // Limits that miss the mesh leave zmax below zmin; that case passes here and ends at the check
    // for the first level.
    if (!(std::floor((zmax - zmin) / interval) + 1 <= 5000) && zmax >= zmin) {
        message = "等高距过小，等高线层数超限（>5000）";
        return false;
    }
    const double first = std::ceil(zmin / interval) * interval;
    // No level within the range counts as success with an empty result, whereas contours_from_dem
    // returns false.
    if (!(zmax >= first)) return true;
    const double range = zmax - zmin + 1e-9;
    const size_t nt = mesh.triangles.size() / 3;
    try {
        std::vector<double> x1, y1, x2, y2;
        std::vector<Key> ka, kb;
        std::unordered_map<Key, std::vector<int64_t>, KeyHash> map;
        std::unordered_set<SegKey, SegKeyHash> seen;
        std::vector<uint8_t> used;
        int guard = 0;
        // The guard ends the loop even if the interval is too small to change level.
        for (double level = first; zmax >= level && guard < 6000; level += interval, ++guard) {
            x1.clear();
            y1.clear();
            x2.clear();
            y2.clear();
            ka.clear();
            kb.clear();
            map.clear();
            seen.clear();
            for (size_t t = 0; t < nt; ++t) {
                const int64_t* v = &mesh.triangles[3 * t];
                // A triangle with an index outside the vertex arrays is skipped; the rest of the
                // mesh is still traced.
                if (v[0] < 0 || v[1] < 0 || v[2] < 0 || static_cast<size_t>(v[0]) >= nv ||
                    static_cast<size_t>(v[1]) >= nv || static_cast<size_t>(v[2]) >= nv)
                    continue;
                double px[2], py[2];
                int found = 0;
                for (int j = 0; j < 3 && found < 2; ++j) {
                    int64_t a = v[j], b = v[(j + 1) % 3];
                    double za = mesh.z[a], zb = mesh.z[b];
                    // Edges with equal end heights are left out here, before the interpolation
                    // divides by the height difference.
                    if ((za > level && zb > level) || (za < level && zb < level) || za == zb) continue;
                    tin_contour_edge_point(mesh, a, b, level, px[found], py[found]);
                    ++found;
                }
                if (found != 2) continue;
                Key k0 = tin_contour_point_pair(px[0], py[0]), k1 = tin_contour_point_pair(px[1], py[1]);
                // A vertex on the level gives a segment of no length, and an
                // edge lying in the level is found by both its triangles: such
                // segments would only make empty or doubled-back polylines.
                if (k0 == k1) continue;
                // Orders the ends so that a segment has the same key whichever way its triangle
                // runs: (5,1)-(3,9) is stored as (3,9)-(5,1).
                SegKey sk = k0 < k1 ? SegKey{k0, k1} : SegKey{k1, k0};
                if (!seen.insert(sk).second) continue;
                x1.push_back(px[0]);
                y1.push_back(py[0]);
                x2.push_back(px[1]);
                y2.push_back(py[1]);
                ka.push_back(k0);
                kb.push_back(k1);
            }
            const size_t ns = x1.size();
            for (size_t s = 0; s < ns; ++s) {
                // Each segment is listed under both its ends, so the chain can enter it from
                // either side.
                map[ka[s]].push_back(static_cast<int64_t>(s));
                map[kb[s]].push_back(static_cast<int64_t>(s));
            }
            used.assign(ns, 0);
            for (size_t s = 0; s < ns; ++s) {
                if (used[s]) continue;
                used[s] = 1;
                TerrainPolyline pl;
                pl.elevation = level;
                pl.points = {x1[s], y1[s], level, x2[s], y2[s], level};
                Key cur = kb[s];
                // Follows unused segments from the second end until none is left at the current
                // point. A ring stops on returning to its start when no unused segment remains
                // there, with the first point repeated as the last.
                for (;;) {
                    int64_t next = -1;
                    auto it = map.find(cur);
                    if (it != map.end())
                        for (int64_t q : it->second)
                            if (!used[q]) {
                                next = q;
                                break;
                            }
                    if (next < 0) break;
                    used[next] = 1;
                    // Entering by the first end appends the second, and the reverse, so cur is
                    // always the key of the last point added.
                    if (ka[next] == cur) {
                        pl.points.insert(pl.points.end(), {x2[next], y2[next], level});
                        cur = kb[next];
                    } else {
                        pl.points.insert(pl.points.end(), {x1[next], y1[next], level});
                        cur = ka[next];
                    }
                }
                out.push_back(std::move(pl));
            }
            if (cb) cb(static_cast<int>((level - zmin) * 100 / range), user);
        }
        return true;
    } catch (const std::bad_alloc&) {
        // Levels already traced are discarded too, so false always comes with an empty result.
        out.clear();
        message = "内存不足，请加大等高距";
        return false;
    }
}

}  // namespace lq
