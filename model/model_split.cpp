// Split of a tile set into block folders "NN", by polygon rings or by a grid
// of rows and columns over the model's extent.
#include "core/text/write_failed.h"
#include "core/vector/shp_reader.h"
#include "model/mesh_clip.h"
#include "model/model_tools.h"
#include "model/tile_batch.h"
#include "model/tile_messages.h"
#include "model/tileset.h"

#include <osg/Geometry>
#include <osg/NodeVisitor>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace lq {

namespace {

// Widens a caller's box by the vertices of each geometry it visits. The four bounds are references
// that are never reset here, so the caller starts them inverted, as Extent does, and reads the
// result from its own variables after accept(). TRAVERSE_ALL_CHILDREN takes in every level of
// detail under a node, not just the active one.
class RangeV : public osg::NodeVisitor {
public:
    RangeV(double& min_x, double& min_y, double& max_x, double& max_y, double ox, double oy)
        : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), min_x_(min_x), min_y_(min_y), max_x_(max_x),
          max_y_(max_y), ox_(ox), oy_(oy) {}
    // Float and double vertex arrays are both read. A geometry with another array type or no array
    // fails both casts and leaves the box as it was.
    void apply(osg::Geometry& g) override {
        const osg::Array* a = g.getVertexArray();
        if (const auto* v = dynamic_cast<const osg::Vec3Array*>(a))
            for (const auto& p : *v) widen(p.x(), p.y());
        else if (const auto* vd = dynamic_cast<const osg::Vec3dArray*>(a))
            for (const auto& p : *vd) widen(p.x(), p.y());
    }

private:
    void widen(double x, double y) {
        // An infinite coordinate would stretch the box without limit and spoil the grid laid over
        // it, so a vertex with one bad coordinate is dropped whole.
        if (!std::isfinite(x) || !std::isfinite(y)) return;
        // Vertices are stored relative to the origin, while rings and grid are in world
        // coordinates. With ox_ = 500000, a local x of 12.5 counts as 500012.5.
        x += ox_, y += oy_;
        if (x < min_x_) min_x_ = x;
        if (x > max_x_) max_x_ = x;
        if (y < min_y_) min_y_ = y;
        if (y > max_y_) max_y_ = y;
    }
    double &min_x_, &min_y_, &max_x_, &max_y_;
    double ox_, oy_;
};

// A box that starts inverted, so the first point or box added sets all four bounds. Adding a box
// that is still inverted changes nothing, since min(a, 1e30) and max(a, -1e30) give back a for
// ordinary coordinates.
struct Extent {
    double min_x = 1e30, min_y = 1e30, max_x = -1e30, max_y = -1e30;
    void add(const Extent& o) {
        min_x = std::min(min_x, o.min_x), min_y = std::min(min_y, o.min_y);
        max_x = std::max(max_x, o.max_x), max_y = std::max(max_y, o.max_y);
    }
};

// Bounds the grid cells as well as the rings read from a shapefile, since each of them becomes one
// output folder.
const int kMaxBlocks = 10000;

// A count from a form field: truncated toward zero, at least 1; NaN or a
// huge value never reaches the integer conversion.
int64_t grid_count(double v) {
    // Values below 1 become 1, so the divisions by rows and cols in grid_rings never meet zero.
    // For example 0.9 and -3 give 1, and 2.7 gives 2.
    if (!std::isfinite(v) || v < 1) return 1;
    // The cap also keeps the product of two counts in range: 1e9 * 1e9 is 1e18, which fits in
    // int64_t, so the limit test in grid_rings cannot overflow.
    if (v > 1e9) return 1000000000;
    return static_cast<int64_t>(v);
}

// Lays rows by cols equal rectangles over the extent, row by row from min_y upward and within a
// row from min_x. The position in rings fixes the folder number: with 3 columns, row 1, column 0
// is index 3 and so folder "04".
bool grid_rings(const Extent& e, double rows_in, double cols_in, std::vector<Ring>& rings,
                std::string& msg) {
    const int64_t rows = grid_count(rows_in), cols = grid_count(cols_in);
    // Still inverted means that no finite vertex was found, for instance when no tile could be
    // read.
    if (e.min_x > e.max_x || e.min_y > e.max_y) {
        msg = "模型无有效顶点范围";
        return false;
    }
    if (rows * cols > kMaxBlocks) {
        msg = fmt("分割块数超过上限：%lld 行 × %lld 列 = %lld 块，最多 %d 块", static_cast<long long>(rows),
                  static_cast<long long>(cols), static_cast<long long>(rows * cols), kMaxBlocks);
        return false;
    }
    double w = e.max_x - e.min_x, h = e.max_y - e.min_y;
    // A model with no width or height would give cells without area. It gets a span of 1 instead:
    // all x at 5 with 2 columns gives cells 5 to 5.5 and 5.5 to 6.
    if (w < 1e-9) w = 1;
    if (h < 1e-9) h = 1;
    rings.clear();
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t c = 0; c < cols; ++c) {
            // Each edge is computed from its own index, not by adding up cell widths, so
            // neighbours share exactly the same boundary value and no gap or overlap arises. Width
            // 100 in 4 columns from min_x 0 puts column 1 at 25 to 50.
            double x0 = e.min_x + c * w / cols, x1 = e.min_x + (c + 1) * w / cols;
            double y0 = e.min_y + r * h / rows, y1 = e.min_y + (r + 1) * h / rows;
            rings.push_back(Ring{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
        }
    return true;
}

// Numbers are padded to at least two digits and grow as needed: 7 gives "07", 123 gives "123".
// Both kinds of slash are accepted at the end of out, so none is doubled.
std::string block_folder(const std::string& out, size_t number) {
    std::string f = out;
    if (f.empty() || (f.back() != '/' && f.back() != '\\')) f += '/';
    return f + fmt("%02zu", number);
}

// Fills rings from the shapefile or refuses with msg when no path is given, nothing could be read,
// or there are more rings than blocks allowed. Every ring counts as a block of its own.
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
    if (rings.size() > static_cast<size_t>(kMaxBlocks)) {
        msg = fmt("分割面环过多：%zu 个，最多 %d 块", rings.size(), kMaxBlocks);
        return false;
    }
    return true;
}

// One block per ring; a ring that crosses itself is cut by the simple
// rings of its repair, all in the same block.
bool block_regions(const std::vector<Ring>& rings, std::vector<std::vector<Ring>>& blocks, std::string& msg) {
    blocks.clear();
    // Blocks keep the order and number of the rings, so blocks[b] belongs to rings[b] even where a
    // repair turns one ring into several. One ring that cannot be repaired refuses the whole
    // split.
    for (const Ring& r : rings) {
        std::vector<Ring> one{r};
        if (!repair_rings(one, msg)) return false;
        blocks.push_back(std::move(one));
    }
    return true;
}

// The clip visitor changes a geometry in place, so nodes, drawables, arrays and primitives are all
// duplicated, or the cut for one block would damage the tile for the next. State sets and textures
// are not in the mask and stay shared, which saves memory.
const unsigned kCloneOps = osg::CopyOp::DEEP_COPY_NODES | osg::CopyOp::DEEP_COPY_DRAWABLES |
                           osg::CopyOp::DEEP_COPY_ARRAYS | osg::CopyOp::DEEP_COPY_PRIMITIVES;

// The extent of one tile in world coordinates.
class RangeWork : public TypedTileWork<TileRequest, TileRangeReply> {
public:
    RangeWork(double ox, double oy) : ox_(ox), oy_(oy) {}
    TileRangeReply work(const TileRequest& q) override {
        TileRangeReply r;
        osg::ref_ptr<osg::Node> node = read_node_with_options(q.tile);
        // The reply goes back before readable is set, which is how the caller tells a lost tile
        // from one without vertices.
        if (!node) return r;
        Extent e;
        RangeV v(e.min_x, e.min_y, e.max_x, e.max_y, ox_, oy_);
        node->accept(v);
        // A readable tile without finite vertices replies with the inverted box, which adds
        // nothing when the caller merges it.
        r.readable = true;
        r.min_x = e.min_x, r.min_y = e.min_y, r.max_x = e.max_x, r.max_y = e.max_y;
        return r;
    }

private:
    double ox_, oy_;
};

// One tile cut for every block: what became of each block's file, and the
// file the disk refused (after which the tile's later blocks are not tried).
class SplitWork : public TypedTileWork<SplitRequest, SplitReply> {
public:
    // folders_ and regions_ run in parallel: index b is the same block in both, in the reply's
    // blocks and in the caller's folder list. Each region is triangulated here once and then
    // reused for every tile this object cuts.
    SplitWork(double ox, double oy, std::vector<SplitBlock> blocks) : ox_(ox), oy_(oy) {
        regions_.reserve(blocks.size());
        for (auto& b : blocks) {
            folders_.push_back(std::move(b.folder));
            regions_.emplace_back(std::move(b.rings));
        }
    }
    SplitReply work(const SplitRequest& q) override {
        SplitReply r;
        const std::string& tile = q.tile;
        const std::string& base = q.base;
        osg::ref_ptr<osg::Node> node = read_node_with_options(tile);
        if (!node) return r;
        const size_t blocks = regions_.size();
        r.readable = true;
        r.blocks.assign(blocks, SplitBlockResult{});
        std::string& refused = r.refused;
        const bool geometry = node_has_geometry(*node);
        // The extent is taken once from the uncut tile and serves as the quick test against every
        // block. For a tile without geometry it stays unused, as such a tile is copied to all
        // blocks.
        Extent e;
        if (geometry) {
            RangeV v(e.min_x, e.min_y, e.max_x, e.max_y, ox_, oy_);
            node->accept(v);
            // Done before the loop so that every clone made below inherits the result.
            fix_pagedlod_refs(*node);
        }
        for (size_t b = 0; b < blocks && refused.empty(); ++b) {
            std::string target = tile_output_path(tile, base, folders_[b], false);
            // Must be asked before the file is written: it decides whether the output is new, and
            // so whether a failed batch may delete it.
            const bool existed = exists_now(target);
            BlockOutcome& outcome = r.blocks[b].outcome;
            int err = 0;
            if (!geometry) {
                make_parent_dirs(target);
                outcome = copy_file_utf8(tile.c_str(), target.c_str(), &err) ? BlockOutcome::Copied : BlockOutcome::CopyFailed;
            } else {
                const ClipRegion& reg = regions_[b];
                // A cheap test that spares the clone and the cut when the boxes are apart; the
                // entry in r.blocks keeps its initial outcome. Boxes that just touch go on to the
                // exact cut. A tile without finite vertices has max_x at -1e30 and is skipped
                // here.
                if (e.max_x < reg.min_x || e.min_x > reg.max_x || e.max_y < reg.min_y || e.min_y > reg.max_y) continue;
                osg::ref_ptr<osg::Node> copy = static_cast<osg::Node*>(node->clone(osg::CopyOp(kCloneOps)));
                PreciseClipVisitor v(reg, ox_, oy_);
                copy->accept(v);
                // The boxes can overlap though no triangle lies in the rings, as with a concave
                // ring, so an empty result is dropped before any folder or file is made for it.
                if (v.kept == 0) continue;
                make_parent_dirs(target);
                outcome = write_node_with_options(*copy, target, &err) ? BlockOutcome::Written : BlockOutcome::WriteFailed;
            }
            // Replaces the plain failure set above and, through refused, ends the loop.
            if (storage_refused(err)) outcome = BlockOutcome::Refused, refused = target;
            // A file that was there before is overwritten but not marked fresh, so discarding the
            // batch does not delete it.
            if (!existed && (outcome == BlockOutcome::Written || outcome == BlockOutcome::Copied)) r.blocks[b].fresh = true;
        }
        return r;
    }

private:
    double ox_, oy_;
    std::vector<std::string> folders_;
    std::vector<ClipRegion> regions_;
};

// Builds the worker for the extent pass from its encoded setup. A setup that cannot be decoded
// gives null, with the kind's name in err.
std::unique_ptr<TileWork> make_range_work(std::string_view setup, std::string& err) {
    RangeSetup s;
    if (!decode_tile_message(setup, s)) {
        err = "range";
        return nullptr;
    }
    return std::make_unique<RangeWork>(s.ox, s.oy);
}

// The decoded blocks are moved into the worker, so their ring lists are not copied again.
std::unique_ptr<TileWork> make_split_work(std::string_view setup, std::string& err) {
    SplitSetup s;
    if (!decode_tile_message(setup, s)) {
        err = "split";
        return nullptr;
    }
    return std::make_unique<SplitWork>(s.ox, s.oy, std::move(s.blocks));
}

}  // namespace

// Each kind ties a name to its factory and to the types of its setup, request and reply, so both
// passes of the batch can go through the same run_tiles.
const TypedTileKind<RangeSetup, TileRequest, TileRangeReply> kRangeTiles{{"range", make_range_work}};
const TypedTileKind<SplitSetup, SplitRequest, SplitReply> kSplitTiles{{"split", make_split_work}};

bool model_split_batch(const std::string& in, const std::string& out, const char* polygon_file,
                       int mode, double rows, double cols, std::string& msg, ProgressFn fn,
                       void* user) {
    BatchRun run;
    std::vector<Ring> rings;
    double ox = 0, oy = 0, oz = 0;
    // Read before the output folder is opened, so a bad shapefile is refused with nothing to undo.
    // From open_batch on, failures go through discard().
    if (mode == 0 && !read_split_rings(polygon_file, rings, msg)) return false;
    if (!open_batch(in, out, run, msg)) return false;
    // The argument is ignored: msg already holds the reason when this is called, and the lambda
    // just undoes the batch and returns false.
    auto fail = [&](const std::string&) {
        run.discard();
        return false;
    };
    if (!read_usable_srs_origin(in, ox, oy, oz, msg)) return fail(msg);
    const BatchInput& bi = run.in;
    if (mode != 0) {
        // The extent is gathered in the pool; tiles that cannot be read add nothing.
        std::mutex guard;
        Extent total;
        run_tiles(
            bi.tiles.size(), kRangeTiles, RangeSetup{ox, oy}, [&](int32_t i) { return TileRequest{bi.tiles[size_t(i)]}; },
            [&](int32_t, const TileRangeReply* r) {
                if (!r || !r->readable) return;
                Extent e;
                e.min_x = r->min_x, e.min_y = r->min_y, e.max_x = r->max_x, e.max_y = r->max_y;
                // Replies may arrive from several threads, and the merge changes four bounds that
                // must stay consistent.
                std::lock_guard<std::mutex> lk(guard);
                total.add(e);
            },
            nullptr, nullptr);
        if (!grid_rings(total, rows, cols, rings, msg)) return fail(msg);
    }
    std::vector<std::vector<Ring>> blocks;
    if (!block_regions(rings, blocks, msg)) return fail(msg);

    std::vector<std::string> folders;
    // Block folders that were there before: the tile folders made in them
    // are watched one by one.
    std::vector<char> folder_existed;
    folders.reserve(blocks.size());
    SplitSetup setup{ox, oy, {}};
    for (size_t b = 0; b < blocks.size(); ++b) {
        std::string f = block_folder(out, b + 1);
        // This and the watch must come before make_dirs, after which a new folder could not be
        // told from an old one.
        folder_existed.push_back(exists_now(f) ? 1 : 0);
        run.created.watch_folder(f);
        make_dirs(f);
        copy_sidecar(in, f, run.created);
        folders.push_back(f);
        // The workers get the same folders in the same order as the local list, so block b means
        // the same on both sides.
        setup.blocks.push_back({f, blocks[b]});
    }

    const size_t nblocks = blocks.size(), ntiles = bi.tiles.size();
    std::atomic<int32_t> written{0}, cut_written{0}, write_failures{0}, read_failures{0}, outside{0}, unreadable{0};
    std::mutex err_guard;
    std::string first_error;
    // The first piece the disk refused stops the split.
    TileTally refusals;
    // The tiles lost to every block, named as the tally of the other tools names them.
    BatchCounters lost_tiles;
    auto note = [&](const char* text) {
        std::lock_guard<std::mutex> lk(err_guard);
        if (first_error.empty()) first_error = text;
    };
    // One job per tile cuts it for every block: the tile is read once, not
    // once per block.
    const uint64_t thrown = run_tiles(
        ntiles, kSplitTiles, setup,
        [&](int32_t t) {
            // The folders are registered while the request is being built, before the worker can
            // create them. Block folders new in this run are already watched as a whole and are
            // skipped.
            const std::string& tile = bi.tiles[size_t(t)];
            for (size_t b = 0; b < nblocks; ++b)
                if (folder_existed[b])
                    run.created.watch_folder(
                        std::filesystem::path(tile_output_path(tile, bi.base, folders[b], false)).parent_path().string());
            return SplitRequest{tile, bi.base};
        },
        [&](int32_t t, const SplitReply* r) {
            const std::string& tile = bi.tiles[size_t(t)];
            // The size test guards the loop below, which indexes the reply by block number.
            if (!r || !r->readable || r->blocks.size() != nblocks) {
                // Failures are counted in tile and block pairs, lost tiles singly: with 4 blocks,
                // one unreadable tile adds 4 here and 1 to unreadable.
                read_failures.fetch_add(static_cast<int32_t>(nblocks));
                unreadable.fetch_add(1);
                note_unreadable_tile(lost_tiles, relative_tile_path(tile, bi.base));
                note("读取模型失败");
                return;
            }
            for (size_t b = 0; b < nblocks; ++b) {
                switch (r->blocks[b].outcome) {
                    // A cut piece counts in both totals, a copied tile just in written. With 5
                    // cuts and 2 copies, written is 7 and cut_written 5, and it is cut_written
                    // that decides success.
                    case BlockOutcome::Written: cut_written.fetch_add(1); [[fallthrough]];
                    case BlockOutcome::Copied: written.fetch_add(1); break;
                    case BlockOutcome::Outside: outside.fetch_add(1); break;
                    case BlockOutcome::WriteFailed: write_failures.fetch_add(1), note("分割结果写入失败"); break;
                    // No note is made, because a refusal ends the batch with its own message
                    // instead of the first error.
                    case BlockOutcome::Refused: write_failures.fetch_add(1); break;
                    case BlockOutcome::CopyFailed: write_failures.fetch_add(1), note("组织节点复制失败"); break;
                }
                // The path is rebuilt with the same call the worker used, so it names the file
                // that was written.
                if (r->blocks[b].fresh) run.created.add(tile_output_path(tile, bi.base, folders[b], false));
            }
            if (!r->refused.empty()) refusals.refuse(r->refused);
        },
        fn, user, &refusals.stop);
    if (thrown) {
        write_failures.fetch_add(static_cast<int32_t>(thrown));
        note("分割结果写入失败");
    }
    // A disk that refused a piece holds part of a split: none of it stays.
    if (const std::string refused = refusals.refusal(); !refused.empty()) {
        run.discard();
        msg = write_failed_text(refused);
        return false;
    }
    // Built once, since the success and the failure message both list the unreadable tiles.
    const std::string names = tile_name_list(unreadable_tile_names(lost_tiles), size_t(unreadable.load()));
    // Organisational copies alone are no split.
    if (cut_written.load() > 0) {
        // Tiles lost to every block, and pieces that were not written, are
        // named: the split is not whole.
        std::string lost;
        if (unreadable.load() > 0) lost += fmt("；跳过 %d 个无法读取的分块：", unreadable.load()) + names;
        if (write_failures.load() > 0) lost += fmt("；写入失败 %d 个分块/块组合", write_failures.load());
        msg = fmt("模型分割完成: %d 个分块/块组合（每块独立文件夹 %s/NN/%s）", written.load(), out.c_str(), lost.c_str());
        report_progress(fn, user, 100);
        return true;
    }
    // Copied tiles and sidecars made by this run go too. The counts in the message are locals and
    // are not affected. The total is in pairs: 4 blocks and 10 tiles make 40.
    run.discard();
    msg = fmt("模型分割失败：未生成任何分割块（共 %zu 个分块×块组合：写入失败 %d／读取失败 %d／面外无几何 %d；首个错误：%s%s%s）",
              nblocks * ntiles, write_failures.load(), read_failures.load(), outside.load(),
              first_error.empty() ? "无" : first_error.c_str(), names.empty() ? "" : "；无法读取：", names.c_str());
    return false;
}

// Splits a single model file in the calling thread. Mode 0 takes the rings from the shapefile, any
// other mode lays a grid over the model's own extent. The origin comes from the caller here, not
// from metadata.xml.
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
    std::vector<std::vector<Ring>> blocks;
    if (!block_regions(rings, blocks, m)) return false;
    std::string in = in_file ? in_file : "";
    std::string out = out_folder ? out_folder : "";
    // Checked before the first folder is made, so a refused output leaves nothing behind.
    if (!in.empty() && output_overlaps_input(out, std::string(), {in})) {
        m = kOutputIsInput;
        return false;
    }
    size_t p = in.find_last_of("/\\");
    // The file name after the last slash of either kind is reused in every block folder:
    // "a/b.osgb" gives "NN/b.osgb".
    std::string name = p == std::string::npos ? in : in.substr(p + 1);
    if (name.empty()) name = "model.osgb";
    bool geometry = model_has_geometry(in.c_str());
    make_dirs(out);
    int made = 0;
    CreatedFiles created;
    for (size_t r = 0; r < blocks.size(); ++r) {
        std::string f = block_folder(out, r + 1);
        make_dirs(f);
        copy_sidecar(in, f, created);
        std::string target = f + "/" + name;
        int pct = static_cast<int>((r + 1) * 100 / blocks.size());
        if (geometry) {
            // The model is read again for each block because the visitor cuts the tree in place;
            // the previous block's tree has already lost the triangles outside it.
            osg::ref_ptr<osg::Node> node = read_node_with_options(in);
            if (!node) continue;
            PreciseClipVisitor v(blocks[r], origin_x, origin_y);
            node->accept(v);
            // Nothing of the model lies in this block, so no file is written and the block is not
            // counted in made. Progress is not reported for it either.
            if (v.kept == 0) continue;
            fix_pagedlod_refs(*node);
            if (write_node_with_options(*node, target)) ++made;
            report_progress(progress, user, pct);
        } else if (copy_file_utf8(in.c_str(), target.c_str())) {
            ++made;
            report_progress(progress, user, pct);
        }
    }
    // One written block is enough for success; blocks that could not be read or written show up as
    // a lower count in the message.
    if (made > 0) {
        m = fmt("模型分割完成: 共生成 %d 块（每块独立文件夹 %s/NN/）", made, out.c_str());
        return true;
    }
    m = "未生成任何分割块";
    return false;
}

}  // namespace lq
