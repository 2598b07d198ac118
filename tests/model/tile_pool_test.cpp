// Tiles in worker processes, one run per output folder, and merged files of
// other programs' formats with their side files.
#include "core/platform/platform.h"
#include "model/model_tools.h"
#include "model/tile_probe.h"
#include "model/tileset.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"
#include "tests/support/tileset_builder.h"

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/MatrixTransform>
#include <osg/Texture2D>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace lqtest;

namespace {

const std::string kRealTile = "/osgb/Data/Tile_+000_+000/Tile_+000_+000.osgb";

// Single bytes of the real tile whose change makes the scene-graph library's
// own reader dereference garbage and die (found by mutating the tile).
const std::pair<size_t, uint8_t> kCrashers[] = {
    {278, 222}, {278, 255}, {279, 49},  {280, 235},   {281, 229},   {283, 219},   {285, 98},
    {285, 233}, {286, 185}, {288, 174}, {17499, 97},  {17501, 208}, {17508, 178}, {23087, 223},
    {23088, 10}, {23088, 128}, {23089, 112},
};

// n copies of the real tile, each in a folder of its own; every tenth one
// (from the fifth) made to crash the reader. Returns the crashing ones.
std::vector<std::string> real_set(const std::string& root, int n) {
    const std::string bytes = read_file_bytes(test_data() + kRealTile);
    std::vector<std::string> bad;
    for (int i = 0; i < n; ++i) {
        std::string rel = "Data/T" + std::to_string(i) + "/T" + std::to_string(i) + ".osgb";
        std::string b = bytes;
        if (i % 10 == 5) {
            const auto& c = kCrashers[size_t(i / 10) % (sizeof kCrashers / sizeof kCrashers[0])];
            b[c.first] = char(c.second);
            bad.push_back(rel);
        }
        fs::create_directories(fs::path(root + "/" + rel).parent_path());
        write_file_bytes(root + "/" + rel, b);
    }
    write_file_bytes(root + "/metadata.xml", kMetadataXml);
    return bad;
}

}  // namespace

TEST(TilePool, TheWorkerProgramIsBesideTheTests) {
    // Without it the crash tests below would crash this very process.
    EXPECT_FALSE(lq::tile_worker_program().empty()) << lq::exe_dir();
}

TEST(TilePool, ACrashingTileIsOneUnreadableTile) {
    TempFolder t;
    const std::string in = t.file("set"), out = t.file("out");
    std::vector<std::string> bad = real_set(in, 200);
    ASSERT_EQ(bad.size(), 20u);
    {
        // each of them does kill the reader (in a process of its own)
        std::vector<std::string> some = {in + "/" + bad[0], in + "/" + bad[7], in + "/Data/T0/T0.osgb"};
        std::vector<bool> ok = lq::probe_tiles(some);
        EXPECT_EQ(ok, (std::vector<bool>{false, false, true}));
    }
    std::string msg;
    ASSERT_TRUE(lq::model_elev_shift_batch(in, out, 2.5, msg, nullptr, nullptr)) << msg;
    // the first few of them, in the set's order, are named
    const std::string named = "Data/T105/T105.osgb、Data/T115/T115.osgb、Data/T125/T125.osgb、Data/T135/T135.osgb、Data/T145/T145.osgb 等";
    EXPECT_EQ(msg, "高程转换完成: 180 个分块（跳过 20：无法读取 20（" + named + "））");
    int written = 0;
    for (auto& e : fs::recursive_directory_iterator(out)) written += e.path().extension() == ".osgb";
    EXPECT_EQ(written, 180);
    for (const auto& b : bad) EXPECT_FALSE(fs::exists(out + "/" + b)) << b;
    // a written tile is the input raised by 2.5, read back by the library itself
    auto before = read_triangles_file(in + "/Data/T1/T1.osgb");
    auto after = read_triangles_file(out + "/Data/T1/T1.osgb");
    ASSERT_EQ(before.size(), after.size());
    ASSERT_FALSE(before.empty());
    for (size_t i = 0; i < before.size(); ++i)
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(after[i].p[k][2], before[i].p[k][2] + 2.5, 1e-3);
    EXPECT_FALSE(fs::exists(out + "/" + lq::FolderLock::file_name()));

    // the tools that read in this process leave such tiles out too
    ASSERT_TRUE(lq::model_merge(in, t.file("m/all.osgb"), 0, msg, nullptr, nullptr)) << msg;
    EXPECT_EQ(msg, "模型合并完成: 180/200 块 -> " + t.file("m/all.osgb") + "（跳过 20 个无法读取的分块：" + named + "）");
}

// Every kind of tile work reaches the worker program: a tile that kills the
// reader there costs each tool that one tile, and this process lives.
TEST(TilePool, EveryKindOfWorkRunsInTheWorker) {
    TempFolder t;
    const std::string in = t.file("set");
    const std::vector<std::string> bad = real_set(in, 8);
    ASSERT_EQ(bad.size(), 1u);
    const std::string shp = t.file("all.shp");
    ASSERT_TRUE(write_polygon_shp(shp, {{rect_ring(500000 - 1e4, 3000000 - 1e4, 500000 + 1e4, 3000000 + 1e4)}}));
    const std::string named = "无法读取 1（" + bad[0] + "）";
    std::string msg;
    ASSERT_TRUE(lq::model_elev_shift_batch(in, t.file("shift"), 1, msg, nullptr, nullptr)) << msg;
    EXPECT_NE(msg.find(named), std::string::npos) << msg;
    ASSERT_TRUE(lq::model_convert(in.c_str(), t.file("convert").c_str(), &msg, nullptr, nullptr)) << msg;
    EXPECT_NE(msg.find(named), std::string::npos) << msg;
    ASSERT_TRUE(lq::model_clip_batch(in, t.file("clip"), shp, msg, nullptr, nullptr)) << msg;
    EXPECT_NE(msg.find(named), std::string::npos) << msg;
    // the grid takes the extent in the pool first, then cuts there
    ASSERT_TRUE(lq::model_split_batch(in, t.file("grid"), nullptr, 1, 1, 2, msg, nullptr, nullptr)) << msg;
    EXPECT_NE(msg.find("跳过 1 个无法读取的分块：" + bad[0]), std::string::npos) << msg;
    ASSERT_TRUE(lq::model_split_batch(in, t.file("rings"), shp.c_str(), 0, 0, 0, msg, nullptr, nullptr)) << msg;
    EXPECT_NE(msg.find("跳过 1 个无法读取的分块：" + bad[0]), std::string::npos) << msg;
    EXPECT_EQ(lq::probe_tiles({in + "/" + bad[0], in + "/Data/T0/T0.osgb"}), (std::vector<bool>{false, true}));
}

namespace {

// A set of one tile whose texture is a named pipe: the worker that reads it
// blocks until someone writes. Returns the pipe.
std::string stalling_set(const std::string& in) {
    osg::ref_ptr<osg::Geometry> g = make_square_geometry(0, 20, 10, 30, 5, 2, IndexKind::UInt);
    osg::ref_ptr<osg::Image> img = new osg::Image;
    img->allocateImage(4, 4, 1, GL_RGB, GL_UNSIGNED_BYTE);
    img->setFileName("stall.jpg");
    img->setWriteHint(osg::Image::EXTERNAL_FILE);
    g->getOrCreateStateSet()->setTextureAttributeAndModes(0, new osg::Texture2D(img.get()));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(g.get());
    const std::string stall = in + "/Data/Stall/Stall.osgb";
    fs::create_directories(fs::path(stall).parent_path());
    osg::ref_ptr<osgDB::Options> external = new osgDB::Options("WriteImageHint=UseExternal");
    EXPECT_TRUE(osgDB::writeNodeFile(*geode, stall, external.get()));
    write_file_bytes(in + "/metadata.xml", kMetadataXml);
    const std::string pipe = in + "/Data/Stall/stall.jpg";
    EXPECT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    return pipe;
}

// The processes whose parent is ppid and whose name is comm.
std::vector<pid_t> children_named(pid_t ppid, const std::string& comm) {
    std::vector<pid_t> out;
    for (auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream f(e.path() / "stat");
        std::string line;
        if (!std::getline(f, line)) continue;
        const size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        if (line.substr(open + 1, close - open - 1) != comm) continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        long parent = 0;
        rest >> state >> parent;
        if (parent == ppid) out.push_back(pid_t(std::stol(name)));
    }
    return out;
}

}  // namespace

// A tile whose texture lies in a file that never ends (here a named pipe
// nobody writes, as a stalled network share would) holds the scene-graph
// reader for ever. Its worker is ended after the time limit and the tile
// counts as unreadable; the batch goes on with the rest.
TEST(TilePool, ATileTheReaderHangsOnIsOneUnreadableTile) {
    TempFolder t;
    const std::string in = t.file("set");
    build_tile_set({in});
    stalling_set(in);
    const std::string stall = in + "/Data/Stall/Stall.osgb";
    lq::set_tile_time_limit_for_tests(2);
    std::string msg;
    const bool ok = lq::model_elev_shift_batch(in, t.file("out"), 1, msg, nullptr, nullptr);
    const std::vector<bool> probed = lq::probe_tiles({stall, in + "/Data/Tile_+001_+000/Tile_+001_+000_L21_0.osgb"});
    lq::set_tile_time_limit_for_tests(0);
    ASSERT_TRUE(ok) << msg;
    EXPECT_EQ(msg, "高程转换完成: 5 个分块（跳过 1：无法读取 1（Data/Stall/Stall.osgb））");
    EXPECT_FALSE(fs::exists(t.file("out/Data/Stall/Stall.osgb")));
    EXPECT_EQ(probed, (std::vector<bool>{false, true}));
}


// A worker stuck inside a tile is ended with the program that started it:
// a killed program leaves no worker behind holding files and memory.
TEST(TilePool, AWorkerDiesWithTheProgramThatStartedIt) {
    TempFolder t;
    const std::string in = t.file("set");
    const std::string pipe = stalling_set(in);
    // Orphans of the driver become this process's children, so that the
    // worker can be waited for here; whatever happens, nothing started here
    // is left running.
    struct Cleanup {
        lq::ChildProcess driver;
        pid_t worker = -1;
        int writer = -1;
        ~Cleanup() {
            for (pid_t p : {driver.pid, worker})
                if (p > 0 && ::kill(p, SIGKILL) == 0) ::waitpid(p, nullptr, 0);
            if (driver.fd >= 0) ::close(driver.fd);
            if (writer >= 0) ::close(writer);
            ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        }
    } c;
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    ASSERT_TRUE(lq::start_child_on_socket(
        {bin_dir() + "/lq-run-tool", "7", in, t.file("out"), "--values", "1,0,0,0,0,0"}, c.driver));
    // The worker has the pipe open once a writer can open it; the write end
    // stays open, so the worker's read never returns by itself.
    for (int k = 0; k < 3000 && c.writer < 0; ++k) {
        c.writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (c.writer < 0) ::usleep(10000);
    }
    ASSERT_GE(c.writer, 0) << "no worker opened the tile's texture";
    const std::vector<pid_t> workers = children_named(c.driver.pid, "lq-tile-worker");
    ASSERT_EQ(workers.size(), 1u);
    c.worker = workers[0];
    ::kill(c.driver.pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(c.driver.pid, &status, 0), c.driver.pid);
    c.driver.pid = -1;
    // The orphaned worker must die at once, not when its read returns.
    pid_t r = 0;
    for (int k = 0; k < 1000 && r == 0; ++k) {
        r = ::waitpid(c.worker, &status, WNOHANG);
        if (r == 0) ::usleep(10000);
    }
    ASSERT_EQ(r, c.worker) << "the worker outlived its program";
    c.worker = -1;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

// A worker killed from outside (the memory killer, a user's kill) says
// nothing about its tile: the tile is tried once more in a fresh worker. Only
// a tile that loses its worker twice counts as unreadable.
TEST(TilePool, ATileWhoseWorkerIsKilledIsTriedAgainInAFreshOne) {
    for (int kills : {1, 2}) {
        SCOPED_TRACE(kills);
        TempFolder t;
        const std::string in = t.file("set"), out = t.file("out");
        const std::string pipe = stalling_set(in);
        std::string msg;
        bool ok = false;
        std::thread batch([&] { ok = lq::model_elev_shift_batch(in, out, 1, msg, nullptr, nullptr); });
        // A worker has the tile's texture open once a writer can open it.
        auto writer_when_read = [&] {
            int w = -1;
            for (int k = 0; k < 3000 && w < 0; ++k) {
                w = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (w < 0) ::usleep(10000);
            }
            return w;
        };
        bool reached = true;
        for (int k = 0; k < kills && reached; ++k) {
            const int w = writer_when_read();
            const std::vector<pid_t> workers = children_named(::getpid(), "lq-tile-worker");
            reached = w >= 0 && workers.size() == 1;
            if (reached) {
                ::kill(workers[0], SIGKILL);
                // the pool reaps the worker it lost
                const std::string proc = "/proc/" + std::to_string(workers[0]);
                for (int j = 0; j < 3000 && fs::exists(proc); ++j) ::usleep(10000);
            }
            if (w >= 0) ::close(w);
        }
        // The fresh worker is let through: the texture ends at once.
        if (kills == 1 && reached) {
            const int w = writer_when_read();
            reached = w >= 0;
            if (w >= 0) ::close(w);
        }
        batch.join();
        fs::remove(pipe);  // read back here, the tile would wait on it
        ASSERT_TRUE(reached) << "no worker read the tile " << kills << " times";
        const std::string tile = "/Data/Stall/Stall.osgb";
        if (kills == 1) {
            ASSERT_TRUE(ok) << msg;
            EXPECT_EQ(msg, "高程转换完成: 1 个分块（跳过 0）");
            const auto before = read_triangles_file(in + tile), after = read_triangles_file(out + tile);
            ASSERT_EQ(before.size(), after.size());
            ASSERT_FALSE(before.empty());
            for (size_t i = 0; i < before.size(); ++i) EXPECT_NEAR(after[i].p[0][2], before[i].p[0][2] + 1, 1e-4);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(msg, "高程转换失败：无有效分块被处理（共 1 块：读取失败 1／写入失败 0／处理失败 0；无法读取：Data/Stall/Stall.osgb）");
            EXPECT_FALSE(fs::exists(out));
        }
    }
}

TEST(TilePool, WithoutTheWorkerTheWorkRunsHere) {
    TempFolder t;
    const std::string in = t.file("set");
    build_tile_set({in, true, true});
    lq::set_tile_worker_program_for_tests("-");
    std::string msg;
    const bool ok = lq::model_elev_shift_batch(in, t.file("out"), 1, msg, nullptr, nullptr);
    lq::set_tile_worker_program_for_tests("");
    ASSERT_TRUE(ok) << msg;
    EXPECT_EQ(msg, "高程转换完成: 5 个分块（跳过 1：无法读取 1（Data/Tile_+005_+000/Tile_+005_+000_L21_0.osgb））");
}

TEST(OneRunPerFolder, ASecondRunIsRefusedWhileTheFirstHoldsTheFolder) {
    TempFolder t;
    const std::string in = t.file("set"), out = t.file("out");
    build_tile_set({in});
    std::string msg;
    {
        // another run holds the folder
        lq::FolderLock other;
        ASSERT_TRUE(other.acquire((fs::create_directories(out), out)));
        EXPECT_FALSE(lq::model_elev_shift_batch(in, out, 1, msg, nullptr, nullptr));
        EXPECT_EQ(msg, "输出目录正被另一次运行使用，请等其结束或另选输出位置：" + out);
        EXPECT_FALSE(lq::model_convert(in.c_str(), out.c_str(), &msg, nullptr, nullptr));
        EXPECT_FALSE(lq::model_clip_batch(in, out, t.file("none.shp"), msg, nullptr, nullptr));
        EXPECT_NE(msg.find("另一次运行"), std::string::npos) << msg;
        EXPECT_FALSE(lq::model_split_batch(in, out, nullptr, 1, 2, 2, msg, nullptr, nullptr));
        EXPECT_NE(msg.find("另一次运行"), std::string::npos) << msg;
        size_t files = 0;
        for (auto& e : fs::recursive_directory_iterator(out)) files += e.is_regular_file();
        EXPECT_EQ(files, 1u);  // the other run's lock alone
    }
    // Two runs at once: the second starts while the first is inside its
    // tiles (from its progress callback), and is refused.
    struct Ctx {
        std::string in, out, second_msg;
        bool second_ok = true, asked = false;
    } c{in, out, "", true, false};
    auto during = [](int, void* u) {
        auto* c = static_cast<Ctx*>(u);
        if (c->asked) return;
        c->asked = true;
        c->second_ok = lq::model_elev_shift_batch(c->in, c->out, 3, c->second_msg, nullptr, nullptr);
    };
    ASSERT_TRUE(lq::model_elev_shift_batch(in, out, 1, msg, during, &c)) << msg;
    ASSERT_TRUE(c.asked);
    EXPECT_FALSE(c.second_ok);
    EXPECT_EQ(c.second_msg, "输出目录正被另一次运行使用，请等其结束或另选输出位置：" + out);
    // every written vertex carries the first run's shift only
    auto before = read_triangles_file(in + "/Data/Tile_+001_+000/Tile_+001_+000_L21_0.osgb");
    auto after = read_triangles_file(out + "/Data/Tile_+001_+000/Tile_+001_+000_L21_0.osgb");
    ASSERT_EQ(before.size(), after.size());
    for (size_t i = 0; i < before.size(); ++i) EXPECT_NEAR(after[i].p[0][2], before[i].p[0][2] + 1, 1e-4);
    // once it is done the folder is free again
    EXPECT_TRUE(lq::model_elev_shift_batch(in, out, 1, msg, nullptr, nullptr)) << msg;
}

TEST(OneRunPerFolder, TheLockIsOneFileThatGoesAway) {
    TempFolder t;
    lq::FolderLock a, b;
    ASSERT_TRUE(a.acquire(t.path()));
    EXPECT_TRUE(fs::exists(t.file(lq::FolderLock::file_name())));
    EXPECT_FALSE(b.acquire(t.path()));
    a.release();
    EXPECT_FALSE(fs::exists(t.file(lq::FolderLock::file_name())));
    EXPECT_TRUE(b.acquire(t.path()));
}

// Merging into a format whose writer keeps materials and textures in files
// of their own: they are named after the output, lie beside it, and the
// library reads the model back with its textures from anywhere.
TEST(ModelMerge, ObjGetsItsMaterialsAndTexturesBesideIt) {
    TempFolder t;
    const std::string in = t.file("set");
    build_tile_set({in});
    const std::string out = t.file("out/all.obj");
    std::string msg;
    ASSERT_TRUE(lq::model_merge(in + "/Data", out, 0, msg, nullptr, nullptr)) << msg;
    EXPECT_TRUE(fs::exists(t.file("out/all.mtl")));
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(t.file("out"))) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"all.mtl", "all.obj", "all_0.jpg", "all_1.jpg", "all_2.jpg", "all_3.jpg"}));
    const std::string mtl = read_file_bytes(t.file("out/all.mtl"));
    EXPECT_NE(mtl.find("map_Kd all_0.jpg"), std::string::npos) << mtl;
    EXPECT_EQ(read_file_bytes(out).find(".lq"), std::string::npos);
    // read back from another working folder: every texture has its pixels
    const fs::path cwd = fs::current_path();
    fs::current_path("/");
    osg::ref_ptr<osg::Node> back = osgDB::readRefNodeFile(out);
    fs::current_path(cwd);
    ASSERT_TRUE(back);
    int textures = 0;
    EXPECT_EQ(textures_with_pixels(*back, &textures), 4);
    EXPECT_EQ(textures, 4);
}

// A tile whose transform no place can have is a damaged tile.
TEST(TileRead, ATransformBeyondAnyPlaceIsUnreadable) {
    TempFolder t;
    osg::ref_ptr<osg::MatrixTransform> mt = new osg::MatrixTransform(osg::Matrix::translate(1e200, 0, 0));
    mt->addChild(make_square_tile(0, 0, 10, 10, 5, 2, IndexKind::UInt));
    ASSERT_TRUE(write_node(*mt, t.file("set/a.osgb")));
    osg::ref_ptr<osg::MatrixTransform> fine = new osg::MatrixTransform(osg::Matrix::translate(500000, 3000000, 0));
    fine->addChild(make_square_tile(0, 0, 10, 10, 5, 2, IndexKind::UInt));
    ASSERT_TRUE(write_node(*fine, t.file("set/b.osgb")));
    EXPECT_FALSE(osg::ref_ptr<osg::Node>(lq::read_node_with_options(t.file("set/a.osgb"))));
    EXPECT_TRUE(osg::ref_ptr<osg::Node>(lq::read_node_with_options(t.file("set/b.osgb"))));
    std::string msg;
    EXPECT_FALSE(lq::model_elev_shift_batch(t.file("set/a.osgb"), t.file("o"), 1, msg, nullptr, nullptr));
    EXPECT_EQ(msg, "高程转换失败：无有效分块被处理（共 1 块：读取失败 1／写入失败 0／处理失败 0；无法读取：a.osgb）");
    EXPECT_FALSE(fs::exists(t.file("o")));
}
