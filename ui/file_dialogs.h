// Open, save and folder dialogs as the legacy tool dialogs ask for them.
// The display has no dialogs of its own here: the program's file browser
// registers itself as the provider at start-up. Results are absolute UTF-8
// paths; the working folder is never changed.
#pragma once
#include "ui/window.h"

#include <optional>
#include <string>
#include <vector>

namespace lq {

struct FileFilter {
    std::string label;                    // "GeoTIFF 影像"
    std::vector<std::string> extensions;  // ".tif", ".tiff"; empty: every file
};

struct FileDialogProvider {
    std::optional<std::vector<std::string>> (*open_files)(Hwnd owner, const std::string& title,
                                                          const std::vector<FileFilter>& filters,
                                                          bool multi) = nullptr;
    std::optional<std::string> (*save_file)(Hwnd owner, const std::string& title,
                                            const std::vector<FileFilter>& filters,
                                            const std::string& default_ext,
                                            bool confirm_overwrite) = nullptr;
    std::optional<std::string> (*pick_folder)(Hwnd owner, const std::string& title) = nullptr;
};

void set_file_dialog_provider(const FileDialogProvider& p);

// Cancelled, or no provider: no value.
std::optional<std::vector<std::string>> open_files(Hwnd owner, const std::string& title,
                                                   const std::vector<FileFilter>& filters, bool multi);
std::optional<std::string> save_file(Hwnd owner, const std::string& title,
                                     const std::vector<FileFilter>& filters,
                                     const std::string& default_ext, bool confirm_overwrite);
std::optional<std::string> pick_folder(Hwnd owner, const std::string& title);

}  // namespace lq
