// What each vector tool is, takes and writes, stated once: its name, form
// fields (kinds, options, where each travels in the engine's call), output
// kind, and one handler per op code over named arguments. The panel's
// vector table and its dialog, the engine's dispatch (run_vector_op) and
// the command-line driver all read these records.
//
// The engine's call carries an op code, the input and output paths, three
// numbers and an option text; a record says which of them each field is.
// Texts are UTF-8; the records are constants any thread may read.
#pragma once
#include "core/progress.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace lq {

// The arguments of one op by name, as its record decodes them from the
// engine's call (vector_args). A member no field of the op feeds keeps its
// default.
struct VectorArgs {
    std::string input, output;
    std::vector<std::string> inputs;  // several inputs: the input's list, then the option text's
    std::string layer;                // the second layer, the points or the elevation file
    std::string value;                // an attribute value to select by
    double tolerance = 0, distance = 0, width = 0, height = 0, radius = 0, count = 0;
    double x0 = 0, y0 = 0, x1 = 0;
    int32_t field = -1;      // an attribute field by its index
    int32_t direction = 0;   // the buffer's (1 inward), the polygon/line conversion's
    int32_t geometry = 0;    // 0 points, 1 one line, other one polygon
    int32_t format = 0;      // the vector conversion's output format
    int32_t relation = 0;    // the spatial join's match
    int32_t join_type = 0;
    int32_t order = -1;      // the sort's corner and direction
    int32_t point_kind = 0;  // 0 vertices, 1 the points of a layer
    int32_t seed = 0;
    int32_t iterations = 1;
    ProgressFn progress = nullptr;
    void* user = nullptr;
};

enum class VectorFieldKind : int32_t {
    Path,       // a file, in the option text
    Paths,      // several files, in the option text
    Number,     // typed, in one of the three numbers
    Choice,     // an option's index, in one of the three numbers
    FieldName,  // an attribute field's index in the input layer, in one of the three numbers
};

// A format the vector conversion writes: its option label and extension.
struct VectorFormat {
    const char* name;
    const char* ext;
};

// One field of a vector tool. Fields with a label are the form's, in form
// order, before the engine's own (no label), which the form leaves 0.
struct VectorField {
    const char* label = nullptr;
    VectorFieldKind kind = VectorFieldKind::Number;
    int32_t slot = 0;  // 0, 1, 2: the engine's number it travels in (not read for paths)
    double VectorArgs::*number = nullptr;  // decoded as typed
    int32_t VectorArgs::*index = nullptr;  // decoded truncated, `fallback` when it is no int32
    int32_t fallback = 0;
    std::string VectorArgs::*text = nullptr;  // the option text
    std::span<const char* const> options = {};
    std::span<const VectorFormat> formats = {};  // a choice of the output's format: its options
    // A choice whose second option turns the number in this slot inward:
    // the form sends it negative, else positive. -1 for none.
    int32_t negates = -1;
};

struct VectorOpFn {
    int32_t op = -1;
    const char* label = nullptr;  // the "功能:" option of a tool with two
    bool (*run)(const VectorArgs& args, std::string& message) = nullptr;
};

// What the input names besides a layer.
enum class VectorInput : int32_t { Layer, Folder, CoordinateText };

struct VectorToolSpec {
    const char* name = nullptr;
    const char* description = nullptr;
    const char* dialog_description = nullptr;  // the vector dialog's wording where it differs
    const char* input_label = nullptr;  // null: reached by its op code only, not on the panel
    VectorInput input = VectorInput::Layer;
    bool several_inputs = false;  // ';'-separated inputs: the form sends the first as the input, the rest as the option text
    bool output_folder = false;
    bool output_is_text = false;  // the form sends the output as the option text too
    std::span<const VectorField> fields = {};
    VectorOpFn ops[2] = {};  // the tool's op; the second function of the form's "功能:"
};

int32_t vector_row_count();
// Row r of the panel's table, null outside it.
const VectorToolSpec* vector_row(int32_t row);
// The tool and function of an op code; null for a code no tool has.
const VectorToolSpec* vector_tool_of_op(int32_t op, const VectorOpFn** fn = nullptr);
// The form's fields (those with a label), in form order.
std::span<const VectorField> vector_form_fields(const VectorToolSpec& tool);
int32_t vector_option_count(const VectorField& field);
const char* vector_option_label(const VectorField& field, int32_t k);

VectorArgs vector_args(const VectorToolSpec& tool, const std::string& input, const std::string& output, double n1,
                       double n2, double n3, const std::string& text);

}  // namespace lq
