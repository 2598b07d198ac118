// Bounds-checked little- and big-endian reads over a byte range.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace lq {

// Comparing len with size - pos keeps a huge len from wrapping a sum, and the first test keeps
// that subtraction from going below zero.
inline bool in_range(size_t size, uint64_t pos, uint64_t len) {
    return pos <= size && len <= size - pos;
}
inline int32_t get_le_i32(const uint8_t* p) {
    // The bytes widen to uint32_t first; a promoted int would overflow when shifted by 24.
    return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                                uint32_t(p[3]) << 24);
}
inline int32_t get_be_i32(const uint8_t* p) {
    return static_cast<int32_t>(uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 |
                                uint32_t(p[0]) << 24);
}
inline uint32_t get_le_u32(const uint8_t* p) { return static_cast<uint32_t>(get_le_i32(p)); }
inline uint16_t get_le_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline double get_le_f64(const uint8_t* p) {
    uint64_t v = 0;
    // Starting at p[7], the most significant byte, makes the result independent of the host's byte
    // order.
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    double d;
    std::memcpy(&d, &v, 8);
    return d;
}

}  // namespace lq
