#include "app/main_window.h"
#include "app/startup.h"
#include "core/gdal/gdal_api.h"
#include "core/platform/platform.h"
#include "core/proj/proj_binding.h"
#include "ui/bmp_writer.h"
#include "ui/ui_primitives.h"

#include <algorithm>

namespace lq {

bool capture_window_bmp(Hwnd window, const std::string& path) {
    Image img = render_to_image(window);
    if (img.width <= 0 || img.height <= 0) return false;
    return write_bmp32(img, path);
}

Rect main_window_geometry(const Rect& screen, bool selfshot) {
    const int w = ui_scale(860);
    // 56 % of the screen, but at a high DPI no less than that of a 768-pixel
    // screen at 96 DPI, scaled: the form's rows grow with the DPI as well
    const int h = std::min(screen.height(), std::max(screen.height() * 56 / 100, ui_scale(430)));
    int x = screen.left + (screen.width() - w) / 2;
    int y = screen.top + (screen.height() - h) / 2;
    if (selfshot) x = y = -32000;  // off-screen: the capture does not need it seen
    return rect_xywh(x, y, w, h);
}

Hwnd create_shell_windows(const Rect& g) {
    register_class("LQ_Toolbox", main_window_proc, CursorKind::Arrow);
    main_window = create_window("LQ_Toolbox", "岚栖toolbox", WS_OVERLAPPED | WS_CLIPCHILDREN, g.left,
                                g.top, g.width(), g.height(), Hwnd{});
    register_class("LQ_GeoPanel", geo_panel_host_proc, CursorKind::Arrow);
    if (main_window) {
        MainLayout l = layout_main_window(main_window);
        panel_host = create_window("LQ_GeoPanel", "", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN,
                                   l.panel.left, l.panel.top, l.panel.width(), l.panel.height(),
                                   main_window);
    }
    return main_window;
}

int run_window_mode(bool tables_ok, const StartupHooks& hooks) {
    // A layer set up before start-up (the tests' own) is used as it is.
    const bool layer_given = ui_initialised();
    if (!ui_init(BackendKind::Auto)) {
        debug_output("无法初始化窗口系统");
        return 1;
    }
    // the system DPI is read once; later changes are not followed
    system_dpi = query_system_dpi();

    // Without a display an interactive window could never be seen or
    // closed, and the process would wait for ever: it counts as a main
    // window that cannot be created.
    const bool no_display = !selfshot_mode && !layer_given && ui_headless();
    if (no_display) debug_output("没有可用的显示，无法打开主窗口（无显示时可用 --selfshot 或 --e2e）");
    else if (selfshot_mode) create_shell_windows(main_window_geometry(screen_rect(), true));
    else create_shell_windows(fit_to_work_area(main_window_geometry(screen_rect(), false), true));
    if (main_window) set_status_echo(false);

    const PanelHooks& panel = panel_hooks();
    if (panel.create_msg_window) panel.create_msg_window();
    if (panel.set_exec_callback) panel.set_exec_callback(hooks.run_tool);
    if (panel.reset) panel.reset("地理处理", "点击中间的工具清单，参数面板在此打开");

    if (!main_window) {
        ui_shutdown();
        return 1;
    }

    show_window(main_window, true, !selfshot_mode);
    update_window(main_window);

    Message m;
    if (selfshot_mode) {
        set_timer(main_window, 1, 120);
        while (get_message(m)) {
            if (m.msg == WM_TIMER) {
                kill_timer(main_window, 1);
                capture_window_bmp(main_window, "_toolbox_selfshot.bmp");
                post_quit(0);
            }
            dispatch_message(m);
        }
        ui_shutdown();
        return 0;
    }

    // Run-time libraries are bound here, on the UI thread, before any worker
    // exists: binding sets PROJ_DATA, which workers must not race with.
    load_gdal();
    {
        std::string proj_message;  // a missing PROJ disables only the tools that need it
        load_proj(proj_message);
    }

    append_status_line(tables_ok ? "岚栖toolbox 就绪（M1 骨架）· 工具表自检通过"
                                 : "岚栖toolbox 就绪（M1 骨架）· 工具表自检失败（见上方日志）");
    invalidate(main_window, true);
    while (get_message(m)) dispatch_message(m);
    ui_shutdown();  // the window closes at once ...
    if (panel.wait_idle) panel.wait_idle();  // ... the process waits for a running tool
    return 0;
}

}  // namespace lq
