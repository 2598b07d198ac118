// metadata.xml beside a model: SRS and SRSOrigin as the model tools and the
// model input layer read them.
#include "model/input/model_input.h"
#include "model/tileset.h"
#include "tests/fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lqfuzz::put("metadata.xml", data, size);
    const std::string folder = lqfuzz::scratch();
    double x, y, z;
    lq::read_srs_origin(folder.c_str(), &x, &y, &z);
    lq::read_metadata_srs(folder.c_str());
    lq::ModelAdaptOptions opt;
    lq::ModelScene scene;
    scene.kind = lq::kModelInputOsgb;
    lq::resolve_georeference(folder, opt, scene);
    return 0;
}
