#include "core/crs/ring_systems.h"

#include "core/crs/osr_ops.h"

#include <algorithm>
#include <cmath>

namespace lq {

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

bool rings_into_system(const std::vector<Ring>& rings, const std::string& rings_wkt,
                       const std::string& target_wkt, const std::string& role, const std::string& target,
                       RingsInSystem& result, std::string& msg) {
    result = RingsInSystem{};
    const std::string from = wkt_from_file_text(rings_wkt);
    if (from.empty() || target_wkt.empty() || srs_same(from, target_wkt)) return true;
    const SrsFacts a = srs_facts(from), b = srs_facts(target_wkt);
    // A local system ties its numbers to no place on the earth, so there is
    // nothing to transform by: its numbers are taken as they are, as from a
    // polygon without a definition. The same holds for a target whose own
    // definition cannot be read.
    if (a.kind == SrsKind::local || b.kind == SrsKind::local || b.kind == SrsKind::none) return true;
    if (a.epsg > 0 && a.epsg == b.epsg && a.confidence >= 70 && b.confidence >= 70) return true;
    const std::string target_label = srs_label(b);
    if (a.kind == SrsKind::none) {
        std::string name = wkt_quoted_name(from);
        msg = "无法识别" + role + " .prj 中的坐标系：" + role + "为" +
              (name.empty() ? std::string("无名称的定义") : "「" + name + "」") + "，" + target + "为 " +
              target_label + "。请检查" + role + "的 .prj 文件。";
        return false;
    }
    const std::string differ = role + "的坐标系与" + target + "的坐标系不同：" + role + "为 " + srs_label(a) +
                               "，" + target + "为 " + target_label;
    auto refuse = [&](const std::string& why) {
        msg = differ + "，无法把" + role + "转换到" + target + "的坐标系（" + why + "）。";
        return false;
    };
    if (a.kind == SrsKind::geocentric || b.kind == SrsKind::geocentric)
        return refuse("地心坐标系不是平面或经纬度坐标系");
    std::vector<Ring> dense = densified(rings);
    std::vector<Point2d> points;
    for (const Ring& r : dense) points.insert(points.end(), r.begin(), r.end());
    std::string why;
    if (!transform_points_ogr(from, target_wkt, points, why)) return refuse(why);
    size_t at = 0;
    for (Ring& r : dense)
        for (Point2d& p : r) p = points[at++];
    result.reprojected = true;
    result.rings = std::move(dense);
    result.note = differ + "，已把" + role + "转换到" + target + "的坐标系。";
    return true;
}

}  // namespace lq
