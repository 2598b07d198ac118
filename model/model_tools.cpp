// Height shift, clip, merge and conversion of OSGB tile sets.
#include "model/model_tools.h"

#include "core/platform/platform.h"
#include "core/text/numbers.h"
#include "core/text/write_failed.h"
#include "core/vector/shp_reader.h"
#include "model/mesh_clip.h"
#include "model/tile_batch.h"
#include "model/tile_messages.h"
#include "model/tile_probe.h"
#include "model/tileset.h"

#include <osg/Geometry>
#include <osg/Group>
#include <osg/NodeVisitor>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <set>

namespace lq {

namespace {

const char* const kShiftInvalid = "高程修正量无效（须为有限数，绝对值不超过 10000000 米）";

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

// A height shift from a form: finite and within any height there is, so
// that the float it becomes and the message it is written into can hold it.
bool check_shift(double dz, std::string& m) {
    if (!finite_within(dz, kMaxHeight)) {
        m = kShiftInvalid;
        return false;
    }
    if (dz == 0) {
        m = "修正量为 0（无需转换）";
        return false;
    }
    return true;
}

std::string signed_fixed3(double v) {
    std::string s;
    if (!(v < 0)) s = "+";
    if (!append_fixed(s, v, 3)) return "?";
    return s;
}

// The reply of the tile jobs that write one file per tile.
TileFileReply file_reply(bool ok, const std::string& m) {
    return {ok ? TileFileOutcome::Written : TileFileOutcome::Failed, m};
}

// The part every batch of one output file per tile shares: the request of
// a tile names the tile and its target, and the reply counts it. A tile
// whose worker died is unreadable.
struct PerTileFiles {
    BatchRun& run;
    const std::string& out;
    TileTally& tally;
    bool create_folder = true;
    std::vector<char> existed;

    PerTileFiles(BatchRun& r, const std::string& o, TileTally& t) : run(r), out(o), tally(t) {
        existed.assign(r.in.tiles.size(), 0);
    }
    TileFileRequest request(int32_t i) {
        const std::string& tile = run.in.tiles[size_t(i)];
        std::string target = tile_output_path(tile, run.in.base, out, false);
        // Whoever makes the tile's folder, here or in the worker, a failed
        // batch takes it away again.
        const std::string folder = std::filesystem::path(target).parent_path().string();
        run.created.watch_folder(folder);
        if (create_folder) make_dirs(folder);
        existed[size_t(i)] = exists_now(target) ? 1 : 0;
        return {tile, target};
    }
    // r is null for a tile whose worker died.
    void count(int32_t i, const TileFileReply* r, const std::string& target) {
        const std::string name = relative_tile_path(run.in.tiles[size_t(i)], run.in.base);
        if (!r) {
            tally.crashed(name);
            return;
        }
        if (r->outcome == TileFileOutcome::Failed && is_write_failed_text(r->message)) {
            tally.refuse(r->message);
        } else if (r->outcome == TileFileOutcome::Failed || r->outcome == TileFileOutcome::Outside) {
            if (r->outcome == TileFileOutcome::Outside) tally.outside.fetch_add(1);
            tally.fail(r->message, name);
        } else {
            tally.succeeded.fetch_add(1);
            if (!existed[size_t(i)]) run.created.add(target);
        }
    }
    template <class Setup>
    uint64_t run_all(const TypedTileKind<Setup, TileFileRequest, TileFileReply>& kind, const Setup& setup,
                     ProgressFn fn, void* user,
                     const std::function<void(const TileFileReply&)>& on_reply = nullptr) {
        std::vector<std::string> targets(run.in.tiles.size());
        uint64_t thrown = run_tiles(
            run.in.tiles.size(), kind, setup,
            [&](int32_t i) {
                TileFileRequest req = request(i);
                targets[size_t(i)] = req.target;
                return req;
            },
            [&](int32_t i, const TileFileReply* r) {
                count(i, r, targets[size_t(i)]);
                if (r && on_reply) on_reply(*r);
            },
            fn, user, &tally.stop);
        // A job that threw past its own guard still counts as skipped.
        tally.failed.fetch_add(static_cast<int32_t>(thrown));
        return thrown;
    }
};

// The end of a batch: the success text with its count, or the failure text
// with the batch summary after the files it made are taken away.
bool finish_batch(BatchRun& run, TileTally& tally, bool success, const char* done, const std::string& failure,
                  std::string& msg, ProgressFn fn, void* user) {
    // A disk that refused a tile holds part of a result: none of it stays.
    const std::string refused = tally.refusal();
    if (!refused.empty()) {
        run.discard();
        msg = refused;
        return false;
    }
    if (success) {
        msg = fmt("%s: %d 个分块（%s）", done, tally.succeeded.load(), tally.skipped().c_str());
        report_progress(fn, user, 100);
        return true;
    }
    run.discard();
    msg = failure + format_batch_summary(tally.counters, run.in.tiles.size());
    return false;
}

class ShiftWork : public TypedTileWork<TileFileRequest, TileFileReply> {
public:
    explicit ShiftWork(double dz) : dz_(dz) {}
    TileFileReply work(const TileFileRequest& q) override {
        std::string m;
        const bool ok = model_elev_shift(q.tile.c_str(), q.target.c_str(), dz_, &m);
        return file_reply(ok, m);
    }

private:
    double dz_;
};

class ConvertWork : public TypedTileWork<TileFileRequest, TileFileReply> {
public:
    TileFileReply work(const TileFileRequest& q) override {
        std::string m;
        const bool ok = model_convert_tile(q.tile.c_str(), q.target.c_str(), &m, nullptr, nullptr);
        return file_reply(ok, m);
    }
};

std::unique_ptr<TileWork> make_shift_work(std::string_view setup, std::string& err) {
    ShiftSetup s;
    if (!decode_tile_message(setup, s) || !finite_within(s.dz, kMaxHeight)) {
        err = "shift";
        return nullptr;
    }
    return std::make_unique<ShiftWork>(s.dz);
}

std::unique_ptr<TileWork> make_convert_work(std::string_view setup, std::string& err) {
    NoSetup s;
    if (!decode_tile_message(setup, s)) {
        err = "convert";
        return nullptr;
    }
    return std::make_unique<ConvertWork>();
}

}  // namespace

const TypedTileKind<ShiftSetup, TileFileRequest, TileFileReply> kShiftTiles{{"shift", make_shift_work}};
const TypedTileKind<NoSetup, TileFileRequest, TileFileReply> kConvertTiles{{"convert", make_convert_work}};

// ---- height shift -------------------------------------------------------------

bool model_elev_shift(const char* in_file, const char* out_file, double dz, std::string* msg) {
    std::string dummy;
    std::string& m = msg ? *msg : dummy;
    if (!check_shift(dz, m)) return false;
    osg::ref_ptr<osg::Node> node = in_file ? read_node_with_options(in_file) : nullptr;
    if (!node) {
        m = "读取模型失败";
        return false;
    }
    ShiftZ v(dz);
    node->accept(v);
    fix_pagedlod_refs(*node);
    int err = 0;
    if (!out_file || !write_node_with_options(*node, out_file, &err)) {
        m = storage_refused(err) ? write_failed_text(out_file) : "结果写入失败";
        return false;
    }
    m = "高程转换完成: Z 偏移 " + signed_fixed3(dz) + " 米 -> " + out_file;
    return true;
}

bool model_elev_shift_batch(const std::string& in, const std::string& out, double dz,
                            std::string& msg, ProgressFn fn, void* user) {
    if (!check_shift(dz, msg)) return false;
    BatchRun run;
    if (!open_batch(in, out, run, msg)) return false;
    copy_sidecar(in, out, run.created);
    TileTally tally;
    PerTileFiles files(run, out, tally);
    files.run_all(kShiftTiles, ShiftSetup{dz}, fn, user);
    return finish_batch(run, tally, tally.succeeded.load() > 0, "高程转换完成", "高程转换失败：无有效分块被处理",
                        msg, fn, user);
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
    int err = 0;
    if (!write_node_with_options(node, out_file, &err)) {
        m = storage_refused(err) ? write_failed_text(out_file) : "裁剪结果写入失败";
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

// One tile of the clip: organisational nodes are copied, others cut.
class ClipWork : public TypedTileWork<TileFileRequest, TileFileReply> {
public:
    ClipWork(std::vector<Ring> rings, double ox, double oy, bool rings_ok)
        : region_(std::move(rings)), ox_(ox), oy_(oy), rings_ok_(rings_ok) {}
    TileFileReply work(const TileFileRequest& q) override {
        const std::string& tile = q.tile;
        const std::string& target = q.target;
        // One read serves both the geometry test and the cut.
        osg::ref_ptr<osg::Node> node = read_node_with_options(tile);
        std::string m;
        if (!node) return {TileFileOutcome::Failed, "读取模型失败"};
        if (!node_has_geometry(*node)) {
            make_parent_dirs(target);
            int err = 0;
            if (copy_file_utf8(tile.c_str(), target.c_str(), &err)) return {TileFileOutcome::Copied, ""};
            return {TileFileOutcome::Failed, storage_refused(err) ? write_failed_text(target) : "组织节点复制失败"};
        }
        if (!rings_ok_) return {TileFileOutcome::Failed, kClipShpFailed};
        if (clip_node(*node, region_, ox_, oy_, target, m)) return {TileFileOutcome::Cut, m};
        return {m == "没有三角形位于裁剪范围内" ? TileFileOutcome::Outside : TileFileOutcome::Failed, m};
    }

private:
    ClipRegion region_;
    double ox_, oy_;
    bool rings_ok_;
};

std::unique_ptr<TileWork> make_clip_work(std::string_view setup, std::string& err) {
    ClipSetup s;
    if (!decode_tile_message(setup, s)) {
        err = "clip";
        return nullptr;
    }
    const bool ok = !s.rings.empty();
    return std::make_unique<ClipWork>(std::move(s.rings), s.ox, s.oy, ok);
}
}  // namespace

const TypedTileKind<ClipSetup, TileFileRequest, TileFileReply> kClipTiles{{"clip", make_clip_work}};

bool model_clip_tile(const char* in_file, const char* out_file, const char* shp_path, double origin_x,
                     double origin_y, std::string* msg, ProgressFn progress, void* user) {
    std::string dummy;
    std::string& m = msg ? *msg : dummy;
    std::vector<Ring> rings;
    if (!read_rings(shp_path, rings)) {
        m = kClipShpFailed;
        return false;
    }
    if (!repair_rings(rings, m)) return false;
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
    BatchRun run;
    if (!open_batch(in, out, run, msg)) return false;
    double ox = 0, oy = 0, oz = 0;
    // The polygons are read, repaired and triangulated once for the whole
    // batch; a file without any is refused before a tile is read.
    std::vector<Ring> rings;
    const bool rings_read = read_rings(polygon_file.c_str(), rings);
    if (!rings_read) msg = std::string(kClipShpFailed) + "：" + polygon_file;
    if (!rings_read || !read_usable_srs_origin(in, ox, oy, oz, msg) || !repair_rings(rings, msg)) {
        run.discard();
        return false;
    }
    copy_sidecar(in, out, run.created);
    TileTally tally;
    PerTileFiles files(run, out, tally);
    // Folders are made only for tiles that are written: a tile wholly
    // outside leaves no trace in the output.
    files.create_folder = false;
    std::atomic<int32_t> cut{0};
    files.run_all(kClipTiles, ClipSetup{ox, oy, rings}, fn, user, [&](const TileFileReply& r) {
        if (r.outcome == TileFileOutcome::Cut) cut.fetch_add(1);
    });
    // Copies of organisational nodes alone are no clip.
    if (finish_batch(run, tally, cut.load() > 0, "模型裁剪完成", "模型裁剪失败：无有效分块被裁剪", msg, fn, user))
        return true;
    msg += "（若全为「没有三角形位于裁剪范围内」，检查裁剪面与模型是否同一坐标系/范围）";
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
    std::filesystem::path parent = std::filesystem::path(out).parent_path();
    const std::string folder = parent.empty() ? std::string(".") : parent.string();
    // A merged file inside the input folder would be a tile of it to every
    // later run, its side files too.
    if (output_file_is_input(out, tiles) || output_inside_input_folder(folder, in)) {
        msg = kOutputIsInput;
        return false;
    }
    // A folder made for the merged file goes again when the merge fails.
    CreatedFiles made;
    made.watch_root(folder);
    FolderLock lock;
    if (!lock_output_folder(lock, folder, msg)) return false;
    auto fail = [&](const std::string& m) {
        msg = m;
        lock.release();
        made.remove_all();
        return false;
    };
    // Tiles the reader dies on are left out before this process reads any.
    const size_t listed = tiles.size();
    const std::string skipped = unreadable_tiles_note(keep_readable_tiles(tiles), base);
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
        if (fn) fn(static_cast<int>(static_cast<double>(j + 1) / static_cast<double>(listed) * 80.0), user);
    }
    if (merged == 0) return fail("无有效分块被读取" + skipped);
    fix_pagedlod_refs(*group);
    // Formats that keep their textures and materials in files of their own
    // (OBJ and its .mtl) get them named after the output, beside it.
    std::string stem = std::filesystem::path(out).stem().string();
    int io_error = 0;
    if (!write_model_file(*group, out, stem.empty() ? std::string("model") : stem, &io_error))
        return fail(storage_refused(io_error) ? write_failed_text(out) : "合并写入失败（目标格式插件不可用？）");
    msg = fmt("模型合并完成: %d/%d 块 -> %s", merged, static_cast<int>(listed), out.c_str()) + skipped;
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
    int err = 0;
    if (!out_file || !write_node_with_options(*node, out_file, &err)) {
        m = storage_refused(err) ? write_failed_text(out_file) : "写入失败（目标格式插件不可用？）";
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
    BatchRun run;
    if (!open_batch(in, out, run, m)) return false;
    copy_sidecar(in, out, run.created);
    TileTally tally;
    PerTileFiles files(run, out, tally);
    files.run_all(kConvertTiles, NoSetup{}, progress, user);
    return finish_batch(run, tally, tally.succeeded.load() > 0, "模型转换完成", "模型转换失败：无有效分块被处理",
                        m, progress, user);
}

}  // namespace lq
