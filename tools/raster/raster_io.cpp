/*
 * Reads pixel windows, overview levels, palettes and band types from an open dataset, and rewrites
 * a raster's projection through a working copy. The window readers share one path: check the
 * dataset and GDAL, clip the window with clip_read_window, size the buffer, then let GDAL read and
 * scale into it. Windows and buffer sizes are passed by value, so a caller is not told when
 * clipping made them smaller. read_overview_rgb picks a level and hands it to read_level_rgb,
 * which uses the same level numbers. define_projection stands apart and touches the given file
 * only at its final commit.
 */
#include "tools/raster/raster_io.h"

#include "core/platform/platform.h"
#include "tools/raster/raster_common.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

namespace lq {

// With a raster 100 wide, col -10 and w 30 become 0 and 30, while col 90 and w 30 become 90 and
// 10. The arguments are changed only on success.
bool clip_read_window(int32_t raster_w, int32_t raster_h, int32_t& col, int32_t& row, int32_t& w,
                 int32_t& h) {
    if (raster_w <= 0 || raster_h <= 0 || w <= 0 || h <= 0) return false;
    int64_t c = std::max<int64_t>(col, 0), r = std::max<int64_t>(row, 0);
    int64_t ww = std::min<int64_t>(w, int64_t(raster_w) - c);
    int64_t hh = std::min<int64_t>(h, int64_t(raster_h) - r);
    if (ww <= 0 || hh <= 0) return false;
    col = static_cast<int32_t>(c);
    row = static_cast<int32_t>(r);
    w = static_cast<int32_t>(ww);
    h = static_cast<int32_t>(hh);
    return true;
}

bool define_projection(const std::string& given, const std::string& wkt, std::string& message,
                       const FileIdentity* unchanged) {
    const std::string path = raster_real_path(given);
    // The file as it is before the first look, when the caller did not look.
    const FileIdentity seen = unchanged ? *unchanged : file_identity(path);
    message.clear();
    if (!load_gdal()) {
        message = "GDAL 不可用";
        return false;
    }
    auto& g = gdal();
    if (!gdal_bound(&GdalApi::GDALSetProjection)) {
        message = "GDAL 写能力不可用";
        return false;
    }
    {
        // Formats GDAL cannot update are refused before anything is copied.
        GdalDataset probe;
        // Clears earlier errors, so that gdal_reason() speaks of this attempt. The probe lives
        // only in this block and is gone before the file is copied.
        reset_gdal_error();
        if (!open_raster_update(probe, path)) {
            message = "打开影像失败（以更新模式）：" + path + gdal_reason();
            return false;
        }
    }
    // The file is changed through a copy that replaces it only when the new
    // definition is written whole: a full disk leaves the file as it was.
    namespace fs = std::filesystem;
    std::error_code ec;
    double bytes = double(fs::file_size(fs::u8path(path), ec));
    if (!output_size_acceptable(path, bytes, message)) return false;
    RasterOutputFile work(path);
    work.replace_only_unchanged(seen);
    if (!copy_file_whole(path, work.path())) ec = std::make_error_code(std::errc::io_error);
    // Copies the companion files too, since GDAL finds them by the raster's own name plus these
    // endings. The !ec test keeps the first failure: a later successful copy would clear it, and
    // the check below would then pass.
    for (const char* side : {".aux.xml", ".msk", ".ovr"})
        if (!ec && fs::exists(fs::u8path(path + side)))
            fs::copy_file(fs::u8path(path + side), fs::u8path(work.path() + side),
                          fs::copy_options::overwrite_existing, ec);
    if (ec) {
        message = write_failed_message(path);
        return false;
    }
    GdalDataset ds;
    reset_gdal_error();
    if (!open_raster_update(ds, work.path())) {
        // Names the caller's file, not the working copy that was opened.
        message = "打开影像失败（以更新模式）：" + path + gdal_reason();
        return false;
    }
    reset_gdal_error();
    bool ok = g.GDALSetProjection(ds.get(), wkt.c_str()) == CE_None;
    std::string why = ok ? std::string() : gdal_reason();
    // A successful GDALSetProjection is not yet a written file, because GDAL may write only on
    // closing. The result therefore counts after the close, and release() gives up ownership so
    // that the dataset is not closed twice.
    if (!close_written_dataset(ds.release(), ok, &why)) {
        message = ok ? write_failed_message(path) + why : "写入投影失败" + why;
        return false;
    }
    // The only step that replaces the original; each return above leaves before it.
    return work.commit(message);
}

// Delivers three bytes per pixel whatever the band count: the first three bands, or band 1
// repeated when there are fewer, or palette colours when that band has a palette.
bool read_rgb_window(const GdalDataset& ds, int32_t col, int32_t row, int32_t width,
                     int32_t height, std::vector<uint8_t>& rgb, int32_t buf_width,
                     int32_t buf_height) {
    if (!ds || !load_gdal()) return false;
    auto& g = gdal();
    if (!g.GDALDatasetRasterIO) return false;
    // A size function that is not bound gives 0, which clip_read_window refuses.
    int rw = g.GDALGetRasterXSize ? g.GDALGetRasterXSize(ds.get()) : 0;
    int rh = g.GDALGetRasterYSize ? g.GDALGetRasterYSize(ds.get()) : 0;
    if (!clip_read_window(rw, rh, col, row, width, height)) return false;
    // Taken after clipping: a window of 100 columns starting at column 60 of an 80-column raster
    // yields 20 columns, not 100. A caller that indexes the result by its own width must keep the
    // window inside the raster.
    if (buf_width < 1) buf_width = width;
    if (buf_height < 1) buf_height = height;
    rgb.assign(size_t(buf_width) * size_t(buf_height) * 3, 0);
    int n = g.GDALGetRasterCount ? g.GDALGetRasterCount(ds.get()) : 0;
    int map[3] = {1, 1, 1};
    if (n >= 3) map[1] = 2, map[2] = 3;
    std::vector<uint8_t> palette;
    if (n >= 1 && n < 3 && band_palette_rgb(g.GDALGetRasterBand(ds.get(), 1), palette)) {
        // Palette indices are no grey values: they are looked up.
        GDALRasterBandH b = g.GDALGetRasterBand(ds.get(), 1);
        size_t px = size_t(buf_width) * size_t(buf_height);
        // Read as 16 bits so that indices above 255 are not cut to a byte before the lookup.
        std::vector<uint16_t> idx(px, 0);
        if (g.GDALRasterIO(b, GF_Read, col, row, width, height, idx.data(), buf_width, buf_height,
                           GDT_UInt16, 0, 0) != CE_None)
            return false;
        size_t entries = palette.size() / 3;
        for (size_t i = 0; i < px; ++i) {
            // An index beyond the palette leaves the pixel at the black it was initialised with.
            if (idx[i] >= entries) continue;
            std::memcpy(&rgb[i * 3], &palette[size_t(idx[i]) * 3], 3);
        }
        return true;
    }
    // Pixel step 3 and band step 1 interleave the channels; line step 0 lets GDAL derive the row
    // length from the pixel step and buffer width.
    return g.GDALDatasetRasterIO(ds.get(), GF_Read, col, row, width, height, rgb.data(),
                                 buf_width, buf_height, GDT_Byte, 3, map, 3, 0, 1) == CE_None;
}

bool read_float_window(const GdalDataset& ds, int32_t col, int32_t row, int32_t width,
                       int32_t height, std::vector<float>& out, int32_t buf_width,
                       int32_t buf_height, int32_t band, double* nodata) {
    // Set before the checks, so the caller's variable holds a defined value on failure too.
    if (nodata) *nodata = 0;
    if (!ds || !load_gdal()) return false;
    auto& g = gdal();
    if (band < 1) band = 1;
    int n = g.GDALGetRasterCount(ds.get());
    if (band > n) return false;
    GDALRasterBandH b = g.GDALGetRasterBand(ds.get(), band);
    if (!b) return false;
    // The presence flag is not requested, so the number alone does not say whether the band has a
    // nodata value. read_band_window makes that distinction by returning NaN for none.
    if (nodata && g.GDALGetRasterNoDataValue) *nodata = g.GDALGetRasterNoDataValue(b, nullptr);
    if (!clip_read_window(g.GDALGetRasterXSize(ds.get()), g.GDALGetRasterYSize(ds.get()), col, row,
                     width, height))
        return false;
    if (buf_width < 1) buf_width = width;
    if (buf_height < 1) buf_height = height;
    out.assign(size_t(buf_width) * size_t(buf_height), 0.0f);
    return g.GDALRasterIO(b, GF_Read, col, row, width, height, out.data(), buf_width, buf_height,
                          GDT_Float32, 4, 0) == CE_None;
}

bool read_band_window(const GdalDataset& ds, int32_t band, int32_t col, int32_t row,
                      int32_t width, int32_t height, std::vector<double>& out, int32_t buf_width,
                      int32_t buf_height, double* nodata) {
    // NaN stands for "no nodata value" and stays in place unless GDAL reports one.
    if (nodata) *nodata = std::numeric_limits<double>::quiet_NaN();
    if (!ds || !load_gdal()) return false;
    auto& g = gdal();
    if (band < 1) band = 1;
    if (band > g.GDALGetRasterCount(ds.get())) return false;
    GDALRasterBandH b = g.GDALGetRasterBand(ds.get(), band);
    if (!b) return false;
    int bw = g.GDALGetRasterBandXSize(b), bh = g.GDALGetRasterBandYSize(b);
    // A size below 1 asks for the whole band. It must be filled in before clipping, which refuses
    // such sizes: with column 100 of a 1000-column band it becomes 1000 and is then cut to 900.
    if (width < 1) width = bw;
    if (height < 1) height = bh;
    if (nodata && g.GDALGetRasterNoDataValue) {
        int has = 0;
        double v = g.GDALGetRasterNoDataValue(b, &has);
        if (has) *nodata = v;
    }
    if (!clip_read_window(bw, bh, col, row, width, height)) return false;
    if (buf_width < 1) buf_width = width;
    if (buf_height < 1) buf_height = height;
    out.assign(size_t(buf_width) * size_t(buf_height), 0.0);
    return g.GDALRasterIO(b, GF_Read, col, row, width, height, out.data(), buf_width, buf_height,
                          GDT_Float64, 0, 0) == CE_None;
}

// Reads three chosen bands as colour and derives an alpha of either 0 or 255. The first source
// that can be read decides: the mask of band 1, then band 4, and last a colour key made from the
// nodata value or black.
bool read_rgba_window(const GdalDataset& ds, int32_t col, int32_t row, int32_t width,
                      int32_t height, std::vector<uint8_t>& rgba, int32_t buf_width,
                      int32_t buf_height, int32_t red, int32_t green, int32_t blue) {
    if (!ds || !load_gdal()) return false;
    auto& g = gdal();
    if (!g.GDALDatasetRasterIO) return false;
    GDALDatasetH h = ds.get();
    int rw = g.GDALGetRasterXSize(h), rh = g.GDALGetRasterYSize(h);
    if (!clip_read_window(rw, rh, col, row, width, height)) return false;
    if (buf_width < 1) buf_width = width;
    if (buf_height < 1) buf_height = height;
    int n = g.GDALGetRasterCount(h);
    int map[3] = {red, green, blue};
    for (int& m : map) {
        if (n < 1) m = 1;
        else m = std::clamp(m, 1, n);
    }
    size_t px = size_t(buf_width) * size_t(buf_height);
    std::vector<uint8_t> rgb(px * 3, 0);
    if (g.GDALDatasetRasterIO(h, GF_Read, col, row, width, height, rgb.data(), buf_width,
                              buf_height, GDT_Byte, 3, map, 3, 0, 1) != CE_None)
        return false;
    std::vector<uint8_t> alpha(px, 255);
    bool decided = false;
    GDALRasterBandH b1 = g.GDALGetRasterBand(h, 1);
    if (b1 && g.GDALGetMaskBand && g.GDALGetMaskFlags) {
        int flags = g.GDALGetMaskFlags(b1);
        GDALRasterBandH m = g.GDALGetMaskBand(b1);
        // GMF_ALL_VALID means that GDAL has no real mask for the band, so the next source gets its
        // turn.
        if (m && !(flags & GMF_ALL_VALID)) {
            std::vector<uint8_t> mv(px, 0);
            if (g.GDALRasterIO(m, GF_Read, col, row, width, height, mv.data(), buf_width,
                               buf_height, GDT_Byte, 0, 0) == CE_None) {
                // Partial transparency is not kept: a mask value of 1 becomes as opaque as 255.
                for (size_t i = 0; i < px; ++i) alpha[i] = mv[i] ? 255 : 0;
                decided = true;
            }
        }
    }
    if (!decided && n >= 4) {
        GDALRasterBandH b4 = g.GDALGetRasterBand(h, 4);
        // The window was clipped against the dataset's size, so a band of another size could not
        // be read with the same coordinates.
        if (b4 && g.GDALGetRasterBandXSize(b4) == rw && g.GDALGetRasterBandYSize(b4) == rh) {
            std::vector<uint8_t> av(px, 0);
            if (g.GDALRasterIO(b4, GF_Read, col, row, width, height, av.data(), buf_width,
                               buf_height, GDT_Byte, 0, 0) == CE_None) {
                for (size_t i = 0; i < px; ++i) alpha[i] = av[i] ? 255 : 0;
                decided = true;
            }
        }
    }
    if (!decided) {
        int has = 0;
        // Without a nodata value d stays 0, so pure black turns transparent.
        double nd = (b1 && g.GDALGetRasterNoDataValue) ? g.GDALGetRasterNoDataValue(b1, &has) : 0;
        int d = 0;
        bool any = true;
        if (has) {
            // The key is compared with byte samples, so the nodata value is rounded: 254.6 becomes
            // 255. A value such as -9999, or NaN, cannot match a byte and leaves the whole window
            // opaque.
            if (nd >= 0 && nd <= 255) d = static_cast<int>(nd + 0.5);
            else any = false;
        }
        if (any)
            for (size_t i = 0; i < px; ++i)
                if (rgb[i * 3] == d && rgb[i * 3 + 1] == d && rgb[i * 3 + 2] == d) alpha[i] = 0;
    }
    rgba.resize(px * 4);
    for (size_t i = 0; i < px; ++i) {
        rgba[i * 4] = rgb[i * 3];
        rgba[i * 4 + 1] = rgb[i * 3 + 1];
        rgba[i * 4 + 2] = rgb[i * 3 + 2];
        rgba[i * 4 + 3] = alpha[i];
    }
    return true;
}

// Level 0 is the band itself and level n is GDAL's overview n - 1. The result can be null and is
// tested by the callers.
static GDALRasterBandH level_band(GDALDatasetH h, int band, int level) {
    auto& g = gdal();
    GDALRasterBandH b = g.GDALGetRasterBand(h, band);
    if (!b || level <= 0) return b;
    return g.GDALGetOverview(b, level - 1);
}

// Reads a window given in the pixels of the chosen level, not of the full raster.
bool read_level_rgb(const GdalDataset& ds, int32_t band, int32_t level, int32_t col, int32_t row,
                    int32_t width, int32_t height, std::vector<uint8_t>& rgb, int32_t buf_width,
                    int32_t buf_height) {
    if (!ds || band <= 0 || !load_gdal()) return false;
    auto& g = gdal();
    GDALDatasetH h = ds.get();
    GDALRasterBandH b1 = g.GDALGetRasterBand(h, 1);
    if (!b1) return false;
    int levels = g.GDALGetOverviewCount(b1);
    // A level deeper than the band has falls back to its last overview, and a negative one to full
    // resolution.
    level = std::clamp(level, 0, levels);
    GDALRasterBandH lb = level_band(h, 1, level);
    if (!lb) return false;
    int lw = g.GDALGetRasterBandXSize(lb), lh = g.GDALGetRasterBandYSize(lb);
    if (!clip_read_window(lw, lh, col, row, width, height)) return false;
    if (buf_width < 1) buf_width = width;
    if (buf_height < 1) buf_height = height;
    size_t px = size_t(buf_width) * size_t(buf_height);
    rgb.assign(px * 3, 0);
    int n = g.GDALGetRasterCount(h);
    if (n > 2) {
        // Overviews belong to bands, not to the dataset, so each channel is read on its own.
        // Starting k bytes in and stepping 3 bytes per pixel interleaves them.
        for (int k = 0; k < 3; ++k) {
            GDALRasterBandH b = level_band(h, k + 1, level);
            if (!b || g.GDALRasterIO(b, GF_Read, col, row, width, height, rgb.data() + k,
                                     buf_width, buf_height, GDT_Byte, 3,
                                     buf_width * 3) != CE_None)
                return false;
        }
    } else {
        GDALRasterBandH b = level_band(h, 1, level);
        if (!b || g.GDALRasterIO(b, GF_Read, col, row, width, height, rgb.data(), buf_width,
                                 buf_height, GDT_Byte, 3, buf_width * 3) != CE_None)
            return false;
        // The read filled only the first byte of each triple; this copies it to the other two to
        // make grey.
        for (size_t i = 0; i < px; ++i) rgb[i * 3 + 1] = rgb[i * 3 + 2] = rgb[i * 3];
    }
    return true;
}

bool read_overview_rgb(const GdalDataset& ds, int32_t band, int32_t largest_width,
                       std::vector<uint8_t>& rgb, int32_t* width, int32_t* height,
                       int32_t* level) {
    if (!ds || band <= 0 || !load_gdal()) return false;
    auto& g = gdal();
    GDALDatasetH h = ds.get();
    if (band > g.GDALGetRasterCount(h)) return false;
    GDALRasterBandH b = g.GDALGetRasterBand(h, band);
    if (!b) return false;
    int lw = g.GDALGetRasterBandXSize(b), lh = g.GDALGetRasterBandYSize(b), lv = 0;
    int count = g.GDALGetOverviewCount(b);
    // Walks the overviews in their stored order until one is narrow enough. For a band 10000 wide
    // with overviews of 5000, 2500 and 1250, a largest_width of 3000 stops at 2500 and gives level
    // 2. If none fits, the last one is used, even though it is wider than asked.
    for (int i = 0; i < count && largest_width < lw; ++i) {
        GDALRasterBandH ov = g.GDALGetOverview(b, i);
        if (!ov) break;
        lw = g.GDALGetRasterBandXSize(ov);
        lh = g.GDALGetRasterBandYSize(ov);
        lv = i + 1;
    }
    // Filled before the pixels are read, so these values are set even if that read fails.
    if (width) *width = lw;
    if (height) *height = lh;
    if (level) *level = lv;
    return read_level_rgb(ds, band, lv, 0, 0, lw, lh, rgb, lw, lh);
}

bool read_palette(const GdalDataset& ds, std::vector<uint8_t>& rgba, int32_t* count) {
    rgba.clear();
    if (count) *count = 0;
    if (!ds || !load_gdal()) return false;
    auto& g = gdal();
    if (!g.GDALGetRasterColorTable || !g.GDALGetColorEntryCount || !g.GDALGetColorEntryAsRGB)
        return false;
    if (g.GDALGetRasterCount(ds.get()) < 1) return false;
    GDALRasterBandH b = g.GDALGetRasterBand(ds.get(), 1);
    GDALColorTableH ct = b ? g.GDALGetRasterColorTable(b) : nullptr;
    if (!ct) return false;
    int n = g.GDALGetColorEntryCount(ct);
    if (n <= 0) return false;
    int m = std::min(n, 256);
    // Prefilled with 255: alpha is never taken from the colour table, and an entry that GDAL
    // cannot give as RGB stays opaque white.
    rgba.assign(size_t(m) * 4, 255);
    for (int i = 0; i < m; ++i) {
        GDALColorEntry e{0, 0, 0, 255};
        if (g.GDALGetColorEntryAsRGB(ct, i, &e)) {
            rgba[i * 4] = static_cast<uint8_t>(std::clamp<int>(e.c1, 0, 255));
            rgba[i * 4 + 1] = static_cast<uint8_t>(std::clamp<int>(e.c2, 0, 255));
            rgba[i * 4 + 2] = static_cast<uint8_t>(std::clamp<int>(e.c3, 0, 255));
        }
    }
    // The number of entries in rgba, at most 256, which can be less than the colour table holds.
    if (count) *count = m;
    return true;
}

// Returns GDAL's type number for the band. 0, which is GDT_Unknown, also stands for a closed
// dataset or a band number that is too high; numbers below 1 mean band 1.
int32_t band_data_type(const GdalDataset& ds, int32_t band) {
    if (!ds || !load_gdal()) return 0;
    auto& g = gdal();
    if (band < 1) band = 1;
    if (band > g.GDALGetRasterCount(ds.get())) return 0;
    GDALRasterBandH b = g.GDALGetRasterBand(ds.get(), band);
    return b ? static_cast<int32_t>(g.GDALGetRasterDataType(b)) : 0;
}

}  // namespace lq
