// SQLite bound at run time (never linked), for reading proj.db and writing
// GeoPackages. Entries are typed from SQLite's own header and may be null.
#pragma once
#include <sqlite3.h>

#include <string>

namespace lq {

#define LQ_SQLITE_ENTRIES(X)                                                       \
    X(sqlite3_open) X(sqlite3_open_v2) X(sqlite3_prepare_v2) X(sqlite3_step)       \
    X(sqlite3_column_text) X(sqlite3_finalize) X(sqlite3_close) X(sqlite3_errmsg)  \
    X(sqlite3_exec) X(sqlite3_bind_blob) X(sqlite3_bind_text) X(sqlite3_bind_int)  \
    X(sqlite3_bind_double) X(sqlite3_reset) X(sqlite3_clear_bindings)             \
    X(sqlite3_free)

struct SqliteApi {
    void* module = nullptr;
#define LQ_SQLITE_SLOT(name) decltype(&::name) name = nullptr;
    LQ_SQLITE_ENTRIES(LQ_SQLITE_SLOT)
#undef LQ_SQLITE_SLOT
};

// The process-wide table; filled by load_sqlite.
const SqliteApi& sqlite_api();
// Loads the library once (beside the executable, its parent folder, then the
// system); true when a module is loaded. Entries may still be missing: each
// user checks the ones it needs.
bool load_sqlite();
bool sqlite_loaded();

// Where load_sqlite looks (tests point it at a stub or at nothing).
void set_sqlite_library_candidates_for_tests(const char* const* names, int count);
void reset_sqlite_for_tests();

// Loads `name` from the executable's folder, then from its parent folder.
void* load_dll_beside_exe_or_parent(const char* name);

}  // namespace lq
