// The op codes of the panel's vector tool table, mapped onto the tools.
#include "vector/buffer.h"
#include "vector/feature_tools.h"
#include "vector/generators.h"
#include "vector/merge.h"
#include "vector/overlay.h"
#include "vector/photo_tools.h"
#include "vector/simplify.h"
#include "vector/sort_split.h"
#include "vector/topology.h"
#include "core/platform/platform.h"
#include "core/task/tool_guard.h"
#include "vector/vector_tool.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace lq {

namespace {

bool need_finite(double a, double b, double c, std::string& msg) {
    if (std::isfinite(a) && std::isfinite(b) && std::isfinite(c)) return true;
    msg = "参数无效";
    return false;
}

}  // namespace

bool run_vector_op(int32_t op, const std::string& in, const std::string& out, double n1, double n2,
                   double n3, const std::string& text, std::string& msg, ProgressFn progress,
                   void* user) {
    msg.clear();
    if (!need_finite(n1, n2, n3, msg)) return false;
    // Every op writes its result: without an output the writers would take
    // an empty name for a file in the working folder. An unknown code is
    // named as such first.
    static constexpr int32_t kOps[] = {0,  1,  2,  3,  5,  6,  7,  8,  9,  10, 12, 14, 16, 17, 18, 21, 23,
                                       24, 25, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 40, 41, 42, 43, 44};
    if (out.find_first_not_of(" \t") == std::string::npos && std::find(std::begin(kOps), std::end(kOps), op) != std::end(kOps)) {
        msg = "请选择输出路径";
        return false;
    }
    // A killed run's temporaries beside the target go now, as the
    // catalogue's runs clear theirs.
    remove_stale_temps_beside(out);
    ReadWarnings warnings;
    bool ok = false;
    switch (op) {
        case 0: ok = tool_simplify(in, out, n1, msg); break;
        case 9: ok = tool_convex_hull(in, out, msg); break;
        // The second option of the buffer row turns the distance inward.
        case 1: ok = tool_buffer(in, out, param_int(n2, 0) == 1 ? -std::fabs(n1) : n1, msg); break;
        case 2: ok = tool_dissolve(in, out, param_int(n1, -1), msg); break;
        case 3: ok = tool_clip(in, text, out, msg); break;
        case 5: {
            // The input field may hold the whole ';' list; the option text
            // adds further files.
            std::vector<std::string> inputs = split_path_list(in);
            for (const std::string& p : split_path_list(text)) inputs.push_back(p);
            ok = tool_merge(inputs, out, msg, progress, user);
            break;
        }
        case 6: ok = tool_clip_by_extent(in, out, n1, n2, n3, msg); break;
        case 7: ok = tool_feature_to_point(in, out, msg); break;
        case 8: ok = tool_vertices_to_points(in, out, msg); break;
        case 10: ok = tool_fishnet(in, out, n1, n2, msg); break;
        case 12: ok = tool_explode_multipart(in, out, msg); break;
        case 14: ok = tool_polygon_line_convert(in, out, param_int(n1, 0), msg); break;
        case 16: ok = tool_split_by_attribute(in, out, param_int(n1, -1), msg); break;
        case 17: ok = tool_coords_to_features(in, out, param_int(n1, 0), msg); break;
        case 18: ok = repair_geometry_op(in, out, msg); break;
        case 21: ok = tool_vector_convert(in, out, param_int(n1, 0), msg); break;
        case 23: ok = tool_intersect(in, text, out, msg); break;
        case 24: ok = tool_erase(in, text, out, msg); break;
        case 25: ok = tool_union(in, text, out, msg); break;
        case 27:
            ok = tool_spatial_join(in, text, out, param_int(n1, 0), param_int(n2, 0), n3, msg);
            break;
        case 28: ok = tool_split_by_layer(in, text, out, msg); break;
        case 29: ok = tool_symmetric_difference(in, text, out, msg); break;
        case 30: ok = tool_update(in, text, out, msg); break;
        case 31: ok = tool_identity(in, text, out, msg); break;
        case 32: ok = tool_sort_features(in, out, param_int(n1, -1), param_int(n2, 0), msg); break;
        case 33: ok = tool_split_lines(in, out, param_int(n1, 0), text, n2, msg); break;
        case 34: {
            // The count is checked before it becomes an integer.
            double c = std::trunc(n1);
            int64_t count = c < 1 ? 0 : (c > double(kMaxRandomPoints) ? kMaxRandomPoints + 1 : int64_t(c));
            ok = tool_random_points(in, out, count, param_int(n2, 0), msg);
            break;
        }
        case 35: ok = tool_photos_to_points(in, out, msg); break;
        case 36: ok = tool_match_photos(in, text, out, n1, msg); break;
        // Tools without a row of the table yet, reachable by their own codes.
        case 40: ok = tool_topology_check(in, out, n1, msg, progress, user); break;
        case 41: ok = tool_smooth_lines(in, out, param_int(n1, 1), msg); break;
        case 42: ok = tool_add_length_field(in, out, msg); break;
        case 43: ok = tool_select_by_attribute(in, out, param_int(n1, -1), text, msg); break;
        case 44: ok = tool_near(in, out, msg); break;
        default: msg = "未知的矢量工具（操作码 " + std::to_string(op) + "）"; return false;
    }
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
