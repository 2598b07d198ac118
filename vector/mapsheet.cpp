/*
 * Cuts an extent into numbered map sheets and lists the neighbours of each. mapsheet_compute works
 * in plane coordinates for modes 0 and 1; for other modes it turns the extent into longitude and
 * latitude with gk_inverse, steps through the sheet table in seconds of arc, and projects the
 * sheet corners back with gk_forward. The row and col it stores in a MapSheet are what
 * mapsheet_adjacency_csv looks neighbours up by. tool_mapsheet_index runs both and writes the
 * polygon layer before the CSV, so the layer can exist although the tool returns false.
 */
#include "vector/mapsheet.h"

#include "core/crs/builtin_wkt.h"
#include "core/vector/shp_reader.h"
#include "core/vector/shp_writer.h"
#include "vector/vector_tool.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <unordered_map>

namespace lq {

// Semi-major axis in metres, then the flattening, in the order Arc and the projection read them as
// a and f.
const Ellipsoid kCgcs2000{6378137.0, 1.0 / 298.257222101};

// After scale and letter come the divisions of a 1:1,000,000 sheet per side, the sheet's height
// and width in seconds, and the digits of its row and column numbers. Divisions times height must
// give 14400 (4 degrees) and times width 21600 (6 degrees): at 1:10,000, 96 x 150 and 96 x 225.
// The last scale needs four digits because its numbers run to 1536.
const std::vector<TrapezoidSheetRow>& trapezoid_sheet_table() {
    static const std::vector<TrapezoidSheetRow> t{
        // 1:500,000 to 1:5,000 carry 3-digit rows and columns: the national
        // 10-character sheet number (J50G003039 at 1:10,000).
        {500000, 'B', 2, 7200, 10800, 3},  {250000, 'C', 4, 3600, 5400, 3},
        {100000, 'D', 12, 1200, 1800, 3},  {50000, 'E', 24, 600, 900, 3},
        {25000, 'F', 48, 300, 450, 3},     {10000, 'G', 96, 150, 225, 3},
        {5000, 'H', 192, 75, 112.5, 3},    {2000, 'I', 384, 37.5, 56.25, 3},
        {1000, 'J', 768, 18.75, 28.125, 3}, {500, 'K', 1536, 9.375, 14.0625, 4}};
    return t;
}

// The pointer leads into the static table, so it stays valid and must not be freed. An unknown
// scale gives nullptr.
const TrapezoidSheetRow* mapsheet_scale_row(int32_t scale) {
    for (const auto& r : trapezoid_sheet_table())
        if (r.scale == scale) return &r;
    return nullptr;
}

// An empty string means the scale is not in the table; mapsheet_compute uses that as its test for
// rectangular sheets.
std::string mapsheet_letter(int32_t scale) {
    const TrapezoidSheetRow* r = mapsheet_scale_row(scale);
    return r ? std::string(1, r->letter) : std::string();
}

// 12.50 becomes 12.5 and 100.00 becomes 100. The decimal point stops the trimming, so zeros of the
// whole part stay.
std::string format_trimmed(double v) {
    std::string s = fixed_text(v, 2);
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

// Number of the nearest 3-degree zone, at least 1: a meridian of 120 gives 40.
int gk_zone_of_meridian(double l0) { return std::max(1, static_cast<int>(std::floor(l0 / 3 + 0.5))); }

namespace {
const double kDeg = 0.017453292519943295;
// Series for the length of the meridian, cut off after the sixth power of the eccentricity. e2 and
// ep2 are the squares of the first and second eccentricity. M takes a latitude in radians and
// returns the distance from the equator in the unit of a.
struct Arc {
    double e2, ep2, A0, A2, A4, A6;
    explicit Arc(const Ellipsoid& e) {
        e2 = 2 * e.f - e.f * e.f;
        ep2 = e2 / (1 - e2);
        double e4 = e2 * e2, e6 = e4 * e2;
        A0 = 1 - e2 / 4 - 3 * e4 / 64 - 5 * e6 / 256;
        A2 = 3 * e2 / 8 + 3 * e4 / 32 + 45 * e6 / 1024;
        A4 = 15 * e4 / 256 + 45 * e6 / 1024;
        A6 = 35 * e6 / 3072;
    }
    double M(double a, double p) const {
        return a * (A0 * p - A2 * std::sin(2 * p) + A4 * std::sin(4 * p) - A6 * std::sin(6 * p));
    }
};
}  // namespace

// Takes degrees; x runs east and y north. x carries the zone number in its millions and a shift of
// 500000: on the meridian 120, l is 0, so x = 40500000 and y is the bare meridian arc.
void gk_forward(const Ellipsoid& e, double l0, double lon, double lat, double& x, double& y) {
    Arc k(e);
    double p = lat * kDeg, l = (lon - l0) * kDeg;
    double t = std::tan(p), c = std::cos(p), n2 = k.ep2 * c * c;
    double N = e.a / std::sqrt(1 - k.e2 * std::sin(p) * std::sin(p));
    double lc = l * c, t2 = t * t;
    y = k.M(e.a, p) + N * t *
                          (lc * lc / 2 + (5 - t2 + 9 * n2 + 4 * n2 * n2) * std::pow(lc, 4) / 24 +
                           (61 - 58 * t2 + t2 * t2) * std::pow(lc, 6) / 720);
    x = gk_zone_of_meridian(l0) * 1e6 + 500000 +
        N * (lc + (1 - t2 + n2) * std::pow(lc, 3) / 6 +
             (5 - 18 * t2 + t2 * t2 + 14 * n2 - 58 * n2 * t2) * std::pow(lc, 5) / 120);
}

// Undoes gk_forward and needs the same l0, since the zone number removed from x is derived from
// it.
void gk_inverse(const Ellipsoid& e, double l0, double x, double y, double& lon, double& lat) {
    Arc k(e);
    double yy = x - 500000 - gk_zone_of_meridian(l0) * 1e6;
    // Looks for the latitude whose meridian arc equals y, starting from the mean radius. The step
    // divides by the radius of curvature at the equator, within about 1% of the true one
    // elsewhere, so a pass leaves at most about a hundredth of the error; 12 passes are an upper
    // bound, not the usual number.
    double p = y / (k.A0 * e.a);
    for (int i = 0; i < 12; ++i) {
        double d = y - k.M(e.a, p);
        p += d / (e.a * (1 - k.e2));
        if (std::fabs(d) < 1e-9) break;
    }
    // p is now the latitude at the foot of the point on the central meridian. The series below
    // correct it for the offset yy and must use radii taken at p.
    double t = std::tan(p), c = std::cos(p), n2 = k.ep2 * c * c, s = std::sin(p);
    double N = e.a / std::sqrt(1 - k.e2 * s * s);
    double Mr = e.a * (1 - k.e2) / std::pow(1 - k.e2 * s * s, 1.5);
    double t2 = t * t;
    lat = p - t * yy * yy / (2 * Mr * N) + t * (5 + 3 * t2 + n2 - 9 * n2 * t2) * std::pow(yy, 4) / (24 * Mr * std::pow(N, 3)) -
          t * (61 + 90 * t2 + 45 * t2 * t2) * std::pow(yy, 6) / (720 * Mr * std::pow(N, 5));
    double lo = yy / (N * c) - (1 + 2 * t2 + n2) * std::pow(yy, 3) / (6 * std::pow(N, 3) * c) +
                (5 + 28 * t2 + 24 * t2 * t2 + 6 * n2 + 8 * n2 * t2) * std::pow(yy, 5) / (120 * std::pow(N, 5) * c);
    lat /= kDeg;
    lon = l0 + lo / kDeg;
}

// Fills sheets with those touching the extent. The vector is emptied first, and a refused extent
// leaves it empty with the reason in message.
bool mapsheet_compute(const MapSheetParams& P, std::vector<MapSheet>& sheets, std::string& message) {
    sheets.clear();
    if (!std::isfinite(P.xmin) || !std::isfinite(P.ymin) || !std::isfinite(P.xmax) || !std::isfinite(P.ymax) ||
        P.xmin >= P.xmax || P.ymin >= P.ymax) {
        message = "范围无效（xmax>xmin、ymax>ymin）";
        return false;
    }
    // The cast sends negative modes to large values, so they take the trapezoid branch like 2 and
    // above. tool_mapsheet_index makes the same test for the projection text; the two must agree.
    if (static_cast<uint32_t>(P.mode) < 2) {
        std::string letter = mapsheet_letter(P.scale);
        if (letter.empty()) {
            message = "矩形分幅不支持该比例尺";
            return false;
        }
        // Ground size in metres of a sheet 50 cm high and 50 or 40 cm wide: at 1:1000 that is 500
        // high and, in mode 1, 400 wide.
        double h = P.scale * 0.5, w = P.mode == 1 ? P.scale * 0.4 : h;
        // Sheet numbers are counted in floating point and checked before
        // they become integers: a far extent must not wrap them.
        double c0 = std::floor(P.xmin / w), c1 = std::floor((P.xmax - 1e-6) / w);
        double r0 = std::floor(P.ymin / h), r1 = std::floor((P.ymax - 1e-6) / h);
        double count = (r1 - r0 + 1) * (c1 - c0 + 1);
        if (count > static_cast<double>(kMaxMapSheets) || std::fabs(c0) > 1e15 || std::fabs(r0) > 1e15) {
            message = "图幅数量超 10 万，请缩小范围";
            return false;
        }
        if (r1 < r0) return true;
        for (int64_t r = int64_t(r0); r <= int64_t(r1); ++r)
            for (int64_t c = int64_t(c0); c <= int64_t(c1); ++c) {
                MapSheet s;
                s.minx = double(c) * w;
                s.miny = double(r) * h;
                s.maxx = double(c + 1) * w;
                s.maxy = double(r + 1) * h;
                // Named after the lower-left corner in kilometres, northing first: at 1:1000 in
                // mode 0, row 7 and column 1 give "J 3.5-0.5".
                s.name = letter + " " + format_trimmed(double(r) * h / 1000) + "-" + format_trimmed(double(c) * w / 1000);
                s.numbered = true;
                s.row = r;
                s.col = c;
                if (P.mode == 1) {
                    // Two sheets of mode 1 form a pair t, told apart by the side of the pair's
                    // middle on which the sheet's centre lies: column 2 gives 2.5 against 3 and
                    // gets a, column 3 gives 3.5 against 3 and gets b.
                    int64_t t = c / 2;
                    s.name += (double(c) + 0.5) * w <= double(2 * t + 1) * w ? "a" : "b";
                }
                sheets.push_back(std::move(s));
            }
        return true;
    }
    const TrapezoidSheetRow* row = mapsheet_scale_row(P.scale);
    if (!row) {
        message = "梯形分幅不支持该比例尺";
        return false;
    }
    // The zone number lives in the millions of x; without it the central
    // meridian would be 0 and every sheet land in the wrong place.
    double zone = std::floor(P.xmin / 1e6);
    if (zone < 1 || zone > 60) {
        message = "梯形分幅需要带 3 度带带号的 x 坐标（如 40500000）";
        return false;
    }
    // gk_inverse works with one central meridian, so both ends of the extent must name the same
    // zone.
    if (std::floor(P.xmax / 1e6) != zone) {
        message = "范围跨越两个投影带，请分带生成";
        return false;
    }
    double L0 = 3 * zone;
    double lonmin = 1e9, lonmax = -1e9, latmin = 1e9, latmax = -1e9;
    // An edge of constant y does not follow a parallel, so its highest or lowest latitude need not
    // be at a corner. The middles of the lower and upper edges are sampled too.
    double xm = P.xmin + (P.xmax - P.xmin) * 0.5;
    const double cx[6] = {P.xmin, P.xmax, P.xmin, P.xmax, xm, xm};
    const double cy[6] = {P.ymin, P.ymin, P.ymax, P.ymax, P.ymin, P.ymax};
    for (int i = 0; i < 6; ++i) {
        double lo, la;
        gk_inverse(kCgcs2000, L0, cx[i], cy[i], lo, la);
        lonmin = std::min(lonmin, lo);
        lonmax = std::max(lonmax, lo);
        latmin = std::min(latmin, la);
        latmax = std::max(latmax, la);
    }
    // The series has rows A to V, the equator to 88 degrees north: an extent
    // beyond them (or past the pole, where the inverse is meaningless) would
    // get sheet names made of whatever character follows 'V'.
    if (!(latmin >= 0 && latmax <= 88 && std::isfinite(lonmin) && std::isfinite(lonmax))) {
        message = "梯形分幅仅支持北纬 0 至 88 度的范围";
        return false;
    }
    // Rows are 4 degrees high from the equator, columns 6 degrees wide from Greenwich: latitude
    // 39.9 gives R = 9 and longitude 116.4 gives C = 19. The 1e-9 keeps an extent ending on a
    // border out of the next sheet.
    int64_t R0 = int64_t(std::floor(latmin * 0.25)), R1 = int64_t(std::floor((latmax - 1e-9) * 0.25));
    int64_t C0 = int64_t(std::floor(lonmin / 6)), C1 = int64_t(std::floor((lonmax - 1e-9) / 6));
    if (R1 - R0 > 30 || C1 - C0 > 60) {
        message = "范围过大（跨越百万幅过多）";
        return false;
    }
    const double dlat = row->dlat, dlon = row->dlon;
    for (int64_t R = R0; R <= R1; ++R)
        for (int64_t C = C0; C <= C1; ++C) {
            // Clips the extent to this 1:1,000,000 sheet, so the subdivisions below are counted
            // inside it alone.
            double south = 4.0 * R, north = south + 4, west = 6.0 * C;
            double a = std::max(latmin, south), b = std::min(latmax, north);
            double p = std::max(lonmin, west), q = std::min(lonmax, west + 6);
            if (a >= b || p >= q) continue;
            // Rows count down from the north edge, columns east from the west edge. For latitude
            // 39.9 and longitude 116.4 at 1:10,000, 0.1 degree is 360 seconds, and 360 / 150 gives
            // j = 2; 2.4 degrees are 8640 seconds, and 8640 / 225 gives k = 38.
            int64_t j0 = int64_t(std::floor((north - b) * 3600 / dlat));
            int64_t j1 = int64_t(std::floor(((north - a) * 3600 - 1e-6) / dlat));
            if (j1 - j0 + 1 > row->rows) j1 = j0 + row->rows - 1;
            int64_t k0 = int64_t(std::floor((p - west) * 3600 / dlon));
            int64_t k1 = int64_t(std::floor(((q - west) * 3600 - 1e-6) / dlon));
            // Checked before the sheets are built and together with those already made, so the
            // limit holds for the total. The list is cleared so that a failed call does not hand
            // back part of a result.
            if ((j1 - j0 + 1) * (k1 - k0 + 1) + int64_t(sheets.size()) > kMaxMapSheets) {
                sheets.clear();
                message = "图幅数量超 10 万，请缩小范围";
                return false;
            }
            char base[32];
            // R = 9 gives 'J' and C = 19 gives 50, because column 31 begins at longitude 0. The
            // latitude check above keeps R within 'A' to 'V'.
            std::snprintf(base, sizeof base, "%c%d", static_cast<char>('A' + R), static_cast<int>(C + 31));
            for (int64_t j = j0; j <= j1; ++j)
                for (int64_t k = k0; k <= k1; ++k) {
                    char nm[64];
                    // The star takes the width from the table and the numbers start at 1, so j = 2
                    // and k = 38 after J50 complete the name J50G003039.
                    std::snprintf(nm, sizeof nm, "%s%c%0*lld%0*lld", base, row->letter, row->digits,
                                  static_cast<long long>(j + 1), row->digits, static_cast<long long>(k + 1));
                    double top = north - dlat * j / 3600, bot = top - dlat / 3600;
                    double w0 = west + dlon * k / 3600, w1 = w0 + dlon / 3600, wm = (w0 + w1) / 2;
                    MapSheet s;
                    s.name = nm;
                    // Rows of a 1:1,000,000 sheet run from its north edge.
                    s.numbered = true;
                    // Turns the southward j into a row that grows northwards across sheet borders,
                    // so a neighbour is one step away even there. With 96 rows, the top row of R =
                    // 9 is 9 x 96 + 95 = 959 and the bottom row of R = 10 is 960. Columns use the
                    // same count because both sides have equally many divisions.
                    s.row = R * row->rows + (row->rows - 1 - j);
                    s.col = C * row->rows + k;
                    s.minx = s.miny = 1e18;
                    s.maxx = s.maxy = -1e18;
                    // A projected sheet has curved, slanting sides; what is stored is the upright
                    // box around its corners and edge middles. Boxes of adjoining sheets therefore
                    // need not share corners, which is why these sheets carry numbers for the
                    // neighbour search.
                    const double lx[6] = {w0, w1, w0, w1, wm, wm};
                    const double ly[6] = {bot, bot, top, top, bot, top};
                    for (int i = 0; i < 6; ++i) {
                        double x, y;
                        gk_forward(kCgcs2000, L0, lx[i], ly[i], x, y);
                        s.minx = std::min(s.minx, x);
                        s.maxx = std::max(s.maxx, x);
                        s.miny = std::min(s.miny, y);
                        s.maxy = std::max(s.maxy, y);
                    }
                    sheets.push_back(std::move(s));
                }
        }
    if (sheets.empty()) {
        message = "范围内未生成任何图幅";
        return false;
    }
    return true;
}

// Works on a sorted copy, northern sheets first and from west to east within equal miny, so the
// caller's order is untouched. Sheets are matched by row and column where they have them,
// otherwise by touching corners.
std::string mapsheet_adjacency_csv(const std::vector<MapSheet>& in) {
    std::vector<MapSheet> s = in;
    std::stable_sort(s.begin(), s.end(), [](const MapSheet& a, const MapSheet& b) {
        if (a.miny != b.miny) return a.miny > b.miny;
        return a.minx < b.minx;
    });
    // Sheets bucketed by their lower-left corner in whole units: every
    // neighbour within one unit of a probe lies in the 3 x 3 buckets around
    // it, so the scan of all pairs becomes a lookup. The last match in the
    // sorted order wins, as a full scan would have it.
    auto key = [](double x, double y) {
        // floor keeps buckets one unit wide on both sides of zero; truncation would merge -0.5 and
        // 0.5 into a double-width bucket.
        return std::make_pair(static_cast<long long>(std::floor(x)), static_cast<long long>(std::floor(y)));
    };
    struct H {
        size_t operator()(const std::pair<long long, long long>& p) const {
            return std::hash<long long>()(p.first * 1000003LL ^ p.second);
        }
    };
    using Index = std::unordered_map<std::pair<long long, long long>, std::vector<size_t>, H>;
    Index by_min, by_maxx, by_maxy;
    for (size_t i = 0; i < s.size(); ++i) {
        // The corner filed is the one a neighbour would share with the sheet being looked at:
        // lower-left for eastern and northern neighbours, lower-right for western ones, upper-left
        // for southern ones.
        by_min[key(s[i].minx, s[i].miny)].push_back(i);
        by_maxx[key(s[i].maxx, s[i].miny)].push_back(i);
        by_maxy[key(s[i].minx, s[i].maxy)].push_back(i);
    }
    // Begins with the UTF-8 byte order mark. The column order south, north, east, west is also
    // that of the at and nb arrays, so they have to change together.
    std::string out = "\xEF\xBB\xBF图幅号,南邻,北邻,东邻,西邻\n";
    // Numbers are used only if every sheet has them; a mixed list falls back to corners. An empty
    // list yields the header alone.
    bool numbered = !s.empty();
    for (const MapSheet& m : s) numbered = numbered && m.numbered;
    std::map<std::pair<int64_t, int64_t>, size_t> by_number;
    if (numbered)
        for (size_t i = 0; i < s.size(); ++i) by_number[{s[i].row, s[i].col}] = i;
    for (size_t i = 0; i < s.size(); ++i) {
        const MapSheet& S = s[i];
        long long nb[4] = {-1, -1, -1, -1};  // south, north, east, west
        if (numbered) {
            // Relies on rows growing northwards and columns eastwards, as mapsheet_compute numbers
            // them. A neighbour outside the list is written as "-".
            const std::pair<int64_t, int64_t> at[4] = {
                {S.row - 1, S.col}, {S.row + 1, S.col}, {S.row, S.col + 1}, {S.row, S.col - 1}};
            out += S.name;
            for (int d = 0; d < 4; ++d) {
                auto it = by_number.find(at[d]);
                out += ',';
                out += it != by_number.end() ? s[it->second].name : "-";
            }
            out += '\n';
            continue;
        }
        // Buckets give candidates only, so both coordinates are tested again within one unit.
        // Equal lower edges lead to east or west, equal left edges to north or south; a sheet
        // touching at a corner alone passes neither test.
        auto probe = [&](const Index& index, double x, double y) {
            auto k = key(x, y);
            for (long long dx = -1; dx <= 1; ++dx)
                for (long long dy = -1; dy <= 1; ++dy) {
                    auto it = index.find({k.first + dx, k.second + dy});
                    if (it == index.end()) continue;
                    for (size_t j : it->second) {
                        if (j == i) continue;
                        const MapSheet& T = s[j];
                        int dir = -1;
                        if (std::fabs(T.miny - S.miny) < 1) {
                            if (std::fabs(T.minx - S.maxx) < 1) dir = 2;
                            else if (std::fabs(T.maxx - S.minx) < 1) dir = 3;
                        }
                        if (dir < 0 && std::fabs(T.minx - S.minx) < 1) {
                            if (std::fabs(T.miny - S.maxy) < 1) dir = 1;
                            else if (std::fabs(T.maxy - S.miny) < 1) dir = 0;
                        }
                        if (dir >= 0) nb[dir] = std::max<long long>(nb[dir], static_cast<long long>(j));
                    }
                }
        };
        probe(by_min, S.maxx, S.miny);   // east
        probe(by_maxx, S.minx, S.miny);  // west
        probe(by_min, S.minx, S.maxy);   // north
        probe(by_maxy, S.minx, S.miny);  // south
        out += S.name;
        for (int d = 0; d < 4; ++d) {
            out += ',';
            out += nb[d] >= 0 ? s[static_cast<size_t>(nb[d])].name : "-";
        }
        out += '\n';
    }
    return out;
}

bool tool_mapsheet_index(const MapSheetParams& p, const std::string& shp, const std::string& csv,
                         std::string& message) {
    std::vector<MapSheet> sheets;
    // Done before anything is written, so a refused extent creates no file.
    if (!mapsheet_compute(p, sheets, message)) return false;
    std::vector<OutputGeometry> geoms;
    std::vector<DbfRow> rows;
    std::vector<DbfFieldDef> fields{make_field("FID_NO", 'C', 32, 0), make_field("SCALE", 'C', 12, 0)};
    for (const MapSheet& s : sheets) {
        // Five points, the last repeating the first, close the ring. The row is added in the same
        // pass, which keeps geometry and attributes in step.
        geoms.push_back(rings_geometry({{{s.minx, s.miny}, {s.maxx, s.miny}, {s.maxx, s.maxy}, {s.minx, s.maxy}, {s.minx, s.miny}}}));
        rows.push_back({s.name, "1:" + std::to_string(p.scale)});
    }
    std::string cpg = detect_output_codepage("", rows);
    // Trapezoid sheets are computed in the CGCS2000 3-degree zone the
    // extent's x names: the set says so. Rectangular sheets belong to
    // whatever system the extent was given in, which is not known here.
    std::string prj;
    // The zone is derived exactly as in mapsheet_compute, which has already made sure it lies
    // between 1 and 60 and covers the whole extent.
    if (static_cast<uint32_t>(p.mode) >= 2) prj = cgcs2000_gk_wkt(true, static_cast<int32_t>(std::floor(p.xmin / 1e6)), 0);
    std::string err;
    if (!write_shp_layer(shp, 5, geoms, fields, rows, prj, err, cpg.c_str())) {
        message = err;
        return false;
    }
    std::string wmsg;
    if (!write_file_committed(csv, mapsheet_adjacency_csv(sheets), "无法创建接合表 CSV", wmsg)) {
        // A failure to create the file keeps its own text; other failures are reported by one
        // fixed message for writing.
        message = wmsg == "无法创建接合表 CSV" ? wmsg : "写入接合表 CSV 失败";
        return false;
    }
    message = "已生成图幅 " + std::to_string(sheets.size()) + " 幅";
    return true;
}

}  // namespace lq
