// Small self-drawn child controls: a static label, a push button, a
// progress bar and a drop-down combo whose list is a pop-up of its own.
// Notifications go to the parent as WM_COMMAND with the control's id.
#pragma once
#include "ui/canvas.h"
#include "ui/geometry.h"
#include "ui/window.h"

#include <string>
#include <vector>

namespace lq {

enum : int { BN_CLICKED = 0, CBN_SELCHANGE = 1, CBN_DROPDOWN = 7, CBN_CLOSEUP = 8 };

inline constexpr const char* kLabelClass = "LqLabel";
inline constexpr const char* kButtonClass = "LqButton";
inline constexpr const char* kProgressClass = "LqProgress";
inline constexpr const char* kComboClass = "LqCombo";
inline constexpr const char* kComboPopupClass = "LqCtlComboPop";

struct LabelStyle {
    Font font;  // no font: 10 pt
    Color text = rgb(44, 44, 42);
    Color background = rgb(255, 255, 255);
    uint32_t flags = DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS;
};
Hwnd create_label(Hwnd parent, int id, const Rect& r, const std::string& text, const LabelStyle& st = {});
void label_set_text(Hwnd label, const std::string& text);
void label_set_style(Hwnd label, const LabelStyle& st);
LabelStyle label_get_style(Hwnd label);

// A push button: BN_CLICKED when pressed and released inside it, or with
// Space or Enter while it has the focus.
Hwnd create_button(Hwnd parent, int id, const Rect& r, const std::string& text, bool primary = false);

Hwnd create_progress(Hwnd parent, int id, const Rect& r);
void progress_set(Hwnd bar, int percent);  // clamped to 0..100
int progress_get(Hwnd bar);
void progress_set_colors(Hwnd bar, Color bar_color, Color track_color);

// A drop-down list of texts: CBN_SELCHANGE when the user picks another row.
Hwnd create_combo(Hwnd parent, int id, const Rect& r, const std::vector<std::string>& items);
void combo_set_items(Hwnd combo, const std::vector<std::string>& items);
int combo_get_selection(Hwnd combo);  // -1 none
void combo_set_selection(Hwnd combo, int index);  // no notification
bool combo_is_open(Hwnd combo);
Hwnd combo_popup(Hwnd combo);  // the open list, or null
void combo_open(Hwnd combo);
void combo_close(Hwnd combo);

}  // namespace lq
