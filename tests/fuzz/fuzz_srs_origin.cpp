// The SRSOrigin text alone, inside an otherwise valid metadata.xml.
#include "model/input/model_input.h"
#include "model/tileset.h"
#include "tests/fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ModelMetadata version=\"1\">\n"
                      "<SRS>EPSG:4547</SRS>\n<SRSOrigin>";
    xml.append(reinterpret_cast<const char*>(data), size);
    xml += "</SRSOrigin>\n</ModelMetadata>\n";
    lqfuzz::put("metadata.xml", reinterpret_cast<const uint8_t*>(xml.data()), xml.size());
    const std::string folder = lqfuzz::scratch();
    double x, y, z;
    lq::read_srs_origin(folder.c_str(), &x, &y, &z);
    lq::ModelAdaptOptions opt;
    lq::ModelScene scene;
    scene.kind = lq::kModelInputOsgb;
    lq::resolve_georeference(folder, opt, scene);
    return 0;
}
