// Benchmark driver of the file browser's listing and the picker's search.
//   lq-ui2-bench list <folder>   read, sort, group and format every entry
//                                as the browser's list fill does
//   lq-ui2-bench crs             refill the picker's rows for a typed code
//                                and a name, keystroke by keystroke
#include "ui/crs_classify.h"
#include "ui/folder_listing.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

using namespace lq;

// Two independent modes share this clock, and each splits its work into two spans. The list mode
// times reading a folder apart from formatting the texts of its entries. The crs mode times
// loading the catalogue and building its categories apart from refilling the rows, which works on
// the state behind `crs_pick_data()` and therefore needs the load first.
static double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "list") == 0) {
        const double t0 = now_s();
        std::vector<FileEntry> entries;
        std::string err;
        if (!read_folder_entries(argv[2], nullptr, entries, err)) {
            std::fprintf(stderr, "cannot read %s: %s\n", argv[2], err.c_str());
            return 1;
        }
        const double t1 = now_s();
        // The summed lengths are printed at the end, which gives the formatted strings a use
        // beyond the timing.
        size_t chars = 0;
        for (const auto& e : entries) {
            chars += e.name.size();
            // A folder contributes an empty size text and a fixed type label, so only files go
            // through the size and type formatting.
            chars += (e.is_folder ? std::string() : format_file_size(e.size)).size();
            chars += (e.is_folder ? std::string("文件夹") : file_type_text(e)).size();
            chars += format_file_time(e.modified).size();
        }
        const double t2 = now_s();
        std::printf("entries %zu  read+sort+group %.3f s  texts %.3f s  (%zu bytes)\n", entries.size(), t1 - t0,
                    t2 - t1, chars);
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "crs") == 0) {
        const double t0 = now_s();
        if (!load_crs_pick_entries()) {
            std::fprintf(stderr, "the coordinate-system catalogue is unavailable\n");
            return 1;
        }
        crs_build_categories();
        const double t1 = now_s();
        // A reference, so the category set here is seen by the refill, and `d.rows` shows the
        // result of the latest one.
        auto& d = crs_pick_data();
        d.selected_category = 1;  // every projected system
        const char* keys[] = {"4", "45", "454", "4547", "g", "ga", "gau", "gaus", "gauss"};
        const double t2 = now_s();
        size_t rows = 0;
        for (int round = 0; round < 20; ++round)
            for (const char* k : keys) {
                crs_pick_refill(k);
                // Adds up over all 180 refills, so the printed row count is a total and not the
                // length of one result.
                rows += d.rows.size();
            }
        const double t3 = now_s();
        // The divisor is 20 rounds times the 9 keys above and has to follow any change to either:
        // 0.9 s in total prints as 5.00 ms.
        std::printf("entries %zu  load+tree %.3f s  refill %.2f ms per keystroke (%zu rows)\n", d.entries.size(),
                    t1 - t0, (t3 - t2) * 1000.0 / (20 * 9), rows);
        return 0;
    }
    std::fprintf(stderr, "usage: lq-ui2-bench list <folder> | crs\n");
    return 2;
}
