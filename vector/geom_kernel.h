// The measures of the Shapefile tools over their records, on the planar
// core (core/geom/planar.h). Pure functions in the layer's own units: no
// projection, no state, no failures.
#pragma once
#include "core/geom/planar.h"
#include "core/vector/vector_records.h"

#include <vector>

namespace lq {

// ---- predicates ----
// point_in_polygon over the record types, by the boundary rule of
// point_in_ring.
inline bool polygon_contains_point(double x, double y, const VectorFeature& polygon) {
    return point_in_polygon(x, y, polygon.points, polygon.parts);
}
inline bool polygon_contains_point(double x, double y, const PolygonWithHoles& polygon) {
    return point_in_polygon(x, y, polygon.outer, polygon.holes);
}

// ---- measures ----
BBox feature_bbox(const VectorFeature& f);
BBox polygon_bbox(const PolygonWithHoles& p);
Point2d feature_vertex_centroid(const VectorFeature& f);
double polyline_length(const Ring& line);
double point_segment_distance(const Point2d& p, const Point2d& a, const Point2d& b);
double point_polyline_distance(const Point2d& p, const Ring& line);
// The same for a line of two points or more; 1e300 for one of fewer.
double point_polyline_distance_2(const Point2d& p, const Ring& line);
// Position s counts vertices (0 .. n-1); beyond the last vertex the last
// segment is extended, before the first the first one is.
Point2d polyline_point_at(const Ring& line, double s);
bool polyline_point_at_length(const Ring& line, double total, double f, Point2d& out);
void decimal_to_dms(double v, double& deg, double& min, double& sec);
double dms_to_decimal(double deg, double min, double sec);

// A uniform grid over a list of boxes: the boxes that may overlap a query
// box, in list order, without testing every one of them.
class BoxIndex {
public:
    explicit BoxIndex(const std::vector<BBox>& boxes);
    // Indices (ascending) of the boxes that overlap `q` by bbox_overlap.
    void query(const BBox& q, std::vector<size_t>& out) const;
private:
    const std::vector<BBox>& boxes_;
    double x0_ = 0, y0_ = 0, cell_ = 1;
    long long cols_ = 0, rows_ = 0;
    std::vector<std::vector<size_t>> cells_;
    std::vector<size_t> wide_;  // boxes too large (or not finite) for the grid
    mutable std::vector<unsigned> seen_;
    mutable unsigned stamp_ = 0;
};

// ---- conversions ----
// The feature's first point list (a polygon ring closed), then its further
// parts (holes or further line parts, polygon rings closed likewise).
std::vector<Ring> feature_rings(const VectorFeature& f);
Ring strip_closing_points(const Ring& ring);

}  // namespace lq
