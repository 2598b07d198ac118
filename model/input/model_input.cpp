#include "model/input/model_input.h"

#include "model/input/gltf_reader.h"
#include "model/input/mi_files.h"

#include "core/platform/platform.h"

#include <algorithm>
#include <charconv>
#include <new>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lq {

namespace {

std::string shortest(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0");
}

bool is_tile_file(const std::string& path) {
    std::string e = file_extension_lower_2(path);
    return e == ".osgb" || e == ".osgt";
}

// Holds an exclusive lock on the cache folder from the reuse test to the
// stamp, so a second instance never certifies or empties a project that the
// first is still writing. The lock file's leading dot keeps it out of the
// listings and out of delete_folder_files.
class CacheLock {
public:
    explicit CacheLock(const std::string& folder) {
        fd_ = ::open(join_folder_path(folder, ".lq_lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~CacheLock() {
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_UN);
            ::close(fd_);
        }
    }
    CacheLock(const CacheLock&) = delete;
    CacheLock& operator=(const CacheLock&) = delete;

private:
    int fd_ = -1;
};

// A 3D Tiles set is read twice, one content at a time, instead of being
// held whole: the first pass finds the box that decides the local origin,
// the second moves each content's meshes there and writes their tiles.
bool adapt_3d_tiles_streamed(const std::string& input, const ModelAdaptOptions& options,
                             const std::string& folder, ModelScene& meta, ProjectCounts& counts,
                             std::string& text) {
    double mn[3] = {1e300, 1e300, 1e300}, mx[3] = {-1e300, -1e300, -1e300};
    bool any = false;
    size_t first_count = 0;
    TileMeshSink bounds = [&](std::vector<ModelMesh>& meshes, std::string&) {
        for (const ModelMesh& m : meshes)
            for (const MeshVertex& v : m.vertices) {
                any = true;
                for (int k = 0; k < 3; ++k) {
                    double d = m.anchor[k] + static_cast<double>(v.position[k]);
                    mn[k] = std::min(mn[k], d);
                    mx[k] = std::max(mx[k], d);
                }
            }
        return true;
    };
    if (!read_3d_tiles_streamed(input, bounds, first_count, text)) return false;
    meta = ModelScene{};
    meta.kind = kModelInput3dTiles;
    meta.georeferenced = true;
    meta.layered = true;
    double c[3] = {0, 0, 0};
    bool localised = any && large_coordinate_centre(mn, mx, c);
    if (localised) {
        for (int k = 0; k < 3; ++k) meta.origin[k] = c[k];
        meta.hint += "检测到地心/大坐标，已按包围盒中心局部化并写入 SRSOrigin。";
    } else {
        c[0] = c[1] = c[2] = 0;
    }
    resolve_georeference(input, options, meta);
    if (!meta.georeferenced && !options.allow_local) {
        text = "模型没有地理参考，请先提供坐标系（lq_crs.txt）";
        return false;
    }
    size_t k = 0;
    TileMeshSink write = [&](std::vector<ModelMesh>& meshes, std::string&) {
        for (ModelMesh& m : meshes) {
            for (MeshVertex& v : m.vertices)
                for (int i = 0; i < 3; ++i)
                    v.position[i] = static_cast<float>((m.anchor[i] - c[i]) + static_cast<double>(v.position[i]));
            for (double& a : m.anchor) a = 0;
            count_project_mesh(m, counts);
            if (write_mesh_tile(m, k, folder)) ++counts.tiles;
            ++k;
        }
        return true;
    };
    size_t second_count = 0;
    if (!read_3d_tiles_streamed(input, write, second_count, text)) return false;
    if (second_count != first_count) {
        text = "3D Tiles 在读取期间被修改，请重试：" + input;
        return false;
    }
    std::string wmsg;
    if (!write_project_sidecars(meta, counts, folder, wmsg)) {
        text = wmsg;
        return false;
    }
    return true;
}

}  // namespace

bool file_change_key(const std::string& path, std::string& key) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    // Last-write time in 100-nanosecond units since 1601 and the size, as the
    // key has always been written; a folder counts with size 0.
    unsigned long long t = (static_cast<unsigned long long>(st.st_mtim.tv_sec) + 11644473600ULL) * 10000000ULL +
                           static_cast<unsigned long long>(st.st_mtim.tv_nsec) / 100ULL;
    unsigned long long size = S_ISDIR(st.st_mode) ? 0ULL : static_cast<unsigned long long>(st.st_size);
    key = path + "|" + std::to_string(t) + "|" + std::to_string(size);
    return true;
}

std::string hash_hex(const std::string& text) {
    uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    char buf[17];
    static const char* digits = "0123456789abcdef";
    for (int i = 15; i >= 0; --i) {
        buf[i] = digits[h & 0xF];
        h >>= 4;
    }
    buf[16] = 0;
    return buf;
}

std::string model_input_change_key(const std::string& input, const ModelAdaptOptions& options) {
    std::string key;
    if (!file_change_key(input, key)) key = input;
    bool folder_input = is_directory(input);
    std::string k2;
    if (folder_input && file_change_key(join_folder_path(input, "tileset.json"), k2)) key += "|" + k2;
    // The georeference files beside the model and the options decide the
    // project as much as the model does: the hint asks the user to add
    // "lq_crs.txt", and the next run must then not reuse the old project.
    std::string folder = folder_input ? input : path_parent_folder(input);
    std::string prj;
    if (folder_input) {
        prj = join_folder_path(input, "model.prj");
    } else {
        size_t dot = input.rfind('.');
        prj = (dot == std::string::npos ? input : input.substr(0, dot)) + ".prj";
    }
    for (const std::string& side : {join_folder_path(folder, "lq_crs.txt"), join_folder_path(folder, "metadata.xml"), prj}) {
        std::string k;
        key += "|" + (file_change_key(side, k) ? k : "absent:" + side);
    }
    key += "|opt:" + std::to_string(options.epsg) + "," + shortest(options.origin[0]) + "," +
           shortest(options.origin[1]) + "," + shortest(options.origin[2]) + "," + (options.use_origin ? "1" : "0") +
           "," + (options.allow_local ? "1" : "0");
    return key;
}

static bool adapt_model_input_unguarded(const std::string& input, const ModelAdaptOptions& options,
                                        std::string& result_path, std::string& text);

bool adapt_model_input(const std::string& input, const ModelAdaptOptions& options, std::string& result_path,
                       std::string& text) {
    // A model whose counts promise more than memory holds ends here with a
    // message instead of an exception through the tool run.
    try {
        return adapt_model_input_unguarded(input, options, result_path, text);
    } catch (const std::bad_alloc&) {
        result_path.clear();
        text = "内存不足，无法读取该模型：" + input;
    } catch (const std::exception& e) {
        result_path.clear();
        text = std::string("模型读取异常：") + e.what();
    }
    return false;
}

static bool adapt_model_input_unguarded(const std::string& input, const ModelAdaptOptions& options,
                                        std::string& result_path, std::string& text) {
    result_path.clear();
    ModelInputKind kind = detect_model_input_kind(input);
    if (kind == kModelInputOsgb) {
        result_path = input;
        text = "OSGB 原链路";
        return true;
    }
    if (kind == kModelInputUnsupported) {
        text = "不支持的模型输入格式（支持 OSGB/OSGT/OBJ/FBX/3DS/IVE/PLY/STL/DXF/glTF/GLB/3D Tiles）：" + input;
        return false;
    }
    std::string root, err;
    if (!ensure_adapt_temp_root(root, err)) {
        text = err;
        return false;
    }
    std::string key = model_input_change_key(input, options);
    std::string folder = join_folder_path(root, hash_hex(key));
    make_folder_path(folder);
    CacheLock lock(folder);

    std::string stamp;
    bool reuse = read_file_text(join_folder_path(folder, "lq_stamp.txt"), stamp) && stamp == key &&
                 path_exists(join_folder_path(folder, "metadata.xml"));
    if (reuse) {
        std::vector<std::string> files;
        list_folder_files(folder, files);
        reuse = false;
        for (const auto& f : files)
            if (is_tile_file(f)) reuse = true;
    }
    if (reuse) {
        result_path = folder;
        std::string info;
        read_file_text(join_folder_path(folder, "lq_adapt_info.txt"), info);
        text = "复用已归一工程：" + folder;
        if (!info.empty()) text += "（" + cut_utf8_text(info, 60) + "...）";
        return true;
    }

    delete_folder_files(folder);
    ModelAdaptOptions copy = options;
    copy.work_folder = folder;
    ModelScene scene;
    ProjectCounts counts;
    if (kind == kModelInput3dTiles) {
        if (!adapt_3d_tiles_streamed(input, copy, folder, scene, counts, text)) return false;
    } else {
        if (!read_model_scene(input, copy, scene, text)) return false;
        std::string wmsg;
        if (!write_adapted_project(scene, folder, wmsg)) {
            text = wmsg;
            return false;
        }
        for (const ModelMesh& m : scene.meshes) count_project_mesh(m, counts);
    }
    write_file_text(join_folder_path(folder, "lq_stamp.txt"), key);
    result_path = folder;
    text = std::string("输入格式 ") + model_input_kind_name(scene.kind) + "，已归一为 " +
           std::to_string(counts.meshes) + " 个分块 / " + std::to_string(counts.vertices) + " 顶点" +
           (scene.georeferenced ? "，坐标系 " + scene.srs : std::string("，无地理参考（局部坐标）")) + "。" +
           scene.hint;
    return true;
}

bool selftest_pick_input(const std::string& case_folder, std::string& input) {
    std::vector<std::string> files;
    list_folder_files(case_folder, files);
    for (const auto& f : files)
        if (lower_case_text(path_file_name(f)) == "tileset.json") {
            input = f;
            return true;
        }
    static const char* order[] = {".json", ".glb", ".gltf", ".obj", ".stl",  ".ply",
                                  ".fbx",  ".3ds", ".ive",  ".dxf", ".osgb", ".osgt"};
    for (const char* ext : order)
        for (const auto& f : files)
            if (file_extension_lower_2(f) == ext) {
                input = f;
                return true;
            }
    return false;
}

bool run_model_input_selftest(const std::string& case_root, std::string& report, ModelSelftestToolFn run_tool_fn) {
    report.clear();
    if (!is_directory(case_root)) {
        report = "用例目录不存在：" + case_root;
        return false;
    }
    std::vector<std::string> cases;
    list_folder_subfolders(case_root, cases);
    report += "岚栖GIS 模型输入统一读取层 · 自测报告\n";
    report += "用例目录：" + case_root + "\n";
    report += "用例数：" + std::to_string(cases.size()) + "\n\n";
    int pass = 0, fail = 0;
    std::string e2e_input;
    for (const std::string& c : cases) {
        report += "── " + path_file_name(c) + " ──\n";
        std::string input;
        if (!selftest_pick_input(c, input)) {
            report += "  FAIL 目录内无受支持输入文件\n";
            ++fail;
            continue;
        }
        report += "  输入：" + path_file_name(input) + "\n";
        ModelAdaptOptions opt;
        ModelScene scene;
        std::string msg;
        bool parsed = read_model_scene(input, opt, scene, msg);
        ModelInputKind kind = detect_model_input_kind(input);
        if (!parsed && kind != kModelInputOsgb) {
            report += "  FAIL 解析失败：" + msg + "\n";
            ++fail;
            continue;
        }
        scene = ModelScene{};
        std::string out;
        msg.clear();
        if (!adapt_model_input(input, opt, out, msg)) {
            report += "  FAIL 归一失败：" + msg + "\n";
            ++fail;
            continue;
        }
        report += "  归一结果：" + msg + "\n";
        if (kind == kModelInputOsgb) {
            if (out == input || out == c) {
                report += "  PASS OSGB 零回归（原路径直通，未改写）\n";
                ++pass;
            } else {
                report += "  FAIL OSGB 路径被改写\n";
                ++fail;
            }
            continue;
        }
        if (!is_directory(out)) {
            report += "  FAIL 归一产物不是目录\n";
            ++fail;
            continue;
        }
        std::vector<std::string> files;
        list_folder_files(out, files);
        int tiles = 0;
        bool meta = false, info = false;
        for (const auto& f : files) {
            if (is_tile_file(f)) ++tiles;
            std::string n = lower_case_text(path_file_name(f));
            if (n == "metadata.xml") meta = true;
            if (n == "lq_adapt_info.txt") info = true;
        }
        report += "  分块文件=" + std::to_string(tiles) + " metadata.xml=" + (meta ? "有" : "无") +
                  " lq_adapt_info.txt=" + (info ? "有" : "无") + "\n";
        std::string info_text;
        read_file_text(join_folder_path(out, "lq_adapt_info.txt"), info_text);
        if (!info_text.empty()) report += "  " + info_text;
        if (tiles > 0 && meta && info) {
            report += "  PASS\n";
            ++pass;
            if (e2e_input.empty()) e2e_input = out;
        } else {
            report += "  FAIL 归一产物不完整\n";
            ++fail;
        }
    }
    if (!e2e_input.empty()) {
        std::string out = join_folder_path(adapt_temp_root(), "e2e_out");
        delete_folder_files(out);
        make_folder_path(out);
        double values[6] = {1.0, 0, 0, 0, 0, 0};
        std::string aux, msg;
        bool ok = run_tool_fn && run_tool_fn(7, e2e_input.c_str(), out.c_str(), values, &aux, &msg);
        std::vector<std::string> files;
        list_folder_files(out, files);
        int tiles = 0;
        for (const auto& f : files)
            if (is_tile_file(f)) ++tiles;
        report += "── 端到端（tool 7 高程转换，输入=归一工程）──\n";
        report += std::string("  返回=") + (ok ? "true" : "false") + " 输出分块=" + std::to_string(tiles) +
                  " 消息=" + msg + "\n";
        if (ok && tiles > 0) {
            report += "  PASS 工具内核可消费归一产物\n";
            ++pass;
        } else {
            report += "  FAIL 工具内核未产出模型\n";
            ++fail;
        }
    }
    report += "\n汇总：PASS " + std::to_string(pass) + " / FAIL " + std::to_string(fail) + " / 共 " +
              std::to_string(pass + fail) + "\n";
    return fail == 0 && pass >= 1;
}

}  // namespace lq
