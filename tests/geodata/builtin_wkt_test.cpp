/*
 * Checks the WKT texts the program builds for EPSG codes, first as plain strings and then through
 * GDAL. The string tests cover lookups by code, Gauss-Kruger texts made from a zone or a central
 * meridian, and the helpers that read a name or a zone back out of a text. The last test loads
 * GDAL, turns texts from the same generators into spatial references and compares the codes found
 * with the expected ones. A failure in the string tests therefore points at the generators or name
 * readers, while a failure in the last test alone points at how GDAL understands the wording.
 */
#include "core/crs/builtin_wkt.h"
#include "core/crs/osr_ops.h"
#include "core/gdal/gdal_api.h"

#include <gtest/gtest.h>

using namespace lq;

namespace {
std::string builtin(int code) {
    std::string w;
    // EXPECT rather than ASSERT: ASSERT returns without a value, so it cannot be used in a
    // function that returns a string. After a failed lookup the caller goes on with whatever w
    // holds.
    EXPECT_TRUE(epsg_to_builtin_wkt(code, w)) << code;
    return w;
}
bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }
}  // namespace

TEST(BuiltinWkt, GeographicRows) {
    // EPSG:4979 is WGS 84 with a height axis; the lookup serves it the same two-dimensional text
    // as 4326.
    EXPECT_EQ(builtin(4326), builtin(4979));
    EXPECT_EQ(builtin(4490),
              "GEOGCS[\"GCS_China_Geodetic_Coordinate_System_2000\",DATUM[\"D_China_2000\","
              "SPHEROID[\"CGCS2000\",6378137.0,"
              "298.257222101]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]]");
}

TEST(BuiltinWkt, WrongDatumKeysAreNotServed) {
    // A refused code must leave the output string alone, and this marker shows that nothing was
    // written to it.
    std::string w = "keep";
    EXPECT_FALSE(epsg_to_builtin_wkt(4617, w));
    EXPECT_FALSE(epsg_to_builtin_wkt(4936, w));
    EXPECT_EQ(w, "keep");
    EXPECT_TRUE(has(builtin(4612), "GCS_JGD_2000"));
}

TEST(BuiltinWkt, ZoneRanges) {
    struct Case { int code; const char* name; const char* fe; const char* cm; const char* scale; };
    // Three-degree zone n has its meridian at 3n, so 39 gives 117; six-degree zone n has it at
    // 6n-3, so 21 gives 123; UTM zone 50 gives 6*50-183 = 117. The Gauss-Kruger false easting
    // carries the zone number, 39*1000000+500000 = 39500000, while UTM keeps 500000. Zones 25 and
    // 45 are the two ends of the three-degree range.
    const Case cases[] = {
        {4527, "CGCS2000_3_Degree_GK_Zone_39", "39500000", "117", "1.0"},
        {4513, "CGCS2000_3_Degree_GK_Zone_25", "25500000", "75", "1.0"},
        {4533, "CGCS2000_3_Degree_GK_Zone_45", "45500000", "135", "1.0"},
        {4499, "CGCS2000_6_Degree_GK_Zone_21", "21500000", "123", "1.0"},
        {2401, "Beijing_1954_3_Degree_GK_Zone_25", "25500000", "75", "1.0"},
        {2327, "Xian_1980_6_Degree_GK_Zone_13", "13500000", "75", "1.0"},
        {32650, "WGS_1984_UTM_Zone_50N", "500000", "117", "0.9996"},
    };
    for (const auto& c : cases) {
        const std::string w = builtin(c.code);
        EXPECT_TRUE(has(w, std::string("PROJCS[\"") + c.name + "\"")) << w;
        // The closing bracket is part of the pattern so that the whole number is compared; without
        // it "117" would also accept 1170 or 117.5.
        EXPECT_TRUE(has(w, std::string("\"False_Easting\",") + c.fe + "]")) << w;
        EXPECT_TRUE(has(w, std::string("\"Central_Meridian\",") + c.cm + "]")) << w;
        EXPECT_TRUE(has(w, std::string("\"Scale_Factor\",") + c.scale + "]")) << w;
    }
    std::string w;
    // 4533 is zone 45, the end of the zone series. 4534 begins the series named by meridian, so
    // the range must stop before it.
    EXPECT_FALSE(epsg_to_builtin_wkt(4534, w));
    EXPECT_FALSE(epsg_to_builtin_wkt(102100, w));
    EXPECT_EQ(builtin(3857), mercator_wkt(true));
    EXPECT_EQ(builtin(3395), mercator_wkt(false));
}

TEST(BuiltinWkt, Cgcs2000GaussKruger) {
    // The meridian argument is 0, so it follows from the zone: 38*3 = 114. The code counts from
    // zone 25 at 4513, giving 4513+13 = 4526.
    std::string z38 = cgcs2000_gk_wkt(true, 38, 0);
    EXPECT_TRUE(has(z38, "\"Central_Meridian\",114]"));
    EXPECT_TRUE(has(z38, "\"False_Easting\",38500000.0]"));
    EXPECT_TRUE(has(z38, "AUTHORITY[\"EPSG\",\"4526\"]]"));
    // With a meridian instead of a zone, the false easting has no zone prefix and the code comes
    // from the other series, which starts at 75E with 4534: 4534+(114-75)/3 = 4547.
    std::string cm114 = cgcs2000_gk_wkt(true, 0, 114);
    EXPECT_TRUE(has(cm114, "PROJCS[\"CGCS2000_3_Degree_GK_CM_114E\""));
    EXPECT_TRUE(has(cm114, "\"False_Easting\",500000.0]"));
    EXPECT_TRUE(has(cm114, "AUTHORITY[\"EPSG\",\"4547\"]]"));
    EXPECT_TRUE(has(cgcs2000_gk_wkt(false, 0, 117), "AUTHORITY[\"EPSG\",\"4509\"]]"));
    // Neither a zone nor a meridian is given, so there is no system to name.
    EXPECT_FALSE(has(cgcs2000_gk_wkt(true, 0, 0), "AUTHORITY"));
    // Meridians and zones that no EPSG system has get no code rather than a
    // code that names another meridian.
    EXPECT_FALSE(has(cgcs2000_gk_wkt(true, 0, 60), "AUTHORITY"));
    // 115 is not a multiple of three, so it lies between two three-degree meridians.
    EXPECT_FALSE(has(cgcs2000_gk_wkt(true, 0, 115), "AUTHORITY"));
    // Zone 50 would lie at 150E. Counting on from zone 38 at 4526 would reach 4538, which is the
    // meridian series at 87E.
    EXPECT_FALSE(has(cgcs2000_gk_wkt(true, 50, 0), "AUTHORITY"));
    EXPECT_FALSE(has(cgcs2000_gk_wkt(false, 24, 0), "AUTHORITY"));
}

TEST(BuiltinWkt, ZoneFromName) {
    auto local = [](const std::string& name) { return "LOCAL_CS[\"" + name + "\",UNIT[\"m\",1]]"; };
    struct Case { std::string name; std::string expect; };
    // An empty expect means the input must come back unchanged. A name without a zone width, such
    // as "CGCS2000 Zone 19", is read as six-degree. Here -1 marks the argument that is not given.
    const Case cases[] = {
        {"CGCS2000 / 3-degree Gauss-Kruger CM 114E", cgcs2000_gk_wkt(true, -1, 114)},
        {"CGCS2000 3-degree zone 38", cgcs2000_gk_wkt(true, 38, -1)},
        {"CGCS2000 Zone 19", cgcs2000_gk_wkt(false, 19, -1)},
        // The spellings the toolbox writes itself.
        {"CGCS2000_3_Degree_GK_CM_114E", cgcs2000_gk_wkt(true, -1, 114)},
        {"CGCS2000_3_Degree_GK_Zone_39", cgcs2000_gk_wkt(true, 39, -1)},
        {"CGCS2000_6_Degree_GK_Zone_20", cgcs2000_gk_wkt(false, 20, -1)},
        // Nothing to read, or another datum: unchanged.
        {"my local grid", ""},
        {"Xian_1980_3_Degree_GK_Zone_38", ""},
        {"Beijing 1954 / 3-degree Gauss-Kruger zone 38", ""},
    };
    for (const auto& c : cases) {
        const std::string in = local(c.name);
        EXPECT_EQ(gk_zone_from_name(in), c.expect.empty() ? in : c.expect) << c.name;
    }
    // A PROJCS text is left alone even though its name holds a zone. A rewrite would show, since
    // the table writes the false easting as 39500000 and the generator writes it with a decimal
    // part.
    const std::string projcs = builtin(4527);
    EXPECT_EQ(gk_zone_from_name(projcs), projcs);
}

TEST(BuiltinWkt, CsName) {
    EXPECT_EQ(wkt_cs_name(builtin(4527)), "CGCS2000_3_Degree_GK_Zone_39");
    EXPECT_EQ(wkt_cs_name(builtin(4490)), "GCS_China_Geodetic_Coordinate_System_2000");
    // A text that is neither projected nor geographic yields no name, and neither does one whose
    // quote is not closed.
    EXPECT_EQ(wkt_cs_name("LOCAL_CS[\"x\"]"), "");
    EXPECT_EQ(wkt_cs_name("GEOGCS[\"open"), "");
}

// GDAL must read the built-in texts as the EPSG systems they stand for.
TEST(BuiltinWkt, GdalIdentifiesBuiltinSystems) {
    ASSERT_TRUE(load_gdal());
    GdalApi& g = gdal();
    ASSERT_TRUE(g.OSRIsSame && g.OSRImportFromEPSG && g.OSRGetAuthorityCode);
    OGRErr (*auto_identify)(OGRSpatialReferenceH) = nullptr;
    ASSERT_TRUE(bind_gdal_symbol("OSRAutoIdentifyEPSG", reinterpret_cast<void**>(&auto_identify)));
    auto srs = [&](const std::string& wkt) {
        // The new handle passes to the caller, which has to destroy it.
        OGRSpatialReferenceH a = g.OSRNewSpatialReference(nullptr);
        // OSRImportFromWkt moves the pointer past the text it has read, so it gets a local
        // pointer; the string itself stays as it was.
        char* p = const_cast<char*>(wkt.c_str());
        EXPECT_EQ(g.OSRImportFromWkt(a, &p), OGRERR_NONE);
        return a;
    };
    auto identified = [&](const std::string& wkt) {
        OGRSpatialReferenceH a = srs(wkt);
        std::string code;
        if (auto_identify(a) == OGRERR_NONE) {
            // The returned pointer belongs to the spatial reference, so the code is copied into a
            // string before the handle is destroyed.
            const char* c = g.OSRGetAuthorityCode(a, nullptr);
            code = c ? c : "";
        }
        g.OSRDestroySpatialReference(a);
        return code;
    };
    auto same = [&](const std::string& wkt, int code) {
        OGRSpatialReferenceH a = srs(wkt);
        OGRSpatialReferenceH b = g.OSRNewSpatialReference(nullptr);
        // The comparison runs only if the import worked; otherwise b would be an empty system and
        // the result would say nothing about the text.
        bool ok = g.OSRImportFromEPSG(b, code) == OGRERR_NONE && g.OSRIsSame(a, b);
        g.OSRDestroySpatialReference(a);
        g.OSRDestroySpatialReference(b);
        return ok;
    };
    EXPECT_EQ(identified(cgcs2000_gk_wkt(true, 0, 114)), "4547");
    EXPECT_EQ(identified(cgcs2000_gk_wkt(true, 39, 0)), "4527");
    EXPECT_EQ(identified(cgcs2000_gk_wkt(false, 0, 117)), "4509");
    EXPECT_EQ(identified(cgcs2000_gk_wkt(false, 20, 0)), "4498");
    EXPECT_TRUE(same(builtin(32650), 32650));
    EXPECT_TRUE(same(builtin(4326), 4326));

    // The .prj texts of the zone table carry no AUTHORITY: GDAL must still
    // find the system they describe as its best match.
    OGRSpatialReferenceH* (*find_matches)(OGRSpatialReferenceH, char**, int*, int**) = nullptr;
    void (*free_array)(OGRSpatialReferenceH*) = nullptr;
    ASSERT_TRUE(bind_gdal_symbol("OSRFindMatches", reinterpret_cast<void**>(&find_matches)));
    ASSERT_TRUE(bind_gdal_symbol("OSRFreeSRSArray", reinterpret_cast<void**>(&free_array)));
    auto best = [&](int code, int& confidence) {
        OGRSpatialReferenceH a = srs(builtin(code));
        int n = 0;
        int* conf = nullptr;
        // GDAL sorts the matches by falling confidence, so entry 0 is the best one. If there is no
        // match, the result stays an empty string with confidence 0.
        OGRSpatialReferenceH* m = find_matches(a, nullptr, &n, &conf);
        std::string found;
        confidence = 0;
        if (m && n > 0) {
            const char* c = g.OSRGetAuthorityCode(m[0], nullptr);
            found = c ? c : "";
            confidence = conf[0];
        }
        // The array of systems and the confidence list are separate allocations with different
        // release functions. The code was copied out of m[0] before this.
        if (m) free_array(m);
        if (conf && g.VSIFree) g.VSIFree(conf);
        g.OSRDestroySpatialReference(a);
        return found;
    };
    struct Case { int code; int min_confidence; };
    // The six-degree CGCS2000 zones keep this toolbox's own names, which
    // differ from ESRI's, hence the lower confidence.
    for (Case c : {Case{4490, 100}, Case{4527, 100}, Case{4513, 100}, Case{4499, 70}, Case{2401, 100},
                   Case{32650, 100}, Case{4214, 100}}) {
        int conf = 0;
        EXPECT_EQ(best(c.code, conf), std::to_string(c.code));
        EXPECT_GE(conf, c.min_confidence) << c.code;
    }
}
