// The reader over nlohmann-json's SAX parser: its events fill the pool as
// they come, so the depth limit holds before anything is built, and a
// failure is told in this reader's own words (the parser's English never
// reaches a user).
#include "model/input/json_reader.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <iterator>

namespace lq {

namespace {

constexpr size_t kMaxDepth = 64;
constexpr const char* kBadString = "字符串含非法转义、控制字符或非 UTF-8 字节";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// At most 32 bytes of a bad token go into a message.
std::string cut_token(const std::string& t) { return t.size() <= 32 ? t : t.substr(0, 32) + "..."; }

// A byte that is no printable ASCII (a part of a UTF-8 sequence, a control
// byte) is told by its value: alone it would break the message.
std::string bad_byte_text(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u > 0x20 && u < 0x7F) return std::string("非法字符 ") + c;
    static const char* hex = "0123456789ABCDEF";
    return std::string("非法字符 0x") + hex[u >> 4] + hex[u & 15];
}

// Strings as files in the wild write them. The grammar wants UTF-8 and its
// own escapes only, but sets made on Windows carry GBK names, raw tabs and
// stray backslashes, and those sets were read before: a name is taken byte
// for byte, an unknown escape "\q" stands for its byte, a short "\u12"
// stands for nothing (the digits follow as text, the closing quote is never
// swallowed) and a lone surrogate for its three bytes. Such strings are
// rewritten before the parser sees them: control bytes become their \u00XX
// escape, and a byte that is no UTF-8 becomes a mark the string callbacks
// turn back into that byte. Clean text is handed over as it is.
constexpr uint32_t kByteMark = 0x10FF00;  // U+10FF00 + byte, plane 16's last private row

bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

unsigned hex4(const char* p) {
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
        const char c = p[k];
        v = v * 16 + static_cast<unsigned>(is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return v;
}

// The length of the well-formed UTF-8 sequence at p (RFC 3629, as the
// parser checks it), or 0.
size_t utf8_length(const unsigned char* p, const unsigned char* end) {
    const unsigned char c = p[0];
    size_t n;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else
        return 0;
    if (static_cast<size_t>(end - p) < n) return 0;
    if (p[1] < lo || p[1] > hi) return 0;
    for (size_t k = 2; k < n; ++k)
        if (p[k] < 0x80 || p[k] > 0xBF) return 0;
    return n;
}

void append_escape(std::string& out, unsigned v) {
    static const char* hex = "0123456789ABCDEF";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(hex[(v >> shift) & 15]);
}

void append_byte_mark(std::string& out, unsigned char b) {
    const uint32_t cp = kByteMark + b - 0x10000;
    append_escape(out, 0xD800 + (cp >> 10));
    append_escape(out, 0xDC00 + (cp & 0x3FF));
}

// The three bytes the earlier reader wrote for a lone surrogate.
void append_surrogate_bytes(std::string& out, unsigned v) {
    append_byte_mark(out, static_cast<unsigned char>(0xE0 | (v >> 12)));
    append_byte_mark(out, static_cast<unsigned char>(0x80 | ((v >> 6) & 0x3F)));
    append_byte_mark(out, static_cast<unsigned char>(0x80 | (v & 0x3F)));
}

// Rewrites the strings of [data, data + length) into `out` where they need
// it; false when nothing needed it (out stays empty). Marks tells whether a
// byte mark was written.
bool lenient_strings(const char* data, size_t length, std::string& out, bool& marks) {
    const char* const end = data + length;
    const char* copied = data;  // the bytes before it are in out already
    bool rewritten = false;
    marks = false;
    auto take_up_to = [&](const char* at) {
        if (!rewritten) {
            out.reserve(length + length / 8 + 16);
            rewritten = true;
        }
        out.append(copied, static_cast<size_t>(at - copied));
    };
    const char* p = data;
    bool in_string = false;
    while (p < end) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (!in_string) {
            if (c == '"') in_string = true;
            ++p;
            continue;
        }
        if (c == '"') {
            in_string = false;
            ++p;
            continue;
        }
        if (c == '\\') {
            if (p + 1 >= end) break;  // left for the parser: the string is not closed
            const char e = p[1];
            if (std::strchr("\"\\/bfnrt", e) && e != '\0') {
                p += 2;
                continue;
            }
            if (e == 'u') {
                if (end - p >= 6 && is_hex(p[2]) && is_hex(p[3]) && is_hex(p[4]) && is_hex(p[5])) {
                    const unsigned v = hex4(p + 2);
                    const bool high = v >= 0xD800 && v <= 0xDBFF, low = v >= 0xDC00 && v <= 0xDFFF;
                    if (high && end - p >= 12 && p[6] == '\\' && p[7] == 'u' && is_hex(p[8]) && is_hex(p[9]) &&
                        is_hex(p[10]) && is_hex(p[11])) {
                        const unsigned w = hex4(p + 8);
                        if (w >= 0xDC00 && w <= 0xDFFF) {
                            p += 12;  // a pair: one code point
                            continue;
                        }
                    }
                    if (!high && !low) {
                        p += 6;
                        continue;
                    }
                    take_up_to(p);
                    append_surrogate_bytes(out, v);
                    marks = true;
                    p += 6;
                    copied = p;
                    continue;
                }
                // A short escape stands for nothing; what follows is text.
                take_up_to(p);
                p += 2;
                copied = p;
                continue;
            }
            // Any other escaped byte stands for itself.
            take_up_to(p);
            ++p;
            copied = p;
            continue;
        }
        if (c < 0x20) {
            take_up_to(p);
            append_escape(out, c);
            ++p;
            copied = p;
            continue;
        }
        const size_t n = utf8_length(reinterpret_cast<const unsigned char*>(p), reinterpret_cast<const unsigned char*>(end));
        if (n > 0) {
            p += n;
            continue;
        }
        take_up_to(p);
        append_byte_mark(out, c);
        marks = true;
        ++p;
        copied = p;
    }
    if (rewritten) out.append(copied, static_cast<size_t>(end - copied));
    return rewritten;
}

// Turns the byte marks of a parsed string back into their bytes.
void unmark_bytes(std::string& s) {
    size_t w = 0;
    for (size_t r = 0; r < s.size();) {
        const unsigned char* u = reinterpret_cast<const unsigned char*>(s.data() + r);
        // U+10FF00..U+10FFFF is F4 8F BC..BF 80..BF.
        if (s.size() - r >= 4 && u[0] == 0xF4 && u[1] == 0x8F && u[2] >= 0xBC && u[2] <= 0xBF) {
            s[w++] = static_cast<char>(((u[2] - 0xBC) << 6) | (u[3] & 0x3F));
            r += 4;
        } else {
            s[w++] = s[r++];
        }
    }
    s.resize(w);
}

bool bad_index(const JsonDoc& doc, int32_t v) { return v < 0 || static_cast<size_t>(v) >= doc.pool.size(); }

// How far the parser has read. Its events carry no position, and the
// messages need one: where the last token ended.
struct ReadMark {
    const char* next = nullptr;  // after the last byte read
    bool at_end = false;         // the parser asked for a byte past the end
};

// The bytes as the parser reads them, leaving the mark behind. The parser
// asks before every byte whether the input is over; a "yes" is remembered,
// since a number ends either at the byte after it, which the parser has
// then read, or at the end of the text.
class MarkedBytes {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    MarkedBytes(const char* p, ReadMark* mark) : p_(p), mark_(mark) {}
    reference operator*() const {
        mark_->next = p_ + 1;
        return *p_;
    }
    MarkedBytes& operator++() {
        ++p_;
        return *this;
    }
    MarkedBytes operator++(int) {
        MarkedBytes before = *this;
        ++p_;
        return before;
    }
    bool operator==(const MarkedBytes& o) const {
        if (p_ == o.p_) mark_->at_end = true;
        return p_ == o.p_;
    }
    bool operator!=(const MarkedBytes& o) const { return !(*this == o); }

private:
    const char* p_;
    ReadMark* mark_;
};

// The SAX handler: appends each value's node as the parser meets it and
// follows the open containers, so that a failure can be told by where it
// stopped (after a key, after a member, right after the opening bracket).
class PoolBuilder {
public:
    PoolBuilder(const char* data, size_t length, JsonDoc& doc, const ReadMark& mark, bool marks)
        : data_(data), length_(length), doc_(doc), mark_(mark), marks_(marks) {}

    const std::string& error() const { return error_; }

    bool null() { return scalar(JsonNull) >= 0; }
    bool boolean(bool b) {
        const int32_t i = scalar(JsonBool);
        if (i >= 0) doc_.pool[static_cast<size_t>(i)].boolean = b;
        return i >= 0;
    }
    // The parser hands a non-negative integer as unsigned: a signed zero
    // is "-0", which keeps its sign as a double does.
    bool number_integer(int64_t v) { return number(v == 0 ? -0.0 : static_cast<double>(v)); }
    bool number_unsigned(uint64_t v) { return number(static_cast<double>(v)); }
    bool number_float(double v, const std::string&) { return number(v); }
    bool string(std::string& s) {
        if (marks_) unmark_bytes(s);
        const int32_t i = scalar(JsonString);
        if (i >= 0) doc_.pool[static_cast<size_t>(i)].text = std::move(s);
        return i >= 0;
    }
    bool binary(nlohmann::json::binary_t&) { return false; }  // no JSON text has one
    bool start_object(size_t) { return open(JsonObject); }
    bool start_array(size_t) { return open(JsonArray); }
    bool key(std::string& k) {
        if (marks_) unmark_bytes(k);
        key_ = std::move(k);
        open_.back().phase = AfterKey;
        token_end_ = read_end();
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool parse_error(size_t position, const std::string& token, const nlohmann::detail::exception& ex) {
        // 406 is a number past the range of a double, where a value begins;
        // the token is that number. Too deep a value is refused first.
        if (ex.id == 406)
            error_ = open_.size() > kMaxDepth ? "JSON 嵌套过深" : "数值超出范围 " + cut_token(token);
        else
            error_ = failure_text(position > 0 ? position - 1 : 0);
        return false;
    }

private:
    enum Phase { Opened, AfterKey, AfterMember };
    struct Open {
        int32_t node;
        bool array;
        Phase phase;
    };

    size_t read_end() const { return static_cast<size_t>(mark_.next - data_); }
    size_t skip_space(size_t i) const {
        while (i < length_ && is_space(data_[i])) ++i;
        return i;
    }

    int32_t add(int32_t kind) {
        if (open_.size() > kMaxDepth) {
            error_ = "JSON 嵌套过深";
            return -1;
        }
        if (doc_.pool.size() >= static_cast<size_t>(INT32_MAX)) {
            error_ = "JSON 值过多";
            return -1;
        }
        const int32_t i = static_cast<int32_t>(doc_.pool.size());
        doc_.pool.emplace_back();
        doc_.pool.back().kind = kind;
        if (!open_.empty()) {
            JsonNode& parent = doc_.pool[static_cast<size_t>(open_.back().node)];
            if (!open_.back().array) parent.keys.push_back(std::move(key_));
            parent.children.push_back(i);
        }
        return i;
    }
    void member_done(size_t end) {
        token_end_ = end;
        if (!open_.empty()) open_.back().phase = AfterMember;
    }
    int32_t scalar(int32_t kind) {
        const int32_t i = add(kind);
        if (i >= 0) member_done(read_end());
        return i;
    }
    bool number(double v) {
        const int32_t i = add(JsonNumber);
        if (i < 0) return false;
        doc_.pool[static_cast<size_t>(i)].number = v;
        member_done(mark_.at_end ? read_end() : read_end() - 1);
        return true;
    }
    bool open(int32_t kind) {
        const int32_t i = add(kind);
        if (i < 0) return false;
        open_.push_back({i, kind == JsonArray, Opened});
        token_end_ = read_end();
        return true;
    }
    bool close() {
        open_.pop_back();
        member_done(read_end());
        return true;
    }

    // The message for a failure the parser met at byte `at` (the length:
    // at the end), told by what the text holds after the last good token.
    std::string failure_text(size_t at) const {
        const size_t s = skip_space(token_end_);
        const bool comma = s < length_ && data_[s] == ',';
        if (open_.empty()) return value_failure(s, at);
        const Open& o = open_.back();
        if (o.array) {
            if (o.phase == Opened) return s >= length_ ? "数组未闭合" : value_failure(s, at);
            if (!comma) return "数组缺逗号或右括号";
            return s + 1 >= length_ ? "数组未闭合" : value_failure(skip_space(s + 1), at);
        }
        if (o.phase == Opened) return s >= length_ ? "对象未闭合" : key_failure(s, at);
        if (o.phase == AfterKey)
            return s < length_ && data_[s] == ':' ? value_failure(skip_space(s + 1), at) : "对象缺冒号";
        if (!comma) return "对象缺逗号或右括号";
        return s + 1 >= length_ ? "对象未闭合" : key_failure(skip_space(s + 1), at);
    }
    // A value that should begin at byte v.
    std::string value_failure(size_t v, size_t at) const {
        if (open_.size() > kMaxDepth) return "JSON 嵌套过深";
        if (v >= length_) return "JSON 意外结束";
        const char c = data_[v];
        if (c == '"') return string_failure(at);
        if (c == 'f' || c == 'n' || c == 't') return "非法字面量";
        if (c == '-' || is_digit(c)) {
            // The number up to the byte that broke its grammar.
            const std::string token(data_ + v, at > v ? std::min(at, length_) - v : 0);
            return token == "-" ? std::string("非法字符 -") : "非法数值 " + cut_token(token);
        }
        return bad_byte_text(c);
    }
    std::string key_failure(size_t k, size_t at) const {
        if (k >= length_ || data_[k] != '"') return "期望字符串";
        return string_failure(at);
    }
    std::string string_failure(size_t at) const { return at >= length_ ? "字符串未闭合" : kBadString; }

    const char* data_;
    size_t length_;
    JsonDoc& doc_;
    const ReadMark& mark_;
    bool marks_;
    std::vector<Open> open_;
    std::string key_;
    size_t token_end_ = 0;
    std::string error_;
};

}  // namespace

int32_t json_double_to_int32(double v) {
    if (!std::isfinite(v)) return INT32_MIN;
    double t = std::trunc(v);
    if (t < -2147483648.0 || t > 2147483647.0) return INT32_MIN;
    return static_cast<int32_t>(t);
}

bool json_parse_range(const char* data, size_t length, JsonDoc& doc, std::string& error) {
    doc.root = -1;
    // A byte-order mark (Windows editors write one) is no part of the text.
    if (length >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) data += 3, length -= 3;
    // The parser would take a second mark for the first one.
    if (length > 0 && static_cast<unsigned char>(data[0]) == 0xEF) {
        error = bad_byte_text(data[0]);
        return false;
    }
    std::string lenient;
    bool marks = false;
    if (lenient_strings(data, length, lenient, marks)) data = lenient.data(), length = lenient.size();
    const int32_t first = static_cast<int32_t>(doc.pool.size());
    ReadMark mark;
    mark.next = data;
    PoolBuilder builder(data, length, doc, mark, marks);
    // Not strict: the bytes after the top value are not looked at.
    if (!nlohmann::json::sax_parse(MarkedBytes(data, &mark), MarkedBytes(data + length, &mark), &builder,
                                   nlohmann::json::input_format_t::json, false, false)) {
        error = builder.error();
        return false;
    }
    doc.root = first;
    return true;
}

bool json_parse_text(const std::vector<uint8_t>& bytes, JsonDoc& doc, std::string& error) {
    const char* d = bytes.empty() ? "" : reinterpret_cast<const char*>(bytes.data());
    return json_parse_range(d, bytes.size(), doc, error);
}

int32_t json_member(const JsonDoc& doc, int32_t value, const std::string& key) {
    if (bad_index(doc, value)) return -1;
    const JsonNode& n = doc.pool[static_cast<size_t>(value)];
    if (n.kind != JsonObject) return -1;
    for (size_t i = 0; i < n.keys.size() && i < n.children.size(); ++i)
        if (n.keys[i] == key) return n.children[i];
    return -1;
}

int32_t json_item(const JsonDoc& doc, int32_t value, size_t i) {
    if (bad_index(doc, value)) return -1;
    const JsonNode& n = doc.pool[static_cast<size_t>(value)];
    if (n.kind != JsonArray || i >= n.children.size()) return -1;
    return n.children[i];
}

size_t json_array_size(const JsonDoc& doc, int32_t value) {
    if (bad_index(doc, value)) return 0;
    const JsonNode& n = doc.pool[static_cast<size_t>(value)];
    return n.kind == JsonArray ? n.children.size() : 0;
}

double json_number(const JsonDoc& doc, int32_t value, double def) {
    if (bad_index(doc, value)) return def;
    const JsonNode& n = doc.pool[static_cast<size_t>(value)];
    return n.kind == JsonNumber ? n.number : def;
}

int32_t json_int(const JsonDoc& doc, int32_t value, int32_t def) {
    if (bad_index(doc, value)) return def;
    const JsonNode& n = doc.pool[static_cast<size_t>(value)];
    return n.kind == JsonNumber ? json_double_to_int32(n.number) : def;
}

std::string json_string(const JsonDoc& doc, int32_t value, const std::string& def) {
    if (bad_index(doc, value)) return def;
    const JsonNode& n = doc.pool[static_cast<size_t>(value)];
    return n.kind == JsonString ? n.text : def;
}

void json_number_array(const JsonDoc& doc, int32_t value, std::vector<double>& list) {
    list.clear();
    if (bad_index(doc, value)) return;
    const JsonNode& n = doc.pool[static_cast<size_t>(value)];
    if (n.kind != JsonArray) return;
    for (int32_t c : n.children) list.push_back(json_number(doc, c, 0.0));
}

std::string json_keys_text(const JsonDoc& doc, int32_t value) {
    if (bad_index(doc, value)) return "(无效节点)";
    const JsonNode& n = doc.pool[static_cast<size_t>(value)];
    if (n.kind != JsonObject || n.keys.empty()) return "(无键)";
    std::string out;
    for (size_t i = 0; i < n.keys.size(); ++i) {
        if (i) out += ",";
        out += n.keys[i];
    }
    return out;
}

}  // namespace lq
