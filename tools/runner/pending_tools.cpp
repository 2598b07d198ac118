// Operations whose subsystem is not built yet answer with a plain refusal, so
// that every id of the catalogue reaches a defined answer. Each stub goes
// away when its operation is built.
#include "tools/runner/tool_ops.h"

#include <cstdio>

namespace lq {

static bool not_built(int id, std::string& msg) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "该工具尚未实现（工具 %d）", id);
    msg = buf;
    return false;
}


bool model_to_pointcloud(const std::string&, const std::string&, int, double, std::string& msg,
                         ProgressFn, void*) {
    return not_built(10, msg);
}
bool model_to_ortho(const std::string&, const std::string&, bool, double, double, int, int, double,
                    std::string& msg, ProgressFn, void*) {
    return not_built(11, msg);
}
bool export_model(const std::string&, const std::string&, int, std::string& msg, ProgressFn, void*) {
    return not_built(12, msg);
}


}  // namespace lq
