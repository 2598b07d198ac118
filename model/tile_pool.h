// Tiles read and processed in worker processes. The scene-graph library's
// tile reader trusts the file, and a damaged tile can crash it: in this
// process that would end the whole batch, or the desktop program. A batch
// therefore describes its per-tile work as text (the setup of the batch and
// one request per tile), and the pool runs it in "lq-tile-worker" processes
// beside the executable. A tile whose worker dies is tried once more in a
// fresh worker; one whose worker dies again, or does not answer within a
// time limit, is reported as crashed, and the next tile gets a fresh worker.
//
// The same work runs in this process, with the same code, when the worker
// program is not there.
#pragma once
#include "core/progress.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lq {

using TileArgs = std::vector<std::string>;

// The work of one batch: made once from the setup (setup[0] names it), then
// run for every tile. run() may be called from several threads at once.
class TileWork {
public:
    virtual ~TileWork() = default;
    virtual void run(const TileArgs& request, TileArgs& reply) = 0;
};
// Every kind of tile work the tools have; null with err for a bad setup.
std::unique_ptr<TileWork> make_tile_work(const TileArgs& setup, std::string& err);

enum class TileOutcome { Done, Crashed };

// Runs request_of(i) for every i < job_count and hands each reply to
// on_reply, on up to one worker per core. Returns the number of jobs whose
// reply handler threw (counted like the jobs of run_tiles_parallel). Once
// stop (when given) is set, the jobs not yet begun are left undone.
uint64_t run_tiles_pooled(uint64_t job_count, const TileArgs& setup,
                          const std::function<TileArgs(int32_t)>& request_of,
                          const std::function<void(int32_t, TileOutcome, const TileArgs&)>& on_reply,
                          ProgressFn progress, void* user, const std::atomic<bool>* stop = nullptr);

// Minimum x, y, z, then maximum x, y, z; a minimum above its maximum for a
// tile without vertices.
using TileBounds = std::array<double, 6>;
// Reads every tile once in the pool: false for a tile the reader cannot
// read or crashes on. The tools that read tiles in this process (the
// export, the merge, the sampling, the orthophoto) read only the tiles that
// passed. boxes, when given, gets the box of each tile's vertices.
// links, when given, gets for each tile the tiles its PagedLODs name, as
// indices into tiles (child_links below).
std::vector<bool> probe_tiles(const std::vector<std::string>& tiles, std::vector<TileBounds>* boxes = nullptr,
                              std::vector<bool>* covered = nullptr, std::vector<std::vector<long>>* links = nullptr);
// Drops the tiles that did not pass and returns them, in list order. covered,
// when given, gets for each kept tile whether its children cover it (below).
std::vector<std::string> keep_readable_tiles(std::vector<std::string>& tiles, std::vector<bool>* covered = nullptr);

// An inner tile (one that names child files) is a coarse copy of its
// children. It is covered by them when every child it names is a tile of
// the list that reads and shows something: vertices of its own, or children
// of its own that cover it. Only then can a reader of the finest level
// leave it out; otherwise part of its area would show nothing.
// The tile each named child file is, as an index into tiles, or -1 where it
// is no readable tile of the list. A child is the file at the path its tile
// names (children holds those paths), never a file of the same name in
// another folder.
std::vector<std::vector<long>> child_links(const std::vector<std::string>& tiles, const std::vector<bool>& readable,
                                           const std::vector<std::vector<std::string>>& children);
std::vector<bool> tiles_covered_by_children(const std::vector<std::string>& tiles,
                                            const std::vector<bool>& readable,
                                            const std::vector<bool>& has_vertices,
                                            const std::vector<std::vector<std::string>>& children);

// The worker program's main loop on the socket at file descriptor fd.
int tile_worker_main(int fd);

// Where the pool looks for its program; "" forces the work into this process.
std::string tile_worker_program();
// Test seam: a program to use instead ("" for the one beside the executable,
// "-" for none).
void set_tile_worker_program_for_tests(const std::string& path);

// Test seam: how long a tile may keep its worker before it counts as
// unreadable (0 for the usual five minutes).
void set_tile_time_limit_for_tests(double seconds);

// Small codecs for the text of setups and replies.
std::string num_text(double v);
bool text_num(const std::string& s, double& v);
}  // namespace lq
