/*
 * Covers map sheet division, turning photos with EXIF positions into points, matching those points
 * to target layers, and the dispatcher that runs a tool by number. ExifBlob assembles JPEG bytes
 * field by field and put writes them to a TempFolder, so a test can choose byte order,
 * denominators and missing tags, or damage a byte at a known offset. The photo tests then go from
 * file to point layer to matched layer, checking counts and messages on the way. Those byte
 * offsets depend on the exact layout jpeg() produces, so a change there must be carried into the
 * tests that patch or slice the block.
 */
#include "vector/mapsheet.h"
#include "vector/photo_tools.h"
#include "vector/vector_tool.h"

#include "tests/support/geo_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"
#include "tests/support/vec_builder.h"
#include "tests/support/file_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

using namespace lq;
using namespace lqtest;

namespace {
// A JPEG of SOI, an optional APP0, an APP1 EXIF block with a GPS IFD, EOI.
struct ExifBlob {
    // Picks the byte order of the numbers and the II or MM mark at the start of the block.
    bool le = true;
    // The TIFF block under construction. Offsets stored inside it count from its first byte, not
    // from the start of the JPEG.
    std::vector<uint8_t> t;
    void u16(uint32_t v) {
        if (le) { t.push_back(v & 0xFF); t.push_back(v >> 8 & 0xFF); }
        else { t.push_back(v >> 8 & 0xFF); t.push_back(v & 0xFF); }
    }
    void u32(uint32_t v) {
        if (le) for (int i = 0; i < 4; ++i) t.push_back(v >> (8 * i) & 0xFF);
        else for (int i = 3; i >= 0; --i) t.push_back(v >> (8 * i) & 0xFF);
    }
    // lat/lon as (deg, min, sec*100/100), denominators given.
    std::vector<uint8_t> jpeg(bool with_gps, bool with_lon, bool app0, uint32_t den = 1) {
        // Starting empty lets one object produce several photos.
        t.clear();
        t.push_back(le ? 'I' : 'M');
        t.push_back(le ? 'I' : 'M');
        u16(42);
        u32(8);
        u16(1);  // IFD0: one entry
        // Tag 34853 points to the GPS directory. Without GPS the entry becomes an ordinary camera
        // tag of the same size, so the layout stays the same and nothing leads to the position.
        u16(with_gps ? 34853 : 271);
        u16(4);
        u32(1);
        // The 8-byte header, a 2-byte count, one 12-byte entry and the 4-byte link to the next
        // directory end at 26.
        u32(26);
        u32(0);
        int n = with_lon ? 4 : 2;
        u16(n);  // GPS IFD at 26
        // The rationals follow the directory's count, entries and closing link: with four entries
        // that is 26 + 2 + 48 + 4 = 80.
        uint32_t data = 26 + 2 + 12 * n + 4;
        // The latitude reference is two characters of text. Values of up to four bytes sit in the
        // entry itself, hence the zero padding.
        u16(1); u16(2); u32(2); t.push_back('N'); t.push_back(0); t.push_back(0); t.push_back(0);
        u16(2); u16(5); u32(3); u32(data);
        if (with_lon) {
            u16(3); u16(2); u32(2); t.push_back('W'); t.push_back(0); t.push_back(0); t.push_back(0);
            // The latitude takes three rationals of 8 bytes, so the longitude starts 24 bytes
            // later.
            u16(4); u16(5); u32(3); u32(data + 24);
        }
        u32(0);
        // 30 degrees 12 minutes is 30.2. Scaling both halves by den leaves the value unchanged,
        // while den 0 turns each rational into 0/0.
        for (uint32_t v : {30u, 12u, 0u}) { u32(v * den); u32(den); }
        // 120 + 30/60 + 36/3600 = 120.51, west. These bytes are written even when no entry refers
        // to them.
        for (uint32_t v : {120u, 30u, 36u}) { u32(v * den); u32(den); }
        std::vector<uint8_t> j{0xFF, 0xD8};
        if (app0) {
            const uint8_t a0[] = {0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
            j.insert(j.end(), a0, a0 + sizeof a0);
        }
        // The segment length counts its own two bytes and the six of "Exif" with two zeros, but
        // not the marker.
        size_t len = t.size() + 8;
        j.insert(j.end(), {0xFF, 0xE1, uint8_t(len >> 8), uint8_t(len & 0xFF), 'E', 'x', 'i', 'f', 0, 0});
        j.insert(j.end(), t.begin(), t.end());
        // These closing six bytes, an empty scan header and the end marker, are what the mutation
        // test cuts off again.
        j.insert(j.end(), {0xFF, 0xDA, 0, 2, 0xFF, 0xD9});
        return j;
    }
};
void put(const std::string& p, const std::vector<uint8_t>& b) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
}  // namespace

TEST(VectorMapsheet, RectangularSheetsNamesAndNeighbours) {
    std::vector<MapSheet> s;
    std::string msg;
    ASSERT_TRUE(mapsheet_compute({0, 1000, 500000, 3000000, 501000, 3001000}, s, msg));
    // Sheets at 1:1000 are 500 m on a side, so a square kilometre takes 2 x 2. Names give the
    // south-west corner in kilometres, north first.
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0].name, "J 3000-500");
    std::string csv = mapsheet_adjacency_csv(s);
    // The columns are the sheet, then its south, north, east and west neighbours. This one is the
    // south-west corner, so south and west are dashes.
    EXPECT_NE(csv.find("\nJ 3000-500,-,J 3000.5-500,J 3000-500.5,-\n"), std::string::npos) << csv;
    ASSERT_TRUE(mapsheet_compute({1, 1000, 500000, 3000000, 501000, 3000500}, s, msg));
    // Sheets of this kind are 400 m wide and 500 m high: 1000 m needs three columns, the last one
    // partly outside the range, and 500 m needs one row. The letters alternate along the row.
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].name, "J 3000-500a");
    EXPECT_EQ(s[1].name, "J 3000-500.4b");
    EXPECT_EQ(s[2].name, "J 3000-500.8a");
    // 100000 sheets are allowed, one more row or column is not.
    EXPECT_TRUE(mapsheet_compute({0, 500, 0, 0, 250 * 400, 250 * 250}, s, msg)) << msg;
    EXPECT_EQ(s.size(), 100000u);
    // One more metre opens a 401st column, and 401 x 250 = 100250 passes the limit.
    EXPECT_FALSE(mapsheet_compute({0, 500, 0, 0, 250 * 400 + 1, 250 * 250}, s, msg));
    EXPECT_EQ(msg, "图幅数量超 10 万，请缩小范围");
    // At 250 m a sheet this is 4e9 columns by 4e9 rows. The product, 1.6e19, does not fit a signed
    // 64-bit integer, so the limit must hold without a wrapped count slipping under it.
    EXPECT_FALSE(mapsheet_compute({0, 500, 0, 0, 1e12, 1e12}, s, msg));
    EXPECT_FALSE(mapsheet_compute({0, 20000, 0, 0, 10, 10}, s, msg));
    EXPECT_EQ(msg, "矩形分幅不支持该比例尺");
    EXPECT_EQ(format_trimmed(12.0), "12");
    EXPECT_EQ(format_trimmed(12.5), "12.5");
    EXPECT_EQ(format_trimmed(0.25), "0.25");
}

TEST(VectorMapsheet, GaussKrugerAndTrapezoidSheets) {
    double x, y, lon, lat;
    gk_forward(kCgcs2000, 120, 120.5, 30.2, x, y);
    // The easting reads as zone 40 (120 / 3) in front, then the 500000 m offset plus 48146 m east
    // of the central meridian.
    EXPECT_NEAR(x, 40548146.4135, 0.01);
    EXPECT_NEAR(y, 3342389.8992, 0.01);
    gk_inverse(kCgcs2000, 120, x, y, lon, lat);
    // The way back must agree to 1e-8 degrees, about a millimetre on the ground.
    EXPECT_NEAR(lon, 120.5, 1e-8);
    EXPECT_NEAR(lat, 30.2, 1e-8);
    std::vector<MapSheet> s;
    std::string msg;
    ASSERT_TRUE(mapsheet_compute({2, 10000, x, y, x + 100, y + 100}, s, msg)) << msg;
    ASSERT_FALSE(s.empty());
    // H is the eighth 4-degree row, 28 to 32 N, and 51 the 6-degree column from 120 to 126 E. G
    // stands for 1:10000.
    EXPECT_EQ(s[0].name.substr(0, 4), "H51G");
    EXPECT_FALSE(mapsheet_compute({2, 10000, 500000, y, 500100, y + 100}, s, msg));  // no zone number
    EXPECT_FALSE(mapsheet_compute({2, 1000000, x, y, x + 100, y + 100}, s, msg));
    EXPECT_EQ(msg, "梯形分幅不支持该比例尺");
}

TEST(VectorMapsheet, TrapezoidSheetsOutsideRowsAToVAreRefusedNotMisnamed) {
    // South of the equator, past 88 degrees north or past the pole the row
    // character would fall outside A..V.
    const MapSheetParams cases[] = {{2, 500, 40500000, 9.99e6, 40500100, 9.9901e6},
                                    {2, 500, 40500000, -1e9, 40500100, -1e9 + 100},
                                    {2, 10000, 40500000, -3e5, 40500100, -3e5 + 100},
                                    {2, 10000, 40500000, 1e15, 40500100, 1e15 + 100}};
    // Rows are 4 degrees high and start at the equator with A, so V ends at 88 N. Three hundred
    // kilometres south is about -2.7 degrees, row -1, and the character before A. The refusal must
    // also leave the list empty, so no caller can pick up a misnamed sheet.
    for (const MapSheetParams& p : cases) {
        std::vector<MapSheet> s;
        std::string msg;
        EXPECT_FALSE(mapsheet_compute(p, s, msg)) << p.ymin << " " << (s.empty() ? "" : s[0].name);
        EXPECT_TRUE(s.empty());
    }
}

TEST(VectorMapsheet, ToolWritesSetAndTable) {
    TempFolder tmp;
    std::string msg;
    ASSERT_TRUE(tool_mapsheet_index({0, 1000, 500000, 3000000, 501000, 3001000}, tmp.file("s.shp"), tmp.file("s.csv"), msg)) << msg;
    EXPECT_EQ(msg, "已生成图幅 4 幅");
    VectorLayer l = vec_read_layer(tmp.file("s.shp"));
    ASSERT_EQ(l.features.size(), 4u);
    EXPECT_EQ(l.features[0].attrs[1], "1:1000");
    std::string csv = slurp(tmp.file("s.csv"));
    // rfind with position 0 can match at the very start alone, so this is a prefix test.
    EXPECT_EQ(csv.rfind("\xEF\xBB\xBF图幅号,南邻,北邻,东邻,西邻\n", 0), 0u);
}

TEST(VectorMapsheet, TrapezoidSheetNumbersHaveTheNationalTenCharacterForm) {
    // Near Beijing (116.3 E, 39.9 N): the sheet of each scale by the
    // national rule, rows counted from the north edge of the 1:1,000,000
    // sheet J50 and columns from its west edge.
    double x, y;
    gk_forward(kCgcs2000, 117, 116.3, 39.9, x, y);
    // The degrees are the height and width of one sheet, fractions of the 4 by 6 degrees of the
    // 1:1,000,000 sheet. The last column is how many digits the row and the column number each
    // take.
    const struct {
        int scale;
        char letter;
        double dlat, dlon;  // degrees
        int digits;
    } scales[] = {{500000, 'B', 2, 3, 3},           {250000, 'C', 1, 1.5, 3},          {100000, 'D', 1.0 / 3, 0.5, 3},
                  {50000, 'E', 1.0 / 6, 0.25, 3},   {25000, 'F', 1.0 / 12, 0.125, 3},  {10000, 'G', 1.0 / 24, 1.0 / 16, 3},
                  {5000, 'H', 1.0 / 48, 1.0 / 32, 3}, {2000, 'I', 1.0 / 96, 1.0 / 64, 3}, {1000, 'J', 1.0 / 192, 1.0 / 128, 3},
                  {500, 'K', 1.0 / 384, 1.0 / 256, 4}};
    for (const auto& sc : scales) {
        std::vector<MapSheet> s;
        std::string msg;
        // A range of one centimetre lies inside a single sheet at each of these scales, so the
        // expected count is 1.
        ASSERT_TRUE(mapsheet_compute({2, sc.scale, x, y, x + 0.01, y + 0.01}, s, msg)) << msg;
        ASSERT_EQ(s.size(), 1u) << sc.scale;
        // For 1:10000 the row is 0.1 x 24 = 2.4, so 3, and the column 2.3 x 16 = 36.8, so 37,
        // which gives J50G003037.
        int row = static_cast<int>(std::floor((40.0 - 39.9) / sc.dlat)) + 1;
        int col = static_cast<int>(std::floor((116.3 - 114.0) / sc.dlon)) + 1;
        char want[32];
        std::snprintf(want, sizeof want, "J50%c%0*d%0*d", sc.letter, sc.digits, row, sc.digits, col);
        EXPECT_EQ(s[0].name, want) << sc.scale;
        // Four characters of prefix and two numbers of three digits make 10; the four-digit
        // numbers of 1:500 make 12.
        EXPECT_EQ(s[0].name.size(), sc.digits == 3 ? 10u : 12u);
    }
}

TEST(VectorPhotos, PhotosWithALatitudeOutOfRangeAreSkippedAndCounted) {
    TempFolder tmp;
    ExifBlob le;
    put(tmp.file("good.jpg"), le.jpeg(true, true, false));
    // One changed byte of the latitude's degrees: 30 becomes 4,473,954-odd.
    std::vector<uint8_t> bad = le.jpeg(true, true, false);
    // The JPEG start takes 2 bytes and the segment head 10, and the latitude lies 80 into the
    // block, so its first numerator starts at 92. Little-endian order puts the high byte 3 further
    // on. The sum holds for a photo without APP0 and with all four GPS entries.
    const size_t lat_degrees = 2 + 10 + 26 + 2 + 12 * 4 + 4 + 3;  // high byte of the first numerator
    bad[lat_degrees] = 0x10;
    put(tmp.file("bad.jpg"), bad);
    double lon, lat, alt;
    bool has_alt;
    std::string time, msg;
    EXPECT_FALSE(read_exif_gps(tmp.file("bad.jpg"), lon, lat, has_alt, alt, time, msg));
    EXPECT_EQ(msg, "GPS 经纬度超出范围");
    ASSERT_TRUE(tool_photos_to_points(tmp.path(), tmp.file("p.shp"), msg)) << msg;
    EXPECT_EQ(msg, "影像转点完成: 1 点（1 张无定位已跳过）");
    VectorLayer l = vec_read_layer(tmp.file("p.shp"));
    ASSERT_EQ(l.features.size(), 1u);
    EXPECT_NEAR(l.features[0].points[0].y, 30.2, 1e-9);
}

// A receiver without a fix writes 0/0 for every rational: the photo has no
// position, and is never placed at (0, 0).
TEST(VectorPhotos, APhotoWhoseRationalsAreZeroOverZeroIsSkippedAndCounted) {
    TempFolder tmp;
    ExifBlob le;
    put(tmp.file("fix.jpg"), le.jpeg(true, true, false));
    put(tmp.file("nofix.jpg"), le.jpeg(true, true, false, 0));
    double lon = 5, lat = 5, alt;
    bool has_alt;
    std::string time, msg;
    EXPECT_FALSE(read_exif_gps(tmp.file("nofix.jpg"), lon, lat, has_alt, alt, time, msg));
    EXPECT_EQ(msg, "GPS 未定位（经纬度为 0/0）");
    int st = -1;
    // The same folder goes through the command-line tool as operation 35, which prints OK and then
    // the message.
    EXPECT_EQ(geo_run_capture({bin_dir() + "/lq-run-tool", "--vector", "35", tmp.path(), tmp.file("p.shp")}, "", &st),
              "OK\n影像转点完成: 1 点（1 张无定位已跳过）\n");
    VectorLayer l = vec_read_layer(tmp.file("p.shp"));
    ASSERT_EQ(l.features.size(), 1u);
    EXPECT_NEAR(l.features[0].points[0].y, 30.2, 1e-9);
    // Without any photo that has a fix, the skipped one is named with why.
    std::filesystem::remove(tmp.file("fix.jpg"));
    std::filesystem::remove(tmp.file("p.shp"));
    EXPECT_FALSE(tool_photos_to_points(tmp.path(), tmp.file("q.shp"), msg));
    EXPECT_NE(msg.find("nofix.jpg(GPS 未定位（经纬度为 0/0）)"), std::string::npos) << msg;
}

TEST(VectorPhotos, TheMatchRadiusIsInMetresOnLongitudeLatitudeLayers) {
    TempFolder tmp;
    ExifBlob le;
    put(tmp.file("a.jpg"), le.jpeg(true, true, false));  // 30.2 N, 120.51 W
    std::string msg;
    ASSERT_TRUE(tool_photos_to_points(tmp.path(), tmp.file("p.shp"), msg)) << msg;
    // A point target 0.001 degrees of latitude north of the photo: 111 m.
    vec_write_layer(tmp.file("t.shp"), {vec_point(-120.51, 30.201, {"t"})}, {vec_field("N")}, kWgs84Prj);
    // The target is 111 m away, beyond 100 and within 120. Were the radius taken in degrees, even
    // 100 would reach it.
    ASSERT_TRUE(tool_match_photos(tmp.file("p.shp"), tmp.file("t.shp"), tmp.file("m.shp"), 100, msg)) << msg;
    EXPECT_EQ(msg, "影像匹配完成: 0 要素挂接照片");
    ASSERT_TRUE(tool_match_photos(tmp.file("p.shp"), tmp.file("t.shp"), tmp.file("m.shp"), 120, msg)) << msg;
    EXPECT_EQ(msg, "影像匹配完成: 1 要素挂接照片");
}

TEST(VectorPhotos, PhotosAreBroughtIntoAProjectedTargetsSystemBeforeTheMetresAreMeasured) {
    TempFolder tmp;
    ExifBlob le;
    put(tmp.file("a.jpg"), le.jpeg(true, true, false));  // 30.2 N, 120.51 W
    std::string msg;
    ASSERT_TRUE(tool_photos_to_points(tmp.path(), tmp.file("p.shp"), msg)) << msg;
    // Targets centred 111 m north of the photo, south of it and around it,
    // put into UTM zone 10 by GDAL.
    vec_write_layer(tmp.file("geo.shp"),
                    {vec_polygon(vec_rect(-120.5101, 30.2009, -120.5099, 30.2011), {"north"}),
                     vec_polygon(vec_rect(-120.52, 30.19, -120.5, 30.195), {"south"}),
                     vec_polygon(vec_rect(-120.52, 30.195, -120.5, 30.205), {"around"})},
                    {vec_field("N")}, kWgs84Prj);
    int st = -1;
    // The output path comes before the input in ogr2ogr's arguments. The test needs GDAL's
    // command-line tools to be installed, and the status check below stops it if the conversion
    // failed.
    geo_run_capture({"ogr2ogr", "-t_srs", "EPSG:32610", tmp.file("utm.shp"), tmp.file("geo.shp")}, "", &st);
    ASSERT_EQ(st, 0);
    ASSERT_TRUE(tool_match_photos(tmp.file("p.shp"), tmp.file("utm.shp"), tmp.file("m.shp"), 100, msg)) << msg;
    // The polygon containing the photo is the one match at 100 m. The northern one joins at 120,
    // while the southern one, 0.005 degrees or some 550 m away, stays out of both.
    EXPECT_EQ(msg, "影像匹配完成: 1 要素挂接照片");
    VectorLayer l = vec_read_layer(tmp.file("m.shp"));
    ASSERT_EQ(l.features.size(), 3u);
    EXPECT_EQ(l.features[2].attrs[1], "a.jpg") << "the polygon around the photo";
    EXPECT_GT(l.features[0].points[0].x, 100000) << "the target keeps its own metres";
    ASSERT_TRUE(tool_match_photos(tmp.file("p.shp"), tmp.file("utm.shp"), tmp.file("m.shp"), 120, msg)) << msg;
    EXPECT_EQ(msg, "影像匹配完成: 2 要素挂接照片");
    // Photos whose system is unknown cannot be placed in the target's.
    vec_write_layer(tmp.file("bare.shp"), {vec_point(-120.51, 30.2, {"a.jpg"})}, {vec_field("FILE")});
    EXPECT_FALSE(tool_match_photos(tmp.file("bare.shp"), tmp.file("utm.shp"), tmp.file("m3.shp"), 100, msg));
    EXPECT_NE(msg.find("坐标系不一致"), std::string::npos) << msg;
}

TEST(VectorPhotos, ExifVariantsAndFolderTool) {
    TempFolder tmp;
    ExifBlob le, be;
    be.le = false;
    put(tmp.file("a.jpg"), le.jpeg(true, true, true));
    // Big-endian, with denominators of 100 and an upper-case extension, yet it must give the same
    // position as a.jpg.
    put(tmp.file("B.JPG"), be.jpeg(true, true, false, 100));
    put(tmp.file("c.jpeg"), le.jpeg(false, true, false));
    put(tmp.file("d.jpe"), le.jpeg(true, true, false));
    double lon, lat, alt;
    bool has_alt;
    std::string time, msg;
    ASSERT_TRUE(read_exif_gps(tmp.file("a.jpg"), lon, lat, has_alt, alt, time, msg)) << msg;
    EXPECT_NEAR(lat, 30.2, 1e-12);
    EXPECT_NEAR(lon, -120.51, 1e-12);
    ASSERT_TRUE(read_exif_gps(tmp.file("B.JPG"), lon, lat, has_alt, alt, time, msg)) << msg;
    EXPECT_NEAR(lon, -120.51, 1e-12);
    EXPECT_FALSE(read_exif_gps(tmp.file("c.jpeg"), lon, lat, has_alt, alt, time, msg));
    EXPECT_EQ(msg, "照片无 GPS 定位");
    // The extension keeps this file out of the folder run below, so it does not disturb the counts
    // there.
    put(tmp.file("nolon.bin"), le.jpeg(true, false, false));
    EXPECT_FALSE(read_exif_gps(tmp.file("nolon.bin"), lon, lat, has_alt, alt, time, msg));
    EXPECT_EQ(msg, "GPS 经纬度不完整");
    // A lying count inside the block fails cleanly, whatever it says.
    std::vector<uint8_t> bad = le.jpeg(true, true, false);
    // Twelve bytes of JPEG lead-in, then 44 into the block: the count of the latitude entry. Its
    // low two bytes turn 3 into 65535 rationals, over 500 KB in a block of little more than a
    // hundred bytes.
    bad[12 + 10 + 8 + 26] = 0xFF;
    bad[12 + 10 + 8 + 27] = 0xFF;
    put(tmp.file("bad.bin"), bad);
    // The outcome is left unchecked; the point is that the call returns.
    read_exif_gps(tmp.file("bad.bin"), lon, lat, has_alt, alt, time, msg);
    ASSERT_TRUE(tool_photos_to_points(tmp.path(), tmp.file("p.shp"), msg)) << msg;
    // a.jpg and B.JPG give the points and c.jpeg is the one skipped. d.jpe has a position but
    // appears in neither number, so its extension is not picked up by the folder scan.
    EXPECT_EQ(msg, "影像转点完成: 2 点（1 张无定位已跳过）");
    VectorLayer l = vec_read_layer(tmp.file("p.shp"));
    ASSERT_EQ(l.features.size(), 2u);
    // Upper case sorts before lower case in byte order, which puts B.JPG ahead of a.jpg. The
    // joined names further down follow the same order.
    EXPECT_EQ(l.features[0].attrs[0], "B.JPG");
    EXPECT_EQ(l.features[0].attrs[2], " -120.51000000");
    EXPECT_EQ(slurp(tmp.file("p.cpg")), "65001");

    vec_write_layer(tmp.file("t.shp"), {vec_polygon(vec_rect(-121, 30, -120, 31), {"t"})}, {vec_field("N")},
                    kWgs84Prj);
    // A negative radius does not rule out a polygon that contains the photos.
    ASSERT_TRUE(tool_match_photos(tmp.file("p.shp"), tmp.file("t.shp"), tmp.file("m.shp"), -5, msg)) << msg;
    EXPECT_EQ(msg, "影像匹配完成: 1 要素挂接照片");
    l = vec_read_layer(tmp.file("m.shp"));
    EXPECT_EQ(l.features[0].attrs[1], "B.JPG;a.jpg");
    // This projection has a name but no parameters, so there is nothing to convert the photos with
    // and the match must fail.
    vec_write_layer(tmp.file("proj.shp"), {vec_polygon(vec_rect(0, 0, 1, 1), {"t"})}, {vec_field("N")},
                    "PROJCS[\"CGCS2000_3_Degree_GK_Zone_40\"]");
    EXPECT_FALSE(tool_match_photos(tmp.file("p.shp"), tmp.file("proj.shp"), tmp.file("m2.shp"), 10, msg));
}

TEST(VectorDispatch, RunsOnAWorkerAndReportsThroughTheSink) {
    TempFolder tmp;
    vec_write_layer(tmp.file("a.shp"), {vec_polygon(vec_rect(0, 0, 1, 1), {"a"})}, {vec_field("N")});
    // Written by the worker through the sink callbacks, which reach it by the user pointer. It has
    // to outlive both runs, hence the wait after each start.
    struct State {
        std::mutex m;
        std::vector<int> progress;
        int done = 0;
        bool ok = false;
        std::string msg;
        std::thread::id thread;
    } st;
    VectorRunSink sink;
    sink.user = &st;
    sink.progress = [](void* u, int p) {
        auto* s = static_cast<State*>(u);
        std::lock_guard<std::mutex> lk(s->m);
        s->progress.push_back(p);
    };
    sink.done = [](void* u, bool ok, const std::string& msg) {
        auto* s = static_cast<State*>(u);
        std::lock_guard<std::mutex> lk(s->m);
        s->done++;
        s->ok = ok;
        s->msg = msg;
        s->thread = std::this_thread::get_id();
    };
    ASSERT_TRUE(vector_tool_callback(8, tmp.file("a.shp").c_str(), tmp.file("o.shp").c_str(), 0, 0, 0, "", sink));
    // The values below are read without the lock, which relies on the run having ended here.
    wait_vector_runs();
    EXPECT_EQ(st.done, 1);
    EXPECT_TRUE(st.ok) << st.msg;
    EXPECT_NE(st.thread, std::this_thread::get_id());
    ASSERT_FALSE(st.progress.empty());
    EXPECT_EQ(st.progress.back(), 100);
    // A true return means the run was started, not that it succeeded. The unknown number is
    // reported later through done, which fires once per run, so the counter reaches 2.
    ASSERT_TRUE(vector_tool_callback(99, "", "", 0, 0, 0, nullptr, sink));
    wait_vector_runs();
    EXPECT_EQ(st.done, 2);
    EXPECT_FALSE(st.ok);
    EXPECT_EQ(st.msg, "未知的矢量工具（操作码 99）");
    std::string msg;
    // A parameter that is not a number is turned away before the tool runs, with a message of its
    // own.
    EXPECT_FALSE(run_vector_op(0, tmp.file("a.shp"), tmp.file("o.shp"), NAN, 0, 0, "", msg));
    EXPECT_EQ(msg, "参数无效");
}

TEST(VectorDispatch, EveryOpAnswersWithAResultOrAMessage) {
    TempFolder tmp;
    vec_write_layer(tmp.file("poly.shp"),
                    {vec_polygon(vec_rect(0, 0, 10, 10), {"a", "1"}, {vec_rect(2, 2, 3, 3)}), vec_polygon(vec_rect(5, 5, 15, 15), {"b", "2"})},
                    {vec_field("N"), vec_field("K")});
    vec_write_layer(tmp.file("line.shp"), {vec_line({{0, 0}, {5, 5}, {10, 0}}, {"l"})}, {vec_field("N")});
    vec_write_layer(tmp.file("pts.shp"), {vec_point(5, 5, {"p"})}, {vec_field("N")});
    {
        // The scope closes the file, so its three lines are on disk before the operations read it.
        std::ofstream f(tmp.file("c.txt"));
        f << "0 0\n1 0\n1 1\n";
    }
    const int ops[] = {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 12, 14, 16, 17, 18, 21, 23, 24, 25, 27, 28, 29,
                       30, 31, 32, 33, 34, 35, 36, 40, 41, 42, 43, 44};
    // Each operation meets polygons, lines, points, a text file and a path that does not exist, so
    // most pairs do not suit each other. Success is not required; failing without a message is
    // what breaks the contract with the caller.
    for (const char* in : {"poly.shp", "line.shp", "pts.shp", "c.txt", "missing.shp"}) {
        for (int op : ops) {
            // Names depend on the operation and not on the input, so later rounds run over the
            // output of earlier ones.
            std::string out = tmp.file("o" + std::to_string(op) + (op == 40 ? ".csv" : op == 16 ? "" : ".shp"));
            std::string text = op == 5 ? tmp.file("poly.shp") : op == 33 ? tmp.file("pts.shp") : tmp.file("poly.shp");
            std::string msg;
            bool ok = run_vector_op(op, tmp.file(in), out, 1, 1, 0, text, msg);
            EXPECT_TRUE(ok || !msg.empty()) << "op " << op << " on " << in;
        }
    }
}

TEST(VectorPhotos, MutatedExifBlocksNeverReadOutside) {
    ExifBlob le;
    std::vector<uint8_t> jpeg = le.jpeg(true, true, false);
    // Cuts the 12 bytes in front of the TIFF block and the 6 behind it, since parse_exif_gps takes
    // the bare block.
    std::vector<uint8_t> tiff(jpeg.begin() + 12, jpeg.end() - 6);
    // A fixed seed makes every run try the same mutations, so a failure can be repeated. It must
    // not be 0, because the shifts and XORs below would then yield 0 forever.
    uint64_t s = 7;
    auto rnd = [&] {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    };
    int ok = 0;
    for (int k = 0; k < 3000; ++k) {
        std::vector<uint8_t> m = tiff;
        int flips = 1 + static_cast<int>(rnd() % 4);
        for (int f = 0; f < flips; ++f) m[rnd() % m.size()] = static_cast<uint8_t>(rnd());
        // Besides one to four overwritten bytes, up to 15 bytes go from the end, so stored offsets
        // can point past the data. The min keeps the unsigned subtraction from wrapping.
        m.resize(m.size() - std::min<size_t>(m.size(), rnd() % 16));
        ExifGps g;
        std::string msg;
        ok += parse_exif_gps(m.data(), m.size(), g, msg);
    }
    // Some damaged blocks must still parse. If none did, the loop would have tried little more
    // than the early refusals.
    EXPECT_GT(ok, 0);
}
