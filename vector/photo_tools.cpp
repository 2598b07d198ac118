/*
 * Turns a folder of JPEG photos into a point layer and attaches the names of such points to the
 * features of another layer. For the first job, each file's segments are walked to its EXIF block,
 * whose directories give position, altitude and time; a photo that fails is skipped with its
 * reason, and the rest are written as longitude/latitude points. The second job reads the photo
 * layer back, brings both layers to comparable coordinates, and finds photos by distance or
 * containment. The two meet in the FILE column: one writes it, the other looks it up by name.
 */
#include "vector/photo_tools.h"

#include "core/crs/osr_ops.h"

#include "core/text/numbers.h"
#include "core/vector/shp_reader.h"
#include "core/vector/shp_writer.h"
#include "vector/geom_kernel.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace lq {

// A const at namespace scope is normally private to its source file; the extern declaration in the
// header is what lets other files link to this one.
const char* const kWgs84Prj =
    "GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137.0,298.257223563]],"
    "PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]]";

namespace {

// A view of the block that doesn't own the bytes, so the buffer must outlive it. u16 and u32 don't
// check their position: call has() for the range first.
struct Tiff {
    const uint8_t* d;
    size_t n;
    bool le;
    // Written as a subtraction because pos + len could wrap around. With n = 100, pos = 96 and len
    // = 8, the test is 8 <= 4 and the read is refused.
    bool has(uint64_t pos, uint64_t len) const { return pos <= n && len <= n - pos; }
    uint32_t u16(uint64_t p) const {
        return le ? (d[p] | d[p + 1] << 8) : (d[p] << 8 | d[p + 1]);
    }
    uint32_t u32(uint64_t p) const {
        // Each byte is widened to unsigned before the shift: as a plain int, a byte of 0x80 or
        // more shifted by 24 would run into the sign bit.
        return le ? (uint32_t(d[p]) | uint32_t(d[p + 1]) << 8 | uint32_t(d[p + 2]) << 16 | uint32_t(d[p + 3]) << 24)
                  : (uint32_t(d[p]) << 24 | uint32_t(d[p + 1]) << 16 | uint32_t(d[p + 2]) << 8 | uint32_t(d[p + 3]));
    }
};

// Offsets are relative to the TIFF header at 0; every read is checked
// against the block, and counts are 64-bit so a lying count cannot wrap.
bool read_tag(const Tiff& t, uint64_t ifd, uint32_t tag, std::vector<double>& vals, std::string& text,
              bool* undefined = nullptr) {
    // Offset 0 stands for a directory that isn't there, so callers can pass an offset they never
    // found.
    if (ifd == 0 || !t.has(ifd, 2)) return false;
    uint32_t cnt = t.u16(ifd);
    for (uint32_t i = 0; i < cnt; ++i) {
        // A directory is a 2-byte count followed by 12-byte entries: for one at offset 8, entry 2
        // starts at 8 + 2 + 24 = 34.
        uint64_t e = ifd + 2 + uint64_t(i) * 12;
        if (!t.has(e, 12)) return false;
        if (t.u16(e) != tag) continue;
        uint32_t type = t.u16(e + 2);
        uint64_t count = t.u32(e + 4);
        uint64_t unit = type == 5 ? 8 : type == 3 ? 2 : type == 4 ? 4 : 1;
        uint64_t size = count * unit;
        // A value of up to four bytes sits in the entry itself; a longer one is replaced there by
        // its offset. Three rationals take 24 bytes and are followed by offset, while a one-letter
        // text with its terminator takes 2 and is read at e + 8.
        uint64_t at = size > 4 ? t.u32(e + 8) : e + 8;
        if (type == 5) {
            for (uint64_t k = 0; k < count && t.has(at + k * 8, 8); ++k) {
                uint32_t num = t.u32(at + k * 8), den = t.u32(at + k * 8 + 4);
                // A zero denominator still adds a 0.0, so the list keeps its length and positions;
                // only the flag tells it from a real zero.
                if (den == 0 && undefined) *undefined = true;
                vals.push_back(den == 0 ? 0.0 : double(num) / double(den));
            }
        } else if (type == 2) {
            // Stops at the terminator, the declared count or the end of the block, whichever comes
            // first.
            for (uint64_t k = 0; k < count && t.has(at + k, 1) && t.d[at + k] != 0; ++k)
                text += static_cast<char>(t.d[at + k]);
        } else if (type == 3 || type == 4) {
            for (uint64_t k = 0; k < count && t.has(at + k * unit, unit); ++k)
                vals.push_back(type == 3 ? t.u16(at + k * 2) : t.u32(at + k * 4));
        }
        // The first entry with the tag decides. True means only that it was found: a type not
        // handled above leaves vals and text as they were, so callers test those instead.
        return true;
    }
    return false;
}

}  // namespace

// Goes from the header to the first directory, from there to the GPS and EXIF directories, and
// then reads their tags. The out structure is filled along the way, so its contents count only
// when the result is true.
bool parse_exif_gps(const uint8_t* tiff, size_t size, ExifGps& out, std::string& message) {
    out = ExifGps{};
    if (size < 8) {
        message = "照片无 EXIF";
        return false;
    }
    // Only a first byte of 'I' selects little-endian; anything else is read as big-endian.
    Tiff t{tiff, size, tiff[0] == 'I'};
    uint64_t ifd0 = t.u32(4);
    if (!t.has(ifd0, 2)) {
        message = "EXIF 解析失败";
        return false;
    }
    uint64_t gps = 0, exif = 0;
    uint32_t cnt = t.u16(ifd0);
    for (uint32_t i = 0; i < cnt; ++i) {
        uint64_t e = ifd0 + 2 + uint64_t(i) * 12;
        // A directory cut short ends the search but keeps the offsets found so far.
        if (!t.has(e, 12)) break;
        uint32_t tag = t.u16(e);
        if (tag == 34853) gps = t.u32(e + 8);
        if (tag == 34665) exif = t.u32(e + 8);
    }
    if (gps == 0) {
        message = "照片无 GPS 定位";
        return false;
    }
    std::vector<double> lat, lon, alt, none;
    std::string lat_ref, lon_ref, ignored;
    // A receiver without a fix writes its rationals as 0/0: no number, and
    // above all not the point (0, 0) in the sea off Africa.
    bool no_fix = false, no_alt = false;
    read_tag(t, gps, 1, none, lat_ref);
    read_tag(t, gps, 2, lat, ignored, &no_fix);
    read_tag(t, gps, 3, none, lon_ref);
    read_tag(t, gps, 4, lon, ignored, &no_fix);
    read_tag(t, gps, 6, alt, ignored, &no_alt);
    // An altitude with a zero denominator is dropped and the photo keeps its position; the same in
    // a latitude or longitude rejects the photo.
    if (no_alt) alt.clear();
    if (exif) read_tag(t, exif, 36867, none, out.time);
    // Must come before the sums below, which index three values of each list.
    if (lat.size() < 3 || lon.size() < 3) {
        message = "GPS 经纬度不完整";
        return false;
    }
    if (no_fix) {
        message = "GPS 未定位（经纬度为 0/0）";
        return false;
    }
    // Degrees, minutes and seconds to decimal degrees: 30, 15, 36 gives 30 + 0.25 + 0.01 = 30.26,
    // and a reference of 'S' makes it -30.26.
    out.lat = lat[0] + lat[1] / 60 + lat[2] / 3600;
    out.lon = lon[0] + lon[1] / 60 + lon[2] / 3600;
    if (!lat_ref.empty() && lat_ref[0] == 'S') out.lat = -out.lat;
    if (!lon_ref.empty() && lon_ref[0] == 'W') out.lon = -out.lon;
    // One damaged byte of a rational gives a latitude of millions of
    // degrees: such a fix is no position.
    if (!finite_within(out.lat, 90) || !finite_within(out.lon, 180)) {
        message = "GPS 经纬度超出范围";
        return false;
    }
    if (!alt.empty()) {
        if (!finite_within(alt[0], kMaxHeight)) {
            message = "GPS 高程超出范围";
            return false;
        }
        out.has_alt = true;
        out.alt = alt[0];
    }
    return true;
}

// has_alt, alt and time are reset at the start, but lon and lat are set only on success.
bool read_exif_gps(const std::string& path, double& lon, double& lat, bool& has_alt, double& alt,
                   std::string& time, std::string& message) {
    has_alt = false;
    alt = 0;
    time.clear();
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        message = "无法打开照片: " + path;
        return false;
    }
    uint8_t head[4];
    if (!f.read(reinterpret_cast<char*>(head), 2) || head[0] != 0xFF || head[1] != 0xD8) {
        message = "不是 JPEG 文件";
        return false;
    }
    // Walk the marker segments by their lengths; the image data after the
    // start of scan is never read.
    while (f.read(reinterpret_cast<char*>(head), 2)) {
        if (head[0] != 0xFF) {
            // Two bytes were read, so stepping back one moves the search on by a single byte until
            // a 0xFF comes first.
            f.seekg(-1, std::ios::cur);
            continue;
        }
        uint8_t m = head[1];
        // These markers have no length field, so reading one would take the next marker for a
        // length. A second 0xFF is padding: it is put back to serve as the start of the next pair.
        if ((m >= 0xD0 && m <= 0xD8) || m == 0x01 || m == 0xFF) {
            if (m == 0xFF) f.seekg(-1, std::ios::cur);
            continue;
        }
        if (m == 0xD9 || m == 0xDA) break;
        uint8_t lenb[2];
        if (!f.read(reinterpret_cast<char*>(lenb), 2)) break;
        size_t len = size_t(lenb[0]) << 8 | lenb[1];
        // The length counts its own two bytes. A smaller value would make len - 2 wrap to a huge
        // size.
        if (len < 2) break;
        // A length of 8 leaves the six payload bytes that the comparison below reads.
        if (m == 0xE1 && len >= 8) {
            std::vector<uint8_t> seg(len - 2);
            if (!f.read(reinterpret_cast<char*>(seg.data()), static_cast<std::streamsize>(seg.size()))) break;
            if (std::memcmp(seg.data(), "Exif\0\0", 6) == 0) {
                ExifGps g;
                // The first Exif block settles the result: if it has no usable position, later
                // segments aren't tried.
                if (!parse_exif_gps(seg.data() + 6, seg.size() - 6, g, message)) return false;
                lon = g.lon;
                lat = g.lat;
                has_alt = g.has_alt;
                alt = g.alt;
                time = g.time;
                return true;
            }
            // Another kind of APP1 segment, such as XMP. Its payload has already been read, so the
            // seek below must not run.
            continue;
        }
        f.seekg(static_cast<std::streamoff>(len - 2), std::ios::cur);
    }
    message = "照片无 EXIF";
    return false;
}

void add_field_def(std::vector<DbfFieldDef>& fields, const char* name, char type, int length,
                   int decimals) {
    fields.push_back(make_field(name, type, length, decimals));
}

namespace {
bool is_jpeg_name(const std::string& n) {
    std::string l = n;
    for (char& c : l)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Also keeps the subtraction of 4 below from wrapping on short names.
    if (l.size() < 5) return false;
    return l.compare(l.size() - 4, 4, ".jpg") == 0 || (l.size() >= 5 && l.compare(l.size() - 5, 5, ".jpeg") == 0);
}

}  // namespace

bool tool_photos_to_points(const std::string& folder_in, const std::string& out, std::string& message) {
    message.clear();
    if (folder_in.empty()) {
        message = "未指定照片文件夹";
        return false;
    }
    std::string folder = folder_in;
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    std::error_code ec;
    std::vector<std::string> names;
    std::filesystem::directory_iterator it(folder, ec), end;
    if (ec) {
        message = "照片文件夹不存在或为空";
        return false;
    }
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code e2;
        if (it->is_directory(e2)) continue;
        std::string n = it->path().filename().string();
        if (is_jpeg_name(n)) names.push_back(n);
    }
    // The listing order of a folder is arbitrary; sorted names make the
    // output the same on every run.
    std::sort(names.begin(), names.end());
    if (names.empty()) {
        message = "文件夹里没有 JPG 照片";
        return false;
    }
    OpResult r;
    r.shape_type = 1;
    // The rows below list their values in this order, and the two must change together.
    add_field_def(r.fields, "FILE", 'C', 80, 0);
    add_field_def(r.fields, "TIME", 'C', 20, 0);
    add_field_def(r.fields, "LON", 'N', 14, 8);
    add_field_def(r.fields, "LAT", 'N', 14, 8);
    add_field_def(r.fields, "ALT", 'N', 12, 2);
    std::vector<std::string> skipped;
    for (const std::string& n : names) {
        double lon = 0, lat = 0, alt = 0;
        bool has_alt = false;
        std::string time, err;
        if (!read_exif_gps(folder + "/" + n, lon, lat, has_alt, alt, time, err)) {
            // One bad photo doesn't stop the run. The reasons are listed only when no photo at all
            // has a position; otherwise the summary gives just their number.
            skipped.push_back(n + "(" + err + ")");
            continue;
        }
        r.geometries.push_back(rings_geometry({Ring{{lon, lat}}}));
        r.rows.push_back({utf8_cut(n, 80), utf8_cut(time, 20), fixed_text(lon, 8), fixed_text(lat, 8),
                          fixed_text(has_alt ? alt : 0.0, 2)});
    }
    if (r.geometries.empty()) {
        message = "没有带 GPS 定位的照片";
        for (const std::string& s : skipped) message += "\n  " + s;
        return false;
    }
    std::string summary = "影像转点完成: " + std::to_string(r.geometries.size()) + " 点";
    if (!skipped.empty()) summary += "（" + std::to_string(skipped.size()) + " 张无定位已跳过）";
    std::string err;
    if (!write_shp_layer(out, 1, r.geometries, r.fields, r.rows, kWgs84Prj, err, "65001")) {
        message = err;
        return false;
    }
    message = summary;
    return true;
}

bool tool_match_photos(const std::string& photos, const std::string& target, const std::string& out,
                       double radius, std::string& message) {
    message.clear();
    if (target.empty()) {
        message = "未指定目标图层";
        return false;
    }
    // Checked before either layer is read, so a clash of paths ends the run early.
    if (refuse_output_over_input(out, {photos, target}, message)) return false;
    VectorLayer pl, tl;
    std::string err;
    if (!read_layer(photos, pl, err)) {
        message = "读取照片点失败: " + err;
        return false;
    }
    if (!read_layer(target, tl, err)) {
        message = "读取目标图层失败: " + err;
        return false;
    }
    // Photo points are longitude/latitude; compared with a projected
    // target as they are, a radius in metres would match nothing or
    // everything. With both systems defined the photos are brought into
    // the target's.
    bool photo_geo = pl.prj.empty() || is_geographic_prj(pl.prj);
    const bool target_geo = tl.prj.empty() || is_geographic_prj(tl.prj);
    if (photo_geo != target_geo) {
        if (pl.prj.empty() || tl.prj.empty()) {
            message = "照片点与目标图层的坐标系不一致（经纬度与投影坐标），请先将二者转换到同一坐标系";
            return false;
        }
        std::vector<Point2d> pts;
        for (const VectorFeature& p : pl.features)
            if (p.kind == 1 && !p.points.empty()) pts.push_back(p.points[0]);
        if (!transform_points_ogr(pl.prj, tl.prj, pts, err)) {
            message = "照片点无法换算到目标图层的坐标系：" + err;
            return false;
        }
        size_t k = 0;
        // Uses the same test and order as the loop that filled pts, which keeps k on the right
        // feature. Change one condition without the other and photos get each other's positions.
        for (VectorFeature& p : pl.features)
            if (p.kind == 1 && !p.points.empty()) p.points.assign(p.points.size(), pts[k++]);
        // The photos now have target coordinates, so the choice between degrees and plain units
        // below must follow the target.
        photo_geo = target_geo;
    }
    int file_field = -1;
    for (size_t i = 0; i < pl.fields.size() && file_field < 0; ++i) {
        // The name is bounded by 11 because a name that fills its array may have no terminator.
        std::string n(pl.fields[i].name, strnlen(pl.fields[i].name, 11));
        for (char& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (n == "FILE") file_field = static_cast<int>(i);
    }
    // Zero, negative, infinite and NaN radii all become 10.
    double rad = std::isfinite(radius) && radius > 0 ? radius : 10;
    // The radius is in metres. On longitude/latitude layers a degree of
    // latitude is about 111 km and a degree of longitude that times the
    // cosine of the latitude, so the search box and the distance are taken
    // in metres around each target.
    const bool degrees = photo_geo && target_geo && !(pl.prj.empty() && tl.prj.empty());
    constexpr double kMetresPerDegree = 6371008.8 * M_PI / 180;
    OpResult r;
    r.fields = tl.fields;
    add_field_def(r.fields, "PHOTO", 'C', 100, 0);
    r.shape_type = shape_type_of(tl.features);
    int matched = 0;
    // Photo points in a box grid: a target looks only at the photos within
    // the radius box of its centre or within its own box.
    std::vector<BBox> pboxes;
    for (const VectorFeature& p : pl.features) {
        // A feature without a point still gets a box, so that box numbers stay equal to positions
        // in pl.features.
        if (p.kind != 1 || p.points.empty())
            pboxes.push_back(BBox{});
        else
            pboxes.push_back({p.points[0].x, p.points[0].y, p.points[0].x, p.points[0].y});
    }
    BoxIndex pindex(pboxes);
    std::vector<size_t> near, inbox;
    for (const RecordSpan& span : record_spans(tl.features)) {
        const VectorFeature& f = tl.features[span.first];
        Point2d c = feature_vertex_centroid(f);
        std::string photo;
        // At latitude 60 the cosine is 0.5, so a degree of longitude is about 55.6 km and a 10 m
        // radius spans about 0.00018 degrees east-west but 0.00009 north-south. The floor of 1e-6
        // keeps rad / kx finite at the poles.
        const double kx = degrees ? kMetresPerDegree * std::max(std::cos(c.y * M_PI / 180), 1e-6) : 1;
        const double ky = degrees ? kMetresPerDegree : 1;
        pindex.query(BBox{c.x - rad / kx, c.y - rad / ky, c.x + rad / kx, c.y + rad / ky}, near);
        // A photo inside a large polygon can be far from its centre, so the box around all the
        // record's parts is searched too.
        if (f.kind == 2) {
            BBox all;
            for (size_t i = span.first; i < span.end; ++i) {
                BBox b = feature_bbox(tl.features[i]);
                all = {std::min(all.min_x, b.min_x), std::min(all.min_y, b.min_y), std::max(all.max_x, b.max_x),
                       std::max(all.max_y, b.max_y)};
            }
            pindex.query(all, inbox);
            near.insert(near.end(), inbox.begin(), inbox.end());
            std::sort(near.begin(), near.end());
            // A photo found by both searches would otherwise have its name listed twice.
            near.erase(std::unique(near.begin(), near.end()), near.end());
        }
        for (size_t k : near) {
            const VectorFeature& p = pl.features[k];
            if (p.kind != 1 || p.points.empty()) continue;
            const Point2d& q = p.points[0];
            const double dx = (q.x - c.x) * kx, dy = (q.y - c.y) * ky;
            // The box query also returns its corners: with a radius of 10, a photo 8 east and 8
            // north gives 128 > 100 and is no hit by distance. A polygon containing it still takes
            // it.
            bool hit = dx * dx + dy * dy <= rad * rad;
            for (size_t i = span.first; i < span.end && !hit; ++i)
                hit = tl.features[i].kind == 2 && polygon_contains_point(q.x, q.y, tl.features[i]);
            if (!hit) continue;
            std::string name = file_field >= 0 && static_cast<size_t>(file_field) < p.attrs.size()
                                   ? p.attrs[file_field]
                                   : "";
            // Without a name there is nothing to attach, so a target whose photos are all nameless
            // isn't counted as matched.
            if (name.empty()) continue;
            if (!photo.empty()) photo += ";";
            photo += name;
        }
        if (!photo.empty()) ++matched;
        DbfRow row = f.attrs;
        pad_row(row, tl.fields.size());
        // Padding fills a short row and this cuts a long one, so the photo names land exactly in
        // the PHOTO column: index 3 for a target with three fields.
        row.resize(tl.fields.size());
        row.push_back(photo);
        // Runs for unmatched targets as well: every record keeps its place, with an empty PHOTO
        // value if nothing was found.
        r.geometries.push_back(record_geometry(tl.features, span));
        r.rows.push_back(std::move(row));
    }
    message = "影像匹配完成: " + std::to_string(matched) + " 要素挂接照片";
    return write_op_result(target, out, r, tl.prj, message);
}

}  // namespace lq
