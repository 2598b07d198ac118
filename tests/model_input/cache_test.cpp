// The normalised-model cache follows every file a model reads, and stays
// bounded.
#include "model/input/mi_files.h"
#include "model/input/model_input.h"

#include "tests/model_input/mi_fixtures.h"
#include "tests/support/file_bytes.h"
#include "tests/support/mi_model_files.h"

#include <filesystem>

#include <sys/stat.h>
#include <utime.h>

using namespace lq;
using namespace mitest;

namespace {

class Cache : public CacheTest {};

std::string adapt_ok(const std::string& input) {
    std::string out, msg;
    EXPECT_TRUE(adapt_model_input(input, ModelAdaptOptions{}, out, msg)) << msg;
    return out;
}

// A separate-file glTF of one triangle whose first vertex is (x, 0, 0).
void write_separate_gltf(const std::string& folder, float x) {
    lqtest::MiGltfBuilder b;
    int pa = b.add_floats({x, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
    std::string rest = "\"nodes\":[{\"mesh\":0}],\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" +
                       std::to_string(pa) + "}}]}]";
    write_text(folder + "/plane.gltf", b.json(rest, "plane.bin"));
    lqtest::write_bytes(folder + "/plane.bin", b.bin());
}

void set_mtime(const std::string& path, long seconds) {
    struct utimbuf t {seconds, seconds};
    ::utime(path.c_str(), &t);
}

}  // namespace

// Replacing plane.bin kept serving the old geometry: the key covered the
// .gltf only.
TEST_F(Cache, replacing_only_the_bin_gives_the_new_geometry) {
    write_separate_gltf(data_.path(), 0.25f);
    std::string first = adapt_ok(data_.file("plane.gltf"));
    ASSERT_FALSE(first.empty());
    EXPECT_NEAR(tile_vertices(first + "/tile_000.osgb").at(0)[0], 0.25, 1e-6);
    // The same .gltf text: only the buffer changes.
    std::string gltf;
    read_file_text(data_.file("plane.gltf"), gltf);
    write_separate_gltf(data_.path(), 0.75f);
    write_text(data_.file("plane.gltf"), gltf);
    std::string second = adapt_ok(data_.file("plane.gltf"));
    EXPECT_NEAR(tile_vertices(second + "/tile_000.osgb").at(0)[0], 0.75, 1e-6);
    // Unchanged now: reused.
    std::string out, msg;
    ASSERT_TRUE(adapt_model_input(data_.file("plane.gltf"), ModelAdaptOptions{}, out, msg));
    EXPECT_EQ(msg.rfind("复用已归一工程：", 0), 0u) << msg;
}

TEST_F(Cache, a_changed_tile_content_or_texture_rebuilds) {
    lqtest::write_bytes(data_.file("a.b3dm"), lqtest::mi_b3dm(grid_glb(grid_positions(1, 10, 0), grid_indices(1)), ""));
    write_text(data_.file("tileset.json"), "{\"root\":{\"content\":{\"uri\":\"a.b3dm\"}}}");
    std::string first = adapt_ok(data_.path());
    lqtest::write_bytes(data_.file("a.b3dm"), lqtest::mi_b3dm(grid_glb(grid_positions(2, 10, 0), grid_indices(2)), ""));
    std::string second = adapt_ok(data_.path());
    EXPECT_EQ(tile_vertices(second + "/tile_000.osgb").size(), 9u);

    // An OBJ's texture, named by its material library, is watched too.
    lqtest::TempFolder obj;
    ASSERT_TRUE(lqtest::mi_write_obj_square(obj.file("m.obj"), "tex.png"));
    ASSERT_TRUE(lqtest::mi_write_two_row_png(obj.file("tex.png")));
    std::string a = adapt_ok(obj.file("m.obj"));
    set_mtime(obj.file("tex.png"), 1000000);
    std::string out, msg;
    ASSERT_TRUE(adapt_model_input(obj.file("m.obj"), ModelAdaptOptions{}, out, msg));
    EXPECT_EQ(msg.rfind("输入格式 ", 0), 0u) << msg;
}

TEST_F(Cache, a_newer_project_replaces_the_older_and_the_cache_stays_bounded) {
    std::string obj = data_.file("m.obj");
    ASSERT_TRUE(lqtest::mi_write_obj_square(obj));
    std::string first = adapt_ok(obj);
    set_mtime(obj, 2000000);
    std::string second = adapt_ok(obj);
    EXPECT_NE(first, second);
    EXPECT_FALSE(path_exists(first));
    EXPECT_EQ(cache_projects(adapt_temp_root()), std::vector<std::string>{second});

    // Twenty more inputs: the oldest go, at most kMaxCachedProjects besides
    // the newest remain, and the newest stays.
    std::string last;
    for (int i = 0; i < 20; ++i) {
        std::string p = data_.file("n" + std::to_string(i) + ".obj");
        ASSERT_TRUE(lqtest::mi_write_obj_square(p));
        last = adapt_ok(p);
    }
    std::vector<std::string> left = cache_projects(adapt_temp_root());
    EXPECT_EQ(left.size(), kMaxCachedProjects + 1);
    EXPECT_TRUE(path_exists(last));
    EXPECT_FALSE(path_exists(second));
}

TEST_F(Cache, a_failed_build_leaves_no_project) {
    lqtest::write_bytes(data_.file("bad.glb"), {1, 2, 3});
    std::string out, msg;
    EXPECT_FALSE(adapt_model_input(data_.file("bad.glb"), ModelAdaptOptions{}, out, msg));
    EXPECT_TRUE(cache_projects(adapt_temp_root()).empty());
}
