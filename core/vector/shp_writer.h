// Writer of Shapefile sets (.shp, .shx, .dbf, and .prj / .cpg when given)
// and of a standalone .dbf. Every member is written under its temporary name
// and the set is committed only when all of it is on disk (safe_output.h).
#pragma once
#include "core/vector/vector_records.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lq {

// shape_type: 1 point, 3 polyline, 5 polygon. A polygon is its outer ring
// followed by its holes; rings are written outer clockwise, holes
// counter-clockwise, and closed. A geometry without points is written as a
// Null shape so that record i still belongs to row i. `codepage` (the .cpg
// text, may be null) also decides where over-long texts are cut: never
// inside a character.
bool write_shp_layer(const std::string& path, int32_t shape_type,
                     const std::vector<OutputGeometry>& geometries,
                     const std::vector<DbfFieldDef>& fields, const std::vector<DbfRow>& rows,
                     const std::string& prj, std::string& error, const char* codepage = nullptr);
// The same for a table whose code page was never stated (no .cpg, a
// language-driver byte that names no page): no .cpg claims a page for it,
// and its .dbf keeps the byte it came with. `encoding` is the page its texts
// are taken to be in, so that a cut never splits a character.
bool write_shp_layer_keeping_language(const std::string& path, int32_t shape_type,
                                      const std::vector<OutputGeometry>& geometries,
                                      const std::vector<DbfFieldDef>& fields, const std::vector<DbfRow>& rows,
                                      const std::string& prj, std::string& error, const char* encoding,
                                      uint8_t language_driver);
// The .dbf beside `path` (its extension replaced), one record per row.
bool write_dbf(const std::string& path, const std::vector<DbfFieldDef>& fields,
               const std::vector<DbfRow>& rows, std::string& error,
               const char* codepage = nullptr);

void normalize_ring_orientation(OutputGeometry& geometry);
void orient_ring(Ring& ring, bool clockwise);
// Discards the temporary members of the set and sets error = message.
bool fail_shp_write(const std::string& path, std::string& error, const std::string& message);

// The field names as they are stored: at most 10 bytes, cut at a character
// boundary, made unique (case-insensitively) with a numeric suffix.
std::vector<std::string> dbf_stored_field_names(const std::vector<DbfFieldDef>& fields,
                                                const char* codepage = nullptr);
// One value as stored in a field of the given type, length and decimals.
std::string dbf_field_value(const std::string& text, const DbfFieldDef& field,
                            const char* codepage = nullptr);

}  // namespace lq
