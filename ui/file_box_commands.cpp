/*
 * Carries out the browser's commands on the one shared state: moving between folders, the drive
 * list, creating and trashing entries, and remembering folders in the settings.
 * file_box_on_command turns a widget id into a call. Moves into a folder go through move_to, which
 * sets the state first, then refreshes the hint and path box that show it, and starts the listing
 * last. The drive list is filled on the spot from the mounts instead. Commands that change a
 * folder's contents start a new listing and leave the entries alone.
 */
#include "core/gdal/raster_dataset.h"
#include "ui/desktop.h"
#include "ui/file_box_internal.h"
#include "ui/folder_listing.h"
#include "ui/message_dialogs.h"
#include "ui/settings_map.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace lq {

namespace {

// Falls back to OpenFile without a request, so the settings keys below can be built even when no
// browser is open.
FileBoxMode mode() {
    FileBoxState& st = file_box_state();
    return st.request ? st.request->mode : FileBoxMode::OpenFile;
}

// lstat looks at a link itself, so a link whose target is gone still counts as a taken name; mkdir
// would fail on it as well.
bool exists_at(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

bool folder_shown() {
    FileBoxState& st = file_box_state();
    return !st.in_drive_root && !st.current_folder.empty();
}

// Moves to a folder; with history the folder shown goes onto Back.
void move_to(const std::string& p, bool history) {
    FileBoxState& st = file_box_state();
    // Moving to the folder already shown adds no Back entry. A new move drops Forward, which
    // belonged to the branch just left: after A, B, Back, then C, Back holds A and Forward is
    // empty. Back and Forward pass false because they keep both lists themselves.
    if (history && folder_shown() && p != st.current_folder) {
        st.back_history.push_back(st.current_folder);
        st.forward_history.clear();
    }
    st.in_drive_root = false;
    st.current_folder = p;
    st.listing_error.clear();
    file_box_update_hint();
    file_box_update_path_box();
    start_folder_listing(st.window, p);
}

std::string last_component(const std::string& path) {
    size_t p = path.find_last_of('/');
    return p == std::string::npos ? path : path.substr(p + 1);
}

}  // namespace

// An empty path or one that is not an existing folder is ignored without a message, and the view
// stays as it is.
void file_box_navigate(const std::string& path, bool record_history) {
    if (path.empty() || !is_existing_folder(path)) return;
    move_to(path, record_history);
}

// The folder left goes onto Back, but the drive list itself is not a history entry. current_folder
// is emptied together with setting in_drive_root; file_box_go_forward relies on that when it tests
// only for an empty folder. Calling this again from the drive list pushes nothing.
void file_box_show_pc_root() {
    FileBoxState& st = file_box_state();
    if (folder_shown()) st.back_history.push_back(st.current_folder);
    st.current_folder.clear();
    st.in_drive_root = true;
    st.listing_error.clear();
    file_box_update_hint();
    file_box_update_path_box();
    file_box_list_drives();
}

void file_box_update_path_box() {
    FileBoxState& st = file_box_state();
    WidgetManager& wm = st.widgets;
    wm.set_text(kFbPath, st.in_drive_root || st.current_folder.empty() ? std::string("此电脑") : st.current_folder);
    wm.set_enabled(kFbBack, !st.back_history.empty());
    wm.set_enabled(kFbForward, !st.forward_history.empty());
    wm.set_enabled(kFbUp, !st.in_drive_root);
    wm.set_enabled(kFbNewFolder, !st.in_drive_root);
    wm.invalidate();
}

void file_box_go_back() {
    FileBoxState& st = file_box_state();
    if (st.back_history.empty()) return;
    // Copied, because pop_back destroys the element before move_to uses the path.
    std::string p = st.back_history.back();
    st.back_history.pop_back();
    if (folder_shown()) st.forward_history.push_back(st.current_folder);
    move_to(p, false);
}

void file_box_go_forward() {
    FileBoxState& st = file_box_state();
    if (st.forward_history.empty()) return;
    std::string p = st.forward_history.back();
    st.forward_history.pop_back();
    if (!st.current_folder.empty()) st.back_history.push_back(st.current_folder);
    move_to(p, false);
}

void file_box_go_up() {
    FileBoxState& st = file_box_state();
    if (!folder_shown()) return;
    // Trailing slashes go first, so "/data/maps/" leads to "/data". "/data" leaves an empty
    // parent, which stands for "/". "/" itself is stripped to nothing and leads on to the drive
    // list.
    std::string cur = st.current_folder;
    while (!cur.empty() && cur.back() == '/') cur.pop_back();
    const size_t p = cur.find_last_of('/');
    if (cur.empty() || p == std::string::npos) {
        file_box_show_pc_root();
        return;
    }
    std::string parent = cur.substr(0, p);
    if (parent.empty()) parent = "/";
    // If the parent has vanished, the browser stays where it is.
    if (is_existing_folder(parent)) move_to(parent, true);
}

void file_box_refresh() {
    FileBoxState& st = file_box_state();
    if (st.in_drive_root) file_box_list_drives();
    else start_folder_listing(st.window, st.current_folder);
}

std::string drive_type_text(const std::string& path, const std::string& fs) {
    // The file system is tested before the path, so an nfs mount under /mnt/ is a network place,
    // not a removable disk. rfind with position 0 is a prefix test; the closing slash in "/mnt/"
    // keeps a mount such as "/mntdata" from matching.
    if (fs == "nfs" || fs == "nfs4" || fs == "cifs" || fs == "smb3" || fs == "smbfs" || fs.rfind("fuse.sshfs", 0) == 0 ||
        fs == "sshfs")
        return "网络位置";
    if (fs == "iso9660" || fs == "udf") return "光盘";
    if (path.rfind("/media/", 0) == 0 || path.rfind("/run/media/", 0) == 0 || path.rfind("/mnt/", 0) == 0 ||
        path == "/media" || path == "/mnt")
        return "可移动磁盘";
    return "本地磁盘";
}

void file_box_list_drives() {
    FileBoxState& st = file_box_state();
    st.entries.clear();
    std::vector<MountPoint> mounts = list_mounts();
    // Runs parallel to st.entries: types[i] belongs to entries[i]. FileEntry has no field for the
    // drive type, so the texts wait here until the rows exist.
    std::vector<std::string> types;
    for (const auto& mp : mounts) {
        FileEntry e;
        e.name = mp.path;
        e.is_folder = true;
        st.entries.push_back(e);
        types.push_back(drive_type_text(mp.path, mp.fs_type));
    }
    file_box_paint_list();
    WidgetSpec* list = st.widgets.find(kFbList);
    if (!list) return;
    // Rows need not be in entry order, so each row finds its type through row_entries. This has to
    // follow file_box_paint_list, whose rows are being amended here.
    for (size_t r = 0; r < list->rows.size() && r < st.row_entries.size(); ++r) {
        const size_t e = static_cast<size_t>(st.row_entries[r]);
        if (list->rows[r].sub_texts.size() >= 2 && e < types.size()) list->rows[r].sub_texts[1] = types[e];
    }
    st.widgets.invalidate();
}

void file_box_new_folder() {
    FileBoxState& st = file_box_state();
    if (!folder_shown()) return;
    std::string name;
    if (!input_box(st.window, "新建文件夹", "文件夹名称：", "新建文件夹", name)) return;
    // A slash would make the joined path point into another folder, and "." and ".." already name
    // existing ones.
    if (name.find_first_of("\\/:*?\"<>|") != std::string::npos || name == "." || name == "..") {
        message_box(st.window, "新建文件夹", "名称不能包含 \\ / : * ? \" < > | 字符");
        return;
    }
    const std::string path = file_box_join_path(st.current_folder, name);
    if (exists_at(path)) {
        message_box(st.window, "新建文件夹", "同名文件夹已存在");
        return;
    }
    if (mkdir(path.c_str(), 0777) == 0) {
        // The name is left in the state because the listing runs on its own thread, and the new
        // folder is not among the entries yet.
        st.pending_select = name;
        start_folder_listing(st.window, st.current_folder);
    } else {
        // Saved at once, since building the texts and opening the dialog can overwrite errno.
        const int err = errno;
        confirm_dialog(st.window, "新建文件夹", "创建文件夹失败（错误码 " + std::to_string(err) + "）", path, "确定",
                       nullptr);
    }
}

void file_box_new_gdb() {
    FileBoxState& st = file_box_state();
    if (!folder_shown()) {
        message_box(st.window, "提示", "请先进入一个文件夹再新建数据库");
        return;
    }
    std::string name = "新建地理数据库";
    // Tries at most 99 names: the plain one, then "(2)" at i = 1 up to "(99)" at i = 98. The first
    // free name settles it; if creating the database there fails, no further name is tried.
    for (int i = 0; i < 99; ++i) {
        const std::string candidate = file_box_join_path(st.current_folder, name + ".gdb");
        if (!exists_at(candidate)) {
            std::string msg;
            if (create_file_gdb(candidate, msg)) {
                st.pending_select = name + ".gdb";
                start_folder_listing(st.window, st.current_folder);
            } else {
                message_box(st.window, "新建 GDB 失败", "创建数据库失败（目录可能只读或被占用）");
            }
            return;
        }
        name = "新建地理数据库(" + std::to_string(i + 2) + ")";
    }
    message_box(st.window, "提示", "同名数据库过多，请换个目录再试");
}

void file_box_delete_selected() {
    FileBoxState& st = file_box_state();
    // Acts only while the list has the focus, and not on the drive list, whose rows are mount
    // points.
    if (st.widgets.focused_id() != kFbList || st.in_drive_root) return;
    std::vector<std::string> paths;
    // Selected rows are turned into full paths before the question is asked, so what is removed
    // does not depend on the entries staying the same while the dialog is open.
    for (int32_t r : st.widgets.selected_rows(kFbList))
        if (r >= 0 && r < static_cast<int>(st.row_entries.size()))
            paths.push_back(file_box_join_path(st.current_folder, st.entries[st.row_entries[r]].name));
    if (paths.empty()) {
        message_box(st.window, "提示", "请先在列表里选中要删除的文件或文件夹");
        return;
    }
    std::string q;
    if (paths.size() == 1)
        q = "要删除「" + last_component(paths[0]) + "」吗？\n\n它会被移到回收站，需要时可以从回收站还原。";
    else
        q = "要删除选中的 " + std::to_string(paths.size()) + " 项吗？\n\n它们会被移到回收站，需要时可以从回收站还原。";
    if (!confirm_destructive(st.window, "确认删除", q)) return;
    bool all = true;
    for (const auto& p : paths) {
        // to the trash only: an item the trash cannot take stays where it is
        if (!move_to_trash(p, nullptr)) all = false;
    }
    if (!all) message_box(st.window, "提示", "有项目没能删除：可能正被其它程序占用，或当前账号没有权限。");
    // The window may have gone while the dialogs were open. The listing is renewed even after a
    // partial failure, as other items may have been moved.
    if (is_window(st.window) && folder_shown()) start_folder_listing(st.window, st.current_folder);
}

void file_box_on_command(int id) {
    FileBoxState& st = file_box_state();
    switch (id) {
    case kFbBack: file_box_go_back(); break;
    case kFbForward: file_box_go_forward(); break;
    case kFbUp: file_box_go_up(); break;
    case kFbRefresh: file_box_refresh(); break;
    case kFbNewFolder: file_box_new_folder(); break;
    case kFbNewGdb: file_box_new_gdb(); break;
    case kFbDesktop:
    case kFbDocuments: {
        std::string p = user_folder(id == kFbDesktop ? UserFolder::Desktop : UserFolder::Documents);
        if (is_existing_folder(p)) move_to(p, true);
        break;
    }
    case kFbDrives: file_box_show_pc_root(); break;
    case kFbFilter: {
        WidgetSpec* f = st.widgets.find(kFbFilter);
        // A negative current, or a missing widget, becomes filter 0. Repainting is enough, because
        // the filter works on entries already read.
        st.filter_index = f ? std::max(0, f->current) : 0;
        file_box_paint_list();
        break;
    }
    case kFbOk: file_box_accept(); break;
    case kFbCancel:
        if (is_window(st.window)) destroy_window(st.window);
        break;
    default: break;
    }
}

// ---- remembered folders --------------------------------------------------

const char* file_box_last_dir_key() {
    // OpenFile and SaveFile share one key; only PickFolder has its own.
    return mode() == FileBoxMode::PickFolder ? "last_dir_folder" : "last_dir_file";
}

std::string file_box_default_purpose() {
    FileBoxState& st = file_box_state();
    std::string p = st.request && !st.request->purpose.empty() ? st.request->purpose : "geo";
    if (st.request && st.request->is_output) p += "_out";
    return p;
}

namespace {
// Saving with an empty purpose and is_output set gives "purpose_file_geo_out"; picking a folder
// with neither gives "purpose_dir_geo".
std::string purpose_key() {
    return std::string(mode() == FileBoxMode::PickFolder ? "purpose_dir_" : "purpose_file_") + file_box_default_purpose();
}
}  // namespace

// The mode's last folder comes first, and the purpose's folder is read only when that is empty.
// The result is not checked for existence here.
std::string file_box_initial_folder() {
    std::string v = setting_get_string("browse", file_box_last_dir_key(), "");
    if (!v.empty()) return v;
    return setting_get_string("browse", purpose_key().c_str(), "");
}

void file_box_remember_folder(const std::string& folder) {
    if (folder.empty()) return;
    setting_set_string("browse", file_box_last_dir_key(), folder.c_str());
    setting_set_string("browse", purpose_key().c_str(), folder.c_str());
    // Puts the folder first and takes over the old list without it, so a repeat moves up instead
    // of appearing twice: A, B, C with B chosen becomes B, A, C. Reading stops at the first empty
    // slot.
    std::vector<std::string> recent{folder};
    for (int i = 1; i <= 8; ++i) {
        std::string v = setting_get_string("browse", ("recent" + std::to_string(i)).c_str(), "");
        if (v.empty()) break;
        if (v != folder) recent.push_back(v);
    }
    // Eight old entries plus a new one make nine, and the oldest drops out. Unused slots are
    // written empty, so they end the next read.
    if (recent.size() > 8) recent.resize(8);
    for (int i = 1; i <= 8; ++i) {
        const std::string v = i <= static_cast<int>(recent.size()) ? recent[i - 1] : std::string();
        setting_set_string("browse", ("recent" + std::to_string(i)).c_str(), v.c_str());
    }
}

}  // namespace lq
