// Tools 14 to 19: short flows over the point-cloud operations (load, filter,
// thin, merge, report, save) with the result text of each tool, and the
// handlers the catalogue's records call them through.
#include "core/crs/ring_systems.h"
#include "core/gdal/gdal_api.h"
#include "core/gdal/raster_dataset.h"
#include "core/platform/platform.h"
#include "core/text/numbers.h"
#include "core/vector/shp_reader.h"
#include "pointcloud/las_crs.h"
#include "pointcloud/laz.h"
#include "pointcloud/pc_classes.h"
#include "pointcloud/pc_io.h"
#include "pointcloud/pc_merge.h"
#include "pointcloud/pc_raster_tools.h"
#include "pointcloud/pc_stats.h"
#include "pointcloud/pc_writers.h"
#include "pointcloud/voxel_thin.h"
#include "tools/runner/run_tool.h"
#include "tools/runner/tool_ops.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>

namespace lq {

namespace {

int32_t trunc_clamp(double v, int32_t lo, int32_t hi) {
    double t = std::trunc(v);
    if (!(t >= lo)) return lo;
    if (t > hi) return hi;
    return static_cast<int32_t>(t);
}

int32_t choose_format(double value, const std::string& out) {
    double t = std::trunc(value);
    int32_t f = (t >= 0 && t <= 4) ? static_cast<int32_t>(t) : 0;
    int32_t by_ext = pc_format_from_extension(out);
    return by_ext != -1 ? by_ext : f;
}

int32_t format_or_las(const std::string& out) {
    int32_t f = pc_format_from_extension(out);
    return f == -1 ? 0 : f;
}

// Points the readers of this run passed over, for its message.
thread_local int64_t t_unusable_points = 0;

bool load(const std::string& path, PointCloud& c, std::string& msg) {
    if (!pc_load_file(path, c, msg, forward_progress, nullptr)) return false;
    t_unusable_points += c.unusable_points;
    return true;
}

// What the file written in this run did not take of its input's records.
thread_local std::string t_records_note;

bool save(const PointCloud& c, const std::string& out, int32_t format, std::string& msg) {
    if (!pc_save_file(c, out, format, msg, forward_progress, nullptr)) return false;
    t_records_note = pc_records_note(c, format);
    return true;
}

bool ends_with_csv(const std::string& p) {
    if (p.size() < 4) return false;
    std::string e = p.substr(p.size() - 4);
    for (char& ch : e)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return e == ".csv";
}

std::string joined(const std::vector<std::string>& names) {
    std::string s;
    for (const auto& n : names) s += (s.empty() ? "" : "、") + n;
    return s;
}

bool flow_convert(const std::string& in, const std::string& out, int32_t chosen, std::string& msg) {
    PointCloud c;
    if (!load(in, c, msg)) return false;
    const int32_t format = choose_format(chosen, out);
    if (!save(c, out, format, msg)) return false;
    // What the written file holds, and what of the input it could not hold.
    const PcWrittenFields w = pc_written_fields(c, format);
    msg = "转换完成：" + format_point_count(c.size()) + " 点 → " + out + "（" +
          (w.kept.empty() ? std::string("仅写出坐标") : "写出：坐标、" + joined(w.kept)) +
          (w.dropped.empty() ? std::string() : "；该格式未能写出：" + joined(w.dropped)) + "）";
    return true;
}

bool flow_thin(const std::string& in, const std::string& out, double target_points, std::string& msg) {
    PointCloud c;
    if (!load(in, c, msg)) return false;
    if (!c.bounds_valid) pc_compute_bounds(c);
    if (c.size() == 0) {
        msg = "点云为空，无法抽稀";
        return false;
    }
    double t = std::trunc(target_points);
    int64_t target = t >= 9.2e18 ? INT64_MAX : t <= 0 ? 0 : static_cast<int64_t>(t);
    if (target <= 0) {
        msg = "目标点数必须大于 0";
        return false;
    }
    double edge = 0;
    PointCloud thin;
    const int64_t kept = pc_thin_to_target(c, c.min_x, c.min_y, c.min_z, target, edge, thin);
    if (kept < 0) {
        msg = "无法反解抽稀网格边长";
        return false;
    }
    const int64_t n = c.size();
    const char* unit = las_horizontal_unit(c.header);
    pc_clear(c);  // the source is no longer needed while the result is written
    if (!save(thin, out, format_or_las(out), msg)) return false;
    msg = pc_format("抽稀完成：%lld → %lld 点（网格边长 %s）", static_cast<long long>(n),
                    static_cast<long long>(kept), las_length_text(edge, unit, 4).c_str());
    return true;
}

bool flow_by_class(const std::string& in, const std::string& out, int32_t point_class, int32_t chosen,
                   std::string& msg) {
    PointCloud c;
    if (!load(in, c, msg)) return false;
    // Every code is a class of its own, those above 31 of LAS 1.4 included.
    const int32_t cls = trunc_clamp(point_class, 0, 255);
    PointCloud sel;
    int64_t got = pc_extract_class(c, cls, sel);
    if (got <= 0) {
        char summary[512];
        pc_class_summary_text(c, summary, sizeof summary);
        msg = "没有类别为「" + pc_class_code_name(cls) + "」的点，未导出文件。" + summary;
        return false;
    }
    pc_clear(c);
    if (!save(sel, out, choose_format(chosen, out), msg)) return false;
    msg = "已导出「" + pc_class_code_name(cls) + "」类 " + format_point_count(got) + " 点 → " + out;
    return true;
}

// The fields of a cloud by the names the messages give them, which a merge
// keeps only where every file has them.
std::vector<std::string> field_names(const PointCloud& c) {
    std::vector<std::string> names;
    if (!c.rgb.empty()) names.push_back("颜色");
    if (!c.intensity.empty()) names.push_back("强度");
    if (!c.classification.empty()) names.push_back("分类");
    if (!c.gps_time.empty()) names.push_back("GPS 时间");
    if (!c.returns.empty() || !c.scan_angle.empty() || !c.point_source_id.empty()) names.push_back("回波与扫描信息");
    if (!c.nir.empty()) names.push_back("近红外");
    return names;
}

void add_names(std::vector<std::string>& to, const std::vector<std::string>& names) {
    for (const auto& n : names)
        if (std::find(to.begin(), to.end(), n) == to.end()) to.push_back(n);
}

bool flow_merge(const std::vector<std::string>& inputs, const std::string& out, std::string& msg) {
    if (inputs.size() < 2) {
        msg = "点云合并至少需要 2 个文件";
        return false;
    }
    for (const auto& i : inputs)
        if (pc_same_file(i, out)) {
            msg = "输出路径与输入相同，请另选输出位置";
            return false;
        }
    PointCloud running;
    if (!load(inputs[0], running, msg)) return false;
    bool extra = pc_has_extra_bytes(running), crs = !running.header.crs_records.empty();
    std::vector<std::string> fields = field_names(running);
    for (size_t k = 1; k < inputs.size(); ++k) {
        PointCloud next;
        if (!load(inputs[k], next, msg)) return false;
        extra = extra || pc_has_extra_bytes(next);
        add_names(fields, field_names(next));
        crs = crs || !next.header.crs_records.empty();
        // Appended in place: a third cloud for the result would hold both
        // inputs once more.
        bool merged;
        try {
            merged = pc_merge_into(running, next);
        } catch (const std::bad_alloc&) {
            merged = false;
        }
        if (!merged) {
            msg = "合并失败（内存不足？）";
            return false;
        }
    }
    if (!save(running, out, format_or_las(out), msg)) return false;
    msg = pc_format("已合并 %d 个文件，共 %s 点 → %s", static_cast<int>(inputs.size()),
                    format_point_count(running.size()).c_str(), out.c_str());
    // The coordinate system goes only where every file states the same one,
    // extra bytes only where every file has them, of the same kind.
    if (crs && running.header.crs_records.empty()) msg += "（各文件的坐标系不同，未写出坐标系）";
    if (extra && !pc_has_extra_bytes(running)) msg += "（各文件的附加字节不同，未写出附加字节）";
    std::vector<std::string> dropped;
    const std::vector<std::string> kept = field_names(running);
    for (const auto& f : fields)
        if (std::find(kept.begin(), kept.end(), f) == kept.end()) dropped.push_back(f);
    if (!dropped.empty()) msg += "（并非每个文件都有，未写出：" + joined(dropped) + "）";
    return true;
}

std::string extent_text(double x0, double x1, double y0, double y1) {
    return pc_format("X %.3f ~ %.3f，Y %.3f ~ %.3f", x0, x1, y0, y1);
}

// Why a clip kept nothing, with the extents that show it. window: the
// clip by polygon kept only the heights low..high as well.
std::string empty_clip_message(const PointCloud& c, const std::vector<Ring>& rings, double low, double high,
                               bool window) {
    double mn[3], mx[3];
    pc_bounds_of(c, mn, mx);
    const std::string heights = pc_format("点云高程 %.3f ~ %.3f m", mn[2], mx[2]);
    if (rings.empty())
        return pc_format("高程范围 %.3f ~ %.3f m 内没有点（", low, high) + heights + "），未写出文件";
    double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
    for (const auto& r : rings)
        for (const auto& p : r) {
            x0 = std::min(x0, p.x); x1 = std::max(x1, p.x);
            y0 = std::min(y0, p.y); y1 = std::max(y1, p.y);
        }
    const std::string extents = "裁剪面范围 " + extent_text(x0, x1, y0, y1) + "；点云范围 " +
                                extent_text(mn[0], mx[0], mn[1], mx[1]);
    const bool apart = x1 < mn[0] || x0 > mx[0] || y1 < mn[1] || y0 > mx[1];
    if (apart) return "裁剪面与点云不重叠（" + extents + "），未写出文件";
    if (window)
        return pc_format("裁剪面内高程 %.3f ~ %.3f m 之间没有点（", low, high) + extents + "；" + heights +
               "），未写出文件";
    return "裁剪面内没有点（" + extents + "），未写出文件";
}

bool flow_clip(const std::string& in, const std::string& out, double low, double high, const std::string& aux,
               std::string& msg) {
    // Both heights 0 is the form's empty window; any other pair is a window,
    // kept with a polygon as well as without one.
    const bool window = low != 0 || high != 0;
    if (window && !(std::fabs(low) <= kMaxCoordinate && std::fabs(high) <= kMaxCoordinate)) {
        msg = "高程范围无效（须为绝对值不超过 10 亿的数值）";
        return false;
    }
    if (window && !(low < high)) {
        msg = "最低高程须小于最高高程";
        return false;
    }
    if (aux.empty() && !window) {
        // Without a polygon and without a window the clip would only copy.
        msg = "请选择裁剪面 SHP";
        return false;
    }
    std::vector<Ring> rings;
    // Each ring's role as the reader knows it: 0 exterior, above 0 a hole of
    // the exterior before it (GeoPackage, GeoJSON and KML say which ring is a
    // hole), below 0 unknown, where winding decides.
    std::vector<int32_t> ring_roles;
    std::string rings_wkt;
    if (!aux.empty()) {
        VectorReadResult r;
        {
            GdalDataset owner;
            if (!read_vector_polygons(owner, aux, r)) {
                msg = "无法读取裁剪面: " + aux;
                return false;
            }
        }
        for (auto& g : r.geometries) {
            if (g.kind != 2 || g.points.size() < 3) continue;
            rings.push_back(std::move(g.points));
            ring_roles.push_back(g.ring);
        }
        if (rings.empty()) {
            msg = "裁剪面里没有可用的面要素（需要面图层）";
            return false;
        }
        rings_wkt = std::move(r.prj);
    }
    PointCloud c;
    if (!load(in, c, msg)) return false;
    // A polygon drawn in another system than the cloud's is brought into the
    // cloud's, so that it clips where it lies on the ground.
    RingsInSystem moved;
    if (!rings.empty()) {
        const std::string cloud_wkt = rings_wkt.empty() || !load_gdal() ? std::string() : las_crs_wkt(c.header);
        if (!rings_into_system(rings, rings_wkt, cloud_wkt, "裁剪面", "点云", moved, msg)) return false;
        if (moved.reprojected) rings = std::move(moved.rings);
    }
    std::vector<PolygonWithHoles> polygons;
    bool roles = true;
    for (size_t i = 0; i < rings.size() && roles; ++i) {
        if (ring_roles[i] == 0) polygons.push_back({rings[i], {}});
        else if (ring_roles[i] > 0 && !polygons.empty()) polygons.back().holes.push_back(rings[i]);
        else roles = false;
    }
    const double zmin = window ? low : -std::numeric_limits<double>::infinity();
    const double zmax = window ? high : std::numeric_limits<double>::infinity();
    PointCloud kept;
    int64_t n = c.size(), k;
    if (rings.empty()) k = pc_clip_by_elevation(c, low, high, kept);
    else if (roles) k = pc_clip_by_polygon_set(c, polygons, kept, zmin, zmax);
    else k = pc_clip_by_polygons(c, rings, kept, zmin, zmax);
    if (k == 0) {
        msg = empty_clip_message(c, rings, low, high, window);
        if (!moved.note.empty()) msg = moved.note + "\n" + msg;
        return false;
    }
    pc_clear(c);
    if (!save(kept, out, format_or_las(out), msg)) return false;
    if (rings.empty())
        msg = pc_format("裁剪完成：%lld → %lld 点（高程 %.3f ~ %.3f m）", static_cast<long long>(n),
                        static_cast<long long>(k), low, high);
    else if (window)
        msg = pc_format("裁剪完成：%lld → %lld 点（按面裁剪，%d 个面环，高程 %.3f ~ %.3f m）",
                        static_cast<long long>(n), static_cast<long long>(k), static_cast<int>(rings.size()), low,
                        high);
    else
        msg = pc_format("裁剪完成：%lld → %lld 点（按面裁剪，%d 个面环）", static_cast<long long>(n),
                        static_cast<long long>(k), static_cast<int>(rings.size()));
    return true;
}

bool flow_report(const std::string& in, const std::string& out, std::string& msg) {
    PointCloud c;
    if (!load(in, c, msg)) return false;
    const bool csv = ends_with_csv(out);
    std::string text = pc_stats_report(c, csv ? 1 : 0);
    if (text.empty()) {
        msg = "统计报表生成为空";
        return false;
    }
    if (out.empty()) {
        msg = "输出路径无效";
        return false;
    }
    // Written beside the target and renamed: a failed run keeps an old report.
    const std::string tmp = pc_temp_name_beside(out, ".tmp");
    std::FILE* f = fopen_utf8(tmp, "wb");
    if (!f) {
        msg = "无法写入报表文件（路径或权限问题）";
        return false;
    }
    bool ok = true;
    if (csv) ok = std::fwrite("\xEF\xBB\xBF", 1, 3, f) == 3;
    ok = ok && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok || !commit_file(tmp, out)) {
        remove_file(tmp);
        msg = "报表写入不完整";
        return false;
    }
    msg = "统计报表已生成：" + out + "（" + format_point_count(c.size()) + " 点）";
    return true;
}

const char kOutOfMemory[] = "内存不足，点云过大无法处理";

// What every flow shares: a cloud too large for the memory left ends as a
// failure with a reason, never as an exception out of the tool. (run_tool
// has refused an output that is one of the inputs.)
// format is the LAS/LAZ/text format the flow writes, -1 for a report.
template <class Flow>
bool run_flow(std::string& msg, int32_t format, Flow flow) {
    msg.clear();
    // A LAZ output this build cannot write is refused before anything is read.
    if (format == 1 && !laszip_can_compress(msg)) return false;
    try {
        t_unusable_points = 0;
        t_records_note.clear();
        const bool ok = flow();
        if (ok) msg += t_records_note + pc_unusable_note(t_unusable_points);
        return ok;
    } catch (const std::bad_alloc&) {
        msg = kOutOfMemory;
        return false;
    }
}

}  // namespace

bool run_pc_convert(const ToolArgs& a, std::string& msg) {
    return run_flow(msg, choose_format(a.format, a.output), [&] { return flow_convert(a.input, a.output, a.format, msg); });
}

bool run_pc_thin(const ToolArgs& a, std::string& msg) {
    return run_flow(msg, format_or_las(a.output), [&] { return flow_thin(a.input, a.output, a.target_points, msg); });
}

bool run_pc_by_class(const ToolArgs& a, std::string& msg) {
    return run_flow(msg, choose_format(a.format, a.output), [&] { return flow_by_class(a.input, a.output, a.point_class, a.format, msg); });
}

bool run_pc_merge(const ToolArgs& a, std::string& msg) {
    return run_flow(msg, format_or_las(a.output), [&] { return flow_merge(a.inputs, a.output, msg); });
}

bool run_pc_clip(const ToolArgs& a, std::string& msg) {
    return run_flow(msg, format_or_las(a.output), [&] { return flow_clip(a.input, a.output, a.low, a.high, a.polygon, msg); });
}

bool run_pc_report(const ToolArgs& a, std::string& msg) {
    return run_flow(msg, -1, [&] { return flow_report(a.input, a.output, msg); });
}

}  // namespace lq
