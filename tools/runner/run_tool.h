// The single entry that executes one tool of the catalogue by its id.
#pragma once
#include "core/progress.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lq {

struct ToolParamValues {
    double v[6] = {0, 0, 0, 0, 0, 0};
};

using RunToolFn = bool (*)(int32_t id, const char* input, const char* output,
                           const double values[6], const std::string* aux, std::string* message);

bool run_tool(int32_t id, const char* input, const char* output, const double values[6],
              const std::string* aux, std::string* message);

void forward_progress(int percent, void* user);
void set_progress_sink(ProgressFn fn);

bool has_tiff_extension(const std::string& path);
std::string make_work_path(const std::string& output);
bool finish_work_output(const std::string& work, const std::string& output, std::string* message);

int32_t raster_band_count(const std::string& path);

// The inputs of the merge tools: the input path, then the ';'-separated
// auxiliary list, empty pieces dropped.
std::vector<std::string> split_input_list(const std::string& input, const std::string& aux);

}  // namespace lq
