// Terrain benchmark driver: generates a hilly cloud with buildings and
// noise, times the classification chain, the DEM build, contours and the TIN
// in one process, and writes the DEM (ESRI ASCII grid) and the TIN's input
// points (CSV) for the reference runs of the script.
#include "terrain/analysis.h"
#include "terrain/classify.h"
#include "terrain/tin.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

using namespace lq;
using Clock = std::chrono::steady_clock;

// The stages share one cloud and run in a fixed order: noise, ground and building classification
// change `pc` in place, and the DEM and the TIN are then built from those classes. Contours and
// the ASCII grid come from the DEM, while the regridded surface and the CSV come from the mesh.
// The clock is restarted before each timed stage, so file output and data generation are not
// counted. A stage that reports failure prints its message and ends the run with 1.
static double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: terrain_bench POINTS OUTDIR\n");
        return 2;
    }
    const int64_t n = std::atoll(argv[1]);
    const std::string dir = argv[2];
    // The side grows with the root of the count to hold the density steady: 10,000,000 points give
    // 1,000,000 m², a square of 1000 m.
    const double side = std::sqrt(static_cast<double>(n) / 10.0);  // about 10 points per m²
    PointCloud pc;
    pc.xyz.resize(static_cast<size_t>(3 * n));
    // The fixed seed makes the same point count produce the same cloud on every run, so timings
    // can be compared.
    std::mt19937_64 rng(42);
    // The shift keeps the top 53 bits and the factor is 2^-53, so the result is exact in a double
    // and lies in [0, 1), never 1 itself.
    auto u = [&] { return static_cast<double>(rng() >> 11) * (1.0 / 9007199254740992.0); };
    for (int64_t i = 0; i < n; ++i) {
        double x = u() * side, y = u() * side;
        double z = 50 + 0.02 * x + 3 * std::sin(x / 90) * std::cos(y / 120);
        // Every 100 m a 20 x 20 m flat roof 10 m up.
        if (std::fmod(x, 100) < 20 && std::fmod(y, 100) < 20) z += 10;
        // Hits i = 7, 200007, 400007 and so on, so 1,000,000 points hold 5 outliers. One that
        // falls on a roof gets +10 and -15 and still ends 5 m below the ground.
        if (i % 200000 == 7) z -= 15;  // low outliers
        // The offset is added only here, because the surface and roof formulas above work on local
        // coordinates that start at 0.
        pc.xyz[3 * i] = 500000 + x;
        pc.xyz[3 * i + 1] = 3500000 + y;
        pc.xyz[3 * i + 2] = z;
    }
    std::printf("points %lld side_m %.0f\n", static_cast<long long>(n), side);
    std::string err;
    uint64_t cnt = 0;
    auto t = Clock::now();
    if (!classify_noise(pc, cnt, err, nullptr, nullptr)) return std::fprintf(stderr, "%s\n", err.c_str()), 1;
    std::printf("noise_s %.3f marked %llu\n", since(t), static_cast<unsigned long long>(cnt));
    t = Clock::now();
    if (!classify_ground_grid(pc, 1, cnt, err, nullptr, nullptr)) return std::fprintf(stderr, "%s\n", err.c_str()), 1;
    std::printf("ground_grid_s %.3f ground %llu\n", since(t), static_cast<unsigned long long>(cnt));
    t = Clock::now();
    int64_t b = 0;
    if (!classify_buildings(pc, 2, b, err, nullptr, nullptr)) return std::fprintf(stderr, "%s\n", err.c_str()), 1;
    std::printf("buildings_s %.3f building %lld\n", since(t), static_cast<long long>(b));
    {
        PointCloud copy;
        pc_copy_assign(copy, pc);
        // Drops the classes set by the three calls above, so this method starts from an
        // unclassified cloud. Working on a copy leaves the classes in `pc` as they are for the DEM
        // and the TIN below.
        copy.classification.clear();
        AtinResult ar;
        t = Clock::now();
        if (!classify_ground_atin_default(copy, 1, ar, err, nullptr, nullptr))
            return std::fprintf(stderr, "%s\n", err.c_str()), 1;
        std::printf("atin_s %.3f ground %lld building %lld\n", since(t), static_cast<long long>(ar.ground_points),
                    static_cast<long long>(ar.building_points));
    }
    DemGrid dem;
    DemBuildParams p;
    p.cell_size = 1.0;
    p.class_mask = 4;
    p.smooth_level = 2;
    t = Clock::now();
    if (!dem_build(pc, p, dem, err, nullptr, nullptr, false)) return std::fprintf(stderr, "%s\n", err.c_str()), 1;
    std::printf("dem_s %.3f cells %lld\n", since(t), static_cast<long long>(dem.nx * dem.ny));
    std::vector<TerrainPolyline> lines;
    t = Clock::now();
    if (!contours_from_dem(dem, 0.5, 0, 0, -1, 0, 0, lines, err, nullptr, nullptr))
        return std::fprintf(stderr, "%s\n", err.c_str()), 1;
    std::printf("contours_s %.3f polylines %zu\n", since(t), lines.size());

    // The references read what the toolkit read: the DEM and the TIN's points.
    {
        std::FILE* f = std::fopen((dir + "/dem.asc").c_str(), "w");
        std::fprintf(f, "ncols %lld\nnrows %lld\nxllcorner %.6f\nyllcorner %.6f\ncellsize %.6f\nNODATA_value -9999\n",
                     static_cast<long long>(dem.nx), static_cast<long long>(dem.ny), dem.origin_x, dem.origin_y,
                     dem.cell);
        // The format lists the northernmost row first, while row 0 of `dem.z` lies at `origin_y`,
        // the lower edge. With ny = 3 the rows go out as 2, 1, 0; writing them upwards would
        // mirror the grid.
        for (int64_t r = dem.ny - 1; r >= 0; --r) {
            for (int64_t c = 0; c < dem.nx; ++c) {
                float v = dem.z[r * dem.nx + c];
                // Empty cells are swapped for the value the header declares, so a reader of the
                // file recognises them as missing.
                std::fprintf(f, "%.4f ", v == DEM_NODATA ? -9999.0 : static_cast<double>(v));
            }
            std::fputc('\n', f);
        }
        std::fclose(f);
    }
    TinMesh mesh;
    TinBuildParams tp;
    tp.class_mask = 4;
    t = Clock::now();
    if (!tin_build(pc, tp, 50000, mesh, err, nullptr, nullptr)) return std::fprintf(stderr, "%s\n", err.c_str()), 1;
    // Taken before `t` is reset for the regridding, which would otherwise lose the build time.
    const double tin_s = since(t);
    DemGrid tdem;
    t = Clock::now();
    if (!tin_to_dem(mesh, 1.0, tdem, err, nullptr, nullptr)) return std::fprintf(stderr, "%s\n", err.c_str()), 1;
    std::printf("tin_s %.3f vertices %zu triangles %lld tin_to_dem_s %.3f\n", tin_s, mesh.x.size(),
                static_cast<long long>(tin_triangle_count(mesh)), since(t));
    {
        std::FILE* f = std::fopen((dir + "/pts.csv").c_str(), "w");
        std::fprintf(f, "x,y,z\n");
        // Written from the mesh's vertices and not from `pc`, so a reference triangulates the
        // points this mesh really holds.
        for (size_t i = 0; i < mesh.x.size(); ++i) std::fprintf(f, "%.4f,%.4f,%.4f\n", mesh.x[i], mesh.y[i], mesh.z[i]);
        std::fclose(f);
        f = std::fopen((dir + "/grid.txt").c_str(), "w");
        // Order is xmin, xmax, ymin, ymax, columns, rows. The maxima are outer cell edges: 317
        // columns of 1 m from 500000 end at 500317.
        std::fprintf(f, "%.6f %.6f %.6f %.6f %lld %lld\n", tdem.origin_x, tdem.origin_x + tdem.nx * tdem.cell,
                     tdem.origin_y, tdem.origin_y + tdem.ny * tdem.cell, static_cast<long long>(tdem.nx),
                     static_cast<long long>(tdem.ny));
        std::fclose(f);
    }
    // Three doubles per point plus one per class entry: 1,000,000 classified points make
    // 25,000,000 bytes, printed as 23.8.
    std::printf("arrays_mb %.1f\n", static_cast<double>(pc.xyz.size() * 8 + pc.classification.size()) / 1048576.0);
    return 0;
}
