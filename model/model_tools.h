// The tile-set tools of run_tool: height shift (tool 7), clip (tool 8),
// split (tool 9) and merge (tool 24), with their one-file forms and the
// tile-set conversion.
#pragma once
#include "core/progress.h"

#include <string>

namespace lq {

// ---- height shift ----
bool model_elev_shift_batch(const std::string& in, const std::string& out, double offset,
                            std::string& msg, ProgressFn fn, void* user);
bool model_elev_shift(const char* in_file, const char* out_file, double dz, std::string* msg);

// ---- clip by polygons ----
bool model_clip_batch(const std::string& in, const std::string& out, const std::string& polygon_file,
                      std::string& msg, ProgressFn fn, void* user);
bool model_clip_tile(const char* in_file, const char* out_file, const char* shp_path, double origin_x,
                     double origin_y, std::string* msg, ProgressFn progress, void* user);

// ---- split into blocks: mode 0 by polygon rings, otherwise rows x columns ----
bool model_split_batch(const std::string& in, const std::string& out, const char* polygon_file,
                       int mode, double rows, double cols, std::string& msg, ProgressFn fn,
                       void* user);
bool model_split(const char* in_file, const char* out_folder, const char* shp_path, int mode,
                 double rows, double cols, double origin_x, double origin_y, std::string* msg,
                 ProgressFn progress, void* user);

// ---- merge into one file; conversion of a whole set ----
bool model_merge(const std::string& in, const std::string& out, int mode, std::string& msg,
                 ProgressFn fn, void* user);
bool model_convert(const char* input, const char* out_folder, std::string* msg, ProgressFn progress,
                   void* user);
bool model_convert_tile(const char* in_file, const char* out_file, std::string* msg,
                        ProgressFn progress, void* user);

}  // namespace lq
