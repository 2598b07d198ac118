/*
 * Provides a self-removing folder and the pieces for faking a dead process's temporary file.
 */
#include "tests/support/temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace lqtest {
TempFolder::TempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/lqtest-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    // mkdtemp replaces the X characters in place, so it needs a writable, zero-terminated buffer.
    buf.push_back(0);
    if (mkdtemp(buf.data())) path_ = buf.data();
}
TempFolder::~TempFolder() {
    // With an error code remove_all does not throw for file system errors, which would end the
    // program in a destructor.
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

unsigned long ended_process_id() {
    pid_t p = fork();
    // _exit skips exit handlers and leaves output buffers inherited from the parent unflushed.
    if (p == 0) _exit(0);
    int st = 0;
    waitpid(p, &st, 0);
    return static_cast<unsigned long>(p);
}

// Target /a/b.tif and pid 255 give /a/.b.tif.lqff-7.tmp. Without a slash, npos + 1 is 0 and the
// whole target is the name.
std::string temp_name_of_process(const std::string& target, unsigned long pid, const std::string& tail) {
    char mid[48];
    std::snprintf(mid, sizeof mid, ".lq%lx-7", pid);
    const size_t sep = target.rfind('/');
    return target.substr(0, sep + 1) + "." + target.substr(sep + 1) + mid + tail;
}
}  // namespace lqtest
