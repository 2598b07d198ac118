// Copy part of a raster into a new GeoTIFF: by polygon rings (tool 0) or by
// a pixel window (split, border removal).
#pragma once
#include "core/progress.h"
#include "core/vector/vector_records.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lq {

// Pixels inside the rings are kept, the rest of the rings' window becomes
// nodata (the first nodata value of the source's bands that the type can
// hold, else 0; a GeoTIFF has one for all its bands). Without
// ring_record all rings form one even-odd region; with it, rings of one
// record form an even-odd region (holes) and records are united.
// rings_wkt, the rings' own definition when known, lets a polygon that lies
// outside the raster be told apart as one drawn in another system.
bool clip_raster_polygon(const std::string& src, const std::string& out,
                         const std::vector<Ring>& rings, std::string& msg, ProgressFn fn,
                         void* user, const std::vector<int>* ring_record = nullptr,
                         const std::string& rings_wkt = "");
bool clip_raster_window(const std::string& src, const std::string& out, int32_t col0, int32_t row0,
                        int32_t col1, int32_t row1, std::string& msg, ProgressFn fn, void* user);
// The same from a source opened once (src names it in messages), written
// straight to `out` without a temporary name and without waiting for the
// disk: for a caller that makes a folder of such files safe as a whole.
// `target` is the name the user will know the file by.
struct RasterSource;
bool write_raster_window(RasterSource& source, const std::string& src, const std::string& out,
                         const std::string& target, int32_t col0, int32_t row0, int32_t col1, int32_t row1,
                         std::string& msg);
bool tool_ortho_clip(const std::string& in, const std::string& out, const std::string& polygon_file,
                     std::string& msg, ProgressFn fn, void* user);
bool point_in_any_ring(const std::vector<Ring>& rings, double x, double y);

}  // namespace lq
