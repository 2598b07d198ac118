// The catalogue as the main window and the panel see it: the tool list in
// display order and the form records by id, both views over the tools'
// records (tools/runner/tool_spec.h), which hold every fact. Both are
// constants; any thread may read them.
//
// Texts are UTF-8 (the interface works in UTF-8 throughout on this platform).
#pragma once
#include "tools/runner/tool_spec.h"

#include <cstdint>

namespace lq {

// Captions of the categories, indexed by ToolCategory.
extern const char* const tool_category_names[kToolCategoryCount];

struct ToolListRow {
    const char* name;
    const char* description;
    int32_t category;  // ToolCategory
    int32_t entry;     // tool id: index into geo_ui and the id run_tool takes
};

inline constexpr int kToolListRows = 27;
// Rasters, then models, then point clouds; in id order within each.
extern const ToolListRow (&tool_list)[kToolListRows];

// The form record of a tool is its catalogue record.
using GeoUiTool = ToolSpec;
inline constexpr int kGeoUiCount = 27;

// The record of a tool id, or null outside 0..26.
const GeoUiTool* geo_ui_entry(int32_t id);
int32_t geo_ui_count();
int32_t tool_category_of(const GeoUiTool& tool);
// The badge as drawn: the record's own, else the default of its kind.
const char* geo_ui_badge(const GeoUiTool& tool);

}  // namespace lq
