#include "tools/raster/raster_convert.h"

#include "core/crs/builtin_wkt.h"
#include "core/crs/osr_ops.h"
#include "core/gdal/raster_dataset.h"
#include "tools/raster/raster_common.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace lq {

namespace {
CrsTextRepairFn g_repair = nullptr;

std::string repair(const std::string& text) { return g_repair ? g_repair(text) : gk_zone_from_name(text); }

// The definition that travels with a source: its ".prj" when it has one,
// else the dataset's own WKT.
std::string source_crs_text(const std::string& src, const RasterInfo& info) {
    std::string text;
    if (raster_read_small_file(raster_side_file(src, ".prj"), text, 8191)) {
        size_t z = text.find('\0');
        if (z != std::string::npos) text.resize(z);
    } else {
        text.clear();
    }
    text = wkt_from_file_text(text);
    if (text.empty()) text = info.projection_wkt;
    return repair(text);
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size())
        s.replace(p, from.size(), to);
    return s;
}

bool type_fits_format(const std::string& driver, const RasterInfo& info, bool paletted) {
    int t = info.data_type, n = info.band_count;
    // JPEG keeps no colour table: a paletted image goes out as its colours.
    if (driver == "JPEG") return t == GDT_Byte && (n == 1 || n == 3 || paletted);
    if (driver == "PNG") return (t == GDT_Byte || t == GDT_UInt16) && n >= 1 && n <= 4;
    if (driver == "BMP") return t == GDT_Byte && (n == 1 || n == 3);
    // The JPEG 2000 codec takes at most 31 bits a sample and no floats.
    if (driver == "JP2OpenJPEG") return t == GDT_Byte || t == GDT_UInt16 || t == GDT_Int16;
    return true;
}

// A virtual copy of a paletted image with the palette's colours as three
// bands, the same as gdal_translate -expand rgb; null when GDAL cannot.
GDALDatasetH expanded_rgb(GDALDatasetH src) {
    auto& g = gdal();
    if (!gdal_bound(&GdalApi::GDALTranslate, &GdalApi::GDALTranslateOptionsNew, &GdalApi::GDALTranslateOptionsFree))
        return nullptr;
    const char* argv[] = {"-of", "VRT", "-expand", "rgb", nullptr};
    GDALTranslateOptions* opt = g.GDALTranslateOptionsNew(const_cast<char**>(argv), nullptr);
    if (!opt) return nullptr;
    GDALDatasetH vrt = g.GDALTranslate("", src, opt, nullptr);
    g.GDALTranslateOptionsFree(opt);
    return vrt;
}

// Bytes of an output that is written without compression; 0 for formats
// that compress (their size cannot be told before they are written).
double raw_output_bytes(const std::string& driver, const RasterInfo& info) {
    if (driver != "GTiff" && driver != "HFA" && driver != "BMP") return 0;
    return double(info.width) * info.height * std::max(info.band_count, 1) *
           std::max(gdal_type_size(std::max(info.data_type, 1)), 1);
}

// GDAL's share of the copy, passed on as whole percents below 100: each
// percent once and never backwards, so a long copy moves the bar about a
// hundred times and the 100 waits until the output has its name.
struct CopyProgress {
    ProgressFn fn;
    void* user;
    int last = -1;
};

int CPL_STDCALL copy_progress(double done, const char*, void* arg) {
    auto* p = static_cast<CopyProgress*>(arg);
    if (!(done >= 0)) return TRUE;  // NaN too
    int percent = done >= 1 ? 99 : int(done * 99);
    if (percent > p->last) {
        p->last = percent;
        report_progress(p->fn, p->user, percent);
    }
    return TRUE;
}
}  // namespace

void set_crs_text_repair(CrsTextRepairFn fn) { g_repair = fn; }

std::string driver_for_output(const std::string& path, std::string* extension) {
    std::string name = raster_file_name(path);
    size_t d = name.rfind('.');
    std::string ext = d == std::string::npos ? std::string() : name.substr(d);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (extension) *extension = ext;
    if (ext == ".tif" || ext == ".tiff") return "GTiff";
    if (ext == ".img") return "HFA";
    if (ext == ".jp2" || ext == ".j2k") return "JP2OpenJPEG";
    if (ext == ".jpg" || ext == ".jpeg") return "JPEG";
    if (ext == ".png") return "PNG";
    if (ext == ".bmp") return "BMP";
    return {};
}

bool convert_raster_format(const std::string& src, const std::string& out, std::string& message,
                           ProgressFn fn, void* user) {
    auto& g = gdal();
    if (!gdal_ready(&GdalApi::GDALGetDriverByName, &GdalApi::GDALCreateCopy)) {
        message = "GDAL 写能力不可用";
        return false;
    }
    GdalDataset ds;
    reset_gdal_error();
    if (!open_raster(ds, src)) {
        message = "无法打开源影像: " + src + gdal_reason();
        return false;
    }
    RasterInfo info;
    read_raster_info(ds, info);
    std::string ext;
    std::string driver_name = driver_for_output(out, &ext);
    if (driver_name.empty()) {
        message = "不支持的目标影像格式: " + ext;
        return false;
    }
    GDALDriverH drv = g.GDALGetDriverByName(driver_name.c_str());
    if (!drv) {
        message = "GDAL 缺少驱动: " + driver_name;
        return false;
    }
    if (raster_output_is_input(out, {src}, message)) return false;
    // GDAL would write a 4-band JPEG as CMYK and a 16-bit one as 12-bit JPEG,
    // both unreadable for most viewers: refuse instead.
    std::vector<uint8_t> palette;
    bool paletted = info.band_count >= 1 &&
                    band_palette_rgb(g.GDALGetRasterBand(ds.get(), 1), palette);
    if (!type_fits_format(driver_name, info, paletted)) {
        message = "目标格式不支持该影像的数据类型或波段数";
        return false;
    }
    const double bytes = raw_output_bytes(driver_name, info);
    if (!output_size_acceptable(out, bytes, message)) return false;
    GdalDataset expanded;
    if (driver_name == "JPEG" && paletted) {
        expanded.reset(expanded_rgb(ds.get()));
        if (!expanded) {
            message = "调色板影像展开为 RGB 失败" + gdal_reason();
            return false;
        }
    }
    // JPEG 2000 can hold every sample exactly: it is written reversibly,
    // not with the lossy default. The codec is named, or the driver would
    // take it from the temporary name and write a bare codestream without
    // the boxes that hold the palette and the georeference.
    const char* jp2_opts[] = {"REVERSIBLE=YES", "QUALITY=100",
                              ext == ".j2k" ? "CODEC=J2K" : "CODEC=JP2", nullptr};
    char** opts = driver_name == "JP2OpenJPEG" ? const_cast<char**>(jp2_opts) : nullptr;
    // An IMG names its spill file inside: it is written under its own name.
    RasterOutputFile file(out, driver_name == "HFA");
    reset_gdal_error();
    CopyProgress progress{fn, user};
    GDALDatasetH copy = g.GDALCreateCopy(drv, file.path().c_str(), expanded ? expanded.get() : ds.get(),
                                         FALSE, opts, fn ? copy_progress : nullptr, &progress);
    if (!copy) {
        file.discard();
        if (gdal_last_error_number() == CPLE_NotSupported) {
            message = "影像转换失败（目标格式不支持该影像的波段数或数据类型）";
            if (ext == ".bmp") message += "：BMP 不保留投影与地理坐标，成果请改选 GeoTIFF 或 IMG";
            message += gdal_reason();
        } else {
            message = copy_failed_message(src, out, gdal_reason(), bytes);
        }
        return false;
    }
    if (gdal_failed_since_reset()) {
        std::string why = gdal_reason();
        close_written_dataset(copy, false);
        file.discard();
        message = copy_failed_message(src, out, why, bytes);
        return false;
    }
    std::string text = source_crs_text(src, info);
    std::string def;
    // A definition that names its own code is written as GDAL knows that
    // code; one that only resembles a system keeps its own parameters.
    if (const SrsFacts facts = srs_facts(text); facts.epsg > 0 && facts.confidence == 100)
        def = epsg_wkt_or_empty(facts.epsg);
    if (def.empty()) def = replace_all(text, "Gauss_Kruger", "Transverse_Mercator");
    if (!def.empty() && g.GDALSetProjection) g.GDALSetProjection(copy, def.c_str());
    std::string why;
    if (!close_written_dataset(copy, true, &why) ||
        (driver_name != "GTiff" && driver_name != "HFA" && !raster_reads_back(file.path()))) {
        file.discard();
        message = write_failed_message(out) + why;
        return false;
    }
    if (!file.commit(message)) return false;
    if (!text.empty()) {
        std::string prj = raster_side_file(out, ".prj");
        std::error_code ec;
        // A Shapefile of the same base name owns that ".prj".
        std::string shp = prj.substr(0, prj.size() - 4) + ".shp";
        if (!std::filesystem::exists(std::filesystem::u8path(shp), ec))
            raster_write_file(prj, text);
    }
    report_progress(fn, user, 100);
    return true;
}

}  // namespace lq
