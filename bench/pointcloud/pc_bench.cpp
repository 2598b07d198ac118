// Benchmark driver: generates a large LAS 1.2 file, reads it plainly as the
// reference, and runs load, thinning, polygon clip and LAS output in one
// process, printing the time of every step.
#include "pointcloud/pc_classes.h"
#include "pointcloud/pc_io.h"
#include "pointcloud/pc_writers.h"
#include "pointcloud/voxel_thin.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace lq;
using Clock = std::chrono::steady_clock;

// Peak resident memory so far (MB), to see which step sets it.
static double peak_mb() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    double kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::atof(line + 6);
    std::fclose(f);
    return kb / 1024;
}

static double secs(Clock::time_point a) {
    return std::chrono::duration<double>(Clock::now() - a).count();
}

// LAS 1.2, format 3, written here without the product's writer: points
// along scan lines (`random` false), or uniformly random over the same
// square and 100 m of height, where neighbours in the file share no voxel.
static int generate(int64_t n, const char* path, bool random) {
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return 1;
    const int64_t side = static_cast<int64_t>(std::sqrt(static_cast<double>(n))) + 1;
    const double step = 0.25;  // 4 points per square metre along scan lines
    uint8_t h[227] = {0};
    std::memcpy(h, "LASF", 4);
    h[24] = 1;
    h[25] = 2;
    uint16_t hs = 227, rl = 34;
    uint32_t off = 227, cnt = static_cast<uint32_t>(n);
    std::memcpy(h + 94, &hs, 2);
    std::memcpy(h + 96, &off, 4);
    h[104] = 3;
    std::memcpy(h + 105, &rl, 2);
    std::memcpy(h + 107, &cnt, 4);
    double sc = 0.001, ox = 500000, oy = 3000000, oz = 0;
    for (int k = 0; k < 3; ++k) std::memcpy(h + 131 + 8 * k, &sc, 8);
    std::memcpy(h + 155, &ox, 8);
    std::memcpy(h + 163, &oy, 8);
    std::memcpy(h + 171, &oz, 8);
    double mx[3] = {ox + side * step, oy + side * step, 200}, mn[3] = {ox, oy, 0};
    for (int k = 0; k < 3; ++k) {
        std::memcpy(h + 179 + 16 * k, &mx[k], 8);
        std::memcpy(h + 187 + 16 * k, &mn[k], 8);
    }
    std::fwrite(h, 1, 227, f);
    std::vector<uint8_t> buf;
    buf.reserve(34 << 16);
    uint64_t rng = 12345;
    for (int64_t i = 0; i < n; ++i) {
        rng = rng * 6364136223846793005ULL + 1442695040888963407ULL;
        const int64_t row = i / side, col = i % side;
        double x = col * step + ((rng >> 20) % 1000) * 1e-4;
        double y = row * step + ((rng >> 40) % 1000) * 1e-4;
        double z = 50 + 30 * std::sin(x * 0.01) * std::cos(y * 0.013) + ((rng >> 8) % 500) * 0.001;
        if (random) {
            const double span = side * step;
            x = static_cast<double>(rng >> 11) * 0x1.0p-53 * span;
            rng = rng * 6364136223846793005ULL + 1442695040888963407ULL;
            y = static_cast<double>(rng >> 11) * 0x1.0p-53 * span;
            rng = rng * 6364136223846793005ULL + 1442695040888963407ULL;
            z = static_cast<double>(rng >> 11) * 0x1.0p-53 * 100;
        }
        uint8_t r[34] = {0};
        int32_t X = static_cast<int32_t>(std::lround(x / sc)), Y = static_cast<int32_t>(std::lround(y / sc)),
                Z = static_cast<int32_t>(std::lround(z / sc));
        std::memcpy(r, &X, 4);
        std::memcpy(r + 4, &Y, 4);
        std::memcpy(r + 8, &Z, 4);
        uint16_t inten = static_cast<uint16_t>(rng >> 48);
        std::memcpy(r + 12, &inten, 2);
        r[14] = 9;
        r[15] = static_cast<uint8_t>((rng >> 33) % 3 == 0 ? 2 : 5);
        double t = i * 1e-5;
        std::memcpy(r + 20, &t, 8);
        uint16_t c[3] = {static_cast<uint16_t>(z * 300), static_cast<uint16_t>(x), static_cast<uint16_t>(y)};
        std::memcpy(r + 28, c, 6);
        buf.insert(buf.end(), r, r + 34);
        if (buf.size() >= (34u << 16)) {
            std::fwrite(buf.data(), 1, buf.size(), f);
            buf.clear();
        }
    }
    std::fwrite(buf.data(), 1, buf.size(), f);
    return std::fclose(f) == 0 ? 0 : 1;
}

static int plain_read(const char* path) {
    auto t0 = Clock::now();
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return 1;
    std::vector<char> buf(4 << 20);
    size_t total = 0, n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) total += n;
    std::fclose(f);
    std::printf("plain_read_s %.3f bytes %zu\n", secs(t0), total);
    return 0;
}

static int run(const char* in, const char* out, int64_t target) {
    PointCloud c;
    std::string msg;
    auto t0 = Clock::now();
    if (!pc_load_file(in, c, msg, nullptr, nullptr)) {
        std::printf("load failed: %s\n", msg.c_str());
        return 1;
    }
    const double load_s = secs(t0);
    const int64_t n = c.size();
    const double arrays = static_cast<double>(pc_array_bytes(c));
    std::printf("points %lld arrays_mb %.1f\nload_s %.3f\n", static_cast<long long>(n), arrays / 1048576.0, load_s);
    std::printf("peak_after_load_mb %.1f\n", peak_mb());
    {
        // as the thinning tool does it: the edge solved and the points thinned in one
        auto t1 = Clock::now();
        double edge = 0;
        PointCloud thin;
        const int64_t kept = pc_thin_to_target(c, c.min_x, c.min_y, c.min_z, target, edge, thin);
        if (kept < 0) return 1;
        std::printf("thin_s %.3f kept %lld edge %.4f\n", secs(t1), static_cast<long long>(kept), edge);
    }
    std::printf("peak_after_thin_mb %.1f\n", peak_mb());
    {
        // a 100-vertex ring over about a fifth of the extent
        Ring ring;
        const double cx = (c.min_x + c.max_x) / 2, cy = (c.min_y + c.max_y) / 2;
        const double rad = 0.25 * (c.max_x - c.min_x);
        for (int i = 0; i < 100; ++i) {
            double a = i * 2 * M_PI / 100, r = rad * (i % 2 ? 0.9 : 1.0);
            ring.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
        }
        auto t2 = Clock::now();
        PointCloud kept;
        int64_t k = pc_clip_by_polygons(c, {ring}, kept);
        std::printf("clip_s %.3f kept %lld\n", secs(t2), static_cast<long long>(k));
    }
    std::printf("peak_after_clip_mb %.1f\n", peak_mb());
    // The LAS output as the tools write it: encoded, written under a
    // temporary name, flushed to the disk and renamed over the target.
    auto t3 = Clock::now();
    if (!pc_save_file(c, out, 0, msg, nullptr, nullptr)) {
        std::printf("save failed: %s\n", msg.c_str());
        return 1;
    }
    std::printf("write_s %.3f\n", secs(t3));
    std::printf("peak_after_write_mb %.1f\n", peak_mb());
    // The writer alone, into a file that is not flushed or renamed: the
    // encoding and the write into the page cache.
    auto t4 = Clock::now();
    const std::string plain = std::string(out) + ".plain";
    if (pc_write_las(c, plain, msg, nullptr, nullptr) < 0) {
        std::printf("write failed: %s\n", msg.c_str());
        return 1;
    }
    std::printf("encode_write_s %.3f\n", secs(t4));
    std::remove(plain.c_str());
    return 0;
}

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "gen") == 0)
        return generate(std::atoll(argv[2]), argv[3], argc >= 5 && std::strcmp(argv[4], "random") == 0);
    if (argc >= 3 && std::strcmp(argv[1], "read") == 0) return plain_read(argv[2]);
    if (argc >= 5 && std::strcmp(argv[1], "run") == 0) return run(argv[2], argv[3], std::atoll(argv[4]));
    std::fprintf(stderr, "usage: pc_bench gen N out.las [scan|random] | read in.las | run in.las out.las target\n");
    return 2;
}
