#pragma once

namespace lq {
// Progress of a long operation: a percentage 0..100 and the caller's pointer.
using ProgressFn = void (*)(int percent, void* user);

inline void report_progress(ProgressFn fn, void* user, int percent) {
    if (fn) fn(percent, user);
}
}  // namespace lq
