// glTF JSON and GLB containers, with the accessors and node tree they name.
// External URIs resolve inside an empty scratch folder.
#include "model/input/gltf_reader.h"
#include "tests/fuzz/fuzz_util.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    std::vector<uint8_t> json, bin;
    bool glb = size >= 4 && std::memcmp(data, "glTF", 4) == 0;
    if (glb) {
        int failure = 0;
        if (!lq::split_glb(bytes, 0, 12, json, bin, failure)) return 0;
    } else {
        json = bytes;
    }
    lq::GltfContext ctx;
    ctx.base_folder = lqfuzz::scratch() + "/";
    ctx.max_instanced_vertices = 1u << 20;
    std::vector<lq::ModelMesh> meshes;
    std::string error;
    lq::Mat4 identity = lq::matrix_from_column_major({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    lq::parse_gltf_document(ctx, json, glb ? &bin : nullptr, identity, meshes, error);
    return 0;
}
