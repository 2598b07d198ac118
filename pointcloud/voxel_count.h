// The counting engine as the solver and the thinning drive it: the threaded
// walk over a cloud's points in rounds (voxel_pass.cpp), the count on a
// bitmap of the box (voxel_bitmap.cpp) and the count on one thread.
#pragma once
#include "pointcloud/voxel_sets.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace lq::voxel {

// Points of a chunk: the workers of every walk take the points in chunks of
// this many, in file order.
constexpr size_t kChunk = size_t{1} << 16;

// What one worker needs through a count.
struct WorkerScratch {
    Pages<uint64_t> keys;
    Pages<uint32_t> index, count, cursor;
    RecentVoxels recent;
};

// The buffers of a count, kept from one count to the next of a solve.
struct RoundBuffers {
    Pages<uint64_t> keys;
    Pages<uint32_t> index;
    std::vector<std::unique_ptr<WorkerScratch>> workers;
    // false when memory ran out
    bool ready(size_t budget, bool with_index, int t);
    void release();
};

// One threaded walk over the items (all points, or the points a list names),
// which inserts the voxel key of every item into the sets. The items are cut
// into chunks that the workers take in file order; a worker turns a chunk's
// points into keys, sorts them by part and places them as one block in the
// round's buffer. When the buffer is full, the workers take the parts one by
// one and insert the round's keys of a part, block by block, into that
// part's set. A count that passes its cap stops there; the rounds go on
// until every item is walked. Thinning keeps the smallest point index of
// every key, so the kept point of a voxel is its first point in the file
// whatever the order the blocks came in.
struct PassRequest {
    size_t items = 0;
    int t = 1;
    int64_t cap = 0;
    PartSets* sets = nullptr;
    bool fresh_sets = true;                // the sets start empty
    const PartSets* exclude = nullptr;     // keys already counted elsewhere
    std::atomic<uint64_t>* kept = nullptr; // thinning: one bit per point
    bool indexed = false;                  // the sets keep every key's first point
    // Items a walker leaves to others, by chunk: chunk c writes its own at
    // loose[c * kChunk] on, and their number at loose_count[c].
    uint32_t* loose = nullptr;
    size_t* loose_count = nullptr;
    RoundBuffers* buffers = nullptr;
    size_t expected = 0;                   // keys the sets are likely to hold
    // Bytes the sets may take. A pass whose keys need more counts the parts
    // a range at a time, walking the items once for every range: the keys of
    // a cloud whose points each have a voxel of their own would otherwise
    // take a quarter of the cloud's memory again. Only for sets that are not
    // kept past the pass.
    size_t set_budget = std::numeric_limits<size_t>::max();
};

// The walk with the keys of the items at one edge; `total` gets the keys the
// sets took. False when a worker could not start or faulted, or memory ran
// out: the count is then unknown.
bool run_edge_pass(const PassRequest& r, const PointCloud& c, const Cells& at, const uint32_t* list,
                   int64_t* total = nullptr);
// The walk with the keys at `lo` of the items whose voxel is the same at lo
// and at hi; the others go to the request's loose list.
bool run_fixed_pass(const PassRequest& r, const PointCloud& c, const Cells& lo, const Cells& hi,
                    const uint32_t* list);

// What the sets of one walk over a cloud may take.
size_t set_budget_for(const PointCloud& c);

// The count on this thread, exact up to the cap.
int64_t count_single(const PointCloud& c, double ox, double oy, double oz, double s, int64_t cap);

// The number of distinct voxels at an edge, exact up to the cap; false when
// the workers failed.
bool count_threaded(const PointCloud& c, double ox, double oy, double oz, double s, int64_t cap, int t,
                    PartSets& sets, RoundBuffers* buffers, int64_t& total);

struct BitmapScratch {
    Pages<uint64_t> words;  // one bitmap, or one a worker
    bool dirty = false;     // holds the bits of an earlier count
};

// The count on a bitmap, exact up to the cap; false when the box holds too
// many voxels for the memory the cloud allows, or a worker failed.
bool count_bitmap(const PointCloud& c, double ox, double oy, double oz, double s, int64_t cap, int t,
                  BitmapScratch& scratch, int64_t& total);

// What the test seams of voxel_thin.h set.
bool workers_fault();
size_t forced_round_keys();
int bitmap_mode();

}  // namespace lq::voxel
