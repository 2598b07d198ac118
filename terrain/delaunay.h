// Delaunay triangulation of planar points: incremental insertion (Bowyer-
// Watson) over the exact predicates of core/geom/predicates.h. The hull is
// closed by a vertex at infinity, so the triangles cover the convex hull of
// the points whatever their layout: collinear runs, cocircular grids,
// repeated points, millimetre grids at large eastings.
#pragma once
#include "core/progress.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lq {

// Progress of the insertions, reported from `from` to `to` percent.
struct DelaunayProgress {
    ProgressFn cb = nullptr;
    void* user = nullptr;
    int from = 0;
    int to = 100;
};

// Triangulates the points `ids`, point i lying at (x[i * stride],
// y[i * stride]); every one must be finite. `ids` should come in a random
// order: the insertion keeps it in rounds and sorts each round along a
// Hilbert curve, and where four or more points are cocircular the diagonals
// chosen follow it. `triangles` receives three ids per triangle,
// counter-clockwise by orient2d, and every triangle's circumcircle holds no
// point strictly inside. Of equal points the first in `ids` is the vertex and
// the others are none; points all on one line give no triangle. False only
// when the triangulation has lost its consistency, which exact predicates
// rule out. Throws std::bad_alloc.
bool delaunay_triangulate(const double* x, const double* y, size_t stride, const std::vector<int64_t>& ids,
                          std::vector<int64_t>& triangles, const DelaunayProgress& progress = {});

}  // namespace lq
