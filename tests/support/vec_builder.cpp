/*
 * Builds vector features in memory, writes them as a Shapefile layer and reads layers back for
 * comparison. The kind set by the feature makers (0 line, 1 point, 2 polygon) decides how
 * vec_write_layer stores them.
 */
#include "tests/support/vec_builder.h"

#include "core/geom/planar.h"
#include "core/vector/shp_reader.h"
#include "core/vector/shp_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace lqtest {

lq::Ring vec_rect(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

lq::VectorFeature vec_polygon(const lq::Ring& outer, std::vector<std::string> attrs,
                              std::vector<lq::Ring> holes) {
    lq::VectorFeature f;
    f.kind = 2;
    f.points = outer;
    f.attrs = std::move(attrs);
    f.parts = std::move(holes);
    return f;
}

lq::VectorFeature vec_line(const lq::Ring& pts, std::vector<std::string> attrs) {
    lq::VectorFeature f;
    f.kind = 0;
    f.points = pts;
    f.attrs = std::move(attrs);
    return f;
}

lq::VectorFeature vec_point(double x, double y, std::vector<std::string> attrs) {
    lq::VectorFeature f;
    f.kind = 1;
    // A point is held as two equal vertices; vec_write_layer writes only the first.
    f.points = {{x, y}, {x, y}};
    f.attrs = std::move(attrs);
    return f;
}

lq::DbfFieldDef vec_field(const char* name, char type, int length, int decimals) {
    lq::DbfFieldDef d;
    // Shorter names are padded with zeros. A name of 11 or more characters leaves no terminator,
    // hence the bounded length in vec_field_name.
    std::strncpy(d.name, name, 11);
    d.type = type;
    d.length = static_cast<uint8_t>(length);
    d.decimals = static_cast<uint8_t>(decimals);
    return d;
}

void vec_write_layer(const std::string& path, const std::vector<lq::VectorFeature>& features,
                     const std::vector<lq::DbfFieldDef>& fields, const std::string& prj,
                     const char* cpg) {
    // A polygon wins whatever the order: kinds 1, 2, 1 give type 5.
    int32_t type = 3;
    for (const auto& f : features) {
        if (f.kind == 2) type = 5;
        if (f.kind == 1 && type != 5) type = 1;
    }
    std::vector<lq::OutputGeometry> geoms;
    std::vector<lq::DbfRow> rows;
    for (const auto& f : features) {
        lq::OutputGeometry g;
        // The outer ring must come first, followed by the holes.
        g.parts.push_back(f.kind == 1 ? lq::Ring{f.points[0]} : f.points);
        for (const auto& p : f.parts) g.parts.push_back(p);
        geoms.push_back(g);
        rows.push_back(f.attrs);
    }
    std::string err;
    // A fatal assertion returns from the function, which therefore has to be void.
    ASSERT_TRUE(lq::write_shp_layer(path, type, geoms, fields, rows, prj, err, cpg)) << err;
}

lq::VectorLayer vec_read_layer(const std::string& path) {
    lq::VectorLayer l;
    std::string err;
    EXPECT_TRUE(lq::read_shp_layer(path, l.features, l.fields, l.rows, l.prj, err, true)) << err;
    return l;
}

// Absolute values make ring direction irrelevant: a 10 x 10 square with a 2 x 2 hole gives 96.
double vec_feature_area(const lq::VectorFeature& f) {
    double a = std::fabs(lq::ring_signed_area(f.points));
    for (const auto& h : f.parts) a -= std::fabs(lq::ring_signed_area(h));
    return a;
}

std::string vec_field_name(const lq::DbfFieldDef& f) { return std::string(f.name, strnlen(f.name, 11)); }

}  // namespace lqtest
