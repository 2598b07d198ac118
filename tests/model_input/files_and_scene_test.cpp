/*
 * Pins the small building blocks that model reading rests on: path text, file access, the private
 * cache folder, kind detection, scene statistics and the keys that tell whether an input changed.
 * Expected results are literals, so a changed rule shows up as a failed comparison. Tests that
 * need files build them in a temporary folder of their own and share no state, except that the
 * cache folder test changes the process-wide TMPDIR and puts the old value back at its end.
 */
#include "model/input/mi_files.h"
#include "model/input/model_input.h"

#include "core/platform/platform.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace lq;

TEST(ModelInputFiles, path_helpers) {
    EXPECT_EQ(join_folder_path("", "a"), "a");
    EXPECT_EQ(join_folder_path("x/", "a"), "x/a");
    EXPECT_EQ(join_folder_path("x\\", "a"), "x\\a");
    EXPECT_EQ(join_folder_path("x/y", "a"), "x/y/a");
    EXPECT_EQ(path_parent_folder("model.obj"), ".");
    EXPECT_EQ(path_parent_folder(""), ".");
    EXPECT_EQ(path_parent_folder("/a"), "/");
    EXPECT_EQ(path_parent_folder("/a/b.obj"), "/a");
    EXPECT_EQ(path_file_name("/a/b.obj"), "b.obj");
    EXPECT_EQ(path_file_name("b.obj"), "b.obj");
    // The dot belongs to the folder a.b, so only the part after the last separator may supply an
    // extension.
    EXPECT_EQ(file_extension_lower_2("/a.b/c"), "");
    EXPECT_EQ(file_extension_lower_2("/a/MODEL.OBJ"), ".obj");
    // Only ASCII letters are lowered; the byte E4 passes through, since changing it could corrupt
    // a multi-byte character.
    EXPECT_EQ(lower_case_text("AbC\xE4"), "abc\xE4");
    EXPECT_EQ(utf8_to_acp_path_3("/数据/a.obj"), "/数据/a.obj");
    EXPECT_EQ(wide_to_utf8_2(utf8_to_wide_3("数据 a")), "数据 a");
    EXPECT_TRUE(utf8_to_wide_3("\xFF").empty());
    std::string s;
    // Escapes decode to raw bytes: %20 becomes a space, and e4 b8 ad together form one UTF-8
    // character.
    percent_decode("a%20b%e4%b8%ad", s);
    EXPECT_EQ(s, "a b\xE4\xB8\xAD");
    EXPECT_FALSE(percent_decode("a%2", s));
    EXPECT_FALSE(percent_decode("a%zz", s));
}

TEST(ModelInputFiles, reading_writing_and_listing) {
    lqtest::TempFolder t;
    // Starts non-empty so that reading an empty file has to clear the old content, not merely
    // succeed.
    std::vector<uint8_t> b{1};
    lqtest::write_bytes(t.file("empty"), {});
    EXPECT_TRUE(read_file_bytes(t.file("empty"), b));
    EXPECT_TRUE(b.empty());
    // Refilled to show that a failed read leaves the caller's buffer as it was.
    b = {1};
    EXPECT_FALSE(read_file_bytes(t.file("missing"), b));
    EXPECT_EQ(b.size(), 1u);
    EXPECT_FALSE(read_file_bytes(t.path(), b));
    // Opening a FIFO for reading normally waits for a writer, so a plain open here would hang the
    // test instead of failing it.
    ASSERT_EQ(::mkfifo(t.file("fifo").c_str(), 0600), 0);
    EXPECT_FALSE(read_file_bytes(t.file("fifo"), b));  // never blocks
    EXPECT_TRUE(write_file_text(t.file("b.obj"), "xyz"));
    std::string text;
    EXPECT_TRUE(read_file_text(t.file("b.obj"), text));
    EXPECT_EQ(text, "xyz");
    EXPECT_FALSE(write_file_text(t.file("no/such/dir"), "x"));
    lqtest::write_bytes(t.file(".hidden"), {1});
    lqtest::write_bytes(t.file("a.obj"), {1});
    make_folder_path(t.file("sub/deeper/x"));
    EXPECT_TRUE(is_directory(t.file("sub/deeper/x")));
    // The "keep" entry proves that listing appends. The rest comes in name order, not creation
    // order, and leaves out the hidden file, the FIFO and the subfolder.
    std::vector<std::string> files{"keep"};
    list_folder_files(t.path(), files);
    EXPECT_EQ(files, (std::vector<std::string>{"keep", t.file("a.obj"), t.file("b.obj"), t.file("empty")}));
    std::vector<std::string> dirs;
    list_folder_subfolders(t.path(), dirs);
    EXPECT_EQ(dirs, (std::vector<std::string>{t.file("sub")}));
    delete_folder_files(t.path());
    files.clear();
    list_folder_files(t.path(), files);
    EXPECT_TRUE(files.empty());
    EXPECT_TRUE(path_exists(t.file(".hidden")));
    EXPECT_TRUE(is_directory(t.file("sub")));
}

TEST(ModelInputFiles, cache_root_is_private_to_the_user) {
    lqtest::TempFolder t;
    std::string old = get_env("TMPDIR");
    set_env("TMPDIR", t.path());
    std::string root, err;
    EXPECT_TRUE(ensure_adapt_temp_root(root, err)) << err;
    EXPECT_EQ(root, t.file("LanqiModelAdapt-" + std::to_string(::getuid())));
    struct stat st {};
    ASSERT_EQ(::lstat(root.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A link planted in its place, or a folder open to others, is refused.
    ::rmdir(root.c_str());
    // The link's target is a real folder of the same user, so the refusal can only come from the
    // link itself.
    make_folder_path(t.file("elsewhere"));
    ASSERT_EQ(::symlink(t.file("elsewhere").c_str(), root.c_str()), 0);
    EXPECT_FALSE(ensure_adapt_temp_root(root, err));
    EXPECT_NE(err.find(root), std::string::npos);
    ::unlink(root.c_str());
    ::mkdir(root.c_str(), 0777);
    ::chmod(root.c_str(), 0777);
    // The chmod is needed because the umask trims the mode given to mkdir. Owner and name are
    // right here, so the open mode alone causes the refusal.
    EXPECT_FALSE(ensure_adapt_temp_root(root, err));
    set_env("TMPDIR", old);
}

TEST(ModelInputKinds, detection_table) {
    lqtest::TempFolder t;
    make_folder_path(t.file("tiles"));
    lqtest::write_bytes(t.file("tiles/tileset.json"), {'{', '}'});
    make_folder_path(t.file("osgb"));
    make_folder_path(t.file("a.b"));
    struct Case {
        std::string path;
        int kind;
    } cases[] = {
        {t.file("tiles"), 3}, {t.file("osgb"), 0}, {"x/MODEL.OBJ", 1}, {"x/model", 4}, {t.file("a.b/model"), 4},
        {"x.gltf.bak", 4}, {"x/tileset.json", 3}, {"a.b3dm", 3}, {"a.osgt", 0}, {"a.OSGB", 0}, {"a.glb", 2},
        {"a.gltf", 2}, {"a.fbx", 1}, {"a.md2", 1}, {"a.dwg", 4}, {"", 4},
    };
    // Folders are judged by what they hold: tiles has a tileset.json and gives 3, the empty osgb
    // gives 0. The other paths don't exist, so their text alone decides.
    for (const auto& c : cases) EXPECT_EQ(detect_model_input_kind(c.path), c.kind) << c.path;
    EXPECT_STREQ(model_input_kind_name(1), "OSG 插件网格");
    EXPECT_STREQ(model_input_kind_name(7), "未知");
    EXPECT_STREQ(model_input_kind_name(-1), "未知");
}

TEST(ModelScene, counters_bounds_and_summary) {
    ModelScene s;
    EXPECT_EQ(model_scene_summary(s),
              "格式=未知 分块=0 顶点=0 三角面=0 纹理=0 原点=(0.000,0.000,0.000) SRS=(无) 地理参考=否 层级=否\n提示=");
    ModelMesh a, b, c;
    a.vertices.resize(8);
    b.vertices.resize(4);
    b.indices = {0, 1, 2, 0, 2, 3};
    b.texture_bytes = {1};
    b.vertices[0].position[0] = 5;
    b.vertices[1].position[2] = -2;
    c.vertices.resize(1);
    c.vertices[0].position[1] = 3;
    s.meshes = {a, b, c, ModelMesh{}};
    EXPECT_EQ(scene_vertex_count(s), 13u);
    // A mesh without indices counts its vertices in threes: a gives 8 / 3 = 2, b gives 6 / 3 = 2
    // from its indices, c and the empty mesh give 0, in all 4.
    EXPECT_EQ(scene_triangle_count(s), 4u);
    EXPECT_EQ(scene_texture_count(s), 1u);
    scene_mesh_bounds(s);
    // Bounds hold the minimum x, y, z in 0 to 2 and the maximum in 3 to 5.
    EXPECT_EQ(s.meshes[1].bounds[3], 5);
    EXPECT_EQ(s.meshes[1].bounds[2], -2);
    EXPECT_EQ(s.meshes[2].bounds[1], 3);
    EXPECT_EQ(s.meshes[2].bounds[4], 3);
    // A mesh without vertices gets zeros, not the extreme start values of a minimum and maximum
    // search.
    for (double v : s.meshes[3].bounds) EXPECT_EQ(v, 0);
    // The 1023-byte cut never splits a character.
    s.hint = std::string(2000, 'x');
    for (int i = 0; i < 400; ++i) s.hint += "中";
    s.hint = std::string(990, 'x') + s.hint;
    std::string sum = model_scene_summary(s);
    EXPECT_LE(sum.size(), 1023u);
    EXPECT_TRUE(wide_to_utf8_2(utf8_to_wide_3(sum)) == sum);
    // Each character takes 3 bytes, so a limit of 4 falls inside the second one, which is dropped
    // whole.
    EXPECT_EQ(cut_utf8_text("中文", 4), "中");
    EXPECT_EQ(format_fixed(1.5, 9), "1.500000000");
    EXPECT_EQ(format_fixed(-2, 9), "-2.000000000");
}

TEST(ModelInputAdapter, hash_and_change_key) {
    EXPECT_EQ(hash_hex(""), "14650fb0739d0383");
    EXPECT_EQ(hash_hex("abc"), "e16801510db89efd");
    lqtest::TempFolder t;
    lqtest::write_bytes(t.file("m.obj"), {1, 2, 3});
    std::string key;
    ASSERT_TRUE(file_change_key(t.file("m.obj"), key));
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(key.rfind(t.file("m.obj") + "|", 0), 0u);
    EXPECT_EQ(key.substr(key.size() - 2), "|3");
    std::string untouched = "same";
    // On failure the output string keeps its old value, so callers must check the result before
    // using the key.
    EXPECT_FALSE(file_change_key(t.file("none"), untouched));
    EXPECT_EQ(untouched, "same");
    ASSERT_TRUE(file_change_key(t.path(), key));
    EXPECT_EQ(key.substr(key.size() - 2), "|0");  // a folder counts with size 0
}
