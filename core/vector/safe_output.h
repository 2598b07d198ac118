// Multi-file outputs (a Shapefile set) written under temporary names beside
// the target and moved over it only when every member is complete: a failed
// run never leaves a half-replaced set or stray pieces behind.
//
// Temporary name of one member: <base>.lq<pid in upper-case hex>.<ext>,
// e.g. /data/roads.lq1A2C.shp for /data/roads.shp.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lq {

// Splits at the last '.' of the file name; false when there is none, when it
// is the last character, or when the path is empty.
bool split_path_extension(const std::string& path, std::string& base, std::string& ext);
// base + ".lq" + process id in hexadecimal.
void temp_output_prefix(const std::string& base, std::string& out);
// The temporary name of the path itself (its own extension) into buf; false
// when the path is unusable or the name and its NUL do not fit (buf untouched).
bool make_temp_output_path(const char* path, char* buf, size_t size);
// The same without a length limit; "" when the path is unusable.
std::string temp_output_path(const std::string& path);
// Moves every existing temporary member over its target. A target that is in
// the way (a folder) fails the commit before anything is moved; a move that
// fails later puts the members already moved back as they were. After a
// successful commit, target members of the list that the new set does not
// have are removed, so no old .prj or .cpg describes the new data.
bool commit_temp_outputs(const std::string& path, const char* const* exts, int count,
                         std::string& message);
bool commit_temp_outputs(const std::string& path, const std::vector<std::string>& exts,
                         std::string& message);
// Deletes every temporary member; silent, ignores missing files.
void discard_temp_outputs(const std::string& path, const char* const* exts, int count);
void discard_temp_outputs(const std::string& path, const std::vector<std::string>& exts);
bool is_regular_file(const std::string& path);
// Test seam: the move of the member with this extension fails (EIO).
void set_commit_failure_for_tests(const std::string& ext);
bool write_bytes_file(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace lq
