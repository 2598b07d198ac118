// Coordinate-system work through GDAL's own spatial-reference API (the
// SpatialRef of core/gdal), for the tools that already work through GDAL.
#pragma once
#include "core/vector/vector_records.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lq {

// Transforms the points in place, x = longitude or easting first whatever
// axis order the definitions declare. On failure no point is changed.
bool transform_points_ogr(const std::string& src_wkt, const std::string& dst_wkt,
                          std::vector<Point2d>& points, std::string& message);
bool epsg_to_wkt_osr(int32_t code, std::string& wkt, std::string& message);
// "" on any failure; does not load GDAL (its callers have).
std::string epsg_wkt_or_empty(int32_t code);
// Any definition OSR reads ("EPSG:4547", WKT, a PROJ string) as WKT; ""
// when it does not read.
std::string definition_wkt_or_empty(const std::string& definition);
bool crs_description(const std::string& wkt, std::string& description, std::string& message);
// What OSR makes of a definition.
constexpr int32_t kSrsSureMatch = 90;
enum class SrsKind { none, projected, geographic_2d, geographic_3d, geocentric, compound, local, other };
struct SrsFacts {
    SrsKind kind = SrsKind::none;  // none: the text does not parse
    // The EPSG system it is: the code its root names (never the code of its
    // datum or its units), else the code OSR recognises it by
    // (OSRAutoIdentifyEPSG), else the system OSR finds equal to it at
    // kSrsSureMatch or more; 0 when none of these: a projection of the
    // user's own.
    int32_t epsg = 0;
    // 100 for a definition that names its code, kSrsSureMatch or more for
    // one recognised; 0 without a code
    int32_t confidence = 0;
    std::string name;
    // The system maps are drawn in: a compound one's horizontal part
    // (projected or geographic_2d), else `kind` itself.
    SrsKind horizontal = SrsKind::none;
    // The length unit of that system ("metre", "US survey foot"), "" when
    // OSR names none.
    std::string linear_unit;
};
// The definition in a text as a ".prj" holds it: without the UTF-8 byte
// order mark Windows editors put first and the blanks and line ends around
// it, which OSR does not read past.
std::string wkt_from_file_text(const std::string& text);
// The first double-quoted text, "" when there is none: a WKT element's name.
std::string wkt_quoted_name(const std::string& text);
// What the toolbox knows of a definition, and the one place where a
// definition's EPSG code is found. Never prints: definitions that do not
// parse are an answer, not an error.
SrsFacts srs_facts(const std::string& wkt);
// The kind alone, without looking the definition up among EPSG's systems.
SrsKind srs_kind(const std::string& wkt);
// True when both definitions describe the same system.
bool srs_same(const std::string& a, const std::string& b);
// "name（EPSG:4547）", or the name alone when no code is known.
std::string srs_label(const SrsFacts& facts);
// Projected or geographic, in two dimensions: a system maps can be drawn in.
inline bool srs_is_map_system(SrsKind k) { return k == SrsKind::projected || k == SrsKind::geographic_2d; }

// 1 point, 0 line, 2 polygon, -1 anything else; Z, M and ZM variants alike.
int32_t ogr_geometry_kind(int32_t ogr_type);
// The flat OGR type: the 2.5D flag and the ISO Z/M/ZM thousands removed.
int32_t ogr_flat_type(int32_t ogr_type);

}  // namespace lq
