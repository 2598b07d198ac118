/*
 * Passes dialog requests to the registered provider and evens out its answers: an empty result
 * counts as cancelled, and paths come back absolute.
 */
#include "ui/file_dialogs.h"

#include "core/platform/platform.h"

namespace lq {

namespace {
// The pointers start as null, and each function tests its own, so a provider may offer only some
// of the dialogs.
FileDialogProvider g_provider;

// Whatever the provider hands back is made absolute, so that no caller
// depends on the working folder.
std::string absolute(const std::string& p) {
    // If no full path can be formed, the provider's text is returned unchanged.
    std::string f = full_path(p);
    return f.empty() ? p : f;
}
}  // namespace

void set_file_dialog_provider(const FileDialogProvider& p) { g_provider = p; }

std::optional<std::vector<std::string>> open_files(Hwnd owner, const std::string& title,
                                                   const std::vector<FileFilter>& filters, bool multi) {
    if (!g_provider.open_files) return std::nullopt;
    auto r = g_provider.open_files(owner, title, filters, multi);
    // A returned list therefore holds at least one path, and resize(1) below can only shorten it.
    if (!r || r->empty()) return std::nullopt;
    if (!multi) r->resize(1);
    for (std::string& p : *r) p = absolute(p);
    return r;
}

std::optional<std::string> save_file(Hwnd owner, const std::string& title,
                                     const std::vector<FileFilter>& filters,
                                     const std::string& default_ext, bool confirm_overwrite) {
    if (!g_provider.save_file) return std::nullopt;
    auto r = g_provider.save_file(owner, title, filters, default_ext, confirm_overwrite);
    if (!r || r->empty()) return std::nullopt;
    std::string p = *r;
    // the default extension is added when the name has none
    const size_t slash = p.find_last_of('/');
    // A dot before the last slash belongs to a folder: "/data/v1.2/out" with "tif" becomes
    // "/data/v1.2/out.tif", while "/data/out.img" keeps its name.
    const size_t dot = p.find_last_of('.');
    if (!default_ext.empty() && (dot == std::string::npos || (slash != std::string::npos && dot < slash)))
        p += default_ext[0] == '.' ? default_ext : "." + default_ext;
    return absolute(p);
}

std::optional<std::string> pick_folder(Hwnd owner, const std::string& title) {
    if (!g_provider.pick_folder) return std::nullopt;
    auto r = g_provider.pick_folder(owner, title);
    if (!r || r->empty()) return std::nullopt;
    return absolute(*r);
}

}  // namespace lq
