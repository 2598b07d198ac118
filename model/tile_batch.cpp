/*
 * Tile jobs are opened, counted and undone here. A run passes its input and output checks, takes a
 * lock on the output folder, and then gathers results from worker threads in atomic counters and
 * mutex-guarded texts. Those become either the skipped-tiles note of a success or the summary of a
 * failure. Alongside, the files and folders a run brought into being are remembered so that a
 * failed run can take them away; each must be registered before it is created, since only what did
 * not exist yet is recorded as the run's own.
 */
#include "model/tile_batch.h"

#include "core/text/write_failed.h"
#include "model/input/model_metadata.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <filesystem>

namespace lq {

namespace fs = std::filesystem;

const char* const kFolderBusy = "输出目录正被另一次运行使用，请等其结束或另选输出位置：";

namespace {
bool is_sep(char c) { return c == '/' || c == '\\'; }
}  // namespace

// ---- the batch's input and output ---------------------------------------------

bool lock_output_folder(FolderLock& lock, const std::string& folder, std::string& msg) {
    // The lock is taken on the folder itself, so the folder has to exist first.
    make_dirs(folder);
    if (lock.acquire(folder)) return true;
    if (lock.busy()) {
        msg = kFolderBusy + folder;
        return false;
    }
    // Not another run: a folder that takes no file is named for that; a file
    // system that keeps no locks lets the run go on unguarded.
    msg = output_folder_message(folder, false);
    // An empty message means the folder check found nothing wrong, and the caller goes on without
    // holding the lock.
    return msg.empty();
}

bool batch_prologue(const std::string& in, const std::string& out, BatchInput& bi, std::string& msg,
                    bool check_writable) {
    std::string err;
    // The overlap tests below need the tile list and base folder this fills in.
    if (!collect_model_files(in.c_str(), &bi.tiles, &bi.base, &err)) {
        msg = err;
        return false;
    }
    if (output_overlaps_input(out, bi.base, bi.tiles) || output_inside_input_folder(out, in)) {
        msg = kOutputIsInput;
        return false;
    }
    if (check_writable && !check_output_dir(out.c_str(), &err)) {
        msg = err;
        return false;
    }
    return true;
}

bool open_batch(const std::string& in, const std::string& out, BatchRun& run, std::string& msg) {
    // Has to come before anything can make the output folder; afterwards it would look like one
    // that was already there.
    run.created.watch_root(out);
    // Passing false leaves the output check to this function, which can then discard what the
    // check may have left behind.
    if (!batch_prologue(in, out, run.in, msg, false)) return false;
    std::string err;
    if (!check_output_dir(out.c_str(), &err)) {
        msg = err;
        run.discard();
        return false;
    }
    if (!lock_output_folder(run.lock, out, msg)) return false;
    return true;
}

void copy_sidecar(const std::string& in, const std::string& folder, CreatedFiles& created) {
    // True only for a sidecar that is new in the folder, so one that was overwritten is never
    // deleted when the batch fails.
    if (copy_metadata_xml(in.c_str(), folder.c_str())) {
        std::string f = folder;
        while (!f.empty() && is_sep(f.back())) f.pop_back();
        created.add(f + "/metadata.xml");
    }
}

std::string fmt(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    va_list ap2;
    // The measuring pass uses up its argument list; the writing pass needs a copy of its own.
    va_copy(ap2, ap);
    int n = std::vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    std::string s;
    if (n > 0) {
        // One extra byte takes the terminator vsnprintf writes, and the second resize drops it
        // again. An empty or failed format yields an empty string.
        s.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(s.data(), s.size(), format, ap2);
        s.resize(static_cast<size_t>(n));
    }
    va_end(ap2);
    return s;
}

bool exists_now(const std::string& p) {
    std::error_code ec;
    return std::filesystem::exists(p, ec);
}

void TileTally::fail(const std::string& msg, const std::string& tile) {
    failed.fetch_add(1);
    record_tile_error(counters, msg, tile);
}

// Uses the reader's own failure text, because record_tile_error sorts by text: a dead worker thus
// counts as a read failure and its tile is named.
void TileTally::crashed(const std::string& tile) { fail("读取模型失败", tile); }

// Bypasses record_tile_error, so the refusal appears in none of the read, write or process
// counters. Only the first message is kept; stop tells the run to give up on the remaining tiles.
void TileTally::refuse(const std::string& msg) {
    failed.fetch_add(1);
    stop.store(true);
    std::lock_guard<std::mutex> lk(counters.guard);
    if (refusal_.empty()) refusal_ = msg;
}

std::string TileTally::refusal() {
    std::lock_guard<std::mutex> lk(counters.guard);
    return refusal_;
}

std::string TileTally::skipped() {
    const int32_t n = failed.load();
    std::string s = fmt("跳过 %d", n);
    if (n <= 0) return s;
    const int32_t out = outside.load(), rd = counters.read_failures.load(), wr = counters.write_failures.load();
    // What no named cause explains, including jobs that threw. With 7 failed, 3 outside, 2
    // unreadable and 1 unwritten, 1 is left.
    const int32_t other = n - out - rd - wr;
    std::string parts;
    auto add = [&](const char* what, int32_t k) {
        if (k <= 0) return;
        if (!parts.empty()) parts += "，";
        parts += fmt("%s %d", what, k);
    };
    add("范围外", out);
    add("无法读取", rd);
    const std::vector<std::string> names = unreadable_tile_names(counters);
    if (rd > 0 && !names.empty()) parts += "（" + tile_name_list(names, size_t(rd)) + "）";
    add("写入失败", wr);
    add("其他", other);
    return parts.empty() ? s : s + "：" + parts;
}

// ---- the sidecar ----------------------------------------------------------------

bool read_usable_srs_origin(const std::string& in, double& x, double& y, double& z, std::string& msg) {
    // Zeroed first, so every early return leaves the origin at 0,0,0.
    x = y = z = 0;
    // No metadata.xml, or one without an origin: the model stands at 0,0,0.
    ModelMetadata m;
    if (!read_input_metadata(in, m)) return true;
    if (m.damaged) {
        msg = metadata_damaged_text(m.file);
        return false;
    }
    if (m.origin_state == ModelMetadata::Origin::Invalid) {
        msg = "metadata.xml 的 SRSOrigin 无效（须为三个有限坐标）";
        return false;
    }
    x = m.origin[0];
    y = m.origin[1];
    z = m.origin[2];
    return true;
}

bool copy_metadata_xml(const char* input, const char* out_folder) {
    std::string src;
    if (!out_folder || !find_metadata_xml(input, &src)) return false;
    std::string dst = out_folder;
    while (!dst.empty() && is_sep(dst.back())) dst.pop_back();
    dst += "/metadata.xml";
    std::error_code ec;
    // Copying the sidecar onto itself would truncate it.
    if (fs::exists(dst, ec) && fs::equivalent(src, dst, ec)) return false;
    bool existed = fs::exists(dst, ec);
    if (!copy_file_utf8(src.c_str(), dst.c_str())) return false;
    // False after a successful overwrite too: the result says whether a new file was made, not
    // whether the copy worked.
    return !existed;
}

// ---- unreadable tiles and the failure record --------------------------------------

std::string tile_name_list(const std::vector<std::string>& names, size_t total) {
    std::string text;
    for (size_t i = 0; i < names.size() && i < kNamedTiles; ++i) text += (i ? "、" : "") + names[i];
    // The total may exceed the names at hand; the suffix tells the reader that the list is
    // incomplete.
    if (total > std::min(names.size(), kNamedTiles)) text += " 等";
    return text;
}

void note_unreadable_tile(BatchCounters& c, const std::string& tile) {
    if (tile.empty()) return;
    std::lock_guard<std::mutex> lk(c.guard);
    // Tiles fail in the order the threads reach them; the names shown are
    // the first of the list, whatever the order.
    c.unreadable.insert(tile);
    // Dropping the last name in sort order keeps the set at no more than kNamedTiles entries.
    if (c.unreadable.size() > kNamedTiles) c.unreadable.erase(std::prev(c.unreadable.end()));
}

std::vector<std::string> unreadable_tile_names(BatchCounters& c) {
    std::lock_guard<std::mutex> lk(c.guard);
    return {c.unreadable.begin(), c.unreadable.end()};
}

// Sorts a failure by phrases in its message, so rewording a tile error elsewhere can move it to
// another counter. Read failures are tested first and return early: they are reported by tile name
// and never become the first error.
void record_tile_error(BatchCounters& c, const std::string& err, const std::string& tile) {
    if (err.find("读取模型失败") != std::string::npos) {
        c.read_failures.fetch_add(1);
        note_unreadable_tile(c, tile);
        return;
    }
    if (err.find("写入") != std::string::npos || err.find("无法创建输出文件") != std::string::npos ||
        err.find("复制") != std::string::npos)
        c.write_failures.fetch_add(1);
    else
        c.process_failures.fetch_add(1);
    if (!err.empty()) {
        std::lock_guard<std::mutex> lk(c.guard);
        if (c.first_error.empty()) c.first_error = err;
    }
}

std::string format_batch_summary(BatchCounters& c, uint64_t tile_count) {
    std::string first;
    {
        // The lock ends with this block, since unreadable_tile_names takes the same non-recursive
        // mutex further down.
        std::lock_guard<std::mutex> lk(c.guard);
        first = c.first_error;
    }
    char head[160];
    std::snprintf(head, sizeof head, "（共 %llu 块：读取失败 %d／写入失败 %d／处理失败 %d",
                  static_cast<unsigned long long>(tile_count), c.read_failures.load(),
                  c.write_failures.load(), c.process_failures.load());
    std::string text = head;
    if (!first.empty()) text += "；首个错误：" + first;
    const std::vector<std::string> names = unreadable_tile_names(c);
    if (!names.empty())
        text += "；无法读取：" + tile_name_list(names, size_t(std::max(c.read_failures.load(), 0)));
    text += "）";
    return cut_utf8(text, 767);
}

void CreatedFiles::add(const std::string& path) {
    std::lock_guard<std::mutex> lk(guard_);
    paths_.push_back(path);
}

void CreatedFiles::watch_root(const std::string& folder) {
    std::error_code ec;
    new_root_ = (!folder.empty() && !fs::exists(folder, ec)) ? folder : std::string();
}

void CreatedFiles::watch_folder(const std::string& folder) {
    std::error_code ec;
    if (folder.empty() || fs::exists(folder, ec)) return;
    // Climbs to the outermost missing ancestor. If out exists but out/a/b does not, out/a is
    // recorded, so removal leaves no empty parent behind.
    fs::path outer = fs::path(folder);
    for (fs::path p = outer.parent_path(); !p.empty() && p != p.parent_path() && !fs::exists(p, ec); p = p.parent_path())
        outer = p;
    std::lock_guard<std::mutex> lk(guard_);
    new_folders_.insert(outer.string());
}

namespace {
// A folder a failed batch made goes only while nothing but folders is in it.
void remove_if_only_folders(const std::string& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (!it->is_directory(ec)) return;  // something not ours is there: keep it all
    // A walk cut short by an error proves nothing about the contents, so the folder stays.
    if (!ec) fs::remove_all(folder, ec);
}
}  // namespace

// Files go first, because a folder is removed only once no file is left in it; the root comes
// last, after the folders inside it.
void CreatedFiles::remove_all() {
    std::lock_guard<std::mutex> lk(guard_);
    for (const auto& p : paths_) remove_file(p);
    paths_.clear();
    for (const auto& f : new_folders_) remove_if_only_folders(f);
    new_folders_.clear();
    if (!new_root_.empty()) remove_if_only_folders(new_root_);
}

std::string unreadable_tiles_note(const std::vector<std::string>& tiles, const std::string& base) {
    // Empty when nothing was skipped, so callers can append the note unconditionally.
    if (tiles.empty()) return {};
    std::vector<std::string> names;
    for (size_t i = 0; i < tiles.size() && i < kNamedTiles; ++i)
        names.push_back(base.empty() ? tiles[i] : relative_tile_path(tiles[i], base));
    return "（跳过 " + std::to_string(tiles.size()) + " 个无法读取的分块：" + tile_name_list(names, tiles.size()) + "）";
}

}  // namespace lq
