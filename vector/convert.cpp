// "矢量转换": a Shapefile set into another vector format with everything it
// holds: every record with all its parts and holes, every attribute, and
// the coordinate system where the format can carry one.
#include "vector/feature_tools.h"

#include "core/crs/osr_ops.h"
#include "core/platform/platform.h"
#include "core/proj/sqlite_api.h"
#include "core/text/codepage.h"
#include "core/text/numbers.h"
#include "core/vector/shp_reader.h"
#include "core/vector/vector_export.h"
#include "vector/geom_kernel.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

namespace lq {

namespace {

// One record as the formats see it: its kind and its polygons (outer ring
// and holes) or line parts or point.
struct Record {
    // 0 is a line, 1 a point, 2 a polygon. The number is taken from the record's first feature and
    // selects which of the three geometry members below holds data.
    int32_t kind = 0;
    std::vector<std::vector<Ring>> polygons;  // kind 2: outer, holes...
    std::vector<Ring> lines;                  // kind 0
    Point2d point;                            // kind 1
    // Stays true for a null record, or one whose rings and lines are all too short to keep. Such a
    // record still carries its row, and the writers decide whether to output it without geometry.
    bool empty = true;
    // Borrowed, not owned: it points at the attributes inside the feature list given to
    // records_of, so that list must outlive the records and must not be resized while they are in
    // use.
    const DbfRow* row = nullptr;
};

// Compares the two end points exactly. A triangle given as 3 vertices comes back with 4, a ring
// already closed is unchanged, and an empty one stays empty.
Ring closed(Ring r) {
    if (!r.empty() && (r.front().x != r.back().x || r.front().y != r.back().y)) r.push_back(r.front());
    return r;
}

// Gathers the features of each record span into one Record, in layer order. Kind and attributes
// come from the span's first feature, geometry from all of them, so a polygon record spread over
// three features ends up with three entries in polygons. A span without usable geometry still
// yields a Record, which keeps its row from being lost.
std::vector<Record> records_of(const std::vector<VectorFeature>& fs) {
    std::vector<Record> out;
    for (const RecordSpan& span : record_spans(fs)) {
        Record r;
        r.kind = fs[span.first].kind;
        r.row = &fs[span.first].attrs;
        for (size_t i = span.first; i < span.end; ++i) {
            const VectorFeature& f = fs[i];
            if (is_null_record(f)) continue;
            if (f.kind == 1) {
                r.point = f.points[0];
                r.empty = false;
                // A point record holds a single position, so the first feature with a point
                // settles it and the rest of the span is not looked at.
                break;
            }
            if (f.kind == 2) {
                // An outer ring of fewer than 3 vertices takes its holes with it, since they would
                // have nothing to lie in. A short hole is dropped alone, further down.
                if (f.points.size() < 3) continue;
                // The outer ring goes in first. The WKT, KML and GeoPackage writers and the extent
                // computation all rely on index 0 being the outer ring and the later ones holes.
                std::vector<Ring> poly{closed(f.points)};
                for (const Ring& h : f.parts)
                    if (h.size() >= 3) poly.push_back(closed(h));
                r.polygons.push_back(std::move(poly));
            } else if (f.points.size() >= 2) {
                r.lines.push_back(f.points);
            }
            r.empty = r.polygons.empty() && r.lines.empty();
        }
        out.push_back(std::move(r));
    }
    return out;
}

// The length is capped at 11 bytes, so a name that fills them all without a terminating zero is
// not read past its end.
std::string field_name(const DbfFieldDef& f) { return std::string(f.name, strnlen(f.name, 11)); }

// The cast to unsigned char matters: std::toupper is undefined for a negative char, which a byte
// above 127 can be.
char type_of(const DbfFieldDef& f) { return static_cast<char>(std::toupper(static_cast<unsigned char>(f.type))); }

// A table value as the other formats hold it, without the padding of its
// fixed-width field: a number without its leading blanks, a date as
// YYYY-MM-DD, a logical as T or F. False for no value: an empty text, the
// blanks or asterisks of an empty number, a date of zeros, a "?" logical.
bool value_of(const DbfFieldDef& f, const DbfRow* row, size_t i, std::string& v) {
    // A row shorter than the field list counts as having no value for the missing columns, as does
    // a null row.
    v = row && i < row->size() ? (*row)[i] : std::string();
    const char t = type_of(f);
    // Text keeps its blanks as they are; only the other types are trimmed here.
    if (t != 'C') {
        while (!v.empty() && v.front() == ' ') v.erase(v.begin());
        while (!v.empty() && v.back() == ' ') v.pop_back();
    }
    if (v.empty()) return false;
    // The parsed number serves only as a test and is dropped. v keeps the digits as the table
    // spells them, so no rounding enters through a double. A field of asterisks fails the parse
    // and is no value.
    if (t == 'N' || t == 'F') {
        double d = 0;
        return parse_finite(v, d);
    }
    if (t == 'D') {
        // Exactly eight digits are required before the pieces reach std::stoi, which would throw
        // on anything that is not a number. So 20240315 becomes 2024-03-15, while 00000000 passes
        // here and is refused by the year test below.
        if (v.size() != 8 || v.find_first_not_of("0123456789") != std::string::npos) return false;
        const int y = std::stoi(v.substr(0, 4)), m = std::stoi(v.substr(4, 2)), d = std::stoi(v.substr(6, 2));
        if (y == 0 || m < 1 || m > 12 || d < 1 || d > 31) return false;
        v = v.substr(0, 4) + "-" + v.substr(4, 2) + "-" + v.substr(6, 2);
        return true;
    }
    if (t == 'L') {
        // v is not empty at this point, so its first character exists. Y and N are folded into T
        // and F, which lets the GeoPackage writer test for "T" alone.
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(v[0])));
        if (c == 'T' || c == 'Y') v = "T";
        else if (c == 'F' || c == 'N') v = "F";
        else return false;
    }
    return true;
}

// Column names of a feature table beside its key "fid" and geometry "geom":
// SQLite takes names in any case as one, so a field named FID or Geom (OGR
// writes FID into a field-less Shapefile) becomes FID_1, as ogr2ogr names
// it, and so does any later clash.
std::vector<std::string> gpkg_column_names(const std::vector<DbfFieldDef>& fields, std::string& renamed) {
    auto lower = [](std::string n) {
        for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return n;
    };
    std::vector<std::string> original, out;
    // Lower-cased names of all fields, in the same order as fields, so that a made-up name can be
    // checked against the ones still to come.
    for (const DbfFieldDef& f : fields) original.push_back(lower(field_name(f)));
    std::vector<std::string> taken{"fid", "geom"};
    auto used = [&](const std::string& n) {
        return std::find(taken.begin(), taken.end(), lower(n)) != taken.end();
    };
    for (size_t i = 0; i < fields.size(); ++i) {
        const std::string name = field_name(fields[i]);
        std::string n = name;
        // Tries name_1, name_2 and so on until one is free. Putting n back to name when a later
        // field owns the candidate makes used(n) true again, which sends the loop on to the next
        // number. With the fields FID and FID_1, the first tries FID_1, finds it claimed and
        // becomes FID_2, and the second stays FID_1.
        for (int k = 1; used(n); ++k) {
            n = name + "_" + std::to_string(k);
            // A later field of that name keeps it.
            if (std::find(original.begin() + static_cast<long>(i) + 1, original.end(), lower(n)) != original.end()) n = name;
        }
        // Collects the changes as "old → new" pairs for the closing message, so the user learns
        // which columns have another name.
        if (n != name) renamed += (renamed.empty() ? "" : "、") + name + " → " + n;
        taken.push_back(lower(n));
        out.push_back(n);
    }
    return out;
}

// ---- text formats ----

void coords(std::string& s, const Ring& pts) {
    for (size_t i = 0; i < pts.size(); ++i) {
        if (i) s += ", ";
        s += fixed_text(pts[i].x, 6) + " " + fixed_text(pts[i].y, 6);
    }
}

// Returns empty text for a record without geometry, which leaves the first CSV column blank. One
// part gives the plain type, several give the MULTI form, so the type can differ from row to row.
std::string wkt_of(const Record& r) {
    std::string s;
    if (r.empty) return "";
    if (r.kind == 1) return "POINT (" + fixed_text(r.point.x, 6) + " " + fixed_text(r.point.y, 6) + ")";
    // Appends to s rather than returning text, so s must already hold the type prefix. An outer
    // ring with one hole comes out as "((...), (...))".
    auto poly = [&](const std::vector<Ring>& rings) {
        s += "(";
        for (size_t i = 0; i < rings.size(); ++i) {
            s += i ? ", (" : "(";
            coords(s, rings[i]);
            s += ")";
        }
        s += ")";
    };
    if (r.kind == 2) {
        if (r.polygons.size() == 1) {
            s = "POLYGON ";
            poly(r.polygons[0]);
            return s;
        }
        s = "MULTIPOLYGON (";
        for (size_t k = 0; k < r.polygons.size(); ++k) {
            if (k) s += ", ";
            poly(r.polygons[k]);
        }
        return s + ")";
    }
    if (r.lines.size() == 1) {
        s = "LINESTRING (";
        coords(s, r.lines[0]);
        return s + ")";
    }
    s = "MULTILINESTRING (";
    for (size_t k = 0; k < r.lines.size(); ++k) {
        s += k ? ", (" : "(";
        coords(s, r.lines[k]);
        s += ")";
    }
    return s + ")";
}

// A CSV field, quoted when it holds a separator, a quote or a line end.
std::string csv_field(const std::string& v) {
    // WKT of a line or polygon has commas between its vertices and so gets quoted, while a point
    // stays bare. Inside quotes each quote is doubled: a"b becomes "a""b".
    if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
    std::string q = "\"";
    for (char c : v) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

std::string xml_text(const std::string& v) {
    std::string o;
    for (char c : v) {
        switch (c) {
            case '&': o += "&amp;"; break;
            case '<': o += "&lt;"; break;
            case '>': o += "&gt;"; break;
            // The double quote has to be escaped because field names are placed inside a
            // name="..." attribute as well as values inside elements.
            case '"': o += "&quot;"; break;
            default: o += c;
        }
    }
    return o;
}

void kml_coords(std::string& s, const Ring& r) {
    s += "<coordinates>";
    for (size_t i = 0; i < r.size(); ++i) {
        if (i) s += ' ';
        // Longitude comes first, then latitude, with a comma inside the pair and a blank between
        // pairs. Eight decimals of a degree are about a millimetre on the ground.
        s += fixed_text(r[i].x, 8) + "," + fixed_text(r[i].y, 8);
    }
    s += "</coordinates>";
}

// Expects coordinates already in longitude and latitude; the caller converts the layer before it
// builds the records. A record without geometry still becomes a Placemark that holds its
// attributes.
std::string kml_document(const std::vector<Record>& recs, const std::vector<DbfFieldDef>& fields) {
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n<Document>\n";
    for (const Record& r : recs) {
        s += "<Placemark>";
        if (!fields.empty()) {
            s += "<ExtendedData>";
            for (size_t i = 0; i < fields.size(); ++i)
            {
                std::string v;
                // value_of can return false and leave the refused text in v, such as the asterisks
                // of an empty number, so v is cleared before it is written. The Data element is
                // kept, which gives all Placemarks the same fields.
                if (!value_of(fields[i], r.row, i, v)) v.clear();
                s += "<Data name=\"" + xml_text(field_name(fields[i])) + "\"><value>" + xml_text(v) + "</value></Data>";
            }
            s += "</ExtendedData>";
        }
        if (!r.empty) {
            // A Placemark takes one geometry, so two or more parts must be wrapped in a
            // MultiGeometry. Holes do not count as parts: they belong to their polygon.
            size_t parts = r.kind == 2 ? r.polygons.size() : r.kind == 0 ? r.lines.size() : 1;
            if (parts > 1) s += "<MultiGeometry>";
            if (r.kind == 1) {
                s += "<Point>";
                kml_coords(s, Ring{r.point});
                s += "</Point>";
            } else if (r.kind == 0) {
                for (const Ring& l : r.lines) {
                    s += "<LineString>";
                    kml_coords(s, l);
                    s += "</LineString>";
                }
            } else {
                for (const auto& p : r.polygons) {
                    s += "<Polygon>";
                    for (size_t i = 0; i < p.size(); ++i) {
                        s += i ? "<innerBoundaryIs><LinearRing>" : "<outerBoundaryIs><LinearRing>";
                        kml_coords(s, p[i]);
                        s += i ? "</LinearRing></innerBoundaryIs>" : "</LinearRing></outerBoundaryIs>";
                    }
                    s += "</Polygon>";
                }
            }
            if (parts > 1) s += "</MultiGeometry>";
        }
        s += "</Placemark>\n";
    }
    return s + "</Document>\n</kml>\n";
}

// ---- GeoPackage ----

void le32(std::vector<uint8_t>& b, uint32_t v) {
    // Shifting the value out low byte first gives little-endian output whatever the byte order of
    // the machine.
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void le64f(std::vector<uint8_t>& b, double d) {
    uint64_t u;
    // memcpy takes the bits of the double as an integer, which a pointer cast could not do without
    // breaking the aliasing rules.
    std::memcpy(&u, &d, 8);
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(u >> (8 * i)));
}
void wkb_ring(std::vector<uint8_t>& b, const Ring& r) {
    // A ring or line body is its vertex count followed by bare x, y pairs. The byte-order mark and
    // type code belong to the enclosing geometry, so the caller writes them first.
    le32(b, static_cast<uint32_t>(r.size()));
    for (const Point2d& p : r) {
        le64f(b, p.x);
        le64f(b, p.y);
    }
}

// The GeoPackage geometry of a record: the header without envelope, then
// little-endian WKB (a point, a multi line string or a multi polygon).
std::vector<uint8_t> gpkg_blob(const Record& r, int32_t srs_id) {
    std::vector<uint8_t> b = {0x47, 0x50, 0x00, 0x01};
    le32(b, static_cast<uint32_t>(srs_id));
    b.push_back(1);
    if (r.kind == 1) {
        le32(b, 1);
        le64f(b, r.point.x);
        le64f(b, r.point.y);
        return b;
    }
    // Written as a multi geometry even for a single line, and likewise for polygons below, so that
    // each blob agrees with the MULTILINESTRING or MULTIPOLYGON type declared for the column.
    if (r.kind == 0) {
        le32(b, 5);
        le32(b, static_cast<uint32_t>(r.lines.size()));
        for (const Ring& l : r.lines) {
            b.push_back(1);
            le32(b, 2);
            wkb_ring(b, l);
        }
        return b;
    }
    le32(b, 6);
    le32(b, static_cast<uint32_t>(r.polygons.size()));
    for (const auto& p : r.polygons) {
        b.push_back(1);
        le32(b, 3);
        le32(b, static_cast<uint32_t>(p.size()));
        for (const Ring& ring : p) wkb_ring(b, ring);
    }
    return b;
}

// Holds the connection but has no destructor. write_gpkg closes it, either through its fail helper
// or just before the file is put in place.
struct Sql {
    sqlite3* db = nullptr;
    bool exec(const std::string& sql) {
        return sqlite_api().sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
};

// Table and column names cannot be bound as statement parameters, so they are spliced into the
// SQL. Doubling the quotes inside keeps a name such as a"b one identifier.
std::string quoted_name(const std::string& n) {
    std::string q = "\"";
    for (char c : n) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

// Builds the whole database in a temporary file beside the target and moves it there only at the
// very end, so a failure midway removes the temporary file and leaves whatever stood at path as it
// was. Inside, the system row, the feature table and its two catalogue entries go in before the
// records.
bool write_gpkg(const std::string& path, const std::vector<Record>& recs, const std::vector<DbfFieldDef>& fields,
                const std::string& prj, std::string& renamed, std::string& message) {
    const std::string tmp = temp_path_beside(path);
    std::string err;
    if (!create_gpkg_skeleton(tmp, err)) {
        remove_file(tmp);
        message = err.empty() ? "创建 GPKG 失败" : err;
        return false;
    }
    const SqliteApi& s = sqlite_api();
    Sql q;
    auto fail = [&](const std::string& m) {
        // The connection is closed before the file is removed, because Windows does not delete a
        // file that SQLite still holds open.
        if (q.db) s.sqlite3_close(q.db);
        remove_file(tmp);
        message = m;
        return false;
    };
    // sqlite3_open usually hands out a handle even when it fails, and that handle must be closed
    // too; fail does so whenever q.db is set.
    if (s.sqlite3_open(tmp.c_str(), &q.db) != SQLITE_OK) return fail("创建 GPKG 失败（sqlite open）");
    // The layer's system: its EPSG code where OSR is sure of it, else the
    // definition itself under a code of the file's own (a projection of the
    // user's own is no EPSG system that merely shares its method).
    int32_t srs_id = -1;
    std::string def = prj;
    SrsFacts facts = prj.empty() ? SrsFacts{} : srs_facts(prj);
    if (!prj.empty()) srs_id = facts.epsg > 0 ? facts.epsg : 100000;
    int32_t kind = 0;
    bool any = false;
    double minx = 1e300, miny = 1e300, maxx = -1e300, maxy = -1e300;
    for (const Record& r : recs) {
        // Must run before any is updated on the next line: it takes the kind of the first record
        // that has geometry, and records without geometry have no say in the layer's type.
        if (!any && !r.empty) kind = r.kind;
        any = any || !r.empty;
        auto grow = [&](const Point2d& p) {
            minx = std::min(minx, p.x);
            miny = std::min(miny, p.y);
            maxx = std::max(maxx, p.x);
            maxy = std::max(maxy, p.y);
        };
        if (r.kind == 1 && !r.empty) grow(r.point);
        for (const Ring& l : r.lines)
            for (const Point2d& p : l) grow(p);
        // Only the outer ring widens the extent, as the holes lie within it.
        for (const auto& poly : r.polygons)
            for (const Point2d& p : poly[0]) grow(p);
    }
    const char* type = kind == 1 ? "POINT" : kind == 0 ? "MULTILINESTRING" : "MULTIPOLYGON";
    // The table is named after the file: out/roads.gpkg gives "roads", and out/my.roads.gpkg gives
    // "my.roads", since only the last extension is cut.
    std::string table = path.substr(path.find_last_of('/') + 1);
    table = table.substr(0, table.rfind('.'));
    if (table.empty()) table = "features";
    sqlite3_stmt* st = nullptr;
    // One statement handle is shared by all the inserts, so each successful prepare has to be
    // followed by step, which finalizes it, before the next prepare overwrites st.
    auto prepare = [&](const std::string& sql) {
        st = nullptr;
        return s.sqlite3_prepare_v2(q.db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK;
    };
    auto step = [&]() {
        bool ok = s.sqlite3_step(st) == SQLITE_DONE;
        // Finalized on failure as well: sqlite3_close refuses to close a connection that still has
        // an open statement, and fail would then be unable to release the file.
        s.sqlite3_finalize(st);
        st = nullptr;
        return ok;
    };
    // SQLITE_TRANSIENT makes SQLite take its own copy at once. The values bound in the record loop
    // are locals that are gone by the time step runs.
    auto text = [&](int i, const std::string& v) { s.sqlite3_bind_text(st, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT); };
    // All that follows is one transaction, which spares a disk sync for each inserted row.
    if (!q.exec("BEGIN")) return fail("GPKG 写要素失败");
    // Layers without a definition (-1) and those in EPSG 4326 add no row of their own here.
    if (srs_id > 0 && srs_id != 4326) {
        std::string name = facts.name.empty() ? "EPSG:" + std::to_string(srs_id) : facts.name;
        if (!prepare("INSERT OR REPLACE INTO gpkg_spatial_ref_sys VALUES (?,?,?,?,?,'')")) return fail("GPKG 初始化失败: spatial_ref_sys");
        text(1, name);
        s.sqlite3_bind_int(st, 2, srs_id);
        text(3, facts.epsg > 0 ? "EPSG" : "NONE");
        s.sqlite3_bind_int(st, 4, srs_id);
        text(5, def);
        if (!step()) return fail("GPKG 初始化失败: spatial_ref_sys");
    }
    std::string cols = "fid INTEGER PRIMARY KEY AUTOINCREMENT, geom " + std::string(type);
    const std::vector<std::string> names = gpkg_column_names(fields, renamed);
    for (size_t i = 0; i < fields.size(); ++i) {
        const char t = type_of(fields[i]);
        // Only type N without decimals becomes INTEGER. N with 2 decimals is REAL, and so is F
        // whatever its decimals.
        const char* sqlt = t == 'N' || t == 'F' ? (fields[i].decimals == 0 && t == 'N' ? "INTEGER" : "REAL")
                           : t == 'D'          ? "DATE"
                           : t == 'L'          ? "BOOLEAN"
                                               : "TEXT";
        cols += ", " + quoted_name(names[i]) + " " + sqlt;
    }
    if (!q.exec("CREATE TABLE " + quoted_name(table) + " (" + cols + ")")) return fail("GPKG 建表失败（字段名无效或重复）");
    if (!prepare("INSERT INTO gpkg_contents (table_name, data_type, identifier, description, min_x, min_y, max_x, max_y, srs_id)"
                 " VALUES (?,'features',?,'',?,?,?,?,?)"))
        return fail("GPKG 初始化失败: gpkg_contents");
    text(1, table);
    text(2, table);
    s.sqlite3_bind_double(st, 3, minx);
    s.sqlite3_bind_double(st, 4, miny);
    s.sqlite3_bind_double(st, 5, maxx);
    s.sqlite3_bind_double(st, 6, maxy);
    s.sqlite3_bind_int(st, 7, srs_id);
    if (!step()) return fail("GPKG 初始化失败: gpkg_contents");
    if (!prepare("INSERT INTO gpkg_geometry_columns VALUES (?,'geom',?,?,0,0)")) return fail("GPKG 初始化失败: gpkg_geometry_columns");
    text(1, table);
    text(2, type);
    s.sqlite3_bind_int(st, 3, srs_id);
    if (!step()) return fail("GPKG 初始化失败: gpkg_geometry_columns");
    // The NULL lets SQLite number fid itself, in record order. The first placeholder is the
    // geometry, so field i binds to parameter i + 2; two fields give VALUES (NULL, ?, ?, ?).
    std::string ins = "INSERT INTO " + quoted_name(table) + " VALUES (NULL, ?";
    for (size_t i = 0; i < fields.size(); ++i) ins += ", ?";
    ins += ")";
    for (const Record& r : recs) {
        // Prepared anew for each record because step finalizes the statement. It also means no
        // binding from the previous record can linger in a parameter left unbound.
        if (!prepare(ins)) return fail("GPKG 写要素失败");
        std::vector<uint8_t> blob;
        // A record without geometry leaves parameter 1 unbound, which stores NULL in geom while
        // the attributes are still written.
        if (!r.empty) {
            blob = gpkg_blob(r, srs_id);
            s.sqlite3_bind_blob(st, 1, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
        }
        for (size_t i = 0; i < fields.size(); ++i) {
            // No value stays unbound, a NULL: an empty number is not zero,
            // a blank text not "". A number goes in as its text, which the
            // column's affinity stores as the integer or real it spells,
            // every digit kept.
            std::string v;
            if (!value_of(fields[i], r.row, i, v)) continue;
            if (type_of(fields[i]) == 'L') s.sqlite3_bind_int(st, static_cast<int>(i) + 2, v == "T" ? 1 : 0);
            else text(static_cast<int>(i) + 2, v);
        }
        if (!step()) return fail("GPKG 写要素失败");
    }
    if (!q.exec("COMMIT")) return fail("GPKG 写要素失败");
    // The database has to be closed before the move, so that everything is in the file and nothing
    // holds it open. Clearing q.db afterwards stops fail from closing the same connection twice.
    bool closed_ok = s.sqlite3_close(q.db) == SQLITE_OK;
    q.db = nullptr;
    if (!closed_ok || !commit_file(tmp, path)) return fail("写入输出文件失败（磁盘已满或无写权限）：" + path);
    return true;
}

// KML coordinates are WGS 84 longitude and latitude: every vertex of the
// layer, holes included, comes out of its own system into them.
bool layer_to_wgs84(VectorLayer& layer, std::string& message) {
    // The vertices are copied into one flat list and converted in a single call. The layer is
    // changed only after that succeeds, so a failed conversion leaves its coordinates alone.
    std::vector<Point2d> all;
    for (const VectorFeature& f : layer.features) {
        all.insert(all.end(), f.points.begin(), f.points.end());
        for (const Ring& h : f.parts) all.insert(all.end(), h.begin(), h.end());
    }
    if (!points_to_wgs84(layer.prj, all, message)) return false;
    // The write-back must visit points and holes in the same order as the gathering loop above,
    // since k is the only link between a vertex and its converted position.
    size_t k = 0;
    for (VectorFeature& f : layer.features) {
        for (Point2d& p : f.points) p = all[k++];
        for (Ring& h : f.parts)
            for (Point2d& p : h) p = all[k++];
    }
    return true;
}

}  // namespace

namespace {
// The output under the chosen format's extension: a GeoPackage named .shp
// would be taken for a Shapefile by every program that opens it.
std::string with_format_extension(const std::string& out, int format) {
    // Indexed by the format number, so the order must match the branches of tool_vector_convert,
    // and the caller must have brought format into 0 to 5.
    static const char* const kExt[] = {".shp", ".gpkg", ".kml", ".dxf", ".csv", ".txt"};
    const std::filesystem::path p(out);
    std::string ext = p.extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The comparison ignores case, so ROADS.SHP is kept as given for format 0. For format 1,
    // roads.shp becomes roads.gpkg, and a bare roads gets the extension added.
    if (ext == kExt[format]) return out;
    std::filesystem::path q = p;
    q.replace_extension(kExt[format]);
    return q.string();
}
}  // namespace

// Settles the output name, reads the layer and hands it to the writer for the format: 0 Shapefile,
// 1 GeoPackage, 2 KML, 3 DXF, 4 CSV with WKT, 5 plain coordinates. The message carries the reason
// on failure, and on success the confirmation with any changed file name, renamed fields and code
// page note.
bool tool_vector_convert(const std::string& in, const std::string& out_given, int format, std::string& message) {
    message.clear();
    // An unknown number falls back to Shapefile. This has to come before the extension lookup,
    // which uses format as an array index.
    if (format < 0 || format >= 6) format = 0;
    const std::string out = with_format_extension(out_given, format);
    // Said when the name was not the format's: the user finds the file.
    const std::string named = out == out_given ? std::string() : "（输出文件：" + out + "）";
    // Checked against the corrected name, not the one given: with input a.shp, output a.kml and
    // format 0, the file to be written is a.shp, the input itself.
    if (refuse_output_over_input(out, {in}, message)) return false;
    VectorLayer layer;
    if (!read_layer(in, layer, message)) return false;
    message.clear();
    if (layer.features.empty()) {
        message = "读取矢量失败（文件为空）: " + in;
        return false;
    }
    if (format == 0) {
        // The same set under another name: geometry, fields, rows, .prj and
        // code page as they are.
        OpResult r;
        r.fields = layer.fields;
        r.shape_type = shape_type_of(layer.features);
        // Geometry and row are pushed together for each span, so the two lists stay aligned by
        // index. This branch returns before any recoding, which keeps the text bytes as they were
        // read.
        for (const RecordSpan& span : record_spans(layer.features)) {
            r.geometries.push_back(record_geometry(layer.features, span));
            r.rows.push_back(layer.features[span.first].attrs);
        }
        if (!write_op_result(in, out, r, layer.prj, message)) return false;
        message = "矢量转换完成" + named;
        return true;
    }
    // Every other format holds UTF-8 text; texts the layer's page does not
    // decode are read by what they are.
    std::string note;
    const std::string page = unify_codepages({&layer.features}, {&layer.fields}, {layer_codepage(in, layer.features)},
                                             {std::filesystem::path(in).filename().string()}, note);
    recode_texts(layer.features, layer.fields, page, "UTF-8");
    if (format == 2 && !layer_to_wgs84(layer, message)) return false;
    // Comes after recoding and reprojection because records_of copies the coordinates; a later
    // change to the layer would not reach the records.
    std::vector<Record> recs = records_of(layer.features);
    bool ok = true;
    if (format == 1) {
        if (!load_gpkg_sqlite()) {
            message = "sqlite3.dll 不可用";
            return false;
        }
        std::string renamed;
        ok = write_gpkg(out, recs, layer.fields, layer.prj, renamed, message);
        if (!renamed.empty()) note = "（字段改名：" + renamed + "）" + note;
    } else if (format == 2) {
        ok = write_file_committed(out, kml_document(recs, layer.fields), "无法创建 KML 文件", message);
    } else if (format == 3) {
        // Drawings hold outlines: every ring and line part as its own entity.
        std::vector<ExportGeometry> geoms;
        for (const Record& r : recs) {
            // A drawing entity here carries no attributes, so a record without geometry has
            // nothing to contribute and is skipped.
            if (r.empty) continue;
            if (r.kind == 1) geoms.push_back({1, {r.point}});
            for (const Ring& l : r.lines) geoms.push_back({0, l});
            for (const auto& p : r.polygons)
                for (const Ring& ring : p) geoms.push_back({2, ring});
        }
        ok = export_dxf(out, geoms, message);
    } else if (format == 4) {
        std::string text = "WKT";
        for (const DbfFieldDef& f : layer.fields) text += "," + csv_field(field_name(f));
        text += '\n';
        for (const Record& r : recs) {
            text += csv_field(wkt_of(r));
            for (size_t i = 0; i < layer.fields.size(); ++i) {
                std::string v;
                // The comma is written even when there is no value, so each row has as many
                // columns as the header.
                text += "," + (value_of(layer.fields[i], r.row, i, v) ? csv_field(v) : std::string());
            }
            text += '\n';
        }
        ok = write_file_committed(out, text, "无法创建 CSV 文件", message);
    } else {
        std::string text;
        for (const Record& r : recs) {
            // Each record gives one line with the vertices of all its parts run together and no
            // attributes. A record without geometry gives a blank line, so line numbers still
            // match record numbers.
            Ring all;
            if (r.kind == 1 && !r.empty) all.push_back(r.point);
            for (const Ring& l : r.lines) all.insert(all.end(), l.begin(), l.end());
            for (const auto& p : r.polygons)
                for (const Ring& ring : p) all.insert(all.end(), ring.begin(), ring.end());
            coords(text, all);
            text += '\n';
        }
        ok = write_file_committed(out, text, "无法创建坐标文本文件", message);
    }
    // The writer that failed has already put its reason in message, so it must not be overwritten
    // by the success text below.
    if (!ok) return false;
    message = "矢量转换完成" + named + note;
    return true;
}

}  // namespace lq
