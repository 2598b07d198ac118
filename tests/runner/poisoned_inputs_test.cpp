// One poisoned number per input family, run through run_tool: each run fails
// with a message and leaves no output behind.
#include "core/platform/platform.h"
#include "tests/support/file_bytes.h"
#include "tests/support/gdal_fixture.h"
#include "tests/support/las_builder.h"
#include "tests/support/mi_gltf_builder.h"
#include "tests/support/shp_bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tileset_builder.h"
#include "tools/runner/run_tool.h"
#include "vector/photo_tools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>

namespace fs = std::filesystem;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct ToolCall {
    int id = 0;
    std::string in, out, aux;
    std::vector<double> values;
    // Tools outside the runner's catalogue (the vector tools) are called here.
    std::function<bool(const ToolCall&, std::string&)> entry;
};

// A folder of inputs and the run that reads them.
using Setup = std::function<ToolCall(const lqtest::TempFolder&)>;

struct Row {
    const char* name;
    Setup setup;
};

// Everything below the folder, relative, except the inputs the setup made.
std::vector<std::string> tree(const std::string& dir) {
    std::vector<std::string> v;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it)
        v.push_back(fs::relative(it->path(), dir).string());
    std::sort(v.begin(), v.end());
    return v;
}

void write_text(const std::string& path, const std::string& text) { lqtest::write_file_bytes(path, text); }

// A small LAS 1.2 cloud of nine points around (500005, 3000005, 10).
lqtest::LasTestFile las_cloud() {
    lqtest::LasTestFile f;
    f.scale[0] = f.scale[1] = f.scale[2] = 0.01;
    f.offset[0] = 500000;
    f.offset[1] = 3000000;
    for (int i = 0; i < 9; ++i) {
        lqtest::LasTestPoint p;
        p.X = 100 * (i % 3) + 400;
        p.Y = 100 * (i / 3) + 400;
        p.Z = 1000;
        f.points.push_back(p);
    }
    return f;
}

// A square polygon around the cloud with one vertex replaced by `bad`.
void poisoned_square(const std::string& base, double bad) {
    lqtest::ShpRecord sq;
    // Clockwise, closed, as Shapefile outer rings are.
    sq.parts = {{{500000, 3000000}, {500000, 3000010}, {bad, 3000010}, {500010, 3000000}, {500000, 3000000}}};
    lqtest::write_shapefile(base, {sq});
}

// An OSGB tile set whose metadata.xml carries the given SRSOrigin.
ToolCall tile_set_with_origin(const lqtest::TempFolder& d, const std::string& origin, int id) {
    lqtest::TileSetSpec spec;
    spec.root = d.file("model");
    lqtest::build_tile_set(spec);
    write_text(spec.root + "/metadata.xml",
               "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ModelMetadata version=\"1\">\n"
               "    <SRS>EPSG:4547</SRS>\n    <SRSOrigin>" + origin + "</SRSOrigin>\n</ModelMetadata>\n");
    ToolCall r;
    r.id = id;
    r.in = spec.root;
    r.out = id == 11 ? d.file("ortho.tif") : d.file("out");
    if (id == 10) r.out = d.file("cloud.las");
    r.values = id == 10 ? std::vector<double>{0, 0.5} : id == 11 ? std::vector<double>{0, 0.5} : std::vector<double>{0};
    return r;
}

// A LAS cloud whose header holds one poisoned number.
ToolCall las_poisoned(const lqtest::TempFolder& d, int axis, double scale, double offset) {
    lqtest::LasTestFile f = las_cloud();
    if (scale != 0) f.scale[axis] = scale;
    if (offset != 0) f.offset[axis] = offset;
    f.write(d.file("in.las"));
    return ToolCall{14, d.file("in.las"), d.file("out.xyz"), "", {}, nullptr};
}

// A 3D Tiles set of one b3dm tile; the poison goes into the tile transform,
// the feature table or the positions.
ToolCall tiles_poisoned(const lqtest::TempFolder& d, const std::string& transform, const std::string& feature,
                        float position) {
    lqtest::MiGltfBuilder b;
    int pos = b.add_floats({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, position}, "VEC3");
    int idx = b.add_u32({0, 1, 2, 0, 2, 3});
    const std::string rest = "\"scene\":0,\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"mesh\":0}],\"meshes\":[{\"primitives\":"
                             "[{\"attributes\":{\"POSITION\":" + std::to_string(pos) + "},\"indices\":" +
                             std::to_string(idx) + "}]}]";
    fs::create_directories(d.file("tiles"));
    lqtest::write_bytes(d.file("tiles/a.b3dm"), lqtest::mi_b3dm(b.glb(rest), feature));
    write_text(d.file("tiles/tileset.json"),
               "{\"asset\":{\"version\":\"1.0\"},\"geometricError\":1,\"root\":{" +
                   (transform.empty() ? std::string() : "\"transform\":" + transform + ",") +
                   "\"boundingVolume\":{\"box\":[0,0,0,1,0,0,0,1,0,0,0,1]},\"geometricError\":0,"
                   "\"content\":{\"uri\":\"a.b3dm\"}}}");
    return ToolCall{10, d.file("tiles/tileset.json"), d.file("cloud.las"), "", {0, 0.5}, nullptr};
}

// A JPEG whose EXIF GPS block gives the latitude as degrees/1, minutes,
// seconds: little-endian TIFF, IFD0 with the GPS pointer, the GPS IFD.
std::vector<uint8_t> jpeg_with_latitude(uint32_t degrees) {
    std::vector<uint8_t> t;
    auto u16 = [&](uint32_t v) { t.push_back(uint8_t(v)); t.push_back(uint8_t(v >> 8)); };
    auto u32 = [&](uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
    t = {'I', 'I'};
    u16(42); u32(8);
    u16(1); u16(0x8825); u16(4); u32(1); u32(26); u32(0);  // IFD0 at 8, GPS IFD at 26
    const uint32_t data = 26 + 2 + 12 * 4 + 4;
    u16(4);
    u16(1); u16(2); u32(2); t.insert(t.end(), {'N', 0, 0, 0});
    u16(2); u16(5); u32(3); u32(data);
    u16(3); u16(2); u32(2); t.insert(t.end(), {'E', 0, 0, 0});
    u16(4); u16(5); u32(3); u32(data + 24);
    u32(0);
    for (uint32_t v : {degrees, 1u, 0u, 1u, 0u, 1u, 116u, 1u, 0u, 1u, 0u, 1u}) u32(v);
    std::vector<uint8_t> app1 = {'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), t.begin(), t.end());
    std::vector<uint8_t> jpg = {0xFF, 0xD8, 0xFF, 0xE1, uint8_t((app1.size() + 2) >> 8), uint8_t(app1.size() + 2)};
    jpg.insert(jpg.end(), app1.begin(), app1.end());
    jpg.insert(jpg.end(), {0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xD9});
    return jpg;
}

const Row kRows[] = {
    {"EXIF latitude 4473954 degrees, photos to points",
     [](const lqtest::TempFolder& d) {
         fs::create_directories(d.file("photos"));
         lqtest::write_bytes(d.file("photos/IMG_0001.JPG"), jpeg_with_latitude(4473954));
         ToolCall r{-1, d.file("photos"), d.file("points.shp"), "", {}, nullptr};
         r.entry = [](const ToolCall& c, std::string& msg) { return lq::tool_photos_to_points(c.in, c.out, msg); };
         return r;
     }},
    {"LAS scale 1e306, tool 14", [](const lqtest::TempFolder& d) { return las_poisoned(d, 0, 1e306, 0); }},
    {"LAS offset 1e60, tool 14", [](const lqtest::TempFolder& d) { return las_poisoned(d, 1, 0, 1e60); }},
    {"SRSOrigin 0,nan,0, tool 10", [](const lqtest::TempFolder& d) { return tile_set_with_origin(d, "0,nan,0", 10); }},
    {"SRSOrigin 0,nan,0, tool 11", [](const lqtest::TempFolder& d) { return tile_set_with_origin(d, "0,nan,0", 11); }},
    {"SRSOrigin 0,nan,0, tool 12", [](const lqtest::TempFolder& d) { return tile_set_with_origin(d, "0,nan,0", 12); }},
    {"SRSOrigin inf,inf,inf, tool 10", [](const lqtest::TempFolder& d) { return tile_set_with_origin(d, "inf,inf,inf", 10); }},
    {"SRSOrigin inf,inf,inf, tool 11", [](const lqtest::TempFolder& d) { return tile_set_with_origin(d, "inf,inf,inf", 11); }},
    {"SRSOrigin inf,inf,inf, tool 12", [](const lqtest::TempFolder& d) { return tile_set_with_origin(d, "inf,inf,inf", 12); }},
    // A field the reader stops in must not leave the fields after it at 0.
    {"SRSOrigin 0, 0 ,NaN, tool 10", [](const lqtest::TempFolder& d) { return tile_set_with_origin(d, "0, 0 ,NaN", 10); }},
    {"SRSOrigin 0,0,1e400, tool 11", [](const lqtest::TempFolder& d) { return tile_set_with_origin(d, "0,0,1e400", 11); }},
    {"SRSOrigin of two fields, tool 12", [](const lqtest::TempFolder& d) { return tile_set_with_origin(d, "500000,3000000", 12); }},
    {"tile transform 1e200, tool 10",
     [](const lqtest::TempFolder& d) {
         return tiles_poisoned(d, "[1,0,0,0,0,1,0,0,0,0,1,0,1e200,0,0,1]", "{\"BATCH_LENGTH\":0}", 0);
     }},
    {"RTC_CENTER NaN, tool 10",
     [](const lqtest::TempFolder& d) {
         return tiles_poisoned(d, "", "{\"BATCH_LENGTH\":0,\"RTC_CENTER\":[NaN,0,0]}", 0);
     }},
    {"glTF POSITION NaN, tool 10",
     [](const lqtest::TempFolder& d) {
         return tiles_poisoned(d, "", "{\"BATCH_LENGTH\":0}", std::numeric_limits<float>::quiet_NaN());
     }},
    {"NaN clip-polygon vertex, tool 0",
     [](const lqtest::TempFolder& d) {
         lqtest::RasterSpec s;
         s.gt[3] = 3000010;
         lqtest::make_raster(d.file("in.tif"), s);
         poisoned_square(d.file("clip"), kNaN);
         return ToolCall{0, d.file("in.tif"), d.file("out.tif"), d.file("clip.shp"), {}, nullptr};
     }},
    {"huge clip-polygon vertex, tool 0",
     [](const lqtest::TempFolder& d) {
         lqtest::RasterSpec s;
         s.gt[3] = 3000010;
         lqtest::make_raster(d.file("in.tif"), s);
         poisoned_square(d.file("clip"), 1e300);
         return ToolCall{0, d.file("in.tif"), d.file("out.tif"), d.file("clip.shp"), {}, nullptr};
     }},
    {"NaN clip-polygon vertex, tool 18",
     [](const lqtest::TempFolder& d) {
         las_cloud().write(d.file("in.las"));
         poisoned_square(d.file("clip"), kNaN);
         return ToolCall{18, d.file("in.las"), d.file("out.las"), d.file("clip.shp"), {}, nullptr};
     }},
    {"form value 1e59, tool 7",
     [](const lqtest::TempFolder& d) {
         lqtest::TileSetSpec spec;
         spec.root = d.file("model");
         lqtest::build_tile_set(spec);
         return ToolCall{7, spec.root, d.file("out"), "", {1e59}, nullptr};
     }},
};

}  // namespace

TEST(PoisonedInputs, EveryRowFailsWithAMessageAndLeavesNoOutput) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        lqtest::TempFolder d;
        ToolCall r = row.setup(d);
        const std::vector<std::string> before = tree(d.path());
        double v[6] = {0, 0, 0, 0, 0, 0};
        for (size_t i = 0; i < r.values.size() && i < 6; ++i) v[i] = r.values[i];
        std::string msg;
        const bool ok = r.entry ? r.entry(r, msg) : lq::run_tool(r.id, r.in.c_str(), r.out.c_str(), v, &r.aux, &msg);
        EXPECT_FALSE(ok) << msg;
        EXPECT_FALSE(msg.empty());
        // The number is caught where it enters, not by a writer that cannot put it down.
        EXPECT_EQ(msg.find("写入输出文件失败"), std::string::npos) << msg;
        EXPECT_FALSE(lq::path_exists(r.out)) << r.out;
        EXPECT_EQ(tree(d.path()), before);
    }
}

// Blanks around the commas are the same origin, not an origin cut short at
// the first blank (which put a model 3,000 km south).
TEST(PoisonedInputs, SrsOriginWithBlanksBeforeCommasIsReadWhole) {
    std::vector<double> bounds[2];
    const char* origins[2] = {"500000,3000000,0", " 500000 , 3000000 , 0 "};
    for (int k = 0; k < 2; ++k) {
        lqtest::TempFolder d;
        ToolCall r = tile_set_with_origin(d, origins[k], 10);
        double v[6] = {0, 0.5, 0, 0, 0, 0};
        std::string msg;
        ASSERT_TRUE(lq::run_tool(r.id, r.in.c_str(), r.out.c_str(), v, &r.aux, &msg)) << origins[k] << ": " << msg;
        const std::string las = lqtest::read_file_bytes(r.out);
        ASSERT_GE(las.size(), 227u);
        bounds[k].resize(6);
        std::memcpy(bounds[k].data(), las.data() + 179, 48);
    }
    // The sampling of the faces differs between runs, the extent by less
    // than its spacing.
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(bounds[1][k], bounds[0][k], 0.5) << k;
    EXPECT_GT(bounds[0][2], 2.9e6);  // max y: the origin's northing is in

    // An origin left empty is no origin: the model stands where it is.
    lqtest::TempFolder d;
    ToolCall r = tile_set_with_origin(d, " ", 10);
    double v[6] = {0, 0.5, 0, 0, 0, 0};
    std::string msg;
    EXPECT_TRUE(lq::run_tool(r.id, r.in.c_str(), r.out.c_str(), v, &r.aux, &msg)) << msg;
}
