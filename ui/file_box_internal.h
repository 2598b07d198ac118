// The file browser's state and its inner operations, shared by the dialog,
// its commands and the tests.
#pragma once
#include "ui/file_box.h"
#include "ui/widgets.h"

#include <string>
#include <vector>

namespace lq {

inline constexpr const char* kFileBoxClass = "LqFileBoxDlg";

struct FileBoxFilter {
    std::string label;
    std::vector<std::string> patterns;  // empty: every file
};

struct FileBoxState {
    Hwnd window;
    FileBoxRequest* request = nullptr;
    bool accepted = false;
    std::string current_folder;
    bool in_drive_root = false;
    std::vector<std::string> back_history, forward_history;
    std::vector<FileEntry> entries;
    std::vector<int32_t> row_entries;
    std::vector<FileBoxFilter> filters;
    int32_t filter_index = 0;
    std::string pending_select;
    std::string listing_error;  // the last listing could not read its folder
    int32_t listed_generation = 0;  // the generation of the last listing taken
    FileBoxPathCallback path_callback = nullptr;
    WidgetManager widgets;
};
FileBoxState& file_box_state();

// Widget ids
enum : int32_t {
    kFbHint = 1, kFbBack = 2, kFbForward = 3, kFbUp = 4, kFbRefresh = 5, kFbNewFolder = 6, kFbNewGdb = 7,
    kFbDesktop = 8, kFbDocuments = 9, kFbDrives = 10, kFbPath = 11, kFbFilter = 12, kFbFilterLabel = 13,
    kFbList = 14, kFbName = 15, kFbNameLabel = 16, kFbOk = 17, kFbCancel = 18,
};

void file_box_build_widgets();
void file_box_layout(int width, int height);
void file_box_on_enter(int id);
void file_box_on_activate(int id);
void file_box_accept();
void file_box_finish(std::vector<std::string> paths);
void file_box_parse_filters(const std::string& text);
void file_box_add_filter(const std::string& label, const std::string& patterns);
bool filter_pattern_matches(const FileEntry& e, const std::string& pattern);
bool file_box_filter_accepts(const FileEntry& e);
void file_box_paint_list();
std::string file_box_join_path(const std::string& folder, const std::string& name);
bool is_existing_folder(const std::string& path);
// The hint line: the mode's hint, or why the folder could not be read.
void file_box_update_hint();

// Commands, navigation and remembered folders
void file_box_on_command(int id);
void file_box_navigate(const std::string& path, bool record_history);
void file_box_show_pc_root();
void file_box_update_path_box();
void file_box_go_up();
void file_box_go_back();
void file_box_go_forward();
void file_box_refresh();
void file_box_list_drives();
void file_box_new_folder();
void file_box_new_gdb();
void file_box_delete_selected();
std::string file_box_initial_folder();
void file_box_remember_folder(const std::string& folder);
std::string file_box_default_purpose();
const char* file_box_last_dir_key();
// The drive type text of a mount point.
std::string drive_type_text(const std::string& mount_path, const std::string& fs_type);
// Why a typed file name cannot be used, "" when it can.
std::string file_box_name_problem(const std::string& name);

}  // namespace lq
