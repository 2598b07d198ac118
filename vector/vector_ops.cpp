// The vector tools: one record per tool, and one handler per op code that
// turns the named arguments into the tool's call.
#include "vector/vector_ops.h"

#include "vector/buffer.h"
#include "vector/feature_tools.h"
#include "vector/generators.h"
#include "vector/merge.h"
#include "vector/overlay.h"
#include "vector/photo_tools.h"
#include "vector/simplify.h"
#include "vector/sort_split.h"
#include "vector/topology.h"
#include "vector/vector_tool.h"

#include <cmath>

namespace lq {

namespace {

using A = VectorArgs;

// The handlers share one signature so that a tool record can hold a pointer to each. They read
// arguments that vector_args has already filled, return the tool's own success flag and leave any
// message in m.
bool simplify(const A& a, std::string& m) { return tool_simplify(a.input, a.output, a.tolerance, m); }
bool convex_hull(const A& a, std::string& m) { return tool_convex_hull(a.input, a.output, m); }
// Direction 1 forces a negative distance whatever sign was typed: 5 and -5 both become -5. With
// another direction the distance passes unchanged, so a typed -5 stays negative there too.
bool buffer(const A& a, std::string& m) {
    return tool_buffer(a.input, a.output, a.direction == 1 ? -std::fabs(a.distance) : a.distance, m);
}
bool dissolve(const A& a, std::string& m) { return tool_dissolve(a.input, a.output, a.field, m); }
bool clip(const A& a, std::string& m) { return tool_clip(a.input, a.layer, a.output, m); }
// Reads the list a.inputs, not the single a.input. vector_args fills that list just for a record
// with several_inputs set, so the merge record has to keep that flag.
bool merge(const A& a, std::string& m) { return tool_merge(a.inputs, a.output, m, a.progress, a.user); }
bool clip_by_extent(const A& a, std::string& m) { return tool_clip_by_extent(a.input, a.output, a.x0, a.y0, a.x1, m); }
bool feature_to_point(const A& a, std::string& m) { return tool_feature_to_point(a.input, a.output, m); }
bool vertices_to_points(const A& a, std::string& m) { return tool_vertices_to_points(a.input, a.output, m); }
bool fishnet(const A& a, std::string& m) { return tool_fishnet(a.input, a.output, a.width, a.height, m); }
bool explode(const A& a, std::string& m) { return tool_explode_multipart(a.input, a.output, m); }
bool polygon_line(const A& a, std::string& m) { return tool_polygon_line_convert(a.input, a.output, a.direction, m); }
bool split_by_attribute(const A& a, std::string& m) { return tool_split_by_attribute(a.input, a.output, a.field, m); }
bool coords_to_features(const A& a, std::string& m) { return tool_coords_to_features(a.input, a.output, a.geometry, m); }
bool repair(const A& a, std::string& m) { return repair_geometry_op(a.input, a.output, m); }
bool convert(const A& a, std::string& m) { return tool_vector_convert(a.input, a.output, a.format, m); }
bool intersect(const A& a, std::string& m) { return tool_intersect(a.input, a.layer, a.output, m); }
bool erase(const A& a, std::string& m) { return tool_erase(a.input, a.layer, a.output, m); }
bool unite(const A& a, std::string& m) { return tool_union(a.input, a.layer, a.output, m); }
bool spatial_join(const A& a, std::string& m) {
    return tool_spatial_join(a.input, a.layer, a.output, a.relation, a.join_type, a.distance, m);
}
bool split_by_layer(const A& a, std::string& m) { return tool_split_by_layer(a.input, a.layer, a.output, m); }
bool symmetric_difference(const A& a, std::string& m) {
    return tool_symmetric_difference(a.input, a.layer, a.output, m);
}
bool update(const A& a, std::string& m) { return tool_update(a.input, a.layer, a.output, m); }
bool identity(const A& a, std::string& m) { return tool_identity(a.input, a.layer, a.output, m); }
bool sort(const A& a, std::string& m) { return tool_sort_features(a.input, a.output, a.order, 0, m); }
bool split_lines(const A& a, std::string& m) {
    return tool_split_lines(a.input, a.output, a.point_kind, a.layer, a.tolerance, m);
}
// Relies on run_vector_op having refused NaN and infinity: a NaN would pass both comparisons below
// and reach the integer cast, whose result is then undefined.
bool random_points(const A& a, std::string& m) {
    // The count is checked before it becomes an integer.
    const double c = std::trunc(a.count);
    // The range is tested while the value is still a double, because casting one too large for
    // int64_t is undefined. 2.9 gives 2, while 0.7 and -3 give 0. A huge value becomes the limit
    // plus one, not the limit itself, so tool_random_points can still tell that too many were
    // asked for.
    const int64_t count = c < 1 ? 0 : (c > double(kMaxRandomPoints) ? kMaxRandomPoints + 1 : int64_t(c));
    return tool_random_points(a.input, a.output, count, a.seed, m);
}
bool photos_to_points(const A& a, std::string& m) { return tool_photos_to_points(a.input, a.output, m); }
bool match_photos(const A& a, std::string& m) { return tool_match_photos(a.input, a.layer, a.output, a.radius, m); }
// The output path goes to the tool's csv parameter, so this op's result is a table of problems,
// not a layer. The progress callback is handed on as well.
bool topology_check(const A& a, std::string& m) {
    return tool_topology_check(a.input, a.output, a.tolerance, m, a.progress, a.user);
}
bool smooth_lines(const A& a, std::string& m) { return tool_smooth_lines(a.input, a.output, a.iterations, m); }
bool add_length_field(const A& a, std::string& m) { return tool_add_length_field(a.input, a.output, m); }
bool select_by_attribute(const A& a, std::string& m) {
    return tool_select_by_attribute(a.input, a.output, a.field, a.value, m);
}
bool near(const A& a, std::string& m) { return tool_near(a.input, a.output, m); }

using K = VectorFieldKind;

// Binds a path to A::layer. Its value comes from the op's text argument, not from one of the three
// numbers, so such a field needs no slot.
constexpr VectorField layer(const char* label) { return {.label = label, .kind = K::Path, .text = &A::layer}; }

constexpr const char* kDirections[] = {"面转线", "线转面"};
// buffer() compares the direction with 1, the position of the inward choice here, so the order of
// this list and that test must change together.
constexpr const char* kBufferSides[] = {"向外缓冲", "向内缓冲"};
constexpr const char* kGeometries[] = {"点要素", "线要素", "面要素"};
// A field with formats uses this table in place of plain options. The convert handler passes on
// just the number a.format, not these strings, so the order here has to agree with the numbers
// tool_vector_convert understands.
constexpr VectorFormat kFormats[] = {{"Shapefile (*.shp)", "shp"}, {"GeoPackage (*.gpkg)", "gpkg"},
                                     {"KML (*.kml)", "kml"},       {"DXF (*.dxf)", "dxf"},
                                     {"CSV (*.csv)", "csv"},       {"坐标文本 (*.txt)", "txt"}};
constexpr const char* kRelations[] = {"相交", "包含", "最近"};
constexpr const char* kOrders[] = {"西北角-顺时针", "西北角-逆时针", "东北角-顺时针", "东北角-逆时针"};
constexpr const char* kPointKinds[] = {"折点", "点要素"};

constexpr VectorField kPolygonLine[] = {
    {.label = "方向:", .kind = K::Choice, .index = &A::direction, .options = kDirections}};
constexpr VectorField kSplitByAttribute[] = {
    {.label = "分割字段:", .kind = K::FieldName, .index = &A::field, .fallback = -1}};
constexpr VectorField kSimplify[] = {{.label = "容差:", .number = &A::tolerance}};
// The distance and the side travel as separate numbers: the side is read from n2, and buffer()
// joins the two. A distance of 5 with side 1 reaches tool_buffer as -5.
constexpr VectorField kBuffer[] = {
    {.label = "缓冲距离(米):", .number = &A::distance},
    {.label = "缓冲方向:", .kind = K::Choice, .slot = 1, .index = &A::direction, .options = kBufferSides, .negates = 0}};
constexpr VectorField kDissolve[] = {
    {.label = "融合字段:", .kind = K::FieldName, .index = &A::field, .fallback = -1}};
constexpr VectorField kClip[] = {layer("裁剪要素:")};
// Shared by the intersect, erase, union and symmetric difference records, so a new label or an
// added field here changes all four tools.
constexpr VectorField kSecondLayer[] = {layer("第二图层 SHP:")};
constexpr VectorField kExtent[] = {
    {.label = "X0:", .number = &A::x0}, {.label = "Y0:", .slot = 1, .number = &A::y0}, {.slot = 2, .number = &A::x1}};
constexpr VectorField kFishnet[] = {{.label = "格宽:", .number = &A::width},
                                    {.label = "格高:", .slot = 1, .number = &A::height}};
constexpr VectorField kCoords[] = {
    {.label = "类型:", .kind = K::Choice, .index = &A::geometry, .options = kGeometries}};
constexpr VectorField kConvert[] = {{.label = "输出格式:", .kind = K::Choice, .index = &A::format, .formats = kFormats}};
// The order here is that of the form, while slot says which number of the op call feeds a field,
// so the two may differ: the distance reads n3 although it stands second, and join_type reads n2
// although it stands last. join_type has no label, so it must stay behind the labelled fields.
constexpr VectorField kSpatialJoin[] = {
    {.label = "匹配关系:", .kind = K::Choice, .index = &A::relation, .options = kRelations},
    {.label = "最近距离(米,仅最近):", .slot = 2, .number = &A::distance},
    layer("连接图层 SHP:"),
    {.slot = 1, .index = &A::join_type}};
constexpr VectorField kSplitByLayer[] = {layer("分割图层 SHP:")};
constexpr VectorField kUpdate[] = {layer("更新图层 SHP:")};
constexpr VectorField kIdentity[] = {layer("标识图层 SHP:")};
constexpr VectorField kSort[] = {
    {.label = "排序方式:", .kind = K::Choice, .index = &A::order, .fallback = -1, .options = kOrders}};
constexpr VectorField kSplitLines[] = {
    {.label = "点类型:", .kind = K::Choice, .index = &A::point_kind, .options = kPointKinds},
    {.label = "捕捉容差(米):", .slot = 1, .number = &A::tolerance},
    layer("分割点 SHP:")};
// The count is bound through number and arrives as the raw double, which random_points
// range-checks itself. The seed is bound through index and so is converted by param_int in
// vector_args.
constexpr VectorField kRandomPoints[] = {{.label = "点数:", .number = &A::count},
                                        {.label = "种子(0=随机):", .slot = 1, .index = &A::seed},
                                        layer("高程文件(选填):")};
constexpr VectorField kMatchPhotos[] = {{.label = "匹配半径(米):", .number = &A::radius}, layer("目标图层 SHP:")};
// Without a label the tolerance is no form field, yet vector_args still fills it from the op call.
// The smoothing and selection fields below work the same way.
constexpr VectorField kTopology[] = {{.number = &A::tolerance}};
constexpr VectorField kSmooth[] = {{.index = &A::iterations, .fallback = 1}};
// Takes the value to match from the op's text argument: vector_args looks at the text binding
// alone and does not consult kind, so the Path kind has no effect on how the value is stored.
constexpr VectorField kSelect[] = {{.index = &A::field, .fallback = -1}, {.kind = K::Path, .text = &A::value}};

constexpr const char kInput[] = "输入数据:";

// The panel's 27 rows in its order, then the tools reached by op code only.
constexpr VectorToolSpec kTools[] = {
    {.name = "合并", .description = "将多个 SHP 文件的要素原样拼接合并到一个输出文件。",
     .input_label = "输入数据(多个用分号分隔):", .several_inputs = true, .ops = {{5, nullptr, merge}}},
    {.name = "面线互转", .description = "将面要素转换为线要素，或将线要素转换为面要素。", .input_label = kInput,
     .fields = kPolygonLine, .ops = {{14, nullptr, polygon_line}}},
    {.name = "要素转点", .description = "将线/面要素折点转换为点，或计算面要素的质心点。", .input_label = kInput,
     .ops = {{8, "折点转点", vertices_to_points}, {7, "质心转点", feature_to_point}}},
    {.name = "拆分多部件", .description = "将多部件要素拆分为多个单部件要素。", .input_label = kInput,
     .ops = {{12, nullptr, explode}}},
    {.name = "按属性分割", .description = "按字段值分组，每组要素输出为一个独立 SHP 文件。", .input_label = kInput,
     .output_folder = true, .output_is_text = true, .fields = kSplitByAttribute,
     .ops = {{16, nullptr, split_by_attribute}}},
    {.name = "要素简化", .description = "按容差简化图形删除中间点，或求要素最小外接凸多边形。", .input_label = kInput,
     .fields = kSimplify, .ops = {{0, "折点简化", simplify}, {9, "凸包", convex_hull}}},
    {.name = "缓冲区", .description = "以指定半径向外或向内生成要素缓冲区。", .input_label = kInput, .fields = kBuffer,
     .ops = {{1, nullptr, buffer}}},
    {.name = "融合", .description = "按字段值分组，同组要素合并为一个要素，内部边界消失。", .input_label = kInput,
     .fields = kDissolve, .ops = {{2, nullptr, dissolve}}},
    {.name = "裁剪",
     .description = "用裁剪面 SHP 精确裁剪输入要素（支持凹形/含岛/多部件裁剪面），仅保留裁剪面范围内的部分。",
     .input_label = kInput, .fields = kClip, .ops = {{3, nullptr, clip}}},
    {.name = "相交", .description = "两图层叠加求交，输出重叠部分面，属性两侧拼接（重名加 _B）。",
     .input_label = kInput, .fields = kSecondLayer, .ops = {{23, nullptr, intersect}}},
    {.name = "擦除", .description = "用擦除图层挖掉输入图层被覆盖的部分，属性沿用输入。", .input_label = kInput,
     .fields = kSecondLayer, .ops = {{24, nullptr, erase}}},
    {.name = "联合", .description = "两图层全区域联合：输出 A/B 独有部分与重叠部分（属性相应拼接）。",
     .input_label = kInput, .fields = kSecondLayer, .ops = {{25, nullptr, unite}}},
    {.name = "拆分", .description = "按矩形范围拆分要素，仅保留范围内的部分。", .input_label = kInput,
     .fields = kExtent, .ops = {{6, nullptr, clip_by_extent}}},
    {.name = "渔网", .description = "按格宽、格高生成覆盖输入范围的矩形格网（渔网）。", .input_label = kInput,
     .fields = kFishnet, .ops = {{10, nullptr, fishnet}}},
    {.name = "坐标转要素", .description = "将坐标文本文件（每行 x,y 或 x y）转换为点/线/面要素 SHP。",
     .input_label = "输入坐标文本:", .input = VectorInput::CoordinateText, .fields = kCoords, .ops = {{17, nullptr, coords_to_features}}},
    {.name = "修复几何", .description = "清理退化要素（空/少点）、去相邻重复点、面环自动闭合。", .input_label = kInput,
     .ops = {{18, nullptr, repair}}},
    {.name = "矢量转换", .description = "矢量数据格式互转：Shapefile / GeoPackage / KML / DXF / CSV / 坐标文本。",
     .input_label = kInput, .fields = kConvert, .ops = {{21, nullptr, convert}}},
    {.name = "空间连接", .description = "按空间关系（相交/包含/最近）把连接图层的属性挂到目标要素上。",
     .input_label = kInput, .fields = kSpatialJoin, .ops = {{27, nullptr, spatial_join}}},
    {.name = "分割", .description = "用分割面图层切分输入要素：落在每个分割面内的部分各自输出，区域外保留一份。",
     .input_label = kInput, .fields = kSplitByLayer, .ops = {{28, nullptr, split_by_layer}}},
    {.name = "交集取反", .description = "两图层互相挖掉重叠区域，各自剩余部分合并输出（属性各随其主）。",
     .input_label = kInput, .fields = kSecondLayer, .ops = {{29, nullptr, symmetric_difference}}},
    {.name = "更新", .description = "输入图层挖掉与更新图层重叠的部分，更新图层图形原样合入输出。",
     .input_label = kInput, .fields = kUpdate, .ops = {{30, nullptr, update}}},
    {.name = "标识", .description = "输入图层全保留，与标识图层重叠处打断并追加标识图层属性。", .input_label = kInput,
     .fields = kIdentity, .ops = {{31, nullptr, identity}}},
    {.name = "排序", .description = "按地理位置排序要素（起点+方向），输出重排后的图层副本。",
     .dialog_description = "按地理位置排序要素（起点+方向下拉选择），输出重排后的图层副本。", .input_label = kInput,
     .fields = kSort, .ops = {{32, nullptr, sort}}},
    {.name = "点分割线", .description = "按折点或点要素 SHP 把线要素打断成多段（属性沿用原线）。",
     .input_label = kInput, .fields = kSplitLines, .ops = {{33, nullptr, split_lines}}},
    {.name = "创建随机点",
     .description = "在面图层范围内生成随机点；提供高程文件（DEM/点云）时提取高程值入属性表。",
     .input_label = kInput, .fields = kRandomPoints, .ops = {{34, nullptr, random_points}}},
    {.name = "外业影像转点",
     .description = "读取照片 EXIF 定位信息生成点要素（WGS84），属性含文件名/时间/经纬度/高程。",
     .input_label = "照片文件夹:", .input = VectorInput::Folder, .ops = {{35, nullptr, photos_to_points}}},
    {.name = "外业影像匹配要素", .description = "按半径把照片点匹配到目标图层，追加 PHOTO 字段记录照片文件名。",
     .input_label = "照片点 SHP:", .fields = kMatchPhotos, .ops = {{36, nullptr, match_photos}}},
    // Reached by their op codes alone.
    {.name = "拓扑检查", .fields = kTopology, .ops = {{40, nullptr, topology_check}}},
    {.name = "平滑", .fields = kSmooth, .ops = {{41, nullptr, smooth_lines}}},
    {.name = "面积长度字段", .ops = {{42, nullptr, add_length_field}}},
    {.name = "按属性选择", .fields = kSelect, .ops = {{43, nullptr, select_by_attribute}}},
    {.name = "最近距离", .ops = {{44, nullptr, near}}},
};

// Has to move with the table: a form tool added without raising this puts a record with an input
// label at index 27, and the build then stops at the static_assert below.
constexpr int32_t kRows = 27;

// A form's fields come first in a record, so that a form's parameter j is
// field j; the rows stand before the op-code-only tools.
constexpr bool well_ordered() {
    for (int32_t i = 0; i < static_cast<int32_t>(std::size(kTools)); ++i) {
        // An input label is what marks a form row, so it must be present at indices 0 to 26 and
        // absent from 27 on. This one test catches a kRows that is too small as well as one too
        // large.
        if ((kTools[i].input_label != nullptr) != (i < kRows)) return false;
        bool engine_only = false;
        for (const VectorField& f : kTools[i].fields) {
            if (!f.label) engine_only = true;
            else if (engine_only) return false;
        }
    }
    return true;
}
// Checked while compiling, since the table is constexpr. A labelled field placed after an
// unlabelled one would otherwise vanish from the form, because vector_form_fields stops at the
// first field without a label.
static_assert(well_ordered(), "rows first, and a record's labelled fields before its engine-only ones");

}  // namespace

int32_t vector_row_count() { return kRows; }

// Gives null for a negative row and for 27 and above, so the tools reached by op code alone cannot
// be had from here. The record is static: the pointer stays valid for the whole run and is not to
// be freed.
const VectorToolSpec* vector_row(int32_t row) { return row >= 0 && row < kRows ? &kTools[row] : nullptr; }

// Searches the records in table order and the first match wins, so an op code used twice would
// hide the later tool. With no match fn is left untouched, which is why run_vector_op sets it to
// null first and uses it only once a tool was found.
const VectorToolSpec* vector_tool_of_op(int32_t op, const VectorOpFn** fn) {
    // An entry without a run function is skipped before its code counts. Code 0 is a real op, the
    // vertex simplification, so a zero code could not mark an entry as empty.
    for (const VectorToolSpec& t : kTools)
        for (const VectorOpFn& f : t.ops)
            if (f.run && f.op == op) {
                if (fn) *fn = &f;
                return &t;
            }
    return nullptr;
}

// Returns the leading labelled fields as a view into the record, without copying. The spatial join
// has four fields and yields three; the topology check yields none.
std::span<const VectorField> vector_form_fields(const VectorToolSpec& tool) {
    size_t n = 0;
    while (n < tool.fields.size() && tool.fields[n].label) ++n;
    return tool.fields.first(n);
}

// Formats take precedence over options, and vector_option_label makes the same choice, so its
// range check fits the list it reads. A field with neither has a count of 0.
int32_t vector_option_count(const VectorField& f) {
    return static_cast<int32_t>(f.formats.empty() ? f.options.size() : f.formats.size());
}

// For the output format field, k = 1 gives the GeoPackage label, while k = 6 or -1 gives null, so
// a caller can also walk the labels until null.
const char* vector_option_label(const VectorField& f, int32_t k) {
    if (k < 0 || k >= vector_option_count(f)) return nullptr;
    return f.formats.empty() ? f.options[static_cast<size_t>(k)] : f.formats[static_cast<size_t>(k)].name;
}

// Turns the positional op call into named arguments by following the tool's field records, so a
// handler need not know which number carried what. Arguments the record does not name keep their
// VectorArgs defaults, and run_vector_op adds the progress callback afterwards.
VectorArgs vector_args(const VectorToolSpec& tool, const std::string& input, const std::string& output, double n1,
                       double n2, double n3, const std::string& text) {
    VectorArgs a;
    a.input = input;
    a.output = output;
    const double n[3] = {n1, n2, n3};
    for (const VectorField& f : tool.fields) {
        // A slot outside 0 to 2 falls back to n1, so a wrong slot in a record cannot read past the
        // array.
        const double v = n[f.slot >= 0 && f.slot < 3 ? f.slot : 0];
        // Only the first binding that is set gets filled, in the order text, number, index. Every
        // text field of a record would receive the same whole string, as an op call carries just
        // one.
        if (f.text) a.*f.text = text;
        else if (f.number) a.*f.number = v;
        else if (f.index) a.*f.index = param_int(v, f.fallback);
    }
    // The input field may hold the whole ';' list; the option text adds
    // further files.
    if (tool.several_inputs) {
        // An input of "a.shp;b.shp" with the text "c.shp" gives three inputs in that order. The
        // second list is appended without comparing, so a file named in both is listed twice.
        // a.input still holds the unsplit string.
        a.inputs = split_path_list(input);
        for (const std::string& p : split_path_list(text)) a.inputs.push_back(p);
    }
    return a;
}

}  // namespace lq
