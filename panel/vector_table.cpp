// The vector tools of the panel's second mode: their form table, the
// mapping of a run onto one call of the engine's callback, and the attribute
// names that fill the field-name choices.
#include "core/task/tool_guard.h"
#include "core/vector/shp_reader.h"
#include "panel/panel_internal.h"

#include <cmath>
#include <cstring>

namespace lq {

namespace {

constexpr VectorParamDef P(int32_t kind, const char* label) { return VectorParamDef{kind, label, {}, 0}; }

const VectorToolDef kRows[27] = {
    {"合并", "将多个 SHP 文件的要素原样拼接合并到一个输出文件。", 5, -1, {nullptr, nullptr},
     "输入数据(多个用分号分隔):", 1, 0, {}, 0},
    {"面线互转", "将面要素转换为线要素，或将线要素转换为面要素。", 14, -1, {nullptr, nullptr},
     "输入数据:", 0, 0, {VectorParamDef{3, "方向:", {"面转线", "线转面"}, 2}}, 1},
    {"要素转点", "将线/面要素折点转换为点，或计算面要素的质心点。", 8, 7, {"折点转点", "质心转点"},
     "输入数据:", 0, 0, {}, 0},
    {"拆分多部件", "将多部件要素拆分为多个单部件要素。", 12, -1, {nullptr, nullptr}, "输入数据:", 0, 0, {}, 0},
    {"按属性分割", "按字段值分组，每组要素输出为一个独立 SHP 文件。", 16, -1, {nullptr, nullptr},
     "输入数据:", 0, 1, {P(4, "分割字段:")}, 1},
    {"要素简化", "按容差简化图形删除中间点，或求要素最小外接凸多边形。", 0, 9, {"折点简化", "凸包"},
     "输入数据:", 0, 0, {P(2, "容差:")}, 1},
    {"缓冲区", "以指定半径向外或向内生成要素缓冲区。", 1, -1, {nullptr, nullptr}, "输入数据:", 0, 0,
     {P(2, "缓冲距离(米):"), VectorParamDef{3, "缓冲方向:", {"向外缓冲", "向内缓冲"}, 2}}, 2},
    {"融合", "按字段值分组，同组要素合并为一个要素，内部边界消失。", 2, -1, {nullptr, nullptr},
     "输入数据:", 0, 0, {P(4, "融合字段:")}, 1},
    {"裁剪", "用裁剪面 SHP 精确裁剪输入要素（支持凹形/含岛/多部件裁剪面），仅保留裁剪面范围内的部分。",
     3, -1, {nullptr, nullptr}, "输入数据:", 0, 0, {P(0, "裁剪要素:")}, 1},
    {"相交", "两图层叠加求交，输出重叠部分面，属性两侧拼接（重名加 _B）。", 23, -1, {nullptr, nullptr},
     "输入数据:", 0, 0, {P(0, "第二图层 SHP:")}, 1},
    {"擦除", "用擦除图层挖掉输入图层被覆盖的部分，属性沿用输入。", 24, -1, {nullptr, nullptr},
     "输入数据:", 0, 0, {P(0, "第二图层 SHP:")}, 1},
    {"联合", "两图层全区域联合：输出 A/B 独有部分与重叠部分（属性相应拼接）。", 25, -1,
     {nullptr, nullptr}, "输入数据:", 0, 0, {P(0, "第二图层 SHP:")}, 1},
    {"拆分", "按矩形范围拆分要素，仅保留范围内的部分。", 6, -1, {nullptr, nullptr}, "输入数据:", 0, 0,
     {P(2, "X0:"), P(2, "Y0:")}, 2},
    {"渔网", "按格宽、格高生成覆盖输入范围的矩形格网（渔网）。", 10, -1, {nullptr, nullptr},
     "输入数据:", 0, 0, {P(2, "格宽:"), P(2, "格高:")}, 2},
    {"坐标转要素", "将坐标文本文件（每行 x,y 或 x y）转换为点/线/面要素 SHP。", 17, -1,
     {nullptr, nullptr}, "输入坐标文本:", 0, 0,
     {VectorParamDef{3, "类型:", {"点要素", "线要素", "面要素"}, 3}}, 1},
    {"修复几何", "清理退化要素（空/少点）、去相邻重复点、面环自动闭合。", 18, -1, {nullptr, nullptr},
     "输入数据:", 0, 0, {}, 0},
    {"矢量转换", "矢量数据格式互转：Shapefile / GeoPackage / KML / DXF / CSV / 坐标文本。", 21, -1,
     {nullptr, nullptr}, "输入数据:", 0, 0,
     {VectorParamDef{3,
                     "输出格式:",
                     {"Shapefile (*.shp)", "GeoPackage (*.gpkg)", "KML (*.kml)", "DXF (*.dxf)",
                      "CSV (*.csv)", "坐标文本 (*.txt)"},
                     6}},
     1},
    {"空间连接", "按空间关系（相交/包含/最近）把连接图层的属性挂到目标要素上。", 27, -1,
     {nullptr, nullptr}, "输入数据:", 0, 0,
     {VectorParamDef{3, "匹配关系:", {"相交", "包含", "最近"}, 3}, P(2, "最近距离(米,仅最近):"),
      P(0, "连接图层 SHP:")},
     3},
    {"分割", "用分割面图层切分输入要素：落在每个分割面内的部分各自输出，区域外保留一份。", 28, -1,
     {nullptr, nullptr}, "输入数据:", 0, 0, {P(0, "分割图层 SHP:")}, 1},
    {"交集取反", "两图层互相挖掉重叠区域，各自剩余部分合并输出（属性各随其主）。", 29, -1,
     {nullptr, nullptr}, "输入数据:", 0, 0, {P(0, "第二图层 SHP:")}, 1},
    {"更新", "输入图层挖掉与更新图层重叠的部分，更新图层图形原样合入输出。", 30, -1,
     {nullptr, nullptr}, "输入数据:", 0, 0, {P(0, "更新图层 SHP:")}, 1},
    {"标识", "输入图层全保留，与标识图层重叠处打断并追加标识图层属性。", 31, -1, {nullptr, nullptr},
     "输入数据:", 0, 0, {P(0, "标识图层 SHP:")}, 1},
    {"排序", "按地理位置排序要素（起点+方向），输出重排后的图层副本。", 32, -1, {nullptr, nullptr},
     "输入数据:", 0, 0,
     {VectorParamDef{3, "排序方式:", {"西北角-顺时针", "西北角-逆时针", "东北角-顺时针", "东北角-逆时针"}, 4}},
     1},
    {"点分割线", "按折点或点要素 SHP 把线要素打断成多段（属性沿用原线）。", 33, -1, {nullptr, nullptr},
     "输入数据:", 0, 0,
     {VectorParamDef{3, "点类型:", {"折点", "点要素"}, 2}, P(2, "捕捉容差(米):"), P(0, "分割点 SHP:")},
     3},
    {"创建随机点", "在面图层范围内生成随机点；提供高程文件（DEM/点云）时提取高程值入属性表。", 34, -1,
     {nullptr, nullptr}, "输入数据:", 0, 0,
     {P(2, "点数:"), P(2, "种子(0=随机):"), P(0, "高程文件(选填):")}, 3},
    {"外业影像转点", "读取照片 EXIF 定位信息生成点要素（WGS84），属性含文件名/时间/经纬度/高程。", 35, -1,
     {nullptr, nullptr}, "照片文件夹:", 0, 0, {}, 0},
    {"外业影像匹配要素", "按半径把照片点匹配到目标图层，追加 PHOTO 字段记录照片文件名。", 36, -1,
     {nullptr, nullptr}, "照片点 SHP:", 0, 0, {P(2, "匹配半径(米):"), P(0, "目标图层 SHP:")}, 2},
};

VectorToolCallback g_vector_callback = nullptr;
std::vector<std::string> g_field_names;

}  // namespace

int32_t vector_tool_count() { return 27; }

const VectorToolDef* vector_tool_row(int32_t row) {
    if (row < 0 || row >= 27 || !kRows[row].name) return nullptr;
    return &kRows[row];
}

void set_vector_callback(VectorToolCallback cb) { g_vector_callback = cb; }

bool invoke_vector_callback(int32_t op, const std::string& input, const std::string& output,
                            double n1, double n2, double n3, std::string& option, Hwnd notify) {
    if (!g_vector_callback) return false;
    // The engine runs its start on this thread: a throw means it never
    // started, and nothing is shown of it.
    std::string unheard;
    return run_guarded([&] { return g_vector_callback(op, input, output, n1, n2, n3, option, notify); }, unheard);
}

bool map_vector_job(const VectorToolJob& job, VectorCall& call) {
    const VectorToolDef* row = vector_tool_row(job.row);
    if (!row) return false;
    const int32_t op = (row->alt_op >= 0 && job.sub_option == 1) ? row->alt_op : row->op;
    double n[3] = {0, 0, 0};
    int gathered = 0;
    std::string candidate;
    for (int j = 0; j < row->param_count && j < 3; ++j) {
        const int kind = row->params[j].kind;
        if (kind == 2 || kind == 3 || kind == 4) {
            if (gathered < 3)
                n[gathered++] = j < static_cast<int>(job.numbers.size()) ? job.numbers[j] : 0.0;
        } else if (kind == 0 || kind == 1) {
            if (j < static_cast<int>(job.texts.size()) && !job.texts[j].empty()) candidate = job.texts[j];
        }
    }
    std::string input = job.input, output = job.output, option;
    switch (op) {
    case 1:
        n[0] = std::fabs(n[0]);
        if (gathered >= 2 && static_cast<int>(n[1]) == 1) n[0] = -n[0];
        break;
    case 3:
    case 23:
    case 24:
    case 25:
        option = candidate;
        break;
    case 5: {
        size_t semi = input.find(';');
        if (semi != std::string::npos) {
            option = input.substr(semi + 1);
            input.resize(semi);
        }
        break;
    }
    case 16:
        option = output;
        break;
    case 27:
        if (gathered >= 2) {
            n[2] = n[1];
            n[1] = 0;
        } else {
            n[1] = n[2] = 0;
        }
        // The joined layer travels as the option text as for the other overlays.
        option = candidate;
        break;
    default:
        // Ops with a second layer still need it to reach the engine.
        if (!candidate.empty()) option = candidate;
        break;
    }
    call.op = op;
    call.input = std::move(input);
    call.output = std::move(output);
    call.option = std::move(option);
    for (int k = 0; k < 3; ++k) call.n[k] = n[k];
    return true;
}

bool run_vector_tool(const VectorToolJob& job, Hwnd notify) {
    VectorCall c;
    if (!map_vector_job(job, c)) return false;
    return invoke_vector_callback(c.op, c.input, c.output, c.n[0], c.n[1], c.n[2], c.option, notify);
}

void open_vector_panel(int32_t row) {
    PanelState& s = panel_state();
    if (s.mode == kPanelVector && s.tool_id == row) return;
    close_drop_list();
    s.mode = kPanelVector;
    destroy_field_controls();
    s.tool_id = row;
    s.scroll = 0;
    s.shown_progress = 0;
    s.status.clear();
    build_tool_form();
    // This program has no map view, so there is never an active layer to take.
    s.status = "提示：未加载矢量图层，请手动选择输入";
    show_form_result();
    panel_repaint();
}

void load_layer_field_names(const std::string& path) {
    g_field_names.clear();
    if (path.empty()) return;
    std::vector<DbfFieldDef> fields;
    std::vector<DbfRow> rows;
    if (!read_dbf(path, fields, rows)) return;
    for (const auto& f : fields) g_field_names.emplace_back(f.name, strnlen(f.name, 11));
}

const std::vector<std::string>& vec_tool_field_names() { return g_field_names; }

}  // namespace lq
