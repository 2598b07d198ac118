// A small file system that fills during a run: tmpfs mounted in a test's own
// folder (the suite runs as root, CI too). Where it cannot be mounted, the
// tests that need it skip with the reason (and fail under CI).
#pragma once
#include <string>

namespace lqtest {

class SmallDisk {
public:
    explicit SmallDisk(const std::string& dir, const std::string& options = "size=2m");
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    const std::string& path() const { return dir_; }
    // Removes everything on the disk.
    void clear();
    // Fills the disk so that `free_bytes` are left.
    void leave_free(long long free_bytes);

private:
    std::string dir_, why_;
    bool mounted_ = false;
};

}  // namespace lqtest
