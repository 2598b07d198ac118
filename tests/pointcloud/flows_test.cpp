#include "pointcloud/pc_class_names.h"
#include "pointcloud/pc_io.h"
#include "tests/support/las_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"
#include "tools/runner/run_tool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace lq;
namespace fs = std::filesystem;

namespace {

const std::string kSimple = lqtest::test_data() + "/las/simple.las";

struct FlowResult {
    bool ok;
    std::string msg;
};

FlowResult run(int id, const std::string& in, const std::string& out, std::vector<double> v = {},
        const std::string& aux = "") {
    double vals[6] = {0, 0, 0, 0, 0, 0};
    for (size_t i = 0; i < v.size() && i < 6; ++i) vals[i] = v[i];
    std::string msg;
    bool ok = run_tool(id, in.c_str(), out.c_str(), vals, &aux, &msg);
    return {ok, msg};
}

// The count written right after `prefix` at the start of a message, or -1.
long long number_after(const std::string& msg, const std::string& prefix) {
    if (!msg.starts_with(prefix)) return -1;
    size_t end = prefix.size();
    while (end < msg.size() && msg[end] >= '0' && msg[end] <= '9') ++end;
    return end == prefix.size() ? -1 : std::stoll(msg.substr(prefix.size(), end - prefix.size()));
}

std::string read_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

int64_t count_points(const std::string& path) {
    PointCloud c;
    std::string msg;
    return pc_load_file(path, c, msg, nullptr, nullptr) ? c.size() : -1;
}

}  // namespace

TEST(Flows, ConvertThinAndExportByClass) {
    lqtest::TempFolder t;
    FlowResult r = run(14, kSimple, t.file("o.xyz"));
    ASSERT_TRUE(r.ok) << r.msg;
    // the text says what the XYZ holds and what of the LAS it could not hold
    EXPECT_EQ(r.msg, "转换完成：1065 点 → " + t.file("o.xyz") +
                         "（写出：坐标、颜色、分类；该格式未能写出：强度、GPS 时间、回波与扫描信息）");
    EXPECT_TRUE(read_text(t.file("o.xyz")).starts_with("# LanqiGIS point cloud  points=1065  layout=7\n"));
    r = run(14, kSimple, t.file("out.las"), {3});  // the extension wins over the choice
    ASSERT_TRUE(r.ok) << r.msg;
    EXPECT_TRUE(read_text(t.file("out.las")).starts_with("LASF"));

    r = run(15, kSimple, t.file("t.las"), {0.9});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.msg, "目标点数必须大于 0");
    r = run(15, kSimple, t.file("t.las"), {100});
    ASSERT_TRUE(r.ok) << r.msg;
    const long long thinned = number_after(r.msg, "抽稀完成：1065 → ");
    ASSERT_GE(thinned, 0) << r.msg;
    EXPECT_TRUE(r.msg.starts_with("抽稀完成：1065 → " + std::to_string(thinned) + " 点（网格边长 ") &&
                r.msg.ends_with(" m）"))
        << r.msg;
    EXPECT_LE(thinned, 100);
    EXPECT_EQ(count_points(t.file("t.las")), thinned);

    r = run(16, kSimple, t.file("c.las"), {40});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.msg, "没有类别为「预留40」的点，未导出文件。该点云类别分布（2 类 / 1065 点）：未定义 789点(74.1%)、地面 276点(25.9%)");
    EXPECT_FALSE(fs::exists(t.file("c.las")));
    r = run(16, kSimple, t.file("c.ply"), {2, 0});
    ASSERT_TRUE(r.ok) << r.msg;
    EXPECT_EQ(r.msg, "已导出「地面」类 276 点 → " + t.file("c.ply"));
    EXPECT_EQ(count_points(t.file("c.ply")), 276);
}

TEST(Flows, MergeClipAndReport) {
    lqtest::TempFolder t;
    std::ofstream(t.file("b.xyz")) << "1 2 3\n4 5 6\n";
    FlowResult r = run(17, kSimple, t.file("m.las"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.msg, "点云合并至少需要 2 个文件");
    r = run(17, kSimple, t.file("m.las"), {}, t.file("b.xyz") + ";");
    ASSERT_TRUE(r.ok) << r.msg;
    // what only one file had is named
    EXPECT_EQ(r.msg, "已合并 2 个文件，共 1067 点 → " + t.file("m.las") +
                         "（并非每个文件都有，未写出：颜色、强度、分类、GPS 时间、回波与扫描信息）");
    r = run(17, kSimple, t.file("b.xyz"), {}, t.file("b.xyz"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.msg, "输出路径与输入相同，请另选输出位置");

    r = run(18, kSimple, t.file("e.las"), {410, 500});
    ASSERT_TRUE(r.ok) << r.msg;
    EXPECT_EQ(r.msg, "裁剪完成：1065 → 1019 点（高程 410.000 ~ 500.000 m）");
    r = run(18, kSimple, t.file("e2.las"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.msg, "请选择裁剪面 SHP");
    EXPECT_FALSE(fs::exists(t.file("e2.las")));
    // heights no survey has
    for (const auto& range : {std::vector<double>{400, 1e59}, {-1e12, 500}}) {
        r = run(18, kSimple, t.file("e3.las"), range);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.msg, "高程范围无效（须为绝对值不超过 10 亿的数值）");
        EXPECT_FALSE(fs::exists(t.file("e3.las")));
    }
    // A square with a square hole, the hole wound the other way round.
    std::ofstream(t.file("hole.geojson"))
        << R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{},"geometry":{"type":"Polygon","coordinates":[)"
        << R"([[635000,848000],[640000,848000],[640000,854000],[635000,854000],[635000,848000]],)"
        << R"([[636000,849000],[636000,853000],[639000,853000],[639000,849000],[636000,849000]]]}}]})";
    r = run(18, kSimple, t.file("p.las"), {}, t.file("hole.geojson"));
    ASSERT_TRUE(r.ok) << r.msg;
    const long long clipped = number_after(r.msg, "裁剪完成：1065 → ");
    ASSERT_EQ(r.msg, "裁剪完成：1065 → " + std::to_string(clipped) + " 点（按面裁剪，2 个面环）");
    PointCloud kept;
    std::string lmsg;
    ASSERT_TRUE(pc_load_file(t.file("p.las"), kept, lmsg, nullptr, nullptr));
    EXPECT_EQ(kept.size(), clipped);
    for (int64_t i = 0; i < kept.size(); ++i) {
        double x = kept.xyz[3 * i], y = kept.xyz[3 * i + 1];
        EXPECT_FALSE(x > 636000 && x < 639000 && y > 849000 && y < 853000);
    }
    std::ofstream(t.file("line.geojson"))
        << R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{},"geometry":{"type":"LineString","coordinates":[[0,0],[1,1]]}}]})";
    r = run(18, kSimple, t.file("q.las"), {}, t.file("line.geojson"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.msg, "裁剪面里没有可用的面要素（需要面图层）");
    r = run(18, kSimple, t.file("q.las"), {}, t.file("missing.shp"));
    EXPECT_EQ(r.msg, "无法读取裁剪面: " + t.file("missing.shp"));

    r = run(19, kSimple, t.file("r.CSV"));
    ASSERT_TRUE(r.ok) << r.msg;
    EXPECT_EQ(r.msg, "统计报表已生成：" + t.file("r.CSV") + "（1065 点）");
    EXPECT_TRUE(read_text(t.file("r.CSV")).starts_with("\xEF\xBB\xBF项目,值\r\n点数,1065\r\n"));
    r = run(19, kSimple, t.file("r.txt"));
    ASSERT_TRUE(r.ok) << r.msg;
    EXPECT_TRUE(read_text(t.file("r.txt")).starts_with("点云统计报表\r\n"));
}

// A polygon and a height window together keep what lies inside the polygon
// and between the two heights, not the polygon's points at every height.
TEST(Flows, ClipByPolygonKeepsTheHeightWindowToo) {
    lqtest::TempFolder t;
    std::ofstream(t.file("square.geojson"))
        << R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{},"geometry":{"type":"Polygon","coordinates":[)"
        << R"([[636123.45,849234.56],[639321.65,849234.56],[639321.65,852876.54],[636123.45,852876.54],[636123.45,849234.56]]]}}]})";
    PointCloud in;
    std::string lmsg;
    ASSERT_TRUE(pc_load_file(kSimple, in, lmsg, nullptr, nullptr));
    auto inside = [](double x, double y) { return x > 636123.45 && x < 639321.65 && y > 849234.56 && y < 852876.54; };
    int64_t in_square = 0, want = 0;
    for (int64_t i = 0; i < in.size(); ++i) {
        const double x = in.xyz[3 * i], y = in.xyz[3 * i + 1], z = in.xyz[3 * i + 2];
        in_square += inside(x, y);
        want += inside(x, y) && z >= 420 && z <= 440;
    }
    ASSERT_GT(want, 0);
    ASSERT_LT(want, in_square);  // the window takes points away
    FlowResult r = run(18, kSimple, t.file("both.las"), {420, 440}, t.file("square.geojson"));
    ASSERT_TRUE(r.ok) << r.msg;
    EXPECT_EQ(r.msg, "裁剪完成：1065 → " + std::to_string(want) + " 点（按面裁剪，1 个面环，高程 420.000 ~ 440.000 m）");
    PointCloud kept;
    ASSERT_TRUE(pc_load_file(t.file("both.las"), kept, lmsg, nullptr, nullptr));
    ASSERT_EQ(kept.size(), want);
    for (int64_t i = 0; i < kept.size(); ++i) {
        EXPECT_TRUE(inside(kept.xyz[3 * i], kept.xyz[3 * i + 1]));
        EXPECT_GE(kept.xyz[3 * i + 2], 420);
        EXPECT_LE(kept.xyz[3 * i + 2], 440);
    }
    // without a window (both heights 0) the polygon alone decides
    r = run(18, kSimple, t.file("square.las"), {0, 0}, t.file("square.geojson"));
    ASSERT_TRUE(r.ok) << r.msg;
    EXPECT_EQ(r.msg, "裁剪完成：1065 → " + std::to_string(in_square) + " 点（按面裁剪，1 个面环）");
    // a window the wrong way round is refused, not dropped
    r = run(18, kSimple, t.file("wrong.las"), {440, 420}, t.file("square.geojson"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.msg, "最低高程须小于最高高程");
    EXPECT_FALSE(fs::exists(t.file("wrong.las")));
    // nothing of the polygon between the heights
    r = run(18, kSimple, t.file("none.las"), {2000, 2100}, t.file("square.geojson"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.msg.rfind("裁剪面内高程 2000.000 ~ 2100.000 m 之间没有点（", 0), 0u) << r.msg;
    EXPECT_FALSE(fs::exists(t.file("none.las")));
}

// Points a text or PLY reader passes over (no numbers, or far beyond the
// Earth) are counted in the message, never dropped without a word.
TEST(Flows, PointsPassedOverAreCountedInTheMessage) {
    lqtest::TempFolder t;
    struct Case {
        const char* name;
        const char* text;
        int kept, passed_over;
    } cases[] = {
        {"clean.xyz", "1 2 3\n4 5 6\n", 2, 0},
        {"bad.xyz", "1 2 3\nnan 1 2\n4 5 6\n1e300 1 1\n7 8 inf\n", 2, 3},
        {"bad.ply", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                    "property float z\nend_header\n1 2 3\nnan 1 1\n4 5 6\n", 2, 1},
        // a coordinate that is no number at all counts like one that is not finite;
        // a line of names before the points, or of a count alone, is no point
        {"words.xyz", "X Y Z\n1 2 3\nabc 5 6\n4 - 6\n2\n4 5 6\n", 2, 2},
        {"word.ply", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                     "property float z\nend_header\n1 2 3\nx 1 1\n4 5 6\n", 2, 1},
    };
    for (const Case& c : cases) {
        std::ofstream(t.file(c.name)) << c.text;
        const std::string note =
            c.passed_over ? "（另有 " + std::to_string(c.passed_over) + " 个点的坐标无效或超出范围，未读入）" : "";
        FlowResult r = run(14, t.file(c.name), t.file("out.las"));
        ASSERT_TRUE(r.ok) << r.msg;
        EXPECT_EQ(r.msg, "转换完成：" + std::to_string(c.kept) + " 点 → " + t.file("out.las") + "（仅写出坐标）" + note)
            << c.name;
        r = run(26, t.file(c.name), t.file("out.tif"), {1});
        ASSERT_TRUE(r.ok) << r.msg;
        EXPECT_TRUE(r.msg.ends_with(note.empty() ? " -> " + t.file("out.tif") : note)) << r.msg;
    }
}

// A spacing below zero is a mistake, not a request for the default, and is
// refused before the cloud is read.
TEST(Flows, MeshRefusesANegativeSpacing) {
    lqtest::TempFolder t;
    for (double d : {-1.0, -0.001}) {
        FlowResult r = run(25, kSimple, t.file("m.ply"), {d, 0, 0});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.msg, "参数无效：格网间距须为正数") << d;
        EXPECT_FALSE(fs::exists(t.file("m.ply")));
    }
    FlowResult r = run(25, t.file("missing.las"), t.file("m.ply"), {-1, 0, 0});
    EXPECT_EQ(r.msg, "参数无效：格网间距须为正数");
}

TEST(Flows, MeshAndOrthoThroughTheRunner) {
    lqtest::TempFolder t;
    FlowResult r = run(25, kSimple, t.file("mesh.ply"), {100, 0, 0});
    ASSERT_TRUE(r.ok) << r.msg;
    EXPECT_EQ(r.msg.find("点云转模型完成: "), 0u);
    // simple.las has ground points, some 240 m apart
    r = run(25, kSimple, t.file("g.ply"), {500, 1, 0});
    ASSERT_TRUE(r.ok) << r.msg;
    r = run(26, kSimple, t.file("o.tif"), {10});
    ASSERT_TRUE(r.ok) << r.msg;
    EXPECT_EQ(r.msg, "点云转正射完成: 337x464 (10.00 m/px) 真彩 -> " + t.file("o.tif"));
    r = run(14, t.file("mesh.ply"), t.file("x.las"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.msg, "该 PLY 是三角网，请按模型加载");
}

// Bad input through every tool that loads one cloud: the loader's message,
// and no output file, not even an empty one.
TEST(Flows, BadInputGivesTheLoadersMessageAndLeavesNoOutput) {
    lqtest::TempFolder t;
    lqtest::LasTestFile short_records;
    short_records.points.resize(3);
    short_records.record_length = 20;  // format 3 needs 34
    ASSERT_TRUE(short_records.write(t.file("short.las")));
    lqtest::LasTestFile offset_in_header;
    offset_in_header.points.resize(3);
    offset_in_header.point_data_offset = 0;
    ASSERT_TRUE(offset_in_header.write(t.file("offset.las")));
    lqtest::LasTestFile nan_scale;
    nan_scale.points.resize(3);
    nan_scale.scale[1] = std::nan("");
    ASSERT_TRUE(nan_scale.write(t.file("scale.las")));
    std::ofstream(t.file("words.xyz")) << "alpha beta gamma\ndelta epsilon zeta\n";
    std::ofstream(t.file("two.xyz")) << "12 34\nalpha beta gamma\n";  // taken for text, yet no point line
    std::ofstream(t.file("mesh.ply")) << "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                                         "property float z\nelement face 1\nproperty list uchar int vertex_indices\n"
                                         "end_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";
    struct Case {
        const char* file;
        const char* msg;
    };
    const Case cases[] = {
        {"short.las", "点记录长度 20 小于点格式 3 的规范值 34"},
        {"offset.las", "定位点数据区失败"},
        {"scale.las", "LAS 头部的坐标缩放系数或偏移量无效"},
        {"words.xyz", "无法识别的点云文件（支持 LAS / LAZ / XYZ / PTS / 纯点 PLY）"},
        {"two.xyz", "未找到有效点行（需要至少 3 列数字）"},
        {"mesh.ply", "该 PLY 是三角网，请按模型加载"},
    };
    struct Tool {
        int id;
        const char* out;
        std::vector<double> v;
    };
    const Tool tools[] = {{14, "o.las", {}}, {15, "t.las", {10}}, {16, "c.las", {2}}, {18, "e.las", {0, 1000}},
                          {19, "r.txt", {}}, {25, "m.ply", {1, 0, 0}}, {26, "o.tif", {1}}};
    for (const auto& k : cases) {
        for (const auto& tool : tools) {
            SCOPED_TRACE(std::string(k.file) + " tool " + std::to_string(tool.id));
            FlowResult r = run(tool.id, t.file(k.file), t.file(tool.out), tool.v);
            EXPECT_FALSE(r.ok);
            EXPECT_NE(r.msg.find(k.msg), std::string::npos) << r.msg;
            EXPECT_FALSE(fs::exists(t.file(tool.out)));
        }
    }
    int entries = 0;
    for (auto& e : fs::directory_iterator(t.path())) entries += !e.is_directory();
    EXPECT_EQ(entries, 6);  // the inputs alone, no temporaries
}

// A file that ends before the points its header counts is refused with both
// counts and writes nothing, LAS and PLY alike, at any size.
TEST(Flows, ATruncatedFileIsRefusedWithBothCounts) {
    lqtest::TempFolder t;
    lqtest::LasTestFile f;
    f.format = 1;
    for (int i = 0; i < 110000; ++i) {
        lqtest::LasTestPoint p;
        p.X = i % 1000;
        p.Y = i / 1000;
        f.points.push_back(p);
    }
    std::vector<uint8_t> las = f.bytes();
    las.resize(las.size() - 55000 * 28 - 11);  // into the middle of a record
    ASSERT_TRUE(lqtest::write_bytes(t.file("cut.las"), las));
    std::string ply = "ply\nformat binary_little_endian 1.0\nelement vertex 100\nproperty float x\nproperty float y\n"
                      "property float z\nend_header\n";
    ply += std::string(60 * 12 + 5, '\1');
    std::ofstream(t.file("cut.ply"), std::ios::binary) << ply;
    std::string text_ply = "ply\nformat ascii 1.0\nelement vertex 5\nproperty float x\nproperty float y\n"
                           "property float z\nend_header\n1 2 3\n4 5 6\n7 8 9\n";
    std::ofstream(t.file("cut_text.ply"), std::ios::binary) << text_ply;
    struct Case {
        const char* in;
        const char* msg;
    } cases[] = {
        {"cut.las", "点数据区被截断：头部 110000 点，文件只有 54999 点"},
        {"cut.ply", "点数据区被截断：头部 100 点，文件只有 60 点"},
        {"cut_text.ply", "点数据区被截断：头部 5 点，文件只有 3 点"},
    };
    for (const Case& c : cases) {
        FlowResult r = run(14, t.file(c.in), t.file("out.las"));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.msg, c.msg);
        EXPECT_FALSE(fs::exists(t.file("out.las")));
    }
}

// File names are bytes: a GBK name (as unzip leaves names from Windows
// archives) is read and written like any other.
TEST(Flows, NamesThatAreNotUtf8AreOpenedAsTheyAre) {
    lqtest::TempFolder t;
    const std::string gbk = "\xB5\xE3\xD4\xC6";  // 点云 in GBK
    fs::copy_file(kSimple, t.file(gbk + ".las"));
    std::ofstream(t.file(gbk + ".xyz")) << "1 2 3\n4 5 6\n1 5 6\n4 2 3\n";
    struct Case {
        int tool;
        std::string in, out;
        std::vector<double> v;
    } cases[] = {
        {14, gbk + ".las", gbk + "2.ply", {}},    {14, gbk + ".xyz", gbk + "2.las", {}},
        {15, gbk + ".las", gbk + "3.las", {100}}, {19, gbk + ".las", gbk + ".txt", {}},
        {25, gbk + ".xyz", gbk + ".ply", {3}},    {26, gbk + ".las", gbk + ".tif", {5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        FlowResult r = run(c.tool, t.file(c.in), t.file(c.out), c.v);
        EXPECT_TRUE(r.ok) << r.msg;
        EXPECT_TRUE(fs::exists(t.file(c.out)));
    }
}

// Class codes above 31 are classes of their own: exported, reported and
// named as the codes they are, never lumped into 31; and the class export
// names every class as its form's choice does.
TEST(Flows, ClassesAbove31AreExportedAndReportedAsTheyAre) {
    lqtest::TempFolder t;
    lqtest::LasTestFile f;
    f.version_minor = 4;
    f.format = 6;
    const uint8_t codes[] = {2, 31, 40, 40, 200, 7};
    for (int i = 0; i < 6; ++i) {
        lqtest::LasTestPoint p;
        p.X = i * 100;
        p.Y = i * 50;
        p.classification = codes[i];
        p.return_byte = 0x11;
        f.points.push_back(p);
    }
    ASSERT_TRUE(f.write(t.file("c.las")));
    struct Case {
        int code;
        const char* name;
        int64_t count;
    } cases[] = {{40, "预留40", 2}, {31, "其他/用户", 1}, {200, "用户定义200", 1}, {7, "噪点(低)", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const std::string out = t.file("c" + std::to_string(c.code) + ".las");
        FlowResult r = run(16, t.file("c.las"), out, {static_cast<double>(c.code)});
        ASSERT_TRUE(r.ok) << r.msg;
        EXPECT_EQ(r.msg, std::string("已导出「") + c.name + "」类 " + std::to_string(c.count) + " 点 → " + out);
        PointCloud back;
        std::string msg;
        ASSERT_TRUE(pc_load_file(out, back, msg, nullptr, nullptr)) << msg;
        ASSERT_EQ(back.size(), c.count);
        for (uint8_t k : back.classification) EXPECT_EQ(k, c.code);
        if (c.code < kPcClassCount) {
            EXPECT_EQ(std::to_string(c.code) + " " + c.name, kPcClassChoices[c.code]);
        }
    }
    ASSERT_TRUE(run(19, t.file("c.las"), t.file("r.csv")).ok);
    const std::string report = read_text(t.file("r.csv"));
    EXPECT_NE(report.find("\r\n40,预留40,2,"), std::string::npos) << report;
    EXPECT_NE(report.find("\r\n31,其他/用户,1,"), std::string::npos) << report;
    EXPECT_NE(report.find("\r\n200,用户定义200,1,"), std::string::npos) << report;
    // a text file's codes above 31 go into a LAS that holds them
    std::ofstream(t.file("c.xyz")) << "1 2 3 100 64\n4 5 6 100 2\n";
    ASSERT_TRUE(run(14, t.file("c.xyz"), t.file("x.las")).ok);
    PointCloud x;
    std::string msg;
    ASSERT_TRUE(pc_load_file(t.file("x.las"), x, msg, nullptr, nullptr)) << msg;
    EXPECT_EQ(x.header.version_minor, 4);
    EXPECT_EQ(std::vector<uint8_t>(x.classification.begin(), x.classification.end()), (std::vector<uint8_t>{64, 2}));
}

// A spacing far below the cloud's point spacing makes no triangle: refused
// through the runner with the cause in the cloud's unit, and no file left.
TEST(Flows, AMeshWithoutATriangleIsRefused) {
    lqtest::TempFolder t;
    std::string text;
    for (int i = 0; i < 20; ++i)
        for (int j = 0; j < 20; ++j) text += std::to_string(i * 4) + " " + std::to_string(j * 4) + " 7\n";
    std::ofstream(t.file("sparse.xyz")) << text;
    FlowResult r = run(25, t.file("sparse.xyz"), t.file("m.ply"), {0.25, 0, 0});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.msg.rfind("点云转模型未生成任何三角面：格网间距 0.25 m 小于点云的平均点间距（约 3.80 m）", 0), 0u) << r.msg;
    EXPECT_FALSE(fs::exists(t.file("m.ply")));
    EXPECT_FALSE(fs::exists(t.file("m.prj")));
    int files = 0;
    for (auto& e : fs::directory_iterator(t.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1);
}
