#include "panel/tool_catalogue.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace lq;

TEST(Catalogue, EntryLookupIsBoundedAndIndexedById) {
    EXPECT_EQ(geo_ui_count(), 27);
    EXPECT_EQ(geo_ui_entry(-1), nullptr);
    EXPECT_EQ(geo_ui_entry(27), nullptr);
    ASSERT_NE(geo_ui_entry(26), nullptr);
    EXPECT_STREQ(geo_ui_entry(26)->name, "点云转正射");
    EXPECT_STREQ(geo_ui_entry(0)->name, "正射裁剪");
}

TEST(Catalogue, ListRowsOpenTheirTools) {
    struct Case { int row; int entry; const char* record_name; };
    const Case cases[] = {{7, 13, "栅格转换"}, {18, 24, "模型合并"}, {23, 18, "点云裁剪"},
                          {15, 10, "OSGB转点云"}, {0, 0, "正射裁剪"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(tool_list[c.row].entry, c.entry);
        EXPECT_STREQ(geo_ui_entry(c.entry)->name, c.record_name);
    }
    EXPECT_STREQ(tool_list[15].name, "OSGB 转点云");
}

TEST(Catalogue, RowsAreGroupedByCategoryAndAgreeWithRecords) {
    std::set<int> seen;
    int last_category = 0;
    for (const ToolListRow& r : tool_list) {
        EXPECT_GE(r.category, last_category) << r.name;
        last_category = r.category;
        const GeoUiTool* t = geo_ui_entry(r.entry);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(tool_category_of(*t), r.category) << r.name;
        EXPECT_TRUE(seen.insert(r.entry).second) << r.name;
    }
    EXPECT_EQ(seen.size(), 27u);
    EXPECT_STREQ(tool_category_names[0], "正射处理");
    EXPECT_STREQ(tool_category_names[1], "模型处理");
    EXPECT_STREQ(tool_category_names[2], "点云处理");
}

TEST(Catalogue, RecordsAreWellFormed) {
    const std::set<int> model = {7, 8, 9, 10, 11, 12, 24};
    const std::set<int> cloud = {14, 15, 16, 17, 18, 19, 25, 26};
    const std::set<int> folder = {3, 7, 8, 9, 23};
    for (int id = 0; id < 27; ++id) {
        SCOPED_TRACE(id);
        const GeoUiTool& t = *geo_ui_entry(id);
        EXPECT_EQ(t.model != 0, model.count(id) == 1);
        EXPECT_EQ(t.pointcloud != 0, cloud.count(id) == 1);
        EXPECT_EQ(t.output_is_folder != 0, folder.count(id) == 1);
        EXPECT_EQ(t.has_output != 0, id != 5 && id != 6);
        ASSERT_NE(t.badge, nullptr);
        EXPECT_STREQ(geo_ui_badge(t), t.badge);
        ASSERT_GE(t.param_count, 0);
        ASSERT_LE(t.param_count, 6);
        for (int j = 0; j < t.param_count; ++j) {
            const GeoUiParam& p = t.params[j];
            ASSERT_NE(p.label, nullptr);
            EXPECT_EQ(std::string(p.label).back(), ':');
            EXPECT_EQ(p.option_count > 0, p.kind == kParamChoice);
            for (int k = 0; k < p.option_count; ++k) EXPECT_NE(p.options[k], nullptr);
        }
        for (int j = t.param_count; j < 6; ++j) EXPECT_EQ(t.params[j].label, nullptr);
    }
}

TEST(Catalogue, OddSlotLayoutsAreKept) {
    const GeoUiTool& t9 = *geo_ui_entry(9);
    EXPECT_EQ(t9.lead_count, 0);
    EXPECT_EQ(t9.params[1].kind, kParamPolygonFile);
    const GeoUiTool& t1 = *geo_ui_entry(1);
    EXPECT_EQ(t1.lead_count, 1);
    EXPECT_EQ(t1.params[0].kind, kParamNumber);
    const GeoUiTool& t2 = *geo_ui_entry(2);
    EXPECT_EQ(t2.param_count, 3);
    const GeoUiTool& t16 = *geo_ui_entry(16);
    EXPECT_STREQ(t16.params[0].options[7], "7 噪点(低)");  // as the tool's messages name it
    // every class a LAS point of format 0..5 can carry, each under its number
    ASSERT_EQ(t16.params[0].option_count, 32);
    for (int k = 0; k < 32; ++k)
        EXPECT_EQ(std::string(t16.params[0].options[k]).rfind(std::to_string(k) + " ", 0), 0u) << k;
    EXPECT_STREQ(t16.params[0].options[9], "9 水体");
    EXPECT_STREQ(t16.params[0].options[18], "18 噪点(高)");
    // the clip offers its elevation window beside the polygon: the runner
    // reads the heights from values 0 and 1 and the polygon from the aux text
    const GeoUiTool& t18 = *geo_ui_entry(18);
    ASSERT_EQ(t18.param_count, 3);
    EXPECT_STREQ(t18.params[0].label, "最低高程:");
    EXPECT_EQ(t18.params[0].kind, kParamNumber);
    EXPECT_STREQ(t18.params[1].label, "最高高程:");
    EXPECT_EQ(t18.params[1].kind, kParamNumber);
    EXPECT_EQ(t18.params[2].kind, kParamPolygonFile);
    const GeoUiTool& t22 = *geo_ui_entry(22);
    EXPECT_EQ(t22.params[0].kind, kParamCrs);
    EXPECT_EQ(t22.params[1].kind, kParamCrs);
    EXPECT_STREQ(geo_ui_entry(12)->params[0].options[6], "OSGB");
}

TEST(Catalogue, DefaultBadgeFollowsTheKind) {
    GeoUiTool t = *geo_ui_entry(7);
    t.badge = nullptr;
    EXPECT_STREQ(geo_ui_badge(t), "模型工具");
    t = *geo_ui_entry(0);
    t.badge = nullptr;
    EXPECT_STREQ(geo_ui_badge(t), "栅格工具");
}
