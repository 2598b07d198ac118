/*
 * Turns layers of a GDAL vector dataset into flat records of points, lines and rings, lists a
 * dataset's layers, and reads the text of a .prj. The index and name readers open the dataset,
 * find the layer and hand it to read_ogr_layer_features, which walks the features, copies their
 * attribute texts and passes each geometry to append_geometry. That function recurses through
 * nested geometries until points_of can copy vertices. Damaged parts are tallied in a thread-local
 * counter on the way, and a single one fails the whole layer at the end.
 */
#include "core/vector/ogr_readers.h"

#include "core/crs/builtin_wkt.h"
#include "core/crs/osr_ops.h"
#include "core/gdal/gdal_output.h"
#include "core/gdal/raster_dataset.h"
#include "core/text/numbers.h"

#include <cstdio>

namespace lq {

namespace {

// Columns past the 64th are left out of both the names and the rows.
constexpr size_t kMaxFields = 64;
constexpr size_t kMaxFeatures = 2000000;

// Vertices that are no coordinates (NaN, 1e300) leave the ring empty, so
// the damaged part is dropped, and are counted for the layer's error.
thread_local long t_bad_vertices = 0;

Ring points_of(const OgrGeometryRef& h) {
    const int n = h.point_count();
    Ring r;
    if (n <= 0) return r;
    r.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        double x = 0, y = 0;
        h.point(i, x, y);
        if (!coordinate_pair(x, y)) {
            // The first bad vertex ends the part, so this counts damaged parts, not bad vertices.
            // The empty ring then falls to the size tests in append_geometry.
            ++t_bad_vertices;
            return {};
        }
        r.push_back({x, y});
    }
    return r;
}

// The numbers are OGR's flat types: 1 point, 2 line string, 3 polygon, 4 to 6 their multi forms, 8
// circular string, 9 compound curve, 10 curve polygon, 11 multi-curve, 12 multi-surface. Type 7, a
// collection, may mix kinds and takes the default.
const char* kind_word(const OgrFeature& f) {
    const OgrGeometryRef geom = f.geometry();
    if (!geom) return "?";
    // File Geodatabases hold lines and polygons as multi-geometries.
    switch (ogr_flat_type(geom.type())) {
    case 1: case 4: return "点";
    case 2: case 5: case 8: case 9: case 11: return "线";
    case 3: case 6: case 10: case 12: return "面";
    default: return "混合";
    }
}

// Adds the parts of one geometry to r.geometries, tagged 1 for a point, 0 for a line and 2 for a
// polygon ring.
void append_geometry(const OgrGeometryRef& h, VectorReadResult& r) {
    if (!h) return;
    const int32_t t = ogr_flat_type(h.type());
    if (t >= 8 && t <= 12) {
        // Curves flattened by their control points would be a different
        // shape; take GDAL's linear approximation.
        if (const OgrGeometry lin = h.linear()) {
            const OgrGeometryRef l(lin.get());
            // Recursing only on a type below 8 means a curve that comes back as a curve ends here
            // and cannot recurse without end.
            if (ogr_flat_type(l.type()) < 8) append_geometry(l, r);
            return;
        }
        if (t == 8) return;
    }
    switch (t) {
    case 1: {
        Ring p = points_of(h);
        if (!p.empty()) r.geometries.push_back({1, Ring{p.front()}});
        return;
    }
    case 2: {
        Ring p = points_of(h);
        if (p.size() >= 2) r.geometries.push_back({0, std::move(p)});
        return;
    }
    case 3:
    case 10:
        // The members of a polygon are its rings, and each becomes a record of its own, outer ring
        // and holes alike: a polygon with one hole adds two. Rings under three vertices enclose
        // nothing and are dropped.
        for (int i = 0, n = h.member_count(); i < n; ++i) {
            const OgrGeometryRef m = h.member(i);
            if (!m) continue;
            const int32_t mt = ogr_flat_type(m.type());
            if (mt == 3 || mt == 10) {
                append_geometry(m, r);
                continue;
            }
            Ring p = points_of(m);
            if (p.size() >= 3) r.geometries.push_back({2, std::move(p)});
        }
        return;
    case 4: case 5: case 6: case 7: case 9: case 11: case 12:
        for (int i = 0, n = h.member_count(); i < n; ++i) {
            const OgrGeometryRef m = h.member(i);
            if (!m) continue;
            const int32_t mt = ogr_flat_type(m.type());
            // Polygons and containers have no vertices of their own to copy, so they go round
            // again; a multipoint of five points goes past this test and adds five records.
            if (mt == 3 || mt == 6 || mt == 10 || mt == 12 || mt == 7) {
                append_geometry(m, r);
                continue;
            }
            Ring p = points_of(m);
            if (!p.empty()) r.geometries.push_back({mt == 1 ? 1 : 0, std::move(p)});
        }
        return;
    default:
        return;
    }
}

}  // namespace

void read_ogr_layer_features(OGRLayerH layer, VectorReadResult& r) {
    const GdalApi& g = gdal();
    if (g.OGR_L_GetName) {
        const char* n = g.OGR_L_GetName(layer);
        r.layer_name = n ? n : "";
    }
    // The read position belongs to the layer, so an earlier walk could have left it past the first
    // features.
    if (g.OGR_L_ResetReading) g.OGR_L_ResetReading(layer);
    // The counter outlives the call; a count left by an earlier layer on this thread would fail
    // this one.
    t_bad_vertices = 0;
    size_t count = 0;
    for (OgrFeature f = next_feature(layer); f && count < kMaxFeatures; f = next_feature(layer), ++count) {
        const int nf = f.field_count();
        // The first feature that has fields sets the columns for the whole layer.
        if (r.field_names.empty() && nf > 0)
            for (int i = 0; i < nf && r.field_names.size() < kMaxFields; ++i) r.field_names.push_back(f.field_name(i));
        if (!r.field_names.empty()) {
            std::vector<std::string> row;
            // A feature with 80 fields against 64 names gives 64 cells, so a row is never longer
            // than the names.
            const size_t n = std::min(size_t(nf), r.field_names.size());
            for (size_t i = 0; i < n; ++i) row.push_back(f.field_text(int(i)));
            r.rows.push_back(std::move(row));
        }
        // A feature adds one row at most but a geometry for each part, so the two lists do not
        // match by index.
        append_geometry(f.geometry(), r);
    }
    if (t_bad_vertices > 0) {
        r.error = "含无效坐标（非数值或超出范围）";
        // The geometries go as a whole, since a layer short of some parts would look complete;
        // names and rows stay.
        r.geometries.clear();
        r.ok = false;
        return;
    }
    r.ok = true;
}

bool list_gdb_layers(const std::string& path, std::vector<std::string>& lines, std::string& error) {
    lines.clear();
    if (!gdal_ready(&GdalApi::GDALOpenEx, &GdalApi::GDALDatasetGetLayerCount, &GdalApi::GDALDatasetGetLayer)) {
        error = "GDAL 不可用";
        return false;
    }
    const GdalApi& g = gdal();
    const GdalDataset ds = open_vector_dataset(path);
    if (!ds) {
        error = vector_open_failed_message(path);
        return false;
    }
    const int n = g.GDALDatasetGetLayerCount(ds.get());
    for (int i = 0; i < n; ++i) {
        OGRLayerH l = g.GDALDatasetGetLayer(ds.get(), i);
        if (!l) continue;
        const char* name = g.OGR_L_GetName ? g.OGR_L_GetName(l) : nullptr;
        if (!name || !*name) continue;
        // The 0 asks OGR not to force a count by scanning; a driver without a ready number answers
        // -1, the same value used when the function is not loaded.
        const long long count = g.OGR_L_GetFeatureCount ? (long long)g.OGR_L_GetFeatureCount(l, 0) : -1;
        if (g.OGR_L_ResetReading) g.OGR_L_ResetReading(l);
        // The kind word comes from the first feature alone, and a layer without one is listed as
        // empty.
        const OgrFeature f = next_feature(l);
        std::string line = std::string(name) + "\t" + std::to_string(count) + "\t" + (f ? kind_word(f) : "空");
        if (line.size() > 600) line.resize(600);
        lines.push_back(std::move(line));
    }
    if (lines.empty()) {
        error = "矢量数据中没有要素图层：" + path;
        return false;
    }
    return true;
}

namespace {

std::string index_out_of_range(int32_t index, int count) {
    return "图层序号 " + std::to_string(index) + " 超出范围（共 " + std::to_string(count) + " 个图层）";
}

// One layer of an open dataset by its index, read into r; false with r.error.
bool read_layer_at(const GdalDataset& ds, int32_t index, VectorReadResult& r) {
    const GdalApi& g = gdal();
    // Without the count function n is 0, and any index is refused as out of range.
    const int n = g.GDALDatasetGetLayerCount ? g.GDALDatasetGetLayerCount(ds.get()) : 0;
    if (index < 0 || index >= n) {
        r.error = index_out_of_range(index, n);
        return false;
    }
    OGRLayerH l = g.GDALDatasetGetLayer(ds.get(), index);
    if (!l) {
        r.error = "无法读取图层 " + std::to_string(index);
        return false;
    }
    read_ogr_layer_features(l, r);
    return true;
}

}  // namespace

bool read_ogr_layer_by_index(const std::string& path, int32_t index, VectorReadResult& r) {
    if (!gdal_ready(&GdalApi::GDALOpenEx, &GdalApi::GDALDatasetGetLayer)) {
        r.error = "GDAL 不可用";
        return false;
    }
    const GdalDataset ds = open_vector_dataset(path);
    if (!ds) {
        r.error = vector_open_failed_message(path);
        return false;
    }
    return read_layer_at(ds, index, r);
}

// False means GDAL or the dataset could not be used, and results is empty. Otherwise there is one
// result per index, in the order asked, repeats included, and a bad index carries its own error
// without stopping the rest.
bool read_ogr_layers_by_indexes(const std::string& path, const std::vector<int32_t>& indexes,
                                std::vector<VectorReadResult>& results) {
    results.clear();
    if (indexes.empty()) return true;
    if (!gdal_ready(&GdalApi::GDALOpenEx, &GdalApi::GDALDatasetGetLayer)) return false;
    const GdalDataset ds = open_vector_dataset(path);
    if (!ds) return false;
    for (int32_t idx : indexes) {
        VectorReadResult r;
        read_layer_at(ds, idx, r);
        results.push_back(std::move(r));
    }
    return true;
}

bool read_ogr_layers_by_names(const std::string& path, const std::vector<std::string>& names,
                              std::vector<VectorReadResult>& results) {
    results.clear();
    if (names.empty()) return true;
    if (!gdal_ready(&GdalApi::GDALOpenEx)) return false;
    const GdalApi& g = gdal();
    const GdalDataset ds = open_vector_dataset(path);
    if (!ds) return false;
    for (const auto& name : names) {
        VectorReadResult r;
        // The lookup function is optional: without it each name gets the not-found error.
        OGRLayerH l = g.GDALDatasetGetLayerByName ? g.GDALDatasetGetLayerByName(ds.get(), name.c_str()) : nullptr;
        if (l)
            read_ogr_layer_features(l, r);
        else
            r.error = "找不到图层：" + name;
        results.push_back(std::move(r));
    }
    return true;
}

bool read_prj_file(const std::string& path, std::string& crs_name, std::string& wkt,
                   std::string& error) {
    std::FILE* f = std::fopen(utf8_to_acp_path(path).c_str(), "rb");
    if (!f) {
        error = "无法打开 .prj 文件";
        return false;
    }
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        text.append(buf, n);
        // A .prj is a line of text; a huge file is not one.
        if (text.size() > (16u << 20)) break;
    }
    std::fclose(f);
    const char* ws = "\r\n ";
    // The end is trimmed first: a text of blanks alone leaves here, so the search for the first
    // non-blank below must find one.
    const size_t b = text.find_last_not_of(ws);
    if (b == std::string::npos) {
        error = ".prj 内容为空";
        return false;
    }
    text.erase(b + 1);
    text.erase(0, text.find_first_not_of(ws));
    wkt = text;
    crs_name = wkt_cs_name(wkt);
    if (crs_name.empty()) {
        const size_t s = path.find_last_of("/\\");
        std::string file = s == std::string::npos ? path : path.substr(s + 1);
        // Cuts at the first point of the file name: "data/utm50.v2.prj" gives "utm50".
        crs_name = file.substr(0, file.find('.'));
    }
    return true;
}

}  // namespace lq
