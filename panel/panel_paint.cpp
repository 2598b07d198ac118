// Painting of the panel: header, field rows, input lists, band boxes, the
// status bar with its buttons, and the start page. Every paint also rebuilds
// the hit rectangles that the click handler reads.
#include "panel/panel_internal.h"
#include "ui/ui_primitives.h"

#include <algorithm>

namespace lq {

namespace {

constexpr Color kWhiteC = rgb(255, 255, 255);
constexpr Color kBand = rgb(0xF3, 0xF2, 0xF1);
constexpr Color kAccent = rgb(0x00, 0x78, 0xD4);
constexpr Color kText = rgb(0x2C, 0x2C, 0x2A);
constexpr Color kChip = rgb(0xE6, 0xF1, 0xFB);
constexpr Color kMuted = rgb(0x5F, 0x5E, 0x5A);
constexpr Color kBox = rgb(0xEA, 0xE7, 0xDF);
constexpr Color kFaint = rgb(0x88, 0x87, 0x80);
constexpr Color kFrame = rgb(0xE1, 0xDF, 0xDB);

constexpr uint32_t kLine = DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS;

int S(int n) { return ui_scale(n); }

struct Fonts {
    Font title = ui_create_font(11, true);
    Font small = ui_create_font(8, false);
    Font normal = ui_create_font(9, false);
    Font bold = ui_create_font(9, true);
};

// The status line is one line: a message with line breaks reads as one.
std::string one_line(std::string s) {
    for (char& c : s)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    return s;
}

void draw_input_list(Canvas& cv, const Fonts& fo, int index, GeoprocField& f, Rect L) {
    PanelState& s = panel_state();
    cv.fill_rect(L, kBox);
    cv.frame_rect(L, kFrame);
    if (s.list_hits.size() != s.fields.size()) s.list_hits.assign(s.fields.size(), InputListHit{});
    InputListHit& hit = s.list_hits[index];
    hit = InputListHit{};
    std::vector<std::string> items = split_input_items(f.value);
    const int count = static_cast<int>(items.size());
    cv.draw_text("已选 " + std::to_string(count) + " 项",
                 Rect{L.left + S(8), L.top, L.right - S(72), L.top + S(22)}, fo.normal,
                 count == 0 ? kFaint : kMuted, kLine);
    hit.add = Rect{L.right - S(66), L.top + S(2), L.right - S(6), L.top + S(22) - S(2)};
    cv.draw_text("+ 添加", hit.add, fo.normal, kAccent, kLine | DT_RIGHT);
    if (count == 0) {
        cv.draw_text("尚未选择数据", Rect{L.left + S(8), L.top + S(22), L.right - S(6), L.top + S(42)},
                     fo.normal, kFaint, kLine);
        return;
    }
    f.first_visible = std::clamp(f.first_visible, 0, count - 1);
    const int shown = std::min(5, count - f.first_visible);
    const int sb = count > 5 ? S(14) : 0;
    for (int k = 0; k < shown; ++k) {
        const int top = L.top + S(22) + k * S(20);
        const int bottom = top + S(20);
        cv.draw_text(std::to_string(f.first_visible + k + 1) + ".",
                     Rect{L.left + S(8), top, L.left + S(32), bottom}, fo.normal, kMuted, kLine);
        cv.draw_text(path_display_name(items[f.first_visible + k]),
                     Rect{L.left + S(32), top, L.right - sb - S(20), bottom}, fo.normal, kText, kLine);
        hit.remove[k] = Rect{L.right - sb - S(18), top + S(2), L.right - sb - S(2), bottom - S(2)};
        cv.draw_text("×", hit.remove[k], fo.normal, kFaint, kLine | DT_CENTER);
    }
    hit.rows_shown = shown;
    hit.first = f.first_visible;
    if (count > 5) {
        hit.up = Rect{L.right - S(14), L.top + S(22), L.right - S(2), L.top + S(42)};
        hit.down = Rect{L.right - S(14), L.bottom - S(24), L.right - S(2), L.bottom - S(4)};
        cv.draw_text("▲", hit.up, fo.normal, kMuted, kLine | DT_CENTER);
        cv.draw_text("▼", hit.down, fo.normal, kMuted, kLine | DT_CENTER);
    }
}

void draw_start_page(Canvas& cv, const Rect& rc, const Fonts& fo) {
    const PanelState& s = panel_state();
    if (s.tool_id == -2) {
        cv.draw_text(s.title, Rect{rc.left + S(14), rc.top + S(20), rc.right - S(14), rc.top + S(60)},
                     fo.normal, kText, DT_WORDBREAK);
        std::string body = s.hint;
        if (!s.extra1.empty()) {
            if (!body.empty()) body += "\n";
            body += s.extra1;
        }
        if (!s.extra2.empty()) body += "\n\n" + s.extra2;
        cv.draw_text(body, Rect{rc.left + S(14), rc.top + S(52), rc.right - S(14), rc.top + S(110)},
                     fo.normal, kMuted, DT_WORDBREAK);
    } else {
        cv.draw_text("在「工具」面板中选择一个工具，处理界面在此展开。",
                     Rect{rc.left + S(14), rc.top + S(20), rc.right - S(14), rc.top + S(60)}, fo.normal,
                     kMuted, DT_WORDBREAK);
    }
}

}  // namespace

int input_list_height() { return S(22) + S(8) + 5 * S(20); }

std::vector<std::string> split_input_items(const std::string& value) {
    std::vector<std::string> items;
    std::string cur;
    for (char c : value) {
        if (c == '\r') continue;
        if (c == '\n' || c == ';') {
            if (!cur.empty()) items.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) items.push_back(cur);
    return items;
}

void layout_fields(int w, int top, int bottom, int scroll, std::vector<RowLayout>& out) {
    const PanelState& s = panel_state();
    out.assign(s.fields.size(), RowLayout{});
    int y = top - scroll + S(68);
    for (size_t i = 0; i < s.fields.size(); ++i) {
        const GeoprocField& f = s.fields[i];
        if (f.hidden) continue;
        const bool list = field_is_input_list(f);
        const int h = S(50) + (list ? input_list_height() : 0);
        RowLayout& r = out[i];
        r.visible = y + h > top && y < bottom;
        if (r.visible) {
            const int b = field_has_button(f) ? S(48) : 0;
            r.label = Rect{S(12), y, w - S(12), y + S(16)};
            r.value = Rect{S(12), y + S(16), w - S(12) - b - S(6), y + S(42)};
            if (b) r.button = Rect{w - b - S(12), r.value.top, w - S(12), r.value.bottom};
            if (list) r.list = Rect{S(12), r.value.bottom + S(6), w - S(12), r.value.bottom + input_list_height()};
        }
        y += h;
    }
}

Rect status_text_box(const Rect& panel) {
    const int u = panel.bottom - S(58);
    return Rect{panel.left + S(12), u + S(17), panel.right - S(120), panel.bottom - S(3)};
}

void geoproc_panel_paint(Canvas& cv, const Rect& rc) {
    PanelState& s = panel_state();
    s.panel_rect = rc;
    if (!s.host || !is_window(s.host)) s.host = find_window("LQ_GeoPanel");
    cv.fill_rect(rc, kWhiteC);
    s.value_hits.clear();
    s.button_hits.clear();
    Fonts fo;
    if (s.mode != kPanelReproject && s.tool_id < 0) {
        draw_start_page(cv, rc, fo);
        return;
    }
    const GeoUiTool* tool = s.mode == kPanelCatalogue ? geo_ui_entry(s.tool_id) : nullptr;
    const VectorToolSpec* row = s.mode == kPanelVector ? vector_tool_row(s.tool_id) : nullptr;
    if ((s.mode == kPanelCatalogue && !tool) || (s.mode == kPanelVector && !row)) return;

    const int y0 = rc.top - s.scroll;
    if (y0 + S(68) > rc.top && y0 < rc.bottom) {
        cv.fill_rect(Rect{rc.left, std::max(y0, rc.top), rc.right, y0 + S(68)}, kBand);
        cv.fill_rect(Rect{rc.left, y0, rc.left + S(4), y0 + S(68)}, kAccent);
        std::string title, badge, desc;
        if (s.mode == kPanelReproject) {
            title = "投影变换";
            badge = "矢量工具";
            desc = "EPSG 全库选源/目标坐标系，逐顶点重算，输出为新文件、不覆盖源。跨基准无七参数时残差可达百米。";
        } else if (row) {
            title = row->name;
            badge = "矢量工具";
            desc = row->description ? row->description : "";
        } else {
            title = tool->name;
            badge = geo_ui_badge(*tool);
            desc = tool->description ? tool->description : "";
        }
        cv.draw_text(title, Rect{rc.left + S(14), y0 + S(8), rc.right - S(90), y0 + S(28)}, fo.title,
                     kText, kLine);
        Rect chip{rc.right - S(96), y0 + S(9), rc.right - S(10), y0 + S(27)};
        cv.fill_rect(chip, kChip);
        cv.draw_text(badge, chip, fo.small, kAccent, kLine | DT_CENTER);
        Rect d{rc.left + S(14), y0 + S(30), rc.right - S(14), y0 + S(64)};
        cv.push_clip(d);
        cv.draw_text(desc, d, fo.small, kMuted, DT_WORDBREAK | DT_END_ELLIPSIS);
        cv.pop_clip();
    }

    std::vector<RowLayout> rows;
    layout_fields(rc.width(), rc.top, rc.bottom, s.scroll, rows);
    for (size_t i = 0; i < s.fields.size(); ++i) {
        GeoprocField& f = s.fields[i];
        const RowLayout& r = rows[i];
        if (!r.visible) {
            s.value_hits.push_back(Rect{});
            s.button_hits.push_back(Rect{});
            continue;
        }
        s.value_hits.push_back(f.kind == kFieldBand ? Rect{r.label.left, r.label.top, r.value.right, r.value.bottom}
                                                    : r.value);
        s.button_hits.push_back(r.button);
        if (!r.list.empty()) {
            Rect L = r.list;
            L.top = std::max(L.top, rc.top);
            L.bottom = std::min(L.bottom, rc.bottom);
            if (!L.empty()) draw_input_list(cv, fo, static_cast<int>(i), f, L);
        }
        cv.draw_text(f.label, r.label, fo.normal, kMuted, kLine);
        if (f.kind == kFieldBand) {
            const int G = S(14);
            const int bx = r.value.left + S(2);
            const int by = r.value.top + (r.value.height() - G) / 2;
            Rect box{bx, by, bx + G, by + G};
            const bool on = f.band_order > 0;
            cv.fill_rect(box, on ? kAccent : kBox);
            cv.frame_rect(box, on ? kAccent : kFrame);
            if (on)
                cv.polyline({Point{box.left + G / 5, box.top + G / 2},
                             Point{box.left + G / 2 - G / 10, box.bottom - G / 3},
                             Point{box.right - G / 5, box.top + G / 4}},
                            kWhiteC, S(2));
            cv.draw_text(on ? "第 " + std::to_string(f.band_order) + " 个" : std::string("未选"),
                         Rect{box.right + S(8), r.value.top, r.value.right, r.value.bottom}, fo.normal,
                         on ? kAccent : kMuted, kLine);
        } else if (f.child && is_window(f.child) && is_window_visible(f.child)) {
            cv.frame_rect(r.value, s.focused == static_cast<int>(i) ? kAccent : kFrame);
        } else {
            // also a row whose edit is hidden because it reaches under the
            // status bar: its box is drawn, not left blank
            const bool choice = f.kind == kFieldChoice || f.kind == kFieldName || f.kind == kFieldSubOption;
            cv.fill_rect(r.value, kBox);
            cv.frame_rect(r.value, choice && s.focused == static_cast<int>(i) ? kAccent : kFrame);
            std::string text = f.value;
            if (choice) {
                std::vector<std::string> opts = field_option_list(f);
                text = (f.selected >= 0 && f.selected < static_cast<int>(opts.size())) ? opts[f.selected] : "—";
            }
            // (a hidden edit's row shows what its edit would: nothing when empty)
            const bool hidden_edit = f.child && is_window(f.child);
            if (text.empty() && !hidden_edit) text = f.kind == kFieldNumber ? "0" : "未选择";
            else if (field_is_path(f)) text = path_display_name(text);
            cv.draw_text(one_line(text),
                         Rect{r.value.left + S(7), r.value.top, r.value.right - (choice ? S(16) : S(4)),
                              r.value.bottom},
                         choice || hidden_edit ? fo.normal : fo.bold, kText, kLine);
            if (choice)
                cv.draw_text("▾", Rect{r.value.right - S(16), r.value.top, r.value.right - S(2), r.value.bottom},
                             fo.normal, kMuted, kLine | DT_RIGHT);
        }
        if (!r.button.empty()) {
            cv.fill_rect(r.button, kChip);
            cv.frame_rect(r.button, kFrame);
            cv.draw_text(f.kind == kFieldCrs ? "选择" : "浏览", r.button, fo.normal, kText, kLine | DT_CENTER);
        }
    }

    // Child edits are made outside painting, one relayout at a time.
    if (s.host && is_window(s.host)) {
        if (!s.subclass_installed) {
            s.host_prev = set_window_proc(s.host, panel_host_subclass_proc);
            s.subclass_installed = true;
        }
        for (const auto& f : s.fields) {
            if (field_control_class(f) != 1 || f.control_failed) continue;
            if (!f.child || !is_window(f.child) || f.needs_refill) {
                if (!s.relayout_pending) {
                    s.relayout_pending = post_message(s.host, WM_GEOP_RELAYOUT);
                }
                break;
            }
        }
    }

    const int u = rc.bottom - S(58);
    const bool running = s.running.load() != 0;
    cv.fill_rect(Rect{rc.left, u, rc.right, rc.bottom}, kBand);
    cv.fill_rect(Rect{rc.left, u, rc.right, u + 1}, kFrame);
    Rect track{rc.left + S(12), u + S(10), rc.right - S(12), u + S(16)};
    cv.fill_rect(track, kBox);
    std::string status = one_line(s.status);
    // "就绪" stands beside an empty bar, whatever left the status empty
    const int p = status.empty() && !running ? 0 : std::clamp(s.shown_progress, 0, 100);
    if (p > 0) cv.fill_rect(Rect{track.left, track.top, track.left + p * track.width() / 100, track.bottom}, kAccent);
    if (status.empty() && running)
        status = form_key() == s.run_form || s.run_name.empty() ? "运行中…" : "「" + s.run_name + "」运行中…";
    else if (status.empty())
        status = "就绪";
    // One line as a rule; a longer text (a refusal that says what to change,
    // a tool's reason with its path) takes a second line, and what still
    // does not fit is shown whole on a click.
    const Rect two = status_text_box(rc);
    const Rect line{two.left, u + S(20), two.right, u + S(36)};
    s.status_cut = false;
    if (cv.measure_text(status, fo.normal).x <= line.width()) {
        cv.draw_text(status, line, fo.normal, kMuted, kLine);
    } else {
        s.status_cut = cv.measure_text(status, fo.normal, two.width()).y > two.height();
        cv.draw_text(status, two, fo.normal, kMuted, DT_WORDBREAK | DT_END_ELLIPSIS);
    }
    Rect cancel{rc.right - S(112), u + S(20), rc.right - S(64), u + S(46)};
    cv.fill_rect(cancel, running ? kBox : kBand);
    cv.frame_rect(cancel, kFrame);
    cv.draw_text("取消", cancel, fo.normal, running ? kMuted : kText, kLine | DT_CENTER);
    Rect run{rc.right - S(58), u + S(20), rc.right - S(12), u + S(46)};
    cv.fill_rect(run, running ? kBox : kAccent);
    cv.draw_text("运行", run, fo.normal, running ? kMuted : kWhiteC, kLine | DT_CENTER);
}

}  // namespace lq
