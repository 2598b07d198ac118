/*
 * Makes new features in three ways: rectangular cells over the extent of a layer, random points
 * spread over its polygons by area, and points, a line or a polygon from number pairs in a text
 * file. grid_op just fills result vectors and leaves files to run_op_tool, while the other two
 * tools load their input themselves, build an OpResult and pass it to write_op_result. Limits are
 * checked before the loops that would fill memory, and a refusal returns false with the reason in
 * message.
 */
#include "vector/generators.h"

#include "core/text/numbers.h"
#include "core/vector/shp_reader.h"
#include "vector/geom_kernel.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <strings.h>

namespace lq {

// Lays cells from the lower-left corner of the extent, row by row upwards. Cells keep their full
// size, so the last ones may reach past the extent: a width of 10 with w = 4 gives columns
// starting at 0, 4 and 8, the last ending at 12.
bool grid_op(const std::vector<VectorFeature>& features, const std::vector<DbfFieldDef>&,
             double w, double h, double, const char*, std::vector<OutputGeometry>& out_geoms,
             std::vector<DbfFieldDef>& out_fields, std::vector<DbfRow>& out_rows,
             int32_t& shape_type, std::string& message) {
    out_geoms.clear();
    out_rows.clear();
    // Written as !(w > 0) so that NaN is refused too; w <= 0 would be false for NaN and let it
    // through.
    if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) {
        message = "格网尺寸必须大于 0";
        return false;
    }
    BBox b;
    for (const VectorFeature& f : features) b.add(f.points);
    // A box that received no point is recognised by its minimum lying above its maximum.
    if (b.min_x > b.max_x) {
        message = "无输入范围";
        return false;
    }
    shape_type = 5;
    out_fields = {make_field("ROW", 'N', 8, 0), make_field("COL", 'N', 8, 0)};
    // Count first: a tiny cell over a large extent would otherwise fill the
    // memory, and a cell below the spacing of doubles would never advance.
    double nc = std::ceil((b.max_x - b.min_x) / w), nr = std::ceil((b.max_y - b.min_y) / h);
    // The product stays in double, so a huge count cannot wrap an integer before it is compared.
    // Both ends are tested because the spacing of doubles grows with magnitude: near 4e7 it is
    // about 7.5e-9, so adding 1e-9 changes nothing and the loops below would not end.
    if (nc * nr > static_cast<double>(kMaxGridCells) || b.min_x + w == b.min_x || b.min_y + h == b.min_y ||
        b.max_x + w == b.max_x || b.max_y + h == b.max_y) {
        message = "格网单元数超 10 万，请增大格网尺寸";
        return false;
    }
    for (double y = b.min_y; y < b.max_y; y += h) {
        for (double x = b.min_x; x < b.max_x; x += w) {
            out_geoms.push_back(rings_geometry({{{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}, {x, y}}}));
            // x and y are running sums and may sit a hair below a multiple of the cell size.
            // Rounding turns a quotient of 2.9999999 into 3, where truncation would number two
            // columns alike.
            out_rows.push_back({std::to_string(std::llround((y - b.min_y) / h)),
                                std::to_string(std::llround((x - b.min_x) / w))});
        }
    }
    // Reached when the extent has no width or no height, as with a single point: a loop then
    // starts at its own end and makes no cell.
    if (out_geoms.empty()) {
        message = "格网为空";
        return false;
    }
    message = "渔网完成: " + std::to_string(out_geoms.size()) + " 个格网";
    return true;
}

bool tool_fishnet(const std::string& in, const std::string& out, double width, double height,
                  std::string& message) {
    message.clear();
    if (refuse_metres_on_degrees(in, "格网尺寸", message)) return false;
    if (!run_op_tool(in, out, grid_op, width, height, 0, nullptr, message)) return false;
    if (message.empty()) message = "渔网完成";
    return true;
}

// Shares count among the polygons by net area, then draws each point in the polygon's bounding box
// until one falls inside. The generator depends on the seed alone, so the same layer, count and
// seed repeat the same points.
bool tool_random_points(const std::string& in, const std::string& out, int64_t count, int32_t seed,
                        std::string& message) {
    message.clear();
    if (count <= 0) {
        message = "点数必须大于 0";
        return false;
    }
    if (count > kMaxRandomPoints) {
        message = "点数超出上限（最多 1000 万）";
        return false;
    }
    // Must come before the layer is read and written: an output path equal to the input would
    // replace the source.
    if (refuse_output_over_input(out, {in}, message)) return false;
    VectorLayer l;
    if (!read_layer(in, l, message)) return false;
    std::vector<size_t> cand;
    std::vector<double> weight;
    double sum = 0;
    for (size_t i = 0; i < l.features.size(); ++i) {
        const VectorFeature& f = l.features[i];
        if (f.kind != 2 || f.points.size() < 3) continue;
        // Holes do not receive points, so they must not attract a share either: an outer ring of
        // 100 with a hole of 30 weighs 70.
        double a = ring_area(f.points);
        for (const Ring& hole : f.parts) a -= ring_area(hole);
        if (a > 0) {
            cand.push_back(i);
            weight.push_back(a);
            sum += a;
        }
    }
    if (cand.empty() || !(sum > 0)) {
        message = "图层无有效面要素";
        return false;
    }
    XorShift64 rng(seed);
    std::vector<OutputGeometry> geoms;
    int64_t made = 0, missed = 0;
    for (size_t k = 0; k < cand.size() && made + missed < count; ++k) {
        // Shares are rounded down and the last polygon takes what is left, so they add up to
        // count: 10 points over three equal areas give 3, 3 and 4. Missed points count as handed
        // out; otherwise the last polygon would be asked to make up for them.
        int64_t share = k + 1 == cand.size()
                            ? count - made - missed
                            : static_cast<int64_t>(std::floor(static_cast<double>(count) * weight[k] / sum));
        const VectorFeature& f = l.features[cand[k]];
        BBox b = feature_bbox(f);
        for (int64_t j = 0; j < share; ++j) {
            // A point that does not land inside after many draws is left out
            // and reported, never written outside its polygon.
            bool inside = false;
            // The cap keeps a sliver from looping without end. A polygon filling 1% of its box
            // still misses all 200 draws about 13% of the time (0.99 to the power 200).
            for (int tries = 0; tries < 200 && !inside; ++tries) {
                double x = b.min_x + rng.next() * (b.max_x - b.min_x);
                double y = b.min_y + rng.next() * (b.max_y - b.min_y);
                if (polygon_contains_point(x, y, f)) {
                    geoms.push_back(rings_geometry({Ring{{x, y}}}));
                    inside = true;
                }
            }
            if (inside)
                ++made;
            else
                ++missed;
        }
    }
    if (geoms.empty()) {
        message = "未能生成随机点";
        return false;
    }
    OpResult r;
    r.shape_type = 1;
    r.fields = l.fields;
    r.geometries = std::move(geoms);
    // The points keep the field list of the source layer but get fresh rows, one value slot per
    // field, with no attributes copied from the polygon.
    r.rows.assign(r.geometries.size(), DbfRow(l.fields.size()));
    message = "随机点生成完成: " + std::to_string(made) + " 点";
    if (missed > 0) message += "（" + std::to_string(missed) + " 点未能落入面内，已略去）";
    return write_op_result(in, out, r, l.prj, message);
}

namespace {
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// One coordinate: the text up to the next separator, a finite number within
// what a coordinate on the Earth can be.
bool read_number(const char*& p, const char* end, double& v) {
    // p moves on only after a successful parse, so on failure it still points at the start of the
    // rejected text.
    const char* e = p;
    while (e < end && !is_blank(*e) && *e != ',' && *e != ';') ++e;
    if (!parse_finite_within(std::string_view(p, static_cast<size_t>(e - p)), kMaxCoordinate, v)) return false;
    p = e;
    return true;
}
}  // namespace

// Takes the first two numbers of a line and ignores what follows, so "1;2;7" gives the point 1, 2.
// Order and duplicates are kept, since a line or ring depends on them.
std::vector<Point2d> parse_coordinate_text(const std::string& text, size_t* rejected) {
    std::vector<Point2d> pts;
    size_t bad = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t e = text.find('\n', pos);
        if (e == std::string::npos) e = text.size();
        const char* p = text.data() + pos;
        const char* end = text.data() + e;
        // Steps over the newline. For a last line without one, pos ends up past the size and the
        // loop stops.
        pos = e + 1;
        while (p < end && is_blank(*p)) ++p;
        if (p >= end) continue;
        // A line that starts like a number but gives no usable pair (nan,
        // inf, a value past any coordinate, no y) is counted; comments and
        // words are not coordinates at all.
        const char c = *p;
        const bool numeric = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' ||
                             (end - p >= 3 && (strncasecmp(p, "nan", 3) == 0 || strncasecmp(p, "inf", 3) == 0));
        double x, y;
        bool ok = read_number(p, end, x);
        while (ok && p < end && (*p == ' ' || *p == '\t' || *p == ',' || *p == ';')) ++p;
        // A run of separators counts as one, so "1, 2" and "1,,2" read alike. The second read is
        // skipped once the first fails; y is then unset, but the line is dropped before it is
        // used.
        ok = ok && read_number(p, end, y);
        if (!ok) {
            if (numeric) ++bad;
            continue;
        }
        pts.push_back({x, y});
    }
    if (rejected) *rejected = bad;
    return pts;
}

bool tool_coords_to_features(const std::string& txt, const std::string& out, int choice,
                             std::string& message) {
    message.clear();
    if (refuse_output_over_input(out, {txt}, message)) return false;
    std::ifstream f(txt, std::ios::binary);
    if (!f) {
        message = "无法打开坐标文件";
        return false;
    }
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t rejected = 0;
    std::vector<Point2d> pts = parse_coordinate_text(text, &rejected);
    if (pts.empty()) {
        message = "未解析到坐标（每行需 x,y 或 x y）";
        if (rejected > 0) message += "，" + std::to_string(rejected) + " 行坐标无效";
        return false;
    }
    // From here on there is at least one point, which front() and back() in the polygon branch
    // rely on.
    OpResult r;
    r.fields = {make_field("Id", 'N', 10, 0)};
    if (choice == 0) {
        r.shape_type = 1;
        for (size_t i = 0; i < pts.size(); ++i) {
            r.geometries.push_back(rings_geometry({Ring{pts[i]}}));
            r.rows.push_back({std::to_string(i + 1)});
        }
    } else if (choice == 1) {
        r.shape_type = 3;
        r.geometries.push_back(rings_geometry({pts}));
        r.rows.push_back({"1"});
    } else {
        if (pts.size() < 3) {
            message = "坐标少于 3 个，无法构面";
            return false;
        }
        // Closes the ring only if the file did not. The comparison is exact, so a last point that
        // differs in the final digit is kept as a vertex and the first is added after it.
        if (pts.back().x != pts.front().x || pts.back().y != pts.front().y) pts.push_back(pts.front());
        r.shape_type = 5;
        r.geometries.push_back(rings_geometry({pts}));
        r.rows.push_back({"1"});
    }
    message = "坐标转要素完成: " + std::to_string(r.shape_type == 1 ? r.geometries.size() : 1) + " 个要素";
    if (rejected > 0) message += "（" + std::to_string(rejected) + " 行坐标无效（非有限数或超出范围）已跳过）";
    // No source layer exists, so the input path and the projection text are passed empty.
    return write_op_result("", out, r, "", message);
}

}  // namespace lq
