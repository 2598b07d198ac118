#include "pointcloud/voxel_thin.h"

#include "core/task/worker_thread.h"
#include "pointcloud/las_reader.h"
#include "pointcloud/pc_classes.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

namespace lq {

namespace {
constexpr uint64_t K1 = 0xff51afd7ed558ccdULL, K2 = 0xc4ceb9fe1a85ec53ULL,
                   K3 = 0xd6e8feb86659fd93ULL, G = 0x9e3779b97f4a7c15ULL;
std::atomic<bool> g_fault_workers{false};

inline uint64_t mix(int64_t ix, int64_t iy, int64_t iz) {
    uint64_t u = (static_cast<uint64_t>(ix) * K1) ^ G;
    uint64_t h = u ^ (u >> 33);
    h *= K1; h ^= h >> 33; h *= K2;
    h = h ^ (h >> 33) ^ (static_cast<uint64_t>(iy) * K2);
    h ^= h >> 33; h *= K1; h ^= h >> 33; h *= K2;
    h = h ^ (h >> 33) ^ (static_cast<uint64_t>(iz) * K3);
    h ^= h >> 33; h *= K1; h ^= h >> 33; h *= K2;
    uint64_t key = h ^ (h >> 33);
    return h == 0 ? 1 : key;
}

inline int64_t cell(double v, double o, double s) {
    double f = std::floor((v - o) / s);
    // Out-of-range quotients (a tiny edge over a wide cloud) saturate rather
    // than overflow; such voxels are distinct anyway.
    if (!(f > -9.2e18)) return std::numeric_limits<int64_t>::min();
    if (f > 9.2e18) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(f);
}

inline uint64_t point_key(const double* p, double ox, double oy, double oz, double s) {
    return mix(cell(p[0], ox, s), cell(p[1], oy, s), cell(p[2], oz, s));
}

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
    h ^= h >> 33; h *= K1; h ^= h >> 33; h *= K2; h ^= h >> 33;
    return h;
}

uint64_t voxel_key(int64_t ix, int64_t iy, int64_t iz) { return mix(ix, iy, iz); }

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
    s.count = 0;
    for (uint64_t k : old)
        if (k) voxel_set_insert_key(s, k);
}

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
        if (10 * static_cast<uint64_t>(s.count) < 9 * s.slots.size()) {
            s.slots[i] = key;
            ++s.count;
            return true;
        }
        voxel_set_rehash(s);
    }
}

bool voxel_set_insert(VoxelKeySet& s, int64_t ix, int64_t iy, int64_t iz) {
    return voxel_set_insert_key(s, mix(ix, iy, iz));
}

void voxel_set_insert_all(VoxelKeySet& s, const std::vector<uint64_t>& other) {
    for (uint64_t k : other)
        if (k) voxel_set_insert_key(s, k);
}

namespace {

// Sets start small and grow: the count is what matters, and a set sized for
// every point of a large cloud would cost gigabytes per worker.
int64_t count_range(const PointCloud& c, size_t first, size_t count, double ox, double oy,
                    double oz, double s, int64_t cap, VoxelKeySet& set,
                    const std::atomic<bool>* stop) {
    voxel_set_reserve(set, std::min<int64_t>(static_cast<int64_t>(count), std::min<int64_t>(cap, 1 << 16)));
    const double* p = c.xyz.data() + 3 * first;
    uint64_t prev = 0;
    for (size_t i = 0; i < count; ++i, p += 3) {
        uint64_t k = point_key(p, ox, oy, oz, s);
        if (k == prev) continue;  // neighbours in a file mostly share a voxel
        prev = k;
        if (voxel_set_insert_key(set, k) && set.count > cap) return set.count;
        if ((i & 0xFFFF) == 0 && stop && stop->load(std::memory_order_relaxed)) return set.count;
    }
    return set.count;
}

struct CountJob {
    const PointCloud* cloud;
    size_t first, count;
    double ox, oy, oz, edge;
    int64_t cap;
    std::atomic<bool>* stop;
    VoxelKeySet set;
    // phase 2: this job gathers the keys of one partition of all sets
    const std::vector<std::unique_ptr<CountJob>>* all = nullptr;
    int partition = 0, partitions = 1;
    std::atomic<int64_t>* total = nullptr;
    VoxelKeySet part;
    bool done = false;
};

uint32_t count_worker(void* arg) {
    CountJob& j = *static_cast<CountJob*>(arg);
    if (g_fault_workers.load()) throw std::runtime_error("injected worker fault");
    int64_t c = count_range(*j.cloud, j.first, j.count, j.ox, j.oy, j.oz, j.edge, j.cap, j.set, j.stop);
    if (c > j.cap) j.stop->store(true);
    j.done = true;
    return 0;
}

// Keys are split among workers by their top bits, so each worker fills its
// own set and no key is handled twice: the union's size is the sum.
uint32_t merge_worker(void* arg) {
    CountJob& j = *static_cast<CountJob*>(arg);
    if (g_fault_workers.load()) throw std::runtime_error("injected worker fault");
    voxel_set_reserve(j.part, 1 << 12);
    int64_t since = 0;
    for (const auto& o : *j.all) {
        for (uint64_t k : o->set.slots) {
            if (!k || static_cast<int>((k >> 58) % static_cast<uint64_t>(j.partitions)) != j.partition) continue;
            if (voxel_set_insert_key(j.part, k) && ++since == 4096) {
                if (j.total->fetch_add(since) + since > j.cap) {
                    j.done = true;
                    return 0;
                }
                since = 0;
            }
        }
        if (j.total->load(std::memory_order_relaxed) > j.cap) break;
    }
    j.total->fetch_add(since);
    j.done = true;
    return 0;
}

bool run_workers(std::vector<std::unique_ptr<CountJob>>& jobs, uint32_t (*fn)(void*)) {
    std::vector<WorkerThread*> threads;
    bool started = true;
    for (auto& j : jobs) {
        WorkerThread* t = start_worker_thread(fn, j.get(), nullptr);
        if (!t) {
            started = false;
            break;
        }
        threads.push_back(t);
    }
    for (WorkerThread* t : threads) close_worker_thread(t);
    if (!started) return false;
    for (auto& j : jobs)
        if (!j->done) return false;
    return true;
}

int64_t count_single(const PointCloud& c, double ox, double oy, double oz, double s, int64_t cap) {
    VoxelKeySet set;
    return count_range(c, 0, c.xyz.size() / 3, ox, oy, oz, s, cap, set, nullptr);
}

}  // namespace

void set_voxel_worker_fault_for_tests(bool fault) { g_fault_workers.store(fault); }

int64_t pc_count_voxels_capped(const PointCloud& c, double ox, double oy, double oz, double s,
                               int64_t cap) {
    const int64_t n = c.size();
    if (n == 0) return 0;
    if (!(s > 0)) return n;
    const int32_t t = pc_worker_count(n);
    if (t <= 1) return count_single(c, ox, oy, oz, s, cap);
    std::atomic<bool> stop{false};
    std::atomic<int64_t> total{0};
    std::vector<std::unique_ptr<CountJob>> jobs;
    const size_t per = static_cast<size_t>(n / t);
    for (int32_t k = 0; k < t; ++k) {
        auto j = std::make_unique<CountJob>();
        j->cloud = &c;
        j->first = k * per;
        j->count = k == t - 1 ? static_cast<size_t>(n) - k * per : per;
        j->ox = ox; j->oy = oy; j->oz = oz; j->edge = s;
        j->cap = cap;
        j->stop = &stop;
        j->all = &jobs;
        j->partition = k;
        j->partitions = t;
        j->total = &total;
        jobs.push_back(std::move(j));
    }
    // A worker that could not start or that faulted leaves its share
    // uncounted: count on this thread instead, which gives the same number.
    if (!run_workers(jobs, count_worker)) return count_single(c, ox, oy, oz, s, cap);
    if (stop.load()) return cap + 1;
    for (auto& j : jobs) j->done = false;
    if (!run_workers(jobs, merge_worker)) return count_single(c, ox, oy, oz, s, cap);
    int64_t sum = 0;
    for (auto& j : jobs) sum += j->part.count;
    return sum > cap ? std::max(sum, cap + 1) : sum;
}

int64_t pc_count_voxels(const PointCloud& c, double ox, double oy, double oz, double s) {
    return pc_count_voxels_capped(c, ox, oy, oz, s, std::numeric_limits<int64_t>::max() - 1);
}

double pc_estimate_voxel_size(const PointCloud& c, double ox, double oy, double oz, int64_t n) {
    if (n < 1) return 0;
    double w = 100, d = 100;
    if (c.bounds_valid) {
        w = c.max_x - c.min_x;
        d = c.max_y - c.min_y;
    }
    double s = std::sqrt(std::max(1e-6, d) * std::max(1e-6, w) / static_cast<double>(n));
    if (!(s > 0)) s = 1;
    // Above 16·n the correction is clamped at 4 anyway, so the count may stop there.
    const int64_t cap = n > std::numeric_limits<int64_t>::max() / 17 ? std::numeric_limits<int64_t>::max() - 1 : 16 * n;
    for (int pass = 0; pass < 3; ++pass) {
        int64_t cnt = pc_count_voxels_capped(c, ox, oy, oz, s, cap);
        if (cnt > 0 && n - n / 3 <= cnt && cnt <= n + n / 5) break;
        if (cnt == 0) s *= 0.5;
        else s *= std::clamp(std::sqrt(static_cast<double>(cnt) / static_cast<double>(n)), 0.25, 4.0);
    }
    return s;
}

bool pc_solve_voxel_size(const PointCloud& c, double ox, double oy, double oz, int64_t target,
                         double& edge) {
    const int64_t n = c.size();
    if (n == 0 || target <= 0) return false;
    if (target >= n) {
        edge = 0;
        return true;
    }
    double s = pc_estimate_voxel_size(c, ox, oy, oz, target);
    if (!(s > 0)) s = 1;
    auto above = [&](double e) { return pc_count_voxels_capped(c, ox, oy, oz, e, target) > target; };
    for (int i = 0; i < 200 && above(s); ++i) s *= 2;
    if (above(s)) return false;
    double lo = 0, hi = s;
    for (int i = 0; i < 24; ++i) {
        double mid = (lo + hi) / 2;
        if (above(mid)) lo = mid;
        else hi = mid;
    }
    edge = hi;
    return true;
}

int64_t pc_voxel_thin(const PointCloud& s, double ox, double oy, double oz, double edge,
                      PointCloud& d) {
    pc_clear(d);
    const size_t n = s.xyz.size() / 3;
    if (n == 0) return 0;
    d.source_type = s.source_type;
    d.source_path = s.source_path;
    d.header = s.header;
    if (!(edge > 0)) {
        pc_reserve_like(s, n, d);
        for (size_t i = 0; i < n; ++i) pc_append_point(s, i, d);
        pc_compute_bounds(d);
        return d.size();
    }
    VoxelKeySet set;
    voxel_set_reserve(set, std::min<int64_t>(static_cast<int64_t>(n), 1 << 16));
    if (n > 0xFFFFFFFFull) {
        pc_reserve_like(s, n, d);
        uint64_t prev = 0;
        for (size_t i = 0; i < n; ++i) {
            uint64_t k = point_key(s.xyz.data() + 3 * i, ox, oy, oz, edge);
            if (k == prev) continue;
            prev = k;
            if (voxel_set_insert_key(set, k)) pc_append_point(s, i, d);
        }
        pc_compute_bounds(d);
        return d.size();
    }
    // Keep the kept indices first: the result is then reserved at its real
    // size instead of the size of the whole source.
    std::vector<uint32_t> kept;
    uint64_t prev = 0;
    for (size_t i = 0; i < n; ++i) {
        uint64_t k = point_key(s.xyz.data() + 3 * i, ox, oy, oz, edge);
        if (k == prev) continue;
        prev = k;
        if (voxel_set_insert_key(set, k)) kept.push_back(static_cast<uint32_t>(i));
    }
    VoxelKeySet().slots.swap(set.slots);
    pc_reserve_like(s, kept.size(), d);
    for (uint32_t i : kept) pc_append_point(s, i, d);
    pc_compute_bounds(d);
    return d.size();
}

bool pc_merge(const PointCloud& a, const PointCloud& b, PointCloud& d, bool* hc, bool* hi,
              bool* hk) {
    pc_clear(d);
    const size_t na = a.xyz.size() / 3, nb = b.xyz.size() / 3;
    if (na == 0 && nb == 0) return false;
    const bool rgb = !a.rgb.empty() && !b.rgb.empty();
    const bool inten = !a.intensity.empty() && !b.intensity.empty();
    const bool cls = !a.classification.empty() && !b.classification.empty();
    const bool gps = !a.gps_time.empty() && !b.gps_time.empty();
    if (hc) *hc = rgb;
    if (hi) *hi = inten;
    if (hk) *hk = cls;
    const size_t n = na + nb;
    d.xyz.reserve(3 * n);
    d.xyz.insert(d.xyz.end(), a.xyz.begin(), a.xyz.end());
    d.xyz.insert(d.xyz.end(), b.xyz.begin(), b.xyz.end());
    if (rgb) {
        d.rgb.reserve(3 * n);
        d.rgb.insert(d.rgb.end(), a.rgb.begin(), a.rgb.end());
        d.rgb.insert(d.rgb.end(), b.rgb.begin(), b.rgb.end());
    }
    if (inten) {
        d.intensity.reserve(n);
        d.intensity.insert(d.intensity.end(), a.intensity.begin(), a.intensity.end());
        d.intensity.insert(d.intensity.end(), b.intensity.begin(), b.intensity.end());
    }
    if (cls) {
        d.classification.reserve(n);
        d.classification.insert(d.classification.end(), a.classification.begin(), a.classification.end());
        d.classification.insert(d.classification.end(), b.classification.begin(), b.classification.end());
    }
    if (gps) {
        d.gps_time.reserve(n);
        d.gps_time.insert(d.gps_time.end(), a.gps_time.begin(), a.gps_time.end());
        d.gps_time.insert(d.gps_time.end(), b.gps_time.begin(), b.gps_time.end());
    }
    pc_compute_bounds(d);
    return true;
}

}  // namespace lq
