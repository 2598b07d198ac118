// Damaged files must fail with a message or load what they hold, never
// crash or read outside the data: random mutations of small valid files.
#include "pointcloud/las_reader.h"
#include "pointcloud/pc_io.h"
#include "pointcloud/ply_text_reader.h"
#include "tests/support/las_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace lq;

namespace {

// Takes its copy by value, so the valid file the caller holds stays intact for the next round. The
// result can be shorter, longer or empty.
std::vector<uint8_t> mutate(std::vector<uint8_t> b, std::mt19937& rng) {
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits && !b.empty(); ++e) {
        const size_t at = rng() % b.size();
        switch (rng() % 4) {
            case 0: b[at] = static_cast<uint8_t>(rng()); break;
            // Since at is below the size, this drops at least the last byte. With at == 0 it
            // empties the buffer, and the loop condition then stops before rng() % b.size() would
            // divide by zero.
            case 1: b.resize(at); break;
            case 2: b.insert(b.begin() + static_cast<long>(at), static_cast<uint8_t>(rng())); break;
            // Flipping one bit of eight always alters the byte, whereas the overwrite in case 0
            // can happen to write the same value.
            default: b[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
        }
    }
    return b;
}

// An optional array is either absent or complete: a cloud of 4 points has 12 coordinates, and its
// rgb holds 0 or 12 values. The remainder is checked separately because the division that gives n
// would hide stray coordinates.
void check_cloud(const PointCloud& c) {
    const size_t n = c.xyz.size() / 3;
    EXPECT_EQ(c.xyz.size() % 3, 0u);
    EXPECT_TRUE(c.rgb.empty() || c.rgb.size() == 3 * n);
    EXPECT_TRUE(c.intensity.empty() || c.intensity.size() == n);
    EXPECT_TRUE(c.classification.empty() || c.classification.size() == n);
    EXPECT_TRUE(c.gps_time.empty() || c.gps_time.size() == n);
}

}  // namespace

TEST(Fuzz, DamagedLasPlyAndTextNeverCrash) {
    lqtest::LasTestFile f;
    f.format = 3;
    f.wkt = "PROJCS[\"x\"]";
    f.points.resize(40);
    for (int i = 0; i < 40; ++i) f.points[i].X = i * 100;
    const std::vector<uint8_t> las = f.bytes();
    const std::string ply_text =
        "ply\nformat binary_little_endian 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
        "property float z\nproperty uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n" +
        std::string(4 * 15, '\x01');
    // A vertex takes 15 bytes, three 4-byte floats and three colour bytes, so the 4 declared
    // vertices need exactly the 60 bytes appended after the header.
    const std::vector<uint8_t> ply(ply_text.begin(), ply_text.end());
    const std::string txt = "# LanqiGIS point cloud  points=3  layout=7\n1 2 3 4 5 6 7\n8,9,10,11,12,13,14\n-1e5 .5 +3\n";
    const std::vector<uint8_t> text(txt.begin(), txt.end());
    // The fixed seed makes a failing round repeatable. All three blocks draw from this one
    // generator, so adding or removing a draw changes every later mutation.
    std::mt19937 rng(2024);
    for (int round = 0; round < 3000; ++round) {
        {
            auto b = mutate(las, rng);
            MemoryByteSource src(b.data(), b.size());
            LasHeaderInfo h;
            std::string msg;
            PointCloud c;
            if (las_parse_header(src, h, msg)) {
                if (pc_load_las_points_from(src, h, c, msg, nullptr, nullptr)) check_cloud(c);
                else EXPECT_FALSE(msg.empty());
            } else {
                EXPECT_FALSE(msg.empty());
            }
            // The result is ignored because damaged bytes may give any type; the call just has to
            // return, also for headers the parser refused.
            pc_detect_type_bytes(b.data(), b.size(), "a.las");
        }
        {
            auto b = mutate(ply, rng);
            MemoryByteSource src(b.data(), b.size());
            PointCloud c;
            std::string msg;
            if (pc_load_ply_from(src, c, msg, nullptr, nullptr)) check_cloud(c);
            else EXPECT_FALSE(msg.empty());
        }
        {
            auto b = mutate(text, rng);
            MemoryByteSource src(b.data(), b.size());
            PointCloud c;
            std::string msg;
            // The flag alternates, so both of its settings meet 1500 damaged inputs.
            if (pc_load_text_from(src, round % 2 == 0, c, msg, nullptr, nullptr)) check_cloud(c);
            else EXPECT_FALSE(msg.empty());
        }
    }
}
