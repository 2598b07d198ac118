// The model orthophoto.
#include "core/gdal/gdal_api.h"
#include "core/gdal/raster_dataset.h"
#include "model/export/model_export.h"
#include "tests/support/mx_scene.h"
#include "tests/support/raster_check.h"
#include "tests/support/temp_dir.h"
#include "tools/raster/raster_io.h"
#include "tools/runner/run_tool.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace lqtest;

namespace {

// An orthophoto read back whole. Pixels run row by row from the north-west corner, so column c,
// row r is at (r * w + c) * 3 in rgb and at r * w + c in mask.
struct Ortho {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb, mask;
    double gt[6] = {0};
};

// Returns false at the first step that fails and may leave o partly filled, so callers assert on
// the result before they look at o.
bool read_ortho(const std::string& path, Ortho* o) {
    lq::GdalDataset ds;
    if (!lq::open_raster(ds, path)) return false;
    lq::RasterInfo info;
    if (!lq::read_raster_info(ds, info)) return false;
    o->w = info.width, o->h = info.height;
    info.geotransform(o->gt);
    if (!lq::read_rgb_window(ds, 0, 0, o->w, o->h, o->rgb)) return false;
    auto& g = lq::gdal();
    // The mask band tells drawn pixels (255) from empty ones (0) however the file stores
    // transparency. It belongs to the dataset, so it is not freed here and must not be used after
    // ds closes.
    GDALRasterBandH mb = g.GDALGetMaskBand(g.GDALGetRasterBand(ds.get(), 1));
    // GDALRasterIO writes through a bare pointer, so the buffer needs its full size first; the
    // cast makes the product size_t, not int.
    o->mask.resize(size_t(o->w) * o->h);
    return g.GDALRasterIO(mb, GF_Read, 0, 0, o->w, o->h, o->mask.data(), o->w, o->h, GDT_Byte, 0, 0) == CE_None;
}

}  // namespace

TEST(ModelOrtho, FinestLevelWinsAndHolesStayTransparent) {
    ASSERT_TRUE(lq::load_gdal());
    TempFolder t;
    const std::string root = t.file("ts");
    mx_write_metadata(root, "EPSG:4547", 500000, 3000000, 0);
    const osg::Vec4 red(1, 0, 0, 1), green(0, 1, 0, 1);
    // L18 high above, L20 below it on the left half only; an untextured
    // uncoloured quad (16-bit indices) on the right, with a gap between
    ASSERT_TRUE(mx_write_tile(*mx_geode({mx_quad(0, 0, 20, 10, 50, nullptr, MxIndex::UInt, red)}),
                              root + "/Data/A/A_L18_0.osgb"));
    // Green lies 50 m below red over the same ground, so a renderer that went by height alone
    // would show red at x 0 to 10.
    ASSERT_TRUE(mx_write_tile(*mx_geode({mx_quad(0, 0, 10, 10, 0, nullptr, MxIndex::UShort, green)}),
                              root + "/Data/A/A_L20_0.osgb"));
    ASSERT_TRUE(mx_write_tile(*mx_geode({mx_quad(30, 0, 40, 10, 0, nullptr, MxIndex::UByte)}),
                              root + "/Data/B/B_L20_0.osgb"));
    std::string msg;
    const std::string out = t.file("o.tif");
    ASSERT_TRUE(lq::model_to_ortho((root + "/Data").c_str(), out.c_str(), false, 0, 0, 0, 0, 1.0, &msg, nullptr, nullptr))
        << msg;
    // The three quads together span x 0 to 40 and y 0 to 10, which is 40x10 pixels at 1 m. Two
    // triangles each make 6, the hidden ones counted too.
    EXPECT_EQ(msg, "正射导出完成: 40x10 像素, 1.000 米/像素, 3 文件, 6 三角形, 0 纹理, 无数据区透明 -> " + out);
    Ortho o;
    ASSERT_TRUE(read_ortho(out, &o));
    ASSERT_EQ(o.w, 40);
    ASSERT_EQ(o.h, 10);
    EXPECT_DOUBLE_EQ(o.gt[0], 500000);
    // The geotransform starts at the top edge: origin northing 3000000 plus the model's y maximum
    // of 10. Rows then run south, hence the negative step.
    EXPECT_DOUBLE_EQ(o.gt[3], 3000010);
    EXPECT_DOUBLE_EQ(o.gt[5], -1);
    EXPECT_TRUE(raster_crs_is(out, 4547));
    auto px = [&](int c, int r) { return &o.rgb[(size_t(r) * o.w + c) * 3]; };
    EXPECT_EQ(px(5, 5)[1], 255);   // L20 green under the higher L18
    EXPECT_EQ(px(5, 5)[0], 0);
    EXPECT_EQ(px(15, 5)[0], 255);  // L18 where no L20 lies
    EXPECT_EQ(px(35, 5)[0], 179);  // no texture, no colour
    EXPECT_EQ(o.mask[5 * 40 + 35], 255);
    EXPECT_EQ(px(25, 5)[0], 0);    // the gap
    // Colour 0 alone could be black paint; only the mask proves that nothing was drawn between x
    // 20 and 30.
    EXPECT_EQ(o.mask[5 * 40 + 25], 0);
}

TEST(ModelOrtho, ResolutionRulesAndTextures) {
    ASSERT_TRUE(lq::load_gdal());
    TempFolder t;
    // a 400 m x 200 m textured quad: resolution 0 gives 4000 x 2000 at 0.1 m
    auto tex = mx_two_colour_image(16, 16);
    ASSERT_TRUE(mx_write_tile(*mx_geode({mx_quad(0, 0, 400, 200, 0, tex.get())}), t.file("ts/Q.osgb")));
    std::string msg;
    ASSERT_TRUE(lq::model_to_ortho(t.file("ts").c_str(), t.file("a.tif").c_str(), false, 0, 0, 0, 0, 0, &msg, nullptr,
                                   nullptr))
        << msg;
    EXPECT_NE(msg.find("4000x2000 像素, 0.100 米/像素, 1 文件, 2 三角形, 1 纹理"), std::string::npos) << msg;
    // 0.01 m would be 40000 pixels wide: the larger side is held to 10000
    ASSERT_TRUE(lq::model_to_ortho(t.file("ts").c_str(), t.file("b.tif").c_str(), false, 0, 0, 0, 0, 0.01, &msg, nullptr,
                                   nullptr));
    // 400 m over 10000 pixels is 0.04 m, and 200 m at that step gives 5000 rows, so pixels stay
    // square.
    EXPECT_NE(msg.find("10000x5000 像素, 0.040 米/像素"), std::string::npos) << msg;
    // through the runner with a PNG target; texture rows the right way: south red
    double v[6] = {0, 2, 0, 0, 0, 0};
    std::string aux;
    const std::string png = t.file("c.png");
    ASSERT_TRUE(lq::run_tool(11, t.file("ts").c_str(), png.c_str(), v, &aux, &msg)) << msg;
    EXPECT_FALSE(fs::exists(png + ".tmp.tif"));
    lq::GdalDataset ds;
    ASSERT_TRUE(lq::open_raster(ds, png));
    std::vector<uint8_t> rgb;
    // At 2 m per pixel the image is 200x100, so this one-pixel-wide window is the full middle
    // column and the row number is also the pixel index. Row 10 lies near y = 179 m, row 90 near y
    // = 19 m.
    ASSERT_TRUE(lq::read_rgb_window(ds, 100, 0, 1, 100, rgb));
    EXPECT_GT(rgb[10 * 3 + 2], 150);  // north: blue
    EXPECT_GT(rgb[90 * 3 + 0], 150);  // south: red
    // nothing to draw
    osg::ref_ptr<osg::Geometry> pts = new osg::Geometry;
    pts->setVertexArray(new osg::Vec3Array(3));
    // The tile has vertices but draws them as points, so the refusal comes from the lack of
    // triangles, not from an empty geometry.
    pts->addPrimitiveSet(new osg::DrawArrays(GL_POINTS, 0, 3));
    ASSERT_TRUE(mx_write_tile(*mx_geode({pts}), t.file("p/P.osgb")));
    EXPECT_FALSE(lq::model_to_ortho(t.file("p").c_str(), t.file("d.tif").c_str(), false, 0, 0, 0, 0, 1, &msg, nullptr, nullptr));
    EXPECT_EQ(msg, "模型无有效三角形（检查模型内容）");
    // Both y values are 0, so the quad has triangles but no north-south extent, and a different
    // message is due. It gets a folder of its own because the export reads a whole folder.
    ASSERT_TRUE(mx_write_tile(*mx_geode({mx_quad(0, 0, 10, 0, 0, nullptr)}), t.file("l/L.osgb")));  // no XY area
    EXPECT_FALSE(lq::model_to_ortho(t.file("l").c_str(), t.file("e.tif").c_str(), false, 0, 0, 0, 0, 1, &msg, nullptr, nullptr));
    EXPECT_EQ(msg, "模型 XY 范围无效");
}
