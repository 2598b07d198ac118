// Reordering and cutting a layer: sort by a turning ray, split lines at
// vertices or at points, one set per attribute value.
#pragma once
#include "vector/vector_tool.h"

namespace lq {

// mode 0 NW clockwise, 1 NW counter-clockwise, 2 NE clockwise, 3 NE
// counter-clockwise; anything else 0. Keys from the layer's centre.
std::vector<size_t> sort_order(const std::vector<VectorFeature>& features, int mode);
bool tool_sort_features(const std::string& in, const std::string& out, int mode, int unused,
                        std::string& message);
// mode 1: at the points of `points_shp` within `tolerance`; else at every vertex.
bool tool_split_lines(const std::string& in, const std::string& out, int mode,
                      const std::string& points_shp, double tolerance, std::string& message);
// The pieces of one line between its cut fractions; each piece keeps the
// line's vertices between its two cut points.
std::vector<Ring> split_line_at_fractions(const Ring& line, std::vector<double> fractions);
// The text is the output folder; `prj` travels through the fields' owner.
bool split_by_attribute_op(const std::vector<VectorFeature>& features,
                           const std::vector<DbfFieldDef>& fields, double p1, double p2, double p3,
                           const char* text, std::vector<OutputGeometry>& out_geoms,
                           std::vector<DbfFieldDef>& out_fields, std::vector<DbfRow>& out_rows,
                           int32_t& shape_type, std::string& message, const std::string& prj,
                           const std::string& input = "");
bool tool_split_by_attribute(const std::string& in, const std::string& folder, int field_index,
                             std::string& message);
// The file name of a key: the ten characters Windows forbids replaced by
// '_', cut to a length every file system takes.
std::string split_file_name(const std::string& key);

}  // namespace lq
