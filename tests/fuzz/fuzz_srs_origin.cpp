// The SRSOrigin text alone, inside an otherwise valid metadata.xml.
#include "model/input/model_input.h"
#include "model/input/model_metadata.h"
#include "tests/fuzz/fuzz_util.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ModelMetadata version=\"1\">\n"
                      "<SRS>EPSG:4547</SRS>\n<SRSOrigin>";
    // The bytes go in unescaped, so input containing a tag or "<" can also break the surrounding
    // XML.
    xml.append(reinterpret_cast<const char*>(data), size);
    xml += "</SRSOrigin>\n</ModelMetadata>\n";
    lqfuzz::put("metadata.xml", reinterpret_cast<const uint8_t*>(xml.data()), xml.size());
    const std::string folder = lqfuzz::scratch();
    lq::ModelMetadata m;
    // Reading must succeed whatever the origin text is; a false return counts as a finding.
    if (!lq::read_input_metadata(folder, m)) std::abort();
    // The negated comparison below also catches NaN, which "> 1e9" would let through.
    if (m.origin_state == lq::ModelMetadata::Origin::Valid)
        for (double o : m.origin)
            if (!(std::fabs(o) <= 1e9)) std::abort();
    lq::ModelAdaptOptions opt;
    lq::ModelScene scene;
    scene.kind = lq::kModelInputOsgb;
    // Runs for an invalid origin as well.
    lq::resolve_georeference(folder, opt, scene);
    return 0;
}
