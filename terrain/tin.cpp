// Delaunay TIN by incremental insertion (Bowyer-Watson) on coordinates
// normalised to the unit square, inside a large enclosing triangle.
#include "terrain/tin.h"

#include "pointcloud/pc_classes.h"
#include "terrain/cloud_frame.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <random>
#include <unordered_map>

namespace lq {

namespace {

inline double cross_edge(double x0, double y0, double x1, double y1, double px, double py) {
    return (x1 - x0) * (py - y0) - (y1 - y0) * (px - x0);
}

// Locates from `start`; shared by the public walk and the builder. The
// public walk always tests the edges from the first; the builder passes
// `stir` != 0 and starts at an edge drawn from a small generator instead:
// around nearly cocircular or collinear points (coordinates quantised to
// millimetres) a walk with a fixed edge order can circle for ever, while one
// with a varying order leaves such a loop at once.
int64_t locate_from(const std::vector<TinTriangle>& tris, const std::vector<int64_t>& live, int64_t& hint,
                    int64_t start, double px, double py, const std::vector<double>& xs,
                    const std::vector<double>& ys, uint32_t stir = 0) {
    int64_t t = start;
    for (int64_t step = 0; step < 1000000; ++step) {
        const TinTriangle& T = tris[static_cast<size_t>(t)];
        int crossed = -1;
        int first = 0;
        if (stir) {
            stir ^= stir << 13;
            stir ^= stir >> 17;
            stir ^= stir << 5;
            first = static_cast<int>(stir % 3);
        }
        for (int i = 0; i < 3; ++i) {
            const int e = (first + i) % 3;
            int64_t a = T.v[e], b = T.v[(e + 1) % 3];
            if (cross_edge(xs[a], ys[a], xs[b], ys[b], px, py) < 0) {
                crossed = e;
                break;
            }
        }
        if (crossed < 0) {
            hint = t;
            return t;
        }
        int64_t nb = T.nb[(crossed + 2) % 3];
        if (nb < 0 || !tris[static_cast<size_t>(nb)].alive) {
            hint = t;
            return t;
        }
        t = nb;
    }
    for (int64_t id : live) {
        const TinTriangle& T = tris[static_cast<size_t>(id)];
        if (!T.alive) continue;
        bool inside = true;
        for (int e = 0; e < 3 && inside; ++e) {
            int64_t a = T.v[e], b = T.v[(e + 1) % 3];
            inside = cross_edge(xs[a], ys[a], xs[b], ys[b], px, py) >= 0;
        }
        if (inside) {
            hint = id;
            return id;
        }
    }
    return -1;
}

inline double in_circle_det(double ax, double ay, double bx, double by, double cx, double cy, double px,
                            double py) {
    ax -= px;
    ay -= py;
    bx -= px;
    by -= py;
    cx -= px;
    cy -= py;
    double a2 = ax * ax + ay * ay, b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
    return ax * (by * c2 - b2 * cy) - ay * (bx * c2 - b2 * cx) + a2 * (bx * cy - cx * by);
}

// Sets t's neighbour across the edge {u, w} (either direction) to `to`.
inline void set_neighbour(TinTriangle& t, int64_t u, int64_t w, int64_t to) {
    for (int k = 0; k < 3; ++k) {
        int64_t a = t.v[(k + 1) % 3], b = t.v[(k + 2) % 3];
        if ((a == u && b == w) || (a == w && b == u)) {
            t.nb[k] = to;
            return;
        }
    }
}

// Position of a cell of a 2^16 x 2^16 grid along the Hilbert curve.
uint32_t hilbert_index(uint32_t x, uint32_t y) {
    uint32_t d = 0;
    for (uint32_t s = 1u << 15; s > 0; s >>= 1) {
        const uint32_t rx = (x & s) ? 1u : 0u, ry = (y & s) ? 1u : 0u;
        d += s * s * ((3u * rx) ^ ry);
        if (ry == 0) {
            if (rx == 1) {
                x = 65535u - x;
                y = 65535u - y;
            }
            std::swap(x, y);
        }
    }
    return d;
}

// Turns the shuffled order into a biased randomised insertion order: rounds
// of doubling size taken from the shuffled order (the last half, the quarter
// before it, ...), each round sorted along a Hilbert curve. Consecutive
// points then lie close together, so a walk from the previous insertion is
// short, while the rounds keep the cavities as small as a random order does.
// The triangulation does not depend on the order, only the time does.
void brio_order(std::vector<int64_t>& order, const std::vector<double>& xs, const std::vector<double>& ys) {
    const size_t n = order.size();
    std::vector<std::pair<uint32_t, int64_t>> keyed(n);
    for (size_t k = 0; k < n; ++k) {
        const int64_t p = order[k];
        auto q = [](double v) {
            double t = v * 65536.0;
            return !(t >= 0) ? 0u : (t >= 65535.0 ? 65535u : static_cast<uint32_t>(t));
        };
        keyed[k] = {hilbert_index(q(xs[p]), q(ys[p])), p};
    }
    size_t end = n;
    std::vector<size_t> starts;
    while (end > 1024) {
        starts.push_back(end / 2);
        end /= 2;
    }
    starts.push_back(0);
    size_t hi = n;
    for (size_t s : starts) {
        // Ties (points in one fine cell) keep their shuffled order.
        std::stable_sort(keyed.begin() + static_cast<std::ptrdiff_t>(s), keyed.begin() + static_cast<std::ptrdiff_t>(hi),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        hi = s;
    }
    for (size_t k = 0; k < n; ++k) order[k] = keyed[k].second;
}

}  // namespace

bool tin_in_circle(double ax, double ay, double bx, double by, double cx, double cy, double px, double py) {
    return in_circle_det(ax, ay, bx, by, cx, cy, px, py) > 0;
}

int64_t tin_locate_point(const std::vector<TinTriangle>& tris, const std::vector<int64_t>& live, int64_t& hint,
                         double px, double py, const std::vector<double>& xs, const std::vector<double>& ys) {
    int64_t start = hint;
    if (start < 0 || start >= static_cast<int64_t>(tris.size()) || !tris[static_cast<size_t>(start)].alive) {
        start = -1;
        for (int64_t id : live)
            if (tris[static_cast<size_t>(id)].alive) {
                start = id;
                break;
            }
        if (start < 0) return -1;
    }
    return locate_from(tris, live, hint, start, px, py, xs, ys);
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
        PointCloud selected, thinned;
        const PointCloud* work = &pc;
        if (!pc.classification.empty()) {
            if (select_points_for_tin(pc, params.class_mask, params.z_min, params.z_max, selected) < 3) {
                message = "所选类别的点不足 3 个，无法建 TIN";
                return false;
            }
            work = &selected;
        }
        // A point far from the rest with no neighbour near it is noise, no
        // vertex: it would size the thinning grid and stretch triangles over
        // the empty kilometres between it and the survey.
        PointCloud near;
        TerrainFrame f;
        bool framed = false;
        {
            double mn[3], mx[3];
            pc_get_bounds(*work, mn, mx);
            const double bounds[4] = {mn[0], mn[1], mx[0], mx[1]};
            framed = terrain_frame(*work, bounds, 10.0 / terrain_units(pc).horizontal, f);
            if (!f.far.empty()) {
                for (int64_t i = 0; i < work->size(); ++i)
                    if (!f.is_far(i)) near.xyz.insert(near.xyz.end(), &work->xyz[3 * i], &work->xyz[3 * i + 3]);
                pc_compute_bounds(near);
                work = &near;
            }
        }
        const int64_t m = max_points > 0 ? max_points : 50000;
        if (work->size() > m) {
            double mn[3], mx[3];
            pc_get_bounds(*work, mn, mx);
            double w = mx[0] - mn[0], h = mx[1] - mn[1];
            if (!(w > 0) || !(h > 0)) {
                message = "点云水平范围为 0";
                return false;
            }
            // Over the area the points cover, so that two sites far apart
            // still keep about `m` points between them; the gap between them
            // takes the grid to no more cells than the box alone would, or
            // the toolkit's 40 million.
            const double box_cell = std::sqrt(w * h / static_cast<double>(m));
            double s = std::sqrt((framed ? std::min(f.area, w * h) : w * h) / static_cast<double>(m));
            s = std::max(s, std::min(box_cell, std::sqrt(w * h / TERRAIN_MAX_CELLS)));
            // The cell of exactly the cap's area gives a row and a column
            // more than the cap holds: it grows until the grid fits.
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
            // The lowest point of each occupied cell (the first of equal
            // heights), cells in row order. A grid with more cells than
            // points (the cap's 40 million would take half a gigabyte for a
            // cloud of a few spots) gives way to sorting the points by cell.
            const double inv = 1.0 / s;
            const int64_t n = work->size();
            auto cell_of = [&](const double* p) {
                return grid_index_clamped(p[1], mn[1], inv, ny) * nx + grid_index_clamped(p[0], mn[0], inv, nx);
            };
            std::vector<int64_t> lowest;
            if (fx * fy <= 2.0 * static_cast<double>(n)) {
                std::vector<float> best(static_cast<size_t>(nx * ny), 3.0e30f);
                std::vector<int64_t> who(best.size(), -1);
                for (int64_t i = 0; i < n; ++i) {
                    const size_t k = static_cast<size_t>(cell_of(&work->xyz[3 * i]));
                    const float z = static_cast<float>(work->xyz[3 * i + 2]);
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
                    const float z = static_cast<float>(work->xyz[3 * i + 2]);
                    if (z < 3.0e30f) keyed.push_back({cell_of(&work->xyz[3 * i]), z, i});  // else no height
                }
                std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
                    return a.cell != b.cell ? a.cell < b.cell : (a.z != b.z ? a.z < b.z : a.i < b.i);
                });
                for (size_t j = 0; j < keyed.size(); ++j)
                    if (j == 0 || keyed[j].cell != keyed[j - 1].cell) lowest.push_back(keyed[j].i);
            }
            for (int64_t i : lowest)
                for (int e = 0; e < 3; ++e) thinned.xyz.push_back(work->xyz[3 * i + e]);
            pc_compute_bounds(thinned);
            work = &thinned;
            report_progress(cb, user, 20);
        }
        const int64_t n = work->size();
        if (n < 3) {
            message = "建 TIN 的点不足 3 个";
            return false;
        }
        double mn[3], mx[3];
        pc_get_bounds(*work, mn, mx);
        const double w = mx[0] - mn[0], h = mx[1] - mn[1];
        if (!(w > 0) || !(h > 0)) {
            message = "点云水平范围为 0";
            return false;
        }
        const double D = std::max(w, h);
        std::vector<double> xs(static_cast<size_t>(n + 3)), ys(static_cast<size_t>(n + 3));
        for (int64_t i = 0; i < n; ++i) {
            xs[i] = (work->xyz[3 * i] - mn[0]) / D;
            ys[i] = (work->xyz[3 * i + 1] - mn[1]) / D;
        }
        xs[n] = -2;
        ys[n] = -2;
        xs[n + 1] = 6;
        ys[n + 1] = -2;
        xs[n + 2] = 2;
        ys[n + 2] = 10;
        std::vector<TinTriangle> tris;
        tris.reserve(static_cast<size_t>(6 * n + 16));  // an insertion creates about six records
        std::vector<int64_t> live;
        live.reserve(static_cast<size_t>(6 * n + 16));
        tris.push_back(TinTriangle{{n, n + 1, n + 2}, {-1, -1, -1}, 1});
        live.push_back(0);
        int64_t hint = 0;
        size_t first_alive = 0;  // position in `live`; triangles never come back to life

        std::vector<int64_t> order(static_cast<size_t>(n));
        for (int64_t i = 0; i < n; ++i) order[i] = i;
        std::mt19937 rng(12345u);
        for (int64_t i = 1; i < n; ++i) {
            // Uniform draw from 0..i by rejection, so the order is the same
            // with every standard library.
            uint64_t range = static_cast<uint64_t>(i) + 1, limit = (0x100000000ull / range) * range, v;
            do v = rng();
            while (v >= limit);
            std::swap(order[i], order[static_cast<size_t>(v % range)]);
        }

        // Which of two coincident points becomes the vertex is decided in the
        // shuffled order (the later one stays unused); a coordinate that is
        // not a number would poison every triangle it touched.
        // Sorting the rounded coordinates finds the coincident points with
        // flat memory, where a hash set of every point would spend its time
        // allocating nodes.
        std::vector<uint8_t> skip(static_cast<size_t>(n), 0);
        {
            struct Keyed {
                long long a, b;
                int64_t k;
            };
            std::vector<Keyed> keys;
            keys.reserve(static_cast<size_t>(n));
            for (int64_t k = 0; k < n; ++k) {
                const int64_t p = order[k];
                if (!std::isfinite(xs[p]) || !std::isfinite(ys[p]))
                    skip[static_cast<size_t>(p)] = 1;
                else
                    keys.push_back({std::llrint(xs[p] * 1e9), std::llrint(ys[p] * 1e9), k});
            }
            std::sort(keys.begin(), keys.end(), [](const Keyed& u, const Keyed& v) {
                return u.a != v.a ? u.a < v.a : (u.b != v.b ? u.b < v.b : u.k < v.k);
            });
            for (size_t j = 1; j < keys.size(); ++j)
                if (keys[j].a == keys[j - 1].a && keys[j].b == keys[j - 1].b)
                    skip[static_cast<size_t>(order[static_cast<size_t>(keys[j].k)])] = 1;
        }
        brio_order(order, xs, ys);

        // Per-triangle stamps of the current insertion replace hash sets:
        // clearing them costs nothing, which keeps each insertion local.
        std::vector<uint32_t> visit_mark, cavity_mark;
        uint32_t epoch = 0;
        std::vector<int64_t> stack, cavity, fresh;
        struct Boundary {
            int64_t a, b, o;
        };
        std::vector<Boundary> boundary;
        std::vector<std::pair<int64_t, int64_t>> vertex_tri;  // the few rim vertices of one cavity
        for (int64_t k = 0; k < n; ++k) {
            const int64_t p = order[k];
            if (skip[static_cast<size_t>(p)]) continue;
            uint64_t hh = static_cast<uint64_t>(p) * 2654435761ull;
            const double px = xs[p] + 2e-7 * (static_cast<double>((hh >> 11) & 1023) / 1023.0 - 0.5);
            const double py = ys[p] + 2e-7 * (static_cast<double>((hh >> 23) & 1023) / 1023.0 - 0.5);
            int64_t start = hint;
            if (start < 0 || start >= static_cast<int64_t>(tris.size()) || !tris[static_cast<size_t>(start)].alive) {
                while (first_alive < live.size() && !tris[static_cast<size_t>(live[first_alive])].alive) ++first_alive;
                if (first_alive >= live.size()) break;
                start = live[first_alive];
            }
            const int64_t t0 =
                locate_from(tris, live, hint, start, px, py, xs, ys, static_cast<uint32_t>(p) * 2654435761u | 1u);
            if (t0 < 0) continue;  // nothing holds it: it stays an unused vertex

            if (visit_mark.size() < tris.size()) {
                visit_mark.resize(tris.size() + tris.size() / 2 + 64, 0);
                cavity_mark.resize(visit_mark.size(), 0);
            }
            if (++epoch == 0) {  // wrapped: old stamps could read as current
                std::fill(visit_mark.begin(), visit_mark.end(), 0);
                std::fill(cavity_mark.begin(), cavity_mark.end(), 0);
                epoch = 1;
            }
            cavity.clear();
            stack.assign(1, t0);
            visit_mark[static_cast<size_t>(t0)] = epoch;
            while (!stack.empty()) {
                int64_t t = stack.back();
                stack.pop_back();
                const TinTriangle& T = tris[static_cast<size_t>(t)];
                bool in = in_circle_det(xs[T.v[0]], ys[T.v[0]], xs[T.v[1]], ys[T.v[1]], xs[T.v[2]], ys[T.v[2]], px,
                                        py) > 0;
                if (in) {
                    cavity.push_back(t);
                    cavity_mark[static_cast<size_t>(t)] = epoch;
                } else if (t != t0) {
                    continue;
                }
                for (int e = 0; e < 3; ++e) {
                    int64_t nb = T.nb[e];
                    if (nb >= 0 && tris[static_cast<size_t>(nb)].alive && visit_mark[static_cast<size_t>(nb)] != epoch) {
                        visit_mark[static_cast<size_t>(nb)] = epoch;
                        stack.push_back(nb);
                    }
                }
            }
            if (cavity.empty()) {
                TinTriangle T = tris[static_cast<size_t>(t0)];
                const int64_t a = T.v[0], b = T.v[1], c = T.v[2];
                const int64_t i1 = static_cast<int64_t>(tris.size()), i2 = i1 + 1, i3 = i1 + 2;
                tris.push_back(TinTriangle{{a, b, p}, {i2, i3, T.nb[2]}, 1});
                tris.push_back(TinTriangle{{b, c, p}, {i3, i1, T.nb[0]}, 1});
                tris.push_back(TinTriangle{{c, a, p}, {i1, i2, T.nb[1]}, 1});
                const int64_t outer[3][3] = {{T.nb[2], a, b}, {T.nb[0], b, c}, {T.nb[1], c, a}};
                for (int e = 0; e < 3; ++e) {
                    int64_t o = outer[e][0];
                    if (o >= 0 && tris[static_cast<size_t>(o)].alive)
                        set_neighbour(tris[static_cast<size_t>(o)], outer[e][1], outer[e][2], i1 + e);
                }
                tris[static_cast<size_t>(t0)].alive = 0;
                live.push_back(i1);
                live.push_back(i2);
                live.push_back(i3);
                hint = i3;
            } else {
                boundary.clear();
                for (int64_t t : cavity) {
                    const TinTriangle& T = tris[static_cast<size_t>(t)];
                    for (int e = 0; e < 3; ++e) {
                        int64_t o = T.nb[e];
                        if (o >= 0 && cavity_mark[static_cast<size_t>(o)] == epoch) continue;
                        boundary.push_back({T.v[(e + 1) % 3], T.v[(e + 2) % 3], o});
                    }
                }
                for (int64_t t : cavity) tris[static_cast<size_t>(t)].alive = 0;
                if (boundary.empty()) {
                    message = "TIN 腔为空";
                    return false;
                }
                fresh.clear();
                for (const Boundary& bd : boundary) {
                    int64_t id = static_cast<int64_t>(tris.size());
                    tris.push_back(TinTriangle{{bd.a, bd.b, p}, {-1, -1, -1}, 1});
                    live.push_back(id);
                    fresh.push_back(id);
                }
                vertex_tri.clear();
                for (int64_t id : fresh) {
                    for (int e = 0; e < 2; ++e) {
                        int64_t v = tris[static_cast<size_t>(id)].v[e];
                        auto it = std::find_if(vertex_tri.begin(), vertex_tri.end(),
                                               [v](const std::pair<int64_t, int64_t>& q) { return q.first == v; });
                        if (it != vertex_tri.end() && it->second != id) {
                            set_neighbour(tris[static_cast<size_t>(id)], p, v, it->second);
                            set_neighbour(tris[static_cast<size_t>(it->second)], p, v, id);
                            *it = vertex_tri.back();
                            vertex_tri.pop_back();
                        } else if (it != vertex_tri.end()) {
                            it->second = id;
                        } else {
                            vertex_tri.emplace_back(v, id);
                        }
                    }
                }
                for (size_t i = 0; i < boundary.size(); ++i) {
                    int64_t o = boundary[i].o;
                    if (o < 0 || !tris[static_cast<size_t>(o)].alive) continue;
                    tris[static_cast<size_t>(fresh[i])].nb[2] = o;
                    set_neighbour(tris[static_cast<size_t>(o)], boundary[i].a, boundary[i].b, fresh[i]);
                }
                // The next point lies close by (the order is spatially
                // coherent): its walk starts from a triangle of this one.
                hint = fresh.back();
            }
            if ((k & 8191) == 0) report_progress(cb, user, static_cast<int>(20 + k * 70 / n));
        }
        report_progress(cb, user, 92);

        mesh.x.resize(static_cast<size_t>(n));
        mesh.y.resize(static_cast<size_t>(n));
        mesh.z.resize(static_cast<size_t>(n));
        for (int64_t i = 0; i < n; ++i) {
            mesh.x[i] = work->xyz[3 * i];
            mesh.y[i] = work->xyz[3 * i + 1];
            mesh.z[i] = work->xyz[3 * i + 2];
        }
        for (const TinTriangle& T : tris) {
            if (!T.alive || T.v[0] >= n || T.v[1] >= n || T.v[2] >= n) continue;
            // Signed, so that a sliver turned over by the jitter is dropped
            // instead of breaking the counter-clockwise promise of the mesh.
            double area = (xs[T.v[1]] - xs[T.v[0]]) * (ys[T.v[2]] - ys[T.v[0]]) -
                          (xs[T.v[2]] - xs[T.v[0]]) * (ys[T.v[1]] - ys[T.v[0]]);
            if (!(area >= 1e-14)) continue;
            mesh.triangles.insert(mesh.triangles.end(), {T.v[0], T.v[1], T.v[2]});
        }
        if (mesh.triangles.empty()) {
            message = "TIN 生成失败（0 个有效三角形）";
            return false;
        }
        const TerrainUnits u = terrain_units(pc);
        mesh.unit_across = u.horizontal;
        mesh.unit_up = u.vertical;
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
