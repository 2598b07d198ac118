// Small services shared by the raster tools: safe output files, path pieces,
// checked closing of written datasets and floating-window reads.
#pragma once
#include "core/gdal/gdal_api.h"
#include "core/gdal/raster_dataset.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lq {

inline constexpr const char* kSameAsInputMessage = "输出路径与输入相同，请另选输出位置";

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

// A file written under a temporary name in the target's folder and renamed
// over the target only when complete, so that a failed run never leaves a
// half-written output nor damages the file that was there before. Side files
// GDAL writes beside the temporary name (.aux.xml, .msk, .ovr) follow it.
class RasterOutputFile {
public:
    explicit RasterOutputFile(std::string target);
    ~RasterOutputFile();  // removes the temporary file unless committed
    RasterOutputFile(const RasterOutputFile&) = delete;
    RasterOutputFile& operator=(const RasterOutputFile&) = delete;
    const std::string& path() const { return tmp_; }
    const std::string& target() const { return target_; }
    // Renames the temporary file (and its side files) over the target.
    bool commit(std::string& message);
    void discard();

private:
    std::string target_;
    std::string tmp_;
    bool done_ = false;
};

// Closes a dataset that was written and tells whether GDAL reported a write
// failure while flushing or closing it (a full disk would otherwise pass as
// success).
bool close_written_dataset(GDALDatasetH h);
inline std::string write_failed_message(const std::string& path) {
    return "写入输出文件失败（磁盘已满或无写权限）：" + path;
}

// Reads a source window given in floating pixel coordinates into a buffer of
// bw x bh samples (nearest neighbour), so that block seams do not shift the
// picture. Falls back to an integer window when the Ex entry is missing.
bool read_band_window_f(GDALRasterBandH band, double x, double y, double w, double h, void* buf,
                        int bw, int bh, GDALDataType type, GSpacing pixel_space = 0,
                        GSpacing line_space = 0);
bool read_dataset_window_f(GDALDatasetH ds, double x, double y, double w, double h, void* buf,
                           int bw, int bh, GDALDataType type, int band_count, int* band_map,
                           GSpacing pixel_space, GSpacing line_space, GSpacing band_space);

// Creates a GeoTIFF with the per-dataset mask kept inside the file rather
// than in a ".msk" beside it.
GDALDatasetH create_geotiff_internal_mask(const std::string& path, int32_t width, int32_t height,
                                          int32_t bands, int32_t type, const double* gt,
                                          const char* wkt, std::string& message);

// Copies a band's colour table (and so its palette interpretation); a band
// without one is left alone.
void copy_band_palette(GDALRasterBandH src, GDALRasterBandH dst);
// The colour table of a band as RGB triples, index by index (at most 65536
// entries); false when the band has none.
bool band_palette_rgb(GDALRasterBandH band, std::vector<uint8_t>& rgb);

// Rows of a whole-width strip that keep its buffer within 64 MiB, at most
// max_rows and at least one, so that memory stays bounded however wide a
// raster is.
int strip_rows_within(int64_t width, int bands, int sample_bytes, int max_rows);

// Reads a whole small file; false when it cannot be read.
bool raster_read_small_file(const std::string& path, std::string& out, size_t limit);
// Writes bytes through a temporary name and renames it over the target.
bool raster_write_file(const std::string& path, const std::string& bytes);

// A value from a form or a caller made a safe int: NaN gives fallback,
// infinities and large values clamp.
int32_t raster_clamp_int(double v, int32_t lo, int32_t hi, int32_t fallback);

}  // namespace lq
