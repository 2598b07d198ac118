/*
 * Builds WKT text by joining strings, with two constant tables as the only shared data. An EPSG
 * code is looked up among the datums, then the two Mercator codes, then the zone ranges, where its
 * offset from the start of a range gives the zone number, central meridian and false easting. A
 * separate path writes CGCS2000 zones with their EPSG codes embedded, and the LOCAL_CS repair
 * feeds that path with a zone or meridian read out of a name. Nothing here parses WKT as a tree:
 * names are found by plain text search.
 */
#include "core/crs/builtin_wkt.h"

#include "core/text/numbers.h"

#include <cstdlib>

namespace lq {

namespace {

// Numbers in WKT never follow the user's locale. "" when v cannot be written.
std::string fixed(double v, int decimals) {
    std::string s;
    append_fixed(s, v, decimals);
    return s;
}

// The axis field holds semi-major axis and inverse flattening as one ready text,
// "6378137.0,298.257222101", so the digits reach the WKT exactly as typed, with no trip through a
// double.
struct DatumRow {
    int32_t code;
    const char* geogcs;
    const char* datum;
    const char* spheroid;
    const char* axis;
};

// 4617 and 4936 are not JGD 2000 and ITRF 2000 in the EPSG register (they are
// NAD83(CSRS) and ETRS89 geocentric), so those keys would write false .prj
// texts; JGD 2000 is keyed by its real code.
const DatumRow kDatums[] = {
    {4326, "GCS_WGS_1984", "D_WGS_1984", "WGS_1984", "6378137.0,298.257223563"},
    // The ESRI names of CGCS2000 (those of cgcs2000_gk_wkt too): with
    // "GCS_CGCS2000" / "D_CGCS2000" GDAL cannot tell the system from a dozen
    // other GRS 1980 datums, so a .prj written with them names no system.
    {4490, "GCS_China_Geodetic_Coordinate_System_2000", "D_China_2000", "CGCS2000",
     "6378137.0,298.257222101"},
    {4214, "GCS_Beijing_1954", "D_Beijing_1954", "Krasovsky_1940", "6378245.0,298.3"},
    {4610, "GCS_Xian_1980", "D_Xian_1980", "Xian_1980", "6378140.0,298.257"},
    {4269, "GCS_North_American_1983", "D_North_American_1983", "GRS_1980",
     "6378137.0,298.257222101"},
    {4267, "GCS_North_American_1927", "D_North_American_1927", "Clarke_1866",
     "6378206.4,294.9786982"},
    {4230, "GCS_European_1950", "D_European_1950", "International_1924", "6378388.0,297.0"},
    {4258, "GCS_ETRS_1989", "D_ETRS_1989", "GRS_1980", "6378137.0,298.257222101"},
    {4277, "GCS_OSGB_1936", "D_OSGB_1936", "Airy_1830", "6377563.396,299.3249646"},
    {4612, "GCS_JGD_2000", "D_JGD_2000", "GRS_1980", "6378137.0,298.257222101"},
    {4979, "GCS_WGS_1984", "D_WGS_1984", "WGS_1984", "6378137.0,298.257223563"},
};

const DatumRow* find_datum(int32_t code) {
    for (const auto& r : kDatums)
        if (r.code == code) return &r;
    return nullptr;
}

// The code must be in kDatums, because the row is used without a null check. Callers pass 4326, a
// code find_datum has just found, or a geogcs_code from kZones, so a new zone row needs its datum
// row as well.
std::string datum_wkt(int32_t code) {
    const DatumRow* r = find_datum(code);
    return make_geogcs_wkt(r->geogcs, r->datum, r->spheroid, r->axis);
}

// A run of consecutive EPSG codes, both ends included, one code per zone. first_cm is the central
// meridian of the first code, and each further code moves it east by width degrees.
struct ZoneRange {
    int32_t first, last;
    int32_t geogcs_code;
    const char* prefix;
    double width;
    double first_cm;
    bool utm;
};

// The ranges do not overlap, so the order of the rows has no effect. The non-UTM rows all start at
// meridian 75, which the zone numbering in epsg_to_builtin_wkt depends on.
const ZoneRange kZones[] = {
    {4513, 4533, 4490, "CGCS2000_3_Degree_GK_Zone", 3.0, 75.0, false},
    {4491, 4501, 4490, "CGCS2000_6_Degree_GK_Zone", 6.0, 75.0, false},
    {2401, 2421, 4214, "Beijing_1954_3_Degree_GK_Zone", 3.0, 75.0, false},
    {21413, 21423, 4214, "Beijing_1954_6_Degree_GK_Zone", 6.0, 75.0, false},
    {2349, 2369, 4610, "Xian_1980_3_Degree_GK_Zone", 3.0, 75.0, false},
    {2327, 2337, 4610, "Xian_1980_6_Degree_GK_Zone", 6.0, 75.0, false},
    {32601, 32660, 4326, "WGS_1984_UTM_Zone", 6.0, -177.0, true},
};

std::string projcs_text(const std::string& name, const std::string& geogcs, double fe, double cm,
                        const char* scale) {
    // Checked before any text is joined: fixed gives "" for a number it cannot write, which would
    // leave a parameter without its value.
    if (!finite_within(fe, kMaxCoordinate) || !finite_within(cm, 360.0)) return {};
    return "PROJCS[\"" + name + "\"," + geogcs +
           ",PROJECTION[\"Gauss_Kruger\"],PARAMETER[\"False_Easting\"," + fixed(fe, 0) +
           "],PARAMETER[\"False_Northing\",0.0],PARAMETER[\"Central_Meridian\"," + fixed(cm, 0) +
           "],PARAMETER[\"Scale_Factor\"," + scale +
           "],PARAMETER[\"Latitude_Of_Origin\",0.0],UNIT[\"Meter\",1.0]]";
}

// atoi over the text at pos: blanks, a sign, then digits.
long read_int_at(const std::string& s, size_t pos) {
    // Text without digits also gives 0, so callers count a zone only when it is positive. strtol
    // clamps a number too long for a long instead of wrapping it.
    if (pos >= s.size()) return 0;
    return std::strtol(s.c_str() + pos, nullptr, 10);
}

// Only A to Z change, whatever the locale, so the bytes of UTF-8 names stay intact and the length
// stays the same.
std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// Position just after the first of the markers found in `name`, npos if none.
size_t after_marker(const std::string& name, std::initializer_list<const char*> markers) {
    // The order of the list decides, not the position in the name: a later marker is tried only
    // when the earlier ones are absent.
    for (const char* m : markers) {
        size_t p = name.find(m);
        if (p != std::string::npos) return p + std::char_traits<char>::length(m);
    }
    return std::string::npos;
}

}  // namespace

std::string make_geogcs_wkt(const std::string& geogcs, const std::string& datum,
                            const std::string& spheroid, const std::string& axis) {
    return "GEOGCS[\"" + geogcs + "\",DATUM[\"" + datum + "\",SPHEROID[\"" + spheroid + "\"," +
           axis + "]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]]";
}

std::string make_gk_projcs_wkt(const std::string& name, const std::string& geogcs,
                               double false_easting, double central_meridian,
                               double scale_factor) {
    // The scale is picked from two fixed texts, not formatted: exactly 1.0 selects "1.0" and any
    // other value "0.9996".
    return projcs_text(name, geogcs, false_easting, central_meridian,
                       scale_factor == 1.0 ? "1.0" : "0.9996");
}

std::string mercator_wkt(bool auxiliary_sphere) {
    const std::string wgs = datum_wkt(4326);
    if (auxiliary_sphere)
        return "PROJCS[\"WGS_1984_Web_Mercator_Auxiliary_Sphere\"," + wgs +
               ",PROJECTION[\"Mercator_Auxiliary_Sphere\"],PARAMETER[\"False_Easting\",0.0],"
               "PARAMETER[\"False_Northing\",0.0],PARAMETER[\"Central_Meridian\",0.0],"
               "PARAMETER[\"Standard_Parallel_1\",0.0],PARAMETER[\"Auxiliary_Sphere_Type\",0.0],"
               "UNIT[\"Meter\",1.0]]";
    return "PROJCS[\"WGS_1984_World_Mercator\"," + wgs +
           ",PROJECTION[\"Mercator\"],PARAMETER[\"False_Easting\",0.0],"
           "PARAMETER[\"False_Northing\",0.0],PARAMETER[\"Central_Meridian\",0.0],"
           "PARAMETER[\"Standard_Parallel_1\",0.0],UNIT[\"Meter\",1.0]]";
}

bool epsg_to_builtin_wkt(int32_t code, std::string& wkt) {
    if (find_datum(code)) {
        wkt = datum_wkt(code);
        return true;
    }
    if (code == 3857 || code == 3395) {
        wkt = mercator_wkt(code == 3857);
        return true;
    }
    for (const auto& z : kZones) {
        if (code < z.first || code > z.last) continue;
        const int32_t i = code - z.first;
        const double cm = i * z.width + z.first_cm;
        if (z.utm) {
            // 32650 has i = 49: zone 50, central meridian 49 * 6 - 177 = 117.
            const int32_t zone = i + 1;
            wkt = projcs_text(std::string(z.prefix) + "_" + std::to_string(zone) + "N",
                              datum_wkt(z.geogcs_code), 500000.0, cm, "0.9996");
        } else {
            // Meridian 75 is zone 25 in 3-degree numbering and zone 13 in 6-degree numbering. 4528
            // has i = 15, so zone 40, meridian 120 and false easting 40500000: the zone number
            // leads the easting.
            const int32_t zone = z.width == 3.0 ? i + 25 : i + 13;
            wkt = projcs_text(std::string(z.prefix) + "_" + std::to_string(zone),
                              datum_wkt(z.geogcs_code), zone * 1000000.0 + 500000.0, cm, "1.0");
        }
        return true;
    }
    return false;
}

// A zone of 1 or more wins and cm is then ignored; otherwise cm is used and the easting carries no
// zone prefix. 3-degree zone 40 and 6-degree zone 20 give meridians 120 and 117. A code left at 0
// means the system is written without any AUTHORITY.
std::string cgcs2000_gk_wkt(bool three_degree, int32_t zone, int32_t cm) {
    const char* width = three_degree ? "3_Degree" : "6_Degree";
    double fe;
    int32_t central;
    int32_t code = 0;
    std::string name;
    if (zone >= 1) {
        fe = zone * 1000000.0 + 500000.0;
        central = three_degree ? 3 * zone : 6 * zone - 3;
        // Only real zones carry an EPSG code: a code outside the register's
        // zones would name another system than the one written.
        if (three_degree && zone >= 25 && zone <= 45) code = 4488 + zone;
        if (!three_degree && zone >= 13 && zone <= 23) code = 4478 + zone;
        name = std::string("CGCS2000_") + width + "_GK_Zone_" + std::to_string(zone);
    } else {
        fe = 500000.0;
        central = cm;
        const int step = three_degree ? 3 : 6;
        // A meridian of 117 gives 42 / 3 + 4534 = 4548, or 42 / 6 + 4502 = 4509. 116 lies on no
        // zone's meridian and gets no code.
        if (cm >= 75 && cm <= 135 && (cm - 75) % step == 0)
            code = three_degree ? (cm - 75) / 3 + 4534 : (cm - 75) / 6 + 4502;
        name = std::string("CGCS2000_") + width + "_GK_CM_" + std::to_string(cm) + "E";
    }
    // GEOGCS is left open here so that its AUTHORITY can go inside it; the bracket that starts the
    // next piece closes it.
    const char* geog_head =
        "GEOGCS[\"GCS_China_Geodetic_Coordinate_System_2000\",DATUM[\"D_China_2000\","
        "SPHEROID[\"CGCS2000\",6378137.0,298.257222101]],PRIMEM[\"Greenwich\",0.0],"
        "UNIT[\"Degree\",0.0174532925199433]";
    std::string out = "PROJCS[\"" + name + "\"," + geog_head;
    if (code >= 1) out += ",AUTHORITY[\"EPSG\",\"4490\"]";
    // fe is at most about 2.1e15 (an int32 zone): always writable.
    out += "],PROJECTION[\"Gauss_Kruger\"],PARAMETER[\"False_Easting\"," + fixed(fe, 1) +
           "],PARAMETER[\"False_Northing\",0.0],PARAMETER[\"Central_Meridian\"," +
           std::to_string(central) +
           "],PARAMETER[\"Scale_Factor\",1.0],PARAMETER[\"Latitude_Of_Origin\",0.0],"
           "UNIT[\"Meter\",1.0]";
    // Placed just before the last bracket, so the code belongs to the PROJCS itself, the root
    // node, and not to one of its parts.
    if (code >= 1) out += ",AUTHORITY[\"EPSG\",\"" + std::to_string(code) + "\"]";
    out += "]";
    return out;
}

std::string gk_zone_from_name(const std::string& wkt) {
    static const std::string head = "LOCAL_CS[\"";
    if (wkt.find("LOCAL_CS[") == std::string::npos) return wkt;
    size_t p = wkt.find(head);
    if (p == std::string::npos) return wkt;
    p += head.size();
    size_t q = wkt.find('"', p);
    if (q == std::string::npos) return wkt;
    const std::string name = wkt.substr(p, q - p);
    const std::string low = lower_ascii(name);
    // Zones of other datums keep their own definition: rewriting them as
    // CGCS2000 would move every coordinate onto another datum.
    for (const char* other : {"xian", "xi'an", "beijing", "1954", "1980", "wgs", "utm", "nad"})
        if (low.find(other) != std::string::npos) return wkt;
    // Every spelling the toolbox itself writes, in any case.
    const bool three = low.find("3-degree") != std::string::npos ||
                       low.find("3_degree") != std::string::npos ||
                       low.find("3 degree") != std::string::npos;
    // -1 means not found. A meridian takes precedence, and the zone is read only when no meridian
    // was.
    long cm = -1, zone = -1;
    size_t at = after_marker(low, {"cm ", "cm_"});
    // A digit must follow the marker directly, since read_int_at would also accept blanks or a
    // sign.
    if (at != std::string::npos && at < low.size() && low[at] >= '0' && low[at] <= '9') {
        long v = read_int_at(low, at);
        if (v >= 0) cm = v;
    }
    if (cm < 0) {
        at = after_marker(low, {"zone ", "zone_"});
        if (at != std::string::npos) zone = read_int_at(low, at);
    }
    if (cm > 0 || zone > 0) {
        // These limits come before the casts to int32_t, so a huge number in a name cannot be
        // narrowed into a plausible zone.
        if (cm > 100000 || zone > 1000) return wkt;  // not a zone of this earth
        // Whichever value is not in use goes in as -1, and a zone of -1 selects the meridian
        // branch. Names without a 3-degree spelling are taken as 6-degree: "CGCS2000 GK Zone 20"
        // becomes zone 20 at meridian 117.
        return cgcs2000_gk_wkt(three, cm > 0 ? -1 : int32_t(zone), cm > 0 ? int32_t(cm) : -1);
    }
    return wkt;
}

std::string wkt_cs_name(const std::string& wkt) {
    // PROJCS is searched first because a projected system contains a GEOGCS, whose name would
    // otherwise be returned. Both markers are 8 characters long, hence the same step past either.
    size_t p = wkt.find("PROJCS[\"");
    if (p != std::string::npos) {
        p += 8;
    } else {
        p = wkt.find("GEOGCS[\"");
        if (p == std::string::npos) return {};
        p += 8;
    }
    size_t q = wkt.find('"', p);
    if (q == std::string::npos) return {};
    return wkt.substr(p, q - p);
}

}  // namespace lq
