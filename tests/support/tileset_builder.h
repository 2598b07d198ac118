// Builds OSGB tile sets for the model tests through the OpenSceneGraph API,
// reads them back independently of the tools, and writes small polygon
// Shapefiles.
#pragma once
#include <osg/Geometry>
#include <osg/Node>
#include <osg/ref_ptr>

#include <string>
#include <vector>

namespace lqtest {

enum class IndexKind { UInt, UShort, UByte, Arrays, ArrayLengths, Strip, Fan, Doubles, Quads, QuadStrip };

// A flat textured square [x0,x1]x[y0,y1] at height z made of n x n cells,
// with u running 0..1 along x and v along y, drawn as `kind`.
osg::ref_ptr<osg::Geometry> make_square_geometry(double x0, double y0, double x1, double y1, double z,
                                                 int n, IndexKind kind, bool texture = true);
osg::ref_ptr<osg::Node> make_square_tile(double x0, double y0, double x1, double y1, double z, int n,
                                         IndexKind kind);
bool write_node(osg::Node& node, const std::string& path);

struct TileSetSpec {
    std::string root;       // folder that holds metadata.xml and Data/
    bool metadata = true;   // with SRSOrigin 500000,3000000,0
    bool garbage = false;   // one .osgb that is not a model
    bool doubles = false;   // one tile with a double-precision vertex array
    int cells = 4;
};

// Writes root/metadata.xml and root/Data/... :
//  Tile_+000_+000/Tile_+000_+000.osgb            organisational PagedLOD -> L21 child
//  Tile_+000_+000/Tile_+000_+000_L21_0.osgb       x 0..10, 32-bit indices
//  Tile_+001_+000/Tile_+001_+000_L21_0.osgb       x 10..20, 16-bit indices
//  Tile_+002_+000/Tile_+002_+000_L21_0.osgb       x 20..30, strips
//  瓦片_中文/Tile_+003_+000_L21_0.osgb              x 30..40, fans
// all with y 0..10 at z 5 in local coordinates; and optionally
//  Tile_+004_+000/Tile_+004_+000_L21_0.osgb       x 40..50, Vec3dArray
//  Tile_+005_+000/Tile_+005_+000_L21_0.osgb       garbage bytes
// Returns the relative paths (below root) of every tile written.
std::vector<std::string> build_tile_set(const TileSetSpec& spec);
extern const char* const kMetadataXml;

// ---- independent read-back ----
struct Tri {
    double p[3][3];
    double uv[3][2];
    bool has_uv;
};
std::vector<Tri> read_triangles(osg::Node& node);
std::vector<Tri> read_triangles_file(const std::string& path);
double xy_area(const std::vector<Tri>& tris);
// Textures of unit 0 in a graph whose image has pixels (and, when asked, all
// such textures).
int textures_with_pixels(osg::Node& node, int* textures = nullptr);

// ---- polygons ----
using Pt = std::pair<double, double>;
// A polygon Shapefile (.shp only) with one record per polygon, each a list of
// rings.
bool write_polygon_shp(const std::string& path, const std::vector<std::vector<std::vector<Pt>>>& polygons);
std::vector<Pt> rect_ring(double x0, double y0, double x1, double y1, bool clockwise = true);

std::string read_file_bytes(const std::string& path);
void write_file_bytes(const std::string& path, const std::string& bytes);

}  // namespace lqtest
