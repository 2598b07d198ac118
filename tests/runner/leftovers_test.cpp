// Between runs: what a killed run left goes with the next run, and a
// Shapefile target typed in any case commits whole.
#include "core/platform/platform.h"
#include "tests/support/gdal_fixture.h"
#include "tests/support/geo_run.h"
#include "tests/support/shp_bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"
#include "tools/runner/run_tool.h"
#include "vector/vector_tool.h"
#include "tests/support/file_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using lqtest::slurp;

namespace fs = std::filesystem;

namespace {

// Sorted because directory_iterator gives no fixed order and the tests compare whole lists. Only
// the top level is read, but names with a leading dot are included, so hidden temporaries show up
// here.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(dir)) v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
}

// Runs the lq-run-tool program as a separate process, with `args` after the program path, and
// returns its exit status. The status starts at -1, so a value that was never filled in does not
// read as success. `text` may be null when the output is of no interest.
int run_driver(const std::vector<std::string>& args, std::string* text = nullptr) {
    std::vector<std::string> argv = {lqtest::bin_dir() + "/lq-run-tool"};
    argv.insert(argv.end(), args.begin(), args.end());
    int status = -1;
    std::string out = lqtest::geo_run_capture(argv, "", &status);
    if (text) *text = out;
    return status;
}

}  // namespace

TEST(Leftovers, ANextRunRemovesWhatAKilledRunLeftAndSparesALiveOne) {
    lqtest::TempFolder d;
    ASSERT_TRUE(lqtest::make_raster(d.file("in.tif"), lqtest::RasterSpec{}));
    // The process id inside the name decides the outcome: this one belongs to a process that has
    // already ended, so its file is fair game.
    const std::string stale = lqtest::temp_name_of_process(d.file("out.tif"), lqtest::ended_process_id());
    // The parent of the test process is still running and is not the process that calls run_tool,
    // so it stands in for another run at work.
    const std::string live = lqtest::temp_name_of_process(d.file("out.tif"), static_cast<unsigned long>(getppid()));
    // Each unnamed stream closes at the end of its statement, so the files are complete on disk
    // before the tool starts.
    std::ofstream(stale) << std::string(1000, 'x');
    // A sidecar of the stale temporary has to go along with it.
    std::ofstream(stale + ".aux.xml") << "<x/>";
    std::ofstream(live) << "being written";
    const double v[6] = {2, 0, 0, 0, 0, 0};
    const std::string aux;
    std::string msg;
    ASSERT_TRUE(lq::run_tool(1, d.file("in.tif").c_str(), d.file("out.tif").c_str(), v, &aux, &msg)) << msg;
    // An exact list: it fails if the stale pair survives, if the live file is gone, or if the run
    // adds anything besides out.tif. The live name comes first because names_in sorts and a
    // leading '.' orders before letters.
    EXPECT_EQ(names_in(d.path()), (std::vector<std::string>{fs::path(live).filename().string(), "in.tif", "out.tif"}));
}

TEST(Leftovers, AVectorRunRemovesWhatAKilledRunLeft) {
    lqtest::TempFolder d;
    lqtest::ShpRecord a;
    a.parts = {lqtest::rect_ring(0, 0, 1, 1)};
    lqtest::write_shapefile(d.file("in"), {a}, {{"NAME"}}, {{"a"}});
    // A GeoPackage, not a Shapefile: its writer has no sweep of its own.
    const std::string stale = lqtest::temp_name_of_process(d.file("out.gpkg"), lqtest::ended_process_id());
    std::ofstream(stale) << std::string(1000, 'x');
    std::string msg;
    // Calls the vector entry directly instead of run_tool, so the removal is tested on this path
    // too.
    ASSERT_TRUE(lq::run_vector_op(21, d.file("in.shp"), d.file("out.gpkg"), 1, 0, 0, "", msg)) << msg;
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(d.file("out.gpkg")));
}

TEST(Leftovers, TheWorkGeoTiffOfAnotherFormatIsAHiddenTemporary) {
    lqtest::TempFolder d;
    ASSERT_TRUE(lqtest::make_raster(d.file("in.tif"), lqtest::RasterSpec{}));
    const double v[6] = {2, 0, 0, 0, 0, 0};
    const std::string aux;
    std::string msg;
    // The work file is named for out.png: it must not end in ".tif".
    const std::string work = lq::make_work_path(d.file("out.png"));
    // make_work_path is checked by itself first; the listing after the run then shows that no such
    // file stays behind.
    EXPECT_EQ(fs::path(work).filename().string()[0], '.');
    EXPECT_NE(work.substr(work.size() - 4), ".tif");
    ASSERT_TRUE(lq::run_tool(1, d.file("in.tif").c_str(), d.file("out.png").c_str(), v, &aux, &msg)) << msg;
    // Goes over the input as well as the output: no name may start with a dot or contain ".tmp"
    // anywhere, which also catches sidecars of a temporary.
    for (const auto& n : names_in(d.path())) {
        EXPECT_NE(n[0], '.') << n;
        EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
    }
    EXPECT_TRUE(lq::path_is_file(d.file("out.png")));
}

class ShapefileTarget : public ::testing::Test {
protected:
    // A failed assertion in SetUp keeps the test body from running, so without ogrinfo these tests
    // fail; they are not skipped.
    void SetUp() override { ASSERT_TRUE(lqtest::geo_have_program("ogrinfo")); }
    // A raster and, beside it, a two-feature set "old" with a .prj and a .cpg.
    void make_inputs(const lqtest::TempFolder& d) {
        // The two squares lie between 0 and 3, far from the raster's coordinates, and the .prj
        // holds a marker text. Old content can therefore be told from new by feature count, extent
        // or .prj.
        ASSERT_TRUE(lqtest::make_raster(d.file("border.tif"), lqtest::RasterSpec{}));
        lqtest::ShpRecord a, b;
        a.parts = {lqtest::rect_ring(0, 0, 1, 1)};
        b.parts = {lqtest::rect_ring(2, 2, 3, 3)};
        lqtest::write_shapefile(d.file("old"), {a, b}, {{"NAME"}}, {{"a"}, {"b"}});
        std::ofstream(d.file("old.prj")) << "GEOGCS[\"old\"]";
        std::ofstream(d.file("old.cpg")) << "936";
    }
    // Opens read-only and prints a summary of each layer, which includes the feature count and
    // extent but not the single features.
    std::string ogr(const std::string& path) {
        return lqtest::geo_run_capture({"ogrinfo", "-ro", "-al", "-so", path});
    }
};

TEST_F(ShapefileTarget, AnUpperCaseNameReplacesTheLowerCaseSetWhole) {
    lqtest::TempFolder d;
    make_inputs(d);
    std::string text;
    // Only the case of the extension differs from the set on disk. The expected list below has
    // old.shp, not old.SHP, and no longer has old.cpg, since a leftover code page file would
    // describe the new table wrongly.
    EXPECT_EQ(run_driver({"21", d.file("border.tif"), d.file("old.SHP")}, &text), 0) << text;
    // One complete set under one name: nothing of the old one mixed in, no
    // temporary left, no stray upper-case member.
    EXPECT_EQ(names_in(d.path()),
              (std::vector<std::string>{"border.tif", "old.dbf", "old.prj", "old.shp", "old.shx"}));
    const std::string info = ogr(d.file("old.shp"));
    // The old set had two features, so a count of 1 can only come from the new one.
    EXPECT_NE(info.find("Feature Count: 1"), std::string::npos) << info;
    EXPECT_NE(info.find(" - (500020.000000, 3000000.000000)"), std::string::npos) << info;
    // The .prj keeps its name across the run, so the listing can't show that it was replaced; its
    // content can.
    EXPECT_NE(slurp(d.file("old.prj")), "GEOGCS[\"old\"]");
}

TEST_F(ShapefileTarget, ANameThatIsNoShapefileIsRefusedAndTouchesNothing) {
    lqtest::TempFolder d;
    make_inputs(d);
    const auto before = names_in(d.path());
    const std::string old_shp = slurp(d.file("old.shp"));
    // Three ways to miss: a foreign extension, another member of the existing set, and ".shp" in
    // the middle of the name instead of at its end.
    for (const char* name : {"old.txt", "old.dbf", "old.shp.bak"}) {
        const double v[6] = {0, 0, 0, 0, 0, 0};
        const std::string aux;
        std::string msg;
        EXPECT_FALSE(lq::run_tool(21, d.file("border.tif").c_str(), d.file(name).c_str(), v, &aux, &msg)) << name;
        EXPECT_EQ(msg, "输出路径无效（须为 .shp 文件）");
        EXPECT_EQ(names_in(d.path()), before) << name;
    }
    // Equal names would not reveal a file rewritten in place, so the bytes are compared too.
    EXPECT_EQ(slurp(d.file("old.shp")), old_shp);
}
