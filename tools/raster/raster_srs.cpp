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

std::string polygon_file_definition(const std::string& polygon_file) {
    std::string text;
    if (!raster_read_small_file(raster_side_file(polygon_file, ".prj"), text, 65536)) return {};
    return wkt_from_file_text(text);
}

namespace {

// New vertices along every edge longer than a hundredth of the rings'
// extent (never more than about a million in all): a straight edge of one
// system is a curve in another, and its ends alone would cut the curve's
// chord.
std::vector<Ring> densified(const std::vector<Ring>& rings) {
    double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300, perimeter = 0;
    auto closing = [](const Ring& r) { return r.size() > 1 && (r.back().x != r[0].x || r.back().y != r[0].y); };
    for (const Ring& r : rings) {
        for (size_t i = 0; i < r.size(); ++i) {
            x0 = std::min(x0, r[i].x), x1 = std::max(x1, r[i].x);
            y0 = std::min(y0, r[i].y), y1 = std::max(y1, r[i].y);
            if (i + 1 < r.size()) perimeter += std::hypot(r[i + 1].x - r[i].x, r[i + 1].y - r[i].y);
        }
        if (closing(r)) perimeter += std::hypot(r[0].x - r.back().x, r[0].y - r.back().y);
    }
    const double step = std::max((std::max(x1 - x0, y1 - y0)) / 100.0, perimeter / 1e6);
    if (!(step > 0) || !std::isfinite(step)) return rings;
    std::vector<Ring> out(rings.size());
    for (size_t k = 0; k < rings.size(); ++k) {
        const Ring& r = rings[k];
        Ring& o = out[k];
        o.reserve(r.size());
        for (size_t i = 0; i < r.size(); ++i) {
            o.push_back(r[i]);
            const Point2d* q = i + 1 < r.size() ? &r[i + 1] : (closing(r) ? &r[0] : nullptr);
            if (!q) continue;
            const double len = std::hypot(q->x - r[i].x, q->y - r[i].y);
            const double parts = std::ceil(len / step);
            for (double j = 1; j < parts; ++j)
                o.push_back({r[i].x + (q->x - r[i].x) * j / parts, r[i].y + (q->y - r[i].y) * j / parts});
        }
    }
    return out;
}

}  // namespace

bool rings_into_raster_system(const std::vector<Ring>& rings, const std::string& rings_wkt,
                              const std::string& raster_wkt, const std::string& role,
                              RingsOverRaster& result, std::string& msg) {
    result = RingsOverRaster{};
    const std::string from = wkt_from_file_text(rings_wkt);
    if (from.empty() || raster_wkt.empty() || srs_same(from, raster_wkt)) return true;
    const SrsFacts a = srs_facts(from), b = srs_facts(raster_wkt);
    // A local system ties its numbers to no place on the earth, so there is
    // nothing to transform by: its numbers are taken as they are, as from a
    // polygon without a definition. The same holds for a raster whose own
    // definition cannot be read.
    if (a.kind == SrsKind::local || b.kind == SrsKind::local || b.kind == SrsKind::none) return true;
    if (a.epsg > 0 && a.epsg == b.epsg && a.confidence >= 70 && b.confidence >= 70) return true;
    const std::string raster_label = srs_label(b);
    if (a.kind == SrsKind::none) {
        std::string name = wkt_quoted_name(from);
        msg = "无法识别" + role + " .prj 中的坐标系：" + role + "为" +
              (name.empty() ? std::string("无名称的定义") : "「" + name + "」") + "，影像为 " +
              raster_label + "。请检查" + role + "的 .prj 文件。";
        return false;
    }
    const std::string differ = role + "的坐标系与影像的坐标系不同：" + role + "为 " + srs_label(a) +
                               "，影像为 " + raster_label;
    auto refuse = [&](const std::string& why) {
        msg = differ + "，无法把" + role + "转换到影像的坐标系（" + why + "）。";
        return false;
    };
    if (a.kind == SrsKind::geocentric || b.kind == SrsKind::geocentric)
        return refuse("地心坐标系不是平面或经纬度坐标系");
    std::vector<Ring> dense = densified(rings);
    std::vector<Point2d> points;
    for (const Ring& r : dense) points.insert(points.end(), r.begin(), r.end());
    std::string why;
    if (!transform_points_ogr(from, raster_wkt, points, why)) return refuse(why);
    size_t at = 0;
    for (Ring& r : dense)
        for (Point2d& p : r) p = points[at++];
    result.reprojected = true;
    result.rings = std::move(dense);
    result.note = differ + "，已把" + role + "转换到影像的坐标系。";
    return true;
}

}  // namespace lq
