#include "tools/raster/raster_tools.h"

#include "core/gdal/raster_dataset.h"
#include "tools/raster/raster_common.h"
#include "tools/raster/raster_io.h"
#include "tools/raster/raster_srs.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace lq {

namespace {
const char* kNoInference = "无法从名称推断坐标系（需含 CGCS2000/GK/zone 或 WGS）";
const char* kDone = "坐标系统已标准化，投影定义已更新";
const char* kWgs84 =
    "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
    "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]]";

bool contains(const std::string& s, const char* w) { return s.find(w) != std::string::npos; }

// The zone number that follows the word "zone", separated from it by at most
// a few blanks, underscores or hyphens; 0 when there is none. Digits further
// away belong to something else (a central meridian such as "CM_117E").
int zone_after_word(const std::string& low) {
    size_t p = low.find("zone");
    if (p == std::string::npos) return 0;
    p += 4;
    int seps = 0;
    while (p < low.size() && (low[p] == ' ' || low[p] == '_' || low[p] == '-') && seps < 3)
        ++p, ++seps;
    if (p >= low.size() || low[p] < '0' || low[p] > '9') return 0;
    long v = 0;
    while (p < low.size() && low[p] >= '0' && low[p] <= '9' && v < 100000) v = v * 10 + (low[p++] - '0');
    return v > 100000 ? 0 : int(v);
}

std::string name_of_definition(const std::string& def) {
    std::string name = wkt_quoted_name(wkt_section(def, "PROJCS"));
    if (name.empty()) name = wkt_quoted_name(wkt_section(def, "GEOGCS"));
    // Placeholder definitions often come as a local system whose name is the
    // only thing that still tells the zone.
    if (name.empty()) name = wkt_quoted_name(wkt_section(def, "LOCAL_CS"));
    return name;
}

bool is_geographic_text(const std::string& wkt) { return wkt.rfind("GEOGCS[", 0) == 0; }

// A geographic definition never replaces a projected one, and never lands
// on a raster whose coordinates cannot be degrees.
bool acceptable(const std::string& present, const std::string& candidate, const RasterInfo* info) {
    if (candidate.empty()) return false;
    if (!is_geographic_text(candidate)) return true;
    if (!present.empty() && srs_is_projected(present)) return false;
    if (info && info->has_geotransform) {
        double xs[2] = {info->origin_x, info->origin_x + info->width * info->pixel_width};
        double ys[2] = {info->origin_y, info->origin_y + info->height * info->pixel_height};
        for (double x : xs)
            if (std::fabs(x) > 360.0) return false;
        for (double y : ys)
            if (std::fabs(y) > 90.0) return false;
    }
    return true;
}

std::string infer(const std::string& path, const std::string& present, const RasterInfo* info) {
    std::string def = crs_wkt_from_name(name_of_definition(present));
    if (acceptable(present, def, info)) return def;
    def = crs_wkt_from_name(raster_file_name(path));
    if (acceptable(present, def, info)) return def;
    return {};
}
}  // namespace

std::string crs_wkt_from_name(const std::string& name) {
    if (name.empty()) return {};
    std::string low = name;
    for (char& c : low)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    int zone = zone_after_word(low);
    bool six = contains(low, "6_degree") || contains(low, "6-degree") || contains(low, "6 degree");
    bool gk = contains(low, "gauss") || contains(low, "gk");
    bool cgcs = contains(low, "cgcs2000");
    bool wgs = contains(low, "wgs");
    int max_zone = six ? 60 : 120;
    if (cgcs && gk && zone >= 1 && zone <= max_zone) {
        // Whole numbers printed with one decimal, without the C library's
        // locale-dependent float formatting.
        std::string fe = std::to_string(zone * 1000000LL + 500000LL) + ".0";
        std::string cm = std::to_string(six ? zone * 6LL - 3 : zone * 3LL) + ".0";
        char buf[1024];
        std::snprintf(buf, sizeof buf,
                      "PROJCS[\"CGCS2000_%s_Degree_GK_Zone_%d\",GEOGCS[\"GCS_China_Geodetic_"
                      "Coordinate_System_2000\",DATUM[\"D_China_2000\",SPHEROID[\"CGCS2000\","
                      "6378137.0,298.257222101]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\","
                      "0.0174532925199433]],PROJECTION[\"Gauss_Kruger\"],PARAMETER[\"False_"
                      "Easting\",%s],PARAMETER[\"False_Northing\",0.0],PARAMETER[\"Central_"
                      "Meridian\",%s],PARAMETER[\"Scale_Factor\",1.0],PARAMETER[\"Latitude_Of_"
                      "Origin\",0.0],UNIT[\"Meter\",1.0]]",
                      six ? "6" : "3", zone, fe.c_str(), cm.c_str());
        return buf;
    }
    if (wgs) return kWgs84;
    return {};
}

std::string wkt_section(const std::string& text, const char* keyword) {
    std::string key = std::string(keyword) + "[";
    size_t p = text.find(key);
    if (p == std::string::npos) return {};
    size_t start = p + key.size();
    if (start >= text.size()) return {};
    int depth = 1;
    for (size_t i = start; i < text.size(); ++i) {
        if (text[i] == '[') ++depth;
        else if (text[i] == ']' && --depth == 0) return text.substr(start, i - start);
    }
    return {};
}

std::string wkt_quoted_name(const std::string& text) {
    size_t a = text.find('"');
    if (a == std::string::npos) return {};
    size_t b = text.find('"', a + 1);
    if (b == std::string::npos) return {};
    return text.substr(a + 1, b - a - 1);
}

bool tool_crs_standardise(const std::string& path, bool vector, std::string& msg) {
    if (path.empty()) {
        msg = "未指定文件";
        return false;
    }
    if (vector) {
        std::string name = raster_file_name(path);
        size_t d = name.rfind('.');
        std::string prj = path.substr(0, path.size() - name.size()) +
                          (d == std::string::npos ? name : name.substr(0, d)) + ".prj";
        std::string present;
        if (raster_read_small_file(prj, present, 1023)) {
            size_t nl = present.find('\n');
            if (nl != std::string::npos) present.resize(nl + 1);
        } else {
            present.clear();
        }
        std::string def = infer(path, present, nullptr);
        if (def.empty()) {
            msg = kNoInference;
            return false;
        }
        if (!raster_write_file(prj, def)) {
            msg = "写入 .prj 失败";
            return false;
        }
        msg = kDone;
        return true;
    }
    std::string present;
    RasterInfo info;
    bool have_info = false;
    {
        GdalDataset ds;
        if (open_raster(ds, path) && read_raster_info(ds, info)) {
            present = info.projection_wkt;
            have_info = true;
        }
    }
    std::string def = infer(path, present, have_info ? &info : nullptr);
    if (def.empty()) {
        msg = kNoInference;
        return false;
    }
    if (!define_projection(path, def, msg)) return false;
    msg = kDone;
    return true;
}

}  // namespace lq
