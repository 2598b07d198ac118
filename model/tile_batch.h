// What a batch over a tile set holds and says, shared by the tile-set tools
// and the exports: its input and output folder (the refusal of an output
// over the input, the lock on the output folder), the files it made and
// takes away again when it fails, the sidecar it copies, and the
// accounting of the tiles it could not read, write or process.
#pragma once
#include "core/platform/platform.h"
#include "model/tileset.h"

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace lq {

// ---- the failure record --------------------------------------------------------
// How many of the tiles it could not read a tool names.
constexpr size_t kNamedTiles = 5;
// The first names joined by "、", with " 等" when total is more than shown.
std::string tile_name_list(const std::vector<std::string>& names, size_t total);

struct BatchCounters {
    std::mutex guard;
    std::string first_error;
    std::atomic<int32_t> read_failures{0};
    std::atomic<int32_t> write_failures{0};
    std::atomic<int32_t> process_failures{0};
    // The first (in list order) of the tiles that could not be read, as
    // named to the user.
    std::set<std::string> unreadable;
};

// tile, when given, names the tile to the user should it be unreadable.
void record_tile_error(BatchCounters& c, const std::string& err, const std::string& tile = {});
// Keeps the name among the first few unreadable tiles of the batch.
void note_unreadable_tile(BatchCounters& c, const std::string& tile);
// The first few unreadable tiles in list order.
std::vector<std::string> unreadable_tile_names(BatchCounters& c);
std::string format_batch_summary(BatchCounters& c, uint64_t tile_count);

// Files a batch created, so that a failed batch can take them away again.
class CreatedFiles {
public:
    // Notes whether the output folder exists before the batch makes it; a
    // folder the batch made and left without a file is taken away again.
    void watch_root(const std::string& folder);
    // Notes, before anything makes it, whether a folder below the output
    // would be new: the outermost missing one is taken away again with the
    // rest when it holds nothing but folders.
    void watch_folder(const std::string& folder);
    void add(const std::string& path);
    void remove_all();
private:
    std::mutex guard_;
    std::vector<std::string> paths_;
    std::string new_root_;
    std::set<std::string> new_folders_;
};

// The note on tiles left out because they cannot be read, naming the first
// few (relative to base when given), "" for none.
std::string unreadable_tiles_note(const std::vector<std::string>& tiles, const std::string& base = {});

// ---- one batch ------------------------------------------------------------------

struct BatchInput {
    std::vector<std::string> tiles;
    std::string base;
};

// What one batch holds while it runs: its tiles, the files it made (taken
// away again when it fails) and the lock on its output folder.
struct BatchRun {
    BatchInput in;
    CreatedFiles created;
    FolderLock lock;
    // A failed batch: the folder is let go and what it made taken away.
    void discard() {
        lock.release();
        created.remove_all();
    }
};

// Discovery, the refusal of an output over or inside the input, the lock on
// the output folder, and (when asked) the creation and probe of the output
// folder; msg holds the refusal.
bool batch_prologue(const std::string& in, const std::string& out, BatchInput& bi, std::string& msg,
                    bool check_writable);
bool open_batch(const std::string& in, const std::string& out, BatchRun& run, std::string& msg);
// The refusal of a second run while another holds the output folder.
bool lock_output_folder(FolderLock& lock, const std::string& folder, std::string& msg);
extern const char* const kFolderBusy;
// Copies the input's sidecar into out_folder; returns true when a new file was
// made there (false also when nothing was found or source and target are one).
bool copy_metadata_xml(const char* input, const char* out_folder);
// Copies the sidecar into folder and remembers it when it is new there.
void copy_sidecar(const std::string& in, const std::string& folder, CreatedFiles& created);
std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool exists_now(const std::string& p);

// The counts of a batch whose tiles succeed or are skipped one by one.
struct TileTally {
    std::atomic<int32_t> succeeded{0}, failed{0}, outside{0};
    BatchCounters counters;
    // Set at the first tile whose output the disk refused: the batch stops.
    std::atomic<bool> stop{false};
    // tile names the tile to the user (relative to the input) should it be
    // unreadable.
    void fail(const std::string& msg, const std::string& tile = {});
    // The tile's reader died in its worker: the tile is unreadable.
    void crashed(const std::string& tile);
    // The disk refused a tile's output: msg is the refusal, naming the file.
    void refuse(const std::string& msg);
    // The first refusal, "" for none.
    std::string refusal();
    // "跳过 N" and, when N > 0, what the skipped tiles were.
    std::string skipped();

private:
    std::string refusal_;
};

// The SRSOrigin of the input's metadata.xml; 0,0,0 without a file or an
// origin. Refused (msg holds why) when the file is no XML document or the
// origin is not three finite coordinates.
bool read_usable_srs_origin(const std::string& in, double& x, double& y, double& z, std::string& msg);

}  // namespace lq
