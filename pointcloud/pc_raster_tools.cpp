#include "pointcloud/pc_raster_tools.h"

#include "core/gdal/gdal_output.h"
#include "core/gdal/raster_dataset.h"
#include "core/platform/platform.h"
#include "core/text/numbers.h"
#include "pointcloud/las_crs.h"
#include "pointcloud/las_reader.h"
#include "pointcloud/pc_io.h"
#include "pointcloud/ply_text_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <new>
#include <vector>

namespace lq {

namespace {

const char kSameFile[] = "输出路径与输入相同，请另选输出位置";
const char kOutOfMemory[] = "内存不足，点云过大无法处理";

std::string cut192(const std::string& s) { return utf8_truncate(s, 191); }

// Any name but none: names are bytes (see fopen_utf8).
bool valid_out_path(const std::string& out) { return !out.empty(); }

// A folder that takes no file is named for that before the grid is built.
std::string output_folder_refusal(const std::string& out) {
    const size_t slash = out.rfind('/');
    return output_folder_message(slash == std::string::npos ? std::string(".") : out.substr(0, slash == 0 ? 1 : slash),
                                 false);
}


void append_int(std::string& s, long long v) {
    char b[24];
    auto r = std::to_chars(b, b + sizeof b, v);
    s.append(b, static_cast<size_t>(r.ptr - b));
}

// "<out without its extension>.prj", as GIS programs look for it.
std::string mesh_prj_path(const std::string& out) {
    const size_t slash = out.rfind('/');
    const size_t dot = out.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) return out.substr(0, dot) + ".prj";
    return out + ".prj";
}

bool write_small_file(const std::string& path, const std::string& text) {
    std::FILE* f = fopen_utf8(path, "wb");
    if (!f) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

// Why a grid of cell d over the cloud gives no triangle: a cell far smaller
// than the spacing of the points leaves no 2 x 2 block of cells with points,
// and points that do not spread over the plane make none at any cell.
std::string no_triangle_message(const PointCloud& c, bool only_ground, double d) {
    int64_t n = c.size();
    if (only_ground) n = std::count(c.classification.begin(), c.classification.end(), uint8_t{2});
    const double area = (c.max_x - c.min_x) * (c.max_y - c.min_y);
    const std::string head = "点云转模型未生成任何三角面：";
    if (!(area > 0) || n < 3) return head + "点云的点在平面上没有铺开（只有一点或都在一条线上），连不成三角面";
    const double spacing = std::sqrt(area / static_cast<double>(n));
    const char* unit = las_horizontal_unit(c.header);
    if (d < spacing)
        return head + "格网间距 " + las_length_text(d, unit, 2) + " 小于点云的平均点间距（约 " +
               las_length_text(spacing, unit, 2) + "），相邻的格子里没有点；请把格网间距设为 " +
               las_length_text(2 * spacing, unit, 2) + " 左右或更大";
    return head + "格网间距 " + las_length_text(d, unit, 2) + " 下没有相邻四格都有点的地方（点云的平均点间距约 " +
           las_length_text(spacing, unit, 2) + "）；请增大格网间距";
}

}  // namespace

bool pc_same_file(const std::string& a, const std::string& b) {
    std::error_code ec;
    return !a.empty() && !b.empty() && std::filesystem::equivalent(a, b, ec) && !ec;
}

bool pc_mesh_from_cloud(PointCloud& c, const std::string& out, double d, bool ground_only,
                        int kind, std::string& msg) {
    const size_t n = c.xyz.size() / 3;
    if (n == 0) {
        msg = "点云为空";
        return false;
    }
    if (!c.bounds_valid) pc_compute_bounds(c);
    const bool only_ground = ground_only && !c.classification.empty();
    if (only_ground) {
        bool any = false;
        for (uint8_t k : c.classification)
            if (k == 2) {
                any = true;
                break;
            }
        if (!any) {
            msg = "没有地面点（分类 2）——请改用全部点，或换用已分出地面点的点云";
            return false;
        }
    }
    if (!(d > 0) || !std::isfinite(d)) d = 0.5;
    // The grid size is computed in floating point and checked before any
    // integer conversion: a tiny cell over a wide cloud must not overflow.
    const double fnx = std::trunc((c.max_x - c.min_x) / d) + 1;
    const double fny = std::trunc((c.max_y - c.min_y) / d) + 1;
    if (!std::isfinite(fnx) || !std::isfinite(fny) || fnx * fny >= 40000001.0) {
        msg = "格网过大（>4000 万格），请增大格网间距";
        return false;
    }
    const int64_t nx = static_cast<int64_t>(fnx), ny = static_cast<int64_t>(fny);
    const size_t cells = static_cast<size_t>(nx * ny);
    const bool colour = !c.rgb.empty();
    std::vector<double> zsum(cells, 0.0);
    std::vector<int64_t> cnt(cells, 0);
    // 64-bit colour sums: a coarse cell over a dense cloud passes 2^31 / 255
    // points easily. Only allocated when there is colour.
    std::vector<int64_t> csum(colour ? 3 * cells : 0, 0);
    for (size_t i = 0; i < n; ++i) {
        if (only_ground && c.classification[i] != 2) continue;
        const double x = c.xyz[3 * i], y = c.xyz[3 * i + 1];
        int64_t col = static_cast<int64_t>((x - c.min_x) / d), row = static_cast<int64_t>((y - c.min_y) / d);
        if (col > nx - 1) col = nx - 1;
        if (row > ny - 1) row = ny - 1;
        if (col < 0) col = 0;
        if (row < 0) row = 0;
        const size_t k = static_cast<size_t>(row * nx + col);
        zsum[k] += c.xyz[3 * i + 2];
        ++cnt[k];
        if (colour)
            for (int j = 0; j < 3; ++j) csum[3 * k + j] += c.rgb[3 * i + j];
    }
    std::vector<int32_t> vid(cells, -1);
    int32_t nv = 0;
    for (size_t k = 0; k < cells; ++k)
        if (cnt[k] > 0) vid[k] = nv++;
    int64_t nf = 0;
    for (int64_t r = 0; r + 1 < ny; ++r)
        for (int64_t q = 0; q + 1 < nx; ++q) {
            size_t a = r * nx + q;
            if (vid[a] >= 0 && vid[a + 1] >= 0 && vid[a + nx] >= 0 && vid[a + nx + 1] >= 0) nf += 2;
        }
    if (nf == 0) {
        msg = no_triangle_message(c, only_ground, d);
        return false;
    }
    if (!valid_out_path(out)) {
        msg = "输出路径无效";
        return false;
    }
    msg = output_folder_refusal(out);
    if (!msg.empty()) return false;
    // The mesh is in the cloud's coordinate system: say which beside it.
    const std::string prj = mesh_prj_path(out);
    std::string wkt = c.header.wkt;
    if (wkt.empty() && !c.header.crs_records.empty() && load_gdal()) wkt = las_crs_wkt(c.header);
    const std::string prj_tmp = wkt.empty() ? std::string() : pc_temp_name_beside(prj, ".tmp");
    if (!wkt.empty() && !write_small_file(prj_tmp, wkt)) {
        remove_file(prj_tmp);
        msg = "写入输出文件失败（磁盘已满或无写权限）：" + prj;
        return false;
    }
    const std::string tmp = pc_temp_name_beside(out, ".tmp");
    std::FILE* f = fopen_utf8(tmp, "wb");
    if (!f) {
        remove_file(prj_tmp);
        msg = "无法创建输出文件";
        return false;
    }
    bool ok = true;
    std::string buf;
    buf.reserve(1 << 22);
    auto flush = [&](bool force) {
        if (buf.size() >= (1u << 22) || (force && !buf.empty())) {
            if (ok && std::fwrite(buf.data(), 1, buf.size(), f) != buf.size()) ok = false;
            buf.clear();
        }
    };
    // The text is streamed: holding it whole would cost gigabytes at the
    // grid limit, and the bytes are the same.
    if (kind == 0) {
        buf += "ply\nformat ascii 1.0\ncomment 岚栖GIS 点云转模型\n";
        buf += "element vertex " + std::to_string(nv) + "\nproperty float x\nproperty float y\nproperty float z\n";
        if (colour) buf += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
        buf += "element face " + std::to_string(nf) + "\n";
        buf += "property list uchar int vertex_indices\nend_header\n";
    }
    for (int64_t r = 0; r < ny; ++r)
        for (int64_t q = 0; q < nx; ++q) {
            const size_t k = static_cast<size_t>(r * nx + q);
            if (cnt[k] <= 0) continue;
            if (kind != 0) buf += "v ";
            // A coordinate too large to write fails the file, never leaks stack bytes.
            ok = append_coordinate(buf, (q + 0.5) * d + c.min_x, 3) && ok;
            buf += ' ';
            ok = append_coordinate(buf, (r + 0.5) * d + c.min_y, 3) && ok;
            buf += ' ';
            ok = append_coordinate(buf, zsum[k] / static_cast<double>(cnt[k]), 3) && ok;
            if (colour && kind == 0)
                for (int j = 0; j < 3; ++j) {
                    buf += ' ';
                    append_int(buf, csum[3 * k + j] / cnt[k]);
                }
            buf += '\n';
            flush(false);
        }
    // OBJ counts vertices from 1; the triangles are the same as the PLY's.
    const int base = kind == 0 ? 0 : 1;
    auto face = [&](int32_t a, int32_t b, int32_t e) {
        buf += kind == 0 ? "3 " : "f ";
        append_int(buf, a + base);
        buf += ' ';
        append_int(buf, b + base);
        buf += ' ';
        append_int(buf, e + base);
        buf += '\n';
    };
    for (int64_t r = 0; r + 1 < ny; ++r)
        for (int64_t q = 0; q + 1 < nx; ++q) {
            const size_t a = static_cast<size_t>(r * nx + q);
            const int32_t va = vid[a], vb = vid[a + 1], vc = vid[a + nx], ve = vid[a + nx + 1];
            if (va < 0 || vb < 0 || vc < 0 || ve < 0) continue;
            face(va, vb, vc);
            face(vb, ve, vc);
            flush(false);
        }
    flush(true);
    if (std::fclose(f) != 0) ok = false;
    if (!ok || !commit_file(tmp, out)) {
        remove_file(tmp);
        remove_file(prj_tmp);
        msg = "输出写入不完整";
        return false;
    }
    if (!wkt.empty() && !commit_file(prj_tmp, prj)) {
        remove_file(prj_tmp);
        msg = "写入输出文件失败（磁盘已满或无写权限）：" + prj;
        return false;
    }
    msg = cut192(pc_format("点云转模型完成: %d 顶点 %lld 面 (%s) -> %s", nv, static_cast<long long>(nf),
                           kind == 0 ? "PLY" : "OBJ", out.c_str()));
    return true;
}

bool pc_to_mesh(const std::string& in, const std::string& out, double cell, bool ground_only,
                int kind, std::string& msg, ProgressFn progress, void* user) {
    msg.clear();
    // 0 asks for the default spacing; a spacing below zero is a slip of the
    // hand, not that request, and a cloud need not be read to say so.
    if (!(cell >= 0)) {
        msg = "参数无效：格网间距须为正数";
        return false;
    }
    if (pc_same_file(in, out)) {
        msg = kSameFile;
        return false;
    }
    try {
        PointCloud c;
        if (!pc_load_file(in, c, msg, progress, user) || !pc_mesh_from_cloud(c, out, cell, ground_only, kind, msg))
            return false;
        msg += pc_unusable_note(c.unusable_points);
        return true;
    } catch (const std::bad_alloc&) {
        msg = kOutOfMemory;
        return false;
    }
}

bool pc_ortho_from_cloud(PointCloud& c, const std::string& out, double r, std::string& msg) {
    const size_t n = c.xyz.size() / 3;
    if (n == 0) {
        msg = "点云为空";
        return false;
    }
    if (!c.bounds_valid) pc_compute_bounds(c);
    if (!(r > 0) || !std::isfinite(r)) r = 0.2;
    const double fnx = std::trunc((c.max_x - c.min_x) / r) + 1;
    const double fny = std::trunc((c.max_y - c.min_y) / r) + 1;
    if (!std::isfinite(fnx) || !std::isfinite(fny) || fnx < 1 || fny < 1 || fnx > 2147483647.0 ||
        fny > 2147483647.0 || fnx * fny > 400000000.0) {
        msg = "输出尺寸过大，请增大分辨率值";
        return false;
    }
    const int64_t nx = static_cast<int64_t>(fnx), ny = static_cast<int64_t>(fny);
    const size_t cells = static_cast<size_t>(nx * ny);
    const bool colour = !c.rgb.empty();
    double zmin = 1e30, zmax = -1e30;
    if (!colour) {
        for (size_t i = 0; i < n; ++i) {
            zmin = std::min(zmin, c.xyz[3 * i + 2]);
            zmax = std::max(zmax, c.xyz[3 * i + 2]);
        }
        if (zmin >= zmax) zmax = zmin + 1;
    }
    // Per mode only what the mode needs: 64-bit colour sums, or the highest z.
    std::vector<uint32_t> cnt(cells, 0);
    std::vector<int64_t> csum(colour ? 3 * cells : 0, 0);
    std::vector<float> top(colour ? 0 : cells, -1e30f);
    for (size_t i = 0; i < n; ++i) {
        int64_t col = static_cast<int64_t>((c.xyz[3 * i] - c.min_x) / r);
        int64_t row = static_cast<int64_t>((c.xyz[3 * i + 1] - c.min_y) / r);
        if (col > nx - 1) col = nx - 1;
        if (row > ny - 1) row = ny - 1;
        if (col < 0) col = 0;
        if (row < 0) row = 0;
        const size_t k = static_cast<size_t>(row * nx + col);
        if (colour) {
            for (int j = 0; j < 3; ++j) csum[3 * k + j] += c.rgb[3 * i + j];
        } else {
            float z = static_cast<float>(c.xyz[3 * i + 2]);
            if (z > top[k]) top[k] = z;
        }
        if (cnt[k] < 0xFFFFFFFFu) ++cnt[k];
    }
    if (!load_gdal()) {
        msg = "GDAL 不可用";
        return false;
    }
    auto& g = gdal();
    if (!valid_out_path(out)) {
        msg = "输出路径无效";
        return false;
    }
    msg = output_folder_refusal(out);
    if (!msg.empty()) return false;
    const std::string tmp = pc_temp_name_beside(out, ".tmp");
    // Rows are counted up from min y, so the top edge is ny rows above it
    // (not max y, which would shift the image north by up to a pixel).
    const double gt[6] = {c.min_x, r, 0, c.min_y + static_cast<double>(ny) * r, 0, -r};
    const std::string wkt = las_crs_wkt(c.header);
    std::string cmsg;
    GdalDataset ds(create_geotiff(tmp, static_cast<int32_t>(nx), static_cast<int32_t>(ny), 3, GDT_Byte, gt, wkt.c_str(), cmsg));
    if (!ds) {
        remove_file(tmp);
        msg = "无法创建输出影像：" + out + (cmsg.empty() ? "" : "（" + cmsg + "）");
        return false;
    }
    // Rows go out north first, straight from the cells: no image buffer and
    // no flipped copy of it.
    std::vector<uint8_t> line(static_cast<size_t>(3 * nx));
    int bands[3] = {1, 2, 3};
    bool ok = true;
    reset_gdal_error();
    for (int64_t orow = 0; orow < ny && ok; ++orow) {
        const int64_t grow = ny - 1 - orow;
        for (int64_t q = 0; q < nx; ++q) {
            const size_t k = static_cast<size_t>(grow * nx + q);
            uint8_t* px = line.data() + 3 * q;
            if (cnt[k] == 0) {
                px[0] = px[1] = px[2] = 0;
            } else if (colour) {
                for (int j = 0; j < 3; ++j) px[j] = static_cast<uint8_t>(csum[3 * k + j] / cnt[k]);
            } else {
                double v = std::trunc((top[k] - zmin) / (zmax - zmin) * 255.0);
                // The float cell value can fall outside the range at large
                // elevations; clamp instead of wrapping around.
                if (!(v >= 0)) v = 0;
                if (v > 255) v = 255;
                px[0] = px[1] = px[2] = static_cast<uint8_t>(v);
            }
        }
        ok = g.GDALDatasetRasterIO(ds.get(), GF_Write, 0, static_cast<int>(orow), static_cast<int>(nx), 1,
                                   line.data(), static_cast<int>(nx), 1, GDT_Byte, 3, bands, 3,
                                   static_cast<int>(3 * nx), 1) == CE_None;
    }
    // A failed write is closed without the flush, which would never return
    // on a full disk.
    std::string why;
    ok = close_written_dataset(ds.release(), ok && !gdal_failed_since_reset(), &why);
    if (!ok || !commit_file(tmp, out)) {
        remove_file(tmp);
        msg = write_failed_message(out) + why;
        return false;
    }
    msg = cut192(pc_format("点云转正射完成: %dx%d (%s/px)%s -> %s", static_cast<int>(nx), static_cast<int>(ny),
                           las_length_text(r, las_horizontal_unit(c.header), 2).c_str(),
                           colour ? " 真彩" : " 高程灰度", out.c_str()));
    return true;
}

static bool load_and_rasterise(const std::string& in, const std::string& out, double r,
                               std::string& msg, ProgressFn progress, void* user);

bool pc_to_ortho(const std::string& in, const std::string& out, double r, std::string& msg,
                 ProgressFn progress, void* user) {
    msg.clear();
    if (pc_same_file(in, out)) {
        msg = kSameFile;
        return false;
    }
    try {
        return load_and_rasterise(in, out, r, msg, progress, user);
    } catch (const std::bad_alloc&) {
        msg = kOutOfMemory;
        return false;
    }
}

static bool load_and_rasterise(const std::string& in, const std::string& out, double r,
                               std::string& msg, ProgressFn progress, void* user) {
    // the readers by the file's kind, and the same refusals, as every tool
    PointCloud c;
    if (!pc_load_file(in, c, msg, progress, user) || !pc_ortho_from_cloud(c, out, r, msg)) return false;
    msg += pc_unusable_note(c.unusable_points);
    return true;
}

}  // namespace lq
