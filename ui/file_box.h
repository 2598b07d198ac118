// The program's own file browser: choose a folder, existing files or the name
// of an output file. One browser at a time, modal, on the user-interface
// thread; the folder is listed on a thread of its own.
#pragma once
#include "ui/window.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lq {

enum class FileBoxMode : int32_t { PickFolder = 0, OpenFile = 1, SaveFile = 2 };

// Filled by the caller; the browser writes only `results`, and only when the
// user accepts. Texts are UTF-8.
struct FileBoxRequest {
    FileBoxMode mode = FileBoxMode::OpenFile;
    std::string title;           // empty: "选择文件夹" / "选择文件" / "另存为" by mode
    std::string purpose;         // key of the remembered folder; empty means "geo"
    bool is_output = false;      // remembered under purpose + "_out"
    std::string initial_folder;  // shown first when it is an existing folder
    std::string default_name;    // name box text in SaveFile mode
    // "label|*.a;*.b|label|*.c" or label and pattern texts separated by NUL
    // characters; empty: every file.
    std::string filter;
    int32_t filter_index = 0;    // outside the filter list means 0
    bool multi_select = false;   // OpenFile may return several files
    std::string default_ext;     // "shp" or ".shp": appended to a typed name without a dot
    Hwnd owner{};                // disabled while the browser is open
    std::vector<std::string> results;  // absolute paths, replaced on acceptance
};

// One entry of a folder listing, or a row of the drive list.
struct FileEntry {
    std::string name;       // no folder part; for a drive row the mount point
    bool is_folder = false;
    uint64_t size = 0;      // bytes; 0 for folders
    int64_t modified = 0;   // last write, seconds since 1970 UTC; 0 for drive rows
};

// True when the user accepted (then request.results holds the paths); false
// on cancel, when the window could not be made, or when a browser is already
// open (that one is brought to the front).
bool show_file_box(FileBoxRequest& request);
bool file_box_is_open();

// Called once per chosen path after an acceptance; nullptr clears it.
using FileBoxPathCallback = void (*)(const std::string& path);
void set_file_box_path_callback(FileBoxPathCallback callback);

// Makes the browser the provider of open_files, save_file and pick_folder
// (ui/file_dialogs.h); start-up calls it once.
void register_file_box_dialogs();

}  // namespace lq
