// The export dispatcher: the checks every format shares (the origin, an
// output over the input, the lock on the output folder), then the writer
// of the format.
#include "model/export/export_util.h"
#include "model/export/model_export.h"
#include "model/tile_batch.h"
#include "model/tileset.h"

#include <filesystem>
#include <new>

namespace lq {

namespace {
bool dispatch_export(const char* input, const char* output, int32_t format, std::string* err,
                     ProgressFn progress, void* user) {
    switch (format) {
        case kExportObj: return write_obj_model(input, output, err, progress, user);
        case kExport3dTiles: return export_3d_tiles(input, output, err, progress, user);
        case kExportStl: return write_stl_model(input, output, err, progress, user);
        case kExportPly: return write_ply_model(input, output, err, progress, user);
        case kExportFbx: return export_via_osg_plugin(input, output, ".fbx", err, progress, user);
        case kExportIve: return export_via_osg_plugin(input, output, ".ive", err, progress, user);
        case kExportOsgb: return export_via_osg_plugin(input, output, ".osgb", err, progress, user);
        default:
            if (err) *err = "未知导出格式";
            return false;
    }
}
}  // namespace

bool export_model(const char* input, const char* output, int32_t format, std::string* err,
                  ProgressFn progress, void* user) {
    std::string dummy;
    std::string& e = err ? *err : dummy;
    if (format < kExportObj || format > kExportOsgb) {
        e = "未知导出格式";
        return false;
    }
    if (!output || !*output) {
        e = "输出路径为空";
        return false;
    }
    const std::string in = input ? input : "";
    double ox = 0, oy = 0, oz = 0;
    if (!read_usable_srs_origin(in, ox, oy, oz, e)) return false;
    std::string folder = output;
    if (format == kExport3dTiles) {
        while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    } else {
        folder = mx::folder_of(output);
    }
    // An output over the input is refused before anything is made there.
    {
        std::vector<std::string> tiles;
        std::string base, m;
        if (collect_model_files(input, &tiles, &base, &m) &&
            (mx::folder_touches_input(folder, base, tiles) || output_file_is_input(output, tiles))) {
            e = kOutputIsInput;
            return false;
        }
    }
    // The folders this export makes, from the outermost one: a failed
    // export takes those that it left empty away again.
    std::vector<std::string> made;
    for (std::filesystem::path f = std::filesystem::path(folder).lexically_normal();
         !f.empty() && !exists_now(f.string()); f = f.parent_path()) {
        made.push_back(f.string());
        if (f == f.parent_path()) break;
    }
    bool ok = false;
    {
        // One export at a time writes into a folder: two would mix their
        // textures and tiles.
        FolderLock lock;
        if (lock_output_folder(lock, folder, e)) ok = dispatch_export(input, output, format, &e, progress, user);
    }
    if (!ok) {
        std::error_code ec;
        for (const auto& f : made) std::filesystem::remove(f, ec);  // only when left empty
    }
    return ok;
}

bool export_model(const std::string& in, const std::string& out, int format, std::string& msg,
                  ProgressFn fn, void* user) {
    msg.clear();
    try {
        return export_model(in.c_str(), out.c_str(), format, &msg, fn, user);
    } catch (const std::bad_alloc&) {
        msg = "内存不足：模型过大";
        return false;
    }
}

}  // namespace lq
