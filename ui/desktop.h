// The desktop around the program: the user's folders, the mounted file
// systems, the trash, opening a file or link with the desktop's program, and
// local time texts. The file browser and the message dialogs stand on these.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace lq {

enum class UserFolder { Home, Desktop, Documents, Downloads, Pictures };
// The folder as the desktop names it (XDG user dirs); "" when unknown.
std::string user_folder(UserFolder f);

struct MountPoint {
    std::string path;     // where it is mounted
    std::string device;
    std::string fs_type;
};
// Real file systems of the machine (no /proc, /sys or other kernel views),
// "/" first.
std::vector<MountPoint> list_mounts();
// The same over the text of a mounts table (/proc/self/mounts format).
std::vector<MountPoint> parse_mounts(const std::string& table);

// Moves a file or folder to the trash. It never deletes: when the trash
// cannot take it, the file stays and the error says why.
bool move_to_trash(const std::string& path, std::string* error);

// Opens a file, folder or link with the desktop's program (xdg-open, run
// with an argument vector, not waited for).
bool open_with_desktop(const std::string& target);

// The local time of a moment (seconds since 1970) in a strftime format.
std::string local_time_text(int64_t unix_seconds, const char* format = "%Y-%m-%d %H:%M");

}  // namespace lq
