// The topology check's tolerances are metres: a layer in longitude and
// latitude is checked as its projected copy is, and never prints degrees as
// metres.
#include "core/crs/builtin_wkt.h"
#include "tests/support/geo_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"
#include "tests/support/vec_builder.h"
#include "tests/vector/vector_oracle.h"
#include "tests/support/file_bytes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

using namespace lq;
using namespace lqtest;

namespace {

// Moves a ring into zone 38 of the CGCS2000 3-degree Gauss-Kruger system,
// on its central meridian at 30 degrees north.
Ring at_zone38(Ring r) {
    // 38500000 is the zone prefix 38 followed by the 500000 m false easting, so x = 0 falls on the
    // 114 degree meridian. A corner at x = 10 becomes 38500010, ten metres east of it.
    for (Point2d& p : r) p = {p.x + 38500000, p.y + 3320000};
    return r;
}

std::string summary_of(const std::vector<std::string>& args) {
    // The status starts at -1, so a run that never reports one fails the check. The check does not
    // stop the test, and the caller still compares the text.
    int st = -1;
    std::string out = run_vector_cli(args, &st);
    EXPECT_EQ(st, 0) << out;
    return out;
}

}  // namespace

TEST(TopologyLonLat, AWgs84CopyOfAProjectedLayerGivesTheProjectedResult) {
    TempFolder tmp;
    const std::string gk = cgcs2000_gk_wkt(true, 38, 0);
    // Expected counts: a, b and twin overlap pairwise, giving 3; the gap runs from 15 to 15.03;
    // twin repeats a. The micro rectangle covers 0.005 square metres, and the bow-tie's two lobes
    // cancel to a signed area of zero, which makes 2 micro faces.
    vec_write_layer(tmp.file("poly.shp"),
                    {vec_polygon(at_zone38(vec_rect(0, 0, 10, 10)), {"a"}), vec_polygon(at_zone38(vec_rect(5, 0, 15, 10)), {"b"}),
                     vec_polygon(at_zone38(vec_rect(15.03, 0, 20, 10)), {"gap"}),
                     vec_polygon(at_zone38(vec_rect(30, 0, 30.1, 0.05)), {"micro"}),
                     vec_polygon(at_zone38(vec_rect(40, 0, 60, 0.025)), {"sliver"}),
                     vec_polygon(at_zone38({{70, 0}, {72, 2}, {72, 0}, {70, 2}}), {"bow-tie"}),
                     vec_polygon(at_zone38(vec_rect(0, 0, 10, 10)), {"twin"})},
                    {vec_field("N")}, gk);
    // Five dangling ends: two of "alone", two of "road" and the free end of "spur", whose other
    // end touches the inside of "road" at (205, 0).
    vec_write_layer(tmp.file("line.shp"),
                    {vec_line(at_zone38({{100, 100}, {110, 100}}), {"alone"}), vec_line(at_zone38({{200, 0}, {210, 0}}), {"road"}),
                     vec_line(at_zone38({{205, 0}, {205, 5}}), {"spur"})},
                    {vec_field("N")}, gk);
    // The copies are made by ogr2ogr, so the coordinates in degrees do not come from the code
    // under test.
    for (const char* n : {"poly", "line"}) {
        int st = -1;
        geo_run_capture({"ogr2ogr", "-t_srs", "EPSG:4326", tmp.file(std::string(n) + "_wgs84.shp"), tmp.file(std::string(n) + ".shp")},
                        "", &st);
        ASSERT_EQ(st, 0);
    }
    const std::string poly = "OK\n拓扑检查完成: 自相交 1 / 重叠 3 / 缝隙 1 / 细缝 1 / 重复 1 / 微面 2 / 悬挂 0（明细见 CSV）\n";
    const std::string line = "OK\n拓扑检查完成: 自相交 0 / 重叠 0 / 缝隙 0 / 细缝 0 / 重复 0 / 微面 0 / 悬挂 5（明细见 CSV）\n";
    EXPECT_EQ(summary_of({"40", tmp.file("poly.shp"), tmp.file("p.csv"), "--values", "0.01"}), poly);
    EXPECT_EQ(summary_of({"40", tmp.file("poly_wgs84.shp"), tmp.file("pw.csv"), "--values", "0.01"}), poly);
    EXPECT_EQ(summary_of({"40", tmp.file("line.shp"), tmp.file("l.csv"), "--values", "0.01"}), line);
    EXPECT_EQ(summary_of({"40", tmp.file("line_wgs84.shp"), tmp.file("lw.csv"), "--values", "0.01"}), line);
    // The report of the copy places each problem in degrees and measures in metres.
    std::istringstream csv(slurp(tmp.file("pw.csv")));
    std::string row;
    // The header line is dropped here so that only problems are counted.
    std::getline(csv, row);
    int rows = 0;
    while (std::getline(csv, row)) {
        ++rows;
        std::vector<std::string> cols;
        std::stringstream ss(row);
        for (std::string c; std::getline(ss, c, ',');) cols.push_back(c);
        ASSERT_GE(cols.size(), 8u) << row;
        // The split ignores quoting, so a comma inside a text column adds columns. Counting from
        // the end still finds the coordinates.
        const double x0 = std::stod(cols[cols.size() - 4]), y0 = std::stod(cols[cols.size() - 3]);
        // 0.01 degree is roughly a kilometre, far more than the layer's extent, yet metres left in
        // this column would miss it by millions.
        EXPECT_NEAR(x0, 114.0, 0.01) << row;
        EXPECT_NEAR(y0, 30.0, 0.01) << row;
        if (cols[0] == "缝隙") {
            // In degrees the 0.03 m gap would be about 0.0000003 and would print as zero.
            EXPECT_NE(row.find("间距 0.030"), std::string::npos) << row;
        }
        if (cols[0] == "微面") {
            EXPECT_NE(row.find("面积 0.00"), std::string::npos) << row;
        }
        if (cols[0] == "自相交") {
            EXPECT_NE(row.find("交点(114.000"), std::string::npos) << row;
        }
    }
    // 9 is the sum of the summary's counts, 1 + 3 + 1 + 1 + 1 + 2. It also fails an empty report,
    // for which the loop would check nothing.
    EXPECT_EQ(rows, 9);
    EXPECT_NE(slurp(tmp.file("lw.csv")).find("端点(114.00"), std::string::npos);
}

TEST(TopologyLonLat, ChinasValidBoundaryHasNoProblemInDegreesAsInAnEqualAreaCopy) {
    TempFolder tmp;
    const std::string src = source_dir() + "/tests/data/shp/boundaries.shp";
    int st = -1;
    // One country is taken out first, so neighbours cannot add overlaps or gaps to the result.
    geo_run_capture({"ogr2ogr", "-where", "name='China'", tmp.file("china.shp"), src}, "", &st);
    ASSERT_EQ(st, 0);
    geo_run_capture({"ogr2ogr", "-t_srs", "+proj=aea +lat_1=25 +lat_2=47 +lon_0=105 +datum=WGS84", tmp.file("china_aea.shp"),
                     tmp.file("china.shp")},
                    "", &st);
    ASSERT_EQ(st, 0);
    const std::string none = "OK\n拓扑检查完成: 自相交 0 / 重叠 0 / 缝隙 0 / 细缝 0 / 重复 0 / 微面 0 / 悬挂 0（明细见 CSV）\n";
    EXPECT_EQ(summary_of({"40", tmp.file("china.shp"), tmp.file("c.csv"), "--values", "0.01"}), none);
    EXPECT_EQ(summary_of({"40", tmp.file("china_aea.shp"), tmp.file("a.csv"), "--values", "0.01"}), none);
}
