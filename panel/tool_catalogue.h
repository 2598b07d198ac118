// The fixed catalogue of the toolbox's 27 tools: the list the main window
// shows, and the form table the panel builds its forms from. Both are
// constants; any thread may read them.
//
// Texts are UTF-8 (the interface works in UTF-8 throughout on this platform).
#pragma once
#include <cstdint>

namespace lq {

enum ToolCategory : int32_t {
    kCategoryRaster = 0,
    kCategoryModel = 1,
    kCategoryPointCloud = 2,
};
inline constexpr int kToolCategoryCount = 3;

// Captions of the categories, indexed by ToolCategory.
extern const char* const tool_category_names[kToolCategoryCount];

struct ToolListRow {
    const char* name;
    const char* description;
    int32_t category;  // ToolCategory
    int32_t entry;     // tool id: index into geo_ui and the id run_tool takes
};

inline constexpr int kToolListRows = 27;
extern const ToolListRow tool_list[kToolListRows];

// Slot kinds. 1 is not used by any slot; whoever maps kinds treats it as a number.
enum GeoUiParamKind : int32_t {
    kParamNumber = 0,
    kParamChoice = 2,
    kParamPolygonFile = 3,
    kParamCrs = 4,
};

struct GeoUiParam {
    const char* label = nullptr;  // ends in ":"; null shows as a default caption
    int32_t kind = kParamNumber;
    const char* options[32] = {};
    int32_t option_count = 0;  // 0 for every kind but a choice
};

struct GeoUiTool {
    const char* name;
    const char* description;
    int32_t model;              // the input is a 3D model
    GeoUiParam params[6];       // slot j feeds element j of run_tool's values
    int32_t param_count;        // 0..6, used from slot 0 on
    int32_t lead_count;         // leading slots that belong to the input group
    int32_t has_output;         // 0 for the tools that work in place
    int32_t output_is_folder;
    const char* badge;          // null: "模型工具" for a model tool, else "栅格工具"
    int32_t pointcloud;         // the input is a point cloud
};

inline constexpr int kGeoUiCount = 27;

// The record of a tool id, or null outside 0..26.
const GeoUiTool* geo_ui_entry(int32_t id);
int32_t geo_ui_count();
// 2 for a point-cloud tool, 1 for a model tool, else 0.
int32_t tool_category_of(const GeoUiTool& tool);
// The badge as drawn: the record's own, else the default of its kind.
const char* geo_ui_badge(const GeoUiTool& tool);

}  // namespace lq
