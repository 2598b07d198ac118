// The colour texture of a glTF primitive: its image fetched from a file, a
// data URI or a buffer view, and the sampler's wrap modes.
#include "model/input/gltf_parts.h"

#include "model/input/mi_files.h"

#include <cstring>

namespace lq {

using gltf::byte_member;
using gltf::index_member;
using gltf::read_referenced_file;
using gltf::root_item;

namespace {

bool is_png_or_jpeg(const std::vector<uint8_t>& b) {
    static const uint8_t png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (b.size() >= 8 && std::memcmp(b.data(), png, 8) == 0) return true;
    return b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
}

int32_t wrap_mode(int32_t v) { return (v == 33071 || v == 33648 || v == 10497) ? v : 10497; }

}  // namespace

namespace gltf {

// The texture of a primitive's material: its image read into the mesh, and
// the sampler's wrap modes. A material that names a texture the reader
// cannot deliver leaves the mesh untextured and is counted, with the reason.
void read_primitive_texture(GltfContext& ctx, int32_t base_tex, ModelMesh& mesh) {
    const JsonDoc& doc = ctx.doc;
    if (base_tex < 0) return;
    if (!ctx.texture_blocker.empty()) {
        log_dropped_texture(&gltf_log(ctx), "需要扩展 " + ctx.texture_blocker);
        return;
    }
    int32_t tex = root_item(ctx, "textures", index_member(doc, base_tex, "index"));
    int32_t image = root_item(ctx, "images", index_member(doc, tex, "source"));
    if (image < 0) {
        // A texture whose only image sits in an extension (WebP, KTX2, DDS).
        int32_t ext = json_member(doc, tex, "extensions");
        const JsonNode* e = ext >= 0 ? &doc.pool[static_cast<size_t>(ext)] : nullptr;
        log_dropped_texture(&gltf_log(ctx), e && e->kind == JsonObject && !e->keys.empty()
                                                ? "图像格式需要扩展 " + e->keys[0]
                                                : std::string("纹理缺图像"));
        return;
    }
    std::string why;
    if (!read_gltf_image(ctx, image, mesh)) {
        why = ctx.error.empty() ? "图像读不到" : ctx.error;
    } else if (!is_png_or_jpeg(mesh.texture_bytes)) {
        why = "图像不是 PNG/JPEG";
    }
    ctx.error.clear();
    if (!why.empty()) {
        mesh.texture_bytes.clear();
        mesh.texture_type.clear();
        log_dropped_texture(&gltf_log(ctx), why);
        return;
    }
    // The bytes say what the image is: writers label JPEGs as PNGs (and name
    // their files so), and the image plug-ins go by the name they are given.
    mesh.texture_type = mesh.texture_bytes[0] == 0xFF ? ".jpg" : ".png";
    int32_t sampler = root_item(ctx, "samplers", index_member(doc, tex, "sampler"));
    mesh.texture_wrap[0] = wrap_mode(json_int(doc, json_member(doc, sampler, "wrapS"), 10497));
    mesh.texture_wrap[1] = wrap_mode(json_int(doc, json_member(doc, sampler, "wrapT"), 10497));
}

}  // namespace gltf

bool read_gltf_image(GltfContext& ctx, int32_t image, ModelMesh& mesh) {
    if (image < 0) return false;
    const JsonDoc& doc = ctx.doc;
    std::string mime = json_string(doc, json_member(doc, image, "mimeType"), "");
    std::string uri = json_string(doc, json_member(doc, image, "uri"), "");
    if (!uri.empty() && uri.compare(0, 5, "data:") != 0) {
        std::vector<uint8_t> bytes;
        std::string tried, refused;
        if (!read_referenced_file(ctx, uri, bytes, tried, refused)) {
            ctx.error = refused.empty() ? "图像读不到：" + path_file_name(tried) : refused;
            return false;
        }
        std::string ext = file_extension_lower_2(tried);
        mesh.texture_bytes = std::move(bytes);
        mesh.texture_type = (ext == ".jpg" || ext == ".jpeg") ? ".jpg" : ".png";
        return true;
    }
    if (!uri.empty()) {
        size_t comma = uri.find(',');
        if (comma == std::string::npos) return false;
        std::string header = uri.substr(0, comma);
        std::vector<uint8_t> bytes;
        if (!base64_decode(uri.data() + comma + 1, uri.size() - comma - 1, bytes)) return false;
        mesh.texture_bytes = std::move(bytes);
        mesh.texture_type =
            (header.find("jpeg") != std::string::npos || header.find("jpg") != std::string::npos) ? ".jpg" : ".png";
        return true;
    }
    int32_t vi = index_member(doc, image, "bufferView");
    if (vi < 0) return false;
    int32_t view = root_item(ctx, "bufferViews", vi);
    if (view < 0) return false;
    int32_t buffer = json_int(doc, json_member(doc, view, "buffer"), 0);
    uint64_t o = byte_member(doc, view, "byteOffset"), l = byte_member(doc, view, "byteLength");
    if (buffer < 0 || static_cast<size_t>(buffer) >= ctx.buffers.size()) return false;
    const std::vector<uint8_t>& b = ctx.buffers[static_cast<size_t>(buffer)];
    if (o + l > b.size()) return false;
    mesh.texture_bytes.assign(b.begin() + static_cast<std::ptrdiff_t>(o), b.begin() + static_cast<std::ptrdiff_t>(o + l));
    mesh.texture_type = mime.find("jpeg") != std::string::npos ? ".jpg" : ".png";
    return true;
}

}  // namespace lq
