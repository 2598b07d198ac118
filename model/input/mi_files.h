// File, path and text operations of the model input layer. Paths are UTF-8;
// the ANSI code page of the original is UTF-8 here, so conversions for
// OpenSceneGraph are the identity. Nothing here throws.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace lq {

bool read_file_bytes(const std::string& path, std::vector<uint8_t>& bytes);
bool read_file_text(const std::string& path, std::string& text);
bool write_file_bytes(const std::string& path, const void* data, size_t size);
bool write_file_text(const std::string& path, const std::string& text);
bool is_directory(const std::string& path);
std::string join_folder_path(const std::string& folder, const std::string& name);
// Appends the regular files of the folder (names not beginning with "."),
// sorted byte-wise so that every run picks the same files.
void list_folder_files(const std::string& folder, std::vector<std::string>& list);
// Sub-folders (names not beginning with "."), full paths, sorted byte-wise.
void list_folder_subfolders(const std::string& folder, std::vector<std::string>& list);
std::string lower_case_text(const std::string& text);
std::u16string utf8_to_wide_3(const std::string& text);
std::string wide_to_utf8_2(const std::u16string& text);
std::string utf8_to_acp_path_3(const std::string& text);

std::string path_file_name(const std::string& path);
std::string path_parent_folder(const std::string& path);
std::string file_extension_lower_2(const std::string& path);
void make_folder_path(const std::string& path);
void delete_folder_files(const std::string& folder);

// Root of the normalised-model cache: "$TMPDIR/LanqiModelAdapt-<uid>" (or
// under /tmp). A fixed name in a shared temporary folder could be made in
// advance by another user, so the folder is per user.
std::string adapt_temp_root();
// Creates the root with mode 0700 and refuses it when it is a link, not a
// folder, not owned by this user, or open to others.
bool ensure_adapt_temp_root(std::string& root, std::string& error);

// The bytes begin as a gzip stream does (tile sets kept for a web server
// are often stored compressed).
bool is_gzip(const std::vector<uint8_t>& bytes);

// Percent-decoding of a URI reference; false when a "%" is not followed by
// two hexadecimal digits.
bool percent_decode(const std::string& text, std::string& out);

// The file a model names (a glTF buffer or image, a tile content or an
// external tile set): the reference joined to `base`, "\" read as "/", the
// percent-decoded spelling preferred when such a file exists. Refused, with
// the message in `error`, when the reference is absolute, names a scheme
// (http:, file:) or leads out of `root` (empty: base itself), by its name or
// through a symbolic link: a model must not make the program read files it
// does not hold.
bool model_reference_path(const std::string& base, const std::string& uri, const std::string& root,
                          std::string& path, std::string& error);

}  // namespace lq
