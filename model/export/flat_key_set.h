// An open-addressing set of 64-bit voxel keys: one slot of 8 bytes a key
// instead of a node per key, so thinning a large cloud stays within memory.
#pragma once
#include <cstdint>
#include <vector>

namespace lq::mx {

class FlatKeySet {
public:
    explicit FlatKeySet(size_t expected = 0) { reserve(expected); }
    void reserve(size_t expected) {
        size_t cap = 16;
        while (cap < expected * 2) cap <<= 1;
        if (cap > slots_.size()) rehash(cap);
    }
    // True when the key was not in the set before.
    bool insert(uint64_t key) {
        if (key == kEmpty) {
            bool fresh = !has_empty_;
            has_empty_ = true;
            return fresh;
        }
        if ((size_ + 1) * 2 > slots_.size()) rehash(slots_.size() * 2);
        size_t mask = slots_.size() - 1, i = mix(key) & mask;
        while (slots_[i] != kEmpty) {
            if (slots_[i] == key) return false;
            i = (i + 1) & mask;
        }
        slots_[i] = key;
        ++size_;
        return true;
    }
    size_t size() const { return size_ + (has_empty_ ? 1 : 0); }

private:
    static constexpr uint64_t kEmpty = ~uint64_t(0);
    static uint64_t mix(uint64_t x) {
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 33;
        return x;
    }
    void rehash(size_t cap) {
        std::vector<uint64_t> old;
        old.swap(slots_);
        slots_.assign(cap, kEmpty);
        size_ = 0;
        for (uint64_t k : old)
            if (k != kEmpty) insert(k);
    }
    std::vector<uint64_t> slots_;
    size_t size_ = 0;
    bool has_empty_ = false;
};

}  // namespace lq::mx
