// The JSON reader of the model input layer, and the lookups its callers chain.
#include "model/input/json_reader.h"

#include <string>

namespace {
// Puts each value through all the getters whatever its type, so mismatches are exercised too. A
// negative index ends a branch; the caps on depth and items bound the walk on hostile input.
void walk(const lq::JsonDoc& doc, int32_t v, int depth) {
    if (v < 0 || depth > 64) return;
    lq::json_number(doc, v, 0);
    lq::json_int(doc, v, 0);
    lq::json_string(doc, v, "");
    std::vector<double> numbers;
    lq::json_number_array(doc, v, numbers);
    const size_t n = lq::json_array_size(doc, v);
    for (size_t i = 0; i < n && i < 64; ++i) walk(doc, lq::json_item(doc, v, i), depth + 1);
    walk(doc, lq::json_member(doc, v, "children"), depth + 1);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lq::JsonDoc doc;
    std::string error;
    // The document is walked only after a successful parse.
    if (lq::json_parse_range(reinterpret_cast<const char*>(data), size, doc, error)) walk(doc, doc.root, 0);
    return 0;
}
