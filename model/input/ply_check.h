// The scene-graph library's PLY plug-in trusts a file's header: a face
// that names a vertex beyond the vertex element, or counts that promise more
// data than the file holds, crash it inside the program. A PLY mesh is
// therefore read once by this check before the plug-in sees it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace lq {

// True when the bytes are a PLY file whose header parses and whose elements,
// as declared, fit the file: every list count is non-negative, every face
// index names an existing vertex, and an ASCII body holds a number for every
// value. On false, `reason` says what is wrong, in Chinese.
//
// The plug-in's text reader also writes through an unset pointer for a list
// property it does not ask for (any list but the faces' vertex indices, such
// as the per-corner "texcoord" some exporters write). For such a file
// `plugin_copy`, when given, receives the same mesh without those lists, for
// the plug-in to read instead; it stays empty when the file can be read as
// it is.
bool check_ply_mesh(const std::vector<uint8_t>& bytes, std::string& reason, std::string* plugin_copy = nullptr);

}  // namespace lq
