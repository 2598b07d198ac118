// Operations whose subsystem is not built yet answer with a plain refusal, so
// that every id of the catalogue reaches a defined answer. Each stub goes
// away when its operation is built.
#include "tools/runner/tool_ops.h"

#include <cstdio>

namespace lq {

[[maybe_unused]] static bool not_built(int id, std::string& msg) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "该工具尚未实现（工具 %d）", id);
    msg = buf;
    return false;
}




}  // namespace lq
