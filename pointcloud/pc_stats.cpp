/*
 * Turns a loaded cloud into one report string and leaves the cloud unchanged. The extents, the
 * planar area, the density and a histogram of class codes are worked out first. Mode 1 then
 * formats them as comma-separated rows and returns early; other modes go on to the aligned text,
 * which also names units, source and LAS header details.
 */
#include "pointcloud/pc_stats.h"

#include "pointcloud/las_crs.h"
#include "pointcloud/pc_classes.h"

namespace lq {

// An empty cloud is not refused: it gets a complete report with zero extents, area, density and
// count. Lines end in CR LF in both forms.
std::string pc_stats_report(const PointCloud& c, int32_t mode) {
    const int64_t n = c.size();
    double mn[3] = {0, 0, 0}, mx[3] = {0, 0, 0};
    bool valid = false;
    if (n >= 1) {
        // Bounds are scanned in place rather than on a copy of the coordinates.
        pc_get_bounds(c, mn, mx);
        valid = true;
    }
    double dx = 0, dy = 0, dz = 0, area = 0, density = 0;
    if (valid) {
        dx = mx[0] - mn[0];
        dy = mx[1] - mn[1];
        dz = mx[2] - mn[2];
        // The area is that of the bounding rectangle, not of the ground covered: 1,000 points over
        // 20 by 10 give 200 and a density of 5.
        area = dx * dy;
        // Points on one spot or on a line along an axis have no area; their density is reported as
        // 0 instead of dividing by nearly nothing.
        density = area > 1e-9 ? static_cast<double>(n) / area : 0;
    } else {
        mn[0] = mn[1] = mn[2] = mx[0] = mx[1] = mx[2] = 0;
    }
    // every code as it is: a code above 31 is a class of its own
    int64_t hist[256] = {0};
    // A byte cannot index past 255, so no range check is needed.
    for (uint8_t k : c.classification) ++hist[k];
    const bool rgb = !c.rgb.empty(), inten = !c.intensity.empty(), cls = !c.classification.empty(),
               gps = !c.gps_time.empty();
    // The share is of the whole cloud, 50 of 200 points giving 25, and 0 when there are no points.
    auto pct = [&](int64_t v) { return n > 0 ? v * 100.0 / static_cast<double>(n) : 0.0; };
    std::string r;
    if (mode == 1) {
        r += "项目,值\r\n";
        r += pc_format("点数,%lld\r\n", static_cast<long long>(n));
        r += pc_format("范围X,%.4f,%.4f\r\n", mn[0], mx[0]);
        r += pc_format("范围Y,%.4f,%.4f\r\n", mn[1], mx[1]);
        r += pc_format("范围Z,%.4f,%.4f\r\n", mn[2], mx[2]);
        r += pc_format("尺寸,%.4f,%.4f,%.4f\r\n", dx, dy, dz);
        r += pc_format("XY面积,%.4f\r\n", area);
        r += pc_format("平均密度,%.4f\r\n", density);
        r += pc_format("含颜色,%d\r\n", rgb ? 1 : 0);
        r += pc_format("含强度,%d\r\n", inten ? 1 : 0);
        r += pc_format("含分类,%d\r\n", cls ? 1 : 0);
        r += pc_format("含GPS时间,%d\r\n", gps ? 1 : 0);
        r += pc_format("源类型,%s\r\n", pc_source_type_name(c.source_type));
        r += "\r\n类别编码,类别名称,点数,占比%\r\n";
        for (int k = 0; k < 256; ++k)
            if (hist[k] > 0)
                r += pc_format("%d,%s,%lld,%.4f\r\n", k, pc_class_code_name(k).c_str(), static_cast<long long>(hist[k]),
                               pct(hist[k]));
        return r;
    }
    std::string rule;
    for (int i = 0; i < 29; ++i) rule += "─";
    rule += "\r\n";
    r += "点云统计报表\r\n";
    r += rule;
    r += pc_format("点数        : %lld（%s）\r\n", static_cast<long long>(n), format_point_count(n).c_str());
    // x and y in the unit of the cloud's own system
    const char* unit = las_horizontal_unit(c.header);
    r += pc_format("范围 X      : %.4f ~ %.4f  （跨度 %s）\r\n", mn[0], mx[0], las_length_text(dx, unit, 4).c_str());
    r += pc_format("范围 Y      : %.4f ~ %.4f  （跨度 %s）\r\n", mn[1], mx[1], las_length_text(dy, unit, 4).c_str());
    r += pc_format("范围 Z      : %.4f ~ %.4f  （跨度 %.4f m）\r\n", mn[2], mx[2], dz);
    r += pc_format("XY 面积     : %.4f %s2\r\n", area, unit);
    r += pc_format("平均密度    : %.4f 点/%s2\r\n", density, unit);
    r += pc_format("源文件类型  : %s\r\n", pc_source_type_name(c.source_type));
    if (!c.source_path.empty()) r += "源文件      : " + c.source_path + "\r\n";
    r += pc_format("属性        : 颜色=%s 强度=%s 分类=%s GPS时间=%s\r\n", rgb ? "有" : "无",
                   inten ? "有" : "无", cls ? "有" : "无", gps ? "有" : "无");
    if (c.source_type == 1 || c.source_type == 2) {
        r += pc_format("LAS 版本    : 1.%d  点格式 %d  记录长度 %d B\r\n", c.header.version_minor,
                       c.header.point_format, c.header.record_length);
        if (!c.header.wkt.empty()) r += "投影定义    : 头部含 WKT VLR\r\n";
    }
    r += rule;
    r += "类别分布：\r\n";
    bool any = false;
    for (int k = 0; k < 256; ++k)
        if (hist[k] > 0) {
            any = true;
            r += pc_format("  %2d %-12s %10lld 点   %6.2f%%\r\n", k, pc_class_code_name(k).c_str(),
                           static_cast<long long>(hist[k]), pct(hist[k]));
        }
    // Reached with any still false when no class code was counted, which includes a cloud without
    // points.
    if (!any) r += "  （无分类字段）\r\n";
    return r;
}

}  // namespace lq
