// Shapefile geometry: the light polygon reader over memory, and the layer
// reader with ring nesting over a file.
#include "core/vector/shp_reader.h"
#include "tests/fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<lq::Ring> rings;
    std::vector<int> record;
    lq::read_shp_polygon_rings_bytes(data, size, rings, &record);
    const std::string shp = lqfuzz::put("t.shp", data, size);
    std::vector<lq::VectorFeature> features;
    std::vector<lq::DbfFieldDef> fields;
    std::vector<lq::DbfRow> rows;
    std::string prj, error;
    lq::read_shp_layer(shp, features, fields, rows, prj, error, true);
    for (const auto& f : features)
        if (f.kind == 2) lq::feature_to_polygon(f);
    return 0;
}
