// A made-up national boundary with the traits of a real one, in metres of
// an equal-area projection: a mainland with a long rough coastline, many
// islands off its coast, lakes (holes) inside it, an island in one lake and
// a lake on one island. Every ring is simple and no two rings touch, so the
// layer is valid as it is written. Shared by the vector tests and the
// benchmarks; header-only so a benchmark can build it on its own.
#pragma once
#include "core/vector/vector_records.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace lqtest {

struct CountryShape {
    std::vector<lq::Ring> rings;  // outer rings and holes of one record
    double centre_x = 0, centre_y = 4.0e6;
};

namespace country_detail {

struct Rng {
    uint64_t s;
    double next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<double>(s >> 11) * 0x1.0p-53;
    }
};

// Periodic fractal noise around a circle: octaves of value noise whose
// lattice doubles with each octave, each weaker than the one before.
struct RingNoise {
    std::vector<std::vector<double>> octaves;
    RingNoise(Rng& rng, int first_cells, int count) {
        for (int k = 0, cells = first_cells; k < count; ++k, cells *= 2) {
            std::vector<double> v(static_cast<size_t>(cells));
            for (double& x : v) x = rng.next() * 2 - 1;
            octaves.push_back(std::move(v));
        }
    }
    double at(double t) const {  // t in [0, 1)
        double sum = 0, amp = 1;
        for (const auto& v : octaves) {
            double p = t * static_cast<double>(v.size());
            size_t i = static_cast<size_t>(p) % v.size();
            double f = p - std::floor(p);
            double w = (1 - std::cos(f * M_PI)) / 2;
            sum += amp * (v[i] * (1 - w) + v[(i + 1) % v.size()] * w);
            amp *= 0.55;
        }
        return sum;
    }
};

// A star-shaped ring: vertices at strictly growing angles and positive
// radii around the centre can never cross.
inline lq::Ring star_ring(Rng& rng, double cx, double cy, double radius, int vertices, double rough,
                          std::vector<double>* radii = nullptr) {
    int cells = 4;
    int octaves = 1;
    while ((cells << octaves) < vertices && octaves < 14) ++octaves;
    RingNoise noise(rng, cells, octaves);
    lq::Ring r;
    if (radii) radii->clear();
    for (int i = 0; i < vertices; ++i) {
        double t = static_cast<double>(i) / vertices;
        double rr = radius * std::max(0.6, 1 + rough * noise.at(t));
        r.push_back({cx + rr * std::cos(2 * M_PI * t), cy + rr * std::sin(2 * M_PI * t)});
        if (radii) radii->push_back(rr);
    }
    return r;
}

}  // namespace country_detail

// `islands` islands and a mainland of `coast_vertices` vertices; 9 lakes.
inline CountryShape make_country(int islands, int coast_vertices, uint64_t seed = 7) {
    using namespace country_detail;
    Rng rng{seed * 2654435761u + 88172645463325252ull};
    CountryShape c;
    const double R = 1.5e6;
    std::vector<double> coast;
    c.rings.push_back(star_ring(rng, c.centre_x, c.centre_y, R, coast_vertices, 0.28, &coast));
    // The mainland's radius never drops below 0.6 R: lakes stay within 0.45 R.
    struct Disc {
        double x, y, r;
    };
    std::vector<Disc> lakes;
    for (int tries = 0; lakes.size() < 8 && tries < 1000; ++tries) {
        double a = rng.next() * 2 * M_PI, d = rng.next() * 0.4 * R;
        double rr = 8e3 + rng.next() * 5e4;
        Disc l{c.centre_x + d * std::cos(a), c.centre_y + d * std::sin(a), rr};
        if (d + rr * 1.3 > 0.45 * R) continue;
        bool free = true;
        for (const Disc& o : lakes) free = free && std::hypot(o.x - l.x, o.y - l.y) > 1.3 * (o.r + l.r) + 2e3;
        if (!free) continue;
        lakes.push_back(l);
        c.rings.push_back(star_ring(rng, l.x, l.y, l.r, 60 + static_cast<int>(l.r / 200), 0.2));
    }
    // An island in the first lake (a polygon inside a hole).
    if (!lakes.empty())
        c.rings.push_back(star_ring(rng, lakes[0].x, lakes[0].y, lakes[0].r * 0.3, 40, 0.15));
    // Islands beyond the coast: a disc clear of the mainland (checked
    // against the coast's vertices near its bearing) and of the others.
    std::vector<Disc> isl;
    const int n = static_cast<int>(coast.size());
    for (int tries = 0; static_cast<int>(isl.size()) < islands && tries < islands * 200; ++tries) {
        double t = rng.next();
        double rr = 1.5e3 * std::pow(40.0, rng.next());  // 1.5 km .. 60 km
        int i0 = static_cast<int>(t * n);
        double d = coast[static_cast<size_t>(i0)] * (1.01 + rng.next() * 0.25) + 1.4 * rr + 1e3;
        double x = c.centre_x + d * std::cos(2 * M_PI * t), y = c.centre_y + d * std::sin(2 * M_PI * t);
        int span = static_cast<int>(std::ceil((1.4 * rr + 1e3) / (2 * M_PI * 0.6 * R) * n)) + 2;
        bool free = true;
        for (int k = -span; k <= span && free; ++k) {
            int j = ((i0 + k) % n + n) % n;
            double tj = static_cast<double>(j) / n;
            double px = c.centre_x + coast[static_cast<size_t>(j)] * std::cos(2 * M_PI * tj);
            double py = c.centre_y + coast[static_cast<size_t>(j)] * std::sin(2 * M_PI * tj);
            free = std::hypot(px - x, py - y) > 1.4 * rr + 500;
        }
        for (size_t k = 0; k < isl.size() && free; ++k)
            free = std::hypot(isl[k].x - x, isl[k].y - y) > 1.4 * (isl[k].r + rr) + 500;
        if (!free) continue;
        isl.push_back({x, y, rr});
        int verts = std::clamp(static_cast<int>(rr / 150), 12, 400);
        c.rings.push_back(star_ring(rng, x, y, rr, verts, 0.25));
    }
    // A lake on the largest island.
    if (!isl.empty()) {
        auto big = std::max_element(isl.begin(), isl.end(), [](const Disc& a, const Disc& b) { return a.r < b.r; });
        c.rings.push_back(star_ring(rng, big->x, big->y, big->r * 0.25, 30, 0.1));
    }
    return c;
}

}  // namespace lqtest
