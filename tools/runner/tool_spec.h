// What each tool of the catalogue is, takes and writes, stated once per
// tool: its form (fields with their kinds, limits and options), the kind of
// output it writes and the extensions that output takes, and the handler
// that does the work over named arguments. run_tool, the command-line
// driver, the panel's forms and output checks, and the main window's tool
// list all read these records; nothing else keeps a fact of a tool by its id.
//
// Texts are UTF-8. The records are constants: any thread may read them.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace lq {

// What the tool reads, and so the group of the tool list it stands in.
enum ToolCategory : int32_t {
    kCategoryRaster = 0,
    kCategoryModel = 1,
    kCategoryPointCloud = 2,
};
inline constexpr int kToolCategoryCount = 3;

// The arguments of one run by name, as the tool's record decodes them from
// the form's six values and auxiliary text (tool_args). A member no field
// of the tool feeds keeps its default.
struct ToolArgs {
    int32_t id = -1;
    std::string input;   // for a model tool, the input after its adaptation
    std::string output;  // for a tool written through a work file, the work file
    std::vector<std::string> inputs;  // input-list tools: the input, then the further inputs
    std::string polygon;              // a polygon file
    std::vector<int> bands;           // band numbers in output order

    // Numbers as typed.
    double spacing = 0;  // a pixel size, a sampling or grid spacing, a resolution
    double offset = 0;   // a height added to every vertex
    double rows = 0, columns = 0;
    double threshold = 0;  // a brightness, 0 or below for the tool's own
    double target_points = 0;
    double low = 0, high = 0;  // an elevation window; both 0 is none
    double red_band = 0, green_band = 0, blue_band = 0;

    // Choices, by the index of the option chosen.
    int32_t split_mode = 0;  // 0 by polygons, 1 by rows and columns
    int32_t file_type = 0;   // 0 image, 1 vector
    int32_t extent = 0;      // 0 the whole model, 1 a window
    int32_t format = 0;
    int32_t point_class = 0;
    int32_t edge = 0;          // 0 black, 1 white
    int32_t valid_pixels = 0;  // 0 not NoData, 1 not black, 2 not white
    int32_t oversize = 0;      // 0 cut into sheets, 1 lower the resolution
    int32_t point_set = 0;     // 0 every point, 1 ground only

    // Coordinate systems by EPSG code, 0 for none.
    int32_t src_epsg = 0, dst_epsg = 0;
};

// A format an output can be written in: its option label, the browser's
// filter label and its patterns ("*.tif;*.tiff"; none for a folder).
struct OutputFormat {
    const char* name;
    const char* filter_label;
    const char* patterns;
    // Null where the build always writes the format; else whether it can
    // here (a form offers no output the program cannot write).
    bool (*available)() = nullptr;
};

enum class FieldKind : int32_t {
    Number,       // typed, to a double member
    Choice,       // the option's index, to an int member
    PolygonFile,  // a polygon layer's path, to `polygon` (the auxiliary text)
    Crs,          // an EPSG code, to an int member
    Band,         // one band of the output; the form offers the input's bands instead
};

// One field of a tool's form. Field j feeds element j of the six values the
// form hands on (a polygon file travels as the auxiliary text instead).
struct ToolField {
    const char* label = nullptr;  // ends in ":"
    FieldKind kind = FieldKind::Number;
    double ToolArgs::*number = nullptr;  // Number, Band
    int32_t ToolArgs::*index = nullptr;  // Choice, Crs
    std::span<const char* const> options = {};
    // A choice that picks the output's format: its options are these
    // formats' names.
    std::span<const OutputFormat> formats = {};
    // The largest magnitude a tool computes with (a map length, a height);
    // 0 where the value is only compared, or clamped where it is narrowed.
    double limit = 0;
    // Shown and in force only while the form's first field (a choice of
    // mode) selects this option; -1 always.
    int32_t mode = -1;
    // The refusal of a run that leaves the field empty (a path, or a code
    // below 1) while it is in force; null when it may stay empty.
    const char* required = nullptr;
};

enum class OutputKind : int32_t {
    InPlace,   // changes its input or writes beside it; no output is named
    File,      // one file
    Folder,    // a folder it fills
    ByFormat,  // a folder for a format without patterns, else one file
};

// What the tool dialog says of the output where the category's wording
// does not fit; null takes the category's.
struct DialogTexts {
    const char* output_label = nullptr;
    const char* output_cue = nullptr;
    const char* output_ext = nullptr;
};

struct ToolSpec {
    int32_t id = -1;                    // the catalogue id run_tool takes
    const char* name = nullptr;         // the form's title
    const char* description = nullptr;  // the paragraph under it
    const char* list_name = nullptr;    // the tool list's name (may differ in spacing)
    const char* summary = nullptr;      // the tool list's line under the name
    ToolCategory category = kCategoryRaster;
    const char* badge = nullptr;        // the tag at the right of the form's header
    std::span<const ToolField> fields = {};
    int32_t lead = 0;          // leading fields that the tool dialog places with the input
    bool input_list = false;   // several inputs, joined by ";"
    OutputKind output = OutputKind::File;
    const char* output_label = nullptr;   // the form's output field
    const char* output_filter = nullptr;  // the browser's filter where no chosen format gives one
    const char* output_ext = nullptr;     // the proposed extension where no chosen format gives one
    bool makes_folders = false;  // makes its output folder, and those above it, when missing
    bool work_file = false;      // writes GeoTIFF, converted to the output's format at the end
    DialogTexts dialog = {};
    // Why the form's values cannot run, before a worker starts; null when
    // they can. Null for most tools.
    const char* (*form_check)(const ToolArgs& args) = nullptr;
    // Why the request cannot run, before any file is read; empty when it can.
    std::string (*request_check)(const ToolArgs& args) = nullptr;
    bool (*run)(const ToolArgs& args, std::string& message) = nullptr;
};

// What a category's tools read, and how the forms speak of it.
struct CategorySpec {
    const char* caption = nullptr;           // the tool list's group
    const char* input_label = nullptr;       // the form's input field
    const char* input_title = nullptr;       // the browser's title for the input
    const char* input_list_title = nullptr;  // the same for an input list
    const char* input_filter = nullptr;
    const char* dialog_input_label = nullptr;
    const char* dialog_input_cue = nullptr;
    DialogTexts dialog;  // the tool dialog's output, where the tool says nothing else
};
const CategorySpec& category_spec(int32_t category);

// Every record, by id (record i has id i).
std::span<const ToolSpec> tool_specs();
// The record of an id, null outside the catalogue.
const ToolSpec* tool_spec(int32_t id);

// The arguments a form's values and auxiliary text stand for. Choices and
// codes are truncated toward zero and clamped into int32.
ToolArgs tool_args(const ToolSpec& spec, const std::string& input, const std::string& output,
                   const double values[6], const std::string& aux);

// The options of a choice field (its formats' names for a format choice).
int32_t option_count(const ToolField& field);
const char* option_label(const ToolField& field, int32_t k);
// Whether a form offers option k: every option but a format this build
// cannot write. Forms list the offered options only; `offered_option` turns
// the place of one in that list back into its option number.
bool option_offered(const ToolField& field, int32_t k);
int32_t offered_option(const ToolField& field, int32_t shown);
// The labels of the offered options, in order, as a form lists them ("—"
// for an option without one).
std::vector<std::string> offered_option_labels(const ToolField& field);

// The field that picks the output's format, or null; its index in `at`.
const ToolField* format_field(const ToolSpec& spec, int32_t* at = nullptr);
// The format a selection stands for (clamped into the list).
const OutputFormat& chosen_format(const ToolField& field, int32_t selected);
// Whether the output is a folder with this option of the format field
// chosen (the option is not read for the other output kinds).
bool output_is_folder(const ToolSpec& spec, int32_t format_option);
// Whether the form has a field of this kind.
bool has_field(const ToolSpec& spec, FieldKind kind);
// Whether a field is in force with this option of the mode field chosen.
bool field_in_force(const ToolField& field, int32_t mode_option);

}  // namespace lq
