#include "tools/raster/raster_tools.h"

#include "core/gdal/raster_dataset.h"
#include "core/platform/platform.h"
#include "core/text/numbers.h"
#include "tools/raster/raster_common.h"
#include "tools/raster/raster_convert.h"
#include "tools/raster/raster_export8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace lq {

namespace {
double file_mib(const std::string& path) {
    std::error_code ec;
    auto s = std::filesystem::file_size(std::filesystem::u8path(path), ec);
    return ec ? 0.0 : double(s) / 1048576.0;
}

std::string world_base(const std::string& image) {
    std::string name = raster_file_name(image);
    size_t d = name.rfind('.');
    return image.substr(0, image.size() - name.size()) + (d == std::string::npos ? name : name.substr(0, d));
}

// A geotransform whose numbers a world file cannot hold is the image's
// fault, not the disk's.
std::string world_range_message(const std::string& tfw) {
    return "影像坐标超出世界文件（.tfw/.jgw）可记录的范围：" + tfw;
}

// World-file order: A, D, B, E, then the centre of the upper-left pixel. False
// when a value is no coordinate (a damaged geotransform of 1e57, say).
bool world_file_text(const RasterInfo& info, std::string& text) {
    text.clear();
    for (double v : {info.pixel_width, info.rotation_y, info.rotation_x, info.pixel_height,
                     info.origin_x + info.pixel_width / 2 + info.rotation_x / 2,
                     info.origin_y + info.rotation_y / 2 + info.pixel_height / 2}) {
        if (!append_coordinate(text, v, 12)) return false;
        text += '\n';
    }
    return true;
}

// The ".tfw" and ".jgw" pair beside an image: the size of a pixel and the
// centre of its upper-left pixel, as CAD raster plug-ins read them.
bool write_world_files(const std::string& image, std::string& msg) {
    GdalDataset ds;
    RasterInfo info;
    if (!open_raster(ds, image) || !read_raster_info(ds, info) || !info.has_geotransform) return true;
    ds.reset();
    const std::string base = world_base(image);
    std::string text;
    if (!world_file_text(info, text)) {
        msg = world_range_message(base + ".tfw");
        return false;
    }
    if (!raster_write_file(base + ".tfw", text)) {
        msg = write_failed_message(base + ".tfw");
        return false;
    }
    if (!raster_write_file(base + ".jgw", text)) {
        delete_file_utf8(base + ".tfw");
        msg = write_failed_message(base + ".jgw");
        return false;
    }
    return true;
}
}  // namespace

bool tool_cad_raster(const std::string& in, const std::string& out_folder, int format, int policy,
                     double limit, std::string& msg, ProgressFn fn, void* user) {
    if (!(limit > 0) || !std::isfinite(limit)) limit = 1000.0;
    std::string folder = out_folder.empty() ? std::string(".") : out_folder;
    GdalDataset ds;
    if (!open_raster(ds, in)) {
        msg = "无法打开源影像";
        return false;
    }
    RasterInfo info;
    if (!read_raster_info(ds, info) || !info.has_geotransform || info.width <= 0 ||
        info.height <= 0) {
        msg = "源影像缺坐标信息或尺寸无效";
        return false;
    }
    {
        // A geotransform the world files cannot hold fails before anything is written.
        std::string text;
        if (!world_file_text(info, text)) {
            msg = world_range_message(world_base(raster_join_path(folder, raster_file_stem(in) + ".tif")) + ".tfw");
            return false;
        }
    }
    msg = output_folder_message(folder, false);
    if (!msg.empty()) return false;
    // One stretch for every file of the run, so that tiles meet without
    // seams of brightness and a retry looks like the first try.
    Stretch8 stretch;
    if (!scan_stretch_8bit(ds, info, nullptr, stretch, msg)) return false;
    ds.reset();
    int bands = std::clamp(info.band_count, 1, 3);
    {
        // A paletted image is written as its colours, three bands.
        GdalDataset pds;
        std::vector<uint8_t> pal;
        if (info.band_count == 1 && open_raster(pds, in) &&
            band_palette_rgb(gdal().GDALGetRasterBand(pds.get(), 1), pal))
            bands = 3;
    }
    double estimate = double(info.width) * info.height * bands / 1048576.0;
    std::string stem = raster_file_stem(in);
    report_progress(fn, user, 5);
    std::string note;
    auto over_limit = [&](const std::string& p) { return file_mib(p) > limit * 1.02; };

    if (estimate <= limit || policy == 1) {
        std::string final_tif = raster_join_path(folder, stem + ".tif");
        std::string final_jpg = raster_join_path(folder, stem + ".jpg");
        bool jpeg = format == 1;
        std::string final_image = jpeg ? final_jpg : final_tif;
        if (raster_same_file(final_image, in)) {
            msg = kSameAsInputMessage;
            return false;
        }
        // In JPEG mode the GeoTIFF is only a step: it gets a name of its
        // own so that a GeoTIFF of the stem already in the folder survives.
        std::string target = jpeg ? temp_path_beside(final_jpg) : final_tif;
        double f = estimate <= limit ? 1.0 : std::sqrt(estimate / limit);
        if (!export_8bit_jpeg_geotiff(in, target, f, nullptr, msg, fn, user, &note, &stretch)) {
            name_target_in_message(msg, target, final_image);
            if (jpeg) delete_file_utf8(target);
            return false;
        }
        if (over_limit(target)) {
            double again = estimate <= limit ? 1.093828140065888
                                             : f * std::sqrt(file_mib(target) / limit) * 1.02;
            if (!export_8bit_jpeg_geotiff(in, target, again, nullptr, msg, fn, user, &note,
                                          &stretch)) {
                name_target_in_message(msg, target, final_image);
                if (jpeg) delete_file_utf8(target);
                return false;
            }
        }
        report_progress(fn, user, 90);
        if (jpeg) {
            bool ok = convert_raster_format(target, final_jpg, msg, nullptr, nullptr);
            delete_file_utf8(target);
            delete_file_utf8(target + ".aux.xml");
            if (!ok) return false;
        }
        if (!write_world_files(final_image, msg)) {
            delete_file_utf8(final_image);
            return false;
        }
        report_progress(fn, user, 100);
        msg = "CAD 栅格处理完成: " + final_image + "（8 位 + 坐标关联文件）";
        if (!note.empty()) msg += "；注意：JPEG 压缩创建失败已回退无压缩（GDAL: " + note + "）";
        return true;
    }

    double ratio = std::ceil(estimate / limit);
    // A limit far below the image would ask for tiles smaller than a pixel.
    double n = std::ceil(std::sqrt(ratio));
    int g = int(std::clamp(n, 2.0, double(std::max(2, std::min(info.width, info.height)))));
    int tw = info.width / g + 1, th = info.height / g + 1;
    // Tiles are written under names of this run and take their own names
    // only when every tile is done: a failure part-way leaves neither a
    // partial set nor old tiles mixed with new ones.
    struct Written {
        std::string tmp, target;
    };
    std::vector<Written> done;
    auto drop = [&](size_t from) {
        for (size_t i = from; i < done.size(); ++i) {
            delete_file_utf8(done[i].tmp);
            delete_file_utf8(done[i].tmp + ".aux.xml");
        }
    };
    for (int r = 0; r < g; ++r) {
        for (int c = 0; c < g; ++c) {
            PixelWindow w{c * tw, r * th, std::min((c + 1) * tw, info.width),
                          std::min((r + 1) * th, info.height)};
            if (w.col1 <= w.col0 || w.row1 <= w.row0) continue;
            char name[64];
            std::snprintf(name, sizeof name, "_r%d_c%d.tif", r + 1, c + 1);
            std::string target = raster_join_path(folder, stem + name);
            if (raster_same_file(target, in)) {
                drop(0);
                msg = kSameAsInputMessage;
                return false;
            }
            std::string tmp = temp_path_beside(target);
            if (!export_8bit_jpeg_geotiff(in, tmp, 1.0, &w, msg, fn, user, nullptr, &stretch)) {
                name_target_in_message(msg, tmp, target);
                delete_file_utf8(tmp);
                drop(0);
                return false;
            }
            done.push_back({tmp, target});
        }
    }
    int written = 0;
    for (size_t i = 0; i < done.size(); ++i) {
        const Written& d = done[i];
        std::error_code ec;
        std::filesystem::rename(std::filesystem::u8path(d.tmp), std::filesystem::u8path(d.target), ec);
        if (!ec) release_temp_path(d.tmp);
        if (ec) {
            drop(i);
            msg = write_failed_message(d.target);
            return false;
        }
        if (std::filesystem::exists(std::filesystem::u8path(d.tmp + ".aux.xml"), ec))
            std::filesystem::rename(std::filesystem::u8path(d.tmp + ".aux.xml"),
                                    std::filesystem::u8path(d.target + ".aux.xml"), ec);
        if (!write_world_files(d.target, msg)) {
            drop(i + 1);
            return false;
        }
        ++written;
    }
    report_progress(fn, user, 100);
    msg = "CAD 栅格处理完成: " + std::to_string(written) + " 幅（8 位 JPEG 压缩 GeoTIFF + 坐标关联文件）";
    return true;
}

}  // namespace lq
