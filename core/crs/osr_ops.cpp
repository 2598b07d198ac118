#include "core/crs/osr_ops.h"

#include "core/gdal/gdal_api.h"

#include <cctype>
#include <charconv>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace lq {

namespace {

void release_srs(OGRSpatialReferenceH h) {
    if (h && gdal().OSRDestroySpatialReference) gdal().OSRDestroySpatialReference(h);
}

void free_gdal_text(char* p) {
    if (!p) return;
    if (gdal().VSIFree)
        gdal().VSIFree(p);
    else if (gdal().GDALFree)
        gdal().GDALFree(p);
}

// GDAL 3 follows the authority's axis order by default, which puts latitude
// (or northing, for the CGCS2000 zones) first; the toolbox always works
// x first.
void traditional_axes(OGRSpatialReferenceH h) {
    if (h && gdal().OSRSetAxisMappingStrategy)
        gdal().OSRSetAxisMappingStrategy(h, OAMS_TRADITIONAL_GIS_ORDER);
}

bool import_wkt(OGRSpatialReferenceH h, const std::string& text) {
    std::string wkt = wkt_from_file_text(text);
    char* p = wkt.data();
    return gdal().OSRImportFromWkt(h, &p) == OGRERR_NONE;
}

std::string authority_code(OGRSpatialReferenceH h, const char* node) {
    if (!gdal().OSRGetAuthorityCode) return {};
    const char* c = gdal().OSRGetAuthorityCode(h, node);
    return c ? c : "";
}

std::string attr_value(OGRSpatialReferenceH h, const char* path) {
    if (!gdal().OSRGetAttrValue) return {};
    const char* v = gdal().OSRGetAttrValue(h, path, 0);
    return v ? v : "";
}

int32_t epsg_digits(const char* code) {
    if (!code) return 0;
    int32_t v = 0;
    const char* end = code + std::strlen(code);
    auto r = std::from_chars(code, end, v);
    return r.ec == std::errc() && r.ptr == end && v > 0 ? v : 0;
}

int32_t root_epsg(OGRSpatialReferenceH h) {
    GdalApi& g = gdal();
    const char* auth = g.OSRGetAuthorityName ? g.OSRGetAuthorityName(h, nullptr) : nullptr;
    const char* code = g.OSRGetAuthorityCode ? g.OSRGetAuthorityCode(h, nullptr) : nullptr;
    return auth && std::string(auth) == "EPSG" ? epsg_digits(code) : 0;
}

// Only the root's code names the system: the codes inside a definition are
// its datum's, its ellipsoid's or its units' (9001 is the metre), and a
// definition of the user's own keeps those with no code of its own.
void identify_epsg(OGRSpatialReferenceH h, SrsFacts& f) {
    GdalApi& g = gdal();
    f.epsg = root_epsg(h);
    if (f.epsg > 0) {
        f.confidence = 100;
        return;
    }
    if (f.kind == SrsKind::local) return;
    // OSR recognises a definition that leaves its code out when it is one
    // of the systems it knows by their parameters (a UTM zone on WGS 84 or
    // NAD 83, the common geographic systems) and puts the code at its root.
    if (f.kind != SrsKind::compound && g.OSRAutoIdentifyEPSG && g.OSRAutoIdentifyEPSG(h) == OGRERR_NONE) {
        const char* node = f.kind == SrsKind::projected ? "PROJCS" : f.kind == SrsKind::geographic_2d ? "GEOGCS" : nullptr;
        const char* auth = node && g.OSRGetAuthorityName ? g.OSRGetAuthorityName(h, node) : nullptr;
        const int32_t code = auth && std::string(auth) == "EPSG" && g.OSRGetAuthorityCode
                                 ? epsg_digits(g.OSRGetAuthorityCode(h, node))
                                 : 0;
        if (code > 0) {
            f.epsg = code;
            f.confidence = kSrsSureMatch;
            return;
        }
    }
    if (!g.OSRFindMatches) return;
    // A definition without its code (an ESRI ".prj") is looked up among the
    // database's systems. GDAL gives 90 and more to a system equal in every
    // parameter and known by that name, and as little as 25 to one that
    // merely shares the method (a projection of the user's own): only the
    // first is the system the definition is.
    int n = 0;
    int* conf = nullptr;
    OGRSpatialReferenceH* m = g.OSRFindMatches(h, nullptr, &n, &conf);
    for (int i = 0; m && i < n; ++i) {
        const int32_t code = root_epsg(m[i]);
        if (code <= 0) continue;
        if (conf && conf[i] >= kSrsSureMatch) {
            f.epsg = code;
            f.confidence = conf[i];
        }
        break;
    }
    if (m && g.OSRFreeSRSArray) g.OSRFreeSRSArray(m);
    free_gdal_text(reinterpret_cast<char*>(conf));
}

}  // namespace

int32_t ogr_flat_type(int32_t t) {
    uint32_t u = uint32_t(t) & 0x7FFFFFFFu;
    if (u >= 1000 && u < 4000) u %= 1000;
    return int32_t(u);
}

int32_t ogr_geometry_kind(int32_t ogr_type) {
    switch (ogr_flat_type(ogr_type)) {
    case 1: return 1;
    case 2: return 0;
    case 3: return 2;
    default: return -1;
    }
}

std::string wkt_from_file_text(const std::string& text) {
    size_t a = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    size_t b = text.size();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (a < b && blank(text[a])) ++a;
    while (b > a && blank(text[b - 1])) --b;
    return text.substr(a, b - a);
}

std::string wkt_quoted_name(const std::string& text) {
    size_t a = text.find('"');
    if (a == std::string::npos) return {};
    size_t b = text.find('"', a + 1);
    if (b == std::string::npos) return {};
    return text.substr(a + 1, b - a - 1);
}

SrsFacts srs_facts(const std::string& wkt) {
    SrsFacts f;
    if (wkt.empty() || !load_gdal()) return f;
    GdalApi& g = gdal();
    if (!g.OSRNewSpatialReference || !g.OSRImportFromWkt) return f;
    OGRSpatialReferenceH h = g.OSRNewSpatialReference(nullptr);
    if (!h) return f;
    if (!import_wkt(h, wkt)) {
        release_srs(h);
        return f;
    }
    auto is = [&](int (*fn)(OGRSpatialReferenceH)) { return fn && fn(h) != 0; };
    const int axes = g.OSRGetAxesCount ? g.OSRGetAxesCount(h) : 2;
    if (is(g.OSRIsCompound)) f.kind = SrsKind::compound;
    else if (is(g.OSRIsProjected)) f.kind = SrsKind::projected;
    else if (is(g.OSRIsGeocentric)) f.kind = SrsKind::geocentric;
    else if (is(g.OSRIsGeographic)) f.kind = axes >= 3 ? SrsKind::geographic_3d : SrsKind::geographic_2d;
    else if (wkt.find("LOCAL_CS[") != std::string::npos) f.kind = SrsKind::local;
    else f.kind = SrsKind::other;
    if (g.OSRGetName) {
        const char* n = g.OSRGetName(h);
        if (n) f.name = n;
    }
    identify_epsg(h, f);
    release_srs(h);
    return f;
}

bool srs_same(const std::string& a, const std::string& b) {
    if (a == b) return true;
    if (a.empty() || b.empty() || !load_gdal()) return false;
    GdalApi& g = gdal();
    if (!g.OSRNewSpatialReference || !g.OSRImportFromWkt || !g.OSRIsSame) return false;
    OGRSpatialReferenceH sa = g.OSRNewSpatialReference(nullptr), sb = g.OSRNewSpatialReference(nullptr);
    bool same = false;
    if (sa && sb && import_wkt(sa, a) && import_wkt(sb, b)) {
        traditional_axes(sa);
        traditional_axes(sb);
        same = g.OSRIsSame(sa, sb) != 0;
    }
    release_srs(sa);
    release_srs(sb);
    return same;
}

std::string srs_label(const SrsFacts& f) {
    std::string s = f.name.empty() ? std::string("未命名坐标系") : f.name;
    if (f.epsg > 0) s += "（EPSG:" + std::to_string(f.epsg) + "）";
    return s;
}

bool transform_points_ogr(const std::string& src_wkt, const std::string& dst_wkt,
                          std::vector<Point2d>& points, std::string& message) {
    if (!load_gdal()) {
        message = "GDAL 不可用";
        return false;
    }
    GdalApi& g = gdal();
    if (!g.OSRNewSpatialReference || !g.OSRImportFromWkt || !g.OCTNewCoordinateTransformation ||
        !g.OCTTransform) {
        message = "GDAL 缺少坐标转换接口";
        return false;
    }
    OGRSpatialReferenceH src = g.OSRNewSpatialReference(nullptr);
    OGRSpatialReferenceH dst = g.OSRNewSpatialReference(nullptr);
    if (!src || !dst) {
        release_srs(src);
        release_srs(dst);
        message = "创建空间参考失败";
        return false;
    }
    if (!import_wkt(src, src_wkt) || !import_wkt(dst, dst_wkt)) {
        release_srs(src);
        release_srs(dst);
        message = "解析 WKT 失败";
        return false;
    }
    traditional_axes(src);
    traditional_axes(dst);
    OGRCoordinateTransformationH ct = g.OCTNewCoordinateTransformation(src, dst);
    if (!ct) {
        release_srs(src);
        release_srs(dst);
        message = "创建坐标转换失败（坐标系组合不可转换）";
        return false;
    }
    const size_t n = points.size();
    std::vector<double> xs(n), ys(n), zs(n, 0.0);
    for (size_t i = 0; i < n; ++i) {
        xs[i] = points[i].x;
        ys[i] = points[i].y;
    }
    bool ok = true;
    for (size_t off = 0; off < n; off += 1024) {
        const int cnt = int(std::min<size_t>(1024, n - off));
        if (!g.OCTTransform(ct, cnt, xs.data() + off, ys.data() + off, zs.data() + off)) {
            ok = false;
            break;
        }
        // A point outside the projection's domain must fail, never come
        // back as an infinite coordinate.
        for (int i = 0; i < cnt && ok; ++i)
            if (!std::isfinite(xs[off + i]) || !std::isfinite(ys[off + i])) ok = false;
        if (!ok) break;
    }
    if (ok) {
        for (size_t i = 0; i < n; ++i) points[i] = {xs[i], ys[i]};
    } else {
        message = "坐标转换失败";
    }
    if (g.OCTDestroyCoordinateTransformation) g.OCTDestroyCoordinateTransformation(ct);
    release_srs(src);
    release_srs(dst);
    return ok;
}

bool epsg_to_wkt_osr(int32_t code, std::string& wkt, std::string& message) {
    if (!load_gdal()) {
        message = "GDAL 不可用";
        return false;
    }
    GdalApi& g = gdal();
    if (!g.OSRNewSpatialReference || !g.OSRSetFromUserInput || !g.OSRExportToWkt) {
        message = "GDAL 缺少坐标系接口";
        return false;
    }
    const std::string text = "EPSG:" + std::to_string(code);
    OGRSpatialReferenceH h = g.OSRNewSpatialReference(nullptr);
    if (!h) {
        message = "创建空间参考失败";
        return false;
    }
    if (code <= 0 || g.OSRSetFromUserInput(h, text.c_str()) != OGRERR_NONE) {
        release_srs(h);
        message = "无法解析 " + text;
        return false;
    }
    char* out = nullptr;
    const OGRErr err = g.OSRExportToWkt(h, &out);
    release_srs(h);
    if (err == OGRERR_NONE && out) {
        wkt = out;
        free_gdal_text(out);
        return true;
    }
    free_gdal_text(out);
    message = "WKT 导出失败";
    return false;
}

std::string epsg_wkt_or_empty(int32_t code) {
    return code > 0 ? definition_wkt_or_empty("EPSG:" + std::to_string(code)) : std::string();
}

std::string definition_wkt_or_empty(const std::string& definition) {
    // OSR would also open a file or fetch an address named by the text; a
    // definition read from a user's files is taken only as a code, a WKT or
    // a PROJ string.
    size_t name_end = 0;
    while (name_end < definition.size() &&
           (std::isalnum(static_cast<unsigned char>(definition[name_end])) || definition[name_end] == '_'))
        ++name_end;
    const bool wkt = name_end > 0 && name_end < definition.size() && definition[name_end] == '[';
    const bool code = definition.rfind("EPSG:", 0) == 0 && definition.size() > 5 &&
                      definition.find_first_not_of("0123456789", 5) == std::string::npos;
    if (!wkt && !code && definition.rfind("+proj=", 0) != 0) return {};
    GdalApi& g = gdal();
    if ( !g.OSRNewSpatialReference || !g.OSRSetFromUserInput || !g.OSRExportToWkt)
        return {};
    OGRSpatialReferenceH h = g.OSRNewSpatialReference(nullptr);
    if (!h) return {};
    std::string result;
    if (g.OSRSetFromUserInput(h, definition.c_str()) == OGRERR_NONE) {
        char* out = nullptr;
        if (g.OSRExportToWkt(h, &out) == OGRERR_NONE && out) result = out;
        free_gdal_text(out);
    }
    release_srs(h);
    return result;
}

bool crs_description(const std::string& wkt, std::string& description, std::string& message) {
    if (!load_gdal()) {
        message = "GDAL 不可用";
        return false;
    }
    GdalApi& g = gdal();
    if (!g.OSRNewSpatialReference || !g.OSRImportFromWkt) {
        message = "GDAL 缺少坐标系接口";
        return false;
    }
    OGRSpatialReferenceH h = g.OSRNewSpatialReference(nullptr);
    if (!h) {
        message = "创建空间参考失败";
        return false;
    }
    if (!import_wkt(h, wkt)) {
        release_srs(h);
        message = "解析 WKT 失败";
        return false;
    }
    const bool projected = wkt.find("PROJCS[") != std::string::npos;
    description = projected ? "投影坐标系\n" : "地理坐标系\n";
    auto line = [&](const char* label, const std::string& v) {
        if (!v.empty()) description += label + v + "\n";
    };
    if (g.OSRGetName) {
        const char* n = g.OSRGetName(h);
        line("名称: ", n ? n : "");
    }
    std::string code = authority_code(h, projected ? "PROJCS" : "GEOGCS");
    if (code.empty()) code = authority_code(h, "GEOGCS");
    line("EPSG: ", code);
    std::string unit = attr_value(h, projected ? "PROJCS|UNIT" : "GEOGCS|UNIT");
    if (unit.empty()) unit = attr_value(h, "GEOGCS|UNIT");
    line("单位: ", unit);
    if (projected) line("参数: ", attr_value(h, "PROJCS|PARAMETER"));
    line("基准面: ", attr_value(h, "DATUM"));
    line("椭球: ", attr_value(h, "SPHEROID"));
    release_srs(h);
    return true;
}

}  // namespace lq
