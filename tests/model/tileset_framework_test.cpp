/*
 * Checks the helpers around a set of model tiles against real files in a temporary folder: finding
 * tiles, working out relative and output paths, running jobs in parallel, counting errors,
 * locating the metadata sidecar, and reading and writing nodes. Tests about names and paths use
 * one-byte dummy files, while the node tests build real geometry and damage or block it on
 * purpose. The helpers return a bool or a count and hand details back through out-parameters, so a
 * test often reuses the same variables over several calls and the order of its steps matters.
 */
#include "model/input/model_metadata.h"
#include "model/tile_batch.h"
#include "model/tileset.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"
#include "tests/support/tileset_builder.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include <atomic>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;
using namespace lqtest;

namespace {
// The single byte is no valid model, so such a file suits only tests that look at names and paths
// and never load it.
void touch(const std::string& p) {
    fs::create_directories(fs::path(p).parent_path());
    write_file_bytes(p, "x");
}
}  // namespace

TEST(TileDiscovery, FolderListsModelFilesSortedAndSkipsDotNamesAndLinkLoops) {
    TempFolder t;
    std::string in = t.path() + "/set";
    // Two names differ from the kept ones by one trait: .x.osgb by its leading dot, z.osgb.bak by
    // its last extension. .cache/f.osgb has a good name inside a dot folder, and a.OSGB shows that
    // the extension matches in either case.
    for (const char* f : {"a.OSGB", "b.osgt", ".x.osgb", "c.ive", ".cache/f.osgb", "d/e.osgb", "z.osgb.bak"})
        touch(in + "/" + f);
    fs::create_directory_symlink(in, in + "/d/loop");  // a link back to the top
    std::vector<std::string> tiles;
    std::string base, err;
    // The folder goes in with a trailing slash and the base must come back without it, since the
    // expected tile paths are built from the bare form.
    ASSERT_TRUE(lq::collect_model_files((in + "/").c_str(), &tiles, &base, &err));
    EXPECT_EQ(base, in);
    EXPECT_EQ(tiles, (std::vector<std::string>{in + "/a.OSGB", in + "/b.osgt", in + "/d/e.osgb"}));
    EXPECT_EQ(lq::relative_tile_path(tiles[2], in + "/"), "d/e.osgb");
}

TEST(TileDiscovery, FailuresAndSingleFiles) {
    TempFolder t;
    std::vector<std::string> tiles;
    std::string base, err;
    EXPECT_FALSE(lq::collect_model_files("", &tiles, &base, &err));
    EXPECT_EQ(err, "模型路径为空");
    EXPECT_FALSE(lq::collect_model_files(t.path().c_str(), &tiles, &base, &err));
    EXPECT_EQ(err, "文件夹内未找到 .osgb/.osgt 文件");
    std::string missing = t.path() + "/no.osgb";
    EXPECT_FALSE(lq::collect_model_files(missing.c_str(), &tiles, &base, &err));
    EXPECT_EQ(err, "输入路径不存在：" + missing);
    touch(t.path() + "/m/t.osgb");
    // A single file is its own one-entry list, and its parent folder becomes the base.
    ASSERT_TRUE(lq::collect_model_files((t.path() + "/m/t.osgb").c_str(), &tiles, &base, &err));
    EXPECT_EQ(tiles, std::vector<std::string>{t.path() + "/m/t.osgb"});
    EXPECT_EQ(base, t.path() + "/m");
}

// The base counts as a prefix only where it ends at a separator: /p/Data does not cover
// /p/Database/a.osgb, which falls back to the bare name a.osgb. An empty base just drops the
// leading slash, so /x/a.osgb gives x/a.osgb.
TEST(TilePaths, RelativeTilePath) {
    struct Case {
        const char* tile;
        const char* base;
        const char* rel;
    } cases[] = {
        {"/p/Data/T/a.osgb", "/p/Data", "T/a.osgb"},
        {"/p/Data/T/a.osgb", "/p/Data//", "T/a.osgb"},
        {"t.osgb", ".", "t.osgb"},  // the dot of the name is not the base
        {"./t.osgb", ".", "t.osgb"},
        {"/q/T/a.osgb", "/p/Data", "a.osgb"},
        {"/p/Database/a.osgb", "/p/Data", "a.osgb"},
        {"/x/a.osgb", "", "x/a.osgb"},
        {"a.osgb", "/long/base/folder", "a.osgb"},
    };
    for (const auto& c : cases) EXPECT_EQ(lq::relative_tile_path(c.tile, c.base), c.rel) << c.tile << " | " << c.base;
}

TEST(TilePaths, CheckOutputDir) {
    TempFolder t;
    std::string err;
    EXPECT_FALSE(lq::check_output_dir("", &err));
    EXPECT_EQ(err, "输出路径为空");
    std::string out = t.path() + "/a/b/c";
    EXPECT_TRUE(lq::check_output_dir(out.c_str(), &err));
    EXPECT_TRUE(fs::is_directory(out));
    // The folder may not keep the probe file once the check has passed.
    EXPECT_FALSE(fs::exists(out + "/._lq_write_probe"));
    // /proc exists as a folder but takes no new files, even from root, so this case holds
    // whichever user runs the test.
    EXPECT_FALSE(lq::check_output_dir("/proc", &err));
    EXPECT_EQ(err, "输出目录不可写（权限或只读）：/proc");
}

TEST(TilePaths, OutputOverInputIsDetected) {
    TempFolder t;
    std::string base = t.path() + "/p/Data";
    touch(base + "/T/a.osgb");
    std::vector<std::string> tiles{base + "/T/a.osgb"};
    EXPECT_TRUE(lq::output_overlaps_input(base, base, tiles));
    EXPECT_TRUE(lq::output_overlaps_input(base + "/", base, tiles));
    // A folder above the base overlaps as well, not just the base itself.
    EXPECT_TRUE(lq::output_overlaps_input(t.path() + "/p", base, tiles));
    EXPECT_TRUE(lq::output_overlaps_input(base + "/../Data", base, tiles));
    // From here on the same folder is reached under another name, so comparing path text alone
    // would miss the overlap.
    fs::create_directory_symlink(base, t.path() + "/link");
    EXPECT_TRUE(lq::output_overlaps_input(t.path() + "/link", base, tiles));
    EXPECT_FALSE(lq::output_overlaps_input(t.path() + "/out", base, tiles));
    // Data2 begins with the text of Data but is a sibling, so it must not count.
    EXPECT_FALSE(lq::output_overlaps_input(t.path() + "/p/Data2", base, tiles));
    EXPECT_TRUE(lq::output_file_is_input(base + "/T/../T/a.osgb", tiles));
    EXPECT_FALSE(lq::output_file_is_input(base + "/T/b.osgb", tiles));
}

TEST(TileRunner, RunsEveryJobOnceAndReportsRisingProgress) {
    for (uint64_t jobs : {0ull, 1ull, 3ull, 257ull}) {
        std::vector<std::atomic<int>> hits(jobs);
        std::set<std::thread::id> threads;
        std::mutex m;
        lq::TileJob job = [&](int32_t i) {
            // Jobs may run on several threads at once, hence the atomic counters here and the
            // mutex around the set.
            hits[static_cast<size_t>(i)].fetch_add(1);
            std::lock_guard<std::mutex> lk(m);
            threads.insert(std::this_thread::get_id());
        };
        struct P {
            int calls = 0;
            int last = -1;
            bool repeat = false;
        } p;
        // The lambda captures nothing and gets its state through the user pointer. P has no lock,
        // so the test counts on progress calls that do not overlap.
        auto cb = [](int pct, void* u) {
            auto* pp = static_cast<P*>(u);
            // With 257 jobs several finish within the same percent, so the runner has to report a
            // value only when it changes. Starting last at -1 keeps a first report of 0 from
            // looking like a repeat.
            if (pct == pp->last) pp->repeat = true;
            pp->last = pct;
            ++pp->calls;
        };
        EXPECT_EQ(lq::run_tiles_parallel(jobs, 0, job, cb, &p), 0u);
        for (auto& h : hits) EXPECT_EQ(h.load(), 1);
        EXPECT_FALSE(p.repeat);
        if (jobs == 0) EXPECT_EQ(p.calls, 0);
        else EXPECT_EQ(p.last, 100);
        EXPECT_LE(threads.size(), std::max<uint64_t>(jobs, 1));
    }
}

TEST(TileRunner, AThrowingJobIsCountedAndTheBatchGoesOn) {
    std::atomic<int> done{0};
    lq::TileJob job = [&](int32_t i) {
        if (i % 3 == 0) throw std::runtime_error("boom");
        done.fetch_add(1);
    };
    // Jobs 0, 3 and 6 throw, which gives 3 failures, and the other six still run. A null progress
    // callback is allowed.
    EXPECT_EQ(lq::run_tiles_parallel(9, 0, job, nullptr, nullptr), 3u);
    EXPECT_EQ(done.load(), 6);
}

TEST(BatchCounters, ClassifiesErrorsAndSummarises) {
    lq::BatchCounters c;
    lq::record_tile_error(c, "读取模型失败");
    EXPECT_EQ(lq::format_batch_summary(c, 4), "（共 4 块：读取失败 1／写入失败 0／处理失败 0）");
    // The summary quotes this message as the first error, although a read failure was recorded
    // before it; the read failure only raises its count. The copy failure below is counted among
    // the write failures.
    lq::record_tile_error(c, "没有三角形位于裁剪范围内");
    lq::record_tile_error(c, "裁剪结果写入失败");
    lq::record_tile_error(c, "组织节点复制失败");
    EXPECT_EQ(lq::format_batch_summary(c, 4),
              "（共 4 块：读取失败 1／写入失败 2／处理失败 1；首个错误：没有三角形位于裁剪范围内）");
    lq::BatchCounters big;
    std::string long_error;
    // The character takes 3 bytes in UTF-8, so 300 of them make 900 bytes and force the summary to
    // be cut.
    for (int k = 0; k < 300; ++k) long_error += "高";
    lq::record_tile_error(big, long_error);
    std::string s = lq::format_batch_summary(big, 1);
    EXPECT_LE(s.size(), 767u);
    // cut between characters: the text ends on a whole "高"
    EXPECT_EQ(s.substr(s.size() - 3), "高");
}

TEST(TilePaths, CutUtf8KeepsWholeCharacters) {
    std::string s = "高程转换";  // 12 bytes
    // Two characters fill 6 bytes and the seventh would be the first byte of a third, so it is
    // dropped. A limit equal to the length leaves the text whole.
    EXPECT_EQ(lq::cut_utf8(s, 7), "高程");
    EXPECT_EQ(lq::cut_utf8(s, 12), s);
}

// The last level tag wins and its letter may be lower case: Tile_L3_l12 gives 12. A tag without
// digits, as in Tile_LOD, gives -1.
TEST(TileNodes, LodLevelOfNames) {
    struct Case {
        const char* name;
        int level;
    } cases[] = {{"Tile_+000_+001_L21_0.osgb", 21}, {"Tile_L3_l12.osgb", 12}, {"Tile_LOD.osgb", -1},
                 {"/a_L9/Tile_L2.osgb", 2}, {"x.osgb", -1}};
    for (const auto& c : cases) EXPECT_EQ(lq::tile_lod_level(c.name), c.level) << c.name;
}

TEST(Metadata, FoundUpToThreeParentsAndParsedInTheCLocale) {
    TempFolder t;
    std::string root = t.path() + "/p";
    touch(root + "/Data/Tile_1/Tile_1.osgb");
    write_file_bytes(root + "/metadata.xml", kMetadataXml);
    std::string found;
    // The sidecar lies in the third folder up from the tile: Tile_1, Data, then p.
    EXPECT_TRUE(lq::find_metadata_xml((root + "/Data/Tile_1/Tile_1.osgb").c_str(), &found));
    EXPECT_EQ(found, root + "/metadata.xml");
    EXPECT_TRUE(lq::find_metadata_xml((root + "/Data/Tile_1").c_str(), &found));
    EXPECT_EQ(found, root + "/metadata.xml");
    lq::ModelMetadata m;
    ASSERT_TRUE(lq::read_input_metadata(root + "/Data", m));
    EXPECT_EQ(m.file, root + "/metadata.xml");
    EXPECT_EQ(m.origin_state, lq::ModelMetadata::Origin::Valid);
    EXPECT_EQ(m.origin[0], 500000);
    EXPECT_EQ(m.origin[1], 3000000);
    EXPECT_EQ(m.srs, "EPSG:4547");
    EXPECT_EQ(lq::input_metadata_srs(root + "/Data"), "EPSG:4547");
    // The tools read the origin the same way.
    double x = 1, y = 1, z = 1;
    std::string msg;
    EXPECT_TRUE(lq::read_usable_srs_origin(root + "/Data", x, y, z, msg));
    EXPECT_EQ(x, 500000);
    // Only two coordinates are given. The failed call must also reset x from 500000 to 0, so no
    // stale origin survives.
    write_file_bytes(root + "/metadata.xml", "<M><SRSOrigin>1 ,2</SRSOrigin></M>");
    EXPECT_FALSE(lq::read_usable_srs_origin(root + "/Data", x, y, z, msg));
    EXPECT_EQ(msg, "metadata.xml 的 SRSOrigin 无效（须为三个有限坐标）");
    EXPECT_EQ(x, 0);
    // The three numbers are fine but the root element is never closed, so the whole document is
    // refused.
    write_file_bytes(root + "/metadata.xml", "<M><SRSOrigin>1,2,3</SRSOrigin>");
    EXPECT_FALSE(lq::read_usable_srs_origin(root + "/Data", x, y, z, msg));
    EXPECT_EQ(msg, "metadata.xml 不是完整有效的 XML，无法读取坐标系与原点：" + root + "/metadata.xml");
    fs::remove(root + "/metadata.xml");
    EXPECT_FALSE(lq::read_input_metadata(root + "/Data", m));
    // A missing sidecar is no error here, unlike a damaged one: the call succeeds with a zero
    // origin.
    EXPECT_TRUE(lq::read_usable_srs_origin(root + "/Data", x, y, z, msg));
    EXPECT_EQ(x, 0);
}

TEST(Metadata, CopyIntoFolderAndNeverOntoItself) {
    TempFolder t;
    std::string root = t.path() + "/p";
    touch(root + "/Data/T/a.osgb");
    write_file_bytes(root + "/metadata.xml", kMetadataXml);
    fs::create_directories(t.path() + "/out");
    // The search climbs from Data to the sidecar in its parent, and the doubled slash on the
    // output must not matter.
    EXPECT_TRUE(lq::copy_metadata_xml((root + "/Data").c_str(), (t.path() + "/out//").c_str()));
    EXPECT_EQ(read_file_bytes(t.path() + "/out/metadata.xml"), kMetadataXml);
    // The folder that holds the sidecar as output: the file stays whole.
    EXPECT_FALSE(lq::copy_metadata_xml((root + "/Data").c_str(), root.c_str()));
    EXPECT_EQ(read_file_bytes(root + "/metadata.xml"), kMetadataXml);
}

TEST(TileNodes, ATileCutShortIsUnreadableInsteadOfHangingOrCrashing) {
    // A copy broken off part-way: cut inside the header the reader looped on
    // uninitialised counts; cut inside a primitive list it crashed.
    // A text tile cut inside its picture data made it wait for the closing
    // quote for ever; cut elsewhere it may still give the part before the
    // cut, as any text reader would.
    TempFolder t;
    std::string built = t.path() + "/built.osgb", text = t.path() + "/built.osgt";
    ASSERT_TRUE(write_node(*make_square_tile(0, 0, 10, 10, 0, 3, IndexKind::UShort), built));
    ASSERT_TRUE(write_node(*make_square_tile(0, 0, 10, 10, 0, 2, IndexKind::UInt), text));
    struct Source {
        std::string path;
        size_t step;
    } sources[] = {{built, 1},
                   {text, 5},
                   {lqtest::test_data() + "/osgb/Data/Tile_+000_+000/Tile_+000_+000.osgb", 23}};
    for (const auto& src : sources) {
        // The sample data set is optional; without it the two built tiles are still tested.
        if (!fs::exists(src.path)) continue;
        std::string bytes = read_file_bytes(src.path);
        // The extension is kept because the library picks its reader by it.
        std::string cut = t.path() + "/cut" + fs::path(src.path).extension().string();
        for (size_t n = 0; n < bytes.size(); n += src.step) {
            write_file_bytes(cut, bytes.substr(0, n));
            osg::ref_ptr<osg::Node> node = lq::read_node_with_options(cut);
            // For the text tile no result is demanded: getting to the next cut at all is the
            // check.
            if (src.path != text) {
                EXPECT_FALSE(node) << src.path << " cut at " << n;
            }
        }
        // The uncut bytes must load from the same path, which shows that the failures above came
        // from the cutting.
        write_file_bytes(cut, bytes);
        EXPECT_TRUE(osg::ref_ptr<osg::Node>(lq::read_node_with_options(cut))) << src.path;
    }
}

TEST(TileNodes, AWriteThatCannotFinishLeavesNoFileAndKeepsTheOldOne) {
    TempFolder t;
    osg::ref_ptr<osg::Node> tile = make_square_tile(0, 0, 10, 10, 0, 32, IndexKind::UInt);
    std::string target = t.path() + "/t.osgb";
    write_file_bytes(target, "old tile");
    // A file size limit plays the full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Only the soft limit is lowered, so an unprivileged process can raise it again afterwards.
    small.rlim_cur = 2000;
    setrlimit(RLIMIT_FSIZE, &small);
    bool ok = lq::write_node_with_options(*tile, target);
    // The limit applies to the whole process, so it is lifted before the checks, whose own output
    // may go to a file.
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_FALSE(ok);
    EXPECT_EQ(read_file_bytes(target), "old tile");
    size_t n = 0;
    // Anything besides the target counts as a leftover, whatever its name.
    for (auto& e : fs::directory_iterator(t.path())) n += e.path().filename() != "t.osgb";
    EXPECT_EQ(n, 0u) << "no temporary left";
    // The same write succeeds without the limit, and the size check proves that 2000 bytes was
    // really too small for this tile.
    EXPECT_TRUE(lq::write_node_with_options(*tile, target));
    EXPECT_GT(fs::file_size(target), 2000u);
}
