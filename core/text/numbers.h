// The one gate for numbers that come from outside (files, forms, command
// lines) and the one way numbers are written out. Both ignore the locale.
//
// std::from_chars takes "nan", "inf" and "1e400" (as a range error with the
// result left unset); a value from a file that is not finite, or that is
// finite but beyond anything the quantity can mean, must be refused where it
// enters, before it is multiplied, narrowed or written. std::to_chars fails
// for a buffer that is too small; what it left in the buffer is then not a
// number and must never be written.
#pragma once
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <system_error>

namespace lq {

// Ranges of what the quantities of this program can mean. A value past them is
// damage, not data.
// Any map or geocentric coordinate, in metres or degrees, on or near the Earth
// (a Gauss-Kruger easting with its zone prefix is below 1e8).
inline constexpr double kMaxCoordinate = 1.0e9;
// A height or a height shift in metres.
inline constexpr double kMaxHeight = 1.0e7;
// A scale factor of a coordinate or a transform (LAS scale, glTF node scale).
inline constexpr double kMaxScale = 1.0e6;

inline bool finite_within(double v, double limit) { return std::isfinite(v) && std::fabs(v) <= limit; }

// A vertex read from a vector file: both values finite map coordinates.
inline bool coordinate_pair(double x, double y) {
    return finite_within(x, kMaxCoordinate) && finite_within(y, kMaxCoordinate);
}

// A whole text is one number in the C notation: an optional sign, digits, an
// optional fraction and exponent. Leading and trailing blanks are allowed;
// "nan", "inf", hexadecimal, overflow and trailing text are refused.
inline bool parse_finite(std::string_view s, double& out) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    if (s.empty()) return false;
    const char* first = s.data();
    const char* last = s.data() + s.size();
    const bool plus = *first == '+';
    if (plus) ++first;
    // from_chars spells infinity and NaN in letters; a number here starts
    // with a digit, a point or one sign followed by one of them.
    const char* d = (!plus && first < last && *first == '-') ? first + 1 : first;
    if (d == last || !((*d >= '0' && *d <= '9') || *d == '.')) return false;
    double v = 0;
    auto r = std::from_chars(first, last, v, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != last || !std::isfinite(v)) return false;
    out = v;
    return true;
}

// parse_finite with a range: |value| <= limit.
inline bool parse_finite_within(std::string_view s, double limit, double& out) {
    double v = 0;
    if (!parse_finite(s, v) || !(std::fabs(v) <= limit)) return false;
    out = v;
    return true;
}

// Appends v with `decimals` digits after the point. Returns false and appends
// nothing when v is not finite or cannot be written in the buffer (values of
// about 1e57 and more at six decimals).
inline bool append_fixed(std::string& out, double v, int decimals) {
    if (!std::isfinite(v)) return false;
    char buf[96];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) return false;
    out.append(buf, r.ptr);
    return true;
}

// A coordinate (or a pixel size, a shift) written by a writer of geodata:
// past kMaxCoordinate it is damage, and the writer fails rather than put it
// in a file.
inline bool append_coordinate(std::string& out, double v, int decimals) {
    return finite_within(v, kMaxCoordinate) && append_fixed(out, v, decimals);
}

// The shortest text that reads back as v. False (and nothing appended) when v
// is not finite.
inline bool append_shortest(std::string& out, double v) {
    if (!std::isfinite(v)) return false;
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    if (r.ec != std::errc()) return false;
    out.append(buf, r.ptr);
    return true;
}

}  // namespace lq
