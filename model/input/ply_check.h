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
bool check_ply_mesh(const std::vector<uint8_t>& bytes, std::string& reason);

}  // namespace lq
