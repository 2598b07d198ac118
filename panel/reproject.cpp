// The projection-transform page and the Shapefile reprojection behind it:
// every record of the input set becomes one record of a new set, with each
// vertex transformed through PROJ and the attributes copied byte for byte.
#include "core/proj/proj_transform.h"
#include "core/task/tool_guard.h"
#include "core/vector/shp_reader.h"
#include "core/vector/shp_writer.h"
#include "panel/panel_internal.h"
#include "panel/panel_workers.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace lq {

namespace {

// Shapefiles mix byte orders: the file code and the record headers are big-endian, while types,
// counts, part starts and coordinates are little-endian.
uint32_t be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }
int32_t le32(const uint8_t* p) {
    return static_cast<int32_t>(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24));
}
double le64d(const uint8_t* p) {
    double d;
    std::memcpy(&d, p, 8);
    return d;
}

// Folds the Z and M variants onto the plain type, as 15 and 25 onto 5, since read_records takes
// only x and y from a record. 0 is a null shape; -1 stands for types not handled here, such as 31.
int32_t family_of(int32_t type) {
    switch (type) {
    case 1: case 11: case 21: return 1;
    case 3: case 13: case 23: return 3;
    case 5: case 15: case 25: return 5;
    case 8: case 18: case 28: return 8;
    default: return type == 0 ? 0 : -1;
    }
}

// One record as parts of (x, y); a point is one part of one point, a null
// record none.
struct ShpRecords {
    // Starts as the header's family. When that is 0, the first record that is not null sets it,
    // and later ones must agree.
    int32_t family = 0;
    std::vector<OutputGeometry> geoms;
};

// Fills out.geoms with one entry per record, in file order; the caller pairs them with the
// attribute rows by index. On false, error holds the reason and out may be half filled.
bool read_records(const std::string& path, ShpRecords& out, std::string& error) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f) {
        error = "无法打开 .shp 文件";
        return false;
    }
    // Record by record: only one record's bytes are held at a time.
    uint8_t head[100];
    if (std::fread(head, 1, 100, f.get()) != 100) {
        error = ".shp 头读取失败";
        return false;
    }
    if (be32(head) != 9994) {
        error = "不是有效的 SHP 文件";
        return false;
    }
    out.family = family_of(le32(head + 32));
    if (out.family < 0) {
        error = "不是有效的 SHP 文件";
        return false;
    }
    // The real size bounds each record length below before a buffer is made from it, so a damaged
    // length ends in an error instead of a huge allocation.
    if (fseeko(f.get(), 0, SEEK_END) != 0) {
        error = ".shp 头读取失败";
        return false;
    }
    const uint64_t file_size = static_cast<uint64_t>(ftello(f.get()));
    fseeko(f.get(), 100, SEEK_SET);
    std::vector<uint8_t> data;
    uint64_t pos = 100;
    int record = 0;
    while (pos + 8 <= file_size) {
        ++record;
        uint8_t rh[8];
        if (std::fread(rh, 1, 8, f.get()) != 8) {
            error = ".shp 读取失败";
            return false;
        }
        // Lengths are stored in 16-bit words: 10 words make the 20 bytes of a plain point.
        // Widening before doubling keeps large values from wrapping.
        const uint64_t len = uint64_t(be32(rh + 4)) * 2;
        const uint64_t start = pos + 8;
        // The loop condition ensures start <= file_size, so the subtraction cannot wrap.
        if (len < 4 || len > file_size - start) {
            error = "SHP 第 " + std::to_string(record) + " 条记录已损坏（长度超出文件）";
            return false;
        }
        data.resize(static_cast<size_t>(len));
        if (std::fread(data.data(), 1, data.size(), f.get()) != data.size()) {
            error = ".shp 读取失败";
            return false;
        }
        const uint8_t* c = data.data();
        const int32_t type = le32(c);
        const int32_t fam = family_of(type);
        OutputGeometry g;
        auto bad = [&](const char* why) {
            error = "SHP 第 " + std::to_string(record) + " 条记录" + why;
            return false;
        };
        if (fam != 0) {
            if (out.family == 0) out.family = fam;
            if (fam != out.family) return bad("的几何类型与图层不同，无法投影变换");
        }
        if (fam == 1) {
            if (len < 20) return bad("已损坏（点坐标不完整）");
            g.parts.push_back(Ring{Point2d{le64d(c + 4), le64d(c + 12)}});
        } else if (fam == 3 || fam == 5) {
            if (len < 44) return bad("已损坏（头不完整）");
            const int32_t np = le32(c + 36), npts = le32(c + 40);
            // 44 bytes are the type, the box and the two counts; one part with five points needs
            // 44 + 4 + 80 = 128. The sum is taken in 64 bits so that huge counts cannot wrap past
            // the check, and a longer record passes because Z or M values may follow the points.
            if (np < 0 || npts < 0 || 44 + uint64_t(np) * 4 + uint64_t(npts) * 16 > len)
                return bad("已损坏（部件或点数超出记录）");
            const uint8_t* parts = c + 44;
            const uint8_t* pts = parts + size_t(np) * 4;
            for (int32_t k = 0; k < np; ++k) {
                const int32_t a = le32(parts + size_t(k) * 4);
                // A part runs to the start of the next and the last one to npts: starts 0 and 5
                // with 9 points give 0..4 and 5..8.
                const int32_t b = k + 1 < np ? le32(parts + size_t(k + 1) * 4) : npts;
                if (a < 0 || b < a || b > npts) return bad("已损坏（部件索引无效）");
                Ring r;
                r.reserve(size_t(b - a));
                for (int32_t q = a; q < b; ++q) r.push_back(Point2d{le64d(pts + size_t(q) * 16), le64d(pts + size_t(q) * 16 + 8)});
                // Two equal starts make an empty part, which is dropped; a record left with no
                // parts then counts as having no geometry in reproject_shapefile.
                if (!r.empty()) g.parts.push_back(std::move(r));
            }
        } else if (fam == 8) {
            return bad("为多点（MultiPoint），本工具不支持");
        }
        // Null records are added too, as empty geometries; skipping one would shift every later
        // shape onto the wrong attribute row.
        out.geoms.push_back(std::move(g));
        pos = start + len;
    }
    return true;
}

std::string lower_ascii(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Finds one file under two spellings or through a link, which comparing text would miss. A missing
// file or a failed query counts as different.
bool same_existing_file(const std::string& a, const std::string& b) {
    std::error_code ec;
    if (!std::filesystem::exists(a, ec) || !std::filesystem::exists(b, ec)) return false;
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

const char* const kSetExtensions[5] = {".shp", ".shx", ".dbf", ".prj", ".cpg"};

struct ReprojectTask {
    std::string input, output;
    int32_t src = 0, dst = 0;
};

void post_reproject_progress(int32_t percent, void*) { post_panel_progress(percent); }

}  // namespace

// A dot counts only after the last slash: d/roads.shp gives d/roads, while v1.2/roads stays whole.
std::string shapefile_base(const std::string& path) {
    size_t slash = path.find_last_of("\\/");
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
    return path.substr(0, dot);
}

std::string default_reproject_output(const std::string& input) {
    if (input.empty()) return "";
    return shapefile_base(input) + "_prj.shp";
}

// The writer is called only after all input is read, all vertices are transformed and the target
// WKT is found, so an earlier failure never reaches it. vertices is set ahead of the write and
// means something only when the result is true.
bool reproject_shapefile(const std::string& input, const std::string& output, int32_t src, int32_t dst,
                         int32_t& vertices, std::string& error, void (*progress)(int32_t, void*), void* user) {
    vertices = 0;
    const std::string in_base = shapefile_base(input);
    const std::string out_base = shapefile_base(output);
    bool same = in_base == out_base;
    for (const char* a : kSetExtensions)
        for (const char* b : kSetExtensions) same = same || same_existing_file(in_base + a, out_base + b);
    if (same) {
        error = "输出不能与输入相同（本工具不覆盖源文件）";
        return false;
    }
    ShpRecords recs;
    if (!read_records(input, recs, error)) return false;
    size_t nonempty = 0;
    for (const auto& g : recs.geoms) nonempty += g.parts.empty() ? 0 : 1;
    if (nonempty == 0) {
        error = "输入无几何要素";
        return false;
    }
    std::vector<DbfFieldDef> fields;
    std::vector<DbfRow> rows;
    if (!read_dbf(input, fields, rows)) {
        error = "无法读取属性表（.dbf）";
        return false;
    }
    // Makes one row per record: with 10 shapes and 8 rows two default ones are added, and surplus
    // rows are cut.
    rows.resize(recs.geoms.size(), DbfRow(fields.size()));
    const std::string codepage = detect_output_codepage(input, rows);

    std::unique_ptr<CrsTransform, void (*)(CrsTransform*)> t(
        create_crs_transform(std::to_string(src), std::to_string(dst), error), destroy_crs_transform);
    if (!t) return false;
    const size_t n = recs.geoms.size();
    int64_t count = 0;
    for (size_t i = 0; i < n; ++i) {
        for (Ring& part : recs.geoms[i].parts) {
            if (!crs_transform_points(t.get(), part, error)) return false;
            count += static_cast<int64_t>(part.size());
        }
        if (progress && (i % 32 == 0 || i + 1 == n)) {
            // With 200 records, i = 32 reports 33 * 100 / 200 = 16. The cap at 99 leaves room for
            // the write still to come.
            int64_t pct = static_cast<int64_t>(i + 1) * 100 / static_cast<int64_t>(n);
            progress(static_cast<int32_t>(std::clamp<int64_t>(pct, 0, 99)), user);
        }
    }
    t.reset();
    vertices = static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
    std::string wkt;
    if (!epsg_to_wkt_proj(std::to_string(dst), wkt, error)) return false;
    // A record with parts got this far, so family is 1, 3 or 5; the plain type is written because
    // only x and y were kept.
    const int32_t type = recs.family == 1 ? 1 : recs.family == 5 ? 5 : 3;
    // The writer puts every member under a temporary name and commits the
    // set only when all of it is on disk; a failed run leaves the old set.
    if (!write_shp_layer(out_base + ".shp", type, recs.geoms, fields, rows, wkt, error, codepage.c_str()))
        return false;
    return true;
}

// ---- the page ----------------------------------------------------------------

void update_reproject_from_input(const std::string& input) {
    for (auto& f : panel_state().fields)
        if (f.kind == kFieldOutput && f.value.empty()) f.value = default_reproject_output(input);
    set_source_crs_fields(epsg_from_prj_file(input));
}

void build_reproject_form() {
    PanelState& s = panel_state();
    close_drop_list();
    s.mode = kPanelReproject;
    destroy_field_controls();
    s.tool_id = -3;
    s.scroll = 0;
    s.focused = -1;
    s.shown_progress = 0;
    s.status.clear();
    s.fields.clear();
    // This program has no map view: the input starts empty.
    const std::string input;
    auto add = [&](int32_t kind, const char* label, const std::string& value) {
        GeoprocField f;
        f.kind = kind;
        f.param_index = -1;
        f.label = label;
        f.value = value;
        s.fields.push_back(std::move(f));
    };
    add(kFieldInput, "输入数据", input);
    // run_reproject tells the two CRS fields apart by order alone, so the source must be added
    // before the target.
    add(kFieldCrs, "源坐标系", "未选择");
    add(kFieldCrs, "目标坐标系", "未选择");
    add(kFieldOutput, "输出文件", default_reproject_output(input));
    s.status = "提示：未加载矢量图层，请手动选择输入";
    show_form_result();
    panel_repaint();
}

void run_reproject() {
    PanelState& s = panel_state();
    if (s.running.load()) return;
    std::string input, output;
    int32_t src = 0, dst = 0;
    bool first_crs = true;
    for (const auto& f : s.fields) {
        if (f.kind == kFieldInput) input = f.value;
        else if (f.kind == kFieldOutput) output = f.value;
        else if (f.kind == kFieldCrs) {
            if (first_crs) src = f.epsg;
            else dst = f.epsg;
            first_crs = false;
        }
    }
    auto refuse = [&](const char* text) {
        s.status = text;
        panel_repaint();
    };
    if (s.fields.empty() || input.empty()) return refuse("请先选择输入");
    if (src == 0) return refuse("请选择源坐标系");
    if (dst == 0) return refuse("请选择目标坐标系");
    if (std::string why = output_path_problem(output); !why.empty()) return refuse(why.c_str());
    const std::string in_base = shapefile_base(input), out_base = shapefile_base(output);
    // Ignoring ASCII case refuses Roads.shp for roads.shp, and comparing bases refuses roads.dbf,
    // which would name the same set.
    bool same = lower_ascii(input) == lower_ascii(output) || lower_ascii(in_base) == lower_ascii(out_base);
    for (const char* a : kSetExtensions)
        for (const char* b : kSetExtensions) same = same || same_existing_file(in_base + a, out_base + b);
    if (same) return refuse("输出不能与输入相同（本工具不覆盖源文件）");
    // Comes after the last refusal: a rejected form must not be marked as running, since no worker
    // would report back to end it.
    begin_run();
    s.pending_output = output;
    // The worker gets its own copy of the values, so edits to the form during the run do not reach
    // it.
    auto task = std::make_shared<ReprojectTask>(ReprojectTask{input, output, src, dst});
    if (!start_panel_worker([task]() {
            int32_t vertices = 0;
            std::string error;
            const bool ok = run_guarded(
                [&] {
                    return reproject_shapefile(task->input, task->output, task->src, task->dst, vertices, error,
                                               post_reproject_progress, nullptr);
                },
                error);
            post_worker_result(WM_GEOP_REPROJ_DONE, ok,
                               ok ? "投影变换完成：" + std::to_string(vertices) + " 个顶点" : error);
        })) {
        // No worker ran, so no result message will come; the flag is reset here or every later run
        // would return at once.
        s.running = 0;
        s.pending_output.clear();
        s.status = "无法启动处理线程";
        panel_repaint();
    }
}

}  // namespace lq
