// glTF 2.0 / GLB and 3D Tiles 1.0 readers of the model input layer.
#pragma once
#include "model/input/json_reader.h"
#include "model/input/model_scene.h"
#include "model/input/read_log.h"

#include <functional>
#include <string>
#include <vector>

namespace lq {

struct GltfContext {
    JsonDoc doc;
    std::vector<std::vector<uint8_t>> buffers;
    std::string base_folder;
    // Where a named file is looked for when it is not in the base folder
    // (for a b3dm: its tile set's folder; empty: nowhere else).
    std::string fallback_folder;
    std::string error;
    // A node listed many times over shared sub-trees instantiates its mesh
    // again each time: a file of a few hundred bytes can ask for millions of
    // copies and exhaust memory. The vertices of all instances are budgeted.
    uint64_t max_instanced_vertices = uint64_t(1) << 27;
    uint64_t instanced_vertices = 0;
    // Budgets, the files read and what was left out; shared by the contents
    // of one tile set. Without one the context keeps its own.
    ModelReadLog* log = nullptr;
    ModelReadLog own_log;
    // Files the document names must lie below this folder (empty: the base
    // folder).
    std::string root;
    // The axis that is up in the document: 'Y' as glTF defines it; a tile set
    // may declare 'Z' (or 'X') for its contents.
    char up_axis = 'Y';
    // Per entry of "meshes", how often a node has instantiated it.
    std::vector<uint32_t> instances;
    uint64_t node_visits = 0;
    // Nodes of this document that the depth limit left unread.
    uint64_t too_deep = 0;
    // A required texture extension this reader cannot decode: every texture
    // of the document is then left out, counted, with this name.
    std::string texture_blocker;
    // The required extensions that made check_gltf_extensions refuse.
    std::string refused_extensions;
};

ModelReadLog& gltf_log(GltfContext& ctx);

struct GltfDiagnostics {
    int32_t walk = 0;
    int32_t mesh = 0;
    int32_t prim = 0;
    int32_t skip = 0;
};
// Per thread, so two reads at the same time cannot mix their counts.
GltfDiagnostics& gltf_diagnostics();

Mat4 matrix_from_column_major(const std::vector<double>& numbers);
Mat4 matrix_from_trs(const std::vector<double>& t, const std::vector<double>& r, const std::vector<double>& s);
Mat4 matrix_multiply(const Mat4& a, const Mat4& b);
void transform_point(const Mat4& m, double x, double y, double z, double out[3]);

// The parent matrix works in the Z-up frame of the model tools: a glTF
// position p under the node world matrix N is stored as parent · A · N · p,
// where A turns Y-up into Z-up, (x, y, z) -> (x, -z, y). With the identity as
// parent this is the plain axis change of a standalone glTF; for 3D Tiles the
// content is turned first and RTC_CENTER and the tile transforms follow, in
// the order 3D Tiles 1.0 gives them.
bool read_gltf_file(const std::string& path, const Mat4& parent, std::vector<ModelMesh>& meshes,
                    std::string& error);
// The same with a prepared context (its log, root and up axis are used; its
// base folder becomes the file's folder).
bool read_gltf_file_with(GltfContext& ctx, const std::string& path, const Mat4& parent,
                         std::vector<ModelMesh>& meshes, std::string& error);
bool parse_gltf_document(GltfContext& ctx, const std::vector<uint8_t>& json, std::vector<uint8_t>* bin,
                         const Mat4& parent, std::vector<ModelMesh>& meshes, std::string& error);
// The BIN bytes, when given, become buffer 0; they are moved, not copied,
// since a GLB's binary chunk is most of the file.
bool load_gltf_buffers(GltfContext& ctx, std::vector<uint8_t>* bin);
bool read_gltf_accessor(GltfContext& ctx, int32_t accessor, std::vector<double>& values, int32_t& components,
                        size_t& count);
bool read_gltf_image(GltfContext& ctx, int32_t image, ModelMesh& mesh);
// Refuses a document that requires an extension this reader cannot do
// without (the message names it); notes a required texture-only extension in
// the context and the compression a document uses in `compression`.
bool check_gltf_extensions(GltfContext& ctx, std::string& error, std::string& compression);
bool base64_decode(const char* text, size_t length, std::vector<uint8_t>& bytes);
bool base64_decode(const std::string& text, std::vector<uint8_t>& bytes);
int32_t gltf_accessor_node(const GltfContext& ctx, int32_t value);
int32_t gltf_type_components(const std::string& type);

// Splits the GLB container that starts at `start` of the bytes into its last
// JSON and last BIN chunk; the bytes are consumed (the BIN chunk takes them
// over). On false, failure is 0 for a missing magic or too short a content,
// 1 for no JSON chunk, 2 for binary glTF 1.0.
bool split_glb(std::vector<uint8_t>& bytes, size_t start, size_t min_size, std::vector<uint8_t>& json,
               std::vector<uint8_t>& bin, int& failure);
// The message of a split_glb failure, for a .glb file (empty path) or the
// GLB inside the b3dm at the path.
std::string glb_failure_text(int failure, const std::string& b3dm_path);
inline constexpr const char* kGltf1Refusal = "glTF 1.0 内容暂不支持（仅读取 glTF 2.0）";

bool read_3d_tiles(const std::string& input, ModelScene& scene, std::string& error);
bool read_3d_tiles_logged(const std::string& input, ModelScene& scene, std::string& error, ModelReadLog& log);
// The same walk, handing the meshes of each tile content (levels set) to
// `sink` and then letting them go, so that a large tile set is never held
// whole. `sink` returns false to stop the walk (the result is then false
// with whatever the sink put into the error). mesh_count counts the meshes
// handed over; a walk that hands over none fails as read_3d_tiles does.
// Contents that are tile sets themselves are followed; point clouds,
// instanced and composite tiles are skipped and counted in the log.
using TileMeshSink = std::function<bool(std::vector<ModelMesh>& meshes, std::string& error)>;
bool read_3d_tiles_streamed(const std::string& input, const TileMeshSink& sink, size_t& mesh_count,
                            std::string& error, ModelReadLog& log);
// The box centre of large coordinates: true, with the centre, when the sum
// of its absolute coordinates reaches 100000.
bool large_coordinate_centre(const double mn[3], const double mx[3], double centre[3]);
bool read_3d_tile_content(const std::string& address, const std::string& base, const Mat4& tile,
                          std::vector<ModelMesh>& meshes, std::string& error);
// One b3dm, glb or gltf content at `path`, read with the tile set's log,
// root and up axis.
bool read_3d_tile_file(const std::string& path, const std::string& base, const Mat4& tile, ModelReadLog& log,
                       char up_axis, std::vector<ModelMesh>& meshes, std::string& error);
void localize_large_coordinates(ModelScene& scene);

}  // namespace lq
