// PROJ bound at run time, and the coordinate-system catalogue read from the
// PROJ database (EPSG systems only, so every code shown as "EPSG:%d" is one).
#pragma once
#include <proj.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lq {

#define LQ_PROJ_ENTRIES(X)                                                          \
    X(proj_context_create) X(proj_context_destroy) X(proj_context_set_database_path) \
    X(proj_create_from_database) X(proj_destroy) X(proj_as_wkt)                     \
    X(proj_string_destroy) X(proj_create_crs_to_crs) X(proj_trans)                  \
    X(proj_create_crs_to_crs_from_pj) X(proj_trans_array)                           \
    X(proj_normalize_for_visualization)

struct ProjApi {
    void* module = nullptr;
    PJ_CONTEXT* context = nullptr;  // holds the database path; checked at load
#define LQ_PROJ_SLOT(name) decltype(&::name) name = nullptr;
    LQ_PROJ_ENTRIES(LQ_PROJ_SLOT)
#undef LQ_PROJ_SLOT
    // Optional: PROJ writes its errors to stderr unless told not to; the
    // toolbox reports them in its own messages.
    decltype(&::proj_log_level) proj_log_level = nullptr;
};

struct CrsCatalogEntry {
    std::string code;
    std::string name;
    // "PROJECTED_CRS", "GEOGRAPHIC_CRS" (2-D), "GEOGRAPHIC_3D_CRS" or
    // "GEOCENTRIC_CRS"; the last two are no map systems.
    std::string kind;
    std::string wkt;   // empty in the catalogue itself
};

const ProjApi& proj_api();
bool proj_loaded();
// The proj.db in use ("" until load_proj found one).
std::string proj_database_path();
// A PROJ context of its own on that database, which answers in messages and
// never prints; null with "PROJ 上下文创建失败". PROJ must be loaded.
PJ_CONTEXT* new_proj_context(std::string& message);

// Makes PROJ and SQLite usable; true at once when both are loaded. Call it on
// the main thread before workers start: it may set PROJ_DATA.
bool load_proj(std::string& message);
bool get_crs_catalogue(std::vector<CrsCatalogEntry>& list, std::string& message);
bool ensure_crs_catalogue(std::string& message);
bool read_crs_catalogue(std::string& message);
bool search_crs_catalogue(const std::string& query, int32_t max_count,
                          std::vector<CrsCatalogEntry>& list, std::string& message);
// The search of load_proj: beside the executable (and above it), then
// PROJ_DATA, then the system's PROJ data folder. `folder` keeps a trailing '/'.
bool find_proj_db(std::string& path, std::string& folder);
void unload_proj();

// Test seams: the library names tried, and the system folders searched last.
void set_proj_library_candidates_for_tests(const std::vector<std::string>& names);
void set_proj_system_folders_for_tests(const std::vector<std::string>& folders);
void reset_proj_for_tests();

}  // namespace lq
