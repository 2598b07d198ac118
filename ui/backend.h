// What the window layer needs of a display. Only the UI thread calls a
// backend, except wake(), which any thread may call.
#pragma once
#include "ui/geometry.h"
#include "ui/window.h"

#include <cstdint>
#include <memory>
#include <string>

namespace lq {

struct NativeWindowDesc {
    std::string title;
    int x = 0, y = 0, w = 0, h = 0;  // client area, screen coordinates
    bool framed = true;              // system frame and caption
    bool topmost = false;            // pop-up list: above all, not in the task bar
    bool visible = false;
    bool activate = true;
    Hwnd owner_top;                  // top-level window this one is modal for / owned by
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual bool headless() const = 0;
    // A native window for the top-level window h; 0 when it cannot be made.
    virtual uint64_t create_native(Hwnd h, const NativeWindowDesc& d) = 0;
    virtual void destroy_native(uint64_t n) = 0;
    virtual void show_native(uint64_t n, bool show, bool activate) = 0;
    virtual void move_native(uint64_t n, int x, int y, int w, int h) = 0;
    virtual void set_title(uint64_t n, const std::string& t) = 0;
    virtual void raise_native(uint64_t n) = 0;
    // argb: 0xAARRGGBB pixels, rows of stride bytes.
    virtual void present(uint64_t n, const uint8_t* argb, int w, int h, int stride) = 0;
    // Waits up to timeout_ms (negative: without limit) for native events and
    // feeds them to the layer through the input_* functions; returns when
    // something arrived, wake() was called or the time ran out.
    virtual void wait_events(int timeout_ms) = 0;
    virtual void wake() = 0;
    virtual Rect screen() = 0;
    virtual Rect work_area(const Rect& near) = 0;
    // The thickness of the frame the window manager puts round a framed
    // window (left, top, right, bottom); zero without one.
    virtual Rect frame_extents() { return Rect{}; }
    virtual int logical_dpi() = 0;  // 0 when the display does not say
    virtual void set_cursor(CursorKind c) = 0;
    virtual void set_clipboard(const std::string& text) = 0;
    virtual std::string clipboard() = 0;
    virtual void start_text_input(const Rect& caret_screen) = 0;
    virtual void stop_text_input() = 0;
};

std::unique_ptr<Backend> make_sdl_backend();       // null when no display can be opened
std::unique_ptr<Backend> make_headless_backend();

}  // namespace lq
