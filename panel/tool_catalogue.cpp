#include "panel/tool_catalogue.h"

#include "pointcloud/pc_class_names.h"

namespace lq {

const char* const tool_category_names[kToolCategoryCount] = {"正射处理", "模型处理", "点云处理"};

// Row order is display order: rasters, then models, then point clouds. A row
// and its record may differ in spacing and description; only category and
// entry have to agree (the start-up self-test proves it).
const ToolListRow tool_list[kToolListRows] = {
    {"正射裁剪", "按矢量面边界裁剪正射影像，界外 NoData", 0, 0},
    {"重采样", "按目标分辨率重采样影像", 0, 1},
    {"波段合成", "多波段影像按 R/G/B 波段合成真彩", 0, 2},
    {"影像分割", "按分割面或行列数切分影像", 0, 3},
    {"影像合并", "多幅影像镶嵌合并为一张", 0, 4},
    {"构建金字塔", "为影像构建金字塔提升显示性能", 0, 5},
    {"坐标系统标准化", "写入/标准化影像坐标系统定义", 0, 6},
    {"栅格转换", "栅格格式互转（TIFF/IMG 等）", 0, 13},
    {"影像去黑边", "扫描有效范围并裁剪：黑边用于 ArcGIS，白边用于 CAD", 0, 20},
    {"边界提取", "提取影像有效范围，输出外接矩形面 SHP", 0, 21},
    {"栅格投影变换", "影像重投影：源坐标系自动识别，目标坐标系必选", 0, 22},
    {"CAD栅格处理", "输出 ravo 可加载的 8 位影像 + 同名坐标文件", 0, 23},
    {"高程转换", "模型整体高程偏移（加/减常量）", 1, 7},
    {"模型裁剪", "按矢量面裁剪 OSGB 模型", 1, 8},
    {"模型分割", "按范围/数量切分模型瓦片", 1, 9},
    {"OSGB 转点云", "倾斜摄影 OSGB 转 LAS 点云", 1, 10},
    {"OSGB 转正射", "从 OSGB 模型生成正射影像", 1, 11},
    {"OSGB 模型导出", "OSGB 版本转换与导出", 1, 12},
    {"模型合并", "多分块模型合并为单文件（OSGB/OBJ）", 1, 24},
    {"点云转换", "LAS/LAZ/XYZ/PTS/PLY 格式互转", 2, 14},
    {"点云抽稀", "按间距/比例抽稀点云", 2, 15},
    {"点云导出", "按分类提取导出点云", 2, 16},
    {"点云合并", "多文件点云合并", 2, 17},
    {"点云裁剪", "按高程范围裁剪点云", 2, 18},
    {"点云统计信息", "点云分类/高程/密度统计", 2, 19},
    {"点云转模型", "点云规则格网构建 2.5D TIN 模型", 2, 25},
    {"点云转正射", "点云俯视栅格化为正射影像", 2, 26},
};

namespace {
const GeoUiTool geo_ui[kGeoUiCount] = {
    // 0
    {"正射裁剪",
     "按矢量面边界裁剪正射影像，面外置无效值，边界与矢量一致。",
     0,
     {
         {"裁剪要素:", kParamPolygonFile, {}, 0},
     },
     1, 1, 1, 0, "栅格 · 矢量边界裁剪", 0},
    // 1
    {"重采样",
     "更改栅格数据集的空间分辨率。",
     0,
     {
         {"像元大小:", kParamNumber, {}, 0},
     },
     1, 1, 1, 0, "更改栅格分辨率", 0},
    // 2
    {"波段合成",
     "勾选参与合成的波段，按勾选先后输出；勾三个即红绿蓝，勾一个即单波段。",
     0,
     {
         {"R 波段:", kParamNumber, {}, 0},
         {"G 波段:", kParamNumber, {}, 0},
         {"B 波段:", kParamNumber, {}, 0},
     },
     3, 0, 1, 0, "R/G/B 波段合成", 0},
    // 3
    {"影像分割",
     "按矢量面分割影像，或按固定行列分割。输出选文件夹。",
     0,
     {
         {"模式:", kParamChoice, {"按矢量面", "固定行列"}, 2},
         {"分割要素:", kParamPolygonFile, {}, 0},
         {"行数:", kParamNumber, {}, 0},
         {"列数:", kParamNumber, {}, 0},
     },
     4, 2, 1, 1, "按面或行列分割", 0},
    // 4
    {"影像合并",
     "多个影像合并成一个 GeoTIFF。",
     0,
     {
     },
     0, 0, 1, 0, "多影像合并", 0},
    // 5
    {"构建金字塔",
     "为栅格数据集构建金字塔(.ovr)，不修改原影像。",
     0,
     {
     },
     0, 0, 0, 0, "构建 .ovr 金字塔", 0},
    // 6
    {"坐标系统标准化",
     "修复占位/缺失的投影定义（CGCS2000/WGS84），原地更新。",
     0,
     {
         {"文件类型:", kParamChoice, {"影像", "矢量"}, 2},
     },
     1, 0, 0, 0, "修复投影定义", 0},
    // 7
    {"高程转换",
     "模型顶点 Z 统一偏移（如大地高转 85 高）。输入可选模型文件夹（整工程全部分块）。",
     1,
     {
         {"修正量:", kParamNumber, {}, 0},
     },
     1, 0, 1, 1, "顶点高程偏移", 0},
    // 8
    {"模型裁剪",
     "按矢量面保留模型内的三角形。输入可选模型文件夹（整工程裁剪）。",
     1,
     {
         {"裁剪要素:", kParamPolygonFile, {}, 0},
     },
     1, 1, 1, 1, "按矢量面裁剪", 0},
    // 9
    {"模型分割",
     "按矢量面分割（每个面一块，分割面支持 SHP/KML/KMZ/DXF 的面图层），或按固定行列分割。输出每块独立文件夹。输入可选模型文件夹。",
     1,
     {
         {"模式:", kParamChoice, {"按矢量面（面文件）", "固定行列"}, 2},
         {"分割要素:", kParamPolygonFile, {}, 0},
         {"行数:", kParamNumber, {}, 0},
         {"列数:", kParamNumber, {}, 0},
     },
     4, 0, 1, 1, "按面或行列分割", 0},
    // 10
    {"OSGB转点云",
     "模型顶点输出为点云（LAS/LAZ/PLY）。输入可选模型文件夹（全部分块合并）。采样间距(米)填 0 输出全部顶点。",
     1,
     {
         {"格式:", kParamChoice, {"LAS", "LAZ", "PLY"}, 3},
         {"采样间距:", kParamNumber, {}, 0},
     },
     2, 0, 1, 0, "顶点输出点云", 0},
    // 11
    {"OSGB转正射",
     "从 OSGB 模型生成真彩色正射影像（RGB GeoTIFF，保留坐标投影）。输入模型文件或文件夹。",
     1,
     {
         {"范围:", kParamChoice, {"全图", "自定义窗口"}, 2},
         {"分辨率:", kParamNumber, {}, 0},
     },
     2, 0, 1, 0, "生成真彩色正射", 0},
    // 12
    {"OSGB模型导出",
     "模型导出为 OBJ（含纹理）/ 3D Tiles（Web 发布）/ STL / PLY / FBX / IVE / OSGB。输入模型文件或文件夹。",
     1,
     {
         {"格式:", kParamChoice, {"OBJ", "3D Tiles", "STL", "PLY", "FBX", "IVE", "OSGB"}, 7},
     },
     1, 0, 1, 0, "模型格式转换", 0},
    // 13
    {"栅格转换",
     "正射影像格式互转（GeoTIFF/ERDAS IMG/JPEG2000/JPEG/PNG/BMP），保留坐标与投影。",
     0,
     {
         {"格式:", kParamChoice, {"GeoTIFF", "ERDAS IMG", "JPEG2000", "JPEG", "PNG", "BMP"}, 6},
     },
     1, 0, 1, 0, "栅格格式转换", 0},
    // 14
    {"点云转换",
     "点云格式互转（LAS/LAZ/PLY/XYZ/PTS），坐标与颜色/强度/分类/GPS 全保留。",
     0,
     {
         {"格式:", kParamChoice, {"LAS", "LAZ", "PLY", "XYZ", "PTS"}, 5},
     },
     1, 0, 1, 0, "点云格式转换", 1},
    // 15
    {"点云抽稀",
     "按目标点数反解网格边长，每格保留先遇到的一点（与三维窗口 LOD 同一遍历顺序）。",
     0,
     {
         {"目标点数:", kParamNumber, {}, 0},
     },
     1, 0, 1, 0, "网格均匀抽稀", 1},
    // 16
    {"点云导出",
     "筛选单个类别后导出为常见点云格式（LAS/LAZ/PLY/XYZ/PTS）。",
     0,
     {
         // the classes 0-31 by the table the tool's messages name them from
         {"类别:",
          kParamChoice,
          {kPcClassChoices[0],  kPcClassChoices[1],  kPcClassChoices[2],  kPcClassChoices[3],  kPcClassChoices[4],
           kPcClassChoices[5],  kPcClassChoices[6],  kPcClassChoices[7],  kPcClassChoices[8],  kPcClassChoices[9],
           kPcClassChoices[10], kPcClassChoices[11], kPcClassChoices[12], kPcClassChoices[13], kPcClassChoices[14],
           kPcClassChoices[15], kPcClassChoices[16], kPcClassChoices[17], kPcClassChoices[18], kPcClassChoices[19],
           kPcClassChoices[20], kPcClassChoices[21], kPcClassChoices[22], kPcClassChoices[23], kPcClassChoices[24],
           kPcClassChoices[25], kPcClassChoices[26], kPcClassChoices[27], kPcClassChoices[28], kPcClassChoices[29],
           kPcClassChoices[30], kPcClassChoices[31]},
          kPcClassCount},
         {"格式:", kParamChoice, {"LAS", "LAZ", "PLY", "XYZ", "PTS"}, 5},
     },
     2, 0, 1, 0, "按类别导出点云", 1},
    // 17
    {"点云合并",
     "多个点云合并成一个（按列表顺序：先列在前）。",
     0,
     {
     },
     0, 0, 1, 0, "多点云合并", 1},
    // 18
    // The runner reads the elevation window from values 0 and 1 and the
    // polygon from the auxiliary text.
    {"点云裁剪",
     "按矢量面裁剪点云：面内保留、面外丢弃，面里的洞一并挖掉，支持 SHP/GPKG/KML 面图层；填了最低/最高高程时只保留其间的点，不选面则只按高程裁剪。",
     0,
     {
         {"最低高程:", kParamNumber, {}, 0},
         {"最高高程:", kParamNumber, {}, 0},
         {"裁剪要素:", kParamPolygonFile, {}, 0},
     },
     3, 0, 1, 0, "按面或高程裁剪", 1},
    // 19
    {"点云统计信息",
     "统计点数/范围/尺寸/平均密度/属性可用性/类别分布，输出文本或 CSV 报表。",
     0,
     {
     },
     0, 0, 1, 0, "点云统计报表", 1},
    // 20
    {"影像去黑边",
     "扫描有效范围并裁剪输出：黑边用于 ArcGIS 场景，白边用于 CAD 场景。",
     0,
     {
         {"边色:", kParamChoice, {"黑边(ArcGIS)", "白边(CAD)"}, 2},
         {"亮度阈值:", kParamNumber, {}, 0},
     },
     2, 0, 1, 0, "去黑/白边", 0},
    // 21
    {"边界提取",
     "提取影像有效范围，输出外接矩形面 SHP（可配要素简化做平滑）。",
     0,
     {
         {"有效像元:", kParamChoice, {"非NoData", "非黑边", "非白边"}, 3},
         {"亮度阈值:", kParamNumber, {}, 0},
     },
     2, 0, 1, 0, "有效范围面", 0},
    // 22
    {"栅格投影变换",
     "影像坐标系重投影：源坐标系留「未选择」时用文件自带投影；目标坐标系必选。",
     0,
     {
         {"源坐标系:", kParamCrs, {}, 0},
         {"目标坐标系:", kParamCrs, {}, 0},
     },
     2, 0, 1, 0, "栅格重投影", 0},
    // 23
    {"CAD栅格处理",
     "输出 ravo 插件可加载的影像：8 位化 + 同名 .tfw/.jgw 坐标关联；超 1GB 时按所选策略处理（单幅上限固定 1000MB）。",
     0,
     {
         {"格式:", kParamChoice, {"GeoTIFF", "JPEG"}, 2},
         {"超限策略:", kParamChoice, {"分幅切割", "降低分辨率"}, 2},
     },
     2, 0, 1, 1, "CAD 影像预处理", 0},
    // 24
    {"模型合并",
     "多分块模型合并为单文件（OSGB/OBJ 按输出扩展名）。注意：LOD 分页取消，大工程耗内存。",
     1,
     {
         {"格式:", kParamChoice, {"OSGB", "OBJ"}, 2},
     },
     1, 0, 1, 0, "多块合一", 0},
    // 25
    {"点云转模型",
     "点云规则格网构建 2.5D TIN 模型（地形类首选）；PLY 可带颜色。",
     0,
     {
         {"格网间距(米):", kParamNumber, {}, 0},
         {"点集:", kParamChoice, {"全部点", "仅地面点"}, 2},
         {"格式:", kParamChoice, {"PLY(带颜色)", "OBJ"}, 2},
     },
     3, 0, 1, 0, "格网建模", 1},
    // 26
    {"点云转正射",
     "点云俯视栅格化为正射影像：有色出真彩，无色按高程灰度。",
     0,
     {
         {"分辨率(米/像元):", kParamNumber, {}, 0},
     },
     1, 0, 1, 0, "点云正射", 1},
};
}  // namespace

const GeoUiTool* geo_ui_entry(int32_t id) {
    if (id < 0 || id >= kGeoUiCount) return nullptr;
    return &geo_ui[id];
}

int32_t geo_ui_count() { return kGeoUiCount; }

int32_t tool_category_of(const GeoUiTool& tool) {
    if (tool.pointcloud) return kCategoryPointCloud;
    if (tool.model) return kCategoryModel;
    return kCategoryRaster;
}

const char* geo_ui_badge(const GeoUiTool& tool) {
    if (tool.badge) return tool.badge;
    return tool.model ? "模型工具" : "栅格工具";
}

}  // namespace lq
