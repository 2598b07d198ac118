#include "tools/raster/raster_srs.h"

#include "core/gdal/gdal_api.h"

#include <cstdlib>

namespace lq {

namespace {
struct Srs {
    OGRSpatialReferenceH h = nullptr;
    Srs() {
        auto& g = gdal();
        if (g.OSRNewSpatialReference) h = g.OSRNewSpatialReference(nullptr);
    }
    ~Srs() {
        if (h && gdal().OSRDestroySpatialReference) gdal().OSRDestroySpatialReference(h);
    }
    Srs(const Srs&) = delete;
    Srs& operator=(const Srs&) = delete;
    bool from_wkt(const std::string& wkt) {
        auto& g = gdal();
        if (!h || !g.OSRImportFromWkt || wkt.empty()) return false;
        char* p = const_cast<char*>(wkt.c_str());
        if (g.OSRImportFromWkt(h, &p) != OGRERR_NONE) return false;
        traditional();
        return true;
    }
    bool from_epsg(int code) {
        auto& g = gdal();
        if (!h || code <= 0) return false;
        OGRErr e = OGRERR_FAILURE;
        if (g.OSRImportFromEPSG) e = g.OSRImportFromEPSG(h, code);
        else if (g.OSRSetFromUserInput)
            e = g.OSRSetFromUserInput(h, ("EPSG:" + std::to_string(code)).c_str());
        if (e != OGRERR_NONE) return false;
        traditional();
        return true;
    }
    void traditional() {
        if (gdal().OSRSetAxisMappingStrategy)
            gdal().OSRSetAxisMappingStrategy(h, OAMS_TRADITIONAL_GIS_ORDER);
    }
};

void free_gdal_text(char* p) {
    auto& g = gdal();
    if (!p) return;
    if (g.VSIFree) g.VSIFree(p);
    else if (g.GDALFree) g.GDALFree(p);
}
}  // namespace

std::string srs_epsg_wkt(int code) {
    if (code <= 0 || !load_gdal() || !gdal().OSRExportToWkt) return {};
    Srs s;
    if (!s.from_epsg(code)) return {};
    char* out = nullptr;
    std::string r;
    if (gdal().OSRExportToWkt(s.h, &out) == OGRERR_NONE && out) r = out;
    free_gdal_text(out);
    return r;
}

int srs_root_epsg(const std::string& wkt) {
    if (!load_gdal() || !gdal().OSRGetAuthorityCode || !gdal().OSRGetAuthorityName) return 0;
    Srs s;
    if (!s.from_wkt(wkt)) return 0;
    const char* name = gdal().OSRGetAuthorityName(s.h, nullptr);
    const char* code = gdal().OSRGetAuthorityCode(s.h, nullptr);
    if (!name || !code) return 0;
    std::string n = name;
    for (char& c : n)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (n != "EPSG") return 0;
    return std::atoi(code);
}

bool srs_same(const std::string& a, const std::string& b) {
    if (a == b) return true;
    if (!load_gdal() || !gdal().OSRIsSame) return false;
    Srs sa, sb;
    if (!sa.from_wkt(a) || !sb.from_wkt(b)) return false;
    return gdal().OSRIsSame(sa.h, sb.h) != 0;
}

static bool srs_kind(const std::string& wkt, const char* root) {
    if (!load_gdal()) return false;
    Srs s;
    if (!s.from_wkt(wkt)) return false;
    // Exported WKT 1 starts with its root keyword.
    char* out = nullptr;
    bool r = false;
    if (gdal().OSRExportToWkt && gdal().OSRExportToWkt(s.h, &out) == OGRERR_NONE && out)
        r = std::string(out).rfind(root, 0) == 0;
    free_gdal_text(out);
    return r;
}

bool srs_is_geographic(const std::string& wkt) { return srs_kind(wkt, "GEOGCS["); }
bool srs_is_projected(const std::string& wkt) { return srs_kind(wkt, "PROJCS["); }

bool srs_transform_points(const std::string& src_wkt, const std::string& dst_wkt,
                          std::vector<Point2d>& pts, std::string& message) {
    auto& g = gdal();
    if (!load_gdal() || !g.OCTNewCoordinateTransformation || !g.OCTTransform ||
        !g.OCTDestroyCoordinateTransformation) {
        message = "GDAL 坐标转换接口不可用";
        return false;
    }
    Srs s, d;
    if (!s.from_wkt(src_wkt) || !d.from_wkt(dst_wkt)) {
        message = "坐标系定义无法解析";
        return false;
    }
    OGRCoordinateTransformationH ct = g.OCTNewCoordinateTransformation(s.h, d.h);
    if (!ct) {
        message = "无法创建坐标转换";
        return false;
    }
    bool ok = true;
    std::vector<double> xs, ys;
    for (size_t i = 0; ok && i < pts.size(); i += 1024) {
        size_t n = std::min<size_t>(1024, pts.size() - i);
        xs.resize(n);
        ys.resize(n);
        for (size_t k = 0; k < n; ++k) xs[k] = pts[i + k].x, ys[k] = pts[i + k].y;
        ok = g.OCTTransform(ct, int(n), xs.data(), ys.data(), nullptr) != 0;
        for (size_t k = 0; ok && k < n; ++k) pts[i + k] = {xs[k], ys[k]};
    }
    g.OCTDestroyCoordinateTransformation(ct);
    if (!ok) message = "坐标转换失败";
    return ok;
}

}  // namespace lq
