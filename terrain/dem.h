// DEM from the points of a cloud, breakline constraint grids, derivatives
// (slope, aspect, hillshade) and gap filling.
#pragma once
#include "terrain/terrain_grids.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lq {

// Lengths here are metres whatever the cloud's unit; dem_from_points converts them.
struct DemBuildParams {
    // Raises the automatic cell but not past its 5 m ceiling, so 8 still gives 5. When positive it
    // also sets the spike threshold, 0.3 times its value.
    double min_cell = 0;
    // Zero or less derives the cell from the point density; a positive value bypasses the 0.5 to 5
    // m range and is bound only by the grid size check.
    double cell_size = 0;
    // Bit c selects class c: 4 is 1 << 2, class 2 alone. Classes from 32 up can't be selected.
    uint32_t class_mask = 4;
    // Levels 1, 2 and 3 smooth with a sigma of 0.5, 1 and 2 cells, 0 leaves the heights alone, and
    // any other value acts like 2.
    int32_t smooth_level = 0;
};

// Written only by a build with a constraint raster; otherwise the caller's struct keeps its
// values.
struct DemBuildStats {
    int64_t constrained_cells = 0;
    // The constrained cells that were empty or held another height before burning.
    int64_t burned_cells = 0;
    int64_t holes_from_constraint = 0;
    int64_t holes_from_points = 0;
    int64_t line_end_cells = 0;
    // Counts blocked kernel arms, not cells: one barrier cell adds one for each nearby cell and
    // pass whose arm meets it.
    int64_t barrier_stops = 0;
};

bool dem_build(const PointCloud& pc, const DemBuildParams& params, DemGrid& out, std::string& message,
               ProgressFn cb, void* user, bool highest);
// On return cell is in the cloud's units; cell, nx and ny are already set when the grid is refused
// for its size.
bool dem_from_points(const PointCloud& pc, double& cell, int64_t& nx, int64_t& ny, std::vector<float>& z,
                     std::string& message, ProgressFn cb, void* user, double explicit_cell, uint32_t class_mask,
                     double min_cell, DemGrid* out, int32_t smooth_level, const ConstraintRaster* constraint,
                     DemBuildStats* stats, bool highest);

void mask_line_ends(const std::vector<uint8_t>& mask, int64_t nx, int64_t ny, std::vector<uint8_t>& out);
void dem_despike(std::vector<float>& z, int64_t nx, int64_t ny, float nodata, double threshold,
                 const std::vector<uint8_t>* constrained);
void dem_fill_enclosed_holes(std::vector<float>& z, int64_t nx, int64_t ny, float nodata, int64_t& enclosed,
                             int64_t& border_connected, const std::vector<uint8_t>* constrained,
                             std::vector<uint8_t>* sources, int64_t* from_constraint, int64_t* from_other);
void dem_smooth(std::vector<float>& z, int64_t nx, int64_t ny, float nodata, int32_t level,
                const std::vector<uint8_t>* protect, int64_t* barrier_stops);

// ---- breaklines ----------------------------------------------------------------

struct Breakline {
    std::vector<double> xyz;  // x, y, z per vertex
    double reserved = 0;
};

struct BreaklineBurnStats {
    int64_t segments_inside = 0;
    int64_t segments_clipped = 0;
    int64_t segments_outside = 0;
    int64_t cell_writes = 0;
    int64_t conflict_cells = 0;
    int64_t gap_cells = 0;
    double burn_z_min = 0;
    double burn_z_max = 0;
};

bool burn_breaklines(const std::vector<Breakline>& lines, int64_t nx, int64_t ny, double cell, double origin_x,
                     double origin_y, ConstraintRaster& out, BreaklineBurnStats& stats, std::string& message,
                     ProgressFn cb, void* user);
bool clip_segment_rect(double x0, double y0, double x1, double y1, double xmin, double xmax, double ymin,
                       double ymax, double& t0, double& t1);

// ---- derivatives and gaps -------------------------------------------------------

void dem_slope_aspect_hillshade(const DemGrid& dem, const std::vector<uint8_t>* exclude, std::vector<float>* slope,
                                std::vector<float>* aspect, std::vector<float>* hillshade);
void dem_derivatives(const DemGrid& dem, std::vector<float>* slope, std::vector<float>* aspect,
                     std::vector<float>* hillshade);
bool dem_derivatives_checked(const DemGrid& dem, const ConstraintRaster& cr, std::vector<float>* slope,
                             std::vector<float>* aspect, std::vector<float>* hillshade, std::string& message);
bool dem_fill_gaps(DemGrid& dem, double distance, ProgressFn cb, void* user, int64_t* filled);

}  // namespace lq
