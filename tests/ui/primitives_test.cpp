/*
 * Checks the drawing helpers (DPI scaling, fonts, brushes, text conversion) and the in-memory
 * settings store. Scaling and font sizes depend on the globals system_dpi and ui_scale_percent, so
 * each test that changes them puts them back. The settings test likewise begins and ends with
 * settings_reset().
 */
#include "ui/settings_map.h"
#include "ui/ui_primitives.h"

#include <gtest/gtest.h>

using namespace lq;

namespace {
// Sets the global DPI for one scope and restores the earlier value on exit, so one table case
// cannot leak into the next.
struct DpiScope {
    explicit DpiScope(int dpi) : old(system_dpi) { system_dpi = dpi; }
    ~DpiScope() { system_dpi = old; }
    int old;
};
}  // namespace

TEST(UiPrimitives, ScaleFollowsTheEffectiveDpi) {
    struct Case { int dpi; int n; int want; };
    // The scale is n * dpi / 96, rounded to nearest: 3 at 120 gives 3.75, so 4. Negative sizes
    // mirror positive ones, so -3 gives -4 and not -3.
    const Case cases[] = {{96, 860, 860}, {96, 3, 3},    {144, 860, 1290}, {120, 3, 4},
                          {120, 200, 250}, {144, 46, 69}, {120, -3, -4},    {480, 1, 5}};
    for (const Case& c : cases) {
        DpiScope d(c.dpi);
        EXPECT_EQ(ui_scale(c.n), c.want) << c.dpi << " " << c.n;
    }
    DpiScope d(96);
    ui_scale_percent = 150;
    EXPECT_EQ(ui_effective_dpi(), 144);
    ui_scale_percent = 125;
    EXPECT_EQ(ui_scale_28(), 35);
    ui_scale_percent = 110;  // not one of the three: the system DPI applies
    EXPECT_EQ(ui_effective_dpi(), 96);
    ui_scale_percent = 0;
}

TEST(UiPrimitives, FontHeightsAtCommonDpis) {
    struct Case { int dpi; float pt; bool bold; int px; };
    // Height is pt * dpi / 72, rounded: 10 pt at 120 DPI is 16.67, so 17 px. A tiny size still
    // gives 1 px, never 0.
    const Case cases[] = {{96, 10, false, 13}, {144, 10, false, 20}, {120, 10, false, 17},
                          {96, 9, false, 12},  {96, 17, false, 23},  {144, 12, true, 24},
                          {96, 0.01f, false, 1}};
    for (const Case& c : cases) {
        DpiScope d(c.dpi);
        Font f = ui_create_font(c.pt, c.bold);
        EXPECT_EQ(f.px, c.px) << c.dpi << " " << c.pt;
        EXPECT_EQ(f.weight, c.bold ? 600 : 400);
        EXPECT_EQ(f.face, ui_font_face());
    }
}

TEST(UiPrimitives, FontFaceIsAnInstalledCjkFace) {
    const std::string face = ui_font_face();
    EXPECT_EQ(face, ui_pick_font_face());
    // fonts-noto-cjk is a dependency of the project
    EXPECT_TRUE(font_family_installed(face) || face == fallback_font_face());
    EXPECT_FALSE(font_family_installed("No Such Face Anywhere"));
}

TEST(UiPrimitives, BrushesAreCachedPerColour) {
    const Brush* a = ui_solid_brush(rgb(0, 120, 212));
    EXPECT_EQ(a, ui_solid_brush(rgb(0, 120, 212)));
    EXPECT_NE(a, ui_solid_brush(rgb(0, 120, 213)));
    EXPECT_EQ(a->color, rgb(0, 120, 212));
}

TEST(UiPrimitives, TextConversions) {
    EXPECT_EQ(wide_to_utf8_string(u""), "");
    EXPECT_EQ(wide_to_utf8_string(u"岚栖 GIS"), "岚栖 GIS");
    EXPECT_EQ(wide_to_utf8_string(std::u16string(1, char16_t(0xD800))), "");  // lone surrogate
    EXPECT_EQ(utf8_to_wide_string("点云\xF0\x9F\x98\x80"), u"点云\U0001F600");
    // A lead byte without its continuation byte is dropped.
    EXPECT_EQ(utf8_to_wide_string("\xC3"), u"");
}

TEST(SettingsMap, RunLifetimeStore) {
    settings_reset();
    EXPECT_EQ(setting_get_string("crs", "recent1", "d"), "d");
    // A null default reads as an empty string.
    EXPECT_EQ(setting_get_string("crs", "recent1", nullptr), "");
    EXPECT_EQ(setting_get_int("crs", "recent1", 5), 5);

    setting_set_string("crs", "recent1", "4547");
    EXPECT_EQ(setting_get_int("crs", "recent1", 0), 4547);
    EXPECT_EQ(setting_get_string("crs", "recent1", nullptr), "4547");

    struct Case { const char* value; int want; };
    // A present value is read up to its first non-digit, and numbers beyond int stop at its
    // limits. The default 7 stands in for an absent key only, so "abc" and "" give 0.
    const Case cases[] = {{"abc", 0}, {" 12x", 12}, {"-7", -7}, {"+3", 3}, {"", 0},
                          {"99999999999", 2147483647}, {"-99999999999", -2147483647 - 1}};
    for (const Case& c : cases) {
        setting_set_string("t", "v", c.value);
        EXPECT_EQ(setting_get_int("t", "v", 7), c.want) << c.value;
    }

    setting_set_string("Browse", "last", "A");
    setting_set_string("browse", "last", "B");
    EXPECT_EQ(setting_get_string("Browse", "last", nullptr), "A");
    EXPECT_EQ(setting_get_string("browse", "last", nullptr), "B");

    setting_set_string(nullptr, "k", nullptr);  // joined key "/k", empty value present
    EXPECT_EQ(setting_get_string("", "k", "def"), "");
    EXPECT_EQ(setting_get_int(nullptr, "k", 9), 0);

    settings_reset();  // a new run starts empty
    EXPECT_EQ(setting_get_string("browse", "last", "none"), "none");
}
