#include "core/crs/osr_ops.h"

#include "core/gdal/gdal_handles.h"

#include <cctype>
#include <charconv>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace lq {

namespace {

int32_t epsg_digits(const std::string& code) {
    int32_t v = 0;
    const char* end = code.data() + code.size();
    auto r = std::from_chars(code.data(), end, v);
    return !code.empty() && r.ec == std::errc() && r.ptr == end && v > 0 ? v : 0;
}

// The EPSG code of a node (null: the root), 0 for another authority's.
int32_t node_epsg(const SpatialRef& s, const char* node) {
    return s.authority_name(node) == "EPSG" ? epsg_digits(s.authority_code(node)) : 0;
}

int32_t root_epsg(OGRSpatialReferenceH h) {
    GdalApi& g = gdal();
    const char* auth = g.OSRGetAuthorityName ? g.OSRGetAuthorityName(h, nullptr) : nullptr;
    const char* code = g.OSRGetAuthorityCode ? g.OSRGetAuthorityCode(h, nullptr) : nullptr;
    return auth && code && std::string(auth) == "EPSG" ? epsg_digits(code) : 0;
}

// Only the root's code names the system: the codes inside a definition are
// its datum's, its ellipsoid's or its units' (9001 is the metre), and a
// definition of the user's own keeps those with no code of its own.
void identify_epsg(const SpatialRef& s, SrsFacts& f) {
    GdalApi& g = gdal();
    f.epsg = node_epsg(s, nullptr);
    if (f.epsg > 0) {
        f.confidence = 100;
        return;
    }
    if (f.kind == SrsKind::local) return;
    // OSR recognises a definition that leaves its code out when it is one
    // of the systems it knows by their parameters (a UTM zone on WGS 84 or
    // NAD 83, the common geographic systems) and puts the code at its root.
    if (f.kind != SrsKind::compound && g.OSRAutoIdentifyEPSG && g.OSRAutoIdentifyEPSG(s.get()) == OGRERR_NONE) {
        const char* node = f.kind == SrsKind::projected ? "PROJCS" : f.kind == SrsKind::geographic_2d ? "GEOGCS" : nullptr;
        const int32_t code = node ? node_epsg(s, node) : 0;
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
    OGRSpatialReferenceH* m = g.OSRFindMatches(s.get(), nullptr, &n, &conf);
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
    free_gdal_memory(conf);
}

bool import_text(SpatialRef& s, const std::string& text) { return s.import_wkt(wkt_from_file_text(text)); }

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

namespace {
bool osr_reads_definitions() { return gdal_ready(&GdalApi::OSRNewSpatialReference, &GdalApi::OSRImportFromWkt); }

// Reads the definition into s and says what kind of system it is; false
// when it does not parse.
bool classify(const std::string& wkt, SpatialRef& s, SrsFacts& f) {
    if (!s || !import_text(s, wkt)) return false;
    GdalApi& g = gdal();
    const int axes = g.OSRGetAxesCount ? g.OSRGetAxesCount(s.get()) : 2;
    if (s.is(g.OSRIsCompound)) f.kind = SrsKind::compound;
    else if (s.is(g.OSRIsProjected)) f.kind = SrsKind::projected;
    else if (s.is(g.OSRIsGeocentric)) f.kind = SrsKind::geocentric;
    else if (s.is(g.OSRIsGeographic)) f.kind = axes >= 3 ? SrsKind::geographic_3d : SrsKind::geographic_2d;
    else if (s.is(g.OSRIsLocal)) f.kind = SrsKind::local;
    else f.kind = SrsKind::other;
    // OSR answers for a compound system's horizontal part.
    f.horizontal = f.kind != SrsKind::compound ? f.kind
                   : s.is(g.OSRIsProjected)   ? SrsKind::projected
                   : s.is(g.OSRIsGeographic)  ? SrsKind::geographic_2d
                                              : SrsKind::other;
    return true;
}
}  // namespace

SrsKind srs_kind(const std::string& wkt) {
    SrsFacts f;
    if (wkt.empty() || !osr_reads_definitions()) return f.kind;
    SpatialRef s;
    classify(wkt, s, f);
    return f.kind;
}

SrsFacts srs_facts(const std::string& wkt) {
    SrsFacts f;
    if (wkt.empty() || !osr_reads_definitions()) return f;
    SpatialRef s;
    if (!classify(wkt, s, f)) return f;
    f.name = s.name();
    if (gdal().OSRGetLinearUnits) {
        char* unit = nullptr;  // OSR's own text, not the caller's
        gdal().OSRGetLinearUnits(s.get(), &unit);
        if (unit) f.linear_unit = unit;
    }
    identify_epsg(s, f);
    return f;
}

bool srs_same(const std::string& a, const std::string& b) {
    if (a == b) return true;
    if (a.empty() || b.empty() ||
        !gdal_ready(&GdalApi::OSRNewSpatialReference, &GdalApi::OSRImportFromWkt, &GdalApi::OSRIsSame))
        return false;
    SpatialRef sa, sb;
    return sa && sb && import_text(sa, a) && import_text(sb, b) && gdal().OSRIsSame(sa.get(), sb.get()) != 0;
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
    if (!gdal_bound(&GdalApi::OSRNewSpatialReference, &GdalApi::OSRImportFromWkt,
                    &GdalApi::OCTNewCoordinateTransformation, &GdalApi::OCTTransform)) {
        message = "GDAL 缺少坐标转换接口";
        return false;
    }
    SpatialRef src, dst;
    if (!src || !dst) {
        message = "创建空间参考失败";
        return false;
    }
    if (!import_text(src, src_wkt) || !import_text(dst, dst_wkt)) {
        message = "解析 WKT 失败";
        return false;
    }
    const CoordTransform ct(src, dst);
    if (!ct) {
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
    for (size_t off = 0; ok && off < n; off += 1024) {
        const int cnt = int(std::min<size_t>(1024, n - off));
        ok = ct.transform(cnt, xs.data() + off, ys.data() + off, zs.data() + off);
        // A point outside the projection's domain must fail, never come
        // back as an infinite coordinate.
        for (int i = 0; i < cnt && ok; ++i)
            if (!std::isfinite(xs[off + i]) || !std::isfinite(ys[off + i])) ok = false;
    }
    if (!ok) {
        message = "坐标转换失败";
        return false;
    }
    for (size_t i = 0; i < n; ++i) points[i] = {xs[i], ys[i]};
    return true;
}

bool epsg_to_wkt_osr(int32_t code, std::string& wkt, std::string& message) {
    if (!load_gdal()) {
        message = "GDAL 不可用";
        return false;
    }
    if (!gdal_bound(&GdalApi::OSRNewSpatialReference, &GdalApi::OSRSetFromUserInput, &GdalApi::OSRExportToWkt)) {
        message = "GDAL 缺少坐标系接口";
        return false;
    }
    const std::string text = "EPSG:" + std::to_string(code);
    SpatialRef s;
    if (!s) {
        message = "创建空间参考失败";
        return false;
    }
    if (code <= 0 || !s.import_definition(text)) {
        message = "无法解析 " + text;
        return false;
    }
    char* out = nullptr;
    const bool exported = gdal().OSRExportToWkt(s.get(), &out) == OGRERR_NONE && out;
    std::string result = take_gdal_text(out);
    if (!exported) {
        message = "WKT 导出失败";
        return false;
    }
    wkt = std::move(result);
    return true;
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
    if (!gdal_bound(&GdalApi::OSRNewSpatialReference, &GdalApi::OSRSetFromUserInput, &GdalApi::OSRExportToWkt))
        return {};
    SpatialRef s;
    return s && s.import_definition(definition) ? s.wkt() : std::string();
}

bool crs_description(const std::string& wkt, std::string& description, std::string& message) {
    if (!load_gdal()) {
        message = "GDAL 不可用";
        return false;
    }
    if (!gdal_bound(&GdalApi::OSRNewSpatialReference, &GdalApi::OSRImportFromWkt)) {
        message = "GDAL 缺少坐标系接口";
        return false;
    }
    SpatialRef s;
    if (!s) {
        message = "创建空间参考失败";
        return false;
    }
    if (!import_text(s, wkt)) {
        message = "解析 WKT 失败";
        return false;
    }
    const bool projected = s.is(gdal().OSRIsProjected);
    description = projected ? "投影坐标系\n" : "地理坐标系\n";
    auto line = [&](const char* label, const std::string& v) {
        if (!v.empty()) description += label + v + "\n";
    };
    line("名称: ", s.name());
    // The code of the system itself, else that of its geographic base,
    // which a projection of the user's own keeps.
    std::string code = s.authority_code(projected ? "PROJCS" : "GEOGCS");
    if (code.empty()) code = s.authority_code("GEOGCS");
    line("EPSG: ", code);
    std::string unit = s.attribute(projected ? "PROJCS|UNIT" : "GEOGCS|UNIT");
    if (unit.empty()) unit = s.attribute("GEOGCS|UNIT");
    line("单位: ", unit);
    if (projected) line("参数: ", s.attribute("PROJCS|PARAMETER"));
    line("基准面: ", s.attribute("DATUM"));
    line("椭球: ", s.attribute("SPHEROID"));
    return true;
}

}  // namespace lq
