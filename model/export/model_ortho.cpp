// The top-down orthophoto of a tile set: every triangle of every tile is
// rasterised into one image with a depth buffer; the finest level of detail
// wins a pixel, then the highest surface.
#include "model/export/export_util.h"
#include "model/export/model_export.h"
#include "model/export/tri_gather.h"
#include "model/input/model_metadata.h"
#include "model/tile_batch.h"
#include "core/proj/proj_geocentric.h"
#include "core/text/numbers.h"
#include "model/tile_probe.h"
#include "model/tileset.h"
#include "core/gdal/geotiff_writer.h"

#include <osg/Geode>
#include <osg/NodeVisitor>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <new>
#include <thread>

namespace lq {

namespace {

// Renders a tile set from above into a georeferenced image in two threaded passes. In the first,
// workers take tiles from a shared counter, flatten them to triangles and merge these into one
// CollectState under this mutex. The second starts once the first is joined, because the image
// size comes from the merged bounds; it cuts the image into bands of rows that threads fill
// without locks. Triangles stay relative to the set's origin, which is added when positions are
// turned into pixels.
std::mutex ortho_collect_mutex;

// One triangle copied out of the scene graph, so the tile can be freed before rasterising: x, y, z
// of three corners, their u, v pairs and their r, g, b bytes.
struct OrthoTriangle {
    float v[9];
    float uv[6];
    uint8_t c[9];
    // Texture index, or negative for vertex colours. It counts within one tile until the merge in
    // ortho_collect_worker shifts it.
    int32_t tex;
    int32_t lod;
};

// Starts inside out, so the first point sets all four sides and adding a box that got no points
// changes nothing.
struct Bounds {
    double minx = 1e30, miny = 1e30, maxx = -1e30, maxy = -1e30;
    void add(double x, double y) {
        minx = std::min(minx, x), maxx = std::max(maxx, x);
        miny = std::min(miny, y), maxy = std::max(maxy, y);
    }
    void add(const Bounds& b) {
        minx = std::min(minx, b.minx), maxx = std::max(maxx, b.maxx);
        miny = std::min(miny, b.miny), maxy = std::max(maxy, b.maxy);
    }
};

class Collect : public osg::NodeVisitor {
public:
    explicit Collect(int32_t lod) : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), lod_(lod) {}
    std::vector<OrthoTriangle> tris;
    std::vector<OrthoTexture> textures;
    Bounds bounds;

    void apply(osg::Geode& geode) override {
        mx::gather_geode_triangles<OrthoTriangle>(
            geode, [&](osg::Geometry* g) { return cache_texture_rgba(&textures, g); },
            [&](OrthoTriangle& t, const osg::Vec3Array& v, const uint32_t id[3]) {
                // The bounds grow by the corners of triangles, so a stray vertex that no triangle
                // uses cannot widen the image.
                for (int k = 0; k < 3; ++k) bounds.add(v[id[k]].x(), v[id[k]].y());
                t.lod = lod_;
                tris.push_back(t);
            });
        traverse(geode);
    }

private:
    int32_t lod_;
};

struct Progress {
    std::mutex m;
    int last = -1;
    ProgressFn fn = nullptr;
    void* user = nullptr;
    void report(int p) {
        if (!fn) return;
        std::lock_guard<std::mutex> lk(m);
        if (p != last) {
            last = p;
            fn(p, user);
        }
    }
};

struct CollectState {
    const std::vector<std::string>* tiles = nullptr;
    std::atomic<size_t> next{0};
    std::atomic<size_t> far_tiles{0};  // refused for coordinates no float holds
    std::vector<OrthoTriangle> tris;
    std::vector<OrthoTexture> textures;
    Bounds bounds;
    Progress progress;
    std::atomic<bool> failed{false};
    std::string error;  // set once, by the first worker that fails
};

// Keeps the text of the first failure and moves the tile counter to the end, so the other workers
// finish the tile in hand and then leave their loop.
void fail_collect(CollectState& st, const std::string& text) {
    std::lock_guard<std::mutex> lk(ortho_collect_mutex);
    if (!st.failed.exchange(true)) st.error = text;
    st.next.store(st.tiles->size());
}

void ortho_collect_worker(CollectState& st) {
    const size_t n = st.tiles->size();
    try {
        for (;;) {
            const size_t i = st.next.fetch_add(1);
            if (i >= n) break;
            osg::ref_ptr<osg::Node> node;
            {
                std::lock_guard<std::mutex> lk(osg_read_mutex);
                node = read_node_with_options((*st.tiles)[i]);
            }
            if (node && !narrow_double_arrays(*node)) {
                st.far_tiles.fetch_add(1);
                node = nullptr;
            }
            if (node) {
                Collect c(tile_lod_level((*st.tiles)[i]));
                node->accept(c);
                node = nullptr;
                std::lock_guard<std::mutex> lk(ortho_collect_mutex);
                // Texture numbers start at 0 in each tile. With 12 textures already merged, the
                // tile's texture 2 becomes 14. The offset must be taken before this tile's
                // textures are appended and under the same lock, or triangles would point at
                // another tile's image.
                const int32_t off = int32_t(st.textures.size());
                for (auto& t : c.tris) {
                    if (t.tex >= 0) t.tex += off;
                    st.tris.push_back(t);
                }
                for (auto& t : c.textures) st.textures.push_back(std::move(t));
                st.bounds.add(c.bounds);
            }
            // Collecting fills 0 to 30 percent: with 50 of 200 tiles handed out, 50 * 30 / 200
            // gives 7.
            st.progress.report(int(std::min<uint64_t>(uint64_t(std::min(st.next.load(), n)) * 30 / n, 30)));
        }
    } catch (const std::bad_alloc&) {
        // Leaving the try block has released the merge lock, so fail_collect can take it without
        // blocking on itself.
        fail_collect(st, "内存不足：模型三角形过多");
    } catch (const std::exception& e) {
        fail_collect(st, std::string("正射处理异常：") + e.what());
    } catch (...) {
        fail_collect(st, "正射处理异常（未知类型）");
    }
}

// The image under construction, row 0 at the top. X0 and Ytop are the map position of the top left
// corner with ox and oy included, while triangles come without them. mask is 255 where a triangle
// was drawn and 0 elsewhere.
struct Raster {
    int32_t W = 0, H = 0;
    double r = 0, X0 = 0, Ytop = 0, ox = 0, oy = 0;
    std::vector<double> depth;
    std::vector<int16_t> level;
    std::vector<uint8_t> rgb, mask;
};

// Nearest texel with the texture repeating: u of 1.25 and of -0.75 both read at 0.25. An index
// outside the list gives a plain grey.
void ortho_sample(const std::vector<OrthoTexture>& texs, int32_t index, double u, double v, double out[3]) {
    if (index < 0 || size_t(index) >= texs.size()) {
        out[0] = out[1] = out[2] = 0.7;
        return;
    }
    const OrthoTexture& T = texs[size_t(index)];
    double fu = u - std::floor(u), fv = v - std::floor(v);
    long x = std::clamp(long((T.width - 1) * fu + 0.5), 0L, long(T.width - 1));
    long y = std::clamp(long((T.height - 1) * fv + 0.5), 0L, long(T.height - 1));
    const uint8_t* p = &T.rgba[(size_t(y) * size_t(T.width) + size_t(x)) * 4];
    for (int c = 0; c < 3; ++c) out[c] = p[c] / 255.0;
}

// Draws the listed triangles into rows first to last - 1. Bands share no row, so threads write
// depth, level, rgb and mask without a lock; a row loop reaching beyond its band would break that.
void raster_band(const std::vector<OrthoTriangle>& tris, const std::vector<uint32_t>& list,
                 const std::vector<OrthoTexture>& texs, Raster& R, int32_t first, int32_t last) {
    for (uint32_t ti : list) {
        const OrthoTriangle& t = tris[ti];
        const double x0 = t.v[0], y0 = t.v[1], x1 = t.v[3], y1 = t.v[4], x2 = t.v[6], y2 = t.v[7];
        const double mnx = std::min({x0, x1, x2}), mxx = std::max({x0, x1, x2});
        const double mny = std::min({y0, y1, y2}), mxy = std::max({y0, y1, y2});
        // Cells that the triangle's box touches, cut to the image. With r 0.5 and x from 1.2 to
        // 2.6 past the left edge, c0 is floor(2.4) = 2 and c1 is ceil(5.2) - 1 = 5. Rows count
        // downwards, so the largest y gives the first row.
        const int32_t c0 = int32_t(std::max(0.0, std::floor((mnx + R.ox - R.X0) / R.r)));
        const int32_t c1 = int32_t(std::min(double(R.W), std::ceil((mxx + R.ox - R.X0) / R.r))) - 1;
        const int32_t r0 = int32_t(std::max(double(first), std::floor((R.Ytop - (mxy + R.oy)) / R.r)));
        const int32_t r1 = int32_t(std::min(double(last), std::ceil((R.Ytop - (mny + R.oy)) / R.r))) - 1;
        if (c0 > c1 || r0 > r1) continue;
        // Twice the signed area seen from above. Upright walls have none and are skipped, which
        // also keeps zero out of the divisions below. The sign cancels in the weights, so either
        // winding is drawn.
        const double E = (y2 - y0) * (x1 - x0) - (x2 - x0) * (y1 - y0);
        if (std::fabs(E) < 1e-12) continue;
        for (int32_t row = r0; row <= r1; ++row)
            for (int32_t col = c0; col <= c1; ++col) {
                const double dx = (col + 0.5) * R.r + R.X0 - R.ox - x0;
                const double dy = R.Ytop - (row + 0.5) * R.r - R.oy - y0;
                // Barycentric weights. For corners (0,0), (2,0), (0,2) and a pixel centre at
                // (0.5,0.5), E is 4, w1 and w2 are 0.25 and w0 is 0.5.
                const double w1 = (dx * (y2 - y0) - dy * (x2 - x0)) / E;
                const double w2 = (dy * (x1 - x0) - dx * (y1 - y0)) / E;
                const double w0 = 1 - w1 - w2;
                // The slack keeps a centre on an edge shared by two triangles from being refused
                // by both through rounding, which would leave a gap.
                if (w0 < -1e-9 || w1 < -1e-9 || w2 < -1e-9) continue;
                const double z = w0 * t.v[2] + w1 * t.v[5] + w2 * t.v[8];
                const size_t cell = size_t(row) * size_t(R.W) + size_t(col);
                // A finer level wins even where it lies lower, so a coarse copy cannot cover the
                // detail. Height decides within one level, and on a tie the triangle drawn first
                // stays.
                const bool take = t.lod > R.level[cell] || (t.lod == R.level[cell] && z > R.depth[cell]);
                if (!take) continue;
                R.depth[cell] = z;
                R.level[cell] = int16_t(std::clamp(t.lod, -1, 32767));
                double c[3];
                if (t.tex >= 0) {
                    const double u = w0 * t.uv[0] + w1 * t.uv[2] + w2 * t.uv[4];
                    const double v = w0 * t.uv[1] + w1 * t.uv[3] + w2 * t.uv[5];
                    ortho_sample(texs, t.tex, u, v, c);
                } else {
                    for (int k = 0; k < 3; ++k) c[k] = (w0 * t.c[k] + w1 * t.c[3 + k] + w2 * t.c[6 + k]) / 255.0;
                }
                for (int k = 0; k < 3; ++k) R.rgb[cell * 3 + size_t(k)] = uint8_t(std::clamp(c[k] * 255 + 0.5, 0.0, 255.0));
                R.mask[cell] = 255;
            }
    }
}

// Runs fn(i) on up to n threads; false when no thread could be started.
template <class Fn>
bool run_threads(size_t n, Fn&& fn) {
    std::vector<std::thread> threads;
    for (size_t i = 0; i < n; ++i) {
        try {
            threads.emplace_back([&fn, i] { fn(i); });
        } catch (...) {
            break;
        }
    }
    // Success needs all n threads. Those that did start are joined in either case, because
    // destroying a joinable std::thread ends the program.
    const bool ok = threads.size() == n;
    for (auto& t : threads) t.join();
    return ok;
}

}  // namespace

std::string orthographic_at(double lat, double lon) {
    std::string p = "+proj=ortho +lat_0=";
    append_shortest(p, lat);
    p += " +lon_0=";
    append_shortest(p, lon);
    return p + " +x_0=0 +y_0=0 +ellps=WGS84 +units=m +no_defs";
}

bool origin_in_degrees(const char* input, double ox, double oy, double oz, double& lat, double& lon) {
    const std::string srs = input_metadata_srs(input ? input : "");
    double a = 0, b = 0;
    bool enu_ok = false;
    if (srs.empty() || parse_enu_srs(srs, a, b, enu_ok)) return false;
    EcefFrame f;
    bool geographic = false;
    std::string why;
    if (!crs_frame_to_ecef(srs, ox, oy, oz, f, geographic, why) || !geographic) return false;
    // x holds the longitude and y the latitude. The negated tests also refuse NaN, and lat and lon
    // are written just on success.
    if (!(std::fabs(oy) <= 90) || !(std::fabs(ox) <= 360)) return false;
    lat = oy, lon = ox;
    return true;
}

std::string ortho_crs_text(const char* input, double x, double y, double z, std::string& why) {
    const std::string srs = input_metadata_srs(input ? input : "");
    if (srs.empty()) {
        why = "metadata.xml 未给出坐标系";
        return {};
    }
    double lat = 0, lon = 0;
    bool enu_ok = false;
    if (parse_enu_srs(srs, lat, lon, enu_ok)) {
        // East and north metres at a geodetic point are what the ellipsoidal
        // orthographic projection there measures on the ground.
        if (!enu_ok) {
            why = "无法读取坐标系 " + srs;
            return {};
        }
        return orthographic_at(lat, lon);
    }
    // A text PROJ cannot place is left out rather than written as a CRS
    // that no reader takes.
    EcefFrame f;
    bool geographic = false;
    if (!crs_frame_to_ecef(srs, x, y, z, f, geographic, why)) return {};
    return srs;
}

void ortho_sample_texture(const std::vector<OrthoTexture>& textures, int32_t index, float u, float v, float out[3]) {
    double c[3];
    ortho_sample(textures, index, u, v, c);
    for (int k = 0; k < 3; ++k) out[k] = float(c[k]);
}

bool model_to_ortho(const char* input, const char* output, bool, double, double, double, double,
                    double resolution, std::string* msg, ProgressFn progress, void* user) {
    std::vector<std::string> tiles;
    std::string base, e;
    if (!collect_model_files(input, &tiles, &base, &e)) {
        *msg = e;
        return false;
    }
    if (tiles.empty()) {
        *msg = "未找到模型文件";
        return false;
    }
    Raster R;
    double oz = 0;
    if (!read_usable_srs_origin(input, R.ox, R.oy, oz, *msg)) return false;
    double lat = 0, lon = 0;
    const bool degrees = origin_in_degrees(input, R.ox, R.oy, oz, lat, lon);
    // From here positions are metres east and north of the origin, so its degrees must not be
    // added to them.
    if (degrees) R.ox = R.oy = 0;
    // Tiles the reader dies on are left out before this process reads any.
    const std::vector<std::string> unreadable = keep_readable_tiles(tiles);
    CollectState st;
    st.tiles = &tiles;
    st.progress.fn = progress;
    st.progress.user = user;
    unsigned hc = std::thread::hardware_concurrency();
    const size_t T = std::max<size_t>(1, std::min<size_t>(tiles.size(), hc ? hc : 4));
    if (!run_threads(T, [&](size_t) { ortho_collect_worker(st); })) {
        *msg = "启动处理线程失败";
        return false;
    }
    if (st.failed) {
        *msg = st.error;
        return false;
    }
    const std::string note = far_tiles_note(st.far_tiles.load()) + unreadable_tiles_note(unreadable, base);
    if (st.tris.empty()) {
        *msg = "模型无有效三角形（检查模型内容）" + note;
        return false;
    }
    const double width = st.bounds.maxx - st.bounds.minx, height = st.bounds.maxy - st.bounds.miny;
    // Also refuses NaN and bounds that no vertex has reached, whose width is -2e30.
    if (!(width >= 1e-6) || !(height >= 1e-6)) {
        *msg = "模型 XY 范围无效";
        return false;
    }
    double r = resolution;
    // Without a usable resolution the longer side gets 4000 pixels: 800 by 400 metres gives r 0.2
    // and 4000 by 2000 pixels.
    if (!std::isfinite(r) || r <= 0) r = std::max(width, height) / 4000;
    double W = std::ceil(width / r), H = std::ceil(height / r);
    if (W > 10000 || H > 10000) {
        // Coarsens the pixel until the longer side fits: 25000 metres at 0.5 would be 50000
        // pixels, so r becomes 2.5. Rounding may still give 10001, which the clamp below cuts.
        r = std::max(W, H) / 10000 * r;
        W = std::ceil(width / r), H = std::ceil(height / r);
    }
    R.W = int32_t(std::clamp(W, 1.0, 10000.0));
    R.H = int32_t(std::clamp(H, 1.0, 10000.0));
    R.r = r;
    R.X0 = st.bounds.minx + R.ox;
    R.Ytop = st.bounds.maxy + R.oy;
    const size_t cells = size_t(R.W) * size_t(R.H);
    unsigned B = std::clamp(hc, 1u, 8u);
    // Few rows mean fewer bands: with 8 threads and 40 rows B drops to 5, and below 16 rows one
    // band does it all.
    if (unsigned(R.H) < 8 * B) {
        B = unsigned(R.H) / 8;
        if (B < 2) B = 1;
    }
    const int32_t band_rows = int32_t((R.H + int32_t(B) - 1) / int32_t(B));
    std::vector<std::vector<uint32_t>> bands(B);
    try {
        // With this depth and level -1, the first triangle to cover a cell takes it, even one
        // whose own level is -1.
        R.depth.assign(cells, -1e30);
        R.level.assign(cells, int16_t(-1));
        R.rgb.assign(cells * 3, 0);
        R.mask.assign(cells, 0);
        // Each band gets the triangles whose rows reach it, in list order, so
        // no band scans the whole list.
        for (size_t i = 0; i < st.tris.size(); ++i) {
            const OrthoTriangle& t = st.tris[i];
            const double mny = std::min({t.v[1], t.v[4], t.v[7]}), mxy = std::max({t.v[1], t.v[4], t.v[7]});
            double top = std::floor((R.Ytop - (mxy + R.oy)) / R.r), bot = std::ceil((R.Ytop - (mny + R.oy)) / R.r) - 1;
            int32_t a = int32_t(std::clamp(top, 0.0, double(R.H - 1))), b = int32_t(std::clamp(bot, 0.0, double(R.H - 1)));
            // A triangle crossing a border goes to both bands: with 13 rows to a band, rows 10 to
            // 30 reach bands 0, 1 and 2.
            for (int32_t k = a / band_rows; k <= b / band_rows && k < int32_t(B); ++k) bands[size_t(k)].push_back(uint32_t(i));
        }
    } catch (const std::bad_alloc&) {
        *msg = "内存不足：正射影像过大";
        return false;
    }
    std::atomic<unsigned> next_band{0};
    Progress rp;
    rp.fn = progress;
    rp.user = user;
    rp.last = st.progress.last;
    if (!run_threads(B, [&](size_t) {
            for (;;) {
                const unsigned k = next_band.fetch_add(1);
                if (k >= B) break;
                const int32_t first = int32_t(k) * band_rows, last = std::min(R.H, first + band_rows);
                raster_band(st.tris, bands[k], st.textures, R, first, last);
                rp.report(int(std::min<uint64_t>(30 + uint64_t(std::min(next_band.load(), B)) * 60 / B, 90)));
            }
        })) {
        *msg = "启动处理线程失败";
        return false;
    }
    // Geotransform in GDAL's order, anchored at the outer corner of the top left pixel. The height
    // is negative since rows run south.
    const double gt[6] = {R.X0, R.r, 0, R.Ytop, 0, -R.r};
    std::string why;
    // PROJ is tried at the image centre. An empty text still gives an image, without a system, and
    // the reason joins the message.
    const std::string srs = degrees ? orthographic_at(lat, lon)
                                    : ortho_crs_text(input, R.X0 + R.W * R.r / 2, R.Ytop - R.H * R.r / 2, oz, why);
    std::string wmsg;
    if (!write_rgba_geotiff(output, R.W, R.H, R.rgb, gt, srs.empty() ? nullptr : srs.c_str(), wmsg, &R.mask)) {
        *msg = wmsg;
        return false;
    }
    *msg = fmt("正射导出完成: %dx%d 像素, %s 米/像素, %zu 文件, %zu 三角形, %zu 纹理, 无数据区透明 -> %s", R.W, R.H,
               mx::fixed(R.r, 3).c_str(), tiles.size(), st.tris.size(), st.textures.size(), output);
    *msg += note;
    if (srs.empty()) *msg += "（影像未带坐标系：" + why + "）";
    if (progress) progress(100, user);
    return true;
}

bool model_to_ortho(const std::string& in, const std::string& out, bool window, double x0, double y0, int width,
                    int height, double resolution, std::string& msg, ProgressFn fn, void* user) {
    msg.clear();
    try {
        return model_to_ortho(in.c_str(), out.c_str(), window, x0, y0, width, height, resolution, &msg, fn, user);
    } catch (const std::bad_alloc&) {
        msg = "内存不足：正射影像过大";
        return false;
    }
}

}  // namespace lq
