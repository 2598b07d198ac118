#include "model/input/read_log.h"

#include <algorithm>

namespace lq {

void log_file(ModelReadLog* log, const std::string& path) {
    if (!log || path.empty()) return;
    // Tile sets name thousands of files; the last few are where a repeat is.
    for (size_t i = log->files.size(), seen = 0; i > 0 && seen < 8; --i, ++seen)
        if (log->files[i - 1] == path) return;
    log->files.push_back(path);
}

void log_dropped_texture(ModelReadLog* log, const std::string& reason) {
    if (!log) return;
    ++log->dropped_textures;
    if (!reason.empty() && std::find(log->drop_reasons.begin(), log->drop_reasons.end(), reason) == log->drop_reasons.end())
        log->drop_reasons.push_back(reason);
}

void log_skipped(ModelReadLog* log, const std::string& kind) {
    if (!log) return;
    for (auto& s : log->skipped)
        if (s.first == kind) {
            ++s.second;
            return;
        }
    log->skipped.emplace_back(kind, 1);
}

void log_attribute_fault(ModelReadLog* log, const std::string& attribute, uint64_t vertices) {
    if (!log || vertices == 0) return;
    for (auto& f : log->attribute_faults)
        if (f.attribute == attribute) {
            ++f.primitives;
            f.vertices += vertices;
            return;
        }
    log->attribute_faults.push_back({attribute, 1, vertices});
}

namespace {

std::string byte_size_text(uint64_t bytes) {
    if (bytes >= (uint64_t(1) << 30) && bytes % (uint64_t(1) << 30) == 0)
        return std::to_string(bytes >> 30) + " GiB";
    if (bytes >= (uint64_t(1) << 20) && bytes % (uint64_t(1) << 20) == 0)
        return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " 字节";
}

}  // namespace

bool log_mesh(ModelReadLog* log, const ModelMesh& m, bool repeated, std::string& error) {
    if (!log) return true;
    // What the mesh holds in memory, with its bookkeeping.
    const uint64_t bytes = 512 + m.vertices.size() * sizeof(MeshVertex) + m.indices.size() * 4 + m.texture_bytes.size();
    ++log->meshes;
    log->bytes += bytes;
    if (repeated) {
        ++log->repeated_meshes;
        log->repeated_bytes += bytes;
    }
    // Reuse counts only by what it expands to: any number of instances of
    // a small mesh is a model, a few of a huge one may be more than fits.
    if (log->repeated_bytes > log->max_repeated_bytes) {
        error = "模型中共用网格展开后的数据超过上限（" + byte_size_text(log->max_repeated_bytes) + "，已展开 " +
                std::to_string(log->repeated_meshes) + " 个实例），已拒绝";
        return false;
    }
    if (log->meshes > kMaxModelMeshes) {
        error = "模型网格过多（超过 " + std::to_string(kMaxModelMeshes) + " 个），已拒绝";
        return false;
    }
    if (log->held && log->bytes > kMaxHeldBytes) {
        error = "模型数据过大（展开后超过 4 GiB），已拒绝";
        return false;
    }
    return true;
}

std::string skipped_text(const ModelReadLog& log) {
    std::string t;
    for (const auto& s : log.skipped) t += (t.empty() ? "" : "、") + s.first + " " + std::to_string(s.second);
    return t;
}

std::string read_log_notes(const ModelReadLog& log) {
    std::string t;
    if (!log.skipped.empty()) {
        uint64_t n = 0;
        for (const auto& s : log.skipped) n += s.second;
        t += "已跳过 " + std::to_string(n) + " 个不支持的瓦片内容（" + skipped_text(log) + "），其余照常读取；";
    }
    if (log.cycles > 0) t += "已跳过 " + std::to_string(log.cycles) + " 处循环引用的外部 tileset；";
    if (log.too_deep > 0) t += "已跳过 " + std::to_string(log.too_deep) + " 个超出 32 层的瓦片；";
    if (log.too_deep_nodes > 0) t += "已跳过 " + std::to_string(log.too_deep_nodes) + " 个超出 32 层的 glTF 节点；";
    for (const auto& f : log.attribute_faults) {
        const std::string head = std::to_string(f.primitives) + " 个图元的";
        const std::string n = std::to_string(f.vertices) + " 个顶点";
        if (f.attribute == "NORMAL")
            t += head + "法线（NORMAL）数据越界或无效，" + n + "的法线按默认 (0,0,1) 处理；";
        else if (f.attribute == "COLOR_0")
            t += head + "顶点颜色（COLOR_0）数据越界或无效，" + n + "按默认颜色处理；";
        else
            t += head + "纹理坐标（" + f.attribute + "）数据越界或无效，" + n + "的纹理坐标按 (0,0) 处理；";
    }
    if (log.dropped_textures > 0) {
        t += std::to_string(log.dropped_textures) + " 个纹理无法读取，已按无纹理处理";
        if (!log.drop_reasons.empty()) {
            t += "（";
            for (size_t i = 0; i < log.drop_reasons.size() && i < 4; ++i) t += (i ? "；" : "") + log.drop_reasons[i];
            t += "）";
        }
        t += "；";
    }
    return t;
}

}  // namespace lq
