// The planar point and ring every subsystem hands around: coordinates are
// doubles in the layer's own system (metres of a projected zone, degrees of
// a geographic one).
#pragma once
#include <vector>

namespace lq {

struct Point2d {
    double x = 0;
    double y = 0;
};
// A ring lists its vertices once or with the first repeated at the end;
// every measure here gives the same answer for both.
using Ring = std::vector<Point2d>;

}  // namespace lq
