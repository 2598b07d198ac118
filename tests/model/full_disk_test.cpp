// The tile-set tools on a disk that fills during the run: the batch stops at
// the first tile that does not fit, says so with the file it was writing, and
// leaves nothing it made behind.
#include "model/model_tools.h"
#include "tests/support/small_disk.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"
#include "tests/support/tileset_builder.h"
#include "tools/runner/run_tool.h"

#include <osg/Geode>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>

namespace fs = std::filesystem;
using namespace lqtest;

namespace {

const char* const kDiskFull = "写入输出文件失败（磁盘已满或无写权限）：";

// n copies of the real tile, each in a folder of its own, with the set's
// metadata.xml.
void copies_of_the_real_tile(const std::string& root, int n) {
    const std::string bytes = read_file_bytes(test_data() + "/osgb/Data/Tile_+000_+000/Tile_+000_+000.osgb");
    for (int i = 0; i < n; ++i) {
        const std::string rel = "Data/T" + std::to_string(i) + "/T" + std::to_string(i) + ".osgb";
        fs::create_directories(fs::path(root + "/" + rel).parent_path());
        write_file_bytes(root + "/" + rel, bytes);
    }
    write_file_bytes(root + "/metadata.xml", read_file_bytes(test_data() + "/osgb/metadata.xml"));
}

// n untextured tiles of 20 x 20 cells each (an OBJ of them takes some 40 KB a
// tile).
void plain_tiles(const std::string& root, int n) {
    for (int i = 0; i < n; ++i) {
        osg::ref_ptr<osg::Geode> g = new osg::Geode;
        g->addDrawable(make_square_geometry(10 * i, 0, 10 * i + 10, 10, 5, 20, IndexKind::UInt, false).get());
        ASSERT_TRUE(write_node(*g, root + "/Data/P" + std::to_string(i) + "/P" + std::to_string(i) + ".osgb"));
    }
}

// Every file and folder below root.
std::set<std::string> everything_below(const std::string& root) {
    std::set<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root)) out.insert(fs::relative(e.path(), root).string());
    return out;
}

}  // namespace

class ModelFullDisk : public ::testing::Test {
protected:
    void SetUp() override {
        if (disk.mounted() && few_files.mounted()) return;
        const std::string why = disk.mounted() ? few_files.why() : disk.why();
        if (std::getenv("CI")) FAIL() << "cannot mount a tmpfs for the full-disk test: " << why;
        GTEST_SKIP() << "cannot mount a tmpfs (needs root): " << why;
    }
    TempFolder t;
    // Room for a dozen of the 23 KB tiles ...
    SmallDisk disk{t.file("disk")};
    // ... and room enough, but for no more than a few files and folders.
    SmallDisk few_files{t.file("few"), "size=8m,nr_inodes=24"};
};

// Tools 7, 8, 9, 24 and the set conversion, into a new output folder and into
// one that holds the user's own files.
TEST_F(ModelFullDisk, ABatchStopsWithTheFileItCouldNotWriteAndLeavesNothing) {
    const std::string in = t.file("set");
    copies_of_the_real_tile(in, 60);
    // The JPEG textures of other formats are not the matter here.
    const std::string plain = t.file("plain");
    plain_tiles(plain, 60);
    const std::string shp = t.file("all.shp");
    write_polygon_shp(shp, {{rect_ring(500000 - 1e4, 3000000 - 1e4, 500000 + 1e4, 3000000 + 1e4)}});
    struct Case {
        int id;  // 0: the set conversion
        std::string out;
        std::vector<double> v;
        std::string aux;
        std::string in = {};  // the real tiles when empty
    };
    for (const std::string& root : {t.file("disk"), t.file("few")}) {
        const bool few = root == t.file("few");
        for (const std::string folder : {"new", "old"}) {
            const std::string d = root + "/" + folder;
            const std::vector<Case> cases = {
                {7, d, {0.5}, ""},         {8, d, {}, shp},
                {9, d, {1, 0, 1, 1}, ""},  {0, d, {}, ""},
                {24, d + "/all.osgb", {}, ""}, {24, d + "/all.obj", {}, "", plain},
            };
            for (const Case& c : cases) {
                // the merge writes one file: it needs no more than one inode
                if (few && c.id == 24) continue;
                SCOPED_TRACE("tool " + std::to_string(c.id) + " into " + d);
                for (auto& e : fs::directory_iterator(root)) fs::remove_all(e.path());
                if (std::string(folder) == "old") {
                    fs::create_directories(d + "/mine");
                    write_file_bytes(d + "/note.txt", "mine");
                }
                if (!few) disk.leave_free(300 * 1024);
                const std::set<std::string> before = everything_below(root);
                std::string msg;
                bool ok = false;
                if (c.id == 0) {
                    ok = lq::model_convert(in.c_str(), d.c_str(), &msg, nullptr, nullptr);
                } else {
                    double vals[6] = {0, 0, 0, 0, 0, 0};
                    for (size_t k = 0; k < c.v.size(); ++k) vals[k] = c.v[k];
                    const std::string& from = c.in.empty() ? in : c.in;
                    ok = lq::run_tool(c.id, from.c_str(), c.out.c_str(), vals, &c.aux, &msg);
                }
                EXPECT_FALSE(ok) << msg;
                const std::string where = c.id == 24 ? c.out : d + "/";
                EXPECT_EQ(msg.rfind(kDiskFull + where, 0), 0u) << msg;
                EXPECT_EQ(everything_below(root), before);
            }
        }
    }
}
