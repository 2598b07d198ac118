#include "core/platform/platform.h"
#include "pointcloud/las_reader.h"
#include "pointcloud/laz.h"
#include "pointcloud/pc_io.h"
#include "pointcloud/pc_writers.h"
#include "pointcloud/ply_text_reader.h"
#include "tests/support/las_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace lq;
namespace fs = std::filesystem;

namespace {

// The stream is a temporary that dies at the end of the statement, so the file is flushed and
// closed before the caller loads it. Binary mode keeps carriage returns and byte order marks
// exactly as given.
void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Builds a predictable cloud whose attribute arrays stay empty when not asked for, which is how
// absence is expressed throughout these tests. Point 2, for example, is (500002.5, 2999999,
// 12.347) with colour (2, 255, 1) and intensity 6. Classes run from 0 to 39, so clouds of more
// than 32 points contain codes above 31.
PointCloud make_cloud(int n, bool rgb, bool inten, bool cls, bool gps) {
    PointCloud c;
    for (int i = 0; i < n; ++i) {
        c.xyz.push_back(500000.0 + i * 1.25);
        c.xyz.push_back(3000000.0 - i * 0.5);
        c.xyz.push_back(12.345 + i * 0.001);
        if (rgb) {
            c.rgb.push_back(static_cast<uint8_t>(i));
            c.rgb.push_back(255);
            c.rgb.push_back(1);
        }
        if (inten) c.intensity.push_back(static_cast<uint16_t>(i * 3));
        if (cls) c.classification.push_back(static_cast<uint8_t>(i % 40));
        if (gps) c.gps_time.push_back(1e5 + i * 0.5);
    }
    return c;
}

// Every property line in props must carry its own newline, because end_header follows directly.
// The extra text lands between the format line and the vertex element.
std::string ply_header(const char* format, int n, const std::string& props, const char* extra = "") {
    return std::string("ply\nformat ") + format + " 1.0\n" + extra + "element vertex " + std::to_string(n) + "\n" +
           props + "end_header\n";
}

// Appends the bytes of v in reverse memory order, which is big-endian on a little-endian host: the
// uint16_t 300 goes out as 01 2C.
template <class T>
void put_be(std::string& s, T v) {
    char b[sizeof v];
    std::memcpy(b, &v, sizeof v);
    for (size_t i = 0; i < sizeof v; ++i) s.push_back(b[sizeof v - 1 - i]);
}
// Appends the bytes in memory order, so the host must be little-endian. The argument's type sets
// the width: 9.0 adds eight bytes and 1.0f adds four, so literals must match the declared PLY
// property.
template <class T>
void put_le(std::string& s, T v) {
    char b[sizeof v];
    std::memcpy(b, &v, sizeof v);
    s.append(b, sizeof v);
}

// Points the executable folder at a folder of the test's choosing, so the
// laszip search starts there.
struct ExeDir {
    // The destructor also runs when an ASSERT leaves the test early, so a folder chosen here does
    // not reach later tests. It does not bring back an earlier choice, so two of these must not
    // overlap.
    explicit ExeDir(const std::string& d) { set_exe_dir_for_tests(d); }
    ~ExeDir() { set_exe_dir_for_tests(""); }
};

// The copy is named plain "laszip", the name the search is expected to find. Overwriting lets it
// be installed into a folder that already has one.
void install_fake_laszip(const std::string& dir) {
    fs::create_directories(dir);
    fs::copy_file(LQ_FAKE_LASZIP, dir + "/laszip", fs::copy_options::overwrite_existing);
}

}  // namespace

TEST(Detect, KindsFromFirstBytes) {
    lqtest::TempFolder t;
    struct Case {
        const char* name;
        std::string bytes;
        int32_t type;
    };
    // 227 bytes is the size of a LAS 1.2 header. Byte 104 holds the point format, where the top
    // bit marks compression: 0x83 is format 3 with that bit set. Signature and length are equal in
    // both strings, so this byte alone separates type 1 from type 2, while the 200-byte cut gives
    // 0.
    std::string las(227, '\0');
    std::memcpy(las.data(), "LASF", 4);
    std::string laz = las;
    laz[104] = static_cast<char>(0x83);
    std::string las200 = las.substr(0, 200);
    // The face line starts at byte 559: 21 bytes of opening lines, 520 of filler and 18 more.
    // Detection does not get that far and answers 4, a point PLY, so the refusal is left to the
    // loader, which reads the whole header.
    std::string late_face = "ply\nformat ascii 1.0\n" + std::string(520, 'c') + "\nelement vertex 1\nelement face 3\nend_header\n";
    // The codes are 0 for unrecognised, 1 LAS, 2 LAZ, 3 XYZ text, 4 a PLY of points, 5 a PLY mesh
    // and 6 PTS text.
    const Case cases[] = {
        {"a.las", las, 1},
        {"a.laz", laz, 2},
        {"short.las", las200, 0},
        {"m.ply", "ply\nformat ascii 1.0\nelement vertex 3\nelement face 1\nend_header\n", 5},
        {"p.ply", "ply\nformat ascii 1.0\nelement vertex 3\nend_header\n", 4},
        {"late.ply", late_face, 4},
        {"c.xyz", "# comment\n\n  -1.5 2 3\n", 3},
        {"c.PTS", "\r\n+12 3 4\n", 6},
        // a line of field names, long comments, a byte order mark and a PLY
        // that declares no faces are point files
        {"words.xyz", "x y z\n1 2 3\n", 3},
        {"comments.xyz", "#" + std::string(600, 'a') + "\n1 2 3\n", 3},
        {"bom.xyz", "\xEF\xBB\xBF" "1;2;3\n", 3},
        {"cc.xyz", "//X,Y,Z,R,G,B\n1,2,3,4,5,6\n", 3},
        {"noface.ply", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nelement face 0\nend_header\n", 4},
        {"prose.txt", "hello, world!\n1 2 3\n", 0},
    };
    // Each case keeps its own file name because the name matters as well as the bytes: number
    // lines give 3 under .xyz but 6 under .PTS, in capitals too.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        write_text(t.file(k.name), k.bytes);
        EXPECT_EQ(pc_detect_type(t.file(k.name)), k.type);
    }
    PointCloud c;
    std::string msg;
    EXPECT_FALSE(pc_load_file(t.file("short.las"), c, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "无法识别的点云文件（支持 LAS / LAZ / XYZ / PTS / 纯点 PLY）");
    // Two refusals from different stages: m.ply is already detected as a mesh, while late.ply
    // passes detection as points and is turned away by the PLY loader with its own message.
    EXPECT_FALSE(pc_load_file(t.file("m.ply"), c, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "该 PLY 是三角网，请按模型加载");
    EXPECT_FALSE(pc_load_file(t.file("late.ply"), c, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "该 PLY 含三角面（应走模型加载器）");
    ASSERT_TRUE(pc_load_file(t.file("words.xyz"), c, msg, nullptr, nullptr)) << msg;
    EXPECT_EQ(c.size(), 1);
    // text that is no point file says which line and which token
    write_text(t.file("junk.txt"), "# notes\nnorth 1 2 3\n");
    EXPECT_FALSE(pc_load_file(t.file("junk.txt"), c, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "无法识别的点云文件（支持 LAS / LAZ / XYZ / PTS / 纯点 PLY）：未找到有效点行（需要至少 3 列数字）："
                   "第 2 行的“north”不是数字");
}

TEST(Ply, LittleAndBigEndianTwinsAndAsciiLoadAlike) {
    lqtest::TempFolder t;
    const std::string props =
        "property float x\nproperty float y\nproperty double z\nproperty uchar red\nproperty uchar green\n"
        "property ushort blue\nproperty int intensity\nproperty uchar classification\n";
    // The three files hold the same values in three encodings. All coordinates are short binary
    // fractions such as 102.125, so float storage and the six decimals of std::to_string lose
    // nothing and the results can be compared closely.
    std::string le = ply_header("binary_little_endian", 3, props), be = ply_header("binary_big_endian", 3, props);
    std::string ascii = ply_header("ascii", 3, props);
    for (int i = 0; i < 3; ++i) {
        float x = 1.5f + i, y = -2.25f * i;
        double z = 100.125 + i;
        uint8_t r = static_cast<uint8_t>(10 * i), g = 200;
        // Only blue is ushort here, and its 300 is expected to clamp to 255. In a file whose three
        // channels are all ushort and hold wide values, the same 300 is scaled down to 1, as the
        // next test shows.
        uint16_t b = static_cast<uint16_t>(i == 2 ? 300 : 7);
        int32_t in = 1000 * i;
        uint8_t cl = static_cast<uint8_t>(i + 1);
        put_le(le, x); put_le(le, y); put_le(le, z); put_le(le, r); put_le(le, g); put_le(le, b); put_le(le, in); put_le(le, cl);
        put_be(be, x); put_be(be, y); put_be(be, z); put_be(be, r); put_be(be, g); put_be(be, b); put_be(be, in); put_be(be, cl);
        ascii += std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z) + " " + std::to_string(r) +
                 " " + std::to_string(g) + " " + std::to_string(b) + " " + std::to_string(in) + " " +
                 std::to_string(cl) + "\n";
    }
    write_text(t.file("le.ply"), le);
    write_text(t.file("be.ply"), be);
    write_text(t.file("a.ply"), ascii);
    PointCloud a, b, c;
    std::string msg;
    ASSERT_TRUE(pc_load_file(t.file("le.ply"), a, msg, nullptr, nullptr)) << msg;
    ASSERT_TRUE(pc_load_file(t.file("be.ply"), b, msg, nullptr, nullptr)) << msg;
    ASSERT_TRUE(pc_load_file(t.file("a.ply"), c, msg, nullptr, nullptr)) << msg;
    // The arrays are interleaved, so xyz[3] is x of point 1, xyz[7] and xyz[8] are y and z of
    // point 2, rgb[3] is red of point 1 and rgb[8] is blue of point 2.
    for (PointCloud* p : {&a, &b, &c}) {
        ASSERT_EQ(p->size(), 3);
        EXPECT_DOUBLE_EQ(p->xyz[3], 2.5);
        EXPECT_DOUBLE_EQ(p->xyz[7], -4.5);
        EXPECT_DOUBLE_EQ(p->xyz[8], 102.125);
        EXPECT_EQ(p->rgb[8], 255);  // 300 clamps
        EXPECT_EQ(p->rgb[3], 10);
        EXPECT_EQ(p->intensity[2], 2000);
        EXPECT_EQ(p->classification[1], 2);
        EXPECT_EQ(p->source_type, 4);
    }
}

TEST(Ply, SixteenBitColourIsNotClampedToWhite) {
    lqtest::TempFolder t;
    const std::string props = "property float x\nproperty float y\nproperty float z\nproperty ushort red\n"
                              "property ushort green\nproperty ushort blue\n";
    // The first row is 10, 200 and 255 times 257, so it reduces to bytes without remainder. The
    // second is not made of such multiples: 300 becomes 1 and 4660 becomes 18, which loses
    // information that the LAS check below wants back.
    const uint16_t wide[2][3] = {{2570, 51400, 65535}, {0, 300, 4660}};
    std::string bin = ply_header("binary_little_endian", 2, props), text = ply_header("ascii", 2, props);
    for (int i = 0; i < 2; ++i) {
        put_le(bin, 1.0f * i); put_le(bin, 2.0f); put_le(bin, 3.0f);
        text += std::to_string(i) + " 2 3";
        for (uint16_t v : wide[i]) {
            put_le(bin, v);
            text += " " + std::to_string(v);
        }
        text += "\n";
    }
    write_text(t.file("b.ply"), bin);
    write_text(t.file("a.ply"), text);
    // values that all fit a byte are 8-bit colour written wide
    write_text(t.file("n.ply"), ply_header("ascii", 1, props) + "0 0 0 10 200 255\n");
    for (const char* name : {"b.ply", "a.ply"}) {
        SCOPED_TRACE(name);
        PointCloud c;
        std::string msg;
        ASSERT_TRUE(pc_load_file(t.file(name), c, msg, nullptr, nullptr)) << msg;
        EXPECT_EQ(c.rgb, (PcArray<uint8_t>{10, 200, 255, 0, 1, 18}));
        // and a LAS of it holds the values to the last bit
        ASSERT_TRUE(pc_save_file(c, t.file("c.las"), 0, msg, nullptr, nullptr)) << msg;
        // Widening the byte colours again would give 1 * 257 = 257 where the file had 300. Finding
        // 300 therefore shows that the loaded cloud carries the wide values besides rgb, and that
        // the writer prefers them.
        lqtest::LasTestRead r;
        ASSERT_TRUE(lqtest::read_las(lqtest::read_bytes(t.file("c.las")), r));
        ASSERT_EQ(r.points.size(), 2u);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(r.points[i].r, wide[i][0]);
            EXPECT_EQ(r.points[i].g, wide[i][1]);
            EXPECT_EQ(r.points[i].b, wide[i][2]);
        }
    }
    PointCloud n;
    std::string msg;
    ASSERT_TRUE(pc_load_file(t.file("n.ply"), n, msg, nullptr, nullptr)) << msg;
    EXPECT_EQ(n.rgb, (PcArray<uint8_t>{10, 200, 255}));
}

TEST(Ply, BadAndOddFiles) {
    lqtest::TempFolder t;
    const std::string xyz = "property float x\nproperty float y\nproperty float z\n";
    // msg is compared only for refused files and n only for accepted ones, so the other field is a
    // filler in each row.
    struct Case {
        const char* name;
        std::string bytes;
        bool ok;
        const char* msg;
        int64_t n;
    };
    std::string face0 = ply_header("ascii", 2, xyz) + "1 2 3\n4 5 6\n";
    // The face element goes after the vertex element, just before the header's end. With a count
    // of 0 the file is still points; changing that one digit to 1 must be enough to refuse it.
    face0.insert(face0.find("end_header"), "element face 0\nproperty list uchar int vertex_indices\n");
    std::string face1 = face0;
    face1.replace(face1.find("face 0"), 6, "face 1");
    // A vertex element declared after another element: the other's data comes first.
    std::string order = "ply\nformat binary_little_endian 1.0\nelement camera 2\nproperty double k\n"
                        "element vertex 1\n" + xyz + "end_header\n";
    // These two doubles are the 16 bytes of camera data. A loader that took the vertex from the
    // start of the data would read x, y and z out of them, which the check for z = 3 below
    // catches.
    put_le(order, 9.0); put_le(order, 9.0);
    put_le(order, 1.0f); put_le(order, 2.0f); put_le(order, 3.0f);
    // The header promises 2,000,000,000 points of 12 bytes, about 24 GB, but one record follows.
    // One whole record gives the truncation message, while the "empty" case with none gets a
    // different one.
    std::string huge = ply_header("binary_little_endian", 2000000000, xyz);
    put_le(huge, 1.0f); put_le(huge, 2.0f); put_le(huge, 3.0f);
    std::string nan = ply_header("ascii", 3, xyz) + "nan 1 2\n1 inf 2\n7 8 9\n";
    // The middle line has no intensity. All three points are kept and intensity is dropped for the
    // whole cloud, since an array with a gap would no longer line up with the points.
    std::string shortline = ply_header("ascii", 3, xyz + "property ushort intensity\n") + "1 2 3 5\n4 5 6\n7 8 9 1\n";
    const Case cases[] = {
        {"face0", face0, true, "", 2},
        {"face1", face1, false, "该 PLY 含三角面（应走模型加载器）", 0},
        {"noend", "ply\nformat ascii 1.0\nelement vertex 3\n", false, "PLY 头部不完整", 0},
        {"novert", "ply\nformat ascii 1.0\nend_header\n", false, "PLY 无顶点", 0},
        {"noprop", ply_header("ascii", 2, ""), false, "PLY 顶点无 property", 0},
        {"noz", ply_header("ascii", 2, "property float x\nproperty float y\n"), false, "PLY 顶点缺少 x/y/z", 0},
        {"empty", ply_header("binary_little_endian", 2, xyz), false, "PLY 未读出任何顶点：顶点数据不足一个记录", 0},
        {"order", order, true, "", 1},
        {"huge", huge, false, "点数据区被截断：头部 2000000000 点，文件只有 1 点", 0},
        {"nan", nan, true, "", 1},
        {"far", ply_header("ascii", 2, xyz) + "1e300 0 0\n1 2 3\n", true, "", 1},  // no coordinate on Earth
        {"shortline", shortline, true, "", 3},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        write_text(t.file("f.ply"), k.bytes);
        PointCloud c;
        std::string msg;
        // Calls the PLY loader directly, so files that detection might turn away still reach the
        // header checks, and the messages are the loader's own.
        EXPECT_EQ(pc_load_ply(t.file("f.ply"), c, msg, nullptr, nullptr), k.ok) << msg;
        if (!k.ok) {
            EXPECT_EQ(msg, k.msg);
        } else {
            EXPECT_EQ(c.size(), k.n);
        }
        if (std::string(k.name) == "order") {
            EXPECT_DOUBLE_EQ(c.xyz[2], 3.0);
        }
        if (std::string(k.name) == "huge") {
            // At most one point's worth of coordinates may be reserved: memory must follow the
            // data present, not the count the header claims.
            EXPECT_LE(c.xyz.capacity(), 3u);
        }
        if (std::string(k.name) == "shortline") {
            EXPECT_TRUE(c.intensity.empty());
        }
    }
}

TEST(Text, LayoutsCarryOverAndSkipRules) {
    lqtest::TempFolder t;
    struct Case {
        const char* name;
        std::string text;
        int64_t n;
        bool rgb, inten, cls;
    };
    // The column count decides the layout. A fourth column alone is intensity, five columns add a
    // class, and six are x y z with colour. Seven mean colour then class under .xyz, but intensity
    // then colour under .pts. The lone "3" opening a.pts is a point count and yields no point. The
    // long comment in h.xyz ends in " 1 2 3", which must not be read as a point if the line is
    // taken in pieces.
    const Case cases[] = {
        {"a.pts", "3\n1 2 3\n4 5 6\n7 8 9\n", 3, false, false, false},
        {"b.xyz", "X Y Z\n1,2,3,40\n4,5,6,50\n", 2, false, true, false},
        {"c.xyz", "0 0 12.5 0 0 0\n0 0 12.5 0 0 1\n", 1, true, false, false},
        {"d.xyz", "1 2 3 10 20 30\n4 5 6\n", 2, true, false, false},
        {"e.xyz", "1 2 3 7 9\n", 1, false, true, true},
        {"f.xyz", "1 2 3 10 20 30 6\n", 1, true, false, true},
        {"g.pts", "1 2 3 77 10 20 30\n", 1, true, true, false},
        {"h.xyz", "#" + std::string(3000, 'x') + " 1 2 3\n1 2 3\n", 1, false, false, false},
        {"i.xyz", "nan 1 2\n1 2 3\n", 1, false, false, false},
        {"j.xyz", "1 2 3\n5e9 1 2\n", 1, false, false, false},  // beyond any coordinate
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        write_text(t.file(k.name), k.text);
        PointCloud c;
        std::string msg;
        ASSERT_TRUE(pc_load_text(t.file(k.name), c, msg, nullptr, nullptr)) << msg;
        EXPECT_EQ(c.size(), k.n);
        EXPECT_EQ(!c.rgb.empty(), k.rgb);
        EXPECT_EQ(!c.intensity.empty(), k.inten);
        EXPECT_EQ(!c.classification.empty(), k.cls);
    }
    PointCloud c;
    std::string msg;
    write_text(t.file("d.xyz"), "1 2 3 10 20 30\n4 5 6\n");
    ASSERT_TRUE(pc_load_text(t.file("d.xyz"), c, msg, nullptr, nullptr));
    // Index 4 is green of the second point, whose line has no colour of its own.
    EXPECT_EQ(c.rgb[4], 20);  // carried from the line before
    write_text(t.file("g.pts"), "1 2 3 77 10 20 30\n");
    ASSERT_TRUE(pc_load_text(t.file("g.pts"), c, msg, nullptr, nullptr));
    EXPECT_EQ(c.intensity[0], 77);
    EXPECT_EQ(c.rgb[0], 10);
    EXPECT_EQ(c.source_type, 6);
    write_text(t.file("w.xyz"), "alpha beta gamma\n");
    EXPECT_FALSE(pc_load_text(t.file("w.xyz"), c, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "未找到有效点行（需要至少 3 列数字）：第 1 行的“alpha”不是数字");
    write_text(t.file("v.xyz"), "# only\n\n12 13\n");
    EXPECT_FALSE(pc_load_text(t.file("v.xyz"), c, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "未找到有效点行（需要至少 3 列数字）：第 3 行只有 2 个数，缺少 x/y/z");
    // a word after numbers is named, not taken for a short line
    write_text(t.file("z.xyz"), "x y z\n1 2 abc\n");
    EXPECT_FALSE(pc_load_text(t.file("z.xyz"), c, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "未找到有效点行（需要至少 3 列数字）：第 2 行的“abc”不是数字");
    // With no line of data to point at, the message falls back to a general one without a line
    // number.
    write_text(t.file("e.xyz"), "# only\n\n");
    EXPECT_FALSE(pc_load_text(t.file("e.xyz"), c, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "未找到有效点行（需要至少 3 列数字）：文件里只有注释、空行或少于 3 列的行");
}

TEST(Text, FieldNamesByteOrderMarkSemicolonsAndComments) {
    lqtest::TempFolder t;
    struct Case {
        const char* name;
        std::string text;
        std::vector<double> first;  // x y z of the first point
        int intensity, red, cls;    // of the first point, -1 absent
    };
    // Names can reorder columns: under "Y X Z" the line "2 1 3" loads as (1, 2, 3). They may be
    // quoted, sit behind comment marks or follow a byte order mark. In e.xyz eight names assign
    // colour, intensity and class, where the bare count would have to guess.
    const Case cases[] = {
        {"a.xyz", "X,Y,Z\n1,2,3\n", {1, 2, 3}, -1, -1, -1},
        {"b.xyz", "\xEF\xBB\xBF" "x y z\n1 2 3\n", {1, 2, 3}, -1, -1, -1},
        {"c.xyz", "1;2;3;40\n", {1, 2, 3}, 40, -1, -1},
        {"d.txt", "# exported\n# by a scanner\nY X Z\n2 1 3\n", {1, 2, 3}, -1, -1, -1},
        {"e.xyz", "//X,Y,Z,R,G,B,Intensity,Classification\n1,2,3,200,100,50,7000,6\n", {1, 2, 3}, 7000, 200, 6},
        {"f.xyz", "\"x\";\"y\";\"z\";\"red\";\"green\";\"blue\"\n1;2;3;9;8;7\n", {1, 2, 3}, -1, 9, -1},
        // more columns than names: the count decides, as without names
        {"g.xyz", "X Y Z\n1 2 3 40\n", {1, 2, 3}, 40, -1, -1},
        // semicolons between the values: the commas are decimal commas
        {"h.xyz", "x;y;z;intensity\n1,5;-2,25;3;40\n", {1.5, -2.25, 3}, 40, -1, -1},
        {"i.xyz", "1,5; 2; 3,125\n", {1.5, 2, 3.125}, -1, -1, -1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        write_text(t.file(k.name), k.text);
        PointCloud c;
        std::string msg;
        // Goes through the detecting loader, so detection has to accept the marks, names and
        // semicolons too, not just the text loader.
        ASSERT_TRUE(pc_load_file(t.file(k.name), c, msg, nullptr, nullptr)) << msg;
        ASSERT_EQ(c.size(), 1);
        EXPECT_EQ(c.xyz[0], k.first[0]);
        EXPECT_EQ(c.xyz[1], k.first[1]);
        EXPECT_EQ(c.xyz[2], k.first[2]);
        // Both arms of the conditional become int, so a stored 65535 or 255 cannot be confused
        // with the -1 that stands for an absent attribute.
        EXPECT_EQ(c.intensity.empty() ? -1 : c.intensity[0], k.intensity);
        EXPECT_EQ(c.rgb.empty() ? -1 : c.rgb[0], k.red);
        EXPECT_EQ(c.classification.empty() ? -1 : c.classification[0], k.cls);
    }
}

// Decimal commas between blanks ("1,5 2,5 3,5", as spreadsheets of
// decimal-comma countries write them) are decimals; commas that could be
// either (thousands points beside them, several in one value) refuse the
// file. Never are they taken for separators of more values.
TEST(Text, DecimalCommasAreReadAsDecimalsOrRefusedNeverMisread) {
    lqtest::TempFolder t;
    struct Case {
        const char* text;
        std::vector<double> xyz;  // every point, or none for a refusal
        const char* msg;
    };
    // A comma still separates when the values have decimal points ("1.5,2.5,3.5") or when a blank
    // follows it ("1, 2, 3"). In the last row the first line is a perfectly good point, yet the
    // doubtful second line refuses the whole file instead of being skipped.
    const Case cases[] = {
        {"1,5 2,5 3,5\n-4,25 5 6,125\n", {1.5, 2.5, 3.5, -4.25, 5, 6.125}, ""},
        {"1,5\t2,5\t3,5\n", {1.5, 2.5, 3.5}, ""},
        {"1.5,2.5,3.5\n1, 2, 3\n", {1.5, 2.5, 3.5, 1, 2, 3}, ""},
        {"1.234,5 6.789,0 1,0\n", {}, "第 1 行的逗号无法判断是小数点还是分隔符（“1.234,5”）"},
        {"1 2 3\n1,2,3 4,5,6\n", {}, "第 2 行的逗号无法判断是小数点还是分隔符（“1,2,3”）"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        write_text(t.file("c.xyz"), k.text);
        PointCloud c;
        std::string msg;
        const bool ok = pc_load_file(t.file("c.xyz"), c, msg, nullptr, nullptr);
        if (k.xyz.empty()) {
            EXPECT_FALSE(ok);
            // rfind with position 0 tests for a prefix, so the message may go on after the quoted
            // value.
            EXPECT_EQ(msg.rfind(k.msg, 0), 0u) << msg;
            continue;
        }
        ASSERT_TRUE(ok) << msg;
        EXPECT_EQ(std::vector<double>(c.xyz.begin(), c.xyz.end()), k.xyz);
        // Split at its commas, "1,5 2,5 3,5" would make six columns, which the loader would take
        // as a point with colour. Empty attributes show that no such split happened.
        EXPECT_TRUE(c.rgb.empty());
        EXPECT_TRUE(c.intensity.empty());
    }
}

TEST(Ply, AFaceElementOfNoFacesIsAPointCloudAndRefusalsSayWhere) {
    lqtest::TempFolder t;
    write_text(t.file("p.ply"),
               "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\nproperty float z\n"
               "element face 0\nproperty list uchar int vertex_indices\nend_header\n1 2 3\n4 5 6\n");
    PointCloud c;
    std::string msg;
    ASSERT_TRUE(pc_load_file(t.file("p.ply"), c, msg, nullptr, nullptr)) << msg;
    EXPECT_EQ(c.size(), 2);
    write_text(t.file("bad.ply"),
               "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\nproperty float z\n"
               "end_header\n1 2 n/a\n4 5\n");
    EXPECT_FALSE(pc_load_file(t.file("bad.ply"), c, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "PLY 未读出任何顶点：第 8 行的“n/a”不是数字");
    write_text(t.file("short.ply"),
               "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\nproperty float z\n"
               "end_header\n4 5\n");
    EXPECT_FALSE(pc_load_file(t.file("short.ply"), c, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "PLY 未读出任何顶点：第 8 行只有 2 个数，缺少 x/y/z");
}

TEST(Writers, LasHeaderRecordsAndRounding) {
    // The LAS header stores its creation date as year and day of year. 1 March is 31 + 29 + 1 = 61
    // in a leap year and 60 otherwise.
    EXPECT_EQ(las_day_of_year(2024, 3, 1), 61);
    EXPECT_EQ(las_day_of_year(2023, 3, 1), 60);
    EXPECT_EQ(las_day_of_year(2024, 12, 31), 366);

    lqtest::TempFolder t;
    PointCloud c = make_cloud(5, true, true, true, true);
    std::string msg;
    ASSERT_EQ(pc_write_las(c, t.file("a.las"), msg, nullptr, nullptr), 5) << msg;
    auto b = lqtest::read_bytes(t.file("a.las"));
    // A 227-byte header followed directly by five 34-byte records, the size of point format 3,
    // which carries both GPS time and colour.
    ASSERT_EQ(b.size(), 227u + 5 * 34);
    // The header as any independent reader sees it.
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "LASF");
    EXPECT_EQ(b[24], 1);
    EXPECT_EQ(b[25], 2);
    EXPECT_EQ(b[104], 3);
    uint16_t rl;
    uint32_t n, off;
    double sx, maxx, minx;
    // memcpy is used because fields at offsets such as 105 and 107 are not aligned for their
    // types. The values are taken in host order, so this too expects a little-endian machine.
    std::memcpy(&rl, &b[105], 2);
    std::memcpy(&n, &b[107], 4);
    std::memcpy(&off, &b[96], 4);
    std::memcpy(&sx, &b[131], 8);
    std::memcpy(&maxx, &b[179], 8);
    std::memcpy(&minx, &b[187], 8);
    EXPECT_EQ(rl, 34);
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(off, 227u);
    EXPECT_EQ(sx, 0.001);
    EXPECT_DOUBLE_EQ(minx, 500000.0);
    EXPECT_DOUBLE_EQ(maxx, 500005.0);
    // the other bounds, and every record decoded here from scale and offset
    double hdr[6], sc[3], of[3];
    // The bounds are stored as max then min for each axis, so hdr[2] is max y, from point 0, and
    // hdr[3] is min y: 3000000 - 4 * 0.5 = 2999998.
    for (int k = 0; k < 6; ++k) std::memcpy(&hdr[k], &b[179 + 8 * k], 8);
    for (int k = 0; k < 3; ++k) {
        std::memcpy(&sc[k], &b[131 + 8 * k], 8);
        std::memcpy(&of[k], &b[155 + 8 * k], 8);
    }
    EXPECT_NEAR(hdr[2], 3000000.0, 1e-9);
    EXPECT_NEAR(hdr[3], 2999998.0, 1e-9);
    EXPECT_NEAR(hdr[4], 12.349, 0.0005);
    EXPECT_NEAR(hdr[5], 12.345, 0.0005);
    for (int i = 0; i < 5; ++i)
        for (int a = 0; a < 3; ++a) {
            int32_t v;
            std::memcpy(&v, &b[227 + 34 * i + 4 * a], 4);
            // Rounding to a step of 0.001 can move a value by half a step, 0.0005. The extra 1e-9
            // allows for floating-point error in the decoding.
            EXPECT_NEAR(v * sc[a] + of[a], c.xyz[3 * i + a], 0.0005 + 1e-9);
        }
    uint16_t red, green, blue;
    // Colour starts at byte 28 of a format 3 record, and this is record 1. Bytes widen by a factor
    // of 257, so that 255 reaches the full 65535 and 1 becomes 257.
    std::memcpy(&red, &b[227 + 34 + 28], 2);
    std::memcpy(&green, &b[227 + 34 + 30], 2);
    std::memcpy(&blue, &b[227 + 34 + 32], 2);
    EXPECT_EQ(red, 257);
    EXPECT_EQ(green, 65535);
    EXPECT_EQ(blue, 257);
    // The cloud has no return data, so each point is written as the first of one return: 1 in the
    // low three bits plus 1 << 3 gives 9.
    EXPECT_EQ(b[227 + 14], 9);

    PointCloud back;
    ASSERT_TRUE(pc_load_file(t.file("a.las"), back, msg, nullptr, nullptr)) << msg;
    ASSERT_EQ(back.size(), 5);
    for (size_t i = 0; i < c.xyz.size(); ++i) EXPECT_NEAR(back.xyz[i], c.xyz[i], 0.0005 + 1e-9);
    EXPECT_EQ(back.rgb, c.rgb);
    EXPECT_EQ(back.intensity, c.intensity);
    EXPECT_EQ(back.gps_time, c.gps_time);
    EXPECT_TRUE(back.header.header_bounds_valid);

    // Half away from zero: offset is the mid-range, so put points at ±2.5 mm
    // (y = 100 is no latitude, so the millimetre scale applies).
    PointCloud h;
    // The x offset is 0, so the stored values are -2.5 and 2.5 before rounding and must become -3
    // and 3; rounding half to even would give -2 and 2. Without colour and GPS time a record is 20
    // bytes, hence the 227 + 20 below.
    h.xyz = {-0.0025, 100, 0, 0.0025, 100, 0};
    ASSERT_EQ(pc_write_las(h, t.file("h.las"), msg, nullptr, nullptr), 2);
    auto hb = lqtest::read_bytes(t.file("h.las"));
    int32_t x0, x1;
    std::memcpy(&x0, &hb[227], 4);
    std::memcpy(&x1, &hb[227 + 20], 4);
    EXPECT_EQ(x0, -3);
    EXPECT_EQ(x1, 3);

    PointCloud wide;
    // With the offset mid-range, this span needs 2,100,000,000 steps to either side. That is still
    // below the int32 limit of 2,147,483,647, but the writer already refuses it and leaves no
    // file. A span of 4199998 is accepted, so the writer's own limit lies between the two.
    wide.xyz = {0, 0, 0, 4200000, 0, 0};
    EXPECT_EQ(pc_write_las(wide, t.file("w.las"), msg, nullptr, nullptr), -1);
    EXPECT_EQ(msg, "坐标跨度超出 LAS 1.2（scale 0.001）表达范围");
    EXPECT_FALSE(fs::exists(t.file("w.las")));
    wide.xyz[3] = 4199998;
    EXPECT_EQ(pc_write_las(wide, t.file("w.las"), msg, nullptr, nullptr), 2);
}

// Codes above 31 (of a text or PLY file) go out as they are, in a LAS 1.4
// format that holds them: never masked to five bits (34 would become 2,
// ground) nor lumped into 31.
TEST(Writers, ClassesAbove31AreWrittenAsTheyAreNotMasked) {
    lqtest::TempFolder t;
    PointCloud c;
    c.xyz = {0, 0, 0, 1, 1, 1};
    c.classification = {34, 2};
    std::string msg;
    ASSERT_TRUE(pc_save_file(c, t.file("c.las"), 0, msg, nullptr, nullptr)) << msg;
    lqtest::LasTestRead o;
    ASSERT_TRUE(lqtest::read_las(lqtest::read_bytes(t.file("c.las")), o));
    // One code above 31 moves the whole file to version 1.4, unlike the previous test, whose
    // classes 0 to 4 stay in version 1.2.
    EXPECT_EQ(o.version_minor, 4);
    EXPECT_EQ(o.format, 6);
    PointCloud back;
    ASSERT_TRUE(pc_load_file(t.file("c.las"), back, msg, nullptr, nullptr));
    EXPECT_EQ(back.classification[0], 34);
    EXPECT_EQ(back.classification[1], 2);
}

TEST(Save, EveryWritableFormatRoundTrips) {
    lqtest::TempFolder t;
    // Needed for the .laz row, which runs the tool once to save and once to load.
    install_fake_laszip(t.file("app"));
    ExeDir exe(t.file("app"));
    struct Case {
        bool rgb, inten, cls;
        const char* ext;
        int32_t fmt;
    };
    const Case cases[] = {
        {true, false, true, ".las", 0}, {true, true, true, ".laz", 1}, {true, true, true, ".ply", 2},
        {false, true, false, ".xyz", 3}, {true, false, true, ".pts", 4}, {false, true, true, ".xyz", 3},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.ext) + std::to_string(k.inten));
        PointCloud c = make_cloud(50, k.rgb, k.inten, k.cls, false);
        // make_cloud goes up to class 39 with 50 points. Keeping codes below 20 holds the LAS and
        // LAZ rows to the older five-bit formats.
        for (auto& v : c.classification) v = static_cast<uint8_t>(v % 20);
        // Folder and file names are not ASCII, so each writer, each loader and the laszip call
        // must pass them through unharmed.
        const std::string out = t.file(std::string("测试/输出") + k.ext);
        fs::create_directories(t.file("测试"));
        std::string msg;
        ASSERT_TRUE(pc_save_file(c, out, k.fmt, msg, nullptr, nullptr)) << msg;
        PointCloud back;
        ASSERT_TRUE(pc_load_file(out, back, msg, nullptr, nullptr)) << msg;
        ASSERT_EQ(back.size(), c.size());
        for (size_t i = 0; i < c.xyz.size(); ++i) EXPECT_NEAR(back.xyz[i], c.xyz[i], 0.0005 + 1e-9);
        EXPECT_EQ(back.rgb, c.rgb);
        if (k.fmt <= 1 && !k.inten) {  // LAS always has it
            EXPECT_EQ(back.intensity, PcArray<uint16_t>(50, 0));
        }
        else if (k.fmt <= 2 || !k.rgb) {
            // Text files with colour are left out of this comparison; the rows without colour must
            // bring intensity back unchanged.
            EXPECT_EQ(back.intensity, c.intensity);
        }
        // Both .xyz rows have intensity, so this holds for every row here. Text with classes alone
        // has no place for them and is tested after the loop.
        if (k.fmt != 3 || k.inten) {
            EXPECT_EQ(back.classification, c.classification);
        }
        if (k.fmt == 1) {
            EXPECT_EQ(back.source_type, 2);
        }
        // nothing but the output is left beside it
        int files = 0;
        for (auto& e : fs::directory_iterator(t.file("测试"))) files += e.is_regular_file();
        EXPECT_EQ(files, 1);
        // Removing the output keeps the count of one file valid for the next row, which uses the
        // same folder.
        fs::remove(out);
    }
    PointCloud only_cls = make_cloud(3, false, false, true, false);
    std::string msg;
    // A successful save can still leave a note in msg, so callers must go by the return value and
    // not treat a non-empty message as failure.
    ASSERT_TRUE(pc_save_file(only_cls, t.file("n.xyz"), 3, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "提示：源点云只有分类、没有颜色与强度，文本格式无法承载分类，已按 xyz 写出");
    // The comment line is 43 characters long with its newline; the remaining three are the first
    // digits of x = 500000.
    EXPECT_EQ(read_text(t.file("n.xyz")).substr(0, 46), "# LanqiGIS point cloud  points=3  layout=3\n" + std::string("500"));
    EXPECT_FALSE(pc_save_file(only_cls, t.file("u.bin"), 9, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "未知的点云写出格式");
    EXPECT_FALSE(fs::exists(t.file("u.bin")));
    PointCloud empty;
    EXPECT_FALSE(pc_save_file(empty, t.file("e.las"), 0, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "点云为空，无法写出");
}

TEST(Laz, ToolIsFoundRunAndItsFailuresReported) {
    lqtest::TempFolder t;
    const std::string app = t.file("a/b/c");
    fs::create_directories(app);
    PointCloud c = make_cloud(10, true, true, true, true);
    std::string msg;
    {
        ExeDir exe(app);
        std::string tool;
        EXPECT_FALSE(find_laszip_exe(tool));
        EXPECT_FALSE(pc_save_file(c, t.file("o.laz"), 1, msg, nullptr, nullptr));
        EXPECT_EQ(msg, "未找到 laszip.exe（LAZ 需要它；请把 laszip.exe 放到软件目录或上级）");
        fs::create_directories(app + "/laszip");  // a folder of that name is not the tool
        EXPECT_FALSE(find_laszip_exe(tool));
        // The helper names its copy "laszip" inside the folder it is given, so the copy is then
        // moved up to sit directly in the temporary folder, three levels above a/b/c.
        install_fake_laszip(t.file("laszip_three_up"));
        fs::rename(t.file("laszip_three_up/laszip"), t.file("laszip"));
        EXPECT_FALSE(find_laszip_exe(tool));  // three levels above: not searched
        install_fake_laszip(t.file("a"));     // the grandparent
        // The search reaches two levels above the executable folder, so a/laszip is found from
        // a/b/c while the copy one level higher stayed out of reach.
        EXPECT_TRUE(find_laszip_exe(tool));
        EXPECT_EQ(tool, t.file("a/laszip"));
    }
    // Created only after the block above has ended, because the destructor of the first ExeDir
    // would otherwise undo this choice.
    ExeDir exe(t.file("a"));
    lqtest::LasTestFile f;
    f.points.resize(4);
    f.compressed_bit = true;  // what the fake tool takes for LAZ
    // Spaces, quotes and $(x) would be altered or expanded if the path were pasted unquoted into a
    // shell command. The load must also report this path as its source, not that of the
    // decompressed copy.
    const std::string laz = t.file("目录 with \"quotes\" $(x)/in.laz");
    fs::create_directories(fs::path(laz).parent_path());
    ASSERT_TRUE(f.write(laz));
    PointCloud back;
    ASSERT_TRUE(pc_load_file(laz, back, msg, nullptr, nullptr)) << msg;
    EXPECT_EQ(back.size(), 4);
    EXPECT_EQ(back.source_type, 2);
    EXPECT_EQ(back.source_path, laz);

    // A failing tool: its exit code is reported, an existing target survives.
    write_text(t.file("keep.laz"), "old");
    // The variable is passed on to the tool's process and sets its exit code. It applies to every
    // later run until it is removed, so one setting serves both the save and the load.
    setenv("FAKE_LASZIP_EXIT", "1", 1);
    EXPECT_FALSE(pc_save_file(c, t.file("keep.laz"), 1, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "laszip 压缩失败（退出码 1）");
    EXPECT_FALSE(pc_load_file(laz, back, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "laszip 解压失败（退出码 1）");
    // one that could not write the decompressed points: no damaged input
    setenv("FAKE_LASZIP_EXIT", "74", 1);
    EXPECT_FALSE(pc_load_file(laz, back, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "LAZ 解压失败：临时目录所在磁盘空间不足或不可写，解压后的点无法写出（可用 TMPDIR 另选临时目录）");
    // The damaged-header case below needs the tool to succeed again, so that its error comes from
    // the LAS reader.
    unsetenv("FAKE_LASZIP_EXIT");
    EXPECT_EQ(read_text(t.file("keep.laz")), "old");
    int files = 0;
    for (auto& e : fs::directory_iterator(t.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 2);  // keep.laz and the three-up laszip, no temporaries

    // A decompressed file with a damaged header.
    lqtest::LasTestFile bad = f;
    // The tool passes this file through, and the reader then refuses the result: a record of 10
    // bytes cannot hold the 34 bytes of format 3.
    bad.record_length = 10;
    ASSERT_TRUE(bad.write(t.file("bad.laz")));
    EXPECT_FALSE(pc_load_file(t.file("bad.laz"), back, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "点记录长度 10 小于点格式 3 的规范值 34");
}

// The compressor's intermediate LAS may be gigabytes: whether the tool
// succeeds or fails, nothing of a load or a save stays in the temporary area.
TEST(Laz, NoTemporaryIsLeftBehindWhenTheToolFailsOrSucceeds) {
    lqtest::TempFolder t;
    install_fake_laszip(t.file("app"));
    ExeDir exe(t.file("app"));
    fs::create_directories(t.file("tmp"));
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    const std::string old_tmp = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    // Pointing TMPDIR at an empty folder of the test's own makes leftovers countable, undisturbed
    // by other programs.
    setenv("TMPDIR", t.file("tmp").c_str(), 1);
    lqtest::LasTestFile f;
    f.points.resize(3);
    f.compressed_bit = true;
    ASSERT_TRUE(f.write(t.file("in.laz")));
    PointCloud c = make_cloud(10, true, true, true, true);
    std::string msg;
    // The failing run comes first, while out.laz does not exist yet. The folder should then hold
    // in.laz alone, and two files after the successful run.
    for (const char* code : {"1", "0"}) {
        SCOPED_TRACE(code);
        setenv("FAKE_LASZIP_EXIT", code, 1);
        PointCloud back;
        const bool ok = std::string(code) == "0";
        EXPECT_EQ(pc_load_file(t.file("in.laz"), back, msg, nullptr, nullptr), ok) << msg;
        EXPECT_EQ(pc_save_file(c, t.file("out.laz"), 1, msg, nullptr, nullptr), ok) << msg;
        EXPECT_TRUE(fs::is_empty(t.file("tmp")));
        int beside = 0;
        for (auto& e : fs::directory_iterator(t.path())) beside += e.path().filename() != "app" && e.path().filename() != "tmp";
        EXPECT_EQ(beside, ok ? 2 : 1);  // in.laz, and out.laz once the tool works
    }
    unsetenv("FAKE_LASZIP_EXIT");
    if (old_tmp.empty()) unsetenv("TMPDIR");
    else setenv("TMPDIR", old_tmp.c_str(), 1);
}

// A full disk must be a failure, never a short file reported as written.
// The writers delete what they wrote on failure, so they are given links to
// the full device, never the device itself.
TEST(Writers, AFullDiskIsAFailureWithItsMessage) {
    // /dev/full is a Linux device on which every write fails for lack of space. The skip leaves
    // the test at once on systems without it.
    if (!fs::is_character_file("/dev/full")) GTEST_SKIP() << "no /dev/full";
    lqtest::TempFolder t;
    // Twenty points make a LAS file of 227 + 20 * 34 = 907 bytes, small enough for a buffered
    // writer to meet the error only when it flushes or closes. Success must therefore not be
    // reported before that point.
    PointCloud c = make_cloud(20, true, true, true, true);
    auto link = [&](const char* name) {
        const std::string p = t.file(name);
        fs::create_symlink("/dev/full", p);
        return p;
    };
    std::string msg;
    const std::string las = link("a.las"), ply = link("a.ply"), txt = link("a.xyz");
    EXPECT_LT(pc_write_las(c, las, msg, nullptr, nullptr), 0);
    EXPECT_EQ(msg, "写 LAS 点数据失败（磁盘空间不足？）：" + las);
    // Cleared so that the next check sees only text set by its own call.
    msg.clear();
    EXPECT_FALSE(pc_write_ply(c, ply, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "写入输出文件失败（磁盘已满或无写权限）：" + ply);
    msg.clear();
    EXPECT_FALSE(pc_write_text(c, txt, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "写入输出文件失败（磁盘已满或无写权限）：" + txt);
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
    // a save names the file asked for, never its temporary
    for (int format : {0, 2, 3}) {
        // Ordinary folders and files cannot be created under /proc, even by root, so opening the
        // output fails whoever runs the test.
        const std::string out = "/proc/lq-no-such-folder/out" + std::to_string(format);
        EXPECT_FALSE(pc_save_file(c, out, format, msg, nullptr, nullptr));
        EXPECT_NE(msg.find("：" + out), std::string::npos) << msg;
        EXPECT_EQ(msg.find(".tmp"), std::string::npos) << msg;
    }
}

// Large clouds are encoded by workers and written a round at a time while the
// next is encoded: every record must land in its place.
TEST(Writers, LargeCloudsWriteEveryRoundInOrder) {
    lqtest::TempFolder t;
    // A fixed count of eight makes the division of work independent of the machine that runs the
    // test.
    set_pc_processor_count_for_tests(8);
    PointCloud c;
    const int n = 2100001;
    c.xyz.resize(3 * n);
    c.intensity.resize(n);
    c.returns.resize(n);
    for (int i = 0; i < n; ++i) {
        // x grows by exactly one storage step per point, so a record that lands even one place off
        // misses by 0.001, twice the tolerance below. y repeats after 9973 points, z after 101 and
        // intensity after 65536, so they alone could not tell every position.
        c.xyz[3 * i] = 500000 + i * 0.001;
        c.xyz[3 * i + 1] = 3000000 - (i % 9973) * 0.01;
        c.xyz[3 * i + 2] = (i % 101) * 0.5;
        c.intensity[i] = static_cast<uint16_t>(i);
        // The low four bits hold the return number, 1 to 3, and the high four the number of
        // returns. Point 0 gets 1 | 3 << 4 = 49. LAS keeps the return number in three bits, which
        // is why the check below masks with 7.
        c.returns[i] = static_cast<uint8_t>((1 + i % 3) | 3 << 4);
    }
    std::string msg;
    ASSERT_EQ(pc_write_las(c, t.file("big.las"), msg, nullptr, nullptr), n) << msg;
    set_pc_processor_count_for_tests(0);
    lqtest::LasTestRead r;
    ASSERT_TRUE(lqtest::read_las(lqtest::read_bytes(t.file("big.las")), r));
    ASSERT_EQ(r.points.size(), static_cast<size_t>(n));
    // Mismatches are counted and checked once, since a check per record could print millions of
    // failures.
    int wrong = 0;
    for (int i = 0; i < n; ++i) {
        for (int a = 0; a < 3; ++a) wrong += std::fabs(r.coord(i, a) - c.xyz[3 * i + a]) > 0.0005 + 1e-9;
        wrong += r.points[i].intensity != c.intensity[i];
        wrong += (r.points[i].return_byte & 7) != 1 + i % 3;
    }
    EXPECT_EQ(wrong, 0);
}
