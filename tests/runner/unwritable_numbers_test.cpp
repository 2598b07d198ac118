// A number that cannot be written fails the writer: no stack bytes, no "nan"
// and no file reported as done.
#include "core/crs/builtin_wkt.h"
#include "core/vector/vector_export.h"
#include "pointcloud/pc_io.h"
#include "pointcloud/pc_raster_tools.h"
#include "tests/support/gdal_fixture.h"
#include "tests/support/temp_dir.h"
#include "tools/runner/run_tool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace {

// Lists whatever is in the folder, so a forgotten temporary file fails a test just as a
// half-written output does.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> v;
    for (const auto& e : std::filesystem::directory_iterator(dir)) v.push_back(e.path().filename().string());
    return v;
}

// Makes two points, (1, 2, 3) and (x, 5, 6). The first can be written, so the failure comes after
// output has begun. The bounds are computed last, from the finished coordinates.
lq::PointCloud cloud_with(double x) {
    lq::PointCloud c;
    for (double v : {1.0, 2.0, 3.0, x, 5.0, 6.0}) c.xyz.push_back(v);
    lq::pc_compute_bounds(c);
    return c;
}

}  // namespace

TEST(UnwritableNumbers, PointCloudTextAndPlyFailAndLeaveNoFile) {
    // All three are finite, so a test for NaN or infinity does not catch them. In fixed notation
    // 1e57 has 58 digits before the decimal point and 1e300 has 301.
    for (double bad : {1e57, 1e300, -1e80}) {
        for (const char* name : {"out.xyz", "out.pts", "out.ply"}) {
            // A fresh folder for each format, so that a leftover is blamed on the writer that made
            // it.
            lqtest::TempFolder d;
            std::string msg;
            const std::string out = d.file(name);
            EXPECT_FALSE(lq::pc_save_file(cloud_with(bad), out, lq::pc_format_from_extension(out), msg, nullptr, nullptr))
                << name << " " << bad;
            EXPECT_EQ(msg, "写入输出文件失败（磁盘已满或无写权限）：" + out);
            EXPECT_TRUE(names_in(d.path()).empty()) << name;
        }
    }
}

TEST(UnwritableNumbers, MeshFromCloudFailsAndLeavesNoFile) {
    lqtest::TempFolder d;
    lq::PointCloud c;
    // Doubles near 1e57 are about 1.7e41 apart, so adding 1e42 really gives a second position.
    for (double v : {1e57, 0.0, 1.0, 1e57 + 1e42, 1e42, 2.0}) c.xyz.push_back(v);
    lq::pc_compute_bounds(c);
    std::string msg;
    EXPECT_FALSE(lq::pc_mesh_from_cloud(c, d.file("m.ply"), 1e42, false, 0, msg));
    EXPECT_FALSE(msg.empty());
    EXPECT_TRUE(names_in(d.path()).empty());
}

TEST(UnwritableNumbers, WorldFilesOfAHugeGeotransformFailTheCadExport) {
    lqtest::TempFolder d;
    lqtest::RasterSpec spec;
    // The GeoTIFF stores this number in binary without trouble; it is the text of the world file
    // that cannot hold it.
    spec.gt[0] = 1e60;
    ASSERT_TRUE(lqtest::make_raster(d.file("in.tif"), spec));
    // The output gets its own folder, apart from in.tif, so the folder must be empty after the
    // failure.
    std::filesystem::create_directory(d.file("out"));
    const double v[6] = {0, 0, 0, 0, 0, 0};
    const std::string aux;
    std::string msg;
    EXPECT_FALSE(lq::run_tool(23, d.file("in.tif").c_str(), d.file("out").c_str(), v, &aux, &msg));
    // The coordinate is at fault, not the disk.
    EXPECT_EQ(msg, "影像坐标超出世界文件（.tfw/.jgw）可记录的范围：" + d.file("out/in.tfw"));
    EXPECT_TRUE(names_in(d.file("out")).empty());
}

TEST(UnwritableNumbers, VectorTextExportsRefuseNonFiniteCoordinates) {
    lqtest::TempFolder d;
    lq::ExportGeometry g;
    g.kind = 1;
    // One bad coordinate is enough: y is an ordinary number.
    g.points.push_back({std::nan(""), 1.0});
    std::string msg;
    EXPECT_FALSE(lq::export_dxf(d.file("a.dxf"), {g}, msg));
    EXPECT_FALSE(lq::export_kml(d.file("a.kml"), {g}, msg));
    EXPECT_TRUE(names_in(d.path()).empty());
}

TEST(UnwritableNumbers, GaussKrugerTextOfAHugeFalseEastingIsRefused) {
    EXPECT_EQ(lq::make_gk_projcs_wkt("x", "GEOGCS[]", 1e60, 117, 1.0), "");
    // Differs from the call above in the false easting alone, which shows that its size caused the
    // refusal.
    EXPECT_NE(lq::make_gk_projcs_wkt("x", "GEOGCS[]", 500000, 117, 1.0).find("500000"), std::string::npos);
}
