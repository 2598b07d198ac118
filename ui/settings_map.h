// The program's only store of remembered choices, for the run of the
// process: nothing is read from or written to a file.
#pragma once
#include <cstdint>
#include <string>

namespace lq {

// A null section, key or value counts as an empty text.
std::string setting_get_string(const char* section, const char* key, const char* def);
// The stored text read as a decimal integer (leading blanks, an optional
// sign, digits up to the first other character; no digits give 0; values
// beyond int32 saturate), or def when the key is absent.
int32_t setting_get_int(const char* section, const char* key, int32_t def);
void setting_set_string(const char* section, const char* key, const char* value);
// Empties the map, as a new process would find it.
void settings_reset();

}  // namespace lq
