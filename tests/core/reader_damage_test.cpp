// Damaged bytes through the Shapefile, ring and DBF readers: every reader
// must return, never read outside the bytes, never loop and never claim more
// than the bytes hold.  Run under the sanitizers, this is the readers' fuzz.
#include "core/vector/shp_reader.h"
#include "tests/support/shp_bytes.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

using namespace lqtest;

namespace {

std::vector<ShpRecord> sample_records() {
    ShpRecord holed;
    holed.parts = {rect_ring(0, 0, 100, 100), rect_ring(20, 20, 80, 80)};
    ShpRecord line{3, {{{0, 0}, {5, 5}, {9, 1}}}};
    ShpRecord point{1, {{{3, 4}}}};
    ShpRecord pointz{11, {{{3, 4, 7}}}};
    ShpRecord polyz{15, {{{0, 0, 10}, {0, 5, 20}, {5, 5, 30}, {0, 0, 10}}}};
    ShpRecord multi{8, {{{1, 1}, {2, 2}}}};
    return {holed, line, point, pointz, polyz, multi};
}

// Every single-byte overwrite with a few telling values, and every cut.
void for_each_damage(const std::vector<uint8_t>& base, const std::function<void(const std::vector<uint8_t>&)>& fn) {
    static const uint8_t values[] = {0x00, 0xFF, 0x7F, 0x80, 0x01};
    for (size_t i = 0; i < base.size(); ++i)
        for (uint8_t v : values) {
            if (base[i] == v) continue;
            auto b = base;
            b[i] = v;
            fn(b);
        }
    for (size_t n = 0; n < base.size(); ++n) fn(std::vector<uint8_t>(base.begin(), base.begin() + n));
}

size_t ring_points(const std::vector<lq::Ring>& rings) {
    size_t n = 0;
    for (auto& r : rings) n += r.size();
    return n;
}

}  // namespace

TEST(ReaderDamage, EveryDamagedShapefileByteReadsSafely) {
    TempFolder d;
    auto base = shp_bytes(sample_records());
    const std::string shp = d.file("f.shp");
    size_t calls = 0;
    for_each_damage(base, [&](const std::vector<uint8_t>& b) {
        ++calls;
        std::vector<lq::Ring> rings;
        std::vector<int> rec;
        lq::read_shp_polygon_rings_bytes(b.data(), b.size(), rings, &rec);
        ASSERT_EQ(rec.size(), rings.size());
        ASSERT_LE(ring_points(rings) * 16, b.size());  // no vertex without its bytes

        ASSERT_TRUE(write_bytes(shp, b));
        std::vector<lq::VectorFeature> f;
        std::vector<lq::DbfFieldDef> fields;
        std::vector<lq::DbfRow> rows;
        std::string prj, err;
        bool ok = lq::read_shp_layer(shp, f, fields, rows, prj, err, calls % 2 == 0);
        ASSERT_EQ(ok, !f.empty());
        size_t stored = 0;
        for (auto& ft : f) {
            // a point feature holds its point twice; a ring may gain its closing point
            ASSERT_LE(ft.points.size(), b.size() / 16 + 2);
            stored += ft.points.size();
            for (auto& h : ft.parts) stored += h.size();
        }
        ASSERT_LE(stored, 2 * (b.size() / 16) + 2 * f.size());
    });
    EXPECT_GT(calls, 1000u);
}

TEST(ReaderDamage, EveryDamagedDbfByteReadsSafely) {
    TempFolder d;
    auto base = dbf_bytes({{"NAME", 'C', 12}, {"AREA", 'N', 10, 2}, {"CODE", 'C', 4}},
                          {{"甲地", "12.50", "A1"}, {"乙地", "3.00", "B2"}, {"丙", "0.25", "C3"}});
    const std::string dbf = d.file("t.dbf");
    for_each_damage(base, [&](const std::vector<uint8_t>& b) {
        ASSERT_TRUE(write_bytes(dbf, b));
        std::vector<lq::DbfFieldDef> fields;
        std::vector<lq::DbfRow> rows;
        bool ok = lq::read_dbf(d.file("t.shp"), fields, rows);
        if (ok) {
            ASSERT_FALSE(fields.empty());  // a short descriptor table keeps what it read
        }
        ASSERT_LE(fields.size(), 256u);
        ASSERT_LE(rows.size(), b.size());
        for (auto& row : rows) {
            ASSERT_LE(row.size(), fields.size());
            for (auto& cell : row) ASSERT_LE(cell.size(), 255u);
        }
        lq::detect_output_codepage(d.file("t.shp"), rows);
    });
}

// A record whose length claims almost the 64 MiB limit in a file of a few
// hundred bytes ends the reading; the reader must not first allocate and
// zero what the file cannot hold.
TEST(ReaderDamage, ALengthBeyondTheFileAllocatesNothing) {
    TempFolder d;
    ShpRecord good;
    good.parts = {rect_ring(0, 0, 1, 1)};
    auto b = shp_bytes({good, good});
    size_t second = 100 + 8 + 44 + 4 + 5 * 16;
    b[second + 4] = 0x01;  // 0x01FFFFF0 words: about 64 MiB of content
    b[second + 5] = 0xFF;
    b[second + 6] = 0xFF;
    b[second + 7] = 0xF0;
    ASSERT_TRUE(write_bytes(d.file("big.shp"), b));

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        struct rusage before {}, after {};
        getrusage(RUSAGE_SELF, &before);
        std::vector<lq::VectorFeature> f;
        std::vector<lq::DbfFieldDef> fields;
        std::vector<lq::DbfRow> rows;
        std::string prj, err;
        bool ok = lq::read_shp_layer(d.file("big.shp"), f, fields, rows, prj, err, true);
        getrusage(RUSAGE_SELF, &after);
        long grown_kib = after.ru_maxrss - before.ru_maxrss;
        // The record the file cannot hold is said, as a record cut short.
        const bool said = err == "警告：1 条要素记录无法解析（.shp 文件不完整，自第 2 条起的 1 条记录缺失或被截断），已跳过（其余要素正常）";
        _exit(ok && f.size() == 1 && said ? (grown_kib < 16 * 1024 ? 0 : 2) : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: wrong result, 2: the claimed length was allocated";
}

// Part starts 0, m, 0, m, ... in one record would hand out every point once
// per part: a few megabytes of file could claim gigabytes of rings.
TEST(ReaderDamage, PartsStartingInsideATakenPartAreNotCopiedAgain) {
    TempFolder d;
    ShpRecord rec;
    for (int i = 0; i < 6; ++i) rec.parts.push_back(rect_ring(i * 10, 0, i * 10 + 5, 5));
    auto b = shp_bytes({rec});
    const int32_t m = 30;
    for (int i = 0; i < 6; ++i) {
        int32_t s = i % 2 == 0 ? 0 : m;
        for (int k = 0; k < 4; ++k) b[100 + 8 + 44 + 4 * i + k] = uint8_t(s >> (8 * k));
    }
    std::vector<lq::Ring> rings;
    lq::read_shp_polygon_rings_bytes(b.data(), b.size(), rings);
    EXPECT_EQ(rings.size(), 1u);
    EXPECT_LE(ring_points(rings), size_t(m));

    ASSERT_TRUE(write_bytes(d.file("o.shp"), b));
    for (bool nest : {false, true}) {
        std::vector<lq::VectorFeature> f;
        std::vector<lq::DbfFieldDef> fields;
        std::vector<lq::DbfRow> rows;
        std::string prj, err;
        ASSERT_TRUE(lq::read_shp_layer(d.file("o.shp"), f, fields, rows, prj, err, nest));
        EXPECT_EQ(f.size(), 1u) << nest;
    }
}

// A record over the 64 MiB limit is passed over and counted, never read.
TEST(ReaderDamage, ARecordOverTheLimitIsSkippedAndCounted) {
    TempFolder d;
    ShpRecord good;
    good.parts = {rect_ring(0, 0, 1, 1)};
    auto b = shp_bytes({good, good, good, good});
    size_t fourth = 100 + 3 * (8 + 44 + 4 + 5 * 16);
    b[fourth + 4] = 0x03;  // 0x03200000 words: 100 MiB
    b[fourth + 5] = 0x20;
    b[fourth + 6] = 0x00;
    b[fourth + 7] = 0x00;
    ASSERT_TRUE(write_bytes(d.file("c.shp"), b));
    std::vector<lq::VectorFeature> f;
    std::vector<lq::DbfFieldDef> fields;
    std::vector<lq::DbfRow> rows;
    std::string prj, err;
    ASSERT_TRUE(lq::read_shp_layer(d.file("c.shp"), f, fields, rows, prj, err, true));
    EXPECT_EQ(f.size(), 3u);
    EXPECT_EQ(err, "警告：1 条要素记录无法解析或超出单要素 64MB 上限，已跳过（其余要素正常）");
}
