// Overlays of a layer A with a polygon layer B, dissolve, and the overlays
// of selected polygons of one layer.
#pragma once
#include "vector/vector_tool.h"

namespace lq {

// ---- op cores (the text parameter is B's .shp path) ----
bool clip_by_layer_op(const std::vector<VectorFeature>& features,
                      const std::vector<DbfFieldDef>& fields, double p1, double p2, double p3,
                      const char* text, std::vector<OutputGeometry>& out_geoms,
                      std::vector<DbfFieldDef>& out_fields, std::vector<DbfRow>& out_rows,
                      int32_t& shape_type, std::string& message);
// The op cores share one parameter list, so the meaning of p1, p2, p3 and text is set by each op
// and the compiler can't catch a value put in the wrong slot. Layer A arrives in memory as
// features and fields, while B is named only by its path in text.
bool erase_by_layer_op(const std::vector<VectorFeature>& features,
                       const std::vector<DbfFieldDef>& fields, double p1, double p2, double p3,
                       const char* text, std::vector<OutputGeometry>& out_geoms,
                       std::vector<DbfFieldDef>& out_fields, std::vector<DbfRow>& out_rows,
                       int32_t& shape_type, std::string& message);
bool intersect_op(const std::vector<VectorFeature>& features,
                  const std::vector<DbfFieldDef>& fields, double p1, double p2, double p3,
                  const char* text, std::vector<OutputGeometry>& out_geoms,
                  std::vector<DbfFieldDef>& out_fields, std::vector<DbfRow>& out_rows,
                  int32_t& shape_type, std::string& message);
// Results come back only through the reference parameters: geometries, field definitions, rows and
// the shape type. The input features and fields are const.
bool union_op(const std::vector<VectorFeature>& features, const std::vector<DbfFieldDef>& fields,
              double p1, double p2, double p3, const char* text,
              std::vector<OutputGeometry>& out_geoms, std::vector<DbfFieldDef>& out_fields,
              std::vector<DbfRow>& out_rows, int32_t& shape_type, std::string& message);
// p1 = field index.
bool dissolve_op(const std::vector<VectorFeature>& features, const std::vector<DbfFieldDef>& fields,
                 double p1, double p2, double p3, const char* text,
                 std::vector<OutputGeometry>& out_geoms, std::vector<DbfFieldDef>& out_fields,
                 std::vector<DbfRow>& out_rows, int32_t& shape_type, std::string& message);

// The counts follow their own rows here (a, na, b, nb), while extend_attribute_row takes both rows
// first and then both counts. Swapped counts still compile in either call, so check the order when
// changing one for the other.
DbfRow join_attribute_rows(const DbfRow& a, size_t na, const DbfRow& b, size_t nb);
DbfRow extend_attribute_row(const DbfRow& a, const DbfRow& b, size_t na, size_t nb);

// ---- file-level entries ----
bool tool_clip(const std::string& in, const std::string& clip, const std::string& out,
               std::string& message);
bool tool_erase(const std::string& in, const std::string& b, const std::string& out,
                std::string& message);
bool tool_intersect(const std::string& in, const std::string& b, const std::string& out,
                    std::string& message);
bool tool_union(const std::string& in, const std::string& b, const std::string& out,
                std::string& message);
// The one file-level entry with a single input layer. The int field_index matches the core's
// double p1, which holds every 32-bit integer exactly.
bool tool_dissolve(const std::string& in, const std::string& out, int field_index,
                   std::string& message);
// This entry and the four after it have no op core declared above; they take their layers as file
// paths only.
bool tool_identity(const std::string& a, const std::string& b, const std::string& out,
                   std::string& message);
bool tool_symmetric_difference(const std::string& a, const std::string& b,
                               const std::string& out, std::string& message);
bool tool_update(const std::string& a, const std::string& b, const std::string& out,
                 std::string& message);
// mode and join_type are neighbouring ints, so swapping them compiles without a warning.
bool tool_spatial_join(const std::string& a, const std::string& b, const std::string& out,
                       int mode, int join_type, double max_distance, std::string& message);
bool tool_split_by_layer(const std::string& a, const std::string& b, const std::string& out,
                         std::string& message);

// ---- editing operations on selected polygons ----
struct PolygonReplacement {
    // -1 is no valid position in a feature list, so an entry that was never filled in can't be
    // taken for feature 0.
    int32_t index = -1;
    // A list, because one polygon can become several: subtracting a strip that runs right across
    // it leaves two pieces under the same index.
    std::vector<PolygonWithHoles> polygons;
};
// Gives back one list of polygons and no removals or replacements, unlike overlay_selected_op.
// Both take the features as const, so applying the result to the layer is left to the caller.
bool merge_selected_op(const std::vector<VectorFeature>& features,
                       const std::vector<int32_t>& selection, std::vector<PolygonWithHoles>& out,
                       std::string& message);
// code 0 union, 1 common overlap, 2 each minus the last, 3 each clipped to the last.
bool overlay_selected_op(const std::vector<VectorFeature>& features,
                         const std::vector<int32_t>& selection, int code,
                         std::vector<int32_t>& removals,
                         std::vector<PolygonReplacement>& replacements, std::string& message);

// Qualifying polygon: kind 2 with at least three points in its outer ring.
bool is_qualifying_polygon(const VectorFeature& f);

}  // namespace lq
