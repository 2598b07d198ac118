// Plain in-memory vector records shared by the readers, the tools and the
// writers. Coordinates are planar doubles in the layer's own system.
#pragma once
#include "core/geom/point.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lq {

struct VectorFeature {
    int32_t kind = 0;  // 0 line, 1 point, 2 polygon
    Ring points;       // point held twice; line part; closed outer ring
    double z = 0;
    std::vector<std::string> attrs;
    std::vector<Ring> parts;  // holes of a polygon
    int32_t record = -1;      // the .shp record it was read from; -1 when built in memory
};

struct DbfFieldDef {
    char name[12] = {0};
    char type = 'C';
    uint8_t length = 0;
    uint8_t decimals = 0;
};

using DbfRow = std::vector<std::string>;

struct VectorLayer {
    std::vector<VectorFeature> features;
    std::vector<DbfFieldDef> fields;
    std::vector<DbfRow> rows;
    std::string prj;
};

struct PolygonWithHoles {
    Ring outer;
    std::vector<Ring> holes;
};

struct OutputGeometry {
    std::vector<Ring> parts;
};

struct ExportGeometry {
    int32_t kind = 0;  // 1 point, 0 line, 2 polygon ring
    Ring points;
    // For a polygon ring read through OGR: its place in its polygon, 0 the
    // exterior ring, 1 and up the holes (which follow their exterior); -1
    // when the reader does not know.
    int32_t ring = -1;
};

struct VectorReadResult {
    bool ok = false;
    std::string layer_name;
    std::string prj;
    std::vector<std::string> field_names;
    std::vector<std::string> first_values;
    std::vector<std::vector<std::string>> rows;
    std::vector<ExportGeometry> geometries;
    std::string error;
};

PolygonWithHoles feature_to_polygon(const VectorFeature& f);
int32_t shp_type_for_kind(int32_t kind);
void destroy_vector_read_result(VectorReadResult& r);

}  // namespace lq
