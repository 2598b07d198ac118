// Checks of raster outputs through GDAL's own utilities and API, kept apart
// from the product's readers.
#pragma once
#include <string>
#include <vector>

namespace lqtest {

// Output of `gdalinfo path` ("" when it fails).
std::string gdalinfo_text(const std::string& path);
// Runs a GDAL utility with an argument vector; true on exit status 0.
bool run_gdal_utility(const std::vector<std::string>& argv);
// Size, band count and data type name of band 1 as GDAL reports them.
struct RasterFacts {
    int width = 0, height = 0, bands = 0, type = 0, overviews = 0;
    double gt[6] = {0, 0, 0, 0, 0, 0};
    bool has_gt = false;
    std::string wkt, driver;
};
bool raster_facts(const std::string& path, RasterFacts& f);
// Fraction of samples of one band that differ by more than tol.
double band_mismatch(const std::string& a, const std::string& b, int band, double tol = 0);
// EPSG code of the root of a file's coordinate system (0 when none).
int raster_epsg(const std::string& path);
// True when the file's coordinate system is the same as EPSG:code.
bool raster_crs_is(const std::string& path, int code);
// A VRT text over a raster with a colour table of n entries.
std::string paletted_vrt(const std::string& source, int width, int height, int entries);

}  // namespace lqtest
