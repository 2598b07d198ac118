// Writing raster files through GDAL so that a run either leaves a complete
// output or none: temporary names committed by rename, checked closing that
// never hangs on a full disk, size checks before anything is written, and the
// texts that tell the user what went wrong.
#pragma once
#include "core/gdal/gdal_api.h"
#include "core/platform/platform.h"

#include <cstdint>
#include <string>

namespace lq {

// ---- messages --------------------------------------------------------------
// The one text for an output that could not be written, with the path the
// user chose.
std::string write_failed_message(const std::string& path);
// GDAL's reason for the last failure, as "（GDAL：…）", or "" when it gave none.
std::string gdal_reason();
// write_failed_message with GDAL's reason when there is one.
std::string write_failed_with_reason(const std::string& path);
// "无法打开影像：<path>" with GDAL's reason.
std::string open_failed_message(const std::string& path);
// "读取影像失败：<path>" with GDAL's reason.
std::string read_failed_message(const std::string& path);
// "无法打开矢量数据：<path>" with GDAL's reason, after open_vector failed.
std::string vector_open_failed_message(const std::string& path);
// After GDAL failed a copy it made in one call (a format conversion, the
// levels of a pyramid): read_failed_message for a source that no longer reads
// to its end, else write_failed_message for the target with `reason`. The
// source is only read again when the target's disk still holds `bytes`, so a
// full disk is never answered by reading the whole source.
std::string copy_failed_message(const std::string& source, const std::string& target,
                                const std::string& reason, double bytes);

// ---- GDAL's error state ------------------------------------------------------
// Clears GDAL's last error before a series of writes ...
void reset_gdal_error();
// ... and tells afterwards whether one of them failed.
bool gdal_failed_since_reset();
// GDAL's error number of the last failure (CPLE_*), 0 when none.
int gdal_last_error_number();

// ---- closing ---------------------------------------------------------------------
// Closes a dataset that was written and tells whether everything reached the
// file. `writes_ok` false says a write already failed. After any failure the
// files of the dataset are detached from their descriptors before GDAL closes
// them: GDAL 3.6's libtiff otherwise loops for ever on a full disk, re-reading
// a directory that was never written. A failure found here leaves GDAL's
// reason in *reason when that is still empty.
bool close_written_dataset(GDALDatasetH h, bool writes_ok = true, std::string* reason = nullptr);

// True when the file opens as a raster and every sample of it reads: drivers
// that write through a buffered stream (PNG, JPEG) can leave a short or empty
// file on a full disk without reporting it.
bool raster_reads_back(const std::string& path);

// ---- sizes -----------------------------------------------------------------------
// The largest single output any tool writes.
inline constexpr double kMaxOutputBytes = 1099511627776.0;  // 1 TB
// False, with a message naming the limit, when `bytes` would not fit the
// free space of the disk that holds `target`, or pass kMaxOutputBytes.
bool output_size_acceptable(const std::string& target, double bytes, std::string& message);
// "3.2 GB", "850.0 MB": sizes in messages.
std::string size_text(double bytes);

// ---- temporary names -------------------------------------------------------------
// A file written under a temporary name in the target's folder and renamed
// over the target only when complete, so that a failed run never leaves a
// half-written output nor damages the file that was there before. Side files
// GDAL writes beside the temporary name (.aux.xml, .msk, .ovr) follow it.
// With own_folder the file is written under its own name in a folder of the
// run beside the target, for formats that record the names of their side
// files inside (an ERDAS IMG's spill file): everything written there moves
// out beside the target.
class RasterOutputFile {
public:
    explicit RasterOutputFile(std::string target, bool own_folder = false);
    ~RasterOutputFile();  // removes the temporary file unless committed
    RasterOutputFile(const RasterOutputFile&) = delete;
    RasterOutputFile& operator=(const RasterOutputFile&) = delete;
    const std::string& path() const { return tmp_; }
    const std::string& target() const { return target_; }
    // The target is replaced only when it is still the file `seen` tells:
    // for a copy of the target that was changed and goes back over it,
    // which must not undo what another program did to the target meanwhile.
    void replace_only_unchanged(const FileIdentity& seen);
    // Renames the temporary file (and its side files) over the target.
    bool commit(std::string& message);
    void discard();

private:
    bool move_out_extra_files();
    std::string target_;
    std::string folder_;  // the run's folder, with own_folder
    std::string tmp_;
    bool done_ = false;
    bool guarded_ = false;
    FileIdentity seen_;
};

// "文件在处理期间被其他程序改动，未写回结果（以免丢失那次改动）：<path>"
std::string changed_meanwhile_message(const std::string& path);

}  // namespace lq
