// The framework every tile-set tool shares: finding the tiles of a model
// input, mapping each input tile to its output file, the parallel tile
// runner and the node read/write convention. A batch's accounting lives in
// model/tile_batch.h.
#pragma once
#include "core/progress.h"
#include "model/input/image_write.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace osg {
class Node;
}

namespace lq {

// ---- paths ---------------------------------------------------------------
// The ANSI code page of the original is UTF-8 here: the conversion is a copy
// into the caller's buffer, refusing invalid UTF-8 like a failed conversion.
void utf8_to_acp_path_2(const char* utf8, char* out, int out_size);
bool is_directory_utf8(const char* utf8);
// Creates every missing level; errors are left to the later write.
void make_dirs(const std::string& path);
// io_error, when given, gets the cause of a failed copy (an errno value, 0
// when unknown).
bool copy_file_utf8(const char* src, const char* dst, int* io_error = nullptr);
bool check_output_dir(const char* out_folder, std::string* err);
std::string relative_tile_path(const std::string& tile, const std::string& base);
// Output file of a tile under an output folder; creates its folder unless
// told to leave that to the moment something is written there.
std::string tile_output_path(const std::string& tile, const std::string& base,
                             const std::string& out_folder, bool create_folder = true);
void make_parent_dirs(const std::string& file);
// A text cut to at most max_bytes without splitting a UTF-8 sequence.
std::string cut_utf8(const std::string& text, size_t max_bytes);

// ---- discovery -----------------------------------------------------------
bool collect_model_files(const char* input, std::vector<std::string>* tiles, std::string* base,
                         std::string* err);
void walk_model_folder(const std::string& folder, std::vector<std::string>* tiles);

// The refusal of an output that would overwrite or sit over the input tiles.
extern const char* const kOutputIsInput;
// True when writing into out_folder could touch the input: the folder is the
// base folder, one of its ancestors, or holds one of the tiles.
bool output_overlaps_input(const std::string& out_folder, const std::string& base,
                           const std::vector<std::string>& tiles);
// True when the input is a folder and out_folder lies inside it: a later
// run over the input would take the outputs for tiles.
bool output_inside_input_folder(const std::string& out_folder, const std::string& input);
// True when out_file names an input tile (after links and "..").
bool output_file_is_input(const std::string& out_file, const std::vector<std::string>& tiles);

// ---- writes the output's file system refuses -------------------------------
// write_failed_text (core/text/write_failed.h) is the text of an output the
// disk cannot take, followed by its path.
// True for the causes that are the output's and not the data's: a full
// disk or quota, a read-only file system, no permission. A batch stops at
// the first of them: every further tile would fail the same way.
bool storage_refused(int io_error);

// ---- runner ----------------------------------------------------------------
using TileJob = std::function<void(int32_t index)>;

// Runs job(i) for every i < job_count on min(cores, job_count) threads. A
// job that throws is counted and the batch goes on; the return value is the
// number of such jobs.
uint64_t run_tiles_parallel(uint64_t job_count, int32_t thread_count, const TileJob& job,
                            ProgressFn progress, void* user);
// Loads the node and image plug-ins once, before tiles are read in parallel.
void preload_osg_plugins();
// Hardware threads, 4 when unknown.
int32_t tile_thread_default();

// ---- node services -------------------------------------------------------
extern std::mutex osg_read_mutex;
osg::Node* read_node_with_options(const std::string& path);
// Writes through a temporary file beside the target (same extension, so the
// same plug-in) and renames it over the target; a failed write leaves no file
// and an existing target untouched.
// io_error, when given, gets the cause of a failed write (an errno value, 0
// when the writer failed for a reason of its own).
bool write_node_with_options(osg::Node& node, const std::string& path, int* io_error = nullptr);
// The same for the formats of other programs (OBJ and the like): the file
// and any side files its writer makes (an OBJ's .mtl) are written in a
// private folder beside the target under their final names and moved in
// beside it, the main file last. Images that the format does not embed are
// written beside it as texture_stem_N.jpg and named relative to it; with an
// empty texture_stem the images keep the names they have.
// Such writers may not tell a write cut short by a full disk: a disk left
// without room after them is taken for one that could not hold the file.
bool write_model_file(osg::Node& node, const std::string& path, const std::string& texture_stem,
                      int* io_error = nullptr);
void fix_pagedlod_refs(osg::Node& node);
bool node_has_geometry(osg::Node& node);
bool model_has_geometry(const char* utf8_path);
int32_t tile_lod_level(const std::string& path);

// ---- double-precision tiles ------------------------------------------------
// A tile may store its arrays in double precision. The readers that work in
// floats (the exports and the samplers) take it through float copies of its
// vertices, normals, colours and texture coordinates; tile coordinates are
// local to the set's origin, so nothing is subtracted first. A tile with a
// coordinate that a float holds no closer than a millimetre (kFloatExactLimit
// and beyond) is refused instead: false, and the node is left as it was.
extern const double kFloatExactLimit;
bool narrow_double_arrays(osg::Node& node);
// The note a tool adds for the tiles it refused so, "" for none.
std::string far_tiles_note(size_t count);
}  // namespace lq
