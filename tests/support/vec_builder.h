// Small Shapefile layers for the vector tool tests: rings, features and
// sets written in a few lines, and a reader of what a tool wrote.
#pragma once
#include "core/vector/vector_records.h"

#include <string>
#include <vector>

namespace lqtest {

lq::Ring vec_rect(double x0, double y0, double x1, double y1);  // counter-clockwise, open
lq::VectorFeature vec_polygon(const lq::Ring& outer, std::vector<std::string> attrs = {},
                              std::vector<lq::Ring> holes = {});
lq::VectorFeature vec_line(const lq::Ring& pts, std::vector<std::string> attrs = {});
lq::VectorFeature vec_point(double x, double y, std::vector<std::string> attrs = {});
lq::DbfFieldDef vec_field(const char* name, char type = 'C', int length = 20, int decimals = 0);

// Writes the features as one set (shape type from their kinds: any polygon
// 5, any point 1, else 3); rows are the features' attribute texts.
void vec_write_layer(const std::string& path, const std::vector<lq::VectorFeature>& features,
                     const std::vector<lq::DbfFieldDef>& fields, const std::string& prj = "",
                     const char* cpg = nullptr);
// Reads a set back (holes nested); fails the test when it cannot.
lq::VectorLayer vec_read_layer(const std::string& path);
double vec_feature_area(const lq::VectorFeature& f);  // outer minus holes
std::string vec_field_name(const lq::DbfFieldDef& f);

}  // namespace lqtest
