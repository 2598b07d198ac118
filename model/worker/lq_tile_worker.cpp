// lq-tile-worker --socket FD: runs the tile work that a batch hands it over
// the socket at FD, one tile at a time, until the socket closes.
#include "model/tile_messages.h"

#include <charconv>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 3 || std::strcmp(argv[1], "--socket") != 0) {
        std::fprintf(stderr, "usage: lq-tile-worker --socket FD\n");
        return 2;
    }
    int fd = -1;
    const char* end = argv[2] + std::strlen(argv[2]);
    auto r = std::from_chars(argv[2], end, fd);
    if (r.ec != std::errc() || r.ptr != end || fd < 0) return 2;
    // Every kind of tile work a batch may ask for, by the name its setup gives.
    const std::vector<lq::TileKind> kinds = {lq::kProbeTiles.kind,   lq::kShiftTiles.kind, lq::kConvertTiles.kind,
                                             lq::kClipTiles.kind,    lq::kRangeTiles.kind, lq::kSplitTiles.kind};
    return lq::tile_worker_main(fd, kinds);
}
