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
// The same without the repaint.
void dlg_apply_font_plain(Hwnd dialog);

// Buttons and drop-down lists of the layer, in 96-DPI units. Check boxes and
// radio buttons have no control on this layer: they answer null.
Hwnd dlg_create_button(Hwnd parent, const std::string& caption, int id, int x, int y, int w, int h,
                       bool primary = false);
Hwnd dlg_create_combobox(Hwnd parent, int id, int x, int y, int w, int h);

// One dialog per slot: a live window in the slot is brought forward and
// reported in out (false); otherwise a new one is made and stored (true).
// A failure is logged through dlg_log.
bool dlg_create_window_logged(Hwnd* slot, Hwnd owner, const std::string& cls, const std::string& title,
                              int client_w, int client_h, Hwnd* out);
using DlgLogger = int (*)(const std::string& text);
void dlg_set_logger(DlgLogger logger);
int dlg_log(const std::string& text);

// Re-anchors controls after a resize, against the logical client size the
// dialog was made with. Kinds: 1 width grows, 2 moves right, 3 moves down,
// 4 moves right and down, 5 height grows, 6 width and height grow. At most
// 16 dialogs and 32 controls each; a seventeenth live dialog is ignored.
struct DlgAnchor {
    int id;
    int kind;
};
void dlg_anchor_layout(Hwnd dialog, const DlgAnchor* table, int count);

}  // namespace lq
