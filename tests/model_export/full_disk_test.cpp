// Exports on a disk that fills while they write: every one fails with the
// disk-full text, the process goes on, and nothing of the run is left.
#include "core/text/write_failed.h"
#include "model/export/model_export.h"
#include "model/input/image_write.h"
#include "tests/support/mx_scene.h"
#include "tests/support/small_disk.h"
#include "tests/support/temp_dir.h"
#include "tools/runner/run_tool.h"

#include <gtest/gtest.h>
#include <osgDB/ReadFile>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

namespace fs = std::filesystem;
using namespace lqtest;

namespace {

class ExportFullDisk : public ::testing::Test {
protected:
    void SetUp() override {
        if (disk.mounted()) return;
        if (std::getenv("CI")) FAIL() << "cannot mount a tmpfs for the full-disk test: " << disk.why();
        GTEST_SKIP() << "cannot mount a tmpfs (needs root): " << disk.why();
    }
    // Names on the disk besides the filler, found at any depth.
    std::vector<std::string> left_on_disk() {
        std::vector<std::string> left;
        for (auto it = fs::recursive_directory_iterator(t.file("disk")); it != fs::recursive_directory_iterator(); ++it)
            if (it->path().filename() != "filler") left.push_back(it->path().string());
        return left;
    }
    TempFolder t;
    SmallDisk disk{t.file("disk"), "size=4m"};
};

// Two tiles of noisy textures: each JPEG takes a few hundred kilobytes.
std::string big_texture_set(const TempFolder& t) {
    return mx_two_tile_set(t.file("ts"), {{512, 256}, {256, 256}, {512, 512}});
}

}  // namespace

TEST(ImageWrite, EncodesWhatTheReaderReadsBack) {
    TempFolder t;
    for (const char* ext : {".jpg", ".png"}) {
        SCOPED_TRACE(ext);
        osg::ref_ptr<osg::Image> img = mx_two_colour_image(32, 16);
        const std::string path = t.file(std::string("two") + ext);
        std::string err;
        ASSERT_EQ(lq::write_image_file(*img, path, true, &err), lq::ImageWriteResult::Written) << err;
        osg::ref_ptr<osg::Image> back = osgDB::readRefImageFile(path);
        ASSERT_TRUE(back);
        ASSERT_EQ(back->s(), 32);
        ASSERT_EQ(back->t(), 16);
        // memory row 0 (red) stays row 0 through the file
        EXPECT_GT(back->getColor(4, 2).r(), 0.7f);
        EXPECT_LT(back->getColor(4, 2).b(), 0.3f);
        EXPECT_GT(back->getColor(4, 13).b(), 0.7f);
        EXPECT_LT(back->getColor(4, 13).r(), 0.3f);
    }
    // a layout no codec takes is refused, and leaves nothing
    osg::ref_ptr<osg::Image> f = new osg::Image;
    f->allocateImage(4, 4, 1, GL_RGB, GL_FLOAT);
    std::string err;
    EXPECT_EQ(lq::write_image_file(*f, t.file("f.jpg"), true, &err), lq::ImageWriteResult::NotEncodable);
    EXPECT_FALSE(fs::exists(t.file("f.jpg")));
}

// Every export format writes its textures (or its file with them inside)
// onto a disk with less room left than they take: the export fails with
// "写入输出文件失败（磁盘已满或无写权限）：" and a path on that disk, the
// process is still here to say so, and the disk holds nothing of the run
// (no texture, no temporary, no lock).
TEST_F(ExportFullDisk, ATextureWriteOntoAFullDiskFailsWithTheTextAndTheProcessLives) {
    const std::string in = big_texture_set(t);
    const std::string d = t.file("disk");
    const std::string kText = lq::kWriteFailedText;
    struct Case {
        const char* name;
        int format;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"obj", lq::kExportObj, d + "/o/m.obj"},  {"ply", lq::kExportPly, d + "/p/m.ply"},
        {"stl", lq::kExportStl, d + "/s/m.stl"},  {"3d tiles", lq::kExport3dTiles, d + "/tiles"},
        {"ive", lq::kExportIve, d + "/i/m.ive"},  {"osgb", lq::kExportOsgb, d + "/g/m.osgb"},
    };
    // The textures take 0.8 MB: with 1.2 MB free they fit, and the atlas
    // page, the tiles or the file with its images inside do not (the STL,
    // which needs nothing more, is written).
    for (long long free : {0LL, 64LL * 1024, 400LL * 1024, 1200LL * 1024}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " free " + std::to_string(free));
            disk.clear();
            disk.leave_free(free);
            std::string msg;
            const bool ok = lq::export_model(in.c_str(), c.out.c_str(), c.format, &msg, nullptr, nullptr);
            if (ok && free > 400 * 1024 && c.format == lq::kExportStl) continue;
            EXPECT_FALSE(ok) << msg;
            EXPECT_EQ(msg.rfind(kText + d + "/", 0), 0u) << msg;
            EXPECT_EQ(left_on_disk(), std::vector<std::string>{});
        }
    }
}

// A 3D Tiles export that the disk cannot hold leaves the set an earlier
// export put there as it was, file for file.
TEST_F(ExportFullDisk, AFailedTileSetExportLeavesTheEarlierSetAsItWas) {
    const std::string big = big_texture_set(t);
    const std::string small = t.file("small/Data");
    ASSERT_TRUE(mx_write_tile(*mx_geode({mx_quad(0, 0, 10, 10, 0, mx_busy_image(16, 16, 4).get())}),
                              small + "/Tile_A/Tile_A_L20_0.osgb"));
    const std::string out = t.file("disk/tiles");
    std::string msg;
    ASSERT_TRUE(lq::export_model(small.c_str(), out.c_str(), lq::kExport3dTiles, &msg, nullptr, nullptr)) << msg;
    std::map<std::string, std::string> before;
    for (auto& e : fs::recursive_directory_iterator(out))
        if (e.is_regular_file()) before[e.path().string()] = mx_read(e.path().string());
    disk.leave_free(1200 * 1024);
    EXPECT_FALSE(lq::export_model(big.c_str(), out.c_str(), lq::kExport3dTiles, &msg, nullptr, nullptr));
    EXPECT_EQ(msg.rfind(lq::kWriteFailedText + out + "/Tile_A/", 0), 0u) << msg;
    std::map<std::string, std::string> after;
    for (auto& e : fs::recursive_directory_iterator(t.file("disk")))
        if (e.is_regular_file() && e.path().filename() != "filler") after[e.path().string()] = mx_read(e.path().string());
    EXPECT_EQ(after, before);
}

// The merge writes the textures of a scene-graph format without them
// (OBJ) beside its file: on a full disk it fails, and lives.
TEST_F(ExportFullDisk, AMergeIntoAFormatWithOutsideTexturesLivesThroughAFullDisk) {
    const std::string in = big_texture_set(t);
    disk.leave_free(64 * 1024);
    double v[6] = {0, 0, 0, 0, 0, 0};
    std::string aux, msg;
    EXPECT_FALSE(lq::run_tool(24, in.c_str(), t.file("disk/m/all.obj").c_str(), v, &aux, &msg)) << msg;
    EXPECT_FALSE(fs::exists(t.file("disk/m/all.obj")));
}
