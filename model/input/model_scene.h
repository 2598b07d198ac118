// The one in-memory model of the model input layer, filled by every reader
// (OSG-plugin meshes, glTF/GLB, 3D Tiles) and written out as a normalised
// OSGB project, and the options of the layer.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace lq {

// Row-major 4x4 matrix applied to column vectors; translation in m[3], m[7], m[11].
struct Mat4 {
    double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

using ModelInputKind = int32_t;
constexpr ModelInputKind kModelInputOsgb = 0;
constexpr ModelInputKind kModelInputOsgPlugin = 1;
constexpr ModelInputKind kModelInputGltf = 2;
constexpr ModelInputKind kModelInput3dTiles = 3;
constexpr ModelInputKind kModelInputUnsupported = 4;

struct MeshVertex {
    float position[3] = {0, 0, 0};
    float normal[3] = {0, 0, 1};
    float uv[2] = {0, 0};
    float colour[3] = {0.78f, 0.78f, 0.78f};
};

struct ModelMesh {
    std::string name;
    int32_t level = 0;
    std::vector<MeshVertex> vertices;
    std::vector<uint32_t> indices;
    std::vector<uint8_t> texture_bytes;
    std::string texture_type;
    // Wrap modes of the texture along s and t, as GL enums: 0x2900 clamp,
    // 0x812F clamp to edge, 0x8370 mirrored repeat, 0x2901 repeat.
    int32_t texture_wrap[2] = {0x2900, 0x2900};
    double bounds[6] = {0, 0, 0, 0, 0, 0};
    Mat4 matrix;
    // While a reader works, positions may be kept relative to this point, so
    // that large coordinates (geocentric tiles) keep their precision until the
    // scene's origin is chosen. read_model_scene folds it in; it is zero in
    // every scene it hands out.
    double anchor[3] = {0, 0, 0};
};

struct ModelScene {
    std::vector<ModelMesh> meshes;
    double origin[3] = {0, 0, 0};
    std::string srs;
    int32_t epsg = 0;
    bool georeferenced = false;
    bool layered = false;
    ModelInputKind kind = kModelInputUnsupported;
    std::string hint;
};

struct ModelAdaptOptions {
    int32_t epsg = 0;
    double origin[3] = {0, 0, 0};
    bool use_origin = false;
    bool allow_local = true;
    std::string work_folder;
};

void destroy_model_adapt_options(ModelAdaptOptions& o);

const char* model_input_kind_name(ModelInputKind kind);

uint64_t scene_vertex_count(const ModelScene& scene);
uint64_t scene_triangle_count(const ModelScene& scene);
uint64_t scene_texture_count(const ModelScene& scene);
void scene_mesh_bounds(ModelScene& scene);
// Widens the box by every position (anchor + position) of the meshes.
void position_box(const std::vector<ModelMesh>& meshes, double mn[3], double mx[3], bool& any);
std::string model_scene_summary(const ModelScene& scene);

// Adds every mesh's anchor to its positions (as doubles) and zeroes it.
void fold_mesh_anchors(ModelScene& scene);

// Keeps the whole triangles whose three indices name existing vertices and
// drops an incomplete tail. False when no triangle is left (for an empty
// list, when there are fewer than three vertices).
bool drop_bad_triangles(ModelMesh& mesh);

// A text cut to at most max_bytes without splitting a UTF-8 sequence.
std::string cut_utf8_text(const std::string& text, size_t max_bytes);

// Fixed-point decimal in the C locale, as "%.9f" would write it there.
std::string format_fixed(double v, int decimals);

}  // namespace lq
