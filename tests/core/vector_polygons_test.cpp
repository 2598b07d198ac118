/*
 * Has ogr2ogr turn WKT in a CSV into real vector files, then reads them back through
 * read_vector_polygons. One test compares the rings and attributes across dimensions and formats;
 * the other guards how the .prj beside a dataset is looked up. Both need /usr/bin/ogr2ogr and stop
 * if the conversion fails.
 */
#include "core/gdal/raster_dataset.h"
#include "core/platform/platform.h"
#include "core/vector/shp_reader.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {
// Builds a vector file with GDAL's own ogr2ogr from a CSV with a WKT column.
bool ogr_from_wkt(const std::string& csv, const std::string& out, const std::vector<std::string>& extra) {
    // The open option tells the CSV driver which column holds the geometry. The options in extra
    // go last.
    std::vector<std::string> argv = {"/usr/bin/ogr2ogr", "-q", out, csv, "-oo", "GEOM_POSSIBLE_NAMES=WKT"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return lq::run_process(argv) == 0;
}
}  // namespace

TEST(VectorPolygons, ReadsRingsOfEveryDimensionAndKind) {
    lqtest::TempFolder d;
    std::ofstream(d.file("p.csv")) << "id,name,WKT\n"
                                      "1,甲,\"POLYGON((0 0,10 0,10 10,0 10,0 0),(2 2,3 2,3 3,2 3,2 2))\"\n"
                                      "2,乙,\"MULTIPOLYGON(((20 0,30 0,30 10,20 0)),((40 0,50 0,50 10,40 0)))\"\n";
    struct Case {
        std::string file;
        std::vector<std::string> opts;
    } cases[] = {
        {"xy.shp", {"-nlt", "MULTIPOLYGON", "-lco", "ENCODING=UTF-8"}},
        {"xym.shp", {"-nlt", "MULTIPOLYGON", "-dim", "XYM", "-lco", "ENCODING=UTF-8"}},
        {"xyzm.gpkg", {"-nlt", "MULTIPOLYGON", "-dim", "XYZM"}},
    };
    for (auto& c : cases) {
        ASSERT_TRUE(ogr_from_wkt(d.file("p.csv"), d.file(c.file), c.opts)) << c.file;
        lq::GdalDataset owner;
        lq::VectorReadResult r;
        ASSERT_TRUE(lq::read_vector_polygons(owner, d.file(c.file), r)) << c.file << r.error;
        EXPECT_TRUE(r.ok);
        ASSERT_EQ(r.geometries.size(), 4u) << c.file;  // outer, hole, two parts
        for (auto& g : r.geometries) EXPECT_EQ(g.kind, 2);
        // Geometry 1 is the hole of the first polygon, with its closing point kept: four corners
        // plus the repeat.
        EXPECT_EQ(r.geometries[1].points.size(), 5u);
        ASSERT_GE(r.field_names.size(), 2u);
        // Index 1 is the name column, after id. The Shapefile cases ask for UTF-8 so that the
        // Chinese text survives the conversion.
        EXPECT_EQ(r.first_values[1], "甲");
    }
    lq::GdalDataset owner;
    lq::VectorReadResult r;
    EXPECT_FALSE(lq::read_vector_polygons(owner, d.file("missing.shp"), r));
    // The message must contain the path exactly as it was passed in.
    EXPECT_EQ(r.error, "无法打开矢量数据：" + d.file("missing.shp"));
}

TEST(VectorPolygons, ADotInAFolderNameDoesNotNameTheProj) {
    lqtest::TempFolder d;
    std::filesystem::create_directories(d.file("maps.v1/shapes"));
    std::ofstream(d.file("p.csv")) << "id,WKT\n1,\"POLYGON((0 0,10 0,10 10,0 10,0 0))\"\n";
    ASSERT_TRUE(ogr_from_wkt(d.file("p.csv"), d.file("maps.v1/shapes/a.shp"), {"-nlt", "POLYGON"}));
    // Cutting the path maps.v1/shapes at its last dot leaves "maps", so a careless extension swap
    // would pick up this file. The empty prj expected below shows that it was not taken.
    std::ofstream(d.file("maps.prj")) << "PROJCS[\"not this layer's\"]";
    lq::GdalDataset owner;
    lq::VectorReadResult r;
    // GDAL opens a folder of Shapefiles as one dataset; its path has no extension.
    ASSERT_TRUE(lq::read_vector_polygons(owner, d.file("maps.v1/shapes"), r)) << r.error;
    EXPECT_EQ(r.geometries.size(), 1u);
    EXPECT_EQ(r.prj, "");
}
