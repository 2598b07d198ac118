// The edge solver: the voxel edge at which a cloud holds a target number of
// voxels, found by bisection over counts (voxel_edge.cpp), with the last
// steps counted over a narrow interval (voxel_narrow.cpp).
#pragma once
#include "pointcloud/point_cloud.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace lq::voxel {

// Counts for edges inside a narrow interval [lo, hi]. A point whose voxel
// indices are the same at lo and at hi has that voxel at every edge between
// (the cell of a coordinate only moves one way as the edge grows); such
// "fixed" points are counted once, and each count walks only the others.
// The counts are those of a full walk: a voxel is counted once whether its
// points are fixed or not. Every step answers false when its workers failed;
// the solver then counts in full.
class Narrowing {
public:
    virtual ~Narrowing() = default;
    virtual bool build(double lo, double hi) = 0;
    virtual bool narrow(double lo, double hi) = 0;
    virtual bool above(double e, int64_t cap, bool& over) = 0;
    // The thinning at an edge of the interval, into one bit per point.
    virtual bool thin(double e, std::vector<std::atomic<uint64_t>>& kept) = 0;
};

// The counts over [lo, hi]: on an array of the box's voxels where the box
// holds few enough of them, else on the sets. `expected`: about the counts
// to come; `first_points`: the sets keep every voxel's first point, for a
// thinning at an edge of the interval.
std::unique_ptr<Narrowing> make_narrowing(const PointCloud& c, double ox, double oy, double oz, double lo, double hi,
                                          int64_t expected, bool first_points);

// The solve; with `keep` given, the narrow counter of its last steps is
// handed out (null when it had none), its fixed set keeping every voxel's
// first point for a thinning at the edge found.
bool solve_edge(const PointCloud& c, double ox, double oy, double oz, int64_t target, double& edge,
                std::unique_ptr<Narrowing>* keep);

}  // namespace lq::voxel
