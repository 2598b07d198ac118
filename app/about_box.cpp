/*
 * Shows a modal About window whose hover and press state lives on the stack of show_about_dialog
 * and reaches the window procedure through the window's user data. The procedure turns mouse
 * positions into part numbers and repaints when the hovered part changes. Painting and hit testing
 * share the rectangles of about_dialog_rects, so a part reacts exactly where it is drawn.
 * about_closed links the two halves: it is cleared before the window is created, set by WM_DESTROY
 * and polled by the modal loop.
 */
#include "app/about_box.h"

#include "app/startup.h"
#include "ui/ui_primitives.h"

#include <string>

namespace lq {

bool about_closed = true;

namespace {

int S(int n) { return ui_scale(n); }
constexpr const char* kClass = "LqTbAboutDlg";
constexpr Color kWhite = rgb(255, 255, 255);
constexpr Color kText = rgb(44, 44, 42);
constexpr Color kMuted = rgb(95, 94, 90);
constexpr Color kAccent = rgb(0, 120, 212);

// Null until show_about_dialog has attached its state, and again when a quit tears the box down,
// so the procedure tests it before each use.
AboutState* state_of(Hwnd h) { return static_cast<AboutState*>(get_user_data(h)); }

}  // namespace

AboutRects about_dialog_rects(const Rect& c) {
    const int W = c.width(), H = c.height();
    AboutRects r;
    r.close_box = Rect{W - S(46), 0, W, S(46)};
    // Centred, S(22) above the lower edge. With S(n) = n and a 420 x 314 client this gives x
    // 160..260 and y 256..292.
    r.ok_button = Rect{(W - S(100)) / 2, H - S(22) - S(36), (S(100) + W) / 2, H - S(22)};
    return r;
}

int32_t about_hit_test(const Rect& c, int x, int y) {
    AboutRects r = about_dialog_rects(c);
    if (r.ok_button.contains(x, y)) return 100;
    if (r.close_box.contains(x, y)) return 101;
    return -1;
}

void paint_about_dialog(Hwnd h, Canvas& cv, const AboutState& st) {
    const Rect c = get_client_rect(h);
    const int W = c.width();
    const AboutRects R = about_dialog_rects(c);
    cv.fill_rect(c, kWhite);

    const bool close_hot = st.hovered == 101;
    cv.fill_rect(R.close_box, close_hot ? rgb(232, 17, 35) : kWhite);
    {
        const int cx = (R.close_box.left + R.close_box.right) / 2;
        const int cy = (R.close_box.top + R.close_box.bottom) / 2;
        const int d = S(6);
        const Color pen = close_hot ? kWhite : kMuted;
        cv.line(cx - d, cy - d, cx + d, cy + d, pen, S(2));
        cv.line(cx + d, cy - d, cx - d, cy + d, pen, S(2));
    }

    const Font f17 = ui_create_font(17, false);
    const Font f9 = ui_create_font(9, false);
    const Font f10 = ui_create_font(10, false);
    const Font f12b = ui_create_font(12, true);

    const Rect logo{S(28), S(24), S(28) + S(48), S(24) + S(48)};
    cv.fill_rect(logo, kAccent);
    cv.draw_text("岚", logo, f17, kWhite, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
    cv.draw_text("岚栖toolbox", Rect{S(28) + S(60), S(26), W - S(16), S(52)}, f17, kText,
                 DT_SINGLELINE | DT_VCENTER);
    cv.draw_text("正射影像 · 倾斜模型 · 点云 · 矢量，一站式处理",
                 Rect{S(28) + S(60), S(54), W - S(16), S(76)}, f9, kText, DT_SINGLELINE | DT_VCENTER);

    struct Row {
        const Font* font;
        // Points at one of the local fonts above, which must stay alive until the rows are drawn.
        std::string text;
        int top, bottom;
        Color color;
    };
    const Row rows[] = {
        {&f12b, "版本 v1.0（构建 " + exe_build_date() + "）", S(92), S(112), kText},
        {&f10, "岚栖GIS 地理处理工具集", S(116), S(136), kText},
        {&f10, "影像：GeoTIFF / IMG / JPEG 2000 / PNG / BMP", S(138), S(158), kMuted},
        {&f10, "模型与点云：OSGB / glTF / 3D Tiles / LAS / LAZ", S(160), S(180), kText},
        {&f10, "坐标系统：CGCS2000 与 EPSG 坐标系库", S(182), S(202), kMuted},
        {&f10, "所有输出先写临时文件，完成后再替换目标", S(204), S(224), kMuted},
    };
    int m = 0;
    for (const Row& r : rows) m = std::max(m, cv.measure_text(r.text, *r.font).x);
    // The rows share one left edge: the block as wide as the longest row is centred, but never
    // starts left of S(24). With S(n) = n and W = 420, m = 300 gives x = 60, while m = 400 gives
    // 24.
    const int x = S(24) + std::max(0, (W - m) / 2 - S(24));
    for (const Row& r : rows)
        cv.draw_text(r.text, Rect{x, r.top, W - S(16), r.bottom}, *r.font, r.color,
                     DT_SINGLELINE | DT_VCENTER);

    cv.line(S(24), S(236), W - S(24) - 1, S(236), rgb(225, 223, 219), 1);

    cv.fill_round_rect(R.ok_button, S(7), S(7), st.hovered == 100 ? rgb(0, 90, 158) : kAccent);
    cv.draw_text("确定", R.ok_button, f10, kWhite, DT_SINGLELINE | DT_CENTER | DT_VCENTER | DT_NOPREFIX);
}

intptr_t about_dialog_proc(Hwnd h, Message& m) {
    AboutState* st = state_of(h);
    switch (m.msg) {
    case WM_DESTROY:
        about_closed = true;
        return 0;
    case WM_PAINT:
        if (st && m.canvas) paint_about_dialog(h, *m.canvas, *st);
        return 0;
    case WM_NCHITTEST: {
        const Rect c = get_client_rect(h);
        const int x = point_x(m.lparam), y = point_y(m.lparam);
        // The parts are tested before the caption strip because the close box lies inside it;
        // answered as HTCAPTION it would get no client clicks. The rest of the strip drags the
        // window.
        if (about_hit_test(c, x, y) != -1) return HTCLIENT;
        return y < S(46) ? HTCAPTION : HTCLIENT;
    }
    case WM_ERASEBKGND:
        return 1;
    case WM_KEYDOWN:
        if (m.wparam == VK_ESCAPE || m.wparam == VK_RETURN) destroy_window(h);
        return 0;
    case WM_CLOSE:
        destroy_window(h);
        return 0;
    case WM_MOUSEMOVE: {
        int32_t part = about_hit_test(get_client_rect(h), point_x(m.lparam), point_y(m.lparam));
        if (st && part != st->hovered) {
            st->hovered = part;
            invalidate(h, false);
        }
        track_mouse_leave(h);
        return 0;
    }
    case WM_LBUTTONDOWN:
        if (st) st->pressed = about_hit_test(get_client_rect(h), point_x(m.lparam), point_y(m.lparam));
        // With the capture the release arrives here even when the pointer has left the window, so
        // pressed is reset.
        set_capture(h);
        return 0;
    case WM_LBUTTONUP: {
        int32_t part = about_hit_test(get_client_rect(h), point_x(m.lparam), point_y(m.lparam));
        bool close = false;
        if (st) {
            // Closes only when press and release hit the same part. The second test is needed
            // because a press and a release on empty ground also match, as -1 == -1.
            close = part == st->pressed && (part == 100 || part == 101);
            st->pressed = -1;
        }
        release_capture();
        if (close) destroy_window(h);
        return 0;
    }
    case WM_MOUSELEAVE:
        if (st && st->hovered != -1) {
            st->hovered = -1;
            invalidate(h, false);
        }
        return 0;
    default:
        return def_window_proc(h, m);
    }
}

void show_about_dialog(Hwnd owner) {
    if (!class_registered(kClass)) register_class(kClass, about_dialog_proc, CursorKind::Arrow);
    // a borderless window: the outer size is the client size
    const int w = S(420), hgt = S(314);
    int x, y;
    Rect orc = owner ? get_window_rect(owner) : Rect{};
    // A missing, vanished or empty owner falls back to the screen. An owner at 100 with width 1000
    // puts a box of width 420 at x = 390.
    if (owner && is_window(owner) && !orc.empty()) {
        x = orc.left + (orc.width() - w) / 2;
        y = orc.top + (orc.height() - hgt) / 2;
    } else {
        Rect s = screen_rect();
        x = s.left + (s.width() - w) / 2;
        y = s.top + (s.height() - hgt) / 2;
    }
    AboutState st;
    about_closed = false;
    const Rect at = fit_to_work_area(rect_xywh(x, y, w, hgt), false);
    Hwnd box = create_window(kClass, "关于 岚栖toolbox", WS_POPUP | WS_VISIBLE, at.left, at.top, at.width(), at.height(),
                             owner);
    if (!box) {
        about_closed = true;
        return;
    }
    // A paint handled during creation finds no state and draws nothing, hence the invalidate once
    // the pointer is set.
    set_user_data(box, &st);
    invalidate(box);
    if (owner) enable_window(owner, false);
    bool quit_seen = !run_modal_loop([] { return about_closed; });
    if (quit_seen && is_window(box)) {
        // the quit goes on to the outer loop (posted again by the loop);
        // the box must not outlive the state it points at
        set_user_data(box, nullptr);
        destroy_window(box);
    }
    if (owner && is_window(owner)) {
        // The box went away while the owner was still disabled, so the owner is enabled first and
        // then brought to the front explicitly.
        enable_window(owner, true);
        set_foreground_window(owner);
    } else if (is_window(box)) {
        set_foreground_window(box);
    }
}

}  // namespace lq
