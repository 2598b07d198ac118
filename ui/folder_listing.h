// Folder listing for the file browser: each listing runs on a thread of its
// own, sorts the entries (folders first, then names), hides the sidecar
// files of Shapefiles behind their .shp and posts the result to the browser
// window with a generation number, so that only the listing of the folder
// still shown reaches the list. Also the texts and icons of an entry.
#pragma once
#include "ui/file_box.h"
#include "ui/window.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lq {

inline constexpr uint32_t WM_FILEBOX_LISTED = WM_APP + 66;

namespace ui {

struct EnumCtl : std::enable_shared_from_this<EnumCtl> {
    int32_t generation = 0;
    std::string folder;
    Hwnd target;
    std::thread thread;
    std::mutex lock;
    std::condition_variable ended_cv;
    bool ended = false;  // under lock
    std::atomic<bool> cancel{false};
    std::vector<std::pair<Hwnd, int32_t>> registrations;  // under lock
};

}  // namespace ui

struct ListingResult : Payload {
    int32_t generation = 0;
    std::string folder;
    std::vector<FileEntry> entries;
    bool failed = false;       // the folder could not be read
    std::string error;         // why, for the hint line
};

// The browser's current listing and the generation counter.
struct FolderListingState {
    std::shared_ptr<ui::EnumCtl> current;
    int32_t generation = 0;
};
FolderListingState& folder_listing_state();

void start_folder_listing(Hwnd window, const std::string& folder);
void stop_folder_listing(Hwnd window);

// What the thread does, callable on its own: read, sort and group.
bool read_folder_entries(const std::string& folder, const std::atomic<bool>* cancel,
                         std::vector<FileEntry>& out, std::string& error);

bool file_entry_less(const FileEntry& a, const FileEntry& b);
void group_shapefile_parts(std::vector<FileEntry>& entries);
std::string ascii_lower(const std::string& text);
std::string entry_extension_lower(const FileEntry& e);

// The icon of an entry, owned by the browser's icon cache (keys "<dir>",
// "<none>" or the lower-case extension with its dot).
const Image* file_type_icon(const FileEntry& e);
void file_box_clear_icon_cache();
std::string file_icon_key(const FileEntry& e);
std::string file_type_text(const FileEntry& e);
std::string format_file_size(uint64_t size);
// Local time "%Y-%m-%d %H:%M"; empty for a zero time (drive rows).
std::string format_file_time(int64_t unix_seconds);

}  // namespace lq
