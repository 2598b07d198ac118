// Small services shared by the raster tools: safe output files, path pieces,
// checked closing of written datasets and floating-window reads.
#pragma once
#include "core/gdal/gdal_api.h"
#include "core/gdal/gdal_output.h"
#include "core/gdal/geotiff_writer.h"
#include "core/gdal/raster_dataset.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lq {

inline constexpr const char* kSameAsInputMessage = "输出路径与输入相同，请另选输出位置";

// The file a path names, through any links: a tool that changes a file
// replaces that file, not the link to it. The path itself when it does not
// resolve.
std::string raster_real_path(const std::string& path);
// A message about a file written under a name of the run speaks of the file
// the user asked for: every `tmp` in it becomes `target`.
void name_target_in_message(std::string& message, const std::string& tmp, const std::string& target);

// True when both paths name one existing file (links and ".." resolved).
bool raster_same_file(const std::string& a, const std::string& b);
// True when output names one of the inputs; fills the message then.
bool raster_output_is_input(const std::string& output, const std::vector<std::string>& inputs,
                     std::string& message);

// Path pieces; both '/' and '\' separate.
std::string raster_file_name(const std::string& path);   // after the last separator
std::string raster_file_stem(const std::string& path);        // file name before its last '.'
std::string raster_folder_of(const std::string& path);      // up to the last separator, "" if none
std::string raster_join_path(const std::string& folder, const std::string& name);
// The file beside `path` with its last extension replaced by `ext` (".prj",
// ".tfw"); a name without one gets `ext` appended.
std::string raster_side_file(const std::string& path, const std::string& ext);

// A source raster opened for a copy, refused in the order the user would fix
// it: GDAL missing, the file not opening, no pixels, no usable
// georeference (when asked), a sample type no buffer can be sized for.
struct RasterSource {
    GdalDataset ds;
    RasterInfo info;
    int type = 1, tsize = 1, bands = 1;  // type raised to Byte, bands to 1
};
bool open_raster_source(const std::string& path, bool need_geotransform, RasterSource& src,
                        std::string& message);

// How the pixel copy of a tool went: a failed read is the source's fault, a
// failed write the output's. GDAL's reason is kept from the first failure.
struct CopyOutcome {
    bool read_failed = false, write_failed = false;
    std::string reason;
    bool ok() const { return !read_failed && !write_failed; }
    void read(bool ok_now) { note(ok_now, read_failed); }
    void write(bool ok_now) { note(ok_now, write_failed); }

private:
    void note(bool ok_now, bool& flag) {
        if (ok_now || !this->ok()) return;
        flag = true;
        reason = gdal_reason();
    }
};
// Creates the GeoTIFF of an output under its temporary name; a refusal is
// reported as the target's write failure. `with_mask` gives it a mask of its
// own inside the file, written through output_mask; `signed_bytes` keeps a
// source's signed 8-bit samples signed.
GDALDatasetH create_output(const RasterOutputFile& file, int32_t width, int32_t height,
                           int32_t bands, int32_t type, const double* gt, const std::string& wkt,
                           std::string& message, bool with_mask = false, bool signed_bytes = false);
// The same at a path of the caller's (a file of a folder made safe as a
// whole), its failures reported for `target`.
GDALDatasetH create_output_at(const std::string& path, const std::string& target, int32_t width, int32_t height,
                              int32_t bands, int32_t type, const double* gt, const std::string& wkt,
                              std::string& message, bool with_mask = false, bool signed_bytes = false);
// The mask a raster keeps of its own (a GeoTIFF's internal mask, a .msk
// beside it): null when what is valid comes from nodata, an alpha band or
// nothing. Tools that copy pixels copy it with them, as GDAL's copies do.
GDALRasterBandH own_dataset_mask(GDALDatasetH ds);
// The mask create_output made for an output; null when it has none.
GDALRasterBandH output_mask(GDALDatasetH out);
// Copies the window (col, row, w, h) of a source mask to an output mask from
// its corner, a strip at a time; a failed read or write is noted in `copy`.
void copy_mask_window(GDALRasterBandH src, int32_t col, int32_t row, int32_t w, int32_t h,
                      GDALRasterBandH dst, CopyOutcome& copy);
// Closes the output dataset, false when its copy or its close failed; the
// message names the source for a failed read and the target for a failed
// write.
bool close_raster_output(GDALDatasetH h, const CopyOutcome& copy, const std::string& source_path,
                         const std::string& target, std::string& message);
// The same, and commits the output's file, or removes it.
bool finish_raster_output(GDALDatasetH h, RasterOutputFile& file, const CopyOutcome& copy,
                          const std::string& source_path, std::string& message);

// Reads a source window given in floating pixel coordinates into a buffer of
// bw x bh samples (nearest neighbour), so that block seams do not shift the
// picture. Falls back to an integer window when the Ex entry is missing.
bool read_band_window_f(GDALRasterBandH band, double x, double y, double w, double h, void* buf,
                        int bw, int bh, GDALDataType type, GSpacing pixel_space = 0,
                        GSpacing line_space = 0);
bool read_dataset_window_f(GDALDatasetH ds, double x, double y, double w, double h, void* buf,
                           int bw, int bh, GDALDataType type, int band_count, int* band_map,
                           GSpacing pixel_space, GSpacing line_space, GSpacing band_space);

// Copies what a band is: its colour table and colour interpretation (a
// fourth band of near infrared must not become the alpha, nor grey bands red,
// green and blue, as a new GeoTIFF guesses from its band count), and the
// scale, offset, unit and description that turn its numbers into heights.
void copy_band_meaning(GDALRasterBandH src, GDALRasterBandH dst);
// The colour table of a band as RGB triples, index by index (at most 65536
// entries); false when the band has none.
bool band_palette_rgb(GDALRasterBandH band, std::vector<uint8_t>& rgb);

// Rows of a whole-width strip that keep its buffer within 64 MiB, at most
// max_rows and at least one, so that memory stays bounded however wide a
// raster is.
int strip_rows_within(int64_t width, int bands, int sample_bytes, int max_rows);

// Reads a whole small file; false when it cannot be read.
bool raster_read_small_file(const std::string& path, std::string& out, size_t limit);
// Writes bytes through a temporary name and renames it over the target;
// with `unchanged`, only while the target is still the file it tells.
bool raster_write_file(const std::string& path, const std::string& bytes,
                       const FileIdentity* unchanged = nullptr);

// Takes the lock of a file about to be changed in place, from its first read
// to its replacement; false with "文件正被另一次运行修改…" when another run
// holds it, or the folder's own refusal.
bool lock_for_edit(FileEditLock& lock, const std::string& path, std::string& message);

// A value from a form or a caller made a safe int: NaN gives fallback,
// infinities and large values clamp.
int32_t raster_clamp_int(double v, int32_t lo, int32_t hi, int32_t fallback);

}  // namespace lq
