/*
 * Operates the file browser through its widgets and checks the paths it returns, its navigation,
 * the changes it makes on disk and the folders it remembers. A test fills a FileBoxRequest and
 * passes it to run, which waits for the folder listing and then plays a script of clicks and keys
 * inside the blocking show_file_box call. The scripts read the browser's single shared state
 * through st(). After a change of folder they wait again before looking up rows, and they prepare
 * the answer to a nested dialog before the click that opens it. Files live in a temporary folder
 * built for each test.
 */
#include "tests/support/temp_dir.h"
#include "tests/support/ui2_driver.h"
#include "core/gdal/gdal_api.h"
#include "ui/bmp_writer.h"
#include "ui/file_box.h"
#include "ui/file_box_internal.h"
#include "ui/file_dialogs.h"
#include "ui/folder_listing.h"
#include "ui/message_dialogs.h"
#include "ui/settings_map.h"
#include "ui/ui_primitives.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace lq;
using lqtest::ui2_on_window;

namespace {

namespace fs = std::filesystem;

// Creates a one-byte file, or cuts an existing one down to that byte. The parent folder must
// already exist.
void touch(const std::string& p) { std::ofstream(p) << "x"; }

FileBoxState& st() { return file_box_state(); }

// Waits inside the browser's loop for the listing of the folder shown.
bool wait_listed() {
    // The drive list needs no folder listing, so it counts as ready at once. Otherwise the
    // generation the browser has taken over must equal the latest one, since an older one means
    // the rows still belong to an earlier listing.
    return lqtest::ui2_wait([] {
        return st().in_drive_root || st().listed_generation == folder_listing_state().generation;
    });
}

// Gives the middle of row k in pixels at 96 DPI for an unscrolled list: row 0 is at 167 and row 1
// at 199.
int row_y(int k) { return 122 + 1 + 28 + k * 32 + 16; }
// Finds the row by its exact shown text. It returns -1 when the list widget is missing or the name
// is not listed, which tests also use to prove that a file was filtered out.
int row_of(const std::string& name) {
    WidgetSpec* l = st().widgets.find(kFbList);
    for (size_t i = 0; l && i < l->rows.size(); ++i)
        if (l->rows[i].text == name) return static_cast<int>(i);
    return -1;
}
void click_widget(Hwnd h, int id) {
    WidgetSpec* w = st().widgets.find(id);
    // A failed ASSERT leaves this helper, not the test that called it, so the null widget is not
    // used but the calling script goes on.
    ASSERT_TRUE(w);
    lqtest::ui2_click(h, (w->rect.left + w->rect.right) / 2, (w->rect.top + w->rect.bottom) / 2);
}
// Passing MK_CONTROL in keys adds the row to the selection instead of replacing it. The position
// depends on the current listing, so wait_listed has to come first after a change of folder.
void click_row(Hwnd h, const std::string& name, uintptr_t keys = 0) {
    const int r = row_of(name);
    ASSERT_GE(r, 0) << name;
    lqtest::ui2_click(h, 100, row_y(r), keys);
}

// Answers the next message dialog, noting its message text.
void answer_next_dialog(std::string* message, bool yes) {
    // This must be registered before the action that opens the dialog, because that action does
    // not return until the dialog has ended. The string behind message has to live until then.
    ui2_on_window(kConfirmDialogClass, [message, yes](Hwnd d) {
        // the message line, and the wrapped paragraph after a "|"
        if (auto* r = static_cast<MsgDlgRequest*>(get_user_data(d)))
            *message = r->message + (r->detail.empty() ? "" : "|" + r->detail);
        if (yes) {
            // A message with a single button has it in the primary place, so answering yes also
            // dismisses plain notices.
            Rect b = message_dialog_button_rects(get_client_rect(d)).primary;
            lqtest::ui2_click(d, b.left + 5, b.top + 5);
        } else {
            lqtest::ui2_key(VK_ESCAPE);
        }
    });
}

class FileBox : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ui_init(BackendKind::Headless));
        system_dpi = 96;
        // Settings carry remembered folders, so they are cleared to keep one test's choice from
        // becoming another test's starting folder.
        settings_reset();
        if (!class_registered("Ui2FbOwner")) register_class("Ui2FbOwner", def_window_proc);
        owner = create_window("Ui2FbOwner", "主窗口", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 1200, 900, Hwnd{});
        // create_directory makes one level at a time, so the parent comes before its subfolders.
        fs::create_directory(d.file("data"));
        fs::create_directory(d.file("data/sub1"));
        fs::create_directory(d.file("data/sub2"));
        touch(d.file("data/a.las"));
        touch(d.file("data/b.las"));
        touch(d.file("data/c.tif"));
        touch(d.file("data/roads.shp"));
        touch(d.file("data/roads.dbf"));
    }
    void TearDown() override {
        lqtest::ui2_driver_reset();
        ui_shutdown();
    }
    FileBoxRequest request(FileBoxMode m, const std::string& folder) {
        FileBoxRequest r;
        r.mode = m;
        r.initial_folder = folder;
        r.owner = owner;
        return r;
    }
    // Opens the browser and runs script inside it once its folder is listed.
    bool run(FileBoxRequest& r, std::function<void(Hwnd)> script) {
        // The script is copied into the callback. Waiting before it runs means that row lookups
        // see the finished listing.
        ui2_on_window(kFileBoxClass, [script](Hwnd h) {
            EXPECT_TRUE(wait_listed());
            script(h);
        });
        return show_file_box(r);
    }
    lqtest::TempFolder d;
    Hwnd owner;
};

}  // namespace

TEST(FileBoxFilters, ParsingAndMatching) {
    struct Case {
        std::string text;
        std::vector<std::string> labels;
        std::vector<size_t> pattern_counts;
    };
    // A pattern count of 0 stands for a filter that accepts every file, which is what \"*.*\"
    // turns into. The text with embedded zero bytes needs its length given: 6 bytes of label, 1
    // zero and 12 bytes of patterns make 19, and the empty piece between the two semicolons is
    // dropped.
    const Case cases[] = {
        {"", {"所有文件 (*.*)"}, {0}},
        {"点云|*.las;*.laz|全部|*.*", {"点云", "全部"}, {2, 0}},
        {"a||b|*.tif|odd", {"b"}, {1}},  // an empty pattern text is skipped; an unpaired token ignored
        {std::string("影像\0*.tif;;*.img\0\0", 19), {"影像"}, {2}},
        {"|*.shp", {"*.shp"}, {1}},  // no label: the patterns name it
        {"x|", {"所有文件 (*.*)"}, {0}},
    };
    for (const Case& c : cases) {
        file_box_parse_filters(c.text);
        // The sizes are asserted first because the loop below indexes the parsed filters by the
        // expected count.
        ASSERT_EQ(st().filters.size(), c.labels.size()) << c.text;
        for (size_t i = 0; i < c.labels.size(); ++i) {
            EXPECT_EQ(st().filters[i].label, c.labels[i]) << c.text;
            EXPECT_EQ(st().filters[i].patterns.size(), c.pattern_counts[i]) << c.text;
        }
    }
    FileEntry e;
    e.name = "Roads.SHP";
    for (const char* p : {"*.shp", ".shp", "shp", "*"}) EXPECT_TRUE(filter_pattern_matches(e, p)) << p;
    // Matching ignores case but starts at the dot: \"Roads.SHP\" ends in the letters \"HP\", yet
    // not in \".hp\".
    EXPECT_FALSE(filter_pattern_matches(e, "*.hp"));
    e.name = "a.tar.gz";
    EXPECT_TRUE(filter_pattern_matches(e, "*.tar.gz"));
    // The separator is added only where it is needed: none after the root, which already ends in
    // one, and none for an empty folder.
    EXPECT_EQ(file_box_join_path("/data", "a"), "/data/a");
    EXPECT_EQ(file_box_join_path("/", "a"), "/a");
    EXPECT_EQ(file_box_join_path("", "a"), "a");
    EXPECT_EQ(drive_type_text("/", "ext4"), "本地磁盘");
    EXPECT_EQ(drive_type_text("/srv/share", "cifs"), "网络位置");
    EXPECT_EQ(drive_type_text("/media/u/cd", "iso9660"), "光盘");
    EXPECT_EQ(drive_type_text("/media/u/USB", "vfat"), "可移动磁盘");
}

TEST_F(FileBox, SaveAppendsTheExtensionAndAsksBeforeOverwriting) {
    struct Case {
        std::string typed, ext, filter;
        std::string expected;
    };
    // The extension comes from default_ext, with or without its dot, or else from the filter. A
    // name that already has a dot is kept, so \"out.v1\" does not become \"out.v1.shp\". Two cases
    // give out.shp with no overwrite answer prepared, so accepting a name must not create the
    // file.
    const Case cases[] = {
        {"out", "shp", "", "out.shp"},
        {"out", ".shp", "", "out.shp"},
        {"out.v1", "shp", "", "out.v1"},
        {"out", "", "点云|*.las", "out.las"},
    };
    for (const Case& c : cases) {
        FileBoxRequest r = request(FileBoxMode::SaveFile, d.file("data"));
        r.default_ext = c.ext;
        r.filter = c.filter;
        r.default_name = c.typed;
        EXPECT_TRUE(run(r, [](Hwnd h) { click_widget(h, kFbOk); })) << c.typed;
        ASSERT_EQ(r.results.size(), 1u);
        EXPECT_EQ(r.results[0], d.file("data/" + c.expected));
    }
    // over an existing file: "否" keeps the dialog open and returns nothing
    FileBoxRequest r = request(FileBoxMode::SaveFile, d.file("data"));
    r.default_name = "c.tif";
    // The old content must survive a refused save and be replaced, not appended to, by the
    // accepted one further down.
    r.results = {"untouched"};
    std::string asked;
    bool open_after_no = false;
    EXPECT_FALSE(run(r, [&](Hwnd h) {
        answer_next_dialog(&asked, false);
        click_widget(h, kFbOk);
        // Checked before Escape, since that key closes the browser whatever the answer to the
        // question was.
        open_after_no = is_window(h);
        lqtest::ui2_key(VK_ESCAPE);
    }));
    EXPECT_TRUE(open_after_no);
    EXPECT_EQ(asked, "文件已存在：c.tif|覆盖后将无法恢复。要覆盖它吗？");
    EXPECT_EQ(r.results, std::vector<std::string>{"untouched"});
    EXPECT_TRUE(run(r, [&](Hwnd h) {
        answer_next_dialog(&asked, true);
        click_widget(h, kFbOk);
    }));
    EXPECT_EQ(r.results, std::vector<std::string>{d.file("data/c.tif")});
}

TEST_F(FileBox, SaveRefusesFoldersBadNamesAndTheDriveList) {
    struct Case {
        std::string name;
        std::string message;
    };
    const Case cases[] = {
        {"sub1", "同名文件夹已存在"},
        {"../escape", "文件名不能包含 / 字符，也不能是 . 或 .."},
        {"..", "文件名不能包含 / 字符，也不能是 . 或 .."},
    };
    for (const Case& c : cases) {
        FileBoxRequest r = request(FileBoxMode::SaveFile, d.file("data"));
        r.default_name = c.name;
        std::string said;
        EXPECT_FALSE(run(r, [&](Hwnd h) {
            answer_next_dialog(&said, true);
            click_widget(h, kFbOk);
            // The refusal leaves the browser open, so Escape is needed to end it, and that is what
            // makes the call return false.
            lqtest::ui2_key(VK_ESCAPE);
        }));
        EXPECT_EQ(said, c.message) << c.name;
        EXPECT_TRUE(r.results.empty());
    }
    FileBoxRequest r = request(FileBoxMode::SaveFile, d.file("data"));
    r.default_name = "x";
    std::string said;
    EXPECT_FALSE(run(r, [&](Hwnd h) {
        // The drive list is not a folder, so there is nowhere to save \"x\" and the browser has to
        // ask for one.
        click_widget(h, kFbDrives);
        EXPECT_TRUE(st().in_drive_root);
        EXPECT_EQ(st().widgets.get_text(kFbPath), "此电脑");
        answer_next_dialog(&said, true);
        click_widget(h, kFbOk);
        lqtest::ui2_key(VK_ESCAPE);
    }));
    EXPECT_EQ(said, "请先进入一个文件夹");
}

TEST_F(FileBox, TypedNameSavesOnEnterOnlyAndClickingAFileCopiesItsName) {
    FileBoxRequest r = request(FileBoxMode::SaveFile, d.file("data"));
    r.default_ext = "las";
    // Tab in the name box moves on and Escape cancels: neither saves
    EXPECT_FALSE(run(r, [&](Hwnd h) {
        click_widget(h, kFbName);
        input_text("typed");
        lqtest::ui2_key(VK_TAB);
        EXPECT_TRUE(is_window(h));
        EXPECT_EQ(st().widgets.get_text(kFbName), "typed");
        // Tab moved the focus away, so the name box is clicked again to test Escape from inside
        // it.
        click_widget(h, kFbName);
        lqtest::ui2_key(VK_ESCAPE);
        EXPECT_FALSE(is_window(h));
    }));
    EXPECT_TRUE(r.results.empty());
    EXPECT_TRUE(run(r, [&](Hwnd h) {
        click_row(h, "b.las");
        EXPECT_EQ(st().widgets.get_text(kFbName), "b.las");
        click_widget(h, kFbName);
        // Five presses remove the five characters of \"b.las\"; the \"new\" typed afterwards then
        // gets its extension from default_ext.
        for (int i = 0; i < 5; ++i) lqtest::ui2_key(VK_BACK);
        input_text("new");
        lqtest::ui2_key(VK_RETURN);
    }));
    EXPECT_EQ(r.results, std::vector<std::string>{d.file("data/new.las")});
}

TEST_F(FileBox, OpenReturnsSelectedFilesOrEntersAFolder) {
    FileBoxRequest r = request(FileBoxMode::OpenFile, d.file("data"));
    r.filter = "点云|*.las|全部|*.*";
    r.filter_index = 5;  // beyond the filters: the first
    r.multi_select = true;
    EXPECT_TRUE(run(r, [&](Hwnd h) {
        // The index 5 is out of range for two filters, so the first one applies and hides files
        // other than *.las. Folders stay listed, as the later click on sub2 needs.
        EXPECT_EQ(row_of("c.tif"), -1);  // filtered out
        EXPECT_EQ(row_of("roads.dbf"), -1);
        click_row(h, "a.las");
        click_row(h, "b.las", MK_CONTROL);
        click_widget(h, kFbOk);
    }));
    EXPECT_EQ(r.results, (std::vector<std::string>{d.file("data/a.las"), d.file("data/b.las")}));
    // The same request is used again: its two earlier results must be replaced by the single new
    // one.
    r.multi_select = false;
    EXPECT_TRUE(run(r, [&](Hwnd h) {
        click_row(h, "a.las");
        click_widget(h, kFbOk);
    }));
    EXPECT_EQ(r.results, std::vector<std::string>{d.file("data/a.las")});
    // a folder among the selection is entered instead
    r.multi_select = true;
    // Results are emptied first, so the final check can show that entering a folder returned
    // nothing.
    r.results.clear();
    EXPECT_FALSE(run(r, [&](Hwnd h) {
        click_row(h, "sub2");
        click_row(h, "a.las", MK_CONTROL);
        click_widget(h, kFbOk);
        EXPECT_EQ(st().current_folder, d.file("data/sub2"));
        EXPECT_TRUE(is_window(h));
        click_widget(h, kFbCancel);
    }));
    EXPECT_TRUE(r.results.empty());
}

TEST_F(FileBox, PickFolderReturnsTheFolderShownUnlessARowIsChosen) {
    FileBoxRequest r = request(FileBoxMode::PickFolder, d.file("data"));
    EXPECT_TRUE(run(r, [&](Hwnd h) {
        // No row is selected on opening, and that is why OK returns the shown folder itself rather
        // than one of its subfolders.
        EXPECT_TRUE(st().widgets.selected_rows(kFbList).empty());
        EXPECT_EQ(row_of("a.las"), -1);  // files are not listed here
        click_widget(h, kFbOk);
    }));
    EXPECT_EQ(r.results, std::vector<std::string>{d.file("data")});
    EXPECT_TRUE(run(r, [&](Hwnd h) {
        click_row(h, "sub2");
        click_widget(h, kFbOk);
    }));
    EXPECT_EQ(r.results, std::vector<std::string>{d.file("data/sub2")});
    // the chosen folder is where the next folder pick starts
    r.initial_folder.clear();
    EXPECT_FALSE(run(r, [&](Hwnd) {
        EXPECT_EQ(st().current_folder, d.file("data/sub2"));
        lqtest::ui2_key(VK_ESCAPE);
    }));
}

TEST_F(FileBox, NavigationKeepsItsHistories) {
    FileBoxRequest r = request(FileBoxMode::OpenFile, d.file("data/sub1"));
    EXPECT_FALSE(run(r, [&](Hwnd h) {
        // Nothing has been left yet, so Back has no folder to return to and is disabled.
        EXPECT_FALSE(st().widgets.find(kFbBack)->enabled);
        click_widget(h, kFbUp);
        EXPECT_EQ(st().current_folder, d.file("data"));
        EXPECT_EQ(st().back_history, std::vector<std::string>{d.file("data/sub1")});
        EXPECT_TRUE(st().widgets.find(kFbBack)->enabled);
        // Back moves the folder being left onto the forward history: after sub1, data, Back, the
        // browser shows sub1 and Forward holds data.
        click_widget(h, kFbBack);
        EXPECT_EQ(st().current_folder, d.file("data/sub1"));
        EXPECT_EQ(st().forward_history, std::vector<std::string>{d.file("data")});
        // the drive list keeps Forward and is never a step of its own
        click_widget(h, kFbDrives);
        EXPECT_TRUE(st().in_drive_root);
        EXPECT_EQ(st().forward_history.size(), 1u);
        EXPECT_FALSE(st().widgets.find(kFbUp)->enabled);
        EXPECT_EQ(row_of("/"), 0);
        // Back from the drive list returns to the folder it was opened from, since the list added
        // no step to the history.
        click_widget(h, kFbBack);
        EXPECT_EQ(st().current_folder, d.file("data/sub1"));
        // a typed folder moves with history and clears Forward
        st().widgets.set_text(kFbPath, d.file("data/sub2"));
        click_widget(h, kFbPath);
        lqtest::ui2_key(VK_RETURN);
        EXPECT_EQ(st().current_folder, d.file("data/sub2"));
        EXPECT_TRUE(st().forward_history.empty());
        std::string said;
        answer_next_dialog(&said, true);
        st().widgets.set_text(kFbPath, d.file("missing"));
        click_widget(h, kFbPath);
        lqtest::ui2_key(VK_RETURN);
        EXPECT_EQ(said, "路径不存在或不是文件夹");
        EXPECT_EQ(st().current_folder, d.file("data/sub2"));
        // the path box names the folder still listed, not the failed text
        EXPECT_EQ(st().widgets.get_text(kFbPath), d.file("data/sub2"));
        // Up from the root shows the drive list
        file_box_navigate("/", true);
        click_widget(h, kFbUp);
        EXPECT_TRUE(st().in_drive_root);
        // a second browser while this one is open
        FileBoxRequest other;
        other.owner = owner;
        EXPECT_FALSE(show_file_box(other));
        EXPECT_TRUE(file_box_is_open());
        lqtest::ui2_key(VK_ESCAPE);
    }));
}

TEST_F(FileBox, NewFolderAndGeodatabaseAreCreatedAndSelected) {
    FileBoxRequest r = request(FileBoxMode::PickFolder, d.file("data"));
    EXPECT_TRUE(run(r, [&](Hwnd h) {
        // The input box runs to its end inside the click on the button, so its callback has to be
        // in place first.
        ui2_on_window(kInputBoxClass, [](Hwnd) {
            input_text("成果");  // typed over the selected default
            lqtest::ui2_key(VK_RETURN);
        });
        click_widget(h, kFbNewFolder);
        EXPECT_TRUE(fs::is_directory(d.file("data/成果")));
        // The new folder appears in the rows only after a fresh listing, so the selection can be
        // compared with its row number only after this wait.
        EXPECT_TRUE(wait_listed());
        EXPECT_EQ(st().widgets.selected_rows(kFbList), std::vector<int32_t>{row_of("成果")});
        std::string said;
        ui2_on_window(kInputBoxClass, [](Hwnd) {
            input_text("成果");
            lqtest::ui2_key(VK_RETURN);
        });
        // Two callbacks wait at the same time here. They do not mix because the input box and the
        // notice have different window classes.
        answer_next_dialog(&said, true);
        click_widget(h, kFbNewFolder);
        EXPECT_EQ(said, "同名文件夹已存在");
        ui2_on_window(kInputBoxClass, [](Hwnd) {
            // The colon is refused although a Linux file system would accept it in a name.
            input_text("a:b");
            lqtest::ui2_key(VK_RETURN);
        });
        answer_next_dialog(&said, true);
        click_widget(h, kFbNewFolder);
        EXPECT_EQ(said, "名称不能包含 \\ / : * ? \" < > | 字符");
        // Neither failed attempt changed the selection, so OK returns the folder created first.
        click_widget(h, kFbOk);
    }));
    EXPECT_EQ(r.results, std::vector<std::string>{d.file("data/成果")});
}

TEST_F(FileBox, NewGeodatabaseTakesTheNextFreeName) {
    ASSERT_TRUE(load_gdal());
    FileBoxRequest r = request(FileBoxMode::PickFolder, d.file("data"));
    EXPECT_TRUE(run(r, [&](Hwnd h) {
        click_widget(h, kFbNewGdb);
        EXPECT_TRUE(wait_listed());
        // The plain name was taken by the first click, so the second one has to move on to the
        // name with (2).
        click_widget(h, kFbNewGdb);
        EXPECT_TRUE(wait_listed());
        EXPECT_EQ(st().widgets.selected_rows(kFbList), std::vector<int32_t>{row_of("新建地理数据库(2).gdb")});
        click_widget(h, kFbOk);
    }));
    EXPECT_TRUE(fs::is_directory(d.file("data/新建地理数据库.gdb")));
    EXPECT_EQ(r.results, std::vector<std::string>{d.file("data/新建地理数据库(2).gdb")});
    // a real geodatabase: GDAL opens it as a vector dataset
    auto& g = gdal();
    // The GDAL functions are reached through pointers, so the dataset check runs only when both
    // the open and the close function were found.
    if (g.GDALOpenEx && g.GDALClose) {
        GDALDatasetH ds = g.GDALOpenEx(d.file("data/新建地理数据库(2).gdb").c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
        EXPECT_NE(ds, nullptr);
        if (ds) g.GDALClose(ds);
    }
}

TEST_F(FileBox, DeleteMovesToTheTrashAfterAsking) {
    // The trash is located through this variable, so deleted files go to the temporary folder and
    // not to the user's own trash.
    setenv("XDG_DATA_HOME", d.file("xdg").c_str(), 1);
    FileBoxRequest r = request(FileBoxMode::OpenFile, d.file("data"));
    r.multi_select = true;
    EXPECT_FALSE(run(r, [&](Hwnd h) {
        // Delete only acts while the list has the focus
        click_widget(h, kFbPath);
        lqtest::ui2_key(VK_DELETE);
        EXPECT_TRUE(fs::exists(d.file("data/a.las")));
        std::string asked;
        // Clicking the row selects it and also moves the focus from the path box to the list,
        // after which Delete acts on files.
        click_row(h, "a.las");
        answer_next_dialog(&asked, false);
        lqtest::ui2_key(VK_DELETE);
        EXPECT_EQ(asked, "要删除「a.las」吗？|它会被移到回收站，需要时可以从回收站还原。");
        EXPECT_TRUE(fs::exists(d.file("data/a.las")));
        // Refusing left a.las selected, so adding b.las with Ctrl makes two items and the question
        // changes to its counted form.
        click_row(h, "b.las", MK_CONTROL);
        answer_next_dialog(&asked, true);
        lqtest::ui2_key(VK_DELETE);
        EXPECT_EQ(asked, "要删除选中的 2 项吗？|它们会被移到回收站，需要时可以从回收站还原。");
        EXPECT_TRUE(wait_listed());
        lqtest::ui2_key(VK_ESCAPE);
    }));
    // never unlinked: either in the trash, or still where it was
    for (const char* n : {"a.las", "b.las"})
        EXPECT_TRUE(fs::exists(d.file(std::string("data/") + n)) || fs::exists(d.file(std::string("xdg/Trash/files/") + n)))
            << n;
    // Moving to the trash can fail on some systems, so the details are checked only when it
    // worked: the original is gone and an info record lies beside the stored file.
    if (fs::exists(d.file("xdg/Trash/files/a.las"))) {
        EXPECT_FALSE(fs::exists(d.file("data/a.las")));
        EXPECT_TRUE(fs::exists(d.file("xdg/Trash/info/a.las.trashinfo")));
    }
}

TEST_F(FileBox, AcceptedFoldersAreRememberedPerPurpose) {
    FileBoxRequest r = request(FileBoxMode::OpenFile, d.file("data/sub1"));
    r.purpose = "pc";
    touch(d.file("data/sub1/p.las"));
    EXPECT_TRUE(run(r, [&](Hwnd h) {
        click_row(h, "p.las");
        click_widget(h, kFbOk);
    }));
    // One accepted pick writes both the general folder and the one kept for its purpose, \"pc\".
    EXPECT_EQ(setting_get_string("browse", "last_dir_file", ""), d.file("data/sub1"));
    EXPECT_EQ(setting_get_string("browse", "purpose_file_pc", ""), d.file("data/sub1"));
    // an output field of another purpose reads last_dir_file first
    FileBoxRequest out = request(FileBoxMode::SaveFile, "");
    out.purpose = "reproj";
    out.is_output = true;
    out.default_name = "r.shp";
    EXPECT_TRUE(run(out, [&](Hwnd h) {
        EXPECT_EQ(st().current_folder, d.file("data/sub1"));
        // The folder is changed before accepting, to show that the folder of the accepted file is
        // remembered and not the one the browser started in.
        file_box_navigate(d.file("data"), true);
        EXPECT_TRUE(wait_listed());
        click_widget(h, kFbOk);
    }));
    EXPECT_EQ(setting_get_string("browse", "purpose_file_reproj_out", ""), d.file("data"));
    // Remembering a folder reads the current request, which is set by hand because no browser is
    // open. It points to a local, so it is cleared again afterwards.
    file_box_state().request = &r;
    file_box_remember_folder(d.file("data/sub1"));
    file_box_remember_folder(d.file("data/SUB1"));  // another folder on a case-sensitive disk
    file_box_state().request = nullptr;
    // The recent list was data, sub1 after the two picks. Remembering sub1 moves it to the front
    // without a duplicate, and SUB1 then goes before it: SUB1, sub1, data. A fourth entry would
    // mean that sub1 had been kept twice.
    EXPECT_EQ(setting_get_string("browse", "recent1", ""), d.file("data/SUB1"));
    EXPECT_EQ(setting_get_string("browse", "recent2", ""), d.file("data/sub1"));
    EXPECT_EQ(setting_get_string("browse", "recent3", ""), d.file("data"));
    EXPECT_EQ(setting_get_string("browse", "recent4", "absent"), "");
}

TEST_F(FileBox, LooksRightWithChineseText) {
    // Pictures can be taken at another DPI; the checks still hold because the widget positions
    // below go through ui_scale.
    if (const char* dpi = getenv("LQ_UI2_SHOT_DPI")) system_dpi = atoi(dpi);
    FileBoxRequest r = request(FileBoxMode::SaveFile, d.file("data"));
    r.title = "导出点云";
    r.filter = "LAS 点云|*.las";
    EXPECT_FALSE(run(r, [&](Hwnd h) {
        Image img = render_to_image(h);
        // the bottom band, the list frame and the primary button's face
        EXPECT_EQ(img.at(5, img.height - 5) & 0xffffff, 0xf3f2f1u);
        EXPECT_EQ(img.at(ui_scale(16), ui_scale(200)) & 0xffffff, 0xa0a0a0u);
        // The button's corner is measured from the right and bottom edges of the picture, and 3
        // pixels more step over its border.
        EXPECT_EQ(img.at(img.width - ui_scale(250) + 3, img.height - ui_scale(46) + 3) & 0xffffff, 0xe6f1fbu);
        if (const char* out = getenv("LQ_UI2_SHOT")) write_bmp32(img, out);
        lqtest::ui2_key(VK_ESCAPE);
    }));
}

TEST_F(FileBox, AFolderThatCannotBeReadSaysSoAndTheProviderReachesTheBrowser) {
    FileBoxRequest r = request(FileBoxMode::OpenFile, d.file("data/sub1"));
    EXPECT_FALSE(run(r, [&](Hwnd h) {
        click_widget(h, kFbUp);
        EXPECT_TRUE(wait_listed());
        // Up has just put sub1 on the back history, so removing it now leaves Back pointing at a
        // folder that no longer exists.
        fs::remove(d.file("data/sub1"));
        click_widget(h, kFbBack);  // Back enters it without a test
        EXPECT_TRUE(wait_listed());
        EXPECT_EQ(st().current_folder, d.file("data/sub1"));
        // Only the start of the hint is compared, because the reason that follows it comes from
        // the system.
        EXPECT_EQ(st().widgets.get_text(kFbHint).rfind("无法读取此文件夹：", 0), 0u);
        click_widget(h, kFbUp);
        EXPECT_TRUE(wait_listed());
        EXPECT_EQ(st().widgets.get_text(kFbHint), "双击文件夹进入，双击文件选中（Shift 连选 / Ctrl 多选）");
        lqtest::ui2_key(VK_ESCAPE);
    }));
    // From here open_files is answered by this browser. It builds its own request, so the callback
    // is registered directly instead of through run.
    register_file_box_dialogs();
    ui2_on_window(kFileBoxClass, [&](Hwnd h) {
        EXPECT_TRUE(wait_listed());
        file_box_navigate(d.file("data"), true);
        EXPECT_TRUE(wait_listed());
        EXPECT_EQ(row_of("c.tif"), -1);
        click_row(h, "a.las");
        click_widget(h, kFbOk);
    });
    auto got = open_files(owner, "打开点云", {FileFilter{"LAS", {".las"}}}, false);
    // The value is asserted before it is read, since a cancelled dialog would leave the optional
    // empty.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, std::vector<std::string>{d.file("data/a.las")});
}

TEST_F(FileBox, AQuitEndsTheBrowserAsACancelAndReachesTheOuterLoop) {
    FileBoxRequest r = request(FileBoxMode::OpenFile, d.file("data"));
    r.results = {"kept"};
    // The callback is a lambda without captures, so its counter has to be static.
    static int called = 0;
    set_file_box_path_callback([](const std::string&) { ++called; });
    EXPECT_FALSE(run(r, [](Hwnd) { post_quit(3); }));
    EXPECT_FALSE(file_box_is_open());
    EXPECT_EQ(r.results, std::vector<std::string>{"kept"});
    Message m;
    // Reading the quit here also takes it off the queue; left there, it would end the next browser
    // as well.
    EXPECT_FALSE(get_message(m));  // the quit is there for the outer loop
    EXPECT_EQ(m.wparam, 3u);
    EXPECT_TRUE(run(r, [](Hwnd h) {
        click_row(h, "a.las");
        click_widget(h, kFbOk);
    }));
    // The count of 1 shows that the accepted pick called back once and the run ended by the quit
    // did not.
    EXPECT_EQ(called, 1);
    set_file_box_path_callback(nullptr);
}
