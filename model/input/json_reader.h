// The small JSON reader of the model input layer: one flat pool of values
// addressed by 32-bit indices. Lookups never fail loudly; a bad index, a
// value of the wrong kind or a missing key gives -1 or the caller's default,
// so the glTF and 3D Tiles readers can chain them without checks between.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lq {

enum JsonKind : int32_t { JsonNull = 0, JsonBool = 1, JsonNumber = 2, JsonString = 3, JsonArray = 4, JsonObject = 5 };

struct JsonNode {
    int32_t kind = JsonNull;
    bool boolean = false;
    double number = 0.0;
    std::string text;
    std::vector<int32_t> children;
    std::vector<std::string> keys;
};

// A value's node comes before its members, members in the order of the
// text; a parse appends to the pool, and the top value is the first node it
// appended (-1 after a failure). Duplicate keys are all kept.
struct JsonDoc {
    std::vector<JsonNode> pool;
    int32_t root = -1;
};

// Parses the first JSON value of the range (a leading byte-order mark is
// skipped, bytes after the value are not looked at). Values nest at most 64
// levels below the top one; numbers are JSON's grammar only and finite;
// strings are UTF-8 with JSON's escapes. On failure `error` tells why in
// words a user can read.
bool json_parse_range(const char* data, size_t length, JsonDoc& doc, std::string& error);
bool json_parse_text(const std::vector<uint8_t>& bytes, JsonDoc& doc, std::string& error);

int32_t json_member(const JsonDoc& doc, int32_t value, const std::string& key);
int32_t json_item(const JsonDoc& doc, int32_t value, size_t i);
size_t json_array_size(const JsonDoc& doc, int32_t value);
double json_number(const JsonDoc& doc, int32_t value, double def);
int32_t json_int(const JsonDoc& doc, int32_t value, int32_t def);
std::string json_string(const JsonDoc& doc, int32_t value, const std::string& def);
void json_number_array(const JsonDoc& doc, int32_t value, std::vector<double>& list);
std::string json_keys_text(const JsonDoc& doc, int32_t value);

// A double truncated toward zero to 32 bits; NaN, infinities and values out
// of range give INT32_MIN instead of undefined behaviour.
int32_t json_double_to_int32(double v);

}  // namespace lq
