// The main window of the toolbox: three columns (categories, tools of the
// chosen category, the panel host), its process-wide state and the small
// services other parts of the program call on the shell.
#pragma once
#include "panel/tool_catalogue.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lq {

// ---- category index and status list -----------------------------------
extern int32_t category_first_row[kToolCategoryCount];
extern int32_t category_row_count[kToolCategoryCount];

// Fills the category index from tool_list; rows of an unknown category are
// skipped (the table self-test reports them).
void build_category_index();
void build_category_index_of(const ToolListRow* rows, int row_count);

// Appends one line and keeps the last six. Until the main window exists the
// line also goes to standard error, so window-less runs keep their record.
void append_status_line(const std::string& text);
const std::vector<std::string>& status_lines();
void clear_status_lines();
// Whether status lines are echoed to standard error (on until the main
// window exists).
void set_status_echo(bool on);

}  // namespace lq
