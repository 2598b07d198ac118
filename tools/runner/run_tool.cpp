#include "tools/runner/run_tool.h"

#include "core/gdal/raster_dataset.h"
#include "core/platform/platform.h"
#include "core/text/numbers.h"
#include "model/input/model_input.h"
#include "tools/raster/raster_convert.h"
#include "tools/runner/tool_ops.h"
#include "tools/runner/tool_spec.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace lq {

namespace {

ProgressFn g_sink = nullptr;

std::string fmt(const char* f, int v) {
    char buf[1024];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

// Every value must be a number, and those a tool computes with stay within
// what they can mean (a map length, a height); choices, codes and counts are
// clamped where they are narrowed, thresholds and windows only compared.
bool values_finite(const double v[6]) {
    for (int i = 0; i < 6; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

bool values_within_limits(const ToolSpec& spec, const double v[6]) {
    for (size_t j = 0; j < spec.fields.size() && j < 6; ++j)
        if (spec.fields[j].limit > 0 && !finite_within(v[j], spec.fields[j].limit)) return false;
    return true;
}

// An output that is one of the inputs would be destroyed while it is read.
bool same_file(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    std::error_code ec;
    return std::filesystem::exists(a, ec) && std::filesystem::exists(b, ec) &&
           std::filesystem::equivalent(a, b, ec);
}

const char* kSameAsInput = "输出路径与输入相同，请另选输出位置";

// The option chosen in the form's first field where that is the choice of
// mode, and in its format field.
int32_t mode_option(const ToolSpec& spec, const ToolArgs& a) {
    if (spec.fields.empty() || spec.fields[0].kind != FieldKind::Choice) return 0;
    return a.*spec.fields[0].index;
}

int32_t format_option(const ToolSpec& spec, const ToolArgs& a) {
    const ToolField* f = format_field(spec);
    return f ? a.*f->index : 0;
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

OutputFolder output_folder_of(const ToolSpec& spec, const ToolArgs& a) {
    if (spec.output == OutputKind::InPlace) {
        // Beside the file itself, through any link to it.
        std::error_code ec;
        if (a.input.empty() || !std::filesystem::exists(std::filesystem::u8path(a.input), ec)) return {};
        const auto real = std::filesystem::weakly_canonical(std::filesystem::u8path(a.input), ec);
        return {parent_folder(ec ? a.input : real.string()), false};
    }
    if (output_is_folder(spec, format_option(spec, a))) return {a.output, spec.makes_folders};
    return {parent_folder(a.output), spec.makes_folders};
}

// What the form itself lacks or asks for wrongly is answered before the
// files are looked at.
std::string request_refusal(const ToolSpec& spec, const ToolArgs& a) {
    const int32_t mode = mode_option(spec, a);
    for (const ToolField& f : spec.fields) {
        if (!f.required || !field_in_force(f, mode)) continue;
        if (f.kind == FieldKind::PolygonFile && a.polygon.empty()) return f.required;
        if (f.kind == FieldKind::Crs && a.*f.index < 1) return f.required;
    }
    return spec.request_check ? spec.request_check(a) : std::string();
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

bool refuse_output_is_input(const std::string& input, const std::string& output, std::string& message) {
    if (!same_file(input, output)) return false;
    message = kSameAsInput;
    return true;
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

// The checks every run passes before its tool starts, in the order that
// decides which of several faults a user is told of; then the model
// adaptation, and the tool itself, through a work file where its record
// says so.
static bool run_tool_held(int32_t id, const char* input_c, const char* output_c, const double values[6],
                          const std::string* aux_p, std::string* message, ModelProjectHold& hold) {
    std::string& msg = *message;
    double v[6];
    for (int i = 0; i < 6; ++i) v[i] = values ? values[i] : 0.0;
    if (!values_finite(v)) {
        msg = "参数无效";
        return false;
    }
    const ToolSpec* spec = tool_spec(id);
    if (!spec) {
        msg = fmt("未知工具 %d", id);
        return false;
    }
    if (!values_within_limits(*spec, v)) {
        msg = "参数无效";
        return false;
    }
    ToolArgs a = tool_args(*spec, input_c ? input_c : "", output_c ? output_c : "", v, *aux_p);
    const bool in_place = spec->output == OutputKind::InPlace;
    // A tool that writes an output would take an empty name (or one of
    // blanks only) for hidden files in the working folder.
    if (!in_place && a.output.find_first_not_of(" \t") == std::string::npos) {
        msg = "请选择输出路径";
        return false;
    }
    if (!in_place && !output_is_folder(*spec, format_option(*spec, a)) && names_a_folder(a.output)) {
        msg = "输出路径是文件夹，请在其后写上文件名";
        return false;
    }
    msg = request_refusal(*spec, a);
    if (!msg.empty()) return false;
    // A folder that takes no file is named for what it is before anything
    // is read, never as a full disk or a busy folder at the end.
    const OutputFolder folder = output_folder_of(*spec, a);
    if (!folder.path.empty()) {
        msg = output_folder_message(folder.path, folder.may_create);
        if (!msg.empty()) return false;
    }
    // What a killed run left beside this run's target goes first (an
    // in-place tool writes beside its input).
    remove_stale_temps_beside(in_place ? a.input : a.output);

    if (spec->category == kCategoryModel && !a.input.empty()) {
        ModelAdaptOptions opt;
        opt.allow_local = true;
        std::string result, text;
        bool ok = adapt_model_input(a.input, opt, result, text, hold);
        destroy_model_adapt_options(opt);
        if (!ok) {
            msg = "模型输入归一失败：" + text;
            return false;
        }
        if (!result.empty()) a.input = result;
        debug_output("[岚栖GIS] 模型输入归一: " + text);
    }

    if (!in_place) {
        if (refuse_output_is_input(a.input, a.output, msg)) return false;
        for (const std::string& i : a.inputs)
            if (refuse_output_is_input(i, a.output, msg)) return false;
    }
    if (!spec->work_file) return spec->run(a, msg);

    const std::string out = a.output;
    const std::string work = make_work_path(out);
    // The work file is this run's from before it is written until it is
    // converted, kept or removed.
    TempClaim claim(work == out ? std::string() : work);
    if (refuse_output_is_input(a.input, work, msg)) return false;
    a.output = work;
    if (!spec->run(a, msg)) {
        // A tool that failed left no work file: its text names the file the
        // user chose.
        if (work != out && !path_exists(work))
            for (size_t at = msg.find(work); at != std::string::npos; at = msg.find(work, at + out.size()))
                msg.replace(at, work.size(), out);
        return false;
    }
    return finish_work_output(work, out, message);
}

}  // namespace lq
