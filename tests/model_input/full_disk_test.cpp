// The normalised-model cache on a disk that fills: a whole project or a
// refusal that says the disk is full and where, and nothing half-written.
#include "model/input/mi_files.h"
#include "model/input/model_input.h"

#include "core/platform/platform.h"
#include "tests/model_input/mi_fixtures.h"
#include "tests/support/file_bytes.h"
#include "tests/support/small_disk.h"
#include "tests/support/temp_dir.h"

#include <osg/Image>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>

#include <cstdlib>
#include <filesystem>

using namespace lq;
using namespace mitest;

namespace {

class CacheOnFullDisk : public ::testing::Test {
protected:
    void SetUp() override {
        if (!disk_.mounted()) {
            if (std::getenv("CI")) FAIL() << "cannot mount a tmpfs for the full-disk test: " << disk_.why();
            GTEST_SKIP() << "cannot mount a tmpfs (needs root): " << disk_.why();
        }
        old_ = get_env("TMPDIR");
        set_env("TMPDIR", disk_.path());
    }
    void TearDown() override { set_env("TMPDIR", old_); }
    lqtest::TempFolder data_;
    lqtest::TempFolder mount_;
    lqtest::SmallDisk disk_{mount_.file("disk"), "size=2m"};
    std::string old_;
};

// A glTF of three grids (about 75 KB of tiles each); the second carries a
// texture of about 96 KB.
void write_model(const std::string& folder) {
    lqtest::MiGltfBuilder b;
    std::string meshes, nodes;
    for (int i = 0; i < 3; ++i) {
        int pa = b.add_floats(grid_positions(40, 10, 1), "VEC3");
        int ia = b.add_u32(grid_indices(40));
        meshes += std::string(i ? "," : "") + "{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(pa) +
                  "},\"indices\":" + std::to_string(ia) + (i == 1 ? ",\"material\":0" : "") + "}]}";
        nodes += std::string(i ? "," : "") + "{\"mesh\":" + std::to_string(i) + ",\"translation\":[" +
                 std::to_string(12 * i) + ",0,0]}";
    }
    write_text(folder + "/grids.gltf",
               b.json("\"nodes\":[" + nodes + "],\"meshes\":[" + meshes +
                          "],\"materials\":[{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0}}}],"
                          "\"textures\":[{\"source\":0}],\"images\":[{\"uri\":\"tex.png\"}]",
                      "grids.bin"));
    lqtest::write_bytes(folder + "/grids.bin", b.bin());
    // Noise does not compress: 180 x 180 RGB is a PNG of about 96 KB.
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(180, 180, 1, GL_RGB, GL_UNSIGNED_BYTE);
    uint32_t x = 12345;
    for (unsigned char* p = image->data(); p < image->data() + image->getTotalSizeInBytes(); ++p) {
        x = x * 1664525u + 1013904223u;
        *p = static_cast<unsigned char>(x >> 24);
    }
    ASSERT_TRUE(osgDB::writeImageFile(*image, folder + "/tex.png"));
}

}  // namespace

// Tiles that did not fit were skipped without a word and the project was
// served with what was left; sidecars that did not fit made the project
// look pruned by another run.
TEST_F(CacheOnFullDisk, a_project_that_does_not_fit_says_the_disk_is_full_and_where) {
    write_model(data_.path());
    ASSERT_GT(folder_bytes(data_.path()), uint64_t(80) << 10);
    // A tile set of three such grids is written content by content.
    std::filesystem::create_directories(data_.file("set"));
    std::string children;
    for (int i = 0; i < 3; ++i) {
        const std::string name = "g" + std::to_string(i) + ".b3dm";
        lqtest::write_bytes(data_.file("set/" + name),
                            lqtest::mi_b3dm(grid_glb(grid_positions(40, 10, 1), grid_indices(40)), ""));
        children += std::string(i ? "," : "") + "{\"content\":{\"uri\":\"" + name + "\"}}";
    }
    write_text(data_.file("set/tileset.json"), "{\"root\":{\"children\":[" + children + "]}}");
    const std::string prefix = "写入输出文件失败（磁盘已满或无写权限）：" + adapt_temp_root() + "/";
    int failed = 0, whole = 0;
    bool texture_named = false;
    // Every amount of free space up to what the project needs: each run
    // gives the whole project or the refusal, never a part.
    auto sweep = [&](const std::string& input) {
        for (unsigned long long free_kb = 0; free_kb <= 640; free_kb += 8) {
            disk_.clear();
            disk_.leave_free(free_kb << 10);
            ModelProjectHold hold;
            std::string out, msg;
            const std::string at = input + ", " + std::to_string(free_kb) + " KB free";
            if (!adapt_model_input(input, ModelAdaptOptions{}, out, msg, hold)) {
                ++failed;
                EXPECT_EQ(msg.rfind(prefix, 0), 0u) << at << ": " << msg;
                if (msg.find("_tex.png") != std::string::npos) texture_named = true;
                EXPECT_TRUE(out.empty()) << at;
                EXPECT_TRUE(cache_projects(adapt_temp_root()).empty()) << at;
                continue;
            }
            ++whole;
            std::vector<std::string> files;
            list_folder_files(out, files);
            int tiles = 0;
            for (const std::string& f : files)
                if (file_extension_lower_2(f) == ".osgb") {
                    ++tiles;
                    EXPECT_TRUE(osgDB::readRefNodeFile(f)) << f;
                }
            EXPECT_EQ(tiles, 3) << at;
            EXPECT_TRUE(path_exists(out + "/metadata.xml")) << at;
            EXPECT_TRUE(path_exists(out + "/lq_stamp.txt")) << at;
        }
    };
    sweep(data_.file("grids.gltf"));
    sweep(data_.file("set"));
    EXPECT_GT(failed, 0);
    EXPECT_GT(whole, 0);
    EXPECT_TRUE(texture_named);
}
