// The engine's entry: an op code and its call, dispatched through the
// vector tools' records.
#include "core/platform/platform.h"
#include "core/task/tool_guard.h"
#include "vector/vector_ops.h"
#include "vector/vector_tool.h"

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace lq {

bool run_vector_op(int32_t op, const std::string& in, const std::string& out, double n1, double n2,
                   double n3, const std::string& text, std::string& msg, ProgressFn progress,
                   void* user) {
    msg.clear();
    if (!std::isfinite(n1) || !std::isfinite(n2) || !std::isfinite(n3)) {
        msg = "参数无效";
        return false;
    }
    // Every op writes its result: without an output the writers would take
    // an empty name for a file in the working folder. An unknown code is
    // named as such first.
    const VectorOpFn* fn = nullptr;
    const VectorToolSpec* tool = vector_tool_of_op(op, &fn);
    if (tool && out.find_first_not_of(" \t") == std::string::npos) {
        msg = "请选择输出路径";
        return false;
    }
    // A killed run's temporaries beside the target go now, as the
    // catalogue's runs clear theirs.
    remove_stale_temps_beside(out);
    ReadWarnings warnings;
    if (!tool) {
        msg = "未知的矢量工具（操作码 " + std::to_string(op) + "）";
        return false;
    }
    VectorArgs args = vector_args(*tool, in, out, n1, n2, n3, text);
    args.progress = progress;
    args.user = user;
    const bool ok = fn->run(args, msg);
    report_progress(progress, user, 100);
    if (ok) msg += warnings.text();
    return ok;
}

namespace {

std::mutex g_runs_mutex;
std::condition_variable g_runs_cv;
int g_runs = 0;

struct SinkForward {
    VectorRunSink sink;
};

void forward(int percent, void* user) {
    auto* s = static_cast<SinkForward*>(user);
    if (s->sink.progress) s->sink.progress(s->sink.user, percent);
}

}  // namespace

bool vector_tool_callback(int32_t op, const char* input, const char* output, double n1, double n2,
                          double n3, const char* text, const VectorRunSink& sink) {
    std::string in = input ? input : "", out = output ? output : "", t = text ? text : "";
    {
        std::lock_guard<std::mutex> lk(g_runs_mutex);
        ++g_runs;
    }
    try {
        std::thread([=] {
            SinkForward fw{sink};
            std::string msg;
            const bool ok = run_guarded([&] { return run_vector_op(op, in, out, n1, n2, n3, t, msg, forward, &fw); },
                                        msg);
            if (sink.done) sink.done(sink.user, ok, msg);
            std::lock_guard<std::mutex> lk(g_runs_mutex);
            --g_runs;
            g_runs_cv.notify_all();
        }).detach();
    } catch (...) {
        std::lock_guard<std::mutex> lk(g_runs_mutex);
        --g_runs;
        g_runs_cv.notify_all();
        return false;
    }
    return true;
}

void wait_vector_runs() {
    std::unique_lock<std::mutex> lk(g_runs_mutex);
    g_runs_cv.wait(lk, [] { return g_runs == 0; });
}

}  // namespace lq
