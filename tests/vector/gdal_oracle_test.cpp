// Outputs of the vector tools read back by GDAL/SpatiaLite, an independent
// reader: every polygon valid, areas as expected.
#include "core/platform/platform.h"
#include "vector/buffer.h"
#include "vector/overlay.h"

#include "tests/support/temp_dir.h"
#include "tests/support/vec_builder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace lq;
using namespace lqtest;

namespace {
// (valid count, feature count, total area) through ogr2ogr's SQLite dialect;
// false when the tool or SpatiaLite is not there.
bool oracle(const std::string& shp, const std::string& layer, int& valid, int& count, double& area) {
    // With no ogr2ogr on the machine the helper returns false, and the ASSERT_TRUE around it makes
    // the test fail, not skip.
    std::string ogr = find_program({"ogr2ogr"});
    if (ogr.empty()) return false;
    std::string csv = shp + ".oracle.csv";
    // The Shapefile driver names a layer after its file without the extension, so layer has to
    // match shp. ST_IsValid gives 1 for a valid geometry, so the sum v equals n only when no
    // polygon fails.
    int rc = run_process({ogr, "-q", "-f", "CSV", csv, shp, "-dialect", "sqlite", "-sql",
                          "SELECT SUM(ST_IsValid(geometry)) AS v, COUNT(*) AS n, SUM(ST_Area(geometry)) AS a FROM \"" +
                              layer + "\""});
    if (rc != 0) return false;
    std::ifstream f(csv);
    std::string header, line;
    if (!std::getline(f, header) || !std::getline(f, line)) return false;
    // A row such as 2,2,288.0 becomes 2 2 288.0, which the stream can split at blanks.
    for (char& c : line)
        if (c == ',' || c == '"') c = ' ';
    std::istringstream in(line);
    // For a layer without features both sums are NULL, so three numbers cannot be read and the
    // result is false.
    return static_cast<bool>(in >> valid >> count >> area);
}
}  // namespace

TEST(VectorOracle, OverlayAndBufferOutputsAreValidPolygons) {
    TempFolder tmp;
    vec_write_layer(tmp.file("a.shp"),
                    {vec_polygon(vec_rect(0, 0, 10, 10), {"a"}, {vec_rect(2, 2, 4, 4)}), vec_polygon(vec_rect(20, 0, 30, 10), {"b"})},
                    {vec_field("N")});
    vec_write_layer(tmp.file("b.shp"), {vec_polygon(vec_rect(5, 5, 25, 15), {"c"})}, {vec_field("M")});
    std::string msg;
    ASSERT_TRUE(tool_union(tmp.file("a.shp"), tmp.file("b.shp"), tmp.file("u.shp"), msg)) << msg;
    int valid = 0, count = 0;
    double area = 0;
    ASSERT_TRUE(oracle(tmp.file("u.shp"), "u", valid, count, area)) << "ogr2ogr with SpatiaLite";
    EXPECT_EQ(valid, count);
    // Layer a covers 96 + 100 and b covers 200. They share a 5 x 5 piece in each square of a,
    // which the union counts once: 346.
    EXPECT_NEAR(area, 196 + 200 - 25 - 25, 1e-6);
    ASSERT_TRUE(tool_buffer(tmp.file("a.shp"), tmp.file("buf.shp"), 1, msg)) << msg;
    ASSERT_TRUE(oracle(tmp.file("buf.shp"), "buf", valid, count, area));
    EXPECT_EQ(valid, count);
    EXPECT_NEAR(area, 144 + 144, 1e-6);  // the 2 x 2 hole shrinks away by 1 on each side
    ASSERT_TRUE(tool_identity(tmp.file("a.shp"), tmp.file("b.shp"), tmp.file("id.shp"), msg)) << msg;
    ASSERT_TRUE(oracle(tmp.file("id.shp"), "id", valid, count, area));
    EXPECT_EQ(valid, count);
    // Identity cuts a along b but adds no ground of b, so the area of a stays.
    EXPECT_NEAR(area, 196, 1e-6);
    ASSERT_TRUE(tool_dissolve(tmp.file("u.shp"), tmp.file("d.shp"), -1, msg)) << msg;
    ASSERT_TRUE(oracle(tmp.file("d.shp"), "d", valid, count, area));
    EXPECT_EQ(valid, count);
    // The pieces of the union written above merge into one feature, because b bridges the gap
    // between the two squares of a.
    EXPECT_EQ(count, 1);
    EXPECT_NEAR(area, 346, 1e-6);
}
