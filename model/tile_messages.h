// What a batch and its tile workers say to each other: for each kind of
// tile work, its setup (once per worker), its request (once per tile) and
// its reply, and the kind itself, defined beside its work. The worker
// program (model/worker) finds a kind by its name.
#pragma once
#include "core/vector/vector_records.h"
#include "model/tile_pool.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace lq {

// ---- messages every kind shares ----------------------------------------------

// The tile alone.
struct TileRequest {
    std::string tile;
    template <class M, class F>
    static void fields(M& m, F& f) {
        f(m.tile);
    }
};

// A tile and the file its result goes to.
struct TileFileRequest {
    std::string tile, target;
    template <class M, class F>
    static void fields(M& m, F& f) {
        f(m.tile, m.target);
    }
};

// What became of a tile whose result is one file.
enum class TileFileOutcome : uint8_t {
    Failed,   // message says why; a refused output says write_failed_text
    Written,  // processed and written
    Copied,   // an organisational node, copied as it is
    Cut,      // clipped and written
    Outside,  // nothing of it lies in the clip region
    Last = Outside
};

struct TileFileReply {
    TileFileOutcome outcome = TileFileOutcome::Failed;
    std::string message;
    template <class M, class F>
    static void fields(M& m, F& f) {
        f(m.outcome, m.message);
    }
};

struct NoSetup {
    template <class M, class F>
    static void fields(M&, F&) {}
};

// ---- reading each tile once (model/tile_probe.cpp) -------------------------

// Minimum x, y, z, then maximum x, y, z; a minimum above its maximum for a
// tile without vertices.
using TileBounds = std::array<double, 6>;

struct TileProbeReply {
    bool readable = false;
    // The tile has vertices the exports can take; box holds them then.
    bool has_vertices = false;
    TileBounds box = {1e300, 1e300, 1e300, -1e300, -1e300, -1e300};
    // The child files its PagedLODs name, as paths.
    std::vector<std::string> children;
    template <class M, class F>
    static void fields(M& m, F& f) {
        f(m.readable, m.has_vertices, m.box, m.children);
    }
};

extern const TypedTileKind<NoSetup, TileRequest, TileProbeReply> kProbeTiles;

// ---- height shift, conversion, clip (model/model_tools.cpp) ----------------

struct ShiftSetup {
    double dz = 0;
    template <class M, class F>
    static void fields(M& m, F& f) {
        f(m.dz);
    }
};

// The origin is added to vertex x and y before they meet the rings, which
// are in world coordinates.
struct ClipSetup {
    double ox = 0, oy = 0;
    std::vector<Ring> rings;
    template <class M, class F>
    static void fields(M& m, F& f) {
        f(m.ox, m.oy, m.rings);
    }
};

extern const TypedTileKind<ShiftSetup, TileFileRequest, TileFileReply> kShiftTiles;
extern const TypedTileKind<NoSetup, TileFileRequest, TileFileReply> kConvertTiles;
extern const TypedTileKind<ClipSetup, TileFileRequest, TileFileReply> kClipTiles;

// ---- split (model/model_split.cpp) --------------------------------------------

struct RangeSetup {
    double ox = 0, oy = 0;
    template <class M, class F>
    static void fields(M& m, F& f) {
        f(m.ox, m.oy);
    }
};

// The extent of a tile's vertices in world coordinates.
struct TileRangeReply {
    bool readable = false;
    double min_x = 1e30, min_y = 1e30, max_x = -1e30, max_y = -1e30;
    template <class M, class F>
    static void fields(M& m, F& f) {
        f(m.readable, m.min_x, m.min_y, m.max_x, m.max_y);
    }
};

// One block of a split: its folder and the rings that cut it.
struct SplitBlock {
    std::string folder;
    std::vector<Ring> rings;
    template <class M, class F>
    static void fields(M& m, F& f) {
        f(m.folder, m.rings);
    }
};

struct SplitSetup {
    double ox = 0, oy = 0;
    std::vector<SplitBlock> blocks;
    template <class M, class F>
    static void fields(M& m, F& f) {
        f(m.ox, m.oy, m.blocks);
    }
};

// base: the folder the tile's path is taken relative to under each block.
struct SplitRequest {
    std::string tile, base;
    template <class M, class F>
    static void fields(M& m, F& f) {
        f(m.tile, m.base);
    }
};

enum class BlockOutcome : uint8_t {
    Outside,      // nothing of the tile inside the block
    Written,      // cut and written
    Copied,       // an organisational node, copied
    WriteFailed,
    CopyFailed,
    Refused,      // the disk refused the file; the tile's later blocks are not tried
    Last = Refused
};

struct SplitBlockResult {
    BlockOutcome outcome = BlockOutcome::Outside;
    // The file did not exist before.
    bool fresh = false;
    template <class M, class F>
    static void fields(M& m, F& f) {
        f(m.outcome, m.fresh);
    }
};

struct SplitReply {
    bool readable = false;
    // One per block, in the setup's order.
    std::vector<SplitBlockResult> blocks;
    // The file the disk refused, "" for none.
    std::string refused;
    template <class M, class F>
    static void fields(M& m, F& f) {
        f(m.readable, m.blocks, m.refused);
    }
};

extern const TypedTileKind<RangeSetup, TileRequest, TileRangeReply> kRangeTiles;
extern const TypedTileKind<SplitSetup, SplitRequest, SplitReply> kSplitTiles;

}  // namespace lq
