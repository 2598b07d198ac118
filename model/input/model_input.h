// The model input layer: makes any supported model input readable by the
// model tools. OSGB tile sets pass through unchanged.
#pragma once
#include <cstdint>
#include <string>

namespace lq {

struct ModelAdaptOptions {
    int32_t epsg = 0;
    double origin[3] = {0, 0, 0};
    bool use_origin = false;
    bool allow_local = true;
    std::string work_folder;
};

void destroy_model_adapt_options(ModelAdaptOptions& o);

bool adapt_model_input(const std::string& input, const ModelAdaptOptions& options,
                       std::string& result_path, std::string& text);

}  // namespace lq
