// A small reader of the JSON the model export writes (tileset.json, the
// glTF inside b3dm), over the model input layer's JSON reader.
#pragma once
#include "model/input/json_reader.h"

#include <string>

namespace lqtest {

struct Json {
    lq::JsonDoc doc;
    bool ok = false;
    explicit Json(const std::string& text) {
        std::string err;
        ok = lq::json_parse_range(text.data(), text.size(), doc, err);
    }
    int32_t at(int32_t v, const std::string& key) const { return lq::json_member(doc, v, key); }
    int32_t item(int32_t v, size_t i) const { return lq::json_item(doc, v, i); }
    size_t size(int32_t v) const { return lq::json_array_size(doc, v); }
    double num(int32_t v) const { return lq::json_number(doc, v, -1e300); }
    std::string str(int32_t v) const { return lq::json_string(doc, v, ""); }
};

}  // namespace lqtest
