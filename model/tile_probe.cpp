#include "model/tile_probe.h"

#include "model/tileset.h"

#include <osg/Geometry>
#include <osg/Node>
#include <osg/PagedLOD>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>

namespace lq {

namespace fs = std::filesystem;

namespace {

// The box of the finite vertices of a tile as the exports collect them
// (double-precision ones narrowed first).
class VertexBox : public osg::NodeVisitor {
public:
    VertexBox() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Geometry& g) override {
        const auto* v = dynamic_cast<const osg::Vec3Array*>(g.getVertexArray());
        if (!v) return;
        for (const osg::Vec3& p : *v) {
            if (!std::isfinite(p.x()) || !std::isfinite(p.y()) || !std::isfinite(p.z())) continue;
            any = true;
            for (int k = 0; k < 3; ++k) box[k] = std::min(box[k], double(p[k])), box[3 + k] = std::max(box[3 + k], double(p[k]));
        }
    }
    bool any = false;
    TileBounds box = {1e300, 1e300, 1e300, -1e300, -1e300, -1e300};
};

// The files a tile's PagedLODs name, as paths: relative names are looked
// up where the library looks them up, in the node's database folder (the
// tile's own folder when it has none).
class ChildFiles : public osg::NodeVisitor {
public:
    explicit ChildFiles(const std::string& tile) : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), tile_(tile) {}
    void apply(osg::PagedLOD& p) override {
        for (unsigned i = 0; i < p.getNumFileNames(); ++i) {
            std::string name = p.getFileName(i);
            if (name.empty()) continue;
            // Sets made on Windows may name children with backslashes.
            std::replace(name.begin(), name.end(), '\\', '/');
            std::string folder = p.getDatabasePath();
            if (folder.empty()) {
                const size_t cut = tile_.find_last_of('/');
                folder = cut == std::string::npos ? std::string(".") : tile_.substr(0, cut);
            }
            files.push_back(name[0] == '/' ? name : folder + (folder.back() == '/' ? "" : "/") + name);
        }
        traverse(p);
    }
    std::vector<std::string> files;

private:
    std::string tile_;
};

// A tile that reads: its vertex box when it has vertices, and the child
// files it names.
class ProbeWork : public TypedTileWork<TileRequest, TileProbeReply> {
public:
    TileProbeReply work(const TileRequest& q) override {
        TileProbeReply r;
        osg::ref_ptr<osg::Node> n = read_node_with_options(q.tile);
        if (!n) return r;
        r.readable = true;
        // A tile the readers refuse for its coordinates shows nothing: it
        // has no box and covers no parent.
        VertexBox v;
        if (narrow_double_arrays(*n)) n->accept(v);
        r.has_vertices = v.any;
        if (v.any) r.box = v.box;
        ChildFiles c(q.tile);
        n->accept(c);
        r.children = std::move(c.files);
        return r;
    }
};

std::unique_ptr<TileWork> make_probe_work(std::string_view setup, std::string& err) {
    NoSetup s;
    if (!decode_tile_message(setup, s)) {
        err = "probe";
        return nullptr;
    }
    return std::make_unique<ProbeWork>();
}

}  // namespace

const TypedTileKind<NoSetup, TileRequest, TileProbeReply> kProbeTiles{{"probe", make_probe_work}};

std::vector<bool> probe_tiles(const std::vector<std::string>& tiles, std::vector<TileBounds>* boxes,
                              std::vector<bool>* covered, std::vector<std::vector<long>>* links) {
    const size_t n = tiles.size();
    std::vector<char> flags(n, 0), with_vertices(n, 0);
    std::vector<TileBounds> box(n, TileProbeReply{}.box);
    std::vector<std::vector<std::string>> children(n);
    run_tiles(
        n, kProbeTiles, NoSetup{}, [&](int32_t i) { return TileRequest{tiles[size_t(i)]}; },
        [&](int32_t i, const TileProbeReply* r) {
            const size_t k = size_t(i);
            if (!r || !r->readable) return;
            flags[k] = 1;
            if (r->has_vertices) box[k] = r->box, with_vertices[k] = 1;
            children[k] = r->children;
        },
        nullptr, nullptr);
    std::vector<bool> ok(flags.begin(), flags.end());
    if (boxes) boxes->swap(box);
    if (covered || links) {
        // Finding a child may ask the file system; the links are found once.
        std::vector<std::vector<long>> found = child_links(tiles, ok, children);
        if (covered)
            *covered = tiles_covered_by_children(found, ok, std::vector<bool>(with_vertices.begin(), with_vertices.end()));
        if (links) links->swap(found);
    }
    return ok;
}

std::vector<std::string> keep_readable_tiles(std::vector<std::string>& tiles, std::vector<bool>* covered) {
    std::vector<bool> cover;
    std::vector<bool> ok = probe_tiles(tiles, nullptr, covered ? &cover : nullptr);
    std::vector<std::string> kept, dropped;
    std::vector<bool> kept_cover;
    kept.reserve(tiles.size());
    for (size_t i = 0; i < tiles.size(); ++i)
        if (ok[i]) {
            kept.push_back(std::move(tiles[i]));
            if (covered) kept_cover.push_back(cover[i]);
        } else {
            dropped.push_back(std::move(tiles[i]));
        }
    tiles.swap(kept);
    if (covered) covered->swap(kept_cover);
    return dropped;
}

namespace {

std::string path_key(const std::string& p, bool resolve_links) {
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    if (ec) a = p;
    if (resolve_links) {
        fs::path c = fs::weakly_canonical(a, ec);
        if (!ec) return c.string();
    }
    return a.lexically_normal().string();
}

}  // namespace

std::vector<std::vector<long>> child_links(const std::vector<std::string>& tiles, const std::vector<bool>& readable,
                                           const std::vector<std::vector<std::string>>& children) {
    const size_t n = tiles.size();
    // Children are found by their spelling first; a name that takes another
    // way (a link, a doubled separator) is looked at once more with links
    // resolved.
    std::map<std::string, size_t> by_path, by_real;
    for (size_t i = 0; i < n; ++i)
        if (readable[i]) by_path.emplace(path_key(tiles[i], false), i);
    bool real_made = false;
    auto find = [&](const std::string& child) -> long {
        auto it = by_path.find(path_key(child, false));
        if (it != by_path.end()) return long(it->second);
        if (!real_made) {
            for (size_t i = 0; i < n; ++i)
                if (readable[i]) by_real.emplace(path_key(tiles[i], true), i);
            real_made = true;
        }
        it = by_real.find(path_key(child, true));
        return it == by_real.end() ? -1 : long(it->second);
    };
    std::vector<std::vector<long>> links(n);
    for (size_t i = 0; i < n; ++i)
        for (const auto& c : children[i]) links[i].push_back(find(c));
    return links;
}

std::vector<bool> tiles_covered_by_children(const std::vector<std::vector<long>>& links,
                                            const std::vector<bool>& readable,
                                            const std::vector<bool>& has_vertices) {
    const size_t n = links.size();
    // covered[i]: 0 not yet known, 1 being decided, 2 yes, 3 no. A tile met
    // again while it is being decided (a cycle of links) shows nothing new.
    std::vector<char> state(n, 0);
    auto shows = [&](long j) { return j >= 0 && readable[size_t(j)] && (has_vertices[size_t(j)] || state[size_t(j)] == 2); };
    for (size_t start = 0; start < n; ++start) {
        if (state[start]) continue;
        // Depth first without recursion: a long chain of links cannot run
        // the stack out.
        std::vector<std::pair<size_t, size_t>> stack{{start, 0}};
        state[start] = 1;
        while (!stack.empty()) {
            auto& [i, next] = stack.back();
            if (next < links[i].size()) {
                const long j = links[i][next++];
                if (j >= 0 && state[size_t(j)] == 0 && readable[size_t(j)] && !has_vertices[size_t(j)]) {
                    state[size_t(j)] = 1;
                    stack.push_back({size_t(j), 0});
                }
                continue;
            }
            bool all = !links[i].empty();
            for (long j : links[i]) all = all && shows(j);
            state[i] = all ? 2 : 3;
            stack.pop_back();
        }
    }
    std::vector<bool> covered(n);
    for (size_t i = 0; i < n; ++i) covered[i] = state[i] == 2;
    return covered;
}

}  // namespace lq
