// A small file system for the model input tests' full-disk cases: a tmpfs
// mounted in a test's own folder (the suite runs as root, CI too).
#pragma once
#include <string>

namespace lqtest {

class MiSmallDisk {
public:
    // Mounts a tmpfs of `bytes` at dir (made when missing).
    MiSmallDisk(const std::string& dir, unsigned long long bytes);
    ~MiSmallDisk();
    MiSmallDisk(const MiSmallDisk&) = delete;
    MiSmallDisk& operator=(const MiSmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    const std::string& path() const { return dir_; }
    // Removes everything on the disk.
    void clear();
    // Fills the disk with one file so that `free_bytes` are left.
    void leave_free(unsigned long long free_bytes);

private:
    std::string dir_, why_;
    bool mounted_ = false;
};

}  // namespace lqtest
