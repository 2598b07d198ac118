// What the catalogue shows by name: the tool list in its order, the forms'
// titles and badges, the categories, and the class names of the point-cloud
// export. What each field carries to its tool is proven for every tool by
// the form test of the panel (tests/panel2/forms_reach_tools_test.cpp).
#include "panel/tool_catalogue.h"

#include <gtest/gtest.h>

#include <string>

using namespace lq;

TEST(Catalogue, EntryLookupIsBoundedAndIndexedById) {
    // Ids run from 0 to 26 without gaps and equal the index of their entry, which the tests below
    // rely on when they fetch a tool by number. The ids just outside, -1 and 27, must give null.
    EXPECT_EQ(geo_ui_count(), 27);
    EXPECT_EQ(geo_ui_entry(-1), nullptr);
    EXPECT_EQ(geo_ui_entry(27), nullptr);
    for (int32_t id = 0; id < 27; ++id) {
        // Stops the test on null, because the next line dereferences the entry.
        ASSERT_NE(geo_ui_entry(id), nullptr) << id;
        EXPECT_EQ(geo_ui_entry(id)->id, id);
    }
}

TEST(Catalogue, TheListAndTheFormsShowEachToolByItsNames) {
    using O = OutputKind;
    // entry is a tool's id and not its row: id 13 stands in row 7. list_name and name are kept
    // apart because they can differ, as for ids 10 to 12, where the list has a space after OSGB
    // and the form has none.
    struct Row {
        int32_t entry;
        const char* list_name;
        const char* name;
        const char* badge;
        int32_t category;
        OutputKind output;
    };
    // In display order: rasters, models, point clouds.
    const Row rows[kToolListRows] = {
        {0, "正射裁剪", "正射裁剪", "栅格 · 矢量边界裁剪", 0, O::File},
        {1, "重采样", "重采样", "更改栅格分辨率", 0, O::File},
        {2, "波段合成", "波段合成", "R/G/B 波段合成", 0, O::File},
        {3, "影像分割", "影像分割", "按面或行列分割", 0, O::Folder},
        {4, "影像合并", "影像合并", "多影像合并", 0, O::File},
        {5, "构建金字塔", "构建金字塔", "构建 .ovr 金字塔", 0, O::InPlace},
        {6, "坐标系统标准化", "坐标系统标准化", "修复投影定义", 0, O::InPlace},
        {13, "栅格转换", "栅格转换", "栅格格式转换", 0, O::File},
        {20, "影像去黑边", "影像去黑边", "去黑/白边", 0, O::File},
        {21, "边界提取", "边界提取", "有效范围面", 0, O::File},
        {22, "栅格投影变换", "栅格投影变换", "栅格重投影", 0, O::File},
        {23, "CAD栅格处理", "CAD栅格处理", "CAD 影像预处理", 0, O::Folder},
        {7, "高程转换", "高程转换", "顶点高程偏移", 1, O::Folder},
        {8, "模型裁剪", "模型裁剪", "按矢量面裁剪", 1, O::Folder},
        {9, "模型分割", "模型分割", "按面或行列分割", 1, O::Folder},
        {10, "OSGB 转点云", "OSGB转点云", "顶点输出点云", 1, O::File},
        {11, "OSGB 转正射", "OSGB转正射", "生成真彩色正射", 1, O::File},
        {12, "OSGB 模型导出", "OSGB模型导出", "模型格式转换", 1, O::ByFormat},
        {24, "模型合并", "模型合并", "多块合一", 1, O::File},
        {14, "点云转换", "点云转换", "点云格式转换", 2, O::File},
        {15, "点云抽稀", "点云抽稀", "网格均匀抽稀", 2, O::File},
        {16, "点云导出", "点云导出", "按类别导出点云", 2, O::File},
        {17, "点云合并", "点云合并", "多点云合并", 2, O::File},
        {18, "点云裁剪", "点云裁剪", "按面或高程裁剪", 2, O::File},
        {19, "点云统计信息", "点云统计信息", "点云统计报表", 2, O::File},
        {25, "点云转模型", "点云转模型", "格网建模", 2, O::File},
        {26, "点云转正射", "点云转正射", "点云正射", 2, O::File},
    };
    // If kToolListRows grew without a new row above, the rest of the array would hold null names
    // and the comparison would fail.
    for (int i = 0; i < kToolListRows; ++i) {
        SCOPED_TRACE(i);
        const Row& r = rows[i];
        EXPECT_EQ(tool_list[i].entry, r.entry);
        EXPECT_STREQ(tool_list[i].name, r.list_name);
        EXPECT_EQ(tool_list[i].category, r.category);
        const GeoUiTool& t = *geo_ui_entry(r.entry);
        EXPECT_STREQ(t.name, r.name);
        EXPECT_STREQ(geo_ui_badge(t), r.badge);
        // The category is stored in the list and worked out again from the tool; both must agree,
        // or a tool would stand under the wrong heading.
        EXPECT_EQ(tool_category_of(t), r.category);
        EXPECT_EQ(t.output, r.output);
    }
    // Row 15 follows 12 raster rows and the model tools 7, 8 and 9, so it is tool 10.
    EXPECT_STREQ(tool_list[15].description, "倾斜摄影 OSGB 转 LAS 点云");
    EXPECT_STREQ(tool_category_names[0], "正射处理");
    EXPECT_STREQ(tool_category_names[1], "模型处理");
    EXPECT_STREQ(tool_category_names[2], "点云处理");
}

TEST(Catalogue, TheClassExportOffersEveryClassUnderItsNumber) {
    const ToolField& classes = geo_ui_entry(16)->fields[0];
    // every class a LAS point of format 0..5 can carry, each under its number
    ASSERT_EQ(option_count(classes), 32);
    // The space after the number matters: without it, "1" would also match a label that starts
    // with "10".
    for (int k = 0; k < 32; ++k)
        EXPECT_EQ(std::string(option_label(classes, k)).rfind(std::to_string(k) + " ", 0), 0u) << k;
    // as the tool's messages name them
    EXPECT_STREQ(option_label(classes, 7), "7 噪点(低)");
    EXPECT_STREQ(option_label(classes, 9), "9 水体");
    EXPECT_STREQ(option_label(classes, 18), "18 噪点(高)");
    EXPECT_STREQ(option_label(geo_ui_entry(12)->fields[0], 6), "OSGB");
}

TEST(Catalogue, DefaultBadgeFollowsTheKind) {
    // Works on a copy, so clearing the badge leaves the catalogue's own entry as it was. With no
    // badge set, the text comes from the kind of tool: 7 is a model tool, 0 a raster tool.
    GeoUiTool t = *geo_ui_entry(7);
    t.badge = nullptr;
    EXPECT_STREQ(geo_ui_badge(t), "模型工具");
    t = *geo_ui_entry(0);
    t.badge = nullptr;
    EXPECT_STREQ(geo_ui_badge(t), "栅格工具");
}
