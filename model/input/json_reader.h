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

struct JsonDoc {
    std::vector<JsonNode> pool;
    int32_t root = -1;
};

struct JsonParser {
    const char* pos = nullptr;
    const char* end = nullptr;
    JsonDoc* doc = nullptr;
    std::string error;
};

bool json_parse_range(const char* data, size_t length, JsonDoc& doc, std::string& error);
bool json_parse_text(const std::vector<uint8_t>& bytes, JsonDoc& doc, std::string& error);
int32_t json_new_node(JsonParser& p, int32_t kind);
int32_t json_parse_value(JsonParser& p, int32_t depth);
bool json_parse_string(JsonParser& p, std::string& text);
void json_skip_space(JsonParser& p);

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

// The value of a token of JSON's number grammar; false when it is no
// finite double (an overflow). Underflow gives the nearest double, 0 included.
bool json_number_value(const std::string& token, double& value);

// Appends a code point below 0x10000 as one, two or three UTF-8 bytes.
void append_utf8_code_point(std::string& text, uint32_t cp);

}  // namespace lq
