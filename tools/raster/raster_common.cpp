/*
 * Opens source rasters, creates and closes GeoTIFF outputs, and carries masks, band properties,
 * floating windows and small files between them. A copy runs in a fixed order: open_raster_source
 * fills a RasterSource, create_output makes the dataset, the pixels and mask are copied, and
 * finish_raster_output closes it and then commits its file. One CopyOutcome travels through that
 * path and holds the first failure, so the closing step can tell a bad source from a bad target.
 * GDAL is reached through the gdal() table, whose optional entries are tested for null before use
 * in most helpers.
 */
#include "tools/raster/raster_common.h"

#include "core/gdal/geotiff_writer.h"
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
    // The error_code overload keeps equivalent from throwing. An output that does not exist yet
    // ends as false, so a new file is never taken for an input.
    std::error_code ec;
    bool eq = fs::equivalent(fs::u8path(a), fs::u8path(b), ec);
    return !ec && eq;
}

std::string raster_real_path(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::canonical(fs::u8path(path), ec);
    return ec ? path : p.string();
}

// An empty `tmp` matches at every position and would keep the loop inserting for ever, hence the
// early return. Stepping on by target.size() passes over the text just inserted, so a target that
// contains `tmp` is not replaced again.
void name_target_in_message(std::string& message, const std::string& tmp, const std::string& target) {
    if (tmp.empty()) return;
    for (size_t p = 0; (p = message.find(tmp, p)) != std::string::npos; p += target.size())
        message.replace(p, tmp.size(), target);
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
    // npos is the largest size_t, so it has to be ruled out before the two positions are compared.
    // For "a\b/c.tif" the positions are 3 and 1, and 3 wins.
    if (a == std::string::npos) return b;
    if (b == std::string::npos) return a;
    return a > b ? a : b;
}

std::string raster_file_name(const std::string& path) {
    size_t s = last_separator(path);
    return s == std::string::npos ? path : path.substr(s + 1);
}

// The folder is cut off first, so a dot in it is not taken for the extension: "v1.2/scan" gives
// "scan". Only the last dot counts: "a.tar.gz" gives "a.tar".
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
    // Without this case a bare name would become "/name", a path at the root.
    if (folder.empty()) return name;
    char last = folder.back();
    if (last == '/' || last == '\\') return folder + name;
    return folder + "/" + name;
}

std::string raster_side_file(const std::string& path, const std::string& ext) {
    std::string name = raster_file_name(path);
    size_t d = name.rfind('.');
    // The prefix keeps the folder and its separator exactly as written. With "d.1/scan.tif" and
    // ".prj", 12 - 8 = 4 characters "d.1/" stay, then "scan" and ".prj" follow.
    return path.substr(0, path.size() - name.size()) +
           (d == std::string::npos ? name : name.substr(0, d)) + ext;
}

bool open_raster_source(const std::string& path, bool need_geotransform, RasterSource& s,
                        std::string& message) {
    if (!load_gdal()) {
        message = "GDAL 不可用";
        return false;
    }
    // Clears what earlier calls left behind, so that an error found afterwards belongs to this
    // open.
    reset_gdal_error();
    if (!open_raster(s.ds, path)) {
        message = open_failed_message(path);
        return false;
    }
    if (!read_raster_info(s.ds, s.info) || s.info.width < 1 || s.info.height < 1) {
        message = "影像尺寸无效：" + path;
        return false;
    }
    if (need_geotransform && !s.info.has_geotransform) {
        message = "影像缺少地理信息：" + path;
        return false;
    }
    // Buffers and outputs should go by s.type and s.bands; s.info keeps the values as they were
    // read, which can be below 1.
    s.type = s.info.data_type < 1 ? 1 : s.info.data_type;
    s.tsize = gdal_type_size(s.type);
    if (s.tsize <= 0) {
        message = "不支持的数据类型";
        return false;
    }
    s.bands = s.info.band_count < 1 ? 1 : s.info.band_count;
    return true;
}

GDALDatasetH create_output(const RasterOutputFile& file, int32_t width, int32_t height,
                           int32_t bands, int32_t type, const double* gt, const std::string& wkt,
                           std::string& message, bool with_mask, bool signed_bytes) {
    return create_output_at(file.path(), file.target(), width, height, bands, type, gt, wkt, message, with_mask,
                            signed_bytes);
}

GDALDatasetH create_output_at(const std::string& path, const std::string& target, int32_t width, int32_t height,
                              int32_t bands, int32_t type, const double* gt, const std::string& wkt,
                              std::string& message, bool with_mask, bool signed_bytes) {
    reset_gdal_error();
    auto& g = gdal();
    // A mask outside the file would be named after the temporary.
    GDALDatasetH h = with_mask ? create_geotiff_internal_mask(path, width, height, bands, type, gt, wkt.c_str(),
                                                              message, signed_bytes)
                               : create_geotiff(path, width, height, bands, type, gt, wkt.c_str(), message,
                                                signed_bytes);
    // GMF_PER_DATASET asks for one mask shared by all bands, so creating it through band 1 is
    // enough. On failure the half-made dataset is closed here, and the caller gets null with
    // nothing to release.
    if (h && with_mask &&
        (!g.GDALCreateMaskBand || g.GDALCreateMaskBand(g.GDALGetRasterBand(h, 1), GMF_PER_DATASET) != CE_None)) {
        message = write_failed_with_reason(target);
        close_written_dataset(h, false);
        return nullptr;
    }
    if (!h) {
        // A folder that takes no file is named for that, not as a full disk.
        const std::string folder = raster_folder_of(target);
        // Replaces whatever message the creation left. A target without a folder part is checked
        // as ".", the current folder; an empty answer means the folder is not to blame and the
        // write failure is reported instead.
        message = output_folder_message(folder.empty() ? std::string(".") : folder, false);
        if (message.empty()) message = write_failed_with_reason(target);
    }
    return h;
}

GDALRasterBandH own_dataset_mask(GDALDatasetH ds) {
    auto& g = gdal();
    if (!ds || !g.GDALGetMaskFlags || !g.GDALGetMaskBand || !g.GDALCreateMaskBand) return nullptr;
    GDALRasterBandH b1 = g.GDALGetRasterBand(ds, 1);
    // The flags must equal GMF_PER_DATASET, not merely contain it: an alpha band reports GMF_ALPHA
    // | GMF_PER_DATASET, 4 + 2 = 6, and is left out. The band returned belongs to `ds` and is
    // valid only while that is open.
    return b1 && g.GDALGetMaskFlags(b1) == GMF_PER_DATASET ? g.GDALGetMaskBand(b1) : nullptr;
}

void copy_mask_window(GDALRasterBandH src, int32_t col, int32_t row, int32_t w, int32_t h,
                      GDALRasterBandH dst, CopyOutcome& copy) {
    auto& g = gdal();
    if (!src || !dst || w < 1 || h < 1) return;
    // One band of one byte per pixel: at w = 100000 the 64 MiB limit allows 671 rows, while up to
    // w = 65536 the cap of 1024 applies.
    const int strip = strip_rows_within(w, 1, 1, 1024);
    std::vector<uint8_t> buf(size_t(w) * strip);
    for (int32_t y = 0; copy.ok() && y < h; y += strip) {
        // The last strip may be shorter: h = 2500 with strips of 1024 rows is copied as 1024, 1024
        // and 452.
        int rows = std::min(strip, h - y);
        copy.read(g.GDALRasterIO(src, GF_Read, col, row + y, w, rows, buf.data(), w, rows, GDT_Byte, 0, 0) ==
                  CE_None);
        // After a failed read the buffer does not hold this strip, so it must not be written.
        if (copy.ok())
            copy.write(g.GDALRasterIO(dst, GF_Write, 0, y, w, rows, buf.data(), w, rows, GDT_Byte, 0, 0) ==
                       CE_None);
    }
}

GDALRasterBandH output_mask(GDALDatasetH out) {
    auto& g = gdal();
    GDALRasterBandH b1 = out ? g.GDALGetRasterBand(out, 1) : nullptr;
    // GDAL hands out a mask band even for a raster without a stored mask, one that is derived or
    // all valid, so the flags decide and not the pointer.
    return b1 && g.GDALGetMaskFlags && g.GDALGetMaskFlags(b1) == GMF_PER_DATASET ? g.GDALGetMaskBand(b1)
                                                                                   : nullptr;
}

bool close_raster_output(GDALDatasetH h, const CopyOutcome& copy, const std::string& source_path,
                         const std::string& target, std::string& message) {
    // The close may change `why`, while copy.reason stays the read's own and is what the read
    // failure below reports. The dataset is closed in every case, even after a failed copy.
    std::string why = copy.reason;
    const bool closed = close_written_dataset(h, copy.ok(), &why);
    if (copy.read_failed) {
        message = "读取影像失败：" + source_path + copy.reason;
        return false;
    }
    if (!closed) {
        message = write_failed_message(target) + why;
        return false;
    }
    return true;
}

bool finish_raster_output(GDALDatasetH h, RasterOutputFile& file, const CopyOutcome& copy,
                          const std::string& source_path, std::string& message) {
    // The order matters: GDAL may still write while closing, so the file is committed only after a
    // successful close. When the close reports failure, commit is not called.
    return close_raster_output(h, copy, source_path, file.target(), message) && file.commit(message);
}

namespace {
// The integer window that holds a floating one, and the extra argument that
// tells GDAL the floating window itself.
struct FloatWindow {
    int x, y, w, h;
    GDALRasterIOExtraArg arg;
    FloatWindow(double fx, double fy, double fw, double fh) {
        // The 1e-9 absorbs rounding noise: an end of 256.0000000001 still gives 256, not a 257th
        // column that may lie outside the raster. For fx = 10.25 and fw = 3.5, x is 10 and w is
        // ceil(13.75) - 10 = 4.
        x = static_cast<int>(std::floor(fx + 1e-9));
        y = static_cast<int>(std::floor(fy + 1e-9));
        w = std::max(1, static_cast<int>(std::ceil(fx + fw - 1e-9)) - x);
        h = std::max(1, static_cast<int>(std::ceil(fy + fh - 1e-9)) - y);
        // Must come before the fields are set, because it resets the algorithm and the window flag
        // to defaults. GDAL ignores the four df values unless bFloatingPointWindowValidity is
        // TRUE.
        INIT_RASTERIO_EXTRA_ARG(arg);
        arg.eResampleAlg = GRIORA_NearestNeighbour;
        arg.bFloatingPointWindowValidity = TRUE;
        arg.dfXOff = fx;
        arg.dfYOff = fy;
        arg.dfXSize = fw;
        arg.dfYSize = fh;
    }
};
}  // namespace

bool read_band_window_f(GDALRasterBandH band, double x, double y, double w, double h, void* buf,
                        int bw, int bh, GDALDataType type, GSpacing pixel_space,
                        GSpacing line_space) {
    auto& g = gdal();
    // Only empty sizes are refused here. The window is not clipped to the band, so the caller has
    // to keep it inside.
    if (!band || bw < 1 || bh < 1 || w <= 0 || h <= 0) return false;
    FloatWindow f(x, y, w, h);
    if (g.GDALRasterIOEx)
        return g.GDALRasterIOEx(band, GF_Read, f.x, f.y, f.w, f.h, buf, bw, bh, type, pixel_space,
                                line_space, &f.arg) == CE_None;
    // Without the Ex entry the fraction is lost: a window from 10.25 to 13.75 is read as the whole
    // pixels 10 to 13.
    return g.GDALRasterIO(band, GF_Read, f.x, f.y, f.w, f.h, buf, bw, bh, type,
                          static_cast<int>(pixel_space), static_cast<int>(line_space)) == CE_None;
}

bool read_dataset_window_f(GDALDatasetH ds, double x, double y, double w, double h, void* buf,
                           int bw, int bh, GDALDataType type, int band_count, int* band_map,
                           GSpacing pixel_space, GSpacing line_space, GSpacing band_space) {
    auto& g = gdal();
    if (!ds || bw < 1 || bh < 1 || w <= 0 || h <= 0) return false;
    FloatWindow f(x, y, w, h);
    if (g.GDALDatasetRasterIOEx)
        return g.GDALDatasetRasterIOEx(ds, GF_Read, f.x, f.y, f.w, f.h, buf, bw, bh, type, band_count,
                                       band_map, pixel_space, line_space, band_space,
                                       &f.arg) == CE_None;
    return g.GDALDatasetRasterIO(ds, GF_Read, f.x, f.y, f.w, f.h, buf, bw, bh, type, band_count,
                                 band_map, static_cast<int>(pixel_space),
                                 static_cast<int>(line_space),
                                 static_cast<int>(band_space)) == CE_None;
}

int strip_rows_within(int64_t width, int bands, int sample_bytes, int max_rows) {
    // Computed in 64 bits, as width times bands times bytes can exceed an int. For 20000 pixels, 4
    // bands and 2 bytes a row takes 160000 bytes, which gives 419 rows.
    int64_t row = width * std::max(bands, 1) * std::max(sample_bytes, 1);
    int64_t rows = (int64_t(64) << 20) / std::max<int64_t>(row, 1);
    // A single row above 64 MiB still yields 1, so loops that step by the result advance. Raising
    // max_rows to 1 keeps the clamp's bounds in order, which std::clamp requires.
    return int(std::clamp<int64_t>(rows, 1, std::max(max_rows, 1)));
}

void copy_band_meaning(GDALRasterBandH src, GDALRasterBandH dst) {
    auto& g = gdal();
    if (!src || !dst) return;
    // A GeoTIFF keeps one colour table, on its first band; GDAL refuses (and
    // complains about) any other.
    GDALColorTableH ct = g.GDALGetRasterColorTable ? g.GDALGetRasterColorTable(src) : nullptr;
    if (ct && g.GDALSetRasterColorTable && g.GDALGetBandNumber && g.GDALGetBandNumber(dst) == 1)
        g.GDALSetRasterColorTable(dst, ct);
    if (g.GDALGetRasterColorInterpretation && g.GDALSetRasterColorInterpretation) {
        GDALColorInterp want = g.GDALGetRasterColorInterpretation(src);
        // Relies on the colour table having been set above: a palette interpretation is passed on
        // only when the destination really has a table.
        if ((want != GCI_PaletteIndex || g.GDALGetRasterColorTable(dst)) &&
            g.GDALGetRasterColorInterpretation(dst) != want)
            g.GDALSetRasterColorInterpretation(dst, want);
    }
    int has_scale = 0, has_offset = 0;
    double scale = g.GDALGetRasterScale ? g.GDALGetRasterScale(src, &has_scale) : 1;
    double offset = g.GDALGetRasterOffset ? g.GDALGetRasterOffset(src, &has_offset) : 0;
    // A scale of 1 and an offset of 0 change no value, so they are not written.
    if (g.GDALSetRasterScale && has_scale && scale != 1) g.GDALSetRasterScale(dst, scale);
    if (g.GDALSetRasterOffset && has_offset && offset != 0) g.GDALSetRasterOffset(dst, offset);
    const char* unit = g.GDALGetRasterUnitType ? g.GDALGetRasterUnitType(src) : nullptr;
    if (unit && *unit && g.GDALSetRasterUnitType) g.GDALSetRasterUnitType(dst, unit);
    const char* name = g.GDALGetDescription ? g.GDALGetDescription(src) : nullptr;
    if (name && *name && g.GDALSetDescription) g.GDALSetDescription(dst, name);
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
    // Entry i occupies bytes 3i to 3i + 2. One that GDAL cannot deliver stays black, so later
    // indices keep their places.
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
    // Whole blocks are appended, so the text can pass the limit and is cut below: a limit of 5000
    // may read 8192 bytes and keep 5000. A longer file therefore still returns true, with its
    // beginning only.
    while (out.size() < limit && (n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    bool err = std::ferror(f) != 0;
    std::fclose(f);
    if (out.size() > limit) out.resize(limit);
    return !err;
}

bool lock_for_edit(FileEditLock& lock, const std::string& path, std::string& message) {
    // True does not prove that the lock is held; see the last return, where an empty folder
    // message also lets the edit go on.
    if (lock.acquire(path)) return true;
    if (lock.busy()) {
        message = "文件正被另一次运行修改，请等其结束后再试：" + path;
        return false;
    }
    const std::string folder = raster_folder_of(path);
    message = output_folder_message(folder.empty() ? std::string(".") : folder, false);
    // A file system that keeps no locks: the check before the rename still
    // guards the edit.
    return message.empty();
}

bool raster_write_file(const std::string& path, const std::string& bytes, const FileIdentity* unchanged) {
    RasterOutputFile out(path);
    if (unchanged) out.replace_only_unchanged(*unchanged);
    std::FILE* f = std::fopen(out.path().c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Buffered bytes may reach the disk only at the close, so a full disk can show up here. fclose
    // stands first in the condition so that it runs even after a short write.
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) return false;
    std::string msg;
    return out.commit(msg);
}

int32_t raster_clamp_int(double v, int32_t lo, int32_t hi, int32_t fallback) {
    // NaN compares false with both bounds and would reach the cast, so it is sorted out first. The
    // fallback is returned as given, not clamped to lo and hi.
    if (std::isnan(v)) return fallback;
    // Truncation goes toward zero: -2.7 becomes -2. The bounds are compared as doubles because
    // casting a value outside int32_t is undefined; 3e9 with hi = 100 returns 100.
    double t = std::trunc(v);
    if (t < lo) return lo;
    if (t > hi) return hi;
    return static_cast<int32_t>(t);
}

}  // namespace lq
