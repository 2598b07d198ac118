/*
 * Tests the reading of vector layers and .prj files against small data sets made on the spot. The
 * fixture writes a CSV with a WKT column and has ogr2ogr turn it into a layer of a GeoPackage or
 * file geodatabase, which the readers then open by path. The first layer of a target creates the
 * data set and later ones are added to it, so the order of the calls fixes the layer indexes used
 * by the tests. Expected error texts are compared word for word, including the path, index or
 * layer count they quote.
 */
#include "core/gdal/gdal_api.h"
#include "core/vector/ogr_readers.h"
#include "tests/support/geo_run.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace lq;

namespace {
// Binary mode keeps "\r\n" exactly as given, which the .prj test relies on. The temporary stream
// closes at the end of the statement, so the file is complete before another program reads it.
void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class OgrReaders : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp keeps the test body from running, so the tests can take GDAL and
    // ogr2ogr for granted.
    void SetUp() override {
        ASSERT_TRUE(load_gdal() && lqtest::geo_have_program("ogr2ogr"));
    }
    // A CSV with a WKT column becomes one layer of `target`.
    void layer(const std::string& target, const std::string& name, const std::string& csv_rows,
               const std::string& nlt, bool update, const char* driver = "GPKG") {
        const std::string csv = dir.file(name + ".csv");
        put(csv, "WKT,id,name\n" + csv_rows);
        std::vector<std::string> argv = {"ogr2ogr"};
        // With -update ogr2ogr opens the existing target and adds a layer; without it the target
        // is created.
        if (update) argv.push_back("-update");
        argv.push_back("-f");
        argv.push_back(driver);
        // GEOM_POSSIBLE_NAMES makes the WKT column the geometry, and KEEP_GEOM_COLUMNS=NO drops it
        // from the attributes. That is why a later test expects just the fields id and name.
        argv.insert(argv.end(), {target, csv, "-nln", name, "-nlt", nlt, "-oo", "GEOM_POSSIBLE_NAMES=WKT",
                                 "-oo", "KEEP_GEOM_COLUMNS=NO"});
        int st = 0;
        lqtest::geo_run_capture(argv, "", &st);
        ASSERT_EQ(st, 0);
    }
    lqtest::TempFolder dir;
};
}  // namespace

TEST_F(OgrReaders, ListsLayersWithKindWords) {
    const std::string gpkg = dir.file("t.gpkg");
    layer(gpkg, "pts", "\"POINT (1 2)\",1,a\n\"POINT (3 4)\",2,b\n", "POINT", false);
    layer(gpkg, "empty", "", "POINT", true);
    layer(gpkg, "mixed", "\"LINESTRING (0 0,1 1)\",1,a\n\"POINT (5 5)\",2,b\n", "GEOMETRY", true);
    layer(gpkg, "multi", "\"MULTIPOLYGON (((0 0,10 0,10 10,0 10,0 0)))\",1,a\n", "MULTIPOLYGON", true);
    std::vector<std::string> lines;
    std::string err;
    ASSERT_TRUE(list_gdb_layers(gpkg, lines, err)) << err;
    // A line holds name, feature count and kind word, parted by tabs. The mixed layer is declared
    // GEOMETRY and gets the word for lines, the kind of its first row; a layer without rows gets a
    // word of its own.
    EXPECT_EQ(lines, (std::vector<std::string>{"pts\t2\t点", "empty\t0\t空", "mixed\t2\t线", "multi\t1\t面"}));
    EXPECT_FALSE(list_gdb_layers(dir.file("none.gpkg"), lines, err));
    EXPECT_EQ(err, "无法打开矢量数据：" + dir.file("none.gpkg"));
}

TEST_F(OgrReaders, GeodatabaseLinesAreLines) {
    const std::string gdb = dir.file("t.gdb");
    // The layer is declared as multi-line, yet the listing and the reader must both present it as
    // a plain line: one geometry of kind 0 with its two points.
    layer(gdb, "roads", "\"LINESTRING (0 0,1 1)\",1,a\n", "MULTILINESTRING", false, "OpenFileGDB");
    std::vector<std::string> lines;
    std::string err;
    ASSERT_TRUE(list_gdb_layers(gdb, lines, err)) << err;
    EXPECT_EQ(lines, (std::vector<std::string>{"roads\t1\t线"}));
    VectorReadResult r;
    ASSERT_TRUE(read_ogr_layer_by_index(gdb, 0, r)) << r.error;
    ASSERT_EQ(r.geometries.size(), 1u);
    EXPECT_EQ(r.geometries[0].kind, 0);
    EXPECT_EQ(r.geometries[0].points.size(), 2u);
}

TEST_F(OgrReaders, FlattensMultiPolygonsAndCurves) {
    const std::string gpkg = dir.file("g.gpkg");
    layer(gpkg, "mp",
          "\"MULTIPOLYGON (((0 0,10 0,10 10,0 10,0 0),(2 2,3 2,3 3,2 2)),((20 0,30 0,30 10,20 0)))\",1,x\n",
          "MULTIPOLYGON", false);
    layer(gpkg, "curve", "\"CURVEPOLYGON (CIRCULARSTRING (0 0,1 1,2 0,1 -1,0 0))\",1,c\n", "CURVEPOLYGON",
          true);
    VectorReadResult r;
    ASSERT_TRUE(read_ogr_layer_by_index(gpkg, 0, r)) << r.error;
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.layer_name, "mp");
    // One feature gives three entries, one for each ring: the first outer ring, its hole and the
    // second polygon. The attributes are not repeated, so rows.size() is 1 and does not equal
    // geometries.size().
    ASSERT_EQ(r.geometries.size(), 3u);
    for (const auto& g : r.geometries) EXPECT_EQ(g.kind, 2);
    EXPECT_EQ(r.field_names, (std::vector<std::string>{"id", "name"}));
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0][1], "x");

    // The arc is given by five points, so more than ten vertices prove that it was subdivided. A
    // point such as (1, 1) gives hypot(0, 1) = 1.
    VectorReadResult c;
    ASSERT_TRUE(read_ogr_layer_by_index(gpkg, 1, c)) << c.error;
    ASSERT_EQ(c.geometries.size(), 1u);
    // The circle is linearised: many vertices, all about 1 from (1, 0).
    EXPECT_GT(c.geometries[0].points.size(), 10u);
    for (const auto& p : c.geometries[0].points) EXPECT_NEAR(std::hypot(p.x - 1, p.y), 1.0, 1e-6);

    VectorReadResult bad;
    // With two layers the valid indexes are 0 and 1.
    EXPECT_FALSE(read_ogr_layer_by_index(gpkg, 5, bad));
    EXPECT_EQ(bad.error, "图层序号 5 超出范围（共 2 个图层）");
}

TEST_F(OgrReaders, ReadsSeveralLayers) {
    const std::string gpkg = dir.file("m.gpkg");
    layer(gpkg, "roads", "\"LINESTRING (0 0,1 1)\",1,a\n", "LINESTRING", false);
    std::vector<VectorReadResult> rs;
    // A missing layer fails its own entry, not the call. Results keep the order of the request, so
    // rs[1] belongs to "rivers".
    ASSERT_TRUE(read_ogr_layers_by_names(gpkg, {"roads", "rivers"}, rs));
    ASSERT_EQ(rs.size(), 2u);
    EXPECT_TRUE(rs[0].ok);
    EXPECT_EQ(rs[0].geometries.size(), 1u);
    EXPECT_EQ(rs[1].error, "找不到图层：rivers");
    // rs still holds the two earlier results. They must be replaced, not added to, or rs[1] would
    // keep the message about "rivers".
    ASSERT_TRUE(read_ogr_layers_by_indexes(gpkg, {0, 3}, rs));
    EXPECT_TRUE(rs[0].ok);
    EXPECT_EQ(rs[1].error, "图层序号 3 超出范围（共 1 个图层）");
    // An empty request succeeds, whereas a data set that cannot be opened fails the whole call.
    EXPECT_TRUE(read_ogr_layers_by_indexes(gpkg, {}, rs));
    EXPECT_FALSE(read_ogr_layers_by_names(dir.file("no.gpkg"), {"a"}, rs));
}

TEST(PrjFile, NamesAndEmptyFiles) {
    lqtest::TempFolder dir;
    std::string name, wkt, err;
    // White space alone counts as empty.
    put(dir.file("a.prj"), "  \r\n");
    EXPECT_FALSE(read_prj_file(dir.file("a.prj"), name, wkt, err));
    EXPECT_EQ(err, ".prj 内容为空");
    // The text yields no name of its own, so the file name supplies it, cut at the first dot:
    // "local.v1.prj" gives "local". The line end is trimmed from the WKT.
    put(dir.file("local.v1.prj"), "LOCAL_CS[\"x\"]\r\n");
    ASSERT_TRUE(read_prj_file(dir.file("local.v1.prj"), name, wkt, err));
    EXPECT_EQ(name, "local");
    EXPECT_EQ(wkt, "LOCAL_CS[\"x\"]");
    // Leading white space must not hide the PROJCS name, which takes precedence over the file name
    // "b".
    put(dir.file("b.prj"), "\n PROJCS[\"CGCS2000_3_Degree_GK_CM_114E\",GEOGCS[\"G\"]]\n");
    ASSERT_TRUE(read_prj_file(dir.file("b.prj"), name, wkt, err));
    EXPECT_EQ(name, "CGCS2000_3_Degree_GK_CM_114E");
    EXPECT_FALSE(read_prj_file(dir.file("none.prj"), name, wkt, err));
    EXPECT_EQ(err, "无法打开 .prj 文件");
}
