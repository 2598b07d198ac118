// The TIN builder in four steps: the points it is built over (the selected
// classes, without far isolated noise), their thinning to the lowest point
// per cell of a grid, the Delaunay kernel over exact predicates
// (terrain/delaunay.cpp), and the mesh made of its triangles.
#include "terrain/tin.h"

#include "pointcloud/pc_classes.h"
#include "terrain/cloud_frame.h"
#include "terrain/delaunay.h"
#include "core/geom/predicates.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <random>
#include <unordered_map>

namespace lq {

namespace {

// The points a TIN is built over and the clouds that hold them; `work` points
// at the pass last made (or at the caller's cloud).
struct TinPoints {
    PointCloud selected, near, thinned;
    const PointCloud* work = nullptr;
    TerrainFrame frame;
    bool framed = false;
};

// The points of the chosen classes and height window, without the far
// isolated ones.
bool prepare_tin_points(const PointCloud& pc, const TinBuildParams& params, TinPoints& tp, std::string& message) {
    tp.work = &pc;
    if (!pc.classification.empty()) {
        if (select_points_for_tin(pc, params.class_mask, params.z_min, params.z_max, tp.selected) < 3) {
            message = "所选类别的点不足 3 个，无法建 TIN";
            return false;
        }
        tp.work = &tp.selected;
    }
    // A point far from the rest with no neighbour near it is noise, no
    // vertex: it would size the thinning grid and stretch triangles over the
    // empty kilometres between it and the survey.
    double mn[3], mx[3];
    pc_get_bounds(*tp.work, mn, mx);
    const double bounds[4] = {mn[0], mn[1], mx[0], mx[1]};
    tp.framed = terrain_frame(*tp.work, bounds, 10.0 / terrain_units(pc).horizontal, tp.frame);
    if (!tp.frame.far.empty()) {
        const PointCloud& w = *tp.work;
        for (int64_t i = 0; i < w.size(); ++i)
            if (!tp.frame.is_far(i)) tp.near.xyz.insert(tp.near.xyz.end(), &w.xyz[3 * i], &w.xyz[3 * i + 3]);
        pc_compute_bounds(tp.near);
        tp.work = &tp.near;
    }
    return true;
}

// The lowest point of each occupied cell of an nx x ny grid of cell 1 / inv
// from (mn[0], mn[1]) (the first of equal heights), cells in row order. A
// grid with more cells than points (the cap's 40 million would take half a
// gigabyte for a cloud of a few spots) gives way to sorting the points by
// cell.
std::vector<int64_t> lowest_per_cell(const PointCloud& work, const double mn[2], double inv, int64_t nx, int64_t ny) {
    const int64_t n = work.size();
    auto cell_of = [&](const double* p) {
        return grid_index_clamped(p[1], mn[1], inv, ny) * nx + grid_index_clamped(p[0], mn[0], inv, nx);
    };
    std::vector<int64_t> lowest;
    if (static_cast<double>(nx) * static_cast<double>(ny) <= 2.0 * static_cast<double>(n)) {
        std::vector<float> best(static_cast<size_t>(nx * ny), 3.0e30f);
        std::vector<int64_t> who(best.size(), -1);
        for (int64_t i = 0; i < n; ++i) {
            const size_t k = static_cast<size_t>(cell_of(&work.xyz[3 * i]));
            const float z = static_cast<float>(work.xyz[3 * i + 2]);
            if (z < best[k]) {
                best[k] = z;
                who[k] = i;
            }
        }
        for (int64_t i : who)
            if (i >= 0) lowest.push_back(i);
    } else {
        struct Keyed {
            int64_t cell;
            float z;
            int64_t i;
        };
        std::vector<Keyed> keyed;
        keyed.reserve(static_cast<size_t>(n));
        for (int64_t i = 0; i < n; ++i) {
            const float z = static_cast<float>(work.xyz[3 * i + 2]);
            if (z < 3.0e30f) keyed.push_back({cell_of(&work.xyz[3 * i]), z, i});  // else no height
        }
        std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
            return a.cell != b.cell ? a.cell < b.cell : (a.z != b.z ? a.z < b.z : a.i < b.i);
        });
        for (size_t j = 0; j < keyed.size(); ++j)
            if (j == 0 || keyed[j].cell != keyed[j - 1].cell) lowest.push_back(keyed[j].i);
    }
    return lowest;
}

// The cloud's box, and its width and height, which must both be more than 0
// for a mesh to stand on it.
bool horizontal_extent(const PointCloud& work, double mn[3], double mx[3], double& w, double& h,
                       std::string& message) {
    pc_get_bounds(work, mn, mx);
    w = mx[0] - mn[0], h = mx[1] - mn[1];
    if (!(w > 0) || !(h > 0)) {
        message = "点云水平范围为 0";
        return false;
    }
    return true;
}

// Thins the working points to about `max_points` (50,000 when not > 0): the
// lowest point of each occupied cell of a grid, cells in row order.
bool thin_tin_points(const PointCloud& pc, int64_t max_points, TinPoints& tp, std::string& message, ProgressFn cb,
                     void* user) {
    const PointCloud& work = *tp.work;
    const int64_t m = max_points > 0 ? max_points : 50000;
    if (work.size() <= m) return true;
    double mn[3], mx[3], w, h;
    if (!horizontal_extent(work, mn, mx, w, h, message)) return false;
    // Over the area the points cover, so that two sites far apart still keep
    // about `m` points between them; the gap between them takes the grid to
    // no more cells than the box alone would, or the toolkit's 40 million.
    const double box_cell = std::sqrt(w * h / static_cast<double>(m));
    double s = std::sqrt((tp.framed ? std::min(tp.frame.area, w * h) : w * h) / static_cast<double>(m));
    s = std::max(s, std::min(box_cell, std::sqrt(w * h / TERRAIN_MAX_CELLS)));
    // The cell of exactly the cap's area gives a row and a column more than
    // the cap holds: it grows until the grid fits.
    double fx = grid_span_cells(w, s), fy = grid_span_cells(h, s);
    for (int k = 0; k < 64 && !grid_size_ok(fx, fy); ++k) {
        s *= 1.001;
        fx = grid_span_cells(w, s);
        fy = grid_span_cells(h, s);
    }
    if (!grid_size_ok(fx, fy)) {
        const double u = terrain_units(pc).horizontal;
        message = grid_too_large_message("TIN 抽稀格网", w * u, h * u, s * u);
        return false;
    }
    const int64_t nx = static_cast<int64_t>(fx), ny = static_cast<int64_t>(fy);
    const std::vector<int64_t> lowest = lowest_per_cell(work, mn, 1.0 / s, nx, ny);
    for (int64_t i : lowest)
        for (int e = 0; e < 3; ++e) tp.thinned.xyz.push_back(work.xyz[3 * i + e]);
    pc_compute_bounds(tp.thinned);
    tp.work = &tp.thinned;
    report_progress(cb, user, 20);
    return true;
}

// The points to insert, in a fixed pseudo-random order (the same with every
// standard library). Of points that coincide on the normalised unit square
// (x' = (x - min x) / D to nine decimals) the first in that order is the
// vertex and the others stay unused vertices; a coordinate that is not a
// number would poison every triangle it touched.
std::vector<int64_t> tin_insertion_order(const PointCloud& work, const double mn[2], double D) {
    const int64_t n = work.size();
    std::vector<int64_t> order(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) order[i] = i;
    std::mt19937 rng(12345u);
    for (int64_t i = 1; i < n; ++i) {
        // Uniform draw from 0..i by rejection.
        uint64_t range = static_cast<uint64_t>(i) + 1, limit = (0x100000000ull / range) * range, v;
        do v = rng();
        while (v >= limit);
        std::swap(order[i], order[static_cast<size_t>(v % range)]);
    }
    // Sorting the rounded coordinates finds the coincident points with flat
    // memory, where a hash set of every point would spend its time
    // allocating nodes.
    std::vector<uint8_t> skip(static_cast<size_t>(n), 0);
    struct Keyed {
        long long a, b;
        int64_t k;
    };
    std::vector<Keyed> keys;
    keys.reserve(static_cast<size_t>(n));
    for (int64_t k = 0; k < n; ++k) {
        const int64_t p = order[k];
        const double x = (work.xyz[3 * p] - mn[0]) / D, y = (work.xyz[3 * p + 1] - mn[1]) / D;
        if (!std::isfinite(x) || !std::isfinite(y))
            skip[static_cast<size_t>(p)] = 1;
        else
            keys.push_back({std::llrint(x * 1e9), std::llrint(y * 1e9), k});
    }
    std::sort(keys.begin(), keys.end(), [](const Keyed& u, const Keyed& v) {
        return u.a != v.a ? u.a < v.a : (u.b != v.b ? u.b < v.b : u.k < v.k);
    });
    for (size_t j = 1; j < keys.size(); ++j)
        if (keys[j].a == keys[j - 1].a && keys[j].b == keys[j - 1].b)
            skip[static_cast<size_t>(order[static_cast<size_t>(keys[j].k)])] = 1;
    std::vector<int64_t> ids;
    ids.reserve(keys.size());
    for (int64_t p : order)
        if (!skip[static_cast<size_t>(p)]) ids.push_back(p);
    return ids;
}

// The mesh: every working point a vertex, in order, and the kernel's
// triangles but those below 1e-14 of the normalised unit square, slivers of
// points that almost coincide.
bool emit_tin(const PointCloud& pc, const PointCloud& work, const std::vector<int64_t>& triangles, const double mn[2],
              double D, TinMesh& mesh, std::string& message) {
    const int64_t n = work.size();
    mesh.x.resize(static_cast<size_t>(n));
    mesh.y.resize(static_cast<size_t>(n));
    mesh.z.resize(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        mesh.x[i] = work.xyz[3 * i];
        mesh.y[i] = work.xyz[3 * i + 1];
        mesh.z[i] = work.xyz[3 * i + 2];
    }
    mesh.triangles.reserve(triangles.size());
    auto nx = [&](int64_t v) { return (mesh.x[v] - mn[0]) / D; };
    auto ny = [&](int64_t v) { return (mesh.y[v] - mn[1]) / D; };
    for (size_t t = 0; t + 2 < triangles.size(); t += 3) {
        const int64_t* v = &triangles[t];
        const double area =
            (nx(v[1]) - nx(v[0])) * (ny(v[2]) - ny(v[0])) - (nx(v[2]) - nx(v[0])) * (ny(v[1]) - ny(v[0]));
        if (!(area >= 1e-14)) continue;
        mesh.triangles.insert(mesh.triangles.end(), v, v + 3);
    }
    if (mesh.triangles.empty()) {
        message = "TIN 生成失败（0 个有效三角形）";
        return false;
    }
    const TerrainUnits u = terrain_units(pc);
    mesh.unit_across = u.horizontal;
    mesh.unit_up = u.vertical;
    return true;
}

}  // namespace

bool tin_in_circle(double ax, double ay, double bx, double by, double cx, double cy, double px, double py) {
    return incircle(ax, ay, bx, by, cx, cy, px, py) > 0;
}

int64_t tin_locate_point(const std::vector<TinTriangle>& tris, const std::vector<int64_t>& live, int64_t& hint,
                         double px, double py, const std::vector<double>& xs, const std::vector<double>& ys) {
    int64_t t = hint;
    if (t < 0 || t >= static_cast<int64_t>(tris.size()) || !tris[static_cast<size_t>(t)].alive) {
        t = -1;
        for (int64_t id : live)
            if (tris[static_cast<size_t>(id)].alive) {
                t = id;
                break;
            }
        if (t < 0) return -1;
    }
    auto outside = [&](const TinTriangle& T, int e) {
        const int64_t a = T.v[e], b = T.v[(e + 1) % 3];
        return orient2d(xs[a], ys[a], xs[b], ys[b], px, py) < 0;
    };
    for (int64_t step = 0; step < 1000000; ++step) {
        const TinTriangle& T = tris[static_cast<size_t>(t)];
        int crossed = -1;
        for (int e = 0; e < 3 && crossed < 0; ++e)
            if (outside(T, e)) crossed = e;
        if (crossed < 0) {
            hint = t;
            return t;
        }
        const int64_t nb = T.nb[(crossed + 2) % 3];
        if (nb < 0 || !tris[static_cast<size_t>(nb)].alive) {
            hint = t;
            return t;
        }
        t = nb;
    }
    for (int64_t id : live) {
        const TinTriangle& T = tris[static_cast<size_t>(id)];
        if (T.alive && !outside(T, 0) && !outside(T, 1) && !outside(T, 2)) {
            hint = id;
            return id;
        }
    }
    return -1;
}

int64_t select_points_for_tin(const PointCloud& src, uint32_t class_mask, double z_min, double z_max,
                              PointCloud& dst) {
    pc_clear(dst);
    const int64_t n = src.size();
    if (n == 0 || src.classification.empty()) return 0;
    const bool window = z_min < z_max;
    std::vector<int64_t> keep;
    for (int64_t i = 0; i < n; ++i) {
        unsigned c = src.classification[i];
        if (c >= 32 || !((class_mask >> c) & 1u)) continue;
        double z = src.xyz[3 * i + 2];
        if (window && !(z_min <= z && z <= z_max)) continue;
        keep.push_back(i);
    }
    if (keep.empty()) return 0;
    dst.source_path = src.source_path;
    dst.source_type = src.source_type;
    las_header_copy_assign(dst.header, src.header);
    const size_t m = keep.size();
    dst.xyz.resize(3 * m);
    dst.classification.resize(m);
    if (!src.intensity.empty()) dst.intensity.resize(m);
    if (!src.rgb.empty()) dst.rgb.resize(3 * m);
    if (!src.gps_time.empty()) dst.gps_time.resize(m);
    for (size_t k = 0; k < m; ++k) {
        size_t i = static_cast<size_t>(keep[k]);
        for (int e = 0; e < 3; ++e) dst.xyz[3 * k + e] = src.xyz[3 * i + e];
        dst.classification[k] = src.classification[i];
        if (!src.intensity.empty()) dst.intensity[k] = src.intensity[i];
        if (!src.rgb.empty())
            for (int e = 0; e < 3; ++e) dst.rgb[3 * k + e] = src.rgb[3 * i + e];
        if (!src.gps_time.empty()) dst.gps_time[k] = src.gps_time[i];
    }
    pc_compute_bounds(dst);
    return static_cast<int64_t>(m);
}

bool tin_build(const PointCloud& pc, const TinBuildParams& params, int64_t max_points, TinMesh& mesh,
               std::string& message, ProgressFn cb, void* user) {
    TinMesh empty;
    tin_mesh_move_assign(mesh, empty);
    if (pc.size() == 0) {
        message = "点云为空";
        return false;
    }
    try {
        TinPoints tp;
        if (!prepare_tin_points(pc, params, tp, message) || !thin_tin_points(pc, max_points, tp, message, cb, user))
            return false;
        const PointCloud& work = *tp.work;
        if (work.size() < 3) {
            message = "建 TIN 的点不足 3 个";
            return false;
        }
        double mn[3], mx[3], w, h;
        if (!horizontal_extent(work, mn, mx, w, h, message)) return false;
        const double D = std::max(w, h);
        std::vector<int64_t> triangles;
        if (!delaunay_triangulate(&work.xyz[0], &work.xyz[1], 3, tin_insertion_order(work, mn, D), triangles,
                                  DelaunayProgress{cb, user, 20, 90})) {
            message = "TIN 腔为空";
            return false;
        }
        report_progress(cb, user, 92);
        if (!emit_tin(pc, work, triangles, mn, D, mesh, message)) return false;
        report_progress(cb, user, 100);
        return true;
    } catch (const std::bad_alloc&) {
        TinMesh none;
        tin_mesh_move_assign(mesh, none);
        message = "内存不足，请减少建 TIN 的点数";
        return false;
    }
}

void tin_smooth(TinMesh& mesh, int32_t iterations, double factor) {
    if (iterations <= 0 || mesh.triangles.size() < 3) return;
    if (!(factor > 0) || factor > 1) factor = 0.5;
    const size_t nv = mesh.z.size();
    if (mesh.x.size() < nv || mesh.y.size() < nv) return;
    std::vector<std::vector<int64_t>> nbrs(nv);
    struct EdgeUse {
        int64_t a, b;
        int32_t count;
    };
    std::unordered_map<uint64_t, EdgeUse> uses;
    const size_t nt = mesh.triangles.size() / 3;
    for (size_t t = 0; t < nt; ++t) {
        const int64_t* v = &mesh.triangles[3 * t];
        if (v[0] < 0 || v[1] < 0 || v[2] < 0 || static_cast<size_t>(v[0]) >= nv || static_cast<size_t>(v[1]) >= nv ||
            static_cast<size_t>(v[2]) >= nv)
            continue;  // a triangle naming a vertex that does not exist is no part of the mesh
        for (int e = 0; e < 3; ++e) {
            int64_t a = v[e], b = v[(e + 1) % 3];
            if (a == b) continue;
            int64_t lo = std::min(a, b), hi = std::max(a, b);
            EdgeUse& u = uses.try_emplace((static_cast<uint64_t>(lo) << 32) ^ static_cast<uint64_t>(hi),
                                          EdgeUse{lo, hi, 0})
                             .first->second;
            if (u.a != lo || u.b != hi) continue;  // folded-key collision of ids beyond 32 bits
            if (u.count++ == 0) {
                nbrs[a].push_back(b);
                nbrs[b].push_back(a);
            }
        }
    }
    std::vector<uint8_t> boundary(nv, 0);
    for (const auto& kv : uses)
        if (kv.second.count == 1) boundary[kv.second.a] = boundary[kv.second.b] = 1;
    std::vector<double> change(nv);
    for (int32_t it = 0; it < iterations; ++it) {
        for (size_t v = 0; v < nv; ++v) {
            change[v] = 0;
            if (boundary[v] || nbrs[v].empty()) continue;
            double s = 0;
            for (int64_t q : nbrs[v]) s += mesh.z[q];
            change[v] = factor * (s / static_cast<double>(nbrs[v].size()) - mesh.z[v]);
        }
        for (size_t v = 0; v < nv; ++v)
            if (!boundary[v]) mesh.z[v] += change[v];
    }
}

bool tin_to_dem(const TinMesh& mesh, double cell, DemGrid& out, std::string& message, ProgressFn cb, void* user) {
    DemGrid empty;
    dem_grid_move_assign(out, empty);
    if (mesh.triangles.size() < 3) {
        message = "TIN 为空";
        return false;
    }
    // The cell is metres, as dem_build reads it; the grid lies in the mesh's
    // own unit.
    if (!(cell > 0)) cell = 1;
    if (mesh.unit_across > 0 && std::isfinite(mesh.unit_across)) cell /= mesh.unit_across;
    const size_t nv = std::min({mesh.x.size(), mesh.y.size(), mesh.z.size()});
    if (nv == 0) {
        message = "TIN 为空";
        return false;
    }
    double minx = 1e300, miny = 1e300, maxx = -1e300, maxy = -1e300;
    for (size_t i = 0; i < nv; ++i) {
        minx = std::min(minx, mesh.x[i]);
        maxx = std::max(maxx, mesh.x[i]);
        miny = std::min(miny, mesh.y[i]);
        maxy = std::max(maxy, mesh.y[i]);
    }
    double fx = std::floor((maxx - minx) / cell) + 2, fy = std::floor((maxy - miny) / cell) + 2;
    if (!std::isfinite(fx) || !std::isfinite(fy) || !grid_size_ok(fx, fy)) {
        message = "DEM 格网过大，请加大格距";
        return false;
    }
    try {
        DemGrid g;
        g.nx = static_cast<int64_t>(fx);
        g.ny = static_cast<int64_t>(fy);
        g.cell = cell;
        g.origin_x = minx;
        g.origin_y = miny;
        g.unit_across = mesh.unit_across;
        g.unit_up = mesh.unit_up;
        g.z.assign(static_cast<size_t>(g.nx * g.ny), DEM_NODATA);
        g.mask.assign(g.z.size(), 1);
        int64_t filled = 0;
        const size_t nt = mesh.triangles.size() / 3;
        for (size_t i = 0; i < nt; ++i) {
            const int64_t* v = &mesh.triangles[3 * i];
            if (v[0] < 0 || v[1] < 0 || v[2] < 0 || static_cast<size_t>(v[0]) >= nv ||
                static_cast<size_t>(v[1]) >= nv || static_cast<size_t>(v[2]) >= nv)
                continue;
            const double x0 = mesh.x[v[0]], y0 = mesh.y[v[0]], z0 = mesh.z[v[0]];
            const double x1 = mesh.x[v[1]], y1 = mesh.y[v[1]], z1 = mesh.z[v[1]];
            const double x2 = mesh.x[v[2]], y2 = mesh.y[v[2]], z2 = mesh.z[v[2]];
            const double d = (y1 - y2) * (x0 - x2) + (y0 - y2) * (x2 - x1);
            if (!(std::fabs(d) >= 1e-15)) continue;
            auto lo = [&](double m, double o, int64_t n) {
                return static_cast<int64_t>(std::clamp(std::floor((m - o) / cell) - 1, 0.0, static_cast<double>(n - 1)));
            };
            auto hi = [&](double m, double o, int64_t n) {
                return static_cast<int64_t>(std::clamp(std::ceil((m - o) / cell) + 1, 0.0, static_cast<double>(n - 1)));
            };
            const int64_t c0 = lo(std::min({x0, x1, x2}), minx, g.nx), c1 = hi(std::max({x0, x1, x2}), minx, g.nx);
            const int64_t r0 = lo(std::min({y0, y1, y2}), miny, g.ny), r1 = hi(std::max({y0, y1, y2}), miny, g.ny);
            for (int64_t r = r0; r <= r1; ++r) {
                const double py = miny + (static_cast<double>(r) + 0.5) * cell;
                for (int64_t c = c0; c <= c1; ++c) {
                    const double px = minx + (static_cast<double>(c) + 0.5) * cell;
                    double w0 = ((y1 - y2) * (px - x2) + (x2 - x1) * (py - y2)) / d;
                    double w1 = ((y2 - y0) * (px - x2) + (x0 - x2) * (py - y2)) / d;
                    double w2 = 1 - w0 - w1;
                    if (w0 >= -1e-9 && w1 >= -1e-9 && w2 >= -1e-9) {
                        size_t k = static_cast<size_t>(r * g.nx + c);
                        if (g.z[k] == DEM_NODATA) {
                            g.mask[k] = 0;
                            ++filled;
                        }
                        g.z[k] = static_cast<float>(w0 * z0 + w1 * z1 + w2 * z2);
                    }
                }
            }
            if ((i & 4095) == 0) report_progress(cb, user, static_cast<int>(i * 100 / nt));
        }
        g.filled_cells = filled;
        g.nodata_cells = g.nx * g.ny - filled;
        dem_grid_move_assign(out, g);
        report_progress(cb, user, 100);
        return true;
    } catch (const std::bad_alloc&) {
        message = "DEM 格网过大，请加大格距";
        return false;
    }
}

}  // namespace lq
