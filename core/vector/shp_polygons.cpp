// The light polygon readers of the clip and split tools.
#include "core/crs/osr_ops.h"
#include "core/gdal/gdal_output.h"
#include "core/gdal/raster_dataset.h"
#include "core/text/numbers.h"
#include "core/vector/byte_io.h"
#include "core/vector/shp_reader.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace lq {

static bool read_whole_file(const std::string& path, std::vector<uint8_t>& out) {
    // A folder opens as a stream too, and its end lies at the largest offset.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    std::streamoff n = in.tellg();
    if (n < 0) return false;
    in.seekg(0);
    out.resize(static_cast<size_t>(n));
    if (n > 0 && !in.read(reinterpret_cast<char*>(out.data()), n)) return false;
    return true;
}

double read_double_at(std::FILE* f, long long offset) {
    uint8_t b[8];
    if (!f || std::fseek(f, static_cast<long>(offset), SEEK_SET) != 0) return 0.0;
    if (std::fread(b, 1, 8, f) != 8) return 0.0;
    return get_le_f64(b);
}

bool read_shp_polygon_rings_bytes(const uint8_t* d, size_t size, std::vector<Ring>& rings,
                                  std::vector<int>* ring_record) {
    const size_t rings_before = rings.size();
    const size_t records_before = ring_record ? ring_record->size() : 0;
    if (size < 100) return !rings.empty();
    // The header's length may claim more than the file holds; trust neither
    // beyond the bytes really there.
    uint64_t file_len = uint64_t(uint32_t(get_be_i32(d + 24))) * 2;
    if (file_len < 108) return !rings.empty();
    if (file_len > size) file_len = size;
    uint64_t rec = 100;
    int record_index = 0;
    while (rec + 8 <= file_len) {
        int32_t words = get_be_i32(d + rec + 4);
        if (words <= 0) break;  // a non-positive length never advances
        uint64_t content = uint64_t(words) * 2;
        uint64_t body = rec + 8;
        if (body + content > file_len) break;  // truncated record
        if (content >= 44) {
            const uint8_t* r = d + body;
            int32_t type = get_le_i32(r);
            if (type == 5 || type == 15 || type == 25) {
                int32_t parts = get_le_i32(r + 36);
                int32_t points = get_le_i32(r + 40);
                if (parts >= 1 && parts <= 10000 && points >= 1 && points <= 10000000 &&
                    content >= 44 + 4ull * parts + 16ull * points) {
                    const uint8_t* starts = r + 44;
                    const uint8_t* pts = starts + 4 * parts;
                    // A part that starts inside one already taken is damage:
                    // starts such as 0, m, 0, m would otherwise copy all the
                    // points once per part.
                    int32_t taken = 0;
                    for (int32_t i = 0; i < parts; ++i) {
                        int32_t s = get_le_i32(starts + 4 * i);
                        int32_t e = (i + 1 < parts) ? get_le_i32(starts + 4 * (i + 1)) : points;
                        if (s < taken || e > points || e < s) continue;
                        if (e - s < 3) continue;
                        taken = e;
                        Ring ring;
                        ring.reserve(e - s);
                        for (int32_t k = s; k < e; ++k) {
                            const Point2d p{get_le_f64(pts + 16 * k), get_le_f64(pts + 16 * k + 8)};
                            // A NaN or absurd vertex would make the whole clip
                            // empty (every point test false): the file is refused.
                            if (!coordinate_pair(p.x, p.y)) {
                                rings.resize(rings_before);
                                if (ring_record) ring_record->resize(records_before);
                                return false;
                            }
                            ring.push_back(p);
                        }
                        rings.push_back(std::move(ring));
                        if (ring_record) ring_record->push_back(record_index);
                    }
                }
            }
        }
        rec = body + content;
        ++record_index;
    }
    return rings.size() > 0;
}

bool read_shp_polygon_rings(const std::string& path, std::vector<Ring>& rings,
                            std::vector<int>* ring_record) {
    if (path.empty()) return !rings.empty();
    std::vector<uint8_t> bytes;
    if (!read_whole_file(path, bytes)) return false;
    return read_shp_polygon_rings_bytes(bytes.data(), bytes.size(), rings, ring_record);
}

bool read_polygon_layer(const std::string& path, std::vector<PolygonWithHoles>& polygons,
                        std::vector<VectorFeature>** features_ref,
                        std::vector<DbfFieldDef>** fields_ref,
                        std::vector<VectorFeature>& features, std::vector<DbfFieldDef>& fields,
                        std::string& error, int& skipped) {
    std::vector<DbfRow> rows;
    std::string prj;
    if (!read_shp_layer(path, features, fields, rows, prj, error, true)) {
        error = "读取图层失败: " + error;
        return false;
    }
    for (const auto& f : features) {
        if (f.kind == 2 && f.points.size() >= 3)
            polygons.push_back(feature_to_polygon(f));
        else
            ++skipped;
    }
    if (features_ref) *features_ref = &features;
    if (fields_ref) *fields_ref = &fields;
    return true;
}

// Counts the vertices that are no coordinates in *bad (the caller refuses
// the file).
static void append_points(const OgrGeometryRef& g, int kind, size_t min_points, std::vector<ExportGeometry>& out,
                          long* bad) {
    int n = g.point_count();
    if (n < 0 || static_cast<size_t>(n) < min_points) return;
    ExportGeometry e;
    e.kind = kind;
    e.points.reserve(n);
    for (int i = 0; i < n; ++i) {
        double x = 0, y = 0;
        g.point(i, x, y);
        if (!coordinate_pair(x, y)) {
            ++*bad;
            return;
        }
        e.points.push_back({x, y});
    }
    out.push_back(std::move(e));
}

static void append_polygon_rings(const OgrGeometryRef& poly, std::vector<ExportGeometry>& out, long* bad) {
    for (int r = 0, rn = poly.member_count(); r < rn; ++r)
        if (const OgrGeometryRef ring = poly.member(r)) {
            const size_t before = out.size();
            append_points(ring, 2, 3, out, bad);
            if (out.size() > before) out.back().ring = r;
            else if (r == 0) return;  // holes without their exterior belong to nothing
        }
}

static void flatten_geometry(const OgrGeometryRef& g, std::vector<ExportGeometry>& out, long* bad) {
    const int32_t t = ogr_flat_type(g.type());
    if (t == 1) {
        append_points(g, 1, 1, out, bad);
        if (!out.empty() && out.back().kind == 1 && out.back().points.size() > 1)
            out.back().points.resize(1);
    } else if (t == 2) {
        append_points(g, 0, 2, out, bad);
    } else if (t == 3) {
        append_polygon_rings(g, out, bad);
    } else if (t >= 4 && t <= 7) {
        for (int i = 0, n = g.member_count(); i < n; ++i) {
            const OgrGeometryRef m = g.member(i);
            if (!m) continue;
            const int32_t mt = ogr_flat_type(m.type());
            if (mt == 3) {
                append_polygon_rings(m, out, bad);
            } else if (mt == 6) {
                for (int k = 0, pn = m.member_count(); k < pn; ++k)
                    if (const OgrGeometryRef p = m.member(k)) append_polygon_rings(p, out, bad);
            } else {
                append_points(m, mt == 1 ? 1 : 0, 1, out, bad);
            }
        }
    }
}

// The definition a layer's file states (a GeoPackage's, a File
// Geodatabase's, a KML's longitude and latitude), "" when none. A GeoJSON
// reader answers WGS 84 for a file that states nothing, and many such files
// hold projected numbers, so its answer is not taken.
static std::string stated_layer_definition(GDALDatasetH ds, OGRLayerH layer) {
    auto& a = gdal();
    if (!a.OGR_L_GetSpatialRef) return {};
    if (a.GDALGetDatasetDriver && a.GDALGetDriverShortName)
        if (GDALDriverH d = a.GDALGetDatasetDriver(ds)) {
            const char* name = a.GDALGetDriverShortName(d);
            const std::string n = name ? name : "";
            if (n == "GeoJSON" || n == "GeoJSONSeq" || n == "TopoJSON" || n == "ESRIJSON") return {};
        }
    return srs_export_wkt(a.OGR_L_GetSpatialRef(layer));
}

bool read_vector_polygons(GdalDataset& owner, const std::string& path, VectorReadResult& result) {
    (void)owner;
    auto& a = gdal();
    if (!gdal_ready(&GdalApi::GDALOpenEx)) {
        result.error = "GDAL 不可用";
        return false;
    }
    // Only a '.' of the file name starts its extension: the one of a folder
    // such as "maps.v1/" would name another file's .prj.
    auto dot = path.rfind('.');
    auto slash = path.rfind('/');
    bool have_prj = false;
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        std::FILE* f = std::fopen(shapefile_member(path, ".prj").c_str(), "rb");
        if (f) {
            // Whole: a definition cut short would no longer parse. A ".prj"
            // is a line of text, so 64 KB holds any real one.
            char buf[4096];
            size_t n;
            while (result.prj.size() < 65536 && (n = std::fread(buf, 1, sizeof buf, f)) > 0) result.prj.append(buf, n);
            std::fclose(f);
            have_prj = true;
        }
    }
    const GdalDataset ds = open_vector_dataset(path);
    if (!ds) {
        result.error = vector_open_failed_message(path);
        return false;
    }
    if (!a.GDALDatasetGetLayerCount || a.GDALDatasetGetLayerCount(ds.get()) <= 0) {
        result.error = "矢量数据中没有图层：" + path;
        return false;
    }
    OGRLayerH layer = a.GDALDatasetGetLayer ? a.GDALDatasetGetLayer(ds.get(), 0) : nullptr;
    // Features that could not be freed again are not read at all.
    if (!layer || !gdal_bound(&GdalApi::OGR_L_GetNextFeature, &GdalApi::OGR_F_Destroy)) {
        result.error = "无法读取矢量数据的第一个图层：" + path;
        return false;
    }
    if (a.OGR_L_GetName)
        if (const char* n = a.OGR_L_GetName(layer)) result.layer_name = n;
    if (!have_prj) result.prj = stated_layer_definition(ds.get(), layer);
    if (a.OGR_L_ResetReading) a.OGR_L_ResetReading(layer);
    OgrFeature f = next_feature(layer);
    for (int i = 0, fc = f.field_count(); i < fc && i < 64; ++i) {
        result.field_names.push_back(f.field_name(i));
        result.first_values.push_back(f.field_text(i));
    }
    long bad = 0;
    for (long count = 0; f && count < 2000000; ++count, f = next_feature(layer))
        if (const OgrGeometryRef g = f.geometry()) flatten_geometry(g, result.geometries, &bad);
    if (bad > 0) {
        result.geometries.clear();
        result.error = "含无效坐标（非数值或超出范围）";
        return false;
    }
    result.ok = true;
    return true;
}

}  // namespace lq
