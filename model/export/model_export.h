// Model export to OBJ, PLY, STL, 3D Tiles and the scene-graph plug-in
// formats (tool 12), surface sampling into point clouds (tool 10) and the
// top-down orthophoto of a tile set (tool 11).
#pragma once
#include "core/progress.h"
#include "model/image_pixels.h"

#include <cstdint>
#include <string>
#include <vector>

namespace osg {
class Geometry;
class Group;
class Image;
class Node;
template <class T> class ref_ptr;
}  // namespace osg

namespace lq {

// ---- tool entries as run_tool calls them ----
bool export_model(const std::string& in, const std::string& out, int format, std::string& msg,
                  ProgressFn fn, void* user);
bool model_to_pointcloud(const std::string& in, const std::string& out, int format,
                         double spacing, std::string& msg, ProgressFn fn, void* user);
bool model_to_ortho(const std::string& in, const std::string& out, bool window, double x0,
                    double y0, int width, int height, double resolution, std::string& msg,
                    ProgressFn fn, void* user);

// ---- mesh collection ----
struct CollectedMesh {
    std::vector<float> xyz;          // x, y, z per vertex, as stored in the tile
    std::vector<float> uv;           // u, v per vertex of unit 0, or empty
    std::vector<uint32_t> indices;   // whole triangles, every index < vertex count
    std::string texture;             // file name inside the texture folder, or empty
    float colour[3] = {0.7f, 0.7f, 0.7f};
    bool has_uv = false;
    size_t vertex_count() const { return xyz.size() / 3; }
};

enum ExportFormat : int32_t {
    kExportObj = 0,
    kExport3dTiles = 1,
    kExportStl = 2,
    kExportPly = 3,
    kExportFbx = 4,
    kExportIve = 5,
    kExportOsgb = 6,
};

bool export_model(const char* input, const char* output, int32_t format, std::string* err,
                  ProgressFn progress, void* user);
std::string export_file_stem(const char* input, const std::string& output);
// Appends the triangle meshes of every tile of the input; textures are written
// as stem_n.jpg into texture_folder and their paths added to written.
// unreadable gets the tiles that could not be read, named relative to the
// input.
bool collect_osgb_meshes(const char* input, std::vector<CollectedMesh>* meshes,
                         const std::string& texture_folder, const std::string& stem,
                         std::string* err, ProgressFn progress, void* user,
                         std::vector<std::string>* written = nullptr, size_t* far_tiles = nullptr,
                         std::vector<std::string>* unreadable = nullptr);
// Runs the mesh collector over one node; false (nothing collected) for a
// tile whose double-precision coordinates no float holds (narrow_double_arrays).
// A texture that could not be written for want of disk space or rights
// sets write_error (when given) to the failure text; without it the mesh
// stays untextured.
bool collect_node_meshes(osg::Node& node, std::vector<CollectedMesh>* meshes,
                         const std::string& texture_folder, int32_t* texture_counter,
                         const std::string& stem, std::vector<std::string>* written = nullptr,
                         std::string* write_error = nullptr);
// Appends the triangle indices of the GL_TRIANGLES sets; a triangle naming a
// vertex beyond the array is dropped.
void collect_triangles(osg::Geometry* geometry, std::vector<uint32_t>* indices);
// Push-pull filling of the near-black pixels of a 3-byte image.
void fill_texture_holes(osg::Image* image);

// ---- texture atlas ----
bool build_texture_atlas(std::vector<CollectedMesh>* meshes, const std::string& folder,
                         const std::string& stem, std::string* msg,
                         std::vector<std::string>* written = nullptr);

// ---- single-file writers ----
bool write_obj_model(const char* input, const char* output, std::string* err, ProgressFn progress,
                     void* user);
bool write_ply_model(const char* input, const char* output, std::string* err, ProgressFn progress,
                     void* user);
bool write_stl_model(const char* input, const char* output, std::string* err, ProgressFn progress,
                     void* user);
// The writers over collected meshes; files go through a temporary beside the
// target. Return false with err on a write failure.
bool write_obj_file(const std::vector<CollectedMesh>& meshes, const std::string& path,
                    const std::string& mtl_path, const std::string& mtl_name, std::string* err);
bool write_ply_file(const std::vector<CollectedMesh>& meshes, const std::string& path,
                    size_t* texture_count, std::string* err);
bool write_stl_file(const std::vector<CollectedMesh>& meshes, const std::string& path,
                    uint64_t* triangles, std::string* err);

// ---- glTF / b3dm ----
struct GlbBufferView {
    uint64_t byte_offset = 0;
    uint64_t byte_length = 0;
    uint32_t target = 0;  // 34962 vertex data, 34963 indices, 0 other
};
void append_buffer_view(std::vector<uint8_t>* bin, const void* data, uint64_t length,
                        std::vector<GlbBufferView>* views);
bool write_b3dm(const std::vector<CollectedMesh>& meshes, const std::string& texture_folder,
                std::vector<uint8_t>* out, uint64_t* triangles);

// ---- 3D Tiles ----
struct TileBox {
    float v[12] = {0};  // centre, x half-axis, y half-axis, z half-axis
};
void tile_box_from_meshes(const std::vector<CollectedMesh>& meshes, TileBox* box);
double box_geometric_error(const TileBox& box);
std::string format_tile_box(const TileBox& box);
void pagedlod_child_files(osg::Node* node, std::vector<std::string>* files);
bool export_3d_tiles(const char* input, const char* output, std::string* err, ProgressFn progress,
                     void* user);

// ---- plug-in formats ----
osg::ref_ptr<osg::Group> build_export_geode(const std::vector<CollectedMesh>& meshes,
                                            const std::string& texture_folder);
bool export_via_osg_plugin(const char* input, const char* output, const char* extension,
                           std::string* err, ProgressFn progress, void* user);

// ---- surface sampling ----
enum PointSampleFormat : int32_t { kSampleXyz = 0, kSamplePly = 1, kSampleLas = 2, kSampleLaz = 3 };

struct SampleTexture {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};
// Decodes the unit-0 texture of a geometry for colour sampling; -1 when the
// sampler must use vertex colours.
int32_t cache_texture_rgba_lazy(std::vector<SampleTexture>* textures, osg::Geometry* geometry);

bool model_to_pointcloud(const char* input, const char* output, int32_t format, double spacing,
                         std::string* msg, ProgressFn progress, void* user);
bool model_to_pointcloud_with_origin(const char* input, const char* output, int32_t format,
                                     double spacing, double ox, double oy, double oz,
                                     std::string* msg, ProgressFn progress, void* user);
bool sample_model_surface(const char* input, std::vector<float>* points, std::vector<float>* colours,
                          double ox, double oy, double oz, double spacing, std::string* msg,
                          ProgressFn progress, void* user);
uint64_t voxel_key(double x, double y, double z, double s);
int64_t write_sampled_points(const char* output, const std::vector<float>& points,
                             const std::vector<float>& colours, double ox, double oy, double oz,
                             int32_t format, double writer_spacing, std::string* msg,
                             ProgressFn progress, void* user, int base, int span,
                             const std::string& crs_wkt = {});
// crs_wkt: the system the points are in, declared in the file's records.
int64_t write_las_rgb(const char* path, const std::vector<float>& points,
                      const std::vector<float>& colours, double ox, double oy, double oz,
                      double writer_spacing, std::string* msg, ProgressFn progress, void* user,
                      int base, int span, const std::string& crs_wkt = {});
bool run_laszip(const std::string& in, const std::string& out, std::string* msg);

// ---- orthophoto ----
struct OrthoTexture {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};
int32_t cache_texture_rgba(std::vector<OrthoTexture>* textures, osg::Geometry* geometry);
void ortho_sample_texture(const std::vector<OrthoTexture>& textures, int32_t index, float u, float v,
                          float out[3]);
// The coordinate system the orthophoto declares, from metadata.xml: an EPSG
// code or WKT as given, ENU:lat,lon as the orthographic projection there;
// "" with why when there is none PROJ can place.
std::string ortho_crs_text(const char* input, double x, double y, double z, std::string& why);
// A set in a geographic system has its origin in degrees, which cannot take
// the tiles' metres: it stands in east-north-up metres at the origin's
// latitude and longitude, like a set spelt ENU:lat,lon. True for such a set.
bool origin_in_degrees(const char* input, double ox, double oy, double oz, double& lat, double& lon);
// The orthographic projection at a geodetic point, whose map metres are the
// east and north metres there.
std::string orthographic_at(double lat, double lon);
bool model_to_ortho(const char* input, const char* output, bool window, double wx, double wy,
                    double ww, double wh, double resolution, std::string* msg, ProgressFn progress,
                    void* user);

}  // namespace lq
