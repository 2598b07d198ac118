/*
 * Starts threads whose work runs inside a catch-all, and lets callers wait for several of them at
 * once. start_worker_thread hands the work to the trampoline on a new thread, which stores the
 * exit code, raises finished and wakes the waiters. Waiting does not free anything: each handle
 * still has to go through close_worker_thread once.
 */
#include "core/task/worker_thread.h"

#include "core/platform/platform.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace lq {

namespace {
std::atomic<uint32_t> g_last_fault{0};
std::atomic<WorkerFaultNotifier> g_notifier{nullptr};
// One condition for all workers: waits are short and rare, so a shared
// wake-up costs nothing and keeps the handle small.
std::mutex g_mu;
std::condition_variable g_cv;
}  // namespace

// exit_code is a plain field: the thread writes it before raising finished, and
// close_worker_thread reads it after the join.
struct WorkerThread {
    std::thread thread;
    std::atomic<bool> finished{false};
    uint32_t exit_code = 0;
};

void set_worker_fault_notifier(WorkerFaultNotifier fn) { g_notifier.store(fn); }

static void report_fault(uint32_t code, void* window) {
    g_last_fault.exchange(code);
    char buf[192];
    std::snprintf(buf, sizeof buf, "[SEH] worker 线程异常已捕获 code=0x%08lX（进程已保全，任务中止）",
                  static_cast<unsigned long>(code));
    debug_output(buf);
    if (window) {
        WorkerFaultNotifier n = g_notifier.load();
        if (n) n(window, WM_WORKER_FAULT, code);
    }
}

uint32_t worker_thread_trampoline(WorkerThreadStart* start) {
    if (!start) return 0;
    WorkerFn fn = start->fn;
    void* arg = start->arg;
    void* window = start->notify_window;
    // Freed before the work runs, so an exception from fn cannot leak it.
    delete start;
    if (!fn) return 0;
    try {
        return fn(arg);
    } catch (...) {
        report_fault(WORKER_CPP_EXCEPTION_CODE, window);
        // A fault gives exit code 0, as a normal end may; last_worker_fault_code holds the latest
        // fault of the whole process.
        return 0;
    }
}

WorkerThread* start_worker_thread(WorkerFn fn, void* arg, void* notify_window) {
    WorkerThread* t = new (std::nothrow) WorkerThread;
    if (!t) return nullptr;
    WorkerThreadStart* s = new (std::nothrow) WorkerThreadStart{fn, arg, notify_window};
    if (!s) {
        delete t;
        return nullptr;
    }
    try {
        t->thread = std::thread([t, s] {
            t->exit_code = worker_thread_trampoline(s);
            {
                // The flag changes under the waiters' mutex. Otherwise it could be set between a
                // waiter's check and its sleep, and the wake-up would be lost.
                std::lock_guard<std::mutex> lk(g_mu);
                t->finished.store(true, std::memory_order_release);
            }
            g_cv.notify_all();
        });
    } catch (const std::system_error&) {
        // The thread never started, so the trampoline will not free s.
        delete s;
        delete t;
        return nullptr;
    }
    return t;
}

bool worker_thread_finished(const WorkerThread* t) {
    // A null handle counts as finished, so a list may contain failed starts.
    return !t || t->finished.load(std::memory_order_acquire);
}

bool wait_worker_threads(WorkerThread* const* threads, size_t count, int timeout_ms) {
    auto all_done = [&] {
        for (size_t i = 0; i < count; ++i)
            if (!worker_thread_finished(threads[i])) return false;
        return true;
    };
    std::unique_lock<std::mutex> lk(g_mu);
    if (timeout_ms < 0) {
        g_cv.wait(lk, all_done);
        return true;
    }
    return g_cv.wait_for(lk, std::chrono::milliseconds(timeout_ms), all_done);
}

uint32_t close_worker_thread(WorkerThread* t) {
    if (!t) return 0;
    // The join is needed even after finished is set, as the thread may still be notifying, and
    // destroying a joinable std::thread ends the process.
    if (t->thread.joinable()) t->thread.join();
    uint32_t code = t->exit_code;
    delete t;
    return code;
}

uint32_t last_worker_fault_code() { return g_last_fault.load(); }

}  // namespace lq
