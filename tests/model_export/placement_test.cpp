// What a user takes away from the model exports: a 3D Tiles set placed on
// the globe where PROJ puts it, every triangle the tiles draw, the same
// colours in the point cloud, the orthophoto and the exported model, OBJ
// side files beside the OBJ, and numbers from outside refused.
#include "core/gdal/gdal_api.h"
#include "core/gdal/raster_dataset.h"
#include "core/platform/platform.h"
#include "model/export/model_export.h"
#include "tests/support/mi_gltf_builder.h"
#include "tests/support/mx_json.h"
#include "tests/support/mx_scene.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"
#include "tests/support/tileset_builder.h"
#include "tools/raster/raster_io.h"
#include "tools/runner/run_tool.h"

#include <osg/MatrixTransform>
#include <osg/Texture2D>
#include <osg/TriangleIndexFunctor>
#include <osgDB/ReadFile>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <sstream>

extern char** environ;

namespace fs = std::filesystem;
using namespace lqtest;

namespace {

// Runs a program with its standard input from a text and returns what it
// printed (an argument vector, no shell).
std::string run_capture(const std::vector<std::string>& argv, const std::string& input, const std::string& dir) {
    const std::string in = dir + "/stdin.txt", out = dir + "/stdout.txt";
    write_file_bytes(in, input);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0].c_str(), &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return {};
    int status = 0;
    waitpid(pid, &status, 0);
    return read_file_bytes(out);
}

std::vector<double> numbers(const std::string& text) {
    std::istringstream s(text);
    std::vector<double> v;
    double d;
    while (s >> d) v.push_back(d);
    return v;
}

// The root transform and the centre of the root box of an export.
struct Placement {
    bool has_transform = false;
    double m[16] = {};
    double centre[3] = {};
};
Placement placement(const std::string& tileset) {
    Placement p;
    Json j(mx_read(tileset));
    EXPECT_TRUE(j.ok);
    const int32_t root = j.at(j.doc.root, "root");
    const int32_t box = j.at(j.at(root, "boundingVolume"), "box");
    for (int k = 0; k < 3; ++k) p.centre[k] = j.num(j.item(box, size_t(k)));
    const int32_t t = j.at(root, "transform");
    if (t >= 0 && j.size(t) == 16) {
        p.has_transform = true;
        for (int k = 0; k < 16; ++k) p.m[k] = j.num(j.item(t, size_t(k)));
    }
    return p;
}

void apply(const double m[16], const double c[3], double out[3]) {
    for (int r = 0; r < 3; ++r) out[r] = m[r] * c[0] + m[4 + r] * c[1] + m[8 + r] * c[2] + m[12 + r];
}

void write_metadata_text(const std::string& folder, const std::string& srs, const std::string& origin) {
    fs::create_directories(folder);
    write_file_bytes(folder + "/metadata.xml",
                     "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ModelMetadata version=\"1\">\n    <SRS>" + srs +
                         "</SRS>\n    <SRSOrigin>" + origin + "</SRSOrigin>\n</ModelMetadata>\n");
}

// The real tile under a metadata.xml of our choosing.
std::string real_set(const std::string& root, const std::string& srs, const std::string& origin) {
    const std::string rel = "/Data/Tile_+000_+000/Tile_+000_+000.osgb";
    fs::create_directories(fs::path(root + rel).parent_path());
    fs::copy_file(test_data() + "/osgb" + rel, root + rel);
    write_metadata_text(root, srs, origin);
    return root;
}

}  // namespace

// The real tile in the sidecar's own EPSG:4547 (CGCS2000 Gauss-Kruger, which
// counts northing first), in UTM given as WKT, in the photogrammetry spelling
// ENU:lat,lon, and in a geographic system: the centre of the tile set lands
// within a metre of where PROJ's own programs put it.
TEST(Tiles3dPlacement, TheCentreLandsWherePROJPutsIt) {
    ASSERT_TRUE(lq::find_program({"cs2cs"}).size() && lq::find_program({"cct"}).size() &&
                lq::find_program({"projinfo"}).size())
        << "proj-bin (scripts/install-deps.sh)";
    TempFolder t;
    const std::string wkt = run_capture({"projinfo", "-q", "-o", "WKT1_GDAL", "--single-line", "EPSG:32650"}, "", t.path());
    ASSERT_NE(wkt.find("PROJCS"), std::string::npos) << wkt;
    struct Case {
        std::string name, srs, origin;
        // PROJ's own answer for the centre c (local)
        std::function<std::vector<double>(const double c[3])> oracle;
    };
    auto cs2cs = [&](const std::string& crs, bool northing_first, double x, double y, double z) {
        std::ostringstream s;
        s.precision(17);
        if (northing_first) s << y << " " << x << " " << z << "\n";
        else s << x << " " << y << " " << z << "\n";
        return numbers(run_capture({"cs2cs", "-f", "%.6f", crs, "EPSG:4978"}, s.str(), t.path()));
    };
    auto topocentric = [&](double lat, double lon, double h, double e, double n, double u) {
        std::ostringstream s, l;
        s.precision(17);
        s << e << " " << n << " " << u << "\n";
        l.precision(17);
        return numbers(run_capture({"cct", "-d", "6", "+proj=pipeline", "+step", "+inv", "+proj=topocentric", "+ellps=WGS84",
                                    "+lat_0=" + std::to_string(lat), "+lon_0=" + std::to_string(lon),
                                    "+h_0=" + std::to_string(h)},
                                   s.str(), t.path()));
    };
    std::vector<Case> cases = {
        {"fixture EPSG:4547", "", "",
         [&](const double c[3]) { return cs2cs("EPSG:4547", true, 500000 + c[0], 3000000 + c[1], 0 + c[2]); }},
        {"WKT", wkt.substr(0, wkt.find_last_not_of("\n") + 1), "400000,3300000,20",
         [&](const double c[3]) { return cs2cs("EPSG:32650", false, 400000 + c[0], 3300000 + c[1], 20 + c[2]); }},
        {"ENU", "ENU:30.5,114.25", "10,20,0",
         [&](const double c[3]) { return topocentric(30.5, 114.25, 0, 10 + c[0], 20 + c[1], c[2]); }},
        {"geographic", "EPSG:4326", "114.25,30.5,12",
         [&](const double c[3]) { return topocentric(30.5, 114.25, 12, c[0], c[1], c[2]); }},
    };
    int k = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = c.srs.empty() ? test_data() + "/osgb" : real_set(t.file("in" + std::to_string(k)), c.srs, c.origin);
        const std::string out = t.file("out" + std::to_string(k++));
        std::string msg;
        ASSERT_TRUE(lq::export_3d_tiles(in.c_str(), out.c_str(), &msg, nullptr, nullptr)) << msg;
        EXPECT_EQ(msg.find("未写根变换"), std::string::npos) << msg;
        Placement p = placement(out + "/tileset.json");
        ASSERT_TRUE(p.has_transform);
        double got[3];
        apply(p.m, p.centre, got);
        // the middle of the source model's box, in its local coordinates
        double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300}, local[3];
        for (const Tri& tr : read_triangles_file(test_data() + "/osgb/Data/Tile_+000_+000/Tile_+000_+000.osgb"))
            for (const auto& q : tr.p)
                for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], q[a]), hi[a] = std::max(hi[a], q[a]);
        for (int a = 0; a < 3; ++a) local[a] = (lo[a] + hi[a]) / 2;
        std::vector<double> want = c.oracle(local);
        ASSERT_GE(want.size(), 3u);
        const double d = std::sqrt(std::pow(got[0] - want[0], 2) + std::pow(got[1] - want[1], 2) + std::pow(got[2] - want[2], 2));
        EXPECT_LT(d, 1.0) << got[0] << " " << got[1] << " " << got[2];
        // the frame is square and keeps lengths
        for (int a = 0; a < 3; ++a) {
            const double* col = &p.m[4 * a];
            EXPECT_NEAR(col[0] * col[0] + col[1] * col[1] + col[2] * col[2], 1, 1e-9);
        }
    }
    // a local or unknown system: no transform, and the message says so
    for (std::string srs : {std::string(), std::string("LOCAL_CS[\"local\"]")}) {
        const std::string in = real_set(t.file("local" + std::to_string(k)), srs, "0,0,0");
        const std::string out = t.file("lout" + std::to_string(k++));
        std::string msg;
        ASSERT_TRUE(lq::export_3d_tiles(in.c_str(), out.c_str(), &msg, nullptr, nullptr)) << msg;
        EXPECT_NE(msg.find("未写根变换"), std::string::npos) << msg;
        EXPECT_FALSE(placement(out + "/tileset.json").has_transform);
    }
}

namespace {
struct Ortho {
    std::string wkt;
    double gt[6] = {};
    std::vector<uint8_t> rgb;
};
bool read_ortho(const std::string& path, Ortho* o) {
    lq::GdalDataset ds;
    lq::RasterInfo info;
    if (!lq::open_raster(ds, path) || !lq::read_raster_info(ds, info)) return false;
    o->wkt = info.projection_wkt;
    info.geotransform(o->gt);
    return lq::read_rgb_window(ds, 0, 0, info.width, info.height, o->rgb);
}
}  // namespace

namespace {
using P3 = std::array<double, 3>;

// Every vertex of an exported 3D Tiles set in ECEF: the positions of each
// b3dm (glTF's Y-up turned back to Z-up), through the transforms above it.
void exported_ecef(const std::string& tileset, std::array<double, 16> m, std::vector<P3>& out) {
    Json j(mx_read(tileset));
    ASSERT_TRUE(j.ok) << tileset;
    const std::string folder = fs::path(tileset).parent_path().string();
    std::function<void(int32_t, std::array<double, 16>)> tile = [&](int32_t t, std::array<double, 16> at) {
        const int32_t tr = j.at(t, "transform");
        if (tr >= 0) {
            std::array<double, 16> l{}, r{};
            for (int k = 0; k < 16; ++k) l[size_t(k)] = j.num(j.item(tr, size_t(k)));
            for (int c = 0; c < 4; ++c)
                for (int rr = 0; rr < 4; ++rr)
                    for (int k = 0; k < 4; ++k) r[size_t(4 * c + rr)] += at[size_t(4 * k + rr)] * l[size_t(4 * c + k)];
            at = r;
        }
        const int32_t c = j.at(t, "content");
        if (c >= 0) {
            const std::string uri = folder + "/" + j.str(j.at(c, "uri"));
            if (uri.size() > 5 && uri.substr(uri.size() - 5) == ".json") {
                exported_ecef(uri, at, out);
            } else {
                MxB3dm b = mx_parse_b3dm(mx_read(uri));
                ASSERT_TRUE(b.ok) << uri;
                Json f(b.feature_json);
                double rtc[3] = {0, 0, 0};
                const int32_t rc = f.at(f.doc.root, "RTC_CENTER");
                for (int k = 0; k < 3 && rc >= 0; ++k) rtc[k] = f.num(f.item(rc, size_t(k)));
                Json g(b.gltf_json);
                const int32_t meshes = g.at(g.doc.root, "meshes"), acc = g.at(g.doc.root, "accessors"),
                              views = g.at(g.doc.root, "bufferViews");
                for (size_t mi = 0; mi < g.size(meshes); ++mi) {
                    const int32_t prim = g.item(g.at(g.item(meshes, mi), "primitives"), 0);
                    const int32_t a = g.item(acc, size_t(g.num(g.at(g.at(prim, "attributes"), "POSITION"))));
                    const size_t off = size_t(g.num(g.at(g.item(views, size_t(g.num(g.at(a, "bufferView")))), "byteOffset")));
                    for (size_t k = 0; k < size_t(g.num(g.at(a, "count"))); ++k) {
                        const double x = rtc[0] + mx_f32(b.bin, off + 12 * k),
                                     y = rtc[1] - mx_f32(b.bin, off + 12 * k + 8),
                                     z = rtc[2] + mx_f32(b.bin, off + 12 * k + 4);
                        P3 e;
                        for (int r = 0; r < 3; ++r)
                            e[size_t(r)] = at[size_t(r)] * x + at[size_t(4 + r)] * y + at[size_t(8 + r)] * z + at[size_t(12 + r)];
                        out.push_back(e);
                    }
                }
            }
        }
        const int32_t ch = j.at(t, "children");
        for (size_t i = 0; i < j.size(ch); ++i) tile(j.item(ch, i), at);
    };
    tile(j.at(j.doc.root, "root"), m);
}

std::vector<P3> exported_ecef(const std::string& tileset) {
    std::vector<P3> out;
    exported_ecef(tileset, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, out);
    return out;
}

// The largest distance from a point of `got` to the nearest of `want`.
double farthest_from(const std::vector<P3>& got, const std::vector<P3>& want) {
    double worst = 0;
    for (const P3& g : got) {
        double best = 1e300;
        for (const P3& w : want) best = std::min(best, std::hypot(g[0] - w[0], g[1] - w[1], g[2] - w[2]));
        worst = std::max(worst, best);
    }
    return worst;
}

P3 geodetic_to_ecef(double lat_deg, double lon_deg, double h) {
    const double a = 6378137.0, f = 1 / 298.257223563, e2 = f * (2 - f);
    const double la = lat_deg * M_PI / 180, lo = lon_deg * M_PI / 180;
    const double n = a / std::sqrt(1 - e2 * std::sin(la) * std::sin(la));
    return {(n + h) * std::cos(la) * std::cos(lo), (n + h) * std::cos(la) * std::sin(lo), (n * (1 - e2) + h) * std::sin(la)};
}
}  // namespace

// A map projection is no flat frame: over a tile set two kilometres wide its
// scale and the Earth's curvature move the corners by half a metre from any
// single tangent frame. Every exported vertex lands within a centimetre of
// where PROJ puts that vertex of the set, and the validators still pass.
TEST(Tiles3dPlacement, EveryVertexOfAProjectedSetLandsWherePROJPutsIt) {
    ASSERT_FALSE(lq::find_program({"cs2cs"}).empty()) << "proj-bin (scripts/install-deps.sh)";
    TempFolder t;
    const std::string in = t.file("ts");
    ASSERT_TRUE(write_node(*make_square_tile(-1200, -900, 800, 1100, 35, 12, IndexKind::UShort), in + "/Data/A/A.osgb"));
    write_metadata_text(in, "EPSG:32650", "400000,3300000,20");
    std::string msg;
    ASSERT_TRUE(lq::export_3d_tiles((in + "/Data").c_str(), t.file("out").c_str(), &msg, nullptr, nullptr)) << msg;
    EXPECT_EQ(msg.find("未写根变换"), std::string::npos) << msg;
    std::ostringstream q;
    q.precision(17);
    for (const Tri& tr : read_triangles_file(in + "/Data/A/A.osgb"))
        for (const auto& p : tr.p) q << 400000 + p[0] << " " << 3300000 + p[1] << " " << 20 + p[2] << "\n";
    const std::vector<double> v = numbers(run_capture({"cs2cs", "-f", "%.4f", "EPSG:32650", "EPSG:4978"}, q.str(), t.path()));
    std::vector<P3> want;
    for (size_t k = 0; k + 2 < v.size(); k += 3) want.push_back({v[k], v[k + 1], v[k + 2]});
    const std::vector<P3> got = exported_ecef(t.file("out/tileset.json"));
    ASSERT_EQ(got.size(), 13u * 13u);
    EXPECT_LT(farthest_from(got, want), 0.01);
    EXPECT_LT(farthest_from(want, got), 0.01);
}

// A geocentric 3D Tiles set goes through the model input layer into UTM and
// out again as 3D Tiles: every vertex comes back within a centimetre of
// where it was, and so it does after a second trip through the input layer.
// An origin in degrees cannot take the tiles' metres: the point cloud and
// the orthophoto of a set in a geographic system stand in east-north-up
// metres about that point, exactly as a set spelt ENU:lat,lon does.
TEST(GeographicSets, ThePointCloudAndTheOrthophotoStayInMetres) {
    TempFolder t;
    const std::string geo = real_set(t.file("geo"), "EPSG:4326", "114.25,30.5,12");
    const std::string enu = real_set(t.file("enu"), "ENU:30.5,114.25", "0,0,12");
    Ortho o[2];
    for (int k = 0; k < 2; ++k) {
        const std::string tif = t.file("o" + std::to_string(k) + ".tif");
        std::string msg;
        ASSERT_TRUE(lq::model_to_ortho((k ? enu : geo).c_str(), tif.c_str(), false, 0, 0, 0, 0, 0.5, &msg, nullptr,
                                       nullptr))
            << msg;
        ASSERT_TRUE(read_ortho(tif, &o[k]));
    }
    EXPECT_NE(o[1].wkt.find("Orthographic"), std::string::npos) << o[1].wkt;
    EXPECT_EQ(o[0].wkt, o[1].wkt);
    for (int k = 0; k < 6; ++k) EXPECT_DOUBLE_EQ(o[0].gt[k], o[1].gt[k]) << k;
    EXPECT_EQ(o[0].rgb, o[1].rgb);
    // every point lies on the tile, in its own metres, lifted by the origin's height
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (const Tri& tr : read_triangles_file(geo + "/Data/Tile_+000_+000/Tile_+000_+000.osgb"))
        for (const auto& q : tr.p)
            for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], q[a]), hi[a] = std::max(hi[a], q[a]);
    std::string msg;
    ASSERT_TRUE(lq::model_to_pointcloud(geo.c_str(), t.file("p.xyz").c_str(), 0, 0.5, &msg, nullptr, nullptr)) << msg;
    std::istringstream pts(read_file_bytes(t.file("p.xyz")));
    size_t n = 0;
    for (std::string line; std::getline(pts, line); ++n) {
        std::vector<double> v = numbers(line);
        ASSERT_GE(v.size(), 3u) << line;
        for (int a = 0; a < 3; ++a) {
            const double lift = a == 2 ? 12 : 0;
            ASSERT_GE(v[size_t(a)], lo[a] + lift - 0.1) << line;
            ASSERT_LE(v[size_t(a)], hi[a] + lift + 0.1) << line;
        }
    }
    EXPECT_GT(n, 100u);
}

TEST(Tiles3dPlacement, AGeocentricSetComesBackWhereItWas) {
    TempFolder t;
    std::vector<P3> ecef;
    const int n = 21;
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < n; ++k)
            ecef.push_back(geodetic_to_ecef(30.5 + (i - 10) * 0.001, 114.3 + (k - 10) * 0.00115,
                                            40 + 15 * std::sin(i * 0.7) + 8 * std::cos(k * 0.3)));
    P3 c{0, 0, 0};
    for (const P3& p : ecef)
        for (int a = 0; a < 3; ++a) c[size_t(a)] += p[size_t(a)] / double(ecef.size());
    std::vector<float> pos;
    for (const P3& p : ecef)
        pos.insert(pos.end(), {float(p[0] - c[0]), float(p[2] - c[2]), float(-(p[1] - c[1]))});
    std::vector<uint32_t> idx;
    for (int i = 0; i + 1 < n; ++i)
        for (int k = 0; k + 1 < n; ++k) {
            const uint32_t v0 = uint32_t(i * n + k);
            idx.insert(idx.end(), {v0, v0 + 1, v0 + uint32_t(n), v0 + 1, v0 + uint32_t(n) + 1, v0 + uint32_t(n)});
        }
    MiGltfBuilder g;
    const int pa = g.add_floats(pos, "VEC3"), ia = g.add_u32(idx);
    const std::vector<uint8_t> glb = g.glb("\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"mesh\":0}],\"meshes\":[{\"primitives\":[{"
                                           "\"attributes\":{\"POSITION\":" + std::to_string(pa) + "},\"indices\":" +
                                           std::to_string(ia) + "}]}]");
    std::ostringstream ft, ts;
    ft.precision(17);
    ft << "{\"BATCH_LENGTH\":0,\"RTC_CENTER\":[" << c[0] << "," << c[1] << "," << c[2] << "]}";
    const std::vector<uint8_t> b3dm = mi_b3dm(glb, ft.str());
    fs::create_directories(t.file("geo"));
    write_file_bytes(t.file("geo/t.b3dm"), std::string(b3dm.begin(), b3dm.end()));
    ts.precision(17);
    ts << "{\"asset\":{\"version\":\"1.0\"},\"geometricError\":100,\"root\":{\"boundingVolume\":{\"sphere\":[" << c[0]
       << "," << c[1] << "," << c[2] << ",2000]},\"geometricError\":0,\"refine\":\"REPLACE\",\"content\":{\"uri\":\"t.b3dm\"}}}";
    write_file_bytes(t.file("geo/tileset.json"), ts.str());
    ASSERT_LT(farthest_from(exported_ecef(t.file("geo/tileset.json")), ecef), 1e-3);  // the set as a viewer reads it
    double tiles_format[6] = {1, 0, 0, 0, 0, 0};
    std::string aux, msg;
    ASSERT_TRUE(lq::run_tool(12, t.file("geo/tileset.json").c_str(), t.file("once").c_str(), tiles_format, &aux, &msg)) << msg;
    EXPECT_EQ(msg.find("未写根变换"), std::string::npos) << msg;
    std::vector<P3> once = exported_ecef(t.file("once/tileset.json"));
    ASSERT_EQ(once.size(), ecef.size());
    EXPECT_LT(farthest_from(once, ecef), 0.01);
    EXPECT_LT(farthest_from(ecef, once), 0.01);
    ASSERT_TRUE(lq::run_tool(12, t.file("once/tileset.json").c_str(), t.file("twice").c_str(), tiles_format, &aux, &msg)) << msg;
    std::vector<P3> twice = exported_ecef(t.file("twice/tileset.json"));
    ASSERT_EQ(twice.size(), ecef.size());
    EXPECT_LT(farthest_from(twice, ecef), 0.01);
}

namespace {
// Triangles the scene-graph library itself says a file draws.
size_t drawn_triangles(const std::string& file) {
    struct Count {
        size_t n = 0;
        void operator()(unsigned a, unsigned b, unsigned c) { n += (a != b && b != c && a != c); }
    };
    struct V : osg::NodeVisitor {
        V() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
        void apply(osg::Geometry& g) override {
            osg::TriangleIndexFunctor<Count> f;
            g.accept(f);
            n += f.n;
        }
        size_t n = 0;
    } v;
    osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(file);
    if (node) node->accept(v);
    return v.n;
}
}  // namespace

// A tile set drawn partly with strips, fans, quads and quad strips (which
// some exporters write): OBJ, STL and 3D Tiles keep as many triangles as the
// tiles draw.
TEST(ExportTriangles, StripsFansAndQuadsAreKept) {
    TempFolder t;
    const std::string in = t.file("set");
    std::vector<std::string> tiles = build_tile_set({in});
    ASSERT_TRUE(write_node(*make_square_tile(0, 20, 10, 30, 5, 4, IndexKind::Quads), in + "/Data/Q/Q_L21_0.osgb"));
    ASSERT_TRUE(write_node(*make_square_tile(10, 20, 20, 30, 5, 4, IndexKind::QuadStrip), in + "/Data/Q/Q_L21_1.osgb"));
    tiles.insert(tiles.end(), {"Data/Q/Q_L21_0.osgb", "Data/Q/Q_L21_1.osgb"});
    size_t want = 0;
    for (const auto& rel : tiles) want += drawn_triangles(in + "/" + rel);
    ASSERT_EQ(drawn_triangles(in + "/Data/Q/Q_L21_1.osgb"), 32u);
    ASSERT_GT(want, 0u);
    std::string msg;
    // OBJ: face lines
    ASSERT_TRUE(lq::export_model(in.c_str(), t.file("o/m.obj").c_str(), lq::kExportObj, &msg, nullptr, nullptr)) << msg;
    std::istringstream obj(read_file_bytes(t.file("o/m.obj")));
    size_t faces = 0;
    for (std::string line; std::getline(obj, line);) faces += line.rfind("f ", 0) == 0;
    EXPECT_EQ(faces, want);
    // STL: the count in its header and its size
    ASSERT_TRUE(lq::export_model(in.c_str(), t.file("s/m.stl").c_str(), lq::kExportStl, &msg, nullptr, nullptr)) << msg;
    const std::string stl = read_file_bytes(t.file("s/m.stl"));
    EXPECT_EQ(mx_u32(stl, 80), want);
    EXPECT_EQ(stl.size(), 84 + 50 * want);
    EXPECT_EQ(drawn_triangles(t.file("s/m.stl")), want);
    // 3D Tiles: the index counts of every b3dm
    ASSERT_TRUE(lq::export_model(in.c_str(), t.file("tiles").c_str(), lq::kExport3dTiles, &msg, nullptr, nullptr)) << msg;
    size_t tiles_tris = 0;
    for (auto& e : fs::recursive_directory_iterator(t.file("tiles"))) {
        if (e.path().extension() != ".b3dm") continue;
        MxB3dm b = mx_parse_b3dm(mx_read(e.path().string()));
        ASSERT_TRUE(b.ok);
        Json j(b.gltf_json);
        const int32_t meshes = j.at(j.doc.root, "meshes"), acc = j.at(j.doc.root, "accessors");
        for (size_t m = 0; m < j.size(meshes); ++m) {
            const int32_t prim = j.item(j.at(j.item(meshes, m), "primitives"), 0);
            tiles_tris += size_t(j.num(j.at(j.item(acc, size_t(j.num(j.at(prim, "indices")))), "count"))) / 3;
        }
    }
    EXPECT_EQ(tiles_tris, want);
}

// A tile whose child went missing (or gave no geometry) is refined by
// adding, so its own area is still drawn up close; one whose children are
// all there gives way to them.
TEST(Tiles3dTree, AMissingChildMakesItsParentAdd) {
    TempFolder t;
    const std::string in = t.file("ts/Data");
    auto quad = [](double x0, double x1, double z) {
        return mx_geode({mx_quad(x0, 0, x1, 20, z, nullptr, MxIndex::UShort, osg::Vec4(0.2f, 0.5f, 0.8f, 1))});
    };
    ASSERT_TRUE(mx_write_tile(*mx_paged(quad(0, 40, 5).get(), {"A_1.osgb", "gone.osgb"}), in + "/A/A.osgb"));
    ASSERT_TRUE(mx_write_tile(*quad(0, 20, 0), in + "/A/A_1.osgb"));
    ASSERT_TRUE(mx_write_tile(*mx_paged(quad(100, 140, 5).get(), {"B_1.osgb", "B_2.osgb"}), in + "/B/B.osgb"));
    ASSERT_TRUE(mx_write_tile(*quad(100, 120, 0), in + "/B/B_1.osgb"));
    ASSERT_TRUE(mx_write_tile(*quad(120, 140, 0), in + "/B/B_2.osgb"));
    // C's child is a tile the reader cannot read
    ASSERT_TRUE(mx_write_tile(*mx_paged(quad(200, 240, 5).get(), {"C_1.osgb", "C_2.osgb"}), in + "/C/C.osgb"));
    ASSERT_TRUE(mx_write_tile(*quad(200, 220, 0), in + "/C/C_1.osgb"));
    write_file_bytes(in + "/C/C_2.osgb", "not a tile");
    std::string msg;
    ASSERT_TRUE(lq::export_3d_tiles(in.c_str(), t.file("out").c_str(), &msg, nullptr, nullptr)) << msg;
    Json j(mx_read(t.file("out/A/tileset.json")));
    ASSERT_TRUE(j.ok);
    const int32_t roots = j.at(j.at(j.doc.root, "root"), "children");
    ASSERT_EQ(j.size(roots), 3u);
    const char* want[] = {"ADD", "REPLACE", "ADD"};
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(j.str(j.at(j.item(roots, i), "refine")), want[i]) << i;
}

// Sets that keep each tile's children in a folder of its own may give them
// the same names in every folder: a child is the file its tile names, found
// where the scene-graph library finds it, never a namesake elsewhere.
TEST(Tiles3dTree, NamesakeChildrenInTwoFoldersStayWithTheirOwnTiles) {
    TempFolder t;
    const std::string in = t.file("ts/Data");
    auto quad = [](double x0, double x1, double z) {
        return mx_geode({mx_quad(x0, 0, x1, 20, z, nullptr, MxIndex::UShort, osg::Vec4(0.2f, 0.5f, 0.8f, 1))});
    };
    for (double x0 : {0.0, 100.0}) {
        const std::string tile = in + (x0 == 0 ? "/A" : "/B");
        ASSERT_TRUE(mx_write_tile(*mx_paged(quad(x0, x0 + 40, 5).get(), {"sub/L1.osgb"}),
                                  tile + (x0 == 0 ? "/A.osgb" : "/B.osgb")));
        ASSERT_TRUE(mx_write_tile(*mx_paged(quad(x0, x0 + 40, 2).get(), {"L2.osgb"}), tile + "/sub/L1.osgb"));
        ASSERT_TRUE(mx_write_tile(*quad(x0, x0 + 40, 0), tile + "/sub/L2.osgb"));
    }
    std::string msg;
    ASSERT_TRUE(lq::export_3d_tiles(in.c_str(), t.file("out").c_str(), &msg, nullptr, nullptr)) << msg;
    Json j(mx_read(t.file("out/A/tileset.json")));
    ASSERT_TRUE(j.ok);
    const int32_t roots = j.at(j.at(j.doc.root, "root"), "children");
    ASSERT_EQ(j.size(roots), 2u) << mx_read(t.file("out/A/tileset.json"));
    for (size_t r = 0; r < 2; ++r) {
        // each level lies over its own tile and refines it whole
        int32_t tile = j.item(roots, r);
        for (int level = 0; level < 3; ++level) {
            SCOPED_TRACE(std::to_string(r) + " level " + std::to_string(level));
            const double x = j.num(j.item(j.at(j.at(tile, "boundingVolume"), "box"), 0));
            EXPECT_NEAR(x, r == 0 ? 20 : 120, 1e-3);
            EXPECT_EQ(j.str(j.at(tile, "refine")), "REPLACE");
            const int32_t kids = j.at(tile, "children");
            if (level == 2) {
                EXPECT_LT(kids, 0);
                break;
            }
            ASSERT_GE(kids, 0);
            ASSERT_EQ(j.size(kids), 1u);
            tile = j.item(kids, 0);
        }
    }
}

namespace {
// A texture whose blue channel is flat while red and green vary strongly:
// red = 40 + 180 u, green = 60 + 120 v, blue = 100.
uint8_t want_channel(int ch, double u, double v) {
    if (ch == 0) return uint8_t(std::lround(40 + 180 * std::clamp(u, 0.0, 1.0)));
    if (ch == 1) return uint8_t(std::lround(60 + 120 * std::clamp(v, 0.0, 1.0)));
    return 100;
}

osg::ref_ptr<osg::Geometry> textured_grid(double size, int n, osg::Image* img) {
    osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec2Array> uv = new osg::Vec2Array;
    for (int r = 0; r <= n; ++r)
        for (int c = 0; c <= n; ++c) {
            v->push_back(osg::Vec3(float(size * c / n), float(size * r / n), 0));
            uv->push_back(osg::Vec2(float(c) / n, float(r) / n));
        }
    osg::ref_ptr<osg::DrawElementsUInt> de = new osg::DrawElementsUInt(GL_TRIANGLES);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            unsigned a = unsigned(r * (n + 1) + c), b = a + 1, d = a + unsigned(n + 1), e = d + 1;
            for (unsigned i : {a, b, e, a, e, d}) de->push_back(i);
        }
    g->setVertexArray(v.get());
    g->setTexCoordArray(0, uv.get(), osg::Array::BIND_PER_VERTEX);
    g->addPrimitiveSet(de.get());
    g->getOrCreateStateSet()->setTextureAttributeAndModes(0, new osg::Texture2D(img), osg::StateAttribute::ON);
    return g;
}

double median(std::vector<double> v) {
    if (v.empty()) return 1e9;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
}  // namespace

// An image flagged as starting at its top is uploaded by the scene-graph
// library in memory order all the same (the flag only tells the model's
// maker to turn the coordinates), so every tool reads it in that order.
TEST(TrueColours, AFlatBlueChannelGivesTheSameColoursInEveryTool) {
    ASSERT_TRUE(lq::load_gdal());
    for (osg::Image::Origin origin : {osg::Image::BOTTOM_LEFT, osg::Image::TOP_LEFT}) {
        SCOPED_TRACE(origin == osg::Image::TOP_LEFT ? "flagged top-left" : "bottom-left");
        TempFolder t;
        const int W = 64, H = 64;
        auto img = mx_image(W, H, GL_RGB, [&](int x, int y, unsigned char* p) {
            for (int ch = 0; ch < 3; ++ch) p[ch] = want_channel(ch, (x + 0.5) / W, (y + 0.5) / H);
        });
        img->setOrigin(origin);
        const std::string in = t.file("ts");
        ASSERT_TRUE(mx_write_tile(*mx_geode({textured_grid(100, 10, img.get())}), in + "/Data/T/T.osgb"));
        mx_write_metadata(in, "EPSG:4547", 500000, 3000000, 0);
        std::string msg;
        double vals[6] = {0, 0, 0, 0, 0, 0};
        std::string aux;
        // tool 10: points as ASCII PLY (form choice 2)
        vals[0] = 2, vals[1] = 0.5;
        ASSERT_TRUE(lq::run_tool(10, in.c_str(), t.file("p.ply").c_str(), vals, &aux, &msg)) << msg;
        {
            std::istringstream s(read_file_bytes(t.file("p.ply")));
            std::string line;
            while (std::getline(s, line) && line != "end_header") {
            }
            std::vector<double> err[3];
            double x, y, z;
            int r, g, b;
            while (s >> x >> y >> z >> r >> g >> b) {
                const double u = (x - 500000) / 100, v = (y - 3000000) / 100;
                if (u < 0.05 || u > 0.95 || v < 0.05 || v > 0.95) continue;
                const int got[3] = {r, g, b};
                for (int ch = 0; ch < 3; ++ch) err[ch].push_back(std::abs(got[ch] - want_channel(ch, u, v)));
            }
            ASSERT_GT(err[0].size(), 1000u);
            for (int ch = 0; ch < 3; ++ch) EXPECT_LE(median(err[ch]), 4) << "tool 10 channel " << ch;
        }
        // tool 11: the orthophoto, read back through GDAL
        vals[0] = 0, vals[1] = 0.5;
        ASSERT_TRUE(lq::run_tool(11, in.c_str(), t.file("o.tif").c_str(), vals, &aux, &msg)) << msg;
        {
            lq::GdalDataset ds;
            ASSERT_TRUE(lq::open_raster(ds, t.file("o.tif")));
            std::vector<uint8_t> rgb;
            ASSERT_TRUE(lq::read_rgb_window(ds, 0, 0, 200, 200, rgb));
            std::vector<double> err[3];
            for (int row = 10; row < 190; row += 3)
                for (int col = 10; col < 190; col += 3) {
                    const double u = (col + 0.5) / 200, v = 1 - (row + 0.5) / 200;
                    for (int ch = 0; ch < 3; ++ch)
                        err[ch].push_back(std::abs(int(rgb[(size_t(row) * 200 + col) * 3 + ch]) - want_channel(ch, u, v)));
                }
            for (int ch = 0; ch < 3; ++ch) EXPECT_LE(median(err[ch]), 4) << "tool 11 channel " << ch;
        }
        // tool 12: OBJ with its atlas; each vertex's atlas texel against the texture
        vals[0] = lq::kExportObj;
        ASSERT_TRUE(lq::run_tool(12, in.c_str(), t.file("e/m.obj").c_str(), vals, &aux, &msg)) << msg;
        {
            std::istringstream s(read_file_bytes(t.file("e/m.obj")));
            std::vector<std::array<double, 2>> xy, vt;
            for (std::string line; std::getline(s, line);) {
                std::istringstream l(line);
                std::string tag;
                double a, b, c;
                l >> tag;
                if (tag == "v" && (l >> a >> b >> c)) xy.push_back({a, b});
                if (tag == "vt" && (l >> a >> b)) vt.push_back({a, b});
            }
            ASSERT_EQ(xy.size(), vt.size());
            lq::GdalDataset ds;
            ASSERT_TRUE(lq::open_raster(ds, t.file("e/m_atlas_0.jpg")));
            std::vector<uint8_t> page;
            ASSERT_TRUE(lq::read_rgb_window(ds, 0, 0, 4096, 4096, page));
            std::vector<double> err[3];
            for (size_t i = 0; i < xy.size(); ++i) {
                const double u = xy[i][0] / 100, v = xy[i][1] / 100;
                // inner vertices only: a corner texel sits against the black gutter
                if (u < 0.05 || u > 0.95 || v < 0.05 || v > 0.95) continue;
                // OBJ counts v from the bottom of the image, GDAL rows from its top
                const int col = int(vt[i][0] * 4096), row = int((1 - vt[i][1]) * 4096);
                for (int ch = 0; ch < 3; ++ch)
                    err[ch].push_back(std::abs(int(page[(size_t(row) * 4096 + col) * 3 + ch]) - want_channel(ch, u, v)));
            }
            ASSERT_GT(err[0].size(), 50u);
            for (int ch = 0; ch < 3; ++ch) EXPECT_LE(median(err[ch]), 4) << "tool 12 channel " << ch;
        }
    }
}

// lq-run-tool 24 set/Data out/all.obj, as a user would run it: the material
// file and the textures beside all.obj, and the library reads it back with
// its textures.
TEST(ModelMergeTool, ObjSideFilesBesideTheOutput) {
    TempFolder t;
    const std::string set = t.file("set");
    build_tile_set({set});
    const std::string tool = lqtest::bin_dir() + "/lq-run-tool";
    ASSERT_TRUE(fs::exists(tool));
    const std::string work = t.file("cwd");
    fs::create_directories(work);
    // run from another folder, with relative paths
    const fs::path cwd = fs::current_path();
    fs::current_path(t.path());
    const int rc = lq::run_process({tool, "24", "set/Data", "out/all.obj"});
    fs::current_path(cwd);
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(fs::exists(t.file("out/all.mtl")));
    EXPECT_TRUE(fs::exists(t.file("out/all_0.jpg")));
    for (auto& e : fs::directory_iterator(t.file("out")))
        EXPECT_EQ(e.path().filename().string().rfind(".", 0), std::string::npos) << e.path();
    fs::current_path(work);
    osg::ref_ptr<osg::Node> back = osgDB::readRefNodeFile(t.file("out/all.obj"));
    fs::current_path(cwd);
    ASSERT_TRUE(back);
    EXPECT_EQ(textures_with_pixels(*back), 4);
}

// One poisoned number per input of the model tools: each run fails with a
// message and leaves no output.
TEST(ModelNumbers, PoisonedValuesAreRefusedAndWriteNothing) {
    TempFolder t;
    auto set_with_origin = [&](const std::string& name, const std::string& origin) {
        const std::string in = t.file(name);
        build_tile_set({in});
        write_metadata_text(in, "EPSG:4547", origin);
        return in;
    };
    const std::string nan_origin = set_with_origin("nan", "0,nan,0");
    const std::string inf_origin = set_with_origin("inf", "inf,inf,inf");
    const std::string good = set_with_origin("good", "500000,3000000,0");
    // a sidecar cut short: its origin cannot be trusted
    const std::string cut = set_with_origin("cut", "500000,3000000,0");
    {
        const std::string xml = read_file_bytes(cut + "/metadata.xml");
        write_file_bytes(cut + "/metadata.xml", xml.substr(0, xml.size() - 20));
    }
    // a tile moved by 1e200
    const std::string far = t.file("far");
    {
        osg::ref_ptr<osg::MatrixTransform> mt = new osg::MatrixTransform(osg::Matrix::translate(0, 1e200, 0));
        mt->addChild(make_square_tile(0, 0, 10, 10, 5, 2, IndexKind::UInt));
        ASSERT_TRUE(write_node(*mt, far + "/Data/F/F.osgb"));
        write_metadata_text(far, "EPSG:4547", "500000,3000000,0");
    }
    struct Row {
        int id;
        std::string in, out;
        std::vector<double> v;
        std::string want;  // part of the message
    } rows[] = {
        // the runner's gate answers first; the tool itself says 高程修正量无效
        {7, good, "shift", {1e59}, "参数无效"},
        {7, far, "shiftfar", {1}, "读取失败 1"},
        {10, nan_origin, "p.las", {0, 1}, "SRSOrigin 无效"},
        {10, inf_origin, "p2.las", {0, 1}, "SRSOrigin 无效"},
        {11, nan_origin, "o.tif", {0, 0}, "SRSOrigin 无效"},
        {11, inf_origin, "o2.png", {0, 0}, "SRSOrigin 无效"},
        {12, nan_origin, "e/m.obj", {0}, "SRSOrigin 无效"},
        {12, inf_origin, "tiles", {1}, "SRSOrigin 无效"},
        {10, cut, "c.las", {0, 1}, "不是完整有效的 XML"},
        {11, cut, "c.tif", {0, 0}, "不是完整有效的 XML"},
        {12, cut, "c/m.obj", {0}, "不是完整有效的 XML"},
        {12, cut, "ctiles", {1}, "不是完整有效的 XML"},
        {12, far, "farobj/m.obj", {0}, "模型无可用三角形几何"},
        {12, far, "fartiles", {1}, "模型无三角形输出"},
    };
    for (auto& r : rows) {
        double vals[6] = {0, 0, 0, 0, 0, 0};
        for (size_t k = 0; k < r.v.size(); ++k) vals[k] = r.v[k];
        std::string aux, msg;
        const std::string out = t.file("out/" + r.out);
        EXPECT_FALSE(lq::run_tool(r.id, r.in.c_str(), out.c_str(), vals, &aux, &msg)) << r.id << " " << r.out;
        EXPECT_NE(msg.find(r.want), std::string::npos) << r.id << " " << r.out << ": " << msg;
        EXPECT_FALSE(fs::exists(out)) << out;
        EXPECT_FALSE(fs::exists(fs::path(out).parent_path() / "m.mtl"));
    }
    // nothing at all was left in the output folder
    size_t left = 0;
    if (fs::exists(t.file("out")))
        for (auto& e : fs::recursive_directory_iterator(t.file("out"))) left += e.is_regular_file();
    EXPECT_EQ(left, 0u);
}

// Tool 11 knows its output format before it renders anything.
TEST(ModelOrthoTool, AnUnknownOutputFormatIsRefusedFirst) {
    TempFolder t;
    const std::string in = t.file("set");
    build_tile_set({in});
    double vals[6] = {0, 0, 0, 0, 0, 0};
    std::string aux, msg;
    EXPECT_FALSE(lq::run_tool(11, in.c_str(), t.file("o/ortho.xyz").c_str(), vals, &aux, &msg));
    EXPECT_EQ(msg, "不支持的目标影像格式: .xyz");
    EXPECT_FALSE(fs::exists(t.file("o/ortho.xyz.tmp.tif")));
}

// The exports read their tiles in this process, after the workers have read
// each once: a tile the reader dies on is left out, the rest exported.
TEST(ExportTool, ATileTheReaderDiesOnIsLeftOut) {
    TempFolder t;
    const std::string in = real_set(t.file("set"), "EPSG:4547", "500000,3000000,0");
    std::string bytes = read_file_bytes(test_data() + "/osgb/Data/Tile_+000_+000/Tile_+000_+000.osgb");
    bytes[17508] = char(178);  // a byte that makes the library's reader crash
    fs::create_directories(in + "/Data/Bad");
    write_file_bytes(in + "/Data/Bad/Bad.osgb", bytes);
    std::string msg;
    // every tool says that a tile was left out, and why
    const std::string skipped = "（跳过 1 个无法读取的分块：Data/Bad/Bad.osgb）";
    ASSERT_TRUE(lq::export_model(in.c_str(), t.file("o/m.stl").c_str(), lq::kExportStl, &msg, nullptr, nullptr)) << msg;
    EXPECT_EQ(mx_u32(read_file_bytes(t.file("o/m.stl")), 80),
              drawn_triangles(in + "/Data/Tile_+000_+000/Tile_+000_+000.osgb"));
    EXPECT_NE(msg.find(skipped), std::string::npos) << msg;
    ASSERT_TRUE(lq::export_model(in.c_str(), t.file("tiles").c_str(), lq::kExport3dTiles, &msg, nullptr, nullptr)) << msg;
    EXPECT_EQ(msg.rfind("3D Tiles 导出完成: 1 个瓦片", 0), 0u) << msg;
    EXPECT_NE(msg.find(skipped), std::string::npos) << msg;
    double vals[6] = {0, 0, 0, 0, 0, 0};
    std::string aux;
    ASSERT_TRUE(lq::run_tool(11, in.c_str(), t.file("o.tif").c_str(), vals, &aux, &msg)) << msg;
    // the orthophoto draws all of the inner tile, its finer child being absent
    EXPECT_NE(msg.find(" 1 文件, " + std::to_string(drawn_triangles(in + "/Data/Tile_+000_+000/Tile_+000_+000.osgb")) +
                       " 三角形"),
              std::string::npos)
        << msg;
    EXPECT_NE(msg.find(skipped), std::string::npos) << msg;
    // the sampling answers as for the good tile alone: an inner tile whose
    // finer child is not there, so it is sampled itself
    vals[0] = 2, vals[1] = 0.5;
    ASSERT_TRUE(lq::run_tool(10, in.c_str(), t.file("p.las").c_str(), vals, &aux, &msg)) << msg;
    std::vector<float> alone, cols;
    std::string m2;
    ASSERT_TRUE(lq::sample_model_surface((test_data() + "/osgb").c_str(), &alone, &cols, 500000, 3000000, 0, 0.5, &m2,
                                         nullptr, nullptr))
        << m2;
    ASSERT_FALSE(alone.empty());
    EXPECT_EQ(msg, "点云导出: " + std::to_string(alone.size() / 3) + " 点（三角面采样）-> " + t.file("p.las") + skipped);
}
