#include "model/input/model_input.h"

#include "core/gdal/raster_dataset.h"
#include "core/platform/platform.h"

namespace lq {

void destroy_model_adapt_options(ModelAdaptOptions& o) { o.work_folder.clear(); }

bool adapt_model_input(const std::string& input, const ModelAdaptOptions& options,
                       std::string& result_path, std::string& text) {
    (void)options;
    std::string ext = lower_extension(input);
    // A folder is a tile set; a single .osgb/.osgt tile is one too.
    if (path_is_dir(input) || ext == ".osgb" || ext == ".osgt") {
        result_path = input;
        text = "OSGB 原链路";
        return true;
    }
    if (!path_exists(input)) {
        text = "输入不存在：" + input;
        return false;
    }
    if (is_model_path(input)) {
        text = "暂不支持该模型格式（" + ext + "），请先转换为 OSGB";
        return false;
    }
    text = "不是可识别的模型输入：" + input;
    return false;
}

}  // namespace lq
