// The output of a tool whose form chooses its format (the record's format
// field names the formats and their extensions): the browser proposes the
// chosen format's extension, and Run refuses an output whose extension names
// another format (the tools take the extension for the format, so the choice
// would be silently overruled).
#include "panel/panel_internal.h"

#include <string>

namespace lq {

namespace {

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// ".las" from a path, lower-cased; empty when its file name has none.
std::string extension_of(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    if (dot + 1 >= path.size()) return "";
    return lower(path.substr(dot));
}

}  // namespace

const OutputFormat* chosen_output_format() {
    const PanelState& s = panel_state();
    if (s.mode != kPanelCatalogue) return nullptr;
    const ToolSpec* t = tool_spec(s.tool_id);
    int32_t slot = -1;
    const ToolField* choice = t ? format_field(*t, &slot) : nullptr;
    if (!choice) return nullptr;
    int sel = 0;
    for (const auto& f : s.fields)
        if (f.kind == kFieldChoice && f.param_index == slot) sel = choice_option(f);
    return &chosen_format(*choice, sel);
}

std::string output_format_ext(const OutputFormat& f) {
    const std::string p = f.patterns;
    const size_t end = p.find(';');
    const std::string first = p.substr(0, end);
    return first.size() > 2 ? first.substr(2) : std::string();
}

std::string output_format_filter(const OutputFormat& f) {
    return std::string(f.filter_label) + "|" + f.patterns + "|所有文件 (*.*)|*.*";
}

std::string output_format_problem(const std::string& output) {
    const OutputFormat* f = chosen_output_format();
    if (!f || !*f->patterns || output.empty()) return "";
    const std::string ext = extension_of(output);
    const std::string patterns = std::string(f->patterns) + ";";
    for (size_t at = 0; at < patterns.size();) {
        const size_t end = patterns.find(';', at);
        if (ext.size() > 1 && patterns.compare(at, end - at, "*" + ext) == 0) return "";
        at = end + 1;
    }
    const std::string want = "." + output_format_ext(*f);
    if (ext.empty()) return std::string("输出文件没有扩展名，所选格式「") + f->name + "」应以「" + want + "」结尾";
    return "输出扩展名「" + ext + "」与所选格式「" + f->name + "」不一致，请改为「" + want + "」或改选格式";
}

}  // namespace lq
