/*
 * Converts vector records to polygons and shapefile type codes, and empties read results.
 */
#include "core/vector/vector_records.h"

namespace lq {

PolygonWithHoles feature_to_polygon(const VectorFeature& f) {
    PolygonWithHoles p;
    p.outer = f.points;
    p.holes = f.parts;
    return p;
}

int32_t shp_type_for_kind(int32_t kind) {
    if (kind == 1) return 1;
    if (kind == 2) return 5;
    // Lines and unknown kinds both become polyline; the shapefile codes are 1 point, 3 polyline, 5
    // polygon.
    return 3;
}

void destroy_vector_read_result(VectorReadResult& r) {
    r.error.clear();
    r.geometries.clear();
    r.rows.clear();
    r.first_values.clear();
    r.field_names.clear();
    r.prj.clear();
    r.layer_name.clear();
    r.ok = false;
}

}  // namespace lq
