// A 3D Tiles tileset.json: the tile tree, its transforms and bounding
// volumes. Contents it names are not there (the walk reports them).
#include "model/input/gltf_reader.h"
#include "model/input/read_log.h"
#include "tests/fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = lqfuzz::put("tileset.json", data, size);
    size_t count = 0;
    std::string error;
    lq::ModelReadLog log;
    lq::read_3d_tiles_streamed(path, [](std::vector<lq::ModelMesh>&, std::string&) { return true; }, count, error,
                               log);
    return 0;
}
