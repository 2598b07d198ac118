// Grids shared by the classifiers: lowest height per cell, filling of empty
// cells and removal of small point groups.
#include "terrain/class_grids_internal.h"

#include <algorithm>
#include <thread>

namespace lq {

// Builds lowest-height grids from a cloud, fills their empty cells, returns small point groups to
// class 1 and chooses a worker count. Both grid builders share lowest_grid_in_frame and differ
// only in the filter that says which points count; the nx and ny they return are what the filling
// step needs to read the row-by-row array. Group removal sorts the given points into coarse cells
// and floods over occupied neighbours, either in a frame computed here or in one the caller
// already has.
void lowest_z_grid(PointCloud& pc, double cell, std::vector<float>& grid, int64_t& nx, int64_t& ny) {
    TerrainFrame f;
    terrain_frame(pc, f);
    const bool has_class = !pc.classification.empty();
    lowest_grid_in_frame(pc, f, cell, grid, nx, ny, [&](int64_t i) { return !has_class || pc.classification[i] != 7; });
}

// Uses the points whose mask entry is not zero. Points beyond the end of the mask are used too, so
// an empty mask selects the whole cloud.
void lowest_z_grid_atin(PointCloud& pc, const std::vector<uint8_t>& mask, double cell, std::vector<float>& grid,
                        int64_t& nx, int64_t& ny) {
    TerrainFrame f;
    terrain_frame(pc, f);
    lowest_grid_in_frame(pc, f, cell, grid, nx, ny,
                         [&](int64_t i) { return static_cast<size_t>(i) >= mask.size() || mask[i] != 0; });
}

// Fills empty cells in place with the lowest neighbouring height, one ring per pass. In a single
// row of 5, empty, empty, empty, 2 the first pass gives 5, 5, empty, 2, 2 and the second sets the
// middle to 2. Empty cells are found with ==, so a NaN nodata matches nothing and leaves the grid
// unchanged.
void grid_fill_nodata(std::vector<float>& grid, int64_t nx, int64_t ny, float nodata) {
    if (nx <= 0 || ny <= 0 || grid.size() < static_cast<size_t>(nx * ny)) return;
    const size_t cells = static_cast<size_t>(nx * ny);
    bool found = false, any_empty = false;
    float minimum = 0;
    for (size_t i = 0; i < cells; ++i) {
        if (grid[i] == nodata) {
            any_empty = true;
        } else if (!found || grid[i] < minimum) {
            minimum = grid[i];
            found = true;
        }
    }
    // With no filled cell there is no height to spread, and the grid stays empty; with no empty
    // cell there is nothing to do.
    if (!found || !any_empty) return;
    // A pass can only fill an empty cell beside a filled one, so each pass
    // visits the empty cells around what the previous pass filled: the work
    // follows the rings actually filled, not every empty cell of the grid 64
    // times over (two sites kilometres apart leave a grid that is mostly gap).
    // Values are computed for the whole front before any is written, so every
    // cell reads its neighbours as they stood at the start of the pass.
    std::vector<uint8_t> queued(cells, 0);
    // front holds the cells filled in this pass, next those for the following one. The queued flag
    // is set on entry, so a cell beside several filled ones is listed only once.
    std::vector<int64_t> front, next;
    auto queue_empty_neighbours = [&](int64_t idx, std::vector<int64_t>& out) {
        const int64_t r = idx / nx, c = idx % nx;
        for (int64_t rr = std::max<int64_t>(r - 1, 0); rr <= std::min(r + 1, ny - 1); ++rr)
            for (int64_t cc = std::max<int64_t>(c - 1, 0); cc <= std::min(c + 1, nx - 1); ++cc) {
                const size_t q = static_cast<size_t>(rr * nx + cc);
                if (grid[q] == nodata && !queued[q]) {
                    queued[q] = 1;
                    out.push_back(static_cast<int64_t>(q));
                }
            }
    };
    for (size_t i = 0; i < cells; ++i)
        if (grid[i] != nodata) queue_empty_neighbours(static_cast<int64_t>(i), front);
    std::vector<float> value;
    for (int pass = 0; pass < 64 && !front.empty(); ++pass) {
        value.resize(front.size());
        for (size_t k = 0; k < front.size(); ++k) {
            const int64_t idx = front[k];
            const int64_t r = idx / nx, c = idx % nx;
            float best = nodata;
            for (int64_t dr = -1; dr <= 1; ++dr) {
                const int64_t rr = r + dr;
                if (rr < 0 || rr >= ny) continue;
                for (int64_t dc = -1; dc <= 1; ++dc) {
                    const int64_t cc = c + dc;
                    if ((dr == 0 && dc == 0) || cc < 0 || cc >= nx) continue;
                    const float v = grid[static_cast<size_t>(rr * nx + cc)];
                    // At least one neighbour is filled, since that is how the cell came into the
                    // front, so best does not stay nodata. Neighbours that are in the same front
                    // still read as empty here.
                    if (v != nodata && (best == nodata || v < best)) best = v;
                }
            }
            value[k] = best;
        }
        for (size_t k = 0; k < front.size(); ++k) grid[static_cast<size_t>(front[k])] = value[k];
        next.clear();
        // Must follow the write above: the cells just filled are no longer nodata, and their empty
        // neighbours form the next ring.
        for (int64_t idx : front) queue_empty_neighbours(idx, next);
        front.swap(next);
    }
    // Cells are left over only if the 64 passes ran out, because neighbour steps reach the whole
    // grid otherwise. They get the lowest height of the original grid.
    if (!front.empty())
        for (size_t i = 0; i < cells; ++i)
            if (grid[i] == nodata) grid[i] = minimum;
}

int64_t remove_small_clusters(PointCloud& pc, const std::vector<uint64_t>& indices, int64_t min_group) {
    if (min_group <= 0 || indices.empty()) return 0;
    TerrainFrame f;
    if (!terrain_frame(pc, f)) return 0;
    return remove_clusters_in_frame(pc, f, indices, min_group);
}

// Groups are made of occupied 2-unit cells that touch by side or corner, not of distances between
// points. Returns how many entries were set to class 1, or 0 if the grid would be too large, in
// which case nothing is changed. An index listed twice counts twice towards the group size.
int64_t remove_clusters_in_frame(PointCloud& pc, const TerrainFrame& f, const std::vector<uint64_t>& indices,
                                 int64_t min_group) {
    if (min_group <= 0 || indices.empty()) return 0;
    double fx = grid_span_cells(f.width() * 0.5, 1.0);
    double fy = grid_span_cells(f.height() * 0.5, 1.0);
    if (!grid_size_ok(fx, fy)) return 0;
    const int64_t nx = static_cast<int64_t>(fx), ny = static_cast<int64_t>(fy);
    const size_t cells = static_cast<size_t>(nx * ny);
    const uint64_t npts = static_cast<uint64_t>(pc.size());
    const uint64_t nclass = pc.classification.size();
    std::vector<int64_t> start(cells + 1, 0);
    // Stays -1 for entries that are skipped, which keeps them out of both the counts and the
    // sorted list. The two must agree, or the cursors below would run into the next cell's range.
    std::vector<int64_t> cell_of(indices.size(), -1);
    for (size_t k = 0; k < indices.size(); ++k) {
        uint64_t i = indices[k];
        // An index the cloud cannot hold is no member, nor a far point.
        if (i >= npts || i >= nclass || f.is_far(static_cast<int64_t>(i))) continue;
        int64_t c = grid_index_clamped(pc.xyz[3 * i], f.min_x, 0.5, nx);
        int64_t r = grid_index_clamped(pc.xyz[3 * i + 1], f.min_y, 0.5, ny);
        cell_of[k] = r * nx + c;
        ++start[static_cast<size_t>(cell_of[k]) + 1];
    }
    for (size_t c = 0; c < cells; ++c) start[c + 1] += start[c];
    std::vector<uint64_t> sorted(static_cast<size_t>(start[cells]));
    {
        std::vector<int64_t> fill(start.begin(), start.end() - 1);
        for (size_t k = 0; k < indices.size(); ++k)
            if (cell_of[k] >= 0) sorted[static_cast<size_t>(fill[static_cast<size_t>(cell_of[k])]++)] = indices[k];
    }
    std::vector<uint8_t> visited(cells, 0);
    std::vector<int64_t> queue;
    std::vector<int64_t> group_cells;
    int64_t reset = 0;
    for (size_t s = 0; s < cells; ++s) {
        // Empty cells neither start a group nor pass one on, so a full empty cell between two
        // groups keeps them apart.
        if (visited[s] || start[s + 1] == start[s]) continue;
        visited[s] = 1;
        queue.assign(1, static_cast<int64_t>(s));
        group_cells.clear();
        int64_t count = 0;
        // The queue grows while it is read, so it is walked by position; push_back may move its
        // storage and would invalidate iterators.
        for (size_t head = 0; head < queue.size(); ++head) {
            int64_t cidx = queue[head];
            group_cells.push_back(cidx);
            count += start[cidx + 1] - start[cidx];
            int64_t r = cidx / nx, c = cidx % nx;
            for (int64_t dr = -1; dr <= 1; ++dr) {
                int64_t rr = r + dr;
                if (rr < 0 || rr >= ny) continue;
                for (int64_t dc = -1; dc <= 1; ++dc) {
                    int64_t cc = c + dc;
                    if (cc < 0 || cc >= nx) continue;
                    int64_t q = rr * nx + cc;
                    if (visited[q] || start[q + 1] == start[q]) continue;
                    // Marked when queued, not when read, so a cell with several occupied
                    // neighbours is not queued and counted twice. The centre cell needs no special
                    // case, as it is already marked.
                    visited[q] = 1;
                    queue.push_back(q);
                }
            }
        }
        // With a minimum of 100, touching cells of 40 and 50 points make 90 and are reset; a group
        // of exactly 100 stays.
        if (count < min_group) {
            for (int64_t cidx : group_cells)
                for (int64_t k = start[cidx]; k < start[cidx + 1]; ++k) pc.classification[sorted[k]] = 1;
            reset += count;
        }
    }
    return reset;
}

namespace {
std::atomic<int> g_worker_count_for_tests{0};
}

void set_terrain_worker_count_for_tests(int count) {
    // Any value outside 1 to 64 becomes 0, which removes the override.
    g_worker_count_for_tests.store(count >= 1 && count <= 64 ? count : 0);
}

int terrain_worker_count() {
    // A forced count is returned as it is, past the limits of 2 and 8 below, so 1 worker is
    // possible only this way.
    if (int forced = g_worker_count_for_tests.load(); forced > 0) return forced;
    unsigned h = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the number is unknown; that case also gives 2.
    if (h < 2) return 2;
    if (h > 8) return 8;
    return static_cast<int>(h);
}

}  // namespace lq
