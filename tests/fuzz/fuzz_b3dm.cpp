// b3dm tile content (feature table, RTC_CENTER, embedded GLB) from a file.
#include "model/input/gltf_reader.h"
#include "tests/fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lqfuzz::put("t.b3dm", data, size);
    std::vector<lq::ModelMesh> meshes;
    std::string error;
    lq::Mat4 identity = lq::matrix_from_column_major({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    lq::read_3d_tile_content("t.b3dm", lqfuzz::scratch() + "/", identity, meshes, error);
    return 0;
}
