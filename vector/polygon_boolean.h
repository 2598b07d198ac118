// Boolean operations and offsetting of polygon sets, the only door to the
// polygon clipping library. Output polygons have a counter-clockwise outer
// ring and clockwise holes; rings are open (no repeated closing vertex).
#pragma once
#include "core/vector/vector_records.h"
#include "vector/geom_kernel.h"

#include <string>
#include <vector>

namespace lq {

enum BooleanOp : int { kBoolIntersection = 0, kBoolUnion = 1, kBoolDifference = 2, kBoolXor = 3 };

// Fill rule NonZero for subject and clip. Coordinates are kept to
// `precision` decimals. An empty result is a success; a failed execution is
// not (false with a message).
bool polygon_boolean(const std::vector<PolygonWithHoles>& subject,
                     const std::vector<PolygonWithHoles>& clip, int op,
                     std::vector<PolygonWithHoles>& out, std::string& message, int precision = 8);
// The area that a set of rings winds around positively (outer rings
// counter-clockwise, holes clockwise), as simple polygons: overlapping rings
// merge, and the loops of a self-crossing ring are resolved, the inside-out
// ones (a ring shrunk past a narrow neck) dropping away. With `nonzero` every
// area wound around at all is kept, whichever way (a band along a line that
// doubles back on itself).
bool resolve_rings(const std::vector<Ring>& rings, std::vector<PolygonWithHoles>& out,
                   std::string& message, bool nonzero = false, int precision = 8);
// Valid polygons from outer rings and holes that may cross themselves or
// each other: every area an outer ring winds around, whichever way, less
// the areas its own holes wind around, united over the polygons.
bool repair_polygon_rings(const std::vector<PolygonWithHoles>& polygons, std::vector<PolygonWithHoles>& out,
                          std::string& message);
// The pieces of open lines inside (`inside`) or outside the polygons: a line
// half inside keeps its inside half, a line through a hole loses that stretch.
// Pieces come in the order the engine returns them.
bool clip_lines(const std::vector<Ring>& lines, const std::vector<PolygonWithHoles>& polygons,
                bool inside, std::vector<Ring>& out, std::string& message, int precision = 8);
// The part of a polygon inside a box, with the same area there (rings are
// cut by Sutherland-Hodgman; their stretches along the box hold no area).
// A boolean whose result lies inside the box gives the same result with it.
PolygonWithHoles clip_polygon_to_box(const PolygonWithHoles& polygon, const BBox& box);
// Whether every coordinate fits the boolean's integer grid at `precision`.
bool within_boolean_range(const std::vector<PolygonWithHoles>& polygons, int precision = 8);
// Round-joined offset; positive delta grows, negative shrinks.
bool polygon_buffer(const std::vector<PolygonWithHoles>& polygons, double delta,
                    std::vector<PolygonWithHoles>& out, std::string& message, int precision = 8);
// The rings as the bridge hands them over: outer rings counter-clockwise,
// holes clockwise, rings of fewer than three vertices left out with, for an
// outer ring, all its holes.
std::vector<Ring> polygons_to_paths(const std::vector<PolygonWithHoles>& polygons);
// Positive rings become polygons, negative rings holes of the polygon that
// holds a point strictly inside them (the smallest such polygon).
void paths_to_polygons(const std::vector<Ring>& paths, std::vector<PolygonWithHoles>& out);

double polygon_area(const PolygonWithHoles& p);
double total_polygon_area(const std::vector<PolygonWithHoles>& list);
bool ring_self_intersection(const Ring& ring, double* out_x = nullptr, double* out_y = nullptr);
bool ring_crosses_segments(const Ring& ring, const std::vector<Point2d>& segments);

}  // namespace lq
