// Helpers shared by the tile-set tools' batch fronts.
#pragma once
#include "model/tileset.h"

#include <string>
#include <vector>

namespace lq {

struct BatchInput {
    std::vector<std::string> tiles;
    std::string base;
};

// Discovery, the refusal of an output over the input, and (when asked) the
// creation and probe of the output folder; msg holds the refusal.
bool batch_prologue(const std::string& in, const std::string& out, BatchInput& bi, std::string& msg,
                    bool check_writable);
// Copies the sidecar into folder and remembers it when it is new there.
void copy_sidecar(const std::string& in, const std::string& folder, CreatedFiles& created);
std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string fixed_signed(double v, int decimals);
bool exists_now(const std::string& p);

}  // namespace lq
