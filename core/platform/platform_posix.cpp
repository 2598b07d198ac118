#include "platform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <atomic>
#include <mutex>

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

TempDir::TempDir(const char* prefix) {
    std::string base = get_env("TMPDIR");
    if (base.empty() || !path_is_dir(base)) base = "/tmp";
    std::string tmpl = base + "/" + (prefix ? prefix : "lq") + "-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (mkdtemp(buf.data())) path_ = buf.data();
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

bool commit_file(const std::string& tmp, const std::string& target) {
    if (!fsync_path(tmp)) return false;
    if (::rename(tmp.c_str(), target.c_str()) != 0) return false;
    fs::path parent = fs::path(target).parent_path();
    fsync_path(parent.empty() ? std::string(".") : parent.string());
    return true;
}

std::string temp_path_beside(const std::string& target) {
    static std::atomic<unsigned> counter{0};
    fs::path t(target);
    std::string dir = t.parent_path().string();
    std::string name = t.filename().string();
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".lq%lx-%u.tmp", process_id(), counter++);
    return (dir.empty() ? std::string() : dir + "/") + "." + name + suffix;
}

unsigned long process_id() { return static_cast<unsigned long>(::getpid()); }

}  // namespace lq
