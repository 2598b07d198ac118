// Child processes on a socket and folder locks (POSIX).
#include "platform.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

extern char** environ;

namespace lq {

bool start_child_on_socket(const std::vector<std::string>& argv, ChildProcess& child) {
    child = ChildProcess{};
    if (argv.empty()) return false;
    int sv[2];
    // Both ends close on exec, so a child started by another thread at the
    // same moment never inherits them (it would keep this child's stream
    // open after the child died, and its death would go unnoticed).
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
    int theirs = sv[1];
    if (theirs == 3) {
        // dup2 onto itself would keep the close-on-exec flag.
        int moved = ::fcntl(theirs, F_DUPFD_CLOEXEC, 10);
        ::close(theirs);
        if (moved < 0) {
            ::close(sv[0]);
            return false;
        }
        theirs = moved;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, theirs, 3);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(theirs);
    if (rc != 0) {
        ::close(sv[0]);
        return false;
    }
    child.pid = pid;
    child.fd = sv[0];
    return true;
}

bool child_send(const ChildProcess& child, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t k = ::send(child.fd, p, n, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= size_t(k);
    }
    return true;
}

bool child_recv(const ChildProcess& child, void* data, size_t n) {
    bool timed_out = false;
    return child_recv_by(child, data, n, INT64_MAX, timed_out);
}

int64_t monotonic_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool child_recv_by(const ChildProcess& child, void* data, size_t n, int64_t deadline_ms, bool& timed_out) {
    timed_out = false;
    char* p = static_cast<char*>(data);
    while (n > 0) {
        const int64_t left = deadline_ms - monotonic_ms();
        if (left <= 0) {
            timed_out = true;
            return false;
        }
        pollfd pfd{child.fd, POLLIN, 0};
        const int r = ::poll(&pfd, 1, int(left < 60000 ? left : 60000));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) continue;  // the deadline is looked at again
        ssize_t k = ::recv(child.fd, p, n, 0);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= size_t(k);
    }
    return true;
}

void kill_child(ChildProcess& child) {
    if (child.fd >= 0) ::close(child.fd);
    child.fd = -1;
    if (child.pid > 0) {
        ::kill(child.pid, SIGKILL);
        int status = 0;
        // A process blocked inside a file system read dies only when the
        // read returns; it is not waited for longer than a few seconds.
        pid_t r = ::waitpid(child.pid, &status, WNOHANG);
        for (int k = 0; r == 0 && k < 600; ++k) {
            ::usleep(5000);
            r = ::waitpid(child.pid, &status, WNOHANG);
        }
    }
    child.pid = -1;
}

void stop_child(ChildProcess& child) {
    if (child.fd >= 0) ::close(child.fd);
    child.fd = -1;
    if (child.pid > 0) {
        int status = 0;
        // A child that still runs sees the end of its stream and leaves by
        // itself; one that does not is ended.
        pid_t r = ::waitpid(child.pid, &status, WNOHANG);
        for (int k = 0; r == 0 && k < 200; ++k) {
            ::usleep(5000);
            r = ::waitpid(child.pid, &status, WNOHANG);
        }
        if (r == 0) {
            ::kill(child.pid, SIGKILL);
            while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    child.pid = -1;
}

bool end_with_parent(int socket_fd) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return false;
    // The starter made the socket pair, so the socket names it. Had it died
    // before the request above, this process would already belong to
    // another parent and no signal would ever come.
    ucred peer{};
    socklen_t len = sizeof peer;
    if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0) return false;
    return peer.pid > 0 && ::getppid() == peer.pid;
}

const char* FolderLock::file_name() { return "._lq_run.lock"; }

FolderLock::~FolderLock() { release(); }

bool FolderLock::acquire(const std::string& folder) {
    std::string p = folder.empty() ? std::string(".") : folder;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return acquire_file(p + "/" + file_name());
}

bool FolderLock::acquire_file(const std::string& p) {
    release();
    busy_ = false;
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return false;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // Only a lock that another holder really has means busy; a file
            // system without locks is no second run.
            busy_ = errno == EWOULDBLOCK;
            ::close(fd);
            return false;
        }
        // The holder before us takes the file away when it is done; a lock
        // on a file no longer in the folder locks nothing, so try again.
        struct stat a {}, b {};
        if (::fstat(fd, &a) == 0 && ::stat(p.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
            fd_ = fd;
            path_ = p;
            return true;
        }
        ::close(fd);
    }
    return false;
}

std::string FileEditLock::lock_path(const std::string& file) {
    const size_t sep = file.rfind('/');
    const std::string dir = sep == std::string::npos ? std::string() : file.substr(0, sep + 1);
    const std::string name = sep == std::string::npos ? file : file.substr(sep + 1);
    return dir + "." + name + ".lqedit";
}

bool FileEditLock::acquire(const std::string& file) { return lock_.acquire_file(lock_path(file)); }

void FolderLock::release() {
    if (fd_ < 0) return;
    // Unlink while still holding the lock, so nobody locks a file that is
    // about to go.
    ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
    path_.clear();
}

}  // namespace lq
