#include "ui/desktop.h"

#include "core/platform/platform.h"

#include <gio/gio.h>
#include <glib.h>

#include <ctime>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace lq {

std::string user_folder(UserFolder f) {
    const char* p = nullptr;
    switch (f) {
    case UserFolder::Home: p = g_get_home_dir(); break;
    case UserFolder::Desktop: p = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP); break;
    case UserFolder::Documents: p = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS); break;
    case UserFolder::Downloads: p = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); break;
    case UserFolder::Pictures: p = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES); break;
    }
    return p ? std::string(p) : std::string();
}

namespace {

// Fields of the mounts table escape blanks, tabs, new lines and backslashes
// as three octal digits.
std::string unescape_octal(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size()) {
            const char a = s[i + 1], b = s[i + 2], c = s[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out += static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0'));
                i += 3;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

bool real_file_system(const std::string& type) {
    static const std::set<std::string> types = {
        "ext2", "ext3", "ext4", "xfs", "btrfs", "vfat", "exfat", "ntfs", "ntfs3", "fuseblk",
        "nfs", "nfs4", "cifs", "smb3", "zfs", "f2fs", "iso9660", "udf", "overlay", "fuse.sshfs"};
    return types.count(type) > 0;
}

bool kernel_view(const std::string& path) {
    for (const char* p : {"/proc", "/sys", "/dev", "/run", "/snap", "/boot/efi"}) {
        std::string pre = p;
        if (path == pre || path.compare(0, pre.size() + 1, pre + "/") == 0) {
            // removable media are mounted under /run/media
            if (pre == "/run" && path.compare(0, 11, "/run/media/") == 0) return false;
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<MountPoint> parse_mounts(const std::string& table) {
    std::vector<MountPoint> out;
    std::set<std::string> seen;
    MountPoint root{"/", "", ""};
    std::istringstream in(table);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string dev, path, type;
        if (!(ls >> dev >> path >> type)) continue;
        path = unescape_octal(path);
        dev = unescape_octal(dev);
        if (path == "/") {
            root.device = dev;
            root.fs_type = type;
            continue;
        }
        if (!real_file_system(type) || kernel_view(path) || !seen.insert(path).second) continue;
        out.push_back(MountPoint{path, dev, type});
    }
    out.insert(out.begin(), root);
    return out;
}

std::vector<MountPoint> list_mounts() {
    std::ifstream f("/proc/self/mounts");
    std::stringstream ss;
    ss << f.rdbuf();
    return parse_mounts(ss.str());
}

bool move_to_trash(const std::string& path, std::string* error) {
    if (!path_exists(path)) {
        if (error) *error = "文件不存在：" + path;
        return false;
    }
    GFile* file = g_file_new_for_path(path.c_str());
    GError* err = nullptr;
    gboolean ok = g_file_trash(file, nullptr, &err);
    if (!ok && error) *error = err && err->message ? err->message : "无法移到回收站";
    if (err) g_error_free(err);
    g_object_unref(file);
    return ok;
}

bool open_with_desktop(const std::string& target) {
    std::string prog = find_program({"xdg-open"});
    if (prog.empty() || target.empty()) return false;
    std::vector<std::string> argv = {prog, target};
    std::thread([argv] { run_process(argv); }).detach();
    return true;
}

std::string local_time_text(int64_t unix_seconds, const char* format) {
    std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return {};
    char buf[128];
    size_t n = std::strftime(buf, sizeof buf, format ? format : "%Y-%m-%d %H:%M", &tm);
    return std::string(buf, n);
}

}  // namespace lq
