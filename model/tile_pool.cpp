#include "model/tile_pool.h"

#include "core/platform/platform.h"
#include "model/tileset.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace lq {

namespace {

const char kWorkerName[] = "lq-tile-worker";
std::mutex g_program_guard;
std::string g_program_override;
// A tile whose worker has not answered by then is taken for one the reader
// hangs on (a stalled share, a texture that never ends); far above what any
// tile takes to read and cut.
constexpr int64_t kTileTimeLimitMs = 300000;
std::atomic<int64_t> g_time_limit_ms{kTileTimeLimitMs};

// A frame is one message's bytes as the codec writes a text: a 32-bit
// length, then the bytes.
constexpr uint64_t kMaxFrameBytes = uint64_t(1) << 30;

std::string frame(const std::string& bytes) {
    TileWriter w;
    w(bytes);
    return std::move(w.bytes());
}

template <class Recv>
bool receive_frame(Recv&& recv, std::string& out) {
    unsigned char b[4];
    if (!recv(b, 4)) return false;
    const uint64_t len = uint64_t(b[0]) | uint64_t(b[1]) << 8 | uint64_t(b[2]) << 16 | uint64_t(b[3]) << 24;
    if (len > kMaxFrameBytes) return false;
    out.resize(size_t(len));
    return len == 0 || recv(out.data(), size_t(len));
}

// The first frame a worker gets: which work, and its setup.
struct SetupFrame {
    std::string kind, setup;
    template <class M, class F>
    static void fields(M& m, F& f) {
        f(m.kind, m.setup);
    }
};

// The worker's answer to it.
struct SetupAck {
    bool ok = false;
    std::string error;
    template <class M, class F>
    static void fields(M& m, F& f) {
        f(m.ok, m.error);
    }
};

struct Slot {
    ChildProcess child;
    bool ready = false;
};

class Pool {
public:
    Pool(std::string program, const TileKind& kind, const std::string& setup)
        : program_(std::move(program)), setup_(frame(encode_tile_message(SetupFrame{kind.name, setup}))) {}
    ~Pool() {
        for (auto& s : slots_)
            if (s.second) stop_child(s.second->child);
    }
    // False when no worker could be had for this job (the caller then runs
    // it here); crashed is set when the tile took its worker down.
    bool call(const std::string& request, std::string& reply, bool& crashed) {
        crashed = false;
        std::unique_ptr<Slot> s = take();
        if (!s->ready && !start(*s)) {
            give_back(std::move(s));
            return false;
        }
        // A worker may be killed for a reason that is not its tile's (the
        // memory killer, a user's kill): the tile is tried once more in a
        // fresh worker. A tile whose worker dies twice, or that holds it past
        // the time limit, is taken for one the reader cannot read.
        for (int attempt = 0;; ++attempt) {
            ChildProcess& c = s->child;
            bool timed_out = false;
            reply.clear();
            if (child_send(c, request.data(), request.size()) && receive(c, reply, timed_out, g_time_limit_ms.load()))
                break;
            // A worker that hangs is ended like one that died; the next tile
            // gets a fresh worker.
            if (timed_out) kill_child(c);
            else stop_child(c);
            s->ready = false;
            if (timed_out || attempt > 0 || !start(*s)) {
                crashed = true;
                break;
            }
        }
        give_back(std::move(s));
        return true;
    }

private:
    static bool receive(const ChildProcess& c, std::string& out, bool& timed_out, int64_t limit_ms) {
        const int64_t deadline = monotonic_ms() + limit_ms;
        return receive_frame([&](void* p, size_t n) { return child_recv_by(c, p, n, deadline, timed_out); }, out);
    }
    bool start(Slot& s) {
        if (broken_) return false;
        if (!start_child_on_socket({program_, "--socket", "3"}, s.child)) {
            broken_ = true;
            return false;
        }
        std::string bytes;
        SetupAck ack;
        bool timed_out = false;
        // A worker starting on a busy machine may take its time; one that
        // never answers is not used.
        if (!child_send(s.child, setup_.data(), setup_.size()) || !receive(s.child, bytes, timed_out, kTileTimeLimitMs) ||
            !decode_tile_message(bytes, ack) || !ack.ok) {
            // A worker that cannot even take the setup is not one we can use.
            if (timed_out) kill_child(s.child);
            else stop_child(s.child);
            broken_ = true;
            debug_output("[岚栖GIS] 分块工作进程不可用，改在本进程内处理");
            return false;
        }
        s.ready = true;
        return true;
    }
    // A worker ends with the thread that started it, so each thread keeps
    // its own: one handed to another thread would die under that thread's
    // tile when its starter runs out of tiles.
    std::unique_ptr<Slot> take() {
        std::lock_guard<std::mutex> lk(m_);
        std::unique_ptr<Slot>& s = slots_[std::this_thread::get_id()];
        return s ? std::move(s) : std::make_unique<Slot>();
    }
    void give_back(std::unique_ptr<Slot> s) {
        std::lock_guard<std::mutex> lk(m_);
        slots_[std::this_thread::get_id()] = std::move(s);
    }
    std::string program_;
    std::string setup_;
    std::mutex m_;
    std::map<std::thread::id, std::unique_ptr<Slot>> slots_;
    std::atomic<bool> broken_{false};
};

}  // namespace

void set_tile_worker_program_for_tests(const std::string& path) {
    std::lock_guard<std::mutex> lk(g_program_guard);
    g_program_override = path;
}

void set_tile_time_limit_for_tests(double seconds) {
    g_time_limit_ms.store(seconds > 0 ? int64_t(seconds * 1000) : kTileTimeLimitMs);
}

std::string tile_worker_program() {
    {
        std::lock_guard<std::mutex> lk(g_program_guard);
        if (g_program_override == "-") return {};
        if (!g_program_override.empty()) return g_program_override;
    }
    // Only the program beside the executable: never one found on PATH.
    const std::string p = exe_dir() + kWorkerName;
    return (path_is_file(p) && ::access(p.c_str(), X_OK) == 0) ? p : std::string();
}

uint64_t run_tiles_pooled(uint64_t job_count, const TileKind& kind, const std::string& setup,
                          const std::function<std::string(int32_t)>& request_of,
                          const std::function<void(int32_t, TileOutcome, std::string_view)>& on_reply,
                          ProgressFn progress, void* user, const std::atomic<bool>* stop) {
    if (job_count == 0) return 0;
    std::string err;
    // The work is made here too: it checks the setup, and serves every job
    // for which no worker can be had.
    std::unique_ptr<TileWork> local = kind.make(setup, err);
    if (!local) {
        debug_output("[岚栖GIS] 分块任务设置无效: " + std::string(kind.name) + " " + err);
        return job_count;
    }
    const std::string program = tile_worker_program();
    std::unique_ptr<Pool> pool = program.empty() ? nullptr : std::make_unique<Pool>(program, kind, setup);
    TileJob job = [&](int32_t i) {
        if (stop && stop->load()) return;
        const std::string request = request_of(i);
        std::string reply;
        bool crashed = false;
        if (!pool || !pool->call(frame(request), reply, crashed)) reply = local->run(request);
        on_reply(i, crashed ? TileOutcome::Crashed : TileOutcome::Done, reply);
    };
    return run_tiles_parallel(job_count, 0, job, progress, user);
}

int tile_worker_main(int fd, const std::vector<TileKind>& kinds) {
    // A worker stuck in a tile must not outlive the program that waits for it.
    if (!end_with_parent(fd)) return 1;
    // The scene-graph library writes its notices to the standard output;
    // they go to the error stream, and the requests come on fd alone.
    ::dup2(2, 1);
    ChildProcess self;
    self.fd = fd;
    auto recv = [&](void* p, size_t n) { return child_recv(self, p, n); };
    std::string bytes;
    SetupFrame setup;
    if (!receive_frame(recv, bytes) || !decode_tile_message(bytes, setup)) return 1;
    SetupAck ack;
    std::unique_ptr<TileWork> work;
    for (const TileKind& k : kinds)
        if (setup.kind == k.name) work = k.make(setup.setup, ack.error);
    if (!work && ack.error.empty()) ack.error = "unknown " + setup.kind;
    ack.ok = work != nullptr;
    const std::string answer = frame(encode_tile_message(ack));
    if (!child_send(self, answer.data(), answer.size()) || !work) return 1;
    preload_osg_plugins();
    std::string request;
    while (receive_frame(recv, request)) {
        const std::string out = frame(work->run(request));
        if (!child_send(self, out.data(), out.size())) return 1;
    }
    return 0;
}

}  // namespace lq
