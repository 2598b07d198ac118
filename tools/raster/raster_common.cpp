#include "tools/raster/raster_common.h"

#include "core/platform/platform.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace lq {

bool raster_same_file(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    std::error_code ec;
    bool eq = fs::equivalent(fs::u8path(a), fs::u8path(b), ec);
    return !ec && eq;
}

bool raster_output_is_input(const std::string& output, const std::vector<std::string>& inputs,
                     std::string& message) {
    for (const auto& in : inputs) {
        if (raster_same_file(output, in)) {
            message = kSameAsInputMessage;
            return true;
        }
    }
    return false;
}

static size_t last_separator(const std::string& p) {
    size_t a = p.rfind('/'), b = p.rfind('\\');
    if (a == std::string::npos) return b;
    if (b == std::string::npos) return a;
    return a > b ? a : b;
}

std::string raster_file_name(const std::string& path) {
    size_t s = last_separator(path);
    return s == std::string::npos ? path : path.substr(s + 1);
}

std::string raster_file_stem(const std::string& path) {
    std::string f = raster_file_name(path);
    size_t d = f.rfind('.');
    return d == std::string::npos ? f : f.substr(0, d);
}

std::string raster_folder_of(const std::string& path) {
    size_t s = last_separator(path);
    return s == std::string::npos ? std::string() : path.substr(0, s);
}

std::string raster_join_path(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    char last = folder.back();
    if (last == '/' || last == '\\') return folder + name;
    return folder + "/" + name;
}

static const char* const kSideSuffixes[] = {".aux.xml", ".msk", ".ovr"};

// The drivers are chosen by name in the code, never by the file's
// extension, so the temporary can carry one that no reader takes for a raster.
RasterOutputFile::RasterOutputFile(std::string target)
    : target_(std::move(target)), tmp_(temp_path_beside(target_)) {}

RasterOutputFile::~RasterOutputFile() {
    if (!done_) discard();
}

void RasterOutputFile::discard() {
    std::error_code ec;
    fs::remove(fs::u8path(tmp_), ec);
    for (const char* s : kSideSuffixes) fs::remove(fs::u8path(tmp_ + s), ec);
    done_ = true;
}

bool RasterOutputFile::commit(std::string& message) {
    if (done_) return false;
    if (!commit_file(tmp_, target_)) {
        message = write_failed_message(target_);
        discard();
        return false;
    }
    std::error_code ec;
    for (const char* s : kSideSuffixes) {
        fs::path side = fs::u8path(tmp_ + s);
        fs::path dest = fs::u8path(target_ + s);
        if (fs::exists(side, ec)) {
            fs::rename(side, dest, ec);
        } else {
            // A side file of an older output no longer describes the new one.
            fs::remove(dest, ec);
        }
    }
    done_ = true;
    return true;
}

bool close_written_dataset(GDALDatasetH h) {
    auto& g = gdal();
    if (!h) return false;
    if (g.CPLErrorReset) g.CPLErrorReset();
    if (g.GDALFlushCache) g.GDALFlushCache(h);
    bool ok = true;
    if (g.CPLGetLastErrorType && g.CPLGetLastErrorType() >= CE_Failure) ok = false;
    if (g.CPLErrorReset) g.CPLErrorReset();
    g.GDALClose(h);
    if (g.CPLGetLastErrorType && g.CPLGetLastErrorType() >= CE_Failure) ok = false;
    return ok;
}

bool read_band_window_f(GDALRasterBandH band, double x, double y, double w, double h, void* buf,
                        int bw, int bh, GDALDataType type, GSpacing pixel_space,
                        GSpacing line_space) {
    auto& g = gdal();
    if (!band || bw < 1 || bh < 1 || w <= 0 || h <= 0) return false;
    int ix = static_cast<int>(std::floor(x + 1e-9)), iy = static_cast<int>(std::floor(y + 1e-9));
    int iw = static_cast<int>(std::ceil(x + w - 1e-9)) - ix;
    int ih = static_cast<int>(std::ceil(y + h - 1e-9)) - iy;
    if (iw < 1) iw = 1;
    if (ih < 1) ih = 1;
    if (g.GDALRasterIOEx) {
        GDALRasterIOExtraArg arg;
        INIT_RASTERIO_EXTRA_ARG(arg);
        arg.eResampleAlg = GRIORA_NearestNeighbour;
        arg.bFloatingPointWindowValidity = TRUE;
        arg.dfXOff = x;
        arg.dfYOff = y;
        arg.dfXSize = w;
        arg.dfYSize = h;
        return g.GDALRasterIOEx(band, GF_Read, ix, iy, iw, ih, buf, bw, bh, type, pixel_space,
                                line_space, &arg) == CE_None;
    }
    return g.GDALRasterIO(band, GF_Read, ix, iy, iw, ih, buf, bw, bh, type,
                          static_cast<int>(pixel_space), static_cast<int>(line_space)) == CE_None;
}

bool read_dataset_window_f(GDALDatasetH ds, double x, double y, double w, double h, void* buf,
                           int bw, int bh, GDALDataType type, int band_count, int* band_map,
                           GSpacing pixel_space, GSpacing line_space, GSpacing band_space) {
    auto& g = gdal();
    if (!ds || bw < 1 || bh < 1 || w <= 0 || h <= 0) return false;
    int ix = static_cast<int>(std::floor(x + 1e-9)), iy = static_cast<int>(std::floor(y + 1e-9));
    int iw = static_cast<int>(std::ceil(x + w - 1e-9)) - ix;
    int ih = static_cast<int>(std::ceil(y + h - 1e-9)) - iy;
    if (iw < 1) iw = 1;
    if (ih < 1) ih = 1;
    if (g.GDALDatasetRasterIOEx) {
        GDALRasterIOExtraArg arg;
        INIT_RASTERIO_EXTRA_ARG(arg);
        arg.eResampleAlg = GRIORA_NearestNeighbour;
        arg.bFloatingPointWindowValidity = TRUE;
        arg.dfXOff = x;
        arg.dfYOff = y;
        arg.dfXSize = w;
        arg.dfYSize = h;
        return g.GDALDatasetRasterIOEx(ds, GF_Read, ix, iy, iw, ih, buf, bw, bh, type, band_count,
                                       band_map, pixel_space, line_space, band_space,
                                       &arg) == CE_None;
    }
    return g.GDALDatasetRasterIO(ds, GF_Read, ix, iy, iw, ih, buf, bw, bh, type, band_count,
                                 band_map, static_cast<int>(pixel_space),
                                 static_cast<int>(line_space),
                                 static_cast<int>(band_space)) == CE_None;
}

GDALDatasetH create_geotiff_internal_mask(const std::string& path, int32_t width, int32_t height,
                                          int32_t bands, int32_t type, const double* gt,
                                          const char* wkt, std::string& message) {
    auto& g = gdal();
    if (g.CPLSetThreadLocalConfigOption)
        g.CPLSetThreadLocalConfigOption("GDAL_TIFF_INTERNAL_MASK", "YES");
    GDALDatasetH h = create_geotiff(path, width, height, bands, type, gt, wkt, message);
    return h;
}

int strip_rows_within(int64_t width, int bands, int sample_bytes, int max_rows) {
    int64_t row = width * std::max(bands, 1) * std::max(sample_bytes, 1);
    int64_t rows = (int64_t(64) << 20) / std::max<int64_t>(row, 1);
    return int(std::clamp<int64_t>(rows, 1, std::max(max_rows, 1)));
}

void copy_band_palette(GDALRasterBandH src, GDALRasterBandH dst) {
    auto& g = gdal();
    if (!src || !dst || !g.GDALGetRasterColorTable || !g.GDALSetRasterColorTable) return;
    GDALColorTableH ct = g.GDALGetRasterColorTable(src);
    if (ct) g.GDALSetRasterColorTable(dst, ct);
}

bool band_palette_rgb(GDALRasterBandH band, std::vector<uint8_t>& rgb) {
    auto& g = gdal();
    rgb.clear();
    if (!band || !g.GDALGetRasterColorTable || !g.GDALGetColorEntryCount ||
        !g.GDALGetColorEntryAsRGB)
        return false;
    GDALColorTableH ct = g.GDALGetRasterColorTable(band);
    if (!ct) return false;
    int n = std::min(g.GDALGetColorEntryCount(ct), 65536);
    if (n <= 0) return false;
    rgb.assign(size_t(n) * 3, 0);
    for (int i = 0; i < n; ++i) {
        GDALColorEntry e{0, 0, 0, 255};
        if (g.GDALGetColorEntryAsRGB(ct, i, &e)) {
            rgb[i * 3] = uint8_t(std::clamp<int>(e.c1, 0, 255));
            rgb[i * 3 + 1] = uint8_t(std::clamp<int>(e.c2, 0, 255));
            rgb[i * 3 + 2] = uint8_t(std::clamp<int>(e.c3, 0, 255));
        }
    }
    return true;
}

bool raster_read_small_file(const std::string& path, std::string& out, size_t limit) {
    out.clear();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char buf[4096];
    size_t n;
    while (out.size() < limit && (n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    bool err = std::ferror(f) != 0;
    std::fclose(f);
    if (out.size() > limit) out.resize(limit);
    return !err;
}

bool raster_write_file(const std::string& path, const std::string& bytes) {
    RasterOutputFile out(path);
    std::FILE* f = std::fopen(out.path().c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) return false;
    std::string msg;
    return out.commit(msg);
}

int32_t raster_clamp_int(double v, int32_t lo, int32_t hi, int32_t fallback) {
    if (std::isnan(v)) return fallback;
    double t = std::trunc(v);
    if (t < lo) return lo;
    if (t > hi) return hi;
    return static_cast<int32_t>(t);
}

}  // namespace lq
