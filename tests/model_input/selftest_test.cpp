/*
 * Runs run_model_input_selftest over folders of sample models and compares its return value and
 * report text. Sub-folders of the given root are the cases; one input is picked from each and
 * converted or passed through, and a converted project is then handed to a tool through the
 * run_tool pointer. The fixture points TMPDIR at a private folder for the length of each test. The
 * last test starts the built program instead of calling the function.
 */
#include "model/input/mi_files.h"
#include "model/input/model_input.h"
#include "tools/runner/run_tool.h"

#include "core/platform/platform.h"
#include "tests/support/file_bytes.h"
#include "tests/support/mi_gltf_builder.h"
#include "tests/support/mi_model_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"

#include <filesystem>

#include <gtest/gtest.h>

using namespace lq;

namespace {

// Sets the environment of the whole process, so tests on this fixture cannot share a process in
// parallel. The cases lie in a folder apart from TMPDIR, which keeps temporary output from turning
// up as another case.
class Selftest : public ::testing::Test {
protected:
    void SetUp() override {
        old_ = get_env("TMPDIR");
        set_env("TMPDIR", tmp_.path());
    }
    void TearDown() override { set_env("TMPDIR", old_); }
    lqtest::TempFolder tmp_;
    lqtest::TempFolder cases_;
    std::string old_;
};

void put(const std::string& path, const std::vector<uint8_t>& bytes) { lqtest::write_bytes(path, bytes); }

}  // namespace

// Both roots fail, but differently: a missing one gives a single message, an empty one a full
// report. Zero cases do not count as a pass, even with FAIL 0.
TEST_F(Selftest, missing_and_empty_case_roots) {
    std::string report;
    EXPECT_FALSE(run_model_input_selftest(cases_.file("nope"), report, &run_tool));
    EXPECT_EQ(report, "用例目录不存在：" + cases_.file("nope"));
    EXPECT_FALSE(run_model_input_selftest(cases_.path(), report, &run_tool));
    EXPECT_EQ(report, "岚栖GIS 模型输入统一读取层 · 自测报告\n用例目录：" + cases_.path() +
                          "\n用例数：0\n\n\n汇总：PASS 0 / FAIL 0 / 共 0\n");
}

TEST_F(Selftest, input_picks) {
    struct Case {
        std::vector<std::string> files;
        std::string pick;
    } cases[] = {
        {{"a.b3dm", "TileSet.JSON"}, "TileSet.JSON"},
        {{"a.gltf", "b.glb"}, "b.glb"},
        {{"z.obj", "a.stl", "m.json"}, "m.json"},
        {{"t.osgt", "t.osgb"}, "t.osgb"},
        {{".x.obj", "readme.txt"}, ""},
    };
    for (const auto& c : cases) {
        lqtest::TempFolder f;
        // Every file holds the same single byte, so the choice can rest on names alone.
        for (const auto& n : c.files) put(f.file(n), {1});
        std::string in;
        EXPECT_EQ(selftest_pick_input(f.path(), in), !c.pick.empty());
        if (!c.pick.empty()) {
            EXPECT_EQ(in, f.file(c.pick));
        }
    }
}

TEST_F(Selftest, every_kind_passes_and_a_tool_consumes_the_project) {
    make_folder_path(cases_.file("a_obj"));
    ASSERT_TRUE(lqtest::mi_write_obj_square(cases_.file("a_obj/m.obj")));
    make_folder_path(cases_.file("b_glb"));
    lqtest::MiGltfBuilder g;
    put(cases_.file("b_glb/m.glb"), g.glb(lqtest::mi_square_rest(g)));
    make_folder_path(cases_.file("c_tiles"));
    lqtest::MiGltfBuilder t;
    put(cases_.file("c_tiles/a.b3dm"), lqtest::mi_b3dm(t.glb(lqtest::mi_square_rest(t)), ""));
    // The folder also holds a.b3dm, which the tileset refers to; the tileset is the input to pick.
    put(cases_.file("c_tiles/tileset.json"), lqtest::mi_bytes("{\"root\":{\"content\":{\"uri\":\"a.b3dm\"}}}"));
    make_folder_path(cases_.file("d_osgb"));
    ASSERT_TRUE(lqtest::mi_write_osgb_triangle(cases_.file("d_osgb/t.osgb")));
    // A hidden folder is no case; counted, it would turn the expected 4 into 5.
    make_folder_path(cases_.file(".hidden"));

    std::string report;
    EXPECT_TRUE(run_model_input_selftest(cases_.path(), report, &run_tool)) << report;
    EXPECT_NE(report.find("用例数：4\n\n── a_obj ──\n  输入：m.obj\n  归一结果：输入格式 OSG 插件网格"), std::string::npos) << report;
    EXPECT_NE(report.find("  分块文件=1 metadata.xml=有 lq_adapt_info.txt=有\n  来源格式: OSG 插件网格\n"), std::string::npos);
    // OSGB input is not converted: the case passes when the original path comes back unchanged.
    EXPECT_NE(report.find("── d_osgb ──\n  输入：t.osgb\n  归一结果：OSGB 原链路\n  PASS OSGB 零回归（原路径直通，未改写）\n"),
              std::string::npos);
    EXPECT_NE(report.find("── 端到端（tool 7 高程转换，输入=归一工程）──\n  返回=true 输出分块=1 消息="), std::string::npos) << report;
    EXPECT_NE(report.find("  PASS 工具内核可消费归一产物\n"), std::string::npos);
    // Four cases and the end-to-end step make five.
    const std::string total = "\n汇总：PASS 5 / FAIL 0 / 共 5\n";
    // Guards the subtraction below, which would wrap round for a report shorter than the expected
    // ending.
    ASSERT_GT(report.size(), total.size());
    EXPECT_EQ(report.substr(report.size() - total.size()), total);
    std::vector<std::string> e2e;
    // The tool's output stays on disk after the run, so it can be looked at here.
    list_folder_files(join_folder_path(adapt_temp_root(), "e2e_out"), e2e);
    EXPECT_FALSE(e2e.empty());

    // One failing case makes the whole run fail.
    make_folder_path(cases_.file("e_bad"));
    // Three bytes are too few for a GLB header. The remaining cases and the end-to-end step still
    // run, so the sum becomes 5 passed and 1 failed of 6.
    put(cases_.file("e_bad/broken.glb"), {1, 2, 3});
    EXPECT_FALSE(run_model_input_selftest(cases_.path(), report, &run_tool));
    EXPECT_NE(report.find("── e_bad ──\n  输入：broken.glb\n  FAIL 解析失败：不是合法 GLB（magic 不符）\n"), std::string::npos);
    EXPECT_NE(report.find("汇总：PASS 5 / FAIL 1 / 共 6\n"), std::string::npos);
}

// Passed-through OSGB leaves no converted project to feed the tool, so the step is left out of the
// report and of the sum, which stays at 1.
TEST_F(Selftest, only_osgb_cases_skip_the_end_to_end_step) {
    make_folder_path(cases_.file("osgb"));
    ASSERT_TRUE(lqtest::mi_write_osgb_triangle(cases_.file("osgb/t.osgb")));
    std::string report;
    EXPECT_TRUE(run_model_input_selftest(cases_.path(), report, &run_tool));
    EXPECT_EQ(report.find("端到端"), std::string::npos);
    EXPECT_NE(report.find("汇总：PASS 1 / FAIL 0 / 共 1\n"), std::string::npos);
}

// A real OSGB project (Data/Tile_*/..., metadata.xml) always failed: its
// sub-folder "Data" was taken for a case and held no model file.
TEST_F(Selftest, a_real_osgb_project_passes_as_the_case_root_and_as_a_case) {
    // The root is itself a project here, so it is the one case and goes by its own folder name.
    const std::string project = lqtest::test_data() + "/osgb";
    std::string report;
    EXPECT_TRUE(run_model_input_selftest(project, report, &run_tool)) << report;
    EXPECT_NE(report.find("用例数：1\n\n── osgb ──\n  输入：osgb\n  归一结果：OSGB 原链路\n  PASS OSGB 零回归（原路径直通，未改写）\n"),
              std::string::npos) << report;
    EXPECT_NE(report.find("汇总：PASS 1 / FAIL 0 / 共 1\n"), std::string::npos);

    // The copy is recursive because the tiles lie several folders down. Beside it the GLB case
    // supplies a converted project, so the end-to-end step runs: 2 cases + 1 = 3.
    std::filesystem::copy(project, cases_.file("survey"), std::filesystem::copy_options::recursive);
    make_folder_path(cases_.file("glb"));
    lqtest::MiGltfBuilder g;
    put(cases_.file("glb/m.glb"), g.glb(lqtest::mi_square_rest(g)));
    EXPECT_TRUE(run_model_input_selftest(cases_.path(), report, &run_tool)) << report;
    EXPECT_NE(report.find("── survey ──\n  输入：survey\n  归一结果：OSGB 原链路\n  PASS OSGB 零回归"), std::string::npos) << report;
    EXPECT_NE(report.find("汇总：PASS 3 / FAIL 0 / 共 3\n"), std::string::npos) << report;
}

// The program's own mode over the real project: exit 0 and the report.
TEST_F(Selftest, the_program_passes_on_a_real_project) {
    // The report goes to the fixture's folder, outside the test data that is being read.
    const std::string report = cases_.file("report.txt");
    int rc = lq::run_process({lqtest::bin_dir() + "/lqtoolbox", "--model-selftest", lqtest::test_data() + "/osgb", report});
    EXPECT_EQ(rc, 0);
    std::string text;
    ASSERT_TRUE(read_file_text(report, text));
    EXPECT_NE(text.find("PASS OSGB 零回归"), std::string::npos) << text;
}
