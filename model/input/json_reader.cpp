#include "model/input/json_reader.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace lq {

namespace {

locale_t c_locale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool fail(JsonParser& p, const char* text) {
    p.error = text;
    return false;
}

// At most 32 bytes of a bad token go into a message.
std::string cut_token(const std::string& t) { return t.size() <= 32 ? t : t.substr(0, 32) + "..."; }

bool bad_index(const JsonDoc& doc, int32_t v) { return v < 0 || static_cast<size_t>(v) >= doc.pool.size(); }

}  // namespace

bool json_number_value(const std::string& token, double& value) {
    double v = 0;
    auto r = std::from_chars(token.data(), token.data() + token.size(), v, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // from_chars reports underflow and overflow alike; the C library in
        // the C locale tells them apart (a tiny value is a number, a huge one
        // is not).
        v = strtod_l(token.c_str(), nullptr, c_locale());
    } else if (r.ec != std::errc() || r.ptr != token.data() + token.size()) {
        return false;
    }
    if (!std::isfinite(v)) return false;
    value = v;
    return true;
}

int32_t json_double_to_int32(double v) {
    if (!std::isfinite(v)) return INT32_MIN;
    double t = std::trunc(v);
    if (t < -2147483648.0 || t > 2147483647.0) return INT32_MIN;
    return static_cast<int32_t>(t);
}

void append_utf8_code_point(std::string& text, uint32_t v) {
    if (v < 0x80) {
        text.push_back(static_cast<char>(v));
    } else if (v < 0x800) {
        text.push_back(static_cast<char>(0xC0 | (v >> 6)));
        text.push_back(static_cast<char>(0x80 | (v & 0x3F)));
    } else {
        text.push_back(static_cast<char>(0xE0 | ((v >> 12) & 0x0F)));
        text.push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (v & 0x3F)));
    }
}

void json_skip_space(JsonParser& p) {
    while (p.pos < p.end && is_space(*p.pos)) ++p.pos;
}

int32_t json_new_node(JsonParser& p, int32_t kind) {
    JsonNode n;
    n.kind = kind;
    p.doc->pool.push_back(std::move(n));
    return static_cast<int32_t>(p.doc->pool.size() - 1);
}

bool json_parse_string(JsonParser& p, std::string& text) {
    if (p.pos >= p.end || *p.pos != '"') return fail(p, "期望字符串");
    ++p.pos;
    text.clear();
    for (;;) {
        if (p.pos >= p.end) return fail(p, "字符串未闭合");
        char c = *p.pos;
        if (c == '"') {
            ++p.pos;
            return true;
        }
        if (c != '\\') {
            text.push_back(c);
            ++p.pos;
            continue;
        }
        const char* backslash = p.pos;
        if (p.pos + 1 >= p.end) return fail(p, "字符串未闭合");
        char e = p.pos[1];
        p.pos += 2;
        switch (e) {
            case 'b': text.push_back('\b'); break;
            case 'f': text.push_back('\f'); break;
            case 'n': text.push_back('\n'); break;
            case 'r': text.push_back('\r'); break;
            case 't': text.push_back('\t'); break;
            case 'u': {
                // A short or broken escape appends nothing and reading goes on
                // right after the "u", so the byte that stopped the digits (a
                // closing quote, say) is never swallowed.
                if (p.end - backslash < 6) break;
                uint32_t v = 0;
                int k = 0;
                for (; k < 4; ++k) {
                    int h = hex_value(p.pos[k]);
                    if (h < 0) break;
                    v = v * 16 + static_cast<uint32_t>(h);
                }
                if (k < 4) break;
                p.pos += 4;
                append_utf8_code_point(text, v);
                break;
            }
            default: text.push_back(e); break;  // '"', '\\', '/' and any other byte
        }
    }
}

int32_t json_parse_value(JsonParser& p, int32_t depth) {
    if (depth > 64) {
        fail(p, "JSON 嵌套过深");
        return -1;
    }
    json_skip_space(p);
    if (p.pos >= p.end) {
        fail(p, "JSON 意外结束");
        return -1;
    }
    char c = *p.pos;
    if (c == '"') {
        int32_t idx = json_new_node(p, JsonString);
        std::string s;
        if (!json_parse_string(p, s)) return -1;
        p.doc->pool[static_cast<size_t>(idx)].text = std::move(s);
        return idx;
    }
    if (c == '{') {
        ++p.pos;
        int32_t idx = json_new_node(p, JsonObject);
        json_skip_space(p);
        if (p.pos >= p.end) {
            fail(p, "对象未闭合");
            return -1;
        }
        if (*p.pos == '}') {
            ++p.pos;
            return idx;
        }
        for (;;) {
            json_skip_space(p);
            std::string key;
            if (!json_parse_string(p, key)) return -1;
            json_skip_space(p);
            if (p.pos >= p.end || *p.pos != ':') {
                fail(p, "对象缺冒号");
                return -1;
            }
            ++p.pos;
            int32_t child = json_parse_value(p, depth + 1);
            if (child < 0) return -1;
            JsonNode& obj = p.doc->pool[static_cast<size_t>(idx)];
            obj.keys.push_back(std::move(key));
            obj.children.push_back(child);
            json_skip_space(p);
            if (p.pos < p.end && *p.pos == ',') {
                ++p.pos;
                if (p.pos >= p.end) {
                    fail(p, "对象未闭合");
                    return -1;
                }
                continue;
            }
            if (p.pos < p.end && *p.pos == '}') {
                ++p.pos;
                return idx;
            }
            fail(p, "对象缺逗号或右括号");
            return -1;
        }
    }
    if (c == '[') {
        ++p.pos;
        int32_t idx = json_new_node(p, JsonArray);
        json_skip_space(p);
        if (p.pos >= p.end) {
            fail(p, "数组未闭合");
            return -1;
        }
        if (*p.pos == ']') {
            ++p.pos;
            return idx;
        }
        for (;;) {
            int32_t child = json_parse_value(p, depth + 1);
            if (child < 0) return -1;
            p.doc->pool[static_cast<size_t>(idx)].children.push_back(child);
            json_skip_space(p);
            if (p.pos < p.end && *p.pos == ',') {
                ++p.pos;
                if (p.pos >= p.end) {
                    fail(p, "数组未闭合");
                    return -1;
                }
                continue;
            }
            if (p.pos < p.end && *p.pos == ']') {
                ++p.pos;
                return idx;
            }
            fail(p, "数组缺逗号或右括号");
            return -1;
        }
    }
    if (c == 'f' || c == 'n' || c == 't') {
        int32_t idx = json_new_node(p, c == 'n' ? JsonNull : JsonBool);
        const char* lit = c == 'f' ? "false" : (c == 'n' ? "null" : "true");
        size_t len = c == 'f' ? 5 : 4;
        if (static_cast<size_t>(p.end - p.pos) < len || std::string(p.pos, len) != lit) {
            fail(p, "非法字面量");
            return -1;
        }
        p.pos += len;
        p.doc->pool[static_cast<size_t>(idx)].boolean = (c == 't');
        return idx;
    }
    // A number is JSON's grammar only: an optional minus, an integer part
    // without leading zeros, an optional fraction and exponent. "NaN",
    // "Infinity", "+5", "0x10" and ".5" are no JSON, and a value that
    // overflows a double is refused instead of becoming infinite.
    const char* s = p.pos;
    const char* q = s;
    auto digit = [&](const char* x) { return x < p.end && *x >= '0' && *x <= '9'; };
    if (q < p.end && *q == '-') ++q;
    if (!digit(q)) {
        // A byte that is no printable ASCII (a part of a UTF-8 sequence, a
        // control byte) is told by its value: alone it would break the message.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u > 0x20 && u < 0x7F) {
            p.error = std::string("非法字符 ") + c;
        } else {
            static const char* hex = "0123456789ABCDEF";
            p.error = std::string("非法字符 0x") + hex[u >> 4] + hex[u & 15];
        }
        return -1;
    }
    if (*q == '0') {
        ++q;
    } else {
        while (digit(q)) ++q;
    }
    bool well_formed = true;
    if (q < p.end && *q == '.') {
        ++q;
        if (!digit(q)) well_formed = false;
        while (digit(q)) ++q;
    }
    if (well_formed && q < p.end && (*q == 'e' || *q == 'E')) {
        ++q;
        if (q < p.end && (*q == '+' || *q == '-')) ++q;
        if (!digit(q)) well_formed = false;
        while (digit(q)) ++q;
    }
    const std::string token(s, static_cast<size_t>(q - s));
    if (!well_formed) {
        p.error = "非法数值 " + cut_token(token);
        return -1;
    }
    double v = 0;
    if (!json_number_value(token, v)) {
        p.error = "数值超出范围 " + cut_token(token);
        return -1;
    }
    int32_t idx = json_new_node(p, JsonNumber);
    p.doc->pool[static_cast<size_t>(idx)].number = v;
    p.pos = q;
    return idx;
}

bool json_parse_range(const char* data, size_t length, JsonDoc& doc, std::string& error) {
    JsonParser p;
    // A byte-order mark (Windows editors write one) is no part of the text.
    if (length >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) data += 3, length -= 3;
    p.pos = data;
    p.end = data + length;
    p.doc = &doc;
    int32_t root = json_parse_value(p, 0);
    doc.root = root;
    if (root < 0) {
        error = p.error;
        return false;
    }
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
