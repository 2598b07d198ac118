// Tiles read and processed in worker processes. The scene-graph library's
// tile reader trusts the file, and a damaged tile can crash it: in this
// process that would end the whole batch, or the desktop program. A batch
// therefore describes its per-tile work as messages (the setup of the batch
// and one request per tile, model/tile_messages.h), and the pool runs it in
// "lq-tile-worker" processes beside the executable. A tile whose worker dies
// is tried once more in a fresh worker; one whose worker dies again, or does
// not answer within a time limit, is reported as crashed, and the next tile
// gets a fresh worker.
//
// The same work runs in this process, with the same code, when the worker
// program is not there. The pool knows no kind of work itself: the caller
// hands it the kind, and the worker program finds the kind by its name in
// the table of its own main.
#pragma once
#include "core/progress.h"
#include "model/tile_codec.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace lq {

// The work of one batch: made once from the setup, then run for every tile.
// run() may be called from several threads at once; a request it cannot
// read gets an empty reply, which the batch takes for a crashed tile.
class TileWork {
public:
    virtual ~TileWork() = default;
    virtual std::string run(std::string_view request) = 0;
};

// Null with err for a setup the work cannot take.
using TileWorkFactory = std::unique_ptr<TileWork> (*)(std::string_view setup, std::string& err);

// A kind of tile work: the name the worker program knows it by, and its
// factory.
struct TileKind {
    const char* name;
    TileWorkFactory make;
};

enum class TileOutcome { Done, Crashed };

// Runs request_of(i) for every i < job_count and hands each reply to
// on_reply, on up to one worker per core. Returns the number of jobs whose
// reply handler threw (counted like the jobs of run_tiles_parallel). Once
// stop (when given) is set, the jobs not yet begun are left undone.
uint64_t run_tiles_pooled(uint64_t job_count, const TileKind& kind, const std::string& setup,
                          const std::function<std::string(int32_t)>& request_of,
                          const std::function<void(int32_t, TileOutcome, std::string_view)>& on_reply,
                          ProgressFn progress, void* user, const std::atomic<bool>* stop = nullptr);

// A kind together with the types of its messages, so that a batch cannot
// hand it a setup, or read a reply, of another kind.
template <class Setup, class Request, class Reply>
struct TypedTileKind {
    TileKind kind;
};

// The work of a typed kind: one request in, one reply out.
template <class Request, class Reply>
class TypedTileWork : public TileWork {
public:
    std::string run(std::string_view bytes) final {
        Request q;
        if (!decode_tile_message(bytes, q)) return {};
        return encode_tile_message(work(q));
    }
    virtual Reply work(const Request& q) = 0;
};

// run_tiles_pooled in messages. The reply is null for a tile whose worker
// died, hung, or answered with anything but one whole reply.
template <class Setup, class Request, class Reply>
uint64_t run_tiles(uint64_t job_count, const TypedTileKind<Setup, Request, Reply>& kind,
                   const std::type_identity_t<Setup>& setup,
                   const std::type_identity_t<std::function<Request(int32_t)>>& request_of,
                   const std::type_identity_t<std::function<void(int32_t, const Reply*)>>& on_reply,
                   ProgressFn progress, void* user, const std::atomic<bool>* stop = nullptr) {
    return run_tiles_pooled(
        job_count, kind.kind, encode_tile_message(setup),
        [&](int32_t i) { return encode_tile_message(request_of(i)); },
        [&](int32_t i, TileOutcome o, std::string_view bytes) {
            Reply r;
            const bool whole = o == TileOutcome::Done && decode_tile_message(bytes, r);
            on_reply(i, whole ? &r : nullptr);
        },
        progress, user, stop);
}

// The worker program's main loop on the socket at file descriptor fd: the
// setup names one of kinds.
int tile_worker_main(int fd, const std::vector<TileKind>& kinds);

// Where the pool looks for its program; "" forces the work into this process.
std::string tile_worker_program();
// Test seam: a program to use instead ("" for the one beside the executable,
// "-" for none).
void set_tile_worker_program_for_tests(const std::string& path);

// Test seam: how long a tile may keep its worker before it counts as
// unreadable (0 for the usual five minutes).
void set_tile_time_limit_for_tests(double seconds);

}  // namespace lq
