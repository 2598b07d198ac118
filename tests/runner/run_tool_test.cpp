/*
 * Checks what run_tool() does around the numbered tools: refusing bad arguments, protecting the
 * input, choosing a work file, converting the result and passing on progress. The run() helper
 * turns a short list of values into the fixed array that the call takes and returns the answer
 * with its message. The progress sink is shared by the whole process, so the test that sets it
 * also clears it.
 */
#include "tools/runner/run_tool.h"

#include "core/platform/platform.h"
#include "tests/support/gdal_fixture.h"
#include "tests/support/shp_bytes.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

struct ToolRun {
    bool ok;
    std::string msg;
};

// Values that are not given stay 0. The array has six places, so vals must not hold more than six
// numbers.
ToolRun run(int id, const std::string& in, const std::string& out, const std::string& aux = "",
        std::initializer_list<double> vals = {}) {
    double v[6] = {0, 0, 0, 0, 0, 0};
    int i = 0;
    for (double x : vals) v[i++] = x;
    std::string msg;
    bool ok = lq::run_tool(id, in.c_str(), out.c_str(), v, &aux, &msg);
    return {ok, msg};
}

}  // namespace

TEST(RunTool, OwnChecksAnswerExactly) {
    struct Case {
        int id;
        std::string in, aux;
        // The arrays behind these lists live as long as cases because Case is an aggregate. With a
        // constructor they would be gone before the loop reads them.
        std::initializer_list<double> vals;
        // Null means that the run must fail, with no demand on the wording.
        const char* want;
    } cases[] = {
        {0, "a.tif", "", {}, "请选择裁剪面 SHP"},
        {8, "", "", {}, "请选择裁剪面 SHP"},
        {9, "", "", {0}, "请选择分割面 SHP"},
        {22, "a.tif", "", {4490, 0}, "请选择目标坐标系"},
        {27, "", "", {}, "未知工具 27"},
        {-1, "", "", {}, "未知工具 -1"},
        {1, "a.tif", "", {std::numeric_limits<double>::quiet_NaN()}, "参数无效"},
        {3, "a.tif", "", {1, 0, 1e300, 2}, nullptr},  // huge values are clamped, not undefined
        // A length or a shift past anything it can mean is refused before use.
        {7, "a", "", {1e59}, "参数无效"},
        {7, "a", "", {-2e7}, "参数无效"},
        {1, "a.tif", "", {1e300}, "参数无效"},
        {10, "a", "", {0, 1e10}, "参数无效"},
        {11, "a", "", {0, -1e10}, "参数无效"},
        {25, "a.las", "", {1e200}, "参数无效"},
        {26, "a.las", "", {std::numeric_limits<double>::infinity()}, "参数无效"},
    };
    for (auto& c : cases) {
        // The output folder does not exist, so a case that gets past the argument checks still
        // cannot succeed.
        ToolRun r = run(c.id, c.in, "/nonexistent/out.tif", c.aux, c.vals);
        EXPECT_FALSE(r.ok) << c.id;
        if (c.want) {
            EXPECT_EQ(r.msg, c.want) << c.id;
        }
    }
}

TEST(RunTool, ModelInputsAreNormalisedFirst) {
    lqtest::TempFolder d;
    ToolRun r = run(7, d.file("missing.fbx"), d.file("out"), "", {1});
    EXPECT_FALSE(r.ok);
    // The text after the prefix depends on the cause and is not compared.
    EXPECT_EQ(r.msg.rfind("模型输入归一失败：", 0), 0u) << r.msg;
}

TEST(RunTool, OutputNeverReplacesItsInput) {
    lqtest::TempFolder d;
    std::string f = d.file("a.tif");
    FILE* fp = fopen(f.c_str(), "w");
    fputs("x", fp);
    fclose(fp);
    for (int id : {1, 13, 20}) {
        ToolRun r = run(id, f, f, "", {0});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.msg, "输出路径与输入相同，请另选输出位置") << id;
    }
    // The file is input and aux at once here, and the output is another path. Whatever the tool
    // answers, the file has to be there afterwards.
    ToolRun r = run(4, f, d.file("b.tif"), f);
    EXPECT_TRUE(lq::path_is_file(f));
}

TEST(WorkPath, ExtensionComesFromTheFileName) {
    struct Case {
        const char* out;
        // An empty name or one without an extension counts as TIFF. The dot in "/maps.2024/out"
        // belongs to a folder, and in "a.tif.jpg" the last extension decides.
        bool tiff;
    } cases[] = {
        {"", true},        {"a.tif", true},          {"A.TIFF", true},
        {"a.png", false},  {"/data/out", true},      {"/maps.2024/out", true},
        {"a.tif.jpg", false}, {"/x.tif/a.png", false},
    };
    for (auto& c : cases) {
        EXPECT_EQ(lq::has_tiff_extension(c.out), c.tiff) << c.out;
        const std::string work = lq::make_work_path(c.out);
        if (c.tiff) {
            // A TIFF output is its own work file, so no conversion follows.
            EXPECT_EQ(work, c.out);
        } else {
            // A hidden temporary beside the output that a later run can clear.
            EXPECT_EQ(lq::temp_name_target(work), c.out) << work;
            EXPECT_EQ(work.substr(work.size() - 4), ".tmp") << work;
        }
    }
    std::string msg = "kept";
    // With equal paths there is nothing to move or convert, and the caller's message must survive.
    EXPECT_TRUE(lq::finish_work_output("same.tif", "same.tif", &msg));
    EXPECT_EQ(msg, "kept");
}

TEST(RunTool, ProgressGoesToTheSink) {
    // Static, because a lambda that becomes a plain function pointer cannot capture a local
    // variable.
    static int last = -1;
    lq::forward_progress(10, nullptr);  // no sink: nothing happens
    lq::set_progress_sink([](int p, void*) { last = p; });
    lq::forward_progress(42, nullptr);
    EXPECT_EQ(last, 42);
    // Without this, later tests in the same process would still report into this one.
    lq::set_progress_sink(nullptr);
}

namespace {
// A 40 x 40 raster at 1 m from (500000, 3000040) and a square inside it.
void clip_inputs(const lqtest::TempFolder& d, int type) {
    lqtest::RasterSpec s;
    s.width = 40; s.height = 40; s.type = type;
    s.gt[3] = 3000040;
    ASSERT_TRUE(lqtest::make_raster(d.file("in.tif"), s));
    lqtest::ShpRecord sq;
    sq.parts = {lqtest::rect_ring(500005, 3000005, 500030, 3000030)};
    lqtest::write_shapefile(d.file("sq"), {sq}, {{"NAME"}}, {{"甲"}});
}
}  // namespace

// A long run must not be lost because its result cannot take the asked format.
TEST(RunTool, AFailedConversionKeepsTheWorkGeoTiffAndNamesIt) {
    lqtest::TempFolder d;
    clip_inputs(d, 6);  // Float32: no PNG can hold it
    ToolRun r = run(0, d.file("in.tif"), d.file("out.png"), d.file("sq.shp"));
    EXPECT_FALSE(r.ok);
    // The kept result ends in .tif, unlike the work names checked in WorkPath, which end in .tmp.
    std::string work = d.file("out.png.tmp.tif");
    EXPECT_EQ(r.msg, "目标格式不支持该影像的数据类型或波段数（GeoTIFF 结果已保留：" + work + "）");
    EXPECT_TRUE(lq::path_is_file(work));
    EXPECT_FALSE(lq::path_exists(d.file("out.png")));
}

// Tool 0 reads only the rings: a damaged table beside them changes nothing.
TEST(RunTool, ClipIgnoresADbfWithAWrongHeader) {
    lqtest::TempFolder d;
    clip_inputs(d, 1);
    FILE* f = fopen(d.file("sq.dbf").c_str(), "wb");
    // These 16 bytes are shorter than the 32-byte header that a table begins with.
    fputs("this is no table", f);
    fclose(f);
    ToolRun r = run(0, d.file("in.tif"), d.file("out.tif"), d.file("sq.shp"));
    EXPECT_TRUE(r.ok) << r.msg;
    EXPECT_EQ(r.msg, "正射裁剪完成（面外已置无效值）");
    int w = 0, h = 0;
    EXPECT_FALSE(lqtest::read_band(d.file("out.tif"), 1, &w, &h).empty());
    // The square is 25 m wide at 1 m per pixel, plus the pixel at its right edge.
    EXPECT_EQ(w, 26);
}
