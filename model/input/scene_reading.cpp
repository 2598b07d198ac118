#include "model/input/gltf_reader.h"
#include "core/crs/osr_ops.h"
#include "model/input/mi_files.h"
#include "model/input/model_input.h"

#include "core/platform/platform.h"
#include "core/text/numbers.h"
#include "model/input/map_frame.h"
#include "model/input/model_metadata.h"
#include "model/input/read_log.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace lq {

namespace {

std::string trim_blank(const std::string& s) {
    size_t a = 0, b = s.size();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (a < b && blank(s[a])) ++a;
    while (b > a && blank(s[b - 1])) --b;
    return s.substr(a, b - a);
}

// Decimal digits as an EPSG code; 0 when empty or beyond 32 bits.
int32_t digits_to_code(const std::string& d) {
    if (d.empty() || d.size() > 10) return 0;
    long long v = 0;
    for (char c : d) v = v * 10 + (c - '0');
    return v > 2147483647LL ? 0 : static_cast<int32_t>(v);
}

bool all_digits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// A coordinate-system text as one line: a WKT written over many lines means
// the same folded, and the text goes into one-line messages and files of
// one line per entry.
std::string fold_to_one_line(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        // A run of blanks that holds a line break or a tab is one space.
        size_t j = i;
        bool breaks = false;
        while (j < s.size() && (s[j] == ' ' || s[j] == '\t' || s[j] == '\r' || s[j] == '\n')) {
            breaks = breaks || s[j] != ' ';
            ++j;
        }
        if (j == i) {
            out.push_back(s[i++]);
            continue;
        }
        out.append(breaks ? std::string(" ") : s.substr(i, j - i));
        i = j;
    }
    return trim_blank(out);
}

const char* kLocalisedNote = "检测到地心/大坐标，已按包围盒中心局部化并写入 SRSOrigin。";

}  // namespace

ModelInputKind detect_model_input_kind(const std::string& path) {
    if (is_directory(path))
        return path_exists(join_folder_path(path, "tileset.json")) ? kModelInput3dTiles : kModelInputOsgb;
    std::string e = file_extension_lower_2(path);
    if (e == ".osgb" || e == ".osgt") return kModelInputOsgb;
    if (e == ".gltf" || e == ".glb") return kModelInputGltf;
    if (e == ".json" || e == ".b3dm") return kModelInput3dTiles;
    static const char* plugin[] = {".obj", ".fbx", ".3ds", ".ive", ".ply", ".stl",
                                   ".dxf", ".osg", ".ac",  ".lwo", ".md2"};
    for (const char* x : plugin)
        if (e == x) return kModelInputOsgPlugin;
    return kModelInputUnsupported;
}

// The code OSR identifies the definition by: its root's authority, never
// the code of its datum or its units (a projection of the survey's own
// names only those), else the EPSG system it is equal to.
int32_t epsg_from_wkt(const std::string& text) { return srs_facts(wkt_from_file_text(text)).epsg; }

std::string own_metadata_path(const std::string& path) {
    return is_directory(path) ? std::string() : placement_metadata_path(path);
}

bool georeference_sources(const std::string& path, const ModelAdaptOptions& options, ModelScene& scene,
                          std::string& message) {
    bool folder_input = is_directory(path);
    std::string folder = folder_input ? path : path_parent_folder(path);
    // The shift that localisation already took out of the positions; an
    // origin given later is where the model's own origin lies, so the shift
    // stays on top of it.
    const double shift[3] = {scene.origin[0], scene.origin[1], scene.origin[2]};

    if (options.epsg > 0) {
        scene.epsg = options.epsg;
        scene.srs = "EPSG:" + std::to_string(options.epsg);
        scene.georeferenced = true;
    }
    std::string text;
    if (scene.srs.empty() && read_file_text(join_folder_path(folder, "lq_crs.txt"), text)) {
        // Notepad saves UTF-8 with a byte-order mark; it is no part of the code.
        if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
        std::string t = fold_to_one_line(text);
        if (!t.empty()) {
            if (t.compare(0, 5, "EPSG:") == 0) t = t.substr(5);
            if (all_digits(t)) {
                scene.epsg = digits_to_code(t);
                scene.srs = "EPSG:" + t;
            } else {
                scene.srs = t;
                scene.epsg = epsg_from_wkt(t);
            }
            if (!scene.srs.empty()) scene.georeferenced = true;
        }
    }
    std::string placement = folder_input ? std::string() : own_metadata_path(path);
    ModelMetadata meta;
    if (placement.empty() || !read_model_metadata(placement, meta)) {
        placement = join_folder_path(folder, "metadata.xml");
        read_model_metadata(placement, meta);
    }
    if (!meta.file.empty()) {
        if (meta.damaged) {
            message = metadata_damaged_text(placement);
            return false;
        }
        std::string srs = fold_to_one_line(meta.srs);
        if (scene.srs.empty() && !srs.empty()) {
            scene.srs = srs;
            scene.georeferenced = true;
            if (srs.compare(0, 5, "EPSG:") == 0) {
                size_t i = 5, j = 5;
                while (j < srs.size() && srs[j] >= '0' && srs[j] <= '9') ++j;
                scene.epsg = digits_to_code(srs.substr(i, j - i));
            } else {
                scene.epsg = epsg_from_wkt(srs);
            }
        }
        // An origin the options give replaces the file's, which then cannot
        // move the model, whatever it holds.
        if (!options.use_origin) {
            if (meta.origin_state == ModelMetadata::Origin::Invalid) {
                message = path_file_name(placement) + " 的 SRSOrigin 不是有效坐标（非有限或超出范围）：" +
                          cut_utf8_text(meta.origin_text, 80);
                return false;
            }
            if (meta.origin_state == ModelMetadata::Origin::Valid)
                for (int k = 0; k < 3; ++k) scene.origin[k] = meta.origin[k] + shift[k];
        }
    }
    if (scene.srs.empty()) {
        std::string prj;
        if (folder_input) {
            prj = join_folder_path(path, "model.prj");
        } else {
            size_t dot = path.rfind('.');
            prj = (dot == std::string::npos ? path : path.substr(0, dot)) + ".prj";
        }
        std::string t;
        if (read_file_text(prj, t) && !t.empty()) {
            scene.srs = fold_to_one_line(t);
            scene.epsg = epsg_from_wkt(t);
            scene.georeferenced = !scene.srs.empty();
        }
    }
    if (options.use_origin) {
        for (int k = 0; k < 3; ++k)
            if (!finite_within(options.origin[k], kMaxCoordinate)) {
                message = "模型原点参数无效（非有限或超出范围）";
                return false;
            }
        for (int k = 0; k < 3; ++k) scene.origin[k] = options.origin[k] + shift[k];
    }
    return true;
}

void append_georeference_hint(ModelScene& scene) {
    if (scene.srs.empty())
        scene.hint +=
            "输入未带地理参考，已按局部坐标处理（成果不带投影）；如需坐标系，可在模型同目录放 lq_crs.txt（内容如 4547 或 EPSG:4547）。";
    else
        scene.hint += "坐标系：" + scene.srs + "；";
}

void resolve_georeference(const std::string& path, const ModelAdaptOptions& options, ModelScene& scene) {
    std::string ignored;
    georeference_sources(path, options, scene, ignored);
    if (scene.kind == kModelInput3dTiles && scene.srs.empty()) {
        scene.srs = "EPSG:4978";
        scene.epsg = 4978;
        scene.georeferenced = true;
    }
    append_georeference_hint(scene);
}

bool settle_scene_frame(const std::string& path, const ModelAdaptOptions& options, ModelScene& scene,
                        const double mn[3], const double mx[3], bool any, const ModelReadLog& log, MapFrame& frame,
                        std::string& message) {
    double shift[3] = {0, 0, 0};
    const bool large = any && large_coordinate_centre(mn, mx, shift);
    if (!large) shift[0] = shift[1] = shift[2] = 0;
    for (int k = 0; k < 3; ++k) scene.origin[k] = shift[k];
    if (!georeference_sources(path, options, scene, message)) return false;
    double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    if (any)
        for (int k = 0; k < 3; ++k) lo[k] = mn[k], hi[k] = mx[k];
    choose_map_frame(scene, lo, hi, shift, scene.kind == kModelInput3dTiles || log.geocentric, frame);
    if (frame.geocentric) scene.hint += map_frame_note(frame);
    else if (large) scene.hint += kLocalisedNote;
    append_georeference_hint(scene);
    scene.hint += read_log_notes(log);
    if (!scene.georeferenced && !options.allow_local) {
        message = "模型没有地理参考，请先提供坐标系（lq_crs.txt）";
        return false;
    }
    return true;
}

bool frame_scene_meshes(const MapFrame& frame, std::vector<ModelMesh>& meshes, std::string& message) {
    for (ModelMesh& m : meshes)
        if (!apply_map_frame(frame, m)) {
            message = "模型坐标超出有效范围（非有限或过大），已拒绝";
            return false;
        }
    return true;
}

static bool read_model_scene_unguarded(const std::string& path, const ModelAdaptOptions& options,
                                       ModelScene& scene, std::string& message, ModelReadLog& log);

bool read_model_scene(const std::string& path, const ModelAdaptOptions& options, ModelScene& scene,
                      std::string& message) {
    ModelReadLog log;
    return read_model_scene_logged(path, options, scene, message, log);
}

bool read_model_scene_logged(const std::string& path, const ModelAdaptOptions& options, ModelScene& scene,
                             std::string& message, ModelReadLog& log) {
    try {
        return read_model_scene_unguarded(path, options, scene, message, log);
    } catch (const std::bad_alloc&) {
        message = "内存不足，无法读取该模型：" + path;
    } catch (const std::exception& e) {
        message = std::string("模型读取异常：") + e.what();
    }
    scene.meshes.clear();
    scene.meshes.shrink_to_fit();
    return false;
}

static bool read_model_scene_unguarded(const std::string& path, const ModelAdaptOptions& options,
                                       ModelScene& scene, std::string& message, ModelReadLog& log) {
    scene = ModelScene{};
    ModelAdaptOptions opt = options;
    ModelInputKind kind = detect_model_input_kind(path);
    if (kind == kModelInputUnsupported) {
        message = "不支持的模型格式：" + path;
        return false;
    }
    if (kind == kModelInputOsgb) {
        scene.kind = kModelInputOsgb;
        message = "OSGB 输入走原有链路，无需归一";
        return true;
    }
    std::string work = opt.work_folder;
    if (work.empty()) {
        std::string err;
        if (!ensure_adapt_temp_root(work, err)) {
            message = err;
            return false;
        }
    }
    make_folder_path(work);
    if (kind == kModelInputGltf) {
        GltfContext ctx;
        ctx.log = &log;
        ctx.root = path_parent_folder(path);
        Mat4 identity;
        bool ok = read_gltf_file_with(ctx, path, identity, scene.meshes, message);
        scene.kind = kModelInputGltf;
        if (!ok) return false;
    } else if (kind == kModelInput3dTiles) {
        if (!read_3d_tiles_logged(path, scene, message, log)) return false;
    } else {
        if (!read_osg_plugin_model_logged(path, work, scene, message, &log)) return false;
    }
    if (scene.meshes.empty()) {
        message = "模型里没有可用三角网格：" + path;
        return false;
    }
    // A mesh in map coordinates (a glTF placed by a large node translation,
    // a survey OBJ) loses as much as a 3D Tiles set when its positions become
    // floats, so all are moved to their box centre, in double precision;
    // geocentric scenes go on into the UTM zone of their centre.
    double mn[3] = {1e300, 1e300, 1e300}, mx[3] = {-1e300, -1e300, -1e300};
    bool any = false;
    position_box(scene.meshes, mn, mx, any);
    MapFrame frame;
    if (!settle_scene_frame(path, opt, scene, mn, mx, any, log, frame, message)) return false;
    if (!frame_scene_meshes(frame, scene.meshes, message)) return false;
    scene_mesh_bounds(scene);
    return true;
}

}  // namespace lq
