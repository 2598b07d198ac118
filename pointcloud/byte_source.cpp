/*
 * Serves byte ranges from memory or from a stdio file, where the file reader remembers the offset
 * its last read ended at and seeks only when the next one starts elsewhere.
 */
#include "pointcloud/byte_source.h"

#include "pointcloud/point_cloud.h"

#include <cstring>

namespace lq {

size_t MemoryByteSource::read_at(int64_t off, void* buf, size_t n) {
    if (off < 0 || static_cast<uint64_t>(off) >= size_) return 0;
    size_t avail = size_ - static_cast<size_t>(off);
    if (n > avail) n = avail;
    std::memcpy(buf, data_ + off, n);
    return n;
}

FileByteSource::FileByteSource(const std::string& path) : path_(path) {
    f_ = fopen_utf8(path, "rb");
    if (!f_) return;
    if (fseeko(f_, 0, SEEK_END) == 0) {
        off_t e = ftello(f_);
        size_ = e > 0 ? static_cast<int64_t>(e) : 0;
    }
    pos_ = -1;
}

FileByteSource::~FileByteSource() {
    if (f_) std::fclose(f_);
}

size_t FileByteSource::read_at(int64_t off, void* buf, size_t n) {
    if (!f_ || off < 0 || off >= size_) return 0;
    if (pos_ != off) {
        if (fseeko(f_, static_cast<off_t>(off), SEEK_SET) != 0) {
            pos_ = -1;
            return 0;
        }
    }
    size_t got = std::fread(buf, 1, n, f_);
    pos_ = off + static_cast<int64_t>(got);
    // A short read means end of file or an error: the stream's flags are cleared and the position
    // forgotten, so that the next read seeks afresh instead of relying on either.
    if (got < n) {
        std::clearerr(f_);
        pos_ = -1;
    }
    return got;
}

std::unique_ptr<ByteSource> FileByteSource::clone() const {
    auto c = std::make_unique<FileByteSource>(path_);
    if (!c->ok()) return nullptr;
    return c;
}

}  // namespace lq
