/*
 * Tests the binding to the PROJ library and what is built on it: finding proj.db, the catalogue of
 * coordinate systems and its search, point transforms and WKT export. The ProjBinding tests change
 * process-wide state, namely the executable folder, the library candidates and PROJ_DATA, and a
 * guard object puts it back when they end. Most of them reset the binding before they load, since
 * a library loaded earlier would hide the condition under test. The ProjTest fixture loads PROJ
 * before each of its tests, so these do not depend on which tests ran before them.
 */
#include "core/crs/builtin_wkt.h"
#include "core/gdal/gdal_api.h"
#include "core/platform/platform.h"
#include "core/proj/proj_geocentric.h"
#include "core/proj/proj_transform.h"
#include "tests/support/geo_run.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <cstdlib>
#include <filesystem>
#include <sstream>

using namespace lq;
namespace fs = std::filesystem;

namespace {
// The tests link to this database instead of copying it, so a link can be deleted without touching
// the original.
const char* kDebianDb = "/usr/share/proj/proj.db";

// Restores the binding and the environment whatever a test changed.
struct ProjStateGuard {
    // Both values are read when the guard is built, so it has to be created before a test changes
    // the environment. The flag is needed because a variable that is set but empty differs from
    // one that is unset.
    std::string proj_data = get_env("PROJ_DATA");
    bool had = has_env("PROJ_DATA");
    ~ProjStateGuard() {
        // Resetting here drops the test's library and database, so the next load_proj starts
        // afresh.
        reset_proj_for_tests();
        set_exe_dir_for_tests("");
        if (had)
            setenv("PROJ_DATA", proj_data.c_str(), 1);
        else
            unsetenv("PROJ_DATA");
    }
};

class ProjTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string msg;
        ASSERT_TRUE(load_proj(msg)) << msg;
    }
};
}  // namespace

TEST(ProjBinding, ProjDbSearchOrder) {
    ASSERT_TRUE(fs::exists(kDebianDb));
    ProjStateGuard guard;
    lqtest::TempFolder tree;
    fs::create_directories(tree.file("bin/share/proj"));
    fs::create_directories(tree.file("share/proj"));
    fs::create_symlink(kDebianDb, tree.file("bin/share/proj/proj.db"));
    fs::create_symlink(kDebianDb, tree.file("share/proj/proj.db"));
    // The program is taken to sit in bin, so both candidate folders exist and the order of the
    // search decides.
    set_exe_dir_for_tests(tree.file("bin"));
    std::string path, folder;
    ASSERT_TRUE(find_proj_db(path, folder));
    EXPECT_EQ(path, tree.file("share/proj/proj.db"));  // "../share/proj" is tried first
    // The folder ends with a slash, and the ".." has been resolved in both results.
    EXPECT_EQ(folder, tree.file("share/proj/"));
    // This removes the link, not the database behind it, and leaves the second candidate to be
    // found.
    fs::remove(tree.file("share/proj/proj.db"));
    ASSERT_TRUE(find_proj_db(path, folder));
    EXPECT_EQ(path, tree.file("bin/share/proj/proj.db"));
}

TEST(ProjBinding, NoProjDbAnywhere) {
    ProjStateGuard guard;
    reset_proj_for_tests();
    lqtest::TempFolder empty;
    // The three sources of the search are emptied one after the other: the folders around the
    // executable, the environment variable and the system folders. If one were left, the database
    // of the machine could be found and the test would fail.
    set_exe_dir_for_tests(empty.path());
    unsetenv("PROJ_DATA");
    set_proj_system_folders_for_tests({});
    std::string msg;
    EXPECT_FALSE(load_proj(msg));
    EXPECT_EQ(msg, "找不到 proj.db（share/proj 或 proj_data）");
    // The catalogue is read through SQLite, which has not been set up after the failed load, so
    // the message differs from the one above.
    std::vector<CrsCatalogEntry> list;
    EXPECT_FALSE(get_crs_catalogue(list, msg));
    EXPECT_EQ(msg, "sqlite3 未初始化");
}

TEST(ProjBinding, LibraryWithoutNormalizeIsRefused) {
    ProjStateGuard guard;
    reset_proj_for_tests();
    // LQ_PROJ_STUB is defined by the build and names a library that lacks the normalize function,
    // the one that puts longitude before latitude.
    set_proj_library_candidates_for_tests({LQ_PROJ_STUB});
    std::string msg;
    EXPECT_FALSE(load_proj(msg));
    EXPECT_EQ(msg, "缺少 PROJ 符号: proj_normalize_for_visualization");
    // A library with a missing symbol must not count as loaded, or later calls would go through a
    // null function pointer.
    EXPECT_FALSE(proj_loaded());
    // The reset also clears the candidate list, as the successful load after it shows.
    reset_proj_for_tests();
    EXPECT_TRUE(load_proj(msg)) << msg;
}

// SQLite's own words follow a sentence that says which file did not open.
TEST(ProjBinding, AnUnreadableCatalogueNamesItsDatabase) {
    ProjStateGuard guard;
    reset_proj_for_tests();
    lqtest::TempFolder tree;
    fs::create_directories(tree.file("bin/share/proj"));
    fs::create_symlink(kDebianDb, tree.file("bin/share/proj/proj.db"));
    set_exe_dir_for_tests(tree.file("bin"));
    std::string msg;
    ASSERT_TRUE(load_proj(msg)) << msg;
    // Makes sure that the link in the test folder was chosen; otherwise deleting it would not
    // affect the catalogue.
    ASSERT_EQ(proj_database_path(), tree.file("bin/share/proj/proj.db"));
    // PROJ is already loaded, so what fails now is the opening of the file for the catalogue.
    fs::remove(tree.file("bin/share/proj/proj.db"));
    EXPECT_FALSE(read_crs_catalogue(msg));
    EXPECT_EQ(msg, "无法打开坐标系数据库：" + tree.file("bin/share/proj/proj.db") + "（SQLite：unable to open database file）");
}

TEST_F(ProjTest, CatalogueHoldsEpsgSystemsOnly) {
    std::vector<CrsCatalogEntry> cat;
    std::string msg;
    ASSERT_TRUE(get_crs_catalogue(cat, msg)) << msg;
    EXPECT_GT(cat.size(), 5000u);
    bool found4490 = false, deprecated = false, moon = false;
    for (const auto& e : cat) {
        if (e.code == "4490") {
            found4490 = true;
            EXPECT_EQ(e.name, "China Geodetic Coordinate System 2000");
            EXPECT_EQ(e.kind, "GEOGRAPHIC_CRS");
        }
        // 2008 is a deprecated EPSG code, and the Moon belongs to another authority's systems;
        // neither should reach the list.
        if (e.code == "2008") deprecated = true;
        if (e.name.find("Moon") != std::string::npos) moon = true;
        // Catalogue rows come without WKT, unlike the entries of list_common_crs, which have it
        // filled in.
        EXPECT_TRUE(e.wkt.empty());
    }
    EXPECT_TRUE(found4490);
    EXPECT_FALSE(deprecated);
    EXPECT_FALSE(moon);
}

// The picker offers map systems: a row called geographic is a 2-D one, and
// the 3-D and geocentric rows that share its datum's name say what they are.
TEST_F(ProjTest, CatalogueLabelsEachGeodeticRowByWhatItIs) {
    std::vector<CrsCatalogEntry> cat;
    std::string msg;
    ASSERT_TRUE(get_crs_catalogue(cat, msg)) << msg;
    ASSERT_TRUE(load_gdal());
    auto& g = gdal();
    // The map points into cat, so cat must not grow or be filled again while the map is in use.
    std::map<std::string, const CrsCatalogEntry*> by_code;
    int geocentric = 0, three_d = 0;
    for (const auto& e : cat) {
        by_code[e.code] = &e;
        if (e.kind == "PROJECTED_CRS") continue;
        ASSERT_TRUE(e.kind == "GEOGRAPHIC_CRS" || e.kind == "GEOGRAPHIC_3D_CRS" || e.kind == "GEOCENTRIC_CRS")
            << e.code << " " << e.kind;
        // GDAL's reading of the same code is the judge.
        OGRSpatialReferenceH h = g.OSRNewSpatialReference(nullptr);
        ASSERT_EQ(g.OSRImportFromEPSG(h, std::atoi(e.code.c_str())), OGRERR_NONE) << e.code;
        if (e.kind == "GEOCENTRIC_CRS") {
            EXPECT_TRUE(g.OSRIsGeocentric(h)) << e.code;
            ++geocentric;
        } else {
            EXPECT_TRUE(g.OSRIsGeographic(h)) << e.code;
            // Both geographic kinds pass the check above, so the number of axes tells them apart:
            // two, or three with height.
            EXPECT_EQ(g.OSRGetAxesCount(h), e.kind == "GEOGRAPHIC_CRS" ? 2 : 3) << e.code;
            // The comparison adds 1 or 0.
            three_d += e.kind == "GEOGRAPHIC_3D_CRS";
        }
        g.OSRDestroySpatialReference(h);
    }
    // The lower bounds make sure that both kinds really occurred; with an empty set the checks in
    // the loop would pass without testing anything.
    EXPECT_GT(geocentric, 100);
    EXPECT_GT(three_d, 100);
    // Looking up a missing key with operator[] would insert a null pointer, so the presence of
    // these codes is checked before their names are read.
    ASSERT_TRUE(by_code.count("4479") && by_code.count("4480") && by_code.count("4490"));
    EXPECT_EQ(by_code["4479"]->name, "China Geodetic Coordinate System 2000（地心）");
    EXPECT_EQ(by_code["4480"]->name, "China Geodetic Coordinate System 2000（三维）");
    EXPECT_EQ(by_code["4490"]->name, "China Geodetic Coordinate System 2000");
    EXPECT_EQ(by_code["4978"]->kind, "GEOCENTRIC_CRS");
}

// Codes that are not in the database are answers, not lines on stderr.
TEST_F(ProjTest, UnknownCodesPrintNothing) {
    lqtest::TempFolder t;
    std::fflush(stderr);
    // Keeps the real stderr on a second descriptor. The redirection works on the descriptor and
    // not on the stream, so it also catches what libraries write to it.
    int saved = dup(2);
    int f = open(t.file("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(f, 0);
    dup2(f, 2);
    std::string msg, wkt;
    // The results are stored and checked after stderr is back. A failing check in between would
    // print into the file, and an ASSERT would leave the test with stderr still redirected.
    CrsTransform* ct = create_crs_transform("EPSG:4326", "EPSG:999999", msg);
    bool exported = epsg_to_wkt_proj("EPSG:999998", wkt, msg);
    EcefFrame frame;
    bool geographic = false;
    std::string placed_msg;
    // The second call runs only if the first one fails, as it should, so placed_msg ends up with
    // the text for "+proj=nonesuch".
    bool placed = crs_frame_to_ecef("EPSG:999997", 0, 0, 0, frame, geographic, placed_msg) ||
                  crs_frame_to_ecef("+proj=nonesuch", 0, 0, 0, frame, geographic, placed_msg);
    // Buffered output has to reach the file before the descriptor is switched back, or it would
    // escape the size check.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(f);
    EXPECT_EQ(ct, nullptr);
    EXPECT_FALSE(exported);
    EXPECT_FALSE(placed);
    EXPECT_EQ(placed_msg, "PROJ 无法识别坐标系：+proj=nonesuch");
    EXPECT_EQ(fs::file_size(t.file("err.txt")), 0u);
}

TEST_F(ProjTest, CatalogueSearch) {
    std::vector<CrsCatalogEntry> hits;
    std::string msg;
    ASSERT_TRUE(search_crs_catalogue("cgcs2000 ZONE", 1000, hits, msg));
    // The 21 three-degree zones, 25 to 45, and the 11 six-degree zones, 13 to 23, make 32. The
    // limit of 1000 is far above that, so nothing is cut off.
    EXPECT_EQ(hits.size(), 32u);
    for (const auto& e : hits) {
        std::string low = e.name;
        for (char& c : low) c = char(std::tolower(c));
        EXPECT_NE(low.find("cgcs2000"), std::string::npos);
        EXPECT_NE(low.find("zone"), std::string::npos);
    }
    // The full name has "Gauss-Kruger" between "3-degree" and "CM", so the words are looked for
    // one by one and not as a phrase.
    ASSERT_TRUE(search_crs_catalogue("CGCS2000 / 3-degree CM 114E", 10, hits, msg));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].code, "4547");
    // A number may match the code or the name, hence the check on both joined together.
    ASSERT_TRUE(search_crs_catalogue("4547", 100, hits, msg));
    EXPECT_FALSE(hits.empty());
    for (const auto& e : hits) EXPECT_NE((e.code + e.name).find("4547"), std::string::npos);
    // A blank query and a limit of 0 are both valid and give an empty list. The hits of the search
    // before must be cleared, too.
    ASSERT_TRUE(search_crs_catalogue("   ", 100, hits, msg));
    EXPECT_TRUE(hits.empty());
    ASSERT_TRUE(search_crs_catalogue("zone", 0, hits, msg));
    EXPECT_TRUE(hits.empty());
    ASSERT_TRUE(search_crs_catalogue("zone", 3, hits, msg));
    EXPECT_EQ(hits.size(), 3u);
}

TEST_F(ProjTest, TransformMatchesGdaltransform) {
    std::string msg;
    double ex = 705254.66, ey = 4421184.04;
    if (lqtest::geo_have_program("gdaltransform")) {
        std::istringstream is(lqtest::geo_run_capture(
            {"gdaltransform", "-s_srs", "EPSG:4326", "-t_srs", "EPSG:4547"}, "116.4 39.9\n"));
        is.imbue(std::locale::classic());
        ASSERT_TRUE(is >> ex >> ey);
    }
    // A bare number and the lower-case prefix mean the same as "EPSG:4326".
    for (const char* src : {"EPSG:4326", "4326", "epsg:4326"}) {
        double x = 0, y = 0;
        ASSERT_TRUE(transform_point_once(src, "EPSG:4547", 116.4, 39.9, x, y, msg)) << msg;
        EXPECT_NEAR(x, ex, 0.01);
        EXPECT_NEAR(y, ey, 0.01);
    }
    // The caller owns this handle and releases it with destroy_crs_transform below.
    CrsTransform* t = create_crs_transform("4326", "4547", msg);
    ASSERT_TRUE(t) << msg;
    std::vector<Point2d> pts = {{116.4, 39.9}, {114.0, 30.0}};
    ASSERT_TRUE(crs_transform_points(t, pts, msg));
    EXPECT_NEAR(pts[0].x, ex, 0.01);
    // The second point lies at 114E, the central meridian of 4547, so its easting is exactly the
    // false easting.
    EXPECT_NEAR(pts[1].x, 500000.0, 1e-6);  // on the central meridian
    // Out of the domain: fails, never inf, outputs untouched.
    double x = -1, y = -1;
    EXPECT_FALSE(crs_transform_point(t, 116.4, 95.0, x, y, msg));
    EXPECT_EQ(x, -1);
    EXPECT_EQ(msg.rfind("坐标转换执行失败", 0), 0u) << msg;
    destroy_crs_transform(t);
    // A null handle is answered with a message.
    EXPECT_FALSE(crs_transform_point(nullptr, 1, 2, x, y, msg));
    EXPECT_EQ(msg, "转换句柄无效");
}

TEST_F(ProjTest, TransformCrsTexts) {
    struct Case { const char* src; const char* dst; const char* msg; };
    // A text without a colon gets the prefix "EPSG:", so the empty one becomes "EPSG:" in the
    // message. One with a colon is quoted as it was given, even ":1".
    const Case cases[] = {
        {"EPSG:4326", "EPSG:999999", "坐标系创建失败: EPSG:999999"},
        {":1", "4326", "坐标系创建失败: :1"},
        {"ESRI:102100", "4326", "坐标系创建失败: ESRI:102100"},
        {"", "4326", "坐标系创建失败: EPSG:"},
    };
    for (const auto& c : cases) {
        std::string msg;
        EXPECT_EQ(create_crs_transform(c.src, c.dst, msg), nullptr);
        EXPECT_EQ(msg, c.msg);
    }
}

TEST_F(ProjTest, EpsgToWkt) {
    std::string a, b, c, msg;
    ASSERT_TRUE(epsg_to_wkt_proj("EPSG:4527", a, msg));
    ASSERT_TRUE(epsg_to_wkt_proj("4527", b, msg));
    ASSERT_TRUE(epsg_to_wkt_proj("epsg:4527", c, msg));
    std::string builtin;
    epsg_to_builtin_wkt(4527, builtin);
    // The three spellings lead to the built-in text, so code 4527 is not exported by PROJ. 4534
    // has no such text, and the system's full EPSG name shows that PROJ wrote it.
    EXPECT_EQ(a, builtin);
    EXPECT_EQ(b, builtin);
    EXPECT_EQ(c, builtin);
    ASSERT_TRUE(epsg_to_wkt_proj("4534", a, msg)) << msg;
    EXPECT_EQ(a.rfind("PROJCS[\"CGCS2000 / 3-degree Gauss-Kruger CM 75E\"", 0), 0u) << a;
    // Refused before a system is created: the prefix is accepted in upper or lower case but not
    // mixed, the digits must fill the rest of the text, and the value must be positive and fit the
    // integer type. The message repeats the text as typed.
    for (const char* bad : {"EPSG:abc", "0", "4527abc", "Epsg:4527", "-5", "99999999999"}) {
        EXPECT_FALSE(epsg_to_wkt_proj(bad, a, msg)) << bad;
        EXPECT_EQ(msg, std::string("无效 EPSG 代码: ") + bad);
    }
    // A well-formed number that the database does not know gets a different message, which quotes
    // the code with its prefix.
    EXPECT_FALSE(epsg_to_wkt_proj("999999", a, msg));
    EXPECT_EQ(msg, "坐标系创建失败: EPSG:999999");
}

TEST(ProjBinding, BuiltinWktNeedsNoProj) {
    ProjStateGuard guard;
    reset_proj_for_tests();
    // With a path that does not exist no library can be loaded. 4490 still works because the
    // built-in texts are looked up first, while 4534 needs PROJ and reports the failed load.
    set_proj_library_candidates_for_tests({"/nonexistent/libproj.so"});
    std::string wkt, msg;
    EXPECT_TRUE(epsg_to_wkt_proj("epsg:4490", wkt, msg));
    EXPECT_FALSE(epsg_to_wkt_proj("4534", wkt, msg));
    EXPECT_EQ(msg, "无法加载 proj_9.dll（需与 exe 同目录或上级目录）");
}

TEST_F(ProjTest, CommonSystems) {
    std::vector<CrsCatalogEntry> list;
    std::string msg;
    ASSERT_TRUE(list_common_crs(list, msg)) << msg;
    // The exact size and the first two entries are fixed here, so a change to the list of common
    // systems has to be made in this test as well.
    ASSERT_EQ(list.size(), 161u);
    EXPECT_EQ(list[0].code, "4326");
    EXPECT_EQ(list[1].code, "4490");
    for (const auto& e : list) EXPECT_FALSE(e.wkt.empty()) << e.code;
}
