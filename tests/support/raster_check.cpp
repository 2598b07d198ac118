/*
 * Answers questions about raster files for the tests, either by running a GDAL program and looking
 * at its exit status or by calling GDAL in-process. The coordinate system checks build on
 * raster_facts(), which opens the file and copies out what GDAL reports. Failures come back as
 * plain values (empty text, false, 0 or a full mismatch), so a test can assert on the result
 * directly.
 */
#include "tests/support/raster_check.h"

#include "core/gdal/gdal_api.h"
#include "core/gdal/raster_dataset.h"
#include "core/platform/platform.h"
#include "tests/support/gdal_fixture.h"
#include "tests/support/geo_run.h"

#include <cmath>
#include <cstdlib>

namespace lqtest {

std::string gdalinfo_text(const std::string& path) {
    // Starts as a failure, so a run that never sets the status does not pass for a success.
    int st = -1;
    std::string out = geo_run_capture({"/usr/bin/gdalinfo", path}, "", &st);
    return st == 0 ? out : std::string();
}

bool run_gdal_utility(const std::vector<std::string>& argv) {
    int st = -1;
    geo_run_capture(argv, "", &st);
    return st == 0;
}

// f is written only after both the open and the read have succeeded; on false it keeps its earlier
// values.
bool raster_facts(const std::string& path, RasterFacts& f) {
    lq::GdalDataset ds;
    if (!lq::open_raster(ds, path)) return false;
    lq::RasterInfo info;
    if (!lq::read_raster_info(ds, info)) return false;
    f.width = info.width;
    f.height = info.height;
    f.bands = info.band_count;
    f.type = info.data_type;
    f.overviews = info.overview_count;
    info.geotransform(f.gt);
    f.has_gt = info.has_geotransform;
    f.wkt = info.projection_wkt;
    f.driver = info.driver;
    return true;
}

// An unreadable first raster or differing sizes count as a complete mismatch, 1.0. Otherwise 3
// differing samples out of 12 give 0.25; a difference of exactly tol still counts as equal.
double band_mismatch(const std::string& a, const std::string& b, int band, double tol) {
    int wa = 0, ha = 0, wb = 0, hb = 0;
    auto va = read_band(a, band, &wa, &ha), vb = read_band(b, band, &wb, &hb);
    if (va.empty() || wa != wb || ha != hb) return 1.0;
    size_t bad = 0;
    for (size_t i = 0; i < va.size(); ++i)
        if (std::fabs(va[i] - vb[i]) > tol) ++bad;
    return double(bad) / double(va.size());
}

int raster_epsg(const std::string& path) {
    RasterFacts f;
    if (!raster_facts(path, f) || f.wkt.empty()) return 0;
    auto& g = lq::gdal();
    OGRSpatialReferenceH s = g.OSRNewSpatialReference(nullptr);
    // OSRImportFromWkt moves the pointer it is given past the text it read, so it gets a separate
    // one; the string itself is not changed.
    char* p = const_cast<char*>(f.wkt.c_str());
    int code = 0;
    if (g.OSRImportFromWkt(s, &p) == OGRERR_NONE) {
        // The returned text belongs to s, so it has to be converted before s is destroyed.
        const char* c = g.OSRGetAuthorityCode(s, nullptr);
        if (c) code = std::atoi(c);
    }
    g.OSRDestroySpatialReference(s);
    return code;
}

// Compares the definitions instead of the authority code, so a file whose WKT carries no EPSG code
// can still match.
bool raster_crs_is(const std::string& path, int code) {
    RasterFacts f;
    if (!raster_facts(path, f) || f.wkt.empty()) return false;
    auto& g = lq::gdal();
    OGRSpatialReferenceH a = g.OSRNewSpatialReference(nullptr), b = g.OSRNewSpatialReference(nullptr);
    char* p = const_cast<char*>(f.wkt.c_str());
    bool same = g.OSRImportFromWkt(a, &p) == OGRERR_NONE && g.OSRImportFromEPSG(b, code) == OGRERR_NONE &&
                g.OSRIsSame(a, b);
    g.OSRDestroySpatialReference(a);
    g.OSRDestroySpatialReference(b);
    return same;
}

// UInt16 samples leave room for more than 256 entries. The colours repeat every 256: entry 300
// gets c1 = 44, c2 = 2100 % 256 = 52 and c3 = 211.
std::string paletted_vrt(const std::string& source, int width, int height, int entries) {
    std::string v = "<VRTDataset rasterXSize=\"" + std::to_string(width) + "\" rasterYSize=\"" +
                    std::to_string(height) +
                    "\"><VRTRasterBand dataType=\"UInt16\" band=\"1\">"
                    "<ColorInterp>Palette</ColorInterp><ColorTable>";
    for (int i = 0; i < entries; ++i)
        v += "<Entry c1=\"" + std::to_string(i % 256) + "\" c2=\"" + std::to_string((i * 7) % 256) +
             "\" c3=\"" + std::to_string(255 - i % 256) + "\" c4=\"255\"/>";
    v += "</ColorTable><SimpleSource><SourceFilename relativeToVRT=\"0\">" + source +
         "</SourceFilename><SourceBand>1</SourceBand></SimpleSource></VRTRasterBand></VRTDataset>";
    return v;
}

}  // namespace lqtest
