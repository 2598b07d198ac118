#include "tools/raster/raster_tools.h"

#include "core/crs/builtin_wkt.h"
#include "core/crs/osr_ops.h"
#include "core/gdal/raster_dataset.h"
#include "tools/raster/raster_common.h"
#include "tools/raster/raster_io.h"
#include "tools/raster/raster_srs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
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

// What the words of a name tell: a CGCS2000 Gauss-Kruger zone, or WGS 84.
struct NameGuess {
    enum Kind { none, gk_zone, wgs84 } kind = none;
    int zone = 0;
    bool six = false;
};

NameGuess guess_from_name(const std::string& name) {
    NameGuess g;
    std::string low = name;
    for (char& c : low)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    int zone = zone_after_word(low);
    bool six = contains(low, "6_degree") || contains(low, "6-degree") || contains(low, "6 degree");
    bool gk = contains(low, "gauss") || contains(low, "gk");
    int max_zone = six ? 60 : 120;
    if (contains(low, "cgcs2000") && gk && zone >= 1 && zone <= max_zone) {
        g.kind = NameGuess::gk_zone;
        g.zone = zone;
        g.six = six;
    } else if (contains(low, "wgs")) {
        g.kind = NameGuess::wgs84;
    }
    return g;
}

// The x and y range the data covers, when it can be told.
struct DataExtent {
    bool known = false;
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};

DataExtent raster_extent(const RasterInfo& info) {
    DataExtent e;
    if (!info.has_geotransform) return e;
    double gt[6];
    info.geotransform(gt);
    e.x0 = e.y0 = 1e300;
    e.x1 = e.y1 = -1e300;
    for (int k = 0; k < 4; ++k) {
        double c = (k & 1) ? info.width : 0, r = (k & 2) ? info.height : 0;
        double x = gt[0] + c * gt[1] + r * gt[2], y = gt[3] + c * gt[4] + r * gt[5];
        e.x0 = std::min(e.x0, x), e.x1 = std::max(e.x1, x);
        e.y0 = std::min(e.y0, y), e.y1 = std::max(e.y1, y);
    }
    e.known = std::isfinite(e.x0) && std::isfinite(e.x1) && std::isfinite(e.y0) && std::isfinite(e.y1);
    return e;
}

// The bounding box of a Shapefile's header.
DataExtent shapefile_extent(const std::string& shp) {
    DataExtent e;
    std::string head;
    if (!raster_read_small_file(shp, head, 100) || head.size() < 100) return e;
    auto be32 = [&](size_t o) {
        return (uint32_t(uint8_t(head[o])) << 24) | (uint32_t(uint8_t(head[o + 1])) << 16) |
               (uint32_t(uint8_t(head[o + 2])) << 8) | uint32_t(uint8_t(head[o + 3]));
    };
    auto le64 = [&](size_t o) {
        double v;
        std::memcpy(&v, head.data() + o, 8);
        return v;
    };
    if (be32(0) != 9994) return e;
    e.x0 = le64(36), e.y0 = le64(44), e.x1 = le64(52), e.y1 = le64(60);
    e.known = std::isfinite(e.x0) && std::isfinite(e.x1) && std::isfinite(e.y0) &&
              std::isfinite(e.y1) && e.x0 <= e.x1 && e.y0 <= e.y1;
    return e;
}

bool x_within(const DataExtent& e, double lo, double hi) { return e.x0 >= lo && e.x1 <= hi; }

// The definition a name stands for that fits the data: the zone with its
// easting prefix, the same zone without it, or WGS 84 for coordinates that
// can be degrees. "" when the name tells nothing or nothing fits.
std::string fitting_definition(const NameGuess& g, const DataExtent& e, bool present_projected,
                               bool& misfit) {
    if (g.kind == NameGuess::gk_zone) {
        const double prefix = g.zone * 1000000.0;
        const int cm = g.six ? g.zone * 6 - 3 : g.zone * 3;
        if (!e.known || x_within(e, prefix, prefix + 1000000.0))
            return crs_wkt_from_name(std::string("CGCS2000_") + (g.six ? "6" : "3") +
                                     "_Degree_GK_Zone_" + std::to_string(g.zone));
        if (x_within(e, 0.0, 1000000.0)) return cgcs2000_gk_wkt(!g.six, 0, cm);
        misfit = true;
        return {};
    }
    if (g.kind == NameGuess::wgs84) {
        // A geographic definition never replaces a projected one, and never
        // lands on data whose coordinates cannot be degrees.
        if (present_projected) return {};
        if (e.known && !(x_within(e, -180.0, 360.0) && e.y0 >= -90.0 && e.y1 <= 90.0)) {
            misfit = true;
            return {};
        }
        return kWgs84;
    }
    return {};
}

std::string extent_text(const DataExtent& e) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "X %.1f ~ %.1f", e.x0, e.x1);
    return buf;
}

// A definition that OSR parses is the data's own, whether or not an EPSG
// code matches it: it is kept whatever the file is called. Only a missing,
// unparsable or local one is filled in from a name.
bool definition_is_sound(const SrsFacts& f) {
    return f.kind != SrsKind::none && f.kind != SrsKind::local && f.kind != SrsKind::other;
}

// The outcome of the standardisation: a new definition, or the reason why
// the file stays as it is.
struct Decision {
    std::string definition;  // to write
    bool keep = false;       // the present one is sound
    std::string message;
};

Decision decide(const std::string& path, const std::string& present, const DataExtent& extent) {
    Decision d;
    SrsFacts facts = srs_facts(present);
    if (definition_is_sound(facts)) {
        d.keep = true;
        d.message = "坐标系统定义有效，未修改：" + srs_label(facts);
        return d;
    }
    const bool projected = facts.kind == SrsKind::projected;
    bool misfit = false;
    for (const std::string& name : {name_of_definition(present), raster_file_name(path)}) {
        std::string def = fitting_definition(guess_from_name(name), extent, projected, misfit);
        if (!def.empty()) {
            d.definition = def;
            return d;
        }
    }
    d.message = misfit ? "由名称推断的坐标系与数据的坐标范围（" + extent_text(extent) +
                             "）不符，未修改"
                       : kNoInference;
    return d;
}
}  // namespace

std::string crs_wkt_from_name(const std::string& name) {
    if (name.empty()) return {};
    NameGuess g = guess_from_name(name);
    if (g.kind == NameGuess::wgs84) return kWgs84;
    if (g.kind != NameGuess::gk_zone) return {};
    // Whole numbers printed with one decimal, without the C library's
    // locale-dependent float formatting.
    std::string fe = std::to_string(g.zone * 1000000LL + 500000LL) + ".0";
    std::string cm = std::to_string(g.six ? g.zone * 6LL - 3 : g.zone * 3LL) + ".0";
    char buf[1024];
    std::snprintf(buf, sizeof buf,
                  "PROJCS[\"CGCS2000_%s_Degree_GK_Zone_%d\",GEOGCS[\"GCS_China_Geodetic_"
                  "Coordinate_System_2000\",DATUM[\"D_China_2000\",SPHEROID[\"CGCS2000\","
                  "6378137.0,298.257222101]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\","
                  "0.0174532925199433]],PROJECTION[\"Gauss_Kruger\"],PARAMETER[\"False_"
                  "Easting\",%s],PARAMETER[\"False_Northing\",0.0],PARAMETER[\"Central_"
                  "Meridian\",%s],PARAMETER[\"Scale_Factor\",1.0],PARAMETER[\"Latitude_Of_"
                  "Origin\",0.0],UNIT[\"Meter\",1.0]]",
                  g.six ? "6" : "3", g.zone, fe.c_str(), cm.c_str());
    return buf;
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

bool tool_crs_standardise(const std::string& path, bool vector, std::string& msg) {
    if (path.empty()) {
        msg = "未指定文件";
        return false;
    }
    if (vector) {
        std::string prj = raster_side_file(path, ".prj");
        // One run at a time changes a definition, and only the one it read.
        FileEditLock lock;
        if (!lock_for_edit(lock, prj, msg)) return false;
        const FileIdentity seen = file_identity(prj);
        // The whole file: other programs write WKT over several lines, and
        // WKT 2 runs to a few kilobytes.
        std::string present;
        if (!raster_read_small_file(prj, present, 65536)) present.clear();
        Decision d = decide(path, present, shapefile_extent(raster_side_file(path, ".shp")));
        if (d.definition.empty()) {
            msg = d.message;
            return d.keep;
        }
        if (!raster_write_file(prj, d.definition, &seen)) {
            msg = file_identity(prj) != seen ? changed_meanwhile_message(prj) : "写入 .prj 失败（原文件未改动）：" + prj;
            return false;
        }
        msg = kDone;
        return true;
    }
    const std::string real = raster_real_path(path);
    FileEditLock lock;
    if (!lock_for_edit(lock, real, msg)) return false;
    const FileIdentity seen = file_identity(real);
    std::string present;
    RasterInfo info;
    {
        GdalDataset ds;
        if (open_raster(ds, path) && read_raster_info(ds, info)) present = info.projection_wkt;
    }
    Decision d = decide(path, present, raster_extent(info));
    if (d.definition.empty()) {
        msg = d.message;
        return d.keep;
    }
    if (!define_projection(path, d.definition, msg, &seen)) {
        if (msg != changed_meanwhile_message(real)) msg = "坐标系统标准化失败，原文件未改动：" + msg;
        return false;
    }
    msg = kDone;
    return true;
}

}  // namespace lq
