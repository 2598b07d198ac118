#include "ui/crs_picker.h"

namespace lq {

int32_t pick_crs(Hwnd, const char*, int32_t, bool*) { return 0; }

}  // namespace lq
