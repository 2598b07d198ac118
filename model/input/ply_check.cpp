#include "model/input/ply_check.h"

#include "core/text/numbers.h"

#include <cmath>
#include <cstring>

namespace lq {

namespace {

enum class PlyFormat { Ascii, Little, Big };

struct PlyProperty {
    std::string name;
    std::string line;         // as the header declares it
    int size = 0;             // bytes of a scalar, or of each list item
    bool integer = true;      // scalar or list item type is an integer
    bool is_signed = false;
    bool list = false;
    int count_size = 0;       // bytes of the list count
    bool count_signed = false;
};

struct PlyElement {
    std::string name;
    uint64_t count = 0;
    std::vector<PlyProperty> props;
};

// Size, integer-ness and signedness of a PLY type name; false when unknown.
bool ply_type(const std::string& t, int& size, bool& integer, bool& is_signed) {
    struct T {
        const char* name;
        int size;
        bool integer, is_signed;
    } static const types[] = {
        // The names the plug-in knows; any other is an invalid type there.
        {"char", 1, true, true},    {"uchar", 1, true, false},   {"uint8", 1, true, false}, {"short", 2, true, true},
        {"ushort", 2, true, false}, {"int", 4, true, true},      {"int32", 4, true, true},  {"uint", 4, true, false},
        {"float", 4, false, true},  {"float32", 4, false, true}, {"double", 8, false, true},
    };
    for (const T& x : types)
        if (t == x.name) {
            size = x.size;
            integer = x.integer;
            is_signed = x.is_signed;
            return true;
        }
    return false;
}

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> w;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
        if (j > i) w.push_back(line.substr(i, j - i));
        i = j;
    }
    return w;
}

// The plug-in keeps counts in an int.
bool parse_count(const std::string& s, uint64_t& out) {
    if (s.empty() || s.size() > 10) return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > 2147483647u) return false;
    out = v;
    return true;
}

// The plug-in reads a line into 4096 bytes; a longer one comes apart into
// lines of its own.
constexpr size_t kMaxLine = 4000;

// The value of one binary item as a double (integers exactly).
double binary_value(const uint8_t* p, int size, bool integer, bool is_signed, bool big) {
    uint8_t b[8];
    for (int i = 0; i < size; ++i) b[i] = big ? p[size - 1 - i] : p[i];
    if (!integer) {
        if (size == 4) {
            float f;
            std::memcpy(&f, b, 4);
            return f;
        }
        double d;
        std::memcpy(&d, b, 8);
        return d;
    }
    uint64_t u = 0;
    for (int i = size - 1; i >= 0; --i) u = (u << 8) | b[i];
    if (is_signed && size < 8 && (u >> (size * 8 - 1)) != 0) return static_cast<double>(u) - std::ldexp(1.0, size * 8);
    return static_cast<double>(u);
}

bool is_face_index(const PlyElement& e, const PlyProperty& p) {
    return p.list && (e.name == "face" || e.name == "tristrips") &&
           (p.name == "vertex_indices" || p.name == "vertex_index");
}

// A face index must name a vertex; a triangle strip may also hold -1 as its
// restart mark.
bool index_ok(double v, const PlyElement& e, uint64_t vertices) {
    if (v != std::floor(v)) return false;
    if (e.name == "tristrips" && v == -1) return true;
    return v >= 0 && v < static_cast<double>(vertices);
}

// The next line of the body from `pos` (without its end), for ASCII data.
bool next_line_body(const std::vector<uint8_t>& bytes, size_t& pos, std::string& line) {
    if (pos >= bytes.size()) return false;
    size_t e = pos;
    while (e < bytes.size() && bytes[e] != '\n') ++e;
    line.assign(reinterpret_cast<const char*>(bytes.data()) + pos, e - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    pos = e < bytes.size() ? e + 1 : e;
    return true;
}

}  // namespace

bool check_ply_mesh(const std::vector<uint8_t>& bytes, std::string& reason, std::string* plugin_copy) {
    reason.clear();
    if (plugin_copy) plugin_copy->clear();
    std::string format_line, comments;
    bool copy_needed = false;
    // The header is text of a few hundred bytes; a megabyte without
    // "end_header" is no PLY header.
    const size_t limit = std::min<size_t>(bytes.size(), 1 << 20);
    size_t pos = 0;
    auto next_line = [&](std::string& line) {
        if (pos >= limit) return false;
        size_t e = pos;
        while (e < limit && bytes[e] != '\n') ++e;
        if (e >= limit) return false;
        line.assign(reinterpret_cast<const char*>(bytes.data()) + pos, e - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        pos = e + 1;
        return true;
    };
    std::string line;
    // A blank line in the header crashes the plug-in's header reader.
    auto line_ok = [&](const std::string& l) {
        if (l.size() >= kMaxLine) {
            reason = "文件头行过长";
            return false;
        }
        if (l.find_first_not_of(" \t") == std::string::npos) {
            reason = "文件头有空行";
            return false;
        }
        return true;
    };
    if (!next_line(line) || line != "ply") {
        reason = "不是 PLY 文件头";
        return false;
    }

    PlyFormat format = PlyFormat::Ascii;
    bool have_format = false, ended = false;
    std::vector<PlyElement> elements;
    while (next_line(line)) {
        if (!line_ok(line)) return false;
        std::vector<std::string> w = words(line);
        if (w[0] == "comment" || w[0] == "obj_info") {
            comments += line + "\n";
            continue;
        }
        if (w[0] == "end_header") {
            ended = true;
            break;
        }
        if (w[0] == "format") {
            if (w.size() != 3 || (w[2] != "1.0" && w[2] != "1")) break;
            if (w[1] == "ascii") format = PlyFormat::Ascii;
            else if (w[1] == "binary_little_endian") format = PlyFormat::Little;
            else if (w[1] == "binary_big_endian") format = PlyFormat::Big;
            else break;
            have_format = true;
            format_line = line;
            continue;
        }
        if (w[0] == "element") {
            PlyElement e;
            if (w.size() != 3 || !parse_count(w[2], e.count)) {
                reason = "元素数量无效：" + line;
                return false;
            }
            e.name = w[1];
            elements.push_back(e);
            continue;
        }
        if (w[0] == "property" && !elements.empty()) {
            PlyProperty p;
            bool ok = false;
            if (w.size() == 5 && w[1] == "list") {
                bool count_int = false, dummy = false;
                ok = ply_type(w[2], p.count_size, count_int, p.count_signed) && count_int &&
                     ply_type(w[3], p.size, p.integer, dummy);
                p.is_signed = dummy;
                p.list = true;
                p.name = w[4];
            } else if (w.size() == 3) {
                ok = ply_type(w[1], p.size, p.integer, p.is_signed);
                p.name = w[2];
            }
            if (!ok) {
                reason = "属性定义无效：" + line;
                return false;
            }
            p.line = line;
            if (p.list && !is_face_index(elements.back(), p)) copy_needed = true;
            elements.back().props.push_back(p);
            continue;
        }
        reason = "文件头有无法识别的行：" + line.substr(0, 64);
        return false;
    }
    if (!ended || !have_format) {
        reason = "文件头不完整（缺 format 或 end_header）";
        return false;
    }
    // The plug-in frees the property list of every element, also of one that
    // declared none.
    for (const PlyElement& e : elements)
        if (e.props.empty()) {
            reason = "元素“" + e.name + "”没有属性";
            return false;
        }
    // The plug-in builds its geometry on the vertex element: a file without
    // one (or whose vertices have no x, y and z) crashes it.
    uint64_t vertices = 0;
    bool have_vertex = false;
    for (const PlyElement& e : elements) {
        if (e.name != "vertex") continue;
        int xyz = 0;
        for (const PlyProperty& p : e.props)
            if (!p.list && (p.name == "x" || p.name == "y" || p.name == "z")) ++xyz;
        if (xyz < 3) {
            reason = "vertex 元素缺 x、y、z 属性";
            return false;
        }
        have_vertex = true;
        vertices += e.count;
    }
    if (!have_vertex) {
        reason = "缺少 vertex 元素";
        return false;
    }
    // The plug-in takes the face indices as a list; a scalar of that name
    // would be taken for a pointer.
    for (const PlyElement& e : elements)
        for (const PlyProperty& p : e.props)
            if ((e.name == "face" || e.name == "tristrips") && (p.name == "vertex_indices" || p.name == "vertex_index") &&
                !p.list) {
                reason = "面片顶点索引不是列表属性";
                return false;
            }

    // The plug-in does not step over the data of an element it does not
    // read: one before the vertices crashes it (text) or shifts every vertex
    // (binary), one between the vertices and the faces loses faces. Such
    // elements are left out of the copy the plug-in reads.
    auto known = [](const PlyElement& e) { return e.name == "vertex" || e.name == "face" || e.name == "tristrips"; };
    bool misplaced = false, unknown_seen = false;
    for (const PlyElement& e : elements) {
        if (!known(e)) unknown_seen = true;
        else if (unknown_seen) misplaced = true;
    }
    auto dropped = [&](const PlyElement& e) { return misplaced && !known(e); };

    if (format != PlyFormat::Ascii) {
        const bool big = format == PlyFormat::Big;
        uint64_t at = pos;
        const uint64_t size = bytes.size();
        // Where each element's data begins, and the end of the last.
        std::vector<uint64_t> starts;
        for (const PlyElement& e : elements) {
            starts.push_back(at);
            uint64_t fixed = 0;
            bool has_list = false;
            for (const PlyProperty& p : e.props) {
                if (p.list) has_list = true;
                else fixed += static_cast<uint64_t>(p.size);
            }
            if (!has_list) {
                // Fixed-size items: one multiplication checked against the file.
                if (fixed != 0 && e.count > (size - at) / fixed) {
                    reason = "元素“" + e.name + "”的数据超出文件长度";
                    return false;
                }
                at += fixed * e.count;
                continue;
            }
            for (uint64_t i = 0; i < e.count; ++i) {
                for (const PlyProperty& p : e.props) {
                    if (!p.list) {
                        if (size - at < static_cast<uint64_t>(p.size)) {
                            reason = "元素“" + e.name + "”的数据超出文件长度";
                            return false;
                        }
                        at += static_cast<uint64_t>(p.size);
                        continue;
                    }
                    if (size - at < static_cast<uint64_t>(p.count_size)) {
                        reason = "元素“" + e.name + "”的数据超出文件长度";
                        return false;
                    }
                    double c = binary_value(bytes.data() + at, p.count_size, true, p.count_signed, big);
                    at += static_cast<uint64_t>(p.count_size);
                    if (c < 0) {
                        reason = "列表长度为负";
                        return false;
                    }
                    const uint64_t n = static_cast<uint64_t>(c);
                    if (n > (size - at) / static_cast<uint64_t>(p.size)) {
                        reason = "元素“" + e.name + "”的数据超出文件长度";
                        return false;
                    }
                    if (is_face_index(e, p))
                        for (uint64_t k = 0; k < n; ++k) {
                            double v = binary_value(bytes.data() + at + k * static_cast<uint64_t>(p.size), p.size,
                                                    p.integer, p.is_signed, big);
                            if (!index_ok(v, e, vertices)) {
                                reason = "面片顶点索引越界";
                                return false;
                            }
                        }
                    at += n * static_cast<uint64_t>(p.size);
                }
            }
        }
        if (misplaced && plugin_copy) {
            starts.push_back(at);
            std::string copy = "ply\n" + format_line + "\n" + comments, data;
            for (size_t i = 0; i < elements.size(); ++i) {
                const PlyElement& e = elements[i];
                if (dropped(e)) continue;
                copy += "element " + e.name + " " + std::to_string(e.count) + "\n";
                for (const PlyProperty& p : e.props) copy += p.line + "\n";
                data.append(reinterpret_cast<const char*>(bytes.data()) + starts[i], starts[i + 1] - starts[i]);
            }
            *plugin_copy = copy + "end_header\n" + data;
        }
        return true;
    }

    // ASCII: one line per element, one number per value; the plug-in reads
    // as many words from the line as the element has values.
    std::vector<std::string> tokens;
    const bool want_copy = (copy_needed || misplaced) && plugin_copy;
    // The copy keeps every element with a property the plug-in can take,
    // with those properties only.
    auto kept_prop = [](const PlyElement& e, const PlyProperty& p) { return !p.list || is_face_index(e, p); };
    auto kept_element = [&](const PlyElement& e) {
        if (dropped(e)) return false;
        for (const PlyProperty& p : e.props)
            if (kept_prop(e, p)) return true;
        return false;
    };
    std::string copy = "ply\n" + format_line + "\n" + comments;
    for (const PlyElement& e : elements) {
        if (!kept_element(e)) continue;
        copy += "element " + e.name + " " + std::to_string(e.count) + "\n";
        for (const PlyProperty& p : e.props)
            if (kept_prop(e, p)) copy += p.line + "\n";
    }
    copy += "end_header\n";
    for (const PlyElement& e : elements) {
        for (uint64_t i = 0; i < e.count; ++i) {
            std::string copy_line;
            const std::string short_data = "元素“" + e.name + "”的数据不足或不是数值";
            if (!next_line_body(bytes, pos, line) || line.size() >= kMaxLine) {
                reason = short_data;
                return false;
            }
            tokens = words(line);
            size_t t = 0;
            auto number = [&](double& v) {
                return t < tokens.size() && parse_finite(tokens[t++], v);
            };
            for (const PlyProperty& p : e.props) {
                const size_t first = t;
                double v = 0;
                if (!number(v)) {
                    reason = short_data;
                    return false;
                }
                const bool kept = kept_prop(e, p);
                if (p.list) {
                    if (v < 0 || v != std::floor(v)) {
                        reason = "列表长度无效";
                        return false;
                    }
                    // More items than the line holds cannot be there; this
                    // also keeps the count within an integer.
                    if (v > static_cast<double>(tokens.size() - t)) {
                        reason = short_data;
                        return false;
                    }
                    const uint64_t n = static_cast<uint64_t>(v);
                    for (uint64_t k = 0; k < n; ++k) {
                        double x = 0;
                        if (!number(x)) {
                            reason = short_data;
                            return false;
                        }
                        if (is_face_index(e, p) && !index_ok(x, e, vertices)) {
                            reason = "面片顶点索引越界";
                            return false;
                        }
                    }
                }
                if (want_copy && kept)
                    for (size_t k = first; k < t; ++k) copy_line += (copy_line.empty() ? "" : " ") + tokens[k];
            }
            if (want_copy && kept_element(e)) copy += copy_line + "\n";
        }
    }
    if (want_copy) *plugin_copy = std::move(copy);
    return true;
}

}  // namespace lq
