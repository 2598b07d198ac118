// Building blocks for dialogs made of child controls: a class, a captioned
// dialog window placed over its owner (centred across, one third down),
// labels and edits in 96-DPI units, and one dialog font for the children.
#pragma once
#include "ui/geometry.h"
#include "ui/window.h"

#include <string>

namespace lq {

// n 96-DPI units at the system DPI (MulDiv(n, system_dpi, 96)).
int dlg_scale(int n);
// True when the class exists or was registered.
bool dlg_register_class(const std::string& name, WndProc proc);
// The frame around the client area of a captioned dialog. The layer places
// the client area itself, so there is nothing to add on this platform.
Point dlg_adjust_rect_for_dpi();
int dlg_outer_width(int client_w);
int dlg_outer_height(int client_h);
// Where a dialog of this outer size opens: centred across the owner, one
// third of the free height down, never above or left of 0; (0, 0) without
// an owner.
Point dlg_window_origin(const Rect* owner_rect, int outer_w, int outer_h);
// A captioned dialog owned by owner; client size in 96-DPI units. The
// logical size is kept in the window property "LqDlgSize".
Hwnd dlg_create_window(Hwnd owner, const std::string& cls, const std::string& title, int client_w, int client_h);
bool dlg_class_is(Hwnd h, const std::string& cls);
// Children in 96-DPI units.
Hwnd dlg_create_static(Hwnd parent, const std::string& text, int x, int y, int w, int h);
Hwnd dlg_create_edit(Hwnd parent, int id, int x, int y, int w, int h);
// The 9 pt dialog font on every label and edit of the dialog, then a repaint.
void dlg_apply_font(Hwnd dialog);

}  // namespace lq
