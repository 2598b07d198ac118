// What the two stand-alone dialogs (the tool dialog and the vector tools
// dialog) do alike: labels that keep their text readable, children found by
// control id, the progress bar with its percent label, the result line, a
// tool call that lets no exception out, and the place of a new dialog.
#pragma once
#include "ui/controls.h"
#include "ui/window.h"

#include <functional>
#include <string>

namespace lq {

// A label that also keeps its text as the window text, where it can be read back.
Hwnd legacy_label(Hwnd parent, int id, const Rect& r, const std::string& text, const LabelStyle& st);
void legacy_put_label(Hwnd label, const std::string& text);
// The child of dlg with control id id, null when none.
Hwnd legacy_child(Hwnd dlg, int id);
// Sets the text of the label with control id id.
void legacy_set_text(Hwnd dlg, int id, const std::string& text);
// Width of a parameter caption in 96-DPI units: 15 per character plus 10, in 56..180.
int legacy_label_width(const char* label);
// The bar with control id bar and the "%d%" label with control id percent.
void legacy_show_progress(Hwnd dlg, int bar, int percent, int p);
// The end of a run: "处理完成 ✓" and 100 %, or the message ("处理失败" when empty).
void legacy_show_result(Hwnd dlg, int status, int bar, int percent, bool ok, const std::string& message);
// Calls a tool; an exception becomes "执行异常：…" or "执行异常（未知类型）" in message.
bool legacy_call(const std::function<bool(std::string& message)>& tool, std::string& message);
// A new dialog's client rectangle: centred across the work area, a third of
// the free height down, inside the work area.
Rect legacy_dialog_rect(int width, int height);

}  // namespace lq
