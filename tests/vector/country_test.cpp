// A national boundary of one record with many parts, run through the vector
// dispatch as the panel runs it (lq-run-tool --vector) and read back by GDAL:
// every polygon valid (GEOS) and every area as GEOS computes it.
#include "core/vector/shp_writer.h"
#include "tests/support/geo_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vec_builder.h"
#include "tests/vector/country_shape.h"
#include "tests/vector/vector_oracle.h"
#include "vector/vector_tool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

using namespace lq;
using namespace lqtest;

namespace {

// 120 islands, 9 lakes, an island in a lake, a lake on an island.
struct CountryFixture : ::testing::Test {
    // GoogleTest calls this once, before the first test of the suite, so making the 12000-vertex
    // country and writing it to disk is paid for a single time. The tests then share one folder
    // and must give their outputs different names, and none of them may write over country.shp.
    static void SetUpTestSuite() {
        dir = new TempFolder;
        shape = new CountryShape(make_country(120, 12000));
        OutputGeometry g;
        // Outer rings and holes go in together as the parts of one geometry, so the layer has
        // exactly one record. The checks for a count of 1 rest on this.
        g.parts = shape->rings;
        std::string err;
        ASSERT_TRUE(write_shp_layer(dir->file("country.shp"), 5, {g}, {make_field("NAME", 'C', 20, 0)}, {{"全国"}},
                                    "", err, "UTF-8"))
            << err;
    }
    static void TearDownTestSuite() {
        delete dir;
        delete shape;
    }
    static std::string f(const std::string& n) { return dir->file(n); }
    // Static because GoogleTest builds a new fixture object for each test, while the folder and
    // the shape must outlive them all.
    static TempFolder* dir;
    static CountryShape* shape;
};
TempFolder* CountryFixture::dir = nullptr;
CountryShape* CountryFixture::shape = nullptr;

// With a false easting of 500000, x = 500000 lies on the 117 degree meridian. The KML test's
// rectangle from 490000 to 510000 therefore reaches 10 km to either side of it.
const char* const kGk117 =
    "PROJCS[\"CGCS2000_3_Degree_GK_CM_117E\",GEOGCS[\"GCS_China_Geodetic_Coordinate_System_2000\","
    "DATUM[\"D_China_2000\",SPHEROID[\"CGCS2000\",6378137.0,298.257222101]],PRIMEM[\"Greenwich\",0.0],"
    "UNIT[\"Degree\",0.0174532925199433]],PROJECTION[\"Gauss_Kruger\"],PARAMETER[\"False_Easting\",500000.0],"
    "PARAMETER[\"False_Northing\",0.0],PARAMETER[\"Central_Meridian\",117.0],PARAMETER[\"Scale_Factor\",1.0],"
    "PARAMETER[\"Latitude_Of_Origin\",0.0],UNIT[\"Meter\",1.0]]";

}  // namespace

// The driver prints OK or FAIL on the first line and the message on the second. Its status is 1
// when a tool refuses or fails and 2 when the arguments are incomplete. Operation 99 is reported
// as unknown although in.shp was never written here, so the code is judged before a missing input
// is.
TEST(VectorDriver, PrintsTheResultLinesAndTheExitStatus) {
    int st = -1;
    std::string out = run_vector_cli({"99", "in.shp", "out.shp"}, &st);
    EXPECT_EQ(st, 1);
    EXPECT_EQ(out, "FAIL\n未知的矢量工具（操作码 99）\n");
    // The output path is missing, which is an error of usage and not of a tool.
    run_vector_cli({"1", "in.shp"}, &st);
    EXPECT_EQ(st, 2);
    out = run_vector_cli({"1", "/no/such.shp", "/tmp/never.shp", "--values", "5"}, &st);
    EXPECT_EQ(st, 1);
    EXPECT_EQ(out, "FAIL\n无法打开 .shp 文件\n");
}

// The baseline for the other country tests: they compare their results with the GEOS area of the
// rings in memory, which means something only if the file holds the same shape.
TEST_F(CountryFixture, TheFixtureIsOneValidRecordOfManyParts) {
    LayerFacts c = ogr_layer_facts(f("country.shp"));
    EXPECT_EQ(c.count, 1);
    EXPECT_EQ(c.valid, 1);
    // Compared as a ratio, since a disc of 1500 km radius covers about 7e12 square metres: a
    // relative 1e-12 is then some 7 square metres, which no fixed small tolerance would allow.
    EXPECT_NEAR(c.area / geos_area(shape->rings), 1, 1e-12);
    // The mainland alone has about 12000 points, so passing 15000 shows that islands and lakes
    // were written too.
    EXPECT_GT(c.points, 15000);
}

// The command line takes the distance as a magnitude and a flag for inward, while GEOS takes the
// signed distance. Both must describe the same buffer for the ratio to come out as 1.
TEST_F(CountryFixture, BuffersOutAndInAreValidOneRecordAndMatchGeos) {
    for (double d : {5000.0, -5000.0}) {
        std::string out = f(d > 0 ? "grow.shp" : "shrink.shp");
        // The panel's inward option turns the distance negative.
        expect_ok({"1", f("country.shp"), out, "--values", d > 0 ? "5000,0" : "5000,1"});
        LayerFacts b = ogr_layer_facts(out);
        expect_all_valid(b, out);
        // The number of parts may change: outlines closer than 10 km merge when grown by 5 km, and
        // islands of 1.5 km radius vanish when shrunk by it. The record count must stay at 1 all
        // the same.
        EXPECT_EQ(b.count, 1) << "a multipart record stays one record";
        double ref = geos_buffer_area(shape->rings, d, true);
        EXPECT_NEAR(b.area / ref, 1, 1e-8) << "buffer " << d;
    }
}

// The net made first is the input of all that follows. Clip and intersection should both cover the
// country, the difference should cover the rest of the net, and the dissolve joins the
// intersection's pieces again, so inter.shp must exist before whole.shp is made.
TEST_F(CountryFixture, OverlaysWithAFishnetAreValidAndMatchGeos) {
    // 200 km cells over the whole extent.
    expect_ok({"10", f("country.shp"), f("net.shp"), "--values", "200000,200000"});
    LayerFacts net = ogr_layer_facts(f("net.shp"));
    // A country about 3000 km across takes some 15 by 15 cells of 200 km, or 225. A net of a few
    // cells would hardly cut the coast and would make the overlays too easy.
    ASSERT_GT(net.count, 100);
    const double country = geos_area(shape->rings);
    expect_ok({"3", f("net.shp"), f("clip.shp"), "--aux", f("country.shp")});
    expect_ok({"23", f("country.shp"), f("inter.shp"), "--aux", f("net.shp")});
    expect_ok({"24", f("net.shp"), f("sea.shp"), "--aux", f("country.shp")});
    expect_ok({"2", f("inter.shp"), f("whole.shp"), "--values", "-1"});
    for (const char* n : {"clip.shp", "inter.shp", "sea.shp", "whole.shp"}) expect_all_valid(ogr_layer_facts(f(n)), n);
    EXPECT_NEAR(ogr_layer_facts(f("clip.shp")).area / country, 1, 1e-6);
    EXPECT_NEAR(ogr_layer_facts(f("inter.shp")).area / country, 1, 1e-6);
    // This difference holds only because the net covers the whole country; land outside the net
    // would be subtracted here without ever having been in it.
    EXPECT_NEAR(ogr_layer_facts(f("sea.shp")).area / (net.area - country), 1, 1e-6);
    EXPECT_NEAR(ogr_layer_facts(f("whole.shp")).area / country, 1, 1e-6);
    // The same overlay done by GEOS over the files.
    std::vector<double> first = ogr_sql_row(
        dir->path(), "SELECT SUM(ST_Area(ST_Intersection(n.geometry, c.geometry))) FROM net n, country c");
    // The query was given the folder, not a file, so that net and country are two layers of one
    // data source and can be joined. A failed query may give no row, hence the check before
    // first[0] is read.
    ASSERT_EQ(first.size(), 1u);
    EXPECT_NEAR(first[0] / country, 1, 1e-6);
}

TEST_F(CountryFixture, SimplifyNeverGivesMoreVerticesForALargerToleranceAndStaysValid) {
    // Larger than any count, so the first tolerance passes. The tolerances must stay in rising
    // order, because each result is compared with the one before it.
    double last = 1e300;
    for (const char* tol : {"100", "1000", "5000"}) {
        std::string out = f(std::string("simple") + tol + ".shp");
        expect_ok({"0", f("country.shp"), out, "--values", tol});
        LayerFacts s = ogr_layer_facts(out);
        expect_all_valid(s, out);
        EXPECT_EQ(s.count, 1) << "a multipart record stays one record";
        EXPECT_LE(s.points, last) << tol;
        last = s.points;
        // For scale, moving the edge of a circle of 1500 km radius by 5 km changes its area by
        // about 0.7 percent.
        EXPECT_NEAR(s.area / geos_area(shape->rings), 1, 0.02) << tol;
    }
}

TEST_F(CountryFixture, DistancesInMetresAreRefusedOnALongitudeLatitudeLayer) {
    TempFolder tmp;
    vec_write_layer(tmp.file("geo.shp"), {vec_polygon(vec_rect(100, 30, 101, 31), {"a"})}, {vec_field("N")},
                    "GEOGCS[\"GCS_China_Geodetic_Coordinate_System_2000\",DATUM[\"D_China_2000\",SPHEROID[\"CGCS2000\",6378137.0,298.257222101]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]]");
    // The refusal must come from the layer's coordinate system, as the layer is otherwise a plain
    // one-degree square. The message is checked for the words for longitude and latitude only, so
    // the rest of its text may change.
    for (const char* op : {"1", "10", "44"}) {
        // Starts at the value that is not expected, so a status that is never filled in fails the
        // test.
        int st = 0;
        std::string out = run_vector_cli({op, tmp.file("geo.shp"), tmp.file("o.shp"), "--values", "100,100"}, &st);
        EXPECT_EQ(st, 1) << op;
        EXPECT_NE(out.find("经纬度"), std::string::npos) << out;
    }
    // The nearest join's greatest distance is in metres too; without one
    // there is nothing to convert.
    int st = 0;
    std::string out = run_vector_cli(
        {"27", tmp.file("geo.shp"), tmp.file("j.shp"), "--aux", tmp.file("geo.shp"), "--values", "2,0,100"}, &st);
    EXPECT_EQ(st, 1) << out;
    EXPECT_NE(out.find("经纬度"), std::string::npos) << out;
    // Differs from the refused call above only in the last value: 100 is a limit in metres, 0
    // means no limit, and the join then runs on degrees.
    expect_ok({"27", tmp.file("geo.shp"), tmp.file("j0.shp"), "--aux", tmp.file("geo.shp"), "--values", "2,0,0"});
    // So is the snapping distance of lines cut at points.
    out = run_vector_cli({"33", tmp.file("geo.shp"), tmp.file("s.shp"), "--aux", tmp.file("geo.shp"), "--values", "1,5"}, &st);
    EXPECT_EQ(st, 1) << out;
    EXPECT_NE(out.find("经纬度"), std::string::npos) << out;
}

TEST(VectorRecords, NullGeometryRecordsKeepTheirRowsInThePerFeatureTools) {
    TempFolder tmp;
    // Record 1 has no geometry (a null shape between two polygons).
    OutputGeometry a, none, c;
    a.parts = {vec_rect(0, 0, 10, 10), vec_rect(20, 0, 30, 10)};
    c.parts = {vec_rect(40, 0, 50, 10)};
    std::string err;
    ASSERT_TRUE(write_shp_layer(tmp.file("n.shp"), 5, {a, none, c}, {vec_field("N")}, {{"two parts"}, {"empty"}, {"one"}},
                                "", err, "UTF-8"))
        << err;
    // Op, its values, records written (exploding splits the two parts).
    const struct {
        const char* op;
        const char* values;
        double count;
    } cases[] = {{"1", "1", 3}, {"0", "1", 3}, {"43", "-1", 3}, {"12", "0", 4},
                 {"7", "0", 3}, {"42", "0", 3}};
    // Most tools give one record for each input, so 3. Operation 12 splits the first record into
    // two and keeps the other two rows: 2 + 1 + 1 = 4. In every case exactly one row has no
    // geometry.
    for (const auto& c : cases) {
        std::string out = tmp.file(std::string("o") + c.op + ".shp");
        expect_ok({c.op, tmp.file("n.shp"), out, "--values", c.values});
        // The layer is named after its file without the extension, so the name after FROM must be
        // built the same way as the output path.
        std::vector<double> n = ogr_sql_row(out, std::string("SELECT COUNT(*), SUM(geometry IS NULL) FROM o") + c.op);
        ASSERT_EQ(n.size(), 2u) << c.op;
        EXPECT_EQ(n[0], c.count) << c.op;
        EXPECT_EQ(n[1], 1) << c.op;
    }
    // Dissolving has no shape to give a record without one; it is no
    // point or line left out either.
    int st = 0;
    std::string said = run_vector_cli({"2", tmp.file("n.shp"), tmp.file("d.shp"), "--values", "0"}, &st);
    EXPECT_EQ(st, 0) << said;
    EXPECT_EQ(said.find("点/线"), std::string::npos) << said;
}

TEST(VectorMessages, EveryToolThatSucceedsSaysWhatItWrote) {
    TempFolder tmp;
    vec_write_layer(tmp.file("a.shp"), {vec_polygon(vec_rect(0, 0, 10, 10), {"a"}), vec_polygon(vec_rect(20, 0, 30, 10), {"b"})},
                    {vec_field("N")});
    // The operations whose code begins with 4 get -1 and the others 5,5. Each writes a file of its
    // own, so a.shp stays the same input for all.
    for (const char* op : {"10", "1", "8", "7", "12", "9", "0", "43", "44", "42", "41", "14"}) {
        int st = 0;
        std::string out = run_vector_cli(
            {op, tmp.file("a.shp"), tmp.file(std::string("o") + op + ".shp"), "--values", op[0] == '4' ? "-1" : "5,5"}, &st);
        EXPECT_EQ(st, 0) << op << out;
        // An answer with an empty message would be exactly the 4 bytes of OK and two line ends;
        // anything longer has some text in it.
        EXPECT_GT(out.size(), std::string("OK\n\n").size()) << op << " answered an empty text";
    }
}

TEST(VectorConvert, GeoPackageAndShapefileKeepEveryAttributeTheSystemAndTheHoles) {
    TempFolder tmp;
    const std::string prj = kGk117;
    OutputGeometry two;
    // The parts are a flat list and nothing here marks the second ring as a hole. The area of 100
    // - 16 + 100 comes out only if its place inside the first ring is recognised.
    two.parts = {vec_rect(0, 0, 10, 10), vec_rect(3, 3, 7, 7), vec_rect(20, 0, 30, 10)};
    OutputGeometry one;
    one.parts = {vec_rect(40, 0, 50, 10)};
    std::string err;
    ASSERT_TRUE(write_shp_layer(tmp.file("in.shp"), 5, {two, one},
                                {vec_field("NAME"), vec_field("CODE", 'N', 8, 0), vec_field("AREA", 'N', 12, 3)},
                                {{"全国", "11", "184.5"}, {"岛", "46", "100.25"}}, prj, err, "UTF-8"))
        << err;
    for (const char* fmt : {"1", "0"}) {
        std::string out = tmp.file(fmt[0] == '1' ? "out.gpkg" : "out.shp");
        expect_ok({"21", tmp.file("in.shp"), out, "--values", fmt});
        std::vector<double> v = ogr_sql_row(out, "SELECT COUNT(*), SUM(ST_Area(geom)), SUM(CODE), SUM(AREA), "
                                                 "SUM(ST_IsValid(geom)) FROM out");
        // The geometry column is called geom in the GeoPackage and geometry when a Shapefile is
        // queried, so the Shapefile needs its own query.
        if (fmt[0] == '0')
            v = ogr_sql_row(out, "SELECT COUNT(*), SUM(ST_Area(geometry)), SUM(CODE), SUM(AREA), SUM(ST_IsValid(geometry)) FROM out");
        ASSERT_EQ(v.size(), 5u) << fmt;
        EXPECT_EQ(v[0], 2) << "one record per record";
        EXPECT_NEAR(v[1], 100 - 16 + 100 + 100, 1e-9) << "the hole stays a hole";
        EXPECT_EQ(v[2], 57);
        // 184.5 + 100.25. These differ on purpose from the shapes' real areas, 184 and 100, so an
        // AREA column computed afresh would not pass for the stored one.
        EXPECT_NEAR(v[3], 284.75, 1e-9);
        EXPECT_EQ(v[4], 2);
        std::string info = geo_run_capture({"ogrinfo", "-ro", "-al", "-geom=NO", out});
        EXPECT_NE(info.find("全国"), std::string::npos) << info;
        EXPECT_NE(info.find("CGCS2000"), std::string::npos) << "the coordinate system travels: " << info;
    }
}

TEST(VectorConvert, KmlOfAProjectedLayerIsWgs84LongitudeAndLatitudeWithItsHoleAndAttributes) {
    TempFolder tmp;
    OutputGeometry g;
    g.parts = {vec_rect(490000, 3500000, 510000, 3520000), vec_rect(495000, 3505000, 505000, 3515000)};
    std::string err;
    ASSERT_TRUE(write_shp_layer(tmp.file("gk.shp"), 5, {g}, {vec_field("NAME")}, {{"全国"}}, kGk117, err, "UTF-8"))
        << err;
    expect_ok({"21", tmp.file("gk.shp"), tmp.file("out.kml"), "--values", "2"});
    // GDAL's own transformation of the same layer is the reference.
    int st = -1;
    geo_run_capture({"ogr2ogr", "-t_srs", "EPSG:4326", "-lco", "ENCODING=UTF-8", tmp.file("ref.shp"), tmp.file("gk.shp")}, "", &st);
    ASSERT_EQ(st, 0);
    const char* sql = "SELECT MbrMinX(geometry), MbrMinY(geometry), MbrMaxX(geometry), MbrMaxY(geometry), "
                      "NumInteriorRings(geometry), ST_Area(geometry) FROM %s";
    // Both files go through the same SQL, with only the layer's name put in, so the two rows can
    // be compared column by column. The finished query stays well within the 400 bytes.
    auto q = [&](const std::string& src, const char* layer) {
        char buf[400];
        std::snprintf(buf, sizeof buf, sql, layer);
        return ogr_sql_row(src, buf);
    };
    std::vector<double> got = q(tmp.file("out.kml"), "\"out\""), ref = q(tmp.file("ref.shp"), "ref");
    ASSERT_EQ(got.size(), 6u);
    ASSERT_EQ(ref.size(), 6u);
    // The first four columns are the bounding box in degrees, where 1e-8 is about a millimetre on
    // the ground.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], ref[i], 1e-8) << i;
    // At this northing, near latitude 32, a degree of longitude is about 95 km, so 10 km west of
    // the meridian is about 116.89. Swapped axes would give about 32 here.
    EXPECT_NEAR(got[0], 116.9, 0.1) << "degrees east of the central meridian 117";
    EXPECT_EQ(got[4], 1) << "the hole stays a hole";
    EXPECT_NEAR(got[5] / ref[5], 1, 1e-6) << "eight decimals of a degree";
    std::string info = geo_run_capture({"ogrinfo", "-ro", "-al", tmp.file("out.kml")});
    EXPECT_NE(info.find("全国"), std::string::npos) << info;
    // Metres without a definition cannot be placed on the globe.
    ASSERT_TRUE(write_shp_layer(tmp.file("bare.shp"), 5, {g}, {vec_field("NAME")}, {{"全国"}}, "", err, "UTF-8"))
        << err;
    std::string out = run_vector_cli({"21", tmp.file("bare.shp"), tmp.file("bare.kml"), "--values", "2"}, &st);
    EXPECT_EQ(st, 1);
    EXPECT_NE(out.find("没有坐标系定义"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(tmp.file("bare.kml")));
}

// The halves meet at x = 5, right through the hole from 3 to 7. Clipping must treat them as one
// area, so what is left is 100 - 16 = 84 and the seam neither loses nor doubles any of it.
TEST(VectorValidity, SquareWithAHoleClippedByTwoHalvesIsOnePolygonWithItsHole) {
    TempFolder tmp;
    vec_write_layer(tmp.file("a.shp"), {vec_polygon(vec_rect(0, 0, 10, 10), {"a"}, {vec_rect(3, 3, 7, 7)})},
                    {vec_field("N")});
    vec_write_layer(tmp.file("halves.shp"),
                    {vec_polygon(vec_rect(-1, -1, 5, 11), {"w"}), vec_polygon(vec_rect(5, -1, 11, 11), {"e"})},
                    {vec_field("M")});
    vec_write_layer(tmp.file("whole.shp"), {vec_polygon(vec_rect(-1, -1, 11, 11), {"w"})}, {vec_field("M")});
    expect_ok({"3", tmp.file("a.shp"), tmp.file("c.shp"), "--aux", tmp.file("halves.shp")});
    LayerFacts c = ogr_layer_facts(tmp.file("c.shp"));
    expect_all_valid(c, "clip");
    EXPECT_NEAR(c.area, 84, 1e-9);
    // A dissolve of the two halves' pieces closes the seam around the hole.
    expect_ok({"23", tmp.file("a.shp"), tmp.file("i.shp"), "--aux", tmp.file("halves.shp")});
    // Each piece is 50 - 8 = 42, with its half of the hole as a notch in its edge. The pieces
    // carry different values of M, w and e, and -1 still joins them into one record.
    expect_ok({"2", tmp.file("i.shp"), tmp.file("d.shp"), "--values", "-1"});
    LayerFacts d = ogr_layer_facts(tmp.file("d.shp"));
    expect_all_valid(d, "dissolve");
    EXPECT_EQ(d.count, 1);
    EXPECT_NEAR(d.area, 84, 1e-9);
    // The layer may be read as multipolygons, so the first polygon is taken out, counting from 1,
    // before its holes are counted. Area alone would not tell a closed hole from a notch still
    // joined to the outside by the seam.
    std::vector<double> holes = ogr_sql_row(tmp.file("d.shp"), "SELECT NumInteriorRings(GeometryN(geometry, 1)) FROM d");
    ASSERT_EQ(holes.size(), 1u);
    EXPECT_EQ(holes[0], 1);
}
