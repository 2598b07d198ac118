// Writes small glTF, GLB, b3dm and tileset.json fixtures for the model input
// tests, byte by byte and independently of the readers under test.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace lqtest {

// Collects accessors in one binary buffer. The caller writes the rest of
// the document ("nodes", "meshes", "scenes", ...) as JSON text.
class MiGltfBuilder {
public:
    // Accessor over float data of the given type ("VEC3", "VEC2", ...).
    int add_floats(const std::vector<float>& values, const char* type);
    int add_u32(const std::vector<uint32_t>& values);
    int add_u16(const std::vector<uint16_t>& values);
    // Raw bytes as a buffer view of their own (an image); returns the view.
    int add_view(const std::vector<uint8_t>& bytes);
    // Extra accessor JSON, appended as written (for malformed cases).
    int add_raw_accessor(const std::string& json);
    std::vector<uint8_t>& bin() { return bin_; }

    // The whole document; buffer 0 is a data URI, an external file name, or
    // (for GLB) has no URI at all.
    std::string json(const std::string& rest, const std::string& buffer_uri) const;
    std::string json_data_uri(const std::string& rest) const;
    std::vector<uint8_t> glb(const std::string& rest) const;

private:
    void align4();
    std::vector<uint8_t> bin_;
    std::vector<std::string> views_;
    std::vector<std::string> accessors_;
};

std::string mi_base64(const std::vector<uint8_t>& bytes);
// A GLB container of the given chunks (type, data), each padded to 4 bytes.
std::vector<uint8_t> mi_glb_container(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& chunks);
// A b3dm tile: 28-byte header, feature table JSON (padded with blanks to 8
// bytes), no batch table, then the GLB.
std::vector<uint8_t> mi_b3dm(const std::vector<uint8_t>& glb, const std::string& feature_json);
std::vector<uint8_t> mi_bytes(const std::string& text);

// A two-triangle unit square in the glTF XY plane, one node, one mesh.
std::string mi_square_rest(MiGltfBuilder& b, const std::string& node_extra = "");

}  // namespace lqtest
