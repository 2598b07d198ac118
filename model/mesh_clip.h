// Exact clipping of scene-graph meshes by polygon rings: triangles inside are
// kept whole, triangles across a ring boundary are cut on the boundary with
// every vertex attribute interpolated along the cut edges.
#pragma once
#include "core/vector/vector_records.h"

#include <osg/NodeVisitor>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace osg {
class Geometry;
}

namespace lq {

struct ClipTriangle {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // world, counter-clockwise
    double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};

// Rings that cross themselves are replaced by the simple rings of their
// NonZero union (a bow-tie keeps both lobes); other rings are kept exactly.
// False with msg for a ring with a non-finite corner or one whose union
// holds a hole.
bool repair_rings(std::vector<Ring>& rings, std::string& msg);

// Ear clipping of one ring (either orientation); appends counter-clockwise
// triangles.
void triangulate_ring(const Ring& ring, std::vector<ClipTriangle>& out);

// The rings of a batch with their box and triangulation, built once and
// shared read-only by every tile job.
struct ClipRegion {
    std::vector<Ring> rings;
    double min_x = 1e30, min_y = 1e30, max_x = -1e30, max_y = -1e30;
    std::vector<ClipTriangle> triangles;
    // For each triangle, the index of the first triangle of its own ring:
    // the triangles before it belong to earlier rings.
    std::vector<uint32_t> ring_begin;

    ClipRegion() = default;
    explicit ClipRegion(std::vector<Ring> r);
    bool point_in_any_ring_2(double x, double y) const;
    // True when a ring edge crosses the triangle or a ring corner lies inside
    // it: corners inside a concave ring do not make the triangle inside.
    bool boundary_crosses(const double x[3], const double y[3]) const;

private:
    struct Segment {
        double ax, ay, bx, by;
    };
    std::vector<Segment> segments_;
    // Segments filed by a uniform grid over the box, so that the test above
    // looks only at the edges near one triangle.
    int grid_ = 1;
    double cell_w_ = 1, cell_h_ = 1;
    std::vector<std::vector<uint32_t>> cells_;
    void cell_range(double x0, double y0, double x1, double y1, int& c0, int& r0, int& c1, int& r1) const;
};

// A vertex on its way through the cut: position in local coordinates and
// the values of every rebuilt attribute array, flattened.
struct ClipVertex {
    static constexpr int kMaxAttr = 40;
    double pos[3] = {0, 0, 0};
    int32_t source_index = -1;
    double attr[kMaxAttr] = {};
};

void clip_polygon_by_triangle(const std::vector<ClipVertex>& subject, const ClipTriangle& tri,
                              double origin_x, double origin_y, int attr_count,
                              std::vector<ClipVertex>& out);
// The parts of a convex polygon outside one counter-clockwise triangle, as
// disjoint convex pieces appended to out.
void subtract_triangle(const std::vector<ClipVertex>& subject, const ClipTriangle& tri, double origin_x,
                       double origin_y, int attr_count, std::vector<std::vector<ClipVertex>>& out);

class PreciseClipVisitor : public osg::NodeVisitor {
public:
    PreciseClipVisitor(const std::vector<Ring>& rings, double origin_x, double origin_y);
    PreciseClipVisitor(const ClipRegion& region, double origin_x, double origin_y);
    void apply(osg::Geometry& g) override;

    int32_t kept = 0;   // output triangles, pieces of cut triangles included
    int32_t total = 0;  // source triangles visited

private:
    ClipRegion own_;
    const ClipRegion& region_;
    double ox_, oy_;
    std::set<const osg::Geometry*> done_;
};

}  // namespace lq
