/*
 * Builds inputs for the model tests and reads results back. On the input side, a height grid and
 * its triangles are packed into GLB bytes, and placing matrices are computed around positions
 * obtained from the cs2cs program. On the checking side, tiles are loaded through osgDB, values
 * are cut out of XML by plain text search, and folders are walked. An unreadable file or a failed
 * cs2cs run gives an empty or zero result, not an error, so a caller has to check for that.
 */
#include "tests/model_input/mi_fixtures.h"

#include "tests/support/file_bytes.h"
#include "tests/support/geo_run.h"

#include <osg/Geometry>
#include <osg/NodeVisitor>
#include <osg/Texture2D>
#include <osgDB/ReadFile>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace mitest {

namespace {

// Traversing all children also reaches switched-off nodes and every level of detail. The ref_ptr
// list keeps the geometries alive after the loaded root is released.
struct Geoms : osg::NodeVisitor {
    Geoms() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Geometry& g) override { list.push_back(&g); }
    std::vector<osg::ref_ptr<osg::Geometry>> list;
};

// Transforms above a geometry are not applied, so callers see the coordinates as stored in the
// geometry itself. A path that does not load gives an empty list.
std::vector<osg::ref_ptr<osg::Geometry>> geometries(const std::string& path) {
    osg::ref_ptr<osg::Node> n = osgDB::readRefNodeFile(path);
    Geoms g;
    if (n) n->accept(g);
    return g.list;
}

}  // namespace

void write_text(const std::string& path, const std::string& text) { lqtest::write_bytes(path, lqtest::mi_bytes(text)); }

// Gives (n + 1) * (n + 1) points, rows running from south to north, centred on the origin: n = 2
// and size = 10 put x at -5, 0 and 5. n must be at least 1, as it is a divisor.
std::vector<float> grid_positions(int n, double size, double relief) {
    std::vector<float> p;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            double x = size * i / n - size / 2, north = size * j / n - size / 2;
            double up = relief * std::sin(0.7 * i) * std::cos(0.3 * j);
            // glTF is Y-up: east x, up y, north -z.
            p.push_back(static_cast<float>(x));
            p.push_back(static_cast<float>(up));
            p.push_back(static_cast<float>(-north));
        }
    return p;
}

std::vector<uint32_t> grid_indices(int n) {
    std::vector<uint32_t> idx;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // a is the south-west corner of the cell, b south-east, c north-west, d north-east.
            // For n = 2, i = 1, j = 1 they are 4, 5, 7, 8, giving triangles 4,5,8 and 4,8,7. Both
            // run counter-clockwise seen from above, so they face up.
            uint32_t a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
            idx.insert(idx.end(), {a, b, d, a, d, c});
        }
    return idx;
}

std::vector<uint8_t> grid_glb(const std::vector<float>& pos, const std::vector<uint32_t>& idx,
                              const std::string& node) {
    lqtest::MiGltfBuilder b;
    int pa = b.add_floats(pos, "VEC3");
    int ia = b.add_u32(idx);
    // The extra node JSON comes without a leading comma; it is added here only when there is text
    // to follow, as a trailing comma would break the JSON.
    std::string rest = "\"scenes\":[{\"nodes\":[0]}],\"scene\":0,\"nodes\":[{\"mesh\":0" +
                       (node.empty() ? std::string() : "," + node) + "}],\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" +
                       std::to_string(pa) + "},\"indices\":" + std::to_string(ia) + "}]}]";
    return b.glb(rest);
}

std::vector<Vec3> cs2cs(const std::string& from, const std::string& to, const std::vector<Vec3>& in) {
    std::ostringstream s;
    // 17 significant digits carry a double through text without loss.
    s.precision(17);
    for (const Vec3& p : in) s << p[0] << " " << p[1] << " " << p[2] << "\n";
    int st = -1;
    std::string out = lqtest::geo_run_capture({"/usr/bin/cs2cs", "-f", "%.10f", from, to}, s.str(), &st);
    std::vector<Vec3> r;
    if (st != 0) return r;
    // Reading ends at the first field that is not a number, so the result can be shorter than the
    // input; compare sizes before pairing points.
    std::istringstream is(out);
    Vec3 v;
    while (is >> v[0] >> v[1] >> v[2]) r.push_back(v);
    return r;
}

Vec3 cs2cs_geodetic_to_ecef(double lat, double lon, double h) {
    // EPSG:4979 takes latitude first.
    std::vector<Vec3> r = cs2cs("EPSG:4979", "EPSG:4978", {{lat, lon, h}});
    // The Earth's centre stands for failure, a value no point near the surface can have.
    return r.empty() ? Vec3{0, 0, 0} : r[0];
}

std::array<double, 16> enu_to_ecef(double lat, double lon, double h) {
    const double pi = 3.14159265358979323846;
    const double p = lat * pi / 180, l = lon * pi / 180;
    const Vec3 o = cs2cs_geodetic_to_ecef(lat, lon, h);
    const double e[3] = {-std::sin(l), std::cos(l), 0};
    const double n[3] = {-std::sin(p) * std::cos(l), -std::sin(p) * std::sin(l), std::cos(p)};
    const double u[3] = {std::cos(p) * std::cos(l), std::cos(p) * std::sin(l), std::sin(p)};
    // Each group of four is one column: east, north, up, then the place. At latitude 0 and
    // longitude 0 the axes are (0,1,0), (0,0,1) and (1,0,0).
    return {e[0], e[1], e[2], 0, n[0], n[1], n[2], 0, u[0], u[1], u[2], 0, o[0], o[1], o[2], 1};
}

std::string matrix_json(const std::array<double, 16>& m) {
    std::ostringstream s;
    s.precision(17);
    s << "[";
    for (int i = 0; i < 16; ++i) s << (i ? "," : "") << m[i];
    s << "]";
    return s.str();
}

// Geometries whose vertices are not a Vec3Array are passed over without notice, so a wrong count
// can also mean another array type.
std::vector<Vec3> tile_vertices(const std::string& path) {
    std::vector<Vec3> out;
    for (auto& g : geometries(path))
        if (auto* v = dynamic_cast<osg::Vec3Array*>(g->getVertexArray()))
            for (const auto& p : *v) out.push_back({p.x(), p.y(), p.z()});
    return out;
}

// The binding is not looked at: a normal bound once for a whole geometry yields one entry, not one
// per vertex.
std::vector<Vec3> tile_normals(const std::string& path) {
    std::vector<Vec3> out;
    for (auto& g : geometries(path))
        if (auto* v = dynamic_cast<osg::Vec3Array*>(g->getNormalArray()))
            for (const auto& p : *v) out.push_back({p.x(), p.y(), p.z()});
    return out;
}

// Looks at texture unit 0 in the geometry's own state set; state set on a parent node is not seen.
// Zero is not a GL wrap mode, so it can mark the untextured case.
std::array<int, 2> tile_wrap(const std::string& path) {
    for (auto& g : geometries(path)) {
        osg::StateSet* ss = g->getStateSet();
        auto* t = ss ? dynamic_cast<osg::Texture2D*>(ss->getTextureAttribute(0, osg::StateAttribute::TEXTURE)) : nullptr;
        if (t) return {static_cast<int>(t->getWrap(osg::Texture::WRAP_S)), static_cast<int>(t->getWrap(osg::Texture::WRAP_T))};
    }
    return {0, 0};
}

// Matches the bare tag only, so an element with attributes is not found. Entities such as &amp;
// stay as written, and a missing file looks the same as a missing tag.
std::string xml_value(const std::string& path, const std::string& tag) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string t = ss.str();
    size_t a = t.find("<" + tag + ">");
    if (a == std::string::npos) return {};
    a += tag.size() + 2;
    size_t b = t.find("</" + tag + ">", a);
    return b == std::string::npos ? std::string() : t.substr(a, b - a);
}

// Directory order is unspecified, so callers must not count on the order of the result. A missing
// root gives an empty list, since errors go to ec and end the loop.
std::vector<std::string> cache_projects(const std::string& root) {
    std::vector<std::string> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        bool hex = name.size() == 16 && name.find_first_not_of("0123456789abcdef") == std::string::npos;
        if (hex && it->is_directory()) out.push_back(it->path().string());
    }
    return out;
}

uint64_t folder_bytes(const std::string& folder) {
    uint64_t n = 0;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) n += it->file_size(ec);
    return n;
}

}  // namespace mitest
