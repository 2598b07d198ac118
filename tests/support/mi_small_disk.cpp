/*
 * Mounts a size-limited tmpfs on a folder for the lifetime of the object, so that writes can run
 * into a full disk. When the mount fails, the reason is kept and the folder remains an ordinary
 * one, so check mounted() before filling it.
 */
#include "tests/support/mi_small_disk.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <sys/mount.h>
#include <sys/statvfs.h>

namespace lqtest {

MiSmallDisk::MiSmallDisk(const std::string& dir, unsigned long long bytes) : dir_(dir) {
    std::filesystem::create_directories(dir_);
    const std::string size = "size=" + std::to_string(bytes);
    mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, size.c_str()) == 0;
    if (!mounted_) why_ = std::strerror(errno);
}

MiSmallDisk::~MiSmallDisk() {
    // MNT_DETACH takes the mount out of the tree even while files on it are still open, where a
    // plain unmount would fail as busy.
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
}

void MiSmallDisk::clear() {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir_, ec)) std::filesystem::remove_all(e.path(), ec);
}

void MiSmallDisk::leave_free(unsigned long long free_bytes) {
    struct statvfs v {};
    if (::statvfs(dir_.c_str(), &v) != 0) return;
    const unsigned long long now = static_cast<unsigned long long>(v.f_bavail) * v.f_frsize;
    std::ofstream f(dir_ + "/filler", std::ios::binary);
    const std::string block(4096, '\0');
    // The comparison keeps the unsigned subtraction from wrapping when less is free than
    // requested. To write 10000 bytes, the loop does 4096, 4096 and 1808.
    for (unsigned long long left = now > free_bytes ? now - free_bytes : 0; left > 0;) {
        const unsigned long long n = left < block.size() ? left : block.size();
        f.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
}

}  // namespace lqtest
