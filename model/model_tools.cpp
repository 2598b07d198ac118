// Height shift, clip, merge and conversion of OSGB tile sets.
#include "model/model_tools.h"

#include "core/platform/platform.h"
#include "core/text/numbers.h"
#include "core/vector/shp_reader.h"
#include "model/mesh_clip.h"
#include "model/model_common.h"
#include "model/tileset.h"

#include <osg/Geometry>
#include <osg/Group>
#include <osg/NodeVisitor>

#include <atomic>
#include <charconv>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>

namespace lq {

namespace {

class ShiftZ : public osg::NodeVisitor {
public:
    explicit ShiftZ(double dz) : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), dz_(dz) {}
    void apply(osg::Geometry& g) override {
        osg::Array* a = g.getVertexArray();
        // An array shared by several geometries is raised once, not once per user.
        if (!a || !done_.insert(a).second) return;
        if (auto* v = dynamic_cast<osg::Vec3Array*>(a)) {
            const float d = static_cast<float>(dz_);
            for (auto& p : *v) p.z() = d + p.z();
        } else if (auto* vd = dynamic_cast<osg::Vec3dArray*>(a)) {
            // Double-precision tiles are shifted in double, not passed by.
            for (auto& p : *vd) p.z() = dz_ + p.z();
        } else {
            return;
        }
        a->dirty();
        g.dirtyDisplayList();
        g.dirtyBound();
    }

private:
    double dz_;
    std::set<const osg::Array*> done_;
};

}  // namespace

// ---- shared batch helpers -----------------------------------------------------

bool batch_prologue(const std::string& in, const std::string& out, BatchInput& bi, std::string& msg,
                    bool check_writable) {
    std::string err;
    if (!collect_model_files(in.c_str(), &bi.tiles, &bi.base, &err)) {
        msg = err;
        return false;
    }
    if (output_overlaps_input(out, bi.base, bi.tiles)) {
        msg = kOutputIsInput;
        return false;
    }
    if (check_writable) {
        if (!check_output_dir(out.c_str(), &err)) {
            msg = err;
            return false;
        }
    }
    return true;
}

void copy_sidecar(const std::string& in, const std::string& folder, CreatedFiles& created) {
    if (copy_metadata_xml(in.c_str(), folder.c_str())) {
        std::string f = folder;
        while (!f.empty() && (f.back() == '/' || f.back() == '\\')) f.pop_back();
        created.add(f + "/metadata.xml");
    }
}

std::string fmt(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    va_list ap2;
    va_copy(ap2, ap);
    int n = std::vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    std::string s;
    if (n > 0) {
        s.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(s.data(), s.size(), format, ap2);
        s.resize(static_cast<size_t>(n));
    }
    va_end(ap2);
    return s;
}

std::string fixed_signed(double v, int decimals) {
    // Messages never depend on the process locale.
    std::string s;
    if (!append_fixed(s, v, decimals)) return std::isnan(v) ? "nan" : (v < 0 ? "-inf" : "+inf");
    return s[0] == '-' ? s : "+" + s;
}

bool exists_now(const std::string& p) {
    std::error_code ec;
    return std::filesystem::exists(p, ec);
}

// ---- height shift -------------------------------------------------------------

bool model_elev_shift(const char* in_file, const char* out_file, double dz, std::string* msg) {
    std::string dummy;
    std::string& m = msg ? *msg : dummy;
    if (!std::isfinite(dz)) {
        m = "参数无效";
        return false;
    }
    if (dz == 0) {
        m = "修正量为 0（无需转换）";
        return false;
    }
    osg::ref_ptr<osg::Node> node = in_file ? read_node_with_options(in_file) : nullptr;
    if (!node) {
        m = "读取模型失败";
        return false;
    }
    ShiftZ v(dz);
    node->accept(v);
    fix_pagedlod_refs(*node);
    if (!out_file || !write_node_with_options(*node, out_file)) {
        m = "结果写入失败";
        return false;
    }
    m = "高程转换完成: Z 偏移 " + fixed_signed(dz, 3) + " 米 -> " + out_file;
    return true;
}

bool model_elev_shift_batch(const std::string& in, const std::string& out, double dz,
                            std::string& msg, ProgressFn fn, void* user) {
    if (!std::isfinite(dz)) {
        msg = "参数无效";
        return false;
    }
    if (dz == 0) {
        msg = "修正量为 0（无需转换）";
        return false;
    }
    BatchInput bi;
    CreatedFiles created;
    created.watch_root(out);
    if (!batch_prologue(in, out, bi, msg, true)) return false;
    copy_sidecar(in, out, created);
    std::atomic<int32_t> succeeded{0}, failed{0};
    BatchCounters counters;
    TileJob job = [&](int32_t i) {
        const std::string& tile = bi.tiles[static_cast<size_t>(i)];
        try {
            std::string target = tile_output_path(tile, bi.base, out);
            bool existed = exists_now(target);
            std::string m;
            if (model_elev_shift(tile.c_str(), target.c_str(), dz, &m)) {
                succeeded.fetch_add(1);
                if (!existed) created.add(target);
            } else {
                failed.fetch_add(1);
                record_tile_error(counters, m);
            }
        } catch (const std::exception& e) {
            failed.fetch_add(1);
            record_tile_error(counters, std::string("处理异常：") + e.what());
        }
    };
    // A job that threw past its own guard still counts as skipped.
    failed.fetch_add(static_cast<int32_t>(run_tiles_parallel(bi.tiles.size(), 0, job, fn, user)));
    if (succeeded.load() > 0) {
        msg = fmt("高程转换完成: %d 个分块（跳过 %d）", succeeded.load(), failed.load());
        report_progress(fn, user, 100);
        return true;
    }
    created.remove_all();
    msg = "高程转换失败：无有效分块被处理" + format_batch_summary(counters, bi.tiles.size());
    return false;
}

// ---- clip ---------------------------------------------------------------------

namespace {
const char* const kClipShpFailed = "读取 SHP 面失败或没有面要素";

bool clip_node(osg::Node& node, const ClipRegion& region, double ox, double oy,
               const std::string& out_file, std::string& m) {
    PreciseClipVisitor v(region, ox, oy);
    node.accept(v);
    if (v.kept == 0) {
        m = "没有三角形位于裁剪范围内";
        return false;
    }
    fix_pagedlod_refs(node);
    make_parent_dirs(out_file);
    if (!write_node_with_options(node, out_file)) {
        m = "裁剪结果写入失败";
        return false;
    }
    m = fmt("模型裁剪: 保留 %d/%d 三角形（边界与矢量精确一致）", v.kept, v.total);
    return true;
}

bool read_rings(const char* path, std::vector<Ring>& rings) {
    rings.clear();
    if (!path || !*path) return false;
    return read_shp_polygon_rings(path, rings) && !rings.empty();
}
}  // namespace

bool model_clip_tile(const char* in_file, const char* out_file, const char* shp_path, double origin_x,
                     double origin_y, std::string* msg, ProgressFn progress, void* user) {
    std::string dummy;
    std::string& m = msg ? *msg : dummy;
    std::vector<Ring> rings;
    if (!read_rings(shp_path, rings)) {
        m = kClipShpFailed;
        return false;
    }
    osg::ref_ptr<osg::Node> node = in_file ? read_node_with_options(in_file) : nullptr;
    if (!node) {
        m = "读取模型失败";
        return false;
    }
    ClipRegion region(std::move(rings));
    if (!clip_node(*node, region, origin_x, origin_y, out_file ? out_file : "", m)) return false;
    report_progress(progress, user, 100);
    return true;
}

bool model_clip_batch(const std::string& in, const std::string& out, const std::string& polygon_file,
                      std::string& msg, ProgressFn fn, void* user) {
    BatchInput bi;
    std::string err;
    if (!collect_model_files(in.c_str(), &bi.tiles, &bi.base, &err)) {
        msg = err;
        return false;
    }
    double ox = 0, oy = 0, oz = 0;
    read_srs_origin(in.c_str(), &ox, &oy, &oz);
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
    copy_sidecar(in, out, created);
    // The polygons are read and triangulated once for the whole batch.
    std::vector<Ring> rings;
    bool rings_ok = read_rings(polygon_file.c_str(), rings);
    ClipRegion region(rings_ok ? std::move(rings) : std::vector<Ring>{});

    std::atomic<int32_t> succeeded{0}, failed{0}, cut{0};
    BatchCounters counters;
    TileJob job = [&](int32_t i) {
        const std::string& tile = bi.tiles[static_cast<size_t>(i)];
        try {
            // Folders are made only for tiles that are written: a tile wholly
            // outside leaves no trace in the output.
            std::string target = tile_output_path(tile, bi.base, out, false);
            bool existed = exists_now(target);
            // One read serves both the geometry test and the cut.
            osg::ref_ptr<osg::Node> node = read_node_with_options(tile);
            std::string m;
            bool ok = false;
            bool cut_tile = false;
            if (!node) {
                m = "读取模型失败";
            } else if (!node_has_geometry(*node)) {
                make_parent_dirs(target);
                ok = copy_file_utf8(tile.c_str(), target.c_str());
                if (!ok) m = "组织节点复制失败";
            } else if (!rings_ok) {
                m = kClipShpFailed;
            } else {
                ok = cut_tile = clip_node(*node, region, ox, oy, target, m);
            }
            if (ok) {
                succeeded.fetch_add(1);
                if (cut_tile) cut.fetch_add(1);
                if (!existed) created.add(target);
            } else {
                failed.fetch_add(1);
                record_tile_error(counters, m);
            }
        } catch (const std::exception& e) {
            failed.fetch_add(1);
            record_tile_error(counters, std::string("处理异常：") + e.what());
        }
    };
    // A job that threw past its own guard still counts as skipped.
    failed.fetch_add(static_cast<int32_t>(run_tiles_parallel(bi.tiles.size(), 0, job, fn, user)));
    // Copies of organisational nodes alone are no clip.
    if (cut.load() > 0) {
        msg = fmt("模型裁剪完成: %d 个分块（跳过 %d）", succeeded.load(), failed.load());
        report_progress(fn, user, 100);
        return true;
    }
    created.remove_all();
    msg = "模型裁剪失败：无有效分块被裁剪" + format_batch_summary(counters, bi.tiles.size()) +
          "（若全为「没有三角形位于裁剪范围内」，检查裁剪面与模型是否同一坐标系/范围）";
    return false;
}

// ---- merge --------------------------------------------------------------------

bool model_merge(const std::string& in, const std::string& out, int /*format_choice*/,
                 std::string& msg, ProgressFn fn, void* user) {
    std::vector<std::string> tiles;
    std::string base, err;
    if (!collect_model_files(in.c_str(), &tiles, &base, &err)) {
        msg = err;
        return false;
    }
    if (tiles.empty()) {
        msg = "输入无模型文件";
        return false;
    }
    if (tiles.size() == 1) {
        msg = "只收集到 1 个模型文件（无需合并，或请改选模型文件夹）";
        return false;
    }
    if (out.empty()) {
        msg = "输出路径为空";
        return false;
    }
    if (output_file_is_input(out, tiles)) {
        msg = kOutputIsInput;
        return false;
    }
    osg::ref_ptr<osg::Group> group = new osg::Group;
    int merged = 0;
    const size_t n = tiles.size();
    for (size_t j = 0; j < n; ++j) {
        osg::ref_ptr<osg::Node> node;
        {
            std::lock_guard<std::mutex> lk(osg_read_mutex);
            node = read_node_with_options(tiles[j]);
        }
        if (node) {
            group->addChild(node.get());
            ++merged;
        }
        if (fn) fn(static_cast<int>(static_cast<double>(j + 1) / static_cast<double>(n) * 80.0), user);
    }
    if (merged == 0) {
        msg = "无有效分块被读取";
        return false;
    }
    fix_pagedlod_refs(*group);
    std::filesystem::path parent = std::filesystem::path(out).parent_path();
    if (!parent.empty()) make_dirs(parent.string());
    if (!write_node_with_options(*group, out)) {
        msg = "合并写入失败（目标格式插件不可用？）";
        return false;
    }
    msg = fmt("模型合并完成: %d/%d 块 -> %s", merged, static_cast<int>(n), out.c_str());
    return true;
}

// ---- conversion ---------------------------------------------------------------

bool model_convert_tile(const char* in_file, const char* out_file, std::string* msg,
                        ProgressFn progress, void* user) {
    std::string dummy;
    std::string& m = msg ? *msg : dummy;
    osg::ref_ptr<osg::Node> node = in_file ? read_node_with_options(in_file) : nullptr;
    if (!node) {
        m = "读取模型失败";
        return false;
    }
    report_progress(progress, user, 40);
    fix_pagedlod_refs(*node);
    if (!out_file || !write_node_with_options(*node, out_file)) {
        m = "写入失败（目标格式插件不可用？）";
        return false;
    }
    report_progress(progress, user, 100);
    return true;
}

bool model_convert(const char* input, const char* out_folder, std::string* msg, ProgressFn progress,
                   void* user) {
    std::string dummy;
    std::string& m = msg ? *msg : dummy;
    std::string in = input ? input : "", out = out_folder ? out_folder : "";
    BatchInput bi;
    CreatedFiles created;
    created.watch_root(out);
    if (!batch_prologue(in, out, bi, m, true)) return false;
    copy_sidecar(in, out, created);
    std::atomic<int32_t> succeeded{0}, failed{0};
    BatchCounters counters;
    TileJob job = [&](int32_t i) {
        const std::string& tile = bi.tiles[static_cast<size_t>(i)];
        try {
            std::string target = tile_output_path(tile, bi.base, out);
            bool existed = exists_now(target);
            std::string e;
            if (model_convert_tile(tile.c_str(), target.c_str(), &e, nullptr, nullptr)) {
                succeeded.fetch_add(1);
                if (!existed) created.add(target);
            } else {
                failed.fetch_add(1);
                record_tile_error(counters, e);
            }
        } catch (const std::exception& ex) {
            failed.fetch_add(1);
            record_tile_error(counters, std::string("处理异常：") + ex.what());
        }
    };
    // A job that threw past its own guard still counts as skipped.
    failed.fetch_add(static_cast<int32_t>(run_tiles_parallel(bi.tiles.size(), 0, job, progress, user)));
    if (succeeded.load() > 0) {
        m = fmt("模型转换完成: %d 个分块（跳过 %d）", succeeded.load(), failed.load());
        report_progress(progress, user, 100);
        return true;
    }
    created.remove_all();
    m = "模型转换失败：无有效分块被处理" + format_batch_summary(counters, bi.tiles.size());
    return false;
}

}  // namespace lq
