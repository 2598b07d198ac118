#include "ui/file_box.h"

namespace lq {

namespace {
FileBoxPathCallback g_path_callback = nullptr;
}

bool show_file_box(FileBoxRequest&) { return false; }
bool file_box_is_open() { return false; }
void set_file_box_path_callback(FileBoxPathCallback callback) { g_path_callback = callback; }

}  // namespace lq
