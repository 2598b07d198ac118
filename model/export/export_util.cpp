/*
 * Lets the export writers build a file or folder under a temporary name beside its target, and
 * holds the number, text and path helpers they share. The output is filled first, then commit()
 * moves it into place; a destructor that finds it uncommitted deletes it. Write errors in a file
 * are remembered rather than returned, so a writer can emit everything and test the result of
 * commit() alone. The path checks at the end tell whether an output folder would mix with the
 * input tiles.
 */
#include "model/export/export_util.h"

#include "core/platform/platform.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>

namespace lq::mx {

OutFile::OutFile(const std::string& target) : target_(target) {
    tmp_ = temp_path_beside(target);
    f_ = std::fopen(tmp_.c_str(), "wb");
    if (f_) {
        buf_.resize(1 << 20);
        // setvbuf must come before the first write to the stream, and the 1 MiB buffer must
        // outlive it: as a member, buf_ is destroyed only after the destructor has closed the
        // stream.
        std::setvbuf(f_, buf_.data(), _IOFBF, buf_.size());
    }
}

OutFile::~OutFile() {
    // commit() sets f_ to null, so a stream still open here was never committed.
    if (f_) {
        std::fclose(f_);
        f_ = nullptr;
        remove_file(tmp_);
    }
}

void OutFile::write(const void* data, size_t n) {
    // The first short write latches failed_; later calls then do nothing, and commit() returns
    // false.
    if (!f_ || failed_ || n == 0) return;
    if (std::fwrite(data, 1, n, f_) != n) failed_ = true;
}

void OutFile::u16(uint16_t v) {
    // Low byte first whatever the host's order: 0x1234 is written as 34 12.
    uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    write(b, 2);
}
void OutFile::u32(uint32_t v) {
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    write(b, 4);
}
void OutFile::f32(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    u32(u);
}
void OutFile::f64(double v) {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    // The low half goes first, which together with u32 gives eight little-endian bytes.
    u32(static_cast<uint32_t>(u));
    u32(static_cast<uint32_t>(u >> 32));
}

bool OutFile::commit(bool sync) {
    if (!f_) return false;
    bool ok = !failed_ && std::fflush(f_) == 0;
    // fclose stands before the && so that the stream is closed even after a failed flush.
    ok = (std::fclose(f_) == 0) && ok;
    f_ = nullptr;
    if (ok && sync) {
        ok = commit_file(tmp_, target_);
    } else if (ok) {
        std::error_code ec;
        std::filesystem::rename(tmp_, target_, ec);
        ok = !ec;
        if (ok) release_temp_path(tmp_);
    }
    if (!ok) remove_file(tmp_);
    return ok;
}

OutFolder::OutFolder(const std::string& target) : target_(target) {
    work_ = temp_path_beside(target, "");
    std::error_code ec;
    made_ = std::filesystem::create_directory(work_, ec) && !ec;
    if (!made_) {
        release_temp_path(work_);
        // With an empty work_, as_target() hands its text back unchanged.
        work_.clear();
    }
}

OutFolder::~OutFolder() { discard(); }

void OutFolder::discard() {
    if (made_ && !committed_) {
        std::error_code ec;
        std::filesystem::remove_all(work_, ec);
        release_temp_path(work_);
        made_ = false;
    }
}

std::string OutFolder::as_target(const std::string& text) const {
    if (work_.empty()) return text;
    std::string t = text;
    // The search resumes behind the inserted target, so text just put in is not matched again.
    for (size_t at = t.find(work_); at != std::string::npos; at = t.find(work_, at + target_.size()))
        t.replace(at, work_.size(), target_);
    return t;
}

bool OutFolder::commit() {
    namespace fs = std::filesystem;
    if (!made_ || committed_) return false;
    // One flush of the whole file system instead of one per file and folder.
    if (!sync_file_system(work_)) return false;
    std::error_code ec;
    const fs::path target(target_);
    // symlink_status does not follow links: a link at the target, even a dangling one, counts as
    // existing but not as a folder, and so ends in the refusing last branch, as a plain file does.
    if (!fs::exists(fs::symlink_status(target, ec))) {
        fs::rename(work_, target, ec);
        if (ec) return false;
    } else if (fs::is_directory(fs::symlink_status(target, ec)) && fs::exists(target / "tileset.json", ec)) {
        // An earlier export: put aside, the new one in, the old one away.
        const std::string old = temp_path_beside(target_, "");
        fs::rename(target, old, ec);
        if (ec) return false;
        fs::rename(work_, target, ec);
        if (ec) {
            std::error_code back;
            // The new set could not take the name, so the earlier export gets it back; work_ is
            // left to discard().
            fs::rename(old, target, back);
            release_temp_path(old);
            return false;
        }
        fs::remove_all(old, ec);
        release_temp_path(old);
    } else if (fs::is_directory(fs::symlink_status(target, ec))) {
        // A folder of the user's own: the set's files go in beside what it
        // holds, its tileset last, so a reader finds either none or all.
        std::vector<fs::path> entries;
        // The entries are listed before the first move, because renaming them changes the folder
        // being walked.
        for (fs::directory_iterator it(work_, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
        if (ec) return false;
        // Everything but tileset.json moves to the front: {tileset.json, a, b} becomes {a, b,
        // tileset.json}.
        std::stable_partition(entries.begin(), entries.end(),
                              [](const fs::path& p) { return p.filename() != "tileset.json"; });
        for (const fs::path& e : entries) {
            fs::rename(e, target / e.filename(), ec);
            if (ec) return false;
        }
        fs::remove(work_, ec);
        fsync_path(target_);
    } else {
        return false;
    }
    // From here on discard() does nothing, so the destructor cannot touch what was put in place.
    committed_ = true;
    release_temp_path(work_);
    const fs::path parent = target.parent_path();
    fsync_path(parent.empty() ? std::string(".") : parent.string());
    return true;
}

std::string fixed(double v, int decimals) {
    // The largest double has 309 digits before the point; with sign and point that leaves room for
    // 89 decimals. Text that does not fit comes back as "0".
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) return "0";
    return std::string(buf, r.ptr);
}

std::string shortest(float v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    if (r.ec != std::errc()) return "0";
    return std::string(buf, r.ptr);
}

std::string json_escape(const std::string& text) {
    std::string o;
    // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as negative and get escaped as
    // control characters; they pass through unchanged.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            o += '\\';
            o += char(c);
        } else if (c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            o += b;
        } else {
            o += char(c);
        }
    }
    return o;
}

std::string base_name(const std::string& path) {
    size_t p = path.find_last_of("/\\");
    return p == std::string::npos ? path : path.substr(p + 1);
}

std::string strip_last_ext(const std::string& name) {
    size_t p = name.rfind('.');
    return p == std::string::npos ? name : name.substr(0, p);
}

std::string join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

std::string folder_of(const std::string& path) {
    size_t p = path.find_last_of("/\\");
    if (p == std::string::npos) return ".";
    if (p == 0) return "/";
    return path.substr(0, p);
}

void remove_files(const std::vector<std::string>& files) {
    for (const auto& f : files) {
        std::error_code ec;
        std::filesystem::remove(f, ec);
    }
}

namespace {
std::filesystem::path canonical_or_lexical(const std::string& p) {
    std::error_code ec;
    // weakly_canonical resolves links in the part of the path that exists and accepts a rest that
    // does not, as with an output folder still to be made.
    std::filesystem::path c = std::filesystem::weakly_canonical(std::filesystem::absolute(p, ec), ec);
    if (ec) return std::filesystem::path(p).lexically_normal();
    return c;
}
bool is_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    // Compared component by component: /data/ab is not within /data/a, though its text begins with
    // it. A path is within itself.
    auto i = inner.begin(), o = outer.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // trailing separator
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}
}  // namespace

bool folder_touches_input(const std::string& folder, const std::string& base,
                          const std::vector<std::string>& tiles) {
    const std::filesystem::path f = canonical_or_lexical(folder);
    if (!base.empty() && is_within(f, canonical_or_lexical(base))) return true;
    // Covers tiles outside base or an empty base. Only a tile's immediate parent counts, so a
    // folder further up does not match here.
    for (const auto& t : tiles)
        if (canonical_or_lexical(t).parent_path() == f) return true;
    return false;
}

}  // namespace lq::mx
