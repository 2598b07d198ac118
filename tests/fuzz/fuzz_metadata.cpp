// metadata.xml beside a model: SRS and SRSOrigin as the model tools, the
// exports and the model input layer read them, all through one reader.
#include "model/input/model_input.h"
#include "model/input/model_metadata.h"
#include "tests/fuzz/fuzz_util.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lqfuzz::put("metadata.xml", data, size);
    const std::string folder = lqfuzz::scratch();
    lq::ModelMetadata m;
    if (!lq::read_input_metadata(folder, m)) std::abort();
    // Only a valid origin carries numbers, and they are coordinates.
    for (double o : m.origin)
        if (m.origin_state == lq::ModelMetadata::Origin::Valid ? !(std::fabs(o) <= 1e9) : o != 0) std::abort();
    if (m.damaged && (!m.srs.empty() || m.origin_state != lq::ModelMetadata::Origin::Invalid)) std::abort();
    lq::ModelAdaptOptions opt;
    lq::ModelScene scene;
    scene.kind = lq::kModelInputOsgb;
    lq::resolve_georeference(folder, opt, scene);
    return 0;
}
