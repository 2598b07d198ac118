// Independent checks of what the vector tools write: GDAL reads the file
// and SpatiaLite (GEOS) answers SQL about it, and GEOS itself computes the
// reference results from the inputs in memory.
#pragma once
#include "core/vector/vector_records.h"

#include <string>
#include <vector>

namespace lqtest {

// The first row of an SQL answer (SQLite dialect) over a Shapefile or a
// folder of them, as numbers; empty when ogrinfo fails.
std::vector<double> ogr_sql_row(const std::string& source, const std::string& sql);
// COUNT(*), SUM(ST_IsValid), SUM(ST_Area), SUM(ST_NPoints) of a layer.
struct LayerFacts {
    double count = -1, valid = -1, area = -1, points = -1;
};
LayerFacts ogr_layer_facts(const std::string& shp);
// Runs lq-run-tool --vector; returns its two result lines and exit status.
std::string run_vector_cli(const std::vector<std::string>& args, int* status = nullptr);
// The run answers OK and exits 0 (a test expectation, not an assertion).
void expect_ok(const std::vector<std::string>& args);
// Some features, every one valid.
void expect_all_valid(const LayerFacts& facts, const std::string& what);

// GEOS references over rings as a Shapefile record holds them (outer rings
// and holes, nesting decided by containment).
double geos_area(const std::vector<lq::Ring>& record);
// Round joins, or mitre joins cut square at `mitre_limit` times the distance.
double geos_buffer_area(const std::vector<lq::Ring>& record, double distance, bool mitre,
                        double mitre_limit = 2.0);
// The same over the first record of a layer as GDAL reads it (its WKB).
double geos_buffer_area(const std::string& shp, double distance, double mitre_limit = 2.0);
double geos_intersection_area(const std::vector<lq::Ring>& a, const std::vector<lq::Ring>& b);

}  // namespace lqtest
