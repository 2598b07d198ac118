// Small scenes for the model export tests: textured quads with images of any
// layout, tiles with PagedLOD child names, metadata.xml, and a reader of the
// b3dm/GLB containers the export writes.
#pragma once
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Image>
#include <osg/Node>
#include <osg/ref_ptr>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lqtest {

// An 8-bit image of any pixel format, filled pixel by pixel (x, y in memory
// order, y = 0 is the row at t = 0).
osg::ref_ptr<osg::Image> mx_image(int w, int h, GLenum format,
                                  const std::function<void(int x, int y, unsigned char* px)>& fill);
// Rows of the lower half (v < 0.5) red (220, 20, 20), the upper half blue
// (20, 20, 220).
osg::ref_ptr<osg::Image> mx_two_colour_image(int w, int h);
// A noisy RGB image that passes every "is this real pixel data" test.
osg::ref_ptr<osg::Image> mx_busy_image(int w, int h, unsigned seed = 1);

enum class MxIndex { UInt, UShort, UByte, Arrays };
// A quad [x0,x1]x[y0,y1] at height z, uv (0,0) at (x0,y0) and (1,1) at
// (x1,y1), two triangles; textured with img when given, else coloured with
// colour (when alpha >= 0) or left without colour.
osg::ref_ptr<osg::Geometry> mx_quad(double x0, double y0, double x1, double y1, double z, osg::Image* img,
                                    MxIndex kind = MxIndex::UShort, osg::Vec4 colour = osg::Vec4(0, 0, 0, -1));
osg::ref_ptr<osg::Geode> mx_geode(const std::vector<osg::ref_ptr<osg::Geometry>>& g);
// A PagedLOD holding node and naming children (file names only).
osg::ref_ptr<osg::Node> mx_paged(osg::Node* own, const std::vector<std::string>& children);
bool mx_write_tile(osg::Node& node, const std::string& path);
void mx_write_metadata(const std::string& folder, const std::string& srs, double ox, double oy, double oz);
// A set of two textured tiles under root/Data with metadata.xml (EPSG:4547)
// beside it: Tile_A holds two quads with noisy textures of sizes[0] and
// sizes[1], Tile_B one quad with sizes[2] (each {width, height}). Returns
// root/Data.
std::string mx_two_tile_set(const std::string& root, const int (&sizes)[3][2]);

std::string mx_read(const std::string& path);
uint32_t mx_u32(const std::string& bytes, size_t at);
float mx_f32(const std::string& bytes, size_t at);

struct MxB3dm {
    bool ok = false;
    uint32_t byte_length = 0, feature_json_length = 0, glb_offset = 0, glb_length = 0;
    std::string feature_json, gltf_json, bin;
};
MxB3dm mx_parse_b3dm(const std::string& bytes);

}  // namespace lqtest
