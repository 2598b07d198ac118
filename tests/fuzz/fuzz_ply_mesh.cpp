// PLY meshes (faces, lists, elements of other kinds) as the model input
// layer takes them before the scene-graph plug-in: the header and body
// check, then the move of map coordinates near their centre on what the
// check passed.
#include "model/input/mesh_shift.h"
#include "model/input/ply_check.h"

#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    std::string reason, copy, shifted;
    if (!lq::check_ply_mesh(bytes, reason, &copy)) return 0;
    const std::string_view read =
        copy.empty() ? std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()) : std::string_view(copy);
    double shift[3] = {0, 0, 0};
    lq::shift_ply_mesh(read, shifted, shift);
    return 0;
}
