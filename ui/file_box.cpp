#include "ui/file_box.h"

#include "ui/desktop.h"
#include "ui/file_box_icons.h"
#include "ui/file_box_internal.h"
#include "ui/file_dialogs.h"
#include "ui/folder_listing.h"
#include "ui/message_dialogs.h"
#include "ui/ui_primitives.h"

#include <algorithm>

#include <sys/stat.h>

namespace lq {

namespace {

int s(int n) { return ui_scale(n); }

bool exists_at(const std::string& path) {
    struct stat st {};
    return !path.empty() && lstat(path.c_str(), &st) == 0;
}

const char* mode_title(FileBoxMode m) {
    switch (m) {
    case FileBoxMode::PickFolder: return "选择文件夹";
    case FileBoxMode::SaveFile: return "另存为";
    default: return "选择文件";
    }
}

const char* mode_hint(FileBoxMode m) {
    switch (m) {
    case FileBoxMode::PickFolder: return "双击文件夹进入；点选文件夹后按「选择文件夹」";
    case FileBoxMode::SaveFile: return "双击文件夹进入；输入文件名后按「保存」，选中已有文件可直接覆盖";
    default: return "双击文件夹进入，双击文件选中（Shift 连选 / Ctrl 多选）";
    }
}

FileBoxMode mode() {
    FileBoxState& st = file_box_state();
    return st.request ? st.request->mode : FileBoxMode::OpenFile;
}

void split_tokens(const std::string& text, char sep, std::vector<std::string>& out) {
    size_t start = 0;
    for (;;) {
        size_t p = text.find(sep, start);
        if (p == std::string::npos) {
            out.push_back(text.substr(start));
            return;
        }
        out.push_back(text.substr(start, p - start));
        start = p + 1;
    }
}

intptr_t file_box_proc(Hwnd h, Message& m);

}  // namespace

FileBoxState& file_box_state() {
    static FileBoxState s;
    return s;
}

bool file_box_is_open() { return is_window(file_box_state().window); }

void set_file_box_path_callback(FileBoxPathCallback callback) { file_box_state().path_callback = callback; }

std::string file_box_join_path(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

bool is_existing_folder(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string file_box_name_problem(const std::string& name) {
    if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos || name == "." || name == "..")
        return "文件名不能包含 / 字符，也不能是 . 或 ..";
    return {};
}

// ---- filters -------------------------------------------------------------

void file_box_add_filter(const std::string& label, const std::string& pattern_text) {
    FileBoxFilter f;
    f.label = label.empty() ? pattern_text : label;
    std::vector<std::string> toks;
    split_tokens(pattern_text, ';', toks);
    for (const auto& t : toks) {
        if (t.empty()) continue;
        if (t == "*" || t == "*.*") {
            f.patterns.clear();
            break;
        }
        f.patterns.push_back(t);
    }
    file_box_state().filters.push_back(std::move(f));
}

void file_box_parse_filters(const std::string& text) {
    FileBoxState& st = file_box_state();
    st.filters.clear();
    if (!text.empty()) {
        std::vector<std::string> toks;
        if (text.find('|') != std::string::npos) {
            split_tokens(text, '|', toks);
        } else {
            split_tokens(text, '\0', toks);
            if (!toks.empty() && toks.back().empty()) toks.pop_back();
        }
        for (size_t i = 0; i + 1 < toks.size(); i += 2) {
            if (toks[i + 1].empty()) continue;
            file_box_add_filter(toks[i], toks[i + 1]);
        }
    }
    if (st.filters.empty()) st.filters.push_back(FileBoxFilter{"所有文件 (*.*)", {}});
}

bool filter_pattern_matches(const FileEntry& e, const std::string& pattern) {
    std::string rest = pattern;
    if (!rest.empty() && rest[0] == '*') rest.erase(0, 1);
    if (!rest.empty() && rest[0] == '.') rest.erase(0, 1);
    if (rest.empty()) return true;
    const std::string name = ascii_lower(e.name), tail = "." + ascii_lower(rest);
    return name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
}

bool file_box_filter_accepts(const FileEntry& e) {
    FileBoxState& st = file_box_state();
    if (st.filter_index < 0 || st.filter_index >= static_cast<int>(st.filters.size())) return true;
    const FileBoxFilter& f = st.filters[st.filter_index];
    if (f.patterns.empty()) return true;
    for (const auto& p : f.patterns)
        if (filter_pattern_matches(e, p)) return true;
    return false;
}

// ---- the list ------------------------------------------------------------

void file_box_paint_list() {
    FileBoxState& st = file_box_state();
    st.row_entries.clear();
    const bool pick = mode() == FileBoxMode::PickFolder;
    std::vector<WidgetListRow> rows;
    rows.reserve(st.entries.size());
    for (size_t i = 0; i < st.entries.size(); ++i) {
        const FileEntry& e = st.entries[i];
        if (!e.is_folder && (pick || !file_box_filter_accepts(e))) continue;
        WidgetListRow r;
        r.text = e.name;
        r.sub_texts = {e.is_folder ? std::string() : format_file_size(e.size),
                       e.is_folder ? std::string("文件夹") : file_type_text(e), format_file_time(e.modified)};
        r.icon = file_type_icon(e);
        r.user = e.is_folder ? 1 : 0;
        rows.push_back(std::move(r));
        st.row_entries.push_back(static_cast<int32_t>(i));
    }
    st.widgets.set_list_data(kFbList, {"名称", "大小", "类型", "修改时间"}, {52, 12, 16, 20}, std::move(rows));
    WidgetSpec* list = st.widgets.find(kFbList);
    if (list && !list->rows.empty()) {
        int sel = -1;
        if (!st.pending_select.empty()) {
            for (size_t i = 0; i < list->rows.size(); ++i)
                if (list->rows[i].text == st.pending_select) {
                    sel = static_cast<int>(i);
                    break;
                }
            st.pending_select.clear();
        }
        // Picking a folder returns the folder shown unless the user chose a
        // row, so nothing is selected for the user there.
        if (sel < 0 && !pick) sel = 0;
        if (sel >= 0) {
            list->selection[sel] = 1;
            list->current = sel;
            const int vis = st.widgets.list_visible_rows(*list);
            if (sel >= vis) list->first_visible = sel - vis + 1;
        } else {
            list->current = -1;
        }
    }
    st.widgets.invalidate();
}

void file_box_update_hint() {
    FileBoxState& st = file_box_state();
    if (!st.listing_error.empty() && !st.in_drive_root) st.widgets.set_text(kFbHint, st.listing_error);
    else st.widgets.set_text(kFbHint, mode_hint(mode()));
}

// ---- widgets and layout --------------------------------------------------

namespace {

void add_button(int id, const std::string& caption, bool primary, const Image* icon = nullptr) {
    WidgetSpec w;
    w.kind = WidgetKind::Button;
    w.id = id;
    w.text = caption;
    w.primary = primary;
    w.icon = icon;
    file_box_state().widgets.add(w);
}

}  // namespace

void file_box_build_widgets() {
    FileBoxState& st = file_box_state();
    const FileBoxMode md = mode();
    WidgetManager& wm = st.widgets;
    WidgetSpec hint;
    hint.kind = WidgetKind::Label;
    hint.id = kFbHint;
    hint.text = mode_hint(md);
    wm.add(hint);
    add_button(kFbBack, "后退", false);
    add_button(kFbForward, "前进", false);
    add_button(kFbUp, "向上", false);
    add_button(kFbRefresh, "刷新", false);
    add_button(kFbOk, md == FileBoxMode::PickFolder ? "选择文件夹" : md == FileBoxMode::SaveFile ? "保存" : "打开",
               true);
    add_button(kFbCancel, "取消", false);
    add_button(kFbNewFolder, "", false, &file_box_icon(FileBoxIcon::NewFolder));
    add_button(kFbNewGdb, "", false, &file_box_icon(FileBoxIcon::NewDatabase));
    add_button(kFbDesktop, "", false, &file_box_icon(FileBoxIcon::Desktop));
    add_button(kFbDocuments, "", false, &file_box_icon(FileBoxIcon::Documents));
    add_button(kFbDrives, "", false, &file_box_icon(FileBoxIcon::Computer));
    WidgetSpec path;
    path.kind = WidgetKind::TextBox;
    path.id = kFbPath;
    path.placeholder = "输入路径后回车跳转";
    wm.add(path);
    WidgetSpec filter;
    filter.kind = WidgetKind::ComboBox;
    filter.id = kFbFilter;
    for (const auto& f : st.filters) filter.items.push_back(f.label);
    filter.current = st.filter_index;
    if (filter.current >= 0 && filter.current < static_cast<int>(filter.items.size()))
        filter.text = filter.items[filter.current];
    wm.add(filter);
    WidgetSpec flabel;
    flabel.kind = WidgetKind::Label;
    flabel.id = kFbFilterLabel;
    flabel.text = "筛选：";
    flabel.right_aligned = true;
    wm.add(flabel);
    WidgetSpec nlabel;
    nlabel.kind = WidgetKind::Label;
    nlabel.id = kFbNameLabel;
    nlabel.text = "文件名";
    wm.add(nlabel);
    WidgetSpec name;
    name.kind = WidgetKind::TextBox;
    name.id = kFbName;
    name.placeholder = "文件名";
    if (md == FileBoxMode::SaveFile && st.request) name.text = st.request->default_name;
    wm.add(name);
    WidgetSpec list;
    list.kind = WidgetKind::ListView;
    list.id = kFbList;
    list.multi_select = st.request && st.request->multi_select;
    wm.add(list);
}

void file_box_layout(int W, int H) {
    FileBoxState& st = file_box_state();
    WidgetManager& wm = st.widgets;
    const FileBoxMode md = mode();
    wm.set_rect(kFbHint, Rect{s(16), s(12), W - s(16), s(36)});
    int R = W - s(16);
    const std::pair<int, int> text_buttons[] = {{kFbUp, 108}, {kFbRefresh, 76}, {kFbForward, 72}, {kFbBack, 72}};
    for (auto [id, width] : text_buttons) {
        wm.set_rect(id, Rect{R - s(width), s(44), R, s(44) + s(28)});
        R -= s(width + 8);
    }
    int x = s(16);
    for (int id : {kFbNewFolder, kFbNewGdb, kFbDesktop, kFbDocuments, kFbDrives}) {
        if (id == kFbNewGdb && md != FileBoxMode::PickFolder) {
            wm.set_enabled(id, false);
            wm.set_rect(id, Rect{});
            continue;
        }
        wm.set_rect(id, Rect{x, s(44), x + s(38), s(44) + s(28)});
        x += s(44);
    }
    if (md != FileBoxMode::PickFolder) {
        wm.set_rect(kFbFilterLabel, Rect{s(16), s(84), s(68), s(112)});
        wm.set_rect(kFbFilter, Rect{s(72), s(84), s(72) + s(260), s(84) + s(28)});
        wm.set_rect(kFbPath, Rect{s(340), s(84), W - s(16), s(84) + s(28)});
    } else {
        wm.set_rect(kFbPath, Rect{s(16), s(84), W - s(16), s(84) + s(28)});
        wm.set_rect(kFbFilter, Rect{});
        wm.set_rect(kFbFilterLabel, Rect{});
    }
    wm.set_rect(kFbList, Rect{s(16), s(122), W - s(16), H - s(64)});
    const int Y = H - s(46);
    if (md == FileBoxMode::SaveFile) {
        wm.set_rect(kFbNameLabel, Rect{s(16), Y, s(68), Y + s(28)});
        wm.set_rect(kFbName, Rect{s(84), Y, W - s(258), Y + s(28)});
    } else {
        wm.set_rect(kFbNameLabel, Rect{});
        wm.set_rect(kFbName, Rect{});
    }
    wm.set_rect(kFbOk, Rect{W - s(250), Y, W - s(250) + s(110), Y + s(28)});
    wm.set_rect(kFbCancel, Rect{W - s(128), Y, W - s(128) + s(110), Y + s(28)});
    wm.relayout_inplace_edit();
    wm.invalidate();
}

// ---- callbacks -----------------------------------------------------------

void file_box_on_enter(int id) {
    FileBoxState& st = file_box_state();
    // Only Enter acts on the typed text; Tab moves on and Escape cancels.
    if (st.widgets.last_edit_end() != EditEnd::Enter) return;
    if (id == kFbPath) {
        const std::string text = st.widgets.get_text(kFbPath);
        if (is_existing_folder(text)) {
            file_box_navigate(text, true);
        } else {
            message_box(st.window, "提示", "路径不存在或不是文件夹");
            // the box names the folder still listed, not the failed text
            if (is_window(st.window)) file_box_update_path_box();
        }
    } else if (id == kFbName && mode() == FileBoxMode::SaveFile) {
        file_box_accept();
    }
}

void file_box_on_activate(int id) {
    if (id != kFbList) return;
    FileBoxState& st = file_box_state();
    std::vector<int32_t> sel = st.widgets.selected_rows(kFbList);
    if (sel.empty() || sel[0] >= static_cast<int>(st.row_entries.size())) return;
    const FileEntry e = st.entries[st.row_entries[sel[0]]];
    if (!e.is_folder) {
        file_box_accept();
        return;
    }
    if (st.in_drive_root) file_box_navigate(e.name, true);
    else file_box_navigate(file_box_join_path(st.current_folder, e.name), true);
}

void file_box_finish(std::vector<std::string> paths) {
    FileBoxState& st = file_box_state();
    if (st.request) st.request->results = std::move(paths);
    st.accepted = true;
    if (is_window(st.window)) destroy_window(st.window);
}

void file_box_accept() {
    FileBoxState& st = file_box_state();
    if (!st.request) return;
    const FileBoxMode md = mode();
    std::vector<const FileEntry*> selected;
    for (int32_t r : st.widgets.selected_rows(kFbList))
        if (r >= 0 && r < static_cast<int>(st.row_entries.size())) selected.push_back(&st.entries[st.row_entries[r]]);
    const bool typed = md == FileBoxMode::SaveFile && !st.widgets.get_text(kFbName).empty();
    if (md != FileBoxMode::PickFolder && !typed) {
        for (const FileEntry* e : selected)
            if (e->is_folder) {
                const std::string target = st.in_drive_root ? e->name : file_box_join_path(st.current_folder, e->name);
                file_box_navigate(target, true);
                return;
            }
    }
    if (md == FileBoxMode::SaveFile) {
        std::string name = st.widgets.get_text(kFbName);
        if (name.empty()) {
            message_box(st.window, "提示", "请输入文件名");
            return;
        }
        if (st.in_drive_root || st.current_folder.empty()) {
            message_box(st.window, "提示", "请先进入一个文件夹");
            return;
        }
        if (std::string why = file_box_name_problem(name); !why.empty()) {
            message_box(st.window, "提示", why);
            return;
        }
        if (name.find('.') == std::string::npos) {
            std::string ext = st.request->default_ext;
            if (ext.empty() && st.filter_index >= 0 && st.filter_index < static_cast<int>(st.filters.size()) &&
                !st.filters[st.filter_index].patterns.empty()) {
                ext = st.filters[st.filter_index].patterns[0];
                if (!ext.empty() && ext[0] == '*') ext.erase(0, 1);
            }
            if (!ext.empty()) name += ext[0] == '.' ? ext : "." + ext;
        }
        const std::string path = file_box_join_path(st.current_folder, name);
        if (is_existing_folder(path)) {
            // a folder is never handed out as an output file
            message_box(st.window, "提示", "同名文件夹已存在");
            return;
        }
        if (exists_at(path)) {
            const bool yes = confirm_destructive(st.window, "确认覆盖",
                                                 "文件已存在：" + name + "\n覆盖后将无法恢复。要覆盖它吗？");
            if (!yes) return;
        }
        file_box_remember_folder(st.current_folder);
        file_box_finish({path});
        return;
    }
    if (md == FileBoxMode::OpenFile) {
        if (selected.empty()) {
            message_box(st.window, "提示", "请选择一个文件");
            return;
        }
        std::vector<std::string> paths;
        for (const FileEntry* e : selected)
            if (!e->is_folder) paths.push_back(file_box_join_path(st.current_folder, e->name));
        if (paths.empty()) {
            message_box(st.window, "提示", "请选择一个文件");
            return;
        }
        if (!st.request->multi_select) paths.resize(1);
        file_box_remember_folder(st.current_folder);
        file_box_finish(std::move(paths));
        return;
    }
    // PickFolder
    if (st.in_drive_root || st.current_folder.empty()) {
        message_box(st.window, "提示", "请先进入一个文件夹");
        return;
    }
    std::string chosen = st.current_folder;
    if (selected.size() == 1 && selected[0]->is_folder) chosen = file_box_join_path(st.current_folder, selected[0]->name);
    file_box_remember_folder(chosen);
    file_box_finish({chosen});
}

// ---- the window ----------------------------------------------------------

namespace {

void take_listing(Message& m) {
    FileBoxState& st = file_box_state();
    auto* r = dynamic_cast<ListingResult*>(m.payload.get());
    if (!r) return;
    if (static_cast<int32_t>(m.wparam) != folder_listing_state().generation || st.in_drive_root ||
        r->folder != st.current_folder)
        return;
    st.entries = std::move(r->entries);
    st.listed_generation = r->generation;
    st.listing_error = r->failed ? "无法读取此文件夹：" + r->error : std::string();
    file_box_update_hint();
    file_box_paint_list();
}

intptr_t file_box_proc(Hwnd h, Message& m) {
    FileBoxState& st = file_box_state();
    WidgetManager& wm = st.widgets;
    switch (m.msg) {
    case WM_SIZE:
        if (st.window == h) file_box_layout(static_cast<int>(m.wparam), static_cast<int>(m.lparam));
        return 0;
    case WM_PAINT:
        if (m.canvas) {
            const Rect c = get_client_rect(h);
            m.canvas->fill_rect(c, rgb(255, 255, 255));
            m.canvas->fill_rect(Rect{0, c.height() - s(64), c.width(), c.height()}, rgb(243, 242, 241));
            wm.paint(*m.canvas);
        }
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_KEYDOWN:
        if (m.wparam == VK_DELETE) {
            file_box_delete_selected();
            return 0;
        }
        if (!wm.handle_key(m.wparam, m.lparam)) {
            if (m.wparam == VK_ESCAPE) destroy_window(h);
            else return def_window_proc(h, m);
        }
        return 0;
    case WM_MOUSEMOVE:
        track_mouse_leave(h);
        wm.handle_input(m.msg, point_x(m.lparam), point_y(m.lparam), m.wparam);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        wm.handle_input(m.msg, point_x(m.lparam), point_y(m.lparam), m.wparam);
        return 0;
    case WM_LBUTTONUP: {
        const int x = point_x(m.lparam), y = point_y(m.lparam);
        wm.handle_input(m.msg, x, y, m.wparam);
        if (is_window(h) && mode() == FileBoxMode::SaveFile && !st.in_drive_root) {
            WidgetSpec* list = wm.find(kFbList);
            std::vector<int32_t> sel = wm.selected_rows(kFbList);
            if (list && list->rect.contains(x, y) && sel.size() == 1 &&
                sel[0] < static_cast<int>(st.row_entries.size())) {
                const FileEntry& e = st.entries[st.row_entries[sel[0]]];
                if (!e.is_folder) wm.set_text(kFbName, e.name);
            }
        }
        return 0;
    }
    case WM_MOUSEWHEEL:
        wm.handle_wheel(static_cast<int>(static_cast<intptr_t>(m.wparam)), point_x(m.lparam), point_y(m.lparam));
        return 0;
    case WM_MOUSELEAVE:
        wm.handle_input(WM_MOUSELEAVE, 0, 0);
        return 0;
    case WM_COMMAND:
        wm.handle_command(m.wparam, m.lparam);
        return 0;
    case WM_FILEBOX_LISTED:
        take_listing(m);
        return 0;
    case WM_NCDESTROY:
        stop_folder_listing(h);
        if (st.window == h) st.window = Hwnd{};
        file_box_clear_icon_cache();
        return def_window_proc(h, m);
    default:
        return def_window_proc(h, m);
    }
}

}  // namespace

bool show_file_box(FileBoxRequest& request) {
    FileBoxState& st = file_box_state();
    if (is_window(st.window)) {
        set_foreground_window(st.window);
        return false;
    }
    st.request = &request;
    st.accepted = false;
    st.in_drive_root = false;
    st.current_folder.clear();
    st.back_history.clear();
    st.forward_history.clear();
    st.entries.clear();
    st.row_entries.clear();
    st.pending_select.clear();
    st.listing_error.clear();
    file_box_parse_filters(request.filter);
    st.filter_index =
        (request.filter_index >= 0 && request.filter_index < static_cast<int>(st.filters.size())) ? request.filter_index : 0;

    std::string start;
    if (is_existing_folder(request.initial_folder)) start = request.initial_folder;
    else if (std::string r = file_box_initial_folder(); is_existing_folder(r)) start = r;
    else if (std::string home = user_folder(UserFolder::Home); is_existing_folder(home)) start = home;
    else start = "/";

    if (!class_registered(kFileBoxClass)) register_class(kFileBoxClass, file_box_proc, CursorKind::Arrow);
    const std::string title = request.title.empty() ? mode_title(request.mode) : request.title;
    const int w = s(880), hgt = s(560);
    const Rect base = (request.owner && is_window(request.owner)) ? get_window_rect(get_top_level(request.owner))
                                                                  : screen_rect();
    const Rect at = fit_to_work_area(
        rect_xywh(base.left + (base.width() - w) / 2, base.top + (base.height() - hgt) / 2, w, hgt), true);
    const Hwnd owner = (request.owner && is_window(request.owner)) ? get_top_level(request.owner) : Hwnd{};

    st.widgets.reset();
    Hwnd win = create_window(kFileBoxClass, title, WS_OVERLAPPED, at.left, at.top, at.width(), at.height(), owner);
    if (!win) {
        st.request = nullptr;
        return false;
    }
    st.window = win;
    st.widgets.attach(win);
    st.widgets.on_click = file_box_on_command;
    st.widgets.on_activate = file_box_on_activate;
    st.widgets.on_edit_commit = file_box_on_enter;
    file_box_build_widgets();
    const Rect c = get_client_rect(win);
    file_box_layout(c.width(), c.height());

    if (request.mode == FileBoxMode::PickFolder || is_existing_folder(start)) {
        st.current_folder = start;
        file_box_update_path_box();
        start_folder_listing(win, start);
    } else {
        file_box_show_pc_root();
    }

    if (owner) enable_window(owner, false);
    show_window(win, true, true);
    set_foreground_window(win);
    invalidate(win);
    const bool normal = run_modal_loop([&] { return !is_window(win); });
    if (!normal && is_window(win)) {
        st.accepted = false;
        destroy_window(win);
    }
    if (owner && is_window(owner)) {
        enable_window(owner, true);
        set_foreground_window(owner);
    }
    if (st.accepted && st.path_callback)
        for (const auto& p : request.results) st.path_callback(p);
    st.widgets.on_click = nullptr;
    st.widgets.on_activate = nullptr;
    st.widgets.on_edit_commit = nullptr;
    st.widgets.reset();
    st.request = nullptr;
    return st.accepted;
}

// ---- the provider of the legacy dialogs ----------------------------------

namespace {

std::string filter_text(const std::vector<FileFilter>& filters) {
    std::string t;
    for (const auto& f : filters) {
        std::string pats;
        for (const auto& e : f.extensions) {
            if (!pats.empty()) pats += ";";
            pats += "*" + (e.empty() || e[0] == '.' ? e : "." + e);
        }
        if (pats.empty()) pats = "*.*";
        if (!t.empty()) t += "|";
        t += f.label + "|" + pats;
    }
    return t;
}

std::optional<std::vector<std::string>> provider_open(Hwnd owner, const std::string& title,
                                                      const std::vector<FileFilter>& filters, bool multi) {
    FileBoxRequest r;
    r.mode = FileBoxMode::OpenFile;
    r.title = title;
    r.filter = filter_text(filters);
    r.multi_select = multi;
    r.owner = owner;
    if (!show_file_box(r)) return std::nullopt;
    return r.results;
}

std::optional<std::string> provider_save(Hwnd owner, const std::string& title, const std::vector<FileFilter>& filters,
                                         const std::string& default_ext, bool) {
    // the browser always asks before it overwrites
    FileBoxRequest r;
    r.mode = FileBoxMode::SaveFile;
    r.title = title;
    r.filter = filter_text(filters);
    r.default_ext = default_ext;
    r.is_output = true;
    r.owner = owner;
    if (!show_file_box(r) || r.results.empty()) return std::nullopt;
    return r.results[0];
}

std::optional<std::string> provider_folder(Hwnd owner, const std::string& title) {
    FileBoxRequest r;
    r.mode = FileBoxMode::PickFolder;
    r.title = title;
    r.owner = owner;
    if (!show_file_box(r) || r.results.empty()) return std::nullopt;
    return r.results[0];
}

}  // namespace

void register_file_box_dialogs() {
    FileDialogProvider p;
    p.open_files = provider_open;
    p.save_file = provider_save;
    p.pick_folder = provider_folder;
    set_file_dialog_provider(p);
}

}  // namespace lq
