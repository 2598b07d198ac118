// Layer-level tools over attribute rows: merge of several sets, sequential
// numbering of a DBF field, and polygon area totals per field value.
#pragma once
#include "vector/vector_tool.h"

namespace lq {

struct AreaGroup {
    std::string key;
    int64_t count = 0;
    double area = 0;
};

bool tool_merge(const std::vector<std::string>& inputs, const std::string& output,
                std::string& message, ProgressFn fn = nullptr, void* user = nullptr);
bool merge_layers_op(const std::vector<VectorFeature>& features,
                     const std::vector<DbfFieldDef>& fields, double p1, double p2, double p3,
                     const char* text, std::vector<OutputGeometry>& out_geoms,
                     std::vector<DbfFieldDef>& out_fields, std::vector<DbfRow>& out_rows,
                     int32_t& shape_type, std::string& message);
bool renumber_op(const std::string& layer, const std::string& field, const std::string& prefix,
                 int64_t start, int width, std::string& message);
bool area_by_field(const std::string& layer, const std::string& field,
                   std::vector<AreaGroup>& groups, double& total, std::string& message);
// ';'-separated paths, empty pieces left out.
std::vector<std::string> split_path_list(const std::string& text);
// The row of a feature of another layer, placed under the target fields by
// name (ASCII case ignored); fields the other layer lacks stay empty.
DbfRow remap_row(const DbfRow& row, const std::vector<DbfFieldDef>& from,
                 const std::vector<DbfFieldDef>& to);

}  // namespace lq
