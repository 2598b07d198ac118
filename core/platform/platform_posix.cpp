#include "platform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <spawn.h>
#include <dirent.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <thread>
#include <vector>

extern char** environ;

namespace lq {
namespace fs = std::filesystem;

void* load_library_beside_exe(const char* name) {
    if (!name || !*name) return nullptr;
    std::string dir = exe_dir();
    if (dir.empty()) return nullptr;
    std::string p = dir + name;
    if (!path_is_file(p)) return nullptr;
    return dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* load_library_system(const char* name) {
    if (!name || !*name) return nullptr;
    return dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

void* load_library_path(const std::string& path) {
    if (path.empty() || !path_is_file(path)) return nullptr;
    std::string p = path;
    if (p.find('/') == std::string::npos) p = "./" + p;  // keep dlopen off the search path
    return dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* library_symbol(void* lib, const char* name) {
    if (!lib || !name) return nullptr;
    return dlsym(lib, name);
}

void free_library(void* lib) {
    if (lib) dlclose(lib);
}

static std::mutex g_exe_mu;
static std::string g_exe_dir_override;

std::string exe_path() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    buf[n] = 0;
    return buf;
}

std::string exe_dir() {
    {
        std::lock_guard<std::mutex> lk(g_exe_mu);
        if (!g_exe_dir_override.empty()) return g_exe_dir_override;
    }
    std::string p = exe_path();
    auto pos = p.rfind('/');
    if (pos == std::string::npos) return "./";
    return p.substr(0, pos + 1);
}

void set_exe_dir_for_tests(const std::string& dir) {
    std::lock_guard<std::mutex> lk(g_exe_mu);
    g_exe_dir_override = dir;
    if (!g_exe_dir_override.empty() && g_exe_dir_override.back() != '/') g_exe_dir_override += '/';
}

std::string full_path(const std::string& p) {
    if (p.empty()) return {};
    std::error_code ec;
    fs::path a = fs::absolute(fs::path(p), ec);
    if (ec) return {};
    std::string s = a.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

bool path_is_dir(const std::string& p) {
    struct stat st;
    return !p.empty() && stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool path_is_file(const std::string& p) {
    struct stat st;
    return !p.empty() && stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
bool path_exists(const std::string& p) {
    struct stat st;
    return !p.empty() && lstat(p.c_str(), &st) == 0;
}
bool remove_file(const std::string& p) { return !p.empty() && ::unlink(p.c_str()) == 0; }

std::string get_env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}
bool has_env(const char* name) { return std::getenv(name) != nullptr; }
void set_env(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

void debug_output(const std::string& line) {
    std::string s = line;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    for (char& c : s)
        if (c == '\n' || c == '\r') c = ' ';
    s += '\n';
    // one write call so that lines from several threads do not interleave
    ssize_t w = ::write(2, s.data(), s.size());
    (void)w;
}

int run_process(const std::vector<std::string>& argv) {
    if (argv.empty()) return -1;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0].c_str(), nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

int run_process_limited(const std::vector<std::string>& argv, double seconds, bool& timed_out) {
    return run_process_limited(argv, seconds, timed_out, std::string());
}

int run_process_limited(const std::vector<std::string>& argv, double seconds, bool& timed_out,
                        const std::string& stderr_file) {
    timed_out = false;
    if (argv.empty()) return -1;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // A group of its own, so that a stuck program is stopped together with
    // whatever it started (a script runs its interpreter as a child).
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!stderr_file.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(-pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            timed_out = true;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

static bool is_executable_file(const std::string& p) {
    return path_is_file(p) && ::access(p.c_str(), X_OK) == 0;
}

std::string find_program(const std::vector<std::string>& names,
                         const std::vector<std::string>& extra_dirs) {
    std::vector<std::string> dirs;
    dirs.push_back(exe_dir());
    for (const auto& d : extra_dirs) dirs.push_back(d.empty() || d.back() == '/' ? d : d + "/");
    for (const auto& d : dirs)
        for (const auto& n : names)
            if (is_executable_file(d + n)) return full_path(d + n);
    std::string path = get_env("PATH");
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string d = path.substr(start, end - start);
        if (!d.empty()) {
            for (const auto& n : names)
                if (is_executable_file(d + "/" + n)) return d + "/" + n;
        }
        start = end + 1;
    }
    return {};
}

void* alloc_pages(size_t bytes) {
    if (bytes == 0) return nullptr;
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    if (bytes >= (8u << 20)) ::madvise(p, bytes, MADV_HUGEPAGE);
    return p;
}

void free_pages(void* p, size_t bytes) {
    if (p && bytes) ::munmap(p, bytes);
}

TempDir::TempDir(const char* prefix) {
    std::string base = get_env("TMPDIR");
    if (base.empty() || !path_is_dir(base)) base = "/tmp";
    // Named with the process id like every temporary, so that what a killed
    // run left (a decompressed LAS of gigabytes) goes with the next one.
    remove_stale_temps(base);
    static std::atomic<unsigned> counter{0};
    const std::string stem = base + "/" + (prefix ? prefix : "lq");
    for (int tries = 0; tries < 1000 && path_.empty(); ++tries) {
        // mkdir never follows a link and fails on any existing name.
        const std::string p = temp_path_tagged(stem, std::to_string(counter++), "");
        if (::mkdir(p.c_str(), 0700) == 0) path_ = p;
        else if (errno != EEXIST) break;
    }
}

TempDir::~TempDir() {
    if (!path_.empty()) {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
}

bool fsync_path(const std::string& p) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0 || errno == EINVAL;  // some file systems refuse fsync of folders
    ::close(fd);
    return ok;
}

void start_file_writeback(std::FILE* f) {
    if (f) ::sync_file_range(fileno(f), 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool commit_file(const std::string& tmp, const std::string& target) {
    if (!fsync_path(tmp)) return false;
    if (::rename(tmp.c_str(), target.c_str()) != 0) return false;
    fs::path parent = fs::path(target).parent_path();
    fsync_path(parent.empty() ? std::string(".") : parent.string());
    return true;
}

std::string temp_path_tagged(const std::string& target, const std::string& tag, const std::string& tail) {
    const size_t sep = target.rfind('/');
    const std::string dir = sep == std::string::npos ? std::string() : target.substr(0, sep + 1);
    const std::string name = sep == std::string::npos ? target : target.substr(sep + 1);
    char mid[32];
    std::snprintf(mid, sizeof mid, ".lq%lx-", process_id());
    return dir + "." + name + mid + tag + tail;
}

std::string temp_path_beside(const std::string& target, const std::string& tail) {
    static std::atomic<unsigned> counter{0};
    return temp_path_tagged(target, std::to_string(counter++), tail);
}

namespace {

// Where ".lq<hex>-<tag>" of our pattern starts in a file name, npos when the
// name is not one of ours. Searched from the right: the target's own name may
// hold ".lq" too.
size_t temp_marker(const std::string& name, unsigned long* pid) {
    if (name.size() < 8 || name[0] != '.') return std::string::npos;
    for (size_t at = name.rfind(".lq"); at != std::string::npos && at >= 2; at = name.rfind(".lq", at - 1)) {
        size_t i = at + 3;
        unsigned long long v = 0;
        size_t digits = 0;
        for (; i < name.size() && std::isxdigit(static_cast<unsigned char>(name[i])) &&
               !std::isupper(static_cast<unsigned char>(name[i]));
             ++i, ++digits)
            v = v * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(name[i])) ? name[i] - '0'
                                                                                             : name[i] - 'a' + 10);
        if (digits == 0 || digits > 8 || v == 0 || v > 0x7FFFFFFFull || i >= name.size() || name[i] != '-') {
            if (at == 0) break;
            continue;
        }
        size_t t = ++i;
        while (i < name.size() && (std::isdigit(static_cast<unsigned char>(name[i])) ||
                                   (name[i] >= 'a' && name[i] <= 'z')))
            ++i;
        if (i == t || (i < name.size() && name[i] != '.')) {
            if (at == 0) break;
            continue;
        }
        if (pid) *pid = static_cast<unsigned long>(v);
        return at;
    }
    return std::string::npos;
}

bool process_gone(unsigned long pid) {
    return pid != process_id() && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace

bool temp_name_pid(const std::string& file_name, unsigned long& pid) {
    unsigned long p = 0;
    if (temp_marker(file_name, &p) == std::string::npos) return false;
    pid = p;
    return true;
}

std::string temp_name_target(const std::string& temp_path) {
    const size_t sep = temp_path.rfind('/');
    const std::string dir = sep == std::string::npos ? std::string() : temp_path.substr(0, sep + 1);
    const std::string name = sep == std::string::npos ? temp_path : temp_path.substr(sep + 1);
    const size_t at = temp_marker(name, nullptr);
    if (at == std::string::npos) return {};
    return dir + name.substr(1, at - 1);
}

int remove_stale_temps(const std::string& folder, int depth) {
    const std::string dir = folder.empty() ? std::string(".") : folder;
    std::error_code ec;
    fs::directory_iterator it(fs::u8path(dir), fs::directory_options::skip_permission_denied, ec);
    if (ec) return 0;
    int removed = 0;
    std::vector<std::string> subfolders;
    const uid_t me = ::geteuid();
    for (const auto& e : it) {
        const std::string name = e.path().filename().string();
        const std::string path = dir + "/" + name;
        unsigned long pid = 0;
        const bool ours = temp_name_pid(name, pid);
        if (!ours && (depth <= 0 || name[0] == '.')) continue;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (!ours) {
            if (S_ISDIR(st.st_mode)) subfolders.push_back(path);
            continue;
        }
        // Another user's files and links are not ours to judge.
        if (st.st_uid != me || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) continue;
        if (!process_gone(pid)) continue;
        if (S_ISREG(st.st_mode)) {
            const std::string target = temp_name_target(path);
            const size_t at = name.size() >= 4 ? name.size() - 4 : 0;
            struct stat tt;
            if (name.compare(at, 4, ".bak") == 0 && !target.empty() && ::lstat(target.c_str(), &tt) != 0 &&
                errno == ENOENT) {
                if (::rename(path.c_str(), target.c_str()) == 0) continue;
            }
            if (::unlink(path.c_str()) == 0) ++removed;
        } else {
            fs::remove_all(fs::u8path(path), ec);
            if (!ec) ++removed;
        }
    }
    for (const auto& s : subfolders) removed += remove_stale_temps(s, depth - 1);
    return removed;
}

void remove_stale_temps_beside(const std::string& target) {
    if (target.empty()) return;
    std::string t = target;
    while (t.size() > 1 && t.back() == '/') t.pop_back();
    const size_t sep = t.rfind('/');
    remove_stale_temps(sep == std::string::npos ? std::string(".") : (sep == 0 ? std::string("/") : t.substr(0, sep)));
    if (path_is_dir(t)) remove_stale_temps(t, 3);
}

unsigned long process_id() { return static_cast<unsigned long>(::getpid()); }

int detach_open_file(const std::string& path) {
    struct stat target;
    if (path.empty() || ::stat(path.c_str(), &target) != 0 || !S_ISREG(target.st_mode)) return 0;
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return 0;
    std::vector<int> fds;
    while (dirent* e = ::readdir(d)) {
        int fd = 0;
        const char* n = e->d_name;
        auto r = std::from_chars(n, n + std::strlen(n), fd);
        if (r.ec != std::errc() || *r.ptr != '\0' || fd == ::dirfd(d)) continue;
        struct stat st;
        if (::fstat(fd, &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino)
            fds.push_back(fd);
    }
    ::closedir(d);
    if (fds.empty()) return 0;
    int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) return 0;
    int n = 0;
    for (int fd : fds)
        if (::dup2(null_fd, fd) >= 0) ++n;
    ::close(null_fd);
    return n;
}

bool copy_file_whole(const std::string& from, const std::string& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st;
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return false;
    }
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = ::ioctl(out, FICLONE, in) == 0;
    if (!ok) {
        // No shared blocks here (ext4, tmpfs, another file system): the
        // kernel copies, and plain reads and writes where it cannot.
        off_t left = st.st_size;
        bool kernel = true;
        while (left > 0) {
            ssize_t n = kernel ? ::copy_file_range(in, nullptr, out, nullptr, size_t(left), 0) : -1;
            if (n < 0 && kernel && (errno == ENOSYS || errno == EXDEV || errno == EINVAL ||
                                    errno == EOPNOTSUPP)) {
                kernel = false;
                continue;
            }
            if (n < 0 && !kernel) {
                char buf[1 << 16];
                n = ::read(in, buf, sizeof buf);
                for (ssize_t w = 0; n > 0 && w < n;) {
                    ssize_t k = ::write(out, buf + w, size_t(n - w));
                    if (k <= 0) {
                        n = -1;
                        break;
                    }
                    w += k;
                }
            }
            if (n <= 0) break;  // an error, or the file shrank under us
            left -= n;
        }
        ok = left == 0;
    }
    ok = ::fchmod(out, st.st_mode & 07777) == 0 && ok;
    ok = ::close(out) == 0 && ok;
    ::close(in);
    if (!ok) ::unlink(to.c_str());
    return ok;
}

long long free_space_bytes(const std::string& path) {
    fs::path p = fs::u8path(path.empty() ? std::string(".") : path);
    std::error_code ec;
    // The nearest folder that exists: a target file usually does not yet.
    while (!p.empty() && !fs::exists(p, ec)) p = p.parent_path();
    if (p.empty()) p = ".";
    struct statvfs v;
    if (::statvfs(p.c_str(), &v) != 0) return -1;
    return static_cast<long long>(v.f_bavail) * static_cast<long long>(v.f_frsize);
}

}  // namespace lq
