// Bowyer-Watson insertion on a triangulation of the sphere: the finite
// triangles plus one "ghost" triangle (a, b, G) per hull edge, G the vertex
// at infinity, lying to the left of a -> b. A point conflicts with a finite
// triangle when it lies strictly inside its circumcircle, with a ghost when
// it lies strictly left of its hull edge or on the open edge itself; the
// conflicting triangles form a disc that the point sees all of, re-filled by
// a fan from the point. With exact predicates no case is decided two ways,
// so the cavity is always a disc and every new triangle turns
// counter-clockwise; nothing needs a tolerance or a jitter.
#include "terrain/delaunay.h"

#include "core/geom/predicates.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace lq {

namespace {

struct Tri {
    int64_t v[3];   // counter-clockwise; a ghost holds G once
    int64_t nb[3];  // nb[k] lies across the edge opposite v[k]
};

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

// Turns the random order into a biased randomised insertion order: rounds of
// doubling size taken from it (the last half, the quarter before it, ...),
// each round sorted along a Hilbert curve over the points' box. Consecutive
// points then lie close together, so a walk from the previous insertion is
// short, while the rounds keep the cavities as small as a random order does.
void brio_order(std::vector<int64_t>& order, const double* x, const double* y, size_t stride) {
    const size_t n = order.size();
    if (n == 0) return;
    double x0 = x[order[0] * stride], x1 = x0, y0 = y[order[0] * stride], y1 = y0;
    for (int64_t p : order) {
        x0 = std::min(x0, x[p * stride]);
        x1 = std::max(x1, x[p * stride]);
        y0 = std::min(y0, y[p * stride]);
        y1 = std::max(y1, y[p * stride]);
    }
    const double span = std::max(x1 - x0, y1 - y0);
    const double scale = span > 0 ? 65536.0 / span : 0.0;
    auto q = [scale](double v) {
        const double t = v * scale;
        return !(t >= 0) ? 0u : (t >= 65535.0 ? 65535u : static_cast<uint32_t>(t));
    };
    std::vector<std::pair<uint32_t, int64_t>> keyed(n);
    for (size_t k = 0; k < n; ++k) {
        const int64_t p = order[k];
        keyed[k] = {hilbert_index(q(x[p * stride] - x0), q(y[p * stride] - y0)), p};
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
        // Ties (points in one fine cell) keep their order, so that of equal
        // points the first given is inserted first.
        std::stable_sort(keyed.begin() + static_cast<std::ptrdiff_t>(s),
                         keyed.begin() + static_cast<std::ptrdiff_t>(hi),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        hi = s;
    }
    for (size_t k = 0; k < n; ++k) order[k] = keyed[k].second;
}

class Triangulation {
public:
    // Points 0..n-1 at (x[i], y[i]); G = n.
    Triangulation(std::vector<double> x, std::vector<double> y)
        : x_(std::move(x)), y_(std::move(y)), ghost_(static_cast<int64_t>(x_.size())),
          first_of_(x_.size() + 1, -1), second_of_(x_.size() + 1, -1) {
        tris_.reserve(2 * x_.size() + 8);
        mark_.reserve(tris_.capacity());
    }

    // Starts from the counter-clockwise triangle (a, b, c) and its three ghosts.
    void start(int64_t a, int64_t b, int64_t c) {
        add({{a, b, c}, {-1, -1, -1}});
        add({{b, a, ghost_}, {-1, -1, -1}});
        add({{c, b, ghost_}, {-1, -1, -1}});
        add({{a, c, ghost_}, {-1, -1, -1}});
        for (size_t i = 0; i < tris_.size(); ++i)
            for (size_t j = 0; j < tris_.size(); ++j)
                if (i != j) link_if_shared(tris_[i], static_cast<int64_t>(j), tris_[j]);
        hint_ = 0;
    }

    // Inserts point p; a point equal to a vertex is left out. False when the
    // structure has lost its consistency.
    bool insert(int64_t p) {
        const double px = x_[p], py = y_[p];
        const int64_t t0 = locate(px, py);
        if (t0 < 0) return false;
        for (int64_t v : tris_[t0].v)
            if (v != ghost_ && x_[v] == px && y_[v] == py) return true;
        if (!dig_cavity(t0, px, py)) return false;
        return refill(p);
    }

    // The finite triangles, in slot order.
    void finite(std::vector<int64_t>& out) const {
        out.reserve(3 * tris_.size() / 2 + 3);
        for (const Tri& t : tris_)
            if (t.v[0] != ghost_ && t.v[1] != ghost_ && t.v[2] != ghost_) out.insert(out.end(), t.v, t.v + 3);
    }

private:
    struct Edge {
        int64_t u, w, outside;  // u -> w counter-clockwise around the cavity
    };

    int ghost_slot(const Tri& t) const {
        return t.v[0] == ghost_ ? 0 : t.v[1] == ghost_ ? 1 : t.v[2] == ghost_ ? 2 : -1;
    }

    double orient(int64_t a, int64_t b, double px, double py) const {
        return orient2d(x_[a], y_[a], x_[b], y_[b], px, py);
    }

    // p, known collinear with a and b, lies strictly between them.
    bool between(int64_t a, int64_t b, double px, double py) const {
        if (x_[a] != x_[b]) return std::min(x_[a], x_[b]) < px && px < std::max(x_[a], x_[b]);
        return std::min(y_[a], y_[b]) < py && py < std::max(y_[a], y_[b]);
    }

    // Whether the ghost with hull edge a -> b conflicts with p.
    bool ghost_conflict(int64_t a, int64_t b, double px, double py) const {
        const double o = orient(a, b, px, py);
        return o > 0 || (o == 0 && between(a, b, px, py));
    }

    bool conflict(const Tri& t, double px, double py) const {
        const int g = ghost_slot(t);
        if (g >= 0) return ghost_conflict(t.v[(g + 1) % 3], t.v[(g + 2) % 3], px, py);
        return incircle(x_[t.v[0]], y_[t.v[0]], x_[t.v[1]], y_[t.v[1]], x_[t.v[2]], y_[t.v[2]], px, py) > 0;
    }

    int64_t add(const Tri& t) {
        tris_.push_back(t);
        mark_.push_back(0);
        return static_cast<int64_t>(tris_.size()) - 1;
    }

    // Sets t's neighbour across an edge it shares with s (id sid).
    void link_if_shared(Tri& t, int64_t sid, const Tri& s) {
        for (int k = 0; k < 3; ++k) {
            const int64_t a = t.v[(k + 1) % 3], b = t.v[(k + 2) % 3];
            for (int j = 0; j < 3; ++j)
                if (s.v[(j + 1) % 3] == b && s.v[(j + 2) % 3] == a) t.nb[k] = sid;
        }
    }

    // A walk from the last insertion towards p: through a finite triangle
    // across an edge that p lies strictly beyond, starting at an edge drawn
    // from a small generator (a walk with a fixed edge order can circle); it
    // ends at a finite triangle that holds p or a ghost that conflicts with
    // it. A walk that has not ended after a million steps gives way to a
    // scan of every triangle.
    int64_t locate(double px, double py) {
        int64_t t = hint_, from = -1;
        for (int step = 0; step < 1000000; ++step) {
            const Tri& T = tris_[t];
            const int g = ghost_slot(T);
            if (g >= 0) {
                if (ghost_conflict(T.v[(g + 1) % 3], T.v[(g + 2) % 3], px, py)) return t;
                from = t;
                t = T.nb[g];
                continue;
            }
            stir_ ^= stir_ << 13;
            stir_ ^= stir_ >> 17;
            stir_ ^= stir_ << 5;
            const int first = static_cast<int>(stir_ % 3);
            int64_t next = -1;
            for (int i = 0; i < 3; ++i) {
                const int e = (first + i) % 3;
                const int64_t across = T.nb[(e + 2) % 3];
                if (across == from) continue;  // p lies on this side of the edge just crossed
                if (orient(T.v[e], T.v[(e + 1) % 3], px, py) < 0) {
                    next = across;
                    break;
                }
            }
            if (next < 0) return t;
            from = t;
            t = next;
        }
        for (size_t id = 0; id < tris_.size(); ++id) {
            const Tri& T = tris_[id];
            const int g = ghost_slot(T);
            bool holds;
            if (g >= 0) {
                holds = ghost_conflict(T.v[(g + 1) % 3], T.v[(g + 2) % 3], px, py);
            } else {
                holds = true;
                for (int e = 0; e < 3 && holds; ++e) holds = orient(T.v[e], T.v[(e + 1) % 3], px, py) >= 0;
            }
            if (holds) return static_cast<int64_t>(id);
        }
        return -1;
    }

    // Collects the triangles in conflict with p, a connected set around t0,
    // and the edges of the cavity's rim.
    bool dig_cavity(int64_t t0, double px, double py) {
        if (epoch_ >= 0x7fffffffu) {  // stamps about to wrap: old ones could read as current
            std::fill(mark_.begin(), mark_.end(), 0u);
            epoch_ = 0;
        }
        ++epoch_;
        const uint32_t seen = 2 * epoch_, inside = seen + 1;
        cavity_.clear();
        stack_.assign(1, t0);
        mark_[t0] = seen;
        while (!stack_.empty()) {
            const int64_t t = stack_.back();
            stack_.pop_back();
            const Tri& T = tris_[t];
            if (!conflict(T, px, py)) continue;
            mark_[t] = inside;
            cavity_.push_back(t);
            for (int64_t o : T.nb)
                if (mark_[o] < seen) {
                    mark_[o] = seen;
                    stack_.push_back(o);
                }
        }
        rim_.clear();
        for (int64_t t : cavity_) {
            const Tri& T = tris_[t];
            for (int e = 0; e < 3; ++e)
                if (mark_[T.nb[e]] != inside) rim_.push_back({T.v[(e + 1) % 3], T.v[(e + 2) % 3], T.nb[e]});
        }
        // A disc of c triangles has c + 2 rim edges.
        return !cavity_.empty() && rim_.size() == cavity_.size() + 2;
    }

    // Fans the cavity's rim to p, re-using the cavity's slots.
    bool refill(int64_t p) {
        fresh_.clear();
        for (size_t i = 0; i < rim_.size(); ++i) {
            const Edge& e = rim_[i];
            const int64_t id = i < cavity_.size() ? cavity_[i] : add({{0, 0, 0}, {-1, -1, -1}});
            tris_[id] = Tri{{e.u, e.w, p}, {-1, -1, e.outside}};
            first_of_[e.u] = id;
            second_of_[e.w] = id;
            Tri& o = tris_[e.outside];
            int k = 0;
            while (k < 3 && !(o.v[(k + 1) % 3] == e.w && o.v[(k + 2) % 3] == e.u)) ++k;
            if (k == 3) return false;
            o.nb[k] = id;
            fresh_.push_back(id);
        }
        // Around p each new triangle (u, w, p) meets the one that starts at w
        // and the one that ends at u.
        for (int64_t id : fresh_) {
            Tri& t = tris_[id];
            t.nb[0] = first_of_[t.v[1]];
            t.nb[1] = second_of_[t.v[0]];
        }
        hint_ = fresh_.back();
        return true;
    }

    std::vector<double> x_, y_;
    const int64_t ghost_;
    std::vector<Tri> tris_;
    std::vector<uint32_t> mark_;  // per slot: 2 * epoch seen, 2 * epoch + 1 in the cavity
    uint32_t epoch_ = 0;
    std::vector<int64_t> first_of_, second_of_;  // rim vertex -> new triangle starting / ending there
    std::vector<int64_t> stack_, cavity_, fresh_;
    std::vector<Edge> rim_;
    int64_t hint_ = 0;
    uint32_t stir_ = 2463534242u;
};

}  // namespace

bool delaunay_triangulate(const double* x, const double* y, size_t stride, const std::vector<int64_t>& ids,
                          std::vector<int64_t>& triangles, const DelaunayProgress& progress) {
    triangles.clear();
    std::vector<int64_t> order = ids;
    brio_order(order, x, y, stride);
    const size_t n = order.size();
    // Local numbering in insertion order keeps the coordinates of points
    // inserted together close in memory.
    std::vector<double> lx(n), ly(n);
    double big = 0;
    for (size_t k = 0; k < n; ++k) {
        lx[k] = x[order[k] * stride];
        ly[k] = y[order[k] * stride];
        big = std::max({big, std::fabs(lx[k]), std::fabs(ly[k])});
    }
    // The predicates are exact while no product overflows or underflows:
    // coordinates far from 1 are scaled by a power of two, which changes no
    // sign of any determinant.
    if (big > 0x1p200 || (big > 0 && big < 0x1p-100)) {
        const double s = std::ldexp(1.0, std::clamp(-std::ilogb(big), -1000, 1000));
        for (size_t k = 0; k < n; ++k) {
            lx[k] *= s;
            ly[k] *= s;
        }
    }
    // The first triangle: the first point, the first point apart from it,
    // and the first point off their line.
    size_t b = 1;
    while (b < n && lx[b] == lx[0] && ly[b] == ly[0]) ++b;
    size_t c = b + 1;
    while (c < n && orient2d(lx[0], ly[0], lx[b], ly[b], lx[c], ly[c]) == 0) ++c;
    if (c >= n) return true;
    const bool ccw = orient2d(lx[0], ly[0], lx[b], ly[b], lx[c], ly[c]) > 0;
    Triangulation tin(std::move(lx), std::move(ly));
    tin.start(0, static_cast<int64_t>(ccw ? b : c), static_cast<int64_t>(ccw ? c : b));
    report_progress(progress.cb, progress.user, progress.from);
    for (size_t k = 1; k < n; ++k) {
        if (k != b && k != c && !tin.insert(static_cast<int64_t>(k))) return false;
        if ((k & 8191) == 0)
            report_progress(progress.cb, progress.user,
                            progress.from + static_cast<int>(static_cast<double>(k) * (progress.to - progress.from) /
                                                             static_cast<double>(n)));
    }
    std::vector<int64_t> local;
    tin.finite(local);
    triangles.resize(local.size());
    for (size_t i = 0; i < local.size(); ++i) triangles[i] = order[static_cast<size_t>(local[i])];
    return true;
}

}  // namespace lq
