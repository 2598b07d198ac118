// Feature-by-feature tools of one layer, and the format conversion.
#pragma once
#include "vector/vector_tool.h"

namespace lq {

// Shared signature of the operations below, the same parameter list as grid_op, so they can be
// handed to run_op_tool as a function argument. p1 to p3 and text are general slots whose meaning
// belongs to the operation. Results come back through the reference parameters, so callers own the
// vectors.
#define LQ_OP_CORE(name)                                                                       \
    bool name(const std::vector<VectorFeature>& features, const std::vector<DbfFieldDef>& fields, \
              double p1, double p2, double p3, const char* text,                             \
              std::vector<OutputGeometry>& out_geoms, std::vector<DbfFieldDef>& out_fields,  \
              std::vector<DbfRow>& out_rows, int32_t& shape_type, std::string& message)

LQ_OP_CORE(vertices_to_points_op);
LQ_OP_CORE(add_length_field);
LQ_OP_CORE(convex_hull_op);
LQ_OP_CORE(select_by_attribute_op);  // p1 field index, text value
LQ_OP_CORE(select_by_extent_op);     // p1 x0, p2 y0, p3 x1
LQ_OP_CORE(near_op);
LQ_OP_CORE(explode_multipart_op);
LQ_OP_CORE(feature_to_point_op);
// Takes an int direction in place of p1 to p3 and text, so its type differs from the macro's and
// it does not fit where an operation of the common signature is expected.
bool convert_geometry_op(const std::vector<VectorFeature>& features,
                         const std::vector<DbfFieldDef>& fields, int direction,
                         std::vector<OutputGeometry>& out_geoms, std::vector<DbfFieldDef>& out_fields,
                         std::vector<DbfRow>& out_rows, int32_t& shape_type, std::string& message);

bool tool_vertices_to_points(const std::string& in, const std::string& out, std::string& message);
bool tool_feature_to_point(const std::string& in, const std::string& out, std::string& message);
bool tool_add_length_field(const std::string& in, const std::string& out, std::string& message);
bool tool_convex_hull(const std::string& in, const std::string& out, std::string& message);
bool tool_explode_multipart(const std::string& in, const std::string& out, std::string& message);
// By the note on select_by_attribute_op, field_index travels in the double p1 and value in text. A
// double holds a 32-bit int exactly, so the index survives the trip.
bool tool_select_by_attribute(const std::string& in, const std::string& out, int field_index,
                              const std::string& value, std::string& message);
bool tool_clip_by_extent(const std::string& in, const std::string& out, double x0, double y0,
                         double x1, std::string& message);
// direction has the type of the same parameter of convert_geometry_op, not of the double slots.
bool tool_polygon_line_convert(const std::string& in, const std::string& out, int direction,
                               std::string& message);
bool tool_near(const std::string& in, const std::string& out, std::string& message);
// format: 0 Shapefile, 1 GeoPackage, 2 KML, 3 DXF, 4 CSV (WKT), 5 coordinate text.
bool tool_vector_convert(const std::string& in, const std::string& out, int format,
                         std::string& message);

}  // namespace lq
