#include "model/input/mi_files.h"
#include "model/input/model_input.h"

#include "tests/model_input/mi_fixtures.h"
#include "tests/support/file_bytes.h"
#include "tests/support/mi_gltf_builder.h"
#include "tests/support/mi_model_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wkt_samples.h"

#include <gtest/gtest.h>

#include <clocale>

using namespace lq;

namespace {

const char* kWgs84Wkt =
    "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563,AUTHORITY[\"EPSG\",\"7030\"]],"
    "AUTHORITY[\"EPSG\",\"6326\"]],PRIMEM[\"Greenwich\",0,AUTHORITY[\"EPSG\",\"8901\"]],"
    "UNIT[\"degree\",0.0174532925199433,AUTHORITY[\"EPSG\",\"9122\"]],AXIS[\"Latitude\",NORTH],"
    "AXIS[\"Longitude\",EAST],AUTHORITY[\"EPSG\",\"4326\"]]";
// WKT 2, where the method names a code of its own before the root's.
const char* kWkt2Utm50 =
    "PROJCRS[\"WGS 84 / UTM zone 50N\",BASEGEOGCRS[\"WGS 84\",DATUM[\"World Geodetic System 1984\","
    "ELLIPSOID[\"WGS 84\",6378137,298.257223563]],UNIT[\"degree\",0.0174532925199433]],"
    "CONVERSION[\"UTM zone 50N\",METHOD[\"Transverse Mercator\",ID[\"EPSG\",9807]],"
    "PARAMETER[\"Latitude of natural origin\",0],PARAMETER[\"Longitude of natural origin\",117],"
    "PARAMETER[\"Scale factor at natural origin\",0.9996],PARAMETER[\"False easting\",500000],"
    "PARAMETER[\"False northing\",0]],CS[Cartesian,2],AXIS[\"easting\",east],AXIS[\"northing\",north],"
    "LENGTHUNIT[\"metre\",1],ID[\"EPSG\",32650]]";
const char* kWkt1 =
    "PROJCS[\"CGCS2000 / 3-degree Gauss-Kruger CM 114E\",GEOGCS[\"China Geodetic Coordinate System 2000\","
    "DATUM[\"China_2000\",SPHEROID[\"CGCS2000\",6378137,298.257222101,AUTHORITY[\"EPSG\",\"1024\"]],"
    "AUTHORITY[\"EPSG\",\"1043\"]],PRIMEM[\"Greenwich\",0,AUTHORITY[\"EPSG\",\"8901\"]],"
    "UNIT[\"degree\",0.0174532925199433,AUTHORITY[\"EPSG\",\"9122\"]],AUTHORITY[\"EPSG\",\"4490\"]],"
    "PROJECTION[\"Transverse_Mercator\"],UNIT[\"metre\",1,AUTHORITY[\"EPSG\",\"9001\"]],AUTHORITY[\"EPSG\",\"4547\"]]";

void put(const std::string& path, const std::string& text) { lqtest::write_bytes(path, lqtest::mi_bytes(text)); }

ModelScene resolve(const std::string& path, const ModelAdaptOptions& o, int kind = 2) {
    ModelScene s;
    s.kind = kind;
    resolve_georeference(path, o, s);
    return s;
}

}  // namespace

TEST(Georeference, sources_in_their_order) {
    struct Case {
        std::string crs, metadata, prj;  // file contents, "" = absent
        int32_t opt_epsg;
        std::string srs;
        int32_t epsg;
        bool geo;
    } cases[] = {
        {"4326", "", "", 4547, "EPSG:4547", 4547, true},
        {" 4547 \r\n", "", "", 0, "EPSG:4547", 4547, true},
        {"\xEF\xBB\xBF" "4547\r\n", "", "", 0, "EPSG:4547", 4547, true},
        {"EPSG:4547", "", "", 0, "EPSG:4547", 4547, true},
        {"epsg:4547", "", "", 0, "epsg:4547", 0, true},
        {kWkt1, "", "", 0, kWkt1, 4547, true},
        {kWkt2Utm50, "", "", 0, kWkt2Utm50, 32650, true},
        {lqtest::local_tm_wkt(), "", "", 0, lqtest::local_tm_wkt(), 0, true},
        {"99999999999", "", "", 0, "EPSG:99999999999", 0, true},
        {"", "<SRS>EPSG:4547</SRS>", "", 0, "EPSG:4547", 4547, true},
        {"4490", "<SRS>EPSG:4547</SRS>", "", 0, "EPSG:4490", 4490, true},
        {"", "", kWkt1, 0, kWkt1, 4547, true},
        {"", "", "", 0, "", 0, false},
    };
    for (const auto& c : cases) {
        lqtest::TempFolder t;
        std::string model = t.file("model.glb");
        put(model, "x");
        if (!c.crs.empty()) put(t.file("lq_crs.txt"), c.crs);
        if (!c.metadata.empty()) put(t.file("metadata.xml"), "<ModelMetadata>" + c.metadata + "</ModelMetadata>");
        if (!c.prj.empty()) put(t.file("model.prj"), c.prj);
        ModelAdaptOptions o;
        o.epsg = c.opt_epsg;
        ModelScene s = resolve(model, o);
        EXPECT_EQ(s.srs, c.srs) << c.crs;
        EXPECT_EQ(s.epsg, c.epsg) << c.crs;
        EXPECT_EQ(s.georeferenced, c.geo) << c.crs;
        if (c.geo)
            EXPECT_EQ(s.hint, "坐标系：" + c.srs + "；");
        else
            EXPECT_EQ(s.hint.rfind("输入未带地理参考，已按局部坐标处理"), 0u);
    }
}

TEST(Georeference, origin_from_metadata_and_options) {
    lqtest::TempFolder t;
    std::string model = t.file("model.obj");
    put(model, "x");
    put(t.file("lq_crs.txt"), "4490");
    put(t.file("metadata.xml"), "<SRS>EPSG:4547</SRS>\n<SRSOrigin> 500000,3000000,0 </SRSOrigin>");
    // A comma locale must not change how the origin is read.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    std::string saved = old ? old : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    ModelScene s = resolve(model, ModelAdaptOptions{});
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(s.srs, "EPSG:4490");
    EXPECT_EQ(s.origin[0], 500000);
    EXPECT_EQ(s.origin[1], 3000000);
    put(t.file("metadata.xml"), "<SRSOrigin>1,2</SRSOrigin>");
    s = resolve(model, ModelAdaptOptions{});
    EXPECT_EQ(s.origin[0], 0);
    ModelAdaptOptions o;
    o.use_origin = true;
    o.origin[0] = 7;
    s = resolve(model, o);
    EXPECT_EQ(s.origin[0], 7);
}

// A localised 3D Tiles scene already had its box centre c taken out of the
// positions; a given origin must keep c on top, or the model moves by c.
TEST(Georeference, given_origin_keeps_the_localisation_shift) {
    lqtest::TempFolder t;
    put(t.file("tileset.json"), "{}");
    put(t.file("metadata.xml"), "<SRSOrigin>100,200,300</SRSOrigin>");
    ModelScene s;
    s.kind = 3;
    s.origin[0] = -2.1e6, s.origin[1] = 4.4e6, s.origin[2] = 4.0e6;
    resolve_georeference(t.path(), ModelAdaptOptions{}, s);
    EXPECT_EQ(s.origin[0], -2.1e6 + 100);
    EXPECT_EQ(s.origin[2], 4.0e6 + 300);
    EXPECT_EQ(s.srs, "EPSG:4978");
    EXPECT_EQ(s.hint, "坐标系：EPSG:4978；");
}

TEST(Georeference, projection_file_names) {
    lqtest::TempFolder t;
    // a file without extension inside a folder a.b looks for "a.prj" beside the folder
    make_folder_path(t.file("a.b"));
    put(t.file("a.prj"), kWgs84Wkt);
    EXPECT_EQ(resolve(t.file("a.b/model"), ModelAdaptOptions{}).epsg, 4326);
    put(t.file("m.prj"), "");
    EXPECT_FALSE(resolve(t.file("m.gltf"), ModelAdaptOptions{}).georeferenced);
    put(t.file("model.prj"), kWkt1);
    EXPECT_EQ(resolve(t.path(), ModelAdaptOptions{}, 3).epsg, 4547);
}

// A definition's code is its root's, never its units' or its datum's: a
// survey's own transverse Mercator names only those.
TEST(Georeference, wkt_identifiers) {
    EXPECT_EQ(epsg_from_wkt(kWkt1), 4547);
    EXPECT_EQ(epsg_from_wkt("\xEF\xBB\xBF" + std::string(kWgs84Wkt) + "\r\n"), 4326);
    EXPECT_EQ(epsg_from_wkt(kWkt2Utm50), 32650);
    EXPECT_EQ(epsg_from_wkt(lqtest::local_tm_wkt()), 0);
    EXPECT_EQ(epsg_from_wkt("AUTHORITY[\"EPSG\",\"99999999999\"]"), 0);
    EXPECT_EQ(epsg_from_wkt("none"), 0);
}

// Exports write their placement beside the output as "<stem>.metadata.xml";
// read back, a model's own file wins over a "metadata.xml" in its folder,
// which another export may have written.
TEST(Georeference, a_model_s_own_metadata_file_wins_over_the_folder_s) {
    const std::string own = "<SRS>EPSG:4547</SRS><SRSOrigin>500000,3000000,10</SRSOrigin>";
    const std::string folder = "<SRS>EPSG:4326</SRS><SRSOrigin>1,2,3</SRSOrigin>";
    struct Case {
        const char* file;            // the model
        const char* own_name;        // its own placement file, "" for none
        std::string own_xml, folder_xml, crs;
        std::string srs;
        double x;
    } cases[] = {
        {"a.obj", "a.metadata.xml", own, folder, "", "EPSG:4547", 500000},
        {"a.obj", "", "", folder, "", "EPSG:4326", 1},
        {"a.obj", "b.metadata.xml", own, folder, "", "EPSG:4326", 1},
        {"a.b.ply", "a.b.metadata.xml", own, folder, "", "EPSG:4547", 500000},
        // The own file stands alone: no SRS there is none from the folder's.
        {"a.obj", "a.metadata.xml", "<SRSOrigin>7,8,9</SRSOrigin>", folder, "", "", 7},
        // The user's lq_crs.txt still names the system; the origin is the file's.
        {"a.obj", "a.metadata.xml", own, folder, "4490", "EPSG:4490", 500000},
    };
    for (const auto& c : cases) {
        lqtest::TempFolder t;
        put(t.file(c.file), "x");
        if (*c.own_name) put(t.file(c.own_name), "<ModelMetadata>" + c.own_xml + "</ModelMetadata>");
        put(t.file("metadata.xml"), "<ModelMetadata>" + c.folder_xml + "</ModelMetadata>");
        if (!c.crs.empty()) put(t.file("lq_crs.txt"), c.crs);
        ModelScene s = resolve(t.file(c.file), ModelAdaptOptions{});
        EXPECT_EQ(s.srs, c.srs) << c.file << " " << c.own_name;
        EXPECT_EQ(s.origin[0], c.x) << c.file << " " << c.own_name;
    }
}

class OwnPlacement : public mitest::CacheTest {};

// A second OBJ export into the same folder replaced "metadata.xml", and the
// first OBJ lost its origin and coordinate system.
TEST_F(OwnPlacement, two_exports_in_one_folder_each_read_back_with_their_own_origin) {
    auto placement = [](double x) {
        return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ModelMetadata version=\"1\">\n    <SRS>EPSG:4547</SRS>\n"
               "    <SRSOrigin>" + std::to_string(x) + ",3000000.000000000,0.000000000</SRSOrigin>\n</ModelMetadata>\n";
    };
    ASSERT_TRUE(lqtest::mi_write_obj_square(data_.file("first.obj")));
    ASSERT_TRUE(lqtest::mi_write_obj_square(data_.file("second.obj")));
    put(data_.file("first.metadata.xml"), placement(500000));
    put(data_.file("second.metadata.xml"), placement(600000));
    put(data_.file("metadata.xml"), placement(600000));
    for (auto [name, x] : {std::pair<const char*, double>{"first", 500000}, {"second", 600000}}) {
        std::string out, msg;
        ASSERT_TRUE(adapt_model_input(data_.file(std::string(name) + ".obj"), ModelAdaptOptions{}, out, msg)) << msg;
        EXPECT_NE(msg.find("坐标系 EPSG:4547"), std::string::npos) << msg;
        EXPECT_EQ(mitest::xml_value(out + "/metadata.xml", "SRSOrigin"),
                  std::to_string(x).substr(0, 6) + ".000000000,3000000.000000000,0.000000000") << name;
    }
    // A changed placement file is a changed input: the project is rebuilt.
    put(data_.file("first.metadata.xml"), placement(510000));
    std::string out, msg;
    ASSERT_TRUE(adapt_model_input(data_.file("first.obj"), ModelAdaptOptions{}, out, msg)) << msg;
    EXPECT_EQ(mitest::xml_value(out + "/metadata.xml", "SRSOrigin"), "510000.000000000,3000000.000000000,0.000000000");
}
