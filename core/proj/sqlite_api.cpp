/*
 * Finds the SQLite library at run time and fills one process-wide table of its functions.
 * load_sqlite tries the candidate names in order, binds the entries and then raises the loaded
 * flag; sqlite_api hands out the table, which is meaningful only after that.
 */
#include "core/proj/sqlite_api.h"

#include "core/platform/platform.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace lq {

namespace {
SqliteApi g_sqlite;
std::atomic<bool> g_loaded{false};
std::mutex g_mu;
std::vector<std::string> g_candidates = {"libsqlite3.so.0"};
bool g_overridden = false;
}  // namespace

void* load_dll_beside_exe_or_parent(const char* name) {
    if (void* m = load_library_beside_exe(name)) return m;
    const std::string up = full_path(exe_dir() + "../" + name);
    if (!up.empty() && path_is_file(up)) return load_library_path(up);
    return nullptr;
}

const SqliteApi& sqlite_api() { return g_sqlite; }

bool sqlite_loaded() { return g_loaded.load(std::memory_order_acquire); }

bool load_sqlite() {
    if (g_loaded.load(std::memory_order_acquire)) return true;
    std::lock_guard<std::mutex> lk(g_mu);
    // Another thread may have finished loading while this one waited for the lock.
    if (g_loaded.load(std::memory_order_relaxed)) return true;
    void* mod = nullptr;
    for (const auto& name : g_candidates) {
        // A name with a slash is a path and is loaded as it stands; a bare name is searched for.
        if (name.find('/') != std::string::npos) {
            mod = load_library_path(name);
        } else {
            mod = load_dll_beside_exe_or_parent(name.c_str());
            // A replaced candidate list never falls back to the system, so a test can make the
            // library absent.
            if (!mod && !g_overridden) mod = load_library_system(name.c_str());
        }
        if (mod) break;
    }
    if (!mod) return false;
    SqliteApi api;
    api.module = mod;
#define LQ_SQLITE_BIND(name) api.name = reinterpret_cast<decltype(api.name)>(library_symbol(mod, #name));
    LQ_SQLITE_ENTRIES(LQ_SQLITE_BIND)
#undef LQ_SQLITE_BIND
    g_sqlite = api;
    // Raised only after the table is complete: a thread that sees the flag also sees the entries.
    g_loaded.store(true, std::memory_order_release);
    return true;
}

void set_sqlite_library_candidates_for_tests(const char* const* names, int count) {
    std::lock_guard<std::mutex> lk(g_mu);
    g_candidates.clear();
    for (int i = 0; i < count; ++i) g_candidates.emplace_back(names[i]);
    g_overridden = true;
}

// The module is unloaded, so no function pointer taken from the table may be used afterwards.
void reset_sqlite_for_tests() {
    std::lock_guard<std::mutex> lk(g_mu);
    if (g_sqlite.module) free_library(g_sqlite.module);
    g_sqlite = SqliteApi{};
    g_loaded.store(false);
    g_candidates = {"libsqlite3.so.0"};
    g_overridden = false;
}

}  // namespace lq
