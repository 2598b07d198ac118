// The coordinate-system picker: a modal dialog choosing an EPSG code from the
// PROJ catalogue, with a category tree, a search box and the twelve codes
// chosen most recently (settings section "crs").
#pragma once
#include "ui/window.h"

#include "ui/geometry.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace lq {

// > 0: the chosen EPSG code; 0: cancelled; -1: the catalogue is unavailable
// (after a warning box) or the dialog could not be made; kCrsPickUnset: the
// caller's code is to be dropped. `prompt` may be null ("选择目标坐标系：").
// Nothing is preselected; a `current_code` above 0 offers "设为未选择",
// so that a field once given a code can be given none again. With
// `batch_flag` the dialog shows a check box for applying the choice to the
// rest of a batch and writes its final state back, also on cancel.
int32_t pick_crs(Hwnd owner, const char* prompt, int32_t current_code, bool* batch_flag);
inline constexpr int32_t kCrsPickUnset = -2;

inline constexpr const char* kCrsPickClass = "LqCrsPick";
inline constexpr int kCrsSearchId = 4001;

// The recent list in the settings, section "crs", keys "recent1".."recent12".
void load_recent_crs();
void add_recent_crs(int32_t code);
void save_recent_crs();
// Ends an open picker with a code (a positive one joins the recent list).
void crs_pick_set_result(int32_t code);

// What the last paint drew, for the mouse.
struct CrsPickHits {
    std::vector<std::pair<Rect, int32_t>> nodes;  // rectangle, node index
    std::vector<std::pair<Rect, int32_t>> rows;   // rectangle, row index
    Rect ok, cancel, batch;
    Rect unset;  // empty when the picker does not offer it
};
// Lays the picker out for a client size (what the paint will draw).
CrsPickHits crs_pick_layout(int width, int height);
Hwnd crs_pick_window();

}  // namespace lq
