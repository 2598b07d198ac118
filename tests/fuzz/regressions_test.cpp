// Every input a fuzzer once broke a parser with goes through that parser
// again: no crash, no sanitizer report.
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

// The fuzz targets share one entry name, LLVMFuzzerTestOneInput, which could not be linked
// together into one program. Here each is expected under a name of its own, such as
// lq_fuzz_entry_las.
#define LQ_FUZZ_DECLARE(n) extern "C" int lq_fuzz_entry_##n(const uint8_t* data, size_t size);
LQ_FUZZ_DECLARE(las)
LQ_FUZZ_DECLARE(ply)
LQ_FUZZ_DECLARE(text_points)
LQ_FUZZ_DECLARE(dbf)
LQ_FUZZ_DECLARE(shp)
LQ_FUZZ_DECLARE(json)
LQ_FUZZ_DECLARE(gltf)
LQ_FUZZ_DECLARE(b3dm)
LQ_FUZZ_DECLARE(tileset)
LQ_FUZZ_DECLARE(metadata)
LQ_FUZZ_DECLARE(srs_origin)
LQ_FUZZ_DECLARE(exif)
LQ_FUZZ_DECLARE(ply_mesh)

namespace {

using Entry = int (*)(const uint8_t*, size_t);

// The keys are the folder names under tests/fuzz/regressions. A new target needs both a
// declaration above and an entry here before its folder is accepted.
const std::map<std::string, Entry>& entries() {
    static const std::map<std::string, Entry> m = {
        {"las", lq_fuzz_entry_las},         {"ply", lq_fuzz_entry_ply},
        {"text_points", lq_fuzz_entry_text_points}, {"dbf", lq_fuzz_entry_dbf},
        {"shp", lq_fuzz_entry_shp},         {"json", lq_fuzz_entry_json},
        {"gltf", lq_fuzz_entry_gltf},       {"b3dm", lq_fuzz_entry_b3dm},
        {"tileset", lq_fuzz_entry_tileset}, {"metadata", lq_fuzz_entry_metadata},
        {"srs_origin", lq_fuzz_entry_srs_origin}, {"exif", lq_fuzz_entry_exif},
        {"ply_mesh", lq_fuzz_entry_ply_mesh},
    };
    return m;
}

}  // namespace

TEST(FuzzRegressions, EveryFoundInputParsesWithoutFault) {
    namespace fs = std::filesystem;
    const fs::path root = fs::path(lqtest::source_dir()) / "tests/fuzz/regressions";
    int cases = 0;
    for (const auto& dir : fs::directory_iterator(root)) {
        const std::string target = dir.path().filename().string();
        // An unknown name stops the test, so a misspelt folder cannot be passed over silently.
        auto it = entries().find(target);
        ASSERT_NE(it, entries().end()) << "no fuzz target " << target;
        for (const auto& f : fs::directory_iterator(dir.path())) {
            SCOPED_TRACE(target + "/" + f.path().filename().string());
            std::ifstream in(f.path(), std::ios::binary);
            // Stream-buffer iterators copy the raw bytes without skipping whitespace; the empty
            // braces are the end-of-stream iterator.
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
            // The targets return 0 for rejected input too, so this shows survival, not a
            // successful parse.
            EXPECT_EQ(it->second(bytes.data(), bytes.size()), 0);
            ++cases;
        }
    }
    // Without this, an empty regressions folder would pass.
    EXPECT_GT(cases, 0);
}
