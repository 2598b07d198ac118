#include "ui/dialog_blocks.h"

#include "ui/controls.h"
#include "ui/edit.h"
#include "ui/ui_primitives.h"

#include <algorithm>
#include <cstdint>

namespace lq {

int dlg_scale(int n) { return mul_div(n, system_dpi > 0 ? system_dpi : 96, 96); }

bool dlg_register_class(const std::string& name, WndProc proc) {
    if (class_registered(name)) return true;
    return register_class(name, proc, CursorKind::Arrow);
}

Point dlg_adjust_rect_for_dpi() { return Point{0, 0}; }

int dlg_outer_width(int w) { return dlg_scale(w) + dlg_adjust_rect_for_dpi().x; }
int dlg_outer_height(int h) { return dlg_scale(h) + dlg_adjust_rect_for_dpi().y; }

Point dlg_window_origin(const Rect* o, int ow, int oh) {
    if (!o) return Point{0, 0};
    const int x = o->left + (o->width() - ow) / 2;
    const int y = o->top + (o->height() - oh) / 3;
    return Point{std::max(0, x), std::max(0, y)};
}

Hwnd dlg_create_window(Hwnd owner, const std::string& cls, const std::string& title, int cw, int ch) {
    const int ow = dlg_outer_width(cw), oh = dlg_outer_height(ch);
    Rect orc;
    const bool has_owner = owner && is_window(owner);
    if (has_owner) orc = get_window_rect(get_top_level(owner));
    const Point at = dlg_window_origin(has_owner ? &orc : nullptr, ow, oh);
    Hwnd h = create_window(cls, title, WS_OVERLAPPED, at.x, at.y, dlg_scale(cw), dlg_scale(ch),
                           has_owner ? get_top_level(owner) : Hwnd{});
    if (h) {
        const uintptr_t packed = (static_cast<uintptr_t>(ch & 0xffff) << 16) | static_cast<uintptr_t>(cw & 0xffff);
        set_prop(h, "LqDlgSize", reinterpret_cast<void*>(packed));
    }
    return h;
}

bool dlg_class_is(Hwnd h, const std::string& cls) { return is_window(h) && window_class(h) == cls; }

Hwnd dlg_create_static(Hwnd parent, const std::string& text, int x, int y, int w, int h) {
    LabelStyle st;
    st.flags = DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX;
    return create_label(parent, 0, rect_xywh(dlg_scale(x), dlg_scale(y), dlg_scale(w), dlg_scale(h)), text, st);
}

Hwnd dlg_create_edit(Hwnd parent, int id, int x, int y, int w, int h) {
    return create_edit(parent, id, rect_xywh(dlg_scale(x), dlg_scale(y), dlg_scale(w), dlg_scale(h)));
}

void dlg_apply_font(Hwnd dialog) {
    if (!is_window(dialog)) return;
    const Font f = ui_create_font(9, false);
    for (Hwnd c = first_child(dialog); c; c = next_sibling(c)) {
        const std::string cls = window_class(c);
        if (cls == kLabelClass) {
            LabelStyle st = label_get_style(c);
            st.font = f;
            label_set_style(c, st);
        } else if (cls == kEditClass) {
            EditStyle st;
            st.font = f;
            edit_set_style(c, st);
        }
    }
    invalidate(dialog, true);
}

}  // namespace lq
