// The one codec of the messages between a batch and its tile workers. A
// message is a struct that names its fields once, in a static
//     template <class M, class F> static void fields(M& m, F& f) { f(m.a, m.b); }
// and the same list serves encoding and decoding, so the two sides cannot
// drift apart. Numbers travel as their bytes, little-endian (a ring cut by a
// worker is cut by exactly the lines the batch read), texts and lists with
// a 32-bit count first. Decoding checks every count against the bytes that
// are left and takes only a message that uses every byte.
#pragma once
#include "core/vector/vector_records.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace lq {

namespace tile_codec_detail {
template <class T, class = void>
struct has_fields : std::false_type {};
struct Probe {
    template <class... A>
    void operator()(A&...) {}
};
template <class T>
struct has_fields<T, std::void_t<decltype(T::fields(std::declval<T&>(), std::declval<Probe&>()))>> : std::true_type {};
}  // namespace tile_codec_detail

class TileWriter {
public:
    template <class... T>
    void operator()(const T&... v) {
        (put(v), ...);
    }
    std::string& bytes() { return out_; }

private:
    void put_u(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) out_.push_back(char(uint8_t(v >> (8 * i))));
    }
    void put(bool v) { put_u(v ? 1 : 0, 1); }
    void put(double v) {
        uint64_t b;
        std::memcpy(&b, &v, 8);
        put_u(b, 8);
    }
    void put(const std::string& s) {
        put_u(uint32_t(s.size()), 4);
        out_ += s;
    }
    void put(const Point2d& p) {
        put(p.x);
        put(p.y);
    }
    template <class T>
    void put(const T& v) {
        if constexpr (std::is_enum_v<T>) {
            put_u(uint64_t(std::underlying_type_t<T>(v)), sizeof(T));
        } else if constexpr (std::is_integral_v<T>) {
            put_u(uint64_t(v), sizeof(T));
        } else {
            static_assert(tile_codec_detail::has_fields<T>::value, "a message field of a type the codec has no form for");
            T::fields(v, *this);
        }
    }
    template <class T>
    void put(const std::vector<T>& v) {
        put_u(uint32_t(v.size()), 4);
        for (const T& e : v) put(e);
    }
    void put(const std::vector<bool>& v) {
        put_u(uint32_t(v.size()), 4);
        for (bool e : v) put(e);
    }
    template <class T, size_t N>
    void put(const std::array<T, N>& a) {
        for (const T& e : a) put(e);
    }
    std::string out_;
};

class TileReader {
public:
    explicit TileReader(std::string_view in) : in_(in) {}
    template <class... T>
    void operator()(T&... v) {
        (get(v), ...);
    }
    // Every field read, and nothing left over.
    bool whole() const { return ok_ && at_ == in_.size(); }

private:
    size_t left() const { return in_.size() - at_; }
    bool get_u(uint64_t& v, int n) {
        if (!ok_ || left() < size_t(n)) return ok_ = false;
        v = 0;
        for (int i = 0; i < n; ++i) v |= uint64_t(uint8_t(in_[at_ + size_t(i)])) << (8 * i);
        at_ += size_t(n);
        return true;
    }
    // A count of elements, each at least one byte long.
    bool get_count(size_t& n) {
        uint64_t v = 0;
        if (!get_u(v, 4)) return false;
        if (v > left()) return ok_ = false;
        n = size_t(v);
        return true;
    }
    void get(bool& b) {
        uint64_t v = 0;
        if (get_u(v, 1) && v > 1) ok_ = false;
        b = v == 1;
    }
    void get(double& d) {
        uint64_t v = 0;
        get_u(v, 8);
        std::memcpy(&d, &v, 8);
    }
    void get(std::string& s) {
        size_t n = 0;
        if (!get_count(n)) return;
        s.assign(in_.data() + at_, n);
        at_ += n;
    }
    void get(Point2d& p) {
        get(p.x);
        get(p.y);
    }
    template <class T>
    void get(T& v) {
        if constexpr (std::is_enum_v<T>) {
            // Enumerations of messages end in Last: anything past it is damage.
            uint64_t raw = 0;
            if (get_u(raw, sizeof(T)) && raw > uint64_t(std::underlying_type_t<T>(T::Last))) ok_ = false;
            v = T(std::underlying_type_t<T>(raw));
        } else if constexpr (std::is_integral_v<T>) {
            uint64_t raw = 0;
            get_u(raw, sizeof(T));
            v = T(raw);
        } else {
            T::fields(v, *this);
        }
    }
    template <class T>
    void get(std::vector<T>& v) {
        size_t n = 0;
        v.clear();
        if (!get_count(n)) return;
        v.resize(n);
        for (size_t i = 0; i < n && ok_; ++i) get(v[i]);
    }
    void get(std::vector<bool>& v) {
        size_t n = 0;
        v.clear();
        if (!get_count(n)) return;
        v.resize(n);
        for (size_t i = 0; i < n && ok_; ++i) {
            bool b = false;
            get(b);
            v[i] = b;
        }
    }
    template <class T, size_t N>
    void get(std::array<T, N>& a) {
        for (T& e : a) get(e);
    }
    std::string_view in_;
    size_t at_ = 0;
    bool ok_ = true;
};

template <class M>
std::string encode_tile_message(const M& m) {
    TileWriter w;
    M::fields(m, w);
    return std::move(w.bytes());
}

// False, with m in no particular state, for bytes that are not one whole M.
template <class M>
bool decode_tile_message(std::string_view bytes, M& m) {
    TileReader r(bytes);
    M::fields(m, r);
    return r.whole();
}

}  // namespace lq
