// Point classes (ASPRS codes 0..31), class masks and the filters that cut a
// cloud down to a subset.
#pragma once
#include "core/vector/vector_records.h"
#include "pointcloud/pc_class_names.h"
#include "pointcloud/point_cloud.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace lq {

int32_t class_index_clamp(int32_t c);
// The name of class c of the table (clamped to 0..31).
const char* pc_class_name(int32_t c);
// The name of a class code as it is: the table's for 0..31, "预留40" for the
// reserved codes 32..63, "用户定义70" for the user's codes 64..255.
std::string pc_class_code_name(int32_t c);
uint8_t pc_class_color(int32_t c, uint8_t& r, uint8_t& g, uint8_t& b);
uint8_t pc_class_colour(int32_t c, uint8_t& r, uint8_t& g, uint8_t& b);
void pc_class_color_set(int32_t c, uint8_t r, uint8_t g, uint8_t b);
void pc_class_colors_reset();
uint32_t class_mask_all();
uint32_t class_mask_without_noise();
uint32_t class_mask_toggle(uint32_t mask, int32_t c);
int32_t class_mask_test(uint32_t mask, int32_t c);

int64_t pc_extract_classes(const PointCloud& src, uint32_t mask, PointCloud& dst);
// The points of one class code exactly (a code above 31 is its own class).
int64_t pc_extract_class(const PointCloud& src, int32_t code, PointCloud& dst);
int64_t pc_clip_by_elevation(const PointCloud& src, double zmin, double zmax, PointCloud& dst);
// The polygon clips keep only points of heights zmin..zmax (both included)
// as well; by default every height.
int64_t pc_clip_by_polygons(const PointCloud& src, const std::vector<Ring>& rings, PointCloud& dst,
                            double zmin = -std::numeric_limits<double>::infinity(),
                            double zmax = std::numeric_limits<double>::infinity());
// Keeps the points inside a polygon: in its exterior ring and in none of its
// holes, the rings' roles given (as GeoPackage, GeoJSON and KML state them)
// rather than read from their winding.
int64_t pc_clip_by_polygon_set(const PointCloud& src, const std::vector<PolygonWithHoles>& polygons,
                               PointCloud& dst, double zmin = -std::numeric_limits<double>::infinity(),
                               double zmax = std::numeric_limits<double>::infinity());

void pc_class_summary_text(const PointCloud& src, char* buf, size_t capacity);
void pc_get_bounds(const PointCloud& c, double mn[3], double mx[3]);
void elevation_ramp_color(double z, double zmin, double zmax, uint8_t& r, uint8_t& g, uint8_t& b);

// Appends point i of src to dst, for every attribute array src has.
void pc_append_point(const PointCloud& src, size_t i, PointCloud& dst);
// Reserves room in dst for n points in each array src has.
void pc_reserve_like(const PointCloud& src, size_t n, PointCloud& dst);
// Sizes dst to n points in each array src has.
void pc_size_like(const PointCloud& src, size_t n, PointCloud& dst);
// Writes point i of src at position j of dst, whose arrays pc_size_like sized.
void pc_put_point(const PointCloud& src, size_t i, PointCloud& dst, size_t j);
// The points of src whose bit is set (bit i of word i / 64), in order, with
// every array src has and its metadata; returns their number.
int64_t pc_take_marked(const PointCloud& src, const std::vector<uint64_t>& bits, PointCloud& dst);
// Source type, path and header summary of src, as every filter result carries them.
void pc_copy_metadata(const PointCloud& src, PointCloud& dst);

}  // namespace lq
