#include "pointcloud/voxel_edge.h"

#include "pointcloud/las_reader.h"
#include "pointcloud/voxel_count.h"
#include "pointcloud/voxel_thin.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace lq {

namespace voxel {

namespace {

// Counts already made by one solve, by edge: the estimate's last edge and the
// edges of the doubling come round again in the bisection, and a count is
// the same number however often it is asked. The sets and buffers of one
// count serve the next, so that their pages are taken once per solve.
struct CountMemo {
    const PointCloud& c;
    double ox, oy, oz;
    struct Seen {
        double edge;
        int64_t count;  // exact when `exact`, else only known to be above `cap`
        int64_t cap;
        bool exact;
    };
    std::vector<Seen> seen;
    std::unique_ptr<PartSets> sets;
    RoundBuffers buffers;
    BitmapScratch bitmap;

    CountMemo(const PointCloud& cloud, double x, double y, double z) : c(cloud), ox(x), oy(y), oz(z) {}
    int64_t count(double e, int64_t cap) {
        for (const auto& v : seen) {
            if (v.edge != e) continue;
            if (v.exact) return v.count;
            if (v.cap >= cap) return v.cap + 1;
        }
        int64_t cnt = counted(e, cap);
        seen.push_back({e, cnt, cap, cnt <= cap});
        return cnt;
    }
    void release() {
        sets.reset();
        buffers.release();
        bitmap.words.take(0);
        bitmap.dirty = false;
    }

private:
    int64_t counted(double e, int64_t cap) {
        const int64_t n = c.size();
        if (n == 0) return 0;
        if (!(e > 0)) return n;
        const int32_t t = pc_worker_count(n);
        int64_t total = 0;
        if (count_bitmap(c, ox, oy, oz, e, cap, t, bitmap, total)) return total > cap ? std::max(total, cap + 1) : total;
        if (t <= 1) return count_single(c, ox, oy, oz, e, cap);
        if (!sets) sets = std::make_unique<PartSets>();
        if (!count_threaded(c, ox, oy, oz, e, cap, t, *sets, &buffers, total)) {
            release();
            return count_single(c, ox, oy, oz, e, cap);
        }
        return total > cap ? std::max(total, cap + 1) : total;
    }
};

// The share of points expected not to be fixed over [lo, hi].
double loose_share(const PointCloud& c, double ox, double oy, double oz, double lo, double hi) {
    double mn[3], mx[3];
    pc_bounds_of(c, mn, mx);
    const double o[3] = {ox, oy, oz};
    double share = 0;
    for (int a = 0; a < 3; ++a) {
        const double d = std::max(std::fabs(mx[a] - o[a]), std::fabs(mn[a] - o[a]));
        share += 0.5 * d * (1 / lo - 1 / hi);
    }
    return share;
}

double estimate_with(CountMemo& m, const PointCloud& c, int64_t n) {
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
        int64_t cnt = m.count(s, cap);
        if (cnt > 0 && n - n / 3 <= cnt && cnt <= n + n / 5) break;
        if (cnt == 0) s *= 0.5;
        else s *= std::clamp(std::sqrt(static_cast<double>(cnt) / static_cast<double>(n)), 0.25, 4.0);
    }
    return s;
}

}  // namespace

bool solve_edge(const PointCloud& c, double ox, double oy, double oz, int64_t target, double& edge,
                std::unique_ptr<Narrowing>* keep) {
    const int64_t n = c.size();
    if (n == 0 || target <= 0) return false;
    if (target >= n) {
        edge = 0;
        return true;
    }
    CountMemo m(c, ox, oy, oz);
    double s = estimate_with(m, c, target);
    if (!(s > 0)) s = 1;
    auto above = [&](double e) { return m.count(e, target) > target; };
    for (int i = 0; i < 200 && above(s); ++i) s *= 2;
    if (above(s)) return false;
    double lo = 0, hi = s;
    // Once the interval is narrow, most points keep their voxel over all of
    // it, and each count walks only the rest.
    std::unique_ptr<Narrowing> narrow;
    for (int i = 0; i < 24; ++i) {
        double mid = (lo + hi) / 2;
        if (!narrow && lo > 0 && n <= 0xFFFFFFFFll && loose_share(c, ox, oy, oz, lo, hi) < 0.4) {
            m.release();
            narrow = make_narrowing(c, ox, oy, oz, lo, hi, target, keep != nullptr);
            if (!narrow->build(lo, hi)) narrow.reset();
        } else if (narrow && !narrow->narrow(lo, hi)) {
            narrow.reset();
        }
        bool over = false;
        if (!narrow || !narrow->above(mid, target, over)) {
            narrow.reset();
            over = above(mid);
        }
        if (over) lo = mid;
        else hi = mid;
    }
    edge = hi;
    // The edge lies in the interval the fixed set was last narrowed to.
    if (keep) *keep = std::move(narrow);
    return true;
}

}  // namespace voxel

using namespace voxel;

double pc_estimate_voxel_size(const PointCloud& c, double ox, double oy, double oz, int64_t n) {
    CountMemo m(c, ox, oy, oz);
    return estimate_with(m, c, n);
}

bool pc_solve_voxel_size(const PointCloud& c, double ox, double oy, double oz, int64_t target,
                         double& edge) {
    return solve_edge(c, ox, oy, oz, target, edge, nullptr);
}

}  // namespace lq
