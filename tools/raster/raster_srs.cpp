#include "tools/raster/raster_srs.h"

#include "core/crs/osr_ops.h"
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
        std::string text = wkt_from_file_text(wkt);
        char* p = text.data();
        if (g.OSRImportFromWkt(h, &p) != OGRERR_NONE) return false;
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

bool srs_is_projected(const std::string& wkt) { return srs_kind(wkt, "PROJCS["); }

}  // namespace lq
