#include "tools/raster/raster_convert.h"

#include "core/crs/builtin_wkt.h"
#include "core/crs/osr_ops.h"
#include "core/gdal/raster_dataset.h"
#include "tools/raster/raster_common.h"
#include "tools/raster/raster_srs.h"

#include <cstring>
#include <filesystem>

namespace lq {

namespace {
CrsTextRepairFn g_repair = nullptr;

std::string repair(const std::string& text) { return g_repair ? g_repair(text) : gk_zone_from_name(text); }

// The ".prj" beside a file: its last extension replaced, or appended when
// the file name has none.
std::string side_prj(const std::string& path) {
    std::string name = raster_file_name(path);
    size_t d = name.rfind('.');
    std::string base = path.substr(0, path.size() - name.size()) +
                       (d == std::string::npos ? name : name.substr(0, d));
    return base + ".prj";
}

// The definition that travels with a source: its ".prj" when it has one,
// else the dataset's own WKT.
std::string source_crs_text(const std::string& src, const RasterInfo& info) {
    std::string text;
    if (raster_read_small_file(side_prj(src), text, 8191)) {
        size_t z = text.find('\0');
        if (z != std::string::npos) text.resize(z);
    } else {
        text.clear();
    }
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
    // JPEG keeps no colour table: palette indices would come out as grey.
    if (driver == "JPEG") return t == GDT_Byte && (n == 1 || n == 3) && !paletted;
    if (driver == "PNG") return (t == GDT_Byte || t == GDT_UInt16) && n >= 1 && n <= 4;
    return true;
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
    if (!load_gdal() || !g.GDALOpen || !g.GDALClose || !g.GDALGetDriverByName ||
        !g.GDALCreateCopy) {
        message = "GDAL 写能力不可用";
        return false;
    }
    GdalDataset ds;
    if (!open_raster(ds, src)) {
        message = "无法打开源影像: " + src;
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
    RasterOutputFile file(out);
    GDALDatasetH copy = g.GDALCreateCopy(drv, file.path().c_str(), ds.get(), FALSE, nullptr,
                                         nullptr, nullptr);
    if (!copy) {
        file.discard();
        message = "影像转换失败（目标格式不支持该影像的波段数或数据类型）";
        if (ext == ".jpg" || ext == ".jpeg" || ext == ".png")
            message += "：JPEG/PNG 只能存 8 位整数且最多 3 波段，请改选 GeoTIFF 或 IMG";
        else if (ext == ".bmp")
            message += "：BMP 不保留投影与地理坐标，成果请改选 GeoTIFF 或 IMG";
        return false;
    }
    std::string text = source_crs_text(src, info);
    std::string def;
    if (text.size() > 15 && text.find("AUTHORITY[\"EPSG\"") != std::string::npos) {
        // Only the root element's code names the system; the first code in
        // the text may be that of a unit or a prime meridian.
        int code = srs_root_epsg(text);
        if (code >= 1) def = epsg_wkt_or_empty(code);
    }
    if (def.empty()) def = replace_all(text, "Gauss_Kruger", "Transverse_Mercator");
    if (!def.empty() && g.GDALSetProjection) g.GDALSetProjection(copy, def.c_str());
    if (!close_written_dataset(copy)) {
        file.discard();
        message = write_failed_message(out);
        return false;
    }
    if (!file.commit(message)) return false;
    if (!text.empty()) {
        std::string prj = side_prj(out);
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
