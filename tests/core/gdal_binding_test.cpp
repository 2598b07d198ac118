/*
 * Exercises the run-time binding to GDAL and the layers above it: raster information, GeoTIFF
 * creation, spatial references and coordinate transforms. Calls go through one table of function
 * pointers shared by the process, which load_gdal fills and which must be loaded before anything
 * else is used. Some tests set an entry of that table to null to see the operation refuse, then
 * put the saved pointer back before checking results.
 */
#include "core/crs/osr_ops.h"
#include "core/gdal/gdal_api.h"
#include "core/gdal/gdal_handles.h"
#include "core/gdal/raster_dataset.h"
#include "core/platform/platform.h"
#include "tests/support/gdal_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

TEST(GdalBinding, LoadsOnceAndAnswersVersion) {
    ASSERT_TRUE(lq::load_gdal());
    EXPECT_TRUE(lq::gdal_loaded());
    // A second call must succeed as well, since callers may ask for the library more than once.
    EXPECT_TRUE(lq::load_gdal());
    EXPECT_FALSE(lq::gdal_version_num().empty());
    EXPECT_NE(lq::gdal().OCTNewCoordinateTransformation, nullptr);
    EXPECT_NE(lq::gdal().VSIFree, nullptr);
}

TEST(RasterInfo, DescribesSizeBandsGeotransformAndOverviews) {
    lqtest::TempFolder d;
    lqtest::RasterSpec s;
    s.width = 64; s.height = 32; s.bands = 3;
    ASSERT_TRUE(lqtest::make_raster(d.file("测试.tif"), s));
    // The external tool adds overviews at factors 2 and 4, so the 64 x 32 raster gains levels of
    // 32 x 16 and 16 x 8.
    ASSERT_EQ(lq::run_process({"/usr/bin/gdaladdo", "-q", d.file("测试.tif"), "2", "4"}), 0);
    lq::GdalDataset ds;
    ASSERT_TRUE(lq::open_raster(ds, d.file("测试.tif")));
    lq::RasterInfo info;
    ASSERT_TRUE(lq::read_raster_info(ds, info));
    EXPECT_EQ(info.width, 64);
    EXPECT_EQ(info.band_count, 3);
    EXPECT_EQ(info.data_type, 1);
    EXPECT_EQ(info.driver, "GTiff");
    EXPECT_TRUE(info.has_geotransform);
    EXPECT_DOUBLE_EQ(info.origin_y, 3000000);
    // The height is negative because rows run south from the origin at the top.
    EXPECT_DOUBLE_EQ(info.pixel_height, -1);
    ASSERT_EQ(info.overview_sizes.size(), 2u);
    EXPECT_EQ(info.overview_sizes[0], std::make_pair(32, 16));
    EXPECT_NE(info.projection_wkt.find("4547"), std::string::npos);

    s.with_gt = false;
    ASSERT_TRUE(lqtest::make_raster(d.file("nogt.tif"), s));
    ASSERT_TRUE(lq::open_raster(ds, d.file("nogt.tif")));
    // info still holds the first raster's values, so the checks below also show that the read
    // resets them when there is no geotransform.
    ASSERT_TRUE(lq::read_raster_info(ds, info));
    EXPECT_FALSE(info.has_geotransform);
    EXPECT_EQ(info.origin_x, 0);

    // opening another path closes the held dataset even when it fails
    EXPECT_FALSE(lq::open_raster(ds, d.file("missing.tif")));
    EXPECT_FALSE(ds);
}

TEST(RasterInfo, SampleSizesAndPathKinds) {
    // The numbers are GDAL's data type codes; the unknown type 0 counts as 1 byte. Complex types
    // hold two parts, so type 11 takes 2 * 8 = 16.
    struct { int type, size; } sizes[] = {{0, 1}, {1, 1}, {2, 2}, {6, 4}, {7, 8}, {8, 4}, {11, 16}, {12, 8}, {13, 8}, {14, 1}};
    for (auto& s : sizes) EXPECT_EQ(lq::gdal_type_size(s.type), s.size) << s.type;
    struct { const char* path; int kind; } kinds[] = {
        {"IMG.TIF", 1}, {"a.shp", 2}, {"m.osgb", 3}, {"/data.v1/dem", 0}, {"x.txt", 0}, {"noext", 0}};
    for (auto& k : kinds) EXPECT_EQ(lq::classify_path_kind(k.path), k.kind) << k.path;
    // The last dot of the whole path counts, even inside a folder name. The result matches no
    // known extension, which is why this path has kind 0 above.
    EXPECT_EQ(lq::path_extension("/data.v1/dem"), ".v1/dem");
    EXPECT_EQ(lq::lower_extension("A.TIF"), ".tif");
    EXPECT_TRUE(lq::has_extension("a.Shp", ".SHP"));
}

TEST(RasterInfo, CreateIntoMissingFolderFails) {
    lqtest::TempFolder d;
    ASSERT_TRUE(lq::load_gdal());
    std::string msg;
    EXPECT_EQ(lq::create_geotiff(d.file("no/x.tif"), 4, 4, 1, 1, nullptr, nullptr, msg), nullptr);
    // rfind with position 0 tests for a prefix, so further detail may follow the path in the
    // message.
    EXPECT_EQ(msg.rfind("写入输出文件失败（磁盘已满或无写权限）：" + d.file("no/x.tif"), 0), 0u) << msg;
}

TEST(GdalBinding, AFailedLoadIsTriedAgain) {
    // Once the library is bound, load_gdal simply succeeds, so a failed load can only be staged in
    // a process that has not loaded it yet.
    if (lq::gdal_loaded()) GTEST_SKIP() << "GDAL already bound in this process";
    // Static storage keeps the array valid after the test ends, however long the pointer to it is
    // held.
    static const char* const missing[] = {"/nonexistent/libgdal.so.32"};
    lq::set_gdal_library_candidates_for_tests(missing, 1);
    EXPECT_FALSE(lq::load_gdal());
    EXPECT_FALSE(lq::gdal_loaded());
    EXPECT_EQ(lq::gdal_version_num(), "");
    static const char* const real[] = {"libgdal.so.32"};
    lq::set_gdal_library_candidates_for_tests(real, 1);
    EXPECT_TRUE(lq::load_gdal());
    EXPECT_FALSE(lq::gdal_version_num().empty());
}

// A library without an optional entry still loads; the operation that needs
// the entry fails with its own message instead of calling through null.
TEST(GdalBinding, AnUnboundCreateFailsWithItsMessage) {
    ASSERT_TRUE(lq::load_gdal());
    lqtest::TempFolder d;
    auto saved = lq::gdal().GDALCreate;
    lq::gdal().GDALCreate = nullptr;
    std::string msg;
    GDALDatasetH h = lq::create_geotiff(d.file("x.tif"), 4, 4, 1, 1, nullptr, nullptr, msg);
    // Restored before any check, so a failing expectation cannot leave the shared table with a
    // null entry for later tests.
    lq::gdal().GDALCreate = saved;
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(msg.rfind("写入输出文件失败（磁盘已满或无写权限）：" + d.file("x.tif"), 0), 0u) << msg;
    EXPECT_FALSE(fs::exists(d.file("x.tif")));
}

// The one check every operation makes: an entry that is not bound fails it,
// and the check itself never calls through the table.
TEST(GdalBinding, AnUnboundEntryFailsTheCheckOfWhatNeedsIt) {
    ASSERT_TRUE(lq::gdal_ready(&lq::GdalApi::GDALCreate, &lq::GdalApi::OSRNewSpatialReference));
    auto saved = lq::gdal().OSRNewSpatialReference;
    lq::gdal().OSRNewSpatialReference = nullptr;
    const bool srs_bound = lq::gdal_bound(&lq::GdalApi::GDALCreate, &lq::GdalApi::OSRNewSpatialReference);
    // Has to be constructed while the entry is null. It stays empty after the pointer is put back,
    // which is what the later check on it relies on.
    const lq::SpatialRef none;
    lq::gdal().OSRNewSpatialReference = saved;
    EXPECT_FALSE(srs_bound);
    EXPECT_FALSE(none);
    // Only the entries named in the call count, so GDALCreate alone passes.
    EXPECT_TRUE(lq::gdal_bound(&lq::GdalApi::GDALCreate));
    EXPECT_EQ(lq::take_gdal_text(nullptr), "");
}

// EPSG puts latitude first in 4326 and the northing first in the CGCS2000
// zones; every reference the layer makes takes x first all the same, as
// gdaltransform does.
TEST(SpatialRef, TakesLongitudeAndEastingFirstWhateverTheAuthoritysOrder) {
    ASSERT_TRUE(lq::load_gdal());
    lq::SpatialRef geo, zone;
    // One reference is made from a code and the other from WKT, so the axis order is checked for
    // both ways of importing.
    ASSERT_TRUE(geo.import_definition("EPSG:4326"));
    ASSERT_TRUE(zone.import_wkt(lq::epsg_wkt_or_empty(4547)));
    EXPECT_EQ(zone.authority_code(), "4547");
    EXPECT_EQ(zone.name(), "CGCS2000 / 3-degree Gauss-Kruger CM 114E");
    const lq::CoordTransform to_zone(geo, zone);
    ASSERT_TRUE(to_zone);
    // x is the longitude and y the latitude. The point lies 2.4 degrees east of the zone's 114E
    // meridian, so its easting exceeds the 500000 of that meridian by about 205255 m.
    double x = 116.4, y = 39.9, z = 0;
    ASSERT_TRUE(to_zone.transform(1, &x, &y, &z));
    EXPECT_NEAR(x, 705254.66, 0.01);
    EXPECT_NEAR(y, 4421184.04, 0.01);
    lq::SpatialRef bad;
    EXPECT_FALSE(bad.import_wkt("PROJCS[\"cut short\""));
    // A transform built from a reference that failed to import must test false, so callers can
    // check it before use.
    EXPECT_FALSE(lq::CoordTransform(geo, bad));
}
