// What a model read meets besides meshes: the files it reads (which the
// cache must watch), what it leaves out and why (which the user is told),
// and the budgets that bound what a small file can make it produce.
#pragma once
#include "model/input/model_scene.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lq {

// Bounds of one read. A shared sub-tree (a glTF node or an external tile
// set listed many times) multiplies its content; honest models stay far
// below these.
inline constexpr uint64_t kMaxModelMeshes = 500000;          // meshes, one tile file each
inline constexpr uint64_t kMaxHeldBytes = uint64_t(4) << 30; // a scene read whole into memory
// Further instances of a mesh that is reused (many glTF nodes naming one
// mesh is ordinary; each instance is real data in the project).
inline constexpr uint64_t kMaxRepeatedBytes = uint64_t(1) << 30;
inline constexpr uint64_t kMaxExtraNodeVisits = 1000000;     // glTF node visits beyond the node count
inline constexpr uint64_t kMaxRepeatedTileVisits = 20000;    // tiles of an external tile set read again
inline constexpr uint64_t kMaxTileVisits = 2000000;

struct ModelReadLog {
    // Every file the read opened or looked for, in order (duplicates kept out).
    std::vector<std::string> files;
    // Textures left out, and the distinct reasons.
    uint64_t dropped_textures = 0;
    std::vector<std::string> drop_reasons;
    // Tile contents left out, by kind ("pnts", "i3dm", ...), in order met.
    std::vector<std::pair<std::string, uint64_t>> skipped;
    uint64_t cycles = 0;     // external tile sets that name one above them
    uint64_t too_deep = 0;   // tiles below the depth limit
    uint64_t too_deep_nodes = 0;  // glTF nodes below the depth limit
    // Vertex attributes a primitive names but whose data could not be read
    // whole ("NORMAL", "TEXCOORD_0", "COLOR_0"): the primitives and the
    // vertices that kept the default for it.
    struct AttributeFault {
        std::string attribute;
        uint64_t primitives = 0, vertices = 0;
    };
    std::vector<AttributeFault> attribute_faults;
    // A content placed itself in ECEF (CESIUM_RTC), as a tile set's are.
    bool geocentric = false;

    // Files must lie below this folder (empty: no bound).
    std::string root;
    // Whether meshes are held until the read ends (bytes then count).
    bool held = true;

    uint64_t meshes = 0, bytes = 0, repeated_meshes = 0, repeated_bytes = 0;
    uint64_t max_repeated_bytes = kMaxRepeatedBytes;
    uint64_t tile_visits = 0, repeated_tile_visits = 0;
};

void log_file(ModelReadLog* log, const std::string& path);
void log_dropped_texture(ModelReadLog* log, const std::string& reason);
void log_skipped(ModelReadLog* log, const std::string& kind);
void log_attribute_fault(ModelReadLog* log, const std::string& attribute, uint64_t vertices);
// Counts one mesh against the budgets; false with the refusal in `error`.
bool log_mesh(ModelReadLog* log, const ModelMesh& mesh, bool repeated, std::string& error);
// The notes for the user: dropped textures and skipped contents; empty when
// nothing was left out.
std::string read_log_notes(const ModelReadLog& log);
// "pnts 2、i3dm 1"
std::string skipped_text(const ModelReadLog& log);

}  // namespace lq
