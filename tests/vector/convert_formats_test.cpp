// Format conversion (op 21) of a table as other writers leave it: fields
// named FID or GEOM, dates, empty values and numbers right-aligned in their
// fixed-width fields. Every value comes out, as itself, in every format.
#include "tests/support/geo_run.h"
#include "tests/support/shp_bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/vector/vector_oracle.h"
#include "tests/support/file_bytes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace lqtest;

namespace {
struct ConvertTable : ::testing::Test {
    TempFolder tmp;
    std::string in = tmp.file("t.shp");
    void SetUp() override {
        // OGR writes FID into a field-less Shapefile; GEOM and Geom clash
        // with the GeoPackage's geometry column in any case.
        write_shapefile(tmp.file("t"), {{1, {{{1, 2}}}}, {1, {{{3, 4}}}}},
                        {{"FID", 'N', 10}, {"Geom", 'C', 10}, {"DAY", 'D', 8}, {"LEN", 'N', 10, 2}, {"NAME", 'C', 10}},
                        {{"7", "a", "20130102", "12.50", "abc"}, {"9", "b", "00000000", "", ""}}, 1);
    }
};
}  // namespace

TEST_F(ConvertTable, AGeoPackageTakesFieldsNamedFidAndGeomWithEveryValueDatesAndNulls) {
    // Asked for under a Shapefile's name, the GeoPackage gets its own.
    int st = -1;
    const std::string text = run_vector_cli({"21", in, tmp.file("out.shp"), "--values", "1"}, &st);
    EXPECT_EQ(st, 0) << text;
    EXPECT_EQ(text, "OK\n矢量转换完成（输出文件：" + tmp.file("out.gpkg") + "）（字段改名：FID → FID_1、Geom → Geom_1）\n");
    EXPECT_FALSE(std::filesystem::exists(tmp.file("out.shp")));
    const std::string gpkg = tmp.file("out.gpkg");
    std::vector<double> v = ogr_sql_row(gpkg, "SELECT COUNT(*), SUM(FID_1), COUNT(Geom_1), COUNT(DAY), COUNT(NAME), COUNT(LEN), "
                                              "SUM(LEN) FROM out");
    EXPECT_EQ(v, (std::vector<double>{2, 16, 2, 1, 1, 1, 12.5}));
    const std::string info = geo_run_capture({"ogrinfo", "-ro", "-al", gpkg});
    EXPECT_NE(info.find("DAY (Date) = 2013/01/02"), std::string::npos) << info;
    EXPECT_NE(info.find("Geom_1 (String) = b"), std::string::npos) << info;
    EXPECT_NE(info.find("NAME (String) = (null)"), std::string::npos) << info;
    EXPECT_NE(info.find("DAY (Date) = (null)"), std::string::npos) << info;
}

TEST_F(ConvertTable, CsvAndKmlValuesCarryNoPaddingAndEachFormatItsExtension) {
    expect_ok({"21", in, tmp.file("o.shp"), "--values", "4"});
    EXPECT_EQ(slurp(tmp.file("o.csv")),
              "WKT,FID,Geom,DAY,LEN,NAME\nPOINT (1.000000 2.000000),7,a,2013-01-02,12.50,abc\nPOINT (3.000000 4.000000),9,b,,,\n");
    expect_ok({"21", in, tmp.file("o.txt"), "--values", "2"});
    const std::string kml = slurp(tmp.file("o.kml"));
    EXPECT_NE(kml.find("<Data name=\"LEN\"><value>12.50</value></Data>"), std::string::npos) << kml;
    EXPECT_NE(kml.find("<Data name=\"FID\"><value>7</value></Data>"), std::string::npos) << kml;
    EXPECT_EQ(kml.find("> "), std::string::npos) << kml;
    // A name in another case is the format's own.
    expect_ok({"21", in, tmp.file("u.CSV"), "--values", "4"});
    EXPECT_TRUE(std::filesystem::exists(tmp.file("u.CSV")));
    std::vector<double> k = ogr_sql_row(tmp.file("o.kml"), "SELECT COUNT(*) FROM o");
    EXPECT_EQ(k, (std::vector<double>{2}));
}
