// Split of a tile set into block folders "NN", by polygon rings or by a grid
// of rows and columns over the model's extent.
#include "core/vector/shp_reader.h"
#include "model/mesh_clip.h"
#include "model/model_common.h"
#include "model/model_tools.h"
#include "model/tileset.h"

#include <osg/Geometry>
#include <osg/NodeVisitor>

#include <atomic>
#include <cmath>
#include <mutex>

namespace lq {

namespace {

class RangeV : public osg::NodeVisitor {
public:
    RangeV(double& min_x, double& min_y, double& max_x, double& max_y, double ox, double oy)
        : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), min_x_(min_x), min_y_(min_y), max_x_(max_x),
          max_y_(max_y), ox_(ox), oy_(oy) {}
    void apply(osg::Geometry& g) override {
        const osg::Array* a = g.getVertexArray();
        if (const auto* v = dynamic_cast<const osg::Vec3Array*>(a))
            for (const auto& p : *v) widen(p.x(), p.y());
        else if (const auto* vd = dynamic_cast<const osg::Vec3dArray*>(a))
            for (const auto& p : *vd) widen(p.x(), p.y());
    }

private:
    void widen(double x, double y) {
        x += ox_, y += oy_;
        if (x < min_x_) min_x_ = x;
        if (x > max_x_) max_x_ = x;
        if (y < min_y_) min_y_ = y;
        if (y > max_y_) max_y_ = y;
    }
    double &min_x_, &min_y_, &max_x_, &max_y_;
    double ox_, oy_;
};

struct Extent {
    double min_x = 1e30, min_y = 1e30, max_x = -1e30, max_y = -1e30;
    void add(const Extent& o) {
        min_x = std::min(min_x, o.min_x), min_y = std::min(min_y, o.min_y);
        max_x = std::max(max_x, o.max_x), max_y = std::max(max_y, o.max_y);
    }
};

// A count from a form field: truncated toward zero, at least 1; NaN or a
// huge value never reaches the integer conversion.
int grid_count(double v) {
    if (!std::isfinite(v) || v < 1) return 1;
    if (v > 1000) return 1000;
    return static_cast<int>(v);
}

const int kMaxBlocks = 10000;

bool grid_rings(const Extent& e, double rows_in, double cols_in, std::vector<Ring>& rings,
                std::string& msg) {
    int rows = grid_count(rows_in), cols = grid_count(cols_in);
    if (e.min_x > e.max_x || e.min_y > e.max_y) {
        msg = "模型无有效顶点范围";
        return false;
    }
    if (rows * cols > kMaxBlocks) {
        msg = "参数无效";
        return false;
    }
    double w = e.max_x - e.min_x, h = e.max_y - e.min_y;
    if (w < 1e-9) w = 1;
    if (h < 1e-9) h = 1;
    rings.clear();
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            double x0 = e.min_x + c * w / cols, x1 = e.min_x + (c + 1) * w / cols;
            double y0 = e.min_y + r * h / rows, y1 = e.min_y + (r + 1) * h / rows;
            rings.push_back(Ring{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
        }
    return true;
}

std::string block_folder(const std::string& out, size_t number) {
    std::string f = out;
    if (f.empty() || (f.back() != '/' && f.back() != '\\')) f += '/';
    return f + fmt("%02zu", number);
}

bool read_split_rings(const char* shp, std::vector<Ring>& rings, std::string& msg) {
    if (!shp || !*shp) {
        msg = "按矢量面模式需指定分割面 SHP";
        return false;
    }
    rings.clear();
    if (!read_shp_polygon_rings(shp, rings) || rings.empty()) {
        msg = "读取分割面 SHP 失败";
        return false;
    }
    return true;
}

const unsigned kCloneOps = osg::CopyOp::DEEP_COPY_NODES | osg::CopyOp::DEEP_COPY_DRAWABLES |
                           osg::CopyOp::DEEP_COPY_ARRAYS | osg::CopyOp::DEEP_COPY_PRIMITIVES;

}  // namespace

bool model_split_batch(const std::string& in, const std::string& out, const char* polygon_file,
                       int mode, double rows, double cols, std::string& msg, ProgressFn fn,
                       void* user) {
    BatchInput bi;
    std::string err;
    std::vector<Ring> rings;
    double ox = 0, oy = 0, oz = 0;
    if (mode != 0) {
        if (!collect_model_files(in.c_str(), &bi.tiles, &bi.base, &err)) {
            msg = err;
            return false;
        }
        read_srs_origin(in.c_str(), &ox, &oy, &oz);
        // The extent is gathered on all cores; tiles that cannot be read add nothing.
        std::mutex guard;
        Extent total;
        TileJob range = [&](int32_t i) {
            osg::ref_ptr<osg::Node> node = read_node_with_options(bi.tiles[static_cast<size_t>(i)]);
            if (!node) return;
            Extent e;
            RangeV v(e.min_x, e.min_y, e.max_x, e.max_y, ox, oy);
            node->accept(v);
            std::lock_guard<std::mutex> lk(guard);
            total.add(e);
        };
        run_tiles_parallel(bi.tiles.size(), 0, range, nullptr, nullptr);
        if (!grid_rings(total, rows, cols, rings, msg)) return false;
    } else if (!read_split_rings(polygon_file, rings, msg)) {
        return false;
    }
    if (mode == 0 && !collect_model_files(in.c_str(), &bi.tiles, &bi.base, &err)) {
        msg = err;
        return false;
    }
    read_srs_origin(in.c_str(), &ox, &oy, &oz);
    if (rings.size() > static_cast<size_t>(kMaxBlocks)) {
        msg = "参数无效";
        return false;
    }
    if (output_overlaps_input(out, bi.base, bi.tiles)) {
        msg = kOutputIsInput;
        return false;
    }
    CreatedFiles created;
    created.watch_root(out);
    if (!check_output_dir(out.c_str(), &err)) {
        msg = err;
        return false;
    }

    std::vector<std::string> folders;
    std::vector<ClipRegion> regions;
    folders.reserve(rings.size());
    regions.reserve(rings.size());
    for (size_t b = 0; b < rings.size(); ++b) {
        std::string f = block_folder(out, b + 1);
        make_dirs(f);
        copy_sidecar(in, f, created);
        folders.push_back(f);
        regions.emplace_back(std::vector<Ring>{rings[b]});
    }

    const size_t blocks = rings.size(), ntiles = bi.tiles.size();
    std::atomic<int32_t> written{0}, cut_written{0}, write_failures{0}, read_failures{0}, outside{0};
    std::mutex err_guard;
    std::string first_error;
    auto note = [&](const char* text) {
        std::lock_guard<std::mutex> lk(err_guard);
        if (first_error.empty()) first_error = text;
    };
    // One job per tile cuts it for every block: the tile is read once, not
    // once per block.
    TileJob job = [&](int32_t t) {
        const std::string& tile = bi.tiles[static_cast<size_t>(t)];
        try {
            osg::ref_ptr<osg::Node> node = read_node_with_options(tile);
            if (!node) {
                read_failures.fetch_add(static_cast<int32_t>(blocks));
                note("读取模型失败");
                return;
            }
            bool geometry = node_has_geometry(*node);
            Extent e;
            if (geometry) {
                RangeV v(e.min_x, e.min_y, e.max_x, e.max_y, ox, oy);
                node->accept(v);
                fix_pagedlod_refs(*node);
            }
            for (size_t b = 0; b < blocks; ++b) {
                std::string target = tile_output_path(tile, bi.base, folders[b], false);
                bool existed = exists_now(target);
                if (!geometry) {
                    make_parent_dirs(target);
                    if (copy_file_utf8(tile.c_str(), target.c_str())) {
                        written.fetch_add(1);
                        if (!existed) created.add(target);
                    } else {
                        write_failures.fetch_add(1);
                        note("组织节点复制失败");
                    }
                    continue;
                }
                const ClipRegion& r = regions[b];
                if (e.max_x < r.min_x || e.min_x > r.max_x || e.max_y < r.min_y || e.min_y > r.max_y) {
                    outside.fetch_add(1);
                    continue;
                }
                osg::ref_ptr<osg::Node> copy =
                    static_cast<osg::Node*>(node->clone(osg::CopyOp(kCloneOps)));
                PreciseClipVisitor v(r, ox, oy);
                copy->accept(v);
                if (v.kept == 0) {
                    outside.fetch_add(1);
                    continue;
                }
                make_parent_dirs(target);
                if (write_node_with_options(*copy, target)) {
                    written.fetch_add(1);
                    cut_written.fetch_add(1);
                    if (!existed) created.add(target);
                } else {
                    write_failures.fetch_add(1);
                    note("分割结果写入失败");
                }
            }
        } catch (const std::exception&) {
            write_failures.fetch_add(1);
            note("分割结果写入失败");
        }
    };
    write_failures.fetch_add(static_cast<int32_t>(run_tiles_parallel(ntiles, 0, job, fn, user)));
    // Organisational copies alone are no split.
    if (cut_written.load() > 0) {
        msg = fmt("模型分割完成: %d 个分块/块组合（每块独立文件夹 %s/NN/）", written.load(), out.c_str());
        report_progress(fn, user, 100);
        return true;
    }
    created.remove_all();
    msg = fmt("模型分割失败：未生成任何分割块（共 %zu 个分块×块组合：写入失败 %d／读取失败 %d／面外无几何 %d；首个错误：%s）",
              blocks * ntiles, write_failures.load(), read_failures.load(), outside.load(),
              first_error.empty() ? "无" : first_error.c_str());
    return false;
}

bool model_split(const char* in_file, const char* out_folder, const char* shp_path, int mode,
                 double rows, double cols, double origin_x, double origin_y, std::string* msg,
                 ProgressFn progress, void* user) {
    std::string dummy;
    std::string& m = msg ? *msg : dummy;
    std::vector<Ring> rings;
    if (mode != 0) {
        osg::ref_ptr<osg::Node> node = in_file ? read_node_with_options(in_file) : nullptr;
        if (!node) {
            m = "读取模型失败";
            return false;
        }
        Extent e;
        RangeV v(e.min_x, e.min_y, e.max_x, e.max_y, origin_x, origin_y);
        node->accept(v);
        if (!grid_rings(e, rows, cols, rings, m)) return false;
    } else if (!read_split_rings(shp_path, rings, m)) {
        return false;
    }
    std::string in = in_file ? in_file : "";
    std::string out = out_folder ? out_folder : "";
    if (!in.empty() && output_overlaps_input(out, std::string(), {in})) {
        m = kOutputIsInput;
        return false;
    }
    size_t p = in.find_last_of("/\\");
    std::string name = p == std::string::npos ? in : in.substr(p + 1);
    if (name.empty()) name = "model.osgb";
    bool geometry = model_has_geometry(in.c_str());
    make_dirs(out);
    int made = 0;
    CreatedFiles created;
    for (size_t r = 0; r < rings.size(); ++r) {
        std::string f = block_folder(out, r + 1);
        make_dirs(f);
        copy_sidecar(in, f, created);
        std::string target = f + "/" + name;
        int pct = static_cast<int>((r + 1) * 100 / rings.size());
        if (geometry) {
            osg::ref_ptr<osg::Node> node = read_node_with_options(in);
            if (!node) continue;
            PreciseClipVisitor v(std::vector<Ring>{rings[r]}, origin_x, origin_y);
            node->accept(v);
            if (v.kept == 0) continue;
            fix_pagedlod_refs(*node);
            if (write_node_with_options(*node, target)) ++made;
            report_progress(progress, user, pct);
        } else if (copy_file_utf8(in.c_str(), target.c_str())) {
            ++made;
            report_progress(progress, user, pct);
        }
    }
    if (made > 0) {
        m = fmt("模型分割完成: 共生成 %d 块（每块独立文件夹 %s/NN/）", made, out.c_str());
        return true;
    }
    m = "未生成任何分割块";
    return false;
}

}  // namespace lq
