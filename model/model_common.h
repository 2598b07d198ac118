// Helpers shared by the tile-set tools' batch fronts.
#pragma once
#include "core/platform/platform.h"
#include "core/vector/vector_records.h"
#include "model/tile_pool.h"
#include "model/tileset.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace lq {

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

// True for the reply text of a tile whose output the disk refused.
bool is_refused_output(const std::string& msg);

// The SRSOrigin of the input's metadata.xml; 0,0,0 without a file or an
// origin. Refused (msg holds why) when the file is no XML document or the
// origin is not three finite coordinates.
bool read_usable_srs_origin(const std::string& in, double& x, double& y, double& z, std::string& msg);

// ---- the kinds of tile work (tile_pool.h) ----
std::unique_ptr<TileWork> make_shift_work(const TileArgs& setup, std::string& err);
std::unique_ptr<TileWork> make_clip_work(const TileArgs& setup, std::string& err);
std::unique_ptr<TileWork> make_convert_work(const TileArgs& setup, std::string& err);
std::unique_ptr<TileWork> make_split_work(const TileArgs& setup, std::string& err);
std::unique_ptr<TileWork> make_range_work(const TileArgs& setup, std::string& err);
// Rings travel as raw doubles, so the workers cut by exactly the same lines.
std::string ring_blob(const Ring& ring);
bool blob_ring(const std::string& blob, Ring& ring);

}  // namespace lq
