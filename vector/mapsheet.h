// Map-sheet index of a projected extent: rectangular sheets named after
// their south-west corner, or trapezoid sheets of the 1:1,000,000 series.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace lq {

struct MapSheetParams {
    int32_t mode = 0;  // 0 50x50 cm, 1 40x50 cm, other trapezoid
    int32_t scale = 1000;
    double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
};

struct MapSheet {
    std::string name;
    double minx = 0, miny = 0, maxx = 0, maxy = 0;
    // The sheet's place in its series, counted north and east: neighbours
    // differ by one. A trapezoid sheet's projected box meets its neighbours'
    // nowhere, so it is found by these numbers.
    bool numbered = false;
    int64_t row = 0, col = 0;
};

struct Ellipsoid {
    double a;
    double f;
};
extern const Ellipsoid kCgcs2000;

struct TrapezoidSheetRow {
    int32_t scale;
    char letter;
    int32_t rows;
    double dlat;  // arc seconds
    double dlon;
    int32_t digits;
};
const std::vector<TrapezoidSheetRow>& trapezoid_sheet_table();
const TrapezoidSheetRow* mapsheet_scale_row(int32_t scale);
std::string mapsheet_letter(int32_t scale);
std::string format_trimmed(double v);
int gk_zone_of_meridian(double l0);
void gk_forward(const Ellipsoid& e, double l0, double lon, double lat, double& x, double& y);
void gk_inverse(const Ellipsoid& e, double l0, double x, double y, double& lon, double& lat);

constexpr int64_t kMaxMapSheets = 100000;
bool mapsheet_compute(const MapSheetParams& p, std::vector<MapSheet>& sheets, std::string& message);
bool tool_mapsheet_index(const MapSheetParams& p, const std::string& shp, const std::string& csv,
                         std::string& message);
// The adjacency table text (BOM, header, one line per sheet).
std::string mapsheet_adjacency_csv(const std::vector<MapSheet>& sheets);

}  // namespace lq
