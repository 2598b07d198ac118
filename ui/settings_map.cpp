#include "ui/settings_map.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>

namespace lq {

namespace {
std::map<std::string, std::string>& settings() {
    static std::map<std::string, std::string> m;
    return m;
}
std::string joined(const char* section, const char* key) {
    return std::string(section ? section : "") + "/" + (key ? key : "");
}
}  // namespace

std::string setting_get_string(const char* section, const char* key, const char* def) {
    auto& m = settings();
    auto it = m.find(joined(section, key));
    if (it == m.end()) return def ? def : "";
    return it->second;
}

int32_t setting_get_int(const char* section, const char* key, int32_t def) {
    auto& m = settings();
    auto it = m.find(joined(section, key));
    if (it == m.end()) return def;
    // strtol follows the C locale's digits only; no locale changes a number here
    errno = 0;
    long long v = std::strtoll(it->second.c_str(), nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

void setting_set_string(const char* section, const char* key, const char* value) {
    settings()[joined(section, key)] = value ? value : "";
}

void settings_reset() { settings().clear(); }

}  // namespace lq
