// A small file system that fills during a test: a tmpfs mounted in the
// test's own folder (the suite runs as root, CI too). Tests that need one
// skip with the reason where it cannot be mounted, and fail under CI.
#pragma once
#include <string>

namespace lqtest {

class SmallDisk {
public:
    explicit SmallDisk(const std::string& dir, const std::string& size = "2m");
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    const std::string& path() const { return dir_; }
    // Removes everything on the disk.
    void clear();
    // Fills the disk so that free_bytes are left.
    void leave_free(long long free_bytes);

private:
    std::string dir_, why_;
    bool mounted_ = false;
};

}  // namespace lqtest
