#include "tools/runner/run_tool.h"

#include "core/gdal/raster_dataset.h"
#include "core/platform/platform.h"
#include "core/text/numbers.h"
#include "model/input/model_input.h"
#include "tools/raster/raster_convert.h"
#include "tools/runner/tool_ops.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <vector>

namespace lq {

namespace {

ProgressFn g_sink = nullptr;

// Form values are typed by the user: a value is truncated toward zero only
// after it is known to be finite, and clamped so that narrowing is defined.
int32_t trunc_i32(double v) {
    double t = std::trunc(v);
    if (t >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (t <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(t);
}

std::string fmt(const char* f, int v) {
    char buf[1024];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

// Form values a tool computes with, and the largest one each can mean: a
// pixel size, a spacing or a resolution is a map length, a shift a height.
// Choices, codes and counts are clamped where they are narrowed (trunc_i32);
// thresholds and elevation windows are only compared.
struct SlotLimit {
    int32_t id;
    int slot;
    double limit;
};
constexpr SlotLimit kSlotLimits[] = {
    {1, 0, kMaxCoordinate},  {7, 0, kMaxHeight},      {10, 1, kMaxCoordinate},
    {11, 1, kMaxCoordinate}, {25, 0, kMaxCoordinate}, {26, 0, kMaxCoordinate},
};

bool values_usable(int32_t id, const double v[6]) {
    for (int i = 0; i < 6; ++i)
        if (!std::isfinite(v[i])) return false;
    for (const SlotLimit& s : kSlotLimits)
        if (s.id == id && !finite_within(v[s.slot], s.limit)) return false;
    return true;
}

bool is_model_tool(int32_t id) { return (id >= 7 && id <= 12) || id == 24; }

std::vector<int> band_list(const std::string& aux, const double* v) {
    std::vector<int> bands;
    size_t start = 0;
    while (start <= aux.size() && !aux.empty()) {
        size_t end = aux.find_first_of(";,", start);
        if (end == std::string::npos) end = aux.size();
        std::string piece = aux.substr(start, end - start);
        long b = std::strtol(piece.c_str(), nullptr, 10);
        if (b >= 1 && b <= 65535) bands.push_back(static_cast<int>(b));
        start = end + 1;
    }
    if (bands.empty())
        for (int i = 0; i < 3; ++i)
            if (trunc_i32(v[i]) >= 1) bands.push_back(trunc_i32(v[i]));
    if (bands.empty()) bands = {1, 2, 3};
    return bands;
}

std::string convert_target(const std::string& out, int index) {
    static const char* exts[] = {".tif", ".img", ".jp2", ".jpg", ".png", ".bmp"};
    if (index < 0 || index > 5) index = 0;
    auto dot = out.rfind('.');
    auto sep = out.find_last_of("/\\");
    std::string base = out;
    if (dot != std::string::npos && (sep == std::string::npos || dot > sep)) base = out.substr(0, dot);
    return base + exts[index];
}

// An output that is one of the inputs would be destroyed while it is read.
bool same_file(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    std::error_code ec;
    return std::filesystem::exists(a, ec) && std::filesystem::exists(b, ec) &&
           std::filesystem::equivalent(a, b, ec);
}

const char* kSameAsInput = "输出路径与输入相同，请另选输出位置";

// Split, the model batches, the CAD raster and 3D Tiles write into a folder;
// tools 5 and 6 write beside their input; the others write one file.
bool writes_one_file(int32_t id, const double v[6]) {
    switch (id) {
        case 3: case 5: case 6: case 7: case 8: case 9: case 23: return false;
        case 12: return trunc_i32(v[0]) != 1;
        default: return true;
    }
}

// The folder a tool makes its files in, and whether the tool makes it (and
// the folders above it) when it is missing. Empty when there is none to
// look at yet: an in-place tool whose file is not there says so itself.
struct OutputFolder {
    std::string path;
    bool may_create = false;
};

std::string parent_folder(const std::string& p) {
    const std::string parent = std::filesystem::u8path(p).parent_path().string();
    return parent.empty() ? std::string(".") : parent;
}

OutputFolder output_folder_of(int32_t id, const std::string& in, const std::string& out, const double v[6]) {
    switch (id) {
        case 5: case 6: {
            // Beside the file itself, through any link to it.
            std::error_code ec;
            if (in.empty() || !std::filesystem::exists(std::filesystem::u8path(in), ec)) return {};
            const auto real = std::filesystem::weakly_canonical(std::filesystem::u8path(in), ec);
            return {parent_folder(ec ? in : real.string()), false};
        }
        case 3: case 7: case 8: case 9: return {out, true};
        case 23: return {out, false};
        case 12: return trunc_i32(v[0]) == 1 ? OutputFolder{out, true} : OutputFolder{parent_folder(out), true};
        case 24: return {parent_folder(out), true};
        default: return {parent_folder(out), false};
    }
}

// What the form itself lacks or asks for wrongly is answered before the
// files are looked at.
std::string request_refusal(int32_t id, const std::string& out, const std::string& aux, const double v[6]) {
    if ((id == 0 || id == 8) && aux.empty()) return "请选择裁剪面 SHP";
    if (id == 9 && trunc_i32(v[0]) == 0 && aux.empty()) return "请选择分割面 SHP";
    if (id == 22 && trunc_i32(v[1]) < 1) return "请选择目标坐标系";
    if (id == 11) {
        // The output's format is known before the model is rendered, not
        // after a long render.
        std::string ext;
        if (driver_for_output(out, &ext).empty() && !ext.empty()) return "不支持的目标影像格式: " + ext;
    }
    return {};
}

// "out/" would become the hidden "out/.tif", and an existing folder cannot
// be replaced by a file.
bool names_a_folder(const std::string& out) {
    std::error_code ec;
    const std::string last = std::filesystem::path(out).filename().string();
    return last.empty() || last == "." || last == ".." || std::filesystem::is_directory(out, ec);
}

}  // namespace

void forward_progress(int percent, void* user) {
    if (g_sink) g_sink(percent, user);
}

void set_progress_sink(ProgressFn fn) { g_sink = fn; }

// The extension is taken from the file name only: a dotted folder with an
// extension-less output name means a direct GeoTIFF, not a conversion.
bool has_tiff_extension(const std::string& path) {
    if (path.empty()) return true;
    auto sep = path.find_last_of("/\\");
    std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
    auto dot = name.rfind('.');
    if (dot == std::string::npos) return true;
    std::string e = lower_extension(name);
    return e == ".tif" || e == ".tiff";
}

// The work GeoTIFF is a hidden temporary beside the output: a run killed
// before the conversion leaves nothing that looks like a result, and the next
// run removes it. Only a name: the run that writes it claims it.
std::string make_work_path(const std::string& output) {
    static std::atomic<unsigned> counter{0};
    return has_tiff_extension(output) ? output
                                      : temp_path_tagged(output, "w" + std::to_string(counter++), ".tmp");
}

static const char* const kWorkSideFiles[] = {"", ".aux.xml", ".msk"};

static void remove_work_file(const std::string& work) {
    for (const char* s : kWorkSideFiles) remove_file(work + s);
}

// A work GeoTIFF kept after a failed conversion is a result the user is told
// of, under a name that shows it and that no later clean-up takes for a
// leftover.
static std::string keep_work_file(const std::string& work, const std::string& output) {
    const std::string kept = output + ".tmp.tif";
    if (std::rename(work.c_str(), kept.c_str()) != 0) return work;
    for (const char* s : kWorkSideFiles)
        if (*s) {
            remove_file(kept + s);
            std::rename((work + s).c_str(), (kept + s).c_str());
        }
    return kept;
}

// The tool's own steps already took the bar to its end: the conversion after
// them only confirms it, so the bar never runs back.
static void forward_end_only(int percent, void* user) {
    if (percent >= 100) forward_progress(percent, user);
}

bool finish_work_output(const std::string& work, const std::string& output, std::string* message) {
    if (work == output) return true;
    std::string saved = *message;
    bool ok = tool_raster_convert(work, output, *message, forward_end_only, nullptr);
    if (ok) {
        // The tool's own text names the file it wrote: the user asked for
        // the converted one.
        for (size_t at = saved.find(work); at != std::string::npos; at = saved.find(work, at + output.size()))
            saved.replace(at, work.size(), output);
        *message = saved;
        remove_work_file(work);
        return true;
    }
    // A disk that cannot take the conversion cannot keep the work either:
    // it is removed so that the run leaves the disk as it found it.
    if (message->rfind("写入输出文件失败", 0) == 0) {
        remove_work_file(work);
        return false;
    }
    // Otherwise the tool's work is kept: a long run should not be lost to a
    // failed conversion.
    *message += "（GeoTIFF 结果已保留：" + keep_work_file(work, output) + "）";
    return false;
}

std::vector<std::string> split_input_list(const std::string& in, const std::string& aux) {
    std::string all = in;
    if (!aux.empty()) {
        if (!all.empty()) all += ';';
        all += aux;
    }
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(';', start);
        if (end == std::string::npos) end = all.size();
        if (end > start) out.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

int32_t raster_band_count(const std::string& path) {
    if (path.empty()) return 0;
    GdalDataset ds;
    if (!open_raster(ds, path)) return 0;
    RasterInfo info;
    if (!read_raster_info(ds, info)) return 0;
    return info.band_count;
}

// The body of run_tool; a model tool's normalised input stays in `hold`
// until the tool has returned.
static bool run_tool_held(int32_t id, const char* input_c, const char* output_c, const double values[6],
                          const std::string* aux_p, std::string* message, ModelProjectHold& hold);

bool run_tool(int32_t id, const char* input_c, const char* output_c, const double values[6],
              const std::string* aux_p, std::string* message) {
    const std::string out = output_c ? output_c : "";
    const bool out_existed = !out.empty() && path_exists(out);
    ModelProjectHold hold;
    bool ok = run_tool_held(id, input_c, output_c, values, aux_p, message, hold);
    // A tool that answered over a project missing a tile read only part of
    // it: the run fails, and an output it made is not left as if whole.
    if (ok && hold.held() && !hold.intact(*message)) {
        std::error_code ec;
        if (!out_existed) std::filesystem::remove_all(out, ec);
        return false;
    }
    return ok;
}

static bool run_tool_held(int32_t id, const char* input_c, const char* output_c, const double values[6],
                          const std::string* aux_p, std::string* message, ModelProjectHold& hold) {
    std::string& msg = *message;
    const std::string& aux = *aux_p;
    std::string in = input_c ? input_c : "";
    std::string out = output_c ? output_c : "";
    double v[6];
    for (int i = 0; i < 6; ++i) v[i] = values ? values[i] : 0.0;
    if (!values_usable(id, v)) {
        msg = "参数无效";
        return false;
    }
    if (id < 0 || id > 26) {
        msg = fmt("未知工具 %d", id);
        return false;
    }
    // Every tool but 5 and 6 writes an output: an empty name (or one of
    // blanks only) would become hidden files in the working folder.
    if (id != 5 && id != 6 && out.find_first_not_of(" \t") == std::string::npos) {
        msg = "请选择输出路径";
        return false;
    }
    if (writes_one_file(id, v) && names_a_folder(out)) {
        msg = "输出路径是文件夹，请在其后写上文件名";
        return false;
    }
    msg = request_refusal(id, out, aux, v);
    if (!msg.empty()) return false;
    // A folder that takes no file is named for what it is before anything
    // is read, never as a full disk or a busy folder at the end.
    const OutputFolder folder = output_folder_of(id, in, out, v);
    if (!folder.path.empty()) {
        msg = output_folder_message(folder.path, folder.may_create);
        if (!msg.empty()) return false;
    }
    // What a killed run left beside this run's target goes first (tools 5
    // and 6 write beside their input).
    remove_stale_temps_beside(id == 5 || id == 6 ? in : out);

    if (is_model_tool(id) && !in.empty()) {
        ModelAdaptOptions opt;
        opt.allow_local = true;
        std::string result, text;
        bool ok = adapt_model_input(in, opt, result, text, hold);
        destroy_model_adapt_options(opt);
        if (!ok) {
            msg = "模型输入归一失败：" + text;
            return false;
        }
        if (!result.empty()) in = result;
        debug_output("[岚栖GIS] 模型输入归一: " + text);
    }

    // Tools 5 and 6 change their input in place and take no output.
    if (id != 5 && id != 6 && same_file(in, out)) {
        msg = kSameAsInput;
        return false;
    }

    auto with_work = [&](auto&& op) -> bool {
        std::string work = make_work_path(out);
        // The work file is this run's from before it is written until it is
        // converted, kept or removed.
        TempClaim claim(work == out ? std::string() : work);
        if (same_file(in, work)) {
            msg = kSameAsInput;
            return false;
        }
        if (!op(work)) {
            // A tool that failed left no work file: its text names the file
            // the user chose.
            if (work != out && !path_exists(work))
                for (size_t at = msg.find(work); at != std::string::npos; at = msg.find(work, at + out.size()))
                    msg.replace(at, work.size(), out);
            return false;
        }
        return finish_work_output(work, out, message);
    };
    ProgressFn p = forward_progress;

    switch (id) {
        case 0:
            return with_work([&](const std::string& w) { return tool_ortho_clip(in, w, aux, msg, p, nullptr); });
        case 1:
            return with_work([&](const std::string& w) { return tool_resample(in, w, v[0], msg, p, nullptr); });
        case 2: {
            std::vector<int> bands = band_list(aux, v);
            return with_work([&](const std::string& w) {
                return tool_band_composite(in, w, bands, static_cast<int>(bands.size()), msg, p, nullptr);
            });
        }
        case 3:
            if (trunc_i32(v[0]) == 0)
                return tool_image_split(in, out, 0, aux.empty() ? nullptr : aux.c_str(), 0, 0, msg, p, nullptr);
            return tool_image_split(in, out, 1, nullptr, trunc_i32(v[2]), trunc_i32(v[3]), msg, p, nullptr);
        case 4: {
            std::vector<std::string> inputs = split_input_list(in, aux);
            for (const auto& i : inputs)
                if (same_file(i, out)) {
                    msg = kSameAsInput;
                    return false;
                }
            return with_work([&](const std::string& w) { return tool_mosaic(inputs, w, msg, p, nullptr); });
        }
        case 5:
            return tool_build_pyramids(in, 5, "AVERAGE", msg);
        case 6:
            return tool_crs_standardise(in, trunc_i32(v[0]) == 1, msg);
        case 7:
            return model_elev_shift_batch(in, out, v[0], msg, p, nullptr);
        case 8:
            return model_clip_batch(in, out, aux, msg, p, nullptr);
        case 9:
            if (trunc_i32(v[0]) == 0) return model_split_batch(in, out, aux.c_str(), 0, 0, 0, msg, p, nullptr);
            return model_split_batch(in, out, nullptr, 1, v[2], v[3], msg, p, nullptr);
        case 10: {
            static const int formats[] = {2, 3, 1, 0};
            int i = trunc_i32(v[0]);
            if (i < 0 || i > 3) i = 0;
            return model_to_pointcloud(in, out, formats[i], v[1], msg, p, nullptr);
        }
        case 11: {
            bool window = trunc_i32(v[0]) != 0;
            return with_work([&](const std::string& w) {
                return model_to_ortho(in, w, window, 0, 0, window ? 500 : 0, window ? 500 : 0, v[1], msg, p, nullptr);
            });
        }
        case 12:
            return export_model(in, out, trunc_i32(v[0]), msg, p, nullptr);
        case 13: {
            std::string target = convert_target(out, trunc_i32(v[0]));
            if (same_file(in, target)) {
                msg = kSameAsInput;
                return false;
            }
            return tool_raster_convert(in, target, msg, p, nullptr);
        }
        case 14: case 15: case 16: case 17: case 18: case 19:
            return run_pointcloud_flow(id, in, out, v, aux, msg);
        case 20: {
            int edge = trunc_i32(v[0]);
            double thr = v[1];
            if (thr <= 0) thr = edge == 0 ? 10 : 245;
            return with_work([&](const std::string& w) { return tool_deborder(in, w, edge, thr, msg, p, nullptr); });
        }
        case 21: {
            int mode = trunc_i32(v[0]);
            double thr = (mode >= 1 && v[1] > 0) ? v[1] : -1;
            return tool_boundary_extract(in, out, mode, thr, msg, p, nullptr);
        }
        case 22: {
            int src = trunc_i32(v[0]), dst = trunc_i32(v[1]);
            return with_work([&](const std::string& w) {
                return tool_reproject_raster(in, w, src, dst, 0.0, msg, p, nullptr);
            });
        }
        case 23:
            return tool_cad_raster(in, out, trunc_i32(v[0]), trunc_i32(v[1]), 1000.0, msg, p, nullptr);
        case 24:
            return model_merge(in, out, trunc_i32(v[0]), msg, p, nullptr);
        case 25:
            return pc_to_mesh(in, out, v[0], trunc_i32(v[1]) == 1, trunc_i32(v[2]), msg, p, nullptr);
        case 26:
            return with_work([&](const std::string& w) { return pc_to_ortho(in, w, v[0], msg, p, nullptr); });
        default:
            break;
    }
    msg = fmt("未知工具 %d", id);
    return false;
}

}  // namespace lq
