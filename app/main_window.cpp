#include "app/main_window.h"

#include "core/platform/platform.h"

namespace lq {

int32_t category_first_row[kToolCategoryCount] = {-1, -1, -1};
int32_t category_row_count[kToolCategoryCount] = {0, 0, 0};

namespace {
std::vector<std::string> g_status_lines;
bool g_status_echo = true;
constexpr size_t kStatusKeep = 6;
}  // namespace

void build_category_index_of(const ToolListRow* rows, int row_count) {
    for (int c = 0; c < kToolCategoryCount; ++c) {
        category_first_row[c] = -1;
        category_row_count[c] = 0;
    }
    for (int r = 0; r < row_count; ++r) {
        uint32_t c = static_cast<uint32_t>(rows[r].category);
        if (c >= static_cast<uint32_t>(kToolCategoryCount)) continue;
        if (category_first_row[c] < 0) category_first_row[c] = r;
        ++category_row_count[c];
    }
}

void build_category_index() { build_category_index_of(tool_list, kToolListRows); }

void append_status_line(const std::string& text) {
    g_status_lines.push_back(text);
    if (g_status_lines.size() > kStatusKeep) g_status_lines.erase(g_status_lines.begin());
    if (g_status_echo) debug_output(text);
}

const std::vector<std::string>& status_lines() { return g_status_lines; }
void clear_status_lines() { g_status_lines.clear(); }
void set_status_echo(bool on) { g_status_echo = on; }

}  // namespace lq
