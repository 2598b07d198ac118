// Owner-drawn widgets for the program's own dialogs: one WidgetManager per
// host window keeps labels, buttons, text boxes, combo boxes and list views,
// paints them into the host's canvas and turns the host's mouse, key and
// wheel messages into widget behaviour. Two real windows exist besides the
// host: the in-place edit moved over a text box while it is edited, and the
// pop-up list of a combo box.
#pragma once
#include "ui/canvas.h"
#include "ui/geometry.h"
#include "ui/window.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lq {

enum class WidgetKind : int32_t { Label = 0, Button = 1, TextBox = 2, ComboBox = 3, ListView = 4 };

struct WidgetListRow {
    std::string text;                  // first column
    std::vector<std::string> sub_texts;  // columns 2, 3, ...
    const Image* icon = nullptr;       // owned by the caller
    uint8_t user = 0;                  // caller's byte, never read here
};

struct WidgetSpec {
    WidgetKind kind = WidgetKind::Label;
    int32_t id = 0;
    Rect rect;
    std::string text;
    std::string placeholder;
    bool bold = false;
    bool muted = false;
    bool primary = false;
    bool read_only = false;
    bool enabled = true;
    bool centred = false;
    bool right_aligned = false;
    bool word_wrap = false;
    const Image* icon = nullptr;  // Button: drawn instead of the caption; owned by the caller
    std::vector<std::string> items;
    int32_t current = -1;
    std::vector<std::string> columns;
    std::vector<int32_t> column_widths;  // percent of the inner width; missing: 20
    std::vector<WidgetListRow> rows;
    std::vector<uint8_t> selection;
    int32_t first_visible = 0;
    bool multi_select = false;
    bool hovered = false, pressed = false, focused = false;
};

// Why the in-place edit ended. Only Enter asks the dialog to act on the
// text; Tab and Escape keep the text and leave the action to the key.
enum class EditEnd { None, Enter, Tab, Escape, Other };

class WidgetManager {
public:
    WidgetManager() = default;
    ~WidgetManager();
    WidgetManager(const WidgetManager&) = delete;
    WidgetManager& operator=(const WidgetManager&) = delete;

    std::function<void(int)> on_click;
    std::function<void(int)> on_activate;
    std::function<void(int)> on_edit_commit;
    std::function<void(int)> on_text_change;
    std::function<void(int)> on_hover;

    // Appends a copy and returns its id (a pointer would not survive the
    // next add).
    int32_t add(const WidgetSpec& spec);
    void attach(Hwnd host);
    void reset();
    WidgetSpec* find(int32_t id);
    std::string get_text(int32_t id) const;
    void set_text(int32_t id, const std::string& text);
    void set_items(int32_t id, const std::vector<std::string>& items, int32_t index);
    void set_list_data(int32_t id, std::vector<std::string> columns, std::vector<int32_t> widths,
                       std::vector<WidgetListRow> rows);
    std::vector<int32_t> selected_rows(int32_t id) const;
    void set_enabled(int32_t id, bool enabled);
    void set_rect(int32_t id, const Rect& r);
    void set_focus(int32_t id);
    int32_t focused_id() const { return focus_id_; }
    int32_t hover_id() const { return hover_id_; }
    Hwnd window() const { return host_; }
    Hwnd inplace_edit() const { return edit_; }
    int32_t edit_id() const { return edit_id_; }
    EditEnd last_edit_end() const { return last_end_; }
    void invalidate();
    WidgetSpec* hit_test(int x, int y);
    void paint(Canvas& cv);
    // keys: MK_SHIFT / MK_CONTROL of the mouse message
    bool handle_input(uint32_t message, int x, int y, uintptr_t keys = 0);
    // mods: KMOD_* of the key message
    bool handle_key(uintptr_t vk, intptr_t mods = 0);
    bool handle_wheel(int delta, int x, int y);
    bool handle_command(uintptr_t wparam, intptr_t lparam);
    void relayout_inplace_edit();
    void move_focus(int direction);
    void end_inplace_edit(bool commit, EditEnd reason = EditEnd::Other);

    // list helpers, public for the hosts and tests
    int32_t list_visible_rows(const WidgetSpec& w) const;
    void list_click(WidgetSpec& w, int y, bool activate, uintptr_t keys);
    void list_scroll_to(WidgetSpec& w, int y);
    void list_scroll_step(WidgetSpec& w, int delta);

    // the edit's key hook lands here
    bool edit_key(uintptr_t vk, intptr_t mods);

private:
    void begin_inplace_edit(int32_t id);
    void place_edit();
    void update_flags();
    bool host_alive() const { return host_ && is_window(host_); }
    void paint_widget(Canvas& cv, const WidgetSpec& w);

    Hwnd host_{};
    Hwnd edit_{};
    int32_t edit_id_ = -1;
    bool setting_text_ = false;
    int32_t hover_id_ = -1, pressed_id_ = -1, focus_id_ = -1;
    EditEnd last_end_ = EditEnd::None;
    std::vector<WidgetSpec> widgets_;
};

// The list geometry as painted: the header band height, the row height.
int32_t widget_list_header_height();
int32_t widget_list_row_height();

// The widget font cache: 9.5 pt regular and 10 pt bold are what the widgets use.
Font widget_font(float point_size, bool bold);

// The combo pop-up (one in the process).
inline constexpr const char* kWidgetComboPopupClass = "LqWgtComboPop";
void open_combo_popup(WidgetManager* manager, const WidgetSpec& combo);
void close_combo_popup();
void commit_combo_popup();
Hwnd combo_popup_window();
// Where a pop-up of this height and width opens for an anchor (screen
// coordinates) inside a work area: below, else above, else pinned to the
// work area's bottom.
Rect combo_popup_place(const Rect& anchor, int width, int height, const Rect& work);

// Drawing helpers of the widgets.
void draw_bevel(Canvas& cv, const Rect& r, bool pressed);
void draw_focus_rect(Canvas& cv, const Rect& r);

}  // namespace lq
