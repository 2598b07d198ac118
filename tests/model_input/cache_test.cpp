// The normalised-model cache follows every file a model reads, and stays
// bounded.
#include "model/input/mi_files.h"
#include "model/input/model_input.h"
#include "tools/runner/run_tool.h"

#include "tests/model_input/mi_fixtures.h"
#include "tests/support/file_bytes.h"
#include "tests/support/mi_model_files.h"

#include <filesystem>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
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

// Adapts every input in a child process; its exit status is 0 when all did.
int adapt_in_child(const std::vector<std::string>& inputs) {
    pid_t pid = ::fork();
    if (pid == 0) {
        int failed = 0;
        for (const std::string& p : inputs) {
            std::string out, msg;
            if (!adapt_model_input(p, ModelAdaptOptions{}, out, msg)) ++failed;
        }
        ::_exit(failed == 0 ? 0 : 1);
    }
    int status = -1;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A glTF of three nodes, each with a mesh of its own: a project of three tiles.
void write_three_meshes(const std::string& path) {
    lqtest::MiGltfBuilder b;
    std::string meshes, nodes;
    for (int i = 0; i < 3; ++i) {
        float x = static_cast<float>(2 * i);
        int pa = b.add_floats({x, 0, 0, x + 1, 0, 0, x, 1, 0}, "VEC3");
        meshes += std::string(i ? "," : "") + "{\"primitives\":[{\"attributes\":{\"POSITION\":" +
                  std::to_string(pa) + "}}]}";
        nodes += std::string(i ? "," : "") + "{\"mesh\":" + std::to_string(i) + "}";
    }
    write_text(path, b.json_data_uri("\"nodes\":[" + nodes + "],\"meshes\":[" + meshes + "]"));
}

std::string g_vanishing_tile;
void remove_tile_on_progress(int, void*) {
    if (!g_vanishing_tile.empty()) ::unlink(g_vanishing_tile.c_str());
    g_vanishing_tile.clear();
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

// Pruning at the end of one adaptation deleted a project that a tool was
// still reading: the oldest project went while it was in use.
TEST_F(Cache, a_held_project_survives_pruning_by_another_process) {
    ASSERT_TRUE(lqtest::mi_write_obj_square(data_.file("a.obj")));
    std::vector<std::string> others;
    for (size_t i = 0; i < kMaxCachedProjects + 4; ++i) {
        others.push_back(data_.file("n" + std::to_string(i) + ".obj"));
        ASSERT_TRUE(lqtest::mi_write_obj_square(others.back()));
    }
    std::string held_path, msg;
    {
        ModelProjectHold hold;
        ASSERT_TRUE(adapt_model_input(data_.file("a.obj"), ModelAdaptOptions{}, held_path, msg, hold)) << msg;
        EXPECT_TRUE(hold.held());
        EXPECT_EQ(adapt_in_child(others), 0);
        EXPECT_TRUE(path_exists(held_path + "/tile_000.osgb"));
        std::string why;
        EXPECT_TRUE(hold.intact(why)) << why;
        // Reading the same input again while it is held shares the project.
        ModelProjectHold again;
        std::string out;
        ASSERT_TRUE(adapt_model_input(data_.file("a.obj"), ModelAdaptOptions{}, out, msg, again)) << msg;
        EXPECT_EQ(out, held_path);
        EXPECT_EQ(msg.rfind("复用已归一工程：", 0), 0u) << msg;
    }
    // Released, it is pruned like any other once newer projects crowd it out.
    std::vector<std::string> fresh;
    for (size_t i = 0; i <= kMaxCachedProjects; ++i) {
        fresh.push_back(data_.file("f" + std::to_string(i) + ".obj"));
        ASSERT_TRUE(lqtest::mi_write_obj_square(fresh.back()));
    }
    EXPECT_EQ(adapt_in_child(fresh), 0);
    EXPECT_FALSE(path_exists(held_path));
}

// A tile of the project that vanished while the tool ran was skipped as
// unreadable and the run answered OK over the rest.
TEST_F(Cache, a_tile_that_vanishes_during_a_tool_run_fails_the_run) {
    write_three_meshes(data_.file("three.gltf"));
    std::string project, msg;
    ASSERT_TRUE(adapt_model_input(data_.file("three.gltf"), ModelAdaptOptions{}, project, msg)) << msg;
    ASSERT_TRUE(path_exists(project + "/tile_001.osgb"));
    g_vanishing_tile = project + "/tile_001.osgb";
    set_progress_sink(remove_tile_on_progress);
    lqtest::TempFolder out;
    double obj_format[6] = {0, 0, 0, 0, 0, 0};
    std::string aux;
    bool ok = run_tool(12, data_.file("three.gltf").c_str(), out.file("m.obj").c_str(), obj_format, &aux, &msg);
    set_progress_sink(nullptr);
    ASSERT_TRUE(g_vanishing_tile.empty()) << "the tool reported no progress";
    EXPECT_FALSE(ok) << msg;
    EXPECT_NE(msg.find("tile_001.osgb"), std::string::npos) << msg;
    // What the failed run wrote is gone.
    EXPECT_FALSE(path_exists(out.file("m.obj")));
}
