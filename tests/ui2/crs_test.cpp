/*
 * Tests the coordinate system picker in two layers. The CrsClassification tests feed a small
 * catalogue through crs_set_entries, crs_build_categories and crs_pick_refill, in that order, and
 * read the shared crs_pick_data(). The CrsPicker tests open the real window with pick_crs, which
 * blocks until the picker closes, so each one first registers a callback that clicks and types
 * once the window is up. The recent codes live in the settings store and carry over between
 * pick_crs calls within a test.
 */
#include "tests/support/ui2_driver.h"
#include "ui/bmp_writer.h"
#include "ui/crs_classify.h"
#include "ui/crs_picker.h"
#include "ui/message_dialogs.h"
#include "ui/settings_map.h"
#include "ui/ui_primitives.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace lq;

namespace {

CrsCatalogEntry cat(const char* code, const char* name, const char* kind) { return {code, name, kind, ""}; }

// Thirteen entries: eight end up projected and three geographic, while codes "0" and "x12" are
// there to be rejected. 9999 has no kind and is sorted by its name alone.
std::vector<CrsCatalogEntry> small_catalogue() {
    return {
        cat("4547", "CGCS2000 / 3-degree Gauss-Kruger CM 114E", "PROJECTED_CRS"),
        cat("4526", "CGCS2000 / 3-degree Gauss-Kruger zone 38", "PROJECTED_CRS"),
        cat("4491", "CGCS2000 / Gauss-Kruger zone 13", "PROJECTED_CRS"),
        cat("32650", "WGS 84 / UTM zone 50N", "PROJECTED_CRS"),
        cat("2436", "Beijing 1954 / 3-degree Gauss-Kruger CM 117E", "PROJECTED_CRS"),
        cat("2383", "Xian 1980 / 3-degree Gauss-Kruger CM 114E", "PROJECTED_CRS"),
        cat("3857", "WGS 84 / Pseudo-Mercator", "PROJECTED_CRS"),
        cat("4490", "China Geodetic Coordinate System 2000", "GEOGRAPHIC_CRS"),
        cat("4326", "WGS 84", "GEOGRAPHIC_CRS"),
        cat("4214", "Beijing 1954", "GEOGRAPHIC_CRS"),
        cat("0", "bad", "GEOGRAPHIC_CRS"),
        cat("x12", "bad", "GEOGRAPHIC_CRS"),
        cat("9999", "Some UTM thing", ""),
    };
}

// Returns null for an absent key. The pointer leads into the shared node list, so look it up again
// after the tree is rebuilt.
const CrsCategoryNode* node(const std::string& key) {
    for (auto& n : crs_pick_data().nodes)
        if (n.key == key) return &n;
    return nullptr;
}
int node_index(const std::string& key) {
    auto& v = crs_pick_data().nodes;
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i].key == key) return static_cast<int>(i);
    return -1;
}
// The codes in display order, so comparisons check the sorting as well as the content.
std::vector<int32_t> row_codes() {
    std::vector<int32_t> r;
    for (auto& row : crs_pick_data().rows) r.push_back(row.code);
    return r;
}

}  // namespace

TEST(CrsClassification, FamiliesAndKindsByName) {
    struct Case {
        const char* name;
        const char* family;
        int kind;
    };
    // Kind 0 is a zone, 1 a central meridian and 2 neither of them. The family needs its exact
    // text, while the zone test accepts both "zone" and "Zone".
    const Case cases[] = {
        {"Beijing 1954 / 3-degree Gauss-Kruger CM 117E", "北京 54", 1},
        {"CGCS2000 / 3-degree Gauss-Kruger zone 38", "CGCS2000", 0},
        {"Foo zone CM 3", "其他", 0},  // zone wins over CM
        {"Beijing 1954 Zone 20", "北京 54", 0},
        {"New Beijing / Gauss-Kruger CM 117E", "其他", 1},  // not the exact text
        {"China 2000", "CGCS2000", 2},
        {"WGS84 / something", "WGS 84", 2},
        {"Xian 1980", "西安 80", 2},
        {"cgcs2000 lower", "其他", 2},  // case-sensitive
    };
    for (const Case& c : cases) {
        EXPECT_EQ(crs_datum_family(c.name), c.family) << c.name;
        EXPECT_EQ(crs_projection_kind(c.name), c.kind) << c.name;
    }
    double cm = 0;
    EXPECT_TRUE(gk_central_meridian(4491, cm));
    EXPECT_EQ(cm, 75);
    EXPECT_TRUE(gk_central_meridian(4547, cm));
    // Codes from 4547 on step by three degrees: 4554 is seven further, so 114 + 7 * 3 = 135.
    EXPECT_EQ(cm, 114);
    EXPECT_TRUE(gk_central_meridian(4554, cm));
    EXPECT_EQ(cm, 135);
    EXPECT_FALSE(gk_central_meridian(4326, cm));
    // A failed lookup sets the result to 0 and does not leave the 135 from the call before.
    EXPECT_EQ(cm, 0);
    EXPECT_EQ(crs_locate_unsupported_message(3857), "已记录坐标系 EPSG:3857（非高斯投影，暂不支持自动定位）");
}

TEST(CrsClassification, TreeCountsSearchAndOrder) {
    // 123456 is not in the catalogue. It still counts in the number shown at the recent root, 3,
    // but gets no row further down.
    crs_pick_data().recent = {2383, 123456, 4326};
    // Entries must be set before the categories are built, and the categories before a refill, as
    // each step reads the result of the one before.
    ASSERT_TRUE(crs_set_entries(small_catalogue()));
    EXPECT_EQ(crs_pick_data().entries.size(), 11u);  // bad codes skipped
    EXPECT_TRUE(crs_pick_data().entries.back().projected);  // no kind, "UTM" in the name
    crs_build_categories();
    ASSERT_TRUE(node("R") && node("P") && node("G"));
    EXPECT_EQ(node("R")->count, 3);
    EXPECT_EQ(node("P")->count, 8);
    EXPECT_EQ(node("G")->count, 3);
    // CGCS2000 has two kinds: collapsed; 北京 54 one: expanded
    ASSERT_TRUE(node("P|CGCS2000") && node("P|CGCS2000|0") && node("P|CGCS2000|1") && node("P|北京 54"));
    EXPECT_FALSE(node("P|CGCS2000")->expanded);
    EXPECT_EQ(node("P|CGCS2000|0")->count, 2);
    EXPECT_EQ(node("P|CGCS2000|1")->count, 1);
    EXPECT_TRUE(node("P|北京 54")->expanded);
    EXPECT_EQ(node("P|CGCS2000|2"), nullptr);  // empty nodes are never added
    EXPECT_EQ(node("G|西安 80"), nullptr);
    // the geographic CGCS2000 row is named in full, without "CGCS2000", and
    // still sits with its family
    ASSERT_TRUE(node("G|CGCS2000"));
    EXPECT_EQ(node("G|CGCS2000")->count, 1);
    EXPECT_EQ(node("G|其他"), nullptr);
    // the visible nodes hide the kinds of a collapsed family
    auto vis = crs_visible_nodes();
    // True if the node is among the visible ones. The key must exist: an unknown one gives index
    // -1.
    auto shown = [&](const std::string& k) {
        return std::find(vis.begin(), vis.end(), node_index(k)) != vis.end();
    };
    EXPECT_TRUE(shown("P|CGCS2000"));
    EXPECT_FALSE(shown("P|CGCS2000|1"));
    EXPECT_TRUE(shown("P|北京 54|1"));
    EXPECT_TRUE(shown("G|WGS 84"));

    auto& d = crs_pick_data();
    d.selected_category = node_index("P|CGCS2000|1");
    crs_pick_refill("");
    ASSERT_EQ(d.rows.size(), 1u);
    EXPECT_EQ(d.rows[0].text, "EPSG:4547  \xC2\xB7  CGCS2000 / 3-degree Gauss-Kruger CM 114E");
    d.selected_category = node_index("P");
    crs_pick_refill("4547");
    EXPECT_EQ(row_codes(), std::vector<int32_t>{4547});
    crs_pick_refill("547");  // codes match from their start only
    EXPECT_TRUE(d.rows.empty());
    // Nothing was found anywhere, so the flag stays false; it marks rows that really came from
    // other categories.
    EXPECT_FALSE(d.searched_all);
    // Text matches regardless of case. The zone systems 4491 and 4526 come first, then the
    // central-meridian ones by code.
    crs_pick_refill("GAUSS");
    EXPECT_EQ(row_codes(), (std::vector<int32_t>{4491, 4526, 2383, 2436, 4547}));  // kind, then code
    // the recent root keeps recent order, skips unknown codes, and filters
    d.selected_category = 0;
    crs_pick_refill("");
    EXPECT_EQ(row_codes(), (std::vector<int32_t>{2383, 4326}));
    // 2383 is dropped as it does not match. Among the others, the zone system 32650 sorts before
    // 3857, which has neither zone nor CM.
    crs_pick_refill("wgs");  // the recent match first, then the other categories
    EXPECT_EQ(row_codes(), (std::vector<int32_t>{4326, 32650, 3857}));
    EXPECT_FALSE(d.searched_all);
    EXPECT_TRUE(d.recent_then_all);
    EXPECT_EQ(d.selected_row, -1);
    EXPECT_EQ(d.scroll, 0);
    // a search the category cannot answer looks in every category
    crs_pick_refill("4547");
    EXPECT_EQ(row_codes(), std::vector<int32_t>{4547});
    EXPECT_TRUE(d.searched_all);
    // No geographic system has "gauss" in its name, so the search falls back to the whole
    // catalogue. "china geodetic" does match within the category and stays there.
    d.selected_category = node_index("G");
    crs_pick_refill("gauss");
    EXPECT_EQ(row_codes(), (std::vector<int32_t>{4491, 4526, 2383, 2436, 4547}));
    EXPECT_TRUE(d.searched_all);
    crs_pick_refill("china geodetic");
    EXPECT_EQ(row_codes(), std::vector<int32_t>{4490});
    EXPECT_FALSE(d.searched_all);
}

// Opened on its recent list, a search that matches there still looks
// through every category: the recent rows come first, then the others.
TEST(CrsClassification, ASearchOnTheRecentListAlsoFindsTheOtherCategories) {
    crs_pick_data().recent = {4547, 4326};
    ASSERT_TRUE(crs_set_entries(small_catalogue()));
    crs_build_categories();
    auto& d = crs_pick_data();
    d.selected_category = 0;
    // 4547 matches as a recent code and is not repeated when the other categories follow; they add
    // 2383.
    crs_pick_refill("cm 114");
    EXPECT_EQ(row_codes(), (std::vector<int32_t>{4547, 2383}));
    EXPECT_TRUE(d.recent_then_all);
    EXPECT_FALSE(d.searched_all);
    crs_pick_refill("gauss");
    EXPECT_EQ(row_codes(), (std::vector<int32_t>{4547, 4491, 4526, 2383, 2436}));
    // no text: the recent list alone
    crs_pick_refill("");
    EXPECT_EQ(row_codes(), (std::vector<int32_t>{4547, 4326}));
    EXPECT_FALSE(d.recent_then_all);
    // another category keeps to itself
    d.selected_category = node_index("P|CGCS2000");
    // The Xian system 2383 matches the text too, but it lies outside the selected family and stays
    // out because that family has a match of its own.
    crs_pick_refill("cm 114");
    EXPECT_EQ(row_codes(), std::vector<int32_t>{4547});
    EXPECT_FALSE(d.recent_then_all);
}

// Only a node with nodes below it opens and closes.
TEST(CrsClassification, OnlyNodesWithChildrenHaveChildren) {
    crs_pick_data().recent.clear();
    ASSERT_TRUE(crs_set_entries(small_catalogue()));
    crs_build_categories();
    const auto& nodes = crs_pick_data().nodes;
    for (size_t i = 0; i < nodes.size(); ++i) {
        // The nodes are stored parent first, so a node has children exactly when the next one lies
        // on a deeper level.
        const bool below = i + 1 < nodes.size() && nodes[i + 1].level > nodes[i].level;
        EXPECT_EQ(crs_node_has_children(static_cast<int32_t>(i)), below) << nodes[i].key;
    }
    EXPECT_TRUE(crs_node_has_children(node_index("P")));
    EXPECT_TRUE(crs_node_has_children(node_index("P|CGCS2000")));
    EXPECT_FALSE(crs_node_has_children(node_index("P|CGCS2000|0")));
    EXPECT_FALSE(crs_node_has_children(node_index("G|WGS 84")));
    EXPECT_FALSE(crs_node_has_children(node_index("R")));
    // An index outside the list, on either side, answers false instead of being used.
    EXPECT_FALSE(crs_node_has_children(-1));
    EXPECT_FALSE(crs_node_has_children(static_cast<int32_t>(nodes.size())));
}

// The catalogue names every kind of system; the picker offers projected and
// two-dimensional geographic ones only, so the geographic branch never holds
// a geocentric or a 3-D system of the same name.
TEST(CrsClassification, OnlyProjectedAndTwoDimensionalGeographicSystemsAreOffered) {
    crs_pick_data().recent.clear();
    ASSERT_TRUE(crs_set_entries({
        cat("4547", "CGCS2000 / 3-degree Gauss-Kruger CM 114E", "PROJECTED_CRS"),
        cat("4490", "China Geodetic Coordinate System 2000", "GEOGRAPHIC_CRS"),
        cat("4480", "China Geodetic Coordinate System 2000", "GEOGRAPHIC_3D_CRS"),
        cat("4479", "China Geodetic Coordinate System 2000", "GEOCENTRIC_CRS"),
        cat("4326", "WGS 84", "GEOGRAPHIC_CRS"),
        cat("4979", "WGS 84", "GEOGRAPHIC_3D_CRS"),
        cat("4978", "WGS 84", "GEOCENTRIC_CRS"),
    }));
    auto& d = crs_pick_data();
    std::vector<int32_t> codes;
    for (const auto& e : d.entries) codes.push_back(e.code);
    EXPECT_EQ(codes, (std::vector<int32_t>{4547, 4490, 4326}));
    crs_build_categories();
    ASSERT_TRUE(node("G") && node("G|CGCS2000") && node("G|WGS 84"));
    EXPECT_EQ(node("G")->count, 2);
    EXPECT_EQ(node("G|CGCS2000")->count, 1);
    d.selected_category = node_index("G|CGCS2000");
    crs_pick_refill("");
    EXPECT_EQ(row_codes(), std::vector<int32_t>{4490});
    d.selected_category = node_index("G");
    crs_pick_refill("");
    EXPECT_EQ(row_codes(), (std::vector<int32_t>{4326, 4490}));
    d.selected_category = 0;
    crs_pick_refill("497");  // 4978 and 4979 are not there to be found
    EXPECT_TRUE(d.rows.empty());
}

TEST(CrsClassification, RowCapAndRecentList) {
    std::vector<CrsCatalogEntry> many;
    // More entries than the list will show: the rows stop at 20001, although 25000 match.
    for (int i = 1; i <= 25000; ++i) many.push_back({std::to_string(i), "X / zone " + std::to_string(i), "PROJECTED_CRS", ""});
    ASSERT_TRUE(crs_set_entries(many));
    crs_pick_data().recent.clear();
    crs_build_categories();
    crs_pick_data().selected_category = node_index("P");
    crs_pick_refill("");
    EXPECT_EQ(crs_pick_data().rows.size(), 20001u);

    settings_reset();
    crs_pick_data().recent.clear();
    // Thirteen codes go in, newest first, and twelve fit, so 10 falls off the end. Adding 50 again
    // moves it to the front without a duplicate, which leaves 130 second, and 0 is ignored.
    for (int c = 1; c <= 13; ++c) add_recent_crs(c * 10);
    add_recent_crs(50);
    add_recent_crs(0);
    // A reference to the shared list, so it also shows what load_recent_crs puts there below.
    auto& r = crs_pick_data().recent;
    ASSERT_EQ(r.size(), 12u);
    EXPECT_EQ(r[0], 50);
    EXPECT_EQ(r[1], 130);
    EXPECT_EQ(std::count(r.begin(), r.end(), 50), 1);
    EXPECT_EQ(std::count(r.begin(), r.end(), 10), 0);  // the oldest dropped
    save_recent_crs();
    // Spoils one of the twelve saved slots. It is skipped on loading and the other eleven survive.
    setting_set_string("crs", "recent3", "junk");
    load_recent_crs();
    EXPECT_EQ(r.size(), 11u);
}

namespace {

// Starts each picker test with a fresh headless UI, empty settings and an owner window. The DPI is
// fixed at 96 because several tests use plain pixel positions, and the teardown closes the UI
// last.
class CrsPicker : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ui_init(BackendKind::Headless));
        system_dpi = 96;
        settings_reset();
        if (!class_registered("Ui2CrsOwner")) register_class("Ui2CrsOwner", def_window_proc);
        owner = create_window("Ui2CrsOwner", "主窗口", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 1200, 900, Hwnd{});
    }
    void TearDown() override {
        lqtest::ui2_driver_reset();
        reset_proj_for_tests();
        ui_shutdown();
    }
    Hwnd owner;
};

// Clicks the middle of a rectangle taken from the layout, so the tests need no fixed button
// positions.
void click_in(Hwnd h, const Rect& r) { lqtest::ui2_click(h, (r.left + r.right) / 2, (r.top + r.bottom) / 2); }

}  // namespace

TEST_F(CrsPicker, UnavailableCatalogueWarnsAndAnswersMinusOne) {
    reset_proj_for_tests();
    set_proj_library_candidates_for_tests({"libproj-missing.so.0"});
    std::string said;
    // The callback has to be registered before pick_crs, which does not return until the message
    // is answered.
    lqtest::ui2_on_window(kConfirmDialogClass, [&](Hwnd d) {
        said = static_cast<MsgDlgRequest*>(get_user_data(d))->title;
        lqtest::ui2_key(VK_RETURN);
    });
    // -1 means that the catalogue could not be loaded, as distinct from 0 for a cancel.
    EXPECT_EQ(pick_crs(owner, "选择坐标系", 0, nullptr), -1);
    EXPECT_EQ(said, "选择坐标系");
}

TEST_F(CrsPicker, DoubleClickChoosesAndCancelStillWritesTheRecentKeys) {
    std::string msg;
    ASSERT_TRUE(load_proj(msg)) << msg;
    // cancel on the empty recent list
    bool empty_hint = false;
    lqtest::ui2_on_window(kCrsPickClass, [&](Hwnd h) {
        empty_hint = crs_pick_data().rows.empty() && crs_pick_data().selected_category == 0;
        // OK without a row is a cancel
        click_in(h, crs_pick_layout(get_client_rect(h).width(), get_client_rect(h).height()).ok);
    });
    bool batch = true;
    // Cancelling answers 0 and not the 4547 passed in, leaves batch as it was, and accepts a null
    // title.
    EXPECT_EQ(pick_crs(owner, nullptr, 4547, &batch), 0);
    EXPECT_TRUE(empty_hint);
    EXPECT_TRUE(batch);
    // The default "absent" tells a key that was never written from one saved as "0".
    for (int i = 1; i <= 12; ++i)
        EXPECT_EQ(setting_get_string("crs", ("recent" + std::to_string(i)).c_str(), "absent"), "0");

    // search 4547 in the projected root and double-click the row
    lqtest::ui2_on_window(kCrsPickClass, [&](Hwnd h) {
        const Rect c = get_client_rect(h);
        CrsPickHits hits = crs_pick_layout(c.width(), c.height());
        ASSERT_GE(hits.nodes.size(), 2u);
        // Node 0 is the recent root and node 1 the projected one.
        click_in(h, hits.nodes[1].first);  // 投影坐标系
        EXPECT_EQ(crs_pick_data().nodes[crs_pick_data().selected_category].key, "P");
        // the batch box toggles
        click_in(h, hits.batch);
        input_text("4547");
        pump_messages();
        ASSERT_FALSE(crs_pick_data().rows.empty());
        EXPECT_EQ(crs_pick_data().rows[0].code, 4547);
        // Set the variable to a file path to keep a picture of the window. Without it nothing is
        // written.
        if (const char* out = getenv("LQ_UI2_SHOT_CRS")) write_bmp32(render_to_image(h), out);
        // The search changed the rows, so the rectangles taken before typing no longer fit and the
        // layout is read again.
        hits = crs_pick_layout(c.width(), c.height());
        const Rect r = hits.rows[0].first;
        lqtest::ui2_double_click(h, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    });
    EXPECT_EQ(pick_crs(owner, "选择坐标系", 0, &batch), 4547);
    EXPECT_FALSE(batch);
    EXPECT_EQ(setting_get_string("crs", "recent1", ""), "4547");
    EXPECT_EQ(setting_get_string("crs", "recent2", ""), "0");
    // The owner must be usable again after the modal picker has closed.
    EXPECT_TRUE(is_window_enabled(owner));

    // a selected projected root collapses on a second click, the wheel stops at the last row
    lqtest::ui2_on_window(kCrsPickClass, [&](Hwnd h) {
        const Rect c = get_client_rect(h);
        EXPECT_EQ(crs_pick_data().rows.size(), 1u);  // the recent code
        CrsPickHits hits = crs_pick_layout(c.width(), c.height());
        click_in(h, hits.nodes[1].first);
        const size_t open_count = crs_pick_layout(c.width(), c.height()).nodes.size();
        click_in(h, hits.nodes[1].first);
        EXPECT_FALSE(crs_pick_data().nodes[1].expanded);
        EXPECT_LT(crs_pick_layout(c.width(), c.height()).nodes.size(), open_count);
        // Turns the wheel until the position stops changing. The upper bound only keeps a failing
        // test from running forever.
        for (int i = 0; i < 100000 && crs_pick_data().scroll < 24 * static_cast<int>(crs_pick_data().rows.size()); ++i) {
            const int before = crs_pick_data().scroll;
            input_mouse_wheel(h, 400, 300, -120);
            pump_messages();
            if (crs_pick_data().scroll == before) break;
        }
        // Rows are 24 px high, and 56 + 48 px of the window height are not available to them. With
        // 100 rows and a height of 600 the last position is 2400 + 104 - 600 = 1904.
        const int M = 24 * static_cast<int>(crs_pick_data().rows.size()) + 56 + 48 - c.height();
        EXPECT_EQ(crs_pick_data().scroll, M);
        click_in(h, hits.cancel);
    });
    EXPECT_EQ(pick_crs(owner, "选择坐标系", 0, nullptr), 0);
    EXPECT_EQ(setting_get_string("crs", "recent1", ""), "4547");
}

// The first search of a fresh picker (it opens on an empty "最近用过") finds
// the code in the whole catalogue; Enter takes the only row, Escape cancels.
TEST_F(CrsPicker, FirstSearchFindsTheCodeAndEnterTakesItEscapeCancels) {
    std::string msg;
    ASSERT_TRUE(load_proj(msg)) << msg;
    bool found = false;
    lqtest::ui2_on_window(kCrsPickClass, [&](Hwnd h) {
        EXPECT_EQ(crs_pick_data().selected_category, 0);
        input_text("4547");
        pump_messages();
        if (const char* out = getenv("LQ_UI2_SHOT_CRS_FIRST")) write_bmp32(render_to_image(h), out);
        // Read while the picker is still open. The recent list is empty here, so the one row must
        // come from the search through all categories.
        found = crs_pick_data().rows.size() == 1 && crs_pick_data().rows[0].code == 4547 &&
                crs_pick_data().searched_all;
        lqtest::ui2_key(VK_RETURN);
    });
    EXPECT_EQ(pick_crs(owner, "选择坐标系", 0, nullptr), 4547);
    EXPECT_TRUE(found);
    EXPECT_EQ(setting_get_string("crs", "recent1", ""), "4547");

    // several rows and none selected: Enter waits, Escape cancels
    lqtest::ui2_on_window(kCrsPickClass, [&](Hwnd h) {
        input_text("Beijing 1954");
        pump_messages();
        EXPECT_GT(crs_pick_data().rows.size(), 1u);
        // With no row selected, Enter takes a result only when it is the only one; here the window
        // has to stay open.
        lqtest::ui2_key(VK_RETURN);
        EXPECT_TRUE(is_window(h));
        lqtest::ui2_key(VK_ESCAPE);
    });
    EXPECT_EQ(pick_crs(owner, "选择坐标系", 0, nullptr), 0);
    EXPECT_EQ(setting_get_string("crs", "recent1", ""), "4547");

    // a selected row is what Enter takes
    lqtest::ui2_on_window(kCrsPickClass, [&](Hwnd) {
        input_text("Xian 1980 / 3-degree Gauss-Kruger CM 1");
        pump_messages();
        EXPECT_GT(crs_pick_data().rows.size(), 1u);
        // Selects the second row directly, so Enter has a choice although several rows match.
        crs_pick_data().selected_row = 1;
        lqtest::ui2_key(VK_RETURN);
        lqtest::ui2_key(VK_ESCAPE);  // only reached when Enter did not close the picker
    });
    const int32_t second = pick_crs(owner, "选择坐标系", 0, nullptr);
    // The code is held to a range only, since it depends on the order of the installed catalogue.
    // The recent entry must then match whatever was returned.
    EXPECT_GT(second, 2000);
    EXPECT_LT(second, 2500);
    EXPECT_EQ(setting_get_string("crs", "recent1", ""), std::to_string(second));
}

// On the real catalogue: the picker opened on a recent code finds the
// central-meridian systems of every datum for "cm 114"; the hint says where
// the rows come from.
TEST_F(CrsPicker, CentralMeridianSearchOnTheRecentListFindsEveryDatum) {
    std::string msg;
    ASSERT_TRUE(load_proj(msg)) << msg;
    // Written before opening, because the picker reads its recent codes from the settings.
    setting_set_string("crs", "recent1", "4547");
    std::vector<std::string> names;
    int ink = 0;
    lqtest::ui2_on_window(kCrsPickClass, [&](Hwnd h) {
        EXPECT_EQ(crs_pick_data().selected_category, 0);
        input_text("cm 114");
        pump_messages();
        for (const auto& r : crs_pick_data().rows) names.push_back(r.text);
        const Image img = render_to_image(h);
        // Counts dark pixels, those with blue below 160, in the strip right of the search box
        // where the hint is drawn. The fixed numbers hold at 96 DPI.
        for (int y = 28; y < 51; ++y)
            for (int x = 358; x < get_client_rect(h).width() - 12; ++x) ink += (img.at(x, y) & 0xff) < 160;
        if (const char* out = getenv("LQ_UI2_SHOT_CRS_RECENT")) write_bmp32(img, out);
        lqtest::ui2_key(VK_ESCAPE);
    });
    EXPECT_EQ(pick_crs(owner, "选择坐标系", 0, nullptr), 0);
    ASSERT_FALSE(names.empty());
    EXPECT_NE(names[0].find("EPSG:4547"), std::string::npos) << names[0];
    auto any = [&](const char* part) {
        return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return n.find(part) != std::string::npos; });
    };
    EXPECT_TRUE(any("Xian 1980 / 3-degree Gauss-Kruger CM 114E"));
    EXPECT_TRUE(any("Beijing 1954 / 3-degree Gauss-Kruger CM 114E"));
    // The space after the number keeps longer codes out. 4547 is both recent and in the catalogue,
    // yet it may be listed only once.
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.find("EPSG:4547 ") == 0; }), 1);
    EXPECT_GT(ink, 20);  // the hint beside the search box
}

// A field that holds a code can be set back to none from the picker; a field
// without one is not offered the choice.
TEST_F(CrsPicker, AChosenCodeCanBeSetBackToNone) {
    std::string msg;
    ASSERT_TRUE(load_proj(msg)) << msg;
    // Filled inside the callback, as the layout can be asked for only while the picker is open,
    // and checked after pick_crs returns.
    Rect unset;
    lqtest::ui2_on_window(kCrsPickClass, [&](Hwnd h) {
        const Rect c = get_client_rect(h);
        unset = crs_pick_layout(c.width(), c.height()).unset;
        lqtest::ui2_key(VK_ESCAPE);
    });
    EXPECT_EQ(pick_crs(owner, "选择坐标系", 0, nullptr), 0);
    EXPECT_TRUE(unset.empty());
    int ink = 0;
    lqtest::ui2_on_window(kCrsPickClass, [&](Hwnd h) {
        const Rect c = get_client_rect(h);
        unset = crs_pick_layout(c.width(), c.height()).unset;
        const Image img = render_to_image(h);
        // Stays 2 px inside the button, so its frame does not count and the ink must come from the
        // label.
        for (int y = unset.top + 2; y < unset.bottom - 2; ++y)
            for (int x = unset.left + 2; x < unset.right - 2; ++x) ink += (img.at(x, y) & 0xff) < 160;
        click_in(h, unset);
    });
    // A value of its own, so the caller can tell "set to none" from a cancel, which is 0.
    EXPECT_EQ(pick_crs(owner, "选择坐标系", 4547, nullptr), kCrsPickUnset);
    EXPECT_FALSE(unset.empty());
    EXPECT_GT(ink, 10);
    // Choosing none adds nothing to the recent codes.
    EXPECT_EQ(setting_get_string("crs", "recent1", ""), "0");
}

// Leaves of the tree (the datums of 地理坐标系, the kinds of a datum) have
// no arrow; the nodes that open and close have one.
TEST_F(CrsPicker, OnlyNodesThatOpenHaveAnArrow) {
    std::string msg;
    ASSERT_TRUE(load_proj(msg)) << msg;
    lqtest::ui2_on_window(kCrsPickClass, [&](Hwnd h) {
        pump_messages();
        const Rect c = get_client_rect(h);
        CrsPickHits hits = crs_pick_layout(c.width(), c.height());
        // open a datum so that its kinds are drawn too
        for (const auto& [r, idx] : hits.nodes)
            if (crs_pick_data().nodes[idx].key == "P|CGCS2000") {
                // The first click selects the family, the second one opens it. The loop walks the
                // earlier copy of the layout, so the new nodes do not disturb it.
                click_in(h, r);
                click_in(h, r);
            }
        const Image img = render_to_image(h);
        int leaves = 0;
        for (const auto& [r, idx] : crs_pick_layout(c.width(), c.height()).nodes) {
            const CrsCategoryNode& n = crs_pick_data().nodes[idx];
            // Where the label starts: 14 px plus 16 px per level. The strip searched for an arrow
            // lies just left of it; at level 1 the label is at 30 and the strip covers 18 to 27.
            const int x = ui_scale(14) + ui_scale(16) * n.level;
            int ink = 0;
            for (int y = r.top; y < r.bottom; ++y)
                for (int px = x - ui_scale(12); px < x - ui_scale(2); ++px) ink += (img.at(px, y) & 0xff) < 160;
            if (crs_node_has_children(idx)) {
                EXPECT_GT(ink, 4) << n.label;
            } else {
                EXPECT_EQ(ink, 0) << n.label;
                ++leaves;
            }
        }
        // Makes sure that leaves were really drawn, as the check for missing arrows would
        // otherwise pass on an empty tree.
        EXPECT_GT(leaves, 5);
        if (const char* out = getenv("LQ_UI2_SHOT_CRS_TREE")) write_bmp32(img, out);
        lqtest::ui2_key(VK_ESCAPE);
    });
    EXPECT_EQ(pick_crs(owner, "选择坐标系", 0, nullptr), 0);
}

// The arrows of 投影坐标系 and 地理坐标系 are drawn whole inside the category
// column: they used to start left of it, cut in half.
TEST_F(CrsPicker, TheTreeArrowsLieInsideTheCategoryColumn) {
    std::string msg;
    ASSERT_TRUE(load_proj(msg)) << msg;
    // At 144 DPI the arrow and the margins grow by half, so the column is checked at both sizes.
    for (int dpi : {96, 144}) {
        system_dpi = dpi;
        lqtest::ui2_on_window(kCrsPickClass, [&](Hwnd h) {
            pump_messages();
            const Image img = render_to_image(h);
            const Rect c = get_client_rect(h);
            for (const auto& [r, idx] : crs_pick_layout(c.width(), c.height()).nodes) {
                const CrsCategoryNode& n = crs_pick_data().nodes[idx];
                // The first 2 px of every row must show plain row background, taken from the row's
                // top left corner. An arrow that started too far left would colour them.
                for (int y = r.top; y < r.bottom; ++y)
                    for (int x = 0; x < ui_scale(2); ++x)
                        EXPECT_EQ(img.at(x, y) & 0xffffff, img.at(r.left, r.top) & 0xffffff)
                            << n.label << " dpi " << dpi << " at " << x << "," << y;
                // The ink check is for the two roots that open; the recent root has no arrow to
                // look for.
                if (n.key != "P" && n.key != "G") continue;
                int ink = 0;  // the arrow is there, left of the label
                for (int y = r.top; y < r.bottom; ++y)
                    for (int x = 0; x < ui_scale(14); ++x) ink += (img.at(x, y) & 0xff) < 160;
                EXPECT_GT(ink, 4) << n.label << " dpi " << dpi;
            }
            lqtest::ui2_key(VK_ESCAPE);
        });
        EXPECT_EQ(pick_crs(owner, "选择坐标系", 0, nullptr), 0);
    }
    // The DPI is global, so the usual value is put back for whatever runs next.
    system_dpi = 96;
}
