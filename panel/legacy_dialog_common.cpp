/*
 * Builds, finds and updates a dialog's controls from its handle and a control id alone; nothing is
 * cached between calls, and an update to a control the form did not build is skipped.
 */
#include "panel/legacy_dialog_common.h"

#include "core/task/tool_guard.h"
#include "ui/ui_primitives.h"

#include <algorithm>

namespace lq {

Hwnd legacy_label(Hwnd parent, int id, const Rect& r, const std::string& text, const LabelStyle& st) {
    Hwnd l = create_label(parent, id, r, text, st);
    if (l) set_window_text(l, text);
    return l;
}

void legacy_put_label(Hwnd l, const std::string& text) {
    label_set_text(l, text);
    set_window_text(l, text);
}

Hwnd legacy_child(Hwnd dlg, int id) {
    for (Hwnd c = first_child(dlg); c; c = next_sibling(c))
        if (get_control_id(c) == id) return c;
    return Hwnd{};
}

void legacy_set_text(Hwnd dlg, int id, const std::string& text) {
    if (Hwnd c = legacy_child(dlg, id)) legacy_put_label(c, text);
}

int legacy_label_width(const char* label) {
    // Wide characters are counted, not UTF-8 bytes, so a Chinese character weighs 15 and not 45.
    // Four characters give 15 * 4 + 10 = 70; three give 55, raised to 56; twelve give 190, cut to
    // 180.
    const int chars = label ? static_cast<int>(utf8_to_wide_string(label).size()) : 0;
    return std::clamp(15 * chars + 10, 56, 180);
}

void legacy_show_progress(Hwnd dlg, int bar, int percent, int p) {
    if (Hwnd b = legacy_child(dlg, bar)) progress_set(b, p);
    if (Hwnd t = legacy_child(dlg, percent)) legacy_put_label(t, std::to_string(p) + "%");
}

void legacy_show_result(Hwnd dlg, int status, int bar, int percent, bool ok, const std::string& message) {
    if (ok) {
        legacy_set_text(dlg, status, "处理完成 ✓");
        legacy_show_progress(dlg, bar, percent, 100);
    } else {
        legacy_set_text(dlg, status, message.empty() ? "处理失败" : message);
    }
}

bool legacy_call(const std::function<bool(std::string& message)>& tool, std::string& message) {
    return run_guarded([&] { return tool(message); }, message);
}

Rect legacy_dialog_rect(int width, int height) {
    const Rect wa = work_area_near(screen_rect());
    // With 300 units of free height the dialog starts 100 down; max keeps a dialog taller than the
    // work area from starting above its top.
    return fit_to_work_area(rect_xywh(wa.left + (wa.width() - width) / 2,
                                      wa.top + std::max(0, wa.height() - height) / 3, width, height),
                            true);
}

}  // namespace lq
