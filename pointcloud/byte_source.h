// Random-access bytes for the parsers: a file or a block of memory, so that
// every reader can be tested and fuzzed from memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace lq {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual int64_t size() const = 0;
    // Reads up to n bytes at off; returns how many were read (0 past the end).
    virtual size_t read_at(int64_t off, void* buf, size_t n) = 0;
    // An independent reader of the same bytes, for another thread.
    virtual std::unique_ptr<ByteSource> clone() const = 0;
};

class MemoryByteSource : public ByteSource {
public:
    MemoryByteSource(const void* data, size_t size)
        : data_(static_cast<const uint8_t*>(data)), size_(size) {}
    int64_t size() const override { return static_cast<int64_t>(size_); }
    size_t read_at(int64_t off, void* buf, size_t n) override;
    std::unique_ptr<ByteSource> clone() const override {
        return std::make_unique<MemoryByteSource>(data_, size_);
    }
private:
    const uint8_t* data_;
    size_t size_;
};

class FileByteSource : public ByteSource {
public:
    // Opens a UTF-8 path for reading; ok() tells whether it worked.
    explicit FileByteSource(const std::string& path);
    ~FileByteSource() override;
    bool ok() const { return f_ != nullptr; }
    int64_t size() const override { return size_; }
    size_t read_at(int64_t off, void* buf, size_t n) override;
    std::unique_ptr<ByteSource> clone() const override;
private:
    std::string path_;
    std::FILE* f_ = nullptr;
    int64_t size_ = 0;
    int64_t pos_ = -1;
};

}  // namespace lq
