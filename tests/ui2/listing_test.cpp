/*
 * Checks the folder listing from end to end: reading a real directory, folding shapefile sidecars
 * away, turning entries into display text, and delivering background results to a window. The
 * reading tests build a temporary folder and compare names in order, while the text and grouping
 * tests use entries made in memory. The delivery test registers a window procedure that appends
 * each result to a global list, then pumps messages so the results can arrive. Tests that use the
 * UI call ui_init first and ui_shutdown last, since windows and queued steps live between the two.
 */
#include "tests/support/temp_dir.h"
#include "tests/support/ui2_driver.h"
#include "ui/folder_listing.h"
#include "ui/ui_primitives.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

using namespace lq;

namespace {

// The inner braces close the stream before truncate sets the length, so the file exists with its
// final size and no data has to be written. The default of one byte keeps ordinary files distinct
// from an entry listed with size 0. A failed ASSERT here leaves just this helper, not the calling
// test.
void touch(const std::string& p, off_t size = 1) {
    { std::ofstream(p) << ""; }
    ASSERT_EQ(truncate(p.c_str(), size), 0);
}

std::vector<std::string> names(const std::vector<FileEntry>& v) {
    std::vector<std::string> r;
    for (auto& e : v) r.push_back(e.name);
    return r;
}

FileEntry file(const std::string& n, bool folder = false) {
    FileEntry e;
    e.name = n;
    e.is_folder = folder;
    return e;
}

}  // namespace

TEST(FolderListing, SortsFoldersFirstAndHidesShapefileSidecars) {
    lqtest::TempFolder d;
    // Four names fold into roads.shp: the .dbf, .shx and .prj, and ROADS.QIX, which matches in
    // spite of its case. a.dbf stays because there is no a.shp beside it, and roads.shp.xml stays
    // as well. With two folders and one link added, 15 entries become 11.
    for (const char* n : {"roads.shp", "roads.dbf", "roads.shx", "roads.prj", "ROADS.QIX", "roads.shp.xml", "a.dbf",
                          ".gitignore", "report.", "_first.txt", "Zeta.tif", "x.shp"})
        touch(d.file(n));
    // Shares its stem with x.shp yet must stay listed, because a folder is not a sidecar.
    std::filesystem::create_directory(d.file("x.dbf"));
    std::filesystem::create_directory(d.file("sub"));
    std::filesystem::create_symlink(d.file("nowhere"), d.file("broken"));
    std::vector<FileEntry> out;
    std::string err;
    ASSERT_TRUE(read_folder_entries(d.path(), nullptr, out, err));
    // Folders come first, then files without regard to case: by byte value Zeta.tif would sort
    // before a.dbf, but here it comes last.
    EXPECT_EQ(names(out), (std::vector<std::string>{"sub", "x.dbf", ".gitignore", "_first.txt", "a.dbf", "broken",
                                                    "report.", "roads.shp", "roads.shp.xml", "x.shp", "Zeta.tif"}));
    EXPECT_TRUE(out[1].is_folder);
    EXPECT_EQ(out[5].size, 0u);  // the broken link lists as an empty file

    // a name that is not UTF-8 keeps its bytes, so that joining it finds the file
    const std::string raw = "\xff\xfe-raw.txt";
    // The byte 0xff never occurs in UTF-8, so a listing that converted or repaired names could not
    // return this one unchanged.
    touch(d.file(raw));
    ASSERT_TRUE(read_folder_entries(d.path(), nullptr, out, err));
    bool found = false;
    for (auto& e : out) found = found || e.name == raw;
    EXPECT_TRUE(found);

    std::vector<FileEntry> err_out;
    EXPECT_FALSE(read_folder_entries(d.file("missing"), nullptr, err_out, err));
    EXPECT_FALSE(err.empty());
}

TEST(FolderListing, TextsOfAnEntry) {
    struct Size {
        uint64_t bytes;
        const char* text;
    };
    // The unit is picked from the byte count before rounding, so 1048575 is still in KB and rounds
    // up to "1024.0 KB". KB and MB carry one decimal, GB two.
    for (const Size& c : {Size{0, "0 B"}, Size{1023, "1023 B"}, Size{1024, "1.0 KB"}, Size{1048575, "1024.0 KB"},
                          Size{1048576, "1.0 MB"}, Size{1073741824ull, "1.00 GB"}, Size{5368709120ull, "5.00 GB"}})
        EXPECT_EQ(format_file_size(c.bytes), c.text) << c.bytes;
    EXPECT_EQ(file_type_text(file("data.shp")), "SHP 文件");
    EXPECT_EQ(file_type_text(file("report.")), "文件");
    EXPECT_EQ(file_type_text(file("Makefile")), "文件");
    EXPECT_EQ(file_icon_key(file("report.")), "<none>");
    EXPECT_EQ(file_icon_key(file("A.TIF")), ".tif");
    EXPECT_EQ(file_icon_key(file("d", true)), "<dir>");
    // The time is formatted in the local zone, so the zone is pinned and tzset applies it. 1970
    // had 365 days, which puts 86400 * 365 seconds exactly at the start of 1971.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(format_file_time(86400 * 365), "1971-01-01 00:00");
    EXPECT_EQ(format_file_time(0), "");  // drive rows have no time
}

TEST(FolderListing, ManyFilesGroupInLinearTime) {
    std::vector<FileEntry> v;
    for (int i = 0; i < 100000; ++i) {
        v.push_back(file("f" + std::to_string(i) + ".shp"));
        v.push_back(file("f" + std::to_string(i) + ".DBF"));
    }
    const auto t0 = std::chrono::steady_clock::now();
    // Grouping works in place and drops the 100,000 .DBF entries, matching them to .shp despite
    // the case. Comparing every sidecar with every .shp would take about 10^10 steps and overrun
    // the limit below.
    group_shapefile_parts(v);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(v.size(), 100000u);
    EXPECT_LT(s, 5.0);
}

namespace {
std::vector<std::pair<int32_t, std::string>> g_got;
// The message keeps ownership of the payload, so the folder is copied out before returning. The
// cast gives null for a missing payload or one of another type, and nothing is recorded then.
intptr_t sink_proc(Hwnd h, Message& m) {
    if (m.msg == WM_FILEBOX_LISTED) {
        auto* r = dynamic_cast<ListingResult*>(m.payload.get());
        if (r) g_got.push_back({static_cast<int32_t>(m.wparam), r->folder});
        return 0;
    }
    return def_window_proc(h, m);
}
}  // namespace

TEST(FolderListing, OnlyTheNewestGenerationIsDelivered) {
    ASSERT_TRUE(ui_init(BackendKind::Headless));
    lqtest::TempFolder d;
    std::filesystem::create_directory(d.file("big"));
    std::filesystem::create_directory(d.file("small"));
    for (int i = 0; i < 3000; ++i) touch(d.file("big/f" + std::to_string(i) + ".txt"));
    touch(d.file("small/one.txt"));
    register_class("Ui2ListSink", sink_proc);
    Hwnd w = create_window("Ui2ListSink", "", WS_MESSAGE_ONLY, 0, 0, 0, 0, Hwnd{});
    g_got.clear();
    const auto t0 = std::chrono::steady_clock::now();
    // No messages are pumped between the two starts, so the second request supersedes the first
    // before the sink can see a result. Both calls must also return quickly, without waiting for
    // the 3000 files.
    start_folder_listing(w, d.file("big"));
    start_folder_listing(w, d.file("small"));
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(waited, 1.5);
    // Read after the second start, so this is the generation the wait below has to see.
    const int32_t gen = folder_listing_state().generation;
    ASSERT_TRUE(lqtest::ui2_wait([&] {
        for (auto& g : g_got)
            if (g.first == gen) return true;
        return false;
    }));
    // The predicate never holds, so pumping goes on to its limit and gives a late result from the
    // first listing the chance to show up.
    pump_until([] { return false; }, 200);
    // the superseded listing never arrives
    for (auto& g : g_got) EXPECT_EQ(g.second, d.file("small"));
    stop_folder_listing(w);
    // after the browser closes nothing arrives for it
    g_got.clear();
    start_folder_listing(w, d.file("small"));
    stop_folder_listing(w);
    pump_until([] { return false; }, 200);
    EXPECT_TRUE(g_got.empty());
    ui_shutdown();
}

TEST(FolderListing, WaitingInsideAStepSeesWhatIsQueuedAlready) {
    // A message queued before a nested wait begins is handled at once, even
    // when the loop that dispatched the step has taken its wake-up.
    ASSERT_TRUE(ui_init(BackendKind::Headless));
    bool seen = false;
    double waited = 0;
    // Both steps are queued before pumping starts. The first then blocks in a nested wait, and
    // seen can become true just if that wait dispatches the second step itself.
    lqtest::ui2_later([&] {
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_TRUE(lqtest::ui2_wait([&] { return seen; }, 20000));
        waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    });
    lqtest::ui2_later([&] { seen = true; });
    pump_messages();
    EXPECT_TRUE(seen);
    // a lost wake-up would sleep the whole 20 s; a loaded machine takes far less
    EXPECT_LT(waited, 10.0);
    lqtest::ui2_driver_reset();
    ui_shutdown();
}
