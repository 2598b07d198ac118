// Binary glTF inside Batched 3D Model tiles, and the 3D Tiles export that
// follows the PagedLOD links of a tile set.
#include "model/export/export_util.h"
#include "model/export/model_export.h"
#include "model/input/model_metadata.h"
#include "model/tile_batch.h"
#include "core/proj/proj_geocentric.h"
#include "core/text/numbers.h"
#include "model/tile_probe.h"
#include "model/tileset.h"

#include <osg/Group>
#include <osg/PagedLOD>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>

namespace lq {

namespace fs = std::filesystem;

void append_buffer_view(std::vector<uint8_t>* bin, const void* data, uint64_t length,
                        std::vector<GlbBufferView>* views) {
    views->push_back({bin->size(), length});
    const auto* p = static_cast<const uint8_t*>(data);
    bin->insert(bin->end(), p, p + length);
    while (bin->size() % 4) bin->push_back(0);
}

namespace {

void put_u32(std::vector<uint8_t>* o, uint32_t v) {
    for (int i = 0; i < 4; ++i) o->push_back(uint8_t(v >> (8 * i)));
}

bool read_whole_file(const std::string& path, std::vector<uint8_t>* out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    long size = ok ? std::ftell(f) : -1;
    ok = ok && size > 0 && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        out->resize(size_t(size));
        ok = std::fread(out->data(), 1, out->size(), f) == out->size();
    }
    std::fclose(f);
    return ok;
}

}  // namespace

bool write_b3dm(const std::vector<CollectedMesh>& meshes, const std::string& texture_folder,
                std::vector<uint8_t>* out, uint64_t* triangles) {
    std::vector<uint8_t> bin;
    std::vector<GlbBufferView> views;
    std::string mesh_json, accessors, images, textures, materials;
    size_t emitted = 0, accessor = 0, ntex = 0;
    uint64_t tris = 0;
    auto sep = [](std::string& s) {
        if (!s.empty()) s += ",";
    };
    for (const auto& m : meshes) {
        const size_t nv = m.vertex_count();
        // Only whole triangles whose corners exist: glTF refuses the rest.
        std::vector<uint32_t> idx;
        idx.reserve(m.indices.size());
        for (size_t k = 0; k + 2 < m.indices.size(); k += 3)
            if (m.indices[k] < nv && m.indices[k + 1] < nv && m.indices[k + 2] < nv)
                idx.insert(idx.end(), {m.indices[k], m.indices[k + 1], m.indices[k + 2]});
        const size_t ni = idx.size();
        if (nv == 0 || ni < 3) continue;
        tris += ni / 3;
        // glTF is Y-up: (x, y, z) is stored as (x, z, -y), which a viewer
        // turns back to Z-up before placing the tile.
        std::vector<float> pos(nv * 3);
        float mn[3] = {1e30f, 1e30f, 1e30f}, mx[3] = {-1e30f, -1e30f, -1e30f};
        for (size_t k = 0; k < nv; ++k) {
            float p[3] = {m.xyz[3 * k], m.xyz[3 * k + 2], -m.xyz[3 * k + 1]};
            for (int a = 0; a < 3; ++a) {
                pos[3 * k + size_t(a)] = p[a];
                mn[a] = std::min(mn[a], p[a]);
                mx[a] = std::max(mx[a], p[a]);
            }
        }
        const size_t pos_acc = accessor++;
        append_buffer_view(&bin, pos.data(), pos.size() * 4, &views);
        views.back().target = 34962;
        sep(accessors);
        accessors += "{\"bufferView\":" + std::to_string(views.size() - 1) +
                     ",\"componentType\":5126,\"count\":" + std::to_string(nv) + ",\"type\":\"VEC3\"" +
                     ",\"min\":[" + mx::shortest(mn[0]) + "," + mx::shortest(mn[1]) + "," + mx::shortest(mn[2]) +
                     "],\"max\":[" + mx::shortest(mx[0]) + "," + mx::shortest(mx[1]) + "," +
                     mx::shortest(mx[2]) + "]}";
        bool uv = m.has_uv && m.uv.size() == 2 * nv;
        if (uv) {
            // glTF counts v from the top row of the image file, the scene
            // graph from its bottom row.
            std::vector<float> t(m.uv);
            for (size_t k = 1; k < t.size(); k += 2) t[k] = 1.0f - t[k];
            accessor++;
            append_buffer_view(&bin, t.data(), t.size() * 4, &views);
            views.back().target = 34962;
            sep(accessors);
            accessors += "{\"bufferView\":" + std::to_string(views.size() - 1) +
                         ",\"componentType\":5126,\"count\":" + std::to_string(nv) + ",\"type\":\"VEC2\"}";
        }
        const size_t idx_acc = accessor++;
        const bool wide = nv > 65535;
        if (wide) {
            append_buffer_view(&bin, idx.data(), ni * 4, &views);
        } else {
            std::vector<uint16_t> s(idx.begin(), idx.end());
            append_buffer_view(&bin, s.data(), ni * 2, &views);
        }
        views.back().target = 34963;
        sep(accessors);
        accessors += "{\"bufferView\":" + std::to_string(views.size() - 1) + ",\"componentType\":" +
                     (wide ? "5125" : "5123") + ",\"count\":" + std::to_string(ni) + ",\"type\":\"SCALAR\"}";
        size_t material = 0;
        std::vector<uint8_t> jpg;
        // A texture is only drawn through coordinates that place it; glTF
        // refuses one without them.
        if (uv && !m.texture.empty() && read_whole_file(mx::join(texture_folder, m.texture), &jpg)) {
            append_buffer_view(&bin, jpg.data(), jpg.size(), &views);
            sep(images);
            images += "{\"bufferView\":" + std::to_string(views.size() - 1) + ",\"mimeType\":\"image/jpeg\"}";
            sep(textures);
            textures += "{\"sampler\":0,\"source\":" + std::to_string(ntex) + "}";
            materials += ",{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":" + std::to_string(ntex) +
                         "},\"metallicFactor\":0.0,\"roughnessFactor\":1.0}}";
            material = ++ntex;
        }
        sep(mesh_json);
        mesh_json += "{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pos_acc);
        if (uv) mesh_json += ",\"TEXCOORD_0\":" + std::to_string(pos_acc + 1);
        mesh_json += "},\"indices\":" + std::to_string(idx_acc) + ",\"material\":" + std::to_string(material) +
                     ",\"mode\":4}]}";
        ++emitted;
    }
    if (emitted == 0) return false;
    std::string j = "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[";
    for (size_t i = 0; i < emitted; ++i) j += (i ? "," : "") + std::to_string(i);
    j += "]}],\"nodes\":[";
    for (size_t i = 0; i < emitted; ++i) j += std::string(i ? "," : "") + "{\"mesh\":" + std::to_string(i) + "}";
    j += "],\"meshes\":[" + mesh_json +
         "],\"materials\":[{\"pbrMetallicRoughness\":{\"baseColorFactor\":[0.7,0.7,0.7,1.0],"
         "\"metallicFactor\":0.0,\"roughnessFactor\":1.0}}" +
         materials + "]";
    // Empty lists are not valid glTF; they are left out.
    if (ntex) {
        j += ",\"textures\":[" + textures + "]";
        j += ",\"samplers\":[{\"magFilter\":9729,\"minFilter\":9729,\"wrapS\":33071,\"wrapT\":33071}]";
        j += ",\"images\":[" + images + "]";
    }
    j += ",\"accessors\":[" + accessors + "],\"bufferViews\":[";
    for (size_t i = 0; i < views.size(); ++i)
        j += std::string(i ? "," : "") + "{\"buffer\":0,\"byteOffset\":" + std::to_string(views[i].byte_offset) +
             ",\"byteLength\":" + std::to_string(views[i].byte_length) +
             (views[i].target ? ",\"target\":" + std::to_string(views[i].target) : std::string()) + "}";
    j += "],\"buffers\":[{\"byteLength\":" + std::to_string(bin.size()) + "}]}";
    while (j.size() % 4) j += ' ';
    // The tile and the GLB inside it end on 8-byte boundaries.
    if ((28 + j.size() + bin.size()) % 8) j += "    ";
    static const char kFeature[] = "{\"BATCH_LENGTH\":0,\"RTC_CENTER\":[0.0,0.0,0.0]}";
    std::string ft = kFeature;
    while ((28 + ft.size()) % 8) ft += ' ';
    const uint64_t glb_len = 28 + uint64_t(j.size()) + bin.size();
    const uint64_t total = 28 + uint64_t(ft.size()) + glb_len;
    if (total > 0xFFFFFFFFull) return false;
    std::vector<uint8_t> o;
    o.reserve(size_t(total));
    o.insert(o.end(), {'b', '3', 'd', 'm'});
    put_u32(&o, 1);
    put_u32(&o, uint32_t(total));
    put_u32(&o, uint32_t(ft.size()));
    put_u32(&o, 0);
    put_u32(&o, 0);
    put_u32(&o, 0);
    o.insert(o.end(), ft.begin(), ft.end());
    o.insert(o.end(), {'g', 'l', 'T', 'F'});
    put_u32(&o, 2);
    put_u32(&o, uint32_t(glb_len));
    put_u32(&o, uint32_t(j.size()));
    o.insert(o.end(), {'J', 'S', 'O', 'N'});
    o.insert(o.end(), j.begin(), j.end());
    put_u32(&o, uint32_t(bin.size()));
    o.insert(o.end(), {'B', 'I', 'N', 0});
    o.insert(o.end(), bin.begin(), bin.end());
    *out = std::move(o);
    *triangles += tris;
    return true;
}

// ---- tile boxes ----

void tile_box_from_meshes(const std::vector<CollectedMesh>& meshes, TileBox* box) {
    float mn[3] = {1e30f, 1e30f, 1e30f}, mx[3] = {-1e30f, -1e30f, -1e30f};
    bool any = false;
    for (const auto& m : meshes)
        for (size_t k = 0; k + 2 < m.xyz.size(); k += 3) {
            any = true;
            for (int a = 0; a < 3; ++a) {
                mn[a] = std::min(mn[a], m.xyz[k + size_t(a)]);
                mx[a] = std::max(mx[a], m.xyz[k + size_t(a)]);
            }
        }
    if (!any) return;
    *box = TileBox{};
    for (int a = 0; a < 3; ++a) {
        box->v[a] = (mx[a] + mn[a]) * 0.5f;
        box->v[3 + 4 * a] = (mx[a] - mn[a]) * 0.5f;
    }
}

double box_geometric_error(const TileBox& b) {
    double hx = b.v[3], hy = b.v[7], hz = b.v[11];
    return std::sqrt(hx * hx + hy * hy + hz * hz);
}

std::string format_tile_box(const TileBox& b) {
    std::string s;
    for (int i = 0; i < 12; ++i) s += (i ? "," : "") + mx::fixed(b.v[i], 6);
    return s;
}

void pagedlod_child_files(osg::Node* node, std::vector<std::string>* files) {
    if (!node) return;
    if (auto* p = dynamic_cast<osg::PagedLOD*>(node))
        for (unsigned i = 0; i < p->getNumFileNames(); ++i)
            if (!p->getFileName(i).empty()) files->push_back(p->getFileName(i));
    if (osg::Group* g = node->asGroup())
        for (unsigned i = 0; i < g->getNumChildren(); ++i) pagedlod_child_files(g->getChild(i), files);
}

namespace {

struct TileNode {
    std::string name;      // base name without extension
    std::string out_name;  // unique file name stem of its b3dm
    bool has_content = false;
    // A child it names shows nowhere under it (missing, without geometry,
    // or placed under another tile): it must not be replaced by the rest.
    bool child_dropped = false;
    std::vector<TileNode*> children;
    TileBox box;        // own geometry
    TileBox volume;     // own geometry and every descendant's
    double geometric_error = 0;
};

void box_minmax(const TileBox& b, double mn[3], double mx[3]) {
    for (int a = 0; a < 3; ++a) {
        mn[a] = double(b.v[a]) - b.v[3 + 4 * a];
        mx[a] = double(b.v[a]) + b.v[3 + 4 * a];
    }
}

TileBox box_from_minmax(const double mn[3], const double mx[3]) {
    TileBox b;
    for (int a = 0; a < 3; ++a) {
        b.v[a] = float((mx[a] + mn[a]) * 0.5);
        b.v[3 + 4 * a] = float((mx[a] - mn[a]) * 0.5);
    }
    return b;
}

TileBox box_union(const TileBox& a, const TileBox& b) {
    double amn[3], amx[3], bmn[3], bmx[3];
    box_minmax(a, amn, amx);
    box_minmax(b, bmn, bmx);
    for (int k = 0; k < 3; ++k) amn[k] = std::min(amn[k], bmn[k]), amx[k] = std::max(amx[k], bmx[k]);
    return box_from_minmax(amn, amx);
}

// Children are visited once in the whole tree, which also breaks cycles.
void settle_tree(TileNode* n, std::set<const TileNode*>* placed) {
    placed->insert(n);
    std::vector<TileNode*> kept;
    n->volume = n->box;
    for (TileNode* c : n->children) {
        if (placed->count(c)) {
            n->child_dropped = true;
            continue;
        }
        settle_tree(c, placed);
        kept.push_back(c);
        n->volume = box_union(n->volume, c->volume);
    }
    n->children = kept;
}

// Errors grow from the leaves up: a leaf keeps the error of its own
// geometry, and a tile with children claims at least twice the largest of
// theirs. So every level of detail has an error below its parent's, and a
// viewer shows each one in turn instead of refining straight past a level
// that covers the same ground as its parent.
void settle_errors(TileNode* n) {
    double below = 0;
    for (TileNode* c : n->children) {
        settle_errors(c);
        below = std::max(below, c->geometric_error);
    }
    if (!n->children.empty()) n->geometric_error = std::max(n->geometric_error, 2 * below);
}

std::string tile_object(const TileNode& n);

std::string children_json(const TileNode& n) {
    std::string s;
    for (size_t i = 0; i < n.children.size(); ++i) s += (i ? "," : "") + tile_object(*n.children[i]);
    return s;
}

std::string tile_object(const TileNode& n) {
    const double e = n.geometric_error;
    std::string s = "{\"boundingVolume\":{\"box\":[" + format_tile_box(n.volume) + "]}";
    if (!n.children.empty()) s += ",\"children\":[" + children_json(n) + "]";
    // A tile whose children do not cover its area adds them to itself
    // instead of giving way to them, or part of it would vanish up close.
    const char* refine = (n.child_dropped && !n.children.empty()) ? "ADD" : "REPLACE";
    s += ",\"content\":{\"uri\":\"" + mx::json_escape(n.out_name) + ".b3dm\"},\"geometricError\":" + mx::fixed(e, 6) +
         ",\"refine\":\"" + refine + "\"}";
    return s;
}

const char kAsset[] = "{\"asset\":{\"version\":\"1.0\"},\"geometricError\":";

// File names of a tile set are kept apart in the output even where two
// folders hold files of the same name.
std::string unique_name(const std::string& name, std::set<std::string>* used) {
    std::string n = name;
    for (int k = 2; used->count(n); ++k) n = name + "_" + std::to_string(k);
    used->insert(n);
    return n;
}

}  // namespace

namespace {

// Where an exported set stands on the globe. Frames that are flat (the
// photogrammetry spelling ENU:lat,lon, and a model in metres about an origin
// in degrees) are placed by the root transform alone. A map projection is no
// flat frame: its scale differs from 1 and the Earth curves away under it
// (half a metre over a kilometre). There every vertex goes exactly through
// PROJ into ECEF and then into the frame of the set's centre, which the root
// transform places; that frame's east follows the grid, so boxes stay tight.
class GlobePlacement {
public:
    // centre: the middle of the model in its local coordinates.
    bool plan(const char* input, const double centre[3], std::string& why);
    bool per_vertex() const { return per_vertex_; }
    const double* matrix() const { return m_; }
    // Carries the meshes of one tile into the frame; false when a vertex
    // lies where the system cannot place it.
    bool place(std::vector<CollectedMesh>& meshes) const;

private:
    double m_[16] = {};
    bool per_vertex_ = false;
    double origin_[3] = {0, 0, 0};
    EcefFrame frame_;
    EcefTransform ecef_;
};

bool GlobePlacement::plan(const char* input, const double centre[3], std::string& why) {
    const std::string srs = input_metadata_srs(input ? input : "");
    if (srs.empty()) {
        why = "metadata.xml 未给出坐标系";
        return false;
    }
    double o[3] = {0, 0, 0};
    if (!read_usable_srs_origin(input, o[0], o[1], o[2], why)) return false;
    EcefFrame f;
    double t[3];
    auto enu_at_origin = [&](const EcefFrame& e) {
        f = e;
        for (int k = 0; k < 3; ++k) t[k] = f.origin[k] + f.east[k] * o[0] + f.north[k] * o[1] + f.up[k] * o[2];
    };
    double lat = 0, lon = 0;
    bool enu_ok = false;
    if (parse_enu_srs(srs, lat, lon, enu_ok)) {
        // Local coordinates plus the origin are east, north and up metres at
        // that point, on the ellipsoid.
        if (!enu_ok) {
            why = "无法读取坐标系 " + srs;
            return false;
        }
        enu_at_origin(enu_frame_wgs84(lat, lon, 0));
    } else {
        bool geographic = false;
        // Asked at the origin first: whether the system counts in degrees
        // decides what the local coordinates are.
        if (!crs_frame_to_ecef(srs, o[0], o[1], o[2], f, geographic, why)) return false;
        if (geographic) {
            // An origin in degrees cannot take metres: the model is taken to
            // stand in east-north-up metres at that longitude and latitude.
            if (std::fabs(o[1]) > 90 || std::fabs(o[0]) > 360) {
                why = "地理坐标系的原点不是经纬度";
                return false;
            }
            EcefFrame e = enu_frame_wgs84(o[1], o[0], o[2]);
            o[0] = o[1] = o[2] = 0;
            enu_at_origin(e);
        } else {
            if (!crs_frame_to_ecef(srs, o[0] + centre[0], o[1] + centre[1], o[2] + centre[2], f, geographic, why) ||
                !ecef_.open(srs, why))
                return false;
            per_vertex_ = true;
            frame_ = f;
            for (int k = 0; k < 3; ++k) origin_[k] = o[k], t[k] = f.origin[k];
        }
    }
    const double* cols[3] = {f.east, f.north, f.up};
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 3; ++r) m_[4 * c + r] = cols[c][r];
        m_[4 * c + 3] = 0;
    }
    for (int r = 0; r < 3; ++r) m_[12 + r] = t[r];
    m_[15] = 1;
    for (double v : m_)
        if (!std::isfinite(v)) {
            why = "坐标换算结果无效";
            return false;
        }
    return true;
}

bool GlobePlacement::place(std::vector<CollectedMesh>& meshes) const {
    if (!per_vertex_) return true;
    std::vector<double> q;
    for (CollectedMesh& m : meshes) {
        q.resize(m.xyz.size());
        for (size_t k = 0; k < q.size(); ++k) q[k] = double(m.xyz[k]) + origin_[k % 3];
        if (!ecef_.to_ecef(q.data(), q.size() / 3)) return false;
        for (size_t k = 0; k + 2 < q.size(); k += 3) {
            const double d[3] = {q[k] - frame_.origin[0], q[k + 1] - frame_.origin[1], q[k + 2] - frame_.origin[2]};
            const double* axes[3] = {frame_.east, frame_.north, frame_.up};
            for (int a = 0; a < 3; ++a)
                m.xyz[k + size_t(a)] = float(d[0] * axes[a][0] + d[1] * axes[a][1] + d[2] * axes[a][2]);
        }
    }
    return true;
}

}  // namespace

bool export_3d_tiles(const char* input, const char* output, std::string* err, ProgressFn progress,
                     void* user) {
    if (!output || !*output) {
        *err = "输出路径为空";
        return false;
    }
    std::string F = output;
    while (F.size() > 1 && (F.back() == '/' || F.back() == '\\')) F.pop_back();
    const std::string S = export_file_stem(input, std::string());
    std::vector<std::string> files;
    std::string base, e;
    if (!collect_model_files(input, &files, &base, &e) || files.empty()) {
        *err = e.empty() ? "无有效模型输入（.osgb/.osgt 文件或文件夹）" : e;
        return false;
    }
    // Tiles the reader dies on are left out before this process reads any;
    // their names stay known, so their parents know a child went missing.
    std::vector<TileBounds> bounds;
    std::vector<std::vector<long>> links;
    std::vector<bool> readable = probe_tiles(files, &bounds, nullptr, &links);
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300}, centre[3] = {0, 0, 0};
    for (const TileBounds& b : bounds)
        for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], b[size_t(k)]), hi[k] = std::max(hi[k], b[size_t(k) + 3]);
    for (int k = 0; k < 3; ++k)
        if (lo[k] <= hi[k]) centre[k] = (lo[k] + hi[k]) * 0.5;
    GlobePlacement globe;
    std::string why;
    const bool placed_on_globe = globe.plan(input, centre, why);
    const std::string T = mx::join(F, S);
    if (mx::folder_touches_input(F, base, files) || mx::folder_touches_input(T, base, files)) {
        *err = kOutputIsInput;
        return false;
    }
    std::error_code ec;
    const bool root_existed = fs::exists(F, ec);
    make_dirs(F);
    // The set is written into a folder of its own beside its place, without a
    // flush per tile, and put in place as a whole at the end: thousands of
    // tiles cost one flush of the disk, and a failed or killed run leaves
    // no half set where a viewer would read it.
    mx::OutFolder set(T);
    auto fail = [&](const std::string& text) {
        *err = set.as_target(text);
        set.discard();
        std::error_code ec2;
        if (!root_existed) fs::remove(F, ec2);  // only when left empty
        return false;
    };
    if (!set.ok()) return fail(write_failed_text(T));
    const std::string W = set.work();
    const size_t n = files.size();
    std::vector<TileNode> nodes(n);
    std::set<std::string> used;
    for (size_t i = 0; i < n; ++i) nodes[i].name = mx::strip_last_ext(mx::base_name(files[i]));
    int32_t counter = 0;
    uint64_t triangles = 0;
    size_t tiles = 0, far_tiles = 0;
    for (size_t i = 0; i < n; ++i) {
        TileNode& N = nodes[i];
        osg::ref_ptr<osg::Node> node;
        if (readable[i]) {
            std::lock_guard<std::mutex> lk(osg_read_mutex);
            node = read_node_with_options(files[i]);
        }
        if (node) {
            // Each tile is written as soon as it is read, so only its name,
            // box and links stay in memory.
            std::vector<CollectedMesh> meshes;
            // A tile refused for its coordinates is a child that shows
            // nowhere, like a missing one.
            std::string write_error;
            if (!collect_node_meshes(*node, &meshes, W, &counter, S, nullptr, &write_error)) ++far_tiles;
            node = nullptr;
            if (!write_error.empty()) return fail(write_error);
            if (placed_on_globe && !globe.place(meshes))
                return fail("瓦片 " + N.name + " 的顶点无法换算到地心坐标（检查 metadata.xml 的坐标系与原点）");
            if (!meshes.empty()) {
                std::vector<uint8_t> bytes;
                if (!write_b3dm(meshes, W, &bytes, &triangles)) return fail("瓦片 " + N.name + " 无可用几何");
                N.out_name = unique_name(N.name, &used);
                const std::string path = mx::join(W, N.out_name + ".b3dm");
                mx::OutFile f(path);
                if (!f.is_open()) return fail("无法创建 " + N.out_name + ".b3dm");
                f.write(bytes.data(), bytes.size());
                if (!f.commit(false)) return fail(write_failed_text(path));
                N.has_content = true;
                tile_box_from_meshes(meshes, &N.box);
                N.geometric_error = box_geometric_error(N.box);
                if (N.geometric_error <= 0) N.geometric_error = 1;
                ++tiles;
            }
        }
        if (progress) progress(int((90 * uint64_t(i) + 90) / n), user);
    }
    // A child is the file at the path its tile names, as the probe found it.
    std::vector<bool> referenced(n, false);
    for (size_t i = 0; i < n; ++i) {
        TileNode& P = nodes[i];
        if (!P.has_content) continue;
        for (long k : links[i]) {
            if (k < 0) {
                P.child_dropped = true;
                continue;
            }
            referenced[size_t(k)] = true;
            TileNode* c = &nodes[size_t(k)];
            if (c == &P) continue;
            // A child without geometry has no tile to show.
            if (!c->has_content) {
                P.child_dropped = true;
                continue;
            }
            bool have = false;
            for (TileNode* x : P.children) have = have || x == c;
            if (!have) P.children.push_back(c);
        }
    }
    std::vector<TileNode*> roots;
    bool any_content = false;
    for (size_t i = 0; i < n; ++i) {
        any_content = any_content || nodes[i].has_content;
        if (nodes[i].has_content && !referenced[i]) roots.push_back(&nodes[i]);
    }
    if (!any_content) return fail("模型无三角形输出" + far_tiles_note(far_tiles));
    std::set<const TileNode*> placed;
    std::vector<TileNode*> kept_roots;
    for (TileNode* r : roots) {
        if (placed.count(r)) continue;
        settle_tree(r, &placed);
        kept_roots.push_back(r);
    }
    // Tiles reachable only through a cycle of links would be lost: each
    // becomes a root of its own.
    for (auto& N : nodes)
        if (N.has_content && !placed.count(&N)) {
            settle_tree(&N, &placed);
            kept_roots.push_back(&N);
        }
    TileBox U = kept_roots[0]->volume;
    double top_root_error = 0;
    for (TileNode* r : kept_roots) {
        U = box_union(U, r->volume);
        settle_errors(r);
        top_root_error = std::max(top_root_error, r->geometric_error);
    }
    double G = box_geometric_error(U);
    if (G <= 0) G = 100;
    std::string inner;
    if (kept_roots.size() == 1) {
        const TileNode& R = *kept_roots[0];
        inner = kAsset + mx::fixed(R.geometric_error, 6) + ",\"root\":" + tile_object(R) + "}";
    } else {
        // Several roots hang under one root without content whose box holds
        // them all, so that none is culled with another's volume.
        const double W = std::max(G, 2 * top_root_error);
        top_root_error = W;
        inner = kAsset + mx::fixed(W, 6) + ",\"root\":{\"boundingVolume\":{\"box\":[" + format_tile_box(U) +
                "]},\"children\":[";
        for (size_t i = 0; i < kept_roots.size(); ++i) inner += (i ? "," : "") + tile_object(*kept_roots[i]);
        inner += "],\"geometricError\":" + mx::fixed(W, 6) + ",\"refine\":\"REPLACE\"}}";
    }
    // The tile that names the set stands above the set's own root.
    G = std::max(G, 2 * top_root_error);
    const std::string inner_path = mx::join(W, "tileset.json");
    {
        mx::OutFile f(inner_path);
        f.text(inner);
        if (!f.is_open() || !f.commit(false)) return fail(write_failed_text(inner_path));
    }
    const std::string box = format_tile_box(U);
    std::string transform;
    if (placed_on_globe) {
        transform = ",\"transform\":[";
        for (int k = 0; k < 16; ++k) {
            if (k) transform += ",";
            if (!append_shortest(transform, globe.matrix()[k])) transform += "0";
        }
        transform += "]";
    }
    std::string top = kAsset + mx::fixed(2 * G, 6) + ",\"root\":{\"boundingVolume\":{\"box\":[" + box +
                      "]}" + transform + ",\"children\":[{\"boundingVolume\":{\"box\":[" + box + "]},\"content\":{\"uri\":\"" + mx::json_escape(S) +
                      "/tileset.json\"},\"geometricError\":" + mx::fixed(G, 6) +
                      ",\"refine\":\"REPLACE\"}],\"geometricError\":" + mx::fixed(2 * G, 6) +
                      ",\"refine\":\"REPLACE\"}}";
    const std::string top_path = mx::join(F, "tileset.json");
    mx::OutFile top_file(top_path);
    top_file.text(top);
    if (!top_file.is_open() || top_file.failed()) return fail(write_failed_text(top_path));
    if (!set.commit()) return fail(write_failed_text(T));
    // The set is in place before the file that names it.
    if (!top_file.commit()) {
        *err = write_failed_text(top_path);
        return false;
    }
    if (progress) progress(100, user);
    std::vector<std::string> unreadable;
    for (size_t i = 0; i < files.size(); ++i)
        if (!readable[i]) unreadable.push_back(files[i]);
    *err = fmt("3D Tiles 导出完成: %zu 个瓦片、%zu 个三角形", tiles, size_t(triangles)) + far_tiles_note(far_tiles) +
           unreadable_tiles_note(unreadable, base);
    if (!placed_on_globe) *err += "（未写根变换：" + why + "，模型按局部坐标放置）";
    return true;
}

}  // namespace lq
