/*
 * Runs the file dialog wrappers against fake providers, so no real dialog opens and what is tested
 * is how the wrappers finish a provider's answer. The provider is global state, so the test ends
 * by putting the empty one back.
 */
#include "ui/file_dialogs.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace lq;

namespace {
std::optional<std::vector<std::string>> fake_open(Hwnd, const std::string&, const std::vector<FileFilter>&, bool) {
    return std::vector<std::string>{"a/影像.tif", "/data/b.tif"};
}
std::optional<std::string> fake_save(Hwnd, const std::string&, const std::vector<FileFilter>&, const std::string&, bool) {
    return std::string("/out.d/结果");
}
std::optional<std::string> cancelled(Hwnd, const std::string&) { return std::nullopt; }
}  // namespace

TEST(FileDialogs, ProviderResultsAreAbsoluteAndCompleted) {
    set_file_dialog_provider(FileDialogProvider{});
    EXPECT_FALSE(open_files(Hwnd{}, "打开", {}, true));
    EXPECT_FALSE(pick_folder(Hwnd{}, "选择文件夹"));

    FileDialogProvider p;
    p.open_files = fake_open;
    p.save_file = fake_save;
    p.pick_folder = cancelled;
    set_file_dialog_provider(p);
    auto many = open_files(Hwnd{}, "打开", {{"GeoTIFF", {".tif"}}}, true);
    ASSERT_TRUE(many);
    ASSERT_EQ(many->size(), 2u);
    EXPECT_EQ((*many)[0], (std::filesystem::current_path() / "a/影像.tif").string());
    EXPECT_EQ((*many)[1], "/data/b.tif");
    // The fake ignores the multi-select flag and still returns two paths, so the single entry
    // shows that the wrapper trims the list.
    auto one = open_files(Hwnd{}, "打开", {}, false);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->size(), 1u);
    // The dot in out.d belongs to the folder; 结果 itself has no extension, so .tif is appended.
    EXPECT_EQ(save_file(Hwnd{}, "保存", {}, ".tif", true), std::optional<std::string>("/out.d/结果.tif"));
    EXPECT_EQ(save_file(Hwnd{}, "保存", {}, "", true), std::optional<std::string>("/out.d/结果"));
    EXPECT_FALSE(pick_folder(Hwnd{}, "选择文件夹"));
    set_file_dialog_provider(FileDialogProvider{});
}
