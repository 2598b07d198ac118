/*
 * Opens, describes and creates rasters through the table of GDAL function pointers that gdal()
 * returns, and sorts paths by extension. The open functions load GDAL themselves and hand back a
 * dataset, from which read_raster_info fills a RasterInfo. The creating and band-level helpers do
 * not load it, so their callers must have done so. Entries of the table that may be absent are
 * tested before use, and a missing one ends in an empty field, a skipped step or a failure. The
 * path helpers work on text alone and never touch the disk.
 */
#include "core/gdal/raster_dataset.h"

#include "core/gdal/gdal_output.h"

#include <cmath>
#include <cstring>

namespace lq {

// Tries the path as given, then each converted spelling that differs from it, and returns null
// when none opens. GDAL must be loaded before the call.
static GDALDatasetH open_with_fallbacks(const std::string& path, GDALAccess access) {
    auto& g = gdal();
    GDALDatasetH h = g.GDALOpen(path.c_str(), access);
    if (h) return h;
    std::string acp = utf8_to_acp_path(path);
    if (acp != path) h = g.GDALOpen(acp.c_str(), access);
    if (h) return h;
    std::string sp = utf8_to_short_path(path);
    if (sp != path) h = g.GDALOpen(sp.c_str(), access);
    return h;
}

bool open_raster(GdalDataset& ds, const std::string& path) {
    // Emptied first, so that a failed load or open leaves no earlier dataset that a caller could
    // take for the new one.
    ds.reset();
    if (!load_gdal()) return false;
    ds.reset(open_with_fallbacks(path, GA_ReadOnly));
    return static_cast<bool>(ds);
}

bool open_raster_update(GdalDataset& ds, const std::string& path) {
    ds.reset();
    if (!load_gdal()) return false;
    ds.reset(open_with_fallbacks(path, GA_Update));
    return static_cast<bool>(ds);
}

bool read_raster_info(const GdalDataset& ds, RasterInfo& info) {
    if (!ds || !load_gdal()) return false;
    auto& g = gdal();
    GDALDatasetH h = ds.get();
    // Clears what an earlier raster left, since many fields below are set only when GDAL has a
    // value. When the dataset is empty the function has already returned and info is untouched.
    info = RasterInfo{};
    info.width = g.GDALGetRasterXSize ? g.GDALGetRasterXSize(h) : 0;
    info.height = g.GDALGetRasterYSize ? g.GDALGetRasterYSize(h) : 0;
    info.band_count = g.GDALGetRasterCount ? g.GDALGetRasterCount(h) : 0;
    if (g.GDALGetDatasetDriver && g.GDALGetDriverShortName) {
        GDALDriverH drv = g.GDALGetDatasetDriver(h);
        const char* n = drv ? g.GDALGetDriverShortName(drv) : nullptr;
        if (n && *n) info.driver = n;
    }
    if (const char* wkt = g.GDALGetProjectionRef(h); wkt && *wkt) info.projection_wkt = wkt;
    if (const char* e = g.GDALGetMetadataItem(h, "EPSG", nullptr); e && *e) info.epsg_item = e;
    double gt[6] = {0, 0, 0, 0, 0, 0};
    // Without a usable geotransform the six numbers stay 0 and has_geotransform stays false, so
    // callers must test the flag rather than the numbers. GDAL's order puts the x origin at 0 and
    // the y origin at 3.
    if (g.GDALGetGeoTransform(h, gt) == CE_None && (gt[1] != 0.0 || gt[5] != 0.0)) {
        info.origin_x = gt[0];
        info.pixel_width = gt[1];
        info.rotation_x = gt[2];
        info.origin_y = gt[3];
        info.rotation_y = gt[4];
        info.pixel_height = gt[5];
        info.has_geotransform = true;
    }
    if (info.band_count > 0) {
        GDALRasterBandH b = g.GDALGetRasterBand(h, 1);
        if (b) {
            info.data_type = static_cast<int32_t>(g.GDALGetRasterDataType(b));
            info.overview_count = g.GDALGetOverviewCount(b);
            // overview_sizes can be shorter than overview_count: a null overview ends the list and
            // an empty one is left out. With four overviews of which the second is empty, entry 1
            // of overview_sizes describes overview 2.
            for (int i = 0; i < info.overview_count; ++i) {
                GDALRasterBandH ov = g.GDALGetOverview(b, i);
                if (!ov) break;
                int w = g.GDALGetRasterBandXSize(ov), hh = g.GDALGetRasterBandYSize(ov);
                if (w <= 0 || hh <= 0) continue;
                info.overview_sizes.emplace_back(w, hh);
            }
        }
    }
    // A raster without bands still counts as read, with data_type 0; callers that need samples
    // must look at band_count.
    return info.width > 0 && info.height > 0;
}

// Returns an open dataset that the caller must close, or null with message set. The geotransform
// and projection are optional: a null pointer, or an empty projection, leaves that part out.
GDALDatasetH create_geotiff(const std::string& path, int32_t width, int32_t height,
                            int32_t band_count, int32_t data_type, const double* geotransform,
                            const char* projection_wkt, std::string& message, bool signed_bytes) {
    auto& g = gdal();
    GDALDriverH drv = g.GDALGetDriverByName ? g.GDALGetDriverByName("GTiff") : nullptr;
    if (!drv) {
        message = "GDAL 缺少驱动: GTiff";
        return nullptr;
    }
    GDALDatasetH h = nullptr;
    // The option list ends at its first null, so without signed bytes the second slot closes it
    // after BIGTIFF.
    if (g.GDALCreate) {
        // Large outputs need BigTIFF; IF_SAFER keeps small ones classic TIFF.
        const char* opts[] = {"BIGTIFF=IF_SAFER",
                              signed_bytes && data_type == GDT_Byte ? "PIXELTYPE=SIGNEDBYTE" : nullptr, nullptr};
        h = g.GDALCreate(drv, path.c_str(), width, height, band_count,
                         static_cast<GDALDataType>(data_type), const_cast<char**>(opts));
        if (!h) {
            std::string acp = utf8_to_acp_path(path);
            if (acp != path)
                h = g.GDALCreate(drv, acp.c_str(), width, height, band_count,
                                 static_cast<GDALDataType>(data_type), const_cast<char**>(opts));
        }
        if (!h) {
            std::string sp = utf8_to_short_path(path);
            if (sp != path)
                h = g.GDALCreate(drv, sp.c_str(), width, height, band_count,
                                 static_cast<GDALDataType>(data_type), const_cast<char**>(opts));
        }
    }
    if (!h) {
        message = write_failed_with_reason(path);
        return nullptr;
    }
    if (geotransform && g.GDALSetGeoTransform)
        g.GDALSetGeoTransform(h, const_cast<double*>(geotransform));
    if (projection_wkt && *projection_wkt && g.GDALSetProjection)
        g.GDALSetProjection(h, projection_wkt);
    return h;
}

bool raster_signed_bytes(GDALDatasetH ds) {
    auto& g = gdal();
    GDALRasterBandH b1 = ds && g.GDALGetRasterBand ? g.GDALGetRasterBand(ds, 1) : nullptr;
    // Band 1 answers for the whole raster. A band of GDAL's separate Int8 type gives false, as the
    // PIXELTYPE mark is only looked up on Byte bands.
    if (!b1 || !g.GDALGetMetadataItem || g.GDALGetRasterDataType(b1) != GDT_Byte) return false;
    const char* t = g.GDALGetMetadataItem(b1, "PIXELTYPE", "IMAGE_STRUCTURE");
    return t && std::strcmp(t, "SIGNEDBYTE") == 0;
}

bool create_file_gdb(const std::string& path, std::string& message) {
    auto& g = gdal();
    if (!gdal_ready(&GdalApi::GDALGetDriverByName, &GdalApi::GDALCreate)) {
        message = "GDAL 写能力不可用";
        return false;
    }
    GDALDriverH drv = g.GDALGetDriverByName("OpenFileGDB");
    if (!drv) {
        message = "GDAL 缺少驱动: OpenFileGDB";
        return false;
    }
    // Keeps an older error out of the reason appended below.
    reset_gdal_error();
    GDALDatasetH h = g.GDALCreate(drv, path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    if (!h) {
        message = "无法创建文件地理数据库：" + path + gdal_reason();
        return false;
    }
    // The new database is only created here, not handed back open; closing it lets GDAL finish its
    // files before a caller opens the path.
    g.GDALClose(h);
    return true;
}

void copy_nodata(GDALRasterBandH src, GDALRasterBandH dst) {
    auto& g = gdal();
    if (!g.GDALGetRasterNoDataValue || !g.GDALSetRasterNoDataValue || !src || !dst) return;
    int has = 0;
    // A 64-bit integer nodata such as 2^64 - 1 does not survive a double:
    // between bands of the same such type it is copied exactly.
    GDALDataType t = g.GDALGetRasterDataType(src);
    // Bands of different types go through the double below, as do equal types other than the two
    // 64-bit ones. When the source has no nodata, the target keeps whatever it had.
    if (t == g.GDALGetRasterDataType(dst)) {
        if (t == GDT_UInt64 && g.GDALGetRasterNoDataValueAsUInt64 && g.GDALSetRasterNoDataValueAsUInt64) {
            uint64_t v = g.GDALGetRasterNoDataValueAsUInt64(src, &has);
            if (has) g.GDALSetRasterNoDataValueAsUInt64(dst, v);
            return;
        }
        if (t == GDT_Int64 && g.GDALGetRasterNoDataValueAsInt64 && g.GDALSetRasterNoDataValueAsInt64) {
            int64_t v = g.GDALGetRasterNoDataValueAsInt64(src, &has);
            if (has) g.GDALSetRasterNoDataValueAsInt64(dst, v);
            return;
        }
    }
    double v = g.GDALGetRasterNoDataValue(src, &has);
    if (has) g.GDALSetRasterNoDataValue(dst, v);
}

// Sizes follow GDAL's type numbers, and a complex type counts both its parts: 8 (CInt16) is 2 + 2
// = 4 bytes, 11 (CFloat64) is 8 + 8 = 16.
int32_t gdal_type_size(int32_t t) {
    switch (t) {
        case 2: case 3: return 2;
        case 4: case 5: case 6: case 8: return 4;
        case 7: case 9: case 10: return 8;
        case 11: return 16;
        case 12: case 13: return 8;  // UInt64, Int64
        case 14: return 1;           // Int8
        default: break;
    }
    if (t <= 1) return 1;
    // A type newer than this table: trust GDAL when it can size it, else 0
    // so that callers refuse the raster instead of overrunning a buffer.
    if (gdal().GDALGetDataTypeSizeBytes) {
        int s = gdal().GDALGetDataTypeSizeBytes(static_cast<GDALDataType>(t));
        if (s > 0) return s;
    }
    return 0;
}

std::string utf8_to_acp_path(const std::string& utf8) { return utf8; }
std::string utf8_to_short_path(const std::string& utf8) { return utf8; }

std::string path_extension(const std::string& path) {
    // The last dot decides and stays in the result: "a.tar.gz" gives ".gz". A path without a dot
    // gives an empty string, which the tests below treat as no match.
    auto pos = path.rfind('.');
    if (pos == std::string::npos) return {};
    return path.substr(pos);
}

std::string lower_extension(const std::string& path) {
    std::string e = path_extension(path);
    // Only ASCII letters change, so the bytes of other UTF-8 characters pass through whole.
    for (char& c : e)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return e;
}

bool has_extension(const std::string& path, const std::string& ext) {
    // ext needs its leading dot but may be in either case: ".TIF" matches "scan.tif", "tif" does
    // not.
    std::string e = lower_extension(path), x = ext;
    for (char& c : x)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return !e.empty() && e == x;
}

// Only the path is lowered, so entries of the list must be written in lower case with their dot.
static bool ext_in(const std::string& path, std::initializer_list<const char*> list) {
    std::string e = lower_extension(path);
    if (e.empty()) return false;
    for (const char* x : list)
        if (e == x) return true;
    return false;
}

bool is_raster_path(const std::string& p) {
    return ext_in(p, {".tif", ".tiff", ".img", ".jp2", ".jpeg", ".jpg", ".png", ".bmp", ".gif", ".ecw"});
}
bool is_vector_path(const std::string& p) {
    return ext_in(p, {".shp", ".dxf", ".dwg", ".geojson", ".json", ".kml", ".gml", ".gpkg", ".gpx",
                      ".csv", ".topojson"});
}
bool is_model_path(const std::string& p) {
    return ext_in(p, {".osgb", ".osgt", ".osg", ".ive", ".obj", ".ply", ".gltf", ".glb", ".3ds",
                      ".stl", ".fbx"});
}
// Gives 1 for raster, 2 for vector, 3 for model and 0 for none. The three lists share no
// extension, so the order of the tests does not affect the answer.
int32_t classify_path_kind(const std::string& p) {
    if (is_raster_path(p)) return 1;
    if (is_vector_path(p)) return 2;
    if (is_model_path(p)) return 3;
    return 0;
}

}  // namespace lq
