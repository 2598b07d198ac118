/*
 * Generates small OSGB tile sets and polygon Shapefiles as test input, and reads models back
 * through OpenSceneGraph's own traversal. make_square_geometry is the core: it computes one grid
 * of vertices and draws it with a different primitive layout for each IndexKind, so the same
 * surface can be compared across layouts. build_tile_set wraps such squares in geodes, writes them
 * below a root folder and returns their relative paths. On the way back, read_triangles reduces a
 * graph to plain Tri records, which xy_area sums up. The Shapefile writer shares only the
 * byte-writing helpers at the end and needs no graph.
 */
#include "tests/support/tileset_builder.h"

#include <osg/Geode>
#include <osg/Image>
#include <osg/PagedLOD>
#include <osg/Texture2D>
#include <osg/TriangleIndexFunctor>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace lqtest {

// Tile vertices are local to SRSOrigin, so a local point (10, 0, 5) stands for 500010, 3000000, 5
// in the named system.
const char* const kMetadataXml =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ModelMetadata version=\"1\">\n"
    "    <SRS>EPSG:4547</SRS>\n    <SRSOrigin>500000.000000000,3000000.000000000,0.000000000</SRSOrigin>\n"
    "    <Texture><ColorSource>Visible</ColorSource></Texture>\n</ModelMetadata>\n";

namespace {
// Makes the image in memory, so no picture file is needed on disk. Each call returns a new state
// set, so geometries share no texture.
osg::ref_ptr<osg::StateSet> texture_state() {
    osg::ref_ptr<osg::Image> img = new osg::Image;
    img->allocateImage(4, 4, 1, GL_RGB, GL_UNSIGNED_BYTE);
    // Three bytes per pixel, 16 pixels, 48 bytes in all. The casts stay within a byte: the last
    // pixel, k = 15, gets red 240 and blue 15.
    for (int k = 0; k < 16; ++k) {
        img->data()[k * 3] = static_cast<unsigned char>(k * 16);
        img->data()[k * 3 + 1] = 200;
        img->data()[k * 3 + 2] = static_cast<unsigned char>(255 - k * 16);
    }
    // The name is only a label, since no such file is written here; the pixels travel inside the
    // model because write_node asks for embedded images.
    img->setFileName("tex.jpg");
    osg::ref_ptr<osg::Texture2D> tex = new osg::Texture2D(img.get());
    osg::ref_ptr<osg::StateSet> ss = new osg::StateSet;
    ss->setTextureAttributeAndModes(0, tex.get());
    return ss;
}

// Copies the indices into the element type of the chosen primitive set. The cast narrows without a
// check, so the caller must keep the vertex count within the type: a grid has (n + 1) * (n + 1)
// vertices, which allows n up to 15 for bytes (256 vertices) and up to 255 for 16-bit indices.
template <class Elements>
osg::ref_ptr<osg::PrimitiveSet> triangle_list(const std::vector<unsigned>& idx) {
    osg::ref_ptr<Elements> de = new Elements(GL_TRIANGLES);
    for (unsigned i : idx) de->push_back(static_cast<typename Elements::value_type>(i));
    return de;
}
}  // namespace

// Works in two steps: the branch on kind fills verts, uv and the primitive sets, then the common
// end turns verts into a float or double array. n must be at least 1, because positions and
// texture coordinates are divided by it.
osg::ref_ptr<osg::Geometry> make_square_geometry(double x0, double y0, double x1, double y1, double z,
                                                 int n, IndexKind kind, bool texture) {
    osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
    osg::ref_ptr<osg::Vec2Array> uv = new osg::Vec2Array;
    // Positions stay in double precision until the vertex array is built. With x 10..20 and n = 4,
    // i = 1 gives 12.5 and i = n gives 20, so neighbouring tiles meet on the same edge.
    auto pos = [&](int i, int j) {
        return osg::Vec3d(x0 + (x1 - x0) * i / n, y0 + (y1 - y0) * j / n, z);
    };
    auto tex = [&](int i, int j) { return osg::Vec2(float(i) / n, float(j) / n); };
    std::vector<osg::Vec3d> verts;
    // Grows verts and uv together, so one index addresses both. The returned index is used only by
    // callers that want it; strips and fans rely on the order of the calls instead.
    auto add = [&](int i, int j) {
        verts.push_back(pos(i, j));
        uv->push_back(tex(i, j));
        return static_cast<unsigned>(verts.size() - 1);
    };
    // These kinds draw consecutive vertices without an index list, so vertices on shared cell
    // borders are stored again for every strip or fan.
    if (kind == IndexKind::Strip || kind == IndexKind::Fan || kind == IndexKind::QuadStrip) {
        for (int j = 0; j < n; ++j) {
            if (kind != IndexKind::Fan) {
                // One strip per row of cells.
                unsigned first = static_cast<unsigned>(verts.size());
                // Lower and upper vertices alternate, an order that suits both strip modes. For n
                // = 4 a row holds 2 * 5 = 10 vertices, read as 8 triangles or as 4 quads.
                for (int i = 0; i <= n; ++i) {
                    add(i, j);
                    add(i, j + 1);
                }
                g->addPrimitiveSet(new osg::DrawArrays(kind == IndexKind::Strip ? GL_TRIANGLE_STRIP : GL_QUAD_STRIP,
                                                       first, 2 * (n + 1)));
            } else {
                // One fan per cell.
                for (int i = 0; i < n; ++i) {
                    // Must be taken before the four vertices are added, as it is the index of the
                    // fan's first corner.
                    unsigned first = static_cast<unsigned>(verts.size());
                    // The corners go round the cell, so the fan from (i, j) splits it into two
                    // triangles along the diagonal to (i + 1, j + 1).
                    add(i, j), add(i + 1, j), add(i + 1, j + 1), add(i, j + 1);
                    g->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLE_FAN, first, 4));
                }
            }
        }
    } else {
        // One shared vertex per grid point, row by row, so that point (i, j) has index j * (n + 1)
        // + i. The index arithmetic below depends on this order.
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) add(i, j);
        std::vector<unsigned> idx;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                // Corners counter-clockwise from the lower left. With n = 4, cell i = 1, j = 2
                // gives a = 11, b = 12, c = 17, d = 16, hence triangles 11-12-17 and 11-17-16.
                unsigned a = j * (n + 1) + i, b = a + 1, c = a + n + 2, d = a + n + 1;
                if (kind == IndexKind::Quads) idx.insert(idx.end(), {a, b, c, d});
                else idx.insert(idx.end(), {a, b, c, a, c, d});
            }
        switch (kind) {
        case IndexKind::Quads: {
            // The quads need their own loop because triangle_list fixes the mode to GL_TRIANGLES.
            osg::ref_ptr<osg::DrawElementsUShort> de = new osg::DrawElementsUShort(GL_QUADS);
            for (unsigned i : idx) de->push_back(static_cast<unsigned short>(i));
            g->addPrimitiveSet(de.get());
            break;
        }
        case IndexKind::UShort: g->addPrimitiveSet(triangle_list<osg::DrawElementsUShort>(idx)); break;
        case IndexKind::UByte: g->addPrimitiveSet(triangle_list<osg::DrawElementsUByte>(idx)); break;
        case IndexKind::Arrays:
        case IndexKind::ArrayLengths: {
            // Without indices every triangle corner needs its own vertex, so positions and texture
            // coordinates are both expanded in index order. For n = 4 the 25 grid points become 96
            // vertices. Both arrays have to be replaced together to stay parallel.
            std::vector<osg::Vec3d> flat;
            osg::ref_ptr<osg::Vec2Array> fuv = new osg::Vec2Array;
            for (unsigned i : idx) flat.push_back(verts[i]), fuv->push_back((*uv)[i]);
            verts = flat;
            uv = fuv;
            if (kind == IndexKind::Arrays) {
                g->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(flat.size())));
            } else {
                osg::ref_ptr<osg::DrawArrayLengths> dl = new osg::DrawArrayLengths(GL_TRIANGLES, 0);
                // One length per cell, since a cell is two triangles or six vertices; n = 4 gives
                // 16 entries that together cover the 96 vertices.
                for (size_t k = 0; k < flat.size(); k += 6) dl->push_back(6);
                g->addPrimitiveSet(dl.get());
            }
            break;
        }
        // Serves UInt and also Doubles, which differs from it only in the vertex array chosen
        // below.
        default: g->addPrimitiveSet(triangle_list<osg::DrawElementsUInt>(idx)); break;
        }
    }
    if (kind == IndexKind::Doubles) {
        osg::ref_ptr<osg::Vec3dArray> v = new osg::Vec3dArray;
        for (auto& p : verts) v->push_back(p);
        g->setVertexArray(v.get());
    } else {
        osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
        for (auto& p : verts) v->push_back(osg::Vec3(p));
        g->setVertexArray(v.get());
    }
    // Without a texture neither coordinates nor a state set are attached, so triangles read back
    // from such a geometry have has_uv false.
    if (texture) {
        g->setTexCoordArray(0, uv.get(), osg::Array::BIND_PER_VERTEX);
        g->setStateSet(texture_state().get());
    }
    return g;
}

osg::ref_ptr<osg::Node> make_square_tile(double x0, double y0, double x1, double y1, double z, int n,
                                         IndexKind kind) {
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(make_square_geometry(x0, y0, x1, y1, z, n, kind).get());
    return geode;
}

// Creates the parent folders first, so callers can name a path in a folder that doesn't exist yet.
// The result is the writer's own success flag.
bool write_node(osg::Node& node, const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    // Puts the pixel data into the model file itself; the generated texture has no file that a
    // mere name could refer to.
    osg::ref_ptr<osgDB::Options> opt = new osgDB::Options("WriteImageHint=IncludeData");
    return osgDB::writeNodeFile(node, path, opt.get());
}

// The returned list follows the order of writing, with forward slashes and relative to root. The
// square tiles lie side by side along x, each 10 units wide, so a different primitive layout can
// be recognised by its x range.
std::vector<std::string> build_tile_set(const TileSetSpec& spec) {
    std::vector<std::string> rel;
    fs::create_directories(spec.root + "/Data");
    if (spec.metadata) write_file_bytes(spec.root + "/metadata.xml", kMetadataXml);
    auto put = [&](const std::string& r, osg::Node& node) {
        write_node(node, spec.root + "/" + r);
        rel.push_back(r);
    };
    {
        osg::ref_ptr<osg::PagedLOD> lod = new osg::PagedLOD;
        // The first child is an empty group valid at practically any distance, so the node itself
        // contributes no triangles.
        lod->addChild(new osg::Group, 0, 1e30f, "");
        // Only a file name is given for the second child, relative to the folder of this tile. The
        // geometry therefore stays in the L21 file written next.
        lod->setFileName(1, "Tile_+000_+000_L21_0.osgb");
        lod->setRange(1, 0, 100);
        // An explicit bound is needed because the only child in memory is empty. Radius 8 around
        // (5, 5, 5) covers the 10 x 10 square, whose half diagonal is about 7.07.
        lod->setCenterMode(osg::LOD::USER_DEFINED_CENTER);
        lod->setCenter(osg::Vec3(5, 5, 5));
        lod->setRadius(8);
        put("Data/Tile_+000_+000/Tile_+000_+000.osgb", *lod);
    }
    put("Data/Tile_+000_+000/Tile_+000_+000_L21_0.osgb", *make_square_tile(0, 0, 10, 10, 5, spec.cells, IndexKind::UInt));
    put("Data/Tile_+001_+000/Tile_+001_+000_L21_0.osgb", *make_square_tile(10, 0, 20, 10, 5, spec.cells, IndexKind::UShort));
    put("Data/Tile_+002_+000/Tile_+002_+000_L21_0.osgb", *make_square_tile(20, 0, 30, 10, 5, spec.cells, IndexKind::Strip));
    // The folder name has non-ASCII characters, so path handling is exercised along with the fans.
    put("Data/瓦片_中文/Tile_+003_+000_L21_0.osgb", *make_square_tile(30, 0, 40, 10, 5, spec.cells, IndexKind::Fan));
    if (spec.doubles)
        put("Data/Tile_+004_+000/Tile_+004_+000_L21_0.osgb", *make_square_tile(40, 0, 50, 10, 5, spec.cells, IndexKind::Doubles));
    if (spec.garbage) {
        std::string r = "Data/Tile_+005_+000/Tile_+005_+000_L21_0.osgb";
        fs::create_directories(fs::path(spec.root + "/" + r).parent_path());
        write_file_bytes(spec.root + "/" + r, "this is not a scene graph file, only text\n");
        // The text file is listed like the tiles, so callers that load every returned path meet
        // one that isn't a model.
        rel.push_back(r);
    }
    return rel;
}

// ---- read-back ---------------------------------------------------------------

namespace {
// Collects triangles from every geometry below a node, whatever level of detail it belongs to.
// Vertices are taken as stored; transforms above a geometry aren't applied.
class TriCollect : public osg::NodeVisitor {
public:
    TriCollect() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    std::vector<Tri> tris;
    void apply(osg::Geometry& g) override {
        const osg::Array* va = g.getVertexArray();
        const auto* vf = dynamic_cast<const osg::Vec3Array*>(va);
        const auto* vd = dynamic_cast<const osg::Vec3dArray*>(va);
        // Geometries whose vertices are neither float nor double triples, or that have none, are
        // passed over.
        if (!vf && !vd) return;
        size_t nv = va->getNumElements();
        const auto* uv = dynamic_cast<const osg::Vec2Array*>(g.getTexCoordArray(0));
        auto vert = [&](unsigned i, double* out) {
            osg::Vec3d p = vf ? osg::Vec3d((*vf)[i]) : (*vd)[i];
            out[0] = p.x(), out[1] = p.y(), out[2] = p.z();
        };
        // Drops a triangle with an index beyond the vertex array. Texture coordinates count only
        // if there is one for every vertex; otherwise has_uv is false and the uv values stay zero.
        auto tri = [&](unsigned a, unsigned b, unsigned c) {
            if (a >= nv || b >= nv || c >= nv) return;
            Tri t{};
            unsigned id[3] = {a, b, c};
            t.has_uv = uv && uv->size() >= nv;
            for (int k = 0; k < 3; ++k) {
                vert(id[k], t.p[k]);
                if (t.has_uv) t.uv[k][0] = (*uv)[id[k]].x(), t.uv[k][1] = (*uv)[id[k]].y();
            }
            tris.push_back(t);
        };
        // The library's own reading of what the primitives draw, in every
        // mode (quads and strips included), independent of the tools.
        struct Each {
            // The functor template derives from Each and default-constructs it, which a capturing
            // lambda doesn't allow, so the callback is held here and set afterwards.
            std::function<void(unsigned, unsigned, unsigned)> fn;
            void operator()(unsigned a, unsigned b, unsigned c) { fn(a, b, c); }
        };
        osg::TriangleIndexFunctor<Each> f;
        f.fn = tri;
        g.accept(f);
    }
};
}  // namespace

std::vector<Tri> read_triangles(osg::Node& node) {
    TriCollect c;
    node.accept(c);
    return c.tris;
}

// An unreadable file gives an empty list, the same result as a model without triangles.
std::vector<Tri> read_triangles_file(const std::string& path) {
    osg::ref_ptr<osg::Node> n = osgDB::readRefNodeFile(path);
    if (!n) return {};
    return read_triangles(*n);
}

// Half the absolute cross product of each triangle in plan view, so winding doesn't matter, walls
// add nothing and overlaps count twice. A 10 x 10 tile with 4 x 4 cells has 32 triangles of 3.125,
// together 100.
double xy_area(const std::vector<Tri>& tris) {
    double a = 0;
    for (const Tri& t : tris)
        a += 0.5 * std::fabs((t.p[1][0] - t.p[0][0]) * (t.p[2][1] - t.p[0][1]) -
                             (t.p[2][0] - t.p[0][0]) * (t.p[1][1] - t.p[0][1]));
    return a;
}

// ---- polygons ----------------------------------------------------------------

namespace {
// Shapefiles mix byte orders: the file code, record headers and lengths are big-endian, the rest
// little-endian. Going through uint32_t keeps the shifts well defined for negative values.
void put_be32(std::string& s, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int k = 3; k >= 0; --k) s.push_back(static_cast<char>((u >> (k * 8)) & 0xff));
}
void put_le32(std::string& s, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int k = 0; k < 4; ++k) s.push_back(static_cast<char>((u >> (k * 8)) & 0xff));
}
// Copies the bytes in the order of the machine, which matches the format on little-endian hosts.
void put_le64d(std::string& s, double d) {
    char b[8];
    std::memcpy(b, &d, 8);
    s.append(b, 8);
}
}  // namespace

// Builds the records in memory first, because the file header in front of them needs their total
// length and the overall bounds.
bool write_polygon_shp(const std::string& path, const std::vector<std::vector<std::vector<Pt>>>& polygons) {
    double bx0 = 1e300, by0 = 1e300, bx1 = -1e300, by1 = -1e300;
    std::string body;
    int rec = 1;
    for (const auto& poly : polygons) {
        std::string c;
        double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
        int npts = 0;
        for (const auto& ring : poly)
            for (const auto& p : ring) {
                x0 = std::min(x0, p.first), y0 = std::min(y0, p.second);
                x1 = std::max(x1, p.first), y1 = std::max(y1, p.second);
                ++npts;
            }
        bx0 = std::min(bx0, x0), by0 = std::min(by0, y0), bx1 = std::max(bx1, x1), by1 = std::max(by1, y1);
        put_le32(c, 5);
        put_le64d(c, x0), put_le64d(c, y0), put_le64d(c, x1), put_le64d(c, y1);
        put_le32(c, static_cast<int32_t>(poly.size()));
        put_le32(c, npts);
        int start = 0;
        // Each ring is given by the index of its first point within the record: two rings of five
        // points start at 0 and 5.
        for (const auto& ring : poly) put_le32(c, start), start += static_cast<int>(ring.size());
        for (const auto& ring : poly)
            for (const auto& p : ring) put_le64d(c, p.first), put_le64d(c, p.second);
        put_be32(body, rec++);
        // Lengths are in 16-bit words and leave out the 8-byte record header. One ring of five
        // points takes 4 + 32 + 4 + 4 + 4 + 80 = 128 bytes, so 64 is written.
        put_be32(body, static_cast<int32_t>(c.size() / 2));
        body += c;
    }
    std::string h;
    put_be32(h, 9994);
    for (int k = 0; k < 5; ++k) put_be32(h, 0);
    // The total includes the 100-byte header: with that single record, (100 + 8 + 128) / 2 = 118.
    put_be32(h, static_cast<int32_t>((100 + body.size()) / 2));
    put_le32(h, 1000);
    put_le32(h, 5);
    put_le64d(h, bx0), put_le64d(h, by0), put_le64d(h, bx1), put_le64d(h, by1);
    for (int k = 0; k < 4; ++k) put_le64d(h, 0);
    write_file_bytes(path, h + body);
    return true;
}

// The ring is closed, with the first point repeated. Reversing it keeps (x0, y0) at both ends and
// changes only the direction.
std::vector<Pt> rect_ring(double x0, double y0, double x1, double y1, bool clockwise) {
    std::vector<Pt> r{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
    if (clockwise) std::reverse(r.begin(), r.end());
    return r;
}

// A file that can't be opened gives an empty string, just like an empty file.
std::string read_file_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Replaces existing content but creates no folders; build_tile_set makes them beforehand.
void write_file_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Counts per node that carries a state set, so a texture shared by two nodes counts twice.
int textures_with_pixels(osg::Node& node, int* textures) {
    struct Tex : osg::NodeVisitor {
        Tex() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
        // Geometries arrive here too, through the visitor's default overloads, which matters
        // because make_square_geometry attaches its state set to the geometry.
        void apply(osg::Node& n) override {
            if (osg::StateSet* ss = n.getStateSet())
                if (auto* tx = dynamic_cast<osg::Texture2D*>(ss->getTextureAttribute(0, osg::StateAttribute::TEXTURE))) {
                    ++all;
                    if (tx->getImage() && tx->getImage()->data() && tx->getImage()->s() > 0) ++loaded;
                }
            traverse(n);
        }
        int all = 0, loaded = 0;
    } v;
    node.accept(v);
    if (textures) *textures = v.all;
    return v.loaded;
}

}  // namespace lqtest
