// Readers of Shapefile sets and their attribute tables, and the polygon
// readers of the clip and split tools.
#pragma once
#include "core/vector/vector_records.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace lq {

class GdalDataset;

// ---- light polygon readers ----------------------------------------------
// Appends every polygon ring of the .shp (outer rings and holes alike).
// When ring_record is given, it receives for each appended ring the index of
// the record it came from, so callers can tell one feature from the next.
bool read_shp_polygon_rings(const std::string& path, std::vector<Ring>& rings,
                            std::vector<int>* ring_record = nullptr);
// Same, over the bytes of a .shp already in memory.
bool read_shp_polygon_rings_bytes(const uint8_t* data, size_t size, std::vector<Ring>& rings,
                                  std::vector<int>* ring_record = nullptr);
double read_double_at(std::FILE* f, long long offset);
bool read_polygon_layer(const std::string& path, std::vector<PolygonWithHoles>& polygons,
                        std::vector<VectorFeature>** features_ref,
                        std::vector<DbfFieldDef>** fields_ref,
                        std::vector<VectorFeature>& features, std::vector<DbfFieldDef>& fields,
                        std::string& error, int& skipped);
bool read_vector_polygons(GdalDataset& owner, const std::string& path, VectorReadResult& result);

// ---- Shapefile reader ---------------------------------------------------
// The member file of a set with extension `ext` (".dbf"), beside `path`: the
// spelling that exists, in the case of the path's own extension first; that
// spelling when neither exists; empty when the path has no extension.
std::string shapefile_member(const std::string& path, const char* ext);
// What a read passed over and why, for the callers that tell their users.
struct ShpReadReport {
    int32_t damaged = 0;   // records that do not decode (counts, lengths, numbers, types)
    int32_t lost = 0;      // records the set holds that the .shp does not: cut short
    int32_t first_lost = -1;  // 0-based number of the first of them
    std::vector<int32_t> null_records;  // null shapes: records without geometry
    bool dbf_found = false;
    int32_t other_type = 0;  // a layer of multipoints (8) or multipatches (31) when nothing else was read
};
// "N 条要素记录无法解析" and why, "" when nothing was passed over; `file`,
// when given, is named in it.
std::string shp_read_damage(const ShpReadReport& report, const std::string& file = "");
// The warning the reader puts into `error` on success: "" when nothing was
// passed over.
std::string shp_read_warning(const ShpReadReport& report, const std::string& file = "");
bool read_shp_layer(const std::string& path, std::vector<VectorFeature>& features,
                    std::vector<DbfFieldDef>& fields, std::vector<DbfRow>& rows,
                    std::string& prj, std::string& error, bool nest_rings,
                    ShpReadReport* report = nullptr);
double read_le_double(const uint8_t* buf, size_t pos);

// ---- DBF reader and code page -------------------------------------------
bool read_dbf(const std::string& path, std::vector<DbfFieldDef>& fields, std::vector<DbfRow>& rows);
std::string detect_output_codepage(const std::string& path, const std::vector<DbfRow>& rows);
// detect_output_codepage with how it was found: `guessed` when neither a
// .cpg nor the language-driver byte named the page and the texts decided,
// with that byte (byte 29 of the .dbf header) as the table holds it.
struct OutputCodepage {
    std::string page;
    bool guessed = false;
    uint8_t language_driver = 0;
};
OutputCodepage output_codepage(const std::string& path, const std::vector<DbfRow>& rows);
void utf8_path_to_ansi(const char* utf8, char* out, int out_size);
bool is_valid_utf8(const std::string& text);

}  // namespace lq
