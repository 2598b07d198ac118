// Scaling benchmark driver.
//   tin N OUT.bin      builds the TIN of N random points (no thinning), prints
//                      its time and writes the points (x, y doubles) for the
//                      reference triangulation of the script.
//   lattice N OUT.bin  the same over the nodes of a 1 m grid, one point in
//                      ten given twice.
//   sites N            the classification chain over one site and over the
//                      same site with a second one 5 km away.
//   stray N            classifies (noise, ground, two-stage, buildings) and
//                      grids a generated cloud of N points, then the same cloud
//                      with one point 100 km away, printing both times and
//                      whether the classes and the DEM agree.
#include "terrain/classify.h"
#include "terrain/dem.h"
#include "terrain/tin.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

using namespace lq;
using Clock = std::chrono::steady_clock;

static double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Random points, or (lattice) the nodes of a 1 m grid with one point in ten
// given again at the same place: the cocircular, quantised layout of gridded
// and duplicated survey data.
static int tin_mode(int64_t n, const char* out, bool lattice) {
    std::mt19937_64 rng(7);
    auto u = [&] { return static_cast<double>(rng() >> 11) * (1.0 / 9007199254740992.0); };
    const double side = std::sqrt(static_cast<double>(n) / 10.0);
    PointCloud pc;
    pc.xyz.resize(static_cast<size_t>(3 * n));
    const int64_t columns = static_cast<int64_t>(std::sqrt(static_cast<double>(n) * 0.9)) + 1;
    int64_t node = 0;
    for (int64_t i = 0; i < n; ++i) {
        double x = u() * side, y = u() * side;
        if (lattice) {
            if (i > 0 && rng() % 10 == 0) {
                x = pc.xyz[3 * (i - 1)] - 500000;
                y = pc.xyz[3 * (i - 1) + 1] - 3500000;
            } else {
                x = static_cast<double>(node % columns);
                y = static_cast<double>(node / columns);
                ++node;
            }
        }
        pc.xyz[3 * i] = 500000 + x;
        pc.xyz[3 * i + 1] = 3500000 + y;
        pc.xyz[3 * i + 2] = 50 + 3 * std::sin(x / 90) * std::cos(y / 120);
    }
    TinMesh mesh;
    std::string err;
    auto t = Clock::now();
    if (!tin_build(pc, TinBuildParams{}, n, mesh, err, nullptr, nullptr)) return std::fprintf(stderr, "%s\n", err.c_str()), 1;
    const double s = since(t);
    std::printf("%s %lld tin_s %.3f triangles %lld\n", lattice ? "lattice_points" : "tin_points", static_cast<long long>(n), s,
                static_cast<long long>(tin_triangle_count(mesh)));
    std::FILE* f = std::fopen(out, "wb");
    if (!f) return 1;
    for (int64_t i = 0; i < n; ++i) std::fwrite(&pc.xyz[3 * i], sizeof(double), 2, f);
    std::fclose(f);
    return 0;
}

// Hilly ground with flat roofs and trees, about 10 points per m².
static PointCloud scene(int64_t n) {
    std::mt19937_64 rng(42);
    auto u = [&] { return static_cast<double>(rng() >> 11) * (1.0 / 9007199254740992.0); };
    const double side = std::sqrt(static_cast<double>(n) / 10.0);
    PointCloud pc;
    pc.xyz.resize(static_cast<size_t>(3 * n));
    for (int64_t i = 0; i < n; ++i) {
        double x = u() * side, y = u() * side;
        double z = 50 + 0.02 * x + 3 * std::sin(x / 90) * std::cos(y / 120);
        if (std::fmod(x, 100) < 20 && std::fmod(y, 100) < 20) z += 10;
        else if (std::fmod(x + 50, 70) < 6 && std::fmod(y + 30, 70) < 6) z += 2 + 8 * u();
        pc.xyz[3 * i] = 500000 + x;
        pc.xyz[3 * i + 1] = 3500000 + y;
        pc.xyz[3 * i + 2] = z;
    }
    return pc;
}

struct Products {
    std::vector<uint8_t> noise, ground, atin, buildings;
    std::vector<float> dem;
    bool ok = true;
    std::string err;
};

static Products run_chain(PointCloud pc, double& seconds) {
    Products r;
    auto t = Clock::now();
    uint64_t c = 0;
    int64_t b = 0;
    std::string text;
    const size_t n = static_cast<size_t>(pc.size());
    auto classes = [&] { return std::vector<uint8_t>(pc.classification.begin(), pc.classification.begin() + n); };
    if (!(r.ok = classify_noise(pc, c, r.err, nullptr, nullptr))) return r;
    r.noise = classes();
    {
        PointCloud copy;
        pc_copy_assign(copy, pc);
        AtinResult ar;
        if (!(r.ok = classify_ground_atin_default(copy, 1, ar, r.err, nullptr, nullptr))) return r;
        r.atin = std::vector<uint8_t>(copy.classification.begin(), copy.classification.begin() + n);
    }
    if (!(r.ok = classify_ground_grid(pc, 1, c, r.err, nullptr, nullptr))) return r;
    r.ground = classes();
    if (!(r.ok = classify_buildings(pc, 2, b, text, nullptr, nullptr))) return r.err = text, r;
    r.buildings = classes();
    DemGrid dem;
    DemBuildParams p;
    p.class_mask = 4;
    if (!(r.ok = dem_build(pc, p, dem, r.err, nullptr, nullptr, false))) return r;
    r.dem = dem.z;
    seconds = since(t);
    return r;
}

// The scene as one site, and beside it a second, smaller site 5 km away: a
// survey of two sites in one file. The chain runs over both; its time
// should follow the points, not the empty land between the sites.
static int sites_mode(int64_t n) {
    PointCloud one = scene(n);
    PointCloud two = one;
    PointCloud other = scene(n / 50);
    for (int64_t i = 0; i < other.size(); ++i) {
        two.xyz.insert(two.xyz.end(), {other.xyz[3 * i] + 5000.0, other.xyz[3 * i + 1] + 100.0, other.xyz[3 * i + 2]});
    }
    double t0 = 0, t1 = 0;
    Products a = run_chain(one, t0);
    Products b = run_chain(two, t1);
    if (!a.ok) return std::fprintf(stderr, "one site: %s\n", a.err.c_str()), 1;
    if (!b.ok) return std::fprintf(stderr, "two sites: %s\n", b.err.c_str()), 1;
    std::printf("sites_points %lld one_site_s %.3f two_sites_s %.3f\n", static_cast<long long>(two.size()), t0, t1);
    return 0;
}

static int stray_mode(int64_t n) {
    PointCloud base = scene(n);
    PointCloud far = base;
    far.xyz.insert(far.xyz.end(), {base.xyz[0] + 100000.0, base.xyz[1], base.xyz[2]});
    double t0 = 0, t1 = 0;
    Products a = run_chain(base, t0);
    Products b = run_chain(far, t1);
    if (!a.ok) return std::fprintf(stderr, "without: %s\n", a.err.c_str()), 1;
    if (!b.ok) return std::fprintf(stderr, "with stray point: %s\n", b.err.c_str()), 1;
    const size_t m = static_cast<size_t>(n);
    auto head = [m](const std::vector<uint8_t>& v) { return std::vector<uint8_t>(v.begin(), v.begin() + m); };
    bool same = a.noise == head(b.noise) && a.ground == head(b.ground) && a.atin == head(b.atin) &&
                a.buildings == head(b.buildings) && a.dem == b.dem;
    std::printf("stray_points %lld chain_s %.3f chain_with_stray_s %.3f same_results %s stray_noise_class %d\n",
                static_cast<long long>(n), t0, t1, same ? "yes" : "NO", b.noise.back());
    return same ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "tin") == 0) return tin_mode(std::atoll(argv[2]), argv[3], false);
    if (argc >= 4 && std::strcmp(argv[1], "lattice") == 0) return tin_mode(std::atoll(argv[2]), argv[3], true);
    if (argc >= 3 && std::strcmp(argv[1], "stray") == 0) return stray_mode(std::atoll(argv[2]));
    if (argc >= 3 && std::strcmp(argv[1], "sites") == 0) return sites_mode(std::atoll(argv[2]));
    std::fprintf(stderr, "usage: scaling_bench tin|lattice N OUT.bin | stray N | sites N\n");
    return 2;
}
