#include "terrain/cloud_frame.h"

#include "core/proj/proj_binding.h"
#include "core/proj/sqlite_api.h"
#include "core/text/numbers.h"
#include "pointcloud/las_crs.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

namespace lq {

namespace {

// One node of a WKT text: KEYWORD[arg, arg, ...]; an argument is a quoted
// text, a bare word or number, or a nested node.
struct WktNode {
    std::string keyword;
    std::vector<std::string> values;  // texts and numbers, in order
    std::vector<WktNode> children;
};

class WktParser {
public:
    explicit WktParser(const std::string& s) : s_(s) {}
    // The nodes at the top level: one, or (ESRI's compound form) a
    // projected system and a vertical one side by side.
    bool parse(std::vector<WktNode>& roots) {
        for (;;) {
            skip();
            roots.emplace_back();
            if (!node(roots.back(), 0)) return false;
            skip();
            if (i_ >= s_.size() || s_[i_] != ',' || roots.size() >= 2) return true;
            ++i_;
        }
    }

private:
    void skip() {
        while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
    }
    bool word(std::string& out) {
        size_t b = i_;
        while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_' ||
                                  s_[i_] == '.' || s_[i_] == '-' || s_[i_] == '+'))
            ++i_;
        out.assign(s_, b, i_ - b);
        return i_ > b;
    }
    bool node(WktNode& n, int depth) {
        if (depth > 64 || !word(n.keyword)) return false;
        skip();
        if (i_ >= s_.size() || (s_[i_] != '[' && s_[i_] != '(')) return false;
        const char close = s_[i_] == '[' ? ']' : ')';
        ++i_;
        for (;;) {
            skip();
            if (i_ >= s_.size()) return false;
            if (s_[i_] == close) {
                ++i_;
                return true;
            }
            if (s_[i_] == '"') {
                std::string t;
                for (++i_; i_ < s_.size(); ++i_) {
                    if (s_[i_] == '"') {
                        if (i_ + 1 < s_.size() && s_[i_ + 1] == '"') {
                            t += '"';
                            ++i_;
                            continue;
                        }
                        break;
                    }
                    t += s_[i_];
                }
                if (i_ >= s_.size()) return false;
                ++i_;
                n.values.push_back(std::move(t));
            } else {
                size_t mark = i_;
                std::string w;
                if (!word(w)) return false;
                skip();
                if (i_ < s_.size() && (s_[i_] == '[' || s_[i_] == '(')) {
                    i_ = mark;
                    n.children.emplace_back();
                    if (!node(n.children.back(), depth + 1)) return false;
                } else {
                    n.values.push_back(std::move(w));
                }
            }
            skip();
            if (i_ < s_.size() && s_[i_] == ',') ++i_;
        }
    }
    const std::string& s_;
    size_t i_ = 0;
};

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A length unit lies between a millimetre and a kilometre or so; anything
// else is an angle (a geographic system) or a damaged record.
double length_or_zero(double f) { return f >= 1e-4 && f <= 1e5 ? f : 0; }

// Metres per unit of a UNIT / LENGTHUNIT node; 0 when it is no usable length.
double unit_factor(const WktNode& u) {
    if (u.values.size() < 2) return 0;
    double f = 0;
    if (!parse_finite(u.values[1], f)) return 0;
    return length_or_zero(f);
}

// The length unit that a coordinate-system node gives its axes.
double crs_unit(const WktNode& n) {
    const std::string k = upper(n.keyword);
    if (k == "BOUNDCRS" || k == "SOURCECRS") {
        for (const WktNode& c : n.children) {
            const std::string ck = upper(c.keyword);
            if (ck == "SOURCECRS" || ck.find("CRS") != std::string::npos || ck.find("_CS") != std::string::npos) {
                double f = crs_unit(c);
                if (f > 0) return f;
            }
        }
        return 0;
    }
    if (k.find("GEOG") != std::string::npos || k == "GEODCRS" || k == "GEOCCS") return 0;
    for (const WktNode& c : n.children) {
        const std::string ck = upper(c.keyword);
        if (ck == "UNIT" || ck == "LENGTHUNIT") return unit_factor(c);
    }
    for (const WktNode& c : n.children)
        if (upper(c.keyword) == "AXIS")
            for (const WktNode& a : c.children) {
                const std::string ak = upper(a.keyword);
                if (ak == "UNIT" || ak == "LENGTHUNIT") return unit_factor(a);
            }
    return 0;
}

bool is_vertical(const std::string& k) {
    return k == "VERT_CS" || k == "VERTCS" || k == "VERTCRS" || k == "VERTICALCRS";
}

}  // namespace

bool crs_wkt_linear_units(const std::string& wkt, TerrainUnits& units) {
    units = TerrainUnits{};
    if (wkt.empty() || wkt.size() > 1000000) return false;
    std::vector<WktNode> roots;
    if (!WktParser(wkt).parse(roots)) return false;
    WktNode root;
    if (roots.size() == 2) {
        root.keyword = "COMPD_CS";
        root.children = std::move(roots);
    } else {
        root = std::move(roots.front());
    }
    const std::string k = upper(root.keyword);
    double h = 0, v = 0;
    if (k == "COMPD_CS" || k == "COMPOUNDCRS") {
        for (const WktNode& c : root.children) {
            const std::string ck = upper(c.keyword);
            if (is_vertical(ck)) {
                if (v == 0) v = crs_unit(c);
            } else if (h == 0 && ck != "ID" && ck != "AUTHORITY" && ck != "USAGE" && ck != "REMARK") {
                h = crs_unit(c);
            }
        }
    } else if (is_vertical(k)) {
        v = crs_unit(root);
    } else {
        h = crs_unit(root);
    }
    if (h == 0 && v == 0) return false;
    // Without a vertical system heights are taken in the unit across, as the
    // files written in feet do; a vertical system alone says nothing across.
    units.horizontal = h > 0 ? h : 1.0;
    units.vertical = v > 0 ? v : (h > 0 ? h : 1.0);
    return true;
}

namespace {

// Metres per unit of an EPSG length unit (`system` false), or of the first
// axis of an EPSG projected or vertical system, as PROJ's database gives it;
// 0 when the database cannot be read or does not know the code as a length.
double epsg_metres_uncached(int32_t code, bool system, bool& answered) {
    answered = false;
    if (!load_sqlite()) return 0;
    const SqliteApi& s = sqlite_api();
    if (!s.sqlite3_open_v2 || !s.sqlite3_prepare_v2 || !s.sqlite3_bind_int || !s.sqlite3_step ||
        !s.sqlite3_column_text || !s.sqlite3_finalize || !s.sqlite3_close)
        return 0;
    std::string path = proj_database_path(), folder;
    if (path.empty() && !find_proj_db(path, folder)) return 0;
    sqlite3* db = nullptr;
    if (s.sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        if (db) s.sqlite3_close(db);
        return 0;
    }
    // EPSG codes are unique across its kinds of system, so one query looks
    // in both tables. A deprecated system with one successor is read as that
    // successor, as GDAL reads it: the codes withdrawn for a wrong unit (a
    // "(ftUS)" system given in metres) mean the unit of their name.
    const char* sql =
        system ? "WITH c(code) AS (SELECT COALESCE((SELECT MIN(replacement_code) FROM deprecation "
                 "WHERE table_name IN ('projected_crs', 'vertical_crs') AND deprecated_auth_name = 'EPSG' "
                 "AND deprecated_code = ?1 AND replacement_auth_name = 'EPSG' HAVING COUNT(*) = 1), ?1)) "
                 "SELECT u.conv_factor FROM (SELECT coordinate_system_auth_name AS a, coordinate_system_code AS c "
                 "FROM projected_crs WHERE auth_name = 'EPSG' AND code = (SELECT code FROM c) UNION ALL "
                 "SELECT coordinate_system_auth_name, coordinate_system_code FROM vertical_crs "
                 "WHERE auth_name = 'EPSG' AND code = (SELECT code FROM c)) AS cs JOIN axis AS x "
                 "ON x.coordinate_system_auth_name = cs.a AND x.coordinate_system_code = cs.c "
                 "JOIN unit_of_measure AS u ON u.auth_name = x.uom_auth_name AND u.code = x.uom_code "
                 "WHERE u.type = 'length' ORDER BY x.coordinate_system_order LIMIT 1"
               : "SELECT conv_factor FROM unit_of_measure WHERE auth_name = 'EPSG' AND code = ?1 AND type = 'length'";
    sqlite3_stmt* st = nullptr;
    double f = 0;
    if (s.sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && st && s.sqlite3_bind_int(st, 1, code) == SQLITE_OK) {
        const int rc = s.sqlite3_step(st);
        answered = rc == SQLITE_ROW || rc == SQLITE_DONE;
        if (rc == SQLITE_ROW) {
            const unsigned char* t = s.sqlite3_column_text(st, 0);
            double v = 0;
            if (t && parse_finite(reinterpret_cast<const char*>(t), v)) f = length_or_zero(v);
        }
    }
    if (st) s.sqlite3_finalize(st);
    s.sqlite3_close(db);
    return f;
}

double epsg_metres(int32_t code, bool system) {
    if (code <= 0 || code >= 32767) return 0;  // 32767: defined in the file itself
    static std::mutex mu;
    static std::map<std::pair<int32_t, bool>, double> known;
    std::lock_guard<std::mutex> lock(mu);
    const auto key = std::make_pair(code, system);
    if (auto it = known.find(key); it != known.end()) return it->second;
    bool answered = false;
    const double f = epsg_metres_uncached(code, system, answered);
    if (answered) known.emplace(key, f);  // a database not found now may be found later
    return f;
}

// The length units of a LAS file's GeoTIFF keys: across, the unit of the
// system the point-cloud code reads in them and writes into the outputs (a
// unit key overriding the system's code included); up, the vertical unit
// key, else the unit of the vertical system named.
bool geotiff_linear_units(const LasHeaderInfo& h, TerrainUnits& units) {
    units = TerrainUnits{};
    const LasVlr* dir = nullptr;
    for (const LasVlr& v : h.crs_records)
        if (v.record_id == 34735) {
            dir = &v;
            break;
        }
    if (!dir) return false;
    auto key = [&](uint16_t k) { return las_geokey(dir->data, k); };
    double across = 0, up = 0;
    TerrainUnits system;
    if (crs_wkt_linear_units(las_crs_wkt(h), system)) across = system.horizontal;
    up = epsg_metres(key(4099), false);
    if (up == 0) up = epsg_metres(key(4096), true);
    if (across == 0 && up == 0) return false;
    units.horizontal = across > 0 ? across : 1.0;
    units.vertical = up > 0 ? up : (across > 0 ? across : 1.0);
    return true;
}

}  // namespace

TerrainUnits terrain_units(const PointCloud& pc) {
    TerrainUnits u;
    // The WKT record rules where a file has one; the GeoTIFF keys otherwise.
    if (!crs_wkt_linear_units(pc.header.wkt, u)) geotiff_linear_units(pc.header, u);
    return u;
}

namespace {

bool dense_frame(const PointCloud& pc, const double bounds[4], double radius, TerrainFrame& f) {
    f = TerrainFrame{};
    f.min_x = bounds[0];
    f.min_y = bounds[1];
    f.max_x = bounds[2];
    f.max_y = bounds[3];
    const int64_t n = pc.size();
    f.points = n;
    if (!(f.width() > 0) || !(f.height() > 0)) return false;
    if (n < 4) return true;

    // The box beyond which a point counts as far: the central 99 % of the
    // coordinates on each axis, widened by its own spread on every side.
    // The quantiles come from an even sample of at most about four million
    // points: the box is a full spread wider than they are, so their
    // precision does not matter, and a cloud of 100 million points needs no
    // 800 MB copy.
    const int64_t stride = std::max<int64_t>(1, n >> 22);
    double box[4];
    for (int axis = 0; axis < 2; ++axis) {
        std::vector<double> v;
        v.reserve(static_cast<size_t>(n / stride + 1));
        for (int64_t i = 0; i < n; i += stride) {
            double c = pc.xyz[3 * i + axis];
            if (std::isfinite(c)) v.push_back(c);
        }
        if (v.size() < 4) return true;
        const size_t lo = static_cast<size_t>(std::floor(0.005 * static_cast<double>(v.size() - 1)));
        const size_t hi = static_cast<size_t>(std::ceil(0.995 * static_cast<double>(v.size() - 1)));
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(lo), v.end());
        const double qlo = v[lo];
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(hi), v.end());
        const double qhi = v[hi];
        const double spread = qhi - qlo;
        box[axis] = qlo - spread;
        box[axis + 2] = qhi + spread;
    }
    if (bounds[0] >= box[0] && bounds[1] >= box[1] && bounds[2] <= box[2] && bounds[3] <= box[3]) return true;

    auto outside = [&](const double* p, double shrink) {
        return p[0] < box[0] + shrink || p[0] > box[2] - shrink || p[1] < box[1] + shrink || p[1] > box[3] - shrink;
    };
    // Neighbours of a far point lie within `radius` of it, so outside the
    // box shrunk by the radius: only those points are bucketed.
    const double r = radius > 0 ? radius : 1.0;
    std::unordered_map<uint64_t, std::vector<int64_t>> buckets;
    std::vector<int64_t> candidates;
    auto key = [r](double x, double y) {
        const double cx = std::floor(x / r), cy = std::floor(y / r);
        const uint64_t a = static_cast<uint64_t>(static_cast<int64_t>(std::clamp(cx, -4e18, 4e18)));
        const uint64_t b = static_cast<uint64_t>(static_cast<int64_t>(std::clamp(cy, -4e18, 4e18)));
        return a * 0x9E3779B97F4A7C15ull ^ (b + 0x632BE59BD9B4E019ull + (a << 6) + (a >> 2));
    };
    for (int64_t i = 0; i < n; ++i) {
        const double* p = &pc.xyz[3 * i];
        if (!std::isfinite(p[0]) || !std::isfinite(p[1])) continue;
        if (!outside(p, r)) continue;
        buckets[key(p[0], p[1])].push_back(i);
        if (outside(p, 0)) candidates.push_back(i);
    }
    const double r2 = r * r;
    for (int64_t i : candidates) {
        const double* p = &pc.xyz[3 * i];
        int count = 0;
        for (int dy = -1; dy <= 1 && count < 2; ++dy)
            for (int dx = -1; dx <= 1 && count < 2; ++dx) {
                auto it = buckets.find(key(p[0] + dx * r, p[1] + dy * r));
                if (it == buckets.end()) continue;
                for (int64_t j : it->second) {
                    if (j == i) continue;
                    const double* q = &pc.xyz[3 * j];
                    const double ex = q[0] - p[0], ey = q[1] - p[1];
                    if (ex * ex + ey * ey <= r2 && ++count >= 2) break;
                }
            }
        if (count < 2) {
            if (f.far.empty()) f.far.assign(static_cast<size_t>(n), 0);
            f.far[static_cast<size_t>(i)] = 1;
        }
    }
    if (f.far.empty()) return true;
    double mn[2] = {1e300, 1e300}, mx[2] = {-1e300, -1e300};
    int64_t kept = 0;
    for (int64_t i = 0; i < n; ++i) {
        if (f.far[static_cast<size_t>(i)]) continue;
        ++kept;
        for (int a = 0; a < 2; ++a) {
            const double c = pc.xyz[3 * i + a];
            if (c < mn[a]) mn[a] = c;
            if (c > mx[a]) mx[a] = c;
        }
    }
    f.points = kept;
    f.min_x = mn[0];
    f.min_y = mn[1];
    f.max_x = mx[0];
    f.max_y = mx[1];
    return f.width() > 0 && f.height() > 0;
}

// The area the points cover: occupied cells of a grid a few mean spacings
// wide, counted twice (the second time with the spacing the first count
// gives). Cells on the edge count whole, so a cloud that fills its box
// comes out at least as large as the box.
double covered_area(const PointCloud& pc, const TerrainFrame& f) {
    const double box = f.width() * f.height();
    if (f.points < 16) return box;
    double spacing = std::sqrt(box / static_cast<double>(f.points));
    double area = box;
    std::vector<uint8_t> seen;
    for (int round = 0; round < 2; ++round) {
        // At most about 16 million cells, one byte each.
        const double g = std::max(4.0 * spacing, std::sqrt(box / 16e6));
        const double fx = grid_span_cells(f.width(), g), fy = grid_span_cells(f.height(), g);
        if (!(fx * fy <= 2e7)) return area;
        const int64_t nx = static_cast<int64_t>(fx), ny = static_cast<int64_t>(fy);
        seen.assign(static_cast<size_t>(nx * ny), 0);
        const double inv = 1.0 / g;
        int64_t occupied = 0;
        const int64_t n = pc.size();
        for (int64_t i = 0; i < n; ++i) {
            const double* p = &pc.xyz[3 * i];
            if (f.is_far(i) || !std::isfinite(p[0]) || !std::isfinite(p[1])) continue;
            uint8_t& c = seen[static_cast<size_t>(grid_index_clamped(p[1], f.min_y, inv, ny) * nx +
                                                  grid_index_clamped(p[0], f.min_x, inv, nx))];
            occupied += c == 0;
            c = 1;
        }
        area = std::min(box, static_cast<double>(occupied) * g * g);
        if (area >= box) break;  // a second count would lay the same grid
        spacing = std::sqrt(area / static_cast<double>(f.points));
    }
    return area;
}

}  // namespace

bool terrain_frame(const PointCloud& pc, const double bounds[4], double radius, TerrainFrame& f) {
    if (!dense_frame(pc, bounds, radius, f)) return false;
    // A cloud that covers less than half of its box (two sites far apart, a
    // corridor running diagonally) takes its density over what it covers:
    // over the box its cells would come out several times too coarse.
    const double covered = covered_area(pc, f);
    f.area = covered < 0.5 * f.width() * f.height() ? covered : f.width() * f.height();
    return true;
}

bool terrain_frame(PointCloud& pc, TerrainFrame& frame) {
    if (!pc.bounds_valid) pc_compute_bounds(pc);
    if (!pc.bounds_valid) {
        frame = TerrainFrame{};
        return false;
    }
    const double b[4] = {pc.min_x, pc.min_y, pc.max_x, pc.max_y};
    return terrain_frame(pc, b, 10.0, frame);
}

std::string grid_too_large_message(const char* what, double width_m, double height_m, double cell_m,
                                   const char* advice) {
    const double cells = (std::floor(width_m / cell_m) + 1) * (std::floor(height_m / cell_m) + 1);
    const std::string count = !std::isfinite(cells) ? std::string("无穷多")
                              : cells < 1e12      ? pc_format("%.0f 万", cells / 1e4)
                                                  : pc_format("%.3g", cells);
    return pc_format("%s过大：点云范围 %.1f × %.1f m、格距 %.3g m 需 %s 格（上限 4000 万格），%s", what, width_m, height_m,
                     cell_m, count.c_str(), advice);
}

}  // namespace lq
