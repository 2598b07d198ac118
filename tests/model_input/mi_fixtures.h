// Fixtures shared by the model input tests: a private cache, tile sets
// placed on the Earth, and independent read-back of written projects.
#pragma once
#include "core/platform/platform.h"
#include "tests/support/mi_gltf_builder.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace mitest {

// Every test gets its own cache under a private TMPDIR.
class CacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        old_ = lq::get_env("TMPDIR");
        lq::set_env("TMPDIR", tmp_.path());
    }
    void TearDown() override { lq::set_env("TMPDIR", old_); }
    lqtest::TempFolder tmp_;
    lqtest::TempFolder data_;
    std::string old_;
};

using Vec3 = std::array<double, 3>;

void write_text(const std::string& path, const std::string& text);

// A glTF (Y-up) grid of n x n cells over size x size metres whose height
// varies by up to `relief` metres; positions in glTF axes.
std::vector<float> grid_positions(int n, double size, double relief);
std::vector<uint32_t> grid_indices(int n);
// A GLB of one mesh with those positions and indices; `node` is extra JSON
// of the node ("\"translation\":[...]").
std::vector<uint8_t> grid_glb(const std::vector<float>& pos, const std::vector<uint32_t>& idx,
                              const std::string& node = "");

// ECEF of a geodetic point and the column-major east-north-up to ECEF
// transform there, both from PROJ's cs2cs (the place) and the textbook
// basis (the axes).
Vec3 cs2cs_geodetic_to_ecef(double lat, double lon, double h);
std::array<double, 16> enu_to_ecef(double lat, double lon, double h);
std::string matrix_json(const std::array<double, 16>& m);
// PROJ's transform of many points: each line "x y z" in, "x y z" out.
std::vector<Vec3> cs2cs(const std::string& from, const std::string& to, const std::vector<Vec3>& in);

// The vertices of every geometry of a tile, in order, read back through
// the scene-graph library.
std::vector<Vec3> tile_vertices(const std::string& path);
std::vector<Vec3> tile_normals(const std::string& path);
// Wrap modes (S, T) of the first texture of a tile; {0, 0} when untextured.
std::array<int, 2> tile_wrap(const std::string& path);
// Text between <tag> and </tag> of a file.
std::string xml_value(const std::string& path, const std::string& tag);
// Folders directly below the cache root whose names are 16 hexadecimal digits.
std::vector<std::string> cache_projects(const std::string& root);
// Bytes of all files below a folder.
uint64_t folder_bytes(const std::string& folder);

}  // namespace mitest
