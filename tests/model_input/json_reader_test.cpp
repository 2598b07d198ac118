/*
 * Feeds short texts to the JSON reader and checks the exact message of each refusal, the value of
 * each accepted text and the results of lookups. A parse fills a JsonDoc, whose nodes sit in a
 * pool and are named by index, with doc.root as the starting point. Lookups turn one index into
 * another or give -1, and the value readers take a default as last argument, so a lookup can be
 * nested directly in a read. Many cases therefore pass a default that differs from the expected
 * value, so that falling back to it fails the test.
 */
#include "model/input/json_reader.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

using namespace lq;

namespace {
// Passes the length explicitly, so a text with a zero byte inside reaches the reader whole.
bool parse(const std::string& text, JsonDoc& doc, std::string& err) {
    return json_parse_range(text.data(), text.size(), doc, err);
}
// Uses EXPECT, since gtest's ASSERT macros return without a value and don't compile in a function
// that returns one. A failed parse must also leave root at -1.
std::string fail_text(const std::string& text) {
    JsonDoc doc;
    std::string err;
    EXPECT_FALSE(parse(text, doc, err)) << text;
    EXPECT_EQ(doc.root, -1);
    return err;
}
std::string nested_arrays(int levels) {
    return std::string(static_cast<size_t>(levels), '[') + std::string(static_cast<size_t>(levels), ']');
}
}  // namespace

TEST(JsonReader, failures_carry_their_message) {
    // A trailing space changes the message. "[1," ends right after the comma and counts as an
    // unclosed array, while "[1, " goes on to look for a value and reports the end of the text. In
    // an object the same space leads to the message for a missing key string.
    struct Case {
        std::string text, message;
    } cases[] = {
        {"", "JSON 意外结束"},
        {"  \n\t", "JSON 意外结束"},
        {"[1,]", "非法字符 ]"},
        {"{\"a\":1,}", "期望字符串"},
        {"{\"a\" 1}", "对象缺冒号"},
        {"{\"a\":1 \"b\":2}", "对象缺逗号或右括号"},
        {"{", "对象未闭合"},
        {"{\"a\":1,", "对象未闭合"},
        {"[", "数组未闭合"},
        {"[1,", "数组未闭合"},
        {"[1 2]", "数组缺逗号或右括号"},
        {"[truex]", "数组缺逗号或右括号"},
        {"tru", "非法字面量"},
        {"nul", "非法字面量"},
        {"nan", "非法字面量"},
        {"-", "非法字符 -"},
        {"\"abc", "字符串未闭合"},
        {"\"ab\\", "字符串未闭合"},
        {"{1:2}", "期望字符串"},
        {nested_arrays(66), "JSON 嵌套过深"},
        // Bytes that are no printable ASCII are told by their value.
        {"\x01", "非法字符 0x01"},
        {"\xE4\xB8\xAD", "非法字符 0xE4"},
        {"\xEF\xBB\xBF", "JSON 意外结束"},
        {"\xEF\xBB\xBF\xEF\xBB\xBF{}", "非法字符 0xEF"},  // one mark only
        {"[1, ", "JSON 意外结束"},
        {"{\"a\":1, ", "期望字符串"},
        {"{\"a\": ", "JSON 意外结束"},
        {std::string("[1\0]", 4), "数组缺逗号或右括号"},
        {std::string("{\0}", 3), "期望字符串"},
        {std::string(" \0", 2), "非法字符 0x00"},
        // The depth is judged before what the value holds.
        {std::string(65, '[') + "x", "JSON 嵌套过深"},
        {std::string(65, '[') + "1e400", "JSON 嵌套过深"},
    };
    for (const auto& c : cases) EXPECT_EQ(fail_text(c.text), c.message) << c.text;
}

TEST(JsonReader, accepts_what_the_format_allows) {
    JsonDoc doc;
    std::string err;
    // Reading stops after the first complete value: the trailing x is no error.
    ASSERT_TRUE(parse("  {}  x", doc, err));
    EXPECT_EQ(doc.root, 0);
    ASSERT_TRUE(parse("\xEF\xBB\xBF{\"a\":1}", doc, err)) << err;  // a byte-order mark, as Notepad writes
    EXPECT_EQ(json_int(doc, json_member(doc, doc.root, "a"), 0), 1);
    ASSERT_TRUE(parse(nested_arrays(65), doc, err));  // innermost at depth 64
    // The large integers round to the nearest double: 9007199254740993 is 2^53 + 1, halfway
    // between two doubles, and goes to the even one, 2^53. Underflow is accepted as 0 (1e-400),
    // unlike overflow, which is refused.
    struct Num {
        const char* text;
        double value;
    } nums[] = {{"5", 5}, {"-0", 0}, {"0.5", 0.5}, {"-1e3", -1000}, {"1E+2", 100}, {"2.5e-3", 0.0025},
                {"1e-400", 0}, {"[7]", 7}, {"9007199254740993", 9007199254740992.0},
                {"18446744073709551616", 18446744073709551616.0}, {"-9223372036854775809", -9223372036854775808.0}};
    for (const auto& n : nums) {
        JsonDoc d;
        ASSERT_TRUE(parse(n.text, d, err)) << n.text;
        int32_t v = d.pool[static_cast<size_t>(d.root)].kind == JsonArray ? json_item(d, d.root, 0) : d.root;
        EXPECT_EQ(json_number(d, v, -99), n.value) << n.text;
    }
    // A negative zero keeps its sign, whether written as an integer or not.
    for (const char* text : {"-0", "-0.0", "[-0e3]"}) {
        JsonDoc d;
        ASSERT_TRUE(parse(text, d, err)) << text;
        int32_t v = d.pool[static_cast<size_t>(d.root)].kind == JsonArray ? json_item(d, d.root, 0) : d.root;
        // Needs signbit because -0.0 == 0.0 holds, so the comparison in the table above can't see
        // a lost sign. The default 1 is positive and would fail here.
        EXPECT_TRUE(std::signbit(json_number(d, v, 1))) << text;
    }
}

// A number is JSON's grammar only: the spellings strtod also takes would let
// a damaged file carry NaN or an infinite coordinate into a model.
TEST(JsonReader, numbers_outside_the_json_grammar_are_refused) {
    // A leading zero ends the number: "[007]" reads 0 and then meets another 0 where a comma or
    // bracket must stand, and "[0x10]" stops at the x in the same way.
    struct Case {
        std::string text, message;
    } cases[] = {
        {"[NaN]", "非法字符 N"},
        {"[Infinity]", "非法字符 I"},
        {"[-Infinity]", "非法字符 -"},
        {"[+5]", "非法字符 +"},
        {"[.5]", "非法字符 ."},
        {"[5.]", "非法数值 5."},
        {"[1e]", "非法数值 1e"},
        {"[1e+]", "非法数值 1e+"},
        {"[0x10]", "数组缺逗号或右括号"},
        {"[007]", "数组缺逗号或右括号"},
        {"[1e400]", "数值超出范围 1e400"},
        {"{\"RTC_CENTER\":[-1e309,0,0]}", "数值超出范围 -1e309"},
    };
    for (const auto& c : cases) EXPECT_EQ(fail_text(c.text), c.message) << c.text;
}

TEST(JsonReader, numbers_ignore_the_locale_and_stop_at_the_range) {
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string that the pointer refers to.
    std::string saved = old ? old : "C";
    // German writes a decimal comma, so a locale-dependent conversion would stop at the point and
    // read 1.5 as 1. If the system lacks this locale, the call returns null and changes nothing.
    bool have_comma_locale = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    JsonDoc doc;
    std::string err;
    ASSERT_TRUE(parse("[1.5]", doc, err));
    EXPECT_EQ(json_number(doc, json_item(doc, doc.root, 0), 0), 1.5);
    std::setlocale(LC_NUMERIC, saved.c_str());
    (void)have_comma_locale;
    // The bytes after the range must not extend the number.
    const char text[] = "12345";
    JsonDoc d2;
    ASSERT_TRUE(json_parse_range(text, 2, d2, err));
    EXPECT_EQ(json_number(d2, d2.root, 0), 12);
}

TEST(JsonReader, string_escapes) {
    struct Case {
        std::string text, value;
    } cases[] = {
        {"\"\\u00e9\"", "\xC3\xA9"},
        {"\"\\u4E2D\"", "\xE4\xB8\xAD"},
        {"\"\\q\"", "q"},
        {"\"a\\/b\\\\c\\\"\"", "a/b\\c\""},
        {"\"\\n\\t\\r\\b\\f\"", "\n\t\r\b\f"},
        {"\"x\\u12\"", "x12"},
        {"\"\\uD83D\"", "\xED\xA0\xBD"},
        {"\"\\uD83D\\uDE00\"", "\xF0\x9F\x98\x80"},  // a surrogate pair is one code point
        {std::string("\"a\\u0000b\"", 10), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        JsonDoc doc;
        std::string err;
        ASSERT_TRUE(parse(c.text, doc, err)) << c.text << " " << err;
        EXPECT_EQ(json_string(doc, doc.root, "?"), c.value) << c.text;
    }
}

TEST(JsonReader, short_unicode_escape_keeps_the_closing_quote_inside_containers) {
    JsonDoc doc;
    std::string err;
    ASSERT_TRUE(parse("[\"\\u12\", 3]", doc, err)) << err;
    EXPECT_EQ(json_string(doc, json_item(doc, doc.root, 0), "?"), "12");
    EXPECT_EQ(json_number(doc, json_item(doc, doc.root, 1), 0), 3);
    ASSERT_TRUE(parse("{\"k\":\"\\u00zz\"}", doc, err)) << err;
    EXPECT_EQ(json_string(doc, json_member(doc, doc.root, "k"), "?"), "00zz");
}

// Sets written on Windows carry names in GBK and raw control bytes: they are
// read byte for byte, in values and keys alike, as they always were.
TEST(JsonReader, strings_outside_the_grammar_are_read_byte_for_byte) {
    // Surrogates in the wrong order are not joined; each becomes three bytes of its own.
    const struct {
        std::string text, value;
    } cases[] = {
        {"\"a\tb\"", "a\tb"},
        {std::string("\"a\0b\"", 5), std::string("a\0b", 3)},
        {"\"\xC3\x28\"", "\xC3\x28"},
        {"\"\xD6\xD0\xCE\xC4.b3dm\"", "\xD6\xD0\xCE\xC4.b3dm"},
        {"\"\\uDE00\\uD83D\"", "\xED\xB8\x80\xED\xA0\xBD"},
        {"\"\\\xD6\xD0\"", "\xD6\xD0"},
        {"\"\xF4\x8F\xBC\x80\"", "\xF4\x8F\xBC\x80"},  // a mark's own spelling in clean text stays
    };
    for (const auto& c : cases) {
        JsonDoc doc;
        std::string err;
        ASSERT_TRUE(parse(c.text, doc, err)) << c.text << ": " << err;
        EXPECT_EQ(json_string(doc, doc.root, "?"), c.value) << c.text;
    }
    JsonDoc doc;
    std::string err;
    ASSERT_TRUE(parse("{\"\xFF\":1, \"uri\":\"\xD6\xD0/\xCE\xC4.b3dm\"}", doc, err)) << err;
    EXPECT_EQ(json_number(doc, json_member(doc, doc.root, "\xFF"), 0), 1);
    EXPECT_EQ(json_string(doc, json_member(doc, doc.root, "uri"), "?"), "\xD6\xD0/\xCE\xC4.b3dm");
}

TEST(JsonReader, lookups_fall_back_to_defaults) {
    JsonDoc doc;
    std::string err;
    ASSERT_TRUE(parse("{\"a\":1,\"a\":2,\"s\":\"t\",\"f\":3.9,\"g\":-3.9,\"big\":1e12,\"arr\":[1,\"x\",2],\"o\":{}}",
                      doc, err));
    int32_t r = doc.root;
    // With a duplicate key the first one wins, though json_keys_text lists both.
    EXPECT_EQ(json_number(doc, json_member(doc, r, "a"), 0), 1);
    EXPECT_EQ(json_member(doc, r, "A"), -1);
    // Conversion truncates toward zero, so 3.9 gives 3 and -3.9 gives -3.
    EXPECT_EQ(json_int(doc, json_member(doc, r, "f"), 0), 3);
    EXPECT_EQ(json_int(doc, json_member(doc, r, "g"), 0), -3);
    EXPECT_EQ(json_int(doc, json_member(doc, r, "s"), 7), 7);
    // The default serves only for a node that is no number. 1e12 is one, but doesn't fit, and
    // gives INT32_MIN instead of 7.
    EXPECT_EQ(json_int(doc, json_member(doc, r, "big"), 7), INT32_MIN);
    EXPECT_EQ(json_number(doc, json_member(doc, r, "s"), 4), 4);
    EXPECT_EQ(json_string(doc, json_member(doc, r, "f"), "d"), "d");
    // Starts non-empty to show that old contents are replaced. An item that is no number becomes
    // 0, which keeps the later items at their positions; a node that is no array empties the list.
    std::vector<double> list{9};
    json_number_array(doc, json_member(doc, r, "arr"), list);
    EXPECT_EQ(list, (std::vector<double>{1, 0, 2}));
    json_number_array(doc, r, list);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(json_array_size(doc, json_member(doc, r, "arr")), 3u);
    EXPECT_EQ(json_array_size(doc, r), 0u);
    EXPECT_EQ(json_item(doc, json_member(doc, r, "arr"), 3), -1);
    EXPECT_EQ(json_keys_text(doc, json_member(doc, r, "arr")), "(无键)");
    EXPECT_EQ(json_keys_text(doc, json_member(doc, r, "o")), "(无键)");
    EXPECT_EQ(json_keys_text(doc, -1), "(无效节点)");
    EXPECT_EQ(json_keys_text(doc, r), "a,a,s,f,g,big,arr,o");
    // An index beyond the pool is answered with -1, like a missing key.
    EXPECT_EQ(json_member(doc, 999, "a"), -1);
}

TEST(JsonReader, int_conversion_never_overflows) {
    // Casting a NaN or an out-of-range double to int is undefined in C++, so these must be caught
    // before the cast. The fraction is dropped first: 2147483647.9 still fits, 2147483648.0 does
    // not.
    EXPECT_EQ(json_double_to_int32(std::numeric_limits<double>::quiet_NaN()), INT32_MIN);
    EXPECT_EQ(json_double_to_int32(std::numeric_limits<double>::infinity()), INT32_MIN);
    EXPECT_EQ(json_double_to_int32(2147483647.9), 2147483647);
    EXPECT_EQ(json_double_to_int32(2147483648.0), INT32_MIN);
    EXPECT_EQ(json_double_to_int32(-2147483648.5), INT32_MIN);
}
