// Field helpers without windows: numbers, EPSG detection and names.
#include "core/gdal/gdal_api.h"
#include "core/gdal/raster_dataset.h"
#include "core/proj/proj_transform.h"
#include "panel/geoproc_panel.h"
#include "tests/support/gdal_fixture.h"
#include "tests/support/panel_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace lq;

namespace {

void write_text(const std::string& path, const std::string& text) {
    // Binary mode keeps the bytes as given. The temporary stream closes at the end of the
    // statement, so the file is complete when the function returns.
    std::ofstream(path, std::ios::binary) << text;
}

// A small raster whose coordinate system is the given definition.
bool raster_in(const std::string& path, const std::string& wkt) {
    // North-up grid with pixels of one unit: the pixel one column right and one row down from the
    // origin starts at (500001, 3400029).
    const double gt[6] = {500000, 1, 0, 3400030, 0, -1};
    std::string msg;
    // The function table behind gdal() is used below, so the library has to be loaded first.
    if (!load_gdal()) return false;
    GDALDatasetH h = create_geotiff(path, 4, 3, 1, 1, gt, wkt.c_str(), msg);
    if (!h) return false;
    // Closing flushes the file. Before that, a reader opening the path could find it incomplete.
    gdal().GDALClose(h);
    return true;
}

}  // namespace

// Only a number too large for a double fails. Text without a number, "nan" included, succeeds with
// 0, and an exponent without digits is left out, so "1e" gives 1 while "1e3x" gives 1000.
TEST(PanelFields, LeadingNumbersAreReadWithoutTheLocale) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    } cases[] = {{"12.5m", true, 12.5}, {"abc", true, 0}, {"", true, 0},    {"-3", true, -3},
                 {" 7", true, 7},       {"1e3x", true, 1000}, {"1e", true, 1}, {".5", true, 0.5},
                 {"nan", true, 0},      {"1e999", false, 0}};
    for (const auto& c : cases) {
        // Starts at -1 so that an expected 0 proves the parser wrote the value.
        double v = -1;
        EXPECT_EQ(parse_leading_number(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    // Unlike the reader above, this one wants digits throughout: "45a" gives 0, not 45. A code too
    // long for the integer also gives 0 instead of wrapping round.
    EXPECT_EQ(parse_epsg_digits("4547"), 4547);
    EXPECT_EQ(parse_epsg_digits("12345678901234567890"), 0);
    EXPECT_EQ(parse_epsg_digits("45a"), 0);
}

TEST(PanelFields, CrsNamesWithoutTheCatalogue) {
    EXPECT_EQ(crs_display_text(0), "未选择");
    EXPECT_EQ(crs_display_text(-5), "未选择");
    EXPECT_EQ(crs_display_text(4491), "CGCS2000 / Gauss-Kruger zone 13（EPSG:4491）");
    EXPECT_EQ(crs_display_text(4554), "CGCS2000 / 3-degree Gauss-Kruger CM 135E（EPSG:4554）");
    // The 3-degree names follow from the code: 4554 is 7 above 4547, so its meridian is 7 × 3 = 21
    // degrees further east, 135 instead of 114.
    EXPECT_EQ(crs_display_text(4547), "CGCS2000 / 3-degree Gauss-Kruger CM 114E（EPSG:4547）");
    // PROJ names the others from its database
    const std::string utm = crs_display_text(32650);
    // Only a part of the name and the suffix are compared, since the full wording belongs to
    // PROJ's database. Both lengths count UTF-8 bytes, so the full-width brackets do not upset the
    // cut.
    EXPECT_NE(utm.find("UTM"), std::string::npos) << utm;
    EXPECT_EQ(utm.substr(utm.size() - std::string("（EPSG:32650）").size()), "（EPSG:32650）");
    EXPECT_EQ(crs_display_text(999999), "EPSG:999999");
}

TEST(PanelFields, EpsgFromThePrjBesideTheData) {
    lqtest::TempFolder d;
    std::string wkt1, msg;
    ASSERT_TRUE(epsg_to_wkt_proj("4547", wkt1, msg)) << msg;
    write_text(d.file("a.prj"), wkt1);
    write_text(d.file("esri.prj"), "PROJCS[\"x\",GEOGCS[\"GCS\"]]");
    std::string long_code = wkt1;
    // The last 4547 in the text is the code of the root system. Its replacement has 20 digits and
    // must read as no code, not as a wrapped number.
    long_code.replace(long_code.rfind("4547"), 4, "12345678901234567890");
    write_text(d.file("long.prj"), long_code);
    write_text(d.file("UP.PRJ"), wkt1);
    std::filesystem::create_directories(d.file("data.v2"));
    write_text(d.file("data.v2/roads.prj"), wkt1);
    // A decoy: cutting "data.v2/roads" at its last dot would lead to this file and give 4326
    // instead of 4547.
    write_text(d.file("data.prj"), "AUTHORITY[\"EPSG\",\"4326\"]");
    struct Case {
        std::string path;
        int32_t code;
    } cases[] = {
        {d.file("a.shp"), 4547},        {d.file("esri.shp"), 0}, {d.file("long.shp"), 0},
        {d.file("UP.SHP"), 4547},       {d.file("missing.shp"), 0},
        // a dot in a folder name is not the data file's extension
        {d.file("data.v2/roads"), 4547},
    };
    for (const auto& c : cases) EXPECT_EQ(epsg_from_prj_file(c.path), c.code) << c.path;
    EXPECT_EQ(epsg_from_prj_file("nodot"), 0);
}

TEST(PanelFields, EpsgOfARaster) {
    lqtest::TempFolder d;
    lqtest::RasterSpec s;
    s.epsg = 4547;
    ASSERT_TRUE(lqtest::make_raster(d.file("crs.tif"), s));
    s.epsg = 0;
    ASSERT_TRUE(lqtest::make_raster(d.file("none.tif"), s));
    // No coordinate system, a missing file and an empty path all end in the same 0, so a caller
    // cannot tell them apart by the code.
    EXPECT_EQ(epsg_of_dataset(d.file("crs.tif")), 4547);
    EXPECT_EQ(epsg_of_dataset(d.file("none.tif")), 0);
    EXPECT_EQ(epsg_of_dataset(d.file("absent.tif")), 0);
    EXPECT_EQ(epsg_of_dataset(""), 0);
}

// A definition whose root names no code is no EPSG system, whatever its
// datum or units are called: the code is the root's, or the one OSR knows
// the definition by.
TEST(PanelFields, TheCodeOfADefinitionIsItsRootsNeverItsUnits) {
    lqtest::TempFolder d;
    std::string gk, msg;
    ASSERT_TRUE(epsg_to_wkt_proj("4547", gk, msg)) << msg;
    struct Case {
        const char* what;
        std::string wkt;
        int32_t code;
    } cases[] = {
        {"a transverse Mercator of the survey's own", lqtest::local_tm_wkt(), 0},
        {"a UTM zone that names no code", lqtest::unnamed_utm50_wkt(), 32650},
        {"the definition PROJ writes for EPSG:4547", gk, 4547},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The raster and the .prj share a base name and a definition, so both ways of finding the
        // code must agree. The .shp asked for below is never written; its path alone is enough.
        const std::string base = d.file("c" + std::to_string(n++));
        ASSERT_TRUE(raster_in(base + ".tif", c.wkt)) << c.what;
        write_text(base + ".prj", c.wkt);
        EXPECT_EQ(epsg_of_dataset(base + ".tif"), c.code) << c.what;
        EXPECT_EQ(epsg_from_prj_file(base + ".shp"), c.code) << c.what;
    }
}

TEST(PanelFields, PathNamesAndOutputs) {
    EXPECT_EQ(path_display_name("/d/x/roads.shp"), "roads.shp");
    EXPECT_EQ(path_display_name("D:\\data\\roads.shp"), "roads.shp");
    EXPECT_EQ(path_display_name("roads"), "roads");
    EXPECT_EQ(path_display_name(""), "");
    EXPECT_EQ(default_reproject_output("/d/data/roads.shp"), "/d/data/roads_prj.shp");
    // The dot belongs to the folder, so the name counts as having no extension and .shp is
    // supplied.
    EXPECT_EQ(default_reproject_output("/d/data.old/roads"), "/d/data.old/roads_prj.shp");
    EXPECT_EQ(default_reproject_output(""), "");
    // Semicolons and line ends both separate items, and the empty pieces between or after them are
    // dropped.
    EXPECT_EQ(split_input_items("a;b\r\n\nc;"), (std::vector<std::string>{"a", "b", "c"}));
}
