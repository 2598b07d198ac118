// Tools that create features: a fishnet over a layer's extent, random
// points inside polygons, and features from a coordinate text file.
#pragma once
#include "vector/vector_tool.h"

namespace lq {

bool grid_op(const std::vector<VectorFeature>& features, const std::vector<DbfFieldDef>& fields,
             double width, double height, double p3, const char* text,
             std::vector<OutputGeometry>& out_geoms, std::vector<DbfFieldDef>& out_fields,
             std::vector<DbfRow>& out_rows, int32_t& shape_type, std::string& message);
bool tool_fishnet(const std::string& in, const std::string& out, double width, double height,
                  std::string& message);
bool tool_random_points(const std::string& in, const std::string& out, int64_t count, int32_t seed,
                        std::string& message);
// choice: 0 points, 1 one line, other one polygon.
bool tool_coords_to_features(const std::string& txt, const std::string& out, int choice,
                             std::string& message);
// Coordinate pairs of a text: "x,y", "x y", "x;y" per line; other lines skipped.
// The coordinate pairs of a text, one a line; *rejected (when given) counts
// the lines that start like a number but give no finite pair in range.
std::vector<Point2d> parse_coordinate_text(const std::string& text, size_t* rejected = nullptr);

struct XorShift64 {
    uint64_t s;
    explicit XorShift64(int32_t seed)
        : s(seed == 0 ? 88172645463325252ULL : static_cast<uint64_t>(static_cast<uint32_t>(seed))) {}
    double next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<double>(s >> 11) * (1.0 / 9007199254740992.0);
    }
};

constexpr int64_t kMaxGridCells = 100000;
constexpr int64_t kMaxRandomPoints = 10000000;

}  // namespace lq
