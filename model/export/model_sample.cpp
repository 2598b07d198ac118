// Random surface samples of a model's triangles, optionally thinned to one
// point per cube of the spacing, written as XYZ, PLY, LAS or LAZ.
#include "core/platform/platform.h"
#include "model/export/export_util.h"
#include "model/export/flat_key_set.h"
#include "model/export/model_export.h"
#include "model/export/tri_gather.h"
#include "model/tile_batch.h"
#include "model/tile_probe.h"
#include "model/tileset.h"
#include "pointcloud/las_crs.h"
#include "pointcloud/laz.h"
#include "core/crs/osr_ops.h"
#include "core/gdal/gdal_api.h"

#include <osg/Geode>
#include <osg/NodeVisitor>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <new>
#include <random>
#include <thread>

namespace lq {

namespace fs = std::filesystem;

// Turns the triangles of a tile set into a coloured point cloud file. sample_model_surface probes
// the tiles, orders them finest first and hands them to threads; each tile gives random samples or
// its own vertices, and the results are merged in tile order. With a spacing, the cell keys made
// here drop repeats within a tile and again across tiles. Points stay floats relative to the
// origin, which is added for the keys and again when write_sampled_points writes them, so both
// steps need the same origin.
uint64_t voxel_key(double x, double y, double z, double s) {
    auto cell = [s](double v) {
        // Floor keeps the cells on both sides of zero apart: with s 0.5, 0.2 falls in cell 0 and
        // -0.2 in cell -1, where truncation would put both in 0. The callers here come with s
        // above 0; a zero s would give infinity or NaN and so cell 0.
        double f = std::floor(v / s);
        // Out-of-range cells wrap like the 32-bit truncation of the cell index.
        if (!std::isfinite(f)) return uint32_t(0);
        // The limit lies just under 2 to the power 63, so the conversion to int64_t below stays
        // defined.
        if (f > 9.2e18 || f < -9.2e18) return uint32_t(0);
        // Goes through int64_t because converting a negative double straight to an unsigned type
        // is undefined. Cell -1 becomes 4294967295.
        return uint32_t(uint64_t(int64_t(f)));
    };
    // The factors mix the axes, so that swapping x and y gives another key. A 32-bit cell times
    // any of them fits 64 bits without wrapping.
    return uint64_t(cell(x)) * 73856093ull ^ uint64_t(cell(y)) * 19349663ull ^ uint64_t(cell(z)) * 83492791ull;
}

namespace {

struct SampleTri {
    float v[9];
    float uv[6];
    uint8_t c[9];
    // Index into the textures of the same Collect, or negative for vertex colours. Tiles are
    // sampled with their own textures at hand, so the index is not shifted later.
    int32_t tex;
};

// Gathers one tile's triangles and textures, and its used vertices when asked. A worker makes a
// new one for each tile, so nothing here is shared between threads.
class Collect : public osg::NodeVisitor {
public:
    explicit Collect(bool vertices) : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), vertices_(vertices) {}
    std::vector<SampleTri> tris;
    std::vector<SampleTexture> textures;
    // With vertices: each vertex a drawn triangle uses, once per geometry,
    // as the triangle (an index into tris) and corner it was first met at.
    std::vector<std::pair<size_t, int>> corners;

    void apply(osg::Geode& geode) override {
        mx::gather_geode_triangles<SampleTri>(
            geode, [&](osg::Geometry* g) { return cache_texture_rgba_lazy(&textures, g); },
            [&](SampleTri& t, const osg::Vec3Array& v, const uint32_t* id) {
                tris.push_back(t);
                if (!vertices_) return;
                // seen_ belongs to the vertex array met last. A different address means another
                // geometry, whose vertex numbers start again at 0, so the flags are cleared and
                // resized to it.
                if (&v != array_) {
                    array_ = &v;
                    seen_.assign(v.size(), false);
                }
                for (int k = 0; k < 3; ++k)
                    if (!seen_[id[k]]) {
                        seen_[id[k]] = true;
                        // Refers to the triangle just stored, so the push_back above has to come
                        // first.
                        corners.emplace_back(tris.size() - 1, k);
                    }
            });
        traverse(geode);
    }

private:
    bool vertices_;
    const osg::Vec3Array* array_ = nullptr;
    std::vector<bool> seen_;
};

// XY extent (min x, min y, max x, max y) of ground a present child shows.
using Footprint = std::array<double, 4>;

// The points of one tile, kept apart so that they are merged in the order
// of the tiles whichever thread sampled them.
struct TilePoints {
    // Three floats per point and four per colour (r, g, b, alpha), in step: point k starts at 3 *
    // k and its colour at 4 * k.
    std::vector<float> points, colours;
};

// How one thread ended. The thread alone writes it and sample_model_surface reads it after the
// join, so it needs no lock.
struct Worker {
    bool out_of_memory = false;
    std::string error;  // any other fault that ended this worker
};

// What one tile's sampling draws from: its own generator, seeded by its
// place in the list, and its own key set, so the same tiles give the same
// points whatever thread takes them.
struct TileDraw {
    std::mt19937 rng;
    std::uniform_real_distribution<double> uni{0.0, 1.0};
    // Scatter added to each axis of a sample, with a deviation of 0.015 in the model's units
    // whatever the spacing is.
    std::normal_distribution<double> jitter{0.0, 0.015};
    mx::FlatKeySet keys;
    const std::vector<Footprint>* shown = nullptr;  // ground present children show
    TilePoints* out = nullptr;
};

// Shared by the sampling threads. tiles, covered, shown and results are parallel, one entry per
// tile in the same order, and keep their size while threads run; a worker touches just the results
// entry of the tile it took.
struct Context {
    std::vector<std::string> tiles;
    std::vector<bool> covered;  // by children that are sampled instead
    // Per tile: where the children it names show ground of their own; the
    // tile is sampled only outside (where a child is missing).
    std::vector<std::vector<Footprint>> shown;
    std::vector<TilePoints> results;
    std::atomic<size_t> next{0};
    std::atomic<size_t> far_tiles{0};  // refused for coordinates no float holds
    bool folder = false;
    double spacing = 0;
    double ox = 0, oy = 0, oz = 0;
    ProgressFn progress = nullptr;
    void* user = nullptr;
    std::mutex progress_mutex;
    std::atomic<int> last{-1};
};

// Borders count as inside, and a null list means nothing is hidden.
bool inside_shown(const std::vector<Footprint>* shown, double x, double y) {
    if (!shown) return false;
    for (const Footprint& f : *shown)
        if (x >= f[0] && x <= f[2] && y >= f[1] && y <= f[3]) return true;
    return false;
}

// The colour at weights (w, u, v) of the corners: the texel there, or the
// vertex colours where the triangle has no texture or it is black there.
void point_colour(const SampleTri& t, const std::vector<SampleTexture>& texs, double wt, double u, double v,
                  float rgb[3]) {
    // Vertex colours are put in first, so they stand when there is no texture or the check at the
    // end refuses the texel.
    for (int ch = 0; ch < 3; ++ch) rgb[ch] = float((wt * t.c[ch] + u * t.c[3 + ch] + v * t.c[6 + ch]) / 255.0);
    if (t.tex < 0) return;
    float tc[3] = {0.7f, 0.7f, 0.7f};
    if (size_t(t.tex) < texs.size()) {
        const SampleTexture& T = texs[size_t(t.tex)];
        const double uu = wt * t.uv[0] + u * t.uv[2] + v * t.uv[4];
        const double vv = wt * t.uv[1] + u * t.uv[3] + v * t.uv[5];
        double fu = uu - std::floor(uu), fv = vv - std::floor(vv);
        // A coordinate of exactly 1 (a vertex on the texture's far edge)
        // is the last texel, not the first one again.
        if (fu == 0 && uu > 0) fu = 1;
        if (fv == 0 && vv > 0) fv = 1;
        // Nearest texel: 256 columns and fu 0.5 give 127.5 + 0.5, column 128.
        long col = long((T.width - 1) * fu + 0.5), row = long((T.height - 1) * fv + 0.5);
        col = std::clamp(col, 0L, long(T.width - 1));
        row = std::clamp(row, 0L, long(T.height - 1));
        const uint8_t* px = &T.rgba[(size_t(row) * size_t(T.width) + size_t(col)) * 4];
        for (int ch = 0; ch < 3; ++ch) tc[ch] = px[ch] / 255.0f;
    }
    // One step of a channel is about 0.0039, so texels whose three bytes add up to 2 or less count
    // as black, and a sum of 3 (0.0118) is taken as a colour.
    if (tc[0] + tc[1] + tc[2] >= 0.01f) std::copy(tc, tc + 3, rgb);
}

// The origin is left out on purpose: near 500000 a float moves in steps of about 0.03, while
// coordinates close to the tile's own zero keep their detail.
void keep_point(TilePoints& out, const double p[3], const float rgb[3]) {
    out.points.insert(out.points.end(), {float(p[0]), float(p[1]), float(p[2])});
    out.colours.insert(out.colours.end(), {rgb[0], rgb[1], rgb[2], 1.0f});
}

void sample_triangle(const SampleTri& t, const std::vector<SampleTexture>& texs, const Context& cx, TileDraw& d) {
    const double A[3] = {t.v[0], t.v[1], t.v[2]}, B[3] = {t.v[3], t.v[4], t.v[5]}, C[3] = {t.v[6], t.v[7], t.v[8]};
    const double e1[3] = {B[0] - A[0], B[1] - A[1], B[2] - A[2]}, e2[3] = {C[0] - A[0], C[1] - A[1], C[2] - A[2]};
    const double cr[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    // Length of the cross product, which is twice the triangle's area.
    const double L = std::sqrt(cr[0] * cr[0] + cr[1] * cr[1] + cr[2] * cr[2]);
    // One sample per square of the spacing: legs of 2 and 3 give L 6 and area 3, and with spacing
    // 0.5 that is 3 / 0.25 = 12 samples.
    const double want = std::ceil(L / 2 / (cx.spacing * cx.spacing));
    // Between 1 and 4000000 samples. A triangle without area, or with NaN corners, still gets one;
    // the upper limit bounds the time a huge triangle or tiny spacing can take.
    const uint64_t n = want >= 4000000.0 ? 4000000 : std::max<uint64_t>(1, uint64_t(want > 0 ? want : 0));
    for (uint64_t s = 0; s < n; ++s) {
        double u = d.uni(d.rng), v = d.uni(d.rng);
        // Folds the half of the unit square outside the triangle back into it: (0.8, 0.7) becomes
        // (0.2, 0.3). The samples stay evenly spread and wt cannot go negative.
        if (u + v > 1) u = 1 - u, v = 1 - v;
        const double wt = 1 - u - v;
        double p[3];
        for (int a = 0; a < 3; ++a) p[a] = wt * A[a] + u * B[a] + v * C[a];
        for (int a = 0; a < 3; ++a) p[a] += d.jitter(d.rng);
        // Comes before the key is stored, so a point dropped here does not take the cell from a
        // later one.
        if (inside_shown(d.shown, p[0], p[1])) continue;
        // The first sample in a cell stays and later ones are dropped before the cost of a colour
        // lookup.
        if (!d.keys.insert(voxel_key(p[0] + cx.ox, p[1] + cx.oy, p[2] + cx.oz, cx.spacing))) continue;
        float rgb[3];
        // Uses the weights from before the scatter, so the colour comes from the triangle itself
        // and the texture position stays within it.
        point_colour(t, texs, wt, u, v, rgb);
        keep_point(*d.out, p, rgb);
    }
}

// A spacing of 0 keeps the model's own vertices, each once, coloured as a
// sample there would be.
void keep_vertices(const Collect& c, TileDraw& d) {
    for (const auto& [ti, k] : c.corners) {
        const SampleTri& t = c.tris[ti];
        const double p[3] = {t.v[3 * k], t.v[3 * k + 1], t.v[3 * k + 2]};
        if (inside_shown(d.shown, p[0], p[1])) continue;
        float rgb[3];
        // The comparisons give weights of 1 for corner k and 0 for the other two, so the colour is
        // read exactly at the vertex.
        point_colour(t, c.textures, k == 0, k == 1, k == 2, rgb);
        keep_point(*d.out, p, rgb);
    }
}

void sampling_worker(Context& cx, Worker& w) {
    const size_t n = cx.tiles.size();
    try {
        for (;;) {
            const size_t i = cx.next.fetch_add(1);
            if (i >= n) break;
            osg::ref_ptr<osg::Node> node;
            {
                // Reading is done by one thread at a time; traversal and sampling below run in
                // parallel.
                std::lock_guard<std::mutex> lk(osg_read_mutex);
                node = read_node_with_options(cx.tiles[i]);
            }
            // An inner tile of a folder is a coarse copy of its children,
            // left out where they cover it.
            if (node && cx.folder && cx.covered[i]) continue;
            if (node && !narrow_double_arrays(*node)) {
                cx.far_tiles.fetch_add(1);
                node = nullptr;
            }
            if (node) {
                const bool vertices = !(cx.spacing > 0);
                Collect c(vertices);
                node->accept(c);
                // The triangles and texels are copies by now, so the tile is let go before
                // sampling, which can take much longer and more memory.
                node = nullptr;
                TileDraw d;
                // i is the place in the sorted list, not the thread, so a change in the order of
                // tiles also changes the random points.
                d.rng.seed(uint32_t(20260810 + i));
                // Stays null for a single-file input and for tiles with nothing shown by children,
                // which skips the box tests for each point.
                d.shown = cx.folder && !cx.shown[i].empty() ? &cx.shown[i] : nullptr;
                d.out = &cx.results[i];
                if (vertices) {
                    keep_vertices(c, d);
                } else {
                    for (const auto& t : c.tris) sample_triangle(t, c.textures, cx, d);
                }
            }
            if (cx.progress) {
                std::lock_guard<std::mutex> lk(cx.progress_mutex);
                // Sampling fills 0 to 80 percent: 25 of 100 tiles handed out gives 20. The counter
                // can run past n, hence the inner min.
                int p = int(std::min<uint64_t>(80, uint64_t(std::min(cx.next.load(), n)) * 80 / n));
                if (p != cx.last.load()) {
                    cx.last.store(p);
                    cx.progress(p, cx.user);
                }
            }
        }
    } catch (const std::bad_alloc&) {
        w.out_of_memory = true;
        // Moves the counter to the end, so the other workers take no further tile and the join
        // comes soon.
        cx.next.store(n);
    } catch (const std::exception& e) {
        w.error = std::string("采样异常：") + e.what();
        cx.next.store(n);
    } catch (...) {
        w.error = "采样异常（未知类型）";
        cx.next.store(n);
    }
}

// The XY boxes of ground that the children tile i names show: a child's own
// box where it has vertices, else what its own children show. A child that
// is missing or unreadable shows nothing.
std::vector<Footprint> shown_by_children(size_t i, const std::vector<bool>& readable,
                                         const std::vector<TileBounds>& boxes,
                                         const std::vector<std::vector<long>>& links) {
    std::vector<Footprint> shown;
    if (links[i].empty()) return shown;  // a leaf: most tiles of a set
    // Marks tiles already queued, tile i included, so a child named twice adds one box and links
    // that lead in a circle still end.
    std::vector<char> visited(boxes.size(), 0);
    std::vector<size_t> stack;
    visited[i] = 1;
    for (long j : links[i])
        if (j >= 0 && !visited[size_t(j)]) visited[size_t(j)] = 1, stack.push_back(size_t(j));
    while (!stack.empty()) {
        const size_t j = stack.back();
        stack.pop_back();
        // An unreadable child gives no box, and its own children are not followed either.
        if (!readable[j]) continue;
        const TileBounds& b = boxes[j];
        // An inside-out box means the tile has no vertices; the search then goes on to its
        // children. Entries 0, 1 and 3, 4 are the least and greatest x and y.
        if (b[0] <= b[3]) {
            shown.push_back({b[0], b[1], b[3], b[4]});
            continue;
        }
        for (long k : links[j])
            if (k >= 0 && !visited[size_t(k)]) visited[size_t(k)] = 1, stack.push_back(size_t(k));
    }
    return shown;
}

}  // namespace

bool sample_model_surface(const char* input, std::vector<float>* points, std::vector<float>* colours,
                          double ox, double oy, double oz, double spacing, std::string* msg,
                          ProgressFn progress, void* user) {
    Context cx;
    std::string base, e;
    if (!collect_model_files(input, &cx.tiles, &base, &e)) {
        *msg = e;
        return false;
    }
    if (cx.tiles.empty()) {
        *msg = "未找到模型文件";
        return false;
    }
    cx.folder = is_directory_utf8(input);
    // Tiles the reader dies on are left out before this process reads any.
    std::vector<TileBounds> boxes;
    std::vector<bool> covered;
    std::vector<std::vector<long>> links;
    const std::vector<bool> readable = probe_tiles(cx.tiles, &boxes, &covered, &links);
    std::vector<std::string> unreadable;
    for (size_t i = 0; i < cx.tiles.size(); ++i)
        if (!readable[i]) unreadable.push_back(cx.tiles[i]);
    {
        // Keeps a tile's name, flag and boxes together while sorting, since the workers look them
        // up under one index.
        struct Entry {
            std::string tile;
            bool covered;
            std::vector<Footprint> shown;
        };
        std::vector<Entry> order;
        order.reserve(cx.tiles.size());
        for (size_t i = 0; i < cx.tiles.size(); ++i) {
            if (!readable[i]) continue;
            Entry en{std::move(cx.tiles[i]), covered[i], {}};
            // A tile whose children leave part of it bare is sampled there
            // only: under the children that are present, they stand for it.
            if (cx.folder && !covered[i]) en.shown = shown_by_children(i, readable, boxes, links);
            order.push_back(std::move(en));
        }
        // Finest tiles first, so that they claim a cell before coarser ones in the merge. The
        // stable sort keeps equal levels in their given order, on which the seeds depend.
        std::stable_sort(order.begin(), order.end(), [](const Entry& a, const Entry& b) {
            return tile_lod_level(a.tile) > tile_lod_level(b.tile);
        });
        cx.tiles.clear();
        for (Entry& en : order) {
            cx.tiles.push_back(std::move(en.tile));
            cx.covered.push_back(en.covered);
            cx.shown.push_back(std::move(en.shown));
        }
    }
    // Sized before any thread starts, because workers write through pointers into it.
    cx.results.resize(cx.tiles.size());
    cx.spacing = spacing > 0 ? spacing : 0;
    cx.ox = ox, cx.oy = oy, cx.oz = oz;
    cx.progress = progress;
    cx.user = user;
    unsigned hc = std::thread::hardware_concurrency();
    // No more threads than tiles, 4 when the processor count is reported as 0, and at least 1: 3
    // tiles on 16 processors use 3.
    size_t T = std::max<size_t>(1, std::min<size_t>(cx.tiles.size(), hc ? hc : 4));
    std::vector<Worker> workers(T);
    std::vector<std::thread> threads;
    bool start_failed = false;
    for (size_t i = 0; i < T; ++i) {
        try {
            threads.emplace_back(sampling_worker, std::ref(cx), std::ref(workers[i]));
        } catch (...) {
            start_failed = true;
            // Lets the threads that did start run out of tiles, so the join below does not wait
            // for the whole set.
            cx.next.store(cx.tiles.size());
            break;
        }
    }
    for (auto& t : threads) t.join();
    if (start_failed) {
        *msg = "启动采样线程失败";
        return false;
    }
    for (const auto& w : workers) {
        if (w.out_of_memory) {
            *msg = "内存不足：采样点过多，请增大采样间距";
            return false;
        }
        if (!w.error.empty()) {
            *msg = w.error;
            return false;
        }
    }
    try {
        size_t total = 0;
        for (const auto& r : cx.results) total += r.points.size() / 3;
        points->clear();
        colours->clear();
        points->reserve(total * 3);
        colours->reserve(total * 4);
        // In the order of the tiles, finest level first: the same set gives
        // the same points, whichever thread sampled which tile.
        mx::FlatKeySet merged(cx.spacing > 0 ? total / 2 + 16 : 0);
        for (auto& r : cx.results) {
            const size_t n = r.points.size() / 3;
            for (size_t k = 0; k < n; ++k) {
                const float* p = &r.points[3 * k];
                if (cx.spacing > 0 && !merged.insert(voxel_key(p[0] + ox, p[1] + oy, p[2] + oz, cx.spacing))) continue;
                points->insert(points->end(), p, p + 3);
                colours->insert(colours->end(), &r.colours[4 * k], &r.colours[4 * k] + 4);
            }
            // Swapping with an empty vector frees the memory at once, where clear would keep it.
            // The tile's points are thus not held twice for the rest of the merge.
            std::vector<float>().swap(r.points);
            std::vector<float>().swap(r.colours);
        }
    } catch (const std::bad_alloc&) {
        *msg = "内存不足：采样点过多，请增大采样间距";
        return false;
    }
    const std::string note = far_tiles_note(cx.far_tiles.load()) + unreadable_tiles_note(unreadable, base);
    if (points->empty()) {
        *msg = "模型无表面点（检查模型内容或减小间距）" + note;
        return false;
    }
    // What was left out is told even when the rest is fine.
    *msg = note;
    return true;
}

// ---- output ----

namespace {

// Returns the indices to write, in their order: all of them without a spacing, else the first
// point in each cell. For LAS it reports the first tenth of the span.
std::vector<size_t> points_to_write(const std::vector<float>& pts, double ox, double oy, double oz, double s,
                                    ProgressFn progress, void* user, int base, int span, bool las) {
    std::vector<size_t> keep;
    const size_t n = pts.size() / 3;
    if (!(s > 0)) {
        keep.resize(n);
        for (size_t i = 0; i < n; ++i) keep[i] = i;
        return keep;
    }
    mx::FlatKeySet keys(las ? n / 4 + 16 : n / 2 + 16);
    for (size_t i = 0; i < n; ++i) {
        if (keys.insert(voxel_key(pts[3 * i] + ox, pts[3 * i + 1] + oy, pts[3 * i + 2] + oz, s))) keep.push_back(i);
        if (las && progress && i % 16384 == 0) progress(base + int(double(i) / double(n) * span * 0.1), user);
    }
    return keep;
}

// Maps 0..1 to 0..255 with rounding, so 0.5 gives 128. Nothing is clamped, so the caller must stay
// in that range.
int channel8(float v) { return int(v * 255.0f + 0.5f); }

// LAS stores the lowest byte first. Shifting gives that order on any processor: 227 in two bytes
// is E3 00.
void put_le(uint8_t* d, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) d[i] = uint8_t(v >> (8 * i));
}
void put_f64(uint8_t* d, double v) {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    put_le(d, u, 8);
}

}  // namespace

int64_t write_las_rgb(const char* path, const std::vector<float>& pts, const std::vector<float>& cols,
                      double ox, double oy, double oz, double writer_spacing, std::string* msg,
                      ProgressFn progress, void* user, int base, int span, const std::string& crs_wkt) {
    std::vector<size_t> keep = points_to_write(pts, ox, oy, oz, writer_spacing, progress, user, base, span, true);
    if (keep.empty()) {
        *msg = "无点可写（模型无顶点或间距过小）";
        return -1;
    }
    // The count has four bytes in the LAS 1.2 header, so a larger one could not be stored.
    if (keep.size() > 0xFFFFFFFFull) {
        *msg = "点数超过 LAS 1.2 上限（4294967295）";
        return -1;
    }
    const double org[3] = {ox, oy, oz};
    double mn[3] = {1e30, 1e30, 1e30}, mx[3] = {-1e30, -1e30, -1e30};
    for (size_t i : keep)
        for (int a = 0; a < 3; ++a) {
            double v = double(pts[3 * i + size_t(a)]) + org[a];
            mn[a] = std::min(mn[a], v), mx[a] = std::max(mx[a], v);
        }
    double centre[3];
    // The centre becomes the file's offset, so the stored integers spread evenly on both sides of
    // zero and use their full range.
    for (int a = 0; a < 3; ++a) centre[a] = (mn[a] + mx[a]) / 2;
    double w = 0.001;
    for (;;) {
        bool wide = false;
        // Coordinates are stored as 32-bit integers times w. Half an extent of 3000000 at 0.001
        // would need 3e9, so w grows to 0.01 and the value is 3e8, well below the limit of about
        // 2.1e9.
        for (int a = 0; a < 3; ++a) wide = wide || std::fabs(mx[a] - centre[a]) / w > 2e9;
        if (!wide) break;
        w *= 10;
    }
    mx::OutFile f(path);
    if (!f.is_open()) {
        *msg = "无法创建输出文件";
        return -1;
    }
    const std::vector<LasVlr> records = las_crs_records_for(crs_wkt);
    std::string vlrs;
    for (const LasVlr& v : records) {
        // Record header: 2 bytes left zero, 16 for the user id, 2 for the record id, 2 for the
        // data length and 32 for the description. The data follows directly.
        uint8_t r[54] = {0};
        std::memcpy(r + 2, v.user_id.data(), std::min<size_t>(16, v.user_id.size()));
        put_le(r + 18, v.record_id, 2);
        put_le(r + 20, v.data.size(), 2);
        std::memcpy(r + 22, v.description.data(), std::min<size_t>(32, v.description.size()));
        vlrs.append(reinterpret_cast<const char*>(r), sizeof r);
        vlrs += v.data;
    }
    uint8_t h[227] = {0};
    std::memcpy(h, "LASF", 4);
    h[24] = 1, h[25] = 2;
    std::memcpy(h + 26, "Tavro3D", 7);
    std::memcpy(h + 58, "Tavro3D Viewer", 14);
    put_le(h + 94, 227, 2);
    // Offset of the first point: the header and then the records, so the three writes below must
    // keep this order and these sizes.
    put_le(h + 96, 227 + vlrs.size(), 4);
    put_le(h + 100, records.size(), 4);
    // Point format 2 carries colour and takes 26 bytes, the size of r in the loop below; the three
    // must change together.
    h[104] = 2;
    put_le(h + 105, 26, 2);
    put_le(h + 107, keep.size(), 4);
    for (int a = 0; a < 3; ++a) put_f64(h + 131 + 8 * a, w), put_f64(h + 155 + 8 * a, centre[a]);
    // The header holds maximum and minimum in turn for each axis, hence steps of 16 bytes.
    for (int a = 0; a < 3; ++a) put_f64(h + 179 + 16 * a, mx[a]), put_f64(h + 187 + 16 * a, mn[a]);
    f.write(h, sizeof h);
    f.write(vlrs.data(), vlrs.size());
    const size_t n = keep.size();
    for (size_t k = 0; k < n; ++k) {
        const size_t i = keep[k];
        uint8_t r[26] = {0};
        for (int a = 0; a < 3; ++a) {
            // Whole steps from the centre: with w 0.001 and centre 100, 101.234 is stored as 1234,
            // and a reader gets it back as 1234 * w + centre.
            double q = std::nearbyint((double(pts[3 * i + size_t(a)]) + org[a] - centre[a]) / w);
            // The cast through int32_t keeps the sign, so -1 is stored as FF FF FF FF.
            put_le(r + 4 * a, uint32_t(int32_t(std::clamp(q, -2147483648.0, 2147483647.0))), 4);
        }
        for (int c = 0; c < 3; ++c) {
            // LAS colours have 16 bits per channel, so 0.5 becomes 32768 and 1.0 becomes 65535.
            double v = std::clamp(double(cols[4 * i + size_t(c)]), 0.0, 1.0);
            put_le(r + 20 + 2 * c, uint16_t(v * 65535 + 0.5), 2);
        }
        f.write(r, sizeof r);
        if (progress && k % 4096 == 0) progress(base + int(double(k) / double(n) * 0.9 * span + 0.1 * span), user);
    }
    // The single writes are not checked; the result of commit decides whether the file counts as
    // written.
    if (!f.commit()) {
        *msg = write_failed_text(path);
        return -1;
    }
    return int64_t(n);
}

// The point-cloud core's one way to LAZ: its time limit, and its answer when
// this machine's laszip only reads.
bool run_laszip(const std::string& in, const std::string& out, std::string* msg) {
    std::string tool;
    if (!find_laszip_exe(tool)) {
        *msg = "未找到 laszip.exe（LAZ 需要它；可下载 laszip.exe 放到软件目录）";
        return false;
    }
    return laszip_compress(in, out, *msg);
}

int64_t write_sampled_points(const char* output, const std::vector<float>& pts, const std::vector<float>& cols,
                             double ox, double oy, double oz, int32_t format, double writer_spacing,
                             std::string* msg, ProgressFn progress, void* user, int base, int span,
                             const std::string& crs_wkt) {
    if (!output || !*output) {
        *msg = "无法创建输出文件";
        return -1;
    }
    if (format == kSampleLas)
        return write_las_rgb(output, pts, cols, ox, oy, oz, writer_spacing, msg, progress, user, base, span, crs_wkt);
    if (format == kSampleLaz) {
        // A private folder: no other user can plant a link under these names.
        TempDir tmp("lq-pcout");
        if (!tmp.ok()) {
            *msg = "无法创建输出文件";
            return -1;
        }
        const std::string pid = std::to_string(process_id());
        const std::string las = tmp.path() + "/tavro3d_pc_" + pid + ".las";
        const std::string laz = tmp.path() + "/tavro3d_pc_" + pid + ".laz";
        int64_t n = write_las_rgb(las.c_str(), pts, cols, ox, oy, oz, writer_spacing, msg, progress, user, base, span,
                                  crs_wkt);
        if (n < 0) return n;
        if (!run_laszip(las, laz, msg)) return -1;
        // The temporary folder may be on another drive, so the file is first copied next to the
        // target under a temporary name. commit_file then gives it the final name, and a copy that
        // fails midway does not end up there.
        const std::string beside = temp_path_beside(output);
        std::error_code ec;
        fs::copy_file(laz, beside, fs::copy_options::overwrite_existing, ec);
        if (ec || !commit_file(beside, output)) {
            remove_file(beside);
            *msg = "复制 LAZ 输出失败";
            return -1;
        }
        return n;
    }
    // The list is made before writing because the PLY header must state the number of points ahead
    // of them.
    std::vector<size_t> keep = points_to_write(pts, ox, oy, oz, writer_spacing, nullptr, nullptr, 0, 0, false);
    mx::OutFile f(output);
    if (!f.is_open()) {
        *msg = "无法创建输出文件";
        return -1;
    }
    // Any format that is not LAS, LAZ or PLY gets the same lines without a header, which is plain
    // XYZ.
    if (format == kSamplePly)
        f.text("ply\nformat ascii 1.0\nelement vertex " + std::to_string(keep.size()) +
               "\nproperty float x\nproperty float y\nproperty float z\nproperty uchar red\nproperty uchar "
               "green\nproperty uchar blue\nend_header\n");
    std::string line;
    const size_t n = keep.size();
    for (size_t k = 0; k < n; ++k) {
        const size_t i = keep[k];
        // The origin is added as a double, so large map coordinates keep the three decimals
        // printed.
        line = mx::fixed(pts[3 * i] + ox, 3) + " " + mx::fixed(pts[3 * i + 1] + oy, 3) + " " +
               mx::fixed(pts[3 * i + 2] + oz, 3) + " " + std::to_string(channel8(cols[4 * i])) + " " +
               std::to_string(channel8(cols[4 * i + 1])) + " " + std::to_string(channel8(cols[4 * i + 2])) + "\n";
        f.text(line);
        if (progress && (k + 1) % 4096 == 0) progress(base + int(double(k + 1) / double(n) * span), user);
    }
    if (!f.commit()) {
        *msg = write_failed_text(output);
        return -1;
    }
    return int64_t(n);
}

namespace {

// crs: the system the set's metadata.xml places it in, as OSR reads it;
// "" leaves the points without one.
bool sample_to_pointcloud(const char* input, const char* output, int32_t format, double spacing, double ox,
                          double oy, double oz, const std::string& crs, std::string* msg, ProgressFn progress,
                          void* user) {
    if (!std::isfinite(spacing)) {
        *msg = "参数无效";
        return false;
    }
    // A negative spacing counts as 0, which keeps the model's vertices.
    if (spacing < 0) spacing = 0;
    {
        std::vector<std::string> tiles;
        std::string base, e;
        // Checked before the long sampling run, so an input tile is not overwritten. A failure to
        // list the tiles is passed over here, because sample_model_surface lists them again and
        // reports it.
        if (output && collect_model_files(input, &tiles, &base, &e) && output_file_is_input(output, tiles)) {
            *msg = kOutputIsInput;
            return false;
        }
    }
    std::vector<float> pts, cols;
    if (!sample_model_surface(input, &pts, &cols, ox, oy, oz, spacing, msg, progress, user)) return false;
    // Saved because the writer uses msg for its own errors; the tiles left out are added to the
    // final text.
    const std::string note = *msg;
    // Without GDAL or a usable definition the text is empty and the points are written without a
    // system.
    const std::string wkt = !crs.empty() && load_gdal() ? definition_wkt_or_empty(crs) : std::string();
    // The writer's spacing is 0 since the points are already thinned. It reports 90 to 100
    // percent, after the 80 where sampling ends.
    int64_t n = write_sampled_points(output, pts, cols, ox, oy, oz, format, 0, msg, progress, user, 90, 10, wkt);
    if (n < 0) return false;
    *msg = fmt("点云导出: %lld 点（三角面采样）-> %s", static_cast<long long>(n), output) + note;
    if (progress) progress(100, user);
    return true;
}

}  // namespace

bool model_to_pointcloud_with_origin(const char* input, const char* output, int32_t format, double spacing,
                                     double ox, double oy, double oz, std::string* msg, ProgressFn progress,
                                     void* user) {
    std::string why;
    // The reason in why is dropped, so a system that cannot be used does not stop the export.
    return sample_to_pointcloud(input, output, format, spacing, ox, oy, oz, ortho_crs_text(input, ox, oy, oz, why),
                                msg, progress, user);
}

bool model_to_pointcloud(const char* input, const char* output, int32_t format, double spacing, std::string* msg,
                         ProgressFn progress, void* user) {
    double ox = 0, oy = 0, oz = 0;
    if (!read_usable_srs_origin(input ? input : "", ox, oy, oz, *msg)) return false;
    double lat = 0, lon = 0;
    const bool degrees = origin_in_degrees(input, ox, oy, oz, lat, lon);
    // The origin's degrees must not be added to metre coordinates, so x and y count from the
    // origin itself while oz is kept.
    if (degrees) ox = oy = 0;
    std::string why;
    const std::string crs = degrees ? orthographic_at(lat, lon) : ortho_crs_text(input, ox, oy, oz, why);
    if (!sample_to_pointcloud(input, output, format, spacing, ox, oy, oz, crs, msg, progress, user)) return false;
    if (degrees) *msg += "（地理坐标系：点坐标为原点处的东、北、天米制坐标）";
    return true;
}

bool model_to_pointcloud(const std::string& in, const std::string& out, int format, double spacing,
                         std::string& msg, ProgressFn fn, void* user) {
    msg.clear();
    try {
        // The inner steps catch a lack of memory where the bulk of the points is made; the catch
        // here takes the rest, such as the writer's index list.
        return model_to_pointcloud(in.c_str(), out.c_str(), format, spacing, &msg, fn, user);
    } catch (const std::bad_alloc&) {
        msg = "内存不足：采样点过多，请增大采样间距";
        return false;
    }
}

}  // namespace lq
