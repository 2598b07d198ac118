// The one guard around a tool call: whoever starts a tool (the panel's
// worker, the vector engine's thread, the command-line driver, the
// window-less modes) goes through it, so an exception that escapes a tool
// reaches the user as the same failure text everywhere and never ends the
// process.
#pragma once
#include <functional>
#include <string>

namespace lq {

// Calls `tool` and returns its answer. An exception that escapes it gives
// false and sets `fault` to "执行异常：" and the exception's text, or
// "执行异常（未知类型）" for anything that is no std::exception; `fault` is
// left alone otherwise (callers pass the tool's own message string there).
bool run_guarded(const std::function<bool()>& tool, std::string& fault);

}  // namespace lq
