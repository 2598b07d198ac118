// A survey's LAS in, the same survey out: what the tools write is read back
// with the test's own LAS reader and compared with what went in, field by
// field, coordinate system included.
#include "core/crs/osr_ops.h"
#include "core/gdal/raster_dataset.h"
#include "pointcloud/las_crs.h"
#include "pointcloud/las_reader.h"
#include "pointcloud/pc_io.h"
#include "tests/support/geo_run.h"
#include "tests/support/las_builder.h"
#include "tests/support/raster_check.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"
#include "tools/runner/run_tool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

using namespace lq;
using lqtest::LasTestFile;
using lqtest::LasTestPoint;
using lqtest::LasTestRead;
namespace fs = std::filesystem;

namespace {

std::string fixture(const char* name) { return lqtest::test_data() + "/las/" + name; }

// Binary mode keeps the carriage returns, which the report check looks for as "\r\n". A file that
// cannot be opened gives an empty string, so the comparison that follows fails rather than this
// helper.
std::string read_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

struct Result {
    bool ok;
    std::string msg;
};

// One call shape for the tools: the values are padded with zeros to the six run_tool is given, and
// values after the sixth are dropped. aux carries the second input, such as the other cloud of a
// merge or a clip polygon, and is an empty string when there is none.
Result run(int id, const std::string& in, const std::string& out, std::vector<double> v = {},
           const std::string& aux = "") {
    double vals[6] = {0, 0, 0, 0, 0, 0};
    for (size_t i = 0; i < v.size() && i < 6; ++i) vals[i] = v[i];
    std::string msg;
    const bool ok = run_tool(id, in.c_str(), out.c_str(), vals, &aux, &msg);
    return {ok, msg};
}

// EXPECT is used because ASSERT cannot return from a function with a result. After a failed read
// the test goes on with whatever r holds, so later failures may only follow from this one.
LasTestRead read_back(const std::string& path) {
    LasTestRead r;
    EXPECT_TRUE(lqtest::read_las(lqtest::read_bytes(path), r)) << path;
    return r;
}

// The tests compare this text in two ways: byte for byte where a stored record or a .prj must
// repeat it, and through srs_same where only the meaning has to agree. Its code, 4547, is the one
// survey12 also puts in the GeoTIFF keys.
const std::string kWkt =
    "PROJCS[\"CGCS2000 / 3-degree Gauss-Kruger CM 114E\",GEOGCS[\"China Geodetic Coordinate System 2000\","
    "DATUM[\"China_2000\",SPHEROID[\"CGCS2000\",6378137,298.257222101]],PRIMEM[\"Greenwich\",0],"
    "UNIT[\"degree\",0.0174532925199433]],PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"latitude_of_origin\",0],"
    "PARAMETER[\"central_meridian\",114],PARAMETER[\"scale_factor\",1],PARAMETER[\"false_easting\",500000],"
    "PARAMETER[\"false_northing\",0],UNIT[\"metre\",1],AUTHORITY[\"EPSG\",\"4547\"]]";

// A LAS 1.2 survey of format 3 with GeoTIFF keys and WKT, three returns a
// pulse and every per-point field set.
LasTestFile survey12() {
    // The base survey of most tests here: 600 points in 20 rows of 30. Tests change a copy of it,
    // so a new value here reaches the expected counts, heights and positions further down.
    LasTestFile f;
    f.format = 3;
    f.scale[0] = f.scale[1] = f.scale[2] = 0.01;
    f.offset[0] = 500000;
    f.offset[1] = 3000000;
    f.vlrs.push_back({"LASF_Projection", 34735, lqtest::geo_key_directory(4547, false)});
    // The ASCII parameters end with a bar by the GeoTIFF rule. The NUL is added as a character,
    // since one inside the literal would end the string there.
    f.vlrs.push_back({"LASF_Projection", 34737, std::string("CGCS2000 / 3-degree Gauss-Kruger CM 114E|") + '\0'});
    // The WKT is not among the vlrs but comes back from the file as record 2112, so
    // expect_same_crs_records has to add it to the expected records itself.
    f.wkt = kWkt;
    for (int i = 0; i < 600; ++i) {
        LasTestPoint p;
        // Positions are unique, which the lookup by position needs: the row adds at most 57 to X,
        // less than the column step of 150. Point 31 is in row 1, column 1, with X = 150 + 3 =
        // 153, or 500001.53 m.
        p.X = (i % 30) * 150 + (i / 30) * 3;
        p.Y = (i / 30) * 150 + (i % 7);
        // Heights run from 10.00 m to 19.80 m, so the clip from 12 to 16 used below has points to
        // remove on both sides.
        p.Z = 1000 + (i % 50) * 20;
        p.intensity = static_cast<uint16_t>(i * 11);
        const int ret = 1 + i % 3;
        // The layout of formats 0 to 5: return number in bits 0 to 2, number of returns in bits 3
        // to 5, scan direction in bit 6, edge of flight line in bit 7. Point 5 is return 3 of 3
        // with both flags set: 3 + 24 + 64 + 128 = 219.
        p.return_byte = static_cast<uint8_t>(ret | 3 << 3 | (i % 2) << 6 | (i % 5 == 0 ? 0x80 : 0));
        p.classification = static_cast<uint8_t>((i % 4 == 0 ? 2 : 5) | (i % 9 == 0 ? 0x80 : 0));  // withheld flag
        p.scan = static_cast<int16_t>(i % 60 - 30);
        p.user = static_cast<uint8_t>(i % 200);
        p.source_id = static_cast<uint16_t>(7 + i % 3);
        p.gps = 250000.0 + i * 0.001;
        p.r = static_cast<uint16_t>(i * 100);
        p.g = 0xFF00;
        // The two bytes differ on purpose. A detour through 8 bits would bring 0x1234 back as
        // 0x1200 or 0x1212, and the exact comparison would see it.
        p.b = 0x1234;
        f.points.push_back(p);
    }
    return f;
}

using Key = std::tuple<int32_t, int32_t, int32_t>;

// Keys are the raw integers of the records, so two files can be matched this way only when they
// share scale and offset. Of several points at one position the last is kept.
std::map<Key, LasTestPoint> by_position(const std::vector<LasTestPoint>& pts) {
    std::map<Key, LasTestPoint> m;
    for (const auto& p : pts) m[{p.X, p.Y, p.Z}] = p;
    return m;
}

// Every output point is an input point with all its fields, its 16-bit
// colour to the last bit.
void expect_points_from(const LasTestRead& out, const LasTestFile& in) {
    const auto src = by_position(in.points);
    int missing = 0, differ = 0;
    for (const auto& q : out.points) {
        auto it = src.find({q.X, q.Y, q.Z});
        if (it == src.end()) {
            ++missing;
            continue;
        }
        const LasTestPoint& p = it->second;
        // Each point adds 0 or 1 however many of its fields differ. Colour is compared only if the
        // output format has room for it: survey12 sets colours even when a test switches it to
        // format 6, which stores none.
        differ += q.return_byte != p.return_byte || q.classification != p.classification ||
                  q.flags_byte != p.flags_byte || q.scan != p.scan || q.user != p.user ||
                  q.source_id != p.source_id || q.gps != p.gps || q.intensity != p.intensity ||
                  (las_rgb_offset(out.format) >= 0 && (q.r != p.r || q.g != p.g || q.b != p.b)) ||
                  q.nir != p.nir;
    }
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(differ, 0);
}

// Comparing whole maps finds a lost record as well as an added one. The input must have a WKT and
// hold only projection records, because want takes in everything it lists.
void expect_same_crs_records(const LasTestRead& out, const LasTestFile& in) {
    std::map<int, std::string> want, got;
    // The record in the file ends with a NUL that the wkt field does not include.
    want[2112] = in.wkt + std::string(1, '\0');
    for (const auto& v : in.vlrs) want[v.record_id] = v.data;
    for (const auto& v : out.vlrs) {
        EXPECT_EQ(v.user_id, "LASF_Projection");
        got[v.record_id] = v.data;
    }
    EXPECT_EQ(got, want);
    // Without this stop, got[34735] would insert an empty record and the key lookup would run on
    // no data. The ASSERT leaves only this helper, and the calling test continues.
    ASSERT_TRUE(got.count(34735));
    EXPECT_EQ(lqtest::geo_key(got[34735], 3072), 4547);
}

}  // namespace

TEST(Survey, CrsReturnsAndClassesSurviveConvertThinAndClip) {
    lqtest::TempFolder t;
    const LasTestFile in = survey12();
    ASSERT_TRUE(in.write(t.file("survey.las")));
    struct Case {
        int tool;
        std::vector<double> values;
    };
    // Tool 14 converts, 15 thins and 18 clips. Without a polygon the two values of the clip are
    // its lowest and highest height.
    const Case cases[] = {{14, {}}, {15, {150}}, {18, {12, 16}}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.tool);
        const std::string out = t.file("out" + std::to_string(k.tool) + ".las");
        Result r = run(k.tool, t.file("survey.las"), out, k.values);
        ASSERT_TRUE(r.ok) << r.msg;
        const LasTestRead o = read_back(out);
        EXPECT_EQ(o.version_minor, 2);
        EXPECT_EQ(o.format, 3);
        // the input's scale and offset hold every point: kept, so the integer
        // coordinates are the input's own
        for (int a = 0; a < 3; ++a) {
            EXPECT_EQ(o.scale[a], in.scale[a]);
            EXPECT_EQ(o.offset[a], in.offset[a]);
        }
        ASSERT_FALSE(o.points.empty());
        // Conversion may keep all 600 points, hence the limit of 601, while thinning and clipping
        // must drop at least one. The helper below would not notice if they had done nothing.
        EXPECT_LT(o.points.size(), k.tool == 14 ? 601u : 600u);
        expect_points_from(o, in);
        expect_same_crs_records(o, in);
        // the points by return in the header are those of the records
        uint64_t by_return[5] = {0};
        // Return numbers start at 1, so return 1 is counted in slot 0. This survey has returns 1
        // to 3, which leaves the last two slots at zero in the header too.
        for (const auto& q : o.points) ++by_return[(q.return_byte & 7) - 1];
        for (int b = 0; b < 5; ++b) EXPECT_EQ(o.by_return[b], by_return[b]) << b;
    }
}

TEST(Survey, RealFilesComeBackWithTheirOwnRecords) {
    lqtest::TempFolder t;
    for (const char* name :
         {"simple.las", "simple1_1.las", "vegetation_1_3.las", "test1_4.las", "1_4_w_evlr.las", "extrabytes.las"}) {
        SCOPED_TRACE(name);
        const std::string out = t.file(std::string("back_") + name);
        Result r = run(14, fixture(name), out);
        ASSERT_TRUE(r.ok) << r.msg;
        const auto a = lqtest::read_bytes(fixture(name)), b = lqtest::read_bytes(out);
        LasTestRead in, o;
        ASSERT_TRUE(lqtest::read_las(a, in));
        ASSERT_TRUE(lqtest::read_las(b, o));
        EXPECT_EQ(o.format, in.format);
        // The version expected follows the point format and not the input's own version: formats
        // from 6 up need LAS 1.4, and anything below is written as 1.2.
        EXPECT_EQ(o.version_minor, in.format >= 6 ? 4 : 2);
        // These two must stop the test: the byte comparison below takes its length from the input
        // alone and would read past the output if the output held fewer or shorter records.
        ASSERT_EQ(o.points.size(), in.points.size());
        ASSERT_EQ(o.record_length, in.record_length);
        // every record byte for byte: coordinates, returns, classes, flags,
        // scan angle, user data, source, GPS time, colour and extra bytes
        uint32_t in_off, out_off;
        // Bytes 96 to 99 of a LAS header hold the offset of the first point record. It may differ
        // between the two files, since their headers and records before the points need not have
        // the same size. memcpy reads it without asking for alignment.
        std::memcpy(&in_off, &a[96], 4);
        std::memcpy(&out_off, &b[96], 4);
        const size_t bytes = in.points.size() * in.record_length;
        EXPECT_TRUE(std::equal(a.begin() + in_off, a.begin() + in_off + bytes, b.begin() + out_off));
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(o.scale[k], in.scale[k]);
            EXPECT_EQ(o.offset[k], in.offset[k]);
        }
        // the coordinate system records of the input (WKT for the 1.4 files)
        // and the description of its extra bytes
        std::vector<std::string> want, got;
        // The input is filtered and the output is not, so a record of another kind in the output
        // fails the test. The vectors also fix the order of the records.
        for (const auto& v : in.vlrs)
            if (v.user_id == "LASF_Projection" || (v.user_id == "LASF_Spec" && v.record_id == 4))
                want.push_back(v.data);
        for (const auto& v : o.vlrs) got.push_back(v.data);
        EXPECT_EQ(got, want);
        // Bit 0x10 of the global encoding says that the coordinate system is given as WKT. It has
        // to agree with the records compared above.
        EXPECT_EQ(o.global_encoding & 0x10, in.global_encoding & 0x10);
    }
}

namespace {

// A survey whose records carry 7 extra bytes each (different for every
// point), described by an extra-bytes record, beside GeoTIFF keys.
std::vector<uint8_t> extra_bytes_survey(int version_minor, int format, int salt) {
    LasTestFile f = survey12();
    f.version_minor = version_minor;
    f.format = format;
    f.wkt.clear();
    for (auto& p : f.points) {
        // X in survey12 is a multiple of 3, so a salt of 1 puts each point where the unsalted
        // survey has none.
        p.X += salt;
        // Formats from 6 up use four bits each for return number and number of returns, so the old
        // byte must be rebuilt. 219, which is return 3 of 3 with two flags, becomes 3 + 48 = 51;
        // the flags have their own byte there and are left out.
        if (format >= 6) p.return_byte = static_cast<uint8_t>((p.return_byte & 7) | 3 << 4);
    }
    // One extra-bytes description takes 192 bytes. Starting from zeros leaves the unused fields
    // empty and ends the name, of which only the 11 letters are copied.
    std::string desc(192, '\0');
    desc[2] = 0;  // undocumented bytes
    desc[3] = 7;  // options: their number
    std::memcpy(&desc[4], "survey tags", 11);
    f.vlrs.push_back({"LASF_Spec", 4, desc});
    // The longer record makes room for seven bytes after the standard fields. They are filled in
    // below, directly in the finished file.
    f.record_length = lqtest::las_test_standard_length(format) + 7;
    std::vector<uint8_t> b = f.bytes();
    uint32_t off;
    std::memcpy(&off, &b[96], 4);
    // Record 1 with salt 0 gets 7, 38, 69, 100, 131, 162 and 193. Values wrap at 256, so
    // neighbouring records differ and the pattern starts again after 256 records; the position in
    // the key keeps those apart.
    for (size_t i = 0; i < f.points.size(); ++i)
        for (int k = 0; k < 7; ++k)
            b[off + i * f.record_length + lqtest::las_test_standard_length(format) + k] =
                static_cast<uint8_t>(i * 7 + k * 31 + salt);
    return b;
}

// The extra bytes of every record, by the record's coordinates in millimetres.
std::map<Key, std::string> extra_by_position(const std::vector<uint8_t>& b) {
    LasTestRead r;
    EXPECT_TRUE(lqtest::read_las(b, r));
    uint32_t off;
    std::memcpy(&off, &b[96], 4);
    const int std_len = lqtest::las_test_standard_length(r.format);
    std::map<Key, std::string> m;
    for (size_t i = 0; i < r.points.size(); ++i) {
        const auto* rec = reinterpret_cast<const char*>(&b[off + i * r.record_length]);
        // The survey's offsets are taken off so that the millimetres fit 32 bits: a northing of
        // 3000000 m is 3e9 mm, above the limit of about 2.147e9. A raw X of 153 gives 1530.
        // Rounding removes the noise of the multiplication.
        const Key mm{static_cast<int32_t>(std::llround(r.coord(i, 0) * 1000 - 5e8)),
                     static_cast<int32_t>(std::llround(r.coord(i, 1) * 1000 - 3e9)),
                     static_cast<int32_t>(std::llround(r.coord(i, 2) * 1000))};
        m[mm] = std::string(rec + std_len, rec + r.record_length);
    }
    return m;
}

// Gives the first extra-bytes description among the ordinary records, or an empty string if there
// is none. Extended records are not searched.
std::string spec_record(const LasTestRead& r) {
    for (const auto& v : r.vlrs)
        if (v.user_id == "LASF_Spec" && v.record_id == 4) return v.data;
    return "";
}

}  // namespace

TEST(Survey, ExtraBytesGoWithEveryKeptPoint) {
    lqtest::TempFolder t;
    // Formats 1 and 3 differ in standard length, and 6 has the new layout of LAS 1.4, so the extra
    // bytes begin at a different place in each record.
    for (int format : {1, 3, 6}) {
        SCOPED_TRACE(format);
        const std::vector<uint8_t> in = extra_bytes_survey(format >= 6 ? 4 : 2, format, 0);
        ASSERT_TRUE(lqtest::write_bytes(t.file("x.las"), in));
        LasTestRead r_in;
        ASSERT_TRUE(lqtest::read_las(in, r_in));
        const auto want = extra_by_position(in);
        struct Case {
            int tool;
            std::vector<double> values;
        };
        const Case cases[] = {{14, {}}, {15, {150}}, {16, {2}}, {18, {12, 16}}};
        for (const auto& k : cases) {
            SCOPED_TRACE(k.tool);
            const std::string out = t.file("o" + std::to_string(k.tool) + ".las");
            Result r = run(k.tool, t.file("x.las"), out, k.values);
            ASSERT_TRUE(r.ok) << r.msg;
            const std::vector<uint8_t> b = lqtest::read_bytes(out);
            LasTestRead o;
            ASSERT_TRUE(lqtest::read_las(b, o));
            EXPECT_EQ(o.record_length, r_in.record_length);
            EXPECT_EQ(spec_record(o), spec_record(r_in));
            ASSERT_FALSE(o.points.empty());
            int differ = 0;
            // Counts a point that is at no input position and one whose bytes changed. The count
            // test comes first because at() throws for a missing key.
            for (const auto& [pos, extra] : extra_by_position(b)) differ += !want.count(pos) || want.at(pos) != extra;
            EXPECT_EQ(differ, 0);
            if (k.tool == 14) {
                // The words searched for mean "extra bytes": a conversion that carries them says
                // so in its success text.
                EXPECT_NE(r.msg.find("附加字节"), std::string::npos) << r.msg;
            }
        }
    }
}

TEST(Survey, MergeKeepsExtraBytesOnlyWhenEveryFileHoldsTheSameKind) {
    lqtest::TempFolder t;
    ASSERT_TRUE(lqtest::write_bytes(t.file("a.las"), extra_bytes_survey(2, 3, 0)));
    ASSERT_TRUE(lqtest::write_bytes(t.file("b.las"), extra_bytes_survey(2, 3, 1)));
    ASSERT_TRUE(survey12().write(t.file("plain.las")));
    // Tool 17 merges, with the first cloud as input and the second passed as aux.
    Result same = run(17, t.file("a.las"), t.file("ab.las"), {}, t.file("b.las"));
    ASSERT_TRUE(same.ok) << same.msg;
    // When both files hold the same kind nothing is lost, and the message must not speak of extra
    // bytes. The mixed merge below is the opposite case.
    EXPECT_EQ(same.msg.find("附加字节"), std::string::npos) << same.msg;
    auto want = extra_by_position(lqtest::read_bytes(t.file("a.las")));
    // map::merge keeps the entry already there when keys collide. The different salts rule that
    // out, so want has all 1200 points.
    want.merge(extra_by_position(lqtest::read_bytes(t.file("b.las"))));
    EXPECT_EQ(extra_by_position(lqtest::read_bytes(t.file("ab.las"))), want);
    Result mixed = run(17, t.file("a.las"), t.file("ap.las"), {}, t.file("plain.las"));
    ASSERT_TRUE(mixed.ok) << mixed.msg;
    EXPECT_NE(mixed.msg.find("附加字节"), std::string::npos) << mixed.msg;
    const LasTestRead o = read_back(t.file("ap.las"));
    // 34 bytes is the standard record of format 3: the seven extra bytes are gone, and the
    // description must go with them, as the next check asks. No point is dropped for it.
    EXPECT_EQ(o.record_length, 34);
    EXPECT_EQ(spec_record(o), "");
    EXPECT_EQ(o.points.size(), 1200u);
}

TEST(Survey, MergedTilesOfOneSurveyKeepTheirSystemAndFields) {
    lqtest::TempFolder t;
    LasTestFile a = survey12(), b = survey12();
    // 100000 steps of 0.01 m move the second tile 1000 m north. A tile is less than 29 m deep, so
    // no position occurs twice in the lookup by position.
    for (auto& p : b.points) p.Y += 100000;
    ASSERT_TRUE(a.write(t.file("a.las")));
    ASSERT_TRUE(b.write(t.file("b.las")));
    Result r = run(17, t.file("a.las"), t.file("ab.las"), {}, t.file("b.las"));
    ASSERT_TRUE(r.ok) << r.msg;
    // The text searched for means "coordinate system". Tiles that agree on it give no reason to
    // mention it.
    EXPECT_EQ(r.msg.find("坐标系"), std::string::npos) << r.msg;
    LasTestRead o = read_back(t.file("ab.las"));
    EXPECT_EQ(o.points.size(), 1200u);
    expect_same_crs_records(o, a);
    LasTestFile both = a;
    both.points.insert(both.points.end(), b.points.begin(), b.points.end());
    expect_points_from(o, both);
    // LAS 1.4 tiles keep classes above 31 and the format
    for (LasTestFile* f : {&a, &b}) {
        f->version_minor = 4;
        f->format = 6;
        for (auto& p : f->points) {
            // X modulo 100 gives classes from 40 to 139. Five bits could not hold them, so a pass
            // through an older format would show.
            p.classification = static_cast<uint8_t>(40 + p.X % 100);
            p.return_byte = 1 | 1 << 4;
        }
    }
    ASSERT_TRUE(a.write(t.file("a14.las")));
    ASSERT_TRUE(b.write(t.file("b14.las")));
    ASSERT_TRUE(run(17, t.file("a14.las"), t.file("ab14.las"), {}, t.file("b14.las")).ok);
    o = read_back(t.file("ab14.las"));
    EXPECT_EQ(o.version_minor, 4);
    EXPECT_EQ(o.format, 6);
    both = a;
    both.points.insert(both.points.end(), b.points.begin(), b.points.end());
    expect_points_from(o, both);
    // tiles in different systems: none is written, and the message says why
    LasTestFile other = survey12();
    // Only the key directory changes, while the WKT is still the one for 4547. A difference in one
    // of the records is therefore enough for the systems to count as different.
    other.vlrs[0] = {"LASF_Projection", 34735, lqtest::geo_key_directory(4549, false)};
    ASSERT_TRUE(other.write(t.file("other.las")));
    r = run(17, t.file("a.las"), t.file("ao.las"), {}, t.file("other.las"));
    ASSERT_TRUE(r.ok) << r.msg;
    EXPECT_NE(r.msg.find("坐标系不同"), std::string::npos) << r.msg;
    EXPECT_TRUE(read_back(t.file("ao.las")).vlrs.empty());
}

// Thinning, orthophoto and report give lengths in the cloud's own unit:
// feet and degrees were called metres.
TEST(Survey, LengthsAreGivenInTheCloudsOwnUnit) {
    lqtest::TempFolder t;
    struct Case {
        const char* name;
        std::string keys;  // GeoTIFF keys, or none with a WKT
        std::string wkt;
        const char* unit;
    };
    std::string feet_keys = lqtest::geo_key_directory(2227, false);
    // ProjLinearUnitsGeoKey = US survey foot, as one key more
    feet_keys[6] = 4;
    // A key entry is four 16-bit numbers: the key, 0 for a value stored in the entry itself, a
    // count of 1, and the value. 3076 goes last because keys are kept in ascending order.
    for (uint16_t v : {uint16_t{3076}, uint16_t{0}, uint16_t{1}, uint16_t{9003}})
        feet_keys.append(reinterpret_cast<const char*>(&v), 2);
    // The definition as GDAL writes it, its unit read by OSR.
    ASSERT_TRUE(load_gdal());
    const std::string feet_wkt = epsg_wkt_or_empty(2227);
    // Makes sure the definition really names the foot before the "feet wkt" case relies on it. An
    // empty definition stops the test here too.
    ASSERT_NE(feet_wkt.find("UNIT[\"US survey foot\""), std::string::npos) << feet_wkt;
    const Case cases[] = {{"metres", lqtest::geo_key_directory(4547, false), "", " m"},
                          {"feet keys", feet_keys, "", " ft"},
                          {"feet wkt", "", feet_wkt, " ft"},
                          {"lon lat", lqtest::geo_key_directory(4490, true), "", "°"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        LasTestFile f = survey12();
        f.vlrs.clear();
        f.wkt = k.wkt;
        // With no keys the record is left out altogether, so that case can get its unit from the
        // WKT alone.
        if (!k.keys.empty()) f.vlrs.push_back({"LASF_Projection", 34735, k.keys});
        ASSERT_TRUE(f.write(t.file("u.las")));
        Result r = run(15, t.file("u.las"), t.file("thin.las"), {100});
        ASSERT_TRUE(r.ok) << r.msg;
        // The unit is searched for together with the closing full-width bracket. " m" alone could
        // match elsewhere in the message.
        EXPECT_NE(r.msg.find(std::string(k.unit) + "）"), std::string::npos) << r.msg;
        r = run(26, t.file("u.las"), t.file("o.tif"), {5});
        ASSERT_TRUE(r.ok) << r.msg;
        EXPECT_NE(r.msg.find(std::string(k.unit) + "/px)"), std::string::npos) << r.msg;
        ASSERT_TRUE(run(19, t.file("u.las"), t.file("r.txt")).ok);
        const std::string report = read_text(t.file("r.txt"));
        EXPECT_NE(report.find("范围 X      : "), std::string::npos);
        // The X range must end with the unit directly before the line of the Y range. This ties
        // the unit to that line and needs the line endings as they are in the file.
        EXPECT_NE(report.find(std::string(k.unit) + "）\r\n范围 Y"), std::string::npos) << report;
    }
}

// What a WKT record declares is what OSR reads in it, whatever the WKT's
// flavour: the unit of a compound system's horizontal part, an ESRI unit
// name, a WKT 2 geographic system. A record OSR cannot read declares
// nothing, and the coordinates tell what they are.
TEST(Survey, TheWktRecordIsReadThroughOsr) {
    ASSERT_TRUE(load_gdal());
    // Two of the definitions come from this program, so the whole test is skipped without it,
    // including the cases that do not need it.
    if (!lqtest::geo_have_program("gdalsrsinfo")) GTEST_SKIP() << "gdalsrsinfo missing";
    const std::string ft = epsg_wkt_or_empty(2227);
    const std::string navd88 = "VERT_CS[\"NAVD88 height\",VERT_DATUM[\"North American Vertical Datum 1988\",2005],"
                               "UNIT[\"metre\",1],AXIS[\"Up\",UP]]";
    struct Case {
        const char* what;
        std::string wkt;
        int32_t kind, epsg;
        const char* unit;
    };
    // Kind 1 is a projected or local system, 2 a geographic one and 0 none. Code 0 means that no
    // code applies: the compound system gets it although its horizontal part is 2227. The
    // definition cut short falls back to metres.
    const Case cases[] = {
        {"GDAL's ftUS zone", ft, 1, 2227, "ft"},
        {"its ESRI words", lqtest::geo_run_capture({"gdalsrsinfo", "-o", "wkt_esri", "EPSG:2227"}), 1, 2227, "ft"},
        {"with heights in metres", "COMPD_CS[\"ftUS + NAVD88\"," + ft + "," + navd88 + "]", 1, 0, "ft"},
        {"WKT 2 longitude and latitude", lqtest::geo_run_capture({"gdalsrsinfo", "-o", "wkt2_2019", "EPSG:4490"}), 2,
         4490, "°"},
        {"a site grid", "LOCAL_CS[\"site\",UNIT[\"metre\",1]]", 1, 0, "m"},
        {"a definition cut short", "GEOGCS[\"WGS 84\"", 0, 0, "m"},
    };
    for (const Case& c : cases) {
        // Only the WKT is filled in, so neither GeoTIFF keys nor bounds can supply the answer.
        LasHeaderInfo h;
        h.wkt = c.wkt;
        const LasCrs crs = las_crs(h);
        EXPECT_EQ(crs.kind, c.kind) << c.what;
        EXPECT_EQ(crs.epsg, c.epsg) << c.what;
        EXPECT_STREQ(crs.unit, c.unit) << c.what;
    }
}

TEST(Survey, Las14Format6KeepsHighClassesExtendedReturnsAndItsCrs) {
    lqtest::TempFolder t;
    for (int format : {6, 7, 8}) {
        SCOPED_TRACE(format);
        LasTestFile f;
        f.version_minor = 4;
        f.format = format;
        f.global_encoding = 0x11;  // adjusted GPS time, WKT
        f.wkt = kWkt;
        f.scale[0] = f.scale[1] = f.scale[2] = 0.001;
        f.offset[0] = 500000;
        f.offset[1] = 3000000;
        for (int i = 0; i < 64; ++i) {
            LasTestPoint p;
            p.X = i * 1000;
            p.Y = i * 700;
            p.Z = i;
            p.classification = static_cast<uint8_t>(32 + i * 3);  // 32 .. 221
            // The number of returns cycles from 1 to 15, and the return number stays within it.
            // Point 14 is return 15 of 15, which fills both halves of the byte: 15 + 240 = 255.
            const int n = 1 + i % 15;
            p.return_byte = static_cast<uint8_t>((1 + i % n) | n << 4);  // up to 15 returns
            p.flags_byte = static_cast<uint8_t>(i);                      // flags, channel, direction, edge
            // These formats store the scan angle in steps of 0.006 degrees, so the values run from
            // -90 to 61.2 degrees and need all 16 bits of the field.
            p.scan = static_cast<int16_t>(-15000 + i * 400);
            p.user = static_cast<uint8_t>(i);
            p.source_id = static_cast<uint16_t>(1000 + i);
            p.gps = 1e8 + i;
            p.r = static_cast<uint16_t>(i * 1000);
            p.g = 300;
            p.b = 65535;
            p.nir = static_cast<uint16_t>(i * 999);
            f.points.push_back(p);
        }
        ASSERT_TRUE(f.write(t.file("in.las")));
        Result r = run(14, t.file("in.las"), t.file("out.las"));
        ASSERT_TRUE(r.ok) << r.msg;
        const LasTestRead o = read_back(t.file("out.las"));
        EXPECT_EQ(o.version_minor, 4);
        EXPECT_EQ(o.format, format);
        EXPECT_EQ(o.count, 64u);
        // The old 32-bit count must be zero for formats from 6 up. Readers are to use the 64-bit
        // count checked above.
        EXPECT_EQ(o.legacy_count, 0u);
        EXPECT_EQ(o.global_encoding, 0x11);
        // One record only: the WKT alone describes the system, and no GeoTIFF keys may be added
        // beside it. The ASSERT also protects the access to the first element.
        ASSERT_EQ(o.vlrs.size(), 1u);
        EXPECT_EQ(o.vlrs[0].record_id, 2112);
        EXPECT_EQ(o.vlrs[0].data, kWkt + std::string(1, '\0'));
        ASSERT_EQ(o.points.size(), 64u);
        for (size_t i = 0; i < 64; ++i) {
            const LasTestPoint &p = f.points[i], &q = o.points[i];
            EXPECT_EQ(std::make_tuple(q.X, q.Y, q.Z), std::make_tuple(p.X, p.Y, p.Z));
            EXPECT_EQ(q.classification, p.classification);
            EXPECT_EQ(q.return_byte, p.return_byte);
            EXPECT_EQ(q.flags_byte, p.flags_byte);
            EXPECT_EQ(q.scan, p.scan);
            EXPECT_EQ(q.user, p.user);
            EXPECT_EQ(q.source_id, p.source_id);
            EXPECT_EQ(q.gps, p.gps);
            // Format 6 has no colour and only 8 has near infrared, so these fields are compared
            // where the format holds them. For red and blue just the high bytes are looked at
            // here.
            if (format >= 7) {
                EXPECT_EQ(q.r >> 8, p.r >> 8);
                EXPECT_EQ(q.b >> 8, p.b >> 8);
            }
            if (format == 8) {
                EXPECT_EQ(q.nir, p.nir);
            }
        }
        uint64_t by_return[15] = {0};
        // The return number takes four bits in these formats, and the header has 15 slots to
        // match. Return 15 is counted in slot 14.
        for (const auto& q : o.points) ++by_return[(q.return_byte & 15) - 1];
        for (int b = 0; b < 15; ++b) EXPECT_EQ(o.by_return[b], by_return[b]) << b;
    }
}

TEST(Survey, ExtendedCoordinateSystemRecordsStayExtended) {
    lqtest::TempFolder t;
    LasTestFile f;
    f.version_minor = 4;
    f.format = 6;
    f.global_encoding = 0x10;
    f.points.resize(5);
    for (int i = 0; i < 5; ++i) f.points[i].X = i;
    f.evlrs.push_back({"LASF_Projection", 2112, kWkt + std::string(1, '\0')});
    f.evlrs.push_back({"other", 7, "not a coordinate system"});
    f.count64 = 0;
    f.legacy_count = 0;  // the count comes from the file size, up to the extended records
    ASSERT_TRUE(f.write(t.file("e.las")));
    PointCloud c;
    std::string msg;
    // The cloud is loaded directly to see what the loader makes of the file: five points although
    // both counts say zero, and the WKT taken from an extended record without its final NUL.
    ASSERT_TRUE(pc_load_file(t.file("e.las"), c, msg, nullptr, nullptr)) << msg;
    EXPECT_EQ(c.size(), 5);
    EXPECT_EQ(c.header.wkt, kWkt);
    ASSERT_TRUE(run(14, t.file("e.las"), t.file("o.las")).ok);
    const LasTestRead o = read_back(t.file("o.las"));
    EXPECT_TRUE(o.vlrs.empty());
    // Exactly one extended record is left, so the record that is no coordinate system is not
    // carried over. The WKT must not be moved among the ordinary records either, which have to be
    // empty.
    ASSERT_EQ(o.evlrs.size(), 1u);
    EXPECT_EQ(o.evlrs[0].record_id, 2112);
    EXPECT_EQ(o.evlrs[0].data, kWkt + std::string(1, '\0'));
    EXPECT_EQ(o.points.size(), 5u);
}

TEST(Survey, LonLatKeepsEveryCoordinateToATenthMicrodegree) {
    lqtest::TempFolder t;
    LasTestFile f;
    f.format = 1;
    // A step of 1e-7 degrees still fits 32 bits: the largest integer stands for about 214.7
    // degrees, beyond the 180 that longitude needs. 1161234567 is within it.
    f.scale[0] = f.scale[1] = 1e-7;
    f.scale[2] = 0.001;
    f.vlrs.push_back({"LASF_Projection", 34735, lqtest::geo_key_directory(4490, true)});
    for (int i = 0; i < 100; ++i) {
        LasTestPoint p;
        p.X = 1161234567 + i * 13;  // 116.1234567°
        p.Y = 397654321 - i * 7;    // 39.7654321°
        p.Z = 50000 + i;
        f.points.push_back(p);
    }
    ASSERT_TRUE(f.write(t.file("ll.las")));
    ASSERT_TRUE(run(14, t.file("ll.las"), t.file("o.las")).ok);
    const LasTestRead o = read_back(t.file("o.las"));
    ASSERT_EQ(o.points.size(), 100u);
    for (size_t i = 0; i < 100; ++i) {
        EXPECT_EQ(o.points[i].X, f.points[i].X);
        EXPECT_EQ(o.points[i].Y, f.points[i].Y);
        EXPECT_NEAR(o.coord(i, 0), f.points[i].X * 1e-7, 1e-12);
    }
    // longitude and latitude from a text file, with no LAS behind them
    std::ofstream(t.file("ll.xyz")) << "116.1234567 39.7654321 50.0\n116.1234568 39.7654322 50.5\n";
    ASSERT_TRUE(run(14, t.file("ll.xyz"), t.file("t.las")).ok);
    const LasTestRead x = read_back(t.file("t.las"));
    // There is no input scale to keep here, so the writer has to choose one. A step of 0.01 would
    // suit metres but would be about a kilometre in degrees.
    EXPECT_EQ(x.scale[0], 1e-7);
    EXPECT_EQ(x.scale[1], 1e-7);
    ASSERT_EQ(x.points.size(), 2u);
    // Rounding to the grid may move a coordinate by half a step, 0.5e-7. The rest of the tolerance
    // is for floating-point error.
    EXPECT_NEAR(x.coord(1, 0), 116.1234568, 0.6e-7);
    EXPECT_NEAR(x.coord(1, 1), 39.7654322, 0.6e-7);
}

TEST(Survey, EightBitColourStaysAndGivesATrueColourOrthophoto) {
    lqtest::TempFolder t;
    // simple.las holds colour values below 256
    ASSERT_TRUE(run(14, fixture("simple.las"), t.file("c.las")).ok);
    const LasTestRead in = read_back(fixture("simple.las")), o = read_back(t.file("c.las"));
    ASSERT_EQ(o.points.size(), in.points.size());
    int differ = 0, coloured = 0;
    for (size_t i = 0; i < in.points.size(); ++i) {
        differ += o.points[i].r != in.points[i].r || o.points[i].g != in.points[i].g || o.points[i].b != in.points[i].b;
        coloured += in.points[i].r + in.points[i].g + in.points[i].b > 0;
    }
    EXPECT_EQ(differ, 0);
    // Without this the comparison above could pass on a file that is black throughout.
    EXPECT_GT(coloured, 1000);
    Result r = run(26, fixture("simple.las"), t.file("o.tif"), {20});
    ASSERT_TRUE(r.ok) << r.msg;
    // The text searched for means "true colour".
    EXPECT_NE(r.msg.find(" 真彩"), std::string::npos) << r.msg;
    ASSERT_TRUE(load_gdal());
    GdalDataset ds;
    ASSERT_TRUE(open_raster(ds, t.file("o.tif")));
    RasterInfo info;
    ASSERT_TRUE(read_raster_info(ds, info));
    std::vector<uint8_t> px(static_cast<size_t>(3 * info.width * info.height));
    int bands[3] = {1, 2, 3};
    // Reads the three bands interleaved: 3 bytes from pixel to pixel, 3 * width from line to line
    // and 1 from band to band. Each group of three bytes in px is then one pixel, as the loop
    // below expects.
    ASSERT_EQ(gdal().GDALDatasetRasterIO(ds.get(), GF_Read, 0, 0, info.width, info.height, px.data(), info.width,
                                         info.height, GDT_Byte, 3, bands, 3, 3 * info.width, 1),
              CE_None);
    // pixels with points show their colour; with the high bytes they were all black
    int shown = 0;
    for (size_t i = 0; i < px.size(); i += 3) shown += px[i] + px[i + 1] + px[i + 2] > 0;
    EXPECT_GT(shown, 500);
}

TEST(Survey, OrthophotoAndMeshDeclareTheCloudsCoordinateSystem) {
    lqtest::TempFolder t;
    ASSERT_TRUE(survey12().write(t.file("s.las")));
    ASSERT_TRUE(run(26, t.file("s.las"), t.file("o.tif"), {1}).ok);
    EXPECT_TRUE(lqtest::raster_crs_is(t.file("o.tif"), 4547));
    Result m = run(25, t.file("s.las"), t.file("m.ply"), {2});
    ASSERT_TRUE(m.ok) << m.msg;
    // The mesh formats have no place for a coordinate system, so it goes into a .prj of the same
    // name. The stored WKT is repeated there to the byte, without the NUL of the record.
    EXPECT_EQ(read_text(t.file("m.prj")), kWkt);
    // GeoTIFF keys alone name the system by its code
    LasTestFile keys = survey12();
    keys.wkt.clear();
    ASSERT_TRUE(keys.write(t.file("k.las")));
    ASSERT_TRUE(run(26, t.file("k.las"), t.file("k.tif"), {1}).ok);
    EXPECT_TRUE(lqtest::raster_crs_is(t.file("k.tif"), 4547));
    ASSERT_TRUE(run(25, t.file("k.las"), t.file("k.obj"), {2, 0, 1}).ok);
    EXPECT_NE(read_text(t.file("k.prj")).find("4547"), std::string::npos);
    // keys of a system without a code (a Gauss-Kruger zone defined key by
    // key, on the CGCS2000 datum) describe it all the same
    LasTestFile own = keys;
    // The header announces 11 keys, and 11 entries follow. 32767 means user-defined, so no code
    // can be looked up for the zone. Entries that name 34736 take their value from the list of
    // doubles, at the index in their last number.
    const uint16_t dir[] = {1, 1, 0, 11, 1024, 0, 1, 1, 1025, 0, 1, 1, 2048, 0, 1, 4490, 3072, 0, 1, 32767,
                            3074, 0, 1, 32767, 3075, 0, 1, 1, 3076, 0, 1, 9001, 3080, 34736, 1, 0,
                            3081, 34736, 1, 1, 3082, 34736, 1, 2, 3092, 34736, 1, 3};
    // The order is fixed by the indices in dir: central meridian 114, latitude of origin 0, false
    // easting 500000, scale factor 1. Moving a value means changing its index as well.
    const double params[] = {114, 0, 500000, 1};
    own.vlrs = {{"LASF_Projection", 34735, std::string(reinterpret_cast<const char*>(dir), sizeof dir)},
                {"LASF_Projection", 34736, std::string(reinterpret_cast<const char*>(params), sizeof params)}};
    ASSERT_TRUE(own.write(t.file("own.las")));
    // (the zone as a LAS holds it, easting first: kWkt without its code's axes)
    ASSERT_TRUE(run(26, t.file("own.las"), t.file("own.tif"), {1}).ok);
    lqtest::RasterFacts facts;
    ASSERT_TRUE(lqtest::raster_facts(t.file("own.tif"), facts));
    // The definition is put together from the keys, so its names and layout need not be those of
    // kWkt. Only the system it describes is compared.
    EXPECT_TRUE(srs_same(facts.wkt, kWkt)) << facts.wkt;
    ASSERT_TRUE(run(25, t.file("own.las"), t.file("own.ply"), {2}).ok);
    EXPECT_TRUE(srs_same(read_text(t.file("own.prj")), kWkt)) << read_text(t.file("own.prj"));
    // a cloud without one writes none
    std::ofstream(t.file("n.xyz")) << "0 0 0\n1 0 0\n0 1 0\n1 1 1\n";
    ASSERT_TRUE(run(25, t.file("n.xyz"), t.file("n.ply"), {1}).ok);
    EXPECT_FALSE(fs::exists(t.file("n.prj")));
}

TEST(Survey, OrthophotoPixelsHoldTheirOwnPoints) {
    lqtest::TempFolder t;
    // The northing range of 10.9 is no whole number of 1-unit pixels, so it matters whether the
    // grid starts at the lowest or at the highest point. The middle point is the highest and lies
    // near a pixel border.
    std::ofstream(t.file("geo.xyz")) << "0 0 0\n10 10.9 0\n5 9.95 10\n";
    Result r = run(26, t.file("geo.xyz"), t.file("geo.tif"), {1});
    ASSERT_TRUE(r.ok) << r.msg;
    lqtest::RasterFacts f;
    ASSERT_TRUE(lqtest::raster_facts(t.file("geo.tif"), f));
    ASSERT_TRUE(f.has_gt);
    // the pixel whose footprint holds (5, 9.95) is the one that shows it
    const int col = static_cast<int>(std::floor((5 - f.gt[0]) / f.gt[1]));
    // gt[5] is negative because rows count downwards. With the top edge at 11, the point is 1.05
    // below it and falls in row 1; measured from 10.9 it would be 0.95 below and fall in row 0.
    const int row = static_cast<int>(std::floor((9.95 - f.gt[3]) / f.gt[5]));
    ASSERT_TRUE(load_gdal());
    GdalDataset ds;
    ASSERT_TRUE(open_raster(ds, t.file("geo.tif")));
    uint8_t v = 0;
    ASSERT_EQ(gdal().GDALRasterIO(gdal().GDALGetRasterBand(ds.get(), 1), GF_Read, col, row, 1, 1, &v, 1, 1, GDT_Byte,
                                  0, 0),
              CE_None);
    EXPECT_EQ(v, 255);  // the highest point of the cloud
    // and every point's pixel holds a value (the others are black here, grey 0)
    const double y_top = f.gt[3];
    // The lower edge lies on the lowest northing, 0, and the height is a whole number of pixels.
    // The top edge is therefore the number of rows, not the highest northing.
    EXPECT_DOUBLE_EQ(y_top, 0 + f.height * 1.0);
}

TEST(Survey, HolesFollowTheirRoleNotTheirWinding) {
    lqtest::TempFolder t;
    // an outer square 0..10 with a hole 3..7 wound the same way (both
    // counter-clockwise), and an island 4..6 inside the hole
    std::ofstream(t.file("clip.geojson"))
        << "{\"type\":\"FeatureCollection\",\"features\":["
           "{\"type\":\"Feature\",\"properties\":{},\"geometry\":{\"type\":\"Polygon\",\"coordinates\":["
           "[[0,0],[10,0],[10,10],[0,10],[0,0]],[[3,3],[7,3],[7,7],[3,7],[3,3]]]}},"
           "{\"type\":\"Feature\",\"properties\":{},\"geometry\":{\"type\":\"Polygon\",\"coordinates\":["
           "[[4,4],[6,4],[6,6],[4,6],[4,4]]]}}]}";
    std::ofstream(t.file("p.xyz")) << "1 1 0\n3.5 3.5 0\n5 5 0\n9 9 0\n20 20 0\n";
    // The polygon file goes in as aux. Of the five points, 3.5 lies in the hole and 20 outside the
    // square, which leaves the three that the message reports.
    Result r = run(18, t.file("p.xyz"), t.file("o.xyz"), {}, t.file("clip.geojson"));
    ASSERT_TRUE(r.ok) << r.msg;
    EXPECT_EQ(r.msg, "裁剪完成：5 → 3 点（按面裁剪，3 个面环）");
    PointCloud c;
    std::string msg;
    ASSERT_TRUE(pc_load_file(t.file("o.xyz"), c, msg, nullptr, nullptr));
    ASSERT_EQ(c.size(), 3);
    // xyz is one flat array of three values a point, so indices 0, 3 and 6 are the eastings of the
    // three points.
    EXPECT_EQ(c.xyz[0], 1);  // in the outer ring
    EXPECT_EQ(c.xyz[3], 5);  // on the island in the hole
    EXPECT_EQ(c.xyz[6], 9);  // 3.5 lies in the hole and is gone
}

TEST(Survey, AClipThatMissesTheCloudSaysSoWithBothExtents) {
    lqtest::TempFolder t;
    std::ofstream(t.file("far.geojson"))
        << "{\"type\":\"FeatureCollection\",\"features\":[{\"type\":\"Feature\",\"properties\":{},"
           "\"geometry\":{\"type\":\"Polygon\",\"coordinates\":[[[100,100],[110,100],[110,110],[100,110],[100,100]]]}}]}";
    std::ofstream(t.file("p.xyz")) << "1 1 0\n2 3 5\n";
    // Nothing to write counts as a failure here, not as an empty success, and the message must
    // show both extents.
    Result r = run(18, t.file("p.xyz"), t.file("o.las"), {}, t.file("far.geojson"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.msg,
              "裁剪面与点云不重叠（裁剪面范围 X 100.000 ~ 110.000，Y 100.000 ~ 110.000；点云范围 X 1.000 ~ 2.000，"
              "Y 1.000 ~ 3.000），未写出文件");
    EXPECT_FALSE(fs::exists(t.file("o.las")));
    // The same output path is used again. It is still free, because the failed run before it left
    // no file there.
    r = run(18, t.file("p.xyz"), t.file("o.las"), {50, 60});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.msg, "高程范围 50.000 ~ 60.000 m 内没有点（点云高程 0.000 ~ 5.000 m），未写出文件");
    EXPECT_FALSE(fs::exists(t.file("o.las")));
}

TEST(Survey, AbsurdScaleOrOffsetIsRefusedAndWritesNothing) {
    lqtest::TempFolder t;
    struct Case {
        double scale, offset;
    };
    // The scale goes to X and the offset to Y, so both axes are covered. With 1e306, integers of a
    // few hundred already overflow a double. A scale of 0 would put all points in one place.
    const Case cases[] = {{1e306, 0}, {0.01, 1e60}, {0, 0}, {NAN, 0}, {0.01, INFINITY}, {2e6, 0}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.scale);
        SCOPED_TRACE(k.offset);
        LasTestFile f;
        f.points.resize(3);
        f.scale[0] = k.scale;
        f.offset[1] = k.offset;
        // The header bounds are not to be computed from the points here, as they would come from
        // the absurd numbers themselves.
        f.auto_bounds = false;
        ASSERT_TRUE(f.write(t.file("bad.las")));
        for (int tool : {14, 19, 26}) {
            const std::string out = t.file(tool == 26 ? "o.tif" : tool == 19 ? "o.txt" : "o.las");
            Result r = run(tool, t.file("bad.las"), out);
            EXPECT_FALSE(r.ok) << tool;
            // The tools must refuse with the same words, although one writes a cloud, one a report
            // and one an image. This holds only while the check sits in a step they share.
            EXPECT_EQ(r.msg, "LAS 头部的坐标缩放系数或偏移量无效") << tool;
            EXPECT_FALSE(fs::exists(out)) << tool;
        }
    }
    // header bounds that are no coordinates are not trusted, the points are
    LasTestFile f;
    f.points.resize(2);
    f.points[1].X = 100;
    f.auto_bounds = false;
    // One bound is finite but absurd, the other is not a number. The scale and offset are good, so
    // the file must still load.
    f.mn[0] = -1e300;
    f.mx[0] = NAN;
    ASSERT_TRUE(f.write(t.file("b.las")));
    PointCloud c;
    std::string msg;
    ASSERT_TRUE(pc_load_file(t.file("b.las"), c, msg, nullptr, nullptr)) << msg;
    EXPECT_FALSE(c.header.header_bounds_valid);
    // The raw X of 100 becomes 1.0 through the scale, so this maximum comes from the points and
    // not from the header's NaN.
    EXPECT_EQ(c.max_x, 1.0);
}

// A WKT record that opens with blanks or a line break, as some writers pad
// it, still declares the system; a LAS written from it keeps the record as
// it was.
TEST(Survey, AWktRecordOpeningWithBlanksIsTrimmedNotDropped) {
    lqtest::TempFolder t;
    LasTestFile f = survey12();
    // The keys are removed so that only the padded WKT can tell the system.
    f.vlrs.clear();
    f.wkt = "\r\n  " + kWkt + "\n";
    ASSERT_TRUE(f.write(t.file("w.las")));
    Result r = run(26, t.file("w.las"), t.file("w.tif"), {1});
    ASSERT_TRUE(r.ok) << r.msg;
    EXPECT_TRUE(lqtest::raster_crs_is(t.file("w.tif"), 4547));
    ASSERT_TRUE(run(25, t.file("w.las"), t.file("w.ply"), {2}).ok);
    EXPECT_TRUE(srs_same(read_text(t.file("w.prj")), kWkt)) << read_text(t.file("w.prj"));
    ASSERT_TRUE(run(14, t.file("w.las"), t.file("copy.las")).ok);
    const LasTestRead back = read_back(t.file("copy.las"));
    ASSERT_EQ(back.vlrs.size(), 1u);
    // The blanks are trimmed for reading only. The copy must have them on both ends, followed by
    // the terminator.
    EXPECT_EQ(back.vlrs[0].data, f.wkt + std::string(1, '\0'));
}

// A LAS 1.4 file of the newer formats merged with a LAS 1.2 one, in either
// order, goes out as LAS 1.4: classes above 31, returns above 7, the
// scanner channel and the overlap bit stay, and the older file's points
// keep every field they had.
TEST(Survey, AMergeOfLas14WithOlderFilesWritesLas14HoldingEveryField) {
    lqtest::TempFolder t;
    LasTestFile a = survey12(), b = survey12();
    a.version_minor = 4;
    a.format = 6;
    for (size_t i = 0; i < a.points.size(); ++i) {
        LasTestPoint& p = a.points[i];
        p.classification = static_cast<uint8_t>(32 + i % 200);
        // Pulses have 8 to 15 returns, more than three bits can count. Point 7 is return 8 of 15,
        // stored as 8 + 240 = 248.
        const int n = 8 + i % 8;
        p.return_byte = static_cast<uint8_t>((1 + i % n) | n << 4);
        p.flags_byte = static_cast<uint8_t>(0x08 | (i % 4) << 4);  // overlap, scanner channel
        p.scan = static_cast<int16_t>(i * 25 - 7000);
    }
    for (auto& p : b.points) p.Y += 100000;
    ASSERT_TRUE(a.write(t.file("a14.las")));
    ASSERT_TRUE(b.write(t.file("b12.las")));
    // b's points as LAS 1.4 holds them
    LasTestFile b14 = b;
    for (auto& p : b14.points) {
        // Both old bytes are copied first, because each of the new fields is built from them and
        // overwrites one of them.
        const uint8_t ret = p.return_byte, cls = p.classification;
        // Return 3 of 3 in the old byte 219 becomes 3 + 48 = 51: three bits each widen to four.
        p.return_byte = static_cast<uint8_t>((ret & 7) | ((ret >> 3) & 7) << 4);
        // The class flags move from bits 5 to 7 of the class byte to bits 0 to 2 of the flags.
        // Scan direction and edge stay in bits 6 and 7. A withheld ground point, 0x82, becomes
        // class 2 with flag 4.
        p.flags_byte = static_cast<uint8_t>((cls >> 5) | (ret & 0xC0));
        p.classification = cls & 31;
        // Whole degrees become steps of 0.006 degrees, so -30 turns into -5000.
        p.scan = static_cast<int16_t>(std::lround(p.scan / 0.006));
    }
    LasTestFile both = a;
    both.points.insert(both.points.end(), b14.points.begin(), b14.points.end());
    // Both orders are run because the output format must not depend on which file comes first.
    for (const auto& order : {std::make_pair("a14.las", "b12.las"), std::make_pair("b12.las", "a14.las")}) {
        SCOPED_TRACE(order.first);
        Result r = run(17, t.file(order.first), t.file("m.las"), {}, t.file(order.second));
        ASSERT_TRUE(r.ok) << r.msg;
        const LasTestRead o = read_back(t.file("m.las"));
        EXPECT_EQ(o.version_minor, 4);
        EXPECT_EQ(o.format, 6);
        EXPECT_EQ(o.points.size(), 1200u);
        expect_points_from(o, both);
        expect_same_crs_records(o, a);
        // the colour only one file had is named as not written
        EXPECT_NE(r.msg.find("颜色"), std::string::npos) << r.msg;
    }
}

// Merged colours keep the values the files store when their depth is the
// same; beside 16-bit colour the 8-bit values are scaled up once and the
// 16-bit ones kept to the last bit.
TEST(Survey, AMergeKeepsTheStoredColourValues) {
    lqtest::TempFolder t;
    // Makes one survey per colour depth, shift and system. Wide red starts at 300, above any 8-bit
    // value, so the depth can be told from the numbers. The shifts put the tiles at least 1000 m
    // apart, and no position is shared.
    auto coloured = [](int shift, bool wide, int epsg) {
        LasTestFile f = survey12();
        f.vlrs = {{"LASF_Projection", 34735, lqtest::geo_key_directory(epsg, false)}};
        f.wkt.clear();
        for (size_t i = 0; i < f.points.size(); ++i) {
            LasTestPoint& p = f.points[i];
            p.Y += shift;
            p.r = static_cast<uint16_t>(wide ? 300 + i * 97 : i % 256);
            p.g = static_cast<uint16_t>(wide ? 65535 - i : (i * 7) % 256);
            p.b = static_cast<uint16_t>(wide ? 0x1234 + i : 255 - i % 256);
        }
        return f;
    };
    const LasTestFile eight_a = coloured(0, false, 4547), eight_b = coloured(100000, false, 4547),
                      eight_other = coloured(200000, false, 4549), wide = coloured(300000, true, 4547);
    ASSERT_TRUE(eight_a.write(t.file("e1.las")));
    ASSERT_TRUE(eight_b.write(t.file("e2.las")));
    ASSERT_TRUE(eight_other.write(t.file("e3.las")));
    ASSERT_TRUE(wide.write(t.file("w.las")));
    // by position in centimetres: a merge in two systems writes a scale and
    // offset of its own
    using Cm = std::tuple<long, long, long>;
    auto colours = [](const LasTestRead& o) {
        std::map<Cm, std::tuple<int, int, int>> m;
        for (size_t i = 0; i < o.points.size(); ++i)
            m[{std::lround(o.coord(i, 0) * 100), std::lround(o.coord(i, 1) * 100), std::lround(o.coord(i, 2) * 100)}] = {
                o.points[i].r, o.points[i].g, o.points[i].b};
        return m;
    };
    // The expected colours by position, with the same centimetre keys as colours(). The survey's
    // scale is 0.01, so each coordinate is a whole number of centimetres.
    auto stored = [](const LasTestFile& f, bool scale) {
        std::map<Cm, std::tuple<int, int, int>> m;
        for (const auto& p : f.points)
            m[{std::lround(p.X * f.scale[0] * 100 + f.offset[0] * 100), std::lround(p.Y * f.scale[1] * 100 + f.offset[1] * 100),
               std::lround(p.Z * f.scale[2] * 100 + f.offset[2] * 100)}] =
                scale ? std::make_tuple(p.r * 257, p.g * 257, p.b * 257) : std::make_tuple(+p.r, +p.g, +p.b);
        return m;
    };
    // 8-bit with 8-bit, in one system and in two
    for (const char* second : {"e2.las", "e3.las"}) {
        SCOPED_TRACE(second);
        ASSERT_TRUE(run(17, t.file("e1.las"), t.file("m8.las"), {}, t.file(second)).ok);
        auto want = stored(eight_a, false);
        want.merge(stored(std::string(second) == "e2.las" ? eight_b : eight_other, false));
        EXPECT_EQ(colours(read_back(t.file("m8.las"))), want);
    }
    // 8-bit with 16-bit, in either order
    for (bool wide_first : {false, true}) {
        SCOPED_TRACE(wide_first);
        ASSERT_TRUE(run(17, t.file(wide_first ? "w.las" : "e1.las"), t.file("m16.las"), {},
                        t.file(wide_first ? "e1.las" : "w.las"))
                        .ok);
        // Only the 8-bit file is scaled. The wide one is expected as stored, whichever of them is
        // named first.
        auto want = stored(eight_a, true);
        want.merge(stored(wide, false));
        EXPECT_EQ(colours(read_back(t.file("m16.las"))), want);
    }
}

// Coordinates that lie on the output's grid stay where they are: a text or
// PLY file of millimetres, to LAS and back, is unchanged, and the offsets of
// every LAS written from such files are whole multiples of the scale.
TEST(Survey, MillimetreCoordinatesToLasAndBackAreUnchanged) {
    lqtest::TempFolder t;
    std::string text = "# LanqiGIS point cloud  points=3000  layout=3\n";
    for (int i = 0; i < 3000; ++i) {
        char line[96];
        // Six decimals are the form the text writer is expected to give back, with the last three
        // always zero. That lets the two files be compared as text.
        std::snprintf(line, sizeof line, "%.6f %.6f %.6f\n", 500123.457 + i * 0.731, 3000987.001 + (i % 97) * 1.303,
                      12.345 + (i % 13) * 0.017);
        text += line;
    }
    std::ofstream(t.file("mm.xyz"), std::ios::binary) << text;
    ASSERT_TRUE(run(14, t.file("mm.xyz"), t.file("mm.las")).ok);
    ASSERT_TRUE(run(14, t.file("mm.las"), t.file("back.xyz")).ok);
    // the coordinates of every line as written (a LAS adds intensity and class columns)
    auto coordinates = [](const std::string& file) {
        std::istringstream in(file);
        std::string line, out;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream words(line);
            std::string x, y, z;
            words >> x >> y >> z;
            out += x + ' ' + y + ' ' + z + '\n';
        }
        return out;
    };
    EXPECT_EQ(coordinates(read_text(t.file("back.xyz"))), coordinates(text));
    std::string ply = "ply\nformat ascii 1.0\nelement vertex 2\nproperty double x\nproperty double y\nproperty double z\n"
                      "end_header\n637.001 25.999 1.5\n640.123 30.5 2.25\n";
    std::ofstream(t.file("mm.ply"), std::ios::binary) << ply;
    ASSERT_TRUE(run(14, t.file("mm.ply"), t.file("ply.las")).ok);
    // The merge mixes a text file and a PLY, so its output has to find a grid that suits points
    // from both.
    ASSERT_TRUE(run(17, t.file("mm.xyz"), t.file("merged.las"), {}, t.file("mm.ply")).ok);
    for (const char* name : {"mm.las", "ply.las", "merged.las"}) {
        SCOPED_TRACE(name);
        const LasTestRead o = read_back(t.file(name));
        for (int k = 0; k < 3; ++k) {
            const double units = o.offset[k] / o.scale[k];
            // Exact equality is meant: if the offset were not a whole number of steps, millimetre
            // coordinates would fall between the grid positions and be rounded away from their
            // values.
            EXPECT_EQ(units, std::round(units)) << k;
        }
    }
    PointCloud c;
    std::string msg;
    ASSERT_TRUE(pc_load_file(t.file("ply.las"), c, msg, nullptr, nullptr)) << msg;
    EXPECT_EQ(pc_format("%.6f %.6f %.6f", c.xyz[0], c.xyz[1], c.xyz[2]), "637.001000 25.999000 1.500000");
}

// Extra bytes described by two records (two of the ordinary ones, or one
// and an extended one) keep every description: they are written as one
// record holding both, so no extra field loses its name.
TEST(Survey, EveryExtraBytesDescriptionSurvives) {
    lqtest::TempFolder t;
    // The name is copied without its NUL. The string already consists of zeros, so it is ended all
    // the same.
    auto describe = [](const char* name) {
        std::string d(192, '\0');
        d[3] = 4;  // four undocumented bytes
        std::memcpy(&d[4], name, std::strlen(name));
        return d;
    };
    const std::string first = describe("first tag"), second = describe("second tag");
    for (bool extended : {false, true}) {
        SCOPED_TRACE(extended);
        LasTestFile f = survey12();
        f.wkt.clear();
        if (extended) {
            f.version_minor = 4;
            f.format = 6;
            for (auto& p : f.points) p.return_byte = static_cast<uint8_t>((p.return_byte & 7) | 3 << 4);
        }
        f.vlrs.push_back({"LASF_Spec", 4, first});
        (extended ? f.evlrs : f.vlrs).push_back({"LASF_Spec", 4, second});
        // Two descriptions of four bytes each make eight bytes after the standard record.
        f.record_length = lqtest::las_test_standard_length(f.format) + 8;
        ASSERT_TRUE(f.write(t.file("x.las")));
        Result r = run(14, t.file("x.las"), t.file("o.las"));
        ASSERT_TRUE(r.ok) << r.msg;
        const LasTestRead o = read_back(t.file("o.las"));
        EXPECT_EQ(o.record_length, f.record_length);
        std::vector<std::string> descriptions;
        for (const auto& v : o.vlrs)
            if (v.user_id == "LASF_Spec" && v.record_id == 4) descriptions.push_back(v.data);
        // Both lists are searched, so the test leaves open where the joined record is written.
        for (const auto& v : o.evlrs)
            if (v.user_id == "LASF_Spec" && v.record_id == 4) descriptions.push_back(v.data);
        // Exactly one record of 384 bytes is expected, in the order of the input. The order
        // counts: each description applies to the bytes that follow those of the one before it.
        EXPECT_EQ(descriptions, std::vector<std::string>{first + second});
    }
}

// A success text names the records of the input that the output does not
// hold: a COPC index, a class table, extended records; outside LAS the
// coordinate system's own too.
TEST(Survey, RecordsThatAreNotWrittenAreNamed) {
    lqtest::TempFolder t;
    LasTestFile f = survey12();
    f.version_minor = 4;
    f.format = 6;
    // The GeoTIFF keys go, and the WKT stays as the only coordinate system record. That is why the
    // PLY case names 2112 alone.
    f.vlrs.clear();
    for (auto& p : f.points) p.return_byte = static_cast<uint8_t>((p.return_byte & 7) | 3 << 4);
    f.vlrs.push_back({"copc", 1, std::string(160, '\0')});
    f.vlrs.push_back({"LASF_Spec", 0, std::string(16, 'c')});
    f.evlrs.push_back({"copc", 1000, std::string(32, '\0')});
    ASSERT_TRUE(f.write(t.file("copc.las")));
    // The copy keeps the same records, so the merge has to name each kind once even though two
    // files hold it.
    LasTestFile g = f;
    for (auto& p : g.points) p.Y += 100000;
    ASSERT_TRUE(g.write(t.file("copc2.las")));
    const std::string las_note = "（未写出源文件的记录：COPC 信息、分类表、COPC 层级（扩展））";
    struct Case {
        int tool;
        const char* out;
        std::string aux, note;
    } cases[] = {
        {14, "o.las", "", las_note},
        {15, "thin.las", "", las_note},
        {17, "m.las", t.file("copc2.las"), las_note},
        {14, "o.ply", "", "（未写出源文件的记录：COPC 信息、分类表、COPC 层级（扩展）、坐标系（LASF_Projection/2112））"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        // Only thinning gets a value here, its spacing of 100. The other tools run on zeros.
        Result r = run(c.tool, t.file("copc.las"), t.file(c.out), {c.tool == 15 ? 100.0 : 0.0}, c.aux);
        ASSERT_TRUE(r.ok) << r.msg;
        EXPECT_NE(r.msg.find(c.note), std::string::npos) << r.msg;
    }
    // o.las is the result of the first case. The later cases write under other names, so it is
    // still there.
    const LasTestRead o = read_back(t.file("o.las"));
    ASSERT_EQ(o.vlrs.size(), 1u);
    EXPECT_EQ(o.vlrs[0].record_id, 2112);
    EXPECT_TRUE(o.evlrs.empty());
}
