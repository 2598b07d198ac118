#include "model/input/model_input.h"

#include "model/input/gltf_reader.h"
#include "model/input/mi_files.h"

#include "core/platform/platform.h"
#include "core/text/write_failed.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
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

// Every project folder has a lock file; its leading dot keeps it out of the
// listings and out of delete_folder_files. A builder holds it exclusively
// from the reuse test to the stamp, so no second instance certifies or
// empties a project that is still being written; a tool reading the project
// holds it shared; pruning removes a project only when it gets the lock
// exclusively at once. flock, not fcntl: earlier builds prune under flock,
// and the two kinds of lock do not see each other.
std::string lock_file_of(const std::string& folder) { return join_folder_path(folder, ".lq_lock"); }

// The lock file's descriptor is still the file at its path: a project
// removed while this instance waited leaves the lock on a deleted file.
bool lock_is_current(int fd, const std::string& path) {
    struct stat held {}, now {};
    return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &now) == 0 && held.st_ino == now.st_ino &&
           held.st_dev == now.st_dev;
}

// Locks the project folder (made when missing) with LOCK_SH or LOCK_EX,
// waiting for it; -1 when the lock file cannot be made (the build that
// follows then reports the disk).
int lock_project(const std::string& folder, int how) {
    const std::string path = lock_file_of(folder);
    for (int attempt = 0; attempt < 8; ++attempt) {
        make_folder_path(folder);
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return -1;
        int rc;
        do rc = ::flock(fd, how);
        while (rc != 0 && errno == EINTR);
        if (rc == 0 && lock_is_current(fd, path)) return fd;
        ::close(fd);
    }
    return -1;
}

void unlock_project(int& fd) {
    if (fd < 0) return;
    ::flock(fd, LOCK_UN);
    ::close(fd);
    fd = -1;
}

constexpr const char* kInputsFile = "lq_inputs.txt";
constexpr const char* kSourceFile = "lq_source.txt";

// The change key of one file the model read, or "absent:" and its path: a
// texture that was missing and is added later changes the project too.
std::string dependency_key(const std::string& path) {
    std::string k;
    return file_change_key(path, k) ? k : "absent:" + path;
}

// The path inside a dependency key.
std::string dependency_path(const std::string& key) {
    if (key.compare(0, 7, "absent:") == 0) return key.substr(7);
    size_t b = key.rfind('|');
    size_t a = b == std::string::npos || b == 0 ? std::string::npos : key.rfind('|', b - 1);
    return a == std::string::npos ? std::string() : key.substr(0, a);
}

// Every file the last build read is as it was then.
bool dependencies_unchanged(const std::string& folder) {
    std::string text;
    if (!read_file_text(join_folder_path(folder, kInputsFile), text)) return false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string key = text.substr(pos, end - pos);
        pos = end + 1;
        if (key.empty()) continue;
        const std::string path = dependency_path(key);
        if (path.empty() || dependency_key(path) != key) return false;
    }
    return true;
}

bool write_dependencies(const std::string& folder, const ModelReadLog& log) {
    std::string text;
    for (const std::string& f : log.files) text += dependency_key(f) + "\n";
    return write_file_text(join_folder_path(folder, kInputsFile), text);
}

// The identity of an input apart from its state: a newer project of the
// same input and options replaces the older one.
std::string source_identity(const std::string& input, const ModelAdaptOptions& options) {
    std::error_code ec;
    std::string abs = std::filesystem::absolute(input, ec).lexically_normal().string();
    if (ec) abs = input;
    return abs + "\n" + std::to_string(options.epsg) + "," + shortest(options.origin[0]) + "," +
           shortest(options.origin[1]) + "," + shortest(options.origin[2]) + "," + (options.use_origin ? "1" : "0") +
           "," + (options.allow_local ? "1" : "0");
}

bool is_project_name(const std::string& name) {
    if (name.size() != 16) return false;
    for (char c : name)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Removes a project folder unless a build or a tool run holds it.
bool remove_project(const std::string& folder) {
    const std::string lock_path = lock_file_of(folder);
    int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // A lock won on a lock file that another pruner already removed would
    // remove the project made anew in its place.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !lock_is_current(fd, lock_path)) {
        ::close(fd);
        return false;
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return !ec;
}

// Keeps the cache root bounded: older projects of the same input go, then
// the least recently used ones until at most kMaxCachedProjects projects of
// kMaxCacheBytes remain besides the one just written.
void prune_cache(const std::string& root, const std::string& keep, const std::string& identity) {
    namespace fs = std::filesystem;
    struct Project {
        std::string path;
        fs::file_time_type used;
        uint64_t bytes = 0;
    };
    std::vector<Project> others;
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!is_project_name(name) || !it->is_directory(ec) || it->is_symlink(ec)) continue;
        const std::string path = it->path().string();
        if (path == keep) continue;
        std::string id;
        if (read_file_text(join_folder_path(path, kSourceFile), id) && id == identity) {
            remove_project(path);
            continue;
        }
        Project p;
        p.path = path;
        std::error_code e2;
        p.used = fs::last_write_time(join_folder_path(path, "lq_stamp.txt"), e2);
        if (e2) p.used = fs::file_time_type::min();
        for (fs::directory_iterator f(path, e2), fe; !e2 && f != fe; f.increment(e2))
            if (f->is_regular_file(e2)) p.bytes += static_cast<uint64_t>(f->file_size(e2));
        others.push_back(p);
    }
    std::sort(others.begin(), others.end(), [](const Project& a, const Project& b) { return a.used > b.used; });
    uint64_t bytes = 0;
    size_t count = 0;
    for (const Project& p : others) {
        if (count < kMaxCachedProjects && bytes + p.bytes <= kMaxCacheBytes) {
            ++count;
            bytes += p.bytes;
            continue;
        }
        if (!remove_project(p.path)) {
            ++count;
            bytes += p.bytes;
        }
    }
}

// A 3D Tiles set is read twice, one content at a time, instead of being
// held whole: the first pass finds the box that decides the local origin
// (and for a geocentric set the UTM zone), the second moves each content's
// meshes there and writes their tiles.
bool adapt_3d_tiles_streamed(const std::string& input, const ModelAdaptOptions& options,
                             const std::string& folder, ModelScene& meta, ProjectCounts& counts,
                             ModelReadLog& log, std::string& text) {
    double mn[3] = {1e300, 1e300, 1e300}, mx[3] = {-1e300, -1e300, -1e300};
    bool any = false;
    size_t first_count = 0;
    log.held = false;
    TileMeshSink bounds = [&](std::vector<ModelMesh>& meshes, std::string&) {
        position_box(meshes, mn, mx, any);
        return true;
    };
    if (!read_3d_tiles_streamed(input, bounds, first_count, text, log)) return false;
    meta = ModelScene{};
    meta.kind = kModelInput3dTiles;
    meta.georeferenced = true;
    meta.layered = true;
    MapFrame frame;
    if (!settle_scene_frame(input, options, meta, mn, mx, any, log, frame, text)) return false;
    size_t k = 0;
    TileMeshSink write = [&](std::vector<ModelMesh>& meshes, std::string& error) {
        if (!frame_scene_meshes(frame, meshes, error)) return false;
        for (ModelMesh& m : meshes) {
            count_project_mesh(m, counts);
            bool dropped = false;
            if (write_mesh_tile(m, k, folder, &dropped, &error)) ++counts.tiles;
            if (!error.empty()) return false;
            if (dropped) ++counts.dropped_textures;
            ++k;
        }
        return true;
    };
    size_t second_count = 0;
    ModelReadLog again;
    again.held = false;
    again.root = log.root;
    if (!read_3d_tiles_streamed(input, write, second_count, text, again)) return false;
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
    for (const std::string& side : {join_folder_path(folder, "lq_crs.txt"), join_folder_path(folder, "metadata.xml"), prj,
                                    own_metadata_path(input)}) {
        if (side.empty()) continue;
        std::string k;
        key += "|" + (file_change_key(side, k) ? k : "absent:" + side);
    }
    key += "|opt:" + std::to_string(options.epsg) + "," + shortest(options.origin[0]) + "," +
           shortest(options.origin[1]) + "," + shortest(options.origin[2]) + "," + (options.use_origin ? "1" : "0") +
           "," + (options.allow_local ? "1" : "0");
    key += "|reader:" + std::to_string(kModelReaderGeneration);
    return key;
}

namespace {

// The tile files of a project folder, sorted.
std::vector<std::string> project_tiles(const std::string& folder) {
    std::vector<std::string> files, tiles;
    list_folder_files(folder, files);
    for (const auto& f : files)
        if (is_tile_file(f)) tiles.push_back(f);
    return tiles;
}

// The project in the folder is complete for this key: the stamp certifies
// it, its "metadata.xml" and at least one tile are there, and every file the
// build read is as it was then.
bool project_complete(const std::string& folder, const std::string& key) {
    std::string stamp;
    return read_file_text(join_folder_path(folder, "lq_stamp.txt"), stamp) && stamp == key &&
           path_exists(join_folder_path(folder, "metadata.xml")) && dependencies_unchanged(folder) &&
           !project_tiles(folder).empty();
}

std::string reuse_text(const std::string& folder) {
    // The stamp's time is when the project was last used; the cache keeps
    // the recently used ones.
    ::utimensat(AT_FDCWD, join_folder_path(folder, "lq_stamp.txt").c_str(), nullptr, 0);
    std::string info;
    read_file_text(join_folder_path(folder, "lq_adapt_info.txt"), info);
    std::string text = "复用已归一工程：" + folder;
    if (!info.empty()) text += "（" + cut_utf8_text(info, 60) + "...）";
    return text;
}

// Builds the project of the input into the folder (its lock held
// exclusively); on false nothing of it is left.
bool build_project(const std::string& input, ModelInputKind kind, const ModelAdaptOptions& options,
                   const std::string& root, const std::string& folder, const std::string& key, std::string& text) {
    delete_folder_files(folder);
    ModelAdaptOptions copy = options;
    copy.work_folder = folder;
    ModelScene scene;
    ProjectCounts counts;
    ModelReadLog log;
    bool ok = false;
    if (kind == kModelInput3dTiles) {
        ok = adapt_3d_tiles_streamed(input, copy, folder, scene, counts, log, text);
    } else if (read_model_scene_logged(input, copy, scene, text, log)) {
        ok = write_adapted_project_counted(scene, folder, text, counts);
    }
    // The dependencies are the files as they were read: written before the
    // stamp, which certifies the project last.
    if (ok && !write_dependencies(folder, log)) {
        text = write_failed_text(join_folder_path(folder, kInputsFile));
        ok = false;
    }
    const std::string identity = source_identity(input, options);
    // The stamp certifies the project and is written last; one that did not
    // fit leaves a project no later run would take.
    for (const auto& [name, content] : {std::pair<const char*, const std::string&>{kSourceFile, identity},
                                        std::pair<const char*, const std::string&>{"lq_stamp.txt", key}}) {
        if (ok && !write_file_text(join_folder_path(folder, name), content)) {
            text = write_failed_text(join_folder_path(folder, name));
            ok = false;
        }
    }
    if (!ok) {
        // A failed build leaves no partial project behind.
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        return false;
    }
    prune_cache(root, folder, identity);
    text = std::string("输入格式 ") + model_input_kind_name(scene.kind) + "，已归一为 " +
           std::to_string(counts.meshes) + " 个分块 / " + std::to_string(counts.vertices) + " 顶点" +
           (scene.georeferenced ? "，坐标系 " + scene.srs : std::string("，无地理参考（局部坐标）")) + "。" +
           project_hint(scene, counts);
    return true;
}

}  // namespace

ModelProjectHold::ModelProjectHold(ModelProjectHold&& other) noexcept { *this = std::move(other); }

ModelProjectHold& ModelProjectHold::operator=(ModelProjectHold&& other) noexcept {
    if (this == &other) return *this;
    release();
    fd_ = other.fd_;
    other.fd_ = -1;
    folder_ = std::move(other.folder_);
    tiles_ = std::move(other.tiles_);
    other.folder_.clear();
    other.tiles_.clear();
    return *this;
}

void ModelProjectHold::release() {
    unlock_project(fd_);
    folder_.clear();
    tiles_.clear();
}

bool ModelProjectHold::intact(std::string& message) const {
    for (const std::string& t : tiles_)
        if (!path_exists(t)) {
            message = "模型输入归一工程在运行期间缺失分块 " + path_file_name(t) + "，结果不完整，已作废：" + folder_;
            return false;
        }
    return true;
}

static bool adapt_model_input_unguarded(const std::string& input, const ModelAdaptOptions& options,
                                        std::string& result_path, std::string& text, int& held_fd);

bool adapt_model_input(const std::string& input, const ModelAdaptOptions& options, std::string& result_path,
                       std::string& text) {
    ModelProjectHold hold;
    return adapt_model_input(input, options, result_path, text, hold);
}

bool adapt_model_input(const std::string& input, const ModelAdaptOptions& options, std::string& result_path,
                       std::string& text, ModelProjectHold& hold) {
    hold.release();
    // A model whose counts promise more than memory holds ends here with a
    // message instead of an exception through the tool run.
    try {
        int fd = -1;
        if (!adapt_model_input_unguarded(input, options, result_path, text, fd)) return false;
        if (fd >= 0) {
            hold.fd_ = fd;
            hold.folder_ = result_path;
            hold.tiles_ = project_tiles(result_path);
        }
        return true;
    } catch (const std::bad_alloc&) {
        result_path.clear();
        text = "内存不足，无法读取该模型：" + input;
    } catch (const std::exception& e) {
        result_path.clear();
        text = std::string("模型读取异常：") + e.what();
    }
    hold.release();
    return false;
}

static bool adapt_model_input_unguarded(const std::string& input, const ModelAdaptOptions& options,
                                        std::string& result_path, std::string& text, int& held_fd) {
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
    const std::string key = model_input_change_key(input, options);
    const std::string folder = join_folder_path(root, hash_hex(key));
    const std::string lock_path = lock_file_of(folder);
    // A complete project is shared: readers hold it together. Only a build
    // takes it alone, and hands it on shared once the stamp is written.
    // Both steps re-check, since the project may be pruned or built by
    // another instance between two locks.
    struct Lock {
        int fd = -1;
        ~Lock() { unlock_project(fd); }
    } lock;
    for (int attempt = 0; attempt < 4; ++attempt) {
        unlock_project(lock.fd);
        lock.fd = lock_project(folder, LOCK_SH);
        if (lock.fd >= 0 && project_complete(folder, key)) {
            text = reuse_text(folder);
        } else {
            unlock_project(lock.fd);
            lock.fd = lock_project(folder, LOCK_EX);
            if (project_complete(folder, key)) {
                text = reuse_text(folder);
            } else if (!build_project(input, kind, options, root, folder, key, text)) {
                return false;
            }
            // Turning the lock shared may let go of it for a moment: what
            // was pruned meanwhile is no project to hand on.
            if (lock.fd >= 0 && (::flock(lock.fd, LOCK_SH) != 0 || !lock_is_current(lock.fd, lock_path) ||
                                 !project_complete(folder, key)))
                continue;
        }
        held_fd = lock.fd;
        lock.fd = -1;
        result_path = folder;
        return true;
    }
    text = "模型输入归一工程被其他运行反复清理，请重试：" + folder;
    return false;
}

namespace {

// OSGB tiles somewhere below the folder (a project keeps them in
// Data/Tile_*/); the search stops at the first.
bool has_tiles_below(const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    for (size_t seen = 0; !ec && it != end && seen < 100000; it.increment(ec), ++seen) {
        if (it.depth() > 4) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file(ec) && is_tile_file(it->path().string())) return true;
    }
    return false;
}

// The layout of an OSGB project: "metadata.xml" beside a "Data" folder of tiles.
bool is_osgb_project(const std::string& folder) {
    return path_exists(join_folder_path(folder, "metadata.xml")) && is_directory(join_folder_path(folder, "Data")) &&
           has_tiles_below(join_folder_path(folder, "Data"));
}

}  // namespace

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
    // A case that is a whole OSGB project: its tiles lie in sub-folders,
    // and the project folder is the input the tools take.
    if (has_tiles_below(case_folder)) {
        input = case_folder;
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
    // A case root that is itself an OSGB project is the one case; its
    // sub-folders ("Data") are no cases of their own.
    if (is_osgb_project(case_root)) cases.push_back(case_root);
    else list_folder_subfolders(case_root, cases);
    report += "岚栖GIS 模型输入统一读取层 · 自测报告\n";
    report += "用例目录：" + case_root + "\n";
    report += "用例数：" + std::to_string(cases.size()) + "\n\n";
    int pass = 0, fail = 0;
    std::string e2e_input;
    // The end-to-end step reads its project after later cases adapted
    // theirs: held, the project is not pruned meanwhile.
    ModelProjectHold e2e_hold;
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
        ModelProjectHold hold;
        if (!adapt_model_input(input, opt, out, msg, hold)) {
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
            if (e2e_input.empty()) {
                e2e_input = out;
                e2e_hold = std::move(hold);
            }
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

