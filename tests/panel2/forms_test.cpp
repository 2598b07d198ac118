// Forms, painting, scrolling and clicks of the panel in the shell windows.
#include "app/main_window.h"
#include "tests/support/gdal_fixture.h"
#include "tests/support/panel_fixture.h"
#include "tests/support/temp_dir.h"
#include "ui/bmp_writer.h"
#include "ui/crs_picker.h"
#include "ui/edit.h"
#include "ui/ui_primitives.h"

#include <cstdlib>

using namespace lq;
using lqtest::PanelFixture;

namespace {

std::vector<std::string> labels() {
    std::vector<std::string> out;
    for (const auto& f : panel_state().fields) out.push_back(f.label);
    return out;
}

int S(int n) { return ui_scale(n); }

using Forms = PanelFixture;

}  // namespace

TEST_F(Forms, CatalogueFormsFollowTheirRecords) {
    struct Case {
        int tool;
        std::vector<std::string> labels;
    } cases[] = {
        {3, {"输入栅格", "模式:", "分割要素:", "行数:", "列数:", "输出栅格"}},
        {22, {"输入栅格", "源坐标系:", "目标坐标系:", "输出栅格"}},
        {2, {"输入栅格", "输出栅格"}},
        {10, {"输入模型", "输出点云"}},
    };
    for (const auto& c : cases) {
        geoproc_panel_open_tool(c.tool);
        std::vector<std::string> got = labels();
        // tool 10 may carry parameters between input and output
        if (c.tool == 10) got = {got.front(), got.back()};
        EXPECT_EQ(got, c.labels) << "tool " << c.tool;
    }
    geoproc_panel_open_tool(22);
    EXPECT_EQ(field("源坐标系:").value, "未选择");
    EXPECT_EQ(field("源坐标系:").epsg, 0);
    EXPECT_TRUE(is_source_crs_field(field("源坐标系:")));
    geoproc_panel_open_tool(3);
    EXPECT_TRUE(field("行数:").hidden);
    EXPECT_FALSE(field("分割要素:").hidden);
    EXPECT_EQ(field_option_list(field("模式:")).at(field("模式:").selected), "按矢量面");
    for (int t : {5, 6}) {
        geoproc_panel_open_tool(t);
        for (const auto& f : panel_state().fields) EXPECT_NE(f.kind, kFieldOutput) << t;
    }
    geoproc_panel_open_tool(19);
    EXPECT_EQ(labels().back(), "输出报表");
    geoproc_panel_open_tool(11);
    EXPECT_EQ(labels().back(), "输出正射");
    EXPECT_NE(panel_state().status.find("OSGB"), std::string::npos);  // model hint
    // a point cloud's mesh and orthophoto are not called point clouds
    geoproc_panel_open_tool(25);
    EXPECT_EQ(labels().back(), "输出模型");
    geoproc_panel_open_tool(26);
    EXPECT_EQ(labels().back(), "输出正射");
    geoproc_panel_open_tool(2);
    EXPECT_NE(panel_state().status.find("波段"), std::string::npos);
}

TEST_F(Forms, ReopeningTheSameToolKeepsTheForm) {
    geoproc_panel_open_tool(1);
    field("像元大小:").value = "2.5";
    st().scroll = 0;
    geoproc_panel_open_tool(1);
    EXPECT_EQ(field("像元大小:").value, "2.5");
    geoproc_panel_open_tool(0);
    geoproc_panel_open_tool(1);
    EXPECT_EQ(field("像元大小:").value, "");
}

TEST_F(Forms, VectorRowsBuildTheirFields) {
    open_vector_panel(2);
    EXPECT_EQ(labels(), (std::vector<std::string>{"输入数据:", "功能:", "输出文件"}));
    EXPECT_EQ(field("功能:").options, (std::vector<std::string>{"折点转点", "质心转点"}));
    open_vector_panel(6);
    EXPECT_EQ(labels(), (std::vector<std::string>{"输入数据:", "缓冲距离(米):", "缓冲方向:", "输出文件"}));
    open_vector_panel(4);
    EXPECT_EQ(field("输出文件夹").multi, 1);
    EXPECT_EQ(field("分割字段:").kind, kFieldName);
    EXPECT_EQ(st().status, "提示：未加载矢量图层，请手动选择输入");
}

TEST_F(Forms, StartPageAndPaintingLeaveHitRectangles) {
    EXPECT_EQ(st().tool_id, -2);
    EXPECT_FALSE(geoproc_panel_on_click(10, 10));
    geoproc_panel_open_tool(3);
    settle();
    ASSERT_EQ(st().value_hits.size(), st().fields.size());
    EXPECT_FALSE(st().value_hits[0].empty());
    EXPECT_TRUE(st().value_hits[field_index("行数:")].empty());  // hidden row
    EXPECT_FALSE(st().button_hits[0].empty());
    // edits were made for the input and the path field, none for the choice
    EXPECT_TRUE(field("输入栅格").child);
    EXPECT_FALSE(field("模式:").child);
    // pictures of the pages, for a look by hand
    if (const char* dir = std::getenv("LQ_PANEL_SHOT_DIR")) {
        write_bmp32(render_to_image(main_window), std::string(dir) + "/panel_tool3.bmp");
        geoproc_panel_open_tool(4);
        field("输入栅格").value = "/d/一.tif\r\n/d/二.tif\r\n/d/三.tif\r\n/d/4.tif\r\n/d/5.tif\r\n/d/6.tif\r\n/d/7.tif";
        field("输入栅格").needs_refill = 1;
        settle();
        write_bmp32(render_to_image(main_window), std::string(dir) + "/panel_tool4.bmp");
        build_reproject_form();
        settle();
        write_bmp32(render_to_image(main_window), std::string(dir) + "/panel_reproject.bmp");
        open_vector_panel(17);
        st().shown_progress = 40;
        settle();
        write_bmp32(render_to_image(main_window), std::string(dir) + "/panel_vector17.bmp");
        geoproc_panel_open_tool(2);
        GeoprocField b;
        b.kind = kFieldBand;
        b.label = "波段 1";
        b.band_order = 2;
        st().fields.insert(st().fields.begin() + 1, b);
        b.label = "波段 2";
        b.band_order = 0;
        st().fields.insert(st().fields.begin() + 2, b);
        settle();
        write_bmp32(render_to_image(main_window), std::string(dir) + "/panel_tool2.bmp");
    }
}

TEST_F(Forms, WheelScrollsOneStepAndClamps) {
    open_vector_panel(17);  // a form taller than nothing, shorter than the panel
    wheel(-120);
    EXPECT_EQ(st().scroll, 0);
    input_resized(main_window, 860, 300);
    pump_messages();
    settle();
    const int content = S(68) + 5 * S(50);
    const int largest = std::max(0, content + S(58) - st().panel_rect.bottom);
    ASSERT_GT(largest, 0);
    wheel(-240);
    EXPECT_EQ(st().scroll, std::min(S(100), largest));
    wheel(120);
    wheel(120);
    EXPECT_EQ(st().scroll, 0);
    wheel(-120);
    wheel(-120);
    wheel(-120);
    EXPECT_EQ(st().scroll, largest);
    // a header scrolled away leaves no hit rectangle for rows above the panel
    EXPECT_TRUE(st().value_hits[0].empty() || st().value_hits[0].top >= 0);
}

TEST_F(Forms, CancelOnlyExplains) {
    geoproc_panel_open_tool(1);
    settle();
    click_rect(cancel_rect());
    EXPECT_EQ(st().status, "已取消");
    st().running = 1;
    click_rect(cancel_rect());
    EXPECT_EQ(st().status, "运行中不可取消（一期）");
    st().running = 0;
}

TEST_F(Forms, BandEntriesToggleAndRenumber) {
    lqtest::TempFolder d;
    lqtest::RasterSpec spec;
    spec.bands = 3;
    ASSERT_TRUE(lqtest::make_raster(d.file("b.tif"), spec));
    geoproc_panel_open_tool(2);
    settle();
    file_answers = {{d.file("b.tif")}};
    click_rect(st().button_hits[0]);
    EXPECT_EQ(labels(), (std::vector<std::string>{"输入栅格", "波段 1", "波段 2", "波段 3", "输出栅格"}));
    click_rect(st().value_hits[field_index("波段 1")]);
    EXPECT_EQ(field("波段 1").band_order, 0);
    EXPECT_EQ(field("波段 2").band_order, 1);
    EXPECT_EQ(field("波段 3").band_order, 2);
    click_rect(st().value_hits[field_index("波段 1")]);
    EXPECT_EQ(field("波段 1").band_order, 3);
    // the same file again does not list the bands anew
    field("波段 2").band_order = 0;
    query_band_list(d.file("b.tif"));
    EXPECT_EQ(field("波段 2").band_order, 0);
}

TEST_F(Forms, InputListAddsWithoutDuplicatesAndRemoves) {
    geoproc_panel_open_tool(4);
    settle();
    ASSERT_EQ(st().list_hits.size(), st().fields.size());
    file_answers = {{"/d/a.tif", "/d/b.tif"}, {"/d/b.tif", "/d/c.tif"}};
    click_rect(st().list_hits[0].add);
    click_rect(st().list_hits[0].add);
    EXPECT_EQ(field("输入栅格").value, "/d/a.tif\r\n/d/b.tif\r\n/d/c.tif");
    EXPECT_TRUE(file_requests.at(0).multi_select);
    EXPECT_EQ(file_requests.at(0).title, "选择要合并的数据（可多选）");
    EXPECT_EQ(file_requests.at(0).purpose, "merge");
    // focusing and leaving the one-line edit of the list keeps the list
    click_rect(st().value_hits[0]);
    EXPECT_EQ(edit_get_text(field("输入栅格").child), "/d/a.tif;/d/b.tif;/d/c.tif");
    set_focus(Hwnd{});
    pump_messages();
    read_back_field_controls();
    EXPECT_EQ(field("输入栅格").value, "/d/a.tif\r\n/d/b.tif\r\n/d/c.tif");
    field("输入栅格").value = "/d/a.tif;/d/b.tif;/d/c.tif";
    field("输入栅格").needs_refill = 1;
    settle();
    ASSERT_EQ(st().list_hits[0].rows_shown, 3);
    click_rect(st().list_hits[0].remove[1]);
    EXPECT_EQ(field("输入栅格").value, "/d/a.tif\r\n/d/c.tif");
    click_rect(st().list_hits[0].remove[0]);
    click_rect(st().list_hits[0].remove[0]);
    EXPECT_EQ(field("输入栅格").value, "");
}

TEST_F(Forms, DropListChoosesAndTogglesDependentFields) {
    geoproc_panel_open_tool(3);
    settle();
    Rect box = st().value_hits[field_index("模式:")];
    click_rect(box);
    Hwnd drop = drop_list_window();
    ASSERT_TRUE(drop);
    Rect dr = get_window_rect(drop);
    Rect mr = get_window_rect(main_window);
    // second row of the list
    input_mouse_button(main_window, dr.left - mr.left + 10, dr.top - mr.top + 1 + S(24) + S(12), true, true);
    pump_messages();
    settle();
    EXPECT_FALSE(drop_list_window());
    EXPECT_EQ(field("模式:").selected, 1);
    EXPECT_TRUE(field("分割要素:").hidden);
    EXPECT_FALSE(field("行数:").hidden);
}

TEST_F(Forms, TabReachesAChoiceAndTheKeysChangeIt) {
    geoproc_panel_open_tool(3);
    settle();
    const int mode = field_index("模式:");
    set_focus(field("输入栅格").child);
    input_key(VK_TAB, 0);
    pump_messages();
    settle();
    EXPECT_EQ(st().focused, mode);
    EXPECT_EQ(get_focus(), panel_host);
    // drawn focused: the accent frame round its box
    Image img = render_to_image(panel_host);
    const Rect box = st().value_hits[mode];
    EXPECT_EQ(img.at(box.left + box.width() / 2, box.top) & 0xFFFFFF, 0x0078D4u);
    input_key(VK_DOWN, 0);
    pump_messages();
    EXPECT_EQ(field("模式:").selected, 1);
    EXPECT_TRUE(field("分割要素:").hidden);
    input_key(VK_UP, 0);
    pump_messages();
    EXPECT_EQ(field("模式:").selected, 0);
    EXPECT_FALSE(field("分割要素:").hidden);
    // Alt+Down opens the list, whose keys choose
    input_key(VK_DOWN, KMOD_ALT_ON);
    pump_messages();
    ASSERT_TRUE(drop_list_window());
    input_key(VK_DOWN, 0);
    input_key(VK_RETURN, 0);
    pump_messages();
    settle();
    EXPECT_FALSE(drop_list_window());
    EXPECT_EQ(field("模式:").selected, 1);
    EXPECT_EQ(st().focused, mode);
    // on to the next field, and back
    input_key(VK_TAB, 0);
    pump_messages();
    EXPECT_EQ(get_focus(), field("行数:").child);
    input_key(VK_TAB, KMOD_SHIFT_ON);
    pump_messages();
    EXPECT_EQ(get_focus(), panel_host);
    EXPECT_EQ(st().focused, mode);
    // Enter runs, as in an edit (here, without a tool behind the panel, it
    // says so)
    st().status.clear();
    input_key(VK_RETURN, 0);
    pump_messages();
    EXPECT_FALSE(st().status.empty());
}

TEST_F(Forms, ALongChoiceListStaysOnTheScreenAndScrollsToItsLastItem) {
    // the 32 point classes, from a window low on a 1040-pixel work area:
    // neither below nor above the box is room for every row
    move_window(main_window, 0, 380, 860, 600);
    geoproc_panel_open_tool(16);
    settle();
    const int cls = field_index("类别:");
    ASSERT_GE(cls, 0);
    ASSERT_EQ(field_option_list(field("类别:")).size(), 32u);
    click_rect(st().value_hits[cls]);
    Hwnd drop = drop_list_window();
    ASSERT_TRUE(drop);
    const Rect dr = get_window_rect(drop), work = work_area_near(dr);
    EXPECT_GE(dr.top, work.top);
    EXPECT_LE(dr.bottom, work.bottom);
    EXPECT_LT(dr.height(), S(24) * 32);
    // the wheel shows later rows: the last row of the list is no longer class 0's neighbour
    const Rect mr = get_window_rect(main_window);
    input_mouse_wheel(drop, 10, 10, -120);
    pump_messages();
    input_mouse_button(main_window, dr.left - mr.left + 10, dr.top - mr.top + 1 + S(12), true, true);
    pump_messages();
    settle();
    EXPECT_EQ(field("类别:").selected, 3);
    // and the keys reach the last class
    click_rect(st().value_hits[cls]);
    ASSERT_TRUE(drop_list_window());
    input_key(VK_END, 0);
    input_key(VK_RETURN, 0);
    pump_messages();
    settle();
    EXPECT_FALSE(drop_list_window());
    EXPECT_EQ(field("类别:").selected, 31);
    EXPECT_EQ(field("类别:").value.rfind("31 ", 0), 0u) << field("类别:").value;
}

TEST_F(Forms, BrowseArgumentsFollowTheTool) {
    geoproc_panel_open_tool(12);
    settle();
    int fmt = field_index("格式:");
    if (fmt >= 0) {
        st().fields[fmt].selected = 1;
        int out = field_index("输出模型");
        ASSERT_GE(out, 0);
        file_answers = {{}};
        click_rect(st().button_hits[out]);
        ASSERT_EQ(file_requests.size(), 1u);
        EXPECT_EQ(file_requests[0].mode, FileBoxMode::PickFolder);
        EXPECT_EQ(file_requests[0].title, "选择输出文件夹");
    }
    file_requests.clear();
    geoproc_panel_open_tool(13);
    settle();
    st().fields[field_index("输出格式:") >= 0 ? field_index("输出格式:") : 1].selected = 3;
    file_answers = {{"/out/x.jpg"}};
    click_rect(st().button_hits[st().fields.size() - 1]);
    ASSERT_EQ(file_requests.size(), 1u);
    EXPECT_EQ(file_requests[0].mode, FileBoxMode::SaveFile);
    EXPECT_EQ(file_requests[0].default_ext, "jpg");
    EXPECT_EQ(file_requests[0].filter, "JPEG (*.jpg)|*.jpg;*.jpeg|所有文件 (*.*)|*.*");
    EXPECT_EQ(st().fields.back().value, "/out/x.jpg");
    // outputs that are not the input's kind get their own extension
    struct Out {
        int tool;
        const char* ext;
    } outs[] = {{19, "txt"}, {21, "shp"}, {25, "ply"}, {26, "tif"}, {17, "las"}, {0, "tif"}};
    for (const auto& o : outs) {
        geoproc_panel_open_tool(o.tool);
        settle();
        file_requests.clear();
        file_answers = {{}};
        click_rect(st().button_hits[st().fields.size() - 1]);
        ASSERT_EQ(file_requests.size(), 1u) << o.tool;
        EXPECT_EQ(file_requests[0].default_ext, o.ext) << o.tool;
        EXPECT_TRUE(file_requests[0].is_output);
    }
    // the mesh tool's output follows the format chosen, not always PLY
    geoproc_panel_open_tool(25);
    settle();
    ASSERT_GE(field_index("格式:"), 0);
    field("格式:").selected = 1;
    file_requests.clear();
    file_answers = {{}};
    click_rect(st().button_hits[st().fields.size() - 1]);
    ASSERT_EQ(file_requests.size(), 1u);
    EXPECT_EQ(file_requests[0].default_ext, "obj");
    // so does the vector conversion's output
    open_vector_panel(16);
    settle();
    ASSERT_GE(field_index("输出格式:"), 0);
    field("输出格式:").selected = 1;
    file_requests.clear();
    file_answers = {{}};
    click_rect(st().button_hits[st().fields.size() - 1]);
    ASSERT_EQ(file_requests.size(), 1u);
    EXPECT_EQ(file_requests[0].default_ext, "gpkg");
    EXPECT_EQ(file_requests[0].filter, "GeoPackage (*.gpkg)|*.gpkg|所有文件 (*.*)|*.*");
}

TEST_F(Forms, EditsShowFileNamesAndReadBackTypedText) {
    lqtest::TempFolder d;
    lqtest::RasterSpec spec;
    spec.epsg = 4547;
    ASSERT_TRUE(make_raster(d.file("in.tif"), spec));
    geoproc_panel_open_tool(22);
    settle();
    GeoprocField& in = field("输入栅格");
    ASSERT_TRUE(in.child);
    in.value = d.file("in.tif");
    sync_field_controls();
    EXPECT_EQ(edit_get_text(in.child), "in.tif");
    click_rect(st().value_hits[0]);
    EXPECT_EQ(get_focus(), field("输入栅格").child);
    EXPECT_EQ(edit_get_text(field("输入栅格").child), d.file("in.tif"));
    // leaving the edit unchanged keeps the value and shows the name again
    set_focus(Hwnd{});
    pump_messages();
    settle();
    EXPECT_EQ(field("输入栅格").value, d.file("in.tif"));
    EXPECT_EQ(edit_get_text(field("输入栅格").child), "in.tif");
    // the posted re-detection found the raster's coordinate system
    EXPECT_EQ(field("源坐标系:").epsg, 4547);
    EXPECT_NE(field("源坐标系:").value.find("EPSG:4547"), std::string::npos);
    // a number edit takes digits, '-' and '.' only
    geoproc_panel_open_tool(1);
    settle();
    GeoprocField& num = field("像元大小:");
    ASSERT_TRUE(num.child);
    EXPECT_EQ(edit_get_text(num.child), "0");
    set_focus(num.child);
    edit_select_all(num.child);
    input_text("1a2.5");
    pump_messages();
    EXPECT_EQ(edit_get_text(field("像元大小:").child), "12.5");
}

TEST_F(Forms, PickerRequestsAreCheckedByTheReceiver) {
    geoproc_panel_open_tool(22);
    settle();
    crs_answer = 4326;
    click_rect(st().button_hits[field_index("目标坐标系:")]);
    EXPECT_EQ(crs_calls, 1);
    EXPECT_EQ(field("目标坐标系:").epsg, 4326);
    EXPECT_NE(field("目标坐标系:").value.find("（EPSG:4326）"), std::string::npos);
    // not a coordinate-system field, or a run active: nothing
    post_message(panel_msg_window(), WM_GEOP_PICK_CRS, 0);
    st().running = 1;
    post_message(panel_msg_window(), WM_GEOP_PICK_CRS, field_index("源坐标系:"));
    pump_messages();
    st().running = 0;
    EXPECT_EQ(crs_calls, 1);
    crs_answer = -1;
    post_message(panel_msg_window(), WM_GEOP_PICK_CRS, field_index("源坐标系:"));
    pump_messages();
    EXPECT_EQ(st().status, "坐标系数据库不可用（proj.db 缺失？）");
    EXPECT_EQ(field("源坐标系:").epsg, 0);
}

// A code chosen for a field can be dropped again: the field reads 未选择
// and the picker was told the code it holds.
TEST_F(Forms, ACoordinateSystemFieldCanBeSetBackToNone) {
    geoproc_panel_open_tool(22);
    settle();
    crs_answer = 4547;
    click_rect(st().button_hits[field_index("源坐标系:")]);
    ASSERT_EQ(field("源坐标系:").epsg, 4547);
    crs_answer = kCrsPickUnset;
    click_rect(st().button_hits[field_index("源坐标系:")]);
    EXPECT_EQ(crs_calls, 2);
    EXPECT_EQ(crs_current, 4547);
    EXPECT_EQ(field("源坐标系:").epsg, 0);
    EXPECT_EQ(field("源坐标系:").value, "未选择");
    EXPECT_TRUE(st().status.empty()) << st().status;
}

TEST_F(Forms, ThematicPlaceholderPages) {
    open_thematic_map_panel(100, "智能绘图", "提示");
    EXPECT_EQ(st().extra1, "智能绘图（自动成图）功能正在开发中，敬请期待。");
    EXPECT_EQ(st().extra2, "当前版本请使用「画点 / 画线 / 画面」手动绘制。");
    open_thematic_map_panel(3, "勘测定界图", nullptr);
    EXPECT_EQ(st().extra1, "该专题图的处理界面正在开发中，敬请期待。");
    for (int k : {-1, 7}) {
        open_thematic_map_panel(k, "t", "h");
        EXPECT_TRUE(st().extra1.empty() && st().extra2.empty());
    }
    EXPECT_EQ(thematic_map_name(6), "");
    EXPECT_EQ(thematic_map_name(2), "土地利用现状图");
    EXPECT_EQ(map_placeholder_group(100), 2);
    EXPECT_EQ(map_placeholder_group(-1), 0);
    EXPECT_FALSE(is_map_placeholder(-1));
    EXPECT_EQ(thematic_map_hint(5), std::string("当前可先用「编辑」菜单里的画点 / 画线 / 画面手工绘制，再自行排版输出。"));
    EXPECT_EQ(batch_map_caption(), "批量出图（制图引擎开发中）");
    settle();
}

// An empty number field shows its default 0, also after the form was synced
// again (a browse, a relayout), and Run reads it as 0.
TEST_F(Forms, AnEmptyNumberFieldKeepsShowingItsDefault) {
    geoproc_panel_open_tool(1);
    settle();
    ASSERT_TRUE(field("像元大小:").child);
    EXPECT_EQ(edit_get_text(field("像元大小:").child), "0");
    file_answers = {{"/d/in.tif"}};
    click_rect(st().button_hits[field_index("输入栅格")]);
    settle();
    EXPECT_EQ(edit_get_text(field("像元大小:").child), "0");
    post_message(panel_host, WM_GEOP_RELAYOUT);
    settle();
    EXPECT_EQ(edit_get_text(field("像元大小:").child), "0");
}

// What is typed into a number stays when the form is synced before Run
// (browsing the input used to put the empty default back over it).
TEST_F(Forms, ATypedNumberSurvivesABrowse) {
    geoproc_panel_open_tool(1);
    settle();
    set_focus(field("像元大小:").child);
    edit_select_all(field("像元大小:").child);
    input_text("0.5");
    pump_messages();
    file_answers = {{"/d/in.tif"}};
    click_rect(st().button_hits[field_index("输入栅格")]);
    settle();
    EXPECT_EQ(edit_get_text(field("像元大小:").child), "0.5");
}

// A number cleared by the user shows the 0 it is run with once it is left,
// not an empty box.
TEST_F(Forms, AClearedNumberShowsItsDefaultAgainWhenLeft) {
    geoproc_panel_open_tool(1);
    settle();
    const Hwnd e = field("像元大小:").child;
    set_focus(e);
    edit_select_all(e);
    input_key(VK_BACK, 0);
    pump_messages();
    ASSERT_EQ(edit_get_text(e), "");
    input_key(VK_TAB, 0);
    pump_messages();
    settle();
    EXPECT_EQ(edit_get_text(e), "0");
    EXPECT_EQ(field("像元大小:").value, "0");
}

// A field reached with Tab has its text selected, so what is typed takes
// its place: 60 typed into the 0 of an empty height used to read 600.
TEST_F(Forms, TypingIntoAFieldReachedWithTabReplacesItsText) {
    geoproc_panel_open_tool(18);
    settle();
    set_focus(field("输入点云").child);
    input_key(VK_TAB, 0);
    pump_messages();
    ASSERT_EQ(get_focus(), field("最低高程:").child);
    input_text("60");
    input_key(VK_TAB, 0);
    pump_messages();
    ASSERT_EQ(get_focus(), field("最高高程:").child);
    input_text("75.5");
    input_key(VK_TAB, KMOD_SHIFT_ON);
    pump_messages();
    input_text("55");
    pump_messages();
    EXPECT_EQ(edit_get_text(field("最低高程:").child), "55");
    EXPECT_EQ(edit_get_text(field("最高高程:").child), "75.5");
    // a field passed through keeps no selection drawn over its number
    input_key(VK_TAB, 0);
    pump_messages();
    input_key(VK_TAB, 0);
    pump_messages();
    ASSERT_EQ(get_focus(), field("裁剪要素:").child);
    size_t a = 1, b = 0;
    edit_get_selection(field("最高高程:").child, &a, &b);
    EXPECT_EQ(a, b);
}

// The output browser proposes the extension of the format chosen on the
// form (XYZ used to give pc_out.las holding LAS).
TEST_F(Forms, TheOutputBrowserProposesTheChosenFormat) {
    struct Case {
        int tool;
        const char* choice;
        int selected;
        const char* ext;
        const char* filter;
    };
    const Case cases[] = {
        {14, "格式:", 3, "xyz", "XYZ (*.xyz)|*.xyz|所有文件 (*.*)|*.*"},
        {14, "格式:", 1, "laz", "LAZ (*.laz)|*.laz|所有文件 (*.*)|*.*"},
        {16, "格式:", 4, "pts", "PTS (*.pts)|*.pts|所有文件 (*.*)|*.*"},
        {10, "格式:", 2, "ply", "PLY (*.ply)|*.ply|所有文件 (*.*)|*.*"},
        {24, "格式:", 1, "obj", "OBJ (*.obj)|*.obj|所有文件 (*.*)|*.*"},
        {12, "格式:", 2, "stl", "STL (*.stl)|*.stl|所有文件 (*.*)|*.*"},
        {13, "格式:", 0, "tif", "GeoTIFF (*.tif)|*.tif;*.tiff|所有文件 (*.*)|*.*"},
    };
    for (const Case& c : cases) {
        geoproc_panel_open_tool(c.tool);
        settle();
        // The form lists only the formats this build writes (LAZ needs an
        // encoding laszip): a format it leaves out is never proposed.
        int32_t slot = -1;
        const ToolField& formats = *format_field(*tool_spec(c.tool), &slot);
        const int shown = shown_option(c.tool, slot, c.selected);
        if (shown < 0) {
            const std::vector<std::string> listed = field_option_list(field(c.choice));
            EXPECT_EQ(std::find(listed.begin(), listed.end(), option_label(formats, c.selected)), listed.end()) << c.tool;
            continue;
        }
        field(c.choice).selected = shown;
        file_requests.clear();
        file_answers = {{}};
        click_rect(st().button_hits[st().fields.size() - 1]);
        ASSERT_EQ(file_requests.size(), 1u) << c.tool;
        EXPECT_EQ(file_requests[0].mode, FileBoxMode::SaveFile) << c.tool;
        EXPECT_EQ(file_requests[0].default_ext, c.ext) << c.tool;
        EXPECT_EQ(file_requests[0].filter, c.filter) << c.tool;
    }
}
