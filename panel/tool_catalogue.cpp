/*
 * Builds the tool list once, while the program's globals are initialised, from the records of
 * tool_specs(), and answers lookups by id from those same records.
 */
#include "panel/tool_catalogue.h"

namespace lq {

const char* const tool_category_names[kToolCategoryCount] = {
    category_spec(kCategoryRaster).caption, category_spec(kCategoryModel).caption,
    category_spec(kCategoryPointCloud).caption};

namespace {

struct ToolList {
    ToolListRow rows[kToolListRows] = {};
    ToolList() {
        const std::span<const ToolSpec> specs = tool_specs();
        int n = 0;
        // One pass over the records per category groups the rows while keeping the records' own
        // order inside each; the bound on n stops surplus records from running past the array.
        for (int32_t c = 0; c < kToolCategoryCount; ++c)
            for (const ToolSpec& t : specs)
                if (t.category == c && n < kToolListRows) rows[n++] = {t.list_name, t.summary, t.category, t.id};
    }
};
const ToolList g_list;

static_assert(kGeoUiCount == kToolListRows);

}  // namespace

const ToolListRow (&tool_list)[kToolListRows] = g_list.rows;

const GeoUiTool* geo_ui_entry(int32_t id) { return tool_spec(id); }

int32_t geo_ui_count() { return static_cast<int32_t>(tool_specs().size()); }

int32_t tool_category_of(const GeoUiTool& tool) { return tool.category; }

const char* geo_ui_badge(const GeoUiTool& tool) {
    if (tool.badge) return tool.badge;
    return tool.category == kCategoryModel ? "模型工具" : "栅格工具";
}

}  // namespace lq
