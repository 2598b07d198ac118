/*
 * Reads a folder into a sorted, grouped list on a worker thread and hands it to a window as a
 * message, then supplies the texts and icons its rows show. start_folder_listing retires the
 * running listing, takes a new generation number and starts a thread that shares one EnumCtl with
 * the caller. The worker touches only that EnumCtl, never FolderListingState, so the state needs
 * no lock as long as start and stop are called from one thread. Cancelling is a flag polled
 * between entries, followed by a bounded wait. The remaining functions work from a FileEntry or a
 * number alone, apart from the icon cache.
 */
#include "ui/folder_listing.h"

#include "core/text/numbers.h"
#include "ui/desktop.h"
#include "ui/file_box_icons.h"
#include "ui/ui_primitives.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lq {

FolderListingState& folder_listing_state() {
    static FolderListingState s;
    return s;
}

// Changes A to Z only. Bytes from 0x80 up pass through, so UTF-8 names stay intact and the result
// does not depend on the locale.
std::string ascii_lower(const std::string& t) {
    std::string r = t;
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

// The extension keeps its dot: "a.tar.GZ" gives ".gz". "name." and "name" give an empty string,
// while ".profile" counts as all extension.
std::string entry_extension_lower(const FileEntry& e) {
    const size_t dot = e.name.rfind('.');
    if (dot == std::string::npos || dot + 1 >= e.name.size()) return {};
    return ascii_lower(e.name.substr(dot));
}

// Must stay a strict weak order, as std::sort requires. Names compare byte by byte, so "10.txt"
// comes before "9.txt".
bool file_entry_less(const FileEntry& a, const FileEntry& b) {
    if (a.is_folder != b.is_folder) return a.is_folder;
    const std::string la = ascii_lower(a.name), lb = ascii_lower(b.name);
    if (la != lb) return la < lb;
    return a.name < b.name;  // a fixed order for names differing only in case
}

void group_shapefile_parts(std::vector<FileEntry>& entries) {
    static const char* const kSidecars[] = {"dbf", "shx", "prj", "cpg", "sbn", "sbx", "qix", "fix",
                                            "ain", "aih", "atx", "fbn", "fbx", "ixs", "mxs"};
    // the lower-cased bases of every .shp, so that large folders stay linear
    std::unordered_set<std::string> shp_bases;
    for (const auto& e : entries) {
        if (e.is_folder) continue;
        // The extension is known to be four characters here, so size() - 4 cannot wrap around.
        // "Roads.SHP" stores "roads", which later matches "ROADS.dbf".
        if (entry_extension_lower(e) == ".shp") shp_bases.insert(ascii_lower(e.name.substr(0, e.name.size() - 4)));
    }
    if (shp_bases.empty()) return;
    // Hides an entry only if both the extension is listed and a .shp with the same base exists:
    // "roads.dbf" goes when "roads.shp" is there, a lone "prices.dbf" stays.
    auto is_sidecar = [&](const FileEntry& e) {
        if (e.is_folder) return false;
        const std::string ext = entry_extension_lower(e);
        if (ext.size() != 4) return false;
        bool known = false;
        for (const char* sc : kSidecars)
            if (ext.compare(1, 3, sc) == 0) known = true;
        if (!known) return false;
        return shp_bases.count(ascii_lower(e.name.substr(0, e.name.size() - 4))) > 0;
    };
    // remove_if keeps the order of what remains, so a list sorted beforehand is still sorted.
    entries.erase(std::remove_if(entries.begin(), entries.end(), is_sidecar), entries.end());
}

// False only when the folder cannot be opened, with out empty and error set. A cancelled read
// still returns true with the entries read so far, so a caller that cancels has to check its flag
// itself.
bool read_folder_entries(const std::string& folder, const std::atomic<bool>* cancel, std::vector<FileEntry>& out,
                         std::string& error) {
    out.clear();
    DIR* d = opendir(folder.c_str());
    if (!d) {
        // Saved at once, because building the error string may change errno.
        const int e = errno;
        error = e == ENOENT ? "文件夹不存在" : (e == EACCES || e == EPERM) ? "没有读取权限" : std::strerror(e);
        return false;
    }
    // The descriptor belongs to d and is closed by closedir. Looking names up relative to it
    // avoids joining a path for each entry.
    const int fd = dirfd(d);
    while (!(cancel && cancel->load(std::memory_order_relaxed))) {
        errno = 0;
        dirent* de = readdir(d);
        if (!de) break;
        const char* n = de->d_name;
        if (std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0) continue;
        FileEntry e;
        e.name = n;
        struct stat st {};
        // links are followed; a broken one lists as an empty file
        if (fstatat(fd, n, &st, 0) != 0) {
            if (fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) == 0) e.modified = static_cast<int64_t>(st.st_mtim.tv_sec);
            out.push_back(std::move(e));
            continue;
        }
        e.is_folder = S_ISDIR(st.st_mode);
        e.size = e.is_folder ? 0 : static_cast<uint64_t>(st.st_size);
        e.modified = static_cast<int64_t>(st.st_mtim.tv_sec);
        out.push_back(std::move(e));
    }
    closedir(d);
    std::sort(out.begin(), out.end(), file_entry_less);
    group_shapefile_parts(out);
    return true;
}

namespace {

void folder_listing_thread(std::shared_ptr<ui::EnumCtl> ctl) {
    // A listing cancelled before its thread got going reads nothing.
    if (!ctl->cancel.load()) {
        auto result = std::make_unique<ListingResult>();
        result->generation = ctl->generation;
        result->folder = ctl->folder;
        result->failed = !read_folder_entries(ctl->folder, &ctl->cancel, result->entries, result->error);
        bool post = false;
        {
            std::lock_guard<std::mutex> g(ctl->lock);
            // Checked again after the read: a cancelled read may have delivered a partial list,
            // and stop_folder_listing blanks the window in the registration, so no pair matches
            // any more.
            if (!ctl->cancel.load() && !ctl->registrations.empty())
                for (auto& r : ctl->registrations)
                    if (r.first == ctl->target && r.second == ctl->generation) post = true;
        }
        // a failed post frees the result with the message
        if (post) post_message(ctl->target, WM_FILEBOX_LISTED, static_cast<uintptr_t>(ctl->generation), 0,
                               std::move(result));
    }
    std::lock_guard<std::mutex> g(ctl->lock);
    // Set under the lock and never cleared, so a waiter that arrives after the notification still
    // sees it and returns at once.
    ctl->ended = true;
    ctl->ended_cv.notify_all();
}

// Waits at most ms for the thread; a thread that ends in time is joined,
// one that does not runs on with its own reference and is let go.
void wait_and_release(const std::shared_ptr<ui::EnumCtl>& ctl, int ms) {
    // Has to run before the last reference is dropped, since destroying a std::thread that is
    // still joinable terminates the program. A thread that was never started is not joinable and
    // needs nothing.
    if (!ctl->thread.joinable()) return;
    bool ended;
    {
        std::unique_lock<std::mutex> g(ctl->lock);
        ended = ctl->ended_cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return ctl->ended; });
    }
    if (ended) ctl->thread.join();
    else ctl->thread.detach();
}

}  // namespace

void start_folder_listing(Hwnd window, const std::string& folder) {
    FolderListingState& st = folder_listing_state();
    if (st.current) {
        st.current->cancel.exchange(true);
        // The wait is bounded because the flag is seen only between entries; one slow file system
        // call can outlast it. The old thread then goes on with its own EnumCtl and cannot disturb
        // the new listing.
        wait_and_release(st.current, 500);
        st.current.reset();
    }
    auto ctl = std::make_shared<ui::EnumCtl>();
    ctl->target = window;
    ctl->folder = folder;
    ctl->generation = ++st.generation;
    {
        std::lock_guard<std::mutex> g(ctl->lock);
        // Registered before the thread exists; a fast worker would otherwise find no matching pair
        // and drop its result.
        ctl->registrations.emplace_back(window, ctl->generation);
    }
    st.current = ctl;
    try {
        // The thread gets its own copy of the shared_ptr, which keeps the lock and the condition
        // variable alive even after it has been detached.
        ctl->thread = std::thread(folder_listing_thread, ctl);
    } catch (...) {
        auto r = std::make_unique<ListingResult>();
        r->generation = st.generation;
        r->folder = folder;
        post_message(window, WM_FILEBOX_LISTED, static_cast<uintptr_t>(st.generation), 0, std::move(r));
    }
}

void stop_folder_listing(Hwnd window) {
    FolderListingState& st = folder_listing_state();
    if (!st.current) return;
    st.current->cancel.exchange(true);
    {
        std::lock_guard<std::mutex> g(st.current->lock);
        for (auto& r : st.current->registrations)
            if (r.first == window) r.first = Hwnd{};
    }
    wait_and_release(st.current, 2000);
    st.current.reset();
}

// ---- texts and icons -----------------------------------------------------

std::string file_icon_key(const FileEntry& e) {
    if (e.is_folder) return "<dir>";
    std::string ext = entry_extension_lower(e);
    return ext.empty() ? "<none>" : ext;
}

namespace {
std::map<std::string, const Image*>& icon_cache() {
    static std::map<std::string, const Image*> c;
    return c;
}
}  // namespace

const Image* file_type_icon(const FileEntry& e) {
    const std::string key = file_icon_key(e);
    auto& cache = icon_cache();
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    // the program's own small icons: a folder, or the generic file
    const Image* img = &file_box_icon(e.is_folder ? FileBoxIcon::FolderSmall : FileBoxIcon::FileSmall);
    cache[key] = img;
    return img;
}

// The map holds plain pointers, so clearing it frees no image.
void file_box_clear_icon_cache() { icon_cache().clear(); }

// "map.shp" gives "SHP 文件"; a name without an extension gives just "文件".
std::string file_type_text(const FileEntry& e) {
    std::string ext = entry_extension_lower(e);
    if (ext.empty()) return "文件";
    std::string up = ext.substr(1);
    for (char& c : up)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return up + " 文件";
}

// Units step by 1024: 1023 gives "1023 B", 1536 gives "1.5 KB" and 2684354560 gives "2.50 GB". The
// largest 64-bit size is about 1.7e10 GB, hence the bound noted below.
std::string format_file_size(uint64_t size) {
    // to_chars: the decimal point never follows the locale
    auto fixed = [](double v, int digits, const char* unit) {
        std::string s;
        append_fixed(s, v, digits);  // below 2e10: always fits
        return s + unit;
    };
    if (size < 1024ull) return std::to_string(size) + " B";
    if (size < 1048576ull) return fixed(static_cast<double>(size) / 1024.0, 1, " KB");
    if (size < 1073741824ull) return fixed(static_cast<double>(size) / 1048576.0, 1, " MB");
    return fixed(static_cast<double>(size) / 1073741824.0, 2, " GB");
}

std::string format_file_time(int64_t t) {
    if (t == 0) return {};
    return local_time_text(t, "%Y-%m-%d %H:%M");
}

}  // namespace lq
