/*
 * Binds the PROJ library at run time, finds its proj.db, and reads the EPSG coordinate systems in
 * that database through SQLite into an in-memory list that can be searched. load_proj has to
 * succeed first: it settles the database path, fills the function table and makes sure SQLite is
 * loaded. After that new_proj_context hands out contexts, and the catalogue calls read the
 * database on first use and answer from memory later. One mutex covers the binding and the path, a
 * second the catalogue; an atomic flag tells readers that the function table is filled.
 */
#include "core/proj/proj_binding.h"

#include "core/platform/platform.h"
#include "core/proj/sqlite_api.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace lq {

namespace {

ProjApi g_proj;
std::atomic<bool> g_proj_loaded{false};
std::mutex g_mu;            // binding, database path
std::mutex g_cat_mu;        // catalogue
std::string g_db_path;
std::string g_db_folder;
std::vector<CrsCatalogEntry> g_catalogue;
// Kept apart from g_catalogue.empty(), so a read that yields no rows still counts as done.
bool g_catalogue_read = false;
std::vector<std::string> g_lib_names = {"libproj.so.25"};
// Once set, bare names are no longer looked up in the system's library folders, so a name given by
// a test cannot be met by an installed PROJ.
bool g_lib_overridden = false;
std::vector<std::string> g_system_folders = {"/usr/share/proj", "/usr/local/share/proj"};

bool readable(const std::string& p) {
    std::FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

// Keeps the slash: "/a/proj/proj.db" gives "/a/proj/". A bare file name gives "./".
std::string parent_with_slash(const std::string& p) {
    const size_t s = p.find_last_of('/');
    return s == std::string::npos ? std::string("./") : p.substr(0, s + 1);
}

// Returns the first candidate that loads, or null. A name containing a slash is loaded as that
// exact path; a bare name is tried near the executable before the system lookup.
void* load_proj_module() {
    for (const auto& n : g_lib_names) {
        void* m = nullptr;
        if (n.find('/') != std::string::npos) {
            m = load_library_path(n);
        } else {
            m = load_dll_beside_exe_or_parent(n.c_str());
            if (!m && !g_lib_overridden) m = load_library_system(n.c_str());
        }
        if (m) return m;
    }
    return nullptr;
}

// Changes A-Z only, so the bytes of multi-byte UTF-8 characters pass through untouched.
std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// The caller holds g_cat_mu. A failure is not remembered, so the next call tries the read again.
bool catalogue_ready_locked(std::string& message) {
    if (g_catalogue_read) return true;
    if (!sqlite_loaded()) {
        message = "sqlite3 未初始化";
        return false;
    }
    if (!read_crs_catalogue(message)) return false;
    g_catalogue_read = true;
    return true;
}

}  // namespace

// The reference is to the shared table itself, whose entries are reset by unload_proj; use it only
// while PROJ is loaded.
const ProjApi& proj_api() { return g_proj; }
bool proj_loaded() { return g_proj_loaded.load(std::memory_order_acquire); }

// Returns a copy made under the lock, so the caller's string is unaffected by a later reset.
std::string proj_database_path() {
    std::lock_guard<std::mutex> lk(g_mu);
    return g_db_path;
}

// Needs a successful load_proj, because the creation function is called through the table without
// a null check. The caller owns the context and must destroy it before unload_proj frees the
// library.
PJ_CONTEXT* new_proj_context(std::string& message) {
    const ProjApi& p = proj_api();
    PJ_CONTEXT* ctx = p.proj_context_create();
    if (!ctx) {
        message = "PROJ 上下文创建失败";
        return nullptr;
    }
    // A code that is not in the database is an answer here, not a line on
    // stderr ("crs not found").
    if (p.proj_log_level) p.proj_log_level(ctx, PJ_LOG_NONE);
    const std::string db = proj_database_path();
    if (!db.empty()) p.proj_context_set_database_path(ctx, db.c_str(), nullptr, nullptr);
    return ctx;
}

// Candidates are tried in order: folders relative to the executable, then PROJ_DATA, then the
// system folders. The first readable file wins, and both outputs stay untouched when none is
// found.
bool find_proj_db(std::string& path, std::string& folder) {
    std::vector<std::string> cands;
    // The relative paths are appended without a separator, so this string has to end in a slash.
    const std::string dir = exe_dir();
    for (const char* rel : {"../share/proj/proj.db", "proj_data/proj.db", "../../share/proj/proj.db",
                            "../proj_data/proj.db", "share/proj/proj.db"})
        cands.push_back(dir + rel);
    // PROJ_DATA as already set may list several folders.
    const std::string env = get_env("PROJ_DATA");
    size_t start = 0;
    // Empty parts are skipped: "/a::/b/" adds "/a/proj.db" and "/b/proj.db". The last part has no
    // colon after it, so end becomes the size, start moves one past it and the loop stops.
    while (start <= env.size() && !env.empty()) {
        size_t end = env.find(':', start);
        if (end == std::string::npos) end = env.size();
        std::string d = env.substr(start, end - start);
        if (!d.empty()) cands.push_back(d + (d.back() == '/' ? "" : "/") + "proj.db");
        start = end + 1;
    }
    for (const auto& d : g_system_folders) cands.push_back(d + "/proj.db");
    for (const auto& c : cands) {
        if (!readable(c)) continue;
        path = full_path(c);
        // Falls back to the candidate as written if it cannot be made absolute.
        if (path.empty()) path = c;
        folder = parent_with_slash(path);
        return true;
    }
    return false;
}

// Can be called repeatedly. Each stage is skipped once done, so if PROJ binds but SQLite fails,
// the next call retries only SQLite.
bool load_proj(std::string& message) {
    if (g_proj_loaded.load(std::memory_order_acquire) && sqlite_loaded()) return true;
    std::lock_guard<std::mutex> lk(g_mu);
    // Checked again because another thread may have finished loading while this one waited for the
    // mutex.
    if (g_proj_loaded.load(std::memory_order_relaxed) && sqlite_loaded()) return true;

    if (g_db_path.empty()) {
        std::string p, f;
        if (!find_proj_db(p, f)) {
            message = "找不到 proj.db（share/proj 或 proj_data）";
            return false;
        }
        g_db_path = p;
        g_db_folder = f;
    }
    // Setting the variable while other threads read the environment races,
    // so it is only written when it changes.
    if (get_env("PROJ_DATA") != g_db_folder) set_env("PROJ_DATA", g_db_folder);

    if (!g_proj_loaded.load(std::memory_order_relaxed)) {
        void* mod = load_proj_module();
        if (!mod) {
            message = "无法加载 proj_9.dll（需与 exe 同目录或上级目录）";
            return false;
        }
        // Filled locally and copied to g_proj only after every check passes, so a failed attempt
        // leaves the shared table as it was.
        ProjApi api;
        api.module = mod;
        bool complete = true;
// Looks up one required symbol and stops searching after the first one missing. The + 5 skips the
// "proj_" prefix of the name, which the message text already supplies.
#define LQ_PROJ_BIND(name)                                                                       \
    if (complete) {                                                                              \
        api.name = reinterpret_cast<decltype(api.name)>(library_symbol(mod, #name));             \
        if (!api.name) {                                                                         \
            message = std::string("缺少 PROJ 符号: proj_") + (#name + 5);                       \
            complete = false;                                                                    \
        }                                                                                        \
    }
        LQ_PROJ_ENTRIES(LQ_PROJ_BIND)
#undef LQ_PROJ_BIND
        if (!complete) {
            free_library(mod);
            return false;
        }
        // Optional, so it is looked up outside the required list and tested for null before each
        // call.
        api.proj_log_level =
            reinterpret_cast<decltype(api.proj_log_level)>(library_symbol(mod, "proj_log_level"));
        api.context = api.proj_context_create();
        if (api.context && api.proj_log_level) api.proj_log_level(api.context, PJ_LOG_NONE);
        if (!api.context) {
            message = "proj_context_create 失败";
            free_library(mod);
            return false;
        }
        if (!api.proj_context_set_database_path(api.context, g_db_path.c_str(), nullptr, nullptr)) {
            // The context goes first, since the function that destroys it lives in the library
            // being freed.
            api.proj_context_destroy(api.context);
            free_library(mod);
            message = "PROJ 无法打开 proj.db：" + g_db_path;
            return false;
        }
        g_proj = api;
        // Stored after g_proj is assigned. The release pairs with the acquire in proj_loaded, so a
        // thread that sees true also sees the filled table.
        g_proj_loaded.store(true, std::memory_order_release);
    }
    if (!sqlite_loaded()) {
        if (!load_sqlite()) {
            message = "无法加载 sqlite3.dll（需与 exe 同目录或上级目录）";
            return false;
        }
    }
    const SqliteApi& s = sqlite_api();
    // Names the first absent entry. sqlite3_open_v2 is not required, because read_crs_catalogue
    // falls back to sqlite3_open.
    const char* missing = !s.sqlite3_open ? "open" : !s.sqlite3_prepare_v2 ? "prepare_v2"
                        : !s.sqlite3_step ? "step" : !s.sqlite3_column_text ? "column_text"
                        : !s.sqlite3_finalize ? "finalize" : !s.sqlite3_close ? "close"
                        : !s.sqlite3_errmsg ? "errmsg" : nullptr;
    if (missing) {
        message = std::string("缺少 sqlite3 符号: sqlite3_") + missing;
        reset_sqlite_for_tests();
        return false;
    }
    return true;
}

namespace {
// SQLite's reason for the last failure on db, as "（SQLite：…）".
std::string sqlite_reason(sqlite3* db) {
    const SqliteApi& s = sqlite_api();
    const char* m = db && s.sqlite3_errmsg ? s.sqlite3_errmsg(db) : nullptr;
    return m && *m ? std::string("（SQLite：") + m + "）" : std::string();
}
}  // namespace

// Takes no catalogue lock itself; catalogue_ready_locked calls it with g_cat_mu held. A failure to
// open or prepare leaves the previous list in place.
bool read_crs_catalogue(std::string& message) {
    const SqliteApi& s = sqlite_api();
    if (!s.sqlite3_open || !s.sqlite3_prepare_v2 || !s.sqlite3_step || !s.sqlite3_finalize ||
        !s.sqlite3_close) {
        message = "sqlite3 未初始化";
        return false;
    }
    const std::string path = proj_database_path();
    sqlite3* db = nullptr;
    // Read-only: a missing database must not be created empty.
    int rc = s.sqlite3_open_v2 ? s.sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr)
                               : s.sqlite3_open(path.c_str(), &db);
    if (rc != SQLITE_OK) {
        message = "无法打开坐标系数据库：" + path + sqlite_reason(db);
        // SQLite usually supplies a handle even when opening fails, and it still has to be closed.
        if (db) s.sqlite3_close(db);
        return false;
    }
    // geodetic_crs holds geographic 2-D, geographic 3-D and geocentric
    // systems; only the first are map systems, and the three kinds of one
    // datum share a name ("China Geodetic Coordinate System 2000" is 4479,
    // 4480 and 4490), so the other two carry their kind in the name shown.
    static const char* sql =
        "SELECT code, name, 'PROJECTED_CRS' FROM projected_crs WHERE deprecated=0 AND "
        "auth_name='EPSG' UNION ALL SELECT code, "
        "CASE type WHEN 'geographic 3D' THEN name || '（三维）' "
        "WHEN 'geocentric' THEN name || '（地心）' ELSE name END, "
        "CASE type WHEN 'geographic 3D' THEN 'GEOGRAPHIC_3D_CRS' "
        "WHEN 'geocentric' THEN 'GEOCENTRIC_CRS' ELSE 'GEOGRAPHIC_CRS' END "
        "FROM geodetic_crs WHERE deprecated=0 AND auth_name='EPSG' "
        "AND type IN ('geographic 2D', 'geographic 3D', 'geocentric')";
    sqlite3_stmt* st = nullptr;
    if (s.sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK || !st) {
        message = "无法读取坐标系数据库：" + path + sqlite_reason(db);
        if (st) s.sqlite3_finalize(st);
        s.sqlite3_close(db);
        return false;
    }
    std::vector<CrsCatalogEntry> rows;
    // Copies the text at once, as SQLite's pointer does not outlive the next step. A NULL column
    // becomes an empty string.
    auto col = [&](int i) {
        const unsigned char* t = s.sqlite3_column_text(st, i);
        return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
    };
    while (s.sqlite3_step(st) == SQLITE_ROW) rows.push_back({col(0), col(1), col(2), {}});
    // The statement is finalized first; sqlite3_close refuses a connection that still has one
    // open.
    s.sqlite3_finalize(st);
    s.sqlite3_close(db);
    g_catalogue.swap(rows);
    return true;
}

bool ensure_crs_catalogue(std::string& message) {
    std::lock_guard<std::mutex> lk(g_cat_mu);
    return catalogue_ready_locked(message);
}

bool get_crs_catalogue(std::vector<CrsCatalogEntry>& list, std::string& message) {
    std::lock_guard<std::mutex> lk(g_cat_mu);
    if (!catalogue_ready_locked(message)) return false;
    // Skips the copy when the caller's list is the catalogue itself.
    if (&list != &g_catalogue) list = g_catalogue;
    return true;
}

// A row matches when each query word occurs in its name or code, in any order and ignoring ASCII
// case. "UTM/50N" splits into "utm" and "50n", so it finds "WGS 84 / UTM zone 50N".
bool search_crs_catalogue(const std::string& query, int32_t max_count,
                          std::vector<CrsCatalogEntry>& list, std::string& message) {
    std::lock_guard<std::mutex> lk(g_cat_mu);
    if (!catalogue_ready_locked(message)) return false;
    list.clear();
    std::vector<std::string> words;
    std::string w;
    for (char c : lower_ascii(query)) {
        if (c == ' ' || c == '\t' || c == '/') {
            if (!w.empty()) words.push_back(w);
            w.clear();
        } else {
            w += c;
        }
    }
    if (!w.empty()) words.push_back(w);
    // A query of only separators, or a limit of zero or less, succeeds with an empty list.
    if (words.empty() || max_count <= 0) return true;
    for (const auto& e : g_catalogue) {
        if (int32_t(list.size()) >= max_count) break;
        const std::string name = lower_ascii(e.name);
        bool all = true;
        for (const auto& word : words)
            if (name.find(word) == std::string::npos && e.code.find(word) == std::string::npos) {
                all = false;
                break;
            }
        if (all) list.push_back(e);
    }
    return true;
}

// Leaves the database path and PROJ_DATA as they are, so a later load_proj reuses the same file
// without searching.
void unload_proj() {
    std::lock_guard<std::mutex> lk(g_mu);
    if (g_proj.context && g_proj.proj_context_destroy) g_proj.proj_context_destroy(g_proj.context);
    if (g_proj.module) free_library(g_proj.module);
    g_proj = ProjApi{};
    g_proj_loaded.store(false);
    reset_sqlite_for_tests();
    std::lock_guard<std::mutex> lk2(g_cat_mu);
    g_catalogue.clear();
    g_catalogue_read = false;
}

// Affects the next binding only; a library already loaded stays in use until unload_proj.
void set_proj_library_candidates_for_tests(const std::vector<std::string>& names) {
    std::lock_guard<std::mutex> lk(g_mu);
    g_lib_names = names;
    g_lib_overridden = true;
}

// Has an effect only while no database path is stored, since load_proj otherwise skips the search.
void set_proj_system_folders_for_tests(const std::vector<std::string>& folders) {
    std::lock_guard<std::mutex> lk(g_mu);
    g_system_folders = folders;
}

void reset_proj_for_tests() {
    // Called before locking, because it takes g_mu itself and that mutex is not recursive.
    unload_proj();
    std::lock_guard<std::mutex> lk(g_mu);
    g_db_path.clear();
    g_db_folder.clear();
    g_lib_names = {"libproj.so.25"};
    g_lib_overridden = false;
    g_system_folders = {"/usr/share/proj", "/usr/local/share/proj"};
}

}  // namespace lq
