// Vertex-level cleaning: Douglas-Peucker thinning, smoothing, and repair of
// repeated vertices, degenerate features and open polygon rings.
#pragma once
#include "vector/vector_tool.h"

namespace lq {

// Thins the ring it is given in place, so a caller that still needs the full vertex list must copy
// it first.
void douglas_peucker(Ring& points, double tolerance);
// The open form measures distances from the chord between two fixed end points. On a closed ring
// those ends coincide and the chord has no length, hence a form of its own for rings.
void simplify_closed_ring(Ring& points, double tolerance);
bool simplify_op(const std::vector<VectorFeature>& features, const std::vector<DbfFieldDef>& fields,
                 double p1, double p2, double p3, const char* text,
                 std::vector<OutputGeometry>& out_geoms, std::vector<DbfFieldDef>& out_fields,
                 std::vector<DbfRow>& out_rows, int32_t& shape_type, std::string& message);
bool smooth_lines_op(const std::vector<VectorFeature>& features,
                     const std::vector<DbfFieldDef>& fields, double p1, double p2, double p3,
                     const char* text, std::vector<OutputGeometry>& out_geoms,
                     std::vector<DbfFieldDef>& out_fields, std::vector<DbfRow>& out_rows,
                     int32_t& shape_type, std::string& message);
// Takes file paths, unlike the two operations above, which get features already read and hand back
// geometries and rows.
bool repair_geometry_op(const std::string& input, const std::string& output, std::string& message);

bool tool_simplify(const std::string& in, const std::string& out, double tolerance,
                   std::string& message);
bool tool_smooth_lines(const std::string& in, const std::string& out, int iterations,
                       std::string& message);

}  // namespace lq
