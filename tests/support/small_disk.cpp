/*
 * Mounts a tmpfs for the lifetime of the object and fills it on demand. Check mounted() before
 * clear() or leave_free(), since without the mount both work on the ordinary folder.
 */
#include "tests/support/small_disk.h"

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace lqtest {

SmallDisk::SmallDisk(const std::string& dir, const std::string& options) : dir_(dir) {
    fs::create_directories(dir_);
    mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    // errno is read at once, before another call can change it.
    if (!mounted_) why_ = std::strerror(errno);
}

SmallDisk::~SmallDisk() {
    // MNT_DETACH unmounts even while files are still open; the folder itself stays.
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
}

void SmallDisk::clear() {
    for (auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
}

void SmallDisk::leave_free(long long free_bytes) {
    struct statvfs v;
    ::statvfs(dir_.c_str(), &v);
    long long now = (long long)v.f_bavail * v.f_frsize;
    std::ofstream f(dir_ + "/filler", std::ios::binary);
    std::string block(4096, '\0');
    // With 2097152 bytes free and 10000 to leave, this writes 509 full blocks and a last one of
    // 2288.
    for (long long left = now - free_bytes; left > 0; left -= 4096)
        f.write(block.data(), std::min<long long>(left, 4096));
}

}  // namespace lqtest
