/*
 * Reads a vector layer and writes it back rearranged: records reordered by their angle around the
 * layer's centre, lines cut into pieces, or records dealt out into one set of files per attribute
 * value. The sort and the attribute split work on whole records through record spans, while line
 * cutting works on single line features. Results gather in an OpResult, which goes to
 * write_op_result with the input path and its projection text. In point mode, tool_split_lines
 * first turns points into fractions of a line's length, and split_line_at_fractions then cuts
 * there.
 */
#include "vector/sort_split.h"

#include "core/vector/shp_reader.h"
#include "core/vector/shp_writer.h"
#include "vector/geom_kernel.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

namespace lq {

// Returns indexes into the features. The key is the turn from the ray through the chosen corner to
// the feature's centroid. In a square layer the north-west ray stands at 135 degrees, so a feature
// due north (90) gets 45 in mode 0 and, after wrapping, 315 in mode 1.
std::vector<size_t> sort_order(const std::vector<VectorFeature>& fs, int mode) {
    if (mode < 0 || mode > 3) mode = 0;
    BBox e;
    for (const VectorFeature& f : fs) e.add(feature_bbox(f));
    double cx = (e.min_x + e.max_x) / 2, cy = (e.min_y + e.max_y) / 2;
    double xr = mode <= 1 ? e.min_x : e.max_x;
    double a0 = std::atan2(e.max_y - cy, xr - cx);
    const double two_pi = 6.283185307179586;
    std::vector<std::pair<double, size_t>> keys;
    for (size_t i = 0; i < fs.size(); ++i) {
        Point2d c = feature_vertex_centroid(fs[i]);
        double a = std::atan2(c.y - cy, c.x - cx);
        double k = (mode == 0 || mode == 2) ? a0 - a : a - a0;
        // A NaN key would break the ordering the sort relies on, and an infinite one would keep
        // the wrapping loops below from ending.
        if (!std::isfinite(k)) k = 0;
        while (k < 0) k += two_pi;
        while (k >= two_pi) k -= two_pi;
        keys.push_back({k, i});
    }
    // Stable, so features at the same angle keep their input order.
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<size_t> order;
    for (const auto& k : keys) order.push_back(k.second);
    return order;
}

bool tool_sort_features(const std::string& in, const std::string& out, int mode, int,
                        std::string& message) {
    message.clear();
    if (refuse_output_over_input(out, {in}, message)) return false;
    VectorLayer l;
    if (!read_layer(in, l, message)) return false;
    if (l.features.empty()) {
        message = "图层无要素";
        return false;
    }
    OpResult r;
    r.fields = l.fields;
    r.shape_type = shape_type_of(l.features);
    // Records are sorted whole, each by its first part.
    std::vector<RecordSpan> spans = record_spans(l.features);
    std::vector<VectorFeature> firsts;
    firsts.reserve(spans.size());
    // One feature stands for each record, so the indexes that come back from sort_order count
    // spans and must go through spans to reach l.features.
    for (const RecordSpan& sp : spans) firsts.push_back(l.features[sp.first]);
    for (size_t i : sort_order(firsts, mode)) {
        r.geometries.push_back(record_geometry(l.features, spans[i]));
        r.rows.push_back(l.features[spans[i].first].attrs);
    }
    message = "排序完成: " + std::to_string(spans.size()) + " 要素";
    return write_op_result(in, out, r, l.prj, message);
}

std::vector<Ring> split_line_at_fractions(const Ring& line, std::vector<double> fr) {
    std::vector<Ring> pieces;
    double T = polyline_length(line);
    if (line.size() < 2 || !(T > 0)) return pieces;
    std::sort(fr.begin(), fr.end());
    std::vector<double> cuts{0.0};
    double last = -1;
    for (double f : fr) {
        if (last >= 0 && std::fabs(f - last) < 1e-9) continue;
        last = f;
        // Both ends are cuts already; a fraction on top of one would make a piece of no length.
        if (f > 1e-9 && f < 0.999999999) cuts.push_back(f);
    }
    cuts.push_back(1.0);
    // Cumulative length at each vertex, so the vertices between two cuts
    // stay in their piece.
    std::vector<double> at(line.size(), 0.0);
    for (size_t i = 1; i < line.size(); ++i)
        at[i] = at[i - 1] + std::hypot(line[i].x - line[i - 1].x, line[i].y - line[i - 1].y);
    for (size_t c = 0; c + 1 < cuts.size(); ++c) {
        Point2d a, b;
        polyline_point_at_length(line, T, cuts[c], a);
        polyline_point_at_length(line, T, cuts[c + 1], b);
        Ring piece{a};
        double la = cuts[c] * T, lb = cuts[c + 1] * T;
        // The strict bounds leave out a vertex that lies on a cut, since a or b already stands
        // there. For (0,0), (10,0), (10,10) cut at 0.5, the corner at length 10 ends the first
        // piece and starts the second, once in each.
        for (size_t i = 1; i + 1 < line.size(); ++i)
            if (at[i] > la + 1e-12 && at[i] < lb - 1e-12) piece.push_back(line[i]);
        piece.push_back(b);
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

bool tool_split_lines(const std::string& in, const std::string& out, int mode,
                      const std::string& points_shp, double tolerance, std::string& message) {
    message.clear();
    if (refuse_output_over_input(out, {in, points_shp}, message)) return false;
    VectorLayer l;
    if (!read_layer(in, l, message)) return false;
    OpResult r;
    r.shape_type = 3;
    r.fields = l.fields;
    std::vector<size_t> lines;
    for (size_t i = 0; i < l.features.size(); ++i)
        if (l.features[i].kind == 0 && l.features[i].points.size() >= 2) lines.push_back(i);
    // A line of n vertices gives n - 1 records here, each with a copy of the line's attributes.
    if (mode != 1) {
        for (size_t i : lines) {
            const Ring& p = l.features[i].points;
            for (size_t j = 1; j < p.size(); ++j) {
                r.geometries.push_back(rings_geometry({Ring{p[j - 1], p[j]}}));
                r.rows.push_back(l.features[i].attrs);
            }
        }
        if (r.geometries.empty()) {
            message = "分割后无线要素";
            return false;
        }
        message = "折点分割完成: " + std::to_string(r.geometries.size()) + " 段";
        return write_op_result(in, out, r, l.prj, message);
    }
    if (points_shp.empty()) {
        message = "点要素模式需选择分割点 SHP";
        return false;
    }
    // Only point mode uses a distance in metres. Cutting at vertices works in any unit, so this
    // check comes after that branch.
    if (refuse_metres_on_degrees(in, "捕捉容差", message)) return false;
    VectorLayer pl;
    std::string err;
    if (!read_layer(points_shp, pl, err)) {
        message = "读取分割点失败: " + err;
        return false;
    }
    double t = std::isfinite(tolerance) && tolerance > 0 ? tolerance : 0.5;
    std::vector<std::vector<double>> fr(l.features.size());
    std::vector<BBox> boxes(l.features.size());
    std::vector<double> lens(l.features.size(), 0);
    for (size_t i : lines) {
        boxes[i] = feature_bbox(l.features[i]);
        lens[i] = polyline_length(l.features[i].points);
    }
    for (const VectorFeature& pf : pl.features) {
        if (pf.kind != 1 || pf.points.empty()) continue;
        const Point2d& P = pf.points[0];
        for (size_t i : lines) {
            const BBox& b = boxes[i];
            if (P.x < b.min_x - t || P.x > b.max_x + t || P.y < b.min_y - t || P.y > b.max_y + t) continue;
            double T = lens[i];
            if (!(T > 0)) continue;
            const Ring& L = l.features[i].points;
            // D is the length of the segments already passed, so D plus the way along the current
            // one is the position on the whole line.
            double D = 0;
            for (size_t s = 1; s < L.size(); ++s) {
                const Point2d& A = L[s - 1];
                const Point2d& B = L[s];
                double dx = B.x - A.x, dy = B.y - A.y, q = dx * dx + dy * dy;
                // The clamp keeps the nearest position on the segment itself; a segment of no
                // length takes its start instead of dividing by zero.
                double u = q > 0 ? std::clamp(((P.x - A.x) * dx + (P.y - A.y) * dy) / q, 0.0, 1.0) : 0.0;
                if (std::hypot(P.x - A.x - u * dx, P.y - A.y - u * dy) <= t) {
                    // The first segment in line order within t takes the point, so a point cuts a
                    // given line at most once, though it may cut several lines. On two segments of
                    // length 10, a point 4 along the second gives (10 + 4) / 20 = 0.7.
                    fr[i].push_back((D + u * std::sqrt(q)) / T);
                    break;
                }
                D += std::sqrt(q);
            }
        }
    }
    // Lines that no point touched pass through whole, as a single piece.
    for (size_t i : lines)
        for (Ring& piece : split_line_at_fractions(l.features[i].points, fr[i])) {
            r.geometries.push_back(rings_geometry({std::move(piece)}));
            r.rows.push_back(l.features[i].attrs);
        }
    if (r.geometries.empty()) {
        message = "分割后无线要素";
        return false;
    }
    message = "点分割线完成: " + std::to_string(r.geometries.size()) + " 段";
    return write_op_result(in, out, r, l.prj, message);
}

std::string split_file_name(const std::string& key) {
    std::string n;
    for (char c : key) {
        unsigned char u = static_cast<unsigned char>(c);
        // The control-character test needs the unsigned value: where char is signed, the bytes of
        // a UTF-8 character are negative and would all count as below 32.
        bool bad = c == ' ' || c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' ||
                   c == '?' || c == '\\' || c == '|' || u < 32;
        n += bad ? '_' : c;
    }
    // These two names mean directories, not files.
    if (n == "." || n == "..") n = "_";
    // Room for a "_NN" suffix and ".shp"/".dbf" under the usual 255-byte limit.
    return utf8_cut(n, 200);
}

// The sets are written from here, so out_geoms and out_rows stay empty even on success.
bool split_by_attribute_op(const std::vector<VectorFeature>& features,
                           const std::vector<DbfFieldDef>& fields, double p1, double, double,
                           const char* text, std::vector<OutputGeometry>& out_geoms,
                           std::vector<DbfFieldDef>& out_fields, std::vector<DbfRow>& out_rows,
                           int32_t& shape_type, std::string& message, const std::string& prj,
                           const std::string& input) {
    out_geoms.clear();
    out_rows.clear();
    out_fields = fields;
    shape_type = shape_type_of(features);
    int32_t fi = param_int(p1, -1);
    if (fi < 0 || static_cast<size_t>(fi) >= fields.size()) {
        message = "分割字段无效";
        return false;
    }
    std::string folder = text ? text : "";
    if (folder.empty()) {
        message = "未设置输出文件夹";
        return false;
    }
    struct Group {
        std::vector<OutputGeometry> geoms;
        std::vector<DbfRow> rows;
    };
    std::map<std::string, Group> groups;
    for (const RecordSpan& span : record_spans(features)) {
        const VectorFeature& f = features[span.first];
        // A missing or empty value shares the group of records whose value is literally this text.
        std::string key = static_cast<size_t>(fi) < f.attrs.size() && !f.attrs[fi].empty() ? f.attrs[fi] : "(空)";
        Group& g = groups[key];
        g.geoms.push_back(record_geometry(features, span));
        g.rows.push_back(f.attrs);
    }
    if (groups.empty()) {
        message = "无要素可分割";
        return false;
    }
    std::error_code ec;
    // With the error code, a folder that cannot be made does not throw; the writes below then
    // decide the outcome.
    std::filesystem::create_directories(folder, ec);
    std::string base = folder;
    if (base.back() != '/' && base.back() != '\\') base += '/';
    // Keys that come out as one name (A B and A_B, or names that differ in
    // case only, which many file systems merge) get _2, _3... so no set
    // overwrites another.
    std::set<std::string> taken;
    int written = 0;
    for (const auto& [key, g] : groups) {
        std::string name = split_file_name(key);
        auto lower = [](std::string s) {
            for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return s;
        };
        std::string cand = name;
        // Names are compared in lower case but written as they are. Keys A B, A_B and a_b come in
        // that order from the map and give A_B, A_B_2 and a_b_3.
        for (int k = 2; taken.count(lower(cand)); ++k) cand = name + "_" + std::to_string(k);
        taken.insert(lower(cand));
        std::string err;
        // The output names are known only now, so the guard against overwriting the input sits in
        // the loop. Stopping here or on a failed write leaves the sets already written on disk.
        if (same_file(base + cand + ".shp", input)) {
            message = "输出路径与输入相同，请另选输出位置";
            return false;
        }
        // Each set in the input's code page, as every single-layer tool
        // writes it.
        OpResult part;
        part.geometries = g.geoms;
        part.fields = fields;
        part.rows = g.rows;
        part.shape_type = shape_type;
        if (!write_op_result(input, base + cand + ".shp", part, prj, err)) {
            message = err;
            return false;
        }
        ++written;
    }
    message = utf8_cut("按属性分割完成: 共生成 " + std::to_string(written) + " 个文件（输出文件夹 " + folder + "）", 191);
    return true;
}

bool tool_split_by_attribute(const std::string& in, const std::string& folder, int field_index,
                             std::string& message) {
    message.clear();
    VectorLayer l;
    if (!read_layer(in, l, message)) return false;
    OpResult r;
    message.clear();
    return split_by_attribute_op(l.features, l.fields, field_index, 0, 0, folder.c_str(), r.geometries,
                                 r.fields, r.rows, r.shape_type, message, l.prj, in);
}

}  // namespace lq
