/*
 * Rewrites mesh files whose coordinates are too large for float readers, so that their positions
 * are relative to a whole-metre shift. Both shift functions make two passes over the bytes: the
 * first collects the box of the usable coordinates, the second writes the copy with the shift
 * subtracted. The passes must accept exactly the same numbers, so they share their parsers and
 * range tests. For PLY, ply_layout first works out from the header where the vertices lie. `shift`
 * is written only once the centre has proved large, so it is untouched when false is returned.
 */
#include "model/input/mesh_shift.h"

#include "core/text/numbers.h"
#include "model/input/gltf_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace lq {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

// The keyword line's three coordinates: where each number begins and ends
// in the line, and its value. False for any other line.
struct Coordinates {
    size_t begin[3] = {0, 0, 0}, end[3] = {0, 0, 0};
    double value[3] = {0, 0, 0};
};

bool keyword_coordinates(const char* line, size_t n, const std::string& keyword, Coordinates& c) {
    size_t i = 0;
    while (i < n && blank(line[i])) ++i;
    // A blank must follow the keyword, so "v" does not match the "vn" and "vt" lines of an OBJ
    // file. The length test comes first and keeps both the comparison and that look at the next
    // character inside the line.
    if (n - i <= keyword.size() || std::memcmp(line + i, keyword.data(), keyword.size()) != 0 ||
        !blank(line[i + keyword.size()]))
        return false;
    i += keyword.size();
    for (int k = 0; k < 3; ++k) {
        while (i < n && blank(line[i])) ++i;
        size_t j = i;
        while (j < n && !blank(line[j]) && line[j] != '\r') ++j;
        const char* s = line + i;
        // std::from_chars takes no leading plus. Only the parse skips it; `begin` still points at
        // the sign, so the sign is replaced together with the number.
        if (j > i && *s == '+') ++s;
        auto r = std::from_chars(s, line + j, c.value[k]);
        // The number must fill its whole word: "12abc" stops early and makes the line not count.
        // Words after the third, such as a weight or a colour, are not looked at and stay in the
        // copy.
        if (j == i || r.ec != std::errc() || r.ptr != line + j || !finite_within(c.value[k], kMaxCoordinate))
            return false;
        c.begin[k] = i;
        c.end[k] = j;
        i = j;
    }
    return true;
}

// Calls f with the start of a line, its length without '\n', and whether a '\n' followed. A '\r'
// stays part of the line. With the flag a copy can reproduce a last line that has no line end.
template <class F>
void for_each_line(const std::vector<uint8_t>& text, F f) {
    const char* d = reinterpret_cast<const char*>(text.data());
    size_t pos = 0;
    while (pos < text.size()) {
        size_t e = pos;
        while (e < text.size() && d[e] != '\n') ++e;
        f(d + pos, e - pos, e < text.size());
        pos = e + 1;
    }
}

}  // namespace

bool shift_text_mesh(const std::vector<uint8_t>& text, const std::string& keyword, std::string& copy,
                     double shift[3]) {
    copy.clear();
    // Inverted bounds, so that the first coordinate replaces both.
    double mn[3] = {1e300, 1e300, 1e300}, mx[3] = {-1e300, -1e300, -1e300};
    bool any = false;
    for_each_line(text, [&](const char* line, size_t n, bool) {
        Coordinates c;
        if (!keyword_coordinates(line, n, keyword, c)) return;
        any = true;
        for (int k = 0; k < 3; ++k) mn[k] = std::min(mn[k], c.value[k]), mx[k] = std::max(mx[k], c.value[k]);
    });
    double centre[3];
    if (!any || !large_coordinate_centre(mn, mx, centre)) return false;
    // A whole number keeps the fractions readable: with shift 500100, the text 500123.25 becomes
    // 23.25.
    for (int k = 0; k < 3; ++k) shift[k] = std::round(centre[k]);
    copy.reserve(text.size());
    for_each_line(text, [&](const char* line, size_t n, bool newline) {
        Coordinates c;
        if (keyword_coordinates(line, n, keyword, c)) {
            size_t at = 0;
            for (int k = 0; k < 3; ++k) {
                // Copies what lies between the numbers, so indentation and spacing survive.
                copy.append(line + at, c.begin[k] - at);
                // Shortest form that reads back as the same double.
                char buf[64];
                auto r = std::to_chars(buf, buf + sizeof buf, c.value[k] - shift[k]);
                if (r.ec == std::errc()) copy.append(buf, static_cast<size_t>(r.ptr - buf));
                else copy.append(line + c.begin[k], c.end[k] - c.begin[k]);
                at = c.end[k];
            }
            copy.append(line + at, n - at);
        } else {
            copy.append(line, n);
        }
        if (newline) copy.push_back('\n');
    });
    return true;
}

namespace {

// Where the vertices of a PLY file are, as its header tells. `sizes` has one entry per vertex
// property in the order declared, and `xyz` holds indices into it; in a text body the same indices
// count the words of a vertex line.
struct PlyLayout {
    enum { Ascii, Little, Big } format = Ascii;
    size_t body = 0;           // first byte after the header
    uint64_t before = 0;       // ASCII: lines before the vertices; binary: bytes
    uint64_t count = 0;        // vertices
    std::vector<int> sizes;    // bytes of each vertex property
    int xyz[3] = {-1, -1, -1};  // their property numbers
};

// Gives 0 for a type name it does not know.
int ply_size(const std::string& t) {
    if (t == "char" || t == "uchar" || t == "int8" || t == "uint8") return 1;
    if (t == "short" || t == "ushort" || t == "int16" || t == "uint16") return 2;
    if (t == "int" || t == "uint" || t == "int32" || t == "uint32" || t == "float" || t == "float32") return 4;
    if (t == "double" || t == "float64") return 8;
    return 0;
}

// Reads the header line by line and succeeds only at end_header with x, y and z all found. A
// binary body must also have these three as doubles and no list before the vertices.
bool ply_layout(std::string_view b, PlyLayout& l) {
    size_t pos = 0;
    bool vertex_seen = false, vertex_now = false, fixed_before = true, doubles = true;
    uint64_t item = 0;  // bytes of one item of the element being declared
    uint64_t items = 0;
    // An element's size is known only when its properties have been read, so it is added when the
    // next element or end_header comes. Three binary items of a double and a uchar add 3 * 9 = 27
    // bytes; in text they add 3 lines. The format line has to come before the elements for this
    // choice to be right.
    auto close_element = [&]() {
        if (!vertex_seen && !vertex_now) l.before += l.format == PlyLayout::Ascii ? items : items * item;
    };
    while (pos < b.size()) {
        size_t e = b.find('\n', pos);
        if (e == std::string::npos) return false;
        std::string line(b.substr(pos, e - pos));
        pos = e + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> w;
        for (size_t i = 0; i < line.size();) {
            while (i < line.size() && blank(line[i])) ++i;
            size_t j = i;
            while (j < line.size() && !blank(line[j])) ++j;
            if (j > i) w.push_back(line.substr(i, j - i));
            i = j;
        }
        if (w.empty()) continue;
        if (w[0] == "format" && w.size() >= 2) {
            l.format = w[1] == "ascii" ? PlyLayout::Ascii : (w[1] == "binary_big_endian" ? PlyLayout::Big : PlyLayout::Little);
        } else if (w[0] == "element" && w.size() == 3) {
            // Must run before vertex_now changes, because it still judges the element that is
            // ending.
            close_element();
            if (vertex_now) vertex_seen = true;
            // Only the first element named vertex counts; a later one is treated like any other.
            vertex_now = w[1] == "vertex" && !vertex_seen;
            item = 0;
            uint64_t n = 0;
            auto r = std::from_chars(w[2].data(), w[2].data() + w[2].size(), n);
            if (r.ec != std::errc()) return false;
            items = n;
            if (vertex_now) l.count = n;
        } else if (w[0] == "property" && w.size() >= 3) {
            const bool list = w[1] == "list";
            if (list && !vertex_seen) {
                if (vertex_now) return false;  // a vertex list: no fixed positions
                // A list makes the byte length of the items before the vertices unknowable from
                // the header. Text bodies do not mind, since each item is still one line.
                fixed_before = false;
            }
            const int size = list ? 0 : ply_size(w[1]);
            item += static_cast<uint64_t>(size);
            if (vertex_now) {
                const std::string& name = w.back();
                for (int k = 0; k < 3; ++k)
                    if (name == std::string(1, static_cast<char>('x' + k))) {
                        l.xyz[k] = static_cast<int>(l.sizes.size());
                        // Only the coordinates have to be doubles; other properties may have any
                        // fixed size.
                        if (size != 8) doubles = false;
                    }
                l.sizes.push_back(size);
            }
        } else if (w[0] == "end_header") {
            close_element();
            // pos is already past the line end of end_header, so this is the first byte of the
            // body.
            l.body = pos;
            if (l.xyz[0] < 0 || l.xyz[1] < 0 || l.xyz[2] < 0) return false;
            return l.format == PlyLayout::Ascii || (fixed_before && doubles);
        }
    }
    return false;
}

// Goes through a byte array because a value in a packed vertex may be unaligned. The reversal
// takes the host to be little-endian, as does write_double.
double read_double(const char* p, bool big) {
    unsigned char c[8];
    std::memcpy(c, p, 8);
    if (big) std::reverse(c, c + 8);
    double v;
    std::memcpy(&v, c, 8);
    return v;
}

void write_double(char* p, double v, bool big) {
    unsigned char c[8];
    std::memcpy(c, &v, 8);
    if (big) std::reverse(c, c + 8);
    std::memcpy(p, c, 8);
}

}  // namespace

bool shift_ply_mesh(std::string_view b, std::string& copy, double shift[3]) {
    copy.clear();
    PlyLayout l;
    if (!ply_layout(b, l) || l.count == 0) return false;
    double mn[3] = {1e300, 1e300, 1e300}, mx[3] = {-1e300, -1e300, -1e300};
    double centre[3];
    if (l.format != PlyLayout::Ascii) {
        const bool big = l.format == PlyLayout::Big;
        // Vertices are packed without padding: x, y and z as doubles followed by three uchar give
        // offsets 0, 8 and 16 and a stride of 27.
        uint64_t stride = 0, off[3] = {0, 0, 0};
        for (size_t i = 0; i < l.sizes.size(); ++i) {
            for (int k = 0; k < 3; ++k)
                if (l.xyz[k] == static_cast<int>(i)) off[k] = stride;
            stride += static_cast<uint64_t>(l.sizes[i]);
        }
        const uint64_t first = l.body + l.before;
        // Dividing the space that remains, instead of multiplying count by stride, keeps a huge
        // count in the header from overflowing past the test.
        if (stride == 0 || first > b.size() || l.count > (b.size() - first) / stride) return false;
        for (uint64_t i = 0; i < l.count; ++i)
            for (int k = 0; k < 3; ++k) {
                const double v = read_double(b.data() + first + i * stride + off[k], big);
                // NaN, infinities and values out of range do not stretch the box, and the second
                // pass leaves them as they are.
                if (!finite_within(v, kMaxCoordinate)) continue;
                mn[k] = std::min(mn[k], v), mx[k] = std::max(mx[k], v);
            }
        if (mn[0] > mx[0] || !large_coordinate_centre(mn, mx, centre)) return false;
        for (int k = 0; k < 3; ++k) shift[k] = std::round(centre[k]);
        // The doubles are overwritten in place, so the copy has the length of the source and the
        // offsets found above hold for it.
        copy.assign(b);
        for (uint64_t i = 0; i < l.count; ++i)
            for (int k = 0; k < 3; ++k) {
                char* p = copy.data() + first + i * stride + off[k];
                const double v = read_double(p, big);
                if (finite_within(v, kMaxCoordinate)) write_double(p, v - shift[k], big);
            }
        return true;
    }
    // Text: one line per item; the vertex lines follow the items of the
    // elements declared before them.
    auto vertex_lines = [&](auto f) {
        size_t pos = l.body;
        uint64_t line_no = 0;
        while (pos < b.size() && line_no < l.before + l.count) {
            size_t e = b.find('\n', pos);
            if (e == std::string::npos) e = b.size();
            f(line_no >= l.before, pos, e);
            pos = e + 1;
            ++line_no;
        }
        return pos;
    };
    // The numbers of a vertex line: where each begins and ends.
    auto tokens = [&](size_t a, size_t e, std::vector<std::pair<size_t, size_t>>& t) {
        t.clear();
        for (size_t i = a; i < e;) {
            while (i < e && (blank(b[i]) || b[i] == '\r')) ++i;
            size_t j = i;
            while (j < e && !blank(b[j]) && b[j] != '\r') ++j;
            if (j > i) t.emplace_back(i, j);
            i = j;
        }
    };
    std::vector<std::pair<size_t, size_t>> t;
    // Works on the words in `t`, so tokens() has to run for the line first. A missing word or one
    // that is not wholly a number gives false.
    auto coordinate = [&](int k, double& v) {
        const size_t i = static_cast<size_t>(l.xyz[k]);
        if (i >= t.size()) return false;
        auto r = std::from_chars(b.data() + t[i].first, b.data() + t[i].second, v);
        return r.ec == std::errc() && r.ptr == b.data() + t[i].second && finite_within(v, kMaxCoordinate);
    };
    bool any = false;
    vertex_lines([&](bool vertex, size_t a, size_t e) {
        if (!vertex) return;
        tokens(a, e, t);
        for (int k = 0; k < 3; ++k) {
            double v = 0;
            if (!coordinate(k, v)) continue;
            any = true;
            mn[k] = std::min(mn[k], v), mx[k] = std::max(mx[k], v);
        }
    });
    if (!any || !large_coordinate_centre(mn, mx, centre)) return false;
    for (int k = 0; k < 3; ++k) shift[k] = std::round(centre[k]);
    copy.reserve(b.size());
    copy.append(b.substr(0, l.body));
    const size_t rest = vertex_lines([&](bool vertex, size_t a, size_t e) {
        if (vertex) {
            tokens(a, e, t);
            size_t at = a;
            for (size_t i = 0; i < t.size(); ++i) {
                // Finds which axis, if any, this word is. The words are walked in file order
                // because the header may declare x, y and z in any order and among other
                // properties.
                int k = -1;
                for (int c = 0; c < 3; ++c)
                    if (l.xyz[c] == static_cast<int>(i)) k = c;
                double v = 0;
                if (k < 0 || !coordinate(k, v)) continue;
                char buf[64];
                auto r = std::to_chars(buf, buf + sizeof buf, v - shift[k]);
                if (r.ec != std::errc()) continue;
                copy.append(b.substr(at, t[i].first - at));
                copy.append(buf, static_cast<size_t>(r.ptr - buf));
                at = t[i].second;
            }
            copy.append(b.substr(at, e - at));
        } else {
            copy.append(b.substr(a, e - a));
        }
        if (e < b.size()) copy.push_back('\n');
    });
    // Faces and whatever else follows the vertices are copied byte for byte.
    if (rest < b.size()) copy.append(b.substr(rest));
    return true;
}

// The length decides, since a binary header may also begin with "solid". Twelve triangles need
// exactly 84 + 50 * 12 = 684 bytes; even one extra byte gives false. The 64-bit count keeps the
// product from wrapping.
bool is_binary_stl(const std::vector<uint8_t>& b) {
    if (b.size() < 84) return false;
    const uint64_t n = static_cast<uint64_t>(b[80]) | (static_cast<uint64_t>(b[81]) << 8) |
                       (static_cast<uint64_t>(b[82]) << 16) | (static_cast<uint64_t>(b[83]) << 24);
    return b.size() == 84 + 50 * n;
}

}  // namespace lq
