// Shapefile reprojection and the projection-transform page.
#include "core/proj/proj_transform.h"
#include "core/vector/shp_reader.h"
#include "tests/support/panel_fixture.h"
#include "tests/support/shp_bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/file_bytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

using lqtest::slurp;

using namespace lq;
namespace fs = std::filesystem;

namespace {

// Binary mode writes the bytes unchanged, and the temporary stream closes at the end of the
// statement, so the file is complete on disk before a test hands its path on.
void put_file(const std::string& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    // Directory iteration has no guaranteed order, so sorting is what lets the tests compare
    // against literal lists.
    std::sort(out.begin(), out.end());
    return out;
}

lqtest::ShpRecord point(double x, double y) {
    lqtest::ShpRecord r;
    r.type = 1;
    r.parts = {{lqtest::ShpPt{x, y}}};
    return r;
}

// Row i carries the name "p" plus i, so a test can tell after reprojection whether a shape still
// sits beside its own attribute row. The base path has no extension, because one call writes the
// whole set.
void write_points(const std::string& base, const std::vector<std::pair<double, double>>& pts) {
    std::vector<lqtest::ShpRecord> recs;
    std::vector<std::vector<std::string>> rows;
    for (size_t i = 0; i < pts.size(); ++i) {
        recs.push_back(point(pts[i].first, pts[i].second));
        rows.push_back({"p" + std::to_string(i)});
    }
    lqtest::write_shapefile(base, recs, {{"NAME"}}, rows, 1);
}

// Shared by all calls of the callback below, which ignores its user pointer, so a test must clear
// it before the run it measures.
std::vector<int> g_percents;
void record_percent(int32_t p, void*) { g_percents.push_back(p); }

// Number of records of a .shp, walked by their headers.
int shp_record_count(const std::string& path) {
    std::string b = slurp(path);
    // Records start right after the fixed 100-byte main header of a .shp.
    size_t pos = 100;
    int n = 0;
    while (pos + 8 <= b.size()) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(b.data() + pos + 4);
        // The content length is big-endian and counts 16-bit words, hence the doubling. A 2D point
        // stores 10 words, which is 20 bytes, so the walk advances 28 bytes with the 8-byte record
        // header. Only the header is checked against the file size, so a last record cut short in
        // its content still counts.
        uint32_t len = (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]) * 2;
        pos += 8 + len;
        ++n;
    }
    return n;
}

}  // namespace

TEST(Reproject, PointsGoThroughProjIntoANewSet) {
    lqtest::TempFolder d;
    write_points(d.file("in"), {{114.0, 30.0}, {114.5, 30.5}, {113.8, 29.9}});
    // Taken before the run so that the later comparison proves that neither the source geometry
    // nor its table was touched.
    const std::string before = slurp(d.file("in.shp")) + slurp(d.file("in.dbf"));
    int32_t vertices = -1;
    std::string error;
    ASSERT_TRUE(reproject_shapefile(d.file("in.shp"), d.file("out.shp"), 4326, 4547, vertices, error)) << error;
    EXPECT_EQ(vertices, 3);
    // The exact list covers two things: the output gets a .cpg and .prj although the input had
    // neither, and no temporary file remains.
    EXPECT_EQ(names_in(d.path()), (std::vector<std::string>{"in.dbf", "in.shp", "in.shx", "out.cpg", "out.dbf",
                                                             "out.prj", "out.shp", "out.shx"}));
    EXPECT_EQ(before, slurp(d.file("in.shp")) + slurp(d.file("in.dbf")));
    std::string wkt, msg;
    ASSERT_TRUE(epsg_to_wkt_proj("4547", wkt, msg));
    EXPECT_EQ(slurp(d.file("out.prj")), wkt);
    std::vector<VectorFeature> feats;
    std::vector<DbfFieldDef> fields;
    std::vector<DbfRow> rows;
    std::string prj, err;
    ASSERT_TRUE(read_shp_layer(d.file("out.shp"), feats, fields, rows, prj, err, true));
    ASSERT_EQ(feats.size(), 3u);
    double ex, ey;
    // The expected position comes from transforming the middle point on its own, so the file path
    // through reading, projecting and writing must agree with a single-point transform.
    ASSERT_TRUE(transform_point_once("4326", "4547", 114.5, 30.5, ex, ey, msg));
    EXPECT_NEAR(feats[1].points[0].x, ex, 1e-6);
    EXPECT_NEAR(feats[1].points[0].y, ey, 1e-6);
    EXPECT_EQ(feats[1].attrs.at(0), "p1");
}

TEST(Reproject, OneOutputRecordPerInputRecordAndTheCodePagePassesOn) {
    lqtest::TempFolder d;
    lqtest::ShpRecord holed;  // outer ring with a hole
    holed.parts = {lqtest::rect_ring(114, 30, 115, 31), {{114.2, 30.2}, {114.8, 30.2}, {114.8, 30.8}, {114.2, 30.8}, {114.2, 30.2}}};
    lqtest::ShpRecord multi;  // two outer rings in one record
    multi.parts = {lqtest::rect_ring(116, 30, 116.5, 30.5), lqtest::rect_ring(117, 30, 117.5, 30.5)};
    lqtest::ShpRecord null_rec;
    // A null shape has no geometry but still owns a table row. Dropping it would shift the later
    // rows against their shapes.
    null_rec.type = 0;
    lqtest::write_shapefile(d.file("in"), {holed, multi, null_rec}, {{"NAME", 'C', 12}},
                            {{"甲"}, {"乙"}, {"丙"}});
    put_file(d.file("in.cpg"), std::string("UTF-8"));
    int32_t vertices = 0;
    std::string error;
    // This output is named without an extension, and the set still appears as out.shp with its
    // companions.
    ASSERT_TRUE(reproject_shapefile(d.file("in.shp"), d.file("out"), 4326, 4547, vertices, error)) << error;
    // Four closed rings of five points each, the hole included: 4 × 5 = 20. The null record adds
    // none.
    EXPECT_EQ(vertices, 20);
    EXPECT_EQ(shp_record_count(d.file("out.shp")), 3);
    EXPECT_EQ(slurp(d.file("out.cpg")), "UTF-8");
    std::vector<DbfFieldDef> fields;
    std::vector<DbfRow> rows;
    ASSERT_TRUE(read_dbf(d.file("out.shp"), fields, rows));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].at(0), "乙");
    // GBK bytes without a .cpg are declared as such
    lqtest::write_shapefile(d.file("gbk"), {holed}, {{"NAME", 'C', 12}}, {{std::string("\xBC\xD7")}});
    ASSERT_TRUE(reproject_shapefile(d.file("gbk.shp"), d.file("gbk_out.shp"), 4326, 4547, vertices, error)) << error;
    EXPECT_EQ(slurp(d.file("gbk_out.cpg")), "936");
}

TEST(Reproject, FailuresLeaveNothingBehind) {
    lqtest::TempFolder d;
    // A latitude of 95 degrees lies outside the valid range, so the input reads well and the
    // failure comes from the transform itself.
    write_points(d.file("in"), {{114.0, 95.0}});
    int32_t vertices = 0;
    std::string error;
    EXPECT_FALSE(reproject_shapefile(d.file("in.shp"), d.file("out.shp"), 4326, 4547, vertices, error));
    EXPECT_NE(error.find("坐标转换执行失败"), std::string::npos) << error;
    EXPECT_EQ(names_in(d.path()), (std::vector<std::string>{"in.dbf", "in.shp", "in.shx"}));
    // an unknown code
    EXPECT_FALSE(reproject_shapefile(d.file("in.shp"), d.file("out.shp"), 4326, 999999, vertices, error));
    EXPECT_FALSE(error.empty());
    // a folder where the output's table should go
    write_points(d.file("ok"), {{114.0, 30.0}});
    // A folder of that name keeps the table from being created, so the run fails on an output
    // companion and must not leave the .shp behind alone.
    fs::create_directories(d.file("out.dbf"));
    EXPECT_FALSE(reproject_shapefile(d.file("ok.shp"), d.file("out.shp"), 4326, 4547, vertices, error));
    EXPECT_FALSE(fs::exists(d.file("out.shp")));
    // broken and missing inputs
    put_file(d.file("bad.shp"), std::string(100, '\0'));
    EXPECT_FALSE(reproject_shapefile(d.file("bad.shp"), d.file("b2.shp"), 4326, 4547, vertices, error));
    EXPECT_EQ(error, "不是有效的 SHP 文件");
    EXPECT_FALSE(reproject_shapefile(d.file("none.shp"), d.file("b2.shp"), 4326, 4547, vertices, error));
    EXPECT_EQ(error, "无法打开 .shp 文件");
    std::string cut = slurp(d.file("ok.shp"));
    // The last record now declares more bytes than the file holds. The table is copied beside it
    // so that the run does not fail merely for want of a .dbf.
    cut.resize(cut.size() - 4);
    put_file(d.file("cut.shp"), cut);
    fs::copy_file(d.file("ok.dbf"), d.file("cut.dbf"));
    EXPECT_FALSE(reproject_shapefile(d.file("cut.shp"), d.file("b2.shp"), 4326, 4547, vertices, error));
    EXPECT_FALSE(fs::exists(d.file("b2.shp")));
}

TEST(Reproject, TheInputIsNeverTheOutput) {
    lqtest::TempFolder d;
    write_points(d.file("in"), {{114.0, 30.0}});
    fs::create_symlink(d.file("in.shp"), d.file("alias.shp"));
    // The folder has to exist for "sub/../in.shp" to resolve on disk to the input.
    fs::create_directories(d.file("sub"));
    const std::string before = slurp(d.file("in.shp"));
    int32_t vertices = 0;
    std::string error;
    // Four ways to hit the source: its own path, its table, a symbolic link to it, and a path that
    // leads back to it. Comparing path strings alone would miss the last three.
    for (const std::string& out : {d.file("in.shp"), d.file("in.dbf"), d.file("alias.shp"), d.file("sub/../in.shp")}) {
        EXPECT_FALSE(reproject_shapefile(d.file("in.shp"), out, 4326, 4547, vertices, error)) << out;
        EXPECT_EQ(error, "输出不能与输入相同（本工具不覆盖源文件）") << out;
    }
    EXPECT_EQ(slurp(d.file("in.shp")), before);
}

TEST(Reproject, ProgressEveryThirtyTwoFeaturesBelowAHundred) {
    lqtest::TempFolder d;
    std::vector<std::pair<double, double>> pts;
    // With exactly 100 features one feature is one percent, which makes the reported values easy
    // to trace.
    for (int i = 0; i < 100; ++i) pts.push_back({110.0 + i * 0.01, 30.0});
    write_points(d.file("in"), pts);
    g_percents.clear();
    int32_t vertices = 0;
    std::string error;
    ASSERT_TRUE(reproject_shapefile(d.file("in.shp"), d.file("out.shp"), 4326, 4547, vertices, error, record_percent,
                                    nullptr));
    // The reports 1, 33, 65 and 97 lie 32 features apart, and the closing one is 99. The function
    // itself does not report 100 here.
    EXPECT_EQ(g_percents, (std::vector<int>{1, 33, 65, 97, 99}));
}

namespace {
using ReprojectPage = lqtest::PanelFixture;
}

TEST_F(ReprojectPage, ValidatesAndRunsThroughTheWorker) {
    lqtest::TempFolder d;
    write_points(d.file("roads"), {{114.0, 30.0}, {114.1, 30.1}});
    // The closing AUTHORITY entry names EPSG 4326, the code the source field shows once the input
    // is picked.
    put_file(d.file("roads.prj"),
             "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563,"
             "AUTHORITY[\"EPSG\",\"7030\"]],AUTHORITY[\"EPSG\",\"6326\"]],PRIMEM[\"Greenwich\",0],"
             "UNIT[\"degree\",0.0174532925199433],AUTHORITY[\"EPSG\",\"4326\"]]");
    build_reproject_form();
    settle();
    EXPECT_EQ(st().tool_id, -3);
    EXPECT_EQ(st().status, "提示：未加载矢量图层，请手动选择输入");
    ASSERT_EQ(st().fields.size(), 4u);
    set_exec_callback(nullptr);  // the page does not need the catalogue's callback
    // The checks answer one at a time: the missing input is named first, and the missing target
    // system only after an input is there.
    click_rect(run_rect());
    EXPECT_EQ(st().status, "请先选择输入");
    // The scripted dialog answer must be in place before the click that asks for it.
    file_answers = {{d.file("roads.shp")}};
    click_rect(st().button_hits[0]);
    EXPECT_EQ(field("源坐标系").epsg, 4326);
    EXPECT_EQ(field("输出文件").value, d.file("roads_prj.shp"));
    click_rect(run_rect());
    EXPECT_EQ(st().status, "请选择目标坐标系");
    crs_answer = 4547;
    click_rect(st().button_hits[2]);
    EXPECT_EQ(field("目标坐标系").epsg, 4547);
    // an output spelled differently that names the input's own table
    const std::string proposed = field("输出文件").value;
    // The name differs from the input's table only in case, so the refusal has to ignore case even
    // where the file system would keep the two apart.
    field("输出文件").value = d.file("ROADS.dbf");
    // Setting the value alone does not update the edit control. The flag makes the next settle
    // copy it there, so it has to come before the run click.
    field("输出文件").needs_refill = 1;
    settle();
    click_rect(run_rect());
    EXPECT_EQ(st().status, "输出不能与输入相同（本工具不覆盖源文件）");
    field("输出文件").value = proposed;
    field("输出文件").needs_refill = 1;
    settle();
    click_rect(run_rect());
    // The run happens on a worker, so the status and progress are read only after the running flag
    // has dropped.
    ASSERT_TRUE(wait_for([] { return !panel_state().running.load(); }));
    EXPECT_EQ(st().status, "投影变换完成：2 个顶点");
    EXPECT_EQ(st().shown_progress, 100);
    EXPECT_TRUE(fs::exists(d.file("roads_prj.shp")));
}
