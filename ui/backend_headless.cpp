// A backend without a display: windows exist only as the layer's records and
// their backing images; input comes from the input_* functions.
#include "ui/backend.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace lq {

namespace {

// Keeps only a handle counter, a clipboard string and a wake flag. mu_ guards woken_ alone,
// because wake() is the one call that may come from another thread.
class HeadlessBackend : public Backend {
public:
    bool headless() const override { return true; }
    // Starts at 1 because 0 means failure; destroyed handles are not reused.
    uint64_t create_native(Hwnd, const NativeWindowDesc&) override { return next_++; }
    void destroy_native(uint64_t) override {}
    void show_native(uint64_t, bool, bool) override {}
    void move_native(uint64_t, int, int, int, int) override {}
    void set_title(uint64_t, const std::string&) override {}
    void raise_native(uint64_t) override {}
    void present(uint64_t, const uint8_t*, int, int, int) override {}
    void wait_events(int timeout_ms) override {
        std::unique_lock<std::mutex> lk(mu_);
        // A wake() made before the wait is consumed here, so it is not slept through; several such
        // wakes count as one.
        if (timeout_ms == 0 || woken_) {
            woken_ = false;
            return;
        }
        // The predicate keeps a spurious wake-up from ending the wait.
        if (timeout_ms < 0) cv_.wait(lk, [&] { return woken_; });
        else cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return woken_; });
        woken_ = false;
    }
    void wake() override {
        {
            // Setting the flag under the lock keeps it from slipping between a waiter's test and
            // its sleep.
            std::lock_guard<std::mutex> lk(mu_);
            woken_ = true;
        }
        cv_.notify_all();
    }
    Rect screen() override { return Rect{0, 0, 1920, 1080}; }
    // 40 pixels shorter than screen() at the bottom.
    Rect work_area(const Rect&) override { return Rect{0, 0, 1920, 1040}; }
    int logical_dpi() override { return 0; }
    void set_cursor(CursorKind) override {}
    void set_clipboard(const std::string& t) override { clip_ = t; }
    std::string clipboard() override { return clip_; }
    void start_text_input(const Rect&) override {}
    void stop_text_input() override {}

private:
    uint64_t next_ = 1;
    std::mutex mu_;
    std::condition_variable cv_;
    bool woken_ = false;
    std::string clip_;
};

}  // namespace

// Nothing has to be opened, so unlike make_sdl_backend() this does not return null.
std::unique_ptr<Backend> make_headless_backend() { return std::make_unique<HeadlessBackend>(); }

}  // namespace lq
