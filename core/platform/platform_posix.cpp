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
#include <sys/file.h>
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
#include <map>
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
bool remove_file(const std::string& p) {
    if (p.empty()) return false;
    const bool ok = ::unlink(p.c_str()) == 0;
    // A writer removes a temporary when it is done with it, written or not.
    release_temp_path(p);
    return ok;
}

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
        // Claimed before it exists: another run's sweep must never see the
        // folder while this run's lock is not yet held.
        const std::string p = temp_path_tagged(stem, std::to_string(counter++), "");
        claim_temp_path(p);
        // mkdir never follows a link and fails on any existing name.
        if (::mkdir(p.c_str(), 0700) == 0) {
            path_ = p;
            break;
        }
        const int e = errno;
        release_temp_path(p);
        if (e != EEXIST) break;
    }
}

TempDir::~TempDir() {
    if (!path_.empty()) {
        std::error_code ec;
        fs::remove_all(path_, ec);
        release_temp_path(path_);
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
    const bool ok = fsync_path(tmp) && ::rename(tmp.c_str(), target.c_str()) == 0;
    release_temp_path(tmp);
    if (!ok) return false;
    fs::path parent = fs::path(target).parent_path();
    fsync_path(parent.empty() ? std::string(".") : parent.string());
    return true;
}

bool sync_file_system(const std::string& path) {
    int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::syncfs(fd) == 0;
    ::close(fd);
    return ok;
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
    std::string p = temp_path_tagged(target, std::to_string(counter++), tail);
    claim_temp_path(p);
    return p;
}

namespace {

std::atomic<unsigned long> g_pid_for_tests{0};

std::string folder_of_path(const std::string& p) {
    const size_t sep = p.rfind('/');
    if (sep == std::string::npos) return ".";
    if (sep == 0) return "/";
    return p.substr(0, sep);
}

std::string owner_lock_path(const std::string& dir, unsigned long pid) {
    char name[32];
    std::snprintf(name, sizeof name, ".lq%lx.lock", pid);
    return (dir == "/" ? dir : dir + "/") + name;
}

// The process id of an owner lock file's name (".lq<hex>.lock"), 0 for others.
unsigned long owner_lock_pid(const std::string& name) {
    if (name.size() < 9 || name.compare(0, 3, ".lq") != 0 || name.compare(name.size() - 5, 5, ".lock") != 0)
        return 0;
    const std::string hex = name.substr(3, name.size() - 8);
    if (hex.empty() || hex.size() > 8) return 0;
    unsigned long v = 0;
    for (char c : hex) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return 0;
        v = v * 16 + unsigned(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    return v <= 0x7FFFFFFFul ? v : 0;
}

bool same_file_at(int fd, const std::string& path) {
    struct stat a {}, b {};
    return ::fstat(fd, &a) == 0 && ::lstat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A shared lock on this process's owner file in `dir`: shared, so that runs
// of one id in different pid namespaces hold it side by side. -1 when the
// folder takes no file; its writer then fails on its own.
int take_owner_lock(const std::string& path) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) return -1;
        // A sweep holds the file only while it removes what an ended run of
        // this id left: wait for it (a few seconds at most).
        int r = -1;
        for (int wait = 0; wait < 500; ++wait) {
            r = ::flock(fd, LOCK_SH | LOCK_NB);
            if (r == 0 || errno != EWOULDBLOCK) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // A file system without locks: the file stays, so no sweep can
        // tell this run ended, and none removes its temporaries.
        if (r != 0 && errno != EWOULDBLOCK) return fd;
        if (r == 0 && same_file_at(fd, path)) return fd;
        // That sweep took the file away, or still holds it: start again.
        ::close(fd);
    }
    return -1;
}

void drop_owner_lock(int fd, const std::string& path) {
    // The file goes only when no other run of this id holds it too: the
    // exclusive lock is refused while one does.
    const bool alone = ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
    if (alone && same_file_at(fd, path)) ::unlink(path.c_str());
    ::close(fd);
}

struct HeldFolder {
    int fd = -1;
    std::string lock_path;
    size_t claims = 0;
};

struct ClaimTable {
    std::mutex mu;
    std::map<std::string, HeldFolder> folders;
    std::map<std::string, size_t> names;
    size_t next_prune = 64;
};

void let_go_of_all();

// Never destroyed: temporaries may end in other objects' static destructors.
ClaimTable& claim_table() {
    static ClaimTable* t = [] {
        // A run that ends normally with a claim it never ended takes no lock
        // file along, but leaves none behind either.
        std::atexit(let_go_of_all);
        return new ClaimTable;
    }();
    return *t;
}

void let_go(ClaimTable& t, std::map<std::string, HeldFolder>::iterator f) {
    if (f->second.fd >= 0) drop_owner_lock(f->second.fd, f->second.lock_path);
    t.folders.erase(f);
}

// A writer that ended a temporary by its own rename or removal never said
// so: once many folders are held, those whose every claimed name is gone are
// let go, so descriptors stay few however many folders a run writes into.
void let_go_of_ended(ClaimTable& t, const std::string& keep) {
    std::map<std::string, bool> live;  // folder -> some claimed name exists
    for (const auto& [name, n] : t.names) {
        bool& any = live[folder_of_path(name)];
        struct stat st;
        any = any || ::lstat(name.c_str(), &st) == 0;
    }
    for (auto it = t.names.begin(); it != t.names.end();) {
        const std::string dir = folder_of_path(it->first);
        if (dir != keep && !live[dir])
            it = t.names.erase(it);
        else
            ++it;
    }
    for (auto f = t.folders.begin(); f != t.folders.end();) {
        auto next = std::next(f);
        if (f->first != keep && !live[f->first]) let_go(t, f);
        f = next;
    }
}

void let_go_of_all() {
    ClaimTable& t = claim_table();
    std::lock_guard<std::mutex> lk(t.mu);
    while (!t.folders.empty()) let_go(t, t.folders.begin());
    t.names.clear();
}

}  // namespace

void claim_temp_path(const std::string& tmp) {
    if (tmp.empty()) return;
    const std::string dir = folder_of_path(tmp);
    ClaimTable& t = claim_table();
    std::lock_guard<std::mutex> lk(t.mu);
    ++t.names[tmp];
    HeldFolder& f = t.folders[dir];
    ++f.claims;
    if (f.fd < 0) {
        // Tried again while it fails: the folder may not have existed yet.
        f.lock_path = owner_lock_path(dir, process_id());
        f.fd = take_owner_lock(f.lock_path);
    }
    if (t.folders.size() >= t.next_prune) {
        let_go_of_ended(t, dir);
        t.next_prune = std::max<size_t>(64, t.folders.size() * 2);
    }
}

void release_temp_path(const std::string& tmp) {
    if (tmp.empty()) return;
    ClaimTable& t = claim_table();
    std::lock_guard<std::mutex> lk(t.mu);
    auto it = t.names.find(tmp);
    if (it == t.names.end()) return;
    if (--it->second == 0) t.names.erase(it);
    auto f = t.folders.find(folder_of_path(tmp));
    if (f != t.folders.end() && --f->second.claims == 0) let_go(t, f);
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

// How the owner lock of a process id in a folder stands for a sweep.
struct OwnerProbe {
    enum State { absent, free, held } state = held;
    int fd = -1;  // with free: locked exclusively, until the sweep is done
    std::string path;
};

OwnerProbe probe_owner(const std::string& dir, unsigned long pid) {
    OwnerProbe o;
    o.path = owner_lock_path(dir, pid);
    int fd = ::open(o.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        // Anything but a missing file (another user's, a link) cannot be judged.
        o.state = errno == ENOENT ? OwnerProbe::absent : OwnerProbe::held;
        return o;
    }
    // Refused by a holder, or by a file system without locks: either way
    // the run may be alive.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !same_file_at(fd, o.path)) {
        ::close(fd);
        return o;
    }
    o.state = OwnerProbe::free;
    o.fd = fd;
    return o;
}

struct Candidate {
    std::string path, name;
    bool is_file;
};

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
    std::map<unsigned long, std::vector<Candidate>> by_process;
    const uid_t me = ::geteuid();
    const unsigned long self = process_id();
    for (const auto& e : it) {
        const std::string name = e.path().filename().string();
        const std::string path = dir + "/" + name;
        if (const unsigned long owner = owner_lock_pid(name)) {
            if (owner != self) by_process[owner];  // a lock file left alone
            continue;
        }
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
        if (pid == self) continue;
        by_process[pid].push_back({path, name, S_ISREG(st.st_mode)});
    }
    for (auto& [pid, temps] : by_process) {
        OwnerProbe owner = probe_owner(dir, pid);
        // A run that left no lock file is judged by its process id, as one
        // of an older build would be.
        const bool stale = owner.state == OwnerProbe::free || (owner.state == OwnerProbe::absent && process_gone(pid));
        for (const Candidate& c : stale ? temps : std::vector<Candidate>{}) {
            if (c.is_file) {
                const std::string target = temp_name_target(c.path);
                const size_t at = c.name.size() >= 4 ? c.name.size() - 4 : 0;
                struct stat tt;
                if (c.name.compare(at, 4, ".bak") == 0 && !target.empty() && ::lstat(target.c_str(), &tt) != 0 &&
                    errno == ENOENT) {
                    if (::rename(c.path.c_str(), target.c_str()) == 0) continue;
                }
                if (::unlink(c.path.c_str()) == 0) ++removed;
            } else {
                fs::remove_all(fs::u8path(c.path), ec);
                if (!ec) ++removed;
            }
        }
        if (owner.state == OwnerProbe::free) {
            // Taken away while still locked, so no run locks a file that goes.
            ::unlink(owner.path.c_str());
            ::close(owner.fd);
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

unsigned long process_id() {
    const unsigned long fake = g_pid_for_tests.load();
    return fake ? fake : static_cast<unsigned long>(::getpid());
}

void set_process_id_for_tests(unsigned long pid) { g_pid_for_tests = pid; }

FileIdentity file_identity(const std::string& path, bool follow_links) {
    FileIdentity id;
    struct stat st;
    if (path.empty() || (follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return id;
    id.exists = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.size = st.st_size;
    id.mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    id.ctime_ns = static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
    return id;
}

FolderProblem output_folder_problem(const std::string& given, bool may_create, std::string* where) {
    std::string folder = given.empty() ? std::string(".") : given;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (where) *where = given.empty() ? folder : given;
    std::string at = folder;
    struct stat st;
    if (::stat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (!may_create) return FolderProblem::missing;
        // The folders will be made from the nearest one that exists; a file
        // in their way is the writer's to name.
        fs::path p = fs::u8path(folder).lexically_normal();
        for (;;) {
            p = p.parent_path();
            at = p.empty() ? std::string(".") : p.string();
            if (::stat(at.c_str(), &st) == 0) break;
            if (p.empty() || p == p.root_path()) return FolderProblem::none;
        }
        if (!S_ISDIR(st.st_mode)) return FolderProblem::none;
    }
    // A probe file tells what the permission bits do not: a read-only
    // mount, access lists, a server's own refusal.
    const std::string probe = temp_path_tagged(at + "/_lq_write_probe", "p", ".tmp");
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        ::close(fd);
        ::unlink(probe.c_str());
        return FolderProblem::none;
    }
    // A full disk, a probe of another thread, a process out of descriptors:
    // the folder itself does not refuse files. Anything else (no permission,
    // a read-only mount, a file system that makes no files, as /proc) does.
    const int e = errno;
    if (e == ENOSPC || e == EDQUOT || e == EEXIST || e == EMFILE || e == ENFILE || e == ENOMEM || e == EINTR ||
        e == ENAMETOOLONG)
        return FolderProblem::none;
    if (where) *where = at;
    return FolderProblem::not_writable;
}

std::string output_folder_message(const std::string& folder, bool may_create) {
    std::string where;
    switch (output_folder_problem(folder, may_create, &where)) {
        case FolderProblem::missing: return "输出文件夹不存在：" + where;
        case FolderProblem::not_writable: return "输出目录不可写（权限或只读）：" + where;
        default: return {};
    }
}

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
