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

bool tool_boundary_extract(const std::string&, const std::string&, int, double, std::string& msg,
                           ProgressFn, void*) {
    return not_built(21, msg);
}

bool model_elev_shift_batch(const std::string&, const std::string&, double, std::string& msg,
                            ProgressFn, void*) {
    return not_built(7, msg);
}
bool model_clip_batch(const std::string&, const std::string&, const std::string&, std::string& msg,
                      ProgressFn, void*) {
    return not_built(8, msg);
}
bool model_split_batch(const std::string&, const std::string&, const char*, int, int, int,
                       std::string& msg, ProgressFn, void*) {
    return not_built(9, msg);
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
bool model_merge(const std::string&, const std::string&, int, std::string& msg, ProgressFn, void*) {
    return not_built(24, msg);
}


}  // namespace lq
