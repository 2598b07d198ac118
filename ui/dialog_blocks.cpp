#include "ui/dialog_blocks.h"

#include "ui/controls.h"
#include "ui/edit.h"
#include "ui/ui_primitives.h"

#include <algorithm>
#include <cstdint>
#include <vector>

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
    const Point o = dlg_window_origin(has_owner ? &orc : nullptr, ow, oh);
    const Rect at = fit_to_work_area(rect_xywh(o.x, o.y, dlg_scale(cw), dlg_scale(ch)), true);
    Hwnd h = create_window(cls, title, WS_OVERLAPPED, at.left, at.top, at.width(), at.height(),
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
    dlg_apply_font_plain(dialog);
    invalidate(dialog, true);
}

void dlg_apply_font_plain(Hwnd dialog) {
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
}

Hwnd dlg_create_button(Hwnd parent, const std::string& caption, int id, int x, int y, int w, int h, bool primary) {
    return create_button(parent, id, rect_xywh(dlg_scale(x), dlg_scale(y), dlg_scale(w), dlg_scale(h)), caption,
                         primary);
}

Hwnd dlg_create_combobox(Hwnd parent, int id, int x, int y, int w, int h) {
    return create_combo(parent, id, rect_xywh(dlg_scale(x), dlg_scale(y), dlg_scale(w), dlg_scale(h)), {});
}

namespace {
DlgLogger g_logger = nullptr;

struct AnchorSlot {
    Hwnd dialog;
    int base_w = 0, base_h = 0;  // logical client size
    bool recorded = false;
    struct Ctl {
        int id, kind;
        Rect r;
        Hwnd h;
    };
    std::vector<Ctl> controls;
};
AnchorSlot g_slots[16];

Hwnd child_by_id(Hwnd dialog, int id) {
    for (Hwnd c = first_child(dialog); c; c = next_sibling(c))
        if (get_control_id(c) == id) return c;
    return Hwnd{};
}
}  // namespace

void dlg_set_logger(DlgLogger logger) { g_logger = logger; }
int dlg_log(const std::string& text) { return g_logger ? g_logger(text) : 0; }

bool dlg_create_window_logged(Hwnd* slot, Hwnd owner, const std::string& cls, const std::string& title, int cw,
                              int ch, Hwnd* out) {
    if (slot && is_window(*slot)) {
        set_foreground_window(*slot);
        if (out) *out = *slot;
        return false;
    }
    Hwnd h = dlg_create_window(owner, cls, title, cw, ch);
    if (!h) {
        dlg_log("[对话框] 创建失败：" + title + "（类 " + (cls.empty() ? std::string("?") : cls) + "）");
        return false;
    }
    if (slot) *slot = h;
    if (out) *out = h;
    return true;
}

void dlg_anchor_layout(Hwnd dialog, const DlgAnchor* table, int count) {
    if (!table || count < 1 || !is_window(dialog)) return;
    AnchorSlot* slot = nullptr;
    for (auto& sl : g_slots)
        if (sl.dialog == dialog && is_window(dialog)) slot = &sl;
    if (!slot) {
        for (auto& sl : g_slots)
            if (!is_window(sl.dialog)) {
                sl = AnchorSlot{};
                sl.dialog = dialog;
                const uintptr_t packed = reinterpret_cast<uintptr_t>(get_prop(dialog, "LqDlgSize"));
                const Rect c = get_client_rect(dialog);
                sl.base_w = static_cast<int>(packed & 0xffff);
                sl.base_h = static_cast<int>((packed >> 16) & 0xffff);
                if (sl.base_w == 0) {
                    // no logical size: the pixels as found
                    sl.base_w = c.width() * 96 / std::max(1, system_dpi > 0 ? system_dpi : 96);
                    sl.base_h = c.height() * 96 / std::max(1, system_dpi > 0 ? system_dpi : 96);
                }
                slot = &sl;
                break;
            }
    }
    if (!slot) return;
    if (!slot->recorded) {
        slot->recorded = true;
        for (int i = 0; i < std::min(count, 32); ++i) {
            Hwnd c = child_by_id(dialog, table[i].id);
            Rect r;
            if (c) {
                const Rect wr = get_window_rect(c);
                const Point tl = screen_to_client(dialog, Point{wr.left, wr.top});
                r = rect_xywh(tl.x, tl.y, wr.width(), wr.height());
            }
            slot->controls.push_back({table[i].id, table[i].kind, r, c});
        }
    }
    const Rect c = get_client_rect(dialog);
    const int dx = c.width() - dlg_scale(slot->base_w), dy = c.height() - dlg_scale(slot->base_h);
    for (const auto& k : slot->controls) {
        if (!is_window(k.h)) continue;
        Rect r = k.r;
        int x = r.left, y = r.top, w = r.width(), h = r.height();
        switch (k.kind) {
        case 1: w += dx; break;
        case 2: x += dx; break;
        case 3: y += dy; break;
        case 4: x += dx; y += dy; break;
        case 5: h += dy; break;
        case 6: w += dx; h += dy; break;
        default: break;
        }
        move_window(k.h, x, y, std::max(0, w), std::max(0, h));
    }
}

}  // namespace lq
