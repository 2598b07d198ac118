/*
 * Produces reference numbers for the vector tests by two routes: ogrinfo runs SQL over a written
 * file and its printed answer is parsed, or GEOS computes areas from rings or from WKB. Ring
 * records pass through one even-odd builder before they are measured, buffered or intersected. A
 * failure comes back as an empty vector, as facts of -1 or as NaN, so a numeric comparison in a
 * test fails instead of passing by accident. Each GEOS function opens its own context and destroys
 * its geometries before that context closes.
 */
#include "tests/vector/vector_oracle.h"

#include "tests/support/geo_run.h"
#include "tests/support/test_paths.h"

#include <geos_c.h>
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <sstream>

namespace lqtest {

std::vector<double> ogr_sql_row(const std::string& source, const std::string& sql) {
    int st = 0;
    std::string out = geo_run_capture({"ogrinfo", "-q", "-ro", "-dialect", "SQLite", "-sql", sql, source}, "", &st);
    std::vector<double> v;
    if (st != 0) return v;
    std::istringstream in(out);
    std::string line;
    bool first = false;
    while (std::getline(in, line)) {
        if (line.find("OGRFeature") != std::string::npos) {
            // A second feature header ends the first row; lines ahead of the first header are
            // skipped below.
            if (first) break;
            first = true;
            continue;
        }
        auto eq = line.find(" = ");
        if (!first || eq == std::string::npos) continue;
        std::string t = line.substr(eq + 3);
        double d = 0;
        // Reads the number after " = " without regard to the locale. A value that is no number
        // becomes NaN rather than being dropped, so later columns keep their positions.
        auto r = std::from_chars(t.data(), t.data() + t.size(), d);
        v.push_back(r.ec == std::errc() ? d : NAN);
    }
    return v;
}

LayerFacts ogr_layer_facts(const std::string& shp) {
    // The layer is named after the file's stem: "/tmp/a.shp" gives "a". Without a slash rfind
    // returns npos, and npos + 1 wraps to 0, which keeps the whole name.
    std::string layer = shp.substr(shp.rfind('/') + 1);
    layer = layer.substr(0, layer.rfind('.'));
    std::vector<double> v = ogr_sql_row(
        shp, "SELECT COUNT(*), SUM(ST_IsValid(geometry)), SUM(ST_Area(geometry)), SUM(ST_NPoints(geometry)) FROM \"" +
                 layer + "\"");
    LayerFacts f;
    // Any other number of values means the query failed, and the facts stay at -1.
    if (v.size() == 4) f = {v[0], v[1], v[2], v[3]};
    return f;
}

std::string run_vector_cli(const std::vector<std::string>& args, int* status) {
    std::vector<std::string> argv{bin_dir() + "/lq-run-tool", "--vector"};
    argv.insert(argv.end(), args.begin(), args.end());
    return geo_run_capture(argv, "", status);
}

void expect_ok(const std::vector<std::string>& args) {
    int st = -1;
    std::string out = run_vector_cli(args, &st);
    EXPECT_EQ(st, 0) << out;
    // rfind with position 0 tests the prefix alone, without searching the rest of the output.
    EXPECT_EQ(out.rfind("OK\n", 0), 0u) << out;
}

void expect_all_valid(const LayerFacts& facts, const std::string& what) {
    // Needed beside the equality: an empty layer has 0 features, and a failed query gives -1 for
    // both numbers, which would compare equal.
    EXPECT_GT(facts.count, 0) << what;
    EXPECT_EQ(facts.valid, facts.count) << what;
}

namespace {

// Owns a GEOS context. It is declared ahead of the geometries made with it, since they must be
// destroyed while the handle is still open.
struct Geos {
    GEOSContextHandle_t h = GEOS_init_r();
    ~Geos() { GEOS_finish_r(h); }
};

GEOSGeometry* ring_geom(GEOSContextHandle_t h, const lq::Ring& r) {
    // Takes an open ring that is not empty and repeats its first point at the end, since GEOS
    // accepts only closed linear rings. The new ring owns the coordinate sequence.
    GEOSCoordSequence* cs = GEOSCoordSeq_create_r(h, static_cast<unsigned>(r.size() + 1), 2);
    for (size_t i = 0; i <= r.size(); ++i) {
        const lq::Point2d& p = r[i % r.size()];
        GEOSCoordSeq_setXY_r(h, cs, static_cast<unsigned>(i), p.x, p.y);
    }
    return GEOSGeom_createLinearRing_r(h, cs);
}

// Every ring becomes a polygon; the record is their even-odd union, which
// is what nesting by containment means for rings that never touch.
GEOSGeometry* record_geom(GEOSContextHandle_t h, const std::vector<lq::Ring>& rings) {
    GEOSGeometry* acc = nullptr;
    for (lq::Ring r : rings) {
        // The ring is a copy, so dropping its closing point leaves the caller's record alone;
        // ring_geom adds the point again.
        if (r.size() >= 2 && r.front().x == r.back().x && r.front().y == r.back().y) r.pop_back();
        if (r.size() < 3) continue;
        GEOSGeometry* p = GEOSGeom_createPolygon_r(h, ring_geom(h, r), nullptr, 0);
        if (!acc) {
            acc = p;
            continue;
        }
        // A 100 by 100 ring and a 10 by 10 ring inside it leave 10000 - 100 = 9900; a third ring
        // inside the hole would add its area back. The result is a new geometry, so both operands
        // are freed.
        GEOSGeometry* x = GEOSSymDifference_r(h, acc, p);
        GEOSGeom_destroy_r(h, acc);
        GEOSGeom_destroy_r(h, p);
        acc = x;
    }
    return acc;
}

double area_of(GEOSContextHandle_t h, GEOSGeometry* g) {
    // Stays NaN for a null geometry, which keeps a failed operation apart from an empty result of
    // area 0.
    double a = NAN;
    if (g) GEOSArea_r(h, g, &a);
    return a;
}

}  // namespace

double geos_area(const std::vector<lq::Ring>& record) {
    Geos g;
    GEOSGeometry* r = record_geom(g.h, record);
    double a = area_of(g.h, r);
    if (r) GEOSGeom_destroy_r(g.h, r);
    return a;
}

namespace {

double buffered_area(GEOSContextHandle_t h, const GEOSGeometry* g, double distance, bool mitre, double mitre_limit) {
    // The segments per quarter circle stay at the GEOS default, so a round join is a polygon
    // slightly smaller than the true arc.
    GEOSBufferParams* p = GEOSBufferParams_create_r(h);
    GEOSBufferParams_setJoinStyle_r(h, p, mitre ? GEOSBUF_JOIN_MITRE : GEOSBUF_JOIN_ROUND);
    GEOSBufferParams_setMitreLimit_r(h, p, mitre_limit);
    GEOSGeometry* b = GEOSBufferWithParams_r(h, g, p, distance);
    double a = area_of(h, b);
    if (b) GEOSGeom_destroy_r(h, b);
    GEOSBufferParams_destroy_r(h, p);
    return a;
}

}  // namespace

double geos_buffer_area(const std::vector<lq::Ring>& record, double distance, bool mitre, double mitre_limit) {
    Geos g;
    GEOSGeometry* r = record_geom(g.h, record);
    if (!r) return NAN;
    double a = buffered_area(g.h, r, distance, mitre, mitre_limit);
    GEOSGeom_destroy_r(g.h, r);
    return a;
}

double geos_buffer_area(const std::string& shp, double distance, double mitre_limit) {
    std::string layer = shp.substr(shp.rfind('/') + 1);
    layer = layer.substr(0, layer.rfind('.'));
    // Hex text lets the binary geometry pass through ogrinfo's printed output unharmed.
    std::string out = geo_run_capture({"ogrinfo", "-q", "-ro", "-dialect", "SQLite", "-sql",
                                       "SELECT hex(AsBinary(geometry)) AS wkb FROM \"" + layer + "\"", shp});
    auto at = out.find("wkb (String) = ");
    if (at == std::string::npos) return NAN;
    // 15 is the length of "wkb (String) = ". The first match belongs to the first record, and the
    // hex runs to the end of that line.
    at += 15;
    std::string hex = out.substr(at, out.find('\n', at) - at);
    Geos g;
    GEOSWKBReader* reader = GEOSWKBReader_create_r(g.h);
    GEOSGeometry* geom =
        GEOSWKBReader_readHEX_r(g.h, reader, reinterpret_cast<const unsigned char*>(hex.data()), hex.size());
    GEOSWKBReader_destroy_r(g.h, reader);
    if (!geom) return NAN;
    double a = buffered_area(g.h, geom, distance, true, mitre_limit);
    GEOSGeom_destroy_r(g.h, geom);
    return a;
}

double geos_intersection_area(const std::vector<lq::Ring>& a, const std::vector<lq::Ring>& b) {
    Geos g;
    GEOSGeometry* x = record_geom(g.h, a);
    GEOSGeometry* y = record_geom(g.h, b);
    // A record without a usable ring gives NaN, whereas two records that do not meet give 0.
    GEOSGeometry* i = x && y ? GEOSIntersection_r(g.h, x, y) : nullptr;
    double area = area_of(g.h, i);
    for (GEOSGeometry* q : {x, y, i})
        if (q) GEOSGeom_destroy_r(g.h, q);
    return area;
}

}  // namespace lqtest
