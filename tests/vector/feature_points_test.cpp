// The per-feature tools as GEOS sees their results: the point of a
// polygon, every vertex of it, nearest distances, measures in metres only,
// and the neighbours of trapezoid map sheets.
#include "core/vector/shp_writer.h"
#include "vector/mapsheet.h"

#include "tests/support/geo_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vec_builder.h"
#include "tests/vector/vector_oracle.h"
#include "tests/support/file_bytes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace lq;
using namespace lqtest;


TEST(FeaturePoints, TheSquaresPointIsItsCentreAsGeosPutsIt) {
    TempFolder tmp;
    vec_write_layer(tmp.file("a.shp"), {vec_polygon(vec_rect(30, 0, 40, 10), {"sq"})}, {vec_field("N")});
    expect_ok({"7", tmp.file("a.shp"), tmp.file("p.shp")});
    // Opening the folder makes both shapefiles tables of one source. Each holds a single record,
    // so the join without a condition gives exactly one row.
    std::vector<double> p = ogr_sql_row(tmp.path(), "SELECT ST_X(p.geometry), ST_Y(p.geometry), ST_X(ST_Centroid(a.geometry)), "
                                                    "ST_Y(ST_Centroid(a.geometry)) FROM p, a");
    EXPECT_EQ(p, (std::vector<double>{35, 5, 35, 5}));
}

TEST(FeaturePoints, VerticesToPointsGivesTheVerticesOfHolesToo) {
    TempFolder tmp;
    vec_write_layer(tmp.file("a.shp"), {vec_polygon(vec_rect(0, 0, 10, 10), {"lake"}, {vec_rect(3, 3, 6, 6)})}, {vec_field("N")});
    expect_ok({"8", tmp.file("a.shp"), tmp.file("v.shp")});
    // GEOS counts the closing vertex of each ring, as the file stores it.
    std::vector<double> all = ogr_sql_row(tmp.path(), "SELECT ST_NPoints(geometry) FROM a");
    std::vector<double> v = ogr_sql_row(tmp.file("v.shp"), "SELECT COUNT(*), SUM(VIDX), MAX(VIDX) FROM v");
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0], 10);
    // VIDX runs on from the outer ring into the hole: 0 to 9 add up to 45. Numbering that began
    // again at the hole would give a sum of 20 and a maximum of 4.
    EXPECT_EQ(v, (std::vector<double>{10, 45, 9}));
    // BETWEEN includes its bounds, so the box catches the hole's four corners and its closing
    // vertex, while the outer ring at 0 and 10 stays out.
    std::vector<double> in_hole = ogr_sql_row(tmp.file("v.shp"), "SELECT COUNT(*) FROM v WHERE ST_X(geometry) BETWEEN 3 AND 6 "
                                                                 "AND ST_Y(geometry) BETWEEN 3 AND 6");
    EXPECT_EQ(in_hole, (std::vector<double>{5}));
}

TEST(FeaturePoints, NearWritesNoDistanceForARecordWithoutGeometry) {
    TempFolder tmp;
    OutputGeometry a, b;
    a.parts = {{{0, 0}, {0, 1}}};
    b.parts = {{{3, 0}, {3, 1}}};
    std::string err;
    // The OutputGeometry in the middle has no parts and becomes a record without a shape; it
    // stands between two lines that lie 3 apart.
    ASSERT_TRUE(write_shp_layer(tmp.file("l.shp"), 3, {a, OutputGeometry{}, b}, {vec_field("N")}, {{"a"}, {"none"}, {"b"}}, "", err,
                                nullptr))
        << err;
    expect_ok({"44", tmp.file("l.shp"), tmp.file("n.shp")});
    std::vector<double> d = ogr_sql_row(tmp.file("n.shp"), "SELECT COUNT(*), COUNT(NEAR_DIST), SUM(NEAR_DIST) FROM n");
    // COUNT(NEAR_DIST) passes over nulls, so it must be 2 of 3. The sum alone, 3 + 3, would not
    // tell a null from a written zero.
    EXPECT_EQ(d, (std::vector<double>{3, 2, 6}));
    std::vector<double> none = ogr_sql_row(tmp.file("n.shp"), "SELECT COUNT(*) FROM n WHERE N = 'none' AND NEAR_DIST IS NULL");
    EXPECT_EQ(none, (std::vector<double>{1}));
}

TEST(FeaturePoints, AreaAndLengthOfALongitudeLatitudeLayerAreRefused) {
    TempFolder tmp;
    // The GEOGCS definition is what marks the layer as degrees; a square of one degree has no area
    // in square metres without projection.
    vec_write_layer(tmp.file("a.shp"), {vec_polygon(vec_rect(110, 30, 111, 31), {"deg"})}, {vec_field("N")},
                    "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],PRIMEM[\"Greenwich\",0],"
                    "UNIT[\"degree\",0.0174532925199433]]");
    int st = -1;
    EXPECT_EQ(run_vector_cli({"42", tmp.file("a.shp"), tmp.file("m.shp")}, &st),
              "FAIL\n面积 AREA_M2 与长度 LEN_M 以米为单位，但图层为经纬度坐标（度），请先将图层投影到平面坐标系\n");
    EXPECT_EQ(st, 1);
    EXPECT_FALSE(std::filesystem::exists(tmp.file("m.shp")));
}

TEST(FeaturePoints, TrapezoidSheetsFindTheirNeighboursAndSayTheirSystem) {
    TempFolder tmp;
    // Four 1:10,000 sheets around the corner of J50G001001 and its
    // neighbours east and south, in zone 39 (117 E).
    double x0, y0, x1, y1;
    // Sheets at this scale are 225 seconds wide and 150 high. Counted from 114 E and 40 N, the
    // first borders lie at 114.0625 and 39.9583; the two corners fall on either side of both, so
    // two columns by two rows are needed.
    gk_forward(kCgcs2000, 117, 114.03, 39.95, x0, y0);
    gk_forward(kCgcs2000, 117, 114.09, 39.99, x1, y1);
    std::string msg;
    ASSERT_TRUE(tool_mapsheet_index({2, 10000, x0, y0, x1, y1}, tmp.file("s.shp"), tmp.file("s.csv"), msg)) << msg;
    EXPECT_EQ(msg, "已生成图幅 4 幅");
    const std::string csv = slurp(tmp.file("s.csv"));
    // After the sheet's own name come its south, north, east and west neighbours. Rows count
    // southward and columns eastward, so J50G002001 lies south of J50G001001. A dash stands where
    // the neighbour is not among the sheets made here.
    EXPECT_NE(csv.find("\nJ50G001001,J50G002001,-,J50G001002,-\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find("\nJ50G002002,-,J50G001002,-,J50G002001\n"), std::string::npos) << csv;
    // GDAL must recognise the .prj as a known system, which a plain text comparison would not
    // show.
    const std::string srs = geo_run_capture({"gdalsrsinfo", "-o", "epsg", tmp.file("s.prj")});
    EXPECT_NE(srs.find("EPSG:4527"), std::string::npos) << srs;
    // The sheets lie where their names say, read through the .prj by GDAL.
    std::vector<double> c = ogr_sql_row(tmp.file("s.shp"), "SELECT MIN(ST_X(ST_Transform(ST_Centroid(geometry), 4490))), "
                                                            "MAX(ST_Y(ST_Transform(ST_Centroid(geometry), 4490))) FROM s");
    ASSERT_EQ(c.size(), 2u);
    // The westernmost centre lies half a sheet east of 114, the northernmost half a sheet south of
    // 40. The tolerance of 0.01 degrees is well below the sheet size (0.0625 by 0.0417), so being
    // one sheet off would fail.
    EXPECT_NEAR(c[0], 114 + 225.0 / 3600 / 2, 0.01);
    EXPECT_NEAR(c[1], 40 - 150.0 / 3600 / 2, 0.01);
}
