// Multi-file outputs (a Shapefile set) written under temporary names beside
// the target and moved over it only when every member is complete: a failed
// run never leaves a half-replaced set or stray pieces behind.
//
// Members are named <base>.<ext> with the extension as the set lists it
// (lower case): a path typed "ROADS.SHP" names the set ROADS.shp, ROADS.shx...,
// so its temporary and committed names always agree and an existing
// lower-case set is replaced whole. Temporary name of one member: the hidden
// "<dir>/.<name>.<ext>.lq<pid>-s.tmp" of temp_path_tagged, e.g.
// /data/.roads.shp.lq1a2c-s.tmp for /data/roads.shp; an old member kept
// during the commit is "...-s.bak".
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lq {

// Splits at the last '.' of the file name; false when there is none, when it
// is the last character, or when the path is empty.
bool split_path_extension(const std::string& path, std::string& base, std::string& ext);
// The temporary name of the set member with extension `ext` (lower case as
// listed); "" when the path is unusable.
std::string temp_output_member(const std::string& path, const std::string& ext);
// The temporary name of the path itself (its own extension, lowered) into
// buf; false when the path is unusable or the name and its NUL do not fit
// (buf untouched).
bool make_temp_output_path(const char* path, char* buf, size_t size);
// The same without a length limit; "" when the path is unusable.
std::string temp_output_path(const std::string& path);
// True when the path's extension is "shp" in any case.
bool has_shp_extension(const std::string& path);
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
