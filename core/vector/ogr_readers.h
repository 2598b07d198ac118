// Readers of any vector format GDAL/OGR opens (File Geodatabase folders,
// GeoPackage, Shapefile...) into flat VectorReadResult records; the datasets
// open through open_vector_dataset.
#pragma once
#include "core/gdal/gdal_handles.h"
#include "core/vector/vector_records.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lq {

// One line per layer: "<name>\t<feature count>\t<点|线|面|混合|空|?>".
bool list_gdb_layers(const std::string& path, std::vector<std::string>& lines, std::string& error);
bool read_ogr_layer_by_index(const std::string& path, int32_t index, VectorReadResult& result);
bool read_ogr_layers_by_indexes(const std::string& path, const std::vector<int32_t>& indexes,
                                std::vector<VectorReadResult>& results);
bool read_ogr_layers_by_names(const std::string& path, const std::vector<std::string>& names,
                              std::vector<VectorReadResult>& results);
void read_ogr_layer_features(OGRLayerH layer, VectorReadResult& result);
bool read_prj_file(const std::string& path, std::string& crs_name, std::string& wkt,
                   std::string& error);

}  // namespace lq
