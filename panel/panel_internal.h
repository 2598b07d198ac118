// What the panel's own files share and nothing else needs.
#pragma once
#include "panel/geoproc_panel.h"

namespace lq {

PanelFileBoxFn panel_file_box_fn();
bool panel_file_box_is_open();
PanelCrsPickFn panel_crs_pick_fn();

// The value of the first input field, empty when there is none.
std::string first_input_value();
// Sets every source coordinate-system field from a code (0: "未选择").
void set_source_crs_fields(int32_t code);
// Empty outputs get the default output of the page, then the source fields
// follow the input's .prj.
void update_reproject_from_input(const std::string& input);

// A run starts on the form shown: busy flag, progress 0, "运行中…".
void begin_run();
// After an opener filled the form and its hints: the form's own run in
// progress, or its last result.
void show_form_result();

// Tab and Shift+Tab in a field's edit move to the next or the previous
// field (scrolling it into sight); Enter runs the tool.
bool field_edit_key(Hwnd edit, uintptr_t vk, intptr_t mods);
// A choice field takes option i of its list; a mode choice then shows and
// hides the fields that depend on it. Nothing for an option outside it.
void set_choice(GeoprocField& f, int option);
// The focus moves from field i to the next (or previous) field a key can
// reach: one with an edit, or a choice (the panel host then has the keys).
void move_field_focus(int from, bool backwards);
// The largest scroll of the form shown.
int max_form_scroll();

// The text a field's edit shows: a path field shows its file name, and while
// it has the focus the whole value (an input list as one ";"-joined line,
// since an edit holds a single line).
std::string field_edit_text(const GeoprocField& f, bool focused);
// Whether an edit's text still stands for the field's value.
bool edit_text_unchanged(const GeoprocField& f, const std::string& text);

// One engine call as the vector table maps a job onto it.
struct VectorCall {
    int32_t op = 0;
    std::string input, output, option;
    double n[3] = {0, 0, 0};
};
bool map_vector_job(const VectorToolJob& job, VectorCall& call);

// The format chosen on the catalogue form shown, for the tools whose output
// follows a format choice; null for the others.
const OutputFormat* chosen_output_format();
std::string output_format_ext(const OutputFormat& f);     // "tif"
std::string output_format_filter(const OutputFormat& f);  // label|patterns|所有文件 (*.*)|*.*
// "" for an output path the tools can take; else why not: empty or blank
// ("请选择输出路径"), or relative, which would land in the program's working
// folder where nobody looks for it.
std::string output_path_problem(const std::string& output);
// Why the output's extension does not fit the chosen format, "" when it does.
std::string output_format_problem(const std::string& output);

// The vector conversion row writes the format chosen on its form: its output
// extension ("gpkg", ...) and browse filter, empty for every other form.
std::string vector_output_format_ext();
std::string vector_output_format_filter();

}  // namespace lq
