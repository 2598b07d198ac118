// Run from the panel: arguments built from the form, the worker, the result
// messages, the vector dispatch, and a real tool end to end.
#include "app/main_window.h"
#include "core/gdal/gdal_api.h"
#include "core/gdal/raster_dataset.h"
#include "tests/support/gdal_fixture.h"
#include "tests/support/las_builder.h"
#include "tests/support/panel_fixture.h"
#include "tests/support/raster_check.h"
#include "tests/support/shp_bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ui2_driver.h"
#include "tools/runner/run_tool.h"
#include "ui/edit.h"
#include "ui/message_dialogs.h"
#include "ui/ui_primitives.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

using namespace lq;
using lqtest::PanelFixture;

namespace {

struct Call {
    int32_t id = -1;
    std::string input, output, aux;
    double v[6] = {};
};
Call g_call;
std::atomic<int> g_calls{0};
std::string g_answer;
bool g_ok = true;
enum class Mode { Answer, Throw, ThrowOther } g_mode = Mode::Answer;

bool recording_tool(int32_t id, const char* input, const char* output, const double values[6],
                    const std::string* aux, std::string* message) {
    g_call.id = id;
    g_call.input = input;
    g_call.output = output;
    g_call.aux = aux ? *aux : "";
    for (int i = 0; i < 6; ++i) g_call.v[i] = values[i];
    ++g_calls;
    if (g_mode == Mode::Throw) throw std::runtime_error("boom");
    if (g_mode == Mode::ThrowOther) throw 42;
    *message = g_answer;
    return g_ok;
}

class Run : public PanelFixture {
protected:
    void SetUp() override {
        PanelFixture::SetUp();
        g_call = Call{};
        g_calls = 0;
        g_answer.clear();
        g_ok = true;
        g_mode = Mode::Answer;
        set_exec_callback(recording_tool);
    }
    void set_value(const std::string& label, const std::string& text) {
        field(label).value = text;
        field(label).needs_refill = 1;
        settle();
    }
    // The resample form with an input and an output.
    void open_filled_resample() {
        geoproc_panel_open_tool(1);
        settle();
        set_value("输入栅格", "/d/a.tif");
        set_value("输出栅格", "/d/out.tif");
    }
    bool run_and_wait() {
        int before = g_calls.load();
        run_selected_tool();
        if (!st().running.load()) return false;
        return wait_for([&] { return !st().running.load() && g_calls.load() > before; });
    }
};

struct VecCall {
    int32_t op = -1;
    std::string input, output, option;
    double n[3] = {};
    int calls = 0;
};
VecCall g_vec;
bool recording_engine(int32_t op, const std::string& in, const std::string& out, double n1, double n2,
                      double n3, std::string& option, Hwnd notify) {
    g_vec.op = op;
    g_vec.input = in;
    g_vec.output = out;
    g_vec.option = option;
    g_vec.n[0] = n1;
    g_vec.n[1] = n2;
    g_vec.n[2] = n3;
    ++g_vec.calls;
    post_message(notify, WM_GEOP_PROGRESS_ALT, 40);
    post_message(notify, WM_GEOP_DONE_UTF8, 1, 0, std::make_unique<TextPayload>("引擎完成"));
    return true;
}

}  // namespace

TEST_F(Run, FieldsBecomeTheToolsArguments) {
    geoproc_panel_open_tool(3);
    settle();
    field("输入栅格").value = "/d/a.tif\n/d/b.tif\n";
    field("分割要素:").value = "/d/cut.shp";
    field("行数:").value = "12.5m";
    field("列数:").value = "abc";
    field("输出栅格").value = "/d/out";
    for (auto& f : st().fields) f.needs_refill = 1;
    settle();
    ASSERT_TRUE(run_and_wait());
    EXPECT_EQ(g_call.id, 3);
    EXPECT_EQ(g_call.input, "/d/a.tif;/d/b.tif");
    EXPECT_EQ(g_call.output, "/d/out");
    EXPECT_EQ(g_call.aux, "/d/cut.shp");  // hidden fields still feed the run
    EXPECT_EQ(g_call.v[0], 0);
    EXPECT_EQ(g_call.v[2], 12.5);
    EXPECT_EQ(g_call.v[3], 0);
    EXPECT_EQ(st().status, "处理完成 ✓");
    EXPECT_EQ(st().shown_progress, 100);
}

TEST_F(Run, ValidationAndResultTexts) {
    geoproc_panel_open_tool(1);
    settle();
    run_selected_tool();
    EXPECT_EQ(st().status, "请先选择输入");
    EXPECT_EQ(g_calls.load(), 0);
    set_value("输入栅格", "/d/a.tif");
    set_value("输出栅格", "/d/out.tif");
    // text that is no finite number is refused instead of reaching the tool
    for (const char* bad : {"1e999", "-1e400"}) {
        edit_set_text(field("像元大小:").child, bad);
        run_selected_tool();
        EXPECT_NE(st().status.find("参数无效"), std::string::npos) << bad;
        EXPECT_FALSE(st().running.load());
    }
    edit_set_text(field("像元大小:").child, "-0.5");
    g_answer = "重采样完成";
    ASSERT_TRUE(run_and_wait());
    EXPECT_EQ(g_call.v[0], -0.5);
    EXPECT_EQ(st().status, "重采样完成");
    g_ok = false;
    g_answer = "无法打开输入";
    ASSERT_TRUE(run_and_wait());
    EXPECT_EQ(st().status, "无法打开输入");
    g_mode = Mode::Throw;
    ASSERT_TRUE(run_and_wait());
    EXPECT_EQ(st().status, "执行异常：boom");
    g_mode = Mode::ThrowOther;
    ASSERT_TRUE(run_and_wait());
    EXPECT_EQ(st().status, "执行异常（未知类型）");
    set_exec_callback(nullptr);
    run_selected_tool();
    EXPECT_EQ(st().status, "未接入执行回调（执行层待接入）");
}

TEST_F(Run, BandsInCheckedOrderAndNoneRefused) {
    lqtest::TempFolder d;
    lqtest::RasterSpec spec;
    spec.bands = 5;
    ASSERT_TRUE(lqtest::make_raster(d.file("five.tif"), spec));
    geoproc_panel_open_tool(2);
    settle();
    file_answers = {{d.file("five.tif")}};
    click_rect(st().button_hits[0]);
    ASSERT_EQ(st().fields.size(), 7u);
    set_value("输出栅格", d.file("out.tif"));
    click_rect(st().value_hits[field_index("波段 1")]);
    ASSERT_TRUE(run_and_wait());
    EXPECT_EQ(g_call.aux, "2;3;4;5");
    for (int i = 0; i < 6; ++i) EXPECT_EQ(g_call.v[i], 0);
    for (auto& f : st().fields) f.band_order = 0;
    field("波段 3").band_order = 1;
    field("波段 2").band_order = 2;
    field("波段 1").band_order = 3;
    ASSERT_TRUE(run_and_wait());
    EXPECT_EQ(g_call.aux, "3;2;1");
    for (auto& f : st().fields) f.band_order = 0;
    field("输入栅格").value.clear();
    run_selected_tool();
    EXPECT_EQ(st().status, "请至少勾选一个波段");
}

TEST_F(Run, OneRunAtATimeAndALostResultFreesTheFlag) {
    open_filled_resample();
    st().running = 1;  // a run in flight
    run_selected_tool();
    EXPECT_EQ(g_calls.load(), 0);
    EXPECT_TRUE(st().status.empty());
    st().running = 0;
    // another form opened meanwhile keeps the flag
    st().running = 1;
    geoproc_panel_open_tool(0);
    EXPECT_EQ(st().running.load(), 1);
    st().running = 0;
    open_filled_resample();
    destroy_window(panel_msg_window());
    run_selected_tool();
    geoproc_panel_wait_idle();
    EXPECT_EQ(st().running.load(), 0);
    EXPECT_EQ(g_calls.load(), 1);
}

TEST_F(Run, AResultQueuedForAMessageWindowThatDiesFreesTheFlag) {
    open_filled_resample();
    run_selected_tool();
    geoproc_panel_wait_idle();  // posted, not yet received
    destroy_window(panel_msg_window());
    EXPECT_EQ(st().running.load(), 0);
}

TEST_F(Run, VectorJobsMapOntoTheEngineCall) {
    struct Case {
        int row;
        int sub;
        std::string input;
        std::vector<std::pair<std::string, std::string>> values;  // label -> text or "#n" choice
        int op;
        double n1, n2, n3;
        std::string option;
    } cases[] = {
        {2, 1, "/d/a.shp", {}, 7, 0, 0, 0, ""},
        {2, 0, "/d/a.shp", {}, 8, 0, 0, 0, ""},
        {5, 1, "/d/a.shp", {{"容差:", "1"}}, 9, 1, 0, 0, ""},
        {6, 0, "/d/a.shp", {{"缓冲距离(米):", "5"}, {"缓冲方向:", "#1"}}, 1, -5, 1, 0, ""},
        {6, 0, "/d/a.shp", {{"缓冲距离(米):", "-5"}, {"缓冲方向:", "#0"}}, 1, 5, 0, 0, ""},
        {17, 0, "/d/a.shp", {{"匹配关系:", "#2"}, {"最近距离(米,仅最近):", "30"}, {"连接图层 SHP:", "/d/j.shp"}},
         27, 2, 0, 30, "/d/j.shp"},
        {0, 0, "/d/a.shp\r\n/d/b.shp\r\n/d/c.shp", {}, 5, 0, 0, 0, "/d/b.shp;/d/c.shp"},
        {8, 0, "/d/a.shp", {{"裁剪要素:", "/d/clip.shp"}}, 3, 0, 0, 0, "/d/clip.shp"},
    };
    set_vector_callback(recording_engine);
    for (const auto& c : cases) {
        open_vector_panel(c.row);
        settle();
        field(st().fields[0].label).value = c.input;
        for (auto& f : st().fields)
            if (f.kind == kFieldSubOption) f.selected = c.sub;
        for (const auto& [label, text] : c.values) {
            GeoprocField& f = field(label);
            if (text[0] == '#') f.selected = std::stoi(text.substr(1));
            else f.value = text;
            f.needs_refill = 1;
        }
        st().fields.back().value = "/d/out.shp";
        st().fields.back().needs_refill = 1;
        st().fields[0].needs_refill = 1;
        settle();
        g_vec = VecCall{};
        run_selected_tool();
        ASSERT_TRUE(wait_for([] { return !panel_state().running.load(); })) << c.row;
        EXPECT_EQ(g_vec.op, c.op) << c.row;
        EXPECT_EQ(g_vec.n[0], c.n1) << c.row;
        EXPECT_EQ(g_vec.n[1], c.n2) << c.row;
        EXPECT_EQ(g_vec.n[2], c.n3) << c.row;
        EXPECT_EQ(g_vec.option, c.option) << c.row;
        EXPECT_EQ(st().status, "引擎完成");
        EXPECT_EQ(st().shown_progress, 100);
    }
    EXPECT_EQ(g_vec.input, "/d/a.shp");
    // split by attribute: the output folder is the option text
    open_vector_panel(4);
    settle();
    st().fields[0].value = "/d/a.shp";
    st().fields.back().value = "/d/outdir";
    for (auto& f : st().fields) f.needs_refill = 1;
    settle();
    run_selected_tool();
    ASSERT_TRUE(wait_for([] { return !panel_state().running.load(); }));
    EXPECT_EQ(g_vec.op, 16);
    EXPECT_EQ(g_vec.option, "/d/outdir");
    // without an engine every row answers at once
    set_vector_callback(nullptr);
    run_selected_tool();
    EXPECT_EQ(st().status, "未注入执行回调");
    EXPECT_FALSE(st().running.load());
    st().fields.back().value.clear();
    edit_set_text(st().fields.back().child, "");
    run_selected_tool();
    EXPECT_EQ(st().status, "请选择输出路径");
}

TEST_F(Run, FieldNamesOfTheInputLayerFillTheChoice) {
    lqtest::TempFolder d;
    lqtest::ShpRecord r;
    r.parts = {lqtest::rect_ring(0, 0, 1, 1)};
    lqtest::write_shapefile(d.file("layer"), {r}, {{"NAME"}, {"CODE", 'N', 6}, {"AREA_HA", 'F', 12, 3}},
                            {{"a", "1", "2.5"}});
    open_vector_panel(7);
    settle();
    file_answers = {{d.file("layer.shp")}};
    click_rect(st().button_hits[0]);
    EXPECT_EQ(field("融合字段:").options, (std::vector<std::string>{"NAME", "CODE", "AREA_HA"}));
    load_layer_field_names("");
    EXPECT_TRUE(vec_tool_field_names().empty());
}

// The first tool of the catalogue on a generated raster, from the panel's
// own Run button through run_tool to the status line.
TEST_F(Run, ClipToolRunsEndToEndFromThePanel) {
    lqtest::TempFolder d;
    lqtest::RasterSpec s;
    s.width = 64;
    s.height = 64;
    s.bands = 3;
    s.gt[0] = 500000;
    s.gt[3] = 3000064;
    ASSERT_TRUE(lqtest::make_raster(d.file("正射.tif"), s));
    lqtest::ShpRecord sq;
    sq.parts = {lqtest::rect_ring(500010, 3000010, 500040, 3000040)};
    lqtest::write_shapefile(d.file("裁剪面"), {sq});
    set_exec_callback(run_tool);
    // the tool list of the shell opens the tool
    ASSERT_TRUE(open_tool_by_index(tool_list[0]));
    settle();
    ASSERT_EQ(st().tool_id, 0);
    file_answers = {{d.file("正射.tif")}, {d.file("裁剪面.shp")}, {d.file("结果.tif")}};
    for (size_t i = 0; i < st().fields.size(); ++i) click_rect(st().button_hits[i]);
    EXPECT_EQ(field("输出栅格").value, d.file("结果.tif"));
    click_rect(run_rect());
    EXPECT_TRUE(st().running.load() || st().shown_progress == 100);
    ASSERT_TRUE(wait_for([] { return !panel_state().running.load(); }));
    EXPECT_EQ(st().status, "正射裁剪完成（面外已置无效值）");
    EXPECT_TRUE(std::filesystem::exists(d.file("结果.tif")));
    int w = 0, h = 0;
    EXPECT_FALSE(lqtest::read_band(d.file("结果.tif"), 1, &w, &h).empty());
}

// A raster in a transverse Mercator of its own (no code at its root) is
// reprojected from the form with the file's own definition: the source field
// stays 未选择 and the result lies where gdalwarp puts the same file.
TEST_F(Run, ARasterWithoutACodeIsReprojectedFromItsOwnDefinition) {
    lqtest::TempFolder d;
    const double gt[6] = {500000, 2, 0, 3400060, 0, -2};
    ASSERT_TRUE(load_gdal());
    std::string msg;
    GDALDatasetH h = create_geotiff(d.file("本地.tif"), 40, 30, 3, GDT_Byte, gt, lqtest::local_tm_wkt().c_str(), msg);
    ASSERT_TRUE(h) << msg;
    std::vector<uint8_t> px(40 * 30, 120);
    for (int b = 1; b <= 3; ++b)
        ASSERT_EQ(gdal().GDALRasterIO(gdal().GDALGetRasterBand(h, b), GF_Write, 0, 0, 40, 30, px.data(), 40, 30,
                                      GDT_Byte, 0, 0),
                  CE_None);
    gdal().GDALClose(h);
    set_exec_callback(run_tool);
    geoproc_panel_open_tool(22);
    settle();
    file_answers = {{d.file("本地.tif")}, {d.file("成果.tif")}};
    click_rect(st().button_hits[field_index("输入栅格")]);
    EXPECT_EQ(field("源坐标系:").epsg, 0);
    EXPECT_EQ(field("源坐标系:").value, "未选择");
    crs_answer = 4547;
    click_rect(st().button_hits[field_index("目标坐标系:")]);
    click_rect(st().button_hits[field_index("输出栅格")]);
    click_rect(run_rect());
    ASSERT_TRUE(wait_for([] { return !panel_state().running.load(); }));
    EXPECT_EQ(st().status, "投影变换完成");
    EXPECT_TRUE(lqtest::raster_crs_is(d.file("成果.tif"), 4547));
    ASSERT_TRUE(lqtest::run_gdal_utility({"/usr/bin/gdalwarp", "-q", "-t_srs", "EPSG:4547", d.file("本地.tif"),
                                          d.file("gdalwarp.tif")}));
    lqtest::RasterFacts ours, theirs;
    ASSERT_TRUE(lqtest::raster_facts(d.file("成果.tif"), ours));
    ASSERT_TRUE(lqtest::raster_facts(d.file("gdalwarp.tif"), theirs));
    auto centre = [](const lqtest::RasterFacts& f) {
        return std::pair<double, double>{f.gt[0] + f.gt[1] * f.width / 2, f.gt[3] + f.gt[5] * f.height / 2};
    };
    // 114.5°E lies some 48 km east of the zone's meridian at this latitude
    EXPECT_NEAR(centre(ours).first, centre(theirs).first, 6.0);
    EXPECT_NEAR(centre(ours).second, centre(theirs).second, 6.0);
    EXPECT_GT(centre(ours).first, 540000.0);
}

namespace {
std::atomic<bool> g_slow_done{false};
bool slow_tool(int32_t, const char*, const char*, const double*, const std::string*, std::string* message) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    *message = "慢工具完成";
    g_slow_done = true;
    return true;
}
}  // namespace

// Closing the program during a run: the exit path waits for the tool.
TEST_F(Run, WaitingForIdleLetsARunningToolFinish) {
    g_slow_done = false;
    set_exec_callback(slow_tool);
    open_filled_resample();
    run_selected_tool();
    ASSERT_TRUE(st().running.load());
    geoproc_panel_wait_idle();
    EXPECT_TRUE(g_slow_done.load());
    ASSERT_TRUE(wait_for([] { return !panel_state().running.load(); }));
    EXPECT_EQ(st().status, "慢工具完成");
}

// Every form with an output refuses to run with it empty; the two tools that
// work in place have no output and run.
TEST_F(Run, AnEmptyOutputIsRefusedBeforeTheToolRuns) {
    for (int32_t id = 0; id <= 26; ++id) {
        if (id == 2) continue;  // its band check comes first
        geoproc_panel_open_tool(id);
        settle();
        for (auto& f : st().fields) {
            if (f.kind == kFieldInput) f.value = "/d/in";
            if (f.kind == kFieldOutput) f.value = id % 2 ? " " : "";  // blanks are no name either
            f.needs_refill = 1;
        }
        settle();
        const int before = g_calls.load();
        run_selected_tool();
        const GeoUiTool* t = geo_ui_entry(id);
        if (t->output != OutputKind::InPlace) {
            EXPECT_EQ(st().status, "请选择输出路径") << id;
            EXPECT_FALSE(st().running.load()) << id;
            EXPECT_EQ(g_calls.load(), before) << id;
        } else {
            ASSERT_TRUE(wait_for([&] { return !st().running.load() && g_calls.load() > before; })) << id;
        }
    }
}

// A name typed without its folder would be written into the program's
// working folder, where the surveyor never looks: it is refused.
TEST_F(Run, ARelativeOutputIsRefusedBeforeTheToolRuns) {
    for (const char* out : {"out.tif", "结果/out.tif", "~/out.tif"}) {
        geoproc_panel_open_tool(1);
        settle();
        set_value("输入栅格", "/d/a.tif");
        set_value("输出栅格", out);
        const int before = g_calls.load();
        run_selected_tool();
        EXPECT_EQ(st().status, "输出路径须为完整路径（以 / 开头），可点「浏览」选择") << out;
        EXPECT_EQ(g_calls.load(), before) << out;
    }
    open_vector_panel(4);
    settle();
    for (auto& f : st().fields) {
        if (f.kind == kFieldInput) f.value = "/d/a.shp";
        if (f.kind == kFieldOutput) f.value = "out";
        f.needs_refill = 1;
    }
    settle();
    run_selected_tool();
    EXPECT_EQ(st().status, "输出路径须为完整路径（以 / 开头），可点「浏览」选择");
    EXPECT_FALSE(st().running.load());
}

// Tab and Shift+Tab move between the fields' edits, scrolling a field out of
// sight into it; Enter in a field runs the tool, or says what is missing.
TEST_F(Run, TabMovesBetweenFieldsAndEnterRuns) {
    geoproc_panel_open_tool(1);
    settle();
    set_focus(field("输入栅格").child);
    input_key(VK_TAB, 0);
    pump_messages();
    EXPECT_EQ(get_focus(), field("像元大小:").child);
    input_key(VK_TAB, 0);
    pump_messages();
    EXPECT_EQ(get_focus(), field("输出栅格").child);
    input_key(VK_TAB, 0);
    pump_messages();
    EXPECT_EQ(get_focus(), field("输入栅格").child);  // round to the first
    input_key(VK_TAB, KMOD_SHIFT_ON);
    pump_messages();
    EXPECT_EQ(get_focus(), field("输出栅格").child);
    input_key(VK_RETURN, 0);
    pump_messages();
    EXPECT_EQ(st().status, "请先选择输入");
    EXPECT_EQ(g_calls.load(), 0);
    set_value("输入栅格", "/d/a.tif");
    set_focus(field("输出栅格").child);
    input_text("/d/out.tif");
    input_key(VK_RETURN, 0);
    pump_messages();
    ASSERT_TRUE(wait_for([] { return g_calls.load() == 1 && !panel_state().running.load(); }));
    EXPECT_EQ(g_call.output, "/d/out.tif");
    EXPECT_EQ(g_call.input, "/d/a.tif");

    // a short panel: Tab to the output (by the mode choice and the two
    // numbers) scrolls it into sight
    move_window(main_window, 0, 0, 860, 260);
    geoproc_panel_open_tool(3);
    settle();
    field("模式:").selected = 1;
    update_dependent_fields();
    settle();
    set_focus(field("输入栅格").child);
    for (int i = 0; i < 4 && get_focus() != field("输出栅格").child; ++i) {
        input_key(VK_TAB, 0);
        pump_messages();
        settle();
    }
    EXPECT_EQ(get_focus(), field("输出栅格").child);
    EXPECT_GT(st().scroll, 0);
    EXPECT_TRUE(is_window_visible(field("输出栅格").child));
}

// A result belongs to the form it was run from: another form opened
// meanwhile shows none of it, and the tool's own form shows it again.
TEST_F(Run, TheStatusLineShowsOnlyTheCurrentToolsLastResult) {
    g_answer = "重采样完成：10 × 10";
    open_filled_resample();
    run_selected_tool();
    ASSERT_TRUE(st().running.load());
    geoproc_panel_open_tool(0);
    settle();
    ASSERT_TRUE(wait_for([] { return !panel_state().running.load(); }));
    EXPECT_TRUE(st().status.empty()) << st().status;
    EXPECT_EQ(st().shown_progress, 0);
    geoproc_panel_open_tool(1);
    settle();
    EXPECT_EQ(st().status, "重采样完成：10 × 10");
    EXPECT_EQ(st().shown_progress, 100);
    geoproc_panel_open_tool(13);
    EXPECT_TRUE(st().status.empty());
}

// A form opened again is a fresh form: the failure of its last run, which
// named inputs no longer in it, is not shown beside it.
TEST_F(Run, AFormOpenedAgainDoesNotShowItsLastFailure) {
    g_answer = "无法打开影像: /d/a.tif";
    g_ok = false;
    open_filled_resample();
    ASSERT_TRUE(run_and_wait());
    EXPECT_EQ(st().status, "无法打开影像: /d/a.tif");
    geoproc_panel_open_tool(0);
    settle();
    geoproc_panel_open_tool(1);
    settle();
    EXPECT_TRUE(st().status.empty()) << st().status;
    EXPECT_EQ(st().shown_progress, 0);
}

// "就绪" stands beside an empty bar only: a new input after a finished run
// clears the result and its full bar together.
TEST_F(Run, ReadyIsNeverShownBesideAFullBar) {
    g_answer = "重采样完成：10 × 10";
    open_filled_resample();
    ASSERT_TRUE(run_and_wait());
    ASSERT_EQ(st().shown_progress, 100);
    file_answers = {{"/d/b.tif"}};
    click_rect(st().button_hits[field_index("输入栅格")]);
    ASSERT_EQ(field("输入栅格").value, "/d/b.tif");
    EXPECT_TRUE(st().status.empty()) << st().status;
    EXPECT_EQ(st().shown_progress, 0);
    // and whatever leaves the status empty, the bar drawn beside "就绪" is empty
    st().shown_progress = 100;
    settle();
    const Rect p = st().panel_rect;
    const int u = p.bottom - ui_scale(58);
    const Image img = render_to_image(panel_host);
    int accent = 0;
    for (int y = u + ui_scale(10); y < u + ui_scale(16); ++y)
        for (int x = p.left + ui_scale(12); x < p.right - ui_scale(12); ++x)
            accent += (img.at(x, y) & 0xFFFFFF) == 0x0078D4u;
    EXPECT_EQ(accent, 0);
}

// A refusal that says what to change, or a tool's reason with its path, is
// read whole: on a second line, and from a click where even two do not hold.
TEST_F(Run, ALongStatusTextTakesTwoLinesAndAClickShowsItWhole) {
    geoproc_panel_open_tool(13);
    settle();
    const Rect p = st().panel_rect;
    const int u = p.bottom - ui_scale(58);
    auto ink = [&](int top, int bottom) {
        Image img = render_to_image(panel_host);
        int n = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = p.left + ui_scale(12); x < p.right - ui_scale(120); ++x)
                n += (img.at(x, y) & 0xFFFFFF) != 0xF3F2F1u;
        return n;
    };
    const int second_line = u + ui_scale(38);
    st().status = "就绪";
    settle();
    EXPECT_EQ(ink(second_line, p.bottom - ui_scale(3)), 0);
    st().status = "输出扩展名「.png」与所选格式「GeoTIFF」不一致，请改为「.tif」或改选格式";
    settle();
    EXPECT_GT(ink(second_line, p.bottom - ui_scale(3)), 20);
    EXPECT_FALSE(st().status_cut);

    const std::string reason = "写入输出文件失败（磁盘已满或无写权限）：/data/2024/测区A/正射影像/第三批/成果/"
                               "DOM_分幅_0001_第一部分的很长很长的文件名.tif";
    st().status = reason;
    settle();
    ASSERT_TRUE(st().status_cut);
    std::string shown;
    lqtest::ui2_on_window(kConfirmDialogClass, [&](Hwnd d) {
        const MsgDlgRequest* r = static_cast<MsgDlgRequest*>(get_user_data(d));
        shown = r->message + r->detail;  // a long text is in the wrapped paragraph
        lqtest::ui2_key(VK_RETURN);
    });
    const Rect box = status_text_box(p);
    click_panel(box.left + 20, box.top + 10);
    EXPECT_EQ(shown, reason);
    lqtest::ui2_driver_reset();
}

// An output whose extension names another format than the one chosen is
// refused before the run, with what to change; a fitting one runs.
TEST_F(Run, AnOutputExtensionThatDisagreesWithTheChosenFormatIsRefused) {
    struct Case {
        int tool;
        int selected;
        const char* output;
        const char* said;  // "" runs
    };
    const Case cases[] = {
        {14, 3, "/d/pc_out.las", "输出扩展名「.las」与所选格式「XYZ」不一致，请改为「.xyz」或改选格式"},
        {14, 3, "/d/pc_out.XYZ", ""},
        {14, 0, "/d/pc_out", "输出文件没有扩展名，所选格式「LAS」应以「.las」结尾"},
        {16, 2, "/d/ground.las", "输出扩展名「.las」与所选格式「PLY」不一致，请改为「.ply」或改选格式"},
        {10, 1, "/d/v.laz", ""},
        {24, 1, "/d/all.osgb", "输出扩展名「.osgb」与所选格式「OBJ」不一致，请改为「.obj」或改选格式"},
        {13, 3, "/d/x.jpeg", ""},
        {13, 4, "/d/x.tif", "输出扩展名「.tif」与所选格式「PNG」不一致，请改为「.png」或改选格式"},
        {12, 1, "/d/tiles", ""},  // 3D Tiles: a folder
    };
    for (const Case& c : cases) {
        geoproc_panel_open_tool(c.tool);
        settle();
        int slot = c.tool == 16 ? 1 : 0;
        // A format this build cannot write (LAZ without an encoding laszip)
        // is not on the form to choose.
        const int shown = shown_option(c.tool, slot, c.selected);
        if (shown < 0) continue;
        for (auto& f : st().fields) {
            if (f.kind == kFieldChoice && f.param_index == slot) f.selected = shown;
            if (f.kind == kFieldInput) f.value = "/d/in";
            if (f.kind == kFieldOutput) f.value = c.output;
            f.needs_refill = 1;
        }
        settle();
        const int before = g_calls.load();
        run_selected_tool();
        if (*c.said) {
            EXPECT_EQ(st().status, c.said) << c.tool << " " << c.output;
            EXPECT_FALSE(st().running.load());
        } else {
            ASSERT_TRUE(wait_for([&] { return g_calls.load() > before && !panel_state().running.load(); }))
                << c.tool << " " << c.output;
        }
    }
}

// The point-cloud forms from the panel through run_tool: the clip by an
// elevation window (its form offers the heights beside the polygon), and the
// export of a class beyond the first eight.
TEST_F(Run, PointCloudFormsOfferTheElevationWindowAndEveryClass) {
    lqtest::TempFolder d;
    lqtest::LasTestFile las;
    for (int i = 0; i < 10; ++i) {
        lqtest::LasTestPoint p;
        p.X = i * 100;
        p.Y = i * 100;
        p.Z = i * 1000;  // heights 0, 10, ..., 90 m
        p.classification = i < 3 ? 9 : 2;  // three water points
        las.points.push_back(p);
    }
    las.format = 1;
    ASSERT_TRUE(las.write(d.file("云.las")));
    set_exec_callback(run_tool);
    geoproc_panel_open_tool(18);
    settle();
    set_value("输入点云", d.file("云.las"));
    set_value("最低高程:", "25");
    set_value("最高高程:", "65");
    set_value("输出点云", d.file("高程段.las"));
    run_selected_tool();
    ASSERT_TRUE(wait_for([] { return !panel_state().running.load(); }));
    EXPECT_NE(st().status.find("10 → 4 点"), std::string::npos) << st().status;
    lqtest::LasTestRead got;
    ASSERT_TRUE(lqtest::read_las(lqtest::read_bytes(d.file("高程段.las")), got));
    ASSERT_EQ(got.points.size(), 4u);
    for (size_t i = 0; i < got.points.size(); ++i) {
        EXPECT_GE(got.coord(i, 2), 25);
        EXPECT_LE(got.coord(i, 2), 65);
    }
    // a window the wrong way round is refused
    set_value("最低高程:", "70");
    run_selected_tool();
    EXPECT_EQ(st().status, "最低高程须小于最高高程");
    EXPECT_FALSE(st().running.load());
    // a window beside a polygon keeps the polygon's points between the heights
    std::ofstream(d.file("面.geojson"))
        << R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{},"geometry":)"
        << R"({"type":"Polygon","coordinates":[[[-0.5,-0.5],[5.5,-0.5],[5.5,5.5],[-0.5,5.5],[-0.5,-0.5]]]}}]})";
    set_value("最低高程:", "25");
    set_value("裁剪要素:", d.file("面.geojson"));
    set_value("输出点云", d.file("面内高程段.las"));
    run_selected_tool();
    ASSERT_TRUE(wait_for([] { return !panel_state().running.load(); }));
    EXPECT_NE(st().status.find("10 → 3 点（按面裁剪，1 个面环，高程 25.000 ~ 65.000 m）"), std::string::npos)
        << st().status;

    geoproc_panel_open_tool(16);
    settle();
    set_value("输入点云", d.file("云.las"));
    field("类别:").selected = 9;
    set_value("输出点云", d.file("水体.las"));
    run_selected_tool();
    ASSERT_TRUE(wait_for([] { return !panel_state().running.load(); }));
    EXPECT_NE(st().status.find("水体"), std::string::npos) << st().status;
    ASSERT_TRUE(lqtest::read_las(lqtest::read_bytes(d.file("水体.las")), got));
    ASSERT_EQ(got.points.size(), 3u);
    for (const auto& p : got.points) EXPECT_EQ(p.classification & 31, 9);
}
