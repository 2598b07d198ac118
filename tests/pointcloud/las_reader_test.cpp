/*
 * Checks the LAS loader against real fixture files with known contents and against files that
 * LasTestFile builds in memory. Built files mostly go through load_bytes, which parses the header
 * and then reads the points from the same byte source, in the order the two calls need.
 * ProcessorOverride sets the processor count behind pc_worker_count, so the same bytes can be
 * loaded by one worker or by several and the results compared. One fixture test decodes the
 * records itself instead of relying on listed values, and a separate test covers exit codes and
 * exceptions of worker threads.
 */
#include "core/task/worker_thread.h"
#include "pointcloud/las_reader.h"
#include "pointcloud/pc_io.h"
#include "tests/support/las_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

using namespace lq;
using lqtest::LasTestFile;
using lqtest::LasTestPoint;

namespace {

std::string fixture(const char* name) { return lqtest::test_data() + "/las/" + name; }

// Fields vary with the index, so a record read from the wrong place shows up: point 2 has X 1014,
// Y -494, Z 40 and intensity 102. Red starts at 0x1200 and green is 0xFFFF, both above 255, so the
// colours count as 16-bit and load as their high bytes.
LasTestFile sample(int format, int minor, int n) {
    LasTestFile f;
    f.format = format;
    f.version_minor = minor;
    for (int i = 0; i < n; ++i) {
        LasTestPoint p;
        p.X = 1000 + i * 7;
        p.Y = -500 + i * 3;
        p.Z = 20 * i;
        p.intensity = static_cast<uint16_t>(100 + i);
        p.classification = static_cast<uint8_t>(i % 7);
        p.r = static_cast<uint16_t>(0x1200 + i);
        p.g = 0xFFFF;
        p.b = 0x00FF;
        p.gps = 1000.5 + i;
        f.points.push_back(p);
    }
    return f;
}

// The header fills h with what the point load needs, so a refused header ends the load here and
// leaves its own text in msg. The byte source only refers to b, which must outlive the call.
bool load_bytes(const std::vector<uint8_t>& b, PointCloud& c, std::string& msg) {
    MemoryByteSource src(b.data(), b.size());
    LasHeaderInfo h;
    if (!las_parse_header(src, h, msg)) return false;
    return pc_load_las_points_from(src, h, c, msg, nullptr, nullptr);
}

// The count is global state, so the destructor sets it back to 0 however the scope is left,
// including the early return of a failed ASSERT. It does not restore an earlier override, so these
// objects must not be nested.
struct ProcessorOverride {
    explicit ProcessorOverride(int n) { set_pc_processor_count_for_tests(n); }
    ~ProcessorOverride() { set_pc_processor_count_for_tests(0); }
};

}  // namespace

TEST(LasFixtures, RealFilesLoadWhatTheirHeadersAndRecordsHold) {
    struct Case {
        const char* file;
        int64_t n;
        int minor, format;
        bool rgb, gps, wkt;
        double min_x, max_z;
        int cls_first;
        double first_x, first_gps;
        int first_intensity;
    };
    // The first three rows expect the same coordinates, times and intensities from different
    // versions and formats; simple1_1.las differs in having no colour, because format 1 has no
    // colour fields.
    const Case cases[] = {
        {"simple.las", 1065, 2, 3, true, true, false, 635619.85, 586.38, 1, 637012.24, 245380.78254962614, 143},
        {"simple1_1.las", 1065, 1, 1, false, true, false, 635619.85, 586.38, 1, 637012.24, 245380.78254962614, 143},
        {"extrabytes.las", 1065, 4, 3, true, true, false, 635619.85, 586.38, 1, 637012.24, 245380.78254962614, 143},
        {"test1_4.las", 1000, 4, 6, false, true, true, 1694038.4456374517, 5599.069686751426, 2, 1694510.3869346841, 83177420.53400505, 41},
        {"1_4_w_evlr.las", 1000, 4, 6, false, true, true, 1694038.4456374517, 5599.069686751426, 2, 1694510.3869346841, 83177420.53400505, 41},
        {"vegetation_1_3.las", 10683, 3, 1, false, true, false, -98451.205, -81455.203, 11, -98449.688, 552885.317758789, 3341},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.file);
        PointCloud c;
        std::string msg;
        ASSERT_TRUE(pc_load_file(fixture(k.file), c, msg, nullptr, nullptr)) << msg;
        EXPECT_EQ(c.size(), k.n);
        EXPECT_EQ(c.header.version_minor, k.minor);
        EXPECT_EQ(c.header.point_format, k.format);
        // A missing field is an empty array, not one filled with zeros, so emptiness is compared
        // with the negated flag.
        EXPECT_EQ(c.rgb.empty(), !k.rgb);
        EXPECT_EQ(c.gps_time.empty(), !k.gps);
        EXPECT_EQ(c.header.wkt.empty(), !k.wkt);
        EXPECT_EQ(c.source_type, 1);
        EXPECT_EQ(c.source_path, fixture(k.file));
        ASSERT_TRUE(c.bounds_valid);
        EXPECT_NEAR(c.min_x, k.min_x, 1e-6);
        EXPECT_NEAR(c.max_z, k.max_z, 1e-6);
        EXPECT_EQ(c.classification[0], k.cls_first);
        EXPECT_NEAR(c.xyz[0], k.first_x, 1e-6);
        EXPECT_DOUBLE_EQ(c.gps_time[0], k.first_gps);
        EXPECT_EQ(c.intensity[0], k.first_intensity);
        EXPECT_EQ(c.intensity.size(), c.classification.size());
    }
}

TEST(LasFixtures, SimpleLasClassCountsAndColoursMatchTheRecords) {
    PointCloud c;
    std::string msg;
    ASSERT_TRUE(pc_load_file(fixture("simple.las"), c, msg, nullptr, nullptr)) << msg;
    int ones = 0, twos = 0;
    // Other classes also select ones in the nested choice, but the amount added is then 0, so they
    // are not counted.
    for (uint8_t k : c.classification) (k == 1 ? ones : k == 2 ? twos : ones) += (k == 1 || k == 2);
    EXPECT_EQ(ones, 789);
    EXPECT_EQ(twos, 276);
    auto raw = lqtest::read_bytes(fixture("simple.las"));
    // independent look at the last record's red channel (format 3, colour at
    // 28): the file's colours are all below 256, so they are 8-bit values
    size_t last = 227 + 1064 * 34;
    // The last of 1065 records has index 1064 and starts at 227 + 1064 * 34 = 36403. Values are
    // little-endian, so +28 is red's low byte and +29 its high byte; the high byte must be 0 for
    // the low one to be the whole value.
    EXPECT_EQ(raw[last + 29], 0);
    EXPECT_EQ(c.rgb[3 * 1064], raw[last + 28]);
    EXPECT_TRUE(c.header.colour_8bit);
}

TEST(LasReader, EveryFormatDecodesItsFields) {
    for (int format = 0; format <= 10; ++format) {
        SCOPED_TRACE(format);
        // Point formats 6 and up belong to LAS 1.4, so they get minor version 4; the older ones
        // are built as 1.2.
        LasTestFile f = sample(format, format >= 6 ? 4 : 2, 5);
        // 0x9F separates the two class layouts. Formats 0 to 5 keep the class in the low five
        // bits, giving 31, with flags above them; later formats use the whole byte, giving 159.
        f.points[3].classification = 0x9F;
        PointCloud c;
        std::string msg;
        ASSERT_TRUE(load_bytes(f.bytes(), c, msg)) << msg;
        ASSERT_EQ(c.size(), 5);
        // Point 2 has X = 1014, which the scale of 0.01 turns into 10.14. Looking past point 0
        // also tests the record stride.
        EXPECT_DOUBLE_EQ(c.xyz[3 * 2], (1000 + 14) * 0.01);
        EXPECT_DOUBLE_EQ(c.xyz[3 * 2 + 1], (-500 + 6) * 0.01);
        EXPECT_EQ(c.intensity[4], 104);
        EXPECT_EQ(c.classification[3], format < 6 ? 31 : 159);
        const bool rgb = format == 2 || format == 3 || format == 5 || format == 7 || format == 8 || format == 10;
        ASSERT_EQ(c.rgb.size(), rgb ? 15u : 0u);
        if (rgb) {
            EXPECT_EQ(c.rgb[3], 0x12);  // high byte of 0x1201
            // Green 0xFFFF keeps its high byte 0xFF, while blue 0x00FF becomes 0: the choice
            // between 8-bit and 16-bit colour holds for the whole file, not per channel.
            EXPECT_EQ(c.rgb[4], 0xFF);
            EXPECT_EQ(c.rgb[5], 0x00);
        }
        // Formats 0 and 2 are the ones without a GPS time.
        const bool gps = format == 1 || format >= 3;
        ASSERT_EQ(c.gps_time.size(), gps ? 5u : 0u);
        if (gps) {
            EXPECT_DOUBLE_EQ(c.gps_time[1], 1001.5);
        }
    }
}

TEST(LasReader, HeaderVariants) {
    {  // 64-bit count replaces a legacy count of 0
        LasTestFile f = sample(6, 4, 30);
        f.legacy_count = 0;
        PointCloud c;
        std::string msg;
        ASSERT_TRUE(load_bytes(f.bytes(), c, msg)) << msg;
        EXPECT_EQ(c.size(), 30);
        EXPECT_TRUE(c.header.has_64bit_count);
    }
    {  // a count of 0 is derived from the file size
        LasTestFile f = sample(1, 2, 12);
        f.legacy_count = 0;
        PointCloud c;
        std::string msg;
        ASSERT_TRUE(load_bytes(f.bytes(), c, msg)) << msg;
        EXPECT_EQ(c.size(), 12);
    }
    {  // extra bytes per record are skipped by the stride
        LasTestFile f = sample(8, 4, 4);
        // Format 8 needs 38 bytes, so each record carries 2 spare ones. Record 3 starts 120 bytes
        // into the point data; stepping by 38 would look at 114 and read a wrong intensity.
        f.record_length = 40;
        PointCloud c;
        std::string msg;
        ASSERT_TRUE(load_bytes(f.bytes(), c, msg)) << msg;
        EXPECT_EQ(c.intensity[3], 103);
    }
    {  // inverted header bounds: loads, bounds come from the points
        LasTestFile f = sample(0, 2, 3);
        f.auto_bounds = false;
        // The minimum lies above the maximum on X. That must clear header_bounds_valid without
        // failing the load; 10.0 is the X of point 0, 1000 * 0.01.
        f.mn[0] = 10;
        f.mx[0] = 5;
        PointCloud c;
        std::string msg;
        ASSERT_TRUE(load_bytes(f.bytes(), c, msg)) << msg;
        EXPECT_FALSE(c.header.header_bounds_valid);
        EXPECT_DOUBLE_EQ(c.min_x, 10.0);
    }
    {  // the projection record
        LasTestFile f = sample(3, 2, 2);
        f.wkt = "PROJCS[\"test\"]";
        PointCloud c;
        std::string msg;
        ASSERT_TRUE(load_bytes(f.bytes(), c, msg)) << msg;
        EXPECT_EQ(c.header.wkt, "PROJCS[\"test\"]");
    }
}

TEST(LasReader, BadFilesFailWithTheirMessages) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* msg;
    };
    // Damages the finished bytes, for faults placed at an exact header offset. The file is taken
    // by value, so base stays valid for the following cases.
    auto mutate = [](LasTestFile f, auto fn) {
        auto b = f.bytes();
        fn(b);
        return b;
    };
    LasTestFile base = sample(3, 2, 10);
    // The signature is present, so the length of 200 is what this case tests.
    std::vector<uint8_t> short_file(200, 0);
    std::memcpy(short_file.data(), "LASF", 4);
    LasTestFile f11 = base;
    f11.format = 11;
    LasTestFile shortrec = base;
    shortrec.record_length = 30;
    LasTestFile off0 = base;
    off0.point_data_offset = 0;
    // Each case is a valid file with one thing wrong, so the expected message can be tied to it.
    // Offset 131 is the X scale and 163 the Y offset. Cutting to 227 bytes leaves the header
    // alone, which gives the read failure and not the truncation message with its two counts.
    const Case cases[] = {
        {"short", short_file, "文件过短（<227 字节），不是有效 LAS"},
        {"signature", mutate(base, [](auto& b) { b[0] = 'X'; }), "缺少 LASF 签名"},
        {"format 11", f11.bytes(), "不支持的 LAS 点格式 11（支持 0–10）"},
        {"short record", shortrec.bytes(), "点记录长度 30 小于点格式 3 的规范值 34"},
        {"offset 0", off0.bytes(), "定位点数据区失败"},
        {"zero scale", mutate(base, [](auto& b) { std::memset(b.data() + 131, 0, 8); }),
         "LAS 头部的坐标缩放系数或偏移量无效"},
        {"nan offset", mutate(base, [](auto& b) { double v = std::nan(""); std::memcpy(b.data() + 163, &v, 8); }),
         "LAS 头部的坐标缩放系数或偏移量无效"},
        {"no records", mutate(base, [](auto& b) { b.resize(227); }), "点数据读取失败"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        PointCloud c;
        std::string msg;
        EXPECT_FALSE(load_bytes(k.bytes, c, msg));
        // The whole text is compared, so changing the wording or the numbers in a loader message
        // means changing it here too.
        EXPECT_EQ(msg, k.msg);
    }
}

TEST(LasReader, HeaderClaimingMorePointsThanTheFileHoldsAllocatesOnlyWhatIsThere) {
    LasTestFile f = sample(3, 2, 10);
    f.legacy_count = 2000000000;  // about 76 GB if believed
    auto b = f.bytes();
    // the single path and the threaded one refuse at once, alike
    for (int cpus : {1, 8}) {
        ProcessorOverride p(cpus);
        PointCloud c;
        std::string msg;
        EXPECT_FALSE(load_bytes(b, c, msg));
        EXPECT_EQ(msg, "点数据区被截断：头部 2000000000 点，文件只有 10 点");
        // Capacity is checked because a vector that was resized and then cleared would have size 0
        // but still keep its memory.
        EXPECT_EQ(c.xyz.capacity(), 0u);
    }
}

// Pins both sides of the threshold: 1999999 points stay on one worker, and 2000000 use 4 when
// there are 16 processors. A single processor gives one worker however many points there are.
TEST(LasReader, WorkerCountRule) {
    ProcessorOverride p(16);
    EXPECT_EQ(pc_worker_count(1999999), 1);
    EXPECT_EQ(pc_worker_count(2000000), 4);
    EXPECT_EQ(pc_worker_count(100000000), 8);
    // Replaces the value set by p; p's destructor still resets it at the end of the test.
    set_pc_processor_count_for_tests(1);
    EXPECT_EQ(pc_worker_count(100000000), 1);
}

TEST(LasReader, ThreadedLoadEqualsSingleThreadedLoadAndCutFilesFail) {
    LasTestFile f = sample(3, 2, 0);
    // The smallest count that WorkerCountRule expects to be split, so with 16 processors the load
    // runs on 4 workers. A smaller n would compare the single path with itself.
    const int n = 2000000;
    f.points.resize(n);
    for (int i = 0; i < n; ++i) {
        auto& p = f.points[i];
        // The product needs 64 bits: 1999999 * 7919 is about 15.8 billion, far beyond int32. The
        // remainder less 50000 lies in -50000 to 49999, so negative coordinates are covered; i =
        // 20 gives 158380, then 58380, then 8380.
        p.X = static_cast<int32_t>((int64_t{i} * 7919) % 100000 - 50000);
        p.Y = static_cast<int32_t>((int64_t{i} * 104729) % 77777);
        p.Z = i % 3000;
        p.intensity = static_cast<uint16_t>(i);
        p.classification = static_cast<uint8_t>(i % 32);
        // Passes 255 from i = 16 on, which makes the file 16-bit colour, and wraps around every
        // 4096 points.
        p.r = static_cast<uint16_t>(i * 16);
        p.gps = i * 0.25;
        p.return_byte = static_cast<uint8_t>(i * 37);
        p.scan = static_cast<int16_t>(i % 181 - 90);
        p.user = static_cast<uint8_t>(i / 3);
        p.source_id = static_cast<uint16_t>(i / 1000);
    }
    auto b = f.bytes();
    PointCloud single, multi;
    std::string msg;
    std::vector<int> seen;
    {
        // The inner scope ends this override before the next one starts.
        ProcessorOverride one(1);
        ASSERT_TRUE(load_bytes(b, single, msg)) << msg;
    }
    {
        ProcessorOverride p(16);
        MemoryByteSource src(b.data(), b.size());
        LasHeaderInfo h;
        ASSERT_TRUE(las_parse_header(src, h, msg));
        // Captures nothing, so it can be passed as a plain callback; the vector reaches it through
        // the user pointer.
        auto prog = [](int pct, void* u) { static_cast<std::vector<int>*>(u)->push_back(pct); };
        ASSERT_TRUE(pc_load_las_points_from(src, h, multi, msg, prog, &seen)) << msg;
    }
    // every array, the LAS fields and the colour choice included
    int arrays = 0;
    // Calls the lambda for each matching pair of arrays and counts those that hold data. The count
    // also serves as the failure text, telling how many filled arrays came before.
    pc_for_each_array_pair(single, multi, [&](const auto& a, const auto& b, int) {
        EXPECT_TRUE(a == b) << arrays;
        arrays += !a.empty();
    });
    // Two empty arrays compare equal, so without this count a field dropped by both loads would go
    // unnoticed.
    EXPECT_EQ(arrays, 11);  // all but NIR for format 3, the colour's low bytes included
    EXPECT_EQ(single.header.colour_8bit, multi.header.colour_8bit);
    EXPECT_EQ(single.min_x, multi.min_x);
    EXPECT_EQ(single.max_y, multi.max_y);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 100);
    // Progress may repeat a percentage but must not go back, even with several workers reporting
    // parts of one load.
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1], seen[i]);
    {
        // from a file: every worker reads through its own handle
        lqtest::TempFolder t;
        ASSERT_TRUE(f.write(t.file("big.las")));
        ProcessorOverride p(16);
        PointCloud from_file;
        ASSERT_TRUE(pc_load_file(t.file("big.las"), from_file, msg, nullptr, nullptr)) << msg;
        // Exact equality is right here, as both loads apply the same arithmetic to the same
        // integers.
        EXPECT_EQ(single.xyz, from_file.xyz);
        EXPECT_EQ(single.rgb, from_file.rgb);
        EXPECT_EQ(single.intensity, from_file.intensity);
        EXPECT_EQ(single.classification, from_file.classification);
        EXPECT_EQ(single.gps_time, from_file.gps_time);
        EXPECT_EQ(single.min_z, from_file.min_z);
        EXPECT_EQ(single.max_x, from_file.max_x);
    }
    {
        // 8-bit colour: one value above 255 in the last worker's share makes
        // the whole file 16-bit; without it every worker keeps the values
        LasTestFile eight = f;
        for (int i = 0; i < n; ++i) eight.points[i].r = static_cast<uint16_t>(i % 256);
        // The order matters: eight is changed in the second pass and stays changed, so the narrow
        // case has to come first.
        for (bool wide : {false, true}) {
            if (wide) eight.points[n - 1].g = 256;
            const auto eb = eight.bytes();
            ProcessorOverride p(16);
            PointCloud c;
            ASSERT_TRUE(load_bytes(eb, c, msg)) << msg;
            EXPECT_EQ(c.header.colour_8bit, !wide);
            // Red of point 1000 is 1000 % 256 = 232. It is kept as it stands in an 8-bit file, but
            // in a 16-bit one its high byte is 0. This point is far from the wide value, so a
            // worker deciding from its own share would fail here.
            EXPECT_EQ(c.rgb[3 * 1000], wide ? 0 : 1000 % 256);
            // Green of the last point is 256 when wide, whose high byte is 1.
            EXPECT_EQ(c.rgb[3 * (n - 1) + 1], wide ? 1 : 0);
        }
    }

    // Cut in the middle of a record: refused alike on both paths, with what
    // the header counts and what the file holds.
    std::vector<uint8_t> cut(b.begin(), b.end() - 34 * 1000 - 10);
    // The cut takes 1000 whole records of 34 bytes and 10 bytes of another. The remaining 24 bytes
    // of that record do not count as a point, hence 2000000 - 1001 = 1998999.
    for (int cpus : {1, 16}) {
        ProcessorOverride p(cpus);
        PointCloud c;
        EXPECT_FALSE(load_bytes(cut, c, msg));
        EXPECT_EQ(msg, "点数据区被截断：头部 2000000 点，文件只有 1998999 点");
        EXPECT_EQ(c.xyz.capacity(), 0u);
    }
}

TEST(WorkerThread, GuardsFaultsAndKeepsExitCodes) {
    auto seven = [](void*) -> uint32_t { return 7; };
    WorkerThread* t = start_worker_thread(seven, nullptr, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(close_worker_thread(t), 7u);

    // A null function still yields a thread object that must be closed, and its exit code is 0.
    WorkerThread* n = start_worker_thread(nullptr, nullptr, nullptr);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(close_worker_thread(n), 0u);

    // Static so that the notifier can use it without a capture. It is read after the worker has
    // been waited for and closed.
    static int notified = 0;
    set_worker_fault_notifier([](void*, uint32_t m, uint32_t code) {
        if (m == WM_WORKER_FAULT && code == WORKER_CPP_EXCEPTION_CODE) ++notified;
    });
    auto thrower = [](void*) -> uint32_t { throw std::runtime_error("boom"); };
    int window = 0;
    // Capture has to begin before the thread starts, or the line it writes on the fault could be
    // missed.
    testing::internal::CaptureStderr();
    WorkerThread* f = start_worker_thread(thrower, nullptr, &window);
    ASSERT_NE(f, nullptr);
    WorkerThread* list[] = {f};
    EXPECT_TRUE(wait_worker_threads(list, 1, -1));
    // A faulted worker closes with 0, just like one that returned 0, so the exit code does not
    // reveal the fault; last_worker_fault_code does.
    EXPECT_EQ(close_worker_thread(f), 0u);
    std::string err = testing::internal::GetCapturedStderr();
    // The notifier is global, so it is removed before later tests start workers.
    set_worker_fault_notifier(nullptr);
    EXPECT_NE(err.find("[SEH] worker 线程异常已捕获 code=0xE06D7363（进程已保全，任务中止）"), std::string::npos) << err;
    EXPECT_EQ(last_worker_fault_code(), WORKER_CPP_EXCEPTION_CODE);
    EXPECT_EQ(notified, 1);
}

// Every record of every real file, decoded here straight from the LAS layout
// without the product's reader, must be what the load holds, and the loaded
// extent must be the records' own and agree with the header's.
TEST(LasFixtures, EveryRecordMatchesAnIndependentDecodeOfTheFile) {
    const char* files[] = {"simple.las", "simple1_1.las", "extrabytes.las",
                           "test1_4.las", "1_4_w_evlr.las", "vegetation_1_3.las"};
    // The fields can lie at unaligned addresses, so the values are copied out rather than read
    // through a cast pointer. This takes the host to be little-endian, as LAS is.
    auto u16 = [](const uint8_t* p) { uint16_t v; std::memcpy(&v, p, 2); return v; };
    auto u32 = [](const uint8_t* p) { uint32_t v; std::memcpy(&v, p, 4); return v; };
    auto i32 = [](const uint8_t* p) { int32_t v; std::memcpy(&v, p, 4); return v; };
    auto f64 = [](const uint8_t* p) { double v; std::memcpy(&v, p, 8); return v; };
    for (const char* name : files) {
        SCOPED_TRACE(name);
        const auto b = lqtest::read_bytes(fixture(name));
        // 375 bytes is the size of a LAS 1.4 header, so the fixed offsets read below, up to the
        // 64-bit count at 247, are inside the buffer.
        ASSERT_GT(b.size(), 375u);
        const int minor = b[25];
        const int format = b[104] & 0x7F;
        const uint32_t offset = u32(&b[96]);
        const int rl = u16(&b[105]);
        uint64_t n = u32(&b[107]);
        // The 64-bit count exists from version 1.4 on and is used when the legacy count is 0.
        if (minor >= 4 && n == 0) std::memcpy(&n, &b[247], 8);
        const double sc[3] = {f64(&b[131]), f64(&b[139]), f64(&b[147])};
        const double of[3] = {f64(&b[155]), f64(&b[163]), f64(&b[171])};
        // The header stores the maximum before the minimum for each axis: X maximum at 179, X
        // minimum at 187, then Y and Z likewise.
        const double hmax[3] = {f64(&b[179]), f64(&b[195]), f64(&b[211])};
        const double hmin[3] = {f64(&b[187]), f64(&b[203]), f64(&b[219])};
        // Keeps all the record indexing below inside b. The sum is 64-bit because n is.
        ASSERT_LE(offset + n * rl, b.size());
        // Byte offset of red within a record, which depends on the fields before it; -1 means the
        // format has no colour. The next line does the same for GPS time.
        const int rgb = format == 2 ? 20 : (format == 3 || format == 5) ? 28 : (format == 7 || format == 8 || format == 10) ? 30 : -1;
        const int gps = format == 1 || (format >= 3 && format <= 5) ? 20 : format >= 6 ? 22 : -1;

        PointCloud c;
        std::string msg;
        ASSERT_TRUE(pc_load_file(fixture(name), c, msg, nullptr, nullptr)) << msg;
        ASSERT_EQ(c.size(), static_cast<int64_t>(n));
        ASSERT_EQ(c.rgb.empty(), rgb < 0);
        ASSERT_EQ(c.gps_time.empty(), gps < 0);
        double mn[3] = {1e300, 1e300, 1e300}, mx[3] = {-1e300, -1e300, -1e300};
        int mismatches = 0;
        // colours that all fit in a byte are 8-bit colour; others keep their high byte
        int shift = 0;
        // The whole file is scanned before any colour is compared, since a single value above 255
        // changes how all of them are stored.
        for (uint64_t i = 0; i < n && rgb >= 0; ++i)
            for (int k = 0; k < 3; ++k)
                if (u16(&b[offset + i * rl + rgb + 2 * k]) > 255) shift = 8;
        EXPECT_EQ(c.header.colour_8bit, rgb >= 0 && shift == 0);
        for (uint64_t i = 0; i < n; ++i) {
            const uint8_t* r = &b[offset + i * rl];
            for (int a = 0; a < 3; ++a) {
                // Must stay the same calculation as the reader's, integer times scale plus offset
                // in double, because the results are compared exactly.
                const double v = i32(r + 4 * a) * sc[a] + of[a];
                mn[a] = std::min(mn[a], v);
                mx[a] = std::max(mx[a], v);
                mismatches += c.xyz[3 * i + a] != v;
            }
            // Differences are added up rather than expected one by one, so a broken decode gives
            // one failure per file and not thousands.
            mismatches += c.intensity[i] != u16(r + 12);
            const int cls = format >= 6 ? r[16] : (r[15] & 0x1F);
            mismatches += c.classification[i] != cls;
            if (gps >= 0) mismatches += c.gps_time[i] != f64(r + gps);
            if (rgb >= 0)
                for (int k = 0; k < 3; ++k) mismatches += c.rgb[3 * i + k] != (u16(r + rgb + 2 * k) >> shift);
        }
        EXPECT_EQ(mismatches, 0);
        const double cmn[3] = {c.min_x, c.min_y, c.min_z}, cmx[3] = {c.max_x, c.max_y, c.max_z};
        for (int a = 0; a < 3; ++a) {
            // The loaded extent must equal the records' own exactly, while the header's may differ
            // by up to one scale step, as its values can be rounded.
            EXPECT_EQ(cmn[a], mn[a]);
            EXPECT_EQ(cmx[a], mx[a]);
            EXPECT_NEAR(cmn[a], hmin[a], sc[a]);
            EXPECT_NEAR(cmx[a], hmax[a], sc[a]);
        }
    }
}
