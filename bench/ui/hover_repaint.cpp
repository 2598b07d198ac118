// Times the main window's repaint after a hover change (headless layer,
// same painting path as on screen) against a plain full render.
#include "app/main_window.h"
#include "app/startup.h"
#include "ui/ui_primitives.h"

#include <chrono>
#include <cstdio>

using namespace lq;

// One headless main window serves both measurements. The first loop moves the mouse between two
// tool rows and pumps messages after each move, so the resulting painting falls inside the timed
// span. The second loop renders the window the same number of times, which makes the two averages
// and their ratio comparable.
int main() {
    ui_init(BackendKind::Headless);
    system_dpi = 96;
    set_status_echo(false);
    build_category_index();
    create_shell_windows(rect_xywh(0, 0, 860, 604));
    show_window(main_window, true, true);
    // Handles what creating and showing the window queued, so that work is not charged to the
    // first hover.
    pump_messages();
    MainLayout l = layout_main_window(main_window);
    Rect a = tool_row_rect(l, 0), b = tool_row_rect(l, 1);
    const int n = 300;
    uint64_t p0 = paint_count();
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
        // Even steps go to row b and odd ones to row a, so consecutive moves never stay on the
        // same row.
        Rect r = (i & 1) ? a : b;
        input_mouse_move(main_window, r.left + 10, r.top + 10);
        pump_messages();
    }
    auto t1 = std::chrono::steady_clock::now();
    uint64_t paints = paint_count() - p0;
    for (int i = 0; i < n; ++i) render_to_image(main_window);
    auto t2 = std::chrono::steady_clock::now();
    double hover_ms = std::chrono::duration<double, std::milli>(t1 - t0).count() / n;
    double render_ms = std::chrono::duration<double, std::milli>(t2 - t1).count() / n;
    std::printf("hover repaint: %.3f ms per change (%llu paints for %d moves)\n", hover_ms,
                static_cast<unsigned long long>(paints), n);
    std::printf("full render to image (reference): %.3f ms; ratio %.2f\n", render_ms, hover_ms / render_ms);
    ui_shutdown();
    return 0;
}
