// Flattening tile files into plain triangle meshes, the texture files they
// use, and the stem rule of the export names.
#include "model/export/export_util.h"
#include "model/export/model_export.h"
#include "model/export/tri_gather.h"
#include "model/input/image_write.h"
#include "model/tile_batch.h"
#include "model/tile_probe.h"
#include "model/tileset.h"

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Image>
#include <osg/NodeVisitor>
#include <osg/Texture2D>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <new>

namespace lq {

namespace {

// A damaged tile may hold an infinite or NaN vertex. Written out, one such
// coordinate makes the tile boxes and the glTF bounds "nan", which no JSON
// reader accepts, so the whole tile set would be unreadable. Triangles that
// touch one are dropped, and the vertex itself is moved onto a good corner of
// the mesh, so that no writer or box ever sees it.
void drop_non_finite_corners(CollectedMesh* m) {
    // Needs the indices already collected. Vertices are never removed, only overwritten, so
    // indices and texture coordinates keep matching their vertices.
    const size_t nv = m->vertex_count();
    std::vector<bool> bad(nv, false);
    bool any = false;
    for (size_t k = 0; k < nv; ++k) {
        const float* p = &m->xyz[3 * k];
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) bad[k] = any = true;
    }
    if (!any) return;
    std::vector<uint32_t> kept;
    kept.reserve(m->indices.size());
    for (size_t k = 0; k + 2 < m->indices.size(); k += 3) {
        const uint32_t a = m->indices[k], b = m->indices[k + 1], c = m->indices[k + 2];
        if (bad[a] || bad[b] || bad[c]) continue;
        kept.insert(kept.end(), {a, b, c});
    }
    m->indices.swap(kept);
    // No triangle survived, so there is no good corner to copy from; the caller skips a mesh
    // without indices.
    if (m->indices.empty()) return;
    // The first corner of a kept triangle, and therefore finite.
    const size_t good = m->indices[0];
    for (size_t k = 0; k < nv; ++k)
        if (bad[k])
            for (int a = 0; a < 3; ++a) m->xyz[3 * k + size_t(a)] = m->xyz[3 * good + size_t(a)];
}

// Turns each drawable geometry with usable triangles into one CollectedMesh and writes its texture
// as a JPEG. The pointers are borrowed and must outlive the traversal; the texture counter belongs
// to the caller, so numbering can run on over several tiles.
class MeshCollect : public osg::NodeVisitor {
public:
    MeshCollect(std::vector<CollectedMesh>* meshes, const std::string& texture_folder,
                int32_t* texture_counter, const std::string& stem, std::vector<std::string>* written,
                std::string* write_error)
        : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN),
          meshes_(meshes),
          texture_folder_(texture_folder),
          texture_counter_(texture_counter),
          stem_(stem),
          written_(written),
          write_error_(write_error) {}

    void apply(osg::Geode& geode) override {
        for (unsigned i = 0; i < geode.getNumDrawables(); ++i) {
            osg::Geometry* g = geode.getDrawable(i) ? geode.getDrawable(i)->asGeometry() : nullptr;
            if (!g) continue;
            // Only float vertex arrays pass this cast; collect_node_meshes runs
            // narrow_double_arrays before the visitor for that reason.
            auto* v = dynamic_cast<osg::Vec3Array*>(g->getVertexArray());
            if (!v || v->empty()) continue;
            CollectedMesh m;
            m.xyz.reserve(v->size() * 3);
            for (const auto& p : *v) m.xyz.insert(m.xyz.end(), {p.x(), p.y(), p.z()});
            auto* t = dynamic_cast<osg::Vec2Array*>(g->getTexCoordArray(0));
            // Texture coordinates are taken only when there is exactly one per vertex, since the
            // mesh uses one index for both.
            if (t && !t->empty() && t->size() == v->size()) {
                m.uv.reserve(t->size() * 2);
                for (const auto& q : *t) m.uv.insert(m.uv.end(), {q.x(), q.y()});
                m.has_uv = true;
            }
            collect_triangles(g, &m.indices);
            drop_non_finite_corners(&m);
            // Leaves before write_texture, so a geometry without triangles neither writes an image
            // nor uses up a number.
            if (m.indices.empty()) continue;
            auto* c = dynamic_cast<osg::Vec4Array*>(g->getColorArray());
            if (c && !c->empty()) {
                // A mesh has a single colour: the first entry stands for the whole array, even
                // when there is one per vertex.
                m.colour[0] = (*c)[0].r();
                m.colour[1] = (*c)[0].g();
                m.colour[2] = (*c)[0].b();
            }
            write_texture(g, &m);
            meshes_->push_back(std::move(m));
        }
        traverse(geode);
    }

private:
    void write_texture(osg::Geometry* g, CollectedMesh* m) {
        osg::StateSet* ss = g->getStateSet();
        if (!ss) return;
        auto* tex = dynamic_cast<osg::Texture2D*>(ss->getTextureAttribute(0, osg::StateAttribute::TEXTURE));
        if (!tex || !tex->getImage() || !tex->getImage()->data()) return;
        // The number is used up before conversion and writing, so a texture that fails leaves a
        // gap and its name is not given out again. With stem "city" and counter 3 the file is
        // city_3.jpg and the next one city_4.jpg.
        const int32_t n = (*texture_counter_)++;
        std::string name = stem_ + "_" + std::to_string(n) + ".jpg";
        std::string path = mx::join(texture_folder_, name);
        // The JPEG writer takes 8-bit RGB only; every other layout (RGBA of
        // glTF inputs, BGR, compressed) is turned into RGB first.
        osg::ref_ptr<osg::Image> rgb = rgb_copy_for_jpeg(*tex->getImage());
        if (!rgb) return;
        fill_texture_holes(rgb.get());
        // Not flushed one by one: the export makes its output durable as a
        // whole once every file of it is written.
        std::string e;
        switch (write_image_file(*rgb, path, false, &e)) {
            case ImageWriteResult::Written:
                // The mesh keeps the bare file name, while written_ gets the full path.
                m->texture = name;
                if (written_) written_->push_back(path);
                break;
            case ImageWriteResult::WriteFailed:
                // A disk that took no texture takes nothing else: the export
                // stops with the cause instead of writing untextured meshes.
                if (write_error_ && write_error_->empty()) *write_error_ = e;
                break;
            // An image that cannot be encoded is no error: the mesh is kept, without a texture.
            case ImageWriteResult::NotEncodable: break;
        }
    }

    std::vector<CollectedMesh>* meshes_;
    std::string texture_folder_;
    int32_t* texture_counter_;
    std::string stem_;
    std::vector<std::string>* written_;
    std::string* write_error_;
};

}  // namespace

bool collect_node_meshes(osg::Node& node, std::vector<CollectedMesh>* meshes,
                         const std::string& texture_folder, int32_t* texture_counter,
                         const std::string& stem, std::vector<std::string>* written, std::string* write_error) {
    // False means that nothing was collected from this node. A failed texture write still returns
    // true and shows only in write_error.
    if (!narrow_double_arrays(node)) return false;
    MeshCollect mc(meshes, texture_folder, texture_counter, stem, written, write_error);
    node.accept(mc);
    return true;
}

void collect_triangles(osg::Geometry* g, std::vector<uint32_t>* indices) {
    if (!g || !g->getVertexArray()) return;
    const uint32_t nv = g->getVertexArray()->getNumElements();
    // Lists, strips and fans alike: an export keeps every triangle the tile
    // draws. A triangle that repeats a corner (the joints of stitched strips)
    // draws nothing and is left out.
    mx::for_each_triangle(g, nv, [&](uint32_t a, uint32_t b, uint32_t c) {
        // Triangles are appended to what indices holds. A strip 0 1 2 2 3 yields (0,1,2) and then
        // triangles that repeat corner 2, which stop here.
        if (a == b || b == c || a == c) return;
        indices->insert(indices->end(), {a, b, c});
    });
}

// Fills near-black pixels with colour from their surroundings. Going down, each level halves the
// image and averages only known pixels, until one pixel is left; coming back up, each hole is
// interpolated from the next coarser level. Known pixels are not altered. Images under 8 pixels a
// side, or not 3 bytes a pixel, are left as they are.
void fill_texture_holes(osg::Image* image) {
    if (!image || !image->data() || image->s() < 8 || image->t() < 8) return;
    if (osg::Image::computePixelSizeInBits(image->getPixelFormat(), image->getDataType()) / 8 != 3) return;
    const int w0 = image->s(), h0 = image->t();
    struct Level {
        int w, h;
        // Colour and weight per pixel. Weight 0 is a hole, 1 a known colour, 0.5 a hole filled on
        // the way up. That is 16 bytes a pixel, so a 4096 x 4096 image takes 256 MiB for the
        // finest level alone.
        std::vector<float> c, wt;
    };
    std::vector<Level> lv;
    lv.push_back({w0, h0, std::vector<float>(size_t(w0) * h0 * 3), std::vector<float>(size_t(w0) * h0)});
    bool hole = false;
    {
        Level& L = lv[0];
        for (int r = 0; r < h0; ++r) {
            const unsigned char* p = image->data(0, r);
            for (int c = 0; c < w0; ++c) {
                size_t i = size_t(r) * w0 + c;
                float b0 = p[c * 3], b1 = p[c * 3 + 1], b2 = p[c * 3 + 2];
                L.c[i * 3] = b0, L.c[i * 3 + 1] = b1, L.c[i * 3 + 2] = b2;
                // A hole is a pixel whose channels average below 6: (5,5,5) is one, (18,0,0)
                // averages exactly 6 and is kept.
                L.wt[i] = (double(b0) + b1 + b2) / 3.0 >= 6.0 ? 1.0f : 0.0f;
                if (L.wt[i] == 0) hole = true;
            }
        }
    }
    if (!hole) return;
    while (lv.back().w > 1 || lv.back().h > 1) {
        const Level& F = lv.back();
        // Rounded up so that an odd last row or column keeps a parent: width 5 goes 3, 2, 1.
        int w = (F.w + 1) / 2, h = (F.h + 1) / 2;
        Level C{w, h, std::vector<float>(size_t(w) * h * 3, 0.0f), std::vector<float>(size_t(w) * h, 0.0f)};
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                float s[3] = {0, 0, 0}, ws = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) {
                        int fx = 2 * x + dx, fy = 2 * y + dy;
                        // At an odd edge the 2 x 2 block reaches past the finer level; the missing
                        // pixels simply do not count.
                        if (fx >= F.w || fy >= F.h) continue;
                        size_t fi = size_t(fy) * F.w + fx;
                        float wt = F.wt[fi];
                        if (wt <= 0) continue;
                        for (int k = 0; k < 3; ++k) s[k] += F.c[fi * 3 + k] * wt;
                        ws += wt;
                    }
                size_t ci = size_t(y) * w + x;
                if (ws > 0) {
                    // Divided by the weight found, not by 4, so holes do not darken the average:
                    // one known pixel of 200 beside three holes gives 200.
                    for (int k = 0; k < 3; ++k) C.c[ci * 3 + k] = s[k] / ws;
                    C.wt[ci] = 1;
                }
            }
        // May reallocate lv, which leaves the reference F dangling; it must not be used after
        // this.
        lv.push_back(std::move(C));
    }
    // The single top pixel has weight only if some pixel of the image was known. An image that is
    // dark all over has no colour to spread and stays unchanged.
    if (!(lv.back().wt[0] > 0)) return;
    // From the second coarsest level to the finest. The coarser level C has no holes left at each
    // step: the top one is known, and every pass fills its own level completely.
    for (int l = int(lv.size()) - 2; l >= 0; --l) {
        Level& F = lv[size_t(l)];
        const Level& C = lv[size_t(l) + 1];
        for (int y = 0; y < F.h; ++y)
            for (int x = 0; x < F.w; ++x) {
                size_t i = size_t(y) * F.w + x;
                if (F.wt[i] > 0) continue;
                // Maps pixel centres to the coarser level: x = 3 gives 1.25, so a quarter of
                // column 2 and three quarters of column 1. x = 0 gives -0.25, where both columns
                // clamp to 0.
                double fx = (x + 0.5) * 0.5 - 0.5, fy = (y + 0.5) * 0.5 - 0.5;
                int ix = int(std::floor(fx)), iy = int(std::floor(fy));
                double ax = fx - ix, ay = fy - iy;
                int x0 = std::clamp(ix, 0, C.w - 1), x1 = std::clamp(ix + 1, 0, C.w - 1);
                int y0 = std::clamp(iy, 0, C.h - 1), y1 = std::clamp(iy + 1, 0, C.h - 1);
                for (int k = 0; k < 3; ++k) {
                    auto at = [&](int xx, int yy) { return double(C.c[(size_t(yy) * C.w + xx) * 3 + k]); };
                    F.c[i * 3 + k] = float((1 - ax) * (1 - ay) * at(x0, y0) + ax * (1 - ay) * at(x1, y0) +
                                           (1 - ax) * ay * at(x0, y1) + ax * ay * at(x1, y1));
                }
                // Above 0, so the pixel counts as filled, yet not above 0.5, by which the
                // write-back below tells it from an original one.
                F.wt[i] = 0.5f;
            }
        if (l > 0) {
            // coarser levels are no longer needed once the finer one is complete
            lv[size_t(l) + 1].c.clear();
        }
    }
    const Level& L = lv[0];
    for (int r = 0; r < h0; ++r) {
        unsigned char* p = image->data(0, r);
        for (int c = 0; c < w0; ++c) {
            size_t i = size_t(r) * w0 + c;
            if (L.wt[i] > 0.5f) continue;
            for (int k = 0; k < 3; ++k)
                p[c * 3 + k] = static_cast<unsigned char>(std::clamp(L.c[i * 3 + k] + 0.5f, 0.0f, 255.0f));
        }
    }
    // Marks the image as modified, so that OSG does not go on using an earlier upload of it.
    image->dirty();
}

bool collect_osgb_meshes(const char* input, std::vector<CollectedMesh>* meshes,
                         const std::string& texture_folder, const std::string& stem,
                         std::string* err, ProgressFn progress, void* user,
                         std::vector<std::string>* written, size_t* far_tiles,
                         std::vector<std::string>* unreadable) {
    std::vector<std::string> files;
    std::string base, e;
    if (!collect_model_files(input, &files, &base, &e) || files.empty()) {
        if (err) *err = e.empty() ? "无有效模型输入（.osgb/.osgt 文件或文件夹）" : e;
        return false;
    }
    // Tiles the reader dies on are left out before this process reads any.
    const std::vector<std::string> dropped = keep_readable_tiles(files);
    if (unreadable)
        for (const std::string& d : dropped) unreadable->push_back(relative_tile_path(d, base));
    // One counter for all tiles, because their textures share one folder and one stem.
    int32_t counter = 0;
    size_t far = 0;
    const size_t n = files.size();
    for (size_t i = 0; i < n; ++i) {
        osg::ref_ptr<osg::Node> node;
        {
            // The lock covers the read alone; collecting and JPEG writing run outside it.
            std::lock_guard<std::mutex> lk(osg_read_mutex);
            node = read_node_with_options(files[i]);
        }
        std::string write_error;
        // A tile that gave no node is passed over and not counted in far.
        if (node && !collect_node_meshes(*node, meshes, texture_folder, &counter, stem, written, &write_error)) ++far;
        if (!write_error.empty()) {
            if (err) *err = write_error;
            // Textures written so far stay on disk; their paths are in written for the caller to
            // remove.
            return false;
        }
        // Ends at 90, leaving the rest to the caller. With 4 tiles it reports 22, 45, 67, 90; the
        // 64-bit product cannot overflow for large tile counts.
        if (progress) progress(int((90 * uint64_t(i) + 90) / n), user);
    }
    if (far_tiles) *far_tiles = far;
    if (meshes->empty()) {
        if (err) *err = "模型无可用三角形几何" + far_tiles_note(far);
        return false;
    }
    return true;
}

std::string export_file_stem(const char* input, const std::string& output) {
    static const char* const kExts[] = {".obj", ".ply", ".stl", ".fbx", ".ive", ".osgb", ".b3dm", ".json"};
    std::string name = mx::base_name(output);
    for (const char* ext : kExts) {
        size_t el = std::strlen(ext);
        // At most one extension is cut, matched with its case: "a.b.obj" gives "a.b", "a.OBJ"
        // stays whole. A name that is nothing but the extension is kept too.
        if (name.size() > el && name.compare(name.size() - el, el, ext) == 0) {
            name.resize(name.size() - el);
            break;
        }
    }
    // An output ending in a separator has an empty base name; the stem then comes from the first
    // input tile.
    if (!name.empty() && name != "." && name != "/" && name != "\\") return name;
    std::vector<std::string> files;
    std::string base, e, stem;
    if (collect_model_files(input, &files, &base, &e) && !files.empty()) {
        std::string b = mx::base_name(files.front());
        stem = b;
        size_t p = b.find("_L");
        if (p != std::string::npos && p >= 1) {
            size_t q = p + 2;
            while (q < b.size() && b[q] >= '0' && b[q] <= '9') ++q;
            // Cuts at a level mark, "_L" with digits and another "_": "Tile_012_L18_003.osgb"
            // gives "Tile_012". "North_Lake.osgb" has no digits there, so only its extension is
            // cut below.
            if (q > p + 2 && q < b.size() && b[q] == '_') stem = b.substr(0, p);
        }
        size_t dot = stem.find('.');
        if (dot != std::string::npos) stem.resize(dot);
    }
    return stem.empty() ? "model" : stem;
}

}  // namespace lq
