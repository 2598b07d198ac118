/*
 * Keeps sets of non-zero 64-bit voxel keys in open-addressing tables, where a slot of 0 means
 * empty, in a one-thread form and a form split into parts. The one-thread set is masked to a power
 * of two and doubles itself when nearly full. In the split form, plan() cuts one shared block into
 * a table per part, settle() clears a part on reused pages, and the header's insert_run() then
 * fills it, calling grow() at three quarters full. Growing parts draw on one atomic spare offset,
 * so workers must each hold a different part.
 */
#include "pointcloud/voxel_sets.h"

#include "pointcloud/voxel_thin.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace lq {

namespace {

// Adds a third to n and rounds up to a power of two between 1024 and 2^31, so that size - 1 works
// as a mask. For n = 3000 the wanted 4000 gives 4096.
uint64_t slots_for(int64_t n) {
    uint64_t want = static_cast<uint64_t>(std::max<int64_t>(n, 0));
    want += want / 3;
    uint64_t s = 1024;
    int e = 10;
    while (s < want && e < 31) {
        s <<= 1;
        ++e;
    }
    return s;
}

}  // namespace

uint64_t hash_fmix64(uint64_t h) {
    h ^= h >> 33; h *= voxel::K1; h ^= h >> 33; h *= voxel::K2; h ^= h >> 33;
    return h;
}

uint64_t voxel_key(int64_t ix, int64_t iy, int64_t iz) { return voxel::mix(ix, iy, iz); }

void voxel_set_reserve(VoxelKeySet& s, int64_t n) {
    uint64_t slots = slots_for(n);
    s.slots.assign(slots, 0);
    s.mask = slots - 1;
    s.count = 0;
}

void voxel_set_rehash(VoxelKeySet& s) {
    std::vector<uint64_t> old;
    old.swap(s.slots);
    uint64_t n = old.empty() ? 1024 : old.size() * 2;
    s.slots.assign(n, 0);
    s.mask = n - 1;
    // Counting restarts at 0 because each reinserted key is counted again.
    s.count = 0;
    for (uint64_t k : old)
        if (k) voxel_set_insert_key(s, k);
}

// Returns true only for a new key. A key of 0 matches the first empty slot, so it is reported as
// present and never stored.
bool voxel_set_insert_key(VoxelKeySet& s, uint64_t key) {
    if (s.slots.empty()) voxel_set_reserve(s, 0);
    for (;;) {
        uint64_t i = key & s.mask;
        for (;;) {
            uint64_t v = s.slots[i];
            if (v == key) return false;
            if (v == 0) break;
            i = (i + 1) & s.mask;
        }
        // Below nine tenths there is still an empty slot to end every probe. A table of 1024 takes
        // 922 keys before it doubles.
        if (10 * static_cast<uint64_t>(s.count) < 9 * s.slots.size()) {
            s.slots[i] = key;
            ++s.count;
            return true;
        }
        // The slot found belongs to the old table, so the outer loop probes again after the
        // rehash.
        voxel_set_rehash(s);
    }
}

bool voxel_set_insert(VoxelKeySet& s, int64_t ix, int64_t iy, int64_t iz) {
    return voxel_set_insert_key(s, voxel::mix(ix, iy, iz));
}

void voxel_set_insert_all(VoxelKeySet& s, const std::vector<uint64_t>& other) {
    for (uint64_t k : other)
        if (k) voxel_set_insert_key(s, k);
}

namespace voxel {

// With expected = 1048576 the share is 1024 and `most` is 1024 + 128 + 64 = 1216. The room is then
// at least 1216 + 405 + 16 = 1637 slots, whose three-quarter limit of 1227 still holds 1216 keys.
std::vector<size_t> PartSets::rooms(const size_t* incoming, double distinct, size_t expected) {
    std::vector<size_t> room(kParts);
    // Keys fall into the parts at random: a part holds its share give or
    // take a few times the square root of it.
    const double share = static_cast<double>(expected) / kParts;
    const size_t most = static_cast<size_t>(share + 4 * std::sqrt(share)) + 64;
    for (size_t p = 0; p < kParts; ++p) {
        const size_t first = static_cast<size_t>(static_cast<double>(incoming[p]) * distinct * 1.05) + 64;
        const size_t need = std::max(std::min(first, incoming[p]), most);
        room[p] = need + need / 3 + 16;
    }
    return room;
}

void PartSets::plan(const std::vector<size_t>& room, size_t lo, size_t hi) {
    size_t total = 0;
    for (size_t p = lo; p < hi; ++p) total += room[p];
    free_own();
    const size_t spare = total / 4 + 4096;
    // laid out again in the same pages when they are enough, else in
    // fresh ones, which are zero
    const bool reuse = total + spare <= arena_keys_.size;
    if (!reuse) {
        arena_keys_.take(0);
        arena_index_.take(0);
        arena_keys_.take(total + spare);
        if (with_index_) arena_index_.take(total + spare);
    }
    spare_at_.store(total);
    // Reused spare pages may still hold old keys, so grow() must zero what it takes from them.
    spare_dirty_ = reuse;
    size_t at = 0;
    for (size_t p = 0; p < kParts; ++p) {
        Part& part = parts_[p];
        const bool in = p >= lo && p < hi;
        part.slots = arena_keys_.p + at;
        part.index = with_index_ ? arena_index_.p + at : nullptr;
        part.cap = in ? room[p] : 0;
        part.size = 0;
        part.dirty = in && reuse;
        at += part.cap;
    }
}

// Only the keys are cleared: an index entry is read only where its slot holds a key.
void PartSets::settle(size_t p) {
    Part& part = parts_[p];
    if (!part.dirty) return;
    std::memset(part.slots, 0, part.cap * sizeof(uint64_t));
    part.dirty = false;
}

void PartSets::mark_first(size_t p, std::atomic<uint64_t>* bits) const {
    const Part& part = parts_[p];
    for (size_t i = 0; i < part.cap; ++i) {
        if (!part.slots[i]) continue;
        const uint32_t k = part.index[i];
        // Points of different parts can share a word, hence the atomic OR. Point 130 sets bit 2 of
        // word 2.
        bits[k >> 6].fetch_or(uint64_t{1} << (k & 63), std::memory_order_relaxed);
    }
}

int64_t PartSets::size() const {
    int64_t n = 0;
    for (const Part& p : parts_) n += static_cast<int64_t>(p.size);
    return n;
}

void PartSets::release() {
    free_own();
    for (Part& p : parts_) p = Part{};
    arena_keys_.take(0);
    arena_index_.take(0);
}

void PartSets::free_part(Part& p) const {
    if (!p.own) return;
    free_pages(p.slots, p.cap * sizeof(uint64_t));
    free_pages(p.index, p.cap * sizeof(uint32_t));
}

void PartSets::free_own() {
    for (Part& p : parts_) {
        free_part(p);
        // The reset drops the freed pointers, so a later call cannot free them twice.
        if (p.own) p = Part{};
    }
}

void PartSets::grow(Part& part) {
    Part bigger;
    bigger.cap = std::max<size_t>(64, part.cap * 2);
    // The atomic add gives each growing part its own range. Once a claim runs past the end, later
    // ones do too and take pages of their own.
    const size_t at = spare_at_.fetch_add(bigger.cap);
    if (at + bigger.cap <= arena_keys_.size) {
        bigger.slots = arena_keys_.p + at;
        bigger.index = with_index_ ? arena_index_.p + at : nullptr;
        if (spare_dirty_) std::memset(bigger.slots, 0, bigger.cap * sizeof(uint64_t));
    } else {
        bigger.own = true;
        bigger.slots = static_cast<uint64_t*>(alloc_pages(bigger.cap * sizeof(uint64_t)));
        if (bigger.slots && with_index_) bigger.index = static_cast<uint32_t*>(alloc_pages(bigger.cap * sizeof(uint32_t)));
        if (!bigger.slots || (with_index_ && !bigger.index)) {
            // The old part is untouched at this point, so its keys survive the throw.
            free_part(bigger);
            throw std::bad_alloc();
        }
    }
    for (size_t k = 0; k < part.cap; ++k) {
        const uint64_t key = part.slots[k];
        if (!key) continue;
        // A slot depends on the capacity, so every key has to be placed anew.
        size_t i = slot_of(key, bigger.cap);
        while (bigger.slots[i]) i = i + 1 == bigger.cap ? 0 : i + 1;
        bigger.slots[i] = key;
        if (with_index_) bigger.index[i] = part.index[k];
        ++bigger.size;
    }
    free_part(part);
    part = bigger;
}

}  // namespace voxel

}  // namespace lq
