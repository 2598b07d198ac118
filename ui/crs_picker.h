// The coordinate-system picker: a modal dialog choosing an EPSG code from the
// PROJ catalogue, with a category tree, a search box and the twelve codes
// chosen most recently (settings section "crs").
#pragma once
#include "ui/window.h"

#include <cstdint>

namespace lq {

// > 0: the chosen EPSG code; 0: cancelled; -1: the catalogue is unavailable
// (after a warning box) or the dialog could not be made. `prompt` may be
// null ("选择目标坐标系："). `current_code` is accepted but nothing is
// preselected. With `batch_flag` the dialog shows a check box for applying
// the choice to the rest of a batch and writes its final state back, also on
// cancel.
int32_t pick_crs(Hwnd owner, const char* prompt, int32_t current_code, bool* batch_flag);

}  // namespace lq
