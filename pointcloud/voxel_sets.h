// The sets that hold the distinct voxel keys of a threaded count, one for
// every part of the keys (the one-thread VoxelKeySet of voxel_thin.h is
// defined beside them).
#pragma once
#include "pointcloud/voxel_cells.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace lq::voxel {

// Keys are split by their high bits into this many parts; a count inserts
// the keys of one part at a time into that part's set, which stays in the
// core's cache while they go in.
constexpr int kPartBits = 10;
constexpr size_t kParts = size_t{1} << kPartBits;
inline size_t part_of(uint64_t key) { return static_cast<size_t>(key >> (64 - kPartBits)); }

// The distinct keys of a count: one open-addressing set per part (keys are
// never 0), all in one block of pages. Before the first round the parts are
// given room for the keys they are likely to hold in the end and for all the
// keys the round brings them, so that a set seldom grows while keys go in;
// one that does moves to the spare room behind them (pages taken or given
// back while the workers run would stop every core of the process). No set
// is ever more than three quarters full. For thinning a set also keeps, for
// every key, the first point that has it.
class PartSets {
public:
    explicit PartSets(bool with_index = false) : parts_(kParts), with_index_(with_index) {}
    ~PartSets() { release(); }
    PartSets(const PartSets&) = delete;
    PartSets& operator=(const PartSets&) = delete;

    // Slots each part needs for a first round that brings incoming[p] keys
    // to part p, of which about `distinct` (a share) are new, in a pass
    // whose sets will hold about `expected` keys.
    static std::vector<size_t> rooms(const size_t* incoming, double distinct, size_t expected);
    // Bytes a slot takes.
    size_t slot_bytes() const { return sizeof(uint64_t) + (with_index_ ? sizeof(uint32_t) : 0); }
    // Lays parts [lo, hi) out empty with the given rooms; the others get
    // none and take no key. Called between the phases of a round or before
    // a pass, on one thread; settle(p) then readies each part.
    void plan(const std::vector<size_t>& room, size_t lo, size_t hi);
    // Empties part p when its pages held an earlier count.
    void settle(size_t p);
    // Inserts a run of keys into part p (with their point indices when the
    // sets keep them; keys that `exclude` holds are left out) and returns
    // how many were new. The part's fields are held in locals through the
    // run: stores into its slots could otherwise alias them, and reloading
    // them after every key cost more than the inserts themselves.
    size_t insert_run(size_t p, const uint64_t* keys, const uint32_t* index, size_t m, const PartSets* exclude) {
        Part& part = parts_[p];
        const Part none;
        const Part& ex = exclude ? exclude->parts_[p] : none;
        const uint64_t* const ex_slots = ex.slots;
        const size_t ex_cap = ex.cap, ex_size = ex.size;
        size_t added = 0;
        size_t q = 0;
        while (q < m) {
            // no set is more than three quarters full
            const size_t limit = part.cap * 3 / 4;
            if (part.size >= limit) {
                grow(part);
                continue;
            }
            uint64_t* const slots = part.slots;
            uint32_t* const at = with_index_ ? part.index : nullptr;
            const size_t cap = part.cap;
            size_t size = part.size;
            const size_t end = q + std::min(limit - size, m - q);
            for (; q < end; ++q) {
                const uint64_t key = keys[q];
                if (ex_size && probe(ex_slots, ex_cap, key)) continue;
                size_t i = slot_of(key, cap);
                for (;;) {
                    const uint64_t v = slots[i];
                    if (v == key) {
                        if (at && index[q] < at[i]) at[i] = index[q];
                        break;
                    }
                    if (v == 0) {
                        slots[i] = key;
                        if (at) at[i] = index[q];
                        ++size;
                        break;
                    }
                    i = i + 1 == cap ? 0 : i + 1;
                }
            }
            added += size - part.size;
            part.size = size;
        }
        return added;
    }
    bool contains(size_t p, uint64_t key) const {
        const Part& part = parts_[p];
        return part.size != 0 && probe(part.slots, part.cap, key);
    }
    // Sets the bit of the first point of every key of part p.
    void mark_first(size_t p, std::atomic<uint64_t>* bits) const;
    int64_t size() const;
    void release();

private:
    struct Part {
        uint64_t* slots = nullptr;
        uint32_t* index = nullptr;
        size_t cap = 0, size = 0;
        bool dirty = false, own = false;  // own: on pages of its own
    };
    // A slot from the key's low bits, over any number of slots.
    static size_t slot_of(uint64_t key, size_t cap) {
        return static_cast<size_t>(((key & 0xFFFFFFFFu) * static_cast<uint64_t>(cap)) >> 32);
    }
    static bool probe(const uint64_t* slots, size_t cap, uint64_t key) {
        size_t i = slot_of(key, cap);
        for (;;) {
            const uint64_t v = slots[i];
            if (v == key) return true;
            if (v == 0) return false;
            i = i + 1 == cap ? 0 : i + 1;
        }
    }
    void free_part(Part& p) const;
    void free_own();
    void grow(Part& part);
    std::vector<Part> parts_;
    const bool with_index_;
    Pages<uint64_t> arena_keys_;
    Pages<uint32_t> arena_index_;
    std::atomic<size_t> spare_at_{0};
    bool spare_dirty_ = false;
};

}  // namespace lq::voxel
