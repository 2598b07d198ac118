#include "pointcloud/las_crs.h"

#include "core/crs/osr_ops.h"
#include "core/gdal/gdal_api.h"

#include <algorithm>
#include <cstring>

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

int32_t las_crs_kind(const LasHeaderInfo& h) {
    if (!h.wkt.empty()) {
        const size_t i = h.wkt.find_first_not_of(" \t\r\n");
        const std::string w = i == std::string::npos ? std::string() : h.wkt.substr(i);
        for (const char* geo : {"GEOGCS", "GEOGCRS", "GEOGRAPHICCRS", "GEODCRS", "GEODETICCRS"})
            if (w.rfind(geo, 0) == 0) return 2;
        if (!w.empty()) return 1;
    }
    if (const LasVlr* d = geokey_directory(h)) {
        const int32_t model = las_geokey(d->data, 1024);  // GTModelTypeGeoKey
        if (model == 2) return 2;
        if (model == 1) return 1;
    }
    return 0;
}

int32_t las_crs_epsg(const LasHeaderInfo& h) {
    const LasVlr* d = geokey_directory(h);
    if (!d) return 0;
    // 32767 is "user defined": no code to name
    for (uint16_t key : {uint16_t{3072}, uint16_t{2048}}) {  // projected, geographic
        const int32_t code = las_geokey(d->data, key);
        if (code > 0 && code < 32767) return code;
    }
    return 0;
}

const char* las_horizontal_unit(const LasHeaderInfo& h) {
    if (las_crs_kind(h) == 2) return "°";
    std::string wkt = h.wkt;
    if (wkt.empty()) {
        if (const LasVlr* d = geokey_directory(h)) {
            // ProjLinearUnitsGeoKey: metre, foot, US survey foot, Clarke's foot
            const int32_t unit = las_geokey(d->data, 3076);
            if (unit == 9001) return "m";
            if (unit == 9002 || unit == 9003 || unit == 9005) return "ft";
        }
        const int32_t code = las_crs_epsg(h);
        if (code > 0 && load_gdal()) wkt = epsg_wkt_or_empty(code);
    }
    // The length unit of the horizontal system: the last one named before
    // any vertical system of a compound one.
    std::transform(wkt.begin(), wkt.end(), wkt.begin(), [](char ch) {
        return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
    });
    wkt = wkt.substr(0, std::min(wkt.find("vert_cs["), wkt.find("vertcrs[")));
    const size_t at = wkt.rfind("unit[\"");
    if (at != std::string::npos) {
        const std::string name = wkt.substr(at + 6, wkt.find('"', at + 6) - (at + 6));
        if (name.find("foot") != std::string::npos || name.find("feet") != std::string::npos) return "ft";
    }
    return "m";
}

std::string las_length_text(double v, const char* unit, int decimals) {
    if (std::strcmp(unit, "°") == 0) return pc_format("%.*f°", decimals + 3, v);
    return pc_format("%.*f %s", decimals, v, unit);
}

std::string las_crs_wkt(const LasHeaderInfo& h) {
    if (!h.wkt.empty()) return h.wkt;
    const int32_t code = las_crs_epsg(h);
    return code > 0 ? epsg_wkt_or_empty(code) : std::string();
}

}  // namespace lq
