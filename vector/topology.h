// Topology check of one polygon / line layer: self-intersections,
// overlaps, box gaps, slivers, duplicates, micro polygons and dangles.
#pragma once
#include "core/progress.h"
#include "vector/geom_kernel.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lq {

enum TopologyKind : int32_t {
    kTopoSelfIntersection = 1,
    kTopoOverlap = 2,
    kTopoGap = 4,
    kTopoSliver = 8,
    kTopoDuplicate = 16,
    kTopoMicro = 32,
    kTopoDangle = 64,
};

struct TopologyParams {
    double tolerance = 0.01;
    double gap_tolerance = 0.05;
    double sliver_max_area = 1.0;
    double micro_area = 0.01;
};

struct TopologyProblem {
    int32_t kind = 0;
    int32_t feature_a = -1;
    int32_t feature_b = -1;
    double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    std::string detail;
};

struct SegmentGrid {
    double cell = 1;
    double origin_x = 0, origin_y = 0;
    int64_t cols = 0, rows = 0;
    std::vector<std::vector<int32_t>> cells;
};

const char* topology_kind_name(int32_t kind);
void build_segment_grid(const std::vector<BBox>& boxes, double margin, SegmentGrid& grid);
void collect_candidate_pairs(const SegmentGrid& grid, std::vector<std::pair<int32_t, int32_t>>& pairs);
double ring_perimeter(const Ring& ring);

// The engine over features in memory (positions are indices into the list).
void topology_check_features(const std::vector<VectorFeature>& features, int bits,
                             const TopologyParams& params, std::vector<TopologyProblem>& problems,
                             ProgressFn fn, void* user);
bool topology_check_engine(const std::string& input, int bits, const TopologyParams& params,
                           std::vector<TopologyProblem>& problems, std::string& message,
                           ProgressFn fn, void* user);
bool tool_topology_check(const std::string& input, const std::string& csv, double tolerance,
                         std::string& message, ProgressFn fn, void* user);
// One CSV field, quoted when it holds a comma, a quote or a line break.
std::string csv_field(const std::string& text);

}  // namespace lq
