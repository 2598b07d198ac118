/*
 * Exports feature lists to DXF, KML, GeoPackage and Shapefile, and creates an empty GeoPackage or
 * shapefile. Kind 1 is a point, kind 0 a line, and other kinds are rings, closed on output when
 * they have three or more points. DXF and KML collect text in a TextOut, GeoPackage fills a
 * database through bound statements, and both move a temporary file to the target only once it is
 * closed without error. Feature Shapefiles go to write_shp_layer; the empty one is built byte by
 * byte here. load_gpkg_sqlite must succeed before the first database call.
 */
#include "core/vector/vector_export.h"

#include "core/crs/builtin_wkt.h"
#include "core/crs/osr_ops.h"
#include "core/platform/platform.h"
#include "core/proj/sqlite_api.h"
#include "core/text/numbers.h"
#include "core/vector/shp_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace lq {

namespace {

const char* kWgs84Gpkg =
    "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
    "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]]";

bool is_closed(const Ring& r) {
    return !r.empty() && r.front().x == r.back().x && r.front().y == r.back().y;
}

// A text file written through a temporary name; every write checked.
class TextOut {
public:
    explicit TextOut(const std::string& target) : target_(target), tmp_(temp_path_beside(target)) {
        f_ = std::fopen(tmp_.c_str(), "wb");
    }
    // Without a successful commit the temporary file is closed and removed, so an early return
    // from an exporter needs no cleanup.
    ~TextOut() {
        if (f_) std::fclose(f_);
        if (!committed_) remove_file(tmp_);
    }
    bool opened() const { return f_ != nullptr; }
    // A value that cannot be written fails the file like a short write.
    void fail() { bad_ = true; }
    std::string buf;
    void maybe_flush() {
        if (buf.size() >= (1u << 20)) flush();
    }
    // Writes the rest, closes, then moves the file to its target, in this order, so that a file
    // with a failed write or a refused value never replaces an existing target. f_ is cleared
    // because fclose ends the handle even when it reports an error.
    bool commit() {
        flush();
        bool ok = !bad_ && std::fflush(f_) == 0 && !std::ferror(f_);
        ok = (std::fclose(f_) == 0) && ok;
        f_ = nullptr;
        if (ok) ok = commit_file(tmp_, target_);
        committed_ = ok;
        return ok;
    }

private:
    void flush() {
        if (!buf.empty() && std::fwrite(buf.data(), 1, buf.size(), f_) != buf.size()) bad_ = true;
        buf.clear();
    }
    std::string target_, tmp_;
    std::FILE* f_ = nullptr;
    bool bad_ = false;
    bool committed_ = false;
};

// "%.6f" that no locale can change; a value that is no coordinate fails the file.
void put_fixed6(TextOut& out, double v) {
    if (!append_coordinate(out.buf, v, 6)) out.fail();
}

std::string write_failed(const std::string& path) { return "写入输出文件失败（磁盘已满或无写权限）：" + path; }

// Lowest byte first on any machine, as the blobs declare; 4326 becomes E6 10 00 00.
void le32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void le64f(std::vector<uint8_t>& b, double d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    for (int i = 0; i < 8; ++i) b.push_back(uint8_t(u >> (8 * i)));
}

// Creates the system tables and the two rows, -1 and 0, for undefined systems. An export without
// an EPSG number refers to -1, so that row must exist. The application id is the letters GPKG read
// as one number, 0x47504B47.
const char* gpkg_schema =
    "PRAGMA application_id = 1196444487; PRAGMA user_version = 10300;"
    "CREATE TABLE gpkg_spatial_ref_sys (srs_name TEXT NOT NULL, srs_id INTEGER NOT NULL PRIMARY KEY,"
    " organization TEXT NOT NULL, organization_coordsys_id INTEGER NOT NULL, definition TEXT NOT NULL,"
    " description TEXT);"
    "INSERT INTO gpkg_spatial_ref_sys VALUES ('Undefined cartesian SRS',-1,'NONE',-1,'undefined',"
    "'undefined cartesian coordinate reference system');"
    "INSERT INTO gpkg_spatial_ref_sys VALUES ('Undefined geographic SRS',0,'NONE',0,'undefined',"
    "'undefined geographic coordinate reference system');"
    "CREATE TABLE gpkg_contents (table_name TEXT NOT NULL PRIMARY KEY, data_type TEXT NOT NULL,"
    " identifier TEXT UNIQUE, description TEXT DEFAULT '', last_change DATETIME NOT NULL DEFAULT"
    " (strftime('%Y-%m-%dT%H:%M:%fZ','now')), min_x DOUBLE, min_y DOUBLE, max_x DOUBLE,"
    " max_y DOUBLE, srs_id INTEGER);"
    "CREATE TABLE gpkg_geometry_columns (table_name TEXT NOT NULL, column_name TEXT NOT NULL,"
    " geometry_type_name TEXT NOT NULL, srs_id INTEGER NOT NULL, z TINYINT NOT NULL,"
    " m TINYINT NOT NULL, PRIMARY KEY(table_name, column_name));";

bool exec(sqlite3* db, const char* sql, std::string& message) {
    const SqliteApi& s = sqlite_api();
    char* err = nullptr;
    if (s.sqlite3_exec(db, sql, nullptr, nullptr, &err) == SQLITE_OK) return true;
    message = std::string("GPKG 初始化失败: ") + (err ? err : "");
    // SQLite allocates the error text, so it is copied into message and then freed with SQLite's
    // own function. That function is tested for null because load_gpkg_sqlite does not ask for it.
    if (err && s.sqlite3_free) s.sqlite3_free(err);
    return false;
}

// One statement with bound texts and numbers: nothing from outside ever
// becomes SQL text.
struct Stmt {
    // Null after a failed prepare: the binds then do nothing and run() returns false, so a chain
    // of calls needs one check at its end.
    sqlite3_stmt* st = nullptr;
    Stmt(sqlite3* db, const char* sql) {
        if (sqlite_api().sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) st = nullptr;
    }
    ~Stmt() {
        if (st) sqlite_api().sqlite3_finalize(st);
    }
    Stmt& text(int i, const std::string& v) {
        // SQLITE_TRANSIENT makes SQLite copy the text, so v may be gone before run(). Parameter
        // numbers start at 1.
        if (st) sqlite_api().sqlite3_bind_text(st, i, v.c_str(), int(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& num(int i, double v) {
        if (st) sqlite_api().sqlite3_bind_double(st, i, v);
        return *this;
    }
    Stmt& integer(int i, int v) {
        if (st) sqlite_api().sqlite3_bind_int(st, i, v);
        return *this;
    }
    bool run() { return st && sqlite_api().sqlite3_step(st) == SQLITE_DONE; }
};

// What a killed run of a reused process id left under a new name: SQLite
// would open it as a database of its own. The name stays claimed.
void clear_sqlite_leftovers(const std::string& p) {
    for (const char* s : {"", "-journal", "-wal", "-shm"}) ::unlink((p + s).c_str());
}

void remove_sqlite_file(const std::string& p) {
    clear_sqlite_leftovers(p);
    release_temp_path(p);
}

bool write_whole_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fflush(f) == 0;
    // fclose stands first so that it runs after a failed write too; its result counts as well.
    return (std::fclose(f) == 0) && ok;
}

}  // namespace

// An empty list gives a file with an empty ENTITIES section, not an error. Features without points
// are skipped and use up no handle.
bool export_dxf(const std::string& path, const std::vector<ExportGeometry>& geoms, std::string& error) {
    TextOut out(path);
    if (!out.opened()) {
        error = "无法创建 DXF 文件";
        return false;
    }
    std::string& b = out.buf;
    b += "0\nSECTION\n2\nENTITIES\n";
    unsigned handle = 1;
    char hex[16];
    for (const auto& g : geoms) {
        if (g.points.empty()) continue;
        std::snprintf(hex, sizeof hex, "%X", handle++);
        if (g.kind == 1) {
            b += "0\nPOINT\n5\n";
            b += hex;
            b += "\n8\n0\n10\n";
            put_fixed6(out, g.points[0].x);
            b += "\n20\n";
            put_fixed6(out, g.points[0].y);
            b += "\n";
        } else {
            const bool ring = g.kind != 0;
            b += "0\nPOLYLINE\n5\n";
            b += hex;
            // Group 66 announces that vertices follow; group 70 is 1 for a closed polyline and 0
            // for an open one.
            b += ring ? "\n8\n0\n66\n1\n70\n1\n" : "\n8\n0\n66\n1\n70\n0\n";
            auto vertex = [&](const Point2d& p) {
                b += "0\nVERTEX\n8\n0\n10\n";
                put_fixed6(out, p.x);
                b += "\n20\n";
                put_fixed6(out, p.y);
                b += "\n";
            };
            for (const auto& p : g.points) vertex(p);
            if (ring && g.points.size() >= 3 && !is_closed(g.points)) vertex(g.points.front());
            b += "0\nSEQEND\n";
        }
        out.maybe_flush();
    }
    b += "0\nENDSEC\n0\nEOF\n";
    if (!out.commit()) {
        error = write_failed(path);
        return false;
    }
    return true;
}

bool points_to_wgs84(const std::string& srs_wkt, std::vector<Point2d>& points, std::string& message) {
    if (srs_wkt.empty()) {
        // Without a definition the numbers are accepted as degrees if they all fit the range. The
        // test negates "inside" so that a NaN, for which each comparison is false, is refused too.
        for (const Point2d& p : points)
            if (!(std::fabs(p.x) <= 180.0 && std::fabs(p.y) <= 90.0)) {
                message = "KML 须为 WGS 84 经纬度：数据没有坐标系定义（.prj），无法换算";
                return false;
            }
        return true;
    }
    std::string why;
    if (!transform_points_ogr(srs_wkt, kWgs84Gpkg, points, why)) {
        message = "KML 须为 WGS 84 经纬度：" + why;
        return false;
    }
    return true;
}

namespace {
// KML holds WGS 84 longitude and latitude and nothing else.
bool kml_lonlat(const std::vector<ExportGeometry>& geoms, const std::string& srs_wkt,
                std::vector<ExportGeometry>& out, std::string& message) {
    out = geoms;
    // All points go through one transform call as a flat list. The loop below walks the copy in
    // the same order, so k finds the converted value of each point; the transform has to keep
    // number and order.
    std::vector<Point2d> all;
    for (const auto& g : geoms) all.insert(all.end(), g.points.begin(), g.points.end());
    if (!points_to_wgs84(srs_wkt, all, message)) return false;
    size_t k = 0;
    for (auto& g : out)
        for (auto& p : g.points) p = all[k++];
    return true;
}
}  // namespace

bool export_kml(const std::string& path, const std::vector<ExportGeometry>& input, std::string& message,
                const std::string& srs_wkt) {
    if (input.empty()) {
        message = "无要素可写";
        return false;
    }
    std::vector<ExportGeometry> geoms;
    // Converted before the output is opened, so data that cannot be turned into degrees creates no
    // file.
    if (!kml_lonlat(input, srs_wkt, geoms, message)) return false;
    TextOut out(path);
    if (!out.opened()) {
        message = "无法创建 KML 文件";
        return false;
    }
    std::string& b = out.buf;
    b += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n"
         "<Document>\n";
    for (size_t i = 0; i < geoms.size(); ++i) {
        const auto& g = geoms[i];
        if (g.points.empty()) continue;
        // The name is the place in the input list, not a running count: with an empty second
        // feature out of three, the names are 1 and 3.
        b += "<Placemark><name>" + std::to_string(i + 1) + "</name>\n";
        // Nine decimals of a degree are a tenth of a millimetre: the
        // transformed positions keep what the data had.
        auto coord = [&](const Point2d& p) {
            if (!append_coordinate(b, p.x, 9)) out.fail();
            b += ",";
            if (!append_coordinate(b, p.y, 9)) out.fail();
            b += ",0";
        };
        if (g.kind == 1) {
            b += "<Point><coordinates>";
            coord(g.points[0]);
            b += "</coordinates></Point>\n";
        } else {
            const bool ring = g.kind != 0;
            b += ring ? "<Polygon><outerBoundaryIs><LinearRing><coordinates>\n"
                      : "<LineString><coordinates>\n";
            for (const auto& p : g.points) {
                coord(p);
                b += "\n";
            }
            // KML rings must repeat their first point.
            if (ring && g.points.size() >= 3 && !is_closed(g.points)) {
                coord(g.points.front());
                b += "\n";
            }
            b += ring ? "</coordinates></LinearRing></outerBoundaryIs></Polygon>\n"
                      : "</coordinates></LineString>\n";
        }
        b += "</Placemark>\n";
        out.maybe_flush();
    }
    b += "</Document>\n</kml>\n";
    if (!out.commit()) {
        message = write_failed(path);
        return false;
    }
    message = "KML 写出完成";
    return true;
}

// An 8-byte GeoPackage header, then the geometry as little-endian WKB. The header holds the
// letters GP, version 0, flags 1 (little-endian, no envelope) and the system id, which has to
// match the one in the tables. An open ring of 3 points takes 8 + 1 + 4 + 4 + 4 + 4 * 16 = 85
// bytes.
std::vector<uint8_t> gpkg_geometry_blob(const ExportGeometry& g, int32_t srs_id) {
    std::vector<uint8_t> b = {0x47, 0x50, 0x00, 0x01};
    le32(b, uint32_t(srs_id));
    b.push_back(1);
    if (g.kind == 1) {
        le32(b, 1);
        const Point2d p = g.points.empty() ? Point2d{} : g.points[0];
        le64f(b, p.x);
        le64f(b, p.y);
        return b;
    }
    const bool ring = g.kind != 0;
    const bool close = ring && g.points.size() >= 3 && !is_closed(g.points);
    // WKB type 3 is a polygon, 2 a line string. Only a polygon has a ring count, here 1, before
    // its point count.
    le32(b, ring ? 3 : 2);
    if (ring) le32(b, 1);
    le32(b, uint32_t(g.points.size() + (close ? 1 : 0)));
    for (const auto& p : g.points) {
        le64f(b, p.x);
        le64f(b, p.y);
    }
    if (close) {
        le64f(b, g.points.front().x);
        le64f(b, g.points.front().y);
    }
    return b;
}

bool load_gpkg_sqlite() {
    if (!load_sqlite()) return false;
    const SqliteApi& s = sqlite_api();
    // Checks each function this code calls without a null test of its own, so the exporters need
    // none.
    return s.sqlite3_open && s.sqlite3_exec && s.sqlite3_close && s.sqlite3_prepare_v2 &&
           s.sqlite3_bind_blob && s.sqlite3_step && s.sqlite3_finalize && s.sqlite3_reset &&
           s.sqlite3_bind_text && s.sqlite3_bind_double && s.sqlite3_bind_int;
}

bool export_gpkg(const std::string& path, const std::vector<ExportGeometry>& geoms,
                 std::string& message, int32_t srs_epsg, const std::string& srs_wkt) {
    // Pointers into geoms, leaving out features without points. The bounds below rely on that:
    // each row has at least one point, which replaces the start values of 1e300.
    std::vector<const ExportGeometry*> rows;
    for (const auto& g : geoms)
        if (!g.points.empty()) rows.push_back(&g);
    if (rows.empty()) {
        message = "无要素可写";
        return false;
    }
    if (!load_gpkg_sqlite()) {
        message = "sqlite3.dll 不可用";
        return false;
    }
    const SqliteApi& s = sqlite_api();
    // Kinds other than 0 and 1 all count as rings, so kinds 2 and 3 together are not mixed. A real
    // mixture needs the general type name GEOMETRY.
    auto kind_of = [](const ExportGeometry* g) { return g->kind == 0 || g->kind == 1 ? g->kind : 2; };
    const int first = kind_of(rows[0]);
    bool mixed = false;
    double minx = 1e300, miny = 1e300, maxx = -1e300, maxy = -1e300;
    for (const auto* g : rows) {
        mixed = mixed || kind_of(g) != first;
        for (const auto& p : g->points) {
            minx = std::min(minx, p.x);
            miny = std::min(miny, p.y);
            maxx = std::max(maxx, p.x);
            maxy = std::max(maxy, p.y);
        }
    }
    const char* type_name = mixed ? "GEOMETRY" : first == 1 ? "POINT" : first == 2 ? "POLYGON" : "LINESTRING";
    // Numbers of 0 or below become -1, the undefined Cartesian row that the schema inserts.
    const int32_t srs_id = srs_epsg > 0 ? srs_epsg : -1;

    // Built whole under a temporary name: a failure never touches an existing
    // file of the target's name.
    const std::string tmp = temp_path_beside(path);
    clear_sqlite_leftovers(tmp);
    sqlite3* db = nullptr;
    if (s.sqlite3_open(tmp.c_str(), &db) != SQLITE_OK || !db) {
        // sqlite3_open can hand back a handle even when it fails, and that handle must be closed
        // too.
        if (db) s.sqlite3_close(db);
        remove_sqlite_file(tmp);
        message = "创建 GPKG 失败（sqlite open）";
        return false;
    }
    // m may be message itself, as in the calls after exec; the assignment then changes nothing and
    // the text from exec is kept.
    auto fail = [&](const std::string& m) {
        s.sqlite3_close(db);
        remove_sqlite_file(tmp);
        message = m;
        return false;
    };
    // One transaction spans the schema and all rows, so SQLite does not commit each insert by
    // itself; it ends with the COMMIT below.
    if (!exec(db, "BEGIN", message) || !exec(db, gpkg_schema, message)) return fail(message);
    {
        Stmt wgs(db, "INSERT INTO gpkg_spatial_ref_sys VALUES ('WGS 84 geodetic',4326,'EPSG',4326,?,"
                     "'longitude/latitude coordinates in decimal degrees on the WGS 84 spheroid')");
        if (!wgs.text(1, kWgs84Gpkg).run()) return fail("GPKG 初始化失败: spatial_ref_sys");
        // The 4326 row was just inserted and srs_id is the primary key, so a second one would
        // fail.
        if (srs_id > 0 && srs_id != 4326) {
            std::string def = srs_wkt;
            // The definition is the given WKT, else the built-in one for the number, else the word
            // "undefined". If no name can be read from it, the row is named by its EPSG number.
            if (def.empty() && !epsg_to_builtin_wkt(srs_id, def)) def = "undefined";
            std::string name = wkt_cs_name(def);
            if (name.empty()) name = "EPSG:" + std::to_string(srs_id);
            Stmt srs(db, "INSERT INTO gpkg_spatial_ref_sys VALUES (?,?,'EPSG',?,?,'')");
            if (!srs.text(1, name).integer(2, srs_id).integer(3, srs_id).text(4, def).run())
                return fail("GPKG 初始化失败: spatial_ref_sys");
        }
        Stmt contents(db, "INSERT INTO gpkg_contents (table_name, data_type, identifier, description,"
                          " min_x, min_y, max_x, max_y, srs_id) VALUES"
                          " ('features','features','features','',?,?,?,?,?)");
        if (!contents.num(1, minx).num(2, miny).num(3, maxx).num(4, maxy).integer(5, srs_id).run())
            return fail("GPKG 初始化失败: gpkg_contents");
        Stmt cols(db, "INSERT INTO gpkg_geometry_columns VALUES ('features','geom',?,?,0,0)");
        if (!cols.text(1, type_name).integer(2, srs_id).run())
            return fail("GPKG 初始化失败: gpkg_geometry_columns");
    }
    if (!exec(db, "CREATE TABLE features (fid INTEGER PRIMARY KEY AUTOINCREMENT, geom BLOB);", message))
        return fail(message);
    {
        // Prepared once and reset after each row. The block ends before COMMIT and the close that
        // follows, as a statement not yet finalized would make sqlite3_close return SQLITE_BUSY.
        Stmt ins(db, "INSERT INTO features(geom) VALUES(?)");
        if (!ins.st) return fail("GPKG prepare 失败");
        for (const auto* g : rows) {
            const std::vector<uint8_t> blob = gpkg_geometry_blob(*g, srs_id);
            // SQLITE_STATIC makes no copy, so blob has to live through the step. The next pass
            // binds its own blob before it steps again.
            s.sqlite3_bind_blob(ins.st, 1, blob.data(), int(blob.size()), SQLITE_STATIC);
            const int rc = s.sqlite3_step(ins.st);
            s.sqlite3_reset(ins.st);
            if (rc != SQLITE_DONE) return fail("GPKG 写要素失败");
        }
    }
    if (!exec(db, "COMMIT", message)) return fail("GPKG 写要素失败");
    // Closed before the move, so that the database is complete when it gets the target's name.
    if (s.sqlite3_close(db) != SQLITE_OK) {
        remove_sqlite_file(tmp);
        message = write_failed(path);
        return false;
    }
    if (!commit_file(tmp, path)) {
        remove_sqlite_file(tmp);
        message = write_failed(path);
        return false;
    }
    message = "GPKG 写出完成";
    return true;
}

bool export_shp(const std::string& path, const std::vector<ExportGeometry>& geoms, std::string& message) {
    if (geoms.empty()) {
        message = "无要素可写";
        return false;
    }
    auto kind_of = [](const ExportGeometry& g) { return g.kind == 0 || g.kind == 1 ? g.kind : 2; };
    // A Shapefile holds one geometry type, so the first feature decides and the others are counted
    // and left out. From a line, a point and a line, two lines are written and skipped is 1.
    const int kind = kind_of(geoms[0]);
    const int32_t type = shp_type_for_kind(kind);
    std::vector<OutputGeometry> out;
    size_t skipped = 0;
    for (const auto& g : geoms) {
        if (kind_of(g) != kind) {
            ++skipped;
            continue;
        }
        OutputGeometry o;
        // A feature of the right kind but without points stays in the list; the writer makes it a
        // Null shape.
        o.parts.push_back(g.points);
        out.push_back(std::move(o));
    }
    // No fields, rows, projection or code page are passed on: the .dbf then has a 33-byte header
    // and one-byte records, and no .prj or .cpg is written.
    std::string err;
    // Each ring is a polygon of its own (the list does not tie holes to
    // their outer rings), so the writer makes every one clockwise.
    if (!write_shp_layer(path, type, out, {}, {}, "", err, nullptr)) {
        message = err;
        return false;
    }
    message = "SHP 写出完成";
    if (skipped) message += "（另有 " + std::to_string(skipped) + " 个其他类型的要素未写出）";
    return true;
}

bool create_gpkg_skeleton(const std::string& path, std::string& error) {
    if (!load_gpkg_sqlite()) {
        error = "sqlite3.dll 不可用";
        return false;
    }
    const SqliteApi& s = sqlite_api();
    const std::string tmp = temp_path_beside(path);
    sqlite3* db = nullptr;
    if (s.sqlite3_open(tmp.c_str(), &db) != SQLITE_OK || !db) {
        if (db) s.sqlite3_close(db);
        remove_sqlite_file(tmp);
        error = "创建 GPKG 失败（sqlite open）";
        return false;
    }
    bool ok = exec(db, gpkg_schema, error);
    if (ok) {
        Stmt wgs(db, "INSERT INTO gpkg_spatial_ref_sys VALUES ('WGS 84',4326,'EPSG',4326,?,'')");
        ok = wgs.text(1, kWgs84Gpkg).run();
        if (!ok) error = "GPKG 初始化失败: spatial_ref_sys";
    }
    // The close comes first in the expression so that it happens after a failure as well; only a
    // database that closed cleanly is moved to its target name.
    ok = (s.sqlite3_close(db) == SQLITE_OK) && ok;
    if (ok) ok = commit_file(tmp, path);
    if (!ok) remove_sqlite_file(tmp);
    return ok;
}

// The vector starts as zeros, so the boxes stay zero. 27 0A is 9994 in big-endian order; the
// length is big-endian too and counts 16-bit words, while the version 1000 and the type are
// little-endian.
std::vector<uint8_t> shp_header_bytes(int32_t shape_type, int32_t length_words) {
    std::vector<uint8_t> h(100, 0);
    h[2] = 0x27;
    h[3] = 0x0A;
    for (int i = 0; i < 4; ++i) h[24 + i] = uint8_t(uint32_t(length_words) >> (24 - 8 * i));
    for (int i = 0; i < 4; ++i) h[28 + i] = uint8_t(1000u >> (8 * i));
    for (int i = 0; i < 4; ++i) h[32 + i] = uint8_t(uint32_t(shape_type) >> (8 * i));
    return h;
}

bool create_empty_shapefile(const std::string& path, int32_t shape_type, std::string& error) {
    if (path.empty()) {
        error = "path encode failed";
        return false;
    }
    // 11, 13 and 15 are the Z forms of point, polyline and polygon.
    if (shape_type != 11 && shape_type != 13 && shape_type != 15) {
        error = "bad shpType";
        return false;
    }
    if (path.size() < 3) {
        error = "write .shp failed";
        return false;
    }
    // Drops three characters and keeps the dot: "a/b.shp" gives "a/b.", to which shx and dbf are
    // added.
    const std::string stem = path.substr(0, path.size() - 3);
    // 50 words are the 100 bytes of the header alone. Without records .shp and .shx are equal, so
    // one header serves both.
    const std::vector<uint8_t> header = shp_header_bytes(shape_type, 50);
    if (!write_whole_file(path, header)) {
        error = "write .shp failed";
        return false;
    }
    if (!write_whole_file(stem + "shx", header)) {
        error = "write .shx failed";
        return false;
    }
    std::time_t now = std::time(nullptr);
    std::tm lt{};
    localtime_r(&now, &lt);
    // 66 bytes: a 32-byte header, one 32-byte field descriptor, the 0x0D that ends the header and
    // the 0x1A that ends the file. Bytes 4 to 7, the record count, stay zero.
    std::vector<uint8_t> dbf(66, 0);
    dbf[0] = 3;
    dbf[1] = uint8_t(lt.tm_year);
    dbf[2] = uint8_t(lt.tm_mon + 1);
    dbf[3] = uint8_t(lt.tm_mday);
    // Low bytes of two 16-bit lengths: the header has 32 + 32 + 1 = 65 bytes, and a record has the
    // deletion mark plus 16, which is 17.
    dbf[8] = 65;
    dbf[10] = 17;
    std::memcpy(&dbf[32], "CODE", 4);
    // The descriptor starts at 32, with its type at offset 11 and its length at offset 16, hence
    // 43 and 48.
    dbf[43] = 'C';
    dbf[48] = 16;
    dbf[64] = 0x0D;
    dbf[65] = 0x1A;
    if (!write_whole_file(stem + "dbf", dbf)) {
        error = "write .dbf failed";
        return false;
    }
    return true;
}

}  // namespace lq
