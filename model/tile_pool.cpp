#include "model/tile_pool.h"

#include "core/platform/platform.h"
#include "model/model_common.h"
#include "model/tileset.h"

#include <osg/Geometry>
#include <osg/Node>
#include <osg/PagedLOD>

#include <algorithm>

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace lq {

namespace fs = std::filesystem;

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
    // it here); crashed is set when the tile took its worker down.
    bool call(const std::string& request, TileArgs& reply, bool& crashed) {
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

// The box of the finite vertices of a tile as the exports collect them
// (double-precision ones narrowed first).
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

// The files a tile's PagedLODs name, as paths: relative names are looked
// up where the library looks them up, in the node's database folder (the
// tile's own folder when it has none).
class ChildFiles : public osg::NodeVisitor {
public:
    explicit ChildFiles(const std::string& tile) : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), tile_(tile) {}
    void apply(osg::PagedLOD& p) override {
        for (unsigned i = 0; i < p.getNumFileNames(); ++i) {
            std::string name = p.getFileName(i);
            if (name.empty()) continue;
            // Sets made on Windows may name children with backslashes.
            std::replace(name.begin(), name.end(), '\\', '/');
            std::string folder = p.getDatabasePath();
            if (folder.empty()) {
                const size_t cut = tile_.find_last_of('/');
                folder = cut == std::string::npos ? std::string(".") : tile_.substr(0, cut);
            }
            files.push_back(name[0] == '/' ? name : folder + (folder.back() == '/' ? "" : "/") + name);
        }
        traverse(p);
    }
    std::vector<std::string> files;

private:
    std::string tile_;
};

// For a tile that reads: "1", the number of box values (6 when the tile has
// vertices, else 0), the vertex box, then the child files it names.
class ProbeWork : public TileWork {
public:
    void run(const TileArgs& q, TileArgs& r) override {
        osg::ref_ptr<osg::Node> n = q.size() == 1 ? read_node_with_options(q[0]) : nullptr;
        r = {n ? "1" : "0"};
        if (!n) return;
        // A tile the readers refuse for its coordinates shows nothing: it
        // has no box and covers no parent.
        VertexBox v;
        if (narrow_double_arrays(*n)) n->accept(v);
        r.push_back(v.any ? "6" : "0");
        if (v.any)
            for (double b : v.box) r.push_back(num_text(b));
        ChildFiles c(q[0]);
        n->accept(c);
        r.insert(r.end(), c.files.begin(), c.files.end());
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
                          ProgressFn progress, void* user, const std::atomic<bool>* stop) {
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
        if (stop && stop->load()) return;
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

std::vector<bool> probe_tiles(const std::vector<std::string>& tiles, std::vector<TileBounds>* boxes,
                              std::vector<bool>* covered, std::vector<std::vector<long>>* links) {
    const size_t n = tiles.size();
    std::vector<char> flags(n, 0), with_vertices(n, 0);
    std::vector<TileBounds> box(n, TileBounds{1e300, 1e300, 1e300, -1e300, -1e300, -1e300});
    std::vector<std::vector<std::string>> children(n);
    run_tiles_pooled(
        n, {"probe"}, [&](int32_t i) { return TileArgs{tiles[size_t(i)]}; },
        [&](int32_t i, TileOutcome o, const TileArgs& r) {
            const size_t k = size_t(i);
            double count = 0;
            if (o != TileOutcome::Done || r.size() < 2 || r[0] != "1" || !text_num(r[1], count) ||
                (count != 0 && count != 6) || r.size() < 2 + size_t(count))
                return;
            flags[k] = 1;
            if (count == 6) {
                TileBounds b;
                bool ok = true;
                for (size_t j = 0; j < 6; ++j) ok = ok && text_num(r[2 + j], b[j]);
                if (ok) box[k] = b, with_vertices[k] = 1;
            }
            children[k].assign(r.begin() + 2 + long(count), r.end());
        },
        nullptr, nullptr);
    std::vector<bool> ok(flags.begin(), flags.end());
    if (boxes) boxes->swap(box);
    if (covered)
        *covered = tiles_covered_by_children(tiles, ok, std::vector<bool>(with_vertices.begin(), with_vertices.end()),
                                             children);
    if (links) *links = child_links(tiles, ok, children);
    return ok;
}

std::vector<std::string> keep_readable_tiles(std::vector<std::string>& tiles, std::vector<bool>* covered) {
    std::vector<bool> cover;
    std::vector<bool> ok = probe_tiles(tiles, nullptr, covered ? &cover : nullptr);
    std::vector<std::string> kept, dropped;
    std::vector<bool> kept_cover;
    kept.reserve(tiles.size());
    for (size_t i = 0; i < tiles.size(); ++i)
        if (ok[i]) {
            kept.push_back(std::move(tiles[i]));
            if (covered) kept_cover.push_back(cover[i]);
        } else {
            dropped.push_back(std::move(tiles[i]));
        }
    tiles.swap(kept);
    if (covered) covered->swap(kept_cover);
    return dropped;
}

namespace {

std::string path_key(const std::string& p, bool resolve_links) {
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    if (ec) a = p;
    if (resolve_links) {
        fs::path c = fs::weakly_canonical(a, ec);
        if (!ec) return c.string();
    }
    return a.lexically_normal().string();
}

}  // namespace

std::vector<std::vector<long>> child_links(const std::vector<std::string>& tiles, const std::vector<bool>& readable,
                                           const std::vector<std::vector<std::string>>& children) {
    const size_t n = tiles.size();
    // Children are found by their spelling first; a name that takes another
    // way (a link, a doubled separator) is looked at once more with links
    // resolved.
    std::map<std::string, size_t> by_path, by_real;
    for (size_t i = 0; i < n; ++i)
        if (readable[i]) by_path.emplace(path_key(tiles[i], false), i);
    bool real_made = false;
    auto find = [&](const std::string& child) -> long {
        auto it = by_path.find(path_key(child, false));
        if (it != by_path.end()) return long(it->second);
        if (!real_made) {
            for (size_t i = 0; i < n; ++i)
                if (readable[i]) by_real.emplace(path_key(tiles[i], true), i);
            real_made = true;
        }
        it = by_real.find(path_key(child, true));
        return it == by_real.end() ? -1 : long(it->second);
    };
    std::vector<std::vector<long>> links(n);
    for (size_t i = 0; i < n; ++i)
        for (const auto& c : children[i]) links[i].push_back(find(c));
    return links;
}

std::vector<bool> tiles_covered_by_children(const std::vector<std::string>& tiles,
                                            const std::vector<bool>& readable,
                                            const std::vector<bool>& has_vertices,
                                            const std::vector<std::vector<std::string>>& children) {
    const size_t n = tiles.size();
    const std::vector<std::vector<long>> links = child_links(tiles, readable, children);
    // covered[i]: 0 not yet known, 1 being decided, 2 yes, 3 no. A tile met
    // again while it is being decided (a cycle of links) shows nothing new.
    std::vector<char> state(n, 0);
    auto shows = [&](long j) { return j >= 0 && readable[size_t(j)] && (has_vertices[size_t(j)] || state[size_t(j)] == 2); };
    for (size_t start = 0; start < n; ++start) {
        if (state[start]) continue;
        // Depth first without recursion: a long chain of links cannot run
        // the stack out.
        std::vector<std::pair<size_t, size_t>> stack{{start, 0}};
        state[start] = 1;
        while (!stack.empty()) {
            auto& [i, next] = stack.back();
            if (next < links[i].size()) {
                const long j = links[i][next++];
                if (j >= 0 && state[size_t(j)] == 0 && readable[size_t(j)] && !has_vertices[size_t(j)]) {
                    state[size_t(j)] = 1;
                    stack.push_back({size_t(j), 0});
                }
                continue;
            }
            bool all = !links[i].empty();
            for (long j : links[i]) all = all && shows(j);
            state[i] = all ? 2 : 3;
            stack.pop_back();
        }
    }
    std::vector<bool> covered(n);
    for (size_t i = 0; i < n; ++i) covered[i] = state[i] == 2;
    return covered;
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
