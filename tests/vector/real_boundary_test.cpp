// Real national boundaries (tests/data/shp/boundaries.shp: China in 70 parts,
// South Africa in 3 parts with Lesotho as its hole), each put into an
// equal-area projection by ogr2ogr and run through the vector dispatch as the
// panel runs it (lq-run-tool --vector). GDAL reads every output back: every
// polygon valid (GEOS) and every area as GEOS computes the same job.
#include "tests/support/geo_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"
#include "tests/vector/vector_oracle.h"

#include <gtest/gtest.h>

#include <string>

using namespace lqtest;

namespace {

// name picks the record from the boundary file by its attribute. layer is both the stem of every
// file made for the country and its table name in the SQL, so it has to be a plain word. albers is
// the target projection.
struct Country {
    const char* name;
    const char* layer;
    const char* albers;
};

// Tests refer to the entries by position, 0 for China and 1 for South Africa. The conversion test
// cuts its expected terms out of albers between "+lat_1" and " +datum", so the terms must stay in
// this order.
const Country kCountries[] = {
    {"China", "china", "+proj=aea +lat_1=25 +lat_2=47 +lon_0=105 +datum=WGS84 +units=m +no_defs"},
    {"South Africa", "zaf", "+proj=aea +lat_1=-22 +lat_2=-34 +lon_0=25 +datum=WGS84 +units=m +no_defs"},
};

// Projecting the boundaries is done once for all the tests, which then share one folder. The
// projected sources are only read, and each job writes to a name with its own suffix, so the tests
// do not depend on the order they run in.
struct RealBoundary : ::testing::Test {
    static void SetUpTestSuite() {
        dir = new TempFolder;
        for (const Country& c : kCountries) {
            int st = -1;
            // ogr2ogr takes the destination before the source. st starts at -1, so a run that sets
            // no status fails the check below.
            std::string out = geo_run_capture({"ogr2ogr", "-t_srs", c.albers, "-where", std::string("name='") + c.name + "'",
                                               dir->file(std::string(c.layer) + ".shp"),
                                               test_data() + "/shp/boundaries.shp"},
                                              "", &st);
            ASSERT_EQ(st, 0) << out;
        }
    }
    static void TearDownTestSuite() { delete dir; }
    // An empty suffix gives the projected source, "_net" gives china_net.shp. The file stem is
    // also the table name in SQL, so a new suffix has to be matched in the queries.
    static std::string f(const Country& c, const std::string& what) {
        return dir->file(std::string(c.layer) + what + ".shp");
    }
    static TempFolder* dir;
};
TempFolder* RealBoundary::dir = nullptr;

}  // namespace

TEST_F(RealBoundary, TheBoundariesAreValidMultipartRecords) {
    LayerFacts china = ogr_layer_facts(f(kCountries[0], ""));
    EXPECT_EQ(china.count, 1);
    EXPECT_EQ(china.valid, 1);
    EXPECT_GT(china.points, 14000);
    // Areas are compared as ratios to 1 because they are near 1e13 square metres, where an
    // absolute tolerance would say little.
    EXPECT_NEAR(china.area / 9.3745e12, 1, 1e-3) << "square metres of an equal-area projection";
    // GeometryN counts from 1, so this asks for the holes of the first of the three parts.
    std::vector<double> zaf = ogr_sql_row(f(kCountries[1], ""), "SELECT ST_NumGeometries(geometry), "
                                          "NumInteriorRings(GeometryN(geometry, 1)) FROM zaf");
    ASSERT_EQ(zaf.size(), 2u);
    EXPECT_EQ(zaf[0], 3);
    EXPECT_EQ(zaf[1], 1) << "Lesotho is a hole";
}

// Sharp corners as GEOS draws mitre joins with a limit of 2: a corner
// sharper than 60 degrees is cut square at twice the distance.
TEST_F(RealBoundary, BuffersOfFiveKilometresAreValidAndMeasureAsGeosMitreBuffers) {
    for (const Country& c : kCountries) {
        for (double d : {5000.0, -5000.0}) {
            std::string out = f(c, d > 0 ? "_grow" : "_shrink");
            // The distance is passed as a positive number in both cases. The second value gives
            // the direction, 0 outwards and 1 inwards, while GEOS gets the signed d.
            expect_ok({"1", f(c, ""), out, "--values", d > 0 ? "5000,0" : "5000,1"});
            LayerFacts b = ogr_layer_facts(out);
            expect_all_valid(b, out);
            EXPECT_EQ(b.count, 1) << "a multipart record stays one record";
            EXPECT_NEAR(b.area / geos_buffer_area(f(c, ""), d), 1, 1e-8) << c.name << " buffered by " << d;
        }
    }
}

TEST_F(RealBoundary, OverlaysWithAFishnetAreValidAndMeasureAsGeos) {
    const Country& c = kCountries[0];
    // The net of 200 km cells has to be made first, since the next three jobs read it. Clip and
    // erase take the net as input and China as the second layer; the intersection has them the
    // other way round.
    expect_ok({"10", f(c, ""), f(c, "_net"), "--values", "200000,200000"});
    expect_ok({"3", f(c, "_net"), f(c, "_clip"), "--aux", f(c, "")});
    expect_ok({"23", f(c, ""), f(c, "_inter"), "--aux", f(c, "_net")});
    expect_ok({"24", f(c, "_net"), f(c, "_erase"), "--aux", f(c, "")});
    // Field -1 dissolves all the intersection pieces into one group, so the area must come back to
    // the intersection's own total.
    expect_ok({"2", f(c, "_inter"), f(c, "_whole"), "--values", "-1"});
    // GEOS through SpatiaLite over the same two files.
    std::vector<double> geos = ogr_sql_row(
        dir->path(), "SELECT SUM(ST_Area(ST_Intersection(n.geometry, c.geometry))), "
                     "SUM(ST_NumGeometries(ST_Intersection(n.geometry, c.geometry))), SUM(ST_Area(n.geometry)) "
                     "FROM china_net n, china c WHERE ST_Intersects(n.geometry, c.geometry)");
    ASSERT_EQ(geos.size(), 3u);
    // The query passes over cells that do not meet China, so the area of the whole net is taken
    // from the layer itself.
    const double net = ogr_layer_facts(f(c, "_net")).area;
    for (const char* what : {"_clip", "_inter", "_erase", "_whole"}) {
        LayerFacts o = ogr_layer_facts(f(c, what));
        expect_all_valid(o, what);
        // What the erase leaves is the net without its common part with China. The other three
        // outputs all cover exactly that common part.
        const double ref = std::string(what) == "_erase" ? net - geos[0] : geos[0];
        EXPECT_NEAR(o.area / ref, 1, 1e-6) << what;
        if (std::string(what) == "_clip" || std::string(what) == "_inter") {
            // A cell that meets several islands gives one record per piece, so the count is
            // compared with the sum of GEOS's parts and not with the number of cells.
            EXPECT_EQ(o.count, geos[1]) << what;
        }
    }
}

TEST_F(RealBoundary, SimplifyKeepsValidRecordsAndNeverGivesMoreVerticesForALargerTolerance) {
    for (const Country& c : kCountries) {
        const LayerFacts src = ogr_layer_facts(f(c, ""));
        // Starting from the source's own count means that even the smallest tolerance may not add
        // vertices. Each round then becomes the limit for the next, which is why the tolerances
        // must be listed in rising order.
        double last = src.points;
        for (const char* tol : {"100", "1000", "5000"}) {
            std::string out = f(c, std::string("_simple") + tol);
            expect_ok({"0", f(c, ""), out, "--values", tol});
            LayerFacts s = ogr_layer_facts(out);
            expect_all_valid(s, out);
            EXPECT_EQ(s.count, 1);
            EXPECT_LE(s.points, last) << c.name << " at " << tol;
            last = s.points;
            EXPECT_NEAR(s.area / src.area, 1, 1e-3) << c.name << " at " << tol;
        }
    }
}

TEST_F(RealBoundary, ConversionKeepsEveryPartTheHoleAndAnUnnamedProjectionAsItIs) {
    // An Albers projection with no EPSG code of its own: a GeoPackage must
    // carry it as defined, not as the first EPSG system that looks alike.
    for (const Country& c : kCountries) {
        for (const char* fmt : {"1", "0"}) {
            const std::string out = dir->file(std::string(c.layer) + "_conv" + (fmt[0] == '1' ? ".gpkg" : ".shp"));
            expect_ok({"21", f(c, ""), out, "--values", fmt});
            // The geometry column goes by a different name in the two formats: geom in the
            // GeoPackage, geometry in the Shapefile.
            const std::string g = fmt[0] == '1' ? "geom" : "geometry";
            std::vector<double> v = ogr_sql_row(out, "SELECT ST_NumGeometries(" + g + "), ST_Area(" + g + "), ST_IsValid(" + g +
                                                         "), NumInteriorRings(GeometryN(" + g + ", 1)) FROM \"" + c.layer +
                                                         "_conv\"");
            std::vector<double> src = ogr_sql_row(f(c, ""), std::string("SELECT ST_NumGeometries(geometry), ST_Area(geometry), "
                                                                        "ST_IsValid(geometry), NumInteriorRings(GeometryN(geometry, 1)) FROM ") +
                                                                c.layer);
            ASSERT_EQ(v.size(), 4u) << out;
            ASSERT_EQ(src.size(), 4u);
            EXPECT_EQ(v[0], src[0]) << out;
            EXPECT_NEAR(v[1] / src[1], 1, 1e-12) << out;
            EXPECT_EQ(v[2], 1) << out;
            EXPECT_EQ(v[3], src[3]) << out;
            int st = -1;
            std::string proj = geo_run_capture({"gdalsrsinfo", "-o", "proj4", out}, "", &st);
            std::string want = std::string(c.albers);
            // For China this leaves "+lat_1=25 +lat_2=47 +lon_0=105". The first and the last term
            // are then looked for separately, so whatever is printed between them does not matter.
            want = want.substr(want.find("+lat_1"), want.find(" +datum") - want.find("+lat_1"));
            EXPECT_NE(proj.find(want.substr(0, want.find(' '))), std::string::npos) << out << ": " << proj;
            EXPECT_NE(proj.find(want.substr(want.rfind(' ') + 1)), std::string::npos) << out << ": " << proj;
        }
    }
}
