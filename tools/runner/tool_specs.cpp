// The catalogue: one record per tool, and the handlers that turn each
// tool's named arguments into the call of the operation doing the work.
#include "tools/runner/tool_spec.h"
#include "pointcloud/laz.h"
#include "pointcloud/pc_class_names.h"

#include "core/text/numbers.h"
#include "tools/raster/raster_convert.h"
#include "tools/runner/run_tool.h"
#include "tools/runner/tool_ops.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace lq {

namespace {

// Form values are typed by the user: a value is truncated toward zero only
// after it is known to be finite, and clamped so that narrowing is defined.
int32_t trunc_i32(double v) {
    // Truncation comes first, so the range tests below see a whole number: 3.9 becomes 3 and -3.9
    // becomes -3.
    double t = std::trunc(v);
    // Both limits are exact as doubles, so these tests catch every value the cast could not
    // represent, infinities included. A typed 1e12 comes back as 2147483647 and -1e12 as
    // -2147483648, instead of reaching a cast whose result C++ leaves undefined.
    if (t >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (t <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(t);
}

// The one progress callback the handlers below hand to their operations, always with a null user
// pointer because no handler has state of its own to pass through.
const ProgressFn kProgress = forward_progress;

// ---- what the browser offers ------------------------------------------------

constexpr const char kRasterFilter[] =
    "正射影像 (*.tif;*.tiff;*.img;*.jp2;*.jpg;*.jpeg;*.png;*.bmp)|*.tif;*.tiff;*.img;*.jp2;*.jpg;*.jpeg;*.png;*.bmp|"
    "所有文件 (*.*)|*.*";
// Filter strings are pairs of label and patterns joined by '|', so a new extension has to be added
// twice: once in the label the user reads and once in the pattern list after the bar.
constexpr const char kCloudFilter[] = "点云 (*.las;*.laz;*.ply;*.xyz;*.pts)|*.las;*.laz;*.ply;*.xyz;*.pts|所有文件 (*.*)|*.*";
constexpr const char kModelFilter[] =
    "模型 (*.osgb;*.osgt;*.obj;*.fbx;*.3ds;*.ive;*.ply;*.stl;*.dxf;*.gltf;*.glb)|"
    "*.osgb;*.osgt;*.obj;*.fbx;*.3ds;*.ive;*.ply;*.stl;*.dxf;*.gltf;*.glb|所有文件 (*.*)|*.*";
// Unlike the input filters, this one ends without an entry for all files. It serves the model
// tools whose chosen format does not supply a filter of its own.
constexpr const char kModelOutputFilter[] =
    "模型 (*.obj;*.stl;*.ply;*.fbx;*.ive;*.osgb)|*.obj;*.stl;*.ply;*.fbx;*.ive;*.osgb";
constexpr const char kShpFilter[] = "Shapefile (*.shp)|*.shp|所有文件 (*.*)|*.*";

// Formats in option order; a format without patterns is written as a folder.
// Whether the laszip found here compresses (the toolbox's own only reads).
// Asked once: it starts the program on a one-point file.
bool laz_writable() {
    // A function-local static is initialised once even when several threads arrive together, so
    // later calls cost nothing. The answer then stands until the process ends: a compressor
    // installed meanwhile is noticed only after a restart.
    static const bool writable = [] {
        // The probe needs somewhere to put its text, but only the yes or no matters here, so the
        // text is dropped.
        std::string ignored;
        return laszip_can_compress(ignored);
    }();
    return writable;
}

// The position in this array is the option number stored in ToolArgs::format, and
// run_model_to_cloud depends on the first three being LAS, LAZ, PLY. The LAZ entry holds the
// function and not its result, so the probe runs when a form first asks about that option and not
// at program start.
constexpr OutputFormat kCloudFormats[] = {{"LAS", "LAS (*.las)", "*.las"},
                                          {"LAZ", "LAZ (*.laz)", "*.laz", laz_writable},
                                          {"PLY", "PLY (*.ply)", "*.ply"},
                                          {"XYZ", "XYZ (*.xyz)", "*.xyz"},
                                          {"PTS", "PTS (*.pts)", "*.pts"}};
// The index goes to export_model unchanged, so this order must stay equal to that function's own
// format numbers. 3D Tiles has empty patterns, which is what makes output_is_folder treat option 1
// as a folder; the strings must be empty and not null, because the first character is read.
constexpr OutputFormat kModelExportFormats[] = {
    {"OBJ", "OBJ (*.obj)", "*.obj"}, {"3D Tiles", "", ""},           {"STL", "STL (*.stl)", "*.stl"},
    {"PLY", "PLY (*.ply)", "*.ply"}, {"FBX", "FBX (*.fbx)", "*.fbx"}, {"IVE", "IVE (*.ive)", "*.ive"},
    {"OSGB", "OSGB (*.osgb)", "*.osgb"}};
// The order must match the extension table in convert_target, which turns the same index into the
// extension actually written. Adding or moving a format means changing both.
constexpr OutputFormat kRasterFormats[] = {
    {"GeoTIFF", "GeoTIFF (*.tif)", "*.tif;*.tiff"}, {"ERDAS IMG", "ERDAS IMG (*.img)", "*.img"},
    {"JPEG2000", "JPEG2000 (*.jp2)", "*.jp2"},      {"JPEG", "JPEG (*.jpg)", "*.jpg;*.jpeg"},
    {"PNG", "PNG (*.png)", "*.png"},                {"BMP", "BMP (*.bmp)", "*.bmp"}};
// The index reaches model_merge unchanged: 0 is OSGB and 1 is OBJ.
constexpr OutputFormat kMergedFormats[] = {{"OSGB", "OSGB (*.osgb)", "*.osgb"}, {"OBJ", "OBJ (*.obj)", "*.obj"}};
// The index reaches pc_to_mesh unchanged: 0 is PLY and 1 is OBJ. The label differs from the filter
// text because the option also tells the user that colour is kept.
constexpr OutputFormat kMeshFormats[] = {{"PLY(带颜色)", "PLY (*.ply)", "*.ply"}, {"OBJ", "OBJ (*.obj)", "*.obj"}};

// ---- handlers ------------------------------------------------------------------

bool run_ortho_clip(const ToolArgs& a, std::string& m) {
    // The work in this and the following handlers is done by the called operation; the handler
    // only picks the named arguments it needs. For a record with work_file set, a.output is the
    // work file and not the path the user chose.
    return tool_ortho_clip(a.input, a.output, a.polygon, m, kProgress, nullptr);
}

bool run_resample(const ToolArgs& a, std::string& m) { return tool_resample(a.input, a.output, a.spacing, m, kProgress, nullptr); }

bool run_band_composite(const ToolArgs& a, std::string& m) {
    // The order of a.bands is the order of the output bands, and the count is passed beside the
    // list. band_list never returns an empty list, so the count is at least 1.
    return tool_band_composite(a.input, a.output, a.bands, static_cast<int>(a.bands.size()), m, kProgress, nullptr);
}

bool run_image_split(const ToolArgs& a, std::string& m) {
    // The polygon field of this form may stay empty, so an empty path is handed on as a null
    // pointer. The c_str() pointer belongs to the arguments and is valid only for the duration of
    // the call.
    if (a.split_mode == 0)
        return tool_image_split(a.input, a.output, 0, a.polygon.empty() ? nullptr : a.polygon.c_str(), 0, 0, m,
                                kProgress, nullptr);
    // Every mode other than 0 lands here, with no polygon even if one was typed earlier. Rows and
    // columns are narrowed at this point, so 2.9 rows count as 2 and a huge entry is clamped,
    // which is why their fields carry no limit.
    return tool_image_split(a.input, a.output, 1, nullptr, trunc_i32(a.rows), trunc_i32(a.columns), m, kProgress,
                            nullptr);
}

// Reads a.inputs and not a.input: tool_args fills that list only for records with input_list set,
// so this tool's record must keep the flag.
bool run_mosaic(const ToolArgs& a, std::string& m) { return tool_mosaic(a.inputs, a.output, m, kProgress, nullptr); }

// The settings are fixed here because the form has no fields. a.output is not passed on, in
// keeping with the record's InPlace kind.
bool run_pyramids(const ToolArgs& a, std::string& m) { return tool_build_pyramids(a.input, 5, "AVERAGE", m); }

// Only option 1 selects the vector path; any other value counts as an image.
bool run_crs_standardise(const ToolArgs& a, std::string& m) { return tool_crs_standardise(a.input, a.file_type == 1, m); }

bool run_elev_shift(const ToolArgs& a, std::string& m) {
    // The offset is passed as typed, negative values included; a lowering of 12.5 arrives as
    // -12.5.
    return model_elev_shift_batch(a.input, a.output, a.offset, m, kProgress, nullptr);
}

bool run_model_clip(const ToolArgs& a, std::string& m) {
    return model_clip_batch(a.input, a.output, a.polygon, m, kProgress, nullptr);
}

bool run_model_split(const ToolArgs& a, std::string& m) {
    // Here the polygon path is marked as required while mode 0 is in force, so it is passed
    // without the null substitution that run_image_split makes.
    if (a.split_mode == 0) return model_split_batch(a.input, a.output, a.polygon.c_str(), 0, 0, 0, m, kProgress, nullptr);
    // Rows and columns stay doubles on this path, since model_split_batch takes them that way;
    // run_image_split truncates its own before the call.
    return model_split_batch(a.input, a.output, nullptr, 1, a.rows, a.columns, m, kProgress, nullptr);
}

bool run_model_to_cloud(const ToolArgs& a, std::string& m) {
    // The form's LAS, LAZ and PLY as the sampler numbers its formats.
    static const int formats[] = {2, 3, 1, 0};
    // The index is checked before it touches the table, and anything out of range falls back to
    // LAS. Option 1 (LAZ) becomes 3 and option 2 (PLY) becomes 1; passing a.format directly would
    // write a different format from the one chosen.
    const int i = a.format >= 0 && a.format <= 3 ? a.format : 0;
    return model_to_pointcloud(a.input, a.output, formats[i], a.spacing, m, kProgress, nullptr);
}

bool run_model_to_ortho(const ToolArgs& a, std::string& m) {
    // The form asks only whether to use a window, not for its numbers, so the choice stands for
    // the fixed values 0, 0, 500, 500. For the whole model all four are 0 and the flag is false.
    const bool window = a.extent != 0;
    return model_to_ortho(a.input, a.output, window, 0, 0, window ? 500 : 0, window ? 500 : 0, a.spacing, m, kProgress,
                          nullptr);
}

// The output's format is known before the model is rendered, not after a
// long render.
std::string ortho_format_refusal(const ToolArgs& a) {
    std::string ext;
    // The driver lookup also fills ext, and && guarantees it has run before ext is tested. An
    // output without an extension passes this check; only a present but unknown one is refused,
    // and the message names it.
    if (driver_for_output(a.output, &ext).empty() && !ext.empty()) return "不支持的目标影像格式: " + ext;
    return {};
}

// No folder or file decision is made here: the caller settles that through output_is_folder, and
// the format index is handed on as chosen.
bool run_model_export(const ToolArgs& a, std::string& m) { return export_model(a.input, a.output, a.format, m, kProgress, nullptr); }

// The output with its extension replaced by the chosen format's.
std::string convert_target(const std::string& out, int index) {
    // One extension per entry of kRasterFormats, in the same order.
    static const char* exts[] = {".tif", ".img", ".jp2", ".jpg", ".png", ".bmp"};
    // An index outside 0 to 5 is treated as GeoTIFF, so the table is never read past its ends.
    if (index < 0 || index > 5) index = 0;
    auto dot = out.rfind('.');
    auto sep = out.find_last_of("/\\");
    std::string base = out;
    // A dot counts as the start of an extension only when it comes after the last separator.
    // "maps/a.tif" with index 3 gives "maps/a.jpg", while "maps.v2/a" has its dot in the folder
    // name and gives "maps.v2/a.jpg" instead of being cut to "maps.jpg".
    if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) base = out.substr(0, dot);
    return base + exts[index];
}

bool run_raster_convert(const ToolArgs& a, std::string& m) {
    const std::string target = convert_target(a.output, a.format);
    // The test must use the rewritten target and not a.output. With input "a.png", output "a.tif"
    // and PNG chosen, the two typed paths differ, yet the file written would be "a.png", the input
    // itself.
    if (refuse_output_is_input(a.input, target, m)) return false;
    return tool_raster_convert(a.input, target, m, kProgress, nullptr);
}

bool run_deborder(const ToolArgs& a, std::string& m) {
    double threshold = a.threshold;
    // An empty or negative entry means the tool's own threshold: 10 for a black edge (option 0),
    // 245 for a white one. A positive entry such as 30 is used as it is for either edge.
    if (threshold <= 0) threshold = a.edge == 0 ? 10 : 245;
    return tool_deborder(a.input, a.output, a.edge, threshold, m, kProgress, nullptr);
}

bool run_boundary_extract(const ToolArgs& a, std::string& m) {
    // A typed brightness matters only for options 1 and 2. With the NoData option, or with an
    // entry of 0 or less, -1 is passed, so a number left in the field from another choice has no
    // effect.
    const double threshold = (a.valid_pixels >= 1 && a.threshold > 0) ? a.threshold : -1;
    return tool_boundary_extract(a.input, a.output, a.valid_pixels, threshold, m, kProgress, nullptr);
}

bool run_reproject(const ToolArgs& a, std::string& m) {
    // A source code of 0 means none was chosen and is passed on as such; the target code is the
    // one the form insists on.
    return tool_reproject_raster(a.input, a.output, a.src_epsg, a.dst_epsg, 0.0, m, kProgress, nullptr);
}

bool run_cad_raster(const ToolArgs& a, std::string& m) {
    // The 1000 is the fixed size limit for a single sheet that the tool's description states in
    // MB, so the two must be changed together.
    return tool_cad_raster(a.input, a.output, a.format, a.oversize, 1000.0, m, kProgress, nullptr);
}

// The chosen format is passed beside the output path; the extension of a.output is not adjusted
// here as run_raster_convert does.
bool run_model_merge(const ToolArgs& a, std::string& m) { return model_merge(a.input, a.output, a.format, m, kProgress, nullptr); }

bool run_pc_to_mesh(const ToolArgs& a, std::string& m) {
    // Only option 1 limits the mesh to ground points; any other value uses every point.
    return pc_to_mesh(a.input, a.output, a.spacing, a.point_set == 1, a.format, m, kProgress, nullptr);
}

bool run_pc_to_ortho(const ToolArgs& a, std::string& m) { return pc_to_ortho(a.input, a.output, a.spacing, m, kProgress, nullptr); }

// Both heights 0 is the form's empty window.
const char* elevation_window_refusal(const ToolArgs& a) {
    // A window is refused unless low is strictly below high. 0 and 100 pass, -10 and 0 pass, 50
    // and 50 are refused, and so is 50 with the upper field left at 0. Only the pair 0 and 0 skips
    // the test, so a single zero is a real height.
    if ((a.low != 0 || a.high != 0) && !(a.low < a.high)) return "最低高程须小于最高高程";
    return nullptr;
}

// ---- forms -----------------------------------------------------------------------

using K = FieldKind;

// In each of these option lists the position is the number a handler compares against, so entries
// may be reworded but not reordered.
constexpr const char* kSplitModes[] = {"按矢量面", "固定行列"};
constexpr const char* kModelSplitModes[] = {"按矢量面（面文件）", "固定行列"};
constexpr const char* kFileTypes[] = {"影像", "矢量"};
constexpr const char* kExtents[] = {"全图", "自定义窗口"};
constexpr const char* kEdges[] = {"黑边(ArcGIS)", "白边(CAD)"};
constexpr const char* kValidPixels[] = {"非NoData", "非黑边", "非白边"};
constexpr const char* kCadFormats[] = {"GeoTIFF", "JPEG"};
constexpr const char* kOversize[] = {"分幅切割", "降低分辨率"};
constexpr const char* kPointSets[] = {"全部点", "仅地面点"};
// every class a LAS 1.2 point can carry (5 bits), each with its name

constexpr ToolField kOrthoClip[] = {
    {.label = "裁剪要素:", .kind = K::PolygonFile, .required = "请选择裁剪面 SHP"}};
// The limit is set because the spacing enters the computation as a length; fields that are only
// compared or narrowed leave it at 0.
constexpr ToolField kResample[] = {
    {.label = "像元大小:", .kind = K::Number, .number = &ToolArgs::spacing, .limit = kMaxCoordinate}};
// These three fields are the fallback for the band list: band_list reads them, in this order, only
// when the auxiliary text gives no usable band.
constexpr ToolField kBandComposite[] = {{.label = "R 波段:", .kind = K::Band, .number = &ToolArgs::red_band},
                                        {.label = "G 波段:", .kind = K::Band, .number = &ToolArgs::green_band},
                                        {.label = "B 波段:", .kind = K::Band, .number = &ToolArgs::blue_band}};
// The mode choice has to be the first field, because the mode numbers of the others refer to it.
// Positions also fix the values: the polygon sits at 1 and takes the auxiliary text, so rows come
// from value 2 and columns from value 3.
constexpr ToolField kImageSplit[] = {
    {.label = "模式:", .kind = K::Choice, .index = &ToolArgs::split_mode, .options = kSplitModes},
    {.label = "分割要素:", .kind = K::PolygonFile, .mode = 0},
    {.label = "行数:", .kind = K::Number, .number = &ToolArgs::rows, .mode = 1},
    {.label = "列数:", .kind = K::Number, .number = &ToolArgs::columns, .mode = 1}};
constexpr ToolField kCrsStandardise[] = {
    {.label = "文件类型:", .kind = K::Choice, .index = &ToolArgs::file_type, .options = kFileTypes}};
constexpr ToolField kElevShift[] = {
    {.label = "修正量:", .kind = K::Number, .number = &ToolArgs::offset, .limit = kMaxHeight}};
constexpr ToolField kModelClip[] = {
    {.label = "裁剪要素:", .kind = K::PolygonFile, .required = "请选择裁剪面 SHP"}};
// Same layout as the image form, except that an empty polygon is refused. That refusal applies
// only in mode 0, so a split by rows and columns needs no file.
constexpr ToolField kModelSplit[] = {
    {.label = "模式:", .kind = K::Choice, .index = &ToolArgs::split_mode, .options = kModelSplitModes},
    {.label = "分割要素:", .kind = K::PolygonFile, .mode = 0, .required = "请选择分割面 SHP"},
    {.label = "行数:", .kind = K::Number, .number = &ToolArgs::rows, .mode = 1},
    {.label = "列数:", .kind = K::Number, .number = &ToolArgs::columns, .mode = 1}};
// Only the first three cloud formats are offered, since the table in run_model_to_cloud is written
// for LAS, LAZ and PLY in that order.
constexpr ToolField kModelToCloud[] = {
    {.label = "格式:", .kind = K::Choice, .index = &ToolArgs::format, .formats = std::span(kCloudFormats).first(3)},
    {.label = "采样间距:", .kind = K::Number, .number = &ToolArgs::spacing, .limit = kMaxCoordinate}};
constexpr ToolField kModelToOrtho[] = {
    {.label = "范围:", .kind = K::Choice, .index = &ToolArgs::extent, .options = kExtents},
    {.label = "分辨率:", .kind = K::Number, .number = &ToolArgs::spacing, .limit = kMaxCoordinate}};
constexpr ToolField kModelExport[] = {
    {.label = "格式:", .kind = K::Choice, .index = &ToolArgs::format, .formats = kModelExportFormats}};
constexpr ToolField kRasterConvert[] = {
    {.label = "格式:", .kind = K::Choice, .index = &ToolArgs::format, .formats = kRasterFormats}};
constexpr ToolField kCloudConvert[] = {
    {.label = "格式:", .kind = K::Choice, .index = &ToolArgs::format, .formats = kCloudFormats}};
constexpr ToolField kCloudThin[] = {
    {.label = "目标点数:", .kind = K::Number, .number = &ToolArgs::target_points}};
// The class list uses options and the format list uses formats. format_field therefore skips the
// first field and reports index 1 for this form.
constexpr ToolField kCloudByClass[] = {
    {.label = "类别:", .kind = K::Choice, .index = &ToolArgs::point_class, .options = kPcClassChoices},
    {.label = "格式:", .kind = K::Choice, .index = &ToolArgs::format, .formats = kCloudFormats}};
// Nothing is marked as required: a run may use heights, a polygon, or both. The order of the two
// heights is tested by elevation_window_refusal, which the tool's record names as its form check.
constexpr ToolField kCloudClip[] = {{.label = "最低高程:", .kind = K::Number, .number = &ToolArgs::low},
                                    {.label = "最高高程:", .kind = K::Number, .number = &ToolArgs::high},
                                    {.label = "裁剪要素:", .kind = K::PolygonFile}};
constexpr ToolField kDeborder[] = {
    {.label = "边色:", .kind = K::Choice, .index = &ToolArgs::edge, .options = kEdges},
    {.label = "亮度阈值:", .kind = K::Number, .number = &ToolArgs::threshold}};
constexpr ToolField kBoundary[] = {
    {.label = "有效像元:", .kind = K::Choice, .index = &ToolArgs::valid_pixels, .options = kValidPixels},
    {.label = "亮度阈值:", .kind = K::Number, .number = &ToolArgs::threshold}};
// Only the target is required. The source may stay at 0, while a target below 1 is refused with
// this text.
constexpr ToolField kReproject[] = {
    {.label = "源坐标系:", .kind = K::Crs, .index = &ToolArgs::src_epsg},
    {.label = "目标坐标系:", .kind = K::Crs, .index = &ToolArgs::dst_epsg, .required = "请选择目标坐标系"}};
// The format list is given as plain options, not as OutputFormat records, so format_field finds
// nothing in this form and the choice does not influence the output's filter or kind.
constexpr ToolField kCadRaster[] = {
    {.label = "格式:", .kind = K::Choice, .index = &ToolArgs::format, .options = kCadFormats},
    {.label = "超限策略:", .kind = K::Choice, .index = &ToolArgs::oversize, .options = kOversize}};
constexpr ToolField kModelMerge[] = {
    {.label = "格式:", .kind = K::Choice, .index = &ToolArgs::format, .formats = kMergedFormats}};
// The format is the third field, so its option number travels in value 2 and format_field reports
// index 2.
constexpr ToolField kCloudToMesh[] = {
    {.label = "格网间距(米):", .kind = K::Number, .number = &ToolArgs::spacing, .limit = kMaxCoordinate},
    {.label = "点集:", .kind = K::Choice, .index = &ToolArgs::point_set, .options = kPointSets},
    {.label = "格式:", .kind = K::Choice, .index = &ToolArgs::format, .formats = kMeshFormats}};
constexpr ToolField kCloudToOrtho[] = {
    {.label = "分辨率(米/像元):", .kind = K::Number, .number = &ToolArgs::spacing, .limit = kMaxCoordinate}};

using O = OutputKind;
constexpr ToolCategory R = kCategoryRaster, M = kCategoryModel, P = kCategoryPointCloud;

// Record i is tool i. The tool list shows them by category, in id order
// within each.
constexpr ToolSpec kTools[] = {
    {.id = 0, .name = "正射裁剪", .description = "按矢量面边界裁剪正射影像，面外置无效值，边界与矢量一致。",
     .list_name = "正射裁剪", .summary = "按矢量面边界裁剪正射影像，界外 NoData", .category = R,
     .badge = "栅格 · 矢量边界裁剪", .fields = kOrthoClip, .lead = 1, .output_label = "输出栅格",
     .output_filter = kRasterFilter, .output_ext = "tif", .work_file = true, .run = run_ortho_clip},
    {.id = 1, .name = "重采样", .description = "更改栅格数据集的空间分辨率。", .list_name = "重采样",
     .summary = "按目标分辨率重采样影像", .category = R, .badge = "更改栅格分辨率", .fields = kResample, .lead = 1,
     .output_label = "输出栅格", .output_filter = kRasterFilter, .output_ext = "tif", .work_file = true,
     .run = run_resample},
    {.id = 2, .name = "波段合成",
     .description = "勾选参与合成的波段，按勾选先后输出；勾三个即红绿蓝，勾一个即单波段。", .list_name = "波段合成",
     .summary = "多波段影像按 R/G/B 波段合成真彩", .category = R, .badge = "R/G/B 波段合成",
     .fields = kBandComposite, .output_label = "输出栅格", .output_filter = kRasterFilter, .output_ext = "tif",
     .work_file = true, .run = run_band_composite},
    {.id = 3, .name = "影像分割", .description = "按矢量面分割影像，或按固定行列分割。输出选文件夹。",
     .list_name = "影像分割", .summary = "按分割面或行列数切分影像", .category = R, .badge = "按面或行列分割",
     .fields = kImageSplit, .lead = 2, .output = O::Folder, .output_label = "输出栅格",
     .output_filter = kRasterFilter, .output_ext = "tif", .makes_folders = true, .run = run_image_split},
    {.id = 4, .name = "影像合并", .description = "多个影像合并成一个 GeoTIFF。", .list_name = "影像合并",
     .summary = "多幅影像镶嵌合并为一张", .category = R, .badge = "多影像合并", .input_list = true,
     .output_label = "输出栅格", .output_filter = kRasterFilter, .output_ext = "tif", .work_file = true,
     .run = run_mosaic},
    {.id = 5, .name = "构建金字塔", .description = "为栅格数据集构建金字塔(.ovr)，不修改原影像。",
     .list_name = "构建金字塔", .summary = "为影像构建金字塔提升显示性能", .category = R,
     .badge = "构建 .ovr 金字塔", .output = O::InPlace, .run = run_pyramids},
    {.id = 6, .name = "坐标系统标准化", .description = "修复占位/缺失的投影定义（CGCS2000/WGS84），原地更新。",
     .list_name = "坐标系统标准化", .summary = "写入/标准化影像坐标系统定义", .category = R,
     .badge = "修复投影定义", .fields = kCrsStandardise, .output = O::InPlace, .run = run_crs_standardise},
    {.id = 7, .name = "高程转换",
     .description = "模型顶点 Z 统一偏移（如大地高转 85 高）。输入可选模型文件夹（整工程全部分块）。",
     .list_name = "高程转换", .summary = "模型整体高程偏移（加/减常量）", .category = M, .badge = "顶点高程偏移",
     .fields = kElevShift, .output = O::Folder, .output_label = "输出模型", .output_filter = kModelOutputFilter,
     .output_ext = "osgb", .makes_folders = true, .run = run_elev_shift},
    {.id = 8, .name = "模型裁剪", .description = "按矢量面保留模型内的三角形。输入可选模型文件夹（整工程裁剪）。",
     .list_name = "模型裁剪", .summary = "按矢量面裁剪 OSGB 模型", .category = M, .badge = "按矢量面裁剪",
     .fields = kModelClip, .lead = 1, .output = O::Folder, .output_label = "输出模型",
     .output_filter = kModelOutputFilter, .output_ext = "osgb", .makes_folders = true, .run = run_model_clip},
    {.id = 9, .name = "模型分割",
     .description = "按矢量面分割（每个面一块，分割面支持 SHP/KML/KMZ/DXF 的面图层），或按固定行列分割。输出每块"
                    "独立文件夹。输入可选模型文件夹。",
     .list_name = "模型分割", .summary = "按范围/数量切分模型瓦片", .category = M, .badge = "按面或行列分割",
     .fields = kModelSplit, .output = O::Folder, .output_label = "输出模型", .output_filter = kModelOutputFilter,
     .output_ext = "osgb", .makes_folders = true, .run = run_model_split},
    {.id = 10, .name = "OSGB转点云",
     .description = "模型顶点输出为点云（LAS/LAZ/PLY）。输入可选模型文件夹（全部分块合并）。采样间距(米)填 0 "
                    "输出全部顶点。",
     .list_name = "OSGB 转点云", .summary = "倾斜摄影 OSGB 转 LAS 点云", .category = M, .badge = "顶点输出点云",
     .fields = kModelToCloud, .output_label = "输出点云", .output_filter = kModelOutputFilter, .output_ext = "osgb",
     .dialog = {.output_label = "输出点云:", .output_cue = "请选择点云输出（LAS/LAZ/PLY/XYZ）"},
     .run = run_model_to_cloud},
    {.id = 11, .name = "OSGB转正射",
     .description = "从 OSGB 模型生成真彩色正射影像（RGB GeoTIFF，保留坐标投影）。输入模型文件或文件夹。",
     .list_name = "OSGB 转正射", .summary = "从 OSGB 模型生成正射影像", .category = M, .badge = "生成真彩色正射",
     .fields = kModelToOrtho, .output_label = "输出正射", .output_filter = "GeoTIFF (*.tif)|*.tif",
     .output_ext = "tif", .work_file = true,
     .dialog = {.output_label = "输出正射:", .output_cue = "请选择正射影像输出（GeoTIFF）"},
     .request_check = ortho_format_refusal, .run = run_model_to_ortho},
    {.id = 12, .name = "OSGB模型导出",
     .description = "模型导出为 OBJ（含纹理）/ 3D Tiles（Web 发布）/ STL / PLY / FBX / IVE / OSGB。输入模型文件或"
                    "文件夹。",
     .list_name = "OSGB 模型导出", .summary = "OSGB 版本转换与导出", .category = M, .badge = "模型格式转换",
     .fields = kModelExport, .output = O::ByFormat, .output_label = "输出模型", .output_filter = kModelOutputFilter,
     .output_ext = "osgb", .makes_folders = true, .run = run_model_export},
    {.id = 13, .name = "栅格转换",
     .description = "正射影像格式互转（GeoTIFF/ERDAS IMG/JPEG2000/JPEG/PNG/BMP），保留坐标与投影。",
     .list_name = "栅格转换", .summary = "栅格格式互转（TIFF/IMG 等）", .category = R, .badge = "栅格格式转换",
     .fields = kRasterConvert, .output_label = "输出栅格", .output_filter = kRasterFilter, .output_ext = "tif",
     .run = run_raster_convert},
    {.id = 14, .name = "点云转换", .description = "点云格式互转（LAS/LAZ/PLY/XYZ/PTS）。LAS/LAZ 保留坐标、颜色、强度、分类、GPS 时间、回波与扫描信息及附加字节；PLY 保留坐标、颜色、强度与分类；XYZ/PTS 保留坐标及颜色、强度、分类中各列能写下的；未写出的内容在结果中列明。",
     .list_name = "点云转换", .summary = "LAS/LAZ/XYZ/PTS/PLY 格式互转", .category = P, .badge = "点云格式转换",
     .fields = kCloudConvert, .output_label = "输出点云", .output_filter = kCloudFilter, .output_ext = "las",
     .run = run_pc_convert},
    {.id = 15, .name = "点云抽稀",
     .description = "按目标点数反解网格边长，每格保留先遇到的一点（与三维窗口 LOD 同一遍历顺序）。",
     .list_name = "点云抽稀", .summary = "按间距/比例抽稀点云", .category = P, .badge = "网格均匀抽稀",
     .fields = kCloudThin, .output_label = "输出点云", .output_filter = kCloudFilter, .output_ext = "las",
     .run = run_pc_thin},
    {.id = 16, .name = "点云导出", .description = "筛选单个类别后导出为常见点云格式（LAS/LAZ/PLY/XYZ/PTS）。",
     .list_name = "点云导出", .summary = "按分类提取导出点云", .category = P, .badge = "按类别导出点云",
     .fields = kCloudByClass, .output_label = "输出点云", .output_filter = kCloudFilter, .output_ext = "las",
     .run = run_pc_by_class},
    {.id = 17, .name = "点云合并", .description = "多个点云合并成一个（按列表顺序：先列在前）。",
     .list_name = "点云合并", .summary = "多文件点云合并", .category = P, .badge = "多点云合并", .input_list = true,
     .output_label = "输出点云", .output_filter = kCloudFilter, .output_ext = "las", .run = run_pc_merge},
    {.id = 18, .name = "点云裁剪",
     .description = "按矢量面裁剪点云：面内保留、面外丢弃，面里的洞一并挖掉，支持 SHP/GPKG/KML 面图层；填了最低/"
                    "最高高程时只保留其间的点，不选面则只按高程裁剪。",
     .list_name = "点云裁剪", .summary = "按高程范围裁剪点云", .category = P, .badge = "按面或高程裁剪",
     .fields = kCloudClip, .output_label = "输出点云", .output_filter = kCloudFilter, .output_ext = "las",
     .form_check = elevation_window_refusal, .run = run_pc_clip},
    {.id = 19, .name = "点云统计信息",
     .description = "统计点数/范围/尺寸/平均密度/属性可用性/类别分布，输出文本或 CSV 报表。",
     .list_name = "点云统计信息", .summary = "点云分类/高程/密度统计", .category = P, .badge = "点云统计报表",
     .output_label = "输出报表", .output_filter = "报表 (*.txt;*.csv)|*.txt;*.csv|所有文件 (*.*)|*.*",
     .output_ext = "txt",
     .dialog = {.output_label = "输出报表:", .output_cue = "请选择报表输出（TXT/CSV）", .output_ext = "txt"},
     .run = run_pc_report},
    {.id = 20, .name = "影像去黑边", .description = "扫描有效范围并裁剪输出：黑边用于 ArcGIS 场景，白边用于 CAD 场景。",
     .list_name = "影像去黑边", .summary = "扫描有效范围并裁剪：黑边用于 ArcGIS，白边用于 CAD", .category = R,
     .badge = "去黑/白边", .fields = kDeborder, .output_label = "输出栅格", .output_filter = kRasterFilter,
     .output_ext = "tif", .work_file = true, .run = run_deborder},
    {.id = 21, .name = "边界提取", .description = "提取影像有效范围，输出外接矩形面 SHP（可配要素简化做平滑）。",
     .list_name = "边界提取", .summary = "提取影像有效范围，输出外接矩形面 SHP", .category = R, .badge = "有效范围面",
     .fields = kBoundary, .output_label = "输出栅格", .output_filter = kShpFilter, .output_ext = "shp",
     .dialog = {.output_label = "输出SHP:"}, .run = run_boundary_extract},
    {.id = 22, .name = "栅格投影变换",
     .description = "影像坐标系重投影：源坐标系留「未选择」时用文件自带投影；目标坐标系必选。",
     .list_name = "栅格投影变换", .summary = "影像重投影：源坐标系自动识别，目标坐标系必选", .category = R,
     .badge = "栅格重投影", .fields = kReproject, .output_label = "输出栅格", .output_filter = kRasterFilter,
     .output_ext = "tif", .work_file = true, .run = run_reproject},
    {.id = 23, .name = "CAD栅格处理",
     .description = "输出 ravo 插件可加载的影像：8 位化 + 同名 .tfw/.jgw 坐标关联；超 1GB 时按所选策略处理（单幅"
                    "上限固定 1000MB）。",
     .list_name = "CAD栅格处理", .summary = "输出 ravo 可加载的 8 位影像 + 同名坐标文件", .category = R,
     .badge = "CAD 影像预处理", .fields = kCadRaster, .output = O::Folder, .output_label = "输出栅格",
     .output_filter = kRasterFilter, .output_ext = "tif", .dialog = {.output_label = "输出文件夹:"},
     .run = run_cad_raster},
    {.id = 24, .name = "模型合并",
     .description = "多分块模型合并为单文件（OSGB/OBJ 按输出扩展名）。注意：LOD 分页取消，大工程耗内存。",
     .list_name = "模型合并", .summary = "多分块模型合并为单文件（OSGB/OBJ）", .category = M, .badge = "多块合一",
     .fields = kModelMerge, .output_label = "输出模型", .output_filter = kModelOutputFilter, .output_ext = "osgb",
     .makes_folders = true, .run = run_model_merge},
    {.id = 25, .name = "点云转模型", .description = "点云规则格网构建 2.5D TIN 模型（地形类首选）；PLY 可带颜色。",
     .list_name = "点云转模型", .summary = "点云规则格网构建 2.5D TIN 模型", .category = P, .badge = "格网建模",
     .fields = kCloudToMesh, .output_label = "输出模型", .output_filter = kCloudFilter, .output_ext = "las",
     .run = run_pc_to_mesh},
    {.id = 26, .name = "点云转正射", .description = "点云俯视栅格化为正射影像：有色出真彩，无色按高程灰度。",
     .list_name = "点云转正射", .summary = "点云俯视栅格化为正射影像", .category = P, .badge = "点云正射",
     .fields = kCloudToOrtho, .output_label = "输出正射",
     .output_filter = "GeoTIFF (*.tif)|*.tif;*.tiff|所有文件 (*.*)|*.*", .output_ext = "tif", .work_file = true,
     .run = run_pc_to_ortho},
};

// Runs at compile time over the whole catalogue. tool_spec uses the id as an array index, so a
// record inserted in the middle or numbered wrongly would make one tool run as another.
constexpr bool ids_are_indices() {
    for (size_t i = 0; i < std::size(kTools); ++i)
        if (kTools[i].id != static_cast<int32_t>(i)) return false;
    return true;
}
// Turns such a mistake into a build error. A new tool goes at the end with the next number.
static_assert(ids_are_indices(), "record i must be tool i");

// The order follows the ToolCategory values 0, 1 and 2, because category_spec indexes this array
// with them.
constexpr CategorySpec kCategories[kToolCategoryCount] = {
    {.caption = "正射处理", .input_label = "输入栅格", .input_title = "选择输入影像",
     .input_list_title = "选择输入影像（可多选）", .input_filter = kRasterFilter, .dialog_input_label = "输入栅格:",
     .dialog_input_cue = "请选择栅格影像",
     .dialog = {.output_label = "输出栅格:", .output_cue = "请选择输出栅格", .output_ext = "tif"}},
    {.caption = "模型处理", .input_label = "输入模型", .input_title = "选择模型文件（工程目录请直接粘贴路径）",
     .input_list_title = "选择模型文件（工程目录请直接粘贴路径）", .input_filter = kModelFilter,
     .dialog_input_label = "输入模型:", .dialog_input_cue = "请选择模型（文件或文件夹）",
     .dialog = {.output_label = "输出模型:", .output_cue = "请选择模型输出", .output_ext = "tif"}},
    {.caption = "点云处理", .input_label = "输入点云", .input_title = "选择输入点云",
     .input_list_title = "选择输入点云（可多选）", .input_filter = kCloudFilter, .dialog_input_label = "输入点云:",
     .dialog_input_cue = "请选择点云（LAS/LAZ/PLY/XYZ/PTS）",
     .dialog = {.output_label = "输出点云:", .output_cue = "请选择点云输出（LAS/LAZ/PLY/XYZ/PTS）", .output_ext = "las"}},
};

// Split at every ';' and ','; pieces read as C's atoi does, band numbers
// kept in order; then the three band fields; then bands 1, 2, 3.
std::vector<int> band_list(const std::string& aux, const ToolSpec& spec, const ToolArgs& a) {
    std::vector<int> bands;
    size_t start = 0;
    // Testing start <= size lets a last piece without a separator be read, and its end + 1 then
    // stops the loop. "3,2;1" gives 3, 2, 1. An empty text is excluded, since it names no band.
    while (start <= aux.size() && !aux.empty()) {
        size_t end = aux.find_first_of(";,", start);
        if (end == std::string::npos) end = aux.size();
        std::string piece = aux.substr(start, end - start);
        // Reading stops at the first character that is not a digit, so "4x" is 4, while an empty
        // piece or plain text gives 0. Numbers too large for a long come back at its limit.
        long b = std::strtol(piece.c_str(), nullptr, 10);
        // Drops the 0 of unreadable or empty pieces, such as the one after a trailing ";", as well
        // as negative and oversized numbers. Repeated bands are kept, so "1,1,1" yields three
        // entries.
        if (b >= 1 && b <= 65535) bands.push_back(static_cast<int>(b));
        start = end + 1;
    }
    // The fields count only if the text gave no valid band at all; the two sources are never
    // mixed. A field below 1 is skipped, so 3, 0, 1 gives bands 3 and 1.
    if (bands.empty())
        for (const ToolField& f : spec.fields)
            if (f.kind == FieldKind::Band && trunc_i32(a.*f.number) >= 1) bands.push_back(trunc_i32(a.*f.number));
    // Guarantees a non-empty result, on which run_band_composite relies for its count.
    if (bands.empty()) bands = {1, 2, 3};
    return bands;
}

}  // namespace

// The span points at constants that live as long as the program, so callers may keep it.
std::span<const ToolSpec> tool_specs() { return kTools; }

const ToolSpec* tool_spec(int32_t id) {
    // The bounds test covers ids from outside, negative ones included, so callers have to handle
    // null. The returned pointer refers to a constant and needs no release.
    if (id < 0 || id >= static_cast<int32_t>(std::size(kTools))) return nullptr;
    return &kTools[id];
}

const CategorySpec& category_spec(int32_t category) {
    // Unlike tool_spec, this returns a reference and cannot signal failure, so an unknown category
    // gets the raster wording.
    return kCategories[category >= 0 && category < kToolCategoryCount ? category : 0];
}

ToolArgs tool_args(const ToolSpec& spec, const std::string& input, const std::string& output,
                   const double values[6], const std::string& aux) {
    ToolArgs a;
    a.id = spec.id;
    a.input = input;
    a.output = output;
    bool bands = false;
    // Value j belongs to field j, even when a field does not use its value. In the point-cloud
    // clip form, values 0 and 1 are the heights, the polygon takes the text, and value 2 is not
    // read. The bound of 6 is the length of the values array. Fields of a mode not chosen are
    // decoded too; the handler ignores them.
    for (size_t j = 0; j < spec.fields.size() && j < 6; ++j) {
        const ToolField& f = spec.fields[j];
        switch (f.kind) {
        case FieldKind::Number:
            // The member pointer must match the kind: Number and Band fields need `number`, Choice
            // and Crs fields need `index`. A record that sets the wrong one would go through a
            // null member pointer here.
            a.*f.number = values[j];
            break;
        case FieldKind::Band:
            a.*f.number = values[j];
            bands = true;
            break;
        case FieldKind::Choice:
        case FieldKind::Crs:
            a.*f.index = trunc_i32(values[j]);
            break;
        case FieldKind::PolygonFile:
            a.polygon = aux;
            break;
        }
    }
    // Has to follow the loop, because band_list falls back on the band members the loop has just
    // filled.
    if (bands) a.bands = band_list(aux, spec, a);
    // For these tools the auxiliary text holds the further inputs, so a form with an input list
    // has no room for a polygon path or band list in it. a.input still holds the first path alone.
    if (spec.input_list) a.inputs = split_input_list(input, aux);
    return a;
}

int32_t option_count(const ToolField& f) {
    // A field with formats ignores its options; the other functions here make the same choice, so
    // count and labels stay in step.
    return static_cast<int32_t>(f.formats.empty() ? f.options.size() : f.formats.size());
}

const char* option_label(const ToolField& f, int32_t k) {
    // Out of range gives null and not an empty text, so a caller must test before building a
    // string.
    if (k < 0 || k >= option_count(f)) return nullptr;
    return f.formats.empty() ? f.options[static_cast<size_t>(k)] : f.formats[static_cast<size_t>(k)].name;
}

bool option_offered(const ToolField& f, int32_t k) {
    if (k < 0 || k >= option_count(f)) return false;
    if (f.formats.empty()) return true;
    const OutputFormat& o = f.formats[static_cast<size_t>(k)];
    // A null function means the format can always be written. For LAZ this call may start the
    // external probe the first time; the other cloud formats never trigger it.
    return !o.available || o.available();
}

int32_t offered_option(const ToolField& f, int32_t shown) {
    // The count advances only on offered options, because && skips seen++ for the rest. If LAZ
    // cannot be written, the form lists LAS, PLY, XYZ, PTS; place 1 passes LAS, skips LAZ and
    // returns option 2, PLY.
    for (int32_t k = 0, seen = 0; k < option_count(f); ++k)
        if (option_offered(f, k) && seen++ == shown) return k;
    // A place beyond the list comes back unchanged, so the caller can still receive a number that
    // is no option; chosen_format clamps it.
    return shown;
}

std::vector<std::string> offered_option_labels(const ToolField& f) {
    std::vector<std::string> out;
    for (int32_t k = 0; k < option_count(f); ++k)
        if (option_offered(f, k)) {
            const char* label = option_label(f, k);
            // An option without a label still takes a place. Leaving it out would shift the later
            // entries, and offered_option would translate them to the wrong options.
            out.push_back(label ? label : "—");
        }
    return out;
}

// Returns the first field with formats. When there is none, `at` is left untouched, so a caller
// should set it beforehand or test the result.
const ToolField* format_field(const ToolSpec& spec, int32_t* at) {
    for (size_t j = 0; j < spec.fields.size(); ++j)
        if (!spec.fields[j].formats.empty()) {
            if (at) *at = static_cast<int32_t>(j);
            return &spec.fields[j];
        }
    return nullptr;
}

const OutputFormat& chosen_format(const ToolField& f, int32_t selected) {
    // With five formats, -1 selects the first and 9 the last. The field must have formats, as one
    // from format_field does: with an empty list there is neither a valid range to clamp into nor
    // an element to return.
    return f.formats[static_cast<size_t>(std::clamp<int32_t>(selected, 0, static_cast<int32_t>(f.formats.size()) - 1))];
}

bool output_is_folder(const ToolSpec& spec, int32_t format_option) {
    if (spec.output == OutputKind::Folder) return true;
    // Only ByFormat depends on the option; the test for Folder above has already answered for
    // tools that always fill one.
    if (spec.output != OutputKind::ByFormat) return false;
    const ToolField* f = format_field(spec);
    // An empty pattern text marks a folder format. For the model export, option 1 (3D Tiles) gives
    // true and option 0 (OBJ) gives false. A record without a format field counts as writing a
    // file.
    return f && !*chosen_format(*f, format_option).patterns;
}

bool has_field(const ToolSpec& spec, FieldKind kind) {
    return std::any_of(spec.fields.begin(), spec.fields.end(), [&](const ToolField& f) { return f.kind == kind; });
}

// Any negative mode means the field always applies. Otherwise the option of the form's first field
// must match exactly: the rows field with mode 1 is in force for option 1 and not for option 0.
bool field_in_force(const ToolField& f, int32_t mode_option) { return f.mode < 0 || f.mode == mode_option; }

}  // namespace lq
