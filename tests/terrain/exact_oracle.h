// An oracle for the planar predicates that shares nothing with them: every
// coordinate is turned into an integer multiple of one power of two, and the
// determinants are evaluated on signed big integers. Slow, and exact for any
// finite doubles whose exponents lie within about 140 of one another.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace lqtest {

struct BigInt {
    static constexpr int kLimbs = 16;
    int sign = 0;  // -1, 0, 1
    int n = 0;     // limbs in use
    uint64_t d[kLimbs] = {};

    static int cmp_mag(const BigInt& a, const BigInt& b) {
        if (a.n != b.n) return a.n < b.n ? -1 : 1;
        for (int i = a.n - 1; i >= 0; --i)
            if (a.d[i] != b.d[i]) return a.d[i] < b.d[i] ? -1 : 1;
        return 0;
    }
    void trim() {
        while (n > 0 && d[n - 1] == 0) --n;
        if (n == 0) sign = 0;
    }
    // |a| + |b| or |a| - |b| (|a| >= |b|), sign s.
    static BigInt add_mag(const BigInt& a, const BigInt& b, int s) {
        BigInt r;
        unsigned __int128 carry = 0;
        r.n = std::max(a.n, b.n) + 1;
        if (r.n > kLimbs) std::abort();  // beyond the oracle's range
        for (int i = 0; i < r.n; ++i) {
            carry += static_cast<unsigned __int128>(i < a.n ? a.d[i] : 0) + (i < b.n ? b.d[i] : 0);
            r.d[i] = static_cast<uint64_t>(carry);
            carry >>= 64;
        }
        r.sign = s;
        r.trim();
        return r;
    }
    static BigInt sub_mag(const BigInt& a, const BigInt& b, int s) {
        BigInt r;
        uint64_t borrow = 0;
        r.n = a.n;
        for (int i = 0; i < a.n; ++i) {
            const uint64_t bi = i < b.n ? b.d[i] : 0;
            const uint64_t t = a.d[i] - bi - borrow;
            borrow = (a.d[i] < bi || (a.d[i] == bi && borrow)) ? 1 : 0;
            r.d[i] = t;
        }
        r.sign = s;
        r.trim();
        return r;
    }
    friend BigInt operator+(const BigInt& a, const BigInt& b) {
        if (a.sign == 0) return b;
        if (b.sign == 0) return a;
        if (a.sign == b.sign) return add_mag(a, b, a.sign);
        const int c = cmp_mag(a, b);
        if (c == 0) return BigInt{};
        return c > 0 ? sub_mag(a, b, a.sign) : sub_mag(b, a, b.sign);
    }
    friend BigInt operator-(const BigInt& a) {
        BigInt r = a;
        r.sign = -r.sign;
        return r;
    }
    friend BigInt operator-(const BigInt& a, const BigInt& b) { return a + (-b); }
    friend BigInt operator*(const BigInt& a, const BigInt& b) {
        BigInt r;
        if (a.sign == 0 || b.sign == 0) return r;
        if (a.n + b.n > kLimbs) std::abort();  // beyond the oracle's range
        r.n = std::min(a.n + b.n, kLimbs);
        for (int i = 0; i < a.n; ++i) {
            unsigned __int128 carry = 0;
            for (int j = 0; j < b.n && i + j < kLimbs; ++j) {
                carry += static_cast<unsigned __int128>(a.d[i]) * b.d[j] + r.d[i + j];
                r.d[i + j] = static_cast<uint64_t>(carry);
                carry >>= 64;
            }
            if (i + b.n < kLimbs) r.d[i + b.n] = static_cast<uint64_t>(carry);
        }
        r.sign = a.sign * b.sign;
        r.trim();
        return r;
    }
};

struct BigPoint {
    BigInt x, y;
};

// The points as exact integers in units of 2^e, e the smallest exponent of
// a last significant bit among all coordinates.
inline std::vector<BigPoint> exact_points(const std::vector<double>& x, const std::vector<double>& y) {
    int low = 1 << 20;
    auto bits = [](double v, int64_t& m, int& e) {  // v = m * 2^e, m an integer of 53 bits at most
        int ex = 0;
        const double f = std::frexp(v, &ex);
        m = static_cast<int64_t>(std::ldexp(f, 53));
        e = ex - 53;
    };
    for (size_t i = 0; i < x.size(); ++i)
        for (double v : {x[i], y[i]}) {
            if (v == 0) continue;
            int64_t m;
            int e;
            bits(v, m, e);
            while ((m & 1) == 0) {
                m /= 2;
                ++e;
            }
            low = std::min(low, e);
        }
    auto to_big = [&](double v) {
        BigInt r;
        if (v == 0) return r;
        int64_t m;
        int e;
        bits(v, m, e);
        const int shift = e - low;  // >= -52: the low zero bits of m absorb it
        uint64_t mag = static_cast<uint64_t>(m < 0 ? -m : m);
        int s = shift;
        while (s < 0) {
            mag >>= 1;
            ++s;
        }
        const int limb = s / 64, off = s % 64;
        if (limb + 1 >= BigInt::kLimbs) std::abort();  // beyond the oracle's range
        r.d[limb] = mag << off;
        if (off && limb + 1 < BigInt::kLimbs) r.d[limb + 1] = mag >> (64 - off);
        r.n = std::min(limb + 2, BigInt::kLimbs);
        r.sign = m < 0 ? -1 : 1;
        r.trim();
        return r;
    };
    std::vector<BigPoint> out(x.size());
    for (size_t i = 0; i < x.size(); ++i) out[i] = {to_big(x[i]), to_big(y[i])};
    return out;
}

// Twice the signed area of a, b, c.
inline BigInt exact_area2(const BigPoint& a, const BigPoint& b, const BigPoint& c) {
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

inline int exact_orient(const BigPoint& a, const BigPoint& b, const BigPoint& c) { return exact_area2(a, b, c).sign; }

inline int exact_compare(const BigInt& a, const BigInt& b) { return (a - b).sign; }

inline int exact_incircle(const BigPoint& a, const BigPoint& b, const BigPoint& c, const BigPoint& d) {
    const BigInt ax = a.x - d.x, ay = a.y - d.y, bx = b.x - d.x, by = b.y - d.y, cx = c.x - d.x, cy = c.y - d.y;
    const BigInt a2 = ax * ax + ay * ay, b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
    return (a2 * (bx * cy - cx * by) + b2 * (cx * ay - ax * cy) + c2 * (ax * by - bx * ay)).sign;
}

inline bool exact_equal(const BigPoint& a, const BigPoint& b) {
    return (a.x - b.x).sign == 0 && (a.y - b.y).sign == 0;
}

}  // namespace lqtest
