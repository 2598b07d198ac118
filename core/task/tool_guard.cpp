/*
 * Runs a tool inside a try block and turns an escaping exception into false plus a failure text.
 */
#include "core/task/tool_guard.h"

#include <exception>

namespace lq {

bool run_guarded(const std::function<bool()>& tool, std::string& fault) {
    try {
        return tool();
    } catch (const std::exception& e) {
        fault = std::string("执行异常：") + e.what();
    } catch (...) {
        fault = "执行异常（未知类型）";
    }
    return false;
}

}  // namespace lq
