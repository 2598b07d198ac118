/*
 * Builds textured or coloured quads, groups them into geodes and paged nodes, and writes them as
 * OSGB tiles with a metadata.xml, giving the export tests a source data set. The other half reads
 * results back: whole files as byte strings, numbers at given offsets, and a b3dm split into its
 * feature table, glTF JSON and binary chunk. Pictures are generated from fixed rules or seeds, so
 * runs are repeatable.
 */
#include "tests/support/mx_scene.h"

#include <gtest/gtest.h>
#include <osg/PagedLOD>
#include <osg/Texture2D>
#include <osgDB/WriteFile>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace lqtest {

osg::ref_ptr<osg::Image> mx_image(int w, int h, GLenum format,
                                  const std::function<void(int, int, unsigned char*)>& fill) {
    osg::ref_ptr<osg::Image> img = new osg::Image;
    img->allocateImage(w, h, 1, format, GL_UNSIGNED_BYTE);
    // The pixel address used below holds only for rows without padding: 3 RGB pixels take 9 bytes
    // here, but 12 under 4-byte packing.
    img->setPacking(1);
    const unsigned bpp = osg::Image::computePixelSizeInBits(format, GL_UNSIGNED_BYTE) / 8;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) fill(x, y, img->data() + (size_t(y) * w + x) * bpp);
    return img;
}

osg::ref_ptr<osg::Image> mx_two_colour_image(int w, int h) {
    return mx_image(w, h, GL_RGB, [h](int, int y, unsigned char* p) {
        // Row 0 is the bottom of the picture in OpenSceneGraph, so the lower half is reddish and
        // the upper bluish. With an odd height the middle row belongs to the upper half.
        bool low = y < h / 2;
        p[0] = low ? 220 : 20, p[1] = 20, p[2] = low ? 20 : 220;
    });
}

osg::ref_ptr<osg::Image> mx_busy_image(int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    return mx_image(w, h, GL_RGB, [&](int, int, unsigned char* p) {
        // Values run from 40 to 219. The same seed gives the same pixels, as the standard fixes
        // the output of mt19937.
        for (int k = 0; k < 3; ++k) p[k] = static_cast<unsigned char>(40 + rng() % 180);
    });
}

osg::ref_ptr<osg::Geometry> mx_quad(double x0, double y0, double x1, double y1, double z, osg::Image* img,
                                    MxIndex kind, osg::Vec4 colour) {
    osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec2Array> t = new osg::Vec2Array;
    const unsigned quad[6] = {0, 1, 2, 0, 2, 3};
    const osg::Vec3 c[4] = {{float(x0), float(y0), float(z)}, {float(x1), float(y0), float(z)},
                            {float(x1), float(y1), float(z)}, {float(x0), float(y1), float(z)}};
    const osg::Vec2 uv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // Without indices the two shared corners are repeated, giving 6 vertices. The indexed kinds
    // keep 4 vertices and differ only in the width of the index type.
    if (kind == MxIndex::Arrays) {
        for (unsigned i : quad) v->push_back(c[i]), t->push_back(uv[i]);
        g->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, 6));
    } else {
        for (int i = 0; i < 4; ++i) v->push_back(c[i]), t->push_back(uv[i]);
        osg::ref_ptr<osg::DrawElements> de;
        if (kind == MxIndex::UInt) de = new osg::DrawElementsUInt(GL_TRIANGLES);
        else if (kind == MxIndex::UByte) de = new osg::DrawElementsUByte(GL_TRIANGLES);
        else de = new osg::DrawElementsUShort(GL_TRIANGLES);
        for (unsigned i : quad) de->addElement(i);
        g->addPrimitiveSet(de.get());
    }
    g->setVertexArray(v.get());
    if (img) {
        g->setTexCoordArray(0, t.get(), osg::Array::BIND_PER_VERTEX);
        osg::ref_ptr<osg::Texture2D> tex = new osg::Texture2D(img);
        g->getOrCreateStateSet()->setTextureAttributeAndModes(0, tex.get());
    } else if (colour.a() >= 0) {
        // Reached only without an image, so a texture takes precedence over the colour. A negative
        // alpha means no colour array at all, and BIND_OVERALL applies the single entry to the
        // whole quad.
        osg::ref_ptr<osg::Vec4Array> col = new osg::Vec4Array;
        col->push_back(colour);
        g->setColorArray(col.get(), osg::Array::BIND_OVERALL);
    }
    return g;
}

osg::ref_ptr<osg::Geode> mx_geode(const std::vector<osg::ref_ptr<osg::Geometry>>& gs) {
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    for (auto& g : gs) geode->addDrawable(g.get());
    return geode;
}

osg::ref_ptr<osg::Node> mx_paged(osg::Node* own, const std::vector<std::string>& children) {
    osg::ref_ptr<osg::PagedLOD> p = new osg::PagedLOD;
    p->addChild(own, 0, 100);
    // Slot 0 belongs to the node held in memory, so the file names of the children start at 1.
    unsigned k = 1;
    for (const auto& c : children) p->setFileName(k++, c);
    return p;
}

bool mx_write_tile(osg::Node& node, const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    // The hint embeds the pixels in the tile. The generated images have no file behind them that a
    // reference could point to.
    osg::ref_ptr<osgDB::Options> opt = new osgDB::Options("WriteImageHint=IncludeData");
    return osgDB::writeNodeFile(node, path, opt.get());
}

std::string mx_two_tile_set(const std::string& root, const int (&sizes)[3][2]) {
    mx_write_metadata(root, "EPSG:4547", 500000, 3000000, 0);
    // Tile A holds two quads with a texture each and tile B one, sized by the three width and
    // height pairs in that order. Different seeds keep the textures distinct.
    auto a = mx_geode({mx_quad(0, 0, 10, 10, 0, mx_busy_image(sizes[0][0], sizes[0][1], 1).get()),
                       mx_quad(10, 0, 20, 10, 0, mx_busy_image(sizes[1][0], sizes[1][1], 2).get())});
    auto b = mx_geode({mx_quad(0, 10, 10, 20, 1, mx_busy_image(sizes[2][0], sizes[2][1], 3).get())});
    // A failed write marks the test as failed but does not stop it, and the path is still
    // returned.
    EXPECT_TRUE(mx_write_tile(*a, root + "/Data/Tile_A/Tile_A_L20_0.osgb"));
    EXPECT_TRUE(mx_write_tile(*b, root + "/Data/Tile_B/Tile_B_L20_0.osgb"));
    return root + "/Data";
}

void mx_write_metadata(const std::string& folder, const std::string& srs, double ox, double oy, double oz) {
    fs::create_directories(folder);
    std::ofstream f(folder + "/metadata.xml");
    // Fixed notation matters for large origins: 3000000 would otherwise be printed as 3e+06.
    f << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ModelMetadata version=\"1\">\n    <SRS>" << srs
      << "</SRS>\n    <SRSOrigin>" << std::fixed << ox << "," << oy << "," << oz << "</SRSOrigin>\n</ModelMetadata>\n";
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string mx_read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

uint32_t mx_u32(const std::string& b, size_t at) {
    uint32_t v = 0;
    // A read past the end gives 0 instead of failing. The copy also allows offsets that are not
    // aligned.
    if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
    return v;
}

float mx_f32(const std::string& b, size_t at) {
    float v = 0;
    if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
    return v;
}

// Each check that fails returns early with ok still false, but the fields read up to then stay
// filled in, so test ok first.
MxB3dm mx_parse_b3dm(const std::string& b) {
    MxB3dm r;
    if (b.size() < 28 || b.compare(0, 4, "b3dm") != 0) return r;
    r.byte_length = mx_u32(b, 8);
    r.feature_json_length = mx_u32(b, 12);
    uint32_t fb = mx_u32(b, 16), bj = mx_u32(b, 20), bb = mx_u32(b, 24);
    // The GLB follows the 28-byte header and four tables: with 20 bytes of feature JSON and the
    // others empty, it starts at 48.
    r.glb_offset = 28 + r.feature_json_length + fb + bj + bb;
    // These 28 bytes are the least a GLB with two chunks needs: a 12-byte header and two chunk
    // headers of 8.
    if (r.glb_offset + 28 > b.size()) return r;
    r.feature_json = b.substr(28, r.feature_json_length);
    const size_t g = r.glb_offset;
    if (b.compare(g, 4, "glTF") != 0) return r;
    r.glb_length = mx_u32(b, g + 8);
    uint32_t jl = mx_u32(b, g + 12);
    if (g + 20 + jl + 8 > b.size()) return r;
    // The text may end in the blanks that pad the chunk, as the chunk length includes them.
    r.gltf_json = b.substr(g + 20, jl);
    uint32_t bl = mx_u32(b, g + 20 + jl);
    if (g + 28 + jl + bl > b.size()) return r;
    r.bin = b.substr(g + 28 + jl, bl);
    r.ok = true;
    return r;
}

}  // namespace lqtest
