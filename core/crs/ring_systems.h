// Polygon rings drawn in one coordinate system, laid over data (a raster, a
// point cloud) in another.
#pragma once
#include "core/vector/vector_records.h"

#include <string>
#include <vector>

namespace lq {

// What became of a polygon file's rings over the data.
struct RingsInSystem {
    bool reprojected = false;  // rings holds them in the target's system
    std::vector<Ring> rings;
    // When the two name different systems: "<role>的坐标系与<target>的坐标系
    // 不同：<role>为 A，<target>为 B，已把<role>转换到<target>的坐标系。"
    std::string note;
};
// Brings rings drawn in rings_wkt into the target's system (target_wkt)
// when both name a system and the two differ; long edges gain vertices
// first, so that an edge that is straight in its own system keeps its
// course. With only one side naming a system, or both the same, nothing is
// converted. False, with a message naming both systems, when the rings'
// system cannot be read or the rings cannot be transformed. role names the
// polygons ("裁剪面"), target what they are laid over ("影像", "点云").
bool rings_into_system(const std::vector<Ring>& rings, const std::string& rings_wkt,
                       const std::string& target_wkt, const std::string& role, const std::string& target,
                       RingsInSystem& result, std::string& msg);

}  // namespace lq
