// Every tile read once in the tile pool before a tool reads tiles in this
// process: a tile the reader cannot read or crashes on is left out, and the
// tools learn the box of each tile's vertices and the tiles its PagedLODs
// name.
#pragma once
#include "model/tile_messages.h"

#include <string>
#include <vector>

namespace lq {

// False for a tile the reader cannot read or crashes on. The tools that read
// tiles in this process (the export, the merge, the sampling, the
// orthophoto) read only the tiles that passed. boxes, when given, gets the
// box of each tile's vertices. links, when given, gets for each tile the
// tiles its PagedLODs name, as indices into tiles (child_links below).
std::vector<bool> probe_tiles(const std::vector<std::string>& tiles, std::vector<TileBounds>* boxes = nullptr,
                              std::vector<bool>* covered = nullptr, std::vector<std::vector<long>>* links = nullptr);
// Drops the tiles that did not pass and returns them, in list order. covered,
// when given, gets for each kept tile whether its children cover it (below).
std::vector<std::string> keep_readable_tiles(std::vector<std::string>& tiles, std::vector<bool>* covered = nullptr);

// An inner tile (one that names child files) is a coarse copy of its
// children. It is covered by them when every child it names is a tile of
// the list that reads and shows something: vertices of its own, or children
// of its own that cover it. Only then can a reader of the finest level
// leave it out; otherwise part of its area would show nothing.
// The tile each named child file is, as an index into tiles, or -1 where it
// is no readable tile of the list. A child is the file at the path its tile
// names (children holds those paths), never a file of the same name in
// another folder.
std::vector<std::vector<long>> child_links(const std::vector<std::string>& tiles, const std::vector<bool>& readable,
                                           const std::vector<std::vector<std::string>>& children);
// Whether each tile is covered, over the links child_links gives.
std::vector<bool> tiles_covered_by_children(const std::vector<std::vector<long>>& links,
                                            const std::vector<bool>& readable,
                                            const std::vector<bool>& has_vertices);

}  // namespace lq
