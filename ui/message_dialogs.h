// The program's own small modal dialogs: a message box with one button, a
// confirmation with up to three buttons, an optional link line, note and
// text field (class LqConfirmDlg), and a one-line text input (LqInputBox).
// Each runs its own loop and disables its owner while it is open.
#pragma once
#include "ui/geometry.h"
#include "ui/window.h"

#include <string>

namespace lq {

inline constexpr const char* kConfirmDialogClass = "LqConfirmDlg";
inline constexpr const char* kInputBoxClass = "LqInputBox";

struct MsgDlgRequest {
    std::string title;
    std::string message;
    std::string detail;
    std::string link_text;
    std::string note;
    std::string primary_caption;
    std::string secondary_caption;
    std::string third_caption;
    std::string link_target;
    std::string* text_result = nullptr;
    Hwnd text_field{};
    bool has_secondary = true;
    // The secondary button is the default: drawn in the accent colours and
    // taken by Enter (the "否" of a question whose "是" destroys something).
    bool default_secondary = false;
    bool result = false;
    int hovered = -1;  // -1 none, 0 primary, 1 secondary, 2 third
    // Pixels the wrapped paragraph takes beyond its usual two lines (a
    // message too wide for its line joins the paragraph, which grows).
    int paragraph_extra = 0;
};

// A null title is "提示".
void message_box(Hwnd owner, const char* title, const std::string& text);
// Defaults: title "确认", primary "是"; a null secondary caption gives a
// one-button notice. True for the primary choice, which is the default that
// Enter takes.
bool confirm_dialog(Hwnd owner, const char* title, const std::string& message, const std::string& detail,
                    const char* primary = nullptr, const char* secondary = nullptr,
                    const std::string& link_text = {}, const std::string& note = {},
                    const std::string& third_caption = {}, const std::string& link_target = {},
                    std::string* text_result = nullptr);
// A question whose "是" destroys something (delete, overwrite): "否" is the
// default, drawn so and taken by Enter. True for "是".
bool confirm_destructive(Hwnd owner, const char* title, const std::string& message);
// width and height in 96-DPI units
bool run_message_dialog(Hwnd owner, MsgDlgRequest& request, int width, int height);

struct DialogButtonRects {
    Rect primary, secondary, third;
};
DialogButtonRects message_dialog_button_rects(const Rect& client);

// A null title is "输入". True (and out set) only when accepted with a
// non-empty text.
bool input_box(Hwnd owner, const char* title, const std::string& prompt, const std::string& initial,
               std::string& out);
bool input_box_is_open();

// The last owner up the chain, the window itself when it has none.
Hwnd root_window_of(Hwnd h);

}  // namespace lq
