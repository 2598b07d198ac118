/*
 * Tests the coordinate system functions that work through GDAL's OSR: point transformation, text
 * descriptions, and the facts and labels drawn from a definition. The transform tests get WKT from
 * EPSG codes or from the built-in generator, change the points in place and compare them with
 * gdaltransform, with single-point calls or with each other. The later tests feed several WKT
 * flavours to the description and identification functions and check which EPSG code, if any, is
 * reported. GDAL has to be loaded first, which the fixture does; the geometry kind test is pure
 * arithmetic and runs without it.
 */
#include "core/crs/osr_ops.h"
#include "core/crs/builtin_wkt.h"
#include "core/gdal/gdal_api.h"
#include "tests/support/geo_run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace lq;

TEST(OgrKind, FlatTypes) {
    struct Case { int32_t type; int32_t kind; };
    // Kinds are 1 for points, 0 for lines, 2 for polygons and -1 for the rest. The ISO codes add
    // 1000 for Z, 2000 for M and 3000 for both, so 3003 is 3000+3, a polygon. The older 2.5D form
    // sets the top bit, which makes the value negative as int32_t, so that bit has to go before
    // the thousands are taken off. Multi types such as 6 count as having no single kind.
    const Case cases[] = {{1, 1}, {2, 0}, {3, 2}, {int32_t(0x80000003u), 2}, {6, -1},
                          {2003, 2}, {3003, 2}, {1001, 1}, {3002, 0}, {0, -1}};
    for (const auto& c : cases) EXPECT_EQ(ogr_geometry_kind(c.type), c.kind) << c.type;
}

class OsrTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(load_gdal());
    }
};

TEST_F(OsrTest, TransformMatchesGdaltransformLongitudeFirst) {
    std::string src, dst, msg;
    ASSERT_TRUE(epsg_to_wkt_osr(4326, src, msg)) << msg;
    ASSERT_TRUE(epsg_to_wkt_osr(4547, dst, msg)) << msg;
    // Longitude comes first, although EPSG:4326 itself defines latitude first. Swapped axes would
    // ask for latitude 116.4, which does not exist.
    std::vector<Point2d> pts = {{116.4, 39.9}};
    ASSERT_TRUE(transform_points_ogr(src, dst, pts, msg)) << msg;
    // Stored result in metres, used when gdaltransform is not installed.
    double ex = 705254.66, ey = 4421184.04;
    if (lqtest::geo_have_program("gdaltransform")) {
        std::string out = lqtest::geo_run_capture(
            {"gdaltransform", "-s_srs", "EPSG:4326", "-t_srs", "EPSG:4547"}, "116.4 39.9\n");
        std::istringstream is(out);
        // A new stream takes the global locale, which might expect a decimal comma; the classic
        // one reads the tool's decimal points. The height that follows the two numbers is left
        // unread.
        is.imbue(std::locale::classic());
        ASSERT_TRUE(is >> ex >> ey) << out;
    }
    EXPECT_NEAR(pts[0].x, ex, 0.01);
    EXPECT_NEAR(pts[0].y, ey, 0.01);
}

TEST_F(OsrTest, BatchesAgreeWithSinglePointsAndFailureChangesNothing) {
    std::string src, dst, msg;
    ASSERT_TRUE(epsg_to_wkt_osr(4326, src, msg));
    ASSERT_TRUE(epsg_to_wkt_osr(4547, dst, msg));
    std::vector<Point2d> pts;
    for (int i = 0; i < 2500; ++i) pts.push_back({113.0 + i * 0.001, 30.0 + i * 0.0005});
    // The transform overwrites its input, so pts is kept as the source for the single-point calls
    // and for the failure case below.
    auto all = pts;
    ASSERT_TRUE(transform_points_ogr(src, dst, all, msg));
    // The indexes are the first and last points and the neighbours on both sides of 1024 and 2048,
    // where an error at a batch boundary would show.
    for (int i : {0, 1023, 1024, 2047, 2048, 2499}) {
        std::vector<Point2d> one = {pts[i]};
        ASSERT_TRUE(transform_points_ogr(src, dst, one, msg));
        EXPECT_DOUBLE_EQ(one[0].x, all[i].x);
        EXPECT_DOUBLE_EQ(one[0].y, all[i].y);
    }
    // A latitude beyond the pole in the last batch fails the whole call.
    auto bad = pts;
    // Index 2400 lies past 2048, so earlier batches have been through the conversion when this one
    // fails. bad[0] must still hold its input, which means results may not be written back before
    // the whole run has succeeded.
    bad[2400].y = 95.0;
    EXPECT_FALSE(transform_points_ogr(src, dst, bad, msg));
    EXPECT_EQ(msg, "坐标转换失败");
    EXPECT_DOUBLE_EQ(bad[0].x, pts[0].x);
    // No points is a success, not an error.
    std::vector<Point2d> none;
    EXPECT_TRUE(transform_points_ogr(src, dst, none, msg));
}

TEST_F(OsrTest, BuiltinWktTransformsLikeEpsg) {
    std::string src, msg;
    ASSERT_TRUE(epsg_to_wkt_osr(4326, src, msg));
    std::vector<Point2d> a = {{116.4, 39.9}}, b = a;
    std::string dst;
    ASSERT_TRUE(epsg_to_wkt_osr(4547, dst, msg));
    ASSERT_TRUE(transform_points_ogr(src, dst, a, msg));
    // The generated text must lead to the same coordinates as GDAL's own definition of 4547,
    // within a centimetre.
    ASSERT_TRUE(transform_points_ogr(src, cgcs2000_gk_wkt(true, 0, 114), b, msg)) << msg;
    EXPECT_NEAR(a[0].x, b[0].x, 0.01);
    EXPECT_NEAR(a[0].y, b[0].y, 0.01);
}

TEST_F(OsrTest, MessagesAndDescriptions) {
    std::string wkt, msg;
    // Code 0 is reported as a failure with a message here, while epsg_wkt_or_empty signals it just
    // by an empty string.
    EXPECT_FALSE(epsg_to_wkt_osr(0, wkt, msg));
    EXPECT_EQ(msg, "无法解析 EPSG:0");
    EXPECT_EQ(epsg_wkt_or_empty(0), "");
    EXPECT_NE(epsg_wkt_or_empty(4490), "");
    std::vector<Point2d> p = {{1, 2}};
    EXPECT_FALSE(transform_points_ogr("garbage", "garbage", p, msg));
    EXPECT_EQ(msg, "解析 WKT 失败");

    std::string d;
    std::string geo;
    epsg_to_builtin_wkt(4490, geo);
    ASSERT_TRUE(crs_description(geo, d, msg));
    // rfind with position 0 can match at the start alone, so this is a prefix test.
    EXPECT_EQ(d.rfind("地理坐标系\n", 0), 0u);
    // A geographic system has no projection, so the parameter line has to be missing.
    EXPECT_EQ(d.find("参数: "), std::string::npos);
    EXPECT_NE(d.find("椭球: CGCS2000\n"), std::string::npos);
    ASSERT_TRUE(crs_description(cgcs2000_gk_wkt(true, 0, 114), d, msg));
    EXPECT_EQ(d.rfind("投影坐标系\n名称: ", 0), 0u) << d;
    EXPECT_NE(d.find("\nEPSG: 4547\n单位: "), std::string::npos) << d;
    // No PROJCS authority: the GEOGCS code is shown.
    std::string noauth = cgcs2000_gk_wkt(true, 0, 114);
    // The GEOGCS inside has an AUTHORITY of its own, so the search runs from the end to find the
    // one of the PROJCS. The length is taken from the clause itself, which leaves the final
    // bracket of the text in place.
    noauth.erase(noauth.rfind(",AUTHORITY"), std::string(",AUTHORITY[\"EPSG\",\"4547\"]").size());
    ASSERT_TRUE(crs_description(noauth, d, msg));
    EXPECT_NE(d.find("EPSG: 4490\n"), std::string::npos) << d;
    EXPECT_FALSE(crs_description("nonsense", d, msg));
    EXPECT_EQ(msg, "解析 WKT 失败");
}

// What kind of system a definition is comes from OSR, not from the words of
// one WKT flavour: a WKT 2 projection is one too.
TEST_F(OsrTest, DescriptionsTellAWkt2ProjectionByItsKind) {
    if (!lqtest::geo_have_program("gdalsrsinfo")) GTEST_SKIP() << "gdalsrsinfo missing";
    const std::string wkt2 = lqtest::geo_run_capture({"gdalsrsinfo", "-o", "wkt2_2019", "EPSG:4547"});
    // WKT 2 writes PROJCRS where WKT 1 writes PROJCS. This makes sure the tool really delivered
    // the newer flavour, or the test would prove nothing.
    ASSERT_NE(wkt2.find("PROJCRS["), std::string::npos) << wkt2;
    std::string d, msg;
    ASSERT_TRUE(crs_description(wkt2, d, msg)) << msg;
    EXPECT_EQ(d.rfind("投影坐标系\n名称: CGCS2000 / 3-degree Gauss-Kruger CM 114E\n", 0), 0u) << d;
    const SrsFacts f = srs_facts(wkt2);
    EXPECT_EQ(f.kind, SrsKind::projected);
    EXPECT_EQ(f.epsg, 4547);
    EXPECT_EQ(f.confidence, 100);
}

// A code found by likeness alone (a projection of the user's own that shares
// only its method with some EPSG system) must not name the definition; one
// the definition states itself, or that matches it in every parameter, must.
TEST_F(OsrTest, FactsNameOnlyTheSystemTheDefinitionIs) {
    // This base system carries no AUTHORITY, so a code found for the texts built on it has to come
    // from comparing parameters.
    const std::string geog =
        "GEOGCS[\"GCS_China_Geodetic_Coordinate_System_2000\",DATUM[\"D_China_2000\",SPHEROID[\"CGCS2000\","
        "6378137.0,298.257222101]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]]";
    auto projcs = [&](const std::string& name, const std::string& method, const std::string& params) {
        return "PROJCS[\"" + name + "\"," + geog + ",PROJECTION[\"" + method + "\"]," + params +
               ",UNIT[\"Meter\",1.0]]";
    };
    // Central meridian 114 with a false easting of 500000 and no zone prefix is what EPSG:4547
    // describes.
    const std::string zone38 =
        "PARAMETER[\"False_Easting\",500000.0],PARAMETER[\"False_Northing\",0.0],PARAMETER[\"Central_Meridian\","
        "114.0],PARAMETER[\"Scale_Factor\",1.0],PARAMETER[\"Latitude_Of_Origin\",0.0]";
    std::string gdal_4547, msg;
    ASSERT_TRUE(epsg_to_wkt_osr(4547, gdal_4547, msg)) << msg;
    // An epsg of 0 means that no code may be reported.
    struct Case {
        std::string what, wkt;
        int32_t epsg;
    };
    // Gauss_Kruger is ESRI's name for the transverse Mercator method, so the second and third rows
    // describe the same projection in different words. The site grid shares that method but
    // differs in its meridian, 114.25, and in both offsets.
    const Case cases[] = {
        {"the definition GDAL writes for EPSG:4547", gdal_4547, 4547},
        {"an ESRI .prj of the same zone", projcs("CGCS2000_3_Degree_GK_CM_114E", "Gauss_Kruger", zone38), 4547},
        {"the same zone as a plain transverse Mercator",
         projcs("CGCS2000_3_Degree_GK_CM_114E", "Transverse_Mercator", zone38), 4547},
        {"a transverse Mercator of the user's own",
         projcs("Site_Grid", "Transverse_Mercator",
                "PARAMETER[\"False_Easting\",200000.0],PARAMETER[\"False_Northing\",-3000000.0],"
                "PARAMETER[\"Central_Meridian\",114.25],PARAMETER[\"Scale_Factor\",1.0],"
                "PARAMETER[\"Latitude_Of_Origin\",0.0]"),
         0},
        {"an Albers projection of the user's own",
         projcs("China_Albers", "Albers",
                "PARAMETER[\"False_Easting\",0.0],PARAMETER[\"False_Northing\",0.0],PARAMETER[\"Central_Meridian\","
                "105.0],PARAMETER[\"Standard_Parallel_1\",25.0],PARAMETER[\"Standard_Parallel_2\",47.0],"
                "PARAMETER[\"Latitude_Of_Origin\",0.0]"),
         0},
    };
    for (const Case& c : cases) {
        SrsFacts f = srs_facts(c.wkt);
        EXPECT_EQ(f.kind, SrsKind::projected) << c.what;
        EXPECT_EQ(f.epsg, c.epsg) << c.what;
        if (c.epsg > 0) {
            EXPECT_GE(f.confidence, 90) << c.what;
            // The label puts the code in full-width brackets. For a definition of the user's own
            // the text "EPSG" must not appear at all, so a guess cannot slip into the label.
            EXPECT_NE(srs_label(f).find("（EPSG:" + std::to_string(c.epsg) + "）"), std::string::npos) << c.what;
        } else {
            EXPECT_EQ(srs_label(f).find("EPSG"), std::string::npos) << c.what << ": " << srs_label(f);
        }
    }
}
