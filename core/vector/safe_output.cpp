/*
 * Replaces a set of output files by a new one, with a way back to the old set when a move fails.
 * Writers fill files under the names from temp_output_path or temp_output_member;
 * commit_temp_outputs works out the same names again, syncs the files, keeps the old members as
 * backups and renames the new ones into place. It then deletes the backups, or puts them back
 * after a failure. discard_temp_outputs removes the temporaries of a run that is given up. The
 * base of the path ties these calls together, so they must be given the same one.
 */
#include "core/vector/safe_output.h"

#include "core/platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace lq {

namespace {

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 characters stay as they
// are.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// Writer and commit share no list of names; they meet only because both build them here.
std::string member_temp(const std::string& base, const std::string& ext) {
    return temp_path_tagged(base + "." + ext, "s", ".tmp");
}

bool is_dir(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat sees the link itself, so a symbolic link whose target is gone still counts as an old
// member to keep.
bool exists_no_follow(const std::string& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

// "out.shp" gives ".", "/out.shp" gives "/" and "a/b.shp" gives "a".
std::string folder_of(const std::string& p) {
    size_t s = p.find_last_of('/');
    if (s == std::string::npos) return ".";
    if (s == 0) return "/";
    return p.substr(0, s);
}

std::string replace_failed(int err, const std::string& ext) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "替换输出文件失败（系统错误 %d）：%s", err, ext.c_str());
    return buf;
}

std::string g_fail_ext_for_tests;

// The forced failure sets errno as rename would, so the caller takes its real rollback path.
int move_file(const std::string& from, const std::string& to, const std::string& ext) {
    if (!g_fail_ext_for_tests.empty() && ext == g_fail_ext_for_tests) {
        errno = EIO;
        return -1;
    }
    return ::rename(from.c_str(), to.c_str());
}

// had_backup means the backup name holds the old file, move_aside that the old file has yet to be
// renamed there, and moved that the target is the new file. The rollback relies on these flags.
struct Member {
    std::string ext, tmp, target, backup;
    bool had_backup = false;
    bool move_aside = false;
    bool moved = false;
};

}  // namespace

void set_commit_failure_for_tests(const std::string& ext) { g_fail_ext_for_tests = ext; }

// "a/x.tar.gz" splits into "a/x.tar" and "gz". A point inside a folder name does not count, so
// "a.b/c" is refused, as is a name ending in a point.
bool split_path_extension(const std::string& path, std::string& base, std::string& ext) {
    if (path.empty()) return false;
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot + 1 >= path.size()) return false;
    const size_t sep = path.find_last_of("/\\");
    if (sep != std::string::npos && dot < sep) return false;
    base = path.substr(0, dot);
    ext = path.substr(dot + 1);
    return true;
}

std::string temp_output_member(const std::string& path, const std::string& ext) {
    std::string base, own;
    if (!split_path_extension(path, base, own)) return {};
    return member_temp(base, ext);
}

std::string temp_output_path(const std::string& path) {
    std::string base, ext;
    if (!split_path_extension(path, base, ext)) return {};
    // Lower case makes "Roads.SHP" share its temporary name with the member "shp".
    return member_temp(base, lower(ext));
}

bool has_shp_extension(const std::string& path) {
    std::string base, ext;
    return split_path_extension(path, base, ext) && lower(ext) == "shp";
}

bool make_temp_output_path(const char* path, char* buf, size_t size) {
    if (!path || !buf) return false;
    const std::string t = temp_output_path(path);
    if (t.empty() || t.size() + 1 > size) return false;
    std::memcpy(buf, t.c_str(), t.size() + 1);
    return true;
}

// Follows links and accepts whatever is not a directory, so a device or pipe passes too.
bool is_regular_file(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool write_bytes_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const size_t n = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), f);
    // Written bytes may still sit in the buffer, so a full disk can first show at the flush or the
    // close; both count towards success.
    const bool flushed = std::fflush(f) == 0 && !std::ferror(f);
    return (std::fclose(f) == 0) && flushed && n == bytes.size();
}

void discard_temp_outputs(const std::string& path, const std::vector<std::string>& exts) {
    std::string base, ext;
    if (!split_path_extension(path, base, ext)) return;
    // A temporary that was never written makes unlink fail, which does no harm here.
    for (const auto& e : exts) ::unlink(member_temp(base, e).c_str());
}

void discard_temp_outputs(const std::string& path, const char* const* exts, int count) {
    std::vector<std::string> v;
    for (int i = 0; i < count; ++i) v.emplace_back(exts[i]);
    discard_temp_outputs(path, v);
}

bool commit_temp_outputs(const std::string& path, const char* const* exts, int count,
                         std::string& message) {
    std::vector<std::string> v;
    for (int i = 0; i < count; ++i) v.emplace_back(exts[i]);
    return commit_temp_outputs(path, v, message);
}

bool commit_temp_outputs(const std::string& path, const std::vector<std::string>& exts,
                         std::string& message) {
    std::string base, ext;
    if (!split_path_extension(path, base, ext)) {
        message = "输出路径无效（无扩展名）";
        return false;
    }

    // A listed extension without a temporary file is not an error: with "shp" and "cpg" asked for
    // and no .cpg written, the old .cpg is deleted once the commit succeeds.
    std::vector<Member> members;
    std::vector<std::string> absent;  // members the new set does not have
    for (const auto& e : exts) {
        Member m;
        m.ext = e;
        m.tmp = member_temp(base, e);
        m.target = base + "." + e;
        m.backup = temp_path_tagged(m.target, "s", ".bak");
        if (is_regular_file(m.tmp))
            members.push_back(m);
        else
            absent.push_back(m.target);
    }
    if (members.empty()) {
        message = "输出文件未生成（写入阶段失败）";
        return false;
    }
    // The old members kept aside are this run's until the set is whole.
    TempClaim claim(members.front().backup);
    // Anything that would stop a move is found before the first move, so a
    // refused commit leaves the old set whole.
    for (const auto& m : members) {
        if (is_dir(m.target)) {
            message = replace_failed(EISDIR, m.ext);
            discard_temp_outputs(path, exts);
            return false;
        }
    }
    for (const auto& m : members) {
        // The data must reach the disk before the rename; otherwise a power cut could leave the
        // final name on an incomplete file.
        if (!fsync_path(m.tmp)) {
            message = replace_failed(errno ? errno : EIO, m.ext);
            discard_temp_outputs(path, exts);
            return false;
        }
    }
    // Keep each old member under a second name until the whole new set is in
    // place: a hard link where the file system has them (the target never
    // disappears), else the old file itself is moved aside just before its
    // replacement comes.
    for (auto& m : members) {
        ::unlink(m.backup.c_str());
        if (exists_no_follow(m.target)) {
            // With a hard link, the later rename replaces only the target name and the old data
            // lives on under the backup name.
            m.had_backup = ::link(m.target.c_str(), m.backup.c_str()) == 0;
            m.move_aside = !m.had_backup;
        }
    }
    int failed_err = 0;
    std::string failed_ext;
    for (auto& m : members) {
        if (m.move_aside) {
            if (::rename(m.target.c_str(), m.backup.c_str()) != 0) {
                failed_err = errno;
                failed_ext = m.ext;
                break;
            }
            // Set only once the old file is really aside, so the rollback never takes a backup
            // that was not made.
            m.had_backup = true;
        }
        if (move_file(m.tmp, m.target, m.ext) != 0) {
            failed_err = errno;
            failed_ext = m.ext;
            break;
        }
        m.moved = true;
    }
    if (failed_err) {
        for (auto& m : members) {
            // An old file goes back over whatever stands at the target; a new file that replaced
            // nothing is removed.
            if (m.had_backup)
                ::rename(m.backup.c_str(), m.target.c_str());
            else if (m.moved)
                ::unlink(m.target.c_str());
        }
        discard_temp_outputs(path, exts);
        message = replace_failed(failed_err, failed_ext);
        return false;
    }
    // Each new member is in place by now; deleting the backups earlier would take away the way
    // back.
    for (auto& m : members)
        if (m.had_backup) ::unlink(m.backup.c_str());
    // A stale spatial index or side file would describe the old data.
    bool is_shp_set = false;
    for (const auto& e : exts) is_shp_set = is_shp_set || e == "shp";
    if (is_shp_set)
        for (const char* e : {"qix", "sbn", "sbx"}) absent.push_back(base + "." + e);
    for (const auto& t : absent)
        if (is_regular_file(t)) ::unlink(t.c_str());
    // Syncing the folder makes the renames themselves last through a power cut; the set is already
    // in place, so the result does not change the answer.
    fsync_path(folder_of(base));
    return true;
}

}  // namespace lq
