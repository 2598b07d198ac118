// The raster tools run end to end through run_tool, as the panel runs them.
#include "core/gdal/raster_dataset.h"
#include "tests/support/gdal_fixture.h"
#include "tests/support/geo_run.h"
#include "tests/support/raster_check.h"
#include "tests/support/shp_bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/raster/tool_run.h"
#include "tools/raster/raster_tools.h"
#include "tools/runner/run_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace lqtest;
namespace fs = std::filesystem;

namespace {

// A black frame around an imaged area of columns 10..89 and rows 5..74.
RasterSpec framed(int kind_white = 0) {
    // Starts from the plain raster and swaps only its value function, so size, position and
    // coordinate system stay those of rgb(100, 80). The imaged area is 80 columns (10 to 89) by 70
    // rows (5 to 74), the size the border tests expect back.
    RasterSpec s = rgb(100, 80);
    // kind_white is captured by value because the lambda is stored in the returned spec and runs
    // after this function has ended; a reference would dangle.
    s.value = [kind_white](int b, int c, int r) {
        bool inside = c >= 10 && c <= 89 && r >= 5 && r <= 74;
        if (!inside) return kind_white ? 255.0 : 0.0;
        // b counts from 0, so the three bands hold 100, 101 and 102 inside the frame, well away
        // from both frame colours.
        return 100.0 + b;
    };
    return s;
}

// Looks at the names directly in the folder and does not go down into subfolders, so a test that
// writes tiles to a subfolder must pass that subfolder. A name counts as a leftover when it
// contains ".lq" or ".tmp.tif" at any position.
bool no_leftovers(const std::string& folder) {
    for (auto& e : fs::directory_iterator(folder)) {
        std::string n = e.path().filename().string();
        if (n.find(".lq") != std::string::npos || n.find(".tmp.tif") != std::string::npos) return false;
    }
    return true;
}
}  // namespace

TEST(RasterTools, ResampleThroughTheWorkFile) {
    TempFolder t;
    RasterSpec s = rgb(200, 100);
    // 200 columns of 0.5 cover 100 map units and 100 rows cover 50, so a target pixel size of 1
    // must give 100 x 50. The row step is negative because row numbers grow southwards.
    s.gt[1] = 0.5;
    s.gt[5] = -0.5;
    ASSERT_TRUE(make_raster(t.file("src.tif"), s));
    ToolRun r = run(1, t.file("src.tif"), t.file("out.png"), {1});
    ASSERT_TRUE(r.ok) << r.msg;
    EXPECT_EQ(r.msg, "");
    RasterFacts f;
    ASSERT_TRUE(raster_facts(t.file("out.png"), f));
    EXPECT_EQ(f.driver, "PNG");
    EXPECT_EQ(f.width, 100);
    EXPECT_EQ(f.height, 50);
    // The definition is expected in a .prj next to the PNG. The checks after it make sure that the
    // GeoTIFF used on the way to the PNG is gone again.
    EXPECT_TRUE(fs::exists(t.file("out.prj")));
    EXPECT_FALSE(fs::exists(t.file("out.png.tmp.tif")));
    EXPECT_TRUE(no_leftovers(t.path()));
    // The upper-case extension must be taken as GeoTIFF just like the lower-case one. Going finer,
    // 100 map units at 0.25 give 400 columns.
    r = run(1, t.file("src.tif"), t.file("direct.TIF"), {0.25});
    ASSERT_TRUE(r.ok) << r.msg;
    ASSERT_TRUE(raster_facts(t.file("direct.TIF"), f));
    EXPECT_EQ(f.width, 400);
    EXPECT_NE(gdalinfo_text(t.file("direct.TIF")).find("Pixel Size = (0.250000000000000,-0.250000000000000)"),
              std::string::npos);
}

TEST(RasterTools, BandCompositeFromTheBandList) {
    TempFolder t;
    RasterSpec s = rgb(20, 10);
    s.bands = 4;
    // Source band n is filled with the value n (b starts at 0), so a value read from the result
    // tells which source band it came from.
    s.value = [](int b, int, int) { return double(b + 1); };
    ASSERT_TRUE(make_raster(t.file("src.tif"), s));
    ToolRun r = run(2, t.file("src.tif"), t.file("o.tif"), {}, "3;2,1");
    ASSERT_TRUE(r.ok) << r.msg;
    // The list "3;2,1" mixes both separators and reverses the order. Output band 1 must hold 4 - 1
    // = 3, which is source band 3, and output band 3 must hold 1.
    for (int b = 1; b <= 3; ++b) EXPECT_EQ(read_band(t.file("o.tif"), b)[0], 4 - b);
    // One past the last of four bands. The refusal names both the band asked for and the band
    // count, and must come before an output file exists.
    r = run(2, t.file("src.tif"), t.file("p.tif"), {}, "5");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.msg, "所选波段 5 超出范围（影像共 4 个波段）");
    EXPECT_FALSE(fs::exists(t.file("p.tif")));
}

TEST(RasterTools, SplitByGrid) {
    TempFolder t;
    RasterSpec s = rgb(1000, 999);
    s.bands = 1;
    ASSERT_TRUE(make_raster(t.file("img.tif"), s));
    std::string dir = t.file("tiles");
    // The leading 1 chooses the grid, and the last two values are rows and columns: 2 rows by 3
    // columns make six tiles, numbered row by row from 01.
    ToolRun r = run(3, t.file("img.tif"), dir, {1, 0, 2, 3});
    ASSERT_TRUE(r.ok) << r.msg;
    EXPECT_EQ(r.msg, "影像分割完成: 共生成 6 块（输出目录 " + dir + "）");
    RasterFacts f;
    ASSERT_TRUE(raster_facts(dir + "/img_01.tif", f));
    // Neither side divides evenly: 1000 / 3 and 999 / 2 are rounded down for the first tile, and
    // the last one takes the remainder. Columns are 333, 333 and 334, rows are 499 and 500, so the
    // tiles cover the image without gap or overlap.
    EXPECT_EQ(f.width, 333);
    EXPECT_EQ(f.height, 499);
    ASSERT_TRUE(raster_facts(dir + "/img_06.tif", f));
    EXPECT_EQ(f.width, 334);
    EXPECT_EQ(f.height, 500);
    // Tile 6 sits in the third column, which starts at pixel 2 * 1000 / 3 = 666; with 1-unit
    // pixels that is also the shift of its origin.
    EXPECT_DOUBLE_EQ(f.gt[0], s.gt[0] + 666);
    // A grid finer than the stated minimum tile is refused before any tile.
    RasterSpec small = rgb(4, 3);
    ASSERT_TRUE(make_raster(t.file("small.tif"), small));
    r = run(3, t.file("small.tif"), t.file("s"), {1, 0, 50, -5});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.msg, "分块过小：每块至少 16 × 16 像素（影像 4 × 3），请减少行数或列数");
    // is_empty throws for a path that does not exist, so this line also relies on the output
    // folder having been created before the grid was refused.
    EXPECT_TRUE(fs::is_empty(t.file("s")));
}

TEST(RasterTools, SplitByPolygonsMakesOneTilePerPolygon) {
    TempFolder t;
    RasterSpec s = rgb(200, 100);
    ASSERT_TRUE(make_raster(t.file("img.tif"), s));
    double x0 = s.gt[0], y0 = s.gt[3];
    ShpRecord donut;
    // The second ring lies inside the first and is reversed below, as the shapefile format tells a
    // hole from an outer ring by its direction. Both rings belong to one record and must lead to
    // one tile, not two.
    donut.parts = {rect_ring(x0 + 10, y0 - 60, x0 + 60, y0 - 10), rect_ring(x0 + 20, y0 - 50, x0 + 50, y0 - 20)};
    std::reverse(donut.parts[1].begin(), donut.parts[1].end());
    ShpRecord partly_outside;
    // Reaches from column 150 to 300 and from row 50 to 150 of a 200 x 100 image. Only columns 150
    // to 199 and rows 50 to 99 exist, hence the 50 x 50 tile.
    partly_outside.parts = {rect_ring(x0 + 150, y0 - 150, x0 + 300, y0 - 50)};
    write_shapefile(t.file("cut"), {donut, partly_outside});
    ToolRun r = run(3, t.file("img.tif"), t.file("out"), {0}, t.file("cut.shp"));
    ASSERT_TRUE(r.ok) << r.msg;
    EXPECT_EQ(r.msg, "影像分割完成: 共生成 2 块（输出目录 " + t.file("out") + "）");
    RasterFacts f;
    ASSERT_TRUE(raster_facts(t.file("out/img_02.tif"), f));
    EXPECT_EQ(f.width, 50);   // clamped to the image
    EXPECT_EQ(f.height, 50);
    // The two records hold three rings in total; a third tile would mean that the hole had been
    // cut out as a polygon of its own.
    EXPECT_FALSE(fs::exists(t.file("out/img_03.tif")));
    // The same polygons with the zone number in front of the easting.
    for (auto* rec : {&donut, &partly_outside})
        for (auto& ring : rec->parts)
            for (auto& pt : ring) pt.x += 38000000;
    write_shapefile(t.file("zoned"), {donut, partly_outside});
    r = run(3, t.file("img.tif"), t.file("zout"), {0}, t.file("zoned.shp"));
    ASSERT_TRUE(r.ok) << r.msg;
    // The image keeps its plain eastings while the polygons now carry 38 in front, the 3-degree
    // zone of central meridian 114 (38 * 3). The tool has to bring the two together, and the tile
    // must come out with the same pixels as before.
    EXPECT_EQ(band_mismatch(t.file("out/img_01.tif"), t.file("zout/img_01.tif"), 1), 0.0);
}

TEST(RasterTools, SplitMakesNoTileForAPolygonLeftOfOrAboveTheImage) {
    TempFolder t;
    RasterSpec s = rgb(200, 100);
    ASSERT_TRUE(make_raster(t.file("img.tif"), s));
    double x0 = s.gt[0], y0 = s.gt[3];
    ShpRecord left, above, inside;
    // Shares rows with the image but no columns, while the next polygon shares columns but no
    // rows. Each can therefore be rejected on one axis only, and clamping its negative pixel
    // positions to 0 must not turn it into a tile at the image edge.
    left.parts = {rect_ring(x0 - 80, y0 - 60, x0 - 20, y0 - 10)};
    above.parts = {rect_ring(x0 + 10, y0 + 20, x0 + 60, y0 + 70)};
    inside.parts = {rect_ring(x0 + 10, y0 - 60, x0 + 60, y0 - 10)};
    write_shapefile(t.file("off"), {left, above});
    ToolRun r = run(3, t.file("img.tif"), t.file("o1"), {0}, t.file("off.shp"));
    // When no polygon meets the image the run counts as failed, rather than as a success with zero
    // tiles.
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.msg, "无有效分割范围");
    EXPECT_FALSE(fs::exists(t.file("o1/img_01.tif")));
    // The usable polygon is second in the file, yet its tile is img_01: numbers go to tiles made,
    // not to records read. The origin check below confirms that the tile really is the middle
    // polygon.
    write_shapefile(t.file("mixed"), {left, inside, above});
    r = run(3, t.file("img.tif"), t.file("o2"), {0}, t.file("mixed.shp"));
    ASSERT_TRUE(r.ok) << r.msg;
    EXPECT_EQ(r.msg, "影像分割完成: 共生成 1 块（输出目录 " + t.file("o2") + "）");
    RasterFacts f;
    ASSERT_TRUE(raster_facts(t.file("o2/img_01.tif"), f));
    EXPECT_DOUBLE_EQ(f.gt[0], x0 + 10);
    EXPECT_FALSE(fs::exists(t.file("o2/img_02.tif")));
}

TEST(RasterTools, SplitFailurePartWayLeavesNoTilesAndKeepsTheOldOnes) {
    TempFolder t;
    ASSERT_TRUE(make_raster(t.file("full.tif"), rgb(400, 300)));
    // The upper tiles read, the lower ones do not.
    fs::copy_file(t.file("full.tif"), t.file("cut.tif"));
    // Keeps nine tenths of the bytes, so the file still opens and the failure comes only once
    // tiles from the upper rows have been produced.
    fs::resize_file(t.file("cut.tif"), fs::file_size(t.file("full.tif")) * 9 / 10);
    std::string dir = t.file("tiles");
    fs::create_directories(dir);
    // Takes the very name the first tile of this run would get. The temporary stream closes at the
    // end of the statement, so the text is on disk before the tool starts.
    std::ofstream(dir + "/cut_01.tif", std::ios::binary) << "previous tile";
    ToolRun r = run(3, t.file("cut.tif"), dir, {1, 0, 3, 3});
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.msg.empty());
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
    // Compares the full listing, so a finished tile, a work file or a world file from the failed
    // run would all show up here.
    EXPECT_EQ(left, std::vector<std::string>{"cut_01.tif"});
    EXPECT_TRUE(slurp(dir + "/cut_01.tif") == "previous tile");
    // Repairs the source under the same name and repeats the call. Now the old cut_01.tif has to
    // give way: a width of 400 / 3 = 133 shows that it is a real tile and no longer the
    // placeholder text.
    fs::copy_file(t.file("full.tif"), t.file("cut.tif"), fs::copy_options::overwrite_existing);
    r = run(3, t.file("cut.tif"), dir, {1, 0, 3, 3});
    ASSERT_TRUE(r.ok) << r.msg;
    RasterFacts f;
    ASSERT_TRUE(raster_facts(dir + "/cut_01.tif", f));
    EXPECT_EQ(f.width, 133);
    EXPECT_TRUE(fs::exists(dir + "/cut_09.tif"));
    EXPECT_TRUE(no_leftovers(dir));
}

TEST(RasterTools, SplitRefusals) {
    TempFolder t;
    RasterSpec s = rgb(20, 10);
    s.with_gt = false;
    ASSERT_TRUE(make_raster(t.file("nogt.tif"), s));
    ASSERT_TRUE(make_raster(t.file("ok.tif"), rgb(20, 10)));
    std::ofstream(t.file("afile")) << "x";
    struct Case { std::string in, out; std::vector<double> v; std::string aux, msg; };
    // The expected messages also fix the order of the checks. A missing georeference is reported
    // before the cutting file is looked at, and a wrong extension before the file is opened. In
    // the last case a 2 x 2 grid on 20 x 10 would be below the minimum tile size, but the folder
    // that cannot be created is reported first.
    for (const Case& c : {Case{t.file("nogt.tif"), t.file("o1"), {1, 0, 2, 2}, "", "影像缺少地理信息"},
                          Case{t.file("nogt.tif"), t.file("o1"), {0}, "x.shp", "影像缺少地理信息"},
                          Case{t.file("x.txt"), t.file("o1"), {1}, "", "输入不是影像文件"},
                          Case{t.file("gone.tif"), t.file("o1"), {1}, "", "无法打开影像"},
                          Case{t.file("ok.tif"), t.file("o2"), {0}, t.file("none.shp"), "读取分割面 SHP 失败"},
                          Case{t.file("ok.tif"), t.file("afile"), {1, 0, 2, 2}, "", "无法创建输出目录: " + t.file("afile")}}) {
            ToolRun r = run(3, c.in, c.out, c.v, c.aux);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.msg, c.msg) << c.in;
    }
}

TEST(RasterTools, MosaicAndItsRefusals) {
    TempFolder t;
    RasterSpec a = rgb(30, 20), b = rgb(20, 20);
    // Moves b to the right by the full width of a (30 pixels of 1 unit), so the two touch without
    // overlapping and the mosaic is 30 + 20 = 50 columns wide.
    b.gt[0] = a.gt[0] + 30;
    ASSERT_TRUE(make_raster(t.file("a.tif"), a));
    ASSERT_TRUE(make_raster(t.file("b.tif"), b));
    // The first image comes in as the input and the others through the extra argument; leaving
    // that out, as further down, means a single image and a refusal.
    ToolRun r = run(4, t.file("a.tif"), t.file("m.tif"), {}, t.file("b.tif"));
    ASSERT_TRUE(r.ok) << r.msg;
    RasterFacts f;
    ASSERT_TRUE(raster_facts(t.file("m.tif"), f));
    EXPECT_EQ(f.width, 50);
    EXPECT_EQ(f.bands, 3);
    EXPECT_TRUE(raster_crs_is(t.file("m.tif"), 4547));
    r = run(4, t.file("a.tif"), t.file("n.tif"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.msg, "请至少选择两个影像");
    r = run(4, t.file("a.tif"), t.file("n.jpg"), {}, t.file("missing.tif"));
    EXPECT_FALSE(r.ok);
    // The message must name the image that failed, not the input, and carry GDAL's own reason. The
    // target is a JPEG here, so the checks after it cover both the target and a possible work
    // file.
    EXPECT_EQ(r.msg, "无法打开影像：" + t.file("missing.tif") + "（GDAL：No such file or directory）");
    EXPECT_FALSE(fs::exists(t.file("n.jpg")));
    EXPECT_TRUE(no_leftovers(t.path()));
}

TEST(RasterTools, PyramidsThroughTheRunner) {
    TempFolder t;
    ASSERT_TRUE(make_raster(t.file("a.tif"), rgb(1200, 700)));
    // There is no output path because the levels are written into the input file itself.
    ToolRun r = run(5, t.file("a.tif"), "");
    ASSERT_TRUE(r.ok) << r.msg;
    EXPECT_EQ(r.msg, "金字塔构建完成（共 5 级，已写入影像，无需外部文件）");
    int st = 0;
    std::string info = geo_run_capture({"/usr/bin/gdalinfo", t.file("a.tif")}, "", &st);
    // Each level halves the one before and rounds up: 1200 x 700 goes to 600x350, 300x175, 150x88
    // (from 87.5), 75x44 and 38x22 (from 37.5). That makes the five levels named in the message.
    EXPECT_NE(info.find("Overviews: 600x350, 300x175, 150x88, 75x44, 38x22"), std::string::npos) << info;
    r = run(5, "", "");
    EXPECT_EQ(r.msg, "未指定影像路径");
}

TEST(CrsStandardise, NamesToDefinitions) {
    struct Case { const char* name; const char* expect_in; };
    // The central meridian follows from zone and width: 39 * 3 = 117 for 3-degree zones, 20 * 6 -
    // 3 = 117 for 6-degree zones. The false easting carries the zone in front of 500000, as in
    // 39500000. The name with zone 40 states no width and is read as 3-degree, giving 120. An
    // empty second entry means that the name must not be turned into a definition: no zone number,
    // no known datum, or a zone out of range.
    for (Case c : {Case{"CGCS2000_3_Degree_GK_Zone_39", "PARAMETER[\"False_Easting\",39500000.0],PARAMETER[\"False_Northing\",0.0],PARAMETER[\"Central_Meridian\",117.0]"},
                   Case{"CGCS2000_6_Degree_GK_Zone_20", "\"False_Easting\",20500000.0],PARAMETER[\"False_Northing\",0.0],PARAMETER[\"Central_Meridian\",117.0]"},
                   Case{"CGCS2000 / Gauss-Kruger zone 40", "\"Central_Meridian\",120.0]"},
                   Case{"WGS_1984_UTM_Zone_50N", "GEOGCS[\"WGS 84\""},
                   Case{"CGCS2000_GK_Zone_CM_117E", ""},
                   Case{"CGCS2000_GK_CM_117E", ""},
                   Case{"Gauss zone 39", ""},
                   Case{"CGCS2000_6_Degree_GK_Zone_99", ""}}) {
        std::string w = lq::crs_wkt_from_name(c.name);
        // The empty case needs its own branch, since find("") succeeds on every string and would
        // accept any definition.
        if (!*c.expect_in) EXPECT_EQ(w, "") << c.name;
        else EXPECT_NE(w.find(c.expect_in), std::string::npos) << c.name << " -> " << w;
    }
    // The section has to end at the bracket that closes GEOGCS, not at the first closing bracket,
    // which belongs to DATUM.
    EXPECT_EQ(lq::wkt_section("PROJCS[\"a\",GEOGCS[\"g\",DATUM[\"d\"]],UNIT[\"m\",1]]", "GEOGCS"),
              "\"g\",DATUM[\"d\"]");
    // Here the only closing bracket belongs to DATUM and GEOGCS stays open. The answer is an empty
    // string rather than everything up to the end.
    EXPECT_EQ(lq::wkt_section("GEOGCS[\"g\",DATUM[\"d\"]", "GEOGCS"), "");
    // A single quote mark opens a name that never ends, so there is no name to return.
    EXPECT_EQ(lq::wkt_quoted_name("a\"b"), "");
    EXPECT_EQ(lq::wkt_quoted_name("X[\"name\",1]"), "name");
}

TEST(CrsStandardise, VectorPrjFromTheFileName) {
    TempFolder t;
    std::string shp = t.file("CGCS2000_3_Degree_GK_Zone_39.shp");
    // The .shp is never created in this test: the tool works from the path, takes the system from
    // the file name and writes the .prj beside it. The leading 1 selects vector data, 0 in the
    // raster tests below.
    ToolRun r = run(6, shp, "", {1});
    ASSERT_TRUE(r.ok) << r.msg;
    EXPECT_EQ(r.msg, "坐标系统已标准化，投影定义已更新");
    EXPECT_EQ(slurp(t.file("CGCS2000_3_Degree_GK_Zone_39.prj")), lq::crs_wkt_from_name("CGCS2000_3_Degree_GK_Zone_39"));
    // A sound projected definition is never replaced by a geographic one.
    std::string utm = "PROJCS[\"WGS_1984_UTM_Zone_50N\",GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137.0,298.257223563]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]],PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"False_Easting\",500000.0],PARAMETER[\"False_Northing\",0.0],PARAMETER[\"Central_Meridian\",117.0],PARAMETER[\"Scale_Factor\",0.9996],PARAMETER[\"Latitude_Of_Origin\",0.0],UNIT[\"Meter\",1.0]]";
    std::ofstream(t.file("roads.prj"), std::ios::binary) << utm;
    // The name "roads" says nothing about a system, so the result rests on the .prj alone. It has
    // to be recognised as EPSG:32650 in spite of its differently spelled names, and stay byte for
    // byte as it was.
    r = run(6, t.file("roads.shp"), "", {1});
    EXPECT_TRUE(r.ok) << r.msg;
    EXPECT_EQ(r.msg, "坐标系统定义有效，未修改：WGS 84 / UTM zone 50N（EPSG:32650）");
    EXPECT_EQ(slurp(t.file("roads.prj")), utm);
    EXPECT_TRUE(no_leftovers(t.path()));
}

TEST(CrsStandardise, RasterDefinitionInPlace) {
    TempFolder t;
    RasterSpec s = rgb(10, 10);
    // Writes the raster without a coordinate system, so whatever gdalinfo reports later was added
    // by the tool.
    s.epsg = 0;
    // An easting with zone 20 in front, matching the 20500000 false easting of the system in the
    // file name.
    s.gt[0] = 20500000;
    std::string p = t.file("CGCS2000_6_Degree_GK_Zone_20.tif");
    ASSERT_TRUE(make_raster(p, s));
    ToolRun r = run(6, p, "", {0});
    ASSERT_TRUE(r.ok) << r.msg;
    std::string info = gdalinfo_text(p);
    EXPECT_NE(info.find("Transverse Mercator"), std::string::npos) << info;
    EXPECT_NE(info.find("117"), std::string::npos);
    EXPECT_NE(info.find("20500000"), std::string::npos);
    // Metric coordinates never receive a geographic definition.
    ASSERT_TRUE(make_raster(t.file("wgs_area.tif"), s));
    // The file name hints at WGS 84, but an easting of 20500000 cannot be a longitude in degrees.
    // The tool must give up rather than attach a definition that contradicts the coordinates.
    r = run(6, t.file("wgs_area.tif"), "", {0});
    EXPECT_FALSE(r.ok);
    r = run(6, "", "", {0});
    EXPECT_EQ(r.msg, "未指定文件");
}

TEST(RasterTools, ConvertTargetsTheChosenFormat) {
    TempFolder t;
    ASSERT_TRUE(make_raster(t.file("a.tif"), rgb(20, 10)));
    // The format number decides, not the extension typed: 1 stands for HFA, so x.png becomes x.img
    // and nothing may appear under the typed name.
    ToolRun r = run(13, t.file("a.tif"), t.file("x.png"), {1});
    ASSERT_TRUE(r.ok) << r.msg;
    RasterFacts f;
    ASSERT_TRUE(raster_facts(t.file("x.img"), f));
    EXPECT_EQ(f.driver, "HFA");
    EXPECT_FALSE(fs::exists(t.file("x.png")));
    // The default format would name the input itself.
    r = run(13, t.file("a.tif"), t.file("a.png"), {0});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.msg, "输出路径与输入相同，请另选输出位置");
}

// The panel's bar: tool 13 moves with the copy, and a tool whose output is
// converted from its work file never sends the bar back for the conversion.
TEST(RasterTools, ProgressNeverGoesBack) {
    TempFolder t;
    ASSERT_TRUE(make_raster(t.file("a.tif"), rgb(600, 500)));
    // Static because the sink below is a lambda without captures, and such a lambda can reach only
    // static or global variables. It also keeps the list alive for as long as the sink is set.
    static std::vector<int> seen;
    lq::set_progress_sink([](int p, void*) { seen.push_back(p); });
    struct Case { int id; const char* out; std::vector<double> v; bool steps; };
    for (const Case& c : {Case{13, "c.png", {4}, true}, Case{1, "r.png", {0.5}, false}}) {
        // Each case is judged on its own reports; without this the 100 that ends the first run
        // would make the second look like a step back.
        seen.clear();
        ToolRun r = run(c.id, t.file("a.tif"), t.file(c.out), c.v);
        EXPECT_TRUE(r.ok) << c.id << ": " << r.msg;
        ASSERT_FALSE(seen.empty()) << c.id;
        EXPECT_EQ(seen.back(), 100) << c.id;
        // Sorted allows the same value twice in a row, so repeated reports are fine and only a
        // drop fails.
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << c.id;
        if (c.steps) {
            // At least five reports strictly between 0 and 100, which rules out a bar that jumps
            // from start to end during the copy.
            EXPECT_GE(std::count_if(seen.begin(), seen.end(), [](int p) { return p > 0 && p < 100; }), 5);
        }
    }
    // The sink is global to the process, so it is taken off again before other tests run tools.
    lq::set_progress_sink(nullptr);
}

TEST(RasterTools, BorderRemoval) {
    TempFolder t;
    ASSERT_TRUE(make_raster(t.file("f.tif"), framed()));
    ToolRun r = run(20, t.file("f.tif"), t.file("o.tif"), {0, 0});
    ASSERT_TRUE(r.ok) << r.msg;
    EXPECT_EQ(r.msg, "去边完成：裁剪至有效范围");
    RasterFacts f;
    ASSERT_TRUE(raster_facts(t.file("o.tif"), f));
    EXPECT_EQ(f.width, 80);
    EXPECT_EQ(f.height, 70);
    // The frame is 10 columns wide on the left and 5 rows high at the top. With 1-unit pixels the
    // origin moves right by 10 and down by 5, so the image stays in its place on the map.
    EXPECT_DOUBLE_EQ(f.gt[0], 500000 + 10);
    EXPECT_DOUBLE_EQ(f.gt[3], 3000000 - 5);
    ASSERT_TRUE(make_raster(t.file("w.tif"), framed(1)));
    // The first value picks the border colour: 0 for black, 1 for white.
    r = run(20, t.file("w.tif"), t.file("ow.tif"), {1, 0});
    ASSERT_TRUE(r.ok) << r.msg;
    ASSERT_TRUE(raster_facts(t.file("ow.tif"), f));
    EXPECT_EQ(f.width, 80);
    ASSERT_TRUE(make_raster(t.file("full.tif"), rgb(30, 20)));
    // An image without a frame is reported instead of being copied unchanged. This run and the
    // all-black one share the target x.tif, so the single check at the end covers both.
    r = run(20, t.file("full.tif"), t.file("x.tif"), {0, 0});
    EXPECT_EQ(r.msg, "影像没有可去除的边（有效范围=全图）");
    RasterSpec black = rgb(30, 300);
    // The value is 3 rather than 0, so near-black has to count as border too.
    black.value = [](int, int, int) { return 3.0; };
    ASSERT_TRUE(make_raster(t.file("black.tif"), black));
    r = run(20, t.file("black.tif"), t.file("x.tif"), {0, 0});
    EXPECT_EQ(r.msg, "整幅均为边色/空值，无有效范围");
    EXPECT_FALSE(fs::exists(t.file("x.tif")));
}

TEST(RasterTools, BoundaryExtractWritesTheExtentPolygon) {
    TempFolder t;
    RasterSpec s = framed();
    s.gt[0] = 0;
    s.gt[3] = 1000;
    s.gt[1] = 0.5;
    s.gt[5] = -0.5;
    ASSERT_TRUE(make_raster(t.file("f.tif"), s));
    ToolRun r = run(21, t.file("f.tif"), t.file("ext.shp"), {1, 0});
    ASSERT_TRUE(r.ok) << r.msg;
    EXPECT_EQ(r.msg, "边界提取完成：有效范围外接矩形");
    std::string info = geo_run_capture({"/usr/bin/ogrinfo", "-al", "-q", t.file("ext.shp")});
    // The corners are pixel edges, not centres. Columns 10 to 89 at 0.5 give 10 * 0.5 = 5 and 90 *
    // 0.5 = 45; rows 5 to 74 give 1000 - 2.5 = 997.5 and 1000 - 37.5 = 962.5.
    EXPECT_NE(info.find("POLYGON ((5.0 997.5,45.0 997.5,45.0 962.5,5.0 962.5,5.0 997.5))"), std::string::npos) << info;
    EXPECT_TRUE(fs::exists(t.file("ext.prj")));
    // Choice 0 uses the nodata value where the raster has one.
    RasterSpec nd = rgb(40, 30);
    nd.has_nodata = true;
    nd.nodata = 9;
    // The wanted block is 0 and its surroundings are the nodata value 9. A rule that looks for
    // black would take the block itself for border, so the expected polygon can only come from the
    // nodata value. Columns 5 to 14 and rows 2 to 11 give a square of 10 units.
    nd.value = [](int, int c, int r) { return (c >= 5 && c < 15 && r >= 2 && r < 12) ? 0.0 : 9.0; };
    ASSERT_TRUE(make_raster(t.file("nd.tif"), nd));
    r = run(21, t.file("nd.tif"), t.file("nd.shp"), {0, 0});
    ASSERT_TRUE(r.ok) << r.msg;
    info = geo_run_capture({"/usr/bin/ogrinfo", "-al", "-q", t.file("nd.shp")});
    EXPECT_NE(info.find("POLYGON ((500005 2999998,500015 2999998,500015 2999988,500005 2999988,500005 2999998))"),
              std::string::npos) << info;
}

TEST(RasterTools, ReprojectBetweenZonesAgreesWithGdalwarp) {
    TempFolder t;
    RasterSpec s = rgb(256, 256);
    s.gt[0] = 600000;  // EPSG:4547, CM 114
    s.gt[3] = 3400000;
    s.gt[1] = 10;
    s.gt[5] = -10;
    s.value = [](int b, int c, int r) {
        // A bright 4 x 4 marker on a background that stays below 120. Its centre is column 102,
        // row 62, which at 10 units per pixel is 600000 + 1020 and 3400000 - 620, the point handed
        // to gdaltransform further down.
        if (c >= 100 && c < 104 && r >= 60 && r < 64) return 255.0;
        return double((c + r + b * 30) % 120);
    };
    ASSERT_TRUE(make_raster(t.file("src.tif"), s));
    // The first value is the source system, with 0 leaving it to the raster's own definition; the
    // second is the EPSG code of the target.
    ToolRun r = run(22, t.file("src.tif"), t.file("dst.tif"), {0, 4546});
    ASSERT_TRUE(r.ok) << r.msg;
    EXPECT_EQ(r.msg, "投影变换完成");
    EXPECT_TRUE(raster_crs_is(t.file("dst.tif"), 4546));
    RasterFacts f;
    ASSERT_TRUE(raster_facts(t.file("dst.tif"), f));
    // The area is 256 pixels wide. The new zone turns and stretches it a little, so the width is
    // held to a range instead of one exact number.
    EXPECT_GT(f.width, 200);
    EXPECT_LT(f.width, 320);
    // Where the marker (source pixels 100..103, 60..63) must land.
    std::string pt = geo_run_capture({"/usr/bin/gdaltransform", "-s_srs", "EPSG:4547", "-t_srs", "EPSG:4546",
                                      "-output_xy"}, "601020 3399380\n");
    double ex = 0, ey = 0;
    std::istringstream(pt) >> ex >> ey;
    auto band = read_band(t.file("dst.tif"), 1);
    double sx = 0, sy = 0, n = 0;
    // Averages the positions of the marker pixels. The threshold of 200 lies between background
    // and marker, so pixels blended at the marker's rim may drop out without shifting the centre
    // much; the 0.5 moves from pixel corner to pixel centre.
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x)
            if (band[size_t(y) * f.width + x] >= 200) sx += x + 0.5, sy += y + 0.5, ++n;
    // Has to stop the test here, as the next step divides by n.
    ASSERT_GT(n, 0);
    double mx = f.gt[0] + sx / n * f.gt[1], my = f.gt[3] + sy / n * f.gt[5];
    // The marker may be off by less than one output pixel on each axis. An offset of the whole
    // grid shows up here even if the image looks right.
    EXPECT_LT(std::fabs(mx - ex), f.gt[1]) << mx << " vs " << ex;
    EXPECT_LT(std::fabs(my - ey), f.gt[1]) << my << " vs " << ey;
    // Same grid through gdalwarp: nearly every pixel agrees.
    char te[4][64];
    // gdalwarp takes -te as left, bottom, right, top. The bottom edge is the top plus height times
    // the negative row step. Together with -ts this forces the same pixel grid as dst.tif, without
    // which a pixel-by-pixel comparison would mean nothing.
    std::snprintf(te[0], 64, "%.6f", f.gt[0]);
    std::snprintf(te[1], 64, "%.6f", f.gt[3] + f.height * f.gt[5]);
    std::snprintf(te[2], 64, "%.6f", f.gt[0] + f.width * f.gt[1]);
    std::snprintf(te[3], 64, "%.6f", f.gt[3]);
    ASSERT_TRUE(run_gdal_utility({"/usr/bin/gdalwarp", "-q", "-t_srs", "EPSG:4546", "-r", "bilinear", "-te", te[0], te[1],
                                  te[2], te[3], "-ts", std::to_string(f.width), std::to_string(f.height), t.file("src.tif"),
                                  t.file("ref.tif")}));
    EXPECT_LT(band_mismatch(t.file("dst.tif"), t.file("ref.tif"), 2, 2.0), 0.05);
}

TEST(RasterTools, ReprojectRefusals) {
    TempFolder t;
    RasterSpec u16 = rgb(20, 20), nocrs = rgb(20, 20), nogt = rgb(20, 20);
    // 2 is GDAL's number for unsigned 16-bit pixels.
    u16.type = 2;
    nocrs.epsg = 0;
    nogt.with_gt = false;
    ASSERT_TRUE(make_raster(t.file("u16.tif"), u16));
    ASSERT_TRUE(make_raster(t.file("nocrs.tif"), nocrs));
    ASSERT_TRUE(make_raster(t.file("nogt.tif"), nogt));
    ASSERT_TRUE(make_raster(t.file("ok.tif"), rgb(20, 20)));
    struct Case { std::string in; double dst; std::string msg; };
    // Each case spoils one thing and leaves the rest valid, so its message can only come from that
    // check. The source is EPSG:4547 by default, which makes 4547 as target the "same system"
    // case; 0 stands for no target chosen.
    for (const Case& c : {Case{t.file("u16.tif"), 4546, "栅格投影变换仅支持 8 位影像"},
                          Case{t.file("nocrs.tif"), 4546, "源影像无投影定义，请选择源坐标系或先做坐标系统标准化"},
                          Case{t.file("nogt.tif"), 4546, "影像缺坐标信息"},
                          Case{t.file("ok.tif"), 4547, "目标坐标系与源相同"},
                          Case{t.file("gone.tif"), 4546, "无法打开影像: " + t.file("gone.tif")},
                          Case{t.file("ok.tif"), 0, "请选择目标坐标系"}}) {
        ToolRun r = run(22, c.in, t.file("o.tif"), {0, c.dst});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.msg, c.msg);
        EXPECT_FALSE(fs::exists(t.file("o.tif")));
    }
}

TEST(RasterTools, ReprojectToGeographicKeepsASaneSize) {
    TempFolder t;
    RasterSpec s = rgb(100, 80);
    ASSERT_TRUE(make_raster(t.file("src.tif"), s));
    ToolRun r = run(22, t.file("src.tif"), t.file("geo.tif"), {0, 4490});
    ASSERT_TRUE(r.ok) << r.msg;
    RasterFacts f;
    ASSERT_TRUE(raster_facts(t.file("geo.tif"), f));
    // The source has 100 columns of 1 m, and the result must keep about that many although its
    // unit is now the degree. One metre is roughly 0.00001 degree, so a pixel size near 1 would
    // mean metres had been carried over as degrees.
    EXPECT_GT(f.width, 80);
    EXPECT_LT(f.width, 140);
    EXPECT_LT(f.gt[1], 0.001);
}

TEST(RasterTools, CadExportJpegWithWorldFiles) {
    TempFolder t;
    RasterSpec s = rgb(100, 80);
    ASSERT_TRUE(make_raster(t.file("ortho.tif"), s));
    std::string dir = t.file("cad");
    fs::create_directories(dir);
    ToolRun r = run(23, t.file("ortho.tif"), dir, {1, 0});
    ASSERT_TRUE(r.ok) << r.msg;
    EXPECT_EQ(r.msg, "CAD 栅格处理完成: " + dir + "/ortho.jpg（8 位 + 坐标关联文件）");
    EXPECT_TRUE(fs::exists(dir + "/ortho.jpg"));
    EXPECT_FALSE(fs::exists(dir + "/ortho.tif"));
    std::string jgw = slurp(dir + "/ortho.jgw");
    // World file order: pixel width, two rotation terms, negative pixel height, then the centre of
    // the top left pixel. The centre is why 500000 and 3000000 appear as 500000.5 and 2999999.5.
    EXPECT_EQ(jgw, "1.000000000000\n0.000000000000\n0.000000000000\n-1.000000000000\n500000.500000000000\n2999999.500000000000\n");
    EXPECT_EQ(slurp(dir + "/ortho.tfw"), jgw);
    EXPECT_TRUE(no_leftovers(dir));
    // Into the input's own folder in GeoTIFF mode the output would be the input.
    r = run(23, t.file("ortho.tif"), t.path(), {0, 0});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.msg, "输出路径与输入相同，请另选输出位置");
}

TEST(RasterTools, CadExportTilesAndReduction) {
    TempFolder t;
    RasterSpec s = rgb(100, 80);
    ASSERT_TRUE(make_raster(t.file("ortho.tif"), s));
    std::string dir = t.file("tiles");
    fs::create_directories(dir);
    std::string msg;
    // Called directly, because the small limit 0.01 is what makes this little image too big. The 0
    // in front of it asks for tiles; the later call with 1 asks for one coarser image instead.
    ASSERT_TRUE(lq::tool_cad_raster(t.file("ortho.tif"), dir, 0, 0, 0.01, msg, nullptr, nullptr)) << msg;
    EXPECT_EQ(msg, "CAD 栅格处理完成: 4 幅（8 位 JPEG 压缩 GeoTIFF + 坐标关联文件）");
    RasterFacts f;
    ASSERT_TRUE(raster_facts(dir + "/ortho_r1_c1.tif", f));
    // The tiles meet without overlap: 51 + 49 = 100 columns and 41 + 39 = 80 rows. The second
    // column therefore starts at 500000 + 51.
    EXPECT_EQ(f.width, 51);
    EXPECT_EQ(f.height, 41);
    ASSERT_TRUE(raster_facts(dir + "/ortho_r2_c2.tif", f));
    EXPECT_EQ(f.width, 49);
    EXPECT_EQ(f.height, 39);
    EXPECT_DOUBLE_EQ(f.gt[0], 500051);
    EXPECT_TRUE(fs::exists(dir + "/ortho_r2_c2.tfw"));
    std::string red = t.file("red");
    fs::create_directories(red);
    ASSERT_TRUE(lq::tool_cad_raster(t.file("ortho.tif"), red, 0, 1, 0.01, msg, nullptr, nullptr)) << msg;
    ASSERT_TRUE(raster_facts(red + "/ortho.tif", f));
    // Reduction trades resolution for size: fewer columns over the same ground, hence pixels
    // larger than the original 1 unit.
    EXPECT_LT(f.width, 100);
    EXPECT_GT(f.gt[1], 1.0);
    // Unlike the split tool, this one does not create the target folder but reports it as missing.
    EXPECT_FALSE(lq::tool_cad_raster(t.file("ortho.tif"), t.file("nowhere"), 0, 1, 0, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "输出文件夹不存在：" + t.file("nowhere"));
}

TEST(RasterTools, FailedRunsLeaveNoPartialOutputAndKeepTheOldOne) {
    TempFolder t;
    RasterSpec s = rgb(400, 300);
    ASSERT_TRUE(make_raster(t.file("full.tif"), s));
    // The header and first strips survive; the pixels further down do not.
    fs::copy_file(t.file("full.tif"), t.file("cut.tif"));
    fs::resize_file(t.file("cut.tif"), fs::file_size(t.file("full.tif")) / 3);
    std::ofstream(t.file("old.tif"), std::ios::binary) << "previous result";
    struct Case { int id; std::string out; std::vector<double> v; std::string aux; };
    // The first three cases aim at a file that already holds a result, the fourth at a format
    // written by way of a work file, the last at a folder. All read the same damaged source, so
    // each must fail after it has opened its input.
    for (const Case& c : {Case{1, t.file("old.tif"), {0.5}, ""}, Case{2, t.file("old.tif"), {}, "1,2"},
                          Case{4, t.file("old.tif"), {}, t.file("full.tif")},
                          Case{1, t.file("new.png"), {2}, ""}, Case{23, t.path(), {0, 0}, ""}}) {
        ToolRun r = run(c.id, t.file("cut.tif"), c.out, c.v, c.aux);
        EXPECT_FALSE(r.ok) << c.id;
        EXPECT_FALSE(r.msg.empty());
        // Checked after every case, since they share old.tif and a later run could otherwise hide
        // which tool destroyed it.
        EXPECT_EQ(slurp(t.file("old.tif")), "previous result") << c.id;
        EXPECT_FALSE(fs::exists(t.file("new.png")));
        EXPECT_FALSE(fs::exists(t.file("cut_r1_c1.tif")));
        EXPECT_FALSE(fs::exists(t.file("cut.tif.tmp.tif")));
    }
    // Runs once after all cases and catches names that the checks in the loop did not think of.
    for (auto& e : fs::directory_iterator(t.path())) {
        std::string n = e.path().filename().string();
        EXPECT_TRUE(n == "full.tif" || n == "cut.tif" || n == "old.tif" || n == "new.png.tmp.tif") << n;
    }
}

TEST(RasterPaths, FolderCreationAndBoundedCopies) {
    TempFolder t;
    // Mixes both kinds of separator and asks for several levels at once; the backslash must act as
    // a separator, not become part of a folder name.
    std::string p = t.path() + "/a\\b/c";
    lq::create_directory_utf8(p.c_str());
    EXPECT_TRUE(fs::is_directory(t.path() + "/a/b/c"));
    char buf[8] = "xxxxxxx";
    // A size of 0 leaves no room even for the terminator, so the buffer must not be touched at
    // all.
    lq::utf8_to_acp_buffer("abc", buf, 0);
    EXPECT_STREQ(buf, "xxxxxxx");
    lq::utf8_to_acp_buffer("abc", buf, 8);
    EXPECT_STREQ(buf, "abc");
    // Four characters need 12 bytes in UTF-8 and 8 in a double-byte code page, and the terminator
    // comes on top, so 8 bytes are too few either way. Cutting could split a character and yield a
    // path to some other file.
    lq::utf8_to_acp_buffer("影像影像", buf, 8);  // does not fit: empty, never cut
    EXPECT_STREQ(buf, "");
    std::ofstream(t.file("x.tif")) << "x";
    lq::delete_file_utf8(t.file("x.tif"));
    EXPECT_FALSE(fs::exists(t.file("x.tif")));
}

TEST(RasterTools, OtherFormatsGoThroughTheWorkFile) {
    TempFolder t;
    RasterSpec a = rgb(30, 20), b = rgb(20, 20);
    b.gt[0] = a.gt[0] + 30;
    ASSERT_TRUE(make_raster(t.file("a.tif"), a));
    ASSERT_TRUE(make_raster(t.file("b.tif"), b));
    ASSERT_TRUE(make_raster(t.file("f.tif"), framed()));
    struct Case { int id; std::string in, out; std::vector<double> v; std::string aux, driver; int w; };
    // The width is known in advance for the mosaic (30 + 20) and the trimmed frame (80). For the
    // reprojected image it depends on the transformation, so 0 there means that it is not
    // compared.
    for (const Case& c : {Case{4, t.file("a.tif"), t.file("m.png"), {}, t.file("b.tif"), "PNG", 50},
                          Case{20, t.file("f.tif"), t.file("d.jpg"), {0, 0}, "", "JPEG", 80},
                          Case{22, t.file("a.tif"), t.file("w.img"), {0, 4546}, "", "HFA", 0}}) {
        ToolRun r = run(c.id, c.in, c.out, c.v, c.aux);
        ASSERT_TRUE(r.ok) << c.id << ": " << r.msg;
        RasterFacts f;
        ASSERT_TRUE(raster_facts(c.out, f)) << c.out;
        EXPECT_EQ(f.driver, c.driver);
        if (c.w) {
            EXPECT_EQ(f.width, c.w);
        }
        EXPECT_FALSE(fs::exists(c.out + ".tmp.tif"));
    }
    EXPECT_TRUE(no_leftovers(t.path()));
}

TEST(RasterTools, BandCountForThePanelsBandList) {
    TempFolder t;
    ASSERT_TRUE(make_raster(t.file("rgb.tif"), rgb(8, 8)));
    std::ofstream(t.file("notes.txt")) << "not a raster";
    EXPECT_EQ(lq::raster_band_count(t.file("rgb.tif")), 3);
    // Text that is no raster, a missing file and an empty path all give 0 bands, so a caller needs
    // no separate error path.
    EXPECT_EQ(lq::raster_band_count(t.file("notes.txt")), 0);
    EXPECT_EQ(lq::raster_band_count(t.file("gone.tif")), 0);
    EXPECT_EQ(lq::raster_band_count(""), 0);
}

TEST(RasterTools, CadTileFailurePartWayLeavesNoTilesAndKeepsTheOldOnes) {
    TempFolder t;
    ASSERT_TRUE(make_raster(t.file("full.tif"), rgb(400, 300)));
    // The top rows read, the rows further down do not: the first tiles of
    // the grid are written before one fails.
    fs::copy_file(t.file("full.tif"), t.file("cut.tif"));
    fs::resize_file(t.file("cut.tif"), fs::file_size(t.file("full.tif")) / 3);
    std::string dir = t.file("tiles");
    fs::create_directories(dir);
    std::ofstream(dir + "/cut_r1_c1.tif", std::ios::binary) << "previous tile";
    std::string msg;
    EXPECT_FALSE(lq::tool_cad_raster(t.file("cut.tif"), dir, 0, 0, 0.01, msg, nullptr, nullptr));
    // rfind with start position 0 can match only at the beginning, which makes this a prefix test:
    // the message must open with the read failure and the source path, and GDAL's own text may
    // follow.
    EXPECT_EQ(msg.rfind("读取影像失败：" + t.file("cut.tif"), 0), 0u) << msg;
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
    // The tiles written before the failure must be gone, and the old file of the same name must be
    // the only entry left.
    EXPECT_EQ(left, std::vector<std::string>{"cut_r1_c1.tif"});
    EXPECT_TRUE(slurp(dir + "/cut_r1_c1.tif") == "previous tile");
    // The whole source: every tile and its world files, nothing else.
    ASSERT_TRUE(lq::tool_cad_raster(t.file("full.tif"), dir, 0, 0, 0.01, msg, nullptr, nullptr)) << msg;
    // 36 tiles are a grid of 6 by 6, so r6_c6 is the last one; its .jgw shows that the world files
    // were written right to the end.
    EXPECT_EQ(msg, "CAD 栅格处理完成: 36 幅（8 位 JPEG 压缩 GeoTIFF + 坐标关联文件）");
    EXPECT_TRUE(fs::exists(dir + "/full_r6_c6.jgw"));
    EXPECT_TRUE(no_leftovers(dir));
}

// A source cut short (a copy broken off, a failing disk) is named as the file
// that does not read, never as a full or read-only target.
TEST(RasterTools, DamagedSourceIsNamedAsUnreadableNotAsTheTarget) {
    TempFolder t;
    ASSERT_TRUE(make_raster(t.file("full.tif"), rgb(400, 300)));
    const std::string cut = t.file("cut.tif");
    fs::copy_file(t.file("full.tif"), cut);
    fs::resize_file(cut, fs::file_size(t.file("full.tif")) / 3);
    // Tool 5 writes into its input, so the bytes are kept to prove afterwards that the failed run
    // changed nothing.
    const std::string before = slurp(cut);
    struct Case {
        int id;
        std::string out;
        std::vector<double> v;
        // Text expected in front of the common read error. Only the pyramid tool has one, which
        // adds that the image was left as it was.
        std::string lead;
    };
    const std::vector<Case> cases = {
        {13, t.file("a"), {0}, ""},
        {13, t.file("a"), {2}, ""},
        {13, t.file("a"), {4}, ""},
        {5, "", {}, "构建金字塔失败，原影像未改动："},
        {20, t.file("d.tif"), {}, ""},
        {21, t.file("e.shp"), {}, ""},
        {22, t.file("r.tif"), {0, 4490}, ""},
    };
    for (const Case& c : cases) {
        ToolRun r = run(c.id, cut, c.out, c.v);
        EXPECT_FALSE(r.ok) << c.id;
        EXPECT_EQ(r.msg.rfind(c.lead + "读取影像失败：" + cut + "（GDAL：", 0), 0u) << c.id << " " << r.msg;
    }
    EXPECT_TRUE(slurp(cut) == before);
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(t.path())) left.push_back(e.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted before they are
    // compared.
    std::sort(left.begin(), left.end());
    // The extra parentheses keep the macro from splitting its argument at the comma between the
    // two names.
    EXPECT_EQ(left, (std::vector<std::string>{"cut.tif", "full.tif"}));
}
