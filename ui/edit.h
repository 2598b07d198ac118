// The single-line edit of the interface: caret, mouse and keyboard
// selection, clipboard, one level of undo, a character filter, a key hook for
// Enter, Tab and Escape, input-method composition shown inline, and change
// and focus notifications to the parent (WM_COMMAND with the EN_* codes).
#pragma once
#include "ui/canvas.h"
#include "ui/geometry.h"
#include "ui/window.h"

#include <cstdint>
#include <string>

namespace lq {

inline constexpr const char* kEditClass = "LqEdit";

enum : int { EN_SETFOCUS = 0x0100, EN_KILLFOCUS = 0x0200, EN_CHANGE = 0x0300 };

struct EditStyle {
    Font font;  // no font: the interface's 10 pt face
    Color text = rgb(44, 44, 42);
    Color background = rgb(255, 255, 255);
    Color border = rgb(200, 198, 194);
    Color border_focus = rgb(0, 120, 212);
    Color selection = rgb(0, 120, 212);
    Color selection_text = rgb(255, 255, 255);
    Color cue_text = rgb(160, 158, 152);
    bool has_border = true;
    bool read_only = false;
    int max_chars = 4096;
    int margin = 4;           // inner left and right margin in device pixels
    bool filter_paste = true; // the character filter also sees pasted text
    std::string cue;          // shown in grey while empty and not focused
};

// false drops the character
using EditCharFilter = bool (*)(Hwnd edit, uint32_t ch);
// Called for Enter, Tab and Escape before the edit handles them; true when
// the hook consumed the key.
using EditKeyHook = bool (*)(Hwnd edit, uintptr_t vk, intptr_t mods);

// A child edit of the parent, with control id id.
Hwnd create_edit(Hwnd parent, int id, const Rect& r, const EditStyle& style = {});

// Programmatic changes raise no EN_CHANGE.
void edit_set_text(Hwnd e, const std::string& utf8);
std::string edit_get_text(Hwnd e);
size_t edit_length(Hwnd e);  // in characters
void edit_set_selection(Hwnd e, size_t anchor, size_t caret);  // character positions
void edit_get_selection(Hwnd e, size_t* start, size_t* end);
void edit_select_all(Hwnd e);
void edit_set_caret(Hwnd e, size_t pos);  // also scrolls it into view
size_t edit_caret(Hwnd e);
// Replaces the selection as typed text would (filter not applied); raises EN_CHANGE.
void edit_replace_selection(Hwnd e, const std::string& utf8);
void edit_set_filter(Hwnd e, EditCharFilter f);
void edit_set_key_hook(Hwnd e, EditKeyHook f);
void edit_set_read_only(Hwnd e, bool ro);
void edit_set_style(Hwnd e, const EditStyle& style);
// The composition shown at the caret, "" when none.
std::string edit_composition(Hwnd e);
// Horizontal scroll of the text in device pixels.
int edit_scroll_x(Hwnd e);

// The filter of number fields: digits, one '.', a leading '-', and control
// characters.
bool number_key_filter(Hwnd edit, uint32_t ch);

}  // namespace lq
