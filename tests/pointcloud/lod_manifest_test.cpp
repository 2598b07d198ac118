/*
 * Checks the JSON manifest with its file fingerprints, and the thinned point levels used for
 * drawing and picking. Fingerprints are compared with a second computation written here, so a
 * change of hashed ranges or constants in the library shows up. The level test builds one seeded
 * random cloud on eight processors and again on one and expects equal results, then turns to tiny
 * hand-made buffers for colours and picking. The processor count outlives the call that sets it,
 * so it is set back to 0 after the builds.
 */
#include "pointcloud/las_reader.h"
#include "pointcloud/manifest.h"
#include "pointcloud/pc_lod.h"
#include "tests/support/las_builder.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

using namespace lq;

namespace {

// FNV-1a over the half-open range [from, to). The hash goes in and comes out, so separate ranges
// chain into one value; the product wraps modulo 2^64.
uint64_t fnv_all(const std::vector<uint8_t>& bytes, size_t from, size_t to, uint64_t h) {
    for (size_t i = from; i < to; ++i) h = (h ^ bytes[i]) * 0x100000001b3ULL;
    return h;
}

// Hashes the first 1 MiB, then the last 64 KiB, then the length as eight bytes, lowest first.
std::string independent_fingerprint(const std::vector<uint8_t>& b) {
    uint64_t h = 0xcbf29ce484222325ULL;
    size_t head = std::min<size_t>(b.size(), 1 << 20);
    h = fnv_all(b, 0, head, h);
    // The tail never starts before the head ends, so no byte is hashed twice. With 1050000 bytes
    // it starts at 1048576 instead of 984464 and covers 1424 bytes; with 2 MiB it starts at
    // 2031616 and the middle is skipped.
    size_t tail = std::max<size_t>(head, b.size() >= 65536 ? b.size() - 65536 : 0);
    h = fnv_all(b, tail, b.size(), h);
    uint64_t size = b.size();
    for (int i = 0; i < 8; ++i) h = (h ^ ((size >> (8 * i)) & 0xFF)) * 0x100000001b3ULL;
    char s[24];
    std::snprintf(s, sizeof s, "%016llx", static_cast<unsigned long long>(h));
    return s;
}

}  // namespace

TEST(Manifest, LayoutEscapingAndFingerprints) {
    ManifestFileEntry src{"C:\\data\\\"a\".las", 12, -3, "abc"};
    std::string json, err;
    ASSERT_TRUE(write_manifest_json(src, nullptr, {}, {}, "", json, err));
    EXPECT_EQ(std::count(json.begin(), json.end(), '\n'), 7);
    EXPECT_NE(json.find("  \"source\": {\"path\":\"C:\\\\data\\\\\\\"a\\\".las\",\"size\":12,\"mtime\":-3,\"hash\":\"abc\"}"),
              std::string::npos) << json;
    EXPECT_NE(json.find("\"breakline\": null,\n  \"steps\": [],\n  \"outputs\": []\n}"), std::string::npos) << json;
    std::vector<ManifestStep> steps = {{"a", "p", "t", "ok"}, {"b", "q", "u", "ok"}};
    // The extra object is given with blanks and a newline around it, which must be gone in the
    // output.
    ASSERT_TRUE(write_manifest_json(src, &src, steps, {src}, "  {\"k\": 1}\n", json, err));
    EXPECT_NE(json.find("\"status\":\"ok\"},\n    {\"name\":\"b\""), std::string::npos) << json;
    EXPECT_NE(json.find(",\n  \"extra\": {\"k\": 1}\n}"), std::string::npos) << json;
    EXPECT_FALSE(write_manifest_json(src, nullptr, {}, {}, "[1]", json, err));
    EXPECT_EQ(err, "extraJson 非法：须为 JSON 对象文本（以 { 开头 } 结尾）");
    EXPECT_EQ(json_escape(std::string("\x01\t", 2)), "\\u0001\\t");

    lqtest::TempFolder t;
    for (size_t size : {size_t{0}, size_t{1050000}, size_t{2} << 20}) {
        std::vector<uint8_t> b(size);
        std::mt19937 rng(static_cast<unsigned>(size));
        for (auto& v : b) v = static_cast<uint8_t>(rng());
        ASSERT_TRUE(lqtest::write_bytes(t.file("f.bin"), b));
        EXPECT_EQ(file_fingerprint(t.file("f.bin")), independent_fingerprint(b)) << size;
    }
    EXPECT_EQ(file_fingerprint(t.file("missing")), "");
    ASSERT_TRUE(write_manifest_file(t.file("m.json"), json, err)) << err;
    EXPECT_EQ(lqtest::read_bytes(t.file("m.json")).size(), json.size());
    EXPECT_FALSE(write_manifest_file(t.file("no/such/m.json"), json, err));
    EXPECT_EQ(err, "无法写入 manifest：" + t.file("no/such/m.json"));
}

TEST(Lod, PlansLevelsAndBuildsLikeTheSingleThreadWalk) {
    PointCloud c;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0, 200);
    const int n = 2100000;
    c.xyz.resize(3 * n);
    for (auto& v : c.xyz) v = u(rng);
    c.intensity.assign(n, 7);
    c.classification.resize(n);
    for (int i = 0; i < n; ++i) c.classification[i] = static_cast<uint8_t>(i % 40);
    pc_compute_bounds(c);

    LodPlan p = pc_plan_lod_levels(c, 0, 0, 0, 3, 0.5, 0);
    EXPECT_EQ(p.edges, (std::vector<double>{2, 1, 0.5}));
    // A shift s stands for a cell edge of 0.5 * 2^s, so 2, 1, 0 match the edges 2, 1, 0.5.
    EXPECT_EQ(p.shifts, (std::vector<int32_t>{2, 1, 0}));
    EXPECT_EQ(pc_plan_lod_levels(c, 0, 0, 0, -3, 0.5, 0).edges.size(), 1u);
    EXPECT_EQ(pc_plan_lod_levels(c, 0, 0, 0, 12, 0.5, 0).edges.size(), 8u);
    LodPlan all = pc_plan_lod_levels(c, 0, 0, 0, 3, 0, n);
    EXPECT_EQ(all.edges.back(), 0);
    EXPECT_TRUE(all.shifts.empty());

    std::vector<LodPointBuffers> multi, single;
    std::string err;
    set_pc_processor_count_for_tests(8);
    ASSERT_TRUE(pc_build_lod_levels(c, 0, 0, 0, 3, 4.0, 0, multi, err)) << err;
    set_pc_processor_count_for_tests(1);
    ASSERT_TRUE(pc_build_lod_levels(c, 0, 0, 0, 3, 4.0, 0, single, err)) << err;
    set_pc_processor_count_for_tests(0);
    ASSERT_EQ(multi.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(multi[k].positions, single[k].positions);
        EXPECT_EQ(multi[k].classes, single[k].classes);
        EXPECT_EQ(multi[k].edge, 16.0 / (1 << k));
    }
    EXPECT_EQ(multi[0].grey[0], 128);  // equal intensities
    // Classes here run from 0 to 39 but the mask has 32 bits, so bit 31 must count class 31 alone
    // and nothing from 32 to 39.
    EXPECT_EQ(lod_level_count_visible(multi[2], 1u << 31), std::count(multi[2].classes.begin(), multi[2].classes.end(), 31));

    std::vector<float> pos;
    std::vector<uint8_t> col;
    LodPointBuffers bare;
    bare.positions = {0, 0, 0, 0, 0, 10};
    EXPECT_EQ(lod_level_render_arrays(bare, 3, 0xFFFFFFFFu, 0, 0, pos, col), 2);
    EXPECT_EQ(col[2], 255);  // class mode without classes: the height ramp, lowest is blue
    EXPECT_EQ(col[3], 255);  // highest is red

    // Two points at the same pixel distance: the nearer one wins.
    LodPointBuffers two;
    two.positions = {0, 0, -5, 0, 0, -2};
    // Both points have x = y = 0 and land on the centre pixel (50, 50), so only depth can decide.
    // The farther one comes first in the buffer, so keeping the first hit would return index 0.
    const double id[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const double persp[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, -2, 0, 0, -1, 0};
    int64_t idx;
    double x, y, z, d, dep;
    ASSERT_TRUE(lod_pick_point(two, 0, 0, 0, id, persp, 100, 100, 50, 50, 3, idx, x, y, z, d, dep, 0));
    EXPECT_EQ(idx, 1);
    EXPECT_EQ(z, -2);
}
