// The model input layer: makes any supported model input readable by the
// model tools. OSGB tile sets pass through unchanged; OSG-plugin meshes,
// glTF/GLB and 3D Tiles are read into one ModelScene and cached once as a
// normalised OSGB project under the per-user temporary folder.
#pragma once
#include "model/input/map_frame.h"
#include "model/input/model_scene.h"
#include "model/input/read_log.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lq {

ModelInputKind detect_model_input_kind(const std::string& path);

bool read_osg_plugin_model(const std::string& path, const std::string& work_folder, ModelScene& scene,
                           std::string& message);

// Coordinate system and origin from, in this order: the options'
// coordinate system; "lq_crs.txt" beside the model; the model's placement
// file, which is its own "<stem>.metadata.xml" when that exists and the
// folder's "metadata.xml" otherwise (the own file stands alone: a folder
// holding several exports has one "metadata.xml" of whichever came last);
// the projection file "<stem>.prj" (for a folder "model.prj"); the options'
// origin. The first source that names a system gives it; the placement
// file's SRSOrigin is the origin unless the options give one.
void resolve_georeference(const std::string& path, const ModelAdaptOptions& options, ModelScene& scene);
// The placement file exports write beside a model file: "<stem>.metadata.xml"
// in its folder; empty for a folder.
std::string own_metadata_path(const std::string& path);
int32_t epsg_from_wkt(const std::string& text);

bool read_model_scene(const std::string& path, const ModelAdaptOptions& options, ModelScene& scene,
                      std::string& message);
// The same, telling what the read met: the files it read and what it left out.
bool read_model_scene_logged(const std::string& path, const ModelAdaptOptions& options, ModelScene& scene,
                             std::string& message, ModelReadLog& log);
bool read_osg_plugin_model_logged(const std::string& path, const std::string& work_folder, ModelScene& scene,
                                  std::string& message, ModelReadLog* log);

// The steps of the georeference that read_model_scene and the tile-set
// adapter share. The sources (options, "lq_crs.txt", "metadata.xml", the
// projection file) fail only for a placement file that is no XML document,
// or whose SRSOrigin is not three finite coordinates ("0,nan,0", "1,2") while
// the options give no origin.
bool georeference_sources(const std::string& path, const ModelAdaptOptions& options, ModelScene& scene,
                          std::string& message);
void append_georeference_hint(ModelScene& scene);
// From the box of the reader's positions: the local origin of large
// coordinates, the georeference, the frame (UTM for geocentric scenes), the
// hint with the read's notes, and the refusal of a scene without
// georeference when local coordinates are not allowed.
bool settle_scene_frame(const std::string& path, const ModelAdaptOptions& options, ModelScene& scene,
                        const double mn[3], const double mx[3], bool any, const ModelReadLog& log, MapFrame& frame,
                        std::string& message);
bool frame_scene_meshes(const MapFrame& frame, std::vector<ModelMesh>& meshes, std::string& message);

bool write_adapted_project(const ModelScene& scene, const std::string& folder, std::string& message);

// The pieces of the project writer, for writing a project mesh by mesh.
struct ProjectCounts {
    uint64_t meshes = 0, tiles = 0, vertices = 0, triangles = 0, textures = 0;
    // Textures whose bytes the image plug-ins could not decode.
    uint64_t dropped_textures = 0;
};
// Writes "tile_%03zu" of mesh k (with its texture file); false when the
// mesh has nothing to draw or no tile could be written. `texture_dropped`
// tells whether the mesh had a texture that could not be decoded;
// `write_error` is set (write_failed_text of the path) when a file did
// not fit or could not be written, which fails the whole project.
bool write_mesh_tile(const ModelMesh& mesh, size_t k, const std::string& folder, bool* texture_dropped = nullptr,
                     std::string* write_error = nullptr);
// The scene's hint with what writing the tiles left out.
std::string project_hint(const ModelScene& scene, const ProjectCounts& counts);
void count_project_mesh(const ModelMesh& mesh, ProjectCounts& counts);
// "metadata.xml" and "lq_adapt_info.txt" of the scene's coordinate system,
// origin and hint with the given counts; fails when no tile was written.
bool write_project_sidecars(const ModelScene& scene, const ProjectCounts& counts, const std::string& folder,
                            std::string& message);

// The same, with the counts of what was written.
bool write_adapted_project_counted(const ModelScene& scene, const std::string& folder, std::string& message,
                                   ProjectCounts& counts);

// Bound of the normalised-model cache: when a project is written, older
// projects of the same input go, and of the rest the most recently used are
// kept up to this many and this size (a project in use by another instance
// is never removed).
inline constexpr size_t kMaxCachedProjects = 16;
inline constexpr uint64_t kMaxCacheBytes = uint64_t(8) << 30;

// Raised whenever a change to the readers changes the project they write for
// the same input, so that a project an earlier build wrote is not served.
inline constexpr int kModelReaderGeneration = 3;

bool file_change_key(const std::string& path, std::string& key);
std::string hash_hex(const std::string& text);
// The whole change key of an input: the input itself (and for a folder its
// "tileset.json"), the georeference files beside it and the options, since
// each of them changes the project that is written.
std::string model_input_change_key(const std::string& input, const ModelAdaptOptions& options);

bool adapt_model_input(const std::string& input, const ModelAdaptOptions& options, std::string& result_path,
                       std::string& text);

// A normalised project held for the time a tool reads it. While it is held,
// no adaptation's cache pruning, in this process or another, removes it: the
// hold is a shared advisory lock on the project's lock file, and pruning
// takes only projects it can lock exclusively at once.
class ModelProjectHold {
public:
    ModelProjectHold() = default;
    ~ModelProjectHold() { release(); }
    ModelProjectHold(ModelProjectHold&& other) noexcept;
    ModelProjectHold& operator=(ModelProjectHold&& other) noexcept;
    ModelProjectHold(const ModelProjectHold&) = delete;
    ModelProjectHold& operator=(const ModelProjectHold&) = delete;

    bool held() const { return fd_ >= 0; }
    // Every tile the project had when it was taken is still there; false,
    // with the refusal in `message`, when one is gone (a tool that read the
    // project then answered over missing data).
    bool intact(std::string& message) const;
    void release();

private:
    friend bool adapt_model_input(const std::string&, const ModelAdaptOptions&, std::string&, std::string&,
                                  ModelProjectHold&);
    int fd_ = -1;
    std::string folder_;
    std::vector<std::string> tiles_;
};

// The same, keeping the project held in `hold` until the hold is released
// or destroyed (an OSGB input passes through and holds nothing).
bool adapt_model_input(const std::string& input, const ModelAdaptOptions& options, std::string& result_path,
                       std::string& text, ModelProjectHold& hold);

// The shape of run_tool, which lies above this library: the self-test's
// end-to-end step runs tool 7 through it.
using ModelSelftestToolFn = bool (*)(int32_t id, const char* input, const char* output, const double values[6],
                                     const std::string* aux, std::string* message);

bool selftest_pick_input(const std::string& case_folder, std::string& input);
bool run_model_input_selftest(const std::string& case_root, std::string& report, ModelSelftestToolFn run_tool_fn);

}  // namespace lq
