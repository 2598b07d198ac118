// The About box: a small modal window painted by the program, with a close
// box, the logo, name, tagline, six information rows and an OK button.
#pragma once
#include "ui/canvas.h"
#include "ui/window.h"

namespace lq {

struct AboutState {
    int32_t hovered = -1;  // 100 OK button, 101 close box, -1 nothing
    int32_t pressed = -1;
};

extern bool about_closed;

// Returns when the box is closed. The owner is disabled meanwhile.
void show_about_dialog(Hwnd owner);
intptr_t about_dialog_proc(Hwnd h, Message& m);
struct AboutRects {
    Rect close_box, ok_button;
};
AboutRects about_dialog_rects(const Rect& client);
int32_t about_hit_test(const Rect& client, int x, int y);
void paint_about_dialog(Hwnd h, Canvas& cv, const AboutState& st);

}  // namespace lq
