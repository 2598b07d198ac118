// Editing operations on single features or rings in memory: reshape, cut
// and divide by sketches, edge alignment, holes, line cutting, extend and
// trim, eliminate, convex-range clipping and rectangle erase. They return
// geometry; the caller decides which features change and keeps the rows.
#pragma once
#include "core/vector/vector_records.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lq {

// ---- ring and segment helpers ----
bool nearest_ring_edge(const Ring& ring, const Point2d& p, size_t& edge, double& fraction);
Point2d ring_point_at(const Ring& ring, size_t edge, double t);
// Position clamped to [0, n-1].
Point2d polyline_point_at_clamped(const Ring& line, double s);
bool segment_intersection_params(const Point2d& a, const Point2d& b, const Point2d& c,
                                 const Point2d& d, double& ta, double& tc);
Ring ring_sub_chain(const Ring& ring, size_t e1, double t1, size_t e2, double t2);
Ring join_chains(const Ring& a, const Ring& b);
Ring clean_ring(const Ring& pts);

// ---- sketches ----
bool reshape_polygon_op(const PolygonWithHoles& polygon, const Ring& sketch,
                        std::vector<PolygonWithHoles>& out, std::string& message);
bool cut_polygon_op(const Ring& ring, const Ring& cut, Ring& a, Ring& b, std::string& message);
// mode 0 equal areas (value = pieces), 1 area per piece, 2 strip width.
bool divide_polygon_op(const VectorFeature& f, const Ring& line, int32_t mode, double value,
                       std::vector<PolygonWithHoles>& out, std::string& message);
bool align_shared_edge(const PolygonWithHoles& a, const PolygonWithHoles& b, double x, double y,
                       uint8_t which, PolygonWithHoles& out, std::string& message);
bool align_by_sketch(const PolygonWithHoles& a, const PolygonWithHoles& b, const Ring& sketch,
                     std::vector<PolygonWithHoles>& out_a, std::vector<PolygonWithHoles>& out_b,
                     std::string& message);
bool add_polygon_from_sketch(const std::vector<PolygonWithHoles>& existing, const Ring& sketch,
                             std::vector<PolygonWithHoles>& out, std::string& message);
double ring_bbox_diagonal(const Ring& r);
PolygonWithHoles polygon_from_ring(const Ring& r);

// ---- holes, lines ----
bool add_hole_op(VectorFeature& f, const Ring& hole, std::string& message);
bool delete_hole_op(VectorFeature& f, const Point2d& p, std::string& message);
bool fill_hole_op(VectorFeature& f, const Point2d& p, Ring& out, std::string& message);
bool cut_line(const Ring& line, const Ring& cutter, std::vector<Ring>& parts, std::string& message);
// mode 0 extend, other trim.
bool extend_trim_op(Ring& line, const std::vector<Ring>& refs, int32_t mode, std::string& message);
bool ray_segment_hit(const Point2d& o, const Point2d& dir, const Point2d& a, const Point2d& b, double& s);
bool segment_interior_hit(const Point2d& a, const Point2d& b, const Point2d& c, const Point2d& d, double& t);

// ---- eliminate ----
struct EliminateUpdate {
    uint32_t index = 0;
    std::vector<PolygonWithHoles> polygons;
};
bool eliminate_op(const std::vector<VectorFeature>& features, const std::vector<uint32_t>& selected,
                  int32_t criterion, std::vector<uint32_t>& eliminated,
                  std::vector<EliminateUpdate>& updates, std::string& message);
double collinear_overlap_length(const Point2d& a, const Point2d& b, const Point2d& c, const Point2d& d);
// Rings are measured cyclically: the closing edge of an open ring counts.
double shared_border_length(const Ring& a, const Ring& b);

// ---- convex range, rectangle, transform ----
bool ring_is_convex(const Ring& r);
bool clip_by_convex_range_op(const Ring& subject, const Ring& range, Ring& out, std::string& message);
bool erase_by_rect_op(const Ring& ring, double xmin, double ymin, double xmax, double ymax,
                      std::vector<Ring>& out, std::string& message);
void transform_points_op(Ring& pts, int32_t type, double a, double b, double cx, double cy);

}  // namespace lq
