// A good file is never made worse: definitions GDAL identifies are kept,
// conversions keep what the format can hold, sizes stay sane, a full disk
// fails quickly and cleanly, and a run that succeeds prints nothing. GDAL's
// own utilities (gdal_translate, gdalsrsinfo, gdalinfo) are the oracle.
#include "core/crs/builtin_wkt.h"
#include "core/gdal/gdal_api.h"
#include "core/gdal/raster_dataset.h"
#include "tests/support/file_bytes.h"
#include "tests/support/gdal_fixture.h"
#include "tests/support/geo_run.h"
#include "tests/support/raster_check.h"
#include "tests/support/shp_bytes.h"
#include "tests/support/small_disk.h"
#include "tests/support/temp_dir.h"
#include "tests/raster/tool_run.h"
#include "tests/support/test_paths.h"
#include "tools/runner/run_tool.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

using namespace lqtest;
namespace fs = std::filesystem;

namespace {


// The EPSG code gdalsrsinfo identifies for a raster or a ".prj" (0: none).
int identified_epsg(const std::string& path) {
    std::string out = geo_run_capture({"/usr/bin/gdalsrsinfo", "-e", path});
    size_t at = out.find("EPSG:");
    return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + 5);
}

// A paletted Byte GeoTIFF made by GDAL from an index raster and a VRT.
bool make_paletted(const TempFolder& t, const std::string& path) {
    RasterSpec s;
    s.width = 96;
    s.height = 64;
    s.value = [](int, int c, int r) { return double((c / 8 + r / 8) % 5); };
    std::string idx = t.file("idx.tif");
    if (!make_raster(idx, s)) return false;
    std::ofstream(t.file("pal.vrt"))
        << "<VRTDataset rasterXSize=\"96\" rasterYSize=\"64\"><SRS>EPSG:4547</SRS>"
           "<GeoTransform>500000,1,0,3000000,0,-1</GeoTransform>"
           "<VRTRasterBand dataType=\"Byte\" band=\"1\"><ColorInterp>Palette</ColorInterp><ColorTable>"
           "<Entry c1=\"200\" c2=\"30\" c3=\"30\" c4=\"255\"/><Entry c1=\"20\" c2=\"180\" c3=\"60\" c4=\"255\"/>"
           "<Entry c1=\"10\" c2=\"40\" c3=\"220\" c4=\"255\"/><Entry c1=\"250\" c2=\"240\" c3=\"90\" c4=\"255\"/>"
           "<Entry c1=\"90\" c2=\"90\" c3=\"90\" c4=\"255\"/>"
           "</ColorTable><SimpleSource><SourceFilename relativeToVRT=\"0\">"
        << idx << "</SourceFilename><SourceBand>1</SourceBand></SimpleSource></VRTRasterBand></VRTDataset>";
    return run_gdal_utility({"/usr/bin/gdal_translate", "-q", t.file("pal.vrt"), path});
}

// lq-run-tool in a child process: its exit, its two output streams, and
// whether it had to be killed after `seconds`. A file-size limit (bytes) makes
// every write past it fail as on a full disk.
struct Child {
    int status = -1;
    bool timed_out = false;
    std::string out, err;
    double seconds = 0;
};

Child run_child(const std::vector<std::string>& args, const TempFolder& logs, int seconds = 30,
                long long fsize_limit = 0) {
    Child c;
    const std::string out = logs.file("child.out"), err = logs.file("child.err");
    std::vector<std::string> argv = {bin_dir() + "/lq-run-tool"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fo < 0 || fe < 0) _exit(120);
        dup2(fo, 1);
        dup2(fe, 2);
        if (fsize_limit > 0) {
            signal(SIGXFSZ, SIG_IGN);
            rlimit r{rlim_t(fsize_limit), rlim_t(fsize_limit)};
            setrlimit(RLIMIT_FSIZE, &r);
        }
        execv(cargv[0], cargv.data());
        _exit(121);
    }
    if (pid < 0) return c;
    int st = 0;
    for (;;) {
        pid_t w = waitpid(pid, &st, WNOHANG);
        if (w == pid) break;
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(seconds)) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            c.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    c.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    c.out = slurp(out);
    c.err = slurp(err);
    return c;
}

std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> n;
    for (auto& e : fs::directory_iterator(folder)) n.push_back(e.path().filename().string());
    std::sort(n.begin(), n.end());
    return n;
}

}  // namespace

// ---- coordinate-system definitions ----------------------------------------

TEST(CrsStandardise, KeepsAnIdentifiedDefinitionWhateverTheFileIsCalled) {
    TempFolder t;
    RasterSpec s = rgb(40, 30);  // EPSG:4547, x about 500,000
    const std::string p = t.file("ortho_CGCS2000_3_Degree_GK_Zone_38.tif");
    ASSERT_TRUE(make_raster(p, s));
    const std::string before = slurp(p);
    ToolRun r = run(6, p, "", {0});
    EXPECT_TRUE(r.ok) << r.msg;
    EXPECT_EQ(r.msg, "坐标系统定义有效，未修改：CGCS2000 / 3-degree Gauss-Kruger CM 114E（EPSG:4547）");
    EXPECT_EQ(slurp(p), before);
    EXPECT_EQ(identified_epsg(p), 4547);
    // The same for a ".prj" in the ESRI form GDAL identifies.
    std::ofstream(t.file("roads_CGCS2000_3_Degree_GK_Zone_38.prj"), std::ios::binary)
        << lq::cgcs2000_gk_wkt(true, 0, 114);
    r = run(6, t.file("roads_CGCS2000_3_Degree_GK_Zone_38.shp"), "", {1});
    EXPECT_TRUE(r.ok) << r.msg;
    EXPECT_EQ(identified_epsg(t.file("roads_CGCS2000_3_Degree_GK_Zone_38.prj")), 4547);
}

// A definition GDAL reads is the data's own even when no EPSG code matches
// it or it spans several lines: a file name that says another zone never
// replaces it.
TEST(CrsStandardise, KeepsEveryDefinitionGdalReads) {
    TempFolder t;
    RasterSpec s = rgb(40, 30);
    s.epsg = 0;
    const std::string wkt = "PROJCS[\"local TM\",GEOGCS[\"CGCS2000\",DATUM[\"China_2000\",SPHEROID[\"CGCS2000\",6378137,"
            "298.257222101]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],"
            "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"latitude_of_origin\",0],"
            "PARAMETER[\"central_meridian\",114.5],PARAMETER[\"scale_factor\",1],"
            "PARAMETER[\"false_easting\",500000],PARAMETER[\"false_northing\",0],UNIT[\"metre\",1]]";
    const std::string p = t.file("ortho_CGCS2000_3_Degree_GK_Zone_38.tif");
    ASSERT_TRUE(make_raster(t.file("bare.tif"), s));
    ASSERT_TRUE(run_gdal_utility({"/usr/bin/gdal_translate", "-q", "-a_srs", wkt, t.file("bare.tif"), p}));
    std::string before = slurp(p);
    ToolRun r = run(6, p, "", {0});
    EXPECT_TRUE(r.ok) << r.msg;
    EXPECT_EQ(r.msg, "坐标系统定义有效，未修改：local TM");
    EXPECT_TRUE(slurp(p) == before);
    // ".prj" texts as other programs write them: WKT 1 over several lines,
    // and WKT 2, longer than any one line of the ESRI form.
    ShpRecord sq;
    sq.parts = {rect_ring(500100, 3000100, 500900, 3000900)};
    // And the ESRI form as Windows editors save it, with a byte order mark.
    for (const char* form : {"wkt1", "wkt2", "wkt_esri"}) {
        SCOPED_TRACE(form);
        const std::string base = t.file(std::string(form) + "_CGCS2000_3_Degree_GK_Zone_39");
        write_shapefile(base, {sq});
        std::string prj = geo_run_capture({"/usr/bin/gdalsrsinfo", "-o", form, "EPSG:4547"});
        if (std::string(form) == "wkt_esri") prj = "\xEF\xBB\xBF" + prj.substr(prj.find('P'));
        ASSERT_NE(prj.find('\n'), prj.rfind('\n'));
        std::ofstream(base + ".prj", std::ios::binary) << prj;
        r = run(6, base + ".shp", "", {1});
        EXPECT_TRUE(r.ok) << r.msg;
        EXPECT_EQ(r.msg, "坐标系统定义有效，未修改：CGCS2000 / 3-degree Gauss-Kruger CM 114E（EPSG:4547）");
        EXPECT_TRUE(slurp(base + ".prj") == prj);
    }
}

TEST(CrsStandardise, TheNameFillsInOnlyWhereItFitsTheData) {
    struct Case {
        double x0;     // west edge of the data
        int epsg;      // what GDAL then identifies; 0: refused
    };
    for (const Case& c : {Case{38500000, 4526}, Case{500000, 4547}, Case{39400000, 0}}) {
        SCOPED_TRACE(c.x0);
        TempFolder t;
        RasterSpec s = rgb(40, 30);
        s.epsg = 0;
        s.gt[0] = c.x0;
        const std::string p = t.file("ortho_CGCS2000_3_Degree_GK_Zone_38.tif");
        ASSERT_TRUE(make_raster(p, s));
        const std::string before = slurp(p);
        ToolRun r = run(6, p, "", {0});
        if (c.epsg) {
            ASSERT_TRUE(r.ok) << r.msg;
            EXPECT_EQ(r.msg, "坐标系统已标准化，投影定义已更新");
            EXPECT_EQ(identified_epsg(p), c.epsg);
        } else {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.msg, "由名称推断的坐标系与数据的坐标范围（X 39400000.0 ~ 39400040.0）不符，未修改");
            EXPECT_EQ(slurp(p), before);
        }
        EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"ortho_CGCS2000_3_Degree_GK_Zone_38.tif"});
    }
    // A Shapefile's extent comes from its header.
    TempFolder t;
    ShpRecord sq;
    sq.parts = {rect_ring(500100, 3000100, 500900, 3000900)};
    write_shapefile(t.file("parcels_CGCS2000_3_Degree_GK_Zone_38"), {sq});
    ToolRun r = run(6, t.file("parcels_CGCS2000_3_Degree_GK_Zone_38.shp"), "", {1});
    ASSERT_TRUE(r.ok) << r.msg;
    EXPECT_EQ(identified_epsg(t.file("parcels_CGCS2000_3_Degree_GK_Zone_38.prj")), 4547);
}

TEST(Reproject, RefusesTargetsThatAreNoMapSystems) {
    TempFolder t;
    ASSERT_TRUE(make_raster(t.file("src.tif"), rgb(40, 30)));
    struct Case { int code; const char* kind; };
    for (const Case& c : {Case{4978, "地心坐标系（三维直角坐标）"}, Case{4479, "地心坐标系（三维直角坐标）"},
                          Case{4480, "三维地理坐标系"}, Case{4979, "三维地理坐标系"}}) {
        ToolRun r = run(22, t.file("src.tif"), t.file("out.tif"), {0, double(c.code)});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.msg, "目标坐标系须为二维的投影或地理坐标系：EPSG:" + std::to_string(c.code) + " 是" + c.kind);
        EXPECT_FALSE(fs::exists(t.file("out.tif")));
    }
    ToolRun r = run(22, t.file("src.tif"), t.file("geo.tif"), {0, 4490});
    EXPECT_TRUE(r.ok) << r.msg;
}

// A source whose system carries heights beside its map system (a compound
// one, as photogrammetry software writes) is reprojected by that map system,
// as from the same raster without the heights.
TEST(Reproject, TakesASourceWithHeightsByItsMapSystem) {
    TempFolder t;
    ASSERT_TRUE(make_raster(t.file("plain.tif"), rgb(40, 30)));
    ASSERT_TRUE(run_gdal_utility(
        {"/usr/bin/gdal_translate", "-q", "-a_srs", "EPSG:4547+5773", t.file("plain.tif"), t.file("heights.tif")}));
    ToolRun a = run(22, t.file("plain.tif"), t.file("a.tif"), {0, 4490});
    ToolRun b = run(22, t.file("heights.tif"), t.file("b.tif"), {0, 4490});
    ASSERT_TRUE(a.ok) << a.msg;
    ASSERT_TRUE(b.ok) << b.msg;
    for (int band = 1; band <= 3; ++band) EXPECT_EQ(band_mismatch(t.file("a.tif"), t.file("b.tif"), band), 0.0);
}

TEST(ClipPolygon, InAnotherSystemSaysBothSystems) {
    TempFolder t;
    ASSERT_TRUE(make_raster(t.file("ortho.tif"), rgb(60, 40)));
    ShpRecord sq;
    sq.parts = {rect_ring(114.0, 27.1, 114.001, 27.101)};
    write_shapefile(t.file("area"), {sq});
    std::ofstream(t.file("area.prj"), std::ios::binary)
        << "GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137.0,298.257223563]],"
           "PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]]";
    ToolRun r = run(0, t.file("ortho.tif"), t.file("out.tif"), {}, t.file("area.shp"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.msg.rfind("裁剪面的坐标系与影像的坐标系不同：裁剪面为 WGS 84（EPSG:4326），影像为 CGCS2000 / "
                          "3-degree Gauss-Kruger CM 114E（EPSG:4547），已把裁剪面转换到影像的坐标系。\n"
                          "裁剪面不在影像范围内。",
                          0),
              0u)
        << r.msg;
    EXPECT_FALSE(fs::exists(t.file("out.tif")));
}

// ---- masks -------------------------------------------------------------------

namespace {
// The validity GDAL reads for band 1 (255 valid, 0 not), whatever holds it,
// and whether the file keeps a mask of its own.
std::vector<uint8_t> valid_pixels(const std::string& path, bool* own_mask = nullptr) {
    auto& g = lq::gdal();
    lq::GdalDataset ds;
    std::vector<uint8_t> v;
    if (!lq::open_raster(ds, path)) return v;
    GDALRasterBandH b1 = g.GDALGetRasterBand(ds.get(), 1);
    int w = g.GDALGetRasterXSize(ds.get()), h = g.GDALGetRasterYSize(ds.get());
    if (own_mask) *own_mask = g.GDALGetMaskFlags(b1) == GMF_PER_DATASET;
    v.resize(size_t(w) * h);
    if (g.GDALRasterIO(g.GDALGetMaskBand(b1), GF_Read, 0, 0, w, h, v.data(), w, h, GDT_Byte, 0, 0) != CE_None)
        v.clear();
    return v;
}
}  // namespace

// An orthophoto whose imaged area is held by an internal mask keeps that
// mask through a resample, a band composite and a split as gdal_translate
// keeps it; a polygon clip turns what the mask leaves out into nodata, as
// gdalwarp does.
TEST(Masks, AnInternalMaskIsKeptAsGdalKeepsIt) {
    TempFolder t;
    RasterSpec s = rgb(120, 90);
    s.bands = 4;
    s.value = [](int b, int c, int r) {
        if (b == 3) return c + r / 2 > 40 && c < 110 ? 255.0 : 0.0;
        return double((c * 7 + r * 3 + b * 50) % 250 + 1);
    };
    ASSERT_TRUE(make_raster(t.file("four.tif"), s));
    const std::string src = t.file("masked.tif");
    ASSERT_TRUE(run_gdal_utility({"/usr/bin/gdal_translate", "-q", "--config", "GDAL_TIFF_INTERNAL_MASK", "YES",
                                  "-co", "TILED=YES", "-co", "COMPRESS=DEFLATE", "-b", "1", "-b", "2", "-b", "3",
                                  "-mask", "4", t.file("four.tif"), src}));
    bool own = false;
    ASSERT_FALSE(valid_pixels(src, &own).empty());
    ASSERT_TRUE(own);
    fs::create_directory(t.file("tiles"));
    struct Case {
        int id;
        std::vector<double> values;
        std::string aux, out;
        std::vector<std::string> oracle;
    };
    const std::vector<Case> cases = {
        {1, {2}, "", t.file("half.tif"), {"-outsize", "60", "45", "-r", "nearest"}},
        {2, {}, "3,2,1", t.file("bgr.tif"), {"-b", "3", "-b", "2", "-b", "1"}},
        {3, {1, 0, 2, 2}, "", t.file("tiles/masked_04.tif"), {"-srcwin", "60", "45", "60", "45"}},
    };
    for (const Case& c : cases) {
        ToolRun r = run(c.id, src, c.id == 3 ? t.file("tiles") : c.out, c.values, c.aux);
        ASSERT_TRUE(r.ok) << c.id << " " << r.msg;
        std::vector<std::string> argv = {"/usr/bin/gdal_translate", "-q"};
        argv.insert(argv.end(), c.oracle.begin(), c.oracle.end());
        argv.push_back(src);
        argv.push_back(t.file("oracle.tif"));
        ASSERT_TRUE(run_gdal_utility(argv));
        bool kept = false;
        EXPECT_EQ(valid_pixels(c.out, &kept), valid_pixels(t.file("oracle.tif"))) << c.id;
        EXPECT_TRUE(kept) << c.id;
        for (int b = 1; b <= 3; ++b) EXPECT_EQ(read_band(c.out, b), read_band(t.file("oracle.tif"), b)) << c.id;
        EXPECT_FALSE(fs::exists(c.out + ".msk")) << c.id;
    }
    // The clip covers the whole image: its output is the source with what
    // the mask leaves out set to nodata.
    ShpRecord all;
    all.parts = {rect_ring(500000, 2999910, 500120, 3000000)};
    write_shapefile(t.file("all"), {all});
    ToolRun r = run(0, src, t.file("clip.tif"), {}, t.file("all.shp"));
    ASSERT_TRUE(r.ok) << r.msg;
    ASSERT_TRUE(run_gdal_utility({"/usr/bin/gdalwarp", "-q", "-cutline", t.file("all.shp"), "-crop_to_cutline",
                                  "-dstnodata", "0", src, t.file("warp.tif")}));
    EXPECT_EQ(valid_pixels(t.file("clip.tif")), valid_pixels(src));
    for (int b = 1; b <= 3; ++b) EXPECT_EQ(read_band(t.file("clip.tif"), b), read_band(t.file("warp.tif"), b)) << b;
}

// What a source leaves transparent (its alpha band, its mask) stays
// transparent after a reprojection, as gdalwarp keeps it, and so does the
// frame around the turned image; a source that marks nothing keeps the plain
// RGB output.
TEST(Masks, ReprojectionKeepsWhatTheSourceLeavesOut) {
    TempFolder t;
    RasterSpec s = rgb(160, 120);
    s.bands = 4;
    s.value = [](int b, int c, int r) {
        if (b == 3) return c > 50 && r < 100 ? 255.0 : 0.0;
        return 100.0 + 60.0 * std::sin(c / 9.0 + b) * std::cos(r / 11.0);
    };
    ASSERT_TRUE(make_raster(t.file("four.tif"), s));
    const std::string rgba = t.file("rgba.tif");
    ASSERT_TRUE(run_gdal_utility({"/usr/bin/gdal_translate", "-q", "-colorinterp_4", "alpha", t.file("four.tif"), rgba}));
    ToolRun r = run(22, rgba, t.file("geo.tif"), {0, 4490});
    ASSERT_TRUE(r.ok) << r.msg;
    bool own = false;
    std::vector<uint8_t> got = valid_pixels(t.file("geo.tif"), &own);
    ASSERT_TRUE(own);
    RasterFacts f;
    ASSERT_TRUE(raster_facts(t.file("geo.tif"), f));
    double gt[6];
    ASSERT_TRUE(raster_geotransform(t.file("geo.tif"), gt));
    auto num = [](double v) {
        std::ostringstream o;
        o.precision(17);
        o << v;
        return o.str();
    };
    ASSERT_TRUE(run_gdal_utility({"/usr/bin/gdalwarp", "-q", "-t_srs", "EPSG:4490", "-r", "bilinear", "-te",
                                  num(gt[0]), num(gt[3] + f.height * gt[5]), num(gt[0] + f.width * gt[1]),
                                  num(gt[3]), "-ts", std::to_string(f.width), std::to_string(f.height), rgba,
                                  t.file("warp.tif")}));
    std::vector<double> alpha = read_band(t.file("warp.tif"), 4);
    ASSERT_EQ(alpha.size(), got.size());
    size_t differ = 0, valid = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        differ += (got[i] != 0) != (alpha[i] != 0);
        valid += got[i] != 0;
    }
    EXPECT_GT(valid, got.size() / 3);
    EXPECT_LT(valid, got.size() * 3 / 4);
    // Only pixels along the edges of the valid area may be judged otherwise.
    EXPECT_LT(double(differ) / double(got.size()), 0.02) << differ;
    for (int b = 1; b <= 3; ++b) {
        std::vector<double> mine = read_band(t.file("geo.tif"), b), theirs = read_band(t.file("warp.tif"), b);
        size_t close = 0, both = 0;
        for (size_t i = 0; i < got.size(); ++i)
            if (got[i] && alpha[i]) {
                ++both;
                close += std::fabs(mine[i] - theirs[i]) <= 1;
            }
        EXPECT_GT(double(close) / double(both), 0.99) << b;
    }
    // One grey band whose nodata value marks a frame: the frame is left out.
    RasterSpec grey;
    grey.width = 90;
    grey.height = 70;
    grey.has_nodata = true;
    grey.nodata = 0;
    grey.value = [](int, int c, int r) { return c < 20 || r > 60 ? 0.0 : 50.0 + (c + r) % 150; };
    ASSERT_TRUE(make_raster(t.file("grey.tif"), grey));
    ASSERT_TRUE(run(22, t.file("grey.tif"), t.file("grey_geo.tif"), {0, 4490}).ok);
    got = valid_pixels(t.file("grey_geo.tif"), &own);
    EXPECT_TRUE(own);
    std::vector<double> g1 = read_band(t.file("grey_geo.tif"), 1);
    ASSERT_EQ(g1.size(), got.size());
    size_t left = 0;
    for (size_t i = 0; i < got.size(); ++i) left += got[i] == 0;
    EXPECT_GT(left, got.size() / 5);
    size_t dark = 0;
    for (size_t i = 0; i < got.size(); ++i) dark += got[i] && g1[i] < 50.0;
    EXPECT_EQ(dark, 0u);
    // A source that marks nothing: three bands, no mask.
    ASSERT_TRUE(make_raster(t.file("plain.tif"), rgb(40, 30)));
    ASSERT_TRUE(run(22, t.file("plain.tif"), t.file("plain_geo.tif"), {0, 4490}).ok);
    ASSERT_FALSE(valid_pixels(t.file("plain_geo.tif"), &own).empty());
    EXPECT_FALSE(own);
}

namespace {
// The tools that copy a raster's bands (clip, resample to 2 m, a composite of
// `bands`, a grid split, a mosaic of the raster with itself) run on `in`, a
// raster of the fixture's place named *.tif in `t`, and each output is handed
// to `check` with the tool's number.
void for_each_band_copy(const TempFolder& t, const std::string& in, const std::string& bands,
                        const std::function<void(int, const std::string&)>& check) {
    ShpRecord part;
    part.parts = {rect_ring(500010, 2999960, 500060, 2999990)};
    write_shapefile(t.file("part"), {part});
    fs::create_directories(t.file("tiles"));
    const std::string stem = fs::path(in).stem().string();
    struct Case {
        int id;
        std::vector<double> v;
        std::string aux, out;
    };
    for (const Case& c : {Case{0, {}, t.file("part.shp"), t.file("clip.tif")}, Case{1, {2}, "", t.file("half.tif")},
                          Case{2, {}, bands, t.file("bands.tif")},
                          Case{3, {1, 0, 1, 2}, "", t.file("tiles/" + stem + "_01.tif")},
                          Case{4, {}, in + ";" + in, t.file("mosaic.tif")}}) {
        ToolRun r = run(c.id, in, c.id == 3 ? t.file("tiles") : c.out, c.v, c.aux);
        ASSERT_TRUE(r.ok) << c.id << " " << r.msg;
        check(c.id, c.out);
    }
}
}  // namespace

// A fourth band of near infrared is no alpha, and grey bands are no colours:
// every tool that copies bands keeps what each band is, as gdal_translate
// does, instead of GeoTIFF's guess from the band count.
TEST(BandMeaning, BandsKeepWhatTheyAre) {
    TempFolder t;
    auto interps = [](const std::string& path) {
        std::string info = gdalinfo_text(path), all;
        for (size_t at = info.find("ColorInterp="); at != std::string::npos; at = info.find("ColorInterp=", at + 1))
            all += info.substr(at + 12, info.find_first_of("\n ", at) - at - 12) + " ";
        return all + (info.find("Mask Flags: PER_DATASET ALPHA") != std::string::npos ? "(alpha mask)" : "");
    };
    RasterSpec s = rgb(80, 60);
    s.bands = 4;
    ASSERT_TRUE(make_raster(t.file("four.tif"), s));
    struct Source {
        std::string name;
        std::vector<std::string> args;
    };
    const std::vector<Source> sources = {
        {"rgbn.tif", {"-co", "PHOTOMETRIC=RGB", "-co", "ALPHA=NO", "-colorinterp", "red,green,blue,undefined"}},
        {"grey.tif", {"-b", "1", "-b", "2", "-b", "3", "-co", "PHOTOMETRIC=MINISBLACK", "-colorinterp",
                      "gray,undefined,undefined"}},
    };
    for (const Source& src : sources) {
        std::vector<std::string> argv = {"/usr/bin/gdal_translate", "-q"};
        argv.insert(argv.end(), src.args.begin(), src.args.end());
        argv.push_back(t.file("four.tif"));
        argv.push_back(t.file(src.name));
        ASSERT_TRUE(run_gdal_utility(argv));
        const std::string want = interps(t.file(src.name));
        ASSERT_EQ(want.find("Alpha"), std::string::npos) << want;
        for_each_band_copy(t, t.file(src.name), src.name == "rgbn.tif" ? "1,2,3,4" : "1,2,3",
                           [&](int id, const std::string& out) {
                               EXPECT_EQ(interps(out), want) << src.name << " tool " << id;
                           });
    }
}

// A DEM kept as integers with a scale (decimetres) reads as the same heights
// after every tool that copies its band, as after gdalwarp and
// gdal_translate: scale, offset, unit and description go with it.
TEST(BandMeaning, ScaledHeightsStayHeights) {
    TempFolder t;
    RasterSpec s;
    s.width = 80;
    s.height = 60;
    s.type = 3;  // Int16
    s.value = [](int, int c, int r) { return double(1200 + c * 3 - r); };
    ASSERT_TRUE(make_raster(t.file("raw.tif"), s));
    const std::string dem = t.file("dem.tif");
    std::ofstream(t.file("scaled.vrt"))
        << "<VRTDataset rasterXSize=\"80\" rasterYSize=\"60\"><SRS>EPSG:4547</SRS>"
           "<GeoTransform>500000,1,0,3000000,0,-1</GeoTransform><VRTRasterBand dataType=\"Int16\" band=\"1\">"
           "<Description>height</Description><UnitType>metre</UnitType><Offset>-50</Offset><Scale>0.1</Scale>"
           "<SimpleSource><SourceFilename relativeToVRT=\"0\">"
        << t.file("raw.tif") << "</SourceFilename><SourceBand>1</SourceBand></SimpleSource></VRTRasterBand></VRTDataset>";
    ASSERT_TRUE(run_gdal_utility({"/usr/bin/gdal_translate", "-q", t.file("scaled.vrt"), dem}));
    auto facts = [](const std::string& path) {
        std::string info = gdalinfo_text(path), out;
        for (const char* key : {"Description = ", "Offset: ", "Unit Type: "}) {
            size_t at = info.find(key);
            out += at == std::string::npos ? std::string("-") : info.substr(at, info.find('\n', at) - at);
            out += ";";
        }
        return out;
    };
    const std::string want = facts(dem);
    ASSERT_EQ(want, "Description = height;Offset: -50,   Scale:0.1;Unit Type: metre;");
    for_each_band_copy(t, dem, "1", [&](int id, const std::string& out) {
        EXPECT_EQ(facts(out), want) << "tool " << id;
    });
}

// Signed bytes (a difference of heights, a class of -1) stay signed: GDAL
// reads the same numbers after each tool as after gdal_translate.
TEST(BandMeaning, SignedBytesStaySigned) {
    TempFolder t;
    RasterSpec s;
    s.width = 80;
    s.height = 60;
    s.value = [](int, int c, int r) { return double((c * 5 + r) % 256); };
    ASSERT_TRUE(make_raster(t.file("raw.tif"), s));
    const std::string in = t.file("signed.tif");
    ASSERT_TRUE(run_gdal_utility({"/usr/bin/gdal_translate", "-q", "-co", "PIXELTYPE=SIGNEDBYTE", t.file("raw.tif"), in}));
    ASSERT_NE(gdalinfo_text(in).find("PIXELTYPE=SIGNEDBYTE"), std::string::npos);
    for_each_band_copy(t, in, "1", [](int id, const std::string& out) {
        EXPECT_NE(gdalinfo_text(out).find("PIXELTYPE=SIGNEDBYTE"), std::string::npos) << "tool " << id;
    });
}

// ---- what a conversion keeps ----------------------------------------------

TEST(Convert, PalettedToJpegIsTheExpandedColoursAndJpeg2000IsLossless) {
    TempFolder t;
    const std::string src = t.file("pal.tif");
    ASSERT_TRUE(make_paletted(t, src));
    ToolRun r = run(13, src, t.file("pal.jpg"), {3});
    ASSERT_TRUE(r.ok) << r.msg;
    ASSERT_TRUE(run_gdal_utility({"/usr/bin/gdal_translate", "-q", "-of", "JPEG", "-expand", "rgb", src,
                                  t.file("ref.jpg")}));
    RasterFacts f;
    ASSERT_TRUE(raster_facts(t.file("pal.jpg"), f));
    EXPECT_EQ(f.bands, 3);
    for (int b = 1; b <= 3; ++b) EXPECT_EQ(band_mismatch(t.file("pal.jpg"), t.file("ref.jpg"), b), 0.0) << b;
    // JPEG 2000 keeps every sample: the palette image and a 16-bit one.
    r = run(13, src, t.file("pal.jp2"), {2});
    ASSERT_TRUE(r.ok) << r.msg;
    EXPECT_EQ(band_mismatch(t.file("pal.jp2"), src, 1), 0.0);
    EXPECT_NE(gdalinfo_text(t.file("pal.jp2")).find("Color Table"), std::string::npos);
    RasterSpec u16 = rgb(70, 50);
    u16.type = 2;
    u16.value = [](int b, int c, int r) { return double((c * 977 + r * 131 + b * 20011) % 65536); };
    ASSERT_TRUE(make_raster(t.file("u16.tif"), u16));
    r = run(13, t.file("u16.tif"), t.file("u16.jp2"), {2});
    ASSERT_TRUE(r.ok) << r.msg;
    for (int b = 1; b <= 3; ++b) EXPECT_EQ(band_mismatch(t.file("u16.jp2"), t.file("u16.tif"), b), 0.0) << b;
}

// ---- sane sizes -------------------------------------------------------------

TEST(Resample, RotatedPixelsGetTheGroundSizeAsked) {
    TempFolder t;
    RasterSpec s = rgb(300, 200);
    const double a = 10.0 * M_PI / 180.0;  // 0.5 m pixels turned by 10 degrees
    s.gt[1] = 0.5 * std::cos(a);
    s.gt[2] = 0.5 * std::sin(a);
    s.gt[4] = 0.5 * std::sin(a);
    s.gt[5] = -0.5 * std::cos(a);
    ASSERT_TRUE(make_raster(t.file("rot.tif"), s));
    ToolRun r = run(1, t.file("rot.tif"), t.file("one.tif"), {1});
    ASSERT_TRUE(r.ok) << r.msg;
    RasterFacts f;
    ASSERT_TRUE(raster_facts(t.file("one.tif"), f));
    EXPECT_NEAR(std::hypot(f.gt[1], f.gt[4]), 1.0, 1e-9);
    EXPECT_NEAR(std::hypot(f.gt[2], f.gt[5]), 1.0, 1e-9);
    EXPECT_EQ(f.width, 150);
    EXPECT_EQ(f.height, 100);
    // The same grid through gdal_translate: the same pixels.
    ASSERT_TRUE(run_gdal_utility({"/usr/bin/gdal_translate", "-q", "-r", "near", "-outsize", "150", "100",
                                  t.file("rot.tif"), t.file("ref.tif")}));
    RasterFacts g;
    ASSERT_TRUE(raster_facts(t.file("ref.tif"), g));
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(f.gt[k], g.gt[k], 1e-6) << k;
    for (int b = 1; b <= 3; ++b) EXPECT_LT(band_mismatch(t.file("one.tif"), t.file("ref.tif"), b), 0.002);
}

TEST(SaneSizes, GridsOfTinyOrCountlessTilesAndHugeOutputsAreRefused) {
    TempFolder t;
    RasterSpec s = rgb(1000, 999);
    s.bands = 1;
    ASSERT_TRUE(make_raster(t.file("img.tif"), s));
    ToolRun r = run(3, t.file("img.tif"), t.file("tiles"), {1, 0, 2000, 5000});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.msg, "分块数 10000000 超过上限 10000，请减少行数或列数");
    r = run(3, t.file("img.tif"), t.file("tiles"), {1, 0, 80, 10});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.msg, "分块过小：每块至少 16 × 16 像素（影像 1000 × 999），请减少行数或列数");
    EXPECT_TRUE(fs::is_empty(t.file("tiles")));
    // 0.1 mm pixels of a 1 m image: terabytes, refused before a byte is written.
    r = run(1, t.file("img.tif"), t.file("fine.tif"), {0.0001});
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.msg.find("超过单个输出 1 TB 的上限"), std::string::npos) << r.msg;
    EXPECT_EQ(r.msg.rfind("输出约 ", 0), 0u) << r.msg;
    EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"img.tif", "tiles"}));
}

// ---- quiet success ------------------------------------------------------------

TEST(QuietSuccess, ToolsThatSucceedPrintNothing) {
    TempFolder t;
    ASSERT_TRUE(make_raster(t.file("rgb.tif"), rgb(80, 60)));
    ASSERT_TRUE(make_paletted(t, t.file("pal.tif")));
    ShpRecord sq;
    sq.parts = {rect_ring(500010, 2999950, 500050, 2999990)};
    write_shapefile(t.file("sq"), {sq});
    fs::create_directories(t.file("cad"));
    struct Case { std::vector<std::string> args; };
    for (const Case& c : std::vector<Case>{
             {{"0", t.file("pal.tif"), t.file("c.tif"), "--aux", t.file("sq.shp")}},
             {{"1", t.file("pal.tif"), t.file("r.tif"), "--values", "2,0,0,0,0,0"}},
             {{"2", t.file("rgb.tif"), t.file("b.png"), "--aux", "3,2,1"}},
             // A palette belongs to a first band only: no complaint for the others.
             {{"2", t.file("pal.tif"), t.file("p3.tif"), "--aux", "1,1,1"}},
             {{"4", t.file("pal.tif"), t.file("m.tif"), "--aux", t.file("pal.tif")}},
             {{"3", t.file("rgb.tif"), t.file("split"), "--values", "1,0,2,2,0,0"}},
             {{"5", t.file("rgb.tif"), ""}},
             {{"13", t.file("pal.tif"), t.file("x.jpg"), "--values", "3,0,0,0,0,0"}},
             {{"21", t.file("rgb.tif"), t.file("ext.shp")}},
             {{"22", t.file("rgb.tif"), t.file("p.tif"), "--values", "0,4490,0,0,0,0"}},
             {{"23", t.file("pal.tif"), t.file("cad"), "--values", "1,0,0,0,0,0"}}}) {
        Child ch = run_child(c.args, t);
        EXPECT_EQ(ch.status, 0) << c.args[0] << ": " << ch.out;
        EXPECT_EQ(ch.err, "") << c.args[0];
    }
}

// ---- a full disk --------------------------------------------------------------

namespace {
struct DiskCase {
    const char* id;
    std::string out;  // inside the disk
    std::string values;
    std::string in = {};  // the source raster when empty
};
}  // namespace

// Each test of a full disk gets its own small disk in its folder.
class FullDisk : public ::testing::Test {
protected:
    void SetUp() override {
        if (disk.mounted()) return;
        if (std::getenv("CI")) FAIL() << "cannot mount a tmpfs for the full-disk test: " << disk.why();
        GTEST_SKIP() << "cannot mount a tmpfs (needs root): " << disk.why();
    }
    TempFolder t;
    SmallDisk disk{t.file("disk")};
};

// Tools 1, 2, 5, 13, 22 and 26 on a disk that cannot hold their output: each
// fails within seconds, leaves no temporary file, and leaves the file that
// was at the target, and tool 5's input, byte for byte as they were.
TEST_F(FullDisk, ToolsFailWithinSecondsAndLeaveEverythingAsItWas) {
    // 512 x 256 x 3 bytes are 96 pages of 4 KB exactly: with that much free
    // the size check passes and the file's header and directory do not fit.
    ASSERT_TRUE(make_raster(t.file("src.tif"), rgb(512, 256)));
    // A coloured point cloud whose orthophoto at 0.25 m is 401 x 201 pixels.
    {
        std::ofstream xyz(t.file("cloud.xyz"));
        for (int i = 0; i <= 400; i += 2)
            for (int j = 0; j <= 200; j += 2)
                xyz << 500000 + i * 0.25 << ' ' << 3000000 + j * 0.25 << " 10 " << (i % 256) << ' '
                    << (j % 256) << " 90\n";
    }
    const std::string d = t.file("disk");
    const std::vector<DiskCase> cases = {
        {"1", d + "/old.tif", "1,0,0,0,0,0"},   {"1", d + "/new.png", "1,0,0,0,0,0"},
        {"2", d + "/old.tif", "0,0,0,0,0,0"},   {"13", d + "/old.tif", "0,0,0,0,0,0"},
        {"13", d + "/new.jp2", "2,0,0,0,0,0"},
        {"22", d + "/old.tif", "0,4546,0,0,0,0"}, {"5", "", "0,0,0,0,0,0"},
        {"26", d + "/old.tif", "0.25,0,0,0,0,0", t.file("cloud.xyz")}};
    const std::string old = "previous result";
    std::map<std::string, bool> write_failed;
    for (long long free : {0LL, 4096LL, 65536LL, 96LL * 4096, 97LL * 4096, 160LL * 4096}) {
        for (const DiskCase& c : cases) {
            SCOPED_TRACE(std::string("tool ") + c.id + " free " + std::to_string(free));
            disk.clear();
            std::string in = c.in.empty() ? t.file("src.tif") : c.in;
            if (std::string(c.id) == "5") {
                fs::copy_file(t.file("src.tif"), d + "/in.tif");
                in = d + "/in.tif";
            } else {
                std::ofstream(d + "/old.tif", std::ios::binary) << old;
            }
            disk.leave_free(free);
            Child ch = run_child({c.id, in, c.out, "--values", c.values}, t, 30);
            ASSERT_FALSE(ch.timed_out) << "still running after 30 s";
            EXPECT_LT(ch.seconds, 10.0);
            std::istringstream lines(ch.out);
            std::string first, msg;
            std::getline(lines, first);
            std::getline(lines, msg);
            std::vector<std::string> left = names_in(d);
            if (std::string(c.id) == "5") {
                EXPECT_EQ(slurp(d + "/in.tif"), slurp(t.file("src.tif")));
                if (first == "FAIL") {
                    EXPECT_EQ(left, (std::vector<std::string>{"filler", "in.tif"}));
                }
            } else if (first == "FAIL") {
                EXPECT_EQ(slurp(d + "/old.tif"), old);
                EXPECT_EQ(left, (std::vector<std::string>{"filler", "old.tif"}));
            }
            if (first == "FAIL") {
                EXPECT_EQ(ch.status, 1);
                EXPECT_FALSE(msg.empty());
                if (msg.rfind("写入输出文件失败（磁盘已满或无写权限）：", 0) == 0 ||
                    msg.find("：写入输出文件失败（磁盘已满或无写权限）：") != std::string::npos)
                    write_failed[c.id] = true;
            } else {
                ASSERT_EQ(first, "OK") << ch.out;
                std::string target = c.out.empty() ? in : c.out;
                EXPECT_FALSE(gdalinfo_text(target).empty());
            }
        }
    }
    // The writes themselves failed, not only the size check beforehand.
    for (const char* id : {"1", "2", "13", "5", "26"}) EXPECT_TRUE(write_failed[id]) << "tool " << id;
}

// A compressed image gets compressed levels: the space it asks for is told
// from the file, not from its samples, so a disk that holds them is enough.
TEST_F(FullDisk, PyramidsOfACompressedImageNeedOnlyTheirOwnSpace) {
    RasterSpec s = rgb(1600, 1600);  // 7.3 MB of samples, levels of 2.4 MB
    s.value = [](int b, int c, int r) { return double((c / 16 + r / 16 * (b + 1)) % 200); };
    ASSERT_TRUE(make_raster(t.file("raw.tif"), s));
    const std::string in = t.file("disk/ortho.tif");
    ASSERT_TRUE(run_gdal_utility({"/usr/bin/gdal_translate", "-q", "-co", "COMPRESS=JPEG", "-co", "TILED=YES",
                                  t.file("raw.tif"), in}));
    ASSERT_LT(fs::file_size(in), 400000u);
    Child ch = run_child({"5", in, ""}, t);
    EXPECT_EQ(ch.out, "OK\n金字塔构建完成（共 5 级，已写入影像，无需外部文件）\n");
    RasterFacts f;
    ASSERT_TRUE(raster_facts(in, f));
    EXPECT_EQ(f.overviews, 5);
    EXPECT_EQ(names_in(t.file("disk")), std::vector<std::string>{"ortho.tif"});
}

// The same through a file-size limit, which any machine can impose: every
// write past it fails (EFBIG) as a full disk's would.
TEST(FailedWrites, ToolsFailCleanlyAndKeepTheOldTarget) {
    TempFolder t;
    ASSERT_TRUE(make_raster(t.file("src.tif"), rgb(512, 256)));
    fs::create_directories(t.file("o"));
    const std::string old = "previous result";
    for (const char* id : {"1", "2", "13", "22", "5", "6"}) {
        for (long long limit : {1000LL, 100000LL, 393216LL}) {
            SCOPED_TRACE(std::string("tool ") + id + " limit " + std::to_string(limit));
            for (auto& e : fs::directory_iterator(t.file("o"))) fs::remove_all(e.path());
            std::string in = t.file("src.tif"), out = t.file("o/old.tif");
            // Tool 1 at the source's own pixel size, tool 2 with all bands,
            // tool 13 to GeoTIFF, tool 22 to the neighbouring zone.
            std::string values = std::string(id) == "22" ? "0,4546,0,0,0,0"
                                 : std::string(id) == "1" ? "1,0,0,0,0,0"
                                                          : "0,0,0,0,0,0";
            if (std::string(id) == "5" || std::string(id) == "6") {
                RasterSpec s = rgb(512, 256);
                s.epsg = 0;
                in = t.file("o/CGCS2000_3_Degree_GK_Zone_38.tif");
                ASSERT_TRUE(make_raster(in, s));
                out = "";
                values = "0,0,0,0,0,0";
            } else {
                std::ofstream(out, std::ios::binary) << old;
            }
            const std::string input_before = slurp(in);
            Child ch = run_child({id, in, out, "--values", values}, t, 30, limit);
            ASSERT_FALSE(ch.timed_out);
            EXPECT_EQ(ch.out.rfind("FAIL\n", 0), 0u) << ch.out;
            EXPECT_NE(ch.out.find("写入输出文件失败（磁盘已满或无写权限）："), std::string::npos) << ch.out;
            EXPECT_EQ(slurp(in), input_before);
            std::vector<std::string> left = names_in(t.file("o"));
            if (out.empty()) {
                EXPECT_EQ(left, std::vector<std::string>{"CGCS2000_3_Degree_GK_Zone_38.tif"});
            } else {
                EXPECT_EQ(slurp(out), old);
                EXPECT_EQ(left, std::vector<std::string>{"old.tif"});
            }
        }
    }
}

// Tools that write their files under names of the run (the tiles of a split,
// the GeoTIFF step of a CAD export) name the file the user asked for when a
// write fails, never one of those names.
TEST(FailedWrites, MessagesNameTheFilesAskedFor) {
    TempFolder t;
    ASSERT_TRUE(make_raster(t.file("src.tif"), rgb(512, 256)));
    struct Case { const char* id; std::string out, values, named; };
    for (const Case& c : {Case{"3", t.file("split"), "1,0,2,2,0,0", t.file("split/src_01.tif")},
                          Case{"23", t.file("cad"), "1,0,0,0,0,0", t.file("cad/src.jpg")},
                          Case{"23", t.file("cad"), "0,0,0,0,0,0", t.file("cad/src.tif")}}) {
        SCOPED_TRACE(std::string("tool ") + c.id + " " + c.values);
        fs::remove_all(t.file("split"));
        fs::remove_all(t.file("cad"));
        fs::create_directories(t.file("cad"));
        Child ch = run_child({c.id, t.file("src.tif"), c.out, "--values", c.values}, t, 30, 4096);
        ASSERT_FALSE(ch.timed_out);
        EXPECT_EQ(ch.out, "FAIL\n写入输出文件失败（磁盘已满或无写权限）：" + c.named +
                              "（GDAL：_tiffWriteProc:File too large）\n");
        EXPECT_TRUE(names_in(c.out).empty());
    }
}
