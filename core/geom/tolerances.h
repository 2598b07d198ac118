// The tolerances of the planar geometry, each once. Lengths are in map
// units: metres in a projected zone, degrees in a geographic system, where
// the same number is some 10^5 times longer on the ground and still far
// below anything a survey tells apart.
#pragma once

namespace lq::tol {

// Two vertices this close on both axes (or, squared, in distance) are one
// vertex, and a segment that short is a point: a nanometre in a projected
// system, where no survey tells two points apart. At zone-prefixed eastings
// one step of a double (7e-9 m) is already longer: there only equal
// vertices are one.
inline constexpr double kSameVertex = 1e-9;
inline constexpr double kSameVertex2 = 1e-18;  // kSameVertex squared

// A point this close to a ring's boundary, relative to the size of its
// coordinates (with as much again in absolute units near the origin), lies
// on it: 4 cm at zone-prefixed eastings of 38,500,000 m, a millimetre at a
// million. A vertex snapped onto another ring by the program that drew it
// lands that close; rings that only come near each other stay farther.
inline constexpr double kOnBoundary = 1e-9;

// A point spanning less than this with an edge (twice the area of their
// triangle, squared map units), within the edge's box grown by as much,
// lies on the edge for a clip that keeps what lies on its line: a point
// typed on a straight edge misses it by rounding.
inline constexpr double kOnEdge = 1e-9;

// Two segment directions whose cross product (squared map units) is below
// this are parallel: a crossing computed from them would be rounding.
inline constexpr double kParallel = 1e-12;

// A crossing this far past a segment's end, as a fraction of its length,
// still lies on the segment: an end that lies on the other segment comes
// out of the division that far off.
inline constexpr double kEndSlack = 1e-9;

// Rings smaller than this (squared map units) out of the polygon engine
// are slivers of its integer grid, not areas.
inline constexpr double kSliverArea = 1e-12;

// A result smaller than this (squared map units) covers nothing: what a
// boolean leaves of two polygons that only share a boundary.
inline constexpr double kEmptyArea = 1e-9;

}  // namespace lq::tol
