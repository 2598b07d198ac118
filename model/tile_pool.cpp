#include "model/tile_pool.h"

#include "core/platform/platform.h"
#include "model/model_common.h"
#include "model/tileset.h"

#include <osg/Geometry>
#include <osg/Node>

#include <algorithm>

#include <atomic>
#include <charconv>
#include <cmath>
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

// Frames: a 32-bit count of strings, then each string as a 32-bit length
// and its bytes, little-endian.
void put_u32(std::string& o, uint32_t v) {
    for (int i = 0; i < 4; ++i) o.push_back(char(uint8_t(v >> (8 * i))));
}

std::string encode(const TileArgs& a) {
    std::string o;
    put_u32(o, uint32_t(a.size()));
    for (const auto& s : a) {
        put_u32(o, uint32_t(s.size()));
        o += s;
    }
    return o;
}

template <class Recv>
bool decode(Recv&& recv, TileArgs& out) {
    auto u32 = [&](uint32_t& v) {
        unsigned char b[4];
        if (!recv(b, 4)) return false;
        v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        return true;
    };
    uint32_t n = 0;
    if (!u32(n) || n > (1u << 20)) return false;
    out.assign(n, std::string());
    for (auto& s : out) {
        uint32_t len = 0;
        if (!u32(len) || len > (1u << 30)) return false;
        s.resize(len);
        if (len && !recv(s.data(), len)) return false;
    }
    return true;
}

struct Slot {
    ChildProcess child;
    bool ready = false;
};

class Pool {
public:
    Pool(std::string program, const TileArgs& setup) : program_(std::move(program)), setup_(encode(setup)) {}
    ~Pool() {
        for (auto& s : slots_)
            if (s.second) stop_child(s.second->child);
    }
    // False when no worker could be had for this job (the caller then runs
    // it here); crashed is set when a worker took the request and died.
    bool call(const std::string& request, TileArgs& reply, bool& crashed) {
        crashed = false;
        std::unique_ptr<Slot> s = take();
        if (!s->ready && !start(*s)) {
            give_back(std::move(s));
            return false;
        }
        ChildProcess& c = s->child;
        bool timed_out = false;
        bool ok = child_send(c, request.data(), request.size()) && receive(c, reply, timed_out, g_time_limit_ms.load());
        if (!ok) {
            // A worker that hangs is ended like one that died: the tile
            // counts as unreadable and the next one gets a fresh worker.
            if (timed_out) kill_child(c);
            else stop_child(c);
            s->ready = false;
            crashed = true;
        }
        give_back(std::move(s));
        return true;
    }

private:
    static bool receive(const ChildProcess& c, TileArgs& out, bool& timed_out, int64_t limit_ms) {
        const int64_t deadline = monotonic_ms() + limit_ms;
        return decode([&](void* p, size_t n) { return child_recv_by(c, p, n, deadline, timed_out); }, out);
    }
    bool start(Slot& s) {
        if (broken_) return false;
        if (!start_child_on_socket({program_, "--socket", "3"}, s.child)) {
            broken_ = true;
            return false;
        }
        TileArgs ack;
        bool timed_out = false;
        // A worker starting on a busy machine may take its time; one that
        // never answers is not used.
        if (!child_send(s.child, setup_.data(), setup_.size()) || !receive(s.child, ack, timed_out, kTileTimeLimitMs) ||
            ack.empty() || ack[0] != "1") {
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

// The box of the finite single-precision vertices of a tile, as the
// exports collect them.
class VertexBox : public osg::NodeVisitor {
public:
    VertexBox() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Geometry& g) override {
        const auto* v = dynamic_cast<const osg::Vec3Array*>(g.getVertexArray());
        if (!v) return;
        for (const osg::Vec3& p : *v) {
            if (!std::isfinite(p.x()) || !std::isfinite(p.y()) || !std::isfinite(p.z())) continue;
            any = true;
            for (int k = 0; k < 3; ++k) box[k] = std::min(box[k], double(p[k])), box[3 + k] = std::max(box[3 + k], double(p[k]));
        }
    }
    bool any = false;
    TileBounds box = {1e300, 1e300, 1e300, -1e300, -1e300, -1e300};
};

// "1" and the vertex box (when there are vertices) for a tile that reads.
class ProbeWork : public TileWork {
public:
    void run(const TileArgs& q, TileArgs& r) override {
        osg::ref_ptr<osg::Node> n = q.size() == 1 ? read_node_with_options(q[0]) : nullptr;
        r = {n ? "1" : "0"};
        if (!n) return;
        VertexBox v;
        n->accept(v);
        if (v.any)
            for (double b : v.box) r.push_back(num_text(b));
    }
};

}  // namespace

std::unique_ptr<TileWork> make_tile_work(const TileArgs& setup, std::string& err) {
    if (setup.empty()) {
        err = "empty";
        return nullptr;
    }
    const std::string& kind = setup[0];
    if (kind == "probe") return std::make_unique<ProbeWork>();
    if (kind == "shift") return make_shift_work(setup, err);
    if (kind == "clip") return make_clip_work(setup, err);
    if (kind == "convert") return make_convert_work(setup, err);
    if (kind == "split") return make_split_work(setup, err);
    if (kind == "range") return make_range_work(setup, err);
    err = "unknown " + kind;
    return nullptr;
}

std::string num_text(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    if (r.ec != std::errc()) return "0";
    return std::string(buf, r.ptr);
}

bool text_num(const std::string& s, double& v) {
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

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

uint64_t run_tiles_pooled(uint64_t job_count, const TileArgs& setup,
                          const std::function<TileArgs(int32_t)>& request_of,
                          const std::function<void(int32_t, TileOutcome, const TileArgs&)>& on_reply,
                          ProgressFn progress, void* user) {
    if (job_count == 0) return 0;
    std::string err;
    // The work is made here too: it checks the setup, and serves every job
    // for which no worker can be had.
    std::unique_ptr<TileWork> local = make_tile_work(setup, err);
    if (!local) {
        debug_output("[岚栖GIS] 分块任务设置无效: " + err);
        return job_count;
    }
    const std::string program = tile_worker_program();
    std::unique_ptr<Pool> pool = program.empty() ? nullptr : std::make_unique<Pool>(program, setup);
    TileJob job = [&](int32_t i) {
        TileArgs request = request_of(i), reply;
        bool crashed = false;
        if (!pool || !pool->call(encode(request), reply, crashed)) {
            reply.clear();
            local->run(request, reply);
        }
        on_reply(i, crashed ? TileOutcome::Crashed : TileOutcome::Done, reply);
    };
    return run_tiles_parallel(job_count, 0, job, progress, user);
}

std::vector<bool> probe_tiles(const std::vector<std::string>& tiles, std::vector<TileBounds>* boxes) {
    std::vector<bool> ok(tiles.size(), false);
    std::vector<char> flags(tiles.size(), 0);
    if (boxes) boxes->assign(tiles.size(), TileBounds{1e300, 1e300, 1e300, -1e300, -1e300, -1e300});
    run_tiles_pooled(
        tiles.size(), {"probe"}, [&](int32_t i) { return TileArgs{tiles[size_t(i)]}; },
        [&](int32_t i, TileOutcome o, const TileArgs& r) {
            flags[size_t(i)] = (o == TileOutcome::Done && !r.empty() && r[0] == "1") ? 1 : 0;
            if (!boxes || !flags[size_t(i)] || r.size() != 7) return;
            TileBounds b;
            for (int k = 0; k < 6; ++k)
                if (!text_num(r[size_t(k) + 1], b[size_t(k)])) return;
            (*boxes)[size_t(i)] = b;
        },
        nullptr, nullptr);
    for (size_t i = 0; i < tiles.size(); ++i) ok[i] = flags[i] != 0;
    return ok;
}

size_t keep_readable_tiles(std::vector<std::string>& tiles) {
    std::vector<bool> ok = probe_tiles(tiles);
    std::vector<std::string> kept;
    kept.reserve(tiles.size());
    for (size_t i = 0; i < tiles.size(); ++i)
        if (ok[i]) kept.push_back(std::move(tiles[i]));
    const size_t dropped = tiles.size() - kept.size();
    tiles.swap(kept);
    return dropped;
}

int tile_worker_main(int fd) {
    // A worker stuck in a tile must not outlive the program that waits for it.
    if (!end_with_parent(fd)) return 1;
    // The scene-graph library writes its notices to the standard output;
    // they go to the error stream, and the requests come on fd alone.
    ::dup2(2, 1);
    ChildProcess self;
    self.fd = fd;
    auto recv = [&](void* p, size_t n) { return child_recv(self, p, n); };
    TileArgs setup;
    if (!decode(recv, setup)) return 1;
    std::string err;
    std::unique_ptr<TileWork> work = make_tile_work(setup, err);
    std::string ack = encode(work ? TileArgs{"1"} : TileArgs{"0", err});
    if (!child_send(self, ack.data(), ack.size()) || !work) return 1;
    preload_osg_plugins();
    TileArgs request, reply;
    while (decode(recv, request)) {
        reply.clear();
        work->run(request, reply);
        std::string out = encode(reply);
        if (!child_send(self, out.data(), out.size())) return 1;
    }
    return 0;
}

}  // namespace lq
