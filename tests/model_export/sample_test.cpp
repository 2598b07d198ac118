// Surface sampling into point clouds, its writers and texture decoding.
#include "core/platform/platform.h"
#include "model/export/model_export.h"
#include "model/tile_probe.h"
#include "pointcloud/las_crs.h"
#include "pointcloud/las_reader.h"
#include "pointcloud/laz.h"
#include "tests/support/mx_scene.h"
#include "tests/support/temp_dir.h"
#include "tools/runner/run_tool.h"

#include <gtest/gtest.h>
#include <osg/Texture2D>
#include <osgDB/ReadFile>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <cmath>
#include <tuple>
#include <set>
#include <fstream>

namespace fs = std::filesystem;
using namespace lqtest;

namespace {

int32_t decode(osg::Image* img, lq::SampleTexture* out = nullptr) {
    auto g = mx_quad(0, 0, 1, 1, 0, img);
    std::vector<lq::SampleTexture> list;
    int32_t i = lq::cache_texture_rgba_lazy(&list, g.get());
    if (out && i >= 0) *out = list[size_t(i)];
    return i;
}

// Swaps PATH for the life of the object.
struct PathGuard {
    std::string old;
    explicit PathGuard(const std::string& p) {
        const char* o = std::getenv("PATH");
        old = o ? o : "";
        setenv("PATH", p.c_str(), 1);
    }
    ~PathGuard() { setenv("PATH", old.c_str(), 1); }
};

size_t temp_leftovers() {
    const char* t = std::getenv("TMPDIR");
    size_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(t && *t ? t : "/tmp", fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (it->path().filename().string().rfind("tavro3d_pc_", 0) == 0) ++n;
        if (it.depth() > 1) it.disable_recursion_pending();
    }
    return n;
}

}  // namespace

TEST(TextureDecode, RefusesWhatIsNotPixelData) {
    struct Case {
        const char* name;
        osg::ref_ptr<osg::Image> img;
        bool usable;
    };
    auto busy = mx_busy_image(32, 32);
    // bright pixels hold FF D8 often; only a stream that starts like a JPEG is one
    auto bright = mx_busy_image(32, 32, 9);
    bright->data()[30] = 0xFF, bright->data()[31] = 0xD8;
    auto jpeg = mx_busy_image(32, 32, 5);
    jpeg->data()[0] = 0xFF, jpeg->data()[1] = 0xD8, jpeg->data()[2] = 0xFF;
    osg::ref_ptr<osg::Image> wide = new osg::Image;
    wide->allocateImage(16, 16, 1, GL_RGB, GL_UNSIGNED_SHORT);
    for (int k = 0; k < 16 * 16 * 3; ++k) reinterpret_cast<uint16_t*>(wide->data())[k] = uint16_t(k * 977);
    auto undeclared = mx_busy_image(32, 32, 7);
    undeclared->setPixelFormat(0);
    Case cases[] = {
        {"busy", busy, true},
        {"bright with FF D8 inside", bright, true},
        // grey and flat textures are real pixels (water, roofs)
        {"grey", mx_image(32, 32, GL_LUMINANCE, [](int x, int y, unsigned char* p) { p[0] = uint8_t(x * 7 + y); }), true},
        {"flat", mx_image(32, 32, GL_RGB, [](int, int, unsigned char* p) { p[0] = 90, p[1] = 120, p[2] = 30; }), true},
        {"jpeg bytes", jpeg, false},
        {"16-bit", wide, true},
        {"no declared layout", undeclared, false},
    };
    for (auto& c : cases) EXPECT_EQ(decode(c.img.get()) >= 0, c.usable) << c.name;
}

TEST(TextureDecode, ChannelOrder) {
    // BGRA is read back as red, green, blue
    auto bgra = mx_image(32, 32, GL_BGRA, [](int x, int y, unsigned char* p) {
        p[0] = uint8_t(40 + x * 5), p[1] = uint8_t(40 + y * 5), p[2] = uint8_t(200 - x * 3 - y * 2), p[3] = 255;
    });
    lq::SampleTexture t;
    ASSERT_GE(decode(bgra.get(), &t), 0);
    EXPECT_EQ(t.rgba[0], 200);  // red = byte 2
    EXPECT_EQ(t.rgba[2], 40);   // blue = byte 0
    // a nearly constant blue with a strongly varying red keeps the order
    // the image declares: channel statistics decide nothing
    auto flat_blue = mx_image(32, 32, GL_RGB, [](int x, int y, unsigned char* p) {
        p[0] = uint8_t((x * 37 + y * 11) % 256), p[1] = uint8_t((x * 13 + y * 29) % 200 + 20), p[2] = uint8_t(100 + (x + y) % 3);
    });
    ASSERT_GE(decode(flat_blue.get(), &t), 0);
    const uint8_t* p = flat_blue->data(1, 1);
    EXPECT_EQ(t.rgba[(1 * 32 + 1) * 4 + 0], p[0]);
    EXPECT_EQ(t.rgba[(1 * 32 + 1) * 4 + 2], p[2]);
}

TEST(SampledPoints, WritersAndScale) {
    TempFolder t;
    // 5,000 km on one axis: scale 0.01 on every axis
    std::vector<float> pts = {0, 0, 0, 5000000.0f, 1, 2, 100, 200, 3};
    std::vector<float> cols = {1, 0.5f, 0, 1, 0, 0, 1, 0.25f, 0.75f, 0, 1, 1};
    std::string msg;
    ASSERT_EQ(lq::write_las_rgb(t.file("a.las").c_str(), pts, cols, 10, 20, 30, 0, &msg, nullptr, nullptr, 90, 10), 3);
    std::string las = mx_read(t.file("a.las"));
    ASSERT_EQ(las.size(), 227u + 3 * 26);
    EXPECT_EQ(las.substr(26, 8), std::string("Tavro3D\0", 8));
    double scale;
    std::memcpy(&scale, las.data() + 131, 8);
    EXPECT_DOUBLE_EQ(scale, 0.01);
    EXPECT_EQ(uint8_t(las[104]), 2);
    EXPECT_EQ(uint16_t(uint8_t(las[227 + 20]) | uint8_t(las[227 + 21]) << 8), 65535);
    EXPECT_EQ(uint16_t(uint8_t(las[227 + 22]) | uint8_t(las[227 + 23]) << 8), 32768);
    lq::LasHeaderInfo h;
    ASSERT_TRUE(lq::las_read_header(t.file("a.las"), h, msg)) << msg;
    EXPECT_EQ(h.version_minor, 2);
    EXPECT_EQ(h.point_count, 3);
    EXPECT_TRUE(h.header_bounds_valid);
    lq::PointCloud pc;
    ASSERT_TRUE(lq::pc_load_las_points(t.file("a.las"), h, pc, msg, nullptr, nullptr)) << msg;
    ASSERT_EQ(pc.size(), 3);
    EXPECT_NEAR(pc.xyz[3], 5000010.0, 0.005);
    EXPECT_NEAR(pc.xyz[7], 220.0, 0.005);
    // a small span keeps 0.001
    std::vector<float> near = {0, 0, 0, 1000, 0, 0};
    ASSERT_EQ(lq::write_las_rgb(t.file("b.las").c_str(), near, std::vector<float>(8, 0.5f), 0, 0, 0, 0, &msg, nullptr,
                                nullptr, 0, 0), 2);
    std::memcpy(&scale, mx_read(t.file("b.las")).data() + 131, 8);
    EXPECT_DOUBLE_EQ(scale, 0.001);
    // text and ASCII PLY
    ASSERT_EQ(lq::write_sampled_points(t.file("a.xyz").c_str(), pts, cols, 10, 20, 30, 0, 0, &msg, nullptr, nullptr, 90, 10), 3);
    EXPECT_EQ(mx_read(t.file("a.xyz")).substr(0, 32), "10.000 20.000 30.000 255 128 0\n5");
    ASSERT_EQ(lq::write_sampled_points(t.file("a.ply").c_str(), pts, cols, 0, 0, 0, 1, 0, &msg, nullptr, nullptr, 90, 10), 3);
    const std::string ply_head =
        "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
        "property uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n0.000 0.000 0.000 255 128 0\n"
        "5000000.000";
    EXPECT_EQ(mx_read(t.file("a.ply")).substr(0, ply_head.size()), ply_head);
    EXPECT_EQ(lq::write_las_rgb(t.file("c.las").c_str(), {}, {}, 0, 0, 0, 0, &msg, nullptr, nullptr, 0, 0), -1);
    EXPECT_EQ(msg, "无点可写（模型无顶点或间距过小）");
    EXPECT_FALSE(fs::exists(t.file("c.las")));
}

TEST(SampledPoints, LazThroughTheTool) {
    TempFolder t;
    const std::vector<float> pts = {1, 2, 3}, cols = {1, 1, 1, 1};
    std::string msg;
    const size_t before = temp_leftovers();
    // The search starts in a folder of the test's own, not beside the test
    // programs, where the build places the toolbox's laszip.
    fs::create_directories(t.file("app"));
    lq::set_exe_dir_for_tests(t.file("app"));
    struct ExeDirReset {
        ~ExeDirReset() { lq::set_exe_dir_for_tests(""); }
    } reset;
    {
        PathGuard g(t.file("nothing"));
        std::string tool;
        ASSERT_FALSE(lq::find_laszip_exe(tool)) << tool;
        EXPECT_EQ(lq::write_sampled_points(t.file("o.laz").c_str(), pts, cols, 0, 0, 0, 3, 0, &msg, nullptr, nullptr, 90, 10), -1);
        EXPECT_EQ(msg, "未找到 laszip.exe（LAZ 需要它；可下载 laszip.exe 放到软件目录）");
    }
    EXPECT_EQ(temp_leftovers(), before);
    EXPECT_FALSE(fs::exists(t.file("o.laz")));
    // a stand-in that logs its arguments and copies -i to -o
    const std::string bin = t.file("中文 目录");
    fs::create_directories(bin);
    {
        std::ofstream s(bin + "/laszip");
        s << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args.txt\"\ncp \"$2\" \"$4\"\n";
    }
    fs::permissions(bin + "/laszip", fs::perms::owner_all);
    PathGuard g(bin + ":/usr/bin:/bin");
    ASSERT_EQ(lq::write_sampled_points((bin + "/o.laz").c_str(), pts, cols, 0, 0, 0, 3, 0, &msg, nullptr, nullptr, 90, 10), 1)
        << msg;
    EXPECT_EQ(mx_read(bin + "/o.laz").substr(0, 4), "LASF");
    std::string args = mx_read(bin + "/args.txt");
    EXPECT_EQ(args.substr(0, 3), "-i\n");
    EXPECT_NE(args.find(".las\n-o\n"), std::string::npos) << args;
    EXPECT_EQ(temp_leftovers(), before);
}

TEST(SurfaceSampling, PointsColoursAndTileChoice) {
    TempFolder t;
    // a 2 x 1.5 m textured quad (two triangles of 1.5 m2) and a quad with a
    // black texture, which gives the vertex colours instead
    auto black = mx_image(16, 16, GL_RGB, [](int x, int y, unsigned char* p) {
        p[0] = uint8_t(x % 2), p[1] = uint8_t(y % 2), p[2] = 0;
    });
    auto tex = mx_quad(0, 0, 2, 1.5, 0, mx_busy_image(16, 16).get());
    ASSERT_TRUE(mx_write_tile(*mx_geode({tex}), t.file("a/T_L20_0.osgb")));
    std::vector<float> pts, cols;
    std::string msg;
    ASSERT_TRUE(lq::sample_model_surface(t.file("a").c_str(), &pts, &cols, 0, 0, 0, 0, &msg, nullptr, nullptr)) << msg;
    EXPECT_EQ(pts.size(), 4u * 3);  // spacing 0: the quad's four vertices
    ASSERT_TRUE(lq::sample_model_surface(t.file("a").c_str(), &pts, &cols, 0, 0, 0, 0.5, &msg, nullptr, nullptr));
    EXPECT_LE(pts.size() / 3, 2u * 6);  // ceil(1.5 / 0.25) = 6 a triangle, fewer after thinning
    EXPECT_GE(pts.size() / 3, 2u);
    for (size_t i = 0; i < pts.size(); i += 3) {
        EXPECT_GT(pts[i], -0.1f);
        EXPECT_LT(pts[i], 2.1f);
        EXPECT_NEAR(pts[i + 2], 0, 0.1);
    }
    // black texture: vertex colours (none set: 179 grey)
    auto dark = mx_quad(0, 0, 1, 1, 0, black.get());
    // the pixel test refuses the near-black image before the colour step;
    // either way the points take the vertex colours
    ASSERT_TRUE(mx_write_tile(*mx_geode({dark}), t.file("b/D.osgb")));
    ASSERT_TRUE(lq::sample_model_surface(t.file("b").c_str(), &pts, &cols, 0, 0, 0, 0, &msg, nullptr, nullptr));
    ASSERT_EQ(cols.size(), 16u);
    EXPECT_NEAR(cols[0], 179 / 255.0, 1e-4);
    // a folder whose only tile names children that are not there: the tile
    // is all there is of the model, and is sampled; so is the tile given
    // directly
    ASSERT_TRUE(mx_write_tile(*mx_paged(mx_geode({mx_quad(0, 0, 1, 1, 0, nullptr)}).get(), {"child.osgb"}),
                              t.file("c/P.osgb")));
    EXPECT_TRUE(lq::sample_model_surface(t.file("c").c_str(), &pts, &cols, 0, 0, 0, 0, &msg, nullptr, nullptr)) << msg;
    EXPECT_EQ(pts.size(), 4u * 3);
    EXPECT_TRUE(lq::sample_model_surface(t.file("c/P.osgb").c_str(), &pts, &cols, 0, 0, 0, 0, &msg, nullptr, nullptr));
    fs::create_directories(t.file("empty"));
    EXPECT_FALSE(lq::sample_model_surface(t.file("empty").c_str(), &pts, &cols, 0, 0, 0, 0, &msg, nullptr, nullptr));
    EXPECT_EQ(msg, "文件夹内未找到 .osgb/.osgt 文件");
}

// An inner tile (one that names child files) is a coarse copy of its
// children and gives way to them, but only where they cover it: every child
// it names is there and readable. Otherwise its area would have no points.
TEST(SurfaceSampling, AnInnerTileIsSampledWhereItsChildrenDoNotCoverIt) {
    TempFolder t;
    enum Second { Tile, Missing, Garbage, Empty };
    struct Case {
        const char* name;
        Second second;            // what the second child file is
        const char* second_name;  // as the inner tile names it
        bool inner_sampled;
    } cases[] = {
        {"all", Tile, "C2.osgb", false},
        {"below", Tile, "sub/C2.osgb", false},
        {"missing", Missing, "C2.osgb", true},
        {"unreadable", Garbage, "C2.osgb", true},
        {"empty", Empty, "C2.osgb", true},
        {"outside", Tile, "../elsewhere/C2.osgb", true},
    };
    for (const auto& c : cases) {
        const std::string set = t.file(c.name), data = set + "/Data";
        ASSERT_TRUE(mx_write_tile(*mx_paged(mx_geode({mx_quad(0, 0, 1, 1, 0, nullptr)}).get(), {"C1.osgb", c.second_name}),
                                  data + "/P.osgb"));
        ASSERT_TRUE(mx_write_tile(*mx_geode({mx_quad(10, 0, 11, 1, 0, nullptr)}), data + "/C1.osgb"));
        const std::string second = data + "/" + c.second_name;
        fs::create_directories(fs::path(second).parent_path());
        if (c.second == Tile) {
            ASSERT_TRUE(mx_write_tile(*mx_geode({mx_quad(20, 0, 21, 1, 0, nullptr)}), second));
        }
        if (c.second == Garbage) std::ofstream(second) << "not a tile";
        if (c.second == Empty) {
            const osg::ref_ptr<osg::Group> nothing = new osg::Group;
            ASSERT_TRUE(mx_write_tile(*nothing, second));
            ASSERT_EQ(lq::probe_tiles({second}), std::vector<bool>{true});  // reads, but shows nothing
        }
        std::vector<float> pts, cols;
        std::string msg;
        ASSERT_TRUE(lq::sample_model_surface(data.c_str(), &pts, &cols, 0, 0, 0, 0, &msg, nullptr, nullptr)) << c.name;
        size_t inner = 0, first = 0;
        for (size_t i = 0; i < pts.size(); i += 3) inner += pts[i] < 5, first += pts[i] > 5 && pts[i] < 15;
        EXPECT_EQ(inner, c.inner_sampled ? 4u : 0u) << c.name;
        EXPECT_EQ(first, 4u) << c.name;  // the child that is there always counts
    }
}

TEST(SurfaceSampling, ToolTenThroughRunTool) {
    TempFolder t;
    mx_write_metadata(t.file("ts"), "EPSG:4547", 500000, 3000000, 10);
    ASSERT_TRUE(mx_write_tile(*mx_geode({mx_quad(0, 0, 4, 4, 1, mx_busy_image(16, 16).get(), MxIndex::UByte)}),
                              t.file("ts/Data/T/T_L20_0.osgb")));
    double v[6] = {0, 0.5, 0, 0, 0, 0};  // LAS, 0.5 m
    std::string aux, msg;
    const std::string out = t.file("out.las");
    ASSERT_TRUE(lq::run_tool(10, t.file("ts/Data").c_str(), out.c_str(), v, &aux, &msg)) << msg;
    lq::LasHeaderInfo h;
    ASSERT_TRUE(lq::las_read_header(out, h, msg));
    ASSERT_TRUE(lq::run_tool(10, t.file("ts/Data").c_str(), out.c_str(), v, &aux, &msg));
    EXPECT_EQ(msg, "点云导出: " + std::to_string(h.point_count) + " 点（三角面采样）-> " + out);
    EXPECT_GT(h.point_count, 20);
    EXPECT_GT(h.min_x, 500000 - 0.1);
    EXPECT_LT(h.max_x, 500004 + 0.1);
    EXPECT_NEAR(h.min_z, 11, 0.1);
    // The cloud says where it is, as the set's metadata.xml does: by its
    // code for LAS 1.2 readers and by its definition.
    EXPECT_EQ(lq::las_crs_epsg(h), 4547);
    EXPECT_NE(lq::las_crs_wkt(h).find("CGCS2000"), std::string::npos);
    ASSERT_EQ(h.crs_records.size(), 2u);
    EXPECT_EQ(h.crs_records[1].record_id, 2112);
}

// Tool 10 as its form promises: a spacing of 0 writes the model's own
// vertices (each once, where they are, coloured by the texture there), and
// the same set and spacing give the same points on every run, however the
// tiles fall to the sampling threads.
TEST(SurfaceSampling, SpacingZeroWritesTheVerticesAndEveryRunTheSamePoints) {
    TempFolder t;
    mx_write_metadata(t.file("ts"), "EPSG:4547", 500000, 3000000, 10);
    for (int k = 0; k < 12; ++k) {
        const double x = 5.0 * k;
        const std::string tile = "ts/Data/T" + std::to_string(k) + "/T" + std::to_string(k) + "_L20_0.osgb";
        ASSERT_TRUE(mx_write_tile(*mx_geode({mx_quad(x, 0, x + 4, 3, 1, mx_two_colour_image(16, 16).get())}), t.file(tile)));
    }
    double v[6] = {3, 0, 0, 0, 0, 0};  // XYZ, spacing 0
    std::string aux, msg;
    ASSERT_TRUE(lq::run_tool(10, t.file("ts/Data").c_str(), t.file("v.xyz").c_str(), v, &aux, &msg)) << msg;
    std::ifstream f(t.file("v.xyz"));
    std::set<std::tuple<double, double, double>> corners;
    size_t lines = 0, red = 0, blue = 0;
    double x, y, z;
    int r, g, b;
    while (f >> x >> y >> z >> r >> g >> b) {
        ++lines;
        corners.insert({x, y, z});
        // the quad's uv runs (0, 0) to (1, 1): v = 0 is red, v = 1 blue
        if (y < 3000000 + 1.5) red += r > 200 && b < 50;
        else blue += b > 200 && r < 50;
    }
    EXPECT_EQ(lines, 48u);  // 12 quads of 4 vertices
    EXPECT_EQ(corners.size(), 48u);
    for (const auto& [cx, cy, cz] : corners) {
        const double lx = cx - 500000, ly = cy - 3000000;
        EXPECT_NEAR(std::fmod(lx, 5.0), std::fmod(lx, 5.0) < 2 ? 0.0 : 4.0, 1e-3) << lx;
        EXPECT_TRUE(std::fabs(ly) < 1e-3 || std::fabs(ly - 3) < 1e-3) << ly;
        EXPECT_NEAR(cz, 11, 1e-3);
    }
    EXPECT_EQ(red, 24u);
    EXPECT_EQ(blue, 24u);
    // the same run again, at 0 and at a spacing, gives the same file
    for (double spacing : {0.0, 0.3}) {
        v[1] = spacing;
        ASSERT_TRUE(lq::run_tool(10, t.file("ts/Data").c_str(), t.file("a.xyz").c_str(), v, &aux, &msg)) << msg;
        ASSERT_TRUE(lq::run_tool(10, t.file("ts/Data").c_str(), t.file("b.xyz").c_str(), v, &aux, &msg)) << msg;
        const std::string a = mx_read(t.file("a.xyz"));
        EXPECT_GT(a.size(), 100u);
        EXPECT_EQ(a, mx_read(t.file("b.xyz"))) << "spacing " << spacing;
    }
}

// A tile whose second child is missing is sampled where that child would
// be, and not under the child that is there: no second layer of points
// over the present child's ground.
TEST(SurfaceSampling, AParentIsSampledOnlyWhereAChildIsMissing) {
    TempFolder t;
    const std::string data = t.file("ts/Data");
    // the parent (z = 5) covers 0..20; its children are the halves at z = 0
    ASSERT_TRUE(mx_write_tile(*mx_paged(mx_geode({mx_quad(0, 0, 20, 10, 5, nullptr)}).get(), {"P_L17_0.osgb", "P_L17_1.osgb"}),
                              data + "/P/P.osgb"));
    ASSERT_TRUE(mx_write_tile(*mx_geode({mx_quad(0, 0, 10, 10, 0, nullptr)}), data + "/P/P_L17_0.osgb"));
    for (double spacing : {0.0, 0.5}) {
        std::vector<float> pts, cols;
        std::string msg;
        ASSERT_TRUE(lq::sample_model_surface(data.c_str(), &pts, &cols, 0, 0, 0, spacing, &msg, nullptr, nullptr)) << msg;
        size_t parent_over_child = 0, parent_elsewhere = 0, child = 0;
        for (size_t i = 0; i < pts.size(); i += 3) {
            const bool high = pts[i + 2] > 2.5f;
            if (high && pts[i] < 9.9f && pts[i + 1] > 0.1f && pts[i + 1] < 9.9f) ++parent_over_child;
            if (high && pts[i] > 10.1f) ++parent_elsewhere;
            if (!high) ++child;
        }
        EXPECT_EQ(parent_over_child, 0u) << "spacing " << spacing;
        EXPECT_GT(child, 0u) << "spacing " << spacing;
        if (spacing > 0) EXPECT_GT(parent_elsewhere, 100u);  // 100 m2 at 0.5 m: about 400
        else EXPECT_EQ(parent_elsewhere, 2u);                // the parent's two corners beyond x = 10
    }
}

namespace {
// A DXT1 image whose every block is one colour (RGB565).
osg::ref_ptr<osg::Image> dxt1(int w, int h, uint16_t c565) {
    osg::ref_ptr<osg::Image> img = new osg::Image;
    img->allocateImage(w, h, 1, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, GL_UNSIGNED_BYTE);
    unsigned char* d = img->data();
    for (size_t b = 0; b < size_t(w / 4) * size_t(h / 4); ++b) {
        unsigned char* k = d + b * 8;
        k[0] = uint8_t(c565), k[1] = uint8_t(c565 >> 8), k[2] = k[3] = 0, k[4] = k[5] = k[6] = k[7] = 0;
    }
    return img;
}
}  // namespace

TEST(TextureDecode, CompressedTexturesAreDecoded) {
    TempFolder t;
    // the export writes a compressed texture as an RGB JPEG
    std::vector<lq::CollectedMesh> meshes;
    int32_t counter = 0;
    lq::collect_node_meshes(*mx_geode({mx_quad(0, 0, 1, 1, 0, dxt1(16, 16, 0xF800).get())}), &meshes, t.path(),
                            &counter, "c");
    ASSERT_EQ(meshes.size(), 1u);
    ASSERT_EQ(meshes[0].texture, "c_0.jpg");
    osg::ref_ptr<osg::Image> back = osgDB::readRefImageFile(t.file("c_0.jpg"));
    ASSERT_TRUE(back);
    EXPECT_GT(back->getColor(8, 8).r(), 0.9f);
    EXPECT_LT(back->getColor(8, 8).g(), 0.1f);
}

TEST(OrthoTexture, ChannelOrderAndLookup) {
    auto bgr = mx_image(32, 32, GL_BGR, [](int x, int y, unsigned char* p) {
        p[0] = uint8_t(10 + x), p[1] = uint8_t(100 + (x * y) % 50), p[2] = uint8_t(200 - y);
    });
    std::vector<lq::OrthoTexture> list;
    ASSERT_EQ(lq::cache_texture_rgba(&list, mx_quad(0, 0, 1, 1, 0, bgr.get()).get()), 0);
    float c[3];
    lq::ortho_sample_texture(list, 0, 0.0f, 0.0f, c);
    EXPECT_NEAR(c[0], 200 / 255.0f, 1e-6);  // red is byte 2 of BGR
    EXPECT_NEAR(c[2], 10 / 255.0f, 1e-6);
    lq::ortho_sample_texture(list, 5, 0.5f, 0.5f, c);  // beyond the list: grey
    EXPECT_FLOAT_EQ(c[1], 0.7f);
    auto jpeg = mx_busy_image(16, 16);
    jpeg->data()[0] = 0xFF, jpeg->data()[1] = 0xD8, jpeg->data()[2] = 0xFF;
    EXPECT_EQ(lq::cache_texture_rgba(&list, mx_quad(0, 0, 1, 1, 0, jpeg.get()).get()), -1);
}
