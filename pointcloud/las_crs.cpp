#include "pointcloud/las_crs.h"

#include "core/crs/osr_ops.h"
#include "core/gdal/raster_dataset.h"
#include "core/platform/platform.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <map>
#include <mutex>
#include <vector>

namespace lq {

int32_t las_geokey(const std::string& dir, uint16_t key) {
    // A header of four shorts (version, revision, minor revision, key count),
    // then four shorts a key (id, location, count, value); location 0 means
    // the value is the short itself.
    const size_t n = dir.size() / 2;
    auto at = [&](size_t i) {
        uint16_t v;
        std::memcpy(&v, dir.data() + 2 * i, 2);
        return v;
    };
    if (n < 4) return -1;
    const size_t keys = at(3);
    for (size_t k = 0; k < keys && 4 + 4 * k + 3 < n; ++k)
        if (at(4 + 4 * k) == key && at(4 + 4 * k + 1) == 0) return at(4 + 4 * k + 3);
    return -1;
}

namespace {

const LasVlr* geokey_directory(const LasHeaderInfo& h) {
    for (const auto& v : h.crs_records)
        if (v.record_id == 34735) return &v;
    return nullptr;
}

}  // namespace

std::string las_length_text(double v, const char* unit, int decimals) {
    if (std::strcmp(unit, "°") == 0) return pc_format("%.*f°", decimals + 3, v);
    return pc_format("%.*f %s", decimals, v, unit);
}

namespace {

template <class T>
void put_le(std::string& b, size_t at, T v) {
    std::memcpy(&b[at], &v, sizeof v);
}

// The keys are read the way every GeoTIFF reader reads them: GDAL is handed
// a GeoTIFF of one pixel that carries the file's key records, and says what
// they describe (a projection defined key by key, a unit key overriding the
// unit of the system's code). The file lives in a private folder for the
// moment GDAL reads it.
std::string geokeys_wkt_of(const std::string* const rec[3]) {
    if (!rec[0] || rec[0]->size() < 8) return std::string();
    struct Entry {
        uint16_t tag, type;
        uint32_t count;
        std::string data;  // the value bytes
    };
    auto shorts = [](std::initializer_list<uint16_t> v) {
        return std::string(reinterpret_cast<const char*>(std::data(v)), 2 * v.size());
    };
    std::vector<Entry> e = {{256, 3, 1, shorts({1})},   {257, 3, 1, shorts({1})}, {258, 3, 1, shorts({8})},
                            {259, 3, 1, shorts({1})},   {262, 3, 1, shorts({1})}, {273, 4, 1, std::string(4, '\0')},
                            {277, 3, 1, shorts({1})},   {278, 3, 1, shorts({1})}, {279, 4, 1, std::string("\1\0\0\0", 4)}};
    e.push_back({34735, 3, static_cast<uint32_t>(rec[0]->size() / 2), rec[0]->substr(0, rec[0]->size() / 2 * 2)});
    if (rec[1] && rec[1]->size() >= 8)
        e.push_back({34736, 12, static_cast<uint32_t>(rec[1]->size() / 8), rec[1]->substr(0, rec[1]->size() / 8 * 8)});
    if (rec[2] && !rec[2]->empty()) e.push_back({34737, 2, static_cast<uint32_t>(rec[2]->size()), *rec[2]});
    std::string b("II*\0\x08\0\0\0", 8);
    const size_t ifd = b.size(), n = e.size();
    b.resize(ifd + 2 + 12 * n + 4, '\0');
    put_le<uint16_t>(b, ifd, static_cast<uint16_t>(n));
    for (size_t k = 0; k < n; ++k) {
        const size_t at = ifd + 2 + 12 * k;
        put_le<uint16_t>(b, at, e[k].tag);
        put_le<uint16_t>(b, at + 2, e[k].type);
        put_le<uint32_t>(b, at + 4, e[k].count);
        if (e[k].data.size() <= 4) {
            std::memcpy(&b[at + 8], e[k].data.data(), e[k].data.size());
        } else {
            if (b.size() % 2) b.push_back('\0');
            put_le<uint32_t>(b, at + 8, static_cast<uint32_t>(b.size()));
            b += e[k].data;
        }
    }
    put_le<uint32_t>(b, ifd + 2 + 12 * 5 + 8, static_cast<uint32_t>(b.size()));  // the strip: one pixel
    b.push_back('\0');
    TempDir dir("lq-geokeys");
    if (!dir.ok()) return std::string();
    const std::string path = dir.path() + "/keys.tif";
    std::FILE* f = fopen_utf8(path, "wb");
    if (!f) return std::string();
    const bool written = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    if (std::fclose(f) != 0 || !written) return std::string();
    std::string wkt;
    {
        GdalDataset ds;
        if (open_raster(ds, path))
            if (const char* p = gdal().GDALGetProjectionRef(ds.get())) wkt = p;
    }
    remove_file(path);
    return wkt;
}

// A key directory without one key.
std::string without_key(const std::string& dir, uint16_t key) {
    std::string out = dir.substr(0, 8);
    uint16_t count = 0;
    const size_t n = dir.size() / 8;
    for (size_t k = 1; k < n; ++k) {
        uint16_t id;
        std::memcpy(&id, dir.data() + 8 * k, 2);
        if (id == key) continue;
        out += dir.substr(8 * k, 8);
        ++count;
    }
    put_le<uint16_t>(out, 6, count);
    return out;
}

std::string geokeys_wkt(const LasHeaderInfo& h) {
    const std::string* rec[3] = {nullptr, nullptr, nullptr};  // keys, doubles, texts
    for (const auto& v : h.crs_records)
        if (v.record_id >= 34735 && v.record_id <= 34737 && !rec[v.record_id - 34735]) rec[v.record_id - 34735] = &v.data;
    std::string wkt = geokeys_wkt_of(rec);
    // A projected system of the user's own that defines no projection is
    // read as a local system in metres, its unit key passed over; the same
    // keys without the model type are read as a local system in the unit
    // they state, which is all such keys say.
    if (rec[0] && rec[0]->size() >= 8 && las_geokey(*rec[0], 3076) != -1 && las_geokey(*rec[0], 1024) != -1 &&
        srs_kind(wkt) == SrsKind::local) {
        const std::string dir = without_key(*rec[0], 1024);
        const std::string* again[3] = {&dir, rec[1], rec[2]};
        const std::string local = geokeys_wkt_of(again);
        if (srs_kind(local) == SrsKind::local) wkt = local;
    }
    return wkt;
}

// What the keys say where GDAL cannot read them: the model type, the code,
// and the unit key's usual codes.
LasCrs keys_without_gdal(const LasVlr& d) {
    LasCrs c;
    const int32_t model = las_geokey(d.data, 1024);  // GTModelTypeGeoKey
    c.kind = model == 2 ? 2 : model == 1 ? 1 : 0;
    const int32_t projected = las_geokey(d.data, 3072);
    // 32767 is "user defined": no code to name
    if (projected > 0 && projected < 32767) c.epsg = projected;
    else if (projected < 32767 && model != 1) {
        const int32_t geographic = las_geokey(d.data, 2048);
        if (geographic > 0 && geographic < 32767) c.epsg = geographic;
    }
    const int32_t unit = las_geokey(d.data, 3076);  // ProjLinearUnitsGeoKey
    c.unit = c.kind == 2 ? "°" : unit == 9002 || unit == 9003 || unit == 9005 ? "ft" : "m";
    if (unit > 0 && unit != 9001 && c.kind != 2) c.epsg = 0;  // no longer the system of the code
    return c;
}

LasCrs read_crs(const LasHeaderInfo& h) {
    LasCrs c;
    const LasVlr* d = geokey_directory(h);
    if (h.wkt.empty() && !d) return c;
    const bool gdal_ok = load_gdal();
    if (!h.wkt.empty()) {
        c.wkt = h.wkt;
    } else if (gdal_ok) {
        c.wkt = geokeys_wkt(h);
    }
    if (c.wkt.empty()) {
        // keys GDAL cannot read: what their code says, where they name one
        if (!d) return c;
        LasCrs k = keys_without_gdal(*d);
        if (gdal_ok && k.epsg > 0) k.wkt = epsg_wkt_or_empty(k.epsg);
        return k;
    }
    // What OSR makes of the definition: one it does not read declares
    // nothing, and the coordinates tell what they are.
    const SrsFacts f = gdal_ok ? srs_facts(c.wkt) : SrsFacts{};
    const SrsKind across = f.horizontal;
    c.kind = across == SrsKind::none ? 0 : across == SrsKind::geographic_2d || across == SrsKind::geographic_3d ? 2 : 1;
    // the system the definition names itself (not one merely like it)
    if (f.confidence == 100) c.epsg = f.epsg;
    std::string unit = f.linear_unit;  // "US survey foot", "Foot_US"
    std::transform(unit.begin(), unit.end(), unit.begin(), [](char ch) {
        return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
    });
    const bool feet = unit.find("foot") != std::string::npos || unit.find("feet") != std::string::npos;
    c.unit = c.kind == 2 ? "°" : feet ? "ft" : "m";
    return c;
}

}  // namespace

LasCrs las_crs(const LasHeaderInfo& h) {
    if (h.wkt.empty() && !geokey_directory(h)) return LasCrs{};
    // One reading per definition, whatever the number of questions: GDAL is
    // asked once for a file's keys.
    std::string id = h.wkt;
    for (const auto& v : h.crs_records)
        if (v.record_id >= 34735 && v.record_id <= 34737) id += '\0' + std::to_string(v.record_id) + ':' + v.data;
    static std::mutex mu;
    static std::map<std::string, LasCrs> known;
    {
        std::lock_guard<std::mutex> lock(mu);
        if (auto it = known.find(id); it != known.end()) return it->second;
    }
    const LasCrs c = read_crs(h);
    std::lock_guard<std::mutex> lock(mu);
    if (known.size() >= 64) known.clear();
    known.emplace(id, c);
    return c;
}

int32_t las_crs_kind(const LasHeaderInfo& h) { return las_crs(h).kind; }
int32_t las_crs_epsg(const LasHeaderInfo& h) { return las_crs(h).epsg; }
const char* las_horizontal_unit(const LasHeaderInfo& h) { return las_crs(h).unit; }
std::string las_crs_wkt(const LasHeaderInfo& h) { return las_crs(h).wkt; }

std::vector<LasVlr> las_crs_records_for(const std::string& wkt) {
    std::vector<LasVlr> records;
    if (wkt.empty()) return records;
    const SrsFacts facts = srs_facts(wkt);
    const bool projected = facts.kind == SrsKind::projected;
    if (facts.epsg > 0 && facts.epsg <= 0xFFFF && facts.confidence >= kSrsSureMatch &&
        (projected || facts.kind == SrsKind::geographic_2d)) {
        // Model type, raster type "pixel is area", then the system's code.
        const uint16_t keys[] = {1, 1, 0, 3,
                                 1024, 0, 1, uint16_t(projected ? 1 : 2),
                                 1025, 0, 1, 1,
                                 uint16_t(projected ? 3072 : 2048), 0, 1, uint16_t(facts.epsg)};
        LasVlr d;
        d.user_id = "LASF_Projection";
        d.record_id = 34735;
        d.description = "GeoTIFF GeoKeyDirectoryTag";
        d.data.resize(sizeof keys);
        std::memcpy(d.data.data(), keys, sizeof keys);
        records.push_back(std::move(d));
    }
    LasVlr w;
    w.user_id = "LASF_Projection";
    w.record_id = 2112;
    w.description = "OGC WKT";
    w.data = wkt;
    w.data.push_back('\0');
    if (w.data.size() <= 65535) records.push_back(std::move(w));
    return records;
}

}  // namespace lq
