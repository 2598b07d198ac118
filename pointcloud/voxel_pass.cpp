#include "pointcloud/voxel_count.h"

#include "core/task/worker_thread.h"

#include <algorithm>
#include <array>
#include <barrier>
#include <cmath>
#include <functional>
#include <new>
#include <stdexcept>

namespace lq::voxel {

namespace {

// Keys one round may hold (64 MB), and blocks (of 4 kB each).
constexpr size_t kRoundKeys = size_t{1} << 23, kRoundBlocks = 1024;

// The state of one walk, shared by its workers.
struct PassShared : PassRequest {
    explicit PassShared(const PassRequest& r) : PassRequest(r) {}

    size_t part_lo = 0, part_hi = kParts;  // the parts this walk counts
    std::vector<size_t> rooms;             // every part's room, from the first round

    struct Block {
        size_t at = 0;
        bool valid = false;
        uint32_t off[kParts + 1];
    };
    uint64_t* round_keys = nullptr;
    uint32_t* round_index = nullptr;
    size_t budget = 0, chunks = 0;
    Pages<Block> blocks;
    std::atomic<size_t> cursor{0}, used_blocks{0}, next_chunk{0}, next_part{0};
    std::atomic<int> carries{0};
    std::atomic<bool> full{false};
    std::atomic<int64_t> total{0};
    std::atomic<bool> failed{false}, over{false};
    // set between the phases, read after the barrier
    std::array<size_t, kParts> incoming{};
    size_t round_blocks = 0;
    bool first_round = true, last_round = false, stop = false;
};

// The end of the range of parts from `lo` whose rooms fit in the pass's
// budget (one part at least).
size_t parts_within(const PassShared& s, size_t lo) {
    const size_t per = s.sets->slot_bytes();
    size_t bytes = 0, p = lo;
    while (p < kParts && (p == lo || bytes + s.rooms[p] * per <= s.set_budget)) bytes += s.rooms[p++] * per;
    return p;
}

// Keys of the first round and how many of them are distinct, in a few parts
// (keys spread evenly over the parts), after the first half of its blocks
// and after all of them.
struct RoundSample {
    double keys_half = 0, distinct_half = 0, keys = 0, distinct = 0;
    bool ok = false;
};

RoundSample sample_round(const PassShared& s) {
    constexpr size_t kSampled = 4, kStep = kParts / kSampled;
    RoundSample r;
    size_t keys = 0;
    for (size_t k = 0; k < s.round_blocks; ++k)
        if (s.blocks[k].valid)
            for (size_t q = 0; q < kSampled; ++q) keys += s.blocks[k].off[q * kStep + 1] - s.blocks[k].off[q * kStep];
    if (keys < 1024) return r;
    try {
        size_t slots = 1;
        while (slots < 2 * keys) slots <<= 1;
        std::vector<uint64_t> seen(slots, 0);
        size_t walked = 0, distinct = 0, blocks = 0, valid = 0;
        for (size_t k = 0; k < s.round_blocks; ++k) valid += s.blocks[k].valid;
        for (size_t k = 0; k < s.round_blocks; ++k) {
            const PassShared::Block& b = s.blocks[k];
            if (!b.valid) continue;
            for (size_t q = 0; q < kSampled; ++q) {
                const size_t p = q * kStep;
                for (uint32_t i = b.off[p]; i < b.off[p + 1]; ++i) {
                    const uint64_t key = s.round_keys[b.at + i];
                    size_t at = static_cast<size_t>(key) & (slots - 1);
                    while (seen[at] != 0 && seen[at] != key) at = (at + 1) & (slots - 1);
                    if (seen[at] == 0) {
                        seen[at] = key;
                        ++distinct;
                    }
                    ++walked;
                }
            }
            if (++blocks == valid / 2) {
                r.keys_half = static_cast<double>(walked);
                r.distinct_half = static_cast<double>(distinct);
            }
        }
        r.keys = static_cast<double>(walked);
        r.distinct = static_cast<double>(distinct);
        r.ok = r.keys_half > 0 && r.distinct_half > 0;
    } catch (const std::bad_alloc&) {
    }
    return r;
}

// Distinct keys of a whole pass from its first round, which brought a share
// `walked` of the items. Voxels seen again only near where they were first
// seen (a survey walked strip by strip) keep coming at the rate of the
// round; voxels seen again anywhere (points in no order) come ever more
// slowly, as d(k) = v (1 - e^(-a k)) of the k keys walked: the two halves
// of the round tell a and v apart.
double expected_distinct(const RoundSample& r, double walked) {
    const double keys_total = r.keys / walked;
    const double linear = r.distinct / walked;
    const double x = r.distinct / r.distinct_half - 1;  // e^(-a k_half) for halves of equal keys
    double whole = linear;
    if (x > 0 && x < 0.999 && std::fabs(r.keys - 2 * r.keys_half) < 0.1 * r.keys) {
        const double a = -std::log(x) / r.keys_half;
        whole = r.distinct_half / (1 - x) * -std::expm1(-a * keys_total);
    }
    // a tenth more: a set that has to grow costs more than the room
    return std::clamp(whole * 1.1, r.distinct, keys_total);
}

// Lays the sets out after the first round: room for what every part is
// likely to hold in the end, and for the keys the round brings it. When
// that is more than the pass may take, this walk counts the first parts
// that fit.
void plan_first_round(PassShared& s) {
    s.incoming.fill(0);
    size_t keys = 0;
    for (size_t k = 0; k < s.round_blocks; ++k) {
        const PassShared::Block& b = s.blocks[k];
        if (!b.valid) continue;
        keys += b.off[kParts];
        for (size_t p = 0; p < kParts; ++p) s.incoming[p] += b.off[p + 1] - b.off[p];
    }
    const RoundSample r = sample_round(s);
    const double distinct = r.ok ? r.distinct / r.keys : 1.0;
    // A count needs no more than its cap.
    size_t expected = s.expected;
    if (!s.last_round) {
        const size_t walked = std::min(s.next_chunk.load(), s.chunks) - static_cast<size_t>(s.carries.load());
        const double share = static_cast<double>(walked) / static_cast<double>(s.chunks);
        double whole = walked == 0 ? 0.0
                       : r.ok      ? expected_distinct(r, share) / r.keys * static_cast<double>(keys)
                                   : static_cast<double>(keys) / share;
        whole = std::min({whole, static_cast<double>(s.items), static_cast<double>(s.cap) * 1.125});
        expected = std::max(expected, static_cast<size_t>(whole));
    }
    try {
        s.rooms = PartSets::rooms(s.incoming.data(), distinct, expected);
        s.part_lo = 0;
        s.part_hi = parts_within(s, 0);
        s.sets->plan(s.rooms, s.part_lo, s.part_hi);
    } catch (...) {
        s.failed.store(true);
    }
}

// Runs between the phases of every round, on one thread.
struct AfterPhase {
    PassShared* sh;
    bool* merging;  // true while the workers insert
    void operator()() noexcept {
        PassShared& s = *sh;
        if (!*merging) {
            s.round_blocks = std::min(s.used_blocks.load(), s.blocks.size);
            s.last_round = s.next_chunk.load() >= s.chunks && s.carries.load() == 0;
            if (s.first_round && s.fresh_sets) plan_first_round(s);
            s.next_part.store(0);
            *merging = true;
            return;
        }
        *merging = false;
        for (size_t k = 0; k < s.round_blocks; ++k) s.blocks[k].valid = false;
        s.cursor.store(0);
        s.used_blocks.store(0);
        s.full.store(false);
        s.first_round = false;
        s.stop = s.failed.load() || s.over.load() || s.last_round;
    }
};

// The body of one worker. `walk(first, count, keys, index, loose, left)`
// writes the keys of items [first, first + count) (with their point indices
// when `index` is set, and the `left` items it leaves to others into
// `loose`) and returns how many keys it wrote.
template <class Walker, class Barrier>
void pass_worker(PassShared& sh, Barrier& bar, Walker& w, WorkerScratch& scratch) {
    Pages<uint64_t>& keys = scratch.keys;
    Pages<uint32_t>& index = scratch.index;
    Pages<uint32_t>& count = scratch.count;
    Pages<uint32_t>& cursor = scratch.cursor;
    bool carry = false;  // a walked chunk that did not fit in the last round
    size_t m = 0;
    while (!sh.stop) {
        for (;;) {
            if (!carry) {
                if (sh.full.load(std::memory_order_relaxed)) break;
                const size_t c = sh.next_chunk.fetch_add(1);
                if (c >= sh.chunks) break;
                const size_t first = c * kChunk;
                size_t left = 0;
                m = w(first, std::min(kChunk, sh.items - first), keys.p, sh.indexed ? index.p : nullptr,
                      sh.loose ? sh.loose + first : nullptr, left);
                if (sh.loose_count) sh.loose_count[c] = left;
                // keys of parts another walk counts go nowhere
                if (sh.part_lo > 0 || sh.part_hi < kParts) {
                    size_t kept = 0;
                    for (size_t q = 0; q < m; ++q) {
                        const size_t p = part_of(keys[q]);
                        if (p < sh.part_lo || p >= sh.part_hi) continue;
                        if (sh.indexed) index[kept] = index[q];
                        keys[kept++] = keys[q];
                    }
                    m = kept;
                }
                std::fill(count.p, count.p + kParts, 0u);
                for (size_t q = 0; q < m; ++q) ++count[part_of(keys[q])];
            }
            const size_t at = sh.cursor.fetch_add(m), blk = sh.used_blocks.fetch_add(1);
            if (at + m > sh.budget || blk >= sh.blocks.size) {
                sh.full.store(true);
                if (!carry) sh.carries.fetch_add(1);
                carry = true;
                break;
            }
            if (carry) sh.carries.fetch_sub(1);
            carry = false;
            PassShared::Block& b = sh.blocks[blk];
            b.at = at;
            uint32_t o = 0;
            for (size_t p = 0; p < kParts; ++p) {
                b.off[p] = cursor[p] = o;
                o += count[p];
            }
            b.off[kParts] = o;
            uint64_t* to = sh.round_keys + at;
            if (sh.indexed) {
                uint32_t* to_index = sh.round_index + at;
                for (size_t q = 0; q < m; ++q) {
                    const uint32_t i = cursor[part_of(keys[q])]++;
                    to[i] = keys[q];
                    to_index[i] = index[q];
                }
            } else {
                for (size_t q = 0; q < m; ++q) to[cursor[part_of(keys[q])]++] = keys[q];
            }
            b.valid = true;
        }
        bar.arrive_and_wait();
        for (;;) {
            if (sh.over.load(std::memory_order_relaxed) || sh.failed.load(std::memory_order_relaxed)) break;
            const size_t p = sh.part_lo + sh.next_part.fetch_add(1);
            if (p >= sh.part_hi) break;
            PartSets& sets = *sh.sets;
            sets.settle(p);
            int64_t added = 0;
            for (size_t blk = 0; blk < sh.round_blocks; ++blk) {
                const PassShared::Block& b = sh.blocks[blk];
                // the keys of a part lie in short runs all over the round:
                // ask for those of a later block while this one goes in
                if (blk + 4 < sh.round_blocks && sh.blocks[blk + 4].valid) {
                    const PassShared::Block& ahead = sh.blocks[blk + 4];
                    __builtin_prefetch(sh.round_keys + ahead.at + ahead.off[p]);
                    __builtin_prefetch(sh.round_keys + ahead.at + ahead.off[p] + 8);
                }
                if (!b.valid) continue;
                const uint32_t* from_index = sh.indexed ? sh.round_index + b.at + b.off[p] : nullptr;
                added += static_cast<int64_t>(
                    sets.insert_run(p, sh.round_keys + b.at + b.off[p], from_index, b.off[p + 1] - b.off[p], sh.exclude));
                // The count only grows: once past the cap it stays there.
                // Told now and then, so that a count far above its cap
                // stops before its sets grow.
                if (added >= 4096) {
                    if (sh.total.fetch_add(added) + added > sh.cap) sh.over.store(true);
                    added = 0;
                    if (sh.over.load(std::memory_order_relaxed)) break;
                }
            }
            if (sh.kept && sh.last_round) sets.mark_first(p, sh.kept);
            if (sh.total.fetch_add(added) + added > sh.cap) sh.over.store(true);
        }
        bar.arrive_and_wait();
    }
}

template <class Walker, class Barrier>
struct PassArg {
    PassShared* sh;
    Barrier* bar;
    const std::function<Walker(RecentVoxels&)>* make;
    WorkerScratch* scratch;
    int k;
};

template <class Walker, class Barrier>
uint32_t pass_entry(void* arg) {
    auto& a = *static_cast<PassArg<Walker, Barrier>*>(arg);
    try {
        if (workers_fault() && a.k == 0) throw std::runtime_error("injected worker fault");
        Walker w = (*a.make)(a.scratch->recent);
        pass_worker(*a.sh, *a.bar, w, *a.scratch);
    } catch (...) {
        // Leave the rounds so that the other workers are not kept waiting,
        // then let the guard report the fault.
        a.sh->failed.store(true);
        a.bar->arrive_and_drop();
        throw;
    }
    return 0;
}

// One walk over the items, on t guarded workers (on this thread when t is
// 1). False when a worker could not start or faulted, or memory ran out.
template <class Walker>
bool walk_once(PassShared& sh, const std::function<Walker(RecentVoxels&)>& make, RoundBuffers& buf) {
    const int t = sh.t;
    bool merging = false;
    using Bar = std::barrier<AfterPhase>;
    Bar bar(t, AfterPhase{&sh, &merging});
    if (t == 1) {
        try {
            Walker w = make(buf.workers[0]->recent);
            pass_worker(sh, bar, w, *buf.workers[0]);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return !sh.failed.load();
    }
    std::vector<PassArg<Walker, Bar>> args(t);
    std::vector<WorkerThread*> threads;
    for (int k = 0; k < t; ++k) {
        args[k] = {&sh, &bar, &make, buf.workers[k].get(), k};
        WorkerThread* w = start_worker_thread(pass_entry<Walker, Bar>, &args[k], nullptr);
        if (!w) {
            // Stand in for the workers that never started, so the others
            // are not kept waiting at the rounds' barriers.
            sh.failed.store(true);
            for (int m = k; m < t; ++m) bar.arrive_and_drop();
            break;
        }
        threads.push_back(w);
    }
    for (WorkerThread* w : threads) close_worker_thread(w);
    return !sh.failed.load();
}

// Runs a pass on t guarded workers (on this thread when t is 1). False when
// a worker could not start or faulted, or memory ran out: the count is then
// unknown.
template <class Walker>
bool run_pass(PassShared& sh, const std::function<Walker(RecentVoxels&)>& make) {
    const int t = sh.t;
    if (sh.items == 0) return true;
    sh.chunks = (sh.items + kChunk - 1) / kChunk;
    // room for every worker's chunk at worst, so that a round always fits
    // what was left over from the last one
    // A round takes the same bytes whether its keys come with their points
    // or not.
    sh.indexed = sh.indexed || sh.kept != nullptr;
    const size_t round_keys = forced_round_keys() ? forced_round_keys() : sh.indexed ? kRoundKeys * 2 / 3 : kRoundKeys;
    sh.budget = std::min(sh.items, std::max(round_keys, static_cast<size_t>(t) * kChunk));
    RoundBuffers own;
    RoundBuffers& buf = sh.buffers ? *sh.buffers : own;
    if (!buf.ready(sh.budget, sh.indexed, t)) return false;
    try {
        sh.blocks.take(std::min(sh.chunks + static_cast<size_t>(t), kRoundBlocks));
    } catch (const std::bad_alloc&) {
        return false;
    }
    sh.round_keys = buf.keys.p;
    sh.round_index = sh.indexed ? buf.index.p : nullptr;
    for (;;) {
        if (!walk_once(sh, make, buf)) return false;
        if (sh.over.load() || sh.part_hi >= kParts) return true;
        // The next range of parts, in a walk of its own.
        sh.part_lo = sh.part_hi;
        sh.part_hi = parts_within(sh, sh.part_lo);
        try {
            sh.sets->plan(sh.rooms, sh.part_lo, sh.part_hi);
        } catch (const std::bad_alloc&) {
            return false;
        }
        sh.next_chunk.store(0);
        sh.carries.store(0);
        sh.first_round = sh.last_round = sh.stop = false;
        for (int k = 0; k < t; ++k) buf.workers[k]->recent.reset();
    }
}

// The keys of the points at one edge.
struct EdgeKeys {
    const PointCloud* c;
    Cells at;
    const uint32_t* list;
    RecentVoxels& recent;
    size_t operator()(size_t first, size_t count, uint64_t* keys, uint32_t* index, uint32_t*, size_t&) {
        size_t m = 0;
        if (index) {
            walk_keys(*c, at, recent, first, count, list, [&](uint64_t key, size_t i) {
                keys[m] = key;
                index[m++] = static_cast<uint32_t>(i);
            });
        } else {
            walk_keys(*c, at, recent, first, count, list, [&](uint64_t key, size_t) { keys[m++] = key; });
        }
        return m;
    }
};

// The keys at lo of the items whose voxel is the same at lo and at hi; the
// others go to the loose list.
struct FixedKeys {
    const PointCloud* c;
    Cells lo, hi;
    const uint32_t* list;
    RecentVoxels& recent;
    size_t operator()(size_t first, size_t count, uint64_t* keys, uint32_t* index, uint32_t* loose, size_t& left) {
        // The items it leaves are written over the ones it read (never
        // ahead of them), so a list narrows in place.
        size_t m = 0;
        int64_t a[3 * Cells::kBatch], b[3 * Cells::kBatch];
        for (size_t s = first; s < first + count; s += Cells::kBatch) {
            const size_t n = std::min(Cells::kBatch, first + count - s);
            lo.of(*c, s, n, list, a);
            hi.of(*c, s, n, list, b);
            RecentVoxels::Local r = recent.take();
            for (size_t k = 0; k < n; ++k) {
                const size_t i = list ? list[s + k] : s + k;
                const int64_t* u = a + 3 * k;
                const int64_t* v = b + 3 * k;
                if (u[0] != v[0] || u[1] != v[1] || u[2] != v[2]) {
                    loose[left++] = static_cast<uint32_t>(i);
                    continue;
                }
                uint64_t key;
                if (r.fresh(u[0], u[1], u[2], key)) {
                    if (index) index[m] = static_cast<uint32_t>(i);
                    keys[m++] = key;
                }
            }
            recent.give_back(r);
        }
        return m;
    }
};

}  // namespace

bool RoundBuffers::ready(size_t budget, bool with_index, int t) {
    try {
        keys.room(budget);
        if (with_index) index.room(budget);
        while (workers.size() < static_cast<size_t>(t)) {
            auto w = std::make_unique<WorkerScratch>();
            w->keys.take(kChunk);
            w->count.take(kParts);
            w->cursor.take(kParts);
            workers.push_back(std::move(w));
        }
        for (int k = 0; k < t; ++k) {
            if (with_index) workers[k]->index.room(kChunk);
            workers[k]->recent.reset();
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void RoundBuffers::release() {
    keys.take(0);
    index.take(0);
    workers.clear();
}

bool run_edge_pass(const PassRequest& r, const PointCloud& c, const Cells& at, const uint32_t* list, int64_t* total) {
    PassShared sh(r);
    const std::function<EdgeKeys(RecentVoxels&)> make = [&](RecentVoxels& recent) {
        return EdgeKeys{&c, at, list, recent};
    };
    if (!run_pass(sh, make)) return false;
    if (total) *total = sh.total.load();
    return true;
}

bool run_fixed_pass(const PassRequest& r, const PointCloud& c, const Cells& lo, const Cells& hi,
                    const uint32_t* list) {
    PassShared sh(r);
    const std::function<FixedKeys(RecentVoxels&)> make = [&](RecentVoxels& recent) {
        return FixedKeys{&c, lo, hi, list, recent};
    };
    return run_pass(sh, make);
}

}  // namespace lq::voxel
