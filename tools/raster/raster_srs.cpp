#include "tools/raster/raster_srs.h"

#include "core/crs/osr_ops.h"
#include "core/gdal/gdal_api.h"
#include "tools/raster/raster_common.h"
#include "tools/raster/raster_tools.h"

#include <algorithm>
#include <cmath>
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

std::string polygon_file_definition(const std::string& polygon_file) {
    std::string text;
    if (!raster_read_small_file(raster_side_file(polygon_file, ".prj"), text, 65536)) return {};
    return wkt_from_file_text(text);
}

bool rings_into_raster_system(const std::vector<Ring>& rings, const std::string& rings_wkt,
                              const std::string& raster_wkt, const std::string& role,
                              RingsOverRaster& result, std::string& msg) {
    return rings_into_system(rings, rings_wkt, raster_wkt, role, "影像", result, msg);
}

}  // namespace lq
