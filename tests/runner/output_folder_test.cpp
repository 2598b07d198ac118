// A folder that takes no files is named for what it is before a tool runs:
// read-only, or not there. Neither is a full disk nor another run.
#include "core/platform/platform.h"
#include "tests/support/gdal_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tileset_builder.h"
#include "tools/runner/run_tool.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace lqtest;

namespace {

struct ToolResult {
    bool ok;
    std::string msg;
};

// Copies up to six values and leaves the rest at 0, so {1, 0, 2, 2} reaches the tool as 1, 0, 2,
// 2, 0, 0. Further values are dropped.
ToolResult run(int id, const std::string& in, const std::string& out, std::vector<double> v = {}) {
    double vals[6] = {0, 0, 0, 0, 0, 0};
    for (size_t i = 0; i < v.size() && i < 6; ++i) vals[i] = v[i];
    const std::string aux;
    std::string msg;
    bool ok = lq::run_tool(id, in.c_str(), out.c_str(), vals, &aux, &msg);
    return {ok, msg};
}

std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> s;
    for (const auto& e : fs::directory_iterator(dir)) s.insert(e.path().filename().string());
    return s;
}

// A folder that refuses new files: a read-only mount where the test runs as
// root (root passes over permission bits), else a folder without write
// permission. `fill` puts the inputs in first.
class ReadOnlyFolder {
public:
    // Check ok() after construction: a failed mount or remount returns early with ok() false and
    // the reason in why(). The order matters for root: `fill` runs after the mount, which would
    // hide files put there earlier, and before the remount, after which nothing can be written.
    ReadOnlyFolder(const std::string& dir, const std::function<void()>& fill) : dir_(dir) {
        fs::create_directories(dir_);
        if (::geteuid() == 0) {
            if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=8m") != 0) {
                why_ = std::strerror(errno);
                return;
            }
            // Set before the remount is tried, so the destructor also unmounts a folder that never
            // became read-only.
            mounted_ = true;
            fill();
            if (::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
                why_ = std::strerror(errno);
                return;
            }
        } else {
            fill();
            // Replaces the whole mode. The execute bit stays so that files inside can still be
            // opened by path.
            fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
        }
        ok_ = true;
    }
    // Undoes whichever change was made, so that the enclosing temporary folder can be removed.
    // This needs the object to be declared after its TempFolder, since locals are destroyed in
    // reverse order. MNT_DETACH lets the unmount go through even while something still uses the
    // folder.
    ~ReadOnlyFolder() {
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
        else fs::permissions(dir_, fs::perms::owner_all);
    }
    bool ok() const { return ok_; }
    const std::string& why() const { return why_; }

private:
    std::string dir_, why_;
    bool mounted_ = false, ok_ = false;
};

// A 10 by 10 grid with a spacing of 1, one "x y z" line per point. The height cycles through 10,
// 11, 12 with i: i = 4, j = 7 gives "500004 3000007 11".
void make_cloud(const std::string& path) {
    std::ofstream f(path);
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 10; ++j) f << 500000 + i << ' ' << 3000000 + j << ' ' << 10 + i % 3 << '\n';
}

// `out` is appended to the folder path as it stands, so it starts with a slash; an empty one means
// the folder itself.
struct Case {
    int id;
    std::string in, out;  // out relative to the folder under test
    std::vector<double> v;
};

}  // namespace

TEST(OutputFolders, AReadOnlyFolderIsNamedAsSuchBeforeTheRun) {
    TempFolder t;
    ASSERT_TRUE(make_raster(t.file("src.tif"), RasterSpec{}));
    make_cloud(t.file("cloud.xyz"));
    TileSetSpec set;
    set.root = t.file("set");
    build_tile_set(set);
    const std::string ro = t.file("ro");
    RasterSpec named;
    named.epsg = 0;
    // Two cases below read their input from inside the folder, so both rasters have to be in place
    // before it turns read-only.
    ReadOnlyFolder folder(ro, [&] {
        ASSERT_TRUE(make_raster(ro + "/in.tif", RasterSpec{}));
        ASSERT_TRUE(make_raster(ro + "/CGCS2000_3_Degree_GK_Zone_38.tif", named));
    });
    if (!folder.ok()) {
        // Where CI is set, a missing read-only folder is a failure, so the test can't drop out
        // there unnoticed; elsewhere it is skipped.
        if (std::getenv("CI")) FAIL() << "cannot make a read-only folder: " << folder.why();
        GTEST_SKIP() << "cannot make a read-only folder: " << folder.why();
    }
    const std::set<std::string> before = names_in(ro);
    for (const Case& c : std::vector<Case>{
             {1, t.file("src.tif"), "/a.tif", {1}},
             {1, t.file("src.tif"), "/a.png", {1}},
             {13, t.file("src.tif"), "/a.png", {4}},
             {21, t.file("src.tif"), "/e.shp", {}},
             {22, t.file("src.tif"), "/p.tif", {0, 4546}},
             {3, t.file("src.tif"), "/split", {1, 0, 2, 2}},
             {23, t.file("src.tif"), "", {1}},
             {14, t.file("cloud.xyz"), "/c.las", {}},
             {25, t.file("cloud.xyz"), "/m.ply", {1}},
             {26, t.file("cloud.xyz"), "/o.tif", {1}},
             {7, set.root, "/shifted", {1}},
             {12, set.root, "/m.obj", {0}},
             {24, set.root, "/merged.osgb", {}},
             {5, ro + "/in.tif", "", {}},
             {6, ro + "/CGCS2000_3_Degree_GK_Zone_38.tif", "", {}},
         }) {
        // Tools 5 and 6 get an empty output path, and the folder named in the message must then be
        // the one holding their input. Tool 23 also has an empty `out` but is given the folder.
        const std::string out = c.out.empty() && (c.id == 5 || c.id == 6) ? std::string() : ro + c.out;
        ToolResult r = run(c.id, c.in, out, c.v);
        EXPECT_FALSE(r.ok) << c.id;
        // The message names the folder, never the file: "/a.tif" and "/split" both report `ro`.
        EXPECT_EQ(r.msg, "输出目录不可写（权限或只读）：" + ro) << "tool " << c.id;
    }
    // Checked once after all cases: not even a temporary or a lock file may remain.
    EXPECT_EQ(names_in(ro), before);
}

TEST(OutputFolders, AMissingFolderIsNamedAsSuchAndOnlyFolderToolsMakeIt) {
    TempFolder t;
    RasterSpec src;
    src.width = 64;
    src.height = 48;
    ASSERT_TRUE(make_raster(t.file("src.tif"), src));
    make_cloud(t.file("cloud.xyz"));
    // Nothing in the setup creates this folder.
    const std::string gone = t.file("nowhere");
    for (const Case& c : std::vector<Case>{
             {1, t.file("src.tif"), "/a.tif", {1}},
             {13, t.file("src.tif"), "/a.png", {4}},
             {21, t.file("src.tif"), "/e.shp", {}},
             {22, t.file("src.tif"), "/p.tif", {0, 4546}},
             {23, t.file("src.tif"), "", {1}},
             {14, t.file("cloud.xyz"), "/c.las", {}},
             {19, t.file("cloud.xyz"), "/report.txt", {}},
             {25, t.file("cloud.xyz"), "/m.ply", {1}},
             {26, t.file("cloud.xyz"), "/o.tif", {1}},
         }) {
        ToolResult r = run(c.id, c.in, gone + c.out, c.v);
        EXPECT_FALSE(r.ok) << c.id;
        EXPECT_EQ(r.msg, "输出文件夹不存在：" + gone) << "tool " << c.id;
        // A refused run must not create the folder on its way, which would also spoil the cases
        // after it, as each needs it missing.
        EXPECT_FALSE(fs::exists(gone)) << c.id;
    }
    // A split makes its folder, and the folders above it.
    ToolResult r = run(3, t.file("src.tif"), gone + "/a/split", {1, 0, 2, 2});
    EXPECT_TRUE(r.ok) << r.msg;
    EXPECT_TRUE(fs::exists(gone + "/a/split/src_04.tif"));
}

// Only a lock another run really holds is a busy folder: one that cannot
// be locked for want of permission is named for that.
TEST(OutputFolders, AFolderLockRefusedForPermissionIsNotBusy) {
    TempFolder t;
    const std::string ro = t.file("ro");
    ReadOnlyFolder folder(ro, [] {});
    if (!folder.ok()) GTEST_SKIP() << "cannot make a read-only folder: " << folder.why();
    lq::FolderLock lock;
    // acquire fails here and for `b` below alike; only busy() tells the two reasons apart.
    EXPECT_FALSE(lock.acquire(ro));
    EXPECT_FALSE(lock.busy());
    lq::FolderLock a, b;
    // `a` has to stay alive while `b` tries, as it is what holds the folder. The folder is
    // writable, so the refusal of `b` comes from the lock, even though both are in one process.
    ASSERT_TRUE(a.acquire(t.path()));
    EXPECT_FALSE(b.acquire(t.path()));
    EXPECT_TRUE(b.busy());
}
