// Small rasters made through GDAL for the tests.
#pragma once
#include <functional>
#include <vector>
#include <string>

namespace lqtest {

struct RasterSpec {
    int width = 20, height = 10, bands = 1;
    int type = 1;                       // GDAL data type
    double gt[6] = {500000, 1, 0, 3000000, 0, -1};
    bool with_gt = true;
    int epsg = 4547;                    // 0: no coordinate system
    bool has_nodata = false;
    double nodata = 0;
    // value(band 0-based, col, row)
    std::function<double(int, int, int)> value = [](int b, int c, int r) { return 1 + b + (c + r) % 200; };
};

bool make_raster(const std::string& path, const RasterSpec& spec);
// Reads one band whole as doubles; empty on failure.
std::vector<double> read_band(const std::string& path, int band, int* w = nullptr, int* h = nullptr);
// (has, value) of the band's nodata.
bool band_nodata(const std::string& path, int band, double& value);
bool raster_geotransform(const std::string& path, double gt[6]);

}  // namespace lqtest
