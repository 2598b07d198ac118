/*
 * Assembles glTF 2.0 documents by string concatenation around one growing binary buffer. Each add
 * call appends its bytes as a padded buffer view, stores a JSON fragment and returns an index,
 * which the caller puts into its own text for nodes and meshes. The json method then joins the
 * fragments with that text, and the data URI and GLB forms build on it. Adding therefore has to
 * come first: a document describes the buffer as it stands when the document is made.
 */
#include "tests/support/mi_gltf_builder.h"

#include <algorithm>
#include <cstring>

namespace lqtest {

namespace {
// The low byte goes first on any host, as GLB and b3dm require: 0x46546C67 comes out as 67 6C 54
// 46, the text "glTF".
void put_u32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
std::string join(const std::vector<std::string>& parts) {
    std::string s;
    for (size_t i = 0; i < parts.size(); ++i) s += (i ? "," : "") + parts[i];
    return s;
}
}  // namespace

// The padding falls between views: it counts towards the buffer's length but not towards a view's
// byteLength.
void MiGltfBuilder::align4() {
    while (bin_.size() % 4) bin_.push_back(0);
}

int MiGltfBuilder::add_view(const std::vector<uint8_t>& bytes) {
    align4();
    // The offset has to be read after the padding and before the insert. With 6 bytes in the
    // buffer, padding makes 8 and the new view starts at 8.
    views_.push_back("{\"buffer\":0,\"byteOffset\":" + std::to_string(bin_.size()) +
                     ",\"byteLength\":" + std::to_string(bytes.size()) + "}");
    bin_.insert(bin_.end(), bytes.begin(), bytes.end());
    return static_cast<int>(views_.size() - 1);
}

int MiGltfBuilder::add_floats(const std::vector<float>& values, const char* type) {
    std::vector<uint8_t> b(values.size() * 4);
    std::memcpy(b.data(), values.data(), b.size());
    // A type other than the three named here counts as four components, which suits VEC4. The
    // divisor sets the accessor's count: 12 floats as VEC3 make 4 elements.
    int comps = std::strcmp(type, "SCALAR") == 0 ? 1 : std::strcmp(type, "VEC2") == 0 ? 2 : std::strcmp(type, "VEC3") == 0 ? 3 : 4;
    int view = add_view(b);
    std::string bounds;
    if (comps == 3 && !values.empty()) {
        // glTF requires the bounds of a position accessor.
        float mn[3] = {values[0], values[1], values[2]}, mx[3] = {values[0], values[1], values[2]};
        // A trailing incomplete triple is left out here, in step with the integer division that
        // gives the count.
        for (size_t i = 0; i + 2 < values.size(); i += 3)
            for (int k = 0; k < 3; ++k) mn[k] = std::min(mn[k], values[i + k]), mx[k] = std::max(mx[k], values[i + k]);
        auto list = [](const float* v) {
            return "[" + std::to_string(v[0]) + "," + std::to_string(v[1]) + "," + std::to_string(v[2]) + "]";
        };
        bounds = ",\"min\":" + list(mn) + ",\"max\":" + list(mx);
    }
    accessors_.push_back("{\"bufferView\":" + std::to_string(view) + ",\"componentType\":5126,\"count\":" +
                         std::to_string(values.size() / comps) + ",\"type\":\"" + type + "\"" + bounds + "}");
    return static_cast<int>(accessors_.size() - 1);
}

int MiGltfBuilder::add_u32(const std::vector<uint32_t>& values) {
    std::vector<uint8_t> b;
    for (uint32_t v : values) put_u32(b, v);
    int view = add_view(b);
    accessors_.push_back("{\"bufferView\":" + std::to_string(view) + ",\"componentType\":5125,\"count\":" +
                         std::to_string(values.size()) + ",\"type\":\"SCALAR\"}");
    return static_cast<int>(accessors_.size() - 1);
}

int MiGltfBuilder::add_u16(const std::vector<uint16_t>& values) {
    std::vector<uint8_t> b;
    // Low byte first. Three values take 6 bytes, so the next view is preceded by 2 bytes of
    // padding.
    for (uint16_t v : values) b.push_back(static_cast<uint8_t>(v)), b.push_back(static_cast<uint8_t>(v >> 8));
    int view = add_view(b);
    accessors_.push_back("{\"bufferView\":" + std::to_string(view) + ",\"componentType\":5123,\"count\":" +
                         std::to_string(values.size()) + ",\"type\":\"SCALAR\"}");
    return static_cast<int>(accessors_.size() - 1);
}

// Adds no bytes and no view, yet takes the next number in the same sequence as the other
// accessors.
int MiGltfBuilder::add_raw_accessor(const std::string& json) {
    accessors_.push_back(json);
    return static_cast<int>(accessors_.size() - 1);
}

// The caller's text holds top-level members without outer braces or a leading comma. An empty text
// is skipped, since a comma before the closing brace would be invalid JSON.
std::string MiGltfBuilder::json(const std::string& rest, const std::string& buffer_uri) const {
    std::string buf = "{\"byteLength\":" + std::to_string(bin_.size());
    if (!buffer_uri.empty()) buf += ",\"uri\":\"" + buffer_uri + "\"";
    buf += "}";
    std::string s = "{\"asset\":{\"version\":\"2.0\"},\"buffers\":[" + buf + "],\"bufferViews\":[" + join(views_) +
                    "],\"accessors\":[" + join(accessors_) + "]";
    if (!rest.empty()) s += "," + rest;
    return s + "}";
}

std::string MiGltfBuilder::json_data_uri(const std::string& rest) const {
    return json(rest, "data:application/octet-stream;base64," + mi_base64(bin_));
}

std::vector<uint8_t> MiGltfBuilder::glb(const std::string& rest) const {
    // The JSON chunk has to precede the binary one. Buffer 0 gets no URI, which is how glTF refers
    // to the BIN chunk.
    return mi_glb_container({{0x4E4F534Au, mi_bytes(json(rest, ""))}, {0x004E4942u, bin_}});
}

std::string mi_base64(const std::vector<uint8_t>& in) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Three bytes form a 24-bit number that is cut into four 6-bit digits, highest first: "Man" is
    // 0x4D616E, digits 19, 22, 5, 46, hence "TWFu".
    for (; i + 2 < in.size(); i += 3) {
        uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        for (int k = 3; k >= 0; --k) out.push_back(a[(v >> (6 * k)) & 63]);
    }
    // One byte left over fills two digits, the second padded with zero bits: "M" gives "TQ==". Two
    // bytes left over fill three digits and need one "=".
    if (i + 1 == in.size()) {
        uint32_t v = in[i] << 16;
        out += a[(v >> 18) & 63];
        out += a[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        uint32_t v = (in[i] << 16) | (in[i + 1] << 8);
        out += a[(v >> 18) & 63];
        out += a[(v >> 12) & 63];
        out += a[(v >> 6) & 63];
        out += "=";
    }
    return out;
}

std::vector<uint8_t> mi_bytes(const std::string& t) { return std::vector<uint8_t>(t.begin(), t.end()); }

std::vector<uint8_t> mi_glb_container(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& chunks) {
    std::vector<uint8_t> body;
    for (const auto& c : chunks) {
        // Padding works on a copy and comes before the length is written, so the chunk length
        // includes it. JSON is filled with blanks because zero bytes are not JSON whitespace.
        std::vector<uint8_t> d = c.second;
        while (d.size() % 4) d.push_back(c.first == 0x4E4F534Au ? ' ' : 0);
        put_u32(body, static_cast<uint32_t>(d.size()));
        put_u32(body, c.first);
        body.insert(body.end(), d.begin(), d.end());
    }
    std::vector<uint8_t> out;
    put_u32(out, 0x46546C67u);
    put_u32(out, 2);
    // The total counts the 12-byte header as well as the chunks.
    put_u32(out, static_cast<uint32_t>(12 + body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<uint8_t> mi_b3dm(const std::vector<uint8_t>& glb, const std::string& feature_json) {
    // The 28 header bytes count towards the alignment, so the GLB itself starts at a multiple of
    // 8: 21 characters of JSON end at 49 and get 7 blanks, up to 56.
    std::string ft = feature_json;
    while ((28 + ft.size()) % 8) ft.push_back(' ');
    std::vector<uint8_t> out = {'b', '3', 'd', 'm'};
    put_u32(out, 1);
    put_u32(out, static_cast<uint32_t>(28 + ft.size() + glb.size()));
    put_u32(out, static_cast<uint32_t>(ft.size()));
    // These three zeros are the lengths of the feature table binary, the batch table JSON and the
    // batch table binary.
    put_u32(out, 0);
    put_u32(out, 0);
    put_u32(out, 0);
    out.insert(out.end(), ft.begin(), ft.end());
    out.insert(out.end(), glb.begin(), glb.end());
    return out;
}

// The text refers to accessors just added to b, so it only fits a document made from that same
// builder. Using the returned indices lets b hold other accessors beforehand. The extra node text
// is JSON members without a leading comma.
std::string mi_square_rest(MiGltfBuilder& b, const std::string& node_extra) {
    int pos = b.add_floats({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, "VEC3");
    int idx = b.add_u32({0, 1, 2, 0, 2, 3});
    std::string node = "{\"mesh\":0,\"name\":\"sq\"" + (node_extra.empty() ? "" : "," + node_extra) + "}";
    return "\"scene\":0,\"scenes\":[{\"nodes\":[0]}],\"nodes\":[" + node +
           "],\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pos) +
           "},\"indices\":" + std::to_string(idx) + "}]}]";
}

}  // namespace lqtest
