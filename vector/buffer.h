// Buffers built from the system's own ring and polyline offsetting: points
// become circles, lines bands, polygons grow or shrink with sharp corners
// (cut square at twice the distance where a corner is sharper than 60°).
#pragma once
#include "vector/vector_tool.h"

namespace lq {

bool buffer_features(const std::vector<VectorFeature>& features,
                     const std::vector<DbfFieldDef>& fields, double p1, double p2, double p3,
                     const char* text, std::vector<OutputGeometry>& out_geoms,
                     std::vector<DbfFieldDef>& out_fields, std::vector<DbfRow>& out_rows,
                     int32_t& shape_type, std::string& message);
Ring make_circle(double x, double y, double r, int n);
Ring offset_ring(const Ring& ring, double d);
std::vector<Ring> offset_ring_cleaned(const Ring& ring, double d);
std::vector<Ring> split_self_crossing_ring(const Ring& ring);
// side < 0: right, else left.
bool offset_line_op(const Ring& points, double d, int side, Ring& out, std::string& message);

bool tool_buffer(const std::string& in, const std::string& out, double distance,
                 std::string& message);

}  // namespace lq
