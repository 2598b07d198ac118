// Worker threads whose body runs under a guard: an exception that escapes the
// work abandons that thread's share of the job, is reported on the debug
// output, and never takes the process down.
#pragma once
#include <cstddef>
#include <cstdint>

namespace lq {

using WorkerFn = uint32_t (*)(void* arg);

struct WorkerThreadStart {
    WorkerFn fn = nullptr;
    void* arg = nullptr;
    void* notify_window = nullptr;  // told about a caught fault; may be null
};

// The fault message code posted to notify_window.
constexpr uint32_t WM_WORKER_FAULT = 0x8000 + 30;
// Code recorded for a C++ exception (the value the Windows C++ run-time
// gives its own exceptions, so logs read alike on both systems).
constexpr uint32_t WORKER_CPP_EXCEPTION_CODE = 0xE06D7363u;

// A window layer may register how a fault reaches a window; without one a
// fault is only written to the debug output.
using WorkerFaultNotifier = void (*)(void* window, uint32_t message, uint32_t code);
void set_worker_fault_notifier(WorkerFaultNotifier fn);

struct WorkerThread;  // owning handle of one started thread

// Starts fn(arg) at once; null when the thread could not be created (then
// nothing is left allocated). The caller waits for the thread and closes it.
WorkerThread* start_worker_thread(WorkerFn fn, void* arg, void* notify_window);
// The entry point of every worker: owns and frees `start`.
uint32_t worker_thread_trampoline(WorkerThreadStart* start);
// Waits until every thread of the list has ended or timeout_ms passed
// (timeout_ms < 0: no limit). True when all have ended.
bool wait_worker_threads(WorkerThread* const* threads, size_t count, int timeout_ms);
bool worker_thread_finished(const WorkerThread* t);
// Joins the thread, frees the handle and returns the thread's exit code.
uint32_t close_worker_thread(WorkerThread* t);
uint32_t last_worker_fault_code();

}  // namespace lq
