#include "core/gdal/gdal_api.h"

#include "core/platform/platform.h"
#include "core/proj/proj_binding.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace lq {

namespace {
GdalApi g_api;
std::mutex g_load_mu;
std::vector<std::string> g_candidates = {"libgdal.so.32"};
bool g_candidates_overridden = false;
}  // namespace

GdalApi& gdal() { return g_api; }

void set_gdal_library_candidates_for_tests(const char* const* names, int count) {
    std::lock_guard<std::mutex> lk(g_load_mu);
    g_candidates.clear();
    for (int i = 0; i < count; ++i) g_candidates.emplace_back(names[i]);
    g_candidates_overridden = true;
}

bool bind_gdal_symbol(const char* name, void** slot) {
    void* p = library_symbol(g_api.module, name);
    *slot = p;
    return p != nullptr;
}

static void clear_table() { g_api = GdalApi{}; }

namespace {
// GDAL keeps only its last error; the first failure of a series of writes
// is the one that tells the user what went wrong ("No space left on
// device"), the later ones are its echoes.
thread_local std::string t_first_failure;

void CPL_STDCALL record_gdal_error(CPLErr type, CPLErrorNum, const char* text) {
    if (type >= CE_Failure && t_first_failure.empty() && text) t_first_failure = text;
}
}  // namespace

std::string gdal_first_failure() { return t_first_failure; }
void clear_gdal_first_failure() { t_first_failure.clear(); }

bool load_gdal() {
    if (g_api.module) return true;
    std::lock_guard<std::mutex> lk(g_load_mu);
    if (g_api.module) return true;

    // GDAL's own PROJ is the same libproj as ours: one search serves both.
    std::string db, folder;
    if (find_proj_db(db, folder)) {
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        if (get_env("PROJ_DATA") != folder) set_env("PROJ_DATA", folder);
    }

    // LQ_GDAL_LIBRARY names the one library file to bind; it lets a run
    // (and the tests) pretend that GDAL is missing or is another build.
    std::vector<std::string> candidates = g_candidates;
    bool overridden = g_candidates_overridden;
    std::string forced = get_env("LQ_GDAL_LIBRARY");
    if (!forced.empty()) {
        candidates = {forced};
        overridden = true;
    }
    void* mod = nullptr;
    for (const auto& name : candidates) {
        mod = load_library_beside_exe(name.c_str());
        if (mod) break;
        if (name.find('/') != std::string::npos)
            mod = load_library_path(name);
        else
            mod = load_library_system(name.c_str());
        if (mod) break;
    }
    // A library is only taken from the program's own folders, never from the
    // folder it happens to run in.
    if (!mod && !overridden) mod = load_library_path(exe_dir() + "tools/libgdal.so.32");
    if (!mod) return false;

    GdalApi api;
    api.module = mod;
    bool required_ok = true;
#define LQ_BIND(name, req)                                               \
    api.name = reinterpret_cast<decltype(api.name)>(library_symbol(mod, #name)); \
    if ((req) && !api.name) required_ok = false;
    LQ_GDAL_CORE_ENTRIES(LQ_BIND)
    LQ_GDAL_EXTRA_ENTRIES(LQ_BIND)
#undef LQ_BIND
    if (!required_ok) {
        free_library(mod);
        return false;
    }
    api.GDALAllRegister();
    // The program has no console to show GDAL's error lines: what fails is
    // read back (CPLGetLastErrorMsg) into the tool's own message instead.
    if (api.CPLSetErrorHandler && get_env("LQ_GDAL_ERRORS").empty())
        api.CPLSetErrorHandler(record_gdal_error);
    if (api.GDALSetCacheMax) api.GDALSetCacheMax(0x10000000);
    // Publish the module handle last: readers test it without the lock.
    void* published = api.module;
    api.module = nullptr;
    g_api = api;
    std::atomic_thread_fence(std::memory_order_release);
    g_api.module = published;
    return true;
}

bool gdal_loaded() { return g_api.module != nullptr; }

void unload_gdal() {
    std::lock_guard<std::mutex> lk(g_load_mu);
    if (g_api.module) free_library(g_api.module);
    clear_table();
}

std::string gdal_version_num() {
    if (!g_api.GDALVersionInfo) return {};
    const char* v = g_api.GDALVersionInfo("VERSION_NUM");
    return v ? std::string(v) : std::string();
}

std::string gdal_last_error() {
    if (!g_api.CPLGetLastErrorMsg) return {};
    const char* m = g_api.CPLGetLastErrorMsg();
    return m ? std::string(m) : std::string();
}

}  // namespace lq
