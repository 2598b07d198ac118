// The tools whose output follows a format chosen on their form: which
// choice names the format, and the extensions each format is written with.
// The browser proposes the chosen format's extension, and Run refuses an
// output whose extension names another format (the tools take the extension
// for the format, so the choice would be silently overruled).
#include "panel/panel_internal.h"

#include <algorithm>
#include <string>

namespace lq {

namespace {

// Formats in option order; a format without patterns is written as a folder.
const OutputFormat kCloud[] = {{"LAS", "LAS (*.las)", "*.las"},
                               {"LAZ", "LAZ (*.laz)", "*.laz"},
                               {"PLY", "PLY (*.ply)", "*.ply"},
                               {"XYZ", "XYZ (*.xyz)", "*.xyz"},
                               {"PTS", "PTS (*.pts)", "*.pts"}};
const OutputFormat kModelExport[] = {{"OBJ", "OBJ (*.obj)", "*.obj"},   {"3D Tiles", "", ""},
                                     {"STL", "STL (*.stl)", "*.stl"},   {"PLY", "PLY (*.ply)", "*.ply"},
                                     {"FBX", "FBX (*.fbx)", "*.fbx"},   {"IVE", "IVE (*.ive)", "*.ive"},
                                     {"OSGB", "OSGB (*.osgb)", "*.osgb"}};
const OutputFormat kRaster[] = {{"GeoTIFF", "GeoTIFF (*.tif)", "*.tif;*.tiff"}, {"ERDAS IMG", "ERDAS IMG (*.img)", "*.img"},
                                {"JPEG2000", "JPEG2000 (*.jp2)", "*.jp2"},      {"JPEG", "JPEG (*.jpg)", "*.jpg;*.jpeg"},
                                {"PNG", "PNG (*.png)", "*.png"},                {"BMP", "BMP (*.bmp)", "*.bmp"}};
const OutputFormat kMerged[] = {{"OSGB", "OSGB (*.osgb)", "*.osgb"}, {"OBJ", "OBJ (*.obj)", "*.obj"}};
const OutputFormat kMesh[] = {{"PLY(带颜色)", "PLY (*.ply)", "*.ply"}, {"OBJ", "OBJ (*.obj)", "*.obj"}};

struct FormatChoice {
    int32_t tool;
    int32_t slot;  // parameter index of the choice
    const OutputFormat* formats;
    int32_t count;
};

const FormatChoice kChoices[] = {
    {10, 0, kCloud, 3},  {12, 0, kModelExport, 7}, {13, 0, kRaster, 6}, {14, 0, kCloud, 5},
    {16, 1, kCloud, 5},  {24, 0, kMerged, 2},      {25, 2, kMesh, 2},
};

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
    for (const FormatChoice& c : kChoices) {
        if (c.tool != s.tool_id) continue;
        int sel = 0;
        for (const auto& f : s.fields)
            if (f.kind == kFieldChoice && f.param_index == c.slot) sel = f.selected;
        return &c.formats[std::clamp(sel, 0, c.count - 1)];
    }
    return nullptr;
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
