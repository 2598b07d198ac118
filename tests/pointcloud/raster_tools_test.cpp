/*
 * Checks the two tools that turn a point cloud into a surface: a triangle mesh written as PLY or
 * OBJ, and a georeferenced image. Tiny clouds with known coordinates go in, and the files are read
 * back as text or through GDAL and compared with values worked out by hand. Refused inputs must
 * give their exact message, and the tests check that no output file is left. GDAL has to be loaded
 * before an image is made or read.
 */
#include "core/gdal/raster_dataset.h"
#include "pointcloud/pc_raster_tools.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace lq;

namespace {

// Binary mode keeps line ends as written; a file that cannot be opened gives an empty string.
std::string read_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

PointCloud pts(std::initializer_list<std::array<double, 3>> p) {
    PointCloud c;
    for (auto& q : p) c.xyz.insert(c.xyz.end(), q.begin(), q.end());
    return c;
}

struct Raster {
    int w = 0, h = 0, bands = 0;
    double gt[6] = {0};
    std::string wkt;
    std::vector<uint8_t> rgb;
};

// A raster that does not open comes back with zero sizes, and a failed pixel read leaves rgb
// empty, so check the size before indexing pixels.
Raster read_raster(const std::string& path) {
    Raster r;
    GdalDataset ds;
    if (!open_raster(ds, path)) return r;
    RasterInfo info;
    read_raster_info(ds, info);
    r.w = info.width;
    r.h = info.height;
    r.bands = info.band_count;
    info.geotransform(r.gt);
    r.wkt = info.projection_wkt;
    r.rgb.resize(static_cast<size_t>(3 * r.w * r.h));
    int bands[3] = {1, 2, 3};
    // Pixel step 3, line step 3 * w and band step 1 interleave the bands, so band b of a pixel is
    // at 3 * (row * w + col) + b.
    if (gdal().GDALDatasetRasterIO(ds.get(), GF_Read, 0, 0, r.w, r.h, r.rgb.data(), r.w, r.h, GDT_Byte, 3, bands,
                                   3, 3 * r.w, 1) != CE_None)
        r.rgb.clear();
    return r;
}

}  // namespace

TEST(Mesh, GridVerticesFacesAndLimits) {
    lqtest::TempFolder t;
    std::string msg;
    PointCloud four = pts({{0, 0, 1}, {1, 0, 2}, {0, 1, 3}, {1, 1, 4}});
    ASSERT_TRUE(pc_mesh_from_cloud(four, t.file("m.ply"), 1.0, false, 0, msg)) << msg;
    EXPECT_EQ(msg, "点云转模型完成: 4 顶点 2 面 (PLY) -> " + t.file("m.ply"));
    std::string ply = read_text(t.file("m.ply"));
    EXPECT_NE(ply.find("element vertex 4\n"), std::string::npos);
    // Vertices sit at cell centres, with x running fastest: the point at (1, 0) becomes (1.5,
    // 0.5). The faces 0 1 2 and 1 3 2 both turn counter-clockwise seen from above; OBJ has the
    // same faces counted from 1.
    EXPECT_NE(ply.find("end_header\n0.500 0.500 1.000\n1.500 0.500 2.000\n"), std::string::npos) << ply;
    EXPECT_TRUE(ply.ends_with("3 0 1 2\n3 1 3 2\n")) << ply;
    ASSERT_TRUE(pc_mesh_from_cloud(four, t.file("m.obj"), 1.0, false, 1, msg)) << msg;
    EXPECT_TRUE(read_text(t.file("m.obj")).ends_with("f 1 2 3\nf 2 4 3\n"));

    // A mesh without a triangle is no model: refused with its cause, no file.
    PointCloud one = pts({{5, 5, 5}});
    EXPECT_FALSE(pc_mesh_from_cloud(one, t.file("o.ply"), 0, false, 0, msg));
    EXPECT_EQ(msg, "点云转模型未生成任何三角面：点云的点在平面上没有铺开（只有一点或都在一条线上），连不成三角面");
    PointCloud sparse;
    // 100 points over 90 x 90 give a mean spacing of sqrt(8100 / 100) = 9, and the advised 18 is
    // twice that. With cells of 0.5 the occupied ones are 20 apart, so none touch. The advised
    // value is then tried below and must work.
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 10; ++j) sparse.xyz.insert(sparse.xyz.end(), {i * 10.0, j * 10.0, 1.0});
    EXPECT_FALSE(pc_mesh_from_cloud(sparse, t.file("s.ply"), 0.5, false, 0, msg));
    EXPECT_EQ(msg, "点云转模型未生成任何三角面：格网间距 0.50 m 小于点云的平均点间距（约 9.00 m），相邻的格子里没有点；"
                   "请把格网间距设为 18.00 m 左右或更大");
    EXPECT_FALSE(std::filesystem::exists(t.file("o.ply")));
    EXPECT_FALSE(std::filesystem::exists(t.file("s.ply")));
    ASSERT_TRUE(pc_mesh_from_cloud(sparse, t.file("s.ply"), 18, false, 0, msg)) << msg;

    PointCloud col = four;
    col.rgb = {255, 255, 255, 0, 0, 0, 10, 20, 30, 1, 2, 3};
    ASSERT_TRUE(pc_mesh_from_cloud(col, t.file("c.ply"), 1, false, 0, msg));
    EXPECT_NE(read_text(t.file("c.ply")).find("0.500 0.500 1.000 255 255 255\n"), std::string::npos);

    PointCloud noground = four;
    noground.classification = {1, 1, 6, 6};
    EXPECT_FALSE(pc_mesh_from_cloud(noground, t.file("g.ply"), 1, true, 0, msg));
    EXPECT_EQ(msg, "没有地面点（分类 2）——请改用全部点，或换用已分出地面点的点云");
    // 1e6 / 1e-7 is 1e13 cells along each axis and 1e26 in total, more than a 64-bit integer
    // holds, so the size check must not rely on an integer product.
    PointCloud wide = pts({{0, 0, 0}, {1e6, 1e6, 0}});
    EXPECT_FALSE(pc_mesh_from_cloud(wide, t.file("w.ply"), 1e-7, false, 0, msg));
    EXPECT_EQ(msg, "格网过大（>4000 万格），请增大格网间距");
    EXPECT_FALSE(std::filesystem::exists(t.file("w.ply")));
    EXPECT_FALSE(std::filesystem::exists(t.file("g.ply")));
}

TEST(Ortho, ColourAndGreyImagesWithTheirGeotransform) {
    ASSERT_TRUE(load_gdal());
    lqtest::TempFolder t;
    std::string msg;
    PointCloud c = pts({{100, 50, 10}, {200, 100, 20}, {150, 75, 15}});
    ASSERT_TRUE(pc_ortho_from_cloud(c, t.file("g.tif"), 0.5, msg)) << msg;
    EXPECT_EQ(msg, "点云转正射完成: 201x101 (0.50 m/px) 高程灰度 -> " + t.file("g.tif"));
    Raster r = read_raster(t.file("g.tif"));
    ASSERT_EQ(r.w, 201);
    ASSERT_EQ(r.h, 101);
    EXPECT_EQ(r.bands, 3);
    EXPECT_EQ(r.gt[0], 100);
    EXPECT_EQ(r.gt[3], 50 + 101 * 0.5);  // rows count up from min y: the top edge is 101 rows above it
    EXPECT_EQ(r.gt[5], -0.5);
    EXPECT_TRUE(r.wkt.empty());
    auto px = [&](int col, int row, int b) { return r.rgb[3 * (row * r.w + col) + b]; };
    EXPECT_EQ(px(0, 100, 0), 0);      // lowest point, south-west: grey 0
    EXPECT_EQ(px(200, 0, 0), 255);    // highest, on max_x and max_y: last column, first row
    // The point is 50 rows above the bottom row 100, hence row 50. Its grey is (15 - 10) / 10 *
    // 255 = 127.5, cut to 127.
    EXPECT_EQ(px(100, 50, 1), 127);   // middle
    EXPECT_EQ(px(10, 10, 2), 0);      // empty

    // Near 5000 a float moves in steps of about 0.00049, so 5000.0003 is stored as about
    // 5000.00049, above the true maximum. Scaled by the range of 0.0003 that gives about 415,
    // which would wrap to 159 in a byte.
    PointCloud high = pts({{0, 0, 5000.0}, {1, 1, 5000.0001}, {2, 2, 5000.0003}});
    ASSERT_TRUE(pc_ortho_from_cloud(high, t.file("h.tif"), 1, msg)) << msg;
    Raster hr = read_raster(t.file("h.tif"));
    // the float cell value may leave the range: clamped, never wrapped to a dark value
    EXPECT_EQ(hr.rgb[3 * (0 * hr.w + 2)], 255);

    // The first two points share a pixel: red is (200 + 100) / 2 = 150, and blue (0 + 255) / 2 =
    // 127.5 is cut to 127.
    PointCloud colour = pts({{0, 0, 0}, {0.1, 0.1, 0}, {1, 1, 0}});
    colour.rgb = {200, 100, 0, 100, 50, 255, 9, 9, 9};
    ASSERT_TRUE(pc_ortho_from_cloud(colour, t.file("c.tif"), 1, msg)) << msg;
    EXPECT_NE(msg.find(" 真彩 -> "), std::string::npos);
    Raster cr = read_raster(t.file("c.tif"));
    ASSERT_EQ(cr.w, 2);
    EXPECT_EQ(cr.rgb[3 * (1 * 2 + 0) + 0], 150);  // mean of the two points of the south-west pixel
    EXPECT_EQ(cr.rgb[3 * (1 * 2 + 0) + 2], 127);

    PointCloud huge = pts({{0, 0, 0}, {1e6, 1e6, 0}});
    EXPECT_FALSE(pc_ortho_from_cloud(huge, t.file("x.tif"), 1e-7, msg));
    EXPECT_EQ(msg, "输出尺寸过大，请增大分辨率值");
    EXPECT_FALSE(std::filesystem::exists(t.file("x.tif")));
}

// The success texts are cut to fit the caller's 192-byte buffer: a long
// Chinese output path must be cut between characters, never inside one.
TEST(Mesh, LongChineseOutputPathCutsTheSuccessTextBetweenCharacters) {
    lqtest::TempFolder t;
    std::string dir;
    for (int i = 0; i < 41; ++i) dir += "测";  // 123 bytes: the text passes 191 bytes
    std::filesystem::create_directories(t.file(dir));
    const std::string out = t.file(dir + "/网格.ply");
    PointCloud four = pts({{0, 0, 1}, {1, 0, 2}, {0, 1, 3}, {1, 1, 4}});
    std::string msg;
    ASSERT_TRUE(pc_mesh_from_cloud(four, out, 1.0, false, 0, msg)) << msg;
    EXPECT_LE(msg.size(), 191u);
    const std::string full = "点云转模型完成: 4 顶点 2 面 (PLY) -> " + out;
    // Also keeps full[msg.size()] below within the text.
    ASSERT_GT(full.size(), 191u);
    EXPECT_EQ(full.compare(0, msg.size(), msg), 0);
    // a whole number of characters: the next byte of the full text starts one
    EXPECT_NE(static_cast<unsigned char>(full[msg.size()]) & 0xC0, 0x80);
    // Dropping a split three-byte character costs at most two bytes, so a much shorter text would
    // mean too much was cut.
    EXPECT_GT(msg.size(), 185u);
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::exists(out, ec));
}
