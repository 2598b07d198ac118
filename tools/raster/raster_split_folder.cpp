#include "tools/raster/raster_split_folder.h"

#include "core/gdal/gdal_output.h"
#include "tools/raster/raster_common.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace lq {

namespace {

const char* const kListHead = "lqtoolbox split tiles 1";

// What the list keeps of each file: enough to tell it is still the file the
// tool wrote (a rename changes none of it; a change, a copy over it or a
// replacement does).
struct Entry {
    unsigned long long ino = 0;
    long long size = 0, mtime_ns = 0;
    bool operator==(const Entry&) const = default;
};

Entry entry_of(const FileIdentity& id) { return {id.ino, id.size, id.mtime_ns}; }

// A name of the list is taken only when it is a plain name in the folder.
bool plain_name(const std::string& n) {
    return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos &&
           n.find('\n') == std::string::npos && n.find('\0') == std::string::npos;
}

std::map<std::string, Entry> read_list(const std::string& path) {
    std::map<std::string, Entry> list;
    std::ifstream in(fs::u8path(path), std::ios::binary);
    std::string line;
    if (!std::getline(in, line) || line != kListHead) return list;
    while (std::getline(in, line)) {
        Entry e;
        size_t at = 0;
        bool ok = true;
        auto field = [&](auto& v) {
            const size_t tab = line.find('\t', at);
            if (tab == std::string::npos) return ok = false;
            auto r = std::from_chars(line.data() + at, line.data() + tab, v);
            ok = ok && r.ec == std::errc() && r.ptr == line.data() + tab;
            at = tab + 1;
            return ok;
        };
        field(e.ino) && field(e.size) && field(e.mtime_ns);
        const std::string name = ok ? line.substr(at) : std::string();
        if (ok && plain_name(name)) list[name] = e;
    }
    return list;
}

// "<stem>_<digits>.tif": the names the split gives its tiles.
bool tile_name(const std::string& n, const std::string& stem) {
    const std::string head = stem + "_";
    if (n.size() <= head.size() + 4 || n.compare(0, head.size(), head) != 0 ||
        n.compare(n.size() - 4, 4, ".tif") != 0)
        return false;
    for (size_t i = head.size(); i < n.size() - 4; ++i)
        if (!std::isdigit(static_cast<unsigned char>(n[i]))) return false;
    return true;
}

}  // namespace

SplitFolder::SplitFolder(std::string folder, std::string stem) : folder_(std::move(folder)), stem_(std::move(stem)) {}

std::string SplitFolder::list_name(const std::string& stem) { return "." + stem + ".tiles"; }

std::string SplitFolder::staged(const std::string& name) const { return stage_ + "/" + name; }

bool SplitFolder::open(std::string& msg) {
    std::error_code ec;
    if (folder_.empty()) {
        msg = "无法创建输出目录: " + folder_;
        return false;
    }
    fs::create_directories(fs::u8path(folder_), ec);
    if (!fs::is_directory(fs::u8path(folder_), ec)) {
        msg = "无法创建输出目录: " + folder_;
        return false;
    }
    if (!lock_.acquire(folder_)) {
        if (lock_.busy()) {
            msg = "输出目录正被另一次运行使用，请等其结束或另选输出位置：" + folder_;
            return false;
        }
        msg = output_folder_message(folder_, false);
        if (!msg.empty()) return false;
    }
    stage_ = temp_path_beside(raster_join_path(folder_, stem_ + "_split"), ".d");
    if (!fs::create_directory(fs::u8path(stage_), ec)) {
        msg = output_folder_message(folder_, false);
        if (msg.empty()) msg = write_failed_message(folder_);
        release_temp_path(stage_);
        stage_.clear();
        return false;
    }
    return true;
}

SplitFolder::~SplitFolder() {
    std::error_code ec;
    if (!stage_.empty()) {
        fs::remove_all(fs::u8path(stage_), ec);
        release_temp_path(stage_);
    }
    lock_.release();
}

bool SplitFolder::commit(int& kept, std::string& msg) {
    kept = 0;
    std::error_code ec;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(fs::u8path(stage_), ec)) names.push_back(e.path().filename().string());
    if (ec) {
        msg = write_failed_message(folder_);
        return false;
    }
    // The list of the new set, written with it so that the one sync covers it.
    const std::string list = list_name(stem_);
    std::string text = std::string(kListHead) + "\n";
    for (const auto& n : names) {
        const Entry e = entry_of(file_identity(staged(n), false));
        if (plain_name(n))
            text += std::to_string(e.ino) + "\t" + std::to_string(e.size) + "\t" + std::to_string(e.mtime_ns) + "\t" + n + "\n";
    }
    {
        std::FILE* f = std::fopen(staged(list).c_str(), "wb");
        bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
        ok = f && std::fclose(f) == 0 && ok;
        if (!ok) {
            msg = write_failed_message(raster_join_path(folder_, list));
            return false;
        }
    }
    // One wait for the disk for the whole set; where the file system cannot
    // be synced at once, each file is.
    if (!sync_file_system(stage_)) {
        for (const auto& n : names)
            if (!fsync_path(staged(n))) {
                msg = write_failed_message(raster_join_path(folder_, n));
                return false;
            }
        fsync_path(staged(list));
    }
    // Anything that would stop a move is found before the first one.
    for (const auto& n : names)
        if (fs::is_directory(fs::symlink_status(fs::u8path(raster_join_path(folder_, n)), ec))) {
            msg = write_failed_message(raster_join_path(folder_, n));
            return false;
        }
    const std::map<std::string, Entry> before = read_list(raster_join_path(folder_, list));
    for (const auto& n : names) {
        fs::rename(fs::u8path(staged(n)), fs::u8path(raster_join_path(folder_, n)), ec);
        if (ec) {
            msg = write_failed_message(raster_join_path(folder_, n));
            return false;
        }
    }
    fs::rename(fs::u8path(staged(list)), fs::u8path(raster_join_path(folder_, list)), ec);
    // The earlier set's files that this one does not have go, but only
    // those the tool wrote and nobody has changed since.
    const std::set<std::string> now(names.begin(), names.end());
    for (const auto& [n, e] : before) {
        if (now.count(n)) continue;
        const std::string p = raster_join_path(folder_, n);
        const FileIdentity id = file_identity(p, false);
        if (id.exists && entry_of(id) == e && fs::is_regular_file(fs::symlink_status(fs::u8path(p), ec)))
            fs::remove(fs::u8path(p), ec);
    }
    for (const auto& e : fs::directory_iterator(fs::u8path(folder_), ec)) {
        const std::string n = e.path().filename().string();
        if (!now.count(n) && tile_name(n, stem_)) ++kept;
    }
    fs::remove_all(fs::u8path(stage_), ec);
    release_temp_path(stage_);
    stage_.clear();
    fsync_path(folder_);
    return true;
}

}  // namespace lq
