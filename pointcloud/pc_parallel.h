// Work split over guarded worker threads, for the operations that walk the
// points of a large cloud.
#pragma once
#include "core/task/worker_thread.h"

#include <cstddef>
#include <vector>

namespace lq {

// Splits [0, n) into t consecutive ranges and runs body(k, first, count) for
// each on guarded worker threads. False when a worker could not start or
// faulted; the caller then does the work itself.
template <class Body>
bool pc_parallel_ranges(size_t n, int t, Body body) {
    struct Task {
        Body* body;
        int k;
        size_t first, count;
        bool done = false;
    };
    std::vector<Task> tasks;
    const size_t per = n / static_cast<size_t>(t);
    for (int k = 0; k < t; ++k) tasks.push_back({&body, k, k * per, k == t - 1 ? n - k * per : per});
    auto entry = [](void* a) -> uint32_t {
        Task& task = *static_cast<Task*>(a);
        (*task.body)(task.k, task.first, task.count);
        task.done = true;
        return 0;
    };
    std::vector<WorkerThread*> threads;
    bool ok = true;
    for (auto& task : tasks) {
        WorkerThread* w = start_worker_thread(entry, &task, nullptr);
        if (!w) {
            ok = false;
            break;
        }
        threads.push_back(w);
    }
    for (WorkerThread* w : threads) close_worker_thread(w);
    for (auto& task : tasks) ok = ok && task.done;
    return ok;
}

}  // namespace lq
